// Gorvale loaded by handle in a fresh load folder, against the simulated USB bus.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Gorvale.h"
#include "process.h"
#include "usb/sim.h"
#include "win/imports.h"
#include "win/library.h"

namespace orvtest {

struct GorvaleApi {
#define GORVALE_API_FIELD(result, name, args) Gorvale_##name name = nullptr;
  GORVALE_EXPORTS(GORVALE_API_FIELD)
#undef GORVALE_API_FIELD
};

class GorvaleLoaded : public testing::Test {
 protected:
  // Loads the library with the load folder as the current directory; files named here are
  // written below the folder first.
  void LoadIn(const std::string& folder) {
    char cwd[4096];
    const std::string back = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    const std::string library = back + "/Gorvale.so";
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    module_ = win::LoadLibrary(library.c_str());
    ASSERT_EQ(::chdir(back.c_str()), 0);
    ASSERT_NE(module_, nullptr);
    win::ImportTable table(module_);
#define GORVALE_API_BIND(result, name, args) table.Bind(api_.name, #name);
    GORVALE_EXPORTS(GORVALE_API_BIND)
#undef GORVALE_API_BIND
    ASSERT_TRUE(table.Ok());
  }
  void TearDown() override {
    if (module_) win::FreeLibrary(module_);
    usb::sim::Bus::Instance().Reset();
  }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  win::HMODULE module_ = nullptr;
  GorvaleApi api_;
};

}  // namespace orvtest

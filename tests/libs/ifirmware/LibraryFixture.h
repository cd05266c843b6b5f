// Host side of the library tests: loads Yarrin.so by handle with an import table, and gives each
// test simulated Kvaser hardware on a bus channel of its own for adapter type 4.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Yarrin.h"
#include "canlib_standin.h"
#include "vbus/hardware.h"
#include "win/imports.h"
#include "win/library.h"

namespace yarrintest {

struct YarrinApi {
#define YARRIN_API_FIELD(result, name, args) Yarrin_##name name = nullptr;
  YARRIN_EXPORTS(YARRIN_API_FIELD)
#undef YARRIN_API_FIELD
};

inline std::string LibraryPath() {
  char cwd[4096];
  static const std::string path = std::string(::getcwd(cwd, sizeof cwd)) + "/Yarrin.so";
  return path;
}

class Library {
 public:
  Library() {
    module_ = win::LoadLibrary(LibraryPath().c_str());
    if (!module_) return;
    win::ImportTable table(module_);
#define YARRIN_API_BIND(result, name, args) table.Bind(api_.name, #name);
    YARRIN_EXPORTS(YARRIN_API_BIND)
#undef YARRIN_API_BIND
    ok_ = table.Ok();
  }
  ~Library() { Unload(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  void Unload() {
    if (module_) win::FreeLibrary(module_);
    module_ = nullptr;
    ok_ = false;
  }
  bool Ok() const { return ok_; }
  const YarrinApi* operator->() const { return &api_; }

 private:
  win::HMODULE module_ = nullptr;
  YarrinApi api_;
  bool ok_ = false;
};

class YarrinLibrary : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    vbus::HardwareChannel leaf;
    leaf.busChannel = std::string("yarrin-") + info->test_suite_name() + "." + info->name();
    leaf.cardType = canHWTYPE_LEAF;
    vbus::SetHardware("canlib", {leaf});
    ASSERT_TRUE(lib_.Ok());
  }
  void TearDown() override { vbus::ClearHardware("canlib"); }

  static FirmwareSessionRecord Kvaser() {
    FirmwareSessionRecord r{};
    r.adapterType = 4;
    r.channel = 0;
    r.bitRate = 500000;
    return r;
  }
  // A fresh session: the previous one is ended first (a new open does not close the old adapter,
  // whose exclusive channel would then refuse the bus parameters).
  int32_t Open() {
    lib_->EndSession();
    const FirmwareSessionRecord r = Kvaser();
    return lib_->Init_Device_Dll(&r);
  }
  void Write(std::vector<uint8_t> bytes) {
    lib_->WriteData(static_cast<int32_t>(bytes.size()), bytes.data());
  }
  // The reply to what was written last, read without waiting; empty when there is none.
  std::vector<uint8_t> Reply(uint16_t timeout = 0) {
    uint8_t length = 0;
    uint8_t* reply = nullptr;
    if (!lib_->ReadData(timeout, &length, &reply)) return {};
    lastReply_ = reply;
    return std::vector<uint8_t>(reply, reply + length);
  }
  std::vector<uint8_t> Exchange(std::vector<uint8_t> bytes) {
    Write(std::move(bytes));
    return Reply();
  }

  Library lib_;
  uint8_t* lastReply_ = nullptr;
};

}  // namespace yarrintest

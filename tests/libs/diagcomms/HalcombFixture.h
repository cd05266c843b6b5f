// Host side of the library's tests: loads Halcomb.so by handle with an import table of all its
// exports, as a host program does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Halcomb.h"
#include "win/imports.h"
#include "win/library.h"

namespace halcombtest {

struct HalcombApi {
#define HALCOMB_API_FIELD(result, name, args) Halcomb_##name name = nullptr;
  HALCOMB_EXPORTS(HALCOMB_API_FIELD)
#undef HALCOMB_API_FIELD
};

inline std::string OutPath(const std::string& relative) {
  char cwd[4096];
  return std::string(::getcwd(cwd, sizeof cwd)) + "/" + relative;
}

// One loaded instance of the library (file given relative to the output folder).
class Library {
 public:
  explicit Library(const std::string& file) {
    module_ = win::LoadLibrary(OutPath(file).c_str());
    if (!module_) return;
    win::ImportTable table(module_);
#define HALCOMB_API_BIND(result, name, args) table.Bind(api_.name, #name);
    HALCOMB_EXPORTS(HALCOMB_API_BIND)
#undef HALCOMB_API_BIND
    ok_ = table.Ok();
    error_ = table.Error();
  }
  ~Library() { Unload(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  void Unload() {
    if (module_) win::FreeLibrary(module_);
    module_ = nullptr;
  }
  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }
  const HalcombApi* operator->() const { return &api_; }
  win::HMODULE Module() const { return module_; }

 private:
  win::HMODULE module_ = nullptr;
  HalcombApi api_;
  bool ok_ = false;
  std::string error_;
};

// Counts the forms the library makes and keeps the last one.
struct FormWatch {
  static FormWatch& Get() {
    static FormWatch w;
    return w;
  }
  int made = 0;
  void* last = nullptr;
  static void Hook(uintptr_t data, void* form) {
    auto* w = reinterpret_cast<FormWatch*>(data);
    ++w->made;
    w->last = form;
  }
};

}  // namespace halcombtest

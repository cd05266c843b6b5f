// Import tables: how one library (or the program) binds the functions of another at start.
//
// Binding goes by handle, never through the global symbol namespace: several libraries export
// the same names (CloseDevice, ReadData, the PassThru family), so each importer fills a struct of
// function pointers from one library handle. GetProcAddress checks that every symbol is defined
// by that library itself, not by one of its dependencies.
//
// Example (one importer of Sevrik):
//   struct SevrikImports {
//     int (*DR_Init_Device)(AdapterInitRecord*);
//     int (*CloseDevice)(uint8_t);
//   } imp{};
//   win::ImportTable table(handle);
//   table.Bind(imp.DR_Init_Device, "DR_Init_Device").Bind(imp.CloseDevice, "CloseDevice");
//   if (!table.Ok()) report(table.Error());  // "Sevrik.so: missing entry point CloseDevice"
#pragma once

#include <string>
#include <vector>

#include "win/library.h"

namespace win {

class ImportTable {
 public:
  explicit ImportTable(HMODULE library) : library_(library) {}

  // Fills `slot` with the library's export `name` (decorated names as in library.h). A missing
  // name leaves the slot null and is remembered for Ok/Missing/Error.
  template <class Fn>
  ImportTable& Bind(Fn*& slot, const char* name) {
    slot = reinterpret_cast<Fn*>(Resolve(name, true));
    return *this;
  }
  // As Bind, but a missing name is not a failure (an entry point the importer can do without).
  template <class Fn>
  ImportTable& BindOptional(Fn*& slot, const char* name) {
    slot = reinterpret_cast<Fn*>(Resolve(name, false));
    return *this;
  }

  // True when the library handle is valid and every required name was found.
  bool Ok() const { return library_ != nullptr && missing_.empty(); }
  const std::vector<std::string>& Missing() const { return missing_; }
  // Empty when Ok; else "<file>: missing entry point A, B" or "library not loaded".
  std::string Error() const;

 private:
  FARPROC Resolve(const char* name, bool required);

  HMODULE library_;
  std::vector<std::string> missing_;
};

}  // namespace win

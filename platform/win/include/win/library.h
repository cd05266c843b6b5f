// Run-time library loading: LoadLibrary, GetProcAddress, FreeLibrary and GetModuleFileName on
// top of dlopen.
//
// File names. A name as the Windows design writes it is mapped to a file on disk like this:
//  - '\' and '/' both separate folders;
//  - an extension ".dll" (any case) becomes ".so"; a name without extension gets ".so"
//    ("dlls\vcndrvms" -> "dlls/vcndrvms.so"; a trailing '.' only marks "no extension"); any
//    other extension is kept;
//  - every path component is matched without regard to case (ASCII), so "CANLIB32.DLL" finds
//    "canlib32.so" and "Wendlow.DLL" finds "Wendlow.so"; when several entries differ only in
//    case, the exact spelling wins, else the first in byte order;
//  - an absolute path is used as it is, a relative path with a folder is taken under the current
//    directory, and a bare file name is searched in the program's folder, then in the folder of
//    the library that calls LoadLibrary, then in the current directory.
// The same file (by its resolved real path) loaded again returns the same handle; loads are
// counted and FreeLibrary counts down, unloading at zero.
//
// Libraries are opened with RTLD_NOW | RTLD_LOCAL: nothing a library exports enters the global
// symbol namespace, and importers bind by handle (see imports.h).
//
// Entry point. A library may export
//     extern "C" BOOL DllMain(HMODULE module, DWORD reason, void* reserved);
// The loader calls it with DLL_PROCESS_ATTACH right after mapping the library (returning 0
// makes the load fail: the library is unmapped and LoadLibrary returns null with
// ERROR_DLL_INIT_FAILED), and with DLL_PROCESS_DETACH before the last FreeLibrary unmaps it.
// Libraries still loaded when the process exits get DLL_PROCESS_DETACH with a non-null
// `reserved` from an exit handler and stay mapped. Work that the design does "when the library
// is loaded" belongs in this entry point, not in static constructors. The loader lock is
// recursive: an entry point may load and free other libraries.
//
// Exported names. GetProcAddress returns only symbols that the library itself defines (a symbol
// that dlsym finds in one of its dependencies gives null). Decorated names map to ELF symbols by
// one rule: a name of the form "_Name@N" or "Name@N" (N decimal digits) is looked up as "Name";
// every other name is looked up as it is. So "_CANPC_reset_board@0" finds CANPC_reset_board and
// "_ASAP1A_CCP_ComputeKeyFromSeed@20" finds ASAP1A_CCP_ComputeKeyFromSeed.
#pragma once

#include <string>

#include "win/process.h"
#include "win/types.h"

// Marks a function of a hidden-visibility library as exported.
#ifndef WIN_DLL_EXPORT
#define WIN_DLL_EXPORT __attribute__((visibility("default")))
#endif

namespace win {

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;

// Name and type of a library's attach/detach entry point.
inline constexpr const char* kDllEntryPointName = "DllMain";
using DllEntryProc = BOOL (*)(HMODULE module, DWORD reason, void* reserved);

// As LoadLibrary below, with the loading library given by any address inside it (null: none).
HMODULE LoadLibraryFrom(const char* fileName, const void* addressInLoader);

namespace detail {
// One marker per translation unit (internal linkage): its address lies inside the library or
// program whose code calls LoadLibrary, however the call is compiled (inlined, or as a tail call
// that leaves no return address in the caller).
[[maybe_unused]] static const char kCallerMarker = 0;
}  // namespace detail

// Loads a library; the calling library's folder takes part in the search of a bare name.
// Null with GetLastError() ERROR_MOD_NOT_FOUND when no file matches, ERROR_BAD_FORMAT when the
// file is no loadable library, ERROR_DLL_INIT_FAILED when its entry point refused the attach.
static inline HMODULE LoadLibrary(const char* fileName) {
  return LoadLibraryFrom(fileName, &detail::kCallerMarker);
}
static inline HMODULE LoadLibraryA(const char* fileName) {
  return LoadLibraryFrom(fileName, &detail::kCallerMarker);
}

// Runs the body of an exported C function: an exception never leaves the library through it;
// the export returns `failure` (its library's error code) instead.
template <class R, class Body>
R Shielded(R failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}
template <class Body>
void Shielded(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// Counts a load down; unloads at zero. 0 for a handle that is not a loaded library.
BOOL FreeLibrary(HMODULE module);

// Address of an export that the library itself defines, after the decoration rule above; null
// (ERROR_PROC_NOT_FOUND) otherwise.
FARPROC GetProcAddress(HMODULE module, const char* procName);
template <class Fn>
Fn GetProcAddressAs(HMODULE module, const char* procName) {
  return reinterpret_cast<Fn>(GetProcAddress(module, procName));
}

// ELF symbol name for an exported name as the design writes it (the rule above).
std::string MapExportName(const std::string& procName);

// The file a name resolves to (the rules above), empty when none; addressInLoader as above.
std::string ResolveLibraryPath(const char* fileName, const void* addressInLoader);

// Handle of an already loaded library whose file name (without folder, case ignored, after the
// name mapping) matches; null when none. GetModuleHandle(nullptr) is the program's handle.
HMODULE GetModuleHandle(const char* moduleName);

// Full path with '/' separators of a loaded library, or of the program for null / the program's
// handle. Buffer form as Windows: returns the length copied (without the zero); on truncation it
// returns `size`, sets ERROR_INSUFFICIENT_BUFFER and the buffer holds a zero-terminated prefix;
// 0 for an unknown handle.
DWORD GetModuleFileName(HMODULE module, char* fileName, DWORD size);
std::string GetModuleFileName(HMODULE module = nullptr);

// Folder of the program file, without a trailing separator.
std::string GetProgramFolder();

}  // namespace win

// The exported functions of the thermocouple-module USB library (Lintorn): names, argument lists
// and results, C calling convention.
//
// LINTORN_EXPORTS(X) lists every export once as X(result, name, (arguments)); this header gives
// the pointer type Lintorn_<name> of each (importers bind by library handle) and the list of
// names. The extern "C" declarations are made only where LINTORN_DECLARE_EXPORTS is defined (the
// library's own sources): other libraries export `GetPipes` and `DllRcvCallBack` too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "ModuleRecords.h"

#define LINTORN_EXPORTS(X)                                                      \
  X(uint8_t, Ostrel16_CMMD, (ModuleCommandRecord * command))                    \
  X(int32_t, GetUSBStatus, (uint8_t * status))                                  \
  X(int32_t, GetPipes, ())                                                      \
  X(void, GetLintornMessages, (uint16_t * count, ModuleMessageRecord * buffer)) \
  X(void, DllRcvCallBack, (ModuleRecordsCallback callback))                     \
  X(void, CloseOstrel16Driver, ())                                              \
  X(void, DLL_SetCS, (void* criticalSection))                                   \
  X(void, Send_Lintorn_STATUS_func_to_DLL, (void (*function)()))

#define LINTORN_POINTER_TYPE(result, name, args) using Lintorn_##name = result(*) args;
LINTORN_EXPORTS(LINTORN_POINTER_TYPE)
#undef LINTORN_POINTER_TYPE

#ifdef LINTORN_DECLARE_EXPORTS
#define LINTORN_DECLARE(result, name, args) extern "C" result name args;
LINTORN_EXPORTS(LINTORN_DECLARE)
#undef LINTORN_DECLARE
#endif

namespace orv {
#define LINTORN_NAME(result, name, args) #name,
inline constexpr const char* kLintornExportNames[] = {LINTORN_EXPORTS(LINTORN_NAME)};
#undef LINTORN_NAME
inline constexpr size_t kLintornExportCount = std::size(kLintornExportNames);

// Device-interface GUIDs of the two product ids of the module (vendor id 0x16D0).
inline constexpr const char* kThermoGuidPid0D97 = "{240A3AE0-096F-4075-9C34-ADE66710C4E9}";
inline constexpr const char* kThermoGuidPid0D7C = "{E655E440-919D-4456-97BC-F7CC9DB1884C}";
}  // namespace orv

// The exported functions of the logger USB library (Gorvale): the link, the firmware loaders, the
// device queries, the reprogramming run and the streaming services. GORVALE_EXPORTS(X) lists them
// as X(result, name, (arguments)); this header gives the pointer types Gorvale_<name> and the
// names. The extern "C" declarations are made only where GORVALE_DECLARE_EXPORTS is defined (the
// library's own sources): `GetPipes` is exported by Lintorn too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "GorvaleRecords.h"

// Host callbacks. The reprogramming run's end status and progress (value, kind), on its thread.
using EEPROMStatusCallback = void (*)(int32_t status);
using ReprogrammingProgressCallback = void (*)(int32_t value, int32_t kind);
// Live packets and block reads, in the host thread's message loop; the data is valid during the
// call only. A block callback's zero result stops the block read.
using LiveDataCallback = void (*)(int32_t length, const uint8_t* data);
using BlockReadCallback = uint8_t (*)(int32_t length, const uint8_t* data);

#define GORVALE_EXPORTS(X)                                                                       \
  X(int32_t, SetInterface, ())                                                                   \
  X(int32_t, GetPipes, ())                                                                       \
  X(uint32_t, GetUSBDeviceHandle, (uint8_t * type))                                              \
  X(int32_t, CloseUSBDeviceHandle, (uint8_t type, uint32_t handle))                              \
  X(uint8_t, FindConnectedLoggers, (LoggerInfo * records))                                       \
  X(int32_t, USBRead, (uint32_t timeoutMs, uint16_t length, uint8_t * buffer))                   \
  X(int32_t, USBRead1, (uint32_t handle, uint32_t timeoutMs, uint16_t length, uint8_t * buffer)) \
  X(int32_t, USBWrite, (uint32_t timeoutMs, uint16_t length, const uint8_t* data))               \
  X(int32_t, USBPing, (uint32_t timeoutMs, uint16_t length, uint8_t * buffer))                   \
  X(int32_t, USBCleaRxBuffer, ())                                                                \
  X(uint8_t, USBAbortPipe, (uint8_t selector))                                                   \
  X(int32_t, J2534_USBRead,                                                                      \
    (uint32_t handle, uint32_t timeoutMs, uint16_t mostBytes, uint8_t * buffer))                 \
  X(int32_t, J2534_USBReadFR,                                                                    \
    (uint32_t handle, uint32_t timeoutMs, uint16_t mostBytes, uint8_t * buffer))                 \
  X(int32_t, J2534_USBWrite,                                                                     \
    (uint32_t handle, uint32_t timeoutMs, uint16_t length, const uint8_t* data))                 \
  X(int32_t, GetUSBSpeed, (uint8_t * speed))                                                     \
  X(int32_t, Reset8051, (uint8_t hold))                                                          \
  X(int32_t, LoadFile, (uint8_t generation, const char* path))                                   \
  X(int32_t, LoadFirmware, (const char* path))                                                   \
  X(int32_t, UploadCalibrationHex, (const char* path))                                           \
  X(void, LoadCommunicationFrimware, ())                                                         \
  X(void, LoadJ2534Firmware, ())                                                                 \
  X(int32_t, GetLunvarSerialNumber, (uint8_t * buffer))                                          \
  X(uint8_t, GetLunvarHW, ())                                                                    \
  X(int32_t, SendCalibrationCmmd, (uint8_t a, uint8_t b, uint8_t n, uint8_t * buffer))           \
  X(uint8_t*, GetCalibrationVersion, (uint8_t * version))                                        \
  X(const char*, GetLunvarFirmwareVersion, (const char* path))                                   \
  X(int32_t, LoadEEPROM,                                                                         \
    (const char* firmwarePath, const char* logPath, uint8_t type, uint8_t generation))           \
  X(EEPROMStatusCallback, SendEEPROMStatusCallBack, (EEPROMStatusCallback callback))             \
  X(ReprogrammingProgressCallback, SendReprogrammingProgress,                                    \
    (ReprogrammingProgressCallback callback))                                                    \
  X(void, StopReprogramming, ())                                                                 \
  X(uintptr_t, USB_Start_Live_Data, (LiveDataCallback callback))                                 \
  X(int32_t, USB_Stop_Live_Data, ())                                                             \
  X(int32_t, GetCallBack, (uint32_t p, uint32_t q, uint32_t c, BlockReadCallback callback))      \
  X(int32_t, StopReadYVD, ())

#define GORVALE_POINTER_TYPE(result, name, args) using Gorvale_##name = result(*) args;
GORVALE_EXPORTS(GORVALE_POINTER_TYPE)
#undef GORVALE_POINTER_TYPE

#ifdef GORVALE_DECLARE_EXPORTS
#define GORVALE_DECLARE(result, name, args) extern "C" result name args;
GORVALE_EXPORTS(GORVALE_DECLARE)
#undef GORVALE_DECLARE
#endif

namespace orv {
#define GORVALE_NAME(result, name, args) #name,
inline constexpr const char* kGorvaleExportNames[] = {GORVALE_EXPORTS(GORVALE_NAME)};
#undef GORVALE_NAME
inline constexpr size_t kGorvaleExportCount = std::size(kGorvaleExportNames);

inline constexpr const char* kLoggerWinUsbGuid = "{6D8F0864-5440-4B58-B9B4-5F7FE434DEF3}";
inline constexpr const char* kLoggerCyUsbGuid = "{AE18AA60-7F6A-11D4-97DD-00010229B959}";
}  // namespace orv

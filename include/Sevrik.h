// The exported functions of the bus adapter driver (Sevrik): names, argument lists and results,
// C calling convention. Records are passed by pointer, or by value where a message record is
// copied whole (the send exports).
//
// SEVRIK_EXPORTS(X) lists every export once as X(result, name, (arguments)). From it this header
// gives, for each export, the pointer type Sevrik_<name> (for import tables, which bind by library
// handle) and the list of names. The extern "C" declarations themselves are made only where
// SEVRIK_DECLARE_EXPORTS is defined (the driver's own sources): other libraries export some of the
// same names with other arguments, so an importer must not see these declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "BusRecords.h"

#define SEVRIK_EXPORTS(X)                                                                      \
  /* Set-up and registration */                                                                \
  X(uint32_t, DR_Init_Device, (AdapterInitRecord * init))                                      \
  X(void, ReceivePassThruDriverName, (const char* path))                                       \
  X(void, SetFlexrayActiveBus, (const char* configPath))                                       \
  X(ReceiveCallback, YarrinRcvCallBack, (ReceiveCallback callback))                            \
  X(WaitBeforeReadCallback, CDLLRcvCallBackWaitBeforeRead, (WaitBeforeReadCallback callback))  \
  X(void*, CDLLRcvCallBackBusStatistics, (void* pointer))                                      \
  X(char*, GetDllVersion, (char* buffer))                                                      \
  X(int32_t, InitDll, ())                                                                      \
  X(int32_t, CheckECU, ())                                                                     \
  X(uint8_t, GetKvaserChannel, ())                                                             \
  X(uint8_t, KvaseLINChannel, ())                                                              \
  X(uint8_t, GetCANChannel, ())                                                                \
  X(uint8_t, ReadData,                                                                         \
    (uint16_t answerTimeout, uint8_t * status, uint8_t * *answer, int32_t * count))            \
  X(void, WriteData, ())                                                                       \
  /* Messages */                                                                               \
  X(uint8_t, SendSimpleMessageToCANChannel, (BusMessageRecord message))                        \
  X(uint8_t, ReadSimpleMessageFromCANChannel, (BusMessageRecord * message, int32_t timeoutMs)) \
  X(uint8_t, SendComplexMessageToCANChannel, (BusMessageRecord message))                       \
  X(uint8_t, CollectComplexMessageToCANChannel, ())                                            \
  X(uint8_t, QuenbySendComplexMessageToCAN,                                                    \
    (uint8_t mode, BusMessageRecord message, int32_t length, const uint8_t* data))             \
  X(int32_t, QuenbySendSimpleMessageToCAN, (uint32_t id, const uint8_t* data))                 \
  X(uint8_t, QuenbyGetSimpleMessageFromCAN, (uint32_t id, uint8_t * data, int32_t timeoutMs))  \
  X(int32_t, SendSimpleMessageToDiagTool, (BusMessageRecord message))                          \
  X(int32_t, ReadSimpleMessageFromDiagTool, (BusMessageRecord * message))                      \
  X(uint8_t, J1939SendSimpleMessage, (BusMessageRecord message))                               \
  X(uint8_t, J1939ReadMessage, (BusMessageRecord * message, int32_t timeoutMs))                \
  X(uint8_t, J1939ReadSpecific, (BusMessageRecord * message, int32_t timeoutMs))               \
  /* Information */                                                                            \
  X(uint8_t, GetDeviceInfo, (DeviceInfoRecord * info))                                         \
  X(uint8_t, RequestBusStatustics,                                                             \
    (uint8_t adapterType, uint8_t channel, BusStatisticsRecord * statistics))                  \
  X(uint8_t, GetConnectedChannels, (uint8_t * count, ConnectedChannelEntry * entries))         \
  X(int32_t, GetCANdoReadError, ())                                                            \
  X(int32_t, GetCANdoWriteError, ())                                                           \
  /* Seed-and-key library and scripting-host channel */                                        \
  X(uint8_t, SetSecurityDll, (const char* name))                                               \
  X(void, FreeSecurityDll, ())                                                                 \
  X(int32_t, CalculateSecurityKey,                                                             \
    (uint8_t seedLength, uint8_t * keyLength, uint8_t * *key, const uint8_t* seed))            \
  X(int32_t, CreatePythonChannel, (uint32_t id))                                               \
  X(int32_t, PythonReceiveMessage, (TraceFrameRecord * record))                                \
  X(int32_t, PythonSendMessage,                                                                \
    (int32_t value, const uint8_t* data, int32_t lastIndex, int32_t value2))                   \
  X(void, PythonClose, ())                                                                     \
  /* Trace */                                                                                  \
  X(int32_t, CreateNewTraceViewer, (TraceSlotCallback callback))                               \
  X(int32_t, TraceViewerStartLoggingEx, (int32_t slot, uint8_t adapterType, int32_t channel))  \
  X(int32_t, StopCanTraceLogThreadEx, (uint8_t adapterType))                                   \
  X(void, SetCanTraceInterval, (int32_t firstSlot, int32_t secondSlot, int32_t intervalMs))    \
  X(int32_t, FreeCanTraceThread, (int32_t firstSlot, int32_t secondSlot))                      \
  X(void, GetCanBusOffCallBack, (int32_t slot, int32_t value))                                 \
  X(int32_t, CreateNewFlexrayTraceViewer, (FlexRayTraceCallback callback))                     \
  X(int32_t, CreateNewLINSignalThread, (LinSignalCallback callback))                           \
  X(int32_t, YarrinCanTraceSetNewFilter, (int32_t slot, const uint32_t* ids, int32_t count))   \
  X(int32_t, YarrinLinTraceSetNewFilter, (int32_t slot, const uint32_t* ids, int32_t count))   \
  /* Tear-down */                                                                              \
  X(void, CloseDevice, (uint8_t adapterType))                                                  \
  X(void, CloseDeviceEx, (AdapterInitRecord * init))

// Exports this build adds to the designed list (not in kSevrikExportNames):
// - GetTraceSlotDroppedRecords(slot): trace records of the slot lost since the trace viewer was
//   created (the adapter library's receive queue overran, or the slot's buffer was full); 0 for
//   a slot number outside 0 to 19.
#define SEVRIK_EXTENSION_EXPORTS(X) X(uint32_t, GetTraceSlotDroppedRecords, (int32_t slot))

extern "C" {
#define SEVRIK_POINTER_TYPE(result, name, args) typedef result(*Sevrik_##name) args;
SEVRIK_EXPORTS(SEVRIK_POINTER_TYPE)
SEVRIK_EXTENSION_EXPORTS(SEVRIK_POINTER_TYPE)
#undef SEVRIK_POINTER_TYPE

#ifdef SEVRIK_DECLARE_EXPORTS
#define SEVRIK_DECLARATION(result, name, args) result name args;
SEVRIK_EXPORTS(SEVRIK_DECLARATION)
SEVRIK_EXTENSION_EXPORTS(SEVRIK_DECLARATION)
#undef SEVRIK_DECLARATION
#endif
}

namespace orv {

// The export names, in the order of SEVRIK_EXPORTS.
inline constexpr const char* kSevrikExportNames[] = {
#define SEVRIK_NAME(result, name, args) #name,
    SEVRIK_EXPORTS(SEVRIK_NAME)
#undef SEVRIK_NAME
};

inline constexpr std::size_t kSevrikExportCount = std::size(kSevrikExportNames);

}  // namespace orv

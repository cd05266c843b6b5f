// The exported functions of the diagnostic library (Halcomb) for hosts: names, argument lists and
// results, C calling convention, and the request record of the message, diagnostic and J1939
// exports.
//
// HALCOMB_EXPORTS(X) lists every export once as X(result, name, (arguments)). From it this header
// gives the pointer type Halcomb_<name> of each export (hosts bind by library handle) and the list
// of names; the extern "C" declarations are made only where HALCOMB_DECLARE_EXPORTS is defined
// (the library's own sources), since Sevrik exports some of the same names.
//
// Conventions: Booleans are one byte, 0 or 1; an open array is a pointer to the first element and
// the index of its last element; texts are zero-terminated cp1252. Lists and texts handed out
// (PTCANDeviceSettings, GetCurrentDevice's text) live on the C heap of the process, so whichever
// side holds them last releases them (orv::ReleaseDeviceSettingsList, std::free). Exports whose
// result the design leaves unset return 0; hosts must not test them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "BusRecords.h"
#include "HalcombRecords.h"
#include "PackedRecord.h"

#pragma pack(push, 1)

// One request and its answer, allocated by the host and filled in place.
struct DiagnosticRequestRecord {
  int32_t AnswerLength;         // ISO 15765-2 length of the answer, service identifier included
  uint8_t AnswerData[20049];    // answer bytes after the response service identifier
  uint8_t AnswerFrames[20111];  // raw received frames (single frame: received bytes at 20058)
  int32_t TimeoutOrStatus;      // in: answer time-out in ms; out: 0, negative response code, 255
  int32_t AnswerTimeStamp;      // out: time stamp of the answer
  int32_t TransmitId;           // CAN identifier of the request
  int32_t ReplyId;              // CAN identifier of the answer
  int32_t FlowControlId;        // identifier of the driver's flow-control frames; 0: single frames
  uint8_t Channel;              // adapter channel
  uint8_t AdapterType;          // adapter type byte
  uint8_t Reserved[2];          // not used
  int32_t CallerTag;            // handed to the driver with every message
  uint8_t Protocol;             // 1 KWP2000, 2 UDS
};

#pragma pack(pop)

static_assert(sizeof(DiagnosticRequestRecord) == 40193);
ORV_FIELD_AT(DiagnosticRequestRecord, AnswerLength, 0);
ORV_FIELD_AT(DiagnosticRequestRecord, AnswerData, 4);
ORV_FIELD_AT(DiagnosticRequestRecord, AnswerFrames, 20053);
ORV_FIELD_AT(DiagnosticRequestRecord, TimeoutOrStatus, 40164);
ORV_FIELD_AT(DiagnosticRequestRecord, AnswerTimeStamp, 40168);
ORV_FIELD_AT(DiagnosticRequestRecord, TransmitId, 40172);
ORV_FIELD_AT(DiagnosticRequestRecord, ReplyId, 40176);
ORV_FIELD_AT(DiagnosticRequestRecord, FlowControlId, 40180);
ORV_FIELD_AT(DiagnosticRequestRecord, Channel, 40184);
ORV_FIELD_AT(DiagnosticRequestRecord, AdapterType, 40185);
ORV_FIELD_AT(DiagnosticRequestRecord, Reserved, 40186);
ORV_FIELD_AT(DiagnosticRequestRecord, CallerTag, 40188);
ORV_FIELD_AT(DiagnosticRequestRecord, Protocol, 40192);

namespace orv {
// Where a single-frame answer's eight received bytes lie in the request record.
inline constexpr std::size_t kReceivedFrameOffset = 20058;
}  // namespace orv

extern "C" {
// Status texts of the library: text valid during the call; status 0 error, 1 online, 3 offline.
typedef void (*StatusTextCallback)(const char* text, int32_t status);
// Hook called once right after each settings form is made, with its data value and the form
// (a vcl::TCustomForm*; its controls are found by name).
typedef void (*AfterCreateFormHook)(uintptr_t data, void* form);
}

#define HALCOMB_EXPORTS(X)                                                                      \
  /* Devices and settings */                                                                    \
  X(uint8_t, OpenDevice, ())                                                                    \
  X(uint8_t, OpenSettings, (const char* unused))                                                \
  X(int32_t, QuenbyCloseDevice, ())                                                             \
  X(int32_t, GetAllDevices, (PTCANDeviceSettings * list))                                       \
  X(void, GetDeviceStatus, (uint8_t slot, TCANDeviceSettings * result))                         \
  X(int32_t, GetActiveDevices, (PTCANDeviceSettings * list))                                    \
  X(uint8_t, GetActiveChannels, (uint8_t * count, ConnectedChannelEntry * entries))             \
  X(void, GetCurrentDevice, (char** text))                                                      \
  X(uint8_t, QuenbyCheckCANChannel, ())                                                         \
  X(uint8_t, QuenbyCheckLINDevice, ())                                                          \
  X(int32_t, GetCANdoReadError, ())                                                             \
  X(int32_t, GetCANdoWriteError, ())                                                            \
  X(void, SetAllowableCAN, (const char* text))                                                  \
  X(void, SetAllowableLIN, (const char* text))                                                  \
  X(void, dllAfterCreateForm, (AfterCreateFormHook hook, uintptr_t data))                       \
  X(void, dllBeforeInterfaceInitialize, (int32_t first, int32_t second))                        \
  /* Messages */                                                                                \
  X(uint8_t, SendSimpleMessageToCAN, (DiagnosticRequestRecord * rec, const uint8_t* data))      \
  X(uint8_t, GetSimpleMessageFromCAN,                                                           \
    (DiagnosticRequestRecord * rec, uint8_t * data, int32_t unused))                            \
  X(uint8_t, SendComplexMessageToCAN,                                                           \
    (uint8_t service, DiagnosticRequestRecord * rec, uint16_t length, const uint8_t* data,      \
     int32_t lastIndex))                                                                        \
  /* Diagnostic requests */                                                                     \
  X(uint8_t, SendStartDiagnostics, (uint8_t a, uint16_t b, DiagnosticRequestRecord * rec))      \
  X(uint8_t, SendStartDiagnosticsEx,                                                            \
    (uint8_t a, uint16_t b, int32_t unused, DiagnosticRequestRecord * rec))                     \
  X(uint8_t, SendReadDTCByStatus, (uint8_t a, uint16_t b, DiagnosticRequestRecord * rec))       \
  X(uint8_t, SendClearDiagnosticInfo, (uint16_t a, DiagnosticRequestRecord * rec))              \
  X(uint8_t, SendReadFreezeFrameData, (uint8_t a, uint16_t b, DiagnosticRequestRecord * rec))   \
  X(uint8_t, SendRequestPids,                                                                   \
    (uint8_t mode, uint8_t pid, uint8_t c, DiagnosticRequestRecord * rec))                      \
  X(uint8_t, SendClearPids,                                                                     \
    (uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6,        \
     uint8_t b7, uint8_t b8, DiagnosticRequestRecord * rec))                                    \
  X(uint8_t, SendGeneralCmmd,                                                                   \
    (uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6,        \
     uint8_t b7, uint8_t b8, int32_t timeoutMs, DiagnosticRequestRecord * rec))                 \
  X(uint8_t, ExRequestKeySession,                                                               \
    (uint8_t a, uint8_t b, uint8_t c, const uint8_t* bytes, int32_t lastIndex,                  \
     DiagnosticRequestRecord* rec))                                                             \
  X(uint8_t, WriteDataByCommonID,                                                               \
    (const uint8_t* bytes, int32_t lastIndex, DiagnosticRequestRecord* rec))                    \
  X(uint8_t, DynamicDefineDataIdent,                                                            \
    (const uint8_t* bytes, int32_t lastIndex, DiagnosticRequestRecord* rec))                    \
  X(uint8_t, DynamicDefineDataIdentEx,                                                          \
    (const uint8_t* bytes, int32_t lastIndex, DiagnosticRequestRecord* rec))                    \
  X(uint8_t, ReadDataByPeriodicDataIdentEx,                                                     \
    (const uint8_t* bytes, int32_t lastIndex, DiagnosticRequestRecord* rec))                    \
  X(uint8_t, ReadDataByPeriodicDataIdent, (const uint8_t* bytes, int32_t lastIndex))            \
  X(uint8_t, RequestDownloadAddress,                                                            \
    (uint8_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e, uint8_t f,                      \
     DiagnosticRequestRecord * rec))                                                            \
  X(uint8_t, RequestUpLoad,                                                                     \
    (uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint8_t e, DiagnosticRequestRecord * rec)) \
  X(uint8_t, DownloadData,                                                                      \
    (uint8_t a, int32_t b, int32_t count, const uint8_t* bytes, int32_t lastIndex,              \
     DiagnosticRequestRecord* rec))                                                             \
  X(uint8_t, RequestTransferExit, (DiagnosticRequestRecord * rec))                              \
  X(uint8_t, SendRequestStartSequence,                                                          \
    (uint8_t a, int32_t b, int32_t c, DiagnosticRequestRecord * rec))                           \
  X(uint8_t, SendRequestEndSequenceEx, (uint8_t a, DiagnosticRequestRecord * rec))              \
  X(uint8_t, SendRequestEndSequence, (uint8_t a))                                               \
  X(uint8_t, RequestCalcChecksum, (uint8_t a, uint8_t b, uint8_t c, uint16_t d))                \
  X(uint8_t, RequestMode23,                                                                     \
    (const uint8_t* bytes, int32_t lastIndex, DiagnosticRequestRecord* rec))                    \
  /* J1939 requests */                                                                          \
  X(uint8_t, J1939SendGeneralCmmd,                                                              \
    (uint16_t pgn, int32_t timeoutMs, DiagnosticRequestRecord * rec))                           \
  X(uint8_t, J1939GetBAMSpecific,                                                               \
    (uint16_t pgn, int32_t timeoutMs, DiagnosticRequestRecord * rec))                           \
  X(uint8_t, SendJ1939ReadMemory, (const uint8_t* bytes, DiagnosticRequestRecord* rec))         \
  /* Trace logging and bus callbacks */                                                         \
  X(void, SendNewInterfaceMessage, (StatusTextCallback callback))                               \
  X(uint8_t, SendCallBackToQuenby, (ReceiveCallback callback))                                  \
  X(int32_t, SendCallBackWaitBeforeRead, (WaitBeforeReadCallback callback))                     \
  X(int32_t, SendCallBackBusStatisctics, (void* pointer))                                       \
  X(int32_t, SendCanTraceCallBack, (TraceSlotCallback callback))                                \
  X(int32_t, SendLINTraceCallBack, (LinSignalCallback callback))                                \
  X(int32_t, SendFlexRayTraceCallBack, (FlexRayTraceCallback callback))                         \
  X(void, SendStopCANSignal, (int32_t slot, int32_t value))                                     \
  X(void, SetCANSignalRate, (int32_t first, int32_t second, int32_t intervalMs))                \
  X(uint8_t, QuenbyTraceViewerStartLogging, (const TStartTVRecArr* records))                    \
  X(int32_t, QuenbyInitPlay, (const TStartTVRecArr* records))                                   \
  X(uint8_t, StopCanTraceLog, ())                                                               \
  X(uint8_t, StopCanTraceLogEx, (int32_t a, int32_t b, uint8_t adapterType, int32_t c))         \
  X(void, FreeCanTrace, ())                                                                     \
  X(uint8_t, CanTraceSetNewFilter,                                                              \
    (int32_t value, const uint32_t* ids, int32_t lastIndex, int32_t value2))                    \
  X(uint8_t, LinTraceSetNewFilter,                                                              \
    (int32_t value, const uint32_t* ids, int32_t lastIndex, int32_t value2))                    \
  X(uint8_t, GetBusStatistics,                                                                  \
    (uint8_t adapterType, uint8_t channel, BusStatisticsRecord * statistics))                   \
  /* Scripting-host channel and seed-and-key library */                                         \
  X(uint8_t, QuenbyCreatePythonChannel, (uint32_t value))                                       \
  X(int32_t, QuenbyPythonSendMessage,                                                           \
    (int32_t value, const uint8_t* bytes, int32_t lastIndex, int32_t value2))                   \
  X(uint8_t, QuenbyPythonReceiveMessage, (TraceFrameRecord * record))                           \
  X(int32_t, QuenbyPythonClose, ())                                                             \
  X(uint8_t, QuenbySetSecurityDll, (const char* name))                                          \
  X(void, QuenbyFreeSecurityDll, ())                                                            \
  /* Inert */                                                                                   \
  X(int32_t, OpenComms, ())                                                                     \
  X(int32_t, CloseComms, ())                                                                    \
  X(uint8_t, SendSetIdentsCmmd, (uint8_t a, int32_t b, int32_t c, int32_t d))                   \
  X(uint8_t, SendAddNewPid,                                                                     \
    (uint8_t a, uint8_t b, uint8_t c, int32_t d, int32_t e, int32_t f, int32_t g))              \
  X(uint8_t, RequestEndDownloadBlock, (uint8_t a))                                              \
  X(uint8_t, SendCheckConnections, ())                                                          \
  X(uint8_t, SendCheckInterface, ())                                                            \
  X(uint8_t, SetFlowControlIdent, (int32_t id))                                                 \
  X(void, RestartSequence, ())

extern "C" {
#define HALCOMB_POINTER_TYPE(result, name, args) typedef result(*Halcomb_##name) args;
HALCOMB_EXPORTS(HALCOMB_POINTER_TYPE)
#undef HALCOMB_POINTER_TYPE

#ifdef HALCOMB_DECLARE_EXPORTS
#define HALCOMB_DECLARATION(result, name, args) result name args;
HALCOMB_EXPORTS(HALCOMB_DECLARATION)
#undef HALCOMB_DECLARATION
#endif
}

namespace orv {

inline constexpr const char* kHalcombExportNames[] = {
#define HALCOMB_NAME(result, name, args) #name,
    HALCOMB_EXPORTS(HALCOMB_NAME)
#undef HALCOMB_NAME
};

inline constexpr std::size_t kHalcombExportCount = std::size(kHalcombExportNames);
static_assert(kHalcombExportCount == 77);

}  // namespace orv

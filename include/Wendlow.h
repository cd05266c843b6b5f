// The exported functions of the logger's pass-through library (Wendlow): the fourteen SAE J2534
// 04.04 calls, ten FlexRay calls and four logger information calls. WENDLOW_EXPORTS(X) lists
// them as X(result, name, (arguments)); this header gives the pointer types Wendlow_<name> and
// the names. The extern "C" declarations are made only where WENDLOW_DECLARE_EXPORTS is defined
// (the library's own sources): every pass-through library exports the PassThru names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "GorvaleRecords.h"
#include "PassThruRecords.h"

// A row added, removed or moved here changes the pointer types, the guarded declarations and the
// name list together, since each is made by passing a different macro as X. The arguments keep
// their own parentheses so that their commas do not split them into further macro arguments. The
// PassThru rows return int32_t, the four logger rows uint32_t. pConfig and pSlotData come without
// a length, so caller and library must agree on their layout.
#define WENDLOW_EXPORTS(X)                                                                       \
  X(int32_t, PassThruOpen, (const void* pName, uint32_t* pDeviceID))                             \
  X(int32_t, PassThruClose, (uint32_t DeviceID))                                                 \
  X(int32_t, PassThruConnect,                                                                    \
    (uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,                  \
     uint32_t * pChannelID))                                                                     \
  X(int32_t, PassThruDisconnect, (uint32_t ChannelID))                                           \
  X(int32_t, PassThruReadMsgs,                                                                   \
    (uint32_t ChannelID, PASSTHRU_MSG * pMsg, uint32_t * pNumMsgs, uint32_t Timeout))            \
  X(int32_t, PassThruWriteMsgs,                                                                  \
    (uint32_t ChannelID, PASSTHRU_MSG * pMsg, uint32_t * pNumMsgs, uint32_t Timeout))            \
  X(int32_t, PassThruStartPeriodicMsg,                                                           \
    (uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t* pMsgID, uint32_t TimeInterval))     \
  X(int32_t, PassThruStopPeriodicMsg, (uint32_t ChannelID, uint32_t MsgID))                      \
  X(int32_t, PassThruStartMsgFilter,                                                             \
    (uint32_t ChannelID, uint32_t FilterType, const PASSTHRU_MSG* pMaskMsg,                      \
     const PASSTHRU_MSG* pPatternMsg, const PASSTHRU_MSG* pFlowControlMsg, uint32_t* pFilterID)) \
  X(int32_t, PassThruStopMsgFilter, (uint32_t ChannelID, uint32_t FilterID))                     \
  X(int32_t, PassThruSetProgrammingVoltage,                                                      \
    (uint32_t DeviceID, uint32_t PinNumber, uint32_t Voltage))                                   \
  X(int32_t, PassThruReadVersion,                                                                \
    (uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion))           \
  X(int32_t, PassThruGetLastError, (char* pErrorDescription))                                    \
  X(int32_t, PassThruIoctl, (uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput)) \
  X(int32_t, PassThruConnectFR,                                                                  \
    (uint32_t DeviceID, uint32_t ProtocolID, uint32_t * pChannelID, const uint8_t* pConfig))     \
  X(int32_t, PassThruFRSetSlot, (uint32_t ChannelID, uint32_t Slot, const uint8_t* pSlotData))   \
  X(int32_t, PassThruFRDiagSlot,                                                                 \
    (uint32_t ChannelID, uint32_t Param1, uint32_t Param2, uint32_t Param3))                     \
  X(int32_t, PassThruFRDiagRXSlot,                                                               \
    (uint32_t ChannelID, uint32_t Param1, uint32_t Param2, uint32_t Param3))                     \
  X(int32_t, PassThruFRClearBuffer, (uint32_t ChannelID))                                        \
  X(int32_t, PassThruFRStart, (uint32_t ChannelID))                                              \
  X(int32_t, PassThruFRStop, (uint32_t ChannelID))                                               \
  X(int32_t, PassThruFRDisconnect, (uint32_t ChannelID))                                         \
  X(int32_t, PassThruFRWriteMsg,                                                                 \
    (uint32_t ChannelID, uint32_t FrameWord, uint32_t FrameByte, uint32_t Length,                \
     const uint8_t* pData))                                                                      \
  X(int32_t, PassThruFRReadMsgs,                                                                 \
    (uint32_t ChannelID, uint8_t * pData, uint32_t * pNumMsgs, uint32_t Timeout))                \
  X(uint32_t, GetConnectedLoggers, (LoggerInfo * pRecords))                                      \
  X(uint32_t, GetLunvarSerialNumber, (uint32_t Handle, char* pSerial))                           \
  X(uint32_t, GetLunvarInfo,                                                                     \
    (uint32_t Handle, char* pFirmwareText, char* pApiVersion, char* pDllVersion))                \
  X(uint32_t, GetLunvarFirmware, (uint32_t Value))

// PassThruClose, for example, becomes Wendlow_PassThruClose = int32_t(*)(uint32_t DeviceID). No
// calling convention is named, so the pointers take the compiler's default.
#define WENDLOW_POINTER_TYPE(result, name, args) using Wendlow_##name = result(*) args;
// Only type aliases come out of this expansion, no function declarations, so an importer can
// include the header beside that of another pass-through library. They lie in the global
// namespace, outside orv.
WENDLOW_EXPORTS(WENDLOW_POINTER_TYPE)
#undef WENDLOW_POINTER_TYPE

#ifdef WENDLOW_DECLARE_EXPORTS
#define WENDLOW_DECLARE(result, name, args) extern "C" result name args;
WENDLOW_EXPORTS(WENDLOW_DECLARE)
#undef WENDLOW_DECLARE
#endif

namespace orv {
// The # operator turns the row's name into a string; the result and arguments are dropped. The
// comma ends each element, and the one left after the last row is allowed in a braced list.
#define WENDLOW_NAME(result, name, args) #name,
// Entries follow the row order: index 0 is PassThruOpen, 14 is PassThruConnectFR and 24 is
// GetConnectedLoggers. Code that goes by index depends on that order.
inline constexpr const char* kWendlowExportNames[] = {WENDLOW_EXPORTS(WENDLOW_NAME)};
#undef WENDLOW_NAME
inline constexpr size_t kWendlowExportCount = std::size(kWendlowExportNames);
// 14 + 10 + 4 rows make 28. Adding or removing a row stops the build here until this number is
// changed as well.
static_assert(kWendlowExportCount == 28);

// J2534 values the library takes.
inline constexpr uint32_t kJ2534ProtocolCan = 5;
// With this protocol the pass-through side splits and joins ISO 15765 messages; with plain CAN the
// caller handles single frames.
inline constexpr uint32_t kJ2534ProtocolIso15765 = 6;
// J2534 leaves values from 0x10000 up to tool makers, so this cannot clash with a standard
// protocol number.
inline constexpr uint32_t kJ2534ProtocolFlexRay = 0x10000;
// A flag bit, to be combined with others by OR rather than passed as a number of its own.
inline constexpr uint32_t kJ2534Can29BitId = 0x100;
// Also a flag bit: 0x100 | 0x800 gives 0x900. It asks for 11-bit and 29-bit ids on one channel.
inline constexpr uint32_t kJ2534CanIdBoth = 0x800;
// This is an IoctlID for PassThruIoctl, a separate number space from the protocol values above.
inline constexpr uint32_t kJ2534GetLoggerChannel = 0x10001;  // Ioctl: the slot's logger channel
}  // namespace orv

// The exported functions of the older pass-through library (Pimbrel): the J2534 02.02 function
// set (no open and close; PassThruConnect takes the protocol, flags and channel pointer), its
// registration and the serial-port settings call. PIMBREL_EXPORTS(X) lists them as
// X(result, name, (arguments)); this header gives the pointer types Pimbrel_<name> and the names.
// The extern "C" declarations are made only where PIMBREL_DECLARE_EXPORTS is defined (the
// library's own sources): every pass-through library exports the PassThru names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "PassThruRecords.h"
#include "Yarrin.h"  // VectorCardSessionRecord, the interface firmware's session start

#define PIMBREL_EXPORTS(X)                                                                        \
  X(int32_t, PassThruConnect, (uint32_t ProtocolID, uint32_t Flags, uint32_t * pChannelID))       \
  X(int32_t, PassThruDisconnect, (uint32_t ChannelID))                                            \
  X(int32_t, PassThruReadMsgs,                                                                    \
    (uint32_t ChannelID, PASSTHRU_MSG * pMsg, uint32_t * pNumMsgs, uint32_t Timeout))             \
  X(int32_t, PassThruWriteMsgs,                                                                   \
    (uint32_t ChannelID, PASSTHRU_MSG * pMsg, uint32_t * pNumMsgs, uint32_t Timeout))             \
  X(int32_t, PassThruStartPeriodicMsg,                                                            \
    (uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t* pMsgID, uint32_t TimeInterval))      \
  X(int32_t, PassThruStopPeriodicMsg, (uint32_t ChannelID, uint32_t MsgID))                       \
  X(int32_t, PassThruStartMsgFilter,                                                              \
    (uint32_t ChannelID, uint32_t FilterType, const PASSTHRU_MSG* pMaskMsg,                       \
     const PASSTHRU_MSG* pPatternMsg, const PASSTHRU_MSG* pFlowControlMsg, uint32_t* pMsgID))     \
  X(int32_t, PassThruStopMsgFilter, (uint32_t ChannelID, uint32_t MsgID))                         \
  X(int32_t, PassThruIoctl, (uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput))  \
  X(int32_t, PassThruSetProgrammingVoltage, (uint32_t PinNumber, uint32_t Voltage))               \
  X(int32_t, PassThruReadVersion, (char* pFirmwareVersion, char* pDllVersion, char* pApiVersion)) \
  X(int32_t, PassThruGetLastError, (char* pErrorDescription))                                     \
  X(void, RegisterVectorDll, ())                                                                  \
  X(void, RequestSerialPortSettings, ())

#define PIMBREL_POINTER_TYPE(result, name, args) using Pimbrel_##name = result(*) args;
PIMBREL_EXPORTS(PIMBREL_POINTER_TYPE)
#undef PIMBREL_POINTER_TYPE

#ifdef PIMBREL_DECLARE_EXPORTS
#define PIMBREL_DECLARATION(result, name, args) extern "C" result name args;
PIMBREL_EXPORTS(PIMBREL_DECLARATION)
#undef PIMBREL_DECLARATION
#endif

#define PIMBREL_NAME(result, name, args) #name,
inline constexpr const char* kPimbrelExportNames[] = {PIMBREL_EXPORTS(PIMBREL_NAME)};
#undef PIMBREL_NAME
inline constexpr size_t kPimbrelExportCount = std::size(kPimbrelExportNames);
static_assert(kPimbrelExportCount == 14);

// The transport libraries' entry points as Pimbrel calls them.
using PimbrelUsb_SetInterface = int32_t (*)();
using PimbrelUsb_USBWrite = int32_t (*)(uint32_t timeoutMs, uint16_t length, const uint8_t* data);
using PimbrelUsb_USBRead = int32_t (*)(uint32_t timeoutMs, uint16_t length, uint8_t* buffer);
using PimbrelCard_Init = int32_t (*)(VectorCardSessionRecord record);
using PimbrelCard_WriteData = void (*)(int32_t count, uint8_t* bytes);
using PimbrelCard_ReadData = int32_t (*)(uint16_t timeoutTicks, uint8_t* length, uint8_t** reply);
using PimbrelSerial_InitConnection = int32_t (*)(uint32_t txId, uint32_t rxId);
using PimbrelSerial_WriteMsg = int32_t (*)(uint16_t length, const uint8_t* data);
using PimbrelSerial_ReadMsg = int32_t (*)(uint16_t* length, uint8_t* buffer);
using PimbrelSerial_SetCommPortParams = int32_t (*)();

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

// The record that the interface firmware transport's start call takes by value.
#pragma pack(push, 1)
struct VectorCardSessionRecord {
  uint8_t mode;          // 0
  uint8_t reserved1[3];
  uint32_t bitRate;      // 500000
  uint8_t hardwareType;  // 2
  uint8_t channel;       // 1
  uint8_t reserved2[2];
  uint32_t responseId;   // 0x7E8
  uint32_t responseMask; // 0x7FF
  uint8_t active;        // 1
  uint8_t reserved3[3];
};
#pragma pack(pop)
static_assert(sizeof(VectorCardSessionRecord) == 24);
ORV_FIELD_AT(VectorCardSessionRecord, bitRate, 4);
ORV_FIELD_AT(VectorCardSessionRecord, hardwareType, 8);
ORV_FIELD_AT(VectorCardSessionRecord, channel, 9);
ORV_FIELD_AT(VectorCardSessionRecord, responseId, 12);
ORV_FIELD_AT(VectorCardSessionRecord, responseMask, 16);
ORV_FIELD_AT(VectorCardSessionRecord, active, 20);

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

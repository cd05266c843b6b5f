// The device's CAN Calibration Protocol slave (ASAM CCP 2.1 command codes): CROs on 0x702,
// CRMs and the DTOs of three DAQ lists of three ODTs on 0x701, a memory transfer address, and
// page 4 of the paged memory as its programmable memory. Element addresses are device data
// addresses (the received-signal values and the marker from 0x1000).
#pragma once

#include <cstdint>

#include "recorder/FrameStore.h"

namespace yarrin {

inline constexpr uint32_t kCcpCroId = 0x702;
inline constexpr uint32_t kCcpDtoId = 0x701;
inline constexpr int kDaqLists = 3;
inline constexpr int kOdtsPerList = 3;
inline constexpr int kElementsPerOdt = 7;

struct OdtElement {
  uint32_t address = 0;
  uint8_t size = 0;  // 1-4; 0 empty
};

struct DaqListRecord {
  uint16_t prescaler = 0;
  uint8_t lastOdt = 0;
  uint8_t eventChannel = 0;  // 1 fast, 3 slow, 0 none
  uint8_t firstPid = 0;
  uint8_t mode = 0;  // 1 started
};

struct DaqState {
  uint8_t odtCursor = 0;
  uint8_t listCursor = 0;
  uint8_t pointerList = 0;
  uint8_t pointerOdt = 0;
  uint8_t pointerElement = 0;
  uint8_t servedChannel = 0;
  uint8_t writePosition = 0;  // into the transmit object's data
  uint32_t mta0 = 0;
  OdtElement elements[kDaqLists][kOdtsPerList][kElementsPerOdt];
  DaqListRecord lists[kDaqLists];
  uint8_t fastOdtTotal = 0;
  uint8_t slowList = 0, slowOdt = 0;
  uint8_t fastRounds = 0;
  uint8_t fastList = 0, fastOdt = 0;
};

struct CcpSlaveState {
  uint32_t croId = 0;
  uint32_t dtoId = 0;
  uint8_t controller = 1;  // byte 5 of the CCP settings record
  uint8_t daqRunning = 0;
  uint8_t sessionStatus = 0;
  uint8_t connected = 0;
  DaqState daq;
  FrameStoreEntry message;  // receive: the CRO; transmit: CRMs and DTOs
  uint8_t recorder = 0;     // its recorder number (kept across starts)
  uint32_t initTick = 0;
};

CcpSlaveState& CcpSlave();
void ResetCcpSlave();  // the library's load and tests
// Whether a received CRO is served. Off in the device: its command indicator always reads as
// no command pending.
void SetCcpServeCommands(bool on);

void CcpInit();
void CcpConfigure();
void CcpServiceCycle();
void ClearDaqState();
void ResetDaqCursors();
void ResetDaqList(uint8_t list);
// Runs the handler of the CRO in the receive object's data; a code outside the table does
// nothing.
void ServeCro();
void DaqCycle();
void ServeDaqChannel(uint8_t channel);
void SendOdt();
void CountFastOdts();

}  // namespace yarrin

// The device as a CAN Calibration Protocol master (ASAM CCP 2.1) towards an ECU: the signals of
// the session context packed into DAQ lists and ODTs, that layout published as frame and signal
// definitions for decoding the DTOs, the CRO and DTO messages of ECU slot 0, and the command
// exchange that connects, unlocks, configures and starts the lists.
#pragma once

#include <cstdint>

#include "recorder/FrameStore.h"

namespace yarrin {

inline constexpr int kMasterLists = 4;
inline constexpr int kMasterOdts = 10;
inline constexpr int kMasterElements = 7;
inline constexpr int kMasterSignals = 60;
inline constexpr uint8_t kMasterDtoData = 7;

struct CcpMasterSettings {
  uint32_t croId = 0;
  uint32_t dtoId = 0;
  uint8_t listCount = 0;
  uint8_t prescaler[kMasterLists] = {};
  uint8_t idLow[kMasterLists] = {};  // each list's DTO identifier low byte
  uint8_t controller = 0;            // the CAN controller of slot 0
  uint8_t enable = 0;                // 1: the context is a CCP master
};

struct DaqElement {
  uint16_t key = 0;
  uint8_t position = 0;  // bits 0-2 DTO byte (1-7), bits 3-7 ODT index
  uint32_t address = 0;
  uint8_t size = 0;
};

struct DaqOdt {
  uint8_t elementCount = 0;
  uint8_t bytesUsed = 0;
  DaqElement elements[kMasterElements];
};

struct DaqList {
  uint8_t lastOdt = 0;
  uint8_t listNumber = 0;
  uint8_t odtCount = 0;  // as the slave reported (at most 10)
  uint8_t firstPid = 0;
  uint32_t dtoId = 0;
  uint8_t prescaler = 0;
  DaqOdt odts[kMasterOdts];
};

struct DaqLayout {
  uint8_t lastUsedList = 0;
  uint8_t listCount = 0;
  uint8_t odtsPerList = kMasterOdts;
  uint8_t dtoSize = 8;
  uint8_t listCursor = 0, odtCursor = 0, elementCursor = 0;
  uint8_t usedLists = 0;  // lists 0 .. usedLists - 1 hold elements (or were passed by the packing)
  DaqList lists[kMasterLists];
};

struct CcpSignal {
  uint16_t key = 0;
  uint32_t address = 0;
  uint8_t size = 0;
};

struct CcpMasterContext {
  FrameStoreEntry slots[5];   // only slot 0 is ever prepared
  uint8_t counter = 0;        // CTR
  uint8_t sessionStatus = 0;  // bit 0 calibration, bit 1 data acquisition
  uint8_t state = 0;          // 2 prepared, 3 lists started
  uint32_t lastSent = 0;
  uint8_t everSent = 0;
  uint8_t recorder = 0;
  CcpMasterSettings settings;
  DaqLayout layout;
  uint8_t signalCount = 0;
  CcpSignal signals[kMasterSignals];
};

// The current session context's master.
CcpMasterContext& CcpMaster();
void ResetCcpMaster();

void PrepareCcpMaster();
void PublishCcpMaster();
void BuildDaqLayout();
void PublishDaqLayout();
bool SetupCcpSlot();
FrameStoreEntry& SelectCcpSlot(uint8_t slot);

uint8_t CcpCommandExchange();
uint8_t CcpConnectStep();
// The whole connect-and-configure sequence on slot 0; any failing step ends it and clears the
// session status.
void CcpMasterConnect();

}  // namespace yarrin

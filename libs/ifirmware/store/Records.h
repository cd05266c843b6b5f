// The four record stores of the paged memory and the output-level driver.
//
// Every stored record lies between the block markers (0x11, the record, 0x22) in a fixed slot;
// a store is rebuilt by scanning from its start to the first record whose markers are not valid,
// and the next append writes from there. Places:
//   fault-event log   page 6: events from 0 (18-byte slots), fault-code entries from 160 (14),
//                     freeze-frame data from 1960 (count + 3)
//   list records      page 3 from 0 (36 bytes in 38-byte slots, at most 10)
//   element records   page 3 from 0x400 (16 bytes in 18-byte slots, at most 60)
//   timed events      page 5 from 0 (16 bytes in 18-byte slots, at most 1000)
#pragma once

#include <cstdint>

namespace yarrin {

inline constexpr uint8_t kEventLogPage = 6;
inline constexpr uint8_t kListLogPage = 3;
inline constexpr uint16_t kListLogStart = 0;
inline constexpr uint16_t kElementLogStart = 0x400;
inline constexpr uint8_t kTimedEventPage = 5;

inline constexpr uint16_t kEventSlot = 18;
inline constexpr uint16_t kEntryStart = 160;
inline constexpr uint16_t kEntrySlot = 14;
inline constexpr uint16_t kDataStart = 1960;
inline constexpr uint8_t kDataMax = 55;

inline constexpr uint16_t kListRecord = 36;
inline constexpr uint16_t kListSlot = 38;
inline constexpr uint16_t kListLimit = 10;
inline constexpr uint16_t kElementRecord = 16;
inline constexpr uint16_t kElementSlot = 18;
inline constexpr uint16_t kElementLimit = 60;
inline constexpr uint16_t kTimedRecord = 16;
inline constexpr uint16_t kTimedSlot = 18;
inline constexpr uint16_t kTimedLimit = 1000;
inline constexpr uint16_t kSequenceMask = 0x3FF;

struct LogDirectory {
  uint16_t count = 0;
  uint16_t writePosition = 0;
  uint16_t readPosition = 0;
};

struct EventDirectory {
  LogDirectory events;
  LogDirectory entries{0, kEntryStart, kEntryStart};
  LogDirectory data{0, kDataStart, kDataStart};
};

struct RecordStores {
  EventDirectory eventDirectory;
  uint8_t eventBuffer[16] = {};
  uint8_t entryBuffer[12] = {};
  uint8_t dataCount = 0;
  uint8_t dataBuffer[kDataMax] = {};
  uint8_t lastEventSize = 0;
  uint8_t eventRecorded = 0;
  uint8_t triggerRequest = 0;

  LogDirectory lists{0, kListLogStart, kListLogStart};
  LogDirectory elements{0, kElementLogStart, kElementLogStart};
  uint8_t listBuffer[kListRecord] = {};
  uint8_t elementBuffer[kElementRecord] = {};
  uint8_t listTableCount = 0;
  uint8_t listTable[kListLimit][20] = {};

  LogDirectory timed;
  uint16_t sequence = 0;
  uint8_t timedBuffer[kTimedRecord] = {};

  uint8_t outputPowered = 0;
};

RecordStores& Records();
void ResetRecordStores();

// Fault-event log.
void RebuildEventDirectory();
uint8_t ReadNextEvent();
uint8_t ReadNextEntry();
uint8_t ReadNextData();
uint8_t ReadEventUpTo(uint8_t n);
void EraseEventLog();
// Event kinds: the fault-code answer of a KWP2000 or a UDS read.
inline constexpr uint8_t kEventKwp2000 = 1;
inline constexpr uint8_t kEventUds = 2;
// Reads the freeze frame of a code into data (at most kDataMax bytes); returns the count, 0 when
// there is none.
using FreezeFrameRead = uint8_t (*)(uint8_t kind, uint16_t code, uint8_t* data);
// Records a fault-code answer as the next event: its bytes after the service (n of them), one
// fault-code entry per code (at most 15) and, for every code but the last, its freeze frame.
void AppendEvent(uint8_t kind, const uint8_t* answer, uint16_t n, FreezeFrameRead freezeFrame);

// List and element logs.
uint16_t AppendListRecord(const uint8_t* record);
uint16_t AppendElementRecord(const uint8_t* record);
uint16_t ReadListRecords(uint16_t n);
uint16_t ReadElementRecords(uint16_t n);
void RescanLogs();
void EraseLogs();
void LoadListTable();

// Time-stamped event log.
void RescanEventLog();
void AppendTimedEvent(uint8_t code, const uint8_t* data);
void EraseTimedEventLog();

// Output level: 40 steps through latch 8 and a direction line; power through latch 6 and
// control-port bit 7.
void LevelPowerOff();
void LevelPowerOn();
void LevelStepDown();
void LevelStepUp();
void SetOutputLevel(uint8_t n);

}  // namespace yarrin

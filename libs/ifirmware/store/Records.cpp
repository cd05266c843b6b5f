/*
 * Keeps records on pages of the paged memory and drives the output level and its power. Each
 * record sits between a lead and a trail marker, and no record count is stored: scanning from a
 * store's start to the first invalid marker yields both the count and the next write position.
 * Appends therefore scan before writing and again afterwards, so the directories and last-record
 * buffers in the shared gStores follow the page. Fault events refer to entries, and entries to
 * freeze-frame data, by page address. The timed log supplies the sequence number that fault events
 * carry.
 */
#include "store/Records.h"

#include <cstring>

#include "frame/Device.h"
#include "hostlink/HostLink.h"
#include "hw/PagedMemory.h"
#include "hw/Registers.h"

namespace yarrin {

namespace {

RecordStores gStores;

// Bounds each of the three scans in RebuildEventDirectory, so a page full of valid-looking markers
// cannot keep it looping.
constexpr uint8_t kScanLimit = 255;

// One record between the markers at a position of the selected page; true when both are valid.
bool ReadBlockRecord(uint16_t at, uint16_t n, uint8_t* into) {
  // The caller must have selected the page. A bad trail marker is noticed only after the block has
  // been read, so on false the target may already be overwritten; callers pass a scratch buffer
  // for that reason.
  SetPageAddress(at);
  ReadLeadMarker();
  if (!LeadMarkerValid()) return false;
  ReadPageBlock(n, into);
  ReadTrailMarker();
  return BlockMarkersValid();
}

// The markers add two bytes to n, so a 36-byte list record fills its 38-byte slot exactly.
void WriteBlockRecord(uint16_t at, uint16_t n, const uint8_t* from) {
  SetPageAddress(at);
  WriteLeadMarker();
  WritePageBlock(n, from);
  WriteTrailMarker();
}

// Scans a store from its start; the last valid record is left in `last`.
void ScanStore(uint8_t page, LogDirectory& dir, uint16_t start, uint16_t slot, uint16_t size,
               uint16_t limit, uint8_t* last) {
  // Sized for the largest record, so size must not exceed 36. An empty store leaves the caller's
  // last buffer as it was.
  uint8_t record[kListRecord];
  SelectPage(page);
  dir.count = 0;
  uint16_t at = start;
  while (dir.count < limit && ReadBlockRecord(at, size, record)) {
    std::memcpy(last, record, size);
    ++dir.count;
    at = static_cast<uint16_t>(at + slot);
  }
  // Here `at` is the first slot without a valid record, or the one past the limit. Three valid
  // list records give 3 * 38 = 114.
  dir.writePosition = dir.readPosition = at;
  RestorePage();
}

// Restarts at the first record on every call and keeps just the last one read, so asking for n
// records is how record n is fetched. A result below n means the store ended early.
uint16_t ReadRecords(uint8_t page, LogDirectory& dir, uint16_t start, uint16_t slot, uint16_t size,
                     uint16_t n, uint8_t* last) {
  uint8_t record[kListRecord];
  SelectPage(page);
  uint16_t read = 0;
  dir.readPosition = start;
  while (read < n && ReadBlockRecord(dir.readPosition, size, record)) {
    std::memcpy(last, record, size);
    ++read;
    dir.readPosition = static_cast<uint16_t>(dir.readPosition + slot);
  }
  RestorePage();
  return read;
}

uint16_t AppendRecord(uint8_t page, LogDirectory& dir, uint16_t start, uint16_t slot, uint16_t size,
                      uint16_t limit, uint8_t* last, const uint8_t* record) {
  // Positions are taken from the page, not from the directory, because a read or reset may have
  // moved them. A full store is left unwritten and its count returned.
  ScanStore(page, dir, start, slot, size, limit, last);
  if (dir.count >= limit) return dir.count;
  SelectPage(page);
  WriteBlockRecord(dir.writePosition, size, record);
  RestorePage();
  // The second scan reads the new record back, so the count and the last-record buffer reflect
  // what the page really holds.
  ScanStore(page, dir, start, slot, size, limit, last);
  return dir.count;
}

void ErasePageOf(uint8_t page) {
  SelectPage(page);
  SetPageAddress(0);
  ErasePage();
  RestorePage();
}

// Low byte first, the order Get16 expects.
void Put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// --- output level
// ---------------------------------------------------------------------------------
constexpr uint8_t kPowerBit = 0x80;
constexpr uint8_t kPowerLatch = 6;
constexpr uint8_t kLevelLatch = 8;
constexpr int kLevelSteps = 40;

// Two bytes onto the external bus within one latch strobe, in this order.
void StrobePair(uint8_t a, uint8_t b) { WriteOutputLatch(b, a); }

// Changes the shadow and writes it out whole, so the port's other bits keep their values.
void SetPowerBit(bool on) {
  RegisterFile& r = Regs();
  r.deviceControlShadow = static_cast<uint8_t>(on ? (r.deviceControlShadow | kPowerBit)
                                                  : (r.deviceControlShadow & ~kPowerBit));
  WriteReg(Reg::DeviceControlPort, r.deviceControlShadow);
}

void Direction(uint8_t level) { WriteReg(Reg::LevelDirection, level); }

// Sets the opposite level first, so the line makes an edge and ends at the direction Step
// selected.
void Pulse(uint8_t level) {
  Direction(level ^ 1);
  Direction(level);
}

// The driver's short pauses are busy loops that nothing here depends on.
void ShortDelay() {}

// Direction is set before the latch is strobed with 0, and all pulses fall between that strobe and
// the closing one with 240.
void Step(uint8_t level, int pulses) {
  Direction(level);
  StrobePair(0, kLevelLatch);
  for (int i = 0; i < pulses; ++i) Pulse(level);
  StrobePair(240, kLevelLatch);
}

}  // namespace

RecordStores& Records() { return gStores; }
// Resets memory only. The pages keep their records, but the directories report empty stores until
// the next scan.
void ResetRecordStores() { gStores = RecordStores{}; }

// --- fault-event log
// ------------------------------------------------------------------------------

namespace {

// One record of the fault-event log at an area's read position: the fields are read between the
// markers into a scratch buffer, which is kept only when both markers are valid.
template <size_t N, class Fields>
bool ReadFaultRecord(LogDirectory& d, uint8_t (&buffer)[N], Fields&& fields) {
  // Zeroed so that gaps the field reader leaves in the layout come out as 0. On failure neither
  // the buffer nor the read position changes, which leaves the last valid record available after a
  // scan.
  uint8_t b[N] = {};
  SelectPage(kEventLogPage);
  SetPageAddress(d.readPosition);
  ReadLeadMarker();
  bool ok = false;
  if (LeadMarkerValid()) {
    fields(b);
    ReadTrailMarker();
    ok = BlockMarkersValid();
  }
  RestorePage();
  if (ok) std::memcpy(buffer, b, N);
  return ok;
}

}  // namespace

// Fields must be read in the order AppendEvent writes them, or the trail marker check lands on the
// wrong byte. In the buffer, the time is at 4 to 7, the sequence at 8 and the first entry's
// address at 12.
uint8_t ReadNextEvent() {
  LogDirectory& d = gStores.eventDirectory.events;
  const bool ok = ReadFaultRecord(d, gStores.eventBuffer, [](uint8_t* b) {
    b[0] = ReadPageByte();
    b[1] = ReadPageByte();
    const uint32_t time = ReadPageLong();
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(time >> (8 * i));
    Put16(b + 8, ReadStoredWord());
    Put16(b + 12, ReadStoredWord());
  });
  if (!ok) return 0;
  d.readPosition = static_cast<uint16_t>(d.readPosition + kEventSlot);
  return 1;
}

// Buffer layout: status at 0, code at 4, address of the data record at 8, or 0xFFFF when there is
// none.
uint8_t ReadNextEntry() {
  LogDirectory& d = gStores.eventDirectory.entries;
  const bool ok = ReadFaultRecord(d, gStores.entryBuffer, [](uint8_t* b) {
    b[0] = ReadPageByte();
    Put16(b + 4, ReadStoredWord());
    Put16(b + 8, ReadStoredWord());
  });
  if (!ok) return 0;
  d.readPosition = static_cast<uint16_t>(d.readPosition + kEntrySlot);
  return 1;
}

uint8_t ReadNextData() {
  LogDirectory& d = gStores.eventDirectory.data;
  uint8_t count = 0;
  uint8_t kept[kDataMax];
  if (!ReadFaultRecord(d, kept, [&count](uint8_t* b) {
        count = ReadPageByte();
        // Reads all count bytes even past kDataMax, since the trail marker follows the last of
        // them; the surplus is dropped.
        for (uint16_t i = 0; i < count; ++i) {
          const uint8_t byte = ReadPageByte();
          if (i < kDataMax) b[i] = byte;
        }
      }))
    return 0;
  gStores.dataCount = count > kDataMax ? kDataMax : count;
  std::memcpy(gStores.dataBuffer, kept, sizeof kept);
  // Data records are packed without fixed slots: two markers and the count byte make the 3, so 20
  // data bytes advance the position by 23.
  d.readPosition = static_cast<uint16_t>(d.readPosition + count + 3);
  return 1;
}

// Each area is scanned from its start; the position where reading stops becomes the write
// position, and reading is then rewound. With no events the other two areas keep their empty
// defaults.
void RebuildEventDirectory() {
  EventDirectory& dir = gStores.eventDirectory;
  dir = EventDirectory{};
  uint16_t n = 0;
  while (n < kScanLimit && ReadNextEvent()) ++n;
  dir.events.count = n;
  dir.events.writePosition = dir.events.readPosition;
  dir.events.readPosition = 0;
  if (n == 0) return;
  // The failed read that ended the loop left the last valid event in eventBuffer, so byte 1 is
  // that event's entry count.
  gStores.lastEventSize = gStores.eventBuffer[1];
  n = 0;
  while (n < kScanLimit && ReadNextEntry()) ++n;
  dir.entries.count = n;
  dir.entries.writePosition = dir.entries.readPosition;
  dir.entries.readPosition = kEntryStart;
  if (n == 0) return;
  n = 0;
  while (n < kScanLimit && ReadNextData()) ++n;
  dir.data.count = n;
  dir.data.writePosition = dir.data.readPosition;
  dir.data.readPosition = kDataStart;
}

// n counts from 0: n = 2 reads up to three events and leaves the third in eventBuffer. A result
// below n + 1 means there is no such event.
uint8_t ReadEventUpTo(uint8_t n) {
  LogDirectory& d = gStores.eventDirectory.events;
  d.readPosition = 0;
  uint16_t read = 0;
  while (read < uint16_t(n) + 1 && ReadNextEvent()) ++read;
  // Moves the write position too; AppendEvent rebuilds the directory before it uses that position.
  d.writePosition = d.readPosition;
  return static_cast<uint8_t>(read);
}

namespace {

constexpr uint16_t kNoData = 0xFFFF;
constexpr uint8_t kMaxEntries = 15;

void WriteEntry(uint16_t at, uint8_t status, uint16_t code, uint16_t data) {
  SelectPage(kEventLogPage);
  SetPageAddress(at);
  WriteLeadMarker();
  WritePageByte(status);
  WritePageWord(code);
  WritePageWord(data);
  WriteTrailMarker();
  RestorePage();
}

}  // namespace

void AppendEvent(uint8_t kind, const uint8_t* answer, uint16_t n, FreezeFrameRead freezeFrame) {
  if (kind != kEventKwp2000 && kind != kEventUds) return;
  // Supplies the write positions of all three areas and loads the last event, whose number the
  // next line continues. An empty log starts at 1 whatever the buffer still holds.
  RebuildEventDirectory();
  EventDirectory& dir = gStores.eventDirectory;
  const uint8_t number = static_cast<uint8_t>((dir.events.count ? gStores.eventBuffer[0] : 0) + 1);
  gStores.eventRecorded = 1;
  const uint32_t time = Dev().nowTicks - Dev().measurementStart;
  // The codes among the answer's bytes after its service: KWP2000 a count, then code and
  // status; UDS the report type and the availability mask, then three code bytes and a status.
  // A count beyond the bytes the answer holds is cut to what it holds.
  const uint16_t skip = kind == kEventKwp2000 ? 1 : 2;
  const uint16_t size = kind == kEventKwp2000 ? 3 : 4;
  const uint8_t* entries = answer + skip;
  const uint16_t held = n > skip ? static_cast<uint16_t>((n - skip) / size) : 0;
  // A KWP2000 answer of 7 bytes claiming 5 codes holds (7 - 1) / 3 = 2, so 2 are recorded. A UDS
  // answer of 10 bytes gives (10 - 2) / 4 = 2.
  uint16_t count = kind == kEventKwp2000 ? (n >= 1 ? answer[0] : 0) : held;
  if (count > held) count = held;
  if (count > kMaxEntries) count = kMaxEntries;

  // Entries are written back to back from here, so this address and the count are enough to find
  // an event's codes.
  const uint16_t firstEntry = dir.entries.writePosition;
  SelectPage(kEventLogPage);
  SetPageAddress(dir.events.writePosition);
  WriteLeadMarker();
  WritePageByte(number);
  WritePageByte(static_cast<uint8_t>(count));
  WritePageLong(time);
  WritePageWord(gStores.sequence);
  WritePageWord(firstEntry);
  WriteTrailMarker();
  RestorePage();

  uint16_t codes[kMaxEntries];
  uint8_t statuses[kMaxEntries];
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = entries + i * size;
    // High byte first, so 0x01 0x43 becomes 0x0143. For UDS the third code byte is not stored.
    codes[i] = static_cast<uint16_t>(e[0] << 8 | e[1]);
    statuses[i] = e[size - 1];
    WriteEntry(static_cast<uint16_t>(firstEntry + i * kEntrySlot), statuses[i], codes[i], kNoData);
  }
  // Freeze frames for every code but the last; each one's data record is named by its entry.
  uint16_t dataAt = dir.data.writePosition;
  // A null freezeFrame skips the whole loop, leaving every entry at kNoData.
  for (uint16_t i = 0; freezeFrame && i + 1 < count; ++i) {
    uint8_t data[kDataMax];
    const uint8_t got = freezeFrame(kind, codes[i], data);
    if (got == 0) continue;
    SelectPage(kEventLogPage);
    SetPageAddress(dataAt);
    WriteLeadMarker();
    WritePageByte(got);
    WritePageBlock(got, data);
    WriteTrailMarker();
    RestorePage();
    // The entry is rewritten in its own slot once the data record exists, so it does not name an
    // address before something is stored there.
    WriteEntry(static_cast<uint16_t>(firstEntry + i * kEntrySlot), statuses[i], codes[i], dataAt);
    dataAt = static_cast<uint16_t>(dataAt + got + 3);
  }
  RebuildEventDirectory();
}

void EraseEventLog() {
  gStores.eventRecorded = 0;
  ErasePageOf(kEventLogPage);
  RebuildEventDirectory();
}

// --- list and element logs
// ------------------------------------------------------------------------

uint16_t AppendListRecord(const uint8_t* record) {
  return AppendRecord(kListLogPage, gStores.lists, kListLogStart, kListSlot, kListRecord,
                      kListLimit, gStores.listBuffer, record);
}

uint16_t AppendElementRecord(const uint8_t* record) {
  return AppendRecord(kListLogPage, gStores.elements, kElementLogStart, kElementSlot,
                      kElementRecord, kElementLimit, gStores.elementBuffer, record);
}

uint16_t ReadListRecords(uint16_t n) {
  return ReadRecords(kListLogPage, gStores.lists, kListLogStart, kListSlot, kListRecord, n,
                     gStores.listBuffer);
}

uint16_t ReadElementRecords(uint16_t n) {
  return ReadRecords(kListLogPage, gStores.elements, kElementLogStart, kElementSlot, kElementRecord,
                     n, gStores.elementBuffer);
}

void RescanLogs() {
  ScanStore(kListLogPage, gStores.lists, kListLogStart, kListSlot, kListRecord, kListLimit,
            gStores.listBuffer);
  ScanStore(kListLogPage, gStores.elements, kElementLogStart, kElementSlot, kElementRecord,
            kElementLimit, gStores.elementBuffer);
}

// Lists and elements share page 3, so erasing one erases both and both directories are rescanned.
void EraseLogs() {
  ErasePageOf(kListLogPage);
  RescanLogs();
}

// Relies on lists.count from an earlier scan or append. With more than nine records the table
// stays empty.
void LoadListTable() {
  const uint16_t count = gStores.lists.count;
  gStores.listTableCount = 0;
  if (count > 9) return;
  for (uint16_t i = 0; i < count; ++i) {
    // Rereads from the first record for each row, because a read leaves only its last record in
    // listBuffer. Stopping early keeps the rows already copied.
    if (ReadListRecords(static_cast<uint16_t>(i + 1)) != i + 1) break;
    std::memcpy(gStores.listTable[i], gStores.listBuffer, 20);
    gStores.listTableCount = static_cast<uint8_t>(i + 1);
  }
}

// --- time-stamped event log
// -----------------------------------------------------------------------

void RescanEventLog() {
  ScanStore(kTimedEventPage, gStores.timed, 0, kTimedSlot, kTimedRecord, kTimedLimit,
            gStores.timedBuffer);
  if (gStores.timed.count) {
    // The word at byte 8 packs the sequence in its low ten bits and the event code above them.
    gStores.sequence = Get16(gStores.timedBuffer + 8) & kSequenceMask;
  } else {
    gStores.sequence = 0;
    Put16(gStores.timedBuffer + 8, Get16(gStores.timedBuffer + 8) & ~kSequenceMask);
  }
}

// data must supply four bytes. When the log is full the event is dropped.
void AppendTimedEvent(uint8_t code, const uint8_t* data) {
  RescanEventLog();
  LogDirectory& d = gStores.timed;
  if (d.count >= kTimedLimit) return;
  const uint16_t previous = gStores.sequence;
  uint16_t sequence = previous;
  // Only code 0 starts a new sequence: the first record of an empty log gets 0, later ones add 1,
  // and 1023 wraps to 0. Other codes repeat the current number.
  if (code == 0) sequence = d.count ? static_cast<uint16_t>((previous + 1) & kSequenceMask) : 0;
  uint8_t r[kTimedRecord];
  std::memset(r, 0xFF, sizeof r);  // the last two bytes are not written
  const uint32_t now = Dev().nowTicks;
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(now >> (8 * i));
  Put16(r + 4, previous);
  r[6] = r[7] = 0;
  // Code 3 in sequence 5 gives 3 * 1024 + 5 = 0x0C05. Six bits remain for the code, so higher ones
  // are lost.
  Put16(r + 8, static_cast<uint16_t>((sequence & kSequenceMask) | (code << 10)));
  std::memcpy(r + 10, data, 4);
  SelectPage(kTimedEventPage);
  WriteBlockRecord(d.writePosition, kTimedRecord, r);
  RestorePage();
  // Also reloads gStores.sequence from the new record, which later fault events then store.
  RescanEventLog();
}

void EraseTimedEventLog() {
  ErasePageOf(kTimedEventPage);
  RescanEventLog();
  CompanionRequest54(true);
}

// --- output level
// ---------------------------------------------------------------------------------

void LevelPowerOff() {
  ShortDelay();
  SetPowerBit(false);
  ShortDelay();
  StrobePair(240, 0xF0 | kPowerLatch);
  gStores.outputPowered = 0;
}

void LevelPowerOn() {
  SetPowerBit(true);
  StrobePair(0, kPowerLatch);
  gStores.outputPowered = 1;
}

void LevelStepDown() { Step(0, 1); }
void LevelStepUp() { Step(1, 2); }

void SetOutputLevel(uint8_t n) {
  // The current level is not tracked, so the full 40 steps up give a known starting point from
  // which n steps down are counted. Power comes on only after that.
  for (int i = 0; i < kLevelSteps; ++i) LevelStepUp();
  for (int i = 0; i < n; ++i) LevelStepDown();
  LevelPowerOn();
}

}  // namespace yarrin

/*
 * Reads, edits and writes back the blocks at the head of a recording, and walks the data blocks
 * for the messages of one signal. The structure block starts at offset 0 and its length places the
 * DAQ block; the later blocks get their offsets from the caller. Blocks share the TyvdRoot, which
 * supplies the working file, its size, the tabs and the neighbouring blocks. The block readers
 * catch exceptions and turn them into a reported error and a failure result. Accepting a
 * pre-trigger block also changes the length of the configuration block, so it has to be read
 * before that one.
 */
#include "viewer/recording/CUnitYVDBlocks.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVFileManipulator.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"

using namespace yvd;

const std::array<const char*, 19> BusNames = {"CAN 0 (High Speed)",
                                              "CAN 2 (Instrumentation)",
                                              "CAN 1 (Medium Speed)",
                                              "K-Line Bus",
                                              "LIN 0",
                                              "Generic Bus",
                                              "Instrumentation Bus",
                                              "GPS Bus",
                                              "Digital Bus",
                                              "FlexRay A",
                                              "LAN Bus",
                                              "CAN 3",
                                              "CAN 4",
                                              "CAN 5",
                                              "CAN 6",
                                              "LIN 1",
                                              "LIN 2",
                                              "FlexRay B",
                                              "DBC Signals"};

namespace {

void Error(const std::string& s) { ReportError(s); }
void Warning(const std::string& s) { ReportWarning(s); }

// Count bytes at Offset of the root's working file, all inside the file, or an exception.
std::vector<uint8_t> ReadExact(TYVDReader* Reader, TyvdRoot* Root, int64_t Offset, int64_t Count) {
  // Count is compared with the bytes left after Offset instead of adding the two, so a huge count
  // from a damaged head cannot overflow the sum.
  if (Offset < 0 || Count < 0 || Offset > Root->WorkingFileSize ||
      Count > Root->WorkingFileSize - Offset)
    throw std::runtime_error("read beyond the end of the file");
  std::vector<uint8_t> b(static_cast<size_t>(Count));
  if (Reader->ReadAt(Root, b.data(), Count, Offset) != Count)
    throw std::runtime_error("short read");
  return b;
}

// Up to Count bytes at Offset, fewer at the end of the file.
std::vector<uint8_t> ReadUpTo(TYVDReader* Reader, TyvdRoot* Root, int64_t Offset, int64_t Count) {
  // An offset at or past the end gives an empty vector. Callers test the size and take a short
  // result as "no such block here".
  if (Offset < 0 || Offset >= Root->WorkingFileSize) return {};
  Count = std::min(Count, Root->WorkingFileSize - Offset);
  std::vector<uint8_t> b(static_cast<size_t>(Count));
  b.resize(
      static_cast<size_t>(std::max<int64_t>(0, Reader->ReadAt(Root, b.data(), Count, Offset))));
  return b;
}

}  // namespace

// ================================================================ TyvdYVS

bool TyvdYVS::ReadStructureBlock() {
  try {
    // Five bytes cover the longer of the two heads: an identification byte followed by a 2-byte
    // length (0x0A) or a 4-byte length (0x0B).
    const auto id = ReadUpTo(FReader, FRoot, 0, 5);
    if (id.empty() || (id[0] != 0x0A && id[0] != 0x0B)) {
      Error(msg::InvalidIdentification);
      return false;
    }
    const bool longForm = id[0] == 0x0B;
    const size_t lengthEnd = longForm ? 5 : 3;
    if (id.size() < lengthEnd) {
      Error(msg::StructureLength);
      return false;
    }
    // The length is big-endian and counts from offset 0, head included: 0A 01 00 means the first
    // 256 bytes of the file.
    FLength = longForm ? BE32(id.data() + 1) : BE16(id.data() + 1);
    // The block holds at least its head and the 4-byte check value and lies inside the file.
    const uint32_t minimum = longForm ? 10 : 8;
    if (FLength < minimum || FLength > FRoot->WorkingFileSize) {
      Error(msg::StructureLength);
      return false;
    }
    const auto raw = ReadExact(FReader, FRoot, 0, FLength);
    FRaw.assign(raw.begin(), raw.end());
    return true;
  } catch (...) {
    Error(msg::StructureUnexpected);
    return false;
  }
}

bool TyvdYVS::ParseStructure() {
  // The tick factors below are set even when parsing fails, so later time conversions have usable
  // values.
  const bool ok = TYVSFunctions::ParseStructure(FStructure, FRaw);
  // The tick is in microseconds, as the factors show: 500 gives 0.5 ms per tick and 2 ticks per
  // ms. Zero is read as 1000, which also avoids a division by zero in the second factor.
  uint32_t tick = FStructure.lunvar_info.time_stamp_tick;
  if (tick == 0) tick = 1000;
  FTickDiffers = tick != 1000;
  FMsPerTick = FTickDiffers ? tick / 1000.0 : 1.0;
  FTicksPerMs = FTickDiffers ? 1000.0 / tick : 1.0;
  return ok;
}

bool TyvdYVS::HasEventOfKind(uint8_t Kind) const {
  for (const auto& e : FStructure.logger_hdr.events)
    if (e.trigger_type == Kind) return true;
  return false;
}

// The first bus with this number decides. An unlisted bus gives 0, which the caller cannot tell
// from a listed bus of type 0.
uint8_t TyvdYVS::GetBusType(uint8_t BusNumber) const {
  for (const auto& b : FStructure.bus_hdr.buses)
    if (b.bus_number == BusNumber) return b.bus_type;
  return 0;
}

// The position is an index into logger_hdr.events. BuildEventReaders relies on it too, because its
// readers are made in the same order.
int TyvdYVS::IndexOfEvent(uint8_t Number) const {
  const auto& ev = FStructure.logger_hdr.events;
  for (size_t i = 0; i < ev.size(); ++i)
    if (ev[i].event_number == Number) return static_cast<int>(i);
  return -1;
}

std::string TyvdYVS::GetEventNameRaw(uint8_t Number) const {
  const int i = IndexOfEvent(Number);
  return i < 0 ? "" : FixedTextToString(FStructure.logger_hdr.events[static_cast<size_t>(i)].name);
}

// An unknown number and an event with a blank name both fall back to a made-up name such as "Event
// 7".
std::string TyvdYVS::GetEventName(uint8_t Number) const {
  const std::string n = GetEventNameRaw(Number);
  return n.empty() ? "Event " + std::to_string(Number) : n;
}

bool TyvdYVS::GetEventTriggerFields(uint8_t Number, TyvsTriggerFields& Fields) const {
  // Clearing first means a failed lookup leaves no text of an earlier event in Fields.
  Fields = TyvsTriggerFields{};
  const int i = IndexOfEvent(Number);
  if (i < 0) return false;
  const Tevent_struct& e = FStructure.logger_hdr.events[static_cast<size_t>(i)];
  DescribeTrigger(e.trigger_type, e.trigger_action, Fields, e.trigger_value, e.duration_index,
                  e.log_mode);
  Fields.EventName = FixedTextToString(e.name);
  return true;
}

void TyvdYVS::DescribeTrigger(uint8_t Type, uint8_t Action, TyvsTriggerFields& F, uint16_t Value,
                              uint16_t DurationIndex, uint8_t Mode) const {
  F.TriggerType.clear();
  F.TriggerAction.clear();
  F.LogMode.clear();
  // -1 marks a number that does not apply to this trigger; type 255 leaves every field set here
  // blank.
  F.Value = F.Duration = -1;
  if (Type == 255) return;
  F.TriggerType = TriggerTypeText(Type);
  if (Type == 2 || Type == 3 || Type == 4 || Type == 7) F.TriggerAction = TriggerActionText(Action);
  if (Type == 1 || ((Type == 3 || Type == 4) && Action >= 6 && Action <= 14) || Type == 5 ||
      Type == 6)
    F.LogMode = LogModeText(Mode);
  // DurationIndex counts from 1, so index 4 gives 60. Other trigger types and indexes outside 1 to
  // 6 keep the -1.
  static constexpr int32_t kDurations[] = {3, 10, 30, 60, 120, 300};
  if ((Type == 1 || Type == 3) && DurationIndex >= 1 && DurationIndex <= 6)
    F.Duration = kDurations[DurationIndex - 1];
  if (Mode >= 1 && Mode <= 3) F.Value = Value;
}

std::string TyvdYVS::TriggerTypeText(uint8_t Type) {
  static constexpr const char* kTexts[] = {
      "Stop",         "Start",         "Stop and sample", "Start and sample",
      "Run DAQ list", "Fast sampling", "Slow sampling",   "Sample"};
  return Type < 8 ? kTexts[Type] : "Unknown";
}

std::string TyvdYVS::TriggerActionText(uint8_t Action) const {
  static constexpr const char* kFirst[] = {"Mark Event",
                                           "Reinitialize Triggers",
                                           "Read module emissions related DTC's",
                                           "Read module advanced DTC's",
                                           "Read OBD",
                                           "Read monitored status"};
  static constexpr const char* kCustom[] = {"Custom A", "Custom B", "Custom C", "Custom D"};
  if (Action < 6) return kFirst[Action];
  // Actions 6 to 20 stand for one-shot lists 1 to 15, so action 8 shows the name of list 3. A list
  // that is not defined gives an empty text, not "Unknown".
  if (Action <= 20) {
    const auto* list = FindOneShotList(static_cast<uint8_t>(Action - 5));
    return list ? FixedTextToString(list->name) : "";
  }
  if (Action <= 24) return kCustom[Action - 21];
  return "Unknown";
}

std::string TyvdYVS::LogModeText(uint8_t Mode) {
  static constexpr const char* kTexts[] = {
      "Continuous", "after all events log for the defined time",
      "after first event log for the defined time", "whilst conditions are satisfied"};
  return Mode < 4 ? kTexts[Mode] : "Unknown";
}

// The first match over all modules wins. The pointer leads into FStructure and dies when the
// modules or their lists are reallocated, which GetVirtualModule can cause by appending.
const Taddress_remote_list_event_daq_struct* TyvdYVS::FindOneShotList(uint8_t Number) const {
  for (const auto& m : FStructure.modules)
    for (const auto& l : m.one_shot_lists)
      if (l.list_number == Number) return &l;
  return nullptr;
}

const Tlookup_table_struct* TyvdYVS::FindLookupTable(uint8_t Number) const {
  // Number 0 means that no table is assigned, so it is not looked up even if a table carried it.
  if (Number == 0) return nullptr;
  for (const auto& t : FStructure.lunvar_info.tables)
    if (t.table_number == Number) return &t;
  return nullptr;
}

bool TyvdYVS::IsBusFlagSet(uint8_t BusNumber) const {
  for (const auto& b : FStructure.bus_hdr.buses)
    if (b.bus_number == BusNumber) return b.can_c2_byte == 1;
  return false;
}

// Reuses the module marked 0xE0 or appends one, so repeated calls do not pile up modules. An
// append can move the vector, which invalidates references and pointers to modules obtained
// earlier.
Tmodule_struct& TyvdYVS::GetVirtualModule() {
  for (auto& m : FStructure.modules)
    if (m.module_byte == 0xE0) return m;
  Tmodule_struct& m = FStructure.modules.emplace_back();
  m.module_byte = 0xE0;
  const char name[] = "Virtual";
  std::memcpy(m.name.data(), name, sizeof name - 1);
  return m;
}

std::string TyvdYVS::GetBusName(uint8_t Ordinal) {
  return Ordinal < BusNames.size() ? BusNames[Ordinal] : "";
}

// ================================================================ TyvdDAQ

TyvdDAQ::TyvdDAQ(TYVDReader* Reader, TyvdRoot* Root)
    : HandleSignals(65536), FReader(Reader), FRoot(Root), FFirstOf(65536, -1) {}

// Brings the table from identifier to first position up to date, visiting only entries added since
// the last call. Only the list size is compared, so code that replaces entries or changes
// identifiers without shrinking the list must reset FIndexed and FFirstOf itself, as ReadBlock
// does.
void TyvdDAQ::IndexNewEntries() const {
  if (FIndexed > FEntries.size()) {  // the list was replaced or cut: index it afresh
    std::fill(FFirstOf.begin(), FFirstOf.end(), -1);
    FIndexed = 0;
  }
  for (; FIndexed < FEntries.size(); ++FIndexed) {
    int32_t& first = FFirstOf[FEntries[FIndexed].Identifier()];
    // Keeping the earliest position makes FindItem return the first of several entries with one
    // identifier, such as the copies AddSourceAddress appends.
    if (first < 0) first = static_cast<int32_t>(FIndexed);
  }
}

int TyvdDAQ::FindItem(uint16_t Identifier) const {
  IndexNewEntries();
  return FFirstOf[Identifier];
}

bool TyvdDAQ::ReadBlock() {
  try {
    const int64_t start = FRoot->FYVS->GetLength();
    const auto first = ReadExact(FReader, FRoot, start, 1);
    // A first byte of 16 or 17 is already an entry type: this form has no header and a fixed size
    // of 4096 bytes. Otherwise the byte is a version, followed by the big-endian number of entry
    // bytes.
    if (first[0] == 16 || first[0] == 17) {
      FVersion = 0;
      FHeaderSize = 0;
      FBlockSize = 4096;
    } else {
      const auto head = ReadExact(FReader, FRoot, start, 3);
      FVersion = head[0];
      FHeaderSize = 3;
      // The stored length leaves out the 3 header bytes: 02 00 22 announces 34 bytes, so the block
      // takes 37 and holds two entries. The check is needed because FBlockSize has only 16 bits.
      const uint32_t size = BE16(head.data() + 1) + 3u;
      if (size > 0xFFFF) throw std::runtime_error("DAQ block too large");
      FBlockSize = static_cast<uint16_t>(size);
    }
    const auto block = ReadExact(FReader, FRoot, start, FBlockSize);
    FEntries.clear();
    FIndexed = 0;
    std::fill(FFirstOf.begin(), FFirstOf.end(), -1);
    const int limit = (FBlockSize - FHeaderSize) / 17;
    for (int k = 0; k < limit; ++k) {
      TyvdDaqEntry e;
      std::memcpy(e.bytes, block.data() + FHeaderSize + 17 * k, 17);
      // The first slot without a valid type and closing 0x22 ends the list; what follows is taken
      // as filler.
      if ((e.bytes[0] != 16 && e.bytes[0] != 17) || e.bytes[16] != 0x22) break;
      // Type 16 stores the identifier bytes the other way round. Swapping them and relabelling the
      // entry as 17 leaves one byte order for the lookups and for Serialize.
      if (e.bytes[0] == 16) {
        std::swap(e.bytes[1], e.bytes[2]);
        e.bytes[0] = 17;
      }
      // Later duplicates are dropped. FindItem indexes the entries pushed so far, so the test sees
      // those from this same loop.
      if (FindItem(e.Identifier()) >= 0) continue;
      // Bytes 12 to 15 hold the source address, and AddSourceAddress takes zero as "none yet".
      // Below version 2 they are cleared so that old contents are not read as an address.
      if (FVersion < 2) std::memset(e.bytes + 12, 0, 4);
      FEntries.push_back(e);
    }
    FHighestId = 0;
    for (const auto& e : FEntries) FHighestId = std::max(FHighestId, e.IdentifierSwapped());
    if (FReader->DebugOutput)
      WriteDump(vcl::ChangeFileExt(FRoot->WorkingFileName, " debug[daq].txt"));
    return true;
  } catch (...) {
    Error(msg::DaqUnexpected);
    return false;
  }
}

void TyvdDAQ::WriteDump(const std::string& FileName) const {
  std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
  out << "F  Item Hndl P  L\r\n";
  for (const auto& e : FEntries)
    out << vcl::IntToHex(e.Type(), 2) << ' ' << vcl::IntToHex(e.IdentifierSwapped(), 4) << ' '
        << vcl::IntToHex(BE16(e.bytes + 3), 4) << ' ' << vcl::IntToHex(e.bytes[5], 2) << ' '
        << vcl::IntToHex(e.bytes[16], 2) << "\r\n";
}

// The index answers directly when the identifier is absent or its first entry lies at Start or
// later. Only a search for a later duplicate needs the scan.
int TyvdDAQ::FindItemFrom(uint16_t Identifier, int Start) const {
  const int first = FindItem(Identifier);
  if (first < 0 || first >= Start) return first;
  for (size_t i = static_cast<size_t>(std::max(0, Start)); i < FEntries.size(); ++i)
    if (FEntries[i].Identifier() == Identifier) return static_cast<int>(i);
  return -1;
}
int TyvdDAQ::FindItemSwapped(uint16_t Identifier) const {
  return FindItemFromSwapped(Identifier, 0);
}
int TyvdDAQ::FindItemFromSwapped(uint16_t Identifier, int Start) const {
  return FindItemFrom(static_cast<uint16_t>((Identifier >> 8) | (Identifier << 8)), Start);
}
// Handles are not indexed and may change through SetHandle, so this scans the list and returns the
// first match.
int TyvdDAQ::FindHandle(uint16_t Handle) const {
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].Handle() == Handle) return static_cast<int>(i);
  return -1;
}

// The new entry is not indexed here; the next FindItem picks it up. Only the low three bits of the
// byte offset are kept, so it lies in 0 to 7.
void TyvdDAQ::AppendEntry(uint16_t IdentifierStored, uint16_t Handle, uint8_t ByteOffset) {
  TyvdDaqEntry e{};
  e.bytes[0] = 17;
  PutLE16(e.bytes + 1, IdentifierStored);
  PutLE16(e.bytes + 3, Handle);
  e.bytes[5] = ByteOffset & 7;
  e.bytes[16] = 0x22;
  FEntries.push_back(e);
}

// A DAQ change record is a slot with handle bytes 88 88 and time 0; its data carry the identifier,
// the new handle and the byte offset. The result says whether the slot was such a record, not
// whether the list changed.
bool TyvdDAQ::UpdateFromRecord(const TyvdSlot& Slot) {
  if (Slot.bytes[0] != 0x88 || Slot.bytes[1] != 0x88 || Slot.Time() != 0) return false;
  const uint8_t* d = Slot.Data();
  const uint16_t id = LE16(d), handle = LE16(d + 2);
  const int k = FindItem(id);
  if (k >= 0) {
    FEntries[static_cast<size_t>(k)].SetHandle(handle);
    FEntries[static_cast<size_t>(k)].bytes[5] = d[4] & 7;
  } else if (FVersion != 0 || static_cast<int>(FEntries.size()) < (FBlockSize - FHeaderSize) / 17) {
    AppendEntry(id, handle, d[4]);
  }
  return true;
}

// Returns the entry that stands for this signal and the sender of this message, or -1 without a
// DAQ entry. The signal's own entry takes the first address seen; each further address gets a copy
// of that entry with only the address changed.
int TyvdDAQ::AddSourceAddress(const TyvdSignal& Signal, const TyvdSlot& Slot) {
  const int k = Signal.DaqEntryIndex;
  if (k < 0 || k >= static_cast<int>(FEntries.size())) return -1;
  // Only the lowest byte of the big-endian word counts: data starting 18 DA F1 10 give the address
  // 0x10.
  const uint32_t address = BE32(Slot.Data()) & 0xFF;
  TyvdDaqEntry& own = FEntries[static_cast<size_t>(k)];
  if (own.SourceAddress() == 0) {
    PutBE32(own.bytes + 12, address);
    return k;
  }
  const uint16_t id = own.Identifier();
  // Starting at k is enough, because copies are appended behind the entry they were made from.
  for (size_t i = static_cast<size_t>(k); i < FEntries.size(); ++i)
    if (FEntries[i].Identifier() == id && FEntries[i].SourceAddress() == address)
      return static_cast<int>(i);
  TyvdDaqEntry copy = own;  // copied first: the append may move the entries
  PutBE32(copy.bytes + 12, address);
  FEntries.push_back(copy);
  return static_cast<int>(FEntries.size()) - 1;
}

// Writes the form with a version 2 header that ReadBlock accepts. ReadBlock limits the whole block
// to 65535 bytes, which allows at most 3854 entries.
std::vector<uint8_t> TyvdDAQ::Serialize() const {
  std::vector<uint8_t> out(17 * FEntries.size() + 3, 0xFF);
  out[0] = 2;
  PutBE16(out.data() + 1, static_cast<uint32_t>(17 * FEntries.size()));
  for (size_t i = 0; i < FEntries.size(); ++i)
    std::memcpy(out.data() + 3 + 17 * i, FEntries[i].bytes, 17);
  return out;
}

// ================================================================ broadcast tables

bool TyvdBroadcastTable::ParseTable(const uint8_t* d, int64_t Count, bool& EndMarkerFound) {
  // False means that no table starts here or that it is empty; a table that starts properly but is
  // cut short throws instead.
  if (Count < 6 || d[0] != 0x08 || d[1] != 1) return false;
  const uint16_t n = LE16(d + 4);
  if (n == 0) return false;
  if (Count < 7 + 7 * static_cast<int64_t>(n))
    throw std::runtime_error("broadcast table beyond the file");
  Version = d[1];
  Number = LE16(d + 2);
  Items.resize(n);
  for (uint16_t i = 0; i < n; ++i) std::memcpy(Items[i].bytes, d + 6 + 7 * i, 7);
  // Six head bytes, seven per item and one end marker: three items take 28 bytes. The marker is
  // only reported, so the caller decides how serious its absence is.
  SizeRead = 7 + 7 * static_cast<int64_t>(n);
  EndMarkerFound = d[6 + 7 * n] == 0x08;
  return true;
}

const TyvdBroadcastItem* TyvdBroadcastTable::FindMessage(uint32_t Identifier, uint8_t Bus,
                                                         bool Swap) const {
  if (Swap) Identifier = __builtin_bswap32(Identifier);
  // The bus value yvdbtDBC matches items on any bus; other values must match exactly.
  for (const auto& it : Items)
    if (it.Identifier() == Identifier && (Bus == yvdbtDBC || it.Bus() == Bus)) return &it;
  return nullptr;
}

// Reverses the four bytes and leaves the search to FindItemSwapped, which compares the identifier
// as it is given.
int TyvdBroadcastTable::FindItem(uint32_t Identifier, uint8_t Bus) const {
  return FindItemSwapped(__builtin_bswap32(Identifier), Bus);
}

int TyvdBroadcastTable::FindItemSwapped(uint32_t Identifier, uint8_t Bus) const {
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i].Identifier() == Identifier && Items[i].Bus() == Bus) return static_cast<int>(i);
  return -1;
}

int TyvdBroadcastTable::FindItemByHandle(uint16_t Handle) const {
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i].HandleSwapped() == Handle) return static_cast<int>(i);
  return -1;
}

TyvdBroadcastItem& TyvdBroadcastTable::AddItem(uint32_t Identifier, uint8_t Bus) {
  // Counts up from 2049 to the first handle that FindItemByHandle does not find in this table.
  // Other tables are not consulted, so handles are unique per table only.
  uint16_t h = 2049;
  while (FindItemByHandle(h) >= 0) ++h;
  TyvdBroadcastItem it{};
  PutBE32(it.bytes, Identifier);
  PutBE16(it.bytes + 4, h);
  it.bytes[6] = Bus;
  Items.push_back(it);
  // The reference points into Items and is valid only until the next item is added to this table.
  return Items.back();
}

std::vector<uint8_t> TyvdBroadcastTable::Serialize() const {
  std::vector<uint8_t> out(7 + 7 * Items.size());
  out[0] = 0x08;
  out[1] = 1;
  PutLE16(out.data() + 2, Number);
  PutLE16(out.data() + 4, static_cast<uint32_t>(Items.size()));
  for (size_t i = 0; i < Items.size(); ++i) std::memcpy(out.data() + 6 + 7 * i, Items[i].bytes, 7);
  // ParseTable expects this closing 0x08 as the last byte after the items.
  out.back() = 0x08;
  return out;
}

TyvdTableRead TyvdBroadcastStructure::ReadNextTable(int64_t Offset) {
  try {
    const auto head = ReadUpTo(FReader, FRoot, Offset, 6);
    // Anything that does not look like a non-empty table ends the sequence without an error.
    // ParseTable repeats these tests on the same bytes, which is why its result can be ignored
    // below.
    if (head.size() < 6 || head[0] != 0x08 || head[1] != 1 || LE16(head.data() + 4) == 0)
      return TyvdTableRead::NoMore;
    const int64_t size = 7 + 7 * static_cast<int64_t>(LE16(head.data() + 4));
    const auto data = ReadExact(FReader, FRoot, Offset, size);
    auto t = std::make_unique<TyvdBroadcastTable>();
    bool endFound = false;
    t->ParseTable(data.data(), size, endFound);
    // A missing end marker costs only a warning; the table is kept.
    if (!endFound) Warning(msg::BroadcastEnd);
    FSizes.Added(Tables, t->SizeRead);
    Tables.push_back(std::move(t));
    return TyvdTableRead::Read;
  } catch (...) {
    Error(msg::BroadcastUnexpected);
    return TyvdTableRead::Failed;
  }
}

// Tables are held by unique_ptr, so the returned pointer survives growth of the list but not
// removal of the table.
TyvdBroadcastTable* TyvdBroadcastStructure::FindTable(uint16_t Number) const {
  for (const auto& t : Tables)
    if (t->Number == Number) return t.get();
  return nullptr;
}

TyvdBroadcastItem& TyvdBroadcastStructure::FindOrCreateItem(uint16_t Number, uint32_t Identifier,
                                                            uint8_t Bus) {
  TyvdBroadcastTable* t = FindTable(Number);
  if (!t) {
    Tables.push_back(std::make_unique<TyvdBroadcastTable>());
    t = Tables.back().get();
    t->Number = Number;
  }
  // Lookup and creation use the identifier in the same byte order, so a second call with equal
  // arguments finds the item the first one added. The result is a reference into Items that the
  // next addition to the table may invalidate.
  const int k = t->FindItemSwapped(Identifier, Bus);
  return k >= 0 ? t->Items[static_cast<size_t>(k)] : t->AddItem(Identifier, Bus);
}

int64_t TyvdBroadcastStructure::GetSize() const { return FSizes.Get(Tables); }

// Handle is compared in little-endian order, the reverse of how AddItem stores it: an item given
// 2049 (0x0801) is found here as 0x0108.
bool TyvdBroadcastStructure::HasHandle(uint16_t Handle) const {
  for (const auto& t : Tables)
    for (const auto& it : t->Items)
      if (LE16(it.bytes + 4) == Handle) return true;
  return false;
}

// ================================================================ event tables

namespace {
// Position of event item k in a table of the given version.
int64_t EventItemOffset(uint8_t Version, int64_t k) {
  if (Version == 1) return 5 + 5 * k;
  // Version 2 skips 8 bytes after every 36 items so that no item crosses a 512-byte boundary: item
  // 35 ends at 511 and item 36 starts at 519.
  if (Version == 2) return 7 + 14 * k + 8 * (k / 36);
  return 8 + 14 * k;
}
int64_t EventItemSize(uint8_t Version) { return Version == 1 ? 5 : 14; }
}  // namespace

// The head fields are read without a length check, so d must hold at least the head of its
// version; ReadNextTable makes sure of that.
void TyvdEventTable::ParseTable(const uint8_t* d, int64_t Count, TYVDReader* Reader) {
  Version = d[1];
  int64_t n;
  if (Version == 1) {
    SizeRead = 512;
    TabNumber = LE16(d + 2);
    n = d[4];
  } else {
    SizeRead = BE16(d + 2);
    TabNumber = LE16(d + 4);
    // The event count is one byte in versions 1 and 2 and 16 bits in version 3.
    n = Version == 2 ? d[6] : LE16(d + 6);
  }
  const int64_t size = std::min(SizeRead, Count);
  // The count may not run the items past the table.
  int64_t fits = 0;
  while (fits < n && EventItemOffset(Version, fits) + EventItemSize(Version) <= size) ++fits;
  if (fits < n) {
    Warning(msg::EventCount);
    n = fits;
  }
  Events.clear();
  for (int64_t k = 0; k < n; ++k) {
    const uint8_t* p = d + EventItemOffset(Version, k);
    TyvdEventEntry e;
    if (Version == 1) {
      e.Number = p[0];
      e.TimeStamp = LE32(p + 1);
      // Version 1 stores no position; NAN marks that for both coordinates.
      e.Latitude = e.Longitude = NAN;
    } else {
      e.Source = p[0];
      e.Number = p[1];
      std::memcpy(e.Position.data(), p + 2, 8);
      double asDouble;
      std::memcpy(&asDouble, p + 2, 8);
      // Both coordinates are decoded from the same 8 bytes. If these are not a finite double or
      // either decoding fails, both are set to NAN, so an event has a full position or none. The
      // raw bytes stay in Position for Serialize.
      if (!std::isfinite(asDouble) || !TYVDReader::DecodeLatitude(p + 2, e.Latitude) ||
          !TYVDReader::DecodeLongitude(p + 2, e.Longitude)) {
        e.Latitude = e.Longitude = NAN;
      }
      e.TimeStamp = LE32(p + 10);
    }
    Events.push_back(e);
  }
  (void)Reader;
  // The marker is expected where the next item would start. Its absence gives a warning only, and
  // the events already read are kept.
  const int64_t end = EventItemOffset(Version, n);
  if (end >= size || d[end] != 'D') Warning(msg::EventEnd);
}

// Writes version 3 whatever version was read, padded with zeros to whole 512-byte sectors. The 9
// extra bytes are the head and the 'D': 35 events need 499 bytes and fit in 512, while 36 need 513
// and take 1024.
std::vector<uint8_t> TyvdEventTable::Serialize() const {
  const int64_t need = 9 + 14 * static_cast<int64_t>(Events.size());
  const int64_t size = (need + 511) / 512 * 512;
  std::vector<uint8_t> out(static_cast<size_t>(size), 0);
  out[0] = '3';
  out[1] = 3;
  PutBE16(out.data() + 2, static_cast<uint32_t>(size));
  PutLE16(out.data() + 4, TabNumber);
  PutLE16(out.data() + 6, static_cast<uint32_t>(Events.size()));
  for (size_t k = 0; k < Events.size(); ++k) {
    uint8_t* p = out.data() + 8 + 14 * k;
    p[0] = Events[k].Source;
    p[1] = Events[k].Number;
    std::memcpy(p + 2, Events[k].Position.data(), 8);
    PutLE32(p + 10, Events[k].TimeStamp);
  }
  out[static_cast<size_t>(8 + 14 * Events.size())] = 'D';
  return out;
}

// Turns the entries into curves, one reader per event defined in the structure block, including
// events that did not occur in this tab. Time runs in seconds from the first time stamp of the
// tab; an unknown tab counts from 0.
void TyvdEventTable::BuildEventReaders(const TyvdRoot& Root, int Width) {
  FreeEventReaders();
  if (!Root.FYVS) return;
  const auto& events = Root.FYVS->Structure().logger_hdr.events;
  for (const auto& e : events)
    EventReaders.push_back(std::make_unique<TyvdEventReader>(FixedTextToString(e.name)));
  const int64_t tabFirst =
      TabNumber < Root.Tabs.size() ? static_cast<int64_t>(Root.Tabs[TabNumber].FirstTimeStamp) : 0;
  // One step of the current time resolution. The index is capped so that an out-of-range
  // TimeResolution still picks the finest step.
  const double s =
      ResolutionSeconds[std::min<size_t>(TimeResolution, ResolutionSeconds.size() - 1)];
  const auto seconds = [&](int64_t ticks) {
    return Root.TicksToMs(static_cast<double>(ticks - tabFirst)) / 1000.0;
  };
  for (const auto& entry : Events) {
    const int k = Root.FYVS->IndexOfEvent(entry.Number);
    // Entries whose event number is not in the structure block have no reader and are left out.
    if (k < 0) continue;
    TyvdEventReader& r = *EventReaders[static_cast<size_t>(k)];
    const double t = seconds(entry.TimeStamp);
    const auto point = [&r](double x, double y) {
      r.X.push_back(x);
      r.Y.push_back(y);
    };
    // Width -1 draws a spike one step wide on each side: at millisecond resolution an event at 2 s
    // gives 1.999, 2 and 2.001 with values 0, 1 and 0.
    if (Width == -1) {
      point(t - s, 0);
      point(t, 1);
      point(t + s, 0);
    } else {
      point(t, 1);
      // The curve falls back to 0 Width ticks later. Widening the stamp to 64 bits first keeps the
      // sum from wrapping, and the lower bound s keeps the fall at least one step after the start
      // of the tab.
      point(std::max(seconds(static_cast<int64_t>(entry.TimeStamp) + Width), s), 0);
    }
  }
}

TyvdTableRead TyvdEventsStructure::ReadNextTable(int64_t Start) {
  try {
    // Tables begin on a 512-byte boundary, so a Start of 1000 is followed by 24 padding bytes. The
    // padding is worked out for the first table only; later calls must pass the same Start, as the
    // tables already read are added to it.
    if (Tables.empty()) FPadding = (512 - Start % 512) % 512;
    const int64_t offset = Start + FPadding + FSizes.Get(Tables);
    const auto head = ReadUpTo(FReader, FRoot, offset, 8);
    if (head.size() < 4 || head[0] != '3' || head[1] < 1 || head[1] > 3)
      return TyvdTableRead::NoMore;
    const int64_t size = head[1] == 1 ? 512 : BE16(head.data() + 2);
    if (size == 0) return TyvdTableRead::NoMore;
    // The size must cover the head of its version, because ParseTable reads the head fields
    // without checking.
    if (size < (head[1] == 1 ? 5 : head[1] == 2 ? 7 : 8))
      throw std::runtime_error("event table too small");
    const auto data = ReadExact(FReader, FRoot, offset, size);
    auto t = std::make_unique<TyvdEventTable>();
    t->ParseTable(data.data(), size, FReader);
    FSizes.Added(Tables, t->SizeRead);
    Tables.push_back(std::move(t));
    return TyvdTableRead::Read;
  } catch (...) {
    Error(msg::EventUnexpected);
    return TyvdTableRead::Failed;
  }
}

int64_t TyvdEventsStructure::GetSize() const {
  // Padding belongs to the block only when a table follows it; without tables the next block
  // starts right at Start.
  if (Tables.empty()) return 0;
  return FPadding + FSizes.Get(Tables);
}

TyvdEventTable* TyvdEventsStructure::FindTableOfTab(uint16_t Tab) const {
  for (const auto& t : Tables)
    if (t->TabNumber == Tab) return t.get();
  return nullptr;
}

// Makes the stamps relative to the start of their tab's data, but to no more than Limit. With a
// base of 1000 the stamps 900 and 1500 become 0 and 500. The flag is needed because a second pass
// would subtract the base again.
void TyvdEventsStructure::RebaseEventTimes(uint32_t Limit) {
  if (FRebased) return;
  FRebased = true;
  for (const auto& t : Tables) {
    if (t->TabNumber >= FRoot->Tabs.size()) continue;
    const uint32_t b = std::min(FRoot->GetTabDataStart(t->TabNumber), Limit);
    for (auto& e : t->Events) e.TimeStamp = e.TimeStamp < b ? 0 : e.TimeStamp - b;
  }
}

// Divides the events of a tab at TimeStamp and returns how many went to the new tab. An event
// exactly at TimeStamp stays in the old tab.
int TyvdEventsStructure::SplitTab(uint16_t Tab, uint32_t TimeStamp) {
  // The numbers of later tabs move up first, so that Tab + 1 is free for the new table. This
  // happens even when no event moves, since the tabs themselves have been split.
  for (const auto& t : Tables)
    if (t->TabNumber > Tab) ++t->TabNumber;
  const auto at = std::find_if(Tables.begin(), Tables.end(),
                               [Tab](const auto& t) { return t->TabNumber == Tab; });
  if (at == Tables.end()) return 0;
  TyvdEventTable& source = **at;
  auto moved = std::make_unique<TyvdEventTable>();
  moved->Version = source.Version;
  moved->TabNumber = static_cast<uint16_t>(Tab + 1);
  std::vector<TyvdEventEntry> kept;
  for (auto e = source.Events.rbegin(); e != source.Events.rend(); ++e)
    (e->TimeStamp > TimeStamp ? moved->Events : kept).push_back(*e);
  const int count = static_cast<int>(moved->Events.size());
  if (count == 0) return 0;
  // The kept events were gathered from last to first, so they are turned round on the way back.
  source.Events.assign(kept.rbegin(), kept.rend());
  // File offsets are summed from SizeRead, so a table that was not read from the file takes the
  // size it will have when written.
  moved->SizeRead = static_cast<int64_t>(moved->Serialize().size());
  FSizes.Added(Tables, moved->SizeRead);
  Tables.insert(at + 1, std::move(moved));
  return count;
}

void TyvdEventsStructure::BuildAllEventReaders(int Width) {
  for (const auto& t : Tables) t->BuildEventReaders(*FRoot, Width);
}

// ================================================================ pre-trigger block

bool TyvdPreTriggerStructure::ReadBlock(int64_t Offset, bool& Present) {
  // Everything from an earlier read is reset first. A file without the block is a normal case and
  // returns true with Present false.
  Present = false;
  FPresent = FAccepted = false;
  FItems.clear();
  try {
    const auto head = ReadUpTo(FReader, FRoot, Offset, 6);
    if (head.empty() || head[0] != 'U') return true;
    if (head.size() < 6) throw std::runtime_error("pre-trigger head beyond the file");
    FOffset = Offset;
    FLength = BE16(head.data() + 2);
    FPresent = Present = true;
    // The second byte holds the version in its low seven bits and the "already unrolled" mark in
    // the top bit: 0x81 is version 1, unrolled.
    FVersion = head[1] & 0x7F;
    FProcessed = (head[1] & 0x80) != 0;
    if (FLength < 6) throw std::runtime_error("pre-trigger block too small");
    const auto block = ReadExact(FReader, FRoot, Offset, FLength);
    FRaw = block;
    // Unsupported versions are reported but do not fail the read. Their raw bytes are kept for
    // Write, while FItems stays empty and FAccepted false.
    if (FVersion == 0) {
      Error(msg::PreTriggerVersion0);
      return true;
    }
    if (FVersion >= 2) {
      Error(msg::PreTriggerNewer);
      return true;
    }
    size_t count = block[4];
    // Items of 12 bytes follow the 6-byte head, so a block of 30 bytes has room for 2. A larger
    // stored count is cut to what fits.
    const size_t fits = (FLength - 6u) / 12u;
    if (count > fits) {
      Warning(msg::PreTriggerCount);
      count = fits;
    }
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = block.data() + 6 + 12 * i;
      FItems.push_back({BE32(p), BE32(p + 4), BE32(p + 8)});
    }
    FAccepted = true;
    // The configuration block of such a file has a longer logger header. Its ReadBlock uses this
    // length, so the order of the two reads matters.
    FRoot->FConfiguration->LoggerHeaderLength = 496;
    return true;
  } catch (...) {
    Error(msg::PreTriggerUnexpected);
    return false;
  }
}

// Puts the sectors of each pre-trigger buffer into time order in the working file itself. The mark
// in the block head is written last and only when all items succeeded, so an interrupted run does
// not leave the file marked as done.
bool TyvdPreTriggerStructure::Unroll() {
  const vcl::THandle f =
      vcl::FileOpen(FRoot->WorkingFileName, vcl::fmOpenReadWrite | vcl::fmShareDenyNone);
  if (f == vcl::INVALID_HANDLE_VALUE) {
    Error(msg::FileInUse);
    return false;
  }
  const int64_t size = vcl::FileSeek(f, 0, 2);
  const int64_t header = FRoot->GetHeaderSize();
  // First sector that lies wholly behind the header: a header of 1000 bytes gives 2, which starts
  // at 1024.
  const uint32_t firstDataSector = static_cast<uint32_t>((header + 511) / 512);
  bool ok = size >= 0;
  for (const auto& item : FItems) {
    ok = ok && UnrollItem(f, size, firstDataSector, item, FReader->AllowEmptyBuffers);
    if (!ok) break;
  }
  if (ok) {
    const uint8_t version = static_cast<uint8_t>(FVersion | 0x80);
    ok = FOffset + 2 <= size && vcl::FileSeek(f, FOffset + 1, 0) == FOffset + 1 &&
         vcl::FileWrite(f, &version, 1) == 1;
    if (!ok) Error(std::string(msg::UnrollIo) + "written.");
  }
  FProcessed = ok;
  vcl::FileClose(f);
  // The cached window may hold bytes from before the unroll.
  FRoot->ReadCursor.CacheStart = -1;
  FRoot->ReadCursor.Fill = 0;
  FReader->Seek(FRoot, true, 0);
  return ok;
}

// Index k is in place when its map entry is k + 1. A sector once in place is not moved again, so
// the scan resumes where it stopped and passes over the map only once per buffer.
int64_t TyvdPreTriggerStructure::FindFirstMisplaced() {
  const int64_t n = static_cast<int64_t>(FSectorMap.size());
  while (FScanFrom < n && FSectorMap[static_cast<size_t>(FScanFrom)] == FScanFrom + 1) ++FScanFrom;
  return FScanFrom < n ? FScanFrom : -1;
}

// Tells where the sector that belongs at index Value - 1 lies now, or -1 while its contents are
// held in FHold.
int64_t TyvdPreTriggerStructure::IndexOfTarget(uint32_t Value) const {
  if (Value == 0 || Value >= FIndexOf.size()) return -1;
  // Value is held by the index first given it until that sector has moved on, and from then on
  // by the index it belongs to.
  const int64_t k = FIndexOf[Value];
  if (k >= 0 && FSectorMap[static_cast<size_t>(k)] == Value) return k;
  return FSectorMap[Value - 1] == Value ? static_cast<int64_t>(Value) - 1 : -1;
}

namespace {

// One whole sector of an open file; false unless all 512 bytes were moved.
bool ReadSector(vcl::THandle File, int64_t Sector, uint8_t* Buffer) {
  return vcl::FileSeek(File, Sector * 512, 0) == Sector * 512 &&
         vcl::FileRead(File, Buffer, 512) == 512;
}
bool WriteSector(vcl::THandle File, int64_t Sector, const uint8_t* Buffer, int64_t Count = 512) {
  return vcl::FileSeek(File, Sector * 512, 0) == Sector * 512 &&
         vcl::FileWrite(File, Buffer, Count) == Count;
}

// The unroll log of one buffer (debug output), lines ended by CR LF.
class TUnrollLog {
 public:
  TUnrollLog(bool On, const std::string& FileName) {
    if (On) FOut.open(FileName, std::ios::binary | std::ios::trunc);
  }
  bool On() const { return FOut.is_open(); }
  void Line(const std::string& Text) {
    if (On()) FOut << Text << "\r\n";
  }

 private:
  std::ofstream FOut;
};

}  // namespace

// A buffer is a ring of sectors from First to Last whose newest sector is Current, so the oldest
// is the one after it. The sectors are rotated in place by following the cycles of the rotation,
// with one sector in FHold. Each misplaced sector is read once and written once, and no second
// copy of the buffer is needed.
bool TyvdPreTriggerStructure::UnrollItem(vcl::THandle File, int64_t FileSize,
                                         uint32_t FirstDataSector, const TyvdPreTriggerItem& Item,
                                         bool AllowEmptyBuffers) {
  const uint32_t first = Item.First, current = Item.Current, last = Item.Last;
  // The subtraction is unsigned, so a Last below First gives a huge value and is skipped as well.
  // The limit of 4194304 sectors equals 2 GiB.
  if (last - first >= 4194304u) return true;
  // Sectors outside the data blocks (the header) are never touched.
  if (first < FirstDataSector || first > current || current > last) {
    Warning(msg::PreTriggerRange);
    return true;
  }
  const int64_t wholeSectors = FileSize / 512;
  if (!AllowEmptyBuffers && wholeSectors - 1 <= static_cast<int64_t>(last)) {
    // The buffer reaches the end of the file: zero what of it lies inside the file.
    const uint8_t zeros[512] = {};
    // The last write is cut at the end of the file so that zeroing does not lengthen it: with 5200
    // bytes, sector 10 starts at 5120 and gets only 80.
    for (int64_t s = first; s <= static_cast<int64_t>(last) && s * 512 < FileSize; ++s)
      if (!WriteSector(File, s, zeros, std::min<int64_t>(512, FileSize - s * 512))) {
        Error(std::string(msg::UnrollIo) + "written.");
        return false;
      }
    return true;
  }
  // When the newest sector is the last one, the ring has not wrapped inside the buffer and is
  // already in order.
  if (current >= last) return true;
  // Only a buffer of whole sectors inside the file is put in order; one running past the end
  // (kept when empty buffers are allowed) stays as it is.
  if (static_cast<int64_t>(last) >= wholeSectors) {
    Warning(msg::PreTriggerRange);
    return true;
  }
  const uint32_t n = last - first + 1;
  FSectorMap.assign(n, 0);
  FIndexOf.assign(static_cast<size_t>(n) + 1, -1);
  FScanFrom = 0;
  uint32_t target = 1;
  // The map gives each sector its target position, counted from 1 because 0 marks the held sector.
  // First 10, Current 11 and Last 14 give 4, 5, 1, 2, 3: sector 12 is the oldest and goes first,
  // sector 10 goes to place 4.
  for (uint32_t s = current + 1; s <= last; ++s) FSectorMap[s - first] = target++;
  for (uint32_t s = first; s <= current; ++s) FSectorMap[s - first] = target++;
  // The reverse table from target to index saves IndexOfTarget a search. Targets run from 1 to n,
  // hence the extra slot.
  for (uint32_t k = 0; k < n; ++k) FIndexOf[FSectorMap[k]] = k;

  TUnrollLog log(FReader->DebugOutput,
                 vcl::ChangeFileExt(FRoot->WorkingFileName, " " + std::to_string(first) + ".txt"));
  // Used for the log only. The conversion works on a copy of the four bytes, so the sector that
  // gets written stays unchanged.
  const auto stamp = [this](const uint8_t* Sector) {
    uint8_t t[4];
    std::memcpy(t, Sector + 2, 4);
    FReader->ConvertTimeStamp(t);
    uint32_t v;
    std::memcpy(&v, t, 4);
    return vcl::IntToHex(v, 8);
  };
  if (log.On()) {
    log.Line("Sector MAP Array");
    for (uint32_t k = 0; k < n; ++k)
      log.Line("Map " + vcl::FormatFloat("000", k + 1) + ": " + std::to_string(FSectorMap[k]));
  }
  const auto failed = [](const char* What) {
    Error(std::string(msg::UnrollIo) + What);
    return false;
  };
  uint8_t sector[512];
  // Each pass closes one cycle. With the map 4, 5, 1, 2, 3 a single pass does it all: sector 10 is
  // held, then 12 goes to 10, 14 to 12, 11 to 14, 13 to 11, and the held one lands in 13.
  for (int64_t f = FindFirstMisplaced(); f >= 0; f = FindFirstMisplaced()) {
    const int64_t start = f;
    if (!ReadSector(File, first + f, FHold)) return failed("read.");
    log.Line("GetSector " + std::to_string(f) + " FirstTimestamp: " + stamp(FHold));
    // From here on place f is a hole whose old contents exist only in FHold until the cycle
    // closes.
    FSectorMap[static_cast<size_t>(f)] = 0;
    for (;;) {
      const int64_t l = IndexOfTarget(static_cast<uint32_t>(f + 1));
      if (l >= 0 && l != f) {
        if (!ReadSector(File, first + l, sector)) return failed("read.");
        if (!WriteSector(File, first + f, sector)) return failed("written.");
        log.Line("MoveSector " + std::to_string(l) + " ToSector " + std::to_string(f) +
                 " FirstTimestamp: " + stamp(sector));
        // Marking the filled place before moving on keeps IndexOfTarget correct; the source of the
        // copy becomes the next hole.
        FSectorMap[static_cast<size_t>(f)] = static_cast<uint32_t>(f + 1);
        f = l;
      } else {
        // No sector in the file belongs in this hole, so it must be the held one, and writing it
        // ends the cycle.
        if (!WriteSector(File, first + f, FHold)) return failed("written.");
        log.Line("PutGettedSector " + std::to_string(start) + " ToSector " + std::to_string(f) +
                 " FirstTimestamp: " + stamp(FHold));
        FSectorMap[static_cast<size_t>(f)] = static_cast<uint32_t>(f + 1);
        break;
      }
    }
  }
  return true;
}

// ================================================================ configuration block

bool TyvdConfigurationStructure::ReadBlock(int64_t HeaderSize) {
  try {
    const int64_t size = GetSize();
    // The block is the last part of the header, so its start is found by counting back from the
    // header's end. A header shorter than the block gives a negative offset, which ReadExact
    // rejects.
    Raw = ReadExact(FReader, FRoot, HeaderSize - size, size);
    // The final seven bytes are a 3-byte version and 4-byte flags, both big-endian; the logger
    // header takes up the space before them.
    MessageStructureVersion = BE24(Raw.data() + size - 7);
    Flags = BE32(Raw.data() + size - 4);
    FirmwareVersion.clear();
    // The 15 characters at 480 to 494 exist only in the longer logger header; shorter ones leave
    // the version text empty.
    if (LoggerHeaderLength >= 495)
      FirmwareVersion = vcl::Trim(std::string(reinterpret_cast<const char*>(Raw.data()) + 480, 15));
    return true;
  } catch (...) {
    // Every field is cleared on failure, so values from an earlier read or a half-finished one do
    // not remain.
    Raw.clear();
    MessageStructureVersion = 0;
    Flags = 0;
    FirmwareVersion.clear();
    Error(msg::DatalogHeader);
    return false;
  }
}

// ================================================================ messages reader

TyvdMessagesReader::TyvdMessagesReader(TyvdSignal* Signal, int TabIndex)
    : FSignal(Signal), FRoot(Signal->Root), FHandle(Signal->GetHandle()), FTab(TabIndex) {}

// Starts or restarts the walk and reads on to the first block with a matching message. False means
// that there is no handle, no such tab or no message.
bool TyvdMessagesReader::First() {
  FCollected.clear();
  FNextCollected = 0;
  // Set until the tab has been checked, so that after an early return Eof is true and Next gives
  // nothing.
  FPassed = true;
  if (FHandle == 0 || FTab < 0 || FTab >= static_cast<int>(FRoot->Tabs.size())) return false;
  const TyvdTab& tab = FRoot->Tabs[static_cast<size_t>(FTab)];
  FFirstEntry = tab.FirstEntry;
  FLastEntry = tab.LastEntry;
  FTabFirstTime = tab.FirstTimeStamp;
  FNextBlock = FFirstEntry;
  FWalk.Reset();
  FPassed = false;
  while (FCollected.empty() && ReadNextBlock()) {
  }
  return FNextCollected < FCollected.size();
}

bool TyvdMessagesReader::ReadNextBlock() {
  if (FPassed || FNextBlock < 0 || FNextBlock > FLastEntry) {
    FPassed = true;
    return false;
  }
  FCollected.clear();
  FNextCollected = 0;
  const int64_t got = FRoot->ReadDataBlock(FNextBlock, FBlock);
  const bool first = FNextBlock == FFirstEntry;
  ++FNextBlock;
  // A block of 8 bytes or fewer carries no messages, and a tab start after the first block belongs
  // to the next tab. Either one ends the walk, even before FLastEntry.
  if (got <= 8 || (FBlock[0] == kTabStart && !first)) {
    FPassed = true;
    return false;
  }
  // A tab start here is the tab's own first block: nothing carries over into it.
  if (first) FWalk.Reset();
  // The walker passes on the slots it finds in the block. Those with handle 0, of other signals,
  // stamped before the start of the tab or refused by the signal are left out, so a block may
  // yield nothing.
  FWalk.Feed(FBlock, got, [this](const TyvdSlot& s, int) {
    if (s.Handle() == 0) return;
    if (FSignal->MatchesHandle(s) && s.Time() >= FTabFirstTime && FSignal->AcceptMessage(s))
      FCollected.push_back(s);
  });
  return true;
}

bool TyvdMessagesReader::Next(TyvdSlot& Slot, double& Time) {
  // A loop is needed because whole blocks can pass without a message of this signal.
  while (FNextCollected >= FCollected.size()) {
    if (!ReadNextBlock()) return false;
  }
  Slot = FCollected[FNextCollected++];
  // Seconds since the start of the tab: a stamp of 1500 in a tab that starts at 1000 gives 0.5.
  Time = (static_cast<double>(Slot.Time()) - FTabFirstTime) / 1000.0;
  return true;
}

// May still be false when the blocks left hold no message of this signal, so the result of Next is
// what ends a reading loop.
bool TyvdMessagesReader::Eof() const {
  return FHandle == 0 || (FPassed && FNextCollected >= FCollected.size());
}

// ================================================================ header copies

namespace {
// An empty vector counts as written, so callers need no test for blocks or padding of zero length.
bool Put(TdvCacheFileProcessor& Out, const std::vector<uint8_t>& Bytes) {
  return Bytes.empty() || Out.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}
}  // namespace

// Counts the items as they are now, so items added since reading are included; the sum matches
// what WriteTables puts out.
int64_t TyvdBroadcastStructure::GetSerializedSize() const {
  int64_t s = 0;
  for (const auto& t : Tables) s += 7 + 7 * static_cast<int64_t>(t->Items.size());
  return s;
}

bool TyvdBroadcastStructure::WriteTables(TdvCacheFileProcessor& Out) const {
  for (const auto& t : Tables)
    if (!Put(Out, t->Serialize())) return false;
  return true;
}

bool TyvdEventsStructure::WriteTables(TdvCacheFileProcessor& Out, int64_t BytesBefore) const {
  if (Tables.empty()) return true;
  // BytesBefore is the number of bytes already in the output. The padding follows the boundary
  // rule of ReadNextTable: 1000 bytes are followed by 24 of 0xFF.
  if (!Put(Out, std::vector<uint8_t>(static_cast<size_t>((512 - BytesBefore % 512) % 512), 0xFF)))
    return false;
  for (const auto& t : Tables)
    if (!Put(Out, t->Serialize())) return false;
  return true;
}

bool TyvdPreTriggerStructure::Write(TdvCacheFileProcessor& Out) const {
  if (!FPresent || FRaw.size() < 2) return true;
  std::vector<uint8_t> b = FRaw;
  // The copy is marked as unrolled; the block in memory keeps its own mark.
  b[1] |= 0x80;
  return Put(Out, b);
}

// Writes the layout ReadBlock expects, with NewFlags in place of the flags read. If the raw block
// is missing or too short, the logger header goes out as zeros so that the length stays right.
bool TyvdConfigurationStructure::Write(TdvCacheFileProcessor& Out, uint32_t NewFlags) const {
  std::vector<uint8_t> b(static_cast<size_t>(LoggerHeaderLength), 0);
  if (LoggerHeaderLength > 0 && Raw.size() >= static_cast<size_t>(LoggerHeaderLength))
    std::memcpy(b.data(), Raw.data(), static_cast<size_t>(LoggerHeaderLength));
  b.resize(b.size() + 7);
  uint8_t* tail = b.data() + LoggerHeaderLength;
  tail[0] = static_cast<uint8_t>(MessageStructureVersion >> 16);
  tail[1] = static_cast<uint8_t>(MessageStructureVersion >> 8);
  tail[2] = static_cast<uint8_t>(MessageStructureVersion);
  PutBE32(tail + 3, NewFlags);
  return Put(Out, b);
}

// Clears bits 8 to 11 of the handle: 0x1234 becomes 0x1034. An index past the list is ignored.
void TyvdDAQ::ClearSequenceNibble(size_t Index) {
  if (Index < FEntries.size()) FEntries[Index].SetHandle(FEntries[Index].Handle() & 0xF0FF);
}

// The description blocks of a logger recording as its root holds them: vehicle structure, DAQ
// list with the handle lookup, broadcast tables, event tables, the pre-trigger block (with the
// in-place unroll of its circular buffer) and the configuration block; plus the messages reader
// that walks one signal's messages through a tab. Every block is read through the root's
// buffered cursor, and every length, count and offset taken from the file is checked against
// the file's size before it is used.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vcl/SysUtils.h"
#include "vcl/System.h"
#include "viewer/recording/CDLLStructure.h"
#include "viewer/recording/CUnitYVDFormat.h"
#include "viewer/recording/CYVSFunctions.h"

class TYVDReader;
class TyvdRoot;
class TyvdSignal;
class TdvCacheFileProcessor;

// Result of reading one table of a list of tables.
enum class TyvdTableRead { Read, NoMore, Failed };

enum TyvdBusType : uint8_t {
  yvdbtCAN0,
  yvdbtCAN2,
  yvdbtCAN1,
  yvdbtKLine,
  yvdbtLIN0,
  yvdbtGeneric,
  yvdbtInstrumentation,
  yvdbtGps,
  yvdbtDigital,
  yvdbtFlexRayA,
  yvdbtLAN,
  yvdbtCAN3,
  yvdbtCAN4,
  yvdbtCAN5,
  yvdbtCAN6,
  yvdbtLIN1,
  yvdbtLIN2,
  yvdbtFlexRayB,
  yvdbtDBC
};
extern const std::array<const char*, 19> BusNames;

// ---------------------------------------------------------------- vehicle structure

// The trigger of an event as texts.
struct TyvsTriggerFields {
  std::string EventName, TriggerType, TriggerAction, LogMode;
  int32_t Value = -1;     // -1 when none
  int32_t Duration = -1;  // seconds, -1 when none
};

class TyvdYVS : public TYVSFunctions {
 public:
  TyvdYVS(TYVDReader* Reader, TyvdRoot* Root) : FReader(Reader), FRoot(Root) {}

  bool ReadStructureBlock();
  bool ParseStructure();

  uint32_t GetLength() const { return FLength; }
  const std::string& GetRaw() const { return FRaw; }
  Ttarget_vehicle_struct& Structure() { return FStructure; }
  const Ttarget_vehicle_struct& Structure() const { return FStructure; }
  bool TickDiffers() const { return FTickDiffers; }
  double MillisecondsPerTick() const { return FMsPerTick; }
  double TicksPerMillisecond() const { return FTicksPerMs; }

  bool HasEventOfKind(uint8_t Kind) const;  // an event with that trigger type
  bool HasStartTrigger() const { return HasEventOfKind(1) || HasEventOfKind(3); }
  int IndexOfEvent(uint8_t Number) const;
  std::string GetEventNameRaw(uint8_t Number) const;
  std::string GetEventName(uint8_t Number) const;
  bool GetEventTriggerFields(uint8_t Number, TyvsTriggerFields& Fields) const;
  void DescribeTrigger(uint8_t Type, uint8_t Action, TyvsTriggerFields& Fields, uint16_t Value,
                       uint16_t DurationIndex, uint8_t Mode) const;
  static std::string TriggerTypeText(uint8_t Type);
  std::string TriggerActionText(uint8_t Action) const;
  static std::string LogModeText(uint8_t Mode);
  const Taddress_remote_list_event_daq_struct* FindOneShotList(uint8_t Number) const;
  uint8_t GetBusType(uint8_t BusNumber) const;
  static std::string GetBusName(uint8_t Ordinal);
  // The lookup table of that table number; null for 0 or none.
  const Tlookup_table_struct* FindLookupTable(uint8_t Number) const;
  // The flag byte of the bus's CAN settings (read for settings versions above 2) equals 1.
  bool IsBusFlagSet(uint8_t BusNumber) const;
  // The module of imported signals (module byte 0xE0), appended as "Virtual" when missing.
  Tmodule_struct& GetVirtualModule();

 private:
  TYVDReader* FReader;
  TyvdRoot* FRoot;
  uint32_t FLength = 0;
  std::string FRaw;
  Ttarget_vehicle_struct FStructure;
  bool FTickDiffers = false;
  double FMsPerTick = 1.0;
  double FTicksPerMs = 1.0;
};

// ---------------------------------------------------------------- DAQ list

// One 17-byte DAQ item, kept with its stored byte order.
struct TyvdDaqEntry {
  uint8_t bytes[17];
  uint8_t Type() const { return bytes[0]; }
  uint16_t Identifier() const { return yvd::LE16(bytes + 1); }         // as stored
  uint16_t IdentifierSwapped() const { return yvd::BE16(bytes + 1); }  // host order
  uint16_t Handle() const { return yvd::LE16(bytes + 3); }             // as slots carry it
  void SetHandle(uint16_t h) { yvd::PutLE16(bytes + 3, h); }
  uint8_t ByteOffset() const { return bytes[5] & 7; }
  uint32_t SourceAddress() const { return yvd::BE32(bytes + 12); }
};
static_assert(sizeof(TyvdDaqEntry) == 17);

class TyvdDAQ : public vcl::TObject {
 public:
  TyvdDAQ(TYVDReader* Reader, TyvdRoot* Root);

  bool ReadBlock();
  // Identifier as stored; constant time through the index of first entries per identifier.
  int FindItem(uint16_t Identifier) const;
  int FindItemSwapped(uint16_t Identifier) const;
  int FindItemFrom(uint16_t Identifier, int Start) const;
  int FindItemFromSwapped(uint16_t Identifier, int Start) const;
  int FindHandle(uint16_t Handle) const;  // first entry carrying that message handle, -1
  bool HasHandle(uint16_t Handle) const { return Handle != 0 && FindHandle(Handle) >= 0; }
  bool UpdateFromRecord(const TyvdSlot& Slot);
  // Gives Signal's entry the source address of Slot (low byte of its big-endian data bytes 0-3),
  // or appends a copy of the entry for a further address; the index of the entry that carries
  // the address, -1 when Signal has no entry.
  int AddSourceAddress(const TyvdSignal& Signal, const TyvdSlot& Slot);
  uint16_t NextItemId() { return ++FHighestId; }
  // Appends a definition of type 17 for an item (identifier as stored) under Handle.
  void AppendDefinition(uint16_t IdentifierStored, uint16_t Handle) {
    AppendEntry(IdentifierStored, Handle, 0);
  }
  // Clears bits 8..11 of the entry's message handle (FlexRay transport entries carry the
  // frame sequence there).
  void ClearSequenceNibble(size_t Index);
  std::vector<uint8_t> Serialize() const;
  // The entries as text (the debug output of the DAQ block).
  void WriteDump(const std::string& FileName) const;

  uint16_t GetBlockSize() const { return FBlockSize; }
  uint8_t GetVersion() const { return FVersion; }
  bool IsOldForm() const { return FHeaderSize == 0; }
  uint16_t GetHighestId() const { return FHighestId; }
  std::vector<TyvdDaqEntry>& Entries() { return FEntries; }
  const std::vector<TyvdDaqEntry>& Entries() const { return FEntries; }

  // Signals per handle value as stored in a slot (first byte in the low position).
  std::vector<std::vector<TyvdSignal*>> HandleSignals;
  void RegisterSignal(uint16_t Handle, TyvdSignal* Signal) {
    HandleSignals[Handle].push_back(Signal);
  }

 private:
  void AppendEntry(uint16_t IdentifierStored, uint16_t Handle, uint8_t ByteOffset);
  // Brings the index of first entries up to date with entries appended since the last look-up.
  void IndexNewEntries() const;
  TYVDReader* FReader;
  TyvdRoot* FRoot;
  uint16_t FHighestId = 0;
  uint16_t FBlockSize = 0;
  uint8_t FVersion = 0;
  uint8_t FHeaderSize = 0;
  std::vector<TyvdDaqEntry> FEntries;
  mutable std::vector<int32_t> FFirstOf;  // 65,536 first-entry indexes by stored identifier
  mutable size_t FIndexed = 0;            // entries taken into FFirstOf
};

// ---------------------------------------------------------------- broadcast tables

// Running sum of the sizes as read of a list of tables, so that the header size and the offset of
// the next table cost no pass over the tables. A list changed from outside (a table added or
// removed directly) is summed again on the next look-up.
struct TyvdTableSizes {
  template <class List>
  int64_t Get(const List& Tables) const {
    if (Tables.size() != Count) {
      Sum = 0;
      for (const auto& t : Tables) Sum += t->SizeRead;
      Count = Tables.size();
    }
    return Sum;
  }
  template <class List>
  void Added(const List& Tables, int64_t Size) {
    Get(Tables);  // up to date before this table
    Sum += Size;
    ++Count;
  }
  mutable int64_t Sum = 0;
  mutable size_t Count = 0;
};

struct TyvdBroadcastItem {
  uint8_t bytes[7];  // CAN identifier (BE), message handle (as stored), bus type
  uint32_t Identifier() const { return yvd::BE32(bytes); }
  uint16_t HandleSwapped() const { return yvd::BE16(bytes + 4); }
  uint8_t Bus() const { return bytes[6]; }
};

class TyvdBroadcastTable : public vcl::TObject {
 public:
  uint8_t Version = 1;
  uint16_t Number = 0;
  std::vector<TyvdBroadcastItem> Items;
  int64_t SizeRead = 0;

  // Parses a table from Data (Count bytes available); false when it is no table.
  bool ParseTable(const uint8_t* Data, int64_t Count, bool& EndMarkerFound);
  const TyvdBroadcastItem* FindMessage(uint32_t Identifier, uint8_t Bus, bool Swap) const;
  // Index of the item with that identifier (as stored, big-endian; FindItemSwapped: in host
  // order) on exactly that bus; -1 when none.
  int FindItem(uint32_t Identifier, uint8_t Bus) const;
  int FindItemSwapped(uint32_t Identifier, uint8_t Bus) const;
  int FindItemByHandle(uint16_t Handle) const;
  TyvdBroadcastItem& AddItem(uint32_t Identifier, uint8_t Bus);
  std::vector<uint8_t> Serialize() const;
};

class TyvdBroadcastStructure : public vcl::TObject {
 public:
  TyvdBroadcastStructure(TYVDReader* Reader, TyvdRoot* Root) : FReader(Reader), FRoot(Root) {}
  TyvdTableRead ReadNextTable(int64_t Offset);
  TyvdBroadcastTable* FindTable(uint16_t Number) const;
  TyvdBroadcastItem& FindOrCreateItem(uint16_t Number, uint32_t Identifier, uint8_t Bus);
  int64_t GetSize() const;
  int64_t GetSerializedSize() const;
  bool HasHandle(uint16_t Handle) const;
  bool WriteTables(TdvCacheFileProcessor& Out) const;
  std::vector<std::unique_ptr<TyvdBroadcastTable>> Tables;

 private:
  TYVDReader* FReader;
  TyvdRoot* FRoot;
  TyvdTableSizes FSizes;
};

// ---------------------------------------------------------------- event tables

struct TyvdEventEntry {
  uint8_t Source = 0;
  uint8_t Number = 0;
  uint32_t TimeStamp = 0;
  double Latitude = 0, Longitude = 0;
  std::array<uint8_t, 8> Position{};
};

// The curve of one event of the structure over a tab: X in seconds, Y 0 or 1.
class TyvdEventReader : public vcl::TObject {
 public:
  explicit TyvdEventReader(std::string AName) : Name(std::move(AName)) {}
  std::string Name;
  std::vector<double> X{0.0}, Y{0.0};
};

class TyvdEventTable : public vcl::TObject {
 public:
  uint8_t Version = 0;
  uint16_t TabNumber = 0;
  int64_t SizeRead = 0;
  std::vector<TyvdEventEntry> Events;

  // Parses a table from Data (Count bytes, at least the table's size).
  void ParseTable(const uint8_t* Data, int64_t Count, TYVDReader* Reader);
  std::vector<uint8_t> Serialize() const;  // version 3
  // One reader per event of Root's structure, with a pulse per entry of that event: Width -1
  // gives a pulse one time resolution wide on either side, else Width ticks long.
  void BuildEventReaders(const TyvdRoot& Root, int Width);
  void FreeEventReaders() { EventReaders.clear(); }
  std::vector<std::unique_ptr<TyvdEventReader>> EventReaders;
};

class TyvdEventsStructure : public vcl::TObject {
 public:
  TyvdEventsStructure(TYVDReader* Reader, TyvdRoot* Root) : FReader(Reader), FRoot(Root) {}
  // Start = the offset after the broadcast tables.
  TyvdTableRead ReadNextTable(int64_t Start);
  int64_t GetSize() const;  // padding (when there are tables) + tables as read
  int64_t GetPadding() const { return Tables.empty() ? 0 : FPadding; }
  TyvdEventTable* FindTableOfTab(uint16_t Tab) const;
  // Once per structure: event times of each tab made relative to the earlier of the tab's first
  // data and Limit (times before it become 0).
  void RebaseEventTimes(uint32_t Limit);
  bool Rebased() const { return FRebased; }
  // A gap splits Tab after TimeStamp: later tabs move up by one and the later events of Tab go
  // into a new table of tab Tab + 1 (latest first); the number of events moved.
  int SplitTab(uint16_t Tab, uint32_t TimeStamp);
  void BuildAllEventReaders(int Width);
  // Padding (0xFF) after the BytesBefore bytes of the copy so far, then every table in version 3.
  bool WriteTables(TdvCacheFileProcessor& Out, int64_t BytesBefore) const;
  std::vector<std::unique_ptr<TyvdEventTable>> Tables;

 private:
  TYVDReader* FReader;
  TyvdRoot* FRoot;
  TyvdTableSizes FSizes;
  int64_t FPadding = 0;
  bool FRebased = false;
};

// ---------------------------------------------------------------- pre-trigger block

struct TyvdPreTriggerItem {
  uint32_t First = 0, Current = 0, Last = 0;  // sectors of 512 bytes from the file start
};

class TyvdPreTriggerStructure : public vcl::TObject {
 public:
  TyvdPreTriggerStructure(TYVDReader* Reader, TyvdRoot* Root) : FReader(Reader), FRoot(Root) {}

  // Reads the block at Offset when its first byte is 'U'. Present tells that the block is there
  // (its size then counts); the result is false on an unexpected failure only.
  bool ReadBlock(int64_t Offset, bool& Present);
  bool Accepted() const { return FAccepted; }
  bool Processed() const { return FProcessed; }
  uint16_t GetSize() const { return FPresent ? FLength : 0; }
  uint8_t GetVersion() const { return FVersion; }
  const std::vector<TyvdPreTriggerItem>& Items() const { return FItems; }
  // The block as read, with the processed flag set.
  bool Write(TdvCacheFileProcessor& Out) const;

  // Puts the circular buffers of the working file in time order and marks the block processed.
  // False when the working file cannot be opened, or when a sector cannot be read or written
  // (reported; the block then stays unprocessed).
  bool Unroll();
  // One buffer of an open read-write file of FileSize bytes whose first data block is at
  // sector FirstDataSector. Every sector read or written lies wholly inside the file; false after
  // a failed read or write (reported).
  bool UnrollItem(vcl::THandle File, int64_t FileSize, uint32_t FirstDataSector,
                  const TyvdPreTriggerItem& Item, bool AllowEmptyBuffers);
  // The sector map of the buffer being unrolled: entry k is the position (1-based) that sector
  // First + k takes in time order.
  const std::vector<uint32_t>& SectorMap() const { return FSectorMap; }
  // First map index whose entry is not its own position (k + 1); -1 when all are in place.
  int64_t FindFirstMisplaced();
  // The map index whose entry is Value; -1 when none.
  int64_t IndexOfTarget(uint32_t Value) const;

 private:
  TYVDReader* FReader;
  TyvdRoot* FRoot;
  int64_t FOffset = -1;
  bool FPresent = false, FAccepted = false, FProcessed = false;
  uint16_t FLength = 0;
  uint8_t FVersion = 0;
  std::vector<TyvdPreTriggerItem> FItems;
  std::vector<uint8_t> FRaw;
  std::vector<uint32_t> FSectorMap;
  std::vector<int64_t> FIndexOf;  // map index first given each target, for IndexOfTarget
  int64_t FScanFrom = 0;          // indexes before it are in place
  uint8_t FHold[512]{};
};

// ---------------------------------------------------------------- configuration block

class TyvdConfigurationStructure : public vcl::TObject {
 public:
  TyvdConfigurationStructure(TYVDReader* Reader, TyvdRoot* Root) : FReader(Reader), FRoot(Root) {}
  bool ReadBlock(int64_t HeaderSize);
  int32_t GetSize() const { return LoggerHeaderLength + 7; }
  // Logger header (when present), message-structure version and Flags, big-endian.
  bool Write(TdvCacheFileProcessor& Out, uint32_t NewFlags) const;
  int32_t LoggerHeaderLength = 0;  // 0, or 496 after a version-1 pre-trigger block
  uint32_t MessageStructureVersion = 0;
  uint32_t Flags = 0;
  std::string FirmwareVersion;
  std::vector<uint8_t> Raw;

 private:
  TYVDReader* FReader;
  TyvdRoot* FRoot;
};

// ---------------------------------------------------------------- messages of one signal

class TyvdMessagesReader : public vcl::TObject {
 public:
  TyvdMessagesReader(TyvdSignal* Signal, int TabIndex);
  bool First();
  bool Next(TyvdSlot& Slot, double& Time);
  bool Eof() const;

 private:
  bool ReadNextBlock();  // false once the tab's last entry is passed
  TyvdSignal* FSignal;
  TyvdRoot* FRoot;
  uint16_t FHandle;
  int FTab;
  int64_t FFirstEntry = -1, FLastEntry = -1, FNextBlock = -1;
  uint32_t FTabFirstTime = 0;
  uint8_t FBlock[512]{};
  TyvdSlotWalk FWalk;
  std::vector<TyvdSlot> FCollected;
  size_t FNextCollected = 0;
  bool FPassed = true;
};

// Test-side writer of logger recordings, put down byte by byte from the recording layout:
// identification block (a vehicle structure with one module of CAN-monitor items), DAQ block in
// the old or current form, broadcast tables, 0xFF padding and event tables of versions 1 to 3,
// an optional pre-trigger block, the configuration block and 512-byte data blocks in tabs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace yvdtest {

// One CAN-monitor item of the structure and its DAQ entry.
struct Item {
  uint16_t itemHandle = 1;
  uint16_t messageHandle = 0x0101;  // as slots carry it (little-endian 16-bit of the two bytes)
  std::string name = "Speed";
  uint8_t startBit = 0;
  uint8_t bitLength = 16;
  uint8_t byteOffset = 0;
  bool inDaq = true;
  // Conversion coefficients: physical = (p[0] raw + p[1]) / (p[2] raw + p[3]).
  std::array<float, 4> p{{1.0f, 0.0f, 0.0f, 1.0f}};
  // Item information: item type 4 reads monitor bits (data type 0 unsigned, 1 signed, 2 float);
  // other item types read whole value bytes of their data type (12: a 16-bit float, the upper
  // half of a single).
  uint8_t itemType = 4;
  uint8_t dataType = 0;
  // Bit 0 set: Intel monitor bits; value bytes of other item types are then taken reversed.
  uint8_t byteOrder = 1;
  // Rate code of the item's monitor entry (monitor items: 0 on event, 3 50 ms).
  uint8_t rate = 3;
  // Multiplex byte (1: multiplexor, 0x80 | value: multiplexed); non-zero writes item version 5.
  uint8_t multiplex = 0;
  uint8_t lookupTable = 0;  // number of a table of Recording::tables, 0 for none
};

// A lookup table of the logger information: nearest point (mode 1) or interpolation.
struct LookupTable {
  uint8_t number = 1;
  bool interpolate = true;
  std::vector<float> inputs, outputs;
};

struct Slot {
  uint16_t handle = 0;  // little-endian 16-bit of the two stored bytes; 0 = empty
  uint32_t time = 0;    // ticks
  std::array<uint8_t, 8> data{};
};

// A block is up to 36 slots; slot 35 runs over into byte 8 of the next block.
using Block = std::vector<Slot>;

struct Tab {
  uint8_t day = 15, month = 6, year = 24, second = 30, minute = 45, hour = 13;
  uint8_t version = 4;  // tab-header version (byte 1 of a tab-start block)
  std::vector<Block> blocks;
};

struct BroadcastTable {
  uint16_t number = 0;
  struct Entry {
    uint32_t canId;
    uint16_t handle;  // big-endian as stored
    uint8_t bus;
  };
  std::vector<Entry> items;
  bool endMarker = true;
};

struct EventTable {
  uint8_t version = 3;
  uint16_t tab = 0;
  struct Event {
    uint8_t source = 0, number = 1;
    std::array<uint8_t, 8> position{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    uint32_t time = 0;
  };
  std::vector<Event> events;
  int countOverride = -1;  // the count field written, when >= 0
  int sizeOverride = -1;   // S for versions 2 and 3, when >= 0
  bool endMarker = true;
};

struct PreTrigger {
  uint8_t version = 1;
  bool processed = false;
  struct Range {
    uint32_t first, current, last;
  };
  std::vector<Range> items;
  int countOverride = -1;
  int lengthOverride = -1;
};

struct Recording {
  uint8_t identification = 0x0A;
  std::string structure;  // the whole identification block in place of the one made from items
  std::string vehicleName = "Test vehicle";  // written in 35 bytes, cut or padded with zeros
  bool oldDaq = false;
  uint8_t daqVersion = 2;
  std::vector<Item> items{Item{}};
  uint8_t busType = 0;  // the bus type of the structure's one bus (bus number 1)
  bool gps = false;     // the module logs a GPS group (positions under the fixed GPS handle)
  std::vector<std::array<uint8_t, 17>> extraDaq;  // appended raw DAQ items
  std::vector<uint8_t> startTriggerEvents;        // trigger types of structure events
  std::vector<LookupTable> tables;                // written as logger information when present
  std::vector<std::string> eventNames;            // their names (default "Event"), numbers 1..
  std::vector<BroadcastTable> broadcast;
  std::vector<EventTable> events;
  std::optional<PreTrigger> preTrigger;
  std::string firmware = "FW 1.02.003";
  uint32_t messageStructureVersion = 0x300;
  uint32_t flags = 0x81 | 0x60;
  std::vector<Tab> tabs;
  int64_t truncateTo = -1;  // cut the file to this size when >= 0
};

// The identification block alone.
std::string VehicleStructure(const Recording& R);
// Header (all blocks up to the first data block) and the whole file.
std::string Header(const Recording& R);
std::string Write(const Recording& R);
void WriteFile(const std::string& FileName, const Recording& R);
// Data block b of a tab (0 starts the tab) with its slots; Carry holds the byte that the next
// block takes over from slot 35.
std::string EncodeBlock(const Tab& T, size_t B, const Block& Slots, std::string& Carry);
// A synthetic recording of about SizeBytes with two items, slots 5 ticks apart, in Tabs tabs,
// written block by block.
void WriteLarge(const std::string& FileName, int64_t SizeBytes, int Tabs);
// The same with a hostile shape: Definitions fills the whole first tab with in-band DAQ
// definitions (every identifier over and over); SmallTables puts that many one-item broadcast
// tables and as many empty event tables into the header.
// Items > 2 gives that many items (handles 0x0010 + i, one value each) whose messages take turns;
// Shuffled writes the blocks as a logger's buffers fill, not in time order: each run of 16
// blocks in a random order (fixed seed), configuration flags cleared so the first open sorts.
struct LargeShape {
  bool Definitions = false;
  int SmallTables = 0;
  int Items = 2;
  bool Shuffled = false;
};
void WriteLarge(const std::string& FileName, int64_t SizeBytes, int Tabs, const LargeShape& Shape);

// An unsorted recording with every repair the first open makes, for tests and fuzz seeds: blocks
// of several handles in shuffled order, a handle whose time base falls, multi-frame sequences
// with a missing frame, a pause longer than a minute, an out-of-order run of blocks, DTC, GPS
// (sub-frames of handle 0xE0FF) and event-marker slots, and an event table.
Recording UnsortedRecording(uint32_t Seed);

// One slot of Handle at Time ticks carrying Data.
Slot SlotOf(uint16_t Handle, uint32_t Time, std::array<uint8_t, 8> Data = {});

// Three items of two messages: Speed (item 1, bytes 0-1) and Rpm (item 2, bytes 2-3) of message
// 0x0101, Temp (item 3, bytes 0-1) of message 0x0102.
std::vector<Item> SpeedRpmTemp();
// Slot k of a block with Count messages of Handle: value = Base + k, times Time0 + k * Step.
Block Messages(uint16_t Handle, int Count, uint32_t Time0, uint32_t Step, uint16_t Base = 0);
// T with Extra slots put among its own in time order, 35 to a block.
Tab WithSlots(const Tab& T, std::vector<Slot> Extra);
// A tab of N blocks of 35 messages each (slot 35 left empty).
Tab TabOf(int Blocks, uint16_t Handle, uint32_t Time0, uint32_t Step = 10);
// Items of the given names with handles 1, 2, ... and message handles 0x0101, 0x0102, ...
std::vector<Item> NamedItems(const std::vector<std::string>& Names);

// An 8-byte GPS position from signed counts of 0.0001 minute of latitude and longitude: per
// coordinate a degrees byte, a minutes byte with the sign in bit 7, hundredths and
// ten-thousandths of a minute.
std::array<uint8_t, 8> GpsPosition(int64_t LatQuanta, int64_t LonQuanta);
// The GPS position frames (handle 0xE0FF, the fixed GPS handle, sub-frame 0) of one tab at the
// given times in ticks, 35 to a block.
struct GpsFix {
  uint32_t time;
  std::array<uint8_t, 8> position;
};
Tab GpsTab(const std::vector<GpsFix>& Fixes);

// Two tabs (13:45:30 and 14:45:30) of 400 messages of the default item 10 ms apart from 0 ms
// (times read as written), events Brake (1, a start trigger), Gear (2) and Horn (3): tab 0
// holds Brake and Gear at 1500 ms, an event 9 the structure lacks at 2000 ms and Horn at
// 3000 ms; tab 1 Horn at 500 ms.
Recording EventsRecording();

}  // namespace yvdtest

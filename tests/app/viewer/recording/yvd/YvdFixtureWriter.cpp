/*
 * Builds recordings for tests from plain descriptions, in memory or on disk. Header joins the
 * vehicle structure, the DAQ items, the broadcast, event and pre-trigger tables and the closing
 * configuration, in that fixed order, and Write appends the data of each tab as 512-byte blocks. A
 * full block is one byte too small for its 36 slots, so EncodeBlock hands the last byte on through
 * a carry string that must be passed from block to block in file order. WriteLarge streams the
 * same layout in pieces, and the remaining functions make ready slots, blocks, tabs and whole
 * recordings.
 */
#include "YvdFixtureWriter.h"

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>
#include <stdexcept>

#include "VehicleStructureWriter.h"

namespace yvdtest {

namespace {

using vstest::Bytes;

// Appends the low byte first and drops bits above 16. Many other fields here are stored high byte
// first and are written out by hand, so check the order before using this for a new field.
void PutLE16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

// A CAN-monitor item: core item version 1 (5 with a multiplex byte), item information version
// 1, Intel value of the item's item and data types, conversion (P1 raw + P2) / (P3 raw + P4),
// y = x unless the item says otherwise.
Bytes MonitorItem(const Item& it) {
  Bytes b;
  const bool multiplexed = it.multiplex != 0;
  b.u8(0).u8(multiplexed ? 5 : 1).u16(it.itemHandle).u32(0).u8(8).u8(0).u8(it.byteOffset);
  // These fields exist in core version 5 and not in version 1. The version byte above and this
  // line must change together, or the item information would be looked for at the wrong offset.
  if (multiplexed) b.u32(0).u16(0).u16(0).u8(it.multiplex).stext("");
  b.u8(0).u8(1).text(35, it.name).text(15, "km/h");
  b.f32(it.p[0]).f32(it.p[1]).f32(it.p[2]).f32(it.p[3]).u32(0).u32(0);
  b.u8(it.dataType).u8(it.itemType).u8(it.startBit).u8(it.bitLength).u8(it.byteOrder);
  b.u16(0).u8(0);
  b.u8(0);  // extra group absent
  b.u8(it.lookupTable);
  return b;
}

// Logger information of version 1: no alarms, the lookup tables, the old closing fields.
Bytes LoggerInformation(const std::vector<LookupTable>& Tables) {
  Bytes b;
  b.u8(1).u8(0).u16(0);
  b.u8(0).u8(0);  // alarms absent
  b.u8(0x0A).u8(1).u8(static_cast<unsigned>(Tables.size()));
  for (const LookupTable& t : Tables) {
    // The last byte is the opposite of the flag: an interpolating table stores 0 and a stepped one
    // 1.
    b.u8(0).u8(1).text(35, "Table " + std::to_string(t.number)).u8(t.interpolate ? 0 : 1);
    for (int i = 0; i < 4; ++i) b.text(35);
    // Inputs and outputs must be equally long in the data, so the longer list is cut: 3 inputs and
    // 2 outputs give 2 points. The count is stored in one byte, which limits a table to 255
    // points.
    const size_t n = std::min(t.inputs.size(), t.outputs.size());
    b.u8(t.number).u8(static_cast<unsigned>(n));
    for (size_t i = 0; i < n; ++i) b.f32(t.inputs[i]);
    for (size_t i = 0; i < n; ++i) b.f32(t.outputs[i]);
    b.zeros(2);
  }
  b.zeros(2);
  b.u16(0).zeros(12);
  return b;
}

Bytes Bus(uint8_t Type) {
  Bytes bus;  // version 2, bus number 1
  bus.u8(0).u8(2).u8(Type).zeros(5).u16(0).u8(0).u8(0).u16(0).u16(0).u16(0).u8(0).u8(0).u16(0).u8(
      0);
  bus.u8(0).zeros(3).zeros(16).u8(0).u8(1).u16(0);
  return bus;
}

Bytes ModuleWithMonitor(const std::vector<Item>& items, bool Gps) {
  Bytes protocols;
  protocols.u8(0).u8(0).u8(0);                                // protocol bytes, P = 0
  protocols.u8(0).u8(0);                                      // no diagnostic or CCP settings
  protocols.u8(0x0A).u8(1).text(35, "Vehicle CAN").zeros(4);  // CAN monitor group
  protocols.u8(0).u8(0).u8(0);                                // instrumentation, GPS, digital
  Bytes daq;
  daq.u8(1).u8(0).u8(0);  // D = 1; no diagnostic or CCP monitor
  daq.u8(0x0A).u8(0);     // CAN monitor list
  daq.u8(0).u8(0).u16(0).u16(0).u8(static_cast<unsigned>(items.size()));
  for (const auto& it : items) {
    // Old-form monitor entry (version 1), one item each.
    daq.u8(1).u8(0).u32(0).u32(0x100 + it.itemHandle).u8(8).zeros(8).u16(0).u8(it.rate);
    daq.u8(1).add(MonitorItem(it));
  }
  daq.zeros(4);
  daq.u8(0);  // no instrumentation
  if (Gps)
    daq.u8(0x0A).u8(0).u8(0).u8(1).u16(0).u16(0).u8(0).zeros(4);  // GPS, version 1, no entries
  else
    daq.u8(0);
  daq.u8(0);  // no digital inputs
  return vstest::Module("Engine", &protocols, &daq, 1);
}

// Writes slot k, from 0 to 35, into a block that is already 512 bytes long. A slot is 14 bytes:
// handle low byte first, time high byte first, then 8 data bytes. The carry is touched for slot 35
// alone.
void PutBlockSlot(std::string& block, int k, const Slot& s, std::string* carry) {
  std::string bytes;
  PutLE16(bytes, s.handle);
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(s.time >> (24 - 8 * i));
  for (uint8_t d : s.data) bytes += static_cast<char>(d);
  const size_t at = 9 + 14 * static_cast<size_t>(k);
  // Slots start at byte 9, so slot 34 ends at 499 and slot 35 has just the 13 bytes from 499 to
  // 511. Its 14th byte goes to the carry, and EncodeBlock puts it at byte 8 of the next block.
  if (k < 35) {
    block.replace(at, 14, bytes);
  } else {
    block.replace(at, 13, bytes.substr(0, 13));
    *carry = bytes.substr(13, 1);
  }
}

}  // namespace

std::string VehicleStructure(const Recording& R) {
  Bytes middle = vstest::BusList({Bus(R.busType)}, {ModuleWithMonitor(R.items, R.gps)});
  if (R.startTriggerEvents.empty()) {
    middle.u8(0);
  } else {
    middle.u8(0x0A).u8(1).u8(0).u8(static_cast<unsigned>(R.startTriggerEvents.size()));
    // Events are numbered from 1 in list order, and the number also picks the name. When there are
    // fewer names than events, the rest are called Event.
    unsigned number = 1;
    for (uint8_t type : R.startTriggerEvents) {
      const std::string name =
          number <= R.eventNames.size() ? R.eventNames[number - 1] : std::string("Event");
      middle.u8(0).u8(1).text(35, name).u8(number++).u8(0).u8(0).u8(type).u8(0).u8(0);
      middle.u16(0).u16(0).zeros(10);
    }
    middle.u8(0).u8(0).zeros(8);
  }
  if (R.tables.empty())
    middle.u8(0);  // no logger information
  else
    middle.u8(0x0A).add(LoggerInformation(R.tables));
  Bytes fields = vstest::RootHead(5, 1, 1, R.vehicleName);
  fields.add(middle).add(vstest::RootTail(5));
  // The envelope is added last because its length and check value cover the finished fields.
  return vstest::Envelope(fields, R.identification);
}

std::string Header(const Recording& R) {
  // A ready-made structure replaces the built one unchanged, which lets a test supply its own. The
  // item list below is still taken from R.items, so the two have to agree if the test relies on
  // that.
  std::string out = R.structure.empty() ? VehicleStructure(R) : R.structure;
  // DAQ items.
  std::string items;
  for (const auto& it : R.items) {
    // Such an item stays in the vehicle structure but gets no DAQ entry, so a recording can
    // describe an item that its DAQ list does not mention.
    if (!it.inDaq) continue;
    // An entry is 17 bytes long and starts with that length. The item handle is stored high byte
    // first and the message handle low byte first.
    std::string e(17, '\0');
    e[0] = 17;
    e[1] = static_cast<char>(it.itemHandle >> 8);  // identifier: item handle, big-endian
    e[2] = static_cast<char>(it.itemHandle);
    e[3] = static_cast<char>(it.messageHandle & 0xFF);
    e[4] = static_cast<char>(it.messageHandle >> 8);
    e[5] = static_cast<char>(it.byteOffset);
    e[16] = 0x22;
    items += e;
  }
  for (const auto& raw : R.extraDaq) items += std::string(raw.begin(), raw.end());
  // The old form is a fixed area of 4096 bytes with neither version nor length, filled up with
  // zeros. More entries than fit raise an error, since the resize would otherwise cut them off
  // silently. The newer form has a version byte and a 16-bit length, high byte first.
  if (R.oldDaq) {
    if (items.size() > 4096) throw std::runtime_error("old DAQ block overflow");
    items.resize(4096, '\0');
    out += items;
  } else {
    out += static_cast<char>(R.daqVersion);
    out += static_cast<char>(items.size() >> 8);
    out += static_cast<char>(items.size());
    out += items;
  }
  for (const auto& t : R.broadcast) {
    std::string b;
    b += '\x08';
    b += '\x01';
    PutLE16(b, t.number);
    PutLE16(b, static_cast<unsigned>(t.items.size()));
    // Entries are 7 bytes: CAN identifier and handle high byte first, then the bus. The table
    // number and count before them are low byte first.
    for (const auto& e : t.items) {
      for (int i = 0; i < 4; ++i) b += static_cast<char>(e.canId >> (24 - 8 * i));
      b += static_cast<char>(e.handle >> 8);
      b += static_cast<char>(e.handle);
      b += static_cast<char>(e.bus);
    }
    b += t.endMarker ? '\x08' : '\x00';
    out += b;
  }
  // The event tables start on a 512-byte boundary, so the gap is filled with 0xFF. After 1300
  // bytes that is 236 more; the outer remainder gives 0 when the size is already a multiple of
  // 512.
  if (!R.events.empty()) out.append((512 - out.size() % 512) % 512, '\xFF');
  for (const auto& t : R.events) {
    const size_t n = t.events.size();
    const unsigned count =
        t.countOverride >= 0 ? static_cast<unsigned>(t.countOverride) : static_cast<unsigned>(n);
    std::string b;
    // A version 1 table is 512 bytes whatever it holds, with 5 bytes of head and 5 per event. It
    // has room for 101 events, which end at byte 510, and the caller must not pass more.
    if (t.version == 1) {
      b.assign(512, '\0');
      b[0] = '3';
      b[1] = 1;
      b[2] = static_cast<char>(t.tab);
      b[3] = static_cast<char>(t.tab >> 8);
      b[4] = static_cast<char>(count);
      for (size_t k = 0; k < n; ++k) {
        b[5 + 5 * k] = static_cast<char>(t.events[k].number);
        for (int i = 0; i < 4; ++i)
          b[5 + 5 * k + 1 + i] = static_cast<char>(t.events[k].time >> (8 * i));
      }
      if (t.endMarker && 5 + 5 * n < 512) b[5 + 5 * n] = 'D';
    } else {
      const size_t head = t.version == 2 ? 7 : 8;
      // Version 2 leaves 8 bytes free after every 36 events. Event 35 starts at 497 and event 36
      // at 7 + 504 + 8 = 519, which is again offset 7 within its 512 bytes. Version 3 runs on
      // without gaps.
      auto at = [&](size_t k) { return head + 14 * k + (t.version == 2 ? 8 * (k / 36) : 0); };
      size_t size =
          t.sizeOverride >= 0 ? static_cast<size_t>(t.sizeOverride) : (at(n) + 1 + 511) / 512 * 512;
      // The buffer is made large enough for the events and the end mark even if the size was
      // overridden with less. The resize further down then cuts it to the declared size, so a test
      // can have a table that ends too early without a write outside the string.
      b.assign(std::max(size, at(n) + 1), '\0');
      b[0] = '3';
      b[1] = static_cast<char>(t.version);
      b[2] = static_cast<char>(size >> 8);
      b[3] = static_cast<char>(size);
      b[4] = static_cast<char>(t.tab);
      b[5] = static_cast<char>(t.tab >> 8);
      b[6] = static_cast<char>(count);
      if (t.version == 3) b[7] = static_cast<char>(count >> 8);
      for (size_t k = 0; k < n; ++k) {
        const size_t p = at(k);
        b[p] = static_cast<char>(t.events[k].source);
        b[p + 1] = static_cast<char>(t.events[k].number);
        for (int i = 0; i < 8; ++i) b[p + 2 + i] = static_cast<char>(t.events[k].position[i]);
        for (int i = 0; i < 4; ++i) b[p + 10 + i] = static_cast<char>(t.events[k].time >> (8 * i));
      }
      if (t.endMarker) b[at(n)] = 'D';
      b.resize(size);
    }
    out += b;
  }
  if (R.preTrigger) {
    const auto& p = *R.preTrigger;
    const size_t length =
        p.lengthOverride >= 0 ? static_cast<size_t>(p.lengthOverride) : 6 + 12 * p.items.size();
    // Large enough for all items first and cut to the declared length afterwards, as with the
    // event tables. The count byte can be overridden separately, so length and count may
    // contradict each other.
    std::string b(std::max(length, 6 + 12 * p.items.size()), '\0');
    b[0] = 'U';
    // The top bit marks a processed block and the low bits hold the version, so version 1 becomes
    // 0x81 once processed.
    b[1] = static_cast<char>(p.version | (p.processed ? 0x80 : 0));
    b[2] = static_cast<char>(length >> 8);
    b[3] = static_cast<char>(length);
    b[4] = static_cast<char>(p.countOverride >= 0 ? p.countOverride
                                                  : static_cast<int>(p.items.size()));
    b[5] = 'f';
    for (size_t i = 0; i < p.items.size(); ++i) {
      const uint32_t v[3] = {p.items[i].first, p.items[i].current, p.items[i].last};
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 4; ++k)
          b[6 + 12 * i + 4 * j + k] = static_cast<char>(v[j] >> (24 - 8 * k));
    }
    b.resize(length);
    out += b;
  }
  std::string config;
  // A version 1 pre-trigger block brings 496 more bytes before the message structure version. The
  // firmware text is cut or filled with blanks to exactly 15 characters, so replacing bytes 480 to
  // 494 leaves the length as it was.
  if (R.preTrigger && R.preTrigger->version == 1) {
    config.assign(496, '\0');
    std::string fw = R.firmware.substr(0, 15);
    fw.resize(15, ' ');
    config.replace(480, 15, fw);
  }
  config += static_cast<char>(R.messageStructureVersion >> 16);
  config += static_cast<char>(R.messageStructureVersion >> 8);
  config += static_cast<char>(R.messageStructureVersion);
  for (int i = 0; i < 4; ++i) config += static_cast<char>(R.flags >> (24 - 8 * i));
  return out + config;
}

// Encodes block b of a tab into 512 bytes. The carry comes in from the block before and goes out
// for the next one, so calls must follow file order. Slots beyond 36 are ignored, and missing ones
// stay zero.
std::string EncodeBlock(const Tab& tab, size_t b, const Block& slots, std::string& carry) {
  std::string block(512, '\0');
  const char header[8] = {static_cast<char>(tab.version), static_cast<char>(tab.day),
                          static_cast<char>(tab.month),   static_cast<char>(tab.year),
                          static_cast<char>(tab.second),  static_cast<char>(tab.minute),
                          static_cast<char>(tab.hour),    0};
  // The first block of a tab spends bytes 1 to 8 on the header with its version and has no place
  // for a carried byte. Later blocks leave the version out, which frees byte 8 for it. A full slot
  // 35 at the end of a tab therefore loses its last data byte.
  if (b == 0) {
    block[0] = '\xC0';
    block.replace(1, 8, header, 8);
  } else {
    block[0] = 4;
    block.replace(1, 7, header + 1, 7);
    block[8] = carry.empty() ? '\0' : carry[0];
  }
  carry.clear();
  for (size_t k = 0; k < slots.size() && k < 36; ++k)
    PutBlockSlot(block, static_cast<int>(k), slots[k], &carry);
  return block;
}

std::string Write(const Recording& R) {
  std::string out = Header(R);
  std::string carry;  // last byte of slot 35 of the block before
  for (const Tab& tab : R.tabs)
    for (size_t b = 0; b < tab.blocks.size(); ++b) out += EncodeBlock(tab, b, tab.blocks[b], carry);
  // A negative value means no truncation, and a value beyond the end leaves the file as it is.
  if (R.truncateTo >= 0 && static_cast<size_t>(R.truncateTo) < out.size())
    out.resize(static_cast<size_t>(R.truncateTo));
  return out;
}

void WriteLarge(const std::string& FileName, int64_t SizeBytes, int Tabs) {
  WriteLarge(FileName, SizeBytes, Tabs, {});
}

void WriteLarge(const std::string& FileName, int64_t SizeBytes, int Tabs, const LargeShape& Shape) {
  Recording r;
  const int items = std::max(1, Shape.Items);
  const bool many = items != 2;
  if (many) {
    r.items.clear();
    for (int i = 0; i < items; ++i)
      r.items.push_back(Item{static_cast<uint16_t>(i + 1), static_cast<uint16_t>(0x0010 + i),
                             "S" + std::to_string(i), 0, 16, 0, true});
  } else {
    r.items = {Item{1, 0x0101, "Speed", 0, 16, 0, true}, Item{2, 0x0202, "Rpm", 0, 16, 2, true}};
  }
  if (Shape.Shuffled) r.flags = 0;
  for (int n = 0; n < Shape.SmallTables; ++n) {
    r.broadcast.push_back(
        {static_cast<uint16_t>(n), {{0x100u + static_cast<uint32_t>(n), 2049, 0}}, true});
    EventTable t{3, static_cast<uint16_t>(n), {}};
    // Room for the 8-byte head of version 3 and the end mark, in place of the 512 bytes an empty
    // table would otherwise take.
    t.sizeOverride = 9;
    r.events.push_back(t);
  }
  std::ofstream f(FileName, std::ios::binary | std::ios::trunc);
  const std::string header = Header(r);
  f.write(header.data(), static_cast<std::streamsize>(header.size()));
  const int64_t blocks =
      std::max<int64_t>(1, (SizeBytes - static_cast<int64_t>(header.size())) / 512);
  // Blocks left over by the division go to the last tab: 10 blocks in 3 tabs give 3, 3 and 4,
  // because block 9 would start a fourth tab and is refused below.
  const int64_t perTab = std::max<int64_t>(1, blocks / std::max(1, Tabs));
  std::string carry, chunk;
  Tab tab;
  uint32_t time = 0;
  // The fixed seed makes the shuffled file the same on each run.
  std::mt19937 rng(27);
  // Shuffled: the slots of 16 blocks are made in time order, then written block by block in a
  // random order (a tab's first block stays first).
  std::vector<Block> pending;
  // EncodeBlock just needs to know whether this is a tab's first block, so 1 stands for any later
  // one. Output is collected to about 1 MiB before it is written, which keeps memory use small for
  // large files.
  const auto emit = [&](const Block& slots, bool first) {
    chunk += EncodeBlock(tab, first ? 0 : 1, slots, carry);
    if (chunk.size() >= (1u << 20)) {
      f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
    }
  };
  const auto drain = [&] {
    std::shuffle(pending.begin(), pending.end(), rng);
    for (const Block& b : pending) emit(b, false);
    pending.clear();
  };
  for (int64_t b = 0; b < blocks; ++b) {
    const int64_t inTab = b % perTab;
    const bool tabStart = inTab == 0 && b / perTab < Tabs;
    if (tabStart) time = 0;
    Block slots;
    const bool definitions = Shape.Definitions && b < perTab;
    for (int k = 0; k < 36; ++k) {
      Slot s;
      if (definitions) {
        const uint32_t n = static_cast<uint32_t>(b * 36 + k);
        // Every identifier but those of the two items, whose messages follow in later tabs.
        uint16_t id = static_cast<uint16_t>(n % 65535 + 1);
        if (id == 0x0100 || id == 0x0200) ++id;
        s.handle = 0x8888;
        s.data = {static_cast<uint8_t>(id),
                  static_cast<uint8_t>(id >> 8),
                  static_cast<uint8_t>(n >> 16),
                  0x03,
                  static_cast<uint8_t>(n & 7),
                  0,
                  0,
                  0};
        slots.push_back(s);
        continue;
      }
      const int64_t n = b * 36 + k;
      s.handle = many ? static_cast<uint16_t>(0x0010 + n % items) : ((k & 1) ? 0x0202 : 0x0101);
      s.time = time;
      time += 5;
      const unsigned v = static_cast<unsigned>(n & 0xFFFF);
      // The running number is stored twice, at bytes 0 and 2, so Speed and Rpm, which read at
      // those offsets, both find a value that can be worked out from the slot's position.
      s.data = {static_cast<uint8_t>(v),
                static_cast<uint8_t>(v >> 8),
                static_cast<uint8_t>(v),
                static_cast<uint8_t>(v >> 8),
                0,
                0,
                0,
                0};
      slots.push_back(s);
    }
    // The last block of a tab leaves slot 35 empty: the next tab start would drop it. Shuffled
    // blocks leave it empty too, as their neighbours change.
    if ((b + 1) % perTab == 0 || Shape.Shuffled) slots.resize(35);
    if (!Shape.Shuffled || tabStart) {
      // The waiting blocks belong to the tab before and must be written before the new tab's first
      // block, or they would end up in the wrong tab.
      if (Shape.Shuffled) drain();
      emit(slots, tabStart);
      continue;
    }
    pending.push_back(slots);
    if (pending.size() == 16) drain();
  }
  // Up to 15 shuffled blocks can still be waiting here. They have to go into the chunk before its
  // rest is written.
  drain();
  f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  if (!f) throw std::runtime_error("cannot write " + FileName);
}

// Makes a recording whose slots are out of time order in several ways. The seed changes just the
// order of the first six blocks; what follows them is fixed.
Recording UnsortedRecording(uint32_t Seed) {
  std::mt19937 rng(Seed);
  Recording r;
  r.flags = 0;
  r.items = {Item{1, 0x0101, "A", 0, 16, 0, true}, Item{2, 0x0202, "B", 0, 16, 2, true},
             Item{3, 0x0303, "C", 0, 16, 4, true}};
  r.events = {EventTable{3, 0, {{0, 1, {}, 300}, {0, 2, {}, 70000}}}};
  const auto at = [](uint16_t h, uint32_t t, std::array<uint8_t, 8> d = {}) {
    Slot s;
    s.handle = h;
    s.time = t;
    s.data = d;
    return s;
  };
  Tab t;
  // Buffers of handles A and B, shuffled.
  std::vector<Block> buffers;
  // Even blocks carry handle A and odd ones B, and each pair covers the same time. The pairs start
  // at 1000, 1350 and 1700, and 35 messages 10 apart fill the 350 between them, so sorting gives
  // an unbroken run. The base value b * 35 keeps the messages distinguishable.
  for (int b = 0; b < 6; ++b)
    buffers.push_back(Messages(b % 2 ? 0x0202 : 0x0101, 35,
                               1000 + 350 * static_cast<uint32_t>(b / 2), 10,
                               static_cast<uint16_t>(b * 35)));
  std::shuffle(buffers.begin(), buffers.end(), rng);
  t.blocks = buffers;
  // A falling time base of C, multi-frame sequences (one complete, one without its second
  // frame), DTC frames with their request, GPS sub-frames and an event marker.
  t.blocks.push_back(
      {at(0x0303, 10), at(0x0303, 100), at(0x0303, 200), at(0x0303, 50), at(0x0303, 150),
       at(0x0008, 300), at(0x0108, 301), at(0x0208, 302), at(0x0008, 310), at(0x0208, 311),
       at(0xDFE7, 400), at(0xA0FA, 401, {0x06, 0x43, 0x02, 0x01, 0x23, 0x04, 0x56, 0}),
       at(0xE0FF, 500, {0x2F, 0x1E, 0, 0, 0x08, 0x8F, 0, 0}), at(0xE1FF, 501), at(0x00FB, 600)});
  // A pause of more than a minute, then an older run of blocks written after newer ones.
  t.blocks.push_back(Messages(0x0101, 35, 70000, 10, 500));
  t.blocks.push_back(Messages(0x0101, 35, 80000, 10, 600));
  // These two blocks start at 75000 and 75350 but follow one that starts at 80000, so they have to
  // be moved back in front of it.
  t.blocks.push_back(Messages(0x0202, 35, 75000, 10, 700));
  t.blocks.push_back(Messages(0x0202, 35, 75350, 10, 800));
  t.blocks.push_back(Messages(0x0101, 35, 90000, 10, 900));
  r.tabs = {t, TabOf(2, 0x0202, 50)};
  return r;
}

void WriteFile(const std::string& FileName, const Recording& R) {
  std::ofstream f(FileName, std::ios::binary | std::ios::trunc);
  const std::string s = Write(R);
  f.write(s.data(), static_cast<std::streamsize>(s.size()));
  if (!f) throw std::runtime_error("cannot write " + FileName);
}

Slot SlotOf(uint16_t Handle, uint32_t Time, std::array<uint8_t, 8> Data) {
  Slot s;
  s.handle = Handle;
  s.time = Time;
  s.data = Data;
  return s;
}

std::vector<Item> SpeedRpmTemp() {
  // Speed is an Item with its default values. Rpm keeps the default message handle and reads from
  // byte 2, so both come from the same message, while Temp has a message of its own.
  Item speed, rpm, temp;
  rpm.itemHandle = 2;
  rpm.name = "Rpm";
  rpm.byteOffset = 2;
  temp.itemHandle = 3;
  temp.messageHandle = 0x0102;
  temp.name = "Temp";
  return {speed, rpm, temp};
}

Block Messages(uint16_t Handle, int Count, uint32_t Time0, uint32_t Step, uint16_t Base) {
  Block b;
  for (int k = 0; k < Count; ++k) {
    Slot s;
    s.handle = Handle;
    s.time = Time0 + static_cast<uint32_t>(k) * Step;
    // The counter Base + k goes into data bytes 0 and 1, low byte first, and starts again at 0
    // after 65535. The other six bytes keep their initial values.
    const unsigned v = Base + static_cast<unsigned>(k);
    s.data[0] = static_cast<uint8_t>(v);
    s.data[1] = static_cast<uint8_t>(v >> 8);
    b.push_back(s);
  }
  return b;
}

// Returns a copy of T with the extra slots merged in by time. The old block limits are lost: the
// slots are cut anew into blocks of 35, which leaves slot 35 empty and needs no carry. Slots of T
// that were out of order get sorted as well.
Tab WithSlots(const Tab& T, std::vector<Slot> Extra) {
  std::vector<Slot> slots;
  for (const Block& b : T.blocks) slots.insert(slots.end(), b.begin(), b.end());
  slots.insert(slots.end(), Extra.begin(), Extra.end());
  // Stable, so at equal times the slots of T stay in front of the extra ones and both keep their
  // own order.
  std::stable_sort(slots.begin(), slots.end(),
                   [](const Slot& a, const Slot& b) { return a.time < b.time; });
  Tab t = T;
  t.blocks.clear();
  for (size_t i = 0; i < slots.size(); i += 35)
    t.blocks.emplace_back(
        slots.begin() + static_cast<std::ptrdiff_t>(i),
        slots.begin() + static_cast<std::ptrdiff_t>(std::min(i + 35, slots.size())));
  return t;
}

// Makes blocks that continue one another in time and value: with a step of 10, block 1 starts 350
// after block 0 and counts on from 35.
Tab TabOf(int Blocks, uint16_t Handle, uint32_t Time0, uint32_t Step) {
  Tab t;
  for (int b = 0; b < Blocks; ++b)
    t.blocks.push_back(Messages(Handle, 35, Time0 + static_cast<uint32_t>(b) * 35 * Step, Step,
                                static_cast<uint16_t>(b * 35)));
  return t;
}

std::vector<Item> NamedItems(const std::vector<std::string>& Names) {
  std::vector<Item> items;
  // Both handles count up with the position, so each name has a message of its own: the first item
  // is 1 with message 0x0101, the second 2 with 0x0102.
  for (size_t k = 0; k < Names.size(); ++k) {
    Item i;
    i.itemHandle = static_cast<uint16_t>(k + 1);
    i.messageHandle = static_cast<uint16_t>(0x0101 + k);
    i.name = Names[k];
    items.push_back(i);
  }
  return items;
}

namespace {

// Quanta are ten-thousandths of a minute, 600000 to a degree. For -29101234 the bytes are 48
// degrees, 30 minutes with the sign bit, 12 and 34, meaning 48 degrees 30.1234 minutes. Minutes
// stay below 60, which leaves the top bit free for the sign. Degrees must fit in one byte.
void PutCoordinate(uint8_t* At, int64_t Quanta) {
  const bool negative = Quanta < 0;
  const uint64_t q = static_cast<uint64_t>(negative ? -Quanta : Quanta);
  const uint64_t minutes = q % 600000;  // ten-thousandths of a minute within the degree
  At[0] = static_cast<uint8_t>(q / 600000);
  At[1] = static_cast<uint8_t>(minutes / 10000 | (negative ? 0x80 : 0));
  At[2] = static_cast<uint8_t>(minutes / 100 % 100);
  At[3] = static_cast<uint8_t>(minutes % 100);
}

}  // namespace

std::array<uint8_t, 8> GpsPosition(int64_t LatQuanta, int64_t LonQuanta) {
  std::array<uint8_t, 8> p{};
  PutCoordinate(p.data(), LatQuanta);
  PutCoordinate(p.data() + 4, LonQuanta);
  return p;
}

Tab GpsTab(const std::vector<GpsFix>& Fixes) {
  Tab t;
  for (size_t i = 0; i < Fixes.size(); ++i) {
    // A new block begins after 35 fixes, so slot 35 stays empty. An empty list gives a tab without
    // blocks.
    if (i % 35 == 0) t.blocks.emplace_back();
    Slot s;
    s.handle = 0xE0FF;
    s.time = Fixes[i].time;
    s.data = Fixes[i].position;
    t.blocks.back().push_back(s);
  }
  return t;
}

Recording EventsRecording() {
  Recording r;
  r.startTriggerEvents = {1, 0, 0};
  r.eventNames = {"Brake", "Gear", "Horn"};
  for (uint8_t hour : {13, 14}) {
    Tab t;
    t.hour = hour;
    // 400 messages fill 11 blocks of 35 and leave 15 for the twelfth. They are 10 apart, so a tab
    // covers the times 0 to 3990 and the events below fall inside it.
    for (int b = 0; b * 35 < 400; ++b)
      t.blocks.push_back(Messages(r.items[0].messageHandle, std::min(35, 400 - b * 35),
                                  static_cast<uint32_t>(b * 350), 10));
    r.tabs.push_back(t);
  }
  auto at = [](uint8_t Number, uint32_t Time) {
    EventTable::Event e;
    e.number = Number;
    e.time = Time;
    return e;
  };
  EventTable t0, t1;
  t0.tab = 0;
  // Two events share the time 1500, and number 9 has no entry among the three named events. Number
  // 3 occurs here and again in the second tab.
  t0.events = {at(1, 1500), at(2, 1500), at(9, 2000), at(3, 3000)};
  t1.tab = 1;
  t1.events = {at(3, 500)};
  r.events = {t0, t1};
  return r;
}

}  // namespace yvdtest

// Signal kinds: where each finds its item and rate code, the diagnostic response header, CAN
// monitor long frames, SPN layouts and the GPS values with their decoders.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "viewer/recording/CUnitYVDBlocks.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"

namespace {

using Bytes = std::vector<uint8_t>;

Tcore_daq_item_struct CoreItem(uint8_t ItemType, uint8_t DataType, uint8_t ByteOffset,
                               uint8_t ValueBytes) {
  Tcore_daq_item_struct c;
  c.handle = 0x0010;
  c.byte_offset = ByteOffset;
  c.value_byte_count = ValueBytes;
  c.info.item_type = ItemType;
  c.info.data_type = DataType;
  c.info.bit_length = 16;
  c.info.p1 = 1;
  c.info.p4 = 1;
  return c;
}

TyvdSlot MessageSlot(uint16_t Handle, std::initializer_list<uint8_t> Data) {
  TyvdSlot s{};
  s.bytes[0] = static_cast<uint8_t>(Handle);
  s.bytes[1] = static_cast<uint8_t>(Handle >> 8);
  size_t i = 6;
  for (uint8_t b : Data) s.bytes[i++] = b;
  return s;
}

double ValueOf(TyvdSignal& S, const TyvdSlot& M) {
  double v;
  if (!S.MatchesHandle(M) || !S.AcceptMessage(M) || !S.ReadCurrentValue(v)) return NAN;
  return v;
}

}  // namespace

TEST(YvdKinds, SpnLayoutsOfADm1Field) {
  struct Case {
    uint8_t b1, b2, b3;
    uint32_t v1, v2, v4, vp;
  };
  const Case cases[] = {
      {0x20, 0x01, 0x00, 9, 2049, 0x10100, 9},
      {0xE0, 0xFF, 0xFF, 0x7FFFF, 0x7FFFF, 0x7FFFF, 0x7FFF},
      {0x00, 0x00, 0x10, 0x8000, 0x80, 0x10, 0},  // bit 4 of b3 stays out of the 15-bit form
  };
  for (const Case& c : cases) {
    const uint8_t dtc[4] = {0, c.b1, c.b2, c.b3};
    EXPECT_EQ(TyvdSpn::DecodeV1(dtc), c.v1);
    EXPECT_EQ(TyvdSpn::DecodeV2(dtc), c.v2);
    EXPECT_EQ(TyvdSpn::DecodeV4(dtc), c.v4);
    EXPECT_EQ(TyvdSpn::DecodeVP(dtc), c.vp);
  }
}

TEST(YvdKinds, DiagnosticResponseHeaderPlacesThePidValue) {
  struct Case {
    uint8_t service, rate, offset, count;
    int byte_offset;
    bool multi;
  };
  const Case cases[] = {
      {0x21, 4, 2, 2, 5, false},  // after a 3-byte header, in the first frame
      {0x22, 2, 2, 2, 0, false},  // rate code 2: the DAQ entry's place (0 without one)
      {0x22, 3, 2, 2, 6, false},  // 4-byte header
      {0x22, 3, 1, 6, 6, true},   // does not fit: continues in further frames
      {0x10, 4, 2, 2, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<Tcore_pid_struct> pids(1);
    pids[0].service[0] = c.service;
    pids[0].rate = c.rate;
    pids[0].items.push_back(CoreItem(1, 6, c.offset, c.count));
    TyvdSignalDiagnosticPID s(nullptr, nullptr, &pids);
    s.Setup(0, 0);
    EXPECT_EQ(s.KindCode, 1);
    EXPECT_EQ(s.GetByteOffset(), c.byte_offset)
        << std::hex << int(c.service) << " rate " << int(c.rate);
    EXPECT_EQ(s.MultiFrame, c.multi) << std::hex << int(c.service) << " rate " << int(c.rate);
  }
  // Service 0x21: the value sits at the core item's byte offset + 3.
  std::vector<Tcore_pid_struct> pids(1);
  pids[0].service[0] = 0x21;
  pids[0].items.push_back(CoreItem(1, 6, 2, 2));
  TyvdSignalDiagnosticPID s(nullptr, nullptr, &pids);
  s.Setup(0, 0);
  s.SetHandle(0x0001);
  EXPECT_EQ(ValueOf(s, MessageSlot(0x0001, {0x04, 0x61, 0x10, 0xEE, 0xEE, 0x34, 0x12, 0xEE})),
            0x1234);
}

// The sort's check of diagnostic frames: a PID or address whose value spans frames takes only
// first and consecutive frames; single-frame values and other kinds take any frame.
TEST(YvdKinds, MultiFrameCheckOfDiagnosticValues) {
  std::vector<Tcore_pid_struct> pids(1);
  pids[0].service[0] = 0x22;
  pids[0].rate = 3;
  pids[0].items.push_back(CoreItem(1, 6, 1, 6));  // continues in further frames
  pids[0].items.push_back(CoreItem(1, 6, 0, 2));  // fits in the first frame
  TyvdSignalDiagnosticPID multi(nullptr, nullptr, &pids), single(nullptr, nullptr, &pids);
  multi.Setup(0, 0);
  single.Setup(0, 1);
  ASSERT_TRUE(multi.MultiFrame);
  std::vector<Tcore_Address_struct> addresses(1);
  addresses[0].items.push_back(CoreItem(2, 6, 0, 2));
  TyvdSignalDiagnosticAddress address(nullptr, nullptr, &addresses);
  address.ByteOffsetOverride = 7;  // runs over into a second frame
  address.Setup(0, 0);
  std::vector<Tcore_inst_struct> inst(1);
  inst[0].items.push_back(CoreItem(5, 6, 0, 12));
  TyvdSignalInstrumentation other(nullptr, nullptr, &inst);
  other.Setup(0, 0);
  struct Case {
    uint8_t first;
    bool multi, address, single, other;
  } cases[] = {
      {0x10, true, true, true, true},  // first frame
      {0x21, true, true, true, true},  // consecutive frame
      {0x2F, true, true, true, true},
      {0x03, false, false, true, true},  // single frame (03 7F, a negative response)
      {0x30, false, false, true, true},  // flow control
      {0x00, false, false, true, true},
  };
  for (const Case& c : cases) {
    const TyvdSlot m = MessageSlot(0x0001, {c.first, 0x7F, 0x22, 0x31});
    EXPECT_EQ(multi.PassesMultiFrameCheck(m), c.multi) << std::hex << int(c.first);
    EXPECT_EQ(address.PassesMultiFrameCheck(m), c.address) << std::hex << int(c.first);
    EXPECT_EQ(single.PassesMultiFrameCheck(m), c.single) << std::hex << int(c.first);
    EXPECT_EQ(other.PassesMultiFrameCheck(m), c.other) << std::hex << int(c.first);
  }
}

TEST(YvdKinds, InstrumentationIgnoresTheCoreShiftsAndTakesTheDefaultRate) {
  Tcore_daq_item_struct shifted = CoreItem(5, 6, 0, 2);
  shifted.left_shift = 4;
  std::vector<Tcore_inst_struct> inst(1);
  inst[0].items.push_back(shifted);
  TyvdSignalInstrumentation a(nullptr, nullptr, &inst);
  a.Setup(0, 0);
  a.SetHandle(0x0030);
  EXPECT_EQ(ValueOf(a, MessageSlot(0x0030, {0xCD, 0xAB})), 0xABCD);
  EXPECT_EQ(a.GetSamplingPeriod(), 0.1);
  EXPECT_EQ(a.KindCode, 5);

  std::vector<Tcore_Address_struct> addresses(1);
  addresses[0].rate = 5;
  addresses[0].items.push_back(shifted);
  TyvdSignalDiagnosticAddress b(nullptr, nullptr, &addresses);
  b.Setup(0, 0);
  b.SetHandle(0x0030);
  EXPECT_EQ(ValueOf(b, MessageSlot(0x0030, {0xCD, 0xAB})), 0xBCD0);
  EXPECT_EQ(b.GetSamplingPeriod(), 0.05);
}

TEST(YvdKinds, EventListTakesItsPidsOrItsAddresses) {
  Taddress_remote_list_event_daq_struct list;
  list.addresses.resize(1);
  list.pids.resize(1);
  list.addresses[0].items.push_back(CoreItem(2, 6, 0, 2));
  list.addresses[0].items[0].handle = 0x0041;
  list.addresses[0].lead[0] = 3;
  list.pids[0].items.push_back(CoreItem(1, 6, 0, 2));
  list.pids[0].items[0].handle = 0x0042;
  list.pids[0].lead[0] = 9;
  for (const bool pid : {false, true}) {
    TyvdSignalEventList s(nullptr, nullptr, &list);
    s.PidList = pid;
    s.Setup(0, 0);
    EXPECT_EQ(s.GetItemHandle(), pid ? 0x0042 : 0x0041);
    EXPECT_EQ(s.GetRateCode(), pid ? 9 : 3);
    EXPECT_EQ(s.KindCode, 2);
    EXPECT_EQ(s.EventNumber, -1);
  }
}

TEST(YvdKinds, CanMonitorLongFrames) {
  struct Case {
    uint8_t version;
    uint32_t id;
    uint8_t format, count;
    bool long_frame, addressed;
    size_t buffer;
  };
  const Case cases[] = {
      {4, 0x18FEF100, 0, 12, true, false, 24},
      {4, 0x18FEF100, 0x81, 12, true, true, 24},
      {4, 0x18FEF100, 0x81, 8, true, true, 16},  // both format bits: long even at 8 bytes
      {4, 0x18FEF100, 0x01, 8, false, false, 8},
      {3, 0x18FEF100, 0x81, 12, false, false, 16},  // older entries hold no identifier there
      {4, 0x7FF, 0x81, 12, false, false, 16},
  };
  for (const Case& c : cases) {
    Tmonitor_remote_list_struct list;
    list.messages.resize(1);
    Tcore_monitor_struct& e = list.messages[0];
    e.version = c.version;
    e.can_id = c.id;
    e.frame_format = c.format;
    e.items.push_back(CoreItem(4, 0, 0, c.count));
    e.items[0].info.bit_length = 8;
    TyvdSignalCanMonitor s(nullptr, nullptr, &list);
    s.Setup(0, 0);
    EXPECT_EQ(s.LongFrame, c.long_frame)
        << int(c.version) << " " << std::hex << c.id << " " << int(c.format);
    EXPECT_EQ(s.AddressedLongFrame, c.addressed)
        << int(c.version) << " " << std::hex << c.id << " " << int(c.format);
    EXPECT_EQ(s.DataBuffer().size(), c.buffer)
        << int(c.version) << " " << std::hex << c.id << " " << int(c.format);
  }
}

TEST(YvdKinds, GpsValuesFromTheirFrames) {
  struct Case {
    TyvdGpsValue value;
    uint16_t handle;
    std::initializer_list<uint8_t> frame;
    double expected;
  };
  const double nan = NAN;
  const Case cases[] = {
      {yvdgvSpeedOverGround,
       0x0200,
       {0x21, 0x14, 0x01, 0x00, 0x00, 0, 0, 0x19},
       18.52},  // 10 knots
      {yvdgvTemperature, 0x0200, {0x21, 0x14, 0x01, 0x00, 0x00, 0, 0, 0x99}, -25},
      {yvdgvCourseOverGround, 0x0200, {0x21, 0x14, 0x00, 0x00, 0x10, 0x23, 0x45, 0}, 123.45},
      {yvdgvSpeedOverGround, 0x0200, {0xA1, 0x94, 0x01, 0x00, 0x00, 0, 0, 0}, nan},  // month 13
      {yvdgvAccelerationX, 0x0300, {0xFF, 8, 0x00, 0x10, 0, 0, 0, 0}, 1.0},  // status 1, range 8
      {yvdgvAccelerationY, 0x0300, {0xFE, 2, 0, 0, 0xE8, 0x03, 0, 0}, 0.061},
      {yvdgvDirection, 0x0300, {0xFF, 8, 0x00, 0x10, 0, 0, 0, 0}, nan},  // byte form: no direction
      {yvdgvGyroscopeZ, 0x0800, {10, 5, 0, 0, 0, 0, 0xE8, 0x03}, 2.0},   // 1000 x 10 / 5 / 1000
      {yvdgvGyroscopeX, 0x0800, {10, 0, 0xE8, 0x03, 0, 0, 0, 0}, nan},   // divisor 0
  };
  for (const Case& c : cases) {
    TyvdSignalGPS s(nullptr, nullptr, nullptr);
    s.Setup(c.value);
    EXPECT_EQ(s.GetHandle(), c.handle) << int(c.value);
    EXPECT_EQ(s.GetItemType(), 6);
    const double v = ValueOf(s, MessageSlot(c.handle, c.frame));
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(v)) << int(c.value);
    else
      EXPECT_NEAR(v, c.expected, 1e-12) << int(c.value);
  }
  TyvdSignalGPS speed(nullptr, nullptr, nullptr);
  speed.Setup(yvdgvSpeedOverGround);
  EXPECT_EQ(speed.Name, "GPS Speed");
  EXPECT_EQ(speed.Unit, "km/h");
  EXPECT_TRUE(speed.IsGps());
  std::string text;
  speed.GetDataTypeText(text);
  EXPECT_EQ(text, "64bit GPS");

  // The position: the 8 raw bytes, no number.
  TyvdSignalGPS position(nullptr, nullptr, nullptr);
  position.Setup(yvdgvLatLng);
  EXPECT_EQ(position.Name, "Lunvar GPS");
  EXPECT_EQ(position.GetItemHandle(), 0);
  const TyvdSlot m = MessageSlot(0, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(position.MatchesHandle(m) && position.AcceptMessage(m));
  Bytes raw;
  ASSERT_TRUE(position.GetRawBytes(raw));
  EXPECT_EQ(raw, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  double v;
  EXPECT_FALSE(position.GetValue(raw, v));
}

TEST(YvdKinds, AccelerationScales) {
  struct Case {
    uint8_t range, status;
    double count, g;
  };
  const double nan = NAN;
  const Case cases[] = {
      {8, 1, 4096, 1.0},   {2, 1, 16380, 1.0},   {4, 1, 8190, 1.0},  {16, 1, 1365.33, 1.0},
      {1, 1, 32767, 1.0},  {1, 1, -32768, -1.0}, {2, 0, -512, -2.0}, {2, 0, 511, 2.0},
      {8, 2, 1000, 0.244}, {3, 2, 1000, nan},    {8, 3, 1, nan},
  };
  for (const Case& c : cases) {
    const double g = TyvdSignalGPS::ScaleAcceleration(c.range, c.status, c.count);
    if (std::isnan(c.g))
      EXPECT_TRUE(std::isnan(g)) << int(c.range) << "/" << int(c.status);
    else
      EXPECT_NEAR(g, c.g, 1e-12) << int(c.range) << "/" << int(c.status);
  }
}

namespace {
// A monitor list with one FlexRay-transport entry whose items carry a 16-bit payload value at
// payload byte 1 of each 8-byte frame; the valid bit is given by ByteOffset and RightShift.
Tmonitor_remote_list_struct FlexRayList(int Items, uint8_t ByteOffset, uint16_t RightShift) {
  Tmonitor_remote_list_struct list;
  list.messages.resize(1);
  Tcore_monitor_struct& e = list.messages[0];
  e.version = 4;
  e.kind = 1;
  e.transport = 10;
  e.boxes.resize(1);
  e.boxes[0].bytes[1] = 4;  // 8 payload bytes
  for (int i = 0; i < Items; ++i) {
    Tcore_daq_item_struct c = CoreItem(4, 0, ByteOffset, 2);
    c.handle = static_cast<uint16_t>(0x50 + i);
    c.left_shift = 8;
    c.right_shift = RightShift;
    c.info.byte_order = 1;
    c.info.name = "Speed";
    e.items.push_back(c);
  }
  return list;
}
}  // namespace

TEST(YvdKinds, FlexRayPartnersShareTheirFrames) {
  TYVDReader reader;
  TyvdRoot root(&reader);
  root.FDAQ = std::make_unique<TyvdDAQ>(&reader, &root);
  const Tmonitor_remote_list_struct list = FlexRayList(2, 1, 0);
  for (int i = 0; i < 2; ++i) {
    auto s = std::make_unique<TyvdSignalCanMonitor>(&reader, &root, &list);
    s->Setup(0, i);
    root.Signals.push_back(std::move(s));
  }
  auto* first = static_cast<TyvdSignalCanMonitor*>(root.Signals[0].get());
  auto* second = static_cast<TyvdSignalCanMonitor*>(root.Signals[1].get());
  ASSERT_TRUE(first->FlexRayTransport);
  EXPECT_EQ(first->Partners(), (std::vector<TyvdSignalCanMonitor*>{second, first}));
  EXPECT_EQ(second->Owner(), first);
  EXPECT_EQ(first->Owner(), nullptr);
  // Only the owner is registered, under all 16 sequence variants of its handle.
  for (uint16_t n = 0; n < 16; ++n)
    EXPECT_EQ(root.FDAQ->HandleSignals[static_cast<uint16_t>(n << 8)],
              (std::vector<TyvdSignal*>{first}))
        << n;

  const TyvdSlot m = MessageSlot(0x0000, {0x01, 0x34, 0x12, 0, 0, 0, 0, 0});
  ASSERT_TRUE(first->MatchesHandle(m));
  ASSERT_TRUE(first->AcceptMessage(m));
  EXPECT_EQ(first->CurrentPartner(), second);  // both would take it: the first in the list does
  EXPECT_EQ(second->Payload(), (Bytes{0x34, 0x12}));
  double v;
  ASSERT_TRUE(first->ReadCurrentValue(v));
  EXPECT_EQ(v, 0x1234);
}

TEST(YvdKinds, FlexRayValidBitDecidesWhichFramesAreTaken) {
  struct Case {
    uint8_t byte_offset;
    uint16_t right_shift;
    uint8_t first_byte;
    bool taken;
  };
  const Case cases[] = {
      {1, 0, 0x01, true},      {1, 0, 0x00, false},  // valid bit 0 of byte 0
      {1, 3, 0x08, true},      {1, 3, 0xF7, false},  // valid bit 3
      {1, 0xFFFF, 0x00, true},                       // no valid bit: every frame
      {0, 3, 0x00, true},                            // byte offset 0: no valid bit either
      {1, 200, 0xFF, false},                         // valid bit past the frame
  };
  for (const Case& c : cases) {
    const Tmonitor_remote_list_struct list = FlexRayList(1, c.byte_offset, c.right_shift);
    TyvdSignalCanMonitor s(nullptr, nullptr, &list);
    s.Setup(0, 0);
    const TyvdSlot m = MessageSlot(0x0000, {c.first_byte, 0x34, 0x12, 0, 0, 0, 0, 0});
    EXPECT_EQ(s.MatchesHandle(m) && s.AcceptMessage(m), c.taken)
        << int(c.byte_offset) << " " << c.right_shift << " " << int(c.first_byte);
  }
  // A payload start bit past the frame: nothing is taken, nothing read outside the frame.
  for (const uint16_t start : {57, 64, 2000}) {
    Tmonitor_remote_list_struct list = FlexRayList(1, 1, 0xFFFF);
    list.messages[0].items[0].left_shift = start;
    TyvdSignalCanMonitor s(nullptr, nullptr, &list);
    s.Setup(0, 0);
    const TyvdSlot m = MessageSlot(0x0000, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_FALSE(s.MatchesHandle(m) && s.AcceptMessage(m)) << start;
    Bytes raw;
    EXPECT_FALSE(s.GetRawBytes(raw) && raw != Bytes(raw.size(), 0)) << start;
  }
}

TEST(YvdKinds, MonitorHandlesAreMappedToTheirIdentifiers) {
  struct Case {
    uint16_t handle;
    uint8_t count;
    bool long_frame;
    std::vector<uint16_t> mapped, unmapped;
  };
  const Case cases[] = {
      {0x0120, 8, false, {0x0120}, {0x0220}},
      {0x0020, 12, true, {0x0120, 0x0F20}, {0x0020}},  // long frame: the sequence variants 1..15
      {0x0005, 8, false, {}, {0x0005}},                // diagnostic handle
  };
  for (const Case& c : cases) {
    TYVDReader reader;
    TyvdRoot root(&reader);
    root.FDAQ = std::make_unique<TyvdDAQ>(&reader, &root);
    Tmonitor_remote_list_struct list;
    list.messages.resize(1);
    Tcore_monitor_struct& e = list.messages[0];
    e.version = 4;
    e.can_id = 0x18FEF100;
    e.items.push_back(CoreItem(4, 0, 0, c.count));
    e.items[0].info.bit_length = 8;
    e.items[0].info.start_bit = 0;
    TyvdSignalCanMonitor s(&reader, &root, &list);
    s.AlternativeHandle = c.handle;
    s.BusType = 1;
    s.Setup(0, 0);
    ASSERT_EQ(s.LongFrame, c.long_frame);
    for (uint16_t h : c.mapped) EXPECT_EQ(root.GetCanIdOfHandle(h), 0x18FEF100u) << std::hex << h;
    for (uint16_t h : c.unmapped) EXPECT_FALSE(root.HasCanIdMapping(h)) << std::hex << h;
  }
}

TEST(YvdKinds, RawTextsShowTheCollectedBytes) {
  std::vector<Tcore_inst_struct> inst(1);
  inst[0].items.push_back(CoreItem(5, 6, 0, 2));
  TyvdSignalInstrumentation plain(nullptr, nullptr, &inst);
  plain.Setup(0, 0);
  plain.SetHandle(0x0030);
  const TyvdSlot m = MessageSlot(0x0030, {0x0A, 0xB1, 2, 3, 4, 5, 6, 7});
  ASSERT_TRUE(plain.MatchesHandle(m) && plain.AcceptMessage(m));
  std::string text;
  ASSERT_TRUE(plain.GetRawText(1, text));
  EXPECT_EQ(text, "0A B1 02 03 04 05 06 07");
  ASSERT_TRUE(plain.GetRawText(0, text));
  EXPECT_EQ(text, "0AB1020304050607");

  // FlexRay: the payload of the frame, not the frame.
  const Tmonitor_remote_list_struct list = FlexRayList(1, 1, 0xFFFF);
  TyvdSignalCanMonitor flex(nullptr, nullptr, &list);
  flex.Setup(0, 0);
  const TyvdSlot f = MessageSlot(0x0000, {0x01, 0x34, 0x12, 0, 0, 0, 0, 0});
  ASSERT_TRUE(flex.MatchesHandle(f) && flex.AcceptMessage(f));
  ASSERT_TRUE(flex.GetRawText(1, text));
  EXPECT_EQ(text, "34 12");
}

#include <algorithm>
#include <type_traits>

#include "VehicleStructureWriter.h"
#include "YvdTestSupport.h"

namespace yvdtest {
namespace {

// Every kind of list in a module's vehicle structure gives its signals, one per item, of the
// list's class and with the list's group as third path name.
TEST_F(RecordingTest, EveryListKindOfTheStructureGivesItsSignals) {
  size_t checked = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    reader->CloseAll();
    Recording r = Simple(2);
    r.structure = vstest::RandomStructure(seed).data;
    if (!Load(r, "k" + std::to_string(seed) + ".yvd")) continue;
    const TyvdRoot* root = Root();
    size_t pid = 0, address = 0, ccp = 0, monitor = 0, inst = 0, digital = 0, event = 0;
    for (const auto& m : root->FYVS->Structure().modules) {
      const auto items = [](const auto& Entries) {
        size_t n = 0;
        for (const auto& e : Entries) n += e.items.size();
        return n;
      };
      if (m.daq_input_tag != 0x0A) continue;
      if (m.diag_monitor_tag == 0x0A)
        pid += items(m.diag_monitor.pids), address += items(m.diag_monitor.addresses);
      if (m.ccp_monitor_tag == 0x0A) ccp += items(m.ccp_monitor.entries);
      if (m.can_monitor_tag == 0x0A) monitor += items(m.can_monitor.messages);
      if (m.lin_monitor_tag == 0x0A) monitor += items(m.lin_monitor.messages);
      if (m.inst_tag == 0x0A) inst += items(m.inst_monitor.channels);
      if (m.dig_tag == 0x0A) digital += items(m.dig_monitor.inputs);
      for (const auto& l : m.one_shot_lists) event += items(l.addresses) + items(l.pids);
    }
    const auto count = [&](auto* Kind) {
      using T = std::remove_pointer_t<decltype(Kind)>;
      return static_cast<size_t>(
          std::count_if(root->Signals.begin(), root->Signals.end(),
                        [](const auto& s) { return dynamic_cast<const T*>(s.get()) != nullptr; }));
    };
    EXPECT_EQ(count(static_cast<TyvdSignalDiagnosticPID*>(nullptr)), pid);
    EXPECT_EQ(count(static_cast<TyvdSignalDiagnosticAddress*>(nullptr)), address);
    EXPECT_EQ(count(static_cast<TyvdSignalCCP*>(nullptr)), ccp);
    EXPECT_EQ(count(static_cast<TyvdSignalCanMonitor*>(nullptr)), monitor);
    EXPECT_EQ(count(static_cast<TyvdSignalInstrumentation*>(nullptr)), inst);
    EXPECT_EQ(count(static_cast<TyvdSignalDigitalMonitor*>(nullptr)), digital);
    EXPECT_EQ(root->DigitalSignals.size(), digital);
    EXPECT_EQ(count(static_cast<TyvdSignalEventList*>(nullptr)), event);
    checked += pid + address + ccp + inst + digital + event;
  }
  EXPECT_GT(checked, 0u);  // the random structures did hold lists of other kinds
}

}  // namespace
}  // namespace yvdtest

namespace yvdtest {
namespace {

// A module with a GPS group: with the fixed GPS handle, one signal per allowed GPS value reads
// its value from the frame that carries it.
TEST_F(RecordingTest, GpsGroupGivesValueSignalsReadFromTheirFrames) {
  reader->UseFixedGPSHandle = true;
  const std::string structure = GpsStructure();
  ASSERT_FALSE(structure.empty());
  Recording r;
  r.structure = structure;
  Tab t;
  Slot speed;
  speed.handle = 0xE2FF;  // frame 2: date, speed over ground (10 knots), temperature
  speed.time = 100;
  speed.data = {0x21, 0x14, 0x01, 0x00, 0x00, 0, 0, 0x19};
  t.blocks.push_back({speed});
  r.tabs = {t};
  ASSERT_TRUE(Load(r, "gps.yvd"));
  std::vector<std::string> names;
  TyvdSignal* kmh = nullptr;
  for (const auto& s : Root()->Signals)
    if (s->IsGps()) {
      names.push_back(s->Name);
      EXPECT_EQ(s->BusType, yvdbtGps);
      if (s->GetGpsValue() == yvdgvSpeedOverGround) kmh = s.get();
    }
  // The allowed values in the order they are made (temperature and direction are not).
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Acceleration X", "Acceleration Y", "Acceleration Z", "GPS Altitude",
                       "GPS Course", "GPS GeoId", "GPS Position Fix", "GPS Satellites", "GPS Speed",
                       "Gyroscope X", "Gyroscope Y", "Gyroscope Z", "Lunvar GPS"}));
  ASSERT_TRUE(kmh);
  Root()->SetTab(0);
  auto set = reader->NewSignalSet();
  ASSERT_EQ(set->Add(kmh), 0);
  std::vector<double> values;
  set->OnReadData = [&](int, int, const std::vector<uint8_t>& raw, double) {
    double v;
    if (kmh->GetValue(raw, v)) values.push_back(v);
  };
  set->ReadData(1000, 0, -1);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_NEAR(values[0], 18.52, 1e-9);
}

// A GPS monitor above version 1: list j carries GPS value j; items without a DAQ entry, or
// whose entry's handle is not a GPS frame (high byte 4 or more), become signals of their list's
// value, and the allowed values shrink. Without any entry for the first GPS item, one is added.
TEST_F(RecordingTest, GpsListsOfLaterMonitorsGiveItemSignals) {
  const std::string structure = GpsStructure();
  ASSERT_FALSE(structure.empty());
  Recording probe = Simple(1);
  probe.structure = structure;
  ASSERT_TRUE(Load(probe, "probe.yvd"));
  TyvdRoot* root = Root();
  Tmodule_struct* gps = nullptr;
  for (auto& m : root->FYVS->Structure().modules)
    if (m.daq_input_tag == 0x0A && m.gps_tag == 0x0A) gps = &m;
  ASSERT_TRUE(gps);
  // Lists 0 (acceleration X), 1 and 9 (speed over ground); items 0x7001..0x7003 have no entry.
  gps->gps_monitor.version = 2;
  gps->gps_monitor.entries.resize(10);
  for (auto& e : gps->gps_monitor.entries) e.items.clear();
  Tcore_daq_item_struct item;
  item.value_byte_count = 2;
  item.info.item_type = 7;
  item.info.data_type = 6;
  item.info.bit_length = 16;
  item.info.p1 = item.info.p4 = 1;
  item.handle = 0x7001;
  gps->gps_monitor.entries[0].items.push_back(item);
  item.handle = 0x7002;
  gps->gps_monitor.entries[9].items.push_back(item);
  item.handle = 0x7003;
  gps->gps_monitor.entries[9].items.push_back(item);
  item.handle = 0x7004;
  gps->gps_monitor.entries[9].items.push_back(item);
  item.handle = 0x7005;
  gps->gps_monitor.entries[9].items.push_back(item);
  // 0x7004 comes in a message of its own (handle high byte 4); 0x7005 within a GPS frame (3).
  root->FDAQ->AppendDefinition(0x0470, 0x0455);
  root->FDAQ->AppendDefinition(0x0570, 0x0355);
  const size_t daqBefore = root->FDAQ->Entries().size();
  root->GpsHandle = 0;
  reader->UseFixedGPSHandle = false;
  root->CreateSignals();
  std::vector<std::pair<TyvdGpsValue, uint16_t>> items;
  for (const auto& s : root->Signals)
    if (s->IsGps() && s->GetItemHandle() >= 0x7001 && s->GetItemHandle() <= 0x7005) {
      items.push_back({s->GetGpsValue(), static_cast<uint16_t>(s->GetItemHandle())});
      EXPECT_EQ(s->Location3, FixedTextToString(gps->gps_group.name));
    }
  EXPECT_EQ(items,
            (std::vector<std::pair<TyvdGpsValue, uint16_t>>{{yvdgvAccelerationX, 0x7001},
                                                            {yvdgvSpeedOverGround, 0x7002},
                                                            {yvdgvSpeedOverGround, 0x7003},
                                                            {yvdgvSpeedOverGround, 0x7004}}));
  // Altitude, course, speed, temperature and direction are no longer allowed.
  EXPECT_EQ(
      root->AllowedGps,
      (TyvdGpsValueSet{yvdgvLatLng, yvdgvSatellitesUsed, yvdgvPossitionFixIndicator,
                       yvdgvGeoIdSeparation, yvdgvAccelerationX, yvdgvAccelerationY,
                       yvdgvAccelerationZ, yvdgvGyroscopeX, yvdgvGyroscopeY, yvdgvGyroscopeZ}));
  // The first GPS item had no entry: one of type 17 for it, under the (still unset) GPS handle.
  ASSERT_EQ(root->FDAQ->Entries().size(), daqBefore + 1);
  const TyvdDaqEntry& added = root->FDAQ->Entries().back();
  EXPECT_EQ(added.Type(), 17);
  EXPECT_EQ(added.IdentifierSwapped(), 0x7001);
  EXPECT_EQ(added.Handle(), 0);
  EXPECT_EQ(added.bytes[16], 0x22);
  EXPECT_EQ(root->FDAQ->FindItemSwapped(0x7001), static_cast<int>(daqBefore));
}

}  // namespace
}  // namespace yvdtest

// The handle test a pass looks its signals up by: every slot a signal matches has a handle it
// may match, and only its own handle (or its 16 sequence variants) is offered. Kinds: an exact
// item, a multiplexor and an item multiplexed on it, a long frame over sequence variants,
// FlexRay partners on two handles (the owner matches its partner's too).
TEST(YvdKinds, HandleLookupOffersEveryHandleASignalMatches) {
  TYVDReader reader;
  TyvdRoot root(&reader);
  root.FDAQ = std::make_unique<TyvdDAQ>(&reader, &root);
  std::vector<std::pair<const char*, int>> kinds;  // name, handles offered
  const auto monitor = [&](const Tmonitor_remote_list_struct& List, int Item, uint16_t Handle) {
    auto s = std::make_unique<TyvdSignalCanMonitor>(&reader, &root, &List);
    s->AlternativeHandle = Handle;
    s->Setup(0, Item);
    root.Signals.push_back(std::move(s));
    return static_cast<TyvdSignalCanMonitor*>(root.Signals.back().get());
  };
  Tmonitor_remote_list_struct plain;
  plain.messages.resize(1);
  plain.messages[0].items = {CoreItem(4, 0, 0, 2), CoreItem(4, 0, 0, 1), CoreItem(4, 0, 1, 1)};
  plain.messages[0].items[1].info.bit_length = 8;
  plain.messages[0].items[1].multiplex = 1;
  plain.messages[0].items[2].info.bit_length = 8;
  plain.messages[0].items[2].multiplex = 0x83;
  for (auto& item : plain.messages[0].items) item.info.byte_order = 1;
  monitor(plain, 0, 0x0123);
  kinds.emplace_back("exact", 1);
  TyvdSignalCanMonitor* mux = monitor(plain, 1, 0x0234);
  kinds.emplace_back("multiplexor", 1);
  monitor(plain, 2, 0x0234)->LinkMultiplexor(mux);
  kinds.emplace_back("multiplexed", 1);
  Tmonitor_remote_list_struct longFrame;
  longFrame.messages.resize(1);
  longFrame.messages[0].version = 4;
  longFrame.messages[0].can_id = 0x18FEF100;
  longFrame.messages[0].items.push_back(CoreItem(4, 0, 0, 12));
  longFrame.messages[0].items[0].info.bit_length = 8;
  monitor(longFrame, 0, 0x0345);
  kinds.emplace_back("long frame", 16);
  const Tmonitor_remote_list_struct flexRay = FlexRayList(2, 1, 0xFFFF);
  TyvdSignalCanMonitor* owner = monitor(flexRay, 0, 0);
  TyvdSignalCanMonitor* partner = monitor(flexRay, 1, 0x0066);
  ASSERT_EQ(partner->Owner(), owner);
  kinds.emplace_back("FlexRay owner", 32);
  kinds.emplace_back("FlexRay partner", 16);
  const std::vector<std::array<uint8_t, 8>> payloads = {
      {},
      {0x03, 0x03, 0, 0, 0, 0, 0, 0},
      {0x10, 0x0C, 1, 2, 3, 4, 5, 6},
      {0x21, 7, 8, 9, 10, 11, 12, 13},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  ASSERT_EQ(root.Signals.size(), kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    TyvdSignal& s = *root.Signals[i];
    int offered = 0, matched = 0;
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
      const bool may = s.MayMatchHandle(static_cast<uint16_t>(h));
      offered += may ? 1 : 0;
      for (const auto& p : payloads) {
        TyvdSlot m = MessageSlot(static_cast<uint16_t>(h), {});
        std::memcpy(m.bytes + 6, p.data(), 8);
        if (!s.MatchesHandle(m)) continue;
        ++matched;
        EXPECT_TRUE(may) << kinds[i].first << " " << std::hex << h;
      }
    }
    EXPECT_GT(matched, 0) << kinds[i].first;
    EXPECT_EQ(offered, kinds[i].second) << kinds[i].first;
  }
}

// The stored configuration loader, the record stores and the output-level driver over a backing
// store for the pages whose images follow the firmware's read rules (a word read consumes
// nothing).
#include <algorithm>
#include <memory>
#include <optional>

#include "EcuPeerFixture.h"
#include "FirmwareFixture.h"
#include "can/CanController.h"
#include "can/Supervision.h"
#include "core/UnitHooks.h"
#include "diag/DownloadRing.h"
#include "diag/Lists.h"
#include "engine/Engine.h"
#include "engine/SecondarySlots.h"
#include "store/Configuration.h"
#include "store/Records.h"

namespace yarrintest {
namespace {

using namespace yarrin;

class YarrinStore : public YarrinDevice {
 protected:
  void SetUp() override {
    YarrinDevice::SetUp();
    InstallUnitHooks();
    store_ = std::make_unique<PageStore>();
    for (auto& page : store_->bytes) std::fill(std::begin(page), std::end(page), 0xFF);
    SetPageStore(store_.get());
    Open();
  }
  void TearDown() override {
    SetPageStore(nullptr);
    YarrinDevice::TearDown();
  }
  void Put(uint8_t page, uint16_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), store_->bytes[page] + at);
  }
  Bytes Stored(uint8_t page, uint16_t at, size_t n) const {
    return Bytes(store_->bytes[page] + at, store_->bytes[page] + at + n);
  }
  std::unique_ptr<PageStore> store_;
};

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// A page-7 image of one or two channels, each part settable.
struct Image {
  Bytes header = Bytes(118, 0x00);
  uint8_t e1 = 1;
  std::vector<Bytes> entries = {{0x0A, 1, 0, 0, 0, 0, 0, 5}};  // tag and the 7 bytes
  Bytes channelBody = {0x0A,                                   // channel body
                       0x0A,                                   // channel part
                       0x0E, 0x0E, 0x0E,   // diagnostic, address, trailer blocks absent
                       0x0A,               // list tag
                       0x0E, 0x0E, 0x0E};  // list set 1, list 3, list 4 absent
  uint8_t channelSelector = 5;
  Bytes tail = {0x0E};

  Bytes Build() const {
    Bytes b = {0x0A, 0x0A};  // start tag; the root words consume nothing; header tag
    Append(b, header);
    b.push_back(0x0A);  // CAN settings
    b.push_back(e1);
    for (const Bytes& e : entries) Append(b, e);
    Append(b, {0, 0, 1});  // e2, e3, one channel
    b.push_back(0x0A);
    Append(b, Bytes(30, 0));
    Append(b, channelBody);
    b.push_back(channelSelector);
    Append(b, tail);
    return b;
  }
};

// A channel body whose channel part has an address block and whose list set 1 holds list 1.
Bytes BodyWith(const Bytes& addressHead, const Bytes& list1) {
  Bytes b = {0x0A, 0x0A, 0x0E, 0x0A};
  Append(b, Bytes(30, 0));
  Append(b, addressHead);
  Append(b, {0x00, 0x0E, 0x0A, 0x0A});  // no address entries, trailer absent, lists, set 1
  Append(b, list1);
  Append(b, {0x0E, 0x0E, 0x0E});  // list 2 empty (bad own tag), list 3 and 4 absent
  return b;
}

Bytes Signal(uint8_t fill) {
  Bytes s = {0x0A};
  Append(s, Bytes(12, fill));
  Append(s, Bytes(68, 0));
  Append(s, Bytes(5, fill));
  return s;
}

TEST_F(YarrinStore, LoaderCases) {
  const Bytes skippedHead = {0x0A, 0, 1, 0, 0, 0, 0, 5, 0};  // 5 signals: skipped
  Bytes twoEntries = {0x0A, 2};                              // list 1, two entries
  Append(twoEntries, skippedHead);
  Append(twoEntries, {0x0A, 0, 1, 0, 0, 0, 0, 1, 0});  // enabled, one signal
  Append(twoEntries, Signal(0x33));
  Bytes erasedHead = {0x0A, 1, 0x0A, 0, 1, 0xFF, 0, 0, 0, 1, 0};  // 0xFF in the head
  Bytes erasedSignal = {0x0A, 1, 0x0A, 0, 1, 0, 0, 0, 0, 1, 0};
  Append(erasedSignal, Signal(0xFF));
  const Bytes goodAddress(16, 0x01);
  Bytes erasedAddress(16, 0x01);
  erasedAddress[7] = 0xFF;

  struct Case {
    const char* name;
    void (*change)(Image&, const Bytes& a, const Bytes& b);
    Bytes a, b;
    bool loads;     // the parse succeeds (one channel kept)
    uint8_t list1;  // entries kept in list 1
  };
  const Case cases[] = {
      {"one channel", [](Image&, const Bytes&, const Bytes&) {}, {}, {}, true, 0},
      {"selector matches nothing",
       [](Image& i, const Bytes&, const Bytes&) { i.channelSelector = 6; },
       {},
       {},
       false,
       0},
      {"three controller entries",
       [](Image& i, const Bytes&, const Bytes&) { i.e1 = 3; },
       {},
       {},
       false,
       0},
      {"header erased",
       [](Image& i, const Bytes&, const Bytes&) { i.header[40] = 0xFF; },
       {},
       {},
       false,
       0},
      {"settings entry erased",
       [](Image& i, const Bytes&, const Bytes&) { i.entries[0][3] = 0xFF; },
       {},
       {},
       false,
       0},
      {"entry without its tag is skipped",
       [](Image& i, const Bytes&, const Bytes&) {
         i.e1 = 2;
         i.entries = {{0x00}, {0x0A, 1, 0, 0, 0, 0, 0, 5}};
       },
       {},
       {},
       true,
       0},
      {"address block erased",
       [](Image& i, const Bytes& a, const Bytes&) { i.channelBody = BodyWith(a, {0x0E}); },
       erasedAddress,
       {},
       false,
       0},
      {"list-1 head of five signals skipped",
       [](Image& i, const Bytes& a, const Bytes& b) { i.channelBody = BodyWith(a, b); },
       goodAddress, twoEntries, true, 1},
      {"list-1 head erased skipped",
       [](Image& i, const Bytes& a, const Bytes& b) { i.channelBody = BodyWith(a, b); },
       goodAddress, erasedHead, true, 0},
      {"erased signal descriptor has no effect",
       [](Image& i, const Bytes& a, const Bytes& b) { i.channelBody = BodyWith(a, b); },
       goodAddress, erasedSignal, true, 1},
      {"tail of a bad tag",
       [](Image& i, const Bytes&, const Bytes&) { i.tail = {0x0B}; },
       {},
       {},
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image;
    c.change(image, c.a, c.b);
    for (auto& b : store_->bytes[7]) b = 0xFF;
    Put(7, 0, image.Build());
    Dev().stateFlags = 0;
    LoadStoredConfiguration();
    const RunTimeConfiguration& cfg = Configuration();
    EXPECT_EQ(cfg.channelCount, c.loads ? 1 : 0);
    EXPECT_EQ(cfg.channel[0].list1.stored, c.list1);
    if (c.list1) EXPECT_EQ(cfg.channel[0].list1.entries[0].head[6], 1);
    if (c.list1) EXPECT_EQ(Dev().stateFlags & kMeasurementActive, kMeasurementActive);
    if (c.loads) {
      EXPECT_EQ(Dev().stateFlags & kConfigurationLoaded, kConfigurationLoaded);
      EXPECT_EQ(cfg.channel[0].matched, 1);
    }
  }
}

TEST_F(YarrinStore, OneChannelStartsBothControllers) {
  Put(7, 0, Image{}.Build());
  LoadStoredConfiguration();
  EXPECT_EQ(Dev().stateFlags & kConfigurationLoaded, kConfigurationLoaded);
  InitControllersFromSettings();
  EXPECT_EQ(Bytes(Can().block[0] + 4, Can().block[0] + 6), (Bytes{0x01, 0x23}));
  EXPECT_EQ(Bytes(Can().block[1] + 4, Can().block[1] + 6), (Bytes{0x01, 0x49}));

  // An erased page keeps the defaults: selector 2 on both.
  for (auto& b : store_->bytes[7]) b = 0xFF;
  Dev().stateFlags = 0;
  LoadStoredConfiguration();
  EXPECT_EQ(Dev().stateFlags, 0);
  ResetCanTables();
  InitControllersFromSettings();
  EXPECT_EQ(Can().block[0][5], 0x49);

  // The measurement start runs both through the hooks; the erase leaves an erased page.
  Put(7, 0, Image{}.Build());
  StartMeasurement();
  EXPECT_EQ(Can().block[0][5], 0x23);
  EraseStoredConfiguration();
  EXPECT_EQ(Stored(7, 0, 4), Bytes(4, 0xFF));
  EXPECT_EQ(Dev().stateFlags & (kConfigurationLoaded | kMeasurementActive), 0);
}

TEST(YarrinSignalLayout, ByteSpanAndMask) {
  struct Case {
    uint8_t start, length, first, bytes, spare;
  };
  for (const Case c : {Case{12, 12, 1, 2, 1}, Case{7, 8, 0, 1, 0}, Case{0, 8, 0, 2, 1},
                       Case{0, 1, 0, 1, 0}, Case{63, 32, 7, 4, 0}}) {
    uint8_t d[20] = {};
    d[2] = c.start;
    d[3] = c.length;
    ByteSpan(d);
    EXPECT_EQ(d[0], c.first) << int(c.start) << "/" << int(c.length);
    EXPECT_EQ(d[1], c.bytes) << int(c.start) << "/" << int(c.length);
    EXPECT_EQ(d[4], c.spare) << int(c.start) << "/" << int(c.length);
  }
  EXPECT_EQ(MaskLowBits(4, 0xFFFFu), 0xFu);
  EXPECT_EQ(MaskLowBits(0, 0xFFFFu), 0u);
  EXPECT_EQ(MaskLowBits(32, 0xDEADBEEFu), 0xDEADBEEFu);
}

// An event record as it is stored: lead, number, count, four time bytes, the sequence word and
// the first entry's position (high byte first), trail.
Bytes EventRecord(uint8_t number) { return {0x11, number, 2, 0, 0, 1, 0, 0, 1, 0, 160, 0x22}; }

TEST_F(YarrinStore, HostReadsTheFaultEventLog) {
  const Bytes count0 = kAck;
  EXPECT_EQ(Exchange({0x84, 0x78, 0x00, 0x78}), kAck);
  EXPECT_EQ(Exchange({0x84, 0x78, 0x01, 0x79}), count0) << "no events: 00 00";
  Put(6, 0, EventRecord(7));
  Put(6, 18, EventRecord(8));
  EXPECT_EQ(Exchange({0x84, 0x78, 0x01, 0x79}), (Bytes{0x85, 0x28, 0x02, 0x00, 0x2A}));
  // The second event's buffer.
  const Bytes reply = Exchange({0x85, 0x78, 0x02, 0x01, 0x7B});
  ASSERT_EQ(reply.size(), 16u + 3);
  EXPECT_EQ(reply[2], 8);
  EXPECT_EQ(reply[3], 2);
  EXPECT_EQ(Bytes(reply.begin() + 6, reply.begin() + 10), (Bytes{0, 0, 1, 0}));
  EXPECT_EQ(reply[10], 1) << "the sequence word as read";
  EXPECT_TRUE(Exchange({0x84, 0x78, 0x02, 0x7A}).empty()) << "30/2 reads two bytes";
  EXPECT_TRUE(Exchange({0x84, 0x78, 0x03, 0x7B}).empty()) << "no entry stored";
  EXPECT_TRUE(Exchange({0x84, 0x78, 0x09, 0x81}).empty());
  // A damaged second event ends the log at one.
  store_->bytes[6][18 + 11] = 0x00;
  EXPECT_EQ(Exchange({0x84, 0x78, 0x01, 0x79}), (Bytes{0x85, 0x28, 0x01, 0x00, 0x29}));
  EXPECT_EQ(Exchange({0x84, 0x78, 0x05, 0x7D}), kAck);
  EXPECT_EQ(Records().triggerRequest, 1);
  EXPECT_EQ(Exchange({0x84, 0x78, 0x00, 0x78}), kAck);
  EXPECT_EQ(Stored(6, 0, 8), Bytes(8, 0xFF)) << "erased";
}

TEST_F(YarrinStore, ListAndElementLogs) {
  Bytes record(kListRecord);
  for (int i = 0; i < 11; ++i) {
    std::fill(record.begin(), record.end(), static_cast<uint8_t>(0x40 + i));
    EXPECT_EQ(AppendListRecord(record.data()), std::min(i + 1, 10));
  }
  EXPECT_EQ(Stored(3, 9 * 38, 1)[0], 0x11);
  EXPECT_EQ(Stored(3, 9 * 38 + 1, 1)[0], 0x49) << "the tenth";
  EXPECT_EQ(Stored(3, 10 * 38, 1)[0], 0xFF) << "no eleventh";
  EXPECT_EQ(ReadListRecords(4), 4);
  EXPECT_EQ(Records().listBuffer[0], 0x43);
  // A full log gives no list table; nine records do.
  LoadListTable();
  EXPECT_EQ(Records().listTableCount, 0);
  EraseLogs();
  EXPECT_EQ(Records().lists.count, 0);
  for (int i = 0; i < 9; ++i) AppendListRecord(record.data());
  LoadListTable();
  EXPECT_EQ(Records().listTableCount, 9);
  EXPECT_EQ(Records().listTable[8][19], 0x4A);

  Bytes element(kElementRecord, 0x5E);
  EXPECT_EQ(AppendElementRecord(element.data()), 1);
  EXPECT_EQ(Stored(3, 0x400, 2), (Bytes{0x11, 0x5E}));
  EXPECT_EQ(Records().lists.count, 9) << "the list log is untouched";
}

TEST_F(YarrinStore, TimedEventSequence) {
  const uint8_t data[4] = {1, 2, 3, 4};
  RescanEventLog();
  Dev().nowTicks = 0x01020304;
  AppendTimedEvent(0, data);
  AppendTimedEvent(0, data);
  // nowTicks, previous sequence, 00 00, sequence | code << 10, data; two bytes unwritten.
  EXPECT_EQ(Stored(5, 1, 16), (Bytes{4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0xFF, 0xFF}));
  EXPECT_EQ(Stored(5, 19, 12), (Bytes{4, 3, 2, 1, 0, 0, 0, 0, 1, 0, 1, 2}));
  AppendTimedEvent(2, data);
  EXPECT_EQ(Stored(5, 37 + 8, 2), (Bytes{0x01, 0x08})) << "code 2 keeps 1";
  EXPECT_EQ(Records().timed.count, 3);

  // 1023 continues at 0.
  EraseTimedEventLog();
  EXPECT_EQ(Records().timed.count, 0);
  Put(5, 0, {0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x03, 0, 0, 0, 0, 0, 0, 0x22});
  AppendTimedEvent(0, data);
  EXPECT_EQ(Stored(5, 18 + 1 + 8, 2), (Bytes{0x00, 0x00}));
  EXPECT_EQ(Stored(5, 18 + 1 + 4, 2), (Bytes{0xFF, 0x03}));

  // A damaged record ends the log; the next append writes over it.
  store_->bytes[5][18 + 17] = 0x00;
  RescanEventLog();
  EXPECT_EQ(Records().timed.count, 1);
  AppendTimedEvent(0, data);
  EXPECT_EQ(Records().timed.count, 2);
  EXPECT_EQ(Stored(5, 18 + 17, 1)[0], 0x22);
}

TEST_F(YarrinStore, TimedEventLogFullAtAThousand) {
  Bytes r = {0x11, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x22};
  for (int i = 0; i < 1000; ++i) Put(5, static_cast<uint16_t>(i * 18), r);
  const uint8_t data[4] = {};
  AppendTimedEvent(0, data);
  EXPECT_EQ(Records().timed.count, 1000);
  EXPECT_EQ(Stored(5, 18000, 1)[0], 0xFF);
}

TEST_F(YarrinStore, ErasingTheTimedLogTellsTheCompanion) {
  Dev().port1Frames.clear();
  const uint32_t before = Dev().tickCount.load();
  EraseTimedEventLog();
  EXPECT_GE(Dev().tickCount.load() - before, 2000u) << "waits out the reply";
  ASSERT_FALSE(Dev().port1Frames.empty());
  EXPECT_EQ(Dev().port1Frames.back()[1], 54 << 2);
}

TEST_F(YarrinStore, RefreshLeavesTheThreeLogsEmpty) {
  const uint8_t data[4] = {};
  AppendTimedEvent(0, data);
  Bytes record(kListRecord, 1);
  AppendListRecord(record.data());
  Put(6, 0, EventRecord(1));
  ReloadStoredSettings();
  EXPECT_EQ(Records().timed.count, 1);
  EXPECT_EQ(Records().lists.count, 1);
  EXPECT_EQ(Records().eventDirectory.events.count, 1);
  RefreshStoredSettings();
  EXPECT_EQ(Records().timed.count, 0);
  EXPECT_EQ(Records().lists.count, 0);
  EXPECT_EQ(Records().eventDirectory.events.count, 0);
  EXPECT_EQ(Stored(6, 0, 1)[0], 0xFF);
}

TEST_F(YarrinStore, OutputLevelSteps) {
  Regs().log.clear();
  SetOutputLevel(2);
  // Latch data and direction writes only, in order.
  std::vector<RegisterWrite> seen;
  for (const RegisterWrite& w : Regs().log)
    if (w.reg == Reg::LatchDataPort || w.reg == Reg::LevelDirection ||
        w.reg == Reg::DeviceControlPort)
      seen.push_back(w);
  auto step = [](uint8_t level, int pulses) {
    std::vector<RegisterWrite> s = {
        {Reg::LevelDirection, level}, {Reg::LatchDataPort, 0}, {Reg::LatchDataPort, 8}};
    for (int i = 0; i < pulses; ++i) {
      s.push_back({Reg::LevelDirection, static_cast<uint8_t>(level ^ 1)});
      s.push_back({Reg::LevelDirection, level});
    }
    s.push_back({Reg::LatchDataPort, 240});
    s.push_back({Reg::LatchDataPort, 8});
    return s;
  };
  std::vector<RegisterWrite> expected;
  for (int i = 0; i < 40; ++i) {
    auto s = step(1, 2);
    expected.insert(expected.end(), s.begin(), s.end());
  }
  for (int i = 0; i < 2; ++i) {
    auto s = step(0, 1);
    expected.insert(expected.end(), s.begin(), s.end());
  }
  expected.push_back({Reg::DeviceControlPort, static_cast<uint8_t>(Regs().deviceControlShadow)});
  expected.push_back({Reg::LatchDataPort, 0});
  expected.push_back({Reg::LatchDataPort, 6});
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Regs().deviceControlShadow & 0x80, 0x80);
  EXPECT_EQ(Records().outputPowered, 1);

  Regs().log.clear();
  LevelPowerOff();
  EXPECT_EQ(Regs().deviceControlShadow & 0x80, 0);
  EXPECT_EQ(Records().outputPowered, 0);
  std::vector<uint8_t> data;
  for (const RegisterWrite& w : Regs().log)
    if (w.reg == Reg::LatchDataPort) data.push_back(w.value);
  EXPECT_EQ(data, (std::vector<uint8_t>{240, 246}));
}

// An adapter that delivers the frames a test counts in.
int gFrames = 0;
int gReceives = 0;
int32_t FrameOpen(const AdapterConfig&) { return 1; }
int32_t FrameTransmit(MessageDescriptor&) { return 1; }
int32_t FrameReceive(MessageDescriptor& d) {
  ++gReceives;
  if (gFrames == 0) return 0;
  --gFrames;
  d.data[0] = 0x55;
  return 1;
}
void FrameClose() {}
constexpr AdapterFamily kFrameFamily{FrameOpen, FrameTransmit, FrameReceive, FrameClose};

// Supervision on a descriptor set up by its routine (nothing in the firmware does).
TEST_F(YarrinStore, SupervisionPollsOldDescriptorsAndReportsTheFirstStart) {
  SetFamilyOverride(&kFrameFamily);
  InitCanController(0, 2, 0);
  ASSERT_TRUE(SetupSupervision(0, __builtin_bswap32(0x7E8u)));
  MessageDescriptor& m = Supervision().descriptor[0];
  EXPECT_EQ(m.status & kStatusActive, kStatusActive);
  EXPECT_EQ(ReadObjectControl(0, ObjectNumber(m), 0xFF), kObjectArmed);
  Companion().state = 1;
  Dev().configurationBytes[0] = 0xC1;
  RescanEventLog();
  const uint16_t eventsBefore = Records().timed.count;

  m.tick = 1000;
  Dev().runMode = 1;
  gReceives = 0;
  Dev().nowTicks = 1500;
  PollSupervision();
  EXPECT_EQ(gReceives, 0) << "exactly 500 ticks old";
  Dev().nowTicks = 1501;
  PollSupervision();
  EXPECT_EQ(gReceives, 1);

  // A frame: the start is reported once, light 0 blinks with period 4.
  Dev().lights.light[0] = kLightOutput | (5 << 9);
  gFrames = 1;
  Dev().nowTicks = 2100;
  PollSupervision();
  EXPECT_EQ(m.tick, 2100u);
  EXPECT_TRUE(BusStartReported(0));
  EXPECT_FALSE(BusStartReported(1));
  EXPECT_EQ(Dev().lights.light[0], kLightOutput | kLightBlink | (4 << 2) | (5 << 9))
      << "output bit and phase kept";
  EXPECT_EQ(Records().timed.count, eventsBefore + 1);
  EXPECT_EQ(Stored(5, 1 + 8, 2), (Bytes{0x00, 0x08})) << "code 2";
  EXPECT_EQ(Stored(5, 1 + 10, 1)[0], 0xC1) << "the configuration bytes";
  Dev().lights.light[0] = 0;
  gFrames = 1;
  Dev().nowTicks = 2700;
  PollSupervision();
  EXPECT_EQ(Dev().lights.light[0], kLightBlink | (4 << 2)) << "blinking again";
  EXPECT_EQ(Records().timed.count, eventsBefore + 1) << "no second event";

  // Run mode off: no poll at all.
  Dev().runMode = 0;
  gReceives = 0;
  Dev().nowTicks = 9000;
  PollSupervision();
  EXPECT_EQ(gReceives, 0);

  // The reset makes both inactive.
  ResetSupervision();
  EXPECT_EQ(m.status & kStatusActive, 0);
  EXPECT_EQ(Dev().rawPortSelector, 1);
}

}  // namespace
}  // namespace yarrintest

namespace yarrintest {
namespace {

// A configuration load with list 4 put into page 7 between its start and its end: the restart
// registers the list's entry as a list record of owner code 6, and the start sets a slot up on
// the entry's identifier.
TEST_F(YarrinStore, ConfigurationLoadRegistersTheSecondaryListAndSetsItsSlotUp) {
  EXPECT_EQ(Exchange({0x84, 0x90, 0x01, 0x91}), kAck);
  Image image;
  image.channelBody = {0x0A, 0x0A, 0x0E, 0x0E, 0x0E, 0x0A, 0x0E, 0x0E};
  Bytes head(28, 0);
  head[2] = 0x03;
  head[3] = 0x21;  // identifier 0x321
  head[8] = 1;     // enabled
  head[24] = 1;    // one signal
  Append(image.channelBody, {0x0A, 1, 0x0A});
  Append(image.channelBody, head);
  Append(image.channelBody, Signal(0x01));
  Put(7, 0, image.Build());
  EXPECT_EQ(Exchange({0x83, 0x84, 0x84}), kAck);
  EXPECT_EQ(yarrin::Configuration().channel[0].list4.stored, 1);
  ASSERT_EQ(Records().lists.count, 1);
  const Bytes record = Stored(kListLogPage, kListLogStart + 1, kListRecord);
  EXPECT_EQ(record[0] >> 3, 6);
  EXPECT_EQ(Bytes(record.begin() + 4, record.begin() + 8), (Bytes{0, 0, 0x03, 0x21}));
  EXPECT_EQ(Records().elements.count, 1);
  const yarrin::SecondaryContext& s = yarrin::Secondary();
  ASSERT_EQ(s.slotCount, 1);
  EXPECT_EQ(s.slots[0].setUp, 1);
  EXPECT_EQ(s.enabled, 1);
  EXPECT_EQ(s.schedule[0].period, yarrin::kMinSlotPeriod);
}

}  // namespace
}  // namespace yarrintest

namespace yarrintest {
namespace {

// The host link against a simulated ECU over erased pages: what the host uploads is kept, read
// back and used.
class YarrinUpload : public DiagTest {
 protected:
  void SetUp() override {
    DiagTest::SetUp();
    InstallUnitHooks();
    store_ = std::make_unique<PageStore>();
    EraseStore(*store_);
    SetPageStore(store_.get());
  }
  void TearDown() override {
    SetPageStore(nullptr);
    DiagTest::TearDown();
  }
  // The bytes in data frames of at most 100 (command 37), each acknowledged.
  void SendData(const Bytes& bytes, size_t from, size_t to) {
    for (size_t at = from; at < to; at += 100) {
      const size_t n = std::min<size_t>(100, to - at);
      Bytes frame = {static_cast<uint8_t>(n)};
      frame.insert(frame.end(), bytes.begin() + at, bytes.begin() + at + n);
      ASSERT_EQ(Exchange(Host(37, frame)), kAck) << at;
    }
  }
  // n bytes of the engine's page by 44 (page read-back) or 39/3, each read at most 124 bytes.
  Bytes ReadBack(uint8_t code, size_t n) {
    Bytes got;
    while (got.size() < n) {
      const uint8_t k = static_cast<uint8_t>(std::min<size_t>(124, n - got.size()));
      const Bytes r = Exchange(code == 44 ? Host(44, {k}) : Host(39, {0x03, k}));
      if (r.size() != k + 3u) return got;
      got.insert(got.end(), r.begin() + 2, r.end() - 1);
    }
    return got;
  }
  Bytes Stored(size_t n, uint8_t page = 7) const {
    return Bytes(store_->bytes[page], store_->bytes[page] + n);
  }
  std::unique_ptr<PageStore> store_;
};

// One channel whose list 1 polls PID 0x0C of service 01 (one signal).
Bytes PollingImage() {
  Image image;
  Bytes list1 = {0x0A, 1, 0x0A, 0x01, 1, 0x0C, 0, 0, 0, 1, 0};
  Append(list1, Signal(0x01));
  image.channelBody = BodyWith(Bytes(16, 0x01), list1);
  return image.Build();
}

TEST_F(YarrinUpload, AConfigurationUploadedIsReadBackAsSentAndPolledByTheMeasurement) {
  Start();
  const Bytes image = PollingImage();
  ASSERT_GT(image.size(), 250u);
  ASSERT_EQ(Exchange(Host(36, {0x01})), kAck);
  // Data frames, then a part written by 39/4 at the same place, then data frames again.
  SendData(image, 0, 200);
  Bytes direct = {0x04, 20};
  direct.insert(direct.end(), image.begin() + 200, image.begin() + 220);
  ASSERT_EQ(Exchange(Host(39, direct)), kAck);
  SendData(image, 220, image.size());
  ASSERT_EQ(Exchange(Host(33, {})), kAck);
  EXPECT_EQ(Dev().engineState, kEngineIdle);
  EXPECT_EQ(Stored(image.size()), image);
  EXPECT_EQ(Engine().byteTotal, 20);

  // The measurement start read it: list 1 of the upload, its definition in the list table.
  EXPECT_EQ(Dev().stateFlags & kConfigurationLoaded, kConfigurationLoaded);
  EXPECT_EQ(yarrin::Configuration().channel[0].list1.stored, 1);
  ASSERT_EQ(Records().listTableCount, 1);

  // Read back by both read commands, byte for byte.
  ASSERT_EQ(Exchange(Host(36, {0x10})).size(), 7u);
  EXPECT_EQ(ReadBack(44, image.size()), image);
  ASSERT_EQ(Exchange(Host(39, {0x01, 0x07})), kAck);
  EXPECT_EQ(ReadBack(39, image.size()), image);

  // With the host window open every pass polls the list: PID 0x0C to the ECU.
  Sent();
  ASSERT_EQ(Exchange(Host(43, {0x01})), kAck);
  for (int i = 0; i < 20; ++i) {
    Tick(10);
    Exchange(Host(24, {}));
  }
  const std::vector<SentFrame> s = Sent();
  const auto poll = std::find_if(s.begin(), s.end(), [](const SentFrame& f) {
    return f.id == 0x7E0u && f.data[1] == 0x01 && f.data[2] == 0x0C;
  });
  EXPECT_NE(poll, s.end()) << "no list poll among " << s.size() << " frames";
}

TEST_F(YarrinUpload, PageWritesAndUploadsRefused) {
  Start();
  const Bytes none;
  struct Case {
    const char* name;
    std::vector<Bytes> before;
    Bytes frame;
    Bytes reply;
  };
  const Case cases[] = {
      {"39/4 outside an upload", {}, Host(39, {0x04, 2, 0xAB, 0xCD}), none},
      {"39/4 short of its bytes", {Host(36, {0x01})}, Host(39, {0x04, 3, 0xAB, 0xCD}), none},
      {"39/4 count 255", {Host(36, {0x01})}, Host(39, {0x04, 255, 0xAB}), none},
      {"39/4 on page 8",
       {Host(36, {0x01}), Host(39, {0x01, 0x08})},
       Host(39, {0x04, 1, 0xAB}),
       none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Bytes& b : c.before) Exchange(b);
    EXPECT_EQ(Exchange(c.frame), c.reply);
    EXPECT_EQ(Stored(2), Bytes(2, 0xFF)) << "nothing written";
    Exchange(Host(36, {0x12, 0x00}));  // back to idle
  }
}

// A fault-code read of the host is kept as the next fault event, with an entry per code and the
// freeze frame of every code but the last; command 30 reads them back.
TEST_F(YarrinUpload, FaultCodeReadsBecomeEventsThatCommandThirtyReads) {
  struct Entry {
    uint8_t status;
    uint16_t code, data;
  };
  struct Case {
    const char* name;
    uint8_t protocol;
    std::optional<Bytes> reply;  // scripted fault-code answer
    std::vector<Entry> entries;
    Bytes firstFreezeFrame;  // what 30/4 reads after the first entry
  };
  const Case cases[] = {
      {"KWP2000",
       1,
       std::nullopt,
       {{0x09, 0x1234, 1960}, {0x08, 0x0301, 1960 + 9}, {0x24, 0x4200, 0xFFFF}},
       {0x0C, 0x1A, 0xF8, 0x04, 0x12, 0x34}},
      // The ECU's freeze-frame request (19 04) is refused: no data records.
      {"UDS",
       2,
       std::nullopt,
       {{0x09, 0x1234, 0xFFFF}, {0x08, 0x0301, 0xFFFF}, {0x24, 0x4200, 0xFFFF}},
       {}},
      // A count of nine with one code's bytes keeps the one code.
      {"KWP2000 count past the answer",
       1,
       Bytes{0x58, 0x09, 0x12, 0x34, 0x09},
       {{0x09, 0x1234, 0xFFFF}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Start(c.protocol);
    if (c.reply) peer_->server.SetScript(c.protocol == 1 ? 0x18 : 0x19, {.reply = c.reply});
    EXPECT_EQ(Exchange(Host(30, {0x01})), (Bytes{0x85, 0x28, 0x00, 0x00, 0x28}));
    for (int read = 0; read < 2; ++read) {
      const Bytes status = Exchange(Host(3, {0x00, 0xFF, 0x00, 0x00}));
      ASSERT_EQ(status.size(), 5u);
      EXPECT_EQ(status[1], 0x28) << "done";
    }
    EXPECT_EQ(Exchange(Host(30, {0x01})), (Bytes{0x85, 0x28, 0x02, 0x00, 0x2A}));
    const uint16_t count = static_cast<uint16_t>(c.entries.size());
    const Bytes second = Exchange(Host(30, {0x02, 0x01}));
    ASSERT_EQ(second.size(), 19u);
    EXPECT_EQ(second[2], 2) << "event number";
    EXPECT_EQ(second[3], count);
    EXPECT_EQ(second[2 + 12] | second[2 + 13] << 8, kEntryStart + count * kEntrySlot);
    const Bytes first = Exchange(Host(30, {0x02, 0x00}));
    ASSERT_EQ(first.size(), 19u);
    EXPECT_EQ(first[2], 1);
    EXPECT_EQ(first[2 + 12] | first[2 + 13] << 8, kEntryStart);
    for (size_t i = 0; i < c.entries.size(); ++i) {
      SCOPED_TRACE(i);
      const Bytes e = Exchange(Host(30, {0x03}));
      ASSERT_EQ(e.size(), 15u);
      EXPECT_EQ(e[2], c.entries[i].status);
      EXPECT_EQ(e[2 + 4] | e[2 + 5] << 8, c.entries[i].code);
      EXPECT_EQ(e[2 + 8] | e[2 + 9] << 8, c.entries[i].data);
      if (i == 0 && !c.firstFreezeFrame.empty()) {
        const Bytes d = Exchange(Host(30, {0x04}));
        ASSERT_EQ(d.size(), c.firstFreezeFrame.size() + 3);
        EXPECT_EQ(Bytes(d.begin() + 2, d.end() - 1), c.firstFreezeFrame);
      }
    }
    // The second event's entries follow, and nothing after them.
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const Bytes e = Exchange(Host(30, {0x03}));
      ASSERT_EQ(e.size(), 15u);
      EXPECT_EQ(e[2 + 4] | e[2 + 5] << 8, c.entries[i].code);
    }
    EXPECT_TRUE(Exchange(Host(30, {0x03})).empty());
  }
}

// A firmware image lands in an erased page 6 from address 0.
TEST_F(YarrinUpload, AFirmwareImageLandsInPageSix) {
  Start();
  std::fill(std::begin(store_->bytes[6]), std::end(store_->bytes[6]), 0x00);
  Bytes image(1500);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
  image[3] = 0xFF;  // left as erased memory
  ASSERT_EQ(Exchange(Host(36, {0x06})), kAck);
  SendData(image, 0, image.size());
  EXPECT_EQ(Bytes(store_->bytes[6], store_->bytes[6] + image.size()), image);
  EXPECT_EQ(store_->bytes[6][image.size()], 0xFF);
  EXPECT_EQ(store_->bytes[7][0], 0xFF) << "page 7 untouched";
}

}  // namespace
}  // namespace yarrintest

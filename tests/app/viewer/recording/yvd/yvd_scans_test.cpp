// The scans of an opened recording: trouble codes, specific items with trigger windows, CAN
// identifiers, the CAN-database import and the block dump.
#include <filesystem>
#include <functional>

#include "YvdTestSupport.h"
#include "viewer/recording/CUnitYVDFormat.h"
#include "viewer/recording/CUnitYVDSignalSet.h"

namespace yvdtest {
namespace {

Slot S(uint16_t Handle, uint32_t Time, std::array<uint8_t, 8> Data = {}) {
  Slot s;
  s.handle = Handle;
  s.time = Time;
  s.data = Data;
  return s;
}

TEST_F(RecordingTest, TroubleCodesAssembledFromTheirFrames) {
  Recording r;
  Tab t;
  t.blocks.push_back({
      S(0xDFE7, 100),                                                    // request to 0x7DF
      S(0xA0FA, 120, {0x06, 0x43, 0x02, 0x01, 0x23, 0x04, 0x56, 0x00}),  // emissions, confirmed
      S(0x0101, 130),
      S(0xB0FA, 200, {0x03, 0x7F, 0x07, 0x12, 0x00, 0x00, 0x00, 0x00}),  // a negative response
      // Advanced (0x60): frames 0, 1, 2 in order, 4-byte items after 4 header bytes, one more
      // byte in a payload of several frames; further frames lose their sequence byte.
      S(0x6000 | 0xFA, 300, {0x10, 0x0E, 0x59, 0x02, 0xFF, 0x12, 0x34, 0x56}),
      S(0x6100 | 0xFA, 301, {0x21, 0x08, 0xAB, 0xCD, 0xEF, 0x09, 0x00, 0x00}),
  });
  r.tabs = {t};
  int reported = 0;
  reader->OnYvdReadDTCItem = [&](const void*) { ++reported; };
  ASSERT_TRUE(Load(r));
  Root()->ReadDtcs(false);
  const auto& points = Root()->DtcTimePoints();
  ASSERT_EQ(points.size(), 3u);
  const TyvdDtcTimePoint& a = points[0];
  EXPECT_EQ(a.Kind, 3);
  EXPECT_EQ(a.KindText, "Emissions DTC - Confirmed");
  EXPECT_EQ(a.DtcHandle, 0xFAA0);
  EXPECT_EQ(a.RequestId, 0x7DF);
  EXPECT_DOUBLE_EQ(a.Time, 20);  // ms from the tab start (its first time stamp is 100)
  ASSERT_EQ(a.Items.size(), 2u);
  EXPECT_EQ(a.Items[0].Code, 0x0123);
  EXPECT_EQ(a.Items[1].Code, 0x0456);
  EXPECT_EQ(a.Items[0].HasStatus, 0);
  EXPECT_EQ(points[1].Kind, 7);  // 03 7F: a time point without items
  EXPECT_TRUE(points[1].Items.empty());
  const TyvdDtcTimePoint& c = points[2];
  EXPECT_EQ(c.Kind, 25);
  // Data: frame 0 from byte 5 (FF skipped with the header: 4 + 1), then bytes 1..7 of frame 1:
  // 12 34 56 08 | AB CD EF 09 | 00 00 (cut).
  ASSERT_EQ(c.Items.size(), 2u);
  EXPECT_EQ(c.Items[0].Code, 0x1234);
  EXPECT_EQ(c.Items[0].Status, 0x56);
  EXPECT_EQ(c.Items[0].HasStatus, 1);
  EXPECT_EQ(c.Items[1].Code, 0xABCD);
  EXPECT_EQ(c.Items[1].Status, 0xEF);
  EXPECT_EQ(reported, 4);
  // Read once unless forced.
  Root()->ReadDtcs(false);
  EXPECT_EQ(reported, 4);
  Root()->ReadDtcs(true);
  EXPECT_EQ(reported, 8);
}

TEST_F(RecordingTest, SpecificItemsBySelectorTriggerWindowAndUnassign) {
  reader->UseFixedGPSHandle = true;  // GPS handle 0xE0FF; bits 8-9 give the sub-frame
  Recording r;
  r.events = {EventTable{3, 0, {{0, 1, {}, 100000}}}};
  Tab t;
  for (uint32_t sec = 0; sec <= 200; sec += 35) {
    Block b;
    for (uint32_t k = sec; k < sec + 35 && k <= 200; ++k)
      b.push_back(S(static_cast<uint16_t>(0xE0FF | ((k & 3) << 8)), k * 1000));
    t.blocks.push_back(b);
  }
  r.tabs = {t};
  ASSERT_TRUE(Load(r));
  std::vector<uint32_t> times;
  reader->OnYvdReadSpecificItem = [&](uint16_t h, const TyvdSlot*, uint32_t time) {
    EXPECT_EQ(h, 0xE0FF);
    times.push_back(time);
  };
  Root()->ReadSpecificItems(0, 2, 0, {});
  EXPECT_EQ(times.size(), 51u);  // every fourth second
  // 5 s before and 10 s after the event at 100 s; the event item comes before the slots after it.
  times.clear();
  std::vector<std::string> order;
  reader->OnYvdReadEventItem = [&](const void*) { order.push_back("event"); };
  reader->OnYvdReadSpecificItem = [&](uint16_t, const TyvdSlot*, uint32_t time) {
    times.push_back(time);
    order.push_back(std::to_string(time));
  };
  Root()->ReadSpecificItems(0, 1, 2, {TdvrcTriggerArea{1, 5, 10}});
  ASSERT_EQ(times.size(), 16u);
  EXPECT_EQ(times.front(), 95000u);
  EXPECT_EQ(times.back(), 110000u);
  const auto at = std::find(order.begin(), order.end(), "event");
  ASSERT_NE(at, order.end());
  EXPECT_EQ(*(at - 1), "99000");
  EXPECT_EQ(*(at + 1), "100000");
  // An area of an event the tab does not have: nothing at all.
  times.clear();
  Root()->ReadSpecificItems(0, 1, 0, {TdvrcTriggerArea{9, 5, 10}});
  EXPECT_TRUE(times.empty());
  // A handler that unassigns itself ends the pass.
  int calls = 0;
  reader->OnYvdReadSpecificItem = [&](uint16_t, const TyvdSlot*, uint32_t) {
    if (++calls == 3) reader->OnYvdReadSpecificItem = nullptr;
  };
  Root()->ReadSpecificItems(0, 0, 0, {});
  EXPECT_EQ(calls, 3);
}

// Digital inputs of the root fire the digital-item event with their index in the root's digital
// signals and the item's bytes, beside the slots the selector picks.
TEST_F(RecordingTest, DigitalItemsFireTheirEventWithTheirDigitalIndex) {
  Recording r;
  Tab t;
  t.blocks.push_back(
      {S(0x0101, 1000, {0x34, 0x12}), S(0x0202, 1500), S(0x0101, 2000, {0x78, 0x56})});
  r.tabs = {t};
  ASSERT_TRUE(Load(r));
  // A digital input (item type 7, a further module item) on the item of the recording's entry.
  std::vector<Tcore_dig_struct> inputs(1);
  Tcore_daq_item_struct item;
  item.handle = 1;
  item.value_byte_count = 2;
  item.info.item_type = 7;
  item.info.data_type = 6;
  item.info.bit_length = 16;
  item.info.p1 = item.info.p4 = 1;
  inputs[0].items = {item, item};
  inputs[0].items[1].value_byte_count = 1;
  for (int i = 0; i < 2; ++i) {
    auto d = std::make_unique<TyvdSignalDigitalMonitor>(reader.get(), Root(), &inputs);
    d->Setup(0, i);
    Root()->DigitalSignals.push_back(d.get());
    Root()->Signals.push_back(std::move(d));
  }
  std::vector<std::string> got;
  reader->OnYvdReadDAItem = [&](uint8_t Index, const void* Data, uint32_t Time) {
    const auto* b = static_cast<const uint8_t*>(Data);
    got.push_back(std::to_string(Index) + "@" + std::to_string(Time) + ":" +
                  vcl::IntToHex(b[0], 2) + (Index == 0 ? vcl::IntToHex(b[1], 2) : ""));
  };
  int picked = 0;
  reader->OnYvdReadSpecificItem = [&](uint16_t, const TyvdSlot*, uint32_t) { ++picked; };
  // Selector 1 (GPS) picks nothing here: every slot goes to the digital items; times from the tab
  // start.
  Root()->ReadSpecificItems(0, 1, 1, {});
  EXPECT_EQ(got, (std::vector<std::string>{"0@0:3412", "1@0:34", "0@1000:7856", "1@1000:78"}));
  EXPECT_EQ(picked, 0);
  // No digital items: without option bit 0, for slots the selector picks, with a selector out of
  // range, or without the specific-item handler.
  got.clear();
  Root()->ReadSpecificItems(0, 1, 0, {});
  Root()->ReadSpecificItems(0, 0, 1, {});
  EXPECT_EQ(picked, 35);  // every slot of the block, the empty ones too
  Root()->ReadSpecificItems(0, 99, 1, {});
  reader->OnYvdReadSpecificItem = nullptr;
  Root()->ReadSpecificItems(0, 1, 1, {});
  EXPECT_TRUE(got.empty());
}

TEST_F(RecordingTest, CanIdentifiersOfRawAndMappedHandles) {
  Recording r;
  Tab t;
  t.blocks.push_back({S(0xE807, 0), S(0x0101, 1), S(0xE807, 2), S(0x2301, 3), S(0x4444, 4)});
  r.tabs = {t};
  ASSERT_TRUE(Load(r));
  Root()->AddCanIdMapping(0x4444, 0x18FEF100, 0);
  Root()->CollectCanIds(-1);
  // 0x0101 has bits 4-7 clear: a raw identifier too.
  EXPECT_EQ(Root()->CanIds, (std::vector<uint32_t>{0x7E8, 0x101, 0x123, 0x18FEF100}));
}

TEST_F(RecordingTest, ImportedDatabaseSignalsReadTheirIdentifierAndAreNotImportedTwice) {
  Recording r;
  Tab t;
  t.blocks.push_back(
      {S(0xE807, 0, {0, 10}), S(0x0101, 1), S(0xE807, 5, {0, 20}), S(0xE807, 9, {0, 30})});
  r.tabs = {t};
  ASSERT_TRUE(Load(r));
  Root()->SetTab(0);
  // A message of the database: identifier 0x7E8 on bus 1, one 8-bit value in byte 1.
  Tmonitor_remote_list_struct messages;
  Tcore_monitor_struct m;
  m.can_id = 0x7E8;
  m.id_byte = 1;
  Tcore_daq_item_struct item = *Root()->Signals[0]->Item;
  item.info.name = "EngineLoad";
  item.info.start_bit = 8;
  item.info.bit_length = 8;
  m.items.push_back(item);
  messages.messages.push_back(m);
  const size_t before = Root()->Signals.size();
  auto first = Root()->ImportMonitorSignals(messages);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->GetCount(), 1);
  TyvdSignal* imported = first->GetSignal(0);
  EXPECT_EQ(imported->BusType, yvdbtDBC);
  EXPECT_EQ(imported->Location3, "DBC");
  EXPECT_EQ(Root()->Signals.size(), before + 1);
  auto second = Root()->ImportMonitorSignals(messages);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GetSignal(0), imported);
  EXPECT_EQ(Root()->Signals.size(), before + 1);
  // The imported value is read from the identifier's messages.
  imported->SetTab(0);
  std::vector<double> values;
  first->SetTab(0);
  first->OnReadData = [&](int, int, const std::vector<uint8_t>& raw, double) {
    double v;
    if (imported->GetValue(raw, v)) values.push_back(v);
  };
  first->ReadData(1000000, 0, -1);
  EXPECT_EQ(values, (std::vector<double>{10, 20, 30}));
}

TEST_F(RecordingTest, BlockDumpMatchesTheListingLayout) {
  reader->UseFixedGPSHandle = true;
  Recording r;
  Tab t;
  t.blocks.push_back({S(0x0101, 0x10, {0x2F, 0x1E, 0, 0, 0x08, 0x8F, 0, 0}), S(0xE0FF, 0x20)});
  t.blocks.push_back({S(0x0101, 0x30)});
  r.tabs = {t};
  ASSERT_TRUE(Load(r));
  const std::string dump = dir + "/dump.txt";
  ASSERT_FALSE(reader->DebugOutput) << "written whatever the debug switch says";
  EXPECT_TRUE(Root()->WriteBlockDump(dump));
  const std::string zeroLine = "0000 00000000 0000000000000000 0.000000,0.000000\r\n";
  std::string expected =
      "Tab #0\r\nBlock #0\r\nHeader bytes: 040F06181E2D0D00\r\n"
      "0101 00000010 2F1E0000088F0000 47.500000,-8.250000\r\n"
      "FFE0 00000020 0000000000000000 0.000000,0.000000\r\n";
  for (int k = 2; k < 35; ++k) expected += zeroLine;
  expected += "0000 00000000 00000000000000   0.000000,0.000000\r\n";  // the open carried slot
  expected += "Block #1\r\nHeader bytes: 040F06181E2D0D00\r\n" + std::string(28, ' ') + "00\r\n";
  expected += zeroLine;  // the carried slot, completed
  expected += "0101 00000030 0000000000000000 0.000000,0.000000\r\n";
  for (int k = 1; k < 35; ++k) expected += zeroLine;
  expected += "0000 00000000 00000000000000   0.000000,0.000000\r\n";
  EXPECT_EQ(ReadAll(dump), expected);
  EXPECT_EQ(ReadAll(dir + "/dump-gps.txt"), "FFE0 00000020 0000000000000000 0.000000,0.000000\r\n");
  EXPECT_EQ(ReadAll(dir + "/dump-blocks.txt"),
            "Tab #0 Block #0 Header bytes: 040F06181E2D0D00 FirstTS: 16(HIGHER) LowestTS: 0 "
            "HighestTS: 32(Same  )(HIGHER)\r\n"
            "Tab #0 Block #1 Header bytes: 040F06181E2D0D00 FirstTS: 48(HIGHER) LowestTS: 0 "
            "HighestTS: 48(Same  )(HIGHER)\r\n");
}

// Any of the three listings that cannot be created or written makes the dump false.
TEST_F(RecordingTest, BlockDumpIsFalseWhenAListingCannotBeWritten) {
  Recording r;
  Tab t;
  t.blocks.push_back({S(0x0101, 0x10), S(0xE0FF, 0x20)});
  r.tabs = {t};
  ASSERT_TRUE(Load(r));
  struct Case {
    const char* what;
    std::function<std::string()> make;  // the dump's file name
  } cases[] = {
      {"missing folder", [&] { return dir + "/no/such/folder/dump.txt"; }},
      {"blocks listing is a folder",
       [&] {
         std::filesystem::create_directories(dir + "/busy/dump-blocks.txt");
         return dir + "/busy/dump.txt";
       }},
      {"listing on a full device",
       [&] {
         std::filesystem::create_directories(dir + "/full");
         std::filesystem::create_symlink("/dev/full", dir + "/full/dump.txt");
         return dir + "/full/dump.txt";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Root()->WriteBlockDump(c.make()));
  }
}

}  // namespace
}  // namespace yvdtest

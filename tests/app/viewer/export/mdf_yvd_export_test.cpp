// MDF 3.20 and MDF 4.11 exports of logger-recording items through the converter's formats 3 and
// 5, read back by an independent reader of the ASAM layouts (tests/tools/mdfread.py) and, for
// 3.20, by the MDF reader: data groups per message, values, the time range, event program data.
#include <cstdio>
#include <filesystem>

#include "ExportTestSupport.h"
#include "MdfWriterSupport.h"
#include "VehicleStructureWriter.h"
#include "YvdFixtureWriter.h"
#include "viewer/export/YvdExportSource.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignalSet.h"

using namespace exporttest;

namespace {

yvdtest::Slot MessageAt(uint16_t Handle, uint32_t Time, uint16_t A, uint16_t B = 0) {
  yvdtest::Slot s;
  s.handle = Handle;
  s.time = Time;
  s.data = {static_cast<uint8_t>(A), static_cast<uint8_t>(A >> 8), static_cast<uint8_t>(B),
            static_cast<uint8_t>(B >> 8)};
  return s;
}

class MdfYvdExportTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    Reader.SetIndexFolder(Dir + "/Indexes");
    // The writer's own failures, beside the converter's messages.
    GetDvUtils()->OnError = [this](const std::string& M) { Messages.push_back(M); };
  }
  void TearDown() override {
    GetDvUtils()->OnError = nullptr;
    ExportTest::TearDown();
  }
  // Speed (bytes 0-1) and Rpm (bytes 2-3) of message 0x0101, Temp of message 0x0102; one trigger
  // "Event" (number 1); the tab's event table holds an event of it and one of an unknown trigger.
  yvdtest::Recording Sample() {
    yvdtest::Recording r;
    r.items = yvdtest::SpeedRpmTemp();
    r.vehicleName = std::string("Car\0old name", 12);
    r.startTriggerEvents = {1};
    yvdtest::EventTable events;
    events.tab = 0;
    events.events = {{0, 1, {1, 2, 3, 4, 5, 6, 7, 8}, 15000},
                     {0, 9, {9, 9, 9, 9, 9, 9, 9, 9}, 16000}};
    r.events = {events};
    yvdtest::Tab tab;
    tab.blocks = {{MessageAt(0x0101, 0, 10, 500), MessageAt(0x0102, 0, 70),
                   MessageAt(0x0101, 15000, 20, 600), MessageAt(0x0102, 15000, 71),
                   MessageAt(0x0101, 25000, 30, 700), MessageAt(0x0102, 25000, 72)}};
    r.tabs = {tab};
    return r;
  }
  // Every item of the recording in a set of its first tab.
  std::unique_ptr<TyvdSignalSet> Items(const yvdtest::Recording& R) {
    const std::string path = Dir + "/rec.yvd";
    yvdtest::WriteFile(path, R);
    if (!Reader.LoadFile(path)) return nullptr;
    TyvdRoot* root = Reader.GetFile(0);
    std::unique_ptr<TyvdSignalSet> set = Reader.NewSignalSet();
    for (const char* n : {"Speed", "Rpm", "Temp"})
      if (TyvdSignal* s = root->FindSignalByName(n)) set->Add(s);
    set->SetTab(0);
    return set;
  }
  // The reader's view: per data group "name=values" of its data channels, then the program data.
  std::string Walk(const std::string& File) {
    return Python(R"(
import json, subprocess, sys
tool, path = sys.argv[1].split('|')
d = json.loads(subprocess.check_output(['/usr/bin/python3', tool, path]))
lines = [' '.join('%s=%s' % (c['name'], ','.join('%g' % v for v in c['values']))
                  for c in g['channels']) for g in d['groups']]
for line in sorted(lines, key=lambda l: l.split(' ')[1]):
    print(line)
print('program', d.get('program', '-'))
for e in d.get('events', []):
    print('event', e['name'], e['time'])
)",
                  orvtest::SourceDir() + "/tests/tools/mdfread.py|" + File);
  }
  // Items of every kind the export sets apart: a 16-bit float, two items multiplexed on one
  // message (the last messages carry B's value), two table conversions sharing a message, an
  // item logged on event and a periodic one, each message with its own times.
  std::unique_ptr<TyvdSignalSet> ItemKinds() {
    yvdtest::Recording r;
    const auto item = [](uint16_t Handle, uint16_t Message, const char* Name, uint8_t Offset) {
      yvdtest::Item i;
      i.itemHandle = Handle;
      i.messageHandle = Message;
      i.name = Name;
      i.byteOffset = Offset;
      return i;
    };
    yvdtest::Item half = item(1, 0x0101, "Half", 0);
    half.itemType = 5;
    half.dataType = 12;
    half.byteOrder = 0;
    yvdtest::Item mux = item(2, 0x0102, "Mux", 0), a = item(3, 0x0102, "MuxA", 1),
                  b = item(4, 0x0102, "MuxB", 1);
    mux.bitLength = 8;
    mux.multiplex = 1;
    a.multiplex = 0x81;
    b.multiplex = 0x82;
    yvdtest::Item lerp = item(5, 0x0103, "Lerp", 0), nearest = item(6, 0x0103, "Nearest", 2);
    lerp.lookupTable = 1;
    nearest.lookupTable = 2;
    r.tables = {{1, true, {0, 10, 20}, {0, 100, 400}}, {2, false, {0, 10, 20}, {1, 2, 3}}};
    yvdtest::Item event = item(7, 0x0104, "Event", 0), periodic = item(8, 0x0105, "Periodic", 0);
    event.rate = 0;
    r.items = {half, mux, a, b, lerp, nearest, event, periodic};
    const auto at = [](uint16_t Handle, uint32_t Time, std::array<uint8_t, 8> Data) {
      yvdtest::Slot s;
      s.handle = Handle;
      s.time = Time;
      s.data = Data;
      return s;
    };
    yvdtest::Tab tab;
    tab.blocks = {{
        at(0x0101, 0, {0xC0, 0x3F}),
        at(0x0101, 100, {0x00, 0xC0}),
        at(0x0101, 200, {0x80, 0x3E}),
        at(0x0102, 0, {1, 100}),
        at(0x0102, 100, {2, 200}),
        at(0x0102, 200, {1, 101}),
        at(0x0102, 300, {2, 201}),
        at(0x0102, 400, {2, 202}),
        at(0x0103, 0, {5, 0, 0}),
        at(0x0103, 100, {15, 0, 11}),
        at(0x0103, 200, {20, 0, 19}),
        at(0x0104, 0, {1}),
        at(0x0104, 30, {2}),
        at(0x0104, 100, {3}),
        at(0x0104, 150, {4}),
        at(0x0105, 0, {7}),
        at(0x0105, 30, {8}),
        at(0x0105, 100, {9}),
    }};
    r.tabs = {tab};
    const std::string path = Dir + "/kinds.yvd";
    yvdtest::WriteFile(path, r);
    if (!Reader.LoadFile(path)) return nullptr;
    TyvdRoot* root = Reader.GetFile(0);
    std::unique_ptr<TyvdSignalSet> set = Reader.NewSignalSet();
    for (const char* n : {"Half", "MuxA", "MuxB", "Lerp", "Nearest", "Event", "Periodic"}) {
      TyvdSignal* s = root->FindSignalByName(n);
      if (s == nullptr) return nullptr;
      set->Add(s);
    }
    set->SetTab(0);
    return set;
  }
  TYVDReader Reader;
};

// One file per version: the items of message 0x0101 share a group, Temp has its own; the time
// channel first; the event of the known trigger is in the program data (3.20) or an event
// block (4.11); the other event is neither written nor counted.
TEST_F(MdfYvdExportTest, ItemsOfOneMessageShareADataGroup) {
  auto set = Items(Sample());
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->GetCount(), 3);
  TYvdSignalSetExport source(*set);
  const std::string mdf = Dir + "/out.mdf", mf4 = Dir + "/out.mf4";
  ASSERT_EQ(Conv.ExportToFile(mdf, ofMdf, nullptr, &source, nullptr, nullptr, 0, false, true), 1)
      << testing::PrintToString(Messages);
  ASSERT_EQ(Conv.ExportToFile(mf4, ofMf4, nullptr, &source, nullptr, nullptr, 0, false, true), 1);
  EXPECT_EQ(Conv.WrittenFiles, std::vector<std::string>{mf4});
  EXPECT_EQ(set->GetCount(), 3);

  // The tag, count 1, then the record: time 15000, the 8 position bytes, the name "Event".
  std::string record =
      "983a0000"
      "0102030405060708"
      "054576656e74";
  // Then the trigger's codes: type 1 ("Start"), the others 0.
  record += std::string(2 * (48 - 18), '0') + "01" + std::string(12, '0');
  const std::string tag =
      "4f72766174682045766"
      "56e742053747275637475726520763"
      "12e30";
  const std::string groups =
      "time=0,15,25 Speed=10,20,30 Rpm=500,600,700\n"
      "time=0,15,25 Temp=70,71,72\n";
  const std::string m3 = Walk(mdf);
  EXPECT_EQ(m3.substr(0, groups.size()), groups) << m3;
  EXPECT_NE(m3.find("program " + tag + "0100" + record), std::string::npos) << m3;
  EXPECT_EQ(m3.size(), groups.size() + 8 + tag.size() + 4 + 110 + 1) << m3;
  EXPECT_EQ(record.size(), 110u);
  const std::string m4 = Walk(mf4);
  EXPECT_EQ(m4, groups + "program -\nevent Event 15.0\n");

  TMDFReader reader(nullptr);
  ASSERT_TRUE(reader.LoadFile(mdf));
  TmdfRoot* r = reader.GetFile(0);
  ASSERT_EQ(r->DataGroups.size(), 2u);
  TmdfCN* rpm = r->FindSignalByName("Rpm");
  ASSERT_NE(rpm, nullptr);
  ASSERT_EQ(rpm->Group->RecordCount, 3u);
  ASSERT_TRUE(rpm->SeekRecord(1) && rpm->ReadValue(false));
  EXPECT_DOUBLE_EQ(static_cast<double>(rpm->CurrentValue), 600);
  // The vehicle's texts end at their first zero byte.
  const std::string vehicle = "Vehicle name: Car\r\nVehicle VIN: WVWZZZ1JZXW000001\r\nModule: ";
  EXPECT_EQ(rpm->CommentText.substr(0, vehicle.size()), vehicle);
  const std::string comment4 = Python(R"(
import json, subprocess, sys
tool, path = sys.argv[1].split('|')
d = json.loads(subprocess.check_output(['/usr/bin/python3', tool, path]))
print(repr([c['comment'] for g in d['groups'] for c in g['channels'] if c['name'] == 'Rpm'][0]))
)",
                                      orvtest::SourceDir() + "/tests/tools/mdfread.py|" + mf4);
  EXPECT_EQ(
      comment4.rfind("'Vehicle name: Car\\r\\nVehicle VIN: WVWZZZ1JZXW000001\\r\\nModule: ", 0), 0u)
      << comment4;
  Reader.CloseAll();
}

// With the range 10-20 s only the messages at 15 s are written, at 5 s; a tab without an event
// table gives no program data.
TEST_F(MdfYvdExportTest, TimeRangeShiftsAndDropsMessages) {
  yvdtest::Recording rec = Sample();
  rec.events.clear();
  auto set = Items(rec);
  ASSERT_NE(set, nullptr);
  TYvdSignalSetExport source(*set);
  Conv.Settings.StartTime = 10;
  Conv.Settings.EndTime = 20;
  for (uint8_t format : {ofMdf, ofMf4}) {
    const std::string out = Dir + "/range" + std::to_string(format);
    ASSERT_EQ(Conv.ExportToFile(out, format, nullptr, &source, nullptr, nullptr, 0, false, true),
              1);
    EXPECT_EQ(Walk(out), "time=5 Speed=20 Rpm=600\ntime=5 Temp=71\nprogram " +
                             std::string(format == ofMdf ? "" : "-") + "\n")
        << int(format);
  }
  Reader.CloseAll();
}

// (2 raw + 4) / 2 becomes a linear conversion, factor 1 and offset 2; raw / (raw + 1), with
// C != 0, the rational one (0, A, B, 0, C, D). In the file: 3.x codes 0 and 9, 4.x 1 and 2.
TEST_F(MdfYvdExportTest, FormulasBecomeLinearOrRationalConversions) {
  yvdtest::Recording rec = Sample();
  rec.items[0].p = {2, 4, 0, 2};
  rec.items[1].p = {1, 0, 1, 1};
  auto set = Items(rec);
  ASSERT_NE(set, nullptr);
  TYvdSignalSetExport source(*set);
  const std::string script = R"(
import json, subprocess, sys
tool, path = sys.argv[1].split('|')
d = json.loads(subprocess.check_output(['/usr/bin/python3', tool, path]))
for c in sorted((c for g in d['groups'] for c in g['channels'] if c['type'] == 0),
                key=lambda c: c['name']):
    print(c['name'], c['conversion'], c['unit'], ' '.join('%.6g' % v for v in c['values']))
)";
  for (uint8_t format : {ofMdf, ofMf4}) {
    const std::string out = Dir + "/conv" + std::to_string(format);
    ASSERT_EQ(Conv.ExportToFile(out, format, nullptr, &source, nullptr, nullptr, 0, false, true),
              1);
    const bool v4 = format == ofMf4;
    EXPECT_EQ(Python(script, orvtest::SourceDir() + "/tests/tools/mdfread.py|" + out),
              std::string("Rpm ") + (v4 ? "2" : "9") + " km/h 0.998004 0.998336 0.998573\n" +
                  "Speed " + (v4 ? "1" : "0") + " km/h 12 22 32\nTemp " + (v4 ? "1" : "0") +
                  " km/h 70 71 72\n")
        << int(format);
  }
  TMDFReader reader(nullptr);
  ASSERT_TRUE(reader.LoadFile(Dir + "/conv" + std::to_string(ofMdf)));
  TmdfCN* speed = reader.GetFile(0)->FindSignalByName("Speed");
  ASSERT_NE(speed, nullptr);
  ASSERT_TRUE(speed->SeekRecord(2) && speed->ReadValue(false));
  EXPECT_DOUBLE_EQ(static_cast<double>(speed->CurrentValue), 32);
  Reader.CloseAll();
}

// The recording's GPS position goes with the items into a group of its own (key 65535), as its
// packed 8 bytes in a 64-bit float, without a conversion, and leaves the set after the export.
TEST_F(MdfYvdExportTest, GpsPositionGetsItsOwnGroup) {
  Reader.UseFixedGPSHandle = true;
  std::string structure;
  for (const std::string& st : vstest::SampleStructures()) {
    Reader.CloseAll();
    yvdtest::Recording probe;
    probe.structure = st;
    probe.tabs = {yvdtest::Tab{}};
    probe.tabs[0].blocks = {{MessageAt(0x0101, 10, 1)}};
    const std::string path = Dir + "/probe.yvd";
    yvdtest::WriteFile(path, probe);
    if (!Reader.LoadFile(path)) continue;
    for (const auto& m : Reader.GetFile(0)->FYVS->Structure().modules)
      if (m.daq_input_tag == 0x0A && m.gps_tag == 0x0A) structure = st;
    if (!structure.empty()) break;
  }
  ASSERT_FALSE(structure.empty());
  Reader.CloseAll();
  const std::array<uint8_t, 8> place{48, 12, 50, 0, 11, 30, 0, 0};
  yvdtest::Recording r;
  r.structure = structure;
  yvdtest::Slot fix;
  fix.handle = 0xE0FF;
  fix.data = place;
  r.tabs = {yvdtest::Tab{}};
  for (uint32_t t : {0u, 1000u, 2000u}) {
    fix.time = t;
    r.tabs[0].blocks.push_back({fix});
  }
  const std::string path = Dir + "/gps.yvd";
  yvdtest::WriteFile(path, r);
  ASSERT_TRUE(Reader.LoadFile(path));
  TyvdRoot* root = Reader.GetFile(0);
  TyvdSignal* gps = root->FindGpsPositionSignal();
  ASSERT_NE(gps, nullptr);
  TyvdSignal* item = nullptr;
  for (auto& s : root->Signals)
    if (!s->IsGps() && item == nullptr) item = s.get();
  ASSERT_NE(item, nullptr);
  std::unique_ptr<TyvdSignalSet> set = Reader.NewSignalSet();
  set->Add(item);
  set->SetTab(0);
  TYvdSignalSetExport source(*set);
  const std::string out = Dir + "/gps.mdf";
  ASSERT_EQ(Conv.ExportToFile(out, ofMdf, nullptr, &source, nullptr, nullptr, 0, false, true), 1)
      << testing::PrintToString(Messages);
  EXPECT_EQ(set->GetCount(), 1);
  EXPECT_EQ(set->IndexOf(gps), -1);
  // An export that cannot create its file takes the position out again too.
  ASSERT_EQ(Conv.ExportToFile(Dir + "/no/gps.mdf", ofMdf, nullptr, &source, nullptr, nullptr, 0,
                              false, true),
            0);
  EXPECT_EQ(set->GetCount(), 1);
  EXPECT_EQ(set->IndexOf(gps), -1);
  TMDFReader reader(nullptr);
  ASSERT_TRUE(reader.LoadFile(out));
  TmdfCN* position = reader.GetFile(0)->FindSignalByName(gps->Name);
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(position->Conversion, nullptr);
  ASSERT_EQ(position->Group->RecordCount, 3u);
  EXPECT_EQ(position->Group->Channels.size(), 2u);  // the time and the position
  double packed;
  std::memcpy(&packed, place.data(), 8);
  ASSERT_TRUE(position->SeekRecord(2) && position->ReadValue(false));
  EXPECT_EQ(static_cast<double>(position->CurrentValue), packed);
  Reader.CloseAll();
}

// Item kinds, each message through its own reader:
//  - a 16-bit float (value bytes, data type 12: the upper half of a single) becomes a 4-byte
//    single;
//  - two items multiplexed on one message get a group each, beyond the message keys; the last
//    messages carry B's multiplexor value, and A still exports all of its own;
//  - table conversions keep their pairs: interpolation (3.x 1, 4.x 4), nearest point (2, 5;
//    raw 19 takes the point 20);
//  - an item logged on event (rate code 0) gets its smallest step as the group's rate, a periodic
//    item keeps its period (50 ms).
TEST_F(MdfYvdExportTest, ItemKindsKeepTheirTypesConversionsAndRates) {
  auto set = ItemKinds();
  ASSERT_NE(set, nullptr);
  TyvdRoot* root = set->GetSignal(0)->Root;
  ASSERT_TRUE(root->FindSignalByName("MuxA")->IsMultiplexed());
  ASSERT_EQ(root->FindSignalByName("Event")->GetSamplingPeriod(), 0);
  TYvdSignalSetExport source(*set);
  // Per group: its data channels with data type, bits, conversion and values, then the rate.
  const std::string script = R"(
import json, subprocess, sys
tool, path = sys.argv[1].split('|')
d = json.loads(subprocess.check_output(['/usr/bin/python3', tool, path]))
lines = []
for g in d['groups']:
    data = [c for c in g['channels'] if c['type'] == 0]
    time = [c for c in g['channels'] if c['type'] == 1][0]
    lines.append(' '.join('%s:%d/%d/%d=%s@%s' % (c['name'], c['data_type'], c['bits'],
                          c['conversion'], ','.join('%g' % v for v in c['values']),
                          ','.join('%g' % v for v in time['values'])) for c in data) +
                 (' rate=%g' % data[0]['rate'] if data[0].get('rate') is not None else ''))
print('\n'.join(sorted(lines)))
)";
  for (uint8_t format : {ofMdf, ofMf4}) {
    const bool v4 = format == ofMf4;
    const std::string out = Dir + "/kinds" + std::to_string(format);
    Messages.clear();
    ASSERT_EQ(Conv.ExportToFile(out, format, nullptr, &source, nullptr, nullptr, 0, false, true), 1)
        << testing::PrintToString(Messages);
    const std::string single = v4 ? "4/32" : "2/32", uint16 = "0/16";
    const std::string conv = v4 ? "1" : "0";
    const auto rate = [&](const char* R) { return v4 ? std::string() : std::string(" rate=") + R; };
    const std::string expected =
        "Event:" + uint16 + "/" + conv + "=1,2,3,4@0,0.03,0.1,0.15" + rate("0.03") + "\n" +
        "Half:" + single + "/" + conv + "=1.5,-2,0.25@0,0.1,0.2" + rate("0.01") + "\n" +
        "Lerp:" + uint16 + "/" + (v4 ? "4" : "1") + "=50,250,400@0,0.1,0.2 Nearest:" + uint16 +
        "/" + (v4 ? "5" : "2") + "=1,2,3@0,0.1,0.2" + rate("0.05") + "\n" + "MuxA:" + uint16 + "/" +
        conv + "=100,101@0,0.2" + rate("0.05") + "\n" + "MuxB:" + uint16 + "/" + conv +
        "=200,201,202@0.1,0.3,0.4" + rate("0.05") + "\n" + "Periodic:" + uint16 + "/" + conv +
        "=7,8,9@0,0.03,0.1" + rate("0.05") + "\n";
    EXPECT_EQ(Python(script, orvtest::SourceDir() + "/tests/tools/mdfread.py|" + out), expected)
        << int(format);
  }
  // The reader of the program reads the 3.20 file alike.
  // Between two keys the MDF reader takes a tabular conversion as steps (the last key at or
  // below the raw value: 19 gives 2), where the recording's nearest-point table and the
  // independent reader take the nearer key.
  TMDFReader reader(nullptr);
  ASSERT_TRUE(reader.LoadFile(Dir + "/kinds" + std::to_string(ofMdf)));
  const std::pair<const char*, std::vector<double>> values[] = {
      {"Half", {1.5, -2, 0.25}}, {"MuxA", {100, 101}},   {"MuxB", {200, 201, 202}},
      {"Lerp", {50, 250, 400}},  {"Nearest", {1, 2, 2}}, {"Event", {1, 2, 3, 4}}};
  for (const auto& [name, expected] : values) {
    TmdfCN* c = reader.GetFile(0)->FindSignalByName(name);
    ASSERT_NE(c, nullptr) << name;
    ASSERT_EQ(c->Group->RecordCount, expected.size()) << name;
    for (size_t k = 0; k < expected.size(); ++k) {
      ASSERT_TRUE(c->SeekRecord(k) && c->ReadValue(false)) << name << k;
      EXPECT_DOUBLE_EQ(static_cast<double>(c->CurrentValue), expected[k]) << name << k;
    }
  }
  Reader.CloseAll();
}

// The MF4 file of every item kind walked by the test-side MF4 walker, block by block from the
// layout, and read by the independent reader: the same groups, channels, times and values.
TEST_F(MdfYvdExportTest, Mf4WalkerAndIndependentReaderAgree) {
  auto set = ItemKinds();
  ASSERT_NE(set, nullptr);
  TYvdSignalSetExport source(*set);
  const std::string out = Dir + "/kinds.mf4";
  ASSERT_EQ(Conv.ExportToFile(out, ofMf4, nullptr, &source, nullptr, nullptr, 0, false, true), 1)
      << testing::PrintToString(Messages);
  mdfw::Walker4 walker(mdfw::ReadFileBytes(out));
  walker.Walk();
  ASSERT_FALSE(testing::Test::HasFailure());
  std::vector<std::string> walked;
  for (const mdfw::Group4& g : walker.Groups) {
    std::string line;
    for (const mdfw::Channel4& c : g.Channels) {
      line += (line.empty() ? "" : " ") + c.Name + ":" + std::to_string(c.Type) + "=";
      for (uint64_t r = 0; r < g.CycleCount; ++r) {
        char v[32];
        std::snprintf(v, sizeof v, "%s%g", r ? "," : "", walker.Value(g, c, r));
        line += v;
      }
    }
    walked.push_back(line);
  }
  std::sort(walked.begin(), walked.end());
  std::string expected;
  for (const std::string& l : walked) expected += l + "\n";
  const std::string read = Python(R"(
import json, subprocess, sys
tool, path = sys.argv[1].split('|')
d = json.loads(subprocess.check_output(['/usr/bin/python3', tool, path]))
lines = [' '.join('%s:%d=%s' % (c['name'], 2 if c['type'] == 1 else c['type'],
                                ','.join('%g' % v for v in c['values']))
                  for c in g['channels']) for g in d['groups']]
print('\n'.join(sorted(lines)))
)",
                                  orvtest::SourceDir() + "/tests/tools/mdfread.py|" + out);
  EXPECT_EQ(read, expected);
  EXPECT_EQ(walker.Groups.size(), 6u);
  EXPECT_NE(expected.find("Nearest:0=1,2,3"), std::string::npos) << expected;
  Reader.CloseAll();
}

// The progress window is a form of the screen, owned by the main form and current while the
// export runs. Whenever the export services the message queue, the widgetset's process hook
// looks at the screen's progress window as it would to draw it: the export's caption, then one
// "Writing" caption per data group, the window shown after its first second with the main form
// disabled; at the end the window is gone and the main form enabled again.
TEST_F(MdfYvdExportTest, ProgressWindowShowsTheExportAndEachGroup) {
  // Each record moves the virtual clock at least once (the step bar reads it), so 12000 records
  // keep each of the two groups running for over a second.
  yvdtest::Recording r = Sample();
  r.tabs[0].blocks.clear();
  yvdtest::Block block;
  for (uint32_t k = 0; k < 12000; ++k) {
    block.push_back(MessageAt(0x0101, 10 * k, static_cast<uint16_t>(k), 500));
    block.push_back(MessageAt(0x0102, 10 * k + 5, 70));
    if (block.size() >= 34) r.tabs[0].blocks.push_back(std::move(block)), block.clear();
  }
  if (!block.empty()) r.tabs[0].blocks.push_back(block);
  auto set = Items(r);
  ASSERT_NE(set, nullptr);
  TYvdSignalSetExport source(*set);
  MainFormScope main;
  ProgressWatch seen(main);
  for (const auto& [format, caption] :
       {std::pair{ofMdf, "Exporting MDF file..."}, std::pair{ofMf4, "Exporting MF4 file..."}}) {
    seen.Clear();
    const std::string out = Dir + (format == ofMdf ? "/progress.mdf" : "/progress.mf4");
    EXPECT_EQ(Conv.ExportToFile(out, format, nullptr, &source, nullptr, nullptr, 0, false, true), 1)
        << testing::PrintToString(Messages);
    EXPECT_EQ(seen.Captions,
              (std::vector<std::string>{caption, "Writing Speed ...", "Writing Temp ..."}));
    ExpectShownAndClosed(seen, main);
    EXPECT_EQ(TaskbarProgressState(), 0);
  }
  Reader.CloseAll();
}

// A file that cannot be created: the message once the progress window is closed (the main form
// enabled again, no progress on the taskbar), result 0, the set as it was, the window gone.
TEST_F(MdfYvdExportTest, UncreatableFileAborts) {
  auto set = Items(Sample());
  ASSERT_NE(set, nullptr);
  TYvdSignalSetExport source(*set);
  MainFormScope main;
  bool closedFirst = false;
  const vcl::TMessageDlgRoutine previous =
      vcl::SetMessageDlgRoutine([&](const vcl::String& Msg, vcl::TMsgDlgType, vcl::TMsgDlgButtons,
                                    int, int, int, const vcl::String&) {
        Messages.push_back(Msg);
        closedFirst = main.Form.Enabled() && TaskbarProgressState() == 0;
        for (vcl::TCustomForm* f : ProgressForms()) closedFirst = closedFirst && !f->Visible();
        return static_cast<int>(vcl::mrOk);
      });
  for (uint8_t format : {ofMdf, ofMf4}) {
    Messages.clear();
    closedFirst = false;
    EXPECT_EQ(Conv.ExportToFile(Dir + "/no/such/out", format, nullptr, &source, nullptr, nullptr, 0,
                                false, true),
              0);
    // The writer names the failure first; the converter's message ends the export.
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ(Messages.back(), "Export process aborted. File cannot be created.");
    EXPECT_TRUE(closedFirst);
    EXPECT_TRUE(ProgressForms().empty());
    EXPECT_EQ(CurrentProgressWindow, nullptr);
    EXPECT_FALSE(std::filesystem::exists(Dir + "/no/such/out"));
    EXPECT_EQ(set->GetCount(), 3);
  }
  vcl::SetMessageDlgRoutine(previous);
  Reader.CloseAll();
}

}  // namespace

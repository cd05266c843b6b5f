// MDF 3.x export of PIN channels through the converter's format 3, read back by the MDF reader:
// one data group per channel, raw records behind the time, the channels' conversions, the time
// range, and the rate of channels with fewer than two records.
#include <cmath>

#include "ExportTestSupport.h"
#include "PinFixtureWriter.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/formats/OrvathPIN.h"

using namespace exporttest;

namespace {

class MdfExportTest : public ExportTest {
 protected:
  // Speed: unsigned 16 bits, (2 raw + 4) / 2, records at 0, 1000 and 2000 ms; One: a signed
  // byte recorded once; Text: a value type the export leaves out; Gear: a value-to-text table.
  std::string PinFile() {
    pinfx::File f;
    pinfx::Channel speed;
    speed.Name = "Speed";
    speed.Unit = "km/h";
    speed.DataType = 4;
    speed.RawSize = 2;
    speed.BitLength = 16;
    speed.ConvType = 1;
    speed.Params = {2, 4, 0, 2};
    speed.StartTime = 0;
    speed.EndTime = 2000;
    speed.Records = {{0, 12, {10, 0}}, {1000, 22, {20, 0}}, {2000, 32, {30, 0}}};
    pinfx::Channel one;
    one.Name = "One";
    one.DataType = 3;
    one.RawSize = 1;
    one.BitLength = 8;
    one.StartTime = one.EndTime = 500;
    one.Records = {{500, -3, {0xFD}}};
    pinfx::Channel text = one;
    text.Name = "Text";
    text.DataType = 7;
    pinfx::Channel gear = one;
    gear.Name = "Gear";
    gear.DataType = 4;
    gear.ConvType = 4;
    gear.Texts = {{1, "first"}, {2, "second"}};
    gear.Records = {{500, 2, {2}}};
    f.Channels = {speed, one, text, gear};
    const std::string path = Dir + "/live.pin";
    pinfx::Save(pinfx::Build(f), path);
    return path;
  }
  static double Value(TmdfCN* C, uint32_t R) {
    if (C == nullptr || !C->SeekRecord(R) || !C->ReadValue(false)) return std::nan("");
    return static_cast<double>(C->CurrentValue);
  }
};

TEST_F(MdfExportTest, PinChannelsBecomeOneDataGroupEach) {
  TPinReader pins(nullptr);
  TPinRoot* root = pins.LoadFile(PinFile());
  ASSERT_NE(root, nullptr);
  TPinSignalSet set(&pins);
  for (TPinChannel* c : root->Channels) set.Add(c);
  const std::string out = Dir + "/live.dat";
  ASSERT_EQ(Conv.ExportToFile(out, ofMdf, nullptr, nullptr, nullptr, &set, 0, false, true), 1);

  // An independent reader of the ASAM layout (tests/tools/mdfread.py) sees the same.
  EXPECT_EQ(Python(R"(
import json, subprocess, sys
d = json.loads(subprocess.check_output(['/usr/bin/python3', sys.argv[1].split('|')[0],
                                        sys.argv[1].split('|')[1]]))
# One record has no step: the writer keeps its least rate, 1 ms.
for c in sorted((c for g in d['groups'] for c in g['channels'] if c['type'] == 0),
                key=lambda c: c['name']):
    print(c['name'], c['rate'], c['unit'], c.get('values') or c.get('texts'))
)",
                   orvtest::SourceDir() + "/tests/tools/mdfread.py|" + out),
            "Gear 0.001 u ['second']\nOne 0.001  [-3.0]\nSpeed 1.0 km/h [12.0, 22.0, 32.0]\n");

  TMDFReader reader(nullptr);
  ASSERT_TRUE(reader.LoadFile(out));
  TmdfRoot* r = reader.GetFile(0);
  ASSERT_EQ(r->DataGroups.size(), 3u);  // Text is left out
  EXPECT_EQ(r->FindSignalByName("Text"), nullptr);
  TmdfCN* speed = r->FindSignalByName("Speed");
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->Group->RecordCount, 3u);
  EXPECT_DOUBLE_EQ(speed->SamplingRate, 1.0);
  EXPECT_EQ(speed->Unit, "km/h");
  for (uint32_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(Value(speed, i), 12.0 + 10 * i) << i;
  EXPECT_DOUBLE_EQ(Value(r->FindSignalByName("One"), 0), -3);
  TmdfCN* gear = r->FindSignalByName("Gear");
  ASSERT_NE(gear, nullptr);
  ASSERT_TRUE(gear->SeekRecord(0) && gear->ReadValue(false));
  EXPECT_EQ(gear->PhysText, "second");
  pins.CloseAll();
}

TEST_F(MdfExportTest, TimeRangeShiftsAndDropsRecords) {
  TPinReader pins(nullptr);
  TPinRoot* root = pins.LoadFile(PinFile());
  ASSERT_NE(root, nullptr);
  TPinSignalSet set(&pins);
  set.Add(root->Channels[0]);
  Conv.Settings.StartTime = 0.5;
  Conv.Settings.EndTime = 1.5;
  const std::string out = Dir + "/range.dat";
  ASSERT_EQ(Conv.ExportToFile(out, ofMdf, nullptr, nullptr, nullptr, &set, 0, false, true), 1);
  TMDFReader reader(nullptr);
  ASSERT_TRUE(reader.LoadFile(out));
  TmdfCN* speed = reader.GetFile(0)->FindSignalByName("Speed");
  ASSERT_NE(speed, nullptr);
  ASSERT_EQ(speed->Group->RecordCount, 1u);  // only the record at 1 s, written at 0.5 s
  EXPECT_DOUBLE_EQ(Value(speed, 0), 22);
  TmdfCN* time = speed->Group->TimeChannel;
  ASSERT_NE(time, nullptr);
  EXPECT_DOUBLE_EQ(Value(time, 0), 0.5);
  pins.CloseAll();
}

TEST_F(MdfExportTest, RateAndFailures) {
  struct Case {
    uint32_t First, Last;
    int64_t Count;
    double Rate;
  };
  for (const Case& c :
       {Case{0, 1000, 2, 1.0}, Case{500, 500, 1, 0}, Case{0, 0, 0, 0}, Case{0, 3000, 4, 1.0}})
    EXPECT_DOUBLE_EQ(TRecordingConverter::PinRecordRate(c.First, c.Last, c.Count), c.Rate)
        << c.Count;

  TPinReader pins(nullptr);
  TPinRoot* root = pins.LoadFile(PinFile());
  ASSERT_NE(root, nullptr);
  TPinSignalSet set(&pins);
  set.Add(root->Channels[0]);
  EXPECT_EQ(Conv.ExportToFile(Dir + "/no/such/folder/x.dat", ofMdf, nullptr, nullptr, nullptr, &set,
                              0, false, true),
            0);
  EXPECT_TRUE(HasMessage("Export process aborted. File cannot be created."));
  EXPECT_EQ(Conv.ExportToFile("/dev/full", ofMdf, nullptr, nullptr, nullptr, &set, 0, false, true),
            0);
  pins.CloseAll();
}

// The independent reader itself, against the corpus files' known values.
TEST_F(MdfExportTest, IndependentReaderAgreesWithTheCorpus) {
  const std::string out =
      Python(R"(
import json, subprocess, sys
tool, corpus = sys.argv[1].split('|')
expected = json.load(open(corpus + '/expected.json'))
for f, chans in sorted(expected.items()):
    d = json.loads(subprocess.check_output(['/usr/bin/python3', tool, corpus + '/' + f]))
    got = {c['name']: (c, g) for g in d['groups'] for c in g['channels']}
    bad = 0
    for name, e in chans.items():
        c, g = got[name]
        t = [x for x in g['channels'] if x['type'] == 1][0]['values']
        v = c.get('values')
        bad += (len(v) != len(e['v']) or c['unit'] != e['unit'] or
                any(abs(a - b) > 1e-6 * max(1, abs(b)) for a, b in zip(v, e['v'])) or
                any(abs(a - b) > 1e-9 for a, b in zip(t, e['t'])))
    print(f, len(chans), bad)
)",
             orvtest::SourceDir() + "/tests/tools/mdfread.py|" + orvtest::CorpusDir() + "/mdf");
  EXPECT_EQ(out,
            "vehicle_214.mdf 8 0\nvehicle_300.mdf 8 0\nvehicle_320.mdf 8 0\nvehicle_330.mdf 8 0\n");
}

}  // namespace

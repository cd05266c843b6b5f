// MDF 3.x export of PIN channels through the converter's format 3, read back by the MDF reader:
// one data group per channel, raw records behind the time, the channels' conversions, the time
// range, and the rate of channels with fewer than two records.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "ExportTestSupport.h"
#include "PinFixtureWriter.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "viewer/export/MergeForms.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/formats/MDFSignalSet.h"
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
  // An unsigned 16-bit channel with the records given.
  static pinfx::Channel Word(const char* Name, std::vector<pinfx::Record> Records) {
    pinfx::Channel c;
    c.Name = Name;
    c.DataType = 4;
    c.RawSize = 2;
    c.BitLength = 16;
    c.EndTime = Records.empty() ? 0 : Records.back().Time;
    c.Records = std::move(Records);
    return c;
  }
  // The channels saved as PIN file Name in the test folder, loaded by Pins, every one in Set.
  std::string LoadChannels(const std::vector<pinfx::Channel>& Channels, const std::string& Name,
                           TPinReader& Pins, TPinSignalSet& Set) {
    pinfx::File f;
    f.Channels = Channels;
    const std::string path = Dir + "/" + Name;
    pinfx::Save(pinfx::Build(f), path);
    if (TPinRoot* root = Pins.LoadFile(path))
      for (TPinChannel* c : root->Channels) Set.Add(c);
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

// A channel whose records cannot all be read (a live channel's file shorter than its counts when
// the export reads it) ends its group at the first failed read: the records read are written and
// the other channels follow.
TEST_F(MdfExportTest, UnreadableRecordEndsItsGroup) {
  const std::vector<pinfx::Record> records = {{0, 1, {1, 0}}, {1000, 2, {2, 0}}};
  TPinReader pins(nullptr);
  TPinSignalSet set(&pins);
  const std::string path =
      LoadChannels({Word("First", records), Word("Speed", records)}, "short.pin", pins, set);
  ASSERT_EQ(set.GetCount(), 2);
  // The last record of the file (Speed's second) loses its last byte after the load.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
  const std::string out = Dir + "/short.dat";
  ASSERT_EQ(Conv.ExportToFile(out, ofMdf, nullptr, nullptr, nullptr, &set, 0, false, true), 1);
  TMDFReader reader(nullptr);
  ASSERT_TRUE(reader.LoadFile(out));
  TmdfCN* whole = reader.GetFile(0)->FindSignalByName("First");
  TmdfCN* cut = reader.GetFile(0)->FindSignalByName("Speed");
  ASSERT_TRUE(whole != nullptr && cut != nullptr);
  EXPECT_EQ(whole->Group->RecordCount, 2u);
  EXPECT_EQ(cut->Group->RecordCount, 1u);
  EXPECT_DOUBLE_EQ(Value(cut, 0), 1);
  pins.CloseAll();
}

// The PIN export's progress window is the current one, owned by the main form, and names each
// channel as its group is written; 12000 records a channel keep each group over a second.
TEST_F(MdfExportTest, ProgressWindowNamesEachChannel) {
  std::vector<pinfx::Record> records;
  for (uint32_t k = 0; k < 12000; ++k) records.push_back({10 * k, 1, {1, 0}});
  TPinReader pins(nullptr);
  TPinSignalSet set(&pins);
  LoadChannels({Word("Speed", records), Word("Load", records)}, "long.pin", pins, set);
  ASSERT_EQ(set.GetCount(), 2);
  MainFormScope main;
  ProgressWatch seen(main);
  ASSERT_EQ(
      Conv.ExportToFile(Dir + "/long.dat", ofMdf, nullptr, nullptr, nullptr, &set, 0, false, true),
      1);
  EXPECT_EQ(seen.Captions, (std::vector<std::string>{"Writing Speed ...", "Writing Load ..."}));
  ExpectShownAndClosed(seen, main);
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

// Three copies of one recording merged into one file: their channels agree, so no duplicate
// form; the file order form lists them and Apply writes every channel's samples three times.
class MergeTest : public MdfExportTest {
 protected:
  void Load(int Copies) {
    for (int i = 0; i < Copies; ++i) {
      const std::string path = Dir + "/copy" + std::to_string(i) + ".mdf";
      std::filesystem::copy_file(orvtest::CorpusDir() + "/mdf/vehicle_320.mdf", path,
                                 std::filesystem::copy_options::overwrite_existing);
      ASSERT_TRUE(Reader.LoadFile(path));
    }
    for (int i = 0; i < Reader.GetFileCount(); ++i)
      for (TmdfCN* c : Reader.GetFile(i)->Channels)
        if (c->ChannelType == 0) Set.Add(c);
  }
  uint8_t Export(const std::string& Out) {
    return Conv.ExportToFile(Out, ofMdf, &Set, nullptr, nullptr, nullptr, 0, false, true);
  }
  TMDFReader Reader{nullptr};
  TmdfSignalSet Set{&Reader};
};

TEST_F(MergeTest, FileOrderApplyMergesAndCancelWritesNothing) {
  Load(3);
  std::vector<std::string> listed, shown;
  vcl::ScriptModalForm([&](vcl::TCustomForm& F) {
    shown.push_back(F.Name());
    auto& form = static_cast<TfrmFileOrder&>(F);
    for (int r = 1; r < form.gridFiles->RowCount(); ++r)
      listed.push_back(form.gridFiles->Cells(1, r));
    EXPECT_FALSE(form.actMoveUp->Enabled());  // the first file cannot move up
    vcl::user::Click(*form.btnApply);
  });
  const std::string out = Dir + "/merged.dat";
  ASSERT_EQ(Export(out), 1);
  EXPECT_EQ(shown, std::vector<std::string>{"frmFileOrder"});
  EXPECT_EQ(listed, (std::vector<std::string>{"copy0.mdf", "copy1.mdf", "copy2.mdf"}));

  TMDFReader back(nullptr);
  ASSERT_TRUE(back.LoadFile(out));
  for (const char* name : {"Speed", "Battery"}) {
    TmdfCN* merged = back.GetFile(0)->FindSignalByName(name);
    TmdfCN* source = Reader.GetFile(0)->FindSignalByName(name);
    ASSERT_NE(merged, nullptr) << name;
    const uint32_t n = source->Group->RecordCount;
    ASSERT_EQ(merged->Group->RecordCount, 3 * n) << name;
    double last = -1;
    for (uint32_t r = 0; r < 3 * n; ++r) {
      EXPECT_DOUBLE_EQ(Value(merged, r), Value(source, r % n)) << name << " " << r;
      const double t = Value(merged->Group->TimeChannel, r);
      EXPECT_GE(t, last) << name << " " << r;  // the times run on across the copies
      last = t;
    }
  }

  vcl::ScriptModalForm(
      [](vcl::TCustomForm& F) { vcl::user::Click(*static_cast<TfrmFileOrder&>(F).btnCancel); });
  EXPECT_EQ(Export(Dir + "/cancelled.dat"), 0);
  EXPECT_FALSE(std::filesystem::exists(Dir + "/cancelled.dat"));
  // A write that fails is no success.
  vcl::ScriptModalForm(
      [](vcl::TCustomForm& F) { vcl::user::Click(*static_cast<TfrmFileOrder&>(F).btnApply); });
  EXPECT_EQ(Export(Dir + "/no/such/folder/merged.dat"), 0);
  EXPECT_EQ(vcl::PendingModalScripts(), 0u);
}

TEST_F(MergeTest, ADuplicateAtAnotherRateAsksWhichCopiesMerge) {
  Load(2);
  Reader.GetFile(1)->FindSignalByName("Battery")->SamplingRate = 0.5;
  // Merge: nothing included yet, so disabled; the other rate's row turns grey once the first
  // copy is included, and cannot be included.
  vcl::ScriptModalForm([](vcl::TCustomForm& F) {
    auto& form = static_cast<TfrmDuplicateSignal&>(F);
    EXPECT_EQ(form.Caption(), "Duplicate signal [Battery]");
    ASSERT_EQ(form.Channels().size(), 2u);
    EXPECT_FALSE(form.btnOK->Enabled());
    form.gridSignals->UserClickCell(0, 1);
    EXPECT_TRUE(form.btnOK->Enabled());
    EXPECT_EQ(form.CheckOf(1), TMergeCheck::Checked);
    EXPECT_EQ(form.CheckOf(2), TMergeCheck::Inactive);
    form.gridSignals->UserClickCell(0, 2);
    EXPECT_EQ(form.CheckOf(2), TMergeCheck::Inactive);
    vcl::user::Click(*form.btnOK);
  });
  vcl::ScriptModalForm(
      [](vcl::TCustomForm& F) { vcl::user::Click(*static_cast<TfrmFileOrder&>(F).btnApply); });
  ASSERT_EQ(Export(Dir + "/kept.dat"), 1);
  {
    TMDFReader back(nullptr);
    ASSERT_TRUE(back.LoadFile(Dir + "/kept.dat"));
    TmdfCN* battery = back.GetFile(0)->FindSignalByName("Battery");
    ASSERT_NE(battery, nullptr);
    EXPECT_EQ(battery->Group->RecordCount,
              Reader.GetFile(0)->FindSignalByName("Battery")->Group->RecordCount);
  }
  // "Don't merge" drops the name; Cancel stops the export.
  Set.Clear();
  for (int i = 0; i < Reader.GetFileCount(); ++i)
    for (TmdfCN* c : Reader.GetFile(i)->Channels)
      if (c->ChannelType == 0) Set.Add(c);
  vcl::ScriptModalForm(
      [](vcl::TCustomForm& F) { vcl::user::Click(*static_cast<TfrmDuplicateSignal&>(F).btnSkip); });
  vcl::ScriptModalForm(
      [](vcl::TCustomForm& F) { vcl::user::Click(*static_cast<TfrmFileOrder&>(F).btnApply); });
  ASSERT_EQ(Export(Dir + "/skipped.dat"), 1);
  {
    TMDFReader back(nullptr);
    ASSERT_TRUE(back.LoadFile(Dir + "/skipped.dat"));
    EXPECT_EQ(back.GetFile(0)->FindSignalByName("Battery"), nullptr);
    EXPECT_NE(back.GetFile(0)->FindSignalByName("Speed"), nullptr);
  }
  Set.Clear();
  for (int i = 0; i < Reader.GetFileCount(); ++i)
    for (TmdfCN* c : Reader.GetFile(i)->Channels)
      if (c->ChannelType == 0) Set.Add(c);
  vcl::ScriptModalForm([](vcl::TCustomForm& F) {
    vcl::user::Click(*static_cast<TfrmDuplicateSignal&>(F).btnCancel);
  });
  EXPECT_EQ(Export(Dir + "/aborted.dat"), 0);
  EXPECT_FALSE(std::filesystem::exists(Dir + "/aborted.dat"));
  EXPECT_EQ(vcl::PendingModalScripts(), 0u);
}

// The report viewer: one report alone in the memo; several in the list; Save proposes the
// report's name with " report.txt", whatever the path's delimiter.
TEST_F(MdfExportTest, ReportViewerShowsAndSavesReports) {
  const std::string a = Dir + "/C:\\out\\run1.csv", b = Dir + "/run2.csv";
  // The platform's file layer reads "\\" as a folder delimiter.
  std::filesystem::create_directories(Dir + "/C:/out");
  std::ofstream(Dir + "/C:/out/run1.csv") << "first report\n";
  std::ofstream(b) << "second report\n";
  {
    TfrmReportViewer one(nullptr);
    one.Reports = {a};
    vcl::ScriptModalForm([&](vcl::TCustomForm&) {
      EXPECT_FALSE(one.lstReports->Visible());
      EXPECT_FALSE(one.reportSplitter->Visible());
      EXPECT_EQ(one.memReport->Text(), "first report");
      std::string proposed;
      vcl::ScriptDialog([&](vcl::TCommonDialog& D) {
        auto& save = static_cast<vcl::TSaveDialog&>(D);
        proposed = save.FileName;
        save.FileName = Dir + "/saved.txt";
        return true;
      });
      vcl::user::Click(*one.btnSave);
      EXPECT_EQ(proposed, "run1 report.txt");
      vcl::user::Click(*one.btnClose);
    });
    EXPECT_EQ(one.ShowModal(), vcl::mrCancel);
    EXPECT_EQ(Read(Dir + "/saved.txt").substr(0, 12), "first report");
  }
  TfrmReportViewer two(nullptr);
  two.Reports = {a, b};
  vcl::ScriptModalForm([&](vcl::TCustomForm&) {
    EXPECT_TRUE(two.lstReports->Visible());
    EXPECT_TRUE(two.reportSplitter->Visible());
    vcl::user::Select(*two.lstReports, 1);
    EXPECT_EQ(two.memReport->Text(), "second report");
    vcl::user::Click(*two.btnClose);
  });
  two.ShowModal();
  EXPECT_EQ(vcl::PendingModalScripts(), 0u);
  EXPECT_EQ(vcl::PendingDialogScripts(), 0u);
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

// Exports of logger recordings of the fixture writer: the recording reader's signal set bound to
// the converter, its items extracted tab by tab and written as CSV, read back by Python's csv.
#include <filesystem>

#include "ExportTestSupport.h"
#include "file_size_limit.h"
#include "VehicleStructureWriter.h"
#include "YvdFixtureWriter.h"
#include "viewer/export/YvdExportSource.h"
#include "viewer/export/YvdExtraction.h"
#include "viewer/formats/CSData.h"
#include "viewer/formats/CSSignalSet.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignalSet.h"

using namespace exporttest;

namespace {

// Slots in time order packed as a logger writes them: 36 to a block (the last one carried into
// the next block), 35 in the tab's last block.
yvdtest::Tab Pack(const std::vector<yvdtest::Slot>& Slots) {
  yvdtest::Tab t;
  for (size_t k = 0; k < Slots.size();) {
    const size_t left = Slots.size() - k;
    const size_t n = left <= 35 ? left : std::min<size_t>(36, left - 1);
    t.blocks.emplace_back(Slots.begin() + static_cast<std::ptrdiff_t>(k),
                          Slots.begin() + static_cast<std::ptrdiff_t>(k + n));
    k += n;
  }
  return t;
}
yvdtest::Slot At(uint16_t Handle, uint32_t Time, uint16_t Value) {
  yvdtest::Slot s;
  s.handle = Handle;
  s.time = Time;
  s.data[0] = static_cast<uint8_t>(Value);
  s.data[1] = static_cast<uint8_t>(Value >> 8);
  return s;
}

class YvdExportTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    Reader.SetIndexFolder(Dir + "/Indexes");
  }
  TyvdRoot* Load(const yvdtest::Recording& R) {
    const std::string path = Dir + "/rec.yvd";
    yvdtest::WriteFile(path, R);
    return Reader.LoadFile(path) ? Reader.GetFile(0) : nullptr;
  }
  // The recording's Speed in a signal set of its first tab (null: not loaded).
  std::unique_ptr<TyvdSignalSet> SpeedOfFirstTab(const yvdtest::Recording& R) {
    TyvdRoot* root = Load(R);
    if (root == nullptr) return nullptr;
    std::unique_ptr<TyvdSignalSet> set = Reader.NewSignalSet();
    if (set->Add(root->FindSignalByName("Speed")) != 0) return nullptr;
    set->SetTab(0);
    return set;
  }
  // The columns of a CSV export as Python's csv module reads them: "name: t=v t=v ..." lines.
  std::string Columns(const std::string& File) {
    return Python(R"(
import sys, csv
rows = list(csv.reader(open(sys.argv[1], newline='')))
names = rows[1][1:]
for i, n in enumerate(names):
    cells = ['%g=%g' % (float(r[0]), float(r[i + 1])) for r in rows[5:] if r[i + 1] != '']
    print(n + ': ' + ' '.join(cells))
)",
                  File);
  }
  // The files of every item of Source extracted from the first tab.
  static std::vector<TyddExtractedFile> ExtractFirstTab(TYvdSignalSetExport& Source) {
    TdvExportExtractSettings s;
    s.Tab = 0;
    s.Handles = Source.GetItemHandles();
    std::vector<TyddExtractedFile> files;
    EXPECT_TRUE(Source.ExtractToCacheFiles(s, files));
    return files;
  }
  static size_t Count(const std::string& Text, const std::string& Part) {
    size_t n = 0;
    for (size_t p = Text.find(Part); p != std::string::npos; p = Text.find(Part, p + 1)) ++n;
    return n;
  }
  TYVDReader Reader;
};

// Two items of one tab: Speed every 10 ms (values 0..39), Rpm every 20 ms (values 500..519).
TEST_F(YvdExportTest, ItemsOfARecordingTabGoToCsv) {
  yvdtest::Recording r;
  r.items = {yvdtest::Item{1, 0x0101, "Speed", 0, 16, 0, true},
             yvdtest::Item{2, 0x0202, "Rpm", 0, 16, 0, true}};
  std::vector<yvdtest::Slot> slots;
  for (uint16_t k = 0; k < 40; ++k) {
    slots.push_back(At(0x0101, 10u * k, k));
    if (k % 2 == 0) slots.push_back(At(0x0202, 10u * k + 1, static_cast<uint16_t>(500 + k / 2)));
  }
  r.tabs.push_back(Pack(slots));
  TyvdRoot* root = Load(r);
  ASSERT_NE(root, nullptr);
  std::unique_ptr<TyvdSignalSet> set = Reader.NewSignalSet();
  ASSERT_EQ(set->Add(root->FindSignalByName("Speed")), 0);
  ASSERT_EQ(set->Add(root->FindSignalByName("Rpm")), 1);
  set->SetTab(0);
  TYvdSignalSetExport source(*set);
  EXPECT_EQ(source.GetItemHandles(), (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(source.GetTabCount(), 1);
  EXPECT_DOUBLE_EQ(source.GetTabStartDateTime(0), root->Tabs[0].StartDateTime);
  ASSERT_EQ(Conv.ExportToFile(Dir + "/out.csv", ofCsv, nullptr, &source, nullptr, nullptr, -1,
                              false, true),
            1);
  std::string speed = "Speed:", rpm = "Rpm:";
  char cell[64];
  for (int k = 0; k < 40; ++k) {
    std::snprintf(cell, sizeof cell, " %g=%d", k * 0.01, k);
    speed += cell;
    if (k % 2 == 0) {
      std::snprintf(cell, sizeof cell, " %g=%d", k * 0.01 + 0.001, 500 + k / 2);
      rpm += cell;
    }
  }
  EXPECT_EQ(Columns(Dir + "/out.csv"), speed + "\n" + rpm + "\n");
}

// One file per tab that holds enough points; the tab under the minimum writes nothing. The
// export's time window cuts each tab's samples.
TEST_F(YvdExportTest, EachTabGoesToItsOwnFileWithinTheWindow) {
  yvdtest::Recording r;
  const auto ramp = [](int Count, uint16_t Base) {
    std::vector<yvdtest::Slot> slots;
    for (int k = 0; k < Count; ++k)
      slots.push_back(At(0x0101, 10u * static_cast<uint32_t>(k), static_cast<uint16_t>(Base + k)));
    return Pack(slots);
  };
  r.tabs = {ramp(50, 0), ramp(5, 100), ramp(60, 1000)};
  TyvdRoot* root = Load(r);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Tabs.size(), 3u);
  std::unique_ptr<TyvdSignalSet> set = Reader.NewSignalSet();
  ASSERT_EQ(set->Add(root->FindSignalByName("Speed")), 0);
  set->SetTab(0);
  TYvdSignalSetExport source(*set);
  Hub.ChartMinimumItemSamples = 20;
  Conv.Settings.StartTime = 0.2;
  Conv.Settings.EndTime = 0.3;
  ASSERT_EQ(Conv.ExportToFile(Dir + "/tabs.csv", ofCsv, nullptr, &source, nullptr, nullptr, -1,
                              false, true),
            1);
  EXPECT_FALSE(Exists(Dir + "/tabs [2].csv"));
  const auto column = [](int Base) {
    std::string c = "Speed:";
    char cell[64];
    for (int k = 20; k <= 30; ++k) {
      std::snprintf(cell, sizeof cell, " %g=%d", k * 0.01, Base + k);
      c += cell;
    }
    return c + "\n";
  };
  EXPECT_EQ(Columns(Dir + "/tabs [1].csv"), column(0));
  EXPECT_EQ(Columns(Dir + "/tabs [3].csv"), column(1000));
}

// An extraction that fails (here: the temporary folder is gone) gives no files; the export
// then fails and writes nothing, rather than a file short of the tab's items.
TEST_F(YvdExportTest, FailedExtractionFailsTheExport) {
  yvdtest::Recording r;
  std::vector<yvdtest::Slot> slots;
  for (uint16_t k = 0; k < 40; ++k) slots.push_back(At(0x0101, 10u * k, k));
  r.tabs.push_back(Pack(slots));
  std::unique_ptr<TyvdSignalSet> set = SpeedOfFirstTab(r);
  ASSERT_NE(set, nullptr);
  TYvdSignalSetExport source(*set);
  const std::string temp = Dir + "/gone";
  GetDvUtils()->SetTempFolder(temp);
  std::filesystem::remove(temp);
  TdvExportExtractSettings settings;
  settings.Tab = 0;
  settings.Handles = {1};
  std::vector<TyddExtractedFile> files;
  EXPECT_FALSE(source.ExtractToCacheFiles(settings, files));
  EXPECT_TRUE(files.empty());

  // A disk that fills during the pass (a file-size limit, as a full disk): False, and the files
  // the extraction made are gone.
  set.reset();
  Reader.CloseAll();
  GetDvUtils()->SetTempFolder(Dir + "/full");
  std::filesystem::create_directories(Dir + "/full");
  yvdtest::Recording many;
  std::vector<yvdtest::Slot> longer;
  for (uint32_t k = 0; k < 5000; ++k) longer.push_back(At(0x0101, 10 * k, 1));
  many.tabs.push_back(Pack(longer));
  std::unique_ptr<TyvdSignalSet> full = SpeedOfFirstTab(many);
  ASSERT_NE(full, nullptr);
  TYvdSignalSetExport fullSource(*full);
  bool extracted = true;
  {
    orvtest::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Set());
    extracted = fullSource.ExtractToCacheFiles(settings, files);
  }
  EXPECT_FALSE(extracted);
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(std::filesystem::is_empty(Dir + "/full"));

  // A source that wrote its files and still reports a failure.
  struct Failing : FakeYvd {
    using FakeYvd::FakeYvd;
    bool ExtractToCacheFiles(const TdvExportExtractSettings& S,
                             std::vector<TyddExtractedFile>& F) override {
      FakeYvd::ExtractToCacheFiles(S, F);
      return false;
    }
  };
  GetDvUtils()->SetTempFolder(Dir + "/tmp");
  Failing y(Dir);
  Series s;
  for (int k = 0; k < 30; ++k) s.T.push_back(k * 0.1), s.V.push_back(k);
  y.Tabs = {{{"A", "V", s}}};
  EXPECT_EQ(Export(y, "f.csv", ofCsv), 0);
  EXPECT_FALSE(Exists(Dir + "/f.csv"));
  EXPECT_TRUE(HasMessage("f.csv"));
}

// Calculated signals go out beside the recording's items: one without a rate at its input's
// sample times, ones with a rate at each step over their YVD inputs' span, or over every
// item's span when they have no YVD input. The bit masks read Speed's raw value at each
// evaluation time from the recording, with no input hook of their own.
TEST_F(YvdExportTest, CalculatedSignalsAreComputedOverTheTab) {
  yvdtest::Recording r;
  r.items = {yvdtest::Item{1, 0x0101, "Speed", 0, 16, 0, true},
             yvdtest::Item{2, 0x0202, "Rpm", 0, 16, 0, true}};
  std::vector<yvdtest::Slot> slots;
  // Speed every 10 ms up to 390 ms, Rpm every 20 ms up to 780 ms.
  for (uint16_t k = 0; k < 80; ++k) {
    if (k < 40) slots.push_back(At(0x0101, 10u * k, k));
    if (k % 2 == 0) slots.push_back(At(0x0202, 10u * k, static_cast<uint16_t>(500 + k / 2)));
  }
  r.tabs.push_back(Pack(slots));
  TyvdRoot* root = Load(r);
  ASSERT_NE(root, nullptr);
  std::unique_ptr<TyvdSignalSet> set = Reader.NewSignalSet();
  ASSERT_EQ(set->Add(root->FindSignalByName("Speed")), 0);
  ASSERT_EQ(set->Add(root->FindSignalByName("Rpm")), 1);
  set->SetTab(0);
  TYvdSignalSetExport source(*set);

  const auto speedInput = [] {
    auto in = std::make_unique<TcsItemRecord>();
    in->Kind = 1;
    in->Id = 1;
    return in;
  };
  TcsDataBitwise odd(nullptr, nullptr);
  odd.Name = "Odd";
  odd.SetMode(1, "", 1);
  odd.Input = speedInput();
  TcsDataCustom masked(nullptr, nullptr);
  masked.Name = "Masked";
  masked.SetMethodBinaryAND(speedInput(), 6);
  masked.SetRate(100);
  TcsDataCustom level(nullptr, nullptr);
  level.Name = "Level";
  level.SetMethodConst(2.5);
  level.SetRate(100);
  TcsSignalSet cs(nullptr);
  cs.Add(&odd);
  cs.Add(&masked);
  cs.Add(&level);

  ASSERT_EQ(
      Conv.ExportToFile(Dir + "/calc.csv", ofCsv, nullptr, &source, &cs, nullptr, -1, false, true),
      1);
  const std::string out = Columns(Dir + "/calc.csv");
  std::string oddColumn = "Odd:", levelColumn = "Level:";
  char cell[64];
  for (int k = 0; k < 40; ++k) {
    std::snprintf(cell, sizeof cell, " %g=%d", k * 0.01, k & 1);
    oddColumn += cell;
  }
  for (int k = 0; k < 8; ++k) {
    std::snprintf(cell, sizeof cell, " %g=2.5", k * 0.1);
    levelColumn += cell;
  }
  EXPECT_NE(out.find("\n" + oddColumn + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nMasked: 0=0 0.1=2 0.2=4 0.3=6\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n" + levelColumn + "\n"), std::string::npos) << out;

  // Calculated signals alone are nothing to export.
  EXPECT_EQ(
      Conv.ExportToFile(Dir + "/none.csv", ofCsv, nullptr, nullptr, &cs, nullptr, -1, false, true),
      0);
  EXPECT_FALSE(Exists(Dir + "/none.csv"));
}

// The route of a recording with a GPS receiver: the position messages of each tab as a track
// (one without a fix is left out), start and end marks from the tab's start and duration;
// the KML file is accepted by xmllint and gpsbabel reads the decoded positions back.
TEST_F(YvdExportTest, GpsRouteOfARecordingGoesToKml) {
  Reader.UseFixedGPSHandle = true;
  std::string structure;
  for (const std::string& s : vstest::SampleStructures()) {
    Reader.CloseAll();
    yvdtest::Recording probe;
    probe.structure = s;
    probe.tabs.push_back(Pack({At(0x0101, 10, 1)}));
    TyvdRoot* root = Load(probe);
    if (root == nullptr) continue;
    for (const auto& m : root->FYVS->Structure().modules)
      if (m.daq_input_tag == 0x0A && m.gps_tag == 0x0A) structure = s;
    if (!structure.empty()) break;
  }
  ASSERT_FALSE(structure.empty());
  Reader.CloseAll();
  // Degrees, minutes, hundredths and ten-thousandths of minutes, for latitude then longitude.
  const auto position = [](uint32_t Time, std::array<uint8_t, 8> Data) {
    yvdtest::Slot s;
    s.handle = 0xE0FF;
    s.time = Time;
    s.data = Data;
    return s;
  };
  yvdtest::Recording r;
  r.structure = structure;
  r.tabs.push_back(Pack({position(0, {48, 12, 50, 0, 11, 30, 0, 0}),
                         position(2000, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
                         position(90000, {48, 13, 0, 0, 11, 31, 20, 0})}));
  r.tabs.push_back(Pack({position(500, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}));
  r.tabs[1].hour = 14;
  TyvdRoot* root = Load(r);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Tabs.size(), 2u);
  ASSERT_NE(root->FindGpsPositionSignal(), nullptr);

  const std::string file = Dir + "/route.kml";
  ASSERT_TRUE(Conv.ExportGpsRoute(file, root, true));
  EXPECT_EQ(Run("xmllint --noout '" + file + "'"), "");
  const std::string text = Read(file);
  EXPECT_NE(text.find("rec.yvd [recording 001]"), std::string::npos) << text;
  EXPECT_NE(text.find("rec.yvd [recording 002]"), std::string::npos);
  // Only the first tab has decodable positions: one pair of marks, ending 90 s after the start.
  EXPECT_NE(text.find("Datalog started at 15/06/2024 13:45:30"), std::string::npos) << text;
  EXPECT_NE(text.find("Datalog ended at 15/06/2024 13:47:00"), std::string::npos) << text;
  EXPECT_EQ(text.find("Datalog started at 15/06/2024 14:"), std::string::npos);
  const std::string tracks = Run("gpsbabel -t -i kml -f '" + file + "' -o unicsv -F -");
  // The first tab's track; the second tab's coordinates are empty (gpsbabel reads them as a
  // malformed point after it).
  const std::string track = "1,48.208333,11.500000,0.0\r\n2,48.216667,11.520000,0.0\r\n";
  EXPECT_NE(tracks.find("Latitude,Longitude,Altitude\r\n" + track), std::string::npos) << tracks;
  EXPECT_EQ(tracks.find("-257"), std::string::npos) << tracks;
  EXPECT_EQ(Count(text, "Beginning of log"), 1u);

  // The same recording by file name through the reader; a file that cannot be loaded is left out.
  BindYvdKmlLoader(Conv, Reader);
  ASSERT_TRUE(Conv.ExportKml(Dir + "/files.kml", {Dir + "/missing.yvd", Dir + "/rec.yvd"}, true));
  const std::string files = Read(Dir + "/files.kml");
  EXPECT_NE(files.find("#File1Recording1"), std::string::npos);
  EXPECT_EQ(files.find("File0Recording"), std::string::npos);
  EXPECT_NE(Run("gpsbabel -t -i kml -f '" + Dir + "/files.kml' -o unicsv -F -").find(track),
            std::string::npos);

  EXPECT_FALSE(Conv.ExportGpsRoute(Dir + "/no/such/folder/route.kml", root, true));
}

// The messages report of one item: header, 129 dashes and one line per message of the item
// (the other item's messages are passed over), at most Count lines, times of day from the tab
// start; a file that cannot be created gives false.
TEST_F(YvdExportTest, MessagesReportOfAnItem) {
  yvdtest::Recording r;
  r.items = {yvdtest::Item{1, 0x0101, "Speed", 0, 16, 0, true},
             yvdtest::Item{2, 0x0202, "Rpm", 0, 16, 0, true}};
  std::vector<yvdtest::Slot> slots;
  for (uint16_t k = 0; k < 40; ++k) {
    slots.push_back(At(0x0202, 10u * k, 7));
    slots.push_back(At(0x0101, 10u * k + 5, static_cast<uint16_t>(1000 + k)));
  }
  r.tabs.push_back(Pack(slots));
  TyvdRoot* root = Load(r);
  ASSERT_NE(root, nullptr);
  TyvdSignal* speed = root->FindSignalByName("Speed");
  ASSERT_NE(speed, nullptr);
  Conv.OnFormatTimeOfDay = [](vcl::TDateTime T) { return vcl::FormatDateTime("hh:nn:ss.zzz", T); };
  const std::string file = Dir + "/speed.txt";
  ASSERT_TRUE(Conv.ExportYvdMessagesToText(file, speed, 0, 3));
  const std::string text = Read(file);
  std::vector<std::string> lines;
  for (size_t p = 0, e; (e = text.find("\r\n", p)) != std::string::npos; p = e + 2)
    lines.push_back(text.substr(p, e - p));
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_EQ(lines[0],
            " Record    | Time           | Raw                 | Physical            | "
            "Message                 | Notes");
  EXPECT_EQ(lines[1], std::string(129, '-'));
  for (int k = 0; k < 3; ++k) {
    char head[64];
    std::snprintf(head, sizeof head, "%10d  00:00:00.%03d  ", k + 1, 10 * k + 5);
    const std::string value = TRecordingConverter::FormatFloatColumn(20, 10, false, 1000 + k);
    EXPECT_EQ(lines[static_cast<size_t>(k) + 2].substr(0, 70),
              std::string(head) + value + "  " + value + "  ")
        << lines[static_cast<size_t>(k) + 2];
  }
  EXPECT_FALSE(Conv.ExportYvdMessagesToText(Dir + "/no/dir/x.txt", speed, 0, 3));
  EXPECT_FALSE(Conv.ExportYvdMessagesToText(Dir + "/tab.txt", speed, 1, 3));
  EXPECT_FALSE(Exists(Dir + "/tab.txt"));
}

}  // namespace

// ================================================================ extraction

namespace {

// The (time, value) records of a point-cache file.
std::vector<std::pair<double, double>> Records(const std::string& File) {
  std::vector<std::pair<double, double>> r;
  FILE* f = std::fopen(File.c_str(), "rb");
  if (f == nullptr) return r;
  double tv[2];
  while (std::fread(tv, sizeof tv, 1, f) == 1) r.emplace_back(tv[0], tv[1]);
  std::fclose(f);
  return r;
}
std::string Text(const std::vector<std::pair<double, double>>& Records) {
  std::string s;
  char cell[64];
  for (const auto& [t, v] : Records) {
    std::snprintf(cell, sizeof cell, "%s%g=%g", s.empty() ? "" : " ", t, v);
    s += cell;
  }
  return s;
}

}  // namespace

// Within each period only the last sample is kept; a sample that crosses into a later period
// is written with the kept one.
TEST(RateReducer, KeepsTheLastSampleOfEachPeriod) {
  struct Case {
    int64_t Period;
    std::vector<int64_t> In, Out;
  };
  const std::vector<Case> cases = {
      {100, {0, 30, 60, 90, 120, 150, 250}, {0, 90, 120, 150, 250}},
      {-1, {0, 30, 60}, {0, 30, 60}},
      // A crossing with nothing kept is kept itself; the next sample past the period writes it.
      {100, {0, 150, 160, 310}, {0, 150, 160}},
  };
  for (const Case& c : cases) {
    TdvRateReducer r(c.Period, false);
    std::vector<int64_t> out;
    for (int64_t t : c.In) {
      TdvRateReducer::TSample now[2];
      const int n = r.Offer({t, static_cast<double>(t), {}}, now);
      for (int k = 0; k < n; ++k) {
        EXPECT_EQ(now[k].Value, static_cast<double>(now[k].Time));
        out.push_back(now[k].Time);
      }
    }
    EXPECT_EQ(out, c.Out) << c.Period;
  }
}

TEST(CorrectionRule, LimitsDeviationSlopeAndAverage) {
  struct Case {
    const char* Name;
    TdvCorrectionRule Rule;
    std::vector<std::pair<double, double>> In;  // time (s), value
    std::string Out;                            // accepted values, "x" for a rejected one
  };
  TdvCorrectionRule lower, deviation, slope, damped, average;
  lower.LowerLimit = 0;
  deviation.DeviationFactor = 3;
  slope.MaxSlope = 10;
  damped.MaxSlope = 10;
  damped.SlopeDamping = 0.5;
  average.Averaging = true;
  const std::vector<Case> cases = {
      {"lower", lower, {{0, -1}, {1, 0}, {2, 5}}, "x 0 5"},
      // Mean 10, sigma 2: 3 sigma reach 4 to 16.
      {"deviation", deviation, {{0, 3.9}, {1, 4}, {2, 16}, {3, 16.1}}, "x 4 16 x"},
      {"slope", slope, {{0, 0}, {1, 100}, {2, 15}, {2.5, 0}}, "0 10 15 10"},
      {"damped", damped, {{0, 0}, {1, 100}, {2, 0}}, "0 5 0"},
      {"average", average, {{0, 2}, {1, 4}, {2, 9}}, "2 3 5"},
  };
  TyvdSignalTabPointInfo stats;
  stats.PointCount = 4;
  stats.Sum = 40;            // mean 10
  stats.SumOfSquares = 416;  // 104 - 100 = 4: sigma 2
  for (const Case& c : cases) {
    TdvCorrectionRule rule = c.Rule;
    std::string out;
    for (auto [t, v] : c.In) {
      char cell[32] = "x";
      if (ApplyCorrectionRule(rule, &stats, t, v)) std::snprintf(cell, sizeof cell, "%g", v);
      out += (out.empty() ? "" : " ") + std::string(cell);
    }
    EXPECT_EQ(out, c.Out) << c.Name;
  }
  // Without statistics the deviation test rejects everything.
  TdvCorrectionRule d = deviation;
  double v = 10;
  EXPECT_FALSE(ApplyCorrectionRule(d, nullptr, 0, v));
}

// Speed (item 1) at 0, 30, 60, 90, 120, 150 and 250 ticks with values 0 to 6 in the first tab,
// at 0 and 10 with 10 and 11 in the second; events 2 and 1 at ticks 30 and 100 of the first tab
// (only event 1 is in the vehicle structure).
class YvdExtractionTest : public YvdExportTest {
 protected:
  TyvdRoot* Recording() {
    yvdtest::Recording r;
    r.startTriggerEvents = {0};
    r.events = {yvdtest::EventTable{3, 0, {{0, 2, {}, 30}, {0, 1, {}, 100}}}};
    std::vector<yvdtest::Slot> first;
    const uint32_t times[] = {0, 30, 60, 90, 120, 150, 250};
    for (uint16_t k = 0; k < 7; ++k) first.push_back(At(0x0101, times[k], k));
    r.tabs = {Pack(first), Pack({At(0x0101, 0, 10), At(0x0101, 10, 11)})};
    return Load(r);
  }
  std::vector<TyddExtractedFile> Extract(TyvdRoot& Root, const TdvExportExtractSettings& S) {
    std::vector<TyddExtractedFile> files;
    EXPECT_TRUE(ExtractYvdRoot(
        Root, S, [&Root](uint16_t h) { return Root.FindSignalByHandle(h); }, files));
    return files;
  }
};

TEST_F(YvdExtractionTest, SettingsShapeTheSignalFile) {
  TyvdRoot* root = Recording();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Tabs.size(), 2u);
  struct Case {
    const char* Name;
    std::function<void(TdvExportExtractSettings&)> Set;
    std::string Speed;
  };
  const std::vector<Case> cases = {
      {"whole tab", [](TdvExportExtractSettings&) {},
       "0=0 0.03=1 0.06=2 0.09=3 0.12=4 0.15=5 0.25=6"},
      {"reduced rate", [](TdvExportExtractSettings& s) { s.ResamplingPeriod = 100; },
       "0=0 0.09=3 0.12=4 0.15=5 0.25=6"},
      {"every tab joined by the gap",
       [](TdvExportExtractSettings& s) {
         s.Tab = -1;
         s.TabGap = 1000;
       },
       "0=0 0.03=1 0.06=2 0.09=3 0.12=4 0.15=5 0.25=6 1.25=10 1.26=11"},
      {"end time ends every tab",
       [](TdvExportExtractSettings& s) {
         s.Tab = -1;
         s.EndTime = 0.1;
       },
       "0=0 0.03=1 0.06=2 0.09=3"},
      {"start time", [](TdvExportExtractSettings& s) { s.StartTime = 0.1; },
       "0.12=4 0.15=5 0.25=6"},
      {"window around the event",
       [](TdvExportExtractSettings& s) {
         s.TriggerAreas = {TdvrcTriggerArea{1, 0.02f, 0.03f}};
       },
       "0.09=3 0.12=4"},
      // Windows [20, 40] and [90, 110]: leaving the first moves the second up to its end + gap.
      {"windows joined by the gap",
       [](TdvExportExtractSettings& s) {
         s.TriggerAreas = {TdvrcTriggerArea{1, 0.01f, 0.01f}, TdvrcTriggerArea{2, 0.01f, 0.01f}};
         s.TabGap = 1000;
       },
       "0.03=1 1.13=3"},
      {"correction rule of the item",
       [](TdvExportExtractSettings& s) {
         TdvCorrectionRule other, mine;
         other.ItemHandle = 7;
         other.LowerLimit = 100;
         mine.ItemHandle = 1;
         mine.LowerLimit = 4;
         s.CorrectionRules = {other, mine};
       },
       "0.12=4 0.15=5 0.25=6"},
  };
  for (const Case& c : cases) {
    TdvExportExtractSettings s;
    s.Tab = 0;
    s.Handles = {1, 77};  // 77 has no signal
    c.Set(s);
    const std::vector<TyddExtractedFile> files = Extract(*root, s);
    ASSERT_EQ(files.size(), 1u) << c.Name;
    EXPECT_EQ(files[0].Signal, root->FindSignalByHandle(1)) << c.Name;
    EXPECT_EQ(Text(Records(files[0].FileName)), c.Speed) << c.Name;
    std::remove(files[0].FileName.c_str());
  }
  // The smallest and largest values written are kept per tab.
  TdvExportExtractSettings s;
  s.Tab = -1;
  s.Handles = {1};
  s.StartTime = 0.05;
  for (const auto& f : Extract(*root, s)) std::remove(f.FileName.c_str());
  const TyvdSignal* speed = root->FindSignalByHandle(1);
  EXPECT_EQ(speed->TabInfo[0].ExtractedMin, 2);
  EXPECT_EQ(speed->TabInfo[0].ExtractedMax, 6);
  EXPECT_EQ(speed->TabInfo[1].ExtractedMin, 10);
  // A window that no tab has gives no files at all.
  s.TriggerAreas = {TdvrcTriggerArea{9, 1, 1}};
  EXPECT_TRUE(Extract(*root, s).empty());
}

// Event channels: after the signals, one on/off file per event of the vehicle structure, added
// as "Trigger: " + its name.
TEST_F(YvdExtractionTest, EventsGetAChannelEach) {
  TyvdRoot* root = Recording();
  ASSERT_NE(root, nullptr);
  TdvExportExtractSettings s;
  s.Tab = 0;
  s.Handles = {1};
  s.IncludeVirtualTriggers = true;
  std::vector<std::pair<int, std::string>> progress;
  Reader.OnYvdProgressInfo = [&](int8_t P, const std::string& T) { progress.emplace_back(P, T); };
  std::vector<TyddExtractedFile> files = Extract(*root, s);
  Reader.OnYvdProgressInfo = nullptr;
  // "Preparing data...", a percentage per block up to 100, -1 at the end.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), (std::pair<int, std::string>{0, "Preparing data..."}));
  EXPECT_EQ(progress.back(), (std::pair<int, std::string>{-1, ""}));
  EXPECT_EQ(progress[progress.size() - 2].first, 100);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].Signal, nullptr);
  EXPECT_EQ(files[1].EventName, "Event");
  const auto pulse = Records(files[1].FileName);
  ASSERT_FALSE(pulse.empty());
  bool on = false;
  for (const auto& [t, v] : pulse) on |= std::fabs(t - 0.1) < 1e-9 && v == 1;
  EXPECT_TRUE(on) << Text(pulse);
  TyddSignalSet set;
  set.AddExtractedFiles(files);
  ASSERT_EQ(set.Roots.size(), 2u);
  EXPECT_EQ(set.Roots[1]->Name, "Trigger: Event");
  EXPECT_EQ(set.Roots[1]->Unit, "On/Off");
  for (const auto& f : files) std::remove(f.FileName.c_str());
}

// Items of two recordings in one set: each recording gives its own items of the tab.
TEST_F(YvdExportTest, ItemsOfEveryRecordingOfTheSetAreExtracted) {
  const auto write = [&](const std::string& Name, const std::string& Item, uint16_t Base) {
    yvdtest::Recording r;
    r.items = {yvdtest::Item{1, 0x0101, Item, 0, 16, 0, true}};
    std::vector<yvdtest::Slot> slots;
    for (uint16_t k = 0; k < 30; ++k)
      slots.push_back(At(0x0101, 10u * k, static_cast<uint16_t>(Base + k)));
    r.tabs.push_back(Pack(slots));
    yvdtest::WriteFile(Dir + "/" + Name, r);
    return Reader.LoadFile(Dir + "/" + Name);
  };
  ASSERT_TRUE(write("a.yvd", "Speed", 0));
  ASSERT_TRUE(write("b.yvd", "Load", 100));
  std::unique_ptr<TyvdSignalSet> set = Reader.NewSignalSet();
  ASSERT_EQ(set->Add(Reader.GetFile(0)->FindSignalByName("Speed")), 0);
  ASSERT_EQ(set->Add(Reader.GetFile(1)->FindSignalByName("Load")), 1);
  set->SetTab(0);
  TYvdSignalSetExport source(*set);
  const std::vector<TyddExtractedFile> files = ExtractFirstTab(source);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].Signal, set->GetSignal(0));
  EXPECT_EQ(files[1].Signal, set->GetSignal(1));
  for (const auto& f : files) std::remove(f.FileName.c_str());
  ASSERT_EQ(Conv.ExportToFile(Dir + "/two.csv", ofCsv, nullptr, &source, nullptr, nullptr, 0, false,
                              true),
            1);
  const std::string cols = Columns(Dir + "/two.csv");
  EXPECT_NE(cols.find("Speed: 0=0 0.01=1"), std::string::npos) << cols;
  EXPECT_NE(cols.find("Load: 0=100 0.01=101"), std::string::npos) << cols;
}

// The intermediate set's own entry: each entry's tab of each recording is extracted and added
// as a root of its signal; an entry that reads every tab leaves the set as it is.
TEST_F(YvdExtractionTest, SetEntriesOfTheirTabsBecomeRoots) {
  TyvdRoot* root = Recording();
  ASSERT_NE(root, nullptr);
  std::unique_ptr<TyvdSignalSet> yvd = Reader.NewSignalSet();
  ASSERT_EQ(yvd->Add(root->FindSignalByHandle(1)), 0);
  TdvExportExtractSettings s;
  yvd->GetTabWindow(0)->Tab = -1;
  TyddSignalSet none;
  EXPECT_TRUE(none.AddYvdSignals(*yvd, s));
  EXPECT_TRUE(none.Roots.empty());
  yvd->GetTabWindow(0)->Tab = 1;
  TyddSignalSet set;
  ASSERT_TRUE(set.AddYvdSignals(*yvd, s));
  ASSERT_EQ(set.Roots.size(), 1u);
  TyddRoot& r = *set.Roots[0];
  EXPECT_EQ(r.Signal, root->FindSignalByHandle(1));
  EXPECT_EQ(r.Kind, yddkYvd);
  EXPECT_EQ(r.Name, "Speed");
  ASSERT_NE(r.SourceFile, nullptr);
  EXPECT_EQ(Text(Records(r.SourceFile->GetFileName())), "0=10 0.01=11");
}

// More signals than share one pass: a sample past the end time ends only its own pass, so every
// signal's file holds its samples up to the end time, as when the signal is extracted alone.
TEST_F(YvdExportTest, EndTimeEndsEachPassOfManySignals) {
  constexpr uint16_t kSignals = 250;
  yvdtest::Recording r;
  std::vector<yvdtest::Slot> slots;
  for (uint16_t k = 0; k < kSignals; ++k)
    r.items.push_back(yvdtest::Item{static_cast<uint16_t>(k + 1), static_cast<uint16_t>(0x0101 + k),
                                    "S" + std::to_string(k), 0, 16, 0, true});
  // Every signal at 0, 10, ..., 90 ms with values 10 k + j.
  for (uint32_t j = 0; j < 10; ++j)
    for (uint16_t k = 0; k < kSignals; ++k)
      slots.push_back(
          At(static_cast<uint16_t>(0x0101 + k), 10 * j, static_cast<uint16_t>(10 * k + j)));
  r.tabs.push_back(Pack(slots));
  TyvdRoot* root = Load(r);
  ASSERT_NE(root, nullptr);
  std::unique_ptr<TyvdSignalSet> set = Reader.NewSignalSet();
  for (uint16_t k = 0; k < kSignals; ++k) ASSERT_EQ(set->Add(root->FindSignalByHandle(k + 1)), k);
  set->SetTab(0);
  TYvdSignalSetExport source(*set);
  TdvExportExtractSettings s;
  s.Tab = 0;
  s.EndTime = 0.05;
  const auto extract = [&](const std::vector<uint16_t>& Handles) {
    s.Handles = Handles;
    std::vector<TyddExtractedFile> files;
    EXPECT_TRUE(source.ExtractToCacheFiles(s, files));
    std::vector<std::string> texts;
    for (const auto& f : files) {
      texts.push_back(Text(Records(f.FileName)));
      std::remove(f.FileName.c_str());
    }
    return texts;
  };
  const std::vector<std::string> all = extract(source.GetItemHandles());
  ASSERT_EQ(all.size(), kSignals);
  for (uint16_t k = 0; k < kSignals; ++k) {
    std::string expected;
    char cell[64];
    for (int j = 0; j <= 5; ++j) {
      std::snprintf(cell, sizeof cell, "%s%g=%d", j ? " " : "", j * 0.01, 10 * k + j);
      expected += cell;
    }
    EXPECT_EQ(all[k], expected) << "signal " << k;
  }
  for (uint16_t k : {0, 99, 100, 249})
    EXPECT_EQ(extract({static_cast<uint16_t>(k + 1)}), std::vector<std::string>{all[k]}) << k;
}

// A reduced rate keeps the last sample of the last period when the pass ends, if it lies within
// the time window.
TEST_F(YvdExportTest, ReducedRateKeepsTheLastPendingSample) {
  yvdtest::Recording r;
  r.tabs.push_back(Pack({At(0x0101, 0, 0), At(0x0101, 30, 1), At(0x0101, 60, 2)}));
  std::unique_ptr<TyvdSignalSet> set = SpeedOfFirstTab(r);
  ASSERT_NE(set, nullptr);
  TYvdSignalSetExport source(*set);
  struct Case {
    const char* Name;
    double Start, End;
    const char* Speed;
  };
  const double none = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"whole tab", none, none, "0=0 0.06=2"},
      {"pending sample past the end time", none, 0.05, "0=0"},
      {"first sample before the start time", 0.05, none, "0.06=2"},
  };
  for (const Case& c : cases) {
    TdvExportExtractSettings s;
    s.Tab = 0;
    s.Handles = {1};
    s.ResamplingPeriod = 100;
    s.StartTime = c.Start;
    s.EndTime = c.End;
    std::vector<TyddExtractedFile> files;
    ASSERT_TRUE(source.ExtractToCacheFiles(s, files)) << c.Name;
    ASSERT_EQ(files.size(), 1u) << c.Name;
    EXPECT_EQ(Text(Records(files[0].FileName)), c.Speed) << c.Name;
    std::remove(files[0].FileName.c_str());
  }
}

namespace {

// One pass over items that share a message and items multiplexed on another: each slot reaches
// every item that can take it, whichever handle it has. Speed on 0x0101; on 0x0102 the
// multiplexor Mux (byte 0) and MuxA (value 1) and MuxB (value 2) in bytes 1-2.
TEST_F(YvdExportTest, OnePassGivesEachItemItsMessagesByHandle) {
  yvdtest::Recording r;
  const auto item = [](uint16_t Handle, uint16_t Message, const char* Name, uint8_t Offset,
                       uint8_t Bits, uint8_t Multiplex) {
    yvdtest::Item i{Handle, Message, Name, 0, Bits, Offset, true};
    i.multiplex = Multiplex;
    return i;
  };
  r.items = {item(1, 0x0101, "Speed", 0, 8, 0), item(2, 0x0102, "Mux", 0, 8, 1),
             item(3, 0x0102, "MuxA", 1, 16, 0x81), item(4, 0x0102, "MuxB", 1, 16, 0x82)};
  const auto muxAt = [](uint32_t Time, uint8_t Selector, uint16_t Value) {
    yvdtest::Slot s = At(0x0102, Time, 0);
    s.data = {Selector, static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8)};
    return s;
  };
  r.tabs.push_back(Pack({At(0x0101, 0, 1), muxAt(5, 1, 100), At(0x0101, 10, 2), muxAt(15, 2, 200),
                         At(0x0101, 20, 3), muxAt(25, 1, 300)}));
  TyvdRoot* root = Load(r);
  ASSERT_NE(root, nullptr);
  std::unique_ptr<TyvdSignalSet> set = Reader.NewSignalSet();
  for (const char* name : {"Speed", "Mux", "MuxA", "MuxB"})
    ASSERT_GE(set->Add(root->FindSignalByName(name)), 0) << name;
  set->SetTab(0);
  TYvdSignalSetExport source(*set);
  std::vector<std::string> texts;
  for (const auto& f : ExtractFirstTab(source)) {
    texts.push_back(static_cast<TyvdSignal*>(f.Signal)->Name + ": " + Text(Records(f.FileName)));
    std::remove(f.FileName.c_str());
  }
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Speed: 0=1 0.01=2 0.02=3", "Mux: 0.005=1 0.015=2 0.025=1",
                                      "MuxA: 0.005=100 0.025=300", "MuxB: 0.015=200"}));
}

}  // namespace

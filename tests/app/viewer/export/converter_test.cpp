// The converter: format tables, naming, correction rules, variable names, the dispatcher's
// results, and the CSV and MAT files as Python's csv module, scipy and matdump read them.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <limits>

#include "ExportTestSupport.h"

using namespace exporttest;

namespace {

class ConverterTest : public ExportTest {
 protected:
  Series Ramp(int N, double Step, double Scale = 1) {
    Series s;
    for (int i = 0; i < N; ++i) {
      s.T.push_back(i * Step);
      s.V.push_back(i * Scale);
    }
    return s;
  }
};

TEST_F(ConverterTest, FormatTablesAndOutputNames) {
  EXPECT_EQ(TRecordingConverter::FormatFromExtension("a.MAT"), 4);
  EXPECT_EQ(TRecordingConverter::FormatFromExtension("a.tdms"), 11);
  EXPECT_EQ(TRecordingConverter::FormatFromExtension("a.txt"), 0);
  EXPECT_EQ(TRecordingConverter::GetFormatName(7), "Matlab Strucure Extended");
  Hub.UseMatlabSplit = true;
  Conv.OutputFormat = 4;
  Conv.SetOutputName("/x/log.mat", 2, 12);
  Conv.OutputName.Volume = 1;
  EXPECT_EQ(Conv.BuildOutputName(), "/x/log [03] (Vol 002).mat");
  Conv.OutputFormat = 8;
  Conv.SetOutputName("/x/log.csv", 0, 1);
  EXPECT_EQ(Conv.BuildOutputName(), "/x/log.csv");
  vcl::TSaveDialog save(nullptr);
  Hub.SaveRecording = &save;
  Conv.PrepareSaveFilter("", 4, true);
  EXPECT_EQ(save.FileName, "New MATLAB file");
  EXPECT_EQ(save.Filter, "Matlab 5.0 files (*.mat)|*.mat");
}

TEST_F(ConverterTest, ConversionRules) {
  TConversionRule table;
  table.FromTime = 0;
  table.ToTime = 10;
  table.Kind = 3;
  table.Inputs = {0, 10, 20};
  table.Outputs = {0, 100, 120};
  for (auto [in, out] : {std::pair{25.0, 130.0}, {-5.0, -50.0}, {15.0, 110.0}}) {
    double v = in;
    TRecordingConverter::ApplyConversionRule(v, table, 1);
    EXPECT_DOUBLE_EQ(v, out) << in;
  }
  // Outputs shorter than inputs: only the points both sides have count.
  table.Outputs = {0, 100};
  double v = 15;
  TRecordingConverter::ApplyConversionRule(v, table, 1);
  EXPECT_DOUBLE_EQ(v, 150);
  // Outside the time window, or an empty table: unchanged.
  v = 15;
  TRecordingConverter::ApplyConversionRule(v, table, 11);
  EXPECT_EQ(v, 15);
  table.Inputs.clear();
  TRecordingConverter::ApplyConversionRule(v, table, 1);
  EXPECT_EQ(v, 15);
  TConversionRule linear;
  linear.ToTime = 1;
  linear.Kind = 2;
  linear.A = 2;
  linear.B = 1;
  linear.D = 1;
  v = 3;
  TRecordingConverter::ApplyConversionRule(v, linear, 0.5);
  EXPECT_EQ(v, 7);
}

TEST_F(ConverterTest, MatVariableNames) {
  struct Case {
    const char* In;
    const char* Out;
  } cases[] = {{"2nd sensor (front)", "A_2nd_sensor_front"},
               {"\xB0"
                "C",
                "A_C"},
               {"_", "Unknown 0001"},
               {"__", "Unknown 0002"},
               {"Speed", "Speed"},
               {"speed", "speed"},
               {"Speed", "Speed_2"},
               {"Speed_2", "Speed_2_2"}};
  for (const Case& c : cases) EXPECT_EQ(Conv.MakeMatVariableName(c.In), c.Out) << c.In;
  // The counter of unnamed items skips a taken name of any case.
  Conv.UsedNames.push_back("UNKNOWN 0003");
  EXPECT_EQ(Conv.MakeMatVariableName("?"), "Unknown 0004");
}

TEST_F(ConverterTest, ExportOptionsWithoutForm) {
  bool fresh = true;
  EXPECT_TRUE(Conv.ExecuteExportOptions(6, 240, 3, 2, fresh));
  EXPECT_EQ(Conv.Settings.ConversionMethod, 0);
  EXPECT_EQ(Conv.Settings.RatePeriodCount, 10);
  EXPECT_TRUE(Conv.Settings.FixedRate);
  EXPECT_TRUE(Conv.ExecuteExportOptions(8, 243, -1, 1, fresh));
  EXPECT_TRUE(Conv.Settings.ChangeSamplingRate);
  EXPECT_FALSE(Conv.Settings.FixedRate);
  EXPECT_EQ(Conv.Settings.RatePeriodCount, 0);
}

// The options form as the user fills it; formats 6 and 9 warn and drop the channels that are
// neither interpolated nor resampled.
TEST_F(ConverterTest, ExportOptionsFromTheForm) {
  struct Form : TExportOptionsForm {
    int* Disabled;
    explicit Form(int* D) : Disabled(D) {}
    void SetSampleProcessing(bool, bool, int32_t, bool, bool) override {}
    void SetAllowMixedRate(bool) override {}
    void DisableOwnSampling() override { ++*Disabled; }
    bool ShowModal() override { return true; }
    void GetSampleProcessing(bool& Resample, bool& FixedRate, int32_t& Rate, uint8_t& Method,
                             bool& First, bool& Last) override {
      Resample = FixedRate = true;
      Rate = 20;
      Method = 0;
      First = Last = false;
    }
    TdvChannelsSettings GetChannelSettings() override {
      TdvChannelsSettings c(3);
      c[0].ConversionMethod = 0;
      c[1].ConversionMethod = 2;
      c[2].ConversionMethod = 1;
      return c;
    }
    double GetStartTime() override { return 1.5; }
    double GetEndTime() override { return 9; }
  };
  struct Case {
    uint8_t Format;
    bool Warns;
    size_t Channels;
  };
  for (const Case& c : {Case{6, true, 2}, Case{9, true, 2}, Case{8, false, 3}}) {
    int disabled = 0;
    Conv.OnCreateOptionsForm = [&] { return std::make_unique<Form>(&disabled); };
    Messages.clear();
    bool fresh = false;
    EXPECT_TRUE(Conv.ExecuteExportOptions(c.Format, 0, 0, 0, fresh)) << int(c.Format);
    EXPECT_EQ(
        HasMessage(
            "Selected output format does not support non-interpolated or non-resampled data!"),
        c.Warns)
        << int(c.Format);
    EXPECT_EQ(disabled, c.Warns ? 1 : 0) << int(c.Format);
    ASSERT_EQ(Conv.ChannelSettings.size(), c.Channels) << int(c.Format);
    for (const auto& ch : Conv.ChannelSettings)
      if (c.Warns) EXPECT_NE(ch.ConversionMethod, 2);
    EXPECT_EQ(Conv.Settings.RatePeriodCount, 20);
    EXPECT_EQ(Conv.Settings.StartTime, 1.5);
    EXPECT_EQ(Conv.Settings.EndTime, 9);
  }
  Conv.OnCreateOptionsForm = nullptr;
  Conv.ChannelSettings.clear();
  // Nothing to write and a given, empty PIN set: nothing qualified.
  TyddSignalSet empty;
  EXPECT_EQ(Conv.PrepareAndWrite(empty, nullptr, nullptr, std::nan(""), true), 2);
}

TEST_F(ConverterTest, DispatcherResults) {
  FakeYvd y(Dir);
  EXPECT_EQ(Conv.ExportToFile(Dir + "/e.csv", 8, nullptr, &y, nullptr, nullptr, -1, false, true),
            0);
  EXPECT_TRUE(HasMessage("Export of empty analysis is not possible!"));
  y.Tabs = {{{"A", "V", Ramp(5, 0.1)}}, {{"A", "V", Ramp(3, 0.1)}}};
  EXPECT_EQ(Export(y, "w.yvd", 1), 0);
  EXPECT_TRUE(HasMessage("Wrong output format!"));
  // Every tab under the minimum count: nothing qualifies, no file.
  Hub.ChartMinimumItemSamples = 20;
  EXPECT_EQ(Export(y, "few.csv", 8), 2);
  EXPECT_FALSE(Exists(Dir + "/few.csv"));
  EXPECT_FALSE(Exists(Dir + "/few [1].csv"));
}

const char* const kCsvCheck = R"(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline='')))
for r in rows[1:]:
    print('|'.join(r))
)";

const char* const kMatShapes = R"(
import sys, glob, scipy.io
for f in sorted(glob.glob(sys.argv[1])):
    m = scipy.io.loadmat(f)
    for k in sorted(x for x in m if not x.startswith('__')):
        a = m[k]
        print(f.split('/')[-1], k, a.shape, a[0, 0], a[-1, 0], a[-1, -1])
)";

TEST_F(ConverterTest, CsvHeaderRowsAndTabs) {
  FakeYvd y(Dir);
  const double g = GpsBits(48.5, 11.25);
  Hub.ChartMinimumItemSamples = 1;
  y.Tabs = {{{"GPS", "", {{0, 0.1}, {g, g}}, true},
             {"Speed, front", "km/h", {{0, 0.1, 0.2}, {1.5, 2.25, 3}}}},
            {{"GPS", "", {{0}, {g}}, true}, {"Speed, front", "km/h", {{0.5}, {7}}}}};
  ASSERT_EQ(Export(y, "log.csv", 8), 1);
  const std::string out = Python(kCsvCheck, Dir + "/log [1].csv");
  EXPECT_EQ(out,
            "Time|GPS Latitude|GPS Longitude|Speed_ front\n"
            "|||\n|||\n"
            "sec|Degrees|Degrees|km/h\n"
            "0.000|48.5|11.25|1.5\n"
            "0.100|48.5|11.25|2.25\n"
            "0.200|||3\n");
  EXPECT_EQ(Python(kCsvCheck, Dir + "/log [2].csv").substr(0, 4), "Time");
  EXPECT_EQ(Read(Dir + "/log [1].csv").substr(0, 16), "Creation Time : ");
}

TEST_F(ConverterTest, CsvKeepsTextItemsWithoutCommasOrQuotes) {
  // A text channel of 8 bytes per record beside a numeric one.
  const std::string text = Dir + "/text.ydd";
  {
    std::ofstream f(text, std::ios::binary);
    const double t[2] = {0.0, 0.1};
    const char* v[2] = {"\"a,b\0\0\0\0", "line 2\n\0"};
    for (int i = 0; i < 2; ++i) {
      f.write(reinterpret_cast<const char*>(&t[i]), 8);
      f.write(v[i], 8);
    }
  }
  class TextYvd : public FakeYvd {
   public:
    using FakeYvd::FakeYvd;
    std::string TextFile;
    bool ExtractToCacheFiles(const TdvExportExtractSettings& S,
                             std::vector<TyddExtractedFile>& Files) override {
      FakeYvd::ExtractToCacheFiles(S, Files);
      TyddExtractedFile f;
      f.FileName = TextFile;
      f.Name = "Note";
      f.IsText = true;
      f.ValueSize = 8;
      Files.push_back(f);
      return true;
    }
  } y(Dir);
  y.TextFile = text;
  Hub.ChartMinimumItemSamples = 1;
  y.Tabs = {{{"A", "V", {{0.0, 0.1}, {1, 2}}}}};
  ASSERT_EQ(Export(y, "text.csv", 8, 0), 1);
  EXPECT_EQ(Python(kCsvCheck, Dir + "/text.csv"),
            "Time|A|Note\n||\n||\nsec|V|\n0.000|1| a_b\n0.100|2|line 2 \n");
  // MAT drops the text item.
  std::ofstream(Dir + "/again.ydd", std::ios::binary) << Read(text);
  y.TextFile = Dir + "/again.ydd";
  ASSERT_EQ(Export(y, "text.mat", 4, 0), 1);
  EXPECT_EQ(Python(kMatShapes, Dir + "/text.mat"), "text.mat A (2, 2) 0.0 0.1 2.0\n");
}

TEST_F(ConverterTest, CsvWithoutRootsAndTimeAxisSetting) {
  TyddSignalSet empty;
  Conv.OutputFormat = 8;
  Conv.SetOutputName(Dir + "/none.csv", -1, -1);
  ASSERT_TRUE(Conv.WriteCsv(empty, false, false, 43831.0));
  const std::string text = Read(Dir + "/none.csv");
  EXPECT_EQ(text.substr(text.find("\r\n") + 2), "Time\r\n\r\n\r\nsec\r\n");
  // Absolute times from the settings file, read at each export.
  FakeYvd y(Dir);
  Hub.ChartMinimumItemSamples = 1;
  y.Tabs = {{{"A", "V", {{90.5}, {1}}}}};
  Hub.ViewerIniFile = Dir + "/viewer.ini";
  std::ofstream(Hub.ViewerIniFile) << "[dvOscilloscope]\nTimeAxisFormat=0\n";
  ASSERT_EQ(Export(y, "abs.csv", 8, 0), 1);
  EXPECT_NE(Read(Dir + "/abs.csv").find("\r\n01/01/2020 00:01:30.500,1\r\n"), std::string::npos);
  std::ofstream(Hub.ViewerIniFile) << "[dvOscilloscope]\nTimeAxisFormat=1\n";
  ASSERT_EQ(Export(y, "rel.csv", 8, 0), 1);
  EXPECT_NE(Read(Dir + "/rel.csv").find("\r\n90.500,1\r\n"), std::string::npos);
}

TEST_F(ConverterTest, FailedWritesGiveZeroAndNoFile) {
  FakeYvd y(Dir);
  Hub.ChartMinimumItemSamples = 1;
  y.Tabs = {{{"A", "V", Ramp(50000, 0.01)}}};
  EXPECT_EQ(Conv.ExportToFile("/dev/full", 8, nullptr, &y, nullptr, nullptr, 0, false, true), 0);
  struct stat st {};
  EXPECT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_TRUE(HasMessage("/dev/full"));
  // MAT straight from the items' files, their columns written by several threads at once.
  y.Tabs[0].push_back({"B", "V", Ramp(40000, 0.0125)});
  bool fresh;
  for (uint8_t format : {4, 6, 7}) {
    SCOPED_TRACE(format);
    Messages.clear();
    Conv.ExecuteExportOptions(format, 240, format == 6 ? 10 : 0, 2, fresh);
    const int32_t before = Conv.VolumesFromSources;
    EXPECT_EQ(Conv.ExportToFile("/dev/full", format, nullptr, &y, nullptr, nullptr, 0, false, true),
              0);
    EXPECT_EQ(Conv.VolumesFromSources - before, 1);
    EXPECT_TRUE(HasMessage("/dev/full"));
    EXPECT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  Messages.clear();
  EXPECT_EQ(Conv.ExportToFile(Dir + "/no/such/dir/a.mat", 4, nullptr, &y, nullptr, nullptr, 0,
                              false, true),
            0);
  EXPECT_TRUE(HasMessage("cannot be created."));
}

TEST_F(ConverterTest, MatMatricesSplitIntoVolumes) {
  FakeYvd y(Dir);
  Hub.ChartMinimumItemSamples = 1;
  Hub.UseMatlabSplit = true;
  Hub.MatlabMaxPoints = 30000;
  y.Tabs = {{{"Speed", "km/h", Ramp(70000, 0.01, 0.5)}, {"Speed", "km/h", Ramp(70000, 0.01)}}};
  ASSERT_EQ(Export(y, "log.mat", 4, 0), 1);
  EXPECT_EQ(Python(kMatShapes, Dir + "/log (Vol *.mat"),
            "log (Vol 001).mat Speed (30000, 2) 0.0 299.99 14999.5\n"
            "log (Vol 001).mat Speed_2 (30000, 2) 0.0 299.99 29999.0\n"
            "log (Vol 002).mat Speed (30000, 2) 300.0 599.99 29999.5\n"
            "log (Vol 002).mat Speed_2 (30000, 2) 300.0 599.99 59999.0\n"
            "log (Vol 003).mat Speed (10000, 2) 600.0 699.99 34999.5\n"
            "log (Vol 003).mat Speed_2 (10000, 2) 600.0 699.99 69999.0\n");
  // 60,000 points at 30,000 a volume: two files, no empty third one, and success.
  y.Tabs = {{{"Speed", "km/h", Ramp(60000, 0.01)}}};
  ASSERT_EQ(Export(y, "even.mat", 4, 0), 1);
  EXPECT_TRUE(Exists(Dir + "/even (Vol 002).mat"));
  EXPECT_FALSE(Exists(Dir + "/even (Vol 003).mat"));
  const std::string dump = Python(
      "import subprocess,sys\nprint(subprocess.run(['matdump','-d',sys.argv[1],'Speed'],"
      "capture_output=True,text=True,check=True).stdout[:40])",
      Dir + "/even (Vol 002).mat");
  EXPECT_EQ(dump.rfind("FAILED", 0), std::string::npos) << dump;
}

const char* const kStructCheck = R"(
import sys, struct, os, numpy, scipy.io
f = sys.argv[1]
raw = open(f, 'rb').read()
print('size', struct.unpack_from('<I', raw, 132)[0] == os.path.getsize(f) - 136)
s = scipy.io.loadmat(f, squeeze_me=True)['rate']
print('N', s.shape)
for c in s:
    print(int(c['chnum']), str(c['chname']), int(c['samples']), float(c['samplerate']),
          float(c['basetime']), repr(str(c['yunits'])), numpy.atleast_1d(c['data']).tolist()[:2])
)";

TEST_F(ConverterTest, MatStructureChannels) {
  FakeYvd y(Dir);
  Hub.ChartMinimumItemSamples = 1;
  const double g = GpsBits(48.5, 11.25);
  y.Tabs = {{{"GPS", "", {{0.1, 0.2, 0.3}, {g, g, g}}, true},
             {"Speed", "km/h", {{0.1, 0.2, 0.3}, {1, 2, 3}}},
             {"Volt", "V", {{0.1, 0.2, 0.3}, {4, 5, 6}}}}};
  bool fresh;
  Conv.ExecuteExportOptions(6, 240, 100, 0, fresh);
  // One channel setting only: the roots past it keep the export's own period.
  TdvChannelSetting c;
  c.PeriodCount = 2000;
  Conv.ChannelSettings = {c};
  ASSERT_EQ(Export(y, "rate.mat", 6, 0), 1);
  const std::string out = Python(kStructCheck, Dir + "/rate.mat");
  EXPECT_EQ(out,
            "size True\nN (4,)\n"
            "1 GPS Latitude 1 0.5 0.1 'Degr' [48.5]\n"
            "2 GPS Longitude 1 0.5 0.1 'Degr' [11.25]\n"
            "3 Speed 3 10.0 0.1 'km/h' [1.0, 2.0]\n"
            "4 Volt 3 10.0 0.1 'V' [4.0, 5.0]\n")
      << out;
  // Odd count of singles: 4 zero bytes close the data.
  const std::string raw = Read(Dir + "/rate.mat");
  EXPECT_EQ(raw.size() % 8, 0u);
  // A period that does not divide the ticks is written as a double.
  Conv.ChannelSettings.clear();
  Conv.Settings.RatePeriodCount = 300;
  ASSERT_EQ(Export(y, "rate.mat", 6, 0), 1);
  EXPECT_NE(Python(kStructCheck, Dir + "/rate.mat").find("3 Speed 1 3.3333333333333335"),
            std::string::npos);
}

TEST_F(ConverterTest, MatExtendedStruct) {
  FakeYvd y(Dir);
  Hub.ChartMinimumItemSamples = 1;
  y.Tabs = {{{"Engine speed", "rpm", {{0, 0.5, 1}, {800, 3000, -20}}}}};
  ASSERT_EQ(Export(y, "ext.mat", 7, 0), 1);
  const std::string out = Python(R"(
import sys, scipy.io
s = scipy.io.loadmat(sys.argv[1], simplify_cells=True)['Engine_speed']
print(s['Channelname'], s['Channeltype'], s['unit'], s['timeunit'], s['period'], s['device'],
      list(s['time']), list(s['signals']['values']), float(s['signals']['dimensions']),
      float(s['min']), float(s['max']))
)",
                                 Dir + "/ext.mat");
  EXPECT_EQ(out,
            "Engine speed DOUBLE rpm Seconds inconstant Lunvar [0.0, 0.5, 1.0] "
            "[800.0, 3000.0, -20.0] 1.0 -20.0 3000.0\n")
      << out;
}

// Formats 4 and 7 of plain items are written straight from the items' files, which must give
// the rows of the point reader. An end time past every sample sends the same export through
// the point reader: both files must match after the header text (its creation time).
TEST_F(ConverterTest, MatFromItemFilesGivesThePointReaderRows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* What;
    std::vector<Channel> Items;
    uint8_t Method;
    bool Direct;  // written straight from the items' files
  };
  // Blocks of many records, with the extremes inside a later block.
  Series many;
  for (int i = 0; i < 100000; ++i) {
    many.T.push_back(i * 0.001);
    many.V.push_back(((i * 7919) % 100003) + 0.5 - (i == 70001 ? 1e6 : 0) + (i == 90001 ? 1e6 : 0));
  }
  const std::vector<Case> cases = {
      {"many", {{"A", "V", many}, {"B", "V", {{0.5}, {-2}}}}, 2, true},
      // Times out of order and repeated, an item that ends first, NaN values, signed zeros
      // (the first of equal extremes stays).
      {"plain",
       {{"A", "V", {{0.5, 0.1, 0.1, 0.3, 0.7}, {0.0, -0.0, nan, 7, -3}}},
        {"B", "V", {{0.2, 0.4, 0.6}, {-0.0, 0.0, 5}}}},
       2,
       true},
      // A record without a time ends its item.
      {"untimed", {{"A", "V", {{0.1, nan, 0.3}, {1, 2, 3}}}, {"B", "V", {{0.2}, {4}}}}, 2, false},
      // Resampling repeats an ended item's last value.
      {"hold", {{"A", "V", {{0.1, 0.2, 0.3}, {1, 2, 3}}}, {"B", "V", {{0.1}, {4}}}}, 1, false},
  };
  Hub.ChartMinimumItemSamples = 1;
  for (const Case& c : cases)
    for (uint8_t format : {4, 7}) {
      SCOPED_TRACE(std::string(c.What) + " " + std::to_string(format));
      FakeYvd y(Dir);
      y.Tabs = {c.Items};
      Conv.Settings.ConversionMethod = c.Method;
      Conv.Settings.EndTime = 1e9;
      ASSERT_EQ(Export(y, "rows.mat", format, 0), 1) << (Messages.empty() ? "" : Messages[0]);
      Conv.Settings.EndTime = nan;
      const int32_t before = Conv.VolumesFromSources;
      ASSERT_EQ(Export(y, "direct.mat", format, 0), 1) << (Messages.empty() ? "" : Messages[0]);
      EXPECT_EQ(Conv.VolumesFromSources - before, c.Direct ? 1 : 0);
      const std::string direct = Read(Dir + "/direct.mat"), rows = Read(Dir + "/rows.mat");
      ASSERT_GT(rows.size(), 128u);
      EXPECT_EQ(direct.substr(116), rows.substr(116));
      EXPECT_TRUE(Messages.empty());
    }
}

// Format 6 of plain items is written straight from the items' files, each item's rows at the
// fixed rate computed on its own: the file must equal the one made row by row through the
// temporary files. Where the rows turn out otherwise than counted (times that fall back), or the
// export cannot go that way (a split, GPS), the general way writes it.
TEST_F(ConverterTest, MatStructureFromItemFilesEqualsTheRows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rows at 10 ms between points 15 ms apart, many blocks of them.
  Series many;
  for (int i = 0; i < 100000; ++i) {
    many.T.push_back(i * 0.015);
    many.V.push_back(((i * 7919) % 1009) * 0.25 - 100 + (i == 5000 ? nan : 0));
  }
  const Series late{{0.2, 0.25, 0.5}, {1, -2, 3}}, early{{0, 0.05, 0.1, 0.125}, {5, 6, nan, 8}};
  // Two times swapped near the row where the many rows are split in pieces.
  Series swapped = many;
  std::swap(swapped.T[43680], swapped.T[43700]);
  struct Case {
    const char* What;
    std::vector<Channel> Items;
    uint8_t Method;
    int64_t Period;  // ms, 10 at least
    int32_t ValueType;
    double Start, End;
    bool Direct;  // written straight from the items' files
  };
  const std::vector<Case> cases = {
      {"many", {{"A", "V", many}, {"B", "V", late}, {"C", "V", early}}, 0, 10, 9, nan, nan, true},
      {"held singles",
       {{"A", "V", many}, {"B", "V", late}, {"C", "V", early}},
       1,
       10,
       7,
       nan,
       nan,
       true},
      // Rows on the last point of one item and past it for the other.
      {"held", {{"B", "V", late}, {"C", "V", early}}, 1, 50, 9, nan, nan, true},
      {"start and end time", {{"A", "V", many}, {"B", "V", late}}, 0, 10, 9, 0.3, 0.7, true},
      {"end past every row", {{"B", "V", late}, {"C", "V", early}}, 1, 25, 7, nan, 0.45, true},
      {"swapped", {{"A", "V", swapped}, {"C", "V", early}}, 0, 10, 9, nan, nan, false},
      // Times that go back: the rows differ from the count.
      {"back in time",
       {{"A", "V", {{0.1, 0.5, 0.2, 0.3}, {1, 2, 3, 4}}}, {"C", "V", early}},
       0,
       50,
       9,
       nan,
       nan,
       false},
      {"untimed record",
       {{"A", "V", {{0.1, nan, 0.3, 0.4}, {1, 2, 3, 4}}}, {"C", "V", early}},
       1,
       50,
       9,
       nan,
       nan,
       false},
      {"gps",
       {{"GPS", "", {{0.1, 0.2}, {GpsBits(48.5, 11.25), GpsBits(48.5, 11.5)}}, true},
        {"B", "V", late}},
       0,
       50,
       9,
       nan,
       nan,
       false},
  };
  Hub.ChartMinimumItemSamples = 1;
  bool fresh;
  // The file name is the structure's name: one name in two folders.
  std::filesystem::create_directory(Dir + "/rows");
  std::filesystem::create_directory(Dir + "/direct");
  const auto both = [&](const Case& c, const std::string& Name) {
    FakeYvd y(Dir);
    y.Tabs = {c.Items};
    Conv.ExecuteExportOptions(6, 240, c.Period, c.Method, fresh);
    Conv.Settings.StartTime = c.Start;
    Conv.Settings.EndTime = c.End;
    Conv.ValueType = c.ValueType;
    Conv.MatFromSources = false;
    ASSERT_EQ(Export(y, "rows/" + Name, 6, 0), 1) << (Messages.empty() ? "" : Messages[0]);
    Conv.ValueType = c.ValueType;
    Conv.MatFromSources = true;
    const int32_t before = Conv.VolumesFromSources;
    ASSERT_EQ(Export(y, "direct/" + Name, 6, 0), 1) << (Messages.empty() ? "" : Messages[0]);
    EXPECT_EQ(Conv.VolumesFromSources - before, c.Direct ? 1 : 0);
    EXPECT_TRUE(Messages.empty());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    both(c, "s.mat");
    const std::string direct = Read(Dir + "/direct/s.mat"), rows = Read(Dir + "/rows/s.mat");
    ASSERT_GT(rows.size(), 128u);
    EXPECT_EQ(direct.substr(116), rows.substr(116));
    if (c.What == std::string("many")) {
      // scipy reads it: the channels' counts are their data's.
      const std::string out = Python(R"(
import sys, numpy, scipy.io
s = scipy.io.loadmat(sys.argv[1], squeeze_me=True)['s']
print([(str(c['chname']), int(c['samples']) == numpy.atleast_1d(c['data']).size) for c in s])
)",
                                     Dir + "/direct/s.mat");
      EXPECT_EQ(out, "[('A', True), ('B', True), ('C', True)]\n") << out;
    }
  }
  // Volumes split: the general way, file by file the same.
  Hub.UseMatlabSplit = true;
  Hub.MatlabMaxPoints = 10;
  both({"split", {{"B", "V", late}, {"C", "V", early}}, 0, 10, 9, nan, nan, false}, "v.mat");
  for (const char* vol : {"v (Vol 001).mat", "v (Vol 002).mat", "v (Vol 003).mat"}) {
    SCOPED_TRACE(vol);
    const std::string direct = Read(Dir + "/direct/" + vol), rows = Read(Dir + "/rows/" + vol);
    ASSERT_GT(rows.size(), 128u);
    EXPECT_EQ(direct.substr(116), rows.substr(116));
  }
}

}  // namespace

namespace {

TEST_F(ConverterTest, AnyFailedTabOrVolumeFailsTheExport) {
  FakeYvd y(Dir);
  Hub.ChartMinimumItemSamples = 1;
  y.Tabs = {{{"A", "V", Ramp(10, 0.1)}}, {{"A", "V", Ramp(10, 0.1)}}, {{"A", "V", Ramp(10, 0.1)}}};
  // The second tab's file cannot be created (a folder stands in its place).
  std::filesystem::create_directory(Dir + "/t [2].csv");
  EXPECT_EQ(Export(y, "t.csv", 8), 0);
  EXPECT_TRUE(Exists(Dir + "/t [1].csv"));
  EXPECT_TRUE(Exists(Dir + "/t [3].csv"));
  // The first volume fails, the last one is written: still a failure.
  Hub.UseMatlabSplit = true;
  Hub.MatlabMaxPoints = 4;
  std::filesystem::create_directory(Dir + "/v (Vol 001).mat");
  EXPECT_EQ(Export(y, "v.mat", 4, 0), 0);
  EXPECT_TRUE(Exists(Dir + "/v (Vol 003).mat"));
  EXPECT_TRUE(HasMessage("v (Vol 001).mat"));
}

// Straight from the items' files, the file's layout is written first and the columns after it:
// a column that cannot be written (here past a file size limit) fails the export, file removed.
TEST_F(ConverterTest, MatColumnsThatCannotBeWrittenFailTheExport) {
  FakeYvd y(Dir);
  Hub.ChartMinimumItemSamples = 1;
  y.Tabs = {{{"A", "V", Ramp(5000, 0.1)}, {"B", "V", Ramp(4000, 0.125)}}};
  bool fresh;
  for (uint8_t format : {4, 6}) {
    SCOPED_TRACE(format);
    Conv.ExecuteExportOptions(format, 240, format == 6 ? 10 : 0, 2, fresh);
    ASSERT_EQ(Export(y, "cut.mat", format, 0), 1);
    const auto size = std::filesystem::file_size(Dir + "/cut.mat");
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit cut = saved;
    cut.rlim_cur = size - 4000;  // inside the last column
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &cut);
    Messages.clear();
    const int32_t before = Conv.VolumesFromSources;
    const uint8_t r = Export(y, "cut.mat", format, 0);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Conv.VolumesFromSources - before, 1);
    EXPECT_FALSE(Exists(Dir + "/cut.mat"));
    EXPECT_TRUE(HasMessage("cut.mat\" cannot be written."));
  }
}

TEST_F(ConverterTest, SizesPast32BitsEndBeforeWriting) {
  // Sparse caches of 2^29 points (4 GiB of doubles) without writing them.
  TyddSignalSet set;
  TyddRoot* r = set.AddNamedRoot(nullptr, "Big", nullptr, "V");
  set.CreateTempFiles();
  const std::string times = r->TempFile1->GetFileName(), values = r->TempFile2->GetFileName();
  r->TempFile1->Close();
  r->TempFile2->Close();
  std::filesystem::resize_file(times, int64_t{1} << 32);
  std::filesystem::resize_file(values, int64_t{1} << 32);
  r->TempFile1->OpenRead(times);
  r->TempFile2->OpenRead(values);
  Conv.ValueType = 9;
  for (auto write :
       {&TRecordingConverter::WriteMatMatrices, &TRecordingConverter::WriteMatStructure,
        &TRecordingConverter::WriteMatExtended}) {
    Messages.clear();
    EXPECT_FALSE((Conv.*write)(Dir + "/big.mat", set));
    EXPECT_FALSE(Exists(Dir + "/big.mat"));
    EXPECT_TRUE(HasMessage("4 GB"));
  }
}

}  // namespace

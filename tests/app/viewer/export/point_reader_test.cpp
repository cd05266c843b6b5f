// The point reader over point-cache files, and the intermediate set's bookkeeping.
#include <memory>

#include "ExportTestSupport.h"
#include "viewer/export/PointReader.h"
#include "viewer/export/YddSignalSet.h"
#include "viewer/formats/OrvathPIN.h"

using namespace exporttest;

namespace {

// Tests of the row reader run on small series: each series is written to a cache file, opened for
// reading and added to a TdvPointReader, whose rows or CSV lines are compared as text. The readers
// get raw pointers while the fixture's Files vector owns the opened files, so the files outlive
// every reader local to a test. PrepareRows has to come after the items are added and before the
// first row is read.
class PointReaderTest : public ExportTest {
 protected:
  // The file name takes its number from Files.size(), so repeated calls within a test never write
  // over a file that is still open. The returned pointer stays valid as Files grows, because the
  // vector moves its unique_ptrs and not the objects behind them.
  TdvCacheFileProcessor* Open(const Series& S) {
    const std::string path = WriteYdd(Dir + "/p" + std::to_string(Files.size()) + ".ydd", S);
    Files.emplace_back(OpenYddForReading(path));
    return Files.back().get();
  }
  // Rows as text: "t:a|b" with "-" for no value.
  static std::string Rows(TdvPointReader& R) {
    R.PrepareRows();
    std::string out;
    TValueList v;
    for (bool end = false; !end;) {
      double p = 0;
      end = R.ReadNextRow(v, p);
      // The call that reports the end can still carry a row, so the row is formatted before the
      // loop stops; only a NaN row time means that there is none.
      if (std::isnan(R.Options.RowTime)) break;
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.3f:", R.Options.RowTime);
      out += buf;
      for (size_t k = 0; k < v.size(); ++k) {
        if (k) out += "|";
        if (v[k] == nullptr) {
          out += "-";
        } else {
          std::snprintf(buf, sizeof buf, "%g", *static_cast<const double*>(v[k]));
          out += buf;
        }
      }
      out += " ";
    }
    return out;
  }
  std::vector<std::unique_ptr<TdvCacheFileProcessor>> Files;
};

TEST_F(PointReaderTest, CommonTimeBaseByConversionMethod) {
  // The two time bases interleave, giving five rows. Method 0 interpolates: a at 0.05 lies halfway
  // between 0 and 10, so 5, and b at 0.1 is 150. Method 1 holds the previous value, so b is still
  // 200 at 0.2. Neither gives b a value at 0, before its first point. Method 2 leaves the gaps, as
  // with no rate change.
  const Series a{{0.0, 0.1, 0.2}, {0, 10, 20}}, b{{0.05, 0.15}, {100, 200}};
  struct Case {
    bool Change;
    uint8_t Method;
    const char* Rows;
  } cases[] = {
      {false, 0, "0.000:0|- 0.050:-|100 0.100:10|- 0.150:-|200 0.200:20|- "},
      {true, 0, "0.000:0|- 0.050:5|100 0.100:10|150 0.150:15|200 0.200:20|- "},
      {true, 1, "0.000:0|- 0.050:0|100 0.100:10|100 0.150:10|200 0.200:20|200 "},
      {true, 2, "0.000:0|- 0.050:-|100 0.100:10|- 0.150:-|200 0.200:20|- "},
  };
  for (const Case& c : cases) {
    TdvPointReader r;
    r.Options.ChangeSamplingRate = c.Change;
    r.Options.ConversionMethod = c.Method;
    r.SetTimeCompare(0);
    r.AddItem(Open(a), 0);
    r.AddItem(Open(b), 0);
    EXPECT_EQ(Rows(r), c.Rows) << "change " << c.Change << " method " << int(c.Method);
  }
}

TEST_F(PointReaderTest, FixedRateAlignAndEndTime) {
  Series s;
  for (int i = 0; i < 20; ++i) {
    // The value is the sample's index, so a result shows which sample it came from: 0.3 s is
    // sample 2.
    s.T.push_back(0.1 + i * 0.1);
    s.V.push_back(i);
  }
  {
    TdvPointReader r;
    r.Options.ChangeSamplingRate = r.Options.FixedRate = true;
    r.Options.RatePeriodCount = 200;
    r.AddItem(Open(s), 0);
    EXPECT_EQ(Rows(r).substr(0, 32), "0.100:0 0.300:2 0.500:4 0.700:6 ");
  }
  {
    TdvPointReader r;
    r.Options.ChangeSamplingRate = r.Options.FixedRate = r.Options.AlignStart = true;
    // Aligning starts the 200 ms grid at 0 instead of at the first sample's 0.1 s, so the rows
    // fall on 0.2 and 0.4.
    r.Options.RatePeriodCount = 200;
    r.AddItem(Open(s), 0);
    // From 0, before the first sample: the line through the first two points.
    EXPECT_EQ(Rows(r).substr(0, 24), "0.000:-1 0.200:1 0.400:3");
  }
  {
    TdvPointReader r;
    r.Options.ChangeSamplingRate = r.Options.FixedRate = true;
    r.Options.RatePeriodCount = 500;
    // The 500 ms steps from 0.1 give 0.6 and 1.1; the next, 1.6, lies past the end time although
    // the samples go on to 2.0.
    r.Options.EndTime = 1.2;
    r.AddItem(Open(s), 0);
    EXPECT_EQ(Rows(r), "0.100:0 0.600:5 1.100:10 ");
  }
}

TEST_F(PointReaderTest, TimeComparisonAndCsvLines) {
  TdvPointReader r;
  // The times differ only in the fourth decimal; at three decimals both read 1.000.
  EXPECT_TRUE(r.TimesEqualFormatted(1.0004, 1.0001));
  EXPECT_FALSE(r.TimesEqualExact(1.0004, 1.0001));

  const Series s{{90.5, 91.0}, {1.5, 2}};
  TdvPointReader d;
  // With a start date the time column holds date and time: 90.5 s after midnight is 00:01:30.500.
  d.StartDate = 43831.0;  // 1 January 2020
  d.AddItem(Open(s), 0);
  d.PrepareRows();
  std::string line;
  double p = 0;
  d.ReadNextCsvLine(line, p);
  EXPECT_EQ(line, "01/01/2020 00:01:30.500,1.5");
}

TEST_F(PointReaderTest, GpsItemsGiveTwoColumnsAndEmptyForZero) {
  // One double carries both coordinates of a position. The second point's 0.0 stands for no
  // position and must leave two empty fields, so that the column count stays the same.
  auto* gps = Open({{0.0, 0.1}, {GpsBits(48.5, -11.25), 0.0}});
  gps->IsGpsPosition = true;
  TdvPointReader r;
  r.SetTimeCompare(0);
  r.SkipGpsForRowTime = false;
  r.AddItem(gps, 0);
  r.PrepareRows();
  std::string line;
  double p = 0;
  r.ReadNextCsvLine(line, p);
  EXPECT_EQ(line, "0.000,48.5,-11.25");
  r.ReadNextCsvLine(line, p);
  EXPECT_EQ(line, "0.100,,");
}

TEST_F(PointReaderTest, BadSourcesEndTheItemOnly) {
  // A truncated record, an empty file and a live channel: the reader ends without a crash.
  const std::string path = Dir + "/short.ydd";
  // A record is 16 bytes, a time and a value as doubles, so 12 bytes do not make even one.
  std::ofstream(path, std::ios::binary) << std::string(12, '\x01');
  std::unique_ptr<TdvCacheFileProcessor> shortFile(OpenYddForReading(path));
  auto* good = Open({{0.0, 1.0}, {3, 4}});
  // A live PIN channel is a PIN signal but no channel of a file: it names an intermediate root
  // and gives no rows, by itself or through the root.
  TPinReader pins(nullptr);
  std::unique_ptr<TPinChannelLive> live(pins.NewLiveChannel());
  live->Name = "live";
  live->Units = "V";
  live->DataType = 2;
  TyddSignalSet set;
  TyddRoot* root = set.AddRoot(live.get(), nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Name, "live");
  EXPECT_EQ(root->Unit, "V");
  EXPECT_TRUE(root->NonNumeric);
  TdvPointReader r;
  r.AddItem(shortFile.get(), 0);
  r.AddItem(good, 0);
  r.AddItem(nullptr, 0);
  r.AddItem(live.get(), 0);
  r.AddItem(root, 0);
  // Each added item keeps its column, even the null one; only the second has points, so the other
  // four show "-" in both rows.
  EXPECT_EQ(Rows(r), "0.000:-|3|-|-|- 1.000:-|4|-|-|- ");
  EXPECT_FALSE(r.Delete(5));
  EXPECT_EQ(r.GetItem(-1), nullptr);
}

TEST_F(PointReaderTest, IntermediateSetBookkeeping) {
  TyddSignalSet set;
  const std::string f =
      WriteYdd(Dir + "/ten.ydd", {std::vector<double>(10, 0), std::vector<double>(10, 1)});
  EXPECT_EQ(Read(f).size(), 160u);
  std::vector<TyddExtractedFile> files(4);
  files[0] = {nullptr, "", f, "GPS", "", true};
  files[1] = {nullptr, "", WriteYdd(Dir + "/a.ydd", {{0}, {1}}), "A", "V", false};
  files[2] = {nullptr, "", WriteYdd(Dir + "/b.ydd", {{0}, {1}}), "B", "V", false};
  // An entry with a trigger text but no name or unit gets both from the set: "Trigger: Door" and
  // "On/Off".
  files[3] = {nullptr, "Door", WriteYdd(Dir + "/e.ydd", {{0}, {1}}), "", "", false};
  set.AddExtractedFiles(files);
  ASSERT_EQ(set.GetCount(), 4);
  EXPECT_EQ(set.GetRoot(0)->SourceFile->GetRecordCount(), 10);
  EXPECT_EQ(set.GetRoot(3)->Name, "Trigger: Door");
  EXPECT_EQ(set.GetRoot(3)->Unit, "On/Off");
  EXPECT_FALSE(set.IsEndOfData());
  set.CreateTempFiles();
  for (int i = 0; i < 3; ++i) set.GetRoot(i)->TempFile1->WriteDouble(0);
  EXPECT_EQ(set.GetChannelCount(2), 4);
  // Non-numeric roots go with their files.
  set.GetRoot(1)->NonNumeric = true;
  // The path is copied now because RemoveNonNumeric destroys the root that holds it.
  const std::string temp = set.GetRoot(1)->TempFile1->GetFileName();
  set.RemoveNonNumeric();
  EXPECT_EQ(set.GetCount(), 3);
  EXPECT_FALSE(Exists(temp));
  EXPECT_FALSE(Exists(files[1].FileName));
  // Clearing the set also deletes the extracted files on disk, so a caller must not need them
  // afterwards.
  set.Clear();
  EXPECT_FALSE(Exists(f));
}

}  // namespace

namespace {

// The CSV lines of many blocks of rows, formatted on the second thread, are the lines the
// reader gives one by one; a sink that fails ends the lines.
TEST_F(PointReaderTest, CsvLinesOfManyBlocks) {
  Series a, b;
  for (int i = 0; i < 200000; ++i) {
    a.T.push_back(i * 0.001);
    a.V.push_back(-100 + 0.01 * (i % 65536));
    // Both times come from the same expression, so b's points match a's exactly and add no rows:
    // the total stays 200000.
    if (i % 3 == 0) {  // rows without a value of b
      b.T.push_back(i * 0.001);
      b.V.push_back(i * 0.5);
    }
  }
  // Reading uses up a reader's rows, so each pass sets up a new one over freshly written files.
  const auto reader = [&](TdvPointReader& R) {
    R.SetTimeCompare(0);
    R.AddItem(Open(a), 0);
    R.AddItem(Open(b), 0);
    R.PrepareRows();
  };
  std::string expected;
  {
    TdvPointReader r;
    reader(r);
    std::string line;
    for (bool end = false; !end;) {
      double p = 0;
      end = r.ReadNextCsvLine(line, p);
      if (!line.empty()) expected += line + "\r\n";
    }
  }
  ASSERT_GT(expected.size(), 1000000u);
  std::string out;
  int rows = 0;
  double last = 0;
  {
    TdvPointReader r;
    reader(r);
    EXPECT_TRUE(r.WriteCsvLines([&](const char* T, size_t N) { return out.append(T, N), true; },
                                [&](double P) { ++rows, last = P; }));
  }
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);  // (a diff of megabytes would take long to print)
  EXPECT_EQ(rows, 200000);
  // With two items the progress value ends at 2, not at 1.
  EXPECT_DOUBLE_EQ(last, 2.0);
  int calls = 0;
  {
    TdvPointReader r;
    reader(r);
    // The sink accepts two blocks and refuses the third; the count of 3 below shows that it is not
    // called again after that.
    EXPECT_FALSE(r.WriteCsvLines([&](const char*, size_t) { return ++calls > 2 ? false : true; },
                                 [](double) {}));
  }
  EXPECT_EQ(calls, 3);
}

TEST(ViewerNumberTest, FastPathGivesFloatToStrText) {
  std::vector<double> values = {
      1.5, -2.25, 0.1 + 0.2, 1e-4, 1.2345e-4, 9.99999e-5, 1e14, 999999999999999.0, 1e15,
      123456789.123456789, 65535, -32768, 0.0, -0.0, 1.0 / 3, 2.0 / 3, 0.05, 1e-300, 1e300,
      // Halves at the last decimal of the fixed texts and at the
      // 15th digit, and values that round up to a new digit.
      0.0005, 1.0005, 0.0015, 2.0005, 123.4565, 0.00005, 0.123456789012345, 0.1234567890123455,
      1.00000000000000049, 999999999999999.4, 99999999999999.95, 9.9999999999999995,
      0.99999999999999995, 0.00099999999999999995};
  // A fixed xorshift seed gives the same values on every run, so a failure can be repeated.
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double v;
    // The sign and the 52 mantissa bits stay random, while the exponent field is forced to 992 to
    // 1055, that is 2^-31 to 2^32. This rules out NaN, infinity and denormals.
    const uint64_t bits = (x & 0x800FFFFFFFFFFFFFull) | ((0x3E0ull + (x >> 52) % 64) << 52);
    std::memcpy(&v, &bits, 8);
    values.push_back(v);
    values.push_back(static_cast<double>(static_cast<int32_t>(x)) * 0.001);
  }
  for (int i = 0; i < 20000; ++i) {
    values.push_back(i * 0.001 + (i % 7) * 1e-7);
    values.push_back(-100 + 0.01 * i);  // linear conversions: 16 and 17 digit doubles
  }
  for (double v : values) {
    std::string fast;
    AppendViewerNumber(fast, v);
    ASSERT_EQ(fast, vcl::FloatToStr(v, GetDvUtils()->FormatSettings)) << v;
    // The digit count and the format text are taken at the same index and must describe the same
    // number of decimals.
    for (int p = 0; p < 3; ++p) {
      std::string fixed;
      AppendFixedNumber(fixed, v, ResolutionDigits[p], SecondsFormats[p]);
      ASSERT_EQ(fixed, vcl::FormatFloat(SecondsFormats[p], v, GetDvUtils()->FormatSettings)) << v;
    }
  }
}

}  // namespace

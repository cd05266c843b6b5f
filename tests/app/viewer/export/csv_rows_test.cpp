// The CSV lines the point reader writes in blocks (rows taken straight from the items' decoded
// blocks, text made on writer threads) against the lines it gives one by one: MDF channels of
// one group and of several, groups of unequal lengths, a channel whose conversion fails part
// way, NaN values, NaN, repeated and unordered times, point-cache items, a PIN channel (read
// sample by sample) and a text channel;
// and the ends on a failing sink and a progress callback that throws.
#include <memory>
#include <stdexcept>

#include "ExportTestSupport.h"
#include "MdfFixtureWriter.h"
#include "PinFixtureWriter.h"
#include "viewer/export/PointReader.h"
#include "viewer/export/YddSignalSet.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/formats/OrvathPIN.h"

using namespace exporttest;

namespace {

constexpr uint32_t kRecordsA = 20000, kRecordsB = 2500;

// Group A: 20000 records at i/1024 s (record 2000 repeats 1999's time, record 3000 lies before
// 2999's); u16 linear, i16, and u8 rational whose denominator is 0 at record 9000 (the channel
// ends there). Group B: 2500 records at 3i/1024 s + 1/2048 for odd i (so half its rows meet A's),
// a NaN time at record 1700; float with NaN every 97th value, u16; and a text channel.
mdffx::File TwoGroups() {
  mdffx::Group a = mdffx::TimedGroup(14, {}, 0.001);
  mdffx::Channel c;
  c.Name = "a_lin";
  c.Bits = 16;
  c.StartBit = 64;
  c.Conv = mdffx::ParamConversion(0, {-100.0, 0.01}, "V");
  a.Channels.push_back(c);
  c = {};
  c.Name = "a_i16";
  c.DataType = 1;
  c.Bits = 16;
  c.StartBit = 80;
  a.Channels.push_back(c);
  c = {};
  c.Name = "a_rational";
  c.Bits = 8;
  c.StartBit = 96;
  c.Conv = mdffx::ParamConversion(9, {0, 1, 0, 0, 1, -200});
  a.Channels.push_back(c);
  for (uint32_t r = 0; r < kRecordsA; ++r) {
    std::vector<uint8_t> b(14, 0);
    double t = r / 1024.0;
    if (r == 2000) t = 1999 / 1024.0;
    if (r == 3000) t = 2998.5 / 1024.0;
    mdffx::PutDouble(b, 0, t);
    mdffx::PutInt(b, 64, 16, (r * 37) & 0xFFFF);
    mdffx::PutInt(b, 80, 16, (r * 7919) & 0xFFFF);
    mdffx::PutInt(b, 96, 8, r == 9000 ? 200 : r % 200);
    a.Records.push_back(b);
  }
  mdffx::Group g = mdffx::TimedGroup(18, {}, 0.003);
  c = {};
  c.Name = "b_float";
  c.DataType = 2;
  c.Bits = 32;
  c.StartBit = 64;
  g.Channels.push_back(c);
  c = {};
  c.Name = "b_u16";
  c.Bits = 16;
  c.StartBit = 96;
  g.Channels.push_back(c);
  c = {};
  c.Name = "b_text";
  c.DataType = 7;
  c.Bits = 32;
  c.StartBit = 112;
  g.Channels.push_back(c);
  for (uint32_t r = 0; r < kRecordsB; ++r) {
    std::vector<uint8_t> b(18, 0);
    const double t = r == 1700 ? std::nan("") : (3.0 * r + (r % 2 ? 0.5 : 0)) / 1024.0;
    mdffx::PutDouble(b, 0, t);
    mdffx::PutFloat(b, 8, r % 97 == 5 ? std::nanf("") : r * 0.25f - 300);
    mdffx::PutInt(b, 96, 16, r * 3);
    mdffx::PutBytes(b, 14, r % 3 ? "a,b" : "xy");
    g.Records.push_back(b);
  }
  mdffx::File f;
  f.DataGroups.resize(2);
  f.DataGroups[0].Groups.push_back(a);
  f.DataGroups[1].Groups.push_back(g);
  return f;
}

class CsvRowsTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    const std::string path = Dir + "/two.dat";
    mdffx::Save(mdffx::Build(TwoGroups()), path);
    ASSERT_TRUE(Mdf.LoadFile(path));
    for (TmdfCN* c : Mdf.GetFile(0)->Channels) Channels[c->Name] = c;
    // A point-cache item of its own times: every 0.3 s, one time twice.
    Series s;
    for (int i = 0; i < 60; ++i) {
      s.T.push_back(i == 31 ? 30 * 0.3 : i * 0.3);
      s.V.push_back(i * 1.5);
    }
    Cache.reset(OpenYddForReading(WriteYdd(Dir + "/c.ydd", s)));
    // A PIN channel: a sample every 7 ms for 5 s.
    pinfx::File pin;
    pinfx::Channel c;
    c.Name = "pin";
    for (uint32_t k = 0; k < 700; ++k) c.Records.push_back({7 * k, k * 0.5, {}});
    pin.Channels.push_back(c);
    pinfx::Save(pinfx::Build(pin), Dir + "/p.pin");
    PinRoot = Pin.LoadFile(Dir + "/p.pin");
    ASSERT_NE(PinRoot, nullptr);
  }
  void TearDown() override {
    Pin.CloseAll();
    Mdf.CloseAll();
    ExportTest::TearDown();
  }

  struct Options {
    std::vector<std::string> Names;  // "cache" for the point-cache item
    uint8_t Method = 2;
    bool Change = false;
    double EndTime = std::nan("");
  };
  void Add(TdvPointReader& R, const Options& O) {
    R.Options.ConversionMethod = O.Method;
    R.Options.ChangeSamplingRate = O.Change;
    R.Options.EndTime = O.EndTime;
    R.SetTimeCompare(0);
    for (const std::string& n : O.Names) {
      if (n == "cache") {
        Cache->Rewind();
        R.AddItem(Cache.get(), 0);
      } else if (n == "pin") {
        R.AddItem(PinRoot->Channels[0], 0);
      } else {
        ASSERT_TRUE(Channels.count(n)) << n;
        R.AddItem(Channels[n], 0);
      }
    }
    R.PrepareRows();
  }
  // The lines one by one, each with its progress.
  void OneByOne(const Options& O, std::string& Text, std::vector<double>& Progress) {
    TdvPointReader r;
    Add(r, O);
    std::string line;
    for (bool end = false; !end;) {
      double p = 0;
      end = r.ReadNextCsvLine(line, p);
      if (line.empty()) continue;
      Text += line + "\r\n";
      Progress.push_back(p);
    }
  }

  TMDFReader Mdf{nullptr};
  TPinReader Pin{nullptr};
  TPinRoot* PinRoot = nullptr;
  std::map<std::string, TmdfCN*> Channels;
  std::unique_ptr<TdvCacheFileProcessor> Cache;
};

TEST_F(CsvRowsTest, BlockLinesEqualOneByOneLines) {
  const std::vector<std::string> groupA = {"a_lin", "a_i16", "a_rational"};
  const std::vector<std::string> both = {"b_float", "a_lin", "cache",
                                         "a_i16",   "b_u16", "a_rational"};
  const std::vector<Options> cases = {
      {groupA, 2},
      {{"a_lin", "a_i16"}, 2},
      {both, 2},
      {both, 1},
      {both, 0},
      {both, 1, false, 12.5},
      {both, 1, true},
      {{"b_u16", "b_float", "cache"}, 1},
      {{"a_lin", "pin", "b_u16"}, 1},
      {{"a_lin", "b_text", "b_u16"}, 2},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    std::string expected;
    std::vector<double> expectedProgress;
    OneByOne(cases[i], expected, expectedProgress);
    ASSERT_GT(expectedProgress.size(), 1000u);
    std::string text;
    std::vector<double> progress;
    TdvPointReader r;
    Add(r, cases[i]);
    EXPECT_TRUE(r.WriteCsvLines([&](const char* T, size_t N) { return text.append(T, N), true; },
                                [&](double P) { progress.push_back(P); }));
    EXPECT_EQ(text.size(), expected.size());
    if (text != expected) {
      size_t at = 0;
      while (at < text.size() && at < expected.size() && text[at] == expected[at]) ++at;
      ADD_FAILURE() << "lines differ at byte " << at << ": \""
                    << text.substr(at > 80 ? at - 80 : 0, 160) << "\" instead of \""
                    << expected.substr(at > 80 ? at - 80 : 0, 160) << "\"";
    }
    EXPECT_TRUE(progress == expectedProgress)
        << progress.size() << " rows, " << expectedProgress.size() << " expected";
  }
}

// A sink that fails gets nothing more and the lines end false; a progress callback that throws
// (a cancelled export) ends them with its exception. Text handed over is the lines' beginning.
TEST_F(CsvRowsTest, FailingSinkAndThrowingProgressEndTheLines) {
  const Options o{{"b_float", "a_lin", "cache", "a_i16", "b_u16"}, 2};
  std::string expected;
  std::vector<double> unused;
  OneByOne(o, expected, unused);
  for (int failAt : {1, 2, 3}) {
    SCOPED_TRACE("sink fails at call " + std::to_string(failAt));
    std::string text;
    int calls = 0;
    TdvPointReader r;
    Add(r, o);
    EXPECT_FALSE(r.WriteCsvLines(
        [&](const char* T, size_t N) {
          if (++calls == failAt) return false;
          text.append(T, N);
          return true;
        },
        [](double) {}));
    EXPECT_EQ(calls, failAt);
    EXPECT_LT(text.size(), expected.size());
    EXPECT_EQ(text, expected.substr(0, text.size()));
  }
  {
    int calls = 0;
    TdvPointReader r;
    Add(r, o);
    EXPECT_FALSE(r.WriteCsvLines(
        [&](const char*, size_t) -> bool {
          if (++calls == 2) throw std::runtime_error("disk gone");
          return true;
        },
        [](double) {}));
    EXPECT_EQ(calls, 2);
  }
  int rows = 0, calls = 0;
  TdvPointReader r;
  Add(r, o);
  EXPECT_THROW(r.WriteCsvLines([&](const char*, size_t) { return ++calls, true; },
                               [&](double) {
                                 if (++rows == 9000) throw std::runtime_error("cancelled");
                               }),
               std::runtime_error);
  EXPECT_EQ(rows, 9000);
  const int after = calls;
  EXPECT_LE(after, 3);  // at most the blocks read before the cancel
}

}  // namespace

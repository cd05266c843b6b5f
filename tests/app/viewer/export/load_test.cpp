// CSV and MAT files loaded back into a scope: the converter's own exports give the pins and
// samples they were written from; hand-made files give the header, time and layout cases.
#include <sys/resource.h>
#include <zlib.h>

#include <limits>
#include <memory>
#include <tuple>

#include "ExportTestSupport.h"
#include "viewer/export/ScopeDataLoad.h"
#include "win/clock.h"

using namespace exporttest;

namespace {

struct FakePin : TScopeDataPin {
  bool OwnedByChart = false;
  std::vector<std::pair<double, double>> Samples;
  void AddSample(double Time, double Value) override { Samples.emplace_back(Time, Value); }
};

class FakeScope : public IScopeDataTarget {
 public:
  std::vector<std::string> Files;
  std::vector<std::unique_ptr<FakePin>> Made;
  std::vector<TScopeDataPin*> Pins;
  std::vector<std::tuple<int, double, double>> ChannelSamples;
  bool Points = true, Unchecked = false, ChartVisible = true, BarVisible = false, Allows = true;
  int BarPosition = -1, Begins = 0, Ends = 0, Limit = -1;

  std::vector<std::string> DataFiles() const override { return Files; }
  bool ShowPoints() const override { return Points; }
  void SetShowPoints(bool Value) override { Points = Value; }
  void UncheckShowPoints() override { Unchecked = true; }
  void BeginLoad() override { ++Begins; }
  void EndLoad() override { ++Ends; }
  int32_t PinCount() const override { return static_cast<int32_t>(Pins.size()); }
  TScopeDataPin* PinAt(int32_t Index) override {
    return Index >= 0 && Index < PinCount() ? Pins[static_cast<size_t>(Index)] : nullptr;
  }
  TScopeDataPin* NewPin(bool OwnedByChart) override {
    Made.push_back(std::make_unique<FakePin>());
    Made.back()->OwnedByChart = OwnedByChart;
    return Made.back().get();
  }
  void AppendPin(TScopeDataPin* Pin) override { Pins.push_back(Pin); }
  void AppendChannelSample(int32_t Channel, double Time, double Value) override {
    ChannelSamples.emplace_back(Channel, Time, Value);
  }
  void SetChartVisible(bool Visible) override { ChartVisible = Visible; }
  int32_t ConnectPins() override { return Limit; }
  bool ProgressBarVisible() const override { return BarVisible; }
  int32_t ProgressBarPosition() const override { return BarPosition; }
  void SetProgressBarPosition(int32_t Position) override { BarPosition = Position; }
  void ShowProgressBar(int32_t Position) override {
    BarVisible = true;
    BarPosition = Position;
  }
  void HideProgressBar() override { BarVisible = false; }
  bool AllowsLoadProgress() const override { return Allows; }

  FakePin& Pin(size_t I) { return *static_cast<FakePin*>(Pins.at(I)); }
};

std::string Samples(const FakePin& P) {
  std::string s;
  char cell[64];
  for (const auto& [t, v] : P.Samples) {
    std::snprintf(cell, sizeof cell, "%s%g=%g", s.empty() ? "" : " ", t, v);
    s += cell;
  }
  return s;
}

class LoadTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    GetDvUtils()->OnError = [this](const std::string& T) { Errors.push_back(T); };
    GetDvUtils()->OnWarning = [this](const std::string& T) { Warnings.push_back(T); };
  }
  void TearDown() override {
    GetDvUtils()->OnError = nullptr;
    GetDvUtils()->OnWarning = nullptr;
    ExportTest::TearDown();
  }
  std::string Put(const std::string& Name, const std::string& Text) {
    std::ofstream(Dir + "/" + Name, std::ios::binary) << Text;
    return Dir + "/" + Name;
  }
  // Speed at 10 Hz (0, 2, 4, ...) and Volt at 5 Hz, exported by the converter.
  FakeYvd Source() {
    FakeYvd y(Dir);
    Series speed, volt;
    for (int k = 0; k < 30; ++k) speed.T.push_back(k * 0.1), speed.V.push_back(2 * k);
    for (int k = 0; k < 15; ++k) volt.T.push_back(k * 0.2), volt.V.push_back(0.5 + k);
    y.Tabs = {{{"Speed", "km/h", speed}, {"Volt", "V", volt}}};
    return y;
  }
  std::vector<std::string> Errors, Warnings;
};

TEST_F(LoadTest, ExportedCsvLoadsBackAsPins) {
  FakeYvd y = Source();
  ASSERT_EQ(Export(y, "back.csv", ofCsv), 1);
  FakeScope scope;
  scope.Files = {Dir + "/back.csv", Dir + "/notes.txt"};  // other extensions are skipped
  ASSERT_TRUE(Conv.LoadScopeDataFiles(scope, nullptr, nullptr, nullptr));
  ASSERT_EQ(scope.Pins.size(), 2u);
  FakePin& speed = scope.Pin(0);
  EXPECT_EQ(speed.ItemLabel, "Speed");
  EXPECT_EQ(speed.ItemUnits, "km/h");
  EXPECT_EQ(speed.FromFile, Dir + "/back.csv");
  // The converter's CSV leaves minimum and maximum empty.
  EXPECT_EQ(speed.Minimum, 0);
  EXPECT_EQ(speed.Maximum, 0);
  ASSERT_EQ(speed.Samples.size(), 30u);
  EXPECT_NEAR(speed.Samples[29].first, 2.9, 1e-9);
  EXPECT_EQ(speed.Samples[29].second, 58);
  ASSERT_FALSE(scope.Pin(1).Samples.empty());
  EXPECT_EQ(scope.Pin(1).Samples[1].second, 1.5);
  EXPECT_EQ(scope.Begins, 1);
  EXPECT_EQ(scope.Ends, 1);
  EXPECT_TRUE(scope.ChartVisible);
  EXPECT_TRUE(scope.Points);  // a quick load keeps the points as they were
  EXPECT_FALSE(scope.Unchecked);
}

TEST_F(LoadTest, CsvHeaderTimesAndEmptyFields) {
  struct Case {
    const char* Name;
    std::string Text;
    std::vector<std::string> Pins;  // "label|units|handle|tag|min|max|samples"
  };
  const std::vector<Case> cases = {
      {"handle and tag",
       "x\r\nTime,Speed;1234;7,Load;x\r\n,1,2\r\n,9,8\r\nsec,km/h,%\r\n0,5,6\r\n0.5,,7\r\n",
       {"Speed|km/h|1234|7|1|9|0=5", "Load;x|%|0|0|2|8|0=6 0.5=7"}},
      // A name is split only where the parts after it are a handle and a type tag.
      {"semicolons of names",
       "x\nTime,Speed;front,Rpm;12,A;1;x,B;;7,C;1;2;3,D; 5 ;6\n,,,,,,\n,,,,,,\n,,,,,,\n",
       {"Speed;front||0|0|0|0|", "Rpm||12|0|0|0|", "A;1;x||0|0|0|0|", "B;;7||0|0|0|0|",
        "C;1;2;3||0|0|0|0|", "D||5|6|0|0|"}},
      {"absolute times",
       "x\nTime,A\n,\n,\nsec,V\n01/01/2020 12:00:00.000,1\n01/01/2020 12:00:01.500,2\n",
       {"A|V|0|0|0|0|0=1 1.5=2"}},
      {"short rows and an empty line end",
       "x\nTime,A,B\n,,\n,,\n,,\n0,1\n1,2,3\n\n2,4,4\n",
       {"A||0|0|0|0|0=1 1=2", "B||0|0|0|0|1=3"}},
      {"header shorter than the names", "x\nTime,A,B\n,\n,\n,\n0,1,2\n", {"A||0|0|0|0|0=1"}},
      {"not numbers read as 0", "x\nTime,A\n,lo\n,\n,\nabc,xyz\n", {"A||0|0|0|0|0=0"}},
  };
  for (const Case& c : cases) {
    FakeScope scope;
    scope.Files = {Put("c.csv", c.Text)};
    EXPECT_TRUE(Conv.LoadScopeDataFiles(scope, nullptr, nullptr, nullptr)) << c.Name;
    std::vector<std::string> got;
    for (size_t i = 0; i < scope.Pins.size(); ++i) {
      const FakePin& p = scope.Pin(i);
      char b[256];
      std::snprintf(b, sizeof b, "%s|%s|%d|%d|%g|%g|", p.ItemLabel.c_str(), p.ItemUnits.c_str(),
                    p.Handle, p.TypeTag, p.Minimum, p.Maximum);
      got.push_back(b + Samples(p));
    }
    EXPECT_EQ(got, c.Pins) << c.Name;
  }
}

// With a pin list a column takes the listed pin of its handle and type tag (after the handle
// map) and goes to the callback; its samples go to the scope's PIN set channels.
TEST_F(LoadTest, CsvColumnsIntoListedPins) {
  FakeScope scope;
  FakePin other, listed;
  listed.Handle = 77;
  listed.TypeTag = 3;
  other.Handle = 1;
  std::vector<TScopeDataPin*> list = {&other, &listed};
  scope.Files = {Put("p.csv", "x\nTime,Speed;5;3,Load;9;9\n,,\n,,\n,V,A\n0,1,2\n1,3,4\n"),
                 Dir + "/none.csv"};
  Conv.OnMapHandle = [](int32_t& Handle, int32_t&) {
    if (Handle == 5) Handle = 77;
  };
  std::vector<TScopeDataPin*> handed;
  int owner = 0;
  // The missing file fails the load; the other file still loads.
  EXPECT_FALSE(Conv.LoadScopeDataFiles(
      scope, &list,
      [&](void* Owner, TScopeDataPin* Pin) {
        EXPECT_EQ(Owner, &owner);
        handed.push_back(Pin);
      },
      &owner));
  EXPECT_EQ(handed, std::vector<TScopeDataPin*>{&listed});
  EXPECT_EQ(listed.UseCount, 1);
  EXPECT_EQ(listed.ItemLabel, "Speed");
  EXPECT_EQ(listed.ItemUnits, "V");
  EXPECT_TRUE(scope.Pins.empty());
  EXPECT_TRUE(scope.Made.empty());
  EXPECT_EQ(scope.ChannelSamples,
            (std::vector<std::tuple<int, double, double>>{{0, 0, 1}, {0, 1, 3}}));
}

TEST_F(LoadTest, UnreadableDateEndsTheWholeLoad) {
  FakeScope scope;
  scope.Files = {
      Put("a.csv", "x\nTime,A\n,\n,\n,\n01/01/2020 12:00:00.000,1\n01/13/2020 99:00,2\n"),
      Put("b.csv", "x\nTime,B\n,\n,\n,\n0,1\n")};
  EXPECT_FALSE(Conv.LoadScopeDataFiles(scope, nullptr, nullptr, nullptr));
  ASSERT_EQ(scope.Pins.size(), 1u);  // b.csv is not loaded
  EXPECT_EQ(Samples(scope.Pin(0)), "0=1");
  EXPECT_EQ(scope.Ends, 1);
  EXPECT_EQ(Errors.size(), 1u);
  EXPECT_TRUE(scope.ChartVisible);
}

TEST_F(LoadTest, ExportedMatLoadsBack) {
  struct Case {
    uint8_t Format;
    const char* Speed;  // label, units, samples
    const char* Volt;
  };
  // Format 6 gives each channel its own sample times (rate 10 Hz: 0, 0.1, ...); format 4 its
  // written times.
  const Case cases[] = {
      {ofMatlabStructure, "Speed|km/h|0=0 0.1=2 0.2=4", "Volt|V|0=0.5 0.1=1.5 0.2=2.5"},
      {ofMatlab, "Speed||0=0 0.1=2 0.2=4", "Volt||0=0.5 0.2=1.5 0.4=2.5"},
  };
  for (const Case& c : cases) {
    FakeYvd y = Source();
    Conv.Settings.RatePeriodCount = 100;
    const std::string name = std::string("m") + std::to_string(c.Format) + ".mat";
    ASSERT_EQ(Export(y, name, c.Format), 1) << int(c.Format);
    FakeScope scope;
    ASSERT_TRUE(Conv.LoadMatIntoScope(Dir + "/" + name, scope)) << int(c.Format);
    ASSERT_EQ(scope.Pins.size(), 2u) << int(c.Format);
    const auto head = [](const FakePin& P, size_t N) {
      FakePin cut = P;
      cut.Samples.resize(std::min(N, cut.Samples.size()));
      return cut.ItemLabel + "|" + cut.ItemUnits + "|" + Samples(cut);
    };
    EXPECT_EQ(head(scope.Pin(0), 3), c.Speed) << int(c.Format);
    EXPECT_EQ(head(scope.Pin(1), 3), c.Volt) << int(c.Format);
    EXPECT_TRUE(scope.Pin(0).OwnedByChart);
    EXPECT_EQ(scope.Pin(0).Samples.size(), 30u);
    EXPECT_EQ(scope.Pin(0).Minimum, 0);
    EXPECT_EQ(scope.Pin(0).Maximum, 58);
    EXPECT_EQ(scope.Pin(1).Minimum, 0.5);
    EXPECT_EQ(scope.Pin(0).FromFile, Dir + "/" + name);
  }
}

// A name with ";" exported to CSV loads back whole.
TEST_F(LoadTest, CsvNameWithSemicolonLoadsBackWhole) {
  FakeYvd y = Source();
  y.Tabs[0][0].Name = "Speed;front";
  y.Tabs[0][1].Name = "Volt;12;3";
  ASSERT_EQ(Export(y, "semi.csv", ofCsv), 1);
  FakeScope scope;
  scope.Files = {Dir + "/semi.csv"};
  ASSERT_TRUE(Conv.LoadScopeDataFiles(scope, nullptr, nullptr, nullptr));
  ASSERT_EQ(scope.Pins.size(), 2u);
  EXPECT_EQ(scope.Pin(0).ItemLabel, "Speed;front");
  EXPECT_EQ(scope.Pin(0).Handle, 0);
  EXPECT_EQ(scope.Pin(0).Samples.size(), 30u);
  // A name of the handle form is read as one.
  EXPECT_EQ(scope.Pin(1).ItemLabel, "Volt");
  EXPECT_EQ(scope.Pin(1).Handle, 12);
  EXPECT_EQ(scope.Pin(1).TypeTag, 3);
}

// A format 6 channel whose sample rate is 0 or not a finite number has no sample times: that
// file fails with an error naming it and gives no pin; the other files still load.
TEST_F(LoadTest, MatWithoutSampleRateFailsThatFileOnly) {
  FakeYvd y = Source();
  ASSERT_EQ(Export(y, "good.mat", ofMatlabStructure), 1);
  // Without a rate period the writer stores the rate as the double 0.
  Conv.Settings.RatePeriodCount = 0;
  ASSERT_EQ(Export(y, "zero.mat", ofMatlabStructure), 1);
  const std::string zero = Read(Dir + "/zero.mat");
  // The first channel's rate: the first 8-byte miDOUBLE element.
  const size_t at = zero.find(std::string("\x09\0\0\0\x08\0\0\0", 8), 128);
  ASSERT_NE(at, std::string::npos);
  double rate;
  std::memcpy(&rate, zero.data() + at + 8, 8);
  ASSERT_EQ(rate, 0);
  const auto withRate = [&](const std::string& Name, double Rate) {
    std::string bytes = zero;
    std::memcpy(bytes.data() + at + 8, &Rate, 8);
    return Put(Name, bytes);
  };
  const std::vector<std::string> bad = {
      Dir + "/zero.mat", withRate("nan.mat", std::numeric_limits<double>::quiet_NaN()),
      withRate("inf.mat", std::numeric_limits<double>::infinity()), withRate("negative.mat", -10)};
  for (const std::string& file : bad) {
    Errors.clear();
    FakeScope scope;
    scope.Files = {file, Dir + "/good.mat"};
    EXPECT_FALSE(Conv.LoadScopeDataFiles(scope, nullptr, nullptr, nullptr)) << file;
    EXPECT_EQ(Errors, std::vector<std::string>{"Invalid sample rate in file '" + file + "'!"});
    ASSERT_EQ(scope.Pins.size(), 2u) << file;
    EXPECT_EQ(scope.Pin(0).FromFile, Dir + "/good.mat");
    EXPECT_EQ(scope.Pin(0).ItemLabel, "Speed");
    ASSERT_EQ(scope.Pin(0).Samples.size(), 30u);
    EXPECT_NEAR(scope.Pin(0).Samples[29].first, 2.9, 1e-9);
    EXPECT_EQ(scope.Pin(1).ItemLabel, "Volt");
    EXPECT_TRUE(scope.ChartVisible);
  }
}

// A GPS matrix (three columns) of format 4 is skipped; the other matrices load.
TEST_F(LoadTest, MatGpsMatrixIsSkipped) {
  FakeYvd y = Source();
  Series gps;
  for (int k = 0; k < 30; ++k)
    gps.T.push_back(k * 0.1), gps.V.push_back(GpsBits(48.1 + k * 0.001, 11.5));
  y.Tabs[0].insert(y.Tabs[0].begin(), Channel{"GPS", "", gps, true});
  ASSERT_EQ(Export(y, "gps.mat", ofMatlab), 1);
  FakeScope scope;
  scope.Limit = 1;
  ASSERT_TRUE(Conv.LoadMatIntoScope(Dir + "/gps.mat", scope));
  EXPECT_EQ(Warnings, std::vector<std::string>{"MAT file is too big! First 1 channels are shown."});
  ASSERT_EQ(scope.Pins.size(), 2u);
  EXPECT_EQ(scope.Pin(0).ItemLabel, "Speed");
  EXPECT_EQ(scope.Pin(1).ItemLabel, "Volt");
}

TEST_F(LoadTest, MatHeaderChecks) {
  const auto header = [](uint16_t Version, const char* Endian) {
    std::string h(124, ' ');
    h += static_cast<char>(Version & 0xFF);
    h += static_cast<char>(Version >> 8);
    h += Endian;
    return h + std::string(32, '\0');
  };
  struct Case {
    const char* Name;
    std::string Bytes;
    std::string Error;
  };
  const std::vector<Case> cases = {
      {"Motorola", header(0x0100, "MI"), "Motorola byte order is not supported!"},
      {"version", header(0x0200, "IM"), "Invalid or not supported Matlab version!"},
      {"short", std::string(100, ' '), ""},
      {"other class",
       header(0x0100, "IM").substr(0, 128) +
           std::string("\x0e\0\0\0\x30\0\0\0\x06\0\0\0\x08\0\0\0\x04\0\0\0\0\0\0\0", 24),
       ""},
      // A name element that claims 4 GiB: refused without taking the size.
      {"size past the file",
       header(0x0100, "IM").substr(0, 128) +
           std::string("\x0e\0\0\0\x30\0\0\0\x06\0\0\0\x08\0\0\0\x06\0\0\0\0\0\0\0\x05\0\0\0\x08\0"
                       "\0\0\x02\0\0\0\x02\0\0\0\x01\0\0\0\xf0\xff\xff\xff",
                       48),
       ""},
      {"cut in the middle",
       header(0x0100, "IM").substr(0, 128) +
           std::string(
               "\x0e\0\0\0\x30\0\0\0\x06\0\0\0\x08\0\0\0\x06\0\0\0\0\0\0\0\x05\0\0\0\x08\0\0\0\x02",
               33),
       ""},
  };
  const auto peakMb = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
  };
  for (const Case& c : cases) {
    Errors.clear();
    FakeScope scope;
    const long before = peakMb();
    EXPECT_FALSE(Conv.LoadMatIntoScope(Put("h.mat", c.Bytes), scope)) << c.Name;
    EXPECT_LT(peakMb() - before, 256) << c.Name;
    EXPECT_EQ(Errors,
              c.Error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Error})
        << c.Name;
    EXPECT_TRUE(scope.ChartVisible) << c.Name;
  }
  FakeScope scope;
  EXPECT_FALSE(Conv.LoadMatIntoScope(Dir + "/missing.mat", scope));
}

// MAT files of another writer (scipy.io.savemat): two-column matrices of doubles and singles as
// channels, vectors and wider matrices skipped, structure arrays of channels whose fields come in
// any order and field-name length, with integer data and UTF-8 texts, and compressed variables.
TEST_F(LoadTest, MatFromScipyLoads) {
  const std::string script = R"(
import sys, numpy as np, scipy.io as sio
d = sys.argv[1]
t = np.array([0.0, 0.5, 1.0])
sio.savemat(d + '/plain.mat', {'a': np.column_stack([t, [1.0, 2.0, 3.0]]),
            'b': np.column_stack([t, [4.0, 5.0, 6.0]]).astype(np.float32),
            'v': np.array([7.0, 8.0, 9.0]), 'g': np.zeros((3, 3))})
ch = np.zeros((1, 2), dtype=[('yunits', 'O'), ('data', 'O'), ('samplerate', 'O'),
                             ('chname', 'O'), ('samples', 'O')])
ch[0, 0] = ('1/min', np.array([100, 200, 300], dtype=np.int64), 10.0, 'Drehzahl \u00fc', 3)
ch[0, 1] = ('V', np.array([1.5, 2.5], dtype=np.float32), np.uint16(2), 'Volt', 2)
sio.savemat(d + '/struct.mat', {'channels': ch}, long_field_names=True)
sio.savemat(d + '/packed.mat', {'a': np.column_stack([t, [1.0, 2.0, 3.0]]), 'channels': ch},
            do_compression=True)
print('ok')
)";
  ASSERT_EQ(Python(script, Dir), "ok\n");
  const auto load = [&](const std::string& Name, FakeScope& Scope) {
    return Conv.LoadMatIntoScope(Dir + "/" + Name, Scope);
  };
  FakeScope plain;
  ASSERT_TRUE(load("plain.mat", plain));
  ASSERT_EQ(plain.Pins.size(), 2u);
  EXPECT_EQ(plain.Pin(0).ItemLabel, "a");
  EXPECT_EQ(Samples(plain.Pin(0)), "0=1 0.5=2 1=3");
  EXPECT_EQ(plain.Pin(1).ItemLabel, "b");
  EXPECT_EQ(Samples(plain.Pin(1)), "0=4 0.5=5 1=6");
  EXPECT_EQ(plain.Pin(1).Maximum, 6);

  for (const char* name : {"struct.mat", "packed.mat"}) {
    FakeScope s;
    ASSERT_TRUE(load(name, s)) << name;
    const size_t first = std::string(name) == "packed.mat" ? 1 : 0;
    ASSERT_EQ(s.Pins.size(), first + 2) << name;
    EXPECT_EQ(s.Pin(first).ItemLabel, "Drehzahl \xfc") << name;  // cp1252
    EXPECT_EQ(s.Pin(first).ItemUnits, "1/min") << name;
    EXPECT_EQ(Samples(s.Pin(first)), "0=100 0.1=200 0.2=300") << name;
    EXPECT_EQ(s.Pin(first + 1).ItemLabel, "Volt") << name;
    EXPECT_EQ(Samples(s.Pin(first + 1)), "0=1.5 0.5=2.5") << name;
    EXPECT_TRUE(Errors.empty()) << name;
  }
}

// Hostile MAT variables: every cut of a compressed file, and a compressed element that claims
// more than deflate can give, end the load with false and no crash.
TEST_F(LoadTest, MatCutOrBloatedFailsCleanly) {
  ASSERT_EQ(Python(R"(
import sys, numpy as np, scipy.io as sio
sio.savemat(sys.argv[1] + '/c.mat', {'a': np.column_stack([np.arange(50.0), np.arange(50.0)])},
            do_compression=True)
print('ok')
)",
                   Dir),
            "ok\n");
  const std::string whole = Read(Dir + "/c.mat");
  for (size_t cut = 129; cut < whole.size(); cut += 7) {
    FakeScope s;
    EXPECT_FALSE(Conv.LoadMatIntoScope(Put("cut.mat", whole.substr(0, cut)), s)) << cut;
  }
  // A compressed element whose inner tag claims 2 GiB.
  std::string bomb = whole.substr(0, 128);
  std::string inner("\x0e\0\0\0\0\0\0\x80", 8);
  std::string packed(64, '\0');
  uLongf n = packed.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &n,
                     reinterpret_cast<const Bytef*>(inner.data()), inner.size()),
            Z_OK);
  packed.resize(n);
  const uint32_t tag[2] = {15, static_cast<uint32_t>(packed.size())};
  bomb.append(reinterpret_cast<const char*>(tag), 8);
  bomb += packed;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  FakeScope s;
  EXPECT_FALSE(Conv.LoadMatIntoScope(Put("bomb.mat", bomb), s));
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT((after.ru_maxrss - before.ru_maxrss) / 1024, 256);  // the claim is never allocated
}

// A slow load leaves the points off; the progress bar shows after 2 s; a channel limit warns.
TEST_F(LoadTest, SlowLoadProgressAndChannelLimit) {
  FakeYvd y = Source();
  ASSERT_EQ(Export(y, "slow.csv", ofCsv), 1);
  FakeScope scope;
  scope.Files = {Dir + "/slow.csv"};
  scope.Limit = 1;
  ASSERT_TRUE(Conv.LoadCsvIntoScope(Dir + "/slow.csv", scope, nullptr, nullptr, nullptr));
  EXPECT_EQ(Warnings, std::vector<std::string>{"CSV file is too big! First 1 channels are shown."});
  EXPECT_FALSE(scope.BarVisible);  // a quick file never shows the bar

  // ShowLoadProgress itself.
  FakeScope s2;
  s2.LoadStartTime = win::GetTickCount();
  TRecordingConverter::ShowLoadProgress(40, s2);
  EXPECT_FALSE(s2.BarVisible);
  win::Sleep(2500);
  TRecordingConverter::ShowLoadProgress(140, s2);
  EXPECT_TRUE(s2.BarVisible);
  EXPECT_EQ(s2.BarPosition, 100);
  TRecordingConverter::ShowLoadProgress(60, s2);
  EXPECT_EQ(s2.BarPosition, 60);
  FakeScope s3;
  s3.Allows = false;
  TRecordingConverter::ShowLoadProgress(10, s3);
  EXPECT_FALSE(s3.BarVisible);

  // A load that lasts 3 s unchecks the points.
  Conv.OnLoadPosition = [](int64_t) { win::Sleep(200); };
  FakeScope slow;
  slow.Files = {Dir + "/slow.csv"};
  Warnings.clear();
  ASSERT_TRUE(Conv.LoadScopeDataFiles(slow, nullptr, nullptr, nullptr));
  EXPECT_TRUE(slow.Unchecked);
  EXPECT_FALSE(slow.Points);
}

}  // namespace

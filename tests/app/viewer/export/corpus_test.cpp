// Exports of the shared MDF corpus: every channel of vehicle_320.mdf with its own samples, as
// MAT matrices read by scipy and as CSV read by Python's csv module, compared with the values
// the library that wrote the file reads back (expected.json).
#include <filesystem>

#include "ExportTestSupport.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/formats/MDFSignalSet.h"

using namespace exporttest;

namespace {

// Exports one MDF recording as MAT and as CSV and has Python compare each channel's times and
// values with the corpus's expected.json. Before each test the fixture loads a private copy of the
// recording and gathers its channels into one signal set, which the tests hand to the converter;
// the scripts print a line per channel. Without the corpus the tests are skipped, and the teardown
// then runs with no set made.
class CorpusExportTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    Corpus = orvtest::CorpusDir();
    if (Corpus.empty() || !std::filesystem::exists(Corpus + "/mdf/vehicle_320.mdf"))
      GTEST_SKIP() << "no MDF corpus";
    const std::string copy = Dir + "/vehicle_320.mdf";
    std::filesystem::copy_file(Corpus + "/mdf/vehicle_320.mdf", copy);
    // The copy takes over the corpus file's mode, which may be read-only.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    ASSERT_TRUE(Reader.LoadFile(copy));
    Set = std::make_unique<TmdfSignalSet>(&Reader);
    for (TmdfCN* c : Reader.GetFile(0)->Channels)
      if (c->ChannelType == 0) Set->Add(c);
    bool fresh;
    // Method 2 neither interpolates nor resamples, so sample counts can match the expected ones.
    // These settings serve the CSV export too.
    Conv.ExecuteExportOptions(4, 240, 0, 2, fresh);
  }
  void TearDown() override {
    // The set was built on the reader and its channels, so it goes before the reader closes its
    // files.
    Set.reset();
    Reader.CloseAll();
    ExportTest::TearDown();
  }
  std::string Corpus;
  TMDFReader Reader{nullptr};
  std::unique_ptr<TmdfSignalSet> Set;
};

TEST_F(CorpusExportTest, MatMatricesHoldEveryChannel) {
  ASSERT_EQ(
      Conv.ExportToFile(Dir + "/v.mat", 4, Set.get(), nullptr, nullptr, nullptr, -1, false, true),
      1);
  // The shape is tested first, as allclose raises on columns of unequal length.
  const std::string out = Python(R"(
import sys, json, numpy, scipy.io
exp = json.load(open(sys.argv[1].split('|')[0]))['vehicle_320.mdf']
m = scipy.io.loadmat(sys.argv[1].split('|')[1])
for name, e in sorted(exp.items()):
    a = m[name]
    ok = a.shape == (len(e['t']), 2) and numpy.allclose(a[:, 0], e['t'], atol=1e-9) and \
         numpy.allclose(a[:, 1], e['v'], rtol=1e-6, atol=1e-9)
    print(name, 'ok' if ok else 'differs %s' % (a.shape,))
)",
                                 Corpus + "/mdf/expected.json|" + Dir + "/v.mat");
  EXPECT_EQ(out,
            "Battery ok\nCounterBE ok\nEngineLoad ok\nOdometer ok\nRatio ok\nSpeed ok\nTemp ok\n"
            "Torque ok\n");
}

TEST_F(CorpusExportTest, CsvRowsGiveTheCorpusValues) {
  ASSERT_EQ(
      Conv.ExportToFile(Dir + "/v.csv", 8, Set.get(), nullptr, nullptr, nullptr, -1, false, true),
      1);
  // Row 1 holds the names and samples start at row 5. An empty cell means no sample of that
  // channel at that time. Times are compared as text, 0.1 as 0.100. The length test is needed
  // because zip stops at the shorter list.
  const std::string out = Python(R"(
import sys, csv, json
exp = json.load(open(sys.argv[1].split('|')[0]))['vehicle_320.mdf']
rows = list(csv.reader(open(sys.argv[1].split('|')[1], newline='')))
names = rows[1][1:]
cols = {n: [] for n in names}
for r in rows[5:]:
    for n, cell in zip(names, r[1:]):
        if cell != '':
            cols[n].append((r[0], float(cell)))
for n in sorted(names):
    e = exp[n]
    got = cols[n]
    ok = len(got) == len(e['t']) and all(t == '%.3f' % et and abs(v - ev) <= 1e-9 * max(1, abs(ev))
                                          for (t, v), et, ev in zip(got, e['t'], e['v']))
    print(n, 'ok' if ok else 'differs')
)",
                                 Corpus + "/mdf/expected.json|" + Dir + "/v.csv");
  EXPECT_EQ(out,
            "Battery ok\nCounterBE ok\nEngineLoad ok\nOdometer ok\nRatio ok\nSpeed ok\nTemp ok\n"
            "Torque ok\n");
}

TEST_F(CorpusExportTest, MixedFormatsAreRefusedForMdf) {
  FakeYvd y(Dir);
  // One sample keeps the analysis from being refused as empty.
  y.Tabs = {{{"A", "V", {{0}, {1}}}}};
  EXPECT_EQ(Conv.ExportToFile(Dir + "/m.dat", 3, Set.get(), &y, nullptr, nullptr, -1, false, true),
            0);
  EXPECT_TRUE(HasMessage("Export of items with different format is not allowed!"));
}

}  // namespace

// Value caches of calculated signals, the cache-item reader and the signal set.
#include <filesystem>
#include <random>

#include "CcsFixtures.h"
#include "viewer/recording/CUnitDVUtils.h"

using namespace ccsfx;

namespace {

// Checks the value caches that calculated signals write to disk and the reader that searches them.
// A formula is compiled, added to the default root and bound to fixture data; GetSignalCacheFiles
// then computes the cache of one kind, keeps its paths in CacheFiles and hands them out again on
// later calls. TCacheItemReader sees such a file as records of a time in milliseconds and a
// double, while its ReadCached methods take seconds. Other tests write record files by hand to
// check searches, running integrals and the block cache, and the last one feeds one signal's cache
// to another.
std::vector<std::pair<uint32_t, double>> ReadYcf(const std::string& Path) {
  TCacheItemReader r(nullptr);
  std::vector<std::pair<uint32_t, double>> out;
  if (!r.Open(Path)) return out;
  for (int64_t i = 0; i < r.GetRecordCount(); ++i) {
    uint32_t t;
    double v;
    if (r.ReadRecord(i, t, v)) out.push_back({t, v});
  }
  return out;
}

class CacheTest : public CcsTest {
 protected:
  // Cache files are created in the temp folder, so pointing it at Dir keeps them inside the test's
  // own folder.
  void SetUp() override {
    CcsTest::SetUp();
    GetDvUtils()->SetTempFolder(Dir);
  }
  // Builds a signal ready for caching. The name comes from the number of signals before the add,
  // so successive formulas get different names and can refer to each other by them. A Rate of 100
  // samples every 100 ms; -1 goes with a RateSource, whose times are then used once
  // ResolveRateSource has run.
  TcsDataFormula* Formula(const std::string& Text, int Rate) {
    auto* f = new TcsDataFormula(Reader.get(), Reader->GetDefaultRoot());
    f->Name = "f" + std::to_string(Reader->GetDefaultRoot()->Signals.size());
    f->Expression = Text;
    f->Compile();
    f->SetRate(Rate);
    Reader->GetDefaultRoot()->AddSignal(f);
    Bind.Bind(f);
    return f;
  }
  Binder Bind{orvtest::MakeTempDir("bind")};
};

}  // namespace

TEST_F(CacheTest, CacheFilesByKind) {
  Bind.Items["x.dat|x"] = {{0, 0.5, 1.0, 1.5, 2.0}, {4, 2, 6, NaN, 3}};
  TcsDataFormula* f = Formula("{x.dat|x}", -1);
  f->RateSource = "x.dat|x";
  f->ResolveRateSource();
  // One row per kind: running average, running maximum, running minimum, integral and plain value.
  // The NaN at 1.5 s gives no record and does not count: the average at 2 s is (4 + 2 + 6 + 3) / 4
  // = 3.75, and the integral's last step spans the full second since 1 s.
  const std::vector<std::vector<std::pair<uint32_t, double>>> want = {
      {{0, 4}, {500, 3}, {1000, 4}, {2000, 3.75}},
      {{0, 4}, {500, 4}, {1000, 6}, {2000, 6}},
      {{0, 4}, {500, 2}, {1000, 2}, {2000, 2}},
      {{0, 0}, {500, 1}, {1000, 4}, {2000, 7}},  // from time 0: 4*0, +2*0.5, +6*0.5, +3*1
      {{0, 4}, {500, 2}, {1000, 6}, {2000, 3}},
  };
  for (int kind = 0; kind < 5; ++kind) {
    std::vector<std::string> files;
    Reader->GetSignalCacheFiles(f, kind, files);
    ASSERT_EQ(files.size(), 1u) << kind;
    EXPECT_EQ(ReadYcf(files[0]), want[static_cast<size_t>(kind)]) << kind;
  }
  // A second call reuses the files without computing again.
  int calls = 0;
  // The hook would fire if the time array were collected again, so a count of 0 shows that nothing
  // was recomputed.
  f->OnCollectTimeArray = [&](TcsData*, csTimeArray&) { ++calls; };
  std::vector<std::string> again;
  Reader->GetSignalCacheFiles(f, 3, again);
  EXPECT_EQ(again, f->CacheFiles[3]);
  EXPECT_EQ(calls, 0);
  // The list still holds the path of kind 3, so this also shows that a kind outside 0 to 4 empties
  // it.
  Reader->GetSignalCacheFiles(f, 5, again);
  EXPECT_TRUE(again.empty());
  Reader->GetSignalCacheFiles(f, -1, again);
  EXPECT_TRUE(again.empty());
  Reader->DeleteCacheFiles();
  // The path is still read from CacheFiles after the deletion: the file is gone from disk, but the
  // entry has to remain.
  EXPECT_FALSE(vcl::FileExists(f->CacheFiles[0][0]));
}

TEST_F(CacheTest, IntegralStartsFromZeroAndNaNsGiveEmptyFiles) {
  // The first sample lies at 1 s, and its value counts from time 0: 2 * 1 = 2, then 2 + 3 * 1 = 5.
  Bind.Items["x.dat|x"] = {{1.0, 2.0}, {2, 3}};
  TcsDataFormula* f = Formula("{x.dat|x}", -1);
  f->RateSource = "x.dat|x";
  f->ResolveRateSource();
  std::vector<std::string> files;
  Reader->GetSignalCacheFiles(f, 3, files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadYcf(files[0]),
            (std::vector<std::pair<uint32_t, double>>{{1000, 2.0}, {2000, 5.0}}));
  // No time gives a usable value, yet the cache still counts as made: a path is returned and its
  // file has 0 bytes.
  TcsDataFormula* nan = Formula("1/0 + t", 100);
  Reader->GetSignalCacheFiles(nan, 4, files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(vcl::FileExists(files[0]));
  EXPECT_EQ(vcl::FileSizeByName(files[0]), 0);
  // Rate groups at 0, 100, ... 1000 ms.
  TcsDataFormula* t = Formula("t", 100);
  Reader->GetSignalCacheFiles(t, 4, files);
  EXPECT_EQ(ReadYcf(files[0]).size(), 11u);
}

TEST_F(CacheTest, AFailedCacheFileIsDroppedWhole) {
  TcsDataFormula* f = Formula("t", 100);
  const std::string temp = Dir + "/gone";
  std::filesystem::create_directories(temp);
  // The folder is removed only after it was set, so creating the cache file in it must fail.
  GetDvUtils()->SetTempFolder(temp);
  std::filesystem::remove_all(temp);
  // The stale entry proves that a failure empties the caller's list.
  std::vector<std::string> files{"x"};
  Reader->GetSignalCacheFiles(f, 0, files);
  EXPECT_TRUE(files.empty());
  // Had a path stayed here, the later call would hand out a file that does not exist instead of
  // computing again.
  EXPECT_TRUE(f->CacheFiles[0].empty());
  ASSERT_EQ(Errors.size(), 1u);
  GetDvUtils()->SetTempFolder(Dir);
  Reader->GetSignalCacheFiles(f, 0, files);
  EXPECT_EQ(files.size(), 1u);  // asked again, it is made
}

TEST_F(CcsTest, FindRecordAndReads) {
  const std::string path = Dir + "/c.ycf";
  WriteYcf(path, {{0, 1}, {10, 2}, {20, 4}});
  TCacheItemReader r(nullptr);
  ASSERT_TRUE(r.Open(path));
  const std::vector<std::pair<uint32_t, int64_t>> keys = {
      {10, 1}, {0, 0}, {25, 2}, {15, 2}, {5, 0}};
  // With -1 as the last index the search runs to the end of the file. A key without a record gives
  // a neighbour on either side: 15 gives the 20 ms record above it, 5 the 0 ms record below it,
  // and 25 the last one.
  for (auto& [key, index] : keys) EXPECT_EQ(r.FindRecord(key, 0, -1), index) << key;
  // The first record has no predecessor to subtract, hence NaN. One record back from 20 ms the
  // delta is 4 - 2 = 2, and a shift by two records gives the value 1 from 0 ms.
  EXPECT_TRUE(std::isnan(r.ReadCachedDelta(1, 0)));
  EXPECT_EQ(r.ReadCachedDelta(1, 0.02), 2);
  EXPECT_EQ(r.ReadCachedShift(2, 0.02), 1);
  EXPECT_EQ(r.ReadCachedValue(0.011), 4);  // the search for 11 ms stops at the 20 ms record
  r.Close();
  EXPECT_EQ(r.FileSize, -1);
  EXPECT_TRUE(std::isnan(r.ReadCachedValue(0)));

  WriteYcf(Dir + "/empty.ycf", {});
  // An empty file opens successfully; searches then give -1 and reads NaN. A missing file, below,
  // makes Open fail and reports an error.
  ASSERT_TRUE(r.Open(Dir + "/empty.ycf"));
  EXPECT_EQ(r.FindRecord(5, 0, -1), -1);
  EXPECT_TRUE(std::isnan(r.ReadCachedValue(0)));
  EXPECT_TRUE(std::isnan(r.ReadCachedIntegral(1)));
  EXPECT_FALSE(r.Open(Dir + "/none.ycf"));
  EXPECT_EQ(Errors, std::vector<std::string>{"File named " + Dir + "/none.ycf does not exist."});
  // A torn last record is not read.
  SaveText(Dir + "/torn.ycf", std::string(12 + 7, '\0'));
  // A record takes 12 bytes, 4 for the time and 8 for the double, so 19 bytes hold one whole
  // record.
  ASSERT_TRUE(r.Open(Dir + "/torn.ycf"));
  EXPECT_EQ(r.GetRecordCount(), 1);
}

TEST_F(CcsTest, RunningIntegralEqualsTheSumFromTheStart) {
  std::vector<std::pair<uint32_t, double>> records;
  // The remainder makes the steps uneven, 8, 8 and 5 ms, while times still rise strictly up to
  // 1394 ms.
  for (uint32_t i = 0; i < 200; ++i) records.push_back({i * 7 + (i % 3), std::sin(i * 0.1) * 10});
  const std::string path = Dir + "/i.ycf";
  WriteYcf(path, records);
  // A fresh reader has no earlier sum to continue from. EXPECT is used because ASSERT cannot leave
  // a function that returns a value.
  auto fromStart = [&](double Time) {
    TCacheItemReader fresh(nullptr);
    EXPECT_TRUE(fresh.Open(path));
    return fresh.ReadCachedIntegral(Time);
  };
  TCacheItemReader r(nullptr);
  ASSERT_TRUE(r.Open(path));
  // Rising, repeated, falling, between records, before the first and past the last.
  const std::vector<double> times = {0,      0.05, 0.05, 0.3, 0.7, 0.7004, 0.2,
                                     0.0001, 1.0,  1.3,  1.2, 2.0, 0.5};
  for (double t : times) {
    const double a = r.ReadCachedIntegral(t), b = fromStart(t);
    // The comparison is exact, so a sum continued from an earlier call must match one added up
    // from the start to the last bit. NaN never equals itself and needs its own test.
    EXPECT_TRUE((std::isnan(a) && std::isnan(b)) || a == b) << t << ": " << a << " vs " << b;
  }
  EXPECT_TRUE(std::isnan(r.ReadCachedIntegral(2.0)));  // the file ends before the key
}

TEST_F(CcsTest, SignalSet) {
  TcsRoot* def = Reader->GetDefaultRoot();
  std::vector<TcsDataFormula*> s;
  for (const char* n : {"b", "A", "a"}) {
    auto* f = new TcsDataFormula(Reader.get(), def);
    f->Name = n;
    def->AddSignal(f);
    s.push_back(f);
  }
  TcsSignalSet set(Reader.get());
  std::vector<void*> dropped;
  set.OnCustomBeforeDelete = [&](void* D) { dropped.push_back(D); };
  for (auto* f : s) EXPECT_GE(set.Add(f), 0);
  // A signal already in the set is refused with -1 and the count stays at 3.
  EXPECT_EQ(set.Add(s[0]), -1);
  EXPECT_EQ(set.GetCount(), 3);
  int data = 0;
  EXPECT_TRUE(set.SetCustomData(0, &data));
  EXPECT_FALSE(set.SetCustomData(-1, &data));
  EXPECT_FALSE(set.Delete(3));
  set.SortByName();
  EXPECT_EQ(set.GetSignal(0)->Name, "A");
  EXPECT_EQ(set.GetSignal(1)->Name, "a");
  EXPECT_EQ(set.GetSignal(2)->Name, "b");
  EXPECT_EQ(set.GetCustomData(2), &data);  // the data follows its signal
  EXPECT_EQ(set.FindCustomData(s[0]), &data);
  // The search respects case: "A" stands first but is not taken for "a".
  EXPECT_EQ(set.FindByName("a"), s[2]);
  set.Clear();
  // The hook runs for each entry in its sorted order, also for those without data, which pass
  // null.
  EXPECT_EQ(dropped, (std::vector<void*>{nullptr, nullptr, &data}));
  set.Add(s[1]);
  EXPECT_TRUE(set.Remove(s[1]));
  EXPECT_FALSE(set.Remove(s[1]));
  // Three calls from Clear and one from the successful Remove; the refused one adds none.
  EXPECT_EQ(dropped.size(), 4u);
}

TEST_F(CcsTest, RecordsReadThroughTheBlockCacheAreTheFilesRecords) {
  // 12000 records: records span block edges, and the file has more blocks than the cache.
  std::vector<std::pair<uint32_t, double>> records;
  for (uint32_t i = 0; i < 12000; ++i) records.push_back({i * 3, i * 0.25 - 7});
  const std::string path = Dir + "/big.ycf";
  WriteYcf(path, records);
  TCacheItemReader r(nullptr);
  ASSERT_TRUE(r.Open(path));
  ASSERT_EQ(r.GetRecordCount(), 12000);
  // A fixed seed repeats the same jumps through the file on each run with the same library.
  std::mt19937 rnd(5);
  for (int k = 0; k < 5000; ++k) {
    const int64_t i = std::uniform_int_distribution<int64_t>(0, 11999)(rnd);
    uint32_t t;
    double v;
    ASSERT_TRUE(r.ReadRecord(i, t, v));
    ASSERT_EQ(t, records[static_cast<size_t>(i)].first) << i;
    ASSERT_EQ(v, records[static_cast<size_t>(i)].second) << i;
    // Times are distinct multiples of 3, so the search has exactly one right index.
    ASSERT_EQ(r.FindRecord(t, 0, -1), i);
  }
  uint32_t t;
  double v;
  EXPECT_FALSE(r.ReadRecord(12000, t, v));
  ASSERT_TRUE(r.ReadRecord(0, t, v));  // the first block of the old file is cached now
  // Reopened on another file, nothing of the old one is served.
  WriteYcf(Dir + "/small.ycf", {{5, 1.5}});
  ASSERT_TRUE(r.Open(Dir + "/small.ycf"));
  ASSERT_TRUE(r.ReadRecord(0, t, v));
  EXPECT_EQ(t, 5u);
  EXPECT_EQ(v, 1.5);
}

TEST_F(CacheTest, CalculatedSignalsAsInputs) {
  // B reads A, a signal of the same container, the way the scope computes it: A at B's time.
  Bind.Items["x.dat|x"] = {{0, 0.1, 0.2}, {1, 2, 3}};
  TcsDataFormula* a = Formula("{x.dat|x} * 2", -1);
  a->RateSource = "x.dat|x";
  a->ResolveRateSource();
  TcsDataFormula* b = Formula("{" + a->Name + "} + 1", 100);
  // Set after b was compiled and bound, so the binder has to look inputs up when b is computed.
  Bind.Signals = {a};
  // At a rate of 100 ms this gives the times 0, 100 and 200, where a is 2, 4 and 6 and b one more.
  Bind.Duration = 0.2;
  EXPECT_TRUE(b->Available);
  std::vector<std::string> files;
  Reader->GetSignalCacheFiles(b, 4, files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadYcf(files[0]),
            (std::vector<std::pair<uint32_t, double>>{{0, 3}, {100, 5}, {200, 7}}));
  // A predefined method over B reads B's value cache.
  auto* avg = new TcsDataCustom(Reader.get(), Reader->GetDefaultRoot());
  avg->Name = "avg";
  avg->SetMethodAverage(TCCSReader::NewItemRecord(b->Name));
  ASSERT_TRUE(Reader->GetDefaultRoot()->AddSignal(avg));
  EXPECT_TRUE(avg->Available);
  // Kind 0 of b holds the running averages 3, 4 and 5.
  Reader->GetSignalCacheFiles(b, 0, files);
  ASSERT_TRUE(avg->OpenItemReaders(files));
  // ValueFunction works on the input sample, so the hook has to read it for the current Time
  // first.
  avg->OnBeforeCalculate = [avg](TcsData*) { avg->ReadInputSample(0); };
  avg->Time = 0.2;
  EXPECT_EQ(avg->ValueFunction(), 5);  // (3 + 5 + 7) / 3
  // Called on the container, this also releases the readers that avg opened.
  Reader->FreeItemReaders();
  EXPECT_EQ(avg->GetItemReaderCount(), 0);
}

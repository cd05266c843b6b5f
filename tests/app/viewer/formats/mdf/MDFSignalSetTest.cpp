// The MDF signal set: entry order, time base, range reads, event reads, progress, value caches.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "MdfTestSupport.h"
#include "viewer/formats/MDFSignalSet.h"

using namespace mdffx;

namespace {

// One group of Count records at Rate: time at bit 0 (double), channel "a" (uint16, the record
// index) at bit 64, channel "b" (uint16, index * 2) at bit 80; time offsets none.
File IndexFile(uint32_t Count, double Rate = 0.01, uint16_t GroupsOf = 1) {
  File f;
  // Each pass makes a data group of its own holding one channel group, so with GroupsOf = 2 the
  // channels a1 and b1 have a different time channel from a0 and b0.
  for (uint16_t n = 0; n < GroupsOf; ++n) {
    std::vector<double> times;
    for (uint32_t i = 0; i < Count; ++i) times.push_back(i * Rate);
    // 12 bytes per record: 8 for the time, 2 for a and 2 for b, which ends at bit 96. A further
    // channel needs a larger size here.
    Group g = TimedGroup(12, times, Rate);
    Channel a;
    a.Name = "a" + std::to_string(n);
    a.StartBit = 64;
    a.Bits = 16;
    Channel b = a;
    b.Name = "b" + std::to_string(n);
    b.StartBit = 80;
    g.Channels.push_back(a);
    g.Channels.push_back(b);
    for (uint32_t i = 0; i < Count; ++i) {
      // 16 bits hold indexes up to 65535, so a stays distinct for each record even with 60000 of
      // them. For b, i * 2 outgrows the field from record 32768 on, so tests should expect index *
      // 2 only in shorter files.
      PutInt(g.Records[i], 64, 16, i);
      PutInt(g.Records[i], 80, 16, i * 2);
    }
    DataGroup dg;
    dg.Groups.push_back(g);
    f.DataGroups.push_back(dg);
  }
  return f;
}

class MdfSetTest : public MdfTest {
 protected:
  TmdfCN* Ch(TmdfRoot* R, const std::string& Name) { return R->FindSignalByName(Name); }
  static std::vector<double> Values(const TmdfSignalSet& S, int Index) {
    std::vector<double> v;
    const TmdfBufferValues* b = S.GetBuffer(Index);
    // A missing buffer and a buffer with a Count of 0 both give an empty vector, so an empty
    // result alone does not tell them apart. Storage kind 3 is read through the double accessor,
    // the other kinds through the physical value.
    for (int i = 0; b != nullptr && i < b->Count; ++i)
      v.push_back(b->StorageKind == 3 ? b->GetDoubleValue(i)
                                      : static_cast<double>(b->GetPhysValue(i)));
    return v;
  }
};

}  // namespace

TEST_F(MdfSetTest, EntriesKeepTheTimeChannelFirstAndGroupOrder) {
  TmdfRoot* r = Load(IndexFile(10));
  ASSERT_NE(r, nullptr);
  TmdfCN* a = Ch(r, "a0");
  TmdfCN* b = Ch(r, "b0");
  TmdfCN* time = a->Group->TimeChannel;
  TmdfSignalSet s(&Reader);
  // Adding one data channel makes two entries, because the set brings in the group's time channel
  // itself.
  s.Add(a);
  ASSERT_EQ(s.GetCount(), 2);
  EXPECT_EQ(s.GetSignal(0), time);
  EXPECT_EQ(s.GetSignal(1), a);
  s.Add(b);  // higher start offset: right after the time channel
  EXPECT_EQ(s.GetSignal(1), b);
  EXPECT_EQ(s.GetSignal(2), a);
  // A channel already in the set is refused with -1 and the count stays at 3.
  EXPECT_EQ(s.Add(a), -1);
  EXPECT_EQ(s.GetCount(), 3);
  EXPECT_EQ(s.GetDataSignalCount(), 2);
  int dropped = 0;
  s.OnCustomBeforeDelete = [&](void*) { ++dropped; };
  int token = 0;
  // The order is now time, b, a, so index 2 is the entry of a, and 3 is one past the end. Removing
  // a below must therefore run the callback exactly once.
  EXPECT_TRUE(s.SetCustomData(2, &token));
  EXPECT_FALSE(s.SetCustomData(3, &token));
  EXPECT_TRUE(s.Remove(a));
  EXPECT_EQ(dropped, 1);
  EXPECT_TRUE(s.Remove(b));  // the group's only data channel: its time channel goes too
  EXPECT_EQ(s.GetCount(), 0);
  EXPECT_FALSE(s.Delete(0));
}

TEST_F(MdfSetTest, ChannelsOfAGroupWithoutTimeChannelBothGetSamples) {
  Group g;
  g.RecordSize = 4;
  Channel lo, hi;
  lo.Name = "lo";
  lo.StartBit = 8;
  lo.Bits = 8;
  lo.Rate = 0.01;
  // Copied only after the bit width and rate are set, so hi needs just its own name and start bit.
  hi = lo;
  hi.Name = "hi";
  hi.StartBit = 16;
  g.Channels = {lo, hi};
  // Byte 1 is lo (bit 8) and byte 2 is hi (bit 16); record 3 is {0, 3, 13, 0}. The ranges 0 to 4
  // and 10 to 14 do not overlap, so swapped channels would show.
  for (int i = 0; i < 5; ++i) g.Records.push_back({0, uint8_t(i), uint8_t(10 + i), 0});
  File f;
  f.DataGroups.push_back({});
  f.DataGroups[0].Groups.push_back(g);
  TmdfRoot* r = Load(f);
  ASSERT_NE(r, nullptr);
  TmdfSignalSet s(&Reader);
  s.Add(Ch(r, "hi"));
  s.Add(Ch(r, "lo"));
  s.ReadData(-1, 0, 5);
  // Positions are looked up with IndexOf, since without a time channel entry 0 is not reserved and
  // the order follows the start offsets.
  EXPECT_EQ(Values(s, s.IndexOf(Ch(r, "hi"))), (std::vector<double>{10, 11, 12, 13, 14}));
  EXPECT_EQ(Values(s, s.IndexOf(Ch(r, "lo"))), (std::vector<double>{0, 1, 2, 3, 4}));
}

TEST_F(MdfSetTest, ShortestPeriodIsBoundedOnlyOnAdd) {
  TmdfRoot* r = Load(IndexFile(10, 0.001));
  ASSERT_NE(r, nullptr);
  TmdfSignalSet s(&Reader);
  s.Add(Ch(r, "a0"));
  EXPECT_DOUBLE_EQ(s.ShortestPeriod, 0.01);
  // Add reports 0.01 although the samples are 0.001 s apart. Clearing the field first makes
  // UpdateTimeBase work the period out again, and this time the real 0.001 comes through.
  s.ShortestPeriod = 0;
  s.UpdateTimeBase();
  EXPECT_DOUBLE_EQ(s.ShortestPeriod, 0.001);
}

TEST_F(MdfSetTest, RangeReadsPickRecordsAcrossTheWindow) {
  TmdfRoot* r = Load(IndexFile(6000));
  ASSERT_NE(r, nullptr);
  struct Case {
    const char* What;
    int32_t Points;
    double Start, End;
    std::vector<double> Head;  // first records read
    size_t Count;
    double Last;
  };
  // Point i takes the record nearest to i times the step: in the first case 99 * 10.03 = 992.97
  // gives record 993. Zoomed in, records 0 to 12 over 100 points make a step of 0.13, so points 0
  // to 3 (up to 0.39) stay on record 0, point 4 (0.52) moves to 1 and point 99 (12.87) ends on 13.
  // With -1 points, Start is the first record and End is a number of records, not an end: 2560
  // records from 2560 finish at 5119.
  const Case cases[] = {
      // Records 0 to 1002 (two past the window) over 100 points: a step of 10.03.
      {"zoomed out: every tenth record", 100, 0, 10, {0, 10, 20, 30}, 100, 993},
      {"zoomed in: few records repeat", 100, 0, 0.1, {0, 0, 0, 0, 1}, 100, 13},
      {"record block", -1, 2560, 2560, {2560, 2561, 2562}, 2560, 5119},
      {"empty window", 100, 5, 5, {}, 0, 0},
      {"no points", 0, 0, 10, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TmdfSignalSet s(&Reader);
    s.Add(Ch(r, "a0"));
    s.ReadData(c.Points, c.Start, c.End);
    const auto v = Values(s, 1);
    // Has to be an ASSERT: the Head loop and back() below index into v and rely on this size.
    ASSERT_EQ(v.size(), c.Count);
    for (size_t i = 0; i < c.Head.size(); ++i) EXPECT_EQ(v[i], c.Head[i]) << i;
    if (c.Count > 0) EXPECT_EQ(v.back(), c.Last);
    if (c.Count > 0) EXPECT_EQ(Values(s, 0).size(), c.Count) << "times beside the values";
  }
}

namespace {

// Two groups sharing a data group by a record ID, Count records each, alternating: time
// (double, Rate apart) and channel "v<g>" (uint16, index + 1000 * g).
File InterleavedFile(uint32_t Count, double Rate) {
  File f;
  DataGroup dg;
  dg.RecordIds = 1;
  for (uint16_t g = 0; g < 2; ++g) {
    std::vector<double> times;
    for (uint32_t i = 0; i < Count; ++i) times.push_back(i * Rate);
    Group cg = TimedGroup(10, times, Rate);
    // Record IDs start at 1, while the group numbers in Interleave start at 0.
    cg.RecordId = static_cast<uint16_t>(g + 1);
    Channel v;
    v.Name = "v" + std::to_string(g);
    v.StartBit = 64;
    v.Bits = 16;
    cg.Channels.push_back(v);
    for (uint32_t i = 0; i < Count; ++i) PutInt(cg.Records[i], 64, 16, i + 1000 * g);
    dg.Groups.push_back(cg);
  }
  // Gives 0, 1, 0, 1 and so on, 2 * Count entries in all, so each group's Count records are placed
  // once.
  for (uint32_t i = 0; i < 2 * Count; ++i) dg.Interleave.push_back(static_cast<int>(i % 2));
  f.DataGroups.push_back(dg);
  return f;
}

}  // namespace

TEST_F(MdfSetTest, RangeReadsGiveTheSameWithAndWithoutReadingAhead) {
  // Both files cover 600 s (60000 * 0.01 and 30000 * 0.02), so the same window spans either of
  // them whole.
  const File plain = IndexFile(60000);
  const File ids = InterleavedFile(30000, 0.02);
  struct Case {
    const char* What;
    const File* F;
    std::vector<std::string> Names;
    int32_t Points;
    double Start, End;
    // For the plain file, 100 points over 600 s lie about 600 records of 12 bytes apart, some 7200
    // bytes. 2000 points over 400 s are only about 20 records, or 240 bytes, apart.
    bool Jumps;  // the points lie more than a read window apart
    int32_t CacheSize = 5120;
    double Cut = 1;  // part of the file left once it is open
  };
  const Case cases[] = {
      {"whole range", &plain, {"a0", "b0"}, 100, 0, 600, true},
      {"a part, many points", &plain, {"b0"}, 2000, 100, 500, false},
      {"record IDs, both groups", &ids, {"v0", "v1"}, 100, 0, 600, true},
      // (a small cache reads the small file ahead whole on opening: no jump reads the file)
      {"a cache smaller than a jump's first part", &plain, {"a0"}, 100, 0, 600, false, 100},
      {"the file cut short after opening", &plain, {"a0", "b0"}, 100, 0, 600, true, 5120, 0.6},
      {"record IDs, cut short", &ids, {"v1"}, 300, 0, 600, true, 5120, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<std::vector<double>> values[2];
    std::vector<std::string> errors[2], warnings[2];
    uint64_t misses[2] = {};
    // Run 0 reads without reading ahead and run 1 with it. Each run writes and opens the file
    // anew, so neither profits from blocks the other has loaded, and the results are kept by run
    // number for the comparison below.
    for (int ahead = 0; ahead < 2; ++ahead) {
      const std::string path = Write(*c.F);
      // Set before loading, because opening the file already reads through the cache.
      Reader.SetCacheSize(c.CacheSize);
      ASSERT_TRUE(Reader.LoadFile(path));
      TmdfRoot* r = Reader.FindFile(path);
      // Cutting after the load leaves the reader with the structure and FileSize of the full file,
      // so the reads run into missing data instead of the load failing.
      if (c.Cut < 1)
        std::filesystem::resize_file(
            path, static_cast<uintmax_t>(static_cast<double>(r->FileSize) * c.Cut));
      // Drops whatever loading reported, so that only the messages of the range read are compared.
      Errors.clear();
      Warnings.clear();
      {
        // The inner scope ends the set before CloseAll closes the file whose channels it refers
        // to.
        TmdfSignalSet s(&Reader);
        s.ReadAhead = ahead == 1;
        for (const std::string& n : c.Names) s.Add(Ch(r, n));
        s.ReadData(c.Points, c.Start, c.End);
        for (int i = 0; i < s.GetCount(); ++i) values[ahead].push_back(Values(s, i));
      }
      errors[ahead] = Errors;
      warnings[ahead] = Warnings;
      // Taken while the file is still open, as r is not to be used after CloseAll.
      misses[ahead] = r->Blocks().Misses();
      Reader.CloseAll();
    }
    ASSERT_FALSE(values[0].empty());
    // A cut file cannot promise all points, so two samples are enough there to show that the
    // comparison is not between empty results.
    EXPECT_GE(values[0].back().size(), static_cast<size_t>(c.Cut < 1 ? 2 : c.Points));
    EXPECT_EQ(values[1], values[0]);
    EXPECT_EQ(errors[1], errors[0]);
    EXPECT_EQ(warnings[1], warnings[0]);
    // The points' jumps found their blocks read ahead: what is left are the record searches.
    if (c.Jumps && c.Cut == 1)
      EXPECT_LT(misses[1] * 2, misses[0]) << misses[0] << " misses without";
  }
  Reader.SetCacheSize(5120);
}

TEST_F(MdfSetTest, AHugeLastTimeLeavesTheCountsInRange) {
  // A file's last time of 1e300 s: the point count of the set and the window's record numbers
  // are far beyond any integer, and stay in range.
  File f = IndexFile(1000);
  // Only the last record's time changes; the others keep their 0.01 s spacing. 1e300 s at that
  // spacing would be 1e302 points, while a 64-bit integer ends near 9.2e18.
  PutDouble(f.DataGroups[0].Groups[0].Records.back(), 0, 1e300);
  TmdfRoot* r = Load(f);
  ASSERT_NE(r, nullptr);
  TmdfSignalSet s(&Reader);
  s.Add(Ch(r, "a0"));
  // A count that wrapped round would come out negative or small; one held at the top of the range
  // stays above 2^60.
  EXPECT_GT(s.PointCount, int64_t{1} << 60);
  s.ReadData(100, 0, 1e300);
  EXPECT_GT(s.GetBuffer(1)->Count, 0);
  // An ordinary window must still deliver its points although the set's total is at the limit.
  s.ReadData(100, 0, 5);
  EXPECT_GE(s.GetBuffer(1)->Count, 100);
}

TEST_F(MdfSetTest, AGroupWithoutSamplingRateIsSkippedByRangeReads) {
  TmdfRoot* r = Load(IndexFile(100, 0));
  ASSERT_NE(r, nullptr);
  TmdfSignalSet s(&Reader);
  s.Add(Ch(r, "a0"));
  // A window in seconds cannot be turned into record numbers without a rate. The group is left out
  // quietly: no samples, but no error either.
  s.ReadData(100, 0, 10);
  EXPECT_EQ(s.GetBuffer(1)->Count, 0);
  EXPECT_TRUE(Errors.empty());
  s.ReadData(-1, 0, 100);  // record blocks need no rate
  EXPECT_EQ(s.GetBuffer(1)->Count, 100);
}

TEST_F(MdfSetTest, ALargeTimeOffsetOverAShortWindowStaysBounded) {
  TmdfRoot* r = Load(IndexFile(100));
  ASSERT_NE(r, nullptr);
  TmdfCN* a = Ch(r, "a0");
  // 3600 s are 360000 sampling periods, while the file holds 1 s of data and the window asks for
  // 0.1 s. The buffer must follow the request, at most twice its 100 points, and not the distance
  // to the offset.
  a->TimeOffset = 3600;
  TmdfSignalSet s(&Reader);
  s.Add(a);
  s.ReadData(100, 0, 0.1);
  EXPECT_LE(s.Capacity, std::max(Reader.PointBuffer, 200));
  EXPECT_LE(s.GetBuffer(1)->Count, 200);
}

TEST_F(MdfSetTest, EventReadsReuseOnePointPerChannel) {
  TmdfRoot* r = Load(IndexFile(1000));
  ASSERT_NE(r, nullptr);
  // Set before the set is filled, since the capacity of 1 is checked right after Add and before
  // any read.
  Reader.ReadMethod = mdfrmEvents;
  std::map<TmdfCN*, std::vector<double>> seen;
  // The callback runs for the time channel too, hence three keys in seen for two added channels.
  // Outside lap reads the lap number is -1.
  Reader.OnReadData = [&](TmdfCN* c, TmdfCN* timer, int lap) {
    EXPECT_EQ(lap, -1);
    EXPECT_EQ(timer, c->Group->TimeChannel);
    // The sample has to be copied here: with one point per channel, the next one replaces it, and
    // the buffers count 0 afterwards.
    seen[c].push_back(static_cast<double>(c->CurrentValue));
  };
  TmdfSignalSet s(&Reader);
  s.Add(Ch(r, "a0"));
  s.Add(Ch(r, "b0"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.GetBuffer(i)->Capacity, 1);
  s.ReadData(100, 0, 10);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.GetBuffer(i)->Count, 0);
  ASSERT_EQ(seen.size(), 3u);
  for (auto& [c, v] : seen) EXPECT_EQ(v.size(), 100u) << c->Name;
  // 100 points over 10 s step by about ten records, so point 3 is record 30, and b holds twice the
  // index.
  EXPECT_EQ(seen[Ch(r, "b0")][3], 60);
}

TEST_F(MdfSetTest, ProgressRunsOverAllGroupLists) {
  TmdfRoot* r = Load(IndexFile(1000, 0.01, 2));
  ASSERT_NE(r, nullptr);
  // The two groups are in separate data groups, so adding a0 and a1 makes two lists to read, each
  // with 100 points.
  for (int lists : {1, 2}) {
    SCOPED_TRACE(lists);
    TmdfSignalSet s(&Reader);
    for (int n = 0; n < lists; ++n) s.Add(Ch(r, "a" + std::to_string(n)));
    std::vector<int> progress;
    s.OnReadProgress = [&](int p, bool&) { progress.push_back(p); };
    s.ReadData(100, 0, 10);
    std::vector<int> reported;
    for (int p : progress)
      if (p != -1) reported.push_back(p);
    if (lists == 1) {
      ASSERT_EQ(reported.size(), 100u);
      for (int i = 0; i < 100; ++i) EXPECT_EQ(reported[i], i + 1);
    } else {
      // One call per point and list: 2 * 100. The first list may only use the lower half of the
      // scale, so that the second carries on from 50 to 100.
      ASSERT_EQ(progress.size(), 200u);
      for (int i = 0; i < 100; ++i) EXPECT_LE(progress[i], 50);
      EXPECT_EQ(reported.back(), 100);
      // A value equal to the one before is passed as -1.
      EXPECT_LT(reported.size(), progress.size());
      EXPECT_EQ(std::adjacent_find(reported.begin(), reported.end()), reported.end());
    }
  }
  TmdfSignalSet s(&Reader);
  s.Add(Ch(r, "a0"));
  // The flag is passed by reference, and setting it at the first report ends the read early. The
  // channel must not be left pointing at a buffer of the set even on that path.
  s.OnReadProgress = [&](int, bool& stop) { stop = true; };
  s.ReadData(100, 0, 10);
  EXPECT_EQ(Ch(r, "a0")->GetBuffer(), nullptr) << "buffers detached after a stop";
}

TEST_F(MdfSetTest, ValueCachesHoldTheRunningValuesOfEachKind) {
  TdvUtils* dv = GetDvUtils();
  dv->SetTempFolder(Dir + "/tmp");
  Group g = TimedGroup(10, {0.0, 0.5}, 0.5);
  Channel v;
  v.Name = "v";
  v.StartBit = 64;
  v.Bits = 16;
  Channel text;
  text.Name = "text";
  text.StartBit = 64;
  text.Bits = 16;
  // The text channel covers the same bits as v but has no numeric values; its cache below is a
  // file without any records.
  text.DataType = 7;
  g.Channels.push_back(v);
  g.Channels.push_back(text);
  PutInt(g.Records[0], 64, 16, 1);
  PutInt(g.Records[1], 64, 16, 3);
  File f;
  f.DataGroups.push_back({});
  f.DataGroups[0].Groups.push_back(g);
  TmdfRoot* r = Load(f);
  ASSERT_NE(r, nullptr);
  // A cache record is 12 bytes without padding: a 4-byte time in milliseconds, then an 8-byte
  // double. The fields are copied one by one because a struct of the two would usually be padded
  // to 16.
  auto records = [](const std::string& Name) {
    std::vector<std::pair<int32_t, double>> out;
    std::ifstream in(Name, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i + 12 <= b.size(); i += 12) {
      int32_t ms;
      double x;
      std::memcpy(&ms, b.data() + i, 4);
      std::memcpy(&x, b.data() + i + 4, 8);
      out.push_back({ms, x});
    }
    return out;
  };
  // One row per kind, for the samples 1 at 0 s and 3 at 0.5 s. Row 0 fits the mean (1 + 3) / 2 =
  // 2, row 1 the largest and row 2 the smallest value so far, row 3 a sum of value times time step
  // (3 * 0.5 = 1.5), row 4 the value itself. Rows 1 and 4 agree only because the samples rise.
  const std::vector<std::pair<int32_t, double>> expected[5] = {{{0, 1.0}, {500, 2.0}},
                                                               {{0, 1.0}, {500, 3.0}},
                                                               {{0, 1.0}, {500, 1.0}},
                                                               {{0, 0.0}, {500, 1.5}},
                                                               {{0, 1.0}, {500, 3.0}}};
  for (auto method : {mdfrmBuffers, mdfrmEvents}) {
    Reader.ReadMethod = method;
    Reader.PointBuffer = method == mdfrmEvents ? 0 : 2560;
    for (int kind = 0; kind < 5; ++kind) {
      SCOPED_TRACE(kind);
      // Forgets the files made in the earlier round, so that each read method has to build the
      // cache itself and arrive at the same records.
      Ch(r, "v")->CacheFilesOf(kind).clear();
      std::vector<std::string> names;
      Reader.GetSignalCacheFiles(Ch(r, "v"), kind, names);
      ASSERT_EQ(names.size(), 1u);
      EXPECT_EQ(records(names[0]), expected[kind]);
      std::vector<std::string> again;
      Reader.GetSignalCacheFiles(Ch(r, "v"), kind, again);
      EXPECT_EQ(again, names);
    }
  }
  std::vector<std::string> names;
  Reader.GetSignalCacheFiles(Ch(r, "text"), 0, names);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(names[0]), 0u);
  // Kinds run from 0 to 4. names still holds the text channel's file here, so the empty result
  // also shows that the call clears its output.
  Reader.GetSignalCacheFiles(Ch(r, "v"), 5, names);
  EXPECT_TRUE(names.empty());
  // A temporary folder that became a plain file cannot hold the cache.
  Ch(r, "v")->CacheFilesOf(1).clear();
  // Kind 1 was forgotten just above, so the request must create a file again, and it now finds a
  // plain file where the folder should be.
  std::filesystem::remove_all(Dir + "/tmp");
  std::ofstream(Dir + "/tmp") << "x";
  Errors.clear();
  Reader.GetSignalCacheFiles(Ch(r, "v"), 1, names);
  EXPECT_TRUE(names.empty());
  ASSERT_EQ(Errors.size(), 1u);
  // rfind with position 0 only matches at the very start, and 19 is the length of the ending
  // compared in the next check.
  EXPECT_EQ(Errors[0].rfind("File named ", 0), 0u);
  EXPECT_EQ(Errors[0].substr(Errors[0].size() - 19), " cannot be created.");
  EXPECT_TRUE(Ch(r, "v")->CacheFilesOf(1).empty());
  Reader.DeleteCacheFiles();
  for (auto& f0 : Ch(r, "v")->CacheFilesOf(0)) EXPECT_FALSE(std::filesystem::exists(f0));
}

TEST_F(MdfSetTest, LapReadsHandOnlyTheSamplesOfEachLap) {
  TmdfRoot* r = Load(IndexFile(1000));
  ASSERT_NE(r, nullptr);
  TdvLapInfo first, second;
  // Lap limits are in milliseconds, whereas the time channel and the arguments of ReadLapData are
  // in seconds.
  first.StartTime = 1000;
  first.EndTime = 3000;
  second.StartTime = 5000;
  second.EndTime = 6000;
  r->Laps = {first, second};
  Reader.ReadMethod = mdfrmBuffersAndEvents;
  std::map<int, std::vector<double>> times;
  Reader.OnReadData = [&](TmdfCN* c, TmdfCN* timer, int lap) {
    // Keeps the time channel's calls only, which leaves one time per sample, sorted by lap number.
    if (c == timer) times[lap].push_back(static_cast<double>(c->CurrentValue));
  };
  TmdfSignalSet s(&Reader);
  s.Add(Ch(r, "a0"));
  std::vector<int> progress;
  s.OnReadProgress = [&](int p, bool&) {
    if (p != -1) progress.push_back(p);
  };
  s.ReadLapData(50, 0, 2);  // each lap's first two seconds
  ASSERT_EQ(times.size(), 2u);
  ASSERT_FALSE(times[0].empty());
  ASSERT_FALSE(times[1].empty());
  for (double t : times[0]) EXPECT_TRUE(t >= 1 && t <= 3) << t;
  // The second lap lasts 1 s, so its two-second window would reach 7 s but must stop at the lap's
  // end, 6 s.
  for (double t : times[1]) EXPECT_TRUE(t >= 5 && t <= 6) << t;
  // 50 points over 2 s are 0.04 s apart, so the outermost sample lies within 0.05 s of the limit.
  EXPECT_NEAR(times[0].front(), 1, 0.05);
  EXPECT_NEAR(times[1].back(), 6, 0.05);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  // Progress runs once over both laps: it does not start again at the second.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(MdfSetTest, AValueCacheThatCannotBeWrittenIsDropped) {
  GetDvUtils()->SetTempFolder(Dir + "/tmp");
  TmdfRoot* r = Load(IndexFile(1000));
  ASSERT_NE(r, nullptr);
  TmdfCN* a = Ch(r, "a0");
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  // Only the soft limit is lowered, which lets the process raise it again without privileges.
  limit.rlim_cur = 1000;  // the cache needs 12000 bytes
  // By default SIGXFSZ ends the process. Once it is ignored, a write past the limit fails with an
  // error the reader can report.
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limit);
  std::vector<std::string> names;
  Errors.clear();
  Reader.GetSignalCacheFiles(a, 4, names);
  // The limit holds for every file the process writes, so it is lifted before any check can print
  // or return early.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_TRUE(names.empty());
  // The failed file must not be remembered, or the request at the end would hand out its name
  // instead of building the cache.
  EXPECT_TRUE(a->CacheFilesOf(4).empty());
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find(" cannot be written."), std::string::npos);
  for (auto& e : std::filesystem::directory_iterator(Dir + "/tmp"))
    ADD_FAILURE() << "left behind: " << e.path();
  Reader.GetSignalCacheFiles(a, 4, names);  // the next request makes it
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(names[0]), 12000u);
}

// Live channels (temporary files and rings) and signal sets.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "vcl/Dialogs.h"
#include "win/hooks.h"

#include "PinTestSupport.h"

namespace {

// Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
// vector, not an error, so callers that index the result need the file to exist.
std::vector<uint8_t> FileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Shares the Reader of the PinTest fixture. The helpers hand ownership to the test, and a channel
// made here has no file until BeginFile.
class PinLiveTest : public PinTest {
 protected:
  // RawSize decides the record length: 4 bytes of time and 8 of value plus the raw bytes, so the
  // default of 2 gives the records of 14 bytes that several tests count with.
  std::unique_ptr<TPinChannelLive> NewLive(const std::string& Name = "live", uint8_t RawSize = 2) {
    std::unique_ptr<TPinChannelLive> l(Reader.NewLiveChannel());
    l->Name = Name;
    l->Units = "V";
    l->DataType = 5;
    l->RawSize = RawSize;
    return l;
  }
  // A set showing Live (its file begun) with the live display on.
  std::unique_ptr<TPinSignalSet> OnlineSet(TPinChannelLive& Live) {
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(Live.BeginFile());
    std::unique_ptr<TPinSignalSet> set(Reader.NewSignalSet());
    EXPECT_EQ(set->AddLiveChannel(&Live), 0);
    set->SetOnlineMode(true);
    return set;
  }
};

TEST_F(PinLiveTest, LiveFileIsAReadablePinFile) {
  Reader.ApplicationName = "Orvath Viewer";
  Reader.ApplicationVersion = "2.3.4.5";
  auto live = NewLive("Speed");
  ASSERT_TRUE(live->BeginFile());
  const std::string name = live->GetFileName();
  EXPECT_EQ(name.substr(0, Dir.size() + 5), Dir + "/tmp/");
  EXPECT_EQ(name.substr(name.size() - 4), ".pin");
  const uint8_t raw[3][2] = {{1, 2}, {3, 4}, {5, 6}};
  for (int i = 0; i < 3; ++i) live->AddSample(static_cast<uint32_t>(100 * i), raw[i], 1.5 * i);
  // Without the flush, records could still wait in the writer and the load below would find fewer
  // than three.
  ASSERT_TRUE(live->FlushFile());
  ASSERT_TRUE(live->BeginFile());  // a second call does nothing
  EXPECT_EQ(live->GetFileName(), name);
  EXPECT_EQ(live->RecordCount, 3u);
  EXPECT_EQ(live->LastTime, 200u);
  EXPECT_EQ(live->Minimum, 0);
  EXPECT_EQ(live->Maximum, 3);

  TPinRoot* root = Reader.LoadFile(name);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->ApplicationName, "Orvath Viewer");
  EXPECT_EQ(root->ApplicationVersion, "2.3.4.5");
  EXPECT_EQ(root->FormatVersion, 100);
  EXPECT_EQ(root->FileValue, 0);
  EXPECT_EQ(root->FileText, "");
  TPinChannel* c = root->Channels[0];
  EXPECT_EQ(c->Name, "Speed");
  EXPECT_EQ(c->Units, "V");
  EXPECT_EQ(c->StartTime, 0u);
  EXPECT_EQ(c->EndTime, 0u);
  // The header's count stays 0 while the channel records: the sole channel takes every record.
  EXPECT_EQ(c->RecordCount, 3u);
  EXPECT_EQ(c->HasPhysicalValue, 1);
  EXPECT_EQ(c->RecordSize, 14);
  // The seven statistics are the quiet NaN, byte for byte.
  const auto bytes = FileBytes(name);
  // DataStart less HeaderLength is the start of the channel header. The 5 is the length of "Speed"
  // and the 1 two places later that of "V", so changing either string moves the offset. The 12
  // covers the 8 bytes before the record count and the 4 of the count itself.
  const int64_t statsAt = c->DataStart - c->HeaderLength + 2 + 1 + 5 + 1 + 1 + 1 + 1 + 12;
  // Little-endian bytes of 0xFFF8000000000000. They are compared as bytes because a NaN is unequal
  // to itself, and a test with isnan would accept other bit patterns.
  const uint8_t nan[8] = {0, 0, 0, 0, 0, 0, 0xF8, 0xFF};
  for (int s = 0; s < 7; ++s)
    for (int b = 0; b < 8; ++b)
      EXPECT_EQ(bytes[static_cast<size_t>(statsAt + 8 * s + b)], nan[b]) << s << " " << b;
  // The records follow the header: time, value, raw.
  ASSERT_EQ(bytes.size(), static_cast<size_t>(c->DataStart + 3 * 14));
  EXPECT_EQ(c->LastRecord, 2);
  double t = 0, v = 0;
  const uint8_t* r = nullptr;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c->ReadNextValueAndRaw(t, v, r));
    // The file keeps whole milliseconds and the channel returns seconds: 100 becomes 0.1. The
    // division may round, hence the tolerant comparison, while the value is stored as a double and
    // must match exactly.
    EXPECT_DOUBLE_EQ(t, 0.1 * i);
    EXPECT_EQ(v, 1.5 * i);
    EXPECT_EQ(r[0], raw[i][0]);
    EXPECT_EQ(r[1], raw[i][1]);
  }
}

TEST_F(PinLiveTest, LongNamesAreCutConsistently) {
  auto live = NewLive(std::string(300, 'n'));
  live->Units = std::string(256, 'u');
  live->Conversion->ConvType = pctValueText;
  live->Conversion->Texts = {{1, std::string(400, 't')}};
  ASSERT_TRUE(live->BeginFile());
  live->AddSample(5, nullptr, 1);
  TPinRoot* root = Reader.LoadFile(live->GetFileName());
  ASSERT_NE(root, nullptr);
  TPinChannel* c = root->Channels[0];
  EXPECT_EQ(c->Name, std::string(255, 'n'));
  EXPECT_EQ(c->Units, std::string(255, 'u'));
  ASSERT_EQ(c->Conversion->Texts.size(), 1u);
  EXPECT_EQ(c->Conversion->Texts[0].Text, std::string(255, 't'));
  // The length has to be counted from the cut strings, 255 each, not from the 300, 256 and 400
  // characters given. Otherwise a reader would look for the first record in the wrong place.
  EXPECT_EQ(c->HeaderLength, 79 + 255 + 255 + 9 + 255);
}

TEST_F(PinLiveTest, OlderSamplesAreDropped) {
  auto live = NewLive();
  live->AddSample(1, nullptr, 1);  // before BeginFile: nothing
  EXPECT_EQ(live->RecordCount, 0u);
  ASSERT_TRUE(live->BeginFile());
  live->AddSample(100, nullptr, 1);
  live->AddSample(50, nullptr, 2);
  live->AddSample(100, nullptr, 3);  // the same time is kept
  EXPECT_EQ(live->RecordCount, 2u);
  // The dropped sample used no slot: times 100 and 100 lie at 0 and 1. The file must agree with
  // the ring, which the record count after the reload checks.
  EXPECT_EQ(live->Stream->Newest, 1);
  EXPECT_EQ(live->Stream->Values[1], 3);
  live->FlushFile();
  TPinRoot* root = Reader.LoadFile(live->GetFileName());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Channels[0]->RecordsInFile(), 2);
}

TEST_F(PinLiveTest, RingGrowsWhileTheSpanIsShortAndDropsOtherwise) {
  Reader.InitialLiveSamplesBuffer = 4;
  Reader.InitialLiveTimeWindow = 10000;
  struct Case {
    uint32_t Step;
    size_t Length;
    std::vector<uint32_t> Held;  // oldest to newest
  };
  // The fifth sample finds the four slots full. With step 10 they span 30, well under the window
  // of 10000, so the ring doubles to 8; with step 4000 they span 12000 and the length stays 4. In
  // both cases the oldest sample, time 0, is given up, even though the larger ring would have room
  // for it.
  for (const Case& k : {Case{10, 8, {10, 20, 30, 40}}, Case{4000, 4, {4000, 8000, 12000, 16000}}}) {
    auto live = NewLive("r", 1);
    ASSERT_TRUE(live->BeginFile());
    for (uint32_t i = 0; i < 5; ++i) {
      const uint8_t raw = static_cast<uint8_t>(i + 1);
      live->AddSample(i * k.Step, &raw, i);
      // After the fourth sample the ring is exactly full but has not grown yet; growth waits for a
      // sample that finds no free slot.
      if (i == 3) {
        EXPECT_EQ(live->Stream->GetLength(), 4u);
      }
    }
    TPinLiveStreamCache& s = *live->Stream;
    EXPECT_EQ(s.GetLength(), k.Length) << k.Step;
    std::vector<uint32_t> held;
    std::vector<uint8_t> raws;
    // The test for Newest stands at the end of the body so that the newest sample is included and
    // a full ring, where Oldest comes right after Newest, is walked once round. The walk needs at
    // least one sample in the ring.
    for (int32_t i = s.Oldest;; i = (i + 1) % static_cast<int32_t>(s.GetLength())) {
      held.push_back(s.Times[static_cast<size_t>(i)]);
      raws.push_back(s.RawBytes[static_cast<size_t>(i)]);
      if (i == s.Newest) break;
    }
    EXPECT_EQ(held, k.Held) << k.Step;
    EXPECT_EQ(raws, (std::vector<uint8_t>{2, 3, 4, 5})) << k.Step;
  }
  // Growth after wrapping keeps the order too.
  Reader.InitialLiveTimeWindow = 25;
  auto live = NewLive("w", 0);
  ASSERT_TRUE(live->BeginFile());
  // Times 0, 100, 101 and 102 fill the ring with a span of 102, over the window of 25, so 103
  // overwrites 0 and the ring wraps. Now 100 to 103 span just 3, so 104 makes it grow to 8 and
  // pushes out 100. The copy must start at Oldest, not at slot 0, to keep the order.
  for (uint32_t t : {0u, 100u, 101u, 102u, 103u, 104u}) live->AddSample(t, nullptr, t);
  TPinLiveStreamCache& s = *live->Stream;
  std::vector<uint32_t> held;
  for (int32_t i = s.Oldest;; i = (i + 1) % static_cast<int32_t>(s.GetLength())) {
    held.push_back(s.Times[static_cast<size_t>(i)]);
    if (i == s.Newest) break;
  }
  EXPECT_EQ(s.GetLength(), 8u);
  EXPECT_EQ(held, (std::vector<uint32_t>{101, 102, 103, 104}));
}

TEST_F(PinLiveTest, LastValueChangedAndReentry) {
  auto live = NewLive();
  ASSERT_TRUE(live->BeginFile());
  TPinLiveStreamCache& s = *live->Stream;
  EXPECT_FALSE(s.LastValueChanged());
  live->AddSample(0, nullptr, 5);
  // The first sample counts as a change although there is nothing to compare it with; after that
  // the newest value is compared with the one before it.
  EXPECT_TRUE(s.LastValueChanged());
  live->AddSample(1, nullptr, 5);
  EXPECT_FALSE(s.LastValueChanged());
  live->AddSample(2, nullptr, 6);
  EXPECT_TRUE(s.LastValueChanged());
  // Re-entry while the rings change is refused at once instead of waiting forever.
  s.Busy = 1;
  // Calls the ring directly with Busy set by hand, as if an add were already under way. The sample
  // is not stored, so Newest stays at 2, and Refused counts it.
  s.Add(3, nullptr, 7);
  EXPECT_EQ(s.Newest, 2);
  EXPECT_EQ(s.Refused, 1u);
  s.Busy = 0;
}

TEST_F(PinLiveTest, DestroyingTheLiveChannelClosesItsRootAndDeletesTheFile) {
  auto live = NewLive();
  ASSERT_TRUE(live->BeginFile());
  for (uint32_t i = 0; i < 10; ++i) live->AddSample(i, nullptr, i);
  std::unique_ptr<TPinSignalSet> set(Reader.NewSignalSet());
  ASSERT_EQ(set->AddLiveChannel(live.get()), 0);
  int custom = 7;
  set->SetCustomData(0, &custom);
  std::vector<void*> dropped;
  set->OnCustomBeforeDelete = [&](void* d) { dropped.push_back(d); };
  // A copy is taken because the name is needed after the channel is gone.
  const std::string name = live->GetFileName();
  std::vector<TPinRoot*> removed;
  Reader.OnPinFileBeforeRemove = [&](TPinRoot* r) { removed.push_back(r); };
  TPinRoot* root = Reader.FindFile(name);
  ASSERT_NE(root, nullptr);
  // One reset sets off the whole chain: the reader announces and closes the root, the set drops
  // its entry and hands out the custom pointer, and the file is deleted. From here on root dangles
  // and may be compared but not dereferenced.
  live.reset();
  EXPECT_EQ(removed, std::vector<TPinRoot*>{root});
  EXPECT_TRUE(Reader.Roots.empty());
  EXPECT_FALSE(vcl::FileExists(name));
  EXPECT_EQ(set->GetCount(), 0);
  EXPECT_TRUE(set->Roots.empty());
  EXPECT_EQ(dropped, std::vector<void*>{&custom});
}

TEST_F(PinLiveTest, SetEntriesAndRoots) {
  pinfx::File f;
  pinfx::Channel a;
  a.Name = "beta";
  a.Records = pinfx::Records({0, 1000}, 0);
  pinfx::Channel b = a;
  b.Name = "Alpha";
  b.Records = pinfx::Records({0, 3000}, 0);
  b.EndTime = 3000;
  pinfx::Channel c = a;
  c.Name = "gamma";
  f.Channels = {a, b, c};
  TPinRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  std::unique_ptr<TPinSignalSet> set(Reader.NewSignalSet());
  EXPECT_EQ(set->GetMaxDuration(), 0);
  EXPECT_EQ(set->Add(root->Channels[0]), 0);
  EXPECT_EQ(set->Add(root->Channels[0]), -1);
  EXPECT_EQ(set->GetCount(), 1);
  EXPECT_EQ(set->Add(root->Channels[1]), 1);
  EXPECT_EQ(set->Add(root->Channels[2]), 2);
  // Roots lists files, not entries: three channels of one file give one root.
  EXPECT_EQ(set->Roots.size(), 1u);
  int d[3];
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(set->SetCustomData(i, &d[i]));
  EXPECT_FALSE(set->SetCustomData(3, nullptr));
  EXPECT_FALSE(set->Delete(3));
  EXPECT_FALSE(set->Delete(-1));
  set->SortByName();
  EXPECT_EQ(set->GetSignal(0)->Name, "Alpha");
  EXPECT_EQ(set->GetSignal(1)->Name, "beta");
  // Custom data moves with its entry when sorting: d[1] was set for "Alpha" at index 1 and is now
  // found at index 0.
  EXPECT_EQ(set->GetCustomData(0), &d[1]);
  EXPECT_EQ(set->FindCustomData(root->Channels[2]), &d[2]);
  EXPECT_DOUBLE_EQ(set->GetMaxDuration(), 3.0);
  std::vector<void*> dropped;
  set->OnCustomBeforeDelete = [&](void* p) { dropped.push_back(p); };
  EXPECT_TRUE(set->Remove(root->Channels[0]));
  EXPECT_EQ(dropped, std::vector<void*>{&d[0]});
  EXPECT_FALSE(set->Remove(root->Channels[0]));
  // A channel added again goes to the end, after "Alpha" and "gamma", and starts without its old
  // custom data, which is why the next line sets it anew.
  EXPECT_EQ(set->Add(root->Channels[0]), 2);
  set->SetCustomData(2, &d[0]);
  dropped.clear();
  set->Clear();
  EXPECT_EQ(dropped.size(), 3u);
  EXPECT_EQ(set->GetCount(), 0);
  // Clear drops the entries but keeps the root, unlike the destruction of a live channel, which
  // takes the root out of the set as well.
  EXPECT_EQ(set->Roots.size(), 1u);
}

TEST_F(PinLiveTest, OnlineReadsFollowTheLiveFileAndStopFreezes) {
  auto live = NewLive();
  ASSERT_TRUE(live->BeginFile());
  for (uint32_t i = 0; i < 500; ++i) live->AddSample(1000 + i, nullptr, i);
  std::unique_ptr<TPinSignalSet> set(Reader.NewSignalSet());
  const int index = set->AddLiveChannel(live.get());
  ASSERT_EQ(index, 0);
  // Adding a live channel twice returns the index it already has, whereas Add answers -1 for a
  // duplicate.
  EXPECT_EQ(set->AddLiveChannel(live.get()), 0);
  EXPECT_EQ(set->IndexOfLiveChannel(live.get()), 0);
  EXPECT_EQ(set->IndexOfLiveChannel(nullptr), -1);
  EXPECT_TRUE(set->HasLiveChannels());
  TPinChannel* entry = set->GetSignal(0);
  EXPECT_EQ(entry->FirstRecord, -1);
  set->SetOnlineMode(true);
  // Going online sets the entry's start to the current record count, so the 500 samples recorded
  // earlier stay out of the display. Before that, -1 means that no start is set.
  EXPECT_EQ(entry->FirstRecord, 500);

  std::vector<uint32_t> got;
  set->OnReadData = [&](TPinChannel*, int i, uint32_t t, double, const uint8_t*) {
    EXPECT_EQ(i, 0);
    got.push_back(t);
  };
  // Delivered times are relative to this base: record 500 has time 1500 and arrives as 500.
  // LiveEndTime stays absolute, 1502 after the third new sample.
  set->TimeBase = 1000;
  // 100000 points over 100 seconds give slots of one millisecond, so no two samples share a slot
  // and each one is delivered.
  set->ReadData(100000, 0, 100);
  EXPECT_TRUE(got.empty());
  for (uint32_t i = 500; i < 503; ++i) live->AddSample(1000 + i, nullptr, i);
  set->ReadData(100000, 0, 100);  // no explicit flush: the set flushes the writer
  EXPECT_EQ(got, (std::vector<uint32_t>{500, 501, 502}));
  EXPECT_EQ(set->LiveEndTime, 1502u);
  for (uint32_t i = 503; i < 505; ++i) live->AddSample(1000 + i, nullptr, i);
  got.clear();
  // The window starts at record 503. A margin of ten records would reach back to 493, but the read
  // stops at the entry's FirstRecord, 500.
  set->ReadData(100000, 0.503, 100);
  EXPECT_EQ(got, (std::vector<uint32_t>{500, 501, 502, 503, 504}));  // margins reach back

  // Switching off takes the time base from the entry's first record and asks for a full pass.
  set->TimeBase = 0xFFFFFFFFu;
  set->SetOnlineMode(false);
  EXPECT_EQ(set->TimeBase, 1500u);
  EXPECT_EQ(entry->StartTime, 1500u);
  EXPECT_TRUE(set->FullPass);
  EXPECT_EQ(entry->RecordCount, 5u);
  EXPECT_EQ(entry->LastRecord, 504);
  // Records 500 to 504 run from 1500 to 1504 ms, which is 0.004 s.
  EXPECT_DOUBLE_EQ(set->GetMaxDuration(), 0.004);
  got.clear();
  // The requested full pass computes the statistics over the entry's five records alone, hence 500
  // and 504 rather than a minimum of 0. The read also clears FullPass, so the next one is an
  // ordinary read.
  set->ReadData(1000, 0, 1);
  EXPECT_EQ(got.size(), 5u);
  EXPECT_FALSE(set->FullPass);
  EXPECT_EQ(entry->Minimum, 500);
  EXPECT_EQ(entry->Maximum, 504);

  set->ClearLiveData();
  EXPECT_EQ(set->TimeBase, 0xFFFFFFFFu);
  EXPECT_EQ(entry->FirstRecord, -1);
  EXPECT_TRUE(std::isnan(entry->Minimum));
}

// The record count field of a live file's channel header (name "live", unit "V").
uint32_t HeaderCount(const std::string& Path) {
  const auto b = FileBytes(Path);
  const size_t at = PinSignatureLength + (b[54] | b[55] << 8) + 2 + 1 + 4 + 1 + 1 + 1 + 1 + 8;
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST_F(PinLiveTest, StoppedLiveFileReadsWholeInASecondReader) {
  auto live = NewLive();
  auto set = OnlineSet(*live);
  for (uint32_t i = 0; i < 40; ++i) live->AddSample(1000 + 10 * i, nullptr, i);
  set->ReadData(1000, 0, 1);
  EXPECT_EQ(HeaderCount(live->GetFileName()), 0u);  // recording: a live file
  set->SetOnlineMode(false);
  EXPECT_EQ(HeaderCount(live->GetFileName()), 40u);  // stopped: a finished file
  // A second reader walks the finished file: all 40 records of the one channel.
  {
    // Being in its own block, this reader is gone before the channel writes to the file again.
    TPinReader other(nullptr);
    TPinRoot* root = other.LoadFile(live->GetFileName());
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->Channels.size(), 1u);
    TPinChannel* c = root->Channels[0];
    EXPECT_EQ(c->RecordCount, 40u);
    double t = 0;
    int n = 0;
    while (c->ReadNextRecord(t)) ++n;
    EXPECT_EQ(n, 40);
    // The failing last call leaves t alone, so it still holds the time of record 39: 1000 + 390
    // ms.
    EXPECT_DOUBLE_EQ(t, 1.39);
  }
  // The next sample makes it live again.
  live->AddSample(2000, nullptr, 41);
  ASSERT_TRUE(live->FlushFile());
  EXPECT_EQ(HeaderCount(live->GetFileName()), 0u);
  TPinReader other(nullptr);
  TPinRoot* root = other.LoadFile(live->GetFileName());
  ASSERT_NE(root, nullptr);
  // The header says 0 again, so 41 comes from the records found in the file: the 40 old ones and
  // the new one, with no gap between them.
  EXPECT_EQ(root->Channels[0]->RecordCount, 41u);
}

TEST_F(PinLiveTest, SoleChannelOfCountZeroTakesItsWholeRecords) {
  // Count 0 with 25 records and a cut one after them; beside it a file of two channels whose
  // first is empty keeps both as written.
  pinfx::File f = OneChannel(std::vector<uint32_t>(25, 7), 2, "live");
  for (uint32_t i = 0; i < 25; ++i) f.Channels[0].Records[i].Time = 100 * i;
  f.Channels[0].CountField = 0;
  // With the 5 passed here the last of the 25 records is incomplete, so 24 whole ones remain and
  // the last index is 23.
  TPinRoot* root = Load(f, "sole.pin", 5);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Channels.size(), 1u);
  EXPECT_EQ(root->Channels[0]->RecordCount, 24u);
  EXPECT_EQ(root->Channels[0]->LastRecord, 23);
  // With two channels a count of 0 is taken at its word, since the records in the file may belong
  // to the other channel.
  pinfx::File two = OneChannel({}, 2, "empty");
  two.Channels.push_back(OneChannel({0, 10, 20}, 2, "full").Channels[0]);
  root = Load(two, "two.pin");
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Channels.size(), 2u);
  EXPECT_EQ(root->Channels[0]->RecordCount, 0u);
  EXPECT_EQ(root->Channels[1]->RecordCount, 3u);
}

TEST_F(PinLiveTest, FailedWritesAreLostAndReportedOnce) {
  Reader.CacheSize = 64;
  auto live = NewLive();
  ASSERT_TRUE(live->BeginFile());
  // Right after BeginFile the file holds its headers and no records, so its size is where the data
  // starts.
  const int64_t dataStart = static_cast<int64_t>(std::filesystem::file_size(live->GetFileName()));
  // The file may grow by 10 records and a half (records of 14 bytes).
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit cut = saved;
  // 10 * 14 + 7 = 147 bytes of room: the eleventh record fits just by half, which forces a partial
  // write. Lowering the soft limit alone lets the process raise it again later.
  cut.rlim_cur = static_cast<rlim_t>(dataStart + 10 * 14 + 7);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with an error that the channel can handle.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  // Empties the log so that the count of one below covers this test's messages alone.
  vcl::TakeMessageDlgLog();
  win::ScriptMessageBoxAnswer(win::IDOK, "Disk full");
  setrlimit(RLIMIT_FSIZE, &cut);
  for (uint32_t i = 0; i < 30; ++i) live->AddSample(10 * i, nullptr, i);
  const bool flushed = live->FlushFile();
  // The limit holds for the whole process, including any file the test run itself writes, so it is
  // restored before the first expectation can report anything.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(flushed);
  EXPECT_EQ(live->RecordCount, 10u);
  // 30 samples less the 10 that fitted. All 20 losses together lead to one message.
  EXPECT_EQ(live->LostCount, 20u);
  const auto log = vcl::TakeMessageDlgLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].DlgType, vcl::mtError);
  EXPECT_NE(log[0].Text.find("Disk full"), std::string::npos) << log[0].Text;
  // The file holds the whole records alone, and writing goes on after them.
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(live->GetFileName())),
            dataStart + 10 * 14);
  live->AddSample(1000, nullptr, 99);
  ASSERT_TRUE(live->FlushFile());
  EXPECT_EQ(live->RecordCount, 11u);
  TPinReader other(nullptr);
  TPinRoot* root = other.LoadFile(live->GetFileName());
  ASSERT_NE(root, nullptr);
  TPinChannel* c = root->Channels[0];
  ASSERT_EQ(c->RecordCount, 11u);
  double t = 0, v = 0;
  // The eleventh read must give the sample added after the failure. Had the half record been left
  // in the file, it would come out shifted by 7 bytes.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(c->ReadNextValue(t, v));
  EXPECT_DOUBLE_EQ(t, 1.0);
  EXPECT_EQ(v, 99);
}

TEST_F(PinLiveTest, SwitchingOffWithoutSamplesChangesNothing) {
  auto live = NewLive();
  auto set = OnlineSet(*live);
  TPinChannel* e = set->GetSignal(0);
  EXPECT_EQ(e->FirstRecord, 0);
  set->SetOnlineMode(false);
  EXPECT_EQ(set->TimeBase, 0xFFFFFFFFu);
  EXPECT_FALSE(set->FullPass);
  EXPECT_EQ(e->FirstRecord, 0);
  // An empty range ends one before its start: first 0, count 0, last -1. No first record exists to
  // take a time base from, so that stays unset.
  EXPECT_EQ(e->LastRecord, -1);
  EXPECT_EQ(e->RecordCount, 0u);
}

TEST_F(PinLiveTest, EntryAddedWhileOnlineStartsAtTheCurrentCount) {
  auto a = NewLive("a");
  auto b = NewLive("b");
  ASSERT_TRUE(a->BeginFile());
  ASSERT_TRUE(b->BeginFile());
  for (uint32_t i = 0; i < 7; ++i) b->AddSample(i, nullptr, i);
  std::unique_ptr<TPinSignalSet> set(Reader.NewSignalSet());
  set->AddLiveChannel(a.get());
  set->SetOnlineMode(true);
  ASSERT_EQ(set->AddLiveChannel(b.get()), 1);
  EXPECT_EQ(set->GetSignal(1)->FirstRecord, 7);
  // A failing open gives -1.
  auto c = NewLive("c");
  // BeginFile was not called for this channel, so there is no file to open.
  EXPECT_EQ(set->AddLiveChannel(c.get()), -1);
}

TEST_F(PinLiveTest, InMemorySamplesAndTheirClearing) {
  auto live = NewLive();
  ASSERT_TRUE(live->BeginFile());
  for (uint32_t i = 0; i < 4; ++i) live->AddSample(i, nullptr, i);
  std::unique_ptr<TPinSignalSet> set(Reader.NewSignalSet());
  ASSERT_EQ(set->AddLiveChannel(live.get()), 0);
  TPinChannel* e = set->GetSignal(0);
  set->SetOnlineMode(true);
  for (uint32_t i = 4; i < 8; ++i) live->AddSample(i, nullptr, i);
  set->TimeBase = 0;
  set->OnReadData = [](TPinChannel*, int, uint32_t, double, const uint8_t*) {};
  set->ReadData(10, 0, 1);
  // Eight records less the four written before going online.
  EXPECT_EQ(e->RecordCount, 4u);
  // Samples appended in memory grow in steps and set the set's duration.
  for (int i = 0; i < 1500; ++i) e->AppendSample(i * 0.01, i);
  EXPECT_EQ(e->SampleCount, 1500);
  // Samples is allocated ahead of need, so its size is not the number of samples; SampleCount
  // tells how many entries are valid.
  EXPECT_EQ(e->Samples.size(), 2000u);
  set->LiveEndTime = 0xFFFFFFFFu;  // the live span does not count
  // The last of the 1500 samples lies at 1499 * 0.01 s.
  EXPECT_DOUBLE_EQ(set->GetMaxDuration(), 14.99);
  // Clears the samples in memory and also resets the entry's record range and times, so
  // FirstRecord goes back to -1.
  set->ClearAllSamples();
  EXPECT_EQ(e->SampleCount, 0);
  EXPECT_EQ(e->FirstRecord, -1);
  EXPECT_EQ(e->RecordCount, 0u);
  EXPECT_EQ(e->StartTime, 0u);
  EXPECT_EQ(e->EndTime, 0u);
}

}  // namespace

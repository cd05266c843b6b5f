// The data-block index, tab statistics, their registry, notes, the messages reader, working and
// cached copies, and damaged recordings.
#include <cstring>
#include <filesystem>
#include <random>

#include "YvdTestSupport.h"
#include "viewer/recording/CUnitYVDFormat.h"

namespace yvdtest {
namespace {

// With 35 messages to a block, 10 time units apart, the tabs hold 2, 1 and 4 blocks: 70, 35 and
// 140 samples, and seven index entries in all.
Recording ThreeTabs() {
  Recording r;
  r.tabs = {TabOf(2, 0x0101, 1000), TabOf(1, 0x0101, 50), TabOf(4, 0x0101, 7)};
  return r;
}

// One decoded index record. The block number counts from the start of its tab, not of the file.
struct Entry {
  unsigned tab, block;
  uint32_t time;
  bool operator==(const Entry&) const = default;
};

// Unpacks the 9-byte little-endian records: tab in 2 bytes, block in 3, time in 4. A trailing
// partial record is dropped silently, so a test that cares about the exact length has to check the
// file size as well.
std::vector<Entry> Entries(const std::string& yif) {
  std::vector<Entry> out;
  for (size_t i = 0; i + 9 <= yif.size(); i += 9) {
    const auto* p = reinterpret_cast<const uint8_t*>(yif.data() + i);
    out.push_back({static_cast<unsigned>(p[0] | p[1] << 8),
                   static_cast<unsigned>(p[2] | p[3] << 8 | p[4] << 16), yvd::LE32(p + 5)});
  }
  return out;
}

TEST_F(RecordingTest, IndexOfThreeTabsAndTheirFirstEntries) {
  Recording r = ThreeTabs();
  // Slot 35 of the first block carries a message whose last byte lies in the next block.
  r.tabs[0].blocks[0] = Messages(0x0101, 36, 1000, 10);
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  TyvdRoot* root = Root();
  const std::string yif = ReadAll(root->IndexFileName);
  ASSERT_EQ(yif.size(), 63u);
  // A tab's first block gives the time of its slot 0. A later block gives the time of the message
  // carried into it, here 1000 + 35 * 10 = 1350, or 0 when the block before has only 35 messages,
  // as in tab 2.
  const std::vector<Entry> expected = {{0, 0, 1000}, {0, 1, 1350}, {1, 0, 50}, {2, 0, 7},
                                       {2, 1, 0},    {2, 2, 0},    {2, 3, 0}};
  EXPECT_EQ(Entries(yif), expected);
  // The result is a position in the whole index, so the tabs begin at 0, 2 and 2 + 1 = 3. A tab
  // that does not exist gives -1.
  EXPECT_EQ(reader->FindFirstEntryOfTab(root, 0), 0);
  EXPECT_EQ(reader->FindFirstEntryOfTab(root, 1), 2);
  EXPECT_EQ(reader->FindFirstEntryOfTab(root, 2), 3);
  EXPECT_EQ(reader->FindFirstEntryOfTab(root, 3), -1);
  ASSERT_EQ(root->Tabs.size(), 3u);
  EXPECT_EQ(root->Tabs[0].LastEntry, 1);
  EXPECT_EQ(root->Tabs[2].LastEntry, 6);
  EXPECT_EQ(root->Tabs[1].FirstTimeStamp, 50u);
  // Statistics: 71 points in tab 0 (the carried one included), values 0..34 + 35 and 35..69.
  const TyvdSignalTabPointInfo& p = root->Signals[0]->TabInfo[0];
  EXPECT_EQ(p.PointCount, 71u);
  // Point times count from the tab's first time stamp, so the sample stamped 1000 is at 0.
  EXPECT_EQ(p.FirstTime, 0u);
  EXPECT_EQ(p.MinValue, 0);
  EXPECT_EQ(p.MaxValue, 69);
  EXPECT_EQ(root->Signals[0]->TabInfo[2].PointCount, 140u);
  // 140 samples have 139 gaps of 10 between them.
  EXPECT_EQ(root->Tabs[2].Duration, 139u * 10);
  EXPECT_EQ(static_cast<int64_t>(ReadAll(root->TabInfoFileName).size()),
            1 * 3 * kTabInfoRecordSize);
}

TEST_F(RecordingTest, IndexRunsOnAcrossMegabytesOfBlocksToAShortLastBlock) {
  // 2050 blocks (the index reads them a megabyte, 2048 blocks, at a time): a tab starts at block
  // 2047, and every block's slot 35 carries a message into the next, whose entry takes its time.
  Recording r;
  r.tabs = {Tab{}, Tab{}};
  // Slot 35 of block 2047 has its last byte in block 2048, the first of the second megabyte, so
  // this one message is split between two reads.
  for (int b = 0; b < 2050; ++b)
    r.tabs[b < 2047 ? 0 : 1].blocks.push_back(
        Messages(0x0101, 36, 1000u * b, 1, static_cast<uint16_t>(b)));
  path = dir + "/rec.yvd";
  WriteFile(path, r);
  // The last block cut short by 100 bytes.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 100);
  ASSERT_TRUE(reader->LoadFile(path)) << (errors.empty() ? "" : errors.front());
  std::vector<Entry> expected;
  for (unsigned b = 0; b < 2050; ++b) {
    const bool first = b == 0 || b == 2047;
    // Block 1 expects 1000 * 0 + 35 = 35, the stamp of the message begun in block 0. Block 2047
    // opens the second tab: its number restarts at 0 and it takes its own stamp, 2047000, although
    // block 2046 also carries a message into it.
    expected.push_back(
        {b < 2047 ? 0u : 1u, b < 2047 ? b : b - 2047, first ? 1000u * b : 1000u * (b - 1) + 35});
  }
  EXPECT_EQ(Entries(ReadAll(Root()->IndexFileName)), expected);
  ASSERT_EQ(Root()->Tabs.size(), 2u);
  EXPECT_EQ(Root()->Tabs[1].FirstEntry, 2047);
  EXPECT_EQ(Root()->Tabs[1].LastEntry, 2049);
}

TEST_F(RecordingTest, ReopeningReusesIndexAndStatisticsAndKeepsOneMapEntry) {
  int indexing = 0;
  reader->OnYvdIndexingStart = [&](TyvdRoot*, const std::string&) { ++indexing; };
  ASSERT_TRUE(Load(ThreeTabs()));
  EXPECT_EQ(indexing, 2);  // index, then statistics
  const std::string yif = Root()->IndexFileName, yts = Root()->TabInfoFileName;
  // The same file again: refused while open, LoadStatus 0, one root.
  EXPECT_FALSE(reader->LoadFile(path));
  EXPECT_EQ(reader->LoadStatus, 0);
  EXPECT_EQ(reader->GetFileCount(), 1);
  for (int round = 0; round < 3; ++round) {
    reader->CloseAll();
    ASSERT_TRUE(reader->LoadFile(path));
    EXPECT_EQ(Root()->IndexFileName, yif);
    EXPECT_EQ(Root()->TabInfoFileName, yts);
  }
  // The count is still 2 after three more openings, so neither the index nor the statistics were
  // built again.
  EXPECT_EQ(indexing, 2);
  EXPECT_EQ(Root()->Signals[0]->TabInfo[2].PointCount, 140u);
  // One entry's worth of bytes shows that reopening does not append a second entry for the same
  // recording.
  EXPECT_EQ(static_cast<int64_t>(ReadAll(dir + "/Indexes/indexes.map").size()), kIndexMapEntrySize);
}

TEST_F(RecordingTest, TabStatisticsOfAnyOtherSizeAreRebuilt) {
  ASSERT_TRUE(Load(ThreeTabs()));
  const std::string yts = Root()->TabInfoFileName;
  const std::string good = ReadAll(yts);
  // One byte short, one byte long and empty. The file is replaced while the recording is closed,
  // and the rebuilt one must match the first byte for byte.
  for (const std::string& bad : {good.substr(0, good.size() - 1), good + "x", std::string()}) {
    reader->CloseAll();
    WriteAll(yts, bad);
    ASSERT_TRUE(reader->LoadFile(path));
    EXPECT_EQ(Root()->Signals[0]->TabInfo[0].PointCount, 70u);
    EXPECT_EQ(ReadAll(Root()->TabInfoFileName), good);
  }
}

TEST_F(RecordingTest, IndexMapEntriesRoundTripAndStaleOnesAreDropped) {
  // The data size is above 2^32, so it survives only if the entry stores more than 32 bits of it.
  TYvdIndexCollection e{"rec.ydf", 123456789012, 0x12345678, "rec.yif", 42, "rec.yts"};
  uint8_t raw[kIndexMapEntrySize];
  EncodeIndexMapEntry(e, raw);
  const TYvdIndexCollection back = DecodeIndexMapEntry(raw);
  EXPECT_EQ(back.DataFileName, e.DataFileName);
  EXPECT_EQ(back.DataFileSize, e.DataFileSize);
  EXPECT_EQ(back.DataFileAge, e.DataFileAge);
  EXPECT_EQ(back.IndexFileName, e.IndexFileName);
  EXPECT_EQ(back.IndexFileAge, e.IndexFileAge);
  EXPECT_EQ(back.TabInfoFileName, e.TabInfoFileName);
  // A deleted index drops its entry; the recording is indexed afresh.
  ASSERT_TRUE(Load(ThreeTabs()));
  const std::string yif = Root()->IndexFileName;
  reader->CloseAll();
  vcl::DeleteFile(yif);
  // The map is read back from disk before it is validated, so the entry dropped is the one saved
  // for the index just deleted.
  reader->LoadIndexMap();
  reader->ValidateIndexMap();
  EXPECT_TRUE(reader->IndexMap().empty());
  ASSERT_TRUE(reader->LoadFile(path));
  EXPECT_EQ(ReadAll(Root()->IndexFileName).size(), 63u);
}

TEST_F(RecordingTest, LongWorkingNamesGetRandomSideFileNames) {
  const std::string name = std::string(56, 'n') + ".yvd";
  ASSERT_TRUE(Load(ThreeTabs(), name));
  const std::string yif = vcl::ExtractFileName(Root()->IndexFileName);
  // 46 random letters and the 4 characters of the extension. The dot at position 46 is then the
  // first character that is not a lower-case letter.
  ASSERT_EQ(yif.size(), 50u);
  EXPECT_EQ(yif.substr(46), ".yif");
  EXPECT_EQ(yif.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), 46u);
}

TEST_F(RecordingTest, NotesRoundTripThroughTheNotesFile) {
  ASSERT_TRUE(Load(ThreeTabs()));
  const std::string text = "first line\rsecond = 2";
  Root()->Signals[0]->WriteNote(1, text, 12.5);
  const std::string ini = ReadAll(dir + "/rec notes.ini");
  // Tab 1 is written as recording 00002, since the section name counts tabs from one.
  EXPECT_NE(ini.find("[ItemHandle: 0001 RecordingNr: 00002]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Time: 00012.500 sec=first line\\nsecond \\eq 2"), std::string::npos) << ini;
  reader->CloseAll();
  ASSERT_TRUE(reader->LoadFile(path));
  std::string back;
  ASSERT_TRUE(Root()->Signals[0]->ReadNote(1, 12.5, back));
  EXPECT_EQ(back, text);
  // Notes are kept per tab: the same time in tab 0 finds nothing.
  EXPECT_FALSE(Root()->Signals[0]->ReadNote(0, 12.5, back));
}

TEST_F(RecordingTest, MessagesReaderStartsAtTheTabsFirstTimeStamp) {
  Recording r;
  Tab t;
  Block b = Messages(0x0101, 5, 1000, 10);
  b[2].time = 400;                      // earlier than slot 0 of the tab
  b.push_back(Slot{0x0202, 1100, {}});  // another handle
  t.blocks = {b, Messages(0x0101, 3, 2000, 10, 100)};
  r.tabs = {t};
  // The second block is read short: only its first slots are in the file.
  const std::string full = Write(r);
  // Leaves the last block its 9-byte head and two whole slots, so the message at 2020 is lost and
  // 2010 is the last one read.
  r.truncateTo = static_cast<int64_t>(full.size()) - 512 + 9 + 2 * 14;
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  TyvdSignal* s = Root()->Signals[0].get();
  TyvdMessagesReader* m = s->NewMessagesReader(0);
  ASSERT_TRUE(m->First());
  std::vector<std::pair<uint32_t, double>> got;
  TyvdSlot slot;
  double time;
  while (m->Next(slot, time)) got.emplace_back(slot.Time(), time);
  // Times are seconds since the stamp of slot 0, so 1010 gives (1010 - 1000) / 1000 = 0.01. The
  // message at 400 lies before that start and is skipped, as is the one with handle 0x0202.
  const std::vector<std::pair<uint32_t, double>> expected = {
      {1000, 0}, {1010, 0.01}, {1030, 0.03}, {1040, 0.04}, {2000, 1.0}, {2010, 1.01}};
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(m->Eof());
  s->FreeMessagesReader(m);
}

TEST_F(RecordingTest, ValueCachesHoldTheRunningValuesOfEachKind) {
  Recording r;
  Tab t;
  Block b = {Slot{0x0202, 5000, {}}};  // the tab's first time stamp, another item
  const uint8_t values[] = {2, 2, 5};
  for (int k = 0; k < 3; ++k) b.push_back(Slot{0x0101, 6000u + 1000u * k, {values[k]}});
  t.blocks = {b};
  r.tabs = {t};
  ASSERT_TRUE(Load(r));
  TyvdSignal* s = Root()->Signals[0].get();
  auto records = [&](int kind) {
    const auto files = reader->GetSignalCacheFiles(s, kind);
    // An ASSERT would return without a value, which a lambda with a result cannot do, so the check
    // goes on and an empty list is handled below.
    EXPECT_EQ(files.size(), 1u);
    std::vector<std::pair<int32_t, double>> out;
    const std::string bytes = files.empty() ? "" : ReadAll(files[0]);
    for (size_t i = 0; i + 12 <= bytes.size(); i += 12) {
      int32_t ms;
      double v;
      // A record is a 4-byte time and an 8-byte double with no padding, so the double is not
      // aligned and is copied out.
      std::memcpy(&ms, bytes.data() + i, 4);
      std::memcpy(&v, bytes.data() + i + 4, 8);
      out.emplace_back(ms, v);
    }
    return out;
  };
  using R = std::vector<std::pair<int32_t, double>>;
  // For samples 2, 2, 5, kind 3 is the running sum, kind 0 the running mean (9 / 3 = 3), kind 1
  // the running maximum and kind 2 the running minimum. Times are milliseconds from the other
  // item's stamp: 6000 - 5000 = 1000.
  EXPECT_EQ(records(3), (R{{1000, 2}, {2000, 4}, {3000, 9}}));
  EXPECT_EQ(records(0), (R{{1000, 2}, {2000, 2}, {3000, 3}}));
  EXPECT_EQ(records(1), (R{{1000, 2}, {2000, 2}, {3000, 5}}));
  EXPECT_EQ(records(2), (R{{1000, 2}, {2000, 2}, {3000, 2}}));
  EXPECT_EQ(records(4), (R{{1000, 2}, {2000, 2}, {3000, 5}}));
  EXPECT_TRUE(reader->GetSignalCacheFiles(s, 5).empty());
  const std::string file = reader->GetSignalCacheFiles(s, 3)[0];
  reader->DeleteCacheFiles();
  EXPECT_FALSE(vcl::FileExists(file));
}

TEST_F(RecordingTest, CachedCopiesAreMadeUnderFreeNamesAndDeletedOnClose) {
  path = dir + "/rec.yvd";
  WriteFile(path, ThreeTabs());
  // Occupies the plain name in the temp folder, which forces the numbered one.
  WriteAll(dir + "/temp/rec.ydf", "taken");
  ASSERT_TRUE(reader->LoadFileEx(path, true));
  const std::string copy = Root()->WorkingFileName;
  EXPECT_EQ(copy, dir + "/temp/rec (cached 1).ydf");
  EXPECT_TRUE(Root()->IsCachedCopy());
  const std::string yif = Root()->IndexFileName;
  EXPECT_FALSE(reader->LoadFileEx(path, true));
  EXPECT_EQ(reader->LoadStatus, 0);
  reader->CloseAll();
  // Closing removes the cached copy together with its index, and no working copy was made beside
  // the recording.
  EXPECT_FALSE(vcl::FileExists(copy));
  EXPECT_FALSE(vcl::FileExists(yif));
  EXPECT_FALSE(vcl::FileExists(dir + "/rec.ydf"));
}

TEST_F(RecordingTest, AlwaysCacheListIsSplitAndLowerCased) {
  reader->SetAlwaysCacheFiles("A.yvd;B.yvd");
  EXPECT_EQ(reader->AlwaysCacheList(), (std::vector<std::string>{"a.yvd", "b.yvd"}));
  // A new list replaces the old one, and the trailing semicolon adds no empty name.
  reader->SetAlwaysCacheFiles("a.yvd;");
  EXPECT_EQ(reader->AlwaysCacheList(), std::vector<std::string>{"a.yvd"});
  EXPECT_TRUE(reader->MatchesAlwaysCacheFiles("A.YVD"));
}

TEST_F(RecordingTest, DamagedRecordingsFailCleanlyOrOpen) {
  Recording r = ThreeTabs();
  // Extra tables in the header give the random changes more structures to hit.
  r.broadcast = {{1, {{0x10, 2049, 0}}, true}};
  r.events = {EventTable{2, 0, {{0, 1, {}, 5}}}};
  r.preTrigger = PreTrigger{1, true, {{20, 21, 22}}};
  const std::string good = Write(r);
  const size_t header = Header(r).size();
  // A fixed seed repeats the same damage on every run, so a failing round can be reproduced.
  std::mt19937 rng(7);
  int opened = 0;
  for (int i = 0; i < 250; ++i) {
    std::string bad = good;
    const int changes = 1 + static_cast<int>(rng() % 4);
    // Changes stay within the header and the 600 bytes after it. About one round in five also cuts
    // the file, possibly down to nothing.
    for (int c = 0; c < changes; ++c) bad[rng() % (header + 600)] = static_cast<char>(rng());
    if (rng() % 5 == 0) bad.resize(rng() % bad.size());
    // Seven names are used in turn, so later rounds meet side files left by differently damaged
    // recordings of the same name.
    path = dir + "/bad" + std::to_string(i % 7) + ".yvd";
    WriteAll(path, bad);
    errors.clear();
    const bool ok = reader->LoadFile(path);
    opened += ok;
    if (!ok) {
      EXPECT_FALSE(errors.empty());
    }
    reader->CloseAll();
    // Without this a later round with the same name could open the working copy of an earlier one
    // instead of its own bytes.
    vcl::DeleteFile(vcl::ChangeFileExt(path, ".ydf"));
  }
  // Guards against a loop in which every file is refused and the opening path is never exercised.
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace yvdtest

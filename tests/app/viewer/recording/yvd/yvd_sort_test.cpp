// First open of an unsorted recording: the sort by time with its conflict tab and multi-frame
// repair, gap splitting, separated block runs, the space check and a failing merge.
#include <algorithm>
#include <filesystem>
#include <random>

#include "YvdTestSupport.h"
#include "viewer/recording/CUnitYVDFormat.h"
#include "viewer/recording/CUnitYVDSignal.h"

namespace yvdtest {
namespace {

struct Msg {
  uint16_t handle;
  uint32_t time;
  std::array<uint8_t, 8> data;
  bool operator==(const Msg&) const = default;
};
using Tabs = std::vector<std::vector<Msg>>;

// The tabs of a working file as stored: every slot with a non-zero handle, times in host order.
Tabs ReadTabs(const std::string& File, int64_t HeaderSize) {
  const std::string bytes = ReadAll(File);
  Tabs tabs;
  TyvdSlotWalk walk;
  for (size_t at = static_cast<size_t>(HeaderSize); at < bytes.size(); at += 512) {
    uint8_t blk[512] = {};
    const size_t n = std::min<size_t>(512, bytes.size() - at);
    std::memcpy(blk, bytes.data() + at, n);
    if (blk[0] == yvd::kTabStart || tabs.empty()) tabs.emplace_back();
    walk.Feed(blk, static_cast<int64_t>(n), [&](const TyvdSlot& s, int) {
      if (s.Handle() == 0) return;
      Msg m{s.Handle(), yvd::BE32(s.bytes + 2), {}};
      std::memcpy(m.data.data(), s.Data(), 8);
      tabs.back().push_back(m);
    });
  }
  return tabs;
}

Slot At(uint16_t Handle, uint32_t Time, uint8_t Value = 0) {
  Slot s;
  s.handle = Handle;
  s.time = Time;
  s.data[0] = Value;
  return s;
}

Recording Unsorted(std::vector<Item> Items = {Item{}}) {
  Recording r;
  r.items = std::move(Items);
  r.flags = 0;
  return r;
}

std::vector<Item> ThreeItems() {
  return {Item{1, 0x0101, "A", 0, 16, 0, true}, Item{2, 0x0202, "B", 0, 16, 2, true},
          Item{3, 0x0303, "C", 0, 16, 4, true}};
}

class SortTest : public RecordingTest {
 protected:
  Tabs Sorted() { return ReadTabs(Root()->WorkingFileName, Root()->GetHeaderSize()); }
  std::string Reason() const { return errors.empty() ? "" : errors.front(); }
};

TEST_F(SortTest, BlocksTwoZeroOneBecomeOneTimeOrderedTabSortedOnce) {
  // Each block is one logger buffer of one handle; the file holds them in the order 2, 0, 1.
  Recording r = Unsorted(ThreeItems());
  Tab t;
  t.blocks = {Messages(0x0303, 35, 1700, 10, 70), Messages(0x0101, 35, 1000, 10, 0),
              Messages(0x0202, 35, 1350, 10, 35)};
  r.tabs = {t};
  ASSERT_TRUE(Load(r)) << Reason();
  EXPECT_EQ(Root()->FConfiguration->Flags & 0x81u, 0x81u);
  const Tabs tabs = Sorted();
  ASSERT_EQ(tabs.size(), 1u);
  ASSERT_EQ(tabs[0].size(), 105u);
  for (size_t k = 0; k < 105; ++k) {
    EXPECT_EQ(tabs[0][k].time, 10 * k) << k;  // from time stamp 0
    EXPECT_EQ(tabs[0][k].data[0], k) << k;
  }
  // The index and statistics follow the rewritten file.
  ASSERT_EQ(Root()->Tabs.size(), 1u);
  EXPECT_EQ(Root()->FindSignalByName("A")->TabInfo[0].PointCount, 35u);
  // Reopening neither sorts nor indexes again.
  reader->CloseAll();
  int passes = 0;
  reader->OnYvdIndexingStart = [&](TyvdRoot*, const std::string&) { ++passes; };
  ASSERT_TRUE(reader->LoadFile(path));
  EXPECT_EQ(passes, 0);
  EXPECT_EQ(Sorted(), tabs);
}

TEST_F(SortTest, AFallOfTheTimeBaseGoesToATabAfterTheMainOne) {
  struct Case {
    const char* name;
    std::vector<uint32_t> times;
    std::vector<uint32_t> main, conflict;  // rebased
  };
  const Case cases[] = {
      // From the first slot after the first with a time stamp of at least 50, up to the fall.
      {"overlap", {10, 100, 200, 50, 150, 250}, {0, 40, 140, 240}, {0, 100}},
      // The first time stamp is above the drop: every slot before the fall.
      {"all", {100, 200, 300, 50, 150}, {0, 100}, {0, 100, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reader->CloseAll();
    Recording r = Unsorted();
    Tab t;
    t.blocks.emplace_back();
    for (uint32_t time : c.times)
      t.blocks[0].push_back(At(0x0101, time, static_cast<uint8_t>(time)));
    r.tabs = {t};
    ASSERT_TRUE(Load(r, std::string(c.name) + ".yvd")) << Reason();
    const Tabs tabs = Sorted();
    ASSERT_EQ(tabs.size(), 2u);
    std::vector<uint32_t> main, conflict;
    for (const auto& m : tabs[0]) main.push_back(m.time);
    for (const auto& m : tabs[1]) conflict.push_back(m.time);
    EXPECT_EQ(main, c.main);
    EXPECT_EQ(conflict, c.conflict);
  }
}

TEST_F(SortTest, BrokenMultiFrameSequencesLoseTheirHandles) {
  // Handle low byte 0x08: a multi-frame sequence; bits 8-11 are the frame's sequence number.
  struct Case {
    const char* name;
    std::vector<uint16_t> frames;
    int firstFramesLeft;
  };
  const Case cases[] = {
      {"second frame missing", {0x0008, 0x0208}, 0},
      {"no broadcast message for the key", {0x0008, 0x0108}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reader->CloseAll();
    Recording r = Unsorted();
    Tab t;
    t.blocks.push_back(Messages(0x0101, 5, 0, 10));
    uint32_t time = 100;
    for (uint16_t h : c.frames) t.blocks[0].push_back(At(h, time++));
    r.tabs = {t};
    ASSERT_TRUE(Load(r, std::string("mf") + std::to_string(&c - cases) + ".yvd")) << Reason();
    int first = 0, main = 0;
    for (const auto& tab : Sorted())
      for (const auto& m : tab) first += m.handle == 0x0008, main += m.handle == 0x0101;
    EXPECT_EQ(first, c.firstFramesLeft);
    EXPECT_EQ(main, 5);
  }
}

// The sort asks a handle's first signal whether a frame can belong to it: a diagnostic value that
// spans frames keeps only first and consecutive frames (the others are dropped and reported),
// while a value that fits in one frame keeps every frame.
TEST_F(SortTest, FramesThatCannotBelongToAMultiFrameValueAreDropped) {
  Recording r = Unsorted(ThreeItems());
  r.flags = 0x81 | 0x60;  // opened as sorted; the sort runs below, after the signals are set
  Tab t;
  t.blocks.push_back(Messages(0x0101, 10, 100, 10));
  t.blocks.push_back({At(0x0202, 50, 0x10), At(0x0303, 52, 0x03), At(0x0202, 55, 0x21),
                      At(0x0303, 57, 0x10), At(0x0202, 40, 0x03), At(0x0202, 65, 0x30)});
  r.tabs = {t};
  ASSERT_TRUE(Load(r)) << Reason();
  // Both signals stay with the root until it is closed, so their list outlives the test body.
  static std::vector<Tcore_pid_struct> pids(1);
  pids[0].service[0] = 0x22;
  pids[0].rate = 3;
  auto item = [](uint8_t Offset, uint8_t Count) {
    Tcore_daq_item_struct c;
    c.handle = 0x0010;
    c.byte_offset = Offset;
    c.value_byte_count = Count;
    c.info.item_type = 1;
    c.info.data_type = 6;
    c.info.bit_length = 16;
    c.info.p1 = c.info.p4 = 1;
    return c;
  };
  pids[0].items = {item(1, 6), item(0, 2)};
  // Each becomes the first signal of its handle, both in the root's list (which the analysis of
  // the tab goes by) and among the handle's registered signals (the main pass).
  const auto first = [&](uint16_t Handle, int Item) {
    auto s = std::make_unique<TyvdSignalDiagnosticPID>(reader.get(), Root(), &pids);
    s->Setup(0, Item);
    s->SetHandle(Handle);
    TyvdSignalDiagnosticPID* raw = s.get();
    Root()->Signals.insert(Root()->Signals.begin(), std::move(s));
    auto& signals = Root()->FDAQ->HandleSignals[Handle];
    signals.insert(signals.begin(), raw);
    return raw;
  };
  ASSERT_TRUE(first(0x0202, 0)->MultiFrame);
  ASSERT_FALSE(first(0x0303, 1)->MultiFrame);
  std::vector<std::pair<uint16_t, uint8_t>> invalid;
  reader->OnYvdInvalidMessage = [&](TyvdRoot*, const TyvdSlot* s) {
    invalid.push_back({s->Handle(), s->Data()[0]});
  };
  ASSERT_TRUE(reader->SortBlocks(Root())) << Reason();
  EXPECT_EQ(invalid, (std::vector<std::pair<uint16_t, uint8_t>>{{0x0202, 0x03}, {0x0202, 0x30}}));
  const Tabs tabs = Sorted();
  ASSERT_EQ(tabs.size(), 1u);
  std::vector<std::pair<uint16_t, uint8_t>> kept;
  for (const Msg& m : tabs[0])
    if (m.handle != 0x0101) kept.push_back({m.handle, m.data[0]});
  EXPECT_EQ(kept, (std::vector<std::pair<uint16_t, uint8_t>>{
                      {0x0202, 0x10}, {0x0303, 0x03}, {0x0202, 0x21}, {0x0303, 0x10}}));
  EXPECT_EQ(tabs[0].size(), 14u);
  EXPECT_TRUE(std::is_sorted(tabs[0].begin(), tabs[0].end(),
                             [](const Msg& a, const Msg& b) { return a.time < b.time; }));
}

TEST_F(SortTest, SlotsOfNoSignalAreDroppedAndReported) {
  Recording r = Unsorted();
  Tab t;
  t.blocks.push_back({At(0x0101, 0), At(0x7777, 5), At(0x0101, 10), At(0xE0FA, 12)});
  r.tabs = {t};
  std::vector<uint16_t> invalid;
  reader->OnYvdInvalidMessage = [&](TyvdRoot*, const TyvdSlot* s) {
    invalid.push_back(s->Handle());
  };
  ASSERT_TRUE(Load(r)) << Reason();
  EXPECT_EQ(invalid, std::vector<uint16_t>{0x7777});
  const Tabs tabs = Sorted();
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].size(), 3u);  // the system slot stays
}

TEST_F(SortTest, DebugOutputListsDroppedAndSeparatedSlotsAfterTheirHandlers) {
  reader->DebugKeyDown = [] { return true; };
  // A slot of no signal, and an older run of blocks that goes to a tab of its own.
  Recording r = Unsorted();
  Tab t;
  for (uint32_t base : {1000u, 1350u, 10u, 1700u})
    t.blocks.push_back(Messages(0x0101, 35, base, 10));
  t.blocks[0][3] = At(0x7877, 1030, 0xAB);
  r.tabs = {t};
  std::vector<std::string> invalid, conflict;
  const auto line = [](const TyvdSlot* s) {
    std::string l = vcl::IntToHex(s->Handle(), 4) + " " +
                    vcl::IntToHex(static_cast<int64_t>(s->Time()), 8) + " ";
    for (int k = 0; k < 8; ++k) l += vcl::IntToHex(s->Data()[k], 2);
    return l + "\r\n";
  };
  // Each handler runs first: the listing is still closed then, so it is checked afterwards.
  reader->OnYvdInvalidMessage = [&](TyvdRoot*, const TyvdSlot* s) { invalid.push_back(line(s)); };
  reader->OnYvdConflictMessage = [&](TyvdRoot*, const TyvdSlot* s) { conflict.push_back(line(s)); };
  ASSERT_TRUE(Load(r)) << Reason();
  ASSERT_EQ(invalid, std::vector<std::string>{"7877 00000406 AB00000000000000\r\n"});
  ASSERT_FALSE(conflict.empty());
  const auto joined = [](const std::vector<std::string>& Lines) {
    std::string all;
    for (const auto& l : Lines) all += l;
    return all;
  };
  const std::string base = dir + "/rec";
  EXPECT_EQ(ReadAll(base + " debug[invalid msg].txt"), joined(invalid));
  EXPECT_EQ(ReadAll(base + " debug[conflict msg].txt"), joined(conflict));
  // The reader's own handlers are back in place.
  ASSERT_TRUE(reader->OnYvdInvalidMessage);
  invalid.clear();
  TyvdSlot probe{};
  reader->OnYvdInvalidMessage(Root(), &probe);
  EXPECT_EQ(invalid.size(), 1u);
}

// Random logger-like recordings: buffers of one handle each, written in shuffled order, some
// with equal time stamps. The sorted file holds the same messages, time-ordered (equal times in
// file order), rebased to 0, whatever the memory allowed.
TEST_F(SortTest, ManyRunsGiveTheSameFileAsOneAndKeepEveryMessage) {
  std::mt19937 rng(27);
  reader->AllowSeparateIncorrectBlocks = false;  // buffers of several handles overlap in time
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    Recording r = Unsorted(ThreeItems());
    std::vector<Msg> originals;
    const uint16_t handles[3] = {0x0101, 0x0202, 0x0303};
    std::vector<Block> perHandle[3];
    for (int h = 0; h < 3; ++h) {
      uint32_t time = 500 + static_cast<uint32_t>(rng() % 7);
      for (int b = 0; b < 6; ++b) {
        Block blk;
        for (int k = 0; k < 35; ++k) {
          time += rng() % 3;  // steps of 0 happen
          blk.push_back(At(handles[h], time, static_cast<uint8_t>(rng())));
        }
        perHandle[h].push_back(blk);
      }
    }
    // The buffers of the three handles interleave at random; each handle's own stay in order.
    std::vector<int> order;
    for (int h = 0; h < 3; ++h) order.insert(order.end(), 6, h);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<Block> blocks;
    size_t next[3] = {};
    for (int h : order) blocks.push_back(perHandle[h][next[h]++]);
    Tab t;
    t.blocks = blocks;
    r.tabs = {t};
    uint32_t base = UINT32_MAX;
    for (const auto& b : blocks)
      for (const auto& s : b) {
        originals.push_back({s.handle, s.time, s.data});
        base = std::min(base, s.time);
      }
    std::stable_sort(originals.begin(), originals.end(),
                     [](const Msg& a, const Msg& b) { return a.time < b.time; });
    for (auto& m : originals) m.time -= base;

    std::vector<std::string> files;
    for (const uint64_t memory :
         {uint64_t{1} << 30, uint64_t{40 * 72}}) {  // one run; runs of 72 slots
      reader->CloseAll();
      reader->FreePhysicalMemory = [memory] { return memory; };
      const std::string name = "r" + std::to_string(round) + "_" + std::to_string(memory) + ".yvd";
      ASSERT_TRUE(Load(r, name)) << Reason();
      const Tabs tabs = Sorted();
      ASSERT_EQ(tabs.size(), 1u);
      EXPECT_EQ(tabs[0], originals);
      // Read back through each signal: its samples are the time-sorted originals of its handle.
      for (int h = 0; h < 3; ++h) {
        TyvdSignal* sig = Root()->FindSignalByName(std::string(1, static_cast<char>('A' + h)));
        ASSERT_TRUE(sig);
        std::vector<std::pair<uint32_t, uint8_t>> got, want;
        for (const Msg& m : originals)
          if (m.handle == handles[h]) want.push_back({m.time, m.data[0]});
        TyvdMessagesReader* mr = sig->NewMessagesReader(0);
        TyvdSlot slot;
        double seconds;
        if (mr->First())
          while (mr->Next(slot, seconds)) got.push_back({slot.Time(), slot.Data()[0]});
        sig->FreeMessagesReader(mr);
        EXPECT_EQ(got, want) << "signal " << h;
      }
      files.push_back(ReadAll(Root()->WorkingFileName));
    }
    EXPECT_EQ(files[0], files[1]);
  }
}

TEST_F(SortTest, GapsLongerThanTheLimitStartATab) {
  struct Case {
    const char* name;
    uint32_t pause;
    bool gpsAfterPause;
    size_t tabs;
  };
  const Case cases[] = {
      {"61 s", 61000, false, 2}, {"60 s", 60000, false, 1}, {"GPS after 61 s", 61000, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reader->CloseAll();
    reader->UseGapToTabConvert = true;
    reader->MaximumGapAllowed = 60000;
    reader->UseFixedGPSHandle = true;  // GPS handle 0xE0FF
    Recording r = Unsorted();
    r.events = {EventTable{3, 0, {{0, 1, {}, 500}, {0, 1, {}, 1000 + c.pause + 5}}}};
    Tab t;
    t.blocks.push_back({At(0x0101, 0), At(0x0101, 1000)});
    t.blocks[0].push_back(At(c.gpsAfterPause ? 0xE0FF : 0x0101, 1000 + c.pause));
    r.tabs = {t};
    ASSERT_TRUE(Load(r, std::string("gap") + std::to_string(&c - cases) + ".yvd")) << Reason();
    EXPECT_EQ(Root()->FConfiguration->Flags & 0xE1u, 0xE1u);
    const Tabs tabs = Sorted();
    ASSERT_EQ(tabs.size(), c.tabs);
    ASSERT_EQ(Root()->Tabs.size(), c.tabs);
    if (c.tabs == 2) {
      EXPECT_EQ(tabs[1].size(), 1u);
      // The gap event: the later event moved into a table of the new tab.
      ASSERT_EQ(Root()->FEvents->Tables.size(), 2u);
      EXPECT_EQ(Root()->FEvents->Tables[1]->TabNumber, 1);
      EXPECT_EQ(Root()->FEvents->Tables[1]->Events.size(), 1u);
      // The new tab starts at its first message, 62 s after the tab's first one.
      vcl::TDateTime a = Root()->Tabs[0].StartDateTime, b = Root()->Tabs[1].StartDateTime;
      EXPECT_NEAR((b - a) * 86400, 62, 1e-3);
    }
  }
}

TEST_F(SortTest, TooLittleSpaceRefusesAndKeepsTheFile) {
  struct Case {
    bool gaps;
    uint32_t flags;
    uint64_t free;
    bool fixed;
    const char* what;
    const char* failed;
  };
  const Case cases[] = {
      {false, 0, 100, true, "initialize YVD file", yvd::msg::InitFailed},
      {false, 0, uint64_t{1} << 40, false, "initialize YVD file", yvd::msg::InitFailed},
      {true, 0x81, 100, true, "process data gaps in YVD file", yvd::msg::GapFailed},
  };
  for (const Case& c : cases) {
    reader->CloseAll();
    errors.clear();
    reader->UseGapToTabConvert = c.gaps;
    const uint64_t free = c.free;
    const bool fixed = c.fixed;
    reader->FreeDiskSpace = [free](const std::string&) { return free; };
    reader->IsFixedDrive = [fixed](const std::string&) { return fixed; };
    Recording r = Simple(2);
    r.flags = c.flags;
    const std::string name = "s" + std::to_string(&c - cases) + ".yvd";
    EXPECT_FALSE(Load(r, name));
    const std::string ydf = vcl::ChangeFileExt(path, ".ydf");
    const std::string expected = "There is not enough space on drive " +
                                 TYVDReader::MountPointOf(ydf) + " to " + c.what + ".";
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[0], expected);
    EXPECT_EQ(errors[1], c.failed);
    EXPECT_EQ(ReadAll(ydf), Write(r));  // the working copy is untouched
  }
}

TEST_F(SortTest, AnUnreadableRunFailsTheSortAndKeepsTheWorkingCopy) {
  Recording r = Unsorted();
  r.tabs = {TabOf(6, 0x0101, 0)};
  reader->FreePhysicalMemory = [] { return uint64_t{40 * 72}; };  // several runs
  // Runs vanish while the blocks are read, before they are merged.
  const std::string temp = dir + "/temp";
  reader->OnYvdIndexing = [&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(temp, ec))
      if (e.path().extension() == ".chunk" && e.path().string() != "")
        std::filesystem::remove(e.path(), ec);
  };
  EXPECT_FALSE(Load(r));
  EXPECT_EQ(reader->LoadStatus, 5);
  ASSERT_GE(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Failed on sorting cache file 0");
  EXPECT_NE(std::find(errors.begin(), errors.end(), yvd::msg::InitFailed), errors.end());
  EXPECT_EQ(ReadAll(vcl::ChangeFileExt(path, ".ydf")), Write(r));
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(temp, ec))
    ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(SortTest, OutOfOrderBlockRunsAreMovedToATabAtTheEnd) {
  // Blocks 0-1 at 1000.., blocks 2-3 from an older buffer (lower times), blocks 4-5 go on.
  Recording r = Unsorted();
  Tab t;
  for (uint32_t base : {1000u, 1350u, 10u, 360u, 1700u, 2050u})
    t.blocks.push_back(Messages(0x0101, 35, base, 10));
  r.tabs = {t};
  bool separated = false;
  reader->OnYvdConflictMessage = [&](TyvdRoot*, const TyvdSlot*) { separated = true; };
  ASSERT_TRUE(Load(r)) << Reason();
  const Tabs tabs = Sorted();
  // The moved run forms a tab of its own, so no time base falls within the main tab.
  ASSERT_GE(tabs.size(), 2u);
  size_t total = 0;
  for (const auto& tab : tabs) {
    total += tab.size();
    for (size_t k = 1; k < tab.size(); ++k) EXPECT_LE(tab[k - 1].time, tab[k].time);
  }
  EXPECT_EQ(total, 6u * 35);
  EXPECT_FALSE(separated);
}

}  // namespace
}  // namespace yvdtest

namespace yvdtest {
namespace {

// The fixture with every repair at once, opened with gap splitting, then scanned and read.
TEST_F(SortTest, UnsortedFixtureOpensSortedSplitAndReadable) {
  reader->UseGapToTabConvert = true;
  reader->UseFixedGPSHandle = true;
  const Recording r = UnsortedRecording(5);
  ASSERT_TRUE(Load(r)) << Reason();
  EXPECT_EQ(Root()->FConfiguration->Flags & 0xE1u, 0xE1u);
  const Tabs tabs = Sorted();
  for (const auto& tab : tabs)
    for (size_t k = 1; k < tab.size(); ++k) EXPECT_LE(tab[k - 1].time, tab[k].time);
  // Source tab 0 gives its main tab (split at the pause), its conflict tab; source tab 1 its own.
  EXPECT_GE(Root()->Tabs.size(), 4u);
  Root()->ReadDtcs(false);
  ASSERT_EQ(Root()->DtcTimePoints().size(), 1u);
  EXPECT_EQ(Root()->DtcTimePoints()[0].Items.size(), 2u);
  int gps = 0;
  reader->OnYvdReadSpecificItem = [&](uint16_t, const TyvdSlot*, uint32_t) { ++gps; };
  for (int t = 0; t < static_cast<int>(Root()->Tabs.size()); ++t)
    Root()->ReadSpecificItems(t, 1, 0, {});
  EXPECT_EQ(gps, 2);
  // Every message of A and B reaches a read of its tabs.
  auto set = reader->NewSignalSet();
  set->Add(Root()->FindSignalByName("A"));
  set->Add(Root()->FindSignalByName("B"));
  int samples = 0;
  set->OnReadData = [&](int, int, const std::vector<uint8_t>&, double) { ++samples; };
  for (int t = 0; t < static_cast<int>(Root()->Tabs.size()); ++t) {
    set->SetTab(t);
    set->ReadData(10000000, 0, -1);
  }
  EXPECT_EQ(samples, 6 * 35 + 5 * 35 + 2 * 35);
}

TEST_F(SortTest, ShuffledLargeRecordingKeepsEveryMessageInOrder) {
  path = dir + "/large.yvd";
  LargeShape shape;
  shape.Shuffled = true;
  shape.Items = 3;
  WriteLarge(path, 2 << 20, 2, shape);
  reader->AllowSeparateIncorrectBlocks = false;
  reader->FreePhysicalMemory = [] { return uint64_t{40} * 36 * 100; };  // runs of 3600 slots
  ASSERT_TRUE(reader->LoadFile(path)) << Reason();
  size_t total = 0;
  for (const auto& tab : Sorted()) {
    total += tab.size();
    for (size_t k = 1; k < tab.size(); ++k) ASSERT_LE(tab[k - 1].time, tab[k].time);
  }
  const size_t blocks =
      (vcl::FileSizeByName(path) -
       Header([] {
         Recording r;
         r.items.clear();
         for (int i = 0; i < 3; ++i)
           r.items.push_back(Item{static_cast<uint16_t>(i + 1), static_cast<uint16_t>(0x10 + i),
                                  "S" + std::to_string(i), 0, 16, 0, true});
         r.flags = 0;
         return r;
       }())
           .size()) /
      512;
  EXPECT_EQ(total, blocks * 35);
}

}  // namespace
}  // namespace yvdtest

// The statistics pass read by several threads in ranges of blocks gives, for every signal and
// tab, the very figures (to the bit), the same .yts, the same block events and the same last
// frames in the signals as the single sequential pass.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "YvdTestSupport.h"
#include "viewer/recording/CUnitYVDRoot.h"

using namespace yvdtest;

namespace {

struct Figures {
  std::vector<std::string> Records;  // per signal: its statistics of all tabs as bytes
  std::vector<std::vector<uint8_t>> Buffers;
  std::string Yts, Yif;
  size_t Tabs = 0;
  int Events = 0;
  int ReadInOrder = 0;  // signals that keep state from message to message
};

// Opens R (cut to CutTo bytes when >= 0) in a folder of its own with Threads threads.
Figures Open(const std::string& Dir, const Recording& R, int Threads, int64_t CutTo) {
  std::filesystem::create_directories(Dir);
  const std::string path = Dir + "/rec.yvd";
  WriteFile(path, R);
  if (CutTo >= 0) std::filesystem::resize_file(path, static_cast<uintmax_t>(CutTo));
  TYVDReader reader;
  reader.SetIndexFolder(Dir + "/Indexes");
  reader.PassThreads = Threads;
  reader.UseFixedGPSHandle = true;
  Figures f;
  bool statistics = false;
  reader.OnYvdIndexingStart = [&](TyvdRoot*, const std::string& Title) {
    statistics = Title.rfind("Initializing", 0) == 0;
  };
  reader.OnYvdIndexing = [&] { f.Events += statistics; };
  EXPECT_TRUE(reader.LoadFile(path));
  if (reader.GetFileCount() != 1) return f;
  const TyvdRoot* root = reader.GetFile(0);
  for (const auto& s : root->Signals) {
    std::string bytes(s->TabInfo.size() * sizeof(TyvdSignalTabPointInfo), '\0');
    if (!s->TabInfo.empty()) std::memcpy(bytes.data(), s->TabInfo.data(), bytes.size());
    f.Records.push_back(bytes);
    f.Buffers.push_back(s->DataBuffer());
    f.ReadInOrder += !s->ReadsFramesAlone();
  }
  f.Tabs = root->Tabs.size();
  f.Yts = ReadAll(root->TabInfoFileName);
  f.Yif = ReadAll(root->IndexFileName);
  return f;
}

// Messages of the handles in turn (some slots empty); times that sometimes fall back, so that
// intervals vary and some are negative; data bytes spread over their range.
Block Mixed(int Block, uint32_t& Time, const std::vector<uint16_t>& Handles) {
  yvdtest::Block b;
  for (int k = 0; k < 36; ++k) {
    Slot s;
    const int n = Block * 36 + k;
    s.handle = n % 7 == 6 ? 0 : Handles[static_cast<size_t>(n) % Handles.size()];
    Time += 1 + static_cast<uint32_t>((n * 7919) % 23);
    s.time = n % 97 == 0 ? Time - 400 : Time;
    const unsigned v = static_cast<unsigned>(n * 40503u);
    s.data = {static_cast<uint8_t>(v),
              static_cast<uint8_t>(v >> 8),
              static_cast<uint8_t>(v >> 16),
              static_cast<uint8_t>(v >> 24),
              static_cast<uint8_t>(v >> 3),
              static_cast<uint8_t>(v >> 11),
              0,
              0};
    b.push_back(s);
  }
  return b;
}

Recording SeveralTabs(const std::vector<int>& Blocks,
                      const std::vector<uint16_t>& Handles = {0x0101, 0x0202, 0x0303}) {
  Recording r;
  r.items = {Item{1, 0x0101, "A", 0, 16, 0, true}, Item{2, 0x0202, "B", 0, 16, 2, true},
             Item{3, 0x0303, "C", 0, 16, 4, true}};
  uint32_t time = 1000;
  int n = 0;
  for (const int count : Blocks) {
    Tab t;
    for (int b = 0; b < count; ++b) t.blocks.push_back(Mixed(n++, time, Handles));
    r.tabs.push_back(t);
  }
  return r;
}

}  // namespace

TEST_F(RecordingTest, StatisticsReadInRangesMatchTheSequentialPass) {
  Recording unsorted = UnsortedRecording(7);
  unsorted.tabs.push_back(TabOf(150, 0x0101, 200, 3));
  unsorted.tabs.push_back(TabOf(99, 0x0303, 70, 7));
  const Recording tabs = SeveralTabs({301, 7, 413, 1, 259});
  const int64_t size = static_cast<int64_t>(Write(tabs).size());
  // A structure with a GPS group: messages of its single-frame items beside GPS frames, whose
  // signals keep state and go the sequential way beside the ranges.
  const std::string structure = GpsStructure();
  ASSERT_FALSE(structure.empty());
  std::vector<uint16_t> handles = {0xE0FF, 0xE1FF, 0xE2FF, 0xE3FF};
  {
    Recording probe = Simple(1);
    probe.structure = structure;
    ASSERT_TRUE(Load(probe, "probe.yvd"));
    for (const auto& sig : Root()->Signals)
      if (sig->ReadsFramesAlone() && sig->MatchesExactly() && handles.size() < 10)
        handles.push_back(sig->GetHandle());
    reader->CloseAll();
  }
  ASSERT_GT(handles.size(), 4u);
  Recording gps = SeveralTabs({77, 130, 5}, handles);
  gps.structure = structure;
  struct Case {
    const char* name;
    Recording recording;
    int64_t cutTo;
  } cases[] = {
      {"several tabs, odd block counts", tabs, -1},
      {"a short last block", tabs, size - 100},
      {"a last block of a few bytes", tabs, size - 507},
      {"unsorted", unsorted, -1},
      {"GPS signals read in order", gps, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Figures one = Open(dir + "/" + c.name + "/1", c.recording, 1, c.cutTo);
    ASSERT_GT(one.Tabs, 1u);
    ASSERT_FALSE(one.Yts.empty());
    EXPECT_GT(one.Events, 200);
    for (const int threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      const Figures many =
          Open(dir + "/" + c.name + "/" + std::to_string(threads), c.recording, threads, c.cutTo);
      ASSERT_EQ(many.Records.size(), one.Records.size());
      for (size_t i = 0; i < one.Records.size(); ++i) {
        EXPECT_EQ(many.Records[i], one.Records[i]) << "signal " << i;
        EXPECT_EQ(many.Buffers[i], one.Buffers[i]) << "signal " << i;
      }
      EXPECT_EQ(many.Yts, one.Yts);
      EXPECT_EQ(many.Yif, one.Yif);
      EXPECT_EQ(many.Events, one.Events);
    }
  }
  EXPECT_GT(Open(dir + "/kinds", gps, 3, -1).ReadInOrder, 0);
}

TEST_F(RecordingTest, AHandlerThatThrowsDuringTheStatisticsEndsTheOpenWithItsThreadsJoined) {
  // The third block event of the statistics pass raises: the open fails as for any error of the
  // open sequence, and the reader opens the recording afterwards as usual.
  reader->PassThreads = 4;
  bool statistics = false;
  int events = 0;
  reader->OnYvdIndexingStart = [&](TyvdRoot*, const std::string& Title) {
    statistics = Title.rfind("Initializing", 0) == 0;
  };
  reader->OnYvdIndexing = [&] {
    if (statistics && ++events == 3) throw std::runtime_error("cancelled");
  };
  EXPECT_FALSE(Load(SeveralTabs({400, 300})));
  EXPECT_EQ(events, 3);
  reader->OnYvdIndexing = nullptr;
  ASSERT_TRUE(reader->LoadFile(path));
  EXPECT_EQ(Root()->Tabs.size(), 2u);
}

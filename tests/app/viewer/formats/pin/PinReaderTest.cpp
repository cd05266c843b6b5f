// The reader component, roots and channels: opening, closing, selection, record and time
// access, the screen-resolution range read and the statistics of a full pass.
#include "PinTestSupport.h"

namespace {

TEST_F(PinTest, LoadFileReturnsTheOpenRootForEveryFormOfItsName) {
  const std::string path = Write(OneChannel({1, 2, 3}), "Run.pin");
  TPinRoot* root = Reader.LoadFile(path);
  ASSERT_NE(root, nullptr);
  const std::string upper = Dir + "/RUN.PIN";
  for (const std::string& name : {path, "  " + path + " ", upper}) {
    EXPECT_EQ(Reader.LoadFile(name), root) << name;
    EXPECT_EQ(Reader.Roots.size(), 1u);
    EXPECT_EQ(root->Channels.size(), 1u);
  }
  EXPECT_EQ(Reader.FindFile(upper), root);
  EXPECT_EQ(Reader.FindFile(Dir + "/other.pin"), nullptr);
}

TEST_F(PinTest, ClosingMovesTheLastRootIntoThePlace) {
  TPinRoot* r[3];
  for (int i = 0; i < 3; ++i) r[i] = Load(OneChannel({1}), "r" + std::to_string(i) + ".pin");
  int fired = 0;
  Reader.OnPinFileBeforeRemove = [&](TPinRoot* root) {
    EXPECT_EQ(root, r[0]);
    ++fired;
    throw std::runtime_error("handler failure is swallowed");
  };
  EXPECT_TRUE(Reader.CloseRoot(r[0]));
  EXPECT_EQ(fired, 1);
  ASSERT_EQ(Reader.Roots.size(), 2u);
  EXPECT_EQ(Reader.Roots[0], r[2]);
  EXPECT_EQ(Reader.Roots[1], r[1]);
  EXPECT_EQ(Reader.IndexOfRoot(r[1]), 1);
  Reader.OnPinFileBeforeRemove = nullptr;
  int dummy = 0;
  EXPECT_FALSE(Reader.CloseRoot(reinterpret_cast<TPinRoot*>(&dummy)));
}

TEST_F(PinTest, RootFreesItsChannelsAndClones) {
  pinfx::File f;
  pinfx::Channel c;
  c.Records = pinfx::Records({1, 2}, 0);
  f.Channels = {c, c};
  TPinRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Channels.size(), 2u);
  TPinChannel* clone = root->Channels[0]->Clone();
  EXPECT_EQ(clone->Conversion, root->Channels[0]->Conversion);
  EXPECT_EQ(clone->IndexInRoot, 2);
  EXPECT_EQ(clone->FirstRecord, -1);
  EXPECT_EQ(clone->RecordCount, 0u);
  // A freed channel leaves the list; the last one takes its place.
  delete root->Channels[0];
  ASSERT_EQ(root->Channels.size(), 2u);
  EXPECT_EQ(root->Channels[0], clone);
  EXPECT_EQ(clone->IndexInRoot, 0);
  // The clone outlives its source and still converts; freeing the root frees nothing twice.
  EXPECT_EQ(clone->Conversion->Value(3), 3);
  Reader.CloseAll();
  EXPECT_TRUE(Reader.Roots.empty());
}

TEST_F(PinTest, SelectionFollowsTheChannels) {
  pinfx::File f;
  pinfx::Channel c;
  c.Records = pinfx::Records({1}, 0);
  f.Channels = {c, c};
  TPinRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  root->Channels[0]->SetSelected(true);
  root->Channels[1]->SetSelected(true);
  EXPECT_TRUE(root->Selected);
  root->Channels[0]->SetSelected(false);
  EXPECT_TRUE(root->Selected);
  root->Channels[1]->SetSelected(false);
  EXPECT_FALSE(root->Selected);
  Reader.SelectAll(true);
  std::unique_ptr<TPinSignalSet> set(Reader.NewSelectedSignalSet());
  EXPECT_EQ(set->GetCount(), 2);
  EXPECT_EQ(set->GetSignal(0), root->Channels[0]);
}

TEST_F(PinTest, RecordAccessAndTimeSearch) {
  TPinRoot* root = Load(OneChannel({7250}), "single.pin");
  ASSERT_NE(root, nullptr);
  TPinChannel* one = root->Channels[0];
  EXPECT_EQ(one->FindRecordByTime(0, 0, -1), 0);
  EXPECT_EQ(one->FindRecordByTime(99999, 0, -1), 0);
  const auto d = ReadRange(one, 0, 0, 10, 100);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].Time, 7250u);
  one->TimeOffset = 5000;
  one->BeginRead();
  double t = 0;
  ASSERT_TRUE(one->ReadNextRecord(t));
  EXPECT_DOUBLE_EQ(t, 2.25);
  EXPECT_TRUE(one->IsEndOfData());
  EXPECT_EQ(one->IndexOfTime(2250), 0);

  root = Load(OneChannel({0, 100, 200, 300, 400, 500}), "six.pin");
  TPinChannel* c = root->Channels[0];
  struct Case {
    uint32_t Time;
    int64_t A, B;
  };
  for (const Case& k :
       {Case{200, 2, 2}, Case{250, 2, 3}, Case{50, 0, 1}, Case{450, 4, 5}, Case{0, 0, 0}}) {
    const int64_t r = c->SearchRecord(k.Time, 0, 5);
    EXPECT_TRUE(r == k.A || r == k.B) << k.Time << " gave " << r;
  }
  EXPECT_EQ(c->FindRecordByTime(300, 4, 3), -1);
  EXPECT_EQ(c->FindRecordByTime(300, 4, -1), 4);  // the search stays inside First..Last
  ASSERT_TRUE(c->SeekRecord(3));
  ASSERT_TRUE(c->ReadNextRecord(t));
  EXPECT_DOUBLE_EQ(t, 0.3);
}

TEST_F(PinTest, RangeReadDeliversOneSamplePerSlotPlusMargins) {
  std::vector<uint32_t> times(20000);
  for (uint32_t i = 0; i < times.size(); ++i) times[i] = i;
  TPinRoot* root = Load(OneChannel(times, 0), "ms.pin");
  ASSERT_NE(root, nullptr);
  const auto d = ReadRange(root->Channels[0], 0, 0, 10, 1000);
  ASSERT_EQ(d.size(), 1002u);
  const uint32_t head[] = {0, 6, 15, 26, 35, 46, 55};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(d[i].Time, head[i]) << i;
  EXPECT_EQ(d[d.size() - 2].Time, 9995u);
  EXPECT_EQ(d.back().Time, 10006u);
  for (const auto& s : d) EXPECT_EQ(s.Value, s.Time + 1.0);  // value i + 1 at record i

  // A window in the middle starts ten records before it.
  const auto mid = ReadRange(root->Channels[0], 0, 5, 6, 1000);
  ASSERT_FALSE(mid.empty());
  EXPECT_EQ(mid.front().Time, 4990u);
  // A time base moves the window and the delivered times.
  const auto based = ReadRange(root->Channels[0], 1000, 0, 1, 100);
  ASSERT_FALSE(based.empty());
  EXPECT_EQ(based.front().Time, 0u);
  EXPECT_EQ(based.front().Value, 1001.0);
  // Nothing without a time base.
  EXPECT_TRUE(ReadRange(root->Channels[0], 0xFFFFFFFFu, 0, 1, 100).empty());
}

TEST_F(PinTest, FullPassComputesStatisticsOnlyWhenAsked) {
  TPinRoot* root = Load(OneChannel({0, 1000, 3000, 6000}), "stats.pin");
  ASSERT_NE(root, nullptr);
  TPinChannel* c = root->Channels[0];
  // The fixture's header statistics are all 0; a plain read keeps them.
  ReadRange(c, 0, 0, 10, 1000);
  EXPECT_EQ(c->Minimum, 0);
  EXPECT_EQ(c->Maximum, 0);
  EXPECT_EQ(c->SumOfSquaredIntervals, 0);
  // Only 2 points: without a full pass some records share a slot; with it every one counts.
  const auto d = ReadRange(c, 0, 0, 10, 2, true);
  // Slots of 5 s: 0 and 1000 in slot 0, 3000 and 6000 in slot 1.
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[1].Time, 3000u);
  EXPECT_EQ(c->Minimum, 1);
  EXPECT_EQ(c->Maximum, 4);
  EXPECT_EQ(c->Sum, 10);
  EXPECT_EQ(c->SumOfSquares, 30);
  EXPECT_EQ(c->MinInterval, 1);
  EXPECT_EQ(c->MaxInterval, 3);
  EXPECT_EQ(c->SumOfSquaredIntervals, 14);
}

TEST_F(PinTest, IsPinSignalTellsPinChannelsApart) {
  TPinRoot* root = Load(OneChannel({1}));
  ASSERT_NE(root, nullptr);
  std::unique_ptr<TPinChannelLive> live(Reader.NewLiveChannel());
  vcl::TObject other;
  EXPECT_TRUE(IsPinSignal(root->Channels[0]));
  EXPECT_TRUE(IsPinSignal(live.get()));
  EXPECT_FALSE(IsPinSignal(nullptr));
  EXPECT_FALSE(IsPinSignal(&other));
  EXPECT_FALSE(IsPinSignal(root));
}

}  // namespace

// The signal set: membership and time base, the range read with its thinning, tab ends, progress
// and cancel, and the lap read.
#include <cmath>

#include "YvdTestSupport.h"
#include "viewer/recording/CUnitYVDSignalSet.h"

namespace yvdtest {
namespace {

// Count messages of Handle, Step ticks apart from Time0, values Base + k: 36 to a block (the
// last one carried into the next block, as a logger writes them), 35 in the tab's last block.
Tab Series(uint16_t Handle, int Count, uint32_t Time0, uint32_t Step, uint16_t Base = 0) {
  Tab t;
  for (int k = 0; k < Count;) {
    const int n = Count - k <= 35 ? Count - k : std::min(36, Count - k - 1);
    t.blocks.push_back(Messages(Handle, n, Time0 + static_cast<uint32_t>(k) * Step, Step,
                                static_cast<uint16_t>(Base + k)));
    k += n;
  }
  return t;
}

struct Sample {
  int index, lap;
  double value, time;
};

class SignalSetTest : public RecordingTest {
 protected:
  // Loads R, sets every signal to tab 0 and makes a set of its first signal with a collector.
  void Open(const Recording& R, const std::string& Name = "rec.yvd") {
    ASSERT_TRUE(Load(R, Name)) << (errors.empty() ? "" : errors.front());
    Root()->SetTab(0);
    set = reader->NewSignalSet();
    set->OnReadData = [this](int i, int lap, const std::vector<uint8_t>& raw, double t) {
      double v = NAN;
      EXPECT_TRUE(set->GetSignal(i)->GetValue(raw, v));
      got.push_back({i, lap, v, t});
    };
  }
  std::unique_ptr<TyvdSignalSet> set;
  std::vector<Sample> got;
};

Recording TenSecondsOfMilliseconds(bool Constant = false) {
  Recording r;
  r.tabs.push_back(Series(0x0101, 10000, 0, 1));
  if (Constant)
    for (auto& b : r.tabs[0].blocks)
      for (auto& s : b) s.data = {7, 0, 0, 0, 0, 0, 0, 0};
  return r;
}

TEST_F(SignalSetTest, MembershipPeriodsAndDuration) {
  Recording r;
  r.items = {Item{1, 0x0101, "Speed", 0, 16, 0, true}, Item{2, 0x0202, "Rpm", 0, 16, 2, true}};
  r.tabs.push_back(Series(0x0101, 2001, 0, 10));
  Open(r);
  TyvdSignal* speed = Root()->FindSignalByName("Speed");
  TyvdSignal* rpm = Root()->FindSignalByName("Rpm");
  ASSERT_TRUE(speed && rpm);
  speed->SetRate(4);  // 0.1 s
  rpm->SetRate(1);    // 0.01 s
  EXPECT_EQ(set->Add(speed), 0);
  EXPECT_EQ(set->Add(speed), -1);
  // A kind that is neither CAN monitor nor GPS, with data type 0, is refused.
  std::vector<Tcore_pid_struct> none;
  TyvdSignalDiagnosticPID bare(reader.get(), Root(), &none);
  EXPECT_EQ(set->Add(&bare), -1);
  EXPECT_EQ(set->Add(rpm), 1);
  EXPECT_DOUBLE_EQ(set->GetShortestPeriod(), 0.01);
  EXPECT_DOUBLE_EQ(set->GetMaxDuration(), 20.0);
  EXPECT_EQ(set->GetPointCount(), 2000u);
  EXPECT_TRUE(set->Remove(rpm));
  EXPECT_DOUBLE_EQ(set->GetShortestPeriod(), 0.01);  // removing never lengthens it
  EXPECT_FALSE(set->Delete(5));
  EXPECT_FALSE(set->SetCustomData(1, this));
  // Custom data is handed back through the release event, never freed by the set.
  int released = 0;
  set->OnReleaseCustomData = [&](void* p) { released += p == this; };
  EXPECT_TRUE(set->SetCustomData(0, this));
  EXPECT_EQ(set->FindCustomData(speed), this);
  set->Clear();
  EXPECT_EQ(released, 1);
  EXPECT_EQ(set->GetCount(), 0);
}

TEST_F(SignalSetTest, SortByNameMovesWindowsAndCustomData) {
  Recording r;
  r.items = {Item{1, 0x0101, "speed", 0, 16, 0, true}, Item{2, 0x0202, "Alpha", 0, 16, 2, true},
             Item{3, 0x0303, "beta", 0, 16, 4, true}};
  r.tabs.push_back(Series(0x0101, 10, 0, 10));
  Open(r);
  for (auto& s : Root()->Signals) set->Add(s.get());
  int marker = 0;
  set->SetCustomData(0, &marker);
  set->GetTabWindow(0)->Tab = 7;
  set->SortByName();
  EXPECT_EQ(set->GetSignal(0)->Name, "Alpha");
  EXPECT_EQ(set->GetSignal(1)->Name, "beta");
  EXPECT_EQ(set->GetSignal(2)->Name, "speed");
  EXPECT_EQ(set->GetCustomData(2), &marker);
  EXPECT_EQ(set->GetTabWindow(2)->Tab, 7);
  std::vector<uint16_t> handles;
  set->GetItemHandles(handles);
  EXPECT_EQ(handles, (std::vector<uint16_t>{2, 3, 1}));
}

// Resolution 1000 over 10 s is 10 ms per point; point = t / 10 rounded half to even. The message
// at 9995 ms rounds to point 1000, so points 0..1000 are delivered: 1001 samples.
TEST_F(SignalSetTest, ThinsToTheFirstMessageOfEveryPoint) {
  Open(TenSecondsOfMilliseconds());
  ASSERT_EQ(set->Add(Root()->Signals[0].get()), 0);
  set->ReadData(1000, 0, 10);
  std::vector<double> expected;
  long long last = -1;
  for (int t = 0; t < 10000; ++t) {
    const long long p = std::llrint(t / 10.0);
    if (p > last) expected.push_back(t), last = p;
  }
  ASSERT_EQ(expected.size(), 1001u);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_DOUBLE_EQ(got[k].value, expected[k]) << k;  // the value is the message's ms index
    EXPECT_DOUBLE_EQ(got[k].time, expected[k] / 1000) << k;
    EXPECT_EQ(got[k].lap, -1);
  }
}

TEST_F(SignalSetTest, SpikesGiveMinimumAndMaximumPerPointAndOneWhenConstant) {
  struct Case {
    bool constant;
    size_t count;
  };
  // Point 0's first message is delivered alone; each later point's start reduces the messages
  // before it (the new one included) to two, or to one when they are alike. The last point's
  // messages stay in the buffer at the end.
  for (const Case c : {Case{false, 1 + 2 * 1000}, Case{true, 1 + 1000}}) {
    SCOPED_TRACE(c.constant);
    reader->CloseAll();
    got.clear();
    reader->ShowSpikes = true;
    Open(TenSecondsOfMilliseconds(c.constant), c.constant ? "c.yvd" : "v.yvd");
    set->Add(Root()->Signals[0].get());
    set->ReadData(1000, 0, 10);
    EXPECT_EQ(got.size(), c.count);
    if (!c.constant && got.size() > 3) {
      // The reduction of point 0 (messages 0..6 once 6 starts point 1): 1 then 6, earlier first.
      EXPECT_DOUBLE_EQ(got[1].value, 1);
      EXPECT_DOUBLE_EQ(got[2].value, 6);
    }
    for (const auto& s : got)
      if (c.constant) EXPECT_DOUBLE_EQ(s.value, 7);
  }
}

TEST_F(SignalSetTest, EndMinusOneReadsToTheTabEndAndANewTabBlockEndsTheTab) {
  Recording r;
  r.tabs = {Series(0x0101, 200, 0, 10), Series(0x0101, 100, 0, 10, 5000)};
  Open(r);
  set->Add(Root()->Signals[0].get());
  set->ReadData(100000, 0, -1);
  ASSERT_FALSE(got.empty());
  EXPECT_DOUBLE_EQ(got.back().value, 199);
  EXPECT_EQ(got.size(), 200u);
  // An index that runs on into the next tab: the new-tab block stops the read there.
  got.clear();
  Root()->Tabs[0].LastEntry = Root()->Tabs[1].LastEntry;
  set->ReadData(100000, 0, -1);
  EXPECT_EQ(got.size(), 200u);
  for (const auto& s : got) EXPECT_LT(s.value, 5000);
}

TEST_F(SignalSetTest, WindowReadsOnlyAroundTheRequestedTimes) {
  Recording r;
  r.tabs.push_back(Series(0x0101, 36 * 100, 0, 10));  // 100 blocks, 360 ms each
  Open(r);
  set->Add(Root()->Signals[0].get());
  set->ReadData(100000, 10, 12);
  ASSERT_FALSE(got.empty());
  // 10 index entries of slack on both sides, no more.
  EXPECT_LE(got.front().time, 10.0);
  EXPECT_GE(got.front().time, 10.0 - 11 * 0.36);
  EXPECT_GE(got.back().time, 12.0);
  EXPECT_LE(got.back().time, 12.0 + 12 * 0.36);
}

TEST_F(SignalSetTest, CancelStopsEveryFurtherEvent) {
  Recording r;
  r.tabs.push_back(Series(0x0101, 35 * 50, 0, 10));
  Open(r);
  set->Add(Root()->Signals[0].get());
  std::vector<int> percents;
  size_t atCancel = 0;
  bool cancelled = false;
  set->OnProgress = [&](int p, bool& cancel) {
    EXPECT_FALSE(cancelled) << "event after cancel";
    percents.push_back(p);
    if (p >= 50) {
      cancel = cancelled = true;
      atCancel = got.size();
    }
  };
  set->OnReadData = [&](int, int, const std::vector<uint8_t>&, double) {
    EXPECT_FALSE(cancelled) << "sample after cancel";
    got.push_back({});
  };
  set->ReadData(1000000, 0, -1);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(got.size(), atCancel);
  EXPECT_GT(atCancel, 0u);
  EXPECT_EQ(percents.front(), 0);
}

TEST_F(SignalSetTest, LapsMeasureFromTheTabStartAndRefuseTwoRecordings) {
  // The tab starts at time stamp 5000; lap times are milliseconds from the tab start.
  Recording r;
  r.tabs.push_back(Series(0x0101, 400, 5000, 10));  // 0..3990 ms from the tab start
  Open(r);
  set->Add(Root()->Signals[0].get());
  TdvLapInfo first, second;
  first.LapNumber = 1, first.StartTime = 0, first.EndTime = 1000;
  second.LapNumber = 2, second.StartTime = 1000, second.EndTime = 2000;
  Root()->Tabs[0].Laps = {first, second};
  EXPECT_EQ(set->ReadLapData(1000000, 0, -1), 0);
  std::vector<int> perLap(2);
  for (const auto& s : got) {
    ASSERT_TRUE(s.lap == 0 || s.lap == 1);
    ++perLap[static_cast<size_t>(s.lap)];
    // Times are seconds from the lap start; values are the message index (10 ms apart).
    EXPECT_NEAR(s.time, s.value / 100 - s.lap, 1e-9);
    EXPECT_GE(s.time, 0);
    EXPECT_LE(s.time, 1.0);
  }
  EXPECT_EQ(perLap[0], 101);  // 0..1000 ms, both ends inside
  EXPECT_EQ(perLap[1], 101);
  // Two recordings: 1, nothing read.
  got.clear();
  ASSERT_TRUE(Load(r, "second.yvd"));
  TyvdRoot* other = reader->FindFile(path);
  ASSERT_TRUE(other);
  other->SetTab(0);
  set->Add(other->Signals[0].get());
  EXPECT_EQ(set->ReadLapData(1000, 0, -1), 1);
  EXPECT_TRUE(got.empty());
}

TEST_F(SignalSetTest, ClosedRecordingIsSkipped) {
  Recording r;
  r.tabs.push_back(Series(0x0101, 100, 0, 10));
  Open(r);
  TyvdRoot* a = Root();
  ASSERT_TRUE(Load(r, "b.yvd"));
  TyvdRoot* b = reader->FindFile(path);
  b->SetTab(0);
  set->Add(a->Signals[0].get());
  set->Add(b->Signals[0].get());
  set->ReadData(100000, 0, -1);
  EXPECT_EQ(got.size(), 200u);
  // The scope removes a closed file's items; until it does, the set must not touch them.
  reader->CloseRoot(a);
  got.clear();
  set->OnReadData = [&](int i, int lap, const std::vector<uint8_t>&, double t) {
    got.push_back({i, lap, 0, t});
  };
  set->ReadData(100000, 0, -1);
  EXPECT_EQ(got.size(), 100u);
  for (const auto& s : got) EXPECT_EQ(s.index, 1);
}

}  // namespace
}  // namespace yvdtest

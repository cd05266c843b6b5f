// PIN items in the scope frame: channels of PIN files written by the fixture writer, read for
// the shown window at the plot's resolution, scaled, removed with their file, and the clearing
// of logged data.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PinFixtureWriter.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopePinSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/hooks.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Records every 10 ms from 1000 ms on; value k at record k, except the NaN at record 5.
pinfx::Channel Pressure(int Count, double HeaderMin, double HeaderMax) {
  pinfx::Channel c;
  c.Name = "Pressure";
  c.Unit = "bar";
  c.DataType = 6;
  c.RawSize = 2;
  for (int k = 0; k < Count; ++k) {
    pinfx::Record r;
    r.Time = 1000 + 10 * static_cast<uint32_t>(k);
    r.Value = k == 5 ? kNaN : k;
    r.Raw = {static_cast<uint8_t>(k), 0};
    c.Records.push_back(r);
  }
  c.StartTime = c.Records.front().Time;
  c.EndTime = c.Records.back().Time;
  c.Stats[0] = HeaderMin;
  c.Stats[1] = HeaderMax;
  return c;
}

class FrameOnPin : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScopeColumns();
    Dir = orvtest::MakeTempDir("scopepin");
    frame = std::make_unique<TdvFrameScope>(nullptr);
    frame->scope->SetAlign(vcl::alNone);
    frame->scope->SetBounds(0, 0, 515, 400);  // resolution 500
  }
  void TearDown() override {
    frame.reset();
    Reader.CloseAll();
    ResetScopeColumns();
    vcl::TakeMessageDlgLog();
  }
  // A file of Pressure (header range given or NaN) and a text channel "Label".
  TPinRoot* Open(const std::string& Name, double HeaderMin = -50, double HeaderMax = 150) {
    pinfx::File f;
    f.Channels.push_back(Pressure(1000, HeaderMin, HeaderMax));
    pinfx::Channel label;
    label.Name = "Label";
    label.DataType = 2;
    label.RawSize = 4;
    label.Records = pinfx::Records({1000, 2000}, 4);
    label.StartTime = 1000;
    label.EndTime = 2000;
    f.Channels.push_back(label);
    const std::string path = Dir + "/" + Name;
    pinfx::Save(pinfx::Build(f), path);
    return Reader.LoadFile(path);
  }
  std::unique_ptr<TScopePinSet> SetOf(TPinRoot* Root) {
    auto s = std::make_unique<TScopePinSet>(&Reader);
    for (TPinChannel* c : Root->Channels) s->Set().Add(c);
    return s;
  }
  void GiveOtherSets() {
    frame->SetMdfSignalSet(std::make_unique<TScopeMdfSet>(nullptr));
    frame->SetYvdSignalSet(std::make_unique<TScopeEmptyYvdSet>());
    frame->SetCsSignalSet(std::make_unique<TScopeEmptyCsSet>());
  }
  // A live channel of 2-byte raw values, its file begun, shown in a PIN set of its own.
  void AddLiveChannel(std::unique_ptr<TPinChannelLive>& Live, const std::string& Name,
                      const std::string& Units) {
    Live.reset(Reader.NewLiveChannel());
    Live->Name = Name;
    Live->Units = Units;
    Live->DataType = 5;
    Live->RawSize = 2;
    ASSERT_TRUE(Live->BeginFile());
    auto set = std::make_unique<TScopePinSet>(&Reader);
    ASSERT_EQ(set->Set().AddLiveChannel(Live.get()), 0);
    frame->AddPinSignals(std::move(set));
  }
  TScopeCustomData* Item(const std::string& Name) {
    IScopePinSet* s = frame->PinSet();
    for (int i = 0; s && i < s->Count(); ++i)
      if (s->Name(i) == Name) return frame->ItemOf(skPin, i);
    return nullptr;
  }
  std::string Dir;
  TPinReader Reader{nullptr};
  std::unique_ptr<TdvFrameScope> frame;
};

}  // namespace

TEST_F(FrameOnPin, ChannelsAreReadForTheWindowAtThePlotResolution) {
  TPinRoot* root = Open("run.pin");
  ASSERT_NE(root, nullptr);
  GiveOtherSets();
  frame->AddPinSignals(SetOf(root));
  frame->ShowTimeRange(true, 0, -1);
  TScopeCustomData* p = Item("Pressure");
  TScopeCustomData* l = Item("Label");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(l, nullptr);
  // Data-type codes: 6 is physical, 2 text (nothing to plot).
  EXPECT_EQ(p->DisplayMode, 2);
  EXPECT_EQ(p->HasConversion, 1);
  EXPECT_EQ(l->TextKind, 1);
  EXPECT_EQ(l->Tabs[0].NoData, 1);
  EXPECT_EQ(p->Tabs[0].NoData, 0);
  // The whole recording, 9.99 s from the first record: at most one point per pixel column,
  // each the record of its time counted from the earliest start, and no NaN.
  const int n = p->Series->Count();
  ASSERT_GT(n, 300);
  EXPECT_LE(n, 501);
  for (int k = 0; k < n; ++k) {
    const double t = p->Series->XValues()[k], v = p->Series->YValues()[k];
    ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(v, t * 100, 1e-9) << "at " << t;
    EXPECT_NE(v, 5);
  }
  EXPECT_EQ(p->Tabs[0].SampleTimes.size(), static_cast<size_t>(n));
  // The header's range [-50, 150] scales the axis (padded by a tenth), not the data's [0, 999].
  EXPECT_DOUBLE_EQ(p->Tabs[0].Phys.MinVal, -70);
  EXPECT_DOUBLE_EQ(p->Tabs[0].Phys.MaxVal, 170);
  EXPECT_DOUBLE_EQ(p->Series->Axis()->Minimum(), -70);
  EXPECT_DOUBLE_EQ(p->Series->Axis()->Maximum(), 170);
  EXPECT_NEAR(frame->scope->BottomAxis().Maximum(), 9.99, 1e-9);
  // "Normal" shows up to the latest item end, each item shifted by its time offset.
  p->Tabs[0].OffsetTime = 2;
  EXPECT_NEAR(frame->GetItemsEndTime(), 11.99, 1e-9);
  frame->actZoomResetHorizExecute();
  EXPECT_NEAR(frame->scope->BottomAxis().Maximum(), 11.99, 1e-9);
  EXPECT_GE(p->Series->XValues()[p->Series->Count() - 1], 11.9);
  p->Tabs[0].OffsetTime = 0;

  // A window of one second reads every record in it (10 ms apart, 500 columns) and only
  // a few beside it.
  frame->ShowTimeRange(false, 2, 3);
  const int m = p->Series->Count();
  EXPECT_GE(m, 101);
  EXPECT_LE(m, 121);
  for (int k = 0; k < m; ++k) {
    const double t = p->Series->XValues()[k];
    EXPECT_GE(t, 1.89);
    EXPECT_LE(t, 3.11);
  }
  EXPECT_EQ(p->Tabs[0].SampleTimes.size(), static_cast<size_t>(m));
}

TEST_F(FrameOnPin, WithoutAHeaderRangeTheDataScalesTheAxis) {
  TPinRoot* root = Open("nan.pin", kNaN, kNaN);
  ASSERT_NE(root, nullptr);
  GiveOtherSets();
  frame->AddPinSignals(SetOf(root));
  frame->ShowTimeRange(true, 0, -1);
  TScopeCustomData* p = Item("Pressure");
  ASSERT_NE(p, nullptr);
  double lo, hi;
  ASSERT_TRUE(p->Series->MinMaxY(lo, hi));
  // The drawn range padded by a tenth; the NaN record widened nothing.
  const double span = hi - lo;
  EXPECT_DOUBLE_EQ(p->Tabs[0].Phys.MinVal, lo - span / 10);
  EXPECT_DOUBLE_EQ(p->Tabs[0].Phys.MaxVal, hi + span / 10);
}

TEST_F(FrameOnPin, SetsAddReplaceAndCloseWithoutLeftovers) {
  TPinRoot* root = Open("a.pin");
  ASSERT_NE(root, nullptr);
  GiveOtherSets();
  // The first add adopts a set; the same channels again add nothing.
  frame->AddPinSignals(SetOf(root));
  frame->AddPinSignals(SetOf(root));
  ASSERT_EQ(frame->PinSet()->Count(), 2);
  frame->ShowTimeRange(true, 0, -1);
  EXPECT_EQ(frame->scope->PinCount(), 2);
  frame->RefreshItemGrid();
  EXPECT_EQ(frame->PinIndexOfRow(0), -1);
  EXPECT_EQ(frame->PinIndexOfRow(99), -1);
  int found = 0;
  for (int row = 1; row < frame->gridDetails->RowCount(); ++row) {
    const int i = frame->PinIndexOfRow(row);
    ASSERT_GE(i, 0);
    EXPECT_EQ(frame->ItemOfRow(row), frame->ItemOf(skPin, i));
    ++found;
  }
  EXPECT_EQ(found, 2);

  // Replacing the set removes the items from the chart before the old set goes.
  frame->SetPinSignalSet(std::make_unique<TScopePinSet>(&Reader));
  EXPECT_EQ(frame->scope->PinCount(), 0);
  EXPECT_TRUE(frame->IsEmpty());

  // Closing the file in the reader drops its entries, and with them the frame's items, once.
  frame->AddPinSignals(SetOf(root));
  frame->ShowTimeRange(true, 0, -1);
  ASSERT_EQ(frame->scope->PinCount(), 2);
  Reader.CloseRoot(root);
  EXPECT_EQ(frame->PinSet()->Count(), 0);
  EXPECT_EQ(frame->scope->PinCount(), 0);
}

TEST_F(FrameOnPin, ClosedFileMessageEmptiesTheFrame) {
  TPinRoot* root = Open("b.pin");
  TPinRoot* other = Open("c.pin");
  ASSERT_NE(other, nullptr);
  GiveOtherSets();
  frame->AddPinSignals(SetOf(root));
  frame->AddPinSignals(SetOf(other));
  frame->ShowTimeRange(true, 0, -1);
  frame->KeepEmptyScopes = true;
  frame->HandleViewerMessage(win::WM_APP + 1, root);
  EXPECT_EQ(frame->PinSet()->Count(), 2);
  EXPECT_FALSE(frame->IsEmpty());
  frame->HandleViewerMessage(win::WM_APP + 1, other);
  EXPECT_TRUE(frame->IsEmpty());
  EXPECT_EQ(frame->scope->PinCount(), 0);
}

TEST_F(FrameOnPin, ClearingLoggedDataAsksFirst) {
  TPinRoot* root = Open("d.pin");
  GiveOtherSets();
  frame->AddPinSignals(SetOf(root));
  frame->ShowTimeRange(true, 0, -1);
  TScopeCustomData* p = Item("Pressure");
  ASSERT_GT(p->Series->Count(), 0);
  win::ScriptMessageBoxAnswer(win::IDCANCEL, "clear all logged data");
  frame->actClearPointDataExecute();
  EXPECT_EQ(vcl::TakeMessageDlgLog().at(0).Text, "This operation will clear all logged data!");
  EXPECT_GT(p->Series->Count(), 0);
  win::ScriptMessageBoxAnswer(win::IDOK, "clear all logged data");
  frame->actClearPointDataExecute();
  EXPECT_EQ(p->Series->Count(), 0);
  EXPECT_EQ(p->Tabs[0].DoScale, 1);
  EXPECT_TRUE(std::isnan(p->Tabs[0].Phys.MinVal));
  EXPECT_TRUE(std::isnan(frame->scope->LiveStartTime));
}

TEST_F(FrameOnPin, AutoScaleFitsEveryAxisToItsValues) {
  TPinRoot* root = Open("e.pin");
  GiveOtherSets();
  frame->AddPinSignals(SetOf(root));
  frame->ShowTimeRange(true, 0, -1);
  TScopeCustomData* p = Item("Pressure");
  double lo, hi;
  ASSERT_TRUE(p->Series->MinMaxY(lo, hi));
  // Drawn from the header's range, now fitted to the values a tenth of their span wider.
  ASSERT_DOUBLE_EQ(p->Series->Axis()->Minimum(), -70);
  frame->AutoScalePinAxes();
  EXPECT_DOUBLE_EQ(p->Series->Axis()->Minimum(), lo - (hi - lo) / 10);
  EXPECT_DOUBLE_EQ(p->Series->Axis()->Maximum(), hi + (hi - lo) / 10);
}

TEST_F(FrameOnPin, LiveChannelIsDrawnFromItsFileOnceLoggingStops) {
  GiveOtherSets();
  std::unique_ptr<TPinChannelLive> live;
  ASSERT_NO_FATAL_FAILURE(AddLiveChannel(live, "Volt", "V"));
  EXPECT_TRUE(frame->LiveDataMode());
  frame->SetOnlineMode(true);
  EXPECT_TRUE(frame->PinSet()->Streaming());
  EXPECT_TRUE(frame->scope->RealTimeMode());
  for (int i = 0; i < 200; ++i) live->AddSample(5000 + 10 * static_cast<uint32_t>(i), nullptr, i);
  // While the set streams, a draw leaves the samples to the live path.
  frame->ShowTimeRange(true, 0, -1);
  TScopeCustomData* v = Item("Volt");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Series->Count(), 0);
  // A new live window while streaming: new runs keep at least that much, and its last half
  // second recorded so far (of 1.99 s) is drawn from the live file before the run goes on.
  frame->SetLiveWindow(20);
  EXPECT_EQ(Reader.InitialLiveTimeWindow, 20000u);
  frame->scope->ClearSeriesData();
  frame->SetLiveWindow(0.5);
  EXPECT_EQ(Reader.InitialLiveTimeWindow, 20000u);
  EXPECT_DOUBLE_EQ(frame->scope->ScrollTimeDistance, 0.5);
  EXPECT_TRUE(frame->PinSet()->Streaming());
  EXPECT_TRUE(frame->OnlineMode());
  ASSERT_GE(v->Series->Count(), 50);
  for (int i = 0; i < v->Series->Count(); ++i) {
    EXPECT_GE(v->Series->XValues()[i], 1.39);
    EXPECT_DOUBLE_EQ(v->Series->YValues()[i], std::round(v->Series->XValues()[i] * 100));
  }
  // Stopping freezes the recorded range; it starts at the first sample written.
  frame->SetOnlineMode(false);
  EXPECT_FALSE(frame->PinSet()->Streaming());
  EXPECT_FALSE(frame->scope->RealTimeMode());
  EXPECT_DOUBLE_EQ(frame->scope->LiveStartTime, 5.0);
  frame->ShowTimeRange(true, 0, -1);
  v = Item("Volt");
  ASSERT_EQ(v->Series->Count(), 200);
  for (int i = 0; i < 200; ++i) {
    EXPECT_NEAR(v->Series->XValues()[i], i * 0.01, 1e-9) << i;
    EXPECT_DOUBLE_EQ(v->Series->YValues()[i], i) << i;
  }
  frame.reset();
}

// The Start action on a live PIN set: online the time window keeps 10 s and follows the newest
// sample; offline every sample written meanwhile is drawn again, from the first.
TEST_F(FrameOnPin, StartActionScrollsTheTimeWindowWithTheLiveSamples) {
  GiveOtherSets();
  std::unique_ptr<TPinChannelLive> live;
  ASSERT_NO_FATAL_FAILURE(AddLiveChannel(live, "Volt", "V"));
  // A second live channel that never gets a sample adds no end time.
  std::unique_ptr<TPinChannelLive> idle;
  ASSERT_NO_FATAL_FAILURE(AddLiveChannel(idle, "Idle", ""));
  frame->ShowTimeRange(true, 0, -1);
  vcl::TAction& start = *frame->Action("actOnline");
  start.SetChecked(true);
  frame->actOnlineExecute();
  ASSERT_TRUE(frame->OnlineMode());
  const chart::TChartAxis& time = frame->scope->BottomAxis();
  // One sample every 100 ms from 5 s on the channel's clock; the chart counts from the first.
  int n = 0;
  auto feed = [&](int Until) {
    for (; n <= Until; ++n) live->AddSample(5000 + 100 * static_cast<uint32_t>(n), nullptr, n);
  };
  struct Step {
    int last;         // index of the newest sample
    double min, max;  // time window afterwards
  };
  for (const Step& s : {Step{50, 0, 10}, Step{94, 0, 10}, Step{95, 0, 10}, Step{96, -0.4, 10.1},
                        Step{150, 5, 15.5}, Step{400, 30, 40.5}}) {
    feed(s.last);
    EXPECT_NEAR(time.Minimum(), s.min, 1e-9) << s.last;
    EXPECT_NEAR(time.Maximum(), s.max, 1e-9) << s.last;
  }
  start.SetChecked(false);
  frame->actOnlineExecute();
  EXPECT_FALSE(frame->OnlineMode());
  TScopeCustomData* v = Item("Volt");
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->Series->Count(), 401);
  EXPECT_DOUBLE_EQ(v->Series->XValues()[0], 0);
  EXPECT_NEAR(v->Series->XValues()[400], 40, 1e-9);
  EXPECT_LE(time.Minimum(), 0);
  EXPECT_GE(time.Maximum(), 40);
  EXPECT_LT(time.Maximum(), 50);
  frame.reset();
}

TEST_F(FrameOnPin, SamplesHeldInMemoryAreDrawnInsteadOfTheFile) {
  TPinRoot* root = Open("m.pin");
  GiveOtherSets();
  TPinChannel* c = root->Channels[0];
  // 0.0625 s steps: fed at their millisecond (halves up), scaled by the values, not the header.
  for (int k = 0; k < 8; ++k) c->AppendSample(k * 0.0625, 2.0 * k);
  frame->AddPinSignals(SetOf(root));
  frame->ShowTimeRange(true, 0, -1);
  TScopeCustomData* p = Item("Pressure");
  ASSERT_EQ(p->Series->Count(), 8);
  for (int k = 0; k < 8; ++k) {
    EXPECT_DOUBLE_EQ(p->Series->XValues()[k], std::floor(k * 62.5 + 0.5) / 1000) << k;
    EXPECT_DOUBLE_EQ(p->Series->YValues()[k], 2.0 * k) << k;
  }
  EXPECT_DOUBLE_EQ(p->Tabs[0].Phys.MinVal, -1.4);
  EXPECT_DOUBLE_EQ(p->Tabs[0].Phys.MaxVal, 15.4);
}

// A live module tab: live channels drawn before the owner fills the grid (names only, no IDs).
// In single-axis mode one series is active and only its value axis is shown, first the first
// item's, then the one of the row the user selects; the time scroll bar is gone while online.
TEST_F(FrameOnPin, LiveTabShowsOneValueAxisAndNoTimeScrollBarOnline) {
  std::vector<std::unique_ptr<TPinChannelLive>> lives;
  GiveOtherSets();
  for (const char* name : {"ADC0", "ADC1", "ADC2"}) {
    lives.emplace_back();
    ASSERT_NO_FATAL_FAILURE(AddLiveChannel(lives.back(), name, "mV"));
  }
  frame->ShowTimeRange(true, 0, -1);
  ASSERT_FALSE(frame->AxisMode());
  auto shownAxes = [&] {
    std::vector<std::string> r;
    for (const char* name : {"ADC0", "ADC1", "ADC2"}) {
      TScopeCustomData* d = Item(name);
      EXPECT_NE(d, nullptr);
      if (!d) continue;
      EXPECT_EQ(d->Series->ActiveSeries(), d->Series->Axis()->Visible) << name;
      if (d->Series->Axis()->Visible) r.push_back(name);
    }
    return r;
  };
  EXPECT_EQ(shownAxes(), std::vector<std::string>{"ADC0"});
  // The owner's rows carry the channel names in the name column.
  packs::TAdvColumnGrid& g = *frame->gridDetails;
  g.SetRowCount(4);
  for (int row = 1; row <= 3; ++row)
    g.SetCells(frame->colName, row, "ADC" + std::to_string(row - 1));
  g.SetRow(3);
  frame->UpdateActiveSeries();
  EXPECT_EQ(shownAxes(), std::vector<std::string>{"ADC2"});
  EXPECT_EQ(frame->ItemOfRow(2), Item("ADC1"));

  EXPECT_TRUE(frame->scopeScrollBar->Visible());
  frame->SetOnlineMode(true);
  EXPECT_FALSE(frame->scopeScrollBar->Visible());
  frame->SetOnlineMode(false);
  EXPECT_TRUE(frame->scopeScrollBar->Visible());
  frame.reset();
}

// The scope frame on logger recordings of the fixture writer: items read through the recording
// reader and its signal set binding, drawn sample by sample, and the recording's tabs.
#include <gtest/gtest.h>

#include "ScriptedSets.h"
#include "YvdTestSupport.h"
#include "vcl/Forms.h"
#include "viewer/formats/CSFormula.h"
#include "viewer/scope/ScopeCsSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/ScopeColumns.h"

using namespace vcl;

namespace {

// Count messages of Handle, Step ticks apart from Time0, values Base + k, packed as a logger
// writes them (36 to a block, the last one carried over; 35 in the tab's last block).
yvdtest::Tab RampTab(int Count, uint32_t Step, uint16_t Base) {
  yvdtest::Tab t;
  for (int k = 0; k < Count;) {
    const int n = Count - k <= 35 ? Count - k : std::min(36, Count - k - 1);
    t.blocks.push_back(yvdtest::Messages(0x0101, n, static_cast<uint32_t>(k) * Step, Step,
                                         static_cast<uint16_t>(Base + k)));
    k += n;
  }
  return t;
}

// The binding with a log of the resolutions its range reads were asked for.
class LoggedYvdSet : public TScopeYvdSet {
 public:
  using TScopeYvdSet::TScopeYvdSet;
  void ReadData(int Points, double Start, double End) override {
    Resolutions.push_back(Points);
    TScopeYvdSet::ReadData(Points, Start, End);
  }
  std::vector<int> Resolutions;
};

class FrameOnYvd : public yvdtest::RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    ResetScopeColumns();
    frame = std::make_unique<TdvFrameScope>(nullptr);
    frame->scope->SetAlign(alNone);
    frame->scope->SetBounds(0, 0, 900, 400);
    frame->SetMdfSignalSet(std::make_unique<scripted::Mdf>());
    auto yvd = std::make_unique<LoggedYvdSet>(reader.get());
    logged = yvd.get();
    frame->SetYvdSignalSet(std::move(yvd));
    frame->SetCsSignalSet(std::make_unique<scripted::Cs>());
    frame->SetPinSignalSet(std::make_unique<scripted::Pin>());
  }
  void TearDown() override {
    frame.reset();
    ResetScopeColumns();
    RecordingTest::TearDown();
  }
  // Every signal of the loaded recording into the frame, drawn in full.
  void Show() {
    auto set = std::make_unique<TScopeYvdSet>(reader.get());
    for (auto& s : Root()->Signals) set->Set().Add(s.get());
    frame->AddYvdSignals(std::move(set));
    frame->ShowTimeRange(true, 0, -1);
    frame->RefreshItemGrid();
  }
  std::vector<std::pair<double, double>> Points(int Index) {
    std::vector<std::pair<double, double>> r;
    TScopeCustomData* d = frame->ItemOf(skYvd, Index);
    if (!d) return r;
    for (int i = 0; i < d->Series->Count(); ++i)
      r.push_back({d->Series->XValues()[i], d->Series->YValues()[i]});
    return r;
  }
  std::unique_ptr<TdvFrameScope> frame;
  LoggedYvdSet* logged = nullptr;
};

}  // namespace

// 100 messages 10 ms apart, each value its index: at 1 s over ~800 px every message is a point.
TEST_F(FrameOnYvd, ItemOfARecordingIsDrawnWithItsMessages) {
  yvdtest::Recording r;
  r.tabs.push_back(RampTab(100, 10, 0));
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  Show();
  IScopeYvdSet* set = frame->YvdSet();
  ASSERT_EQ(set->Count(), 1);
  EXPECT_EQ(set->Name(0), "Speed");
  EXPECT_EQ(set->FileName(0), path);
  EXPECT_EQ(frame->gridDetails->Cells(frame->colName, 1), "Speed");
  const auto pts = Points(0);
  ASSERT_EQ(pts.size(), 100u);
  for (size_t k = 0; k < pts.size(); ++k) {
    EXPECT_NEAR(pts[k].first, k * 0.01, 1e-9) << k;
    EXPECT_DOUBLE_EQ(pts[k].second, static_cast<double>(k)) << k;
  }
  // Closing the recording leaves no item behind.
  frame->RemoveYvdItemsOfRoot(Root());
  Application->ProcessMessages();
  EXPECT_EQ(frame->YvdSet()->Count(), 0);
}

// An item's correction rules change its drawn physical values in order, each inside its own
// time window: a rational function, a table (extrapolated past its ends) over the result, a
// constant; a rule of another kind changes nothing.
TEST_F(FrameOnYvd, CorrectionRulesChangeTheDrawnValuesInsideTheirWindows) {
  yvdtest::Recording r;
  r.tabs.push_back(RampTab(100, 10, 0));
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  Show();
  TScopeCustomData* d = frame->ItemOf(skYvd, 0);
  ASSERT_NE(d, nullptr);
  TConversionRule rational{0.205, 0.505, 2, 0, 2, 1, 0, 1, {}, {}};
  TConversionRule table{0.405, 0.705, 3, 0, 0, 0, 0, 0, {0, 10, 20}, {0, 100, 120}};
  TConversionRule constant{0.905, 5, 1, 7, 0, 0, 0, 0, {}, {}};
  TConversionRule other{0, 5, 9, 3, 3, 3, 3, 3, {}, {}};
  d->CorrectionRules = {rational, table, constant, other};
  frame->ShowTimeRange(false, 0, 1);
  auto lookup = [](double W) {
    if (W <= 10) return 10 * W;
    if (W <= 20) return 100 + 2 * (W - 10);
    return 120 + 2 * (W - 20);
  };
  const auto pts = Points(0);
  ASSERT_EQ(pts.size(), 100u);
  for (size_t k = 0; k < pts.size(); ++k) {
    const double t = pts[k].first;
    double want = static_cast<double>(k);
    if (t >= 0.205 && t <= 0.505) want = 2 * want + 1;
    if (t >= 0.405 && t <= 0.705) want = lookup(want);
    if (t >= 0.905) want = 7;
    EXPECT_DOUBLE_EQ(pts[k].second, want) << "at " << t;
  }
  EXPECT_DOUBLE_EQ(pts[30].second, 61);
  EXPECT_DOUBLE_EQ(pts[45].second, 262) << "91 through the table's last two points";
  EXPECT_DOUBLE_EQ(pts[60].second, 200);
}

// 60 s of messages 10 ms apart: the whole tab is thinned to the plot's width, a 2 s window
// holds every message in it, each with its own value.
TEST_F(FrameOnYvd, WindowOfALongTabGivesEveryMessageInIt) {
  yvdtest::Recording r;
  r.tabs.push_back(RampTab(6000, 10, 0));
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  Show();
  ASSERT_EQ(logged->Resolutions.size(), 1u);
  auto pts = Points(0);
  ASSERT_GT(pts.size(), 100u);
  EXPECT_LE(pts.size(), static_cast<size_t>(logged->Resolutions[0]) + 1);
  EXPECT_NEAR(pts.front().first, 0, 1e-9);
  EXPECT_GE(pts.back().first, 59.9);
  for (const auto& p : pts) EXPECT_NEAR(p.second, p.first * 100, 1e-6) << p.first;
  frame->ShowTimeRange(false, 30, 32);
  pts = Points(0);
  std::vector<double> inside;
  for (const auto& p : pts) {
    EXPECT_NEAR(p.second, p.first * 100, 1e-6) << p.first;
    if (p.first >= 30 - 1e-9 && p.first <= 32 + 1e-9) inside.push_back(p.second);
  }
  std::vector<double> expected;
  for (int k = 3000; k <= 3200; ++k) expected.push_back(k);
  EXPECT_EQ(inside, expected);
  EXPECT_LT(pts.size(), 1000u);  // only the blocks around the window are read
}

// Two tabs: one tab each, captioned with its start, and a tab switch draws that tab's messages.
TEST_F(FrameOnYvd, TwoTabRecordingShowsTwoTabsCaptionedWithTheirStart) {
  yvdtest::Recording r;
  r.tabs.push_back(RampTab(50, 10, 0));
  r.tabs.push_back(RampTab(80, 10, 1000));
  r.tabs[1].day = 16;
  r.tabs[1].hour = 8;
  r.tabs[1].minute = 5;
  r.tabs[1].second = 9;
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  ASSERT_EQ(Root()->Tabs.size(), 2u);
  Show();
  ASSERT_TRUE(frame->yvdTabs->Visible());
  ASSERT_EQ(frame->yvdTabs->Tabs().Count(), 2);
  EXPECT_EQ(frame->yvdTabs->Tabs().Strings(0), "15/06/2024 13:45:30");
  EXPECT_EQ(frame->yvdTabs->Tabs().Strings(1), "16/06/2024 08:05:09");
  auto pts = Points(0);
  ASSERT_EQ(pts.size(), 50u);
  EXPECT_DOUBLE_EQ(pts.back().second, 49);
  frame->yvdTabs->UserSelect(1);
  pts = Points(0);
  ASSERT_EQ(pts.size(), 80u);
  for (size_t k = 0; k < pts.size(); ++k) {
    EXPECT_NEAR(pts[k].first, k * 0.01, 1e-9) << k;
    EXPECT_DOUBLE_EQ(pts[k].second, 1000.0 + k) << k;
  }
  // A tab set up again with one more (a live recording going on line): every item gets an
  // empty record for it, the ones it has keep their state.
  TScopeCustomData* d = frame->ItemOf(skYvd, 0);
  ASSERT_EQ(d->Tabs.size(), 2u);
  d->Tabs[1].OffsetTime = 3;
  frame->yvdTabs->Tabs().Add("live");
  frame->ExtendYvdTabInfos();
  ASSERT_EQ(d->Tabs.size(), 3u);
  EXPECT_EQ(d->Tabs[1].OffsetTime, 3);
  EXPECT_EQ(d->Tabs[2].Initialized, 0);
  EXPECT_EQ(d->Tabs[2].Phys.MaxVal, 0);
  EXPECT_TRUE(std::isnan(d->Tabs[2].Phys.LiveMin));
  EXPECT_TRUE(d->Tabs[2].SampleTimes.empty());
}

// A trouble-code response 20 ms into the tab: one DTC line there, captioned with its time and
// one row per code.
TEST_F(FrameOnYvd, TroubleCodesOfTheTabGiveADtcLine) {
  yvdtest::Recording r;
  yvdtest::Tab t = RampTab(30, 10, 0);
  t.blocks[0].insert(
      t.blocks[0].begin(),
      {yvdtest::SlotOf(0xDFE7, 0),  // request to 0x7DF
       yvdtest::SlotOf(0xA0FA, 20, {0x06, 0x43, 0x02, 0x01, 0x23, 0x04, 0x56, 0x00})});
  r.tabs = {t};
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  Show();
  ASSERT_EQ(frame->scope->DTCLines.size(), 1u);
  EXPECT_NEAR(frame->scope->DTCLines[0]->Value, 0.02, 1e-6);
  EXPECT_EQ(frame->scope->DTCLines[0]->Caption.Text,
            FormatDateTime("dd/MM/yyyy hh:mm:ss", Root()->Tabs[0].StartDateTime + 0.02 / 86400));
  EXPECT_EQ(frame->scope->DTCLines[0]->Preview->sgDTCs->RowCount(), 2 + 1);
}

// A calculated item over a recording signal named by its item handle: bound in the recording
// shown with its tabs, drawn at that signal's times as twice its value there.
TEST_F(FrameOnYvd, CalculatedInputBindsARecordingSignalByHandle) {
  yvdtest::Recording r;
  r.tabs.push_back(RampTab(100, 10, 0));
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  frame->SetCsSignalSet(std::make_unique<TScopeCsSet>(nullptr));
  const std::string ref =
      ExtractFileName(path) + "|" + IntToHex(Root()->Signals[0]->GetItemHandle(), 4) + "|Speed";
  // The same reference with a handle the recording does not have binds nothing.
  const std::string wrong = ExtractFileName(path) + "|7777|Speed";
  std::vector<std::unique_ptr<TcsDataFormula>> formulas;
  for (const std::string& in : {ref, wrong}) {
    auto f = std::make_unique<TcsDataFormula>(nullptr, nullptr);
    f->Name = in == ref ? "Twice" : "Wrong";
    f->Expression = "{" + in + "} * 2";
    f->Compile();
    f->RateSource = in;
    f->ResolveRateSource();
    formulas.push_back(std::move(f));
  }
  auto cs = std::make_unique<TScopeCsSet>(nullptr);
  for (auto& f : formulas) cs->Set().Add(f.get());
  frame->AddCsSignals(std::move(cs));
  Show();
  IScopeCsSet* set = frame->CsSet();
  TScopeCustomData *twice = nullptr, *wrongItem = nullptr;
  for (int i = 0; i < set->Count(); ++i)
    (set->Name(i) == "Twice" ? twice : wrongItem) = frame->ItemOf(skCs, i);
  ASSERT_NE(twice, nullptr);
  ASSERT_NE(wrongItem, nullptr);
  EXPECT_EQ(wrongItem->Series->Count(), 0);
  ASSERT_EQ(twice->Series->Count(), 100);
  for (int k = 0; k < twice->Series->Count(); ++k) {
    const double t = twice->Series->XValues()[k];
    EXPECT_NEAR(t, k * 0.01, 1e-9);
    EXPECT_NEAR(twice->Series->YValues()[k], 2.0 * k, 1e-9) << "at " << t;
  }
  // Without the recording the input binds to nothing on the next draw.
  frame->RemoveYvdItemsOfRoot(Root());
  // (A reset draw makes every item's record anew.)
  frame->ShowTimeRange(true, 0, 10);
  for (int i = 0; i < set->Count(); ++i) EXPECT_EQ(frame->ItemOf(skCs, i)->Series->Count(), 0);
  frame.reset();
}

// The scope frame on a real MDF file: the corpus recording through the MDF reader and the set
// binding, drawn, grouped by units, painted, and closed again.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "MdfCorpusSupport.h"
#include "vcl/Graphics.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/hooks.h"

using namespace vcl;

namespace {

class FrameOnMdf : public MdfCorpusTest {
 protected:
  void SetUp() override {
    MdfCorpusTest::SetUp();
    ResetScopeColumns();
    frame = std::make_unique<TdvFrameScope>(nullptr);
    frame->scope->SetAlign(alNone);
    frame->scope->SetBounds(0, 0, 900, 400);
    frame->SetYvdSignalSet(std::make_unique<TScopeEmptyYvdSet>());
    frame->SetCsSignalSet(std::make_unique<TScopeEmptyCsSet>());
    frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
  }
  void TearDown() override {
    frame.reset();
    ResetScopeColumns();
    MdfCorpusTest::TearDown();
  }
  // Every data channel of the file into the frame, drawn in full.
  TmdfRoot* Show(const std::string& Name) {
    TmdfRoot* root = Open(Name);
    if (!root) return nullptr;
    Reader.SelectAll(true);
    std::vector<TmdfCN*> signals;
    Reader.CollectSelectedSignals(signals);
    auto set = std::make_unique<TScopeMdfSet>(&Reader);
    for (TmdfCN* c : signals) set->Set().Add(c);
    frame->AddMdfSignals(std::move(set));
    frame->ShowTimeRange(true, 0, -1);
    frame->RefreshItemGrid();
    return root;
  }
  std::unique_ptr<TdvFrameScope> frame;
};

}  // namespace

TEST_F(FrameOnMdf, VehicleRecordingIsListedDrawnGroupedAndClosed) {
  TmdfRoot* root = Show("vehicle_330.mdf");
  ASSERT_NE(root, nullptr);
  const auto& expected = All.at("vehicle_330.mdf");
  std::vector<std::string> names;
  for (int row = 1; row < frame->gridDetails->RowCount(); ++row)
    names.push_back(frame->gridDetails->Cells(frame->colName, row));
  EXPECT_EQ(names, (std::vector<std::string>{"Battery", "CounterBE", "EngineLoad", "Odometer",
                                             "Ratio", "Speed", "Temp", "Torque"}));
  // Every drawn point is a sample of the file.
  IScopeMdfSet* set = frame->MdfSet();
  TScopeCustomData* speed = nullptr;
  for (int i = 0; i < set->Count(); ++i) {
    if (set->IsTimeChannel(i)) continue;
    TScopeCustomData* d = frame->ItemOf(skMdf, i);
    ASSERT_NE(d, nullptr) << set->Name(i);
    const auto& e = expected.at(set->Name(i));
    if (set->Name(i) == "Speed") speed = d;
    ASSERT_GT(d->Series->Count(), 0) << set->Name(i);
    for (int k = 0; k < d->Series->Count(); ++k) {
      const double t = d->Series->XValues()[k], v = d->Series->YValues()[k];
      bool found = false;
      for (size_t j = 0; j < e.T.size() && !found; ++j)
        found = std::fabs(e.T[j] - t) <= 1e-9 && std::fabs(e.V[j] - v) <= 1e-9 * (1 + std::fabs(v));
      ASSERT_TRUE(found) << set->Name(i) << " point " << k << " (" << t << ", " << v << ")";
    }
  }
  // Grouped by units after the first draw.
  std::vector<std::string> tabs;
  for (int t = 0; t < frame->pgAxisGroups->Tabs().Count(); ++t)
    tabs.push_back(frame->pgAxisGroups->Tabs().Strings(t));
  EXPECT_EQ(tabs,
            (std::vector<std::string>{"All", "[%]", "[degC]", "[km/h]", "[m]", "[Nm]", "[V]"}));

  // In the picture Speed lies where its axis maps it.
  ASSERT_NE(speed, nullptr);
  for (int row = 1; row < frame->gridDetails->RowCount(); ++row)
    if (frame->ItemOfRow(row) == speed) frame->gridDetails->SetRow(row);
  frame->UpdateActiveSeries();
  TBitmap bmp;
  bmp.SetSize(frame->scope->Width(), frame->scope->Height());
  frame->scope->PaintTo(bmp);
  const int k = speed->Series->Count() / 2;
  const int x = frame->scope->BottomAxis().CalcPosValue(speed->Series->XValues()[k]);
  const int y = speed->Series->Axis()->CalcPosValue(speed->Series->YValues()[k]);
  bool hit = false;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      hit = hit || bmp.Canvas().Pixels(x + dx, y + dy) == speed->Series->Colour();
  EXPECT_TRUE(hit) << x << "," << y;

  // Closing the file: kept empty, or the owner closes.
  int closes = 0;
  frame->OnCloseOwner = [&] { ++closes; };
  frame->KeepEmptyScopes = true;
  frame->HandleViewerMessage(win::WM_APP + 1, root);
  EXPECT_TRUE(frame->IsEmpty());
  EXPECT_EQ(frame->scope->PinCount(), 0);
  EXPECT_EQ(closes, 0);
  frame->ResetDrawnOnce();
  Reader.CloseAll();
  root = Show("vehicle_330.mdf");
  ASSERT_NE(root, nullptr);
  frame->KeepEmptyScopes = false;
  frame->HandleViewerMessage(win::WM_APP + 1, &closes);  // not ours: nothing
  EXPECT_FALSE(frame->IsEmpty());
  frame->HandleViewerMessage(win::WM_APP + 1, root);
  EXPECT_EQ(closes, 1);
  frame.reset();
}

// A file of the fixture writer: 16 records 62.5 ms apart of a 16-bit channel with the linear
// conversion 10 + raw / 2. Times are drawn at the millisecond (halves up), physical values in
// mode 2, raw values plus the raw offset in mode 1.
class FrameOnMdfFixture : public MdfTest {
 protected:
  void SetUp() override {
    MdfTest::SetUp();
    ResetScopeColumns();
    frame = std::make_unique<TdvFrameScope>(nullptr);
    frame->scope->SetAlign(alNone);
    frame->scope->SetBounds(0, 0, 900, 400);
    frame->SetYvdSignalSet(std::make_unique<TScopeEmptyYvdSet>());
    frame->SetCsSignalSet(std::make_unique<TScopeEmptyCsSet>());
    frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
  }
  void TearDown() override {
    frame.reset();
    ResetScopeColumns();
    MdfTest::TearDown();
  }
  std::unique_ptr<TdvFrameScope> frame;
};

TEST_F(FrameOnMdfFixture, TimesAtTheMillisecondAndValuesByDisplayMode) {
  std::vector<double> times;
  for (int k = 0; k < 16; ++k) times.push_back(k * 0.0625);
  mdffx::Group g = mdffx::TimedGroup(10, times, 0.0625);
  mdffx::Channel c;
  c.Name = "Level";
  c.StartBit = 64;
  c.Bits = 16;
  c.Conv = mdffx::ParamConversion(0, {10, 0.5}, "mm");
  g.Channels.push_back(c);
  for (int k = 0; k < 16; ++k) mdffx::PutInt(g.Records[k], 64, 16, 100 + k);
  mdffx::File f;
  mdffx::DataGroup dg;
  dg.Groups.push_back(g);
  f.DataGroups.push_back(dg);
  TmdfRoot* root = Load(f);
  ASSERT_NE(root, nullptr);
  Reader.SelectAll(true);
  std::vector<TmdfCN*> signals;
  Reader.CollectSelectedSignals(signals);
  auto set = std::make_unique<TScopeMdfSet>(&Reader);
  for (TmdfCN* s : signals) set->Set().Add(s);
  frame->AddMdfSignals(std::move(set));
  frame->ShowTimeRange(true, 0, -1);
  TScopeCustomData* d = nullptr;
  for (int i = 0; i < frame->MdfSet()->Count(); ++i)
    if (frame->MdfSet()->Name(i) == "Level") d = frame->ItemOf(skMdf, i);
  ASSERT_NE(d, nullptr);
  // The set reads the 16 records at the plot's resolution, so each comes several times; every
  // point is record k at its time rounded to the millisecond (62.5 ms is drawn at 63 ms, 187.5
  // at 188, 125 stays), and every record is drawn.
  auto check = [&](bool Raw) {
    ASSERT_GE(d->Series->Count(), 16);
    std::set<int> seen;
    for (int i = 0; i < d->Series->Count(); ++i) {
      const double y = d->Series->YValues()[i];
      const int k = static_cast<int>(std::lround(Raw ? y - 105 : (y - 10) * 2 - 100));
      ASSERT_GE(k, 0);
      ASSERT_LT(k, 16);
      EXPECT_DOUBLE_EQ(y, Raw ? 100 + k + 5 : 10 + (100 + k) / 2.0);
      EXPECT_DOUBLE_EQ(d->Series->XValues()[i], std::floor(k * 62.5 + 0.5) / 1000) << k;
      seen.insert(k);
    }
    EXPECT_EQ(seen.size(), 16u);
  };
  EXPECT_EQ(d->DisplayMode, 2);
  check(false);
  d->DisplayMode = 1;
  d->Tabs[0].Hex.Offset = 5;
  frame->ShowTimeRange(false, 0, -1);
  check(true);
}

// The XY scatter plot, started from the XY button's drop-down and the action: refused X items,
// ranges of constant items, the axis title, stopping, and the scroll bar of a wide X range.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "ScriptedSets.h"
#include "vcl/Dialogs.h"
#include "vcl/UserInput.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/hooks.h"

using namespace vcl;

namespace {

// Takes one sample per whole second from 0 to N - 1 and sets End to the last sample's time: the
// default 11 samples span 0 to 10 s. N must be at least 1, or End falls below zero.
scripted::Item Series(const std::string& Name, const std::string& Unit,
                      std::function<double(int)> Value, int N = 11) {
  scripted::Item it;
  it.Name = Name;
  it.Unit = Unit;
  for (int k = 0; k < N; ++k) it.Samples.push_back({k * 1.0, Value(k)});
  it.End = N - 1;
  return it;
}

// The sets start empty. A test adds its items through mdf or cs, calls Show, and only then looks
// up rows or plots.
struct XYPlot : ::testing::Test {
  std::unique_ptr<TdvFrameScope> f;
  scripted::Mdf* mdf = nullptr;
  scripted::Cs* cs = nullptr;
  void SetUp() override {
    ResetScopeColumns();
    f = std::make_unique<TdvFrameScope>(nullptr);
    f->SetBounds(0, 0, 1200, 700);
    auto m = std::make_unique<scripted::Mdf>();
    auto c = std::make_unique<scripted::Cs>();
    // Taken before the moves below, which leave m and c null. The frame holds the sets from then
    // on, so these pointers must not be used after f is reset.
    mdf = m.get();
    cs = c.get();
    f->SetMdfSignalSet(std::move(m));
    f->SetYvdSignalSet(std::make_unique<scripted::Yvd>());
    f->SetCsSignalSet(std::move(c));
    f->SetPinSignalSet(std::make_unique<scripted::Pin>());
  }
  void TearDown() override {
    f.reset();
    ResetScopeColumns();
    TakeMessageDlgLog();
  }
  // Needed again after each batch of added items, because RowOf searches the grid filled here.
  void Show() {
    f->ShowTimeRange(true, 0, -1);
    f->RefreshItemGrid();
    f->UpdateControls();
  }
  // Starts at row 1, past the header row, and gives -1 for a name not in the grid. Item hands that
  // on unchecked, so its name must be one that is shown.
  int RowOf(const std::string& Name) {
    for (int r = 1; r < f->gridDetails->RowCount(); ++r)
      if (f->gridDetails->Cells(f->colName, r) == Name) return r;
    return -1;
  }
  TScopeCustomData* Item(const std::string& Name) { return f->ItemOfRow(RowOf(Name)); }
  // The drop-down's entry of an item, clicked.
  void PlotBy(const std::string& Name) {
    // The menu is opened first because its entries are brought up to date by this click.
    user::Click(*dynamic_cast<TControl*>(f->FindComponent("toolbtnShowPlotDrop")));
    TMenuItem* m = f->popupPlotItems->Items()->Find(Name);
    // A failed assertion here leaves only this helper, not the calling test, so callers check
    // PlotMode themselves.
    ASSERT_NE(m, nullptr) << Name;
    m->Click();
  }
};

}  // namespace

TEST_F(XYPlot, RefusedXItemsLeaveTheTimeView) {
  mdf->Add(Series("Speed", "km/h", [](int k) { return k * 10.0; }));
  Show();
  // One grid item only: refused without a message.
  f->gridDetails->SetRow(1);
  user::Click(*dynamic_cast<TControl*>(f->FindComponent("toolbtnShowPlot")));
  EXPECT_FALSE(f->PlotMode);
  EXPECT_FALSE(f->Action("actShowXY")->Checked());
  EXPECT_TRUE(TakeMessageDlgLog().empty());

  cs->Add(scripted::Item{"Calc", "V"});
  Show();
  // Scripted before PlotBy, since the message box opens during the menu click.
  win::ScriptMessageBoxAnswer(win::IDOK, "Calculated signal");
  PlotBy("Calc");
  auto log = TakeMessageDlgLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Text,
            "Please select YVD or MDF item. Calculated signal cannot be used as source for X "
            "axis!");
  EXPECT_FALSE(f->PlotMode);
  EXPECT_EQ(f->PlotXItem(), nullptr);
  EXPECT_FALSE(f->Action("actShowXY")->Checked());
}

TEST_F(XYPlot, ConstantItemsTitleAndStopping) {
  mdf->Add(Series("Speed", "km/h", [](int) { return 5.0; }));
  mdf->Add(Series("Volt", "V", [](int) { return 12.0; }));
  mdf->Add(Series("Torque", "Nm", [](int k) { return k * 2.0; }));
  Show();
  PlotBy("Speed");
  ASSERT_TRUE(f->PlotMode);
  EXPECT_TRUE(f->Action("actShowXY")->Checked());
  EXPECT_EQ(f->scope->BottomAxis().Title.Caption, "Speed [km/h]");
  // A constant X of 5 has no width of its own, so the axis is widened by 0.005 to either side.
  EXPECT_NEAR(f->scope->BottomAxis().Minimum(), 4.995, 1e-9);
  EXPECT_NEAR(f->scope->BottomAxis().Maximum(), 5.005, 1e-9);
  // The X item is hidden while it serves as the axis; ending the plot below shows it again.
  EXPECT_FALSE(Item("Speed")->Visible);
  // A constant Y gives one point, however many samples; so does any Y over a constant X.
  EXPECT_EQ(Item("Volt")->Series->Count(), 1);
  // Torque runs from 0 to 20, but all eleven samples lie at X = 5 and still give a single point.
  EXPECT_EQ(Item("Torque")->Series->Count(), 1);
  EXPECT_EQ(Item("Volt")->Series->XValues()[0], 5);
  // The plot is drawn as points whatever the user chose, so the action is locked while ShowPoints
  // reports true.
  EXPECT_FALSE(f->Action("actShowPoints")->Enabled());
  EXPECT_TRUE(f->ShowPoints());
  // The drop-down marks the X item; "Normal view" ends the plot and shows X again.
  user::Click(*dynamic_cast<TControl*>(f->FindComponent("toolbtnShowPlotDrop")));
  EXPECT_TRUE(f->popupPlotItems->Items()->Find("Speed")->Checked());
  EXPECT_FALSE(f->popupPlotItems->Items()->Find("Normal view")->Checked());
  f->popupPlotItems->Items()->Find("Normal view")->Click();
  EXPECT_FALSE(f->PlotMode);
  EXPECT_TRUE(Item("Speed")->Visible);
  EXPECT_EQ(f->scope->BottomAxis().Title.Caption, "Time [seconds]");
  EXPECT_TRUE(f->Action("actShowPoints")->Enabled());
}

TEST_F(XYPlot, DropDownNamesTheRowsAsTheyAreNow) {
  mdf->Add(Series("Speed", "km/h", [](int k) { return k; }));
  mdf->Add(Series("Volt", "V", [](int k) { return k; }));
  Show();
  user::Click(*dynamic_cast<TControl*>(f->FindComponent("toolbtnShowPlotDrop")));
  // Two items and "Normal view".
  ASSERT_EQ(f->popupPlotItems->Items()->Count(), 3);
  EXPECT_EQ(f->popupPlotItems->Items()->Items(1)->Name(), "plotitem1");
  mdf->Add(Series("Amps", "A", [](int k) { return k; }));
  Show();
  user::Click(*dynamic_cast<TControl*>(f->FindComponent("toolbtnShowPlotDrop")));
  ASSERT_EQ(f->popupPlotItems->Items()->Count(), 4);
  // Amps was added last yet takes index 1, where an older entry stood, so a list kept from the
  // first opening would fail here.
  EXPECT_EQ(f->popupPlotItems->Items()->Items(1)->Caption(), "Amps");
  PlotBy("Volt");
  EXPECT_EQ(f->scope->BottomAxis().Title.Caption, "Volt [V]");
}

TEST_F(XYPlot, WideXRangeScrollsWithinThirtyTwoBits) {
  // A 32-bit counter as X: 0 to 4e9 does not fit thousandths in a 32-bit scroll bar.
  mdf->Add(Series("Counter", "", [](int k) { return k * 4.0e8; }));
  mdf->Add(Series("Volt", "V", [](int k) { return k; }));
  Show();
  PlotBy("Counter");
  ASSERT_TRUE(f->PlotMode);
  const double scale = f->PlotScrollScale();
  EXPECT_GT(scale, 0);
  EXPECT_LT(scale, 1000);
  // Thousandths would need 4e9 * 1000 = 4e12 positions against a limit of 2147483647, so the scale
  // can be at most about 0.537.
  EXPECT_LE(4.0e9 * scale, std::numeric_limits<int32_t>::max());
  EXPECT_GT(f->scopeScrollBar->Max(), 0);
  // A scroll position maps back through the same scale.
  f->scopeScrollBar->SetPosition(f->scopeScrollBar->Max() / 2);
  // One scroll step covers 1 / scale X units, nearly 2 at a scale of 0.537, so the axis can only
  // be matched to about a step; the extra 1 leaves room for rounding.
  EXPECT_NEAR(f->scope->BottomAxis().Minimum(), f->scopeScrollBar->Position() / scale,
              1 / scale + 1);
  // A range of 10 needs just 10000 positions and keeps full thousandths.
  EXPECT_EQ(TdvFrameScope::ScrollScaleFor(10), 1000);
  // Ranges that are not finite give 0, which a caller has to rule out before dividing by the
  // scale.
  EXPECT_EQ(TdvFrameScope::ScrollScaleFor(INFINITY), 0);
  EXPECT_EQ(TdvFrameScope::ScrollScaleFor(NAN), 0);
}

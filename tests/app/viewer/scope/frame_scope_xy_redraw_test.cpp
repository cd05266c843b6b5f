// Redraws of the scope frame while the XY plot shows: the zoom buttons and an item shown again
// draw the plot over the X window, never the time window.
#include <gtest/gtest.h>

#include <memory>

#include "ScriptedSets.h"
#include "vcl/Dialogs.h"
#include "vcl/UserInput.h"
#include "viewer/scope/BraskFastLineSeries.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/ScopeColumns.h"

using namespace vcl;

namespace {

scripted::Item Ramp(const std::string& Name, double Step) {
  scripted::Item it;
  it.Name = Name;
  it.Unit = "u";
  for (int k = 0; k < 11; ++k) it.Samples.push_back({k * 1.0, k * Step});
  it.End = 10;
  return it;
}

struct PlotRedraw : ::testing::Test {
  std::unique_ptr<TdvFrameScope> f;
  void SetUp() override {
    ResetScopeColumns();
    f = std::make_unique<TdvFrameScope>(nullptr);
    f->SetBounds(0, 0, 1200, 700);
    auto m = std::make_unique<scripted::Mdf>();
    // Speed is 10 k and Power 3 k at second k: plotted over Speed, Power's 6 lies at 20.
    m->Add(Ramp("Speed", 10));
    m->Add(Ramp("Power", 3));
    f->SetMdfSignalSet(std::move(m));
    f->SetYvdSignalSet(std::make_unique<scripted::Yvd>());
    f->SetCsSignalSet(std::make_unique<scripted::Cs>());
    f->SetPinSignalSet(std::make_unique<scripted::Pin>());
    f->ShowTimeRange(true, 0, -1);
    f->RefreshItemGrid();
    f->UpdateControls();
  }
  void TearDown() override {
    f.reset();
    ResetScopeColumns();
    TakeMessageDlgLog();
  }
  void Click(const char* Name) { user::Click(*dynamic_cast<TControl*>(f->FindComponent(Name))); }
  TScopeCustomData* Item(const std::string& Name) {
    for (TScopeCustomData* d : f->AllItems())
      if (d->OutputPin && d->OutputPin->ItemLabel() == Name) return d;
    return nullptr;
  }
  // The x at which Power's series holds Value (NaN when none).
  double XOfPower(double Value) {
    TBraskFastLineSeries* s = Item("Power")->Series;
    for (int i = 0; i < s->Count(); ++i)
      if (s->YValues()[i] == Value) return s->XValues()[i];
    return NAN;
  }
};

}  // namespace

TEST_F(PlotRedraw, ZoomAndShownItemsDrawThePlot) {
  Click("toolbtnShowPlotDrop");
  TMenuItem* speed = f->popupPlotItems->Items()->Find("Speed");
  ASSERT_NE(speed, nullptr);
  speed->Click();
  ASSERT_TRUE(f->PlotMode);
  EXPECT_DOUBLE_EQ(XOfPower(6), 20);
  const struct {
    const char* Button;
  } steps[] = {{"toolbtnZoomInHoriz"},
               {"toolbtnZoomOutHoriz"},
               {"toolbtnZoomResetHoriz"},
               {"toolbtnHideAll"},
               {"toolbtnShowAll"}};
  for (const auto& s : steps) {
    Click(s.Button);
    EXPECT_TRUE(f->PlotMode) << s.Button;
    EXPECT_TRUE(f->scope->PointsOnly) << s.Button;
    if (Item("Power")->Visible) EXPECT_DOUBLE_EQ(XOfPower(6), 20) << s.Button;
  }
  // The zoom reset shows the X item's whole range (with its margin).
  Click("toolbtnZoomResetHoriz");
  EXPECT_LE(f->scope->BottomAxis().Minimum(), 0);
  EXPECT_GE(f->scope->BottomAxis().Maximum(), 100);
}

// The scope frame's value-axis zoom buttons and the separate layout's page-size menu, on a
// scripted data file.
#include <gtest/gtest.h>

#include "ScriptedSets.h"
#include "vcl/Menus.h"
#include "vcl/UserInput.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/ScopeColumns.h"

using namespace vcl;

namespace {

struct FrameZoom : ::testing::Test {
  std::unique_ptr<TdvFrameScope> f;
  scripted::Mdf* mdf = nullptr;
  void SetUp() override {
    ResetScopeColumns();
    f = std::make_unique<TdvFrameScope>(nullptr);
    f->SetBounds(0, 0, 1200, 700);
    auto m = std::make_unique<scripted::Mdf>();
    mdf = m.get();
    f->SetMdfSignalSet(std::move(m));
    f->SetYvdSignalSet(std::make_unique<scripted::Yvd>());
    f->SetCsSignalSet(std::make_unique<scripted::Cs>());
    f->SetPinSignalSet(std::make_unique<scripted::Pin>());
  }
  void TearDown() override {
    f.reset();
    ResetScopeColumns();
  }
  void Show(int Items) {
    for (int i = 0; i < Items; ++i) {
      scripted::Item it;
      it.Name = "Signal" + std::to_string(i);
      for (int k = 0; k < 11; ++k) it.Samples.push_back({k * 1.0, k * 10.0});
      it.End = 10;
      mdf->Add(it);
    }
    f->ShowTimeRange(true, 0, -1);
    f->RefreshItemGrid();
  }
  void Click(const char* Name) { user::Click(*dynamic_cast<TControl*>(f->FindComponent(Name))); }
  chart::TChartAxis& Axis() { return *f->ItemOfRow(1)->Series->Axis(); }
};

}  // namespace

// Zoom in twice on [0, 100] gives [10, 90] and [18, 82]; zoom out on [10, 90] gives [2, 98];
// nothing changes while a redraw is pending.
TEST_F(FrameZoom, VerticalZoomNarrowsAndWidensTheValueAxes) {
  Show(1);
  Axis().SetMinMax(0, 100);
  Click("toolbtnZoomInVert");
  EXPECT_DOUBLE_EQ(Axis().Minimum(), 10);
  EXPECT_DOUBLE_EQ(Axis().Maximum(), 90);
  Click("toolbtnZoomInVert");
  EXPECT_DOUBLE_EQ(Axis().Minimum(), 18);
  EXPECT_DOUBLE_EQ(Axis().Maximum(), 82);
  Axis().SetMinMax(10, 90);
  Click("toolbtnZoomOutVert");
  EXPECT_DOUBLE_EQ(Axis().Minimum(), 2);
  EXPECT_DOUBLE_EQ(Axis().Maximum(), 98);
  f->timerShowPoints->SetEnabled(true);
  Click("toolbtnZoomInVert");
  EXPECT_DOUBLE_EQ(Axis().Minimum(), 2);
  EXPECT_DOUBLE_EQ(Axis().Maximum(), 98);
}

// The page-size button's menu: "5" pages five bands; "All" on a chart without stacked axes
// keeps a page of one band (never zero).
TEST_F(FrameZoom, PageSizeMenu) {
  Show(2);
  Click("toolbtnSeparate");
  ASSERT_TRUE(f->Separate());
  EXPECT_EQ(f->btnSeparateItems->Caption(), "10");
  user::Click(*f->btnSeparateItems);
  f->popupSeparateItems->Items()->Find("5")->Click();
  EXPECT_EQ(f->scope->SeparatePageSize, 5);
  EXPECT_EQ(f->btnSeparateItems->Caption(), "5");
  EXPECT_EQ(f->scope->SeparateFirst, 0);

  f->ClearScope();
  ASSERT_EQ(f->scope->VisibleValueAxisCount(), 0);
  f->popupSeparateItems->Items()->Find("All")->Click();
  EXPECT_EQ(f->scope->SeparatePageSize, 1);
  EXPECT_EQ(f->btnSeparateItems->Caption(), "All");
}

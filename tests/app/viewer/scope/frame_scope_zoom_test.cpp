// The scope frame's value-axis zoom buttons, the fits, the custom time window, the time axis'
// number format, the sort button, grouping by event list and the separate layout's paging, on
// scripted sets.
#include <gtest/gtest.h>

#include "ScriptedSets.h"
#include "modal_guard.h"
#include "vcl/Forms.h"
#include "vcl/Menus.h"
#include "vcl/UserInput.h"
#include "viewer/scope/ScopeForms.h"
#include "viewer/scope/ScopeSmallForms.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"

using namespace vcl;

namespace {

struct FrameZoom : ::testing::Test {
  std::unique_ptr<TdvFrameScope> f;
  scripted::Mdf* mdf = nullptr;
  scripted::Yvd* yvd = nullptr;
  void SetUp() override {
    ResetScopeColumns();
    f = std::make_unique<TdvFrameScope>(nullptr);
    f->SetBounds(0, 0, 1200, 700);
    auto m = std::make_unique<scripted::Mdf>();
    mdf = m.get();
    f->SetMdfSignalSet(std::move(m));
    auto y = std::make_unique<scripted::Yvd>();
    yvd = y.get();
    f->SetYvdSignalSet(std::move(y));
    f->SetCsSignalSet(std::make_unique<scripted::Cs>());
    f->SetPinSignalSet(std::make_unique<scripted::Pin>());
  }
  void TearDown() override {
    f.reset();
    ResetScopeColumns();
  }
  // Items Signal0, Signal1, ... of samples k * 10 * (i + 1) at k s, k = 0 .. End.
  void Show(int Items, int End = 10) {
    for (int i = 0; i < Items; ++i) {
      scripted::Item it;
      it.Name = "Signal" + std::to_string(i);
      for (int k = 0; k <= End; ++k) it.Samples.push_back({k * 1.0, k * 10.0 * (i + 1)});
      it.End = End;
      mdf->Add(it);
    }
    f->ShowTimeRange(true, 0, -1);
    f->RefreshItemGrid();
  }
  void Click(const char* Name) { user::Click(*dynamic_cast<TControl*>(f->FindComponent(Name))); }
  chart::TChartAxis& Axis(int Row = 1) { return *f->ItemOfRow(Row)->Series->Axis(); }
  std::pair<double, double> Range(int Row) { return {Axis(Row).Minimum(), Axis(Row).Maximum()}; }
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    for (int r = 1; r < f->gridDetails->RowCount(); ++r)
      n.push_back(f->gridDetails->Cells(f->colName, r));
    return n;
  }
  void Pump(unsigned Ms) {
    win::Sleep(Ms);
    Application->ProcessMessages();
  }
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

// With loaded data files the zoom bar's fit covers every row though one is selected, the item
// menu's only the selected rows; both take the data inside the visible window, padded.
TEST_F(FrameZoom, FitCoversAllRowsFromTheBarAndTheSelectionFromTheMenu) {
  Show(3);
  f->AddDataFileName("run.dat");
  ASSERT_FALSE(f->RecordingMode());
  f->scope->SetTimeRange(2, 5);
  auto flatten = [&] {
    for (int r = 1; r <= 3; ++r) Axis(r).SetMinMax(0, 1);
  };
  // Signal i holds 10 (i + 1) k at k s: 2 .. 5 s is [20, 50] (i + 1), padded by a tenth.
  auto fitted = [](int I) { return std::pair<double, double>{17.0 * (I + 1), 53.0 * (I + 1)}; };
  flatten();
  f->gridDetails->ClearRowSelect();
  f->gridDetails->SetRowSelect(2, true);
  Click("toolbtnZoomResetVert");
  for (int r = 1; r <= 3; ++r) {
    EXPECT_NEAR(Range(r).first, fitted(r - 1).first, 1e-9) << r;
    EXPECT_NEAR(Range(r).second, fitted(r - 1).second, 1e-9) << r;
  }

  flatten();
  f->popupScopeGrid->Popup(0, 0);
  f->popupScopeGrid->Items()->Find("Fit selected item(s) data")->Click();
  EXPECT_EQ(Range(1), (std::pair<double, double>{0, 1}));
  EXPECT_NEAR(Range(2).first, fitted(1).first, 1e-9);
  EXPECT_NEAR(Range(2).second, fitted(1).second, 1e-9);
  EXPECT_EQ(Range(3), (std::pair<double, double>{0, 1}));
}

// In recording mode every row takes the range of its scale record on the tab shown; "Best fit"
// shows the whole time range first.
TEST_F(FrameZoom, RecordingFitAndBestFit) {
  Show(2);
  ASSERT_TRUE(f->RecordingMode());
  std::vector<std::pair<double, double>> kept;
  for (int r = 1; r <= 2; ++r) {
    const TScaleRecord& s = f->ItemOfRow(r)->Scale(0);
    kept.push_back({s.MinVal, s.MaxVal});
    Axis(r).SetMinMax(-1, 1);
  }
  Click("toolbtnZoomResetVert");
  EXPECT_EQ(Range(1), kept[0]);
  EXPECT_EQ(Range(2), kept[1]);

  f->ShowTimeRange(false, 2, 4);
  ASSERT_NEAR(f->scope->BottomAxis().Maximum(), 4, 1e-9);
  Axis(1).SetMinMax(-1, 1);
  Click("toolbtnZoomResetBoth");
  EXPECT_NEAR(f->scope->BottomAxis().Minimum(), 0, 1e-3);
  EXPECT_NEAR(f->scope->BottomAxis().Maximum(), 10, 1e-3);
  EXPECT_EQ(Range(1), kept[0]);
}

// "Custom time zoom": OK shows the form's window; Cancel draws the chart's own again.
TEST_F(FrameZoom, CustomTimeZoomThroughTheTimeAxisForm) {
  Show(1, 20);
  f->Forms = new TScopeForms(f.get());
  f->ShowTimeRange(false, 1, 9);
  ScriptModalForm(
      [](TCustomForm& F) {
        auto& t = dynamic_cast<TfrmTimeAxis&>(F);
        EXPECT_NEAR(t.speTimeFrom->FloatValue(), 1, 1e-9);
        t.speTimeTo->SetFloatValue(16);
        t.speTimeFrom->SetFloatValue(12);
        user::Click(*t.btnOK);
      },
      "frmTimeAxis");
  Click("toolbtnZoomCustomHoriz");
  EXPECT_NEAR(f->scope->BottomAxis().Minimum(), 12, 1e-6);
  EXPECT_NEAR(f->scope->BottomAxis().Maximum(), 16, 1e-6);
  // The window's samples were read: the series holds points of 12 .. 16 s.
  const auto& xs = f->ItemOfRow(1)->Series->XValues();
  EXPECT_TRUE(std::any_of(xs.begin(), xs.end(), [](double x) { return x >= 12 && x <= 16; }));

  ScriptModalForm([](TCustomForm& F) { user::Click(*dynamic_cast<TfrmTimeAxis&>(F).btnCancel); },
                  "frmTimeAxis");
  Click("toolbtnZoomCustomHoriz");
  EXPECT_NEAR(f->scope->BottomAxis().Minimum(), 12, 1e-6);
  EXPECT_NEAR(f->scope->BottomAxis().Maximum(), 16, 1e-6);
}

// The time axis' number format and label step follow the visible width and the viewer's time
// precision.
TEST_F(FrameZoom, TimeAxisFormatByVisibleWidth) {
  Show(1, 300);
  const uint8_t saved = TfrmGlobal::TimePrecision();
  struct Case {
    double Width;
    uint8_t Precision;
    const char* Format;
    double Step;
  } cases[] = {
      {200, 0, "#,##0", 1},
      {100, 0, "#,##0.###", 0.001},
      {10, 0, "#,##0.###", 0.001},
      {10, 1, "#,##0.######", 0.000001},
      {1, 0, "#,##0.######", 0.000001},
      {1, 1, "#,##0.######", 0.000001},
      {1, 2, "#,##0.#########", 0.000000001},
  };
  for (const Case& c : cases) {
    TfrmGlobal::SetTimePrecision(c.Precision);
    f->ShowTimeRange(false, 10, 10 + c.Width);
    EXPECT_EQ(f->scope->BottomAxis().ValueFormat, c.Format) << c.Width << " " << +c.Precision;
    EXPECT_DOUBLE_EQ(f->scope->BottomAxis().Increment, c.Step) << c.Width;
  }
  TfrmGlobal::SetTimePrecision(saved);
  // Whole seconds on a wide window, milliseconds on a narrower one.
  f->ShowTimeRange(false, 0, 250);
  EXPECT_EQ(f->scope->BottomAxis().FormatLabel(12.4), "12");
  f->ShowTimeRange(false, 0, 20);
  EXPECT_EQ(f->scope->BottomAxis().FormatLabel(12.4567), "12.457");
}

// The sort button sorts the grid and then offers the other direction.
TEST_F(FrameZoom, SortButtonTogglesTheOrder) {
  for (const char* n : {"beta", "Alpha", "gamma"}) {
    scripted::Item it;
    it.Name = n;
    it.Samples = {{0, 1}, {1, 2}};
    it.End = 1;
    mdf->Add(it);
  }
  f->ShowTimeRange(true, 0, -1);
  f->RefreshItemGrid();
  TButton& sort = *f->ButtonOf(*f->gridToolbar, "actSortAZ");
  EXPECT_EQ(sort.Caption(), "Sort order A-Z");
  user::Click(sort);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  EXPECT_EQ(sort.Caption(), "Sort order Z-A");
  user::Click(sort);
  EXPECT_EQ(Names(), (std::vector<std::string>{"gamma", "beta", "Alpha"}));
  EXPECT_EQ(sort.Caption(), "Sort order A-Z");
}

// Grouping by event list: one group per list (names compared without case) over the padded
// union of its members' ranges; an item of no event list loses its units group.
TEST_F(FrameZoom, GroupingByEventList) {
  struct Def {
    const char* Name;
    const char* List;
    double Top;
  } defs[] = {{"BrakeA", "Brakes", 100}, {"BrakeB", "BRAKES", 50}, {"Gear", "gear", 4}};
  for (const Def& d : defs) {
    scripted::Item it;
    it.Name = d.Name;
    it.EventList = d.List;
    it.Unit = "bar";
    it.Samples = {{0, 0}, {1, d.Top}};
    it.End = 1;
    yvd->Add(it);
  }
  scripted::Item plain;
  plain.Name = "Plain";
  plain.Unit = "bar";
  plain.Samples = {{0, 0}, {1, 7}};
  plain.End = 1;
  yvd->Add(plain);
  f->ShowTimeRange(true, 0, -1);
  f->RefreshItemGrid();
  auto byName = [&](const std::string& N) {
    for (int r = 1; r < f->gridDetails->RowCount(); ++r)
      if (f->gridDetails->Cells(f->colName, r) == N) return f->ItemOfRow(r);
    return static_cast<TScopeCustomData*>(nullptr);
  };
  ASSERT_GE(byName("Plain")->GroupId, 0);  // grouped by its units at first

  f->popupScopeGrid->Popup(0, 0);
  f->popupScopeGrid->Items()->Find("Group by EventList and rescale")->Click();
  TScopeCustomData *a = byName("BrakeA"), *b = byName("BrakeB"), *g = byName("Gear");
  EXPECT_EQ(a->GroupName, "[Brakes]");
  EXPECT_EQ(b->GroupName, "[BRAKES]");  // each member shows its own list's name
  EXPECT_EQ(a->GroupId, b->GroupId);
  EXPECT_EQ(g->GroupName, "[gear]");
  EXPECT_NE(g->GroupId, a->GroupId);
  EXPECT_EQ(a->Series->GroupText, "[brakes]");
  EXPECT_EQ(b->Series->GroupText, "[brakes]");
  EXPECT_EQ(byName("Plain")->GroupId, -1);
  EXPECT_EQ(byName("Plain")->GroupName, "");
  for (TScopeCustomData* d : {a, b}) {
    EXPECT_NEAR(d->Series->Axis()->Minimum(), -10, 1e-9);
    EXPECT_NEAR(d->Series->Axis()->Maximum(), 110, 1e-9);
  }
  EXPECT_NEAR(g->Series->Axis()->Maximum(), 4.4, 1e-9);
}

// Paging the separate layout: scrolling moves the first band once the 100 ms timer fired, the
// hint names the page's first and last series; "All" stops paging; an active series beyond the
// page brings its band into it.
TEST_F(FrameZoom, SeparatePagingScrollAndActiveBand) {
  Show(13);
  Click("toolbtnSeparate");
  ASSERT_EQ(f->scope->VisibleValueAxisCount(), 13);
  user::Click(*f->btnSeparateItems);
  f->popupSeparateItems->Items()->Find("5")->Click();
  ASSERT_EQ(f->scope->SeparateFirst, 0);

  f->scrollSeparateMode->UserScroll(scTrack, 3);
  const std::string hint = f->scrollSeparateMode->Hint;
  EXPECT_NE(hint.find("\n...\n"), std::string::npos) << hint;
  f->scrollSeparateMode->UserScroll(scPosition, 3);
  EXPECT_EQ(f->scope->SeparateFirst, 3);
  EXPECT_TRUE(f->timerSeparatorChange->Enabled());
  Pump(150);
  EXPECT_FALSE(f->timerSeparatorChange->Enabled());
  // A page running past the last band has no hint.
  f->scrollSeparateMode->UserScroll(scTrack, 10);
  EXPECT_EQ(f->scrollSeparateMode->Hint, "");

  // The series of band 12 made active: bands 8 .. 12 are shown.
  f->scrollSeparateMode->UserScroll(scPosition, 0);
  ASSERT_EQ(f->scope->SeparateFirst, 0);
  f->gridDetails->UserClickCell(f->colName, 13);
  ASSERT_EQ(f->gridDetails->Row(), 13);
  EXPECT_EQ(f->scope->SeparateFirst, 8);

  f->popupSeparateItems->Items()->Find("All")->Click();
  EXPECT_EQ(f->scope->SeparatePageSize, 13);
  EXPECT_EQ(f->scope->SeparateFirst, 0);
  f->scrollSeparateMode->UserScroll(scPosition, 4);
  EXPECT_EQ(f->scope->SeparateFirst, 0);
}

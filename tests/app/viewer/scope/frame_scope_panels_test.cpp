// The scope frame's tool bars, panel-control bars, panel layout, item menus and item search,
// driven by clicks on the controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "ScriptedSets.h"
#include "process.h"
#include "vcl/Forms.h"
#include "vcl/IniFiles.h"
#include "vcl/Dialogs.h"
#include "vcl/UserInput.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/clock.h"
#include "win/sound.h"

using namespace vcl;

namespace {

// Builds eleven samples (0, 0), (1, 2) up to (10, 20), and End is 10 to match the last of them.
// All items share one file path, so a test that needs two files changes File on an item
// afterwards.
scripted::Item PanelRamp(const std::string& Name, const std::string& Unit,
                         const void* Source = nullptr) {
  scripted::Item it;
  it.Name = Name;
  it.Unit = Unit;
  it.Source = Source;
  it.File = "/data/run1.mdf";
  for (int k = 0; k < 11; ++k) it.Samples.push_back({k * 1.0, k * 2.0});
  it.End = 10;
  return it;
}

// Tests add items through mdf or yvd first and then call Show, which draws them and fills the
// grid. The two pointers do not own their sets: the sets are moved into the frame, so the pointers
// are of no use once f is reset.
struct Panels : ::testing::Test {
  std::unique_ptr<TdvFrameScope> f;
  scripted::Mdf* mdf = nullptr;
  scripted::Yvd* yvd = nullptr;
  // Only the address matters: it is passed as an item's Source and compared with what TabRoot
  // returns, while the value stays 0.
  int root1 = 0, root2 = 0;

  void SetUp() override {
    ResetScopeColumns();
    f = std::make_unique<TdvFrameScope>(nullptr);
    f->SetBounds(0, 0, 1200, 700);
    auto m = std::make_unique<scripted::Mdf>();
    auto y = std::make_unique<scripted::Yvd>();
    // The raw pointers must be taken before the moves below, which leave m and y null.
    mdf = m.get();
    yvd = y.get();
    f->SetMdfSignalSet(std::move(m));
    f->SetYvdSignalSet(std::move(y));
    f->SetCsSignalSet(std::make_unique<scripted::Cs>());
    f->SetPinSignalSet(std::make_unique<scripted::Pin>());
    // Drains sounds recorded earlier, so the journal a test takes later holds just its own.
    win::TakeSoundJournal();
  }
  // ScopeColumns and the dialog log outlive the frame. The column tests hide and resize columns,
  // so without the reset here their changes would reach the next test.
  void TearDown() override {
    f.reset();
    ResetScopeColumns();
    TakeMessageDlgLog();
  }
  // Call it after the items are added. The range 0 to -1, with its end before its start, asks for
  // the whole recording, and the grid rows used by the tests come from RefreshItemGrid.
  void Show() {
    f->ShowTimeRange(true, 0, -1);
    f->RefreshItemGrid();
    f->UpdateControls();
  }
  // The cast gives null both for an unknown name and for a component that is not a control.
  // Throwing with the name fails the test at once and lets callers use the reference without a
  // check.
  TControl& Control(const std::string& Name) {
    auto* c = dynamic_cast<TControl*>(f->FindComponent(Name));
    if (!c) throw std::runtime_error("no control " + Name);
    return *c;
  }
  bool Checked(const char* Action) { return f->Action(Action)->Checked(); }
};

}  // namespace

TEST_F(Panels, ScopeToolbarButtonsCarryTheirActionsAndTagsAndWorkByClick) {
  struct {
    const char* Button;
    const char* Action;
    int Tag;
  } const table[] = {
      {"toolbtnOnline", "actOnline", 1},        {"toolbtnShowPlot", "actShowXY", 3},
      {"toolbtnLapView", "actLapMode", 4},      {"toolbtnShowAll", "actShowAllItems", 5},
      {"toolbtnStepMode", "actStepMode", 8},    {"toolbtnSeparate", "actSeparate", 9},
      {"toolbtnAxisMode", "actAxisMode", 10},   {"toolbtnShowPoints", "actShowPoints", 11},
      {"toolbtnCursors", "actCursors", 12},     {"toolbtnHideAll", "actHideAllItems", 0},
      {"toolbtnLocked", "actLockedCursors", 0}, {"toolbtnDTC", "actDTC", 0},
  };
  for (const auto& r : table) {
    TControl& b = Control(r.Button);
    EXPECT_EQ(b.Parent(), f->scopeToolbar) << r.Button;
    // Asserted rather than expected because the next line dereferences the action.
    ASSERT_NE(b.Action(), nullptr) << r.Button;
    EXPECT_EQ(b.Action()->Name(), r.Action) << r.Button;
    EXPECT_EQ(b.Tag(), r.Tag) << r.Button;
  }
  for (const char* sep : {"sepOnline", "sepModes", "sepCursors"})
    EXPECT_GT(Control(sep).Tag(), 0) << sep;
  for (const char* zoom : {"toolbtnZoomInHoriz", "toolbtnZoomOutHoriz", "toolbtnZoomResetHoriz"})
    EXPECT_EQ(Control(zoom).Parent(), f->scopeZoomToolbar);
  for (const char* general : {"toolbtnLoadTemplate", "toolbtnSaveTemplate", "toolbtnPrint"})
    EXPECT_EQ(Control(general).Parent(), f->generalToolbar);

  mdf->Add(PanelRamp("Speed", "km/h"));
  mdf->Add(PanelRamp("Torque", "Nm"));
  Show();
  // Shown buttons lie left to right without overlapping.
  int right = 0;
  // right holds the right edge of the last visible button. If one spans 0 to 23, the next visible
  // one must start at 23 or later. Hidden controls are skipped because their bounds take no part
  // in the row.
  for (int i = 0; i < f->scopeToolbar->ControlCount(); ++i) {
    TControl* c = f->scopeToolbar->Controls(i);
    if (!c->Visible()) continue;
    EXPECT_GE(c->Left(), right) << c->Name();
    right = c->Left() + c->Width();
  }
  user::Click(Control("toolbtnCursors"));
  EXPECT_TRUE(f->Cursors());
  user::Click(Control("toolbtnSeparate"));
  EXPECT_TRUE(f->Separate());
  user::Click(Control("toolbtnStepMode"));
  EXPECT_TRUE(f->StepMode());
  user::Click(Control("toolbtnShowPoints"));
  EXPECT_TRUE(f->ShowPoints());
  // The span before zooming is the yardstick for both checks below. With a span of 10, zooming in
  // must bring it under 9, and the reset must return it to within 0.00001 of 10.
  const double span = f->scope->BottomAxis().Maximum() - f->scope->BottomAxis().Minimum();
  user::Click(Control("toolbtnZoomInHoriz"));
  EXPECT_LT(f->scope->BottomAxis().Maximum() - f->scope->BottomAxis().Minimum(), span * 0.9);
  user::Click(Control("toolbtnZoomResetHoriz"));
  EXPECT_NEAR(f->scope->BottomAxis().Maximum() - f->scope->BottomAxis().Minimum(), span,
              span * 1e-6);
  // A second click on the same button must switch the cursors off again, which shows that it
  // toggles rather than just sets.
  user::Click(Control("toolbtnCursors"));
  EXPECT_FALSE(f->Cursors());
}

TEST_F(Panels, GridMenusFollowTheRowAndTheColumns) {
  mdf->Add(PanelRamp("Speed", "km/h"));
  mdf->Add(PanelRamp("Torque", "Nm"));
  Show();
  std::vector<std::string> captions;
  for (int i = 0; i < f->popupScopeGrid->Items()->Count(); ++i)
    captions.push_back(f->popupScopeGrid->Items()->Items(i)->Caption());
  // Captions, order and separators ("-") are compared exactly, so a menu entry that is added,
  // moved or renamed has to be changed here as well. The Find calls below also look entries up by
  // these captions.
  const std::vector<std::string> expected = {"Remove",
                                             "Physical",
                                             "Decimal",
                                             "-",
                                             "Fit selected item(s) data",
                                             "Reset scaling (ungroup)",
                                             "Group and rescale",
                                             "Group and scale to...",
                                             "Group by units and rescale",
                                             "Group by EventList and rescale",
                                             "-",
                                             "Select all",
                                             "Deselect all",
                                             "Invert selection",
                                             "-",
                                             "Show item(s)",
                                             "Hide item(s)",
                                             "Show all items",
                                             "Hide all items",
                                             "-",
                                             "Time offset",
                                             "-",
                                             "Color",
                                             "-",
                                             "Edit current analysis name",
                                             "Export",
                                             "-",
                                             "Item properties"};
  EXPECT_EQ(captions, expected);
  TMenuItem* color = f->popupScopeGrid->Items()->Find("Color");
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(color->Count(), 21);

  // A right press on an item row opens the item menu; its "Hide item(s)" hides the row's item.
  f->gridDetails->ClearRowSelect();
  // Row 0 is the header, so row 1 is the first item. Selection and current row are separate states
  // of the grid, and both are set to the same row here.
  f->gridDetails->SetRowSelect(1, true);
  f->gridDetails->SetRow(1);
  // The handler is called directly below instead of through a simulated press, so it has to be
  // assigned.
  ASSERT_NE(f->gridDetails->OnMouseDown, nullptr);
  // Kept for the header press further down, which opens a different menu from the press on row 1.
  const TRect header = f->gridDetails->CellRect(f->colName, 0);
  const TRect row1 = f->gridDetails->CellRect(f->colName, 1);
  f->gridDetails->OnMouseDown(f->gridDetails, mbRight, {}, row1.Left + 2, row1.Top + 2);
  EXPECT_EQ(f->gridDetails->PopupMenu(), f->popupScopeGrid);
  // Calling the handler just chooses the grid's menu, so the test has to open it itself.
  f->popupScopeGrid->Popup(0, 0);
  EXPECT_TRUE(f->Action("actPhysical")->Checked());
  f->popupScopeGrid->Items()->Find("Hide item(s)")->Click();
  // Hiding affects the drawing, not the list: row 1 still leads to the same item, which is also
  // why the colour entry below can work on it.
  EXPECT_FALSE(f->ItemOfRow(1)->Visible);
  // A colour entry colours the selected item.
  color->Find("Lime")->Click();
  EXPECT_EQ(f->ItemOfRow(1)->Series->Colour(), 0x00FF00);

  // On the header row the column menu, built as it opens; an entry switches its column, stored
  // at once in the viewer settings file (the frame has no settings of its own, as in the program).
  const std::string dir = orvtest::MakeTempDir("colvisible");
  // SettingsFileName is global and the column click writes at once, so it must point into the
  // temporary directory before the click. The old path is kept and put back at the end.
  const std::string saved = std::exchange(SettingsFileName, dir + "/viewer.ini");
  f->gridDetails->OnMouseDown(f->gridDetails, mbRight, {}, header.Left + 2, header.Top + 2);
  ASSERT_EQ(f->gridDetails->PopupMenu(), f->popupCaption);
  f->popupCaption->Popup(0, 0);
  // The menu has one entry per column in column order, which is what allows a column index to be
  // used as an item index below.
  ASSERT_EQ(f->popupCaption->Items()->Count(), static_cast<int>(ScopeColumns.size()));
  TMenuItem* units = f->popupCaption->Items()->Items(f->colUnits);
  EXPECT_TRUE(units->Checked());
  units->Click();
  EXPECT_FALSE(ScopeColumns[f->colUnits].Visible);
  // The entry of the value column is disabled, so the user cannot hide that column from this menu.
  EXPECT_FALSE(f->popupCaption->Items()->Items(f->colValue)->Enabled);
  // Keys count columns from one while the indexes start at zero: index 3 is stored as
  // ScopeColumn4Visible.
  const std::string key = "ScopeColumn" + std::to_string(f->colUnits + 1) + "Visible";
  // The default is true, so a key that was not written would fail the check instead of passing as
  // hidden.
  EXPECT_FALSE(TMemIniFile(SettingsFileName).ReadBool("dvOscilloscope", key, true));
  SettingsFileName = saved;
  std::filesystem::remove_all(dir);
}

TEST_F(Panels, TheLastPanelStaysAndCloseButtonsShowOnlyBesideAnother) {
  mdf->Add(PanelRamp("Speed", "km/h"));
  Show();
  user::Click(Control("btnControlGrid"));
  EXPECT_FALSE(Checked("actItemDetails"));
  EXPECT_FALSE(f->pnlLeftPanels->Visible());
  EXPECT_FALSE(f->splitterLeft->Visible());
  // The chart is now the one panel left, which is the state the next click needs.
  EXPECT_EQ(f->CountShownPanels(), 1);
  // This button would normally switch the chart off. As the last panel it stays, with its action
  // still checked and without a close button.
  user::Click(Control("btnControlScope"));
  EXPECT_TRUE(Checked("actScopePanel"));
  EXPECT_TRUE(f->pnlScope->Visible());
  EXPECT_FALSE(Control("pnlScopeClose").Visible());

  // A second panel brings the close buttons; the histogram's closes it again.
  user::Click(Control("btnControlHistogram"));
  EXPECT_TRUE(Checked("actHistogram"));
  EXPECT_TRUE(f->pnlHistogram->Visible());
  EXPECT_TRUE(Control("pnlScopeClose").Visible());
  user::Click(Control("pnlHistogramClose"));
  EXPECT_FALSE(Checked("actHistogram"));
  EXPECT_FALSE(f->pnlHistogram->Visible());
  // With the histogram gone the chart is alone again, so its close button has to disappear too.
  EXPECT_FALSE(Control("pnlScopeClose").Visible());

  // Items and files on the left: files above, the item grid filling below.
  user::Click(Control("btnControlGrid"));
  user::Click(Control("btnControlFiles"));
  EXPECT_TRUE(f->pnlFiles->Visible());
  EXPECT_EQ(f->pnlFiles->Align(), alTop);
  EXPECT_EQ(f->pnlGrid->Align(), alClient);
  // Read from top to bottom, the files panel ends before its splitter starts, and the splitter
  // starts no lower than the grid.
  EXPECT_LE(f->pnlFiles->Top() + f->pnlFiles->Height(), f->splitterFiles->Top());
  EXPECT_LE(f->splitterFiles->Top(), f->pnlGrid->Top());
  EXPECT_EQ(f->splitterLeft->Left(), f->pnlLeftPanels->Left() + f->pnlLeftPanels->Width());
}

TEST_F(Panels, PanelButtonCaptionsShowOnlyUnderThePointer) {
  mdf->Add(PanelRamp("Speed", "km/h"));
  Show();
  auto& hist = dynamic_cast<TButton&>(Control("btnControlHistogram"));
  auto& scope = dynamic_cast<TButton&>(Control("btnControlScope"));
  auto& gps = dynamic_cast<TButton&>(Control("btnControlGPS"));
  // Returns "name:caption" for the buttons of both bars whose caption is on, left bar first. The
  // trailing space in the strings expected below belongs to the caption itself.
  auto shown = [this] {
    std::vector<std::string> names;
    for (TWinControl* bar : {f->panelControlLeft, f->panelControlRight})
      for (int i = 0; i < bar->ControlCount(); ++i)
        if (auto* b = dynamic_cast<TButton*>(bar->Controls(i)); b && b->ShowCaption)
          names.push_back(b->Name() + ":" + b->Caption());
    return names;
  };
  // Buttons without a picture (the images hold none here) keep their captions, under the
  // pointer or not: a hidden caption would leave them blank.
  const size_t all = shown().size();
  EXPECT_EQ(all, 9u);
  user::MoveMouse(hist, 5, 5);
  EXPECT_EQ(shown().size(), all);
  user::MoveMouse(*f->scope, 5, 5);
  EXPECT_EQ(shown().size(), all);
  // With pictures the captions follow the pointer.
  auto* images = new TImageList(f->ActionList);
  // The list needs one picture, because the actions below are given image index 0.
  images->Add(TBitmap(16, 16));
  f->ActionList->Images = images;
  // A button takes its picture from its action, so the index is set there. Both bars are covered,
  // since one button left without a picture would keep its caption and spoil the exact comparisons
  // below.
  for (TWinControl* bar : {f->panelControlLeft, f->panelControlRight})
    for (int i = 0; i < bar->ControlCount(); ++i)
      if (auto* b = dynamic_cast<TButton*>(bar->Controls(i)))
        if (auto* a = dynamic_cast<TCustomAction*>(b->Action())) a->SetImageIndex(0);
  // The pointer over a button shows its caption alone and starts the leave timer.
  user::MoveMouse(hist, 5, 5);
  EXPECT_EQ(shown(), std::vector<std::string>{"btnControlHistogram:Histogram "});
  EXPECT_TRUE(f->timerControlLeave->Enabled());
  // While the pointer stays the ticks keep the caption.
  win::Sleep(350);
  // Sleeping only lets time pass; the timer's ticks are handled when the messages are processed.
  // Without this call the check below would hold without a tick having run.
  Application->ProcessMessages();
  EXPECT_EQ(shown(), std::vector<std::string>{"btnControlHistogram:Histogram "});
  EXPECT_TRUE(f->timerControlLeave->Enabled());
  // On to the next button: only that one's caption.
  user::MoveMouse(scope, 5, 5);
  EXPECT_EQ(shown(), std::vector<std::string>{"btnControlScope:Oscilloscope "});
  // A button of a disabled action shows none (the route navigator has no route here).
  ASSERT_FALSE(gps.Enabled());
  user::MoveMouse(gps, 5, 5);
  EXPECT_TRUE(shown().empty());
  // With no caption left to hide, the timer must stop as well.
  EXPECT_FALSE(f->timerControlLeave->Enabled());
  // Leaving a button hides its caption and stops the timer.
  user::MoveMouse(scope, 5, 5);
  // Confirms that a caption is showing first, otherwise the empty result after leaving would prove
  // nothing.
  EXPECT_FALSE(shown().empty());
  user::MoveMouse(*f->scope, 5, 5);
  EXPECT_TRUE(shown().empty());
  EXPECT_FALSE(f->timerControlLeave->Enabled());
  // A click still switches the panel (the caption is only hidden).
  user::Click(hist);
  EXPECT_TRUE(Checked("actHistogram"));
}

TEST_F(Panels, StatisticFillsWithoutTheChartAndTheHistogramSitsBelowItsSplitter) {
  scripted::Item a = PanelRamp("Speed", "km/h", &root1);
  yvd->Add(a);
  Show();
  // The item's Source must have become the current tab's root before the panels are opened.
  ASSERT_EQ(f->TabRoot(), &root1);
  user::Click(Control("btnControlStatistic"));
  user::Click(Control("btnControlHistogram"));
  // The chart can be closed this time because other panels are open beside it.
  user::Click(Control("btnControlScope"));
  EXPECT_FALSE(f->pnlScope->Visible());
  ASSERT_TRUE(f->pnlStatistic->Visible());
  ASSERT_TRUE(f->pnlHistogram->Visible());
  // Without the chart the statistic panel takes over the filling role, while the histogram keeps
  // its place at the bottom.
  EXPECT_EQ(f->pnlStatistic->Align(), alClient);
  EXPECT_EQ(f->pnlHistogram->Align(), alBottom);
  ASSERT_TRUE(f->splitterHistogram->Visible());
  EXPECT_LE(f->pnlStatistic->Top() + f->pnlStatistic->Height(), f->splitterHistogram->Top());
  EXPECT_LE(f->splitterHistogram->Top() + f->splitterHistogram->Height(), f->pnlHistogram->Top());
  // The position checks above would also hold for a panel squeezed to nothing, so the height is
  // tested separately.
  EXPECT_GT(f->pnlHistogram->Height(), 0);
  // The chart back: it fills, both others stack below in their order.
  user::Click(Control("btnControlScope"));
  EXPECT_EQ(f->pnlScope->Align(), alClient);
  // Once the chart fills again, the statistic panel gives up that role and docks at the bottom,
  // between chart and histogram.
  EXPECT_EQ(f->pnlStatistic->Align(), alBottom);
  EXPECT_LE(f->pnlStatistic->Top() + f->pnlStatistic->Height(), f->pnlHistogram->Top());
  EXPECT_LE(f->pnlScope->Top() + f->pnlScope->Height(), f->pnlStatistic->Top());
}

TEST_F(Panels, ItemSearchComparesPlainTextForwardBackwardAndWraps) {
  mdf->Add(PanelRamp("Engine RPM", "1/min"));
  mdf->Add(PanelRamp("Fan", "rpm"));
  mdf->Add(PanelRamp("Zeta", "V"));
  Show();
  user::Click(Control("toolbtnSearch"));
  EXPECT_TRUE(f->pnlSearch->Visible());
  // Lists the names of all selected rows, so comparing with a single name also shows that the
  // previous hit was deselected.
  auto selected = [&] {
    std::vector<std::string> r;
    for (int row : f->SelectedRows()) r.push_back(f->gridDetails->Cells(f->colName, row));
    return r;
  };
  f->gridDetails->SetRow(3);
  // The trailing space must not count, and case is ignored: "RPM " finds "Engine RPM" by its name
  // and "Fan" by its unit "rpm". Starting from row 3, the search wraps round to row 1.
  user::Type(*f->edtFind, "RPM ");
  user::PressKey(*f->edtFind, VK_RETURN);
  EXPECT_EQ(selected(), std::vector<std::string>{"Engine RPM"});
  EXPECT_EQ(f->gridDetails->Row(), 1);
  user::Click(Control("btnFindNext"));
  EXPECT_EQ(selected(), std::vector<std::string>{"Fan"});
  // From row 2 the search passes "Zeta" in row 3, which does not match, and wraps to row 1. The
  // backward search below goes the other way, from row 1 over row 3 to row 2.
  user::Click(Control("btnFindNext"));
  EXPECT_EQ(selected(), std::vector<std::string>{"Engine RPM"});
  user::Click(Control("btnFindPrev"));
  EXPECT_EQ(selected(), std::vector<std::string>{"Fan"});
  EXPECT_TRUE(win::TakeSoundJournal().empty());

  // Link markup of the file indicator is not text; an empty search is refused with a sound.
  f->ScopeGridFileIndicator = true;
  // A second file among the items makes the indicator put link markup into the name cell of row 2
  // on the refresh.
  mdf->Items[1]->File = "/data/run2.mdf";
  f->RefreshItemGrid();
  // Makes sure the markup is really in the cell, otherwise a failed search for "href" would show
  // nothing.
  ASSERT_NE(f->gridDetails->Cells(f->colName, 2).find("href"), std::string::npos);
  f->edtFind->SetText("href");
  user::Click(Control("btnFindNext"));
  f->edtFind->SetText("  ");
  user::Click(Control("btnFindPrev"));
  // One sound is for "href", which has no match in the visible text, the other for the text made
  // up of blanks. The journal was emptied by the check above, so exactly two entries are expected.
  EXPECT_EQ(win::TakeSoundJournal(), (std::vector<std::string>{"BlockedPopup", "BlockedPopup"}));
  user::Click(Control("btnCloseSearch"));
  EXPECT_FALSE(f->pnlSearch->Visible());
  EXPECT_FALSE(Checked("actItemSearch"));
}

TEST_F(Panels, AScopeColumnSizedByTheUserIsWrittenAtOnce) {
  mdf->Add(PanelRamp("Speed", "km/h"));
  Show();
  // The frame has no settings of its own (as in the program): the viewer settings file takes it.
  const std::string dir = orvtest::MakeTempDir("colsize");
  const std::string saved = std::exchange(SettingsFileName, dir + "/viewer.ini");
  packs::TAdvColumnGrid& g = *f->gridDetails;
  // The column is looked up by name because its position gives the settings key, which counts from
  // one: position 2 is stored as ScopeColumn3Width.
  const auto name = std::find_if(ScopeColumns.begin(), ScopeColumns.end(),
                                 [](const TScopeColumn& C) { return C.Name == "colName"; });
  ASSERT_NE(name, ScopeColumns.end());
  const std::string key = "ScopeColumn" + std::to_string(name - ScopeColumns.begin() + 1) + "Width";
  const int before = g.ColWidths(f->colName);
  const TRect header = g.CellRect(f->colName, 0);
  // The drag starts on the right edge of the header cell, where a column is sized, and moves 40
  // pixels to the right.
  user::Drag(g, {header.Right, header.Top + 4}, {header.Right + 40, header.Top + 4});
  EXPECT_EQ(name->Width, before + 40);
  // The default of -1 cannot equal a real width, so a missing key fails here.
  EXPECT_EQ(TMemIniFile(SettingsFileName).ReadInteger("dvOscilloscope", key, -1), before + 40);
  // The rebuilt grid keeps it; the fixed-width show column cannot be sized.
  f->RefreshItemGrid();
  EXPECT_EQ(g.ColWidths(f->colName), before + 40);
  // Measured after the rebuild, so the drag starts from the edge where it lies now.
  const TRect show = g.CellRect(f->colShow, 0);
  user::Drag(g, {show.Right, show.Top + 4}, {show.Right + 40, show.Top + 4});
  EXPECT_EQ(g.ColWidths(f->colShow), 20);
  SettingsFileName = saved;
  std::filesystem::remove_all(dir);
}

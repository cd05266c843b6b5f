// Calculated signals added and edited from the scope frame's calculated-signal bar: the hub's
// editor opens, a formula over a recording's item picked through the item manager goes into the
// scope and draws; the bar's menu and the edit road.
#include <cmath>

#include "HubRecordingTest.h"
#include "modal_guard.h"
#include "vcl/Menus.h"
#include "vcl/UserInput.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CCSWriter.h"
#include "viewer/formats/CSFormula.h"
#include "viewer/formats/CSRoot.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/scope/ScopeCsSet.h"
#include "viewer/scope/VarlowBraskChart.h"
#include "viewer/workspace/AddSignal.h"
#include "viewer/workspace/CFormDVCalculated.h"

using namespace vcl;

namespace {

class FrameCalculated : public scopetest::HubRecordingTest {
 protected:
  void SetUp() override {
    HubRecordingTest::SetUp();
    ClearModalScripts();
    yvdtest::Recording r;
    r.tabs.push_back(yvdtest::TabOf(3, 0x0101, 0, 10));
    path = WriteRecording("drive.yvd", r);
    Show(path);
    frame->SetCsSignalSet(std::make_unique<TScopeCsSet>(hub->CCSReader));
    frame->UpdateControls();
  }
  void TearDown() override {
    EXPECT_EQ(PendingModalScripts(), 0u);
    EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);
    ClearModalScripts();
    HubRecordingTest::TearDown();
  }
  // The calculated-signal bar, shown by its grid-bar button.
  TWinControl& CalcBar() {
    if (!frame->calcToolbar->Visible())
      user::Click(*frame->ButtonOf(*frame->gridToolbar, "actCalculated"));
    EXPECT_TRUE(frame->calcToolbar->Visible());
    return *frame->calcToolbar;
  }
  // The editor's next showing: name Name, the formula "{picked Speed} * Factor".
  void ScriptEditor(const std::string& Name, const std::string& Factor) {
    ScriptModalForm(
        [this, Name, Factor](TCustomForm& F) {
          auto& e = dynamic_cast<TfrmCalculated&>(F);
          EXPECT_EQ(e.PreselectFileName, path);
          ScriptModalForm(
              [](TCustomForm& M) {
                auto& m = dynamic_cast<TfrmAddSignal&>(M);
                for (int i = 0; i < m.lstFiles->Items().Count(); ++i)
                  if (dynamic_cast<TyvdRoot*>(m.lstFiles->Items().Objects(i)))
                    user::Select(*m.lstFiles, i);
                user::Select(*m.lstFileItems, m.lstFileItems->Items().IndexOf("Speed"));
                user::Click(*m.btnSelect);
              },
              "frmAddSignal");
          e.edtName->SetText(Name);
          e.InsertIntoFormula("...", false);
          e.InsertIntoFormula("*", false);
          e.InsertIntoFormula(Factor, false);
          user::Click(*e.btnOK);
          EXPECT_EQ(e.ModalResult(), mrOk);
        },
        "frmCalculated");
  }
  TScopeCustomData* Speed() { return frame->ItemOf(skYvd, 0); }
  TScopeCustomData* Calculated() { return frame->ItemOf(skCs, 0); }
  // Each drawn sample of the calculated item is Factor times Speed's at the same time.
  void ExpectScaled(double Factor) {
    TBraskFastLineSeries* s = Speed()->Series;
    TBraskFastLineSeries* c = Calculated()->Series;
    ASSERT_GT(s->Count(), 10);
    ASSERT_EQ(c->Count(), s->Count());
    for (int k = 0; k < c->Count(); ++k) {
      ASSERT_EQ(c->XValues()[k], s->XValues()[k]);
      EXPECT_NEAR(c->YValues()[k], Factor * s->YValues()[k], 1e-9) << "at " << k;
    }
  }
  std::string path;
};

}  // namespace

// "Add custom" into a filled scope: the formula signal joins the default container and the
// scope, draws over Speed's times, and the window stays.
TEST_F(FrameCalculated, AddCustomDrawsAFormulaOverAPickedItem) {
  frame->ShowTimeRange(false, 0.2, 0.6);
  TWinControl& bar = CalcBar();
  ScriptEditor("Double", "2");
  user::Click(*frame->ButtonOf(bar, "actAddCalculated"));
  ASSERT_EQ(frame->CsSet()->Count(), 1);
  EXPECT_EQ(frame->CsSet()->Name(0), "Double");
  TcsData* d = hub->CCSReader->GetDefaultRoot()->FindSignalByName("Double");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(frame->CsSet()->Signal(0), d);
  EXPECT_EQ(frame->scope->BottomAxis().Minimum(), 0.2);
  EXPECT_EQ(frame->scope->BottomAxis().Maximum(), 0.6);
  ASSERT_GE(RowOf("Double"), 1);
  ExpectScaled(2);
}

// "Add custom" into a scope the grid's "Clear" emptied: a formula at a fixed rate is drawn whole
// (a reset draw), not in the window shown before.
TEST_F(FrameCalculated, AddCustomIntoAnEmptyScopeDrawsAll) {
  frame->ShowTimeRange(false, 0.2, 0.6);
  TWinControl& bar = CalcBar();
  frame->ConfirmRemovals = false;
  user::Click(*frame->ButtonOf(*frame->gridToolbar, "actClear"));
  ASSERT_TRUE(frame->IsEmpty());
  ASSERT_TRUE(frame->calcToolbar->Visible());
  ScriptModalForm(
      [](TCustomForm& F) {
        auto& e = dynamic_cast<TfrmCalculated&>(F);
        e.edtName->SetText("Five");
        user::Select(*e.cbRate, 0);
        e.edtRateValue->SetText("100");
        e.InsertIntoFormula("5", false);
        user::Click(*e.btnOK);
        EXPECT_EQ(e.ModalResult(), mrOk);
      },
      "frmCalculated");
  user::Click(*frame->ButtonOf(bar, "actAddCalculated"));
  ASSERT_EQ(frame->CsSet()->Count(), 1);
  TBraskFastLineSeries* c = Calculated()->Series;
  ASSERT_GT(c->Count(), 1);
  EXPECT_NEAR(frame->scope->BottomAxis().Minimum(), 0, 0.01);
  EXPECT_GE(frame->scope->BottomAxis().Maximum(), c->XValues()[c->Count() - 1]);
  EXPECT_GT(c->XValues()[c->Count() - 1], 0.6);
}

// Cancel adds nothing; a second signal of a taken name is refused by the editor.
TEST_F(FrameCalculated, CancelAddsNothing) {
  TWinControl& bar = CalcBar();
  ScriptModalForm([](TCustomForm& F) { F.SetModalResult(mrCancel); }, "frmCalculated");
  user::Click(*frame->ButtonOf(bar, "actAddCalculated"));
  EXPECT_EQ(frame->CsSet()->Count(), 0);
  EXPECT_TRUE(hub->CCSReader->GetDefaultRoot()->Signals.empty());
}

// The bar's menu enables "Edit calculated signal" on a calculated row only; an edit with OK
// changes the signal and draws it anew.
TEST_F(FrameCalculated, EditOnACalculatedRowChangesAndRedraws) {
  TWinControl& bar = CalcBar();
  ScriptEditor("Double", "2");
  user::Click(*frame->ButtonOf(bar, "actAddCalculated"));
  ASSERT_EQ(frame->CsSet()->Count(), 1);
  TAction* edit = frame->Action("actEditCalculated");
  frame->gridDetails->UserClickCell(frame->colName, RowOf("Speed"), {});
  user::RightClick(bar);
  EXPECT_FALSE(edit->Enabled());
  EXPECT_TRUE(frame->Action("actSaveCalculated")->Enabled());
  frame->gridDetails->UserClickCell(frame->colName, RowOf("Double"), {});
  user::RightClick(bar);
  ASSERT_TRUE(edit->Enabled());
  ScriptModalForm(
      [](TCustomForm& F) {
        auto& e = dynamic_cast<TfrmCalculated&>(F);
        EXPECT_EQ(e.edtName->Text(), "Double");
        EXPECT_EQ(e.cbRateSignal->Text(), "Speed");
        e.edtFormula->SetText("{drive.yvd|0001|Speed} * 4");
        user::Click(*e.btnOK);
      },
      "frmCalculated");
  user::Click(*frame->ButtonOf(bar, "actEditCalculated"));
  auto* f =
      dynamic_cast<TcsDataFormula*>(hub->CCSReader->GetDefaultRoot()->FindSignalByName("Double"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Expression, "{drive.yvd|0001|Speed} * 4");
  EXPECT_TRUE(f->Modified);
  ExpectScaled(4);
}

// "Clear calculated signals": No keeps them; Yes removes them, ends an XY plot left with one item;
// without the confirmation flag nothing is asked; the scope reports empty only when nothing is
// left.
TEST_F(FrameCalculated, ClearAsksAndEndsAnXYPlotLeftWithOneItem) {
  TWinControl& bar = CalcBar();
  ScriptEditor("Double", "2");
  user::Click(*frame->ButtonOf(bar, "actAddCalculated"));
  ASSERT_EQ(frame->CsSet()->Count(), 1);
  int empties = 0;
  frame->OnEmptyScope = [&](TObject*) { ++empties; };
  const char* ask =
      "This operation will remove all calculated signals from the oscilloscope. Do "
      "you want to continue?";
  win::ScriptMessageBoxAnswer(win::IDNO, ask);
  user::Click(*frame->ButtonOf(bar, "actClearCalculated"));
  EXPECT_EQ(frame->CsSet()->Count(), 1);
  // Speed as X, Double over it.
  frame->gridDetails->UserClickCell(frame->colName, RowOf("Speed"), {});
  user::Click(*frame->ButtonOf(*frame->scopeToolbar, "actShowXY"));
  ASSERT_TRUE(frame->PlotMode);
  win::ScriptMessageBoxAnswer(win::IDYES, ask);
  user::Click(*frame->ButtonOf(bar, "actClearCalculated"));
  EXPECT_EQ(frame->CsSet()->Count(), 0);
  EXPECT_FALSE(frame->PlotMode);
  EXPECT_FALSE(frame->Action("actShowXY")->Checked());
  EXPECT_EQ(RowOf("Double"), -1);
  EXPECT_EQ(empties, 0);

  // Nothing but calculated signals left: clearing them empties the scope, unasked.
  ScriptEditor("Again", "3");
  user::Click(*frame->ButtonOf(bar, "actAddCalculated"));
  frame->RemoveAllYvdItems();
  ASSERT_EQ(frame->CsSet()->Count(), 1);
  EXPECT_EQ(empties, 0);
  frame->ConfirmRemovals = false;
  frame->Action("actClearCalculated")->Execute();
  EXPECT_EQ(frame->CsSet()->Count(), 0);
  EXPECT_EQ(empties, 1);
  EXPECT_FALSE(frame->scopeScrollBar->Visible());
}

// "Load calculated signals" replaces the scope's calculated signals by a container's after the
// confirmation (No changes nothing); a recent container loads from the button's menu.
TEST_F(FrameCalculated, LoadReplacesTheCalculatedSignals) {
  // A container of one formula over Speed.
  const std::string file = dir + "/rec/tripled.ccs";
  {
    TCCSReader reader(nullptr);
    TcsRoot* root = reader.GetDefaultRoot();
    auto* f = new TcsDataFormula(&reader, root);
    f->Name = "Tripled";
    f->Expression = "{drive.yvd|0001|Speed} * 3";
    f->RateSource = "drive.yvd|0001|Speed";
    f->Compile();
    ASSERT_TRUE(root->AddSignal(f));
    TcsSignalSet set(&reader);
    set.Add(f);
    TCCSWriter writer(nullptr);
    writer.SignalSet = &set;
    ASSERT_TRUE(writer.SaveToFile(file));
  }
  TWinControl& bar = CalcBar();
  ScriptEditor("Double", "2");
  user::Click(*frame->ButtonOf(bar, "actAddCalculated"));
  const char* ask =
      "This operation will replace all calculated signals from the oscilloscope "
      "with new ones. Do you want to continue?";
  win::ScriptMessageBoxAnswer(win::IDNO, ask);
  user::Click(*frame->ButtonOf(bar, "actLoadCalculated"));
  ASSERT_EQ(frame->CsSet()->Count(), 1);
  EXPECT_EQ(frame->CsSet()->Name(0), "Double");

  win::ScriptMessageBoxAnswer(win::IDYES, ask);
  ScriptDialog([file](TCommonDialog& d) {
    static_cast<TOpenDialog&>(d).FileName = file;
    return true;
  });
  user::Click(*frame->ButtonOf(bar, "actLoadCalculated"));
  EXPECT_EQ(PendingDialogScripts(), 0u);
  ASSERT_EQ(frame->CsSet()->Count(), 1);
  EXPECT_EQ(frame->CsSet()->Name(0), "Tripled");
  // Drawn from 0 to the data's end (at least 100 s with calculated items).
  EXPECT_NEAR(frame->scope->BottomAxis().Minimum(), 0, 0.01);
  EXPECT_NEAR(frame->scope->BottomAxis().Maximum(), frame->GetItemsEndTime(), 0.01);
  frame->ShowTimeRange(false, 0, 1);
  ExpectScaled(3);

  // The recent list holds the container: its menu entry loads it again, unasked.
  frame->ConfirmRemovals = false;
  frame->popupCCS->Popup(0, 0);
  TMenuItem* recent = frame->popupCCS->Items()->Items(0);
  ASSERT_TRUE(recent->Visible);
  EXPECT_EQ(recent->Caption(), "tripled.ccs");
  recent->Click();
  ASSERT_EQ(frame->CsSet()->Count(), 1);
  EXPECT_EQ(frame->CsSet()->Name(0), "Tripled");
}

// "Save calculated signals" on a recording's scope proposes the recording's vehicle name.
TEST_F(FrameCalculated, SaveProposesTheVehicleName) {
  TWinControl& bar = CalcBar();
  ScriptEditor("Double", "2");
  user::Click(*frame->ButtonOf(bar, "actAddCalculated"));
  std::string proposed;
  ScriptDialog([&proposed](TCommonDialog& d) {
    proposed = static_cast<TOpenDialog&>(d).FileName;
    return false;
  });
  user::Click(*frame->ButtonOf(bar, "actSaveCalculated"));
  EXPECT_EQ(PendingDialogScripts(), 0u);
  EXPECT_EQ(proposed, "Test vehicle.ccs");
}

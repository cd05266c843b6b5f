// The scope's small forms and the program's forms behind a frame's commands.
#include <gtest/gtest.h>

#include <memory>

#include "ScriptedSets.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/IniFiles.h"
#include "vcl/UserInput.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/scope/ScopeForms.h"
#include "viewer/scope/ScopeSmallForms.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/hooks.h"

using namespace vcl;

namespace {

// Modal scripts, the scope columns and the message log are shared by the whole program, not held
// by a form. They are reset around each test so that one test's leftovers cannot answer or fail
// another.
struct SmallForms : ::testing::Test {
  void SetUp() override {
    ClearModalScripts();
    ResetScopeColumns();
    // Taking the log also empties it; the result is dropped here because only that effect is
    // wanted.
    TakeMessageDlgLog();
  }
  void TearDown() override {
    ResetScopeColumns();
    TakeMessageDlgLog();
  }
  // The texts of the message windows shown since the last call.
  static std::vector<std::string> Messages() {
    std::vector<std::string> r;
    // Reading drains the log, so a second call straight after returns nothing. Tests therefore
    // call it once, after the form has closed, and compare the whole list.
    for (auto& m : TakeMessageDlgLog()) r.push_back(m.Text);
    return r;
  }
};

// Runs Form modally; Script acts as the user while it is shown.
template <class T>
TModalResult RunForm(T& Form, std::function<void(T&)> Script) {
  // The script has to be registered before ShowModal, which does not return until the form has a
  // result. It is matched by the form's name. A script that forgets to close the form ends in
  // mrAbort, so the caller's check of the result fails instead of the test hanging.
  ScriptModalForm(
      [&](TCustomForm& F) {
        Script(dynamic_cast<T&>(F));
        if (F.ModalResult() == mrNone) F.SetModalResult(mrAbort);  // never left waiting
      },
      Form.Name());
  return Form.ShowModal();
}

}  // namespace

TEST_F(SmallForms, ScaleSettingsCheckBothNumbersInAnyOrder) {
  std::unique_ptr<TfrmCustomScale> f(TCustomForm::Create<TfrmCustomScale>(nullptr));
  EXPECT_EQ(f->Caption(), "Scale settings");
  EXPECT_EQ(f->pnlClient->Caption(), "Customize scaling of selected item(s)");
  EXPECT_EQ(f->btnOK->Hint, "Apply changes");
  EXPECT_EQ(f->actCancel->ShortCut(), VK_ESCAPE);
  const TModalResult r = RunForm<TfrmCustomScale>(*f, [](TfrmCustomScale& F) {
    EXPECT_FALSE(F.colorSelector->Enabled());
    F.edtLow->SetText("abc");
    F.edtHigh->SetText("5");
    // The answer must be waiting before the click, because the message box opens inside the click
    // and would otherwise find no reply.
    win::ScriptMessageBoxAnswer(win::IDOK, "Low axis range");
    user::Click(*F.btnOK);
    // A refused number leaves the result at mrNone, so the window stays open, and the focus moves
    // to the edit that was refused.
    EXPECT_EQ(F.ModalResult(), mrNone);
    EXPECT_TRUE(F.edtLow->Focused());
    F.edtLow->SetText("10");
    F.edtHigh->SetText("x");
    win::ScriptMessageBoxAnswer(win::IDOK, "High axis range");
    user::Click(*F.btnOK);
    EXPECT_TRUE(F.edtHigh->Focused());
    F.edtHigh->SetText("5");  // below the low value: accepted
    user::Click(*F.chbChangeColor);
    EXPECT_TRUE(F.colorSelector->Enabled());
    user::Click(*F.btnOK);
  });
  EXPECT_EQ(r, mrOk);
  // Two refusals and no third message: low 10 with high 5 passed, so each number is checked by
  // itself and the pair is not compared.
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Low axis range is not valid!",
                                                  "High axis range is not valid!"}));
  EXPECT_EQ(f->Low, 10);
  EXPECT_EQ(f->High, 5);
}

TEST_F(SmallForms, TimeAxisKeepsTheWindowOpenAndLaysOutItsEdits) {
  std::unique_ptr<TfrmTimeAxis> f(TCustomForm::Create<TfrmTimeAxis>(nullptr));
  // The range is set before the form is shown, and the script then finds it in the two edits.
  f->TimeFrom = 1;
  f->TimeTo = 3;
  const TModalResult r = RunForm<TfrmTimeAxis>(*f, [](TfrmTimeAxis& F) {
    EXPECT_EQ(F.speTimeFrom->FloatValue(), 1);
    EXPECT_EQ(F.speTimeTo->FloatValue(), 3);
    // The edit is emptied first so that the typed 5 is the whole number and not added to the 1
    // already there.
    F.speTimeFrom->SetText("");
    user::Type(*F.speTimeFrom, "5");
    EXPECT_DOUBLE_EQ(F.speTimeTo->FloatValue(), 5.1);  // lifted past the new start
    user::Click(*F.btnOK);
  });
  EXPECT_EQ(r, mrOk);
  EXPECT_EQ(f->TimeFrom, 5);
  EXPECT_DOUBLE_EQ(f->TimeTo, 5.1);
  // With 303 pixels the margins of 8 and a gap of 7 leave 280, or 140 for each edit: the first
  // spans 8 to 148, the second 155 to 295, which is 303 less the right margin.
  f->SetClientWidth(303);
  EXPECT_EQ(f->speTimeFrom->Left(), 8);
  EXPECT_EQ(f->speTimeFrom->Width(), 140);
  EXPECT_EQ(f->speTimeTo->Left(), 155);
  EXPECT_EQ(f->speTimeTo->Left() + f->speTimeTo->Width(), 295);
  EXPECT_EQ(f->lblTimeTo->Left(), f->speTimeTo->Left());
}

TEST_F(SmallForms, TimeOffsetReadsOnlyThePointAsSeparator) {
  struct Case {
    const char* Text;
    bool Ok;
    double Value;
  };
  for (const Case& c : {Case{"1,5", false, 0}, Case{"", false, 0}, Case{"1.5", true, 1.5},
                        Case{"-0.25", true, -0.25}}) {
    std::unique_ptr<TfrmTimeOffset> f(TCustomForm::Create<TfrmTimeOffset>(nullptr));
    const TModalResult r = RunForm<TfrmTimeOffset>(*f, [&](TfrmTimeOffset& F) {
      F.edtTimeOffset->SetText(c.Text);
      // Scripted only where a refusal is expected, so that no unused answer is left for a later
      // case.
      if (!c.Ok) win::ScriptMessageBoxAnswer(win::IDOK, "incorrect format");
      user::Click(*F.btnOK);
      // After the refusal the form is still open; Cancel closes it, which is why these cases end
      // in mrCancel.
      if (!c.Ok) user::Click(*F.btnCancel);
    });
    EXPECT_EQ(r, c.Ok ? mrOk : mrCancel) << c.Text;
    if (c.Ok) EXPECT_EQ(f->Offset, c.Value) << c.Text;
    EXPECT_EQ(Messages(), c.Ok ? std::vector<std::string>{}
                               : std::vector<std::string>{"Time offset value is in incorrect "
                                                          "format!"})
        << c.Text;
  }
}

TEST_F(SmallForms, ColumnSettingsMoveAtOnceAndWriteEveryColumnOnOk) {
  const std::string ini = orvtest::MakeTempDir("scopecolumns") + "/settings.ini";
  std::unique_ptr<TfrmScopeColumns> f(TCustomForm::Create<TfrmScopeColumns>(nullptr, ini));
  // The grid belongs to the form, which lives through both modal runs below, so this reference
  // stays good and rows moved before a run are still moved in it.
  TStringGrid& g = *f->gridColumns;
  const int n = static_cast<int>(ScopeColumns.size());
  // Row 0 is the header, so the column at display position p stands in row p + 1. Cells takes the
  // grid column first: 0 is the check mark, 1 the caption, 2 the width and 3 the description.
  ASSERT_EQ(g.RowCount(), n + 1);
  EXPECT_EQ(g.Cells(3, 1), "Item ID");
  EXPECT_EQ(g.Cells(0, 1), "0");
  // Move up of row 3 exchanges display positions 2 and 1 at once; Cancel keeps it.
  const std::string third = g.Cells(3, 3), second = g.Cells(3, 2);
  g.SetRow(3);
  f->actMoveUp->Execute();
  // The selection moves along with the row, so repeated moves carry the same column further.
  EXPECT_EQ(g.Row(), 2);
  EXPECT_EQ(g.Cells(3, 2), third);
  EXPECT_EQ(RunForm<TfrmScopeColumns>(*f, [](TfrmScopeColumns& F) { user::Click(*F.btnCancel); }),
            mrCancel);
  // The entries of ScopeColumns are found by description, because a move changes their Index. Row
  // 3 went to row 2, so its column now has Index 1 and the one it displaced has 2.
  for (const TScopeColumn& c : ScopeColumns) {
    if (c.Description == third) EXPECT_EQ(c.Index, 1);
    if (c.Description == second) EXPECT_EQ(c.Index, 2);
  }
  g.SetRow(1);
  f->actMoveUp->Execute();  // the first row does not move
  EXPECT_EQ(g.Row(), 1);
  g.SetRow(n);
  f->actMoveDown->Execute();  // nor the last
  EXPECT_EQ(g.Row(), n);
  // The moves and the Cancel changed the columns in memory only; the file first appears with an
  // accepted OK.
  EXPECT_FALSE(vcl::FileExists(ini));

  // None checked: warned, the form stays; then one checked, a width typed wrong, OK.
  const TModalResult r = RunForm<TfrmScopeColumns>(*f, [&](TfrmScopeColumns& F) {
    F.actUncheckAll->Execute();
    win::ScriptMessageBoxAnswer(win::IDOK, "at least one visible column");
    user::Click(*F.btnOK);
    EXPECT_EQ(F.ModalResult(), mrNone);
    // Row 4 is display position 3. Only positions 1 and 2 were exchanged above, so this is the
    // column found again by Index 3 in the file check.
    F.gridColumns->UserSelectCell(0, 4);  // a click on a check cell toggles it
    EXPECT_EQ(F.gridColumns->Cells(0, 4), "1");
    F.gridColumns->SetCells(1, 4, "Renamed");
    F.gridColumns->SetCells(2, 4, "wide");  // no number: the column's own width again
    user::Click(*F.btnOK);
  });
  EXPECT_EQ(r, mrOk);
  EXPECT_EQ(Messages(), std::vector<std::string>{"You have to leave at least one visible column!"});
  // Opened afresh from disk, so the checks see what OK really wrote and not the form's own state.
  TMemIniFile file(ini);
  int visible = 0;
  for (int i = 1; i <= n; ++i) {
    // Keys are numbered by the entry's place in ScopeColumns, starting at 1, not by display
    // position; the position is stored as the Index value.
    const std::string k = "ScopeColumn" + std::to_string(i);
    for (const char* what : {"Caption", "Width", "Visible", "Index"})
      EXPECT_TRUE(file.ValueExists("dvOscilloscope", k + what)) << k << what;
    // Adds 1 for each column stored as visible; a total of 1 shows that unchecking the others was
    // written too.
    visible += file.ReadBool("dvOscilloscope", k + "Visible", false);
    const TScopeColumn& c = ScopeColumns[i - 1];
    EXPECT_EQ(file.ReadInteger("dvOscilloscope", k + "Index", -1), c.Index);
    if (c.Index == 3) {
      EXPECT_EQ(c.Caption, "Renamed");
      EXPECT_TRUE(c.Visible);
      EXPECT_EQ(file.ReadInteger("dvOscilloscope", k + "Width", 0),
                DefaultScopeColumns()[i - 1].Width);
    }
  }
  EXPECT_EQ(visible, 1);
}

TEST_F(SmallForms, AnalysisNameRefusesAnotherWindowsCaption) {
  TForm mine(nullptr), other(nullptr);
  // Both windows are made MDI children, the kind of window whose captions the name form has to
  // tell apart.
  mine.FormStyle = other.FormStyle = fsMDIChild;
  mine.SetCaption("Analysis 1");
  other.SetCaption("Analysis 2");
  // The owner is the window being renamed, which lets the form accept that window's own caption. f
  // is declared after mine and so is destroyed first, before its owner could free it.
  std::unique_ptr<TfrmSetName> f(TCustomForm::Create<TfrmSetName>(&mine));
  const TModalResult r = RunForm<TfrmSetName>(*f, [](TfrmSetName& F) {
    F.edtName->SetText("Analysis 2");
    win::ScriptMessageBoxAnswer(win::IDOK, "already exists");
    user::PressKey(*F.edtName, VK_RETURN);  // Enter acts as OK
    EXPECT_EQ(F.ModalResult(), mrNone);
    F.edtName->SetText("Analysis 1");  // its own window's caption
    user::PressKey(*F.edtName, VK_RETURN);
  });
  EXPECT_EQ(r, mrOk);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Window with that name already exists."});
}

// ---- the program's forms on a frame ----

namespace {

// Eleven samples at times 0 to 10 whose value equals the time, so the data never gets near the
// maximum of 50 used below.
scripted::Item FormRamp(const std::string& Name) {
  scripted::Item it;
  it.Name = Name;
  it.Unit = "V";
  for (int k = 0; k <= 10; ++k) it.Samples.push_back({double(k), double(k)});
  it.End = 10;
  return it;
}

struct ProgramForms : SmallForms {
  std::unique_ptr<TdvFrameScope> f;
  void SetUp() override {
    SmallForms::SetUp();
    f = std::make_unique<TdvFrameScope>(nullptr);
    f->Forms = new TScopeForms(f.get());
    // Alignment is switched off first, so that the chart keeps the fixed bounds set next instead
    // of following its parent.
    f->scope->SetAlign(alNone);
    f->scope->SetBounds(0, 0, 1015, 400);
    f->SetMdfSignalSet(std::make_unique<scripted::Mdf>());
    f->SetYvdSignalSet(std::make_unique<scripted::Yvd>());
    f->SetCsSignalSet(std::make_unique<scripted::Cs>());
    f->SetPinSignalSet(std::make_unique<scripted::Pin>());
    // The frame first gets an empty set of each kind; the three ramps come in a second set that is
    // added to it, and fill grid rows 1 to 3.
    auto m = std::make_unique<scripted::Mdf>();
    for (const char* n : {"Speed", "Rpm", "Temp"}) m->Add(FormRamp(n));
    f->AddMdfSignals(std::move(m));
    f->ShowTimeRange(true, 0, -1);
    f->RefreshItemGrid();
  }
  void TearDown() override {
    // The frame goes first, while the state it may use is still in place; the base class resets
    // the shared parts last.
    f.reset();
    // The registration is static and outlives the frame. A factory left behind would keep
    // references to the finished test's local variables.
    TScopeForms::RegisterItemProperties(nullptr);
    SmallForms::TearDown();
  }
};

}  // namespace

TEST_F(ProgramForms, FrameCommandsOpenTheSmallForms) {
  // "Group and scale to..." with 0 to 50 onto the axes of the two selected rows.
  f->gridDetails->ClearRowSelect();
  f->gridDetails->SetRowSelect(1, true);
  f->gridDetails->SetRowSelect(3, true);
  ScriptModalForm(
      [](TCustomForm& F) {
        auto& s = dynamic_cast<TfrmCustomScale&>(F);
        s.edtLow->SetText("0");
        s.edtHigh->SetText("50");
        user::Click(*s.btnOK);
      },
      "frmCustomScale");
  f->Action("actGroupScalingTo")->Execute();
  // No script left over proves that the command really opened the form; otherwise the axis checks
  // below would fail without saying why.
  EXPECT_EQ(PendingModalScripts(), 0u);
  for (int row : {1, 3}) {
    TBraskFastLineSeries* s = f->ItemOfRow(row)->Series;
    EXPECT_EQ(s->Axis()->Minimum(), 0) << row;
    EXPECT_EQ(s->Axis()->Maximum(), 50) << row;
  }
  // Row 2 was not selected, so its axis must not have been scaled along with rows 1 and 3.
  EXPECT_NE(f->ItemOfRow(2)->Series->Axis()->Maximum(), 50);

  // "Edit current analysis name" onto the frame's name.
  ScriptModalForm(
      [](TCustomForm& F) {
        auto& s = dynamic_cast<TfrmSetName&>(F);
        s.edtName->SetText("Braking run");
        user::Click(*s.btnOK);
      },
      "frmSetName");
  f->Action("actEditScopeName")->Execute();
  EXPECT_EQ(f->ScopeName(), "Braking run");

  // "Time offset" and "Custom time zoom" answer through the frame's forms.
  ScriptModalForm(
      [](TCustomForm& F) {
        auto& s = dynamic_cast<TfrmTimeOffset&>(F);
        s.edtTimeOffset->SetText("1.5");
        user::Click(*s.btnOK);
      },
      "frmTimeOffset");
  double offset = 0;
  // Asserted, not just expected: offset has no meaningful value if the form was not accepted.
  ASSERT_TRUE(f->Forms->TimeOffset(offset));
  EXPECT_EQ(offset, 1.5);
  ScriptModalForm([](TCustomForm& F) { user::Click(*dynamic_cast<TfrmTimeAxis&>(F).btnCancel); },
                  "frmTimeAxis");
  double from = 2, to = 4;
  // Cancel answers false and leaves the caller's start time as it was, so a caller can go on using
  // its old value.
  EXPECT_FALSE(f->Forms->CustomTimeZoom(from, to));
  EXPECT_EQ(from, 2);

  // The colour goes through the common dialog.
  ScriptDialog(
      [](TCommonDialog& D) {
        dynamic_cast<TColorDialog&>(D).Color = clRed;
        // Returning true stands for the user accepting the dialog with the colour just set.
        return true;
      },
      "TColorDialog");
  f->gridDetails->ClearRowSelect();
  f->gridDetails->SetRowSelect(2, true);
  f->Action("actCustomColor")->Execute();
  EXPECT_EQ(f->ItemOfRow(2)->Series->Colour(), clRed);
  EXPECT_NE(f->ItemOfRow(1)->Series->Colour(), clRed);
}

TEST_F(ProgramForms, ItemPropertiesComeFromTheRegisteredFactory) {
  f->gridDetails->ClearRowSelect();
  f->gridDetails->SetRowSelect(2, true);
  f->Action("actSignalProperties")->Execute();  // nothing registered: nothing happens
  std::vector<TScopeCustomData*> shown;
  TScopeForms::RegisterItemProperties([&](TdvFrameScope& Frame, TScopeCustomData& Item) {
    // The factory must receive this very frame and not a copy, so the addresses are compared.
    EXPECT_EQ(&Frame, f.get());
    shown.push_back(&Item);
    return false;
  });
  f->Action("actSignalProperties")->Execute();
  // Exactly one entry: the first Execute, made before the registration, added nothing, and the
  // second passed the item of the selected row 2.
  EXPECT_EQ(shown, std::vector<TScopeCustomData*>{f->ItemOfRow(2)});
}

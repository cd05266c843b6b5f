/*
 * Builds a family of small OK/Cancel dialogs on one shared frame. The base constructor makes the
 * client panel, the button bar and the cancel action; each derived constructor then puts its own
 * controls on pnlClient. A click on OK calls the derived Accept, which checks the controls and
 * copies their values out, and the dialog closes with mrOk when it returns true. The column dialog
 * goes further: it works on the shared ScopeColumns list and writes it to the settings file.
 */
#include "viewer/scope/ScopeSmallForms.h"

#include <algorithm>

#include "vcl/Dialogs.h"
#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"

using namespace vcl;

namespace {

// A control of the form that Parent sits on (or is).
template <class T>
T* Make(TWinControl* Parent, const std::string& Name) {
  // The form owns the control even when it sits on a panel, so the form's FindComponent finds it
  // by name and it is freed with the form. A Parent outside any form becomes the owner itself.
  TComponent* form = GetParentForm(Parent);
  auto* c = new T(form ? form : Parent);
  c->SetName(Name);
  c->SetParent(Parent);
  return c;
}

TLabeledEdit* LabeledEdit(TWinControl* Parent, const std::string& Name, const std::string& Label,
                          int Left, int Top) {
  auto* e = Make<TLabeledEdit>(Parent, Name);
  e->EditLabel()->SetCaption(Label);
  e->SetBounds(Left, Top, 140, 21);
  return e;
}

// The viewer's number format: '.' as decimal separator, no thousands separator.
bool ReadNumber(const std::string& Text, double& Value) {
  // The settings are passed explicitly so that "1.5" reads the same whatever the system's locale
  // is.
  return TryStrToFloat(Text, Value, GetDvUtils()->FormatSettings);
}

}  // namespace

TScopeSmallForm::TScopeSmallForm(TComponent* Owner, const std::string& Name,
                                 const std::string& Caption, const std::string& PanelCaption,
                                 const std::string& OkHint, const std::string& CancelHint)
    : TForm(Owner) {
  SetName(Name);
  SetCaption(Caption);
  SetBorderStyle(bsDialog);
  Position = poScreenCenter;
  SetClientWidth(320);
  SetClientHeight(150);
  pnlClient = Make<TPanel>(this, "pnlClient");
  pnlClient->SetCaption(PanelCaption);
  pnlClient->SetBounds(0, 0, 320, 110);
  pnlClient->SetAlign(alClient);
  auto* bottom = Make<TPanel>(this, "pnlBottom");
  bottom->SetBounds(0, 110, 320, 40);
  bottom->SetAlign(alBottom);
  auto* actions = new TActionList(this);
  actions->SetName("ActionList");
  actCancel = new TAction(this);
  actCancel->SetName("actCancel");
  actCancel->SetCaption("Cancel");
  actCancel->SetHint(CancelHint);
  actCancel->SetShortCut(VK_ESCAPE);
  actCancel->SetActionList(actions);
  // The Escape shortcut and the Cancel button both run this action, which leaves without calling
  // Accept.
  actCancel->OnExecute = [this](TObject*) { SetModalResult(mrCancel); };
  btnOK = Make<TButton>(bottom, "btnOK");
  btnOK->SetCaption("OK");
  btnOK->Hint = OkHint;
  btnOK->Default = true;
  btnOK->SetBounds(150, 8, 75, 25);
  // Accept is called at click time, when the derived object is complete, so its override runs. On
  // false no modal result is set and the dialog stays open for a correction.
  btnOK->OnClick = [this](TObject*) {
    if (Accept()) SetModalResult(mrOk);
  };
  btnCancel = Make<TButton>(bottom, "btnCancel");
  btnCancel->SetAction(actCancel);
  btnCancel->Cancel = true;
  btnCancel->SetBounds(235, 8, 75, 25);
  // At this point the form holds just the shared panels and buttons; controls of a derived form
  // are created after this call.
  if (frmGlobal) frmGlobal->ApplyColorSchema(this);
}

// ---- scale settings ----

TfrmCustomScale::TfrmCustomScale(TComponent* Owner)
    : TScopeSmallForm(Owner, "frmCustomScale", "Scale settings",
                      "Customize scaling of selected item(s)", "Apply changes",
                      "Cancel all changes") {
  edtLow = LabeledEdit(pnlClient, "edtLow", "Low axis range", 8, 24);
  edtHigh = LabeledEdit(pnlClient, "edtHigh", "High axis range", 164, 24);
  chbChangeColor = Make<TCheckBox>(pnlClient, "chbChangeColor");
  chbChangeColor->SetCaption("Change color to...");
  chbChangeColor->SetBounds(8, 64, 140, 17);
  colorSelector = Make<packs::TAdvColorSelector>(pnlClient, "colorSelector");
  colorSelector->SetBounds(164, 62, 140, 21);
  colorSelector->SetSelectedColor(pnlClient->Color());
  colorSelector->SetEnabled(false);
  chbChangeColor->OnClick = [this](TObject*) {
    colorSelector->SetEnabled(chbChangeColor->Checked());
  };
  // Brings the selector in line with a check mark that was set before the form is shown.
  OnShow = [this](TObject*) { colorSelector->SetEnabled(chbChangeColor->Checked()); };
}

// Low is stored before the high text is checked, so with "1.5" and "abc" Low is already 1.5 while
// the dialog stays open. Read Low and High after mrOk, not before.
bool TfrmCustomScale::Accept() {
  // No order between the two is asked for.
  if (!ReadNumber(edtLow->Text(), Low)) {
    MessageDlg("Low axis range is not valid!", mtError, {mbOK}, 0);
    edtLow->SetFocus();
    return false;
  }
  if (!ReadNumber(edtHigh->Text(), High)) {
    MessageDlg("High axis range is not valid!", mtError, {mbOK}, 0);
    edtHigh->SetFocus();
    return false;
  }
  return true;
}

// ---- time axis ----

TfrmTimeAxis::TfrmTimeAxis(TComponent* Owner)
    : TScopeSmallForm(Owner, "frmTimeAxis", "Time axis", "Set custom zoom time boundaries", "",
                      "Cancel all changes") {
  auto spin = [this](const std::string& Name) {
    auto* e = Make<packs::TAdvSpinEdit>(pnlClient, Name);
    e->SetSpinType(packs::sptFloat);
    e->SetPrecision(3);
    e->IncrementFloat = 0.1;
    e->MaxFloatValue = 1E28;
    return e;
  };
  lblTimeFrom = Make<TLabel>(pnlClient, "lblTimeFrom");
  lblTimeFrom->SetCaption("Time from");
  lblTimeTo = Make<TLabel>(pnlClient, "lblTimeTo");
  lblTimeTo->SetCaption("Time to");
  speTimeFrom = spin("speTimeFrom");
  speTimeTo = spin("speTimeTo");
  // The two change handlers bound each edit by the other with a gap of 0.1. With From at 5 and To
  // at 3, the minimum of To becomes 5.1 and To is moved there; with To at 8, the maximum of From
  // becomes 7.9.
  speTimeFrom->OnChange = [this](TObject*) {
    speTimeTo->MinFloatValue = speTimeFrom->FloatValue() + 0.1;
    if (speTimeTo->FloatValue() < speTimeTo->MinFloatValue)
      speTimeTo->SetFloatValue(speTimeTo->MinFloatValue);
  };
  speTimeTo->OnChange = [this](TObject*) {
    speTimeFrom->MaxFloatValue = speTimeTo->FloatValue() - 0.1;
  };
  pnlClient->OnResize = [this](TObject*) { LayoutEdits(); };
  // The caller sets TimeFrom and TimeTo before showing the form. From is loaded first because its
  // change handler may push an old To upwards; the second line then puts the wanted end in place.
  OnShow = [this](TObject*) {
    speTimeFrom->SetFloatValue(TimeFrom);
    speTimeTo->SetFloatValue(TimeTo);
  };
  // The panel got its size in the base constructor, before OnResize was attached, so the first
  // layout is asked for here.
  LayoutEdits();
}

void TfrmTimeAxis::LayoutEdits() {
  // The 23 pixels are the margins of 8 at both sides and the gap of 7. At a panel width of 320, w
  // is 297 / 2 = 148, the right edit starts at 163 and takes the remaining 149, so an odd pixel
  // goes to it.
  const int w = (pnlClient->Width() - 23) / 2;
  speTimeFrom->SetBounds(8, 40, w, 21);
  const int left = 8 + w + 7;
  speTimeTo->SetBounds(left, 40, pnlClient->Width() - 8 - left, 21);
  lblTimeFrom->SetBounds(speTimeFrom->Left(), 22, speTimeFrom->Width(), 13);
  lblTimeTo->SetBounds(speTimeTo->Left(), 22, speTimeTo->Width(), 13);
}

// There is no text to parse, as the spin edits deliver numbers, so this dialog never refuses.
bool TfrmTimeAxis::Accept() {
  TimeFrom = speTimeFrom->FloatValue();
  TimeTo = speTimeTo->FloatValue();
  return true;
}

// ---- time offset ----

TfrmTimeOffset::TfrmTimeOffset(TComponent* Owner)
    : TScopeSmallForm(Owner, "frmTimeOffset", "Time offset",
                      "Set custom time offset for selected items", "", "Cancel all changes") {
  edtTimeOffset = LabeledEdit(pnlClient, "edtTimeOffset", "Time offset", 8, 40);
}

bool TfrmTimeOffset::Accept() {
  if (ReadNumber(edtTimeOffset->Text(), Offset)) return true;
  MessageDlg("Time offset value is in incorrect format!", mtError, {mbOK}, 0);
  return false;
}

// ---- column settings ----

namespace {
// Grid columns in the order in which FillGrid passes the cells and the constructor lists the
// widths; change all three together.
enum { kColCheck, kColCaption, kColWidth, kColDescription };
}

TfrmScopeColumns::TfrmScopeColumns(TComponent* Owner, const std::string& SettingsFile)
    : TScopeSmallForm(Owner, "frmScopeColumns", "Column settings",
                      "Customize scope column settings", "Save changes", "Cancel all changes"),
      settingsFile_(SettingsFile) {
  SetBorderStyle(bsSizeable);
  SetConstraints({500, 0, 0, 0});
  SetClientWidth(500);
  SetClientHeight(360);
  // The base constructor creates the list under this name with the form as owner. If the name
  // changed there, the lookup would give null and the actions would belong to no list.
  auto* list = dynamic_cast<TActionList*>(FindComponent("ActionList"));
  auto action = [&](const char* Name, const char* Caption, const char* Hint) {
    auto* a = new TAction(this);
    a->SetName(Name);
    a->SetCaption(Caption);
    a->SetHint(Hint);
    a->SetActionList(list);
    return a;
  };
  actMoveUp = action("actMoveUp", "Move up", "Decrease position index of selected column(s)");
  actMoveDown = action("actMoveDown", "Move down", "Increase position index of selected column(s)");
  actCheckAll = action("actCheckAll", "Check all", "Set all columns as visible");
  actUncheckAll = action("actUncheckAll", "Uncheck all", "Set all columns as invisible");
  actMoveUp->OnExecute = [this](TObject*) { Move(-1); };
  actMoveDown->OnExecute = [this](TObject*) { Move(1); };
  actCheckAll->OnExecute = [this](TObject*) { CheckAll(true); };
  actUncheckAll->OnExecute = [this](TObject*) { CheckAll(false); };
  gridColumns = Make<TStringGrid>(pnlClient, "gridColumns");
  gridColumns->SetAlign(alClient);
  gridColumns->SetColCount(4);
  gridColumns->SetFixedCols(0);
  gridColumns->Options.Include(goEditing);
  gridColumns->Options.Include(goRowSelect);
  const int widths[4] = {20, 120, 80, 150};
  for (int c = 0; c < 4; ++c) gridColumns->SetColWidths(c, widths[c]);
  // A click on a check cell toggles it.
  gridColumns->OnSelectCell = [this](TObject*, int Col, int Row, bool&) {
    // Row 0 is the header and has no check mark to toggle.
    if (Col == kColCheck && Row > 0)
      gridColumns->SetCells(Col, Row, gridColumns->Cells(Col, Row) == "1" ? "0" : "1");
  };
  FillGrid();
}

// The row comes from Index, not from the place in ScopeColumns: a column with Index 2 lands in row
// 3. The indexes must therefore run from 0 without gaps or duplicates, or rows would overwrite
// each other or stay unfilled.
void TfrmScopeColumns::FillGrid() {
  gridColumns->SetRowCount(static_cast<int>(ScopeColumns.size()) + 1);
  gridColumns->SetRows(0, {"", "Caption", "Width (px)", "Description"});
  for (const TScopeColumn& c : ScopeColumns) {
    const int r = c.Index + 1;
    gridColumns->SetRows(r, {c.Visible ? "1" : "0", c.Caption, IntToStr(c.Width), c.Description});
  }
}

// Makes each width cell a plain number before Accept reads it. A cell holding "abc" goes back to
// the stored width of the column, which is found by its description because rows and list entries
// can be in different orders.
void TfrmScopeColumns::FinishEditing() {
  for (int r = 1; r < gridColumns->RowCount(); ++r) {
    int w = 0;
    if (TryStrToInt(gridColumns->Cells(kColWidth, r), w)) {
      gridColumns->SetCells(kColWidth, r, IntToStr(w));
      continue;
    }
    for (const TScopeColumn& c : ScopeColumns)
      if (c.Description == gridColumns->Cells(kColDescription, r))
        gridColumns->SetCells(kColWidth, r, IntToStr(c.Width));
  }
}

void TfrmScopeColumns::Move(int Delta) {
  const int r = gridColumns->Row();
  const int rows = gridColumns->RowCount();
  // Stops at the ends of the table. With five columns there are 6 rows: row 5 cannot move down
  // since 4 >= 4, row 4 can since 3 < 4, and row 1 cannot move up.
  if (Delta < 0 ? r <= 1 : r - 1 >= rows - 2) return;
  // The two display positions exchange their places in the table at once (kept on Cancel).
  const int a = r - 1, b = r - 1 + Delta;
  TScopeColumn *ca = nullptr, *cb = nullptr;
  for (TScopeColumn& c : ScopeColumns) {
    if (c.Index == a) ca = &c;
    if (c.Index == b) cb = &c;
  }
  // Both partners must exist before anything is changed; swapping their indexes then keeps the
  // numbering free of duplicates.
  if (!ca || !cb) return;
  std::swap(ca->Index, cb->Index);
  FillGrid();
  // The selection follows the moved column, so repeated clicks carry the same one further.
  gridColumns->SetRow(r + Delta);
}

// Changes the cells alone; ScopeColumns takes the marks over in Accept. Unchecking every row is
// possible here and refused there.
void TfrmScopeColumns::CheckAll(bool On) {
  for (int r = 1; r < gridColumns->RowCount(); ++r)
    gridColumns->SetCells(kColCheck, r, On ? "1" : "0");
}

bool TfrmScopeColumns::Accept() {
  FinishEditing();
  bool any = false;
  for (int r = 1; r < gridColumns->RowCount(); ++r)
    any = any || gridColumns->Cells(kColCheck, r) == "1";
  // Checked before the list is written to, so a refusal copies nothing from the grid into
  // ScopeColumns.
  if (!any) {
    MessageDlg("You have to leave at least one visible column!", mtWarning, {mbOK}, 0);
    return false;
  }
  for (TScopeColumn& c : ScopeColumns)
    for (int r = 1; r < gridColumns->RowCount(); ++r) {
      // The description is the key between a grid row and its column, so descriptions have to be
      // unique; with two equal ones the last matching row would win. Index r - 1 reverses the
      // placement FillGrid made.
      if (gridColumns->Cells(kColDescription, r) != c.Description) continue;
      c.Index = r - 1;
      c.Caption = gridColumns->Cells(kColCaption, r);
      c.Width = StrToIntDef(gridColumns->Cells(kColWidth, r), c.Width);
      c.Visible = gridColumns->Cells(kColCheck, r) == "1";
    }
  TIniFile ini(settingsFile_);
  for (size_t i = 0; i < ScopeColumns.size(); ++i) {
    // Keys are numbered by the place in the list, while the display position is saved as a value:
    // the first entry, shown third, writes ScopeColumn1Index = 2. Reordering the list itself would
    // attach saved settings to other columns.
    const std::string key = "ScopeColumn" + std::to_string(i + 1);
    const TScopeColumn& c = ScopeColumns[i];
    ini.WriteString("dvOscilloscope", key + "Caption", c.Caption);
    ini.WriteInteger("dvOscilloscope", key + "Width", c.Width);
    ini.WriteBool("dvOscilloscope", key + "Visible", c.Visible);
    ini.WriteInteger("dvOscilloscope", key + "Index", c.Index);
  }
  ini.UpdateFile();
  return true;
}

// ---- analysis name ----

TfrmSetName::TfrmSetName(TComponent* Owner)
    : TScopeSmallForm(Owner, "frmSetName", "Change analysis name", "Analysis name",
                      "Set new name for window", "Cancel operation") {
  edtName = LabeledEdit(pnlClient, "edtName", "Data analysis name", 8, 40);
  edtName->SetWidth(300);
  OnActivate = [this](TObject*) {
    // Focusing a control that cannot take the focus raises an exception in the VCL, hence the
    // question first.
    if (edtName->CanFocus()) edtName->SetFocus();
  };
  edtName->OnKeyDown = [this](TObject*, Word& Key, TShiftState) {
    if (Key != VK_RETURN) return;
    // Clearing the key keeps the same Return from being handled again after the click below.
    Key = 0;
    btnOK->Click();
  };
}

// The new name is not stored here; it stays in edtName. The comparison is exact, so "Run 1" and
// "run 1" count as different names, and without a Screen object nothing is compared and the name
// is accepted.
bool TfrmSetName::Accept() {
  // The other analysis windows are the MDI children of the program's main window.
  for (int i = 0; Screen && i < Screen->FormCount(); ++i) {
    TCustomForm* f = Screen->Forms(i);
    // The owner is passed over, so giving it the caption it already has is no clash.
    if (f == Owner() || f == this || f->FormStyle != fsMDIChild) continue;
    if (f->Caption() == edtName->Text()) {
      MessageDlg("Window with that name already exists.", mtWarning, {mbOK}, 0);
      return false;
    }
  }
  return true;
}

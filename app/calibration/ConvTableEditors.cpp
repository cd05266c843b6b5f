/*
 * Builds and runs the windows in which conversion tables, their points and a channel's formula are
 * edited. The caller fills an editor's work_ through Manager() before showing it. In the table
 * editor, selected_ is the table's index in work_ and table_ a copy of that table; after a point
 * changes, table_ is read back from work_ and ShowTable redraws the grid and the charts from it.
 * The filling_ flag marks text and rows set by the code, so that the change handlers do not take
 * them for user input. CommitEditedTables hands the result to the caller's manager and saves it.
 */
#include "calibration/ConvTableEditors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "module/ApplyAppManager.h"
#include "vcl/Dialogs.h"
#include "vcl/IniFiles.h"

namespace {

// Fifteen significant digits hide binary noise and trailing zeros: 0.1 + 0.2 shows as 0.3. The
// longest result, sign and exponent included, is well under 40 characters.
std::string ShortText(double V) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", V);
  return buf;
}

// A number typed in an edit; text that is none counts as 0.
double NumberOf(const std::string& Text) {
  // strtod leaves end at the start when it finds no number. Text after a number is ignored, so "12
  // mV" gives 12.
  char* end = nullptr;
  const double v = std::strtod(Text.c_str(), &end);
  return end == Text.c_str() ? 0 : v;
}

constexpr double kPreviewX = 32767.5;

// A button of Form that closes it with Result.
void CloseButton(vcl::TForm& Form, const char* Name, vcl::TModalResult Result, int Left, int Top) {
  auto* b = new vcl::TButton(&Form);
  b->SetName(Name);
  b->SetCaption(Result == vcl::mrOk ? "Ok" : "Cancel");
  b->SetParent(&Form);
  b->SetBounds(Left, Top, 70, 24);
  b->ModalResult = Result;
}

vcl::TEdit* NamedEdit(vcl::TComponent* Owner, const char* Name) {
  auto* e = new vcl::TEdit(Owner);
  e->SetName(Name);
  if (auto* parent = dynamic_cast<vcl::TWinControl*>(Owner)) e->SetParent(parent);
  return e;
}

}  // namespace

TfrmPointAdd::TfrmPointAdd(vcl::TComponent* Owner) : vcl::TForm(Owner) {
  SetName("frmPointAdd");
  SetCaption("Add");
  aeTblXVal = NamedEdit(this, "aeTblXVal");
  aeTblXVal->SetText("0.00");
  aeTblYVal = NamedEdit(this, "aeTblYVal");
  aeTblYVal->SetText("0.0000");
  lXUnits = new vcl::TLabel(this);
  lYUnits = new vcl::TLabel(this);
  CloseButton(*this, "btnOk", vcl::mrOk, 20, 80);
  CloseButton(*this, "btnCancel", vcl::mrCancel, 100, 80);
  ApplyMainFormStyle(this);
}

TfrmEditConvTable::TfrmEditConvTable(vcl::TComponent* Owner) : vcl::TForm(Owner) {
  SetName("frmEditConvTable");
  SetCaption("Edit Conversion Tables");
  lbTableName = new vcl::TListBox(this);
  lbTableName->SetName("lbTableName");
  aeTblName = NamedEdit(this, "aeTblName");
  aeTblXUnits = NamedEdit(this, "aeTblXUnits");
  aeTblYUnits = NamedEdit(this, "aeTblYUnits");
  GridValuePairs = new vcl::TStringGrid(this);
  GridValuePairs->SetName("GridValuePairs");
  GridValuePairs->SetColCount(3);
  GridValuePairs->SetRowCount(1);
  const int half = GridValuePairs->Width() / 2 - 20;
  GridValuePairs->SetColWidths(0, half);
  GridValuePairs->SetColWidths(1, half);
  // Column 2 holds each point's index and has width 0, which keeps it out of sight.
  GridValuePairs->SetColWidths(2, 0);
  aeTblName->OnChange = [this](vcl::TObject*) { aeTblNameChange(aeTblName->Text()); };
  aeTblXUnits->OnChange = [this](vcl::TObject*) { aeTblXUnitsChange(aeTblXUnits->Text()); };
  aeTblYUnits->OnChange = [this](vcl::TObject*) { aeTblYUnitsChange(aeTblYUnits->Text()); };
  lbTableName->SetParent(this);
  GridValuePairs->SetParent(this);
  lbTableName->OnClick = [this](vcl::TObject*) { lbTableNameClick(lbTableName->ItemIndex()); };
  // The user's cell choice; the row set again inside is no second choice.
  GridValuePairs->OnSelectCell = [this](vcl::TObject*, int, int Row, bool&) {
    if (filling_) return;
    filling_ = true;
    GridSelectCell(Row);
    filling_ = false;
    SyncActions();
  };
  GridValuePairs->OnDblClick = [this](vcl::TObject*) { actValEditExecute(); };
  // The toolbar and point actions, each on a button; Import, Export and Export All do nothing.
  struct TEditorAction {
    const char *Name, *Caption, *Hint;
    void (TfrmEditConvTable::*Run)();
  };
  const TEditorAction actions[] = {
      {"actNew", "New", "Add new conversion table", &TfrmEditConvTable::actNewExecute},
      {"actDel", "Del", "Delete selected conversion table", &TfrmEditConvTable::actDelExecute},
      {"actImport", "Import", "", nullptr},
      {"actExport", "Export", "", nullptr},
      {"actExportAll", "Export All", "", nullptr},
      {"actValAdd", "Add", "Add conversion values", &TfrmEditConvTable::actValAddExecute},
      {"actValDel", "Del", "Delete selected", &TfrmEditConvTable::actValDelExecute},
      {"actValEdit", "Edit", "Edit selected conversion point",
       &TfrmEditConvTable::actValEditExecute},
      {"actValClear", "Clear", "Clear all conversion points",
       &TfrmEditConvTable::actValClearExecute},
  };
  int left = 4;
  for (const TEditorAction& a : actions) {
    auto* action = new vcl::TAction(this);
    action->SetName(a.Name);
    action->SetCaption(a.Caption);
    action->SetHint(a.Hint);
    if (a.Run) {
      // run is copied into the lambda because a and actions are gone once the constructor ends.
      // The method may change the enable flags, so the actions are synced after it.
      action->OnExecute = [this, run = a.Run](vcl::TObject*) {
        (this->*run)();
        SyncActions();
      };
    }
    auto* button = new vcl::TButton(this);
    // Skips the three letters of "act": actValAdd gives btnValAdd.
    button->SetName(std::string("btn") + (a.Name + 3));
    button->SetParent(this);
    button->SetBounds(left, 4, 56, 22);
    button->SetAction(action);
    left += 60;
  }
  CloseButton(*this, "btnOk", vcl::mrOk, 300, 400);
  CloseButton(*this, "btnCancel", vcl::mrCancel, 380, 400);
  OnShow = [this](vcl::TObject*) {
    FormShow();
    SyncActions();
  };
  OnClose = [this](vcl::TObject*, vcl::TCloseAction&) { CloseWith(ModalResult()); };
  SyncActions();
  ApplyMainFormStyle(this);
}

void TfrmEditConvTable::SyncActions() {
  const std::pair<const char*, bool> states[] = {
      {"actDel", DelEnabled},         {"actImport", false},
      {"actExport", false},           {"actExportAll", false},
      {"actValAdd", ValAddEnabled},   {"actValDel", ValDelEnabled},
      {"actValEdit", ValEditEnabled}, {"actValClear", ValClearEnabled}};
  // An action is looked up by its name, so these names must match those in the constructor; one
  // that is not found is silently skipped.
  for (const auto& [name, on] : states)
    if (auto* a = dynamic_cast<vcl::TAction*>(FindComponent(name))) a->SetEnabled(on);
}

void TfrmEditConvTable::FillTableList(const std::string& CurrentName) {
  // The set does the sorting and drops duplicates. List positions can therefore differ from the
  // indexes in work_, which is why a clicked table is looked up by name.
  std::set<std::string> names;
  for (int32_t i = 0; i < work_.GetTableCount(); ++i) {
    TConvTableData t;
    work_.GetTable(i, t);
    names.insert(t.Name);
  }
  filling_ = true;
  lbTableName->Items().Clear();
  for (const std::string& n : names) lbTableName->Items().Add(n);
  filling_ = false;
  work_.CurrentTableName = CurrentName;
}

void TfrmEditConvTable::FormShow() {
  const int i = lbTableName->Items().IndexOf(work_.CurrentTableName);
  if (i >= 0) lbTableNameClick(i);
}

std::string TfrmEditConvTable::SelectedName() const {
  const int i = lbTableName->ItemIndex();
  return i >= 0 && i < lbTableName->Items().Count() ? lbTableName->Items()[i] : std::string();
}

void TfrmEditConvTable::lbTableNameClick(int Index) {
  // Must come first, because SelectedName reads the list's ItemIndex. A negative selected_ means
  // that no table was found, and the edit methods then do nothing.
  lbTableName->SetItemIndex(Index);
  selected_ = work_.FindTable(SelectedName(), true, table_);
  ShowTable();
  ValAddEnabled = ValClearEnabled = DelEnabled = selected_ >= 0;
}

void TfrmEditConvTable::ShowTable() {
  // Without the flag, setting the name and units below would run the change handlers, which would
  // store the displayed text in work_ as if the user had typed it.
  filling_ = true;
  const int32_t divisor = work_.VoltageDivisor();
  // Points are kept in millivolts and shown in the units of the voltage divisor.
  const std::string xUnits = divisor == 1000 ? "V" : "mV";
  aeTblName->SetText(table_.Name);
  aeTblXUnits->SetText(xUnits);
  aeTblYUnits->SetText(table_.YUnits);
  GridValuePairs->SetRowCount(1 + static_cast<int>(table_.Points.size()));
  GridValuePairs->SetCells(0, 0, "X Axis , " + xUnits);
  GridValuePairs->SetCells(1, 0, "Y Axis , " + table_.YUnits);
  GridValuePairs->SetCells(2, 0, "-1");
  for (size_t i = 0; i < table_.Points.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    // With a divisor of 1000 a point at 2500 mV shows as 2.5. Row i + 1 is point i, which the
    // delete and edit methods rely on when they pass row - 1.
    GridValuePairs->SetCells(0, row, ShortText(table_.Points[i].X / divisor));
    GridValuePairs->SetCells(1, row, ShortText(table_.Points[i].Y));
    GridValuePairs->SetCells(2, row, std::to_string(i));
  }
  GridValuePairs->SetRow(0);
  filling_ = false;
  DrawCharts(0);
}

// Takes the points from the grid's text, so the charts use the units shown there. Row 0 is the
// header, so passing 0 highlights nothing.
void TfrmEditConvTable::DrawCharts(int Highlighted) {
  LinePoints.clear();
  PointPoints.clear();
  for (int r = 1; r < GridValuePairs->RowCount(); ++r) {
    const std::pair<double, double> p{NumberOf(GridValuePairs->Cells(0, r)),
                                      NumberOf(GridValuePairs->Cells(1, r))};
    LinePoints.push_back(p);
    if (r == Highlighted) PointPoints.push_back(p);
  }
}

void TfrmEditConvTable::aeTblNameChange(const std::string& Text) {
  if (filling_ || selected_ < 0) return;
  // The new name goes into a copy, so table_ still holds the accepted name to put back if SetTable
  // refuses.
  TConvTableData t = table_;
  t.Name = Text;
  std::string reason;
  if (!work_.SetTable(t, selected_, &reason)) {
    NameMessage = reason;
    filling_ = true;
    aeTblName->SetText(table_.Name);
    filling_ = false;
    return;
  }
  NameMessage.clear();
  table_ = t;
  Changed = true;
  // The new name may sort elsewhere, so the list is rebuilt and its selection found again by name;
  // selected_ does not change.
  FillTableList(Text);
  lbTableName->SetItemIndex(lbTableName->Items().IndexOf(Text));
}

void TfrmEditConvTable::aeTblXUnitsChange(const std::string& Text) {
  if (filling_ || selected_ < 0) return;
  table_.XUnits = Text;
  work_.SetTable(table_, selected_);
  GridValuePairs->SetCells(0, 0, "X Axis , " + Text);
  Changed = true;
}

void TfrmEditConvTable::aeTblYUnitsChange(const std::string& Text) {
  if (filling_ || selected_ < 0) return;
  table_.YUnits = Text;
  work_.SetTable(table_, selected_);
  GridValuePairs->SetCells(1, 0, "Y Axis , " + Text);
  Changed = true;
}

void TfrmEditConvTable::GridSelectCell(int Row) {
  GridValuePairs->SetRow(Row);
  DrawCharts(Row);
  ValDelEnabled = ValEditEnabled = Row > 0;
}

void TfrmEditConvTable::AddOrEditPoint(bool Edit) {
  if (selected_ < 0) return;
  const int row = GridValuePairs->Row();
  if (row < 0) return;
  TfrmPointAdd window(this);
  window.SetCaption(Edit ? "Edit" : "Add");
  if (Edit) {
    // On the header row Edit has no point to replace: it starts from 0 and the delete below is
    // skipped, so a point is added.
    window.aeTblXVal->SetText(row == 0 ? "0" : GridValuePairs->Cells(0, row));
    window.aeTblYVal->SetText(row == 0 ? "0" : GridValuePairs->Cells(1, row));
  }
  window.lXUnits->SetCaption(work_.VoltageDivisor() == 1000 ? "V" : "mV");
  window.lYUnits->SetCaption(table_.YUnits);
  if (window.ShowModal() != vcl::mrOk) return;
  // An edit is a delete followed by an add. It waits until the window has closed with Ok, so
  // Cancel leaves the point in place.
  if (Edit && row > 0) work_.DeletePoint(row - 1, selected_);
  // Converts back to millivolts: 2.5 typed in volts is stored as 2.5 * 1000 = 2500.
  TConvTablePoint p{NumberOf(window.aeTblXVal->Text()) * work_.VoltageDivisor(),
                    NumberOf(window.aeTblYVal->Text())};
  const TConvTablePoint added = p;
  work_.AddPoint(p, selected_);
  work_.GetTable(selected_, table_);
  ShowTable();
  // The point's place after the add is up to the manager, so it is searched for by its exact
  // values, kept in added in case AddPoint alters p. With equal points the last one ends up
  // selected.
  for (size_t i = 0; i < table_.Points.size(); ++i)
    if (table_.Points[i].X == added.X && table_.Points[i].Y == added.Y)
      GridSelectCell(static_cast<int>(i) + 1);
  Changed = true;
  if (Edit) ValEditEnabled = ValDelEnabled = false;
}

void TfrmEditConvTable::actValDelExecute() {
  const int row = GridValuePairs->Row();
  if (selected_ < 0 || row <= 0) return;
  work_.DeletePoint(row - 1, selected_);
  work_.GetTable(selected_, table_);
  ShowTable();
  Changed = true;
}

void TfrmEditConvTable::actValClearExecute() {
  if (selected_ < 0) return;
  // Goes from the last point to the first, so that a delete does not shift the indexes still to
  // come: three points go as 2, 1, 0.
  for (int32_t i = static_cast<int32_t>(table_.Points.size()) - 1; i >= 0; --i)
    work_.DeletePoint(i, selected_);
  work_.GetTable(selected_, table_);
  ShowTable();
  Changed = true;
}

void TfrmEditConvTable::actNewExecute() {
  std::string name;
  // AddTable hands back the new table's name, and the list must be refilled before that name can
  // be found in it.
  work_.AddTable(name);
  FillTableList(name);
  lbTableNameClick(lbTableName->Items().IndexOf(name));
  Changed = true;
}

void TfrmEditConvTable::actDelExecute() {
  if (selected_ < 0) return;
  work_.DeleteTable(selected_);
  // From here the edit handlers return early, since the old index no longer stands for the deleted
  // table.
  selected_ = -1;
  FillTableList(work_.CurrentTableName);
  DelEnabled = false;
  Changed = true;
}

vcl::TModalResult TfrmEditConvTable::CloseWith(vcl::TModalResult Result) {
  if (Result == vcl::mrCancel && Changed &&
      vcl::MessageDlg("The some conversion tables are changed.\n\rDo you want to save the changes?",
                      vcl::mtWarning, vcl::mbYesNo, 0) == vcl::mrYes)
    Result = vcl::mrOk;
  SetModalResult(Result);
  return Result;
}

TfrmEditFormula::TfrmEditFormula(vcl::TComponent* Owner, int32_t Slot)
    : vcl::TForm(Owner), slot_(Slot) {
  SetName("frmEditFormula");
  SetCaption("Edit Formula");
  aeA1 = NamedEdit(this, "aeA1");
  aeA0 = NamedEdit(this, "aeA0");
  aeYUnits = NamedEdit(this, "aeYUnits");
  aeFormula = NamedEdit(this, "aeFormula");
  aeFormula->ReadOnly = true;
  aeFormula->SetText("Y = a*X + b");
  aeA0->OnChange = [this](vcl::TObject*) { aeA0Change(aeA0->Text()); };
  aeA1->OnChange = [this](vcl::TObject*) { aeA1Change(aeA1->Text()); };
  aeYUnits->OnChange = [this](vcl::TObject*) { aeYUnitsChange(aeYUnits->Text()); };
  auto* ok = new vcl::TButton(this);
  ok->SetName("btnOk");
  ok->SetCaption("Ok");
  ok->SetParent(this);
  ok->SetBounds(100, 200, 70, 24);
  // This button has its own handler instead of a preset ModalResult, because the formula has to be
  // stored in work_ before the window closes with Ok.
  ok->OnClick = [this](vcl::TObject*) { OkClick(); };
  CloseButton(*this, "btnCancel", vcl::mrCancel, 180, 200);
  OnShow = [this](vcl::TObject*) { FormShow(); };
  ApplyMainFormStyle(this);
}

void TfrmEditFormula::FormShow() {
  work_.GetFormula(-1, slot_, formula_, true);
  // The edits below need A[0] and A[1], and setting their text can run aeA0Change and aeA1Change,
  // which write there. A shorter vector is padded with zeros; higher coefficients stay.
  if (formula_.A.size() < 2) formula_.A.resize(2, 0);
  formula_.Count = std::max<int32_t>(formula_.Count, 2);
  aeA0->SetText(ShortText(formula_.A[0]));
  aeA1->SetText(ShortText(formula_.A[1]));
  aeYUnits->SetText(formula_.UnitsY);
  Preview();
}

void TfrmEditFormula::aeA0Change(const std::string& Text) {
  formula_.A[0] = NumberOf(Text);
  Preview();
}

void TfrmEditFormula::aeA1Change(const std::string& Text) {
  formula_.A[1] = NumberOf(Text);
  Preview();
}

void TfrmEditFormula::aeYUnitsChange(const std::string& Text) {
  formula_.UnitsY = Text;
  Preview();
}

void TfrmEditFormula::Preview() {
  LinePoints.clear();
  for (double x : {-kPreviewX, 0.0, kPreviewX})
    LinePoints.emplace_back(x, TConvTableManager::EvaluateFormula(formula_, x));
  std::string text;
  TConvTableManager::FormulaToText(formula_, text);
  // The unit and its comma are left out when no unit is set.
  aeFormula->SetText("Y = " + text + (formula_.UnitsY.empty() ? "" : " , " + formula_.UnitsY));
}

void TfrmEditFormula::OkClick() {
  // FormShow raised Count to at least 2, so Ok marks the formula as defined even when both
  // coefficients are 0.
  formula_.Defined = formula_.Count > 0;
  work_.SetFormula(formula_, slot_, -1);
  SetModalResult(vcl::mrOk);
}

bool CommitEditedTables(const TConvTableManager& Edited, TConvTableManager& Target,
                        std::string& Error) {
  // The copy comes first: if saving fails, Target already holds the edited tables in memory. Only
  // vcl::Exception becomes an error text; exceptions of other types pass through to the caller.
  CopyConvTableManager(Edited, Target);
  try {
    Target.SaveToFiles(true);
  } catch (const vcl::Exception& e) {
    Error = e.Message;
    return false;
  }
  return true;
}

/*
 * Runs the modal conversion dialog: it shows a conversion as parameters or as a table, checks what
 * was typed and turns it into a new conversion object. The table kKinds drives the view, because
 * the index chosen in the type list selects the visible parameters, the grid headers and the rule
 * text. ExecuteConversionEditor seeds the form from a signal or from a conversion, shows it and,
 * after OK, returns the chosen signal or a built conversion. OK closes the form once the checks
 * pass, and BuildConversion relies on them because it reads bad numbers as 0. The item list and
 * items_ must stay in step, since an entry's index finds its signal.
 */
#include "viewer/workspace/CFormDVConversion.h"

#include <algorithm>

#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CSConversion.h"
#include "viewer/formats/CSData.h"
#include "viewer/workspace/FormControls.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// The view of one kind: parameters shown, table headers (none: no table) and the rule text.
struct TKindView {
  const char* Name;
  // The first Params edits are shown: 2 shows A and B, 6 shows A to F.
  int Params;
  // CheckTable's messages use the part of a header before its bracket, so a new header should keep
  // the form "Name (Type)".
  std::vector<const char*> Columns;
  const char* Rule;
};

// The rows must stand in the order of the ck constants, since the combo box index is used both as
// the kind and as the index here. ckTextRange is 5, for example, and finds the sixth row with its
// three columns.
const TKindView kKinds[] = {
    {"Linear (parametric)", 2, {}, "A * x + B"},
    {"Rational conversion formula", 6, {}, "(A * x^2 + B * x + C) / (D * x^2 + E * x + F)"},
    {"Tabular with interpolation",
     0,
     {"Input (Double)", "Output (Double)"},
     "out[k] + (x - in[k]) * (out[k+1] - out[k]) / (in[k+1] - in[k]); in[k] <= x < in[k+1]"},
    {"Tabular", 0, {"Input (Double)", "Output (Double)"}, "out[k]; in[k] <= x < in[k+1]"},
    {"Text table (ASAM-MCD2: COMPU_VTAB)",
     0,
     {"Input (Integer)", "Output (Text)"},
     "out[k]; in[k] = x"},
    {"Text range table (ASAM-MCD2: COMPU_VTAB_RANGE)",
     0,
     {"Low (Double)", "High (Double)", "Output (Text)"},
     "out[k]; low[k] <= x <= high[k]"},
};
const char kParamNames[] = "ABCDEF";

// Text written here reads back through ReadsAsFloat, because both use the invariant format and not
// the user's decimal separator.
std::string NumberText(double X) { return FloatToStr(X, InvariantFormatSettings()); }

bool ReadsAsFloat(const std::string& Text, double& Value) {
  return TryStrToFloat(Text, Value, InvariantFormatSettings());
}

// Tests the result of the read and not v, so the 0 does not depend on what a failed read leaves in
// v.
double FloatOrZero(const std::string& Text) {
  double v = 0;
  return ReadsAsFloat(Text, v) ? v : 0;
}

}  // namespace

// The colour schema comes before SelectFromItemChanged, which sets its own colours on the edits
// and the grid; the other way round the schema could paint over them. The kind view and the check
// box rules are applied by direct calls, so the form is consistent before the user touches
// anything.
TfrmConversion::TfrmConversion(TComponent* AOwner) : TForm(AOwner) {
  SetName("frmConversion");
  SetCaption("Conversion");
  SetBorderStyle(bsDialog);
  Position = poMainFormCenter;
  BuildControls();
  if (frmGlobal) frmGlobal->ApplyColorSchema(this);
  cbSelectFromItem->SetChecked(false);
  SelectFromItemChanged();
  cbConversionType->SetItemIndex(ckLinear);
  SetKindView(ckLinear);
  // The list is built again when the form appears; FillItemList keeps a signal that was selected
  // before.
  OnShow = [this](TObject*) { FillItemList(); };
}

void TfrmConversion::BuildControls() {
  SetClientWidth(460);
  SetClientHeight(420);
  alActions = new TActionList(this);
  alActions->SetName("alActions");
  actCancel = new TAction(this);
  actCancel->SetName("actCancel");
  actCancel->SetCaption("Cancel");
  actCancel->SetHint("Cancel all changes");
  actCancel->SetShortCut(ShortCut(VK_ESCAPE, {}));
  actCancel->SetActionList(alActions);
  actCancel->OnExecute = [this](TObject*) { SetModalResult(mrCancel); };

  pnlConversion = PlaceControl<TPanel>(this, this, "pnlConversion");
  pnlConversion->SetBounds(0, 0, 460, 380);
  auto label = [this](const std::string& Name, const std::string& Caption, int Left, int Top) {
    auto* l = PlaceControl<TLabel>(pnlConversion, this, Name);
    l->SetCaption(Caption);
    l->SetBounds(Left, Top, 120, 13);
    return l;
  };
  // The panel's caption stands in a header line above its content.
  label("lblConversionRules", "Conversion rules", 8, 4);
  label("lblConversionType", "Type", 8, 24);
  cbConversionType = PlaceControl<TComboBox>(pnlConversion, this, "cbConversionType");
  cbConversionType->Style = csDropDownList;
  cbConversionType->SetBounds(8, 40, 444, 21);
  // Adding the names in table order makes the item index equal to the ck constant.
  for (const TKindView& k : kKinds) cbConversionType->Items().Add(k.Name);
  cbConversionType->OnSelect = [this](TObject*) { SetKindView(Kind()); };

  for (int i = 0; i < 6; ++i) {
    const std::string n(1, kParamNames[i]);
    // Three parameters to a row: E has i = 4, so it stands at left 8 + 1 * 150 = 158 and top 70 +
    // 1 * 40 = 110.
    const int left = 8 + (i % 3) * 150, top = 70 + (i / 3) * 40;
    ParamLabels[i] = label("lbl" + n, n, left, top);
    ParamEdits[i] = PlaceControl<TEdit>(pnlConversion, this, "edt" + n);
    ParamEdits[i]->SetBounds(left, top + 16, 140, 21);
  }
  label("lblConversionFormula", "Conversion formula", 8, 150);
  edtConversionFormula = PlaceControl<TEdit>(pnlConversion, this, "edtConversionFormula");
  edtConversionFormula->ReadOnly = true;
  edtConversionFormula->SetBounds(8, 166, 444, 21);

  label("lblConversionTable", "Conversion table", 8, 196);
  gridConversionTable = PlaceControl<TStringGrid>(pnlConversion, this, "gridConversionTable");
  gridConversionTable->SetBounds(8, 212, 444, 104);
  gridConversionTable->SetFixedCols(0);
  gridConversionTable->SetLeftCol(0);  // no fixed column: the first column shows
  gridConversionTable->SetFixedRows(1);
  gridConversionTable->SetDefaultRowHeight(16);
  gridConversionTable->Options = {goFixedVertLine, goFixedHorzLine, goVertLine,
                                  goHorzLine,      goEditing,       goAlwaysShowEditor};
  gridConversionTable->OnKeyDown = [this](TObject*, Word& Key, TShiftState) { TableKeyDown(Key); };
  gridConversionTable->OnClick = [this](TObject*) { TrimTrailingEmptyRows(); };
  pnlConversion->OnResize = [this](TObject*) {
    if (gridConversionTable->Visible()) StretchTable();
  };

  cbSelectFromItem = PlaceControl<TCheckBox>(pnlConversion, this, "cbSelectFromItem");
  cbSelectFromItem->SetCaption("Select conversion from item");
  cbSelectFromItem->SetBounds(8, 326, 444, 17);
  cbSelectFromItem->OnClick = [this](TObject*) { SelectFromItemChanged(); };
  cbItemList = PlaceControl<TComboBox>(pnlConversion, this, "cbItemList");
  cbItemList->Style = csDropDownList;
  cbItemList->SetBounds(8, 348, 444, 21);
  // Choosing a signal copies its conversion into the locked fields, so the user sees what will be
  // taken.
  cbItemList->OnSelect = [this](TObject*) {
    if (TcsData* s = SelectedSignal()) ShowConversion(s->Conversion);
  };

  btnOK = PlaceControl<TButton>(this, this, "btnOK");
  btnOK->SetCaption("OK");
  btnOK->SetBounds(296, 388, 75, 25);
  btnOK->Default = true;
  btnOK->OnClick = [this](TObject*) { OkClick(); };
  btnCancel = PlaceControl<TButton>(this, this, "btnCancel");
  btnCancel->SetAction(actCancel);
  btnCancel->SetBounds(378, 388, 75, 25);
  btnCancel->Cancel = true;
}

// Collects the signals of all loaded files that have a conversion, except the edited one, which
// must not become its own source. Without a hub or a reader the list ends up empty.
void TfrmConversion::FillItemList() {
  // Must be read before the list and items_ are cleared, because it is looked up through both.
  TcsData* keep = SelectedSignal();
  cbItemList->Items().Clear();
  items_.clear();
  TCCSReader* reader = frmGlobal ? frmGlobal->CCSReader : nullptr;
  for (int f = 0; reader && f < reader->GetFileCount(); ++f)
    if (TcsRoot* root = reader->GetFile(f))
      for (TcsData* s : root->Signals)
        if (s->Conversion && s != EditedSignal) {
          cbItemList->Items().Add(s->Name);
          // Pushed together with the combo box entry, so equal indexes mean the same signal even
          // when two signals share a name.
          items_.push_back(s);
        }
  const auto at = std::find(items_.begin(), items_.end(), keep);
  // The old choice is found again by pointer, as its index may have moved; if it is gone, nothing
  // is selected.
  cbItemList->SetItemIndex(keep && at != items_.end() ? static_cast<int>(at - items_.begin()) : -1);
  cbSelectFromItem->SetEnabled(!items_.empty());
}

TcsData* TfrmConversion::SelectedSignal() const {
  // The index is -1 when nothing is chosen, which gives null here.
  const int i = cbItemList->ItemIndex();
  return i >= 0 && i < static_cast<int>(items_.size()) ? items_[static_cast<size_t>(i)] : nullptr;
}

void TfrmConversion::SelectItem(TcsData* Signal) {
  FillItemList();
  const auto at = std::find(items_.begin(), items_.end(), Signal);
  // A null Signal, or one that FillItemList left out, counts as not found and leaves the box
  // unchecked.
  const bool found = Signal && at != items_.end();
  cbItemList->SetItemIndex(found ? static_cast<int>(at - items_.begin()) : -1);
  // SetChecked fires OnClick only on a change; the box's rules run either way.
  if (cbSelectFromItem->Checked() != found)
    cbSelectFromItem->SetChecked(found);
  else
    SelectFromItemChanged();
}

void TfrmConversion::LoadConversion(const TcsConversion* Conversion) {
  FillItemList();
  // The choice is dropped before the box changes, so no signal's conversion can replace the one
  // shown at the end.
  cbItemList->SetItemIndex(-1);
  if (cbSelectFromItem->Checked())
    cbSelectFromItem->SetChecked(false);
  else
    SelectFromItemChanged();
  // For null the fields stay as they are; on a new form that is the empty linear view.
  ShowConversion(Conversion);
}

// Switches between taking a conversion and typing one. When it is taken, the type list is
// disabled, the edits are read-only, the table cannot be edited and the fields take the form's
// colour.
void TfrmConversion::SelectFromItemChanged() {
  const bool fromItem = cbSelectFromItem->Checked();
  const TColor back = fromItem ? Color() : clWhite;
  cbItemList->SetEnabled(fromItem);
  cbConversionType->SetEnabled(!fromItem);
  if (fromItem)
    gridConversionTable->Options.Exclude(goEditing);
  else
    gridConversionTable->Options.Include(goEditing);
  gridConversionTable->SetColor(back);
  for (TEdit* e : ParamEdits) {
    e->ReadOnly = fromItem;
    e->SetColor(back);
  }
  // Checking the box shows the conversion of an entry already chosen. Unchecking it leaves the
  // shown values in place, so a taken conversion can serve as a start for the user's own.
  if (fromItem)
    if (TcsData* s = SelectedSignal()) ShowConversion(s->Conversion);
}

// Fits the form to one kind. The table is cut to the header and one blank row, so its contents are
// lost on a change of kind, whereas the parameter edits are only shown or hidden and keep their
// text. An index outside kKinds, such as -1, changes nothing.
void TfrmConversion::SetKindView(int Kind) {
  if (Kind < 0 || Kind >= static_cast<int>(std::size(kKinds))) return;
  const TKindView& view = kKinds[Kind];
  const bool table = !view.Columns.empty();
  gridConversionTable->SetVisible(table);
  if (table) {
    const int cols = static_cast<int>(view.Columns.size());
    gridConversionTable->SetColCount(cols);
    gridConversionTable->SetRowCount(2);
    for (int c = 0; c < cols; ++c) {
      gridConversionTable->SetCells(c, 0, view.Columns[static_cast<size_t>(c)]);
      gridConversionTable->SetCells(c, 1, "");
    }
    StretchTable();
  }
  for (int i = 0; i < 6; ++i) {
    ParamEdits[i]->SetVisible(i < view.Params);
    ParamLabels[i]->SetVisible(i < view.Params);
  }
  edtConversionFormula->SetText(view.Rule);
}

void TfrmConversion::StretchTable() {
  // Without the hub form the columns keep their widths.
  if (frmGlobal) frmGlobal->StretchGridColumn(gridConversionTable, -2);
}

// Gathers the texts first and fills the form afterwards, because SetKindView empties the table.
// The parameters and rows come from the first class that matches.
void TfrmConversion::ShowConversion(const TcsConversion* Conversion) {
  if (!Conversion) return;
  int kind = ckLinear;
  std::vector<std::vector<std::string>> rows;
  std::vector<double> params;
  if (auto* l = dynamic_cast<const TcsConversionLinear*>(Conversion)) {
    params = {l->A, l->B};
  } else if (auto* r = dynamic_cast<const TcsConversionRational*>(Conversion)) {
    kind = ckRational;
    params = {r->A, r->B, r->C, r->D, r->E, r->F};
  } else if (auto* p = dynamic_cast<const TcsPointTable*>(Conversion)) {
    // Interpolation and tabular conversions share the point table base, so a second cast tells
    // them apart; a point table that is no interpolation is shown as tabular.
    kind =
        dynamic_cast<const TcsConversionInterpolation*>(Conversion) ? ckInterpolation : ckTabular;
    for (int i = 0; i < p->GetCount(); ++i)
      rows.push_back({NumberText(p->GetInput(i)), NumberText(p->GetOutput(i))});
  } else if (auto* t = dynamic_cast<const TcsConversionText*>(Conversion)) {
    kind = ckText;
    for (int i = 0; i < t->GetCount(); ++i)
      rows.push_back({std::to_string(t->GetValue(i)), t->GetText(i)});
  } else if (auto* g = dynamic_cast<const TcsConversionTextRange*>(Conversion)) {
    kind = ckTextRange;
    for (int i = 0; i < g->GetCount(); ++i)
      rows.push_back(
          {NumberText(g->GetLowBound(i)), NumberText(g->GetHighBound(i)), g->GetText(i)});
  } else {
    // A conversion of another class leaves the form unchanged.
    return;
  }
  cbConversionType->SetItemIndex(kind);
  SetKindView(kind);
  for (size_t i = 0; i < params.size(); ++i) ParamEdits[i]->SetText(NumberText(params[i]));
  // The table kinds are those from ckInterpolation on, so a new kind with parameters only would
  // have to stand before it in the enum.
  if (kind >= ckInterpolation) {
    // One more row than there are entries, for the header: three points give 4 rows, and entry r
    // goes to row r + 1.
    gridConversionTable->SetRowCount(static_cast<int>(rows.size()) + 1);
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < rows[r].size(); ++c)
        gridConversionTable->SetCells(static_cast<int>(c), static_cast<int>(r) + 1, rows[r][c]);
    StretchTable();
  }
}

// Cells that hold only blanks count as empty.
bool TfrmConversion::RowEmpty(int Row) const {
  for (int c = 0; c < gridConversionTable->ColCount(); ++c)
    if (!Trim(gridConversionTable->Cells(c, Row)).empty()) return false;
  return true;
}

std::string TfrmConversion::ColumnName(int Col) const {
  const std::string header = gridConversionTable->Cells(Col, 0);
  // "Low (Double)" gives "Low"; a header without a bracket is used whole.
  return Trim(header.substr(0, header.find('(')));
}

void TfrmConversion::TableKeyDown(Word& Key) {
  TStringGrid& g = *gridConversionTable;
  // Down on the last row adds a row to type into. Key is not cleared, so the grid can still act on
  // the arrow itself.
  if (Key == VK_DOWN && g.Row() == g.RowCount() - 1) {
    g.SetRowCount(g.RowCount() + 1);
    // Blanked explicitly, so that the new row counts as empty whatever its cells held before.
    for (int c = 0; c < g.ColCount(); ++c) g.SetCells(c, g.RowCount() - 1, "");
    StretchTable();
  } else if (Key == VK_UP) {
    TrimTrailingEmptyRows();
  }
}

// Empty rows at the bottom below the selected one go; the header and one data row stay.
void TfrmConversion::TrimTrailingEmptyRows() {
  TStringGrid& g = *gridConversionTable;
  // With 6 rows, row 3 selected and rows 4 and 5 blank, count goes from 6 to 4 and stops there,
  // because row 3 is the selected one.
  int count = g.RowCount();
  while (count > 2 && count - 1 > g.Row() && RowEmpty(count - 1)) --count;
  if (count != g.RowCount()) g.SetRowCount(count);
}

void TfrmConversion::CompactTable() {
  TStringGrid& g = *gridConversionTable;
  // The last row filled so far. It cannot pass r, so moving a row up does not overwrite one still
  // to be read. With rows 1 and 3 filled and row 2 blank, row 3 moves to row 2 and the count
  // becomes 3.
  int filled = 0;
  for (int r = 1; r < g.RowCount(); ++r) {
    if (RowEmpty(r)) continue;
    ++filled;
    if (filled != r)
      for (int c = 0; c < g.ColCount(); ++c) {
        g.SetCells(c, filled, g.Cells(c, r));
        g.SetCells(c, r, "");
      }
  }
  // A table without entries keeps the header and one blank row, which CheckTable then reads as no
  // rows.
  g.SetRowCount(std::max(filled + 1, 2));
}

void TfrmConversion::Warn(const std::string& Text, TWinControl* Focus) {
  ProgramMessageDlg(Text, mtWarning, TMsgDlgButtons{mbOK}, 0, -1, -1, "");
  if (Focus && Focus->CanFocus()) Focus->SetFocus();
}

// Every shown parameter must read as a number; a linear factor A of 0 is refused as well, since
// the linear conversion cannot take it and would silently keep its own A and B.
bool TfrmConversion::CheckParameters(int Count) {
  for (int i = 0; i < Count; ++i) {
    double v = 0;
    // Only the linear A is refused at 0; linear B and the six rational parameters may be 0.
    const bool zeroFactor = Kind() == ckLinear && i == 0;
    if (!ReadsAsFloat(ParamEdits[i]->Text(), v) || (zeroFactor && v == 0)) {
      Warn("Parameter " + ParamLabels[i]->Caption() + " is in incorrect format!", ParamEdits[i]);
      return false;
    }
  }
  return true;
}

bool TfrmConversion::CheckTable(int Kind) {
  TStringGrid& g = *gridConversionTable;
  // Compacting first closes the gaps, so the count below covers entries only and the row number in
  // a message matches the grid the user sees.
  CompactTable();
  // Even an empty table has a blank row 1, so the row count alone would report one entry too many.
  const int rows = RowEmpty(1) ? 0 : g.RowCount() - 1;
  const bool numeric = Kind == ckInterpolation || Kind == ckTabular;
  // Messages kept verbatim ("at least 1 records!").
  const char* tooFew =
      Kind == ckInterpolation ? "Interpolation conversion table must contain at least 2 records!"
      : Kind == ckTabular     ? "Conversion table must contain at least 2 records!"
      : Kind == ckText        ? "Text conversion table must contain at least 1 records!"
                              : "Text range conversion table must contain at least 1 records!";
  if (rows < (numeric ? 2 : 1)) {
    Warn(tooFew, &g);
    return false;
  }
  // Selects the offending cell before the warning, so the user returns to it, and gives false for
  // the caller to pass on.
  auto fail = [&](int Col, int Row, const char* What) {
    g.SetCol(Col);
    g.SetRow(Row);
    Warn(ColumnName(Col) + " at row " + std::to_string(Row) + " value is " + What, &g);
    return false;
  };
  // In text tables the last column holds the text. The -1 of numeric tables matches no column, so
  // there the check for numbers covers the whole row.
  const int textCol = numeric ? -1 : g.ColCount() - 1;
  for (int r = 1; r <= rows; ++r)
    for (int c = 0; c < g.ColCount(); ++c) {
      const std::string cell = g.Cells(c, r);
      if (c == textCol) {
        if (Trim(cell).empty()) return fail(c, r, "empty!");
        continue;
      }
      double d = 0;
      int32_t n = 0;
      // A text table needs whole numbers as input, so "1.5" is refused there but accepted in the
      // other tables.
      const bool ok = Kind == ckText ? TryStrToInt(cell, n) : ReadsAsFloat(cell, d);
      if (!ok) return fail(c, r, "in incorrect format!");
    }
  return true;
}

// The modal result is set only after the check succeeds, so a failed one leaves the form open with
// the warning's field in focus.
void TfrmConversion::OkClick() {
  const int kind = Kind();
  const bool ok = kind == ckLinear     ? CheckParameters(2)
                  : kind == ckRational ? CheckParameters(6)
                                       : CheckTable(kind);
  if (ok) SetModalResult(mrOk);
}

// Reads the form without changing it and hands the new object to the caller. Table rows start at
// 1, below the header, and blank rows are skipped.
std::unique_ptr<TcsConversion> TfrmConversion::BuildConversion(TCCSReader* Reader) const {
  auto param = [this](int i) { return FloatOrZero(ParamEdits[i]->Text()); };
  const TStringGrid& g = *gridConversionTable;
  switch (Kind()) {
    case ckLinear: {
      auto c = std::make_unique<TcsConversionLinear>(Reader);
      c->SetParameters(param(0), param(1));
      return c;
    }
    case ckRational: {
      auto c = std::make_unique<TcsConversionRational>(Reader);
      c->SetParameters(param(0), param(1), param(2), param(3), param(4), param(5));
      return c;
    }
    case ckInterpolation:
    case ckTabular: {
      // Both kinds take their points through the base class, so only the creation differs.
      std::unique_ptr<TcsPointTable> c;
      if (Kind() == ckInterpolation)
        c = std::make_unique<TcsConversionInterpolation>(Reader);
      else
        c = std::make_unique<TcsConversionTabular>(Reader);
      for (int r = 1; r < g.RowCount(); ++r)
        if (!RowEmpty(r)) c->AddPoint(FloatOrZero(g.Cells(0, r)), FloatOrZero(g.Cells(1, r)));
      return c;
    }
    case ckText: {
      auto c = std::make_unique<TcsConversionText>(Reader);
      for (int r = 1; r < g.RowCount(); ++r)
        if (!RowEmpty(r)) c->AddEntry(StrToIntDef(g.Cells(0, r), 0), g.Cells(1, r));
      return c;
    }
    case ckTextRange: {
      // The text is the third column but the first argument of AddRange, hence the column order 2,
      // 0, 1.
      auto c = std::make_unique<TcsConversionTextRange>(Reader);
      for (int r = 1; r < g.RowCount(); ++r)
        if (!RowEmpty(r))
          c->AddRange(g.Cells(2, r), FloatOrZero(g.Cells(0, r)), FloatOrZero(g.Cells(1, r)));
      return c;
    }
    default:
      return nullptr;
  }
}

bool ExecuteConversionEditor(TcsData* EditedSignal, TcsData* Source, const TcsConversion* Current,
                             TConversionChoice& Choice) {
  // Created without an owner, so this pointer alone frees the form on both ways out.
  std::unique_ptr<TfrmConversion> form(TCustomForm::Create<TfrmConversion>(nullptr));
  // Must be set before the form is seeded, because both calls below fill the item list, which
  // leaves this signal out.
  form->EditedSignal = EditedSignal;
  if (Source)
    form->SelectItem(Source);
  else
    form->LoadConversion(Current);
  if (form->ShowModal() != mrOk) return false;
  // Reset only after OK, so Cancel leaves the caller's Choice as it was, and OK keeps nothing of
  // an earlier one.
  Choice = TConversionChoice();
  Choice.FromItem = form->cbSelectFromItem->Checked();
  if (Choice.FromItem)
    Choice.Source = form->SelectedSignal();
  else
    Choice.Conversion = form->BuildConversion(frmGlobal ? frmGlobal->CCSReader : nullptr);
  return true;
}

// The conversion side of the Measurement page: the table popup, the formula and table buttons
// and the conversion information of the selected channel.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "mainwindow/measurement/LiveScope.h"
#include "packs/AdvToolBar.h"

namespace {
// Each caller tests the result for null before using it, so a button that is not found only loses
// its state update.
packs::TAdvToolBarButton* Button(TfrmMain& F, const char* Name) {
  return F.Find<packs::TAdvToolBarButton>(Name);
}
}  // namespace

// Table names are cached in TableNames and read from the manager again only when Relist is set or
// the cache is empty, so a table added or renamed shows up only after a call with Relist true. The
// menu items themselves are rebuilt on each call, because the tick belongs to the channel selected
// at that moment.
void TLiveMeasurement::BuildConvTableMenu(bool Relist) {
  mainmgr::TConvTableManager& conv = *f_.ConvTableManager;
  if (Relist || TableNames.empty()) {
    TableNames.clear();
    TConvTableData t;
    for (int32_t i = 0; i < conv.GetTableCount(); ++i) {
      conv.GetTable(i, t);
      TableNames.push_back(t.Name);
    }
    std::sort(TableNames.begin(), TableNames.end());
  }
  if (!ConvTableMenu) ConvTableMenu = std::make_unique<vcl::TPopupMenu>(nullptr);
  vcl::TMenuItem& root = *ConvTableMenu->Items();
  root.Clear();
  std::string current;
  conv.GetChannelTable(-1, f_.MeasurementChannel, current);
  auto add = [&root](const std::string& Caption) {
    auto* item = new vcl::TMenuItem(nullptr);
    item->SetCaption(Caption);
    root.Add(item);
    return item;
  };
  for (const std::string& name : TableNames) {
    vcl::TMenuItem* item = add(name);
    // The tick also decides what a click does: ConvTableMenuClick takes a ticked item as a request
    // to switch that table off.
    item->SetChecked(!current.empty() && name == current);
    item->OnClick = [this](vcl::TObject* Sender) {
      ConvTableMenuClick(dynamic_cast<vcl::TMenuItem*>(Sender));
    };
  }
  add("-");
  add("Edit")->SetAction(f_.Find<vcl::TAction>("actConvTableEdit"));
  add("Not Use")->SetAction(f_.actSCNotUse);
}

// Works as a toggle on the current channel. Clicking an unticked table assigns it, and clicking
// the ticked one assigns the empty name, which leaves the channel without a table. In both cases
// name ends up as the table now in use, and CheckConvTableMenuItem brings the ticks and the button
// in line with it.
void TLiveMeasurement::ConvTableMenuClick(vcl::TMenuItem* Item) {
  if (!Item) return;
  if (auto* formula = Button(f_, "atbbFormula")) formula->Down = false;
  std::string name = Item->Caption();
  // VCL captions can carry '&' as an accelerator mark, which must not reach the manager as part of
  // a table name.
  std::erase(name, '&');
  mainmgr::TConvTableManager& conv = *f_.ConvTableManager;
  const int32_t slot = f_.MeasurementChannel;
  if (Item->Checked()) {
    conv.SetChannelTable("", slot, -1);
    name.clear();
  } else {
    conv.SetChannelTable(name, slot, -1);
    // A table and a formula in use exclude each other.
    TFormulaData f;
    conv.GetFormula(-1, slot, f, false);
    if (f.Use) {
      f.Use = false;
      conv.SetFormula(f, slot, -1);
    }
  }
  CheckConvTableMenuItem(name);
  // The conversion is changed even without an open log; only the redraw and the saving need one.
  if (current_) {
    current_->Scope->UpdateActiveSeries();
    current_->Manager->SaveToFiles(false);
  }
}

// Ticks the item called Name, unticks the other tables and holds the table button down only if one
// matched. An empty Name therefore clears all the ticks and releases the button. It ends with
// UpdateConversionInfo, so the manager must already hold the new assignment when this is called.
void TLiveMeasurement::CheckConvTableMenuItem(const std::string& Name) {
  bool matched = false;
  if (ConvTableMenu) {
    vcl::TMenuItem& root = *ConvTableMenu->Items();
    for (int i = 0; i < root.Count(); ++i) {
      vcl::TMenuItem& item = *root.Items(i);
      if (item.IsLine() || item.Caption() == "Edit" || item.Caption() == "Not Use") continue;
      const bool on = !Name.empty() && item.Caption() == Name;
      item.SetChecked(on);
      matched = matched || on;
    }
  }
  if (auto* tables = Button(f_, "atbbConvTables")) tables->Down = matched;
  UpdateConversionInfo();
}

// Switching a formula on removes the channel's table, the counterpart of ConvTableMenuClick
// switching the formula off. Switching it off leaves the table alone, which is why
// actSCNotUseExecute clears the table itself.
void TLiveMeasurement::SetFormulaUsed(bool Use) {
  mainmgr::TConvTableManager& conv = *f_.ConvTableManager;
  const int32_t slot = f_.MeasurementChannel;
  TFormulaData f;
  conv.GetFormula(-1, slot, f, Use);
  f.Use = Use;
  conv.SetFormula(f, slot, -1);
  if (Use) {
    conv.SetChannelTable("", slot, -1);
    CheckConvTableMenuItem("");
  }
  UpdateConversionInfo();
}

void TLiveMeasurement::actSCNotUseExecute() {
  if (auto* formula = Button(f_, "atbbFormula")) formula->Down = false;
  SetFormulaUsed(false);
  f_.ConvTableManager->SetChannelTable("", f_.MeasurementChannel, -1);
  CheckConvTableMenuItem("");
  if (current_) {
    current_->Scope->UpdateActiveSeries();
    current_->Manager->SaveToFiles(false);
  }
}

// Rebuilds ConversionInfo from the manager's state, in the order formula, table, function name. A
// formula counts only when it is both in use and defined; otherwise the table, if there is one, is
// shown.
void TLiveMeasurement::UpdateConversionInfo() {
  mainmgr::TConvTableManager& conv = *f_.ConvTableManager;
  const int32_t slot = f_.MeasurementChannel;
  std::string table;
  conv.GetChannelTable(-1, slot, table);
  TFormulaData f;
  conv.GetFormula(-1, slot, f, false);
  const bool formula = f.Use && f.Defined;
  ConversionInfo = {};
  ConversionInfo.Visible = formula || !table.empty();
  // Taken before the function name is considered, since a function is neither a table nor a
  // formula that could be switched off. Slot 17 with only a function name ends with Visible true
  // and NotUseEnabled false.
  ConversionInfo.NotUseEnabled = ConversionInfo.Visible;
  if (formula) {
    std::string text;
    TConvTableManager::FormulaToText(f, text);
    ConversionInfo.Label = "Formula";
    ConversionInfo.Text = "Y = " + text + (f.UnitsY.empty() ? std::string() : " , " + f.UnitsY);
  } else if (!table.empty()) {
    ConversionInfo.Label = "Conversion Table";
    ConversionInfo.Text = table;
  } else if (slot >= 16 && slot <= 19) {
    std::string function;
    conv.GetFunctionName(slot, function);
    if (!function.empty()) {
      ConversionInfo.Visible = true;
      ConversionInfo.Label = "Function";
      ConversionInfo.Text = function;
    }
  }
  // Comes last because it overrides whatever the branches above decided: for these slots, or this
  // product and board pair, the information stays hidden even if a table is assigned.
  if ((slot >= 78 && slot <= 85) || (f_.ProductType == 3 && f_.AdditionalBoard == 2))
    ConversionInfo.Visible = false;
}

// Makes Slot the current channel and brings the buttons, menu, actions and grid selection in line
// with it. MeasurementChannel has to be set first, because BuildConvTableMenu and
// UpdateConversionInfo read the channel from there. Without an open log nothing changes, not even
// the channel.
void TLiveMeasurement::rbConvTblClick(int32_t Slot) {
  if (!current_) return;
  f_.MeasurementChannel = Slot;
  f_.ConvTableManager->SetCurrentChannel(Slot);
  std::string table;
  f_.ConvTableManager->GetChannelTable(-1, Slot, table);
  BuildConvTableMenu(false);
  CheckConvTableMenuItem(table);
  TFormulaData f;
  f_.ConvTableManager->GetFormula(-1, Slot, f, false);
  if (auto* formula = Button(f_, "atbbFormula")) formula->Down = f.Use;
  if (auto* scope = Button(f_, "atbbScope"))
    scope->SetCaption(current_->Manager->FindSignal(Slot) ? "Scope Del" : "Scope Add");
  // Tables and formulas for voltage and digital-function channels on the Measurement page.
  const bool page = f_.PageCode == kPageMeasurement;
  const uint8_t kind = TfrmMain::ChannelKindOf(Slot);
  const bool tables = page && (kind == 0 || kind == 2);
  for (vcl::TAction* a : {f_.actConvTable, f_.actFormula})
    if (a) a->SetEnabled(tables);
  if (f_.actSCNotUse)
    f_.actSCNotUse->SetEnabled(tables && f_.ConvTableManager->HasConversion(Slot));
  for (vcl::TAction* a : {f_.actScopeAdd, f_.actScopeDel})
    if (a) a->SetEnabled(page);
  // Callers that start from the grid set KeepScopeSelection, so the rows the user has selected
  // there are not replaced.
  if (!KeepScopeSelection) SelectSlotRows(Slot);
}

// Needs an open log, which rbConvTblClick has checked. Column 3 holds the slot number as text, and
// row 0 is the heading.
void TLiveMeasurement::SelectSlotRows(int32_t Slot) {
  packs::TAdvColumnGrid& g = *current_->Scope->gridDetails;
  g.ClearRowSelect();
  for (int r = 1; r < g.RowCount(); ++r)
    if (g.Cells(3, r) == std::to_string(Slot)) g.SetRowSelect(r, true);
  current_->Scope->UpdateActiveSeries();
}

// Adds the channel to the log, or removes it if the log already has it. The second rbConvTblClick
// is needed because the action changes what the first one showed: after slot 5 is added, the
// button must change from "Scope Add" to "Scope Del" and the new row must be selected. Catching
// everything also ensures that KeepScopeSelection is reset.
void TLiveMeasurement::rbConvTblDblClick(int32_t Slot) {
  rbConvTblClick(Slot);
  KeepScopeSelection = true;
  try {
    if (current_ && current_->Manager->FindSignal(Slot))
      actScopeDelExecute();
    else
      actScopeAddExecute();
  } catch (...) {
    // A failing action is not reported further.
  }
  KeepScopeSelection = false;
  rbConvTblClick(Slot);
}

void TLiveMeasurement::lConvTblClick(vcl::TControl* Label, bool Double) {
  if (!Label || !Label->Parent() || f_.PageCode != kPageMeasurement) return;
  // The label's name without its first letter, prefixed "rb", names its radio button.
  const std::string name = "rb" + Label->Name().substr(1);
  vcl::TWinControl* parent = Label->Parent();
  for (int i = 0; i < parent->ControlCount(); ++i) {
    vcl::TControl* c = parent->Controls(i);
    if (c->Name() != name) continue;
    // Radio button tags are one above the slot, so tag 5 selects slot 4.
    const int32_t slot = static_cast<int32_t>(c->Tag()) - 1;
    if (Double)
      rbConvTblDblClick(slot);
    else
      rbConvTblClick(slot);
    return;
  }
}

// A Row above 0 takes precedence, and the slot is then read from that grid row; otherwise Slot is
// used as given. Rows whose slot cell does not start with a digit leave the channel as it was.
void TLiveMeasurement::SelectMeasurementChannel(int32_t Slot, int32_t Row) {
  if (SuppressChannelSelection || !current_) return;
  if (Row > 0) {
    const std::string cell = current_->Scope->gridDetails->Cells(3, Row);
    if (cell.empty() || !std::isdigit(static_cast<unsigned char>(cell[0]))) return;
    Slot = std::atoi(cell.c_str());
  }
  KeepScopeSelection = true;
  rbConvTblClick(Slot);
  KeepScopeSelection = false;
}

void TLiveMeasurement::dvFrameScopegridDetailsClickCell(int32_t Row, int32_t Col) {
  if (!current_ || Row < 1) return;
  TdvFrameScope& view = *current_->Scope;
  // The view handles the click first, because the item's Visible flag is read further down and has
  // to be the state after the click.
  view.gridDetailsClickCell(Row, Col);
  SelectMeasurementChannel(-1, Row);
  if (Col == 1) {
    // The shown flag of the row's item is the channel's Active flag.
    const std::string cell = view.gridDetails->Cells(3, Row);
    if (TPentrelSignal* s =
            cell.empty() ? nullptr : current_->Manager->FindSignal(std::atoi(cell.c_str()))) {
      if (TScopeCustomData* d = view.ItemOfRow(Row))
        s->Active = d->Visible;
      else
        s->Active = !s->Active;
    }
  }
  view.UpdateActiveSeries();
  // The arrow keys continue from this row.
  ClickedRow = Row;
  ClickedCol = Col;
}

void TLiveMeasurement::dvFrameScopegridDetailsKeyDown(uint16_t Key, bool Shift) {
  if (!current_ || (Key != 38 && Key != 40)) return;
  // With Shift held the row still moves, but the measurement channel stays.
  SuppressChannelSelection = Shift;
  // The row is kept between 1 and the last one: with a RowCount of 4, Down on row 3 stays on 3 and
  // Up on row 1 stays on 1. A grid with only its heading gives last = 0, and the inner max keeps
  // the row at 1.
  const int32_t last = current_->Scope->gridDetails->RowCount() - 1;
  ClickedRow =
      Key == 38 ? std::max(1, ClickedRow - 1) : std::min(std::max(1, last), ClickedRow + 1);
  SelectMeasurementChannel(-1, ClickedRow);
  SuppressChannelSelection = false;
}

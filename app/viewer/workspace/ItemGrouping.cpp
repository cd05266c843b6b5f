/*
 * Runs a dialog that edits a list of conversion rules and assigns one rule, or none, to each
 * signal of a recording. The rules live in rules_, and an item's assignment is held only as the
 * rule name in its grid row. Row n of either grid stands for element n - 1 of its vector. After
 * rules are added, removed or renamed, the grid is refilled, then the popup menu rebuilt, and only
 * then are the item rows refreshed, because that refresh looks names up in the menu. Showing the
 * form loads a preset or the shared list; hiding it writes the shared list back.
 */
#include "viewer/workspace/ItemGrouping.h"

#include <algorithm>

#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/workspace/FormControls.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// These numbers must follow the order of the headings and widths that BuildControls gives the
// rules grid.
enum { kRuleColName = 0, kRuleColMethod = 1, kRuleColRate = 2, kRuleColDescription = 3 };
// The rule column doubles as storage: drawing, refreshing and saving read an item's assignment
// back from its text.
enum {
  kItemColName = 0,
  kItemColUnits = 1,
  kItemColRule = 2,
  kItemColMethod = 3,
  kItemColRate = 4
};
constexpr const char* kNotApplicable = "N/A";
// The rate list entry a rule gets when it starts to need a rate ("200 ms" in the default list).
constexpr int kDefaultRateEntry = 5;

// Methods are kept as text, so this is an exact comparison with the first entry of the method
// table. Any other text counts as a method that needs a sampling rate.
bool ExtractsOriginal(const std::string& Method) { return Method == kConversionMethodTexts[0]; }

// Adds one row for the headings, so 3 rules give 4 grid rows and 0 rules leave the headings alone.
// A grid needs more rows than fixed rows, so the heading row is fixed again only once there is a
// data row below it.
void SetGridRows(TStringGrid& Grid, int DataRows) {
  Grid.SetRowCount(DataRows + 1);
  if (DataRows > 0 && Grid.FixedRows() == 0) Grid.SetFixedRows(1);
}

}  // namespace

// The method and rate lists are filled before any rule can be edited, since SetRuleMethod takes
// its default rate from the rate list. Rules are not loaded here but in FormShow, after SetVehicle
// has had a chance to supply the signals.
TfrmItemGrouping::TfrmItemGrouping(TComponent* AOwner) : TForm(AOwner) {
  SetName("frmItemGrouping");
  SetCaption("Item grouping");
  Position = poMainFormCenter;
  BuildControls();
  if (frmGlobal) frmGlobal->ApplyColorSchema(this);
  cbRuleMethod->Items().Clear();
  for (const char* m : kConversionMethodTexts) cbRuleMethod->Items().Add(m);
  TfrmGlobal::FillIntervalList(cbRuleRate->Items());
  SetGridRows(*gridGroups, 0);
  SetGridRows(*gridItems, 0);
  counter_ = 1;
  OnShow = [this](TObject*) { FormShow(); };
  OnHide = [this](TObject*) { FormHide(); };
}

void TfrmItemGrouping::BuildControls() {
  SetClientWidth(620);
  SetClientHeight(520);
  alActions = new TActionList(this);
  alActions->SetName("alActions");
  auto action = [this](const char* Name, const char* Caption, const char* Hint) {
    auto* a = new TAction(this);
    a->SetName(Name);
    a->SetCaption(Caption);
    a->SetHint(Hint);
    a->SetActionList(alActions);
    return a;
  };
  actCreate = action("actCreate", "Create", "Create new conversion rule");
  actDelete = action("actDelete", "Delete", "Remove selected rule");
  actDeleteAll = action("actDeleteAll", "Delete all", "Remove all rules");
  actSave = action("actSave", "Save", "Save vehicle conversion rules settings");
  actCancel = action("actCancel", "Cancel", "");
  actCancel->SetShortCut(ShortCut(VK_ESCAPE, {}));
  actCreate->OnExecute = [this](TObject*) { CreateRule(); };
  actDelete->OnExecute = [this](TObject*) { DeleteRule(); };
  actDeleteAll->OnExecute = [this](TObject*) { DeleteAllRules(); };
  actSave->OnExecute = [this](TObject*) { SaveClicked(); };
  // Derives the enabled state from modified_ on each action update, in agreement with SetModified,
  // which sets it at once.
  actSave->OnUpdate = [this](TObject*) { actSave->SetEnabled(modified_); };
  actSave->SetEnabled(false);
  actCancel->OnExecute = [this](TObject*) { SetModalResult(mrCancel); };

  // Panel captions stand in a header line above the panel's content.
  auto header = [this](TPanel* Panel, const std::string& Name, const std::string& Caption) {
    auto* l = PlaceControl<TLabel>(Panel, this, Name);
    l->SetCaption(Caption);
    l->SetBounds(8, 4, 400, 13);
  };
  pnlRules = PlaceControl<TPanel>(this, this, "pnlRules");
  pnlRules->SetBounds(0, 0, 620, 200);
  header(pnlRules, "lblRules", "Output channel conversion rules");
  pnlToolbar = PlaceControl<TPanel>(pnlRules, this, "tbItemGroups");
  pnlToolbar->SetCaption("");
  pnlToolbar->SetBounds(8, 20, 604, 30);
  // Each button is 80 wide with a gap of 4, so they start at 0, 84 and 168. The button name swaps
  // the action's three-letter prefix: actCreate gives btnCreate.
  int x = 0;
  for (auto [button, a] : {std::pair{&btnCreate, actCreate}, std::pair{&btnDelete, actDelete},
                           std::pair{&btnDeleteAll, actDeleteAll}}) {
    *button = PlaceControl<TButton>(pnlToolbar, this, "btn" + a->Name().substr(3));
    (*button)->SetAction(a);
    (*button)->ShowHint = true;
    (*button)->SetBounds(x, 2, 80, 25);
    x += 84;
  }
  gridGroups = PlaceControl<TStringGrid>(pnlRules, this, "gridGroups");
  gridGroups->SetBounds(8, 54, 604, 140);
  gridGroups->SetColCount(4);
  gridGroups->SetFixedCols(0);
  gridGroups->SetLeftCol(0);  // no fixed column: the first column shows
  gridGroups->Options = {goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goColSizing};
  const char* ruleHeads[] = {"Name", "Output method", "Sampling rate", "Description"};
  const int ruleWidths[] = {150, 140, 90, 100};
  for (int c = 0; c < 4; ++c) {
    gridGroups->SetCells(c, 0, ruleHeads[c]);
    gridGroups->SetColWidths(c, ruleWidths[c]);
  }
  // The click handler reads the current cell from the grid, so the editor opens on the cell the
  // click has just made current.
  gridGroups->OnClick = [this](TObject*) {
    RuleCellSelected(gridGroups->Col(), gridGroups->Row());
  };
  gridGroups->OnResize = [this](TObject*) {
    if (frmGlobal) frmGlobal->StretchGridColumn(gridGroups, kRuleColDescription);
  };
  gridGroups->OnDrawCell = [this](TObject*, int Col, int Row, TRect R, TGridDrawState) {
    DrawRuleCell(Col, Row, R);
  };

  // The editors sit over the rules grid's current cell while it is edited.
  edtRuleCell = PlaceControl<TEdit>(pnlRules, this, "edtRuleCell");
  edtRuleCell->SetVisible(false);
  // Enter and loss of focus both end in CommitCellEdit. Whichever comes second finds the editor
  // hidden and does nothing.
  edtRuleCell->OnKeyDown = [this](TObject*, Word& Key, TShiftState) {
    if (Key == VK_RETURN) CommitCellEdit();
  };
  edtRuleCell->OnExit = [this](TObject*) { CommitCellEdit(); };
  cbRuleMethod = PlaceControl<TComboBox>(pnlRules, this, "cbRuleMethod");
  cbRuleMethod->Style = csDropDownList;
  cbRuleMethod->SetVisible(false);
  // The choice applies to editRow_, the rule index RuleCellSelected stored when it opened the
  // list, and not to the grid's current row.
  cbRuleMethod->OnSelect = [this](TObject*) {
    if (cbRuleMethod->ItemIndex() >= 0)
      SetRuleMethod(editRow_, cbRuleMethod->Items()[cbRuleMethod->ItemIndex()]);
  };
  cbRuleRate = PlaceControl<TComboBox>(pnlRules, this, "cbRuleRate");
  cbRuleRate->Style = csDropDownList;
  cbRuleRate->SetVisible(false);
  cbRuleRate->OnSelect = [this](TObject*) {
    if (cbRuleRate->ItemIndex() >= 0)
      SetRuleRate(editRow_, cbRuleRate->Items()[cbRuleRate->ItemIndex()]);
  };

  splitter = PlaceControl<TSplitter>(this, this, "splitter");
  splitter->SetBounds(0, 200, 620, 4);
  pnlItems = PlaceControl<TPanel>(this, this, "pnlItems");
  pnlItems->SetBounds(0, 204, 620, 276);
  header(pnlItems, "lblItems", "Items");
  gridItems = PlaceControl<TStringGrid>(pnlItems, this, "gridItems");
  gridItems->SetBounds(8, 20, 604, 250);
  gridItems->SetColCount(5);
  gridItems->SetFixedCols(0);
  gridItems->SetLeftCol(0);  // no fixed column: the first column shows
  // Range and row selection let the user mark several items at once; AssignRule then works on the
  // whole marked block.
  gridItems->Options = {goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine,
                        goRangeSelect,   goRowSelect,     goColSizing};
  const char* itemHeads[] = {"Name", "Units", "Conversion rule", "Output method", "Sampling rate"};
  const int itemWidths[] = {150, 100, 120, 120, 90};
  for (int c = 0; c < 5; ++c) {
    gridItems->SetCells(c, 0, itemHeads[c]);
    gridItems->SetColWidths(c, itemWidths[c]);
  }
  gridItems->OnResize = [this](TObject*) {
    if (frmGlobal) frmGlobal->StretchGridColumn(gridItems, kItemColName);
  };
  gridItems->OnDrawCell = [this](TObject*, int Col, int Row, TRect R, TGridDrawState State) {
    DrawItemCell(Col, Row, R, State);
  };
  pmItems = new TPopupMenu(this);
  pmItems->SetName("pmItems");
  gridItems->SetPopupMenu(pmItems);

  btnOK = PlaceControl<TButton>(this, this, "btnOK");
  btnOK->SetCaption("OK");
  // The mrOk result is what FormHide checks to skip its question about unsaved changes.
  btnOK->ModalResult = mrOk;
  btnOK->SetBounds(456, 488, 75, 25);
  btnCancel = PlaceControl<TButton>(this, this, "btnCancel");
  btnCancel->SetAction(actCancel);
  btnCancel->Cancel = true;
  btnCancel->SetBounds(538, 488, 75, 25);
}

// The result ends in a slash so that callers can append a file name directly. DataFolder must
// itself end in a separator for the path to come out right.
std::string TfrmItemGrouping::RulesFolder() const { return DataFolder + "ConversionRules/"; }

std::string TfrmItemGrouping::VehicleName() const { return Root ? VehicleNameOf(*Root) : ""; }

void TfrmItemGrouping::SetModified(bool Value) {
  modified_ = Value;
  actSave->SetEnabled(Value);
}

// Fills the items grid with the signals of ARoot and sets them all to "Do not extract"; the preset
// name is only stored here and used by FormShow. items_ holds plain pointers to signals that ARoot
// owns, so those signals must stay alive while the form uses them. A null root gives an empty
// grid.
void TfrmItemGrouping::SetVehicle(TyvdRoot* ARoot, const std::string& APresetName) {
  Root = ARoot;
  PresetName = APresetName;
  items_.clear();
  if (Root)
    for (const auto& s : Root->Signals) items_.push_back(s.get());
  SetGridRows(*gridItems, static_cast<int>(items_.size()));
  for (size_t i = 0; i < items_.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    gridItems->SetCells(kItemColName, row, items_[i]->Name);
    gridItems->SetCells(kItemColUnits, row, items_[i]->Unit);
    SetItemRule(row, -1);
  }
}

// ------------------------------------------------------------------------------ lifecycle

// Items set to "Do not extract" are drawn in grey, lighter on the selection colour.
void TfrmItemGrouping::DrawItemCell(int Col, int Row, const TRect& R, TGridDrawState State) {
  // Heading rows are left as the grid draws them.
  if (Row < gridItems->FixedRows()) return;
  TCanvas& c = gridItems->Canvas();
  const bool selected = State.Contains(gdSelected);
  const bool excluded = gridItems->Cells(kItemColRule, Row) == kDoNotExtract;
  c.Brush().Color = selected ? clHighlight : clWindow;
  c.FillRect(R);
  c.Font().SetColor(excluded ? (selected ? TColor(0xE0E0E0) : TColor(0xA0A0A0))
                             : (selected ? clHighlightText : clWindowText));
  c.TextRect(R, R.Left + 2, R.Top + 2, gridItems->Cells(Col, Row));
}

// The whole row of the current cell is drawn in the selection colours, the other rows normally.
void TfrmItemGrouping::DrawRuleCell(int Col, int Row, const TRect& R) {
  if (Row < gridGroups->FixedRows()) return;
  TCanvas& c = gridGroups->Canvas();
  // Without row selection in this grid's options, the draw state would mark just one cell, so the
  // row number is compared instead.
  const bool current = Row == gridGroups->Row();
  c.Brush().Color = current ? clHighlight : clWindow;
  c.FillRect(R);
  c.Font().SetColor(current ? clHighlightText : clWindowText);
  c.TextRect(R, R.Left + 1, R.Top + 1, gridGroups->Cells(Col, Row));
}

void TfrmItemGrouping::FormShow() {
  if (frmGlobal) {
    frmGlobal->StretchGridColumn(gridGroups, kRuleColDescription);
    frmGlobal->StretchGridColumn(gridItems, kItemColName);
  }
  const std::string vehicle = VehicleName();
  // The vehicle name is tested first, so a recording without one never looks for a file called
  // just ".vcr".
  const bool vehiclePreset = !vehicle.empty() && FileExists(RulesFolder() + vehicle + ".vcr");
  // The preset name has three cases. Empty means the vehicle's own preset if its file exists,
  // otherwise the shared list. A name such as " City " loads City.vcr. A name of blanks alone
  // picks the shared list even when the vehicle has a preset.
  if (PresetName.empty()) {
    if (vehiclePreset)
      LoadVehicleRules(vehicle + ".vcr");
    else
      LoadRulesList(kRulesListFile);
  } else if (!Trim(PresetName).empty()) {
    LoadVehicleRules(Trim(PresetName) + ".vcr");
  } else {
    LoadRulesList(kRulesListFile);
  }
  // The loaders return early when their file is missing, so the menu is built here as well;
  // otherwise it could lack even the "Do not extract" entry.
  RebuildMenu();
  SetModified(false);
}

void TfrmItemGrouping::FormHide() {
  // An edit still open in a cell must reach rules_ before the list is written, or the file would
  // hold the old text.
  CommitCellEdit();
  // The shared list is written however the form was closed, Cancel included. The question below
  // concerns only the vehicle preset, which also holds the item assignments.
  SaveRulesList(kRulesListFile);
  if (modified_ && ModalResult() != mrOk &&
      ProgramMessageDlg("Do you want to keep vehicle conversion rules settings?", mtConfirmation,
                        TMsgDlgButtons{mbYes, mbNo}, 0, -1, -1, "") == mrYes)
    actSave->Execute();
}

void TfrmItemGrouping::SaveClicked() {
  std::string file;
  // When the dialog is cancelled, modified_ keeps its value and the changes still count as
  // unsaved.
  if (!frmGlobal || !frmGlobal->ExecuteTemplateDialog(1, VehicleName(), file, true)) return;
  SaveVehicleRules(file);
  SetModified(false);
}

void TfrmItemGrouping::Fail(const std::string& Text) {
  ProgramMessageDlg(Text, mtError, TMsgDlgButtons{mbOK}, 0, -1, -1, "");
}

// ------------------------------------------------------------------------------ rule rows

void TfrmItemGrouping::ShowRules() {
  // Copies rules_ into the grid and never reads back from it, so a change has to be made in rules_
  // first to survive the next call.
  SetGridRows(*gridGroups, static_cast<int>(rules_.size()));
  for (size_t i = 0; i < rules_.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    const TdvRuleRow& r = rules_[i];
    gridGroups->SetCells(kRuleColName, row, r.Name);
    gridGroups->SetCells(kRuleColMethod, row, r.Method);
    gridGroups->SetCells(kRuleColRate, row, r.Rate);
    gridGroups->SetCells(kRuleColDescription, row, r.Description);
  }
}

// Ignores case, so "itemgroup1" finds "ItemGroup1". Returns the index of the first match, or -1,
// which SetItemRule takes as no rule.
int TfrmItemGrouping::FindRule(const std::string& Name) const {
  for (size_t i = 0; i < rules_.size(); ++i)
    if (CompareText(rules_[i].Name, Name) == 0) return static_cast<int>(i);
  return -1;
}

// Counts upwards until a name is free. With ItemGroup1 and ItemGroup2 already loaded, the first
// call returns ItemGroup3 and leaves the counter at 4. The counter does not go back, so names
// freed by a deletion are not handed out again while the form exists.
std::string TfrmItemGrouping::NewRuleName() {
  std::string name;
  do name = "ItemGroup" + std::to_string(counter_++);
  while (FindRule(name) >= 0);
  return name;
}

void TfrmItemGrouping::CreateRule() {
  CommitCellEdit();
  // A new rule starts with the first method, which takes no rate, hence the empty rate text.
  rules_.push_back({NewRuleName(), kConversionMethodTexts[0], "", ""});
  ShowRules();
  RebuildMenu();
}

void TfrmItemGrouping::DeleteRule() {
  CommitCellEdit();
  // The heading is row 0, so a grid without rules gives -1 and the call ends before the question
  // is asked.
  const int index = gridGroups->Row() - 1;
  if (index < 0 || index >= RuleCount()) return;
  if (ProgramMessageDlg("Selected conversion rules will be removed. Are you sure?", mtConfirmation,
                        TMsgDlgButtons{mbYes, mbNo}, 0, -1, -1, "") != mrYes)
    return;
  rules_.erase(rules_.begin() + index);
  ShowRules();
  // Rules after the erased one move down by one, and the menu entries carry indexes, so they must
  // be rebuilt. Items that used the erased rule then find no entry of that name and fall back to
  // "Do not extract".
  RebuildMenu();
  RefreshItemRules();
}

void TfrmItemGrouping::DeleteAllRules() {
  CommitCellEdit();
  if (ProgramMessageDlg("All conversion rules will be removed. Are you sure?", mtConfirmation,
                        TMsgDlgButtons{mbYes, mbNo}, 0, -1, -1, "") != mrYes)
    return;
  rules_.clear();
  ShowRules();
  RebuildMenu();
  // No rule can match any more, so the rows are reset directly without a lookup by name.
  for (int row = 1; row <= static_cast<int>(items_.size()); ++row) SetItemRule(row, -1);
}

// A click on a rules cell puts its editor over it: the name and description edit, the method
// list, and the rate list for the methods that take a rate.
void TfrmItemGrouping::RuleCellSelected(int Col, int Row) {
  // Commits first because the pending edit still needs the old editRow_ and editCol_, which are
  // overwritten further down. It may also rename a rule, so the rule is read only afterwards.
  CommitCellEdit();
  for (TWinControl* e : std::initializer_list<TWinControl*>{edtRuleCell, cbRuleMethod, cbRuleRate})
    e->SetVisible(false);
  const int index = Row - 1;
  if (index < 0 || index >= RuleCount()) return;
  const TdvRuleRow& r = rules_[static_cast<size_t>(index)];
  TRect cell = gridGroups->CellRect(Col, Row);
  TWinControl* editor = nullptr;
  if (Col == kRuleColName || Col == kRuleColDescription) {
    edtRuleCell->SetText(Col == kRuleColName ? r.Name : r.Description);
    editor = edtRuleCell;
  } else if (Col == kRuleColMethod) {
    cbRuleMethod->SetItemIndex(cbRuleMethod->Items().IndexOf(r.Method));
    // A method text that is not in the list gives index -1, and the list opens with nothing
    // selected.
    editor = cbRuleMethod;
  } else if (Col == kRuleColRate && !ExtractsOriginal(r.Method)) {
    cbRuleRate->SetItemIndex(cbRuleRate->Items().IndexOf(r.Rate));
    editor = cbRuleRate;
  }
  if (!editor) return;
  editRow_ = index;
  editCol_ = Col;
  oldName_ = r.Name;
  // The cell rectangle is relative to the grid while the editors are children of the panel, so the
  // grid's offset is added. With the grid at 8, 54, a cell at 150, 20 puts the editor at 158, 74.
  // Narrow columns still get an editor 60 wide.
  editor->SetBounds(gridGroups->Left() + cell.Left, gridGroups->Top() + cell.Top,
                    std::max(cell.Right - cell.Left, 60), 21);
  editor->SetVisible(true);
  if (editor->CanFocus()) editor->SetFocus();
}

void TfrmItemGrouping::CommitCellEdit() {
  if (!edtRuleCell->Visible() || editRow_ < 0 || editRow_ >= RuleCount()) return;
  // Row and column are copied and the editor state cleared before the change is applied. The
  // rename may show a warning, and a focus change during it could call this method again; the
  // hidden editor then stops the second call.
  const int row = editRow_, col = editCol_;
  edtRuleCell->SetVisible(false);
  editRow_ = editCol_ = -1;
  if (col == kRuleColName)
    RenameRule(row, edtRuleCell->Text());
  else if (col == kRuleColDescription) {
    rules_[static_cast<size_t>(row)].Description = edtRuleCell->Text();
    ShowRules();
  }
}

void TfrmItemGrouping::RenameRule(int Index, const std::string& Name) {
  TdvRuleRow& r = rules_[static_cast<size_t>(Index)];
  if (Name == r.Name) return;
  // The lookup ignores case, so a rule can match itself. Changing "speed" to "Speed" finds the
  // same index and is allowed, while taking another rule's name is refused and the old name stays.
  const int other = FindRule(Name);
  if (other >= 0 && other != Index) {
    ProgramMessageDlg("Group names have to be unique!", mtWarning, TMsgDlgButtons{mbOK}, 0, -1, -1,
                      "");
    return;
  }
  // A copy is needed because r refers to the element that the next line overwrites, and the items
  // are still listed under the old name.
  const std::string old = r.Name;
  r.Name = Name;
  ShowRules();
  RebuildMenu();
  // Items refer to their rule by name, so their cells must take the new name before
  // RefreshItemRules looks it up. Left unchanged, they would drop to "Do not extract".
  for (int row = 1; row <= static_cast<int>(items_.size()); ++row)
    if (CompareText(gridItems->Cells(kItemColRule, row), old) == 0)
      gridItems->SetCells(kItemColRule, row, Name);
  RefreshItemRules();
  SetModified(true);
}

void TfrmItemGrouping::SetRuleMethod(int Index, const std::string& Method) {
  if (Index < 0 || Index >= RuleCount()) return;
  TdvRuleRow& r = rules_[static_cast<size_t>(Index)];
  r.Method = Method;
  // Keeps rate and method consistent. Going to the first method empties the rate; leaving it fills
  // in the default entry, provided the list is long enough. Changing between two methods that both
  // take a rate keeps the rate already chosen.
  if (ExtractsOriginal(Method))
    r.Rate.clear();
  else if (r.Rate.empty() && cbRuleRate->Items().Count() > kDefaultRateEntry)
    r.Rate = cbRuleRate->Items()[kDefaultRateEntry];
  cbRuleMethod->SetVisible(false);
  ShowRules();
  // Item rows hold copies of the method and rate, so they are filled again. The menu can stay as
  // it is, because no name or index has changed.
  RefreshItemRules();
  SetModified(true);
}

void TfrmItemGrouping::SetRuleRate(int Index, const std::string& Rate) {
  if (Index < 0 || Index >= RuleCount()) return;
  rules_[static_cast<size_t>(Index)].Rate = Rate;
  cbRuleRate->SetVisible(false);
  ShowRules();
  RefreshItemRules();
  SetModified(true);
}

// ------------------------------------------------------------------------------ items

void TfrmItemGrouping::RebuildMenu() {
  // Entry 0 is "Do not extract" and entry i + 1 is rule i. The tag holds the rule index plus one,
  // so -1 becomes 0. Each click handler captures its index by value, which is valid only until
  // rules_ gains, loses or reorders elements.
  pmItems->Items()->Clear();
  auto add = [this](const std::string& Caption, const std::string& Hint, int Rule) {
    auto* m = new TMenuItem(pmItems);
    m->SetCaption(Caption);
    m->Hint = Hint;
    m->SetTag(Rule + 1);
    m->OnClick = [this, Rule](TObject*) { AssignRule(Rule); };
    pmItems->Items()->Add(m);
  };
  add(kDoNotExtract, "Do not extract selected item(s)", -1);
  for (int i = 0; i < RuleCount(); ++i)
    add(rules_[static_cast<size_t>(i)].Name,
        "Use rule " + rules_[static_cast<size_t>(i)].Name + " for selected item(s)", i);
}

// Writes the rule's name, method and rate into an item row. ItemRow counts from 1 because of the
// headings. Any index outside rules_, including the -1 of a failed lookup, gives "Do not extract"
// with N/A in the other two cells.
void TfrmItemGrouping::SetItemRule(int ItemRow, int Rule) {
  const bool none = Rule < 0 || Rule >= RuleCount();
  const TdvRuleRow* r = none ? nullptr : &rules_[static_cast<size_t>(Rule)];
  gridItems->SetCells(kItemColRule, ItemRow, none ? kDoNotExtract : r->Name);
  gridItems->SetCells(kItemColMethod, ItemRow, none ? kNotApplicable : r->Method);
  gridItems->SetCells(kItemColRate, ItemRow, none ? kNotApplicable : r->Rate);
}

void TfrmItemGrouping::AssignRule(int Rule) {
  const TGridRect sel = gridItems->Selection();
  // The selection is limited to rows that hold items. With 2 items, a selection from row 0 to row
  // 3 changes rows 1 and 2, and with no items the loop does not run.
  for (int row = std::max(sel.Top, 1); row <= sel.Bottom && row <= static_cast<int>(items_.size());
       ++row)
    SetItemRule(row, Rule);
  SetModified(true);
}

// Looks up each item's rule name among the menu captions and copies the current method and rate of
// that rule. It depends on a menu that matches rules_, so RebuildMenu has to come first after any
// change of names or indexes.
void TfrmItemGrouping::RefreshItemRules() {
  for (int row = 1; row <= static_cast<int>(items_.size()); ++row) {
    const std::string name = gridItems->Cells(kItemColRule, row);
    int rule = -1;
    // Starts after the "Do not extract" entry; an item with that text normally matches nothing and
    // keeps -1. A match at entry 2 has tag 2 and therefore yields rule 1.
    for (int m = 1; m < pmItems->Items()->Count(); ++m)
      if (CompareText(pmItems->Items()->Items(m)->Caption(), name) == 0) {
        rule = static_cast<int>(pmItems->Items()->Items(m)->Tag()) - 1;
        break;
      }
    SetItemRule(row, rule);
  }
}

// ------------------------------------------------------------------------------ files

void TfrmItemGrouping::LoadRulesList(const std::string& FileName) {
  const std::string path = RulesFolder() + FileName;
  // A missing file is no error: the rules and assignments already in the form stay as they are.
  if (!FileExists(path)) return;
  try {
    rules_ = ReadRulesList(path);
  } catch (const std::exception&) {
    // After a failed read the code below still runs with an empty list, so the grid and menu agree
    // with rules_ and the items lose their rules.
    rules_.clear();
    Fail("Conversion rules file cannot be opened!");
  }
  ShowRules();
  RebuildMenu();
  RefreshItemRules();
}

void TfrmItemGrouping::LoadVehicleRules(const std::string& FileName) {
  const std::string path = RulesFolder() + FileName;
  if (!FileExists(path)) return;
  rules_.clear();
  try {
    // Rule sections are added as they are met, and an item section looks its rule up among those
    // read so far. A preset must therefore list a rule before the items that use it; an item that
    // comes earlier ends up as "Do not extract".
    for (const TdvPresetSection& p : ReadVehiclePreset(path)) {
      if (p.IsRule) {
        rules_.push_back(p.Rule);
        continue;
      }
      const TyvdSignal* item = Root ? PresetItem(*Root, p) : nullptr;
      // The position in items_ gives the grid row, so the item at index 4 is row 5. Sections whose
      // signal is not in this recording are skipped.
      const auto at = std::find(items_.begin(), items_.end(), item);
      if (!item || at == items_.end()) continue;
      SetItemRule(static_cast<int>(at - items_.begin()) + 1, FindRule(p.RuleName));
    }
  } catch (const std::exception&) {
    rules_.clear();
    Fail("Vehicle conversion rules settings cannot be loaded!");
  }
  ShowRules();
  RebuildMenu();
  // Also reaches items the preset does not mention: they keep their earlier rule name if a loaded
  // rule has it, and otherwise lose the assignment.
  RefreshItemRules();
}

void TfrmItemGrouping::SaveRulesList(const std::string& FileName) {
  try {
    // Creates the folder when it does not exist yet, so that the first save can succeed. Only the
    // rules are written here, without item assignments.
    ForceDirectories(RulesFolder());
    WriteRulesList(RulesFolder() + FileName, rules_);
  } catch (const std::exception&) {
    Fail("Saving conversion rules file failed!");
  }
}

// Here FileName is used as given, without the rules folder in front. Every item is written, with
// its handle, name, path and the text of its rule cell, so items without a rule are stored as "Do
// not extract".
void TfrmItemGrouping::SaveVehicleRules(const std::string& FileName) {
  std::vector<TdvItemRule> items;
  for (size_t i = 0; i < items_.size(); ++i)
    items.push_back({items_[i]->GetItemHandle(), items_[i]->Name, items_[i]->FullPath(),
                     gridItems->Cells(kItemColRule, static_cast<int>(i) + 1)});
  try {
    WriteVehiclePreset(FileName, rules_, items);
    // Set only once the write has succeeded, so a failed save leaves the previous name in place.
    SavedPresetName = TfrmGlobal::ExtractFileNameWithoutExt(FileName);
  } catch (const std::exception&) {
    Fail("Saving conversion rules file failed!");
  }
}

void TfrmItemGrouping::ReadChannelSettings(const std::string& FileName,
                                           TdvChannelsSettings& Settings) {
  TdvConversionRules rules;
  // Cleared first, so a form without a recording returns empty settings and not the caller's old
  // ones.
  Settings.clear();
  // The leading :: selects the free function over this method of the same name. The rules it reads
  // go into a local that is dropped, so the rules shown in the form do not change.
  if (Root) ::ReadChannelSettings(*Root, FileName, Settings, rules);
}

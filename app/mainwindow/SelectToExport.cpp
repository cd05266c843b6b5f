// The export's channel selection form.
#include "mainwindow/SelectToExport.h"

#include <algorithm>
#include <cstdlib>

#include "module/ApplyAppManager.h"
#include "vcl/IniFiles.h"

namespace {

// Removes every plus sign, wherever it stands, so "A+B+" becomes "AB".
std::string WithoutPlus(std::string Text) {
  Text.erase(std::remove(Text.begin(), Text.end(), '+'), Text.end());
  return Text;
}

}  // namespace

const std::vector<std::string>& TfrmSelectToExport::Captions() {
  static const std::vector<std::string> captions = {
      "Pentrel",     "Colwen48",   "Ostrel08",    "Ostrel16",  "Ostrel32", "PentrelPulse",
      "PentrelVolt", "PentrelRTD", "PentrelIEPE", "Brenmoor8", "Sarvik"};
  return captions;
}

TfrmSelectToExport::TfrmSelectToExport(vcl::TComponent* Owner, std::string IniFolder)
    : vcl::TForm(Owner), iniFolder_(std::move(IniFolder)) {
  SetName("frmSelectToExport");
  SetCaption("Select Channels To Export");
  pcDevices = new vcl::TPageControl(this);
  pcDevices->SetName("pcDevices");
  pcDevices->SetParent(this);
  for (const std::string& caption : Captions()) {
    auto* tab = new vcl::TTabSheet(this);
    tab->SetPageControl(pcDevices);
    tab->SetCaption(caption);
    tab->SetTabVisible(false);
    auto* grid = new packs::TAdvStringGrid(this);
    grid->SetParent(tab);
    grid->SetColCount(7);
    grid->SetRowCount(1);
    grid->SetDefaultRowHeight(20);
    // Columns 1, 5 and 6 get width 0: they stay out of sight, but 5 and 6 still carry the counts
    // and row numbers that the click handlers read back.
    for (int col : {1, 5, 6}) grid->SetColWidths(col, 0);
    tabs_.push_back(tab);
    grids_.push_back(grid);
    // One entry for the header row, so that shown_[tab] is indexed by grid row; AddDevice must
    // append one entry for each row it adds.
    shown_.emplace_back(1, true);
  }
  cbIncludeSerial = new vcl::TCheckBox(this);
  cbIncludeSerial->SetName("cbIncludeSerial");
  cbIncludeSerial->SetCaption("Include serial number");
  cbIncludeSerial->SetParent(this);
  btnOk = new vcl::TButton(this);
  btnOk->SetName("btnOk");
  btnOk->SetCaption("Export");
  btnOk->SetParent(this);
  btnCancel = new vcl::TButton(this);
  btnCancel->SetName("btnCancel");
  btnCancel->SetCaption("Cancel");
  btnCancel->SetParent(this);
  btnCancel->SetVisible(false);
  OnShow = [this](vcl::TObject* s) { FormShow(s); };
  ApplyMainFormStyle(this);
}

// Plus signs are dropped on both sides before comparing; otherwise the match is exact, including
// case, and the first matching tab wins.
int TfrmSelectToExport::TabOf(const std::string& Name) const {
  for (size_t i = 0; i < tabs_.size(); ++i)
    if (WithoutPlus(tabs_[i]->Caption()) == WithoutPlus(Name)) return static_cast<int>(i);
  return -1;
}

// The folder is joined as it stands, so it must end with a separator. Tab is not checked here: a
// -1 from TabOf must not get this far.
std::string TfrmSelectToExport::FileOf(int Tab) const {
  return iniFolder_ + "SelectToExport_" + tabs_[Tab]->Caption() + ".ini";
}

bool TfrmSelectToExport::AddDevice(const std::string& DeviceTypeName,
                                   const std::vector<TExportGroup>& Groups) {
  const int tab = TabOf(DeviceTypeName);
  if (tab < 0 || Groups.empty()) return false;
  // A second module of the same type shares the type's rows and selection file.
  if (tabs_[tab]->TabVisible()) return true;
  packs::TAdvStringGrid& g = *grids_[tab];
  TExportSelectionFile file(FileOf(tab));
  for (const TExportGroup& group : Groups) {
    // A group takes one row plus one per channel. With only the header present, a group of 3
    // channels gets row 1, its channels rows 2 to 4, and the next group starts at row 5.
    const int groupRow = g.RowCount();
    g.SetRowCount(groupRow + 1 + static_cast<int>(group.Channels.size()));
    g.SetCells(0, groupRow, "-");
    g.SetCells(2, groupRow, group.Name);
    g.SetCells(4, groupRow, file.IsSelected(group.Name, "") ? "1" : "0");
    g.SetCells(5, groupRow, std::to_string(group.Channels.size()));
    shown_[tab].push_back(true);
    for (size_t i = 0; i < group.Channels.size(); ++i) {
      const int row = groupRow + 1 + static_cast<int>(i);
      g.SetCells(3, row, group.Channels[i].Name);
      g.SetCells(4, row, file.IsSelected(group.Name, group.Channels[i].Name) ? "1" : "0");
      // The channel row remembers its group row, which is how ClickTick finds the group box to
      // update.
      g.SetCells(6, row, std::to_string(groupRow));
      shown_[tab].push_back(true);
    }
  }
  tabs_[tab]->SetTabVisible(true);
  return true;
}

bool TfrmSelectToExport::AnyTabVisible() const {
  for (const auto* t : tabs_)
    if (t->TabVisible()) return true;
  return false;
}

bool TfrmSelectToExport::IsTicked(int Tab, int Row) const {
  return grids_[Tab]->Cells(4, Row) == "1";
}

// Row may be out of range and then counts as not shown; Tab must be valid.
bool TfrmSelectToExport::IsRowShown(int Tab, int Row) const {
  return Row >= 0 && Row < static_cast<int>(shown_[Tab].size()) && shown_[Tab][Row];
}

void TfrmSelectToExport::SetTick(int Tab, int Row, bool Ticked) {
  grids_[Tab]->SetCells(4, Row, Ticked ? "1" : "0");
}

// Only group rows have text in column 0, so a click on a channel row or on the header changes
// nothing. Collapsing keeps the rows and sets their height to 0; expanding gives back the default
// height of 20.
void TfrmSelectToExport::ClickNode(int Tab, int Row) {
  packs::TAdvStringGrid& g = *grids_[Tab];
  const int count = std::atoi(g.Cells(5, Row).c_str());
  if (g.Cells(0, Row).empty()) return;
  const bool expand = g.Cells(0, Row) == "+";
  g.SetCells(0, Row, expand ? "-" : "+");
  for (int i = 1; i <= count && Row + i < g.RowCount(); ++i) {
    shown_[Tab][Row + i] = expand;
    g.SetRowHeights(Row + i, expand ? 20 : 0);
  }
}

void TfrmSelectToExport::FormShow(vcl::TObject*) {
  for (auto* t : tabs_)
    if (t->TabVisible()) {
      pcDevices->SetActivePage(t);
      break;
    }
  for (size_t tab = 0; tab < grids_.size(); ++tab) {
    packs::TAdvStringGrid& g = *grids_[tab];
    for (int row = 1; row < g.RowCount(); ++row) {
      if (g.Cells(0, row).empty()) continue;
      const int count = std::atoi(g.Cells(5, row).c_str());
      // Starts as true, so a group without channels counts as fully ticked and is collapsed.
      bool all = true;
      for (int i = 1; i <= count && row + i < g.RowCount(); ++i)
        all = all && IsTicked(static_cast<int>(tab), row + i);
      // The check for "-" matters because ClickNode toggles: without it, showing the form a second
      // time would open the groups that are already collapsed.
      if ((all || !IsTicked(static_cast<int>(tab), row)) && g.Cells(0, row) == "-")
        ClickNode(static_cast<int>(tab), row);
    }
  }
}

// A group row passes its new state to all its channels. A channel row instead sets the group box
// to whether at least one channel is still ticked: with 3 channels and one ticked, unticking that
// one unticks the group too.
void TfrmSelectToExport::ClickTick(int Tab, int Row) {
  packs::TAdvStringGrid& g = *grids_[Tab];
  if (Row < 1 || Row >= g.RowCount()) return;
  const bool ticked = !IsTicked(Tab, Row);
  SetTick(Tab, Row, ticked);
  if (!g.Cells(0, Row).empty()) {
    const int count = std::atoi(g.Cells(5, Row).c_str());
    for (int i = 1; i <= count && Row + i < g.RowCount(); ++i) SetTick(Tab, Row + i, ticked);
    return;
  }
  const int groupRow = std::atoi(g.Cells(6, Row).c_str());
  // An empty column 6 reads as 0, and row 0 is the header, so there is no group to update.
  if (groupRow < 1) return;
  const int count = std::atoi(g.Cells(5, groupRow).c_str());
  bool any = false;
  for (int i = 1; i <= count && groupRow + i < g.RowCount(); ++i)
    any = any || IsTicked(Tab, groupRow + i);
  SetTick(Tab, groupRow, any);
}

void TfrmSelectToExport::FormCloseOk() {
  for (size_t tab = 0; tab < tabs_.size(); ++tab) {
    if (!tabs_[tab]->TabVisible()) continue;
    packs::TAdvStringGrid& g = *grids_[tab];
    vcl::TMemIniFile ini(FileOf(static_cast<int>(tab)));
    // Carries the name from a group row down to the channel rows below it; this relies on
    // AddDevice placing each group row directly before its channels.
    std::string group;
    for (int row = 1; row < g.RowCount(); ++row) {
      const bool ticked = IsTicked(static_cast<int>(tab), row);
      if (!g.Cells(0, row).empty()) {
        group = g.Cells(2, row);
        // The group's own box is stored in the group's section under the group's name, beside the
        // entries of its channels.
        ini.WriteBool(group, group, ticked);
      } else {
        ini.WriteBool(group, g.Cells(3, row), ticked);
      }
    }
    // TMemIniFile collects the writes in memory; without this call nothing reaches the disk.
    ini.UpdateFile();
  }
}

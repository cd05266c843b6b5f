// The loaded-files panel: one row per file of the scope's items with its common time offset,
// the file-level commands (remove, show, hide, time offset, selection), the frame's caption
// with the file count, and the collections of items other forms take from the scope.
#include <algorithm>
#include <cmath>

#include "vcl/StrUtils.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/scope/ScopeForms.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

void TdvFrameScope::BuildFilesPanel() {
  gridFiles->SetAlign(alClient);
  gridFiles->MultiRowSelect = true;
  gridFiles->SetFixedCols(0);
  // RefreshFilesGrid writes its cells by the colFile constants, so the order here has to agree
  // with them.
  const std::pair<const char*, int> columns[] = {
      {"ID", 20}, {"File name", 80}, {"Time offset", 100}, {"File path", 200}};
  for (const auto& [caption, width] : columns) gridFiles->AddColumn(caption, width);
  gridFiles->SetRowCount(1);
  for (int c = 0; c < 4; ++c) gridFiles->SetCells(c, 0, columns[c].first);
  const char* actions[][3] = {
      {"actRemoveFile", "Remove file(s) items", "Remove items from selected file(s)"},
      {"actShowFile", "Show file(s) items", ""},
      {"actHideFile", "Hide file(s) items", ""},
      {"actSelectAllFiles", "Select all files", ""},
      {"actDeselectAllFiles", "Deselect all files", ""},
      {"actInvertSelectionFiles", "Invert selection", ""},
      {"actFileProperties", "File properties", "Show detailed file properties"},
  };
  // The actions must exist before the lines below fetch them by name to attach their handlers.
  for (auto& d : actions) {
    auto* a = new TAction(this);
    a->SetName(d[0]);
    a->SetCaption(d[1]);
    a->SetHint(d[2]);
    a->SetActionList(ActionList);
  }
  Action("actRemoveFile")->OnExecute = [this](TObject*) { actRemoveFileExecute(); };
  Action("actShowFile")->OnExecute = [this](TObject*) { ShowFiles(true); };
  Action("actHideFile")->OnExecute = [this](TObject*) { ShowFiles(false); };
  Action("actSelectAllFiles")->OnExecute = [this](TObject*) { actSelectAllFilesExecute(); };
  Action("actDeselectAllFiles")->OnExecute = [this](TObject*) { actDeselectAllFilesExecute(); };
  Action("actInvertSelectionFiles")->OnExecute = [this](TObject*) {
    actInvertSelectionFilesExecute();
  };
  Action("actFileProperties")->OnExecute = [this](TObject*) { actFilePropertiesExecute(); };
  gridFiles->OnDblClickCell = [this](TObject*, int Row, int) {
    if (Row >= 1) actFilePropertiesExecute();
  };
  // These two actions are not created here, so they have to exist before this method runs. Both
  // open the same form: true applies it to the files selected, false to the rows selected in the
  // item grid.
  Action("actFilesTimeOffset")->SetVisible(true);
  Action("actFilesTimeOffset")->OnExecute = [this](TObject*) { SetSelectionTimeOffset(true); };
  Action("actTimeOffset")->OnExecute = [this](TObject*) { SetSelectionTimeOffset(false); };
  popupFiles = new TPopupMenu(this);
  popupFiles->SetName("popupFiles");
  for (const char* a : {"actRemoveFile", "actShowFile", "actHideFile", "actFilesTimeOffset", "-",
                        "actSelectAllFiles", "actDeselectAllFiles", "actInvertSelectionFiles", "-",
                        "actFileProperties"}) {
    auto* m = new TMenuItem(this);
    if (a[0] == '-') {
      m->SetCaption("-");
    } else {
      // Drops the leading "act" of the action's name: actShowFile gives the menu item miShowFile.
      m->SetName(std::string("mi") + (a + 3));
      m->SetAction(Action(a));
    }
    popupFiles->Items()->Add(m);
  }
  gridFiles->SetPopupMenu(popupFiles);
  gridFiles->OnMouseDown = [this](TObject*, TMouseButton B, TShiftState S, int X, int Y) {
    gridFilesMouseDown(B, S, X, Y);
  };
  gridFiles->OnMouseMove = [this](TObject*, TShiftState S, int X, int Y) {
    gridFilesMouseMove(S, X, Y);
  };
}

// Takes the ends in either order and clips them to the file rows: 5 and 0 cover rows 1 to 5,
// leaving out the header. With no files the upper end is 0 and nothing happens.
void TdvFrameScope::SelectFileRows(int From, int To, bool Selected) {
  const int lo = std::max(1, std::min(From, To));
  const int hi = std::min(gridFiles->RowCount() - 1, std::max(From, To));
  for (int r = lo; r <= hi; ++r) gridFiles->SetRowSelect(r, Selected);
}

// Sets the state a drag builds on: FFilesAnchor is the fixed end of a range, FFilesLastRow the row
// the mouse was on last. A click outside the cells changes neither.
void TdvFrameScope::gridFilesMouseDown(TMouseButton, TShiftState Shift, int X, int Y) {
  int col = -1, row = -1;
  gridFiles->MouseToCell(X, Y, col, row);
  if (row < 0) return;
  FFilesLastRow = row;
  if (Shift.Contains(ssShift)) {
    gridFiles->ClearRowSelect();
    // The anchor stays where it is, so ranges can be redrawn from it: with anchor 3, Shift and row
    // 6 select 3 to 6, and Shift and row 2 then select 2 to 3. Without an anchor the clicked row
    // is taken alone.
    SelectFileRows(FFilesAnchor < 0 ? row : FFilesAnchor, row, true);
    return;
  }
  if (Shift.Contains(ssCtrl) && row >= 1) {
    // The clicked row is about to be deselected while it has the focus, so the focus first moves
    // to the first other selected row.
    if (gridFiles->Row() == row && gridFiles->RowSelectCount() > 1)
      for (int r = 1; r < gridFiles->RowCount(); ++r)
        if (r != row && gridFiles->RowSelect(r)) {
          gridFiles->SetRow(r);
          break;
        }
    const bool on = !gridFiles->RowSelect(row);
    gridFiles->SetRowSelect(row, on);
    if (on) gridFiles->SetRow(row);
  }
  // A plain click ends up here too. On the header it stores 0, which SelectFileRows later clips to
  // row 1.
  FFilesAnchor = row;
}

// Extends the selection while the left button is held. With Ctrl it toggles the rows passed over;
// without, it draws the range from the anchor anew.
void TdvFrameScope::gridFilesMouseMove(TShiftState Shift, int X, int Y) {
  // The busy flag keeps a mouse move that arrives while the selection is being changed from
  // starting a second change inside the first.
  if (!Shift.Contains(ssLeft) || FFilesMouseBusy) return;
  if (X == FFilesMouseX && Y == FFilesMouseY) return;
  FFilesMouseX = X;
  FFilesMouseY = Y;
  int col = -1, row = -1;
  gridFiles->MouseToCell(X, Y, col, row);
  // Moving within one row changes nothing, and a drag needs the anchor set by a mouse press.
  if (row < 1 || row == FFilesLastRow || FFilesAnchor < 0) return;
  FFilesMouseBusy = true;
  if (Shift.Contains(ssCtrl)) {
    const int step = row > FFilesLastRow ? 1 : -1;
    // A fast drag can jump over rows, so those in between are handled as well: from row 2 to row
    // 5, rows 3 and 4 are toggled and row 5 is selected. The anchor row keeps its state.
    for (int r = FFilesLastRow + step; r != row; r += step)
      if (r != FFilesAnchor && r >= 1) gridFiles->SetRowSelect(r, !gridFiles->RowSelect(r));
    gridFiles->SetRowSelect(row, true);
    // The focus follows the mouse only when the row that has it is no longer selected.
    if (!gridFiles->RowSelect(gridFiles->Row())) gridFiles->SetRow(row);
  } else {
    gridFiles->SetRow(row);
    // The old range is removed before the new one is set, so a drag can shrink: with anchor 2,
    // going back from row 6 to row 4 clears 2 to 6 and selects 2 to 4.
    if (FFilesLastRow >= 0) SelectFileRows(FFilesAnchor, FFilesLastRow, false);
    SelectFileRows(FFilesAnchor, row, true);
  }
  FFilesLastRow = row;
  FFilesMouseBusy = false;
}

// An empty name stands for a missing set, an index out of range or an MDF channel that isn't a
// data channel. Callers compare the result with a file name and so pass over such items.
std::string TdvFrameScope::GetItemFileName(TScopeSetKind Kind, int Index) const {
  IScopeSet* s = SetOf(Kind);
  if (!s || Index < 0 || Index >= s->Count()) return "";
  if (Kind == skMdf && !FMdf->IsDataChannel(Index)) return "";
  return s->FileName(Index);
}

// Names that differ in case alone count as one file, kept in the spelling met first. The sorted
// order becomes the order of the grid rows.
std::vector<std::string> TdvFrameScope::CollectFileNames() const {
  std::vector<std::string> files;
  for (TScopeSetKind k : {skMdf, skYvd, skCs, skPin}) {
    IScopeSet* s = SetOf(k);
    if (!s) continue;
    for (int i = 0; i < s->Count(); ++i) {
      const std::string f = GetItemFileName(k, i);
      if (f.empty()) continue;
      if (std::none_of(files.begin(), files.end(),
                       [&](const std::string& x) { return SameText(x, f); }))
        files.push_back(f);
    }
  }
  std::sort(files.begin(), files.end(),
            [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  return files;
}

// NaN has two meanings: no item of the file has an offset, or the offsets differ. Offsets 0.5 and
// 0.5 give 0.5, while 0.5 and 0 give NaN, shown as "mixed" by RefreshFilesGrid.
double TdvFrameScope::GetFileTimeOffset(const std::string& FileName) const {
  double common = NAN;
  bool any = false;
  for (TScopeSetKind k : {skMdf, skYvd, skCs, skPin}) {
    IScopeSet* s = SetOf(k);
    if (!s) continue;
    for (int i = 0; i < s->Count(); ++i) {
      if (!SameText(GetItemFileName(k, i), FileName)) continue;
      auto* d = static_cast<TScopeCustomData*>(s->CustomData(i));
      if (!d || d->Tabs.empty()) continue;
      // An item with fewer tabs uses its last one: current tab 3 with two tabs reads Tabs[1]. A
      // negative tab turns into a huge unsigned number and also ends at the last.
      const double o = d->Tabs[std::min<size_t>(FCurrentTab, d->Tabs.size() - 1)].OffsetTime;
      // The separate flag is needed because NaN compares unequal to any number, so the starting
      // value can't serve as a first offset.
      if (!any) {
        common = o;
        any = true;
      } else if (o != common) {
        return NAN;
      }
    }
  }
  return common;
}

// Entry i of FFileRows belongs to grid row i + 1. The file commands look up their file through it,
// so the list and the grid have to be filled together.
void TdvFrameScope::RefreshFilesGrid() {
  FFileRows = CollectFileNames();
  gridFiles->SetRowCount(static_cast<int>(FFileRows.size()) + 1);
  for (size_t i = 0; i < FFileRows.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    const std::string& f = FFileRows[i];
    const double o = GetFileTimeOffset(f);
    gridFiles->SetCells(colFileId, row, std::to_string(row));
    gridFiles->SetCells(colFileName, row, ExtractFileName(f));
    gridFiles->SetCells(colFileOffset, row, std::isnan(o) ? "mixed" : FloatToStr(o) + " sec");
    gridFiles->SetCells(colFilePath, row, ExcludeTrailingPathDelimiter(ExtractFilePath(f)));
  }
}

std::vector<int> TdvFrameScope::SelectedFileRows() const {
  std::vector<int> r;
  for (int row = 1; row < gridFiles->RowCount(); ++row)
    if (gridFiles->RowSelect(row)) r.push_back(row);
  return r;
}

// With Files the items are found by comparing file names across the four sets, as a file row
// stores no items. Otherwise they are the items of the rows selected in the item grid.
std::vector<TScopeCustomData*> TdvFrameScope::ItemsOfSelection(bool Files) const {
  std::vector<TScopeCustomData*> items;
  if (!Files) {
    for (int row : SelectedRows())
      if (TScopeCustomData* d = ItemOfRow(row)) items.push_back(d);
    return items;
  }
  for (int row : SelectedFileRows()) {
    if (row - 1 >= static_cast<int>(FFileRows.size())) continue;
    const std::string& f = FFileRows[row - 1];
    for (TScopeSetKind k : {skMdf, skYvd, skCs, skPin}) {
      IScopeSet* s = SetOf(k);
      if (!s) continue;
      for (int i = 0; i < s->Count(); ++i)
        if (SameText(GetItemFileName(k, i), f))
          if (auto* d = static_cast<TScopeCustomData*>(s->CustomData(i))) items.push_back(d);
    }
  }
  return items;
}

void TdvFrameScope::SetSelectionTimeOffset(bool Files) {
  const std::vector<TScopeCustomData*> items = ItemsOfSelection(Files);
  if (items.empty() || !Forms) return;
  auto offsetOf = [this](TScopeCustomData* d) -> double& {
    return d->Tabs[std::min<size_t>(FCurrentTab, d->Tabs.size() - 1)].OffsetTime;
  };
  // The form starts with the offset the items share: 1 and 1 give 1, while 1 and 2 give NaN for no
  // common value.
  double common = offsetOf(items[0]);
  for (TScopeCustomData* d : items)
    if (offsetOf(d) != common) {
      common = NAN;
      break;
    }
  // The form gives back the common value (NaN: none) for text that is not a number.
  double value = common;
  // A false result or a NaN leaves the offsets as they were, so mixed offsets survive unless a
  // number was given.
  if (!Forms->TimeOffset(value) || std::isnan(value)) return;
  for (TScopeCustomData* d : items) offsetOf(d) = value;
  // The range passed is the one the axis shows now, so the chart is drawn with the new offsets
  // without losing the zoom.
  ShowTimeRange(false, scope->BottomAxis().Minimum(), scope->BottomAxis().Maximum());
  if (Files) RefreshFilesGrid();
}

void TdvFrameScope::ShowFiles(bool Shown) {
  const std::vector<TScopeCustomData*> items = ItemsOfSelection(true);
  // Painting is held back while the items are switched one by one, so it must be enabled again
  // before the method goes on.
  scope->SetPaintingEnabled(false);
  for (TScopeCustomData* d : items) SetItemShown(*d, Shown);
  scope->SetPaintingEnabled(true);
  SetSeparate(Separate());
  UpdateActiveSeries();
}

void TdvFrameScope::actFilePropertiesExecute() {
  // The focused row's file; PIN files have no properties window.
  const int row = gridFiles->Row();
  if (row < 1 || row - 1 >= static_cast<int>(FFileRows.size())) return;
  ShowFileDetails(FFileRows[static_cast<size_t>(row - 1)]);
}

// The readers are asked in the order MDF, YVD, CCS and the first that holds the file decides. The
// form gets that root with the other two null; a file none of them holds opens nothing.
void TdvFrameScope::ShowFileDetails(const std::string& File) {
  // The file's root as the hub's readers hold it.
  if (!frmGlobal) return;
  TComponent* owner = vcl::GetParentForm(this);
  if (TmdfRoot* m = frmGlobal->MDFReader->FindFile(File))
    TScopeForms::FileProperties(owner, m, nullptr, nullptr);
  else if (TyvdRoot* y = frmGlobal->YVDReader->FindFile(File))
    TScopeForms::FileProperties(owner, nullptr, y, nullptr);
  else if (TcsRoot* c = frmGlobal->CCSReader->FindFile(File))
    TScopeForms::FileProperties(owner, nullptr, nullptr, c);
}

// Works in two passes, collecting the roots before removing anything, because a removal changes
// the sets being searched. The rows are read from the selection in the first pass as well.
void TdvFrameScope::actRemoveFileExecute() {
  // The roots of the selected files, found by their items; PIN files go as well.
  std::vector<std::pair<TScopeSetKind, const void*>> roots;
  for (int row : SelectedFileRows()) {
    if (row - 1 >= static_cast<int>(FFileRows.size())) continue;
    const std::string& f = FFileRows[row - 1];
    for (TScopeSetKind k : {skMdf, skYvd, skCs, skPin})
      if (IScopeSet* s = SetOf(k))
        for (int i = 0; i < s->Count(); ++i)
          if (SameText(GetItemFileName(k, i), f) && s->Source(i)) {
            std::pair<TScopeSetKind, const void*> r{k, s->Source(i)};
            // A file with ten items has one root, which is to be removed once.
            if (std::find(roots.begin(), roots.end(), r) == roots.end()) roots.push_back(r);
          }
  }
  // The root is an untyped pointer; its kind alone tells which removal it may be passed to.
  for (const auto& [kind, root] : roots) {
    switch (kind) {
      case skMdf:
        RemoveMdfItemsOfFile(root);
        break;
      case skYvd:
        RemoveYvdItemsOfRoot(root);
        break;
      case skCs:
        RemoveCsItemsOfFile(root);
        break;
      case skPin:
        RemovePinRoot(root);
        break;
    }
  }
  // Goes through RunOrDefer like the removal in RemovePinRoot, so that the refresh doesn't run
  // ahead of a removal that was put off.
  RunOrDefer([this] {
    RefreshItemGrid();
    UpdateActiveSeries();
  });
}

void TdvFrameScope::actSelectAllFilesExecute() {
  for (int r = 1; r < gridFiles->RowCount(); ++r) gridFiles->SetRowSelect(r, true);
}

// Ends with row 1 selected and focused, not with an empty selection. A grid that has just its
// header is left alone.
void TdvFrameScope::actDeselectAllFilesExecute() {
  if (gridFiles->RowCount() < 2) return;
  for (int r = 2; r < gridFiles->RowCount(); ++r) gridFiles->SetRowSelect(r, false);
  gridFiles->SetRowSelect(1, true);
  gridFiles->SetRow(1);
}

// Rows 1 to 3 with row 2 selected and focused become 1 and 3 selected, with the focus on row 1.
void TdvFrameScope::actInvertSelectionFilesExecute() {
  if (gridFiles->RowCount() < 2) return;
  const int focused = gridFiles->Row();
  int first = -1;
  for (int r = 1; r < gridFiles->RowCount(); ++r) {
    const bool on = !gridFiles->RowSelect(r);
    gridFiles->SetRowSelect(r, on);
    if (on && first < 0) first = r;
  }
  // When the rows were selected throughout, inverting leaves none, so row 1 is selected instead.
  if (first < 0) {
    gridFiles->SetRowSelect(1, true);
    first = 1;
  }
  gridFiles->SetRow(first);
  // The row that had the focus and lost it is no longer selected.
  if (focused != first && focused >= 1 && focused < gridFiles->RowCount())
    gridFiles->SetRowSelect(focused, false);
}

void TdvFrameScope::UpdateScopeCaption() {
  // The caption belongs to the owner, so it is changed just for a frame the hub has registered as
  // a scope.
  if (!frmGlobal || !frmGlobal->IsScopeRegistered(this)) return;
  auto* owner = dynamic_cast<TControl*>(Owner());
  if (!owner) return;
  std::string caption = FScopeName;
  // The file part is added outside live mode, and then only once the four sets exist. A scope
  // named "A" becomes "A [Empty]", "A [run.mdf]" or "A [3 files analysed]".
  if (!LiveDataMode() && RecordingMode() && FMdf && FYvd && FCs && FPin) {
    const std::vector<std::string> files = CollectFileNames();
    if (files.empty())
      caption += " [Empty]";
    else if (files.size() == 1)
      caption += " [" + ExtractFileName(files[0]) + "]";
    else
      caption += " [" + std::to_string(files.size()) + " files analysed]";
  }
  owner->SetCaption(caption);
}

// In recording mode the end is the longest of the sets' own durations; otherwise it is read from
// the points drawn on the chart. Without data it is 0.
double TdvFrameScope::GetDataEndTime() const {
  if (!RecordingMode()) {
    double end = 0;
    // The last x value of a series is taken as its greatest, which relies on the points being in
    // ascending order of time.
    for (int i = 0; i < scope->SeriesCount(); ++i)
      if (auto* s = dynamic_cast<TBraskFastLineSeries*>(scope->Series(i)); s && s->Count() > 0)
        end = std::max(end, s->XValues()[s->Count() - 1]);
    return end;
  }
  double end = 0;
  if (FMdf) end = std::max(end, FMdf->EndTime());
  if (FYvd) end = std::max(end, FYvd->LongestDuration());
  if (FPin) end = std::max(end, FPin->MaxDuration());
  // CS items raise the end to at least 100: a recording ending at 40 gives 100, one ending at 250
  // stays at 250.
  if (FCs && FCs->Count() > 0) end = std::max(end, 100.0);
  return end;
}

namespace {

// Runs from the back, since deleting from the front would shift the items that are still to be
// deleted.
void Empty(IScopeSet& S) {
  for (int i = S.Count() - 1; i >= 0; --i) S.Delete(i);
}

}  // namespace

// Fills the caller's sets with the items now visible. What they held before is dropped first, so
// outside recording mode they come back empty.
void TdvFrameScope::CollectVisibleItems(IScopeMdfSet& Mdf, IScopeYvdSet& Yvd, IScopePinSet& Pin,
                                        IScopeCsSet& Cs) const {
  // This order has to match the kinds array below, where one index is used for both. It differs
  // from the parameters, in which Pin stands before Cs.
  IScopeSet* given[] = {&Mdf, &Yvd, &Cs, &Pin};
  for (IScopeSet* s : given) Empty(*s);
  if (!RecordingMode()) return;
  const TScopeSetKind kinds[] = {skMdf, skYvd, skCs, skPin};
  for (int k = 0; k < 4; ++k) {
    IScopeSet* mine = SetOf(kinds[k]);
    if (!mine) continue;
    for (int i = 0; i < mine->Count(); ++i) {
      // MDF channels that carry no data are not handed on, even when they are marked visible.
      if (kinds[k] == skMdf && !FMdf->IsDataChannel(i)) continue;
      auto* d = static_cast<TScopeCustomData*>(mine->CustomData(i));
      if (d && d->Visible) given[k]->TakeFrom(*mine, i);
    }
  }
}

// Goes by the selected grid rows, so unlike CollectVisibleItems it also takes items that are
// hidden.
void TdvFrameScope::CollectSelectedItems(IScopeMdfSet& Mdf, IScopeYvdSet& Yvd, IScopePinSet& Pin,
                                         IScopeCsSet& Cs) const {
  IScopeSet* given[] = {&Mdf, &Yvd, &Cs, &Pin};
  for (IScopeSet* s : given) Empty(*s);
  if (!RecordingMode()) return;
  for (int row : SelectedRows()) {
    // The index functions give a negative value for a row of another kind, so the chain goes on
    // until one of the four sets claims the row. A row that none claims is skipped.
    if (int i = MdfIndexOfRow(row); i >= 0)
      Mdf.TakeFrom(*FMdf, i);
    else if (int j = YvdIndexOfRow(row); j >= 0)
      Yvd.TakeFrom(*FYvd, j);
    else if (int c = CsIndexOfRow(row); c >= 0)
      Cs.TakeFrom(*FCs, c);
    else if (int p = PinIndexOfRow(row); p >= 0)
      Pin.TakeFrom(*FPin, p);
  }
}

// The first item with this signal decides. The result is 2 when no item has it, which a caller
// can't tell from an item whose mode is 2.
int TdvFrameScope::GetItemDisplayMode(const void* Signal) const {
  for (TScopeCustomData* d : AllItems())
    if (d->Signal == Signal) return d->DisplayMode;
  return 2;
}

// Removal and refresh sit in one deferred step, so the grid is not refreshed while the items are
// still there.
void TdvFrameScope::RemovePinItems() {
  RunOrDefer([this] {
    RemoveAllOf(skPin);
    RefreshItemGrid();
    UpdateControls();
  });
}

// Does not ask for a refresh itself; actRemoveFileExecute does so once after its last root. The
// call may be put off, so Root is captured by value.
void TdvFrameScope::RemovePinRoot(const void* Root) {
  RunOrDefer([this, Root] { RemoveItemsOf(skPin, Root); });
}

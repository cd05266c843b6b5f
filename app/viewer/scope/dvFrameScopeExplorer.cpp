// The recording explorer: the recordings of the scope's folder that share its vehicle structure,
// one double click away. Switching keeps the scope's items (matched by item handle), their
// visibility, the focused grid row and the open panels.
#include <map>

#include "vcl/Dialogs.h"
#include "vcl/StrUtils.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/scope/CFormDVTable.h"
#include "viewer/scope/CUnitDVTrackOverlay.h"
#include "viewer/scope/BusyCursor.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// The explorer shows names without their extension; gridExplorerDblClick puts this one back to
// build the path.
constexpr const char* kRecordingExt = ".yvd";
constexpr int kExplorerIcon = 119;

}  // namespace

void TdvFrameScope::BuildExplorerPanel() {
  gridExplorer->SetAlign(alClient);
  gridExplorer->SetFixedCols(0);
  gridExplorer->Options = {goFixedVertLine, goFixedHorzLine, goVertLine,
                           goHorzLine,      goRowSelect,     goColSizing};
  // Two columns only, the icon and the name (the grid starts with columns of its own).
  gridExplorer->SetColCount(1);
  gridExplorer->Columns(0).Header = "";
  gridExplorer->SetColWidths(0, 20);
  gridExplorer->AddColumn("File name", 256);
  gridExplorer->SetRowCount(1);
  gridExplorer->SetCells(1, 0, "File name");
  gridExplorer->SetDefaultRowHeight(18);
  gridExplorer->OnDrawCell = [this](TObject*, int Col, int Row, TRect R, TGridDrawState State) {
    gridExplorerDrawCell(Col, Row, R, State);
  };
  gridExplorer->OnDblClickCell = [this](TObject*, int, int) { gridExplorerDblClick(); };
}

// Gives the one recording root that the frame's YVD items share, or null when there are no items,
// two items differ in root, or MDF items are present too. CS and PIN items don't matter here.
const void* TdvFrameScope::SingleRecordingRoot() const {
  if (!FYvd || FYvd->Count() == 0) return nullptr;
  if (FMdf && FMdf->Count() > 0) return nullptr;
  const void* root = FYvd->Source(0);
  for (int i = 1; i < FYvd->Count(); ++i)
    if (FYvd->Source(i) != root) return nullptr;
  return root;
}

// Fills the panel and tells whether it can be shown; hiding needs no work and succeeds at once.
// Name i of FExplorerNames stands in grid row i + 1, which the draw and double click handlers rely
// on.
bool TdvFrameScope::ExplorerContent(bool Show) {
  if (!Show) return true;
  TYVDReader* reader = frmGlobal ? frmGlobal->YVDReader : nullptr;
  const void* source = SingleRecordingRoot();
  TyvdRoot* root = source && FYvd ? FYvd->Recording(source) : nullptr;
  if (!reader || !root) return false;
  std::vector<std::string> files;
  {
    // The inner block ends the busy cursor before the message box further down can open.
    TBusyCursor busy;
    files = reader->ListFilesWithSameStructure(root);
    // The sort takes the index of the last element, which would be -1 for an empty list.
    if (!files.empty()) TfrmGlobal::SortStrings(files, 0, static_cast<int>(files.size()) - 1);
  }
  const std::string own = TfrmGlobal::ExtractFileNameWithoutExt(root->SourceFileName);
  FExplorerNames.clear();
  int ownRow = -1;
  for (const std::string& f : files) {
    FExplorerNames.push_back(TfrmGlobal::ExtractFileNameWithoutExt(f));
    // After the push the size equals the grid row of the name: the third name is in row 3, because
    // row 0 holds the header.
    if (FExplorerNames.back() == own) ownRow = static_cast<int>(FExplorerNames.size());
  }
  // The listing holds the scope's own recording: that one alone leaves nothing to switch to.
  if (FExplorerNames.empty() || (FExplorerNames.size() == 1 && ownRow == 1)) {
    // With the names gone, the draw and double click handlers reject rows left in the grid from an
    // earlier listing.
    FExplorerNames.clear();
    ProgramMessageDlg("There are no other files in that folder with same structure!", mtInformation,
                      {mbOK}, 0, -1, -1, "");
    return false;
  }
  // ExtractFilePath keeps the trailing delimiter, so a file name can be appended to the folder
  // directly.
  FExplorerFolder = ExtractFilePath(root->SourceFileName);
  // The rows come before the fixed row, since a VCL grid must have more rows than fixed ones.
  gridExplorer->SetRowCount(static_cast<int>(FExplorerNames.size()) + 1);
  gridExplorer->SetFixedRows(1);
  for (size_t i = 0; i < FExplorerNames.size(); ++i) {
    gridExplorer->SetCells(0, static_cast<int>(i) + 1, "");
    gridExplorer->SetCells(1, static_cast<int>(i) + 1, FExplorerNames[i]);
  }
  if (ownRow > 0) gridExplorer->SetRow(ownRow);
  return true;
}

void TdvFrameScope::gridExplorerDrawCell(int Col, int Row, const TRect& R, TGridDrawState State) {
  // The header and rows without a name are not painted here, which also keeps the index Row - 1
  // below within the list.
  if (Row <= 0 || Row > static_cast<int>(FExplorerNames.size())) return;
  TCanvas& c = gridExplorer->Canvas();
  const bool selected = State.Contains(gdSelected);
  c.Brush().Color = selected ? gridExplorer->SelectionColor : gridExplorer->Color();
  c.Font().SetColor(selected ? clHighlightText : gridExplorer->Font().Color());
  c.FillRect(R);
  if (Col == 0) {
    if (frmGlobal && frmGlobal->dvImages)
      frmGlobal->dvImages->Draw(c, R.Left, R.Top, kExplorerIcon);
    return;
  }
  const void* source = SingleRecordingRoot();
  const TyvdRoot* root = source && FYvd ? FYvd->Recording(source) : nullptr;
  const std::string& name = FExplorerNames[Row - 1];
  // The recording shown is looked up again at each painting, so the bold name moves along after a
  // switch without the list being filled again.
  const bool own = root && name == TfrmGlobal::ExtractFileNameWithoutExt(root->SourceFileName);
  c.Font().SetStyle(own ? TFontStyles{fsBold} : TFontStyles{});
  TRect text = Rect(R.Left + 2, R.Top + 1, R.Right, R.Bottom);
  c.DrawText(name, text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

// Replaces the frame's YVD items by the same items of the chosen recording. The new set is built
// first; then the displays tied to the old one are switched off, the set is exchanged, and
// visibility, events, cursors, focus and panels are brought back. Most of these steps depend on
// that order.
void TdvFrameScope::gridExplorerDblClick() {
  const int row = gridExplorer->Row();
  if (row <= 0 || row > static_cast<int>(FExplorerNames.size()) || !FYvd) return;
  TYVDReader* reader = frmGlobal ? frmGlobal->YVDReader : nullptr;
  const void* oldSource = SingleRecordingRoot();
  if (!reader || !oldSource) return;
  const std::string path = FExplorerFolder + FExplorerNames[row - 1] + kRecordingExt;
  // A recording the reader already holds is reused. Whether loading worked is judged by the second
  // FindFile, not by LoadFile.
  if (!reader->FindFile(path)) reader->LoadFile(path);
  TyvdRoot* root = reader->FindFile(path);
  if (root && root == FYvd->Recording(oldSource)) return;
  if (!root) {
    ProgramMessageDlg("This file cannot be loaded!", mtError, {mbOK}, 0, -1, -1, "");
    return;
  }
  // The XY plot and the lap view end with the switch; unlike events and cursors they are not
  // turned on again below.
  if (PlotMode || FPlotX) {
    Action("actShowXY")->SetChecked(false);
    StopXYPlot();
  }
  if (Action("actLapMode")->Checked()) {
    Action("actLapMode")->SetChecked(false);
    actLapViewExecute();
  }
  TBusyCursor busy;

  // What the switch keeps: the items (by handle) with their visibility, the focused row and
  // the cursors and event markers.
  std::vector<TScopeYvdKey> keys;
  std::map<int, bool> shown;
  for (int i = 0; i < FYvd->Count(); ++i) {
    const int handle = FYvd->Handle(i);
    keys.push_back({"", "", handle});
    // Items without custom data get no entry, and their visibility is not touched after the
    // switch.
    if (auto* d = static_cast<TScopeCustomData*>(FYvd->CustomData(i))) shown[handle] = d->Visible;
  }
  // Built before the old set is given up, so a failure leaves the frame with its present items,
  // though the XY plot and lap view have already been ended.
  std::unique_ptr<IScopeYvdSet> set = FYvd->NewSetOfKeys(root, keys);
  if (!set) {
    ProgramMessageDlg("This file cannot be loaded!", mtError, {mbOK}, 0, -1, -1, "");
    return;
  }
  const int focusedRow = gridDetails->Row();
  const bool events = Action("actShowEvents")->Checked(), cursors = Action("actCursors")->Checked();
  if (events) {
    Action("actShowEvents")->SetChecked(false);
    scope->SetShowEvents(false);
  }
  if (cursors) {
    Action("actCursors")->SetChecked(false);
    actCursorsExecute();
  }

  // The handler is taken off while the sets are exchanged, so that a passing state without items
  // isn't reported as an empty scope. It is put back once the panels are laid out.
  const vcl::TNotifyEvent onEmpty = OnEmptyScope;
  OnEmptyScope = nullptr;
  SetYvdSignalSet(std::move(set));
  // The next draw sets the recording tabs up again, for the new recording.
  FDrawnOnce = false;
  for (int i = 0; i < FYvd->Count(); ++i) FYvd->SetTab(i, -1);
  pnlItemData->SetVisible(false);
  if (FTrackOverlay && Action("actTrackOverlay")->Checked()) FTrackOverlay->Clear();
  // LoadEventMarkers finds its recording through this root, which must not go on naming the old
  // one.
  FTabRoot = nullptr;
  ShowTimeRange(true, 0, -1);

  // Matched by handle and not by index, as the new set need not have the same items in the same
  // places. If handle 7 was hidden, the item with handle 7 is hidden again.
  for (int i = 0; i < FYvd->Count(); ++i)
    if (auto* d = static_cast<TScopeCustomData*>(FYvd->CustomData(i))) {
      const auto it = shown.find(FYvd->Handle(i));
      if (it != shown.end()) SetItemShown(*d, it->second);
    }
  if (Action("actItemDataPanel")->Checked()) pnlItemData->SetVisible(true);
  RepointItemDataTables(root);
  RefreshItemGrid();
  UpdateControls();
  UpdateActiveSeries();
  if (events) {
    Action("actShowEvents")->SetChecked(true);
    // Set on the scope directly: actEventsExecute could start loading markers at this point.
    scope->SetShowEvents(true);
  }
  if (cursors) {
    Action("actCursors")->SetChecked(true);
    actCursorsExecute();
  }
  LayoutPanels();
  OnEmptyScope = onEmpty;
  // The grid was refilled above, so the old row is restored only if it still exists: row 8 is
  // dropped when the grid now has 6 rows.
  if (focusedRow > 0 && focusedRow < gridDetails->RowCount()) gridDetails->SetRow(focusedRow);
  gridDetailsSelectionChanged();

  // The open panels follow the new recording.
  GpsMap().Refresh();
  // A panel that finds nothing to show for the new recording is closed, and its action unchecked
  // so that the two agree.
  if (Action("actStatistic")->Checked() && !ShowStatisticPanel(true)) {
    Action("actStatistic")->SetChecked(false);
    ShowPanelContent(pkStatistic, false);
    LayoutPanels();
  }
  if (Action("actHistogram")->Checked()) UpdateHistogram();
  if (Action("actTrackOverlay")->Checked() && !TrackOverlayContent(true)) {
    Action("actTrackOverlay")->SetChecked(false);
    LayoutPanels();
  }
}

// Moves the open data tables to the signals with the same handle in the new recording and reloads
// them. A table keeps its signal if the new recording has no such handle or the signal is already
// the right one.
void TdvFrameScope::RepointItemDataTables(const void* Root) {
  auto* root = static_cast<TyvdRoot*>(const_cast<void*>(Root));
  if (!root) return;
  for (TfrmTable* t : FItemTables) {
    TyvdSignal* s = t->YvdItem();
    if (!s) continue;
    TyvdSignal* other = root->FindSignalByHandle(s->GetItemHandle());
    if (!other || other == s) continue;
    t->SetYvdItem(other, FCurrentTab);
    t->LoadTable();
  }
  RefreshItemDataTabs();
}

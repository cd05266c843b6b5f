/*
 * Builds three modal dialogs, two that settle how recordings are merged and one that shows text
 * reports. Each constructor creates the controls and ties buttons and menu items to shared
 * actions. The caller then sets the public inputs and shows the form, and the show handler fills
 * the grid or list from them. The answer comes back through the modal result and through the
 * caller's own objects: the duplicate form sets the Included flag of channels, the order form
 * rearranges the file list of the signal set. Grid row 0 is the header in both grids, so row r
 * stands for entry r - 1 of the list behind it.
 */
#include "viewer/export/MergeForms.h"

#include <algorithm>
#include <type_traits>

#include "viewer/formats/MDFBlocks.h"
#include "viewer/recording/CUnitDVCommonDialog.h"
#include "viewer/formats/MDFSignalSet.h"
#include "viewer/recording/CUnitDVUtils.h"

std::function<void(TmdfCN* Channel)> OnShowMergeSignalDetails;
std::function<void(TmdfRoot* Root)> OnShowMergeRecordingDetails;

namespace {

// Owner frees the component, while Parent decides where it appears. A popup menu is no control and
// has no parent to set, so that call is compiled only for controls.
template <class T>
T* Make(vcl::TComponent* Owner, vcl::TWinControl* Parent, const std::string& Name) {
  auto* c = new T(Owner);
  c->SetName(Name);
  if constexpr (std::is_base_of_v<vcl::TControl, T>) {
    if (Parent != nullptr) c->SetParent(Parent);
  }
  return c;
}

vcl::TPanel* Panel(vcl::TForm* F, vcl::TWinControl* Parent, const std::string& Name,
                   const std::string& Caption, vcl::TAlign Align) {
  auto* p = Make<vcl::TPanel>(F, Parent, Name);
  p->SetCaption(Caption);
  p->SetAlign(Align);
  return p;
}

// The action belongs to the list's owner, the form, and so lives as long as the buttons and menu
// items that use it.
vcl::TAction* NewAction(vcl::TActionList* List, const std::string& Name, const std::string& Caption,
                        const std::string& Hint) {
  auto* a = new vcl::TAction(List->Owner());
  a->SetName(Name);
  a->SetCaption(Caption);
  a->SetHint(Hint);
  a->SetActionList(List);
  return a;
}

// A null action gives a separator line.
vcl::TMenuItem* MenuItem(vcl::TPopupMenu* Menu, vcl::TAction* A) {
  auto* m = new vcl::TMenuItem(Menu);
  if (A != nullptr)
    m->SetAction(A);
  else
    m->SetCaption("-");
  Menu->Items()->Add(m);
  return m;
}

// A channel without a recording shows an empty cell instead of failing; the recording time below
// does the same when the header block is missing.
std::string RootName(const TmdfRoot* R) {
  return R == nullptr ? std::string() : vcl::ExtractFileName(R->OpenedFileName);
}

std::string RecordingTimeText(const TmdfRoot* R) {
  return R != nullptr && R->HD ? R->HD->GetRecordingTimeText(GetDvUtils()->FormatSettings)
                               : std::string();
}

}  // namespace

// ------------------------------------------------------------------------ duplicate signal

TfrmDuplicateSignal::TfrmDuplicateSignal(vcl::TComponent* Owner) : vcl::TForm(Owner) {
  SetName("frmDuplicateSignal");
  SetCaption("Duplicate signal");
  Position = vcl::poMainFormCenter;
  ActionList = new vcl::TActionList(this);
  actCancel = NewAction(ActionList, "actCancel", "Cancel", "Cancel operation");
  // mrAbort keeps Cancel apart from the "Don't merge" button, which closes the form with mrCancel.
  actCancel->OnExecute = [this](vcl::TObject*) { SetModalResult(vcl::mrAbort); };
  actSignalProperties = NewAction(ActionList, "actSignalProperties", "Signal properties", "");
  actSignalProperties->OnExecute = [this](vcl::TObject*) {
    // Nothing happens when no channel row is selected or when no details form is bound.
    if (TmdfCN* c = SelectedChannel(); c != nullptr && OnShowMergeSignalDetails)
      OnShowMergeSignalDetails(c);
  };
  pnlInformation = Panel(this, this, "pnlInformation", "Information", vcl::alTop);
  lblDuplicate = Make<vcl::TLabel>(this, pnlInformation, "lblDuplicate");
  lblDuplicate->WordWrap = true;
  lblDuplicate->SetAlign(vcl::alClient);
  auto* buttons = Panel(this, this, "pnlButtons", "", vcl::alBottom);
  btnOK = Make<vcl::TButton>(this, buttons, "btnOK");
  btnOK->SetCaption("Merge");
  btnOK->ModalResult = vcl::mrOk;
  btnSkip = Make<vcl::TButton>(this, buttons, "btnSkip");
  btnSkip->SetCaption("Don't merge");
  btnSkip->ModalResult = vcl::mrCancel;
  btnCancel = Make<vcl::TButton>(this, buttons, "btnCancel");
  btnCancel->SetAction(actCancel);
  pnlSignals =
      Panel(this, this, "pnlSignals", "Select and edit signal group for editing", vcl::alClient);
  gridSignals = Make<packs::TAdvStringGrid>(this, pnlSignals, "gridSignals");
  gridSignals->SetAlign(vcl::alClient);
  gridSignals->SetColCount(6);
  // One row beyond the header is needed here, because a grid must have more rows than fixed ones.
  gridSignals->SetRowCount(2);
  gridSignals->SetFixedRows(1);
  gridSignals->SetFixedCols(0);
  gridSignals->Options << vcl::goRowSelect;
  gridSignals->SetColWidths(0, 20);
  gridSignals->SetColWidths(1, 150);
  const char* headers[] = {
      "", "Source file", "Recording time", "Sampling rate", "Records count", "Conversion formula"};
  for (int c = 0; c < 6; ++c) gridSignals->SetCells(c, 0, headers[c]);
  popupSignals = Make<vcl::TPopupMenu>(this, nullptr, "popupSignals");
  MenuItem(popupSignals, actSignalProperties);
  gridSignals->SetPopupMenu(popupSignals);
  // The grid reports row before column, while ClickCell takes column first, so the arguments
  // change places here.
  gridSignals->OnClickCell = [this](vcl::TObject*, int Row, int Col) { ClickCell(Col, Row); };
  gridSignals->OnDblClickCell = [this](vcl::TObject*, int Row, int) {
    // Row 0 is the header and has no channel to show.
    if (Row >= 1) actSignalProperties->Execute();
  };
  OnShow = [this](vcl::TObject*) { FormShow(); };
  // Activation also follows the closing of another form. Fill returns at once when it has already
  // run, so this does not reset the grid.
  OnActivate = [this](vcl::TObject*) { Fill(); };
}

// Without a duplicate the name stays empty and Fill leaves the grid as built.
void TfrmDuplicateSignal::FormShow() {
  const std::string name = Duplicate != nullptr ? Duplicate->Name : std::string();
  SetCaption("Duplicate signal [" + name + "]");
  lblDuplicate->SetCaption(
      "In the current signal set, signal named '" + name +
      "' appears more than one time. Data for this signal" +
      " cannot be merged, because different recordings has different settings. You can create "
      "signal group with compatible settings for merging " +
      "or skip this signal.");
  Fill();
}

void TfrmDuplicateSignal::Fill() {
  // Filled once: later activations (after the details form) keep the user's choices.
  if (FFilled || Set == nullptr || Duplicate == nullptr) return;
  // Nothing clears this flag again, so one form object serves one duplicate signal; the next
  // signal needs a new form.
  FFilled = true;
  FChannels.clear();
  for (int i = 0; i < Set->GetCount(); ++i) {
    TmdfCN* c = Set->GetSignal(i);
    // Channels of another type are passed over before the next line, so their Included flag stays
    // as it was.
    if (c == nullptr || c->ChannelType != 0) continue;
    // Cleared on all channels of type 0, also those with other names. The user therefore starts
    // with no copy chosen, which matches the empty check column.
    c->Included = false;
    if (c->Name == Duplicate->Name) FChannels.push_back(c);
  }
  // One row more than the channels, for the header: three copies give four rows.
  gridSignals->SetRowCount(static_cast<int>(FChannels.size()) + 1);
  for (size_t i = 0; i < FChannels.size(); ++i) {
    const TmdfCN* c = FChannels[i];
    const int row = static_cast<int>(i) + 1;
    gridSignals->SetCells(1, row, RootName(c->Root));
    gridSignals->SetCells(2, row, RecordingTimeText(c->Root));
    gridSignals->SetCells(3, row, vcl::FloatToStr(c->SamplingRate));
    // A channel without a group shows a record count of 0.
    gridSignals->SetCells(4, row, std::to_string(c->Group ? c->Group->RecordCount : 0));
    gridSignals->SetCells(5, row, c->GetConversionTypeText());
  }
  if (!FChannels.empty()) gridSignals->SetRow(1);
  // All flags have just been cleared, so this disables Merge until a copy is checked.
  UpdateButtons();
}

// Compares the channel with every other checked copy and skips itself. With A checked, a copy C of
// different sampling is incompatible, while B with the same sampling is not. Once A is unchecked,
// C becomes available, and checking C then shuts out A and B.
bool TfrmDuplicateSignal::Compatible(const TmdfCN* Channel) const {
  for (const TmdfCN* c : FChannels)
    if (c != Channel && c->Included && !Channel->SameSampling(c)) return false;
  return true;
}

// Works out the state on each call from the Included flags, so nothing has to be kept in step when
// a click changes what the other rows may do. The header and rows out of range count as Unchecked.
TMergeCheck TfrmDuplicateSignal::CheckOf(int Row) const {
  if (Row < 1 || Row > static_cast<int>(FChannels.size())) return TMergeCheck::Unchecked;
  const TmdfCN* c = FChannels[static_cast<size_t>(Row - 1)];
  // Tested before compatibility, so a chosen copy is reported as Checked and never as Inactive.
  if (c->Included) return TMergeCheck::Checked;
  return Compatible(c) ? TMergeCheck::Unchecked : TMergeCheck::Inactive;
}

void TfrmDuplicateSignal::ClickCell(int Col, int Row) {
  if (Col != 0 || Row < 1 || Row > static_cast<int>(FChannels.size())) return;
  TmdfCN* c = FChannels[static_cast<size_t>(Row - 1)];
  // An inactive copy ignores clicks until the checked copies that conflict with it are cleared.
  // This keeps the chosen copies mergeable with each other.
  if (!Compatible(c)) return;
  c->Included = !c->Included;
  // The cell text must be changed together with the flag, as nothing else writes column 0 below
  // the header.
  gridSignals->SetCells(0, Row, c->Included ? "x" : "");
  UpdateButtons();
}

// One checked copy is enough to allow Merge.
void TfrmDuplicateSignal::UpdateButtons() {
  btnOK->SetEnabled(
      std::any_of(FChannels.begin(), FChannels.end(), [](const TmdfCN* c) { return c->Included; }));
}

// The grid may stand on the header or have no channels behind it; both give null, which callers
// must test.
TmdfCN* TfrmDuplicateSignal::SelectedChannel() const {
  const int row = gridSignals->Row();
  return row >= 1 && row <= static_cast<int>(FChannels.size())
             ? FChannels[static_cast<size_t>(row - 1)]
             : nullptr;
}

// ------------------------------------------------------------------------ file order

TfrmFileOrder::TfrmFileOrder(vcl::TComponent* Owner) : vcl::TForm(Owner) {
  SetName("frmFileOrder");
  SetCaption("File order");
  Position = vcl::poMainFormCenter;
  // Keeps the window large enough for the text, the file grid and the buttons when the user
  // resizes it.
  vcl::TSizeConstraints limits;
  limits.MinWidth = 400;
  limits.MinHeight = 250;
  SetConstraints(limits);
  ActionList = new vcl::TActionList(this);
  actMoveUp = NewAction(ActionList, "actMoveUp", "Move up", "Move selected recording file upside");
  actMoveUp->OnExecute = [this](vcl::TObject*) { Move(-1); };
  actMoveDown =
      NewAction(ActionList, "actMoveDown", "Move down", "Move selected recording file downside");
  actMoveDown->OnExecute = [this](vcl::TObject*) { Move(1); };
  actRecordingProperties = NewAction(ActionList, "actRecordingProperties", "Regording properties",
                                     "Show detailed recording properties");
  actRecordingProperties->OnExecute = [this](vcl::TObject*) {
    const int row = gridFiles->Row();
    // The grid keeps one empty row when there are no files, so the row is checked against the list
    // and not against the grid.
    if (Set != nullptr && row >= 1 && row <= static_cast<int>(Set->FileOrder.size()) &&
        OnShowMergeRecordingDetails)
      OnShowMergeRecordingDetails(Set->FileOrder[static_cast<size_t>(row - 1)]);
  };
  actCancel = NewAction(ActionList, "actCancel", "Cancel", "Cancel operation");
  actCancel->OnExecute = [this](vcl::TObject*) { SetModalResult(vcl::mrCancel); };

  pnlInformation = Panel(this, this, "pnlInformation", "Information", vcl::alTop);
  lblInformation = Make<vcl::TLabel>(this, pnlInformation, "lblInformation");
  lblInformation->WordWrap = true;
  lblInformation->SetAlign(vcl::alClient);
  lblInformation->SetCaption(
      "In the selected signals, some represent the same signal but from different recording "
      "files. In this situation signal data from different files will be merged. You can modify "
      "the order of files, which is used for merging.\r\nBy default files are sorted by recording "
      "time.");
  auto* buttons = Panel(this, this, "pnlButtons", "", vcl::alBottom);
  btnApply = Make<vcl::TButton>(this, buttons, "btnApply");
  btnApply->SetCaption("Apply");
  btnApply->ModalResult = vcl::mrOk;
  btnCancel = Make<vcl::TButton>(this, buttons, "btnCancel");
  btnCancel->SetAction(actCancel);
  pnlFiles = Panel(this, this, "pnlFiles", "Modify file order", vcl::alClient);
  tbFiles = Panel(this, pnlFiles, "tbFiles", "", vcl::alTop);
  btnMoveUp = Make<vcl::TButton>(this, tbFiles, "btnMoveUp");
  // The move buttons and the menu entries below share their actions, so UpdateActions enables or
  // disables both at once.
  btnMoveUp->SetAction(actMoveUp);
  btnMoveDown = Make<vcl::TButton>(this, tbFiles, "btnMoveDown");
  btnMoveDown->SetAction(actMoveDown);
  gridFiles = Make<packs::TAdvStringGrid>(this, pnlFiles, "gridFiles");
  gridFiles->SetAlign(vcl::alClient);
  gridFiles->SetColCount(3);
  gridFiles->SetRowCount(2);
  gridFiles->SetFixedRows(1);
  gridFiles->SetFixedCols(0);
  gridFiles->Options << vcl::goRowSelect;
  gridFiles->SetColWidths(0, 20);
  gridFiles->SetColWidths(1, 127);
  gridFiles->SetColWidths(2, 115);
  gridFiles->SetCells(0, 0, "Nr");
  gridFiles->SetCells(1, 0, "File name");
  gridFiles->SetCells(2, 0, "Recording time");
  popupFiles = Make<vcl::TPopupMenu>(this, nullptr, "popupFiles");
  MenuItem(popupFiles, actMoveUp);
  MenuItem(popupFiles, actMoveDown);
  MenuItem(popupFiles, nullptr);
  MenuItem(popupFiles, actRecordingProperties);
  gridFiles->SetPopupMenu(popupFiles);
  // A click may select another row, and which moves are possible depends on the row.
  gridFiles->OnClickCell = [this](vcl::TObject*, int, int) { UpdateActions(); };
  gridFiles->OnDblClickCell = [this](vcl::TObject*, int Row, int) {
    if (Row >= 1) actRecordingProperties->Execute();
  };
  OnShow = [this](vcl::TObject*) { FormShow(); };
}

// The order matters: the rows must exist before row 1 is selected, and UpdateActions reads the
// selected row.
void TfrmFileOrder::FormShow() {
  FillRows();
  gridFiles->SetRow(1);
  UpdateActions();
}

void TfrmFileOrder::FillRows() {
  const size_t n = Set != nullptr ? Set->FileOrder.size() : 0;
  // At least one row stays below the header, even without a set or files, so that selecting row 1
  // is valid: no files give two rows, three files give four.
  gridFiles->SetRowCount(static_cast<int>(std::max<size_t>(n, 1)) + 1);
  for (size_t i = 0; i < n; ++i) {
    const int row = static_cast<int>(i) + 1;
    gridFiles->SetCells(0, row, std::to_string(row));
    gridFiles->SetCells(1, row, RootName(Set->FileOrder[i]));
    gridFiles->SetCells(2, row, RecordingTimeText(Set->FileOrder[i]));
  }
}

// Delta is -1 for up and 1 for down. From row 3, moving up swaps list entries 2 and 1 and selects
// row 2.
void TfrmFileOrder::Move(int Delta) {
  if (Set == nullptr) return;
  const int row = gridFiles->Row(), to = row + Delta;
  const int n = static_cast<int>(Set->FileOrder.size());
  // Rejects the header, the empty row of an empty list, and moves past either end, so the swap
  // stays within the list.
  if (row < 1 || row > n || to < 1 || to > n) return;
  // Changes the caller's list at once, not when Apply is pressed.
  std::swap(Set->FileOrder[static_cast<size_t>(row - 1)],
            Set->FileOrder[static_cast<size_t>(to - 1)]);
  // All rows are written again because the number column belongs to the position and not to the
  // file.
  FillRows();
  // The selection follows the moved file, so repeated presses carry the same file further.
  gridFiles->SetRow(to);
  UpdateActions();
}

// With three files, row 1 can only go down, row 3 only up, and row 2 both ways. With one file or
// none, both actions are off.
void TfrmFileOrder::UpdateActions() {
  const int row = gridFiles->Row();
  const int n = Set != nullptr ? static_cast<int>(Set->FileOrder.size()) : 0;
  actMoveUp->SetEnabled(row > 1 && row <= n);
  actMoveDown->SetEnabled(row >= 1 && row < n);
}

// ------------------------------------------------------------------------ report viewer

TfrmReportViewer::TfrmReportViewer(vcl::TComponent* Owner) : vcl::TForm(Owner) {
  SetName("frmReportViewer");
  SetCaption("Report");
  Position = vcl::poScreenCenter;
  SetClientWidth(643);
  SetClientHeight(360);
  ActionList = new vcl::TActionList(this);
  actSaveReport = NewAction(ActionList, "actSaveReport", "Save report", "");
  actSaveReport->OnExecute = [this](vcl::TObject*) { SaveReport(); };
  auto* buttons = Panel(this, this, "pnlButtons", "", vcl::alBottom);
  btnClose = Make<vcl::TButton>(this, buttons, "btnClose");
  btnClose->SetCaption("Close");
  btnClose->ModalResult = vcl::mrCancel;
  btnSave = Make<vcl::TButton>(this, buttons, "btnSave");
  btnSave->SetAction(actSaveReport);
  lstReports = Make<vcl::TListBox>(this, this, "lstReports");
  lstReports->SetAlign(vcl::alTop);
  lstReports->OnClick = [this](vcl::TObject*) { LoadSelected(); };
  reportSplitter = Make<vcl::TSplitter>(this, this, "reportSplitter");
  reportSplitter->SetAlign(vcl::alTop);
  reportSplitter->SetHeight(2);
  memReport = Make<vcl::TMemo>(this, this, "memReport");
  memReport->SetAlign(vcl::alClient);
  // The memo only shows the report; since it cannot be edited, what SaveReport writes is the text
  // that was loaded.
  memReport->ReadOnly = true;
  memReport->ScrollBars = vcl::ssBoth;
  // Long report lines stay whole and are reached with the horizontal scroll bar.
  memReport->WordWrap = false;
  dlgSave = new vcl::TSaveDialog(this);
  dlgSave->SetName("dlgSave");
  dlgSave->Filter = "Text files (*.txt)|*.txt";
  dlgSave->Title = "Save report file";
  OnShow = [this](vcl::TObject*) { FormShow(); };
}

void TfrmReportViewer::FormShow() {
  // The list is emptied first, so showing the form again does not double the entries. Entries keep
  // the order of Reports, which lets the list index serve as index into it.
  lstReports->Items().Clear();
  for (const std::string& r : Reports) lstReports->Items().Add(r);
  // One report needs no list: the memo shows it alone.
  const bool many = Reports.size() > 1;
  lstReports->SetVisible(many);
  reportSplitter->SetVisible(many);
  // List and splitter are both aligned to the top, where their order follows from their positions.
  // The splitter is therefore moved below the list after both become visible.
  if (many) reportSplitter->SetTop(lstReports->Top() + lstReports->Height());
  if (!Reports.empty()) {
    // Selected even when the list is hidden, because LoadSelected and SaveReport find the report
    // through this index.
    lstReports->SetItemIndex(0);
    // Setting the index from code raises no click, so the text has to be loaded here.
    LoadSelected();
  }
}

void TfrmReportViewer::LoadSelected() {
  const int i = lstReports->ItemIndex();
  // The index is -1 when nothing is selected, as with no reports; the memo then stays as it is.
  if (i < 0 || i >= static_cast<int>(Reports.size())) return;
  memReport->Lines().LoadFromFile(Reports[static_cast<size_t>(i)]);
}

void TfrmReportViewer::SaveReport() {
  const int i = lstReports->ItemIndex();
  if (i < 0 || i >= static_cast<int>(Reports.size())) return;
  // "C:\out\run1.csv" proposes "run1 report.txt": the folder goes, either delimiter.
  std::string name = Reports[static_cast<size_t>(i)];
  // Without a delimiter the name is already bare and is kept whole.
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  dlgSave->FileName = vcl::ChangeFileExt(name, " report.txt");
  // When the user cancels the dialog, nothing is written.
  if (!ExecuteCommonDialog(*dlgSave, this)) return;
  // Writes the lines held in the memo, so the report file is not read again.
  memReport->Lines().SaveToFile(dlgSave->FileName);
}

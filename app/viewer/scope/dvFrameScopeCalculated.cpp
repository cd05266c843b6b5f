// Calculated signals in the scope: the calculated-signal bar, "Add custom" and "Edit calculated
// signal" through the registered editor, and the bar's menu.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vcl/Dialogs.h"
#include "vcl/Menus.h"
#include "vcl/SysUtils.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/formats/OrvathPIN.h"
#include "viewer/recording/CUnitYVDBlocks.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/scope/ScopeCsSet.h"
#include "viewer/scope/ScopeSignalForms.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Colors.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// The factory lives inside the function so that it is constructed on the first call. Registration
// from another unit's static initialiser therefore works whatever order the units start in. It
// stays empty until RegisterCalculatedEditor stores something.
TScopeSignalForms::TCalculatedEditorFactory& EditorFactory() {
  static TScopeSignalForms::TCalculatedEditorFactory factory;
  return factory;
}

// The buttons of the calculated-signal bar.
struct TCalcButton {
  const char* Name;
  // Must name an action that already exists when BuildCalculatedBar runs its loop, since the
  // button takes its caption and handler from it.
  const char* Action;
  int Width;
};
constexpr TCalcButton kCalcBar[] = {
    {"toolbtnAddCalculated", "actAddCalculated", 76},
    {"toolbtnEditCalculated", "actEditCalculated", 124},
    {"toolbtnLoadCalculated", "actLoadCalculated", 136},
    {"toolbtnSaveCalculated", "actSaveCalculated", 136},
    {"toolbtnClearCalculated", "actClearCalculated", 136},
};

// The vehicle name stored in the recording a scope frame shows (the hub's save windows propose
// it as the file name).
bool ScopeVehicleName(TWinControl* Scope, std::string& Name) {
  // The hook hands over a plain TWinControl, so any control that is not a scope frame ends here
  // with false. On each false return Name is left unchanged.
  auto* frame = dynamic_cast<TdvFrameScope*>(Scope);
  if (!frame || !frame->YvdSet() || !frame->TabRoot()) return false;
  const TyvdRoot* root = frame->YvdSet()->Recording(frame->TabRoot());
  if (!root || !root->FYVS) return false;
  const auto& text = root->FYVS->Structure().vehicle.name;
  // The name sits in a fixed-size array. strnlen stops at the array's end, because a name that
  // fills it completely has no terminating zero.
  Name = Trim(std::string(text.data(), strnlen(text.data(), text.size())));
  return true;
}

}  // namespace

// A later registration replaces the earlier one; there is a single factory for the whole program.
void TScopeSignalForms::RegisterCalculatedEditor(TCalculatedEditorFactory Factory) {
  EditorFactory() = std::move(Factory);
}

// Returns null while no factory is registered. The add and edit handlers test for that and quietly
// do nothing.
std::unique_ptr<IScopeCalculatedEditor> TScopeSignalForms::NewCalculatedEditor(TComponent* Owner) {
  return EditorFactory() ? EditorFactory()(Owner) : nullptr;
}

// Needs ActionList, calcToolbar and the actions of BuildActions to exist. Add and load are created
// here because the frame's action table does not contain them; the other calculated actions only
// get hints and handlers.
void TdvFrameScope::BuildCalculatedBar() {
  auto* add = new TAction(this);
  add->SetName("actAddCalculated");
  add->SetCaption("Add custom");
  add->SetHint("Add new calculated signal to chart");
  add->SetActionList(ActionList);
  add->OnExecute = [this](TObject*) { actAddCalculatedExecute(); };
  Action("actCalculated")->SetHint("Show calculated signals toolbar");
  Action("actCalculated")->OnExecute = [this](TObject*) {
    calcToolbar->SetVisible(Action("actCalculated")->Checked());
  };
  Action("actEditCalculated")->SetHint("Edit selected calculated signal");
  Action("actEditCalculated")->OnExecute = [this](TObject*) { actEditCalculatedExecute(); };
  // The hook is global while frames come and go. The first frame installs it, and that is enough,
  // because the function receives the scope as an argument and keeps no state of its own.
  if (frmGlobal && !frmGlobal->ScopeYvdVehicleName)
    frmGlobal->ScopeYvdVehicleName = ScopeVehicleName;
  Action("actSaveCalculated")->SetHint("Save calculated signals in container (CCS)");
  Action("actSaveCalculated")->OnExecute = [this](TObject*) {
    if (frmGlobal) frmGlobal->SaveUnsavedCalculatedSignals(this);
  };
  Action("actClearCalculated")
      ->SetHint("Remove all loaded calculated signals in oscilloscope window");
  Action("actClearCalculated")->OnExecute = [this](TObject*) {
    actClearCalculatedSignalsExecute();
  };
  auto* load = new TAction(this);
  load->SetName("actLoadCalculated");
  load->SetCaption("Load calculated signals");
  load->SetHint("Load calculated signals from container (CCS)");
  load->SetActionList(ActionList);
  // An empty name makes LoadCalculatedSignals ask the user for the file.
  load->OnExecute = [this](TObject*) { LoadCalculatedSignals(""); };

  calcToolbar->SetAlign(alTop);
  calcToolbar->SetHeight(26);
  calcToolbar->ShowCaption = false;
  int x = 3;
  for (const TCalcButton& b : kCalcBar) {
    auto* btn = new TButton(this);
    btn->SetName(b.Name);
    btn->SetParent(calcToolbar);
    btn->SetAction(Action(b.Action));
    btn->SetBounds(x, 2, b.Width, 22);
    // Buttons are laid out left to right with a gap of 2: the first starts at 3, the second at 3 +
    // 76 + 2 = 81, and the drop-down button after the loop at 621.
    x += b.Width + 2;
  }
  // The load button's drop-down: the recent containers.
  popupCCS = new TPopupMenu(this);
  popupCCS->SetName("popupCCS");
  // Ten hidden items are made once and handed to FillCalculatedMRUMenu each time the menu opens.
  // The handler captures k by value, so each item keeps its own number, counted from 1.
  for (int k = 1; k <= 10; ++k) {
    auto* item = new TMenuItem(this);
    item->SetName("Calculated" + std::to_string(k));
    item->Visible = false;
    item->OnClick = [this, k](TObject*) { Calculated1Click(k); };
    popupCCS->Items()->Add(item);
  }
  popupCCS->OnPopup = [this](TObject*) {
    if (frmGlobal) frmGlobal->FillCalculatedMRUMenu(popupCCS->Items());
  };
  auto* drop = new TButton(this);
  drop->SetName("toolbtnLoadCalculatedDrop");
  drop->SetParent(calcToolbar);
  drop->SetCaption("v");
  drop->Hint = "Recent containers";
  drop->SetPopupMenu(popupCCS);
  drop->OnClick = [this](TObject*) { popupCCS->Popup(0, 0); };
  drop->SetBounds(x, 2, 16, 22);
  popupCS = new TPopupMenu(this);
  popupCS->SetName("popupCS");
  for (const char* a :
       {"actAddCalculated", "actEditCalculated", "actSaveCalculated", "actClearCalculated"}) {
    auto* item = new TMenuItem(this);
    item->SetAction(Action(a));
    popupCS->Items()->Add(item);
  }
  popupCS->OnPopup = [this](TObject*) { popupCSPopup(); };
  calcToolbar->SetPopupMenu(popupCS);
}

// Runs just before the menu opens. It picks the row as actEditCalculatedExecute does, the first
// selected one or else the current one, so the enabled state matches the row an edit would use.
void TdvFrameScope::popupCSPopup() {
  const std::vector<int> rows = SelectedRows();
  const int row = rows.empty() ? gridDetails->Row() : rows.front();
  Action("actEditCalculated")->SetEnabled(FCs && CsIndexOfRow(row) >= 0);
  Action("actSaveCalculated")->SetEnabled(FCs && FCs->Count() > 0);
}

void TdvFrameScope::RefreshAfterCalculatedChange() {
  RefreshItemGrid();
  UpdateControls();
  HookChartEvents();
  // Passing the current value back changes no mode; it applies the present layout again now that
  // the set of series differs.
  SetSeparate(Separate());
  UpdateActiveSeries();
}

void TdvFrameScope::actAddCalculatedExecute() {
  if (!frmGlobal || !FCs) return;
  std::unique_ptr<IScopeCalculatedEditor> editor = TScopeSignalForms::NewCalculatedEditor(this);
  if (!editor) return;
  editor->SetOnLoadFile(OnLoadFile);
  if (FTabRoot && FYvd)
    if (const TyvdRoot* root = FYvd->Recording(FTabRoot))
      editor->SetPreselectFileName(root->SourceFileName);
  TCCSReader* reader = frmGlobal->CCSReader;
  TcsRoot* defaultRoot = reader->GetDefaultRoot();
  // The signal is made while the editor is still alive, as the editor holds the user's input. A
  // cancelled dialog gives null and nothing in the scope changes.
  TcsData* signal = editor->ShowModal() ? editor->CreateCalculatedSignal(defaultRoot) : nullptr;
  editor.reset();
  if (!signal) return;

  // Read before the signal is added, since afterwards the scope is no longer empty. It decides
  // below between showing the full range and keeping the current one.
  const bool wasEmpty = IsEmpty();
  SetRecordingMode(true);
  // The new set is built from the reader's selection, so the old selections are cleared first and
  // just the new signal is marked.
  frmGlobal->YVDReader->SelectAll(false);
  frmGlobal->MDFReader->SelectAll(false);
  reader->SelectAll(false);
  frmGlobal->PinReader->SelectAll(false);
  signal->SetSelected(true);
  // On refusal the signal has no owner and is deleted here. Once accepted it belongs to the root
  // and must not be deleted by this method.
  if (!defaultRoot->AddSignal(signal)) {
    delete signal;
    return;
  }
  AddCsSignals(std::make_unique<TScopeCsSet>(reader, reader->NewSelectedSignalSet()));
  // The work may run after this method has returned, so wasEmpty is captured by value.
  RunWhenNotDrawing([this, wasEmpty] {
    SetupRecordingTabs();
    if (wasEmpty)
      ShowTimeRange(true, 0, -1);
    else
      ShowTimeRange(false, scope->BottomAxis().Minimum(), scope->BottomAxis().Maximum());
    RefreshAfterCalculatedChange();
  });
}

void TdvFrameScope::actEditCalculatedExecute() {
  if (!frmGlobal || !Action("actEditCalculated")->Visible()) return;
  auto* cs = dynamic_cast<TScopeCsSet*>(FCs.get());
  const std::vector<int> rows = SelectedRows();
  const int row = rows.empty() ? gridDetails->Row() : rows.front();
  // A null FCs, or one of another type, gives -1, as does a row that holds no calculated signal;
  // the edit then ends.
  const int index = cs ? CsIndexOfRow(row) : -1;
  if (index < 0) return;
  TcsData* signal = cs->Item(index);
  std::unique_ptr<IScopeCalculatedEditor> editor = TScopeSignalForms::NewCalculatedEditor(this);
  if (!editor) return;
  editor->SetEditedSignal(signal);
  if (editor->ShowModal()) {
    editor->ApplyToCalculatedSignal();
    frmGlobal->ApplyCalculatedSignalChanges(signal->Root);
    RefreshItemGrid();
  }
  editor.reset();
  // The item's axis is scaled anew on the redraw.
  if (TScopeCustomData* item = ItemOfRow(row)) {
    if (!item->Tabs.empty()) {
      // The tab index is clamped to the item's own tabs: with 2 tabs, a current tab of 5 becomes
      // 1.
      const int tab = std::max(0, std::min(FCurrentTab, static_cast<int>(item->Tabs.size()) - 1));
      TScaleRecord& r = item->Tabs[static_cast<size_t>(tab)].Phys;
      r.InitMin = r.InitMax = r.MinVal = r.MaxVal = r.SavedMin = r.SavedMax = NAN;
    }
    ShowTimeRange(false, scope->BottomAxis().Minimum(), scope->BottomAxis().Maximum());
  }
}

void TdvFrameScope::LoadCalculatedSignals(const std::string& FileName) {
  if (!frmGlobal || !FCs || !RecordingMode()) return;
  // The question is asked only when signals would be lost and confirmations are on. Any answer but
  // Yes, closing the dialog included, leaves everything as it was.
  if (FCs->Count() > 0 && ConfirmRemovals &&
      ProgramMessageDlg("This operation will replace all calculated signals from the oscilloscope "
                        "with new ones. Do you want to continue?",
                        mtConfirmation, {mbYes, mbNo}, 0, -1, -1, "") != mrYes)
    return;
  std::string file = FileName;
  if (file.empty() && !frmGlobal->ExecuteTemplateDialog(2, "", file, false)) return;
  if (file.empty()) return;
  RunWhenNotDrawing([this, file] {
    TCCSReader* reader = frmGlobal->CCSReader;
    // Deleting from the end keeps the remaining indices valid: three items go as 2, 1, 0.
    for (int i = FCs->Count() - 1; i >= 0; --i) FCs->Delete(i);
    reader->SelectAll(false);
    reader->LoadFile(file);
    // Success is judged by whether the reader now knows the file. If not, the grid and controls
    // still need refreshing, because the old signals are already gone.
    TcsRoot* root = reader->FindFile(file);
    if (!root) {
      RefreshAfterCalculatedChange();
      return;
    }
    root->SetSelected(true);
    AddCsSignals(std::make_unique<TScopeCsSet>(reader, reader->NewSelectedSignalSet()));
    ShowTimeRange(false, 0, GetItemsEndTime());
    RefreshAfterCalculatedChange();
  });
}

// Index counts from 1 like the item names, so 3 reads menu item 2.
void TdvFrameScope::Calculated1Click(int Index) {
  if (!frmGlobal || Index < 1 || Index > popupCCS->Items()->Count()) return;
  // A copy is taken because the menu is refilled below, before the path is used for loading.
  const std::string file = popupCCS->Items()->Items(Index - 1)->Hint;
  if (file.empty()) return;
  frmGlobal->AddCalculatedFileToMRU(file);
  frmGlobal->FillCalculatedMRUMenu(popupCCS->Items());
  LoadCalculatedSignals(file);
}

void TdvFrameScope::actClearCalculatedSignalsExecute() {
  if (!FCs || FCs->Count() == 0) return;
  if (ConfirmRemovals &&
      ProgramMessageDlg("This operation will remove all calculated signals from the oscilloscope. "
                        "Do you want to continue?",
                        mtConfirmation, {mbYes, mbNo}, 0, -1, -1, "") != mrYes)
    return;
  RunWhenNotDrawing([this] {
    // Painting stays off while series disappear, and comes back before the layout and active
    // series are updated.
    scope->SetPaintingEnabled(false);
    for (int i = FCs->Count() - 1; i >= 0; --i) FCs->Delete(i);
    RefreshItemGrid();
    // An XY plot needs an item beside its X item.
    if (PlotMode && gridDetails->RowCount() - 1 < 2) {
      // A direct call does not flip the check as a click does, so it is cleared by hand before the
      // handler runs.
      Action("actShowXY")->SetChecked(false);
      actPlotExecute();
    }
    scope->SetPaintingEnabled(true);
    SetSeparate(Separate());
    const bool empty = IsEmpty() && IsPinListEmpty();
    if (!empty) UpdateActiveSeries();
    UpdateControls();
    if (empty) {
      scopeScrollBar->SetVisible(false);
      // The owner is told last, when the controls already show the empty state.
      if (OnEmptyScope) OnEmptyScope(this);
    }
  });
}

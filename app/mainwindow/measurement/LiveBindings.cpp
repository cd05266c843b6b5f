// The window's controls the live side answers: the channel and log actions, the group popup and
// each log's grid popup, the log grid's mouse and keys, the tab change, the measurement channel
// buttons, the table and formula buttons with their popups, the two editors and the rename
// window.
#include <cstdlib>

#include "calibration/ConvTableEditors.h"
#include "mainwindow/measurement/LiveScope.h"
#include "module/RateListForm.h"
#include "packs/AdvToolBar.h"

namespace {

constexpr vcl::TShortCut kDeleteKey = 46;

// The comparison is case-sensitive and finds Part anywhere in the text, so "miDelScope" matches
// "DelScope".
bool Contains(const std::string& Text, const char* Part) {
  return Text.find(Part) != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------- a log's grid popup

void TFrameScope::CopyScopeMenu(vcl::TPopupMenu& Menu) {
  // Fills the log's own grid popup from the given menu. Items are appended and nothing is cleared
  // first, so a second call for the same log would double them.
  vcl::TPopupMenu& grid = *Scope->popupScopeGrid;
  vcl::TMenuItem& from = *Menu.Items();
  auto add = [&grid](const std::string& Name, const std::string& Caption) {
    auto* item = new vcl::TMenuItem(&grid);
    item->SetName(Name);
    item->SetCaption(Caption);
    grid.Items()->Add(item);
    return item;
  };
  for (int i = 0; i < from.Count(); ++i) {
    const vcl::TMenuItem& source = *from.Items(i);
    if (Contains(source.Name(), "AddScope")) continue;
    if (source.Caption() == "-") {
      add(source.Name(), "-");
      continue;
    }
    vcl::TMenuItem* item = add(source.Name(), source.Caption());
    item->SetAction(source.Action());
    // Set after the action, because linking an action to a menu item brings the action's shortcut
    // along and would replace this one.
    if (Contains(source.Name(), "DelScope")) item->ShortCut = kDeleteKey;
  }
  add("", "-");
  // Added without an action; BindLogControls links it afterwards through the "NotUse" part of its
  // name.
  add("miNotUse", "Not Use");
}

// Links the action to every item already in the popup whose name contains Text; items added later
// are not reached. A null action changes nothing, and a negative ImageIndex leaves the action's
// image as it is.
void TFrameScope::AssignMenuAction(const std::string& Text, vcl::TAction* Action,
                                   int32_t ImageIndex) {
  if (!Action) return;
  if (ImageIndex >= 0) Action->SetImageIndex(ImageIndex);
  vcl::TMenuItem& items = *Scope->popupScopeGrid->Items();
  // An item keeps a shortcut of its own (Delete on "DelScope").
  for (int i = 0; i < items.Count(); ++i)
    if (vcl::TMenuItem* item = items.Items(i); Contains(item->Name(), Text.c_str())) {
      // Read before SetAction, which can overwrite it, and put back afterwards; 0 means the item
      // had no shortcut of its own.
      const vcl::TShortCut own = item->ShortCut;
      item->SetAction(Action);
      if (own) item->ShortCut = own;
    }
}

// ---------------------------------------------------------------- actions

vcl::TAction* TLiveMeasurement::LiveAction(const char* Name, const char* Caption,
                                           std::function<void()> Run) {
  // An action the window already has under this name is reused, with its caption and handler
  // replaced; otherwise a new one is made that the window owns.
  auto* a = f_.Find<vcl::TAction>(Name);
  if (!a) {
    a = new vcl::TAction(&f_);
    a->SetName(Name);
  }
  a->SetCaption(Caption);
  a->OnExecute = [Run = std::move(Run)](vcl::TObject*) { Run(); };
  // Remembered so that UnbindWindowControls can clear the handler, which refers to this object
  // while the action belongs to the window.
  boundActions_.push_back(a);
  return a;
}

// Has to run before BindWindowControls and BindLogControls, since both link buttons and menu items
// to these actions, either through the window's fields set at the end or by name.
void TLiveMeasurement::MakeLiveActions() {
  // Captions kept verbatim ("Deselct All").
  LiveAction("actScopeAdd", "Scope Add", [this] { actScopeAddExecute(); });
  LiveAction("actScopeDel", "Scope Del", [this] { actScopeDelExecute(); });
  LiveAction("actAddGroup", "Add Group", [this] { actAddGroupExecute(); });
  LiveAction("actDelGroup", "Del Group", [this] { actDelGroupExecute(); });
  LiveAction("actAllAdd", "Add all", [this] { actAllAddExecute(); });
  LiveAction("actAllDel", "Del all", [this] { actAllDelExecute(); });
  LiveAction("actSCRename", "Rename", [this] { actSCRenameExecute(); });
  // Runs the same code as actScopeDel but is an action of its own, the one BindLogControls links
  // to the "DelScope" item of a log's popup.
  LiveAction("actSCDel", "Del", [this] { actScopeDelExecute(); });
  LiveAction("actSCNotUse", "Not Use", [this] { actSCNotUseExecute(); });
  LiveAction("actSCActive", "Active", [this] { ForwardToView("actShow"); });
  LiveAction("actSCInActive", "Inactive", [this] { ForwardToView("actHide"); });
  LiveAction("actSCSelectAll", "Select All", [this] { ForwardToView("actSelectAll"); });
  LiveAction("actSCDeselctAll", "Deselct All", [this] {
    ForwardToView("actDeselectAll");
    if (current_ && current_->Scope->gridDetails->RowCount() > 1)
      current_->Scope->gridDetails->SetRowSelect(1, false);
  });
  LiveAction("actSCInvertSelection", "Invert Selection",
             [this] { ForwardToView("actInvertSelection"); });
  LiveAction("actConvTable", "Conversion Tables", [this] { ShowConvTableMenu(); });
  LiveAction("actConvTableEdit", "Edit", [this] { actConvTableEditExecute(); });
  LiveAction("actFormula", "Formula", [this] { actFormulaExecute(); });
  LiveAction("actFormulaEdit", "Edit", [this] { actFormulaEditExecute(); });
  f_.actScopeAdd = f_.Find<vcl::TAction>("actScopeAdd");
  f_.actScopeDel = f_.Find<vcl::TAction>("actScopeDel");
  f_.actSCNotUse = f_.Find<vcl::TAction>("actSCNotUse");
  f_.actConvTable = f_.Find<vcl::TAction>("actConvTable");
  f_.actFormula = f_.Find<vcl::TAction>("actFormula");
}

// Runs the current log's own action of that name; without a current log, or when the log has no
// such action, nothing happens.
void TLiveMeasurement::ForwardToView(const char* Action) {
  if (!current_) return;
  if (vcl::TAction* a = current_->Scope->Action(Action)) a->Execute();
}

// ---------------------------------------------------------------- the window's controls

void TLiveMeasurement::BindWindowControls() {
  // The measurement channel buttons: the checked one selects its channel.
  for (const std::string& name : MeasureGroupNames()) {
    auto* group = f_.Find<vcl::TWinControl>(name);
    if (!group) continue;
    for (int i = 0; i < group->ControlCount(); ++i)
      if (auto* rb = dynamic_cast<vcl::TRadioButton*>(group->Controls(i))) {
        // Tags count from 1 and channels from 0, so the button with tag 1 selects channel 0. A
        // click that leaves the button unchecked is ignored.
        rb->OnClick = [this, rb](vcl::TObject*) {
          if (rb->Checked()) rbConvTblClick(static_cast<int32_t>(rb->Tag()) - 1);
        };
        boundClicks_.push_back(rb);
      }
  }
  // The toolbar: the scope button adds or removes the channel as its caption says, the table
  // button shows the table popup, the formula button switches the formula and offers its popup.
  if (auto* scope = f_.Find<packs::TAdvToolBarButton>("atbbScope")) {
    scope->OnClick = [this, scope](vcl::TObject*) {
      if (scope->Caption() == "Scope Del")
        actScopeDelExecute();
      else
        actScopeAddExecute();
      // Selects the same channel again after the signal was added or removed, so that what depends
      // on the selection follows the change.
      rbConvTblClick(f_.MeasurementChannel);
    };
    boundClicks_.push_back(scope);
  }
  if (auto* tables = f_.Find<packs::TAdvToolBarButton>("atbbConvTables")) {
    tables->SetAction(f_.actConvTable);
    // Built before the next line hands over the raw pointer, which is the menu held at that
    // moment.
    BuildConvTableMenu(false);
    tables->SetPopupMenu(ConvTableMenu.get());
  }
  if (auto* formula = f_.Find<packs::TAdvToolBarButton>("atbbFormula")) {
    formula->SetAction(f_.actFormula);
    if (auto* menu = f_.Find<vcl::TPopupMenu>("apmFormula")) {
      // Emptied first, so binding again does not add the two items twice.
      menu->Items()->Clear();
      for (const char* n : {"actFormulaEdit", "actSCNotUse"}) {
        auto* item = new vcl::TMenuItem(menu);
        // Skipping the three letters "act" turns "actFormulaEdit" into "miFormulaEdit".
        item->SetName(std::string("mi") + (n + 3));
        item->SetAction(f_.Find<vcl::TAction>(n));
        menu->Items()->Add(item);
      }
      formula->SetPopupMenu(menu);
    }
  }
  // The rename window asks for the new name.
  AskName = [this](std::string& Name) {
    // Name is written only on OK, so after a cancel the caller keeps the old text and gets false.
    // The window is made anew for each question and deleted here.
    auto* window = new TfrmRenameSignal(&f_);
    window->aeName->SetText(Name);
    const bool ok = window->ShowModal() == vcl::mrOk;
    if (ok) Name = window->aeName->Text();
    delete window;
    return ok;
  };
  // The user's change of log tab is refused while a tab operation runs.
  if (apcScope)
    apcScope->OnChanging = [this](vcl::TObject*, bool& Allow) { Allow = apcScopeCanChange(); };
}

// Takes back the recorded handlers; the actions and controls themselves stay with the window. It
// must run while they still exist and before this object goes, because the handlers call into it.
void TLiveMeasurement::UnbindWindowControls() {
  for (vcl::TBasicAction* a : boundActions_) a->OnExecute = nullptr;
  for (vcl::TControl* c : boundClicks_) c->OnClick = nullptr;
  boundActions_.clear();
  boundClicks_.clear();
  AskName = nullptr;
}

// Call this once for each log, because menu items are added and not replaced. The group menu has
// to be copied first: the two AssignMenuAction calls only find items that are already in the
// popup.
void TLiveMeasurement::BindLogControls(TFrameScope& Holder) {
  Holder.CopyScopeMenu(*GroupMenu);
  Holder.AssignMenuAction("NotUse", f_.actSCNotUse, -1);
  Holder.AssignMenuAction("DelScope", f_.Find<vcl::TAction>("actSCDel"), -1);
  vcl::TPopupMenu& popup = *Holder.Scope->popupScopeGrid;
  for (const char* name : {"actSCNewLog", "actSCRename", "actSCSelectAll", "actSCDeselctAll",
                           "actSCInvertSelection", "actSCActive", "actSCInActive"}) {
    auto* item = new vcl::TMenuItem(&popup);
    item->SetName(std::string("mi") + (name + 3));
    item->SetAction(f_.Find<vcl::TAction>(name));
    popup.Items()->Add(item);
  }
  // The close button asks the window's deferred timer to close the log; a second close waits.
  if (Holder.CloseLogButton)
    Holder.CloseLogButton->OnClick = [this, holder = &Holder](vcl::TObject*) {
      if (f_.CloseTabRequested) return;
      // Only the current log can have the live display to deal with, and this comes before the
      // close is requested.
      if (holder == current_ && IsLiveDisplayOn()) ScopeOnlineExecute();
      // The index is looked up at the moment of the click, since closing or adding other logs can
      // shift it.
      f_.ScopeTabClose(holders_.IndexOf(holder));
    };
  packs::TAdvColumnGrid& grid = *Holder.Scope->gridDetails;
  grid.OnClickCell = [this](vcl::TObject*, int Row, int Col) {
    dvFrameScopegridDetailsClickCell(Row, Col);
  };
  grid.OnDblClick = [this](vcl::TObject*) { dvFrameScopegridDetailsDblClick(); };
  grid.OnKeyDown = [this](vcl::TObject*, vcl::Word& Key, vcl::TShiftState Shift) {
    dvFrameScopegridDetailsKeyDown(Key, Shift.Contains(vcl::ssShift));
  };
}

void TLiveMeasurement::dvFrameScopegridDetailsDblClick() {
  // Row 0 and the columns 0 to 3 do not open the rename window.
  if (ClickedRow > 0 && ClickedCol > 3) actSCRenameExecute();
}

// Makes the channel selection follow the grid: the first selected row is taken, or row 1 when none
// is selected. A grid with no row beyond row 0 leaves the selection alone.
void TLiveMeasurement::SelectFirstSelectedRow() {
  if (!current_) return;
  const std::vector<int> rows = current_->Scope->SelectedRows();
  if (!rows.empty())
    SelectMeasurementChannel(-1, rows.front());
  else if (current_->Scope->gridDetails->RowCount() > 1)
    SelectMeasurementChannel(-1, 1);
}

// True for a device record with a State of at least 1 or in USB driver mode; a missing record
// alone counts as no device.
bool TLiveMeasurement::DevicePresent() const {
  const TDeviceRec* d = f_.GetDeviceRec();
  return (d && d->State >= 1) || f_.IsUSBDriverMode();
}

// ---------------------------------------------------------------- table and formula

void TLiveMeasurement::ShowConvTableMenu() {
  // Rebuilt each time before it is shown, so the popup reflects the tables as they are now.
  BuildConvTableMenu(false);
  ConvTableMenu->Popup(0, 0);
}

void TLiveMeasurement::actFormulaExecute() {
  auto* formula = f_.Find<packs::TAdvToolBarButton>("atbbFormula");
  // The new state is the opposite of the button's present one; without the button the action
  // switches the formula on.
  const bool use = formula ? !formula->Down : true;
  if (formula) formula->Down = use;
  // The table button is released whichever way the formula is switched.
  if (auto* tables = f_.Find<packs::TAdvToolBarButton>("atbbConvTables")) tables->Down = false;
  SetFormulaUsed(use);
  if (current_) {
    SyncScopeSignalGrid(false);
    current_->Scope->UpdateActiveSeries();
    // Comes last, after the formula state has been set and the signal grid and series brought up
    // to date.
    current_->Manager->SaveToFiles(false);
  }
}

// Stops a running measurement and tells whether there was one. The caller has to hand this result
// to EndEditing, or the measurement stays off.
bool TLiveMeasurement::BeginEditing() {
  const bool measuring = f_.MeasurementRunning;
  if (measuring) SetMeasurementMode(false);
  return measuring;
}

void TLiveMeasurement::EndEditing(bool Restart) {
  // The deferred timer switches measurement on again without reading the module anew.
  if (!Restart) return;
  // The pending mark is set before the timer is enabled, so the timer finds it when it fires.
  f_.MeasurementRestartPending = true;
  f_.tmrSafetyDelay->SetEnabled(true);
}

// Carries the edited copy over to the window's tables and reports the outcome in the status
// messages. On false the callers leave out the menu, formula and file updates that follow a
// successful edit.
bool TLiveMeasurement::CommitEditor(const TConvTableManager& Edited, const char* Origin) {
  std::string error;
  if (!CommitEditedTables(Edited, *f_.ConvTableManager, error)) {
    f_.AddStatusMessage(Origin, "", error, kStatusError, false);
    return false;
  }
  f_.AddStatusMessage(Origin, "", "Changes are saved.", kStatusDone, false);
  return true;
}

void TLiveMeasurement::actConvTableEditExecute() {
  mainmgr::TConvTableManager& conv = *f_.ConvTableManager;
  const bool restart = BeginEditing();
  std::string current;
  conv.GetChannelTable(-1, f_.MeasurementChannel, current);
  {
    TfrmEditConvTable editor(&f_);
    // The editor works on its own copy, so cancelling leaves the window's tables as they were.
    CopyConvTableManager(conv, editor.Manager());
    editor.FillTableList(current);
    if (editor.ShowModal() == vcl::mrOk && CommitEditor(editor.Manager(), "Conversion Tables")) {
      BuildConvTableMenu(true);
      // Read again, because the edit may have changed which table the channel uses; the name
      // fetched before the dialog could be out of date.
      conv.GetChannelTable(-1, f_.MeasurementChannel, current);
      CheckConvTableMenuItem(current);
      if (current_) current_->Manager->SaveToFiles(false);
    }
  }
  // Reached after OK, cancel and a failed commit alike, and only once the block above has
  // destroyed the editor.
  EndEditing(restart);
}

void TLiveMeasurement::actFormulaEditExecute() {
  // Measurement is stopped before the tables are copied and resumes only after the editor is gone.
  const bool restart = BeginEditing();
  {
    TfrmEditFormula editor(&f_, f_.MeasurementChannel);
    CopyConvTableManager(*f_.ConvTableManager, editor.Manager());
    if (editor.ShowModal() == vcl::mrOk && CommitEditor(editor.Manager(), "Formula")) {
      // The edited formula is the one in use; a table of the channel goes.
      if (auto* formula = f_.Find<packs::TAdvToolBarButton>("atbbFormula")) formula->Down = true;
      SetFormulaUsed(true);
      if (current_) current_->Manager->SaveToFiles(false);
    }
  }
  EndEditing(restart);
}

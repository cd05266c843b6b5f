/*
 * Lets the user pick signals from the open CCS, MDF and YVD files, and manage those files, in one
 * dialog built entirely in code. The choice is not kept in the dialog: inserting and removing set
 * the Selected flags of the readers' own signals, and the list of selected items is rebuilt from
 * those flags. The list boxes hold plain pointers to the readers' objects, and dynamic_cast
 * decides what an entry is. After files are opened or closed Reload therefore has to refill the
 * lists before they are used again. In single mode nothing is inserted, and the focused file item
 * is the choice.
 */
#include "viewer/workspace/AddSignal.h"

#include <algorithm>
#include <memory>

#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CSData.h"
#include "viewer/formats/CSRoot.h"
#include "viewer/formats/CSSignalSet.h"
#include "viewer/formats/MDFBlocks.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/scope/ScopeSignalForms.h"
#include "viewer/workspace/Colors.h"
#include "viewer/workspace/FormControls.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/SignalDetails.h"

using namespace vcl;

namespace {

// Number N (1-based) padded with zeros to the digit count of Count.
std::string Padded(int N, int Count) {
  // Keeps numbered names in line: 3 of 12 gives "03", 3 of 5 gives "3". A number longer than the
  // count is left as it is.
  std::string s = std::to_string(N);
  const size_t digits = std::to_string(Count).size();
  if (s.size() < digits) s.insert(0, digits - s.size(), '0');
  return s;
}

// The readers are looked up on each use and may be null, so callers test the result first.
TCCSReader* Cs() { return frmGlobal ? frmGlobal->CCSReader : nullptr; }
TMDFReader* Mdf() { return frmGlobal ? frmGlobal->MDFReader : nullptr; }
TYVDReader* Yvd() { return frmGlobal ? frmGlobal->YVDReader : nullptr; }

}  // namespace

// The order matters: actions come first because buttons and menus are attached to them, and the
// colour schema comes near the end because it is applied to the finished form.
TfrmAddSignal::TfrmAddSignal(TComponent* Owner) : TForm(Owner) {
  SetName("frmAddSignal");
  SetCaption("Item manager");
  Position = poMainFormCenter;
  SetClientWidth(640);
  SetClientHeight(520);
  auto* actions = new TActionList(this);
  actions->SetName("ActionList");
  if (frmGlobal) actions->Images = frmGlobal->dvImages;
  // Makes one action with the form as owner. A Key of 0 means no shortcut, and Run is copied into
  // the handler, so it outlives this call.
  auto action = [&](const char* Name, const char* Caption, const char* Hint, TShortCut Key,
                    std::function<void()> Run) {
    auto* a = new TAction(this);
    a->SetName(Name);
    a->SetCaption(Caption);
    a->SetHint(Hint);
    if (Key) a->SetShortCut(Key);
    a->SetActionList(actions);
    a->OnExecute = [Run](TObject*) { Run(); };
    return a;
  };
  actLoadFile =
      action("actLoadFile", "Load file(s)", "Load data file(s)", ShortCut('O', {ssCtrl}), [this] {
        if (!OnLoadFile) return;
        OnLoadFile(this);
        // A file just loaded may supply inputs that calculated signals lacked, so these are
        // resolved before the lists are refilled.
        if (Cs()) Cs()->ResolveAllInputs(false);
        Reload();
      });
  actCloseFile = action("actCloseFile", "Close data file(s)", "Close selected data file(s)",
                        VK_DELETE, [this] { CloseSelectedFile(); });
  actCloseAllFiles = action("actCloseAllFiles", "Close all data files", "Close all data file(s)",
                            ShortCut(VK_DELETE, {ssShift, ssCtrl}), [this] {
                              if (Mdf()) Mdf()->CloseAll();
                              if (Yvd()) Yvd()->CloseAll();
                              Reload();
                            });
  actRecordingProperties = action("actRecordingProperties", "Recording properties",
                                  "Show detailed recording properties", 0, [this] {
                                    if (lstFiles->ItemIndex() >= 0)
                                      ShowDetails(lstFiles->Items().Objects(lstFiles->ItemIndex()));
                                  });
  actShowInfo = action("actShowInfo", "Show info", "Show short item info", 0,
                       [this] { pnlInfo->SetVisible(actShowInfo->Checked()); });
  // AutoCheck flips the state before the handler runs, so the handler just applies it to the
  // panel.
  actShowInfo->AutoCheck = true;
  actShowInfo->SetChecked(true);
  // This action has no AutoCheck: MixedClicked flips the state itself, because it may have to
  // refuse the change.
  actMixedYVD = action("actMixedYVD", "Allow mixed YVD content",
                       "Allow selection of YVD items from different files and specific recordings",
                       0, [this] { MixedClicked(); });
  actInsert = action("actInsert", "Insert item(s)", "Insert selected item(s)", VK_INSERT,
                     [this] { InsertItems(false); });
  actInsertAll = action("actInsertAll", "Insert all", "Insert all items",
                        ShortCut(VK_INSERT, {ssCtrl}), [this] { InsertItems(true); });
  actDelete = action("actDelete", "Remove item(s)", "Remove selected item(s)", VK_DELETE,
                     [this] { RemoveItems(false); });
  actDeleteAll = action("actDeleteAll", "Remove all items", "Remove all items",
                        ShortCut(VK_DELETE, {ssCtrl}), [this] { RemoveItems(true); });
  actInfo = action("actInfo", "Item properties", "Show detailed item properties", 0, [this] {
    if (TObject* o = FocusedItem()) ShowDetails(o);
  });
  actInfoSel = action("actInfoSel", "Item properties", "Show detailed item properties", 0, [this] {
    const int i = lstSelectedItems->ItemIndex();
    if (i >= 0) ShowDetails(lstSelectedItems->Items().Objects(i));
  });
  actClose =
      action("actClose", "Close", "Close window", VK_ESCAPE, [this] { SetModalResult(mrCancel); });
  actAddCalculatedSignal =
      action("actAddCalculatedSignal", "Add calculated signal", "Add new calculated signal", 0,
             [this] { AddCalculatedSignal(); });
  actEditCalculatedSignal =
      action("actEditCalculatedSignal", "Edit calculated signal", "Edit selected calculated signal",
             0, [this] { EditCalculatedSignal(); });
  // Stays off until ListFile shows a container that has signals and OnChangeCS is set.
  actEditCalculatedSignal->SetEnabled(false);
  actSaveCalculatedSignals = action("actSaveCalculatedSignals", "Save calculated signals",
                                    "Save calculated signals in container (CCS)", 0, [this] {
                                      if (!OnSaveCS) return;
                                      OnSaveCS(this);
                                      Reload();
                                    });

  pnlFiles = PlaceControl<TPanel>(this, this, "pnlFiles");
  pnlFiles->SetCaption("Data files");
  pnlFiles->SetBounds(0, 0, 400, 150);
  lstFiles = PlaceControl<TListBox>(pnlFiles, this, "lstFiles");
  lstFiles->SetBounds(0, 20, 400, 130);
  lstFiles->OnClick = [this](TObject*) { ListFile(lstFiles->ItemIndex()); };
  lstFiles->OnDblClick = [this](TObject*) { actRecordingProperties->Execute(); };
  lstFiles->OnKeyDown = [this](TObject*, Word& Key, TShiftState Shift) {
    // "1", or Ctrl+Break (virtual key 3): the recording's CAN debug listing.
    const int i = lstFiles->ItemIndex();
    auto* root = i >= 0 ? dynamic_cast<TyvdRoot*>(lstFiles->Items().Objects(i)) : nullptr;
    if (root && (Key == '1' || (Key == 3 && Shift.Contains(ssCtrl)))) ExportCanDebug(*root);
  };
  pnlRecordings = PlaceControl<TPanel>(this, this, "pnlRecordings");
  pnlRecordings->SetCaption("Recordings");
  pnlRecordings->SetBounds(404, 0, 236, 150);
  pnlRecordings->SetVisible(false);
  lstRecordings = PlaceControl<TListBox>(pnlRecordings, this, "lstRecordings");
  lstRecordings->SetBounds(0, 20, 236, 130);
  lstRecordings->OnClick = [this](TObject*) {
    const int f = lstFiles->ItemIndex();
    auto* root = f >= 0 ? dynamic_cast<TyvdRoot*>(lstFiles->Items().Objects(f)) : nullptr;
    // The whole file moves to the chosen recording, not just the focused item; the item
    // information is then read again for that recording.
    if (root && lstRecordings->ItemIndex() >= 0) root->SetTab(lstRecordings->ItemIndex());
    RefreshItemInfo(*lstFileItems);
  };
  pnlFileItems = PlaceControl<TPanel>(this, this, "pnlFileItems");
  pnlFileItems->SetCaption("File items");
  pnlFileItems->SetBounds(0, 154, 284, 250);
  lstFileItems = PlaceControl<TListBox>(pnlFileItems, this, "lstFileItems");
  lstFileItems->SetBounds(0, 20, 284, 230);
  lstFileItems->MultiSelect = true;
  // Drawn by DrawFileItem, since unavailable calculated signals need their own colour and a
  // struck-out font.
  lstFileItems->Style = lbOwnerDrawFixed;
  lstFileItems->OnDrawItem = [this](TWinControl*, int Index, TRect R, TOwnerDrawState State) {
    DrawFileItem(Index, R, State);
  };
  lstFileItems->OnClick = [this](TObject*) { RefreshItemInfo(*lstFileItems); };
  lstFileItems->OnDblClick = [this](TObject*) { actInfo->Execute(); };
  pnlSelectedItems = PlaceControl<TPanel>(this, this, "pnlSelectedItems");
  pnlSelectedItems->SetCaption("Selected items");
  pnlSelectedItems->SetBounds(356, 154, 284, 250);
  lstSelectedItems = PlaceControl<TListBox>(pnlSelectedItems, this, "lstSelectedItems");
  lstSelectedItems->SetBounds(0, 20, 284, 230);
  lstSelectedItems->MultiSelect = true;
  lstSelectedItems->OnClick = [this](TObject*) { RefreshItemInfo(*lstSelectedItems); };
  lstSelectedItems->OnDblClick = [this](TObject*) { actInfoSel->Execute(); };
  auto button = [this](TWinControl* Parent, TAction* A, int X, int Y, int W) {
    // The button is named after its action: "actInsert" gives "btnInsert".
    auto* b = PlaceControl<TButton>(Parent, this, "btn" + A->Name().substr(3));
    b->SetAction(A);
    b->SetBounds(X, Y, W, 22);
  };
  // The file toolbar, the calculated-signal toolbar 1 pixel right of it, and the vertical
  // toolbar of the item lists between them.
  int bx = 0;
  // Five buttons of 70 pixels with a gap of 1 end at 355, which puts the calculated-signal toolbar
  // at 356.
  for (TAction* a : {actLoadFile, actCloseFile, actRecordingProperties, actShowInfo, actMixedYVD}) {
    button(this, a, bx, 408, 70);
    bx += 71;
  }
  tbCalculated = PlaceControl<TPanel>(this, this, "tbCalculated");
  tbCalculated->SetBounds(bx + 1, 408, 3 * 71, 22);
  for (int i = 0;
       TAction * a : {actAddCalculatedSignal, actEditCalculatedSignal, actSaveCalculatedSignals})
    button(tbCalculated, a, 71 * i++, 0, 70);
  tbItems = PlaceControl<TPanel>(this, this, "tbItems");
  tbItems->SetBounds(285, 174, 70, 4 * 24);
  for (int i = 0; TAction * a : {actInsert, actInsertAll, actDelete, actDeleteAll})
    button(tbItems, a, 1, 24 * i++, 68);
  // Builds a popup menu for one list. The entries share the actions with the buttons, so enabling
  // or hiding an action acts on both.
  auto popup = [this](const char* Name, TListBox* List, std::initializer_list<TAction*> Actions) {
    auto* p = new TPopupMenu(this);
    p->SetName(Name);
    for (TAction* a : Actions) {
      auto* mi = new TMenuItem(this);
      mi->SetAction(a);
      p->Items()->Add(mi);
    }
    List->SetPopupMenu(p);
    return p;
  };
  popupFiles = popup("popupFiles", lstFiles,
                     {actLoadFile, actCloseFile, actCloseAllFiles, actRecordingProperties});
  popupFileItems = popup("popupFileItems", lstFileItems, {actInsert, actInsertAll, actInfo});
  popupSelectedItems =
      popup("popupSelectedItems", lstSelectedItems, {actDelete, actDeleteAll, actInfoSel});
  pnlInfo = PlaceControl<TPanel>(this, this, "pnlInfo");
  pnlInfo->SetCaption("Item information");
  pnlInfo->SetBounds(0, 432, 640, 50);
  auto label = [this](const char* Name, int Left, int Top) {
    auto* l = PlaceControl<TLabel>(pnlInfo, this, Name);
    l->SetBounds(Left, Top, 300, 13);
    return l;
  };
  lblDescription = label("lblDescription", 8, 4);
  lblDisplayName = label("lblDisplayName", 320, 4);
  lblType = label("lblType", 8, 20);
  lblSamples = label("lblSamples", 320, 20);
  lblRate = label("lblRate", 8, 36);
  btnTemplates = PlaceControl<TButton>(this, this, "btnTemplates");
  btnTemplates->SetCaption("Templates ");
  btnTemplates->Hint = "Load template";
  btnTemplates->SetBounds(8, 490, 100, 25);
  // OnClick carries no position, so the press keeps its X for TemplatesClick, which tells the two
  // halves of the button apart by it.
  btnTemplates->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int X, int) {
    FTemplatesX = X;
  };
  btnTemplates->OnClick = [this](TObject*) { TemplatesClick(); };
  popupTemplates = new TPopupMenu(this);
  popupTemplates->SetName("popupTemplates");
  // The ten entries are made once, and their handlers read the file from the entry's Hint at the
  // click. The menu can thus be refilled without connecting the handlers again.
  for (int i = 0; i < 10; ++i) {
    auto* item = new TMenuItem(this);
    item->OnClick = [this, item](TObject*) {
      TemplateFile = item->Hint;
      if (frmGlobal) frmGlobal->AddTemplateToMRU(TemplateFile);
      // Choosing a template closes the dialog as a success; the caller finds the file in
      // TemplateFile.
      SetModalResult(mrOk);
    };
    popupTemplates->Items()->Add(item);
  }
  if (frmGlobal) frmGlobal->FillTemplateMRUMenu(popupTemplates->Items());
  btnSelect = PlaceControl<TButton>(this, this, "btnSelect");
  btnSelect->SetCaption("Select");
  btnSelect->Hint = "Apply selected items";
  btnSelect->SetBounds(480, 490, 75, 25);
  btnSelect->OnClick = [this](TObject*) { SetModalResult(mrOk); };
  btnCancel = PlaceControl<TButton>(this, this, "btnCancel");
  btnCancel->SetAction(actClose);
  btnCancel->Cancel = true;
  btnCancel->SetBounds(560, 490, 75, 25);
  if (frmGlobal) frmGlobal->ApplyColorSchema(this);
  // The callbacks behind these two actions can be assigned only after construction. Both stay
  // hidden until Reload sees which ones are set.
  actLoadFile->SetVisible(false);
  actSaveCalculatedSignals->SetVisible(false);
}

// Switches between picking one item and building a selection. Single mode hides what belongs to
// inserting and turns mixed content off directly, without the conflict check in MixedClicked.
void TfrmAddSignal::SetSingleMode(bool Value) {
  FSingleMode = Value;
  if (Value) actMixedYVD->SetChecked(false);
  pnlSelectedItems->SetVisible(!Value);
  for (TAction* a : {actInsert, actInsertAll, actMixedYVD}) a->SetVisible(!Value);
  tbCalculated->SetVisible(!Value);
  tbItems->SetVisible(!Value);
  lstFileItems->MultiSelect = !Value;
  ArrangeItemPanels();
}

// Single mode: the file items fill the width; multi mode: the file items and the selected items
// share it equally beside the lists' toolbar.
void TfrmAddSignal::ArrangeItemPanels() {
  // With a client width of 640 and a toolbar of 70 each list gets 285: the toolbar stands at 285
  // and the selected items start at 355.
  const int w = FSingleMode ? ClientWidth() : (ClientWidth() - tbItems->Width()) / 2;
  pnlFileItems->SetWidth(w);
  lstFileItems->SetWidth(w);
  tbItems->SetLeft(w);
  pnlSelectedItems->SetBounds(w + tbItems->Width(), pnlSelectedItems->Top(), w,
                              pnlSelectedItems->Height());
  lstSelectedItems->SetWidth(w);
}

TModalResult TfrmAddSignal::ShowModal() {
  // Files may have been opened or closed since the last showing, so the lists are refilled before
  // the form appears.
  Reload();
  return TForm::ShowModal();
}

// Rebuilds the dialog from the readers: the files first, then the items of one file, then the
// selection. Selected flags are left alone, so a choice made earlier shows up again.
void TfrmAddSignal::Reload() {
  actLoadFile->SetVisible(static_cast<bool>(OnLoadFile));
  actSaveCalculatedSignals->SetVisible(static_cast<bool>(OnSaveCS));
  actEditCalculatedSignal->SetEnabled(false);
  lstFiles->Clear();
  if (TCCSReader* cs = Cs())
    for (int i = 0; i < cs->GetFileCount(); ++i) {
      TcsRoot* r = cs->GetFile(i);
      // The default container is listed only while it holds signals.
      if (r == cs->GetDefaultRoot() && r->Signals.empty()) continue;
      lstFiles->Items().AddObject(r->ShortName, r);
    }
  if (TMDFReader* mdf = Mdf())
    for (int i = 0; i < mdf->GetFileCount(); ++i)
      lstFiles->Items().AddObject(mdf->GetFile(i)->ShortName, mdf->GetFile(i));
  if (TYVDReader* yvd = Yvd())
    for (int i = 0; i < yvd->GetFileCount(); ++i)
      lstFiles->Items().AddObject(yvd->GetFile(i)->ShortName, yvd->GetFile(i));
  // ListFile skips the index it listed last. After a refill the same index can stand for another
  // file, so the memory is cleared.
  FListedFile = -1;
  lstFileItems->Clear();
  actInsert->SetEnabled(false);
  actInsertAll->SetEnabled(false);
  const int count = lstFiles->Items().Count();
  actRecordingProperties->SetEnabled(count > 0);
  btnTemplates->SetEnabled(count > 0);
  // Templates are offered just for a free choice: not in single mode and not when the caller has
  // preselected a file.
  btnTemplates->SetVisible(AllowTemplates && !PreselectRoot && !FSingleMode);
  if (count == 0) {
    pnlRecordings->SetVisible(false);
  } else {
    // A preselected file that is not in the list gives -1, and the first file is taken instead.
    int first = PreselectRoot ? lstFiles->Items().IndexOfObject(PreselectRoot) : 0;
    if (first < 0) first = 0;
    lstFiles->SetItemIndex(first);
    ListFile(first);
  }
  RefreshSelectedItems();
  ArrangeItemPanels();
  // The name is compared with the listed short names. If it is found, it takes precedence over the
  // file chosen above.
  if (!PreselectFileName.empty()) {
    const int i = lstFiles->Items().IndexOf(PreselectFileName);
    if (i >= 0) {
      lstFiles->SetItemIndex(i);
      ListFile(i);
    }
  }
  RefreshItemInfo(*lstFileItems);
}

// Shows the items of one file and sets the actions that depend on its type. Listing the same index
// again does nothing, which keeps the user's marks on a repeated click; callers that need a fresh
// list set FListedFile to -1 first.
void TfrmAddSignal::ListFile(int Index) {
  if (Index < 0 || Index == FListedFile) return;
  FListedFile = Index;
  TObject* o = lstFiles->Items().Objects(Index);
  lstFileItems->Clear();
  pnlRecordings->SetVisible(false);
  actEditCalculatedSignal->SetEnabled(false);
  if (auto* cs = dynamic_cast<TcsRoot*>(o)) {
    for (TcsData* s : cs->Signals) lstFileItems->Items().AddObject(s->Name, s);
    // Editing needs a signal to edit and a receiver for the change.
    actEditCalculatedSignal->SetEnabled(!cs->Signals.empty() && OnChangeCS);
    btnTemplates->SetEnabled(false);
  } else if (auto* mdf = dynamic_cast<TmdfRoot*>(o)) {
    // Channels of another type than 0 are left out here, and RefreshSelectedItems leaves them out
    // as well.
    for (TmdfCN* c : mdf->Channels)
      if (c->ChannelType == 0) lstFileItems->Items().AddObject(c->Name, c);
    btnTemplates->SetEnabled(true);
  } else if (auto* yvd = dynamic_cast<TyvdRoot*>(o)) {
    for (auto& s : yvd->Signals) lstFileItems->Items().AddObject(s->Name, s.get());
    // The recordings are filled in even while the panel is hidden, so they are there when mixed
    // content is switched on later.
    if (actMixedYVD->Checked()) pnlRecordings->SetVisible(true);
    FillRecordings(*yvd);
    btnTemplates->SetEnabled(true);
  }
  const bool any = lstFileItems->Items().Count() > 0;
  if (any) {
    // Focus and marking are separate in a multi-select list: the information panel follows
    // ItemIndex, InsertItems follows Selected. Both are set so that Insert works at once.
    lstFileItems->SetItemIndex(0);
    lstFileItems->SetSelected(0, true);
  }
  actInsert->SetEnabled(any);
  actInsertAll->SetEnabled(any);
  UpdateSelectEnabled();
  RefreshItemInfo(*lstFileItems);
}

void TfrmAddSignal::FillRecordings(TyvdRoot& Root) {
  lstRecordings->Clear();
  const int n = static_cast<int>(Root.Tabs.size());
  // Tabs count from 0 and captions from 1: tab 2 of 12 is listed as "Recording 03".
  for (int t = 0; t < n; ++t)
    lstRecordings->Items().Add("Recording " + Padded(t + 1, n) + " at " +
                               FormatDateTime(DateTimeFormat, Root.Tabs[t].StartDateTime));
  // The file's current tab is the one its items are on.
  const int current = Root.Signals.empty() ? 0 : Root.Signals.front()->GetTab();
  // A file whose items are on no recording yet reports a negative tab; the first one is then
  // highlighted.
  lstRecordings->SetItemIndex(std::max(0, current));
}

// The recording picked for mixed content. It is -1 when mixed content is off or nothing is
// highlighted, and InsertItems turns that into the first recording.
int TfrmAddSignal::ChosenTab() const {
  return actMixedYVD->Checked() ? lstRecordings->ItemIndex() : -1;
}

TObject* TfrmAddSignal::FocusedItem() const {
  const int i = lstFileItems->ItemIndex();
  return i >= 0 ? lstFileItems->Items().Objects(i) : nullptr;
}

// Without mixed content the selected YVD signals must come from a single file. A file may add
// signals when no YVD signal is selected yet, or when one of its own already is.
bool TfrmAddSignal::MayTakeYvd(const TyvdRoot& Root) const {
  if (actMixedYVD->Checked() || !Yvd() || !Yvd()->AnySelected()) return true;
  for (const auto& s : Root.Signals)
    if (s->Selected) return true;
  return false;
}

// Marks signals as selected in the readers and then rebuilds the right-hand list. Inserting an
// already selected signal causes no duplicate, as it just sets the same flag again; a YVD signal
// also moves to the chosen recording.
void TfrmAddSignal::InsertItems(bool All) {
  if (FSingleMode) return;
  const int f = lstFiles->ItemIndex();
  if (f < 0) return;
  const int tab = std::max(0, ChosenTab());
  TObject* file = lstFiles->Items().Objects(f);
  if (All) {
    if (auto* cs = dynamic_cast<TcsRoot*>(file)) cs->SetSelected(true);
    if (auto* mdf = dynamic_cast<TmdfRoot*>(file)) mdf->SetSelected(true);
    // A YVD file that may not be mixed in is passed over without a message.
    if (auto* yvd = dynamic_cast<TyvdRoot*>(file); yvd && MayTakeYvd(*yvd)) {
      yvd->SetSelected(true);
      yvd->SetTab(tab);
    }
  } else {
    for (int i = 0; i < lstFileItems->Items().Count(); ++i) {
      if (!lstFileItems->Selected(i)) continue;
      TObject* o = lstFileItems->Items().Objects(i);
      // An entry is one of the three types, so at most one of these casts succeeds.
      if (auto* cs = dynamic_cast<TcsData*>(o)) cs->SetSelected(true);
      if (auto* c = dynamic_cast<TmdfCN*>(o)) c->SetSelected(true);
      // Tested per item: once the first signal of a file is in, MayTakeYvd accepts the others
      // through it.
      if (auto* s = dynamic_cast<TyvdSignal*>(o); s && MayTakeYvd(*s->Root)) {
        s->SetSelected(true);
        s->SetTab(tab);
      }
    }
  }
  RefreshSelectedItems();
}

// Clears flags and nothing else; signals and files stay open. The list is not touched inside the
// loop, so the indexes stay valid until RefreshSelectedItems rebuilds it.
void TfrmAddSignal::RemoveItems(bool All) {
  if (All) {
    if (Cs()) Cs()->SelectAll(false);
    if (Mdf())
      for (int i = 0; i < Mdf()->GetFileCount(); ++i) Mdf()->GetFile(i)->SetSelected(false);
    if (Yvd())
      for (int i = 0; i < Yvd()->GetFileCount(); ++i) Yvd()->GetFile(i)->SetSelected(false);
  } else {
    for (int i = 0; i < lstSelectedItems->Items().Count(); ++i) {
      if (!lstSelectedItems->Selected(i)) continue;
      TObject* o = lstSelectedItems->Items().Objects(i);
      if (auto* cs = dynamic_cast<TcsData*>(o)) cs->SetSelected(false);
      if (auto* c = dynamic_cast<TmdfCN*>(o)) c->SetSelected(false);
      if (auto* s = dynamic_cast<TyvdSignal*>(o)) s->SetSelected(false);
    }
  }
  RefreshSelectedItems();
}

std::string TfrmAddSignal::SelectedText(TObject* Item) const {
  auto* s = dynamic_cast<TyvdSignal*>(Item);
  if (!s) return "";
  std::string text = s->Name;
  // With mixed content the same file can be used at different recordings, so the label tells
  // which: tab 2 of 12 gives " [Rec 03]".
  if (actMixedYVD->Checked() && s->GetTab() >= 0)
    text += " [Rec " + Padded(s->GetTab() + 1, static_cast<int>(s->Root->Tabs.size())) + "]";
  return text;
}

// Rebuilds the right-hand list from the Selected flags, calculated signals first, then MDF, then
// YVD. Call it after any change of those flags, because the list and the state of the buttons are
// derived from them.
void TfrmAddSignal::RefreshSelectedItems() {
  lstSelectedItems->Clear();
  if (TCCSReader* cs = Cs())
    for (int i = 0; i < cs->GetFileCount(); ++i)
      for (TcsData* s : cs->GetFile(i)->Signals)
        if (s->Selected) lstSelectedItems->Items().AddObject(s->Name, s);
  if (TMDFReader* mdf = Mdf())
    for (int i = 0; i < mdf->GetFileCount(); ++i)
      for (TmdfCN* c : mdf->GetFile(i)->Channels)
        if (c->Selected && c->ChannelType == 0)
          lstSelectedItems->Items().AddObject(
              c->DisplayNameText.empty() ? c->Name : c->DisplayNameText, c);
  if (TYVDReader* yvd = Yvd())
    for (int i = 0; i < yvd->GetFileCount(); ++i)
      for (auto& s : yvd->GetFile(i)->Signals)
        if (s->Selected) lstSelectedItems->Items().AddObject(SelectedText(s.get()), s.get());
  const bool any = lstSelectedItems->Items().Count() > 0;
  if (any) lstSelectedItems->SetItemIndex(0);
  actInfoSel->SetEnabled(any);
  actDelete->SetEnabled(any);
  actDeleteAll->SetEnabled(any);
  actCloseFile->SetEnabled(lstFiles->Items().Count() > 0);
  actCloseAllFiles->SetEnabled(lstFiles->Items().Count() > 0);
  UpdateSelectEnabled();
}

void TfrmAddSignal::UpdateSelectEnabled() {
  // Single mode returns the focused item, so that is what has to exist; otherwise at least one
  // item must have been inserted.
  btnSelect->SetEnabled(FSingleMode ? FocusedItem() != nullptr
                                    : lstSelectedItems->Items().Count() > 0);
}

// Handles the click on the mixed-content switch. Checked still holds the state before the click,
// so "on" means that the user wants to switch it off.
void TfrmAddSignal::MixedClicked() {
  const bool on = actMixedYVD->Checked();
  if (on) {
    // Items of several recordings are selected: the switch stays on.
    int roots = 0;
    if (TYVDReader* yvd = Yvd())
      for (int i = 0; i < yvd->GetFileCount(); ++i)
        for (auto& s : yvd->GetFile(i)->Signals)
          if (s->Selected) {
            // Counts files, not signals: three selected signals of one file count as 1, and the
            // break moves on to the next file.
            ++roots;
            break;
          }
    if (roots > 1) {
      ProgramMessageDlg(
          "Please remove conflicted items from selection before switch off multi YVD file "
          "support.",
          mtWarning, {mbOK}, 0, -1, -1, "");
      return;
    }
  }
  actMixedYVD->SetChecked(!on);
  const int f = lstFiles->ItemIndex();
  TObject* file = f >= 0 ? lstFiles->Items().Objects(f) : nullptr;
  // The recordings belong to YVD files, so a listed file of another type keeps the panel hidden.
  pnlRecordings->SetVisible(actMixedYVD->Checked() && (!file || dynamic_cast<TyvdRoot*>(file)));
  if (!file) lstRecordings->Clear();
  if (TYVDReader* yvd = Yvd())
    for (int i = 0; i < yvd->GetFileCount(); ++i)
      for (auto& s : yvd->GetFile(i)->Signals)
        if (s->Selected && s->GetTab() < 0) s->SetTab(0);
  RefreshSelectedItems();
}

// Describes the focused entry of the given list. Both property actions are updated whichever list
// is passed, since a click in one list leaves the other's focus in place.
void TfrmAddSignal::RefreshItemInfo(TListBox& List) {
  // "Item properties" is offered for a focused entry.
  actInfo->SetEnabled(FocusedItem() != nullptr);
  actInfoSel->SetEnabled(lstSelectedItems->ItemIndex() >= 0);
  const int i = List.ItemIndex();
  TObject* o = i >= 0 ? List.Items().Objects(i) : nullptr;
  std::string type, samples, display, description, rate;
  if (auto* cs = dynamic_cast<TcsData*>(o)) {
    type = cs->GetExportDataTypeText();
    samples = "(unknown)";
    display = cs->Name;
    description = cs->Description;
    // A calculated signal may take its rate from a source item; then there is no number of its own
    // to show.
    rate = cs->RateSourceItem ? "Source item" : std::to_string(cs->GetRate());
  } else if (auto* c = dynamic_cast<TmdfCN*>(o)) {
    const std::string t = c->GetDataTypeText();
    // Strings and byte arrays show their length in bytes: 64 bits give "(8 characters)". Other
    // types show the bit count itself, such as "16bit".
    if (c->DataType == mdtString)
      type = t + " (" + std::to_string(c->BitCount / 8) + " characters)";
    else if (c->DataType == mdtByteArray)
      type = t + " (" + std::to_string(c->BitCount / 8) + " bytes)";
    else
      type = std::to_string(c->BitCount) + "bit " + t;
    static const char* const kOutput[] = {"", " output as value", " output as string",
                                          " output as time"};
    // Kind 0 adds nothing, and the range test keeps other values from reading past the four texts.
    if (c->StorageKind >= 1 && c->StorageKind <= 3) type += kOutput[c->StorageKind];
    // The record count belongs to the channel's group; a channel without one leaves the field
    // empty.
    samples = c->Group ? std::to_string(c->Group->RecordCount) : "";
    display = c->DisplayNameText;
    description = c->Description;
    rate = FloatToStr(c->SamplingRate, GetDvUtils()->FormatSettings);
  } else if (auto* s = dynamic_cast<TyvdSignal*>(o)) {
    s->GetDataTypeText(type);
    display = s->Name;
    description = "(none)";
    s->GetRateText(rate);
  }
  // Without a focused entry just the captions remain. The hint repeats the value alone, so text
  // too long for the label can still be read.
  auto put = [o](TLabel* L, const std::string& Caption, const std::string& Value) {
    L->SetCaption(o ? Caption + Value : Caption);
    L->Hint = o ? Value : "";
  };
  put(lblType, "Type: ", type);
  put(lblSamples, "Samples count: ", samples);
  put(lblDisplayName, "Display name: ", display);
  put(lblDescription, "Description: ", description);
  put(lblRate, "Sampling rate: ", rate);
}

// Closes the highlighted file with the reader it belongs to. The lists still hold pointers to its
// objects afterwards, so nothing may use their entries before the Reload at the end.
void TfrmAddSignal::CloseSelectedFile() {
  const int f = lstFiles->ItemIndex();
  if (f < 0) return;
  TObject* o = lstFiles->Items().Objects(f);
  if (auto* cs = dynamic_cast<TcsRoot*>(o)) {
    // The default container is emptied and not closed, because new calculated signals are added to
    // it; once empty, Reload no longer lists it.
    if (Cs() && cs == Cs()->GetDefaultRoot())
      cs->Clear();
    else if (Cs())
      Cs()->CloseRoot(cs);
  } else if (auto* mdf = dynamic_cast<TmdfRoot*>(o)) {
    if (Mdf()) Mdf()->CloseRoot(mdf);
  } else if (auto* yvd = dynamic_cast<TyvdRoot*>(o)) {
    if (Yvd()) Yvd()->CloseRoot(yvd);
  }
  // Calculated signals may have lost inputs with the file. They are resolved first, since that
  // decides which ones are unavailable and have to leave the selection.
  if (Cs()) {
    Cs()->ResolveAllInputs(false);
    Cs()->DeselectUnavailable();
  }
  Reload();
}

void TfrmAddSignal::ExportCanDebug(TyvdRoot& Root) {
  if (!frmGlobal || !frmGlobal->SaveRecording) return;
  // The dialog is shared through the hub, so filter, extension and name are set anew for this use.
  // A recording "drive.yvd" suggests "drive.txt".
  TSaveDialog& d = *frmGlobal->SaveRecording;
  d.Filter = "Can Debug (*.txt)|*.txt";
  d.DefaultExt = "txt";
  d.FileName = ChangeFileExt(Root.SourceFileName, ".txt");
  if (!d.Execute()) return;
  // The message follows what the dump did: a file that could not be written is named.
  if (Root.WriteBlockDump(d.FileName))
    ProgramMessageDlg("Can debug information is successfully exported!", mtInformation, {mbOK}, 0,
                      -1, -1, "");
  else
    ProgramMessageDlg("Can debug information cannot be exported to \"" + d.FileName + "\"!",
                      mtError, {mbOK}, 0, -1, -1, "");
}

void TfrmAddSignal::TemplatesClick() {
  // The button's right part (60 px on) drops the recent templates, its left part browses.
  if (FTemplatesX >= 60) {
    // The menu opens at the button's lower edge, below the point of the press, in screen
    // coordinates.
    const TPoint p = btnTemplates->ClientToScreen({FTemplatesX, btnTemplates->Height()});
    popupTemplates->Popup(p.X, p.Y);
    return;
  }
  std::string file;
  // A cancelled dialog or an empty name leaves the item manager open and TemplateFile unchanged.
  if (frmGlobal && frmGlobal->ExecuteTemplateDialog(0, "", file, false) && !file.empty()) {
    TemplateFile = file;
    SetModalResult(mrOk);
  }
}

// Opens the details form for a signal or a file. Exactly one of the form's fields is set,
// according to the object's type; an object of another type shows nothing. The form is freed on
// return, also in that case.
void TfrmAddSignal::ShowDetails(TObject* Object) {
  if (!Object) return;
  std::unique_ptr<TfrmSignalDetails> f(TCustomForm::Create<TfrmSignalDetails>(this));
  if (auto* cs = dynamic_cast<TcsData*>(Object))
    f->CsSignal = cs;
  else if (auto* c = dynamic_cast<TmdfCN*>(Object))
    f->MdfChannel = c;
  else if (auto* s = dynamic_cast<TyvdSignal*>(Object))
    f->YvdSignal = s;
  else if (auto* r = dynamic_cast<TcsRoot*>(Object))
    f->CsRoot = r;
  else if (auto* m = dynamic_cast<TmdfRoot*>(Object))
    f->MdfRoot = m;
  else if (auto* y = dynamic_cast<TyvdRoot*>(Object))
    f->YvdRoot = y;
  else
    return;
  f->ShowModal();
}

// Lets the user define a calculated signal and puts it into the default container. A cancelled
// editor yields no signal, and nothing changes.
void TfrmAddSignal::AddCalculatedSignal() {
  if (FSingleMode || !Cs()) return;
  std::unique_ptr<IScopeCalculatedEditor> editor = TScopeSignalForms::NewCalculatedEditor(this);
  if (!editor) return;
  editor->SetOnLoadFile(OnLoadFile);
  TcsRoot* root = Cs()->GetDefaultRoot();
  TcsData* signal = editor->ShowModal() ? editor->CreateCalculatedSignal(root) : nullptr;
  // The signal has been made by now, so the editor is released before the container and the lists
  // change.
  editor.reset();
  if (!signal) return;
  // The container did not take the signal, so it still belongs to this method and is deleted here.
  if (!root->AddSignal(signal)) {
    delete signal;
    return;
  }
  Reload();
}

// Edits the focused calculated signal in place. The Enabled test repeats the conditions ListFile
// has set, for a call that does not come through the action.
void TfrmAddSignal::EditCalculatedSignal() {
  if (FSingleMode || !actEditCalculatedSignal->Enabled()) return;
  auto* signal = dynamic_cast<TcsData*>(FocusedItem());
  if (!signal) return;
  std::unique_ptr<IScopeCalculatedEditor> editor = TScopeSignalForms::NewCalculatedEditor(this);
  if (!editor) return;
  editor->SetEditedSignal(signal);
  // Loading a file from the editor loads it here too, as "Load file(s)" does.
  editor->SetOnLoadFile([this](TObject*) { actLoadFile->Execute(); });
  // A copy, because applying the changes may rename the signal; the comparison below needs the old
  // name.
  const std::string name = signal->Name;
  if (!editor->ShowModal()) return;
  editor->ApplyToCalculatedSignal();
  editor.reset();
  // The receiver hears of the change whether or not the name differs, since the calculation may
  // have changed too.
  if (OnChangeCS) OnChangeCS(signal->Root);
  // With the same name the listed entry is still right, and the user's marks in the list are kept.
  if (signal->Name == name) return;
  // The new name is listed: the container's items are listed again.
  const int f = lstFiles->Items().IndexOfObject(signal->Root);
  if (f < 0) return;
  lstFiles->SetItemIndex(f);
  // The container is usually the file already listed, and ListFile would skip its index without
  // this.
  FListedFile = -1;
  ListFile(f);
}

// A file item: the list's colours, or the hub's selection colours when selected; a calculated
// signal whose inputs are missing keeps the list's background and is drawn grey, struck out.
void TfrmAddSignal::DrawFileItem(int Index, const TRect& Rect, TOwnerDrawState State) {
  // The list can shrink before a pending paint is handled, so the index is checked before the
  // entry is read.
  if (Index < 0 || Index >= lstFileItems->Items().Count()) return;
  TCanvas& c = lstFileItems->Canvas();
  auto* cs = dynamic_cast<TcsData*>(lstFileItems->Items().Objects(Index));
  const bool unavailable = cs && !cs->Available;
  // Being unavailable outweighs the selection: such an entry keeps the list's background even when
  // marked.
  const bool selected = State.Contains(odSelected) && !unavailable;
  c.Brush().Color = !selected   ? lstFileItems->Color()
                    : frmGlobal ? frmGlobal->HighlightColor
                                : clHighlight;
  c.Brush().Style = bsSolid;
  c.FillRect(Rect);
  TColor text = lstFileItems->Font().Color();
  if (unavailable)
    text = clGray;
  else if (selected)
    text = frmGlobal ? frmGlobal->HighlightTextColor : clHighlightText;
  c.Font().SetColor(text);
  TFontStyles style = c.Font().Style();
  if (unavailable) style.Include(fsStrikeOut);
  c.Font().SetStyle(style);
  TRect r = Rect;
  r.Left += 2;
  // The background is already filled, so the text is drawn without one of its own. The brush is
  // set back to solid at the end for whatever is drawn next.
  c.Brush().Style = bsClear;
  // DT_NOPREFIX shows an ampersand in a signal name as it is and does not underline the letter
  // after it.
  c.DrawText(lstFileItems->Items().Strings(Index), r,
             DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  c.Brush().Style = bsSolid;
}

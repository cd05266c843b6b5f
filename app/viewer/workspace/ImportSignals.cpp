/*
 * Lets the user pick CAN signals from loaded DBC databases and turns the picks into a monitor list
 * for a recording. The left tree holds databases, messages and signals; the right tree repeats
 * those three levels under a node for each CAN bus type. Database nodes in both trees keep their
 * index into DbcFiles in Tag, so code that reorders that vector must renumber them. LoadDbcFiles
 * fills the left tree through BuildSourceTree, InsertClick copies nodes to the right, and
 * BuildMonitorList resolves each copied signal by name again. Root has to be set before the form
 * is shown.
 */
#include "viewer/workspace/ImportSignals.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "vcl/IniFiles.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/formats/CANMessage.h"
#include "viewer/recording/CUnitDVCommonDialog.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/workspace/FormControls.h"
#include "viewer/workspace/Global.h"

using namespace vcl;
using packs::TElTreeItem;

namespace {

const char* const kRecentDbc = "DBCFile";
const char* const kRecentPreset = "DBCPresetFile";
constexpr int kIdentWidth = 90;
constexpr int kColumnWidth = 90;
// "[0x" + 8 digits + "] ": the message name starts after it.
constexpr size_t kMessagePrefix = 13;

// The CAN bus types of a recording and their captions.
struct TCanBus {
  uint8_t Type;
  const char* Caption;
};
// The number in a caption does not follow Type: type 1 is shown as CAN 2 and type 2 as CAN 1. Type
// is what goes into the bus node's Tag, the monitor list and the message names of a preset.
constexpr TCanBus kCanBuses[] = {{0, "CAN 0 (High Speed)"},
                                 {1, "CAN 2 (Instrumentation)"},
                                 {2, "CAN 1 (Medium Speed)"},
                                 {11, "CAN 3"},
                                 {12, "CAN 4"},
                                 {13, "CAN 5"},
                                 {14, "CAN 6"}};

std::string MessageCaption(const TCANMessage& M) {
  return "[0x" + IntToHex(static_cast<uint32_t>(M.ID), 8) + "] " + M.Name;
}

// Looks at direct children only. Under a bus node the children are databases, so the tag searched
// for is an index into DbcFiles; nullptr means that database has nothing inserted on this bus yet.
TElTreeItem* ChildWithTag(TElTreeItem* Parent, int Tag) {
  for (int i = 0; i < Parent->Count(); ++i)
    if (Parent->Item(i)->Tag == Tag) return Parent->Item(i);
  return nullptr;
}

TElTreeItem* ChildWithText(TElTreeItem* Parent, const std::string& Text) {
  for (int i = 0; i < Parent->Count(); ++i)
    if (Parent->Item(i)->Text == Text) return Parent->Item(i);
  return nullptr;
}

// Climbs to the root, which in the selected tree is the bus node. A null Item comes back as null,
// so a tree without focus needs no check by the caller.
TElTreeItem* TopOf(TElTreeItem* Item) {
  while (Item && Item->Parent()) Item = Item->Parent();
  return Item;
}

// Copies one node without its children; InsertItem decides which of those follow. Tag has to come
// along because lookups in the selected tree find the database through it.
TElTreeItem* CopyNode(packs::TElTree& Tree, TElTreeItem* Parent, const TElTreeItem& Source) {
  TElTreeItem* n = Tree.Items().AddChild(Parent, Source.Text);
  n->ColumnText = Source.ColumnText;
  n->ImageIndex = Source.ImageIndex;
  n->Tag = Source.Tag;
  n->ShowCheckBox = false;
  return n;
}

// The state a parent shows for its children: grayed when they differ or one is grayed.
packs::TCheckBoxState CommonState(const TElTreeItem& Parent) {
  if (Parent.Count() == 0) return Parent.CheckBoxState;
  // Index 0 exists here because a childless node has already returned its own state. Hidden
  // children count as well, so a filter does not change what a parent shows.
  const packs::TCheckBoxState first = Parent.Item(0)->CheckBoxState;
  for (int i = 0; i < Parent.Count(); ++i) {
    const packs::TCheckBoxState s = Parent.Item(i)->CheckBoxState;
    if (s == packs::cbGrayed || s != first) return packs::cbGrayed;
  }
  return first;
}

void SetStateDown(TElTreeItem* Item, packs::TCheckBoxState State) {
  Item->CheckBoxState = State;
  for (int i = 0; i < Item->Count(); ++i) SetStateDown(Item->Item(i), State);
}

// The cast keeps characters above 127 from reaching isxdigit as negative values, for which its
// behavior is undefined.
bool IsHexKey(char C) { return std::isxdigit(static_cast<unsigned char>(C)) != 0; }

}  // namespace

// ---------------------------------------------------------------- creation

TfrmImportSignals::TfrmImportSignals(TComponent* AOwner) : TForm(AOwner) {
  SetName("frmImportSignals");
  SetCaption("Signal importer");
  Position = poMainFormCenter;
  // The controls come first: the color schema is applied to them, and BuildSourceTree and
  // FillRecentMenus use the trees, filter edits and popup menus created here.
  BuildControls();
  if (frmGlobal) frmGlobal->ApplyColorSchema(this);
  BuildSourceTree();
  FillRecentMenus();
  OnShow = [this](TObject*) { FormShow(); };
}

TfrmImportSignals::~TfrmImportSignals() {
  // The trees go with the form's components; the databases are the form's own.
  for (TDBCProcess* d : DbcFiles) delete d;
  DbcFiles.clear();
}

TAction* TfrmImportSignals::AddAction(const char* Name, const char* Caption, const char* Hint,
                                      std::function<void()> Handler) {
  auto* a = new TAction(this);
  a->SetName(Name);
  a->SetCaption(Caption);
  a->SetHint(Hint);
  a->SetActionList(alActions);
  // The lambda keeps its own copy of Handler, since the parameter is gone by the time the action
  // runs.
  a->OnExecute = [Handler](TObject*) { Handler(); };
  return a;
}

void TfrmImportSignals::BuildControls() {
  SetClientWidth(900);
  SetClientHeight(560);
  // The list has to exist before the first AddAction call, which attaches each new action to it.
  // The handlers may mention controls that are created further down, because they read those
  // members only when executed.
  alActions = new TActionList(this);
  alActions->SetName("alActions");
  actLoadDBC = AddAction("actLoadDBC", "Load DBC", "Load DBC items", [this] { LoadDbcClick(); });
  actClearFilter = AddAction("actClearFilter", "Clear filters", "Clear all filters", [this] {
    edtIdentFilter->SetText("");
    edtSignalFilter->SetText("");
    edtUnitsFilter->SetText("");
    edtTransmitterFilter->SetText("");
  });
  actRemoveDBC = AddAction("actRemoveDBC", "Remove DBC", "Remove selected DBC files",
                           [this] { RemoveDbcClick(); });
  actCheckAll =
      AddAction("actCheckAll", "Check all", "Check all DBC items", [this] { CheckAll(true); });
  actUncheckAll = AddAction("actUncheckAll", "Uncheck all", "Uncheck all DBC items",
                            [this] { CheckAll(false); });
  actShowFilter = AddAction("actShowFilter", "Show filter", "Show DBC filter controls",
                            [this] { pnlFilter->SetVisible(actShowFilter->Checked()); });
  // AutoCheck flips Checked on a click, and the handler then copies that state to the panel's
  // visibility.
  actShowFilter->AutoCheck = true;
  // Has no AutoCheck, unlike the filter panel's action: FilterByFileClick sets the check mark
  // itself, so a cancelled dialog or an unreadable file leaves it off.
  actFilterByFile = AddAction("actFilterByFile", "Filter items", "Filter items by cff/lab file",
                              [this] { FilterByFileClick(); });
  // The empty name makes LoadPresetClick ask for a file; the recent menu passes the path from the
  // item's Hint instead.
  actLoadPreset =
      AddAction("actLoadPreset", "Load signals definitions preset",
                "Load Orvath Signal Definitions preset", [this] { LoadPresetClick(""); });
  actInsert = AddAction("actInsert", "Insert item(s)", "Insert checked item(s)",
                        [this] { InsertClick(false); });
  actInsertAll =
      AddAction("actInsertAll", "Insert all", "Insert all items", [this] { InsertClick(true); });
  actRemove = AddAction("actRemove", "Remove item(s)", "Remove selected item(s)",
                        [this] { RemoveClick(); });
  actRemoveAll =
      AddAction("actRemoveAll", "Remove all", "Remove all items", [this] { RemoveAllClick(); });
  actSelectAll = AddAction("actSelectAll", "Select all", "Select all items",
                           [this] { treeSelectedDBC->SelectAll(); });
  actDeselectAll = AddAction("actDeselectAll", "Deselect all", "Deselect all items",
                             [this] { treeSelectedDBC->DeselectAll(); });
  actFilterSave = AddAction("actFilterSave", "Save as filter", "Save selected items in filter file",
                            [this] { SaveFilterClick(); });
  actSavePreset = AddAction("actSavePreset", "Save signals definitions preset",
                            "Save selected DBC items as Orvath Signal Definitions preset",
                            [this] { SavePresetClick(); });
  actClose = AddAction("actClose", "Close", "", [this] { SetModalResult(mrCancel); });
  actClose->SetShortCut(ShortCut(VK_ESCAPE, {}));

  dlgOpenDBC = new TOpenDialog(this);
  dlgOpenDBC->SetName("dlgOpenDBC");
  dlgOpenDBC->Title = "Load DBC files";
  dlgOpenDBC->Filter = "DBC Files (*.dbc)|*.dbc";
  dlgOpenDBC->Options.Include(ofAllowMultiSelect);
  dlgOpenFilter = new TOpenDialog(this);
  dlgOpenFilter->SetName("dlgOpenFilter");
  dlgOpenFilter->Title = "Open filter file";
  dlgOpenFilter->Filter = "Filter files (*.lab; *.cff)|*.lab;*.cff";

  // The recent lists: ten entries each, hidden while empty.
  const auto recentMenu = [this](const char* Name, const char* Item,
                                 std::function<void(TMenuItem*)> Click) {
    auto* m = new TPopupMenu(this);
    m->SetName(Name);
    for (int i = 0; i < 10; ++i) {
      auto* it = new TMenuItem(this);
      it->SetName(std::string(Item) + std::to_string(i + 1));
      // Click and the item pointer are captured by value because the handler outlives both this
      // loop and the enclosing lambda. The item itself is needed later since its Hint carries the
      // file path.
      it->OnClick = [Click, it](TObject*) { Click(it); };
      m->Items()->Add(it);
    }
    return m;
  };
  popupDBCFiles =
      recentMenu("popupDBCFiles", "DBCFile", [this](TMenuItem* it) { RecentDbcClick(it); });
  popupPresets =
      recentMenu("popupPresets", "DBCPreset", [this](TMenuItem* it) { LoadPresetClick(it->Hint); });

  // Builds a button bar from actions. Left and right bars stack buttons of fixed size every 24
  // pixels; other bars put them side by side with a width estimated from the caption, so the 8
  // letters of "Load DBC" give 8 + 6 * 8 = 56 pixels.
  const auto bar = [this](TWinControl* Parent, const char* Name, TAlign Align,
                          std::initializer_list<TAction*> Actions) {
    auto* p = PlaceControl<TPanel>(Parent, this, Name);
    p->SetCaption("");
    p->SetAlign(Align);
    const bool vertical = Align == alLeft || Align == alRight;
    if (vertical)
      p->SetWidth(110);
    else
      p->SetHeight(26);
    int at = 2;
    for (TAction* a : Actions) {
      // The button name swaps the action's three letter prefix, so actLoadDBC gives btnLoadDBC.
      // The FindComponent calls that attach the recent menus rely on this; renaming an action
      // would silently lose its menu.
      auto* b = PlaceControl<TButton>(p, this, "btn" + a->Name().substr(3));
      b->SetAction(a);
      if (vertical) {
        b->SetBounds(2, at, 104, 22);
        at += 24;
      } else {
        const int w = 8 + 6 * static_cast<int>(a->Caption().size());
        b->SetBounds(at, 2, w, 22);
        at += w + 2;
      }
    }
    return p;
  };

  pnlButtons = PlaceControl<TPanel>(this, this, "pnlButtons");
  pnlButtons->SetCaption("");
  pnlButtons->SetAlign(alBottom);
  pnlButtons->SetHeight(36);
  btnImport = PlaceControl<TButton>(pnlButtons, this, "btnImport");
  btnImport->SetCaption("Import");
  btnImport->SetBounds(720, 6, 80, 25);
  btnImport->OnClick = [this](TObject*) { ImportClick(); };
  btnClose = PlaceControl<TButton>(pnlButtons, this, "btnClose");
  btnClose->SetAction(actClose);
  btnClose->SetBounds(808, 6, 80, 25);

  pnlLeft = PlaceControl<TPanel>(this, this, "pnlLeft");
  pnlLeft->SetCaption("Select DBC signal definitions to import");
  pnlLeft->SetAlign(alLeft);
  pnlLeft->SetWidth(450);
  pnlSourceBar = bar(pnlLeft, "tbGeneral", alTop,
                     {actLoadDBC, actRemoveDBC, actCheckAll, actUncheckAll, actShowFilter,
                      actClearFilter, actFilterByFile, actLoadPreset});
  pnlSourceBar->SetCaption("General");
  if (auto* b = dynamic_cast<TButton*>(FindComponent("btnLoadDBC"))) b->SetPopupMenu(popupDBCFiles);
  if (auto* b = dynamic_cast<TButton*>(FindComponent("btnLoadPreset")))
    b->SetPopupMenu(popupPresets);
  pnlInsertBar =
      bar(pnlLeft, "tbInsert", alRight, {actInsert, actInsertAll, actRemove, actRemoveAll});

  pnlFilter = PlaceControl<TPanel>(pnlLeft, this, "pnlFilter");
  pnlFilter->SetCaption("");
  pnlFilter->SetAlign(alTop);
  pnlFilter->SetHeight(24);
  pnlFilter->SetVisible(false);
  edtIdentFilter = PlaceControl<TMaskEdit>(pnlFilter, this, "edtIdentFilter");
  // The mask shows a fixed "0x" followed by eight optional characters. The 1 keeps the literals in
  // Text and the blank stands for an unfilled position; ApplyFilter depends on both when it cuts
  // two characters and treats blanks as wildcards.
  edtIdentFilter->SetEditMask("\\0\\xaaaaaaaa;1; ");
  edtIdentFilter->Hint = "Type ident filter";
  edtIdentFilter->SetBounds(0, 1, kIdentWidth, 21);
  // Hexadecimal digits only, shown in upper case; editing keys pass.
  edtIdentFilter->OnKeyPress = [](TObject*, char& Key) {
    // Codes below 32 are control keys such as Backspace and must get through. Any other key that
    // is not a hexadecimal digit is set to 0, which discards it.
    if (static_cast<unsigned char>(Key) < 32) return;
    Key = IsHexKey(Key) ? static_cast<char>(std::toupper(static_cast<unsigned char>(Key))) : 0;
  };
  const auto filterEdit = [this](const char* Name, const char* Hint, int Left, int Width) {
    auto* e = PlaceControl<TEdit>(pnlFilter, this, Name);
    e->Hint = Hint;
    e->SetBounds(Left, 1, Width, 21);
    e->OnChange = [this](TObject*) { FilterChanged(); };
    return e;
  };
  // Places the filter edits over the tree columns they filter: 450 for the panel less 110 for the
  // insert bar and two columns of 90 leaves 160 for the first column. The ident edit takes 90 of
  // that, and the message and signal edits share the other 70 at 35 each. A change to the panel,
  // bar or column widths has to be repeated here.
  const int first = 450 - 110 - 2 * kColumnWidth;
  edtMessageFilter =
      filterEdit("edtMessageFilter", "Type message filter", kIdentWidth, (first - kIdentWidth) / 2);
  edtSignalFilter = filterEdit("edtSignalFilter", "Type signal filter",
                               kIdentWidth + (first - kIdentWidth) / 2, (first - kIdentWidth) / 2);
  edtUnitsFilter = filterEdit("edtUnitsFilter", "Type units filter", first, kColumnWidth);
  edtTransmitterFilter = filterEdit("edtTransmitterFilter", "Type transmitter filter",
                                    first + kColumnWidth, kColumnWidth);
  edtIdentFilter->OnChange = [this](TObject*) { FilterChanged(); };

  treeDBC = PlaceControl<packs::TElTree>(pnlLeft, this, "treeDBC");
  treeDBC->SetAlign(alClient);
  treeDBC->ShowCheckboxes = true;
  treeDBC->MultiSelect = true;
  treeDBC->HeaderSections = {{"Message/Signal", first, packs::hsmAscend},
                             {"Units", kColumnWidth, packs::hsmNone},
                             {"Transmitter", kColumnWidth, packs::hsmNone}};
  treeDBC->OnItemChecked = [this](TObject*, TElTreeItem* Item) { SourceItemChecked(Item); };
  treeDBC->OnHeaderColumnClick = [this](TObject*, int Section) { SourceHeaderClick(Section); };

  pnlRight = PlaceControl<TPanel>(this, this, "pnlRight");
  pnlRight->SetCaption("Selected items");
  pnlRight->SetAlign(alClient);
  pnlSelectedBar = bar(pnlRight, "tbSelected", alTop,
                       {actSelectAll, actDeselectAll, actFilterSave, actSavePreset});
  pnlSelectedBar->SetCaption("General");
  treeSelectedDBC = PlaceControl<packs::TElTree>(pnlRight, this, "treeSelectedDBC");
  treeSelectedDBC->SetAlign(alClient);
  treeSelectedDBC->MultiSelect = true;
  treeSelectedDBC->HeaderSections = {{"Message/Signal", 430, packs::hsmAscend}};

  timerFilter = new TTimer(this);
  timerFilter->SetName("timerFilter");
  timerFilter->SetEnabled(false);
  timerFilter->SetInterval(200);
  timerFilter->SetOnTimer([this](TObject*) {
    // Switched off first so that one pause in typing leads to one filter run rather than one every
    // 200 ms.
    timerFilter->SetEnabled(false);
    ApplyFilter();
  });
}

// Runs each time the form is shown, not just once. BuildBusNodes skips buses that already have a
// node, so repeated shows add no duplicates.
void TfrmImportSignals::FormShow() {
  if (!Root) return;
  Root->CollectCanIds(-1);
  BuildBusNodes();
}

// ---------------------------------------------------------------- trees

void TfrmImportSignals::BuildBusNodes() {
  if (!Root || !Root->FYVS) return;
  // Goes by bus type rather than bus number: two buses of the recording with the same type share
  // one node, and a type missing from kCanBuses gets none.
  for (const auto& bus : Root->FYVS->Structure().bus_hdr.buses) {
    const uint8_t type = Root->FYVS->GetBusType(bus.bus_number);
    for (const TCanBus& c : kCanBuses) {
      if (c.Type != type) continue;
      bool present = false;
      for (TElTreeItem* n : treeSelectedDBC->Items().Roots()) present |= n->Tag == type;
      if (present) break;
      TElTreeItem* n = treeSelectedDBC->Items().AddChild(nullptr, c.Caption);
      n->Tag = type;
      n->ShowCheckBox = false;
      break;
    }
  }
}

// Throws the left tree away and builds it anew from DbcFiles, so check marks and selection there
// are lost. Presets are left out because they are shown only in the selected tree, and a database
// without a project or messages gets no node.
void TfrmImportSignals::BuildSourceTree() {
  treeDBC->Items().Clear();
  for (size_t d = 0; d < DbcFiles.size(); ++d) {
    TDBCProcess* db = DbcFiles[d];
    if (db->Tag() == kPresetTag) continue;
    const TDBCProject* p = db->GetProject(0);
    if (!p || p->GetMessageCount() == 0) continue;
    TElTreeItem* dn =
        treeDBC->Items().AddChild(nullptr, TfrmGlobal::ExtractFileNameWithoutExt(p->FileName));
    // The position in DbcFiles, not a count of visible nodes: skipped databases leave gaps in the
    // numbering. Messages and signals get the same value, which spares InsertItem a climb to the
    // database node.
    dn->Tag = static_cast<int>(d);
    for (int m = 0; m < p->GetMessageCount(); ++m) {
      const TCANMessage* msg = p->GetMessage(m);
      TElTreeItem* mn = treeDBC->Items().AddChild(dn, MessageCaption(*msg));
      mn->Tag = static_cast<int>(d);
      for (int s = 0; s < msg->GetSignalCount(); ++s) {
        const TCANSignal* sig = msg->GetSignal(s);
        TElTreeItem* sn = treeDBC->Items().AddChild(mn, sig->Name);
        sn->ColumnText = {sig->Unit, msg->Transmitter};
        sn->Tag = static_cast<int>(d);
      }
    }
  }
  int column = 0;
  bool ascending = true;
  // Takes the order from the header so that a rebuild keeps the user's choice. SourceHeaderClick
  // leaves a mode on one section only, so at most one matches; with none, the first column is
  // sorted ascending.
  for (size_t s = 0; s < treeDBC->HeaderSections.size(); ++s)
    if (treeDBC->HeaderSections[s].SortMode != packs::hsmNone) {
      column = static_cast<int>(s);
      ascending = treeDBC->HeaderSections[s].SortMode == packs::hsmAscend;
    }
  treeDBC->Sort(column, ascending);
  // The new nodes know nothing of the current filter texts, so the filter has to run again after
  // each rebuild.
  ApplyFilter();
}

void TfrmImportSignals::SourceHeaderClick(int Section) {
  auto& sections = treeDBC->HeaderSections;
  if (Section < 0 || Section >= static_cast<int>(sections.size())) return;
  for (size_t s = 0; s < sections.size(); ++s)
    if (static_cast<int>(s) != Section) sections[s].SortMode = packs::hsmNone;
  auto& mode = sections[static_cast<size_t>(Section)].SortMode;
  // Only a descending column turns ascending. An ascending one and one without an order both
  // become descending, so the first click on a new column sorts from high to low.
  mode = mode == packs::hsmDescend ? packs::hsmAscend : packs::hsmDescend;
  treeDBC->Sort(Section, mode == packs::hsmAscend);
}

// Writes the same state to each node, hidden ones included, so parents agree with their children
// without a pass through CommonState.
void TfrmImportSignals::CheckAll(bool Checked) {
  for (TElTreeItem* n = treeDBC->Items().GetFirstNode(); n; n = n->GetNext())
    n->CheckBoxState = Checked ? packs::cbChecked : packs::cbUnchecked;
}

void TfrmImportSignals::SourceItemChecked(TElTreeItem* Item) {
  // The tree has set the clicked node's state (a grayed node becomes checked).
  const packs::TCheckBoxState state = Item->CheckBoxState;
  std::vector<TElTreeItem*> changed{Item};
  // If the clicked node is part of the selection, the other selected nodes of its level take its
  // state too. Nodes of other levels are left out.
  if (Item->Selected())
    for (TElTreeItem* s : treeDBC->SelectedItems())
      if (s != Item && s->Level() == Item->Level()) changed.push_back(s);
  for (TElTreeItem* c : changed) SetStateDown(c, state);
  // A separate pass, run after all states have been set downwards, so that CommonState sees final
  // values. It goes from the direct parent to the root: a message with one checked and one
  // unchecked signal turns gray, and that in turn makes its database gray.
  for (TElTreeItem* c : changed)
    for (TElTreeItem* p = c->Parent(); p; p = p->Parent()) p->CheckBoxState = CommonState(*p);
}

// ---------------------------------------------------------------- filters

void TfrmImportSignals::FilterChanged() {
  // Switching the timer off and on restarts its 200 ms, so the tree is filtered after the last
  // keystroke and not during typing.
  timerFilter->SetEnabled(false);
  timerFilter->SetEnabled(true);
}

void TfrmImportSignals::ApplyFilter() {
  std::string ident = edtIdentFilter->Text();
  // Drops the "0x" and pads to eight characters, which lets the comparison below read ident[0] to
  // ident[7] whatever the edit holds. A blank accepts any digit there.
  ident = ident.size() > 2 ? ident.substr(2) : std::string();
  ident.resize(8, ' ');
  const std::string message = Trim(edtMessageFilter->Text());
  const std::string signal = AnsiLowerCase(Trim(edtSignalFilter->Text()));
  const std::string units = AnsiLowerCase(Trim(edtUnitsFilter->Text()));
  const std::string transmitter = AnsiLowerCase(Trim(edtTransmitterFilter->Text()));
  const auto has = [](const std::string& Filter, const std::string& Text) {
    return Filter.empty() || AnsiLowerCase(Text).find(Filter) != std::string::npos;
  };
  // Lowered once into a set, so each signal costs one lookup. Names from the filter file must
  // match in full, while the typed filters match any part of the text.
  std::set<std::string> names;
  for (const auto& n : FilterNames) names.insert(AnsiLowerCase(n));
  // The first pass judges each node by its own text; databases are always kept. Signals of a
  // hidden message are still evaluated, as their flags do not depend on the parent.
  for (TElTreeItem* n = treeDBC->Items().GetFirstNode(); n; n = n->GetNext()) {
    switch (n->Level()) {
      case 0:
        n->Hidden = false;
        break;
      case 1: {
        bool hide = false;
        // The caption starts with "[0x", so digit i of the identifier is at index 3 + i. With
        // "0000012" typed and the eighth place blank, identifiers 0x120 to 0x12F stay. The length
        // test comes before the access so that a short caption is hidden instead of read past its
        // end.
        for (size_t i = 0; i < 8 && !hide; ++i)
          hide = ident[i] != ' ' && (n->Text.size() <= 3 + i ||
                                     std::toupper(static_cast<unsigned char>(n->Text[3 + i])) !=
                                         static_cast<unsigned char>(ident[i]));
        if (!hide && !message.empty())
          hide = !TfrmGlobal::TextFoundFrom(message, n->Text, static_cast<int>(kMessagePrefix) + 1);
        n->Hidden = hide;
        break;
      }
      default:
        n->Hidden = (!names.empty() && !names.count(AnsiLowerCase(n->Text))) ||
                    !has(signal, n->Text) || !has(units, n->ColumnValue(1)) ||
                    !has(transmitter, n->ColumnValue(2));
    }
  }
  // The second pass needs the signal flags of the first. It hides a message whose signals are all
  // hidden; since the flag starts as true, a message without signals is hidden too. It never shows
  // a message that the identifier or name filter has hidden.
  for (TElTreeItem* d : treeDBC->Items().Roots())
    for (int m = 0; m < d->Count(); ++m) {
      TElTreeItem* msg = d->Item(m);
      if (msg->Hidden) continue;
      bool all = true;
      for (int s = 0; s < msg->Count() && all; ++s) all = msg->Item(s)->Hidden;
      msg->Hidden = all;
    }
}

// Works as a switch: while a file filter is active the next click removes it without asking. An
// unreadable or empty file leaves the filter as it was.
void TfrmImportSignals::FilterByFileClick() {
  if (actFilterByFile->Checked()) {
    actFilterByFile->SetChecked(false);
    FilterNames.clear();
  } else if (ExecuteCommonDialog(*dlgOpenFilter, this)) {
    std::vector<std::string> names;
    if (TRecordingConverter::ReadFilterFile(dlgOpenFilter->FileName, names) && !names.empty()) {
      FilterNames = std::move(names);
      actFilterByFile->SetChecked(true);
    }
  }
  ApplyFilter();
}

// ---------------------------------------------------------------- databases

void TfrmImportSignals::LoadDbcFiles(const std::vector<std::string>& FileNames) {
  const TCursor old = Screen ? Screen->Cursor : crDefault;
  if (Screen) Screen->Cursor = crHourGlass;
  for (const std::string& f : FileNames) {
    bool loaded = false;
    // Compares the path exactly as given. The check is made against the growing vector, so a path
    // listed twice in FileNames is loaded once as well.
    for (TDBCProcess* d : DbcFiles) loaded |= d->GetProject(0) && d->GetProject(0)->FileName == f;
    if (loaded) continue;
    auto db = std::make_unique<TDBCProcess>(nullptr);
    // A file that cannot be loaded is skipped and its half-built database freed by the unique_ptr;
    // the other files still load. Past this point the form owns the database and its destructor
    // deletes it.
    if (!db->LoadFile(f, -1)) continue;
    DbcFiles.push_back(db.release());
    AddRecent(kRecentDbc, f);
  }
  BuildSourceTree();
  FillRecentMenus();
  if (Screen) Screen->Cursor = old;
}

void TfrmImportSignals::LoadDbcClick() {
  if (!ExecuteCommonDialog(*dlgOpenDBC, this)) return;
  std::vector<std::string> files;
  for (int i = 0; i < dlgOpenDBC->Files().Count(); ++i) files.push_back(dlgOpenDBC->Files()[i]);
  // Covers a dialog that returns its choice only in FileName and leaves the list empty.
  if (files.empty() && !dlgOpenDBC->FileName.empty()) files.push_back(dlgOpenDBC->FileName);
  LoadDbcFiles(files);
}

void TfrmImportSignals::RecentDbcClick(TMenuItem* Item) {
  // An entry without a path in its Hint has not been filled and does nothing.
  if (Item->Hint.empty()) return;
  AddRecent(kRecentDbc, Item->Hint);
  // The braces copy the path into a separate vector, so refilling the recent menu during the load
  // cannot change the name being loaded.
  LoadDbcFiles({Item->Hint});
}

void TfrmImportSignals::RemoveDbcClick() {
  std::vector<TElTreeItem*> nodes;
  // Collected first because the loop below deletes nodes. Selected messages and signals are
  // ignored; only whole databases can be removed.
  for (TElTreeItem* n : treeDBC->SelectedItems())
    if (n->Level() == 0) nodes.push_back(n);
  for (TElTreeItem* node : nodes) {
    // Read anew for each node, as FreeDatabase may have renumbered it. With databases 0, 1 and 2,
    // removing 0 moves 2 into its place and sets its nodes to 0; an index remembered from before
    // would then point past the end.
    const int index = node->Tag;
    if (index < 0 || index >= static_cast<int>(DbcFiles.size())) continue;
    // The nodes in both trees have to go before FreeDatabase runs. Afterwards the same index
    // belongs to the database moved into the gap, and leftover nodes would refer to that one.
    node->Delete();
    for (TElTreeItem* bus : treeSelectedDBC->Items().Roots())
      if (TElTreeItem* d = ChildWithTag(bus, index)) d->Delete();
    FreeDatabase(index);
  }
}

// Deletes a database in constant time by filling the gap with the last one. Index must be valid,
// and its nodes must be removed already or be cleared right after the call, as LoadPresetClick
// does through ShowPreset.
void TfrmImportSignals::FreeDatabase(int Index) {
  delete DbcFiles[static_cast<size_t>(Index)];
  // The last database takes the freed place; its nodes in both trees follow.
  const int last = static_cast<int>(DbcFiles.size()) - 1;
  DbcFiles[static_cast<size_t>(Index)] = DbcFiles[static_cast<size_t>(last)];
  DbcFiles.pop_back();
  // The freed database was the last itself, so nothing moved and no tag changes.
  if (last == Index) return;
  for (TElTreeItem* n = treeDBC->Items().GetFirstNode(); n; n = n->GetNext())
    if (n->Tag == last) n->Tag = Index;
  // Limited to level 1, the database nodes. Bus nodes at level 0 keep a bus type in Tag, and a
  // type equal to the old index would otherwise be overwritten.
  for (TElTreeItem* n = treeSelectedDBC->Items().GetFirstNode(); n; n = n->GetNext())
    if (n->Level() == 1 && n->Tag == last) n->Tag = Index;
}

// Finds the preset by its tag, as its position changes when FreeDatabase fills a gap.
// LoadPresetClick frees the old preset before adding another, so the first hit is the one in use.
int TfrmImportSignals::PresetIndex() const {
  for (size_t i = 0; i < DbcFiles.size(); ++i)
    if (DbcFiles[i]->Tag() == kPresetTag) return static_cast<int>(i);
  return -1;
}

// ---------------------------------------------------------------- recent lists

void TfrmImportSignals::AddRecent(const char* KeyPrefix, const std::string& FileName) {
  if (frmGlobal) frmGlobal->AddToMRU(KeyPrefix, FileName);
}

void TfrmImportSignals::FillRecentMenus() {
  if (!frmGlobal) return;
  frmGlobal->FillMRUMenu(kRecentDbc, popupDBCFiles->Items(), 0, -1);
  frmGlobal->FillMRUMenu(kRecentPreset, popupPresets->Items(), 0, -1);
}

// ---------------------------------------------------------------- inserting and removing

TElTreeItem* TfrmImportSignals::CurrentBusNode() {
  if (TElTreeItem* f = TopOf(treeSelectedDBC->ItemFocused())) return f;
  if (treeSelectedDBC->Items().RootCount() == 0) return nullptr;
  TElTreeItem* bus = treeSelectedDBC->Items().Root(0);
  bus->SetSelected(true);
  treeSelectedDBC->SetItemFocused(bus);
  return bus;
}

// Copies Source to its place under Bus and creates missing ancestors on the way. Children follow
// only if visible and, unless All is set, checked. Nodes already present are recognized by
// database tag and by text, which prevents duplicates when parent and child are both among the
// sources.
void TfrmImportSignals::InsertItem(TElTreeItem* Bus, TElTreeItem* Source, bool All) {
  const auto insertChildren = [&](TElTreeItem* From) {
    for (int i = 0; i < From->Count(); ++i) {
      TElTreeItem* c = From->Item(i);
      if (!c->Hidden && (All || c->Checked())) InsertItem(Bus, c, All);
    }
  };
  switch (Source->Level()) {
    case 0:
      if (!ChildWithTag(Bus, Source->Tag)) {
        CopyNode(*treeSelectedDBC, Bus, *Source);
        insertChildren(Source);
      }
      break;
    case 1: {
      TElTreeItem* db = ChildWithTag(Bus, Source->Tag);
      if (!db) {
        // Inserting the database brings its checked messages along, and Source is one of them when
        // it came from InsertClick, so no further step is needed.
        InsertItem(Bus, Source->Parent(), All);
      } else if (!ChildWithText(db, Source->Text)) {
        CopyNode(*treeSelectedDBC, db, *Source);
        insertChildren(Source);
      }
      break;
    }
    case 2: {
      TElTreeItem* db = ChildWithTag(Bus, Source->Tag);
      // Two steps, since the database brings along only checked messages and this signal's message
      // may be just grayed. The second call adds the message with its checked signals, this one
      // included, and does nothing if the first has already copied it.
      if (!db) {
        InsertItem(Bus, Source->Parent()->Parent(), All);
        InsertItem(Bus, Source->Parent(), All);
        break;
      }
      TElTreeItem* msg = ChildWithText(db, Source->Parent()->Text);
      if (!msg)
        InsertItem(Bus, Source->Parent(), All);
      else if (!ChildWithText(msg, Source->Text))
        CopyNode(*treeSelectedDBC, msg, *Source);
      break;
    }
  }
}

void TfrmImportSignals::InsertClick(bool All) {
  TElTreeItem* bus = CurrentBusNode();
  if (!bus) return;
  std::vector<TElTreeItem*> sources;
  for (TElTreeItem* n = treeDBC->Items().GetFirstNode(); n; n = n->GetNext())
    if (n->IsShown() && (All ? n->Level() == 0 : n->Checked())) sources.push_back(n);
  for (TElTreeItem* n : sources) InsertItem(bus, n, All);
  treeSelectedDBC->Sort(0, true);
}

void TfrmImportSignals::RemoveClick() {
  // Holds the nodes that still exist. The selection can contain a message together with its
  // signals, and deleting the message takes those signals with it; their pointers must be tested
  // here before anything reads them.
  std::set<TElTreeItem*> alive;
  for (TElTreeItem* n = treeSelectedDBC->Items().GetFirstNode(); n; n = n->GetNext())
    alive.insert(n);
  const auto erase = [&](TElTreeItem* n) {
    // Takes n and its whole subtree out of the set before the delete. Nodes follow each other
    // depth first, so the subtree ends at the first node whose level is not below n's.
    for (TElTreeItem* c = n; c; c = c->GetNext()) {
      alive.erase(c);
      // Stop after the last node below n.
      TElTreeItem* next = c->GetNext();
      if (!next || next->Level() <= n->Level()) break;
    }
    n->Delete();
  };
  for (TElTreeItem* n : treeSelectedDBC->SelectedItems()) {
    // The set is asked first because Level would read a deleted node. Bus nodes cannot be removed.
    if (!alive.count(n) || n->Level() == 0) continue;
    TElTreeItem* parent = n->Parent();
    erase(n);
    // An emptied message, then an emptied database, goes too.
    while (parent && parent->Level() > 0 && parent->Count() == 0) {
      TElTreeItem* up = parent->Parent();
      erase(parent);
      parent = up;
    }
  }
}

void TfrmImportSignals::RemoveAllClick() {
  treeSelectedDBC->Items().Clear();
  // Clearing removes the bus nodes too, and without them nothing could be inserted any more.
  BuildBusNodes();
}

// ---------------------------------------------------------------- import

TCANSignal* TfrmImportSignals::SourceSignal(TElTreeItem* Signal, int& Bus,
                                            std::string& MessageName) const {
  TElTreeItem* msg = Signal->Parent();
  TElTreeItem* db = msg ? msg->Parent() : nullptr;
  TElTreeItem* bus = db ? db->Parent() : nullptr;
  if (!bus || db->Tag < 0 || db->Tag >= static_cast<int>(DbcFiles.size())) return nullptr;
  Bus = bus->Tag;
  const TDBCProcess* dbc = DbcFiles[static_cast<size_t>(db->Tag)];
  MessageName = msg->Text.size() > kMessagePrefix ? msg->Text.substr(kMessagePrefix) : "";
  // A preset stores its messages with the bus in front, while the tree shows them without it. For
  // "Engine" under bus type 11 the search therefore uses "11_Engine" in a preset and "Engine" in
  // an ordinary database.
  const std::string lookup =
      dbc->Tag() == kPresetTag ? std::to_string(Bus) + "_" + MessageName : MessageName;
  return dbc->FindSignal(lookup, Signal->Text, 0);
}

// Builds a new list from the signal nodes of the selected tree, grouped by message. The previous
// list is freed at once, so pointers to it become invalid. Signals that cannot be resolved or do
// not fit are left out, and the result is true once at least one item was added.
bool TfrmImportSignals::BuildMonitorList() {
  MonitorList = std::make_unique<Tmonitor_remote_list_struct>();
  const TyvdBroadcastTable* table =
      Root && Root->FBroadcast ? Root->FBroadcast->FindTable(0) : nullptr;
  bool ok = false;
  for (TElTreeItem* n = treeSelectedDBC->Items().GetFirstNode(); n; n = n->GetNext()) {
    if (n->Level() != 3) continue;
    int bus = 0;
    std::string messageName;
    const TCANSignal* sig = SourceSignal(n, bus, messageName);
    // A signal outside the bytes a monitor item can address is one the recording cannot
    // decode: its start bit and length would be cut to their low bytes.
    if (!sig || sig->StartBit < 0 || sig->StartBit > 255 || sig->BitLength > 64) continue;
    const uint32_t id = static_cast<uint32_t>(sig->MessageID);
    auto& messages = MonitorList->messages;
    // Identifier and bus together form the key: the same identifier on two buses gives two
    // entries.
    auto entry = std::find_if(messages.begin(), messages.end(), [&](const Tcore_monitor_struct& m) {
      return m.can_id == id && m.id_byte == bus;
    });
    if (entry == messages.end()) {
      // The list takes at most 255 messages, and each message at most 255 items. Signals beyond
      // that are skipped, though later signals of a message already listed can still be added.
      if (messages.size() >= 255) continue;
      Tcore_monitor_struct m;
      m.id_byte = static_cast<uint8_t>(bus);
      // The handle starts as the low 16 bits of the identifier, so 0x18FEF100 gives 0xF100. An
      // entry in the broadcast table replaces that value, and a handle found for a traced bus
      // replaces both.
      uint16_t handle = static_cast<uint16_t>(id & 0xFFFF);
      if (table)
        if (const TyvdBroadcastItem* b = table->FindMessage(id, static_cast<uint8_t>(bus), false))
          handle = b->HandleSwapped();
      // The test for bus < 32 must come before the shift, which is undefined for a 32 bit value
      // from 32 on.
      if (frmGlobal && frmGlobal->AddSignalsInTrace && bus < 32 &&
          (frmGlobal->TraceBusSet & (1u << bus))) {
        uint16_t h = 0;
        if (Root && Root->FindHandleOfCanId(id, static_cast<uint8_t>(bus), h)) {
          // Swaps the two bytes, so 0x1234 becomes 0x3412.
          handle = static_cast<uint16_t>(h >> 8 | h << 8);
        }
      }
      m.common_word = handle;
      m.can_id = id;
      messages.push_back(std::move(m));
      // push_back may move the storage, which makes the iterator from find_if unusable; it is
      // taken again from the end.
      entry = messages.end() - 1;
    }
    if (entry->items.size() >= 255) continue;
    Tcore_daq_item_struct& item = entry->items.emplace_back();
    item.value_byte_count = 8;
    Tdata_item_info_struct& info = item.info;
    info.name = sig->Name;
    info.unit = sig->Unit;
    info.p1 = static_cast<float>(sig->Factor);
    info.p2 = static_cast<float>(sig->Offset);
    info.p3 = 0.0f;
    info.p4 = 1.0f;
    const float maximum = static_cast<float>(sig->Maximum),
                minimum = static_cast<float>(sig->Minimum);
    // Copies the bits of the floats instead of converting the numbers: a maximum of 1.0 is stored
    // as 0x3F800000. The maximum goes into value_1 and the minimum into value_2.
    std::memcpy(&info.value_1, &maximum, 4);
    std::memcpy(&info.value_2, &minimum, 4);
    info.data_type = sig->ValueType;
    info.item_type = 4;
    info.start_bit = static_cast<uint8_t>(sig->StartBit);
    info.bit_length = static_cast<uint8_t>(sig->BitLength);
    // Packs two things into one byte: bit 0 is set for Intel order, and the bits above it hold
    // (StartBit + 1) % 8. Start bit 8 in Intel order gives 1 * 2 + 1 = 3; start bit 7 in the other
    // order gives 0.
    info.byte_order =
        static_cast<uint8_t>(((sig->StartBit + 1) % 8) * 2 + (sig->ByteOrder == sboIntel ? 1 : 0));
    info.info_byte_2 = 0;
    info.selector = 0;
    info.lookup_table_number = 0;
    ok = true;
  }
  return ok;
}

// Closes the form in either case. With nothing usable selected the result is mrCancel, so the
// caller sees the same as after Close.
void TfrmImportSignals::ImportClick() { SetModalResult(BuildMonitorList() ? mrOk : mrCancel); }

// ---------------------------------------------------------------- presets and filter files

std::string TfrmImportSignals::VehicleName() const {
  return Root && Root->FYVS ? FixedTextToString(Root->FYVS->Structure().vehicle.name) : "";
}

void TfrmImportSignals::SaveFilterClick() {
  std::vector<std::string> names;
  // Only signal names are kept, without message or bus, so a name selected on two buses is listed
  // twice.
  for (TElTreeItem* n = treeSelectedDBC->Items().GetFirstNode(); n; n = n->GetNext())
    if (n->Level() == 3) names.push_back(n->Text);
  if (names.empty()) {
    ProgramMessageDlg("You have to add items first!", mtInformation, {mbOK}, 0, -1, -1, "");
    return;
  }
  if (frmGlobal && frmGlobal->RecordingConverter)
    frmGlobal->RecordingConverter->WriteFilterFile(VehicleName(), names);
}

void TfrmImportSignals::SavePresetClick() {
  bool any = false;
  // Level 0 holds the bus nodes, which are there without any selection; only deeper nodes count as
  // items.
  for (TElTreeItem* n = treeSelectedDBC->Items().GetFirstNode(); n && !any; n = n->GetNext())
    any = n->Level() > 0;
  if (!any) {
    ProgramMessageDlg("You have to add items first!", mtInformation, {mbOK}, 0, -1, -1, "");
    return;
  }
  std::string file;
  if (!frmGlobal || !frmGlobal->ExecuteTemplateDialog(3, VehicleName(), file, true)) return;
  TDBCProcess out(nullptr);
  TDBCProject* project = out.NewProject(file);
  if (!project) {
    ProgramMessageDlg("An error occures while trying to save file!", mtError, {mbOK}, 0, -1, -1,
                      "");
    return;
  }
  for (TElTreeItem* n = treeSelectedDBC->Items().GetFirstNode(); n; n = n->GetNext()) {
    if (n->Level() != 3) continue;
    int bus = 0;
    std::string messageName;
    const TCANSignal* src = SourceSignal(n, bus, messageName);
    if (!src) continue;
    // The bus goes into the message name so that one message selected on two buses stays two
    // messages, and so that ShowPreset can find the bus again. Type 0 and "Engine" give
    // "0_Engine".
    const std::string name = std::to_string(bus) + "_" + messageName;
    TCANMessage* msg = nullptr;
    for (int m = 0; m < project->GetMessageCount() && !msg; ++m)
      if (project->GetMessage(m)->Name == name) msg = project->GetMessage(m);
    // The first signal of a message supplies its identifier, length and frame format. If that
    // signal has no message attached, length and format keep their defaults.
    if (!msg) {
      msg = project->AddMessage(name);
      msg->SetID(src->MessageID);
      if (src->Message) {
        msg->SetDLC(src->Message->DLC);
        msg->SetExtended(src->Message->Extended);
      }
    }
    TCANSignal* sig = msg->FindSignal(src->Name);
    // A signal name occurs once per message: a second source with the same bus, message and signal
    // name overwrites the values of the first.
    if (!sig) sig = msg->AddSignal(src->Name);
    sig->SetMessageID(src->MessageID);
    sig->SetComment(src->Comment);
    sig->SetStartBit(src->StartBit);
    sig->SetBitLength(src->BitLength);
    sig->SetByteOrder(src->ByteOrder);
    sig->SetValueType(src->ValueType);
    sig->SetUnit(src->Unit);
    sig->SetFactor(src->Factor);
    sig->SetOffset(src->Offset);
    sig->SetMinimum(src->Minimum);
    sig->SetMaximum(src->Maximum);
    sig->MultiplexKind = src->MultiplexKind;
    sig->MultiplexValue = src->MultiplexValue;
    sig->SetMessageDLC(src->MessageDLC);
  }
  if (!out.SaveToFile(project, file))
    ProgramMessageDlg("An error occures while trying to save file!", mtError, {mbOK}, 0, -1, -1,
                      "");
}

void TfrmImportSignals::LoadPresetClick(const std::string& FileName) {
  // A working copy, because the dialog writes its choice into it and the parameter may refer to
  // the Hint of a menu item that FillRecentMenus is about to refill.
  std::string file = FileName;
  if (file.empty()) {
    if (!frmGlobal || !frmGlobal->ExecuteTemplateDialog(3, "", file, false)) return;
  } else {
    AddRecent(kRecentPreset, file);
  }
  bool loaded = false;
  for (TDBCProcess* d : DbcFiles) loaded |= d->GetProject(0) && d->GetProject(0)->FileName == file;
  if (!loaded) {
    auto db = std::make_unique<TDBCProcess>(nullptr);
    // Loading comes before the old preset is freed, so a file that fails to load leaves the
    // current preset and both trees as they were.
    if (!db->LoadFile(file, -1)) return;
    // The old preset's nodes are still in the selected tree here. ShowPreset clears that tree at
    // the end, before anything looks up a database through them.
    if (const int old = PresetIndex(); old >= 0) FreeDatabase(old);
    db->SetTag(kPresetTag);
    DbcFiles.push_back(db.release());
    AddRecent(kRecentPreset, file);
    FillRecentMenus();
  }
  ShowPreset();
}

// Replaces the whole content of the selected tree by the preset, including items inserted from
// other databases. Messages for a bus that the recording does not have are passed over.
void TfrmImportSignals::ShowPreset() {
  RemoveAllClick();
  const int index = PresetIndex();
  if (index < 0) return;
  const TDBCProject* p = DbcFiles[static_cast<size_t>(index)]->GetProject(0);
  if (!p) return;
  for (int m = 0; m < p->GetMessageCount(); ++m) {
    const TCANMessage* msg = p->GetMessage(m);
    // The first underscore separates bus and name, so "11_Brake_Status" yields bus 11 and
    // "Brake_Status". Names without an underscore, or with nothing in front of it, are skipped.
    const size_t cut = msg->Name.find('_');
    if (cut == 0 || cut == std::string::npos) continue;
    const std::string number = msg->Name.substr(0, cut);
    // Three digits at most and nothing but digits: stoi can then neither throw nor overflow.
    if (!std::all_of(number.begin(), number.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
        number.size() > 3)
      continue;
    const int bus = std::stoi(number);
    TElTreeItem* busNode = nullptr;
    for (TElTreeItem* b : treeSelectedDBC->Items().Roots())
      if (b->Tag == bus) busNode = b;
    if (!busNode) continue;
    TElTreeItem* presetNode = ChildWithTag(busNode, index);
    // Created with the first message that belongs to this bus, so a bus without preset messages
    // gets no empty database node.
    if (!presetNode) {
      presetNode = treeSelectedDBC->Items().AddChildFirst(
          busNode, TfrmGlobal::ExtractFileNameWithoutExt(p->FileName));
      presetNode->Tag = index;
      presetNode->ShowCheckBox = false;
    }
    // A temporary message with the bus number cut off. It lets MessageCaption build the same
    // "[0x...] " prefix that SourceSignal strips, while the preset keeps its stored name for the
    // lookup.
    TCANMessage shown;
    shown.ID = msg->ID;
    shown.Name = msg->Name.substr(cut + 1);
    TElTreeItem* mn = treeSelectedDBC->Items().AddChild(presetNode, MessageCaption(shown));
    mn->Tag = index;
    mn->ShowCheckBox = false;
    for (int s = 0; s < msg->GetSignalCount(); ++s) {
      const TCANSignal* sig = msg->GetSignal(s);
      TElTreeItem* sn = treeSelectedDBC->Items().AddChild(mn, sig->Name);
      sn->ColumnText = {sig->Unit, msg->Transmitter};
      sn->Tag = index;
      sn->ShowCheckBox = false;
    }
  }
  treeSelectedDBC->Sort(0, true);
}

// ---------------------------------------------------------------- the scope's importer

TSignalImporterForm::TSignalImporterForm(TComponent* Owner)
    : form_(TCustomForm::Create<TfrmImportSignals>(Owner)) {}

// The wrapper owns the form, and with it the loaded databases and the monitor list.
TSignalImporterForm::~TSignalImporterForm() { delete form_; }

// Root is only borrowed and has to stay valid while the dialog is open. The form lives on between
// calls, so loaded databases and selected items are still there the next time.
bool TSignalImporterForm::Execute(TyvdRoot* Root) {
  form_->Root = Root;
  return form_->ShowModal() == mrOk;
}

// Null until the first import. The list belongs to the form and lasts until the next import or the
// end of this object; closing without import leaves an earlier list in place, so the result of
// Execute has to be checked first.
const Tmonitor_remote_list_struct* TSignalImporterForm::MonitorList() const {
  return form_->MonitorList.get();
}

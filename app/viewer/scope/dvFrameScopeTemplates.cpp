// Scope templates: how one file is shown (its items with their looks and offsets, the display
// switches, cursors, tab windows, panels and notes), saved as a .yst file and applied to another
// file of the same structure.
#include <cmath>
#include <algorithm>
#include <set>

#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/StrUtils.h"
#include "viewer/scope/ScopeTemplate.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Colors.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// Settings of the view as a whole go into this one section, while items get sections of their own.
// SaveTemplate writes and LoadTemplate reads through the same key helpers below, so a changed key
// or section name makes templates already saved fall back on the current values.
constexpr const char* kSettings = "ScopeSettings";
constexpr int kTemplateKind = 0;  // the hub's template kind of scope templates
constexpr int kRecentTemplates = 10;

// Item sections count from 0 without gaps: Item0, Item1 and so on. The loading loops stop at the
// first section that has no Name, so a skipped number would hide every item after it.
std::string ItemSection(int N) { return "Item" + std::to_string(N); }
// Key of a per-tab value inside an item's section: tab 2 and "HexOffset" give "Tab2HexOffset". The
// number is the position in the item's Tabs vector.
std::string TabKey(int M, const char* Field) { return "Tab" + std::to_string(M) + Field; }
// Key of a tab window's value inside the settings section: window 2 and "Time0" give
// "ScopeTab2Time0". The number is the position in FTabWindows, so hidden bar tabs do not shift it.
std::string ScopeTabKey(int N, const char* Field) { return "ScopeTab" + std::to_string(N) + Field; }

}  // namespace

// The menu entries are created once, hidden and without text. FillTemplateMenu fills them each
// time the menu opens, so the list is current without being rebuilt here.
void TdvFrameScope::BindTemplateActions() {
  Action("actSaveTemplate")->OnExecute = [this](TObject*) { actTemplateSaveExecute(); };
  Action("actLoadTemplate")->OnExecute = [this](TObject*) { actTemplateExecute(); };
  popupTemplates = new TPopupMenu(this);
  popupTemplates->SetName("popupTemplates");
  for (int i = 1; i <= kRecentTemplates; ++i) {
    auto* m = new TMenuItem(this);
    m->SetName("Template" + std::to_string(i));
    m->Visible = false;
    // The entry number is captured by value because the handler runs long after the loop has
    // ended. Names count from 1 and menu positions from 0, so Template1 passes 0; this holds while
    // these entries come first in the menu.
    m->OnClick = [this, i](TObject*) { Template1Click(i - 1); };
    popupTemplates->Items()->Add(m);
  }
  popupTemplates->OnPopup = [this](TObject*) { FillTemplateMenu(); };
  if (TButton* b = ButtonOf(*generalToolbar, "actLoadTemplate")) b->SetPopupMenu(popupTemplates);
}

void TdvFrameScope::FillTemplateMenu() {
  if (frmGlobal) frmGlobal->FillTemplateMRUMenu(popupTemplates->Items());
}

// Counts the distinct sources behind the items of all three sets, compared by address. Three MDF
// items of one file and two YVD items of another give 2; items without a source are not counted.
// If one of the sets does not exist the result is 0, even when another holds items.
int TdvFrameScope::GetFileRootCount() const {
  if (!FMdf || !FYvd || !FPin) return 0;
  std::set<const void*> roots;
  for (IScopeSet* s : {static_cast<IScopeSet*>(FMdf.get()), static_cast<IScopeSet*>(FYvd.get()),
                       static_cast<IScopeSet*>(FPin.get())})
    for (int i = 0; i < s->Count(); ++i)
      if (s->Source(i)) roots.insert(s->Source(i));
  return static_cast<int>(roots.size());
}

void TdvFrameScope::actTemplateSaveExecute() {
  // A count of 0 is refused as well, with the same message, so a scope without items cannot be
  // saved.
  if (GetFileRootCount() != 1) {
    // The system's own text, kept verbatim.
    ProgramMessageDlg(
        "Template files cannot contain data for multiple files.\r\nYou must load items from single "
        "file before saving template file.",
        mtWarning, {mbOK}, 0, -1, -1, "");
    return;
  }
  // The dialog fills in the file name. A cancelled dialog or an empty name ends the command
  // without a message.
  std::string file;
  if (!frmGlobal || !frmGlobal->ExecuteTemplateDialog(kTemplateKind, FScopeName, file, true) ||
      file.empty())
    return;
  if (!SaveTemplate(file))
    ProgramMessageDlg("Cannot write the template file " + file + ".", mtError, {mbOK}, 0, -1, -1,
                      "");
}

bool TdvFrameScope::SaveTemplate(const std::string& FileName) {
  TMemIniFile ini(FileName);
  // An ini object on an existing file starts with that file's content. Without the clearing,
  // saving three items over a template of five would leave the old Item3 and Item4 in place, and
  // loading would pick them up again.
  ini.Clear();
  const std::string s = kSettings;
  ini.WriteString(s, "FileFormat", kScopeTemplateFormat);
  ini.WriteString(s, "FileVersion", kScopeTemplateVersion);
  ini.WriteString(s, "ApplicationName", Application ? Application->Title() : "");
  ini.WriteBool(s, "SeparateMode", Separate());
  ini.WriteBool(s, "StepMode", StepMode());
  ini.WriteBool(s, "MultiAxisMode", AxisMode());
  ini.WriteBool(s, "ShowPoints", ShowPoints());
  ini.WriteBool(s, "ShowLabels", Action("actTextLabels")->Checked());
  ini.WriteBool(s, "ShowDTCs", scope->ShowDTCs());
  ini.WriteBool(s, "ShowEvents", Action("actShowEvents")->Checked());
  ini.WriteBool(s, "ShowLocator", Action("actShowLocator")->Checked());
  ini.WriteBool(s, "ShowCursors", Cursors());
  const double c1 = scope->Cursor1(), c2 = scope->Cursor2();
  // A cursor without a finite position is stored as 0, so the file holds a plain number in each
  // case.
  ini.WriteFloat(s, "Cursor1", std::isfinite(c1) ? c1 : 0);
  ini.WriteFloat(s, "Cursor2", std::isfinite(c2) ? c2 : 0);
  ini.WriteInteger(s, "ScopeColor", static_cast<int>(scope->BackgroundColor));
  ini.WriteInteger(s, "AxisColor", static_cast<int>(scope->ForegroundColor));
  for (size_t n = 0; n < FTabWindows.size(); ++n) {
    const TTabWindow& w = FTabWindows[n];
    const int t = static_cast<int>(n);
    ini.WriteFloat(s, ScopeTabKey(t, "ScopeStartTime"), w.ScopeStartTime);
    ini.WriteFloat(s, ScopeTabKey(t, "ScopeEndTime"), w.ScopeEndTime);
    ini.WriteFloat(s, ScopeTabKey(t, "Time0"), w.Time0);
    ini.WriteFloat(s, ScopeTabKey(t, "Time1"), w.Time1);
    ini.WriteInteger(s, ScopeTabKey(t, "GPSPointCounter"), w.GPSPointCounter);
    ini.WriteBool(s, ScopeTabKey(t, "GPSVisible"), w.GPSVisible != 0);
  }
  ini.WriteBool(s, "ItemListVisible", Action("actItemDetails")->Checked());
  ini.WriteBool(s, "FileListVisible", Action("actLoadedFiles")->Checked());
  ini.WriteBool(s, "ExplorerVisible", Action("actExplorer")->Checked());
  ini.WriteInteger(s, "ItemListActiveAxisGroup", pgAxisGroups->TabIndex());

  // Items of the file: MDF data channels, else recording signals; PIN items never.
  int n = 0;
  // Writes one item under the next free number. The counter is captured by reference and rises
  // only when an item is written, so if MDF channels 0, 2 and 3 hold data they become Item0, Item1
  // and Item2.
  auto writeItem = [&](TScopeSetKind Kind, int Index) {
    IScopeSet* set = SetOf(Kind);
    const std::string sec = ItemSection(n++);
    ini.WriteString(sec, "Name", set->Name(Index));
    // Only recording signals get a path and a handle. ApplyTemplateItems looks for the handle
    // first and uses the name when it reads -1.
    if (Kind == skYvd) {
      ini.WriteString(sec, "Path", FYvd->FullPath(Index));
      ini.WriteInteger(sec, "Handle", FYvd->Handle(Index));
    }
    auto* d = static_cast<TScopeCustomData*>(set->CustomData(Index));
    // An item without display data still keeps its number and name, so the numbering has no gap.
    // On loading, its missing keys leave the current values as they are.
    if (!d) return;
    ini.WriteInteger(sec, "GroupID", d->GroupId);
    ini.WriteString(sec, "GroupName", d->GroupName);
    ini.WriteBool(sec, "Visible", d->Visible != 0);
    ini.WriteInteger(sec, "DisplayMode", d->DisplayMode);
    if (d->Series) {
      ini.WriteInteger(sec, "Color", static_cast<int>(d->Series->Colour()));
      ini.WriteInteger(sec, "LineWidth", d->Series->LineWidth());
      ini.WriteInteger(sec, "LineStyle", static_cast<int>(d->Series->LineStyle()));
    }
    for (size_t m = 0; m < d->Tabs.size(); ++m) {
      const TTabInfo& t = d->Tabs[m];
      const int tab = static_cast<int>(m);
      ini.WriteBool(sec, TabKey(tab, "Initialized"), t.Initialized != 0);
      ini.WriteBool(sec, TabKey(tab, "DoScale"), t.DoScale != 0);
      ini.WriteBool(sec, TabKey(tab, "DoScaleBegin"), t.DoScaleBegin != 0);
      ini.WriteFloat(sec, TabKey(tab, "OffsetTime"), t.OffsetTime);
      ini.WriteFloat(sec, TabKey(tab, "HexMinVal"), t.Hex.MinVal);
      ini.WriteFloat(sec, TabKey(tab, "HexMaxVal"), t.Hex.MaxVal);
      ini.WriteFloat(sec, TabKey(tab, "HexOffset"), static_cast<double>(t.Hex.Offset));
      ini.WriteFloat(sec, TabKey(tab, "PhysMinVal"), t.Phys.MinVal);
      ini.WriteFloat(sec, TabKey(tab, "PhysMaxVal"), t.Phys.MaxVal);
      ini.WriteFloat(sec, TabKey(tab, "PhysOffset"), static_cast<double>(t.Phys.Offset));
    }
  };
  // Only one kind is written: when MDF items exist, YVD items are not looked at. LoadTemplate
  // chooses in the same order, so both sides must change together.
  if (FMdf && FMdf->Count() > 0) {
    for (int i = 0; i < FMdf->Count(); ++i)
      if (FMdf->IsDataChannel(i)) writeItem(skMdf, i);
  } else if (FYvd && FYvd->Count() > 0) {
    for (int i = 0; i < FYvd->Count(); ++i) writeItem(skYvd, i);
  }
  std::vector<TTemplateNote> notes;
  // A note is stored by its time, value and text alone, with no link to an item.
  for (const auto& note : scope->ScopeNotes)
    notes.push_back({note->Time, note->Value, note->NoteText});
  WriteTemplateNotes(ini, notes);
  try {
    // Everything so far was collected in memory; this call writes the file. A failure becomes a
    // false result, which actTemplateSaveExecute turns into the error message.
    ini.UpdateFile();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void TdvFrameScope::actTemplateExecute() {
  std::string file;
  if (!frmGlobal || !frmGlobal->ExecuteTemplateDialog(kTemplateKind, "", file, false) ||
      file.empty())
    return;
  FillTemplateMenu();
  LoadTemplate(file);
}

void TdvFrameScope::Template1Click(int Index) {
  if (!popupTemplates || Index < 0 || Index >= popupTemplates->Items()->Count()) return;
  // The entry's Hint is taken as the file name. It is copied first because FillTemplateMenu below
  // refills the entries while the name is still needed for loading.
  const std::string file = popupTemplates->Items()->Items(Index)->Hint;
  if (file.empty()) return;
  if (frmGlobal) frmGlobal->AddTemplateToMRU(file);
  FillTemplateMenu();
  LoadTemplate(file);
}

void TdvFrameScope::LoadTemplate(const std::string& FileName) {
  TMemIniFile ini(FileName);
  // A file with another format mark, or one that cannot supply the mark, ends the load here,
  // before anything in the scope has changed.
  if (ini.ReadString(kSettings, "FileFormat", "") != kScopeTemplateFormat) return;
  // The file the template is applied to: the first MDF item's, else the first YVD item's.
  const void* root = nullptr;
  std::unique_ptr<IScopeMdfSet> mdf;
  std::unique_ptr<IScopeYvdSet> yvd;
  if (FMdf && FMdf->Count() > 0) {
    // The source and the new set are taken from the current items, so this has to happen before
    // ClearScope empties the scope.
    root = FMdf->Source(0);
    std::vector<std::string> names;
    for (int n = 0;; ++n) {
      const std::string name = ini.ReadString(ItemSection(n), "Name", "");
      if (name.empty()) break;
      names.push_back(name);
    }
    mdf = FMdf->NewSetOfNames(root, names);
  } else if (FYvd && FYvd->Count() > 0) {
    root = FYvd->Source(0);
    std::vector<TScopeYvdKey> keys;
    for (int n = 0;; ++n) {
      const std::string sec = ItemSection(n);
      TScopeYvdKey k;
      // A missing handle reads as -1, the same value that makes ApplyTemplateItems match by name.
      k.Handle = ini.ReadInteger(sec, "Handle", -1);
      k.Name = ini.ReadString(sec, "Name", "");
      k.Path = ini.ReadString(sec, "Path", "");
      if (k.Name.empty()) break;
      keys.push_back(std::move(k));
    }
    yvd = FYvd->NewSetOfKeys(root, keys);
  }
  // The scope is rebuilt from the template's items alone, without an empty-scope report.
  TNotifyEvent empty = OnEmptyScope;
  OnEmptyScope = nullptr;
  ClearScope();
  OnEmptyScope = empty;
  // At most one of the two sets exists. With no MDF or YVD item loaded there is neither, and the
  // template's settings and notes are still applied to the emptied scope.
  if (mdf) SetMdfSignalSet(std::move(mdf));
  if (yvd) SetYvdSignalSet(std::move(yvd));
  timerShowPoints->SetEnabled(false);
  // This pass comes before ApplyTemplateItems, so an axis range that the template lacks can fall
  // back on the one found in the data.
  ShowTimeRange(false, 0, -1);
  RefreshItemGrid();
  UpdateControls();
  HookChartEvents();
  // The count is asked again because the set is now the new one, which may be empty when none of
  // the template's items were found.
  if (root && FMdf && FMdf->Count() > 0)
    ApplyTemplateItems(ini, root, true);
  else if (root && FYvd && FYvd->Count() > 0)
    ApplyTemplateItems(ini, root, false);
  // The restore flag: the next draw keeps the items' ranges instead of taking the chart's.
  FFirstView = true;
  RestoreView = true;
  ApplyTemplateSettings(ini);
  // Notes: every note of the chart goes; the template's come.
  scope->ClearScopeNotes();
  for (const TTemplateNote& n : ReadTemplateNotes(ini))
    scope->PutScopeNote(n.Time, n.Value, n.Text);
  AutoScaleGroups();
  // The axis limits are handed back unchanged, so the view is brought up to date without moving
  // the time window.
  ShowTimeRange(false, scope->BottomAxis().Minimum(), scope->BottomAxis().Maximum());
  UpdateActiveSeries();
  RefreshItemGrid();
  // The checks are read back from the scope instead of from the template, so the buttons show the
  // modes that took effect.
  Action("actSeparate")->SetChecked(Separate());
  Action("actCursors")->SetChecked(Cursors());
  Action("actAxisMode")->SetChecked(AxisMode());
  Action("actShowPoints")->SetChecked(ShowPoints());
  // This reads the check of actCursors, so it must follow the line that sets it.
  Action("actLockedCursors")->SetEnabled(Action("actCursors")->Checked());
  Action("actLockedCursors")->SetChecked(LockedCursors());
  LayoutPanels();
  UpdateControls();
}

// Gives the template's looks to the items now in the scope. Each read passes the current value as
// its default, so a key missing from the file changes nothing. Template items without a
// counterpart are skipped and the loop goes on.
void TdvFrameScope::ApplyTemplateItems(TCustomIniFile& Ini, const void* Root, bool Mdf) {
  IScopeSet* set = Mdf ? static_cast<IScopeSet*>(FMdf.get()) : FYvd.get();
  for (int n = 0;; ++n) {
    const std::string sec = ItemSection(n);
    const std::string name = Ini.ReadString(sec, "Name", "");
    if (name.empty()) break;
    const int handle = Mdf ? -1 : Ini.ReadInteger(sec, "Handle", -1);
    // The scope's item of that name (MDF) or item handle (YVD; by name for handle -1).
    int index = -1;
    for (int i = 0; i < set->Count() && index < 0; ++i) {
      if (set->Source(i) != Root) continue;
      const bool byName = Mdf || handle == -1;
      // With a stored handle of 12 only handles are compared, even if the names differ. With -1,
      // and for MDF, the name decides and upper or lower case does not matter. The first match
      // wins.
      if (byName ? SameText(set->Name(i), name) : FYvd->Handle(i) == handle) index = i;
    }
    if (index < 0) continue;
    auto* d = static_cast<TScopeCustomData*>(set->CustomData(index));
    if (!d) continue;
    d->GroupId = Ini.ReadInteger(sec, "GroupID", d->GroupId);
    d->GroupName = Ini.ReadString(sec, "GroupName", d->GroupName);
    if (d->Series) d->Series->GroupText = LowerCase(d->GroupName);
    SetItemShown(*d, Ini.ReadBool(sec, "Visible", d->Visible != 0));
    const int mode = Ini.ReadInteger(sec, "DisplayMode", d->DisplayMode);
    // The range is checked before the value is narrowed to a byte; otherwise 258 would turn into 2
    // and pass as a valid mode.
    if (mode >= 0 && mode <= 2) d->DisplayMode = static_cast<uint8_t>(mode);
    if (d->Series) {
      const auto color =
          static_cast<TColor>(Ini.ReadInteger(sec, "Color", static_cast<int>(d->Series->Colour())));
      d->Series->SetColour(color);
      d->Series->BaseColour = color;
      d->Series->DimmedColour = TfrmColors::FadeColor(color, scope->BackgroundColor, 80);
      // A width below 1 or a style outside the pen styles keeps the current one.
      const int width = Ini.ReadInteger(sec, "LineWidth", d->Series->LineWidth());
      if (width >= 1) d->Series->SetLineWidth(width);
      const int style = Ini.ReadInteger(sec, "LineStyle", d->Series->LineStyle());
      if (style >= psSolid && style <= psInsideFrame)
        d->Series->SetLineStyle(static_cast<TPenStyle>(style));
    }
    // The loop follows the item's own tabs, not the template's. A template with five tabs applied
    // to an item with three uses the first three; in the opposite case the extra tabs keep their
    // values.
    for (size_t m = 0; m < d->Tabs.size(); ++m) {
      TTabInfo& t = d->Tabs[m];
      const int tab = static_cast<int>(m);
      t.OffsetTime = Ini.ReadFloat(sec, TabKey(tab, "OffsetTime"), t.OffsetTime);
      t.Hex.Offset =
          Ini.ReadFloat(sec, TabKey(tab, "HexOffset"), static_cast<double>(t.Hex.Offset));
      t.Phys.Offset =
          Ini.ReadFloat(sec, TabKey(tab, "PhysOffset"), static_cast<double>(t.Phys.Offset));
      // The stored axis ranges, kept by the next draw; a range that is not a finite, rising
      // pair keeps the one found in the data.
      for (auto [r, prefix] : {std::pair{&t.Hex, "Hex"}, std::pair{&t.Phys, "Phys"}}) {
        const std::string p = prefix;
        // NAN as the default makes a missing key fail the finite test below. A minimum of 5 with
        // no maximum is skipped, and so is a pair of 5 and 5, which spans nothing.
        const double mn = Ini.ReadFloat(sec, TabKey(tab, (p + "MinVal").c_str()), NAN);
        const double mx = Ini.ReadFloat(sec, TabKey(tab, (p + "MaxVal").c_str()), NAN);
        if (!std::isfinite(mn) || !std::isfinite(mx) || !(mn < mx)) continue;
        // The saved pair is set together with the current one, so both describe the same axis
        // range.
        r->MinVal = r->SavedMin = mn;
        r->MaxVal = r->SavedMax = mx;
      }
    }
  }
}

// Applies the settings section after the items are in place. As with the items, the current state
// is the default for each value. The panel checks are only set here; LoadTemplate lays the panels
// out afterwards.
void TdvFrameScope::ApplyTemplateSettings(TCustomIniFile& Ini) {
  const std::string s = kSettings;
  SetSeparate(Ini.ReadBool(s, "SeparateMode", Separate()));
  SetStepMode(Ini.ReadBool(s, "StepMode", StepMode()));
  Action("actStepMode")->SetChecked(StepMode());
  SetAxisMode(Ini.ReadBool(s, "MultiAxisMode", AxisMode()));
  SetShowPoints(Ini.ReadBool(s, "ShowPoints", ShowPoints()));
  Action("actTextLabels")
      ->SetChecked(Ini.ReadBool(s, "ShowLabels", Action("actTextLabels")->Checked()));
  scope->SetShowDTCs(Ini.ReadBool(s, "ShowDTCs", scope->ShowDTCs()));
  Action("actDTC")->SetChecked(scope->ShowDTCs());
  Action("actShowEvents")
      ->SetChecked(Ini.ReadBool(s, "ShowEvents", Action("actShowEvents")->Checked()));
  Action("actShowLocator")
      ->SetChecked(Ini.ReadBool(s, "ShowLocator", Action("actShowLocator")->Checked()));
  // Cursors saved hidden stay where they are; saved shown, both are placed.
  SetCursors(Ini.ReadBool(s, "ShowCursors", Cursors()));
  if (Cursors()) {
    // Each cursor falls back on its own current position, so a template holding only one of them
    // moves just that one.
    const double c1 = Ini.ReadFloat(s, "Cursor1", scope->Cursor1());
    const double c2 = Ini.ReadFloat(s, "Cursor2", scope->Cursor2());
    scope->ShowCursorsAt(c1, c2);
    scopeChangeCursors();
  }
  scope->BackgroundColor = static_cast<TColor>(
      Ini.ReadInteger(s, "ScopeColor", static_cast<int>(scope->BackgroundColor)));
  scope->ForegroundColor = static_cast<TColor>(
      Ini.ReadInteger(s, "AxisColor", static_cast<int>(scope->ForegroundColor)));
  Action("actItemDetails")
      ->SetChecked(Ini.ReadBool(s, "ItemListVisible", Action("actItemDetails")->Checked()));
  Action("actLoadedFiles")
      ->SetChecked(Ini.ReadBool(s, "FileListVisible", Action("actLoadedFiles")->Checked()));
  Action("actExplorer")
      ->SetChecked(Ini.ReadBool(s, "ExplorerVisible", Action("actExplorer")->Checked()));
  // A template never leaves the frame without a panel.
  if (CountShownPanels() == 0) Action("actScopePanel")->SetChecked(true);
  // Only windows the scope has now are filled. Windows stored beyond that number are ignored, and
  // windows the template does not know keep their times.
  for (size_t n = 0; n < FTabWindows.size(); ++n) {
    TTabWindow& w = FTabWindows[n];
    const int t = static_cast<int>(n);
    w.ScopeStartTime = Ini.ReadFloat(s, ScopeTabKey(t, "ScopeStartTime"), w.ScopeStartTime);
    w.ScopeEndTime = Ini.ReadFloat(s, ScopeTabKey(t, "ScopeEndTime"), w.ScopeEndTime);
    w.Time0 = Ini.ReadFloat(s, ScopeTabKey(t, "Time0"), w.Time0);
    w.Time1 = Ini.ReadFloat(s, ScopeTabKey(t, "Time1"), w.Time1);
    w.GPSVisible = Ini.ReadBool(s, ScopeTabKey(t, "GPSVisible"), w.GPSVisible != 0) ? 1 : 0;
  }
  const int group = Ini.ReadInteger(s, "ItemListActiveAxisGroup", pgAxisGroups->TabIndex());
  // The number of groups can differ from when the template was saved. With four tabs a stored 5
  // selects the first one, and so does a stored -1.
  pgAxisGroups->SetTabIndex(group >= 0 && group < pgAxisGroups->Tabs().Count() ? group : 0);
}

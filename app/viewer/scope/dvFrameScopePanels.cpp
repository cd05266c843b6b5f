// The frame's tool bars ("Oscilloscope actions", "Zoom actions", "Item management", "General"),
// the two "Panel control" bars with the panel switches and the panel layout, the item menus and
// the item search bar.
#include <algorithm>

#include "vcl/Dialogs.h"
#include "vcl/IniFiles.h"
#include "vcl/StrUtils.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/scope/ScopeForms.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/Colors.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/sound.h"

using namespace vcl;

namespace {

// One control of a tool bar: a button bound to an action, or a separator (no action). Tags are
// what a log tab keeps when it fits the bar (0: not kept).
struct TBarItem {
  // Also the component name, by which code can find the control on its owner, as BuildToolbars
  // does for the XY drop-down.
  const char* Name;
  // Null makes MakeBarItem create a bevel; otherwise it creates a button and looks this name up
  // among the owner's components.
  const char* Action;
  // Tags need not be unique: the XY button and its drop-down share 3, and the cursor separator
  // shares 1 with the online button.
  int Tag;
  int Width;
};

constexpr int kSeparatorWidth = 6;

// The order here is the order on screen, since the controls are created in it and ArrangeToolbar
// walks them by index.
constexpr TBarItem kScopeBar[] = {
    {"toolbtnOnline", "actOnline", 1, 48},
    {"sepOnline", nullptr, 2, kSeparatorWidth},
    {"toolbtnShowPlot", "actShowXY", 3, 64},
    {"toolbtnShowPlotDrop", "", 3, 16},
    {"toolbtnLapView", "actLapMode", 4, 64},
    {"toolbtnShowAll", "actShowAllItems", 5, 84},
    {"toolbtnHideAll", "actHideAllItems", 0, 84},
    {"sepModes", nullptr, 7, kSeparatorWidth},
    {"toolbtnStepMode", "actStepMode", 8, 72},
    {"toolbtnSeparate", "actSeparate", 9, 64},
    {"toolbtnAxisMode", "actAxisMode", 10, 68},
    {"toolbtnShowPoints", "actShowPoints", 11, 80},
    {"sepCursors", nullptr, 1, kSeparatorWidth},
    {"toolbtnCursors", "actCursors", 12, 60},
    {"toolbtnLocked", "actLockedCursors", 0, 56},
    {"toolbtnLabels", "actTextLabels", 0, 80},
    {"toolbtnDTC", "actDTC", 0, 72},
    {"toolbtnEvents", "actShowEvents", 0, 80},
    {"toolbtnLocator", "actShowLocator", 0, 112},
};

constexpr TBarItem kZoomBar[] = {
    {"toolbtnZoomResetHoriz", "actZoomResetHoriz", 1, 56},
    {"toolbtnZoomInHoriz", "actZoomInHoriz", 1, 60},
    {"toolbtnZoomOutHoriz", "actZoomOutHoriz", 1, 64},
    {"sepZoomVert", nullptr, 1, kSeparatorWidth},
    {"toolbtnZoomInVert", "actZoomInVert", 1, 60},
    {"toolbtnZoomOutVert", "actZoomOutVert", 1, 64},
    {"toolbtnZoomInBoth", "actZoomInBoth", 1, 60},
    {"toolbtnZoomOutBoth", "actZoomOutBoth", 1, 64},
};

constexpr TBarItem kGridBar[] = {
    {"toolbtnSelectAll", "actSelectAll", 0, 60},
    {"toolbtnDeselectAll", "actDeselectAll", 0, 72},
    {"toolbtnProperties", "actSignalProperties", 0, 80},
    {"toolbtnSearch", "actItemSearch", 0, 52},
    {"toolbtnResetScaling", "actResetScaling", 0, 96},
    {"toolbtnAddPin", "actAddPin", 0, 40},
    {"toolbtnRemovePin", "actRemovePin", 0, 56},
    {"toolbtnClear", "actClear", 0, 44},
    {"toolbtnCalculated", "actCalculated", 0, 112},
};

constexpr TBarItem kGeneralBar[] = {
    {"toolbtnClose", "actCloseScope", 0, 44},
    {"sepClose", nullptr, 0, kSeparatorWidth},
    {"toolbtnOpen", "actOpen", 0, 44},
    {"toolbtnPrint", "actPrint", 0, 44},
    {"toolbtnSave", "actSave", 0, 44},
    {"toolbtnSettings", "actSettings", 0, 60},
    {"sepTemplates", nullptr, 0, kSeparatorWidth},
    {"toolbtnLoadTemplate", "actLoadTemplate", 0, 92},
    {"toolbtnSaveTemplate", "actSaveTemplate", 0, 92},
    {"sepName", nullptr, 0, kSeparatorWidth},
    {"toolbtnEditName", "actEditScopeName", 0, 148},
    {"toolbtnImportSignals", "actImportSignals", 0, 96},
    {"toolbtnImportMux", "actImportMux", 0, 80},
};

// The panel switches in the order of the panel-control bars (left bar, then right bar).
constexpr const char* kPanelActions[] = {"actItemDetails", "actLoadedFiles",    "actExplorer",
                                         "actScopePanel",  "actItemDataPanel",  "actStatistic",
                                         "actHistogram",   "actRouteNavigator", "actTrackOverlay"};

// Goes index by index with kPanelActions. BuildToolbars loops over the length of that array, so
// both need an entry for each panel.
constexpr const char* kPanelHints[] = {"Show item list",
                                       "Show file list",
                                       "Show file explorer",
                                       "Show oscilloscope",
                                       "Show data panel",
                                       "Show statistic for loaded items",
                                       "Show histogram for selected item",
                                       "Show recorded route on Map",
                                       "Show track analyser"};

// The named trace colours of the item menu (blue-green-red words).
struct TNamedColor {
  // Serves as the menu caption and, after "pm", as the component name, so it is written without
  // spaces.
  const char* Name;
  // The lowest byte is red: 0x0000FF is Red and 0xFF0000 is Blue.
  TColor Color;
};
constexpr TNamedColor kNamedColors[] = {
    {"Maroon", 0x000080},  {"Green", 0x008000}, {"Olive", 0x008080},  {"Navy", 0x800000},
    {"Purple", 0x800080},  {"Teal", 0x808000},  {"Gray", 0x808080},   {"Silver", 0xC0C0C0},
    {"Red", 0x0000FF},     {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF}, {"Blue", 0xFF0000},
    {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},  {"White", 0xFFFFFF},  {"MoneyGreen", 0xC0DCC0},
    {"SkyBlue", 0xF0CAA6}, {"Cream", 0xF0FBFF}, {"MedGray", 0xA4A0A0}};

TControl* MakeBarItem(TComponent* Owner, TWinControl& Bar, const TBarItem& Item,
                      TActionList* Actions) {
  TControl* c;
  if (Item.Action) {
    auto* b = new TButton(Owner);
    b->SetName(Item.Name);
    b->SetParent(&Bar);
    // The action is looked up once, at this point, so it must already belong to the owner before
    // the bar is filled.
    b->SetAction(Actions ? dynamic_cast<TBasicAction*>(Owner->FindComponent(Item.Action))
                         : nullptr);
    c = b;
  } else {
    auto* s = new TBevel(Owner);
    s->SetName(Item.Name);
    s->SetParent(&Bar);
    s->Shape = bsLeftLine;
    c = s;
  }
  c->SetTag(Item.Tag);
  // The left edge is provisional; ArrangeToolbar sets it once the bar has all its controls.
  c->SetBounds(0, 2, Item.Width, 22);
  return c;
}

}  // namespace

// Packs the visible controls from x = 3 with gaps of 2, so a hidden one leaves no hole. With the
// whole scope bar visible, the 48 wide first button is at 3, the separator at 53 and the next
// button at 61. Docked controls keep their place. To be called again when a control's visibility
// or width changes.
void TdvFrameScope::ArrangeToolbar(TWinControl& Bar) {
  int x = 3;
  for (int i = 0; i < Bar.ControlCount(); ++i) {
    TControl* c = Bar.Controls(i);
    if (!c->Visible() || c->Align() != alNone) continue;
    c->SetLeft(x);
    x += c->Width() + 2;
  }
}

// Finds a button by its action's name, ignoring case, and returns the first match or null. Buttons
// without an action are passed over.
TButton* TdvFrameScope::ButtonOf(TWinControl& Bar, const std::string& ActionName) const {
  for (int i = 0; i < Bar.ControlCount(); ++i) {
    auto* b = dynamic_cast<TButton*>(Bar.Controls(i));
    if (b && b->Action() && SameText(b->Action()->Name(), ActionName)) return b;
  }
  return nullptr;
}

// Actions are created before the bars, because MakeBarItem binds by name while a bar is being
// filled. BuildPanelControls copies the panel pointers into FPanels, so the panels have to exist
// by then, and LayoutPanels comes last because it works on those slots.
void TdvFrameScope::BuildToolbars() {
  // Actions of the item search, of the "General" bar, and the panels' hints.
  const char* actions[][3] = {{"actItemSearch", "Search", "Show item search panel"},
                              {"actCloseSearch", "Close", "Close search panel"},
                              {"actFindNext", "Next", "Find next occurence"},
                              {"actFindPrev", "Previous", "Find previous occurence"},
                              {"actCloseScope", "Close", "Close oscilloscope"},
                              {"actOpen", "Open", "Open recording"},
                              {"actSave", "Save", "Save oscilloscope data"},
                              {"actSettings", "Settings", "Oscilloscope settings"}};
  for (auto& d : actions) {
    auto* a = new TAction(this);
    a->SetName(d[0]);
    a->SetCaption(d[1]);
    a->SetHint(d[2]);
    a->SetActionList(ActionList);
  }
  // Executing the action flips Checked before its handler runs; the handler then reads the new
  // state to show or hide the search bar.
  Action("actItemSearch")->AutoCheck = true;
  for (size_t k = 0; k < std::size(kPanelActions); ++k)
    Action(kPanelActions[k])->SetHint(kPanelHints[k]);

  auto fill = [this](TWinControl& Bar, const auto& Items) {
    for (const TBarItem& it : Items) MakeBarItem(this, Bar, it, ActionList);
    ArrangeToolbar(Bar);
  };
  fill(*scopeToolbar, kScopeBar);
  // The XY button's drop-down: the items that can replace the time axis.
  popupPlotItems = new TPopupMenu(this);
  popupPlotItems->SetName("popupPlotItems");
  popupPlotItems->OnPopup = [this](TObject*) { toolbtnShowPlotDropDown(); };
  // The result is used without a test, so the entry of this name has to stay in kScopeBar and
  // remain a button.
  auto* drop = dynamic_cast<TButton*>(FindComponent("toolbtnShowPlotDrop"));
  drop->SetCaption("v");
  drop->Hint = "Replace the time axis by an item";
  drop->SetPopupMenu(popupPlotItems);
  // A plain click opens the same menu as the context click, and both fill it through OnPopup.
  drop->OnClick = [this](TObject*) { popupPlotItems->Popup(0, 0); };
  fill(*scopeZoomToolbar, kZoomBar);
  fill(*gridToolbar, kGridBar);

  BuildGeneralActions();
  generalToolbar = new TPanel(this);
  generalToolbar->SetName("generalToolbar");
  generalToolbar->SetCaption("General");
  generalToolbar->ShowCaption = false;
  generalToolbar->SetParent(this);
  generalToolbar->SetAlign(alTop);
  generalToolbar->SetHeight(26);
  fill(*generalToolbar, kGeneralBar);

  BindTemplateActions();
  BuildFilesPanel();
  BuildExplorerPanel();
  BuildRecordingTabActions();
  BuildZoomControls();
  BuildCalculatedBar();
  BuildImportControls();
  BuildPanelControls();
  BuildItemMenus();
  BuildSearchBar();
  BindPanelActions();
  LayoutPanels();
}

void TdvFrameScope::BuildGeneralActions() {
  Action("actCloseScope")->OnExecute = [this](TObject*) { CloseOwner(); };
  Action("actOpen")->OnExecute = [this](TObject*) { actOpenExecute(); };
  Action("actSave")->OnExecute = [this](TObject*) {
    // Does nothing when the host has set no export handler or the frame holds no items.
    if (FOnExport && !IsEmpty()) FOnExport(this);
  };
  Action("actSettings")->OnExecute = [this](TObject*) {
    TScopeForms::ScopeSettings(vcl::GetParentForm(this));
  };
}

void TdvFrameScope::CloseOwner() {
  // The host's callback takes precedence over closing the form. Release puts off the form's
  // destruction until pending messages are handled, which matters because this runs from a button
  // that may sit on that very form.
  if (OnCloseOwner)
    OnCloseOwner();
  else if (auto* form = dynamic_cast<TCustomForm*>(Owner()))
    form->Release();
}

void TdvFrameScope::actOpenExecute() {
  // Cancelling the dialog ends here without a message; only a file that fails to load is reported.
  if (!frmGlobal || !frmGlobal->OpenRecording->Execute()) return;
  if (!OpenRecordingFile(frmGlobal->OpenRecording->FileName))
    ProgramMessageDlg("This file cannot be loaded!", mtError, {mbOK}, 0, -1, -1, "");
}

bool TdvFrameScope::OpenRecordingFile(const std::string& File) {
  // The matching reader of the hub loads the file (or has it open); its items join the frame.
  const std::string ext = LowerCase(ExtractFileExt(File));
  // The extension was put in lower case above, so ".MDF" and ".mdf" reach the same reader. An
  // unknown extension returns false without touching what is shown.
  if (ext == ".dat" || ext == ".mdf" || ext == ".mf4") {
    TMDFReader* reader = frmGlobal->MDFReader;
    TmdfRoot* root = reader->FindFile(File);
    // LoadFile reports only success, so the root is looked up again afterwards. A file that is
    // already open is not loaded a second time.
    if (!root && reader->LoadFile(File)) root = reader->FindFile(File);
    if (!root) return false;
    // The set is made from the reader's selection. Clearing it first limits the set to this file;
    // otherwise signals selected in other open files would come along.
    reader->SelectAll(false);
    root->SetSelected(true);
    // The unique_ptr hands the set's ownership to the frame.
    AddMdfSignals(std::make_unique<TScopeMdfSet>(reader, reader->NewSelectedSignalSet()));
  } else if (ext == ".yvd") {
    TYVDReader* reader = frmGlobal->YVDReader;
    TyvdRoot* root = reader->FindFile(File);
    if (!root && reader->LoadFile(File)) root = reader->FindFile(File);
    if (!root) return false;
    reader->SelectAll(false);
    root->SetSelected(true);
    AddYvdSignals(std::make_unique<TScopeYvdSet>(reader, reader->NewSelectedSignalSet()));
  } else {
    return false;
  }
  // Only the first drawing sets the range; a file added later leaves the user's current window
  // alone.
  if (!FDrawnOnce) ShowTimeRange(true, 0, -1);
  RefreshItemGrid();
  UpdateControls();
  return true;
}

void TdvFrameScope::BuildPanelControls() {
  auto bar = [this](const char* Name, TAlign Align) {
    auto* p = new TPanel(this);
    p->SetName(Name);
    p->SetCaption("Panel control");
    p->ShowCaption = false;
    p->SetParent(this);
    p->SetAlign(Align);
    p->SetWidth(96);
    return p;
  };
  panelControlLeft = bar("panelControlLeft", alLeft);
  panelControlRight = bar("panelControlRight", alRight);
  // The order must match TPanelKind and kPanelActions, as one index k picks the panel, its action,
  // splitter and button.
  packs::TAdvPanel* panels[pkCount] = {pnlGrid,      pnlFiles,    pnlExplorer,
                                       pnlScope,     pnlItemData, pnlStatistic,
                                       pnlHistogram, pnlGPS,      pnlTrackOverlay};
  // These are addresses of the members, so each splitter made below also lands in its own field.
  // The item grid and the scope have none: they fill the space that the others leave.
  TSplitter** splitters[pkCount] = {nullptr,
                                    &splitterFiles,
                                    &splitterExplorer,
                                    nullptr,
                                    &splitterItemData,
                                    &splitterStatistic,
                                    &splitterHistogram,
                                    &splitterGPS,
                                    &splitterTrackOverlay};
  // The next free top in the left and the right bar; buttons follow at 2, 28, 54 and so on.
  int y[2] = {2, 2};
  for (int k = 0; k < pkCount; ++k) {
    FPanels[k] = {kPanelActions[k], panels[k], nullptr, 0};
    if (splitters[k]) {
      auto* s = new TSplitter(this);
      // Skips the three letters "pnl": pnlFiles gives splitterFiles. A panel name with another
      // prefix would be cut wrongly.
      s->SetName(std::string("splitter") + (panels[k]->Name().c_str() + 3));
      s->SetParent(panels[k]->Parent());
      s->SetVisible(false);
      s->SetHeight(3);
      *splitters[k] = s;
      FPanels[k].Splitter = s;
    }
    // The first kinds, up to the explorer, belong to the left side; the rest go to the right bar.
    const bool left = k <= pkExplorer;
    TPanel* owner = left ? panelControlLeft : panelControlRight;
    auto* b = new TButton(this);
    b->SetName(std::string("btnControl") + (panels[k]->Name().c_str() + 3));
    b->SetParent(owner);
    b->SetAction(Action(kPanelActions[k]));
    b->SetBounds(2, y[left ? 0 : 1], 92, 24);
    y[left ? 0 : 1] += 26;
    b->ShowCaption = !PanelButtonHasPicture(*b);
    b->OnMouseEnter = [this, b](TObject*) { PanelButtonEnter(*b); };
    b->OnMouseLeave = [this, b](TObject*) { PanelButtonLeave(*b); };
    FPanelButtons[k] = b;
    // The caption bar's close button switches the panel off.
    auto* close = new TButton(this);
    // LayoutPanels finds the button by this name, the panel's name plus "Close", to place and show
    // it.
    close->SetName(panels[k]->Name() + "Close");
    close->SetCaption("x");
    close->Hint = "Close";
    close->SetParent(panels[k]);
    close->SetVisible(false);
    close->OnClick = [this, k](TObject*) {
      TAction* a = Action(kPanelActions[k]);
      // Executing switches the state over, so it is done only while the panel is on; otherwise the
      // close button would open it.
      if (a->Checked()) a->Execute();
    };
  }
  splitterLeft = new TSplitter(this);
  splitterLeft->SetName("splitterLeft");
  splitterLeft->SetParent(pnlClient);
  splitterLeft->SetAlign(alLeft);
  splitterLeft->SetWidth(3);
  splitterLeft->OnMoved = [this](TObject*) {
    // FLeftWidth is what LayoutPanels gives the left side when it is docked again after having
    // filled the frame.
    FLeftWidth = pnlLeftPanels->Width();
    WriteScopeSetting("ScopeColumnsTotalWidth", FLeftWidth);
  };
  gridDetails->Options.Include(goColSizing);
  gridDetails->OnEndColumnSize = [this](TObject*, int ACol) { gridDetailsEndColumnSize(ACol); };
  timerControlLeave->SetOnTimer([this](TObject*) { timerControlLeaveTimer(); });
}

bool TdvFrameScope::PanelButtonHasPicture(const TButton& Button) const {
  auto* a = dynamic_cast<TCustomAction*>(Button.Action());
  auto* images = dynamic_cast<TCustomImageList*>(ActionList->Images);
  // An index outside the image list counts as no picture, so the caption stays and the button is
  // never left blank.
  return a && images && a->ImageIndex() >= 0 && a->ImageIndex() < images->Count();
}

void TdvFrameScope::PanelButtonEnter(TButton& Button) {
  // All buttons are reset first, so at most one button with a picture shows its caption.
  for (TButton* b : FPanelButtons) b->ShowCaption = !PanelButtonHasPicture(*b);
  if (!Button.Action() || !Button.Enabled()) return;
  Button.ShowCaption = true;
  // The timer runs as long as a caption is open and closes it if the leave event does not arrive.
  timerControlLeave->SetEnabled(true);
}

void TdvFrameScope::PanelButtonLeave(TButton& Button) {
  timerControlLeave->SetEnabled(false);
  Button.ShowCaption = !PanelButtonHasPicture(Button);
}

void TdvFrameScope::timerControlLeaveTimer() {
  // A caption stays shown only on the button under the pointer (a leave may have been missed).
  bool shown = false;
  // Buttons without a picture show their caption permanently, so they do not count as open. Once
  // no button with a picture shows its caption, the timer stops itself.
  for (TButton* b : FPanelButtons) {
    const bool picture = PanelButtonHasPicture(*b);
    if (b->Action() && b->Enabled() && !b->MouseInControl()) b->ShowCaption = !picture;
    shown = shown || (picture && b->ShowCaption);
  }
  if (!shown) timerControlLeave->SetEnabled(false);
}

// Settings held by the host are used when present. Otherwise the file is opened for this one
// value, and without a file name the value is dropped.
void TdvFrameScope::WriteScopeSetting(const std::string& Key, int Value) {
  if (FSettings) {
    FSettings->WriteInteger("dvOscilloscope", Key, Value);
    return;
  }
  if (SettingsFileName.empty()) return;
  TMemIniFile ini(SettingsFileName);
  ini.WriteInteger("dvOscilloscope", Key, Value);
  // TMemIniFile keeps changes in memory; without this call nothing would reach the file.
  ini.UpdateFile();
}

void TdvFrameScope::gridDetailsEndColumnSize(int ACol) {
  for (size_t i = 0; i < ScopeColumns.size(); ++i) {
    // ACol is the grid's column, which need not equal the position in ScopeColumns.
    if (ScopeColumns[i].Index != ACol) continue;
    ScopeColumns[i].Width = gridDetails->ColWidths(ACol);
    // The key uses the position in ScopeColumns counted from 1, so the third entry is stored as
    // ScopeColumn3Width whatever grid column it occupies.
    WriteScopeSetting("ScopeColumn" + std::to_string(i + 1) + "Width", ScopeColumns[i].Width);
    return;
  }
}

void TdvFrameScope::BuildItemMenus() {
  // A null action name gives a separator. Otherwise "act" is replaced by "mi" for the component
  // name, so actShow becomes miShow.
  auto add = [this](TMenuItem* Parent, const char* ActionName) {
    auto* m = new TMenuItem(this);
    if (ActionName) {
      m->SetName(std::string("mi") + (ActionName + 3));
      m->SetAction(Action(ActionName));
    } else {
      m->SetCaption("-");
    }
    Parent->Add(m);
    return m;
  };
  TMenuItem* root = popupScopeGrid->Items();
  // The casts give the null entries the same type as the names; without them the type of the
  // braced list could not be deduced.
  for (const char* a : {"actRemovePin",
                        "actPhysical",
                        "actDecimal",
                        static_cast<const char*>(nullptr),
                        "actFitSelected",
                        "actResetScaling",
                        "actGroupScaling",
                        "actGroupScalingTo",
                        "actGroupScalingByUnits",
                        "actGroupScalingByEvents",
                        static_cast<const char*>(nullptr),
                        "actSelectAll",
                        "actDeselectAll",
                        "actInvertSelection",
                        static_cast<const char*>(nullptr),
                        "actShow",
                        "actHide",
                        "actShowAllItems",
                        "actHideAllItems",
                        static_cast<const char*>(nullptr),
                        "actTimeOffset",
                        static_cast<const char*>(nullptr)})
    add(root, a);
  auto* color = new TMenuItem(this);
  color->SetName("miColor");
  color->SetCaption("Color");
  root->Add(color);
  add(color, "actCustomColor");
  add(color, nullptr);
  for (const TNamedColor& c : kNamedColors) {
    auto* m = new TMenuItem(this);
    m->SetName(std::string("pm") + c.Name);
    m->SetCaption(c.Name);
    // The colour is copied into the handler, because c ends with the loop while the menu item
    // lives on.
    m->OnClick = [this, col = c.Color](TObject*) { ApplyColor(col); };
    color->Add(m);
  }
  for (const char* a : {static_cast<const char*>(nullptr), "actEditScopeName", "actExport",
                        static_cast<const char*>(nullptr), "actSignalProperties"})
    add(root, a);
  popupScopeGrid->OnPopup = [this](TObject*) {
    // Captions and check marks are brought up to date before the general popup handling runs.
    PrepareItemMenu();
    popupScopeGridPopup();
  };
  // The column menu is built for the columns as they are when it opens.
  popupCaption->OnPopup = [this](TObject*) {
    // Emptied first, or each opening would add the columns once more.
    popupCaption->Items()->Clear();
    for (size_t i = 0; i < ScopeColumns.size(); ++i) {
      const TScopeColumn& c = ScopeColumns[i];
      auto* m = new TMenuItem(this);
      m->SetName("popupCol" + std::to_string(i));
      m->SetCaption(c.Caption.empty() ? c.Name : c.Caption);
      m->Hint = c.Description;
      m->SetChecked(c.Visible);
      const int col = static_cast<int>(i);
      // The value, hex value and group columns can be switched only while LiveModuleTab is set;
      // elsewhere they are listed but disabled.
      m->Enabled = LiveModuleTab || (col != colValue && col != colHexValue && col != colGroup);
      m->OnClick = [this, col](TObject*) { popupColClick(col); };
      popupCaption->Items()->Add(m);
    }
  };
  gridDetails->SetPopupMenu(popupScopeGrid);
}

void TdvFrameScope::PrepareItemMenu() {
  const std::string g =
      pgAxisGroups->TabIndex() > 0 ? pgAxisGroups->Tabs().Strings(pgAxisGroups->TabIndex()) : "";
  // Tab 0 and no tab both mean no group. With a later tab named "Engine" the caption reads "Show
  // all items [Engine]".
  Action("actShowAllItems")
      ->SetCaption(g.empty() ? "Show all items" : "Show all items [" + g + "]");
  Action("actHideAllItems")
      ->SetCaption(g.empty() ? "Hide all items" : "Hide all items [" + g + "]");
  const std::vector<int> rows = SelectedRows();
  // The two number formats can be chosen only in recording mode, outside the plot mode and with at
  // least one row selected.
  const bool on = RecordingMode() && !PlotMode && !rows.empty();
  Action("actPhysical")->SetEnabled(on);
  Action("actDecimal")->SetEnabled(on);
  // Several selected rows may differ in their mode, so the check marks are set only for a single
  // one.
  if (rows.size() == 1)
    if (TScopeCustomData* d = ItemOfRow(rows[0])) {
      Action("actPhysical")->SetChecked(d->DisplayMode == 2);
      Action("actDecimal")->SetChecked(d->DisplayMode == 1);
    }
}

// ---- panels ----

int TdvFrameScope::CountShownPanels() const {
  int n = 0;
  for (const char* a : kPanelActions) n += Action(a)->Checked() ? 1 : 0;
  return n;
}

void TdvFrameScope::BindPanelActions() {
  // k is captured by value; each action keeps its own panel kind after the loop.
  for (int k = 0; k < pkCount; ++k)
    Action(kPanelActions[k])->OnExecute = [this, k](TObject*) {
      PanelSwitched(static_cast<TPanelKind>(k));
    };
  Action("actShowXY")->OnExecute = [this](TObject*) { actPlotExecute(); };
  Action("actItemSearch")->OnExecute = [this](TObject*) {
    const bool on = Action("actItemSearch")->Checked();
    pnlSearch->SetVisible(on);
    // Focusing a control that cannot take the focus raises an error in the VCL, for instance while
    // the item grid is hidden.
    if (on && edtFind->CanFocus()) edtFind->SetFocus();
  };
  Action("actCloseSearch")->OnExecute = [this](TObject*) {
    // Goes through the search action itself so that its check state and the bar stay in step. It
    // toggles, hence the test.
    if (Action("actItemSearch")->Checked()) Action("actItemSearch")->Execute();
  };
  Action("actFindNext")->OnExecute = [this](TObject*) { actFindNextExecute(); };
  Action("actFindPrev")->OnExecute = [this](TObject*) { actFindPrevExecute(); };
}

// False means that the content could not be shown; PanelSwitched then takes the check mark back.
bool TdvFrameScope::ShowPanelContent(TPanelKind Kind, bool Show) {
  // Each side panel's content comes from its own unit.
  switch (Kind) {
    case pkHistogram:  // the histogram of the selected item
      ShowHistogramPanel(Show);
      return true;
    case pkGPS:  // the recorded route on the map
      return GpsPanelContent(Show);
    case pkTrackOverlay:  // the track of the shown recording
      return TrackOverlayContent(Show);
    case pkStatistic:  // the statistics of the recording's or the live channels' items
      return ShowStatisticPanel(Show);
    case pkExplorer:  // the recordings of the same structure beside the shown one
      return ExplorerContent(Show);
    case pkItemData:  // the table of the grid's focused, selected item
      // Only showing does any work here; hiding this panel always succeeds.
      return !Show || ItemDataPanelContent();
    default:
      return true;
  }
}

// Called when the action's state has already changed. The state is a request: a refusal clears it
// again, and LayoutPanels afterwards arranges only what is still checked.
void TdvFrameScope::PanelSwitched(TPanelKind Kind) {
  TAction* a = Action(kPanelActions[Kind]);
  // The last shown panel stays: switching it off is refused.
  if (!a->Checked() && CountShownPanels() == 0) {
    a->SetChecked(true);
    return;
  }
  // With the recording tab bar shown but without a tab there is nothing to show beside the chart.
  const bool noTab = yvdTabs->Visible() && yvdTabs->Tabs().Count() == 0;
  // Keeps what was asked for. Comparing it with the state after the switch separates a refusal
  // from a wanted switching off.
  const bool on = a->Checked();
  switch (Kind) {
    case pkItems:
    case pkFiles:
      break;
    case pkExplorer:
      if (a->Checked() && !ShowPanelContent(Kind, true)) a->SetChecked(false);
      break;
    case pkScope:
      // Clearing the state before the content is asked for, here and in the cases below, means
      // that no content is built without a tab.
      if (noTab) a->SetChecked(false);
      break;
    case pkItemData:
    case pkHistogram:
      if (noTab) a->SetChecked(false);
      if (a->Checked() && !ShowPanelContent(Kind, true)) a->SetChecked(false);
      break;
    case pkStatistic:
      if (noTab) a->SetChecked(false);
      // The message is given only when the online action is offered at all and is in effect.
      if (a->Checked() && Action("actOnline")->Visible() && OnlineMode()) {
        ProgramMessageDlg("Statistic data is available in offline mode only!", mtWarning, {mbOK}, 0,
                          -1, -1, "");
        a->SetChecked(false);
      } else if (a->Checked() && !ShowPanelContent(Kind, true)) {
        a->SetChecked(false);
      }
      break;
    case pkGPS:
      if (noTab) a->SetChecked(false);
      if (a->Checked() && !ShowPanelContent(Kind, true)) a->SetChecked(false);
      break;
    case pkTrackOverlay:
      if (noTab) a->SetChecked(false);
      if (a->Checked() && !ShowPanelContent(Kind, true)) {
        a->SetChecked(false);
        return;
      }
      // The track overlay and the map are never shown together.
      if (a->Checked() && Action("actRouteNavigator")->Checked()) {
        // The map's handler is not run here, so its content is switched off directly in the next
        // statement.
        Action("actRouteNavigator")->SetChecked(false);
        ShowPanelContent(pkGPS, false);
      }
      break;
    default:
      break;
  }
  if (on && !a->Checked() && CountShownPanels() == 0) {
    // A refused panel never leaves the frame without one.
    Action("actScopePanel")->SetChecked(true);
  }
  // Covers both a refused panel and one that was switched off. The left side and the scope come
  // earlier in the order and have no content to release here.
  if (!a->Checked() && Kind >= pkItemData) ShowPanelContent(Kind, false);
  LayoutPanels();
  UpdateControls();
}

void TdvFrameScope::LayoutPanels() {
  // Handlers called further down, such as that of the lap mode, could lead back here; a nested
  // call returns at once.
  if (FLayingOut) return;
  FLayingOut = true;
  auto shown = [this](TPanelKind k) { return Action(kPanelActions[k])->Checked(); };
  // The frame has two sides, and each one is shown only if at least one of its panels is on. A
  // side without a neighbour takes the whole width.
  const bool left = shown(pkItems) || shown(pkFiles) || shown(pkExplorer);
  bool right = false;
  for (int k = pkScope; k < pkCount; ++k) right = right || shown(static_cast<TPanelKind>(k));
  if (right) {
    if (left) {
      if (pnlLeftPanels->Align() == alClient) {
        // Coming back from filling the frame, the side has to be docked again and given its
        // remembered width.
        pnlLeftPanels->SetAlign(alLeft);
        pnlLeftPanels->SetWidth(FLeftWidth);
      }
      pnlLeftPanels->SetLeft(0);
      pnlLeftPanels->SetVisible(true);
      // Controls docked to the same edge are ordered by their position, so this puts the splitter
      // to the right of the panels.
      splitterLeft->SetLeft(pnlLeftPanels->Width());
    } else {
      pnlLeftPanels->SetVisible(false);
    }
    splitterLeft->SetVisible(left);
    pnlItemToolsPanels->SetVisible(true);
  } else {
    splitterLeft->SetVisible(false);
    pnlItemToolsPanels->SetVisible(false);
    // The width is saved only while the side is docked; when it fills the frame its width is the
    // frame's, not the user's choice.
    if (pnlLeftPanels->Align() != alClient) FLeftWidth = pnlLeftPanels->Width();
    pnlLeftPanels->SetAlign(alClient);
    pnlLeftPanels->SetVisible(left);
  }
  LayoutLeftSide(shown(pkItems));
  LayoutRightSide();
  pnlClient->Realign();
  // Lap mode needs the track overlay.
  TAction* lap = Action("actLapMode");
  lap->SetEnabled(shown(pkTrackOverlay));
  if (!lap->Enabled() && lap->Checked()) {
    // The handler reads the check state, so it must be cleared first for the lap mode to take its
    // switching off path.
    lap->SetChecked(false);
    if (lap->OnExecute) lap->OnExecute(lap);
  }
  // Close buttons of the captions while more than one panel is shown.
  const bool closable = CountShownPanels() > 1;
  for (TPanelSlot& s : FPanels)
    if (auto* c = dynamic_cast<TControl*>(FindComponent(s.Panel->Name() + "Close"))) {
      c->SetBounds(std::max(0, s.Panel->Width() - 20), 2, 18, 18);
      c->SetVisible(closable && s.Panel->Visible());
    }
  FLayingOut = false;
}

void TdvFrameScope::LayoutLeftSide(bool GridShown) {
  pnlGrid->SetVisible(GridShown);
  if (GridShown) pnlGrid->SetAlign(alClient);
  // The starting height of a panel that has none yet: a side 600 high gives 120, one 100 high
  // gives 30.
  const int minHeight = std::max(pnlLeftPanels->Height() / 5, 30);
  // Files above the explorer; without the item grid the lower one fills the side.
  TPanelKind order[] = {pkFiles, pkExplorer};
  // pkCount stands for no filler. The loop below keeps the last match, so with both panels on it
  // is the explorer that fills.
  TPanelKind filler = pkCount;
  if (!GridShown)
    for (TPanelKind k : order)
      if (Action(kPanelActions[k])->Checked()) filler = k;
  // Top-docked controls are ordered by their top edge. Files and its splitter get 0 and 1, the
  // explorer and its splitter 2 and 3.
  int key = 0;
  for (TPanelKind k : order) {
    TPanelSlot& s = Slot(k);
    const bool on = Action(s.Action)->Checked();
    // Saved before the panel may be hidden, and only while docked to the top: a filling panel has
    // the height left over, not one the user chose.
    if (s.Panel->Visible() && s.Panel->Align() == alTop) s.Height = s.Panel->Height();
    if (!on) {
      s.Panel->SetVisible(false);
      s.Splitter->SetVisible(false);
      continue;
    }
    if (k == filler) {
      s.Panel->SetAlign(alClient);
      s.Splitter->SetVisible(false);
    } else {
      s.Panel->SetAlign(alTop);
      s.Panel->SetBounds(0, key++, s.Panel->Width(), s.Height > 0 ? s.Height : minHeight);
      s.Splitter->SetAlign(alTop);
      s.Splitter->SetTop(key++);
      s.Splitter->SetVisible(true);
    }
    s.Panel->SetVisible(true);
  }
  pnlLeftPanels->Realign();
}

void TdvFrameScope::LayoutRightSide() {
  const bool scopeOn = Action("actScopePanel")->Checked();
  pnlScope->SetVisible(scopeOn);
  if (scopeOn) pnlScope->SetAlign(alClient);
  const int h = pnlItemToolsPanels->Height();
  // Tells whether the client area is taken. Without the scope, the first panel that is on takes it
  // and the others stack beneath.
  bool filled = scopeOn;
  // Bottom-aligned controls stack by their lower edge: later panels get lower keys, so they lie
  // below the earlier ones; the tab bar goes lowest.
  int key = 100000;
  for (int k = pkItemData; k < pkCount; ++k) {
    TPanelSlot& s = Slot(static_cast<TPanelKind>(k));
    const bool on = Action(s.Action)->Checked();
    // A stacked panel keeps the height the user gave it (its own content may show it first).
    if (s.Panel->Visible() && s.Panel->Align() == alBottom && s.Splitter->Visible())
      s.Height = s.Panel->Height();
    if (!on) {
      s.Panel->SetVisible(false);
      s.Splitter->SetVisible(false);
      continue;
    }
    if (!filled) {
      s.Panel->SetAlign(alClient);
      s.Splitter->SetVisible(false);
      filled = true;
    } else {
      // With h = 900 the item data starts at 300 and another panel at 225; neither starts below
      // 30.
      const int fallback = std::max(k == pkItemData ? h / 3 : h / 4, 30);
      const int height = s.Height > 0 ? s.Height : fallback;
      s.Splitter->SetAlign(alBottom);
      // The splitter's key lies 4 under its panel's, so it ends up directly above the panel it
      // resizes.
      s.Splitter->SetBounds(0, key, s.Splitter->Width(), 3);
      s.Panel->SetAlign(alBottom);
      s.Panel->SetBounds(0, key + 4, s.Panel->Width(), height);
      s.Splitter->SetVisible(true);
      // With a height of 300 the first panel's lower edge is at 100304 and the next key is 101304.
      // Counting the height in keeps the lower edges in order however tall a panel is.
      key += 4 + height + 1000;
    }
    s.Panel->SetVisible(true);
  }
  // Far past the keys handed out above, so the tab bar stays beneath the stack.
  yvdTabs->SetTop(key + 100000);
  pnlItemToolsPanels->Realign();
}

// ---- item search ----

void TdvFrameScope::BuildSearchBar() {
  pnlSearch = new TPanel(this);
  pnlSearch->SetName("pnlSearch");
  pnlSearch->ShowCaption = false;
  pnlSearch->SetParent(pnlGrid);
  pnlSearch->SetAlign(alTop);
  pnlSearch->SetHeight(28);
  // A negative top sorts the bar above the other controls docked to the top of the grid panel.
  pnlSearch->SetTop(-1);
  pnlSearch->SetVisible(false);
  edtFind = new TEdit(this);
  edtFind->SetName("edtFind");
  edtFind->SetParent(pnlSearch);
  edtFind->SetBounds(4, 3, 150, 22);
  edtFind->OnKeyDown = [this](TObject*, Word& Key, TShiftState) {
    if (Key != VK_RETURN) return;
    actFindNextExecute();
    // Clearing the key marks it as handled, so Enter triggers nothing further.
    Key = 0;
  };
  int x = 158;
  for (const char* a : {"actFindPrev", "actFindNext", "actCloseSearch"}) {
    auto* b = new TButton(this);
    b->SetName(std::string("btn") + (a + 3));
    b->SetParent(pnlSearch);
    b->SetAction(Action(a));
    // The three buttons come to lie at 158, 220 and 282, right of the edit field.
    b->SetBounds(x, 3, 60, 22);
    x += 62;
  }
}

void TdvFrameScope::actFindNextExecute() { FindItem(true); }
void TdvFrameScope::actFindPrevExecute() { FindItem(false); }

// Searches all rows once in a ring, starting beside the focused row. The match becomes the only
// selected row and takes the focus, so repeated calls step from match to match. An empty text or
// no match only plays a sound and leaves the selection alone.
void TdvFrameScope::FindItem(bool Forward) {
  const std::string text = LowerCase(Trim(edtFind->Text()));
  auto blocked = [] { win::PlaySound("BlockedPopup", nullptr, win::SND_ALIAS | win::SND_ASYNC); };
  if (text.empty()) return blocked();
  const int last = gridDetails->RowCount() - 1;
  // Row 0 is the header. The inner max keeps the upper bound from falling below the lower one,
  // which std::clamp requires.
  const int focused = std::clamp(gridDetails->Row(), 0, std::max(last, 0));
  // Plain cell text: the markup of greyed or linked rows never matches.
  auto matches = [&](int Row) {
    for (int col : {colName, colUnits})
      if (LowerCase(Trim(gridDetails->StrippedCells(col, Row))).find(text) != std::string::npos)
        return true;
    return false;
  };
  std::vector<int> order;
  // The focused row is tried last, so a sole match is found again. With five rows and row 3
  // focused, forward gives 4, 5, 1, 2, 3 and backward 2, 1, 5, 4, 3. Starting at 1, or stopping
  // there, keeps the header out.
  if (Forward) {
    for (int r = focused + 1; r <= last; ++r) order.push_back(r);
    for (int r = 1; r <= focused; ++r) order.push_back(r);
  } else {
    for (int r = focused - 1; r >= 1; --r) order.push_back(r);
    for (int r = last; r >= std::max(focused, 1); --r) order.push_back(r);
  }
  for (int r : order)
    if (matches(r)) {
      gridDetails->ClearRowSelect();
      gridDetails->SetRowSelect(r, true);
      gridDetails->SetRow(r);
      // Called directly so that whatever follows the selection is updated for the new row.
      gridDetailsSelectionChanged();
      return;
    }
  blocked();
}

// ---- item visibility for the module side ----

void TdvFrameScope::SetItemVisible(const void* Signal, bool Visible) {
  for (TScopeCustomData* d : AllItems())
    if (d->Signal == Signal) {
      SetItemShown(*d, Visible);
      return;
    }
}

bool TdvFrameScope::IsItemVisible(const void* Signal) const {
  for (TScopeCustomData* d : AllItems())
    if (d->Signal == Signal) return d->Visible != 0;
  // A signal that is not in the frame counts as not visible.
  return false;
}

// The scope frame: creation, settings, the four sets and their items, removal and the modes.
#include "viewer/scope/dvFrameScope.h"

#include <algorithm>
#include <type_traits>

#include "vcl/Dialogs.h"
#include "vcl/StrUtils.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/scope/CFormDVHistograms.h"
#include "viewer/workspace/Colors.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// Entry n - 1 is the default for the setting "Line<n>Color", so the order matters to users without
// stored colours, and the length has to match the loop in ReadSettings.
constexpr TColor kDefaultLineColors[18] = {
    0x000080, 0x800000, 0x008000, 0x006080, 0x800070, 0x806000, 0x0000C0, 0xC00000, 0x009900,
    0x0073C0, 0xC000A8, 0xC07300, 0x0000C8, 0xC80000, 0x00B700, 0x008AC8, 0xC800C8, 0xC88A00};

// Owner frees the component and Name is what FindComponent later looks for. The parent step is
// compiled only for controls, because timers and popup menus have no parent to set; those callers
// pass nullptr.
template <class T>
T* Make(TComponent* Owner, TWinControl* Parent, const std::string& Name) {
  auto* c = new T(Owner);
  c->SetName(Name);
  if constexpr (std::is_base_of_v<TControl, T>) {
    if (Parent) c->SetParent(Parent);
  }
  return c;
}

}  // namespace

TdvFrameScope::TdvFrameScope(TComponent* Owner, TCustomIniFile* Settings) : TFrame(Owner) {
  SetName("dvFrameScope");
  SetBounds(0, 0, 1000, 600);
  SetColor(0xF8E4D8);
  // The order of these calls matters: ReadSettings writes to the chart and dereferences actions by
  // name, so the controls and actions have to exist before it, and the frame's colour has to be
  // set because it is the default chart background.
  BuildControls();
  BuildActions();
  BuildGpsControls();
  BindChartActions();
  BuildLapControls();
  FContainer = std::make_unique<TVarlowBraskChartContainer>();
  FTabWindows.assign(1, TTabWindow{});
  FSettings = Settings;
  ReadSettings(Settings);
  // Recording mode by default: the built-in rectangle zoom never starts, mouse zoom comes
  // through the chart's selection.
  scope->MinZoomPixels = 99999;
  // NAN stands for "no live run has started yet"; SetOnlineMode tests for a finite value before it
  // passes the time on.
  scope->LiveStartTime = NAN;
  scope->OnScaleChanged = [this] { SetLiveWindow(scope->ScrollTimeDistance); };
  SetTag(1);
  // The hub's viewer messages (a root going, notes read, the file indicator) reach the frame.
  if (frmGlobal) {
    frmGlobal->RegisterScope(this);
    ScopeGridFileIndicator = frmGlobal->ScopeGridFileIndicator();
  }
}

TdvFrameScope::~TdvFrameScope() {
  // Leaves the hub first, so that no viewer message is sent to a frame whose sets are being torn
  // down.
  if (frmGlobal) frmGlobal->UnregisterScope(this);
  FDestroying = true;
  FClearing = true;
  scope->SetVisible(false);
  for (TVarlowBaseOutputPin* p : FPins) FContainer->Remove(p);
  FPins.clear();
  // Each set frees its items' custom data through the frame.
  for (TScopeSetKind k : {skMdf, skYvd, skCs, skPin}) ReleaseSet(k);
  FMdf.reset();
  FYvd.reset();
  FCs.reset();
  FPin.reset();
  // The container outlives the sets because releasing their items still removes chart nodes
  // through it, in FreeCustomData.
  FContainer.reset();
}

void TdvFrameScope::BuildControls() {
  pnlClient = Make<packs::TAdvPanel>(this, this, "pnlClient");
  pnlClient->SetAlign(alClient);
  pnlLeftPanels = Make<packs::TAdvPanel>(this, pnlClient, "pnlLeftPanels");
  pnlLeftPanels->SetAlign(alLeft);
  pnlLeftPanels->SetWidth(275);
  pnlGrid = Make<packs::TAdvPanel>(this, pnlLeftPanels, "pnlGrid");
  pnlGrid->SetCaption("Item information");
  pnlGrid->SetAlign(alClient);
  pgAxisGroups = Make<packs::TAdvTabSet>(this, pnlGrid, "pgAxisGroups");
  pgAxisGroups->SetAlign(alTop);
  pgAxisGroups->Tabs().Add("All");
  pgAxisGroups->SetTabIndex(0);
  pgAxisGroups->SetVisible(false);
  pgAxisGroups->OnChange = [this](TObject*) { pgAxisGroupsChange(); };
  gridToolbar = Make<TPanel>(this, pnlGrid, "gridToolbar");
  gridToolbar->SetCaption("Item management");
  gridToolbar->SetAlign(alTop);
  gridToolbar->SetHeight(26);
  gridToolbar->ShowCaption = false;
  calcToolbar = Make<TPanel>(this, pnlGrid, "calcToolbar");
  calcToolbar->SetVisible(false);
  gridDetails = Make<packs::TAdvColumnGrid>(this, pnlGrid, "gridDetails");
  gridDetails->SetAlign(alClient);
  gridDetails->MultiRowSelect = true;
  gridDetails->SetFixedCols(0);
  for (int i = 0; i < 13; ++i) gridDetails->AddColumn("", 64);
  gridDetails->SetRowCount(1);
  // The click events pass row before column, whereas OnDrawCell below passes column before row;
  // swapping them compiles without complaint, as both are ints.
  gridDetails->OnClickCell = [this](TObject*, int r, int c) {
    if (gridDetailsCanClickCell(r, c)) gridDetailsClickCell(r, c);
  };
  gridDetails->OnDrawCell = [this](TObject*, int c, int r, TRect R, TGridDrawState S) {
    gridDetailsDrawCell(c, r, R, S);
  };
  gridDetails->OnMouseDown = [this](TObject*, TMouseButton B, TShiftState S, int X, int Y) {
    gridDetailsMouseDown(B, S, X, Y);
  };
  gridDetails->OnMouseMove = [this](TObject*, TShiftState S, int X, int Y) {
    gridDetailsMouseMove(S, X, Y);
  };
  gridDetails->OnDblClickCell = [this](TObject*, int r, int c) { gridDetailsDblClickCell(r, c); };
  // The file links of the name cells: the grid's own link handling is off.
  gridDetails->OnAnchorClick = [this](TObject*, int, int, const std::string& Anchor, bool& Auto) {
    Auto = false;
    gridDetailsAnchorClick(Anchor);
  };
  pnlFiles = Make<packs::TAdvPanel>(this, pnlLeftPanels, "pnlFiles");
  pnlFiles->SetCaption("Loaded files");
  pnlFiles->SetVisible(false);
  gridFiles = Make<packs::TAdvColumnGrid>(this, pnlFiles, "gridFiles");
  pnlExplorer = Make<packs::TAdvPanel>(this, pnlLeftPanels, "pnlExplorer");
  pnlExplorer->SetCaption("Explorer");
  pnlExplorer->SetVisible(false);
  gridExplorer = Make<packs::TAdvColumnGrid>(this, pnlExplorer, "gridExplorer");

  pnlItemToolsPanels = Make<packs::TAdvPanel>(this, pnlClient, "pnlItemToolsPanels");
  pnlItemToolsPanels->SetAlign(alClient);
  pnlScope = Make<packs::TAdvPanel>(this, pnlItemToolsPanels, "pnlScope");
  pnlScope->SetCaption("Oscilloscope");
  pnlScope->SetAlign(alClient);
  scopeToolbar = Make<TPanel>(this, pnlScope, "scopeToolbar");
  scopeToolbar->SetCaption("Oscilloscope actions");
  scopeToolbar->SetAlign(alTop);
  scopeToolbar->SetHeight(26);
  scopeToolbar->ShowCaption = false;
  scopeZoomToolbar = Make<TPanel>(this, pnlScope, "scopeZoomToolbar");
  scopeZoomToolbar->SetCaption("Zoom actions");
  scopeZoomToolbar->SetAlign(alTop);
  scopeZoomToolbar->SetHeight(26);
  scopeZoomToolbar->ShowCaption = false;
  scope = Make<TVarlowBraskChart>(this, pnlScope, "scope");
  scope->SetAlign(alClient);
  scope->MarginTop = 5;
  scope->MarginRight = 10;
  // The time axis' labels and title lie inside the bottom margin of this chart.
  scope->MarginBottom = 5 + 30;
  scope->MarginLeft = 5;
  scope->BottomAxis().Automatic = false;
  scope->SetTimeRange(0, 10);
  scope->BottomAxis().Title.Caption = "Time [seconds]";
  scope->LeftAxis().Automatic = false;
  scope->LeftAxis().SetMinMax(0, 100);
  scope->TopAxis().Visible = false;
  scope->RightAxis().Visible = false;
  progressLoad = Make<packs::TAdvProgressBar>(this, pnlScope, "progressLoad");
  progressLoad->SetVisible(false);
  scopeScrollBar = Make<TScrollBar>(this, pnlScope, "scopeScrollBar");
  scopeScrollBar->SetAlign(alBottom);
  scopeScrollBar->OnChange = [this](TObject*) { scopeScrollBarChange(); };
  DataScroll = Make<TScrollBar>(this, pnlScope, "DataScroll");
  DataScroll->SetAlign(alBottom);
  DataScroll->SetVisible(false);
  pnlSeparateTrackBar = Make<packs::TAdvPanel>(this, pnlScope, "pnlSeparateTrackBar");
  pnlSeparateTrackBar->SetVisible(false);
  btnSeparateItems = Make<TButton>(this, pnlSeparateTrackBar, "btnSeparateItems");
  btnSeparateItems->SetCaption("10");
  scrollSeparateMode = Make<TScrollBar>(this, pnlSeparateTrackBar, "scrollSeparateMode");
  const char* panels[][2] = {{"pnlItemData", "Item data"},
                             {"pnlGPS", "GPS Map"},
                             {"pnlStatistic", "Item statistic data"},
                             {"pnlHistogram", "Histogram"},
                             {"pnlTrackOverlay", "Track overlay"}};
  // Paired by index with the panels table above: a new tool panel needs an entry in both arrays
  // and a higher loop bound.
  packs::TAdvPanel** slots[] = {&pnlItemData, &pnlGPS, &pnlStatistic, &pnlHistogram,
                                &pnlTrackOverlay};
  for (int i = 0; i < 5; ++i) {
    *slots[i] = Make<packs::TAdvPanel>(this, pnlItemToolsPanels, panels[i][0]);
    (*slots[i])->SetCaption(panels[i][1]);
    (*slots[i])->SetVisible(false);
  }
  // Has to follow the loop, which is what fills pnlItemData.
  pgItemData = Make<packs::TAdvTabSet>(this, pnlItemData, "pgItemData");
  yvdTabs = Make<packs::TAdvTabSet>(this, pnlItemToolsPanels, "yvdTabs");
  yvdTabs->SetAlign(alBottom);
  yvdTabs->SetVisible(false);
  yvdTabs->OnChange = [this](TObject*) { yvdTabsBarChanged(); };

  timerShowPoints = Make<TTimer>(this, nullptr, "timerShowPoints");
  timerShowPoints->SetEnabled(false);
  timerShowPoints->SetInterval(150);
  timerShowPoints->SetOnTimer([this](TObject*) { timerShowPointsTimer(); });
  // Unlike the other timers this one is not disabled here. Its handler switches it off on the
  // first tick, so it hides the time scroll bar once for each time it is enabled.
  timerHideScope = Make<TTimer>(this, nullptr, "timerHideScope");
  timerHideScope->SetInterval(200);
  timerHideScope->SetOnTimer([this](TObject*) {
    timerHideScope->SetEnabled(false);
    scopeScrollBar->SetVisible(false);
  });
  timerSeparatorChange = Make<TTimer>(this, nullptr, "timerSeparatorChange");
  timerSeparatorChange->SetEnabled(false);
  timerSeparatorChange->SetInterval(100);
  timerControlLeave = Make<TTimer>(this, nullptr, "timerControlLeave");
  timerControlLeave->SetEnabled(false);
  timerControlLeave->SetInterval(100);
  popupScopeGrid = Make<TPopupMenu>(this, nullptr, "popupScopeGrid");
  popupCaption = Make<TPopupMenu>(this, nullptr, "popupCaption");
  popupColor = Make<TPopupMenu>(this, nullptr, "popupColor");

  scope->OnChangeCursors = [this](TObject*) { scopeChangeCursors(); };
}

// Ini may be null; every setting then takes its default, so a frame without a settings store still
// starts in a defined state.
void TdvFrameScope::ReadSettings(TCustomIniFile* Ini) {
  const std::string s = "dvOscilloscope";
  auto readBool = [&](const char* Key, bool Default) {
    return Ini ? Ini->ReadBool(s, Key, Default) : Default;
  };
  auto readInt = [&](const std::string& Key, int Default) {
    return Ini ? Ini->ReadInteger(s, Key, Default) : Default;
  };
  scope->BackgroundColor = static_cast<TColor>(readInt("BackgroundColor", Color()));
  scope->ForegroundColor = static_cast<TColor>(readInt("AxisColor", 0));
  for (int n = 1; n <= 18; ++n)
    scope->TraceColors[n - 1] = static_cast<TColor>(
        readInt("Line" + std::to_string(n) + "Color", kDefaultLineColors[n - 1]));
  scope->BottomAxis().GridVisible = readBool("ShowGrid", true);
  const bool separate = readBool("SeparateMode", false);
  SetStepMode(readBool("StepMode", false));
  Action("actStepMode")->SetChecked(StepMode());
  // The stored setting and the chart use opposite senses: "AxisMode" true means that single axis
  // mode is off.
  scope->SetSingleAxisMode(!readBool("AxisMode", false));
  Action("actAxisMode")->SetChecked(AxisMode());
  SetShowPoints(readBool("ShowPoints", false));
  Action("actShowPoints")->SetChecked(FShowPoints);
  Action("actTextLabels")->SetChecked(readBool("ShowLabels", true));
  Action("actDTC")->SetChecked(readBool("ShowDTCs", false));
  Action("actShowEvents")->SetChecked(readBool("ShowEvents", false));
  Action("actShowLocator")->SetChecked(readBool("ShowLocator", true));
  GroupByUnits = readBool("GroupByUnits", true);
  scope->PointSymbol = readInt("PointSymbol", 1);
  scope->SymbolSize = readInt("SymbolSize", 3);
  TimeAxisFormat = readInt("TimeAxisFormat", 1);
  // This value lives in the track overlay's section, so the helpers above, which are tied to
  // "dvOscilloscope", cannot read it.
  DistanceAxisMode = Ini ? Ini->ReadBool("dvTrackOverlay", "DistanceAxis", true) : true;
  SetSeparate(separate);
  Action("actSeparate")->SetChecked(separate);
}

// Gives nullptr for an unknown name and for a component that is not an action. The callers here
// use the result without a check, so renaming or dropping an action means changing each place that
// names it.
TAction* TdvFrameScope::Action(const std::string& Name) const {
  return dynamic_cast<TAction*>(FindComponent(Name));
}

// ---- properties ----

bool TdvFrameScope::IsEmpty() const {
  // Outside recording mode the scope counts as empty whatever the sets hold. Code that reacts to
  // emptiness, such as RemoveAllOf, therefore sees true there even while pin items remain.
  if (!RecordingMode()) return true;
  return !((FMdf && FMdf->Count() > 0) || (FYvd && FYvd->Count() > 0) ||
           (FCs && FCs->Count() > 0) || (FPin && FPin->Count() > 0));
}

bool TdvFrameScope::IsPinListEmpty() const { return RecordingMode() || scope->PinCount() == 0; }

bool TdvFrameScope::OnlineMode() const { return FOnline; }

void TdvFrameScope::SetUseOnlineMode(bool Value) {
  FUseOnlineMode = Value;
  Action("actOnline")->SetVisible(Value);
}

void TdvFrameScope::SetShowPoints(bool Value) {
  FShowPoints = Value;
  scope->SetAnalysisMode(Value);
}

void TdvFrameScope::SetScopeName(const std::string& Value) {
  FScopeName = Value;
  UpdateScopeCaption();
  UpdateControls();
}

void TdvFrameScope::SetOnExport(TNotifyEvent E) {
  FOnExport = std::move(E);
  Action("actExport")->SetVisible(static_cast<bool>(FOnExport));
}

void TdvFrameScope::SetOnShowData(TNotifyEvent E) {
  FOnShowData = std::move(E);
  Action("actShowItemData")->SetVisible(static_cast<bool>(FOnShowData));
}

// Decides in order: outside recording mode data is always live; with a recording shown in tabs,
// that recording decides; otherwise the pin set's live channels do. The result also affects which
// items CreateCustomData marks as having no data.
bool TdvFrameScope::LiveDataMode() const {
  if (!RecordingMode()) return true;
  if (FTabRoot && FYvd) return FYvd->IsLive(FTabRoot);
  return FPin && FPin->HasLiveChannels();
}

// Value true switches to recording mode, false to plotting. The switch may be deferred while a
// draw runs, so a caller cannot rely on the new mode when this returns.
void TdvFrameScope::SetRecordingMode(bool Value) {
  RunOrDefer([this, Value] {
    scope->SetAutoScaleMode(false);
    Action("actShowItemData")->SetVisible(Value);
    if (Value) {
      for (TVarlowBaseOutputPin* p : FPins) FContainer->Remove(p);
      FPins.clear();
      FDataFiles.clear();
      DataScroll->SetVisible(false);
      scopeScrollBar->SetVisible(true);
      // In recording mode the container has no chart attached; CreateCustomData and FreeCustomData
      // attach it briefly and restore this state.
      FContainer->SetChart(nullptr);
      scope->MinZoomPixels = 99999;
      scope->SetSilentMode(false);
      scope->SetRealTimeMode(false);
    } else {
      // While this flag is up RedrawAfterAdding does nothing, so no redraw or grid refresh comes
      // from there with the sets half emptied. The pin set is not emptied by this switch.
      FClearing = true;
      RemoveAllOf(skMdf);
      RemoveAllOf(skYvd);
      RemoveAllOf(skCs);
      FClearing = false;
      BuildAxisGroupTabs();
      if (FDbPinMode) {
        // The owner's date window scrolls by the time scroll bar.
        DataScroll->SetVisible(false);
        scopeScrollBar->SetVisible(true);
        scope->MinZoomPixels = 99999;
      } else {
        DataScroll->SetVisible(true);
        scopeScrollBar->SetVisible(false);
        scope->ResetView();
        // With 8 pixels an ordinary drag can start the rectangle zoom, which the value 99999 used
        // in the other branches rules out.
        scope->MinZoomPixels = 8;
      }
      FContainer->SetChart(scope);
      scope->SetRealTimeMode(true);
      scope->SetRealTimeRunMode(false);
    }
    UpdateControls();
  });
}

void TdvFrameScope::StartLiveDisplay() {
  scope->StartOnline();
  scope->SetFastDisplayMode(false);
  scope->SetSilentMode(false);
  scope->ResetEmptyAxes();
}

void TdvFrameScope::SetLiveWindow(double Seconds) {
  // Writing the test as !(Seconds > 0) rejects NaN as well as zero and negative values. The upper
  // limit protects the conversion below: 4.0e6 seconds are 4.0e9 milliseconds, just under the
  // 4,294,967,295 that a uint32_t can hold.
  if (!FPin || !FPin->HasLiveChannels() || !(Seconds > 0) || Seconds > 4.0e6) return;
  FPin->WidenLiveWindow(static_cast<uint32_t>(std::llround(Seconds * 1000)));
  // The wider window is kept for later even when nothing is streaming; only a running stream needs
  // its picture read again.
  if (!FPin->Streaming()) return;
  // The last Seconds of what was recorded so far, read from the live files while the live
  // display pauses.
  const bool was = OnlineMode();
  SetOnlineMode(!was);
  scope->ClearSeriesData();
  scope->ScrollTimeDistance = Seconds;
  const double d = FPin->MaxDuration();
  // The window keeps its full width when the recording is shorter than it. With Seconds = 10, a
  // recording of 30 seconds shows 20 to 30, and one of 4 seconds shows 0 to 10.
  if (d > 0) ShowTimeRange(false, std::max(d - Seconds, 0.0), std::max(d, Seconds));
  SetOnlineMode(was);
}

void TdvFrameScope::StopLiveDisplay() {
  scope->SetFastDisplayMode(false);
  scope->SetRealTimeMode(false);
  scope->SetSilentMode(true);
  scope->StopOnline();
  scope->StopRun();
}

void TdvFrameScope::SetOnlineMode(bool Value) {
  // Only a real change starts or stops the display, while the action's caption, hint and image are
  // set on every call. In recording mode without a YVD set or live pin channels the flag still
  // changes, but no display is started or stopped.
  const bool changed = FOnline != Value;
  FOnline = Value;
  if (changed && RecordingMode() && FPin && FYvd && FPin->HasLiveChannels()) {
    // The recorded live data starts where the chart's live run started.
    if (!Value && std::isfinite(scope->LiveStartTime) && scope->LiveStartTime >= 0)
      FPin->SetLiveStart(static_cast<uint32_t>(std::llround(scope->LiveStartTime * 1000)));
    FPin->SetOnline(Value);
    if (Value) {
      StartLiveDisplay();
    } else {
      StopLiveDisplay();
      // Recording mode draws the recorded window next: a silent chart would drop every sample.
      scope->SetSilentMode(false);
      // The start is kept in milliseconds by the set and in seconds by the chart, so 12500 comes
      // back as 12.5. If the set reports no start, the chart keeps the one it has.
      uint32_t start;
      if (FPin->LiveStart(start)) scope->LiveStartTime = start / 1000.0;
    }
  } else if (changed && !RecordingMode()) {
    if (Value)
      StartLiveDisplay();
    else
      StopLiveDisplay();
  }
  // Online the time window follows the live samples: the time scroll bar goes while online,
  // whichever way the switch came (the action or the owner's tab).
  if (changed && RecordingMode()) scopeScrollBar->SetVisible(!IsEmpty() && !Value);
  TAction* a = Action("actOnline");
  a->SetChecked(Value);
  a->SetCaption(Value ? "Stop" : "Start");
  a->SetHint(Value ? "Stop logging" : "Start logging");
  a->SetImageIndex(Value ? 56 : 57);
  if (!RecordingMode() && Value) {
    Action("actCursors")->SetChecked(false);
    SetCursors(false);
  }
  UpdateControls();
}

// Names that differ only in letter case are one file: after "Run.mdf", adding "RUN.MDF" changes
// nothing and the first spelling stays.
void TdvFrameScope::AddDataFileName(const std::string& FileName) {
  for (const std::string& f : FDataFiles)
    if (SameText(f, FileName)) return;
  FDataFiles.push_back(FileName);
}

// ---- sets ----

IScopeSet* TdvFrameScope::SetOf(TScopeSetKind Kind) const {
  switch (Kind) {
    case skMdf:
      return FMdf.get();
    case skYvd:
      return FYvd.get();
    case skCs:
      return FCs.get();
    case skPin:
      return FPin.get();
  }
  return nullptr;
}

// The result is also nullptr for a valid index whose entry has no record yet, since records are
// made separately by CreateCustomData.
TScopeCustomData* TdvFrameScope::ItemOf(TScopeSetKind Kind, int Index) const {
  IScopeSet* s = SetOf(Kind);
  if (!s || Index < 0 || Index >= s->Count()) return nullptr;
  return static_cast<TScopeCustomData*>(s->CustomData(Index));
}

int TdvFrameScope::IndexOfItem(TScopeSetKind Kind, const TScopeCustomData* Item) const {
  IScopeSet* s = SetOf(Kind);
  // The null check on Item is needed: entries without a record also hold null, and the first of
  // them would otherwise be reported as a match. Indices move when entries are deleted, so look
  // them up again instead of keeping them.
  if (!s || !Item) return -1;
  for (int i = 0; i < s->Count(); ++i)
    if (s->CustomData(i) == Item) return i;
  return -1;
}

// Items come in the fixed order MDF, YVD, CS, pin, and by index within each set. The pointers
// belong to their entries and die with them, so the list should not be kept across a removal.
std::vector<TScopeCustomData*> TdvFrameScope::AllItems() const {
  std::vector<TScopeCustomData*> r;
  for (TScopeSetKind k : {skMdf, skYvd, skCs, skPin}) {
    IScopeSet* s = SetOf(k);
    if (!s) continue;
    for (int i = 0; i < s->Count(); ++i)
      if (auto* d = static_cast<TScopeCustomData*>(s->CustomData(i))) r.push_back(d);
  }
  return r;
}

// The set must already be stored in its member when this runs: the hooks special to one kind are
// put on FMdf, FYvd, FCs or FPin and not on the Set argument. OnBeforeDelete is what ties the life
// of an item's record to its entry.
void TdvFrameScope::HookSet(IScopeSet& Set, TScopeSetKind Kind) {
  Set.OnBeforeDelete = [this](void* Data) { FreeCustomData(Data); };
  Set.OnNoteRead = [this, Kind](int i, int tab, double t, const std::string& n) {
    PutNote(Kind, i, tab, t, n);
  };
  if (Kind == skMdf || Kind == skYvd || Kind == skPin)
    Set.OnProgress = [this](int Percent, bool& Abort) { LoadProgress(Percent, Abort); };
  if (Kind == skMdf)
    FMdf->OnSample = [this](int i, double t, double raw, double phys) {
      MdfSample(i, t, raw, phys);
    };
  if (Kind == skCs)
    FCs->OnInputValue = [this](const void* s, double t, bool raw, double& v) {
      return CsInputValue(s, t, raw, v);
    };
  if (Kind == skCs)
    FCs->OnInputCacheFiles = [this](const void* s, int k) { return CsInputCacheFiles(s, k); };
  if (Kind == skPin) FPin->OnSample = [this](int i, double tms, double v) { PinSample(i, tms, v); };
  if (Kind == skYvd)
    FYvd->OnSample = [this](int i, int lap, double t, const std::vector<uint8_t>& b) {
      YvdSample(i, lap, t, b);
    };
}

// Deletes the entries but leaves the set object in place; the caller replaces or resets it
// afterwards. Unlike RemoveAllOf, it does not report an empty scope, so exchanging a set or
// destroying the frame raises no such event.
void TdvFrameScope::ReleaseSet(TScopeSetKind Kind) {
  IScopeSet* s = SetOf(Kind);
  if (!s) return;
  if (Kind == skYvd || Kind == skPin) ForgetStatisticSet();  // the statistic keeps no freed set
  // Every entry's release frees its record (input pin, node, output pin) exactly once.
  for (int i = s->Count() - 1; i >= 0; --i) s->Delete(i);
}

namespace {

// std::function needs a copyable callable: a set travels to deferred work through this.
template <class T>
std::shared_ptr<std::unique_ptr<T>> Hold(std::unique_ptr<T> P) {
  // If the deferred work is dropped without running, the last copy of the callable frees the set.
  return std::make_shared<std::unique_ptr<T>>(std::move(P));
}

}  // namespace

// The old entries go while the old set is still in its member, because ReleaseSet finds it through
// SetOf. Passing a null set is allowed and leaves the frame without a set of that kind.
template <class T>
void TdvFrameScope::ReplaceSet(std::unique_ptr<T>& Mine, std::unique_ptr<T>& Given,
                               TScopeSetKind Kind) {
  ReleaseSet(Kind);
  Mine = std::move(Given);
  if (Mine) HookSet(*Mine, Kind);
}

void TdvFrameScope::SetMdfSignalSet(std::unique_ptr<IScopeMdfSet> Set) {
  RunOrDefer([this, h = Hold(std::move(Set))] { ReplaceSet(FMdf, *h, skMdf); });
}

void TdvFrameScope::SetYvdSignalSet(std::unique_ptr<IScopeYvdSet> Set) {
  RunOrDefer([this, h = Hold(std::move(Set))] { ReplaceSet(FYvd, *h, skYvd); });
}

void TdvFrameScope::SetCsSignalSet(std::unique_ptr<IScopeCsSet> Set) {
  RunOrDefer([this, h = Hold(std::move(Set))] { ReplaceSet(FCs, *h, skCs); });
}

void TdvFrameScope::SetPinSignalSet(std::unique_ptr<IScopePinSet> Set) {
  RunOrDefer([this, h = Hold(std::move(Set))] { ReplaceSet(FPin, *h, skPin); });
}

template <class T>
void TdvFrameScope::MergeSet(std::unique_ptr<T>& Mine, std::unique_ptr<T>& Given,
                             TScopeSetKind Kind) {
  // With no set held yet the given one is adopted whole, so nothing is copied, and it is hooked
  // only after it sits in its member. Otherwise the items are taken over one by one and the hooks
  // already in place serve them.
  if (!Mine) {
    Mine = std::move(Given);
    HookSet(*Mine, Kind);
    return;
  }
  for (int i = 0; i < Given->Count(); ++i) {
    if constexpr (std::is_same_v<T, IScopeMdfSet>)
      if (Given->IsTimeChannel(i)) continue;
    Mine->TakeFrom(*Given, i);
  }
  // The given set only carried its items here: it goes before anything draws, since a draw may
  // run work that closes their files.
  Given.reset();
}

// With ConfirmRemovals off this answers yes without showing a dialog.
bool TdvFrameScope::ConfirmRemoval(const std::string& Question) const {
  return !ConfirmRemovals ||
         ProgramMessageDlg(Question, mtConfirmation, mbYesNo, 0, -1, -1, "") == mrYes;
}

void TdvFrameScope::AddMdfSignals(std::unique_ptr<IScopeMdfSet> Set) {
  // Null is ignored here, whereas SetMdfSignalSet takes null as "hold no set". MergeSet relies on
  // this check, since it uses the given set without testing it.
  if (!Set) return;
  RunOrDefer([this, h = Hold(std::move(Set))] {
    MergeSet(FMdf, *h, skMdf);
    RedrawAfterAdding();
  });
}

void TdvFrameScope::AddYvdSignals(std::unique_ptr<IScopeYvdSet> Set) {
  if (!Set) return;
  RunOrDefer([this, h = Hold(std::move(Set))] {
    IScopeYvdSet& given = **h;
    std::string refused;
    // Filtering happens on the given set, before the merge, so refused items never enter the
    // frame's own set. Walking backwards keeps the remaining indices valid after a Delete.
    if (FTabRoot) {
      // In tab mode only items of the shown recording are taken.
      for (int i = given.Count() - 1; i >= 0; --i) {
        if (given.Source(i) == FTabRoot) {
          given.SetTab(i, FCurrentTab);
          continue;
        }
        // Each name is put in front of the earlier ones to undo the backward walk: refusing a and
        // then b in set order meets "b" first and ends as "a", "b".
        refused = "\"" + given.Name(i) + "\"" + (refused.empty() ? "" : ", ") + refused;
        given.Delete(i);
      }
    }
    MergeSet(FYvd, *h, skYvd);
    if (!refused.empty())
      ProgramMessageDlg("The following items are not added: " + refused +
                            ". When in Tab Mode only items from one yvd recording file can be "
                            "showed.",
                        mtWarning, {mbOK}, 0, -1, -1, "");
    RedrawAfterAdding();
  });
}

void TdvFrameScope::AddCsSignals(std::unique_ptr<IScopeCsSet> Set) {
  if (!Set) return;
  RunOrDefer([this, h = Hold(std::move(Set))] {
    MergeSet(FCs, *h, skCs);
    RedrawAfterAdding();
  });
}

void TdvFrameScope::AddPinSignals(std::unique_ptr<IScopePinSet> Set) {
  if (!Set) return;
  RunOrDefer([this, h = Hold(std::move(Set))] {
    // A channel already held is not added twice; the given set goes with its entries.
    MergeSet(FPin, *h, skPin);
    RedrawAfterAdding();
  });
}

void TdvFrameScope::RedrawAfterAdding() {
  // A redraw needs the MDF, YVD and CS sets and an earlier first draw; a missing pin set does not
  // prevent it. Short of that only the grid and controls are refreshed, and during clearing not
  // even those.
  if (!FMdf || !FYvd || !FCs || !FDrawnOnce || FClearing) {
    if (!FClearing) {
      RefreshItemGrid();
      UpdateControls();
    }
    return;
  }
  // The cursor positions are read before hiding and put back after the redraw, so adding items
  // leaves the user's measurement where it was. The visible time range is kept in the same way.
  const bool cursors = scope->CursorsVisible;
  const double c1 = scope->Cursor1(), c2 = scope->Cursor2();
  if (cursors) scope->HideCursors();
  ShowTimeRange(false, scope->BottomAxis().Minimum(), scope->BottomAxis().Maximum());
  if (cursors) scope->ShowCursorsAt(c1, c2);
  RefreshItemGrid();
  UpdateControls();
}

// ---- item records ----

TScopeCustomData* TdvFrameScope::CreateCustomData(TScopeSetKind Kind, int Index) {
  IScopeSet* s = SetOf(Kind);
  if (!s) return nullptr;
  // An old record is detached from the entry before it is freed, so the set never points at
  // released memory in between.
  if (auto* old = static_cast<TScopeCustomData*>(s->CustomData(Index))) {
    s->SetCustomData(Index, nullptr);
    FreeCustomData(old);
  }
  auto* d = new TScopeCustomData;
  d->Kind = Kind;
  d->Signal = s->Signal(Index);
  d->Visible = (Kind == skYvd && FHideNewYvd) ? 0 : 1;
  d->HasConversion = s->HasPhysical(Index) ? 1 : 0;
  d->TextKind = s->TextKind(Index);
  d->DisplayMode = s->HasPhysical(Index) ? 2 : 0;
  d->OutputPin = new TVarlowBaseOutputPin(this, nullptr);
  d->OutputPin->SetItemLabel(s->Name(Index));
  d->OutputPin->SetItemUnits(s->Unit(Index));
  // Attached only around the Add call, so the new node has the chart at hand; afterwards recording
  // mode goes back to a container without one.
  FContainer->SetChart(scope);
  TVarlowBraskChartNode* node = FContainer->Add(d->OutputPin);
  FContainer->SetChart(RecordingMode() ? nullptr : scope);
  // A missing node is tolerated: the item then has neither input pin nor series, which is why the
  // code below tests Series before using it.
  d->InputPin = node ? node->InputPin() : nullptr;
  d->Series = d->InputPin ? d->InputPin->Series : nullptr;
  if (d->Series) {
    d->Series->BaseColour = d->Series->Colour();
    d->Series->DimmedColour =
        TfrmColors::FadeColor(d->Series->Colour(), scope->BackgroundColor, 80);
    d->Series->Signal = nullptr;
    d->Series->OnNoteProcess = [this](TBraskFastLineSeries* series, double t,
                                      const std::string& n) { NoteAdded(series, t, n); };
  }
  // One record per recording tab, those the bar hides included.
  const int tabs =
      yvdTabs->Visible()
          ? std::max({1, static_cast<int>(FTabWindows.size()), yvdTabs->Tabs().Count()})
          : 1;
  // With the bar visible, 3 tab windows and 5 tabs give 5 records; with the bar hidden there is 1
  // whatever the counts are.
  d->Tabs.assign(tabs, TTabInfo{});
  for (int t = 0; t < tabs; ++t) {
    TTabInfo& ti = d->Tabs[t];
    if (Kind == skMdf) {
      // The kinds differ in live mode: an MDF text channel is still marked as having no data,
      // while for YVD the live test comes first and clears the mark for text too. CS items keep
      // the default.
      ti.NoData = ((FMdf->NoSamples(Index) && !LiveDataMode()) || d->TextKind != 0) ? 1 : 0;
    } else if (Kind == skYvd) {
      double mn, mx;
      if (FYvd->RangeForTab(Index, t, mn, mx)) {
        ti.Phys.MinVal = mn;
        ti.Phys.MaxVal = mx;
      }
      ti.NoData = LiveDataMode() ? 0 : ((!FYvd->HasSamples(Index, t) || d->TextKind != 0) ? 1 : 0);
    } else if (Kind == skPin) {
      // Text and byte-array channels have nothing to plot, nor has a channel without records.
      ti.NoData = (!FPin->HasRecords(Index) || d->TextKind != 0) ? 1 : 0;
    }
  }
  // Stored before the notes are read, because a note report names its item only by kind and index,
  // and the record is reached through the set.
  s->SetCustomData(Index, d);
  if (Kind == skPin) FollowLiveChannel(d, true);
  // The item's notes come back through the set's or the hub's note report.
  if (d->Series) s->ReadNotes(Index, NoteTab(Kind, Index));
  return d;
}

// Reached through OnBeforeDelete for every deleted entry, with null for entries that never got a
// record. References held elsewhere, in the grid list, the live channel and the lap series, are
// dropped before the node and the record go.
void TdvFrameScope::FreeCustomData(void* Data) {
  auto* d = static_cast<TScopeCustomData*>(Data);
  if (!d) return;
  std::erase(FGridItems, d);
  if (d->Kind == skPin) FollowLiveChannel(d, false);
  FreeLapSeries(d);
  // The node owns the series and its input pin: removing the node removes both, once.
  if (d->OutputPin) {
    // The node removes its series from the chart it knows: attach the container first.
    FContainer->SetChart(scope);
    FContainer->Remove(d->OutputPin);
    if (RecordingMode()) FContainer->SetChart(nullptr);
    // The pin is deleted only after the container has let go of it, since Remove looks the node up
    // by that pointer.
    delete d->OutputPin;
  }
  delete d;
}

// ---- removal ----

void TdvFrameScope::RunOrDefer(std::function<void()> Work) {
  if (FDrawing) {
    // A read in progress is aborted; the change runs once it has unwound.
    FAbortRead = true;
    FDeferred.push_back({std::move(Work)});
    return;
  }
  Work();
}

void TdvFrameScope::RunDeferred() {
  while (!FDeferred.empty() && !FDrawing) {
    // Each entry leaves the queue before it runs, because the work may queue more or enter this
    // loop again. Entries run in the order they were queued, and a draw started by one of them
    // holds back the rest.
    auto w = std::move(FDeferred.front().Work);
    FDeferred.erase(FDeferred.begin());
    w();
  }
}

void TdvFrameScope::FireEmptyScope() {
  if (FHoldEmpty) {
    FEmptyPending = true;
    return;
  }
  if (OnEmptyScope) OnEmptyScope(this);
}

// Source is only compared as an address and never followed here. For MDF the grid and controls are
// refreshed even if nothing matched.
void TdvFrameScope::RemoveItemsOf(TScopeSetKind Kind, const void* Source) {
  IScopeSet* s = SetOf(Kind);
  if (!s) return;
  bool removed = false;
  // A deletion may take further entries with it (an MDF group's time channel goes with its
  // last data channel): each index is checked against the shrunk set.
  for (int i = s->Count() - 1; i >= 0; --i)
    if (i < s->Count() && s->Source(i) == Source) {
      s->Delete(i);
      removed = true;
    }
  if (removed || Kind == skMdf) {
    RefreshItemGrid();
    UpdateControls();
  }
}

void TdvFrameScope::RemoveMdfItemsOfFile(const void* Source) {
  RunOrDefer([this, Source] { RemoveItemsOf(skMdf, Source); });
}
void TdvFrameScope::RemoveYvdItemsOfRoot(const void* Root) {
  RunOrDefer([this, Root] {
    // Dropped before the items go, because LiveDataMode hands FTabRoot to the YVD set and would
    // otherwise ask about a recording that is leaving.
    if (FTabRoot == Root) FTabRoot = nullptr;
    // Signals of that recording stay bound to nothing until the next binding.
    FBoundYvd.clear();
    RemoveItemsOf(skYvd, Root);
  });
}
void TdvFrameScope::RemoveCsItemsOfFile(const void* Source) {
  RunOrDefer([this, Source] { RemoveItemsOf(skCs, Source); });
}

void TdvFrameScope::RemoveAllOf(TScopeSetKind Kind) {
  IScopeSet* s = SetOf(Kind);
  if (!s) return;
  // Every item of the set, whatever the group filter shows and whether or not it was drawn.
  scope->SetPaintingEnabled(false);
  for (int i = s->Count() - 1; i >= 0; --i) s->Delete(i);
  scope->SetPaintingEnabled(true);
  if (Kind == skYvd) {
    FTabRoot = nullptr;
    scope->ClearDtcLines();
  }
  // This can hold after several calls in a row, as sets that are already empty and any state
  // outside recording mode count as empty too. ClearScope holds the event back for that reason.
  if (IsEmpty()) {
    scopeScrollBar->SetVisible(false);
    FireEmptyScope();
  }
}

void TdvFrameScope::RemoveAllMdfItems() {
  RunOrDefer([this] { RemoveAllOf(skMdf); });
}
void TdvFrameScope::RemoveAllYvdItems() {
  RunOrDefer([this] { RemoveAllOf(skYvd); });
}
void TdvFrameScope::RemoveAllCsItems() {
  RunOrDefer([this] { RemoveAllOf(skCs); });
}
void TdvFrameScope::RemoveAllPinItems() {
  RunOrDefer([this] { RemoveAllOf(skPin); });
}

// Empties the four sets, the plot pins and the file list, and reports the empty scope once at the
// end. The handler thus runs when everything is gone, not between two sets.
void TdvFrameScope::ClearScope() {
  RunOrDefer([this] {
    FHoldEmpty = true;
    FEmptyPending = false;
    PlotMode = false;
    RemoveAllOf(skMdf);
    RemoveAllOf(skYvd);
    RemoveAllOf(skCs);
    RemoveAllOf(skPin);
    for (TVarlowBaseOutputPin* p : FPins) FContainer->Remove(p);
    FPins.clear();
    FDataFiles.clear();
    FHoldEmpty = false;
    FEmptyPending = false;
    if (OnEmptyScope) OnEmptyScope(this);
  });
}

void TdvFrameScope::ClearWithConfirm() {
  if (!ConfirmRemoval("This operation will remove all items from the oscilloscope. Do you want "
                      "to continue?"))
    return;
  RunOrDefer([this] {
    // The handler is taken away so that ClearScope cannot call it, and is called only after the
    // grid and controls show the empty state. The inner ClearScope runs at once, because this work
    // itself runs only when no draw is active.
    TNotifyEvent saved = OnEmptyScope;
    OnEmptyScope = nullptr;
    ClearScope();
    OnEmptyScope = saved;
    RefreshItemGrid();
    UpdateControls();
    if (OnEmptyScope) OnEmptyScope(this);
  });
}

void TdvFrameScope::HookChartEvents() {
  scope->OnChangeCursors = [this](TObject*) { scopeChangeCursors(); };
  ReloadNotes();
  scopeScrollBar->SetVisible(!IsEmpty() && !OnlineMode());
  // Each mode is switched to its opposite and back, which makes the setters see a change while the
  // final values stay as they were. The axis pair ends on !ax because single axis mode is the
  // opposite of AxisMode.
  const bool st = StepMode(), pts = ShowPoints(), ax = AxisMode();
  SetStepMode(!st);
  SetStepMode(st);
  SetShowPoints(!pts);
  SetShowPoints(pts);
  scope->SetSingleAxisMode(ax);
  scope->SetSingleAxisMode(!ax);
}

// What Root points to depends on Msg: the recording that is going, a note record, nothing, or for
// the last message a window handle. It has to be read according to the message before any use.
void TdvFrameScope::HandleViewerMessage(unsigned Msg, const void* Root) {
  if (Msg == win::WM_APP + 1) {
    if (!Root) return;
    if (FHistogram) FHistogram->ForgetRoot(Root);
    // Checked first so that a frame holding nothing of this recording is left alone; an already
    // empty frame would otherwise pass the IsEmpty test below and close its owner.
    bool held = false;
    for (TScopeSetKind k : {skMdf, skYvd, skCs, skPin})
      if (IScopeSet* s = SetOf(k))
        for (int i = 0; i < s->Count(); ++i) held = held || s->Source(i) == Root;
    if (!held) return;
    RemoveMdfItemsOfFile(Root);
    RemoveYvdItemsOfRoot(Root);
    RemoveCsItemsOfFile(Root);
    // Queued behind the three removals above, so if a draw defers them all, this still runs last
    // and IsEmpty sees the result of every removal.
    RunOrDefer([this, Root] {
      RemoveItemsOf(skPin, Root);
      if (!IsEmpty()) return;
      yvdTabs->SetVisible(false);
      if (KeepEmptyScopes) return;
      CloseOwner();
    });
  } else if (Msg == win::WM_APP + 2) {
    // The note is handed on within the call and the record is not kept, so the sender's data need
    // only last for the message. The first entry with the same signal takes it.
    const auto* rec = static_cast<const TdvmsgNoteRead*>(Root);
    if (!rec || !rec->Signal) return;
    for (TScopeSetKind k : {skMdf, skYvd, skCs, skPin})
      if (IScopeSet* s = SetOf(k))
        for (int i = 0; i < s->Count(); ++i)
          if (s->Signal(i) == static_cast<const void*>(rec->Signal)) {
            PutNote(k, i, rec->TabIndex, rec->Time, rec->Note);
            return;
          }
  } else if (Msg == win::WM_APP + 3) {
    if (frmGlobal) ScopeGridFileIndicator = frmGlobal->ScopeGridFileIndicator();
    RefreshItemGrid();
  } else if (Msg == win::WM_APP + 4) {
    BrowserRightClick(static_cast<win::HWND>(const_cast<void*>(Root)));
  }
}

win::LRESULT TdvFrameScope::WndProc(win::UINT Msg, win::WPARAM WParam, win::LPARAM LParam) {
  // The four viewer messages are consecutive, so one range test covers them; a further message
  // needs the upper bound raised as well as a branch in HandleViewerMessage. Only WParam is passed
  // on, and everything else goes to the base class.
  if (Msg >= win::WM_APP + 1 && Msg <= win::WM_APP + 4) {
    HandleViewerMessage(Msg, reinterpret_cast<const void*>(WParam));
    return 0;
  }
  return TFrame::WndProc(Msg, WParam, LParam);
}

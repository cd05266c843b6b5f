// The scope frame's actions and their states (a rule table), cursors, axis labels, the chart's
// mouse selection, printing and pictures.
#include <algorithm>
#include <cmath>

#include "vcl/Jpeg.h"
#include "vcl/Math.h"
#include "vcl/StrUtils.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Colors.h"

using namespace vcl;

namespace {

// One row becomes one TAction in BuildActions. Name is the key for everything else: Action(), the
// rule table and the toolbars look actions up by this string, so a renamed row must be renamed
// there too.
struct TActionDef {
  const char* Name;
  const char* Caption;
  // Copied to AutoCheck. Handlers of such actions read Checked() as the new state, and code that
  // calls them directly has to set the check first.
  bool Check;
};

// Every action of the frame with its caption; check actions flip before their handler runs.
constexpr TActionDef kActions[] = {
    {"actClear", "Clear", false},
    {"actStepMode", "Step mode", true},
    {"actSeparate", "Separate", true},
    {"actAxisMode", "Axis mode", true},
    {"actShowPoints", "Show points", true},
    {"actTextLabels", "Show labels", true},
    {"actCursors", "Cursors", true},
    {"actLockedCursors", "Locked", true},
    {"actZoomInHoriz", "Zoom in", false},
    {"actZoomOutHoriz", "Zoom out", false},
    {"actZoomResetHoriz", "Normal", false},
    {"actCustomTimeZoom", "Custom time zoom", false},
    {"actZoomInVert", "Zoom in", false},
    {"actZoomOutVert", "Zoom out", false},
    {"actZoomInBoth", "Zoom in", false},
    {"actZoomOutBoth", "Zoom out", false},
    {"actFitSelected", "Fit selected item(s) data", false},
    {"actBestFit", "Best fit", false},
    {"actAddPin", "Add", false},
    {"actRemovePin", "Remove", false},
    {"actPrint", "Print", false},
    {"actOnline", "Start", true},
    {"actScopeBackground", "Oscilloscope color", false},
    {"actAxisColor", "Axis color", false},
    {"actSaveImage", "Export to image file", false},
    {"actCopyToClipboard", "Copy to clipboard", false},
    {"actDTC", "Show DTCs", true},
    {"actShowEvents", "Show events", true},
    {"actShowLocator", "Show data location", true},
    {"actEditScopeName", "Edit current analysis name", false},
    {"actSignalProperties", "Item properties", false},
    {"actHide", "Hide item(s)", false},
    {"actShow", "Show item(s)", false},
    {"actCustomColor", "Custom", false},
    {"actShowAllItems", "Show all items", false},
    {"actHideAllItems", "Hide all items", false},
    {"actSelectAll", "Select all", false},
    {"actDeselectAll", "Deselect all", false},
    {"actInvertSelection", "Invert selection", false},
    {"actDecimal", "Decimal", true},
    {"actPhysical", "Physical", true},
    {"actShowItemData", "Show item(s) data", false},
    {"actCustomizeColumns", "Customize columns", false},
    {"actCloseAllDataWindows", "Close all", false},
    {"actResetScaling", "Reset scaling (ungroup)", false},
    {"actGroupScaling", "Group and rescale", false},
    {"actGroupScalingTo", "Group and scale to...", false},
    {"actGroupScalingByUnits", "Group by units and rescale", false},
    {"actGroupScalingByEvents", "Group by EventList and rescale", false},
    {"actTimeOffset", "Time offset", false},
    {"actFilesTimeOffset", "Set file(s) items time offset", false},
    {"actExport", "Export", false},
    {"actShowXY", "Show XY scatter", true},
    {"actLapMode", "Lap mode", true},
    {"actCalculated", "Calculated signals", true},
    {"actImportSignals", "Import signals", false},
    {"actImportMux", "Import MUX", true},
    {"actSaveTemplate", "Save template", false},
    {"actLoadTemplate", "Load template", false},
    {"actEditCalculated", "Edit calculated signal", false},
    {"actSaveCalculated", "Save calculated signals", false},
    {"actClearCalculated", "Clear calculated signals", false},
    {"actScopePanel", "Oscilloscope ", true},
    {"actItemDataPanel", "Item data ", true},
    {"actRouteNavigator", "Route navigator ", true},
    {"actStatistic", "Statistic ", true},
    {"actItemDetails", "Item details ", true},
    {"actLoadedFiles", "Loaded files ", true},
    {"actTrackOverlay", "Track overlay ", true},
    {"actExplorer", "Explorer", true},
    {"actHistogram", "Histogram ", true},
    {"actClearPoints", "Clear", false},
};

// The state a rule reads: flags and counts only, so no rule can fail on an empty frame.
struct TState {
  // UpdateControls fills this once per pass. Two flags are derived from others: nothing means
  // neither items nor pins, and pinMode is the opposite of recording.
  bool empty, noPins, nothing, recording, online, live, liveData, plot, itemsPanel, tabRoot, csSet,
      csItems, csRow, itemData, moreRows, exportSet, pinMode;
};

// Enabled is a plain function pointer, so a rule's lambda can capture nothing and sees just the
// TState it is given. A null pointer means the table leaves that action's state to other code.
struct TRule {
  const char* Action;
  bool (*Enabled)(const TState&);
};

// Enabled states of the actions (in order; later rules may read earlier results through the
// action list, as "Locked" reads "Cursors").
const TRule kRules[] = {
    {"actClear", [](const TState& s) { return !s.nothing; }},
    {"actAddPin", [](const TState& s) { return s.recording; }},
    {"actRemovePin", [](const TState& s) { return (!s.empty && s.itemsPanel) || !s.noPins; }},
    {"actSeparate", [](const TState& s) { return !s.nothing; }},
    {"actShowPoints", [](const TState& s) { return !s.nothing && !s.plot; }},
    {"actStepMode", [](const TState& s) { return !s.nothing && !s.plot; }},
    {"actShow", [](const TState& s) { return !s.nothing; }},
    {"actHide", [](const TState& s) { return !s.nothing; }},
    {"actShowAllItems", [](const TState& s) { return !s.nothing; }},
    {"actHideAllItems", [](const TState& s) { return !s.nothing; }},
    {"actSelectAll", [](const TState& s) { return !s.nothing; }},
    {"actDeselectAll", [](const TState& s) { return !s.nothing; }},
    {"actInvertSelection", [](const TState& s) { return !s.nothing; }},
    {"actCustomColor", [](const TState& s) { return !s.nothing; }},
    {"actCursors", [](const TState& s) { return !((s.empty || s.online || s.plot) && s.noPins); }},
    {"actZoomInHoriz", [](const TState& s) { return !s.nothing && !s.online; }},
    {"actZoomOutHoriz", [](const TState& s) { return !s.nothing && !s.online; }},
    {"actZoomResetHoriz", [](const TState& s) { return !s.nothing && !s.online; }},
    {"actCustomTimeZoom", [](const TState& s) { return !s.nothing && !s.online; }},
    {"actZoomInVert", [](const TState& s) { return !s.nothing && !s.online; }},
    {"actZoomOutVert", [](const TState& s) { return !s.nothing && !s.online; }},
    {"actZoomInBoth", [](const TState& s) { return !s.nothing && !s.online; }},
    {"actZoomOutBoth", [](const TState& s) { return !s.nothing && !s.online; }},
    {"actFitSelected", [](const TState& s) { return !s.nothing && !s.online; }},
    {"actBestFit", [](const TState& s) { return !s.nothing && !s.online; }},
    {"actItemDataPanel", [](const TState& s) { return !s.empty && !s.plot && !s.online; }},
    {"actHistogram", [](const TState& s) { return s.recording && !s.empty && !s.online; }},
    {"actStatistic", [](const TState& s) { return (s.live || s.tabRoot) && !s.online; }},
    {"actTextLabels",
     [](const TState& s) { return s.recording && !s.empty && !s.plot && !s.online; }},
    {"actDTC", [](const TState& s) { return s.recording && !s.empty && !s.liveData && !s.plot; }},
    {"actShowEvents",
     [](const TState& s) { return !s.plot && s.recording && !s.empty && !s.liveData; }},
    {"actShowLocator", [](const TState& s) { return s.itemData; }},
    {"actSaveTemplate", [](const TState& s) { return s.recording && !s.empty; }},
    {"actLoadTemplate", [](const TState& s) { return s.recording && !s.empty; }},
    {"actOnline",
     [](const TState& s) {
       // Two cases allow a start: a live recording that has items, or pin mode with at least one
       // pin. An XY plot blocks both.
       return !s.plot && ((s.liveData && !s.empty) || (s.pinMode && !s.noPins));
     }},
    {"actExport", [](const TState& s) { return !s.nothing && s.exportSet; }},
    {"actSignalProperties", [](const TState& s) { return !s.empty; }},
    {"actResetScaling",
     [](const TState& s) { return !s.noPins || (!s.empty && s.itemsPanel && !s.online); }},
    {"actGroupScaling",
     [](const TState& s) { return s.recording && s.moreRows && s.itemsPanel && !s.online; }},
    {"actGroupScalingTo", [](const TState& s) { return s.recording && !s.empty && s.itemsPanel; }},
    {"actGroupScalingByUnits",
     [](const TState& s) { return s.recording && !s.empty && !s.online; }},
    {"actGroupScalingByEvents",
     [](const TState& s) { return s.recording && !s.empty && !s.online; }},
    {"actTimeOffset", [](const TState& s) { return s.recording && !s.empty && !s.online; }},
    {"actFilesTimeOffset", [](const TState& s) { return s.recording && !s.empty && !s.online; }},
    {"actShowXY",
     [](const TState& s) { return !s.online && s.recording && !s.empty && !s.itemData; }},
    {"actImportSignals", [](const TState& s) { return s.recording && !s.empty && s.tabRoot; }},
    {"actImportMux", [](const TState& s) { return s.recording && !s.empty && s.tabRoot; }},
    {"actCalculated", [](const TState& s) { return s.csSet; }},
    {"actEditCalculated", [](const TState& s) { return s.csSet && s.csRow; }},
    {"actSaveCalculated", [](const TState& s) { return s.csSet && s.csItems; }},
    {"actClearCalculated", [](const TState& s) { return s.csSet && s.csItems; }},
    {"actPrint", nullptr},  // at least one active series; set by UpdateActiveSeries
};

}  // namespace

// The order matters: the actions are created first because Action() finds them by name, then
// defaults and handlers are set, and the toolbars are built last from the finished actions.
void TdvFrameScope::BuildActions() {
  ActionList = new TActionList(this);
  ActionList->SetName("ActionList");
  for (const TActionDef& d : kActions) {
    auto* a = new TAction(this);
    a->SetName(d.Name);
    a->SetCaption(d.Caption);
    a->AutoCheck = d.Check;
    a->SetActionList(ActionList);
  }
  Action("actTextLabels")->SetChecked(true);
  Action("actPhysical")->SetChecked(true);
  Action("actScopePanel")->SetChecked(true);
  // UpdateControls reads this check as the itemsPanel flag, so several scaling rules depend on it.
  Action("actItemDetails")->SetChecked(true);
  Action("actExport")->SetVisible(false);
  // "Export" hands the export to the frame's owner.
  Action("actExport")->OnExecute = [this](TObject*) {
    // The handler is tested at the click, so the owner may set or clear it at any time after
    // construction. UpdateControls keeps the action disabled while it is empty.
    if (FOnExport) FOnExport(this);
  };
  Action("actFilesTimeOffset")->SetVisible(false);
  auto bind = [this](const char* Name, void (TdvFrameScope::*Handler)()) {
    // Both the frame and the member pointer are captured by value, so the stored handler stays
    // valid after bind itself has gone out of scope.
    Action(Name)->OnExecute = [this, Handler](TObject*) { (this->*Handler)(); };
  };
  bind("actClear", &TdvFrameScope::actClearExecute);
  bind("actCursors", &TdvFrameScope::actCursorsExecute);
  bind("actOnline", &TdvFrameScope::actOnlineExecute);
  bind("actClearPoints", &TdvFrameScope::actClearPointDataExecute);
  bind("actSeparate", &TdvFrameScope::actSeparateExecute);
  bind("actAxisMode", &TdvFrameScope::actAxisModeExecute);
  bind("actZoomInHoriz", &TdvFrameScope::actZoomInHorizExecute);
  bind("actZoomOutHoriz", &TdvFrameScope::actZoomOutHorizExecute);
  bind("actZoomResetHoriz", &TdvFrameScope::actZoomResetHorizExecute);
  bind("actAddPin", &TdvFrameScope::actAddPinExecute);
  bind("actRemovePin", &TdvFrameScope::actRemovePinExecute);
  bind("actPrint", &TdvFrameScope::actPrintExecute);
  bind("actShow", &TdvFrameScope::actShowExecute);
  bind("actHide", &TdvFrameScope::actHideExecute);
  bind("actShowAllItems", &TdvFrameScope::actShowAllItemsExecute);
  bind("actHideAllItems", &TdvFrameScope::actHideAllItemsExecute);
  bind("actSelectAll", &TdvFrameScope::actSelectAllExecute);
  bind("actDeselectAll", &TdvFrameScope::actDeselectAllExecute);
  bind("actInvertSelection", &TdvFrameScope::actInvertSelectionExecute);
  bind("actCustomColor", &TdvFrameScope::actCustomColorExecute);
  bind("actSignalProperties", &TdvFrameScope::actSignalPropertiesExecute);
  bind("actShowItemData", &TdvFrameScope::actShowItemDataExecute);
  bind("actPhysical", &TdvFrameScope::actPhysicalExecute);
  bind("actDecimal", &TdvFrameScope::actDecimalExecute);
  bind("actTextLabels", &TdvFrameScope::actTextLabelsExecute);
  bind("actEditScopeName", &TdvFrameScope::actEditScopeNameExecute);
  bind("actCustomizeColumns", &TdvFrameScope::actCustomizeColumnsExecute);
  bind("actResetScaling", &TdvFrameScope::actResetScalingExecute);
  bind("actGroupScaling", &TdvFrameScope::actGroupScalingExecute);
  bind("actGroupScalingTo", &TdvFrameScope::actGroupScalingToExecute);
  bind("actGroupScalingByUnits", &TdvFrameScope::actGroupScalingByUnitsExecute);
  // These handlers pass the new check state as an argument, which bind cannot do, as it takes
  // methods without parameters.
  Action("actStepMode")->OnExecute = [this](TObject*) {
    SetStepMode(Action("actStepMode")->Checked());
  };
  Action("actShowPoints")->OnExecute = [this](TObject*) {
    SetShowPoints(Action("actShowPoints")->Checked());
  };
  Action("actLockedCursors")->OnExecute = [this](TObject*) {
    SetLockedCursors(Action("actLockedCursors")->Checked());
  };
  Action("actDTC")->OnExecute = [this](TObject*) {
    scope->SetShowDTCs(Action("actDTC")->Checked());
  };
  scope->OnMouseSelection = [this](TMouseSelectionKind K, bool Reset, double T0, double T1,
                                   double V0, double V1) {
    scopeMouseSelection(static_cast<int>(K), Reset, T0, T1, V0, V1);
  };
  scope->OnCursorChanged = [this](TObject*) { scopeChangeCursors(); };
  BuildToolbars();
}

// Works in one pass: take a snapshot of the frame, switch off cursors that can no longer be shown,
// set visibility, run the rule table, and then set the states that depend on other actions. It can
// be called after any change, since it derives the states anew.
void TdvFrameScope::UpdateControls() {
  TState s{};
  s.empty = IsEmpty();
  s.noPins = IsPinListEmpty();
  s.nothing = s.empty && s.noPins;
  s.recording = RecordingMode();
  s.online = OnlineMode();
  s.live = FPin && FPin->HasLiveChannels();
  s.liveData = LiveDataMode();
  s.plot = PlotMode;
  s.itemsPanel = Action("actItemDetails")->Checked();
  s.tabRoot = FTabRoot != nullptr;
  s.csSet = FCs != nullptr;
  s.csItems = FCs && FCs->Count() > 0;
  // Looks at the grid's current row; a row without a calculated signal gives a negative index.
  s.csRow = CsIndexOfRow(gridDetails->Row()) >= 0;
  s.itemData = pnlItemData->Visible();
  s.moreRows = SelectedRows().size() > 1;
  s.exportSet = static_cast<bool>(FOnExport);
  s.pinMode = !s.recording;
  // Cursors cannot stay on with nothing to show or while online. The check and the chart are
  // changed together, because unchecking the action alone would leave the cursors drawn.
  if ((s.nothing && Cursors()) || s.online) {
    Action("actCursors")->SetChecked(false);
    SetCursors(false);
  }
  // With the last item gone the tab's recording is let go, unless it is live and may still deliver
  // data.
  if (s.empty && FTabRoot && FYvd && !FYvd->IsLive(FTabRoot)) FTabRoot = nullptr;
  // Visibility.
  Action("actOnline")->SetVisible(FUseOnlineMode && (!s.recording || s.liveData));
  // Follows the visibility set for actOnline just above, so these two lines must keep their order.
  Action("actClearPoints")->SetVisible(Action("actOnline")->Visible());
  Action("actLoadedFiles")->SetVisible(!s.live);
  Action("actExplorer")->SetVisible(!s.live);
  Action("actDTC")->SetVisible(!s.live);
  Action("actShowEvents")->SetVisible(!s.live);
  Action("actShowXY")->SetVisible(s.recording && !s.empty);
  Action("actShowLocator")->SetVisible(s.recording);
  Action("actCalculated")->SetVisible(s.recording && !s.live && !s.empty);
  calcToolbar->SetVisible(Action("actCalculated")->Checked());
  // The table runs before the lines below, which read its results or override them. Moving it down
  // would undo the lap mode override of actShowXY, for example.
  for (const TRule& r : kRules)
    if (r.Enabled) Action(r.Action)->SetEnabled(r.Enabled(s));
  Action("actLockedCursors")
      ->SetEnabled(Action("actCursors")->Enabled() && Action("actCursors")->Checked());
  // Axis mode is offered only while something is shown and Separate is off.
  Action("actAxisMode")->SetEnabled(!s.nothing && !Action("actSeparate")->Checked());
  // Uses actOnline's visibility from this same pass: where a start button is offered, the loaded
  // files panel is not. The explorer then copies the result.
  Action("actLoadedFiles")->SetEnabled(s.recording && !Action("actOnline")->Visible() && !s.empty);
  Action("actExplorer")->SetEnabled(Action("actLoadedFiles")->Enabled());
  Action("actLapMode")->SetEnabled(Action("actTrackOverlay")->Checked());
  // Lap mode rules out the XY plot whatever the table decided, so this comes after it.
  if (Action("actLapMode")->Checked()) Action("actShowXY")->SetEnabled(false);
  Action("actRouteNavigator")->SetEnabled(GpsRouteAvailable());
  // Printing needs at least one active series; with none, or while online, it is disabled.
  bool active = false;
  for (int i = 0; i < scope->PinCount(); ++i)
    active = active || scope->LineSeries(i)->ActiveSeries();
  Action("actPrint")->SetEnabled(active && !s.online);
  // Arranged last, when the visibility of the actions is settled. A bar that is null is skipped.
  for (TWinControl* bar : {scopeToolbar, scopeZoomToolbar, gridToolbar, generalToolbar})
    if (bar) ArrangeToolbar(*bar);
}

// ---- cursors ----

std::string TdvFrameScope::CursorCaption() const {
  if (!scope->CursorsVisible) return FTitle;
  // The zeros set the number of decimals: with TimePrecisionDecimals at 3 the format is #,##0.000
  // and a difference of 1234.5 reads 1,234.500. The absolute value makes the order of the two
  // cursors irrelevant.
  const std::string fmt = "#,##0." + std::string(TimePrecisionDecimals, '0');
  return FTitle + " [Cursor difference: " +
         FormatFloat(fmt, std::fabs(scope->Cursor1() - scope->Cursor2())) + " sec]";
}

// Changes the chart and the caption but not the actCursors check, so callers that switch cursors
// off themselves also uncheck the action.
void TdvFrameScope::SetCursors(bool Value) {
  if (Value)
    scope->ShowCursors();
  else
    scope->HideCursors();
  // Must be set before the caption is built, because CursorCaption reads it to choose between the
  // plain title and the one with the difference.
  scope->CursorsVisible = Value;
  pnlScope->SetCaption(CursorCaption());
}

// A lock still set in the chart does not count while the cursors action is disabled.
bool TdvFrameScope::LockedCursors() {
  return scope->LockedCursors() && Action("actCursors")->Enabled();
}

void TdvFrameScope::actCursorsExecute() {
  const bool on = Action("actCursors")->Checked();
  // Locking follows the cursors at once, without waiting for the next UpdateControls, which
  // applies the same dependency.
  Action("actLockedCursors")->SetEnabled(on);
  SetCursors(on);
  scopeChangeCursors();
  FireCursorStatus(false);
  if (on)
    GpsMap().SyncCursors();
  else
    GpsMap().RemoveCursors();
}

void TdvFrameScope::scopeChangeCursors() {
  pnlScope->SetCaption(CursorCaption());
  // Row 0 is the header. The cursor positions are passed on only to items that have a series, but
  // the cells are refilled for each row, with a null item where the row has none.
  for (int row = 1; row < gridDetails->RowCount(); ++row) {
    TScopeCustomData* d = ItemOfRow(row);
    if (d && d->Series && Cursors()) {
      d->Series->SetCursor1(scope->Cursor1());
      d->Series->SetCursor2(scope->Cursor2());
    }
    FillCursorCells(row, d);
  }
}

void TdvFrameScope::actClearExecute() {
  Action("actCursors")->SetChecked(false);
  SetCursors(false);
  ClearWithConfirm();
}

void TdvFrameScope::actClearPointDataExecute() {
  // Any answer but OK, closing the dialog included, keeps the logged data.
  if (ConfirmRemovals && ProgramMessageDlg("This operation will clear all logged data!", mtWarning,
                                           {mbOK, mbCancel}, 0, -1, -1, "") != mrOk)
    return;
  RunOrDefer([this] {
    // Remembered so that a running log is stopped for the clearing and started again afterwards,
    // while a stopped one stays stopped.
    const bool logging = OnlineMode();
    if (logging) {
      // actOnlineExecute takes its direction from the check, so the check is set before the call,
      // here and at the restart.
      Action("actOnline")->SetChecked(false);
      actOnlineExecute();
    }
    if (Cursors()) {
      Action("actCursors")->SetChecked(false);
      SetCursors(false);
    }
    scope->ClearSeriesData();
    // NaN stands for no start time, as 0 would be a valid one.
    scope->LiveStartTime = NAN;
    if (FPin) {
      FPin->ClearLiveData();
      for (int i = 0; i < FPin->Count(); ++i) {
        auto* d = static_cast<TScopeCustomData*>(FPin->CustomData(i));
        if (!d) continue;
        TTabInfo& t = d->Tabs[std::min<size_t>(FCurrentTab, d->Tabs.size() - 1)];
        t.DoScale = t.DoScaleBegin = 1;
        // The old extremes go too; otherwise the next samples would be shown against the range of
        // data that no longer exists.
        t.Phys.MinVal = t.Phys.MaxVal = NAN;
        t.Phys.LiveMin = t.Phys.LiveMax = NAN;
      }
    }
    if (logging) {
      Action("actOnline")->SetChecked(true);
      actOnlineExecute();
    }
  });
}

void TdvFrameScope::AutoScalePinAxes() {
  for (int i = 0; i < scope->SeriesCount(); ++i) {
    auto* s = dynamic_cast<TBraskFastLineSeries*>(scope->Series(i));
    double lo, hi;
    // The order of the tests matters: the series and its axis are checked before use, and lo and
    // hi hold values only after MinMaxY has returned true. Series without data keep their axis
    // range.
    if (!s || s->Count() == 0 || !s->Axis() || !s->MinMaxY(lo, hi)) continue;
    // Widens lo and hi in place before they become the axis limits.
    PadRange(lo, hi);
    s->Axis()->SetMinMax(lo, hi);
  }
}

void TdvFrameScope::actOnlineExecute() {
  // Switching can lead back into this method through the calls below; a nested call returns at
  // once and leaves the outer one to finish.
  if (FOnlineSwitching) return;
  FOnlineSwitching = true;
  // The destructor clears the flag however the method is left, by an exception too. Otherwise one
  // failure would block online mode for good.
  struct TGuard {
    bool& b;
    ~TGuard() { b = false; }
  } guard{FOnlineSwitching};
  const bool going = Action("actOnline")->Checked();
  // Pin mode and a live PIN set scroll a 10 s window with the newest sample while online.
  const bool livePins = RecordingMode() && !(FTabRoot && FYvd) && FPin && FPin->HasLiveChannels();
  const bool follows = !RecordingMode() || livePins;
  if (going && livePins) {
    scope->ClearSeriesData();
    scope->SetScrollTime(10);
    // What was recorded so far: its last 10 s, read from the live files before streaming.
    const double d = FPin->MaxDuration();
    // A duration of 25 s shows 15 to 25. One of 4 s shows 0 to 10, so the window is 10 s wide even
    // when less has been recorded.
    if (d > 0) ShowTimeRange(false, std::max(d - 10, 0.0), std::max(d, 10.0));
  } else if (going && follows) {
    // Reached in pin mode only, since live pins were handled above; there are no files to read
    // back first.
    scope->SetScrollTime(10);
  }
  // Stopping a recording in a tab returns to the normal zoom. Live pins are left out, as they get
  // their full range at the end of the method.
  if (!going && RecordingMode() && !livePins) actZoomResetHorizExecute();
  SetOnlineMode(going);
  if (follows) scope->ScrollFollow = going;
  // Offline, the whole recording is drawn from the files the live run wrote.
  if (!going && livePins) ShowTimeRange(false, 0, -1);
}

// ---- labels ----

std::string TdvFrameScope::scopeGetAxisLabel(chart::TChartAxis* Axis, double Value) const {
  // The first item that is drawn on this axis and has DisplayMode 0 decides: the label becomes
  // hexadecimal, as wide as that item's data. If no item matches, the value is written as a plain
  // number.
  for (TScopeCustomData* d : AllItems()) {
    if (!d->Series || d->Series->Axis() != Axis || d->DisplayMode != 0) continue;
    int bytes = 0;
    const int index = IndexOfItem(d->Kind, d);
    // Bits are rounded up to whole bytes: 12 bits give (12 + 7) / 8 = 2.
    if (d->Kind == skCs)
      bytes = (FCs->BitSize(index) + 7) / 8;
    else if (IScopeSet* s = SetOf(d->Kind))
      bytes = s->ByteSize(index);
    // An unknown size is treated as the widest, 8 bytes.
    if (bytes <= 0) bytes = 8;
    // Two digits per byte, at most 16, which is all a 64-bit value can fill.
    const int digits = std::min(16, 2 * bytes);
    uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(std::llround(Value)));
    // Cuts the sign extension of negative values: -1 in 2 bytes becomes FFFF and not sixteen F
    // digits. The full width is left out because shifting a 64-bit value by 64 is undefined.
    if (digits < 16) v &= (uint64_t{1} << (4 * digits)) - 1;
    char buf[24];
    // The width comes from digits, padded with zeros: 10 in one byte gives 0A, and the label reads
    // 0x0A.
    std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
    return "0x" + std::string(buf);
  }
  return FloatToStr(Value);
}

std::string TdvFrameScope::TimeAxisLabel(const std::string& Text) const {
  double v;
  // Thousands separators are removed before parsing. Text that is still no number is returned
  // unchanged.
  if (!TryStrToFloat(StringReplace(Text, ",", "", rfReplaceAll), v)) return Text;
  if (v < 0) return "";
  // Date values count in days, so the seconds are divided by 86400 before they are added to
  // DateBase.
  if (TimeAxisFormat == 0) return FormatDateTime("mm/dd/yy HH:mm:ss", DateBase + v / 86400.0);
  if (TimeAxisFormat != 2) return Text;
  // Each unit is the whole count since zero, reduced by the next larger unit. For 93784.5 s this
  // gives 1 day, 26 % 24 = 2 hours, 1563 % 60 = 3 minutes, 4 seconds and 500 ms, shown as 1d 2h 3m
  // 4s 500ms.
  const int64_t days = static_cast<int64_t>(std::floor(v / 86400));
  const int64_t hours = static_cast<int64_t>(std::floor(v / 3600)) % 24;
  const int64_t minutes = static_cast<int64_t>(std::floor(v / 60)) % 60;
  const int64_t seconds = static_cast<int64_t>(std::floor(v)) % 60;
  const int64_t ms = static_cast<int64_t>(std::floor(v * 1000)) % 1000;
  std::string r;
  const std::pair<int64_t, const char*> parts[] = {
      {days, "d "}, {hours, "h "}, {minutes, "m "}, {seconds, "s "}, {ms, "ms "}};
  // Units that are zero are left out, so 3600 s reads 1h. The blank after the last unit is trimmed
  // at the end.
  for (auto& [n, unit] : parts)
    if (n > 0) r += std::to_string(n) + unit;
  return Trim(r);
}

// ---- chart events ----

void TdvFrameScope::scopeMouseSelection(int Kind, bool Reset, double Time0, double Time1,
                                        double Low, double High) {
  // Selections are ignored while the timer is running, and below also when the frame is not in
  // recording mode or one of its sets is absent.
  if (timerShowPoints->Enabled()) return;
  if (!RecordingMode() || !FMdf || !FYvd || !FCs || !FPin) return;
  // A selection of both kinds sets both flags, so time and value ranges are handled independently
  // from here on.
  const bool time = Kind == msHorizontal || Kind == msBoth;
  const bool values = Kind == msVertical || Kind == msBoth;
  if (Reset) {
    // An XY plot has no time range to restore, so it is drawn again in place of the time view.
    if (time && PlotMode)
      ShowXYPlot(true, 0, 0);
    else if (time)
      ShowTimeRange(false, 0, GetItemsEndTime());
    if (values)
      for (TScopeCustomData* d : AllItems()) {
        // The stored scale of the current tab still holds the range from before the zoom, because
        // zooming below changes only the series.
        const TScaleRecord& r = d->Scale(FCurrentTab);
        if (d->Series) d->Series->SetMinimum(r.MinVal), d->Series->SetMaximum(r.MaxVal);
      }
    return;
  }
  if (time) ShowTimeRange(false, Time0, Time1);
  if (values)
    for (TScopeCustomData* d : AllItems()) {
      if (!d->Series) continue;
      // Low and High are percentages of the visible range. With a range of 0 to 200, 25 and 75
      // give 50 to 150. Minimum and span are read before either limit is set, since the second
      // calculation still needs the old values.
      const double mn = d->Series->Minimum(), span = d->Series->Maximum() - mn;
      d->Series->SetMinimum(mn + Low / 100 * span);
      d->Series->SetMaximum(mn + High / 100 * span);
    }
}

// ---- printing and pictures ----

void TdvFrameScope::actPrintExecute() {
  // The preview shows the chart's picture with bands off, print mode and black axes; all three
  // come back when it closes.
  auto* preview = new TForm(nullptr);
  preview->SetName("frmPrintPreview");
  preview->SetCaption("Print Preview");
  // Kept because the picture is painted with the chart's own settings, which are changed for the
  // moment and put back after the dialog.
  const TColor fg = scope->ForegroundColor;
  scope->ForegroundColor = clBlack;
  for (int i = 0; i < scope->PinCount(); ++i) scope->LineSeries(i)->SetAxisBandsOn(false);
  auto* image = new TImage(preview);
  // The image belongs to the preview form and is freed with it.
  image->SetName("imgChart");
  image->SetParent(preview);
  image->SetAlign(alClient);
  // The bitmap gets the chart's size before painting, as a new bitmap has no area to paint on.
  image->Picture().Bitmap().SetSize(scope->Width(), scope->Height());
  scope->PaintTo(image->Picture().Bitmap());
  preview->ShowModal();
  // The form was created without an owner, so it has to be deleted here once ShowModal returns.
  delete preview;
  scope->ForegroundColor = fg;
  // The bands are not saved beforehand; their state follows from the Separate mode.
  for (int i = 0; i < scope->PinCount(); ++i) scope->LineSeries(i)->SetAxisBandsOn(Separate());
}

// Paints the chart without cursors into a bitmap and writes it as JPEG. The return value tells
// whether the file was written.
bool TdvFrameScope::SaveImage(const std::string& FileName) {
  const bool cursors = scope->CursorsVisible;
  // Both positions are read before hiding, so that the cursors can return to exactly the same
  // places.
  const double c1 = scope->Cursor1(), c2 = scope->Cursor2();
  if (cursors) scope->HideCursors();
  TBitmap bmp;
  bmp.SetSize(scope->Width(), scope->Height());
  // A white ground is laid first, so any spot the chart does not paint comes out white.
  bmp.Canvas().Brush().Color = clWhite;
  bmp.Canvas().FillRect(Rect(0, 0, bmp.Width(), bmp.Height()));
  scope->PaintTo(bmp);
  TJPEGImage jpg;
  jpg.Assign(&bmp);
  // Set before saving, as it controls the compression; the JPEG scale ends at 100, where files are
  // largest.
  jpg.CompressionQuality = 80;
  bool ok = true;
  try {
    jpg.SaveToFile(FileName);
  } catch (...) {
    // A failed write becomes a false result and does not leave the method, so the cursors below
    // are restored in either case.
    ok = false;
  }
  if (cursors) scope->ShowCursorsAt(c1, c2);
  return ok;
}

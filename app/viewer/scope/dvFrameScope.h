// TdvFrameScope: the oscilloscope frame. It shows the items of four signal sets (MDF, YVD,
// calculated, PIN) as line series of the scope chart, lists them in the item grid, reads only
// the visible time window at the plot's pixel resolution, and carries the axis groups, the
// recording tabs, the cursors and the frame's actions. The frame is split by concern:
// dvFrameScope.cpp (creation, settings, sets, items, modes), dvFrameScopeDraw.cpp (time window
// and drawing), dvFrameScopeGrid.cpp (item grid and item commands), dvFrameScopeAxes.cpp (value
// axes and groups) and dvFrameScopeControls.cpp (action states, cursors, chart events).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "packs/AdvControls.h"
#include "packs/AdvGrid.h"
#include "packs/AdvPanel.h"
#include "vcl/ActnList.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/IniFiles.h"
#include "vcl/Menus.h"
#include "viewer/export/ConversionRule.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/scope/ScopeGpsMap.h"
#include "vcl/StdCtrls.h"
#include "viewer/scope/ScopeNote.h"
#include "viewer/scope/ScopeSets.h"
#include "viewer/scope/VarlowBraskChartContainer.h"

class TdvFrameScope;
class TyvdRoot;
class TyvdSignalSet;
class TmdfRoot;
class TmdfCN;
namespace browser {
class TWebBrowser;
class THTMLWindow;
}  // namespace browser
class TTrackOverlay;
class IScopeLaps;
namespace packs {
class TAdvColorSelector;
}  // namespace packs
class TfrmHistograms;
class TfrmStatistic;
class TfrmTable;

// Ranges of one display kind (raw: `Hex`, physical: `Phys`) of an item on one tab.
struct TScaleRecord {
  double InitMin = 0, InitMax = 0;
  double MinVal = 0, MaxVal = 0;
  double SavedMin = 0, SavedMax = 0;
  double LiveMin = NAN, LiveMax = NAN;
  long double Offset = 0;
};

struct TTabInfo {
  uint8_t Initialized = 0, DoScale = 0, DoScaleBegin = 0, FixedScale = 0;
  double OffsetTime = 0;
  TScaleRecord Hex, Phys;
  std::array<double, 6> XY{NAN, NAN, NAN, NAN, NAN, NAN};
  std::vector<double> SampleTimes;
  uint8_t NoData = 0;
};

struct TTabWindow {
  double ScopeStartTime = 0, ScopeEndTime = -1;
  double Time0 = 0, Time1 = -1;
  int32_t GPSPointCounter = 0;
  uint8_t GPSVisible = 0;
};

enum TScopeSetKind : uint8_t { skMdf, skYvd, skCs, skPin };

struct TScopeCustomData {
  int32_t ItemNumber = 0;
  int32_t GroupId = -1;
  std::string GroupName;
  TVarlowBraskFastLineInputPin* InputPin = nullptr;
  TVarlowBaseOutputPin* OutputPin = nullptr;  // owned
  uint8_t Visible = 1, VisibleBeforePlot = 1;
  uint8_t DisplayMode = 2;  // 0 raw hexadecimal, 1 raw decimal, 2 physical
  uint8_t TextKind = 0;
  uint8_t HasConversion = 0;
  TBraskFastLineSeries* Series = nullptr;
  std::vector<TBraskFastLineSeries*> LapSeries;
  std::vector<TTabInfo> Tabs;
  // Applied in order to each physical sample of a YVD item (the converter evaluates them).
  std::vector<TConversionRule> CorrectionRules;
  // Which set and entry the record belongs to (kept current by the frame).
  TScopeSetKind Kind = skMdf;
  const void* Signal = nullptr;
  TScaleRecord& Scale(int Tab) {
    TTabInfo& t = Tabs[Tab < static_cast<int>(Tabs.size()) ? Tab : 0];
    return DisplayMode == 2 ? t.Phys : t.Hex;
  }
};

// The forms the frame opens for the user (properties, item data, scale, name, columns, time
// offset, colour); the program shows its forms, tests answer.
class IScopeForms {
 public:
  virtual ~IScopeForms() = default;
  // True when the user changed something.
  virtual bool ItemProperties(TdvFrameScope& Frame, TScopeCustomData& Item) = 0;
  virtual void ShowItemData(TdvFrameScope& Frame, TScopeCustomData& Item) = 0;
  // "Group and scale to...": false on cancel; ChangeColor and Color from the form.
  virtual bool GroupAndScaleTo(double& Min, double& Max, vcl::TColor& Color, bool& ChangeColor) = 0;
  virtual bool EditName(std::string& Name) = 0;
  virtual bool CustomizeColumns() = 0;
  virtual bool TimeOffset(double& Offset) = 0;
  virtual bool ChooseColor(vcl::TColor& Color) = 0;
  // "Custom time zoom": false on cancel.
  virtual bool CustomTimeZoom(double& TimeFrom, double& TimeTo) = 0;
};

// "Show item(s) data": a table of the item in the frame's item-data panel; true when made.
bool ShowItemDataTable(TdvFrameScope& Frame, TScopeCustomData& Item);

// Escapes &, <, > and " for cell markup; the inverse decodes them.
std::string EscapeCellText(const std::string& Text);
std::string UnescapeCellText(const std::string& Text);

class TdvFrameScope : public vcl::TFrame {
 public:
  // Settings is the viewer settings file (none: every default).
  TdvFrameScope(vcl::TComponent* Owner, vcl::TCustomIniFile* Settings = nullptr);
  ~TdvFrameScope() override;

  // ---- controls ----
  packs::TAdvPanel *pnlClient, *pnlLeftPanels, *pnlGrid, *pnlFiles, *pnlExplorer,
      *pnlItemToolsPanels, *pnlScope, *pnlItemData, *pnlGPS, *pnlStatistic, *pnlHistogram,
      *pnlTrackOverlay, *pnlSeparateTrackBar;
  packs::TAdvTabSet *pgAxisGroups, *yvdTabs, *pgItemData;
  packs::TAdvColumnGrid *gridDetails, *gridFiles, *gridExplorer;
  vcl::TPanel *gridToolbar, *calcToolbar, *scopeToolbar, *scopeZoomToolbar;
  TVarlowBraskChart* scope;
  packs::TAdvProgressBar* progressLoad;
  vcl::TScrollBar *scopeScrollBar, *DataScroll, *scrollSeparateMode;
  vcl::TButton* btnSeparateItems;
  vcl::TTimer *timerShowPoints, *timerHideScope, *timerSeparatorChange, *timerControlLeave;
  vcl::TActionList* ActionList;
  vcl::TPopupMenu *popupScopeGrid, *popupCaption, *popupColor;
  vcl::TAction* Action(const std::string& Name) const;

  // ---- properties ----
  bool IsEmpty() const;
  bool IsPinListEmpty() const;
  bool RecordingMode() const { return FDataFiles.empty(); }
  void SetRecordingMode(bool Value);
  bool OnlineMode() const;
  void SetOnlineMode(bool Value);
  // The chart's live run: started when logging starts, ended (ranges frozen) when it stops.
  void StartLiveDisplay();
  void StopLiveDisplay();
  // The chart's live window changed to Seconds: kept by new live runs, and while streaming the
  // last Seconds recorded are drawn again.
  void SetLiveWindow(double Seconds);
  bool Separate() const { return scope->SeparateLayout; }
  void SetSeparate(bool Value);
  bool Cursors() const { return scope->CursorsVisible; }
  void SetCursors(bool Value);
  bool LockedCursors();
  void SetLockedCursors(bool Value) { scope->SetLockedCursors(Value); }
  bool AxisMode() const { return !scope->SingleAxisMode(); }
  void SetAxisMode(bool Value);
  bool StepMode() const { return scope->StairMode(); }
  void SetStepMode(bool Value) { scope->SetStairMode(Value); }
  bool ShowPoints() const { return FShowPoints; }
  void SetShowPoints(bool Value);
  int TimeAxisFormat = 1;
  bool UseOnlineMode() const { return FUseOnlineMode; }
  void SetUseOnlineMode(bool Value);
  bool DistanceAxisMode = false;
  bool PlotMode = false;
  bool GroupByUnits = true;
  const std::string& ScopeName() const { return FScopeName; }
  void SetScopeName(const std::string& Value);
  bool LiveDataMode() const;
  int ScopeResolution() const;
  const std::string& Title() const { return FTitle; }
  vcl::TColor TraceColor(int N) const { return scope->TraceColors[N - 1]; }
  // Time-axis precision decimals ("#,##0.000" at milliseconds).
  int TimePrecisionDecimals = 3;
  // Hub settings the frame follows.
  int MaxVisualRecordingTabs = 500;
  bool ScopeGridFileIndicator = false;
  bool ShowLoadProgress = true;
  bool ConfirmRemovals = true;
  bool LiveModuleTab = false;
  // The hub's keep-empty-scopes flag: off, a frame emptied by a closed file closes its owner.
  bool KeepEmptyScopes = false;
  IScopeForms* Forms = nullptr;

  // ---- events ----
  vcl::TNotifyEvent OnEmptyScope, OnAddItem, OnLoadFile, OnOnline, OnReloadSamples;
  void SetOnExport(vcl::TNotifyEvent E);
  void SetOnShowData(vcl::TNotifyEvent E);
  // Closes the owner of a frame left empty (default: releases the owner form).
  std::function<void()> OnCloseOwner;

  // ---- sets and items ----
  IScopeMdfSet* MdfSet() const { return FMdf.get(); }
  IScopeYvdSet* YvdSet() const { return FYvd.get(); }
  IScopeCsSet* CsSet() const { return FCs.get(); }
  IScopePinSet* PinSet() const { return FPin.get(); }
  void SetMdfSignalSet(std::unique_ptr<IScopeMdfSet> Set);
  void SetYvdSignalSet(std::unique_ptr<IScopeYvdSet> Set);
  void SetCsSignalSet(std::unique_ptr<IScopeCsSet> Set);
  void SetPinSignalSet(std::unique_ptr<IScopePinSet> Set);
  // Moves the items of Set into the frame's set of that kind (MoveTo adds one item of the given
  // set to the frame's set and returns its new index), then redraws.
  using TMoveItem = std::function<void(int Index)>;
  void AddMdfSignals(std::unique_ptr<IScopeMdfSet> Set);
  void AddYvdSignals(std::unique_ptr<IScopeYvdSet> Set);
  void AddCsSignals(std::unique_ptr<IScopeCsSet> Set);
  void AddPinSignals(std::unique_ptr<IScopePinSet> Set);
  void RemoveMdfItemsOfFile(const void* Source);
  void RemoveYvdItemsOfRoot(const void* Root);
  void RemoveCsItemsOfFile(const void* Source);
  void RemoveAllMdfItems();
  void RemoveAllYvdItems();
  void RemoveAllCsItems();
  void RemoveAllPinItems();
  // Binds the input references of every calculated item to the items they name: MDF channels
  // and calculated items by name, recording signals by item handle in the recording shown with
  // its tabs. An item whose rate source binds to nothing keeps no input.
  void BindCalculatedInputs();
  void ClearScope();
  void ClearWithConfirm();
  void AddDataFileName(const std::string& FileName);
  const std::vector<std::string>& DataFiles() const { return FDataFiles; }
  void HookChartEvents();
  // Viewer messages: WM_APP+1 (a root goes; WParam the root), WM_APP+2 (a note read; WParam the
  // note record, TdvmsgNoteRead), WM_APP+3 (file indicator) and WM_APP+4 (a right click in
  // the GPS map; WParam the window clicked).
  void HandleViewerMessage(unsigned Msg, const void* Root);
  win::LRESULT WndProc(win::UINT Msg, win::WPARAM WParam, win::LPARAM LParam) override;
  // Sample notes: every item's notes read again from its source; a note the user confirmed on a
  // series written to its item's source (which reports it back); a note read put on its item.
  void ReloadNotes();
  void NoteAdded(TBraskFastLineSeries* Series, double Time, const std::string& Note);
  void PutNote(TScopeSetKind Kind, int Index, int Tab, double Time, const std::string& Note);
  // The drawn-once flag is cleared when the owner opens a new file.
  void ResetDrawnOnce() { FDrawnOnce = false; }
  // The file names of the items (the loaded-files list of the file indicator).
  std::vector<std::string> CollectFileNames() const;

  // ---- drawing ----
  void ShowTimeRange(bool Reset, double StartTime, double EndTime);
  double GetItemsEndTime() const;
  void SetupRecordingTabs();
  // Every YVD item gets a record for each recording tab it has none for yet.
  void ExtendYvdTabInfos();
  void SaveTabRanges();
  int CurrentTab() const { return FCurrentTab; }
  const std::vector<TTabWindow>& TabWindows() const { return FTabWindows; }
  const void* TabRoot() const { return FTabRoot; }
  bool Drawing() const { return FDrawing; }
  double ShownStart() const { return FShownStart; }
  // Chart scroll (the chart's Time0 changed), time scroll bar change, redraw timer.
  void scopeScroll();
  void scopeScrollBarChange();
  void timerShowPointsTimer();
  void actZoomInHorizExecute();
  void actZoomOutHorizExecute();
  void actZoomResetHorizExecute();
  // Items of the MDF set read through the chart's cursors as (time, value) pairs.
  std::vector<TScopeCustomData*> AllItems() const;
  TScopeCustomData* ItemOf(TScopeSetKind Kind, int Index) const;
  // Deferred set work waiting for a draw to end (removals, adds, mode switches).
  bool HasDeferredWork() const { return !FDeferred.empty(); }
  // Runs Work now, or, during a draw, aborts the draw's read and runs Work once it has unwound.
  void RunWhenNotDrawing(std::function<void()> Work) { RunOrDefer(std::move(Work)); }

  // ---- grid ----
  void RefreshItemGrid();
  TScopeCustomData* ItemOfRow(int Row) const;
  int MdfIndexOfRow(int Row) const;
  int YvdIndexOfRow(int Row) const;
  int CsIndexOfRow(int Row) const;
  // The PIN entry of a grid row; -1 for the header, a row out of range or another kind.
  int PinIndexOfRow(int Row) const;
  void ApplyColumnSettings();
  void UpdateActiveSeries();
  void SetItemShown(TScopeCustomData& Item, bool Shown);
  void UpdateEmptyItems();
  void gridDetailsDrawCell(int Col, int Row, const vcl::TRect& Rect, vcl::TGridDrawState State);
  void gridDetailsSelectionChanged();
  // Drag selection: a press sets the anchor row, a move with the left button held over another
  // row selects from the anchor to it (with Ctrl: toggles the rows passed over).
  void gridDetailsMouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
  void gridDetailsMouseMove(vcl::TShiftState Shift, int X, int Y);
  bool gridDetailsCanClickCell(int Row, int Col);
  void gridDetailsClickCell(int Row, int Col);
  void gridDetailsDblClickCell(int Row, int Col);
  void gridDetailsContextPopup(int Row);
  bool gridDetailsColumnSize(int Col);
  void gridDetailsAnchorClick(const std::string& Href);
  void popupColClick(int Column);
  void actShowExecute();
  void actHideExecute();
  void actShowAllItemsExecute();
  void actHideAllItemsExecute();
  void actSelectAllExecute();
  void actDeselectAllExecute();
  void actInvertSelectionExecute();
  void actRemovePinExecute();
  void actAddPinExecute();
  void actCustomColorExecute();
  void ApplyColor(vcl::TColor Color);
  void actSignalPropertiesExecute();
  void actShowItemDataExecute();
  void actPhysicalExecute();
  void actDecimalExecute();
  void actTextLabelsExecute();
  void actEditScopeNameExecute();
  void actCustomizeColumnsExecute();
  std::vector<int> SelectedRows() const;
  int colNr = 0, colShow = 1, colColor = 2, colGroup = 12, colName = 3, colUnits = 4, colValue = 5,
      colHexValue = 11, colCursor1 = 6, colCursor2 = 7, colDifference = 8, colMin = 9, colMax = 10;

  // ---- axes ----
  static void PadRange(double& Min, double& Max);
  void FitTabRanges(TTabInfo& Tab);
  void ApplyItemAxisRange(TScopeCustomData& Item);
  void GetItemAxisRange(TScopeCustomData& Item, int Mode, double& Min, double& Max);
  void ItemAxisChanged(TScopeCustomData& Item);
  int NextGroupId() const;
  static std::string GroupLetters(int GroupId);
  void BuildAxisGroupTabs();
  void pgAxisGroupsChange();
  void CloseGroupTab(int Index);
  std::string GroupFilter() const;
  void AutoScaleGroups();
  void UpdateAxes();
  void actResetScalingExecute();
  void actGroupScalingExecute();
  void actGroupScalingToExecute();
  void actGroupScalingByUnitsExecute();
  void actSeparateExecute();
  void actAxisModeExecute();

  // ---- control state, cursors, chart events ----
  void UpdateControls();
  void actCursorsExecute();
  void actClearExecute();
  void actOnlineExecute();
  // "Clear" of logged data: asks, stops logging around it, empties every series and the PIN
  // set's live range, and rescales the PIN items.
  void actClearPointDataExecute();
  // Every series that holds values gets its value axis fitted to them.
  void AutoScalePinAxes();
  void scopeChangeCursors();
  std::string CursorCaption() const;
  std::string scopeGetAxisLabel(chart::TChartAxis* Axis, double Value) const;
  std::string TimeAxisLabel(const std::string& Text) const;
  void scopeMouseSelection(int Kind, bool Reset, double Time0, double Time1, double Low,
                           double High);
  void actPrintExecute();
  bool SaveImage(const std::string& FileName);
  vcl::TDateTime DateBase = 0;

  // ---- GPS map (dvFrameScopeGps.cpp) ----
  browser::TWebBrowser* GPSBrowser = nullptr;
  vcl::TPopupMenu* popupRoute = nullptr;
  // Set while the frame restores its view (a recording opened, a template, a tab change): the
  // next route drawn is fitted on the map (DrawRoad(1)); cleared by that drawing.
  bool RestoreView = true;
  IScopeGpsMap& GpsMap() const { return *FGpsMap; }
  // A recording is shown in tabs, or the MDF file shown has the logger's GPS channel.
  bool GpsRouteAvailable() const;
  // The panel switch's call: the route navigator checked or not, then its handler.
  void ShowGpsMap(bool Show);
  void actControlGPSExecute();
  bool DrawYvdRoute();
  bool DrawMdfRoute();
  void SyncMapCursors();
  void actExportRouteExecute();
  // False (the click is refused) when the GPS panel is the only panel shown.
  bool controlGPSMouseDown();
  void pnlGPSClose();
  // WM_APP+4: a right click in the browser window Window.
  void BrowserRightClick(win::HWND Window);
  // ---- chart interaction ----
  // Points the chart's popup and note actions at the frame's actions; styles the chart's forms.
  void BindChartActions();
  // ---- item grid column sizing ----
  // The user sized a column of the item grid: a scope column keeps the width, written at once
  // as ScopeColumn<n>Width (n = its place in the column table + 1).
  void gridDetailsEndColumnSize(int ACol);
  // Writes one key of section dvOscilloscope at once: into the frame's settings when it has
  // them, else into the viewer settings file.
  void WriteScopeSetting(const std::string& Key, int Value);
  // ---- drag and drop onto the chart ----
  // A drag over or a drop on the chart, handed on to the owner (an item's value axis dragged out
  // of a chart comes with that chart as Source).
  vcl::TDragOverEvent OnScopeDragOver;
  vcl::TDragDropEvent OnScopeDragDrop;
  // ---- analysis windows: histogram ----
  // The histogram panel shown (its window made on first use, following the selected grid row)
  // or hidden.
  void ShowHistogramPanel(bool Show);
  TfrmHistograms* Histogram() const { return FHistogram; }
  // The histogram takes the item of the selected grid row (while its panel is shown).
  void UpdateHistogram();
  TfrmHistograms* FHistogram = nullptr;
  // ---- analysis windows: statistic ----
  // The statistic panel's window (made on first use) for the recording of the YVD items in the
  // current tab, or for a PIN set with live channels; false when there is neither.
  bool ShowStatisticPanel(bool Show);
  TfrmStatistic* Statistic() const { return FStatistic; }
  void ForgetStatisticSet();
  TfrmStatistic* FStatistic = nullptr;
  // ---- analysis windows: item data tables ----
  // A table of the item in the item-data panel, its tab selected; the tabs follow the tables.
  TfrmTable* ShowItemTable(TScopeCustomData& Item);
  // The "Item data" panel's content: the focused, selected row's table (not a calculated item).
  bool ItemDataPanelContent();
  void RefreshItemDataTabs();
  const std::vector<TfrmTable*>& ItemTables() const { return FItemTables; }
  std::vector<TfrmTable*> FItemTables;
  std::shared_ptr<bool> FItemTablesAlive = std::make_shared<bool>(true);

 private:
  // GPS map.
  void BuildGpsControls();
  bool InitGpsMap();
  bool WaitForMap(int State);
  bool RunMapScript(const std::string& Code);
  bool MapFailed();
  bool GpsNoData();
  void SwitchTrackOverlayOff();
  // The route drawn on the map (Show) or the tab's map state cleared; false when no route shows.
  bool GpsPanelContent(bool Show);
  // Caption, track overlay off and layout before the route goes on the map.
  void ShowRouteOnMap(int64_t Count);
  void WriteYvdPointsFile(TyvdRoot& Root, int Tab);
  void WriteMdfPointsFile(TmdfRoot& Root, TmdfCN& Gps);
  std::unique_ptr<IScopeGpsMap> FGpsMap;
  browser::THTMLWindow* FMapWindow = nullptr;

  friend struct TdvFrameScopeAccess;
  friend class TScopeFrameDataTarget;  // loads data files into the frame's pins
  struct TDeferred {
    std::function<void()> Work;
  };
  void BuildControls();
  void BuildActions();
  void ReadSettings(vcl::TCustomIniFile* Ini);
  IScopeSet* SetOf(TScopeSetKind Kind) const;
  int IndexOfItem(TScopeSetKind Kind, const TScopeCustomData* Item) const;
  TScopeCustomData* CreateCustomData(TScopeSetKind Kind, int Index);
  // The recording tab of an item's notes (its own tab, else the one shown; 0 outside YVD).
  int NoteTab(TScopeSetKind Kind, int Index) const;
  void FreeCustomData(void* Data);
  void HookSet(IScopeSet& Set, TScopeSetKind Kind);
  void ReleaseSet(TScopeSetKind Kind);
  void RedrawAfterAdding();
  // False when removals are confirmed and the user does not answer Yes.
  bool ConfirmRemoval(const std::string& Question) const;
  // Takes Given as the frame's set of its kind, or moves its items into the one held.
  template <class T>
  void ReplaceSet(std::unique_ptr<T>& Mine, std::unique_ptr<T>& Given, TScopeSetKind Kind);
  template <class T>
  void MergeSet(std::unique_ptr<T>& Mine, std::unique_ptr<T>& Given, TScopeSetKind Kind);
  // Runs Work now, or after the draw in progress (which it aborts).
  void RunOrDefer(std::function<void()> Work);
  void RunDeferred();
  void RemoveItemsOf(TScopeSetKind Kind, const void* Source);
  void RemoveAllOf(TScopeSetKind Kind);
  void FireEmptyScope();
  void DrawMdf(bool Reset);
  void DrawYvd(bool Reset);
  void DrawCs(bool Reset);
  void DrawPin(bool Reset);
  void PrepareItems(TScopeSetKind Kind, bool Reset);
  void FinishRanges(TScopeSetKind Kind);
  void SetScrollBar(int Max, int Page, int Position);
  void MdfSample(int Index, double Time, double Raw, double Phys);
  void YvdSample(int Index, int Lap, double Time, const std::vector<uint8_t>& Bytes);
  void PinSample(int Index, double TimeMs, double Value);
  // A live PIN item follows its channel's new samples while the set streams (or stops).
  void FollowLiveChannel(TScopeCustomData* Data, bool Follow);
  void LoadProgress(int Percent, bool& Abort);
  std::vector<double> CsTimeBase(int Index, double Start, double End, int Depth = 0);
  // A bound calculated input's value at T: the MDF channel's, or the calculated item's converted.
  bool CsInputValue(const void* Signal, double T, bool Raw, double& Value);
  std::vector<std::string> CsInputCacheFiles(const void* Signal, int Kind);
  // Recording signals bound to calculated inputs by the last binding.
  std::set<const void*> FBoundYvd;
  void BuildDtcLines();
  void FillCursorCells(int Row, TScopeCustomData* Item);
  void AddGridRow(TScopeCustomData& Item, const std::string& Name, const std::string& Unit,
                  const std::string& File, const std::vector<std::string>& Files, int& Running);
  void SetSelectedShown(bool Shown, bool All);
  void RefreshAfterGrouping();
  void ApplyRuleTable();

  vcl::TCustomIniFile* FSettings = nullptr;
  std::unique_ptr<IScopeMdfSet> FMdf;
  std::unique_ptr<IScopeYvdSet> FYvd;
  std::unique_ptr<IScopeCsSet> FCs;
  std::unique_ptr<IScopePinSet> FPin;
  std::unique_ptr<TVarlowBraskChartContainer> FContainer;
  std::vector<TScopeCustomData*> FGridItems;
  std::vector<TTabWindow> FTabWindows;
  std::vector<std::string> FDataFiles;
  std::vector<TVarlowBaseOutputPin*> FPins;
  std::vector<TDeferred> FDeferred;
  std::string FScopeName, FTitle = "Oscilloscope";
  const void* FTabRoot = nullptr;
  int FCurrentTab = 0, FScopeResolution = 1;
  double FShownStart = 0, FWindowStart = 0, FPendingStart = 0, FPendingEnd = 0;
  uint32_t FDrawStart = 0;
  bool FDrawing = false, FDrawnOnce = false, FFirstView = true, FLastDrawReset = false,
       FScrollBarSet = false, FGroupScalingPending = false, FHideNewYvd = false, FClearing = false,
       FHoldEmpty = false, FEmptyPending = false, FShowPoints = false, FUseOnlineMode = true,
       FDestroying = false, FAbortRead = false, FOnline = false, FOnlineSwitching = false,
       FPinInMemory = false;
  int FMdfTimeScroll = 0;
  int FGridMouseX = -1, FGridMouseY = -1, FDragAnchor = -1, FDragRow = -1;
  bool FDragBusy = false;  // 1: the time scroll bar counts MDF time steps, 2: milliseconds
  vcl::TNotifyEvent FOnExport, FOnShowData;
  // Measured widths of axis label texts, for the font they were measured in.
  struct TWidthFont {
    std::string Name;
    int Size = 0;
    vcl::TFontStyles Style;
  } FWidthFont;
  std::unordered_map<std::string, int> FTextWidths;

 public:
  // ---- track overlay (dvFrameScopeTrack.cpp) ----
  // Makes the overlay in pnlTrackOverlay (once) and loads the track of Root: a YVD root with
  // its tab, or an MDF root with -1. A failed load unchecks actTrackOverlay.
  bool ShowTrackOverlay(vcl::TObject* Root, int Tab);
  void HideTrackOverlay();
  TTrackOverlay* TrackOverlay() const { return FTrackOverlay; }
  // The track of the frame's recording (the current YVD tab, or the single MDF file shown)
  // loaded into the overlay (Show) or the overlay hidden; false when no track loads.
  bool TrackOverlayContent(bool Show);

 private:
  TTrackOverlay* FTrackOverlay = nullptr;  // owned by pnlTrackOverlay
  // ---- tool bars, panels, panel control and item search ----
 public:
  vcl::TPanel *generalToolbar = nullptr, *panelControlLeft = nullptr, *panelControlRight = nullptr,
              *pnlSearch = nullptr;
  vcl::TEdit* edtFind = nullptr;
  vcl::TSplitter *splitterLeft = nullptr, *splitterFiles = nullptr, *splitterExplorer = nullptr,
                 *splitterItemData = nullptr, *splitterStatistic = nullptr,
                 *splitterHistogram = nullptr, *splitterGPS = nullptr,
                 *splitterTrackOverlay = nullptr;
  // The tool bar button bound to an action (null when none).
  vcl::TButton* ButtonOf(vcl::TWinControl& Bar, const std::string& ActionName) const;
  // Places the shown controls of a tool bar left to right in their order.
  static void ArrangeToolbar(vcl::TWinControl& Bar);
  // Applies the checked panel actions to the panels, their splitters and close buttons.
  void LayoutPanels();
  int CountShownPanels() const;
  // The item menu for the current selection: group captions, display-mode checks.
  void PrepareItemMenu();
  void actFindNextExecute();
  void actFindPrevExecute();
  void SetItemVisible(const void* Signal, bool Visible);
  bool IsItemVisible(const void* Signal) const;

 private:
  enum TPanelKind : uint8_t {
    pkItems,
    pkFiles,
    pkExplorer,
    pkScope,
    pkItemData,
    pkStatistic,
    pkHistogram,
    pkGPS,
    pkTrackOverlay,
    pkCount
  };
  struct TPanelSlot {
    const char* Action;
    packs::TAdvPanel* Panel;
    vcl::TSplitter* Splitter;
    int Height;  // remembered while stacked; 0 none yet
  };
  void BuildToolbars();
  void BuildPanelControls();
  void BuildItemMenus();
  void BuildSearchBar();
  void BindPanelActions();
  TPanelSlot& Slot(TPanelKind Kind) { return FPanels[Kind]; }
  void PanelSwitched(TPanelKind Kind);
  // The content of a side panel shown or hidden; false when it has nothing to show.
  bool ShowPanelContent(TPanelKind Kind, bool Show);
  void LayoutLeftSide(bool GridShown);
  void LayoutRightSide();
  void FindItem(bool Forward);
  std::array<TPanelSlot, pkCount> FPanels{};
  int FLeftWidth = 275;
  bool FLayingOut = false;

  // ---- "General" bar: close, open, save, settings ----
 public:
  // Closes the frame's owner (OnCloseOwner, or releases the owner form).
  void CloseOwner();
  // The hub's recording window, then the file's items join the frame.
  void actOpenExecute();
  bool OpenRecordingFile(const std::string& File);

 private:
  void BuildGeneralActions();

  // ---- panel-control captions on hover ----
  // The panel-control buttons show their captions only while the pointer is over them.
  // True when the button's action has a picture in the action list's images: only such a
  // button hides its caption away from the pointer (one without a picture would show nothing).
  bool PanelButtonHasPicture(const vcl::TButton& Button) const;
  void PanelButtonEnter(vcl::TButton& Button);
  void PanelButtonLeave(vcl::TButton& Button);
  void timerControlLeaveTimer();
  std::array<vcl::TButton*, pkCount> FPanelButtons{};

  // ---- templates ----
 public:
  vcl::TPopupMenu* popupTemplates = nullptr;
  // Distinct file roots of the MDF, YVD and PIN items (0 while one of those sets is missing).
  int GetFileRootCount() const;
  void actTemplateSaveExecute();
  void actTemplateExecute();
  void Template1Click(int Index);
  // Writes the scope as a template; false when the file cannot be written.
  bool SaveTemplate(const std::string& FileName);
  void LoadTemplate(const std::string& FileName);

 private:
  void BindTemplateActions();
  void FillTemplateMenu();
  void ApplyTemplateItems(vcl::TCustomIniFile& Ini, const void* Root, bool Mdf);
  void ApplyTemplateSettings(vcl::TCustomIniFile& Ini);

  // ---- loaded files and item collections ----
 public:
  vcl::TPopupMenu* popupFiles = nullptr;
  int colFileId = 0, colFileName = 1, colFileOffset = 2, colFilePath = 3;
  void RefreshFilesGrid();
  // The common time offset of the file's items on the current tab; NaN when they differ or the
  // scope holds none of them.
  double GetFileTimeOffset(const std::string& FileName) const;
  std::string GetItemFileName(TScopeSetKind Kind, int Index) const;
  void UpdateScopeCaption();
  // The end of the data in seconds (at least 100 with calculated items).
  double GetDataEndTime() const;
  // The visible (or grid-selected) items of the frame's sets added to the given sets, which
  // are emptied first; MDF data channels only.
  void CollectVisibleItems(IScopeMdfSet& Mdf, IScopeYvdSet& Yvd, IScopePinSet& Pin,
                           IScopeCsSet& Cs) const;
  void CollectSelectedItems(IScopeMdfSet& Mdf, IScopeYvdSet& Yvd, IScopePinSet& Pin,
                            IScopeCsSet& Cs) const;
  int GetItemDisplayMode(const void* Signal) const;
  std::vector<int> SelectedFileRows() const;
  // "File properties" and a double click on a file row: the details of the focused row's file.
  void actFilePropertiesExecute();
  // The details form of a file that the MDF, YVD or calculated-signal reader has open.
  void ShowFileDetails(const std::string& File);

 private:
  void BuildFilesPanel();
  // The items of the files of the selected rows (or, with Files false, of the selected item
  // rows), in row order.
  std::vector<TScopeCustomData*> ItemsOfSelection(bool Files) const;
  void SetSelectionTimeOffset(bool Files);
  void ShowFiles(bool Shown);
  void actRemoveFileExecute();
  void actSelectAllFilesExecute();
  void actDeselectAllFilesExecute();
  void actInvertSelectionFilesExecute();
  std::vector<std::string> FFileRows;  // the file of each data row of the files grid
  // Mouse selection of the files grid: a press sets the anchor (Shift: range, Ctrl: toggle), a
  // move with the left button held over another data row selects from the anchor to it (Ctrl:
  // toggles the rows passed over).
  void gridFilesMouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
  void gridFilesMouseMove(vcl::TShiftState Shift, int X, int Y);
  void SelectFileRows(int From, int To, bool Selected);
  int FFilesAnchor = -1, FFilesLastRow = -1, FFilesMouseX = -1, FFilesMouseY = -1;
  bool FFilesMouseBusy = false;

  // ---- XY scatter plot and time-axis settings ----
 public:
  vcl::TPopupMenu* popupPlotItems = nullptr;
  const void* PlotXItem() const { return FPlotX; }
  // The scale of the time scroll bar in plot mode: positions are (X - X minimum) x scale.
  double PlotScrollScale() const { return FPlotScrollScale; }
  void actPlotExecute();
  void toolbtnShowPlotDropDown();
  void StartXYPlot(int Row);
  void StopXYPlot();
  void ShowXYPlot(bool Reset, double End, double Start);
  // Title of the bottom axis and the frame's time-axis format from the viewer settings.
  void ApplyTimeAxisSettings();
  // The scroll bar scale that keeps Width x scale inside 32 bits (1000 when it fits); 0 for a
  // width that is not finite.
  static double ScrollScaleFor(double Width);

 private:
  struct TXYSamples {
    std::vector<std::pair<double, double>> Points;  // (time s, physical value), in time order
  };
  // Every sample of the items of a set on the current tab, read through its range read.
  std::vector<TXYSamples> ReadAllSamples(TScopeSetKind Kind);
  void XYScrollChanged();
  const void* FPlotX = nullptr;
  TScopeSetKind FPlotXKind = skMdf;
  double FPlotXMin = 0, FPlotXMax = 0, FPlotScrollScale = 0;

  // ---- PIN items ----
 public:
  // Every PIN item, or those of one PIN file, leaves the scope once (its chart pin and node go
  // with the entry's release).
  void RemovePinItems();
  void RemovePinRoot(const void* Root);

  // ---- lap mode (dvFrameScopeLaps.cpp) ----
 public:
  // Left of the chart while lap mode is on: "cbLap<n>" check boxes and "clrLap<n>" colours.
  vcl::TPanel* pnlLapSelector = nullptr;
  // The laps compared: the source set here, else the track overlay.
  IScopeLaps* LapSource() const;
  void SetLapSource(IScopeLaps* Source);
  // Lap mode on with its laps drawn: the track overlay shown for exactly one file.
  bool LapView() const;
  void actLapViewExecute();
  // The lap source's laps changed: in lap mode the selector and the lap series follow.
  void LapsChanged();
  vcl::TCheckBox* LapCheck(int N) const;
  packs::TAdvColorSelector* LapColor(int N) const;
  // The recording's lap list the lap mode keeps (the shown root's, else the frame's own).
  const TdvLaps& RecordingLaps() const;

 private:
  void BuildLapControls();
  void BuildLapSelector(bool First);
  void CreateLapSeries();
  void CreateLapSeriesOf(TScopeCustomData& Item);
  // The item's lap series destroyed; without an item, every MDF and YVD item's.
  void FreeLapSeries(TScopeCustomData* Item);
  void UpdateRootLaps();
  void StoreLapChecks();
  void ApplyLapVisibility();
  // The item's lap series shown by their laps' flags while the item is shown.
  void ShowLapSeries(TScopeCustomData& Item);
  // Shows the whole recording again keeping cursors and chart switches, then fits the items.
  void RedrawLaps();
  void LapColorSelected(int N);
  int ShownFileCount() const;
  TdvLaps& LapList();
  // The draw's read of the current window for every lap (false outside the lap view).
  bool ReadLapData(TScopeSetKind Kind);
  // The lap view's window converted to the bottom axis' new kind (time or distance).
  void LapAxisSwitched();
  // The end of the lap view's window: the longest lap (in metres on the distance axis).
  double LapViewEnd() const;
  // The x of a sample at Time (s) in a lap: seconds since its start, or metres on the distance
  // axis; NaN outside the lap.
  double LapX(int Lap, double Time) const;
  IScopeLaps* FLapSource = nullptr;
  int FReadLap = -1;
  TdvLaps FOwnLaps;

  // ---- database pin mode (dvFrameScopeDb.cpp) ----
 public:
  // The owner's answer to a view change: the PIN data of [Start, End] at SecondsPerPixel.
  std::function<void(vcl::TDateTime Start, vcl::TDateTime End, int SecondsPerPixel)> OnUpdateDataDB;
  std::function<void(bool Visible, bool Moving, vcl::TDateTime Cursor1, vcl::TDateTime Cursor2)>
      OnCursorStatusChange;
  bool dbPinMode() const { return FDbPinMode; }
  // Pin layout with the time scroll bar over the owner's date window.
  void SetDbPinMode(bool Value);
  // Reset: the window of the dates Start to End, shown whole; otherwise the view from Start to
  // End milliseconds into it, asked of the owner.
  void SetDbWindow(bool Reset, double Start, double End);
  void RequestDbData();
  // The window holds more than the chart shows.
  bool dbZoomed() const;
  vcl::TDateTime DateEnd = 0;

 private:
  void FireCursorStatus(bool Moving);
  bool FDbPinMode = false;
  // ---- recording explorer (dvFrameScopeExplorer.cpp) ----
 public:
  // The names (without folder and extension) of the explorer's rows, in row order.
  const std::vector<std::string>& ExplorerNames() const { return FExplorerNames; }
  void gridExplorerDrawCell(int Col, int Row, const vcl::TRect& Rect, vcl::TGridDrawState State);
  // Shows the recording of the focused explorer row in place of the scope's one.
  void gridExplorerDblClick();
  // Item data tables of recording signals show the signal of Root with the same item handle.
  void RepointItemDataTables(const void* Root);

 private:
  void BuildExplorerPanel();
  // The explorer filled with the recordings like the scope's one; false when it cannot open.
  bool ExplorerContent(bool Show);
  // The recording root of the YVD items when they all come from one and no MDF item is shown.
  const void* SingleRecordingRoot() const;
  std::vector<std::string> FExplorerNames;
  std::string FExplorerFolder;

  // ---- recording tab switch and tab visibility (dvFrameScopeTabs.cpp) ----
 public:
  // The switch to recording tab NewTab (a collection index); AllowChange false when refused.
  void yvdTabsChange(int NewTab, bool& AllowChange);
  // Selects the collection's tab NewTab in the bar and switches to it.
  void SelectRecordingTab(int NewTab);
  // The collection index of the bar's selected tab; -1 when none is selected.
  int GetSelectedRecordingTab() const;
  // The bar offers the tabs holding enough samples (by the viewer settings), the first selected.
  void ApplyTabVisibility();
  void UpdateRecordingTabs() { ApplyTabVisibility(); }
  // The collection index of each bar tab, in bar order.
  const std::vector<int>& BarTabs() const { return FBarTabs; }

 private:
  void BuildRecordingTabActions();
  // The bar's tabs were filled for a recording: every tab in it, then the visibility rule.
  void RecordingTabsSetUp();
  void yvdTabsBarChanged();
  bool TabVisible(int Tab) const;
  std::vector<std::string> FTabCaptions;
  std::vector<int> FBarTabs;
  bool FTabsSetUp = false;

  // ---- vertical zoom and separate paging (dvFrameScopeZoom.cpp) ----
 public:
  vcl::TPopupMenu* popupSeparateItems = nullptr;
  // Every value axis concerned narrowed (Factor > 0) or widened by Factor of its half width.
  void ZoomVertical(double Factor);
  // A page-size menu item: "sep" + "5" ... "30" or "All".
  void sep5Click(const std::string& ItemName);
  void scrollSeparateModeChange();
  void timerSeparatorChangeTimer();
  // The separate scroll bar's hint for the page that would start at Position: the page's first
  // and last series names; empty when that page would run past the last stacked axis.
  std::string ScrollSeparateHint(int Position);
  // The first shown band follows the active series in the separate layout.
  void KeepActiveAxisInPage();
  // "Fit selected item(s) data": the toolbar's button fits every item row, the grid's menu the
  // selected rows.
  void actZoomResetVertExecute();
  // "Best fit": "Normal", then the fit.
  void actZoomResetBothExecute();
  // "Custom time zoom": the chart's window from the time-axis form.
  void actZoomCustomHorizExecute();
  // The bottom axis' number format and label step for a window VisibleSeconds wide.
  void UpdateTimeAxisFormat(double VisibleSeconds);
  // The grid menu opened: the next fit covers the selected rows only.
  void popupScopeGridPopup() { FFitAllItems = false; }

 private:
  void BuildZoomControls();
  bool FFitAllItems = true;

  // ---- item order and event-list groups (dvFrameScopeGrouping.cpp) ----
 public:
  // The grid's rows by name, ascending or descending; the sort button then offers the other.
  void SortItems(bool Descending);
  bool SortDescending() const { return FSortDescending; }
  void actGroupScalingByEventListExecute();

 private:
  void BuildGroupingControls();
  bool FSortDescending = false;

  // ---- event markers (dvFrameScopeEvents.cpp) ----
 public:
  // "Show events": the chart's markers follow the action (reloaded first in live-data mode).
  void actEventsExecute();
  // The chart's event markers rebuilt for the recording tab shown (or the single MDF file's
  // event list); "Show events" and the cursors keep their state and places.
  void LoadEventMarkers();

 private:
  void BuildEventControls();
  // Set while the markers are rebuilt: switching "Show events" back on then reloads nothing.
  bool FLoadingEventMarkers = false;

  // ---- calculated signals in the scope (dvFrameScopeCalculated.cpp) ----
 public:
  vcl::TPopupMenu *popupCS = nullptr, *popupCCS = nullptr;
  void actAddCalculatedExecute();
  void actEditCalculatedExecute();
  void popupCSPopup();
  // Replaces the scope's calculated signals by the signals of a container (none: the user
  // chooses one).
  void LoadCalculatedSignals(const std::string& FileName);
  void actClearCalculatedSignalsExecute();
  // A recent container of the load button's menu (Index 1 to 10).
  void Calculated1Click(int Index);

 private:
  void BuildCalculatedBar();
  // The grid, actions, chart events, layout and active series after the items changed.
  void RefreshAfterCalculatedChange();
  // ---- CAN database signal import and multiplexer import (dvFrameScopeImport.cpp) ----
 public:
  vcl::TPopupMenu* popupSignalDefinitions = nullptr;
  // The importer's choice of database signals decoded from the recording's CAN traffic.
  void actImportSignalsDBCExecute();
  // The signals of a binary signal-definitions file; nothing when it cannot be read whole.
  void ImportSignalDefinitions(const std::string& FileName);
  // Marks the recording's multiplexors and multiplexed signals after a CAN database.
  void actImportMUXExecute();
  void dbcTemplateLoadClick();
  void dbcTemplate1Click(vcl::TMenuItem* Item);

 private:
  void BuildImportControls();
  // Hands the recording's new signals to the frame ("Signals cannot be assigned!" without).
  void AddImportedSignals(std::unique_ptr<TyvdSignalSet> Set);
  // Refills the recent signal-definitions entries of the template menu.
  void FillDefinitionsMenu();
};

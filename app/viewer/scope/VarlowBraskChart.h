// TVarlowBraskChart: the chart of every oscilloscope view. One line series with its own value
// axis per shown signal, a time axis in seconds, two cursors, a joined layout (every value axis
// over the full height) and a separate layout (one band per signal, paged), live scrolling while
// samples stream in, and the scale changes of the scope's actions.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "chart/Chart.h"
#include "vcl/ActnList.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "viewer/scope/BraskFastLineSeries.h"
#include "viewer/scope/ScopeMarkers.h"
#include "viewer/scope/ScopeNote.h"

class TVarlowBraskChartContainer;
class TModuleScopeActions;
class TVarlowBraskNoteForm;

// A series under the mouse and the pixel where its hit test found it.
struct TSeriesHit {
  TBraskFastLineSeries* Series;
  int X, Y;
};

enum TMouseSelectionKind { msHorizontal, msVertical, msBoth };
using TMouseSelectionEvent = std::function<void(TMouseSelectionKind Kind, bool Reset, double Time0,
                                                double Time1, double Value0, double Value1)>;

class TVarlowBraskChart : public chart::TChart {
 public:
  static constexpr int kTraceColorCount = 18;
  explicit TVarlowBraskChart(vcl::TComponent* Owner);
  ~TVarlowBraskChart() override;

  std::array<vcl::TColor, kTraceColorCount> TraceColors;
  int TraceColorCount() const { return kTraceColorCount; }

  // Signals.
  TVarlowBraskFastLineInputPin* AddPin(TVarlowBaseOutputPinProperty* OutputPin);
  void RemovePin(TVarlowBraskFastLineInputPin* InputPin);
  int ConnectPins(const std::vector<TVarlowBaseOutputPinProperty*>& Pins,
                  TVarlowBraskChartContainer& Container);
  int PinCount() const;
  int NumberOfSeries() const { return PinCount(); }
  TBraskFastLineSeries* LineSeries(int Index) const;  // among the fast line series
  void ClearSeriesData();
  void ClearData();
  void PinVisibilityChanged();
  // Every value axis manual; a series without values gets the range 0 to 0.
  void ResetEmptyAxes();
  // Orders the line series and their value axes by item label, without regard to case.
  void SortByLabel();
  void BeginSeriesUpdate();
  void EndSeriesUpdate();
  void SetPaintingEnabled(bool Value);
  std::vector<TVarlowBaseOutputPinProperty*> ShownPins;

  // Modes forwarded to every series.
  bool SingleAxisMode() const { return single_; }
  void SetSingleAxisMode(bool V);
  bool StairMode() const { return stair_; }
  void SetStairMode(bool V);
  void SetAutoScaleMode(bool V);
  bool AutoScaleMode() const { return autoScale_; }
  void SetAnalysisMode(bool V);
  void SetSilentMode(bool V);
  bool SilentMode() const { return silent_; }
  void SetRealTimeMode(bool V);
  bool RealTimeMode() const { return realTime_; }
  void SetRealTimeRunMode(bool V);
  bool RealTimeRunMode() const { return realTimeRun_; }
  void SetFastDisplayMode(bool V);
  bool FastDisplayMode() const { return fastDisplay_; }

  // Time axis.
  double ScrollTimeDistance = 10.0;
  bool ScrollFollow = false;
  double LastTime = NAN, LiveStartTime = NAN;
  double LastAdvancedTime() const { return lastAdvanced_; }
  void SetTimeRange(double Time0, double Time1);
  void SetTime0(double V);
  void SetTime1(double V);
  double MaxTime() { return BottomAxis().Maximum(); }
  void SetScrollTime(double Seconds);
  void AdvanceTime(double Time);
  void ZoomIn();
  void ZoomOut();
  void ResetView();
  void StartOnline();
  void StopOnline();
  void StopRun();
  bool ScaleChanging = false;
  // Executed after a scale change (the owner's zoom-in action).
  std::function<void()> OnScaleChanged;

  // Layouts.
  void ShowJoined();
  void ShowSeparate();
  void JoinedLayoutNow();
  void SeparateLayoutNow();
  int VisibleValueAxisCount();
  bool SeparateLayout = false, JoinedLayout = true;
  std::string GroupFilter;
  int SeparatePageSize = 10, SeparateFirst = 0;
  int PointSymbol = 1, SymbolSize = 3;
  bool PointsOnly = false;
  void AutoFitValueAxes();

  // Cursors.
  std::vector<TScopeCursor*> CursorTools;
  bool CursorsVisible = false;
  double PendingCursor1 = NAN, PendingCursor2 = NAN;
  void ShowCursors();
  void ShowCursorsAt(double Time1, double Time2);
  void HideCursors();
  void MoveCursor(int Index, double Time);
  double Cursor1() const { return CursorTools.size() == 2 ? CursorTools[0]->XValue : NAN; }
  double Cursor2() const { return CursorTools.size() == 2 ? CursorTools[1]->XValue : NAN; }
  // Locked cursors move together: moving one puts the other at the distance cursor 1 - cursor 2
  // that they had when locking began (1.0 when it began without cursors).
  bool LockedCursors() const { return lockedCursors_; }
  void SetLockedCursors(bool Value);
  double LockedDistance = 1.0;
  vcl::TNotifyEvent OnChangeCursors;

  // Selection of value axes.
  chart::TChartAxis* SelectAxisAt(int X, int Y);

  std::function<void(TBraskFastLineSeries*)> OnLivePoint;

  // DTC lines (owned).
  std::vector<std::unique_ptr<TScopeDTCLine>> DTCLines;
  TScopeDTCLine* AddDtcLine(double Time, const std::string& Caption);
  void ClearDtcLines();
  bool ShowDTCs() const { return showDtcs_; }
  void SetShowDTCs(bool V);

  // Mouse: a press and a release report a selection rectangle (never zoom by themselves) or a
  // cursor move. AllowVerticalZoom lets Shift and Alt choose the direction in single-axis mode.
  bool AllowVerticalZoom = true;
  int SelectionMinPixels = 8;
  void ChartMouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
  void ChartMouseUp(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
  double TimeAtPixel(int X) { return BottomAxis().CalcPosPoint(X); }
  double ValueAtPixel(int Y) { return LeftAxis().CalcPosPoint(Y); }
  TMouseSelectionEvent OnMouseSelection;
  vcl::TNotifyEvent OnCursorChanged;
  // The settings and close buttons of a band in the separate layout (drawn only while assigned);
  // a release at the press point inside one reports that band's series.
  std::function<void(TBraskFastLineSeries*)> OnSettingsToolbtnClick, OnCloseToolbtnClick;
  // Marks a cursor as moved since the press (the cursor drag of the chart tools).
  void CursorMoved(int Index);
  vcl::TColor BandColor = 0xFFB3B3, MainBandColor = 0x00FFFF;
  vcl::TColor BackgroundColor = vcl::clWhite, ForegroundColor = vcl::clBlack;
  bool PaintingEnabled = true;
  // How the series list looked before drawing (the active series moves on top while drawn).
  bool ExchangePending() const { return exchanged_; }
  // Draws the chart; in the separate layout each band's title is written at its top left.
  void Paint(vcl::TCanvas& C) override;

  // ---- chart interaction: markers ----
  // Logger event lines (owned; the owner adds them).
  std::vector<std::unique_ptr<TScopeEvent>> EventLines;
  TScopeEvent* AddEventLine(const std::string& Caption, double Time);
  void ClearEventLines();
  bool ShowEvents() const { return showEvents_; }
  void SetShowEvents(bool V);
  // The sample locator: Time NaN removes it (every series gets its base colour back).
  std::unique_ptr<TSampleLocator> Locator;
  void SetSampleLocator(int Digits, const std::string& Caption, vcl::TObject* Signal, double Value,
                        double Time);
  bool ShowLocator() const { return showLocator_; }
  void SetShowLocator(bool V);
  // Markers follow the time range and size.
  void RefreshMarkers();

  // ---- chart interaction: owner's actions, popup, notes, mouse and keys ----
  // The owner's actions the popup menu shows (none: the item is hidden); the labels action also
  // gates series notes, the zoom-in action runs after a scale change.
  vcl::TCustomAction *extClearScopeAction = nullptr, *extSeparateAction = nullptr,
                     *extStepModeAction = nullptr, *extAxisModeAction = nullptr,
                     *extShowPointsAction = nullptr, *extCursorsModeAction = nullptr,
                     *extCursorsLockedModeAction = nullptr, *extShowLabelsAction = nullptr,
                     *extPrintAction = nullptr, *extZoomResetAction = nullptr,
                     *extZoomInAction = nullptr, *extZoomOutAction = nullptr,
                     *extBackgroundColorChange = nullptr, *extAxisColorChange = nullptr,
                     *extScopeToFile = nullptr, *extScopeToClipboard = nullptr;
  TModuleScopeActions* Actions() const { return actions_; }
  // Every form the chart makes (note editor, previews) is handed here first, for styling.
  std::function<void(vcl::TForm*)> OnCustomScopeFormInit;
  std::function<void(TScopeNote*)> OnScopeNoteAdd;
  std::function<void(chart::TChartAxis*)> OnAxisDoubleClick;
  // The visible line series whose hit test finds a pixel of the 5 x 5 square around (X, Y),
  // in series order, each with the first pixel found.
  std::vector<TSeriesHit> SeriesAt(int X, int Y);
  void CustomScopeFormInit(vcl::TForm* Form) {
    if (OnCustomScopeFormInit) OnCustomScopeFormInit(Form);
  }

  // Free notes (owned).
  std::vector<std::unique_ptr<TScopeNote>> ScopeNotes;
  // Asks for a text in the note editor and puts a free note at the pixel.
  void AddScopeNote(int X, int Y);
  // A free note at a time and 0-100 value, clickable like one the user added.
  TScopeNote* PutScopeNote(double Time, double Value, const std::string& Text);
  void ClearScopeNotes();
  void RepositionScopeNotes();
  void SetScopeNotesVisible(bool Value);
  void ScopeNoteClick(chart::TAnnotationTool* Note, vcl::TMouseButton Button,
                      vcl::TShiftState Shift, int X, int Y);
  // The note editor's delay: a double-clicked note is edited once the click is done.
  vcl::TTimer* NoteTimer;
  chart::TAnnotationTool* PendingNote() const { return pendingNote_; }
  void SetPendingNote(chart::TAnnotationTool* Note);
  // A note goes: it is no longer pending (nor the last clicked sample note).
  void NoteGone(const chart::TAnnotationTool* Note);
  // The open note editor (one at a time), closed by a double click on another note.
  TVarlowBraskNoteForm* OpenNoteForm = nullptr;
  void CloseOpenNoteForm();
  // The box of the last clicked sample note (a double click inside it places no cursors).
  vcl::TRect ClickedNoteRect{};

  void ChartMouseMove(vcl::TShiftState Shift, int X, int Y);
  void ChartKeyDown(vcl::Word& Key, vcl::TShiftState Shift);
  // Ctrl+click: the note of the series under the point (a pick list when several); false when
  // no series is there.
  bool SeriesNoteByClick(int X, int Y);
  // The item-select pick list while it is open.
  vcl::TForm* ItemSelect = nullptr;

 protected:
  // A drag and drop of the chart took the release: the press is over.
  void DoEndDrag(vcl::TObject* Target, int X, int Y) override;

 private:
  // The chart's own actions module, note timer and mouse and key handlers.
  void BindInteraction();
  void NoteTimerFire();
  void EditScopeNote(TScopeNote* Note);
  // Trouble code and event labels hide while a button is down.
  void SetTimeLineLabelsVisible(bool V);
  bool ReleaseSelection(vcl::TMouseButton Button, int X, int Y);
  TModuleScopeActions* actions_ = nullptr;
  bool showEvents_ = false, showLocator_ = false;
  chart::TAnnotationTool* pendingNote_ = nullptr;
  TScopeNote* grabbedNote_ = nullptr;
  chart::TChartAxis* grabbedAxisPtr_ = nullptr;
  chart::TChartAxis* lastPressedAxis_ = nullptr;
  bool axisDoubleClick_ = false;
  int lastMoveX_ = 0, lastMoveY_ = 0;
  TBraskFastLineSeries* SeriesOfAxis(const chart::TChartAxis* Axis) const;

 private:
  // The fast line series in list order, found again only when the series list changed.
  const std::vector<TBraskFastLineSeries*>& Lines() const;
  mutable std::vector<TBraskFastLineSeries*> lines_;
  mutable uint64_t linesVersion_ = UINT64_MAX;
  void BeforeDrawSeries();
  void DrawBandTitles(vcl::TCanvas& C);
  bool BandButtonAt(int X, int Y);
  void AfterDraw();
  void UpdateCursorValues();
  bool single_ = true, stair_ = false, autoScale_ = false, silent_ = false, realTime_ = false,
       realTimeRun_ = false, fastDisplay_ = false;
  double lastAdvanced_ = -1.0;
  uint32_t lastFit_ = 0;
  bool exchanged_ = false;
  bool showDtcs_ = false;
  bool pressed_ = false, grabbedAxis_ = false, cursorMoved_ = false;
  bool lockedCursors_ = false;
  int pressX_ = 0, pressY_ = 0;
  double pressTime_ = 0, pressValue_ = 0;
  TMouseSelectionKind zoomKind_ = msHorizontal;
  int savedActive_ = -1, savedPoints_ = -1;
};

// The lighter form of a trace colour: red and blue × 1.5, green × 1.2, each capped at 200.
vcl::TColor LighterTraceColor(vcl::TColor C);

// The scope frame's database pin mode: the frame shows PIN data its owner supplies for a date
// window. The time scroll bar counts milliseconds from the window's start date; a changed view
// asks the owner for its dates through OnUpdateDataDB, and the cursors report their dates
// through OnCursorStatusChange.
#include <algorithm>
#include <cmath>

#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

constexpr double kMsPerDay = 86400000.0;

int RoundMsOf(double Days) {
  const double ms = std::round(Days * kMsPerDay);
  return static_cast<int>(std::clamp(ms, 0.0, 2147483647.0));
}

}  // namespace

void TdvFrameScope::SetDbPinMode(bool Value) {
  if (Value && !FDbPinMode) {
    // The cursors report their dates while they move and when they are let go.
    TNotifyEvent moved = scope->OnChangeCursors, released = scope->OnCursorChanged;
    scope->OnChangeCursors = [this, moved](TObject* Sender) {
      if (moved) moved(Sender);
      FireCursorStatus(true);
    };
    scope->OnCursorChanged = [this, released](TObject* Sender) {
      if (released) released(Sender);
      FireCursorStatus(false);
    };
  }
  FDbPinMode = Value;
  SetRecordingMode(false);
  scope->SetRealTimeMode(false);
  scope->AllowVerticalZoom = !Value;
}

bool TdvFrameScope::dbZoomed() const {
  // The chart's time axis runs in seconds from the start date.
  return (DateEnd - DateBase) * kMsPerDay > scope->BottomAxis().Maximum() * 1000 + 0.5;
}

void TdvFrameScope::SetDbWindow(bool Reset, double Start, double End) {
  const int resolution = std::max(1, ScopeResolution());
  TNotifyEvent saved = scopeScrollBar->OnChange;
  scopeScrollBar->OnChange = nullptr;
  if (Reset) {
    // Start and End are dates: the scroll bar spans their milliseconds, all of it shown.
    DateBase = Start;
    DateEnd = End;
    const int span = RoundMsOf(End - Start);
    scopeScrollBar->SetParams(0, 0, span);
    scopeScrollBar->PageSize = span;
    scopeScrollBar->SmallChange = std::max(
        static_cast<int>(TfrmGlobal::RoundToInteger(static_cast<long double>(span) / resolution)),
        1);
    scopeScrollBar->SetPosition(0);
    scope->SetTimeRange(0, span / 1000.0);
  } else {
    // Start and End are milliseconds from the start date: at least a third of the resolution.
    const double width = std::max(End - Start, resolution / 3.0);
    const int from = static_cast<int>(std::clamp(std::round(Start), 0.0, 2147483647.0));
    scopeScrollBar->PageSize = static_cast<int>(std::round(width));
    scopeScrollBar->SetPosition(from);
    if (scopeScrollBar->Position() != from) scopeScrollBar->SetPosition(0);
    scope->SetTimeRange(Start / 1000, (Start + width) / 1000);
  }
  scopeScrollBar->OnChange = saved;
  if (!Reset) RequestDbData();
  timerHideScope->SetEnabled(false);
  scopeScrollBar->SetVisible(!FPins.empty());
  scope->SetPaintingEnabled(true);
  UpdateActiveSeries();
  SetSeparate(Separate());
  scope->SetAnalysisMode(FShowPoints);
  ApplyTimeAxisSettings();
  RestoreView = false;
  UpdateAxes();
}

void TdvFrameScope::RequestDbData() {
  if (!OnUpdateDataDB) return;
  const int resolution = std::max(1, ScopeResolution());
  const double position = scopeScrollBar->Position();
  const double width = std::max(resolution / 3.0, static_cast<double>(scopeScrollBar->PageSize));
  const TDateTime start = DateBase + position / kMsPerDay;
  const TDateTime end = DateBase + (position + width) / kMsPerDay;
  const int perPixel = std::max(
      static_cast<int>(TfrmGlobal::RoundToInteger((end - start) * kMsPerDay / resolution)), 1);
  OnUpdateDataDB(start, end, perPixel);
  timerHideScope->SetEnabled(false);
  scopeScrollBar->SetVisible(!FPins.empty());
  scope->SetTimeRange(position / 1000 - 0.01, (position + scopeScrollBar->PageSize) / 1000);
}

void TdvFrameScope::FireCursorStatus(bool Moving) {
  if (!FDbPinMode || !OnCursorStatusChange) return;
  const bool shown = Cursors();
  const double c1 = shown ? scope->Cursor1() : 0, c2 = shown ? scope->Cursor2() : 0;
  OnCursorStatusChange(shown, Moving, DateBase + c1 / 86400, DateBase + c2 / 86400);
}

/*
 * Shows output pins as line series with value axes over a common time axis, either overlaid in a
 * joined layout or stacked as bands. AddPin builds a series and hands it the chart's stored modes;
 * the layout methods then place the axes and set the layout flags that painting and button hits
 * depend on. Loops over pins go through a cached list of the line series, which follows the order
 * of the chart's series list. While drawing, the active series is moved to the end of that list
 * and put back afterwards. Cursors, DTC lines, event lines and the locator belong to the chart and
 * are freed before its series.
 */
#include "viewer/scope/VarlowBraskChart.h"

#include <algorithm>
#include <cmath>

#include "vcl/Dialogs.h"
#include "viewer/scope/VarlowBraskChartContainer.h"
#include "win/clock.h"

using namespace vcl;

// Red and blue grow by half and green by a fifth, each cut off at 200. 0x006080 has red 128 and
// green 96 and gives red 192 and green 115; a channel at 0 stays 0, and one above 200 drops to
// 200.
TColor LighterTraceColor(TColor C) {
  const int r = std::min(200, static_cast<int>(GetRValue(C) * 1.5));
  const int g = std::min(200, static_cast<int>(GetGValue(C) * 1.2));
  const int b = std::min(200, static_cast<int>(GetBValue(C) * 1.5));
  return RGB(r, g, b);
}

TVarlowBraskChart::TVarlowBraskChart(TComponent* Owner) : chart::TChart(Owner) {
  // TColor holds blue, green and red from the high byte to the low one, so 0x000080 is a dark red
  // and 0x800000 a dark blue.
  const TColor base[6] = {0x000080, 0x800000, 0x008000, 0x006080, 0x800070, 0x806000};
  for (int i = 0; i < 6; ++i) TraceColors[i] = base[i];
  // Each further colour comes from the one six places before it, so the loop has to run upwards.
  for (int i = 6; i < kTraceColorCount; ++i) TraceColors[i] = LighterTraceColor(TraceColors[i - 6]);
  auto& left = LeftAxis();
  left.AxisPen.Width = 1;
  left.AxisPen.Color = clWhite;
  left.SetMinMax(0, 100);
  left.Title.FontColor = clWhite;
  left.LabelsColor = clWhite;
  left.TicksColor = clWhite;  // the 0-100 axis stays unseen behind the value axes
  left.StartPosition = 2;
  left.EndPosition = 98;
  auto& bottom = BottomAxis();
  bottom.AxisPen.Width = 1;
  bottom.Title.Caption = "Time [seconds]";
  bottom.SetMinMax(0, 100);
  MinZoomPixels = 8;
  // These two handlers form a pair: the first reorders the series list for drawing and the second
  // restores it, so neither can be replaced alone.
  OnBeforeDrawSeries = [this](chart::TCustomChart*) { BeforeDrawSeries(); };
  OnAfterDraw = [this](chart::TCustomChart*) { AfterDraw(); };
  BindInteraction();
}

TVarlowBraskChart::~TVarlowBraskChart() {
  // Stopped first, so that no tick arrives while the chart is being taken apart.
  NoteTimer->SetEnabled(false);
  if (ItemSelect) {
    // The handler is dropped before the delete, so destroying ItemSelect does not call back into a
    // chart that is itself being destroyed.
    ItemSelect->OnDestroy = nullptr;
    delete ItemSelect;
  }
  HideCursors();
  ClearScopeNotes();
  Locator.reset();
  ClearEventLines();
  // The DTC lines leave the chart's tool list before they are freed with this object.
  ClearDtcLines();
  // The line series go while the chart is whole (each frees its axis and point series).
  for (int i = PinCount() - 1; i >= 0; --i) delete LineSeries(i);
}

// Refills the cache only when SeriesVersion has moved on since the last call. The returned
// reference is the cache itself, so a caller that adds, removes or exchanges series must not go on
// iterating over it.
const std::vector<TBraskFastLineSeries*>& TVarlowBraskChart::Lines() const {
  if (linesVersion_ != SeriesVersion()) {
    lines_.clear();
    for (int i = 0; i < SeriesCount(); ++i)
      if (auto* s = dynamic_cast<TBraskFastLineSeries*>(Series(i))) lines_.push_back(s);
    linesVersion_ = SeriesVersion();
  }
  return lines_;
}

int TVarlowBraskChart::PinCount() const { return static_cast<int>(Lines().size()); }

// An index out of range gives null. Loops bounded by PinCount can therefore use the result
// unchecked, as long as they do not change the series list.
TBraskFastLineSeries* TVarlowBraskChart::LineSeries(int Index) const {
  const auto& l = Lines();
  return Index >= 0 && Index < static_cast<int>(l.size()) ? l[Index] : nullptr;
}

// Gives null for a null pin. Otherwise the pin's limits, selection and cursors are copied to a new
// series, followed by colour, modes and recorded samples.
TVarlowBraskFastLineInputPin* TVarlowBraskChart::AddPin(TVarlowBaseOutputPinProperty* Out) {
  if (!Out) return nullptr;
  auto* s = new TBraskFastLineSeries(this, Out);
  TVarlowBraskFastLineInputPin* in = s->InputPin();
  s->SetMinimum(Out->Minimum());
  s->SetMaximum(Out->Maximum());
  s->SetActiveSeries(Out->ActiveSeries());
  s->SetSelected(Out->Selected());
  in->SetCursor1(Out->Cursor1());
  in->SetCursor2(Out->Cursor2());
  // The count already includes the series just made, so the third pin takes TraceColors[2]; past
  // the last colour the choice starts again from the first.
  const int n = PinCount();
  const TColor colour = TraceColors[(n - 1) % kTraceColorCount];
  s->SetColour(colour);
  s->BaseColour = colour;
  s->SetSilentMode(silent_);
  in->SetRealTimeMode(realTime_);
  in->RealTimeRunMode = realTimeRun_;
  // Only a pin of this type holds recorded samples. They are copied now, since otherwise the line
  // would lack what came before the pin was added.
  if (auto* buffered = dynamic_cast<TVarlowBaseOutputPin*>(Out)) {
    s->BeginUpdate();
    for (int i = 0; i < buffered->SampleCount(); ++i)
      s->AddXY(buffered->Sample(i).Time, buffered->Sample(i).Value);
    s->EndUpdate();
  }
  // With a single shared axis place, the first pin becomes the active one, so there is an axis to
  // show.
  if (single_ && n == 1) s->SetActiveSeries(true);
  Out->Chart = this;
  if (Visible()) {
    if (SeparateLayout)
      SeparateLayoutNow();
    else
      JoinedLayoutNow();
  }
  // Has to follow the layout: SeparateLayoutNow sets single_ to false, and the series must get the
  // value that holds afterwards.
  s->SetSingleAxisMode(single_);
  if (single_) s->Axis()->SetActiveSeries(s->ActiveSeries());
  return in;
}

void TVarlowBraskChart::RemovePin(TVarlowBraskFastLineInputPin* In) {
  // Only a pin of one of this chart's series is looked at.
  for (int i = 0; i < PinCount(); ++i)
    if (LineSeries(i)->InputPin() == In) {
      // The delete changes the list being looped over, so the loop must end right here.
      delete LineSeries(i);
      break;
    }
  if (PinCount() == 0) TopAxis().Title.Caption.clear();
  // Divides the plot again among the remaining bands: of three bands at a third each, two at half
  // the height are left.
  if (!JoinedLayout) SeparateLayoutNow();
  Invalidate();
}

// Returns the index of the first pin the container refuses, or -1. Pins before it stay connected
// and later ones are not tried, but the view is reset in either case.
int TVarlowBraskChart::ConnectPins(const std::vector<TVarlowBaseOutputPinProperty*>& Pins,
                                   TVarlowBraskChartContainer& Container) {
  SetAutoScaleMode(true);
  int refused = -1;
  for (size_t i = 0; i < Pins.size(); ++i)
    if (!Container.Add(Pins[i])) {
      refused = static_cast<int>(i);
      break;
    }
  JoinedLayoutNow();
  while (Zoomed()) UndoZoom();
  BottomAxis().Automatic = true;
  double last = 0;
  if (!Pins.empty())
    if (auto* p = dynamic_cast<TVarlowBaseOutputPin*>(Pins[0]); p && p->SampleCount() > 0)
      last = p->Sample(p->SampleCount() - 1).Time;
  AdvanceTime(last);
  // Repeated because the first call reached only the series that existed then, and AddPin does not
  // pass this mode on.
  SetAutoScaleMode(true);
  SeparateLayout = false;
  return refused;
}

// Empties the series but keeps them, including those that are not line series.
void TVarlowBraskChart::ClearSeriesData() {
  for (int i = SeriesCount() - 1; i >= 0; --i) Series(i)->Clear();
}

void TVarlowBraskChart::ClearData() {
  ClearSeriesData();
  SetTimeRange(0, 10);
}

void TVarlowBraskChart::PinVisibilityChanged() {
  if (!JoinedLayout) SeparateLayoutNow();
  for (int i = 0; i < PinCount(); ++i) {
    auto* band = LineSeries(i)->Axis() ? LineSeries(i)->Axis()->ColorBand() : nullptr;
    if (band) {
      // A start far above the end makes an empty range, which covers no value. The layout call
      // comes first because it switches colour bands on.
      band->StartValue = 9999999999999.0;
      band->EndValue = -9999999999999.0;
    }
  }
}

void TVarlowBraskChart::ResetEmptyAxes() {
  for (int i = 0; i < PinCount(); ++i) {
    TBraskFastLineSeries* s = LineSeries(i);
    if (!s->Axis()) continue;
    // Automatic scaling goes off for axes with data as well, which keep their present range; only
    // an axis without points is set to 0.
    s->Axis()->Automatic = false;
    if (s->Count() == 0) s->Axis()->SetMinMax(0, 0);
  }
}

void TVarlowBraskChart::SortByLabel() {
  // Exchange sort over the places the line series hold in the series list; the value axes of
  // the two series swap their places in the axis list with them.
  std::vector<int> places;
  for (int i = 0; i < SeriesCount(); ++i)
    if (dynamic_cast<TBraskFastLineSeries*>(Series(i))) places.push_back(i);
  // The cast holds throughout the sort: places lists line series only, and each exchange swaps two
  // of them, so the list needs no rebuilding. Labels are compared without regard to case.
  auto line = [this](int place) { return static_cast<TBraskFastLineSeries*>(Series(place)); };
  auto label = [&](int place) { return AnsiLowerCase(line(place)->ItemLabel()); };
  for (size_t a = 0; a < places.size(); ++a)
    for (size_t b = a + 1; b < places.size(); ++b)
      if (label(places[b]) < label(places[a])) {
        const int axisA = IndexOfCustomAxis(line(places[a])->Axis());
        const int axisB = IndexOfCustomAxis(line(places[b])->Axis());
        if (axisA < axisB)
          ExchangeCustomAxes(axisA, axisB);  // shared axes keep their place
        else if (axisB < axisA)
          ExchangeCustomAxes(axisB, axisA);
        ExchangeSeries(places[a], places[b]);
      }
}

// Must be matched by EndSeriesUpdate over the same series; one added in between would get an
// EndUpdate without its BeginUpdate.
void TVarlowBraskChart::BeginSeriesUpdate() {
  for (int i = 0; i < SeriesCount(); ++i) Series(i)->BeginUpdate();
}

void TVarlowBraskChart::EndSeriesUpdate() {
  for (int i = 0; i < SeriesCount(); ++i) Series(i)->EndUpdate();
}

// Switching off only sets the flag, which makes Paint return before it draws. Switching on also
// shows the chart and asks for the repaint that was left out.
void TVarlowBraskChart::SetPaintingEnabled(bool Value) {
  if (Value == PaintingEnabled) return;
  PaintingEnabled = Value;
  if (!Value) return;
  if (!Visible()) SetVisible(true);
  Invalidate();
}

// Builds a setter that stores the mode, passes it to the present line series and repaints. Call is
// pasted behind the series pointer and may use V, which lets some entries assign a field of the
// input pin instead of calling a method.
#define FORWARD_MODE(Setter, Field, Call)                     \
  void TVarlowBraskChart::Setter(bool V) {                    \
    Field = V;                                                \
    for (int i = 0; i < PinCount(); ++i) LineSeries(i)->Call; \
    Invalidate();                                             \
  }
FORWARD_MODE(SetSingleAxisMode, single_, SetSingleAxisMode(V))
FORWARD_MODE(SetAutoScaleMode, autoScale_, SetAutoScaleMode(V))
FORWARD_MODE(SetSilentMode, silent_, SetSilentMode(V))
FORWARD_MODE(SetFastDisplayMode, fastDisplay_, InputPin()->FastDisplayMode = V)
FORWARD_MODE(SetRealTimeRunMode, realTimeRun_, InputPin()->RealTimeRunMode = V)
#undef FORWARD_MODE

void TVarlowBraskChart::SetAnalysisMode(bool V) {
  // The chart keeps no copy of this mode, so a pin added later does not receive it from here.
  for (int i = 0; i < PinCount(); ++i) LineSeries(i)->SetAnalysisMode(V);
  Invalidate();
}

void TVarlowBraskChart::SetRealTimeMode(bool V) {
  realTime_ = V;
  // The run flag falls back to false whichever way the mode is switched, so
  // SetRealTimeRunMode(true) has to come after this call, as in StartOnline.
  realTimeRun_ = false;
  for (int i = 0; i < PinCount(); ++i) LineSeries(i)->InputPin()->SetRealTimeMode(V);
}

void TVarlowBraskChart::SetStairMode(bool V) {
  stair_ = V;
  for (int i = 0; i < PinCount(); ++i) LineSeries(i)->SetStairsActive(V);
  // A stepped line can have another value between two samples than a sloping one, so the cursor
  // readings are taken again.
  if (CursorTools.size() == 2) {
    UpdateCursorValues();
    if (OnChangeCursors) OnChangeCursors(this);
  }
}

void TVarlowBraskChart::SetTimeRange(double T0, double T1) { BottomAxis().SetMinMax(T0, T1); }

// A start at or beyond the present end is ignored. To go from 0-10 to 12-20, set the end to 20
// first and then the start to 12.
void TVarlowBraskChart::SetTime0(double V) {
  if (V < BottomAxis().Maximum()) BottomAxis().SetMinMax(V, BottomAxis().Maximum());
}

void TVarlowBraskChart::SetTime1(double V) {
  if (BottomAxis().Minimum() < V) BottomAxis().SetMinMax(BottomAxis().Minimum(), V);
}

// Sets the width of the time window and turns following on; -1 turns following off and leaves the
// axis alone. While running, the window is measured back from the end: with the end at 50, 20
// gives 30-50, and with the end at 12 it gives 0-20. Otherwise it is measured from the start, so 5
// becomes 5-25.
void TVarlowBraskChart::SetScrollTime(double S) {
  if (S == ScrollTimeDistance && ScrollFollow) return;
  if (S > 30 && realTimeRun_ &&
      MessageDlg("Updating more than 30 seconds of data in Online mode can slow down "
                 "application!\r\nAre you sure?",
                 mtWarning, mbYesNo, 0) != mrYes)
    return;
  // Set only after the early returns, so a refused question cannot leave it switched on.
  ScaleChanging = true;
  const bool hide = realTimeRun_ && Visible();
  if (hide) SetVisible(false);
  // A larger distance is ignored and the previous one stays in force.
  if (S <= 600) {
    ScrollTimeDistance = S;
    if (S == -1) {
      ScrollFollow = false;
    } else {
      ScrollFollow = true;
      auto& b = BottomAxis();
      if (realTimeRun_) {
        const double m = std::max(b.Maximum() - S, 0.0);
        b.SetMinMax(m, m + S);
      } else {
        b.SetMinMax(b.Minimum(), b.Minimum() + S);
      }
      if (OnScaleChanged) OnScaleChanged();
      if (extZoomInAction) extZoomInAction->Execute();
    }
  }
  if (hide) SetVisible(true);
  ScaleChanging = false;
}

// Moves the time axis along with the newest time T, and does nothing while no pins are shown.
// Following with a distance of 10, T = 9 leaves the axis alone and T = 20 gives 10-20.5, a small
// margin ahead of the data. Without following, the axis only grows: at 0-10, T = 11 gives 0-15.4,
// so it need not be rescaled for each sample.
void TVarlowBraskChart::AdvanceTime(double T) {
  if (ShownPins.empty()) return;
  lastAdvanced_ = T;
  auto& b = BottomAxis();
  const double d = ScrollTimeDistance;
  if (ScrollFollow) {
    if (T - 0.95 * d > 0) b.SetMinMax(T - d, T + 0.05 * d);
  } else if (T > b.Maximum() && T - b.Minimum() > 0) {
    b.SetMinMax(b.Minimum(), T + 0.4 * (T - b.Minimum()));
  }
}

void TVarlowBraskChart::ZoomIn() {
  // Only the flag is cleared; unlike HideCursors, this keeps the cursor tools.
  CursorsVisible = false;
  auto& b = BottomAxis();
  // A tenth of the span for each side, so 0-100 becomes 10-90.
  const double a = (b.Maximum() - b.Minimum()) / 2 * 0.2;
  b.SetMinMax(b.Minimum() + a, b.Maximum() - a);
}

void TVarlowBraskChart::ZoomOut() {
  CursorsVisible = false;
  auto& b = BottomAxis();
  const double a = (b.Maximum() - b.Minimum()) / 2 * 0.2;
  // The tenth is taken from the present span, so this does not exactly undo ZoomIn: 10-90 becomes
  // 2-98. The start never goes below 0.
  b.SetMinMax(std::max(0.0, b.Minimum() - a), b.Maximum() + a);
}

void TVarlowBraskChart::ResetView() {
  HideCursors();
  LeftAxis().SetMinMax(0, 100);
  // Automatic is on just for the Layout call, which works out the range; switching it off
  // afterwards keeps that range fixed.
  BottomAxis().Automatic = true;
  Layout();
  BottomAxis().Automatic = false;
}

void TVarlowBraskChart::StartOnline() {
  // Comes first because it clears the run flag, which the last line sets.
  SetRealTimeMode(true);
  HideCursors();
  BottomAxis().Title.Caption = "Time [seconds]";
  SetTimeRange(0, 10);
  SetRealTimeRunMode(true);
}

void TVarlowBraskChart::StopOnline() {
  SetRealTimeRunMode(false);
  BottomAxis().Automatic = true;
  Layout();
  BottomAxis().Automatic = false;
}

// Unlike StopOnline, this leaves the time axis where it is.
void TVarlowBraskChart::StopRun() { SetRealTimeRunMode(false); }

void TVarlowBraskChart::ShowJoined() {
  LeftAxis().Visible = true;
  JoinedLayoutNow();
}

void TVarlowBraskChart::ShowSeparate() {
  LeftAxis().Visible = false;
  SeparateLayoutNow();
}

namespace {
void OutOfSight(chart::TChartAxis& a) {
  // The negative start is also a mark: DrawBandTitles skips an axis whose StartPosition is below
  // 0.
  a.StartPosition = -500;
  a.EndPosition = -500;
  a.PositionPercent = -1;
}
}  // namespace

void TVarlowBraskChart::JoinedLayoutNow() {
  // SetSilentMode overwrites silent_, so the old value is kept here and put back at the end.
  const bool silent = silent_;
  SetSilentMode(true);
  AutoRepaint = false;
  JoinedLayout = true;
  LeftAxis().Visible = true;
  for (int i = 0; i < SeriesCount(); ++i) {
    auto* s = dynamic_cast<TBraskFastLineSeries*>(Series(i));
    if (!s || !s->Axis()) continue;
    TBraskFastChartAxis& a = *s->Axis();
    s->SetAxisBandsOn(false);
    if (!s->Active() || (!GroupFilter.empty() && s->GroupText != GroupFilter)) {
      OutOfSight(a);
      continue;
    }
    a.StartPosition = 0;
    a.EndPosition = 100;
    a.Title.Visible = true;
    a.LabelsVisible = true;
    a.LabelsInsideSpan = false;
    // The place follows the index in the whole series list, so index 0 gives 10 and index 2 gives
    // 18; other series in between leave gaps. In single-axis mode the axes share position 0 and
    // the place is only remembered.
    const double place = 10 + 4.0 * i;
    if (single_) {
      a.RememberedPosition = place;
      a.PositionPercent = 0;
    } else {
      a.PositionPercent = place;
    }
    s->SetColorBand(false);
  }
  SeparateLayout = false;
  AutoRepaint = true;
  SetSilentMode(silent);
  Invalidate();
}

// SeparateLayoutNow divides the plot by this count, so the tests for an empty item, a cleared pen
// and the group filter have to stay in step with the ones there.
int TVarlowBraskChart::VisibleValueAxisCount() {
  int n = 0;
  for (int i = 0; i < PinCount(); ++i) {
    TBraskFastLineSeries* s = LineSeries(i);
    if (!s->Axis() || s->EmptyItem() || s->Axis()->AxisPen.Style == psClear) continue;
    if (!GroupFilter.empty() && s->GroupText != GroupFilter) continue;
    ++n;
  }
  return n;
}

void TVarlowBraskChart::SeparateLayoutNow() {
  for (int i = 0; i < PinCount(); ++i) {
    TBraskFastLineSeries* s = LineSeries(i);
    s->SetColour(s->BaseColour);
  }
  AutoRepaint = false;
  const bool silent = silent_;
  SetSilentMode(true);
  // Each band needs an axis of its own, so single-axis mode is ended here and stays off after the
  // layout.
  SetSingleAxisMode(false);
  JoinedLayout = false;
  LeftAxis().Visible = false;
  const int n = VisibleValueAxisCount();
  // Band height in percent: three axes with a page size of 4 give 33.3 each, ten give 25. The test
  // for fewer than two also keeps a count of 0 out of the division.
  const double h = n < 2 ? 100.0 : 100.0 / std::min(n, SeparatePageSize);
  // When the bands fit on one page, an old scroll offset would push the first ones out of view.
  if (SeparatePageSize >= n) SeparateFirst = 0;
  int k = 0;
  for (int i = 0; i < PinCount(); ++i) {
    TBraskFastLineSeries* s = LineSeries(i);
    if (s->LapNumber != 0 || !s->Axis()) continue;
    TBraskFastChartAxis& a = *s->Axis();
    if (s->EmptyItem() || a.AxisPen.Style == psClear ||
        (!GroupFilter.empty() && s->GroupText != GroupFilter)) {
      OutOfSight(a);
      continue;
    }
    // k numbers the bands including those scrolled away. With SeparateFirst 2 and a page size of
    // 4, bands 2 to 5 are shown, and band 3 lies at 25-50.
    if (k < SeparateFirst || k >= SeparateFirst + SeparatePageSize) {
      OutOfSight(a);
    } else {
      // Labels stay inside the band, clear of the next band's.
      a.LabelsVisible = true;
      a.LabelsInsideSpan = true;
      a.Title.Visible = false;  // the band's title is written into the band after drawing
      a.StartPosition = h * (k - SeparateFirst);
      a.EndPosition = a.StartPosition + h;
      a.PositionPercent = 0;
      s->SetColorBand(true);
      s->SetAxisBandsOn(true);
    }
    ++k;
  }
  SeparateLayout = true;
  AutoRepaint = true;
  SetSilentMode(silent);
  Invalidate();
}

void TVarlowBraskChart::AutoFitValueAxes() {
  const uint32_t now = win::GetTickCount();
  // Fits at most once in 100 ms; 0 means no fit has been made yet. The unsigned subtraction stays
  // right when the tick count wraps: from 4294967280 to 20 it gives 36.
  if (lastFit_ != 0 && now - lastFit_ < 100) return;
  lastFit_ = now;
  for (int i = 0; i < PinCount(); ++i) {
    TBraskFastLineSeries* s = LineSeries(i);
    // LiveMin is NaN while there is nothing to fit, and the axis then keeps its range.
    if (!s->Axis() || std::isnan(s->LiveMin)) continue;
    // A tenth of the span is added on both sides, so 0-50 becomes -5 to 55. A flat line has no
    // span and would give an empty axis, hence the fixed 0.01 below: 5 gives 4.99-5.01.
    double lo = s->LiveMin - 0.1 * (s->LiveMax - s->LiveMin);
    double hi = s->LiveMax + 0.1 * (s->LiveMax - s->LiveMin);
    if (s->LiveMin == s->LiveMax) {
      lo = s->LiveMin - 0.01;
      hi = s->LiveMax + 0.01;
    }
    if (s->Axis()->Minimum() != lo || s->Axis()->Maximum() != hi) s->Axis()->SetMinMax(lo, hi);
  }
}

// ---- cursors ----

void TVarlowBraskChart::UpdateCursorValues() {
  for (int i = 0; i < PinCount(); ++i) {
    LineSeries(i)->RefreshCursorValues();
    LineSeries(i)->SetCursor1(Cursor1());
    LineSeries(i)->SetCursor2(Cursor2());
  }
}

// NaN for a time puts that cursor at its default place. The two tools are created together and
// removed together, so the list holds either none or both.
void TVarlowBraskChart::ShowCursorsAt(double T1, double T2) {
  if (CursorTools.empty()) {
    for (int n = 1; n <= 2; ++n) {
      CursorTools.push_back(new TScopeCursor(this, n));
    }
  }
  for (int n = 1; n <= 2; ++n) {
    const double t = n == 1 ? T1 : T2;
    if (std::isnan(t))
      CursorTools[n - 1]->PlaceDefault();
    else
      CursorTools[n - 1]->SetTime(t);
  }
  CursorsVisible = true;
  // The pending times serve once. They arrived here by value, so clearing them does not alter T1
  // and T2.
  PendingCursor1 = PendingCursor2 = NAN;
  UpdateCursorValues();
  if ((!std::isnan(T1) || !std::isnan(T2)) && OnChangeCursors) OnChangeCursors(this);
  Invalidate();
}

void TVarlowBraskChart::ShowCursors() { ShowCursorsAt(PendingCursor1, PendingCursor2); }

void TVarlowBraskChart::HideCursors() {
  for (auto* c : CursorTools) delete c;
  CursorTools.clear();
  CursorsVisible = false;
}

void TVarlowBraskChart::SetLockedCursors(bool Value) {
  // The distance is taken only on the change from unlocked to locked, with its sign: cursors at 2
  // and 5 give -3. Locking again while locked keeps the old distance.
  if (Value && !lockedCursors_ && CursorTools.size() == 2) LockedDistance = Cursor1() - Cursor2();
  lockedCursors_ = Value;
}

// Index is 0 or 1, and anything else is ignored. With a locked distance of -3, moving cursor 0 to
// 4 puts the other at 7, and moving cursor 1 to 10 puts the first at 7. Values are refreshed
// before the event, so its handler reads both new positions.
void TVarlowBraskChart::MoveCursor(int Index, double Time) {
  if (Index < 0 || Index >= static_cast<int>(CursorTools.size())) return;
  CursorTools[Index]->SetTime(Time);
  if (lockedCursors_ && CursorTools.size() == 2)
    CursorTools[1 - Index]->SetTime(Index == 0 ? Time - LockedDistance : Time + LockedDistance);
  UpdateCursorValues();
  if (OnChangeCursors) OnChangeCursors(this);
  Invalidate();
}

chart::TChartAxis* TVarlowBraskChart::SelectAxisAt(int X, int Y) {
  // The hit test needs current axis positions, so the layout is brought up to date first.
  Layout();
  chart::TChartAxis* hit = nullptr;
  for (int i = 0; i < PinCount(); ++i) {
    TBraskFastLineSeries* s = LineSeries(i);
    if (!s->Axis()) continue;
    // The search goes on after a hit: where axes overlap, each one hit selects its series, and the
    // last is returned.
    if (s->Axis()->HitTestAndNotify(X, Y)) {
      s->SetSelected(true);
      hit = s->Axis();
    }
  }
  return hit;
}

// ---- drawing ----

void TVarlowBraskChart::BeforeDrawSeries() {
  // exchanged_ blocks a second exchange before AfterDraw has undone the first, which would lose
  // the saved places.
  if (!JoinedLayout || exchanged_ || SeriesCount() < 2) return;
  for (int i = 0; i < SeriesCount(); ++i) {
    auto* s = dynamic_cast<TBraskFastLineSeries*>(Series(i));
    if (!s || !s->ActiveSeries()) continue;
    savedActive_ = i;
    savedPoints_ = IndexOfSeries(s->AnalysisSeries());
    AutoRepaint = false;
    // Later series are drawn over earlier ones, so the active line goes to the last place but one
    // and its points to the last.
    ExchangeSeries(savedActive_, SeriesCount() - 2);
    if (savedPoints_ >= 0) {
      // The first exchange may have moved the points. In B, A, P, D with A active, it gives B, P,
      // A, D, so P is now at 1 and not 2; the second then gives B, D, A, P.
      savedPoints_ = IndexOfSeries(s->AnalysisSeries());
      ExchangeSeries(savedPoints_, SeriesCount() - 1);
    }
    AutoRepaint = true;
    exchanged_ = true;
    return;
  }
}

namespace {

// The 10 x 10 pictures of the band buttons: a slider for the settings, a cross for closing.
void DrawBandButton(TCanvas& C, const TRect& R, bool Close, TColor Color) {
  C.Pen().Color = Color;
  C.Pen().Width = 1;
  C.Brush().Style = bsClear;
  C.Rectangle(R);
  if (Close) {
    // LineTo leaves out its end point, so the targets lie one pixel beyond the cross: in a 10 x 10
    // box the strokes run from 2,2 to 7,7 and from 7,2 to 2,7.
    C.MoveTo(R.Left + 2, R.Top + 2);
    C.LineTo(R.Right - 2, R.Bottom - 2);
    C.MoveTo(R.Right - 3, R.Top + 2);
    C.LineTo(R.Left + 1, R.Bottom - 2);
  } else {
    for (int y = R.Top + 3; y < R.Bottom - 2; y += 3) {
      C.MoveTo(R.Left + 2, y);
      C.LineTo(R.Right - 2, y);
    }
  }
}

}  // namespace

void TVarlowBraskChart::DrawBandTitles(TCanvas& C) {
  const TRect plot = ChartRect();
  for (int i = 0; i < PinCount(); ++i) {
    TBraskFastLineSeries* s = LineSeries(i);
    TBraskFastChartAxis* a = s->Axis();
    if (!a) continue;
    // Cleared before the skip below, so an axis without a visible band keeps no clickable
    // rectangle from an earlier drawing.
    a->SettingsButton = a->CloseButton = TRect{};
    if (a->StartPosition < 0 || s->LapNumber != 0) continue;
    // Turns the percentage into pixels: a plot from 20 to 420 with a start of 25 gives 120.
    const int top =
        plot.Top + static_cast<int>(std::ceil((plot.Bottom - plot.Top) * a->StartPosition / 100.0));
    C.Brush().Style = bsClear;
    C.Font().SetColor(a->TextColor());
    C.TextOut(plot.Left + 10, top + 5, a->Title.Caption);
    const int width = C.TextWidth(a->Title.Caption);
    if (OnSettingsToolbtnClick) {
      // The buttons follow the measured title: with the plot at 0 and a title 60 wide, settings
      // takes 75-85 and close 88-98.
      const int x = plot.Left + width + 15;
      a->SettingsButton = TRect{x, top + 8, x + 10, top + 18};
      DrawBandButton(C, a->SettingsButton, false, a->TextColor());
    }
    if (OnCloseToolbtnClick) {
      const int x = plot.Left + width + 28 + (OnSettingsToolbtnClick ? 0 : 15);
      a->CloseButton = TRect{x, top + 8, x + 10, top + 18};
      DrawBandButton(C, a->CloseButton, true, a->TextColor());
    }
  }
  C.Brush().Style = bsSolid;
}

bool TVarlowBraskChart::BandButtonAt(int X, int Y) {
  // The rectangles date from the last drawing of the bands and are not cleared by the joined
  // layout, so they count only in the separate one.
  if (!SeparateLayout) return false;
  auto inside = [X, Y](const TRect& R) {
    // Right and bottom edges are outside, and an empty rectangle is never hit.
    return R.Right > R.Left && X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom;
  };
  for (int i = 0; i < PinCount(); ++i) {
    TBraskFastLineSeries* s = LineSeries(i);
    TBraskFastChartAxis* a = s->Axis();
    if (!a) continue;
    if (OnSettingsToolbtnClick && inside(a->SettingsButton)) {
      // Returns straight after the handler, which may have removed the series, so neither s nor
      // the loop may be used again.
      OnSettingsToolbtnClick(s);
      return true;
    }
    if (OnCloseToolbtnClick && inside(a->CloseButton)) {
      OnCloseToolbtnClick(s);
      return true;
    }
  }
  return false;
}

void TVarlowBraskChart::Paint(TCanvas& C) {
  if (!PaintingEnabled) return;
  // Markers are refreshed before the base class draws them, while the band titles come after it,
  // so that the lines do not cover them.
  RefreshMarkers();
  chart::TChart::Paint(C);
  if (SeparateLayout) DrawBandTitles(C);
}

void TVarlowBraskChart::AfterDraw() {
  if (!exchanged_) return;
  AutoRepaint = false;
  // The exchanges are undone in reverse order, since savedPoints_ was looked up after the first
  // one: B, D, A, P goes back to B, P, A, D and then to B, A, P, D.
  if (savedPoints_ >= 0) ExchangeSeries(savedPoints_, SeriesCount() - 1);
  ExchangeSeries(savedActive_, SeriesCount() - 2);
  AutoRepaint = true;
  exchanged_ = false;
  savedActive_ = savedPoints_ = -1;
}

// ---- DTC lines ----

TScopeDTCLine* TVarlowBraskChart::AddDtcLine(double Time, const std::string& Caption) {
  // The chart keeps ownership, and the returned pointer ends with ClearDtcLines. Adding more lines
  // does not move the object, because the list holds only pointers.
  DTCLines.push_back(std::make_unique<TScopeDTCLine>(this, Caption, Time));
  return DTCLines.back().get();
}

void TVarlowBraskChart::ClearDtcLines() {
  DTCLines.clear();
  Invalidate();
}

void TVarlowBraskChart::SetShowDTCs(bool V) {
  showDtcs_ = V;
  for (auto& l : DTCLines) l->SetDtcLineVisible(V);
  Invalidate();
}

// ---- event lines and locator ----

TScopeEvent* TVarlowBraskChart::AddEventLine(const std::string& Caption, double Time) {
  EventLines.push_back(std::make_unique<TScopeEvent>(this, Caption, Time));
  return EventLines.back().get();
}

void TVarlowBraskChart::ClearEventLines() {
  while (!EventLines.empty()) EventLines.pop_back();
  Invalidate();
}

void TVarlowBraskChart::SetShowEvents(bool V) {
  showEvents_ = V;
  for (auto& e : EventLines) e->SetEventLineVisible(V);
  Invalidate();
}

void TVarlowBraskChart::SetShowLocator(bool V) {
  showLocator_ = V;
  // The setting is stored even while there is no locator to apply it to.
  if (Locator) {
    Locator->LocationLineVisible = V;
    Locator->Refresh();
  }
  Invalidate();
}

// A NaN time removes the locator. With a valid time but a NaN or infinite value, an existing
// locator stays where it was last placed.
void TVarlowBraskChart::SetSampleLocator(int Digits, const std::string& Caption,
                                         vcl::TObject* Signal, double Value, double Time) {
  if (std::isnan(Time)) {
    Locator.reset();
    Invalidate();
    return;
  }
  if (!Locator) Locator = std::make_unique<TSampleLocator>(this);
  if (!std::isnan(Value) && !std::isinf(Value))
    Locator->Place(Digits, Caption, Signal, Value, Time);
  Invalidate();
}

void TVarlowBraskChart::RefreshMarkers() {
  for (auto& l : DTCLines) l->UpdateVisibility();
  for (auto& e : EventLines) e->UpdateVisibility();
  if (Locator) Locator->Refresh();
}

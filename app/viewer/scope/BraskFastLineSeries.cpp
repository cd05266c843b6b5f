/*
 * Turns the samples that reach an input pin into points of a chart line, and keeps the line's
 * axis, point markers, cursor values and notes in step with it. The pin's Receive passes time and
 * value to ReceiveSample, which adds the point and, in real-time mode, trims old points and moves
 * the clock that all series of the chart share. Series fed by the same output pin share one axis,
 * so the axis outlives a series while another still uses it. The marker series draws the line's
 * own values, and the notes are placed again after the values are drawn.
 */
#include "viewer/scope/BraskFastLineSeries.h"

#include <algorithm>
#include <cmath>

#include "viewer/scope/VarlowBraskChart.h"

using namespace vcl;

// ---- value axis ----

TBraskFastChartAxis::TBraskFastChartAxis(TVarlowBraskChart* Chart, TBraskFastLineSeries* S)
    : chart::TChartAxis(Chart, false, true),
      Series(S),
      chart_(Chart),
      band_(std::make_unique<chart::TColorBandTool>(nullptr)),
      arrow_(std::make_unique<chart::TAxisArrowTool>(nullptr)) {
  band_->Axis = this;
  band_->StartValue = 9999999999999.0;
  band_->EndValue = -9999999999999.0;
  band_->Color = Chart->Color();
  band_->DrawBehind = true;
  band_->Transparency = 80;
  band_->Active = false;
  arrow_->Axis = this;
  arrow_->BrushColor = S->SeriesColor;
  arrow_->ScrollInverted = true;
  arrow_->SetParentChart(Chart);
  Title.Angle = 90;
  LabelsVisible = true;
  LabelsSize = 30;
  SetMinMax(-1, 1);
  AxisPen.Width = 1;
  AxisPen.Color = S->SeriesColor;
  TicksColor = S->SeriesColor;
  GridVisible = false;
  Title.FontColor = clBlack;
  LabelsColor = clBlack;
  colour_ = S->SeriesColor;
}

TBraskFastChartAxis::~TBraskFastChartAxis() {
  if (Series) Series = nullptr;
}

void TBraskFastChartAxis::UpdateTitle() {
  // A missing part shows as stars: label "Speed" without units gives "Speed  [***]".
  Title.Caption =
      (label_.empty() ? "***" : label_) + "  [" + (units_.empty() ? "***" : units_) + "]";
}
void TBraskFastChartAxis::SetItemLabel(const std::string& V) {
  label_ = V;
  UpdateTitle();
}
void TBraskFastChartAxis::SetItemUnits(const std::string& V) {
  units_ = V;
  UpdateTitle();
}

void TBraskFastChartAxis::SetAxisBandsOn(bool V) {
  // The band joins the chart when it is first turned on; turning it off only clears Active and
  // leaves it there.
  if (V) band_->SetParentChart(chart_);
  band_->Active = V;
}

void TBraskFastChartAxis::ApplyWidth() { AxisPen.Width = 1 + ((selected_ || active_) ? 1 : 0); }

void TBraskFastChartAxis::SetSelected(bool V) {
  selected_ = V;
  AxisPen.Width = V ? 2 : 1;
}

void TBraskFastChartAxis::SetActiveSeries(bool V) {
  active_ = V;
  // Axes in single-axis mode all sit at position 0, so an axis shows itself and its arrow only
  // while its series is the active one. Outside that mode visibility is left alone.
  if (single_) {
    Visible = V;
    arrow_->Active = V;
  }
  AxisPen.Width = 1 + (V ? 1 : 0);
  // An inactive band takes the chart's own colour and so blends into the background.
  band_->Color = V && Series ? Series->DimmedColour : chart_->Color();
}

void TBraskFastChartAxis::SetColour(TColor C) {
  colour_ = C;
  arrow_->BrushColor = C;
  AxisPen.Color = C;
  TicksColor = C;
  band_->Color = active_ && Series ? Series->DimmedColour : chart_->Color();
  FixedAxisColor = true;
}

void TBraskFastChartAxis::SetTextColor(TColor C) {
  Title.FontColor = C;
  LabelsColor = C;
}

// Adds p percent of the current span at each end: 10 turns 0..100 into -10..110. The same
// percentage again is ignored, so a repeated call does not widen the axis twice. Zero goes back to
// automatic scaling unless the axis is fixed.
void TBraskFastChartAxis::SetZoom(int p) {
  if (p == zoom_) return;
  zoom_ = p;
  if (p > 0) {
    const double lo = Minimum(), hi = Maximum(), a = p / 100.0 * (hi - lo);
    SetMinMax(lo - a, hi + a);
  } else if (p == 0 && !FixedAxis) {
    Automatic = true;
  }
}

void TBraskFastChartAxis::SetSingleAxisMode(bool V) {
  // Needed for the position: a second call with true would remember the 0 set below instead of the
  // real place.
  if (V == single_) return;
  single_ = V;
  if (V) {
    RememberedPosition = PositionPercent;
    arrow_->Active = false;
    // The axis stays hidden until SetActiveSeries(true) shows it.
    Visible = false;
    PositionPercent = 0;
  } else {
    PositionPercent = RememberedPosition;
    arrow_->Active = true;
    Visible = true;
  }
}

bool TBraskFastChartAxis::HitTestAndNotify(int X, int Y) {
  const bool hit = Clicked(X, Y);
  // A miss is reported as well, so a click elsewhere clears the selection.
  if (Series && Series->InputPin()) Series->InputPin()->ApplySelected(hit);
  return hit;
}

// ---- point series ----

TBraskAnalysisLineSeries::TBraskAnalysisLineSeries(TComponent* Owner, TBraskFastLineSeries* Line)
    : chart::TPointSeries(Owner), OwnerSeries(Line) {
  ShowInLegend = false;
  Pointer.Visible = false;
  SetActive(false);
}

void TBraskAnalysisLineSeries::SetActiveSeries(bool V) {
  if (!V) Pointer.HorizSize = Pointer.VertSize = 3;
}

void TBraskAnalysisLineSeries::SetColour(TColor C) {
  SeriesColor = C;
  Pointer.Color = C;
}

void TBraskAnalysisLineSeries::ShowPoints(int Symbol, int Size) {
  SetActive(true);
  Pointer.Visible = true;
  // A symbol outside the known styles, such as -1, keeps the style the markers have.
  if (Symbol >= 0 && Symbol < chart::kPointerStyleCount)
    Pointer.Style = static_cast<chart::TSeriesPointerStyle>(Symbol);
  Pointer.HorizSize = Pointer.VertSize = Size;
}

void TBraskAnalysisLineSeries::HidePoints() {
  SetActive(false);
  Pointer.Visible = false;
}

// ---- input pin ----

TVarlowBraskFastLineInputPin::TVarlowBraskFastLineInputPin(TVarlowBraskChart* Chart,
                                                           TBraskFastLineSeries* S)
    : TVarlowBaseInputPin(nullptr), Series(S) {
  this->Chart = Chart;
}

void TVarlowBraskFastLineInputPin::Receive(double V) {
  TOWFloatSinkPin::Receive(V);
  LastValue = V;
  // Samples usually come from the series' own output pin: known without a cast per sample.
  auto* out = Series && Series->OwnOutputPin() &&
                      SourcePin() == static_cast<pins::TOWFloatSourcePin*>(Series->OutputPin())
                  ? Series->OwnOutputPin()
                  : dynamic_cast<TVarlowBaseOutputPin*>(ConnectedPin());
  // The sample's time comes from the output pin, so a source of another type adds no point. In
  // SilentMode LastValue is still kept up to date, but the line does not grow.
  if (!out || !Series || !Series->Axis() || SilentMode) return;
  Series->ReceiveSample(out->LastSampleTime(), V);
}

// ---- line series ----

TBraskFastLineSeries::TBraskFastLineSeries(TVarlowBraskChart* Chart,
                                           TVarlowBaseOutputPinProperty* OutputPin)
    : chart::TFastLineSeries(Chart),
      chart_(Chart),
      output_(OutputPin),
      ownOutput_(dynamic_cast<TVarlowBaseOutputPin*>(OutputPin)) {
  // The input pin is made and connected first; the label, units and limits below are then read
  // from the output pin.
  input_ = std::make_unique<TVarlowBraskFastLineInputPin>(Chart, this);
  output_->Connect(input_.get());
  label_ = output_->ItemLabel();
  units_ = output_->ItemUnits();
  lineWidth_ = 1;
  PointsOnly = Chart->PointsOnly;
  lineStyle_ = psSolid;
  DrawAllPoints = true;
  FastPen = false;
  fixedAxis_ = output_->FixedAxis();
  fixedAxisColor_ = output_->FixedColorAxis();
  SeriesColor = fixedAxisColor_ ? output_->Colour() : clRed;
  SetParentChart(Chart);
  // The axis of a series fed by the same output pin, else a new one.
  for (int i = 0; i < Chart->PinCount(); ++i) {
    TBraskFastLineSeries* other = Chart->LineSeries(i);
    if (other != this && other->OutputPin() == output_ && other->Axis()) {
      axis_ = other->Axis();
      break;
    }
  }
  if (!axis_) {
    auto axis = std::make_unique<TBraskFastChartAxis>(Chart, this);
    // New axes stand 4 percent apart: a PinCount() of 1 gives 10, of 2 gives 14.
    axis->PositionPercent = 4.0 * Chart->PinCount() + 6;
    axis->RememberedPosition = axis->PositionPercent;
    axis->SetTextColor(Chart->BottomAxis().AxisPen.Color);
    axis_ = static_cast<TBraskFastChartAxis*>(Chart->AddCustomAxis(std::move(axis)));
  }
  SetCustomVertAxis(axis_);
  axis_->FixedAxis = fixedAxis_;
  points_ = new TBraskAnalysisLineSeries(nullptr, this);  // freed with this series
  points_->SetParentChart(Chart);
  points_->SetCustomVertAxis(axis_);
  points_->ShareValuesWith(*this);
  if (fixedAxis_) {
    SetMinimum(output_->Minimum());
    SetMaximum(output_->Maximum());
  }
  // The label and units were read before there was an axis; setting them again builds the title
  // and carries them to the axis.
  SetItemLabel(label_);
  SetItemUnits(units_);
  Chart->ShownPins.push_back(output_);
  // The sample notes follow the values once they are drawn.
  OnAfterDrawValues = [this](chart::TChartSeries*) { PlaceNotes(); };
  ApplyPen();
}

TBraskFastLineSeries::~TBraskFastLineSeries() {
  // The notes go first, because each note's destructor still calls Series->Chart().
  SampleNotes.clear();
  if (chart_) {
    bool shared = false;
    for (int i = 0; i < chart_->PinCount(); ++i) {
      TBraskFastLineSeries* other = chart_->LineSeries(i);
      if (other != this && other->Axis() == axis_) {
        shared = true;
        // The shared axis may point back at this series, so it is handed to one that stays;
        // otherwise its Series would dangle.
        other->Axis()->Series = other;
      }
    }
    // The line and its markers both let go of the axis before the chart removes it.
    SetCustomVertAxis(nullptr);
    if (points_) points_->SetCustomVertAxis(nullptr);
    if (axis_ && !shared) chart_->RemoveCustomAxis(axis_);
    auto& pins = chart_->ShownPins;
    // Only one entry is erased: another series of the same output pin has added its own.
    auto it = std::find(pins.begin(), pins.end(), output_);
    if (it != pins.end()) pins.erase(it);
  }
  axis_ = nullptr;
  SetParentChart(nullptr);
  delete points_;
  points_ = nullptr;
  if (input_) input_->Disconnect();
}

void TBraskFastLineSeries::SetItemLabel(const std::string& V) {
  label_ = V;
  Title = label_ + " [" + units_ + "]";
  if (axis_) axis_->SetItemLabel(V);
}

void TBraskFastLineSeries::SetItemUnits(const std::string& V) {
  units_ = V;
  Title = label_ + " [" + units_ + "]";
  if (axis_) axis_->SetItemUnits(V);
}

void TBraskFastLineSeries::SetColour(TColor C) {
  SeriesColor = C;
  // Only lap 0 colours the axis and the notes; a series of another lap changes just its line and
  // markers.
  if (axis_ && LapNumber == 0) axis_->SetColour(C);
  if (points_) points_->SetColour(C);
  if (LapNumber == 0)
    for (auto& n : SampleNotes) n->ShadowColor = n->FontColor = C;
  Repaint();
}

// The active series is drawn solid and one pixel wider than its set width, so a width of 1 becomes
// 2. PointsOnly clears the line in both cases.
void TBraskFastLineSeries::ApplyPen() {
  if (activeSeries_) {
    LinePen.Style = PointsOnly ? psClear : psSolid;
    LinePen.Width = lineWidth_ + 1;
  } else {
    LinePen.Style = PointsOnly ? psClear : lineStyle_;
    LinePen.Width = lineWidth_;
  }
}

void TBraskFastLineSeries::SetSelected(bool V) {
  selected_ = V;
  // Outside analysis mode a selection leaves the pen as ApplyPen set it and shows on the axis.
  if (analysis_) {
    LinePen.Width = V ? 2 : 1;
    LinePen.Style = PointsOnly ? psClear : psSolid;
  }
  if (axis_) axis_->SetSelected(V);
  if (points_) {
    points_->Selected = V;
    if (!Active()) points_->HidePoints();
  }
  Repaint();
}

void TBraskFastLineSeries::SetActiveSeries(bool V) {
  activeSeries_ = V;
  ApplyPen();
  if (axis_) {
    axis_->ColorBand()->Color = V ? DimmedColour : chart_->Color();
    axis_->SetActiveSeries(V);
  }
  if (points_) {
    // An empty item counts as inactive here, so its markers go back to size 3.
    points_->SetActiveSeries(V && !empty_);
    if (!Active()) points_->HidePoints();
  }
  Repaint();
}

void TBraskFastLineSeries::SetLineStyle(TPenStyle S) {
  lineStyle_ = S;
  ApplyPen();
}

void TBraskFastLineSeries::SetLineWidth(int W) {
  lineWidth_ = W;
  ApplyPen();
}

void TBraskFastLineSeries::SetAnalysisMode(bool V) {
  analysis_ = V;
  if (!points_) return;
  // Markers appear only while the line still has its BaseColour; any other colour hides them, even
  // in analysis mode.
  if (V && SeriesColor == BaseColour) {
    points_->ShowPoints(chart_->PointSymbol, chart_->SymbolSize);
    // The scale is frozen, and leaving the mode does not make it automatic again.
    if (axis_) axis_->Automatic = false;
  } else {
    points_->HidePoints();
  }
}

void TBraskFastLineSeries::SetAutoScaleMode(bool V) {
  if (!axis_) return;
  if (!V) {
    axis_->Automatic = false;
    // Turning automatic scaling off fits the axis to the data once and then holds it; a fixed axis
    // keeps its limits either way.
    if (!fixedAxis_) FitAxisToData();
  } else if (!fixedAxis_) {
    axis_->Automatic = true;
  }
}

void TBraskFastLineSeries::SetAxisBandsOn(bool V) {
  if (axis_) axis_->SetAxisBandsOn(V);
}

void TBraskFastLineSeries::SetSingleAxisMode(bool V) {
  if (axis_) axis_->SetSingleAxisMode(V);
}

void TBraskFastLineSeries::SetFixedAxis(bool V) {
  fixedAxis_ = V;
  if (axis_) axis_->FixedAxis = V;
}

void TBraskFastLineSeries::SetFixedAxisColor(bool V) {
  fixedAxisColor_ = V;
  if (axis_) axis_->FixedAxisColor = V;
}

void TBraskFastLineSeries::SetMinimum(double V) {
  minimum_ = V;
  // The axis moves only when the two limits form a range; otherwise the value just waits. Going
  // from 0..1 to 5..10, SetMinimum(5) is stored but not applied, as 5 is not below 1, and
  // SetMaximum(10) then applies both.
  if (axis_ && V < maximum_) axis_->SetMinMax(V, maximum_);
}

void TBraskFastLineSeries::SetMaximum(double V) {
  maximum_ = V;
  if (axis_ && minimum_ < V) axis_->SetMinMax(minimum_, V);
}

void TBraskFastLineSeries::SetZoom(int Percent) {
  if (!axis_) return;
  axis_->SetZoom(Percent);
  if (!fixedAxis_) axis_->Automatic = true;
}

void TBraskFastLineSeries::SetColorBand(bool V) {
  if (axis_) axis_->ColorBand()->Active = V;
}

void TBraskFastLineSeries::SetEmptyItem(bool V) {
  empty_ = V;
  if (axis_) axis_->AxisPen.Style = V ? psClear : psSolid;
}

void TBraskFastLineSeries::SetVisibleSeries(bool V) {
  SetActive(V);
  // Hiding turns the band off; showing keeps the state it has, so it does not turn the band on
  // again.
  if (axis_) axis_->ColorBand()->Active = V && axis_->ColorBand()->Active;
  if (points_ && !V) points_->HidePoints();
}

// Finds the line's value at T, interpolated or as the step that holds since the last point. With
// points (0, 10) and (1, 20), T = 0.25 gives 12.5 interpolated and 10 as a step. Before the first
// point or after the last the result is NaN. Times must ascend, since the search is binary.
double TBraskFastLineSeries::ValueAt(double T, bool StairsValue) {
  // Both results of the last lookup are kept. A lastT_ of NaN equals nothing, which is how Clear
  // and RefreshCursorValues force a new search.
  if (T == lastT_) return StairsValue ? lastStep_ : lastInterp_;
  const auto& x = XValues();
  const auto& y = YValues();
  double interp = NAN, step = NAN;
  const int n = Count();
  if (n >= 2) {
    // The last point c with x[c] <= T.
    auto it = std::upper_bound(x.begin(), x.end(), T);
    const int c = static_cast<int>(it - x.begin()) - 1;
    if (c >= 0 && x[c] == T) {
      interp = step = y[c];
    } else if (c >= 0 && c + 1 < n) {
      // x[c + 1] lies strictly after T, even among points of equal time, so the divisor is never
      // zero.
      interp = y[c] + (T - x[c]) * (y[c + 1] - y[c]) / (x[c + 1] - x[c]);
      step = y[c];
    }
  } else if (n == 1 && x[0] == T) {
    interp = step = y[0];
  }
  lastT_ = T;
  lastInterp_ = interp;
  lastStep_ = step;
  return StairsValue ? step : interp;
}

// Shared path of both cursors: looks up the value at T, caches it and writes it to the input pin
// through Write. The same time again does nothing. A NaN, where the line has no value, is written
// too.
void TBraskFastLineSeries::PlaceCursor(double T, double& CachedTime, double& CachedValue,
                                       void (TVarlowBaseInputPinProperty::*Write)(double)) {
  if (T == CachedTime && !std::isnan(CachedTime)) return;
  CachedTime = T;
  // The first call does the search, and the second is answered from the lookup it leaves behind.
  const double interp = ValueAt(T, false), step = ValueAt(T, true);
  CachedValue = Stairs ? step : interp;
  (input_.get()->*Write)(CachedValue);
}

void TBraskFastLineSeries::SetCursor1(double T) {
  PlaceCursor(T, c1t_, c1v_, &TVarlowBaseInputPinProperty::SetCursor1);
}

void TBraskFastLineSeries::SetCursor2(double T) {
  PlaceCursor(T, c2t_, c2v_, &TVarlowBaseInputPinProperty::SetCursor2);
}

void TBraskFastLineSeries::RefreshCursorValues() {
  lastT_ = NAN;
  const double t1 = c1t_, t2 = c2t_;
  // PlaceCursor skips a time it already has, so the cached times are cleared before the cursors
  // are set again. A cursor that was never placed is NaN and stays so.
  c1t_ = c2t_ = NAN;
  if (!std::isnan(t1)) SetCursor1(t1);
  if (!std::isnan(t2)) SetCursor2(t2);
}

void TBraskFastLineSeries::FitAxisToData() {
  double lo, hi;
  if (!axis_ || !MinMaxY(lo, hi)) return;
  // A tenth of the span is left free at each end: values from 0 to 10 give -1..11.
  double m = (hi - lo) / 10;
  // Flat data has no span, so the range is stretched to zero: a constant 5 gives -0.5..5.5 and a
  // constant -5 gives -5.5..0.5. All zeros give -1.2..1.2.
  if (m == 0) {
    if (hi > 0) {
      lo = 0;
      m = hi / 10;
    } else if (hi == 0) {
      lo = -1;
      hi = 1;
      m = 0.2;
    } else {
      lo = hi;
      hi = 0;
      m = -lo / 10;
    }
  }
  axis_->SetMinMax(lo - m, hi + m);
  if (input_->IsConnected()) {
    input_->SetMinimum(lo - m);
    input_->SetMaximum(hi + m);
  }
}

void TBraskFastLineSeries::Clear() {
  chart::TFastLineSeries::Clear();
  LiveMin = LiveMax = NAN;
  lastT_ = NAN;
}

void TBraskFastLineSeries::ReceiveSample(double Time, double Value) {
  TVarlowBraskChart& c = *chart_;
  double t = Time;
  // Outside real-time mode the sample keeps its own time, and the chart's live clock is not
  // touched.
  if (!input_->RealTimeMode()) {
    if (LapNumber == 0) AddXY(Time, Value);
  } else {
    // LastTime belongs to the chart, so a sample older than the latest one of any series is
    // dropped; an equal time passes.
    if (!std::isnan(c.LastTime) && Time < c.LastTime) return;
    c.LastTime = Time;
    // The clock above moves even while the run is off, so a run starts from its own first sample.
    if (!input_->RealTimeRunMode) return;
    // The first sample of a run, from whichever series, becomes time zero for all of them.
    if (std::isnan(c.LiveStartTime)) c.LiveStartTime = c.LastTime;
    if (std::isnan(LiveMin)) {
      LiveMin = LiveMax = Value;
    } else if (Value < LiveMin) {
      LiveMin = Value;
    } else if (Value > LiveMax) {
      LiveMax = Value;
    }
    t = c.LastTime - c.LiveStartTime;
    if (LapNumber == 0) {
      AddXY(t, Value);
      const double d = c.ScrollTimeDistance;
      const auto& x = XValues();
      // Trimming waits for more than two windows, so points go in batches and not with each
      // sample. With d = 10 and a point each second from 0, it first runs at t = 21: the first
      // point less than 12 back is 10, so 0 to 8 go and 9 stays to lead the line in.
      if (Count() > 10 && t - x[0] > 2 * d) {
        // Keep about 1.2 windows: drop all but one point before the first that is that recent.
        int i = 0;
        while (i < Count() && !(t - x[i] < 1.2 * d)) ++i;
        const int drop = std::max(0, i - 1);
        if (drop > 0) Delete(0, drop);
      }
    }
    c.AutoFitValueAxes();
  }
  // t is the time since the start of the run in real-time mode, else the sample's own time. Fast
  // display skips both the move of the chart and the callback.
  if (!input_->FastDisplayMode) {
    c.AdvanceTime(t);
    if (c.OnLivePoint) c.OnLivePoint(this);
  }
}

// ---- sample notes ----

TSampleNote::TSampleNote(TBraskFastLineSeries* S, double T, const std::string& Text)
    : chart::TAnnotationTool(nullptr), Series(S), Time(T) {  // owned by the series' list
  for (char c : Text)
    if (c != '\n') this->Text += c;
  FontSize = 8;
  BoxColor = S->Chart()->Color();
  FontColor = S->Axis() ? S->Axis()->AxisPen.Color : S->Colour();
  Rounded = false;
  Shadow = true;
  ShadowColor = FontColor;
  Callout.Color = FontColor;
  SetParentChart(S->Chart());
  Place();
}

// A pending edit of this note goes with it.
TSampleNote::~TSampleNote() { Series->Chart()->NoteGone(this); }

void TSampleNote::SetMarkVisible(bool V) {
  Active = V;
  Callout.Visible = V;
  // Place comes last, as it hides the callout again when the line has no value at the note's time.
  Place();
}

// Interpolates as ValueAt does, but without its cache: between (2, 10) and (4, 30) a note at 3
// gets 20. A hidden or empty series, or a time outside the points, gives NaN.
double TSampleNote::ValueAtTime() const {
  if (!Series->Active() || Series->Count() == 0) return NAN;
  const auto& x = Series->XValues();
  const auto& y = Series->YValues();
  if (Time < x.front() || Time > x.back()) return NAN;
  const auto later = std::upper_bound(x.begin(), x.end(), Time);
  const size_t i = static_cast<size_t>(later - x.begin());
  if (i > 0 && x[i - 1] == Time) return y[i - 1];
  if (later == x.end() || i == 0) return NAN;
  return y[i - 1] + (Time - x[i - 1]) * (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
}

void TSampleNote::Place() {
  double v = ValueAtTime();
  chart::TChartAxis* axis = Series->VertAxis();
  // A value below the axis is treated like a missing one.
  if (!std::isnan(v) && v < axis->Minimum()) v = NAN;
  if (std::isnan(v)) {
    // Moves the box out of sight to the left; Active stays as it is, so the note returns once its
    // value can be shown.
    Left = -900;
    Callout.Visible = false;
    return;
  }
  // The layout is brought up to date before the axes turn time and value into pixels.
  Series->Chart()->Layout();
  Callout.X = Series->HorizAxis()->CalcPosValue(Time);
  Callout.Y = axis->CalcPosValue(v);
  Callout.Visible = Active;
  Left = Callout.X + 11;
  Top = Callout.Y + 11;
}

TSampleNote* TBraskFastLineSeries::NoteAt(double Time) const {
  // The times are compared exactly, so callers have to pass the very time the note was made with.
  for (const auto& n : SampleNotes)
    if (n->Time == Time) return n.get();
  return nullptr;
}

// Keeps at most one note per time. Text for a time that has a note replaces its text, empty text
// deletes the note, and anything else adds one. Text of only spaces or line breaks counts as
// empty.
void TBraskFastLineSeries::SetNote(const std::string& Text, double Time) {
  std::string text;
  for (char c : Trim(Text))
    if (c != '\n') text += c;
  if (TSampleNote* n = NoteAt(Time)) {
    if (text.empty()) {
      // The list owns the note, so n is gone after this.
      SampleNotes.erase(std::find_if(SampleNotes.begin(), SampleNotes.end(),
                                     [n](const auto& p) { return p.get() == n; }));
    } else {
      n->Text = text;
      n->Place();
    }
    Repaint();
    return;
  }
  if (text.empty()) return;
  auto note = std::make_unique<TSampleNote>(this, Time, text);
  // The handler may keep this, since the series owns the note and clears its notes when it goes.
  note->OnClick = [this](chart::TAnnotationTool* N, vcl::TMouseButton B, vcl::TShiftState S, int X,
                         int Y) { SampleNoteClick(N, B, S, X, Y); };
  note->ShadowColor = Colour();
  note->SetMarkVisible(notesVisible_);
  TSampleNote* made = note.get();
  // Inserting before the first later note keeps the list in time order: 2 goes between 1 and 3.
  const auto later = std::find_if(SampleNotes.begin(), SampleNotes.end(),
                                  [Time](const auto& p) { return p->Time > Time; });
  SampleNotes.insert(later, std::move(note));
  // Called once the note is in the list, so NoteAt already finds it.
  if (OnAddLabel) OnAddLabel(made);
  Repaint();
}

void TBraskFastLineSeries::ClearNotes() {
  SampleNotes.clear();
  Repaint();
}

void TBraskFastLineSeries::PlaceNotes() {
  for (auto& n : SampleNotes) n->Place();
}

void TBraskFastLineSeries::SetNotesVisible(bool V) {
  notesVisible_ = V;
  for (auto& n : SampleNotes) n->SetMarkVisible(V);
  Repaint();
}

// The pin's notes setting shows or hides the series' notes (the chart end only; nothing is
// written back to the output pin, whose change this is).
void TVarlowBraskFastLineInputPin::ApplyNotesShow(bool V) {
  if (Series) Series->SetNotesVisible(V);
}

/*
 * Maps values to pixels through the axes and paints the chart from that mapping. Layout first
 * refreshes the automatic ranges from the active series and then fixes each axis' pixel span;
 * CalcPosValue, CalcPosPoint and the label code read that state, so it has to be current before
 * they are used. Paint lays out, then draws from back to front: backgrounds, rear tools, grid,
 * series, front tools, the zoom outline and the axes. Changes to the lists and ranges end in
 * Invalidate, which update brackets hold back. Zooming converts a dragged pixel rectangle into
 * manual axis ranges and keeps the former ones on a stack for undo.
 */
#include "chart/Chart.h"

#include <algorithm>
#include <cmath>

#include "vcl/SysUtils.h"

namespace chart {

using namespace vcl;

// ---- axis ----

TChartAxis::TChartAxis(TCustomChart* Chart, bool Horizontal, bool Custom)
    : chart_(Chart), horizontal_(Horizontal), custom_(Custom) {}

TChartAxis::~TChartAxis() = default;

void TChartAxis::SetMinMax(double Min, double Max) {
  // Written as a negation so that NaN is refused too. A refused range leaves Automatic as it was.
  if (!(Min <= Max)) return;
  Automatic = false;
  min_ = Min;
  max_ = Max;
  if (chart_) chart_->Invalidate();
}

void TChartAxis::AdjustMaxMin() {
  if (!Automatic || !chart_) return;
  bool any = false;
  double lo = 0, hi = 0;
  for (int i = 0; i < chart_->SeriesCount(); ++i) {
    TChartSeries* s = chart_->Series(i);
    if (!s->Active()) continue;
    double a, b;
    bool has = false;
    // An axis takes X or Y ranges according to its direction, and only from series that resolve to
    // this very axis. Series without a custom axis count towards the left one.
    if (horizontal_ && s->HorizAxis() == this) has = s->MinMaxX(a, b);
    if (!horizontal_ && s->VertAxis() == this) has = s->MinMaxY(a, b);
    if (!has) continue;
    lo = any ? std::min(lo, a) : a;
    hi = any ? std::max(hi, b) : b;
    any = true;
  }
  // With no data the last range stays, so the axis does not jump when its series are emptied or
  // hidden.
  if (!any) return;
  // A flat range would put every value on one end of the axis: a lone value of 5 gets the range 4
  // to 6, which centres it.
  if (lo == hi) {
    lo -= 1;
    hi += 1;
  }
  min_ = lo;
  max_ = hi;
}

void TChartAxis::Layout(const TRect& p) {
  // The spans run over the plot's pixels, last row and column included.
  const int w = p.Right - 1 - p.Left, h = p.Bottom - 1 - p.Top;
  if (horizontal_) {
    iStart_ = p.Left + static_cast<int>(std::lround(w * StartPosition / 100.0));
    iEnd_ = p.Left + static_cast<int>(std::lround(w * EndPosition / 100.0));
    // The plot's bottom is exclusive, so this is the first row below it, just as Top - 1 is the
    // last row above it.
    posAxis_ = OtherSide ? p.Top - 1 : p.Bottom;
  } else {
    iStart_ = p.Top + static_cast<int>(std::lround(h * StartPosition / 100.0));
    iEnd_ = p.Top + static_cast<int>(std::lround(h * EndPosition / 100.0));
    const int off = static_cast<int>(std::lround(w * PositionPercent / 100.0));
    // A standard axis stands just outside the plot, a custom one at its place inside.
    const int edge = custom_ ? 0 : 1;
    // For a plot from 40 to 388 with PositionPercent 0, the left axis stands at 39 and the right
    // one at 388, both just outside, while a custom axis stands at 40 or 387.
    posAxis_ = OtherSide ? p.Right - 1 - off + edge : p.Left + off - edge;
  }
}

int TChartAxis::CalcPosValue(double v) const {
  const double range = max_ - min_;
  // A zero range maps every value to the minimum end instead of dividing by zero.
  const double f = range == 0 ? 0 : (v - min_) / range;
  const double span = iEnd_ - iStart_;
  // Pixel rows grow downwards, so vertical values count back from iEnd_. With a range of 0 to 10
  // on rows 12 to 217, the value 2.5 gives 217 - 51.25 = 165.75, which rounds to 166.
  const double pos = horizontal_ ? iStart_ + f * span : iEnd_ - f * span;
  // NaN and infinite results would make the conversion to int undefined; they go to the minimum
  // end.
  if (!std::isfinite(pos)) return horizontal_ ? iStart_ : iEnd_;
  // Half away from zero, as lround, without the library call (the series draw calls this for
  // every point): the clamped value truncates exactly, and its fraction is exact.
  const double c = std::clamp(pos, -1e6, 1e6);
  int r = static_cast<int>(c);
  const double frac = c - r;
  if (frac >= 0.5)
    ++r;
  else if (frac <= -0.5)
    --r;
  return r;
}

// The inverse of CalcPosValue, without rounding or clamping: a pixel beyond the span gives a value
// beyond the range. An axis without length answers its minimum.
double TChartAxis::CalcPosPoint(int p) const {
  const double span = iEnd_ - iStart_;
  if (span == 0) return min_;
  const double f = horizontal_ ? (p - iStart_) / span : (iEnd_ - p) / span;
  return min_ + f * (max_ - min_);
}

bool TChartAxis::Clicked(int X, int Y) const {
  if (!Visible) return false;
  if (horizontal_) return std::abs(Y - posAxis_) <= 3 && X >= iStart_ && X <= iEnd_;
  return std::abs(X - posAxis_) <= 3 && Y >= iStart_ && Y <= iEnd_;
}

String TChartAxis::LabelText(double Value) { return FormatFloat("0.###", Value); }

String TChartAxis::FormatLabel(double Value) const {
  return ValueFormat.empty() ? LabelText(Value) : FormatFloat(ValueFormat, Value);
}

int TChartAxis::LabelSpacing(TCanvas& c, const std::vector<double>& Values) const {
  // Vertical labels stack by height, which the text "0" stands for, so the values need no
  // measuring.
  if (!horizontal_) return c.TextHeight("0") + 2;
  int w = 0;
  for (double v : Values) w = std::max(w, c.TextWidth(FormatLabel(v)));
  return w + 8;
}

std::vector<double> TChartAxis::LabelValues(TCanvas& c) const {
  std::vector<double> out;
  const double range = max_ - min_;
  const int span = std::abs(iEnd_ - iStart_);
  // The negated test also turns away NaN. Past this point the logarithm and the divisions by range
  // and span are well defined.
  if (!(range > 0) || !std::isfinite(range) || span <= 0) return out;
  // The first step of the 1-2-5 series at or above a fifth of the range.
  const double raw = range / 5;
  // For a range of 37, raw is 7.4 and mag 1. None of 1, 2 and 5 reaches 7.4, so k wraps and the
  // step becomes 10. For a range of 10, raw is 2 and the step is 2.
  double mag = std::pow(10.0, std::floor(std::log10(raw)));
  int k = 0;
  const double factors[] = {1.0, 2.0, 5.0};
  while (k < 3 && factors[k] * mag < raw * (1 - 1e-12)) ++k;
  if (k == 3) k = 0, mag *= 10;
  // Labels kept inside the span have their centres half a label height inside its ends.
  double lo = min_, hi = max_;
  if (LabelsInsideSpan && !horizontal_) {
    // Half a label height plus one pixel, converted into axis units by range / span.
    const double half = (c.TextHeight("0") / 2.0 + 1) * range / span;
    lo += half;
    hi -= half;
    // The span is too short for even one label.
    if (!(lo <= hi)) return out;
  }
  auto values = [&](double step) {
    // By index, not by adding up: a step below the values' precision cannot loop for ever.
    std::vector<double> v;
    // The first multiple of step at or above lo. The small tolerances here and in n keep a label
    // that rounding would push just past an end. From 3 to 37 with step 10, first is 10 and n is
    // 3, giving 10, 20 and 30.
    const double first = std::ceil(lo / step - 1e-9) * step;
    const double n = std::floor((hi - first) / step + 1e-9) + 1;
    for (int i = 0; i < std::min(n, 64.0); ++i) {
      const double x = first + i * step;
      // Rounding residue next to zero would otherwise be passed on to the label text.
      v.push_back(std::fabs(x) < step * 1e-9 ? 0 : x);
    }
    return v;
  };
  // Wider steps until neighbouring labels leave room for one another (or one label is left).
  std::vector<double> closer;
  for (;;) {
    // Increment is only a lower bound. While it exceeds the 1-2-5 step the labels repeat
    // unchanged, until the growing step overtakes it.
    const double step = std::max(factors[k] * mag, Increment);
    out = values(step);
    // A wider step can miss a short range altogether. From 12 to 14, step 2 gives 12 and 14; if
    // they stand too close, step 5 gives nothing, and 12 alone is kept.
    if (out.empty() && !closer.empty()) {
      out = {closer.front()};  // one of the labels that stood too close
      break;
    }
    // step / range * span is the pixel distance between neighbours: step 2 in a range of 10 on 205
    // pixels is 41.
    if (out.size() <= 1 || step / range * span >= LabelSpacing(c, out)) break;
    closer = out;
    if (++k == 3) k = 0, mag *= 10;
  }
  // A span shorter than the first step: the roundest value inside it, alone.
  if (out.empty()) {
    // Walks the steps down again, this time without Increment, until one of them hits the range.
    // The number of tries is bounded, so the result may still be empty.
    for (int i = 0; i < 60 && out.empty(); ++i) {
      if (--k < 0) k = 2, mag /= 10;
      out = values(factors[k] * mag);
    }
    if (out.size() > 1) out.resize(1);
  }
  if (LabelsInsideSpan) {
    // Only labels whose text lies within the span: stacked axes keep their labels apart.
    const int lo = std::min(iStart_, iEnd_), hi = std::max(iStart_, iEnd_) + 1;
    // Tested on final pixels, because horizontal labels were not trimmed above and differ in
    // width. The lo and hi here are pixel bounds, hi exclusive, and hide the value bounds of the
    // same names.
    std::erase_if(out, [&](double v) {
      const int size = horizontal_ ? c.TextWidth(FormatLabel(v)) : c.TextHeight("0");
      const int from = CalcPosValue(v) - size / 2;
      return from < lo || from + size > hi;
    });
  }
  return out;
}

bool TChartAxis::OnScreen() const {
  if (!chart_) return true;
  const int extent = horizontal_ ? chart_->ClientWidth() : chart_->ClientHeight();
  // Only the extent along the axis counts. An axis pushed sideways out of the client area still
  // passes.
  return std::max(iStart_, iEnd_) >= 0 && std::min(iStart_, iEnd_) <= extent;
}

void TChartAxis::DrawGrid(TCanvas& c, const TRect& p) {
  if (!Visible || !GridVisible || !OnScreen()) return;
  // Grid lines stand at label values, measured in whatever font the canvas holds at this moment.
  const std::vector<double> labels = LabelValues(c);
  c.Pen().Color = GridColor;
  c.Pen().Width = 1;
  c.Pen().Style = psDot;
  for (double v : labels) {
    const int at = CalcPosValue(v);
    if (horizontal_) {
      c.MoveTo(at, p.Top);
      c.LineTo(at, p.Bottom);
    } else {
      c.MoveTo(p.Left, at);
      c.LineTo(p.Right, at);
    }
  }
  // The pen is shared with everything drawn later, which should not inherit the dots.
  c.Pen().Style = psSolid;
}

void TChartAxis::Draw(TCanvas& c) {
  if (!Visible || !OnScreen()) return;
  if (AxisPen.Style != psClear) {
    // A custom axis stands inside the plot: its line (however wide) stays there.
    if (custom_ && chart_) c.SetClipRect(chart_->ChartRect());
    c.Pen().Assign(&AxisPen);
    if (horizontal_) {
      // The end is one past iEnd_ because LineTo by convention leaves out its last pixel.
      c.MoveTo(iStart_, posAxis_);
      c.LineTo(iEnd_ + 1, posAxis_);
    } else {
      c.MoveTo(posAxis_, iStart_);
      c.LineTo(posAxis_, iEnd_ + 1);
    }
    // Ticks and labels may reach outside the plot, so the clip for a custom axis' line must be
    // gone before they are drawn.
    c.ResetClip();
  }
  c.Brush().Style = bsClear;
  // The direction in which ticks and labels point away from the axis line: down for the bottom
  // axis, up for the top, left for the left and right for the right.
  const int dir = horizontal_ ? (OtherSide ? -1 : 1) : (OtherSide ? 1 : -1);
  int labelExtent = 0;
  for (double v : LabelValues(c)) {
    const int at = CalcPosValue(v);
    c.Pen().Color = TicksColor;
    c.Pen().Width = 1;
    if (horizontal_) {
      c.MoveTo(at, posAxis_);
      c.LineTo(at, posAxis_ + 4 * dir);
    } else {
      c.MoveTo(posAxis_, at);
      c.LineTo(posAxis_ + 4 * dir, at);
    }
    // Hiding the labels keeps the ticks. labelExtent then stays 0 and a horizontal title moves
    // closer.
    if (!LabelsVisible) continue;
    const String text = FormatLabel(v);
    c.Font().SetColor(LabelsColor);
    const int tw = c.TextWidth(text), th = c.TextHeight(text);
    labelExtent = std::max(labelExtent, horizontal_ ? th : tw);
    if (horizontal_)
      c.TextOut(at - tw / 2, dir > 0 ? posAxis_ + 6 : posAxis_ - 6 - th, text);
    else
      c.TextOut(dir < 0 ? posAxis_ - 6 - tw : posAxis_ + 6, at - th / 2, text);
  }
  if (Title.Visible && !Title.Caption.empty()) {
    c.Font().SetColor(Title.FontColor);
    const int tw = c.TextWidth(Title.Caption), th = c.TextHeight(Title.Caption);
    // Labels begin 6 pixels from the line, so the 8 leaves 2 clear pixels before a horizontal
    // title. A positive LabelsSize replaces the measured extent and holds the title still while
    // labels change.
    const int gap = (LabelsSize > 0 ? LabelsSize : labelExtent) + 8;
    if (horizontal_)
      c.TextOut((iStart_ + iEnd_) / 2 - tw / 2, dir > 0 ? posAxis_ + gap : posAxis_ - gap - th,
                Title.Caption);
    else if (dir < 0)  // written across, above the axis span, kept inside the chart
      c.TextOut(std::max(0, posAxis_ - tw - 2), std::max(0, iStart_ - th - 1), Title.Caption);
    else
      c.TextOut(std::min(posAxis_ + 2, (chart_ ? chart_->ClientWidth() : posAxis_ + 2 + tw) - tw),
                std::max(0, iStart_ - th - 1), Title.Caption);
  }
  c.Brush().Style = bsSolid;
}

// ---- chart ----

TCustomChart::TCustomChart(TComponent* Owner)
    : TCustomControl(Owner),
      left_(std::make_unique<TChartAxis>(this, false, false)),
      right_(std::make_unique<TChartAxis>(this, false, false)),
      top_(std::make_unique<TChartAxis>(this, true, false)),
      bottom_(std::make_unique<TChartAxis>(this, true, false)) {
  right_->OtherSide = true;
  right_->Visible = false;
  top_->OtherSide = true;
  top_->Visible = false;
  SetColor(clWhite);
  SetBounds(0, 0, 400, 250);
}

TCustomChart::~TCustomChart() {
  // Comes first so that the removals below do not ask for repaints of a chart that is going away.
  Destroying_();
  // Leaving the chart takes an entry out of the list, so both loops run over copies. Series and
  // tools are detached here, not deleted.
  for (TChartSeries* s : std::vector<TChartSeries*>(series_)) s->SetParentChart(nullptr);
  for (TChartTool* t : std::vector<TChartTool*>(tools_)) t->SetParentChart(nullptr);
}

TRect TCustomChart::ChartRect() const {
  // The maxima keep the rectangle from turning inside out when the control is smaller than its
  // margins; it becomes empty instead.
  return Rect(MarginLeft, MarginTop, std::max(MarginLeft, ClientWidth() - MarginRight),
              std::max(MarginTop, ClientHeight() - MarginBottom));
}

TChartAxis* TCustomChart::AddCustomAxis() {
  custom_.push_back(std::make_unique<TChartAxis>(this, false, true));
  Invalidate();
  return custom_.back().get();
}

TChartAxis* TCustomChart::AddCustomAxis(std::unique_ptr<TChartAxis> Axis) {
  // Ownership has already passed in, so a refused axis is destroyed on return and the caller's raw
  // pointers to it are dead.
  if (!Axis || Axis->ParentChart() != this) return nullptr;
  custom_.push_back(std::move(Axis));
  Invalidate();
  return custom_.back().get();
}

void TCustomChart::RemoveCustomAxis(TChartAxis* Axis) {
  // Series and tools hold plain pointers to the axis, so they must let go before the erase
  // destroys it. The series fall back to the left axis.
  for (TChartSeries* s : series_)
    if (s->CustomVertAxis() == Axis) s->SetCustomVertAxis(nullptr);
  for (TChartTool* t : tools_) {
    if (auto* b = dynamic_cast<TColorBandTool*>(t); b && b->Axis == Axis) b->Axis = nullptr;
    if (auto* a = dynamic_cast<TAxisArrowTool*>(t); a && a->Axis == Axis) a->Axis = nullptr;
    if (auto* l = dynamic_cast<TColorLineTool*>(t); l && l->Axis == Axis) l->Axis = nullptr;
  }
  custom_.erase(std::remove_if(custom_.begin(), custom_.end(),
                               [Axis](const auto& a) { return a.get() == Axis; }),
                custom_.end());
  Invalidate();
}

TChartSeries* TCustomChart::Series(int Index) const {
  return Index >= 0 && Index < SeriesCount() ? series_[Index] : nullptr;
}

int TCustomChart::IndexOfSeries(const TChartSeries* S) const {
  auto it = std::find(series_.begin(), series_.end(), S);
  return it == series_.end() ? -1 : static_cast<int>(it - series_.begin());
}

int TCustomChart::IndexOfCustomAxis(const TChartAxis* Axis) const {
  for (size_t i = 0; i < custom_.size(); ++i)
    if (custom_[i].get() == Axis) return static_cast<int>(i);
  return -1;
}

void TCustomChart::ExchangeCustomAxes(int A, int B) {
  const int n = static_cast<int>(custom_.size());
  if (A < 0 || B < 0 || A >= n || B >= n || A == B) return;
  std::swap(custom_[A], custom_[B]);
  Invalidate();
}

void TCustomChart::ExchangeSeries(int A, int B) {
  if (A < 0 || B < 0 || A >= SeriesCount() || B >= SeriesCount() || A == B) return;
  std::swap(series_[A], series_[B]);
  ++seriesVersion_;
  Invalidate();
}

void TCustomChart::AddSeries(TChartSeries* S) {
  // A series is listed once. Adding it again leaves its place and the version alone but still asks
  // for a repaint.
  if (S && IndexOfSeries(S) < 0) {
    series_.push_back(S);
    ++seriesVersion_;
  }
  Invalidate();
}

void TCustomChart::RemoveSeries(TChartSeries* S) {
  const auto gone = std::remove(series_.begin(), series_.end(), S);
  // The version moves only if the series was really in the list, so holders of an old version need
  // not refresh for nothing.
  if (gone != series_.end()) ++seriesVersion_;
  series_.erase(gone, series_.end());
  Invalidate();
}

void TCustomChart::AddTool(TChartTool* T) {
  if (T && std::find(tools_.begin(), tools_.end(), T) == tools_.end()) tools_.push_back(T);
  Invalidate();
}

void TCustomChart::RemoveTool(TChartTool* T) {
  tools_.erase(std::remove(tools_.begin(), tools_.end(), T), tools_.end());
  Invalidate();
}

void TCustomChart::EndUpdate() {
  // Brackets nest, and only the outermost end repaints. Requests made inside are dropped, not
  // recorded, so this one comes even if nothing changed. An unmatched call is ignored.
  if (updating_ > 0 && --updating_ == 0) Invalidate();
}

void TCustomChart::Invalidate() {
  if (!AutoRepaint || updating_ > 0 || Destroying()) return;
  ++repaints_;
  if (OnRepaint) OnRepaint(this);
}

void TCustomChart::Resize() {
  TCustomControl::Resize();
  // Before the repaint request, so that an OnRepaint handler already reads the new pixel
  // positions.
  Layout();
  Invalidate();
}

std::vector<TChartAxis*> TCustomChart::AllAxes() {
  std::vector<TChartAxis*> a = {left_.get(), right_.get(), top_.get(), bottom_.get()};
  for (auto& c : custom_) a.push_back(c.get());
  return a;
}

void TCustomChart::Layout() {
  const TRect plot = ChartRect();
  for (TChartAxis* a : AllAxes()) {
    a->AdjustMaxMin();
    a->Layout(plot);
  }
}

void TCustomChart::Paint(TCanvas& c) {
  // Gives the hook current axis positions to work from; the second pass takes in what it changed.
  Layout();
  if (OnBeforeDrawAxes) OnBeforeDrawAxes(this);
  Layout();  // the hook may move axes
  const TRect all = ClientRect(), plot = ChartRect();
  c.Brush().Style = bsSolid;
  c.Brush().Color = Color();
  TRect inner;
  if (ColorToRGB(BackColor) != clNone && IntersectRect(inner, all, plot)) {
    // The margins around the plot, then the plot: every pixel filled once.
    c.FillRect(Rect(all.Left, all.Top, all.Right, inner.Top));
    c.FillRect(Rect(all.Left, inner.Bottom, all.Right, all.Bottom));
    c.FillRect(Rect(all.Left, inner.Top, inner.Left, inner.Bottom));
    c.FillRect(Rect(inner.Right, inner.Top, all.Right, inner.Bottom));
  } else {
    c.FillRect(all);
  }
  c.Brush().Color = BackColor;
  c.FillRect(plot);
  // Grid, tools and series rely on this clip to stay inside the plot. It is lifted around
  // OnBeforeDrawSeries, which may draw anywhere, and set again afterwards.
  c.SetClipRect(plot);
  for (TChartTool* t : tools_)
    if (t->Active && t->DrawBehind) t->Draw(c, plot);
  // Of all the axes only these two draw a grid, over the rear tools and under the series.
  bottom_->DrawGrid(c, plot);
  left_->DrawGrid(c, plot);
  c.ResetClip();
  if (OnBeforeDrawSeries) OnBeforeDrawSeries(this);
  c.SetClipRect(plot);
  // A copy, so that a handler which reorders or adds series does not upset the loop; its changes
  // show in the next paint.
  for (TChartSeries* s : std::vector<TChartSeries*>(series_)) {
    if (!s->Active()) continue;
    s->Draw(c);
    if (s->OnAfterDrawValues) s->OnAfterDrawValues(s);
  }
  for (TChartTool* t : tools_)
    if (t->Active && !t->DrawBehind) t->Draw(c, plot);
  if (dragging_) {
    // The drag may run left or up, so the corners are sorted before drawing.
    const TRect z = Rect(std::min(dragFrom_.X, dragTo_.X), std::min(dragFrom_.Y, dragTo_.Y),
                         std::max(dragFrom_.X, dragTo_.X), std::max(dragFrom_.Y, dragTo_.Y));
    if (ZoomBrushColor != clNone) {
      c.Brush().Color = ZoomBrushColor;
      c.FillRect(z);
    }
    c.Brush().Color = ZoomPenColor;
    c.FrameRect(z);
  }
  // Axis labels and titles lie in the margins, so the axes are drawn unclipped, over the series.
  c.ResetClip();
  for (TChartAxis* a : AllAxes()) a->Draw(c);
  if (OnAfterDraw) OnAfterDraw(this);
}

void TCustomChart::ZoomRect(const TRect& R) {
  // CalcPosPoint below needs ranges and spans that match the present size and data.
  Layout();
  std::vector<TAxisRange> saved;
  for (TChartAxis* a : AllAxes())
    if (a->Visible || a == bottom_.get())
      saved.push_back({a, a->Automatic, a->Minimum(), a->Maximum()});
  // Every SetMinMax asks for a repaint; the bracket turns them into one, after all axes have
  // changed.
  BeginUpdate();
  for (const TAxisRange& s : saved) {
    TChartAxis* a = s.Axis;
    if (a->Horizontal()) {
      // A visible top axis is saved along with the others but keeps its range.
      if (a != bottom_.get()) continue;
      a->SetMinMax(a->CalcPosPoint(R.Left), a->CalcPosPoint(R.Right));
    } else {
      // The lower edge gives the minimum. On rows 12 to 217 with a range of 0 to 10, a rectangle
      // from row 53 to 135 zooms to 4 to 8. SetMinMax also switches Automatic off, without which
      // the next Layout would overwrite the zoom.
      a->SetMinMax(a->CalcPosPoint(R.Bottom), a->CalcPosPoint(R.Top));
    }
  }
  zoomHistory_.push_back(std::move(saved));
  EndUpdate();
  if (OnZoom) OnZoom(this);
}

void TCustomChart::UndoZoom() {
  if (zoomHistory_.empty()) return;
  BeginUpdate();
  for (const TAxisRange& s : zoomHistory_.back()) {
    s.Axis->SetMinMax(s.Min, s.Max);
    // Has to follow SetMinMax, which clears the flag. An axis that was automatic takes its range
    // from the data again at the next Layout.
    s.Axis->Automatic = s.Automatic;
  }
  zoomHistory_.pop_back();
  EndUpdate();
  if (OnUndoZoom) OnUndoZoom(this);
}

void TCustomChart::CancelZoomDrag() {
  if (!dragging_) return;
  dragging_ = false;
  Invalidate();
}

void TCustomChart::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // The topmost active note under the point hears the press.
  for (int i = ToolCount() - 1; i >= 0; --i) {
    auto* a = dynamic_cast<TAnnotationTool*>(Tools(i));
    if (!a || !a->Active || !a->Contains(X, Y)) continue;
    if (a->OnClick) a->OnClick(a, Button, Shift, X, Y);
    // Stops even when the note has no handler, so a note beneath it does not get the press. The
    // press still goes on to start a zoom drag.
    break;
  }
  if (Button == mbLeft && ZoomAllowed) {
    dragging_ = true;
    // Both corners start at the press, so a paint before the first move does not show the end
    // point of an earlier drag.
    dragFrom_ = dragTo_ = {X, Y};
  }
  TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TCustomChart::MouseMove(TShiftState Shift, int X, int Y) {
  if (dragging_) {
    dragTo_ = {X, Y};
    Invalidate();
  }
  TCustomControl::MouseMove(Shift, X, Y);
}

void TCustomChart::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (Button == mbLeft && dragging_) {
    // Cleared first, so that repaints set off by the zoom no longer draw the outline.
    dragging_ = false;
    const int dx = X - dragFrom_.X, dy = Y - dragFrom_.Y;
    // Enough travel in either direction counts. With the limit at 16, 20 right and 5 down zooms,
    // 20 right and 5 up does nothing, and 3 left with 40 down undoes the last zoom.
    if (std::abs(dx) >= MinZoomPixels || std::abs(dy) >= MinZoomPixels) {
      if (dx > 0 && dy > 0)
        ZoomRect(Rect(dragFrom_.X, dragFrom_.Y, X, Y));
      else if (dx < 0)
        UndoZoom();
    }
    // Removes the outline when the drag led to no zoom.
    Invalidate();
  }
  TCustomControl::MouseUp(Button, Shift, X, Y);
}

}  // namespace chart

/*
 * Keeps the points of chart series, draws fast lines and point markers, and draws the tools that
 * belong to a chart. Changes to a series' points end in Repaint, which invalidates the parent
 * chart unless an update is open. Drawing and hit testing both map values to pixels through the
 * chart's axes, so they give up early when the axis or chart they need is absent. Series and tools
 * register with their chart through SetParentChart and leave it in their destructors.
 */
#include <algorithm>
#include <cmath>

#include "chart/Chart.h"

namespace chart {

using namespace vcl;

TChartSeries::TChartSeries(TComponent* Owner)
    : TComponent(Owner), values_(std::make_shared<TChartValues>()) {}

TChartSeries::~TChartSeries() { SetParentChart(nullptr); }

// Leaves the old chart before joining the new one, so a series is registered with one chart at a
// time. Passing nullptr only detaches, which is what the destructor relies on.
void TChartSeries::SetParentChart(TCustomChart* Chart) {
  if (chart_ == Chart) return;
  if (chart_) chart_->RemoveSeries(this);
  chart_ = Chart;
  if (chart_) chart_->AddSeries(this);
}

void TChartSeries::SetActive(bool V) {
  active_ = V;
  Repaint();
}

TChartAxis* TChartSeries::VertAxis() const {
  // A custom axis is returned even without a parent chart, so callers must test HorizAxis as well
  // before they draw.
  if (customAxis_) return customAxis_;
  return chart_ ? &chart_->LeftAxis() : nullptr;
}

TChartAxis* TChartSeries::HorizAxis() const { return chart_ ? &chart_->BottomAxis() : nullptr; }

int TChartSeries::AddXY(double X, double Y) {
  values_->X.push_back(X);
  values_->Y.push_back(Y);
  Repaint();
  return Count() - 1;
}

void TChartSeries::Delete(int Start, int N) {
  if (Start < 0 || N <= 0 || Start >= Count()) return;
  // The end is cut to the point count: with 10 points, Start 8 and N 5 give end 10, so two points
  // go. X and Y must lose the same range to stay paired.
  const int end = std::min(Count(), Start + N);
  values_->X.erase(values_->X.begin() + Start, values_->X.begin() + end);
  values_->Y.erase(values_->Y.begin() + Start, values_->Y.begin() + end);
  Repaint();
}

void TChartSeries::Clear() {
  values_->X.clear();
  values_->Y.clear();
  Repaint();
}

namespace {
// The smallest and largest finite value; false when there is none.
bool FiniteRange(const std::vector<double>& Values, double& Lo, double& Hi) {
  bool any = false;
  for (double v : Values) {
    if (!std::isfinite(v)) continue;
    // The first finite value sets both ends, so what the caller passed in does not count. Without
    // a finite value Lo and Hi stay untouched.
    Lo = any ? std::min(Lo, v) : v;
    Hi = any ? std::max(Hi, v) : v;
    any = true;
  }
  return any;
}
}  // namespace

bool TChartSeries::MinMaxY(double& Lo, double& Hi) const { return FiniteRange(values_->Y, Lo, Hi); }
bool TChartSeries::MinMaxX(double& Lo, double& Hi) const { return FiniteRange(values_->X, Lo, Hi); }

void TChartSeries::EndUpdate() {
  // Only the call that brings the count to zero repaints; a surplus call at zero is ignored.
  if (updating_ > 0 && --updating_ == 0) Repaint();
}

void TChartSeries::Repaint() {
  if (updating_ == 0 && chart_) chart_->Invalidate();
}

// ---- fast line ----

namespace {

// Vertical spans of a solid one-pixel pen set straight into the canvas' bitmap, inside its clip:
// the pixels the canvas' own vertical line sets, without its per-pixel pen pattern and mode.
class TSolidColumnPlotter {
 public:
  // Takes the bitmap, clip and resolved colour once. The bitmap is not owned and must be non-null,
  // which Draw checks before it builds a plotter.
  TSolidColumnPlotter(TCanvas& C, TColor Colour)
      : bmp_(C.Target()), clip_(C.ClipRect()), colour_(ColorToRGB(Colour)) {}
  // Rows A to B (both set) of column X.
  void Column(int X, int A, int B) const {
    if (X < clip_.Left || X >= clip_.Right) return;
    // B is a row that gets set while clip_.Bottom is the first row outside, hence the minus one. A
    // span wholly above or below the clip arrives here with its start greater than its end.
    bmp_->PutColumn(X, std::max(A, clip_.Top), std::min(B, clip_.Bottom - 1), colour_);
  }

 private:
  TBitmap* bmp_;
  TRect clip_;
  TColor colour_;
};

}  // namespace

void TFastLineSeries::Draw(TCanvas& c) {
  if (LinePen.Style == psClear || Count() == 0 || !VertAxis() || !HorizAxis()) return;
  c.Pen().Assign(&LinePen);
  // Overrides the colour that came with LinePen; its style, width and mode stay.
  c.Pen().Color = SeriesColor;
  int px = XPixel(0), py = YPixel(0);
  c.MoveTo(px, py);
  if (Count() == 1) {
    // LineTo leaves out its end pixel, so going one to the right sets exactly the point's own
    // pixel.
    c.LineTo(px + 1, py);
    return;
  }
  const TChartAxis& ha = *HorizAxis();
  const TChartAxis& va = *VertAxis();
  const std::vector<double>& xs = XValues();
  const std::vector<double>& ys = YValues();
  // A solid one-pixel pen that overwrites draws fast: the segments that stay in one pixel column
  // (many samples per pixel) become the one vertical span they cover, set straight into the
  // bitmap. The pixels set are the same; steps, dashed, wide or mixing pens go segment by
  // segment through the canvas.
  const bool fast = !Stairs && c.Target() && c.Pen().Style == psSolid && c.Pen().Width <= 1 &&
                    c.Pen().Mode == pmCopy;
  if (!fast) {
    for (int i = 1; i < Count(); ++i) {
      const int x = ha.CalcPosValue(xs[i]), y = va.CalcPosValue(ys[i]);
      // A non-finite Y at either end of a segment leaves a gap: the pen only moves, and drawing
      // resumes from the next finite point.
      if (!std::isfinite(ys[i]) || !std::isfinite(ys[i - 1])) {
        c.MoveTo(x, y);
      } else {
        // A step goes across at the old height first, then up or down to the new one. Clicked uses
        // the same corner.
        if (Stairs) c.LineTo(x, py);
        c.LineTo(x, y);
      }
      py = y;
    }
    return;
  }
  const TSolidColumnPlotter plot(c, c.Pen().Color);
  // The run of segments in column px: the rows of every point before its last (lo..hi); the last
  // one is py.
  bool run = false;
  int lo = 0, hi = 0;
  auto flushRun = [&] {
    if (!run) return;
    run = false;
    // The last point's own pixel is left to the next segment, as segment by segment.
    int a = lo, b = hi;
    // Rows 5, 7, 9 give lo 5, hi 7 and py 9, so rows 5 to 8 are set and 9 is left. Rows 5, 9, 7
    // give lo 5, hi 9 and py 7; the path has passed row 7 already, so all of 5 to 9 is set.
    if (py > b)
      b = py - 1;
    else if (py < a)
      a = py + 1;
    plot.Column(px, a, b);
  };
  for (int i = 1; i < Count(); ++i) {
    const int x = ha.CalcPosValue(xs[i]), y = va.CalcPosValue(ys[i]);
    if (!std::isfinite(ys[i]) || !std::isfinite(ys[i - 1])) {
      // Must come before px and py change, because flushRun reads both.
      flushRun();
      px = x;
      py = y;
      continue;
    }
    if (x == px) {
      if (y == py) continue;  // a segment of no length sets nothing
      if (!run) {
        run = true;
        lo = hi = py;
      } else {
        lo = std::min(lo, py);
        hi = std::max(hi, py);
      }
      py = y;
      continue;
    }
    flushRun();
    // The plotter writes to the bitmap without moving the canvas' pen, so the start has to be set
    // again for each segment.
    c.MoveTo(px, py);
    c.LineTo(x, y);
    px = x;
    py = y;
  }
  flushRun();
  // Leaves the pen at the last point, where drawing segment by segment would leave it.
  c.MoveTo(px, py);
}

namespace {
// Distance of (x, y) from the segment (ax, ay)-(bx, by).
double SegmentDistance(double x, double y, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
  // t is how far along the segment the nearest point lies. A segment of no length uses its start,
  // which avoids dividing by zero.
  double t = len == 0 ? 0 : ((x - ax) * dx + (y - ay) * dy) / len;
  // Past an end, the distance is to that end: for (0, 0)-(10, 0) and the point (13, 4), t falls
  // from 1.3 to 1 and the result is 5.
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}
}  // namespace

int TFastLineSeries::Clicked(int X, int Y) const {
  if (!ParentChart() || Count() == 0) return -1;
  for (int i = 0; i < Count(); ++i) {
    const int x0 = XPixel(i), y0 = YPixel(i);
    // Matters for a series of one point. In a longer one the last point also ends the segment
    // before it, which has then already returned its start index.
    if (i + 1 == Count()) return std::hypot(X - x0, Y - y0) <= 3 ? i : -1;
    const int x1 = XPixel(i + 1), y1 = YPixel(i + 1);
    const double d = Stairs ? std::min(SegmentDistance(X, Y, x0, y0, x1, y0),
                                       SegmentDistance(X, Y, x1, y0, x1, y1))
                            : SegmentDistance(X, Y, x0, y0, x1, y1);
    if (d <= 3) return i;
  }
  return -1;
}

int TChartSeries::ClickedPoint(int X, int Y) const {
  if (!ParentChart()) return -1;
  int best = -1;
  // Starts as the hit radius and shrinks with each hit. Since the test is <=, the later of two
  // equally near points wins.
  double nearest = 3;
  for (int i = 0; i < Count(); ++i) {
    const double d = std::hypot(X - XPixel(i), Y - YPixel(i));
    if (d <= nearest) {
      nearest = d;
      best = i;
    }
  }
  return best;
}

// ---- points ----

void TPointSeries::DrawPointer(TCanvas& c, const TSeriesPointer& p, int x, int y) {
  const int h = p.HorizSize, v = p.VertSize;
  // Pen and brush are set anew for each marker, so nothing depends on the colours or styles left
  // by earlier drawing.
  c.Pen().Color = p.Color;
  c.Pen().Width = 1;
  c.Pen().Style = psSolid;
  c.Brush().Color = p.Color;
  c.Brush().Style = bsSolid;
  switch (p.Style) {
    case psRectangle:
      // Right and bottom are exclusive, so the extra one keeps the marker centred: x 10 and h 4
      // cover columns 6 to 14. The LineTo calls below go one further for the same reason.
      c.Rectangle(x - h, y - v, x + h + 1, y + v + 1);
      break;
    case psCircle:
      c.Ellipse(x - h, y - v, x + h + 1, y + v + 1);
      break;
    case psTriangle:
      c.Polygon({{x - h, y + v}, {x + h, y + v}, {x, y - v}});
      break;
    case psDownTriangle:
      c.Polygon({{x - h, y - v}, {x + h, y - v}, {x, y + v}});
      break;
    case psLeftTriangle:
      c.Polygon({{x + h, y - v}, {x + h, y + v}, {x - h, y}});
      break;
    case psRightTriangle:
      c.Polygon({{x - h, y - v}, {x - h, y + v}, {x + h, y}});
      break;
    case psDiamond:
      c.Polygon({{x, y - v}, {x + h, y}, {x, y + v}, {x - h, y}});
      break;
    case psCross:
      c.MoveTo(x - h, y);
      c.LineTo(x + h + 1, y);
      c.MoveTo(x, y - v);
      c.LineTo(x, y + v + 1);
      break;
    case psDiagCross:
      c.MoveTo(x - h, y - v);
      c.LineTo(x + h + 1, y + v + 1);
      c.MoveTo(x + h, y - v);
      c.LineTo(x - h - 1, y + v + 1);
      break;
    case psStar:
      c.MoveTo(x - h, y);
      c.LineTo(x + h + 1, y);
      c.MoveTo(x, y - v);
      c.LineTo(x, y + v + 1);
      c.MoveTo(x - h, y - v);
      c.LineTo(x + h + 1, y + v + 1);
      c.MoveTo(x + h, y - v);
      c.LineTo(x - h - 1, y + v + 1);
      break;
    case psSmallDot:
      c.SetPixel(x, y, p.Color);
      break;
  }
}

void TPointSeries::Draw(TCanvas& c) {
  if (!Pointer.Visible || !VertAxis() || !HorizAxis()) return;
  TSeriesPointer p = Pointer;
  for (int i = 0; i < Count(); ++i)
    if (std::isfinite(YValues()[i])) DrawPointer(c, p, XPixel(i), YPixel(i));
}

int TPointSeries::Clicked(int X, int Y) const {
  if (!ParentChart()) return -1;
  // The hit area is the marker's box, edges included. Where markers overlap the lowest index wins,
  // although Draw paints later points on top.
  for (int i = 0; i < Count(); ++i)
    if (std::abs(X - XPixel(i)) <= Pointer.HorizSize && std::abs(Y - YPixel(i)) <= Pointer.VertSize)
      return i;
  return -1;
}

// ---- tools ----

TChartTool::~TChartTool() { SetParentChart(nullptr); }

// Same order as for a series: leave the old chart, then join the new one, with nullptr only
// detaching.
void TChartTool::SetParentChart(TCustomChart* Chart) {
  if (chart_ == Chart) return;
  if (chart_) chart_->RemoveTool(this);
  chart_ = Chart;
  if (chart_) chart_->AddTool(this);
}

void TColorBandTool::Draw(TCanvas& c, const TRect& Plot) {
  if (!Axis) return;
  int a = Axis->CalcPosValue(StartValue), b = Axis->CalcPosValue(EndValue);
  // The pixels can come in reverse order, as when a vertical axis puts larger values higher up.
  if (a > b) std::swap(a, b);
  // The extra one includes the end value's pixel, so equal start and end values still give a band
  // one pixel thick.
  TRect r = Axis->Horizontal() ? Rect(a, Plot.Top, b + 1, Plot.Bottom)
                               : Rect(Plot.Left, a, Plot.Right, b + 1);
  r = Rect(std::max(r.Left, Plot.Left), std::max(r.Top, Plot.Top), std::min(r.Right, Plot.Right),
           std::min(r.Bottom, Plot.Bottom));
  // A band wholly outside the plot is empty once cut to it.
  if (r.Right <= r.Left || r.Bottom <= r.Top) return;
  if (Transparency <= 0) {
    c.Brush().Color = Color;
    c.FillRect(r);
    return;
  }
  // Blend with what is there.
  const int keep = std::min(Transparency, 100);
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) {
      const TColor under = c.Pixels(x, y);
      // keep is the percentage of the old pixel that stays: with 75, an old 200 and a new 100 give
      // (15000 + 2500) / 100 = 175. At 100 the picture does not change.
      auto mix = [&](int u, int o) { return (u * keep + o * (100 - keep)) / 100; };
      c.SetPixel(
          x, y,
          RGB(mix(GetRValue(under), GetRValue(Color)), mix(GetGValue(under), GetGValue(Color)),
              mix(GetBValue(under), GetBValue(Color))));
    }
}

void TAxisArrowTool::Draw(TCanvas& c, const TRect&) {
  // Arrows are drawn for a visible vertical axis only.
  if (!Axis || !Axis->Visible || Axis->Horizontal()) return;
  const int x = Axis->PosAxis(), t = Axis->IStartPos(), b = Axis->IEndPos(), l = Length;
  c.Pen().Color = BrushColor;
  c.Pen().Style = psSolid;
  c.Pen().Width = 1;
  c.Brush().Color = BrushColor;
  // The tips sit on the two ends of the axis and the bodies lie inside it. Length is both height
  // and base width: 10 gives a base from x - 5 to x + 5.
  c.Polygon({{x - l / 2, t + l}, {x + l / 2, t + l}, {x, t}});
  c.Polygon({{x - l / 2, b - l}, {x + l / 2, b - l}, {x, b}});
}

void TCursorTool::Draw(TCanvas& c, const TRect& Plot) {
  TCustomChart* ch = ParentChart();
  if (!ch) return;
  const int x = ch->BottomAxis().CalcPosValue(XValue);
  c.Pen().Assign(&Pen);
  c.MoveTo(x, Plot.Top);
  c.LineTo(x, Plot.Bottom);
}

bool TCursorTool::Clicked(int X) const {
  TCustomChart* ch = ParentChart();
  // Only the column counts, as the cursor line spans the full height of the plot.
  return ch && std::abs(X - ch->BottomAxis().CalcPosValue(XValue)) <= 3;
}

void TColorLineTool::Draw(TCanvas& c, const TRect& Plot) {
  if (!Axis) return;
  const int at = Axis->CalcPosValue(Value);
  c.Pen().Assign(&Pen);
  // The line runs across its axis: upright for a horizontal axis, level for a vertical one.
  if (Axis->Horizontal()) {
    c.MoveTo(at, Plot.Top);
    c.LineTo(at, Plot.Bottom);
  } else {
    c.MoveTo(Plot.Left, at);
    c.LineTo(Plot.Right, at);
  }
}

bool TAnnotationTool::Contains(int X, int Y) const {
  // Uses the box measured by the last Draw, so a changed text or position counts only after the
  // next paint.
  return !OffScreen() && X >= bounds_.Left && X < bounds_.Right && Y >= bounds_.Top &&
         Y < bounds_.Bottom;
}

void TAnnotationTool::Draw(TCanvas& c, const TRect&) {
  bounds_ = TRect{};
  // Drawn before the OffScreen test, so the callout line shows even without its box; otherwise the
  // box is painted over the line's end.
  if (Callout.Visible) {
    c.Pen().Color = Callout.Color;
    c.Pen().Width = 1;
    c.Pen().Style = vcl::psSolid;
    c.MoveTo(Callout.X, Callout.Y);
    c.LineTo(Left, Top);
  }
  if (OffScreen()) return;
  std::vector<String> lines;
  size_t from = 0;
  for (;;) {
    // Each carriage return starts a new line, so an empty Text still yields one empty line.
    const size_t cr = Text.find('\r', from);
    lines.push_back(Text.substr(from, cr == String::npos ? String::npos : cr - from));
    if (cr == String::npos) break;
    from = cr + 1;
  }
  c.Font().SetSize(FontSize);
  c.Font().SetColor(FontColor);
  int w = 0, h = 0;
  for (const String& l : lines) {
    w = std::max(w, c.TextWidth(l));
    // An empty line is measured as "X" to keep its height; the output loop must step by the same
    // amount.
    h += c.TextHeight(l.empty() ? String("X") : l);
  }
  // The 6 and 4 are margins of 3 at each side and 2 above and below, matching the offset at which
  // the text is put out.
  bounds_ = TRect{Left, Top, Left + w + 6, Top + h + 4};
  if (Shadow) {
    c.Brush().Style = vcl::bsSolid;
    c.Brush().Color = ShadowColor;
    c.Pen().Color = ShadowColor;
    // Painted before the box, which then covers all but a strip of 3 pixels at the right and
    // bottom.
    c.Rectangle(bounds_.Left + 3, bounds_.Top + 3, bounds_.Right + 3, bounds_.Bottom + 3);
  }
  c.Brush().Style = vcl::bsSolid;
  c.Brush().Color = BoxColor;
  c.Pen().Color = FontColor;
  if (Rounded)
    c.RoundRect(bounds_.Left, bounds_.Top, bounds_.Right, bounds_.Bottom, 6, 6);
  else
    c.Rectangle(bounds_);
  // A clear brush keeps the text from filling its background over the box; solid is set again at
  // the end for whatever draws next.
  c.Brush().Style = vcl::bsClear;
  int y = Top + 2;
  for (const String& l : lines) {
    c.TextOut(Left + 3, y, l);
    y += c.TextHeight(l.empty() ? String("X") : l);
  }
  c.Brush().Style = vcl::bsSolid;
}

}  // namespace chart

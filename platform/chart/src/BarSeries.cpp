/*
 * Computes each bar's pixel rectangle on demand from the axes' current layout, so drawing, marks
 * and hit tests share one geometry and nothing is cached. The axes must therefore have been laid
 * out before any of them is called. Draw paints all bars first, then the marks, then the axis
 * labels, so that no bar of the series covers its texts. Labels are kept beside the values and
 * matched to them by point index.
 */
#include "chart/BarSeries.h"

#include <algorithm>
#include <cmath>

#include "vcl/SysUtils.h"

namespace chart {

using namespace vcl;

int TBarSeries::AddBar(double X, double Y, const String& Label) {
  const int i = AddXY(X, Y);
  // Points added without a label have no entry here. If AddXY returns 2 while labels_ is empty,
  // the list grows to three and the first two stay empty strings.
  if (static_cast<int>(labels_.size()) <= i) labels_.resize(i + 1);
  labels_[i] = Label;
  return i;
}

void TBarSeries::Clear() {
  labels_.clear();
  TChartSeries::Clear();
}

const String& TBarSeries::Label(int Index) const {
  // Static, because the function returns a reference that must outlive the call.
  static const String none;
  return Index >= 0 && Index < static_cast<int>(labels_.size()) ? labels_[Index] : none;
}

String TBarSeries::MarkText(int Index) const {
  const double v = YValues().at(Index);
  if (OnGetMarkText) return OnGetMarkText(Index, v);
  return FloatToStr(v);
}

int TBarSeries::BarPixelWidth() const {
  const TChartAxis* h = HorizAxis();
  int gap = 0;
  for (int i = 1; i < Count(); ++i) {
    const int d = std::abs(h->CalcPosValue(XValues()[i]) - h->CalcPosValue(XValues()[i - 1]));
    // Neighbours are taken in list order, and points on the same pixel are skipped. Pixels 10, 30,
    // 30, 45 give distances 20, 0 and 15, so the gap is 15 and a bar at 70 percent is 10 wide.
    if (d > 0 && (gap == 0 || d < gap)) gap = d;
  }
  if (gap == 0) gap = std::max(1, (h->IEndPos() - h->IStartPos()) / 10);
  return std::max(1, gap * BarWidthPercent / 100);
}

TRect TBarSeries::BarRect(int Index) const {
  const TChartAxis* v = VertAxis();
  const int w = BarPixelWidth();
  const int x = XPixel(Index) - w / 2;
  // With an axis from 20 to 50 the bars stand on 20, since zero lies below the span. With one from
  // -5 to 5 they stand on 0, and a negative value hangs down from it.
  const double base = std::max(0.0, v->Minimum());
  const int y0 = v->CalcPosValue(base), y1 = YPixel(Index);
  // Right and bottom are exclusive. The extra row keeps a bar whose value equals its base one
  // pixel high.
  return Rect(x, std::min(y0, y1), x + w, std::max(y0, y1) + 1);
}

void TBarSeries::TextOutUpwards(TCanvas& c, int X, int Y, const String& Text) {
  const int w = c.TextWidth(Text), h = c.TextHeight(Text);
  if (w <= 0 || h <= 0) return;
  // The text is drawn across into a bitmap of its own and copied turned, pixel by pixel: the
  // canvas draws no turned text itself.
  TBitmap across(w, h);
  across.Canvas().Font() = c.Font();
  across.Canvas().Brush().Color = clWhite;
  across.Canvas().FillRect(Rect(0, 0, w, h));
  // Black on white whatever the caller's font colour, so that the pixel test below finds even
  // white text. The real colour is applied in the copy.
  across.Canvas().Font().SetColor(clBlack);
  across.Canvas().TextOut(0, 0, Text);
  const TColor ink = c.Font().Color();
  // Columns become rows counted upwards: in a 30 by 10 text, pixel (0, 0) lands on (X, Y) and (29,
  // 9) on (X + 9, Y - 29).
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (across.Canvas().Pixels(x, y) != clWhite) c.SetPixel(X + y, Y - x, ink);
}

void TBarSeries::Draw(TCanvas& c) {
  if (!VertAxis() || !HorizAxis() || !ParentChart()) return;
  c.Pen().Style = psSolid;
  c.Pen().Width = 1;
  c.Brush().Style = bsSolid;
  for (int i = 0; i < Count(); ++i) {
    if (!std::isfinite(YValues()[i]) || !std::isfinite(XValues()[i])) continue;
    const TRect r = BarRect(i);
    c.Brush().Color = SeriesColor;
    c.FillRect(r);
    // A frame on a bar two pixels wide would hide its fill entirely.
    if (ColorToRGB(BarPenColor) != clNone && r.Right - r.Left > 2) {
      c.Brush().Color = BarPenColor;
      c.FrameRect(r);
    }
  }
  if (Marks.Visible) {
    c.Font().SetSize(Marks.FontSize);
    c.Font().SetColor(Marks.FontColor);
    c.Brush().Style = bsClear;
    for (int i = 0; i < Count(); ++i) {
      if (!std::isfinite(YValues()[i])) continue;
      const String text = MarkText(i);
      if (text.empty()) continue;
      const TRect r = BarRect(i);
      const int cx = (r.Left + r.Right) / 2;
      if (Marks.Angle == 90)
        TextOutUpwards(c, cx - c.TextHeight(text) / 2, r.Top - 3, text);
      else
        c.TextOut(cx - c.TextWidth(text) / 2, r.Top - 3 - c.TextHeight(text), text);
    }
    c.Brush().Style = bsSolid;
  }
  if (LabelsOnAxis) DrawLabels(c);
}

void TBarSeries::DrawLabels(TCanvas& c) {
  const TChartAxis* h = HorizAxis();
  const TRect plot = ParentChart()->ChartRect();
  // The labels lie below the plot, where the chart's clip would cut them. The clip is set again at
  // the end for whatever is drawn next.
  c.ResetClip();
  c.Font().SetSize(8);
  c.Font().SetColor(h->LabelsColor);
  c.Brush().Style = bsClear;
  int lastRight = -1000000;
  for (int i = 0; i < Count(); ++i) {
    const String text = OnGetAxisLabel ? OnGetAxisLabel(i, Label(i)) : Label(i);
    if (text.empty()) continue;
    const int w = c.TextWidth(text), x = XPixel(i) - w / 2;
    // A skipped label leaves lastRight alone, so the next one is measured against the last label
    // drawn. After one ending at 50, the next must start at 54 or later.
    if (x < lastRight + 4) continue;
    c.TextOut(x, h->PosAxis() + 6, text);
    lastRight = x + w;
  }
  c.Brush().Style = bsSolid;
  c.SetClipRect(plot);
}

int TBarSeries::Clicked(int X, int Y) const {
  if (!ParentChart() || !VertAxis() || !HorizAxis()) return -1;
  for (int i = 0; i < Count(); ++i) {
    if (!std::isfinite(YValues()[i])) continue;
    // The edges are tested half-open, like the filled area. Where bars overlap, the lowest index
    // wins.
    const TRect r = BarRect(i);
    if (X >= r.Left && X < r.Right && Y >= r.Top && Y < r.Bottom) return i;
  }
  return -1;
}

}  // namespace chart

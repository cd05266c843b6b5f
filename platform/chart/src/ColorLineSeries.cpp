/*
 * Draws a line whose segments each have their own colour, and finds the segment under a click.
 * Both turn points into pixels through the base series, and do nothing for an empty series.
 */
#include "chart/ColorLineSeries.h"

#include <algorithm>
#include <cmath>

namespace chart {

using namespace vcl;

TColor TColorLineSeries::PointColor(int I) const {
  // A missing entry or one holding clNone falls back to SeriesColor, so Colors may be shorter than
  // the point list.
  if (I >= 0 && I < static_cast<int>(Colors.size()) && Colors[static_cast<size_t>(I)] != clNone)
    return Colors[static_cast<size_t>(I)];
  return SeriesColor;
}

void TColorLineSeries::Clear() {
  Colors.clear();
  TChartSeries::Clear();
}

void TColorLineSeries::Draw(TCanvas& c) {
  if (LinePen.Style == psClear || Count() == 0 || !VertAxis() || !HorizAxis()) return;
  c.Pen().Assign(&LinePen);
  int px = XPixel(0), py = YPixel(0);
  for (int i = 1; i < Count(); ++i) {
    const int x = XPixel(i), y = YPixel(i);
    // Segment i-1 to i takes the colour of its end point, so point 0's own colour is not used.
    c.Pen().Color = PointColor(i);
    c.MoveTo(px, py);
    c.LineTo(x, y);
    px = x;
    py = y;
  }
}

int TColorLineSeries::Clicked(int X, int Y) const {
  if (!ParentChart() || Count() == 0) return -1;
  const auto distance = [](double x, double y, double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0, dy = y1 - y0, l = dx * dx + dy * dy;
    const double t = l > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / l, 0.0, 1.0) : 0;
    return std::hypot(x - (x0 + t * dx), y - (y0 + t * dy));
  };
  for (int i = 0; i + 1 < Count(); ++i)
    if (distance(X, Y, XPixel(i), YPixel(i), XPixel(i + 1), YPixel(i + 1)) <= 3) return i;
  return Count() == 1 && std::hypot(X - XPixel(0), Y - YPixel(0)) <= 3 ? 0 : -1;
}

}  // namespace chart

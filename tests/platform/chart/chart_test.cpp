// The chart layer: axis geometry and mapping, series drawing and hit tests, shared values, tools,
// repaint brackets and the zoom rectangle, checked on pixels of a bitmap.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "chart/Chart.h"

using namespace chart;
using namespace vcl;

namespace {

std::unique_ptr<TChart> MakeChart(int W = 800, int H = 400) {
  auto c = std::make_unique<TChart>(nullptr);
  c->SetBounds(0, 0, W, H);
  c->BottomAxis().GridVisible = false;
  c->LeftAxis().GridVisible = false;
  return c;
}

int CountColour(const TBitmap& b, TColor c, const TRect& r) {
  int n = 0;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) n += b.GetPixel(x, y) == c;
  return n;
}

bool NearColour(const TBitmap& b, int x, int y, TColor c) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (b.GetPixel(x + dx, y + dy) == c) return true;
  return false;
}

}  // namespace

TEST(Chart, AxesMapValuesOntoTheirSpan) {
  auto c = MakeChart(800, 400);  // plot 40..788 x 12..368, spans of 747 x 355 pixels
  const TRect p = c->ChartRect();
  EXPECT_EQ(p, Rect(40, 12, 788, 368));
  TChartAxis* a = c->AddCustomAxis();
  a->StartPosition = 25;
  a->EndPosition = 75;
  a->PositionPercent = 10;
  a->SetMinMax(0, 10);
  c->BottomAxis().SetMinMax(0, 100);
  c->Layout();
  EXPECT_EQ(a->IStartPos(), 12 + 89);  // 355 * 25 %
  EXPECT_EQ(a->IEndPos(), 12 + 266);
  EXPECT_EQ(a->PosAxis(), 40 + 75);  // 747 * 10 %
  EXPECT_EQ(a->CalcPosValue(0), 278);
  EXPECT_EQ(a->CalcPosValue(10), 101);
  EXPECT_NEAR(a->CalcPosValue(5), 190, 1);
  EXPECT_NEAR(a->CalcPosPoint(190), 5, 0.03);
  EXPECT_NEAR(c->BottomAxis().CalcPosValue(50), 414, 1);
  EXPECT_EQ(c->BottomAxis().CalcPosValue(100), 787);
  // Pixels round half away from zero, off the plot on either side too.
  c->BottomAxis().SetMinMax(-40, 707);  // one pixel per unit: pixel = value + 80
  for (const auto& [v, px] : std::vector<std::pair<double, int>>{{-80.5, -1},
                                                                 {-81.5, -2},
                                                                 {-80.25, 0},
                                                                 {-79.75, 0},
                                                                 {-41.5, 39},
                                                                 {0.5, 81},
                                                                 {10.5, 91},
                                                                 {-60.5, 20}})
    EXPECT_EQ(c->BottomAxis().CalcPosValue(v), px) << v;
  c->BottomAxis().SetMinMax(0, 100);
  EXPECT_EQ(c->LeftAxis().PosAxis(), 39);  // just outside the plot
  EXPECT_EQ(c->BottomAxis().PosAxis(), 368);
  EXPECT_TRUE(a->Clicked(116, 150));
  EXPECT_FALSE(a->Clicked(120, 150));
  EXPECT_FALSE(a->Clicked(115, 300));  // outside the span
  a->OtherSide = true;
  c->Layout();
  EXPECT_EQ(a->PosAxis(), 787 - 75);
  // A manual range must be ordered; an automatic one follows the series.
  a->SetMinMax(5, 1);
  EXPECT_EQ(a->Minimum(), 0);
  TFastLineSeries s(nullptr);
  s.SetParentChart(c.get());
  s.AddXY(0, 3);
  s.AddXY(1, 3);
  c->Layout();
  EXPECT_EQ(c->LeftAxis().Minimum(), 2);  // flat: widened by one
  EXPECT_EQ(c->LeftAxis().Maximum(), 4);
}

TEST(Chart, SeriesDrawInsideThePlotAtTheirAxisPixels) {
  auto c = MakeChart();
  c->BottomAxis().SetMinMax(0, 10);
  TChartAxis* a1 = c->AddCustomAxis();
  TChartAxis* a2 = c->AddCustomAxis();
  a1->SetMinMax(0, 100);
  a2->SetMinMax(-1, 1);
  TFastLineSeries red(nullptr), blue(nullptr);
  red.SeriesColor = clRed;
  blue.SeriesColor = clBlue;
  red.SetParentChart(c.get());
  blue.SetParentChart(c.get());
  red.SetCustomVertAxis(a1);
  blue.SetCustomVertAxis(a2);
  // Red runs off the plot to the right and below; blue crosses red.
  for (double x : {-5.0, 0.0, 2.5, 5.0, 7.5, 15.0}) red.AddXY(x, x * 10 - 20);
  for (double x : {0.0, 2.0, 4.0, 6.0, 8.0, 10.0}) blue.AddXY(x, std::sin(x));
  TBitmap b;
  c->PaintTo(b);
  c->Layout();
  const TRect p = c->ChartRect();
  for (int i = 2; i < 5; ++i)  // the points inside the plot
    EXPECT_TRUE(NearColour(b, c->BottomAxis().CalcPosValue(red.XValues()[i]),
                           a1->CalcPosValue(red.YValues()[i]), clRed))
        << i;
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(NearColour(b, c->BottomAxis().CalcPosValue(blue.XValues()[i]),
                           a2->CalcPosValue(blue.YValues()[i]), clBlue))
        << i;
  // Nothing of either series outside the plot.
  const TRect whole = Rect(0, 0, 800, 400);
  EXPECT_EQ(CountColour(b, clRed, whole), CountColour(b, clRed, p));
  EXPECT_EQ(CountColour(b, clBlue, whole), CountColour(b, clBlue, p));
  EXPECT_GT(CountColour(b, clRed, p), 300);
  // Later series draw on top: where they cross, blue wins; exchanging puts red on top.
  c->ExchangeSeries(0, 1);
  TBitmap b2;
  c->PaintTo(b2);
  c->ExchangeSeries(0, 1);
  int swapped = 0;
  for (int y = p.Top; y < p.Bottom; ++y)
    for (int x = p.Left; x < p.Right; ++x)
      swapped += b.GetPixel(x, y) == clBlue && b2.GetPixel(x, y) == clRed;
  EXPECT_GT(swapped, 0);
  // An inactive series is not drawn.
  red.SetActive(false);
  TBitmap b3;
  c->PaintTo(b3);
  EXPECT_EQ(CountColour(b3, clRed, whole), 0);
}

TEST(Chart, DenseSeriesSetTheSamePixelsAsSegmentBySegment) {
  // Many samples per pixel column, gaps (NaN), runs that end at a gap or the last sample, flat
  // runs and single points: the chart's drawing sets exactly the pixels that drawing every
  // segment on its own sets.
  enum TShape { kNoise, kSteps, kRising, kFalling };
  struct TCase {
    const char* Name;
    int Points;
    double Span;  // time span on the 0..10 axis
    TShape Shape;
    bool Gaps;
  };
  for (const TCase& k :
       {TCase{"dense", 20000, 10, kNoise, false}, TCase{"dense with gaps", 20000, 10, kNoise, true},
        TCase{"sparse", 60, 10, kNoise, true}, TCase{"flat steps", 3000, 10, kSteps, false},
        TCase{"one column rising", 50, 0.001, kRising, false},
        TCase{"one column falling", 50, 0.001, kFalling, false},
        TCase{"columns rising to gaps", 4000, 10, kRising, true},
        TCase{"columns falling to gaps", 4000, 10, kFalling, true}}) {
    SCOPED_TRACE(k.Name);
    auto c = MakeChart(400, 300);
    c->BottomAxis().SetMinMax(0, 10);
    c->LeftAxis().SetMinMax(-2, 2);
    TFastLineSeries s(nullptr);
    s.SeriesColor = clRed;
    s.SetParentChart(c.get());
    uint32_t r = 12345;
    for (int i = 0; i < k.Points; ++i) {
      r = r * 1103515245u + 12345u;
      const double noise = ((r >> 8) % 1000) / 1000.0 - 0.5;
      // Rising and falling: a sweep within each stretch of 40 samples, so a run's last sample is
      // its extreme.
      const double sweep = (i % 40) / 40.0 * 3 - 1.5;
      double y = k.Shape == kNoise    ? std::sin(i * 0.003) + noise
                 : k.Shape == kSteps  ? std::round(i / 500.0) * 0.1
                 : k.Shape == kRising ? sweep
                                      : -sweep;
      // Gaps: isolated NaNs right after a sweep's end, pairs, and one before the last sample.
      if (k.Gaps && (i % 40 == 0 || i % 997 == 13 || i % 997 == 14 || i == k.Points - 2)) y = NAN;
      s.AddXY(i * k.Span / k.Points, y);
    }
    TBitmap got;
    c->PaintTo(got);
    c->Layout();
    TBitmap want(got.Width(), got.Height());
    TCanvas& w = want.Canvas();
    w.Pen().Color = clRed;
    auto at = [&](int i) {
      return TPoint{c->BottomAxis().CalcPosValue(s.XValues()[i]),
                    c->LeftAxis().CalcPosValue(s.YValues()[i])};
    };
    w.MoveTo(at(0).X, at(0).Y);
    for (int i = 1; i < s.Count(); ++i) {
      if (!std::isfinite(s.YValues()[i]) || !std::isfinite(s.YValues()[i - 1]))
        w.MoveTo(at(i).X, at(i).Y);
      else
        w.LineTo(at(i).X, at(i).Y);
    }
    int differ = 0, red = 0;
    for (int y = 0; y < got.Height(); ++y)
      for (int x = 0; x < got.Width(); ++x) {
        red += want.GetPixel(x, y) == clRed;
        differ += (got.GetPixel(x, y) == clRed) != (want.GetPixel(x, y) == clRed);
      }
    EXPECT_GT(red, 10);
    EXPECT_EQ(differ, 0);
  }
}

TEST(Chart, StairsHitTestsAndDeletingFromTheStart) {
  auto c = MakeChart();
  c->BottomAxis().SetMinMax(0, 4);
  c->LeftAxis().SetMinMax(0, 4);
  TFastLineSeries s(nullptr);
  s.SetParentChart(c.get());
  s.SeriesColor = clGreen;
  s.AddXY(0, 0);
  s.AddXY(2, 4);
  s.AddXY(4, 0);
  c->Layout();
  auto X = [&](double v) { return c->BottomAxis().CalcPosValue(v); };
  auto Y = [&](double v) { return c->LeftAxis().CalcPosValue(v); };
  EXPECT_EQ(s.Clicked(X(1), Y(2)), 0);
  EXPECT_EQ(s.Clicked(X(3), Y(2)), 1);
  EXPECT_EQ(s.Clicked(X(1), Y(3.5)), -1);
  s.Stairs = true;
  EXPECT_EQ(s.Clicked(X(1), Y(0)), 0);  // along the step
  EXPECT_EQ(s.Clicked(X(2), Y(2)), 0);  // the riser
  EXPECT_EQ(s.Clicked(X(1), Y(2)), -1);
  TBitmap b;
  c->PaintTo(b);
  EXPECT_TRUE(NearColour(b, X(1), Y(0), clGreen));
  EXPECT_FALSE(NearColour(b, X(1), Y(2), clGreen));
  s.Delete(0, 2);
  ASSERT_EQ(s.Count(), 1);
  EXPECT_EQ(s.XValues()[0], 4);
  s.Delete(5, 1);  // past the end: nothing
  s.Delete(0, 0);
  EXPECT_EQ(s.Count(), 1);
}

TEST(Chart, PointSeriesShareValuesAndDrawEachStyle) {
  auto c = MakeChart(200, 200);
  c->BottomAxis().SetMinMax(0, 10);
  c->LeftAxis().SetMinMax(0, 10);
  TFastLineSeries line(nullptr);
  TPointSeries pts(nullptr);
  line.SetParentChart(c.get());
  pts.SetParentChart(c.get());
  line.LinePen.Style = psClear;
  pts.ShareValuesWith(line);
  line.AddXY(5, 5);
  EXPECT_EQ(pts.Count(), 1);  // no copy: the line's values are the points'
  EXPECT_TRUE(pts.SharesValuesWith(line));
  pts.Pointer.HorizSize = pts.Pointer.VertSize = 4;
  pts.Pointer.Color = clRed;
  c->Layout();
  const int x = c->BottomAxis().CalcPosValue(5), y = c->LeftAxis().CalcPosValue(5);
  EXPECT_EQ(pts.Clicked(x + 3, y - 3), 0);
  EXPECT_EQ(pts.Clicked(x + 6, y), -1);
  std::vector<int> counts;
  for (int s = 0; s < kPointerStyleCount; ++s) {
    pts.Pointer.Style = static_cast<TSeriesPointerStyle>(s);
    TBitmap b;
    c->PaintTo(b);
    counts.push_back(CountColour(b, clRed, Rect(x - 6, y - 6, x + 7, y + 7)));
    EXPECT_GT(counts.back(), 0) << s;
  }
  EXPECT_EQ(counts[psSmallDot], 1);
  EXPECT_GT(counts[psRectangle], counts[psDiamond]);
  EXPECT_GT(counts[psStar], counts[psCross]);
  pts.Pointer.Visible = false;
  TBitmap hidden;
  c->PaintTo(hidden);
  EXPECT_EQ(CountColour(hidden, clRed, Rect(0, 0, 200, 200)), 0);
}

TEST(Chart, ToolsDrawBandsArrowsCursorsAndLines) {
  auto c = MakeChart(400, 300);
  c->BottomAxis().SetMinMax(0, 10);
  c->LeftAxis().SetMinMax(0, 10);
  TColorBandTool band(nullptr);
  band.Axis = &c->LeftAxis();
  band.StartValue = 2;
  band.EndValue = 4;
  band.Color = clYellow;
  band.DrawBehind = true;
  band.SetParentChart(c.get());
  TCursorTool cursor(nullptr);
  cursor.XValue = 5;
  cursor.Pen.Color = clRed;
  cursor.SetParentChart(c.get());
  TColorLineTool line(nullptr);
  line.Axis = &c->LeftAxis();
  line.Value = 8;
  line.Pen.Color = clBlue;
  line.SetParentChart(c.get());
  TAxisArrowTool arrow(nullptr);
  arrow.Axis = &c->LeftAxis();
  arrow.BrushColor = clGreen;
  arrow.SetParentChart(c.get());
  TBitmap b;
  c->PaintTo(b);
  c->Layout();
  auto X = [&](double v) { return c->BottomAxis().CalcPosValue(v); };
  auto Y = [&](double v) { return c->LeftAxis().CalcPosValue(v); };
  EXPECT_EQ(b.GetPixel(X(2), Y(3)), clYellow);
  EXPECT_NE(b.GetPixel(X(2), Y(5)), clYellow);
  EXPECT_EQ(b.GetPixel(X(5), Y(3)), clRed);  // the cursor over the band
  EXPECT_EQ(b.GetPixel(X(7), Y(8)), clBlue);
  EXPECT_TRUE(cursor.Clicked(X(5) + 2));
  EXPECT_FALSE(cursor.Clicked(X(6)));
  EXPECT_GT(CountColour(b, clGreen,
                        Rect(c->LeftAxis().PosAxis() - 4, c->ChartRect().Top,
                             c->LeftAxis().PosAxis() + 4, c->ChartRect().Top + 8)),
            3);
  // A transparent band blends with the plot colour.
  band.Transparency = 50;
  TBitmap t;
  c->PaintTo(t);
  EXPECT_EQ(t.GetPixel(X(2), Y(3)), RGB(255, 255, 127));
  band.Active = false;
  TBitmap off;
  c->PaintTo(off);
  EXPECT_EQ(off.GetPixel(X(2), Y(3)), clWhite);
}

TEST(Chart, RepaintsAreBracketed) {
  auto c = MakeChart();
  TFastLineSeries s(nullptr);
  s.SetParentChart(c.get());
  const int r0 = c->RepaintCount();
  s.AddXY(1, 1);
  EXPECT_EQ(c->RepaintCount(), r0 + 1);
  c->BeginUpdate();
  s.AddXY(2, 2);
  s.AddXY(3, 3);
  EXPECT_EQ(c->RepaintCount(), r0 + 1);
  c->EndUpdate();
  EXPECT_EQ(c->RepaintCount(), r0 + 2);
  s.BeginUpdate();
  s.AddXY(4, 4);
  EXPECT_EQ(c->RepaintCount(), r0 + 2);
  s.EndUpdate();
  EXPECT_EQ(c->RepaintCount(), r0 + 3);
  c->AutoRepaint = false;
  s.AddXY(5, 5);
  EXPECT_EQ(c->RepaintCount(), r0 + 3);
  // Series leave the list when freed; the list exchanges by index and ignores bad indexes.
  auto t = std::make_unique<TPointSeries>(nullptr);
  t->SetParentChart(c.get());
  EXPECT_EQ(c->IndexOfSeries(t.get()), 1);
  c->ExchangeSeries(0, 1);
  EXPECT_EQ(c->Series(0), t.get());
  c->ExchangeSeries(0, 7);
  EXPECT_EQ(c->Series(0), t.get());
  t.reset();
  EXPECT_EQ(c->SeriesCount(), 1);
  EXPECT_EQ(c->Series(0), &s);
}

TEST(Chart, ZoomRectangleWithUndo) {
  auto c = MakeChart();
  c->BottomAxis().SetMinMax(0, 100);
  c->LeftAxis().SetMinMax(0, 50);
  c->Layout();
  int zooms = 0, undos = 0;
  c->OnZoom = [&](TObject*) { ++zooms; };
  c->OnUndoZoom = [&](TObject*) { ++undos; };
  auto X = [&](double v) { return c->BottomAxis().CalcPosValue(v); };
  auto Y = [&](double v) { return c->LeftAxis().CalcPosValue(v); };
  // Too short a drag does nothing.
  c->MouseDown(mbLeft, {}, X(10), Y(40));
  c->MouseUp(mbLeft, {}, X(10) + 5, Y(40) + 5);
  EXPECT_EQ(zooms, 0);
  c->MouseDown(mbLeft, {}, X(20), Y(40));
  c->MouseMove({ssLeft}, X(40), Y(20));
  EXPECT_TRUE(c->Zooming());
  TBitmap during;
  c->ZoomPenColor = clFuchsia;
  c->PaintTo(during);
  EXPECT_GT(CountColour(during, clFuchsia, c->ChartRect()), 100);
  c->MouseUp(mbLeft, {}, X(60), Y(10));
  EXPECT_EQ(zooms, 1);
  EXPECT_NEAR(c->BottomAxis().Minimum(), 20, 0.2);
  EXPECT_NEAR(c->BottomAxis().Maximum(), 60, 0.2);
  EXPECT_NEAR(c->LeftAxis().Minimum(), 10, 0.2);
  EXPECT_NEAR(c->LeftAxis().Maximum(), 40, 0.2);
  c->Layout();
  c->ZoomRect(Rect(X(30), Y(30), X(40), Y(20)));
  EXPECT_NEAR(c->BottomAxis().Maximum(), 40, 0.2);
  // A drag to the left undoes one zoom at a time.
  c->MouseDown(mbLeft, {}, 500, 200);
  c->MouseUp(mbLeft, {}, 400, 150);
  EXPECT_NEAR(c->BottomAxis().Maximum(), 60, 0.2);
  c->UndoZoom();
  EXPECT_EQ(c->BottomAxis().Minimum(), 0);
  EXPECT_EQ(c->BottomAxis().Maximum(), 100);
  EXPECT_EQ(c->LeftAxis().Maximum(), 50);
  EXPECT_FALSE(c->Zoomed());
  EXPECT_EQ(undos, 2);
  c->UndoZoom();
  EXPECT_EQ(undos, 2);
}

// Label steps follow the axis' length in the canvas's font: neighbouring labels stand at least a
// label's height (vertical) or the widest label's width (horizontal) apart, short axes included,
// and a long axis keeps its step of about a fifth of the range.
TEST(Chart, AxisLabelsNeverOverlapWhateverTheAxisLength) {
  struct Case {
    double Min, Max;
  };
  const Case ranges[] = {{0, 1},         {-1, 1},       {2214.48, 4799.99}, {321.8, 696.2},
                         {0, 1e6},       {-0.01, 0.01}, {1e17, 1e17 + 64},  {-5.5, 0.5},
                         {0.001, 0.0011}};
  const int heights[] = {20, 30, 45, 60, 90, 137, 181, 400, 1000};
  for (int h : heights) {
    auto c = MakeChart(600, h + 44);  // plot height h + 1 (margins 12 and 32)
    TChartAxis* v = c->AddCustomAxis();
    TChartAxis* band = c->AddCustomAxis();  // labels kept within its span, as stacked bands
    band->LabelsInsideSpan = true;
    TChartAxis& x = c->BottomAxis();
    for (const Case& r : ranges) {
      v->SetMinMax(r.Min, r.Max);
      band->SetMinMax(r.Min, r.Max);
      x.SetMinMax(r.Min, r.Max);
      c->Layout();
      TCanvas& canvas = c->Canvas();
      const int th = canvas.TextHeight("0");
      ASSERT_GT(th, 5);
      const std::vector<double> labels = v->LabelValues(canvas);
      for (size_t i = 1; i < labels.size(); ++i)
        EXPECT_GE(std::abs(v->CalcPosValue(labels[i]) - v->CalcPosValue(labels[i - 1])), th)
            << "axis of " << h << " px, range " << r.Min << ".." << r.Max << ", label " << i;
      // Room for three labels keeps at least two; a long axis keeps the step of about a fifth
      // of the range (two to six labels).
      if (h >= 3 * (th + 2)) EXPECT_GE(labels.size(), 2u) << h << " px, " << r.Min;
      if (h >= 10 * (th + 2)) EXPECT_LE(labels.size(), 6u) << h << " px, " << r.Min;
      for (double l : labels) {
        EXPECT_GE(l, r.Min - (r.Max - r.Min) * 1e-9);
        EXPECT_LE(l, r.Max + (r.Max - r.Min) * 1e-9);
      }
      const std::vector<double> inside = band->LabelValues(canvas);
      for (size_t i = 0; i < inside.size(); ++i) {
        const int top = band->CalcPosValue(inside[i]) - th / 2;
        EXPECT_GE(top, band->IStartPos()) << h << " px, " << r.Min;
        EXPECT_LE(top + th, band->IEndPos() + 1) << h << " px, " << r.Min;
        if (i > 0) EXPECT_GE(band->CalcPosValue(inside[i - 1]) - band->CalcPosValue(inside[i]), th);
      }
      if (h >= th + 4) EXPECT_GE(inside.size(), 1u) << h << " px, " << r.Min << ".." << r.Max;
      // The time axis along 556 px: no two label texts touch.
      const std::vector<double> xl = x.LabelValues(canvas);
      for (size_t i = 1; i < xl.size(); ++i) {
        const int w = std::max(canvas.TextWidth(TChartAxis::LabelText(xl[i])),
                               canvas.TextWidth(TChartAxis::LabelText(xl[i - 1])));
        EXPECT_GE(x.CalcPosValue(xl[i]) - x.CalcPosValue(xl[i - 1]), w) << r.Min << ".." << r.Max;
      }
      EXPECT_GE(xl.size(), 2u) << r.Min << ".." << r.Max;
    }
  }
}

// An axis moved out of sight (its span far above the plot, as layouts do with hidden items)
// draws nothing, neither its labels nor its title.
TEST(Chart, AnAxisOutOfSightDrawsNothing) {
  auto c = MakeChart(400, 200);
  c->BottomAxis().SetMinMax(0, 10);
  TBitmap bare;
  c->PaintTo(bare);
  TChartAxis* a = c->AddCustomAxis();
  a->SetMinMax(0, 5000);
  a->Title.Caption = "ADC0  [mV]";
  a->StartPosition = a->EndPosition = -500;
  a->PositionPercent = -1;
  TBitmap hidden;
  c->PaintTo(hidden);
  int differ = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x) differ += bare.GetPixel(x, y) != hidden.GetPixel(x, y);
  EXPECT_EQ(differ, 0);
  // Back in the plot it draws.
  a->StartPosition = 0;
  a->EndPosition = 100;
  a->PositionPercent = 0;
  TBitmap shown;
  c->PaintTo(shown);
  differ = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x) differ += bare.GetPixel(x, y) != shown.GetPixel(x, y);
  EXPECT_GT(differ, 100);
}

TEST(Chart, PointHitsAndNoteClicks) {
  auto c = MakeChart(400, 300);
  c->BottomAxis().SetMinMax(0, 10);
  c->LeftAxis().SetMinMax(0, 10);
  TFastLineSeries s(nullptr);
  for (int i = 0; i <= 10; ++i) s.AddXY(i, i);
  s.SetParentChart(c.get());
  c->Layout();
  auto X = [&](double v) { return c->BottomAxis().CalcPosValue(v); };
  auto Y = [&](double v) { return c->LeftAxis().CalcPosValue(v); };
  // On a point: that point (the first and the last too); on a line between two: none, while the
  // segment hit names the segment's first point.
  struct Case {
    double At;
    int Point, Segment;
  };
  for (const Case& k : {Case{0, 0, 0}, Case{10, 10, 9}, Case{4, 4, 3}, Case{6.5, -1, 6}}) {
    EXPECT_EQ(s.ClickedPoint(X(k.At), Y(k.At)), k.Point) << k.At;
    EXPECT_EQ(s.Clicked(X(k.At), Y(k.At)), k.Segment) << k.At;
  }
  EXPECT_EQ(s.ClickedPoint(X(4), Y(8)), -1);

  // A press inside a note's box reaches the topmost active note only.
  TAnnotationTool below(nullptr), above(nullptr);
  for (TAnnotationTool* a : {&below, &above}) {
    a->Text = "note";
    a->Left = 100;
    a->Top = 100;
    a->SetParentChart(c.get());
  }
  std::vector<TAnnotationTool*> clicked;
  for (TAnnotationTool* a : {&below, &above})
    a->OnClick = [&](TAnnotationTool* A, TMouseButton, TShiftState, int, int) {
      clicked.push_back(A);
    };
  TBitmap b;
  c->PaintTo(b);
  EXPECT_TRUE(above.Contains(102, 102));
  c->MouseDown(mbLeft, {ssLeft}, 102, 102);
  c->MouseUp(mbLeft, {}, 102, 102);
  above.Active = false;
  c->MouseDown(mbLeft, {ssLeft}, 102, 102);
  c->MouseUp(mbLeft, {}, 102, 102);
  c->MouseDown(mbLeft, {ssLeft}, 20, 20);  // outside both
  EXPECT_EQ(clicked, (std::vector<TAnnotationTool*>{&above, &below}));
  below.Left = -900;  // off-screen: never hit
  EXPECT_FALSE(below.Contains(102, 102));
}

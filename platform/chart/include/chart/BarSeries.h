// A bar series: one bar per point, standing from zero (or the axis minimum when that lies above
// zero) to the point's value at its X, BarWidthPercent of the narrowest distance between
// neighbouring X values wide (of a tenth of the plot width with a single point). Each point may
// carry a text label, which the series draws below the bottom axis in place of its numbers when
// LabelsOnAxis is set (a label that would overlap the one before it is left out). Marks above the
// bars show each value in general format, or the text OnGetMarkText gives (empty: no mark), turned
// by Marks.Angle (0 or 90 degrees).
#pragma once

#include <functional>
#include <vector>

#include "chart/Chart.h"

namespace chart {

struct TSeriesMarks {
  bool Visible = true;
  int Angle = 0;  // 0: across, 90: upwards
  TColor FontColor = vcl::clBlack;
  TColor BackColor = vcl::clInfoBk;
  int FontSize = 8;
};

class TBarSeries : public TChartSeries {
 public:
  explicit TBarSeries(vcl::TComponent* Owner) : TChartSeries(Owner) {}
  int BarWidthPercent = 70;
  TColor BarPenColor = vcl::clBlack;
  TSeriesMarks Marks;
  bool LabelsOnAxis = false;
  // The mark text of point Index (default: its value in general format).
  std::function<String(int Index, double Value)> OnGetMarkText;

  // Appends a point with its label; the index.
  int AddBar(double X, double Y, const String& Label);
  void Clear() override;
  const String& Label(int Index) const;
  // The shown label of point Index on the axis (OnGetAxisLabel may change it; default: Label).
  std::function<String(int Index, const String& Label)> OnGetAxisLabel;
  String MarkText(int Index) const;
  // The pixel rectangle of bar Index in the last layout.
  TRect BarRect(int Index) const;

  void Draw(TCanvas& Canvas) override;
  // The bar under (X, Y), -1 when none.
  int Clicked(int X, int Y) const override;
  // Text turned upwards by 90 degrees with its bottom-left corner at (X, Y).
  static void TextOutUpwards(TCanvas& Canvas, int X, int Y, const String& Text);

 private:
  int BarPixelWidth() const;
  void DrawLabels(TCanvas& Canvas);
  std::vector<String> labels_;
};

}  // namespace chart

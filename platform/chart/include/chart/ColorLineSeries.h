// A line series whose segments take per-point colours: the segment into point i is drawn in
// Colors[i] (the series colour where Colors has no entry or holds clNone). Drawn without X
// ordering, one pen width for all; a click hits a segment within 3 pixels.
#pragma once

#include <vector>

#include "chart/Chart.h"

namespace chart {

class TColorLineSeries : public TChartSeries {
 public:
  explicit TColorLineSeries(vcl::TComponent* Owner) : TChartSeries(Owner) {}
  vcl::TPen LinePen;
  std::vector<TColor> Colors;
  // The colour of the segment into point I.
  TColor PointColor(int I) const;
  void Clear() override;
  void Draw(TCanvas& Canvas) override;
  int Clicked(int X, int Y) const override;
};

}  // namespace chart

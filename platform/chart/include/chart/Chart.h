// A chart control drawn on the vcl canvas: a plot rectangle within pixel margins, the four
// standard axes and any number of custom vertical axes, a series list, tools, and a mouse zoom
// rectangle with undo.
//
// Geometry. The plot rectangle is the client rectangle less the margins. A vertical axis spans
// StartPosition .. EndPosition percent of the plot height from its top and stands at
// PositionPercent percent of the plot width from the left (from the right when OtherSide); a
// horizontal axis spans its percentages of the plot width from the left and stands at the
// bottom (top when OtherSide). Values map linearly onto the span, the minimum at the bottom (or
// left); CalcPosValue rounds to the nearest pixel. An automatic axis takes the range of the
// active series on it each time the chart lays out (a flat range is widened by one either way).
//
// Series draw only inside the plot rectangle, in list order (later ones on top). Tools draw
// behind the series (DrawBehind) or over them. The chart repaints on its own after a change
// unless AutoRepaint is off or an update bracket is open; a headless repaint is counted and
// fires OnRepaint, and Paint/PaintTo draw the chart.
//
// Zoom: a left drag of at least MinZoomPixels to the right and down zooms the bottom axis and
// every visible vertical axis to the rectangle, saving their ranges; a drag to the left undoes
// the last zoom (UndoZoom). A shorter drag does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/Graphics.h"

namespace chart {

using vcl::String;
using vcl::TCanvas;
using vcl::TColor;
using vcl::TPoint;
using vcl::TRect;

class TCustomChart;
class TChartSeries;

struct TAxisTitle {
  String Caption;
  int Angle = 0;
  TColor FontColor = vcl::clBlack;
  bool Visible = true;
};

class TChartAxis : public vcl::TPersistent {
 public:
  TChartAxis(TCustomChart* Chart, bool Horizontal, bool Custom);
  ~TChartAxis() override;

  TCustomChart* ParentChart() const { return chart_; }
  bool Horizontal() const { return horizontal_; }
  bool IsCustom() const { return custom_; }

  bool Automatic = true;
  double Minimum() const { return min_; }
  double Maximum() const { return max_; }
  // Manual range (Automatic off); ignored unless Min <= Max.
  void SetMinMax(double Min, double Max);
  void SetMinimum(double V) { SetMinMax(V, max_); }
  void SetMaximum(double V) { SetMinMax(min_, V); }
  // The automatic range from the active series on this axis.
  void AdjustMaxMin();

  double StartPosition = 0, EndPosition = 100, PositionPercent = 0;
  bool OtherSide = false;
  bool Visible = true;
  TAxisTitle Title;
  bool LabelsVisible = true;
  // Labels (and their ticks and grid lines) only where the label text fits within the span.
  bool LabelsInsideSpan = false;
  TColor LabelsColor = vcl::clBlack;
  int LabelsSize = 0;  // reserved width of the labels (0: measured)
  vcl::TPen AxisPen;
  TColor TicksColor = vcl::clBlack;
  bool GridVisible = true;
  TColor GridColor = vcl::clSilver;

  // Pixel geometry of the last layout.
  int IStartPos() const { return iStart_; }
  int IEndPos() const { return iEnd_; }
  int PosAxis() const { return posAxis_; }
  int CalcPosValue(double Value) const;
  double CalcPosPoint(int Pixel) const;
  // True when (X, Y) lies on the axis line (within 3 pixels) inside its span.
  bool Clicked(int X, int Y) const;

  void Layout(const TRect& Plot);
  void Draw(TCanvas& Canvas);
  void DrawGrid(TCanvas& Canvas, const TRect& Plot);
  // The label values of the current range, in the canvas's font: the step is 1, 2 or 5 times a
  // power of ten, about a fifth of the range or wider where the axis is too short for that, so
  // that neighbouring labels stand at least LabelSpacing pixels apart and never overlap.
  std::vector<double> LabelValues(TCanvas& Canvas) const;
  // The least distance in pixels between two label positions: a vertical axis' label height
  // plus 2, a horizontal axis' widest label plus 8.
  int LabelSpacing(TCanvas& Canvas, const std::vector<double>& Values) const;
  static String LabelText(double Value);
  // The label number format (empty: LabelText's) and the least step between labels (0: none).
  String ValueFormat;
  double Increment = 0;
  String FormatLabel(double Value) const;
  // False when the axis lies out of the chart's client area (moved out of sight): not drawn.
  bool OnScreen() const;

 private:
  TCustomChart* chart_;
  bool horizontal_, custom_;
  double min_ = 0, max_ = 0;
  int iStart_ = 0, iEnd_ = 0, posAxis_ = 0;
};

// X and Y values of a series; series may share one set.
struct TChartValues {
  std::vector<double> X, Y;
};

class TChartSeries : public vcl::TComponent {
 public:
  explicit TChartSeries(vcl::TComponent* Owner);
  ~TChartSeries() override;

  TCustomChart* ParentChart() const { return chart_; }
  // Joins (or with null leaves) a chart's series list.
  void SetParentChart(TCustomChart* Chart);

  bool Active() const { return active_; }
  void SetActive(bool V);
  TColor SeriesColor = vcl::clRed;
  String Title;
  bool ShowInLegend = true;
  TChartAxis* VertAxis() const;  // the custom axis, else the left axis
  void SetCustomVertAxis(TChartAxis* Axis) {
    customAxis_ = Axis;
    Repaint();
  }
  TChartAxis* CustomVertAxis() const { return customAxis_; }
  TChartAxis* HorizAxis() const;

  int Count() const { return static_cast<int>(values_->X.size()); }
  const std::vector<double>& XValues() const { return values_->X; }
  const std::vector<double>& YValues() const { return values_->Y; }
  int AddXY(double X, double Y);
  // Deletes Count values from Start.
  void Delete(int Start, int Count = 1);
  virtual void Clear();
  // Uses the other series' values from now on (no copy); its changes show here.
  void ShareValuesWith(const TChartSeries& Other) { values_ = Other.values_; }
  bool SharesValuesWith(const TChartSeries& Other) const { return values_ == Other.values_; }
  bool MinMaxY(double& Lo, double& Hi) const;
  bool MinMaxX(double& Lo, double& Hi) const;

  void BeginUpdate() { ++updating_; }
  void EndUpdate();
  void Repaint();

  virtual void Draw(TCanvas& Canvas) = 0;
  // Index of the point or segment at (X, Y), -1 when none. A segment is named by its first
  // point.
  virtual int Clicked(int X, int Y) const = 0;
  // Index of the point itself at (X, Y) (the nearest within 3 pixels), -1 when none.
  virtual int ClickedPoint(int X, int Y) const;

  std::function<void(TChartSeries*)> OnAfterDrawValues;

 protected:
  int XPixel(int i) const { return HorizAxis()->CalcPosValue(values_->X[i]); }
  int YPixel(int i) const { return VertAxis()->CalcPosValue(values_->Y[i]); }

 private:
  TCustomChart* chart_ = nullptr;
  bool active_ = true;
  TChartAxis* customAxis_ = nullptr;
  std::shared_ptr<TChartValues> values_;
  int updating_ = 0;
};

class TFastLineSeries : public TChartSeries {
 public:
  explicit TFastLineSeries(vcl::TComponent* Owner) : TChartSeries(Owner) {}
  vcl::TPen LinePen;
  bool Stairs = false;
  bool DrawAllPoints = true;
  bool FastPen = false;
  void Draw(TCanvas& Canvas) override;
  int Clicked(int X, int Y) const override;
};

enum TSeriesPointerStyle {
  psRectangle,
  psCircle,
  psTriangle,
  psDownTriangle,
  psCross,
  psDiagCross,
  psStar,
  psDiamond,
  psSmallDot,
  psLeftTriangle,
  psRightTriangle
};
inline constexpr int kPointerStyleCount = 11;

struct TSeriesPointer {
  TSeriesPointerStyle Style = psRectangle;
  int HorizSize = 3, VertSize = 3;
  bool Visible = true;
  TColor Color = vcl::clRed;
};

class TPointSeries : public TChartSeries {
 public:
  explicit TPointSeries(vcl::TComponent* Owner) : TChartSeries(Owner) {}
  TSeriesPointer Pointer;
  void Draw(TCanvas& Canvas) override;
  int Clicked(int X, int Y) const override;
  // Draws one pointer centred at (X, Y).
  static void DrawPointer(TCanvas& Canvas, const TSeriesPointer& P, int X, int Y);
};

class TChartTool : public vcl::TComponent {
 public:
  explicit TChartTool(vcl::TComponent* Owner) : vcl::TComponent(Owner) {}
  ~TChartTool() override;
  TCustomChart* ParentChart() const { return chart_; }
  void SetParentChart(TCustomChart* Chart);
  bool Active = true;
  bool DrawBehind = false;
  virtual void Draw(TCanvas& Canvas, const TRect& Plot) = 0;

 private:
  TCustomChart* chart_ = nullptr;
};

// A band between two values of an axis, across the plot.
class TColorBandTool : public TChartTool {
 public:
  using TChartTool::TChartTool;
  TChartAxis* Axis = nullptr;
  double StartValue = 0, EndValue = 0;
  TColor Color = vcl::clSilver;
  int Transparency = 0;  // percent
  void Draw(TCanvas& Canvas, const TRect& Plot) override;
};

// Small arrows at both ends of an axis.
class TAxisArrowTool : public TChartTool {
 public:
  using TChartTool::TChartTool;
  TChartAxis* Axis = nullptr;
  TColor BrushColor = vcl::clBlack;
  bool ScrollInverted = false;
  int Length = 6;
  void Draw(TCanvas& Canvas, const TRect& Plot) override;
};

// A vertical line at a time of the bottom axis.
class TCursorTool : public TChartTool {
 public:
  using TChartTool::TChartTool;
  double XValue = 0;
  vcl::TPen Pen;
  void Draw(TCanvas& Canvas, const TRect& Plot) override;
  bool Clicked(int X) const;
};

// A line at one value of an axis.
class TColorLineTool : public TChartTool {
 public:
  using TChartTool::TChartTool;
  TChartAxis* Axis = nullptr;
  double Value = 0;
  vcl::TPen Pen;
  void Draw(TCanvas& Canvas, const TRect& Plot) override;
};

// A text box at a pixel position (its top-left corner), with an optional shadow and a callout
// line from the box to a target pixel. A box left of -800 is off-screen (not drawn). Lines of
// the text are separated by CR.
class TAnnotationTool : public TChartTool {
 public:
  using TChartTool::TChartTool;
  String Text;
  int Left = 0, Top = 0;
  int FontSize = 8;
  TColor BoxColor = vcl::clWhite, FontColor = vcl::clBlack;
  bool Rounded = false;
  bool Shadow = false;
  TColor ShadowColor = vcl::clGray;
  struct TCallout {
    bool Visible = false;
    int X = 0, Y = 0;
    TColor Color = vcl::clBlack;
  } Callout;
  bool OffScreen() const { return Left < -800; }
  // The box as last drawn (empty before the first draw or while off-screen).
  TRect Bounds() const { return bounds_; }
  // True when (X, Y) lies inside the box as last drawn.
  bool Contains(int X, int Y) const;
  void Draw(TCanvas& Canvas, const TRect& Plot) override;
  // A mouse press inside the box of an active note (the chart's press reaches the topmost one).
  std::function<void(TAnnotationTool* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift,
                     int X, int Y)>
      OnClick;

 private:
  TRect bounds_{};
};

class TCustomChart : public vcl::TCustomControl {
 public:
  explicit TCustomChart(vcl::TComponent* Owner);
  ~TCustomChart() override;

  int MarginLeft = 40, MarginTop = 12, MarginRight = 12, MarginBottom = 32;
  TColor BackColor = vcl::clWhite;  // of the plot rectangle
  TRect ChartRect() const;

  TChartAxis& LeftAxis() { return *left_; }
  TChartAxis& RightAxis() { return *right_; }
  TChartAxis& TopAxis() { return *top_; }
  TChartAxis& BottomAxis() { return *bottom_; }
  // Custom vertical axes, owned by the chart (the second form takes an axis of a derived class
  // made for this chart).
  TChartAxis* AddCustomAxis();
  TChartAxis* AddCustomAxis(std::unique_ptr<TChartAxis> Axis);
  void RemoveCustomAxis(TChartAxis* Axis);
  const std::vector<std::unique_ptr<TChartAxis>>& CustomAxes() const { return custom_; }
  int IndexOfCustomAxis(const TChartAxis* Axis) const;
  // Swaps two places of the custom axis list (drawn and hit-tested in list order).
  void ExchangeCustomAxes(int A, int B);

  int SeriesCount() const { return static_cast<int>(series_.size()); }
  TChartSeries* Series(int Index) const;
  int IndexOfSeries(const TChartSeries* S) const;
  void ExchangeSeries(int A, int B);
  void AddSeries(TChartSeries* S);
  void RemoveSeries(TChartSeries* S);
  // Changes with every change of the series list (added, removed, reordered).
  uint64_t SeriesVersion() const { return seriesVersion_; }

  int ToolCount() const { return static_cast<int>(tools_.size()); }
  TChartTool* Tools(int Index) const { return tools_.at(Index); }
  void AddTool(TChartTool* T);
  void RemoveTool(TChartTool* T);

  bool AutoRepaint = true;
  void BeginUpdate() { ++updating_; }
  void EndUpdate();
  // A repaint request: counted and reported unless automatic repaint is off or an update runs.
  void Invalidate();
  int RepaintCount() const { return repaints_; }
  std::function<void(TCustomChart*)> OnRepaint;

  // Lays the axes out for the current size.
  void Layout();
  void Paint(TCanvas& Canvas) override;

  // Zoom.
  int MinZoomPixels = 16;
  bool ZoomAllowed = true;
  TColor ZoomBrushColor = vcl::clNone;  // clNone: an outline only
  TColor ZoomPenColor = vcl::clBlack;
  void ZoomRect(const TRect& R);
  void UndoZoom();
  bool Zoomed() const { return !zoomHistory_.empty(); }
  bool Zooming() const { return dragging_; }
  // Drops the zoom rectangle of the press under way without zooming (the mouse went to another
  // use, such as a drag and drop).
  void CancelZoomDrag();
  vcl::TNotifyEvent OnZoom, OnUndoZoom;

  void MouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) override;
  void MouseMove(vcl::TShiftState Shift, int X, int Y) override;
  void MouseUp(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) override;

  // Drawing hooks of descendants, around the axes and series.
  std::function<void(TCustomChart*)> OnBeforeDrawAxes, OnBeforeDrawSeries, OnAfterDraw;

 protected:
  void Resize() override;

 private:
  struct TAxisRange {
    TChartAxis* Axis;
    bool Automatic;
    double Min, Max;
  };
  std::unique_ptr<TChartAxis> left_, right_, top_, bottom_;
  std::vector<std::unique_ptr<TChartAxis>> custom_;
  std::vector<TChartSeries*> series_;
  uint64_t seriesVersion_ = 0;
  std::vector<TChartTool*> tools_;
  std::vector<std::vector<TAxisRange>> zoomHistory_;
  int updating_ = 0, repaints_ = 0;
  bool dragging_ = false;
  TPoint dragFrom_{}, dragTo_{};
  std::vector<TChartAxis*> AllAxes();
};

class TChart : public TCustomChart {
 public:
  using TCustomChart::TCustomChart;
};

}  // namespace chart

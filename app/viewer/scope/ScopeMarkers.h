// The scope chart's markers: the two measuring cursors (TScopeCursor), trouble code and logger
// event lines (TScopeDTCLine, TScopeEvent) and the sample locator (TSampleLocator). Each shows
// small label boxes: one above the plot (the cursor's number, the event's name lines, the locator's
// caption) and one below it with the marker's time; the locator also shows its value at the right
// end of its horizontal line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chart/Chart.h"
#include "vcl/Forms.h"
#include "viewer/scope/ScopePreviews.h"

class TVarlowBraskChart;

// A label box in pixel coordinates.
struct TMarkerLabel {
  std::string Text;  // lines separated by CR
  vcl::TRect Box{};
  vcl::TColor Fill = vcl::clWhite, Pen = vcl::clBlack, Font = vcl::clWhite;
  void Draw(vcl::TCanvas& Canvas) const;
};

// The label geometry every marker shares.
class TScopeMarkerLabels {
 public:
  explicit TScopeMarkerLabels(TVarlowBraskChart* Chart) : scope_(Chart) {}
  bool MarkVisible() const { return markVisible_; }
  // The time axis and left axis limits (0 without a chart).
  double XMinimum() const;
  double XMaximum() const;
  double YMinimum() const;
  double YMaximum() const;
  TMarkerLabel Caption, TimeLabel;
  // Places the caption box (Lines high, from y 1) and the time box (below the plot) centred on
  // pixel X; the time box shows Time in the process-wide seconds format.
  void PlaceLabels(int X, double Time, int Lines = 1);
  void DrawLabels(vcl::TCanvas& Canvas) const;

 protected:
  TVarlowBraskChart* scope_;
  bool markVisible_ = false;
};

class TScopeCursor : public chart::TCursorTool, public TScopeMarkerLabels {
 public:
  TScopeCursor(TVarlowBraskChart* Chart, int Number);
  const int Number;
  int PixelX = 0;
  bool Moved = false;
  double PressTime = 0;
  // Time min + Number (max - min) / 4 of the time axis.
  void PlaceDefault();
  void SetTime(double T);
  // Pixel X + Number; the time there.
  void JumpTo(int X);
  void SetMarkVisible(bool V);
  void Reposition();
  void Draw(vcl::TCanvas& Canvas, const vcl::TRect& Plot) override;
};

// A line at one logger time (trouble codes read, an event), drawn behind the series, with its
// caption above the plot and its time below. Shown only strictly inside the visible time range;
// while the mouse is over a label its preview is up.
class TScopeTimeLine : public chart::TColorLineTool, public TScopeMarkerLabels {
 public:
  TScopeTimeLine(TVarlowBraskChart* Chart, vcl::TColor Colour, const std::string& Caption,
                 double Time);
  bool LineVisible() const { return lineVisible_; }
  void SetLineVisible(bool V);
  void UpdateVisibility();
  void SetMarkVisible(bool V);
  // A label box under the pixel (only while the labels are shown).
  bool LabelAt(int X, int Y) const;
  // The mouse moved to (X, Y) of the chart: entering a label shows the preview there, leaving it
  // hides the preview.
  void MouseOver(int X, int Y);
  bool Hovered() const { return hovered_; }
  void Draw(vcl::TCanvas& Canvas, const vcl::TRect& Plot) override;

 protected:
  // The preview's top left goes to the chart's pixel (X, Y).
  void PlacePreview(vcl::TForm* Preview, int X, int Y) const;
  virtual void ShowPreview(int X, int Y) = 0;
  virtual void HidePreview() = 0;
  int lines_ = 1;

 private:
  bool lineVisible_ = false, hovered_ = false;
};

// The trouble codes read at one time; its caption is the read time, its preview their table.
class TScopeDTCLine : public TScopeTimeLine {
 public:
  TScopeDTCLine(TVarlowBraskChart* Chart, const std::string& Caption, double Time);
  ~TScopeDTCLine() override;
  TfrmDTCPreview* Preview;
  bool DtcLineVisible() const { return LineVisible(); }
  void SetDtcLineVisible(bool V) { SetLineVisible(V); }
  void SetRowCount(int N);
  void AddRow(int Row, const std::string& Code, const std::string& Description,
              const std::string& State);
  void FitColumns();

 protected:
  void ShowPreview(int X, int Y) override;
  void HidePreview() override;
};

class TScopeEvent : public TScopeTimeLine {
 public:
  TScopeEvent(TVarlowBraskChart* Chart, const std::string& Caption, double Time);
  ~TScopeEvent() override;
  TfrmEventsPreview* Preview;
  std::string EventCaption() const { return Caption.Text; }
  void SetEventCaption(const std::string& V);
  int CaptionLines() const { return lines_; }
  bool EventLineVisible() const { return LineVisible(); }
  void SetEventLineVisible(bool V) { SetLineVisible(V); }
  void AddEventInfo(const std::string& Title, const std::string& Action,
                    const std::string& SampleMethod, const std::string& Options,
                    const std::string& PreLog, const std::string& PostLog);

 protected:
  // Only a preview with text shows; it stays up while the chart takes the focus back.
  void ShowPreview(int X, int Y) override;
  void HidePreview() override;
};

class TBraskFastLineSeries;

class TSampleLocator : public chart::TColorLineTool, public TScopeMarkerLabels {
 public:
  explicit TSampleLocator(TVarlowBraskChart* Chart);
  ~TSampleLocator() override;
  chart::TColorLineTool Horizontal;
  TMarkerLabel ValueLabel;
  vcl::TObject* Signal = nullptr;
  int Digits = -1;  // hexadecimal digits of the value label; -1 decimal
  double Time = 0, LocatedValue = 0;
  bool LocationLineVisible = false;
  void Place(int Digits, const std::string& Caption, vcl::TObject* Signal, double Value,
             double Time);
  // The value label's text: the shortest decimal, or "0x" and the last Digits hexadecimal digits
  // of the value rounded down.
  std::string ValueText() const;
  // Shown while a visible series shows the signal inside the time range; outside the separate
  // layout the other series are dimmed meanwhile.
  void Refresh();
  void SetMarkVisible(bool V);
  void Draw(vcl::TCanvas& Canvas, const vcl::TRect& Plot) override;

 private:
  TBraskFastLineSeries* Located() const;
};

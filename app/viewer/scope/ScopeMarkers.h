// The scope chart's markers: the two measuring cursors (TScopeCursor), logger event lines
// (TScopeEvent) and the sample locator (TSampleLocator). Each shows small label boxes: one above
// the plot (the cursor's number, the event's name lines, the locator's caption) and one below it
// with the marker's time; the locator also shows its value at the right end of its horizontal
// line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chart/Chart.h"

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

class TScopeEvent : public chart::TColorLineTool, public TScopeMarkerLabels {
 public:
  TScopeEvent(TVarlowBraskChart* Chart, const std::string& Caption, double Time);
  std::string EventCaption() const { return Caption.Text; }
  void SetEventCaption(const std::string& V);
  int CaptionLines() const { return lines_; }
  bool EventLineVisible() const { return lineVisible_; }
  void SetEventLineVisible(bool V);
  // Shown only strictly inside the visible time range.
  void UpdateVisibility();
  void SetMarkVisible(bool V);
  void Draw(vcl::TCanvas& Canvas, const vcl::TRect& Plot) override;

 private:
  int lines_ = 1;
  bool lineVisible_ = false;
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

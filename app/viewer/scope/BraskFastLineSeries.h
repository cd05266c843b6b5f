// The scope chart's line series of one signal: its input pin (samples pushed into the signal's
// output pin arrive there), its own value axis with a colour band and an arrow, and a point
// series that marks the samples in analysis mode. It also finds the signal's value at a time.
#pragma once

#include <cmath>
#include <functional>
#include <string>

#include "chart/Chart.h"
#include "viewer/scope/VarlowBasePin.h"

class TVarlowBraskChart;
class TBraskFastLineSeries;

class TBraskFastChartAxis : public chart::TChartAxis {
 public:
  TBraskFastChartAxis(TVarlowBraskChart* Chart, TBraskFastLineSeries* Series);
  ~TBraskFastChartAxis() override;

  TBraskFastLineSeries* Series = nullptr;
  double RememberedPosition = 0;
  chart::TColorBandTool* ColorBand() const { return band_.get(); }
  chart::TAxisArrowTool* Arrow() const { return arrow_.get(); }

  void SetItemLabel(const std::string& V);
  void SetItemUnits(const std::string& V);
  const std::string& ItemLabel() const { return label_; }
  const std::string& ItemUnits() const { return units_; }
  void SetAxisBandsOn(bool V);
  void SetSelected(bool V);
  bool Selected() const { return selected_; }
  void SetActiveSeries(bool V);
  bool ActiveSeries() const { return active_; }
  void SetColour(vcl::TColor C);
  vcl::TColor Colour() const { return colour_; }
  void SetTextColor(vcl::TColor C);
  vcl::TColor TextColor() const { return Title.FontColor; }
  int Zoom() const { return zoom_; }
  void SetZoom(int Percent);
  bool FixedAxis = false, FixedAxisColor = false;
  bool SingleAxisMode() const { return single_; }
  void SetSingleAxisMode(bool V);
  // Selected on the output pin when (X, Y) is on the axis, deselected otherwise.
  bool HitTestAndNotify(int X, int Y);
  // The settings and close buttons drawn in this axis' band of the separate layout (empty
  // rectangles when not drawn).
  vcl::TRect SettingsButton{}, CloseButton{};

 private:
  void UpdateTitle();
  void ApplyWidth();
  TVarlowBraskChart* chart_;
  std::unique_ptr<chart::TColorBandTool> band_;
  std::unique_ptr<chart::TAxisArrowTool> arrow_;
  std::string label_, units_;
  bool selected_ = false, active_ = false, single_ = true;
  vcl::TColor colour_ = vcl::clBlack;
  int zoom_ = 0;
};

class TBraskAnalysisLineSeries : public chart::TPointSeries {
 public:
  TBraskAnalysisLineSeries(vcl::TComponent* Owner, TBraskFastLineSeries* Line);
  TBraskFastLineSeries* OwnerSeries;
  bool Selected = false;
  void SetActiveSeries(bool V);
  void SetColour(vcl::TColor C);
  // Shown: active with the chart's pointer style and size; hidden: inactive.
  void ShowPoints(int Symbol, int Size);
  void HidePoints();
};

// A note attached to one line series at a sample time: a box 11 pixels right of and below the
// series' value at that time, with a callout line to it. Off-screen while that value is unknown.
class TSampleNote : public chart::TAnnotationTool {
 public:
  TSampleNote(TBraskFastLineSeries* Series, double Time, const std::string& Text);
  ~TSampleNote() override;
  TBraskFastLineSeries* Series;
  double Time;
  bool MarkVisible() const { return Active; }
  void SetMarkVisible(bool V);
  // The series' value at the note time: NaN when the series is hidden, empty or the time lies
  // outside its first and last sample; else the sample at that time or the interpolation.
  double ValueAtTime() const;
  void Place();
};

class TVarlowBraskFastLineInputPin : public TVarlowBaseInputPin {
 public:
  TVarlowBraskFastLineInputPin(TVarlowBraskChart* Chart, TBraskFastLineSeries* Series);
  TBraskFastLineSeries* Series;
  bool SilentMode = false, FastDisplayMode = false, RealTimeRunMode = false;
  bool RealTimeMode() const { return realTime_; }
  void SetRealTimeMode(bool V) {
    realTime_ = V;
    RealTimeRunMode = false;
  }
  double LastValue = NAN;
  void ApplyNotesShow(bool V) override;

 protected:
  void Receive(double V) override;

 private:
  bool realTime_ = false;
};

class TBraskFastLineSeries : public chart::TFastLineSeries {
 public:
  // Joins the chart, connects a new input pin to the output pin and takes (or shares) an axis.
  TBraskFastLineSeries(TVarlowBraskChart* Chart, TVarlowBaseOutputPinProperty* OutputPin);
  ~TBraskFastLineSeries() override;

  TVarlowBraskFastLineInputPin* InputPin() const { return input_.get(); }
  TVarlowBaseOutputPinProperty* OutputPin() const { return output_; }
  // The output pin as the sample-keeping pin (none for other pin kinds).
  TVarlowBaseOutputPin* OwnOutputPin() const { return ownOutput_; }
  TBraskFastChartAxis* Axis() const { return axis_; }
  TBraskAnalysisLineSeries* AnalysisSeries() const { return points_; }
  TVarlowBraskChart* Chart() const { return chart_; }

  void SetItemLabel(const std::string& V);
  void SetItemUnits(const std::string& V);
  const std::string& ItemLabel() const { return label_; }
  const std::string& ItemUnits() const { return units_; }
  void SetColour(vcl::TColor C);
  vcl::TColor Colour() const { return SeriesColor; }
  void SetSelected(bool V);
  bool Selected() const { return selected_; }
  void SetActiveSeries(bool V);
  bool ActiveSeries() const { return activeSeries_; }
  void SetLineStyle(vcl::TPenStyle S);
  vcl::TPenStyle LineStyle() const { return lineStyle_; }
  void SetLineWidth(int W);
  int LineWidth() const { return lineWidth_; }
  void SetAnalysisMode(bool V);
  bool AnalysisMode() const { return analysis_; }
  void SetAutoScaleMode(bool V);
  void SetAxisBandsOn(bool V);
  void SetSingleAxisMode(bool V);
  void SetStairsActive(bool V) {
    Stairs = V;
    Repaint();
  }
  bool StairsActive() const { return Stairs; }
  void SetFixedAxis(bool V);
  void SetFixedAxisColor(bool V);
  bool FixedAxis() const { return fixedAxis_; }
  void SetMinimum(double V);
  void SetMaximum(double V);
  double Minimum() const { return minimum_; }
  double Maximum() const { return maximum_; }
  void SetZoom(int Percent);
  int Zoom() const { return axis_ ? axis_->Zoom() : -1; }
  void SetColorBand(bool V);
  void SetEmptyItem(bool V);
  bool EmptyItem() const { return empty_; }
  void SetSilentMode(bool V) { input_->SilentMode = V; }
  void SetVisibleSeries(bool V);

  // Cursor values.
  void SetCursor1(double T);
  void SetCursor2(double T);
  double Cursor1Value() const { return c1v_; }
  double Cursor2Value() const { return c2v_; }
  void RefreshCursorValues();
  // The value at T: interpolated or (Stairs) the earlier sample; NaN outside the data.
  double ValueAt(double T, bool StairsValue);
  // Fits the axis to the values (and writes the range to the output pin).
  void FitAxisToData();

  void Clear() override;
  // Appends one received sample (the input pin's work).
  void ReceiveSample(double Time, double Value);
  double LiveMin = NAN, LiveMax = NAN;

  vcl::TColor BaseColour = vcl::clBlack, DimmedColour = vcl::clSilver;
  int LapNumber = 0;
  std::string GroupText;
  bool PointsOnly = false;
  vcl::TObject* Signal = nullptr;

  // Sample notes, ordered by time.
  std::vector<std::unique_ptr<TSampleNote>> SampleNotes;
  TSampleNote* NoteAt(double Time) const;
  // Trimmed, line feeds removed: replaces or (empty) deletes the note at Time, or adds one.
  void SetNote(const std::string& Text, double Time);
  void ClearNotes();
  void PlaceNotes();
  bool NotesVisible() const { return notesVisible_; }
  void SetNotesVisible(bool V);
  std::function<void(TSampleNote*)> OnAddLabel;
  // A confirmed note text for a time (the note editor's result; the owner stores it).
  std::function<void(TBraskFastLineSeries*, double Time, const std::string& Note)> OnNoteProcess;
  // The note editor for the sample hit at the pixel (the point itself, or the end of the segment
  // hit); nothing without OnNoteProcess or a hit.
  void EditNoteAt(int X, int Y);
  // A press on one of the series' notes: a left double click edits it after the note delay.
  void SampleNoteClick(chart::TAnnotationTool* Note, vcl::TMouseButton Button,
                       vcl::TShiftState Shift, int X, int Y);
  // The note editor for a note of the series (the delayed edit of a double click).
  void EditSampleNote(TSampleNote* Note);

 private:
  // The note editor for the sample at Time; OK hands the text to OnNoteProcess.
  void RunNoteEditor(double Time, double Value, const std::string& Text);
  void ApplyPen();
  // Finds the value at T (unless T is the cached time) and writes it to the output pin.
  void PlaceCursor(double T, double& CachedTime, double& CachedValue,
                   void (TVarlowBaseInputPinProperty::*Write)(double));
  TVarlowBraskChart* chart_;
  TVarlowBaseOutputPinProperty* output_;
  TVarlowBaseOutputPin* ownOutput_;
  std::unique_ptr<TVarlowBraskFastLineInputPin> input_;
  TBraskFastChartAxis* axis_ = nullptr;
  TBraskAnalysisLineSeries* points_ = nullptr;
  std::string label_, units_;
  bool selected_ = false, activeSeries_ = false, analysis_ = false, fixedAxis_ = false,
       fixedAxisColor_ = false, empty_ = false;
  vcl::TPenStyle lineStyle_ = vcl::psSolid;
  int lineWidth_ = 1;
  bool notesVisible_ = true;
  double minimum_ = 0, maximum_ = 0;
  double c1t_ = NAN, c1v_ = NAN, c2t_ = NAN, c2v_ = NAN;
  double lastT_ = NAN, lastInterp_ = NAN, lastStep_ = NAN;
};

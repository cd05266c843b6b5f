// TScopeNote: a free note of the scope chart at a (time, value) position of the time axis and the
// chart's 0-100 left axis. Its box's top-left corner sits at that point; it is off-screen while
// the point lies left of or below the visible range.
#pragma once

#include <string>

#include "chart/Chart.h"

class TVarlowBraskChart;

class TScopeNote : public chart::TAnnotationTool {
 public:
  TScopeNote(TVarlowBraskChart* Chart, double Time, double Value, const std::string& Text);
  ~TScopeNote() override;
  TVarlowBraskChart* Chart() const { return chart_; }
  double Time, Value;
  // The text as entered (CR LF line breaks).
  std::string NoteText;
  bool MarkVisible() const { return Active; }
  void SetMarkVisible(bool V);
  void Place();
  // Moves the note by a pixel distance (the user drags it).
  void MoveBy(int DX, int DY);

 private:
  TVarlowBraskChart* chart_;
};

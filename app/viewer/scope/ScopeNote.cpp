/*
 * Keeps a note fixed to a time and value and works out its pixel position from the chart's axes.
 * Place must run again whenever the axes or the layout change; moving and showing the note both
 * end in it.
 */
#include "viewer/scope/ScopeNote.h"

#include "vcl/SysUtils.h"
#include "viewer/scope/VarlowBraskChart.h"

TScopeNote::TScopeNote(TVarlowBraskChart* Chart, double T, double V, const std::string& Text)
    : chart::TAnnotationTool(nullptr), Time(T), Value(V), NoteText(Text), chart_(Chart) {
  FontSize = 8;
  BoxColor = Chart->Color();
  Rounded = true;
  FontColor = Chart->BottomAxis().AxisPen.Color;
  Shadow = true;
  ShadowColor = FontColor;
  SetParentChart(Chart);
  Place();
}

TScopeNote::~TScopeNote() { chart_->NoteGone(this); }

void TScopeNote::SetMarkVisible(bool V) {
  Active = V;
  Place();
}

void TScopeNote::Place() {
  chart_->Layout();
  if (Time < chart_->BottomAxis().Minimum() || Value < chart_->LeftAxis().Minimum()) {
    // Left of or below the visible range the note is parked off the chart, while its time and
    // value are kept.
    Left = -900;
    return;
  }
  // Every line indented by two blanks.
  Text = "  " + vcl::StringReplace(NoteText, "\r\n", "  \r    ", vcl::rfReplaceAll);
  Left = chart_->BottomAxis().CalcPosValue(Time);
  Top = chart_->LeftAxis().CalcPosValue(Value);
  chart_->Invalidate();
}

// Shifts the position in pixels, then converts it back to time and value.
void TScopeNote::MoveBy(int DX, int DY) {
  Time = chart_->BottomAxis().CalcPosPoint(chart_->BottomAxis().CalcPosValue(Time) + DX);
  Value = chart_->LeftAxis().CalcPosPoint(chart_->LeftAxis().CalcPosValue(Value) + DY);
  Place();
}

/*
 * Turns each marker's time into pixels and draws its line together with its label boxes.
 * PlaceLabels computes the boxes and DrawLabels paints them, so placing must come first; the
 * markers do both on every draw because the axes may have moved since. Two flags govern what
 * shows: Active for the line and markVisible_ for the labels, which the time lines and the locator
 * derive from the visible time range. Mouse movement reaches the previews through MouseOver, which
 * acts only when hovered_ changes. The locator also recolours the chart's line series, so its
 * state reaches beyond its own drawing.
 */
#include "viewer/scope/ScopeMarkers.h"

#include <algorithm>
#include <cmath>

#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/scope/ScopePreviews.h"
#include "viewer/scope/VarlowBraskChart.h"

using namespace vcl;

namespace {
// Splits at each CR and always returns at least one entry: "a\rb" gives "a" and "b", an empty text
// gives one empty line, and a CR at the end gives an empty last line.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> r;
  size_t from = 0;
  for (;;) {
    const size_t cr = Text.find('\r', from);
    r.push_back(Text.substr(from, cr == std::string::npos ? std::string::npos : cr - from));
    if (cr == std::string::npos) return r;
    from = cr + 1;
  }
}
}  // namespace

void TMarkerLabel::Draw(TCanvas& C) const {
  // A box that was never placed is all zeros and draws nothing.
  if (Box.Right <= Box.Left) return;
  C.Brush().Style = bsSolid;
  C.Brush().Color = Fill;
  C.Pen().Color = Pen;
  C.Pen().Width = 1;
  C.Pen().Style = psSolid;
  C.Rectangle(Box);
  // The text is written with a clear brush so that it doesn't paint its own background over the
  // box; the solid brush is put back at the end for whatever is drawn next.
  C.Brush().Style = bsClear;
  C.Font().SetColor(Font);
  int y = Box.Top;
  for (const std::string& l : Lines(Text)) {
    C.TextOut(Box.Left + 2, y, l);
    // The line step of 12 pixels must match the height per line that PlaceLabels gives the box.
    y += 12;
  }
  C.Brush().Style = bsSolid;
}

double TScopeMarkerLabels::XMinimum() const { return scope_ ? scope_->BottomAxis().Minimum() : 0; }
double TScopeMarkerLabels::XMaximum() const { return scope_ ? scope_->BottomAxis().Maximum() : 0; }
double TScopeMarkerLabels::YMinimum() const { return scope_ ? scope_->LeftAxis().Minimum() : 0; }
double TScopeMarkerLabels::YMaximum() const { return scope_ ? scope_->LeftAxis().Maximum() : 0; }

// Needs a chart, unlike the axis limit getters, which return 0 without one. Text is measured on
// the chart's canvas, and a box is as wide as its longest line plus 4, which leaves the 2 pixels
// at the left where Draw starts the text.
void TScopeMarkerLabels::PlaceLabels(int X, double Time, int LineCount) {
  TCanvas& c = scope_->Canvas();
  auto width = [&c](const std::string& Text) {
    int w = 0;
    for (const std::string& l : Lines(Text)) w = std::max(w, c.TextWidth(l));
    return w + 4;
  };
  const int cw = width(Caption.Text);
  // Adding the full width to the left edge keeps odd widths exact: X 100 and width 25 give 88 to
  // 113. Two lines reach from y 1 to 25.
  Caption.Box = Rect(X - cw / 2, 1, X - cw / 2 + cw, 12 * LineCount + 1);
  TimeLabel.Text = FormatFloat(CurrentSecondsFormat, Time);
  const int tw = width(TimeLabel.Text);
  // The pixel of the left axis minimum is the lower edge of the plot, where the time box starts.
  const int top = scope_->LeftAxis().CalcPosValue(scope_->LeftAxis().Minimum());
  TimeLabel.Box = Rect(X - tw / 2, top, X - tw / 2 + tw, top + 12);
}

void TScopeMarkerLabels::DrawLabels(TCanvas& C) const {
  if (!markVisible_) return;
  Caption.Draw(C);
  TimeLabel.Draw(C);
}

// ---- cursors ----

TScopeCursor::TScopeCursor(TVarlowBraskChart* Chart, int N)
    : chart::TCursorTool(nullptr), TScopeMarkerLabels(Chart), Number(N) {
  Pen.Color = 0x00D8FF;
  Pen.Width = 2;
  Caption.Text = IntToStr(N);
  Caption.Fill = TimeLabel.Fill = 0xD8FF;
  Caption.Pen = TimeLabel.Pen = 0x008CFF;
  Caption.Font = TimeLabel.Font = clBlack;
  SetParentChart(Chart);
  // A cursor is active from the start, but its labels stay hidden until SetTime gives it a time.
  Active = true;
}

void TScopeCursor::SetTime(double T) {
  XValue = T;
  Reposition();
  SetMarkVisible(true);
}

// The quarters of the visible range: from 10 to 50, cursor 1 goes to 20 and cursor 2 to 30.
void TScopeCursor::PlaceDefault() { SetTime(XMinimum() + Number * (XMaximum() - XMinimum()) / 4); }

// Adding Number keeps cursors sent to the same pixel apart: for X 200, cursor 1 takes the time at
// pixel 201 and cursor 2 the one at 202. The layout comes first so that the axis converts with its
// current geometry.
void TScopeCursor::JumpTo(int X) {
  scope_->Layout();
  SetTime(scope_->BottomAxis().CalcPosPoint(X + Number));
}

void TScopeCursor::SetMarkVisible(bool V) {
  markVisible_ = V;
  Reposition();
}

void TScopeCursor::Reposition() {
  scope_->Layout();
  PixelX = scope_->BottomAxis().CalcPosValue(XValue);
  PlaceLabels(PixelX, XValue);
}

// With the labels hidden the line runs over the full height of the plot instead of stopping at the
// boxes.
void TScopeCursor::Draw(TCanvas& C, const TRect& Plot) {
  Reposition();
  C.Pen().Assign(&Pen);
  // From the bottom of the number label to the top of the time label.
  C.MoveTo(PixelX, markVisible_ ? Caption.Box.Bottom : Plot.Top);
  C.LineTo(PixelX, markVisible_ ? TimeLabel.Box.Top : Plot.Bottom);
  DrawLabels(C);
}

// ---- trouble code and event lines ----

TScopeTimeLine::TScopeTimeLine(TVarlowBraskChart* Chart, TColor Colour, const std::string& Cap,
                               double Time)
    : chart::TColorLineTool(nullptr), TScopeMarkerLabels(Chart) {
  Pen.Color = Colour;
  Pen.Width = 1;
  DrawBehind = true;
  Axis = &Chart->BottomAxis();
  Value = Time;
  Caption.Fill = Caption.Pen = TimeLabel.Fill = TimeLabel.Pen = Colour;
  Caption.Text = Cap;
  // Stays inactive until the derived constructor has created its preview and calls SetLineVisible,
  // which works out the real state.
  Active = false;
  SetParentChart(Chart);
}

void TScopeTimeLine::SetLineVisible(bool V) {
  lineVisible_ = V;
  UpdateVisibility();
}

// Both limits are exclusive: with 0 to 10 visible, a line at 0 or 10 is hidden and one at 0.5 is
// shown. Active must be set before SetMarkVisible, which places the labels only for an active
// line.
void TScopeTimeLine::UpdateVisibility() {
  const bool shown = lineVisible_ && XMinimum() < Value && Value < XMaximum();
  Active = shown;
  SetMarkVisible(shown);
}

// Labels can't be shown while the line is switched off. Hiding them also closes an open preview,
// since no label is left for the mouse to leave.
void TScopeTimeLine::SetMarkVisible(bool V) {
  markVisible_ = V && lineVisible_;
  if (Active) {
    scope_->Layout();
    PlaceLabels(Axis->CalcPosValue(Value), Value, lines_);
  }
  if (!markVisible_ && hovered_) {
    hovered_ = false;
    HidePreview();
  }
}

bool TScopeTimeLine::LabelAt(int X, int Y) const {
  if (!Active || !markVisible_) return false;
  auto in = [X, Y](const TRect& R) {
    // Right and bottom edges are exclusive: a box from 88 to 113 takes pixels 88 to 112.
    return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom;
  };
  return in(Caption.Box) || in(TimeLabel.Box);
}

// Moving within a label, or straight from one label to the other, changes nothing, so the preview
// stays where it first opened.
void TScopeTimeLine::MouseOver(int X, int Y) {
  const bool over = LabelAt(X, Y);
  if (over == hovered_) return;
  hovered_ = over;
  if (over)
    ShowPreview(X, Y);
  else
    HidePreview();
}

void TScopeTimeLine::PlacePreview(TForm* Preview, int X, int Y) const {
  // The preview is a form of its own and is positioned in screen coordinates; its size is kept.
  const TPoint p = scope_->ClientToScreen(Point(X, Y));
  Preview->SetBounds(p.X, p.Y, Preview->Width(), Preview->Height());
}

void TScopeTimeLine::Draw(TCanvas& C, const TRect& Plot) {
  chart::TColorLineTool::Draw(C, Plot);
  PlaceLabels(Axis->CalcPosValue(Value), Value, lines_);
  DrawLabels(C);
}

TScopeDTCLine::TScopeDTCLine(TVarlowBraskChart* Chart, const std::string& Cap, double Time)
    : TScopeTimeLine(Chart, 0x0000C0, Cap, Time), Preview(new TfrmDTCPreview(nullptr)) {
  Chart->CustomScopeFormInit(Preview);
  SetLineVisible(Chart->ShowDTCs());
}

TScopeDTCLine::~TScopeDTCLine() { delete Preview; }

void TScopeDTCLine::SetRowCount(int N) { Preview->SetRowCount(N); }

void TScopeDTCLine::AddRow(int Row, const std::string& Code, const std::string& Description,
                           const std::string& State) {
  Preview->AddRow(Row, Code, Description, State);
}

void TScopeDTCLine::FitColumns() { Preview->FitColumns(); }

void TScopeDTCLine::ShowPreview(int X, int Y) {
  PlacePreview(Preview, X, Y);
  Preview->Show();
}

void TScopeDTCLine::HidePreview() { Preview->Hide(); }

TScopeEvent::TScopeEvent(TVarlowBraskChart* Chart, const std::string& Cap, double Time)
    : TScopeTimeLine(Chart, 0xFF4732, Cap, Time), Preview(new TfrmEventsPreview(nullptr)) {
  // The base constructor has stored the caption already, but lines_ is counted only here, and it
  // has to be right before the line's visibility is set and the labels are placed.
  SetEventCaption(Cap);
  Chart->CustomScopeFormInit(Preview);
  Preview->reInfo->Clear();
  SetEventLineVisible(Chart->ShowEvents());
}

TScopeEvent::~TScopeEvent() { delete Preview; }

void TScopeEvent::SetEventCaption(const std::string& V) {
  // One line more for each CR but a last one.
  lines_ = 1 + static_cast<int>(std::count(V.begin(), V.end() - (V.empty() ? 0 : 1), '\r'));
  Caption.Text = V;
}

void TScopeEvent::AddEventInfo(const std::string& Title, const std::string& Action,
                               const std::string& SampleMethod, const std::string& Options,
                               const std::string& PreLog, const std::string& PostLog) {
  Preview->AddEventInfo(Title, Action, SampleMethod, Options, PreLog, PostLog);
}

void TScopeEvent::ShowPreview(int X, int Y) {
  // hovered_ is already true here, so an event without text isn't tried again until the mouse
  // leaves the label and returns.
  if (Trim(Preview->reInfo->Text()).empty()) return;
  PlacePreview(Preview, X, Y);
  // Showing activates the preview; the chart takes the focus back without hiding it.
  auto deactivate = std::move(Preview->OnDeactivate);
  // A moved-from handler isn't sure to be empty, so it is cleared explicitly before Show and
  // Activate can fire it.
  Preview->OnDeactivate = nullptr;
  Preview->Show();
  if (TCustomForm* host = scope_->GetParentForm()) {
    host->Activate();
    if (scope_->CanFocus()) scope_->SetFocus();
  }
  Preview->OnDeactivate = std::move(deactivate);
}

void TScopeEvent::HidePreview() { Preview->Hide(); }

// ---- locator ----

TSampleLocator::TSampleLocator(TVarlowBraskChart* Chart)
    : chart::TColorLineTool(nullptr), TScopeMarkerLabels(Chart), Horizontal(nullptr) {
  Pen.Color = Horizontal.Pen.Color = 0x00D374;
  Pen.Width = Horizontal.Pen.Width = 2;
  DrawBehind = true;
  Axis = &Chart->BottomAxis();
  Horizontal.Axis = &Chart->LeftAxis();
  for (TMarkerLabel* l : {&Caption, &TimeLabel, &ValueLabel}) {
    l->Fill = 0x00D374;
    l->Pen = 0x00A85C;
  }
  Active = false;
  LocationLineVisible = Chart->ShowLocator();
  SetParentChart(Chart);
}

// Gives all line series their base colours back, so none stays dimmed once the locator is gone.
// The chart and its series must still exist at this point.
TSampleLocator::~TSampleLocator() {
  SetParentChart(nullptr);
  for (int i = 0; i < scope_->PinCount(); ++i) {
    TBraskFastLineSeries* s = scope_->LineSeries(i);
    s->SetColour(s->BaseColour);
  }
}

// The test for a null Signal keeps an unplaced locator from matching a series that has no signal
// either.
TBraskFastLineSeries* TSampleLocator::Located() const {
  for (int i = 0; i < scope_->PinCount(); ++i)
    if (scope_->LineSeries(i)->Signal == Signal && Signal) return scope_->LineSeries(i);
  return nullptr;
}

std::string TSampleLocator::ValueText() const {
  if (Digits < 0) return FloatToStr(LocatedValue);
  // The value is padded to 16 digits and cut from the left: 300.7 is rounded down to 12C
  // hexadecimal, so 3 digits show "0x12C" and 2 show "0x2C". Negative values appear in two's
  // complement, -1 with 2 digits as "0xFF".
  const std::string hex = IntToHex(static_cast<int64_t>(std::floor(LocatedValue)), 16);
  return "0x" + hex.substr(hex.size() - std::min<size_t>(hex.size(), Digits));
}

void TSampleLocator::Place(int D, const std::string& Cap, TObject* Sig, double V, double T) {
  Digits = D;
  Signal = Sig;
  // The horizontal line must use the axis of the signal's own series, or the value would land at
  // the wrong height. If no series has the signal, the previous axis is kept.
  if (TBraskFastLineSeries* s = Located()) Horizontal.Axis = s->VertAxis();
  Value = Time = T;
  Horizontal.Value = LocatedValue = V;
  Caption.Text = Cap;
  ValueLabel.Text = ValueText();
  Refresh();
}

void TSampleLocator::SetMarkVisible(bool V) { markVisible_ = V && LocationLineVisible; }

void TSampleLocator::Refresh() {
  TBraskFastLineSeries* located = Located();
  const bool shown =
      located && located->Active() && XMinimum() < Time && Time < XMaximum() && LocationLineVisible;
  Active = shown;
  SetMarkVisible(shown);
  // In the separate layout the series keep the colours they have.
  if (scope_->SeparateLayout) return;
  for (int i = 0; i < scope_->PinCount(); ++i) {
    TBraskFastLineSeries* s = scope_->LineSeries(i);
    const bool mine = Signal && s->Signal == Signal;
    // While the locator is hidden all series want their base colour, so this same loop also undoes
    // the dimming.
    const TColor want = mine || !shown ? s->BaseColour : s->DimmedColour;
    if (s->Colour() == want) continue;  // unchanged: no repaint
    s->SetColour(want);
    s->SetAnalysisMode(s->AnalysisMode());
  }
}

void TSampleLocator::Draw(TCanvas& C, const TRect& Plot) {
  chart::TColorLineTool::Draw(C, Plot);
  Horizontal.Draw(C, Plot);
  PlaceLabels(Axis->CalcPosValue(Time), Time);
  const int w = C.TextWidth(ValueLabel.Text) + 4;
  const int right = Axis->CalcPosValue(XMaximum());
  const int y = Horizontal.Axis->CalcPosValue(LocatedValue);
  // The box ends at the right edge of the time axis and is centred on the line, from 6 pixels
  // above it to 6 below.
  ValueLabel.Box = Rect(right - w, y - 6, right, y + 7);
  DrawLabels(C);
  if (markVisible_) ValueLabel.Draw(C);
}

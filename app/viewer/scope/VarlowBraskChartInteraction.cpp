// The scope chart's interaction: its actions module and popup, free and sample notes with their
// editor, the item-select pick list, and the mouse and key handlers.
#include <algorithm>
#include <cmath>
#include <memory>

#include "vcl/StdCtrls.h"
#include "vcl/SysUtils.h"
#include "viewer/scope/ItemSelect.h"
#include "viewer/scope/ModuleScopeActions.h"
#include "viewer/scope/VarlowBraskChart.h"
#include "viewer/scope/VarlowBraskNoteForm.h"

using namespace vcl;

namespace {
// Key codes of the numeric keypad only; the plus and minus of the main key row have other codes
// and do not scale.
constexpr Word kNumpadPlus = 0x6B, kNumpadMinus = 0x6D;
constexpr TCursor kHandCursor = 2020;  // the chart's hand while a note is dragged

// Puts nothing in place of a line feed, so "a\nb" becomes "ab".
std::string WithoutLineFeeds(const std::string& S) {
  std::string r;
  for (char c : S)
    if (c != '\n') r += c;
  return r;
}
}  // namespace

void TVarlowBraskChart::BindInteraction() {
  actions_ = new TModuleScopeActions(this);
  actions_->ScaleCallback = [this](int Seconds) { SetScrollTime(Seconds); };
  SetPopupMenu(actions_->PopupMenuGeneral);
  NoteTimer = new TTimer(this);
  NoteTimer->SetName("NoteTimer");
  // In milliseconds. The timer stays off until SetPendingNote has a note to wait for.
  NoteTimer->SetInterval(200);
  NoteTimer->SetOnTimer([this](TObject*) { NoteTimerFire(); });
  NoteTimer->SetEnabled(false);
  OnMouseDown = [this](TObject*, TMouseButton B, TShiftState S, int X, int Y) {
    ChartMouseDown(B, S, X, Y);
  };
  OnMouseMove = [this](TObject*, TShiftState S, int X, int Y) { ChartMouseMove(S, X, Y); };
  OnMouseUp = [this](TObject*, TMouseButton B, TShiftState S, int X, int Y) {
    ChartMouseUp(B, S, X, Y);
  };
  OnKeyDown = [this](TObject*, Word& Key, TShiftState S) { ChartKeyDown(Key, S); };
}

// Tests the square column by column from its top left and stops at the first hit, so a series
// appears at most once. The stored pixel is the one that hit, which lets EditNoteAt repeat the hit
// test there successfully even when the click itself was up to two pixels off.
std::vector<TSeriesHit> TVarlowBraskChart::SeriesAt(int X, int Y) {
  Layout();
  std::vector<TSeriesHit> hits;
  for (TBraskFastLineSeries* s : Lines()) {
    if (!s->Active()) continue;
    bool found = false;
    for (int dx = -2; dx <= 2 && !found; ++dx)
      for (int dy = -2; dy <= 2 && !found; ++dy)
        if (s->Clicked(X + dx, Y + dy) >= 0) {
          hits.push_back({s, X + dx, Y + dy});
          found = true;
        }
  }
  return hits;
}

// ---- notes ----

void TVarlowBraskChart::SetPendingNote(chart::TAnnotationTool* Note) {
  // The timer runs exactly while a note is pending, so change the pending note through this method
  // and not by setting the field.
  pendingNote_ = Note;
  NoteTimer->SetEnabled(Note != nullptr);
}

// Compares addresses only and does not look into the note. Without this the timer or the next
// mouse move would use a note that is gone.
void TVarlowBraskChart::NoteGone(const chart::TAnnotationTool* Note) {
  if (pendingNote_ == Note) SetPendingNote(nullptr);
  if (grabbedNote_ == Note) grabbedNote_ = nullptr;
}

void TVarlowBraskChart::CloseOpenNoteForm() {
  if (OpenNoteForm) OpenNoteForm->Close();
}

void TVarlowBraskChart::AddScopeNote(int X, int Y) {
  std::unique_ptr<TVarlowBraskNoteForm> f(TCustomForm::Create<TVarlowBraskNoteForm>(this));
  CustomScopeFormInit(f.get());
  f->SetScopeMode(true);
  if (f->ShowModal() != mrOk) return;
  // The note keeps the text as entered.
  TScopeNote* note = PutScopeNote(TimeAtPixel(X), ValueAtPixel(Y), f->memNote->Text());
  if (OnScopeNoteAdd) OnScopeNoteAdd(note);
}

TScopeNote* TVarlowBraskChart::PutScopeNote(double Time, double Value, const std::string& Text) {
  ScopeNotes.push_back(std::make_unique<TScopeNote>(this, Time, Value, Text));
  TScopeNote* note = ScopeNotes.back().get();
  note->OnClick = [this](chart::TAnnotationTool* N, TMouseButton B, TShiftState S, int NX, int NY) {
    ScopeNoteClick(N, B, S, NX, NY);
  };
  return note;
}

void TVarlowBraskChart::ClearScopeNotes() {
  ScopeNotes.clear();
  Invalidate();
}

void TVarlowBraskChart::RepositionScopeNotes() {
  for (auto& n : ScopeNotes) n->Place();
}

void TVarlowBraskChart::SetScopeNotesVisible(bool Value) {
  for (auto& n : ScopeNotes) n->SetMarkVisible(Value);
}

// Only a left double click counts. It drops any note already waiting and closes the open sample
// note editor, then queues this note if the chart still owns it; the editor itself opens later
// from NoteTimerFire.
void TVarlowBraskChart::ScopeNoteClick(chart::TAnnotationTool* Note, TMouseButton Button,
                                       TShiftState Shift, int, int) {
  if (Button != mbLeft || !Shift.Contains(ssDouble)) return;
  SetPendingNote(nullptr);
  CloseOpenNoteForm();
  if (std::any_of(ScopeNotes.begin(), ScopeNotes.end(),
                  [Note](const auto& n) { return n.get() == Note; }))
    SetPendingNote(Note);
}

void TVarlowBraskChart::NoteTimerFire() {
  chart::TAnnotationTool* note = pendingNote_;
  // Cleared before the editor opens: the editor is modal and timers keep firing meanwhile, so a
  // timer left on would open it again.
  SetPendingNote(nullptr);
  if (auto* free = dynamic_cast<TScopeNote*>(note))
    EditScopeNote(free);
  else if (auto* sample = dynamic_cast<TSampleNote*>(note))
    sample->Series->EditSampleNote(sample);
}

// Confirming an empty text deletes the note, while cancelling changes nothing. The note must be an
// element of ScopeNotes, because the erase relies on finding it, and it must not be used after the
// erase.
void TVarlowBraskChart::EditScopeNote(TScopeNote* Note) {
  std::unique_ptr<TVarlowBraskNoteForm> f(TCustomForm::Create<TVarlowBraskNoteForm>(this));
  CustomScopeFormInit(f.get());
  f->SetScopeMode(true);
  f->memNote->SetText(Note->NoteText);
  if (f->ShowModal() != mrOk) return;
  Note->NoteText = f->ConfirmedText;
  if (!Note->NoteText.empty()) {
    Note->Place();
    return;
  }
  ScopeNotes.erase(std::find_if(ScopeNotes.begin(), ScopeNotes.end(),
                                [Note](const auto& n) { return n.get() == Note; }));
  Invalidate();
}

void TBraskFastLineSeries::EditNoteAt(int X, int Y) {
  if (!OnNoteProcess) return;
  // The sample whose point was hit; on a segment, the segment's end.
  int i = ClickedPoint(X, Y);
  if (i < 0) {
    const int segment = Clicked(X, Y);
    if (segment < 0) return;
    // With 5 samples a hit on segment 1 gives sample 2; a hit reported at index 4 stays at 4, the
    // last sample.
    i = std::min(segment + 1, Count() - 1);
  }
  const double time = XValues()[i];
  const TSampleNote* n = NoteAt(time);
  RunNoteEditor(time, YValues()[i], n ? n->Text : "");
}

// Shared by new and existing sample notes. The result goes to OnNoteProcess with the time passed
// in, not with what the time field holds at the end, and nothing is stored here.
void TBraskFastLineSeries::RunNoteEditor(double Time, double Value, const std::string& Text) {
  std::unique_ptr<TVarlowBraskNoteForm> f(TCustomForm::Create<TVarlowBraskNoteForm>(Application));
  chart_->OpenNoteForm = f.get();
  chart_->CustomScopeFormInit(f.get());
  f->SetCaption("Item: " + output_->ItemLabel());
  f->edtPointTime->SetText(FloatToStr(Time));
  f->edtPointValue->SetText(FloatToStr(Value));
  f->memNote->SetText(Text);
  const bool ok = f->ShowModal() == mrOk;
  // Reset before the handler runs and before the form is freed on return, so CloseOpenNoteForm
  // cannot reach a finished form.
  chart_->OpenNoteForm = nullptr;
  if (ok && OnNoteProcess) OnNoteProcess(this, Time, WithoutLineFeeds(f->ConfirmedText));
}

void TBraskFastLineSeries::SampleNoteClick(chart::TAnnotationTool* Note, TMouseButton Button,
                                           TShiftState Shift, int, int) {
  // Recorded on single clicks too, for the cursor test in ChartMouseDown. A hidden note leaves an
  // empty rectangle, which no point lies inside.
  chart_->ClickedNoteRect = notesVisible_ ? Note->Bounds() : TRect{};
  if (Button != mbLeft || !Shift.Contains(ssDouble)) return;
  chart_->SetPendingNote(nullptr);
  chart_->CloseOpenNoteForm();
  if (OnNoteProcess && std::any_of(SampleNotes.begin(), SampleNotes.end(),
                                   [Note](const auto& n) { return n.get() == Note; }))
    chart_->SetPendingNote(Note);
}

void TBraskFastLineSeries::EditSampleNote(TSampleNote* Note) {
  RunNoteEditor(Note->Time, Note->ValueAtTime(), Note->Text);
}

// True means the click is used up, even if the user then cancels the editor or picks nothing. On
// false, ChartMouseUp goes on to offer a free note, which is also what happens while the labels
// action is missing, hidden or disabled.
bool TVarlowBraskChart::SeriesNoteByClick(int X, int Y) {
  if (!extShowLabelsAction || !extShowLabelsAction->Visible() || !extShowLabelsAction->Enabled())
    return false;
  std::vector<TSeriesHit> hits = SeriesAt(X, Y);
  if (hits.empty()) return false;
  if (hits.size() == 1) {
    hits[0].Series->EditNoteAt(hits[0].X, hits[0].Y);
    return true;
  }
  Invalidate();
  auto* f = TCustomForm::Create<TfrmItemSelect>(this, std::move(hits));
  const TPoint at = ClientToScreen({X, Y});
  f->SetLeft(at.X);
  f->SetTop(at.Y);
  ItemSelect = f;
  // The pick list is not modal, so another may have replaced it by the time it is destroyed; the
  // comparison keeps the newer pointer.
  f->OnDestroy = [this, f](TObject*) {
    if (ItemSelect == f) ItemSelect = nullptr;
  };
  f->Show();
  return true;
}

// ---- mouse ----

void TVarlowBraskChart::ChartMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (Button == mbRight) Cursor = crDefault;
  if (Button != mbLeft) return;
  grabbedNote_ = nullptr;
  // Searched from the newest note back, so of overlapping notes the last added is grabbed. A
  // grabbed note also takes precedence over a value axis at the same point.
  for (auto it = ScopeNotes.rbegin(); it != ScopeNotes.rend(); ++it)
    if ((*it)->Active && (*it)->Contains(X, Y)) {
      grabbedNote_ = it->get();
      break;
    }
  grabbedAxisPtr_ = grabbedNote_ ? nullptr : SelectAxisAt(X, Y);
  grabbedAxis_ = grabbedAxisPtr_ != nullptr;
  // Kept apart from the grabbed axis, which the release clears, so that ChartMouseUp can still
  // report the axis of a double click.
  lastPressedAxis_ = grabbedAxisPtr_;
  axisDoubleClick_ = false;
  if (Shift.Contains(ssDouble)) {
    axisDoubleClick_ = grabbedAxisPtr_ != nullptr;
    const TRect& r = ClickedNoteRect;
    // The borders do not count: with Left 10 and Right 50, X must be from 11 to 48.
    const bool inNote = X > r.Left && X < r.Right - 1 && Y > r.Top && Y < r.Bottom - 1;
    // A double click on free plot area brings the visible cursors to the pointer, one pixel apart:
    // at X = 100 they go to the times of pixels 101 and 102. It returns without setting pressed_,
    // so its release starts no selection.
    if (!grabbedAxisPtr_ && !grabbedNote_ && !inNote && CursorsVisible)
      for (size_t n = 0; n < CursorTools.size(); ++n)
        MoveCursor(static_cast<int>(n), TimeAtPixel(X + static_cast<int>(n) + 1));
    return;
  }
  pressed_ = true;
  pressX_ = lastMoveX_ = X;
  pressY_ = lastMoveY_ = Y;
  // Time and value are taken now, so scrolling during the drag does not shift the start of the
  // selection.
  pressTime_ = TimeAtPixel(X);
  pressValue_ = ValueAtPixel(Y);
  zoomKind_ = msHorizontal;
  if (single_ && AllowVerticalZoom) {
    // Alt wins when Shift is held as well.
    if (Shift.Contains(ssAlt))
      zoomKind_ = msBoth;
    else if (Shift.Contains(ssShift))
      zoomKind_ = msVertical;
  }
  cursorMoved_ = false;
  SetTimeLineLabelsVisible(false);
}

void TVarlowBraskChart::SetTimeLineLabelsVisible(bool V) {
  for (auto& l : DTCLines) l->SetMarkVisible(V);
  for (auto& e : EventLines) e->SetMarkVisible(V);
}

void TVarlowBraskChart::ChartMouseMove(TShiftState Shift, int X, int Y) {
  if (Shift.Contains(ssRight)) {
    Cursor = crDefault;
    return;
  }
  if (!Shift.Contains(ssLeft)) {
    for (auto& l : DTCLines) l->MouseOver(X, Y);
    for (auto& e : EventLines) e->MouseOver(X, Y);
    return;
  }
  // The right and bottom edges are already outside, so reaching them with a grabbed axis begins
  // the drag out of the chart.
  const TRect plot = ChartRect();
  const bool inPlot = X >= plot.Left && X < plot.Right && Y >= plot.Top && Y < plot.Bottom;
  if (grabbedAxisPtr_ && inPlot) {
    // The grabbed value axis follows the pointer across the plot (not in single-axis mode).
    chart::TChartAxis& a = *grabbedAxisPtr_;
    const double w = plot.Right - plot.Left, h = plot.Bottom - plot.Top;
    // Fraction of the plot measured from the axis' own side. With the plot from 50 to 450 and X =
    // 150, a left axis gets 0.25, thus 25 percent, and one on the other side gets 0.75.
    const double at = a.Horizontal() ? (a.OtherSide ? Y - plot.Top : plot.Bottom - Y) / h
                                     : (a.OtherSide ? plot.Right - X : X - plot.Left) / w;
    if (!single_) {
      a.PositionPercent = at * 100;
      Invalidate();
    }
  } else if (grabbedAxisPtr_) {
    // Out of the plot the axis' item leaves the chart: its pin is marked for the owner's drop
    // handlers, and a drag and drop with the chart as source begins once the pointer goes on.
    if (TBraskFastLineSeries* s = SeriesOfAxis(grabbedAxisPtr_)) s->InputPin()->MarkToSave();
    BeginDrag(false);
  }
  if (grabbedNote_) {
    // Moves by the step since the last event, so the last position must be updated each time: 100,
    // 103, 105 gives steps of 3 and 2.
    grabbedNote_->MoveBy(X - lastMoveX_, Y - lastMoveY_);
    lastMoveX_ = X;
    lastMoveY_ = Y;
    Cursor = kHandCursor;
  }
}

TBraskFastLineSeries* TVarlowBraskChart::SeriesOfAxis(const chart::TChartAxis* Axis) const {
  for (TBraskFastLineSeries* s : Lines())
    if (s->Axis() == Axis) return s;
  return nullptr;
}

void TVarlowBraskChart::DoEndDrag(TObject* Target, int X, int Y) {
  // The drag took the release: the press ends here, without a selection.
  pressed_ = false;
  grabbedAxisPtr_ = nullptr;
  grabbedNote_ = nullptr;
  grabbedAxis_ = cursorMoved_ = false;
  CancelZoomDrag();
  SetTimeLineLabelsVisible(true);
  chart::TChart::DoEndDrag(Target, X, Y);
}

// Makes the release report OnCursorChanged and keeps the same drag from also counting as a
// selection.
void TVarlowBraskChart::CursorMoved(int) { cursorMoved_ = true; }

// Returns true only when a selection was reported. The distance must exceed SelectionMinPixels, so
// at 8 a drag of 9 pixels is the shortest that counts. Dragging left, up, or both for msBoth, sets
// Reset; the direction not selected is passed as -1.
bool TVarlowBraskChart::ReleaseSelection(TMouseButton, int X, int Y) {
  const double t = TimeAtPixel(X);
  const double t0 = std::min(t, pressTime_);
  // Keeps the range from being empty: with both ends at 2.0 it becomes 2.0 to 2.001.
  const double t1 = std::max(std::max(t, pressTime_), t0 + 0.001);
  const double v = ValueAtPixel(Y);
  // Values are offsets from the axis minimum, not axis values: on an axis starting at 20, a drag
  // from 50 to 80 reports 30 and 60.
  const double lo = std::min(v, pressValue_) - LeftAxis().Minimum();
  const double hi = std::max(v, pressValue_) - LeftAxis().Minimum();
  const int dx = std::abs(X - pressX_), dy = std::abs(Y - pressY_);
  if (!OnMouseSelection) return false;
  switch (zoomKind_) {
    case msHorizontal:
      if (dx <= SelectionMinPixels) return false;
      OnMouseSelection(msHorizontal, X < pressX_, t0, t1, -1, -1);
      return true;
    case msVertical:
      if (dy <= SelectionMinPixels) return false;
      OnMouseSelection(msVertical, Y < pressY_, -1, -1, lo, hi);
      return true;
    case msBoth:
      if (dx <= SelectionMinPixels || dy <= SelectionMinPixels) return false;
      OnMouseSelection(msBoth, X < pressX_ && Y < pressY_, t0, t1, lo, hi);
      return true;
  }
  return false;
}

void TVarlowBraskChart::ChartMouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (realTimeRun_) return;
  const bool wasPressed = pressed_;
  pressed_ = false;
  SetTimeLineLabelsVisible(true);
  if (cursorMoved_ && OnCursorChanged) OnCursorChanged(this);
  if (OnAxisDoubleClick && lastPressedAxis_ && axisDoubleClick_) {
    axisDoubleClick_ = false;
    OnAxisDoubleClick(lastPressedAxis_);
  }
  // Read before the pointers are cleared below, as the Ctrl branch still needs to know that a note
  // or axis was being dragged.
  const bool grabbed = grabbedAxisPtr_ || grabbedNote_;
  bool selected = false;
  if (Button == mbLeft && !grabbed && !cursorMoved_ && wasPressed)
    selected = ReleaseSelection(Button, X, Y);
  grabbedAxisPtr_ = nullptr;
  grabbedNote_ = nullptr;
  grabbedAxis_ = cursorMoved_ = false;
  if (Button == mbRight && Shift.Contains(ssLeft)) {
    ChartMouseUp(mbLeft, Shift, X, Y);
    return;
  }
  if (Button != mbLeft || !wasPressed) return;
  // A Ctrl drag long enough to be a selection opens no note; a shorter one counts as a click.
  if (Shift.Contains(ssCtrl) && !selected && !grabbed) {
    if (!SeriesNoteByClick(X, Y)) AddScopeNote(X, Y);
    return;
  }
  if (X == pressX_ && Y == pressY_) BandButtonAt(X, Y);
}

// ---- keys ----

void TVarlowBraskChart::ChartKeyDown(Word& Key, TShiftState Shift) {
  const double d = ScrollTimeDistance;
  if (Key == 'M' && Shift.Contains(ssCtrl)) {
    ScrollFollow = !ScrollFollow;
  } else if (Key == kNumpadPlus) {
    ScrollFollow = true;
    SetScrollTime(std::round(2 * d));
  } else if (Key == kNumpadMinus) {
    ScrollFollow = true;
    // Rounds halves up, so 5 asks for 3. At 1 or less the key only turns following on, which keeps
    // the distance from being rounded down to 0.
    if (d > 1) SetScrollTime(std::round(d / 2));
  }
}

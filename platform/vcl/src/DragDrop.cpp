// Drag and drop of the component model: the drag under way, its targets and the pointer input
// that drives it.
#include <cstdlib>

#include "vcl/Controls.h"
#include "vcl/Forms.h"

namespace vcl {

// The one drag of the process (all input runs on the GUI thread).
struct DragRun {
  // Non-null from BeginDrag until the drag ends, so it also marks a drag that still waits for its
  // threshold.
  TControl* Source = nullptr;
  TObject* Object = nullptr;  // what the targets are offered
  // False while the pointer has not yet moved far enough; until then no drag handler has run.
  bool Started = false;
  TPoint Start{};
  int Threshold = DefaultDragThreshold;
  TControl* Target = nullptr;
  // The answer of Target to its latest enter or move offer; a drop needs it to be true.
  bool Accepted = false;
  // Controls the ending drag still has to tell; cleared when one of them is freed meanwhile.
  TControl* EndingSource = nullptr;
  TControl* EndingTarget = nullptr;

  // No drag runs; the controls an ending drag still has to tell stay.
  void Reset() {
    // The assignment below overwrites the whole struct, so these two are carried across it by
    // hand.
    TControl *es = EndingSource, *et = EndingTarget;
    *this = DragRun{};
    EndingSource = es;
    EndingTarget = et;
  }
  static DragRun& Get() {
    static DragRun run;
    return run;
  }
  static void Offer(TControl* C, TObject* Obj, TPoint Screen, TDragState State, bool& Accept) {
    const TPoint p = C->ScreenToClient(Screen);
    C->DragOver(Obj, p.X, p.Y, State, Accept);
  }
  void MoveTo(TPoint Screen);
  bool Done(bool Drop, TPoint Screen);
};

namespace {
TPoint pointer{};             // the pointer's last delivered screen position
TControl* hovered = nullptr;  // the control under the pointer

// The far edges are outside: a client area 100 wide holds x from 0 to 99, so neighbours that touch
// never both claim a point.
bool Holds(const TControl& C, TPoint Screen) {
  const TPoint p = C.ScreenToClient(Screen);
  return p.X >= 0 && p.Y >= 0 && p.X < C.ClientWidth() && p.Y < C.ClientHeight();
}

// Depth first, the last child before the first, so the later of two overlapping siblings wins. A
// control that is hidden, or does not hold the point, rules out its whole subtree, as does a
// disabled one unless AllowDisabled is set.
TControl* ControlAt(TControl& C, TPoint Screen, bool AllowDisabled) {
  if (!C.Visible() || (!AllowDisabled && !C.Enabled()) || !Holds(C, Screen)) return nullptr;
  if (auto* w = dynamic_cast<TWinControl*>(&C))
    for (int i = w->ControlCount() - 1; i >= 0; --i)
      if (TControl* hit = ControlAt(*w->Controls(i), Screen, AllowDisabled)) return hit;
  return &C;
}

TControl* TopOf(TControl* C) {
  while (C && C->Parent()) C = C->Parent();
  return C;
}
}  // namespace

// Called by the control's destructor: a freed control takes no further part in a drag.
void ForgetDragControl(TControl* C) {
  // Handlers can free controls in the middle of MoveTo and Done. Both recheck these pointers after
  // calling out, so each pointer that is kept across a handler has to be cleared here.
  DragRun& d = DragRun::Get();
  if (d.Source == C) d.Reset();
  // The acceptance goes with the target, else the next target could inherit it.
  if (d.Target == C) d.Target = nullptr, d.Accepted = false;
  if (d.Object == C) d.Object = nullptr;
  if (d.EndingSource == C) d.EndingSource = nullptr;
  if (d.EndingTarget == C) d.EndingTarget = nullptr;
  if (hovered == C) hovered = nullptr;
}

// Searches Root first, then the active form, then the other forms from the last registered to the
// first. A miss gives null.
TControl* FindDragTarget(TPoint ScreenPos, bool AllowDisabled, TControl* Root) {
  if (Root)
    if (TControl* hit = ControlAt(*Root, ScreenPos, AllowDisabled)) return hit;
  if (!Screen) return nullptr;
  if (TCustomForm* a = Screen->ActiveForm())
    if (TControl* hit = ControlAt(*a, ScreenPos, AllowDisabled)) return hit;
  for (int i = Screen->FormCount() - 1; i >= 0; --i) {
    TCustomForm* f = Screen->Forms(i);
    if (f == Screen->ActiveForm()) continue;
    if (TControl* hit = ControlAt(*f, ScreenPos, AllowDisabled)) return hit;
  }
  return nullptr;
}

void DragRun::MoveTo(TPoint Screen) {
  if (!Source) return;
  if (!Started) {
    // Either axis is enough: with a threshold of 5, a move by (4, 4) keeps waiting and one by (5,
    // 0) starts the drag. A threshold of 0 starts it even without movement, because no distance is
    // below 0.
    if (std::abs(Screen.X - Start.X) < Threshold && std::abs(Screen.Y - Start.Y) < Threshold)
      return;
    Started = true;
    TControl* src = Source;
    // The handler gets this by reference and may put another object in its place; if it leaves
    // null, the source itself is offered.
    TObject* obj = src;
    src->DoStartDrag(obj);
    if (Source != src) return;  // the source went, or its handler ended the drag
    Object = obj ? obj : src;
  }
  // The source's own top-level parent is searched before other forms. Disabled controls are passed
  // over.
  TControl* over = FindDragTarget(Screen, false, TopOf(Source));
  TObject* obj = Object;
  if (over != Target) {
    if (TControl* old = Target) {
      // Cleared before the call, so a handler that re-enters the drag does not make the old target
      // leave twice.
      Target = nullptr;
      bool ignored = false;
      Offer(old, obj, Screen, dsDragLeave, ignored);
    }
    // The leave handler may have ended the drag or freed its source.
    if (!Source) return;
    Target = over;
    Accepted = false;
    // The enter answer goes straight into Accepted; the first dsDragMove comes only with the next
    // call.
    if (over) Offer(over, obj, Screen, dsDragEnter, Accepted);
    return;
  }
  if (over) {
    // Kept in a local, because the handler may end the drag or free the target; the answer counts
    // only if the same target is still current.
    bool accept = false;
    Offer(over, obj, Screen, dsDragMove, accept);
    if (Target == over) Accepted = accept;
  }
}

// Ends the drag; false when it had not started (the release then belongs to the control).
bool DragRun::Done(bool Drop, TPoint Screen) {
  if (!Source) return false;
  // The threshold was never reached, so this was a plain click: no drag event fires, and
  // DeliverMouseUp passes the release on to the control.
  if (!Started) {
    Reset();
    return false;
  }
  // One last step to the release point, so that target and acceptance belong to where the button
  // went up.
  if (Drop) MoveTo(Screen);
  if (!Source) return true;
  // The state is copied and reset before the closing handlers run: they see no drag under way and
  // may begin a new one.
  DragRun ended = *this;
  Reset();
  // From here ForgetDragControl clears these if a handler frees the control, so they are read
  // again after each call below.
  EndingSource = ended.Source;
  EndingTarget = ended.Target;
  TPoint at{0, 0};
  if (ended.Target) {
    at = ended.Target->ScreenToClient(Screen);
    bool ignored = false;
    // The target is told that the drag leaves even when a drop follows.
    ended.Target->DragOver(ended.Object, at.X, at.Y, dsDragLeave, ignored);
  }
  const bool dropped = Drop && ended.Accepted && EndingTarget;
  if (dropped) EndingTarget->DragDrop(ended.Object, at.X, at.Y);
  TControl* target = dropped ? EndingTarget : nullptr;
  // Without a drop the source hears a null target and the position (0, 0).
  if (!dropped) at = {0, 0};
  if (EndingSource) EndingSource->DoEndDrag(target, at.X, at.Y);
  EndingSource = EndingTarget = nullptr;
  return true;
}

void TControl::BeginDrag(bool Immediate, int Threshold) {
  DragRun& d = DragRun::Get();
  // A drag that is armed or running is not replaced.
  if (d.Source) return;
  d.Source = this;
  d.Object = nullptr;
  d.Started = false;
  // The last delivered position, which is why DeliverMouseDown stores it before it calls
  // MouseDown.
  d.Start = pointer;
  d.Threshold = Threshold < 0 ? DefaultDragThreshold : Threshold;
  d.Target = nullptr;
  d.Accepted = false;
  if (Immediate) {
    d.Threshold = 0;
    d.MoveTo(pointer);
  }
}

bool TControl::Dragging() const { return DragRun::Get().Source == this; }

void TControl::EndDrag(bool Drop) {
  if (Dragging()) DragRun::Get().Done(Drop, pointer);
}

void TControl::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) {
  // Preset to true when a handler is assigned, so the handler only has to act to refuse; without a
  // handler the control refuses.
  Accept = static_cast<bool>(OnDragOver);
  if (OnDragOver && CanFire()) OnDragOver(this, Source, X, Y, State, Accept);
}

void TControl::DragDrop(TObject* Source, int X, int Y) {
  if (OnDragDrop && CanFire()) OnDragDrop(this, Source, X, Y);
}

void TControl::DoStartDrag(TObject*& DragObject) {
  if (OnStartDrag && CanFire()) OnStartDrag(this, DragObject);
}

void TControl::DoEndDrag(TObject* Target, int X, int Y) {
  if (OnEndDrag && CanFire()) OnEndDrag(this, Target, X, Y);
}

TControl* DragControl() { return DragRun::Get().Source; }

void CancelDrag() {
  if (TControl* c = DragControl()) c->EndDrag(false);
}

void DeliverMouseDown(TControl& Control, TMouseButton Button, TShiftState Shift, int X, int Y) {
  pointer = Control.ClientToScreen({X, Y});
  Control.MouseDown(Button, Shift, X, Y);
}

void DeliverMouseMove(TControl& Control, TShiftState Shift, int X, int Y) {
  pointer = Control.ClientToScreen({X, Y});
  // Enter and leave are settled before the move itself, and they go on during a drag.
  if (hovered != &Control) DeliverMouseEnter(Control);
  DragRun& d = DragRun::Get();
  // A drag takes the move even while it waits for its threshold; MouseMove is not called then.
  if (d.Source) {
    d.MoveTo(pointer);
    return;
  }
  Control.MouseMove(Shift, X, Y);
}

void DeliverMouseUp(TControl& Control, TMouseButton Button, TShiftState Shift, int X, int Y) {
  pointer = Control.ClientToScreen({X, Y});
  DragRun& d = DragRun::Get();
  // Only the left button drops. A drag that had not started makes Done return false, and the
  // release goes on to MouseUp.
  if (d.Source && Button == mbLeft && d.Done(true, pointer)) return;
  Control.MouseUp(Button, Shift, X, Y);
}

void DeliverMouseEnter(TControl& Control) {
  if (hovered == &Control) return;
  if (TControl* old = hovered) {
    // Cleared first, so the leave handler sees no hovered control and cannot trigger a second
    // leave.
    hovered = nullptr;
    old->MouseLeave();
  }
  hovered = &Control;
  Control.MouseEnter();
}

void DeliverMouseLeave(TControl& Control) {
  // A leave for a control that is no longer the hovered one is dropped, since DeliverMouseEnter
  // has already sent it.
  if (hovered != &Control) return;
  hovered = nullptr;
  Control.MouseLeave();
}

TControl* MouseControl() { return hovered; }

void TControl::MouseEnter() { Fire(OnMouseEnter); }

void TControl::MouseLeave() { Fire(OnMouseLeave); }

bool TControl::MouseInControl() const {
  if (!hovered) return false;
  if (hovered == this) return true;
  auto* w = dynamic_cast<const TWinControl*>(this);
  // A container counts as under the pointer while one of its descendants is.
  return w && w->ContainsControl(hovered);
}

}  // namespace vcl

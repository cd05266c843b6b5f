/*
 * Lays out, paints and focuses a tree of visual controls, which is separate from the ownership
 * tree. A change of bounds, alignment or visibility asks the parent to realign, and the parent
 * then sets its children's bounds in turn; alignLevel_ stops that from looping back. Colour and
 * font flow from parent to child as long as the child has not set its own. The focus is one
 * pointer held by the root of the tree, so code that moves or drops it goes through Root. Painting
 * runs from parent to child, with an off-screen bitmap for each visible child.
 */
#include "vcl/Controls.h"

#include <algorithm>

#include "vcl/ActnList.h"
#include "vcl/Forms.h"
#include "vcl/Menus.h"

namespace vcl {

void ForgetDragControl(TControl* C);  // DragDrop.cpp

// ---------------------------------------------------------------- TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
  // A font change made on the control itself ends its tie to the parent's font, while one that
  // arrives through ParentFontChanged, marked by propagating_, keeps it. Either way the new font
  // is offered to the children, which ignore it if they no longer follow their parent.
  font_.OnChange = [this](TObject*) {
    if (!propagating_) parentFont_ = false;
    if (auto w = dynamic_cast<TWinControl*>(this))
      for (int i = 0; i < w->ControlCount(); ++i) w->Controls(i)->ParentFontChanged(font_);
  };
}

TControl::~TControl() {
  Destroying_();
  ForgetDragControl(this);
  SetAction(nullptr);
  if (parent_) parent_->RemoveControl(this);
}

// Clears the pointers to a menu or action that is going away, so that neither is used after it is
// freed.
void TControl::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == popupMenu_) popupMenu_ = nullptr;
  if (AComponent == action_) action_ = nullptr;
}

void TControl::SetParent(TWinControl* AParent) {
  if (parent_ == AParent) return;
  if (AParent == this) throw EInvalidOperation("A control cannot have itself as its parent");
  // The old parent lets go first, so the control is never in two child lists. Inherited colour and
  // font are then taken over at once, before the new parent lays out.
  if (parent_) parent_->RemoveControl(this);
  if (AParent) {
    AParent->InsertControl(this);
    if (parentColor_) ApplyColor(AParent->Color());
    if (parentFont_) ParentFontChanged(AParent->Font());
    RequestAlign();
  }
}

bool TControl::Showing() const {
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void TControl::SetVisible(bool Value) {
  if (visible_ == Value) return;
  visible_ = Value;
  if (!Value)
    if (auto w = dynamic_cast<TWinControl*>(this); w && w->Focused()) {
      TWinControl* root = w->Root();
      root->focused_ = nullptr;
    }
  // AlignControls leaves hidden controls out, so the siblings must be laid out again to take up or
  // give back the space.
  RequestAlign();
}

void TControl::SetEnabled(bool Value) { enabled_ = Value; }

// While the parent is aligning, its own SetBounds calls come back here; a nonzero alignLevel_
// drops those requests and so prevents endless recursion.
void TControl::RequestAlign() {
  if (parent_ && parent_->alignLevel_ == 0 && align_ != alNone) parent_->Realign();
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  // A limit of zero means no limit. The minimum is applied after the maximum and wins a conflict:
  // with MaxWidth 50 and MinWidth 80, a requested width of 60 becomes 50 and then 80. Negative
  // sizes end as 0.
  const auto& c = constraints_;
  if (c.MaxWidth > 0) AWidth = std::min(AWidth, c.MaxWidth);
  if (c.MinWidth > 0) AWidth = std::max(AWidth, c.MinWidth);
  if (c.MaxHeight > 0) AHeight = std::min(AHeight, c.MaxHeight);
  if (c.MinHeight > 0) AHeight = std::max(AHeight, c.MinHeight);
  AWidth = std::max(0, AWidth), AHeight = std::max(0, AHeight);
  // Unchanged bounds stop here, after the limits are applied, so a request that the constraints
  // cancel out causes no layout and no OnResize.
  if (ALeft == left_ && ATop == top_ && AWidth == width_ && AHeight == height_) return;
  bool resized = AWidth != width_ || AHeight != height_;
  left_ = ALeft, top_ = ATop, width_ = AWidth, height_ = AHeight;
  RequestAlign();
  if (resized) {
    // Children are laid out before OnResize runs, so the handler sees the final layout.
    ResizeChildren();
    Resize();
  }
}

void TControl::Resize() { Fire(OnResize); }

void TControl::SetConstraints(const TSizeConstraints& C) {
  constraints_ = C;
  int w = width_, h = height_;
  // SetBounds never yields a negative width, so -1 always counts as a change. OnResize therefore
  // fires here even if the final size is the old one.
  width_ = -1;  // force the constraints to be applied again
  SetBounds(left_, top_, w, h);
}

void TControl::SetAlign(TAlign Value) {
  if (align_ == Value) return;
  align_ = Value;
  // RequestAlign would not do here: it ignores alNone, but a control that has just become alNone
  // also gives up space its siblings must fill.
  if (parent_ && parent_->alignLevel_ == 0) parent_->Realign();
}

// Adds up the offsets to the root, whose own position counts as the screen position. With a root
// at (100, 50) and a child at (10, 20), the child's origin is (110, 70), and ScreenToClient turns
// (115, 75) into (5, 5).
TPoint TControl::ClientOrigin() const {
  if (!parent_) return {left_, top_};
  TPoint p = parent_->ClientOrigin();
  return {p.X + left_, p.Y + top_};
}

TPoint TControl::ClientToScreen(TPoint P) const {
  TPoint o = ClientOrigin();
  return {P.X + o.X, P.Y + o.Y};
}

TPoint TControl::ScreenToClient(TPoint P) const {
  TPoint o = ClientOrigin();
  return {P.X - o.X, P.Y - o.Y};
}

void TControl::SetTextValue(const String& V) {
  if (text_ == V) return;
  text_ = V;
  TextChanged();
}

void TControl::SetColor(TColor Value) {
  // An explicit colour ends the tie to the parent, even if it equals the current one. ApplyColor
  // leaves the flag alone, which is why inherited colours go through it directly.
  parentColor_ = false;
  ApplyColor(Value);
}

void TControl::ApplyColor(TColor Value) {
  if (color_ == Value) return;
  color_ = Value;
  if (auto w = dynamic_cast<TWinControl*>(this))
    for (int i = 0; i < w->ControlCount(); ++i) w->Controls(i)->ParentColorChanged(Value);
}

void TControl::SetParentColor(bool Value) {
  parentColor_ = Value;
  if (Value && parent_) ParentColorChanged(parent_->Color());
}

void TControl::ParentColorChanged(TColor Color) {
  if (parentColor_) ApplyColor(Color);
}

void TControl::SetParentFont(bool Value) {
  parentFont_ = Value;
  if (Value && parent_) ParentFontChanged(parent_->Font());
}

void TControl::ParentFontChanged(const TFont& Font) {
  if (!parentFont_) return;
  // The assignment triggers the font's OnChange handler; the flag tells it that the change came
  // from the parent, so parentFont_ stays set.
  propagating_ = true;
  font_.Assign(&Font);
  propagating_ = false;
}

void TControl::SetPopupMenu(TPopupMenu* Menu) {
  if (popupMenu_ == Menu) return;
  if (popupMenu_) popupMenu_->RemoveFreeNotification(this);
  popupMenu_ = Menu;
  if (Menu) Menu->FreeNotification(this);
}

void TControl::SetAction(TBasicAction* Value) {
  if (TBasicAction::Relink(action_, Value, this) && Value) ActionChange(Value);
}

void TControl::ActionChange(TBasicAction* Sender) {
  // Only a TCustomAction carries the properties copied here; with another kind of action the
  // control keeps its own.
  if (auto a = dynamic_cast<TCustomAction*>(Sender)) {
    SetCaption(a->Caption());
    SetEnabled(a->Enabled());
    SetVisible(a->Visible());
    Hint = a->Hint();
    HelpContext = a->HelpContext;
  }
}

// Only the topmost control is tested: a form nested in another yields the outer one, and a tree
// whose root is not a form yields null.
TCustomForm* TControl::GetParentForm() const {
  const TControl* c = this;
  while (c->parent_) c = c->parent_;
  return dynamic_cast<TCustomForm*>(const_cast<TControl*>(c));
}

void TControl::PaintTo(TBitmap& Bitmap) {
  Bitmap.SetSize(width_, height_);
  TCanvas& cv = Bitmap.Canvas();
  cv.ResetClip();
  PaintOn(cv);
}

void TControl::PaintOn(TCanvas& Canvas) {
  DrawOn(Canvas, [&] { Paint(Canvas); });
}

// Makes Canvas() return the given canvas while Draw runs, so painting code and handlers that ask
// for it draw on the right surface. The previous pointer is put back even after an exception,
// which also lets such calls nest.
void TControl::DrawOn(TCanvas& Canvas, const std::function<void()>& Draw) {
  TCanvas* old = paintCanvas_;
  paintCanvas_ = &Canvas;
  try {
    Draw();
  } catch (...) {
    paintCanvas_ = old;
    throw;
  }
  paintCanvas_ = old;
}

TCanvas& TControl::Canvas() {
  if (paintCanvas_) return *paintCanvas_;
  if (!ownBitmap_) ownBitmap_ = std::make_unique<TBitmap>();
  // Outside painting, callers get a private bitmap of at least 1 by 1, so a control of zero size
  // still has a canvas to measure or draw on.
  ownBitmap_->SetSize(std::max(1, width_), std::max(1, height_));
  ownBitmap_->Canvas().Font().Assign(&font_);
  return ownBitmap_->Canvas();
}

void TControl::Paint(TCanvas& Canvas) {
  Canvas.Brush().Color = color_;
  Canvas.Brush().Style = bsSolid;
  Canvas.FillRect(Rect(0, 0, width_, height_));
}

void TControl::Click() {
  if (!CanFire()) return;
  // A linked action runs instead, unless the control's own handler was set apart from it.
  if (action_ && !OnClick) {
    action_->Execute();
    return;
  }
  Fire(OnClick);
}

void TControl::DblClick() { Fire(OnDblClick); }

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseDown && CanFire()) OnMouseDown(this, Button, Shift, X, Y);
}
void TControl::MouseMove(TShiftState Shift, int X, int Y) {
  if (OnMouseMove && CanFire()) OnMouseMove(this, Shift, X, Y);
}
void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseUp && CanFire()) OnMouseUp(this, Button, Shift, X, Y);
}

void TControl::UserSelect(int) {
  throw EInvalidOperation(ClassName() + " has no entries to select");
}

// ---------------------------------------------------------------- TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

win::HWND TWinControl::Handle() {
  if (!handle_)
    handle_ = win::AllocateHWnd(
        [this](win::HWND, win::UINT m, win::WPARAM w, win::LPARAM l) { return WndProc(m, w, l); });
  return handle_;
}

win::LRESULT TWinControl::WndProc(win::UINT, win::WPARAM, win::LPARAM) { return 0; }

TWinControl::~TWinControl() {
  Destroying_();
  if (handle_) win::DeallocateHWnd(handle_);
  handle_ = nullptr;
  // Children go with their parent, whoever owns them (their owners hear of it).
  while (!controls_.empty()) {
    TControl* c = controls_.back();
    // Detaching the child first means its destructor finds no parent to call back. Destroying is
    // already set, so RemoveControl does not realign for each child.
    RemoveControl(c);
    c->Free();
  }
  if (Parent()) {
    TWinControl* root = Root();
    // The root outlives this control and would otherwise keep a pointer to it as the focused one.
    if (root->focused_ == this) root->focused_ = nullptr;
  }
}

TControl* TWinControl::Controls(int Index) const {
  if (Index < 0 || Index >= ControlCount())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  return controls_[static_cast<size_t>(Index)];
}

void TWinControl::InsertControl(TControl* C) {
  controls_.push_back(C);
  C->parent_ = this;
  if (auto w = dynamic_cast<TWinControl*>(C)) tabList_.push_back(w);
}

void TWinControl::RemoveControl(TControl* C) {
  // A focused control (or one containing the focus) leaving the tree takes the focus with it.
  if (auto w = dynamic_cast<TWinControl*>(C)) {
    // The root is looked up while the control is still attached; once parent_ is null,
    // ContainsControl could no longer trace the focus back through it. The focus is dropped
    // without OnExit.
    TWinControl* root = Root();
    if (root->focused_ && (root->focused_ == w || w->ContainsControl(root->focused_)))
      root->focused_ = nullptr;
    tabList_.erase(std::remove(tabList_.begin(), tabList_.end(), w), tabList_.end());
  }
  controls_.erase(std::remove(controls_.begin(), controls_.end(), C), controls_.end());
  C->parent_ = nullptr;
  // Only an aligned control took space from its siblings, so only its departure needs a new
  // layout.
  if (C->align_ != alNone && !Destroying()) Realign();
}

// A control does not contain itself, because the walk starts at the parent. Null yields false.
bool TWinControl::ContainsControl(const TControl* Control) const {
  for (const TControl* c = Control ? Control->parent_ : nullptr; c; c = c->parent_)
    if (c == this) return true;
  return false;
}

// Searches depth first, so a match deep inside an earlier child wins over a later direct child.
// Names compare without regard to case.
TControl* TWinControl::FindChildControl(std::string_view AName) const {
  for (TControl* c : controls_) {
    if (CompareText(c->Name(), AName) == 0) return c;
    if (auto w = dynamic_cast<TWinControl*>(c))
      if (TControl* f = w->FindChildControl(AName)) return f;
  }
  return nullptr;
}

int TWinControl::TabOrder() const {
  if (!Parent()) return 0;
  auto& l = Parent()->tabList_;
  auto it = std::find(l.begin(), l.end(), this);
  return it == l.end() ? -1 : static_cast<int>(it - l.begin());
}

void TWinControl::SetTabOrder(int Value) {
  if (!Parent()) return;
  auto& l = Parent()->tabList_;
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
  // The control has already been taken out, so the size is one less and the upper bound means the
  // end. For A, B, C, setting A to 9 clamps to 2 and gives B, C, A.
  Value = std::clamp(Value, 0, static_cast<int>(l.size()));
  l.insert(l.begin() + Value, this);
}

TWinControl* TWinControl::Root() {
  TWinControl* r = this;
  while (r->Parent()) r = r->Parent();
  return r;
}

bool TWinControl::CanFocus() const {
  for (const TControl* c = this; c; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  return true;
}

bool TWinControl::Focused() const {
  TWinControl* root = const_cast<TWinControl*>(this)->Root();
  return root->focused_ == this;
}

TWinControl* TWinControl::FocusedControl() const {
  return const_cast<TWinControl*>(this)->Root()->focused_;
}

void TWinControl::SetFocus() {
  if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  MoveFocus(this);
}

// Passing null only clears the focus. OnExit runs while the old control still holds the focus, and
// OnEnter when the new one already has it.
void TWinControl::MoveFocus(TWinControl* To) {
  TWinControl* root = Root();
  TWinControl* old = root->focused_;
  if (old == To) return;
  if (old) old->DoExit();
  // OnExit may have moved the focus elsewhere already; the later move wins, as on the platform.
  if (root->focused_ != old) return;
  root->focused_ = To;
  if (To) To->DoEnter();
}

void TWinControl::DoEnter() { Fire(OnEnter); }
void TWinControl::DoExit() { Fire(OnExit); }

void TWinControl::KeyDown(Word& Key, TShiftState Shift) {
  if (OnKeyDown && CanFire()) OnKeyDown(this, Key, Shift);
  // The key is passed by reference, so a handler can set it to 0 to suppress the default action.
  if (Key != 0) KeyDownDefault(Key, Shift);
}
void TWinControl::KeyPress(char& Key) {
  if (OnKeyPress && CanFire()) OnKeyPress(this, Key);
  if (Key != 0) KeyPressDefault(Key);
}
void TWinControl::KeyUp(Word& Key, TShiftState Shift) {
  if (OnKeyUp && CanFire()) OnKeyUp(this, Key, Shift);
}

void TWinControl::AdjustClientRect(TRect& R) const {
  R.Left += BorderWidth, R.Top += BorderWidth, R.Right -= BorderWidth, R.Bottom -= BorderWidth;
}

void TWinControl::Realign() {
  if (Destroying()) return;
  TRect r = ClientRect();
  AdjustClientRect(r);
  // The level is raised for the whole layout and lowered again on an exception; left raised, it
  // would block later RequestAlign calls from the children.
  ++alignLevel_;
  try {
    AlignControls(r);
  } catch (...) {
    --alignLevel_;
    throw;
  }
  --alignLevel_;
}

void TWinControl::AlignControls(TRect& R) {
  int cw = ClientWidth(), ch = ClientHeight();
  // Anchored children follow a change of the client size.
  if (lastClientW_ >= 0 && (cw != lastClientW_ || ch != lastClientH_)) {
    int dw = cw - lastClientW_, dh = ch - lastClientH_;
    for (TControl* c : controls_) {
      if (c->align_ != alNone) continue;
      int l = c->left_, t = c->top_, w = c->width_, h = c->height_;
      TAnchors a = c->anchors_;
      if (a.Contains(akRight)) {
        if (a.Contains(akLeft))
          w += dw;
        else
          l += dw;
      } else if (!a.Contains(akLeft)) {
        l += dw / 2;
      }
      if (a.Contains(akBottom)) {
        if (a.Contains(akTop))
          h += dh;
        else
          t += dh;
      } else if (!a.Contains(akTop)) {
        t += dh / 2;
      }
      c->SetBounds(l, t, w, h);
    }
  }
  lastClientW_ = cw, lastClientH_ = ch;

  // Each docking group takes its strip off R, and the next group shares what is left. In a 200 by
  // 100 area, a top control of height 20 and a bottom one of height 10 leave a left control of
  // width 50 a height of 70. An alClient control then gets 150 by 70 at (50, 20).
  auto pick = [&](TAlign a) {
    std::vector<TControl*> v;
    for (TControl* c : controls_)
      if (c->align_ == a && c->Visible()) v.push_back(c);
    return v;
  };
  auto top = pick(alTop);
  // Sorting by position keeps the visible stacking order, and equal positions fall back to
  // insertion order.
  std::stable_sort(top.begin(), top.end(),
                   [](TControl* a, TControl* b) { return a->top_ < b->top_; });
  for (TControl* c : top) {
    c->SetBounds(R.Left, R.Top, R.Width(), c->height_);
    // The height is read again after SetBounds, since constraints may have changed it.
    R.Top += c->height_;
  }
  auto bottom = pick(alBottom);
  std::stable_sort(bottom.begin(), bottom.end(), [](TControl* a, TControl* b) {
    return a->top_ + a->height_ > b->top_ + b->height_;
  });
  for (TControl* c : bottom) {
    c->SetBounds(R.Left, R.Bottom - c->height_, R.Width(), c->height_);
    R.Bottom -= c->height_;
  }
  auto left = pick(alLeft);
  std::stable_sort(left.begin(), left.end(),
                   [](TControl* a, TControl* b) { return a->left_ < b->left_; });
  for (TControl* c : left) {
    c->SetBounds(R.Left, R.Top, c->width_, std::max(0, R.Height()));
    R.Left += c->width_;
  }
  auto right = pick(alRight);
  std::stable_sort(right.begin(), right.end(), [](TControl* a, TControl* b) {
    return a->left_ + a->width_ > b->left_ + b->width_;
  });
  for (TControl* c : right) {
    c->SetBounds(R.Right - c->width_, R.Top, c->width_, std::max(0, R.Height()));
    R.Right -= c->width_;
  }
  // These controls do not reduce R, so several of them cover the same rectangle.
  for (TControl* c : pick(alClient))
    c->SetBounds(R.Left, R.Top, std::max(0, R.Width()), std::max(0, R.Height()));
}

void TWinControl::Paint(TCanvas& Canvas) {
  TControl::Paint(Canvas);
  // Children paint over the parent, offset to their place, clipped to their bounds.
  for (TControl* c : controls_) {
    if (!c->Visible() || c->width_ <= 0 || c->height_ <= 0) continue;
    // A bitmap of the child's size gives it its own origin and clips it. Later children are drawn
    // over earlier ones.
    TBitmap child(c->width_, c->height_);
    c->PaintOn(child.Canvas());
    Canvas.Draw(c->left_, c->top_, child);
  }
}

// ---------------------------------------------------------------- image list

TCustomImageList::~TCustomImageList() = default;

int TCustomImageList::Add(const TBitmap& Image) {
  auto b = std::make_unique<TBitmap>();
  // The list keeps its own copy, so the caller may change or free the image afterwards.
  b->Assign(&Image);
  images_.push_back(std::move(b));
  return Count() - 1;
}

void TCustomImageList::Delete(int Index) {
  if (Index < 0 || Index >= Count())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  // Later images move down by one, so indexes held elsewhere shift. Drawing or fetching with a bad
  // index is quietly refused, while deleting with one throws.
  images_.erase(images_.begin() + Index);
}

void TCustomImageList::Clear() { images_.clear(); }

bool TCustomImageList::GetBitmap(int Index, TBitmap& Image) const {
  if (Index < 0 || Index >= Count()) return false;
  Image.Assign(images_[static_cast<size_t>(Index)].get());
  return true;
}

void TCustomImageList::Draw(TCanvas& Canvas, int X, int Y, int Index, bool) const {
  if (Index < 0 || Index >= Count()) return;
  Canvas.Draw(X, Y, *images_[static_cast<size_t>(Index)]);
}

}  // namespace vcl

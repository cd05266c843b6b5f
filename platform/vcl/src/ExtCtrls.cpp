/*
 * Implements panels, radio groups, timers, splitters, images, paint boxes and edits with an
 * attached label. The visual controls draw from their current fields in Paint, while setters keep
 * the dependent state in step. The timer funnels each change of its settings through Update, which
 * stops and re-arms one window timer. The labelled edit does likewise with PlaceLabel whenever its
 * bounds, parent, label position or spacing change. Its label can be freed on its own, so the code
 * checks the pointer before using it.
 */
#include "vcl/ExtCtrls.h"

#include <algorithm>

#include "vcl/Forms.h"
#include "win/messages.h"

namespace vcl {

// ---------------------------------------------------------------- panel

TCustomPanel::TCustomPanel(TComponent* AOwner) : TCustomControl(AOwner) {
  SetBounds(0, 0, 185, 41);
}

void TCustomPanel::AdjustClientRect(TRect& R) const {
  TCustomControl::AdjustClientRect(R);
  // Each bevel present adds BevelWidth and a single border adds 1: two bevels of width 2 with a
  // border take 2 + 2 + 1 = 5 from every side.
  int inset = (BevelOuter != bvNone ? BevelWidth : 0) + (BevelInner != bvNone ? BevelWidth : 0) +
              (BorderStyle == bsSingle_ ? 1 : 0);
  R.Left += inset, R.Top += inset, R.Right -= inset, R.Bottom -= inset;
}

void TCustomPanel::Paint(TCanvas& Canvas) {
  TWinControl::Paint(Canvas);
  if (BevelOuter != bvNone) {
    Canvas.Brush().Color = BevelOuter == bvRaised ? clWhite : clGray;
    Canvas.FrameRect(ClientRect());
  }
  if (ShowCaption && !text_.empty()) {
    TRect r = ClientRect();
    Canvas.Font().Assign(&Font());
    Canvas.Brush().Style = bsClear;
    // Left alignment needs no flag, so it falls through to 0.
    unsigned flags = Alignment == taCenter ? DT_CENTER : Alignment == taRightJustify ? DT_RIGHT : 0;
    Canvas.DrawText(text_, r, flags | DT_SINGLELINE | DT_VCENTER);
    // Back to solid, since the clear style was wanted only behind the text and would otherwise
    // stay on the canvas.
    Canvas.Brush().Style = bsSolid;
  }
}

// ---------------------------------------------------------------- radio group

TCustomRadioGroup::TCustomRadioGroup(TComponent* AOwner)
    : TCustomGroupBox(AOwner), items_(new TControlItems([this] {
        // Pulls the selection back when the list has shrunk: index 2 with two items left becomes
        // 1, and an empty list gives -1. The field is set directly, so no Click follows.
        if (itemIndex_ >= items_->Count()) itemIndex_ = items_->Count() - 1;
      })) {}
TCustomRadioGroup::~TCustomRadioGroup() = default;

// Clamps instead of failing: with three items 7 becomes 2 and -5 becomes -1, which means no
// selection. Click runs only if the index really changes.
void TCustomRadioGroup::SetItemIndex(int V) {
  if (V < -1) V = -1;
  if (V >= items_->Count()) V = items_->Count() - 1;
  if (V == itemIndex_) return;
  itemIndex_ = V;
  Click();
}

// Stricter than SetItemIndex: an index outside the list throws, and -1 does too, so this path
// cannot clear the selection.
void TCustomRadioGroup::UserSelect(int Index) {
  if (Index < 0 || Index >= items_->Count())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  SetItemIndex(Index);
}

void TCustomRadioGroup::Paint(TCanvas& Canvas) {
  TCustomGroupBox::Paint(Canvas);
  int cols = std::max(1, Columns);
  // Rounded up: five items in two columns need (5 + 1) / 2 = 3 rows.
  int rows = (items_->Count() + cols - 1) / cols;
  TRect r = ClientRect();
  AdjustClientRect(r);
  // An empty group has no rows, hence the guard against dividing by zero.
  int colW = r.Width() / cols, rowH = rows ? r.Height() / rows : 0;
  for (int i = 0; i < items_->Count(); ++i) {
    // Items fill a column from top to bottom before the next one starts: with three rows, item 3
    // is at the top of the second column.
    int x = r.Left + (i / std::max(1, rows)) * colW + 4, y = r.Top + (i % std::max(1, rows)) * rowH;
    Canvas.Brush().Color = clWhite;
    Canvas.Pen().Color = clGray;
    Canvas.Ellipse(x, y + 2, x + 13, y + 15);
    if (i == itemIndex_) {
      Canvas.Brush().Color = clBlack;
      Canvas.Ellipse(x + 4, y + 6, x + 9, y + 11);
    }
    Canvas.Font().Assign(&Font());
    Canvas.Brush().Style = bsClear;
    Canvas.TextOut(x + 17, y + 1, items_->Get(i));
    Canvas.Brush().Style = bsSolid;
  }
}

// ---------------------------------------------------------------- timer

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

// The window procedure captures this timer, so the window must not outlive it.
TTimer::~TTimer() {
  Destroying_();
  if (hwnd_) win::DeallocateHWnd(reinterpret_cast<win::HWND>(hwnd_));
}

void TTimer::SetEnabled(bool V) {
  if (enabled_ == V) return;
  enabled_ = V;
  Update();
}

void TTimer::SetInterval(unsigned V) {
  if (interval_ == V) return;
  interval_ = V;
  Update();
}

// The handler is not compared with the old one, so even assigning the same one restarts the
// interval.
void TTimer::SetOnTimer(TNotifyEvent E) {
  onTimer_ = std::move(E);
  Update();
}

// Creates the hidden window on first use, then re-arms from scratch. Each call therefore begins a
// full new interval.
void TTimer::Update() {
  if (!hwnd_) {
    hwnd_ = reinterpret_cast<uintptr_t>(win::AllocateHWnd(
        [this](win::HWND, win::UINT msg, win::WPARAM, win::LPARAM) -> win::LRESULT {
          // A tick that arrives after the timer was stopped, or has lost its handler, is dropped.
          if (msg != win::WM_TIMER || !running_ || !onTimer_) return 0;
          try {
            TNotifyEvent handler = onTimer_;  // the handler may reassign or free the timer
            handler(this);
          } catch (...) {
            Application->HandleException(this);
          }
          return 0;
        }));
  }
  auto h = reinterpret_cast<win::HWND>(hwnd_);
  // The window has one timer, id 1; killing it first means that a setting which no longer allows
  // ticks simply leaves it stopped.
  win::KillTimer(h, 1);
  running_ = false;
  // An interval of 0 or a missing handler keeps the timer off even when it is enabled. If SetTimer
  // fails, running_ stays false.
  if (enabled_ && interval_ > 0 && onTimer_)
    running_ = win::SetTimer(h, 1, interval_, nullptr) != 0;
}

// ---------------------------------------------------------------- splitter, image, paint box

TSplitter::TSplitter(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetBounds(0, 0, 3, 100);
  SetAlign(alLeft);
  Cursor = crSizeWE;
}

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner), picture_(new TPicture) {
  SetBounds(0, 0, 105, 105);
  picture_->OnChange = [this](TObject*) {
    // With AutoSize the control takes the size of the new picture and keeps its top left corner;
    // clearing the picture leaves the size alone.
    if (AutoSize && picture_->Graphic())
      SetBounds(left_, top_, picture_->Width(), picture_->Height());
  };
}
TImage::~TImage() = default;

void TImage::Paint(TCanvas& Canvas) {
  TGraphic* g = picture_->Graphic();
  if (!g || g->Empty()) return;
  // Natural size at the top left corner, unless Stretch or Center changes it below.
  TRect r = Bounds(0, 0, g->Width(), g->Height());
  if (Stretch) {
    r = ClientRect();
    if (Proportional) {
      // The smaller ratio makes both sides fit: a 200x100 picture in a 100x100 control gets 0.5
      // and is drawn 100x50. Small pictures are enlarged the same way. Proportional has no effect
      // without Stretch.
      double s = std::min(double(width_) / g->Width(), double(height_) / g->Height());
      r = Bounds(0, 0, static_cast<int>(g->Width() * s), static_cast<int>(g->Height() * s));
    }
  }
  if (Center) {
    // In that example dy is 25. A picture larger than the control gets negative offsets, so it is
    // cropped evenly on both sides.
    int dx = (width_ - r.Width()) / 2, dy = (height_ - r.Height()) / 2;
    r = Bounds(dx, dy, r.Width(), r.Height());
  }
  g->Draw(Canvas, r);
}

void TPaintBox::Paint(TCanvas&) { Fire(OnPaint); }

// ---------------------------------------------------------------- labelled edit

TCustomLabeledEdit::TCustomLabeledEdit(TComponent* AOwner)
    : TCustomEdit(AOwner), label_(new TBoundLabel(this)) {
  label_->SetName("SubLabel");
  label_->FocusControl = this;
  // Asks to be told when the label is freed, so that Notification can clear the pointer.
  label_->FreeNotification(this);
}

TCustomLabeledEdit::~TCustomLabeledEdit() {
  Destroying_();
  // The label is owned by this edit; it may sit on another parent, so it is freed here.
  if (label_) {
    TBoundLabel* l = label_;
    // Cleared before the call, so nothing reached from Free finds a label that is half destroyed.
    label_ = nullptr;
    l->Free();
  }
}

void TCustomLabeledEdit::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomEdit::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == label_) label_ = nullptr;
}

void TCustomLabeledEdit::SetLabelPosition(TLabelPosition V) {
  position_ = V;
  PlaceLabel();
}

void TCustomLabeledEdit::SetLabelSpacing(int V) {
  spacing_ = V;
  PlaceLabel();
}

void TCustomLabeledEdit::SetParent(TWinControl* AParent) {
  TCustomEdit::SetParent(AParent);
  if (label_) {
    // The label is a sibling of the edit, not a child: PlaceLabel works in the parent's
    // coordinates, so both need the same parent.
    label_->SetParent(AParent);
    PlaceLabel();
  }
}

void TCustomLabeledEdit::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  TCustomEdit::SetBounds(ALeft, ATop, AWidth, AHeight);
  PlaceLabel();
}

void TCustomLabeledEdit::SetVisible(bool Value) {
  TCustomEdit::SetVisible(Value);
  if (label_) label_->SetVisible(Value);
}

// Moves the label without resizing it. For an edit at top 100 with height 21, a label 13 high and
// spacing 3, the label's top is 84 above, 124 below and 104 at either side, where it is centred on
// the edit.
void TCustomLabeledEdit::PlaceLabel() {
  if (!label_) return;
  int lw = label_->Width(), lh = label_->Height();
  switch (position_) {
    case lpAbove:
      label_->SetBounds(left_, top_ - lh - spacing_, lw, lh);
      break;
    case lpBelow:
      label_->SetBounds(left_, top_ + height_ + spacing_, lw, lh);
      break;
    case lpLeft:
      label_->SetBounds(left_ - lw - spacing_, top_ + (height_ - lh) / 2, lw, lh);
      break;
    case lpRight:
      label_->SetBounds(left_ + width_ + spacing_, top_ + (height_ - lh) / 2, lw, lh);
      break;
  }
}

}  // namespace vcl

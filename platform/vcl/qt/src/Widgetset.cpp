/*
 * Mirrors a tree of model controls onto Qt widgets and carries Qt input back into the model. Sync
 * walks the model's forms, EnsureTree finds or makes a binding for a control and its children, and
 * ToScreen copies the model's values into the widget. Keys, focus and mouse events travel the
 * other way and run as user actions; when the outermost RunUser ends, it calls Sync so that the
 * screen follows what the handlers changed. Bindings whose controls die during an action are
 * parked in graveyard_, and a later Sync outside any action deletes them.
 */
#include "vclqt/Widgetset.h"

#include <QApplication>
#include <QEvent>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QVBoxLayout>

#include "Bindings.h"
#include "MenuBindings.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "win/hooks.h"

namespace vclqt {

// ---------------------------------------------------------------- text

namespace {
// cp1252 0x80..0x9F; the five unassigned bytes map to the C1 code points of the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

// One byte becomes exactly one QChar, so lengths and positions carry over. Byte 0x80 is looked up
// at index 0 and gives U+20AC, while 0xE9 lies above the table's range and becomes U+00E9
// directly.
QString ToQt(const vcl::String& S) {
  QString out;
  out.reserve(static_cast<qsizetype>(S.size()));
  for (char ch : S) {
    // Plain char may be signed; without the cast 0xE9 would be negative and fail the range test.
    auto b = static_cast<unsigned char>(ch);
    out.append(QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b)));
  }
  return out;
}

// The reverse of ToQt, but lossy: a UTF-16 unit outside the code page becomes '?', and a character
// stored as a surrogate pair becomes two of them.
vcl::String FromQt(const QString& S) {
  vcl::String out;
  out.reserve(static_cast<size_t>(S.size()));
  for (QChar qc : S) {
    char16_t u = qc.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      out += static_cast<char>(u);
      continue;
    }
    char b = '?';
    // The index found is the offset from 0x80: U+2122 sits at index 25, so it gives byte 0x99.
    // U+0080 passes neither the direct test nor this search and stays '?'.
    for (int i = 0; i < 32; ++i)
      if (kCp1252High[i] == u) b = static_cast<char>(0x80 + i);
    out += b;
  }
  return out;
}

// ---------------------------------------------------------------- input helpers

vcl::TShiftState ShiftState(Qt::KeyboardModifiers m) {
  vcl::TShiftState s;
  if (m & Qt::ShiftModifier) s.Include(vcl::ssShift);
  if (m & Qt::ControlModifier) s.Include(vcl::ssCtrl);
  if (m & Qt::AltModifier) s.Include(vcl::ssAlt);
  return s;
}

vcl::TShiftState MouseShift(Qt::KeyboardModifiers m, Qt::MouseButtons b) {
  vcl::TShiftState s = ShiftState(m);
  if (b & Qt::LeftButton) s.Include(vcl::ssLeft);
  if (b & Qt::RightButton) s.Include(vcl::ssRight);
  if (b & Qt::MiddleButton) s.Include(vcl::ssMiddle);
  return s;
}

// Returns 0 for a key without a mapping, which callers test for. Qt reports letters by their
// uppercase code whatever the Shift state, so case has to come from the event's text or modifiers.
vcl::Word VirtualKey(const QKeyEvent* e) {
  int k = e->key();
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<vcl::Word>('A' + (k - Qt::Key_A));
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<vcl::Word>('0' + (k - Qt::Key_0));
  // F5 is four places after F1, so it gives 0x70 + 4 = 0x74.
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return static_cast<vcl::Word>(0x70 + (k - Qt::Key_F1));
  switch (k) {
    case Qt::Key_Backspace:
      return vcl::VK_BACK;
    case Qt::Key_Tab:
    // Qt turns Shift+Tab into a key of its own; here it is Tab again, and the Shift part travels
    // in the shift state.
    case Qt::Key_Backtab:
      return vcl::VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return vcl::VK_RETURN;
    case Qt::Key_Shift:
      return vcl::VK_SHIFT;
    case Qt::Key_Control:
      return vcl::VK_CONTROL;
    case Qt::Key_Alt:
      return vcl::VK_MENU;
    case Qt::Key_Escape:
      return vcl::VK_ESCAPE;
    case Qt::Key_Space:
      return vcl::VK_SPACE;
    case Qt::Key_PageUp:
      return vcl::VK_PRIOR;
    case Qt::Key_PageDown:
      return vcl::VK_NEXT;
    case Qt::Key_End:
      return vcl::VK_END;
    case Qt::Key_Home:
      return vcl::VK_HOME;
    case Qt::Key_Left:
      return vcl::VK_LEFT;
    case Qt::Key_Up:
      return vcl::VK_UP;
    case Qt::Key_Right:
      return vcl::VK_RIGHT;
    case Qt::Key_Down:
      return vcl::VK_DOWN;
    case Qt::Key_Insert:
      return vcl::VK_INSERT;
    case Qt::Key_Delete:
      return vcl::VK_DELETE;
    default:
      return 0;
  }
}

// One Qt key press is one key of the model's user input: KeyDown (the form's first when it
// previews keys), the character's KeyPress, KeyUp, in the order the model's input helpers give.
// The release was part of it and is eaten.
bool RouteKeyToModel(vcl::TWinControl* c, QEvent* ev) {
  if (ev->type() == QEvent::KeyRelease) return true;
  if (ev->type() != QEvent::KeyPress) return false;
  auto* ke = static_cast<QKeyEvent*>(ev);
  vcl::TShiftState shift = ShiftState(ke->modifiers());
  vcl::String text = FromQt(ke->text());
  // Text typed with Ctrl or Alt held is not taken as a character: Ctrl+C goes through VirtualKey
  // as 'C' with ssCtrl. Control characters and 127 are kept out by the next test, so Enter and
  // Delete also arrive as keys.
  bool plain = !shift.Contains(vcl::ssCtrl) && !shift.Contains(vcl::ssAlt);
  if (plain && text.size() == 1 && static_cast<unsigned char>(text[0]) >= 32 && text[0] != 127)
    vcl::user::TypeChar(*c, text[0]);
  else if (vcl::Word key = VirtualKey(ke))
    vcl::user::PressKey(*c, key, shift);
  return true;
}

// ---------------------------------------------------------------- event filter

class TBindingFilter : public QObject {
 public:
  // The binding owns this filter, so the plain back pointer stays valid for as long as the filter
  // exists.
  explicit TBindingFilter(TBinding* b) : binding_(b) {}
  bool eventFilter(QObject* target, QEvent* ev) override {
    if (binding_->dead_) return false;
    // The pointer entering and leaving the control's own widget (not a part of it).
    if (target == binding_->widget_ &&
        (ev->type() == QEvent::Enter || ev->type() == QEvent::Leave)) {
      vcl::TControl* c = binding_->control_;
      const bool enter = ev->type() == QEvent::Enter;
      binding_->User([c, enter] {
        if (enter)
          vcl::DeliverMouseEnter(*c);
        else
          vcl::DeliverMouseLeave(*c);
      });
      // The handler may have destroyed the control. Drop then marks the binding dead but parks it,
      // so the flag can still be read here.
      if (binding_->dead_) return false;
    }
    return binding_->FilterEvent(target, ev);
  }

 private:
  TBinding* binding_;
};

namespace {
QColor QtColor(vcl::TColor c) {
  // System colours are resolved to real RGB first, since the channel getters need an actual colour
  // value.
  c = vcl::ColorToRGB(c);
  return QColor(vcl::GetRValue(c), vcl::GetGValue(c), vcl::GetBValue(c));
}

// Qt's shape of a model cursor; false for crDefault (the widget's own).
bool QtCursor(vcl::TCursor c, Qt::CursorShape& shape) {
  switch (c) {
    case vcl::crNone:
      shape = Qt::BlankCursor;
      return true;
    case vcl::crArrow:
      shape = Qt::ArrowCursor;
      return true;
    case vcl::crCross:
      shape = Qt::CrossCursor;
      return true;
    case vcl::crIBeam:
      shape = Qt::IBeamCursor;
      return true;
    case vcl::crSizeWE:
      shape = Qt::SizeHorCursor;
      return true;
    case vcl::crSizeNS:
      shape = Qt::SizeVerCursor;
      return true;
    case vcl::crHourGlass:
      shape = Qt::WaitCursor;
      return true;
    case vcl::crHandPoint:
      shape = Qt::PointingHandCursor;
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- binding

TBinding::TBinding(vcl::TControl* Control, QWidget* Widget, MappingKind Kind)
    : control_(Control), widget_(Widget), kind_(Kind) {
  widget_->setObjectName(ToQt(Control->Name()));
  widget_->setProperty("vclClass", ToQt(Control->ClassName()));
  Install(widget_);
}

// The filter goes first, so events raised while the widget is being deleted cannot reach a
// half-destroyed binding. The widget may already have gone with its Qt parent; the pointer is then
// null and delete does nothing.
TBinding::~TBinding() {
  filter_.reset();
  delete widget_.data();
}

// One filter serves every object installed through here, so FilterEvent has to use Target to tell
// the control's own widget from its parts.
void TBinding::Install(QObject* Target) {
  if (!filter_) filter_ = std::make_unique<TBindingFilter>(this);
  Target->installEventFilter(filter_.get());
}

void TBinding::AdoptChild(TBinding& Child) {
  if (Child.widget_ && widget_) Child.widget_->setParent(widget_);
}

// A widget without a parent is a top-level window to Qt, so it is hidden before it is detached.
// Detaching also keeps it from being deleted along with its former parent.
void TBinding::ReleaseChild(TBinding& Child) {
  if (Child.widget_) {
    Child.widget_->hide();
    Child.widget_->setParent(nullptr);
  }
}

void TBinding::ToScreen() {
  if (!widget_) return;
  CopyCommon();
  // Setting values makes Qt widgets emit change signals, which would look like input from the
  // user. The blocker covers widget_ itself, not objects inside it.
  QSignalBlocker block(widget_);
  CopyValues();
}

// Compares the model with the values last written, not with the widget, and writes just the
// differences. Frequent syncs therefore leave unchanged widgets alone, but whoever moves or
// reparents a widget elsewhere must reset common_.
void TBinding::CopyCommon() {
  vcl::TControl* c = control_;
  QWidget* w = widget_;
  // Without a parent binding, as for a top-level form, position and visibility are not handled
  // here.
  if (OwnGeometry() && parent_) {
    if (c->Left() != common_.l || c->Top() != common_.t || c->Width() != common_.w ||
        c->Height() != common_.h) {
      w->setGeometry(c->Left(), c->Top(), std::max(0, c->Width()), std::max(0, c->Height()));
      // The unclamped size is remembered. A width of -5 is applied as 0 once and then compares
      // equal, instead of being set again on each sync.
      common_.l = c->Left(), common_.t = c->Top(), common_.w = c->Width(), common_.h = c->Height();
    }
  }
  if (parent_ && OwnGeometry() && int(c->Visible()) != common_.visible) {
    w->setVisible(c->Visible());
    common_.visible = c->Visible();
  }
  if (int(c->Enabled()) != common_.enabled) {
    w->setEnabled(c->Enabled());
    common_.enabled = c->Enabled();
  }
  // A painted control already has its font and colours in the image that PaintTo draws.
  if (kind_ != MappingKind::Painted) CopyLook();
  if (c->Cursor != common_.cursor) {
    common_.cursor = c->Cursor;
    Qt::CursorShape shape;
    if (QtCursor(c->Cursor, shape))
      w->setCursor(shape);
    else
      w->unsetCursor();
  }
  // hintSet tells "never written" apart from an empty hint, which would otherwise compare equal at
  // the start.
  if (!common_.hintSet || c->Hint != common_.hint) {
    // The part before '|' is the short hint: "Save|Writes the file" shows "Save". Without a bar,
    // find returns npos and substr keeps the whole text.
    w->setToolTip(c->ShowHint || !c->Hint.empty()
                      ? ToQt(vcl::String(c->Hint.substr(0, c->Hint.find('|'))))
                      : QString());
    common_.hint = c->Hint;
    common_.hintSet = true;
  }
}

// The model's font, font colour and background colour (for the fields of edits and buttons only
// when it is not a system colour).
void TBinding::CopyLook() {
  const vcl::TFont& f = control_->Font();
  vcl::TColor bg = control_->Color();
  bool ownBg = bg >= 0 && bg != vcl::clNone && bg != vcl::clDefault;
  // A single string serves as the change test for the font and palette. The separators keep fields
  // apart: without them, name "Arial" with size 10 and name "Arial1" with size 0 would both read
  // "Arial10".
  std::string look = f.Name() + '\x1f' + std::to_string(f.Size()) + '\x1f' +
                     std::to_string(f.Style().Contains(vcl::fsBold)) +
                     std::to_string(f.Style().Contains(vcl::fsItalic)) +
                     std::to_string(f.Style().Contains(vcl::fsUnderline)) +
                     std::to_string(f.Style().Contains(vcl::fsStrikeOut)) + '\x1f' +
                     std::to_string(f.Color()) + '\x1f' +
                     (ownBg ? std::to_string(bg) : std::string("-"));
  if (look == common_.look) return;
  common_.look = look;
  QFont font(ToQt(f.Name()));
  // Qt accepts only point sizes above zero, so zero or negative sizes are raised to 1.
  font.setPointSize(std::max(1, f.Size()));
  font.setBold(f.Style().Contains(vcl::fsBold));
  font.setItalic(f.Style().Contains(vcl::fsItalic));
  font.setUnderline(f.Style().Contains(vcl::fsUnderline));
  font.setStrikeOut(f.Style().Contains(vcl::fsStrikeOut));
  widget_->setFont(font);
  QPalette pal = widget_->palette();
  // A negative font colour leaves the text entries of the widget's present palette as they are.
  if (f.Color() >= 0) {
    QColor fc = QtColor(f.Color());
    pal.setColor(QPalette::WindowText, fc);
    pal.setColor(QPalette::Text, fc);
    pal.setColor(QPalette::ButtonText, fc);
  }
  // Opaque in the model's colour: a parent drawn by the model (a panel) paints its children
  // too, and that copy must not show through the child's own widget.
  pal.setColor(QPalette::Window, QtColor(bg));
  widget_->setAutoFillBackground(true);
  if (ownBg) {
    QColor bc = QtColor(bg);
    pal.setColor(QPalette::Base, bc);
    pal.setColor(QPalette::Button, bc);
  }
  widget_->setPalette(pal);
}

// Returns false when the action destroyed this binding's control. The binding object is still
// readable then, because Drop parks it, but control_ must no longer be used.
bool TBinding::User(const std::function<void()>& Action) {
  TQtWidgetset::Instance().RunUser(Action);
  return !dead_;
}

void TQtWidgetset::RunUser(const std::function<void()>& Action) {
  // Actions can nest, for instance when a handler runs its own event loop. The depth count leaves
  // the sync to the outermost one and tells Drop to park bindings rather than delete them.
  ++userDepth_;
  try {
    // Exceptions must not travel through Qt's event dispatch, and catching them here also makes
    // sure the depth is counted down again.
    Action();
  } catch (...) {
    if (vcl::Application) vcl::Application->HandleException(vcl::Application);
  }
  --userDepth_;
  if (userDepth_ == 0) {
    // Controls may be gone now: bring the screen in line, but keep the bindings parked in the
    // graveyard (the caller's may be among them) until the event has returned.
    inUserTail_ = true;
    Sync();
    inUserTail_ = false;
    // Called after the sync, so the callback finds widgets that already match the model.
    if (OnUserActionDone) OnUserActionDone();
  }
}

void RunUserAction(const std::function<void()>& Action) {
  TQtWidgetset::Instance().RunUser(Action);
}

// Keys on a control whose widget edits itself (buttons, lists, combo boxes...): the form's
// preview and the control's key handlers see them first; a key they set to 0 never reaches the
// widget. The model's own default key handling is left to the widget.
bool TBinding::OfferKeyToHandlers(QEvent* Event) {
  auto* wc = dynamic_cast<vcl::TWinControl*>(control_);
  auto* ke = static_cast<QKeyEvent*>(Event);
  vcl::Word key = VirtualKey(ke);
  if (!wc || key == 0) return false;
  bool press = Event->type() == QEvent::KeyPress;
  vcl::TShiftState shift = ShiftState(ke->modifiers());
  vcl::String text = FromQt(ke->text());
  // Only a press that yields one character can raise OnKeyPress; a release leaves ch at 0 and
  // skips that stage.
  char ch = press && text.size() == 1 ? text[0] : 0;
  bool eaten = false;
  // Capturing by reference is fine because RunUser runs the action before it returns.
  User([&] {
    vcl::TCustomForm* form = wc->GetParentForm();
    // The form is left out when it is itself the target, or its handlers would see the same key
    // twice.
    bool preview = form && form->KeyPreview && form != wc;
    vcl::Word k = key;
    if (preview && (press ? form->OnKeyDown : form->OnKeyUp))
      (press ? form->OnKeyDown : form->OnKeyUp)(form, k, shift);
    if (k != 0 && (press ? wc->OnKeyDown : wc->OnKeyUp))
      (press ? wc->OnKeyDown : wc->OnKeyUp)(wc, k, shift);
    if (k != 0 && ch != 0) {
      if (preview && form->OnKeyPress) form->OnKeyPress(form, ch);
      if (ch != 0 && wc->OnKeyPress) wc->OnKeyPress(wc, ch);
      // Clearing the character in OnKeyPress counts as eating the key, just as clearing k in
      // OnKeyDown does.
      if (ch == 0) k = 0;
    }
    eaten = k == 0;
  });
  return eaten;
}

// Returning true stops the event before Target sees it. Keys are stopped when a handler ate them
// and context menus when an automatic popup was shown; focus events are passed on.
bool TBinding::FilterEvent(QObject* Target, QEvent* Event) {
  if ((Event->type() == QEvent::KeyPress || Event->type() == QEvent::KeyRelease) &&
      Target == widget_)
    return OfferKeyToHandlers(Event);
  if (Event->type() == QEvent::ContextMenu && Target == widget_) {
    if (vcl::TPopupMenu* menu = control_->PopupMenu(); menu && menu->AutoPopup) {
      ShowPopupMenu(menu, control_, static_cast<QContextMenuEvent*>(Event)->globalPos());
      return true;
    }
  }
  if (Event->type() == QEvent::FocusIn && Target == widget_) {
    auto reason = static_cast<QFocusEvent*>(Event)->reason();
    auto* wc = dynamic_cast<vcl::TWinControl*>(control_);
    // Only focus moved by the user's mouse, Tab or shortcut is reported to the model. Focus set by
    // code arrives with another reason and is not echoed back as a new SetFocus.
    if (wc && (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
               reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)) {
      if (!wc->Focused() && wc->CanFocus()) User([wc] { wc->SetFocus(); });
    }
  }
  return false;
}

// ---------------------------------------------------------------- painted controls

TPaintedWidget::TPaintedWidget(vcl::TControl* Control) : control_(Control) {
  // Without tracking, Qt sends move events only while a button is held, and the model would miss
  // plain hovering.
  setMouseTracking(true);
  // Promises Qt that paintEvent covers the whole widget, so the background is not erased first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPaintedWidget::Refresh() {
  int w = std::max(0, control_->Width()), h = std::max(0, control_->Height());
  vcl::TBitmap bmp(w, h);
  control_->PaintTo(bmp);
  // The size has to be compared as well as the bytes: 2x6 and 3x4 bitmaps of one colour both hold
  // 36 identical bytes.
  if (bmp.Width() == image_.width() && bmp.Height() == image_.height() && bmp.RGBData() == pixels_)
    return;
  pixels_ = bmp.RGBData();
  image_ = ToQImage(bmp);
  update();
}

QImage ToQImage(const vcl::TBitmap& Bitmap) {
  if (Bitmap.Width() <= 0 || Bitmap.Height() <= 0) return QImage();
  const std::vector<uint8_t>& rgb = Bitmap.RGBData();
  // Rows are packed at three bytes per pixel, so the stride is given explicitly: a row 5 pixels
  // wide takes 15 bytes, where Qt would assume 16. The QImage built here merely points into the
  // bitmap's buffer; copy() gives the result its own pixels.
  return QImage(rgb.data(), Bitmap.Width(), Bitmap.Height(), Bitmap.Width() * 3,
                QImage::Format_RGB888)
      .copy();
}

void TPaintedWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!image_.isNull()) p.drawImage(0, 0, image_);
}

namespace {
vcl::TMouseButton ModelButton(Qt::MouseButton b) {
  return b == Qt::RightButton ? vcl::mbRight : b == Qt::MiddleButton ? vcl::mbMiddle : vcl::mbLeft;
}

// The mouse message of a button going down or up, as the thread's mouse hooks see it.
win::UINT ButtonMessage(vcl::TMouseButton b, bool down) {
  const win::UINT up = b == vcl::mbRight    ? win::WM_RBUTTONUP
                       : b == vcl::mbMiddle ? win::WM_MBUTTONUP
                                            : win::WM_LBUTTONUP;
  // In the Windows message numbering each button's down message comes directly before its up
  // message: WM_LBUTTONUP is 0x0202 and WM_LBUTTONDOWN 0x0201.
  return down ? up - 1 : up;
}

// Hands a mouse message of the control to the thread's mouse hooks first; true when a hook
// swallowed it (the control then does not see it).
bool SwallowedByMouseHooks(vcl::TControl* c, win::UINT message, int x, int y) {
  auto* w = dynamic_cast<vcl::TWinControl*>(c);
  // Hooks expect screen coordinates, while x and y are relative to the control. A control that is
  // no TWinControl has no handle and passes null.
  const vcl::TPoint screen = c->ClientToScreen({x, y});
  win::MOUSEHOOKSTRUCT info{{screen.X, screen.Y}, w ? w->Handle() : nullptr, 1, 0};
  return win::CallMouseHooks(message, info) != 0;
}
}  // namespace

void TPaintedWidget::mousePressEvent(QMouseEvent* e) {
  // The back pointer is filled in after the widget is constructed; until then there is nobody to
  // report to.
  if (!binding_) return;
  auto c = control_;
  int x = int(e->position().x()), y = int(e->position().y());
  pressX_ = x, pressY_ = y;
  auto button = ModelButton(e->button());
  auto shift = MouseShift(e->modifiers(), e->buttons());
  if (SwallowedByMouseHooks(c, ButtonMessage(button, true), x, y)) return;
  binding_->RunUser([=] { vcl::DeliverMouseDown(*c, button, shift, x, y); });
}

void TPaintedWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (!binding_) return;
  auto c = control_;
  int x = int(e->position().x()), y = int(e->position().y());
  auto button = ModelButton(e->button());
  // On a release Qt's buttons() no longer contains the button that went up, so the shift state
  // lists just those still held.
  auto shift = MouseShift(e->modifiers(), e->buttons());
  // A click needs a left press seen earlier and a release inside the widget. Qt keeps sending
  // events to the pressed widget, so a release outside arrives with coordinates that rect()
  // rejects.
  bool click = button == vcl::mbLeft && pressX_ >= 0 && rect().contains(x, y);
  // Cleared before the hooks run, so a swallowed release leaves no old press behind to complete a
  // later click.
  pressX_ = pressY_ = -1;
  if (SwallowedByMouseHooks(c, ButtonMessage(button, false), x, y)) return;
  binding_->RunUser([=] {
    // A release that ends a drag and drop is no click.
    if (click && !vcl::DragControl()) c->Click();
    vcl::DeliverMouseUp(*c, button, shift, x, y);
  });
}

void TPaintedWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  if (!binding_) return;
  auto c = control_;
  binding_->RunUser([c] { c->DblClick(); });
  // Qt sends the double click in place of the second press. Passing it on gives the model its
  // mouse down and sets pressX_ for the release that follows.
  mousePressEvent(e);
}

void TPaintedWidget::mouseMoveEvent(QMouseEvent* e) {
  if (!binding_) return;
  auto c = control_;
  int x = int(e->position().x()), y = int(e->position().y());
  auto shift = MouseShift(e->modifiers(), e->buttons());
  if (SwallowedByMouseHooks(c, win::WM_MOUSEMOVE, x, y)) return;
  binding_->RunUser([=] { vcl::DeliverMouseMove(*c, shift, x, y); });
}

TPaintedBinding::TPaintedBinding(vcl::TControl* Control)
    : TBinding(Control, new TPaintedWidget(Control), MappingKind::Painted) {
  // The widget has to exist before the base class can be constructed, so the link back is set
  // afterwards.
  static_cast<TPaintedWidget*>(Widget())->binding_ = this;
}

void TPaintedBinding::CopyValues() { static_cast<TPaintedWidget*>(Widget())->Refresh(); }

bool TPaintedBinding::FilterEvent(QObject* Target, QEvent* Event) {
  auto* wc = dynamic_cast<vcl::TWinControl*>(Control());
  if (wc && Target == Widget() &&
      (Event->type() == QEvent::KeyPress || Event->type() == QEvent::KeyRelease)) {
    // The widget has no key handling of its own to fall back on, so the model gets the key and the
    // event ends here, even if the key has no mapping.
    User([&] { RouteKeyToModel(wc, Event); });
    return true;
  }
  return TBinding::FilterEvent(Target, Event);
}

// ---------------------------------------------------------------- placeholder, container

namespace {
// Keeps an unmapped control visible with its class name, so a gap in the registrations shows on
// screen instead of as an empty spot.
QWidget* MakePlaceholder(vcl::TControl* c) {
  auto* w = new QLabel(QStringLiteral("[no screen mapping: %1]").arg(ToQt(c->ClassName())));
  w->setProperty("vclPlaceholder", true);
  w->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  w->setStyleSheet(
      QStringLiteral("QLabel { border: 2px dashed #c00000; color: #c00000; "
                     "background: #fff0f0; }"));
  return w;
}
}  // namespace

TPlaceholderBinding::TPlaceholderBinding(vcl::TControl* Control)
    : TBinding(Control, MakePlaceholder(Control), MappingKind::Placeholder) {}

TContainerBinding::TContainerBinding(vcl::TControl* Control)
    : TBinding(Control, new QWidget, MappingKind::Widget) {}

// ---------------------------------------------------------------- free notification

class TFreeWatcher : public vcl::TComponent {
 public:
  TFreeWatcher() : TComponent(nullptr) {}

 protected:
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    // The component is being destroyed at this point; Drop uses its address as a map key and does
    // not look inside.
    if (Operation == vcl::opRemove) TQtWidgetset::Instance().Drop(AComponent);
  }
};

// ---------------------------------------------------------------- widgetset

TQtWidgetset& TQtWidgetset::Instance() {
  // Lives for the process: controls keep it in their free-notification lists.
  static TQtWidgetset* instance = [] {
    auto* w = new TQtWidgetset;
    // Registration works on the object passed to it. Calling Instance() from there would re-enter
    // the static's initialisation before it has finished.
    w->RegisterBuiltins();
    vcl::SetPopupMenuHook(ExecPopupMenu);
    return w;
  }();
  return *instance;
}

TQtWidgetset::TQtWidgetset() : watcher_(std::make_unique<TFreeWatcher>()) {}

void TQtWidgetset::RegisterBuiltins() {
  RegisterFormMappings(*this);
  RegisterStdMappings(*this);
  RegisterComMappings(*this);
  RegisterPackMappings(*this);
}

// Registering a class name again replaces the earlier factory.
void TQtWidgetset::Register(const std::string& ClassName, TBindingFactory F) {
  exact_[ClassName] = std::move(F);
}

// Base matches are tried from the newest to the oldest, so a general class must be registered
// before the more specific ones derived from it, or it would take their controls.
void TQtWidgetset::RegisterBaseMatch(const std::string& BaseName,
                                     std::function<bool(const vcl::TControl*)> Match,
                                     TBindingFactory F) {
  bases_.push_back({BaseName, std::move(Match), std::move(F)});
}

namespace {
// Map key of a control: its address as a component (what a free notification names).
const void* Key(const vcl::TComponent* c) { return c; }
bool PaintedByModel(const vcl::TControl* c) {
  return dynamic_cast<const vcl::TGraphicControl*>(c) ||
         dynamic_cast<const vcl::TCustomControl*>(c);
}
}  // namespace

// Must use the same search order as Make, or the name reported would differ from the binding that
// is built.
std::string TQtWidgetset::MappingName(const vcl::TControl* c) const {
  std::string cls = c->ClassName();
  if (exact_.count(cls)) return cls;
  for (auto it = bases_.rbegin(); it != bases_.rend(); ++it)
    if (it->match(c)) return it->name;
  return PaintedByModel(c) ? "painted" : "placeholder";
}

// An exact class name wins over a base match. Controls found by neither are shown as the model's
// own drawing if they can paint themselves, and as a placeholder otherwise.
std::unique_ptr<TBinding> TQtWidgetset::Make(vcl::TControl* c) const {
  auto e = exact_.find(c->ClassName());
  if (e != exact_.end()) return e->second(c);
  for (auto it = bases_.rbegin(); it != bases_.rend(); ++it)
    if (it->match(c)) return it->factory(c);
  if (PaintedByModel(c)) return std::make_unique<TPaintedBinding>(c);
  return std::make_unique<TPlaceholderBinding>(c);
}

TBinding* TQtWidgetset::BindingFor(const vcl::TControl* c) const {
  auto it = bindings_.find(Key(c));
  return it == bindings_.end() ? nullptr : it->second.get();
}

QWidget* TQtWidgetset::WidgetFor(const vcl::TControl* c) const {
  TBinding* b = BindingFor(c);
  return b ? b->Widget() : nullptr;
}

void TQtWidgetset::CountWidget(QWidget* w) {
  ++liveWidgets_;
  // Counting on destroyed covers both ways a widget can go: deleted by its binding or by its Qt
  // parent.
  QObject::connect(w, &QObject::destroyed, [this] { --liveWidgets_; });
}

void TQtWidgetset::Sync() {
  // syncing_ turns away nested calls, since painting a control can run handlers that end up here
  // again.
  if (syncing_ || !qApp || !vcl::Screen) return;
  if (userDepth_ == 0 && !inUserTail_) FlushDeletions();
  syncing_ = true;
  // Bindings reached in this pass are stamped with the new number; the loop after the forms
  // recognises the others by their old stamp.
  ++generation_;
  // Screen->Cursor (crHourGlass during long work) covers every window while it is set.
  if (vcl::Screen->Cursor != screenCursor_) {
    Qt::CursorShape shape;
    // Qt keeps override cursors on a stack, so the previous one is taken off before another is
    // pushed.
    if (screenCursor_ != vcl::crDefault) QApplication::restoreOverrideCursor();
    screenCursor_ = vcl::Screen->Cursor;
    if (screenCursor_ != vcl::crDefault && QtCursor(screenCursor_, shape))
      QApplication::setOverrideCursor(shape);
    else
      screenCursor_ = vcl::crDefault;
  }
  try {
    for (int i = 0; i < vcl::Screen->FormCount(); ++i) {
      vcl::TCustomForm* f = vcl::Screen->Forms(i);
      // A form placed inside another control is reached through that control's tree; forms still
      // being created or already going away are not stable enough to mirror.
      if (f->Parent() || f->FormState().Contains(vcl::fsCreating) || f->Destroying()) continue;
      // A hidden form gets no widget until it is first shown, but one that has a binding is still
      // visited so that hiding it reaches the screen.
      if (!f->Visible() && !BindingFor(f)) continue;
      // The standard message form is shown as the message box its default answer raises.
      if (dynamic_cast<vcl::TMessageForm*>(f)) continue;
      EnsureTree(f, nullptr);
    }
    // A control reached by no tree has left its parent: its widget goes out of sight.
    for (auto& [c, b] : bindings_) {
      if (b->seen_ == generation_ || !b->widget_) continue;
      if (b->parent_) {
        b->parent_->ReleaseChild(*b);
        b->parent_ = nullptr;
      } else {
        b->widget_->hide();
      }
      b->common_ = {};
    }
  } catch (...) {
    // An owner-draw handler failed while painting: the application's handler reports it.
    syncing_ = false;
    if (vcl::Application) vcl::Application->HandleException(vcl::Application);
    return;
  }
  syncing_ = false;
}

void TQtWidgetset::EnsureTree(vcl::TControl* c, TBinding* parent) {
  if (c->Destroying()) return;
  TBinding* b = BindingFor(c);
  if (b && !b->widget_) {
    // The widget went with a parent's widget while the control lives on: make it again.
    for (auto& [oc, ob] : bindings_)
      if (ob->parent_ == b) ob->parent_ = nullptr;
    bindings_.erase(Key(c));
    b = nullptr;
  }
  if (!b) {
    auto made = Make(c);
    b = made.get();
    CountWidget(b->widget_);
    c->FreeNotification(watcher_.get());
    bindings_[Key(c)] = std::move(made);
    // parent_ has to be set before ToScreen, as CopyCommon places and shows only widgets with a
    // parent binding.
    b->parent_ = parent;
    if (parent) parent->AdoptChild(*b);
  } else if (b->parent_ != parent) {
    if (b->parent_) b->parent_->ReleaseChild(*b);
    b->parent_ = parent;
    if (parent) parent->AdoptChild(*b);
    // Qt hides a widget when its parent changes, so the cached values no longer describe it and
    // must be written afresh.
    b->common_ = {};
  }
  b->seen_ = generation_;
  if (auto* wc = dynamic_cast<vcl::TWinControl*>(c))
    for (int i = 0; i < wc->ControlCount(); ++i) EnsureTree(wc->Controls(i), b);
  // After the children, so a container's own values (the current page) find them in place.
  b->ToScreen();
}

void TQtWidgetset::Drop(vcl::TComponent* comp) {
  auto it = bindings_.find(Key(comp));
  if (it == bindings_.end()) return;
  // Taken out of the map first, so lookups during the rest of the teardown no longer find a
  // binding for the dying control.
  std::unique_ptr<TBinding> b = std::move(it->second);
  bindings_.erase(it);
  b->dead_ = true;
  if (b->parent_ && !b->parent_->dead_) b->parent_->ReleaseChild(*b);
  // Otherwise the next sync could call ReleaseChild through a pointer to a deleted binding.
  for (auto& [oc, ob] : bindings_)
    if (ob->parent_ == b.get()) ob->parent_ = nullptr;
  // An event handler of this very widget may still be running further up the stack, so during an
  // action it is hidden and kept.
  if (userDepth_ > 0 || inUserTail_) {
    if (b->widget_) b->widget_->hide();
    graveyard_.push_back(std::move(b));
  }
  // Otherwise the binding and its widget (with the Qt children still in it) go now.
}

void TQtWidgetset::FlushDeletions() {
  if (userDepth_ > 0 || inUserTail_) return;
  // The list is emptied through a local, so a binding parked while these are being destroyed lands
  // in a fresh graveyard_.
  auto dead = std::move(graveyard_);
  graveyard_.clear();
  dead.clear();
}

}  // namespace vclqt

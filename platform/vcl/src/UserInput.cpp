/*
 * Plays the part of a user at the keyboard and mouse by sending controls the sequence of events
 * that a real action would cause. Typed text is split into characters, each mapped to a key code
 * and shift state, and then runs through focus, key down, key press and key up, with a previewing
 * form served before the control. Mouse actions check that the control can be used, then deliver
 * button and move events around the control's own click, selection or popup. Failed checks throw
 * EInvalidOperation before any event is sent.
 */
#include "vcl/UserInput.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "vcl/Forms.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"

namespace vcl::user {

namespace {

// Key code and shift state of a typed character, as a US keyboard gives them.
Word KeyOf(char ch, TShiftState& shift) {
  // The ctype functions need a value in unsigned char range; a negative char would be undefined
  // behaviour.
  unsigned char u = static_cast<unsigned char>(ch);
  if (std::isupper(u)) {
    shift.Include(ssShift);
    return u;
  }
  if (std::islower(u)) return static_cast<Word>(std::toupper(u));
  if (std::isdigit(u) || ch == ' ') return u;
  switch (ch) {
    case '\r':
      return VK_RETURN;
    case '\b':
      return VK_BACK;
    case '\t':
      return VK_TAB;
    case 27:
      return VK_ESCAPE;
    case '.':
      return 0xBE;
    case ',':
      return 0xBC;
    case '-':
      return 0xBD;
    case '+':
      shift.Include(ssShift);
      return 0xBB;
    default:
      // No key code is known for the character; TypeChar still delivers the character itself
      // through KeyPress.
      return 0;
  }
}

// Keyboard events go to the form first when it previews them.
TCustomForm* Preview(TWinControl& c) {
  TCustomForm* f = c.GetParentForm();
  // When the target is the form itself there is no preview, or it would get the event twice.
  return f && f->KeyPreview && f != &c ? f : nullptr;
}

// The key travels by reference: a form handler that sets it to 0 swallows the event before the
// control sees it.
void KeyDown(TWinControl& c, Word& key, TShiftState shift) {
  if (TCustomForm* f = Preview(c)) {
    if (f->OnKeyDown) f->OnKeyDown(f, key, shift);
    if (key == 0) return;
  }
  c.KeyDown(key, shift);
}

void KeyUp(TWinControl& c, Word& key, TShiftState shift) {
  if (TCustomForm* f = Preview(c)) {
    if (f->OnKeyUp) f->OnKeyUp(f, key, shift);
    if (key == 0) return;
  }
  c.KeyUp(key, shift);
}

void KeyPress(TWinControl& c, char& ch) {
  if (TCustomForm* f = Preview(c)) {
    if (f->OnKeyPress) f->OnKeyPress(f, ch);
    if (ch == 0) return;
  }
  c.KeyPress(ch);
}

void Key(TWinControl& c, Word key, char ch, TShiftState shift) {
  Focus(c);
  Word k = key;
  KeyDown(c, k, shift);
  // A key zeroed in KeyDown still gives its character, as on the platform.
  if (ch != 0) KeyPress(c, ch);
  // Key up starts from the original code again, so a handler that zeroed the key on the way down
  // doesn't suppress it.
  k = key;
  KeyUp(c, k, shift);
}

}  // namespace

void Focus(TWinControl& Control) {
  if (!Control.Focused() && Control.CanFocus()) Control.SetFocus();
}

void PressKey(TWinControl& Control, Word Key_, TShiftState Shift) {
  char ch = 0;
  if (Key_ == VK_RETURN) ch = '\r';
  if (Key_ == VK_BACK) ch = '\b';
  if (Key_ == VK_ESCAPE) ch = 27;
  if (Key_ == VK_SPACE) ch = ' ';
  // Ctrl or Alt suppresses letters and digits but not the four control characters above. Plain 'A'
  // (65) becomes 'a' (97); a shifted digit yields no character, as its symbol depends on the
  // layout.
  if (!Shift.Contains(ssCtrl) && !Shift.Contains(ssAlt)) {
    if (Key_ >= 'A' && Key_ <= 'Z')
      ch = static_cast<char>(Shift.Contains(ssShift) ? Key_ : Key_ + 32);
    if (Key_ >= '0' && Key_ <= '9' && !Shift.Contains(ssShift)) ch = static_cast<char>(Key_);
  }
  Key(Control, Key_, ch, Shift);
}

void TypeChar(TWinControl& Control, char Ch) {
  TShiftState shift;
  Word k = KeyOf(Ch, shift);
  Key(Control, k, Ch, shift);
}

void Type(TWinControl& Control, const String& Text) {
  for (char c : Text) TypeChar(Control, c);
}

void Click(TControl& Control, int X, int Y) {
  if (!Control.Enabled() || !Control.Showing())
    throw EInvalidOperation("Cannot click a disabled or invisible control");
  // Focus moves before the button goes down, so exit and enter handlers run ahead of the click.
  if (auto w = dynamic_cast<TWinControl*>(&Control); w && w->TabStop) Focus(*w);
  DeliverMouseDown(Control, mbLeft, {ssLeft}, X, Y);
  if (auto cb = dynamic_cast<TCustomCheckBox*>(&Control))
    cb->Toggle();
  else if (auto rb = dynamic_cast<TRadioButton*>(&Control)) {
    // Clicking a radio button that is already checked leaves it checked.
    if (!rb->Checked()) rb->SetChecked(true);
  } else
    Control.Click();
  DeliverMouseUp(Control, mbLeft, {}, X, Y);
}

void DblClick(TControl& Control, int X, int Y) {
  // The first click is a complete one with its own checks; the second press carries ssDouble and
  // calls DblClick instead of Click.
  Click(Control, X, Y);
  DeliverMouseDown(Control, mbLeft, {ssLeft, ssDouble}, X, Y);
  Control.DblClick();
  DeliverMouseUp(Control, mbLeft, {}, X, Y);
}

void RightClick(TControl& Control, int X, int Y) {
  if (!Control.Enabled() || !Control.Showing())
    throw EInvalidOperation("Cannot click a disabled or invisible control");
  DeliverMouseDown(Control, mbRight, {ssRight}, X, Y);
  DeliverMouseUp(Control, mbRight, {}, X, Y);
  if (TPopupMenu* menu = Control.PopupMenu(); menu && menu->AutoPopup) {
    // Set before Popup, so that menu handlers can tell which control was clicked.
    menu->PopupComponent = &Control;
    const TPoint p = Control.ClientToScreen({X, Y});
    menu->Popup(p.X, p.Y);
  }
}

void Select(TControl& Control, int Index) {
  if (!Control.Enabled() || !Control.Showing())
    throw EInvalidOperation("Cannot select in a disabled or invisible control");
  if (auto w = dynamic_cast<TWinControl*>(&Control); w && w->TabStop) Focus(*w);
  Control.UserSelect(Index);
}

void MoveMouse(TControl& Control, int X, int Y, TShiftState Shift) {
  // A disabled control is accepted here, unlike in the click functions.
  if (!Control.Showing()) throw EInvalidOperation("Cannot point at an invisible control");
  DeliverMouseMove(Control, Shift, X, Y);
}

void Drag(TControl& Control, TPoint From, TPoint To, TShiftState Shift) {
  if (!Control.Enabled() || !Control.Showing())
    throw EInvalidOperation("Cannot drag on a disabled or invisible control");
  TShiftState held = Shift;
  held.Include(ssLeft);
  DeliverMouseDown(Control, mbLeft, held, From.X, From.Y);
  const int dx = To.X - From.X, dy = To.Y - From.Y;
  // One move per 4 pixels of the longer axis, rounded up and at least one. From x 0 to 10 gives 3
  // steps, at 3, 6 and 10, so the last lands exactly on To.
  const int steps = std::max((std::max(std::abs(dx), std::abs(dy)) + 3) / 4, 1);
  for (int i = 1; i <= steps; ++i)
    DeliverMouseMove(Control, held, From.X + dx * i / steps, From.Y + dy * i / steps);
  DeliverMouseUp(Control, mbLeft, Shift, To.X, To.Y);
}

void DragTo(TControl& Source, TPoint From, TControl& Target, TPoint To, TShiftState Shift) {
  // The drop point is converted to Source's coordinates because Source receives the whole drag,
  // even the moves over Target.
  Drag(Source, From, Source.ScreenToClient(Target.ClientToScreen(To)), Shift);
}

}  // namespace vcl::user

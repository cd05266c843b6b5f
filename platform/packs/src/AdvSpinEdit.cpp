/*
 * Adds up and down buttons, arrow keys and limits to an edit field, in whole numbers or floating
 * point. The value lives in the text: the getters parse it and the setters limit a number before
 * writing it back. Steps from the mouse or keyboard both end in StepUp or StepDown, and DoExit
 * applies the limits to what was typed.
 */
#include "packs/AdvSpinEdit.h"

#include <algorithm>
#include <cmath>

namespace packs {

namespace {
constexpr int kButtonWidth = 16;
}

TAdvSpinEdit::TAdvSpinEdit(TComponent* AOwner) : TAdvEdit(AOwner) {
  SetEditType(etNumeric);
  Signed = true;
  SetText("0");
}

void TAdvSpinEdit::SetSpinType(TSpinType V) {
  // Read under the old type, before the switch; the new type's setter then applies its own limits.
  // Going to whole numbers rounds halves away from zero, so 2.5 becomes 3.
  double v = spinType_ == sptFloat ? FloatValue() : Value();
  spinType_ = V;
  SetEditType(V == sptFloat ? etFloat : etNumeric);
  if (V == sptFloat)
    SetFloatValue(v);
  else
    SetValue(static_cast<int>(std::lround(v)));
}

// Two zero limits mean no limits. Taking the smaller and larger value allows them to be given in
// reverse, as std::clamp needs its lower bound first.
int TAdvSpinEdit::ClampInt(int V) const {
  if (MinValue == 0 && MaxValue == 0) return V;
  return std::clamp(V, std::min(MinValue, MaxValue), std::max(MinValue, MaxValue));
}

double TAdvSpinEdit::ClampFloat(double V) const {
  if (MinFloatValue == 0 && MaxFloatValue == 0) return V;
  return std::clamp(V, std::min(MinFloatValue, MaxFloatValue),
                    std::max(MinFloatValue, MaxFloatValue));
}

// Text that is no finite number counts as 0. Fractions are rounded, so "3.7" gives 4; the limits
// are not applied here.
int TAdvSpinEdit::Value() const {
  double d = 0;
  if (!TryStrToFloat(Text(), d) || !std::isfinite(d)) return 0;
  // Clamped before rounding, so that "1e12" gives the largest int instead of an undefined
  // conversion.
  d = std::clamp(d, -2147483648.0, 2147483647.0);
  return static_cast<int>(std::lround(d));
}

void TAdvSpinEdit::SetValue(int V) { SetIntValue(ClampInt(V)); }

double TAdvSpinEdit::FloatValue() const {
  double d = 0;
  return TryStrToFloat(Text(), d) && std::isfinite(d) ? d : 0.0;
}

void TAdvSpinEdit::SetFloatValue(double V) {
  // NaN would slip through the comparisons in ClampFloat, so it is replaced first.
  if (!std::isfinite(V)) V = 0;
  TAdvEdit::SetFloatValue(ClampFloat(V));
}

// Starts from the number now in the text. The event follows even when a limit held the value where
// it was.
void TAdvSpinEdit::StepUp() {
  if (ReadOnly || !Enabled()) return;
  if (spinType_ == sptFloat)
    SetFloatValue(FloatValue() + IncrementFloat);
  else
    SetValue(Value() + IncrementSmall);
  if (OnUpClick && CanFire()) OnUpClick(this);
}

void TAdvSpinEdit::StepDown() {
  if (ReadOnly || !Enabled()) return;
  if (spinType_ == sptFloat)
    SetFloatValue(FloatValue() - IncrementFloat);
  else
    SetValue(Value() - IncrementSmall);
  if (OnDownClick && CanFire()) OnDownClick(this);
}

void TAdvSpinEdit::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TAdvEdit::MouseDown(Button, Shift, X, Y);
  // The buttons take the last 16 pixels: at a width of 100, X from 84 on hits them.
  if (Button != mbLeft || X < Width() - kButtonWidth) return;
  if (Y < Height() / 2)
    StepUp();
  else
    StepDown();
}

void TAdvSpinEdit::KeyDownDefault(Word& Key, TShiftState Shift) {
  if (Key == VK_UP) {
    StepUp();
    // A zero key tells the caller that the key has been used.
    Key = 0;
    return;
  }
  if (Key == VK_DOWN) {
    StepDown();
    Key = 0;
    return;
  }
  TAdvEdit::KeyDownDefault(Key, Shift);
}

void TAdvSpinEdit::DoExit() {
  TAdvEdit::DoExit();
  // A typed value outside the limits is brought back inside them.
  if (spinType_ == sptFloat) {
    double v = FloatValue();
    // The text is rewritten only when its value breaks a limit, so other input stays as typed.
    if (ClampFloat(v) != v) SetFloatValue(v);
  } else {
    int v = Value();
    if (ClampInt(v) != v) SetValue(v);
  }
}

void TAdvSpinEdit::Paint(TCanvas& Canvas) {
  TAdvEdit::Paint(Canvas);
  int x = Width() - kButtonWidth, h = Height();
  Canvas.Brush().Color = clBtnFace;
  Canvas.FillRect(Rect(x, 0, Width(), h));
  Canvas.Pen().Color = clBtnShadow;
  Canvas.Rectangle(x, 0, Width(), h / 2);
  Canvas.Rectangle(x, h / 2, Width(), h);
  Canvas.Brush().Color = clBtnText;
  int cx = x + kButtonWidth / 2;
  // Draws both arrows as rows 1, 3 and 5 pixels wide, the upper one growing downwards and the
  // lower one upwards.
  for (int i = 0; i < 3; ++i) {
    Canvas.FillRect(Rect(cx - i, h / 4 - 1 + i, cx + i + 1, h / 4 + i));
    Canvas.FillRect(Rect(cx - i, 3 * h / 4 + 1 - i, cx + i + 1, 3 * h / 4 + 2 - i));
  }
}

}  // namespace packs

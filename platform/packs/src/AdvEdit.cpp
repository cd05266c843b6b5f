/*
 * An edit that filters keystrokes by its type, converts its text to and from numbers, and can
 * carry a label placed beside it. The text is the only store of the value: the getters parse it
 * and the setters format into it. lastValid_ holds the text to return to; it is taken on entry and
 * after accepted changes, and DoExit restores it when OnValueValidate vetoes. The label is created
 * on first use and follows the edit's parent and bounds.
 */
#include "packs/AdvEdit.h"

#include <cctype>
#include <cmath>

namespace packs {

TAdvEdit::TAdvEdit(TComponent* AOwner) : TEdit(AOwner) {}

TAdvEdit::~TAdvEdit() {
  Destroying_();
  if (label_) {
    TLabel* l = label_;
    // Cleared before Free, so the removal notice for the label finds nothing left to match.
    label_ = nullptr;
    l->Free();
  }
}

String TAdvEdit::Format(double V) const {
  if (editType_ == etFloat || editType_ == etMoney)
    return FloatToStrF(V, ffFixed, 18, std::max(0, precision_));
  // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  return IntToStr(static_cast<int64_t>(std::llround(V)));
}

void TAdvEdit::SetEditType(TAdvEditType V) {
  editType_ = V;
  if (V == etPassword) PasswordChar = '*';
  if (V == etUppercase) CharCase = ecUpperCase;
  if (V == etLowerCase) CharCase = ecLowerCase;
  if ((V == etFloat || V == etMoney || V == etNumeric) && Text().empty()) SetText(Format(0));
  lastValid_ = Text();
}

void TAdvEdit::SetPrecision(int V) {
  precision_ = std::max(0, V);
  if (editType_ == etFloat || editType_ == etMoney) {
    // The value is read back from the text, so decimals cut by a lower precision are lost, and
    // text that is not a number becomes zero.
    double v = FloatValue();
    SetText(Format(v));
    lastValid_ = Text();
  }
}

bool TAdvEdit::ValidateValue(const String& Value) {
  // Without a handler, or while events may not fire, the value counts as accepted.
  bool ok = true;
  if (OnValueValidate && CanFire()) OnValueValidate(this, Value, ok);
  return ok;
}

int64_t TAdvEdit::IntValue() const {
  if (editType_ == etHex) {
    uint32_t v = 0;
    return TryStrToUInt("$" + Text(), v) ? v : 0;
  }
  double d = 0;
  // Fractions are rounded, so "2.6" reads as 3; text that does not parse reads as 0.
  if (TryStrToFloat(Text(), d)) return static_cast<int64_t>(std::llround(d));
  return 0;
}

void TAdvEdit::SetIntValue(int64_t V) {
  // An unsigned edit drops the sign instead of refusing the value: -5 is stored as 5.
  if (!Signed && V < 0 && editType_ != etString) V = -V;
  String s = editType_ == etHex ? IntToHex(V, 1) : Format(static_cast<double>(V));
  if (!ValidateValue(s)) return;
  SetText(s);
  lastValid_ = s;
}

double TAdvEdit::FloatValue() const {
  double d = 0;
  return TryStrToFloat(Text(), d) ? d : 0.0;
}

void TAdvEdit::SetFloatValue(double V) {
  if (!Signed && V < 0) V = -V;
  String s = Format(V);
  if (!ValidateValue(s)) return;
  SetText(s);
  lastValid_ = s;
}

void TAdvEdit::KeyPressDefault(char& Key) {
  unsigned char u = static_cast<unsigned char>(Key);
  // Control characters such as Backspace (8) skip the filter and reach the base class.
  if (u >= 32) {
    bool ok = true;
    switch (editType_) {
      case etNumeric:
      case etRange:
        ok = std::isdigit(u) || (Signed && Key == '-' && SelStart() == 0);
        break;
      case etFloat:
      case etMoney:
        ok = std::isdigit(u) || (Key == '.' && Text().find('.') == String::npos) ||
             (Signed && Key == '-' && SelStart() == 0);
        break;
      case etHex:
        ok = std::isxdigit(u) != 0;
        break;
      case etAlphaNumeric:
        ok = std::isalnum(u) != 0;
        break;
      case etValidChars:
        ok = ValidChars.find(Key) != String::npos;
        break;
      default:
        break;
    }
    if (!ok) {
      Key = 0;
      return;
    }
  }
  TEdit::KeyPressDefault(Key);
}

void TAdvEdit::DoEnter() {
  lastValid_ = Text();
  TEdit::DoEnter();
}

void TAdvEdit::DoExit() {
  // Leaving the edit validates what the user typed; a veto brings back the last valid value.
  String t = Text();
  if (editType_ == etFloat || editType_ == etMoney) {
    double d = 0;
    // Formatting comes before validation, so the handler judges the text that will be shown: with
    // precision 2, "3.14159" is checked as "3.14". Unparsable text is passed on as typed.
    if (TryStrToFloat(t, d)) t = Format(d);
  }
  if (ValidateValue(t)) {
    if (t != Text()) SetText(t);
    lastValid_ = t;
  } else {
    SetText(lastValid_);
  }
  TEdit::DoExit();
}

TLabel* TAdvEdit::EditLabel() {
  if (!label_) {
    label_ = new TLabel(this);
    // Lets Notification clear label_ if the label is freed elsewhere; the next call here then
    // creates a new one.
    label_->FreeNotification(this);
    label_->FocusControl = this;
    if (Parent()) label_->SetParent(Parent());
  }
  return label_;
}

String TAdvEdit::LabelCaption() const { return label_ ? label_->Caption() : String(); }

void TAdvEdit::SetLabelCaption(const String& V) {
  EditLabel()->SetCaption(V);
  PlaceLabel();
}

void TAdvEdit::SetParent(TWinControl* AParent) {
  TEdit::SetParent(AParent);
  if (label_) {
    label_->SetParent(AParent);
    PlaceLabel();
  }
}

void TAdvEdit::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  TEdit::SetBounds(ALeft, ATop, AWidth, AHeight);
  PlaceLabel();
}

void TAdvEdit::PlaceLabel() {
  if (!label_) return;
  int lw = label_->Width(), lh = label_->Height();
  switch (LabelPosition) {
    case lpLeftTop:
      label_->SetBounds(left_ - lw - LabelMargin, top_, lw, lh);
      break;
    case lpLeftCenter:
      // With left 100, top 10, height 21, a 40 by 13 label and margin 4, the label lands at 56,
      // 14.
      label_->SetBounds(left_ - lw - LabelMargin, top_ + (height_ - lh) / 2, lw, lh);
      break;
    case lpLeftBottom:
      label_->SetBounds(left_ - lw - LabelMargin, top_ + height_ - lh, lw, lh);
      break;
    case lpTopLeft:
      label_->SetBounds(left_, top_ - lh - LabelMargin, lw, lh);
      break;
    case lpBottomLeft:
      label_->SetBounds(left_, top_ + height_ + LabelMargin, lw, lh);
      break;
  }
}

void TAdvEdit::Notification(TComponent* AComponent, TOperation Operation) {
  TEdit::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == label_) label_ = nullptr;
}

}  // namespace packs

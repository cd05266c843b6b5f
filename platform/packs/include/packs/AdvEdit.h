// TAdvEdit: an edit with a value type (text, numbers, floats, money, hex, ...), a precision for
// floats, an optional sign, a suffix/prefix shown around the value, an attached label, and
// OnValueValidate, which may veto a value (the edit then keeps its last valid value).
#pragma once

#include "vcl/StdCtrls.h"

namespace packs {

using namespace vcl;

enum TAdvEditType {
  etString,
  etNumeric,
  etFloat,
  etUppercase,
  etMixedCase,
  etLowerCase,
  etPassword,
  etMoney,
  etRange,
  etHex,
  etAlphaNumeric,
  etValidChars
};
using TValueValidateEvent =
    std::function<void(TObject* Sender, const String& Value, bool& IsValid)>;
enum TLabelPos { lpLeftTop, lpLeftCenter, lpLeftBottom, lpTopLeft, lpBottomLeft };

class TAdvEdit : public TEdit {
 public:
  explicit TAdvEdit(TComponent* AOwner);
  ~TAdvEdit() override;
  TAdvEditType EditType() const { return editType_; }
  void SetEditType(TAdvEditType V);
  int Precision() const { return precision_; }
  // Reformats a float value at the new precision.
  void SetPrecision(int V);
  bool Signed = false;
  String Suffix;
  String Prefix;
  String ValidChars;

  // The value as the edit holds it; writes go through OnValueValidate and are dropped on veto.
  int64_t IntValue() const;
  void SetIntValue(int64_t V);
  double FloatValue() const;
  void SetFloatValue(double V);

  // The attached label (made on first use); its caption and position.
  TLabel* EditLabel();
  String LabelCaption() const;
  void SetLabelCaption(const String& V);
  TLabelPos LabelPosition = lpLeftCenter;
  int LabelMargin = 4;
  void SetParent(TWinControl* AParent) override;
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;

  TColor FocusColor = clWindow;
  bool ShowModified = false;
  TColor ModifiedColor = clHighlight;
  TValueValidateEvent OnValueValidate;

  // Runs OnValueValidate for a text; true when it passes (also when no handler is set).
  bool ValidateValue(const String& Value);

 protected:
  void KeyPressDefault(char& Key) override;
  void DoExit() override;
  void DoEnter() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  String Format(double V) const;
  void PlaceLabel();
  TAdvEditType editType_ = etString;
  int precision_ = 0;
  String lastValid_;
  TLabel* label_ = nullptr;
};

}  // namespace packs

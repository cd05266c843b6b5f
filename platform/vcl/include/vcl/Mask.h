// TMaskEdit: an edit whose typed characters are checked against EditMask ("0" digit, "9"
// optional digit, "L"/"l" letter, "A"/"a" letter or digit, "C"/"c" any character, "\" quotes
// the next character; other characters are literals inserted as the user types; the part
// after the first ';' holds the save-literals flag and the blank character).
#pragma once

#include "vcl/StdCtrls.h"

namespace vcl {

class TCustomMaskEdit : public TCustomEdit {
 public:
  using TCustomEdit::TCustomEdit;
  const String& EditMask() const { return mask_; }
  void SetEditMask(const String& V);
  // True when every required position of the mask is filled.
  bool IsComplete() const;

 protected:
  void KeyPressDefault(char& Key) override;

 private:
  struct Slot {
    char kind;  // mask character, or 0 for a literal
    char literal;
  };
  std::vector<Slot> slots_;
  String mask_;
};
class TMaskEdit : public TCustomMaskEdit {
 public:
  using TCustomMaskEdit::TCustomMaskEdit;
};

}  // namespace vcl

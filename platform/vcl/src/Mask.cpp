/*
 * Turns an edit mask into a list of slots, one for each text position, and checks typed characters
 * against them. A slot is either a literal or a kind of character to be entered; a kind of zero
 * marks the literal. Typing reads the slot at the caret, and the completeness check compares the
 * slots with the text length.
 */
#include "vcl/Mask.h"

#include <cctype>

namespace vcl {

void TCustomMaskEdit::SetEditMask(const String& V) {
  mask_ = V;
  slots_.clear();
  // The part from the first semicolon on is ignored: "00/00;1" gives five slots, with '/' as the
  // literal at index 2.
  String body = V.substr(0, V.find(';'));
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // A backslash makes the next character a literal; one at the very end stands for itself.
    if (c == '\\' && i + 1 < body.size()) {
      slots_.push_back({0, body[++i]});
    } else if (String("09LlAaCc#").find(c) != String::npos) {
      slots_.push_back({c, 0});
    } else if (c != '!' && c != '>' && c != '<') {
      slots_.push_back({0, c});
    }
  }
  MaxLength = slots_.empty() ? 0 : static_cast<int>(slots_.size());
}

// Judges by length: with mask "00/00" the text "12/3" has four characters, so the required slot 4
// is still open.
bool TCustomMaskEdit::IsComplete() const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    char k = slots_[i].kind;
    bool required = k == '0' || k == 'L' || k == 'A' || k == 'C';
    if (required && i >= text_.size()) return false;
  }
  return true;
}

void TCustomMaskEdit::KeyPressDefault(char& Key) {
  if (slots_.empty() || static_cast<unsigned char>(Key) < 32) {
    TCustomEdit::KeyPressDefault(Key);
    return;
  }
  // Literals at the caret are inserted first, then the character must fit its slot.
  size_t pos = static_cast<size_t>(SelStart());
  String add;
  while (pos < slots_.size() && slots_[pos].kind == 0) add += slots_[pos++].literal;
  if (pos >= slots_.size()) return;
  unsigned char u = static_cast<unsigned char>(Key);
  bool ok = false;
  switch (slots_[pos].kind) {
    case '0':
    case '9':
      ok = std::isdigit(u) != 0;
      break;
    case '#':
      ok = std::isdigit(u) || Key == '+' || Key == '-';
      break;
    case 'L':
    case 'l':
      ok = std::isalpha(u) != 0;
      break;
    case 'A':
    case 'a':
      ok = std::isalnum(u) != 0;
      break;
    default:
      ok = true;
      break;
  }
  if (!ok) return;
  // With mask "00/00" and the caret at 2, typing 3 sends "/3". A refused key has returned before
  // this, so its literals are not inserted either.
  TypeText(add + Key);
}

}  // namespace vcl

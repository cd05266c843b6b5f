// The CAN ID fields of the channel pages: the exit check with its refusals, the sorted ID lists
// and the uniqueness check among the groups of the module.
#include <cctype>
#include <cstdlib>

#include "module/ChannelCodes.h"
#include "mainwindow/MainForm.h"
#include "sim/ProductCodes.h"
#include "vcl/IniFiles.h"

namespace {

// The first hexadecimal number of Text ("$" or "0x" skipped); false when there is none.
bool FirstHexNumber(const std::string& Text, uint32_t& Value) {
  // Leading spaces and one prefix are skipped, and reading stops at the first character that is no
  // hex digit: " $1A0 x" gives 0x1A0, while a bare "0x" has no digits and fails.
  size_t at = 0;
  while (at < Text.size() && std::isspace(static_cast<unsigned char>(Text[at]))) ++at;
  if (at < Text.size() && Text[at] == '$')
    ++at;
  else if (Text.compare(at, 2, "0x") == 0 || Text.compare(at, 2, "0X") == 0)
    at += 2;
  uint64_t v = 0;
  size_t digits = 0;
  while (at < Text.size() && std::isxdigit(static_cast<unsigned char>(Text[at]))) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(Text[at])));
    const uint64_t digit =
        c <= '9' ? static_cast<uint64_t>(c - '0') : static_cast<uint64_t>(c - 'a' + 10);
    // Once v no longer fits 32 bits further digits are dropped, so the 64-bit v cannot wrap; the
    // clamp below then gives 0xFFFFFFFF and a range check still refuses the number.
    if (v <= 0xFFFFFFFFu) v = v * 16 + digit;
    ++at;
    ++digits;
  }
  Value = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
  return digits > 0;
}

// Looks at the direct parent, not at containers further up.
bool ShownWithParent(const vcl::TControl* C) {
  return C->Visible() && (!C->Parent() || C->Parent()->Visible());
}

}  // namespace

// Keeps the text that a refusal puts back. IdEntered marks it as valid; without that mark
// IsIdUnique compares nothing.
void TfrmMain::eComboIDEnter(vcl::TObject* Sender) {
  auto* combo = dynamic_cast<vcl::TComboBox*>(Sender);
  if (!combo) return;
  IdTextOnEntry = combo->Text();
  IdEntered = true;
  SvFocusChannel(combo);
}

void TfrmMain::eComboIDExit(vcl::TObject* Sender) {
  auto* combo = dynamic_cast<vcl::TComboBox*>(Sender);
  if (!combo || ReadingAll || combo->HelpContext != 1) return;
  const std::string typed = combo->Text();
  // Read before IsIdUnique clears IdEntered. With no recorded entry, a refusal puts back the typed
  // text itself.
  const std::string entry = IdEntered ? IdTextOnEntry : typed;
  const bool blank = vcl::Trim(typed).empty();
  // Blanking the field drops the old ID from the list; the text selected in its place then passes
  // through the same checks as a typed one.
  if (blank) RemoveComboEntry(combo, entry);
  const std::string text = blank ? combo->Text() : typed;
  uint32_t v = 0;
  const bool number = FirstHexNumber(text, v);
  // A standard CAN ID has 11 bits, so nothing above 0x7FF is accepted; zero and the three listed
  // IDs are refused although they would fit.
  if (!number || v == 0 || v == 0x7E5 || v == 0x7E4 || v == 0x81 || v > 0x7FF) {
    AddStatusMessage("", "", "Illegal CAN ID 0x" + text, kStatusError, true);
    combo->SetText(entry);
    IdEntered = false;
    return;
  }
  // The list lookup and the uniqueness check compare texts, so the ID is put into one spelling
  // first: "$1a0" and "1A0" both become "0x1A0".
  char shown[16];
  std::snprintf(shown, sizeof shown, "0x%X", v);
  combo->SetText(shown);
  if (IsIdUnique(combo, shown)) {
    InsertIdSorted(combo, shown);
  } else {
    AddStatusMessage("", "", std::string("CAN ID ") + shown + " exists.", kStatusWarning, true);
    combo->SetText(entry);
    DuplicateRefused = true;
  }
  IdEntered = false;
}

void TfrmMain::eComboIDKeyPress(vcl::TObject* Sender, char& Key) {
  if (Key != '\r') return;
  eComboIDExit(Sender);
  // The field stays entered: its accepted text is what a later exit restores.
  if (auto* combo = dynamic_cast<vcl::TComboBox*>(Sender)) eComboIDEnter(combo);
}

void TfrmMain::RemoveComboEntry(vcl::TComboBox* Combo, const std::string& Text) {
  if (!Combo || Text == "GND" || Text == "Not Connected") return;
  const int at = Combo->Items().IndexOf(Text);
  if (at >= 0) Combo->Items().Delete(at);
  if (Combo->Items().Count() > 0) {
    Combo->SetItemIndex(0);
    return;
  }
  // The list is empty now, so a default is looked up under the combo's upper-case name without
  // "ecb": "ecbRTD_ID03" reads key "RTD_ID03". Without a value the list stays empty.
  vcl::TMemIniFile ini(Folders.IniFolder + "default.ini");
  std::string key = Combo->Name();
  if (const size_t p = key.find("ecb"); p != std::string::npos) key.erase(p, 3);
  const std::string value = ini.ReadString("DEFAULT", vcl::UpperCase(key), "");
  if (value.empty()) return;
  Combo->Items().Add(value);
  Combo->SetItemIndex(0);
}

void TfrmMain::InsertIdSorted(vcl::TComboBox* Combo, const std::string& Text) {
  if (!Combo || Combo->Items().IndexOf(Text) >= 0) return;
  uint32_t value = 0;
  FirstHexNumber(Text, value);
  int at = Combo->Items().Count();
  for (int i = 0; i < Combo->Items().Count(); ++i) {
    uint32_t item = 0;
    // The new ID goes before the first larger one, else to the end: 0x1A0 enters the list 0x190,
    // 0x1B0 at index 1. Items without a number are passed over.
    if (FirstHexNumber(Combo->Items()[i], item) && item > value) {
      at = i;
      break;
    }
  }
  Combo->Items().Insert(at, Text);
  Combo->SetItemIndex(at);
}

bool TfrmMain::IsIdUnique(vcl::TComboBox* Combo, const std::string& Text) {
  if (MultiNode || !IdEntered) return true;
  // One entry pays for one comparison; the next needs eComboIDEnter again.
  IdEntered = false;
  // The ID combos of the module's groups; a hidden one does not count.
  std::vector<uint8_t> commands;
  const uint8_t type = DetectProductType();
  if (type == productcodes::kTypeBase)
    commands = {161, 163, 165, 167};
  else if (type == productcodes::kTypeAnalog8)
    commands = {161, 163};
  else
    return true;
  for (uint8_t c : {169, 193, 171, 173, 175}) commands.push_back(c);
  for (uint8_t c : commands) {
    vcl::TComboBox* other = GroupControlsOf(c).Id;
    if (!other || other == Combo || other->HelpContext != 1 || !ShownWithParent(other)) continue;
    if (other->Text() == Text) return false;
  }
  return true;
}

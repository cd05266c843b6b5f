// The voltage-output module's channel page: which controls a function shows, the default-state
// lists and their check, the value limits per kind and range, the range change that prunes the
// default states and limits, the channel signal's reset and limits, the output patterns, and the
// channel focus with the signal panel beside the channels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "module/ControlWalks.h"
#include "module/ErrorManager.h"
#include "mainwindow/MainForm.h"
#include "module/MainFormHelpers.h"
#include "packs/AdvEdit.h"
#include "sim/ProductCodes.h"
#include "viewer/formats/CANSignal.h"

namespace {

// Each row ties a function code to the word its controls carry in their names. The suffix
// completes names when a control is looked up, and without its underscore it recognises the kind
// from a name.
struct SvKind {
  const char* suffix;  // "_Volt", ...
  uint8_t function;
  const char* value;  // the function value of the default-state list
  const char* unit;   // the unit a typed default state gets
  // The 0, 0 of the Volt and Current rows is not compared with anything: IsSvValueInRange replaces
  // it with the selected range, or with -1e300 to 1e300 when no range can be read.
  double low, high;   // allowed values (Volt and Current: the channel's range)
};
const SvKind kSvKinds[] = {
    {"_Volt", 18, "5 V", " V", 0, 0},
    {"_Current", 20, "10 mA", " mA", 0, 0},
    {"_PWM", 13, "50 %", " %", 0, 100},
    {"_Freq", 5, "1000 Hz", " Hz", 1, 1000000},
    {"_Pattern", 15, "100 Hz", " Hz", 1, 10000},
    {"_Period", 17, "1000 us", " us", 10, 1000000},
};

// Gives a pointer into the static table, which the caller does not own. A code without a row, such
// as 1, gives null, so callers test the result before using it.
const SvKind* KindOfFunction(uint8_t Function) {
  for (const SvKind& k : kSvKinds)
    if (k.function == Function) return &k;
  return nullptr;
}

// The kind whose word the control's name holds ("Volt" before "Current": no name holds both).
const SvKind* KindOfName(const std::string& Name) {
  // Adding 1 skips the underscore, so "Volt" is found in "ecbSVDefault_State_Volt3" as well as in
  // "ecbSVVoltage_Range3".
  for (const SvKind& k : kSvKinds)
    if (Name.find(k.suffix + 1) != std::string::npos) return &k;
  return nullptr;
}

// The first number in a text; false when it holds none.
bool FirstNumber(const std::string& Text, double& Value) {
  // Skips leading text until a digit, or a minus or point directly before a digit, so "Not
  // Connected" gives false and "1000 Hz" gives 1000. What follows the number is ignored.
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    const bool digit = c >= '0' && c <= '9';
    const bool signedDigit =
        (c == '-' || c == '.') && i + 1 < Text.size() && Text[i + 1] >= '0' && Text[i + 1] <= '9';
    if (!digit && !signedDigit) continue;
    char* end = nullptr;
    Value = std::strtod(Text.c_str() + i, &end);
    // A number too large for a double, such as 1e999, becomes infinity and counts as no number.
    // Value has been written by then, so it may be used only when the result is true.
    return end != Text.c_str() + i && std::isfinite(Value);
  }
  return false;
}

// The channel number at the end of a control's name; -1 when none.
int32_t NameChannel(const std::string& Name) {
  // Walks back over the trailing digits: "ecbSVCurrent_Range3" gives 3. A name without trailing
  // digits, or with more than two of them, gives -1.
  size_t at = Name.size();
  while (at > 0 && Name[at - 1] >= '0' && Name[at - 1] <= '9') --at;
  if (at == Name.size() || Name.size() - at > 2) return -1;
  return std::atoi(Name.c_str() + at);
}

// Writes up to ten significant digits without trailing zeros, so 5.0 becomes "5" and 7.50 becomes
// "7.5". From 1e10 upwards the text switches to exponent form.
std::string Shortest(double Value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", Value);
  return text;
}

// The edit's text followed by its suffix with the first ", " removed ("10, V" -> "10 V").
std::string EditTextWithSuffix(vcl::TControl* Control) {
  std::string t = Control->Text();
  // Only a TAdvEdit adds a suffix; another control gives just its own text.
  if (auto* e = dynamic_cast<packs::TAdvEdit*>(Control)) t += e->Suffix;
  if (const size_t at = t.find(", "); at != std::string::npos) t.erase(at, 2);
  return t;
}

}  // namespace

// Builds the part of the name after the class prefix and before the channel number. With function
// 18 and an empty base this is "SVDefault_State_Volt"; a function without a table row gets no
// suffix.
std::string TfrmMain::GetSvControlName(const std::string& Base) const {
  const SvKind* k = KindOfFunction(CurrentChannelFunction);
  return "SV" + (Base.empty() ? std::string("Default_State") : Base) + (k ? k->suffix : "");
}

// Gives null for functions 0 and 1 and without a parameter group. The list is filled before the
// combo is handed out, so a caller does not meet an empty one.
vcl::TComboBox* TfrmMain::FindSvDefaultStateControl() {
  if (CurrentChannelFunction < 2 || !ParameterGroup) return nullptr;
  auto* combo =
      dynamic_cast<vcl::TComboBox*>(::FindChildControl(GetSvControlName(""), ParameterGroup));
  FillDefaultStateList(combo);
  return combo;
}

// Looks for names like "SVMin_Value_Volt". Unlike the default-state lookup it needs a table row,
// because the suffix is part of the limit's name.
vcl::TControl* TfrmMain::FindSvLimitControl(bool IsMin) {
  const SvKind* k = KindOfFunction(CurrentChannelFunction);
  if (!k || !ParameterGroup) return nullptr;
  return ::FindChildControl(std::string("SV") + (IsMin ? "Min" : "Max") + "_Value" + k->suffix,
                            ParameterGroup);
}

void TfrmMain::FillDefaultStateList(vcl::TComboBox* Combo) {
  // Only an empty list is filled, so entries added by typing stay and repeated calls change
  // nothing, the selection included.
  if (!Combo || Combo->Items().Count() > 0) return;
  const SvKind* k = KindOfName(Combo->Name());
  Combo->Items().Add("GND");
  Combo->Items().Add("Not Connected");
  // A combo whose name holds no known kind gets just the two fixed entries.
  if (k) Combo->Items().Add(k->value);
  Combo->SetItemIndex(0);
}

// Turns the selected position into OutputRangeMin and OutputRangeMax. The combo's items must stand
// in the same order as these tables: index 2 means -5 to 5 for voltage and 0 to 24 for current.
bool TfrmMain::SetRangeLimitsFromCombo(vcl::TComboBox* Range) {
  if (!Range) return false;
  const int i = Range->ItemIndex();
  const bool current = Range->Name().find("Current") != std::string::npos;
  static const int kVolt[][2] = {{0, 5}, {0, 10}, {-5, 5}, {-10, 10}};
  static const int kCurrent[][2] = {{4, 20}, {0, 20}, {0, 24}};
  // This also catches -1, the index without a selection. On false both members keep their former
  // values.
  if (i < 0 || i >= (current ? 3 : 4)) return false;
  OutputRangeMin = current ? kCurrent[i][0] : kVolt[i][0];
  OutputRangeMax = current ? kCurrent[i][1] : kVolt[i][1];
  return true;
}

// Finds the item for a pair of limits by selecting each in turn and reading back what it sets. For
// a voltage range of -10 to 10 it stops at index 3 and leaves that item selected.
void TfrmMain::SelectRangeFromLimits(vcl::TComboBox* Range, int32_t Min, int32_t Max) {
  if (!Range) return;
  const int keep = Range->ItemIndex();
  for (int i = 0; i < Range->Items().Count(); ++i) {
    Range->SetItemIndex(i);
    if (SetRangeLimitsFromCombo(Range) && OutputRangeMin == Min && OutputRangeMax == Max) return;
  }
  // The search has moved the selection and overwritten the members, so without a match the old
  // selection is put back and the members take the limits that were passed in, even though no item
  // stands for them.
  Range->SetItemIndex(keep);
  OutputRangeMin = Min;
  OutputRangeMax = Max;
}

// The control's name decides which limits apply and which channel's range combo is read; the text
// only supplies the number. Both ends of a range are allowed, and a text without a number fails.
bool TfrmMain::IsSvValueInRange(const std::string& Name, const std::string& Text) {
  double v = 0;
  if (!FirstNumber(Text, v)) return false;
  const int32_t channel = NameChannel(Name);
  // SetRangeLimitsFromCombo below writes the shared range members. They are saved here and
  // restored before returning, so a check leaves the caller's range untouched.
  const int32_t savedMin = OutputRangeMin, savedMax = OutputRangeMax;
  bool ok = true;
  for (const SvKind& k : kSvKinds) {
    // A name that holds none of the kinds skips every row, and then any number passes.
    if (Name.find(k.suffix + 1) == std::string::npos) continue;
    double low = k.low, high = k.high;
    if (k.function == 18 || k.function == 20) {
      auto* range = Find<vcl::TComboBox>(
          std::string(k.function == 18 ? "ecbSVVoltage_Range" : "ecbSVCurrent_Range") +
          std::to_string(channel));
      // With no range combo for the channel, or nothing selected in it, the value is left
      // practically unbounded instead of being refused.
      if (range && SetRangeLimitsFromCombo(range))
        low = OutputRangeMin, high = OutputRangeMax;
      else
        low = -1e300, high = 1e300;
    }
    ok = ok && v >= low && v <= high;
  }
  OutputRangeMin = savedMin, OutputRangeMax = savedMax;
  return ok;
}

// Rewrites a typed state in the list's form and selects it: "7.50" in a Volt combo with range 0 to
// 10 becomes "7.5 V". On false the combo is unchanged and the caller decides what to show.
bool TfrmMain::NormalizeSvDefaultState(vcl::TComboBox* Combo) {
  if (!Combo) return false;
  const SvKind* k = KindOfName(Combo->Name());
  double v = 0;
  if (!k || !FirstNumber(Combo->Text(), v)) return false;
  // During an inquiry the range is not checked, so a value outside the selected range is still
  // added to the list.
  if (!Inquiring && !IsSvValueInRange(Combo->Name(), Combo->Text())) return false;
  // Zero is refused in every kind, also where the range includes it; on exit the combo then falls
  // back to its first entry.
  if (v == 0) return false;
  const std::string text = Shortest(v) + k->unit;
  const int at = Combo->Items().IndexOf(text);
  if (at < 0) Combo->Items().Add(text);
  // The index is looked up again because a text that was just added had none before. An existing
  // entry is selected without adding a duplicate.
  Combo->SetItemIndex(Combo->Items().IndexOf(text));
  return true;
}

// Keeps the text the exit handler may have to restore or remove, and clears the key flag so that
// merely passing through the combo changes nothing.
void TfrmMain::eComboDefaultStateEnter(vcl::TObject* Sender) {
  auto* combo = dynamic_cast<vcl::TComboBox*>(Sender);
  if (!combo) return;
  FillDefaultStateList(combo);
  DefaultStateOnEntry = combo->Text();
  DefaultStateKeyPressed = false;
  SvFocusChannel(combo);
}

// The exit handler acts only when this flag is set, so an entry picked without a key press skips
// its checks.
void TfrmMain::eComboDefaultStateKeyPress(vcl::TObject*, char&) { DefaultStateKeyPressed = true; }

void TfrmMain::eComboDefaultStateExit(vcl::TObject* Sender) {
  auto* combo = dynamic_cast<vcl::TComboBox*>(Sender);
  // DefaultStateExiting blocks a second run should a step below raise another exit event while
  // this one is still at work.
  if (!combo || !DefaultStateKeyPressed || DefaultStateExiting) return;
  DefaultStateExiting = true;
  const std::string text = vcl::Trim(combo->Text());
  // The order of the cases matters. A lone "-" is left alone; next, if the combo showed a fixed
  // entry on entry, that entry returns whatever was typed. Only after that does an emptied text
  // delete the old entry, or a typed one get normalised.
  if (text == "-") {
  } else if (DefaultStateOnEntry == "GND" || DefaultStateOnEntry == "Not Connected") {
    combo->SetText(DefaultStateOnEntry);
  } else if (text.empty()) {
    RemoveComboEntry(combo, DefaultStateOnEntry);
  } else if (!NormalizeSvDefaultState(combo)) {
    AddStatusMessage("", "", "Illegal Default output state Value ", kStatusError, true,
                     pStatusMessages && pStatusMessages->Height() < 35);
    // The first entry is "GND" in a list filled by FillDefaultStateList.
    if (combo->Items().Count() > 0) combo->SetItemIndex(0);
  }
  DefaultStateKeyPressed = false;
  DefaultStateExiting = false;
}

// Carries a new range through to the channel's default states and then to its Min and Max edits.
// The channel and the kind both come from the range combo's name.
void TfrmMain::ApplySvRange(vcl::TComboBox* Range) {
  if (!Range) return;
  const int32_t channel = NameChannel(Range->Name());
  const bool voltage = Range->Name().find("Voltage_") != std::string::npos;
  const std::string kind = voltage ? "_Volt" : "_Current";
  const std::string n = std::to_string(channel);
  // Without a valid selection there is nothing to measure against, so the states and limits stay
  // as they are.
  if (!SetRangeLimitsFromCombo(Range)) return;
  if (auto* state = Find<vcl::TComboBox>("ecbSVDefault_State" + kind + n)) {
    FillDefaultStateList(state);
    // The loop below moves the selection, so the shown text is kept here and looked up again
    // afterwards.
    const std::string remembered = state->Text();
    // Runs from the end because deleting an item shifts the later ones; those have already been
    // visited.
    for (int i = state->Items().Count() - 1; i >= 0; --i) {
      const std::string item = state->Items()[i];
      if (item == "GND" || item == "Not Connected") continue;
      state->SetItemIndex(i);
      // Changing from -10 to 10 to 0 to 5, "3 V" passes here and stays, while "7.5 V" goes on to
      // be reported and deleted.
      if (IsSvValueInRange(state->Name(), item)) continue;
      std::string shown = item;
      // Takes out the blank before the unit, so the message shows "7.5V".
      if (const size_t blank = shown.find(' '); blank != std::string::npos) shown.erase(blank, 1);
      AddStatusMessage("Range ", "", "The Default output state " + shown + " is out of range",
                       kStatusWarning, true);
      AddStatusMessage("Range ", "", "and are deleted from the list", kStatusWarning, true);
      state->Items().Delete(i);
    }
    const int at = state->Items().IndexOf(remembered);
    // If the remembered state was deleted, the first entry takes its place.
    state->SetItemIndex(at >= 0 ? at : 0);
  }
  // The two edits are compared with the shared members, so these are loaded from this combo once
  // more right before.
  SetRangeLimitsFromCombo(Range);
  for (const bool isMin : {true, false}) {
    auto* edit =
        Find<packs::TAdvEdit>(std::string("aeSV") + (isMin ? "Min" : "Max") + "_Value" + kind + n);
    if (!edit) continue;
    double v = 0;
    const bool number = FirstNumber(edit->Text(), v);
    // Each edit is checked against the whole range, not against its partner. A text without a
    // number counts as out of range.
    if (number && v >= OutputRangeMin && v <= OutputRangeMax) continue;
    // The old text has to be read before the new value replaces it, because the message quotes
    // both.
    const std::string old = EditTextWithSuffix(edit);
    // With a range of 0 to 5, a Min of -7 becomes 0 and a Max of 10 becomes 5.
    edit->SetFloatValue(isMin ? OutputRangeMin : OutputRangeMax);
    const std::string first =
        std::string("The ") + (isMin ? "Min" : "Max") + " Value " + old + " is out of range";
    const std::string second = "and are replaced to " + EditTextWithSuffix(edit);
    AddStatusMessage("Range ", "", first, kStatusWarning, true);
    AddStatusMessage("Range ", "", second, kStatusWarning, true);
    // The dialog repeats the message only when the status list exists and is less than 35 high.
    if (pStatusMessages && pStatusMessages->Height() < 35)
      vcl::MessageDlg(first + "\n" + second, vcl::mtWarning, {vcl::mbOK}, 0);
  }
}

// Puts the channel's signal back to a signed 16-bit value at bit 0 with factor 1 and offset 0. The
// IDs run on from 256, so channel 3 gets 259, hexadecimal 103.
void TfrmMain::ResetSvSignal(int32_t Channel) {
  TCANSignal* s = SvSignal(Channel);
  if (!s) return;
  // The ID is held by both the message and the signal, so the two are set together. A signal
  // without a message still gets its own copy.
  if (s->Message) s->Message->SetID(256 + Channel);
  s->SetMessageID(256 + Channel);
  s->SetUnit("");
  s->SetBitLength(16);
  s->SetStartBit(0);
  auto* endian = Find<vcl::TComboBox>("ecbEndian");
  // Any other text, or a missing combo, gives Intel order.
  s->SetByteOrder(endian && endian->Text() == "Motorola" ? sboMotorola : sboIntel);
  s->SetFactor(1);
  s->SetOffset(0);
  s->SetValueType(svtSigned);
  s->SetMaximum(32767.5);
  s->SetMinimum(-32767.5);
}

// Derives the physical limits from bit length, type, factor and offset, so it must run after any
// of these change. For signed 16 bits, factor 0.5 and offset 10, the raw 32767 gives a maximum of
// 16393.5 and a minimum of -16373.5.
void TfrmMain::UpdateSvSignalLimits() {
  TCANSignal* s = SvSignal(CurrentSvChannel);
  if (!s) return;
  // The bit count edit accepts up to 64, but the limits are worked out for at most 32 bits.
  const int n = std::clamp(s->BitLength, 1, 32);
  double rawMin = 0, rawMax = 0;
  if (s->ValueType == svtUnsigned) {
    rawMax = std::ldexp(1.0, n) - 1;  // exact in a double for n up to 32
  } else {
    // Every type except unsigned comes here, svtSingle included. The range is symmetric: 8 bits
    // give -127 to 127, not -128.
    rawMax = std::ldexp(1.0, n - 1) - 1;
    rawMin = -rawMax;
  }
  s->SetMinimum(rawMin * s->Factor + s->Offset);
  s->SetMaximum(rawMax * s->Factor + s->Offset);
}

void TfrmMain::ecbSVFuncChange(vcl::TObject* Sender) {
  auto* combo = dynamic_cast<vcl::TComboBox*>(Sender);
  if (!combo || RefreshingControls) return;
  auto* group = combo->Parent();
  if (!group) return;
  SetCommitEnabled(true);
  // The group is hidden while its controls are switched one by one and shown again at the end, so
  // every path from here on has to reach the last line.
  group->SetVisible(false);
  const std::string text = combo->Text();
  // "Voltage" is mapped to 18 here; the other texts go through FunctionTextToCode.
  const uint8_t f = text == "Voltage" ? 18 : FunctionTextToCode(text);
  const int32_t channel = NameChannel(combo->Name());
  const SvKind* kind = KindOfFunction(f);
  // Only the function combo, its label, the channel label and the controls of the function's
  // kind are shown.
  for (int i = 0; i < group->ControlCount(); ++i) {
    vcl::TControl* c = group->Controls(i);
    const std::string name = c->Name();
    if (c == combo || name.find("lSVChannel") != std::string::npos ||
        name.find("lSVFunction") != std::string::npos)
      continue;
    // A later test overrides an earlier one, so their order counts. With function 20,
    // "aeSVMax_Value_Current2" is shown and "aeSVMax_Value_Volt2" hidden; with function 1
    // everything that reaches this point stays hidden.
    bool show = false;
    if (f != 1) {
      if (name.find("_ID") != std::string::npos ||
          name.find("lSVDefaultState") != std::string::npos)
        show = true;
      if (kind && (name.find("SVDefault_State") != std::string::npos ||
                   name.find("_Value_") != std::string::npos))
        show = name.find(kind->suffix) != std::string::npos;
      if (name.find("Voltage_Range") != std::string::npos ||
          name.find("lSVVoltageRange") != std::string::npos)
        show = f == 18;
      if (name.find("Current_Range") != std::string::npos) show = f == 20;
      if (name.find("Output_Pattern") != std::string::npos) show = f == 15;
      // Function 13 has its limits in %, so the frequency is shown beside them; 5 and 17 have
      // theirs in Hz and us and show the duty cycle instead.
      if (name.find("SVFrequency") != std::string::npos) show = f == 13;
      if (name.find("SVDutyCycle") != std::string::npos) show = f == 5 || f == 17;
      if (name.find("SVHigh_Level") != std::string::npos)
        show = f == 13 || f == 5 || f == 15 || f == 17;
      if (name.find("SVInverted_Level") != std::string::npos) show = f == 13 || f == 5 || f == 17;
    }
    c->SetVisible(show);
    if (name.find("_ID") != std::string::npos) c->SetEnabled(f != 1);
  }
  if (channel >= 0) {
    vcl::String unit;
    FunctionUnitText(f, unit);
    if (TCANSignal* s = SvSignal(channel)) s->SetUnit(f == 1 ? "" : unit);
  }
  UpdateSvSignalPanel(f);
  // CurrentChannelFunction still holds the previous function here, which is how leaving function
  // 15 is noticed. A pattern gives the signal its own length and the unsigned type, so leaving it
  // resets the signal.
  if (f == 1 && !Inquiring && channel >= 0) {
    ResetSvSignal(channel);
  } else if (f == 15 && channel >= 0) {
    // Applies the pattern the channel's combo already shows, as if it had just been picked. A
    // missing combo is passed on as null, which the handler ignores.
    ecbSVPatternChange(Find<vcl::TComboBox>("ecbSVOutput_Pattern" + std::to_string(channel)));
  } else if (CurrentChannelFunction == 15 && channel >= 0 && !Inquiring) {
    ResetSvSignal(channel);
    SvFocusChannel(combo);
  }
  // Stored last, because the tests above need the old value and SvFocusChannel may have set the
  // member meanwhile. During an inquiry this assignment is skipped.
  if (!Inquiring) CurrentChannelFunction = f;
  group->SetVisible(true);
}

void TfrmMain::ecbSVPatternChange(vcl::TObject* Sender) {
  auto* combo = dynamic_cast<vcl::TComboBox*>(Sender);
  if (!combo || Inquiring) return;
  const int32_t channel = NameChannel(combo->Name());
  // Covers names without a channel number as well as numbers beyond the pattern table.
  if (channel < 0 || channel >= static_cast<int32_t>(PatternEntries.size())) return;
  SetCommitEnabled(true);
  // Must come before the signal is changed, since the new bit length is read from these bytes.
  TPatternManager::TextToBytes(combo->Text(), PatternEntries[static_cast<size_t>(channel)]);
  if (TCANSignal* s = SvSignal(channel)) {
    // The first byte of the entry serves as the signal's bit length. Start bit, length and type
    // all follow from the pattern, which is why UpdateSvSignalPanel disables their edits for
    // function 15.
    s->SetBitLength(PatternEntries[static_cast<size_t>(channel)][0]);
    s->SetStartBit(0);
    s->SetValueType(svtUnsigned);
  }
  SvFocusChannel(combo);
}

// The output combos are numbered from 0 to 7, the pulse combos from 1 to 4.
void TfrmMain::LoadPatternLists(const TArrayOfString& Patterns) {
  for (int n = 0; n < 8; ++n)
    RefillCombo(Find<vcl::TComboBox>("ecbSVOutput_Pattern" + std::to_string(n)), Patterns, 0);
  for (int pin = 1; pin <= 4; ++pin)
    RefillCombo(Find<vcl::TComboBox>("ecbPulse_Pattern" + std::to_string(pin)), Patterns, 0);
}

void TfrmMain::ShowPatternInCombo(vcl::TComboBox* Combo, const TPatternArr& Entry) {
  if (!Combo) return;
  // Patterns are compared by their formatted text, so the bytes are turned into text before the
  // search.
  std::string text;
  TPatternManager::FormatPattern(Entry, text);
  const std::string file = Folders.CommonFolder + "patterns.ini";
  TArrayOfString patterns = ReadPatternTexts(file);
  if (std::find(patterns.begin(), patterns.end(), text) == patterns.end()) {
    // A new pattern joins the common list, and every pattern list shows it.
    patterns.push_back(text);
    vcl::TMemIniFile ini(file);
    // The section is rewritten as a whole so that COUNT and the numbered keys agree. Keys start at
    // 1: patterns[0] is stored as PATTERN_1.
    ini.EraseSection("PATTERNS");
    ini.WriteInteger("PATTERNS", "COUNT", static_cast<int32_t>(patterns.size()));
    for (size_t i = 0; i < patterns.size(); ++i)
      ini.WriteString("PATTERNS", "PATTERN_" + std::to_string(i + 1), patterns[i]);
    // A TMemIniFile keeps its changes in memory until UpdateFile writes them to disk.
    ini.UpdateFile();
    LoadPatternLists(patterns);
  }
  // Covers a combo whose own list lacks a pattern that the file already holds.
  if (Combo->Items().IndexOf(text) < 0) RefillCombo(Combo, patterns, 0);
  Combo->SetItemIndex(Combo->Items().IndexOf(text));
}

// Slots 16 to 23 and 32 to 39 both map to pattern entries 0 to 7: slot 18 uses entry 2, and slot
// 35 uses entry 3 with "ecbSVOutput_Pattern3". Other slots are ignored.
void TfrmMain::ShowChannelPattern(int32_t Slot) {
  if (Slot >= 16 && Slot <= 23) {
    // The context is set first because ContextCombo is given only a part of the name and no slot.
    SetParamErrorContext(Slot, -1);
    const size_t entry = static_cast<size_t>(Slot - 16);
    if (entry < PatternEntries.size())
      ShowPatternInCombo(ContextCombo("_Pattern"), PatternEntries[entry]);
  } else if (Slot >= 32 && Slot <= 39) {
    const size_t entry = static_cast<size_t>(Slot - 32);
    ShowPatternInCombo(Find<vcl::TComboBox>("ecbSVOutput_Pattern" + std::to_string(entry)),
                       PatternEntries[entry]);
  }
}

// The way back from ShowChannelPattern: reads the combo's text into the entry. SlotBase turns the
// entry into its slot, so entry 3 with base 16 means slot 19.
void TfrmMain::ReadChannelPattern(int32_t Entry, int32_t SlotBase) {
  if (Entry < 0 || Entry >= static_cast<int32_t>(PatternEntries.size())) return;
  SetParamErrorContext(Entry + SlotBase, -1);
  auto* combo = ContextCombo(
      DetectProductType() == productcodes::kTypeVoltageOutput ? "SVOutput_Pattern" : "_Pattern");
  // Clears the old bytes first, so an entry whose combo is missing ends up all zero.
  PatternEntries[static_cast<size_t>(Entry)].fill(0);
  if (combo)
    TPatternManager::TextToBytes(combo->Text(), PatternEntries[static_cast<size_t>(Entry)]);
}

// The remembered text is what the exit checks put back after a refused value. It is shared by all
// these edits and belongs to the one entered last.
void TfrmMain::aeSVEditValueClick(vcl::TObject* Sender) {
  auto* c = dynamic_cast<vcl::TControl*>(Sender);
  if (!c) return;
  SvValueAtClick = c->Text();
  SvFocusChannel(c);
}

void TfrmMain::aeSVEditValueKeyDown(vcl::TObject* Sender, char Key) {
  auto* c = dynamic_cast<vcl::TControl*>(Sender);
  if (!c) return;
  if (Key == '\r') {
    aeSVEditValueExit(Sender);
    return;
  }
  // The key arrives before the edit has taken it, so "-1" plus this '0' means that -10 is being
  // typed. Any other key except Enter clears the flag again.
  SvMinusOneThenZero = Key == '0' && vcl::Trim(c->Text()) == "-1";
}

// Checks a limit on leaving the edit: first against the kind's range, then against the partner
// limit. Nothing is checked before the page was entered or while the program fills the controls.
void TfrmMain::aeSVEditValueExit(vcl::TObject* Sender) {
  auto* edit = dynamic_cast<packs::TAdvEdit*>(Sender);
  if (!edit || !SvPageEntered || FillingControls) return;
  std::string name = edit->Name();
  const bool isMin = name.find("Min_Value") != std::string::npos;
  // If the Min edit is left showing "0" after "-1" and '0' were typed, the intended -10 is put
  // back before the range check.
  if (isMin && SvMinusOneThenZero && vcl::Trim(edit->Text()) == "0") edit->SetText("-10");
  SvMinusOneThenZero = false;
  const std::string text = vcl::Trim(edit->Text());
  if (text.empty() || text == "-" || !IsSvValueInRange(name, text)) {
    const std::string line = text.empty() || text == "-"
                                 ? std::string("The Value is illegal.")
                                 : "The Value " + EditTextWithSuffix(edit) + " is not in range.";
    AddStatusMessage("", "", line, kStatusWarning, true,
                     pStatusMessages && pStatusMessages->Height() < 35);
    edit->SetText(SvValueAtClick);
    return;
  }
  std::string partnerName = name;
  const size_t at = partnerName.find(isMin ? "Min_Value" : "Max_Value");
  // Both words are nine characters long, so one replacement turns "aeSVMin_Value_Volt2" into
  // "aeSVMax_Value_Volt2".
  if (at != std::string::npos) partnerName.replace(at, 9, isMin ? "Max_Value" : "Min_Value");
  auto* partner = Find<packs::TAdvEdit>(partnerName);
  if (!partner) return;
  double mine = 0, other = 0;
  if (!FirstNumber(edit->Text(), mine) || !FirstNumber(partner->Text(), other)) return;
  // Equal limits are allowed. A Min of 8 against a Max of 5 is reported and takes over the
  // partner's 5.
  if ((isMin && mine > other) || (!isMin && mine < other)) {
    edit->SetText(partner->Text());
    AddStatusMessage("", "",
                     std::string(isMin ? "The Min Value must be less than "
                                       : "The Max Value must be greater than ") +
                         EditTextWithSuffix(partner),
                     kStatusWarning, true, pStatusMessages && pStatusMessages->Height() < 35);
    return;
  }
  AddChangedControl(name);
  SetCommitEnabled(true);
}

// The limits are fixed at -10 and 10, both allowed, and do not depend on the channel's range. A
// text without a number is refused too.
void TfrmMain::aeSVHighLevelExit(vcl::TObject* Sender) {
  auto* edit = dynamic_cast<packs::TAdvEdit*>(Sender);
  if (!edit) return;
  double v = 0;
  if (FirstNumber(edit->Text(), v) && v >= -10 && v <= 10) return;
  edit->SetText(SvValueAtClick);
  AddStatusMessage("Edit", "", "The High Level Value must be between -/+ 10V", kStatusWarning,
                   true);
}

// Makes the same two checks as the exit handler, but on the proposed value, and answers with its
// result instead of rewriting the edit.
bool TfrmMain::aeSVMinMaxValueValueValidate(vcl::TObject* Sender, const std::string& Value) {
  auto* edit = dynamic_cast<packs::TAdvEdit*>(Sender);
  // Values set while the program fills the page are accepted unchecked.
  if (!edit || !SvPageEntered || FillingControls) return true;
  const std::string name = edit->Name();
  if (!IsSvValueInRange(name, Value)) {
    AddStatusMessage("", "", "The Value " + Value + " is not in range.", kStatusWarning, true);
    return false;  // the edit keeps the value it had
  }
  const bool isMin = name.find("Min_Value") != std::string::npos;
  std::string partnerName = name;
  const size_t at = partnerName.find(isMin ? "Min_Value" : "Max_Value");
  if (at != std::string::npos) partnerName.replace(at, 9, isMin ? "Max_Value" : "Min_Value");
  auto* partner = Find<packs::TAdvEdit>(partnerName);
  double mine = 0, other = 0;
  // The pair is compared only when the partner exists and both texts hold a number; otherwise the
  // range check alone decides.
  if (partner && FirstNumber(Value, mine) && FirstNumber(partner->Text(), other) &&
      (isMin ? mine > other : mine < other)) {
    AddStatusMessage("", "",
                     std::string(isMin ? "The Min Value must be less than "
                                       : "The Max Value must be greater than ") +
                         partner->Text(),
                     kStatusWarning, true);
    return false;
  }
  AddChangedControl(name);
  SetCommitEnabled(true);
  return true;
}

// ---------------------------------------------------------------- channel focus and signal panel

namespace {

constexpr int kFocusLabelShift = 8;  // the default-state label of the current channel moves left

// A control that is not a label, or a null pointer, counts as not bold.
bool IsBold(const vcl::TControl* c) {
  auto* label = dynamic_cast<const vcl::TCustomLabel*>(c);
  return label && label->Font().Style().Contains(vcl::fsBold);
}

// Bolds or unbolds the labels of an output-channel group; the default-state label moves with it.
void MarkChannelLabels(vcl::TWinControl* Group, bool Bold) {
  if (!Group) return;
  for (int i = 0; i < Group->ControlCount(); ++i) {
    auto* label = dynamic_cast<vcl::TCustomLabel*>(Group->Controls(i));
    // Labels already in the wanted state are skipped. This keeps a repeated call from moving the
    // default-state label another 8 pixels.
    if (!label || IsBold(label) == Bold) continue;
    // The style is a copy, so it has to be handed back with SetStyle to take effect.
    vcl::TFontStyles style = label->Font().Style();
    if (Bold)
      style.Include(vcl::fsBold);
    else
      style.Exclude(vcl::fsBold);
    label->Font().SetStyle(style);
    if (label->Name().find("lSVDefaultState") != std::string::npos)
      label->SetLeft(label->Left() + (Bold ? -kFocusLabelShift : kFocusLabelShift));
  }
}

void SetPanelText(TfrmMain& F, const char* Name, const std::string& Text) {
  if (auto* c = F.Find<vcl::TControl>(Name)) c->SetText(Text);
}

// Unlike FirstNumber, this needs the number at the start of the trimmed text. Valid is false for
// an empty text, a lone "-" or an infinite value, and the result counts only when it is true.
double EditNumber(TfrmMain& F, const char* Name, bool& Valid) {
  auto* c = F.Find<vcl::TControl>(Name);
  const std::string t = c ? vcl::Trim(c->Text()) : std::string();
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  Valid = !t.empty() && t != "-" && end != t.c_str() && std::isfinite(v);
  return v;
}

}  // namespace

void TfrmMain::SVControlEnter(vcl::TObject* Sender) {
  // A sender that is not a control arrives as null; the signal panel is then refreshed for the
  // channel that is already current.
  SvFocusChannel(dynamic_cast<vcl::TControl*>(Sender));
}

// Makes the control's channel the current one, marks its labels and loads its signal into the
// panel. With null the marking is skipped and only the panel is refreshed.
void TfrmMain::SvFocusChannel(vcl::TControl* Control) {
  if (DetectProductType() != productcodes::kTypeVoltageOutput) return;
  // Filling the panel changes its edits, and their change handlers would write half-loaded values
  // back to the signal. While this flag is set they return at once.
  SvSignalEditSuppressed = true;
  if (Control) {
    if (auto* panel = Find<vcl::TWinControl>("pSVChannels"))
      for (int i = 0; i < panel->ControlCount(); ++i) {
        auto* group = dynamic_cast<vcl::TWinControl*>(panel->Controls(i));
        // rfind with position 0 tests whether the name starts with this word.
        if (!group || group->Name().rfind("egbSVChannel", 0) != 0) continue;
        const vcl::TControl* label = ::FindChildControl("lSVChannel", group);
        if (label && IsBold(label)) MarkChannelLabels(group, false);
      }
    const int32_t channel = NameChannel(Control->Name());
    // A name without a channel number, or with one above 7, leaves the current channel as it was.
    if (channel >= 0 && channel <= 7) CurrentSvChannel = channel;
    MarkChannelLabels(Find<vcl::TWinControl>("egbSVChannel" + std::to_string(CurrentSvChannel)),
                      true);
  }
  TCANSignal* s = SvSignal(CurrentSvChannel);
  if (s && s->Message) {
    char id[16];
    // The ID is shown in hexadecimal, so 256 appears as "100".
    std::snprintf(id, sizeof id, "%X", static_cast<unsigned>(s->Message->ID));
    SetPanelText(*this, "aeSVSignalID", id);
    SetPanelText(*this, "aeSVSignalName", s->Message->Name);
    vcl::String formula;
    LinearFormulaText(s->Factor, s->Offset, formula);
    SetPanelText(*this, "aeSVSignalFormula", formula);
    SetPanelText(*this, "aeSVSignalUnits", s->Unit);
    SetPanelText(*this, "aeSVSignalScale", Shortest(s->Factor));
    SetPanelText(*this, "aeSVSignalOffset", Shortest(s->Offset));
    SetPanelText(*this, "aeSVSignalBitCount", std::to_string(s->BitLength));
    SetPanelText(*this, "aeSVSignalBitStart", std::to_string(s->StartBit));
    // The combo's items must stand in the order of the value type's numbers; a type above 2 leaves
    // the selection alone.
    if (auto* type = Find<vcl::TComboBox>("ecbSVSignalDataType"); type && s->ValueType <= 2)
      type->SetItemIndex(s->ValueType);
    ShowSvSignalLayout();
    // The current function follows the focused channel, and the default-state and limit lookups
    // depend on it.
    CurrentChannelFunction = GetSvChannelFunction(CurrentSvChannel);
    UpdateSvSignalPanel(CurrentChannelFunction);
  }
  // The panel's edits take changes again whether or not the channel had a signal to show.
  SvSignalEditSuppressed = false;
}

void TfrmMain::ShowSvSignalLayout() {
  TCANSignal* s = SvSignal(CurrentSvChannel);
  if (DBCMsgCfg && s && s->Message) DBCMsgCfg->DisplayMessage(s->Message, s->Name, false);
}

// Shows the signal panel only for functions above 1. During an inquiry its visibility stays as it
// is, while the edits are still enabled or disabled.
void TfrmMain::UpdateSvSignalPanel(uint8_t Code) {
  if (!Inquiring) {
    const bool shown = Code > 1;
    if (auto* panel = Find<vcl::TControl>("pSVSignals")) panel->SetVisible(shown);
    // The button is shown or hidden only while the window is in its normal state.
    if (WindowState == vcl::wsNormal)
      if (auto* button = Find<vcl::TControl>("agbSVShowSignals")) button->SetVisible(shown);
  }
  const bool editable = Code != 15;
  for (const char* n : {"aeSVSignalScale", "aeSVSignalOffset", "aeSVSignalBitCount",
                        "aeSVSignalBitStart", "ecbSVSignalDataType", "lSVSignalDataType"})
    if (auto* c = Find<vcl::TControl>(n)) c->SetEnabled(editable);
}

void TfrmMain::aeSVSignalScaleOffsetChange(vcl::TObject* Sender) {
  TCANSignal* s = SvSignal(CurrentSvChannel);
  if (SvSignalEditSuppressed || !s) return;
  bool scaleValid = false, offsetValid = false;
  const double scale = EditNumber(*this, "aeSVSignalScale", scaleValid);
  const double offset = EditNumber(*this, "aeSVSignalOffset", offsetValid);
  // Both edits must hold a number even though only one is applied, so a half-typed "-" changes
  // nothing.
  if (!scaleValid || !offsetValid) return;
  SetCommitEnabled(true);
  auto* c = dynamic_cast<vcl::TControl*>(Sender);
  // The sender's name decides which value is stored; any sender other than the offset edit counts
  // as the scale.
  if (c && c->Name() == "aeSVSignalOffset")
    s->SetOffset(offset);
  else
    s->SetFactor(scale);
  vcl::String formula;
  LinearFormulaText(s->Factor, s->Offset, formula);
  SetPanelText(*this, "aeSVSignalFormula", formula);
  // Runs after the new factor or offset is stored, because the limits are calculated from them.
  UpdateSvSignalLimits();
}

void TfrmMain::aeSVSignalBitCountChange(vcl::TObject*) {
  TCANSignal* s = SvSignal(CurrentSvChannel);
  if (SvSignalEditSuppressed || !s) return;
  bool valid = false;
  const double bits = EditNumber(*this, "aeSVSignalBitCount", valid);
  // While typing passes through a value outside 1 to 64, the signal keeps its old length. A
  // fraction is cut off, so 12.7 gives 12.
  if (!valid || bits < 1 || bits > 64) return;
  s->SetBitLength(static_cast<int32_t>(bits));
  ShowSvSignalLayout();
  UpdateSvSignalLimits();
}

void TfrmMain::aeSVSignalBitStartChange(vcl::TObject*) {
  TCANSignal* s = SvSignal(CurrentSvChannel);
  if (SvSignalEditSuppressed || !s) return;
  bool valid = false;
  const double start = EditNumber(*this, "aeSVSignalBitStart", valid);
  if (!valid || start < 0 || start > 63) return;
  // The limits do not depend on the start bit, so only the layout is redrawn.
  s->SetStartBit(static_cast<int32_t>(start));
  ShowSvSignalLayout();
}

void TfrmMain::SVSignalDataTypeChange(vcl::TObject*) {
  TCANSignal* s = SvSignal(CurrentSvChannel);
  auto* type = Find<vcl::TComboBox>("ecbSVSignalDataType");
  if (SvSignalEditSuppressed || !s || !type) return;
  const std::string t = type->Text();
  // Any text other than these two selects the unsigned type.
  s->SetValueType(t == "Signed" ? svtSigned : t == "IEEE Float" ? svtSingle : svtUnsigned);
  UpdateSvSignalLimits();
}

void TfrmMain::BindOutputSignalPanel() {
  for (const char* n : {"aeSVSignalScale", "aeSVSignalOffset"})
    if (auto* e = Find<packs::TAdvEdit>(n))
      e->OnChange = [this](vcl::TObject* o) { aeSVSignalScaleOffsetChange(o); };
  if (auto* e = Find<packs::TAdvEdit>("aeSVSignalBitCount"))
    e->OnChange = [this](vcl::TObject* o) { aeSVSignalBitCountChange(o); };
  if (auto* e = Find<packs::TAdvEdit>("aeSVSignalBitStart"))
    e->OnChange = [this](vcl::TObject* o) { aeSVSignalBitStartChange(o); };
  if (auto* c = Find<vcl::TComboBox>("ecbSVSignalDataType"))
    c->OnChange = [this](vcl::TObject* o) { SVSignalDataTypeChange(o); };
  // Comes last because it fills only handlers that are still empty.
  BindOutputGroupControls();
}

void TfrmMain::BindOutputGroupControls() {
  // Every control of an output channel's group makes its channel the current one and counts as
  // an edit when changed; the default-state, limit and ID handlers run the focus step themselves.
  for (int n = 0; n < 8; ++n) {
    auto* group = Find<vcl::TWinControl>("egbSVChannel" + std::to_string(n));
    if (!group) continue;
    for (int i = 0; i < group->ControlCount(); ++i) {
      auto* c = dynamic_cast<vcl::TWinControl*>(group->Controls(i));
      if (!c) continue;
      // An existing handler is kept, here and for the three change handlers below, so special
      // handlers must be bound before this method runs.
      if (!c->OnEnter) c->OnEnter = [this](vcl::TObject* o) { SVControlEnter(o); };
      if (auto* combo = dynamic_cast<vcl::TComboBox*>(c); combo && !combo->OnChange)
        combo->OnChange = [this](vcl::TObject* o) { SVControlChange(o); };
      if (auto* edit = dynamic_cast<packs::TAdvEdit*>(c); edit && !edit->OnChange)
        edit->OnChange = [this](vcl::TObject* o) { SVControlChange(o); };
      if (auto* box = dynamic_cast<vcl::TCheckBox*>(c); box && !box->OnClick)
        box->OnClick = [this](vcl::TObject* o) { SVControlChange(o); };
    }
  }
}

void TfrmMain::BindOutputChannelCopies() {
  // Volt is not in this list, so its default-state and limit controls get no enter or exit handler
  // from the first loop; the second list does include it.
  static const char* const kKinds[] = {"Current", "PWM", "Freq", "Pattern", "Period"};
  for (int n = 0; n < 8; ++n) {
    const std::string s = std::to_string(n);
    for (const char* kind : kKinds) {
      if (auto* c = Find<vcl::TComboBox>(std::string("ecbSVDefault_State_") + kind + s)) {
        c->OnEnter = [this](vcl::TObject* o) { eComboDefaultStateEnter(o); };
        c->OnExit = [this](vcl::TObject* o) { eComboDefaultStateExit(o); };
        c->OnKeyPress = [this](vcl::TObject* o, char& k) { eComboDefaultStateKeyPress(o, k); };
      }
      for (const char* side : {"aeSVMin_Value_", "aeSVMax_Value_"})
        if (auto* e = Find<packs::TAdvEdit>(side + std::string(kind) + s)) {
          e->OnEnter = [this](vcl::TObject* o) { aeSVEditValueClick(o); };
          e->OnExit = [this](vcl::TObject* o) { aeSVEditValueExit(o); };
        }
    }
    // The typed default state is checked as it is typed, in every kind; Enter in a limit edit
    // runs its exit check.
    for (const char* kind : {"Volt", "Current", "PWM", "Freq", "Pattern", "Period"}) {
      if (auto* c = Find<vcl::TComboBox>(std::string("ecbSVDefault_State_") + kind + s))
        c->OnChange = [this, c](vcl::TObject* o) {
          // Only changes in the combo that has the focus are checked, so setting another combo
          // from code does not start the check.
          if (c->Focused()) eComboBoxChange(o);
        };
      for (const char* side : {"aeSVMin_Value_", "aeSVMax_Value_"})
        if (auto* e = Find<packs::TAdvEdit>(side + std::string(kind) + s))
          e->OnKeyPress = [this](vcl::TObject* o, char& k) { aeSVEditValueKeyDown(o, k); };
    }
    if (auto* c = Find<vcl::TComboBox>("ecbSVCurrent_Range" + s))
      c->OnChange = [this](vcl::TObject* o) { eComboBoxChange(o); };
    if (auto* c = Find<vcl::TComboBox>("ecbSVOutput_Pattern" + s))
      c->OnChange = [this](vcl::TObject* o) { ecbSVPatternChange(o); };
  }
  // Fills the handlers left empty above and must therefore stay at the end.
  BindOutputGroupControls();
}

void TfrmMain::SVControlChange(vcl::TObject* Sender) {
  auto* c = dynamic_cast<vcl::TControl*>(Sender);
  // Changes made by the program while it reads, fills or rearranges the page do not count as
  // edits.
  if (!c || Inquiring || FillingControls || RefreshingControls || LoadingDefaults || LayoutChanging)
    return;
  SetCommitEnabled(true);
  // A change during a full read clears the mark instead of setting it.
  ChannelsModified = !ReadingAll;
  AddChangedControl(c->Name());
}

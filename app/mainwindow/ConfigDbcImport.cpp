// The configuration import: product and version from the VERSION text, then every message by
// its name into the group controls, and per signal the tables, formulas and user names.
#include "mainwindow/ConfigDbcImport.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "module/RateCodes.h"
#include "module/CommonFunc.h"
#include "module/ControlWalks.h"
#include "mainwindow/ConfigDbcExport.h"
#include "packs/AdvEdit.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/StdCtrls.h"
#include "vcl/SysUtils.h"

namespace cfgimport {

// Several callers look up a position in the upper-case copy and then cut the original text at it,
// so the conversion must keep the length of the text.
std::string Upper(std::string_view S) { return vcl::UpperCase(S); }

bool Contains(std::string_view Text, std::string_view Part) {
  return Text.find(Part) != std::string_view::npos;
}

// The product words in the order they are tried: the last one the VERSION text holds wins.
const char* const kProductWords[] = {"MULTI_PENTREL", "PENTREL",  "Colwen48",   "Ostrel08",
                                     "Ostrel16",      "Ostrel32", "PentrelRTD", "PentrelIEPE",
                                     "Brenmoor8",     "Sarvik"};

// The last run of digits of a name as a number; -1 when none.
int32_t TrailingNumber(const std::string& Name) {
  // Text after the digits is skipped, so "CH3_x" gives 3 just as "CH3" does.
  size_t end = Name.size();
  while (end > 0 && !std::isdigit(static_cast<unsigned char>(Name[end - 1]))) --end;
  size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(Name[start - 1]))) --start;
  // More than six digits counts as no number, which also keeps std::stoi from throwing on
  // overflow.
  if (start == end || end - start > 6) return -1;
  return std::stoi(Name.substr(start, end - start));
}

// The serial numbers written after "_SN_" in the VERSION text, 8 upper-case hex digits each.
std::vector<std::string> SerialsOf(const std::string& Version) {
  std::vector<std::string> out;
  // The marker and the digits are read from an upper-case copy, so the results can be compared
  // directly with other upper-case text such as Upper(C.Serial).
  const std::string up = Upper(Version);
  for (size_t p = up.find("_SN_"); p != std::string::npos; p = up.find("_SN_", p + 1)) {
    size_t q = p + 4, e = q;
    while (e < up.size() && std::isxdigit(static_cast<unsigned char>(up[e])) && e - q < 8) ++e;
    // A marker with no hex digit after it gives no entry; the search goes on behind it.
    if (e == q) continue;
    std::string s = up.substr(q, e - q);
    // Short numbers are padded on the left: "_SN_1A2B" gives "00001A2B".
    s.insert(0, 8 - s.size(), '0');
    // Duplicates are dropped and the order of first appearance is kept. The import relies on this
    // order when it falls back to the second serial.
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

// "ADC_0_3_SN_00012345" -> ("ADC", "03"): the part from "SN_" on removed, the text before the
// first "_" is the prefix, the rest without "_" the group's number part.
void SplitGroupName(const std::string& Name, std::string& Prefix, std::string& Numbers) {
  std::string n = Name;
  // For "ADC_0_3_SN_00012345" the cut leaves "ADC_0_3_"; the underscore at its end disappears in
  // the loop below together with the inner one.
  const size_t sn = Upper(n).find("SN_");
  if (sn != std::string::npos) n.erase(sn);
  const size_t u = n.find('_');
  // Without a "_" the position is npos, so the whole name becomes the prefix and the number part
  // stays empty.
  Prefix = n.substr(0, u);
  Numbers.clear();
  if (u != std::string::npos)
    for (char c : n.substr(u + 1))
      if (c != '_') Numbers += c;
}

// The coefficients "FX A0" .. of a comment: at most the highest index present + 1, however
// large "FX Count" says it is.
std::vector<double> FormulaCoefficients(const std::string& Comment, int32_t Count) {
  // With "FX Count" 5 and only "FX A0" and "FX A2" present, highest becomes 2 and the result has
  // three entries, the missing A1 being 0. No "FX A" at all leaves highest at -1 and the result
  // empty.
  int32_t highest = -1;
  const std::string key = "FX A";
  for (size_t p = Comment.find(key); p != std::string::npos; p = Comment.find(key, p + 1)) {
    size_t q = p + key.size(), e = q;
    // At most six digits of an index are read, which keeps std::stoi within range.
    while (e < Comment.size() && std::isdigit(static_cast<unsigned char>(Comment[e])) && e - q < 6)
      ++e;
    if (e > q)
      highest = std::max(highest, static_cast<int32_t>(std::stoi(Comment.substr(q, e - q))));
  }
  const int32_t n = std::min(Count, highest + 1);
  std::vector<double> a;
  for (int32_t k = 0; k < n; ++k) {
    // The colon belongs to the key, so that looking for A1 does not stop at A10.
    const std::string v = vcl::Trim(ValueAfterKey(Comment, key + std::to_string(k) + ":", "0"));
    // Numbers are read with the invariant settings, so the decimal separator does not depend on
    // the user's locale. Text that is no number, and a value that is not finite, both become 0,
    // which keeps the later coefficients at their own index.
    double d = vcl::StrToFloatDef(v, 0, vcl::InvariantFormatSettings());
    a.push_back(std::isfinite(d) ? d : 0);
  }
  return a;
}

// One comment part per channel: with several channels in one comment ("OUT_1{...}"), the part
// up to the "}" after the channel's name; else the whole comment.
std::string ChannelPart(const std::string& Comment, const std::string& Channel) {
  // The search is case-sensitive and needs the "{" directly after the name.
  const size_t p = Comment.find(Channel + "{");
  if (p == std::string::npos) return Comment;
  const size_t from = p + Channel.size() + 1;
  const size_t e = Comment.find('}', from);
  // A part without a closing "}" runs to the end of the comment.
  return Comment.substr(from, e == std::string::npos ? std::string::npos : e - from);
}

// The pattern of "Pattern Lenght" and the eight hex bytes of "Pattern Mask"; length 0 when the
// comment has none.
std::array<uint8_t, 9> PatternOf(const std::string& Comment) {
  // Byte 0 holds the length and bytes 1 to 8 the mask. Callers take a byte 0 of zero as "no
  // pattern", so the mask bytes are left at zero in that case.
  std::array<uint8_t, 9> p{};
  const int32_t length = IntAfterKey(Comment, "Pattern Lenght:", 0);
  if (length <= 0) return p;
  // The limit of 64 is the number of bits in the eight mask bytes.
  p[0] = static_cast<uint8_t>(std::min(length, 64));
  const std::string mask = ValueAfterKey(Comment, "Pattern Mask:", "");
  size_t at = 0;
  // Characters that are no hex digits separate the bytes, and a single digit stands for a whole
  // byte. "0F A" gives 0x0F and 0x0A; the six bytes the text does not supply become 0xFF.
  for (int i = 1; i <= 8; ++i) {
    while (at < mask.size() && !std::isxdigit(static_cast<unsigned char>(mask[at]))) ++at;
    size_t e = at;
    while (e < mask.size() && e - at < 2 && std::isxdigit(static_cast<unsigned char>(mask[e]))) ++e;
    p[static_cast<size_t>(i)] =
        e > at ? static_cast<uint8_t>(std::stoul(mask.substr(at, e - at), nullptr, 16)) : 0xFF;
    at = e;
  }
  return p;
}

// Callers pass the key without its colon; the colon is added here and blanks around the value are
// removed.
std::string Item(const std::string& Comment, const std::string& Key, const std::string& Default) {
  return vcl::Trim(ValueAfterKey(Comment, Key + ":", Default));
}

}  // namespace cfgimport

// The radio group has to be tested first: it derives from the custom group box in the VCL, so the
// second line alone would reject it. Group boxes and tab sheets are containers and hold no value
// themselves. A null pointer gives true, so callers check for null beforehand.
bool IsValueControl(const vcl::TControl* C) {
  if (dynamic_cast<const vcl::TCustomRadioGroup*>(C)) return true;
  return !dynamic_cast<const vcl::TCustomGroupBox*>(C) && !dynamic_cast<const vcl::TTabSheet*>(C);
}

using namespace cfgimport;

// Gives major * 100 + minor, so 2 and 6 become 206; 0 stands for a version that could not be read.
// The product word and everything from "_SN_" on are removed first, because digits in them, such
// as the 48 of "Colwen48", would otherwise be taken for the version.
int32_t ConfigVersionOf(const std::string& VersionText, const std::string& ProductWord) {
  std::string text = VersionText;
  const size_t p = Upper(text).find(Upper(ProductWord));
  if (!ProductWord.empty() && p != std::string::npos) text.erase(p, ProductWord.size());
  const size_t sn = Upper(text).find("_SN_");
  if (sn != std::string::npos) text.erase(sn);
  vcl::String t = text;
  // Both calls work on the same text t, the major number being taken before the minor one, so
  // these two lines must keep their order.
  const int32_t major = ExtractUnsignedInt(t, true, true);
  const int32_t minor = ExtractUnsignedInt(t, true, true);
  // A run of digits too long for 32 bits comes back negative.
  if (major < 0 || major > 1000) return 0;
  // A minor number outside 0 to 99 counts as 0 so that it cannot spill into the major part: 2 and
  // 150 give 200, not 350.
  return major * 100 + (minor < 0 || minor > 99 ? 0 : minor);
}

// Searches depth first: a control is tested before its children, and its children before its next
// sibling. NamePart may stand anywhere in the name, in either case, and the first hit wins, so the
// order of the child controls decides between several matches. Labels and containers whose names
// match are passed over, but the controls inside a container are still searched.
vcl::TControl* FindControlByNamePart(vcl::TWinControl* Root, const std::string& NamePart) {
  if (!Root) return nullptr;
  const std::string part = Upper(NamePart);
  for (int i = 0; i < Root->ControlCount(); ++i) {
    vcl::TControl* c = Root->Controls(i);
    if (!c) continue;
    if (!dynamic_cast<vcl::TLabel*>(c) && Contains(Upper(c->Name()), part) && IsValueControl(c))
      return c;
    if (auto* w = dynamic_cast<vcl::TWinControl*>(c))
      if (vcl::TControl* f = FindControlByNamePart(w, NamePart)) return f;
  }
  return nullptr;
}

// The kind of control decides how Value is read, and for a combo box NamePart decides as well. A
// null control is ignored. Tests on the name part run from rate to range to ID, and the first that
// fits ends the method.
void WriteImportedValue(vcl::TControl* Control, const std::string& NamePart,
                        const std::string& Value) {
  if (!Control) return;
  const std::string key = Upper(NamePart);
  if (auto* radio = dynamic_cast<vcl::TCustomRadioGroup*>(Control)) {
    // The item with the text, else the item the number names.
    const std::string v = vcl::Trim(Value);
    // The text goes before the number: with the items "1" and "2", the value "1" selects the first
    // item by its text, not the item with index 1.
    int index = radio->Items().IndexOf(v);
    if (index < 0) {
      const int32_t n = vcl::StrToIntDef(v, -1);
      if (n >= 0 && n < radio->Items().Count()) index = n;
    }
    // A value that fits no item leaves the selection as it was.
    if (index >= 0) radio->SetItemIndex(index);
    return;
  }
  if (auto* check = dynamic_cast<vcl::TCustomCheckBox*>(Control)) {
    // Anything but "0" sets the check mark, including an empty text and the "-1" the import writes
    // when a DAC message has no "Use" entry.
    check->SetChecked(vcl::Trim(Value) != "0");
    return;
  }
  auto* combo = dynamic_cast<vcl::TCustomComboBox*>(Control);
  if (!combo) {
    if (auto* edit = dynamic_cast<vcl::TCustomEdit*>(Control)) edit->SetText(Value);
    return;
  }
  if (Contains(key, "RATE")) {
    std::string text;
    const std::string v = vcl::Trim(Value);
    const bool number =
        !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    // An empty rate and the number 10000 both mean that the message is not used. The size test
    // comes before std::stol so that a long run of digits cannot overflow it.
    if (v.empty() || v == "Not Use" || (number && v.size() <= 9 && std::stol(v) == 10000)) {
      text = "Not Use";
    } else if (number) {
      // A bare number is taken as milliseconds: "100" becomes "100 ms". Cutting it to nine digits
      // keeps std::stol in range.
      text = std::to_string(std::min<long>(std::stol(v.substr(0, 9)), 999999999)) + " ms";
    } else {
      // Text with a unit goes to microseconds and back, which brings different spellings to one
      // form. One second is then written as "1000 ms", the same text a bare "1000" gives.
      text = MicrosecondsToRateText(RateTextToMicroseconds(v));
      if (text == "1 sec") text = "1000 ms";
    }
    combo->SetItemIndex(ComboItemIndex(combo, text, true));
    return;
  }
  if (Contains(key, "HWRANGE") || Contains(key, "SR_")) {
    // Ranges count from 1 and items from 0, so the value 3 selects item 2. A number beyond the
    // list leaves the selection alone.
    const int32_t n = ExtractUnsignedIntDef(Value, 1);
    if (n >= 1 && n <= combo->Items().Count()) combo->SetItemIndex(n - 1);
    return;
  }
  if (Contains(key, "_ID")) {
    // The import passes identifiers as decimal text, and the box shows them in hex with at least
    // two digits: "291" becomes "0x123" and "5" becomes "0x05". Negative results are ignored.
    const int32_t id = ExtractUnsignedIntDef(Value, -1);
    if (id >= 0) combo->SetText("0x" + vcl::IntToHex(id, 2));
    return;
  }
  // Other boxes take the value by its item text; an unknown text leaves the selection unchanged.
  const int index = ComboItemIndex(combo, vcl::Trim(Value), false);
  if (index >= 0) combo->SetItemIndex(index);
}

// The steps build on each other: the product word is needed to read the version, and version,
// board and serial steer how the messages are read. Target and Tables may be null; the steps that
// need them are then skipped and the result is still filled in. C.Board is the field of the
// context that changes here.
TConfigImportResult ImportConfigurationProject(const TDBCProject& Project,
                                               TConfigImportContext& C) {
  TConfigImportResult r;
  IConfigImportTarget* target = C.Target;
  auto write = [&](const std::string& page, const std::string& part, const std::string& value) {
    if (target) target->WriteControl(page, part, value);
  };

  // 1. Product word, board and match.
  const std::string version = Upper(Project.Version);
  for (const char* w : kProductWords)
    if (Contains(version, Upper(w))) r.ProductWord = w;
  if (Contains(r.ProductWord, "RTD")) r.FileBoard = 1;
  if (Contains(r.ProductWord, "IEPE")) r.FileBoard = 2;
  // A file for a board variant is compared as the base product, so "PentrelRTD" looks for
  // "PENTREL" in the device name, as does "MULTI_PENTREL" below.
  const std::string word = r.FileBoard ? "PENTREL" : Upper(r.ProductWord);
  // An empty word would be found in any device name, hence the test that a product word was
  // recognised at all.
  r.Matches =
      !word.empty() && Contains(Upper(C.DeviceName), word == "MULTI_PENTREL" ? "PENTREL" : word);
  // 2. Version and serial numbers.
  r.Version = ConfigVersionOf(Project.Version, r.ProductWord);
  r.Serials = SerialsOf(Project.Version);
  // 3. With several serials the messages of the module's serial (else of the second) are used.
  std::string serial;
  // With one serial or none, serial stays empty and no message is filtered out.
  if (r.Serials.size() >= 2) {
    serial = r.Serials[1];
    for (const std::string& s : r.Serials)
      if (!C.Serial.empty() && s == Upper(C.Serial)) serial = s;
  }
  const uint8_t type = C.ProductType;
  const bool digitalTypes = type == 3 || type == 7 || type == 12;
  const bool thermoModel = type >= 9 && type <= 11;
  // 4. The base module takes the board of its own product's file before the groups are
  // written (the board decides which groups are shown); another product's file keeps it.
  if (type == 3 && r.Matches && r.FileBoard != C.Board && target) {
    target->ApplyBoard(static_cast<uint8_t>(r.FileBoard));
    // The context follows the applied board, so a further import with the same context does not
    // apply it again.
    C.Board = static_cast<uint8_t>(r.FileBoard);
  }

  // The node's tables and formulas are cleared once the file turns out to be ours (a foreign
  // database keeps them).
  bool cleared = false;
  // Called for each recognised message, but it acts on the first one only. Clearing again later
  // would wipe the tables and formulas already taken from earlier messages.
  auto clearOnce = [&] {
    if (!cleared && C.Tables) C.Tables->Clear(C.Node);
    cleared = true;
  };
  bool pinsReset = false;

  for (const TCANMessage* m : Project.Messages) {
    // The message belongs to the chosen module when its transmitter's name contains the serial.
    if (!serial.empty() && !Contains(Upper(m->Transmitter), serial)) continue;
    const std::string name = m->Name;
    const std::string up = Upper(name);
    const std::string& mc = m->Comment;
    // Signals renamed to their default names.
    std::vector<std::pair<std::string, const TCANSignal*>> signals;
    for (const TCANSignal* s : m->Signals) {
      // The "SG Channel" entry replaces the signal's name. Channel numbers and table slots below
      // are taken from this name, so a signal the user renamed still finds its channel.
      const std::string channel = Item(s->Comment, "SG Channel", "");
      signals.emplace_back(channel.empty() ? s->Name : channel, s);
    }

    // Output channels: every message on the voltage-output model, the voltage outputs and
    // pulse pins of types 4 and 5.
    const bool outputModel = type == 8;
    const bool dac = (type == 4 || type == 5) && Contains(up, "DAC");
    const bool pulse = outputModel || ((type == 4 || type == 5) && Contains(up, "DIG"));
    // On the types of thermoModel only names with "TC" count as analog; on the other types the
    // voltage and pulse outputs are excluded first.
    const bool analog = (!outputModel && !dac && !pulse && !thermoModel &&
                         (Contains(up, "ADC") || Contains(up, "RTD") || Contains(up, "IEPE") ||
                          Contains(up, "TC"))) ||
                        (thermoModel && Contains(up, "TC"));
    const bool accelerometer = Contains(up, "ACCELEROMETER") && digitalTypes;
    // The digital group a name stands for: "Inputs", "Outputs" or a pin ("CH3" is "PIN3" from
    // version 2.06 on); empty for a name that is none of these.
    std::string group;
    if (!accelerometer && !analog && digitalTypes && !Contains(up, "DAC")) {
      // The serial is cut off so that its digits are not read as the pin number. When there is no
      // "_SN_", find gives npos and std::min keeps the whole name.
      const std::string base = name.substr(0, std::min(name.size(), up.find("_SN_")));
      // For "CH3_SN_00012345" the base is "CH3" and n is 3. From version 2.06 on the group becomes
      // "PIN3"; for older files the digit is removed from the base and added again, which gives
      // "CH3".
      const int32_t n = TrailingNumber(base);
      if (Contains(up, "INPUTS"))
        group = "Inputs";
      else if (Contains(up, "OUTPUTS"))
        group = "Outputs";
      else if (n >= 1 && n <= 4 &&
               (Upper(base).rfind("CH", 0) == 0 || Contains(Upper(base), "PIN")))
        group = (r.Version >= 206 ? std::string("PIN")
                                  : base.substr(0, base.size() - std::to_string(n).size())) +
                std::to_string(n);
    }
    if (accelerometer || analog || dac || pulse || !group.empty()) clearOnce();
    if (dac || pulse) {
      const int32_t n = TrailingNumber(name.substr(0, std::min(name.size(), up.find("_SN_"))));
      // The output model counts its channels from 0 to 7, the voltage outputs from 0 to 3 and the
      // pulse pins from 1 to 4. A name with another number, or with none, writes nothing and does
      // not mark the file as applied.
      const bool known = outputModel ? n >= 0 && n < 8 : dac ? n >= 0 && n < 4 : n >= 1 && n <= 4;
      if (known) {
        const std::string d = std::to_string(n);
        if (dac) {
          write("egbDAC" + d, "DAC_ID", std::to_string(m->ID));
          write("egbDAC" + d, "DAC_Use", Item(mc, "Use", "-1"));
        } else {
          const std::string box = (outputModel ? "egbSVChannel" : "egbPulsePIN") + d;
          const std::string part = ChannelPart(mc, name);
          write(box, "CAN_ID", std::to_string(m->ID));
          std::string func = Item(part, "Mode Func", "Not Use");
          // The double underscore must be replaced first: "A__B_C" becomes "A/B C", while the
          // other order would leave no "__" to turn into "/".
          func = ReplaceAll(ReplaceAll(func, "__", "/"), "_", " ");
          write(box, "Function", func);
          write(box, "Voltage_Range", Item(part, "Voltage Range", "0-10 V"));
          write(box, "Current_Range", Item(part, "Current Range", "4-20 mA"));
          write(box, "Frequency", Item(part, "Frequency Value", "1000"));
          write(box, "DutyCycle", Item(part, "Duty Cycle", "50"));
          const std::array<uint8_t, 9> pattern = PatternOf(part);
          // The pattern index counts from 0, so pulse pins 1 to 4 go to 0 to 3. A comment without
          // a pattern leaves the present one in place.
          if (pattern[0] > 0 && target)
            target->SetOutputPattern(box, outputModel ? n : n - 1, pattern);
          if (type == 4) write(box, "Pause_Level", Item(part, "Pause Level", "High"));
          // The data definition and the level fields are written only for a channel of the output
          // model that is in use. The definition comes from the message's first signal; the level
          // fields are written even when there is no signal.
          if (outputModel && func != "Not Use") {
            if (m->Signals.Count() > 0 && target)
              target->SetOutputDefinition(n, *m->Signals.Get(0), Item(part, "Data Type", "Signed"));
            write(box, "Default_State", Item(part, "Default output state", "GND"));
            write(box, "Min_Value", Item(part, "Min Value", "0"));
            write(box, "Max_Value", Item(part, "Max Value", "0"));
            write(box, "High_Level", Item(part, "Hight Level", "0"));
            write(box, "Inverted_Level", Item(part, "Inverted", "0"));
          }
        }
        r.Applied = true;
      }
    } else if (accelerometer) {
      write("", "Accelerometer_ID", std::to_string(m->ID));
      write("", "Accelerometer_Rate", Item(mc, "Rate", "1000 ms"));
      write("", "Accelerometer_Scale", Item(mc, "Scale", "+/- 2 G"));
      r.Applied = true;
    } else if (analog) {
      std::string prefix, numbers;
      // The prefix and the number part form the control names: "ADC_0_3" leads to "ADC_ID03" and
      // "ADC_Rate03".
      SplitGroupName(name, prefix, numbers);
      const std::string prefixUp = Upper(prefix);
      const bool iepe = prefixUp == "IEPE";
      // The IEPE groups have controls of their own ("IEPE_ID03", "IEPE_ID2").
      const std::string& control = prefix;
      write("", control + "_ID" + numbers, std::to_string(m->ID));
      write("", control + "_Rate" + numbers, Item(mc, "Rate", "1000 ms"));
      if (prefixUp == "ADC" || iepe) {
        int32_t hw = IntAfterKey(mc, "Hw Range:", 1);
        // Files before version 1.07, which includes those whose version could not be read and is
        // 0, always get hardware range 1, as does type 7.
        if (r.Version < 107 || type == 7) hw = 1;
        write("", "HwRange", std::to_string(hw));
        const int32_t units = IntAfterKey(mc, "ADC Units:", 0);
        write("", "ADCUnits", units == 1 ? "Volts" : "mVolts");
        for (const auto& [sname, s] : signals) {
          const int32_t n = TrailingNumber(sname);
          if (n < 0) continue;
          int32_t sr = IntAfterKey(s->Comment, "Sw Range:", 3);
          // For such old files the software range is fixed at 3 on type 3, whatever the signal's
          // comment says.
          if (r.Version < 107 && type == 3) sr = 3;
          if (!iepe) write("", "SR_" + prefix + "_" + std::to_string(n), std::to_string(sr));
        }
      } else if (prefixUp == "TC") {
        const int32_t units = IntAfterKey(mc, "TC Units:", 0);
        static const char* const kUnits[] = {"deg C", "K", "deg F"};
        // A unit number outside 0 to 2 falls back to "deg C" instead of reading past the array.
        write("", "TCUnits", kUnits[units >= 0 && units < 3 ? units : 0]);
        for (const auto& sig : signals) {
          // MaxInt marks a missing entry, so signals without a type write nothing. The signals
          // share one control, so the last type found stays.
          const int32_t tc = IntAfterKey(sig.second->Comment, "TC Type:", MaxInt);
          if (tc != MaxInt) write("", "TCType", std::to_string(tc));
        }
      }
      if (prefixUp == "RTD") {
        write("", "AdditionalSensors", Item(mc, "Add Board", "0"));
        for (const auto& [sname, s] : signals) {
          const int32_t n = TrailingNumber(sname);
          if (n >= 0) write("", "RTD_Type_" + std::to_string(n), Item(s->Comment, "RTD Type", ""));
        }
      }
      if (iepe) {
        write("", "IEPETransmit", Item(mc, "CAN Transmit", "0"));
        for (const auto& [sname, s] : signals) {
          const int32_t n = TrailingNumber(sname);
          // A signal factor of 0 tells no sensitivity: the channel's edits stay.
          if (n < 0 || n > 3 || s->Factor == 0 || !std::isfinite(s->Factor)) continue;
          // The edits hold the inverse of the signal's scaling. With a voltage factor of 1, a
          // signal factor of 0.5 and an offset of -2, the sensitivity is 1 / 0.5 = 2 and the
          // offset 2 * 1 / 0.5 = 4. A channel without a voltage factor in the context uses 1.
          const double v =
              n < static_cast<int32_t>(C.VoltageFactors.size()) ? C.VoltageFactors[n] : 1;
          write("", "aeIEPE_Sens" + std::to_string(n), vcl::FloatToStr(v / s->Factor));
          write("", "aeIEPE_Offs" + std::to_string(n), vcl::FloatToStr(-s->Offset * v / s->Factor));
        }
      }
      // Byte order from the first signal; a message without signals leaves it as it is.
      if (m->Signals.Count() > 0)
        write("", "Endian", m->Signals.Get(0)->ByteOrder == sboIntel ? "Intel" : "Motorola");
      r.Applied = true;
    } else if (!group.empty()) {
      // The four pins are set to "Not Use" once, before the first digital group is written, so a
      // pin the file does not mention ends up unused. Doing it per message would undo the pins
      // written before.
      if (!pinsReset) {
        for (int n = 1; n <= 4; ++n) write("PIN" + std::to_string(n), "Function", "Not Use");
        pinsReset = true;
      }
      write(group, "ID", std::to_string(m->ID));
      write(group, "Rate", Item(mc, "Rate", "100"));
      std::string func = Item(mc, "Mode Func", "Not Use");
      // "Measured_Frequency" loses its first word, then its underscore becomes a blank, and the
      // Trim below removes that blank.
      func = ReplaceAll(ReplaceAll(ReplaceAll(func, "Measured", ""), "__", "/"), "_", " ");
      write(group, "Function", vcl::Trim(func));
      write(group, "Edge", Item(mc, "Edge", "Rising"));
      write(group, "Mode_Out", Item(mc, "Mode Out", "Open collector"));
      r.Applied = true;
    }

    // 6. Tables, formulas and user names per signal.
    for (const auto& [sname, s] : signals) {
      const int32_t n = TrailingNumber(sname);
      // The slot is the channel's index in the tables, formulas and user names. ADC_0 to ADC_7
      // take 0 to 7 and CH1 to CH4 take 16 to 19. The TC channels are split: TC_3 gives 8 + 3 =
      // 11, but TC_10 gives 32 + 10 = 42. Names or numbers that fit none of the cases keep -1 and
      // are skipped.
      int32_t slot = -1;
      const std::string sup = Upper(sname);
      if (sup.rfind("ADC_", 0) == 0 && n >= 0 && n < 8)
        slot = n;
      else if (sup.rfind("TC_", 0) == 0 && n >= 0)
        slot = n < 8 ? 8 + n : (n < 32 ? 32 + n : -1);
      else if (sup.rfind("RTD_", 0) == 0 && n >= 0 && n < 4)
        slot = 86 + n;
      else if (sup.rfind("IEPE_", 0) == 0 && n >= 0 && n < 4)
        slot = 90 + n;
      else if (sup.rfind("INPUTS_PIN", 0) == 0 && n >= 1 && n <= 4)
        slot = 77 + n;
      else if (sup.rfind("CH", 0) == 0 && n >= 1 && n <= 4)
        slot = 15 + n;
      else if (sup == "AXISX")
        slot = 72;
      else if (sup == "AXISY")
        slot = 73;
      else if (sup == "AXISZ")
        slot = 74;
      if (slot < 0) continue;
      const std::string& sc = s->Comment;
      const std::string ctName = Item(sc, "CT Name", "");
      // Conversion tables are taken for slots 0 to 7 and 16 to 18, which are the ADC channels and
      // CH1 to CH3; the formulas below have the same limit.
      if (C.Tables && !ctName.empty() && (slot < 8 || (slot >= 16 && slot <= 18))) {
        TConvTableData existing;
        if (C.Tables->FindTable(ctName, false, existing) >= 0) {
          // A table already known by this name is used as it stands, and the points in the file
          // are not read. The channel gets the name as it is stored.
          C.Tables->SetChannelTable(existing.Name, slot, C.Node);
          r.TablesChanged = true;
        } else {
          TConvTableData t;
          t.Name = ctName;
          t.YUnits = Item(sc, "CT Units", "");
          // Each value description is one point: the value divided by 100 is x and the description
          // text is y, so "250" described as "12.5" gives (2.5, 12.5). Entries that are not finite
          // are dropped.
          for (const TCANSigEnum* e : s->ValueDescriptions) {
            const double x =
                vcl::StrToFloatDef(vcl::Trim(e->Value), NoFloat, vcl::InvariantFormatSettings());
            const double y = vcl::StrToFloatDef(vcl::Trim(e->Description), NoFloat,
                                                vcl::InvariantFormatSettings());
            if (std::isfinite(x) && std::isfinite(y)) t.Points.push_back({x / 100.0, y});
          }
          // Counted after the loop, so that dropped entries are not included.
          t.Count = static_cast<int32_t>(t.Points.size());
          std::string reason;
          // The channel is linked to the table only once the table has been accepted; otherwise
          // the reason is reported and the import goes on.
          if (C.Tables->SetTable(t, -1, &reason)) {
            C.Tables->SetChannelTable(ctName, slot, C.Node);
            r.TablesChanged = true;
          } else if (target) {
            target->Report(4, {"Conversion table " + std::string(QuotedText(ctName)) +
                               " not imported: " + reason});
          }
        }
      }
      const int32_t fxCount = IntAfterKey(sc, "FX Count:", 0);
      if (C.Tables && fxCount > 0 && (slot < 8 || (slot >= 16 && slot <= 18))) {
        TFormulaData f;
        f.A = FormulaCoefficients(sc, fxCount);
        // A positive "FX Count" without any coefficient in the comment sets no formula. The stored
        // count below is the number of coefficients read, not the number the file claims.
        if (!f.A.empty()) {
          f.Use = true;
          f.Defined = true;
          f.UnitsY = s->Unit;
          f.Count = static_cast<int32_t>(f.A.size());
          C.Tables->SetFormula(f, slot, C.Node);
          r.TablesChanged = true;
        }
      }
      // User names have no slot limit, so they also reach the channels that take no table or
      // formula.
      const std::string user = Item(sc, "SG Name", "");
      if (!user.empty() && target) target->SetUserName(slot, user);
    }
  }

  // 7. Reporting.
  if (target) {
    const std::string from = "was loaded from " + std::string(QuotedText(C.FileName));
    // Nothing recognised is reported before a wrong product. A product mismatch does not stop the
    // import: the recognised values have been written by now, and the message only tells the user
    // so.
    if (!r.Applied) {
      target->Report(4, {"Readed file is not in Pentrel configuration format."});
    } else if (!r.Matches) {
      target->Report(4, {"Loaded configuration is not for",
                         "current product " + std::string(QuotedText(C.DeviceName))});
    } else {
      // The version is split again for display: 206 gives 2 and 6, and 0 is shown as an old
      // version.
      std::string v = r.Version == 0 ? "Old Configuration version"
                                     : "Configuration version " + std::to_string(r.Version / 100) +
                                           "." + std::string(TwoDigitText(r.Version % 100));
      std::vector<std::string> lines{v, from};
      // On a bus of several modules the line names the module whose part was taken.
      const std::string taken = !serial.empty()         ? serial
                                : r.Serials.size() == 1 ? r.Serials[0]
                                                        : "";
      if (C.MultiNode && !taken.empty())
        lines.push_back("Imported config. for Pentrel S.N. 0x" + taken);
      target->Report(5, lines);
    }
  }
  return r;
}

// True means that the file was loaded, not that it held a configuration; for that the caller looks
// at Applied and Matches in Result. On failure Context and Result stay untouched. Result may be
// null.
bool ImportConfigurationFile(TDBCProcess& Process, const std::string& FileName,
                             TConfigImportContext& Context, TConfigImportResult* Result) {
  // Projects loaded earlier are dropped first, so they are gone even when the new file cannot be
  // loaded.
  Process.ClearProjects();
  if (!Process.LoadFile(FileName, -1)) return false;
  TDBCProject* p = Process.GetProject(Process.GetProjectCount() - 1);
  if (!p) return false;
  // Set before the import because its report quotes the file name.
  Context.FileName = FileName;
  TConfigImportResult r = ImportConfigurationProject(*p, Context);
  if (Result) *Result = r;
  return true;
}

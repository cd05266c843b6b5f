// Page steps by control name and tag: setting a page control from an imported value (the
// configuration import walks a page with each of them), storing an imported output pattern, the
// channel radio buttons by slot, and the steps that drop the scope signals of hidden channels and
// find a visible channel.
#include <climits>

#include "module/RateCodes.h"
#include "module/ChannelCodes.h"
#include "module/CommonFunc.h"
#include "module/ControlWalks.h"
#include "mainwindow/MainForm.h"
#include "packs/AdvEdit.h"
#include "sim/ProductCodes.h"

namespace {

// Whether the control's name holds the context's name part (at its end with the flag byte).
bool NameMatches(const vcl::TControl& Control, const TReadWriteControlStruc& Context) {
  // Both sides are upper-cased, so case does not matter. With the flag set, "ID03" matches
  // "ecbADC_ID03" but not a name that goes on after it; without it the part may stand anywhere.
  const std::string name = vcl::UpperCase(Control.Name());
  const std::string part = vcl::UpperCase(Context.NamePart);
  // An empty part would be found in every name and the value would go to all controls.
  if (part.empty()) return false;
  if (Context.Flag != 0)
    return name.size() >= part.size() &&
           name.compare(name.size() - part.size(), part.size(), part) == 0;
  return name.find(part) != std::string::npos;
}

// Case-sensitive, unlike NameMatches.
bool Has(const std::string& Text, const char* Part) { return Text.find(Part) != std::string::npos; }

}  // namespace

// A name part with "Rate" selects by rate text; other parts select by number, by item text or, for
// ID combos, set the text directly. If nothing is selected afterwards, the fallbacks near the end
// apply.
void TfrmMain::ImportComboValue(TReadWriteControlStruc& Context) {
  auto* combo = dynamic_cast<vcl::TComboBox*>(Context.Control);
  if (!combo || !NameMatches(*combo, Context)) return;
  const std::string part = Context.NamePart;
  const std::string name = combo->Name();
  if (!Has(part, "Rate")) {
    // Item value - 1; a value off the list selects nothing.
    const int64_t item = static_cast<int64_t>(Context.IntValue) - 1;
    const int index = item >= 0 && item < combo->Items().Count() ? static_cast<int>(item) : -1;
    if (Has(name, "HwRange")) {
      combo->SetItemIndex(index);
      ecbADCRangeChange(combo);
    } else if (Has(name, "SR_")) {
      combo->SetItemIndex(index);
    } else if (!Has(name, "_ID")) {
      combo->SetItemIndex(ComboItemIndex(combo, Context.TextValue, false));
    } else {
      combo->SetText(CanIdText(static_cast<uint32_t>(Context.IntValue)));
    }
  } else if (Context.IntValue < 1) {
    // Going through microseconds brings different spellings of a rate to one text before the
    // lookup.
    std::string text = MicrosecondsToRateText(RateTextToMicroseconds(Context.TextValue));
    if (text == "1 sec" && combo->Items().IndexOf("1000 ms") >= 0) text = "1000 ms";
    int at = combo->Items().IndexOf(text);
    if (at < 0) {
      // A rate the list lacks is put at the top of the reference combo and the TC lists are loaded
      // again from it; the second lookup then finds it if this combo is one of those reloaded.
      if (auto* reference = Find<vcl::TComboBox>("ecbRateDummy")) {
        if (reference->Items().IndexOf(text) < 0) reference->Items().Insert(0, text);
        LoadTcRateLists();
      }
      at = combo->Items().IndexOf(text);
    }
    combo->SetItemIndex(at);
  } else {
    // 10000 and INT_MAX both mean an unused channel; 50 becomes "50 ms". A text missing from the
    // list is set as plain text.
    const std::string text = Context.IntValue == 10000 || Context.IntValue == INT_MAX
                                 ? "Not Use"
                                 : std::to_string(Context.IntValue) + " ms";
    const int at = combo->Items().IndexOf(text);
    if (at >= 0)
      combo->SetItemIndex(at);
    else
      combo->SetText(text);
  }
  // Each fallback runs only while nothing is selected: the shorter item name, then adding the
  // imported text if allowed, then the first item when WantedTag is 255. ID combos are left out
  // because their text need not be in the list.
  if (combo->ItemIndex() < 0 && !Has(name, "_ID")) {
    if (Context.TextValue == "High Frequency")
      combo->SetItemIndex(combo->Items().IndexOf("Frequency"));
    if (combo->ItemIndex() < 0 && Context.AddWhenMissing) {
      combo->Items().Add(Context.TextValue);
      combo->SetItemIndex(combo->Items().Count() - 1);
    }
    if (combo->ItemIndex() < 0 && Context.WantedTag == 255 && combo->Items().Count() > 0)
      combo->SetItemIndex(0);
  }
  // Cleared after use, so the 255 request does not carry over to the next combo handled with the
  // same context.
  Context.WantedTag = 0;
  // The imported ID joins the list; its text stays as imported.
  if (combo->HelpContext == 1 && Has(name, "_ID")) InsertIdSorted(combo, combo->Text());
}

void TfrmMain::ImportCheckText(TReadWriteControlStruc& Context) {
  auto* box = dynamic_cast<vcl::TCheckBox*>(Context.Control);
  if (!box || !NameMatches(*box, Context)) return;
  const std::string t = vcl::UpperCase(vcl::Trim(Context.TextValue));
  // Only "FALSE" and "0" clear the box; any other text ticks it, an empty one included.
  box->SetChecked(!(t == "FALSE" || t == "0"));
}

void TfrmMain::ImportRadioGroupValue(TReadWriteControlStruc& Context) {
  auto* group = dynamic_cast<vcl::TRadioGroup*>(Context.Control);
  if (!group) return;
  // A name part with "Edge" accepts every radio group in the walk, whatever its name.
  if (Has(Context.NamePart, "Edge") || NameMatches(*group, Context))
    group->SetItemIndex(RadioGroupItemIndex(group, Context.TextValue));
}

void TfrmMain::ImportEditValue(TReadWriteControlStruc& Context) {
  auto* edit = dynamic_cast<packs::TAdvEdit*>(Context.Control);
  if (!edit || !NameMatches(*edit, Context)) return;
  // Edits of any other type keep their content.
  if (edit->EditType() == packs::etNumeric)
    edit->SetIntValue(Context.IntValue);
  else if (edit->EditType() == packs::etFloat)
    edit->SetFloatValue(Context.FloatValue);
}

void TfrmMain::ImportCheckValue(TReadWriteControlStruc& Context) {
  auto* box = dynamic_cast<vcl::TCheckBox*>(Context.Control);
  if (box && NameMatches(*box, Context)) box->SetChecked(Context.BoolValue);
}

void TfrmMain::ImportPattern(TReadWriteControlStruc& Context) {
  // A missing length reads as -1 and is rejected below along with 0 and 1. The upper limit of 255
  // is what fits the length byte p[0].
  const int32_t length = IntAfterKey(Context.TextValue, "Pattern Lenght", -1);
  vcl::String mask = ValueAfterKey(Context.TextValue, "Pattern Mask", "");
  if (length <= 1 || length > 255) return;
  const bool output = DetectProductType() == productcodes::kTypeVoltageOutput;
  // Voltage outputs count from 0, other products from 1. IntValue 3 is entry 3 and slot 35 for an
  // output module, entry 2 and slot 18 otherwise.
  const int32_t entry = output ? Context.IntValue : Context.IntValue - 1;
  const int32_t slot = output ? Context.IntValue + 32 : Context.IntValue + 15;
  if (entry < 0 || entry >= static_cast<int32_t>(PatternEntries.size())) return;
  TPatternArr& p = PatternEntries[static_cast<size_t>(entry)];
  p[0] = static_cast<uint8_t>(length);
  for (int i = 1; i <= 8; ++i) {
    // The eight calls work on the same mask text. MaxInt is taken as "no value" and stored as 0,
    // so a short mask is filled up with zeros.
    const int32_t v = ExtractHexInt(mask, true, true);
    p[static_cast<size_t>(i)] = v == MaxInt ? 0 : static_cast<uint8_t>(v);
  }
  ShowChannelPattern(slot);
}

vcl::TRadioButton* TfrmMain::FindChannelRadio(int32_t Slot) {
  const char* panel = PageCode == kPageMeasurement ? "pMeasureChannels" : "pCalChannels";
  // Radio tags are one above the slot, as tag 0 is not used for a channel: slot 0 is the button
  // with tag 1.
  return FindRadioByTag(Find<vcl::TWinControl>(panel), Slot + 1);
}

vcl::TRadioButton* TfrmMain::FindMeasChannelRadio(int32_t Slot) {
  // The leading :: reaches the free function, which this member of the same name would otherwise
  // hide.
  return ::FindMeasChannelRadio(Find<vcl::TWinControl>("pMeasureChannels"), Slot);
}

void TfrmMain::RemoveHiddenChannelSignal(TReadWriteControlStruc& Context) {
  mainmgr::TScopeTabList* scope =
      FrameScopeList && FrameScopeList->GetCount() > 0 ? FrameScopeList.get() : nullptr;
  auto* radio = dynamic_cast<vcl::TRadioButton*>(Context.Control);
  if (!scope || !radio || radio->Visible()) return;
  const int32_t tag = static_cast<int32_t>(radio->Tag());
  // Tag less one is the signal's slot. Tags 79 and 73 stand for several signals: 79 removes 78 to
  // 81, 73 removes 72 to 74.
  scope->RemoveSignal(tag - 1);
  if (tag == 79)
    for (int32_t s : {79, 80, 81}) scope->RemoveSignal(s);
  if (tag == 73)
    for (int32_t s : {73, 74}) scope->RemoveSignal(s);
}

void TfrmMain::FindVisibleChannelRadio(TReadWriteControlStruc& Context) {
  MatchVisibleChannelRadio(this, Context.Control, Context);
}

// Copies the rates of the reference combo to the TC groups that exist on the form.
// ImportComboValue calls it after adding a rate, so the reference must be changed before the call.
void TfrmMain::LoadTcRateLists() {
  auto* reference = Find<vcl::TComboBox>("ecbRateDummy");
  if (!reference) return;
  std::vector<vcl::TWinControl*> groups;
  for (const char* g :
       {"egbOstrelxxTC03", "egbOstrelxxTC47", "egbOstrelxxTC811", "egbOstrelxxTC1215",
        "egbOstrelxxTC1619", "egbOstrelxxTC2023", "egbOstrelxxTC2427", "egbOstrelxxTC2831"})
    if (auto* group = Find<vcl::TWinControl>(g)) groups.push_back(group);
  LoadRateCombos(groups, *reference);
}

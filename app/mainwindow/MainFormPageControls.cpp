// Change handlers of the channel pages: what a pin function or an ADC rate enables, the value
// limits of frequencies and duty cycles, the shared combo handler (hexadecimal IDs, default
// states, output ranges, byte order, bit rate), the sleep settings, the hardware version and the
// units, the node choice and the binding of these handlers to the form's controls.
#include <algorithm>
#include <cstdio>

#include "calibration/CalibrationSession.h"
#include "module/RateCodes.h"
#include "module/ControlWalks.h"
#include "module/ErrorManager.h"
#include "mainwindow/MainForm.h"
#include "packs/AdvEdit.h"
#include "sim/ProductCodes.h"
#include "vcl/Dialogs.h"
#include "viewer/formats/CANSignal.h"

using namespace productcodes;

namespace {

bool Contains(const std::string& Name, const char* Part) {
  return Name.find(Part) != std::string::npos;
}

// The result is 0 for a missing group, for no matching child and for a child that is no combo box,
// so callers that test for code 2 or 13 simply see a pin without that function.
uint8_t ComboFunction(const vcl::TWinControl* Group, const char* Part) {
  auto* f = Group ? dynamic_cast<vcl::TComboBox*>(::FindChildControl(Part, Group)) : nullptr;
  return f ? FunctionTextToCode(f->Text()) : 0;
}

}  // namespace

// The flag is assigned, not accumulated: a call while ReadingAll is set clears ChannelsModified,
// so values arriving from a read do not count as edits. The commit control is enabled in both
// cases.
void TfrmMain::MarkChannelsChanged() {
  SetCommitEnabled(true);
  ChannelsModified = !ReadingAll;
}

// Rebuilds the enabled state of the sender's group from the chosen function, then updates the
// output settings that the four pins share. It works from the current combo texts alone, so
// RefreshChannelControls and RefreshFunctionLists can call it directly, without a user's change.
void TfrmMain::ecbFunctionChange(vcl::TObject* Sender) {
  auto* combo = dynamic_cast<vcl::TComboBox*>(Sender);
  if (!combo) return;
  SetCommitEnabled(true);
  // With nothing selected the first entry is taken, so that the function code below comes from a
  // list entry. An empty list is left as it is.
  if (combo->ItemIndex() < 0 && combo->Items().Count() > 0) combo->SetItemIndex(0);
  vcl::TWinControl* group = combo->Parent();
  const uint8_t type = DetectProductType();
  if (group) {
    // Everything goes off first, and only what the function needs comes back on. A control that is
    // added to the group and not named below therefore stays disabled for every function.
    for (int i = 0; i < group->ControlCount(); ++i) group->Controls(i)->SetEnabled(false);
    SetControlsEnabled("ecbFunction", group, true);
    SetControlsEnabled("lFunction", group, true);
    const uint8_t f = FunctionTextToCode(combo->Text());
    SetControlsEnabled("Mode_Out", group, f == 2);
    // Codes 4 to 6 and 9 to 12 are the ones that get an input ID. Code 7, for example, leaves
    // CAN_ID_IN off.
    const bool measured = (f >= 4 && f <= 6) || (f >= 9 && f <= 12);
    // The two groups of pin 4 are left out, so this step never gives them an input ID, a rate or
    // an edge, whatever function they have.
    if (group->Name() != "egbPIN4" && group->Name() != "egbPulsePIN4") {
      SetControlsEnabled("CAN_ID_IN", group, measured);
      if (type == kTypeBase || type == kType48Channel) {
        SetControlsEnabled("PWM_Rate", group, measured);
        SetControlsEnabled("PWM_Edge", group, f == 4 || (f >= 9 && f <= 12));
      }
    }
  }
  // All four pins are read again from the form, because one output ID serves them together. If pin
  // 2 stops being an output while pin 3 still has code 2, the ID field must stay enabled, which
  // the sender alone could not tell.
  auto anyOutput = [this](const char* prefix) {
    for (int n = 1; n <= 4; ++n)
      if (ComboFunction(Find<vcl::TWinControl>(prefix + std::to_string(n)), "ecbFunction") == 2)
        return true;
    return false;
  };
  // PinOutputsUsed is refreshed for these two types only; for the others it keeps the value it
  // had.
  if (type == kTypeBase || type == kType48Channel) {
    PinOutputsUsed = anyOutput("egbPIN");
    SetControlsEnabled("Digit_ID_Out", Find<vcl::TWinControl>("egbDigitalOutputs"), PinOutputsUsed);
  }
  // The range test depends on the order of the product type constants: a new type placed between
  // these two takes this branch as well.
  if (type >= kTypePulse && type <= kTypeUnknown) {
    bool out = false;
    for (int n = 1; n <= 4 && !out; ++n)
      out = ComboFunction(Find<vcl::TWinControl>("egbPulsePIN" + std::to_string(n)),
                          "ecbPulseFunction") == 2;
    SetControlsEnabled("Pulse_ID_Out", Find<vcl::TWinControl>("egbPulseOutputs"), out);
    // For these types this block has the last word over the settings made above. Code 4, for
    // instance, may have switched CAN_ID_IN on as a measured function, but it ends switched off
    // here, since only code 13 keeps it.
    if (group && ::FindChildControl("ecbFunction", group)) {
      const bool pwm = ComboFunction(group, "ecbFunction") == 13;
      SetControlsEnabled("Mode_Out", group, pwm);
      SetControlsEnabled("CAN_ID_IN", group, pwm);
      SetControlsEnabled("PulsePause_Level", group, pwm);
      auto* mode = dynamic_cast<vcl::TComboBox*>(::FindChildControl("cbMode_Out", group));
      // The pattern needs both function 13 and output type 5. Without a mode combo in the group it
      // stays off.
      SetControlsEnabled("Pulse_Pattern", group,
                         pwm && mode && OutputTypeTextToCode(mode->Text()) == 5);
    }
  }
  ChannelsModified = !ReadingAll;
}

// Unlike ecbFunctionChange this does not clear the group first; it sets just the controls named
// here. Code 1 turns them all off, code 16 leaves only the CAN ID on, and code 15 turns on
// everything but the frequency.
void TfrmMain::ecbDigModeChange(vcl::TObject* Sender) {
  auto* combo = dynamic_cast<vcl::TComboBox*>(Sender);
  if (!combo) return;
  SetCommitEnabled(true);
  if (combo->ItemIndex() < 0 && combo->Items().Count() > 0) combo->SetItemIndex(0);
  const uint8_t f = FunctionTextToCode(combo->Text());
  vcl::TWinControl* group = combo->Parent();
  SetControlsEnabled("PulseCAN_ID_IN", group, f != 1);
  SetControlsEnabled("PulsePause_Level", group, f != 1 && f != 16);
  SetControlsEnabled("PulseLevel_Pause", group, f != 1 && f != 16);
  SetControlsEnabled("Pulse_Pattern", group, f == 15);
  SetControlsEnabled("PulseFrequency", group, f == 13);
  SetControlsEnabled("PulseDutyCycle", group, f == 5 || f == 15 || f == 17);
  ChannelsModified = !ReadingAll;
}

void TfrmMain::aeFrequencyChange(vcl::TObject* Sender) {
  auto* edit = dynamic_cast<packs::TAdvEdit*>(Sender);
  // Values written by the program while the form is being filled are neither checked nor recorded
  // as changes.
  if (!edit || FillingControls) return;
  constexpr int64_t kMaxHz = 10000;
  // The limit itself is accepted: 10000 is recorded as a change, while 10001 is set back to 10000
  // and reported.
  if (edit->IntValue() > kMaxHz) {
    edit->SetIntValue(kMaxHz);
    AddStatusMessage("Edit", "",
                     "The frequency must be less than " + std::to_string(kMaxHz) + " Hz",
                     kStatusWarning, true);
    return;
  }
  MarkChannelsChanged();
  AddChangedControl(edit->Name());
}

// Keeps the duty cycle within 1 to 99: an entry of 100 becomes 99 and an entry of 0 becomes 1,
// each with a warning. Only a value already in range is recorded here as a change.
void TfrmMain::aeDutyCycleChange(vcl::TObject* Sender) {
  auto* edit = dynamic_cast<packs::TAdvEdit*>(Sender);
  if (!edit || FillingControls) return;
  if (edit->IntValue() >= 100) {
    edit->SetIntValue(99);
    AddStatusMessage("Edit", "", "The Duty Cycle must be less than 99 %", kStatusWarning, true);
  } else if (edit->IntValue() <= 0) {
    edit->SetIntValue(1);
    AddStatusMessage("Edit", "", "The Duty Cycle must be greater than 1 %", kStatusWarning, true);
  } else {
    MarkChannelsChanged();
    AddChangedControl(edit->Name());
  }
}

void TfrmMain::ecbADCRateChange(vcl::TObject* Sender) {
  auto* combo = dynamic_cast<vcl::TComboBox*>(Sender);
  if (!combo) return;
  // The shared handler runs first, so the rate is recorded like any other combo before the
  // enabling below, which only concerns the other controls of the form.
  eComboBoxChange(Sender);
  auto periodOf = [](const vcl::TComboBox* c) {
    return c ? RateTextToMicroseconds(c->Text()) : 0u;
  };
  uint32_t r = periodOf(combo);
  // The period is in microseconds, so a smaller number is a faster rate: 500 is fast, 1000 is not.
  bool fast = r < 1000;
  if (combo->Name() == "ecbADC_Rate03") {
    auto* r47 = Find<vcl::TComboBox>("ecbADC_Rate47");
    if (fast) {
      // With a fast first rate the second combo stays usable only for periods from 500 to 999 and
      // only at bit rate index 0. The digital and thermocouple controls go off in either case,
      // because fast stays true.
      if (r47) r47->SetEnabled(BusBitRateIndex == 0 && r >= 500);
    } else if (r47) {
      r47->SetEnabled(true);
      // A slow first rate leaves the decision to the second one. With 2000 in the first combo and
      // 500 in the second, fast becomes true and the digital page is disabled.
      fast = periodOf(r47) < 1000;
      // An additional sensor locks the second combo, but only after its rate has been taken into
      // account above.
      if (AdditionalSensorKind != 0) r47->SetEnabled(false);
    }
  }
  if (etsDigital) etsDigital->SetEnabled(!fast);
  for (const char* n : {"ecbTC_Rate03", "ecbTC_Rate47"})
    if (auto* c = Find<vcl::TControl>(n)) c->SetEnabled(!fast);
}

// HelpContext selects the handling: 1 is a hexadecimal ID, 2 a combo with dependent controls, 3
// the byte order and 4 the bit rate. Within the channel settings, parts of the control's name then
// pick the special cases, so renaming a control on the form can silently drop its checks.
void TfrmMain::eComboBoxChange(vcl::TObject* Sender) {
  SetCommitEnabled(true);
  // During a layout change nothing is recorded and no dependent control is touched. RefreshTcRates
  // clears this flag once it has gone through the rates.
  if (LayoutChanging) return;
  if (auto* check = dynamic_cast<vcl::TCheckBox*>(Sender)) {
    if (Contains(check->Name(), "Use")) UpdateDependentControls(check, false, false);
    return;
  }
  auto* combo = dynamic_cast<vcl::TComboBox*>(Sender);
  if (!combo) return;
  const std::string name = combo->Name();
  AddChangedControl(name);
  if (combo->HelpContext == 2) UpdateDependentControls(combo, false, false);
  // Contexts 3 and 4 are settings of the device and the bus. They set flags of their own and leave
  // ChannelsModified alone.
  if (combo->HelpContext != 3 && combo->HelpContext != 4) {
    if (Contains(name, "SVDefault_State")) {
      const std::string text = vcl::Trim(combo->Text());
      // An empty text or "-" passes without a check and does not replace the last accepted state.
      if (!text.empty() && text != "-") {
        if (text != "GND" && text != "Not Connected" && !IsFloatText(text)) {
          AddStatusMessage("", "", "Ilegal value.", kStatusEdit, true);
          // A refused text gives way to the one held in DefaultStateOnEntry, and the early return
          // keeps this entry from setting ChannelsModified.
          combo->SetText(DefaultStateOnEntry);
          return;
        }
        DefaultStateAccepted = text;
      }
    } else if (Contains(name, "SVVoltage_Range") || Contains(name, "SVCurrent_Range")) {
      ApplySvRange(combo);
    } else if (Contains(name, "SVCAN_ID") && name.back() >= '0' && name.back() <= '7') {
      // The channel's signal goes out on the typed ID.
      std::string text = vcl::Trim(combo->Text());
      // The '$' is the Pascal mark for hexadecimal, which strtoul does not know; left in place it
      // would stop the conversion at the first character.
      if (!text.empty() && text[0] == '$') text.erase(0, 1);
      char* end = nullptr;
      const unsigned long id = std::strtoul(text.c_str(), &end, 16);
      TCANSignal* signal = SvSignal(name.back() - '0');
      // The signal changes only if the whole text was read as a number that fits a 29-bit CAN
      // identifier. "$1A0" gives 0x1A0, while "1A0h" stops at the 'h' and leaves the old ID in
      // place.
      if (signal && end != text.c_str() && *end == '\0' && id <= 0x1FFFFFFF) {
        // The ID is held both by the message and by the signal, so the two must be set together. A
        // signal without a message gets only its own copy.
        if (signal->Message) signal->Message->SetID(static_cast<int32_t>(id));
        signal->SetMessageID(static_cast<int32_t>(id));
      }
      SvFocusChannel(combo);
    }
    ChannelsModified = !ReadingAll;
    if (combo->HelpContext == 1) {
      // Text that fails the hexadecimal check is replaced by the one in IdTextOnEntry, so a
      // refused entry does not remain in the field.
      if (!IsHexText(combo->Text(), true)) {
        AddStatusMessage("", "", "Not a hexidecimal value.", kStatusEdit, true);
        combo->SetText(IdTextOnEntry);
        return;
      }
      if (Contains(combo->Text(), "Sleep")) AddChangedControl(name);
    }
  } else if (combo->HelpContext == 3) {
    DeviceSettingsModified = true;
    // No selection gives index -1, which counts as the first byte order. The new value must be
    // stored before ApplyByteOrder is called.
    ByteOrder = std::max(0, combo->ItemIndex());
    ApplyByteOrder();
  } else {
    BitRateModified = true;
  }
}

void TfrmMain::ecbADCRangeChange(vcl::TObject*) {
  ChannelsModified = !ReadingAll;
  SetCommitEnabled(true);
}

// The time field is usable only with the second mode. It is set before the FillingControls test,
// so filling the form also leaves it in the right state, yet without recording a change.
void TfrmMain::eSleepClick(vcl::TObject*) {
  auto* mode = Find<vcl::TRadioGroup>("ergSleepMode");
  if (auto* time = Find<vcl::TControl>("ae_PentrelSleepTime"))
    time->SetEnabled(mode && mode->ItemIndex() == 1);
  if (FillingControls) return;
  AddChangedControl("ergSleepMode");
  SetCommitEnabled(true);
}

// A missing check box counts as not checked and disables the time field. Filling the form updates
// the field too, but does not record the box as changed.
void TfrmMain::ecbCANActivityClick(vcl::TObject*) {
  SetCommitEnabled(true);
  auto* box = Find<vcl::TCheckBox>("ecbCANActivity");
  if (auto* time = Find<vcl::TControl>("ae_SleepTime")) time->SetEnabled(box && box->Checked());
  if (!FillingControls) AddChangedControl("ecbCANActivity");
}

void TfrmMain::ecbDeepSleepClick(vcl::TObject*) {
  SetCommitEnabled(true);
  auto* box = Find<vcl::TCheckBox>("ecbDeepSleep");
  for (const char* n : {"ecbSleep_ID", "lSleepID"})
    if (auto* c = Find<vcl::TControl>(n)) c->SetEnabled(box && box->Checked());
  if (!FillingControls) AddChangedControl("ecbDeepSleep");
}

void TfrmMain::aeValueChange(vcl::TObject* Sender) {
  auto* c = dynamic_cast<vcl::TControl*>(Sender);
  if (!c || FillingControls) return;
  AddChangedControl(c->Name());
  SetCommitEnabled(true);
}

// Controls are looked up by name and those that are absent are skipped, so one binding serves
// forms with different pages. The order matters: the specific handlers come first, and the general
// passes near the end take only events that are still unassigned. A new special binding belongs
// before those passes.
void TfrmMain::BindChannelPageHandlers() {
  // The assignment replaces whatever handler the combo had, so for a name bound twice the later
  // call wins.
  auto bindCombo = [this](const std::string& name, void (TfrmMain::*handler)(vcl::TObject*)) {
    if (auto* c = Find<vcl::TComboBox>(name))
      c->OnChange = [this, handler](vcl::TObject* s) { (this->*handler)(s); };
  };
  auto bindEdit = [this](const std::string& name, void (TfrmMain::*handler)(vcl::TObject*)) {
    if (auto* c = Find<packs::TAdvEdit>(name))
      c->OnChange = [this, handler](vcl::TObject* s) { (this->*handler)(s); };
  };
  for (int n = 1; n <= 4; ++n) {
    const std::string s = std::to_string(n);
    bindCombo("ecbFunction" + s, &TfrmMain::ecbFunctionChange);
    bindCombo("ecbPulseFunction" + s, &TfrmMain::ecbDigModeChange);
    bindEdit("aePulseFrequency" + s, &TfrmMain::aeFrequencyChange);
    bindEdit("aePulseDutyCycle" + s, &TfrmMain::aeDutyCycleChange);
  }
  for (int n = 0; n < 8; ++n) {
    const std::string s = std::to_string(n);
    bindEdit("aeSVFrequency" + s, &TfrmMain::aeFrequencyChange);
    bindEdit("aeSVDutyCycle" + s, &TfrmMain::aeDutyCycleChange);
    bindCombo("ecbSVFunction" + s, &TfrmMain::ecbSVFuncChange);
    bindCombo("ecbSVVoltage_Range" + s, &TfrmMain::eComboBoxChange);
    for (const std::string& name :
         {"aeSVMin_Value_Volt" + s, "aeSVMax_Value_Volt" + s, "aeSVHigh_Level" + s})
      if (auto* e = Find<packs::TAdvEdit>(name)) {
        e->OnEnter = [this](vcl::TObject* o) { aeSVEditValueClick(o); };
        // The three fields share the enter handler and differ after that. For channel 3, the
        // Max_Value field also gets the validation, and the High_Level field gets an exit handler
        // of its own in place of the common one.
        if (name.find("Max_Value") != std::string::npos)
          e->OnValueValidate = [this](vcl::TObject* o, const vcl::String& v, bool& ok) {
            ok = aeSVMinMaxValueValueValidate(o, v);
          };
        if (name.find("High") != std::string::npos)
          e->OnExit = [this](vcl::TObject* o) { aeSVHighLevelExit(o); };
        else
          e->OnExit = [this](vcl::TObject* o) { aeSVEditValueExit(o); };
      }
    if (auto* c = Find<vcl::TComboBox>("ecbSVDefault_State_Volt" + s)) {
      c->OnEnter = [this](vcl::TObject* o) { eComboDefaultStateEnter(o); };
      c->OnExit = [this](vcl::TObject* o) { eComboDefaultStateExit(o); };
      c->OnKeyPress = [this](vcl::TObject* o, char& k) { eComboDefaultStateKeyPress(o, k); };
    }
  }
  for (const char* n : {"ecbADC_Rate03", "ecbADC_Rate47", "ecbRTD_Rate03", "ecbIEPE_Rate0",
                        "ecbIEPE_Rate2", "ecbIEPE_Rate03"})
    bindCombo(n, &TfrmMain::ecbADCRateChange);
  for (const char* n :
       {"ecbHwRange", "ecbSR_ADC_0", "ecbSR_ADC_1", "ecbSR_ADC_2", "ecbSR_ADC_3", "ecbSR_ADC_4",
        "ecbSR_ADC_5", "ecbSR_ADC_6", "ecbSR_ADC_7", "ecbColwen48SR_ADC_0", "ecbColwen48SR_ADC_1",
        "ecbColwen48SR_ADC_2", "ecbColwen48SR_ADC_3", "ecbAccelerometer_Scale"})
    bindCombo(n, &TfrmMain::ecbADCRangeChange);
  bindCombo("ecbEndian", &TfrmMain::eComboBoxChange);
  bindCombo("ecbHWVersion", &TfrmMain::HWVersionChange);
  for (const char* n : {"ecbDigit_Rate_In", "ecbAccelerometer_Rate", "ecbColwen48ADC_Rate03",
                        "ecbColwen48TC_Rate03", "ecbColwen48TC_Rate47"})
    bindCombo(n, &TfrmMain::eComboBoxChange);
  if (auto* r = Find<vcl::TRadioGroup>("ergSleepMode"))
    r->OnClick = [this](vcl::TObject* s) { eSleepClick(s); };
  if (auto* c = Find<vcl::TCheckBox>("ecbCANActivity"))
    c->OnClick = [this](vcl::TObject* s) { ecbCANActivityClick(s); };
  if (auto* c = Find<vcl::TCheckBox>("ecbDeepSleep"))
    c->OnClick = [this](vcl::TObject* s) { ecbDeepSleepClick(s); };
  for (const char* n : {"ae_PentrelSleepTime", "ae_SleepTime"})
    bindEdit(n, &TfrmMain::aeValueChange);
  for (int n = 1; n <= 2; ++n)
    bindCombo("ecbMode_Out" + std::to_string(n), &TfrmMain::ecbModeOutChange);
  for (const char* n : {"ecbTCType", "ecbColwen48TCType", "ecbOstrelxxTCType", "ecbRTD_Type_0",
                        "ecbRTD_Type_1", "ecbRTD_Type_2", "ecbRTD_Type_3"})
    bindCombo(n, &TfrmMain::eMarkClick);
  for (int n = 0; n < 4; ++n) {
    const std::string s = std::to_string(n);
    bindEdit("aeIEPE_Sens" + s, &TfrmMain::aeValueChange);
    bindEdit("aeIEPE_Offs" + s, &TfrmMain::aeValueChange);
    // Validation is a separate event, so it works beside the change handler bound just above.
    if (auto* e = Find<packs::TAdvEdit>("aeIEPE_Sens" + s))
      e->OnValueValidate = [this](vcl::TObject* o, const vcl::String& v, bool& ok) {
        ok = aeIEPESensValidate(o, v);
      };
  }
  if (auto* r = Find<vcl::TRadioGroup>("ergIEPETransmit"))
    r->OnClick = [this](vcl::TObject* s) { ergIEPETransmitClick(s); };
  if (auto* c = Find<vcl::TComboBox>("ecbAdditionalSensors"))
    c->OnChange = [this](vcl::TObject* s) { ecbAdditionalSensorsChange(s); };
  bindCombo("ecbProductCode", &TfrmMain::ecbProductCodeChange);
  bindCombo("ecbADCUnits", &TfrmMain::ecbADCUnitsChange);
  bindCombo("ecbTCUnits", &TfrmMain::ecbTCUnitsChange);
  if (ecbNodeID) ecbNodeID->OnChange = [this](vcl::TObject* s) { ecbNodeIDChange(s); };
  // The CAN ID fields: the exit check on leaving and on Enter, the hexadecimal check as the user
  // types (text that a read or an import writes is no typing).
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* combo = dynamic_cast<vcl::TComboBox*>(Components(i));
    if (!combo || combo->HelpContext != 1) continue;
    const std::string name = combo->Name();
    if (!Contains(name, "_ID") && name != "ecbWakeUp" && name != "ecbSleep_") continue;
    // An enter handler already set is kept, whereas the exit and key handlers are replaced in any
    // case.
    if (!combo->OnEnter) combo->OnEnter = [this](vcl::TObject* o) { eComboIDEnter(o); };
    combo->OnExit = [this](vcl::TObject* o) { eComboIDExit(o); };
    combo->OnKeyPress = [this](vcl::TObject* o, char& k) { eComboIDKeyPress(o, k); };
    // Combos bound earlier keep their change handler, which then also runs when the program
    // changes the text; only the handler set here asks for the focus.
    if (!combo->OnChange)
      combo->OnChange = [this, combo](vcl::TObject* o) {
        if (combo->Focused()) eComboBoxChange(o);
      };
  }
  // The pulse outputs' modes, the edge and pause-level choices, the DAC use boxes and the rate
  // combos with dependent controls that no handler above took.
  for (int n = 1; n <= 2; ++n)
    bindCombo("ecbMode_OutPulse" + std::to_string(n), &TfrmMain::ecbModeOutChange);
  for (int n = 1; n <= 4; ++n) {
    const std::string s = std::to_string(n);
    for (const std::string& radio : {"ergPWM_Edge" + s, "ergPulsePause_Level" + s})
      if (auto* r = Find<vcl::TRadioGroup>(radio); r && !r->OnClick)
        r->OnClick = [this](vcl::TObject* o) { eMarkClick(o); };
  }
  for (int n = 0; n < 4; ++n)
    if (auto* c = Find<vcl::TCheckBox>("ecbDAC_Use" + std::to_string(n)))
      c->OnClick = [this](vcl::TObject* o) { eComboBoxChange(o); };
  // This has to run before the sweep that follows, which passes over any combo that already has a
  // change handler.
  BindDesignTables();
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* combo = dynamic_cast<vcl::TComboBox*>(Components(i));
        combo && combo->HelpContext == 2 && !combo->OnChange)
      combo->OnChange = [this](vcl::TObject* o) { eComboBoxChange(o); };
  BindOutputSignalPanel();
  for (const char* n : {"eeVendorID", "eeProductCode", "eeRevisionNumber", "eeSerialNumber"})
    if (auto* e = Find<vcl::TEdit>(n))
      e->OnChange = [this](vcl::TObject* s) { eeManufactureChange(s); };
  // While the product code is typed the device check leaves the identity alone.
  if (auto* e = Find<vcl::TEdit>("eeProductCode")) {
    e->OnEnter = [this](vcl::TObject*) { ProductCodeEditing = true; };
    e->OnExit = [this](vcl::TObject*) { ProductCodeEditing = false; };
  }
}

// Runs the change handlers as if each combo had just been changed, so that the enabled states
// match the current values. The handlers also enable the commit control and assign
// ChannelsModified, so a refresh outside a read marks the channels as modified.
void TfrmMain::RefreshChannelControls(bool WithOutputChannels) {
  RefreshingControls = true;
  for (int n = 1; n <= 4; ++n)
    if (auto* c = Find<vcl::TComboBox>("ecbFunction" + std::to_string(n))) ecbFunctionChange(c);
  for (const char* n : {"ecbDigit_Rate_In", "ecbAccelerometer_Rate", "ecbColwen48ADC_Rate03",
                        "ecbColwen48TC_Rate03", "ecbColwen48TC_Rate47"})
    if (auto* c = Find<vcl::TComboBox>(n)) eComboBoxChange(c);
  for (int n = 1; n <= 4; ++n)
    if (auto* c = Find<vcl::TComboBox>("ecbPulseFunction" + std::to_string(n))) ecbDigModeChange(c);
  if (WithOutputChannels) {
    // The channel is saved because the eight handler calls below may move the current one.
    // RefreshingControls is lowered for them, so they run as for a user's change, and is raised
    // again afterwards.
    const int32_t current = CurrentSvChannel;
    RefreshingControls = false;
    for (int n = 0; n < 8; ++n)
      if (auto* c = Find<vcl::TComboBox>("ecbSVFunction" + std::to_string(n))) ecbSVFuncChange(c);
    RefreshingControls = true;
    CurrentSvChannel = current;
  }
  RefreshTcRates();
  RefreshingControls = false;
}

void TfrmMain::RefreshTcRates() {
  auto* page = Find<vcl::TWinControl>("egbOstrelxxThermoCouples");
  if (!page) page = etsTermoCouples;
  if (!page) return;
  for (int i = 0; i < page->ControlCount(); ++i) {
    auto* group = dynamic_cast<vcl::TGroupBox*>(page->Controls(i));
    // A disabled group is passed over, so its rate is not applied.
    if (!group || !group->Enabled()) continue;
    if (auto* rate = dynamic_cast<vcl::TComboBox*>(::FindChildControl("_Rate", group)))
      eComboBoxChange(rate);
  }
  // The refresh after a read ends a new product's layout: later edits count as changes again.
  LayoutChanging = false;
}

// The shared handler records the change first. Outside the base type, output type 5 then enables
// the pattern in the same group and any other type disables it.
void TfrmMain::ecbModeOutChange(vcl::TObject* Sender) {
  eComboBoxChange(Sender);
  auto* combo = dynamic_cast<vcl::TComboBox*>(Sender);
  if (!combo || DetectProductType() == kTypeBase) return;
  SetControlsEnabled("Pulse_Pattern", combo->Parent(), OutputTypeTextToCode(combo->Text()) == 5);
}

void TfrmMain::eMarkClick(vcl::TObject*) { MarkChannelsChanged(); }

// Accepts 1 to 1000, both ends included. An entry of "0.5" or "abc" is refused: the field is set
// to 100 and the false result is handed back to the edit through its ok argument.
bool TfrmMain::aeIEPESensValidate(vcl::TObject* Sender, const std::string& Value) {
  auto* edit = dynamic_cast<packs::TAdvEdit*>(Sender);
  char* end = nullptr;
  const double v = std::strtod(Value.c_str(), &end);
  if (end != Value.c_str() && v >= 1 && v <= 1000) return true;
  if (edit) edit->SetIntValue(100);
  AddStatusMessage("Edit", "", "The Value " + Value + " is not in range [1, 1000].", kStatusWarning,
                   true);
  return false;
}

void TfrmMain::ergIEPETransmitClick(vcl::TObject*) {
  auto* mode = Find<vcl::TRadioGroup>("ergIEPETransmit");
  // Anything but the second item, including no selection, gives mode 0. The mode is stored first
  // because the calls below act on the new choice.
  IepeTransmitMode = mode && mode->ItemIndex() == 1 ? 1 : 0;
  Ops().AdditionalSensorsChange();
  // While a read fills the form the setting is not committed, as it has just come from there.
  if (!ReadingAll) CommitAdditionalBoard();
}

void TfrmMain::eeManufactureChange(vcl::TObject*) {
  if (ManufacturerHandlingSuppressed) return;
  // Other handlers here only ever enable the commit control; this one can also disable it, when
  // neither factory mode nor IdentityModified applies. The captions below are refreshed either
  // way.
  SetCommitEnabled(FactoryMode() || IdentityModified);
  ChannelsModified = (FactoryMode() || IdentityModified) && !ReadingAll;
  // The codes read as up to four hex pairs, each pair not 0 one character.
  auto word = [](const std::string& Text) {
    std::string out;
    // Reads two digits at a time: "41005A" gives "AZ", since 41 is 'A', 00 is skipped and 5A is
    // 'Z'. The limit of four counts characters produced, not pairs read, and a single digit left
    // at the end is ignored.
    for (size_t i = 0; i + 1 < Text.size() + 1 && out.size() < 4 && i + 2 <= Text.size(); i += 2) {
      char* end = nullptr;
      const std::string pair = Text.substr(i, 2);
      const long v = std::strtol(pair.c_str(), &end, 16);
      // Both characters must be hexadecimal digits. A pair such as "4G" ends the reading, and the
      // characters found before it are kept.
      if (end != pair.c_str() + 2) break;
      if (v != 0) out += static_cast<char>(v);
    }
    return out;
  };
  if (auto* l = Find<vcl::TLabel>("lVendorCode"); l && eeVendorID)
    l->SetCaption(word(eeVendorID->Text()));
  if (auto* l = Find<vcl::TLabel>("lProductCode"); l && eeProductCode)
    l->SetCaption(word(eeProductCode->Text()));
}

// Fits the function lists to the firmware: from number 30 on they offer "High Frequency", below
// that it is removed, except for the 48-channel type, whose list is not altered. A combo as sender
// is handled alone; any other sender, null included, means the combos of pins 1 to 3.
void TfrmMain::RefreshFunctionLists(vcl::TObject* Sender) {
  const uint8_t type = DetectProductType();
  if (!(type == kTypeBase || type == kType48Channel || type == kTypeAnalog8) ||
      FlashFirmwareNumber == 0)
    return;
  if (auto* first = Find<vcl::TComboBox>("ecbFunction1")) ecbFunctionChange(first);
  const bool newFirmware = FlashFirmwareNumber >= 30;
  const bool keep = type == kType48Channel || newFirmware;
  std::vector<vcl::TComboBox*> combos;
  if (auto* s = dynamic_cast<vcl::TComboBox*>(Sender))
    combos.push_back(s);
  else
    for (int n = 1; n <= 3; ++n)
      if (auto* c = Find<vcl::TComboBox>("ecbFunction" + std::to_string(n))) combos.push_back(c);
  for (vcl::TComboBox* c : combos) {
    // The text is taken before the list changes, because inserting or deleting an entry shifts the
    // indexes and the choice has to be found again by its text.
    const std::string text = c->Text();
    const int hf = c->Items().IndexOf("High Frequency");
    if (!keep && hf >= 0) {
      c->Items().Delete(hf);
      // A choice that has just been deleted falls back to "Frequency"; every other choice is kept.
      SelectComboItem(c, text == "High Frequency" ? "Frequency" : text);
    } else if (keep && newFirmware && type != kType48Channel && hf < 0) {
      const int freq = c->Items().IndexOf("Frequency");
      // The entry goes right after "Frequency", so with that at index 2 it lands at 3. Without
      // "Frequency" it goes to the end.
      c->Items().Insert(freq >= 0 ? freq + 1 : c->Items().Count(), "High Frequency");
      SelectComboItem(c, text);
    }
    // Runs even for an unchanged list, so the group's controls match the function now selected.
    ecbFunctionChange(c);
  }
}

// Kinds 2 and 3 offer "Output", and only kind 3 offers "High Frequency": kind 2 ends with 8
// entries, kind 3 with 9. The list is rebuilt from nothing, so the earlier choice is lost and "Not
// Use" is selected; a caller that needs the old choice must save it first.
void TfrmMain::FillPulseFunctionList(vcl::TComboBox* Combo, int Kind) {
  if (!Combo) return;
  vcl::TStrings& items = Combo->Items();
  items.Clear();
  items.Add("Not Use");
  if (Kind == 2 || Kind == 3) items.Add("Output");
  for (const char* f : {"Pulse duration", "Frequency", "High Frequency", "Duty cycle/PWM",
                        "Event counter", "Cycle duration", "RPM"})
    if (Kind == 3 || std::string_view(f) != "High Frequency") items.Add(f);
  Combo->SetItemIndex(0);
  // The drop-down is as long as the list, so every entry shows without scrolling.
  Combo->DropDownCount = items.Count();
}

void TfrmMain::ecbADCUnitsChange(vcl::TObject*) {
  auto* units = Find<vcl::TComboBox>("ecbADCUnits");
  if (!units || !ConvTableManager) return;
  // The second item divides by 1000, which turns millivolts into volts; any other index, even -1,
  // keeps millivolts. It is set before the loop, which reads the divisor back to name the unit.
  ConvTableManager->SetVoltageDivisor(units->ItemIndex() == 1 ? 1000 : 1);
  // Defined formulas of the ADC channels show their result in the unit chosen.
  const int32_t last = DetectProductType() == kType48Channel ? 3 : 7;
  for (int32_t slot = 0; slot <= last; ++slot) {
    TFormulaData formula;
    ConvTableManager->GetFormula(-1, slot, formula, false);
    // Only results in "mV" or "V" are renamed. A formula that yields another quantity, such as a
    // pressure, keeps its unit.
    if (!formula.Defined || (formula.UnitsY != "mV" && formula.UnitsY != "V")) continue;
    formula.UnitsY = ConvTableManager->VoltageDivisor() == 1000 ? "V" : "mV";
    ConvTableManager->SetFormula(formula, slot, -1);
  }
  // Called after the loop, so the receiver finds all formulas already in the new unit. The
  // callback is optional.
  if (ScopeLink.UpdateConversionInfo) ScopeLink.UpdateConversionInfo();
}

void TfrmMain::ecbTCUnitsChange(vcl::TObject*) {
  auto* units = Find<vcl::TComboBox>("ecbTCUnits");
  if (!units) return;
  const int item = units->ItemIndex();
  // The item index itself is passed on as the unit code, so the order of the combo's entries must
  // match the codes the two managers use. Both are told, so that conversion and calibration work
  // in the same unit.
  if (item < 0 || item > 2) return;
  if (ConvTableManager) ConvTableManager->SetTemperatureUnits(static_cast<uint8_t>(item));
  if (CalibrationManager) CalibrationManager->SetTemperatureUnits(static_cast<uint8_t>(item));
}

// The channel-page controls that the per-channel commands find by name inside their group boxes
// (pulse pins, analog outputs, the 48-channel groups, the accelerometer, the output channels'
// extra edits, the sleep settings and the additional-sensor boards), the parameter-error context
// that names the group of the next channel command, and the pause before channel commands on a
// slow bus.
#include <string>
#include <vector>

#include "calibration/ConvTableManager.h"
#include "module/ControlWalks.h"
#include "mainwindow/MainForm.h"
#include "packs/AdvEdit.h"
#include "sim/ProductCodes.h"
#include "vcl/ExtCtrls.h"
#include "win/clock.h"

using namespace productcodes;

namespace {

enum class CK { Group, Combo, Check, IntEdit, FloatEdit, Radio, Label };

// One row of the page table. The parent is looked up by name when the row is built, so a group
// made by the table must stand before the rows placed in it.
struct PageControl {
  CK kind;
  std::string name;
  std::string parent;
  std::string text;   // caption, edit text or the combo's selected item
  // Radio groups receive the value as well. The exit check of the ID fields ignores a combo whose
  // value is not 1.
  int help;           // HelpContext of combos (1 CAN ID, 2 rate or function)
  // An empty string leaves the list empty, and the combo then shows its text without a selected
  // item.
  std::string items;  // '|' separated list
};

void FillList(vcl::TStrings& list, const std::string& items) {
  // Without this return an empty string would add one blank item, because the loop adds a piece
  // before it looks for the end.
  if (items.empty()) return;
  size_t from = 0;
  for (;;) {
    const size_t bar = items.find('|', from);
    list.Add(items.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
}

// "Not Use" has to be an item of each rate list: reading back an unused channel selects that text,
// and a text missing from the list leaves the old rate selected.
const char kSlowRates[] = "1 min|20 sec|1 sec|500 ms|200 ms|100 ms|50 ms|Not Use";
// The board groups measure as fast as the ADC groups.
const char kAdcRates[] = "1 min|20 sec|1 sec|500 ms|200 ms|100 ms|50 ms|10 ms|5 ms|1 ms|Not Use";

// Returns the rows in building order. Some parents, such as "egbSleep" or "egbSVChannel0", have no
// row here; their children are built only when the form already has that group.
std::vector<PageControl> ChannelPageDesign() {
  std::vector<PageControl> d;
  auto add = [&d](CK k, std::string n, std::string p, std::string t = "", int h = 0,
                  std::string i = "") {
    d.push_back({k, std::move(n), std::move(p), std::move(t), h, std::move(i)});
  };
  // General page: the sleep settings of the modules with a sleep and wake-up group.
  add(CK::IntEdit, "ae_PentrelSleepTime", "egbSleep", "0");
  // The prefix "ecb" is shared by check boxes and combos, so the kind of the row, not the name,
  // decides which control is made.
  add(CK::Check, "ecbCANActivity", "egbSleep", "Sleep on CAN inactivity");
  add(CK::IntEdit, "ae_SleepTime", "egbSleep", "0");
  add(CK::Check, "ecbDeepSleep", "egbSleep", "Deep sleep");
  add(CK::Label, "lSleepID", "egbSleep", "Sleep ID");
  add(CK::Combo, "ecbSleep_ID", "egbSleep", "0x7F0", 1);
  add(CK::Combo, "ecbWakeUp", "egbSleep", "0x7F1", 1);
  // Pulse page: four pins and the output message.
  for (int n = 1; n <= 4; ++n) {
    // The group's name is also the parent of the rows that follow, so it is composed once.
    const std::string s = std::to_string(n), g = "egbPulsePIN" + s;
    add(CK::Group, g, "etsPulse", " PIN " + s + " ");
    add(CK::Label, "lPulseFunction" + s, g, "Function");
    add(CK::Combo, "ecbPulseFunction" + s, g, "Not Use", 2);
    // The decimal digits are read as hexadecimal: n = 1 gives "0x211" and n = 4 gives "0x214",
    // just below the 0x215 of the output message. The trick holds while the last digit stays at 9
    // or below.
    add(CK::Combo, "ecbPulseCAN_ID_IN" + s, g, "0x" + std::to_string(210 + n), 1);
    add(CK::Radio, "ergPulsePause_Level" + s, g, "High", 2, "High|Low");
    add(CK::Combo, "ecbPulse_Pattern" + s, g, "", 0);
    add(CK::IntEdit, "aePulseFrequency" + s, g, "1000");
    add(CK::IntEdit, "aePulseDutyCycle" + s, g, "50");
  }
  add(CK::Group, "egbPulseOutputs", "etsPulse", " Outputs ");
  add(CK::Combo, "ecbPulse_ID_Out", "egbPulseOutputs", "0x215", 1);
  // Analog outputs.
  for (int n = 0; n < 4; ++n) {
    const std::string s = std::to_string(n), g = "egbDAC" + s;
    add(CK::Group, g, "etsDAC", " DAC " + s + " ");
    add(CK::Check, "ecbDAC_Use" + s, g, "Use");
    // The same digit trick gives 0x201 to 0x204 for outputs 0 to 3.
    add(CK::Combo, "ecbDAC_ID" + s, g, "0x" + std::to_string(201 + n), 1);
  }
  // 48-channel module: ADC 0-3, their ranges, two thermocouple groups; the digital groups.
  add(CK::Group, "egbColwen48ADC03", "etsColwen48Analog", " ADC 0-3 ");
  add(CK::Combo, "ecbColwen48ADC_ID03", "egbColwen48ADC03", "0x191", 1);
  add(CK::Combo, "ecbColwen48ADC_Rate03", "egbColwen48ADC03", "100 ms", 2, kSlowRates);
  // The range combos sit in a box of their own. SetParamErrorContext switches to that box for
  // parameter 8 and uses the ADC group for the other parameters.
  for (int n = 0; n < 4; ++n)
    add(CK::Combo, "ecbColwen48SR_ADC_" + std::to_string(n), "egbColwen48SwRanges", "Range 3", 0,
        "Range 1|Range 2|Range 3|Range 4");
  add(CK::Group, "egbColwen48TC03", "etsColwen48Analog", " TC 0-3 ");
  add(CK::Combo, "ecbColwen48TC_ID03", "egbColwen48TC03", "0x193", 1);
  add(CK::Combo, "ecbColwen48TC_Rate03", "egbColwen48TC03", "100 ms", 2, kSlowRates);
  add(CK::Group, "egbColwen48TC47", "etsColwen48Analog", " TC 4-7 ");
  add(CK::Combo, "ecbColwen48TC_ID47", "egbColwen48TC47", "0x194", 1);
  add(CK::Combo, "ecbColwen48TC_Rate47", "egbColwen48TC47", "100 ms", 2, kSlowRates);
  for (int n = 1; n <= 4; ++n) {
    // The number in the name is the slot less 15, so slots 16 to 19 of this module use "egbPIN1"
    // to "egbPIN4".
    const std::string s = std::to_string(n), g = "egbPIN" + s;
    add(CK::Combo, "ecbCAN_ID_IN" + s, g, "0x" + std::to_string(184 + n), 1);
    add(CK::Combo, "ecbPWM_Rate" + s, g, "100 ms", 2, kSlowRates);
    add(CK::Radio, "ergPWM_Edge" + s, g, "Rising", 2, "Rising|Falling");
  }
  add(CK::Group, "egbDigitalInputs", "etsDigital", " Digital inputs ");
  // Rows without further arguments get no text, no list and help value 0. A control the form made
  // itself keeps its own values instead.
  add(CK::Combo, "ecbDigit_ID_In", "egbDigitalInputs");
  add(CK::Combo, "ecbDigit_Rate_In", "egbDigitalInputs");
  add(CK::Group, "egbDigitalOutputs", "etsDigital", " Digital outputs ");
  add(CK::Combo, "ecbDigit_ID_Out", "egbDigitalOutputs");
  // Accelerometer.
  add(CK::Group, "egbAccelerometerMain", "etsAccelerometer", " Accelerometer ");
  add(CK::Combo, "ecbAccelerometer_ID", "egbAccelerometerMain");
  add(CK::Combo, "ecbAccelerometer_Rate", "egbAccelerometerMain");
  // The order of this list is part of the protocol: the module's scale code is the item index plus
  // one, so "+/- 2 G" is 1 and "+/- 16 G" is 4.
  add(CK::Combo, "ecbAccelerometer_Scale", "egbAccelerometerMain", "+/- 2 G", 0,
      "+/- 2 G|+/- 4 G|+/- 8 G|+/- 16 G");
  // Output channels: the edits beside the default states and limits.
  for (int n = 0; n < 8; ++n) {
    // Group n belongs to slot 32 + n; the parameter-error context and the decode of the output
    // channels subtract the same 32.
    const std::string s = std::to_string(n), g = "egbSVChannel" + s;
    add(CK::Label, "lSVChannel" + s, g, "Ch " + s);
    add(CK::FloatEdit, "aeSVHigh_Level" + s, g, "5.0");
    add(CK::Check, "ecbSVInverted_Level" + s, g, "Inverted");
    add(CK::FloatEdit, "aeSVDutyCycle" + s, g, "50");
    add(CK::FloatEdit, "aeSVFrequency" + s, g, "1000");
  }
  // Additional-sensor boards of the base module.
  add(CK::Combo, "ecbRTD_ID03", "egbRTDChannels", "0x185", 1);
  add(CK::Combo, "ecbRTD_Rate03", "egbRTDChannels", "100 ms", 2, kAdcRates);
  // This group is nested in the board's box and must precede the four type combos, which name it
  // as their parent.
  add(CK::Group, "egbRTDType", "egbRTDChannels", " RTD type ");
  for (int n = 0; n < 4; ++n)
    add(CK::Combo, "ecbRTD_Type_" + std::to_string(n), "egbRTDType", "Pt 100", 0, "Pt 100|Pt 1000");
  add(CK::Combo, "ecbIEPE_ID03", "egbIEPEChannels", "0x186", 1);
  add(CK::Combo, "ecbIEPE_Rate03", "egbIEPEChannels", "100 ms", 2, kAdcRates);
  for (int n = 0; n < 4; ++n) {
    const std::string s = std::to_string(n);
    // Each channel has its own ID, 0x1C0 to 0x1C3, beside the one ID for channels 0 to 3 above.
    add(CK::Combo, "ecbIEPE_ID" + s, "egbIEPEChannels", "0x1C" + s, 1);
    add(CK::Combo, "ecbIEPE_Rate" + s, "egbIEPEChannels", "100 ms", 2, kAdcRates);
    // The sensitivity and offset live in the channel's group of the transmit mode.
    add(CK::IntEdit, "aeIEPE_Sens" + s, "egbIEPECombi" + s, "100");
    add(CK::FloatEdit, "aeIEPE_Offs" + s, "egbIEPECombi" + s, "0");
  }
  return d;
}

}  // namespace

// Works through the table row by row. Since existing controls are found by name and merely moved,
// a second run would not make duplicates; this requires each name to be unique in the form.
void TfrmMain::BuildChannelPageControls() {
  // Counts the groups and radio groups made here, over all parents together; moved controls do not
  // count.
  int placed = 0;
  for (const PageControl& d : ChannelPageDesign()) {
    auto* parent = Find<vcl::TWinControl>(d.parent);
    // A missing parent skips the row, and the children of a skipped group are then skipped in the
    // same way.
    if (!parent) continue;
    // A control the form already made moves into its group, where the channel commands look.
    if (auto* existing = Find<vcl::TControl>(d.name)) {
      // The moved control keeps its text, list and help value; the row's values apply to new
      // controls.
      if (existing->Parent() != parent) existing->SetParent(parent);
      continue;
    }
    vcl::TControl* c = nullptr;
    switch (d.kind) {
      case CK::Group:
        c = new vcl::TGroupBox(this);
        break;
      case CK::Combo: {
        auto* cb = new vcl::TComboBox(this);
        FillList(cb->Items(), d.items);
        cb->HelpContext = d.help;
        c = cb;
        break;
      }
      case CK::Check:
        c = new vcl::TCheckBox(this);
        break;
      case CK::IntEdit:
      case CK::FloatEdit: {
        auto* e = new packs::TAdvEdit(this);
        // Both edit kinds share one class and differ in the edit type and in the two decimals of
        // the float kind.
        e->SetEditType(d.kind == CK::IntEdit ? packs::etNumeric : packs::etFloat);
        if (d.kind == CK::FloatEdit) e->SetPrecision(2);
        e->Signed = true;
        c = e;
        break;
      }
      case CK::Radio: {
        auto* r = new vcl::TRadioGroup(this);
        FillList(r->Items(), d.items);
        r->HelpContext = d.help;
        c = r;
        break;
      }
      case CK::Label:
        c = new vcl::TLabel(this);
        break;
    }
    // In the VCL, giving a control its name can also change its text to that name, so the row's
    // text is set further down, after this.
    c->SetName(d.name);
    c->SetParent(parent);
    // Groups and radio groups take six places 60 apart: tops 6, 66 and so on to 306, then 6 again.
    // Other controls are placed by their parent's child count, which includes the new one because
    // SetParent came first: the first child is at 16, the second at 42, and the ninth starts again
    // at 16.
    if (d.kind == CK::Group || d.kind == CK::Radio)
      c->SetBounds(340, 6 + (placed++ % 6) * 60, 330, 56);
    else
      c->SetBounds(170, 16 + (parent->ControlCount() - 1) % 8 * 26, 150, 22);
    if (auto* cb = dynamic_cast<vcl::TComboBox*>(c)) {
      // A text in the list is selected as an item; any other, such as a default ID with an empty
      // list, is shown as plain text.
      const int i = cb->Items().IndexOf(d.text);
      if (i >= 0)
        cb->SetItemIndex(i);
      else
        cb->SetText(d.text);
    } else if (auto* r = dynamic_cast<vcl::TRadioGroup*>(c)) {
      // A text that is not among the items gives index -1, meaning no selection.
      r->SetItemIndex(r->Items().IndexOf(d.text));
      r->SetCaption("");
    } else if (auto* e = dynamic_cast<packs::TAdvEdit*>(c)) {
      e->SetText(d.text);
    } else {
      c->SetCaption(d.text);
    }
  }
  BindChannelPageHandlers();
}

uint8_t TfrmMain::ChannelKindOf(int32_t Slot) { return ::TConvTableManager::GetChannelKind(Slot); }

// Prepares everything the next channel command relies on: the group in which ContextCombo and
// ContextControl search, the flags that say what sort of channel it is, and a parameter name for
// the error manager. A ParamIndex of -1 stands for the CAN ID command, which has no parameter.
void TfrmMain::SetParamErrorContext(int32_t Slot, int32_t ParamIndex) {
  // Clearing the group first means that a slot without a match leaves none behind from the
  // previous command. KeepParamContext lets a caller hold on to its group.
  if (!KeepParamContext) ParameterGroup = nullptr;
  ContextIsDac = ContextIsPin = ContextIsAccelerometer = ContextIsAnalog = ContextIsOutput = false;
  // A product type found by a running scan goes before the detected one.
  const uint8_t type = ScanProductType != 0 ? ScanProductType : DetectProductType();
  std::string name;
  auto group = [this](const std::string& n) {
    // A held group is kept, but a missing one is still looked up.
    if (!KeepParamContext || !ParameterGroup) ParameterGroup = Find<vcl::TWinControl>(n);
  };
  if (Slot >= 24 && Slot <= 31) {
    // Slot 26, for example, is the group "egbDAC2".
    group("egbDAC" + std::to_string(Slot - 24));
    ContextIsDac = true;
  } else if (Slot >= 16 && Slot <= 23 && type != kType48Channel) {
    // Slot 16 is "egbPulsePIN1". The 48-channel module is excepted because it uses slots 16 to 19
    // for its own "egbPIN" groups.
    group("egbPulsePIN" + std::to_string(Slot - 15));
    ContextIsPin = true;
  } else if (Slot == 72) {
    group("egbAccelerometerMain");
    ContextIsAccelerometer = true;
    if (ParamIndex == 8) name = "Scale";
  }
  // A separate test rather than another branch, so the product can add to or replace what the slot
  // number alone has decided.
  if (type == kType48Channel) {
    if (Slot >= 0 && Slot <= 3) {
      group(ParamIndex == 8 ? "egbColwen48SwRanges" : "egbColwen48ADC03");
      ContextIsAnalog = true;
      if (ParamIndex == 8) name = "Software Range";
    } else if (Slot >= 8 && Slot <= 15) {
      // Slots 8 to 11 are thermocouples 0 to 3, slots 12 to 15 are 4 to 7.
      group(Slot < 12 ? "egbColwen48TC03" : "egbColwen48TC47");
      ContextIsAnalog = true;
      if (ParamIndex == 8) name = "Thermo Couple Type";
    } else if (Slot >= 16 && Slot <= 19) {
      group("egbPIN" + std::to_string(Slot - 15));
      ContextIsPin = true;
      if (ParamIndex == 1) name = "Front and Level";
    } else if (Slot >= 78 && Slot <= 85) {
      // Slots 78 to 81 are inputs and 82 to 85 outputs; both are treated as pins.
      group(Slot < 82 ? "egbDigitalInputs" : "egbDigitalOutputs");
      ContextIsPin = true;
    }
  } else if (type == kTypeVoltageOutput && Slot >= 32 && Slot <= 39) {
    // Unlike the group helper above, this does no lookup at all while the context is held, even
    // when no group is set.
    if (!KeepParamContext)
      ParameterGroup = Find<vcl::TWinControl>("egbSVChannel" + std::to_string(Slot - 32));
    ContextIsOutput = true;
    // Indexed by ParamIndex. A null entry sets no special name; entry 8 is null because its name
    // depends on the channel's function. The bound of 19 in the check below has to follow the
    // length of this table.
    static const char* const kNames[] = {nullptr,
                                         nullptr,
                                         nullptr,
                                         "Start Bit/Bit Count",
                                         "Formula Scale",
                                         "Formula Offset",
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         "Default out. state",
                                         "Hight level",
                                         "Min value",
                                         "Max value",
                                         "Specific value",
                                         "Range Min value",
                                         "Range Max value",
                                         "Length Pattern",
                                         "Pattern low 4 bytes",
                                         "Pattern high 4 bytes"};
    // Parameter 8 carries the frequency for function 13 and the duty cycle for the other
    // functions.
    if (ParamIndex == 8)
      name = GetSvChannelFunction(Slot - 32) == 13 ? "Frequency" : "Duty cycle";
    else if (ParamIndex >= 0 && ParamIndex < 19 && kNames[ParamIndex])
      name = kNames[ParamIndex];
  } else if (type >= kTypeThermo8 && type <= kTypeThermo32) {
    // The range test above needs the thermocouple product codes to lie in ascending order.
    // ThermoGroupOf has no group outside slots 8 to 15 and 40 to 63, and the analog flag then
    // stays off.
    if (!KeepParamContext || !ParameterGroup) ParameterGroup = ThermoGroupOf(Slot);
    ContextIsAnalog = ParameterGroup != nullptr;
    if (ParamIndex == 8) name = "Thermo Couple Type";
  }
  if (!name.empty() && ErrorManager) ErrorManager->SetParamTypeOnce(ParamIndex, name);
}

// Called right before a send. It blocks the calling thread for 15 ms when the device record has
// baud rate 50; without a record there is no wait.
void TfrmMain::PaceSlowBus() {
  const TDeviceRec* d = GetDeviceRec();
  if (d && d->BaudRate == 50) win::Sleep(15);
}

// For kind 1 the code is the list entry plus one, so entry 3 gives 4 and no selection (-1) gives
// 0. Kind 2 has one fixed code whatever the entry; other kinds return the caller's default.
uint8_t TfrmMain::GetAdditionalSensorsCode(int32_t BoardEntry, uint8_t Default) const {
  if (AdditionalSensorKind == 1) return BoardEntry < 0 ? 0 : static_cast<uint8_t>(BoardEntry + 1);
  if (AdditionalSensorKind == 2) return IepeGroupCode;
  return Default;
}

// Load and Commit of the channel groups: the group inquiries and configuration frames, the ADC
// ranges, the thermocouple type, the digital-output codes, the CAN-load rule and the page
// sequences around them.
#include <algorithm>
#include <cstdio>

#include "module/RateCodes.h"
#include "module/ChannelCodes.h"
#include "module/ControlWalks.h"
#include "module/ErrorManager.h"
#include "mainwindow/MainForm.h"
#include "sim/ProductCodes.h"
#include "vcl/ExtCtrls.h"
#include "win/clock.h"

using vcl::String;

namespace {

// Reads the channel groups of a node into the form and writes them back, and keeps track of which
// nodes are in configuration mode. A command byte selects the group: GroupControlsOf turns it into
// controls, InquireChannelConfig sends the inquiry and ApplyGroupReply fills the controls, while
// CommitChannelGroup builds the frame from the same controls with the even command.
// GroupMayTransmit can withhold a group's transmit flag when an ADC rate is below a millisecond,
// and raises RateCheckPending, which SilenceOtherNodes later uses up. NodeSelected remembers the
// nodes selected so far until SwitchAllToOperation clears it.
vcl::TComboBox* ChildCombo(std::string_view Text, const vcl::TWinControl* Group) {
  return Group ? dynamic_cast<vcl::TComboBox*>(FindChildControl(Text, Group)) : nullptr;
}

// The pin group boxes of the digital page (pulse pins for the pulse module).
std::string PinGroupName(int Pin, uint8_t ProductType) {
  return (ProductType == productcodes::kTypePulse ? "egbPulsePIN" : "egbPIN") + std::to_string(Pin);
}

}  // namespace

// The controls are looked up on every call, because the answer for one command changes with the
// product type, AdditionalSensorKind and IepeGroupCode. Members of the result can be null, so
// callers test them.
TfrmMain::TGroupControls TfrmMain::GroupControlsOf(uint8_t Command) {
  // Inquiries are odd, configuration commands even: both name the same controls.
  const uint8_t c = Command | 1;
  TGroupControls g;
  auto combos = [&](const char* id, const char* rate) {
    g.Id = id ? Find<vcl::TComboBox>(id) : nullptr;
    g.Rate = rate ? Find<vcl::TComboBox>(rate) : nullptr;
  };
  switch (c) {
    case 161:
      combos("ecbADC_ID03", "ecbADC_Rate03");
      break;
    case 163:
      combos("ecbADC_ID47", "ecbADC_Rate47");
      break;
    case 165:
      combos("ecbTC_ID03", "ecbTC_Rate03");
      break;
    case 167:
      combos("ecbTC_ID47", "ecbTC_Rate47");
      break;
    case 169:
      combos("ecbDigit_ID_In", "ecbDigit_Rate_In");
      break;
    case 171:
    case 173:
    case 175: {
      // 171, 173 and 175 become pins 1, 2 and 3.
      const int pin = (c - 171) / 2 + 1;
      g.Group = Find<vcl::TWinControl>(PinGroupName(pin, DetectProductType()));
      combos(nullptr, nullptr);
      g.Id = Find<vcl::TComboBox>("ecbCAN_ID_IN" + std::to_string(pin));
      g.Rate = Find<vcl::TComboBox>("ecbPWM_Rate" + std::to_string(pin));
      break;
    }
    case 193:
      combos(
          DetectProductType() == productcodes::kTypePulse ? "ecbPulse_ID_Out" : "ecbDigit_ID_Out",
          nullptr);
      break;
    case 181:
      // The sensor kind decides whose controls are meant. Group codes 6 to 9 address one channel
      // each, so code 7 leads to ecbIEPE_ID1, while code 5 uses the controls shared by four
      // channels.
      if (AdditionalSensorKind == 1)
        combos("ecbRTD_ID03", "ecbRTD_Rate03");
      else if (AdditionalSensorKind == 2 && IepeGroupCode == 5)
        combos("ecbIEPE_ID03", "ecbIEPE_Rate03");
      else if (AdditionalSensorKind == 2 && IepeGroupCode >= 6 && IepeGroupCode <= 9)
        combos(("ecbIEPE_ID" + std::to_string(IepeGroupCode - 6)).c_str(),
               ("ecbIEPE_Rate" + std::to_string(IepeGroupCode - 6)).c_str());
      break;
    case 209:
      combos("ecbWakeUp", nullptr);
      break;
    case 211:
      combos("ecbSleep_ID", nullptr);
      break;
    default:
      break;
  }
  // A control the form does not name directly is the group's child by its part of a name.
  if (g.Group && !g.Id) g.Id = ChildCombo("_ID", g.Group);
  if (g.Group && !g.Rate) g.Rate = ChildCombo("_Rate", g.Group);
  return g;
}

// ---------------------------------------------------------------- reading

// The first live-measurement slot of a group inquiry; -1 for groups without one.
int32_t TfrmMain::LiveSlotOf(uint8_t Command) const {
  switch (Command) {
    case 161:
      return 0;
    case 163:
      return 4;
    case 165:
      return 8;
    case 167:
      return 12;
    case 169:
      return 78;
    case 171:
    case 173:
    case 175:
      // Each pin has one slot: 171 gives 16, 173 gives 17 and 175 gives 18.
      return 16 + (Command - 171) / 2;
    case 181:
      if (AdditionalSensorKind == 1) return 86;
      // Codes 6 to 9 have a slot of their own, so code 8 gives 92; other codes start at 90.
      if (AdditionalSensorKind == 2)
        return IepeGroupCode >= 6 && IepeGroupCode <= 9 ? 90 + IepeGroupCode - 6 : 90;
      return -1;
    default:
      return -1;
  }
}

// Sends one group inquiry and applies the answer. Without an answer it returns false before any
// control is touched, so the form keeps its earlier values.
bool TfrmMain::InquireChannelConfig(uint8_t Command) {
  const uint8_t nodeByte = static_cast<uint8_t>(GetNodeId());
  bool answered;
  PaceSlowBus();
  if (Command == 193)
    answered = SendCommand500ms(193, nodeByte);
  else if (Command == 181)
    answered = SendCommand500ms(181, nodeByte, GetAdditionalSensorsCode(-1, 0));
  else
    answered = SendInquiry(Command, nodeByte, 0, 0);
  if (!answered) return false;
  // The frames are taken and the node byte set before ApplyGroupReply, which reads everything
  // through GetReplyByte.
  TakeReplyFrames(!UsesCollectedReplies(Command));
  SetReplyNodeByte(Command);
  ApplyGroupReply(Command);
  return true;
}

// Writes a reply into the group's controls: bytes 1 to 4 hold the CAN identifier, byte 5 the rate
// code and byte 6 the flags. With ApplyReplies off, the identifier, rate, flags and output codes
// are not applied, but the two sleep replies still are.
void TfrmMain::ApplyGroupReply(uint8_t Command) {
  const TGroupControls g = GroupControlsOf(Command);
  // Stays set after the call; FixHighFrequencyInputs reads and changes the pin's function through
  // it.
  if (Command >= 171 && Command <= 175) InputFunctionCombo = ChildCombo("ecbFunction", g.Group);
  const int32_t node = GetNodeId();
  auto byte = [&](int pos) { return GetReplyByte(pos, node); };
  // Least significant byte first: 0x23, 0x01, 0, 0 is identifier 0x123.
  const uint32_t canId = static_cast<uint32_t>(byte(1)) | static_cast<uint32_t>(byte(2)) << 8 |
                         static_cast<uint32_t>(byte(3)) << 16 |
                         static_cast<uint32_t>(byte(4)) << 24;
  // Command 211 is left out because its own case sets the text while FillingControls is on.
  if (g.Id && ApplyReplies && Command != 211) g.Id->SetText(CanIdText(canId));
  const int32_t liveFirst = LiveSlotOf(Command);
  // The identifier is passed on for all slots of the group, four of them, or one for a
  // single-channel sensor group. Pins are left to the flag decode below, which knows their
  // function as well.
  if (MeasurementRunning && g.Id && liveFirst >= 0 && !(Command >= 171 && Command <= 175)) {
    const bool single = Command == 181 && AdditionalSensorKind == 2 && IepeGroupCode >= 6;
    for (int32_t slot = liveFirst; slot < liveFirst + (single ? 1 : 4); ++slot)
      Ops().SetLiveChannelInfo(slot, canId, 0, 0);
  }

  switch (Command) {
    case 193:
      if (ApplyReplies) DecodeDigitalOutputs(byte(6), byte(7));
      break;
    case 211: {
      // Values read are no edits: the click handlers only bring the dependent controls along.
      const bool filling = FillingControls;
      FillingControls = true;
      if (auto* deep = Find<vcl::TCheckBox>("ecbDeepSleep"))
        deep->SetChecked((byte(5) & 0x02) != 0);
      ecbDeepSleepClick(nullptr);
      if (g.Id) g.Id->SetText(CanIdText(canId));
      // The saved value is put back instead of false, so that a fill already running around this
      // call keeps its protection.
      FillingControls = filling;
      break;
    }
    case 215: {
      const bool filling = FillingControls;
      FillingControls = true;
      if (DetectProductType() == productcodes::kTypeBase) {
        // The mode counts from 1 in the reply and from 0 in the radio group, so a 0 leaves nothing
        // selected.
        if (auto* mode = Find<vcl::TRadioGroup>("ergSleepMode")) mode->SetItemIndex(byte(2) - 1);
        if (auto* time = Find<packs::TAdvEdit>("ae_PentrelSleepTime")) time->SetIntValue(byte(3));
        eSleepClick(nullptr);
      } else {
        // Only the value 2 means checked.
        if (auto* act = Find<vcl::TCheckBox>("ecbCANActivity")) act->SetChecked(byte(2) == 2);
        if (auto* time = Find<packs::TAdvEdit>("ae_SleepTime")) time->SetIntValue(byte(3));
        ecbCANActivityClick(nullptr);
      }
      FillingControls = filling;
      break;
    }
    default:
      break;
  }

  const bool grouped = (Command >= 161 && Command <= 175) || Command == 181;
  if (grouped && ApplyReplies) {
    const uint8_t rate = byte(5);
    if (g.Rate) {
      // The "Not Use" rate code is looked for in the digital input group alone; for other groups
      // the code always goes through the microsecond conversion.
      const String text = Command == 169 && rate == kRateCodeNotUse
                              ? String("Not Use")
                              : MicrosecondsToRateText(RateCodeToMicroseconds(rate));
      SelectComboItem(g.Rate, text);
      // The rate is passed on for the first slot of the group only, unlike the identifier above.
      if (MeasurementRunning && liveFirst >= 0 && Command != 169 &&
          !(Command >= 171 && Command <= 175))
        Ops().SetLiveChannelInfo(liveFirst, canId, 0,
                                 static_cast<unsigned>(RateCodeToMicroseconds(rate)));
    }
    const uint8_t flags = byte(6);
    // A set bit gives ByteOrder 0. The commit sets the same bit when the byte-order combo reads
    // "Intel".
    if (Command <= 167 || Command == 181) ByteOrder = (flags & 0x02) ? 0 : 1;
    if (Command >= 171) {
      // Item 0 belongs to a set bit, the same pairing the commit uses.
      if (auto* edge =
              g.Group ? dynamic_cast<vcl::TCustomRadioGroup*>(::FindChildControl("ergPWM", g.Group))
                      : nullptr)
        edge->SetItemIndex((flags & 0x04) ? 0 : 1);
      CurrentChannelFunction = 0;
      // The mark is set by DecodeDigitalOutputs, so the output inquiry 193 has to run before the
      // pin inquiries for it to count.
      const bool marked = InputFunctionCombo && InputFunctionCombo->Tag() == 1;
      // A pin the output decode made an output stays one unless the input says output too.
      if (!(marked && !(flags & 0x40))) {
        const uint8_t code = PinFunctionFromFlags(flags);
        CurrentChannelFunction = code;
        if (InputFunctionCombo) {
          String text;
          FunctionCodeToText(code, text);
          SelectComboItem(InputFunctionCombo, text);
        }
        if (MeasurementRunning) Ops().SetLiveChannelInfo(16 + (Command - 171) / 2, canId, code, 0);
      }
    }
  }
  // Switching ApplyReplies off holds for one reply; the next one is applied again unless it is
  // switched off anew.
  ApplyReplies = true;
}

// Removes the marks of an earlier read. A mark left behind would make ApplyGroupReply keep a pin
// as output although the new reply calls it an input.
void TfrmMain::ClearPinOutputMarks() {
  for (int pin = 1; pin <= 4; ++pin)
    if (auto* f = Find<vcl::TComboBox>("ecbFunction" + std::to_string(pin))) f->SetTag(0);
}

// Each pin has a four-bit code, pin 1 in the low half of Low and pin 4 in the high half of High.
// Low = 0x32 means code 2 for pin 1 and code 3 for pin 2.
void TfrmMain::DecodeDigitalOutputs(uint8_t Low, uint8_t High) {
  const uint8_t values[4] = {static_cast<uint8_t>(Low & 0x0F), static_cast<uint8_t>(Low >> 4),
                             static_cast<uint8_t>(High & 0x0F), static_cast<uint8_t>(High >> 4)};
  for (int pin = 1; pin <= 4; ++pin) {
    const uint8_t v = values[pin - 1];
    // Codes 0 and 1 leave the pin's function and its mark untouched, so the pin inquiry decides
    // about it.
    if (v <= 1) continue;
    auto* group = Find<vcl::TWinControl>("egbPIN" + std::to_string(pin));
    vcl::TComboBox* function = ChildCombo("ecbFunction", group);
    if (!function) continue;
    const uint8_t code = OutputCodeFunction(v);
    // A code without a function shows the first item, yet the pin is still marked as an output
    // below.
    if (code == 0) {
      function->SetItemIndex(function->Items().Count() > 0 ? 0 : -1);
    } else {
      String text;
      FunctionCodeToText(code, text);
      // An output function the pin's list lacks joins it: shown as "Not Use" it would be
      // written back as such by the next Commit.
      if (function->Items().IndexOf(text) < 0) function->Items().Add(text);
      SelectComboItem(function, text);
    }
    // Tells the pin inquiry that follows not to overwrite the function with an input one.
    function->SetTag(1);
    // Codes 2 and 3 are one function in two output modes, mode items 0 and 1.
    if (v == 2 || v == 3) {
      vcl::TComboBox* mode = ChildCombo("ecbMode_Out", group);
      if (mode && mode->Items().Count() > v - 2) mode->SetItemIndex(v - 2);
    }
  }
}

// Reads the hardware range, then the software range of eight channels. It stops at the first
// failed exchange and returns false, with the combos handled until then already changed.
bool TfrmMain::InquireAdcRanges() {
  CollectedReplies = false;
  const uint8_t node = static_cast<uint8_t>(GetNodeId());
  if (!SendCommand500ms(243, node)) return false;
  const int hw = GetReplyByte(2, 0);
  if (ecbHwRange) {
    // Items are found by the text they contain, so the list may add words around "Range" and the
    // number. Without a match the selection stays.
    const std::string want = "Range " + std::to_string(hw);
    for (int i = 0; i < ecbHwRange->Items().Count(); ++i)
      if (ecbHwRange->Items()[i].find(want) != std::string::npos) {
        ecbHwRange->SetItemIndex(i);
        break;
      }
  }
  auto* ranges = Find<vcl::TWinControl>("egbSwRanges");
  for (int n = 0; n < 8; ++n) {
    if (!SendCommandChecked(245, node, static_cast<uint8_t>(n))) return false;
    // The reply counts from 0 and the list from 1: a 0 selects "Range 1". CommitAdcRanges
    // subtracts the 1 again.
    const int range = GetReplyByte(3, 0) + 1;
    vcl::TComboBox* combo = ChildCombo("ecbSR_ADC_" + std::to_string(n), ranges);
    if (!combo) continue;
    const std::string want = "Range " + std::to_string(range);
    for (int i = 0; i < combo->Items().Count(); ++i)
      if (combo->Items()[i].find(want) != std::string::npos) {
        combo->SetItemIndex(i);
        break;
      }
  }
  return true;
}

bool TfrmMain::InquireTcType() {
  CollectedReplies = false;
  if (!SendCommand500ms(247, static_cast<uint8_t>(GetNodeId()))) return false;
  // The type counts from 1, so a reply of 0 clears the selection.
  if (ThermocoupleTypeCombo) ThermocoupleTypeCombo->SetItemIndex(GetReplyByte(2, 0) - 1);
  return true;
}

void TfrmMain::ApplyByteOrder() {
  if (auto* endian = Find<vcl::TComboBox>("ecbEndian")) {
    // The handler is taken off while the value is shown, so that showing it cannot run the change
    // handler as if the user had picked it.
    const vcl::TNotifyEvent handler = endian->OnChange;
    endian->OnChange = nullptr;
    endian->SetItemIndex(ByteOrder);
    endian->OnChange = handler;
  }
}

// ---------------------------------------------------------------- writing

bool TfrmMain::IsRateTooFast(int32_t BitRateKbit, int32_t PeriodUs) {
  // A period of a millisecond or more passes at any bit rate.
  if (PeriodUs >= 1000) return false;
  // Below a millisecond only the listed periods pass, by exact match: 200 us is allowed at 500
  // kbit/s but not at 250, and 300 us at none. An unlisted bit rate allows no such period.
  switch (BitRateKbit) {
    case 250:
      return PeriodUs != 500;
    case 500:
      return PeriodUs != 500 && PeriodUs != 200;
    case 1000:
      return PeriodUs != 500 && PeriodUs != 200 && PeriodUs != 100;
    default:
      return true;
  }
}

// Decides whether a group may send while an ADC group runs at a rate given in microseconds. If
// ADC03 is fast, only command 160 may send, joined by 162 when ADC47 is fast too; if only ADC47 is
// fast, only 162 may. Every other group gets false and is still configured, but without its
// transmit flag.
bool TfrmMain::GroupMayTransmit(uint8_t Command) {
  auto* r03 = Find<vcl::TComboBox>("ecbADC_Rate03");
  auto* r47 = Find<vcl::TComboBox>("ecbADC_Rate47");
  const bool fast03 = r03 && r03->Text().find("us") != std::string::npos;
  // A disabled ADC47 rate does not count unless Adc47RateForced is set. AdjustAdcRatesToBitRate
  // uses this to take ADC47 out.
  const bool fast47 =
      r47 && (r47->Enabled() || Adc47RateForced) && r47->Text().find("us") != std::string::npos;
  if (!fast03 && !fast47) return true;
  // Raised for any command once a fast rate is found, also for a group that may send.
  RateCheckPending = true;
  if (fast03) {
    // The notes are written for commands 160 and 162 only, so a commit of all groups does not
    // repeat them for each one.
    if (Command == 160) {
      lbDummy->Items().Add("To prevent CAN overloading,");
      const uint32_t period = RateTextToMicroseconds(r03->Text());
      // Changes only the wording of the note; the return value is the same.
      if ((BusBitRateIndex == 0 && period == 100) || (BusBitRateIndex == 1 && period == 200))
        lbDummy->Items().Add("only ADC0 and ADC1 channels will be transmitted.");
      else if (!fast47)
        lbDummy->Items().Add("only ADC03 channels will be transmitted.");
    } else if (Command == 162 && fast47) {
      lbDummy->Items().Add("only ADC03 and ADC47");
      lbDummy->Items().Add("channels will be transmitted.");
    }
    return Command == 160 || (Command == 162 && fast47);
  }
  if (Command == 162) {
    lbDummy->Items().Add("To prevent CAN overloading,");
    lbDummy->Items().Add("only ADC47 channels will be transmitted.");
  }
  return Command == 162;
}

// Packs the four pin codes in the layout DecodeDigitalOutputs takes apart: codes 2, 3, 0, 0 give
// Low = 0x32 and High = 0. A pin whose function combo is not found stays 0.
void TfrmMain::EncodeDigitalOutputs(uint8_t& Low, uint8_t& High) {
  const uint8_t type = DetectProductType();
  uint8_t codes[4] = {};
  for (int pin = 1; pin <= 4; ++pin) {
    auto* group = Find<vcl::TWinControl>(PinGroupName(pin, type));
    vcl::TComboBox* function = ChildCombo("ecbFunction", group);
    if (!function) continue;
    const uint8_t fn = FunctionTextToCode(function->Text());
    vcl::TComboBox* mode = ChildCombo("ecbMode_Out", group);
    // No selected mode is -1 and counts as mode 0.
    const int modeIndex = mode ? std::max(0, mode->ItemIndex()) : 0;
    codes[pin - 1] = OutputFunctionCode(fn, type == productcodes::kTypeUnknown ? 0 : modeIndex);
  }
  Low = static_cast<uint8_t>(codes[1] << 4 | codes[0]);
  High = static_cast<uint8_t>(codes[3] << 4 | codes[2]);
}

// Builds and sends one group's configuration from the form. A false result has two meanings: a
// group skipped for its function or an empty identifier leaves CommitFailures alone, a failed send
// raises it.
bool TfrmMain::CommitChannelGroup(uint8_t Command) {
  const uint8_t type = DetectProductType();
  TGroupControls g = GroupControlsOf(Command);
  if (type == productcodes::kTypePulse && g.Group && !g.Rate)
    g.Rate = ChildCombo("_Pattern", g.Group);
  vcl::TComboBox* function = ChildCombo("ecbFunction", g.Group);
  // For these two product types a pin group is written only when its function code is 13.
  if ((type == productcodes::kTypePulse || type == productcodes::kTypeUnknown) && function &&
      FunctionTextToCode(function->Text()) != 13)
    return false;
  if (!g.Id || vcl::Trim(g.Id->Text()).empty()) return false;
  const uint32_t id = static_cast<uint32_t>(GetComboHexValue(g.Id));
  const uint8_t id0 = id & 0xFF, id1 = id >> 8 & 0xFF, id2 = id >> 16 & 0xFF, id3 = id >> 24 & 0xFF;

  // Group flags.
  uint8_t flags = 0;
  // Bit 0x80 is the transmit flag; the output group gets it only when PinOutputsUsed is set.
  if (Command == 192) {
    if (PinOutputsUsed) flags |= 0x80;
  } else {
    auto* endian = Find<vcl::TComboBox>("ecbEndian");
    if (endian && endian->Text() == "Intel") flags |= 0x02;
    // The digital input group is switched off by its rate text, and it is still sent so that the
    // module learns of it.
    if (Command == 168)
      flags |= (g.Rate && g.Rate->Text() == "Not Use") ? 0 : 0x80;
    else
      flags |= 0x80;
    if (Command >= 170 && Command <= 174) {
      auto* edge =
          g.Group ? dynamic_cast<vcl::TCustomRadioGroup*>(::FindChildControl("ergPWM", g.Group))
                  : nullptr;
      if (edge && edge->ItemIndex() == 0) flags |= 0x04;
      // Gets the flags collected so far and returns the complete byte, so the byte order, transmit
      // and edge bits must be in place before.
      if (function) flags = PinFlagsForFunction(flags, FunctionTextToCode(function->Text()));
    }
  }
  // Comes last because it takes away a transmit bit set above: 0x82 becomes 0x02. The call also
  // raises RateCheckPending, so it is needed even where the flags are not sent.
  if (!GroupMayTransmit(Command)) flags &= 0x7F;

  const uint8_t node = static_cast<uint8_t>(GetNodeId());
  bool ok;
  PaceSlowBus();
  switch (Command) {
    case 192: {
      uint8_t low = 0, high = 0;
      EncodeDigitalOutputs(low, high);
      ok = SendCommandChecked(192, id0, id1, id2, id3, flags, low, high);
      break;
    }
    case 208:
      ok = SendCommandChecked(208, id0, id1, id2, id3, 2, 0, 0);
      break;
    case 210: {
      auto* deep = Find<vcl::TCheckBox>("ecbDeepSleep");
      // Bit 0x02 is the deep-sleep bit the 211 reply is tested for: checked sends 0x2A, unchecked
      // 0x28.
      const uint8_t sleep = static_cast<uint8_t>(0x28 | (deep && deep->Checked() ? 0x02 : 0));
      ok = SendCommandChecked(210, id0, id1, id2, id3, sleep, 0, 0);
      break;
    }
    default: {
      // A group without a rate combo sends rate code 0.
      const uint8_t rate = g.Rate ? RateTextToCode(g.Rate->Text()) : 0;
      const uint8_t board = Command == 180 ? GetAdditionalSensorsCode(-1, 0) : 0;
      ok = SendConfigCommand(Command, id0, id1, id2, id3, rate, flags, board);
      break;
    }
  }
  (void)node;
  if (!ok) ++CommitFailures;
  return ok;
}

// Writes the hardware range and then eight software ranges, ending at the first failed send.
// However far it got, a failure adds one to CommitFailures.
bool TfrmMain::CommitAdcRanges() {
  const uint8_t node = static_cast<uint8_t>(GetNodeId());
  const int32_t hw = ecbHwRange ? ComboNumber(ecbHwRange, 1) : 1;
  bool ok = SendCommandChecked(242, node, static_cast<uint8_t>(hw));
  auto* ranges = Find<vcl::TWinControl>("egbSwRanges");
  for (int n = 0; n < 8 && ok; ++n) {
    vcl::TComboBox* combo = ChildCombo("ecbSR_ADC_" + std::to_string(n), ranges);
    // Without a combo range 3 is used, which goes out as 2 because the module counts from 0.
    const int32_t range = combo ? ComboNumber(combo, 3) : 3;
    ok = SendCommandChecked(244, node, static_cast<uint8_t>(n), static_cast<uint8_t>(range - 1));
  }
  if (!ok) ++CommitFailures;
  return ok;
}

bool TfrmMain::CommitTcType() {
  // Without a combo type 1 is sent; with a combo that has no selection the index is -1 and 0 is
  // sent.
  const int index = ThermocoupleTypeCombo ? ThermocoupleTypeCombo->ItemIndex() : 0;
  const bool ok =
      SendCommandChecked(246, static_cast<uint8_t>(GetNodeId()), static_cast<uint8_t>(index + 1));
  if (!ok) ++CommitFailures;
  return ok;
}

void TfrmMain::SendAdditionalBoard() {
  uint8_t code = AdditionalSensorKind;
  // Kind 2 is sent as 3 when IepeTransmitMode is 1; AdditionalSensorKind itself stays 2, as the
  // control lookup depends on it.
  if (AdditionalSensorKind == 2 && IepeTransmitMode == 1) code = 3;
  SendCommandNoReply(148, code);
}

// ---------------------------------------------------------------- layer-setting services

void TfrmMain::SelectNodeBySerial(size_t Entry) {
  if (Entry >= NodeList.size()) return;
  // The marks are sized only when needed. Growing them here makes the write below valid and leaves
  // new entries unselected.
  if (NodeSelected.size() < NodeList.size()) NodeSelected.resize(NodeList.size(), false);
  const uint32_t serial = NodeList[Entry].Serial;
  // The serial number goes out least significant byte first.
  SendCommandNoReply(67, static_cast<uint8_t>(serial), static_cast<uint8_t>(serial >> 8),
                     static_cast<uint8_t>(serial >> 16), static_cast<uint8_t>(serial >> 24));
  NodeSelected[Entry] = true;
}

// An entry beyond the marks counts as not selected, since NodeSelected may be shorter than
// NodeList.
bool TfrmMain::NodeIsSelected(size_t Entry) const {
  return Entry < NodeSelected.size() && NodeSelected[Entry];
}

// Brings the node being worked on into configuration mode and does nothing for a node already
// marked, so it can be called before each access. With several nodes the selection goes by serial
// number; otherwise one command addresses the bus.
void TfrmMain::SwitchToConfigMode(bool WithPrefix) {
  PrepareCommandRecord(0x7E5);
  if (MultiNode && !NodeList.empty()) {
    // During automatic assignment the node comes from AssignNode and not from the form.
    const int32_t node = AutoAssigning ? AssignNode : GetNodeId();
    if (WithPrefix) SendCommandNoReply(4, 92);
    for (size_t i = 0; i < NodeList.size(); ++i)
      if (NodeList[i].NodeId == node && !NodeIsSelected(i)) SelectNodeBySerial(i);
    return;
  }
  // Entry 0 stands for the only node here. With an empty list nothing can be marked, and the
  // command is sent on every call.
  if (NodeIsSelected(0)) return;
  SendCommandNoReply(4, 1);
  if (!NodeList.empty()) {
    if (NodeSelected.size() < NodeList.size()) NodeSelected.resize(NodeList.size(), false);
    NodeSelected[0] = true;
  }
}

void TfrmMain::SwitchAllToOperation() {
  SendCommandNoReply(4, 0);
  // All marks fall together, otherwise SwitchToConfigMode would take the nodes for selected and
  // skip them.
  NodeSelected.assign(NodeList.size(), false);
  win::Sleep(300);
}

void TfrmMain::SelectNodesExcept(int32_t NodeId) {
  if (!MultiNode) return;
  // Everything is released first, so that the node to be left out is not still selected from
  // before.
  SwitchAllToOperation();
  for (size_t i = 0; i < NodeList.size(); ++i)
    if (NodeList[i].NodeId != NodeId) SelectNodeBySerial(i);
}

// Selects all nodes but one after a fast rate was found. It acts once per raised RateCheckPending
// and leaves the flag alone when there is only one node. A negative Node keeps the node of the
// form.
void TfrmMain::SilenceOtherNodes(int32_t Node) {
  if (!MultiNode || !RateCheckPending) return;
  win::Sleep(1000);
  const int32_t keep = Node < 0 ? GetNodeId() : Node;
  for (size_t i = 0; i < NodeList.size(); ++i)
    if (NodeList[i].NodeId != keep && !NodeIsSelected(i)) SelectNodeBySerial(i);
  RateCheckPending = false;
}

void TfrmMain::AdjustAdcRatesToBitRate() {
  auto* r03 = Find<vcl::TComboBox>("ecbADC_Rate03");
  auto* r47 = Find<vcl::TComboBox>("ecbADC_Rate47");
  // Item 2 is the fallback when the list has no "1 ms" entry.
  const int oneMs = r03 && r03->Items().IndexOf("1 ms") >= 0 ? r03->Items().IndexOf("1 ms") : 2;
  auto select = [](vcl::TComboBox* c, int i) {
    if (c && i >= 0 && i < c->Items().Count()) c->SetItemIndex(i);
  };
  auto selectText = [](vcl::TComboBox* c, const char* t) {
    if (c && c->Items().IndexOf(t) >= 0)
      c->SetItemIndex(c->Items().IndexOf(t));
    else if (c)
      c->SetText(t);
  };
  // The general fallback to 1 ms comes first and the special cases below may replace it: 200 us at
  // 250 kbit/s is set to 1 ms here and then to 500 us.
  if (IsRateTooFast(BusBitRateKbit, AdcRate03Us)) select(r03, oneMs);
  if (IsRateTooFast(BusBitRateKbit, AdcRate47Us))
    select(r47, r47 && r47->Items().IndexOf("1 ms") >= 0 ? r47->Items().IndexOf("1 ms") : 2);
  if (AdcRate03Us == 200 && (BusBitRateKbit == 1000 || BusBitRateKbit == 500)) {
    selectText(r03, "200 us");
    Adc47RateForced = false;
  } else if (AdcRate03Us == 200 && BusBitRateKbit == 250) {
    selectText(r03, "500 us");
    Adc47RateForced = false;
  } else if (AdcRate03Us == 500 && AdcRate47Us == 500 && BusBitRateKbit == 500) {
    // Both groups at 500 us are too much for this bit rate. With the combo disabled and not
    // forced, GroupMayTransmit no longer counts ADC47, and the commit lets only ADC03 send.
    if (r47) r47->SetEnabled(false);
    Adc47RateForced = false;
  }
  epbCommitClick(nullptr);
  // Cleared after the commit, so a flag raised on the way does not make SilenceOtherNodes act
  // later.
  RateCheckPending = false;
}

// Changes pins with function code 6 to "Frequency", one at a time, with the status log off
// meanwhile.
void TfrmMain::FixHighFrequencyInputs() {
  SwitchToConfigMode(true);
  SetStatusLogEnabled(false);
  bool rewritten = false;
  for (uint8_t command : {170, 172, 174}) {
    // The inquiry fills the identifier, rate and flags that the commit sends back, so a pin that
    // does not answer is passed over and not written with old values. Command 170 is inquired with
    // 171.
    if (!InquireChannelConfig(static_cast<uint8_t>(command + 1)) || !InputFunctionCombo) continue;
    if (FunctionTextToCode(InputFunctionCombo->Text()) != 6) continue;
    SelectComboItem(InputFunctionCombo, "Frequency");
    CommitChannelGroup(command);
    rewritten = true;
  }
  // Sent once after all pins, and only if one of them was changed.
  if (rewritten) SendCommandNoReply(23);
  SwitchAllToOperation();
  HighFrequencyRepairPending = false;
  SetStatusLogEnabled(true);
}

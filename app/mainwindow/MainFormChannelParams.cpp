// Per-channel commands: the channel's CAN ID and use bit (177 reads, 176 writes) and its
// parameters (179 reads, 178 writes) for every product that has them. The group box of the
// channel comes from the parameter-error context; the controls are found inside it by name.
// The decodes and encodes of the output channels and the 48-channel module are in
// MainFormChannelTypes.cpp.
#include <cstdio>

#include "calibration/ConvTableManager.h"
#include "module/RateCodes.h"
#include "module/ChannelCodes.h"
#include "module/ControlWalks.h"
#include "module/ErrorManager.h"
#include "mainwindow/MainForm.h"
#include "sim/ProductCodes.h"

using namespace productcodes;

namespace {

bool IsThermoModule(uint8_t Type) {
  return Type == kTypeThermo8 || Type == kTypeThermo16 || Type == kTypeThermo32;
}

// Selects Text when the list holds it; otherwise the combo keeps its selection.
void SelectText(vcl::TComboBox* Combo, const std::string& Text) {
  if (!Combo) return;
  const int i = Combo->Items().IndexOf(Text);
  if (i >= 0) Combo->SetItemIndex(i);
}

// Module codes start at 1 and callers pass the code less one, so a code of 0 arrives as -1 and
// changes nothing.
void SelectBounded(vcl::TComboBox* Combo, int Item) {
  if (Combo && Item >= 0 && Item < Combo->Items().Count()) Combo->SetItemIndex(Item);
}

constexpr uint8_t kErrorStatus = 255;

// The channel kinds that have a rate combo; for them "Not Use" is an item of the rate list.
bool RateKind(uint8_t Kind) { return Kind == 0 || Kind == 1 || Kind == 3 || Kind == 6; }

}  // namespace

// Lists the first slot of each group of four: 8 channels give 8 and 12, 16 channels add 40 and 44,
// 32 channels add four more. The slots jump from 15 to 40, so they cannot be counted through.
std::vector<int32_t> TfrmMain::ThermoGroupChannels(uint8_t ProductType) {
  std::vector<int32_t> list{8, 12};
  if (ProductType == kTypeThermo16 || ProductType == kTypeThermo32)
    list.insert(list.end(), {40, 44});
  if (ProductType == kTypeThermo32) list.insert(list.end(), {48, 52, 56, 60});
  return list;
}

vcl::TWinControl* TfrmMain::ThermoGroupOf(int32_t Channel) {
  // Each entry covers four slots from first on: slot 46 lies in 44 to 47 and gives
  // "egbOstrelxxTC1215". The first slots must agree with ThermoGroupChannels.
  static const struct {
    int32_t first;
    const char* group;
  } kGroups[] = {{8, "egbOstrelxxTC03"},    {12, "egbOstrelxxTC47"},   {40, "egbOstrelxxTC811"},
                 {44, "egbOstrelxxTC1215"}, {48, "egbOstrelxxTC1619"}, {52, "egbOstrelxxTC2023"},
                 {56, "egbOstrelxxTC2427"}, {60, "egbOstrelxxTC2831"}};
  for (const auto& g : kGroups)
    if (Channel >= g.first && Channel < g.first + 4) return Find<vcl::TWinControl>(g.group);
  return nullptr;
}

// Gives null when no group is set, when nothing is found, or when the control found is not a
// combo. SetParamErrorContext must have run for the channel, or the search takes place in the
// wrong group.
vcl::TComboBox* TfrmMain::ContextCombo(std::string_view Text) const {
  return ParameterGroup ? dynamic_cast<vcl::TComboBox*>(::FindChildControl(Text, ParameterGroup))
                        : nullptr;
}

vcl::TControl* TfrmMain::ContextControl(std::string_view Text) const {
  return ParameterGroup ? ::FindChildControl(Text, ParameterGroup) : nullptr;
}

// The control whose text says whether the channel is in use: the rate for the analog kinds,
// the function for pins and output channels.
vcl::TComboBox* TfrmMain::ChannelUseCombo(int32_t Channel) const {
  const uint8_t kind = ChannelKindOf(Channel);
  if (RateKind(kind)) return ContextCombo("_Rate");
  if (kind == ckOutput) return ContextCombo("ecbSVFunction");
  // A pulse pin's function combo is its "ecbPulseFunction": with it "Not Use" survives a write
  // and a read.
  if (auto* f = ContextCombo("ecbFunction")) return f;
  return ContextCombo("ecbPulseFunction");
}

// Run after a successful send: it takes in the reply frames, and only then can the reply bytes be
// read. Byte 1 is the status, and any value other than 255 counts as an answer.
bool TfrmMain::AnswerFailed(int32_t Node) {
  CollectedReplies = false;
  TakeReplyFrames(true);
  return GetReplyByte(1, Node) == kErrorStatus;
}

// Reads ID and use bit of one channel. Run it before the channel's parameters, because they depend
// on ChannelUnused, which the reply sets.
bool TfrmMain::InquireChannelId(int32_t Channel, int32_t Node) {
  SetParamErrorContext(Channel, -1);
  // Zero or a negative Node stands for the form's own module.
  const uint8_t node = static_cast<uint8_t>(Node > 0 ? Node : GetNodeId());
  PaceSlowBus();
  if (!SendCommand500ms(177, node, static_cast<uint8_t>(Channel))) return false;
  if (AnswerFailed(node)) return false;
  ApplyChannelIdReply(Channel, node);
  // Set again once the reply is handled, so a caller that cleared it holds back the display of one
  // reply. The failure returns above leave it as it was.
  ApplyReplies = true;
  return true;
}

void TfrmMain::ApplyChannelIdReply(int32_t Channel, int32_t Node) {
  // Makes the method usable for a reply that arrives without a context set by InquireChannelId.
  if (!ParameterGroup) SetParamErrorContext(Channel, -1);
  auto byte = [&](int pos) { return static_cast<uint32_t>(GetReplyByte(pos, Node)); };
  // The ID comes low byte first: A0 01 00 00 is 0x1A0.
  const uint32_t canId = byte(3) | byte(4) << 8 | byte(5) << 16 | byte(6) << 24;
  if (auto* id = ContextCombo("_ID"); id && ApplyReplies) {
    // The list keeps the ID; the text stays as read (at least two hex digits).
    id->SetText(CanIdText(canId));
    InsertIdSorted(id, id->Text());
    LastChannelCanId = canId;
  }
  // The top bit of byte 7 is the use flag, the same 0x80 that CommitChannelId sends last.
  const bool used = (byte(7) & 0x80) != 0;
  const uint8_t kind = ChannelKindOf(Channel);
  // One ID serves a whole group, so while measuring it is passed on for four slots, or for three
  // with kind 6: channel 72 covers 72 to 74. This happens even when the reply is not shown.
  if (MeasurementRunning && (kind == 0 || kind == 1 || kind == 6))
    for (int32_t slot = Channel; slot <= Channel + (kind == 6 ? 2 : 3); ++slot)
      Ops().SetLiveChannelInfo(slot, canId, 0, 0);
  // An analog output shows its use in a check box and leaves ChannelUnused alone.
  if (ContextIsDac) {
    if (auto* use = dynamic_cast<vcl::TCheckBox*>(ContextControl("_Use")); use && ApplyReplies)
      use->SetChecked(used);
    return;
  }
  if (!(ContextIsPin || ContextIsAccelerometer || ContextIsAnalog || ContextIsOutput)) return;
  ChannelUnused = false;
  vcl::TComboBox* function = ChannelUseCombo(Channel);
  // Saved before "Not Use" may replace the selection, so the earlier function text is not lost.
  FunctionTextBefore = function ? function->Text() : std::string();
  if (!used) {
    // The display follows ApplyReplies, but ChannelUnused is set either way because later
    // parameter reads depend on it.
    if (ApplyReplies) SelectText(function, "Not Use");
    ChannelUnused = true;
  }
}

// Returns false both for a failed read and for a parameter that is deliberately not read, so false
// alone does not prove an error.
bool TfrmMain::InquireChannelParameters(int32_t Channel, uint8_t ParamType) {
  const uint8_t type = DetectProductType();
  const uint8_t kind = ChannelKindOf(Channel);
  // The rate of an analog channel that is not in use is not read.
  if (ParamType == 2 && ChannelUnused && (kind == 0 || kind == 1 || kind == 6)) return false;
  // An output channel has many parameters, and OutputParamWanted decides which of them are read at
  // all.
  if (type == kTypeVoltageOutput && Channel >= 32 && Channel <= 39 && !OutputParamWanted(ParamType))
    return false;
  SetParamErrorContext(Channel, ParamType);
  const uint8_t node = static_cast<uint8_t>(GetNodeId());
  PaceSlowBus();
  if (!SendCommand500ms(179, node, static_cast<uint8_t>(Channel), ParamType)) return false;
  if (AnswerFailed(node)) return false;
  const uint8_t pinFunction = ApplyChannelParamReply(Channel, ParamType, node);
  // Codes 0 (nothing decoded) and 1 (not in use) need no further reads; the codes from 5 up do.
  if (pinFunction >= 5 && ContextIsPin && Channel != 72 && type != kType48Channel)
    return ReadPinDetails(Channel, pinFunction);
  return true;
}

// Shows one parameter in its control and returns the function code of a pulse pin, or 0 in all
// other cases. While ApplyReplies is off nothing is decoded, so InquireChannelParameters reads no
// pin details either.
uint8_t TfrmMain::ApplyChannelParamReply(int32_t Channel, uint8_t ParamType, int32_t Node) {
  if (!ApplyReplies) return 0;
  const uint8_t type = DetectProductType();
  if (!ParameterGroup) SetParamErrorContext(Channel, ParamType);
  auto byte = [&](int pos) { return static_cast<uint32_t>(GetReplyByte(pos, Node)); };
  // Low byte first. For parameter 2 this is the period in microseconds: A0 86 01 00 is 100000,
  // which is 100 ms.
  const uint32_t value = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
  // Tested before the product type, so the accelerometer is decoded alike for each product that
  // has one.
  if (Channel == 72) {
    if (ParamType == 2) SelectText(ContextCombo("_Rate"), MicrosecondsToRateText(value));
    if (ParamType == 8) {
      auto* scale = Find<vcl::TComboBox>("ecbAccelerometer_Scale");
      // Code 1 is the first item. A code outside the list leaves the selection, and the field
      // below then takes the index still selected.
      SelectBounded(scale, static_cast<int>(byte(4)) - 1);
      if (scale) AccelerometerScale = scale->ItemIndex();
    }
    return 0;
  }
  if (IsThermoModule(type)) {
    switch (ParamType) {
      case 0:
        // Bit 0 of byte 6 set means byte order 0. AnalogLayout writes the same bit: 0xC7 for order
        // 0 and 0xC6 otherwise.
        ByteOrder = (byte(6) & 1) ? 0 : 1;
        break;
      case 2:
        SelectText(ContextCombo("_Rate"), MicrosecondsToRateText(value));
        break;
      case 8:
        // Searched in the whole form instead of the channel's group, since one type combo serves
        // all groups of the module.
        SelectBounded(Find<vcl::TComboBox>("ecbOstrelxxTCType"), static_cast<int>(byte(4)) - 1);
        break;
      default:
        break;
    }
    return 0;
  }
  if (type == kTypeVoltageOutput) {
    if (Channel >= 32 && Channel <= 39) DecodeOutputParam(Channel - 32, ParamType, Node);
    return 0;
  }
  if (type == kType48Channel) {
    Decode48ChannelParam(Channel, ParamType, Node);
    return 0;
  }
  // For a pulse pin parameter 0 alone is decoded here; ReadPinDetails handles the reads that
  // follow.
  if (!ContextIsPin || ParamType != 0) return 0;
  auto* function = ContextCombo("ecbPulseFunction");
  if (!function) return 0;
  uint8_t f = 0;
  // Reverses the codes CommitPinParameter writes into its second byte. Two codes are ambiguous:
  // 128 is function 1 or 16, settled by the use bit read before, and 130 is function 5 or 17,
  // settled later by ReadPinDetails.
  switch (byte(5)) {
    case 128:
      f = ChannelUnused ? 1 : 16;
      break;
    case 130:
      f = 5;
      break;
    case 131:
      f = 15;
      break;
    case 132:
      f = 13;
      break;
    default:
      break;
  }
  // An unknown code leaves the selected function as it is.
  if (f == 0) return 0;
  vcl::String text;
  FunctionCodeToText(f, text);
  SelectComboItem(function, text);
  CurrentChannelFunction = f;
  return f;
}

// The further reads of a pulse pin: the pause level (parameter 1), the pattern (9 to 11) and
// frequency and duty cycle (8); each only while the reads before it succeeded.
bool TfrmMain::ReadPinDetails(int32_t Channel, uint8_t Function) {
  const uint8_t node = static_cast<uint8_t>(GetNodeId());
  // Sends one read and takes in its reply. The first read uses the plain send, the later ones the
  // checked send.
  auto read = [&](uint8_t p, bool checked) {
    PaceSlowBus();
    const bool ok = checked ? SendCommandChecked(179, node, static_cast<uint8_t>(Channel), p)
                            : SendCommand500ms(179, node, static_cast<uint8_t>(Channel), p);
    return ok && !AnswerFailed(node);
  };
  // Reads the latest reply, so the bytes of one read must be used before the next read is sent.
  auto byte = [&](int pos) { return GetReplyByte(pos, node); };
  if (!read(1, false)) return false;
  auto* function = ContextCombo("ecbPulseFunction");
  // Functions 5 and 17 share code 130 in parameter 0. The first byte of parameter 1 tells them
  // apart: it is 11 for function 17.
  if (Function == 5 && byte(4) == 11) {
    Function = 17;
    vcl::String text;
    FunctionCodeToText(17, text);
    SelectComboItem(function, text);
    CurrentChannelFunction = 17;
  }
  // Bit 0x04 selects the first item and 0x08 the second; with neither set the selection stays.
  if (auto* pause = dynamic_cast<vcl::TRadioGroup*>(ContextControl("ergPulse"))) {
    if (byte(6) & 0x04) pause->SetItemIndex(0);
    if (byte(6) & 0x08) pause->SetItemIndex(1);
  }
  // A channel below 16 turns into a huge unsigned index, which the size check below rejects.
  const size_t entry = static_cast<size_t>(Channel - 16);
  if (Function == 15 && entry < PatternEntries.size()) {
    if (!read(9, true)) return false;
    // Entry 0 holds the length, entries 1 to 4 the low four bytes and 5 to 8 the high four.
    // CommitPinParameter sends them from the same places.
    PatternEntries[entry][0] = byte(4);
    if (!read(10, true)) return false;
    for (int i = 0; i < 4; ++i) PatternEntries[entry][1 + i] = byte(4 + i);
    if (!read(11, true)) return false;
    for (int i = 0; i < 4; ++i) PatternEntries[entry][5 + i] = byte(4 + i);
    // Drawn after all three parts have arrived, so no half-read pattern is displayed.
    ShowChannelPattern(Channel);
  }
  if (!read(8, true)) return false;
  // The frequency is a 16-bit value, low byte first: E8 03 is 1000.
  if (auto* freq = dynamic_cast<packs::TAdvEdit*>(ContextControl("Frequency")))
    freq->SetIntValue(byte(4) | byte(5) << 8);
  // A duty cycle of 0 in the reply is shown as 50.
  if (auto* duty = dynamic_cast<packs::TAdvEdit*>(ContextControl("DutyCycle")))
    duty->SetIntValue(byte(7) == 0 ? 50 : byte(7));
  return true;
}

// Writes ID and use bit. Without an ID combo or with an empty text nothing is sent, and
// CommitFailures does not count it.
bool TfrmMain::CommitChannelId(int32_t Channel) {
  SetParamErrorContext(Channel, -1);
  auto* idCombo = ContextCombo("_ID");
  if (!idCombo) return false;
  const std::string text = vcl::Trim(idCombo->Text());
  if (text.empty()) return false;
  // Base 16 accepts the text with or without "0x": "0x1A0" and "1A0" both give 416.
  const uint32_t canId = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  uint8_t use = 0;
  if (ContextIsDac) {
    if (auto* box = dynamic_cast<vcl::TCheckBox*>(ContextControl("_Use")); box && box->Checked())
      use = 0x80;
  } else if (ContextIsPin || ContextIsAccelerometer || ContextIsAnalog || ContextIsOutput) {
    // The digital outputs have no function or rate to look at, so they count as in use while their
    // ID combo is enabled.
    if (ChannelKindOf(Channel) == ckOutputControl) {
      auto* out = Find<vcl::TControl>("ecbDigit_ID_Out");
      if (out && out->Enabled()) use = 0x80;
    } else {
      auto* f = ChannelUseCombo(Channel);
      // Code 1 is the function text of an unused channel. A channel without such a combo counts as
      // in use.
      if (!f || FunctionTextToCode(f->Text()) != 1) use = 0x80;
    }
  }
  PaceSlowBus();
  // The ID goes out low byte first, as ApplyChannelIdReply reads it: 0x1A0 is sent as A0 01 00 00,
  // followed by the use byte.
  const bool ok =
      SendCommandChecked(176, static_cast<uint8_t>(GetNodeId()), static_cast<uint8_t>(Channel),
                         static_cast<uint8_t>(canId), static_cast<uint8_t>(canId >> 8),
                         static_cast<uint8_t>(canId >> 16), static_cast<uint8_t>(canId >> 24), use);
  if (!ok) ++CommitFailures;
  return ok;
}

// Fills the four bytes of parameter 0 for analog channels. For kinds 0 and 1 the last byte is the
// offset in the frame times 16 plus 2: slot 10 has offset 4 and gives 66 (0x42). Other kinds get a
// fixed 6.
void TfrmMain::AnalogLayout(int32_t Channel, uint8_t (&V)[4]) const {
  const uint8_t kind = ChannelKindOf(Channel);
  V[0] = kind == 0 ? 1 : kind == 1 ? 3 : 13;
  V[1] = 0;
  V[2] = ByteOrder == 0 ? 0xC7 : 0xC6;
  const int32_t offset = ChannelByteOffset(Channel);
  V[3] = static_cast<uint8_t>(kind <= 1 ? offset * 16 + 2 : 6);
}

int32_t TfrmMain::ChannelByteOffset(int32_t Slot) {
  // Four 16-bit values share a group's frame; the accelerometer's axes lie in reverse.
  if (Slot == 73) return 4;
  if (Slot == 74) return 2;
  // Slot 9 gives 2 and slot 11 gives 6; slot 72 also comes through here and gives 0.
  return (Slot % 4) * 2;
}

// The one place where parameter writes leave this file, so the pause on a slow bus and the count
// of failures hold for each of them.
bool TfrmMain::SendChannelParameter(int32_t Channel, uint8_t ParamType, const uint8_t (&V)[4]) {
  PaceSlowBus();
  const bool ok =
      SendCommandChecked(178, static_cast<uint8_t>(GetNodeId()), static_cast<uint8_t>(Channel),
                         ParamType, V[0], V[1], V[2], V[3]);
  if (!ok) ++CommitFailures;
  return ok;
}

// Builds the four value bytes from the controls and sends them. The order of the tests matters:
// the accelerometer first, then the product, then the context flags. False can also mean that
// nothing was sent, and CommitFailures then stays unchanged.
bool TfrmMain::CommitChannelParameter(int32_t Channel, uint8_t ParamType) {
  const uint8_t type = DetectProductType();
  // Must come before the encoding, because the period and the pin values are read from controls of
  // the context's group.
  SetParamErrorContext(Channel, ParamType);
  uint8_t v[4] = {0, 0, 0, 0};
  auto period = [&] {
    auto* rate = ContextCombo("_Rate");
    uint32_t us = rate ? RateTextToMicroseconds(rate->Text()) : 0;
    // A missing combo or a rate of 0 is replaced by 1000000 microseconds, one second, so a period
    // of 0 is not sent.
    if (us == 0) us = 1000000;
    for (int i = 0; i < 4; ++i) v[i] = static_cast<uint8_t>(us >> (8 * i));
  };
  if (Channel == 72) {
    switch (ParamType) {
      case 0:
        AnalogLayout(Channel, v);
        break;
      case 2:
        period();
        break;
      case 8: {
        auto* scale = Find<vcl::TComboBox>("ecbAccelerometer_Scale");
        if (!scale) return false;
        // Item index to module code: the first item is 1, and no selection (-1) becomes 0.
        v[0] = static_cast<uint8_t>(scale->ItemIndex() + 1);
        break;
      }
      default:
        break;
    }
    return SendChannelParameter(Channel, ParamType, v);
  }
  if (IsThermoModule(type)) {
    switch (ParamType) {
      case 0:
        AnalogLayout(Channel, v);
        break;
      case 2:
        period();
        break;
      case 8: {
        auto* tc = Find<vcl::TComboBox>("ecbOstrelxxTCType");
        if (!tc) return false;
        v[0] = static_cast<uint8_t>(tc->ItemIndex() + 1);
        break;
      }
      default:
        break;
    }
    return SendChannelParameter(Channel, ParamType, v);
  }
  if (type == kTypeVoltageOutput && Channel >= 32 && Channel <= 39) {
    // The encoder decides whether the parameter applies; if it refuses, nothing goes out.
    if (!EncodeOutputParam(Channel - 32, ParamType, v)) return false;
    return SendChannelParameter(Channel, ParamType, v);
  }
  if (type == kType48Channel) {
    if (!Encode48ChannelParam(Channel, ParamType, v)) return false;
    return SendChannelParameter(Channel, ParamType, v);
  }
  if (ContextIsDac) {
    // An analog output has a fixed layout for parameter 0 and a single 4 in the first byte for any
    // other parameter.
    if (ParamType == 0) {
      v[0] = 8, v[2] = 0x45, v[3] = 2;
    } else {
      v[0] = 4;
    }
    return SendChannelParameter(Channel, ParamType, v);
  }
  if (ContextIsPin) return CommitPinParameter(Channel, ParamType);
  if (ParamType == 8) return false;
  return SendChannelParameter(Channel, ParamType, v);
}

// Writes one parameter of a pulse pin, chosen by the function selected in its combo. For the
// pattern function, parameter 1 also sends the three pattern parameters.
bool TfrmMain::CommitPinParameter(int32_t Channel, uint8_t ParamType) {
  auto* function = ContextCombo("ecbPulseFunction");
  if (!function) return false;
  const uint8_t f = FunctionTextToCode(function->Text());
  uint8_t v[4] = {0, 0, 0, 0};
  auto set = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    v[0] = a, v[1] = b, v[2] = c, v[3] = d;
  };
  // The functions with level, frequency and duty cycle. For the others parameters 1 and 8 are
  // refused without a send.
  const bool timed = f == 5 || f == 17 || f == 13 || f == 15;
  if (ParamType == 0) {
    // The second byte is the code that ApplyChannelParamReply decodes. Functions 1 and 16 share
    // 128, and 5 and 17 share 130, so the use bit and parameter 1 have to be written too for a
    // read to tell them apart.
    switch (f) {
      case 1:
        set(12, 128, 0x45, 2);
        break;
      case 5:
      case 17:
        set(12, 130, 0x45, 2);
        break;
      case 13:
        set(12, 132, 0x45, 1);
        break;
      case 15:
        set(12, 131, 0x45, 2);
        break;
      case 16:
        set(12, 128, 0x25, 1);
        break;
      default:
        break;
    }
    return SendChannelParameter(Channel, 0, v);
  }
  if (ParamType == 1) {
    if (!timed) return false;
    // The first byte must be 11 for function 17 and nothing else, since ReadPinDetails recognises
    // that function by it.
    v[0] = f == 17 ? 11 : f == 13 ? 17 : 14;
    auto* pause = dynamic_cast<vcl::TRadioGroup*>(ContextControl("ergPulse"));
    // The second item, "Low", sends 0x08. The first item, no selection or a missing radio group
    // sends 0x04.
    v[2] = pause && pause->ItemIndex() == 1 ? 0x08 : 0x04;
    const bool ok = SendChannelParameter(Channel, 1, v);
    // Just function 15 goes on to the pattern, and only after its level was accepted.
    if (f != 15 || !ok) return ok;
    const size_t entry = static_cast<size_t>(Channel - 16);
    // Called before the entry is used below, so the three sends take their bytes from
    // PatternEntries after this call.
    ReadChannelPattern(static_cast<int32_t>(entry), 16);
    const TPatternArr& p = PatternEntries[entry];
    const uint8_t length[4] = {p[0], 0, 0, 0};
    const uint8_t low[4] = {p[1], p[2], p[3], p[4]};
    const uint8_t high[4] = {p[5], p[6], p[7], p[8]};
    // Length, low and high bytes go out as parameters 9, 10 and 11; the first failure stops the
    // rest.
    return SendChannelParameter(Channel, 9, length) && SendChannelParameter(Channel, 10, low) &&
           SendChannelParameter(Channel, 11, high);
  }
  if (ParamType == 8) {
    if (!timed) return false;
    auto* freq = dynamic_cast<packs::TAdvEdit*>(ContextControl("Frequency"));
    auto* duty = dynamic_cast<packs::TAdvEdit*>(ContextControl("DutyCycle"));
    // The low 16 bits are sent, low byte first: 1000 becomes E8 03. The duty cycle goes into the
    // last byte, with 50 when its edit is missing.
    const int64_t hz = freq ? freq->IntValue() : 0;
    set(static_cast<uint8_t>(hz), static_cast<uint8_t>(hz >> 8), 0,
        static_cast<uint8_t>(duty ? duty->IntValue() : 50));
    return SendChannelParameter(Channel, 8, v);
  }
  // Any other parameter of a pin is written as four zero bytes.
  return SendChannelParameter(Channel, ParamType, v);
}

// Per-channel commands of the thermocouple modules: each group of four thermocouples has a CAN ID
// and a use bit (177 reads, 176 writes), a signal layout per channel and a period per group
// (179 reads, 178 writes; parameter 0 and 2), and the module one thermocouple type (parameter 8).
#include <cstdio>

#include "calibration/RateCodes.h"
#include "module/ChannelCodes.h"
#include "module/ControlWalks.h"
#include "module/MainForm.h"
#include "sim/ProductCodes.h"

using namespace productcodes;

namespace {

// Other module types have their parameter replies ignored and get no layout, period or type filled
// in when a parameter is committed.
bool IsThermoModule(uint8_t Type) {
  return Type == kTypeThermo8 || Type == kTypeThermo16 || Type == kTypeThermo32;
}

// Callers pass part of a name, "_ID" or "_Rate", so the same call serves the eight groups. A null
// group, or a child that is not a combo, gives null, and the callers test for it.
vcl::TComboBox* ThermoChildCombo(std::string_view Text, const vcl::TWinControl* Group) {
  return Group ? dynamic_cast<vcl::TComboBox*>(FindChildControl(Text, Group)) : nullptr;
}

// Selects Text when the list holds it; otherwise the combo keeps its selection.
void SelectText(vcl::TComboBox* Combo, const std::string& Text) {
  if (!Combo) return;
  const int i = Combo->Items().IndexOf(Text);
  if (i >= 0) Combo->SetItemIndex(i);
}

constexpr uint8_t kErrorStatus = 255;

}  // namespace

// Holds the first channel number of each group. The numbers jump from 12 to 40: sixteen inputs
// give 8, 12, 40 and 44. A type that is none of the three still gets 8 and 12.
std::vector<int32_t> TfrmMain::ThermoGroupChannels(uint8_t ProductType) {
  std::vector<int32_t> list{8, 12};
  if (ProductType == kTypeThermo16 || ProductType == kTypeThermo32) list.insert(list.end(), {40, 44});
  if (ProductType == kTypeThermo32) list.insert(list.end(), {48, 52, 56, 60});
  return list;
}

// Channel 45 falls in 44 to 47 and gives the group of TC 12-15. Numbers in no range, such as 16 to
// 39, give null.
vcl::TWinControl* TfrmMain::ThermoGroupOf(int32_t Channel) {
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

// A Node above zero replaces the node chosen on the form. A failed send or an error status returns
// before the form or the channel state is changed.
bool TfrmMain::InquireChannelId(int32_t Channel, int32_t Node) {
  const uint8_t node = static_cast<uint8_t>(Node > 0 ? Node : GetNodeId());
  if (!SendCommand500ms(177, node, static_cast<uint8_t>(Channel))) return false;
  CollectedReplies = false;
  TakeReplyFrames(true);
  if (GetReplyByte(1, node) == kErrorStatus) return false;
  ApplyChannelIdReply(Channel, node);
  return true;
}

void TfrmMain::ApplyChannelIdReply(int32_t Channel, int32_t Node) {
  const int32_t node = Node;
  vcl::TWinControl* group = ThermoGroupOf(Channel);
  auto byte = [&](int pos) { return static_cast<uint32_t>(GetReplyByte(pos, node)); };
  // The low byte comes first: 81 02 00 00 hex is the ID 281 hex. The bytes are widened to unsigned
  // beforehand so that a high top byte is not shifted into the sign of an int.
  const uint32_t canId = byte(3) | byte(4) << 8 | byte(5) << 16 | byte(6) << 24;
  if (auto* id = ThermoChildCombo("_ID", group); id && ApplyReplies) {
    id->SetText(CanIdText(canId));
    LastChannelCanId = canId;
  }
  if (!group) return;
  // Updated even when ApplyReplies is off, because InquireChannelParameters decides by it whether
  // to read a rate. It describes the channel inquired last, so a channel's ID must be read before
  // its rate.
  ChannelUnused = (byte(7) & 0x80) == 0;
  if (ChannelUnused && ApplyReplies) SelectText(ThermoChildCombo("_Rate", group), "Not Use");
}

bool TfrmMain::InquireChannelParameters(int32_t Channel, uint8_t ParamType) {
  vcl::TWinControl* group = ThermoGroupOf(Channel);
  // The rate of a channel that is not in use is not read.
  if (ParamType == 2 && ChannelUnused && group) return false;
  const uint8_t node = static_cast<uint8_t>(GetNodeId());
  if (!SendCommand500ms(179, node, static_cast<uint8_t>(Channel), ParamType)) return false;
  CollectedReplies = false;
  TakeReplyFrames(true);
  if (GetReplyByte(1, node) == kErrorStatus) return false;
  ApplyChannelParamReply(Channel, ParamType, node);
  return true;
}

void TfrmMain::ApplyChannelParamReply(int32_t Channel, uint8_t ParamType, int32_t Node) {
  const int32_t node = Node;
  if (!IsThermoModule(DetectProductType()) || !ApplyReplies) return;
  vcl::TWinControl* group = ThermoGroupOf(Channel);
  auto byte = [&](int pos) { return static_cast<uint32_t>(GetReplyByte(pos, node)); };
  switch (ParamType) {
    // Bit 0 set means order 0. This mirrors the commit, which sends C7 hex for order 0 and C6 hex
    // otherwise.
    case 0: ByteOrder = (byte(6) & 1) ? 0 : 1; break;
    case 2: {
      // The value starts at byte 4, low byte first: A0 86 01 00 hex is 100000 us, or 100 ms.
      const uint32_t period = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
      SelectText(ThermoChildCombo("_Rate", group), MicrosecondsToRateText(period));
      break;
    }
    case 8:
      if (auto* tc = Find<vcl::TComboBox>("ecbOstrelxxTCType")) {
        // The module counts types from 1 and the list from 0, so 2 selects index 1, which is K. A
        // zero becomes -1 and leaves the selection alone.
        const int item = static_cast<int>(byte(4)) - 1;
        if (item >= 0 && item < tc->Items().Count()) tc->SetItemIndex(item);
      }
      break;
    default: break;
  }
}

bool TfrmMain::CommitChannelId(int32_t Channel) {
  vcl::TWinControl* group = ThermoGroupOf(Channel);
  auto* idCombo = ThermoChildCombo("_ID", group);
  if (!idCombo) return false;
  std::string text = idCombo->Text();
  text.erase(0, text.find_first_not_of(" \t"));
  text.erase(text.find_last_not_of(" \t") + 1);
  if (text.empty()) return false;
  const uint32_t canId = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  auto* rate = ThermoChildCombo("_Rate", group);
  // "Not Use" in the rate combo is what clears the use bit. A group without a rate combo counts as
  // used.
  const bool used = !rate || rate->Text() != "Not Use";
  const bool ok = SendCommandChecked(176, static_cast<uint8_t>(GetNodeId()), static_cast<uint8_t>(Channel),
                                     static_cast<uint8_t>(canId), static_cast<uint8_t>(canId >> 8),
                                     static_cast<uint8_t>(canId >> 16), static_cast<uint8_t>(canId >> 24),
                                     used ? 0x80 : 0);
  if (!ok) ++CommitFailures;
  return ok;
}

bool TfrmMain::CommitChannelParameter(int32_t Channel, uint8_t ParamType) {
  const uint8_t type = DetectProductType();
  vcl::TWinControl* group = ThermoGroupOf(Channel);
  uint8_t v[4] = {0, 0, 0, 0};
  if (IsThermoModule(type)) {
    switch (ParamType) {
      case 0: {
        // Signal layout of a thermocouple: kind 1; four 16-bit values share a group's frame.
        const int32_t offset = (Channel % 4) * 2;
        v[0] = 3;
        v[2] = ByteOrder == 0 ? 0xC7 : 0xC6;
        // The byte offset goes into the high four bits: channel 9 is second in its group, has
        // offset 2 and gives 22 hex; channel 11 has offset 6 and gives 62 hex.
        v[3] = static_cast<uint8_t>(offset * 16 + 2);
        break;
      }
      case 2: {
        auto* rate = ThermoChildCombo("_Rate", group);
        uint32_t period = rate ? RateTextToMicroseconds(rate->Text()) : 0;
        // A zero period is replaced by one second, which goes out as 40 42 0F 00 hex.
        if (period == 0) period = 1000000;
        for (int i = 0; i < 4; ++i) v[i] = static_cast<uint8_t>(period >> (8 * i));
        break;
      }
      case 8: {
        auto* tc = Find<vcl::TComboBox>("ecbOstrelxxTCType");
        if (!tc) return false;
        v[0] = static_cast<uint8_t>(tc->ItemIndex() + 1);
        break;
      }
      default: break;
    }
  } else if (ParamType == 8) {
    // Without a thermocouple module there is no type to send; nothing goes out and the failure
    // counter stays as it is.
    return false;
  }
  const bool ok = SendCommandChecked(178, static_cast<uint8_t>(GetNodeId()), static_cast<uint8_t>(Channel),
                                     ParamType, v[0], v[1], v[2], v[3]);
  if (!ok) ++CommitFailures;
  return ok;
}

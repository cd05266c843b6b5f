// The additional-sensor boards of the base module: the RTD or IEPE group (181 reads, 180
// writes; the IEPE board once per channel when each channel has its own ID), the RTD board's
// channel parameters (183 reads, 182 writes: sensor type and limits), the board change handler
// and its immediate write.
#include <cctype>

#include "calibration/CustomManager.h"
#include "module/ControlWalks.h"
#include "mainwindow/MainForm.h"
#include "sim/ProductCodes.h"
#include "vcl/Dialogs.h"
#include "win/clock.h"

namespace {

// Channel counts from 1 while the combo names count from 0, so channel 1 finds "ecbRTD_Type_0".
// The search stays inside egbRTDType; a missing group or a control of another class gives null.
vcl::TComboBox* RtdTypeCombo(TfrmMain& Form, int32_t Channel) {
  auto* group = Form.Find<vcl::TWinControl>("egbRTDType");
  return group ? dynamic_cast<vcl::TComboBox*>(
                     ::FindChildControl("ecbRTD_Type_" + std::to_string(Channel - 1), group))
               : nullptr;
}

}  // namespace

// Kind 3 sends nothing and still returns true. The result is true whatever the module answers, so
// it doesn't tell whether the reads worked.
bool TfrmMain::InquireAdditionalSensors(bool GroupOnly) {
  if (AdditionalSensorKind == 3) return true;
  // The group code is raised before each request, so the four individual IEPE reads run with 6, 7,
  // 8 and 9 and the single read runs with 5. It is a member that keeps its last value, hence the
  // reset at each start.
  IepeGroupCode = 5;
  if (AdditionalSensorKind == 2 && IepeTransmitMode == 1) {
    for (int i = 0; i < 4; ++i) {
      ++IepeGroupCode;
      InquireChannelConfig(181);
    }
  } else {
    InquireChannelConfig(181);
  }
  // The channel parameters are left out when the caller wants the group alone and while the
  // duplicate check runs. With the IEPE board each call below returns at once without sending.
  if (!GroupOnly && !DuplicateCheckRunning)
    for (int32_t n = 1; n <= 4; ++n) {
      InquireCombiParameter(n, 8);
      InquireCombiParameter(n, 9);
    }
  return true;
}

// True means that the module answered without an error and the reply was handed on. Channel goes
// out counted from 1.
bool TfrmMain::InquireCombiParameter(int32_t Channel, uint8_t ParamType) {
  if (AdditionalSensorKind == 2) return false;
  const uint8_t node = static_cast<uint8_t>(GetNodeId());
  PaceSlowBus();
  if (!SendCommand500ms(183, node, static_cast<uint8_t>(Channel), ParamType)) return false;
  // A reply that has arrived can still report a failure, so it is checked before its bytes reach
  // the page.
  if (AnswerFailed(node)) return false;
  ApplyCombiReply(Channel, ParamType, node);
  return true;
}

void TfrmMain::ApplyCombiReply(int32_t Channel, uint8_t ParamType, int32_t Node) {
  // The board chosen on the page, or the one the module reported (the calibration page asks).
  const bool chosen = DetectProductType() == productcodes::kTypeBase && AdditionalSensorKind == 1;
  // Only parameter 8, the sensor type, changes the page; the reply for 9 is accepted but not
  // shown.
  if (ParamType != 8 || !(chosen || RtdBoardFitted())) return;
  ApplyRtdTypeReply(Channel - 1, Node);
}

// Uses the same group codes as InquireAdditionalSensors, 5 alone or 6 to 9, so that each write
// matches its read. Failures of the channel parameters are counted in CommitFailures, as nothing
// is returned here.
void TfrmMain::CommitAdditionalSensors(bool GroupOnly) {
  IepeGroupCode = 5;
  if (AdditionalSensorKind == 2 && IepeTransmitMode == 1) {
    for (int i = 0; i < 4; ++i) {
      ++IepeGroupCode;
      CommitChannelGroup(180);
    }
  } else {
    CommitChannelGroup(180);
  }
  // CommitCombiParameter itself refuses anything but the RTD board on the base module, so the loop
  // needs no check of its own.
  if (!GroupOnly)
    for (int32_t n = 1; n <= 4; ++n) {
      CommitCombiParameter(n, 8);
      CommitCombiParameter(n, 9);
    }
}

// False has two meanings: the write does not apply here, which leaves CommitFailures alone, or the
// module did not accept it, which raises the counter.
bool TfrmMain::CommitCombiParameter(int32_t Channel, uint8_t ParamType) {
  if (DetectProductType() != productcodes::kTypeBase || AdditionalSensorKind != 1) return false;
  auto* combo = RtdTypeCombo(*this, Channel);
  if (!combo) return false;
  const uint8_t node = static_cast<uint8_t>(GetNodeId());
  const uint8_t ch = static_cast<uint8_t>(Channel);
  bool ok = false;
  PaceSlowBus();
  if (ParamType == 8) {
    // The module counts sensor types from 1 and the list from 0: item 1 is sent as 2.
    // ApplyRtdTypeReply takes the 1 off again on reading.
    ok = SendCommandChecked(182, node, ch, 8, static_cast<uint8_t>(combo->ItemIndex() + 1), 1);
  } else if (ParamType == 9) {
    ::TCustomManager limits;
    int32_t lo = 0, hi = 0;
    // The limits are not typed in but follow from the chosen sensor type; with nothing selected,
    // item 0 decides.
    limits.GetRTDLimits(static_cast<uint8_t>(std::max(0, combo->ItemIndex())), lo, hi);
    // Each limit travels as two bytes, low byte first: 850, or 0x0352, would go out as 0x52, 0x03.
    ok = SendCommandChecked(182, node, ch, 9, static_cast<uint8_t>(lo),
                            static_cast<uint8_t>(lo >> 8), static_cast<uint8_t>(hi),
                            static_cast<uint8_t>(hi >> 8));
  } else {
    return false;
  }
  if (!ok) ++CommitFailures;
  return ok;
}

// The order matters: the board is sent in configuration mode, and command 23 goes out before the
// modules return to operation. The wait blocks the calling thread for 400 ms.
void TfrmMain::CommitAdditionalBoard() {
  SwitchToConfigMode(true);
  SendAdditionalBoard();
  SendCommandNoReply(23);
  SwitchAllToOperation();
  win::Sleep(400);
}

// Until BoardChangeArmed is set, a change neither asks nor writes to the module; it only brings
// the page in line. The first pass arms the handler for later changes.
void TfrmMain::ecbAdditionalSensorsChange(vcl::TObject*) {
  auto* combo = Find<vcl::TComboBox>("ecbAdditionalSensors");
  if (!combo) return;
  // The list reads "Not Connected", the RTD board, the IEPE board and "None": the item is the
  // board kind.
  const int index = combo->ItemIndex();
  const uint8_t board = index >= 0 && index <= 3 ? static_cast<uint8_t>(index) : 0;
  if (BoardChangeArmed && board != AdditionalSensorKind &&
      vcl::MessageDlg("Do you want to change additional sensors?\n\n", vcl::mtConfirmation,
                      {vcl::mbYes, vcl::mbNo}, 0) != vcl::mrYes) {
    // AdditionalSensorKind has not been touched yet, so a refusal only has to put the combo back.
    combo->SetItemIndex(PreviousBoardIndex);
    return;
  }
  // The kind must be set before the call, which may change it again; the comparison below detects
  // that.
  AdditionalSensorKind = board;
  Ops().AdditionalSensorsChange();
  // A board the firmware does not take falls back to none, which the combo shows again.
  if (AdditionalSensorKind != board) {
    // The combo is read again because it may no longer show the item in index. This path leaves
    // without writing a board to the module.
    PreviousBoardIndex = combo->ItemIndex();
    BoardChangeArmed = true;
    return;
  }
  // The transmit mode is taken from the radio group before the board is written. Item 1 means
  // individual channels; anything else, no selection included, counts as 0.
  if (board == 2)
    if (auto* mode = Find<vcl::TRadioGroup>("ergIEPETransmit"))
      IepeTransmitMode = mode->ItemIndex() == 1 ? 1 : 0;
  if (BoardChangeArmed) CommitAdditionalBoard();
  UpdateBoardMenuCaption();
  PreviousBoardIndex = index;
  BoardChangeArmed = true;
}

// Renames the current node's menu item after a board change. Items are matched by Tag, which holds
// the index into NodeList, not by their position in the menu.
void TfrmMain::UpdateBoardMenuCaption() {
  if (!MultiNode || !apmNodes || !ecbNodeID) return;
  const int index = ecbNodeID->ItemIndex();
  if (index < 0 || static_cast<size_t>(index) >= NodeList.size()) return;
  vcl::TMenuItem* root = apmNodes->Items();
  for (int i = 0; i < root->Count(); ++i) {
    vcl::TMenuItem* item = root->Items(i);
    if (item->Tag() != index) continue;
    const std::string caption = item->Caption();
    const uint8_t type = NodeList[static_cast<size_t>(index)].ProductType;
    std::string name = GetProductTypeName(type, true);
    if (type == productcodes::kTypeBase) AppendBoardName(AdditionalSensorKind, name);
    // The text before the first ")" is kept, so "3) Old" becomes "3) " and the new name. A caption
    // without ")" is kept whole, as substr then runs to its end.
    item->SetCaption(caption.substr(0, caption.find(')')) + ") " + name);
    return;
  }
}

// The base word is added only when the name lacks it, so it never appears twice. Kind 0 gets no
// board suffix.
void TfrmMain::AppendBoardName(uint8_t Kind, std::string& Name) {
  if (Name.find("Pentrel") == std::string::npos) Name += "Pentrel";
  if (Kind == 1)
    Name += "+RTD";
  else if (Kind == 2 || Kind == 3)
    Name += "+IEPE";
}

// Codes 0 and 1 are the kind itself, 2 and 3 are both kind 2 with transmit mode 0 or 1, and higher
// codes give kind 3. Converting a 2 or 3 therefore also changes the transmit mode.
uint8_t TfrmMain::BoardCodeToSensorKind(uint8_t Code) {
  if (Code == 2 || Code == 3) SetIepeTransmitMode(static_cast<uint8_t>(Code - 2));
  return Code <= 1 ? Code : Code <= 3 ? 2 : 3;
}

// Kind is a request: the firmware check can turn it into 0, so callers must read
// AdditionalSensorKind afterwards. For the product types refused at the top nothing changes.
void TfrmMain::ApplyAdditionalSensors(uint8_t Kind) {
  using namespace productcodes;
  const uint8_t t = ProductType;
  if (t == kTypeUnknown || t == kType48Channel || t == kTypeAnalog8) return;
  // The comparison uses the kind last applied, because ecbAdditionalSensorsChange sets
  // AdditionalSensorKind in advance and a change would go unnoticed.
  const uint8_t previous = AppliedSensorKind;
  AdditionalSensorKind = Kind;
  auto show = [this](std::string_view name, bool on) {
    if (auto* c = Find<vcl::TControl>(name)) c->SetVisible(on);
  };
  if (t == kTypeBase) {
    if (FlashFirmwareNumber >= 1 && FlashFirmwareNumber <= 29) {
      // The firmware has no board support: the choice is reported and falls back to none.
      if (Kind != 0) {
        std::string board;
        if (auto* combo = Find<vcl::TComboBox>("ecbAdditionalSensors")) {
          const std::string text = combo->Text();
          // The board name is the text after the first "-" without leading spaces: "1 - RTD" gives
          // "RTD". Without a dash the name stays empty.
          if (const size_t dash = text.find('-'); dash != std::string::npos) {
            board = text.substr(dash + 1);
            board.erase(0, board.find_first_not_of(' ') == std::string::npos
                               ? board.size()
                               : board.find_first_not_of(' '));
          }
        }
        AddStatusText(board, kStatusError);
        AddStatusText("not supported in Fw.V. " + eeFirmWareVer->Text(), kStatusPlain);
      }
      AdditionalSensorKind = 0;
    } else if (!PostProgrammingFlags) {
      show("egbAdditional", SupportsAdditionalBoard());
    }
  }
  // From here on the kind that was really accepted counts, not the parameter. Kind 3 matches none
  // of the three channel groups and hides them all.
  const uint8_t kind = AdditionalSensorKind;
  show("egbRTDChannels", kind == 1);
  show("egbIEPEChannels", kind == 2);
  show("egbADCChannels", kind == 0);
  if (kind == 2) UpdateIepeLayout();
  const bool base = t == kTypeBase;
  show("egbMeasureInputs", base && kind == 0);
  show("egbAnalogInputs", base && kind == 0);
  show("egbMeasureRTD", base && kind == 1);
  show("egbCalibrationRTD03", base && kind == 1);
  show("egbMeasureIEPE", base && kind == 2);
  if (auto* inputs = Find<vcl::TWinControl>("egbMeasureInputs"))
    for (int i = 0; i < inputs->ControlCount(); ++i) {
      vcl::TControl* c = inputs->Controls(i);
      std::string name;
      // Underscores and case are dropped before the comparison, so differently written
      // accelerometer names match too.
      for (char ch : c->Name())
        if (ch != '_') name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (name.find("ACCELEROMETER") != std::string::npos) c->SetVisible(false);
    }
  // Both row ranges are hidden first, so products other than the base module end with neither; the
  // base module then shows the range of its board.
  SetCalibrationRows(1, 8, false);
  SetCalibrationRows(87, 90, false);
  if (base) {
    SetCalibrationRows(1, 8, kind == 0);
    SetCalibrationRows(87, 90, kind == 1);
  }
  show("ergIEPETransmit", kind == 2);
  AppliedSensorKind = kind;
  // Applying the same kind again leaves the chosen signals alone.
  if (kind != previous) RemoveHiddenChannelSignals(true);
  if (kind == 3) return;
  if (auto* combo = Find<vcl::TComboBox>("ecbAdditionalSensors")) combo->SetItemIndex(kind);
  const int node = ecbNodeID ? ecbNodeID->ItemIndex() : -1;
  // The node list stores the board code, not the kind: kind 2 with transmit mode 1 is stored as 3,
  // the reverse of BoardCodeToSensorKind.
  if (node >= 0 && static_cast<size_t>(node) < NodeList.size())
    NodeList[static_cast<size_t>(node)].Board =
        static_cast<uint8_t>(kind == 2 ? kind + IepeTransmitMode : kind);
}

void TfrmMain::SetIepeTransmitMode(uint8_t Mode) {
  IepeTransmitMode = Mode;
  if (auto* radio = Find<vcl::TRadioGroup>("ergIEPETransmit")) radio->SetItemIndex(Mode & 0x7F);
  if (AdditionalSensorKind == 2) UpdateIepeLayout();
}

// Each channel has one sensitivity and one offset edit, which move between the combined and the
// individual group. UpdateIepeConversions looks for them in the group of the current mode, so this
// must run after each mode change.
void TfrmMain::UpdateIepeLayout() {
  const bool individual = IepeTransmitMode == 1;
  auto* iepe = Find<vcl::TWinControl>("egbIEPEChannels");
  if (auto* g = Find<vcl::TControl>("egbIEPE03")) g->SetVisible(!individual);
  if (ConvTableManager) ConvTableManager->IEPEIndividual = individual;
  // The position is worked out from a fixed base, so repeated calls do not push the group further
  // down.
  if (auto* tc = Find<vcl::TControl>("egbADCThermoCouples")) tc->SetTop(AdcThermoTop + 30);
  for (int n = 0; n < 4; ++n) {
    const std::string s = std::to_string(n);
    auto* combined = Find<vcl::TWinControl>("egbIEPECombi" + s);
    auto* own = Find<vcl::TWinControl>("egbIEPE" + s);
    if (combined) combined->SetVisible(!individual);
    if (own) own->SetVisible(individual);
    vcl::TWinControl* target = individual ? own : combined;
    // The edits stay where they are if the target group is not a direct child of egbIEPEChannels.
    if (!target || (iepe && target->Parent() != iepe)) continue;
    const int top = individual ? 52 : 20;
    int left = 8;
    for (const std::string& name : {"aeIEPE_Sens" + s, "aeIEPE_Offs" + s})
      if (auto* edit = Find<vcl::TControl>(name)) {
        edit->SetParent(target);
        edit->SetTop(top);
        edit->SetLeft(left);
        edit->SetVisible(true);
        // The second edit starts 8 pixels after the first: with a width of 60 they stand at 8 and
        // 76.
        left += edit->Width() + 8;
      }
  }
}

void TfrmMain::UpdateIepeConversions() {
  auto* iepe = Find<vcl::TWinControl>("egbIEPEChannels");
  if (!iepe || !ConvTableManager) return;
  const int32_t node = ConvTableManager->CurrentNode();
  for (int n = 0; n < 4; ++n) {
    const std::string s = std::to_string(n);
    // Only the group of the current transmit mode is searched; a channel whose edits are not there
    // is skipped and keeps its formula.
    auto* group = dynamic_cast<vcl::TWinControl*>(
        FindChildControlByName((IepeTransmitMode == 1 ? "egbIEPE" : "egbIEPECombi") + s, iepe));
    if (!group) continue;
    auto* sens = dynamic_cast<packs::TAdvEdit*>(FindChildControlByName("aeIEPE_Sens" + s, group));
    auto* offs = dynamic_cast<packs::TAdvEdit*>(FindChildControlByName("aeIEPE_Offs" + s, group));
    if (!sens || !offs) continue;
    // A zero sensitivity is replaced in the edit itself, since the formula below divides by it.
    if (sens->IntValue() == 0) sens->SetIntValue(1);
    TFormulaData f;
    f.Use = f.Defined = true;
    f.UnitsY = "g";
    // The coefficients are the offset and the reciprocal of the sensitivity: offset 0 and
    // sensitivity 100 give 0 and 0.01. The four channels use formulas 90 to 93.
    f.A = {offs->FloatValue(), 1.0 / sens->FloatValue()};
    f.Count = 2;
    ConvTableManager->SetFormula(f, 90 + n, node);
  }
}

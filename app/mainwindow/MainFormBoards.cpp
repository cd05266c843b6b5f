// The additional-sensor boards of the base module: the RTD or IEPE group (181 reads, 180
// writes; the IEPE board once per channel when each channel has its own ID), the RTD board's
// channel parameters (183 reads, 182 writes: sensor type and limits), the board change handler
// and its immediate write.
#include "calibration/CustomManager.h"
#include "module/ControlWalks.h"
#include "mainwindow/MainForm.h"
#include "sim/ProductCodes.h"
#include "vcl/Dialogs.h"
#include "win/clock.h"

namespace {

vcl::TComboBox* RtdTypeCombo(TfrmMain& Form, int32_t Channel) {
  auto* group = Form.Find<vcl::TWinControl>("egbRTDType");
  return group ? dynamic_cast<vcl::TComboBox*>(
                     ::FindChildControl("ecbRTD_Type_" + std::to_string(Channel - 1), group))
               : nullptr;
}

}  // namespace

bool TfrmMain::InquireAdditionalSensors(bool GroupOnly) {
  if (AdditionalSensorKind == 3) return true;
  IepeGroupCode = 5;
  if (AdditionalSensorKind == 2 && IepeTransmitMode == 1) {
    for (int i = 0; i < 4; ++i) {
      ++IepeGroupCode;
      InquireChannelConfig(181);
    }
  } else {
    InquireChannelConfig(181);
  }
  if (!GroupOnly && !DuplicateCheckRunning)
    for (int32_t n = 1; n <= 4; ++n) {
      InquireCombiParameter(n, 8);
      InquireCombiParameter(n, 9);
    }
  return true;
}

bool TfrmMain::InquireCombiParameter(int32_t Channel, uint8_t ParamType) {
  if (AdditionalSensorKind == 2) return false;
  const uint8_t node = static_cast<uint8_t>(GetNodeId());
  PaceSlowBus();
  if (!SendCommand500ms(183, node, static_cast<uint8_t>(Channel), ParamType)) return false;
  if (AnswerFailed(node)) return false;
  ApplyCombiReply(Channel, ParamType, node);
  return true;
}

void TfrmMain::ApplyCombiReply(int32_t Channel, uint8_t ParamType, int32_t Node) {
  // The board chosen on the page, or the one the module reported (the calibration page asks).
  const bool chosen = DetectProductType() == productcodes::kTypeBase && AdditionalSensorKind == 1;
  if (ParamType != 8 || !(chosen || RtdBoardFitted())) return;
  ApplyRtdTypeReply(Channel - 1, Node);
}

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
  if (!GroupOnly)
    for (int32_t n = 1; n <= 4; ++n) {
      CommitCombiParameter(n, 8);
      CommitCombiParameter(n, 9);
    }
}

bool TfrmMain::CommitCombiParameter(int32_t Channel, uint8_t ParamType) {
  if (DetectProductType() != productcodes::kTypeBase || AdditionalSensorKind != 1) return false;
  auto* combo = RtdTypeCombo(*this, Channel);
  if (!combo) return false;
  const uint8_t node = static_cast<uint8_t>(GetNodeId());
  const uint8_t ch = static_cast<uint8_t>(Channel);
  bool ok = false;
  PaceSlowBus();
  if (ParamType == 8) {
    ok = SendCommandChecked(182, node, ch, 8, static_cast<uint8_t>(combo->ItemIndex() + 1), 1);
  } else if (ParamType == 9) {
    ::TCustomManager limits;
    int32_t lo = 0, hi = 0;
    limits.GetRTDLimits(static_cast<uint8_t>(std::max(0, combo->ItemIndex())), lo, hi);
    ok = SendCommandChecked(182, node, ch, 9, static_cast<uint8_t>(lo),
                            static_cast<uint8_t>(lo >> 8), static_cast<uint8_t>(hi),
                            static_cast<uint8_t>(hi >> 8));
  } else {
    return false;
  }
  if (!ok) ++CommitFailures;
  return ok;
}

void TfrmMain::CommitAdditionalBoard() {
  SwitchToConfigMode(true);
  SendAdditionalBoard();
  SendCommandNoReply(23);
  SwitchAllToOperation();
  win::Sleep(400);
}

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
    combo->SetItemIndex(PreviousBoardIndex);
    return;
  }
  AdditionalSensorKind = board;
  Ops().AdditionalSensorsChange();
  if (board == 2)
    if (auto* mode = Find<vcl::TRadioGroup>("ergIEPETransmit"))
      IepeTransmitMode = mode->ItemIndex() == 1 ? 1 : 0;
  if (BoardChangeArmed) CommitAdditionalBoard();
  UpdateBoardMenuCaption();
  PreviousBoardIndex = index;
  BoardChangeArmed = true;
}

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
    if (type == productcodes::kTypeBase) {
      if (name.find("Pentrel") == std::string::npos) name += "Pentrel";
      if (AdditionalSensorKind == 1)
        name += "+RTD";
      else if (AdditionalSensorKind == 2 || AdditionalSensorKind == 3)
        name += "+IEPE";
    }
    item->SetCaption(caption.substr(0, caption.find(')')) + ") " + name);
    return;
  }
}

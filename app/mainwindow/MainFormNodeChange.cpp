// The node combo's change and the node scan's hand-over of a new node list: the managers and the
// live scope learn the current node and the node count, the node menu shows the chosen node.
#include <algorithm>

#include "mainwindow/MainForm.h"
#include "calibration/CalibrationSession.h"
#include "mainwindow/MainFormMaintenance.h"
#include "sim/ProductCodes.h"

namespace {

std::string WithoutTabs(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\t'), s.end());
  return s;
}

}  // namespace

void TfrmMain::ecbNodeIDChange(vcl::TObject*) {
  if (!ecbNodeID) return;
  if (ScopeLink.SetGridDrawing) ScopeLink.SetGridDrawing(false);
  const int32_t index = ecbNodeID->ItemIndex();
  if (NodeChangeArmed && !ImportRunning) {
    const auto* load = Find<vcl::TCheckBox>("echbLoadNodeID");
    if (((load && load->Checked()) || PageCode == kPageCalibration) && index != CurrentNodeIndex)
      NodeChangePending = true;
  }
  NodeChangeArmed = true;
  CurrentNodeIndex = index;
  const uint8_t node = static_cast<uint8_t>(std::max(index, 0));
  if (ScopeLink.SetCurrentNode) ScopeLink.SetCurrentNode(node);
  if (ConvTableManager) ConvTableManager->SetCurrentNode(node);
  if (!UsbBusy) {
    RefreshNodeSignals();
  }
  if (CalibrationMode || (CalibrationSession && CalibrationSession->CalibrationMode)) {
    SetCalibrationMode(false);
    CalibrationMode = false;
  }
  // The menu caption carries the product name after the combo's text, so the item is found by
  // the text it contains.
  CheckMenuItemByCaption(WithoutTabs(ecbNodeID->Text()), apmNodes, false);
}

void TfrmMain::RefreshNodeSignals() {
  // A running measurement on the Measurement page is stopped while the signals are renamed and
  // started again with the new node's signals.
  const bool restart = PageCode == kPageMeasurement && MeasurementRunning && MeasurementModeHook;
  if (restart) MeasurementModeHook(false);
  if (ScopeLink.RefreshSignals) ScopeLink.RefreshSignals();
  if (restart) MeasurementModeHook(true);
}

void TfrmMain::ApplyNodeListToManagers() {
  const auto count = static_cast<uint8_t>(std::min<size_t>(NodeList.size(), 255));
  HookMenuItemMeasure(apmNodes);
  if (ScopeLink.SetNodeCount) ScopeLink.SetNodeCount(count);
  if (ConvTableManager) {
    ConvTableManager->SetNodeCount(count);
    ConvTableManager->LoadFromFiles(true);
  }
  if (MeasurementRunning) UpdateOnlineState(false, 3);
}

void TfrmMain::ApplyNodeBoard(uint8_t Code) {
  // 0 none, 1 RTD, 2 IEPE combined, 3 IEPE individual; a code above 3 names no board offered.
  if (Code == 2 || Code == 3) IepeTransmitMode = Code - 2;
  // The models without a board slot keep their choice.
  const uint8_t type = NodeList.empty() ? ProductType : NodeList[0].ProductType;
  if (type == productcodes::kTypeUnknown || type == productcodes::kType48Channel ||
      type == productcodes::kTypeAnalog8)
    return;
  AdditionalSensorKind = Code == 3 ? 2 : Code > 3 ? 3 : Code;
  // The combo holds the choice even while the product type is not known yet, so that the next
  // product layout, which takes the board from the combo, keeps the module's board.
  if (AdditionalSensorKind != 3)
    if (auto* combo = Find<vcl::TComboBox>("ecbAdditionalSensors"))
      combo->SetItemIndex(AdditionalSensorKind);
  // The board unit shows the choice in its combo.
  Ops().AdditionalSensorsChange();
}

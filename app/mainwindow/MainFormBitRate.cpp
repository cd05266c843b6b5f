// The bit-rate change of the modules from the General page: the check of the base module's
// fast ADC rates against the new rate, the question, and the layer-setting commands that move
// the modules to the new rate (the wait and the re-opening are steps of the deferred-action
// timer).
#include <algorithm>

#include "module/RateCodes.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormMaintenance.h"
#include "sim/ProductCodes.h"
#include "vcl/Dialogs.h"

namespace {

constexpr int32_t kBitRateRequestId = 0x7E5;
constexpr int32_t kMaxSwitchDelay = 65535;     // ms, the two bytes of command 21
constexpr int32_t kSwitchDelayDefault = 4096;  // ms, what a longer delay becomes

int32_t LeadingRate(const std::string& Text) {
  int32_t n = 0;
  for (char c : Text) {
    if (c < '0' || c > '9' || n > 100000) break;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string TooFastSentence(const char* Group, uint32_t Period, int32_t Rate) {
  return std::string(Group) + " rate " + std::to_string(Period) +
         " us not supported for baudrate " + std::to_string(Rate) +
         " kbit/s\r\nand will changed to 1 ms.";
}

}  // namespace

void TfrmMain::ae_SwitchDelayChange(vcl::TObject*) {
  if (!ae_SwitchDelay) return;
  if (ae_SwitchDelay->IntValue() > kMaxSwitchDelay)
    ae_SwitchDelay->SetIntValue(kSwitchDelayDefault);
  // A typed delay is a bit-rate change of its own for the General page's Commit.
  AddChangedControl("ae_SwitchDelay");
  SetCommitEnabled(true);
}

void TfrmMain::ClearBitRateEdited() {
  for (const char* name : {"ecbBitRate", "ae_SwitchDelay"})
    ChangedControls.erase(std::remove(ChangedControls.begin(), ChangedControls.end(), name),
                          ChangedControls.end());
}

bool TfrmMain::CheckRatesForBitRate(std::string& Warning) {
  Warning.clear();
  const int32_t rate = LeadingRate(ecbBitRate->Text());
  uint32_t p03 = 1000000, p47 = 1000000;
  if (ProductType == productcodes::kTypeBase) {
    SetStatusLogEnabled(false);
    InquireChannelConfig(161);
    InquireChannelConfig(163);
    SetStatusLogEnabled(true);
    if (auto* c = Find<vcl::TComboBox>("ecbADC_Rate03")) p03 = RateTextToMicroseconds(c->Text());
    if (auto* c = Find<vcl::TComboBox>("ecbADC_Rate47")) p47 = RateTextToMicroseconds(c->Text());
    if (IsRateTooFast(rate, static_cast<int32_t>(p03)))
      Warning = TooFastSentence("ADC03", p03, rate);
    if (IsRateTooFast(rate, static_cast<int32_t>(p47))) {
      if (!Warning.empty()) Warning += "\r\n";
      Warning += TooFastSentence("ADC47", p47, rate);
    }
    if (p03 == 200 && rate == 1000)
      Warning = "On baud rate 1000 kbit/s, ADC03 channels will be transmitted.";
    else if (p03 == 200 && rate == 500)
      Warning =
          "To prevent CAN overloading on 500 kbit/s,\r\nonly ADC0 and ADC1 channels will be "
          "transmitted.";
    else if (p03 == 200 && rate == 250)
      Warning =
          "The rate 200 us not supported for baud rate 250 kbit/s\r\nand will changed to 500 us.";
    else if (p03 == 500 && p47 == 500 && rate == 500)
      Warning =
          "To prevent CAN overloading on 500 kbit/s,\r\nonly ADC03 channels will be transmitted.";
  }
  RateCheckPending = !Warning.empty();
  return RateCheckPending;
}

void TfrmMain::ChangeBitRate() {
  if (InquireFirmwareVersion(false, false) == -1) {
    if (RefreshInterfaceState(false)) {
      BitRateReapplied = true;
      InitSelectedInterface();
      BitRateReapplied = false;
    }
    ClearBitRateEdited();
    return;
  }
  std::string question = "This action will change the baud rate of " + CompactProductName +
                         " device to " + ecbBitRate->Text() + ".";
  std::string warning;
  if (CheckRatesForBitRate(warning))
    question += "\r\n\r\n" + warning + "\r\n\r\nDo you want continue?";
  else
    question += "\r\nDo you want continue?";
  if (vcl::MessageDlg(question, vcl::mtWarning, vcl::mbYesNo, 0) != vcl::mrYes) {
    ecbBitRate->SetItemIndex(AcceptedBitRateItem);
    ClearBitRateEdited();
    return;
  }
  // A rate outside the bit-timing table has no index: nothing is sent.
  const std::optional<uint8_t> index = BaudRateToLssIndex(ecbBitRate->Text());
  if (!index) {
    AddStatusText("No bit timing for " + ecbBitRate->Text() + ".", kStatusError);
    ecbBitRate->SetItemIndex(AcceptedBitRateItem);
    ClearBitRateEdited();
    return;
  }
  // The delay travels in two bytes: a longer one is sent, shown and waited as the default.
  int32_t delay = ae_SwitchDelay ? ae_SwitchDelay->IntValue() : 0;
  if (delay > kMaxSwitchDelay) {
    delay = kSwitchDelayDefault;
    ae_SwitchDelay->SetIntValue(delay);
  }
  PrepareCommandRecord(kBitRateRequestId);
  SendCommandNoReply(4, 1);
  SendCommandNoReply(21, static_cast<uint8_t>(delay), static_cast<uint8_t>(delay >> 8));
  if (SendCommandChecked(19, 0, *index)) {
    etsDevice->SetEnabled(false);
    SetCommitEnabled(false);
    BaudChanged = true;
    BaudChangeWait = true;
    BaudChangeTicks = delay / 100;
    StartProgress(BaudChangeTicks);
    AcceptedBitRateItem = ecbBitRate->ItemIndex();
    tmrSafetyDelay->SetEnabled(true);
    return;
  }
  SwitchAllToOperation();
  ClearBitRateEdited();
}

void TMaintenanceOperations::ChangeBitRate() { form_.ChangeBitRate(); }

/*
 * Picks the firmware file for a product type from registered file names, keeps a plain list of
 * scope tabs, and joins the main window to the calibration run. BindCalibrationManagers does the
 * joining: it applies stored nominal settings, then creates the link, the session and the trace
 * consumer in that order, since the session is built on the manager and the link. From then on the
 * run's commands go out through the link's window wrappers, while received frames come back
 * through the trace consumer to the calibration and conversion-table managers. Link and consumer
 * both work on the same window object by reference.
 */
#include "mainwindow/MainManagers.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "mainwindow/MainForm.h"
#include "mainwindow/MainWindowOperations.h"
#include "calibration/CalibrationReport.h"
#include "calibration/ReportPropForm.h"
#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "sim/ProductCodes.h"
#include "vcl/Forms.h"

using namespace productcodes;

namespace mainmgr {

namespace {

// The numbers of a text in order (runs of decimal digits).
std::vector<int> NumbersOf(const std::string& s) {
  std::vector<int> numbers;
  for (size_t i = 0; i < s.size();) {
    // The cast matters because std::isdigit is undefined for negative char values, which bytes
    // above 127 can be.
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    long n = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      // Further digits are skipped once n has nine of them, so the value stays at or below
      // 999999999 and fits an int. For example "1234567890" yields 123456789. The loop still steps
      // over the skipped digits, so they don't start a second number.
      if (n < 100000000) n = n * 10 + (s[i] - '0');
      ++i;
    }
    numbers.push_back(static_cast<int>(n));
  }
  return numbers;
}

}  // namespace

// The entry is stored even when no marker matches; its type list is then empty and Current never
// picks it. The marker search is case-sensitive.
void TFirmwareManager::AddFile(const std::string& FileName) {
  Entry e;
  e.name = FileName;
  // The family markers and the numbers are read from the name without its underscores; a
  // later marker replaces an earlier one.
  std::string plain;
  for (char c : FileName)
    if (c != '_') plain += c;
  const struct {
    const char* marker;
    std::vector<uint8_t> types;
  } families[] = {{"OstrelXX", {kTypeThermo8, kTypeThermo16, kTypeThermo32}},
                  {"Colwen48", {kType48Channel}},
                  {"Pentrel", {kTypeBase}},
                  {"Sarvik", {kTypeVoltageOutput}}};
  for (const auto& f : families)
    if (plain.find(f.marker) != std::string::npos) e.types = f.types;
  // The last number is the flash version, the one before it the boot version.
  const std::vector<int> numbers = NumbersOf(plain);
  // "Pentrel_B3_F12" becomes "PentrelB3F12", giving 3 and 12: flash 12, boot 3. With a single
  // number only flash is set, and with none both stay 0. Digits parted by nothing but an
  // underscore join into one number.
  if (!numbers.empty()) e.flash = numbers.back();
  if (numbers.size() >= 2) e.boot = numbers[numbers.size() - 2];
  files_.push_back(std::move(e));
}

// Returns a pointer into files_, which the next AddFile may invalidate, so callers use it at once
// and don't keep it.
const TFirmwareManager::Entry* TFirmwareManager::Current() const {
  if (productType_ > 15) return nullptr;
  const Entry* found = nullptr;
  // The loop runs to the end on purpose: among several files for the same type, the one registered
  // last wins.
  for (const Entry& e : files_)
    if (std::find(e.types.begin(), e.types.end(), productType_) != e.types.end()) found = &e;
  return found;
}

void TFirmwareManager::GetFileName(std::string& Name) const {
  const Entry* e = Current();
  Name = e ? e->name : std::string();
}

// Boot 3 and flash 12 give "3.12".
void TFirmwareManager::GetVersion(std::string& Text) const {
  const Entry* e = Current();
  Text = e ? std::to_string(e->boot) + "." + std::to_string(e->flash) : "0.0";
}

std::string TPlainScopeTabs::Caption(int Index) const {
  return Index >= 0 && Index < GetCount() ? items_[static_cast<size_t>(Index)].Caption
                                          : std::string();
}

void TPlainScopeTabs::AddTab() {
  TTab tab;
  // Copied before the push: the last tab is the active one, so after it ActiveSlots would return
  // the new tab's own empty list. The caption stays empty.
  tab.SignalSlots = ActiveSlots();
  items_.push_back(std::move(tab));
}

// An index out of range is ignored. Closing the last tab makes the one before it the active tab.
void TPlainScopeTabs::CloseTab(int Index) {
  if (Index >= 0 && Index < GetCount()) items_.erase(items_.begin() + Index);
}

std::vector<int32_t> TPlainScopeTabs::ActiveSlots() const {
  return items_.empty() ? std::vector<int32_t>{} : items_.back().SignalSlots;
}

// Changes the last tab only; earlier tabs keep the slot. Repeated entries of the slot all go at
// once.
void TPlainScopeTabs::RemoveSignal(int32_t Slot) {
  if (items_.empty()) return;
  std::vector<int32_t>& slots = items_.back().SignalSlots;
  slots.erase(std::remove(slots.begin(), slots.end(), Slot), slots.end());
}

// Null when the index is out of range. The pointer goes into the vector, so adding or closing a
// tab can invalidate it.
TPlainScopeTabs::TTab* TPlainScopeTabs::GetItem(int Index) {
  return Index >= 0 && Index < GetCount() ? &items_[static_cast<size_t>(Index)] : nullptr;
}

}  // namespace mainmgr

namespace {

constexpr int32_t kCommandRequestId = 0x7E5;
constexpr int32_t kPointDataId = 0x2F3;

// Holds the form by reference, so the form must outlive the link.
class TMainCalibrationLink : public TCalRunLink {
 public:
  explicit TMainCalibrationLink(TfrmMain& Form) : f_(Form) {}

  bool Command(const TCalFrame& R, int32_t TimeoutMs, TCalFrame& Reply) override {
    f_.PrepareCommandRecord(kCommandRequestId);
    bool ok;
    // The requested time picks the nearest wrapper that is long enough: 50 uses the 50 ms one, 200
    // the 500 ms one, and anything above 500 goes to SendCommandChecked.
    if (TimeoutMs <= 50)
      ok = f_.SendCommand50ms(R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7]);
    else if (TimeoutMs <= 500)
      ok = f_.SendCommand500ms(R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7]);
    else
      ok = f_.SendCommandChecked(R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7]);
    // A module error is a reply too: the run reads its status byte.
    if (!ok && f_.Exchange.ErrorCode == 0) return false;
    // Reached on success and on a module error alike, so a true result does not mean the module
    // accepted the command. On the false return above, Reply is left as it was.
    for (int i = 0; i < 8; ++i) Reply[i] = f_.GetReplyByte(i, 0);
    return true;
  }
  void PointData(const TCalFrame& P) override {
    f_.PrepareCommandRecord(kPointDataId);
    f_.SendCommandNoReply(P[0], P[1], P[2], P[3], P[4], P[5], P[6], P[7]);
    // Point data goes out under its own ID, so the record is set back to the request ID before
    // anything else is sent.
    f_.PrepareCommandRecord(kCommandRequestId);
  }
  void CommandNoReply(const TCalFrame& R) override {
    f_.PrepareCommandRecord(kCommandRequestId);
    f_.SendCommandNoReply(R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7]);
  }
  void Status(const std::string& Ident, const std::string& Text, uint8_t Kind) override {
    f_.AddStatusMessage("", Ident, Text, Kind, true);
  }
  bool ChannelExists(int32_t Channel) override { return f_.IsChannelSupported(Channel); }
  bool AskYesNo(const std::string& Text) override {
    return vcl::MessageDlg(Text, vcl::mtWarning, vcl::mbYesNo, 0) == vcl::mrYes;
  }
  void ShowWarning(const std::string& Text) override {
    vcl::MessageDlg(Text, vcl::mtWarning, {vcl::mbOK}, 0);
  }
  int32_t SelectedRtdType(int32_t Slot) override {
    // Checked only on the base module with the RTD board.
    if (f_.ProductType != kTypeBase || f_.AdditionalBoard != 1 || Slot < 86 || Slot > 89) return -1;
    // Slots 86 to 89 map to combos 0 to 3, so slot 88 reads combo 2. The result is -1 when the
    // check doesn't apply or the combo isn't there.
    const auto* combo = f_.FindRtdTypeCombo(Slot - 86);
    return combo ? combo->ItemIndex() : -1;
  }
  void InquireCalibrationSettings() override { f_.InquireCalibrationSettings(); }
  bool MultiNode() override { return f_.MultiNode; }
  void SwitchAllToOperation() override { f_.SwitchAllToOperation(); }
  bool SwitchToConfigMode() override {
    f_.SwitchToConfigMode(false);
    return true;
  }
  void SetTraceRunning(bool On) override {
    // The session switches the trace exactly when calibration mode goes on or off.
    f_.CalibrationMode = On;
    f_.StartCanTrace(On);
  }
  void SetDeferredTimer(int32_t Ms) override {
    if (!f_.tmrSafetyDelay) return;
    // The interval is set before the timer is enabled, so the first wait already has the new
    // length.
    f_.tmrSafetyDelay->SetInterval(static_cast<unsigned>(Ms));
    f_.tmrSafetyDelay->SetEnabled(true);
  }
  void SetCommitEnabled(bool On) override { f_.SetCommitEnabled(On); }
  bool CalibrationPageActive() override { return f_.PageCode == kPageCalibration; }
  std::string DeviceName() override { return f_.CompactProductName; }
  void WriteReport() override {
    if (!f_.CalibrationManager) return;
    TReportContext c;
    // Controls that can't be found give an empty text, so the report is still written without
    // them.
    c.SerialNumber = f_.eeSerialNumber ? f_.eeSerialNumber->Text() : std::string();
    c.Revision = f_.ecbHWVersion ? f_.ecbHWVersion->Text() : std::string();
    c.Firmware = std::to_string(f_.FlashFirmwareNumber);
    c.ProductType = f_.ProductType;
    c.AdditionalBoard = f_.AdditionalBoard;
    c.Time = vcl::Now();
    c.ChannelExists = [this](int32_t Slot) { return f_.IsChannelSupported(Slot); };
    const bool colwen = f_.ProductType == 2 || f_.ProductType == 7;
    // The combo is looked up by name when the report asks for a slot: slot 12 on product type 2
    // reads "ecbColwen48SR_ADC_12".
    c.VoltageRangeText = [this, colwen](int32_t Slot) {
      const auto* combo = f_.Find<vcl::TComboBox>((colwen ? "ecbColwen48SR_ADC_" : "ecbSR_ADC_") +
                                                  std::to_string(Slot));
      return combo ? combo->Text() : std::string();
    };
    const char* tcCombo = colwen                ? "ecbColwen48TCType"
                          : f_.ProductType >= 9 ? "ecbOstrelxxTCType"
                                                : "ecbTCType";
    if (const auto* combo = f_.Find<vcl::TComboBox>(tcCombo))
      c.ThermocoupleTypeText = combo->Text();
    WriteCalibrationReport(*f_.CalibrationManager, c, f_.Folders.IniFolder, f_.Folders.LogFolder);
  }

 private:
  TfrmMain& f_;
};

// Calibration samples to the calibration manager, measurement frames to the conversion tables.
class TManagersTrace : public TfrmMain::ITraceConsumer {
 public:
  explicit TManagersTrace(TfrmMain& Form) : f_(Form) {}
  // True only when the frame's ID belongs to a calibration slot and the sample was passed on.
  bool AddCalibrationSample(const TraceFrameRecord& Frame) override {
    // IDs above 16 bits are refused before the cast below. Otherwise 0x10123 would be cut to
    // 0x0123 and could land in another channel's slot.
    if (!f_.CalibrationManager || Frame.Id > 0xFFFF) return false;
    const int32_t slot = f_.CalibrationManager->FindSlotByCANID(static_cast<uint16_t>(Frame.Id));
    if (slot < 0) return false;
    const uint8_t* d = Frame.Data;
    f_.CalibrationManager->AddSample(slot, d[1], d[2], d[3], d[4], d[5], d[6]);
    return true;
  }
  void ProcessMeasurementFrame(const TraceFrameRecord& Frame) override {
    if (f_.ConvTableManager) f_.ConvTableManager->ProcessCANFrame(Frame);
  }

 private:
  TfrmMain& f_;
};

}  // namespace

std::unique_ptr<TCalRunLink> MakeMainCalibrationLink(TfrmMain& Form) {
  return std::make_unique<TMainCalibrationLink>(Form);
}

void TfrmMain::BindCalibrationManagers() {
  if (!CalibrationManager) return;
  // Stored nominal settings take effect at start.
  if (!Folders.IniFolder.empty() &&
      vcl::FileExists(TNominalSettings::FileName(Folders.IniFolder))) {
    // The form is a local object without an owner and isn't shown here; it serves only to load the
    // settings and apply them to the manager.
    TfrmReportProp settings(nullptr, Folders.IniFolder);
    settings.LoadSettings(*CalibrationManager);
    settings.ApplyNominalValues();
  }
  // A link that is already set is kept, whereas the session below is built anew on each call with
  // the node ID of that moment.
  if (!CalibrationLink) CalibrationLink = MakeMainCalibrationLink(*this);
  CalibrationSession = std::make_unique<TCalibrationSession>(*CalibrationManager, *CalibrationLink,
                                                             static_cast<uint8_t>(GetNodeId()));
  CalibrationSession->Run().LogFolder = Folders.LogFolder;
  CalibrationSession->SlotExists = [this](int32_t Slot) { return IsChannelSupported(Slot); };
  CalibrationSession->InitCalibrationTable(Find<vcl::TStringGrid>("asgCalTable"));
  if (auto* next = Find<vcl::TCheckBox>("cbNextChannel"))
    CalibrationSession->GoToNextChannelChecked = next->Checked();
  BindCalibrationPage();
  if (!ManagersTrace) ManagersTrace = std::make_unique<TManagersTrace>(*this);
  // TraceConsumer is a plain pointer to the object held by ManagersTrace, so it must not be used
  // after that object is replaced or freed.
  TraceConsumer = ManagersTrace.get();
}

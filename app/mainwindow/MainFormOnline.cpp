// Online state and device identity: the status bar and status lines that follow the interface
// and the module behind it, the firmware-version query that probes the module, the identity
// inquiries and writes, the node menu and the software-range lists.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "module/ControlWalks.h"
#include "mainwindow/MainForm.h"
#include "module/MainFormHelpers.h"
#include "sim/ProductCodes.h"
#include "vcl/Dialogs.h"
#include "vcl/IniFiles.h"
#include "vcl/Menus.h"
#include "vcl/SysUtils.h"
#include "win/clock.h"

namespace {

constexpr int32_t kOnlineRequestId = 0x7E5;
// More than a colour: after a probe UpdateOnlineState compares the status bar with it to learn
// whether ShowOffline ran. Setting another offline colour in one place alone would break that
// test.
constexpr vcl::TColor kOfflineColour = 0x80FF;
// Compared with the text of the selected adapter node, so it must match the name in the device
// tree exactly.
constexpr const char* kLoggerPassThruName = "Orvath Lunvar CT/LT";

// Prints the bytes in the order given, two capital digits each: 4, 3, 0, 0 gives "04030000". The
// caller decides the byte order.
std::string Hex8(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", a, b, c, d);
  return text;
}

// Restores the status logging and clears the query flag on every exit.
struct QueryScope {
  TfrmMain& form;
  // Logging is switched on, not put back to its earlier state. A caller that wants silence after a
  // firmware query must switch it off again.
  ~QueryScope() {
    form.SetStatusLogEnabled(true);
    form.FirmwareQueryRunning = false;
  }
};

}  // namespace

// Gives null when no device is chosen or the index has run past the list. The pointer leads into
// Devices, so it must not be kept across a change of that list.
const TDeviceRec* TfrmMain::GetDeviceRec() const {
  if (CurrentDeviceIndex < 0 || CurrentDeviceIndex >= static_cast<int32_t>(Devices.size()))
    return nullptr;
  return &Devices[static_cast<size_t>(CurrentDeviceIndex)];
}

bool TfrmMain::IsUSBDriverMode() const { return InterfaceManager && InterfaceManager->UsbMode; }

// Takes the number before the first blank of each item, so "500 kbit/s" is compared as 500. An
// item without a number counts as -1, and when nothing matches the selection stays.
void TfrmMain::SyncBitRateCombo() {
  const TDeviceRec* d = GetDeviceRec();
  if (!d) return;
  for (int i = 0; i < ecbBitRate->Items().Count(); ++i)
    if (vcl::StrToIntDef(
            vcl::Trim(ecbBitRate->Items()[i].substr(0, ecbBitRate->Items()[i].find(' '))), -1) ==
        d->BaudRate) {
      ecbBitRate->SetItemIndex(i);
      return;
    }
}

// Blocks the caller in both cases: ten waits of 100 ms, about one second, when Fast is set, and
// ten of 50 ms, about half a second, with the progress bar otherwise.
void TfrmMain::WaitUsbInterfaceReset(bool Fast) {
  StatusBar->Panels()[5].Text = "Reseting Lunvar device ...";
  if (Fast) {
    for (int i = 0; i < 10; ++i) win::Sleep(100);
  } else {
    StartProgress(10);
    for (int i = 1; i <= 10; ++i) {
      win::Sleep(50);
      StepProgress(i);
    }
    StartProgress(0);
  }
  StatusBar->Panels()[5].Text.clear();
}

// Makes the adapter of the selected tree node the active one, starts the adapters and reports
// whether the interface or module answered. A channel node stands for its parent adapter. In USB
// driver mode there is nothing to select and the result is true.
bool TfrmMain::InitSelectedInterface() {
  vcl::TTreeNode* node = twDevFilter->Selected();
  if (!node || !InterfaceManager) return false;
  if (IsUSBDriverMode()) return true;
  vcl::TTreeNode* adapterNode = node->Level() == 0 ? node : node->Parent();
  const std::string name = adapterNode->Text();
  bool second = false;
  // A level 1 node carries its channel record in Data. The channel's name decides between the two
  // channel switches, and any other name means the first channel.
  if (node->Level() == 1 && node->Data) {
    const std::string ch = static_cast<const TDeviceData*>(node->Data)->FindValue("NAME");
    second = ch == "Channel 1" || ch == "Channel MS";
  }
  std::string rate = std::to_string(ComboNumber(ecbBitRate, 500));
  for (size_t i = 0; i < AdapterSettings.size(); ++i) {
    TAdapterSettings& s = AdapterSettings[i];
    if (s.Active == "ON") {
      // The test is on the newly selected name, not on the entry's. Selecting the logger
      // pass-through waits for its reset, while any other choice closes the driver of the adapter
      // that was on.
      if (name != kLoggerPassThruName) {
        if (Libraries && Libraries->Sevrik.CloseDevice)
          Libraries->Sevrik.CloseDevice(static_cast<uint8_t>(s.AdapterType));
      } else if (!ManualScanRunning && !ReprogrammingSession) {
        WaitUsbInterfaceReset(false);
      }
    }
    // Every entry is switched off and given the combo's bit rate before the selected one is
    // switched on, so no earlier adapter remains active beside it.
    s.Active = "OFF";
    s.Channel1On = s.Channel2On = false;
    s.Rate1 = s.Rate2 = rate;
    if (s.DeviceName == name) {
      s.Active = "ON";
      (second ? s.Channel2On : s.Channel1On) = true;
    }
  }
  InterfaceManager->SaveAdapterSettings(AdapterSettings);
  InterfaceManager->InitAdapters(AdapterSettings, -1);
  // Lets the next offline report add the advice to choose another baud rate. It must be set before
  // the refresh below, because UpdateOnlineState clears it.
  BitRateReapplied = true;
  const bool logger = name == kLoggerPassThruName;
  // During a manual scan or a reprogramming session the loop above skipped its wait, so the reset
  // time is given here, after the adapters have started.
  if (logger && (ManualScanRunning || ReprogrammingSession))
    WaitUsbInterfaceReset(ManualScanRunning);
  bool result;
  // In a reprogramming session the module itself is asked, and -1 means it gave no version. In the
  // other cases the interface state decides.
  if (logger && ReprogrammingSession) {
    win::Sleep(150);
    result = InquireFirmwareVersion(false, false) != -1;
  } else {
    result = RefreshInterfaceState(false);
  }
  if (ProductType == productcodes::kTypeBase) {
    FillRateList(Find<vcl::TComboBox>("ecbADC_Rate03"), ecbBitRate->Text(), false, false);
    FillRateList(Find<vcl::TComboBox>("ecbADC_Rate47"), ecbBitRate->Text(), true, false);
  }
  return result;
}

// A load of 1 to 100 is shown as a number, such as " Bus 35 %"; 0 or a value above 100 shows "ON
// Line". The pass-through interfaces use the second bus when the first has no load.
void TfrmMain::ShowOnline() {
  int32_t load = BusLoad;
  if ((LoggerPassThru || J2534Interface) && load == 0 && SecondBusLoad > 0) load = SecondBusLoad;
  StatusBar->Panels()[1].Text =
      load >= 1 && load <= 100 ? " Bus " + std::to_string(load) + " %" : "ON Line";
  StatusBar->SetColor(vcl::clWhite);
  // This runs on the change from lost to found, so it has to come before DeviceLost is cleared
  // below. The Manufacturer page is read at once, and the other settings are marked for a reload
  // if the user chose that.
  if (DeviceLost) {
    if (PageCode == kPageManufacturer) Ops().LoadClick();
    if (echbLoadData->Checked()) ReloadAfterReconnect = true;
  }
  DeviceLost = false;
  OnlineEvaluationPending = false;
}

// DeviceLost set here has two later effects: ShowOnline starts the reload when the module returns,
// and InquireFirmwareVersion probes with the short wait until then.
void TfrmMain::ShowOffline() {
  DeviceLost = true;
  StatusBar->SetColor(kOfflineColour);
  StatusBar->Panels()[1].Text = "OFF Line";
}

void TfrmMain::ShowIdentity() {
  const std::string serial = eeSerialNumber->Text();
  // Empty and "0" both mean that no value was read, and the panel then keeps its text. The
  // firmware and product code below follow the same rule.
  if (!serial.empty() && serial != "0") StatusBar->Panels()[2].Text = "S.N. 0x" + serial;
  const std::string fw = eeFirmWareVer->Text();
  if (!fw.empty() && fw != "0" && !ReprogrammingSession && !ReprogrammingRunning)
    StatusBar->Panels()[3].Text = "Fw.V. " + fw;
  const std::string code = eeProductCode->Text();
  // Without a product code the product panel stays empty, which UpdateOnlineState takes at its end
  // as the sign that the code is still to be read.
  if (code.empty() || code == "0") return;
  const uint8_t type = DetectProductType();
  std::string name = CompactProductName;
  // Board code 1 adds "+RTD", any other code except 0 adds "+IEPE".
  if (type == productcodes::kTypeBase && AdditionalBoard != 0)
    name += AdditionalBoard == 1 ? "+RTD" : "+IEPE";
  StatusBar->Panels()[0].Text = name;
  egbCAN->SetCaption(" " + CompactProductName + " device ");
  // The features need a flash number of 30 or more on these two products: 29 leaves them off.
  if (ConvTableManager)
    ConvTableManager->ExtendedFeatures =
        (ProductType == productcodes::kTypeBase || ProductType == productcodes::kTypeAnalog8) &&
        FlashFirmwareNumber >= 30;
}

void TfrmMain::UpdateOnlineState(bool Messages, uint8_t StateCode) {
  FindActiveDevice();
  vcl::TStatusPanels& p = StatusBar->Panels();
  for (int i = 0; i < 8; ++i) p[i].Text.clear();
  p[5].Text = "Device NOT initialized.";
  StatusBar->Font().SetStyle({});
  if (IsUSBDriverMode()) {
    p[5].Text = "USB Driver";
    p[1].Text = "ON Line";
    StatusBar->SetColor(vcl::clWhite);
    ShowIdentity();
    DeviceLost = false;
    OnlineEvaluationPending = false;
    return;
  }
  OnlineEvaluationPending = true;
  const TDeviceRec* d = GetDeviceRec();
  uint8_t s = d ? d->State : 0;
  // StateCode 3 means "take the device's own state". Any other code replaces it, unless the device
  // is not initialised: state 2 with code 1 gives 1, state 2 with code 3 stays 2, and state 0
  // stays 0.
  if (StateCode != 3 && s != 0) s = StateCode;
  actInterface->SetEnabled(s < 2);
  actLoad->SetEnabled(s >= 2);
  // In factory mode Load and Commit stay available even without a module online.
  if (FactoryLevel > 0) {
    actLoad->SetEnabled(true);
    actCommit->SetEnabled(true);
  }
  const bool say = Messages && OnlineMessages;
  if (s == 0) {
    if (say) {
      AddStatusText("Interface is NOT initialized.", kStatusModuleError);
      AddStatusText("Select device and proper baud rate.", kStatusPlain);
    }
    StatusBar->SetColor(vcl::clRed);
    StatusBar->Font().SetStyle({vcl::fsItalic});
    p[5].Text = "Device NOT initialized.";
    p[1].Text = "OFF Line";
  }
  // While a reprogramming starts, an offline device is treated as online. Otherwise the branch
  // below would clear the node list and could start a baud scan in the middle of it.
  if (ReprogrammingStarting && s == 1) s = 2;
  const bool loggerPassThru = d && d->AdapterType == orv::kAdapterLoggerPassThru;
  if (s == 1) {
    if (say) {
      AddStatusText("The device is offline", kStatusNoResponse);
      AddStatusText("Be sure the line is terminated.", kStatusPlain);
      if (BitRateReapplied) AddStatusText("Select proper baud rate.", kStatusPlain);
    }
    p[5].Text = ManualScanRunning ? "Baud rate scanning ..." : "Device is Offline.";
    ShowOffline();
    RangeListsStale = true;
    ProductCodeStale = true;
    // The scan is set up when an interface appears with no module behind it, not on each later
    // offline report. InterfaceWasPresent still holds the state of the previous call here, so its
    // update must stay below.
    if (!InterfaceWasPresent && !loggerPassThru) {
      BaudScanPending = true;
      ScanBaudRateOption = true;
      tmrSafetyDelay->SetEnabled(true);
    }
    NodeList.clear();
  }
  BitRateReapplied = false;
  InterfaceWasPresent = s != 0;
  // A wrong node ID ends the evaluation before any probe. Load and Commit remain for the
  // Reprogramming page alone, and ProductType is set to the wrong-ID type.
  if (!AllNodeIDsValid()) {
    p[5].Text = "NOT Correct Programmed";
    actLoad->SetEnabled(PageCode == kPageReprogramming);
    actCommit->SetEnabled(PageCode == kPageReprogramming);
    ProductType = productcodes::kTypeWrongNodeId;
    return;
  }
  btnManualSpeedScan->SetVisible(s == 1 &&
                                 (loggerPassThru || (d && d->AdapterType == orv::kAdapterJ2534)) &&
                                 !IsUSBDriverMode());
  if (s == 2) {
    if (say && !ManualScanRunning) AddStatusText("The device is Online", kStatusFrame);
    // During a calibration or a firmware offer no query is sent; the interface state alone counts
    // as online.
    if (CalibrationRunning || OfferUnderWay) {
      ShowOnline();
    } else {
      SetStatusLogEnabled(false);
      PrepareCommandRecord(kOnlineRequestId);
      // State 2 speaks for the interface, and this probe finds out whether a module answers behind
      // it. On -1 the serial and firmware fields are emptied, so that ShowIdentity cannot show the
      // values of a module that is gone.
      if (InquireFirmwareVersion(false, true) == -1) {
        ShowOffline();
        eeSerialNumber->SetText("");
        eeFirmWareVer->SetText("");
        btnManualSpeedScan->SetVisible(loggerPassThru);
        actInterface->SetEnabled(true);
        actLoad->SetEnabled(FactoryLevel > 0);
        NodeList.clear();
      } else {
        ShowOnline();
      }
      SetStatusLogEnabled(true);
    }
  }
  if (s >= 2 && d) {
    const TAdapterSettings* a = nullptr;
    for (const TAdapterSettings& as : AdapterSettings)
      if (as.AdapterType == d->AdapterType) a = &as;
    if (a) {
      // The state is still 2 after a failed probe, so the bar's colour, set by ShowOffline, tells
      // the two cases apart.
      if (StatusBar->Color() == kOfflineColour) {
        p[5].Text = "Device is Offline.";
      } else {
        LoggerPassThru = d->AdapterType == orv::kAdapterLoggerPassThru;
        J2534Interface = d->AdapterType == orv::kAdapterJ2534;
        p[5].Text = J2534Interface ? d->Name : a->DeviceName;
        p[6].Text = d->BaudText + " kbit/s";
        p[7].Text = "Channel " + std::to_string(d->Channel);
        ShowIdentity();
        // Comes after ShowIdentity in order to overwrite it: without a recognised product its
        // serial and firmware texts would mislead.
        if (ProductType == productcodes::kTypeNone) {
          p[0].Text = "Unknown";
          p[1].Text.clear();
          p[2].Text.clear();
          p[3].Text.clear();
        }
        if (MultiNode)
          p[4].Text = "Node   " + std::to_string(GetNodeId()) + "/" +
                      std::to_string(ecbNodeID->Items().Count());
      }
    }
  }
  ProductCodeStale = p[0].Text.empty();
}

// Returns the firmware byte of the current node's reply, or -1 when there is no interface or no
// fitting reply. A probe ends with that number; a full query also renews the caption, the product
// layout and the node menu.
int32_t TfrmMain::InquireFirmwareVersion(bool StatusLines, bool ProbeOnly) {
  if (!InterfaceManager) return -1;
  PrepareCommandRecord(kOnlineRequestId);
  SetStatusLogEnabled(StatusLines);
  FirmwareQueryRunning = true;
  QueryScope restore{*this};
  // A module already lost is probed with the broadcast's short first wait (the record's error
  // field marks it), not the 2000 ms one.
  if (OnlineEvaluationPending && DeviceLost) Exchange.ErrorCode = 1;
  // Kept from before the query, because FirmwareReplyResult needs the multi-node state on both
  // sides of it.
  const bool wasMulti = MultiNode;
  ReceivedReplies.clear();
  if (!QueryAllNodes(96)) return -1;
  TakeReplyFrames(false);
  if (FirmwareManager) FirmwareManager->SetMultiNode(MultiNode);
  const int32_t result = FirmwareReplyResult(wasMulti);
  if (ProbeOnly) return result;
  std::string caption = ProductName + " Cal v." + "3.23" + "   ";
  if (ProductType != 0) caption += GetNodeDescription() + LoadedFileCaption;
  SetCaption(caption);
  ApplyProductLayout(false);
  Ops().BuildNodeMenu();
  RemoveHiddenChannelSignals(false);
  actNode->SetEnabled(MultiNode && ecbNodeID->Items().Count() > 1);
  if (auto* c = Find<vcl::TControl>("ecbAutoSiignIDs")) c->SetEnabled(actNode->Enabled());
  return result;
}

int32_t TfrmMain::FirmwareReplyResult(bool WasMultiNode) const {
  int32_t result = -1;
  // Replies are matched by node when the bus was multi-node before and after the query: with node
  // 2 selected and replies of 20 from node 1 and 31 from node 2 the result is 31. If the selected
  // node did not reply it is -1. In the other cases the first reply counts.
  if (WasMultiNode && MultiNode) {
    const int32_t node = GetNodeId();
    for (const TReplyFrame& r : AllNodeReplies)
      if (r[1] == node) result = r[2];
  } else if (!AllNodeReplies.empty()) {
    result = AllNodeReplies.front()[2];
  }
  return result;
}

bool TfrmMain::InquireIdentity(uint8_t Code) {
  if (!InterfaceManager || (Code == 95 && !Ops().SupportsAdditionalBoard())) return false;
  PrepareCommandRecord(kOnlineRequestId);
  vcl::TEdit* edit = Code == 90   ? eeVendorID
                     : Code == 91 ? eeProductCode
                     : Code == 92 ? eeRevisionNumber
                     : Code == 93 ? eeSerialNumber
                                  : nullptr;
  // Emptied before the inquiry, so a failed one leaves a blank field and not an old value. Code 95
  // has no field; its reply sets the board.
  if (edit) edit->SetText("");
  ReceivedReplies.clear();
  if (!SendInquiry(Code, 0, 0, static_cast<uint8_t>(GetNodeId()))) return false;
  TakeReplyFrames(false);
  return ApplyIdentityReplies(Code);
}

void TfrmMain::HWVersionChange(vcl::TObject*) {
  // Major and minor are the two numbers at the end of the text ("4.3").
  const std::string text = ecbHWVersion->Text();
  const size_t dot = text.rfind('.');
  if (dot == std::string::npos) return;
  // Walks back over the digits before the last dot, so text in front of the number is ignored.
  // "4.12" gives major 4, minor 12 and the revision "040C0000". Text after the minor number makes
  // the conversion fail, and nothing changes.
  size_t from = dot;
  while (from > 0 && std::isdigit(static_cast<unsigned char>(text[from - 1]))) --from;
  const int major = vcl::StrToIntDef(text.substr(from, dot - from), -1);
  const int minor = vcl::StrToIntDef(text.substr(dot + 1), -1);
  if (major < 0 || major > 255 || minor < 0 || minor > 255) return;
  char revision[16];
  std::snprintf(revision, sizeof revision, "%02X%02X0000", major, minor);
  eeRevisionNumber->SetText(revision);
  if (CalibrationManager) CalibrationManager->SetHWVersion(uint8_t(major), uint8_t(minor));
  if (ConvTableManager) ConvTableManager->SetHWVersion(uint8_t(major), uint8_t(minor));
  // FillRangeLists returns at once unless this is set. It is called with false because reading the
  // revision from the module would replace the version just chosen.
  RangeListsStale = true;
  FillRangeLists(false);
}

void TfrmMain::ecbProductCodeChange(vcl::TObject*) {
  // The position in this array is the combo's item index, so both must keep the same order.
  const uint8_t types[] = {productcodes::kTypeBase, productcodes::kType48Channel,
                           productcodes::kTypeAnalog8};
  const int i = ecbProductCode->ItemIndex();
  if (i < 0 || i > 2) return;
  char code[16];
  std::snprintf(code, sizeof code, "%08X", productcodes::ProductCodeOf(types[i]));
  eeProductCode->SetText(code);
}

bool TfrmMain::ApplyIdentityReplies(uint8_t Code) {
  vcl::TEdit* edit = Code == 90   ? eeVendorID
                     : Code == 91 ? eeProductCode
                     : Code == 92 ? eeRevisionNumber
                     : Code == 93 ? eeSerialNumber
                                  : nullptr;
  SetReplyNodeByte(Code);
  if (Code == 95) {
    AdditionalBoard = GetReplyByte(2, 0);
    // The module's board becomes the page's choice (without the change question).
    if (ProductType == productcodes::kTypeBase)
      ApplyAdditionalSensors(BoardCodeToSensorKind(AdditionalBoard));
    return true;
  }
  // A single reply on a multi-node bus does not fill the product code: the field stays as
  // InquireIdentity left it, empty, and the next detection is told to skip.
  if (Code == 91 && MultiNode && AllNodeReplies.size() == 1) {
    SkipNextDetection = true;
    return true;
  }
  if (!edit) return false;
  // The revision is shown in reply order, major first: bytes 4, 3, 0, 0 give "04030000". The other
  // values arrive with the lowest byte first and are turned round below, so 78 56 34 12 gives
  // "12345678".
  if (Code == 92) {
    edit->SetText(
        Hex8(GetReplyByte(1, 0), GetReplyByte(2, 0), GetReplyByte(3, 0), GetReplyByte(4, 0)));
    const uint8_t major = GetReplyByte(1, 0), minor = GetReplyByte(2, 0);
    if (CalibrationManager) CalibrationManager->SetHWVersion(major, minor);
    if (ConvTableManager) ConvTableManager->SetHWVersion(major, minor);
    if (!(ProductType >= productcodes::kTypeThermo8 && ProductType <= productcodes::kTypeThermo32))
      ecbHWVersion->SetVisible(!CalibrationManager || CalibrationManager->HWVersionText().empty() ||
                               FactoryLevel != 0);
    if (ConvTableManager) {
      const int i = ecbHWVersion->Items().IndexOf(ConvTableManager->HWVersionText());
      if (i >= 0) ecbHWVersion->SetItemIndex(i);
    }
    return true;
  }
  edit->SetText(
      Hex8(GetReplyByte(4, 0), GetReplyByte(3, 0), GetReplyByte(2, 0), GetReplyByte(1, 0)));
  return true;
}

bool TfrmMain::WriteIdentity(uint8_t Code) {
  if (!InterfaceManager) return false;
  PrepareCommandRecord(kOnlineRequestId);
  uint8_t b[4] = {};
  if (Code == 144 || Code == 145 || Code == 147) {
    vcl::TEdit* edit = Code == 144 ? eeVendorID : Code == 145 ? eeProductCode : eeSerialNumber;
    const uint32_t value = static_cast<uint32_t>(std::strtoul(edit->Text().c_str(), nullptr, 16));
    // Lowest byte first, the reverse of the turn in ApplyIdentityReplies: "12345678" is sent as 78
    // 56 34 12.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  } else if (Code == 146) {
    const std::string text = eeRevisionNumber->Text();
    // The revision is sent as it reads, pair by pair from the left. A short text fills what it
    // can: "0403" gives 4, 3, 0, 0, and a single digit at the end is left out.
    for (size_t i = 0; i < 4 && 2 * i + 2 <= text.size(); ++i)
      b[i] = static_cast<uint8_t>(std::strtoul(text.substr(2 * i, 2).c_str(), nullptr, 16));
  } else {
    return false;
  }
  return SendCommandNoReply(Code, b[0], b[1], b[2], b[3], 0, 0,
                            static_cast<uint8_t>(GetNodeId())) ||
         Exchange.ErrorCode != 0;
}

void TfrmMain::StartConnectCountdown() {
  ConnectPending = true;
  ConnectCountdown = 10;
  WrongNodeIds.clear();
  tmrSafetyDelay->SetEnabled(true);
}

void TfrmMain::NodeMenuItemClick(vcl::TObject* Sender) {
  auto* item = dynamic_cast<vcl::TMenuItem*>(Sender);
  if (!item) return;
  std::string caption = item->Caption();
  // The node text is the part of the caption before the bracket. A checked item is the current
  // node already, so it gives an empty text and the click does nothing.
  std::string nodeText = item->Checked() ? "" : vcl::Trim(caption.substr(0, caption.find('(')));
  if (nodeText.empty()) return;
  // Refused before the combo changes, so the old node stays selected.
  if (AdcRateBelowOneMs()) {
    vcl::MessageDlg("This action is not available in case of ADC rate below 1ms.",
                    vcl::mtInformation, {vcl::mbOK}, 0);
    if (etsAnalog->TabVisible()) apcMain->SetActivePage(etsAnalog);
    return;
  }
  for (int i = 0; i < ecbNodeID->Items().Count(); ++i)
    if (ecbNodeID->Items()[i].find(nodeText) != std::string::npos) {
      ecbNodeID->SetItemIndex(i);
      break;
    }
  if (PageCode == kPageMeasurement) InquireIdentity(91);
  // Setting ItemIndex in code does not raise the combo's change event, so the handler is called
  // directly.
  ecbNodeIDChange(ecbNodeID);
  if (PageCode == kPageMeasurement) {
    // A full query, not a probe, so that the layout and node menu follow the new node before the
    // status bar is renewed.
    InquireFirmwareVersion(false, false);
    UpdateOnlineState(false, 3);
  }
  ProductCodeStale = true;
}

void TfrmMain::FillRangeLists(bool InquireRevision) {
  // A call during BaudChangeWait leaves the stale mark set, so a later call still fills the lists.
  if (!RangeListsStale || BaudChangeWait) return;
  if (InquireRevision) {
    SetStatusLogEnabled(false);
    // The reply passes the hardware version to CalibrationManager, which the next step asks for
    // it. Without this read the lists follow the version already held.
    InquireIdentity(92);
    SetStatusLogEnabled(true);
  }
  const int32_t hw = CalibrationManager ? CalibrationManager->HWVersionNumber() : 0;
  const int ranges[4][4] = {{150, 75, 38, 19}, {72, 36, 18, 9}, {80, 40, 20, 10}, {80, 40, 20, 10}};
  const int* v = hw == 303 ? ranges[0] : hw == 402 ? ranges[1] : ranges[2];
  const bool high = ecbHwRange->ItemIndex() == 1;
  std::unique_ptr<vcl::TCustomIniFile> ini;
  if (!Folders.IniFolder.empty())
    ini = std::make_unique<vcl::TIniFile>(Folders.IniFolder + "default.ini");
  // Fills each combo of the group with three ranges out of a row of four. With shift they start at
  // the first value, otherwise at the second: from 150, 75, 38, 19 come 150, 75, 38 or 75, 38, 19.
  auto fill = [&](vcl::TWinControl* group, const int* values, bool shift) {
    if (!group) return;
    for (int c = 0; c < group->ControlCount(); ++c) {
      auto* combo = dynamic_cast<vcl::TComboBox*>(group->Controls(c));
      if (!combo) continue;
      // Clearing the items loses the selection, so the index is kept and set again: the user's
      // range number stays while its voltages may change.
      const int keep = combo->ItemIndex();
      combo->Items().Clear();
      for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(values[shift ? i - 1 : i]);
        std::string item = "-" + n + "V +" + n + "V";
        // Shorter texts are padded to 11 characters so that "Range" starts at the same position:
        // "-9V +9V" has 7 and gets four blanks.
        if (item.size() < 11) item.append(11 - item.size(), ' ');
        combo->Items().Add(item + "Range " + std::to_string(i));
      }
      combo->SetItemIndex(keep);
      if (ini) {
        std::string key = combo->Name();
        if (const size_t at = key.find("ecb"); at != std::string::npos) key.erase(at, 3);
        // The third range becomes the stored default, under the combo's name without "ecb" and in
        // capitals. Index 2 exists because three items were just added.
        ini->WriteString("DEFAULT", vcl::UpperCase(key), combo->Items()[2]);
      }
    }
  };
  fill(Find<vcl::TWinControl>("egbSwRanges"), v, high);
  fill(Find<vcl::TWinControl>("egbColwen48SwRanges"), ranges[3], false);
  RangeListsStale = false;
}

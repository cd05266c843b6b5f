// The bit-rate scan that finds the bus rate when no module answers, the node scan that numbers
// the modules on a bus 1, 2, 3 ... by their serial numbers, the node records, the interface
// picture, the thermocouple module's USB check and the bus statistics.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormMaintenance.h"
#include "sim/ProductCodes.h"
#include "vcl/ExtCtrls.h"
#include "vcl/SysUtils.h"
#include "win/clock.h"

using namespace productcodes;

namespace {

// Passed to PrepareCommandRecord ahead of each group of commands that RebuildNodeList sends
// itself.
constexpr int32_t kScanRequestId = 0x7E5;

// Node list entries carry a run of tabs after the number; menu captions are built from the same
// text without them.
std::string TextWithoutTabs(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\t'), s.end());
  return s;
}

// Reads the decimal digits a text starts with, so "12" followed by tabs gives 12. Text with no
// leading digit gives -1, which keeps it apart from a real 0. The bound on n stops the loop after
// at most six digits, long before an int could overflow.
int LeadingNodeNumber(const std::string& s) {
  size_t i = 0;
  int n = 0;
  bool any = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 100000) {
    n = n * 10 + (s[i++] - '0');
    any = true;
  }
  return any ? n : -1;
}

// Pads with zeros to eight upper-case digits, so 0x1A2B becomes "00001A2B".
std::string SerialHex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

}  // namespace

namespace maint {

// Keeps the frames that answer command 93 and puts bytes 1 to 4 together, low byte first: 78 56 34
// 12 gives 0x12345678. The order of the replies is kept, and RebuildNodeList numbers the nodes in
// that order.
std::vector<uint32_t> SerialsOfReplies(const std::vector<TReplyFrame>& Replies) {
  std::vector<uint32_t> serials;
  // The fourth serial byte is widened before its shift; as an int, a value of 0x80 or more would
  // be shifted into the sign bit.
  for (const TReplyFrame& r : Replies)
    if (r[0] == 93) serials.push_back(r[1] | r[2] << 8 | r[3] << 16 | uint32_t{r[4]} << 24);
  return serials;
}

// Tells whether the shown node list still fits the replies. The counts must be equal and each
// item's number must occur in exactly one reply. Items 1 and 2 against replies from 1 and 1 fail,
// because node 1 is counted twice.
bool NodeItemsMatch(const std::vector<std::string>& Items,
                    const std::vector<TReplyFrame>& Replies) {
  if (Items.size() != Replies.size()) return false;
  for (const std::string& item : Items) {
    const int node = LeadingNodeNumber(item);
    const auto n = std::count_if(Replies.begin(), Replies.end(),
                                 [node](const TReplyFrame& r) { return r[1] == node; });
    if (n != 1) return false;
  }
  return true;
}

}  // namespace maint

// ---------------------------------------------------------------- controls of maintenance

void TfrmMain::BuildMaintenanceControls() {
  // The node menu is made with the form; the scans fill it.
  apmNodes = Find<vcl::TPopupMenu>("apmNodes");
  imgDevice = new vcl::TImage(this);
  imgDevice->SetName("imgDevice");
  imgDevice->SetParent(etsDevice);
  imgDevice->SetBounds(500, 310, 120, 80);
  // The USB driver picture is placed with the form; it shows only while a driver is checked.
  imgUSBDriver = Find<vcl::TImage>("imgUSBDriver");
  imgUSBDriver->SetVisible(false);
  btnManualSpeedScan->SetCaption("Baud Rate Scan");
  btnManualSpeedScan->Hint = "Start Baud Rate Scan";
  btnManualSpeedScan->OnClick = [this](vcl::TObject* s) { btnManualSpeedScanClick(s); };
  lbFileInfo->SetParent(etsReprogramming);
  lbFileInfo->SetBounds(8, 8, 480, 300);
  BuildPageActions();
}

// ---------------------------------------------------------------- node records

std::array<uint8_t, TfrmMain::kNodeRecordSize> TfrmMain::NodeRecord(int32_t NodeId) const {
  // Lays one node out as flat bytes: number at 0, serial at 1 to 4, ID slots from 5, selection
  // flag at 125, then product type, board and refresh flag. Values of several bytes are stored low
  // byte first, the order GetNodeDword reads back.
  std::array<uint8_t, kNodeRecordSize> r{};
  // Node numbers start at 1, so node 1 is NodeList[0]. An unknown number yields a record of zeros.
  if (NodeId < 1 || NodeId > static_cast<int32_t>(NodeList.size())) return r;
  const size_t i = static_cast<size_t>(NodeId - 1);
  const TNodeInfo& n = NodeList[i];
  r[0] = n.NodeId;
  for (int b = 0; b < 4; ++b) r[1 + b] = static_cast<uint8_t>(n.Serial >> (8 * b));
  // NodeSlots can be shorter than NodeList; such a node reports zeros for its slots and its
  // selection.
  if (i < NodeSlots.size()) {
    for (size_t s = 0; s < kNodeIdSlots; ++s)
      for (int b = 0; b < 4; ++b)
        r[5 + 4 * s + b] = static_cast<uint8_t>(NodeSlots[i].Ids[s] >> (8 * b));
    r[125] = NodeSlots[i].Selected ? 1 : 0;
  }
  r[126] = n.ProductType;
  r[127] = n.Board;
  r[128] = n.Refresh ? 1 : 0;
  return r;
}

// Offset counts bytes and needs no alignment: 1 gives the serial, 5 the first ID slot. An offset
// too near the end or an unknown node gives 0, which a caller cannot tell from a stored 0.
uint32_t TfrmMain::GetNodeDword(int32_t NodeId, uint8_t Offset) const {
  if (Offset > kNodeRecordSize - 4) return 0;
  const auto r = NodeRecord(NodeId);
  return r[Offset] | r[Offset + 1] << 8 | r[Offset + 2] << 16 | uint32_t{r[Offset + 3]} << 24;
}

void TfrmMain::SetNodeSlot(int32_t NodeId, uint8_t Offset, uint32_t Value) {
  if (NodeId < 1 || NodeId > static_cast<int32_t>(NodeList.size())) return;
  // Only the start of an ID slot may be written: 5, 9, 13 and so on up to 121. Offset 13 is slot
  // (13 - 5) / 4 = 2. Other offsets are ignored without notice.
  if (Offset < 5 || Offset > 121 || (Offset - 5) % 4) return;
  // Brings the slots up to the length of the node list, so that the index checked against NodeList
  // is valid here too. Entries already present keep their values.
  NodeSlots.resize(NodeList.size());
  NodeSlots[static_cast<size_t>(NodeId - 1)].Ids[(Offset - 5) / 4] = Value;
}

// Returns the zero-based position in NodeList, not the node number, or -1 when nothing matches.
// Letters A to F count as digits wherever they stand, so the text should not have words before the
// serial.
int32_t TfrmMain::FindNodeBySerial(const std::string& Text) const {
  // The first hexadecimal number of the text ("0x" allowed).
  size_t i = 0;
  while (i < Text.size() && !std::isxdigit(static_cast<unsigned char>(Text[i]))) ++i;
  // The 0 of "0x" is itself a hexadecimal digit, so the search above stops on it. Without this
  // step the number would end at the x and read as 0.
  if (Text.compare(i, 2, "0x") == 0 || Text.compare(i, 2, "0X") == 0) i += 2;
  size_t end = i;
  while (end < Text.size() && std::isxdigit(static_cast<unsigned char>(Text[end])) && end - i < 8)
    ++end;
  // Reached with no digits when the text holds none or ends right after the prefix.
  if (end == i) return -1;
  const uint32_t serial =
      static_cast<uint32_t>(std::strtoul(Text.substr(i, end - i).c_str(), nullptr, 16));
  for (size_t n = 0; n < NodeList.size(); ++n)
    if (NodeList[n].Serial == serial) return static_cast<int32_t>(n);
  return -1;
}

// With Store set, the low seven bits of the given type are saved first, and a node whose type is
// unchanged keeps its caption as it is. Without Store the caption is made again from the type
// already saved.
void TfrmMain::UpdateNodeMenuCaptions(uint8_t NodeId, uint8_t ProductTypeValue, bool Store) {
  if (!LoggerPassThru || !apmNodes) return;
  for (size_t i = 0; i < NodeList.size(); ++i) {
    TNodeInfo& n = NodeList[i];
    if (n.NodeId != NodeId) continue;
    if (Store) {
      if (n.ProductType == (ProductTypeValue & 0x7F)) continue;
      n.ProductType = ProductTypeValue & 0x7F;
    }
    vcl::TMenuItem* root = apmNodes->Items();
    // The node list can be longer than the menu; a position past the last item is skipped.
    if (static_cast<int>(i) >= root->Count()) continue;
    vcl::TMenuItem* item = root->Items(static_cast<int>(i));
    const std::string c = item->Caption();
    // Everything from the first closing bracket on is replaced, so "1   (S.N. 0x0000ABCD) Old"
    // keeps its number and serial and gets the new type name. A caption without a bracket is kept
    // whole and gets one added.
    const size_t close = c.find(')');
    item->SetCaption(c.substr(0, close == std::string::npos ? c.size() : close) + ") " +
                     GetProductTypeName(n.ProductType, true));
  }
}

// ---------------------------------------------------------------- bit-rate scan

void TfrmMain::btnManualSpeedScanClick(vcl::TObject*) {
  // A click during a running scan is ignored. The flag also lets ScanBaudRate work with a device
  // index above 2, and PeriodicCheck has to be cleared because ScanBaudRate returns at once while
  // it is set.
  if (ManualScanRunning) return;
  ManualScanRunning = true;
  PeriodicCheck = false;
  ScanBaudRate();
}

void TfrmMain::ScanBaudRate() {
  // Its destructor restores the cursor, clears the scan option and starts the safety timer on each
  // way out once it has been created, early returns included. The checks before that leave all
  // three untouched.
  struct End {
    TfrmMain& f;
    ~End() {
      f.Cursor = vcl::crDefault;
      f.ScanBaudRateOption = false;
      f.tmrSafetyDelay->SetEnabled(true);
    }
  };
  if (IsUSBDriverMode() || PeriodicCheck) return;
  const int32_t index = CurrentDeviceIndex;
  // An automatic scan is limited to device indexes 0 to 2; a manual one takes any index that is
  // not negative.
  if (!((index >= 0 && index <= 2) || (ManualScanRunning && index >= 0))) return;
  End end{*this};
  const int32_t state = InquireFirmwareVersion(false, false);
  if (state == 64) {
    // The module is in calibration mode: end it, quietly.
    SetStatusLogEnabled(false);
    CalibrationMode = false;
    SendCommandNoReply(240, 0, static_cast<uint8_t>(GetNodeId()));
    SetStatusLogEnabled(true);
    return;
  }
  // When the interface already works at the present rate there is nothing to scan. The message
  // appears only if the device had been offline.
  if (RefreshInterfaceState(true)) {
    if (DeviceWasOffline)
      AddStatusMessage("", "Device", "The " + CompactProductName + " device is awaken.",
                       kStatusDone, true);
    DeviceWasOffline = false;
    return;
  }
  Cursor = vcl::crHourGlass;
  StatusBar->Panels()[5].Text = "Baud rate scanning ...";
  AddStatusMessage("", "Interface", "Baud rate scanning ...", kStatusInfo, true);
  ManualScanRunning = true;
  SetStatusLogEnabled(false);
  const int count = ecbBitRate->Items().Count();
  StartProgress(count);
  // The loop overwrites the selection, so both index and text are kept; the text is needed when
  // the rate was not picked from the list and the index is negative.
  const int remembered = ecbBitRate->ItemIndex();
  const std::string rememberedText = ecbBitRate->Text();
  // Tries the rates in list order, opening the interface anew for each one. The first rate at
  // which the firmware query returns something other than -1 ends the loop and stays selected.
  for (int i = 0; i < count; ++i) {
    StepProgress(i + 1);
    ecbBitRate->SetItemIndex(i);
    InitSelectedInterface();
    // Repeated after each InitSelectedInterface, so the query that follows runs with the log off
    // whatever the opening did to it.
    SetStatusLogEnabled(false);
    if (J2534Interface) win::Sleep(50);
    if (InquireFirmwareVersion(false, false) != -1) {
      BusBitRateIndex = i;
      break;
    }
  }
  StartProgress(0);
  SetStatusLogEnabled(true);
  // Success is judged by a fresh look at the interface, not by whether the loop ended early.
  if (RefreshInterfaceState(true)) {
    AddStatusMessage("", "Interface", "Baud rate is set on " + ecbBitRate->Text(), kStatusDone,
                     true);
  } else {
    // Puts the earlier choice back: by index if there was one, else by looking up the text, and as
    // plain text if the list does not hold it.
    ecbBitRate->SetItemIndex(remembered >= 0 ? remembered
                                             : ecbBitRate->Items().IndexOf(rememberedText));
    if (ecbBitRate->ItemIndex() < 0) ecbBitRate->SetText(rememberedText);
    AddStatusText("Check the Pentrel is turned on.", kStatusWarning);
    AddStatusText("Check the cables.", kStatusWarning);
  }
}

// ---------------------------------------------------------------- node scan

void TfrmMain::EnumerateNodes() {
  if (IsUSBDriverMode() || !InterfaceManager) return;
  const int32_t replies = static_cast<int32_t>(AllNodeReplies.size());
  // A change in the number of replies restarts the count, so a rebuild is considered only after
  // the number has held steady.
  if (NodeScanReplyCount > 0 && NodeScanReplyCount != replies) {
    NodeScanCounter = 0;
    NodeScanReplyCount = replies;
  }
  // Calls one to five only count; the sixth goes on and starts the count again from 0.
  if (++NodeScanCounter <= 5) return;
  NodeScanCounter = 0;
  NodeScanReplyCount = replies;
  TakeReplyFrames(false);
  // A copy, so the comparisons below work on one fixed set of replies.
  const std::vector<TReplyFrame> answers = AllNodeReplies;
  bool rebuild = false, currentLost = false;
  if (ecbNodeID->Items().Count() == static_cast<int>(answers.size())) {
    std::vector<std::string> items;
    for (int i = 0; i < ecbNodeID->Items().Count(); ++i) items.push_back(ecbNodeID->Items()[i]);
    rebuild = !maint::NodeItemsMatch(items, answers);
  } else {
    rebuild = true;
    // While measuring, the selected node counts as lost if no reply carries its number;
    // RebuildNodeList then selects the first node.
    const int current = GetNodeId();
    if (MeasurementRunning && std::none_of(answers.begin(), answers.end(),
                                           [current](auto& r) { return r[1] == current; }))
      currentLost = true;
  }
  if (SerialChanged) rebuild = true;
  // With several nodes the pending rescan is dropped here. With one it forces a rebuild and stays
  // set, because RebuildNodeList reads it to skip its own comparison of serials.
  if (NodeRescanPending) {
    if (MultiNode)
      NodeRescanPending = false;
    else
      rebuild = true;
  }
  if (NodeList.empty()) rebuild = true;
  if (!rebuild) return;
  RebuildNodeList(currentLost);
}

void TfrmMain::RebuildNodeList(bool CurrentLost) {
  PrepareCommandRecord(kScanRequestId);
  SwitchAllToOperation();
  ReceivedReplies.clear();
  const bool answered = QueryAllNodes(93);
  if (answered) {
    ChannelsModified = false;
    win::Sleep(50);
    if (LoggerPassThru) win::Sleep(100);
    TakeReplyFrames(false);
  }
  const std::vector<uint32_t> serials = maint::SerialsOfReplies(AllNodeReplies);
  // With no answer or no serial the old list is kept, so a silent bus does not empty it.
  bool stands = !answered || serials.empty();
  if (!stands) {
    if (NodeRescanPending) {
      NodeRescanPending = false;
    } else if (!NodeList.empty() && NodeList.size() == serials.size()) {
      // A list of equal length stands only if the first node's type is known and the serials agree
      // position by position. The same modules answering in another order are therefore numbered
      // again.
      stands = NodeList[0].ProductType != 0;
      for (size_t i = 0; i < serials.size() && stands; ++i)
        stands = NodeList[i].Serial == serials[i];
    }
  }
  if (!stands) {
    NodeList.clear();
    NodeSlots.clear();
    for (uint32_t serial : serials) {
      TNodeInfo n;
      n.Serial = serial;
      NodeList.push_back(n);
    }
    NodeSlots.resize(NodeList.size());
    ecbNodeID->Items().Clear();
    for (size_t k = 1; k <= NodeList.size(); ++k) {
      TNodeInfo& n = NodeList[k - 1];
      n.NodeId = static_cast<uint8_t>(k);
      const uint32_t s = n.Serial;
      // The serial goes out low byte first with command 67, before command 17 carries the new
      // number k; the order ties the number to one module.
      PrepareCommandRecord(kScanRequestId);
      SendCommandNoReply(67, static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8),
                         static_cast<uint8_t>(s >> 16), static_cast<uint8_t>(s >> 24));
      SendCommandChecked(17, static_cast<uint8_t>(k));
      SendCommandNoReply(23);
      win::Sleep(700);
      SwitchAllToOperation();
      // The entry must begin with the number, because NodeItemsMatch reads it back from there.
      ecbNodeID->Items().Add(std::to_string(k) + "\t\t\t\t   (S.N. 0x" + SerialHex8(s) + ")");
    }
    if (CurrentLost) {
      ecbNodeID->SetItemIndex(0);
    } else {
      // The upper bound needs at least one entry, which holds because an empty serial list never
      // gets this far. An index of 5 with three nodes left becomes 2.
      CurrentNodeIndex = std::clamp(CurrentNodeIndex, 0, ecbNodeID->Items().Count() - 1);
      ecbNodeID->SetItemIndex(CurrentNodeIndex);
      CheckMenuItemByCaption(TextWithoutTabs(ecbNodeID->Text()), apmNodes, false);
    }
    RefreshNodeProductTypes(false);
    win::Sleep(500);
    CollectedReplies = true;
    PrepareCommandRecord(kScanRequestId);
    ReceivedReplies.clear();
    // Replies to command 95 are matched by node number, so this has to follow the numbering above.
    // Byte 2 is the board.
    if (QueryAllNodes(95)) {
      TakeReplyFrames(false);
      for (const TReplyFrame& r : AllNodeReplies) {
        if (r[0] != 95) break;
        for (TNodeInfo& n : NodeList)
          if (n.NodeId == r[1]) n.Board = r[2];
      }
    }
    apmNodes->Items()->Clear();
    for (int a = 0; a < ecbNodeID->Items().Count(); ++a) {
      const TNodeInfo& n = NodeList[static_cast<size_t>(a)];
      // Nodes without the refresh flag get no menu item. The tag holds the position in the node
      // list, which can then differ from the position in the menu.
      if (!n.Refresh) continue;
      std::string caption =
          TextWithoutTabs(ecbNodeID->Items()[a]) + " " + GetProductTypeName(n.ProductType, true);
      // Base modules also show their board: board 1 adds "+RTD", boards 2 and 3 add "+IEPE",
      // others add nothing.
      if (n.ProductType == kTypeBase) {
        if (caption.find("Pentrel") == std::string::npos) caption += "Pentrel";
        if (n.Board == 1)
          caption += "+RTD";
        else if (n.Board == 2 || n.Board == 3)
          caption += "+IEPE";
      }
      auto* item = new vcl::TMenuItem(apmNodes);
      item->SetCaption(caption);
      item->SetTag(a);
      item->OnClick = [this](vcl::TObject* s) { NodeMenuItemClick(s); };
      apmNodes->Items()->Add(item);
      // Normally the first node is ticked and selected. After a serial change it is the node whose
      // caption contains the changed serial, wherever it now stands.
      if ((!SerialChanged && a == 0) ||
          (SerialChanged && caption.find(ChangedSerialText) != std::string::npos)) {
        item->SetChecked(true);
        ecbNodeID->SetItemIndex(SerialChanged ? a : 0);
      }
    }
    if (!SerialChanged) {
      ecbNodeIDChange(ecbNodeID);
      CheckSoftwareVersion(false);
      if (!NodeList.empty()) ApplyNodeBoard(NodeList[0].Board);
    }
    MultiNode = NodeList.size() > 1;
    if (FirmwareManager) FirmwareManager->SetMultiNode(MultiNode);
    ApplyNodeListToManagers();
  }
  // From here on the steps run even when the old list stood.
  AutoAssignIds();
  if (ScopeLink.LoadNodeFiles) ScopeLink.LoadNodeFiles();
  RemoveHiddenChannelSignals(true);
  // Cleared last, since the menu and the selection above depend on it.
  SerialChanged = false;
}

// ---------------------------------------------------------------- picture, USB, statistics

void TfrmMain::ShowInterfacePicture() {
  const bool usb = IsUSBDriverMode();
  imgUSBDriver->SetVisible(usb);
  // The adapter's picture only when the device tree found one for it: an empty image would
  // show as a blank box.
  imgDevice->SetVisible(!usb && imgDevice->Picture().Graphic() != nullptr);
  twDevFilter->SetVisible(!usb);
  actInterface->SetVisible(!usb);
  if (!usb) {
    btnManualSpeedScan->SetVisible(false);
    egbData->SetVisible(true);
    egbCAN->SetVisible(true);
    return;
  }
  // A missing file leaves the present picture in place.
  auto load = [this](const char* name) {
    const std::string file = Folders.EtcFolder + name;
    if (vcl::FileExists(file)) {
      try {
        imgUSBDriver->Picture().LoadFromFile(file);
      } catch (const std::exception&) {
        // A picture that cannot be read leaves the image empty.
      }
    }
  };
  load("USBcable.jpg");
  actLoad->SetEnabled(true);
  MultiNode = false;
  btnManualSpeedScan->SetVisible(false);
  // The manufacturer tab is hidden for types below 2, loggers and gateways.
  etsManufacturer->SetTabVisible(
      !(ProductType < 2 || ProductType == kTypeLogger || ProductType == kTypeGateway));
  if (UsbDeviceKind == 3 || UsbDeviceKind == 4) {
    egbData->SetVisible(false);
    egbCAN->SetVisible(false);
    // Loaded over the cable picture, which remains if this file does not exist.
    load("Lunvarct_gate.jpg");
  }
}

void TfrmMain::CheckUsbInterface() {
  if (!InterfaceManager) return;
  bool present = false;
  try {
    uint8_t status = 0;
    // The driver counts as present only if the call returns non-zero and also sets a non-zero
    // status. A library that is not loaded, or an exception, means absent.
    if (Libraries && Libraries->Lintorn.GetUSBStatus)
      present = Libraries->Lintorn.GetUSBStatus(&status) != 0 && status != 0;
  } catch (...) {
    present = false;
  }
  InterfaceManager->SetUsbMode(present);
  // A pending node rescan is dropped once USB mode is on; EnumerateNodes does nothing in that
  // mode.
  if (present) NodeRescanPending = false;
}

void TfrmMain::UpdateBusStatistics() {
  if (DeviceLost) return;
  const TDeviceRec* d = GetDeviceRec();
  if (!d || d->State != 2 || !Libraries || !Libraries->Halcomb.GetBusStatistics) return;
  BusStatisticsRecord s{};
  if (!Libraries->Halcomb.GetBusStatistics(static_cast<uint8_t>(d->AdapterType),
                                           static_cast<uint8_t>(d->Channel), &s))
    return;
  // The load arrives in hundredths of a percent and the fraction is cut off: 2550 becomes 25. If
  // the query fails, the earlier figures stay.
  BusLoadPercent = static_cast<int32_t>(s.BusLoad / 100);
  // Keeps the latest load that was not zero, so an idle bus does not erase it.
  if (BusLoadPercent != 0) LastBusLoadPercent = BusLoadPercent;
  BusLoad = BusLoadPercent;
}

// ---------------------------------------------------------------- the window's operations

void TMaintenanceOperations::ScanBaudRate() { form_.ScanBaudRate(); }

// A single call usually only advances the counter in EnumerateNodes; the menu is rebuilt when the
// replies have settled and differ from the list.
void TMaintenanceOperations::BuildNodeMenu() { form_.EnumerateNodes(); }

void TMaintenanceOperations::UpdateBusStatistics() { form_.UpdateBusStatistics(); }

void TMaintenanceOperations::PageChanged() {
  // Keeps the page handler from being entered again while a page change is still running.
  if (!form_.PageChangeRunning) form_.apcMainChange(form_.apcMain);
}

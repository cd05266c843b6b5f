// The main window's command wrappers, reply selection and the library callbacks.
#include <cstdio>
#include <cstring>

#include "mainwindow/MainForm.h"
#include "vcl/SysUtils.h"
#include "win/messages.h"

namespace {

// Commands go out through ExecuteCommand and the interface manager, which fills Exchange; a
// failure becomes a status line. With several nodes, replies are gathered in lists, and
// GetReplyByte picks the wanted node's frame by the byte that SetReplyNodeByte chose. The library
// callbacks are plain functions that reach the window through this pointer, so they do nothing
// until RegisterCallbackMainWindow has set it. They log traffic, collect replies and feed trace
// frames to calibration and measurement, while the reflash progress is posted to the GUI thread as
// a window message.
TfrmMain* gCallbackMain = nullptr;

// Commands whose replies the receive callback collects.
bool IsCollectedCommand(uint8_t cmd) {
  // Replies to other commands are collected just when UsesCollectedReplies accepts them.
  switch (cmd) {
    case 90:
    case 91:
    case 92:
    case 93:
    case 95:
    case 96:
    case 128:
    case 212:
      return true;
    default:
      return false;
  }
}

constexpr uint8_t kCmdTransferData = 0x86;  // programming data frame
constexpr uint8_t kCmdInquireSerial = 93;
constexpr uint8_t kCmdWriteSerial = 147;
// The reply identifier is one below the request's, which is also how PrepareCommandRecord derives
// it: 0x7E5 - 1 = 0x7E4.
constexpr uint32_t kRequestId = 0x7E5;
constexpr uint32_t kReplyId = 0x7E4;
constexpr uint32_t kNodeGuardId = 0x81;

std::string IdentText(uint32_t id) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%04X", id);
  return b;
}

std::string DataText(const uint8_t* data, size_t n) {
  std::string s;
  // Room for two hex digits, the space and the terminator; the finished text therefore ends in a
  // space.
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X ", data[i]);
    s += b;
  }
  return s;
}

}  // namespace

TfrmMain* CallbackMainWindow() { return gCallbackMain; }

// The order matters: the callbacks are assigned before RegisterCallbacks, and the settings file
// name is set before the adapter settings are loaded, from which the device tree is then built.
void TfrmMain::CreateInterfaceManager(ProgramImports& Libraries, const std::string& IniFolder) {
  ecbBitRate->SetItemIndex(1);
  InterfaceManager = std::make_unique<TInterfaceManager>(Libraries);
  InterfaceManager->ModuleFrameCallback = OnModuleReply;
  InterfaceManager->RecordsCallback = OnModuleRecords;
  InterfaceManager->ReflashCallback = OnReflashStatus;
  InterfaceManager->UsbSentHook = OnUsbCommandSent;
  InterfaceManager->UsbReplyHook = OnUsbCommandReply;
  InterfaceManager->RegisterCallbacks();
  InterfaceManager->SetDefaultTimeout(2000);
  InterfaceManager->SetSettingsFileName(vcl::IncludeTrailingPathDelimiter(IniFolder) +
                                        "devices.ini");
  InterfaceManager->LoadAdapterSettings(AdapterSettings);
  TPropDataList tree;
  InterfaceManager->BuildDeviceTree(AdapterSettings, tree, false);
  InterfaceManager->FillDeviceTree(tree, *twDevFilter, Devices);
  // The first channel marked ACTIVE=ON becomes the selected interface with its bit rate.
  for (int i = 0; i < twDevFilter->Items().Count(); ++i) {
    vcl::TTreeNode* n = twDevFilter->Items().Item(i);
    if (n->Level() != 1 || !n->Data) continue;
    const auto* d = static_cast<const TDeviceData*>(n->Data);
    if (d->FindValue("ACTIVE") != "ON") continue;
    n->Parent()->Expand(false);
    n->SetSelected(true);
    // The stored number must match a list entry once the unit is added, so "500" looks for "500
    // kbit/s"; without a match the entry preselected above stays.
    const int item = ecbBitRate->Items().IndexOf(d->FindValue("BAUD-RATE") + " kbit/s");
    if (item >= 0) ecbBitRate->SetItemIndex(item);
    break;
  }
}

// Takes the first device whose state is not 0. Both values stay -1 if there is none, and
// PrepareCommandRecord then leaves the adapter and channel at their defaults.
void TfrmMain::FindActiveDevice() {
  CurrentAdapterType = CurrentDeviceIndex = -1;
  for (const TDeviceRec& d : Devices) {
    if (d.State == 0) continue;
    CurrentAdapterType = d.AdapterType;
    CurrentDeviceIndex = d.DeviceIndex;
    return;
  }
}

// Starts from an empty record, so nothing of the previous exchange, its reply or error code
// included, carries over.
void TfrmMain::PrepareCommandRecord(int32_t RequestId) {
  Exchange = ModuleExchangeRecord{};
  Exchange.TransmitId = RequestId;
  Exchange.ReplyId = RequestId - 1;
  Exchange.ReplyLength = 2;
  // CurrentDeviceIndex is used as a position in Devices, so the list must keep each device at its
  // own DeviceIndex.
  if (CurrentDeviceIndex >= 0 && CurrentDeviceIndex < static_cast<int32_t>(Devices.size())) {
    const TDeviceRec& d = Devices[static_cast<size_t>(CurrentDeviceIndex)];
    Exchange.AdapterType = static_cast<uint8_t>(d.AdapterType);
    Exchange.Channel = static_cast<uint8_t>(d.Handle);
  }
}

bool TfrmMain::ExecuteCommand(uint8_t Cmd, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4,
                              uint8_t B5, uint8_t B6, uint8_t B7, bool CheckError,
                              int32_t Timeout) {
  // Without an interface nothing goes out: the command counts as unanswered.
  if (InterfaceManager &&
      InterfaceManager->SendCommand(Cmd, B1, B2, B3, B4, B5, B6, B7, Exchange, CheckError, Timeout))
    return true;
  // Clears an error left by an earlier exchange, so the failure is reported as "NOT responding"
  // and not as a module error.
  if (!InterfaceManager) Exchange.ErrorCode = 0;
  if (Exchange.ErrorCode == 0) {
    AddStatusMessage("", "", "NOT responding", kStatusNoResponse, true);
  } else {
    vcl::String text;
    // The error text is chosen by the first three bytes of the reply.
    ErrorManager->GetErrorText(GetReplyByte(0, 0), GetReplyByte(1, 0), GetReplyByte(2, 0), text);
    AddStatusMessage("", "", text, kStatusModuleError, true);
  }
  return false;
}

// The four wrappers differ just in whether a module error counts as failure and in the timeout:
// here no check and 0, below a check with -1, no check with 500, and a check with 50.
bool TfrmMain::SendCommandNoReply(uint8_t Cmd, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4,
                                  uint8_t B5, uint8_t B6, uint8_t B7) {
  return ExecuteCommand(Cmd, B1, B2, B3, B4, B5, B6, B7, false, 0);
}
bool TfrmMain::SendCommandChecked(uint8_t Cmd, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4,
                                  uint8_t B5, uint8_t B6, uint8_t B7) {
  return ExecuteCommand(Cmd, B1, B2, B3, B4, B5, B6, B7, true, -1);
}
bool TfrmMain::SendCommand500ms(uint8_t Cmd, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4,
                                uint8_t B5, uint8_t B6, uint8_t B7) {
  return ExecuteCommand(Cmd, B1, B2, B3, B4, B5, B6, B7, false, 500);
}
bool TfrmMain::SendCommand50ms(uint8_t Cmd, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4,
                               uint8_t B5, uint8_t B6, uint8_t B7) {
  return ExecuteCommand(Cmd, B1, B2, B3, B4, B5, B6, B7, true, 50);
}

// With several nodes just the command byte is passed on; B1, B6 and B7 take part in the
// single-node form.
bool TfrmMain::SendInquiry(uint8_t Cmd, uint8_t B1, uint8_t B6, uint8_t B7) {
  if (MultiNode) return QueryAllNodes(Cmd);
  return SendCommand500ms(Cmd, B1, 0, 0, 0, 0, B6, B7);
}

// Puts the answers into AllNodeReplies, where GetReplyByte finds them while collected replies are
// selected.
bool TfrmMain::QueryAllNodes(uint8_t Cmd) {
  if (InterfaceManager->SendCommandToAll(Cmd, Exchange, AllNodeReplies)) return true;
  AddStatusMessage("", "", "NOT responding", kStatusNoResponse, true);
  return false;
}

bool TfrmMain::SendMessageToAll(BusMessageRecord& Message) {
  if (InterfaceManager->SendMessageToAll(Message, Exchange, AllNodeReplies)) return true;
  AddStatusMessage("", "", "NOT responding", kStatusNoResponse, true);
  return false;
}

bool TfrmMain::TakeCleanBroadcastReply() {
  // The first reply without an error stands for the current node; replies are then selected
  // by their byte 0.
  for (TReplyFrame& r : AllNodeReplies) {
    // Byte 1 carries the error; a reply is accepted when it is 0.
    if (r[1] != 0) continue;
    // Changes the stored frame itself, so that GetReplyByte, told by the next call to compare byte
    // 0, finds it under the current node.
    r[0] = static_cast<uint8_t>(GetNodeId());
    SetReplyNodeByte(0);
    return true;
  }
  return false;
}

// For a single node the result is that of the checked command. For several, it tells whether at
// least one node answered without an error, whatever the send itself returned.
bool TfrmMain::SendConfigCommand(uint8_t Cmd, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4,
                                 uint8_t B5, uint8_t B6, uint8_t B7) {
  if (!MultiNode) {
    const bool ok = SendCommandChecked(Cmd, B1, B2, B3, B4, B5, B6, B7);
    TakeReplyFrames(false);
    return ok;
  }
  // While this is set, OnModuleReply writes no status lines for error replies, so nodes that
  // reject the command do not fill the grid.
  Broadcasting = true;
  auto message = std::make_unique<BusMessageRecord>();
  std::memset(message.get(), 0, sizeof *message);
  const uint8_t frame[8] = {Cmd, B1, B2, B3, B4, B5, B6, B7};
  std::memcpy(message->Data, frame, 8);
  SendMessageToAll(*message);
  Broadcasting = false;
  return TakeCleanBroadcastReply();
}

bool TfrmMain::SendCommandToNode(uint8_t Cmd) {
  if (!MultiNode) {
    const bool ok = SendCommandChecked(Cmd);
    TakeReplyFrames(false);
    return ok;
  }
  Broadcasting = true;
  QueryAllNodes(Cmd);
  Broadcasting = false;
  return TakeCleanBroadcastReply();
}

// Reads the first run of digits in the node box: "Node 12 (A)" gives 12, and a text without digits
// gives 0. Reading stops once the value reaches 1000, so it has four digits at most and cannot
// overflow. On USB the module counts as node 1.
int32_t TfrmMain::GetNodeId() const {
  if (InterfaceManager && InterfaceManager->UsbMode) return 1;
  const std::string text = ecbNodeID->Text();
  size_t i = 0;
  while (i < text.size() && (text[i] < '0' || text[i] > '9')) ++i;
  int32_t node = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && node < 1000; ++i)
    node = node * 10 + (text[i] - '0');
  return node;
}

std::string TfrmMain::GetNodeDescription() const {
  const std::string text = ecbNodeID->Text();
  if (!MultiNode || text == "1") return {};
  std::string clean;
  for (char c : text)
    if (c != '\t') clean += c;
  // Searched from the end, so an earlier bracket in the text is skipped: "3 (a) (b)" gives "(b)".
  const size_t open = clean.rfind('(');
  return open == std::string::npos ? "(" + clean : "(" + clean.substr(open + 1);
}

// Outside the collected mode the bytes come straight from Exchange and Node is ignored. Otherwise
// the newest frame of the node wins, with 0 or less meaning the current node. A bad position or a
// node without a reply gives 0, which looks the same as a real 0 byte.
uint8_t TfrmMain::GetReplyByte(int Pos, int32_t Node) const {
  if (Pos < 0 || Pos > 7) return 0;
  if (!CollectedReplies) return Exchange.ReplyBytes[static_cast<size_t>(Pos)];
  const int32_t node = Node <= 0 ? GetNodeId() : Node;
  // Falls back to byte 1 if the chosen position lies outside the 8-byte frame.
  const size_t at = static_cast<size_t>(ReplyNodeByte < 0 || ReplyNodeByte > 7 ? 1 : ReplyNodeByte);
  for (auto it = AllNodeReplies.rbegin(); it != AllNodeReplies.rend(); ++it)
    if ((*it)[at] == node) return (*it)[static_cast<size_t>(Pos)];
  return 0;
}

// Adds to the fixed list in IsCollectedCommand, but just for several nodes behind the logger
// pass-through adapter.
bool TfrmMain::UsesCollectedReplies(uint8_t Command) const {
  if (!MultiNode || CurrentAdapterType != orv::kAdapterLoggerPassThru) return false;
  switch (Command) {
    case 161:
    case 163:
    case 165:
    case 167:
    case 169:
    case 171:
    case 173:
    case 175:
    case 193:
    case 211:
    case 215:
      return true;
    default:
      return false;
  }
}

// Has to be called before GetReplyByte, as the place of the node number in a reply depends on the
// command: 91 has it in byte 5, 163 in byte 7, 211 in byte 6 and commands without a rule in byte
// 1. Commands 181 and 193 are read from Exchange even with several nodes.
void TfrmMain::SetReplyNodeByte(uint8_t Command) {
  CollectedReplies = MultiNode;
  if (Command == 193) {
    CollectedReplies = false;
    return;
  }
  if (Command == 0)
    ReplyNodeByte = 0;
  else if (Command >= 90 && Command <= 93)
    ReplyNodeByte = 5;
  else if (Command >= 161 && Command <= 175)
    ReplyNodeByte = 7;
  else if (Command == 181) {
    // Sent to one node and read from its direct reply.
    ReplyNodeByte = 7;
    CollectedReplies = false;
  } else if (Command == 211)
    ReplyNodeByte = 6;
  else
    ReplyNodeByte = 1;
}

void TfrmMain::AddReplyFrame(const TraceFrameRecord& Frame) {
  TReplyFrame r{};
  std::memcpy(r.data(), Frame.Data, 8);
  ReceivedReplies.push_back(r);
}

// On USB there is one reply, and it is put into both stores so that GetReplyByte finds it in
// either mode. On CAN the frames gathered by the callback replace the list, unless KeepBuffer asks
// to leave it as it is.
void TfrmMain::TakeReplyFrames(bool KeepBuffer) {
  if (InterfaceManager && InterfaceManager->UsbMode) {
    TReplyFrame r{};
    std::memcpy(r.data(), InterfaceManager->CommandRecord.reply, 8);
    AllNodeReplies.assign(1, r);
    Exchange.ReplyBytes = r;
    return;
  }
  if (!KeepBuffer) AllNodeReplies = ReceivedReplies;
}

void TfrmMain::ReportWrongNodeId(const TraceFrameRecord& Frame) {
  const uint8_t node = Frame.Data[4];
  // Each node number is reported once; without this check a repeating frame would flood the grid.
  for (uint8_t n : WrongNodeIds)
    if (n == node) return;
  WrongNodeIds.push_back(node);
  // Kept verbatim, spelling included.
  AddStatusMessage("", "", "Node ID " + std::to_string(node) + " is not corect programed!",
                   kStatusWarning, true);
}

// Called twice around a download. Before it, the serial number is read, kept, and written with its
// first six characters as zeros, so "12345678" becomes "00000078". While the device is
// initialising, the kept number is written back. If the first read fails, nothing is written.
void TfrmMain::SwapSerialForReprogramming() {
  if (!Initializing) {
    if (!InquireIdentity(kCmdInquireSerial)) return;
    KeptSerialNumber = eeSerialNumber->Text();
    std::string swapped = KeptSerialNumber;
    swapped.replace(0, std::min<size_t>(6, swapped.size()), "000000");
    eeSerialNumber->SetText(swapped);
  } else {
    eeSerialNumber->SetText(KeptSerialNumber);
  }
  WriteIdentity(kCmdWriteSerial);
}

void TfrmMain::SetDeviceInitializing(int32_t Steps) {
  InitializingSteps = Steps;
  StepProgress(Steps);
  Initializing = Steps != 0;
  lOstrelxxInitalizing->SetCaption(InitializingProductName + " device is initializing ...");
  lOstrelxxInitalizing->SetVisible(Initializing);
  // The rest is the clean-up for the last step: the progress bar and cursor are reset, and a USB
  // device opened for the logger is closed.
  if (Steps != 0) return;
  StartProgress(0);
  Cursor = vcl::crDefault;
  PostProgrammingFlags = false;
  if (LoggerUsbDeviceOpen && InterfaceManager) {
    InterfaceManager->CloseUsbDevice();
    lbFileInfo->Items().Clear();
  }
  LoggerUsbDeviceOpen = false;
}

void TfrmMain::StartDeviceInitializing() {
  // Comes before the first step because it sets the maximum. At 6 the position equals that maximum
  // and the bar stays hidden; the following step shows it at 5.
  StartProgress(6);
  SetDeviceInitializing(6);
  Cursor = vcl::crHourGlass;
}

void TfrmMain::ApplyReflashStatus(int32_t Percent) {
  StepProgress(Percent);
  if (Percent < 100) return;
  // The USB device is closed before the initialising phase begins, which counts its own steps on
  // the same progress bar.
  if (InterfaceManager) InterfaceManager->CloseUsbDevice();
  StartDeviceInitializing();
}

void TfrmMain::FeedTraceFrame(const TraceFrameRecord& Frame) {
  if (Frame.Id == kNodeGuardId) ReportWrongNodeId(Frame);
  // A calibration sample that the consumer answers with false ends here; otherwise the frame can
  // also go to the measurement.
  if (CalibrationMode && TraceConsumer && !TraceConsumer->AddCalibrationSample(Frame)) return;
  if (MeasurementRunning && TraceConsumer) TraceConsumer->ProcessMeasurementFrame(Frame);
}

// --- library callbacks ---------------------------------------------------------------------

void OnModuleReply(const TraceFrameRecord* Frame) {
  TfrmMain* m = gCallbackMain;
  if (!m || !Frame) return;
  try {
    // In USB mode the two USB hooks below do the logging, so handling the frame here would show it
    // twice.
    if (m->InterfaceManager && m->InterfaceManager->UsbMode) return;
    // Copied so that the work below does not depend on the library's buffer.
    const TraceFrameRecord f = *Frame;
    const std::string ident = IdentText(f.Id), data = DataText(f.Data, 8);
    vcl::String text;
    if (f.Id == kReplyId) {
      if (IsCollectedCommand(f.Data[0]) || m->UsesCollectedReplies(f.Data[0])) m->AddReplyFrame(f);
      m->ErrorManager->GetErrorText(f.Data[0], f.Data[1], f.Data[2], text);
      // An empty error text marks a normal reply. Error replies to a broadcast are not logged,
      // though they have already been collected above.
      if (text.empty())
        m->AddStatusMessage(data, ident, "", kStatusFrame, true);
      else if (!(m->MultiNode && m->Broadcasting))
        m->AddStatusMessage(data, ident, text, kStatusReplyError, true);
    } else if (f.Id == kRequestId) {
      // The data frames of a download stay out of both the grid and the message trace.
      if (!(f.Data[0] == kCmdTransferData && m->ReprogrammingDataTransfer)) {
        m->ErrorManager->GetCommandText(f.Data[0], f.Data[1], f.Data[2], f.Data[3], f.Data[7],
                                        text);
        // Traced and shown by two separate calls, because AddStatusMessage with tracing on would
        // skip the grid in TraceOnly mode.
        m->AddTraceLine(data, ident, text, kStatusFrame);
        m->AddStatusMessage(data, ident, text, kStatusFrame, false);
        // A new request drops the replies to the one before, so the list holds answers to the
        // latest collected command.
        if (IsCollectedCommand(f.Data[0]) || m->UsesCollectedReplies(f.Data[0]))
          m->ReceivedReplies.clear();
      }
    } else {
      m->ErrorManager->GetSignalName(f.Id, text);
      m->AddStatusMessage(data, ident, text, kStatusFrame, true);
    }
  } catch (...) {
    // A callback never lets an exception into the driver.
  }
}

void OnCanTrace(uint16_t Count, const TraceFrameRecord* Frames) {
  TfrmMain* m = gCallbackMain;
  if (!m || !Frames) return;
  try {
    // Frames that arrive during a node change are dropped before TraceSeen is set, so they do not
    // count as a running trace.
    if (m->NodeChangePending || (m->InterfaceManager && m->InterfaceManager->UsbMode)) return;
    m->TraceSeen = true;
    for (uint16_t i = 0; i < Count; ++i) m->FeedTraceFrame(Frames[i]);
  } catch (...) {
  }
}

void OnModuleRecords(uint8_t Count, const ModuleMessageRecord* Records) {
  TfrmMain* m = gCallbackMain;
  // Records are used just for calibration, and measurement frames take the route through
  // FeedTraceFrame.
  if (!m || !Records || !m->CalibrationMode || Count == 0) return;
  try {
    for (uint8_t i = 0; i < Count; ++i) {
      TraceFrameRecord f{};
      f.Id = Records[i].canId;
      std::memcpy(f.Data, Records[i].data, 8);
      f.TimeMs = Records[i].timeStamp;
      f.Length = 8;
      f.StandardId = 1;
      if (m->TraceConsumer) m->TraceConsumer->AddCalibrationSample(f);
    }
  } catch (...) {
  }
}

void OnUsbCommandSent(const ModuleCommandRecord& Command) {
  TfrmMain* m = gCallbackMain;
  if (!m) return;
  try {
    const ModuleCommandRecord c = Command;
    // As on CAN: the data frames of a download stay out of both the grid and the message trace.
    if (c.command[0] == kCmdTransferData && m->ReprogrammingDataTransfer) return;
    const std::string ident = IdentText(c.canId), data = DataText(c.command, 8);
    vcl::String text;
    m->ErrorManager->GetCommandText(c.command[0], c.command[1], c.command[2], c.command[3], 0,
                                    text);
    m->AddTraceLine(data, ident, text, kStatusFrame);
    m->AddStatusMessage(data, ident, text, kStatusFrame, false);
  } catch (...) {
  }
}

void OnUsbCommandReply(const ModuleCommandRecord& Command) {
  TfrmMain* m = gCallbackMain;
  if (!m) return;
  try {
    const ModuleCommandRecord c = Command;
    const std::string ident = IdentText(c.canId), data = DataText(c.reply, 8);
    vcl::String text;
    m->ErrorManager->GetErrorText(c.reply[0], c.reply[1], c.reply[2], text);
    // Nothing is collected here, as TakeReplyFrames fetches the USB reply from the manager's
    // command record.
    m->AddStatusMessage(data, ident, text, text.empty() ? kStatusFrame : kStatusReplyError, true);
  } catch (...) {
  }
}

namespace {
// From WM_APP upwards the numbers are free for private messages; the sender and the window
// procedure below must use the same one.
constexpr win::UINT kReflashStatusMessage = win::WM_APP + 41;
win::HWND gReflashTarget = nullptr;
}  // namespace

void OnReflashStatus(uint8_t Percent) {
  // Ambrett's worker thread: only hand the value over to the GUI thread.
  if (gReflashTarget) win::PostMessage(gReflashTarget, kReflashStatusMessage, Percent, 0);
}

// Sets both targets together. Passing null for both turns the callbacks off, which has to happen
// before the window or the handle goes away.
void RegisterCallbackMainWindow(TfrmMain* Main, win::HWND Target) {
  gCallbackMain = Main;
  gReflashTarget = Target;
}

// Must be called on the GUI thread, because a window's messages are delivered to the thread that
// created it. The handle then goes to RegisterCallbackMainWindow, and until that is done
// OnReflashStatus posts nothing.
win::HWND MakeReflashTarget() {
  return win::AllocateHWnd([](win::HWND, win::UINT msg, win::WPARAM wp, win::LPARAM) {
    // The window is checked again here, since a posted message can still be waiting after the
    // window has been unregistered.
    if (msg == kReflashStatusMessage && gCallbackMain) {
      try {
        gCallbackMain->ApplyReflashStatus(static_cast<int32_t>(wp));
      } catch (...) {
      }
    }
    return win::LRESULT{0};
  });
}

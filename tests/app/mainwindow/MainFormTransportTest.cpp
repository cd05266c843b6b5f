// The command transport through the main window's wrappers, against a scripted driver: what
// is sent, how long each read waits, what is logged, the broadcasts and the USB path.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <thread>

#include "mainwindow/MainForm.h"
#include "win/clock.h"
#include "win/messages.h"

namespace {

// Runs the form's command wrappers against driver functions that record what they are given and
// answer from a script. The fixture puts these functions into the import table, creates the
// interface manager from it and prepares a command record for identifier 0x7E5. A command then
// passes from the wrapper to ScriptSend and ScriptRead, or to ScriptUsb in USB mode, and replies
// also come back through OnModuleReply, which writes to the status grid. The driver functions are
// plain functions without a context argument, so they share the global gScript, which has to be
// reset before a test or case counts anything.
struct Sent {
  uint8_t data[8];
  int32_t timeoutMs;
  uint8_t adapter;
};

// The scripted driver: replies are read in order; an empty script times out. Each delivered
// reply also reaches the receive callback, as the driver does.
struct Script {
  std::vector<Sent> sent;
  // The timeout argument of each read, kept apart from the record's own wait because the two can
  // differ.
  std::vector<int32_t> readWaits;
  std::vector<int32_t> recordWaits;  // the record's TimeoutMs at each read
  std::deque<std::array<uint8_t, 8>> replies;
  bool endless = false;  // a node that never stops sending
  std::vector<ModuleCommandRecord> usbCommands;
  // What ScriptUsb returns: 1 for success, 0 for a failure that the form reports as no response.
  uint8_t usbResult = 1;
  std::vector<int32_t> ambrettClosed;
};
Script gScript;

// The record arrives by value, so the entry shows its state at the moment of sending, whatever the
// form writes to its own record later.
uint8_t ScriptSend(BusMessageRecord m) {
  Sent s{};
  std::memcpy(s.data, m.Data, 8);
  s.timeoutMs = m.TimeoutMs;
  s.adapter = m.AdapterType;
  gScript.sent.push_back(s);
  return 1;
}

// As the adapter families do, a read waits by the record's TimeoutMs, not by its argument.
uint8_t ScriptRead(BusMessageRecord* m, int32_t timeout) {
  gScript.readWaits.push_back(timeout);
  const int32_t recordWait = m->TimeoutMs;  // a copy: the record is packed
  gScript.recordWaits.push_back(recordWait);
  if (gScript.replies.empty() && !gScript.endless) {
    // Really sleeps, so the tests that measure elapsed time see the wait the form put into the
    // record.
    win::Sleep(static_cast<win::DWORD>(recordWait));
    return 0;
  }
  // The reply an endless node repeats: command 0x60, which is the 96 used by the broadcasts, with
  // no error in byte 1. Scripted replies take precedence over it.
  std::array<uint8_t, 8> r{0x60, 0, 0, 0, 0, 0, 0, 0};
  if (!gScript.replies.empty()) {
    r = gScript.replies.front();
    gScript.replies.pop_front();
  }
  std::memcpy(m->Data, r.data(), 8);
  m->Length = 8;
  m->TimeStamp = 1234;
  TraceFrameRecord f{};
  f.Id = 0x7E4;
  std::memcpy(f.Data, r.data(), 8);
  // Called before the read returns, so the grid row of the receive callback comes before any row
  // the wrapper adds for the same reply.
  OnModuleReply(&f);
  return 1;
}

uint8_t ScriptUsb(ModuleCommandRecord* c) {
  gScript.usbCommands.push_back(*c);
  // The command byte is echoed even when the result is 0, so a failed command still leaves a
  // recognisable reply in the record.
  c->reply[0] = c->command[0];
  return gScript.usbResult;
}
void ScriptAmbrettClose(int32_t slot) { gScript.ambrettClosed.push_back(slot); }
uint8_t Receive(ReceiveCallback) { return 1; }
void Records(ModuleRecordsCallback) {}
void Reflash(ReflashStatusCallback) {}
void Status(StatusTextCallback) {}

class TransportTest : public testing::Test {
 protected:
  void SetUp() override {
    // Drops what the previous test recorded or left unread in the shared script.
    gScript = Script{};
    imports.Sevrik.SendSimpleMessageToCANChannel = ScriptSend;
    imports.Sevrik.ReadSimpleMessageFromCANChannel = ScriptRead;
    imports.Halcomb.SendNewInterfaceMessage = Status;
    imports.Halcomb.SendCallBackToQuenby = Receive;
    imports.Lintorn.DllRcvCallBack = Records;
    imports.Lintorn.Ostrel16_CMMD = ScriptUsb;
    imports.Ambrett.ReflashStatusCallBack = Reflash;
    imports.Ambrett.CloseDevice = ScriptAmbrettClose;
    form = std::make_unique<TfrmMain>(nullptr);
    // The table has to be filled before this call, since the manager is created from it.
    form->CreateInterfaceManager(imports, "/nonexistent");
    form->StatusLogEnabled = true;
    form->ecbNodeID->SetText("1");
    form->PrepareCommandRecord(0x7E5);
  }
  std::string Cell(int col, int row) { return form->asgStatusMessages->Cells(col, row); }
  // Messages start at row 1, so this count is also the index of the newest row.
  int Rows() { return form->StatusLineCount(); }
  // Rows of one kind, by their Comment.
  std::vector<std::string> Comments(uint8_t kind) {
    std::vector<std::string> out;
    // Icon and type text are compared together because neither is unique: kinds 1 and 9 share an
    // icon, and several kinds have an empty type text.
    for (int r = 1; r <= Rows(); ++r)
      if (form->asgStatusMessages->GetImageIdx(0, r) == StatusKindIcon(kind) &&
          form->asgStatusMessages->Cells(4, r) == StatusKindTypeText(kind))
        out.push_back(Cell(3, r));
    return out;
  }
  // Declared before the form, so the form is destroyed first.
  ProgramImports imports;
  std::unique_ptr<TfrmMain> form;
};

TEST_F(TransportTest, WrappersFixTheWaitAndTheirFailureText) {
  // recordWait is the wait inside the sent record and readWaits the arguments of the reads. They
  // differ for command 0x5F through SendCommand500ms, whose record says 2000 while the read is
  // asked for 500; command 0x5E has 500 in both.
  const struct {
    const char* what;
    bool (TfrmMain::*wrapper)(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                              uint8_t);
    uint8_t cmd;
    bool result;
    int32_t recordWait;
    std::vector<int32_t> readWaits;
    uint32_t elapsedAtLeast;
  } cases[] = {
      {"no reply", &TfrmMain::SendCommandNoReply, 0x10, true, 0, {}, 0},
      {"identify all", &TfrmMain::SendCommand500ms, 0x5F, false, 2000, {500}, 500},
      {"500 ms", &TfrmMain::SendCommand500ms, 0x5E, false, 500, {500}, 500},
      {"checked", &TfrmMain::SendCommandChecked, 0x5F, false, 2000, {2000}, 2000},
      {"50 ms", &TfrmMain::SendCommand50ms, 0x20, false, 50, {50}, 50},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty script, so the counts below belong to one command and every
    // read times out.
    gScript = Script{};
    const int before = Rows();
    const win::DWORD start = win::GetTickCount();
    // unique_ptr has no ->* operator, so the member pointer is applied to the raw pointer.
    EXPECT_EQ((form.get()->*c.wrapper)(c.cmd, 1, 2, 3, 4, 5, 6, 7), c.result) << c.what;
    EXPECT_GE(win::GetTickCount() - start, c.elapsedAtLeast) << c.what;
    ASSERT_EQ(gScript.sent.size(), 1u) << c.what;
    EXPECT_EQ(gScript.sent[0].data[0], c.cmd);
    EXPECT_EQ(gScript.sent[0].data[7], 7);
    EXPECT_EQ(gScript.sent[0].timeoutMs, c.recordWait) << c.what;
    EXPECT_EQ(gScript.readWaits, c.readWaits) << c.what;
    if (c.result) {
      EXPECT_EQ(Rows(), before);
    } else {
      // A timeout adds exactly one row, written by the wrapper; with no reply the receive callback
      // has nothing to log.
      ASSERT_EQ(Rows(), before + 1) << c.what;
      EXPECT_EQ(Cell(3, Rows()), "NOT responding");
      EXPECT_EQ(form->asgStatusMessages->GetImageIdx(0, Rows()), StatusKindIcon(3));
    }
  }
}

TEST_F(TransportTest, CheckedReplyWithModuleErrorFailsWithBothLines) {
  // Byte 0 repeats command 17 (0x11) and byte 1 is the error code, here 255, which ends up in
  // Exchange.ErrorCode.
  gScript.replies.push_back({17, 255, 2, 0, 0, 0, 0, 0});
  EXPECT_FALSE(form->SendCommandChecked(17, 0, 0, 0, 0, 0, 0, 1));
  EXPECT_EQ(form->Exchange.ErrorCode, 255);
  EXPECT_EQ(form->Exchange.ReplyBytes[1], 255);
  EXPECT_EQ(form->Exchange.ReplyTimeStamp, 1234);
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(Cell(4, 1), "Error") << "kind 9 from the receive callback";
  EXPECT_EQ(Cell(3, 1), "incorrect mode");
  EXPECT_EQ(Cell(1, 1), "0x07E4");
  EXPECT_EQ(Cell(2, 1), "11 FF 02 00 00 00 00 00 ");
  EXPECT_EQ(Cell(3, 2), "incorrect mode") << "kind 1 from the wrapper";
  EXPECT_EQ(form->asgStatusMessages->GetImageIdx(0, 2), StatusKindIcon(1));
  EXPECT_EQ(Cell(4, 2), "");
  // Unchecked, the same reply succeeds.
  gScript.replies.push_back({17, 255, 2, 0, 0, 0, 0, 0});
  // The error still reaches the receive callback, but this wrapper only asks whether a reply came.
  EXPECT_TRUE(form->SendCommand500ms(17));
}

TEST_F(TransportTest, BroadcastCollectsInArrivalOrderAndWaitsByTheLastExchange) {
  gScript.replies = {
      {96, 0, 3, 0, 0, 0, 0, 0}, {96, 0, 3, 0, 0, 0, 0, 0}, {96, 0, 5, 0, 0, 0, 0, 0}};
  // The nodes 4, 2 and 9 are out of numeric order, so a sorted list would fail the checks below.
  gScript.replies[0][1] = 4;  // node in byte 1
  gScript.replies[1][1] = 2;
  gScript.replies[2][1] = 9;
  win::DWORD start = win::GetTickCount();
  ASSERT_TRUE(form->QueryAllNodes(96));
  ASSERT_EQ(form->AllNodeReplies.size(), 3u);
  EXPECT_EQ(form->AllNodeReplies[0][1], 4);
  EXPECT_EQ(form->AllNodeReplies[1][1], 2);
  EXPECT_EQ(form->AllNodeReplies[2][1], 9);
  // Three replies take four reads: the first may wait 2000 ms, and each reply allows another 16 ms
  // until one read times out.
  EXPECT_EQ(gScript.readWaits, (std::vector<int32_t>{2000, 16, 16, 16}));
  EXPECT_EQ(gScript.recordWaits, gScript.readWaits) << "the driver waits by the record";
  EXPECT_GE(win::GetTickCount() - start, 16u);
  // The upper limit shows that the last read did not fall back to the 2000 ms of the first one.
  EXPECT_LT(win::GetTickCount() - start, 100u) << "ends 16 ms after the last reply";

  gScript = Script{};
  start = win::GetTickCount();
  EXPECT_FALSE(form->QueryAllNodes(96));
  // Without a first reply there is no second read: the broadcast fails after the full 2000 ms.
  EXPECT_EQ(gScript.readWaits, (std::vector<int32_t>{2000}));
  EXPECT_GE(win::GetTickCount() - start, 2000u);
  EXPECT_EQ(Cell(3, Rows()), "NOT responding");

  // Right after a checked command failed with a module error the first wait is short.
  gScript = Script{};
  gScript.replies.push_back({17, 3, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(form->SendCommandChecked(17));
  // Drops the read of the checked command, so that only the broadcast's waits are compared.
  gScript.readWaits.clear();
  EXPECT_FALSE(form->QueryAllNodes(96));
  EXPECT_EQ(gScript.readWaits, (std::vector<int32_t>{500}));
  gScript.readWaits.clear();
  // With the error code cleared, the 500 ms below can only come from the command being 0x5E
  // instead of 96.
  form->Exchange.ErrorCode = 0;
  EXPECT_FALSE(form->QueryAllNodes(0x5E));
  EXPECT_EQ(gScript.readWaits, (std::vector<int32_t>{500})) << "other commands: 500 ms";
}

TEST_F(TransportTest, RunawayNodeEndsTheBroadcastAtOneReplyPerNodeId) {
  gScript.endless = true;
  // Every reply passes through the receive callback, so the log is off to keep these broadcasts
  // from filling the grid.
  form->SetStatusLogEnabled(false);
  EXPECT_TRUE(form->QueryAllNodes(96));
  EXPECT_EQ(form->AllNodeReplies.size(), 127u);
  auto message = std::make_unique<BusMessageRecord>();
  // Zeroes TimeoutMs too, so the 2000 found after the call was written by SendMessageToAll.
  std::memset(message.get(), 0, sizeof *message);
  EXPECT_TRUE(form->SendMessageToAll(*message));
  // Still 127 and not 254: the second broadcast starts a new list instead of adding to the first.
  EXPECT_EQ(form->AllNodeReplies.size(), 127u);
  EXPECT_EQ(gScript.readWaits.back(), 10);
  EXPECT_EQ(gScript.recordWaits.back(), 10);
  // Copied first because EXPECT_EQ takes references, which cannot bind to a field of a packed
  // record.
  const int32_t kept = message->TimeoutMs;
  EXPECT_EQ(kept, 2000) << "the message keeps its own wait";
}

TEST_F(TransportTest, MultiNodeCommandNeedsOneCleanReply) {
  form->MultiNode = true;
  form->ecbNodeID->SetText("4 (Pentrel)");
  // Both replies carry a nonzero byte 1, an error, so the command fails although two nodes
  // answered.
  gScript.replies = {{96, 1, 0, 0, 0, 0, 0, 0}, {96, 2, 0, 0, 0, 0, 0, 0}};
  EXPECT_FALSE(form->SendCommandToNode(96));
  // One reply with 0 in byte 1 is enough, even after another node's error.
  gScript.replies = {{96, 1, 0, 0, 0, 0, 0, 0}, {96, 0, 7, 0, 0, 0, 0, 0}};
  EXPECT_TRUE(form->SendCommandToNode(96));
  // The reply came in as 96, 0, 7; its command byte is replaced by 4, the number at the start of
  // the node combo text.
  EXPECT_EQ(form->AllNodeReplies[1][0], 4) << "byte 0 becomes the node";
  EXPECT_TRUE(form->CollectedReplies);
  EXPECT_EQ(form->ReplyNodeByte, 0);
  // The first reply has 0 in byte 2, so the 7 shows that the lookup finds the second reply, the
  // one marked with node 4.
  EXPECT_EQ(form->GetReplyByte(2, 0), 7);
  EXPECT_FALSE(form->Broadcasting);
}

TEST_F(TransportTest, ReceiveCallbackCollectsRepliesAndNamesSignals) {
  TraceFrameRecord f{};
  f.Id = 0x7E5;
  f.Data[0] = 91;
  OnModuleReply(&f);
  // A marker entry: the reply that follows has to be added behind it and not replace it.
  form->ReceivedReplies.push_back({1});
  f.Id = 0x7E4;
  OnModuleReply(&f);
  ASSERT_EQ(form->ReceivedReplies.size(), 2u) << "a request of a collected command empties";
  EXPECT_EQ(form->ReceivedReplies.back()[0], 91);
  EXPECT_EQ(Cell(3, Rows()), "");
  EXPECT_EQ(form->asgStatusMessages->GetImageIdx(0, Rows()), StatusKindIcon(2));
  // Only the identifier changes and the data still starts with 91, so the text below is chosen by
  // the identifier.
  f.Id = 0x2F3;
  OnModuleReply(&f);
  EXPECT_EQ(Cell(3, Rows()), "Set Calibration Point");
  EXPECT_EQ(Cell(1, Rows()), "0x02F3");
  // Not collected: a reply to a command outside the list.
  f.Id = 0x7E4;
  f.Data[0] = 17;
  OnModuleReply(&f);
  EXPECT_EQ(form->ReceivedReplies.size(), 2u);
  // TakeReplyFrames outside USB mode: kept, or a copy of the list.
  form->AllNodeReplies = {{9}};
  // True keeps the list as it is, with its one entry; false replaces it with the two received
  // replies.
  form->TakeReplyFrames(true);
  EXPECT_EQ(form->AllNodeReplies.size(), 1u);
  form->TakeReplyFrames(false);
  EXPECT_EQ(form->AllNodeReplies, form->ReceivedReplies);
}

// Both echoes of a sent request (the CAN receive callback and the USB driver's sent hook) keep
// a download's data frames (134) out of the status grid and the message trace; any other frame,
// and 134 outside the data transfer, gets its line in both.
TEST_F(TransportTest, DownloadDataFramesStayOutOfTheGridAndTheTrace) {
  // Calls the receive callback directly with the request identifier 0x7E5, so nothing is sent and
  // no reply adds rows of its own.
  const auto echoCan = [](uint8_t command) {
    TraceFrameRecord f{};
    f.Id = 0x7E5;
    f.Data[0] = command;
    OnModuleReply(&f);
  };
  const auto echoUsb = [](uint8_t command) {
    ModuleCommandRecord c{};
    c.canId = 0x7E5;
    c.command[0] = command;
    OnUsbCommandSent(c);
  };
  const struct {
    bool usb;
    uint8_t command;
    bool transfer;
    int lines;  // added to the grid, and to the trace
  } cases[] = {
      {false, 134, true, 0}, {false, 134, false, 1}, {false, 133, true, 1},
      {true, 134, true, 0},  {true, 134, false, 1},  {true, 133, true, 1},
  };
  form->ReprogrammingSession = true;  // the trace is written while reprogramming
  for (const auto& c : cases) {
    form->ReprogrammingDataTransfer = c.transfer;
    // An emptied trace gets a header and dashes with its next line, which would make a single echo
    // count as three lines.
    form->lbDummy->Items().Clear();
    // The warm-up line uses the CAN echo in all cases, so USB mode is off for it and set to the
    // case's mode afterwards.
    form->InterfaceManager->SetUsbMode(false);
    echoCan(0);  // the trace's header lines come with its first line
    form->InterfaceManager->SetUsbMode(c.usb);
    // Taken after the warm-up line, so the differences below come from the tested echo alone.
    const int rows = Rows(), traced = form->lbDummy->Items().Count();
    (c.usb ? echoUsb : echoCan)(c.command);
    const std::string name = std::string(c.usb ? "USB " : "CAN ") + std::to_string(c.command) +
                             (c.transfer ? " in the transfer" : "");
    EXPECT_EQ(Rows() - rows, c.lines) << name;
    EXPECT_EQ(form->lbDummy->Items().Count() - traced, c.lines) << name;
    // The data column starts with the command byte in hex: 134 is 86 and 133 is 85.
    if (c.lines > 0)
      EXPECT_EQ(Cell(2, Rows()).substr(0, 3), c.command == 134 ? "86 " : "85 ") << name;
  }
}

TEST_F(TransportTest, UsbPathCarriesTheCommandRecordAndReadsFailureAsNoResponse) {
  // This CAN exchange leaves error code 255 behind, so the USB success below shows that an old
  // code does not fail a new command.
  gScript.replies.push_back({17, 255, 2, 0, 0, 0, 0, 0});
  EXPECT_FALSE(form->SendCommandChecked(17));
  ASSERT_EQ(form->Exchange.ErrorCode, 255);
  form->InterfaceManager->SetUsbMode(true);
  const int before = Rows();
  EXPECT_TRUE(form->SendCommandChecked(0x30, 1, 2, 3, 4, 5, 6, 7));
  ASSERT_EQ(gScript.usbCommands.size(), 1u);
  const ModuleCommandRecord c = gScript.usbCommands[0];
  EXPECT_EQ(c.timeoutMs, 2000u);
  EXPECT_EQ(c.canId, 0x7E5u);
  EXPECT_EQ(c.command[0], 0x30);
  EXPECT_EQ(c.command[7], 7);
  EXPECT_EQ(Rows(), before + 2) << "sent and reply hooks";
  EXPECT_EQ(Cell(2, before + 1), "30 01 02 03 04 05 06 07 ");
  gScript.usbResult = 0;
  EXPECT_FALSE(form->SendCommandChecked(0x30));
  EXPECT_EQ(Cell(3, Rows()), "NOT responding");
  // A command that waits for no reply still fails here, because the driver's result of 0 decides.
  EXPECT_TRUE(form->SendCommandNoReply(0x31) == false);
  EXPECT_EQ(gScript.usbCommands.back().timeoutMs, 0u);
  // The single reply of the command record becomes the reply buffer.
  form->TakeReplyFrames(true);
  ASSERT_EQ(form->AllNodeReplies.size(), 1u);
  // ScriptUsb echoed 0x31 although it returned 0, so this is the reply of the last, failed
  // command.
  EXPECT_EQ(form->AllNodeReplies[0][0], 0x31);
  EXPECT_EQ(form->Exchange.ReplyBytes[0], 0x31);
  EXPECT_EQ(form->GetNodeId(), 1);
  // A broadcast in USB mode is one driver command with a 2000 ms wait; the list is not touched.
  gScript.usbResult = 1;
  // A marker that the USB broadcast must leave in place.
  form->AllNodeReplies = {{7}};
  const int rows = Rows();
  EXPECT_TRUE(form->QueryAllNodes(96));
  const ModuleCommandRecord b = gScript.usbCommands.back();
  EXPECT_EQ(b.timeoutMs, 2000u);
  EXPECT_EQ(b.canId, 0x7E5u);
  EXPECT_EQ(b.command[0], 96);
  EXPECT_EQ(b.command[1], 0);
  EXPECT_EQ(form->AllNodeReplies.size(), 1u);
  EXPECT_EQ(form->AllNodeReplies[0][0], 7);
  EXPECT_EQ(Rows(), rows + 2) << "both hooks, whatever the wait";
  // The one entry is the CAN exchange from the start of the test, before USB mode was switched on.
  EXPECT_TRUE(gScript.sent.size() == 1u) << "nothing went to the CAN driver in USB mode";
}

TEST_F(TransportTest, ReflashProgressCrossesToTheGuiThread) {
  // Used in the caption of the initializing label checked below.
  form->InitializingProductName = "Lunvar";
  form->StartProgress(100);
  std::thread worker([] {
    OnReflashStatus(40);
    OnReflashStatus(100);
  });
  // Joining first ensures that both statuses were reported before the bar is checked, so position
  // 0 means they are still waiting for the message pump.
  worker.join();
  EXPECT_EQ(form->pbProgress->Position(), 0) << "nothing before the GUI thread pumps";
  win::PumpMessages();
  // Once both statuses are handled, the device in slot 0 has been closed and the bar has been
  // restarted for six initializing steps in place of its maximum of 100.
  EXPECT_EQ(gScript.ambrettClosed, (std::vector<int32_t>{0}));
  EXPECT_EQ(form->InitializingSteps, 6);
  EXPECT_TRUE(form->Initializing);
  EXPECT_EQ(form->pbProgress->Max(), 6);
  EXPECT_TRUE(form->lOstrelxxInitalizing->Visible());
  EXPECT_EQ(form->lOstrelxxInitalizing->Caption(), "Lunvar device is initializing ...");
  // Zero steps end the initializing state and hide the label.
  form->SetDeviceInitializing(0);
  EXPECT_FALSE(form->lOstrelxxInitalizing->Visible());
  EXPECT_FALSE(form->Initializing);
}

TEST_F(TransportTest, SerialSwapAroundTheDownload) {
  // The serial number follows the command byte with its lowest byte first: 78 56 34 12 reads as
  // 12345678.
  gScript.replies.push_back({93, 0x78, 0x56, 0x34, 0x12, 1, 0, 0});
  form->SwapSerialForReprogramming();
  ASSERT_EQ(gScript.sent.size(), 2u);
  EXPECT_EQ(gScript.sent[0].data[0], 93);
  EXPECT_EQ(form->KeptSerialNumber, "12345678");
  // The first call reads the serial number with 93, keeps it and then writes one with only the
  // lowest byte left, here 0x78, and the rest zero.
  const uint8_t first[8] = {147, 0x78, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(gScript.sent[1].data, first, 8), 0);
  form->Initializing = true;
  form->SwapSerialForReprogramming();
  // Only one more message: while initializing, the call writes the kept number back without
  // reading it again.
  ASSERT_EQ(gScript.sent.size(), 3u);
  const uint8_t second[8] = {147, 0x78, 0x56, 0x34, 0x12, 0, 0, 1};
  EXPECT_EQ(std::memcmp(gScript.sent[2].data, second, 8), 0);
  EXPECT_EQ(form->eeSerialNumber->Text(), "12345678");
}

TEST_F(TransportTest, TraceCallbackChecksNodeIdsAndStopsDuringNodeChange) {
  TraceFrameRecord frames[2]{};
  frames[0].Id = 0x81;
  frames[0].Data[4] = 9;
  // Two identical frames, so the single entry and single warning below show that a wrong node is
  // reported once.
  frames[1] = frames[0];
  // While a node change is pending the whole callback is skipped, so not even TraceSeen is set.
  form->NodeChangePending = true;
  OnCanTrace(2, frames);
  EXPECT_FALSE(form->TraceSeen);
  form->NodeChangePending = false;
  OnCanTrace(2, frames);
  EXPECT_TRUE(form->TraceSeen);
  EXPECT_EQ(form->WrongNodeIds, (std::vector<uint8_t>{9}));
  EXPECT_EQ(Comments(kStatusWarning),
            (std::vector<std::string>{"Node ID 9 is not corect programed!"}));
}

}  // namespace

namespace {

TEST_F(TransportTest, NodeIdAndDescriptionFromTheNodeCombo) {
  // The node is the number at the start of the text, or 0 if there is none. The description is
  // empty outside multi-node mode. In it, the text from the last parenthesis counts, so
  // "4\t(Pen(trel" gives "(trel"; without a parenthesis the whole text gets one in front, as in
  // "(12 x", while a bare "1" gives nothing.
  const struct {
    bool multi;
    const char* text;
    int32_t node;
    const char* description;
  } cases[] = {
      {false, "4 (Pentrel)", 4, ""}, {true, "1", 1, ""}, {true, "4\t(Pen(trel", 4, "(trel"},
      {true, "12 x", 12, "(12 x"},   {true, "", 0, "("},
  };
  for (const auto& c : cases) {
    form->MultiNode = c.multi;
    form->ecbNodeID->SetText(c.text);
    EXPECT_EQ(form->GetNodeId(), c.node) << c.text;
    EXPECT_EQ(form->GetNodeDescription(), c.description) << c.text;
  }
}

}  // namespace

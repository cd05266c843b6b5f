#include "hostlink/CommandServer.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "can/CanController.h"
#include "frame/Device.h"
#include "frame/Session.h"
#include "hostlink/FrameCodec.h"
#include "hostlink/HostLink.h"
#include "hostlink/RequestSets.h"
#include "core/Firmware.h"
#include "diag/Diag.h"
#include "recorder/FrameStore.h"
#include "store/Configuration.h"
#include "store/Records.h"

namespace yarrin {

namespace {

// What a handler sees: the frame's data bytes.
struct Command {
  const uint8_t* data;
  uint8_t length;
};

using Handler = void (*)(const Command&);

void NoReply(const Command&) {}
void Ack(const Command&) { SendAck(); }

// 13: the command-13 flag cleared, data 0 into the session record, the next 12 bytes into the
// twelve-byte block of session context 0.
void SessionBlock(const Command& cmd) {
  Device& d = Dev();
  d.session[0].record.command13Flag = 0;
  d.session[0].record.command13Byte = cmd.data[0];
  std::memcpy(d.session[0].command13Block, cmd.data + 1, sizeof d.session[0].command13Block);
  SendAck();
}

// 21: append to request set n (1..9); 0 closes the set.
void AppendToRequestSet(const Command& cmd) {
  AddRequestItem(cmd.data[0], cmd.data[1]);
  SendAck();
}

// --- diagnostic commands
// ----------------------------------------------------------------------------

FrameStoreEntry& Entry0() { return Diag().host; }
DiagnosticSessionRecord& Rec() { return Dev().session[0].record; }

// Before the first session set-up (29/1) the entry has no objects: nothing is sent and the host
// is told so.
bool EntryReady() {
  if (Entry0().setUp) return true;
  SendShortReply(kReplyFailed, 0, 0, kToHost);
  return false;
}

// The status reply of an action that waited for an answer: done only when it was answered and
// the answer was not negative.
void Status(uint8_t r) {
  const uint8_t code = NegativeResponseCode();
  SendStatusReply(r == 1 && code == 0, code, Entry0());
}
// The status reply of a request transmitted without waiting.
void Sent(uint8_t r) { SendStatusReply(r == 1, 0, Entry0()); }

void StartSession(const Command& cmd) {
  if (!EntryReady()) return;
  Device& d = Dev();
  DiagnosticSessionRecord& r = Rec();
  d.responseTimeoutP2 = 100;
  d.extendedTimeout = 60000;
  r.sessionByte = cmd.data[0];
  r.testerPresentInterval = static_cast<uint16_t>(cmd.data[1] << 8 | cmd.data[2]);
  if (r.protocol == 2 && r.sessionByte == 0x82) {
    Entry0().transmit.identifier = 0x7DF;
    RequestDiagnosticSession(0x82);
    Entry0().transmit.identifier = r.transmitId;
    r.sessionByte &= 0x7F;
  }
  const uint8_t result = RequestDiagnosticSession(r.sessionByte);
  r.sessionOpened = 1;
  Status(result);
}

void FreezeFrame(const Command& cmd) {
  if (EntryReady()) Status(RequestFreezeFrame(Rec().protocol, cmd.data));
}
void ClearInformation(const Command& cmd) {
  if (EntryReady()) Status(RequestClearDiagnosticInformation(Rec().protocol, cmd.data));
}
// A freeze frame of one code on the host's entry; its data are the answer's bytes after the
// service, less the frame number and access method (KWP2000) or the report type and the upper
// code bytes (UDS).
uint8_t HostFreezeFrame(uint8_t kind, uint16_t code, uint8_t* data) {
  const uint8_t b[4] = {0, 4, HighByte(code), LowByte(code)};
  if (RequestFreezeFrame(kind, b) != 1 || NegativeResponseCode() != 0) return 0;
  const AnswerRecord& a = Diag().answer;
  const uint16_t skip = kind == kEventKwp2000 ? 2 : 3;
  const uint16_t have =
      a.length ? static_cast<uint16_t>(std::min<uint16_t>(a.length - 1, a.bytesStored)) : 0;
  if (have <= skip) return 0;
  const uint8_t n = static_cast<uint8_t>(std::min<uint16_t>(have - skip, kDataMax));
  std::memcpy(data, a.bytes + skip, n);
  return n;
}

// A positive fault-code answer is recorded as a fault event of the log that command 30 reads.
void ReadDtc(const Command& cmd) {
  if (!EntryReady()) return;
  const uint8_t protocol = Rec().protocol;
  const uint8_t r = RequestReadDtc(protocol, cmd.data);
  Status(r);
  if (r != 1 || NegativeResponseCode() != 0) return;
  const AnswerRecord& a = Diag().answer;
  const uint16_t have = a.length ? std::min<uint16_t>(a.length - 1, a.bytesStored) : 0;
  uint8_t answer[kAnswerBytes];
  std::memcpy(answer, a.bytes, have);
  AppendEvent(protocol == 1 ? kEventKwp2000 : kEventUds, answer, have, HostFreezeFrame);
}
void ReadMemory(const Command& cmd) {
  if (EntryReady()) Status(RequestReadMemoryByAddress(cmd.data));
}

void Security(const Command& cmd) {
  if (cmd.data[1] == 1 && cmd.length < 7) return;  // variant 1 takes five key bytes
  if (!EntryReady()) return;
  Status(SecurityAccessExchange(cmd.data));
}

void RoutineControl(const Command& cmd) {
  const uint16_t id = static_cast<uint16_t>(cmd.data[1] << 8 | cmd.data[2]);
  const uint8_t needs = (id == 0xFF00 || id == 0xFF01) ? 11
                                                       : (id == 0x0301   ? 7
                                                          : id == 0x0300 ? 5
                                                                         : 3);
  if (cmd.length < needs) return;
  if (EntryReady()) Status(RequestRoutineControl(cmd.data));
}
void StopRoutine(const Command& cmd) {
  if (EntryReady()) Status(RequestStopRoutineLocal(cmd.data));
}
void ThreeByte(const Command& cmd) {
  if (EntryReady()) Status(SendThreeByteRequest(cmd.data));
}
void Upload(const Command& cmd) {
  if (EntryReady()) Status(RequestTransferSetup(0x35, cmd.data));
}
void TransferEnd(const Command&) {
  if (EntryReady()) Status(RequestTransferEnd());
}
void TesterPresent(const Command&) {
  if (EntryReady()) Sent(SendTesterPresent(Rec().testerPresentVariant));
}

void WriteIdentifier(const Command& cmd) {
  const uint8_t l = WriteRecordLength(static_cast<uint16_t>(cmd.data[0] << 8 | cmd.data[1]));
  if (l && cmd.length < 5 + l) return;
  if (!EntryReady()) return;
  if (l == 0) {  // an identifier without a known record length is refused
    SendStatusReply(0, 0, Entry0());
    return;
  }
  Status(RequestWriteDataByIdentifier(cmd.data));
}

void SendSet(const Command& cmd) {
  if (!EntryReady()) return;
  bool nothing = true;
  const uint8_t r = SendRequestSet(cmd.data[0], nothing);
  if (nothing) {
    SendStatusReply(0, 0, Entry0());
    return;
  }
  Status(r);
}

// 22 and 23: count = data 0 bytes from data 1, no more than the request frame holds and the host
// frame carries.
void Raw(const Command& cmd, bool clearSet) {
  const uint8_t count = cmd.data[0];
  if (count > 8 || 1 + count > cmd.length) return;
  if (!EntryReady()) return;
  if (clearSet && cmd.data[2] >= 1 && cmd.data[2] <= 9) ClearRequestSet(cmd.data[2]);
  Status(SendRawRequest(count, cmd.data + 1));
}
void RawClearing(const Command& cmd) { Raw(cmd, true); }
void RawPlain(const Command& cmd) { Raw(cmd, false); }

void ManufacturerSequence(const Command&) {
  SendAck();
  if (Entry0().setUp) SendManufacturerSequence();
}

void AwaitResponse(const Command&) {
  if (EntryReady()) Status(AwaitDiagnosticResponse());
}

void ReadFrames(const Command& cmd) {
  if (!Entry0().setUp) return;
  SendFramesReply(cmd.data[0], Entry0());
}

void EcuReset(const Command& cmd) {
  if (!EntryReady()) return;
  DiagnosticSessionRecord& r = Rec();
  r.sessionByte = cmd.data[0];
  r.sessionExtra = cmd.data[1];
  r.testerPresentInterval = static_cast<uint16_t>(cmd.data[2] << 8 | cmd.data[3]);
  Sent(RequestEcuReset(cmd.data[0]));
}

uint32_t BigEndian32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// The host's identifiers in the order the controller's set-up takes them.
uint32_t ForSetup(uint32_t id) {
  return Library().identifierByteOrder ? __builtin_bswap32(id) : id;
}

// 29/1: the session block (receive and transmit identifier big-endian, tester-present variant,
// session byte, interval, protocol); the entry's objects are set up the first time and again
// whenever an identifier changes.
void ApplySessionBlock(const uint8_t* b) {
  DiagnosticSessionRecord& r = Rec();
  FrameStoreEntry& e = Entry0();
  const uint32_t rx = BigEndian32(b);
  const uint32_t tx = BigEndian32(b + 4);
  r.testerPresentVariant = b[8];
  r.sessionByte = b[9];
  r.testerPresentInterval = static_cast<uint16_t>(b[11] << 8 | b[12]);
  r.protocol = b[13];
  DiagEngine& g = Diag();
  if (!g.hostRecorder) g.hostRecorder = NewRecorder();
  if (Recorder* hr = RecorderAt(g.hostRecorder); hr && !hr->current) SetupRecorder(*hr, 1, 0, 0);
  if (!e.setUp || r.receiveId != rx || r.transmitId != tx) {
    const bool ok = SetupTransmitMessage(e.transmit, ForSetup(tx), 0, 0) &&
                    SetupReceiveMessage(e.receive, ForSetup(rx), 0, 1, kOptClearSequence | kOptArm);
    e.setUp = ok ? 1 : 0;
    BindRecorder(e.receive, g.hostRecorder);
  }
  r.receiveId = rx;
  r.transmitId = tx;
  e.transmit.identifier = tx;
  e.receive.identifier = rx;
  Can().awaitedIdentifier = rx;
}

// 29: configuration by sub-code.
void Configure(const Command& cmd) {
  Device& d = Dev();
  d.session[0].record.sessionOpened = 0;
  switch (cmd.data[0]) {
    case 0: {
      if (cmd.length < 7) return;
      std::memcpy(d.canSettings, cmd.data + 1, 6);
      DiagnosticSessionRecord& r = d.session[0].record;
      if (!r.controllerInitialised) {
        d.canSettings[kCanSettingController] = 0;
        InitCanController(0, d.canSettings[kCanSettingSelector], d.canSettings[kCanSettingMode]);
        r.controllerInitialised = 1;
      }
      SendAck();
      return;
    }
    case 1:
      if (cmd.length < 33) return;
      ApplySessionBlock(cmd.data + 1);
      SendAck();
      return;
    case 2:
      if (cmd.length < 5) return;
      d.responseTimeoutP2 = static_cast<uint16_t>((cmd.data[1] << 8) | cmd.data[2]);
      d.extendedTimeout = static_cast<uint16_t>((cmd.data[3] << 8) | cmd.data[4]);
      SendAck();
      return;
    default:
      return;
  }
}

// 30: the fault-event log by sub-code; each first closes the host window. A read that fails
// sends nothing.
void EventRecords(const Command& cmd) {
  RecordStores& r = Records();
  const uint8_t sub = cmd.data[0];
  if (sub > 5) return;
  if (sub == 2 && cmd.length < 2) return;
  CloseHostWindow();
  switch (sub) {
    case 0:
      SendAck();
      EraseEventLog();
      OpenHostWindow();
      return;
    case 1: {
      RebuildEventDirectory();
      const uint16_t count = r.eventDirectory.events.count;
      const uint8_t bytes[2] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
      SendDataReply(2, bytes);
      return;
    }
    case 2:
      r.eventRecorded = 0;
      if (ReadEventUpTo(cmd.data[1]) == 0) return;
      r.eventDirectory.entries.readPosition =
          static_cast<uint16_t>(r.eventBuffer[12] | r.eventBuffer[13] << 8);
      SendDataReply(sizeof r.eventBuffer, r.eventBuffer);
      return;
    case 3:
      if (!ReadNextEntry()) return;
      r.eventDirectory.data.readPosition =
          static_cast<uint16_t>(r.entryBuffer[8] | r.entryBuffer[9] << 8);
      SendDataReply(sizeof r.entryBuffer, r.entryBuffer);
      return;
    case 4:
      if (!ReadNextData()) return;
      SendDataReply(r.dataCount, r.dataBuffer);
      return;
    case 5:
      SendAck();
      if (r.eventDirectory.events.count <= 6) r.triggerRequest = 1;
      OpenHostWindow();
      return;
  }
}

struct CommandEntry {
  uint8_t code;
  uint8_t dataRead;  // bytes the handler reads; a shorter frame is served without action
  Handler handler;
};

// The served codes (data read: the least the handler takes; a shorter frame is served without
// action).
constexpr CommandEntry kCommands[] = {
    {0, 3, StartSession},
    {1, 4, FreezeFrame},
    {2, 2, ClearInformation},
    {3, 4, ReadDtc},
    {4, 0, NoReply},
    {6, 0, NoReply},
    {7, 7, ReadMemory},
    {8, 2, Security},
    {10, 3, RoutineControl},
    {11, 2, StopRoutine},
    {12, 3, ThreeByte},
    {13, 13, SessionBlock},
    {14, 9, Upload},
    {16, 0, TransferEnd},
    {17, 0, TesterPresent},
    {19, 2, WriteIdentifier},
    {20, 1, SendSet},
    {21, 2, AppendToRequestSet},
    {22, 3, RawClearing},
    {23, 1, RawPlain},
    {24, 0, Ack},
    {25, 0, NoReply},
    {26, 0, ManufacturerSequence},
    {27, 0, AwaitResponse},
    {28, 0, NoReply},
    {29, 1, Configure},
    {30, 1, EventRecords},
    {34, 1, ReadFrames},
    {60, 4, EcuReset},
};

const CommandEntry* FindCommand(uint8_t code) {
  for (const CommandEntry& e : kCommands)
    if (e.code == code) return &e;
  return nullptr;
}

}  // namespace

void SendStatusReply(uint8_t ok, uint8_t status, const FrameStoreEntry& entry) {
  SendShortReply(ok == 1 ? kReplyDone : kReplyFailed, status, FramesWaiting(entry), kToHost);
}

void SendFramesReply(uint8_t count, FrameStoreEntry& entry) {
  Recorder* r = RecorderOf(entry.receive);
  FrameBlock* b = r ? r->current : nullptr;
  const uint8_t waiting = b ? b->framesWaiting : 0;
  if (count > waiting || count > kMaxFramesPerReply) return;
  BeginReply(kReplyDone, kToHost);
  for (uint8_t i = 0; i < count; ++i) {
    const FrameItem& item = b->items[b->hostReadIndex];
    PutReplyByte(item.sequence);
    PutReplyByte(item.object);
    PutReplyByte(HighByte(item.offset));
    PutReplyByte(LowByte(item.offset));
    for (uint8_t v : item.data) PutReplyByte(v);
    b->hostReadIndex = static_cast<uint8_t>((b->hostReadIndex + 1) % kBlockItems);
  }
  if (b) b->framesWaiting = static_cast<uint8_t>(b->framesWaiting - count);
  EndReply();
  Dev().replyContext->replyReceived = 0;
}

bool IsServedCode(uint8_t code) { return FindCommand(code) != nullptr; }

uint8_t ServeHostCommand(LinkContext& c) {
  Device& d = Dev();
  SessionContext* saved = d.currentSession;
  d.currentSession = &d.session[0];
  SelectRequestChannel(0);
  d.requestChannelInUse = 1;
  d.replyContext = &c;
  // Entry 0's answers are awaited whatever another part set up last (the measurement start
  // sets the CCP slave's CRO identifier up).
  if (Entry0().setUp) Can().awaitedIdentifier = Rec().receiveId;
  const Command cmd{c.payload ? c.payload : c.receiveBuffer + 2, c.payloadLength};
  const CommandEntry* entry = FindCommand(CodeOf(c.header));
  if (entry && cmd.length >= entry->dataRead) entry->handler(cmd);
  d.currentSession = saved;
  return entry ? 1 : 0;
}

}  // namespace yarrin

#include "hostlink/CommandServer.h"

#include <cstring>
#include <iterator>

#include "can/CanController.h"
#include "frame/Device.h"
#include "hostlink/FrameCodec.h"
#include "hostlink/HostLink.h"
#include "hostlink/RequestSets.h"
#include "core/Firmware.h"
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

// 29: configuration by sub-code. Sub-code 1 needs the frame store; until it is in place it is
// served without action.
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

// The served codes. Those whose action runs through the diagnostic client, the frame store or
// the stored records are served without action until those units are in place.
constexpr CommandEntry kCommands[] = {
    {0, 3, NoReply},   {1, 4, NoReply},  {2, 2, NoReply},   {3, 4, NoReply},
    {4, 0, NoReply},   {6, 0, NoReply},  {7, 7, NoReply},   {8, 2, NoReply},
    {10, 3, NoReply},  {11, 2, NoReply}, {12, 3, NoReply},  {13, 13, SessionBlock},
    {14, 9, NoReply},  {16, 0, NoReply}, {17, 0, NoReply},  {19, 2, NoReply},
    {20, 1, NoReply},  {21, 2, AppendToRequestSet},          {22, 3, NoReply},
    {23, 1, NoReply},  {24, 0, Ack},     {25, 0, NoReply},  {26, 0, NoReply},
    {27, 0, NoReply},  {28, 0, NoReply}, {29, 1, Configure}, {30, 1, EventRecords},
    {34, 1, NoReply},  {60, 4, NoReply},
};

const CommandEntry* FindCommand(uint8_t code) {
  for (const CommandEntry& e : kCommands)
    if (e.code == code) return &e;
  return nullptr;
}

}  // namespace

bool IsServedCode(uint8_t code) { return FindCommand(code) != nullptr; }

uint8_t ServeHostCommand(LinkContext& c) {
  Device& d = Dev();
  SessionContext* saved = d.currentSession;
  d.currentSession = &d.session[0];
  SelectRequestChannel(0);
  d.requestChannelInUse = 1;
  d.replyContext = &c;
  const Command cmd{c.payload ? c.payload : c.receiveBuffer + 2, c.payloadLength};
  const CommandEntry* entry = FindCommand(CodeOf(c.header));
  if (entry && cmd.length >= entry->dataRead) entry->handler(cmd);
  d.currentSession = saved;
  return entry ? 1 : 0;
}

}  // namespace yarrin

// The interface manager's module command transport: one command with its reply, and broadcasts
// that collect the replies of every node.
#include <cstring>
#include <memory>

#include "module/InterfaceManager.h"

namespace {

constexpr uint8_t kCmdIdentifyAll = 0x5F;  // always waits 2000 ms in the driver
constexpr uint8_t kCmdQueryNodes = 0x60;   // first broadcast wait 2000 ms after a clean exchange
constexpr int32_t kLongWaitMs = 2000;
constexpr int32_t kFirstBroadcastWaitMs = 500;
constexpr int32_t kNextReplyWaitMs = 16;
constexpr int32_t kNextMessageReplyWaitMs = 10;

// The bus message record is 8 KiB: built on the heap, zeroed, identifiers from the exchange.
std::unique_ptr<BusMessageRecord> NewMessage(const ModuleExchangeRecord& x) {
  auto m = std::make_unique<BusMessageRecord>();
  std::memset(m.get(), 0, sizeof *m);
  m->AdapterType = x.AdapterType;
  m->Channel = x.Channel;
  m->TransmitId = x.TransmitId;
  m->ReplyId = x.ReplyId;
  m->FlowControlId = x.FlowControlId;
  m->Tag = x.Tag;
  return m;
}

TReplyFrame DataOf(const BusMessageRecord& m) {
  TReplyFrame f{};
  std::memcpy(f.data(), m.Data, f.size());
  return f;
}

}  // namespace

bool TInterfaceManager::SendCommand(uint8_t Cmd, uint8_t B1, uint8_t B2, uint8_t B3, uint8_t B4,
                                    uint8_t B5, uint8_t B6, uint8_t B7,
                                    ModuleExchangeRecord& Exchange, bool CheckError,
                                    int32_t Timeout) {
  const uint8_t frame[8] = {Cmd, B1, B2, B3, B4, B5, B6, B7};
  if (UsbMode) {
    CommandRecord = ModuleCommandRecord{};
    CommandRecord.canId = static_cast<uint32_t>(Exchange.TransmitId);
    CommandRecord.timeoutMs = Timeout == 0 ? 0 : kLongWaitMs;
    std::memcpy(CommandRecord.command, frame, 8);
    // The exchange record keeps nothing of an earlier CAN exchange: a failure here reads as no
    // response, not as that exchange's module error.
    Exchange.ErrorCode = 0;
    if (UsbSentHook) UsbSentHook(CommandRecord);
    const bool ok = lib_.Lintorn.Ostrel16_CMMD(&CommandRecord) == 1;
    if (UsbReplyHook && Timeout != 0) UsbReplyHook(CommandRecord);
    return ok;
  }
  const int32_t timeout = Timeout < 0 ? DefaultTimeout : Timeout;
  auto m = NewMessage(Exchange);
  m->TimeoutMs = Cmd == kCmdIdentifyAll ? kLongWaitMs : timeout;
  std::memcpy(m->Data, frame, 8);
  Exchange.ErrorCode = 0;
  lib_.Sevrik.SendSimpleMessageToCANChannel(*m);
  if (timeout == 0 && !CheckError) return true;
  std::memset(m->Data, 0, 8);
  if (!lib_.Sevrik.ReadSimpleMessageFromCANChannel(m.get(), timeout)) return false;
  Exchange.ReplyLength = m->Length;
  Exchange.ReplyTimeStamp = m->TimeStamp;
  std::memcpy(Exchange.ReplyBytes.data(), m->Data, 8);
  if (!CheckError) return true;
  Exchange.ErrorCode = Exchange.ReplyBytes[1];
  return Exchange.ErrorCode == 0;
}

bool TInterfaceManager::SendCommandToAll(uint8_t Cmd, const ModuleExchangeRecord& Exchange,
                                         TRxDataComplex& Replies) {
  if (UsbMode) {
    CommandRecord = ModuleCommandRecord{};
    CommandRecord.canId = 0x7E5;
    CommandRecord.timeoutMs = kLongWaitMs;
    CommandRecord.command[0] = Cmd;
    if (UsbSentHook) UsbSentHook(CommandRecord);
    const bool ok = lib_.Lintorn.Ostrel16_CMMD(&CommandRecord) == 1;
    if (UsbReplyHook) UsbReplyHook(CommandRecord);
    return ok;
  }
  auto m = NewMessage(Exchange);
  m->Data[0] = Cmd;
  int32_t wait =
      Cmd == kCmdQueryNodes && Exchange.ErrorCode == 0 ? kLongWaitMs : kFirstBroadcastWaitMs;
  m->TimeoutMs = wait;
  Replies.clear();
  lib_.Sevrik.SendSimpleMessageToCANChannel(*m);
  // Until a read times out, but no more replies than there are node IDs: a node that sends
  // faster than the wait would otherwise hold the thread for ever.
  // The adapter families wait by the record's TimeoutMs (most ignore the argument), so each
  // read carries its wait in both; else every read after a reply waits the full first wait.
  while (Replies.size() < kMaxBroadcastReplies) {
    m->TimeoutMs = wait;
    const bool got = lib_.Sevrik.ReadSimpleMessageFromCANChannel(m.get(), wait) != 0;
    wait = kNextReplyWaitMs;
    if (!got) break;
    Replies.push_back(DataOf(*m));
  }
  return !Replies.empty();
}

bool TInterfaceManager::SendMessageToAll(BusMessageRecord& Message,
                                         const ModuleExchangeRecord& Exchange,
                                         TRxDataComplex& Replies) {
  Message.TransmitId = Exchange.TransmitId;
  Message.ReplyId = Exchange.ReplyId;
  Message.AdapterType = Exchange.AdapterType;
  Message.Channel = Exchange.Channel;
  Message.FlowControlId = Exchange.FlowControlId;
  Message.Tag = Exchange.Tag;
  Message.TimeoutMs = kLongWaitMs;
  Replies.clear();
  lib_.Sevrik.SendSimpleMessageToCANChannel(Message);
  int32_t wait = kLongWaitMs;
  while (Replies.size() < kMaxBroadcastReplies) {
    Message.TimeoutMs = wait;
    const bool got = lib_.Sevrik.ReadSimpleMessageFromCANChannel(&Message, wait) != 0;
    wait = kNextMessageReplyWaitMs;
    if (!got) break;
    Replies.push_back(DataOf(Message));
  }
  Message.TimeoutMs = kLongWaitMs;
  return !Replies.empty();
}

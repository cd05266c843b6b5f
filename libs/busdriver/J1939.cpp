// J1939 messaging over the families: requests, answers, transport sessions (RTS/CTS, BAM) and the
// collection of diagnostic messages from every source address.
#define SEVRIK_DECLARE_EXPORTS
#include <cstring>

#include "DriverState.h"
#include "Exports.h"
#include "J1939Codec.h"
#include "Sevrik.h"

using namespace sevrik;
using namespace sevrik::j1939;

namespace {

// Types whose family runs the J1939 operations (the rest send and read nothing).
AdapterFamily* J1939Family(int type) {
  if (type < 0 || type == 10 || type > 11) return nullptr;
  return FamilyFor(type);
}

// The family of a read export's record, with channel 255 taken as 0; null when none serves it.
AdapterFamily* ReadFamily(BusMessageRecord* message) {
  if (!message) return nullptr;
  if (message->Channel == orv::kChannelAsZero) message->Channel = 0;
  return J1939Family(message->AdapterType);
}

// Families whose J1939 read takes a whole message, transport included, in one call.
bool WholeMessageFamily(int type) {
  return type == orv::kAdapterJ2534 || type == orv::kAdapterLoggerPassThru ||
         type == orv::kAdapterControlCAN;
}

// Receive-callback report of a J1939 frame now in the record.
void ReportJ1939(const BusMessageRecord& rec) {
  TraceFrameRecord r{};
  r.Id = static_cast<uint32_t>(rec.ReplyId);
  std::memcpy(r.Data, rec.Data, 8);
  r.TimeMs = static_cast<uint32_t>(rec.TimeStamp);
  r.Length = static_cast<uint8_t>(rec.Length);
  r.StandardId = 1;
  r.Channel = static_cast<uint8_t>(rec.Tag);
  r.AdapterType = rec.AdapterType;
  r.Tag = static_cast<uint8_t>(rec.Tag);
  ReportFrame(r);
}

// A transport announcement the receive can take (size 1 to 1785 bytes); others get no answer.
bool Acceptable(const uint8_t cm[8]) {
  const uint32_t size = cm[1] | (cm[2] << 8);
  return size > 0 && size <= kMaxTransportSize;
}

// Answer to a connection-management frame (cm, received under cmId): clear to send or end of
// message. Sets the record up to await the transport data. False when nothing went out.
bool SendConnectionReply(AdapterFamily& family, BusMessageRecord& rec, const uint8_t cm[8],
                         uint32_t cmId, uint8_t control) {
  BusMessageRecord out;
  std::memcpy(&out, &rec, offsetof(BusMessageRecord, Data));
  std::memset(out.Data, 0, 8);
  uint32_t id = 0;
  if (!BuildConnectionReply(cm, cmId, control, &id, out.Data)) return false;
  out.TransmitId = static_cast<int32_t>(id);
  out.Length = 8;
  rec.ReplyId = static_cast<int32_t>(TransportDataId(cmId));
  if (!family.SendJ1939Frame(out)) return false;
  State().requestedPgn = Pgn24(out.Data);
  return true;
}

// Transport-data receive after the connection-management frame cm: 1 with the message in Data
// and Length, else 0 with Length 0.
uint8_t ReceiveTransport(AdapterFamily& family, BusMessageRecord& rec, const uint8_t cm[8],
                         uint32_t cmId, uint8_t awaited) {
  // Each transfer has its own buffer: no byte of an earlier message can be handed back.
  uint8_t message[kMaxTransportSize] = {};
  TransportReceive rx;
  rec.Length = 0;
  if (!rx.Begin(cm, message, sizeof message)) return 0;  // oversize announcement: refused
  const uint32_t start = DriverMs();
  const uint32_t limit = static_cast<uint32_t>(rx.Packets()) * 250;
  uint8_t result = 0;
  for (;;) {
    if (!family.ReadJ1939Frame(rec, 250)) {
      rec.ReplyId = awaited;
      if (DriverMs() - start > limit) break;
      continue;
    }
    const auto id = static_cast<uint32_t>(rec.ReplyId);
    if (PduFormat(id) != kPfTransportData || (id & 0xFFFF) != (cmId & 0xFFFF)) {
      rec.Length = 0;
      return 0;
    }
    ReportJ1939(rec);
    const TransportReceive::Step step = rx.Feed(rec.Data);
    if (step == TransportReceive::Step::Failed) break;
    if (step == TransportReceive::Step::Done) {
      std::memcpy(rec.Data, message, rx.Size());
      rec.Length = static_cast<int32_t>(rx.Size());
      result = 1;
      break;
    }
    if (DriverMs() - start > limit) break;
  }
  if (!result) {
    rec.Length = 0;
    return 0;
  }
  // A connection is acknowledged at its end; a broadcast announcement has nobody to answer.
  if (rx.Pgn() != kPgnDm1 && cm[0] != kBroadcast) {
    BusMessageRecord ack;
    std::memcpy(&ack, &rec, offsetof(BusMessageRecord, Data));
    SendConnectionReply(family, ack, cm, cmId, kEndOfMessage);
  }
  return 1;
}

// One source's answer to a request (or its diagnostic message): Algorithm of J1939ReadSpecific.
uint8_t ReadSpecific(AdapterFamily& family, BusMessageRecord& rec, int32_t waitMs) {
  const uint8_t awaited = static_cast<uint8_t>(rec.ReplyId);
  const int32_t savedReply = rec.ReplyId;
  rec.FlowControlId = rec.Data[0] + 256 * rec.Data[1];
  if (rec.FlowControlId == static_cast<int32_t>(kPgnDm1)) family.ClearReceiveQueue(rec);
  uint32_t start = DriverMs();
  uint8_t result = 0;
  bool connection = false;
  // These families receive a whole message, transport included, in one read.
  if (WholeMessageFamily(rec.AdapterType)) {
    rec.TransmitId = static_cast<int32_t>(Pgn24(rec.Data));
    return family.ReadJ1939Frame(rec, waitMs);
  }
  while (DriverMs() - start < static_cast<uint32_t>(waitMs)) {
    if (!family.ReadJ1939Frame(rec, waitMs)) {
      rec.ReplyId = savedReply;
      continue;
    }
    const auto id = static_cast<uint32_t>(rec.ReplyId);
    const uint8_t cls = Classify(id, rec.TransmitId, rec.FlowControlId);
    if (cls == kPfConnection) {
      ReportJ1939(rec);
      start = DriverMs();
      connection = true;
      break;
    }
    if (cls == kPfTransportData) {
      if (DriverMs() - start >= static_cast<uint32_t>(waitMs)) {
        result = kPfTransportData;
        break;
      }
      continue;
    }
    if (cls == kPfAcknowledge || cls == 0) continue;
    if (SourceAddress(id) == awaited) {
      ReportJ1939(rec);
      result = cls;
      break;
    }
  }
  if (connection) {
    uint8_t cm[8];
    std::memcpy(cm, rec.Data, 8);
    const auto cmId = static_cast<uint32_t>(rec.ReplyId);
    if (!Acceptable(cm)) {
      rec.Length = 0;
      return 0;
    }
    if (cm[0] == kRequestToSend) SendConnectionReply(family, rec, cm, cmId, kClearToSend);
    result = ReceiveTransport(family, rec, cm, cmId, awaited);
  }
  return result;
}

// Diagnostic messages of every source that announces one within 2000 ms, one after another in
// Data: the first source's message whole, the others without their first two (lamp) bytes.
uint8_t CollectAllSources(AdapterFamily& family, BusMessageRecord& rec) {
  DriverState& s = State();
  s.sources.Clear();
  static BusMessageRecord original, copy;
  original = rec;
  // Only a source with a table entry counts as found: whatever a family read from sources 249 to
  // 255 during the connection read finds nothing.
  const uint8_t found =
      family.ReadJ1939Connection(rec, 2000) && s.sources.AnyUsed() ? uint8_t{1} : uint8_t{0};
  const int32_t room = static_cast<int32_t>(sizeof rec.Data);
  int32_t total = 0;
  bool first = true;
  for (int i = 0; found && i < SourceTable::kEntries && total < room; ++i) {
    if (!s.sources.Used(i)) continue;
    copy = original;
    copy.ReplyId = s.sources.At(i).address;
    if (ReadSpecific(family, copy, 1200) != 1) continue;
    const int32_t length = copy.Length;
    int32_t size = length <= 8 ? 6 : length;
    if (length > 8 && s.sources.At(i).size < size) size = s.sources.At(i).size;
    const uint8_t* from = copy.Data;
    int32_t n = size;
    if (!first) {
      from += 2;
      n = size - 2;
    }
    // The collection stops at the end of the record's Data.
    if (n > room - total) n = room - total;
    if (n > 0) {
      std::memcpy(rec.Data + total, from, static_cast<size_t>(n));
      total += n;
    }
    first = false;
  }
  rec.Length = total;
  return found;
}

}  // namespace

SEVRIK_API uint8_t J1939SendSimpleMessage(BusMessageRecord message) {
  if (message.Channel == orv::kChannelAsZero) message.Channel = 0;
  AdapterFamily* family = J1939Family(message.AdapterType);
  const uint8_t sent = family ? family->SendJ1939Frame(message) : 0;
  State().requestedPgn = sent ? Pgn24(message.Data) : 0;
  return sent;
}

SEVRIK_API uint8_t J1939ReadMessage(BusMessageRecord* message, int32_t) {
  AdapterFamily* family = ReadFamily(message);
  if (!family) return 0;
  BusMessageRecord& rec = *message;
  // These families receive answers and whole transfers themselves: their result is the export's.
  if (WholeMessageFamily(rec.AdapterType)) {
    State().requestedPgn = 0;
    return family->ReadJ1939Frame(rec, 2000);
  }
  DriverState& s = State();
  if (!family->Opened()) {
    s.requestedPgn = 0;
    return 0;
  }
  const uint8_t awaited = static_cast<uint8_t>(rec.ReplyId);
  const uint32_t start = DriverMs();
  uint8_t cls = 0;
  bool accepted = false;
  while (!accepted && DriverMs() - start < 2000) {
    if (!family->ReadJ1939Frame(rec, 2000)) continue;
    const auto id = static_cast<uint32_t>(rec.ReplyId);
    cls = Classify(id, rec.TransmitId, rec.FlowControlId);
    if (cls == 0 || cls == kPfTransportData) continue;
    const uint32_t carried = Pgn24(rec.Data + 5);
    if (s.requestedPgn != carried && s.requestedPgn != IdPgnBits(id) &&
        IdPgnBits(id) != static_cast<uint32_t>(rec.FlowControlId))
      continue;
    if (SourceAddress(id) != awaited) continue;
    ReportJ1939(rec);
    accepted = true;
  }
  s.requestedPgn = 0;
  if (!accepted) return 0;
  if (cls == kPfConnection) {
    uint8_t cm[8];
    std::memcpy(cm, rec.Data, 8);
    const auto cmId = static_cast<uint32_t>(rec.ReplyId);
    // A request to send is answered with clear to send; a broadcast announcement needs no answer.
    bool go = false;
    if (!Acceptable(cm))
      go = false;
    else if (cm[0] == kRequestToSend)
      go = SendConnectionReply(*family, rec, cm, cmId, kClearToSend);
    else if (cm[0] == kBroadcast)
      go = true;
    if (!go) rec.Length = 0;
    return go ? ReceiveTransport(*family, rec, cm, cmId, awaited) : 0;
  }
  return cls;
}

SEVRIK_API uint8_t J1939ReadSpecific(BusMessageRecord* message, int32_t) {
  AdapterFamily* family = ReadFamily(message);
  if (!family) return 0;
  BusMessageRecord& rec = *message;
  if (rec.ReplyId == 0xFF) return CollectAllSources(*family, rec);
  return ReadSpecific(*family, rec, 1500);
}

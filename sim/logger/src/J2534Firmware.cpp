/*
 * Answers pass-through requests written to the simulated USB logger. The constructor hooks
 * OnRequest into the logger; every write is recorded, checked and, if valid or scripted, turned
 * into a list of IN transfers. Answer decodes the command and either replies at once or hands over
 * to ReadMessages or ReadFlexRay, and Hostile may spoil the finished reply. Channels, filters,
 * faults and queued FlexRay bytes are shared state under lock_: the public members that touch them
 * take it, while the private helpers rely on OnRequest holding it. A channel must be connected
 * before its filters, reads or writes work.
 */
#include "sim/J2534Firmware.h"

#include <algorithm>

#include "LoggerPassThruWire.h"
#include "PackedRecord.h"
#include "vbus/bus.h"
#include "vbus/flexray.h"

namespace sim {

using namespace lunvar;

namespace {

constexpr uint8_t kStatusInvalidChannel = 2;
constexpr uint8_t kStatusNotConnected = 26;
constexpr uint8_t kStatusChannelLimit = 81;
constexpr size_t kChatterBytes = 40000;
constexpr size_t kOversizeLength = 20000;
constexpr uint32_t kProtocolFlexRay = 0x10000;
constexpr uint32_t kFilterBlock = 2;

// Reads four bytes, most significant first, with no bounds check, so callers compare the request
// size before using it.
uint32_t BE32(const std::vector<uint8_t>& r, size_t at) { return orv::LoadBE32(r.data() + at); }

// Appends the value most significant byte first: 0x00010000 becomes 00 01 00 00.
void PutBE32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

}  // namespace

J2534Firmware::J2534Firmware(std::shared_ptr<WinUsbLogger> logger) : logger_(std::move(logger)) {
  // The responder captures a bare this, so it must not stay installed longer than this object
  // lives; the destructor removes it.
  logger_->SetResponder([this](const std::vector<uint8_t>& bytes) { return OnRequest(bytes); });
}

// The logger is shared and may outlive the firmware, so the callback pointing here has to go
// first.
J2534Firmware::~J2534Firmware() { logger_->SetResponder(nullptr); }

// Holds one fault per code: a second call for the same code replaces the first, including its
// remaining count.
void J2534Firmware::SetFault(uint8_t code, Fault fault, uint8_t value, int times) {
  std::lock_guard<std::mutex> g(lock_);
  faults_[code] = {fault, value, times};
}

void J2534Firmware::ClearFaults() {
  std::lock_guard<std::mutex> g(lock_);
  faults_.clear();
}

J2534Firmware::Transfers J2534Firmware::Requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

J2534Firmware::Transfers J2534Firmware::Rejected() const {
  std::lock_guard<std::mutex> g(lock_);
  return rejected_;
}

// Searches all recorded writes, including the ones Check refused. A raw query is told from a
// framed command by its size of four and a second byte other than the marker, the same test Answer
// uses.
J2534Firmware::Transfers J2534Firmware::RequestsOf(uint8_t code) const {
  std::lock_guard<std::mutex> g(lock_);
  Transfers out;
  for (const auto& r : requests_) {
    const bool raw = r.size() == 4 && r[1] != kFrameMarker;
    if ((raw && r[1] == code) || (!raw && r.size() > 2 && r[2] == code)) out.push_back(r);
  }
  return out;
}

void J2534Firmware::ClearRequests() {
  std::lock_guard<std::mutex> g(lock_);
  requests_.clear();
  rejected_.clear();
}

void J2534Firmware::QueueFlexRay(const std::vector<uint8_t>& entries) {
  std::lock_guard<std::mutex> g(lock_);
  flexRay_.insert(flexRay_.end(), entries.begin(), entries.end());
}

void J2534Firmware::QueueFlexRayForRead(const std::vector<uint8_t>& stream) {
  std::lock_guard<std::mutex> g(lock_);
  flexRayReads_.push_back(stream);
}

// Lays out an 8-byte header and then the payload, with identifier and time stamp big-endian:
// identifier 0x0123 starts the entry with 01 23. The length field is one byte, so a payload must
// not exceed 255 bytes.
std::vector<uint8_t> J2534Firmware::FlexRayEntry(uint16_t id, uint8_t cycle, uint32_t stamp,
                                                 const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> e = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id),
                            static_cast<uint8_t>(payload.size()), cycle};
  PutBE32(e, stamp);
  e.insert(e.end(), payload.begin(), payload.end());
  return e;
}

// Empty when the channel is not connected, and also for a CAN channel, which never gets a
// configuration.
std::vector<uint8_t> J2534Firmware::FlexRayConfig(uint32_t channel) const {
  std::lock_guard<std::mutex> g(lock_);
  const auto it = channels_.find(channel);
  return it == channels_.end() ? std::vector<uint8_t>() : it->second.config;
}

bool J2534Firmware::ChannelConnected(uint32_t channel) const {
  std::lock_guard<std::mutex> g(lock_);
  return channels_.count(channel) != 0;
}

// Builds length, sequence, code, body, checksum. The body must keep the total within 255, because
// the length is a single byte.
std::vector<uint8_t> J2534Firmware::ShortReply(uint8_t sequence, uint8_t code,
                                               const std::vector<uint8_t>& body) {
  std::vector<uint8_t> r = {0, sequence, code};
  r.insert(r.end(), body.begin(), body.end());
  // The checksum starts at byte 1 and so leaves out the length, which is filled in afterwards. A
  // one-byte body gives a total of 5.
  r.push_back(FrameChecksum(r.data() + 1, r.size() - 1));
  r[0] = static_cast<uint8_t>(r.size());
  return r;
}

// Six bytes surround the payload: two of length (big-endian), sequence, marker, status and
// checksum. An empty payload thus announces 00 06. Unlike in a short reply, the checksum covers
// the length bytes too, so they must be final before it is computed.
std::vector<uint8_t> J2534Firmware::LongReply(uint8_t sequence, uint8_t status,
                                              const std::vector<uint8_t>& payload) {
  const size_t total = payload.size() + 6;
  std::vector<uint8_t> r = {static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), sequence,
                            kFrameMarker, status};
  r.insert(r.end(), payload.begin(), payload.end());
  r.push_back(FrameChecksum(r.data(), r.size()));
  return r;
}

// Records are little-endian, unlike the big-endian request fields: stamp at 0, data at 4,
// identifier at 12, length at 16, the rest zero. Eight data bytes are copied whatever the length
// says, so the caller must supply all eight.
std::vector<uint8_t> J2534Firmware::MessageRecordBytes(uint32_t stamp, uint32_t id, uint8_t length,
                                                       const uint8_t data[8]) {
  std::vector<uint8_t> r(kMessageRecordBytes);
  orv::StoreLE<uint32_t>(r.data(), stamp);
  std::copy(data, data + 8, r.begin() + 4);
  orv::StoreLE<uint32_t>(r.data() + 12, id);
  r[16] = length;
  return r;
}

J2534Firmware::Transfers J2534Firmware::Split(const std::vector<uint8_t>& bytes, size_t size) {
  Transfers out;
  // A size of 0 would never advance the loop below, so it counts as 1.
  size = std::max<size_t>(size, 1);
  // Empty input gives no transfers, and an exact multiple gets no empty one at the end: 1024 bytes
  // at 512 make two.
  for (size_t at = 0; at < bytes.size(); at += size)
    out.emplace_back(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + size));
  return out;
}

// --- requests --------------------------------------------------------------------------------

std::vector<uint8_t> J2534Firmware::OnRequest(const std::vector<uint8_t>& bytes) {
  Transfers out;
  {
    // Held through the whole answer, including a read's wait for bus frames, so other members that
    // lock can block for up to that read's time-out.
    std::lock_guard<std::mutex> g(lock_);
    requests_.push_back(bytes);
    // Checked even when a script answers, so the sequence number still advances for scripted
    // requests.
    const bool valid = Check(bytes);
    std::optional<Transfers> scripted;
    // The script runs with lock_ held and must not call members that take it, such as Requests;
    // the static reply builders are fine.
    if (script) scripted = script(bytes);
    if (scripted) {
      out = std::move(*scripted);
    } else if (valid) {
      out = Answer(bytes);
    } else {
      rejected_.push_back(bytes);
    }
  }
  // Sent after lock_ is released, so that anything Send sets off can call the locking members.
  for (auto& t : out) logger_->Send(WinUsbLogger::kInPipe, std::move(t));
  // The replies have already been sent above; an empty result tells the logger to add none of its
  // own.
  return {};
}

// Accepts two shapes: a raw query of 4, code, one more byte and a checksum over those middle two,
// or a frame whose first byte equals its size and whose checksum covers everything between the
// length and the last byte. Raw queries carry no sequence number and leave lastSequence_ alone.
bool J2534Firmware::Check(const std::vector<uint8_t>& r) {
  if (r.size() == 4 && r[0] == 4 && r[1] != kFrameMarker)
    return FrameChecksum(r.data() + 1, 2) == r[3];
  if (r.size() < 5 || r[0] != r.size() || r[1] != kFrameMarker) return false;
  if (FrameChecksum(r.data() + 1, r.size() - 2) != r.back()) return false;
  // A request repeating the last one's sequence number is a duplicate (the host may skip numbers
  // whose writes did not reach the logger).
  const uint8_t seq = r[3];
  // lastSequence_ starts at -1, which no byte equals, so the first request may carry any number.
  // Frames refused above do not reach this point and do not change it.
  if (seq == lastSequence_) return false;
  lastSequence_ = seq;
  return true;
}

// Spoils a finished reply as set for the code. The transfers are joined first so that offsets
// count from the start of the reply, then cut again if it is a long one. longReply also selects
// the offsets: sequence at 2 and status at 4 in a long reply, 1 and 3 in a short one.
J2534Firmware::Transfers J2534Firmware::Hostile(uint8_t code, bool longReply, Transfers t) {
  const auto it = faults_.find(code);
  // An answer with no transfers passes through and does not use up a count.
  if (it == faults_.end() || t.empty()) return t;
  const Fault fault = it->second.fault;
  const uint8_t value = it->second.value;
  // Only a positive count runs down, and the fault goes after its last use; -1 stays until
  // replaced or cleared. Fault and value were copied above because erasing invalidates the
  // iterator.
  if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  std::vector<uint8_t> whole;
  for (const auto& x : t) whole.insert(whole.end(), x.begin(), x.end());
  auto split = [&](const std::vector<uint8_t>& b) {
    return longReply ? Split(b, transferSize) : Transfers{b};
  };
  switch (fault) {
    case Fault::None:
      return t;
    case Fault::Silent:
      return {};
    case Fault::BadChecksum:
      whole.back() = static_cast<uint8_t>(whole.back() + 1);
      return split(whole);
    case Fault::WrongSequence: {
      const size_t at = longReply ? 2 : 1;
      if (whole.size() > at) whole[at] = static_cast<uint8_t>(whole[at] + 1);
      return split(whole);
    }
    case Fault::ForeignHeader:
      if (whole.size() > 3) whole[3] = 0;
      return split(whole);
    case Fault::Chatter: {
      if (whole.size() > 3) whole[3] = 0;
      // The noise follows the reply in the same byte stream, and the result is split even for a
      // short reply because it far exceeds one transfer.
      whole.resize(whole.size() + kChatterBytes, 0x5A);
      return Split(whole, std::max<size_t>(transferSize, 1));
    }
    case Fault::Truncated:
      whole.resize(whole.size() / 2);
      return split(whole);
    case Fault::StatusByte: {
      const size_t at = longReply ? 4 : 3;
      if (whole.size() > at) whole[at] = value;
      if (!longReply) whole.back() = FrameChecksum(whole.data() + 1, whole.size() - 2);
      return split(whole);
    }
    case Fault::ErrorAnswer:
      if (whole.size() > 2) whole[2] = kErrorAnswer;
      // The checksum is redone so that the reply stays well formed and only the answer code is
      // wrong.
      whole.back() = FrameChecksum(whole.data() + 1, whole.size() - 2);
      return split(whole);
    case Fault::TooShort:
      whole.resize(std::min<size_t>(whole.size(), 2));
      return {whole};
    // ReadMessages builds this answer itself before getting here, so for other commands the fault
    // changes nothing.
    case Fault::Oversize:
      return t;
  }
  return t;
}

// Decodes a request that passed Check and returns its transfers; no transfers means the host gets
// no answer. Most commands answer with a short reply whose body begins with a status byte, 0 for
// success. Integers in requests are big-endian, and the command's own fields start at offset 4.
J2534Firmware::Transfers J2534Firmware::Answer(const std::vector<uint8_t>& r) {
  if (r.size() == 4 && r[1] != kFrameMarker) {
    std::vector<uint8_t> reply;
    if (r[1] == kSerialQuery[1]) {
      reply.assign(20, 0);
      reply[1] = r[1];
      reply[2] = r[2];
      for (size_t i = 0; i < kSerialLength && i < serial.size(); ++i)
        reply[kSerialOffset + i] = static_cast<uint8_t>(serial[i]);
      // Byte 0 is outside the checksum, so it can still be set below.
      reply.back() = FrameChecksum(reply.data() + 1, reply.size() - 2);
    } else if (r[1] == kInfoQuery[1]) {
      reply = {0, r[1]};
      reply.insert(reply.end(), info.begin(), info.end());
      // Long text is cut to the short reply limit. This reply ends with the text and has no
      // checksum.
      reply.resize(std::min<size_t>(reply.size(), kShortReplyMost));
    } else {
      return {};
    }
    reply[0] = static_cast<uint8_t>(reply.size());
    return Hostile(r[1], false, {reply});
  }
  const uint8_t code = r[2], seq = r[3];
  auto reply = [&](std::vector<uint8_t> body) {
    return Hostile(code, false, {ShortReply(seq, code, body)});
  };
  auto status = [&](uint8_t s) { return reply({s}); };
  // Finds the channel whose number is at the given offset. The size test asks for its four bytes
  // plus the closing checksum; a request that is too short gives null, just like an unconnected
  // channel.
  auto channel = [&](size_t at) -> Channel* {
    if (r.size() < at + 5) return nullptr;
    const auto it = channels_.find(BE32(r, at));
    return it == channels_.end() ? nullptr : &it->second;
  };
  switch (code) {
    case kCmdOpen:
      return status(openResult);
    case kCmdClose:
      channels_.clear();
      return status(0);
    case kCmdConnect: {
      const uint32_t protocol = BE32(r, 4);
      // The size is 4 header bytes, 4 of protocol, the configuration and a checksum.
      if (protocol == kProtocolFlexRay && r.size() == 9 + kFlexRayConfigBytes) {
        // The firmware picks the number here, taking the FlexRay channels in turn. The counter
        // counts connects, not open channels, and is not reset by a close.
        const uint32_t ch = kFlexRayFirstChannel + (flexRayConnects_++ % kFlexRayChannels);
        Channel& c = channels_[ch];
        // Reconnecting a number starts afresh: the old node, configuration and started flag are
        // dropped before the new node is attached.
        c = Channel();
        c.protocol = protocol;
        c.config.assign(r.begin() + 8, r.begin() + 8 + kFlexRayConfigBytes);
        c.node = vbus::AttachFlexRay(flexRayCluster, ch == kFlexRayFirstChannel
                                                         ? vbus::kFlexRayChannelA
                                                         : vbus::kFlexRayChannelB);
        std::vector<uint8_t> body = {0};
        PutBE32(body, ch);
        return reply(body);
      }
      if (r.size() != 21) return status(kStatusInvalidChannel);
      // For CAN the host names the channel itself, and that number also selects the virtual bus.
      const uint32_t ch = BE32(r, 16);
      if (ch >= 20) return status(kStatusChannelLimit);
      Channel& c = channels_[ch];
      c = Channel();
      c.protocol = protocol;
      c.bitRate = BE32(r, 12);
      vbus::PortOptions o;
      o.bitRate = c.bitRate;
      o.name = "logger J2534 channel";
      c.port = vbus::Attach(busPrefix + std::to_string(ch), o);
      std::vector<uint8_t> body = {0};
      PutBE32(body, ch);
      return reply(body);
    }
    case kCmdDisconnect: {
      if (!channel(4)) return status(kStatusInvalidChannel);
      channels_.erase(BE32(r, 4));
      return status(0);
    }
    case kCmdReadMsgs: {
      if (r.size() != 14) return {};
      return ReadMessages(seq, BE32(r, 4), BE32(r, 9));
    }
    case kCmdWriteMsg: {
      Channel* c = channel(4);
      const size_t d = r.size() >= 15 ? r[14] : 0;
      // This also guards the copy below: the length must fit the frame's eight data bytes and
      // agree with the request size. A request too short to hold a length counts as 0 and fails
      // the size test.
      if (r.size() != 21 + d || d > 8) return status(10);
      // A FlexRay channel has no port and is refused here as well.
      if (!c || !c->port) return status(kStatusNotConnected);
      vbus::Frame f;
      f.id = BE32(r, 15);
      f.dlc = static_cast<uint8_t>(d);
      std::copy(r.begin() + 19, r.begin() + 19 + static_cast<long>(d), f.data);
      if (r[13]) f.flags |= vbus::kExtended;
      vbus::Frame sent;
      if (!c->port->Send(f, &sent)) return status(7);
      // The bus reports microseconds, while the host gets milliseconds: 1234567 becomes 1234.
      const uint32_t stamp = static_cast<uint32_t>(sent.timeUs / 1000);
      // The record waits for the next ReadMessages, which returns it without applying the filters.
      if (c->loopback) c->looped.push_back(MessageRecordBytes(stamp, f.id, f.dlc, f.data));
      std::vector<uint8_t> body = {0, 0};
      PutBE32(body, stamp);
      return reply(body);
    }
    case kCmdStartFilter: {
      Channel* c = channel(4);
      if (!c) return status(kStatusNotConnected);
      if (r.size() != 18) return status(10);
      // Identifiers count up per channel and are not reused after a filter is stopped;
      // reconnecting starts again from the first.
      const uint32_t id = kFirstFilterId + c->nextFilter++;
      c->filters.push_back({id, BE32(r, 8), BE32(r, 12), r[16]});
      std::vector<uint8_t> body = {0};
      PutBE32(body, id);
      return reply(body);
    }
    case kCmdStopFilter: {
      Channel* c = channel(4);
      if (!c) return status(kStatusNotConnected);
      const uint32_t id = r.size() == 13 ? BE32(r, 8) : 0;
      const auto it = std::find_if(c->filters.begin(), c->filters.end(),
                                   [&](const Filter& f) { return f.id == id; });
      if (it == c->filters.end()) return status(22);
      c->filters.erase(it);
      return status(0);
    }
    case kCmdClearBuffer: {
      Channel* c = channel(4);
      if (!c) return status(kStatusNotConnected);
      // Other selectors are acknowledged with status 0 but clear nothing.
      if (r.size() == 13 && BE32(r, 8) == 8) {
        if (c->port) c->port->Flush();
        c->looped.clear();
      }
      return status(0);
    }
    case kCmdGetLoopback: {
      Channel* c = channel(4);
      // The error shows in the code position of the reply instead of a status, while Hostile still
      // looks up faults under the requested command.
      if (!c) return Hostile(code, false, {ShortReply(seq, kErrorAnswer, {0})});
      return reply({c->loopback});
    }
    case kCmdSetLoopback:
    case kCmdSetDataRate: {
      Channel* c = channel(4);
      if (!c) return Hostile(code, false, {ShortReply(seq, kErrorAnswer, {0})});
      // The setting changes only if the request has the exact size; otherwise the command is still
      // answered with 0.
      if (code == kCmdSetLoopback && r.size() == 10) c->loopback = r[8];
      if (code == kCmdSetDataRate && r.size() == 13) {
        c->bitRate = BE32(r, 8);
        if (c->port) c->port->SetBitRate(c->bitRate);
      }
      return status(0);
    }
    case kCmdGetDataRate: {
      Channel* c = channel(4);
      // The rate reply has no status byte, so the error keeps the same four-byte body.
      if (!c) return Hostile(code, false, {ShortReply(seq, kErrorAnswer, {0, 0, 0, 0})});
      std::vector<uint8_t> body;
      PutBE32(body, c->bitRate);
      return reply(body);
    }
    case kCmdKeepAlive:
      return status(0);
    case kCmdFrReadMsgs:
      if (r.size() != 17) return {};
      return ReadFlexRay(seq, BE32(r, 4), BE32(r, 12));
    case kCmdFrWriteMsg:
      // Only the length is checked: 15 bytes plus the payload length given at offset 13.
      if (r.size() < 15 || r.size() != 15u + r[13]) return status(10);
      return status(0);
    case kCmdFrStart:
    case kCmdFrStop:
    case kCmdFrClearBuffer: {
      Channel* c = channel(4);
      if (!c || !c->node) return status(kStatusNotConnected);
      if (code == kCmdFrClearBuffer) {
        c->node->Flush();
        // Drops the bytes ready for the next read, which both FlexRay channels share; streams
        // queued for single reads stay.
        flexRay_.clear();
      }
      // ReadFlexRay collects live frames only while this flag is set.
      if (code == kCmdFrStart) c->started = true;
      if (code == kCmdFrStop) c->started = false;
      return status(0);
    }
    case kCmdFrSetSlot:
    case kCmdFrDiagSlot:
    case kCmdFrDiagRxSlot:
    case kCmdFrDisconnect:
      return status(0);
    default:
      return {};
  }
}

// A matching block filter wins whatever its position, and without a matching pass filter nothing
// gets through, so a channel with no filters delivers no bus frames. Example: passing mask 0x7F0
// with pattern 0x120 lets 0x125 and 0x126 through; an added block on mask 0x7FF, pattern 0x125
// leaves only 0x126.
bool J2534Firmware::Passes(const Channel& c, uint32_t id) const {
  bool pass = false;
  for (const Filter& f : c.filters) {
    const bool match = (id & f.mask) == (f.pattern & f.mask);
    if (match && f.type == kFilterBlock) return false;
    if (match && f.type != kFilterBlock) pass = true;
  }
  return pass;
}

// Returns looped records first, then the bus frames that pass the filters, as one long reply. No
// records gives the no-data status, as does an unknown channel or one without a port.
J2534Firmware::Transfers J2534Firmware::ReadMessages(uint8_t seq, uint32_t channel,
                                                     uint32_t timeoutMs) {
  const auto fault = faults_.count(kCmdReadMsgs) ? faults_[kCmdReadMsgs].fault : Fault::None;
  const auto it = channels_.find(channel);
  // Tested before the channel, so this fault answers even when nothing is connected.
  if (fault == Fault::Oversize) {
    std::vector<uint8_t> payload;
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (uint32_t i = 0; payload.size() + 6 < kOversizeLength; ++i) {
      auto rec = MessageRecordBytes(i, 0x100 + i, 8, data);
      payload.insert(payload.end(), rec.begin(), rec.end());
    }
    // Cuts the last record so that the total with its 6 framing bytes is exactly 20000.
    payload.resize(kOversizeLength - 6);
    return Split(LongReply(seq, kReplyData, payload), transferSize);
  }
  if (it == channels_.end() || !it->second.port)
    return Hostile(kCmdReadMsgs, true, Split(LongReply(seq, kReplyNoData, {}), transferSize));
  Channel& c = it->second;
  std::vector<uint8_t> payload;
  for (const auto& rec : c.looped) payload.insert(payload.end(), rec.begin(), rec.end());
  c.looped.clear();
  // The number of whole records that fit in the longest reply after its 6 framing bytes.
  const size_t most = (kLongReplyCap - 6) / kMessageRecordBytes;
  vbus::Frame f;
  bool waited = false;
  while (payload.size() / kMessageRecordBytes < most) {
    bool got = c.port->Receive(f);
    // Waits at most once, and only with nothing to return; after that, frames are taken only if
    // already there, so steady traffic cannot prolong the read by further waits.
    if (!got && !waited && payload.empty()) {
      waited = true;
      got = c.port->ReceiveWait(f, timeoutMs);
    }
    if (!got) break;
    if (f.flags & vbus::kErrorFrame || !Passes(c, f.id)) continue;
    auto rec = MessageRecordBytes(static_cast<uint32_t>(f.timeUs / 1000), f.id, f.dlc, f.data);
    payload.insert(payload.end(), rec.begin(), rec.end());
  }
  const uint8_t st = payload.empty() ? kReplyNoData : kReplyData;
  return Hostile(kCmdReadMsgs, true, Split(LongReply(seq, st, payload), transferSize));
}

// Bytes come from one of three places: a stream queued for this read, bytes already buffered, or,
// with neither, live frames collected for the time-out. Queued bytes are returned without waiting.
// An empty queued stream lets a test force a no-data answer when the buffer is empty.
J2534Firmware::Transfers J2534Firmware::ReadFlexRay(uint8_t seq, uint32_t channel,
                                                    uint32_t timeoutMs) {
  if (!flexRayReads_.empty()) {
    flexRay_.insert(flexRay_.end(), flexRayReads_.front().begin(), flexRayReads_.front().end());
    flexRayReads_.pop_front();
  } else if (flexRay_.empty()) {
    // The frames of the read's time-out, as the logger collects them for a period.
    const auto it = channels_.find(channel);
    if (it != channels_.end() && it->second.node && it->second.started) {
      const int64_t deadline = vbus::NowUs() + int64_t{timeoutMs} * 1000;
      vbus::FlexRayFrame f;
      for (;;) {
        const int64_t left = deadline - vbus::NowUs();
        if (left <= 0) break;
        const int64_t ms = left / 1000;
        // Waits a millisecond less than what is left so as not to overrun the deadline, then
        // polls: 5400 microseconds left waits 4 ms, 1900 waits 0. Receiving a frame does not end
        // the collection; only the deadline does.
        if (!it->second.node->ReceiveWait(f, static_cast<uint32_t>(ms > 1 ? ms - 1 : 0))) continue;
        const auto e = FlexRayEntry(f.slot, f.cycle, static_cast<uint32_t>(f.timeUs / 1000),
                                    std::vector<uint8_t>(f.payload, f.payload + f.length));
        flexRay_.insert(flexRay_.end(), e.begin(), e.end());
      }
    }
  }
  if (flexRay_.empty())
    return Hostile(kCmdFrReadMsgs, true, Split(LongReply(seq, kReplyNoData, {}), transferSize));
  // At least 1, so that the loop below always advances.
  const size_t frame = std::max<size_t>(flexRayFrameMost, 1);
  Transfers out;
  size_t at = 0;
  bool first = true;
  // Cuts the stream by size alone, so an entry may run across two frames. With 12282 per frame,
  // 30000 bytes go out as 12282, 12282 and 5436: the first carries the request's sequence, the
  // others the continuation number, and only the last has the final data status.
  while (at < flexRay_.size()) {
    const size_t n = std::min(frame, flexRay_.size() - at);
    const bool more = at + n < flexRay_.size();
    std::vector<uint8_t> part(flexRay_.begin() + static_cast<long>(at),
                              flexRay_.begin() + static_cast<long>(at + n));
    auto t =
        Split(LongReply(first ? seq : kContinuationSequence, more ? kReplyMore : kReplyData, part),
              transferSize);
    // A fault spoils the first frame only and is counted once per read; continuation frames follow
    // unchanged.
    if (first) t = Hostile(kCmdFrReadMsgs, true, t);
    out.insert(out.end(), t.begin(), t.end());
    at += n;
    first = false;
  }
  flexRay_.clear();
  return out;
}

}  // namespace sim

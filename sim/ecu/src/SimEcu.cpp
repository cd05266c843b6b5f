/*
 * Plays an ECU on a virtual CAN bus, serving ISO-TP requests on 11-bit ids and J1939 requests,
 * memory reads and transport sessions on 29-bit ids. OnFrame gathers the immediate answers under
 * lock_ and sends them afterwards. Work with a due time waits in timed_, sorted by time, until
 * Tick hands it to the port. Long answers are held in txData_ or connections_ until the other
 * side's flow control or clear to send releases them.
 */
#include "sim/SimEcu.h"

#include <algorithm>
#include <cstring>

#include "sim/IsoTpServer.h"

namespace sim {

namespace {

constexpr uint32_t kPgnDm1 = 0xFECA;
constexpr uint8_t kPfRequest = 0xEA;
constexpr uint8_t kPfConnection = 0xEC;
constexpr uint8_t kPfMemoryRequest = 0xD9;  // DM14
constexpr uint32_t kPgnAcknowledge = 0xE800;
constexpr uint32_t kPgnMemoryResponse = 0xD800;  // DM15
constexpr uint32_t kPgnBinaryTransfer = 0xD700;  // DM16

// The frame is always eight bytes long; whatever data does not cover holds pad, and null data
// gives padding alone.
vbus::Frame Make(uint32_t id, const uint8_t* data, size_t n, uint8_t pad, bool extended) {
  vbus::Frame f;
  f.id = id;
  f.dlc = 8;
  f.flags = extended ? vbus::kExtended : 0;
  std::memset(f.data, pad, 8);
  if (data && n) std::memcpy(f.data, data, std::min<size_t>(n, 8));
  return f;
}

// Priority 7, then PF, destination and source: 0xEC from 0x00 to 0xF9 gives 0x1CECF900.
uint32_t ConnectionId(uint8_t pf, uint8_t destination, uint8_t source) {
  return (7u << 26) | (static_cast<uint32_t>(pf) << 16) |
         (static_cast<uint32_t>(destination) << 8) | source;
}

// Rounds up to whole packets of seven: 14 bytes need 2, 15 need 3. The result fits its byte up to
// 1785 bytes.
uint8_t Packets(size_t size) { return static_cast<uint8_t>((size + 6) / 7); }

// Transport packet seq (1-based) of data: the sequence number and 7 bytes, 0xFF past the end.
vbus::Frame Packet(uint32_t id, const Bytes& data, uint8_t seq) {
  uint8_t b[8];
  std::memset(b, 0xFF, 8);
  b[0] = seq;
  // seq must be at least 1. For 9 bytes, packet 2 starts at offset 7 and carries two bytes and
  // five of padding.
  const size_t at = static_cast<size_t>(seq - 1) * 7;
  for (size_t i = 0; i < 7 && at + i < data.size(); ++i) b[1 + i] = data[at + i];
  return Make(id, b, 8, 0xFF, true);
}

// Serves both the request to send (control 0x10) and the broadcast announcement (0x20), which here
// share one layout: size, packet count and group, low bytes first.
vbus::Frame Announcement(uint32_t id, uint8_t control, const Bytes& data, uint32_t pgn) {
  const uint8_t b[8] = {control,
                        static_cast<uint8_t>(data.size()),
                        static_cast<uint8_t>(data.size() >> 8),
                        Packets(data.size()),
                        0xFF,
                        static_cast<uint8_t>(pgn),
                        static_cast<uint8_t>(pgn >> 8),
                        static_cast<uint8_t>(pgn >> 16)};
  return Make(id, b, 8, 0xFF, true);
}

}  // namespace

uint32_t J1939Id(uint32_t pgn, uint8_t source, uint8_t destination, uint8_t priority) {
  const uint32_t pf = (pgn >> 8) & 0xFF;
  const uint32_t prio = static_cast<uint32_t>(priority & 7) << 26;
  // Below 0xF0 the group's low byte gives way to the destination: 0xE800 from 0x00 to 0xFF at
  // priority 6 is 0x18E8FF00. From 0xF0 up the low byte belongs to the group and destination is
  // ignored, so 0xFECA gives 0x18FECA00.
  if (pf < 0xF0)
    return prio | ((pgn & 0x3FF00) << 8) | (static_cast<uint32_t>(destination) << 8) | source;
  return prio | ((pgn & 0x3FFFF) << 8) | source;
}

SimEcu::SimEcu(SimEcuConfig config) : config_(std::move(config)) {
  win::InitializeCriticalSection(&lock_);
  if (config_.diag) diag_ = std::make_unique<DiagServer>(*config_.diag);
  vbus::PortOptions o;
  o.bitRate = config_.bitRate;
  o.name = "sim ecu";
  port_ = vbus::Attach(config_.channel, o);
  if (!config_.dm1.empty() && config_.j1939)
    nextDm1Us_ = vbus::NowUs() + int64_t{config_.dm1PeriodMs} * 1000;
  // The callbacks are installed last, once the lock, the diagnostic server and the first DM1 time
  // they use are in place.
  port_->SetListener([this](const vbus::Frame& f) { OnFrame(f); });
  port_->SetTicker([this](int64_t now, vbus::TickResult& out) { Tick(now, out); });
}

SimEcu::~SimEcu() {
  // Released before the lock is deleted, because its callbacks enter that lock.
  port_.reset();
  win::DeleteCriticalSection(&lock_);
}

std::vector<Bytes> SimEcu::Requests() const {
  win::CriticalSectionLock l(lock_);
  return requests_;
}

int SimEcu::FlowControlsSent() const {
  win::CriticalSectionLock l(lock_);
  return flowControls_;
}

std::vector<uint32_t> SimEcu::EndOfMessageAcks() const {
  win::CriticalSectionLock l(lock_);
  return acks_;
}

std::vector<LoggedFrame> SimEcu::FrameLog() const {
  win::CriticalSectionLock l(lock_);
  return log_;
}

std::vector<Bytes> SimEcu::MemoryRequests() const {
  win::CriticalSectionLock l(lock_);
  return memoryRequests_;
}

// The caller must hold lock_.
void SimEcu::Log(const vbus::Frame& f, bool sent, int64_t timeUs) {
  log_.push_back(
      LoggedFrame{timeUs, f.id, Bytes(f.data, f.data + std::min<uint8_t>(f.dlc, 8)), sent});
}

void SimEcu::AddTimed(int64_t due, Timed t) {
  t.dueUs = due;
  // upper_bound puts an entry behind those with the same due time, so frames queued for one moment
  // keep their order.
  auto at = std::upper_bound(timed_.begin(), timed_.end(), due,
                             [](int64_t d, const Timed& x) { return d < x.dueUs; });
  timed_.insert(at, std::move(t));
}

int SimEcu::ClearToSendReceived() const {
  win::CriticalSectionLock l(lock_);
  return cts_;
}

void SimEcu::OnFrame(const vbus::Frame& f) {
  if (f.flags & (vbus::kErrorFrame | vbus::kRemote)) return;
  std::vector<vbus::Frame> out;
  bool reschedule = false;
  {
    win::CriticalSectionLock l(lock_);
    // Handling a frame can add to timed_ but takes nothing out, so a changed size means the port
    // needs a new due time.
    const size_t timedBefore = timed_.size();
    Log(f, false, vbus::NowUs());
    if (!(f.flags & vbus::kExtended)) {
      // A functional request counts only as a single frame (upper nibble 0), as ISO-TP does not
      // segment functional requests. A functionalId of 0 turns this off.
      const bool functional =
          config_.functionalId && f.id == config_.functionalId && (f.data[0] >> 4) == 0;
      if (config_.isoTp && (f.id == config_.requestId || functional)) {
        functional_ = functional;
        OnIsoTp(f, out);
      }
    } else if (config_.j1939) {
      OnJ1939(f, out);
    }
    reschedule = timed_.size() != timedBefore;
    for (const vbus::Frame& r : out) Log(r, true, vbus::NowUs());
  }
  // Answers go out after the lock is released: sending runs the bus, which asks the ticker.
  for (const vbus::Frame& r : out) port_->Send(r);
  if (reschedule) port_->Reschedule();
}

// Rebuilds requests in rx_ and sends the rest of a segmented reply. A nonzero rxExpected_ means
// that a long request is still coming in.
void SimEcu::OnIsoTp(const vbus::Frame& f, std::vector<vbus::Frame>& out) {
  const uint8_t pci = f.data[0] >> 4;
  bool complete = false;
  switch (pci) {
    case 0: {  // single frame
      // The length nibble is capped at the seven bytes the frame can carry; a length of 0 is
      // ignored.
      const size_t n = std::min<size_t>(f.data[0] & 0x0F, 7);
      rx_.assign(f.data + 1, f.data + 1 + n);
      rxExpected_ = 0;
      complete = n > 0;
      break;
    }
    case 1: {  // first frame: answered with clear to send
      // Twelve-bit length: 10 14 announces 20 bytes, six here and the other 14 in two consecutive
      // frames. A new first frame replaces an unfinished request.
      rxExpected_ = static_cast<size_t>((f.data[0] & 0x0F) << 8 | f.data[1]);
      rx_.assign(f.data + 2, f.data + 8);
      rxSequence_ = 1;
      // Block size 0 and separation time 0 ask for all the rest without a further flow control or
      // pause.
      const uint8_t fc[8] = {0x30, 0, 0, 0, 0, 0, 0, 0};
      out.push_back(Make(config_.replyId, fc, 8, 0, false));
      ++flowControls_;
      break;
    }
    case 2: {  // consecutive frame
      // A frame with the wrong sequence nibble is skipped and the expected one stays awaited. The
      // mask lets 15 be followed by 0.
      if (rxExpected_ == 0 || (f.data[0] & 0x0F) != (rxSequence_ & 0x0F)) break;
      ++rxSequence_;
      // Stopping at the announced length keeps the last frame's padding out of the request.
      for (int i = 1; i < 8 && rx_.size() < rxExpected_; ++i) rx_.push_back(f.data[i]);
      if (rx_.size() >= rxExpected_) {
        rxExpected_ = 0;
        complete = true;
      }
      break;
    }
    case 3: {  // the tester's flow control for our reply
      if (!txWaiting_) break;
      // txWaiting_ stays set, so a later flow control can still release the reply.
      if (f.data[0] == 0x31) break;  // wait
      if (f.data[0] != 0x30) {       // overflow or abort
        txWaiting_ = false;
        break;
      }
      txWaiting_ = false;
      const Bytes& r = txData_;
      // One clear to send releases all that is left: a 20-byte reply has six bytes out already and
      // follows with frames 0x21 and 0x22.
      while (txIndex_ < r.size()) {
        uint8_t b[8] = {};
        b[0] = static_cast<uint8_t>(0x20 | (txSequence_++ & 0x0F));
        for (int i = 1; i < 8 && txIndex_ < r.size(); ++i) b[i] = r[txIndex_++];
        out.push_back(Make(config_.replyId, b, 8, 0, false));
      }
      break;
    }
    default:
      break;
  }
  if (complete) {
    requests_.push_back(rx_);
    if (diag_)
      ServeDiagnostic(out);
    else
      ReplyIsoTp(config_.reply, out);
  }
}

void SimEcu::ServeDiagnostic(std::vector<vbus::Frame>& out) {
  const int64_t now = vbus::NowUs();
  // Suppression is applied here for functional requests alone. The flag bit is cleared from the
  // copy, so the server handles it like an ordinary request, while requests_ keeps the bytes as
  // received.
  const bool suppress = functional_ && SuppressesPositiveAnswer(rx_);
  Bytes request = rx_;
  if (suppress) request[1] &= 0x7F;
  for (TimedAnswer& a : diag_->Handle(request, now / 1000)) {
    // Negative answers, which begin with 0x7F, still go out.
    if (suppress && !a.bytes.empty() && a.bytes[0] != 0x7F) continue;
    if (a.afterMs == 0) {
      ReplyIsoTp(a.bytes, out);
      continue;
    }
    // A delayed answer is queued as whole bytes and split into frames by Tick, so the wait for
    // flow control begins when its first frame is really sent.
    Timed t;
    t.reply = std::move(a.bytes);
    AddTimed(now + int64_t{a.afterMs} * 1000, std::move(t));
  }
}

void SimEcu::ReplyIsoTp(const Bytes& r, std::vector<vbus::Frame>& out) {
  if (r.empty()) return;
  uint8_t b[8] = {};
  if (r.size() <= 7) {
    b[0] = static_cast<uint8_t>(r.size());
    std::copy(r.begin(), r.end(), b + 1);
    out.push_back(Make(config_.replyId, b, 8, 0, false));
    return;
  }
  // Past seven bytes a first frame goes out with the size in twelve bits, 20 bytes giving 10 14.
  b[0] = static_cast<uint8_t>(0x10 | ((r.size() >> 8) & 0x0F));
  b[1] = static_cast<uint8_t>(r.size());
  std::copy(r.begin(), r.begin() + 6, b + 2);
  // Replaces any reply still waiting for flow control. Six bytes are in the first frame, so the
  // rest starts at index 6 with sequence 1.
  txData_ = r;
  txIndex_ = 6;
  txSequence_ = 1;
  txWaiting_ = true;
  out.push_back(Make(config_.replyId, b, 8, 0, false));
}

void SimEcu::OnJ1939(const vbus::Frame& f, std::vector<vbus::Frame>& out) {
  const uint8_t pf = static_cast<uint8_t>(f.id >> 16);
  const uint8_t ps = static_cast<uint8_t>(f.id >> 8);
  const uint8_t sa = static_cast<uint8_t>(f.id);
  const uint8_t self = config_.sourceAddress;
  // Requests are taken at this node's address or the global one; memory access and connection
  // frames only at its own address.
  if (pf == kPfRequest && (ps == self || ps == 0xFF) && f.dlc >= 3) {
    const uint32_t pgn = f.data[0] | (f.data[1] << 8) | (f.data[2] << 16);
    Answer(pgn, sa, ps == 0xFF, out);
    return;
  }
  if (pf == kPfMemoryRequest && ps == self) {
    OnMemoryAccess(f, out);
    return;
  }
  if (pf != kPfConnection || ps != self) return;
  auto it = connections_.find(sa);
  switch (f.data[0]) {
    case 0x11: {  // clear to send: count, next packet (0 taken as 1)
      ++cts_;
      if (it == connections_.end()) break;
      const Bytes& data = it->second.data;
      const uint8_t total = Packets(data.size());
      uint8_t next = f.data[2] == 0 ? 1 : f.data[2];
      // Sends the window asked for, ending at the last packet: count 5 from packet 3 of 4 gives
      // packets 3 and 4. The connection stays open, so packets can be asked for again until it is
      // acknowledged or aborted.
      for (int n = 0; n < f.data[1] && next <= total; ++n, ++next)
        out.push_back(Packet(ConnectionId(0xEB, sa, self), data, next));
      break;
    }
    case 0x13:  // end of message acknowledged
      // The acknowledged group is recorded even when no connection is open for the sender.
      acks_.push_back(f.data[5] | (f.data[6] << 8) | (f.data[7] << 16));
      if (it != connections_.end()) connections_.erase(it);
      break;
    case 0xFF:  // abort
      if (it != connections_.end()) connections_.erase(it);
      break;
    default:
      break;
  }
}

void SimEcu::Answer(uint32_t pgn, uint8_t requester, bool global, std::vector<vbus::Frame>& out) {
  const Bytes* data = nullptr;
  // A configured group comes first, so an entry for 0xFECA overrides the DM1 data.
  if (auto it = config_.groups.find(pgn); it != config_.groups.end())
    data = &it->second;
  else if (pgn == kPgnDm1 && !config_.dm1.empty())
    data = &config_.dm1;
  const uint8_t self = config_.sourceAddress;
  if (!data) {
    // Not ours to answer: a request addressed to this node gets a negative acknowledgement to the
    // global address, with the requester and the group; a global request gets none.
    if (global || !config_.j1939Nack) return;
    const uint8_t nack[8] = {0x01,
                             0xFF,
                             0xFF,
                             0xFF,
                             requester,
                             static_cast<uint8_t>(pgn),
                             static_cast<uint8_t>(pgn >> 8),
                             static_cast<uint8_t>(pgn >> 16)};
    out.push_back(Make(J1939Id(kPgnAcknowledge, self, 0xFF), nack, 8, 0xFF, true));
    return;
  }
  if (data->size() <= 8) {
    out.push_back(Make(J1939Id(pgn, self, global ? 0xFF : requester), data->data(), data->size(),
                       0xFF, true));
  } else if (global) {
    // A broadcast has no flow control, so its packets are spaced by time through timed_.
    ScheduleBam(*data, pgn, vbus::NowUs());
  } else {
    // Only the announcement goes out now; the packets wait for a clear to send. There is one
    // connection per requester, and a new one replaces the old.
    connections_[requester] = Outgoing{*data, pgn, requester};
    out.push_back(Announcement(ConnectionId(kPfConnection, requester, self), 0x10, *data, pgn));
  }
}

void SimEcu::OnMemoryAccess(const vbus::Frame& f, std::vector<vbus::Frame>& out) {
  // DM14: length (low byte, high bits in 8 to 6 of byte 2), pointer type (bit 5), command (bits
  // 4 to 2), pointer (3 bytes, least significant first), pointer extension, key.
  const uint8_t self = config_.sourceAddress;
  const uint8_t requester = static_cast<uint8_t>(f.id);
  memoryRequests_.emplace_back(f.data, f.data + 8);
  // Bytes 2C 33 give length 0x12C, or 300, and command 1.
  const uint32_t length = f.data[0] | ((f.data[1] >> 5) & 7u) << 8;
  const uint8_t command = (f.data[1] >> 1) & 7;
  const uint32_t pointer = f.data[2] | f.data[3] << 8 | f.data[4] << 16;
  const Bytes& mem = config_.dm14Memory;
  // Only command 1 is served, and only when the whole range lies in memory: in 16 bytes, pointer
  // 12 with length 4 passes and length 5 fails.
  const bool ok = command == 1 && length > 0 && uint64_t{pointer} + length <= mem.size();
  // DM15: allowed length, status (0 proceed, 5 operation failed), EDC parameter, seed.
  const uint8_t status = ok ? 0 : 5;
  const uint32_t allowed = ok ? length : 0;
  // 300 bytes granted start the frame with 2C 31; a refusal starts it with 00 1B and no data
  // follows.
  const uint8_t dm15[8] = {static_cast<uint8_t>(allowed),
                           static_cast<uint8_t>(((allowed >> 8) & 7) << 5 | 0x10 | status << 1 | 1),
                           0xFF,
                           0xFF,
                           0xFF,
                           0xFF,
                           0xFF,
                           0xFF};
  out.push_back(Make(J1939Id(kPgnMemoryResponse, self, requester), dm15, 8, 0xFF, true));
  if (!ok) return;
  // DM16: the count, then the bytes; past seven bytes through a connection.
  Bytes dm16{static_cast<uint8_t>(std::min<uint32_t>(length, 255))};
  dm16.insert(dm16.end(), mem.begin() + pointer, mem.begin() + pointer + length);
  if (dm16.size() <= 8) {
    out.push_back(
        Make(J1939Id(kPgnBinaryTransfer, self, requester), dm16.data(), dm16.size(), 0xFF, true));
    return;
  }
  // Shares the requester's slot with group answers, so it replaces a transfer still open there.
  connections_[requester] = Outgoing{dm16, kPgnBinaryTransfer, requester};
  out.push_back(
      Announcement(ConnectionId(kPfConnection, requester, self), 0x10, dm16, kPgnBinaryTransfer));
}

// Queues the announcement at startUs and packet n at n steps after it: 20 bytes at 50 ms go out at
// 50, 100 and 150 ms.
void SimEcu::ScheduleBam(const Bytes& data, uint32_t pgn, int64_t startUs) {
  const uint8_t self = config_.sourceAddress;
  auto add = [&](int64_t due, const vbus::Frame& f) { AddTimed(due, Timed{due, f, {}}); };
  add(startUs, Announcement(ConnectionId(kPfConnection, 0xFF, self), 0x20, data, pgn));
  const int64_t step = int64_t{config_.bamPacketMs} * 1000;
  for (uint8_t seq = 1; seq <= Packets(data.size()); ++seq)
    add(startUs + step * seq, Packet(ConnectionId(0xEB, 0xFF, self), data, seq));
}

// Queues count frames back to back at the bus rate. The first four bytes hold the frame's index,
// low byte first, so a receiver can spot gaps.
void SimEcu::SendBurst(uint32_t id, int count) {
  {
    win::CriticalSectionLock l(lock_);
    vbus::Frame f = Make(id, nullptr, 0, 0, id > 0x7FF);
    const int64_t bitsUs = int64_t{vbus::CanFrameBits(f)} * 1000000;
    // Starting no earlier than the last queued entry keeps timed_ sorted although the frames are
    // simply appended.
    const int64_t start =
        timed_.empty() ? vbus::NowUs() : std::max(vbus::NowUs(), timed_.back().dueUs);
    for (int i = 0; i < count; ++i) {
      f.data[0] = static_cast<uint8_t>(i);
      f.data[1] = static_cast<uint8_t>(i >> 8);
      f.data[2] = static_cast<uint8_t>(i >> 16);
      f.data[3] = static_cast<uint8_t>(i >> 24);
      // Each time is computed from the start, so rounding does not add up: 125-bit frames at
      // 500000 bit/s lie 250 microseconds apart.
      timed_.push_back(Timed{start + (bitsUs * i) / config_.bitRate, f, {}});
    }
  }
  port_->Reschedule();
}

void SimEcu::Tick(int64_t nowUs, vbus::TickResult& out) {
  win::CriticalSectionLock l(lock_);
  // Due DM1 messages join timed_ first, so the loop below can send them in this same tick.
  // Stepping from the due time, not from nowUs, keeps the period free of drift; the period must be
  // above 0.
  while (nextDm1Us_ >= 0 && nextDm1Us_ <= nowUs) {
    const int64_t due = nextDm1Us_;
    nextDm1Us_ += int64_t{config_.dm1PeriodMs} * 1000;
    if (config_.dm1.size() <= 8) {
      vbus::Frame f = Make(J1939Id(kPgnDm1, config_.sourceAddress), config_.dm1.data(),
                           config_.dm1.size(), 0xFF, true);
      AddTimed(due, Timed{due, f, {}});
    } else {
      ScheduleBam(config_.dm1, kPgnDm1, due);
    }
  }
  while (!timed_.empty() && timed_.front().dueUs <= nowUs) {
    const Timed t = std::move(timed_.front());
    timed_.pop_front();
    std::vector<vbus::Frame> frames;
    // An entry holds either reply bytes or one ready frame.
    if (!t.reply.empty())
      ReplyIsoTp(t.reply, frames);
    else
      frames.push_back(t.frame);
    for (vbus::Frame& f : frames) {
      // Stamped with the planned time, even if the tick came later.
      f.timeUs = t.dueUs;
      Log(f, true, t.dueUs);
      out.frames.push_back(f);
    }
  }
  // The earlier of the next queued entry and the next DM1; -1 when there is neither.
  int64_t next = timed_.empty() ? -1 : timed_.front().dueUs;
  if (nextDm1Us_ >= 0 && (next < 0 || nextDm1Us_ < next)) next = nextDm1Us_;
  out.nextDueUs = next;
}

}  // namespace sim

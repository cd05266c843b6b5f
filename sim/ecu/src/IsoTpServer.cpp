/*
 * Carries requests and answers of a DiagServer over ISO 15765-2 in eight-byte frames. OnFrame
 * takes each received frame and returns the frames to send with their due times; nothing is sent
 * or waited for here. A long request is gathered in rx_ under flow control before Serve runs it. A
 * long answer leaves Serve as a first frame, and the rest stays in tx_ until the tester's flow
 * control releases it.
 */
#include "sim/IsoTpServer.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// Services whose sub-function byte carries the suppress-positive-response bit.
bool HasSubFunction(uint8_t sid) {
  switch (sid) {
    case 0x10:
    case 0x11:
    case 0x19:
    case 0x27:
    case 0x28:
    case 0x31:
    case 0x3E:
    case 0x85:
      return true;
    default:
      return false;
  }
}

// Separation times of 0xF1 to 0xF9 are below a millisecond and become 0; reserved values count as
// the longest, 127 ms.
int64_t StMinMs(uint8_t st) { return st <= 0x7F ? st : (st >= 0xF1 && st <= 0xF9 ? 0 : 0x7F); }

}  // namespace

bool SuppressesPositiveAnswer(const Bytes& q) {
  return q.size() >= 2 && HasSubFunction(q[0]) && (q[1] & 0x80);
}

IsoTpServer::IsoTpServer(IsoTpServerConfig config, DiagServer& server)
    : config_(config), server_(server) {}

// Unused bytes keep the padding value. The list must not exceed eight bytes.
TimedFrame IsoTpServer::Frame(int64_t at, std::initializer_list<uint8_t> bytes) const {
  TimedFrame f{at, config_.replyId, {}};
  std::memset(f.data, config_.padding, 8);
  size_t i = 0;
  for (uint8_t b : bytes) f.data[i++] = b;
  return f;
}

void IsoTpServer::LogSent(const TimedFrame& f) {
  log_.push_back({f.atMs, f.id, Bytes(f.data, f.data + 8), true});
}

void IsoTpServer::FlowControl(int64_t now, std::vector<TimedFrame>& out) {
  ++flowControls_;
  if (config_.overflow) {
    out.push_back(Frame(now, {0x32, 0, 0}));
    // Forgetting the expected length makes the consecutive frames that may still follow be
    // ignored.
    rxExpected_ = 0;
    return;
  }
  // WAITs 20 ms apart, well inside a tester's P2; endless: for ten minutes.
  const int waits = config_.endlessWait ? 30000 : config_.waits;
  for (int i = 0; i < waits; ++i) out.push_back(Frame(now + 20 * i, {0x31, 0, 0}));
  if (config_.endlessWait) return;
  // With two WAITs these fall at 0 and 20 ms and the clearance at 40.
  out.push_back(Frame(now + 20 * waits, {0x30, config_.blockSize, config_.stMin}));
  rxBlock_ = 0;
}

void IsoTpServer::SendConsecutive(int64_t now, uint8_t blockSize, uint8_t stMin,
                                  std::vector<TimedFrame>& out) {
  int64_t at = now;
  // Block size 0 releases everything; otherwise the loop stops after that many frames and the next
  // flow control resumes at txAt_.
  for (uint8_t n = 0; txAt_ < tx_.size() && (blockSize == 0 || n < blockSize); ++n) {
    TimedFrame f = Frame(at, {static_cast<uint8_t>(0x20 | (txSequence_++ & 0x0F))});
    for (int i = 1; i < 8 && txAt_ < tx_.size(); ++i) f.data[i] = tx_[txAt_++];
    out.push_back(f);
    at += StMinMs(stMin);
  }
  // An empty tx_ marks that no answer is pending, so a stray flow control does nothing.
  if (txAt_ >= tx_.size()) tx_.clear();
}

void IsoTpServer::Serve(const Bytes& q, bool functional, int64_t now,
                        std::vector<TimedFrame>& out) {
  requests_.push_back(q);
  const bool suppress = functional && SuppressesPositiveAnswer(q);
  Bytes request = q;
  // The bit is cleared so that the handler sees a plain sub-function and builds its answer;
  // positive ones are dropped below while refusals pass.
  if (suppress) request[1] &= 0x7F;
  for (TimedAnswer& a : server_.Handle(request, now)) {
    if (suppress && !a.bytes.empty() && a.bytes[0] != 0x7F) continue;
    if (a.bytes.empty()) continue;
    const int64_t at = now + a.afterMs;
    if (a.bytes.size() <= 7) {
      TimedFrame f = Frame(at, {static_cast<uint8_t>(a.bytes.size())});
      std::copy(a.bytes.begin(), a.bytes.end(), f.data + 1);
      out.push_back(f);
      continue;
    }
    // The length is split over 12 bits: 0x123 gives the bytes 0x11 and 0x23.
    const size_t n = a.bytes.size();
    TimedFrame f =
        Frame(at, {static_cast<uint8_t>(0x10 | ((n >> 8) & 0x0F)), static_cast<uint8_t>(n)});
    std::copy(a.bytes.begin(), a.bytes.begin() + 6, f.data + 2);
    out.push_back(f);
    // Six bytes went out in the first frame, so sending resumes at index 6 with sequence number 1.
    tx_ = a.bytes;
    txAt_ = 6;
    txSequence_ = 1;
  }
}

std::vector<TimedFrame> IsoTpServer::OnFrame(uint32_t id, const uint8_t* d, int64_t now) {
  std::vector<TimedFrame> out;
  log_.push_back({now, id, Bytes(d, d + 8), false});
  const bool functional = id == config_.functionalId;
  if (id != config_.physicalId && !functional) return out;
  switch (d[0] >> 4) {
    case 0x0: {
      const uint8_t n = d[0] & 0x0F;
      if (n == 0 || n > 7) return out;
      Serve(Bytes(d + 1, d + 1 + n), functional, now, out);
      break;
    }
    case 0x1: {
      if (functional) return out;
      rxExpected_ = static_cast<size_t>((d[0] & 0x0F) << 8 | d[1]);
      // Anything under eight bytes fits a single frame, so such a first frame is dropped.
      if (rxExpected_ < 8) {
        rxExpected_ = 0;
        return out;
      }
      rx_.assign(d + 2, d + 8);
      FlowControl(now, out);
      break;
    }
    case 0x2: {
      if (rxExpected_ == 0) return out;
      // Stopping at the expected length keeps padding out of the request.
      for (int i = 1; i < 8 && rx_.size() < rxExpected_; ++i) rx_.push_back(d[i]);
      if (rx_.size() >= rxExpected_) {
        rxExpected_ = 0;
        Serve(rx_, false, now, out);
      } else if (config_.blockSize && ++rxBlock_ >= config_.blockSize) {
        FlowControl(now, out);
      }
      break;
    }
    case 0x3:
      // Only status 0, continue to send, releases frames; WAIT and overflow leave the answer
      // pending.
      if (!tx_.empty() && (d[0] & 0x0F) == 0) SendConsecutive(now, d[1], d[2], out);
      break;
    default:
      break;
  }
  return out;
}

}  // namespace sim

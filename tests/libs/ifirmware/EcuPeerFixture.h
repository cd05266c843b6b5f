// A firmware device whose adapter carries its frames to a simulated ECU (its ISO 15765-2 server
// and diagnostic server), with the host's session opened on entry 0. Time is the firmware's own
// tick (1 ms), which the ECU shares.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "FirmwareFixture.h"
#include "adapters/Families.h"
#include "diag/KeyRoutines.h"
#include "hostlink/FrameCodec.h"
#include "sim/IsoTpServer.h"

namespace {

using namespace yarrin;
using yarrintest::Bytes;

struct SentFrame {
  uint32_t tick;
  uint32_t id;
  Bytes data;
};

// The ECU behind the recording adapter.
struct EcuPeer {
  sim::DiagServer server;
  sim::IsoTpServer iso;
  std::deque<sim::TimedFrame> queue;
  std::vector<SentFrame> sent;  // what the device transmitted
  explicit EcuPeer(sim::DiagServerConfig c) : server(std::move(c)), iso({}, server) {}
};
EcuPeer* gPeer = nullptr;

int32_t PeerOpen(const AdapterConfig&) { return 1; }
int32_t PeerTransmit(MessageDescriptor& d) {
  EcuPeer& p = *gPeer;
  const uint32_t now = ReadTicks();
  p.sent.push_back({now, d.identifier, Bytes(d.data, d.data + 8)});
  for (const sim::TimedFrame& f : p.iso.OnFrame(d.identifier, d.data, now)) {
    auto at = std::upper_bound(p.queue.begin(), p.queue.end(), f.atMs,
                               [](int64_t t, const sim::TimedFrame& q) { return t < q.atMs; });
    p.queue.insert(at, f);
  }
  return 1;
}
int32_t PeerReceive(MessageDescriptor& d) {
  EcuPeer& p = *gPeer;
  if (p.queue.empty() || p.queue.front().atMs > ReadTicks()) return 0;
  const sim::TimedFrame f = p.queue.front();
  p.queue.pop_front();
  p.iso.LogSent(f);
  if (f.id != AwaitedIdentifier()) return 0;
  std::copy(f.data, f.data + 8, d.data);
  d.identifier = f.id;
  d.tick = ReadTicks();
  return 1;
}
void PeerClose() {}
constexpr AdapterFamily kPeerFamily{PeerOpen, PeerTransmit, PeerReceive, PeerClose};

Bytes Host(uint8_t code, Bytes data) { return EncodeFrame(code, true, data); }
const Bytes kNotReady = {0x85, 0x30, 0x00, 0x00, 0x30};

class DiagTest : public yarrintest::YarrinDevice {
 protected:
  void SetUp() override {
    YarrinDevice::SetUp();
    config_.seedLength = 3;
    config_.identifiers[0xF18C] = Bytes{0x31, 0x32, 0x33};
    config_.identifiers[0xF111] = Bytes(21, 0x11);
    config_.keyRules[1] = [](const Bytes& seed) {
      SeedRecord r{seed[0], seed[1], seed[2]};
      KeyRoutineVariant0(r);
      return Bytes{LowByte(r.a), LowByte(r.b), r.c};
    };
  }
  void TearDown() override {
    gPeer = nullptr;
    YarrinDevice::TearDown();
  }
  // Opens the session on the ECU and sets up entry 0: 29/0 (500 kbit/s), 29/1 with 0x7E8/0x7E0.
  void Start(uint8_t protocol = 2) {
    config_.protocol = protocol == 1 ? sim::DiagProtocol::Kwp2000 : sim::DiagProtocol::Uds;
    peer_ = std::make_unique<EcuPeer>(config_);
    gPeer = peer_.get();
    SetFamilyOverride(&kPeerFamily);
    Open();
    ASSERT_EQ(Exchange({0x8A, 0x74, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x75}),
              yarrintest::kAck);
    ASSERT_EQ(Exchange(SessionBlock(0x7E8, 0x7E0, protocol)), yarrintest::kAck);
    // P2 100 ticks, extended time-out 60000.
    ASSERT_EQ(Exchange(Host(29, {0x02, 0x00, 0x64, 0xEA, 0x60})), yarrintest::kAck);
  }
  static Bytes SessionBlock(uint32_t rx, uint32_t tx, uint8_t protocol) {
    Bytes b(33, 0);
    b[0] = 1;
    for (int i = 0; i < 4; ++i) {
      b[1 + i] = static_cast<uint8_t>(rx >> (24 - 8 * i));
      b[5 + i] = static_cast<uint8_t>(tx >> (24 - 8 * i));
    }
    b[14] = protocol;
    return Host(29, b);
  }
  // The device's frames since the last call.
  std::vector<SentFrame> Sent() {
    std::vector<SentFrame> s;
    s.swap(peer_->sent);
    return s;
  }
  static Bytes Frame(std::initializer_list<uint8_t> b, uint8_t pad = 0) {
    Bytes f(b);
    f.resize(8, pad);
    return f;
  }
  sim::DiagServerConfig config_;
  std::unique_ptr<EcuPeer> peer_;
};

}  // namespace

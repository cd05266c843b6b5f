// The simulated ECU's ISO 15765-2 server on an outside clock: functional requests, suppressed
// positive answers, its own flow control (block size, WAITs, overflow) and the tester's.
#include <gtest/gtest.h>

#include <vector>

#include "sim/IsoTpServer.h"

namespace {

using sim::Bytes;

// Pads the frame to eight bytes, because OnFrame gets a bare pointer with no length. The answers
// come back with their due times instead of being sent, so no test here has to wait.
std::vector<sim::TimedFrame> Send(sim::IsoTpServer& s, uint32_t id, Bytes f, int64_t now = 0) {
  f.resize(8, 0);
  return s.OnFrame(id, f.data(), now);
}
// Takes all eight bytes, so comparisons cover the padding too.
Bytes Data(const sim::TimedFrame& f) { return Bytes(f.data, f.data + 8); }

TEST(IsoTpServer, FunctionalRequestsAndSuppressedAnswers) {
  sim::DiagServer diag(sim::DiagServerConfig{});
  sim::IsoTpServer s({}, diag);
  // 0x83 is session 0x03 with the suppress bit 0x80 set.
  auto out = Send(s, 0x7DF, {0x02, 0x10, 0x83});
  EXPECT_TRUE(out.empty()) << "positive answer suppressed";
  // Suppression silences the answer but the session still changes.
  EXPECT_EQ(diag.Session(), 3);
  out = Send(s, 0x7DF, {0x02, 0x10, 0x03});
  ASSERT_EQ(out.size(), 1u);
  // A functional request is answered on the ECU's own response identifier.
  EXPECT_EQ(out[0].id, 0x7E8u);
  EXPECT_EQ(Data(out[0]), (Bytes{0x06, 0x50, 0x03, 0x00, 0x32, 0x01, 0xF4, 0x00}));
  out = Send(s, 0x7DF, {0x02, 0x10, 0x84});
  ASSERT_EQ(out.size(), 1u) << "a negative answer is not suppressed";
  EXPECT_EQ(Data(out[0]), (Bytes{0x03, 0x7F, 0x10, 0x12, 0, 0, 0, 0}));
  EXPECT_TRUE(Send(s, 0x7E1, {0x02, 0x10, 0x03}).empty()) << "another ECU's identifier";
  // A first frame on the functional identifier is not taken.
  EXPECT_TRUE(Send(s, 0x7DF, {0x10, 0x08, 0x2E, 0xF1, 0x87, 1, 2, 3}).empty());
}

TEST(IsoTpServer, OwnFlowControl) {
  // The expected bytes are the flow status, the block size and the separation time. Overflow
  // reports zeros for the last two, whatever is configured.
  const struct {
    uint8_t blockSize;
    int waits;
    bool overflow;
    Bytes last;  // the last flow-control frame after the first frame
    size_t frames;
  } cases[] = {
      {0, 0, false, {0x30, 0, 5}, 1},
      {2, 0, false, {0x30, 2, 5}, 1},
      {0, 3, false, {0x30, 0, 5}, 4},
      {0, 0, true, {0x32, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    sim::DiagServer diag(sim::DiagServerConfig{});
    sim::IsoTpServerConfig config;
    config.blockSize = c.blockSize;
    config.stMin = 5;
    config.waits = c.waits;
    config.overflow = c.overflow;
    sim::IsoTpServer s(config, diag);
    // The first frame announces 10 bytes and carries six of them: the service, the identifier and
    // "ABC". The remaining four fit one consecutive frame, so a block size of 2 never calls for a
    // second flow control.
    auto out = Send(s, 0x7E0, {0x10, 0x0A, 0x2E, 0xF1, 0x87, 'A', 'B', 'C'});
    ASSERT_EQ(out.size(), c.frames) << int(c.blockSize) << c.waits;
    // Of the four frames in the WAIT case the first three are WAITs, and the last lets the tester
    // continue.
    for (size_t i = 0; i + 1 < out.size(); ++i) EXPECT_EQ(out[i].data[0], 0x31);
    Bytes last = c.last;
    last.resize(8, 0);
    EXPECT_EQ(Data(out.back()), last);
    if (c.overflow) {
      // After an overflow the reception is given up, so a consecutive frame finds nothing to
      // continue.
      EXPECT_TRUE(Send(s, 0x7E0, {0x21, 'D', 'E', 'F', 'G'}).empty());
      continue;
    }
    out = Send(s, 0x7E0, {0x21, 'D', 'E', 'F', 'G'});
    ASSERT_EQ(out.size(), 1u);
    // Byte 0 is the single frame's length, so the service byte is the second.
    EXPECT_EQ(out[0].data[1], 0x6E);
    EXPECT_EQ(diag.Identifiers().at(0xF187), (Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G'}));
  }
}

TEST(IsoTpServer, TesterFlowControlPacesTheAnswer) {
  sim::DiagServerConfig config;
  // The first frame takes 6 of the 33 bytes, and the other 27 go out as 7, 7, 7 and 6.
  config.identifiers[0xF1A0] = Bytes(30, 0x55);  // 33-byte answer: first frame and 4 CFs
  sim::DiagServer diag(config);
  sim::IsoTpServer s({}, diag);
  auto out = Send(s, 0x7E0, {0x03, 0x22, 0xF1, 0xA0}, 100);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Data(out[0]), (Bytes{0x10, 0x21, 0x62, 0xF1, 0xA0, 0x55, 0x55, 0x55}));
  out = Send(s, 0x7E0, {0x30, 0x02, 0x0A}, 200);  // block size 2, 10 ms apart
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].data[0], 0x21);
  EXPECT_EQ(out[1].data[0], 0x22);
  EXPECT_EQ(out[1].atMs - out[0].atMs, 10);
  EXPECT_TRUE(Send(s, 0x7E0, {0x31, 0, 0}, 220).empty()) << "the tester's WAIT";
  // Block size 0 lifts the limit, so the remaining two frames come together. Their sequence
  // numbers run on from before the WAIT, ending at 0x24.
  out = Send(s, 0x7E0, {0x30, 0x00, 0x00}, 240);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].data[0], 0x24);
}

TEST(DiagServerServices, ResetRoutinesVehicleInfoAndKeyRules) {
  sim::DiagServerConfig config;
  std::vector<uint8_t> resets;
  // The server writes through this pointer, so the vector must outlive its use of it.
  config.resets = &resets;
  config.seedLength = 2;
  // This rule is registered for level 1 and decides the key for the 0x27 0x01 seed: a seed of 0x12
  // 0x34 needs the key 0xED 0xCB.
  config.keyRules[1] = [](const Bytes& seed) {
    return Bytes{uint8_t(seed[0] ^ 0xFF), uint8_t(seed[1] ^ 0xFF)};
  };
  sim::DiagServer diag(config);
  // at(0) throws when the server stays silent, which fails the test instead of reading past the
  // end.
  auto serve = [&](Bytes q) { return diag.Handle(q, 0).at(0).bytes; };
  EXPECT_EQ(serve({0x10, 0x03})[0], 0x50);
  const Bytes seed = serve({0x27, 0x01});
  ASSERT_EQ(seed.size(), 4u);
  // The seed starts at index 2, after the two header bytes.
  EXPECT_EQ(serve({0x27, 0x02, uint8_t(seed[2] ^ 0xFF), uint8_t(seed[3] ^ 0xFF)}),
            (Bytes{0x67, 0x02}));
  EXPECT_EQ(serve({0x31, 0x01, 0x03, 0x00}), (Bytes{0x71, 0x01, 0x03, 0x00, 0x00}));
  EXPECT_EQ(serve({0x31, 0x01, 0x03, 0x02}), (Bytes{0x7F, 0x31, 0x31}));
  EXPECT_EQ(serve({0xA0, 0x03}), (Bytes{0x7F, 0xA0, 0x11}));
  EXPECT_EQ(serve({0xA1, 0x01}), (Bytes{0x7F, 0xA1, 0x11}));
  const Bytes vin = serve({0x09, 0x02});
  EXPECT_EQ(Bytes(vin.begin(), vin.begin() + 3), (Bytes{0x49, 0x02, 0x01}));
  // Three header bytes and the 17 characters of a vehicle identification number.
  EXPECT_EQ(vin.size(), 20u);
  EXPECT_EQ(serve({0x02, 0x0C, 0x00}), (Bytes{0x42, 0x0C, 0x00, 0x1A, 0xF8}));
  EXPECT_EQ(serve({0x11, 0x01}), (Bytes{0x51, 0x01}));
  // The reset is recorded by its type. It also ends the session and the unlocked state, as the
  // next checks show.
  EXPECT_EQ(resets, (std::vector<uint8_t>{1}));
  EXPECT_FALSE(diag.Unlocked()) << "a reset locks again";
  EXPECT_EQ(diag.Session(), 1);
  sim::DiagServerConfig kwp;
  kwp.protocol = sim::DiagProtocol::Kwp2000;
  kwp.routines[0x04] = {0x00};  // a local identifier
  sim::DiagServer k(kwp);
  // KWP2000 names the routine with one byte and has no sub-function. Stopping it is a service of
  // its own, 0x32, where UDS uses a sub-function of 0x31.
  EXPECT_EQ(k.Handle({0x31, 0x04}, 0).at(0).bytes, (Bytes{0x71, 0x04, 0x00}));
  EXPECT_EQ(k.Handle({0x32, 0x04}, 0).at(0).bytes, (Bytes{0x72, 0x04}));
}

}  // namespace

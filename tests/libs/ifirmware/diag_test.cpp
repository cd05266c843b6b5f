// The diagnostic client on the host's entry 0: host commands in, ISO 15765-2 frames out to a
// simulated ECU (its ISO 15765-2 server and diagnostic server) through a recording adapter, status
// and stored-frame replies back. Time is the firmware's own tick (1 ms), which the ECU shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "EcuPeerFixture.h"
#include "FirmwareFixture.h"
#include "adapters/Families.h"
#include "can/CanController.h"
#include "diag/Diag.h"
#include "diag/KeyRoutines.h"
#include "diag/Lists.h"
#include "diag/SessionSupervision.h"
#include "store/Configuration.h"
#include "store/Records.h"
#include "frame/Session.h"
#include "hw/PagedMemory.h"
#include "hostlink/FrameCodec.h"
#include "recorder/FrameStore.h"
#include "sim/IsoTpServer.h"

namespace {

using namespace yarrin;
using yarrintest::Bytes;

// Follows one request all the way: the host command, the CAN frame to the ECU, the short status
// for the host, and then the ECU's stored frame fetched by a separate read.
TEST_F(DiagTest, SessionRequestAndStoredFrameReadBack) {
  Start();
  // In the status, 0x28 stands for a positive outcome, the next byte is the refusal code, here 0,
  // and the 1 is the number of stored frames. The last byte is the sum of the bytes after the
  // first: 0x28 + 0x00 + 0x01 = 0x29.
  EXPECT_EQ(Exchange({0x86, 0x00, 0x03, 0x00, 0x00, 0x03}), (Bytes{0x85, 0x28, 0x00, 0x01, 0x29}));
  std::vector<SentFrame> s = Sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, 0x7E0u);
  EXPECT_EQ(s[0].data, Frame({0x02, 0x10, 0x03}));
  const Bytes reply = Exchange({0x84, 0x88, 0x01, 0x89});
  // Each stored frame takes 12 bytes, with its eight data bytes at the end. With two bytes in
  // front and the checksum behind, one frame makes 15.
  ASSERT_EQ(reply.size(), 15u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), (Bytes{0x8F, 0x28, 0x00, 0x01}));
  EXPECT_EQ(Bytes(reply.begin() + 6, reply.begin() + 14),
            Frame({0x06, 0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}));
  // Encoding the body again must give the same bytes, which checks the length byte and the
  // checksum without spelling out the four bytes left unchecked above.
  EXPECT_EQ(reply, EncodeFrame(10, true, Bytes(reply.begin() + 2, reply.end() - 1)));
  EXPECT_TRUE(Exchange({0x84, 0x88, 0x01, 0x89}).empty()) << "nothing left to read";
}

TEST_F(DiagTest, ProgrammingSessionGoesFunctionalFirst) {
  Start();
  // Two uses, because the ECU sees the request twice: once on the functional identifier and once
  // on the physical one.
  peer_->server.SetScript(0x10, {.forcedCode = 0x22, .uses = 2});
  // Functional 0x82 with the positive answer suppressed (the forced refusal is not suppressed
  // by the ECU: it is its answer to the functional request, dropped before the physical one).
  EXPECT_EQ(Exchange({0x86, 0x00, 0x82, 0x00, 0x00, 0x82}), (Bytes{0x85, 0x30, 0x22, 0x01, 0x53}));
  std::vector<SentFrame> s = Sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].id, 0x7DFu);
  EXPECT_EQ(s[0].data, Frame({0x02, 0x10, 0x82}));
  EXPECT_EQ(s[1].id, 0x7E0u);
  EXPECT_EQ(s[1].data, Frame({0x02, 0x10, 0x02}));
  // The entry keeps the session without the suppress bit 0x80 that the functional frame carried.
  EXPECT_EQ(Dev().session[0].record.sessionByte, 0x02);
}

TEST_F(DiagTest, MultiFrameAnswerIsAssembledAndReadBack) {
  Start();
  // Offset 0x210 in the simulated memory is address 0x1210, as the memory starts at 0x1000.
  for (int i = 0; i < 0x13; ++i)
    peer_->server.Config().memory[0x210 + i] = static_cast<uint8_t>(0xC0 + i);
  // Address 0x1210 in the ECU's memory (base 0x1000): format 0x12, two address bytes, one size.
  Sent();
  EXPECT_EQ(Exchange(Host(7, {0x00, 0x12, 0x12, 0x10, 0x00, 0x00, 0x13})),
            (Bytes{0x85, 0x28, 0x00, 0x03, 0x2B}));
  // Two frames leave the device: the request itself and the flow control that lets the ECU send
  // its consecutive frames.
  std::vector<SentFrame> s = Sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].data, Frame({0x05, 0x23, 0x12, 0x12, 0x10, 0x13}));
  EXPECT_EQ(s[1].data, Frame({0x30, 0x00, 0x00}));
  const AnswerRecord& a = Diag().answer;
  EXPECT_EQ(a.frameCount, 3);
  // The length is the service byte plus 19 memory bytes. The first frame carries 6 of these 20,
  // and two consecutive frames carry 7 each, hence three frames.
  EXPECT_EQ(a.length, 20);
  ASSERT_EQ(a.bytesStored, 5 + 7 + 7);
  // From the first frame's byte 3 on: the memory bytes after the service byte.
  for (int i = 0; i < 19; ++i) EXPECT_EQ(a.bytes[i], 0xC0 + i) << i;
  const Bytes reply = Exchange({0x84, 0x88, 0x03, 0x8B});
  // Three stored frames of 12 bytes and three bytes around them: 39, which is 0x27 and gives the
  // first byte 0xA7.
  ASSERT_EQ(reply.size(), 39u);
  EXPECT_EQ(reply[0], 0xA7);
  EXPECT_EQ(reply[1], 0x28);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reply[2 + 12 * i], i) << "sequence";
}

TEST_F(DiagTest, ResponsePendingExtendsTheWait) {
  Start();
  EXPECT_EQ(Exchange({0x86, 0x00, 0x03, 0x00, 0x00, 0x03}).size(), 5u);
  // The ECU first reports that it is still busy (0x78) and answers 2000 ms later; the request must
  // outlive that gap.
  peer_->server.SetScript(0x22, {.pendingCount = 1, .pendingSpacingMs = 2000, .uses = 1});
  EXPECT_EQ(Exchange({0x88, 0x5C, 0x04, 0x03, 0x22, 0xF1, 0x8C, 0x02}),
            (Bytes{0x85, 0x28, 0x00, 0x01, 0x29}));
  EXPECT_EQ(Diag().answer.bytes[0], 0xF1) << "a single frame's bytes from the identifier on";
  // Pending alone: the extended time-out (60000 ticks) ends it.
  peer_->server.SetScript(0x22, {.pendingCount = 1, .reply = Bytes{}, .uses = 1});
  const uint32_t before = ReadTicks();
  EXPECT_EQ(Exchange({0x88, 0x5C, 0x04, 0x03, 0x22, 0xF1, 0x8C, 0x02}),
            (Bytes{0x85, 0x30, 0x78, 0x00, 0xA8}));
  EXPECT_GE(ReadTicks() - before, 60000u);
  EXPECT_LT(ReadTicks() - before, 60400u);
}

TEST_F(DiagTest, EcuResetGoesFunctionalAndItsAnswerIsDropped) {
  Start();
  std::vector<uint8_t> resets;
  peer_->server.Config().resets = &resets;
  // The status is positive with no frames: the reset goes out on the functional identifier and its
  // answer is not kept for the host.
  EXPECT_EQ(Exchange({0x87, 0xF0, 0x01, 0x00, 0x00, 0x00, 0xF1}),
            (Bytes{0x85, 0x28, 0x00, 0x00, 0x28}));
  std::vector<SentFrame> s = Sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, 0x7DFu);
  EXPECT_EQ(s[0].data, Frame({0x02, 0x11, 0x01}));
  EXPECT_EQ(resets, (std::vector<uint8_t>{1}));
  // The functional identifier is borrowed for one frame only. If it stayed in place, the next
  // session request would go to every ECU.
  EXPECT_EQ(Diag().host.transmit.identifier, 0x7E0u);
  Tick(5);
  EXPECT_EQ(Exchange({0x86, 0x00, 0x03, 0x00, 0x00, 0x03}), (Bytes{0x85, 0x28, 0x00, 0x01, 0x29}));
  EXPECT_EQ(Sent().back().id, 0x7E0u);
  const Bytes reply = Exchange({0x84, 0x88, 0x01, 0x89});
  ASSERT_EQ(reply.size(), 15u);
  // Byte 6 of the reply is the frame's length byte and byte 7 its service. 0x50 is the positive
  // answer to service 0x10, where a reset would show 0x51.
  EXPECT_EQ(reply[7], 0x50) << "the session's answer, not the reset's";
}

TEST_F(DiagTest, SecurityAccess) {
  Start();
  // Security access is served in the extended session, so that has to be open first.
  EXPECT_EQ(Exchange({0x86, 0x00, 0x03, 0x00, 0x00, 0x03}).size(), 5u);
  Sent();
  // One host command covers both steps: the device asks for the seed, computes the key and sends
  // it without the host taking part.
  EXPECT_EQ(Exchange({0x85, 0x20, 0x01, 0x00, 0x21}), (Bytes{0x85, 0x28, 0x00, 0x01, 0x29}));
  std::vector<SentFrame> s = Sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].data, Frame({0x02, 0x27, 0x01}));
  // The key bytes depend on the seed, so the test checks only what surrounds them: the length 5,
  // service 0x27 with level 2, and the zero padding after three key bytes.
  EXPECT_EQ(Bytes(s[1].data.begin(), s[1].data.begin() + 3), (Bytes{0x05, 0x27, 0x02}));
  EXPECT_EQ(Bytes(s[1].data.begin() + 6, s[1].data.end()), (Bytes{0, 0}));
  EXPECT_TRUE(peer_->server.Unlocked());
  // The ECU with another rule refuses the key.
  peer_->server.Config().keyRules[1] = [](const Bytes&) { return Bytes{1, 2, 3}; };
  // Going through another session locks the ECU again; still unlocked, it would have no reason to
  // check the new key.
  EXPECT_EQ(Exchange({0x86, 0x00, 0x02, 0x00, 0x00, 0x02}).size(), 5u);
  EXPECT_EQ(Exchange({0x86, 0x00, 0x03, 0x00, 0x00, 0x03}).size(), 5u);
  Sent();
  // 0x35 is the ECU's code for a wrong key, and it reaches the host unchanged.
  EXPECT_EQ(Exchange({0x85, 0x20, 0x01, 0x00, 0x21}), (Bytes{0x85, 0x30, 0x35, 0x01, 0x66}));
  // A refused seed: no key goes out, the seed's code comes back.
  peer_->server.SetScript(0x27, {.forcedCode = 0x37, .uses = 1});
  Sent();
  EXPECT_EQ(Exchange({0x85, 0x20, 0x01, 0x00, 0x21}), (Bytes{0x85, 0x30, 0x37, 0x01, 0x68}));
  // A single frame shows that the device stopped after the seed request.
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(DiagTest, RequestSetSendsItsParameters) {
  Start();
  // The three commands add the parameters 0x0C and 0x0D to set 1 and then the 0 that completes it.
  for (const Bytes& f : {Bytes{0x85, 0x54, 0x01, 0x0C, 0x61}, Bytes{0x85, 0x54, 0x01, 0x0D, 0x62},
                         Bytes{0x85, 0x54, 0x01, 0x00, 0x55}})
    EXPECT_EQ(Exchange(f), yarrintest::kAck);
  Sent();
  const Bytes reply = Exchange({0x84, 0x50, 0x01, 0x51});
  ASSERT_EQ(reply.size(), 5u);
  EXPECT_EQ(reply[1], 0x28);
  std::vector<SentFrame> s = Sent();
  ASSERT_EQ(s.size(), 1u);
  // Both parameters share one request, as set 1 allows up to six per request. The length 3 counts
  // the service and the two parameters.
  EXPECT_EQ(s[0].data, Frame({0x03, 0x01, 0x0C, 0x0D}));
  // An empty set sends nothing.
  const Bytes empty = Exchange({0x84, 0x50, 0x03, 0x53});
  ASSERT_EQ(empty.size(), 5u);
  EXPECT_EQ(empty[1], 0x30);
  EXPECT_EQ(empty[2], 0x00);
  EXPECT_TRUE(Sent().empty());
}

// Checks only the frames, so the replies to the host are not looked at.
TEST_F(DiagTest, Kwp2000TroubleCodeRequests) {
  Start(1);
  Exchange({0x85, 0x08, 0xFF, 0x00, 0x07});
  Exchange({0x87, 0x0C, 0x00, 0xFF, 0x00, 0x00, 0x0B});
  std::vector<SentFrame> s = Sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].data, Frame({0x03, 0x14, 0xFF, 0x00}));
  EXPECT_EQ(s[1].data, Frame({0x04, 0x18, 0x00, 0xFF, 0x00}));
}

// --- transport
// ------------------------------------------------------------------------------------

TEST_F(DiagTest, EcuBlockSizeMakesTheSenderWaitPerBlock) {
  Start();
  // The ECU asks for a pause after every two consecutive frames, so the sender has to wait for a
  // further flow control in the middle of the message.
  peer_->iso.Config().blockSize = 2;
  Bytes data = {0xF1, 0x11};
  for (int i = 0; i < 24; ++i) data.push_back(static_cast<uint8_t>(i));
  EXPECT_EQ(Exchange(Host(19, data)), (Bytes{0x85, 0x28, 0x00, 0x01, 0x29}));
  std::vector<SentFrame> s = Sent();
  // Of the 27 bytes the first frame takes 6 and three consecutive frames take 7 each, which comes
  // out even: four frames.
  ASSERT_EQ(s.size(), 4u);
  // Service, identifier and L + 3 = 24 record bytes: 27 announced, no empty last frame.
  EXPECT_EQ(s[0].data, Frame({0x10, 0x1B, 0x2E, 0xF1, 0x11, 0, 1, 2}));
  EXPECT_EQ(s[1].data, Frame({0x21, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(s[3].data, Frame({0x23, 17, 18, 19, 20, 21, 22, 23}));
  // The third consecutive frame is the last, so no further flow control is due after it.
  EXPECT_EQ(peer_->iso.FlowControlsSent(), 2) << "after the first frame and the second CF";
  EXPECT_EQ(peer_->server.Identifiers().at(0xF111).size(), 24u);
  // Short of its record, or an identifier without one: nothing goes out.
  data.pop_back();
  // One record byte short: the command gets no reply at all. The unknown identifier below does get
  // one, a refusal, and neither puts a frame on the bus.
  EXPECT_TRUE(Exchange(Host(19, data)).empty());
  EXPECT_EQ(Exchange(Host(19, {0xF1, 0x90, 1, 2, 3, 4, 5, 6})),
            (Bytes{0x85, 0x30, 0x00, 0x01, 0x31}));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(DiagTest, SeparationTimeIsClampedAndApplied) {
  Start();
  // Command 13: block size 0, separation 0, accepted 0..20.
  Bytes b13(13, 0);
  b13[4] = 20;
  ASSERT_EQ(Exchange(Host(13, b13)), yarrintest::kAck);
  const struct {
    uint8_t ecu;
    uint32_t spacing;
  } cases[] = {{10, 10}, {50, 20}};
  for (const auto& c : cases) {
    peer_->iso.Config().stMin = c.ecu;
    Sent();
    Bytes data = {0xF1, 0x11};
    // Two identifier bytes and 24 record bytes, the same four-frame message as in the block size
    // test.
    data.resize(26, 0x44);
    Exchange(Host(19, data));
    std::vector<SentFrame> s = Sent();
    ASSERT_EQ(s.size(), 4u);
    // Measured between consecutive frames only. The gap after the first frame also contains the
    // wait for the flow control and would say nothing about the separation.
    EXPECT_GE(s[2].tick - s[1].tick, c.spacing) << int(c.ecu);
    EXPECT_LE(s[2].tick - s[1].tick, c.spacing + 1) << int(c.ecu);
    EXPECT_GE(s[3].tick - s[2].tick, c.spacing) << int(c.ecu);
  }
}

TEST_F(DiagTest, FlowControlWaits) {
  Start();
  Bytes data = {0xF1, 0x11};
  data.resize(26, 0x44);
  // Three wait frames come before the permission to continue, and they must only delay the
  // message.
  peer_->iso.Config().waits = 3;
  EXPECT_EQ(Exchange(Host(19, data)), (Bytes{0x85, 0x28, 0x00, 0x01, 0x29}));
  EXPECT_EQ(Sent().size(), 4u);
  peer_->iso.Config().waits = 0;
  // Now the ECU asks for more time without end, so the sender needs a limit of its own. The bounds
  // below place it between 60000 and 61000 ticks.
  peer_->iso.Config().endlessWait = true;
  const uint32_t before = ReadTicks();
  const Bytes refused = Exchange(Host(19, data));
  ASSERT_EQ(refused.size(), 5u);
  EXPECT_EQ(refused[1], 0x30);
  EXPECT_EQ(refused[2], 0x00);
  EXPECT_GE(ReadTicks() - before, 60000u);
  EXPECT_LT(ReadTicks() - before, 61000u);
  EXPECT_EQ(Sent().size(), 1u) << "only the first frame";
  peer_->iso.Config().endlessWait = false;
  peer_->iso.Config().overflow = true;
  // Drops what the ECU still had queued from the endless wait, so that the overflow is the first
  // thing the sender sees.
  peer_->queue.clear();
  EXPECT_EQ(Exchange(Host(19, data))[1], 0x30) << "overflow ends the message";
  EXPECT_EQ(Sent().size(), 1u);
}

TEST(DiagFlowControl, HandleFlowControlTable) {
  ResetDevice();
  ResetDiag();
  uint8_t* block = Dev().session[0].command13Block;
  // The two bytes are the smallest and largest separation accepted, so in the table 0 is raised to
  // 5 and 60 is lowered to 40.
  block[2] = 5;
  block[3] = 40;
  const struct {
    Bytes frame;
    uint8_t result, separation;
  } cases[] = {
      {{0x30, 0, 0}, 1, 5},   {{0x30, 2, 60}, 1, 40}, {{0x31, 0, 20}, 2, 20},
      {{0x32, 0, 20}, 2, 20}, {{0x21, 0, 20}, 0, 20}, {{0x03, 0x7F, 0x22}, 0, 20},
  };
  for (const auto& c : cases) {
    Bytes f = c.frame;
    f.resize(8, 0);
    EXPECT_EQ(HandleFlowControl(f.data()), c.result) << int(f[0]);
    EXPECT_EQ(Diag().ecuSeparation, c.separation) << int(f[0]);
  }
}

// --- mended faults
// --------------------------------------------------------------------------------

TEST_F(DiagTest, NothingIsSentBeforeTheSessionBlock) {
  // Builds the ECU and opens the device by hand and leaves out the session block, because its
  // absence is what the test is about.
  config_.protocol = sim::DiagProtocol::Uds;
  peer_ = std::make_unique<EcuPeer>(config_);
  gPeer = peer_.get();
  SetFamilyOverride(&kPeerFamily);
  Open();
  EXPECT_EQ(Exchange({0x86, 0x00, 0x03, 0x00, 0x00, 0x03}), kNotReady);
  EXPECT_EQ(Exchange({0x83, 0x6C, 0x6C}), kNotReady) << "27 as well";
  // Reading stored frames gets no reply here, while the two requests above are told that the
  // device is not ready.
  EXPECT_TRUE(Exchange({0x84, 0x88, 0x01, 0x89}).empty());
  EXPECT_TRUE(Sent().empty());
}

TEST_F(DiagTest, FrameReadsAboveTenSendAndConsumeNothing) {
  Start();
  for (int i = 0; i < 12; ++i) Exchange({0x86, 0x00, 0x03, 0x00, 0x00, 0x03});
  // Each request re-attaches; collect twelve frames in the store by hand.
  MessageDescriptor& rx = Diag().host.receive;
  // Each call appends the frame held by the receive descriptor once more. With the one left by the
  // last request that makes 13.
  for (int i = 0; i < 12; ++i) AppendFrame(rx);
  EXPECT_EQ(FramesWaiting(Diag().host), 13);
  // Thirteen frames are waiting, so the refusal of 11 comes from the limit of ten per read and not
  // from a lack of frames.
  EXPECT_TRUE(Exchange({0x84, 0x88, 0x0B, 0x93}).empty());
  EXPECT_EQ(FramesWaiting(Diag().host), 13);
  // Ten frames of 12 bytes and three bytes around them. The count then falls by ten, so the
  // refused read before had taken nothing.
  EXPECT_EQ(Exchange({0x84, 0x88, 0x0A, 0x92}).size(), 3u + 120u);
  EXPECT_EQ(FramesWaiting(Diag().host), 3);
}

// Every row announces more bytes than the request or the host frame holds. Each must be dropped
// without a reply and without a frame on the bus.
TEST_F(DiagTest, RawRequestsAreBoundedByTheFrames) {
  Start();
  Sent();
  const Bytes cases[] = {
      Host(22, {0xFF, 0x03, 0x22, 0xF1}),  // count 255
      Host(23, {0xFF, 0x03, 0x22}),
      Host(23, {0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}),  // more than a request frame
      Host(23, {0x05, 0x04, 0x22, 0xF1}),           // past the host frame
      Host(8, {0x01, 0x01, 0x00}),                  // variant 1 without its five bytes
      Host(10, {0x01, 0xFF, 0x00, 1, 2}),           // routine 0xFF00 without its parameters
  };
  for (const Bytes& c : cases) EXPECT_TRUE(Exchange(c).empty()) << int(c[1] >> 2);
  EXPECT_TRUE(Sent().empty());
  // The same command with a fitting count. The 4 covers the ECU frame's length byte and its three
  // data bytes, which shows that the rows above fail because of their counts.
  EXPECT_EQ(Exchange(Host(23, {0x04, 0x03, 0x22, 0xF1, 0x8C})).size(), 5u);
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(DiagTest, ASecondSessionBlockMovesTheEntryToTheNewIdentifiers) {
  Start();
  ASSERT_EQ(Exchange(SessionBlock(0x7E9, 0x7E1, 2)), yarrintest::kAck);
  // The simulated ECU moves to the new pair too, so an answer proves that both directions were
  // changed.
  peer_->iso.Config().physicalId = 0x7E1;
  peer_->iso.Config().replyId = 0x7E9;
  EXPECT_EQ(Exchange({0x86, 0x00, 0x03, 0x00, 0x00, 0x03}), (Bytes{0x85, 0x28, 0x00, 0x01, 0x29}));
  EXPECT_EQ(Sent().back().id, 0x7E1u);
  EXPECT_EQ(AwaitedIdentifier(), 0x7E9u);
  Exchange({0x87, 0xF0, 0x01, 0x00, 0x00, 0x00, 0xF1});
  // After the functional reset the identifier put back must be the new one; a value remembered
  // from the first session block would be 0x7E0.
  EXPECT_EQ(Diag().host.transmit.identifier, 0x7E1u);
}

TEST_F(DiagTest, LongAnswersAreAssembledWithinTheRecord) {
  // Entered before Start, which sets the ECU up from this configuration.
  config_.identifiers[0xF1A0] = Bytes(200, 0x5A);  // 203 bytes: 30 frames, 5 + 29 x 7 = 208
  config_.identifiers[0xF1A1] = Bytes(270, 0x5B);  // 273 bytes: 40 frames, the block goes round
  Start();
  EXPECT_EQ(Exchange(Host(23, {0x04, 0x03, 0x22, 0xF1, 0xA0})).size(), 5u);
  const AnswerRecord& a = Diag().answer;
  EXPECT_EQ(a.length, 203);
  EXPECT_EQ(a.frameCount, 30);
  // Whole frames are stored, with the padding of the last one, so the count is larger than the 202
  // bytes that follow the service byte.
  EXPECT_EQ(a.bytesStored, kAnswerBytes);
  EXPECT_EQ(a.bytes[0], 0xF1);
  // 203 bytes without the service byte leave 202, so index 201 is the last one with real data.
  EXPECT_EQ(a.bytes[202 - 1], 0x5A);
  EXPECT_EQ(Exchange(Host(23, {0x04, 0x03, 0x22, 0xF1, 0xA1})).size(), 5u);
  EXPECT_EQ(a.length, 273);
  EXPECT_EQ(a.frameCount, 30);
  // With 40 frames but room for 30 the beginning is lost. The length still reports 273, so a
  // reader must look at the stored count before using the bytes.
  EXPECT_EQ(a.bytesStored, 0) << "its first frames were overwritten";
}

// --- measurement lists --------------------------------------------------------------------------

TEST_F(DiagTest, ListOneEntryZeroWaitsForItsPeriodOthersGoEveryCall) {
  Start();
  // The list is marked active before the channels are set up, and the set-up gives it its period
  // of 40.
  Lists().context[0].list[0].active = 1;
  SetupListChannels(0);
  EXPECT_EQ(Lists().context[0].list[0].period, 40);
  uint8_t entry[20] = {};
  entry[12] = 2 << 1;
  // The message starts with its own length 2, followed by service 0x01 and parameter 0x0C.
  entry[13] = 2;  // the request message: length, service, parameter
  entry[14] = 0x01;
  entry[15] = 0x0C;
  Sent();
  for (int i = 0; i < 10; ++i) ServeListOne(0, entry);
  EXPECT_TRUE(Sent().empty()) << "warm-up calls only re-attach";
  // 50 ticks exceed the period of 40, so the next call for entry 0 may send.
  Tick(50);
  ServeListOne(0, entry);
  std::vector<SentFrame> s = Sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, 0x7E0u);
  EXPECT_EQ(s[0].data, Frame({0x02, 0x01, 0x0C}));
  ServeListOne(0, entry);
  EXPECT_TRUE(Sent().empty()) << "entry 0 before its period";
  // The same entry passed with index 1 goes out at once: only entry 0 is held to the period.
  ServeListOne(1, entry);
  EXPECT_EQ(Sent().size(), 1u) << "entry 1 on every call";
  EXPECT_EQ(Lists().signalCuts[0], 2u);
  // The answers went to list 1's recorder (binding 2), not to the host's entry.
  EXPECT_EQ(Diag().context[0].receive.link, &Diag().context[0].receive.linkArea[2]);
  EXPECT_EQ(RecorderAt(Lists().context[0].list[0].recorder)->mode >> 3, 2);
}

TEST_F(DiagTest, RegisterListOneGroupsByTheRequestWidth) {
  Start();
  auto pages = std::make_unique<PageStore>();
  // Every page starts out as 0xFF, the state of erased flash, before the record stores are reset
  // on top of it.
  for (auto& page : pages->bytes) std::fill(std::begin(page), std::end(page), 0xFF);
  SetPageStore(pages.get());
  ResetRecordStores();
  // Registration also reports its records as marked frames, and these go out only when a port is
  // selected.
  Dev().rawPortSelector = 1;
  auto& list = Configuration().channel[0].list1;
  list.stored = 9;
  for (int i = 0; i < 9; ++i) {
    List1Entry& e = list.entries[i];
    // Entry 4 gets a different key in the middle of the list, to show that grouping goes by key
    // and passes over it.
    e.head[0] = i == 4 ? 0x22 : 1;  // one entry of another key among them
    e.head[2] = static_cast<uint8_t>(0x10 + i);
    e.head[6] = 1;
    e.slots[0].bytes[0] = static_cast<uint8_t>(0xA0 + i);
    e.slots[0].bytes[2] = 7;  // a two-byte value
  }
  // Eight entries share the key and a request holds six, so two groups result: entries 0 to 3, 5
  // and 6, then 7 and 8.
  EXPECT_EQ(RegisterListOne(1, 1, 6, 1), 2);
  EXPECT_EQ(Records().lists.count, 2);
  ASSERT_EQ(ReadListRecords(1), 1);
  const uint8_t* r = Records().listBuffer;
  EXPECT_EQ(r[0], 1 | 2 << 3);
  // Seven is the service plus six parameters, and the field holds it shifted left by one.
  EXPECT_EQ(r[12], 7 << 1);
  // The parameters run from 0x13 to 0x15, because 0x14 belongs to the entry with the other key.
  EXPECT_EQ(Bytes(r + 13, r + 21), (Bytes{0x07, 0x01, 0x10, 0x11, 0x12, 0x13, 0x15, 0x16}));
  ASSERT_EQ(ReadListRecords(2), 2);
  EXPECT_EQ(Bytes(r + 13, r + 21), (Bytes{0x03, 0x01, 0x17, 0x18, 0, 0, 0, 0}));
  // Each group records its own entries' signals: eight, not eight plus the second group's again.
  EXPECT_EQ(Records().elements.count, 8);
  // The last marked raw frame: an element record between 0x50 markers.
  const LinkContext& c = Dev().link[1];
  EXPECT_EQ(c.transmitBuffer[0], 0x50);
  EXPECT_EQ(c.transmitBuffer[17], 0x50);
  // The last element reported is that of entry 8, whose slot byte is 0xA0 + 8.
  EXPECT_EQ(c.transmitBuffer[1], 0xA8);
  EXPECT_EQ(c.transmitBuffer[1 + 10], 2) << "value size of type 7";
  // Without signals the last marked frame is the second group's list record: its first ten
  // bytes between 0x40 markers.
  for (int i = 0; i < 9; ++i) list.entries[i].head[6] = 0;
  EXPECT_EQ(RegisterListOne(1, 1, 6, 1), 2);
  EXPECT_EQ(Records().elements.count, 8) << "no element records added";
  EXPECT_EQ(c.transmitBuffer[0], 0x40);
  EXPECT_EQ(c.transmitBuffer[11], 0x40);
  EXPECT_EQ(c.transmitBuffer[1], 1 | 2 << 3);
  EXPECT_EQ(c.transmitBuffer[2], 1) << "the second definition";
  SetPageStore(nullptr);
}

TEST(DiagLists, ValueSizeAndWrapCounter) {
  const struct {
    uint8_t type, size;
  } sizes[] = {{6, 2}, {7, 2}, {8, 4}, {9, 4}, {11, 4}, {12, 1}, {0, 1}};
  for (const auto& c : sizes) EXPECT_EQ(ValueSize(c.type), c.size) << int(c.type);
  // At the limit the position goes back to 0 and the call returns 1; below it the position is left
  // as it is. The function only wraps, so the caller has to do the counting.
  uint8_t position = 3;
  EXPECT_EQ(WrapCounter(position, 3), 1);
  EXPECT_EQ(position, 0);
  position = 2;
  EXPECT_EQ(WrapCounter(position, 3), 0);
  EXPECT_EQ(position, 2);
}

// --- session supervision on the keep-alive channel
// -------------------------------------------------

class SupervisionTest : public DiagTest {
 protected:
  // Entry 0's block with session byte s, tester-present interval and protocol; channel 1 set up
  // on the same identifiers, its supervision opening from now.
  void Open(uint8_t protocol, uint8_t session, uint16_t interval) {
    Start(protocol);
    Bytes b = SessionBlock(0x7E8, 0x7E0, protocol);
    // Strips the two leading bytes and the checksum, so that the changed payload can be wrapped
    // again by Host with a fresh length and sum.
    Bytes block(b.begin() + 2, b.end() - 1);
    block[10] = session;
    // High byte first: an interval of 600 is stored as 0x02, 0x58.
    block[12] = static_cast<uint8_t>(interval >> 8);
    block[13] = static_cast<uint8_t>(interval);
    ASSERT_EQ(Exchange(Host(29, block)), yarrintest::kAck);
    SetupListChannels(0);
    ListContext& c = Lists().context[0];
    c.supervisionState = kSupervisionOpening;
    // Counting starts now, which is why a supervision call in the same tick does nothing.
    c.lastSupervision = ReadTicks();
    Sent();
  }
  ListContext& C() { return Lists().context[0]; }
};

TEST_F(SupervisionTest, OpensTheSessionAndKeepsItAlive) {
  Open(2, 0x03, 600);
  EXPECT_EQ(SuperviseSession(0), 0) << "no period passed yet";
  EXPECT_TRUE(Sent().empty());
  Tick(1);
  // One tick is enough while the session is opening. Once it is open, the longer period checked
  // below applies.
  EXPECT_EQ(SuperviseSession(0), 1);
  std::vector<SentFrame> s = Sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, 0x7E0u);
  EXPECT_EQ(s[0].data, Frame({0x02, 0x10, 0x03}));
  EXPECT_EQ(C().supervisionState, kSupervisionOpen);
  EXPECT_EQ(C().supervisionPeriod, kOpenSupervisionPeriod);
  // Supervision borrows the request channel for its own frame; left switched, the host's next
  // request would go out on the wrong channel.
  EXPECT_EQ(Dev().requestChannel, 0) << "the host's channel comes back";
  // Idle for less than the interval: nothing; longer: a tester present, functional with UDS.
  Tick(590);
  SuperviseSession(0);
  EXPECT_TRUE(Sent().empty());
  Tick(20);
  SuperviseSession(0);
  s = Sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, 0x7DFu);
  // The 0x80 tells the ECUs not to answer, so the functional frame brings no replies.
  EXPECT_EQ(s[0].data, Frame({0x02, 0x3E, 0x80}));
}

TEST_F(SupervisionTest, RefusedSessionStaysOpening) {
  Open(2, 0x05, 0);  // not a session of this ECU: 7F 10 12
  Tick(1);
  // The 1 says only that the ECU answered. Whether the session opened has to be read from the
  // state, which stays at opening after this refusal.
  EXPECT_EQ(SuperviseSession(0), 1);
  EXPECT_EQ(NegativeResponseCode(), 0x12);
  EXPECT_EQ(C().supervisionState, kSupervisionOpening);
}

TEST_F(SupervisionTest, KwpCommonIdentifierChangeRaisesTheTriggerAndMissesReopen) {
  // The supervision reads this identifier from the ECU, so it has to exist before Open builds the
  // simulated one.
  config_.identifiers[0x0202] = Bytes{0x05};
  Open(1, 0x81, 0);
  auto pages = std::make_unique<PageStore>();
  for (auto& page : pages->bytes) std::fill(std::begin(page), std::end(page), 0xFF);
  SetPageStore(pages.get());
  ResetRecordStores();
  Tick(1);
  ASSERT_EQ(SuperviseSession(0), 1);
  ASSERT_EQ(C().supervisionState, kSupervisionOpen);
  Sent();
  // Exactly one period is not enough; the extra tick further down makes the difference.
  Tick(kOpenSupervisionPeriod);
  EXPECT_EQ(SuperviseSession(0), 0) << "within the period";
  EXPECT_TRUE(Sent().empty());
  Tick(1);
  EXPECT_EQ(SuperviseSession(0), 1);
  std::vector<SentFrame> s = Sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].data, Frame({0x03, 0x22, 0x02, 0x02}));
  EXPECT_EQ(Records().triggerRequest, 0) << "the first value is the reference";
  // The first value read serves only as reference, so a second read of the same 0x05 must raise
  // nothing either.
  Tick(kOpenSupervisionPeriod + 1);
  SuperviseSession(0);
  EXPECT_EQ(Records().triggerRequest, 0) << "unchanged";
  peer_->server.Config().identifiers[0x0202] = Bytes{0x06};
  Tick(kOpenSupervisionPeriod + 1);
  SuperviseSession(0);
  EXPECT_EQ(Records().triggerRequest, 1);
  // With more than six event records stored a change raises nothing.
  Records().triggerRequest = 0;
  // Seven stored event records is the first count above the limit of six. The value changes again,
  // so the missing trigger is due to the count.
  Records().eventDirectory.events.count = 7;
  peer_->server.Config().identifiers[0x0202] = Bytes{0x07};
  Tick(kOpenSupervisionPeriod + 1);
  SuperviseSession(0);
  EXPECT_EQ(Records().triggerRequest, 0);
  // The ECU falls silent: the reads go unanswered; more than ten misses move it back to opening,
  // whose session request then goes out.
  peer_->iso.Config().physicalId = 0x123;
  // Eleven unanswered reads leave the state open, because the count is looked at when the next
  // call begins.
  for (int i = 0; i < 11; ++i) {
    Tick(kOpenSupervisionPeriod + 1);
    EXPECT_EQ(SuperviseSession(0), 0);
    EXPECT_EQ(C().supervisionState, kSupervisionOpen) << i;
  }
  Sent();
  Tick(kOpenSupervisionPeriod + 1);
  SuperviseSession(0);
  // The twelfth call finds more than ten misses and only changes the state. The session request
  // follows one period later, so a reader should not expect it in the same call.
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(C().supervisionState, kSupervisionOpening);
  Tick(kOpenSupervisionPeriod + 1);
  EXPECT_EQ(SuperviseSession(0), 0);
  std::vector<SentFrame> again = Sent();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].data, Frame({0x02, 0x10, 0x81}));
  EXPECT_EQ(C().supervisionState, kSupervisionOpening);
  // Detached here because the store belongs to this test and is freed when it ends.
  SetPageStore(nullptr);
}

TEST_F(SupervisionTest, KeepAliveRequests) {
  Open(2, 0x03, 0);
  Tick(1);
  ASSERT_EQ(SuperviseSession(0), 1);  // the extended session, where security access is served
  Sent();
  // Nothing goes out on a context whose channel was never set up.
  EXPECT_EQ(SupervisionFreezeFrame(1, 0x1234), 0);
  EXPECT_TRUE(Sent().empty());
  // Freeze frame: bytes 0, 4 and the value.
  SupervisionFreezeFrame(0, 0x1234);
  std::vector<SentFrame> s = Sent();
  ASSERT_EQ(s.size(), 1u);
  // The value 0x1234 goes out high byte first after 0x19, 0x04. The length 6 leaves one padding
  // byte.
  EXPECT_EQ(s[0].data, (Bytes{0x06, 0x19, 0x04, 0x12, 0x34, 0x00, 0x11, 0x00}));
  // Security access level 1, key routine 0, after 8 ticks.
  const uint32_t before = ReadTicks();
  EXPECT_EQ(SupervisionSecurityAccess(0), 1);
  s = Sent();
  ASSERT_EQ(s.size(), 2u);
  // The device lets at least 8 ticks pass before it asks for the seed.
  EXPECT_GE(s[0].tick - before, 8u);
  EXPECT_EQ(s[0].data, Frame({0x02, 0x27, 0x01}));
  EXPECT_EQ(s[1].data[1], 0x27);
  EXPECT_EQ(s[1].data[2], 0x02);
  EXPECT_EQ(NegativeResponseCode(), 0) << "the key was accepted";
  // The stored list table's requests as eight-byte messages: a first and a consecutive frame,
  // nothing read past the table's 20-byte entries.
  Records().listTableCount = 2;
  for (uint8_t i = 0; i < 2; ++i) {
    uint8_t* e = Records().listTable[i];
    std::fill(e, e + 20, 0);
    // The entry states a length of 3, but the message is sent with eight bytes all the same, which
    // is why the expected frame announces 0x08.
    e[13] = 3;
    e[14] = 0x22;
    e[15] = 0xF1;
    e[16] = static_cast<uint8_t>(0x90 + i);
    // Bytes 17 and 19 are marks. They appear as 0x55 and 0x66 at the end of the first frame and
    // show which entry bytes were copied.
    e[17] = 0x55;
    e[19] = 0x66;
  }
  EXPECT_EQ(SendStoredListRequests(0), 2) << "both answered (refused, as odd-length reads)";
  // 0x13 is the ECU's code for a wrong message length. A refusal counts as an answer, so the call
  // above still returns 2.
  EXPECT_EQ(NegativeResponseCode(), 0x13);
  s = Sent();
  std::vector<SentFrame> requests;
  for (SentFrame& f : s)
    if ((f.data[0] & 0xF0) != 0x30) requests.push_back(f);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].data, (Bytes{0x10, 0x08, 0x22, 0xF1, 0x90, 0x55, 0x00, 0x66}));
  // The entry ends at byte 19, so the message's last two bytes must be zeros and not data from the
  // next entry.
  EXPECT_EQ(requests[1].data, (Bytes{0x21, 0x00, 0x00, 0, 0, 0, 0, 0}));
  EXPECT_EQ(requests[2].data[4], 0x91);
  // The table belongs to the shared record state and is emptied so that no later request finds
  // these entries.
  Records().listTableCount = 0;
}

// --- request builders
// ------------------------------------------------------------------------------

class BuilderTest : public DiagTest {
 protected:
  // 0xAA appears in none of the expected payloads, so each byte that a builder leaves alone can be
  // told from one that it sets to 0.
  void Prefill() { std::fill(RequestFrame(), RequestFrame() + 8, 0xAA); }
};

TEST_F(BuilderTest, FramesAsBuilt) {
  Start();
  const uint8_t b4[4] = {0x01, 0x02, 0x03, 0x04};
  Prefill();
  Sent();
  RequestReadDtc(2, b4);
  EXPECT_EQ(Sent().at(0).data, (Bytes{0x03, 0x19, 0x02, 0xFF, 0xAA, 0xAA, 0xAA, 0xAA}));
  // Selector 3, selector 0 and selector 7 are unknown to their builders, and each must return 0
  // without sending.
  EXPECT_EQ(RequestReadDtc(3, b4), 0);
  EXPECT_EQ(RequestFreezeFrame(0, b4), 0);
  EXPECT_EQ(RequestClearDiagnosticInformation(7, b4), 0);
  EXPECT_TRUE(Sent().empty());
  const uint8_t routine[11] = {0x01, 0x03, 0x02};
  // The result is compared with 1 alone, as only that means success; the empty list of sent frames
  // is the stronger check.
  EXPECT_NE(RequestRoutineControl(routine), 1);
  EXPECT_TRUE(Sent().empty());
  // Upload set-up, UDS.
  const uint8_t r[9] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 3};
  RequestTransferSetup(0x35, r);
  std::vector<SentFrame> s = Sent();
  ASSERT_GE(s.size(), 2u);
  // Announces 11 bytes: the service, 0x00, 0x44 and the eight bytes of address and size. The ninth
  // input byte, a 3, plays no part with this protocol.
  EXPECT_EQ(s[0].data, (Bytes{0x10, 0x0B, 0x35, 0x00, 0x44, 0x11, 0x12, 0x13}));
  EXPECT_EQ(s.back().data, (Bytes{0x21, 0x14, 0x15, 0x16, 0x17, 0x18, 0x00, 0x00}));
  // Tester present mode 1 on the functional identifier, byte 7 kept.
  Prefill();
  EXPECT_EQ(SendTesterPresent(1), 1);
  s = Sent();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, 0x7DFu);
  EXPECT_EQ(s[0].data, (Bytes{0x03, 0x3E, 0x80, 0, 0, 0, 0, 0xAA}));
  EXPECT_EQ(Diag().host.transmit.identifier, 0x7E0u);
  // The maker's sequence: six frames; the result is the last one's (A0 not supported: 0x11).
  EXPECT_EQ(SendManufacturerSequence(), 1);
  s = Sent();
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[5].data, (Bytes{0x06, 0xA0, 0x03, 0x01, 0x02, 0x03, 0x04, 0x05}));
  EXPECT_EQ(NegativeResponseCode(), 0x11);
}

// Every single-frame builder over both protocols, each frame pre-filled with 0xAA: the bytes a
// builder leaves as they are stay 0xAA, the padded ones are 0.
TEST_F(BuilderTest, SingleFramesOfBothProtocols) {
  Start();
  const uint8_t b[4] = {0x01, 0x02, 0x03, 0x04};
  // The values differ at each position, so the expected frame shows the choice made: bytes 1, 2, 3
  // and 6 are sent and the others skipped.
  const uint8_t p7[7] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
  // The four routine inputs cover the different layouts. The first sends two parameters after the
  // routine number, the second sends none, the third takes its four bytes from positions 3 to 6,
  // and the fourth differs from the second in padding with zeros.
  const uint8_t r1[11] = {0x01, 0x03, 0x00, 0x21, 0x22};
  const uint8_t r2[11] = {0x02, 0x03, 0x00};
  const uint8_t r3[11] = {0x03, 0x03, 0x01, 0x31, 0x32, 0x33, 0x34};
  const uint8_t r4[11] = {0x01, 0x03, 0x04};
  const struct {
    uint8_t protocol;
    std::function<uint8_t()> build;
    uint32_t id;
    Bytes frame;
  } cases[] = {
      {1,
       [&] { return RequestClearDiagnosticInformation(1, b); },
       0x7E0,
       {0x03, 0x14, 0x01, 0x02, 0, 0, 0, 0}},
      {2,
       [&] { return RequestClearDiagnosticInformation(2, b); },
       0x7E0,
       {0x04, 0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
      {1,
       [&] { return RequestFreezeFrame(1, b); },
       0x7E0,
       {0x05, 0x12, 0x01, 0x02, 0x03, 0x04, 0, 0}},
      {2,
       [&] { return RequestFreezeFrame(2, b); },
       0x7E0,
       {0x06, 0x19, 0x04, 0x03, 0x04, 0x00, 0x11, 0x00}},
      {1, [&] { return RequestReadDtc(1, b); }, 0x7E0, {0x04, 0x18, 0x01, 0x02, 0x03, 0x04, 0, 0}},
      {2,
       [&] { return RequestReadDtc(2, b); },
       0x7E0,
       {0x03, 0x19, 0x02, 0xFF, 0xAA, 0xAA, 0xAA, 0xAA}},
      {2, [&] { return RequestDiagnosticSession(0x03); }, 0x7E0, {0x02, 0x10, 0x03, 0, 0, 0, 0, 0}},
      {1, [&] { return RequestEcuReset(0x01); }, 0x7E0, {0x02, 0x11, 0x01, 0, 0, 0, 0, 0}},
      {2, [&] { return RequestEcuReset(0x01); }, 0x7DF, {0x02, 0x11, 0x01, 0, 0, 0, 0, 0}},
      {2,
       [&] { return RequestReadMemoryByAddress(p7); },
       0x7E0,
       {0x05, 0x23, 0x11, 0x12, 0x13, 0x16, 0, 0}},
      {1, [&] { return RequestStopRoutineLocal(b); }, 0x7E0, {0x03, 0x32, 0x01, 0x02, 0, 0, 0, 0}},
      {2, [&] { return RequestTransferEnd(); }, 0x7E0, {0x01, 0x37, 0, 0, 0, 0, 0, 0}},
      {1, [&] { return SendTesterPresent(1); }, 0x7E0, {0x02, 0x3E, 0x02, 0, 0, 0, 0, 0}},
      {1, [&] { return SendTesterPresent(0); }, 0x7E0, {0x01, 0x3E, 0, 0, 0, 0, 0, 0}},
      {2, [&] { return SendTesterPresent(0); }, 0x7DF, {0x02, 0x3E, 0x80, 0, 0, 0, 0, 0}},
      {2,
       [&] { return RequestRoutineControl(r1); },
       0x7E0,
       {0x06, 0x31, 0x01, 0x03, 0x00, 0x21, 0x22, 0xAA}},
      {2,
       [&] { return RequestRoutineControl(r2); },
       0x7E0,
       {0x04, 0x31, 0x02, 0x03, 0x00, 0xAA, 0xAA, 0xAA}},
      {2,
       [&] { return RequestRoutineControl(r3); },
       0x7E0,
       {0x06, 0x31, 0x03, 0x31, 0x32, 0x33, 0x34, 0x00}},
      {2,
       [&] { return RequestRoutineControl(r4); },
       0x7E0,
       {0x04, 0x31, 0x01, 0x03, 0x04, 0, 0, 0}},
  };
  int row = 0;
  for (const auto& c : cases) {
    // The builders look up the protocol in the session record at each call, so changing it here is
    // enough and no new start is needed.
    Dev().session[0].record.protocol = c.protocol;
    Prefill();
    Sent();
    // The return value is left out on purpose of the row; what counts is the single frame that was
    // sent.
    c.build();
    std::vector<SentFrame> sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << row;
    EXPECT_EQ(sent[0].id, c.id) << row;
    EXPECT_EQ(sent[0].data, c.frame) << row;
    // Checked after every row, as some builders switch to 0x7DF for one frame and must put the
    // physical identifier back.
    EXPECT_EQ(Diag().host.transmit.identifier, 0x7E0u) << row;
    ++row;
  }
  Dev().session[0].record.protocol = 2;
}

TEST_F(BuilderTest, Kwp2000TransferSetupBySelector) {
  Start(1);
  Sent();
  // The ninth byte selects how many size bytes are sent: with 3 the leading 0x15 is left out and 8
  // bytes go out, with 4 all are kept and the message has 9. Any other value tried here, namely 5,
  // sends nothing.
  uint8_t r[9] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 3};
  RequestTransferSetup(0x35, r);
  std::vector<SentFrame> s = Sent();
  ASSERT_GE(s.size(), 1u);
  EXPECT_EQ(s[0].data, (Bytes{0x10, 0x08, 0x35, 0x11, 0x12, 0x13, 0x14, 0x16}));
  EXPECT_EQ(s.back().data, (Bytes{0x21, 0x17, 0x18, 0, 0, 0, 0, 0}));
  r[8] = 4;
  RequestTransferSetup(0x35, r);
  s = Sent();
  EXPECT_EQ(s[0].data, (Bytes{0x10, 0x09, 0x35, 0x11, 0x12, 0x13, 0x14, 0x15}));
  EXPECT_EQ(s.back().data, (Bytes{0x21, 0x16, 0x17, 0x18, 0, 0, 0, 0}));
  r[8] = 5;
  EXPECT_NE(RequestTransferSetup(0x35, r), 1);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(BuilderTest, Segmentation) {
  Start();
  const struct {
    int n;
    size_t frames;
  } cases[] = {{7, 1}, {8, 2}, {13, 2}, {14, 3}, {5 + 16 * 7 + 1, 17}};
  for (const auto& c : cases) {
    // The message carries its length in front; the service byte counts towards it, so n - 1 data
    // bytes follow.
    Bytes m = {static_cast<uint8_t>(c.n), 0x3B};
    for (int i = 0; i < c.n - 1; ++i) m.push_back(static_cast<uint8_t>(0x40 + i));
    Sent();
    // Answers left over from the previous length could be taken for a flow control of this one.
    peer_->queue.clear();
    SendSegmentedRequest(m.data());
    std::vector<SentFrame> s;
    for (SentFrame& f : Sent())
      if ((f.data[0] & 0xF0) != 0x30) s.push_back(f);  // the device's own flow control aside
    ASSERT_EQ(s.size(), c.frames) << c.n;
    if (c.n == 7) EXPECT_EQ(s[0].data, (Bytes{0x07, 0x3B, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45}));
    if (c.n == 8) {
      EXPECT_EQ(s[0].data, (Bytes{0x10, 0x08, 0x3B, 0x40, 0x41, 0x42, 0x43, 0x44}));
      EXPECT_EQ(s[1].data, (Bytes{0x21, 0x45, 0x46, 0, 0, 0, 0, 0}));
    }
    if (c.n == 13) EXPECT_EQ(s[1].data, (Bytes{0x21, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B}));
    if (c.frames == 17) {
      for (size_t i = 1; i < 16; ++i) EXPECT_EQ(s[i].data[0], 0x20 + i);
      // The sequence number has four bits: the fifteenth consecutive frame is 0x2F and the
      // sixteenth starts over at 0x20.
      EXPECT_EQ(s[16].data[0], 0x20);
    }
  }
  // A failure ends the message: no flow control, nothing after the first frame.
  peer_->iso.Config().overflow = true;
  Bytes m = {14, 0x3B};
  // Fifteen bytes in all: the length byte and the 14 message bytes it announces, enough to need a
  // flow control, which the ECU then answers with an overflow.
  m.resize(15, 1);
  Sent();
  EXPECT_NE(SendSegmentedRequest(m.data()), 1);
  EXPECT_EQ(Sent().size(), 1u);
}

}  // namespace

// Host link on a device with a hand-stepped tick: the frame codec, frame assembly and its bounds,
// the reply builder, routing, supervision and the command server's handlers.
#include <algorithm>

#include "FirmwareFixture.h"
#include "hostlink/CommandServer.h"
#include "hostlink/HostLink.h"

namespace yarrintest {
namespace {

using namespace yarrin;

// Checks the host link of the firmware model, from single frames up to the command handlers. A
// frame is a header byte, a code byte, data and a checksum; the header's top bit gives the
// direction and its low seven bits the length of the whole frame. The device tests open a session
// and then either push bytes in with Exchange and compare the reply, or set link and session
// fields through Dev() and call one routine directly. State carries over within a test, so the
// order of the exchanges matters: an unanswered good frame, a broken link or a stored setting
// changes what the next write gets.
TEST(YarrinFrameCodec, States) {
  struct Case {
    Bytes bytes;
    FrameState state;
  };
  const Case cases[] = {
      {{0x84, 0x28, 0x00, 0x28}, FrameState::Good},
      {{0x84, 0x28, 0x00, 0x29}, FrameState::BadSum},
      {{0x04, 0xC4, 0x5A, 0x1E}, FrameState::Good},
      {{0x83, 0x60, 0x60}, FrameState::Good},
      {{0x84, 0x28, 0x00}, FrameState::Incomplete},
      {{0x84, 0x28}, FrameState::Incomplete},
      {{0x84}, FrameState::Incomplete},
      {{0x84, 0x28, 0x00, 0x28, 0x00}, FrameState::Broken},
      {{0x80, 0x28}, FrameState::Broken},  // length 0
      {{0x82, 0x28}, FrameState::Broken},  // below 3: no room for a checksum
      {{0x81, 0x28}, FrameState::Broken},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckFrame(c.bytes.data(), c.bytes.size()), c.state)
        << testing::PrintToString(c.bytes);
  // The longest frame that seven length bits can announce: 0xFF is length 127 with the direction
  // bit set. Code and data are zero, so a checksum of 0 matches.
  Bytes full(127, 0);
  full[0] = 0xFF;
  full[126] = 0;
  EXPECT_EQ(CheckFrame(full.data(), full.size()), FrameState::Good);
  // The header still announces 127, so the 128th byte lies past the frame's end. That makes the
  // frame Broken, whatever its sum is.
  Bytes over(128, 0);
  over[0] = 0xFF;
  EXPECT_EQ(CheckFrame(over.data(), over.size()), FrameState::Broken);
}

// The code sits in the upper six bits of the second byte, so 24 becomes 0x60 and 49 becomes 0xC4.
// The checksum is the low byte of the sum from the code byte on, without the header: 0xC4 + 0x5A =
// 0x11E gives 0x1E.
TEST(YarrinFrameCodec, Encode) {
  EXPECT_EQ(EncodeFrame(10, true, {0, 0}), kAck);
  EXPECT_EQ(EncodeFrame(24, true, {}), (Bytes{0x83, 0x60, 0x60}));
  EXPECT_EQ(EncodeFrame(49, false, {0x5A}), (Bytes{0x04, 0xC4, 0x5A, 0x1E}));
  // Header, code and checksum take three bytes, so 124 data bytes fill the 127. One more cannot be
  // announced, and the encoder reports that with an empty result.
  EXPECT_EQ(EncodeFrame(10, true, Bytes(124, 1)).size(), 127u);
  EXPECT_TRUE(EncodeFrame(10, true, Bytes(125, 1)).empty());
}

// --- reply builder
// --------------------------------------------------------------------------------

TEST_F(YarrinDevice, RepliesAreBoundedToAFrame) {
  Open();
  Dev().replyContext = &Dev().link[0];
  for (int data : {0, 2, 124, 125, 144, 148, 200}) {
    // Replies are appended at replyCount, so without this reset the capture would still hold the
    // previous size's reply in front.
    Dev().replyCount = 0;
    BeginReply(10, 1);
    for (int i = 0; i < data; ++i) PutReplyByte(static_cast<uint8_t>(i));
    EndReply();
    const Bytes sent(Dev().replyBuffer, Dev().replyBuffer + Dev().replyCount);
    if (data <= 124) {
      Bytes payload;
      for (int i = 0; i < data; ++i) payload.push_back(static_cast<uint8_t>(i));
      EXPECT_EQ(sent, EncodeFrame(10, true, payload)) << data;
    } else {
      EXPECT_TRUE(sent.empty()) << data << " data bytes must not leave";
    }
    // The index has to be back at 0 after a dropped reply as well as after a sent one, or the next
    // reply would not start at the front.
    EXPECT_EQ(Dev().link[0].transmitIndex, 0);
  }
}

TEST_F(YarrinDevice, ShortReplyIsTheAcknowledgement) {
  Open();
  Dev().replyContext = &Dev().link[0];
  // Answering uses up the good frame: the mark set here must be 0 afterwards, because a good frame
  // still marked is taken as unanswered.
  Dev().link[0].lastFrameGood = 1;
  SendShortReply(10, 0, 0, 1);
  EXPECT_EQ(Bytes(Dev().replyBuffer, Dev().replyBuffer + Dev().replyCount), kAck);
  EXPECT_EQ(Dev().link[0].lastFrameGood, 0);
  Dev().replyCount = 0;
  uint8_t data[3] = {1, 2, 3};
  SendDataReply(3, data);
  EXPECT_EQ(Bytes(Dev().replyBuffer, Dev().replyBuffer + Dev().replyCount),
            EncodeFrame(10, true, {1, 2, 3}));
  // The capture of the host reply buffer stops at its end.
  Dev().replyCount = 253;
  // Five bytes from 253 on would run to 258. The first bytes are kept and the count stops at the
  // buffer size.
  SendAck();
  EXPECT_EQ(Dev().replyCount, kReplyBufferSize);
  EXPECT_EQ(Dev().replyBuffer[253], 0x85);
  EXPECT_EQ(Dev().replyBuffer[254], 0x28);
}

// --- receive path
// ---------------------------------------------------------------------------------

TEST_F(YarrinDevice, LongWriteIsBoundedAndTheLinkRecovers) {
  Open();
  Bytes big(200, 0x33);
  // The header announces four bytes, so the 200 that arrive can't be a frame and the link goes to
  // the broken state.
  big[0] = 0x84;
  EXPECT_TRUE(Exchange(big).empty());
  EXPECT_EQ(Dev().link[0].receivedCount, kLinkBufferSize);
  EXPECT_EQ(Dev().link[0].receiveError, kReceiveBroken);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(Exchange(big).empty());
  EXPECT_EQ(Dev().link[0].receivedCount, kLinkBufferSize);
  // The housekeeping resynchronises the link; the write after that is served.
  Tick(600);
  EXPECT_TRUE(Exchange({0x83, 0x60, 0x60}).empty());
  EXPECT_EQ(Exchange({0x83, 0x60, 0x60}), kAck);
}

TEST_F(YarrinDevice, SecondPortReceiveIsBoundedToo) {
  Open();
  // No firmware pass runs between the bytes, so the bound has to hold in the byte handler itself.
  for (int i = 0; i < 300; ++i) Serial1ByteIn(0x11);
  EXPECT_EQ(Dev().link[1].receivedCount, kLinkBufferSize);
}

TEST_F(YarrinDevice, PartialFrameIsNeverCompletedByTimeAlone) {
  Open();
  // The header announces five bytes and two arrive. Each wait of 101 ticks with a pass moves
  // receiveError one stage on, but the two bytes stay in the buffer.
  EXPECT_TRUE(Exchange({0x85, 0x54}).empty());
  Tick(101);
  FirmwarePass();
  EXPECT_EQ(Dev().link[0].receiveError, 1);
  Tick(101);
  FirmwarePass();
  EXPECT_EQ(Dev().link[0].receiveError, kReceiveBroken);
  EXPECT_EQ(Dev().link[0].receivedCount, 2);
  // The rest of the frame completes it while the link was not resynchronised.
  EXPECT_EQ(Exchange({0x01, 0x0C, 0x61}), kAck);
}

TEST_F(YarrinDevice, BadChecksumIsDroppedAndNotCounted) {
  Open();
  const uint8_t good = Dev().link[0].goodFrames;
  EXPECT_TRUE(Exchange({0x83, 0x60, 0x61}).empty());
  EXPECT_EQ(Dev().link[0].goodFrames, good);
  EXPECT_EQ(Dev().link[0].lastFrameGood, 0);
  // Served at once: a wrong sum discards the frame without leaving the link broken, so no
  // resynchronisation is needed first.
  EXPECT_EQ(Exchange({0x83, 0x60, 0x60}), kAck);
  EXPECT_EQ(Dev().link[0].goodFrames, good + 1);
}

TEST_F(YarrinDevice, IdleLinkIsResynchronisedOnTheSixthPeriod) {
  Open();
  LinkContext& c = Dev().link[0];
  // Cleared first, so that a 1 seen later can only have been set by the supervision.
  c.resetPending = 0;
  c.lastFrameGood = 0;
  for (int period = 1; period <= 5; ++period) {
    Tick(801);
    SuperviseLink(c);
    EXPECT_EQ(c.idlePeriods, period);
    EXPECT_EQ(c.resetPending, 0);
  }
  Tick(801);
  SuperviseLink(c);
  EXPECT_EQ(c.resetPending, 1) << "resynchronised";
  EXPECT_EQ(c.idlePeriods, 0);
  // A good frame still unanswered keeps the link.
  c.resetPending = 0;
  c.idlePeriods = 5;
  c.lastFrameGood = 1;
  Tick(801);
  SuperviseLink(c);
  EXPECT_EQ(c.resetPending, 0);
  EXPECT_EQ(c.idlePeriods, 6);
}

TEST_F(YarrinDevice, ResyncWaitsTwentyQuietTicks) {
  Open();
  LinkContext& c = Dev().link[0];
  c.receivedCount = 7;
  // The tick is not stepped here, so the 20 ticks pass inside ResyncLink itself.
  const uint32_t start = ReadTicks();
  ResyncLink(c);
  EXPECT_EQ(ReadTicks() - start, 20u);
  EXPECT_EQ(c.receivedCount, 0);
  EXPECT_EQ(c.resetPending, 1);
  EXPECT_EQ(c.receivePointer, c.receiveBuffer);
}

// --- routing
// --------------------------------------------------------------------------------------

TEST_F(YarrinDevice, RoutingByDirectionRunModeAndBusySession) {
  Open();
  EXPECT_EQ(Exchange({0x83, 0x60, 0x60}), kAck);  // run mode: the command server
  Dev().runMode = 0;
  EXPECT_EQ(Exchange({0x83, 0x60, 0x60}), kRefuse);  // run mode off: the engine only
  Dev().runMode = 1;
  EXPECT_TRUE(Exchange({0x03, 0x60, 0x60}).empty());  // direction 0: companion handler
  Dev().session[0].busy = 1;
  EXPECT_EQ(Exchange({0x83, 0x10, 0x10}), kAck);  // busy: the continuation answers
  Dev().session[0].busy = 0;
  // Code 4 is accepted without a reply here, which leaves lastFrameGood set for the empty write
  // below. The acknowledgement then uses the frame up, and a second empty write gets nothing.
  EXPECT_TRUE(Exchange({0x83, 0x10, 0x10}).empty());
  // The frame stays good and unanswered: an empty write goes to the continuation.
  EXPECT_EQ(Exchange({}), kAck);
  EXPECT_TRUE(Exchange({}).empty());
}

// --- command server
// -------------------------------------------------------------------------------

TEST_F(YarrinDevice, ServedCodeTable) {
  const uint8_t served[] = {0,  1,  2,  3,  4,  6,  7,  8,  10, 11, 12, 13, 14, 16, 17,
                            19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 34, 60};
  // Six code bits give 64 values. Codes 32, 33, 36, 37 and 44 count as not served here although
  // library_test.cpp gets answers to them, so false does not mean that a code is refused.
  for (uint8_t code = 0; code < 64; ++code) {
    const bool expected = std::find(std::begin(served), std::end(served), code) != std::end(served);
    EXPECT_EQ(IsServedCode(code), expected) << int(code);
  }
}

TEST_F(YarrinDevice, CommandThirteenNeedsItsThirteenBytes) {
  Open();
  Dev().session[0].record.command13Flag = 1;
  // The other session is made current to show that the handler works on session 0 and then puts
  // the caller's context back.
  Dev().currentSession = &Dev().session[1];
  Bytes data = {0x77};
  for (uint8_t i = 1; i <= 12; ++i) data.push_back(static_cast<uint8_t>(0xA0 + i));
  // 12 bytes: stale bytes of a longer earlier frame must not reach the record.
  Bytes twelve(data.begin(), data.end() - 1);
  EXPECT_TRUE(Exchange(EncodeFrame(4, true, Bytes(20, 0xEE))).empty());
  EXPECT_TRUE(Exchange(EncodeFrame(13, true, twelve)).empty());
  EXPECT_EQ(Dev().session[0].record.command13Byte, 0);
  // A handler that copied a fixed 13 bytes would fill this last slot with whatever followed the
  // twelfth data byte.
  EXPECT_EQ(Dev().session[0].command13Block[11], 0);
  EXPECT_EQ(Dev().session[0].record.command13Flag, 1);
  EXPECT_EQ(Exchange(EncodeFrame(13, true, data)), kAck);
  EXPECT_EQ(Dev().session[0].record.command13Byte, 0x77);
  EXPECT_EQ(Dev().session[0].record.command13Flag, 0);
  EXPECT_TRUE(std::equal(data.begin() + 1, data.end(), Dev().session[0].command13Block));
  EXPECT_EQ(Dev().currentSession, &Dev().session[1]) << "the saved context comes back";
  EXPECT_EQ(Dev().session[1].command13Block[0], 0);
}

TEST_F(YarrinDevice, ConfigurationCommand) {
  Open();
  Dev().session[0].record.sessionOpened = 1;
  // The rows run in order on one device: a row without an acknowledgement expects the timings left
  // by the row before it. Values are big-endian, so 0x01, 0xF4 is 500, and a byte after the two
  // timings is ignored.
  struct Case {
    Bytes data;
    bool acked;
    uint16_t p2, extended;
  };
  const Case cases[] = {
      {{0x02, 0x01, 0xF4, 0xEA, 0x60}, true, 500, 60000},
      {{0x02, 0x00, 0x64}, false, 500, 60000},  // short: no action
      {{0x03}, false, 500, 60000},
      {{0x02, 0x12, 0x34, 0x56, 0x78, 0x9A}, true, 0x1234, 0x5678},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(EncodeFrame(29, true, c.data)), c.acked ? kAck : Bytes{})
        << testing::PrintToString(c.data);
    EXPECT_EQ(Dev().responseTimeoutP2, c.p2);
    EXPECT_EQ(Dev().extendedTimeout, c.extended);
  }
  EXPECT_EQ(Dev().session[0].record.sessionOpened, 0);
  // No sub-code at all: served without action.
  Dev().session[0].record.sessionOpened = 1;
  EXPECT_TRUE(Exchange(EncodeFrame(29, true, {})).empty());
  EXPECT_EQ(Dev().session[0].record.sessionOpened, 1);
}

TEST_F(YarrinDevice, RequestSetCommand) {
  Open();
  EXPECT_EQ(Exchange({0x85, 0x54, 0x01, 0x0C, 0x61}), kAck);
  // Set numbers start at 1 and the array at 0. Set 10 is acknowledged too, but changes none of the
  // nine sets checked here.
  EXPECT_EQ(Dev().requestSets[0].count, 1);
  EXPECT_EQ(Dev().requestSets[0].items[0][1], 0x0C);
  EXPECT_EQ(Exchange({0x85, 0x54, 0x0A, 0x0C, 0x6A}), kAck);
  EXPECT_EQ(Exchange(EncodeFrame(21, true, {0x01})), Bytes{});  // one byte: no action
  EXPECT_EQ(Dev().requestSets[0].count, 1);
  // A zero second byte adds no item; it marks the set complete.
  EXPECT_EQ(Exchange(EncodeFrame(21, true, {0x01, 0x00})), kAck);
  EXPECT_EQ(Dev().requestSets[0].complete, 1);
  for (int i = 1; i < 9; ++i) EXPECT_EQ(Dev().requestSets[i].count, 0);
}

}  // namespace
}  // namespace yarrintest

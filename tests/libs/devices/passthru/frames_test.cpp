// The logger command frames against a scripted link: frame layout and sequence numbers, short
// replies with their checks, message reads (whole records, the 12288-byte cap, foreign and
// chattering replies, transfer sizes), FlexRay reads with continuation frames and capacity, and
// the raw queries.
#include <gtest/gtest.h>

#include <vector>

#include "PassThruFrames.h"
#include "ScriptedLink.h"
#include "sim/J2534Firmware.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::J2534Firmware;
using wendlow::LoggerCommands;

class FramesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The scripted link keeps its writes, queued transfers and counters in shared state behind
    // S(), so it is reset before the new command object is bound to it. A test then starts with an
    // empty script and sequence number 0.
    scripted::Reset();
    cmd_ = std::make_unique<LoggerCommands>();
    cmd_->link = scripted::Link();
  }
  // The sequence number the next request carries.
  uint8_t Next() const { return static_cast<uint8_t>(cmd_->sequence + 1); }
  // The eight data bytes are passed whatever the length says. A record of length 3 therefore still
  // carries A3 to A7 behind its valid bytes, which the whole-record test relies on.
  Bytes Record(uint32_t stamp, uint32_t id, uint8_t length) {
    const uint8_t data[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    return J2534Firmware::MessageRecordBytes(stamp, id, length, data);
  }
  std::unique_ptr<LoggerCommands> cmd_;
};

// Nothing is queued, so the calls go unanswered and just the written bytes count. The first byte
// is the total length (0x15 = 21) and is left out of the sum: 48+03+01+05+07+A1+20 = 0x119, which
// is cut to 0x19. The first argument, 7, appears in neither request.
TEST_F(FramesTest, RequestsCarryLengthMarkerCodeSequenceAndSum) {
  int32_t channel = 0;
  cmd_->connectCommand(7, 5, 0, 500000, &channel);
  cmd_->openDeviceCommand(7, -1);
  // This is a reference to the live list, so the later write shows up in it as w[2] without being
  // fetched again.
  const auto& w = scripted::S().writes;
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], (Bytes{0x15, 0x48, 0x03, 0x01, 0,    0, 0, 5, 0, 0,   0,
                         0,    0,    0x07, 0xA1, 0x20, 0, 0, 0, 0, 0x19}));
  EXPECT_EQ(w[1], (Bytes{0x05, 0x48, 0x01, 0x02, 0x4B}));
  // A standard message with three data bytes: 24 bytes, a filler zero before the sum.
  const uint8_t id[4] = {0, 0, 0x07, 0xE0}, data[3] = {2, 0x10, 3};
  uint32_t stamp = 0;
  cmd_->writeMessagesCommand(7, 0, 100, false, 3, id, data, &stamp);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[2].size(), 24u);
  EXPECT_EQ(w[2][22], 0x00);
  EXPECT_EQ(w[2][23], lunvar::FrameChecksum(w[2].data() + 1, 22));
}

TEST_F(FramesTest, SequenceStartsAtOneAndWrapsAfter255) {
  // None of the 257 disconnects gets an answer, so empty reads have to return at once or the loop
  // would sit through each wait.
  scripted::S().sleepWhenEmpty = false;
  std::vector<uint8_t> seen;
  for (int i = 0; i < 257; ++i) {
    cmd_->disconnectChannelCommand(1, 0);
    seen.push_back(scripted::S().writes.back()[3]);
  }
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[254], 255);
  EXPECT_EQ(seen[255], 0);
  EXPECT_EQ(seen[256], 1);
}

// The four bytes 00 07 A1 20 are 500000 in big-endian order. The rate starts at 1 so that a
// rejected reply is seen to leave the caller's value alone, and lastStatus starts at 33 so that a
// stale status could not pass for the expected 7.
TEST_F(FramesTest, ShortRepliesAreMatchedBySequenceAndCheckedWhereMarked) {
  struct Case {
    const char* what;
    bool rightSequence;
    bool rightSum;
    uint8_t offset2;
    bool rate;
  } cases[] = {
      {"good reply", true, true, 0x11, true},
      {"wrong checksum", true, false, 0x11, false},
      {"error answer", true, true, 0xFF, false},
      {"foreign sequence", false, true, 0x11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The sequence is worked out before the call because the command moves the counter on when it
    // sends. Adding one more makes the reply foreign.
    const uint8_t seq = static_cast<uint8_t>(Next() + (c.rightSequence ? 0 : 1));
    Bytes reply = J2534Firmware::ShortReply(seq, c.offset2, {0x00, 0x07, 0xA1, 0x20});
    if (!c.rightSum) reply.back() ^= 0x55;
    scripted::Queue(reply);
    cmd_->lastStatus = 33;
    uint32_t rate = 1;
    const uint32_t st = cmd_->getDataRateCommand(1, 0, &rate);
    EXPECT_EQ(rate, c.rate ? 500000u : 1u);
    // Without an accepted reply the exchange fails with 7, whatever the last status was.
    EXPECT_EQ(st, c.rate ? 0u : 7u);
    // A reply that was not consumed would otherwise be the first thing the next case reads.
    scripted::S().transfers.clear();
  }
  // Replies echoing 128 to 255 count like any other.
  cmd_->sequence = 199;
  scripted::Queue(J2534Firmware::ShortReply(200, 4, {0}));
  EXPECT_EQ(cmd_->disconnectChannelCommand(1, 0), 0u);
}

// The default depends on the command: 8 for connect, clear buffer and close, 7 for the FlexRay
// start, 16 for a message read. The channel variable keeps its 3 because no reply supplied a
// number.
TEST_F(FramesTest, DefaultStatusesWhenNothingComes) {
  int32_t ch = 3;
  EXPECT_EQ(cmd_->connectCommand(1, 5, 0, 500000, &ch), 8u);
  EXPECT_EQ(ch, 3);
  EXPECT_EQ(cmd_->clearBufferCommand(1, 0, 8), 8u);
  EXPECT_EQ(cmd_->flexRayStartCommand(1, 16), 7u);
  EXPECT_EQ(cmd_->closeDeviceCommand(1), 8u);
  std::vector<wendlow::MessageRecord> recs;
  EXPECT_EQ(cmd_->readMessagesCommand(1, 0, 100, &recs), 16u);
  // A refused write ends with the default at once, nothing read.
  scripted::S().writeResult = 0;
  const size_t reads = scripted::S().reads;
  EXPECT_EQ(cmd_->disconnectChannelCommand(1, 0), 8u);
  EXPECT_EQ(scripted::S().reads, reads);
  // Without Gorvale nothing is sent.
  cmd_->link = {};
  EXPECT_EQ(cmd_->flexRayStartCommand(1, 16), 8u);
  // Five unanswered commands plus the refused disconnect make six. The refused write is still
  // recorded, while the call without a link adds none and returns 8 instead of its usual 7.
  EXPECT_EQ(scripted::S().writes.size(), 6u);
}

TEST_F(FramesTest, OpenAndClosePollUpToTwoSeconds) {
  const uint32_t start = wendlow::MillisecondClock();
  EXPECT_EQ(cmd_->openDeviceCommand(1, -1), 8u);
  const uint32_t spent = wendlow::MillisecondClock() - start;
  EXPECT_GE(spent, 2000u);
  EXPECT_LT(spent, 2300u);
  // Reads of 64 bytes, 100 ms each.
  EXPECT_GE(scripted::S().reads, 20u);
  EXPECT_EQ(scripted::S().readSizes.front(), 64);
  // Result 1 (open elsewhere) is passed on; 255 from a close counts as 8.
  scripted::Queue(J2534Firmware::ShortReply(Next(), 1, {1}));
  EXPECT_EQ(cmd_->openDeviceCommand(1, -1), 1u);
  scripted::Queue(J2534Firmware::ShortReply(Next(), 2, {255}));
  EXPECT_EQ(cmd_->closeDeviceCommand(1), 8u);
}

TEST_F(FramesTest, MessageReadsTakeWholeRecordsOnly) {
  std::vector<wendlow::MessageRecord> recs;
  // T = 6: no record.
  scripted::Queue(J2534Firmware::LongReply(Next(), 0, {}));
  EXPECT_EQ(cmd_->readMessagesCommand(1, 0, 100, &recs), 16u);
  // T = 44: two records and four bytes that are no record.
  Bytes payload = Record(0x01020304, 0x7E8, 3);
  const Bytes second = Record(9, 0x18DAF110, 8);
  payload.insert(payload.end(), second.begin(), second.end());
  payload.insert(payload.end(), {1, 2, 3, 4});
  scripted::Queue(J2534Firmware::LongReply(Next(), 0, payload));
  EXPECT_EQ(cmd_->readMessagesCommand(1, 0, 100, &recs), 0u);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].stamp, 0x01020304u);
  EXPECT_EQ(recs[0].id, 0x7E8u);
  EXPECT_EQ(recs[0].length, 3);
  EXPECT_EQ(recs[0].data[7], 0xA7);
  EXPECT_EQ(recs[1].id, 0x18DAF110u);
  // A nonzero status byte hands over nothing.
  scripted::Queue(J2534Firmware::LongReply(Next(), 26, payload));
  EXPECT_EQ(cmd_->readMessagesCommand(1, 0, 100, &recs), 26u);
  EXPECT_TRUE(recs.empty());
}

// Sixty records make 60 * 17 + 6 = 1026 bytes. That is 17 transfers of 64, 6 of 200 or 3 of 512,
// with 2 bytes in the last one for 64 and 512. Records straddle the transfer borders, so they can
// be cut out only after the pieces are joined.
TEST_F(FramesTest, LongRepliesReadTheSameInAnyTransferSize) {
  Bytes payload;
  for (uint32_t i = 0; i < 60; ++i) {
    const Bytes r = Record(i, 0x100 + i, 8);
    payload.insert(payload.end(), r.begin(), r.end());
  }
  for (size_t transfer : {64u, 200u, 512u}) {
    SCOPED_TRACE(transfer);
    scripted::Queue(J2534Firmware::LongReply(Next(), 0, payload), transfer);
    std::vector<wendlow::MessageRecord> recs;
    EXPECT_EQ(cmd_->readMessagesCommand(1, 0, 100, &recs), 0u);
    ASSERT_EQ(recs.size(), 60u);
    EXPECT_EQ(recs[59].id, 0x100u + 59);
    // The reply must be used up to its last byte, or the rest would open the next round's
    // exchange.
    EXPECT_TRUE(scripted::S().transfers.empty());
    for (uint16_t n : scripted::S().readSizes) EXPECT_LE(n, 200);
  }
}

TEST_F(FramesTest, LongReplyIsCappedAt12288Bytes) {
  Bytes payload(20000 - 6, 0);
  for (size_t i = 0; i + 17 <= payload.size(); i += 17) {
    const Bytes r = Record(1, 0x200, 8);
    std::copy(r.begin(), r.end(), payload.begin() + static_cast<long>(i));
  }
  const Bytes reply = J2534Firmware::LongReply(Next(), 0, payload);
  scripted::Queue(reply, 512);
  std::vector<wendlow::MessageRecord> recs;
  EXPECT_EQ(cmd_->readMessagesCommand(1, 0, 100, &recs), 0u);
  // Of the 12288 bytes taken, 12282 are payload: 722 whole records use 12274 and the last 8 bytes
  // are dropped. The read still succeeds, and the other 7712 bytes stay on the link.
  EXPECT_EQ(recs.size(), (12288u - 6) / 17);
  size_t left = 0;
  for (const auto& t : scripted::S().transfers) left += t.size();
  EXPECT_EQ(left, 20000u - 12288u);
}

TEST_F(FramesTest, ForeignAndUnfinishedRepliesEndWithinTheirWaits) {
  std::vector<wendlow::MessageRecord> recs;
  // A foreign first chunk is drained until the line is quiet.
  Bytes foreign = J2534Firmware::LongReply(static_cast<uint8_t>(Next() + 5), 0, Bytes(40, 1));
  scripted::Queue(foreign, 16);
  EXPECT_EQ(cmd_->readMessagesCommand(1, 0, 100, &recs), 16u);
  EXPECT_TRUE(scripted::S().transfers.empty());
  // A chattering logger holds the call no longer than 32768 bytes.
  Bytes noise(70000, 0x5A);
  noise[3] = 0;
  scripted::Queue(noise, 200);
  EXPECT_EQ(cmd_->readMessagesCommand(1, 0, 100, &recs), 16u);
  size_t left = 0;
  for (const auto& t : scripted::S().transfers) left += t.size();
  // The bounds allow an overshoot of one 200-byte transfer. Taking whole transfers, for example,
  // 164 of them reach 32800 bytes and leave 37200, which lies between 37032 and 37232.
  EXPECT_GE(left, 70000u - 32768u - 200u);
  EXPECT_LE(left, 70000u - 32768u);
  scripted::S().transfers.clear();
  // A reply that stops halfway gives up after the time-out.
  const Bytes whole = J2534Firmware::LongReply(Next(), 0, Bytes(17 * 10, 1));
  scripted::Queue(Bytes(whole.begin(), whole.begin() + 80));
  const uint32_t start = wendlow::MillisecondClock();
  EXPECT_EQ(cmd_->readMessagesCommand(1, 0, 300, &recs), 16u);
  EXPECT_LT(wendlow::MillisecondClock() - start, 1000u);
  EXPECT_TRUE(recs.empty());
}

// Continuation frames carry 0xFF in place of the request's sequence number. Their payloads follow
// the first without a gap: bytes 0 to 39, 40 to 53 and 54 to 73. The call returns 17 although the
// last frame's status is 0.
TEST_F(FramesTest, FlexRayReadAppendsContinuationFrames) {
  const Bytes first(40, 0x11), second(14, 0x22), third(20, 0x33);
  scripted::Queue(J2534Firmware::LongReply(Next(), 17, first));
  scripted::Queue(J2534Firmware::LongReply(0xFF, 17, second));  // 20 bytes
  scripted::Queue(J2534Firmware::LongReply(0xFF, 0, third));    // 26 bytes
  uint8_t out[200] = {};
  uint32_t n = 0;
  EXPECT_EQ(cmd_->flexRayReadCommand(1, 16, 100, out, sizeof out, &n), 17u);
  ASSERT_EQ(n, 40u + 14 + 20);
  EXPECT_EQ(out[39], 0x11);
  EXPECT_EQ(out[40], 0x22);
  EXPECT_EQ(out[54], 0x33);
  EXPECT_EQ(out[73], 0x33);
  // The request: channel, 00 00 00 FF, time-out.
  const Bytes& req = scripted::S().writes.back();
  EXPECT_EQ(Bytes(req.begin() + 4, req.end() - 1),
            (Bytes{0, 0, 0, 16, 0, 0, 0, 0xFF, 0, 0, 0, 100}));
}

TEST_F(FramesTest, FlexRayReadStopsAtTheCapacity) {
  scripted::Queue(J2534Firmware::LongReply(Next(), 17, Bytes(200, 1)));
  scripted::Queue(J2534Firmware::LongReply(0xFF, 0, Bytes(100, 2)));
  // The buffer is 20 bytes longer than the capacity passed in, so the 0xEE at index 100 shows that
  // copying stopped at the limit. Cutting the data turns the frame's status 17 into 18.
  uint8_t out[120];
  std::memset(out, 0xEE, sizeof out);
  uint32_t n = 0;
  EXPECT_EQ(cmd_->flexRayReadCommand(1, 16, 100, out, 100, &n), 18u);
  EXPECT_EQ(n, 100u);
  EXPECT_EQ(out[99], 1);
  EXPECT_EQ(out[100], 0xEE);
  // A foreign first chunk delivers nothing.
  scripted::Queue(J2534Firmware::LongReply(0x33, 0, Bytes(10, 1)));
  EXPECT_EQ(cmd_->flexRayReadCommand(1, 16, 100, out, 100, &n), 16u);
  EXPECT_EQ(n, 0u);
}

// These requests have neither the 0x48 marker nor a sequence byte, so the counter stays at 0.
// Their sum again skips the length byte: BC + 02 = BE. The serial text starts at offset 9 of the
// 20-byte reply.
TEST_F(FramesTest, RawQueriesHaveNoSequence) {
  uint8_t area[10];
  std::memset(area, 0x77, sizeof area);
  Bytes serial(20, 0);
  serial[0] = 20;
  std::memcpy(serial.data() + 9, "AB1234", 6);
  scripted::Queue(serial);
  EXPECT_TRUE(cmd_->serialNumberQuery(1, area));
  EXPECT_STREQ(reinterpret_cast<char*>(area), "AB1234");
  EXPECT_EQ(scripted::S().writes.back(), (Bytes{0x04, 0xBC, 0x02, 0xBE}));
  EXPECT_EQ(cmd_->sequence, 0);
  // With no reply queued the query fails and empties the caller's text, so an earlier serial
  // number cannot be mistaken for a fresh one.
  EXPECT_FALSE(cmd_->serialNumberQuery(1, area));
  EXPECT_EQ(area[0], 0);
  scripted::Queue({8, 0xDC, 'V', '1', '.', '2', '.', '3'});
  EXPECT_EQ(cmd_->loggerInfoQuery(1), 8u);
  EXPECT_EQ(scripted::S().writes.back(), (Bytes{0x04, 0xDC, 0x00, 0xDC}));
}

}  // namespace

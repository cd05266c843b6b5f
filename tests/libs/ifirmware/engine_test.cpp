// The engine's host commands (codes 32 to 46) frame by frame on a device whose adapter carries
// nothing, and the companion link's frames and start-up handshake.
#include <gtest/gtest.h>

#include "FirmwareFixture.h"
#include "can/Supervision.h"
#include "core/UnitHooks.h"
#include "diag/DownloadRing.h"
#include "engine/Engine.h"
#include "hostlink/HostLink.h"

namespace {

using namespace yarrin;
using yarrintest::Bytes;
using yarrintest::kAck;
using yarrintest::kRefuse;

// Builds the frames that other cases spell out byte by byte. Those start with 0x80 plus the total
// length, then the code times four, the data, and the low byte of the sum of everything after the
// first byte. Code 43 with data 05 96 is 85 AC 05 96 47, since AC + 05 + 96 is 147 in hexadecimal.
Bytes HostFrame(uint8_t code, Bytes data) { return EncodeFrame(code, true, data); }

class EngineTest : public yarrintest::YarrinDevice {
 protected:
  // Rebuilds the device within one test, so that no engine state or stored data passes from one
  // table row to the next. The teardown comes first because the framework has already run SetUp
  // before the test body.
  void Fresh() {
    TearDown();
    SetUp();
    Open();
  }
};

// Each frame on a fresh device, with the frames before it as its preparation.
TEST_F(EngineTest, CommandTable) {
  // An empty reply stands for silence, which the table keeps distinct from an acknowledgement or a
  // refusal.
  const Bytes none;
  const struct {
    const char* name;
    std::vector<Bytes> before;
    Bytes frame;
    Bytes reply;
  } cases[] = {
      {"41 refused", {}, {0x83, 0xA4, 0xA4}, kRefuse},
      {"42 refused", {}, {0x83, 0xA8, 0xA8}, kRefuse},
      {"47 refused", {}, {0x83, 0xBC, 0xBC}, kRefuse},
      {"46 silent", {}, {0x83, 0xB8, 0xB8}, none},
      {"35 ack", {}, {0x83, 0x8C, 0x8C}, kAck},
      {"36/21 silent", {}, {0x84, 0x90, 0x15, 0xA5}, none},
      {"36/7 ack", {}, {0x84, 0x90, 0x07, 0x97}, kAck},
      {"43/5 150 ack", {}, {0x85, 0xAC, 0x05, 0x96, 0x47}, kAck},
      {"39/0 page 8", {}, {0x85, 0x9C, 0x00, 0x08, 0xA4}, none},
      {"39/0 page 7", {}, {0x85, 0x9C, 0x00, 0x07, 0xA3}, kAck},
      {"39/3 invalid page",
       {{0x85, 0x9C, 0x01, 0x09, 0xA6}},
       {0x85, 0x9C, 0x03, 0x04, 0xA3},
       {0x87, 0x28, 0x55, 0x55, 0x55, 0x55, 0x7C}},
      {"39/3 above a reply", {}, {0x85, 0x9C, 0x03, 0x7D, 0x1C}, none},
      {"44 145", {{0x84, 0x90, 0x10, 0xA0}}, {0x84, 0xB0, 0x91, 0x41}, none},
      {"44 125", {{0x84, 0x90, 0x10, 0xA0}}, {0x84, 0xB0, 0x7D, 0x2D}, none},
      {"44 other state", {}, {0x84, 0xB0, 0x04, 0xB4}, kAck},
      {"36/2 read CRC", {}, {0x84, 0x90, 0x02, 0x92}, {0x87, 0x28, 0xFF, 0xFF, 0xFF, 0xFF, 0x24}},
      {"36/16 write CRC", {}, {0x84, 0x90, 0x10, 0xA0}, {0x87, 0x28, 0xFF, 0xFF, 0xFF, 0xFF, 0x24}},
      {"32/3 silent", {}, {0x84, 0x80, 0x03, 0x83}, none},
      {"33 state 2 empty", {{0x84, 0x90, 0x04, 0x94}}, {0x83, 0x84, 0x84}, none},
      {"33 state 16", {{0x84, 0x90, 0x10, 0xA0}}, {0x83, 0x84, 0x84}, kAck},
      // A count beyond the frame's own bytes is refused before anything is stored.
      {"37 count past the frame", {}, HostFrame(37, {5, 1, 2}), {0x85, 0x30, 0x43, 0x00, 0x73}},
      {"37 after an error",
       {HostFrame(37, {5, 1, 2})},
       HostFrame(37, {1, 9}),
       {0x85, 0x2C, 0x01, 0x00, 0x2D}},
  };
  for (const auto& c : cases) {
    Fresh();
    // Replies to the preparing frames are not checked here; a preparation that stopped working
    // shows only through the row's own reply.
    for (const Bytes& b : c.before) Exchange(b);
    EXPECT_EQ(Exchange(c.frame), c.reply) << c.name;
    // These extra checks are chosen by the start of the row's name, so renaming a row can drop its
    // check without a failure. "33 state 16" does not match this prefix.
    if (std::string(c.name).rfind("33 state 2", 0) == 0) EXPECT_EQ(Engine().endFlag, 1);
    // Holds for both rows of code 37: after the bad count, even the well-formed single byte 9 is
    // answered with an error and not stored.
    if (std::string(c.name).rfind("37", 0) == 0) EXPECT_EQ(Ring().blocks[0].fillCount, 0) << c.name;
  }
}

TEST_F(EngineTest, PageReadsHoldOneReplyAndLeaveTheCursorOtherwise) {
  Open();
  EXPECT_EQ(Exchange({0x84, 0x90, 0x10, 0xA0}).size(), 7u);
  const uint16_t before = Pages().read.address;
  // 0x7C asks for 124 bytes, the largest read that fits: with length, header and checksum the
  // reply is 127 bytes, the most that seven length bits can express. Hence the first byte 0xFF,
  // which is 0x80 plus 0x7F.
  const Bytes full = Exchange({0x84, 0xB0, 0x7C, 0x2C});
  ASSERT_EQ(full.size(), 127u);
  EXPECT_EQ(full[0], 0xFF);
  EXPECT_EQ(Pages().read.address, before + 124);
  // One byte more gets no answer, and the cursor must stay put so that a host can repeat the read
  // with a smaller count.
  EXPECT_TRUE(Exchange({0x84, 0xB0, 0x7D, 0x2D}).empty());
  EXPECT_EQ(Pages().read.address, before + 124);
  EXPECT_EQ(Exchange(HostFrame(39, {0x01, 0x02})), kAck);
  const uint16_t at = Pages().read.address;
  // The same limit applies to reads through code 39, here with a count of 255.
  EXPECT_TRUE(Exchange(HostFrame(39, {0x03, 0xFF})).empty());
  EXPECT_EQ(Pages().read.address, at);
}

TEST_F(EngineTest, CrcReportsFinishedThenTheAccumulatorAgain) {
  Open();
  EXPECT_EQ(Exchange(HostFrame(32, {0, 1, 1, 0x00, 0x10})), kAck);
  EXPECT_EQ(Exchange(HostFrame(37, {3, 'a', 'b', 'c'})), kAck);
  // The same request sent twice gives complementary values: F3 A2 13 28 first, then 0C 5D EC D7.
  // Asking for the CRC therefore changes what the next request returns, and the order of these two
  // lines matters.
  EXPECT_EQ(Exchange({0x84, 0x80, 0x01, 0x81}), (Bytes{0x87, 0x28, 0xF3, 0xA2, 0x13, 0x28, 0xF8}));
  EXPECT_EQ(Exchange({0x84, 0x80, 0x01, 0x81}), (Bytes{0x87, 0x28, 0x0C, 0x5D, 0xEC, 0xD7, 0x54}));
  // The read CRC was not kept running: nothing was sent.
  EXPECT_EQ(Exchange({0x84, 0x80, 0x02, 0x82}), (Bytes{0x87, 0x28, 0x00, 0x00, 0x00, 0x00, 0x28}));
}

TEST_F(EngineTest, ConfigurationLoadEndsWithTheMeasurementStarted) {
  int starts = 0;
  // The hook's lambda captures nothing, so it reaches the local count through a static pointer,
  // which is set again on each run.
  static int* counter = nullptr;
  counter = &starts;
  Hooks().ccpInit = [] { ++*counter; };
  Open();
  EXPECT_EQ(Exchange({0x84, 0x90, 0x01, 0x91}), kAck);
  EXPECT_EQ(Dev().engineState, kEngineConfigurationLoad);
  EXPECT_EQ(Exchange({0x83, 0x84, 0x84}), kAck);
  EXPECT_EQ(Dev().engineState, kEngineIdle);
  EXPECT_EQ(starts, 1);
}

// Run mode 0 serves the engine's codes alone; the end of a firmware image programs the device,
// which starts again in run mode.
TEST_F(EngineTest, FirmwareImageInRunModeZero) {
  Open();
  ASSERT_EQ(Dev().runMode, 1);
  EXPECT_EQ(Exchange({0x84, 0x90, 0x06, 0x96}), kAck);
  EXPECT_EQ(Dev().runMode, 0);
  EXPECT_EQ(Exchange({0x83, 0x88, 0x88}), kRefuse);
  // A command server code goes to the engine too (and is refused there).
  EXPECT_EQ(Exchange(HostFrame(24, {})), kRefuse);
  // Counted just before the end-of-data frame, so the comparison below sees only the writes which
  // that frame causes.
  const size_t flashWrites = FlashLog().size();
  EXPECT_EQ(Exchange({0x83, 0x84, 0x84}), kAck);
  EXPECT_GT(FlashLog().size(), flashWrites);
  EXPECT_EQ(Dev().runMode, 1);
  EXPECT_EQ(Dev().engineState, kEngineIdle);
}

// Frames that arrive while a block is being sent go to the continuation handler.
TEST_F(EngineTest, ContinuationWhileBusy) {
  Open();
  // Busy is set by hand, which holds the session in the middle of a block without a real transfer.
  Dev().session[0].busy = 1;
  EXPECT_TRUE(Exchange({0x83, 0x84, 0x84}).empty());
  EXPECT_EQ(Dev().link[0].lastFrameGood, 1);  // offered again after the block
  Dev().session[0].busy = 0;
  Dev().engineState = kEngineDownload;
  // No new bytes are sent: the frame kept from the busy period is handled now, under the download
  // state set above, and then released.
  ServiceLink(Dev().link[0]);
  EXPECT_EQ(Engine().endFlag, 1);  // end of data without the push: the block was empty
  EXPECT_EQ(Dev().link[0].lastFrameGood, 0);
}

// --- companion --------------------------------------------------------------------------------

class CompanionTest : public yarrintest::YarrinDevice {
 protected:
  void SetUp() override {
    YarrinDevice::SetUp();
    InstallUnitHooks();
    Open();
    // Drops whatever was recorded on port 1 during start-up, so that the counts in the tests begin
    // at zero.
    Dev().port1Frames.clear();
  }
  // Counts exact matches since SetUp. Recorded frames carry no checksum byte although their length
  // includes it: {0x05, 0xD8, 0x00, 0x00} has four bytes and a length of five.
  static int Count(const Bytes& frame) {
    int n = 0;
    for (const Bytes& f : Dev().port1Frames) n += f == frame;
    return n;
  }
  static void Pass() { FirmwarePass(); }
};

TEST_F(CompanionTest, AnnouncementEnablesTheSecondLinkFiftyTicksLater) {
  EXPECT_TRUE(Exchange({0x03, 0xDC, 0xDC}).empty());
  EXPECT_EQ(Companion().state, kCompanionAnnounced);
  // Time alone changes nothing; the state is examined in a pass. At 30 ticks the delay is still
  // running, at 60 it is over.
  Tick(30);
  Pass();
  EXPECT_EQ(Companion().state, kCompanionAnnounced);
  Tick(30);
  Pass();
  EXPECT_EQ(Companion().state, kCompanionEnabled);
  EXPECT_EQ(Dev().secondLinkEnabled, 1);
  Tick(200);
  Pass();
  EXPECT_EQ(Count({0x05, 0xD8, 0x00, 0x00}), 1);
}

TEST_F(CompanionTest, StartRequestsEveryHundredTicksWhileNothingIsHeard) {
  // The passes fall at 101, 161 and 211 ticks. The middle one is only 60 ticks after the first
  // request and must add none; the last is 110 ticks after it and brings the second.
  Tick(101);
  Pass();
  EXPECT_EQ(Count({0x05, 0xDC, 0x00, 0x00}), 1);
  Tick(60);
  Pass();
  EXPECT_EQ(Count({0x05, 0xDC, 0x00, 0x00}), 1);
  Tick(50);
  Pass();
  EXPECT_EQ(Count({0x05, 0xDC, 0x00, 0x00}), 2);
}

TEST_F(CompanionTest, ConfigurationBitsFromLinkOne) {
  // The received 0xFD supplies bits 0 and 2, while bits 4 and 6 stay clear although 0xFD has them
  // set: 0xA8 becomes 0xAD, not 0xFD.
  Dev().configurationBytes[2] = 0xA8;
  // The frame enters byte by byte through the second port's receive routine, and is acted on only
  // when link 1 is serviced.
  for (uint8_t b : EncodeFrame(0x33, false, {0xFD})) Serial1ByteIn(b);
  ServiceLink(Dev().link[1]);
  EXPECT_EQ(Dev().configurationBytes[2], 0xAD);
  EXPECT_EQ(Count({0x03, 0xCC}), 1);
  for (uint8_t code : {0x31, 0x32}) {
    LinkContext& c = Dev().link[0];
    // Only the header is put in place, and the handler is called directly to check its return
    // value of 0 for these two codes.
    c.header = HeaderOf(code);
    EXPECT_EQ(CompanionFrame(c), 0) << int(code);
  }
}

// Link 1 has had no frame since the reset: a 0x33 or 0x36 takes nothing.
TEST_F(CompanionTest, CodesReadingLinkOneChangeNothingWithoutItsFrame) {
  // Four different nonzero values, so that clearing, copying or reordering the bytes would show.
  const uint8_t before[4] = {1, 2, 3, 4};
  std::copy(before, before + 4, Dev().configurationBytes);
  // These are codes 0x33 and 0x36 arriving on the host's link, so link 1's receive state stays
  // untouched.
  EXPECT_TRUE(Exchange({0x03, 0xCC, 0xCC}).empty());
  EXPECT_TRUE(Exchange({0x03, 0xD8, 0xD8}).empty());
  EXPECT_TRUE(std::equal(before, before + 4, Dev().configurationBytes));
  EXPECT_EQ(Count({0x03, 0xCC}), 0);
}

}  // namespace

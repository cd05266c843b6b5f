// The two CAN controllers: register model, identifier packing, initialisation, the hand-out of
// message objects, transmit, poll and wait over a scripted adapter, and the buffered slots.
#include <deque>

#include "FirmwareFixture.h"
#include "can/CanController.h"
#include "core/UnitHooks.h"

namespace yarrintest {
namespace {

using namespace yarrin;

// A scripted adapter: frames queued by the test are delivered one per receive when their
// identifier is the awaited one; transmits are recorded.
struct ScriptedBus {
  // Each entry pairs an identifier with its payload. A payload may be shorter than eight bytes:
  // the receive copies what is there and leaves the rest of the descriptor's data as it was.
  std::deque<std::pair<uint32_t, Bytes>> pending;
  std::vector<std::pair<uint32_t, Bytes>> sent;
  // Counts calls of the receive function, with or without a frame, so a test can tell how many
  // polls a wait made.
  int receives = 0;
};
ScriptedBus gBus;

int32_t ScriptOpen(const AdapterConfig&) { return 1; }
int32_t ScriptTransmit(MessageDescriptor& d) {
  gBus.sent.emplace_back(d.identifier, Bytes(d.data, d.data + 8));
  return 1;
}
int32_t ScriptReceive(MessageDescriptor& d) {
  ++gBus.receives;
  if (gBus.pending.empty()) return 0;
  auto [id, bytes] = gBus.pending.front();
  // The frame leaves the queue before its identifier is compared, so one that isn't awaited is
  // dropped and can't be delivered by a later poll.
  gBus.pending.pop_front();
  if (id != Can().awaitedIdentifier) return 0;
  std::copy(bytes.begin(), bytes.end(), d.data);
  d.tick = ReadTicks();
  d.identifier = id;
  return 1;
}
void ScriptClose() {}
constexpr AdapterFamily kScripted{ScriptOpen, ScriptTransmit, ScriptReceive, ScriptClose};

// An identifier as it lies in the firmware's records: most significant byte first.
uint32_t InMemory(uint32_t id) { return __builtin_bswap32(id); }

// Runs the device over the scripted adapter. gBus is global and outlives each test, so SetUp
// replaces it with an empty one. TearDown takes the append hook out again, because PollAndWait
// installs one.
class YarrinCan : public YarrinDevice {
 protected:
  void SetUp() override {
    YarrinDevice::SetUp();
    gBus = ScriptedBus{};
    SetFamilyOverride(&kScripted);
    InstallUnitHooks();
    Open();
  }
  void TearDown() override {
    SetAppendFrameHook(nullptr);
    YarrinDevice::TearDown();
  }
};

int gAppended = 0;
void CountAppend(MessageDescriptor&) { ++gAppended; }

TEST(YarrinCanPacking, IdentifiersAndBitTiming) {
  uint8_t o[16] = {};
  PackIdentifier(o, 0x18DA10F1, true);
  // An extended identifier is shifted left by three so that its 29 bits start at the top bit of
  // byte 2: 0x18DA10F1 << 3 = 0xC6D08788.
  EXPECT_EQ(Bytes(o + 2, o + 6), (Bytes{0xC6, 0xD0, 0x87, 0x88}));
  uint8_t s[16] = {};
  // Marks bytes 4 and 5 beforehand. A standard identifier fills just bytes 2 and 3, shifted left
  // by five: 0x7E8 << 5 = 0xFD00.
  s[4] = 0x5A;
  s[5] = 0xA5;
  PackIdentifier(s, 0x7E8, false);
  EXPECT_EQ(Bytes(s + 2, s + 6), (Bytes{0xFD, 0x00, 0x5A, 0xA5})) << "bytes 4, 5 left alone";

  struct Case {
    uint8_t selector, t0, t1;
  };
  // Selectors 0 and 7 have no timing of their own and are expected to give the same pair as
  // selector 2.
  for (const Case c : {Case{1, 0x01, 0x23}, Case{2, 0x01, 0x49}, Case{3, 0xC1, 0x34},
                       Case{7, 0x01, 0x49}, Case{0, 0x01, 0x49}}) {
    uint8_t t0 = 0, t1 = 0;
    BitTimingFor(c.selector, t0, t1);
    EXPECT_EQ(t0, c.t0) << int(c.selector);
    EXPECT_EQ(t1, c.t1) << int(c.selector);
  }
}

TEST_F(YarrinCan, InitialisationRunsOnceAndEachControlWriteIsTimed) {
  Regs().log.clear();
  InitCanController(1, 3, 1);
  EXPECT_EQ(Can().block[1][4], 0xC1);
  EXPECT_EQ(Can().block[1][5], 0x34);
  // Every object: transmit, eight bytes, extended from mode bit 0, bit 0 set.
  for (uint8_t n = 0; n < kMessageObjects; ++n)
    EXPECT_EQ(MessageObject(1, n)[kObjConfiguration], 0x8D) << int(n);
  // The log is compared whole, order included: each write of the control register must have its
  // own 0xAA, 0x55 pair directly before it, so one pair can't serve two writes.
  const std::vector<RegisterWrite> expected = {
      {Reg::TimedAccessRegister, 0xAA}, {Reg::TimedAccessRegister, 0x55},
      {Reg::CanControlRegister1, 0x00}, {Reg::TimedAccessRegister, 0xAA},
      {Reg::TimedAccessRegister, 0x55}, {Reg::CanControlRegister1, 0x00}};
  EXPECT_EQ(Regs().log, expected);

  Regs().log.clear();
  InitCanController(1, 3, 1);
  EXPECT_TRUE(Regs().log.empty()) << "same selector and mode: nothing";
  InitCanController(5, 1, 0);
  EXPECT_TRUE(Regs().log.empty()) << "no third controller";
  EXPECT_EQ(Can().block[0][5], 0) << "controller 0 untouched";

  Regs().log.clear();
  SuspendControllers();
  ResumeControllers();
  // Two calls, two controllers each, three writes per controller: 2 * 2 * 3 = 12. Entries 2, 5, 8
  // and 11 are therefore the control writes, the first two setting 0x10 and entry 8 taking it
  // back.
  ASSERT_EQ(Regs().log.size(), 12u);
  for (size_t i = 0; i < 12; i += 3) {
    EXPECT_EQ(Regs().log[i], (RegisterWrite{Reg::TimedAccessRegister, 0xAA}));
    EXPECT_EQ(Regs().log[i + 1], (RegisterWrite{Reg::TimedAccessRegister, 0x55}));
  }
  EXPECT_EQ(Regs().log[2], (RegisterWrite{Reg::CanControlRegister0, 0x10}));
  EXPECT_EQ(Regs().log[5], (RegisterWrite{Reg::CanControlRegister1, 0x10}));
  EXPECT_EQ(Regs().log[8], (RegisterWrite{Reg::CanControlRegister0, 0x00}));

  // The main cycle's pause and resume reach both controllers.
  PauseBus();
  EXPECT_EQ(ReadReg(Reg::CanControlRegister0) & 0x10, 0x10);
  EXPECT_EQ(ReadReg(Reg::CanControlRegister1) & 0x10, 0x10);
  ResumeBus();
  EXPECT_EQ(ReadReg(Reg::CanControlRegister0) & 0x10, 0);
  EXPECT_EQ(ReadReg(Reg::CanControlRegister1) & 0x10, 0);
}

TEST_F(YarrinCan, IdentifierFromMemoryGoesOutAndObjectsRunOut) {
  InitCanController(0, 2, 0);
  MessageDescriptor tx;
  // The identifier is handed over in the byte order of the records, and the descriptor must end up
  // with the plain value. Request 0 names object 0, while request 2 below draws from the shared
  // objects.
  ASSERT_TRUE(SetupTransmitMessage(tx, InMemory(0x7E0), 0, 0));
  EXPECT_EQ(tx.identifier, 0x7E0u);
  EXPECT_EQ(ObjectNumber(tx), 0);
  const uint8_t* o = MessageObject(0, 0);
  // 0x7E0 << 5 = 0xFC00, split over bytes 2 and 3.
  EXPECT_EQ(o[2], 0xFC);
  EXPECT_EQ(o[3], 0x00);
  EXPECT_EQ(o[kObjConfiguration] & 0xF8, 0x88) << "eight bytes, transmit";
  for (int i = 0; i < 8; ++i) tx.data[i] = static_cast<uint8_t>(0x10 + i);
  Tick(7);
  TransmitMessage(tx);
  ASSERT_EQ(gBus.sent.size(), 1u);
  EXPECT_EQ(gBus.sent[0].first, 0x7E0u);
  EXPECT_EQ(gBus.sent[0].second, (Bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
  EXPECT_EQ(tx.tick, Dev().tickCount.load());

  // Objects 2..14 are handed out once; after them every set-up is refused, 0 and 1 too.
  MessageDescriptor d;
  for (uint8_t n = 2; n <= 14; ++n) {
    ASSERT_TRUE(SetupTransmitMessage(d, InMemory(0x100 + n), 0, 2));
    EXPECT_EQ(ObjectNumber(d), n);
  }
  // A refused set-up must leave the descriptor alone, so the last good one is kept for comparison.
  const MessageDescriptor before = d;
  for (uint8_t request : {uint8_t{2}, uint8_t{0}, uint8_t{1}}) {
    EXPECT_FALSE(SetupTransmitMessage(d, InMemory(0x7DF), 0, request));
    EXPECT_FALSE(SetupReceiveMessage(d, InMemory(0x7DF), 0, request, 5));
    EXPECT_EQ(d.identifier, before.identifier);
    EXPECT_EQ(d.objectByte, before.objectByte);
  }
  EXPECT_TRUE(SetupTransmitMessage(d, InMemory(0x7DF), 1, 0)) << "the other controller has room";
  // The selector changes from 2 to 1 on purpose: with the same selector and mode the call would do
  // nothing and the objects would stay taken.
  InitCanController(0, 1, 0);
  EXPECT_TRUE(SetupTransmitMessage(d, InMemory(0x7DF), 0, 2)) << "initialisation frees them";
}

TEST_F(YarrinCan, PollAndWait) {
  InitCanController(0, 2, 0);
  MessageDescriptor rx;
  // Options 5 has bits 0 and 2 set. Bit 2 is the one that arms the object here, before any poll.
  ASSERT_TRUE(SetupReceiveMessage(rx, InMemory(0x7E8), 0, 1, 5));
  EXPECT_EQ(Can().awaitedIdentifier, 0x7E8u);
  EXPECT_EQ(rx.controlValue, kObjectArmed);
  EXPECT_EQ(ReadObjectControl(0, 1, 0xFF), kObjectArmed) << "option bit 2 arms at set-up";
  SetAppendFrameHook(CountAppend);
  gAppended = 0;

  // A frame: reported, re-armed, appended, stamped.
  Tick(40);
  gBus.pending.push_back({0x7E8, {1, 2, 3, 4, 5, 6, 7, 8}});
  Can().receiveTimeoutTicks = 100;
  EXPECT_EQ(WaitForMessage(rx), 1);
  EXPECT_EQ(Bytes(rx.data, rx.data + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ReadObjectControl(0, 1, 0xFF), kObjectArmed);
  EXPECT_EQ(gAppended, 1);
  EXPECT_EQ(Can().frameArrived, 1);
  EXPECT_EQ(Dev().activityFlag[0], 1);
  EXPECT_EQ(rx.tick, Dev().tickCount.load());

  // Bit 0 already set in the control register: reported and re-armed, nothing appended.
  WriteObjectControl(0, 1, kObjectArrived);
  // The queue is empty at this point, so the arrival reported below comes from the control
  // register and not from the adapter, which is still asked once.
  gBus.receives = 0;
  Can().receiveTimeoutTicks = 0;
  EXPECT_EQ(WaitForMessage(rx), 1);
  EXPECT_EQ(gBus.receives, 1);
  EXPECT_EQ(gAppended, 1);
  EXPECT_EQ(ReadObjectControl(0, 1, 0xFF), kObjectArmed);

  // Time-out 0 polls once; 100 polls until 100 ticks passed.
  gBus.receives = 0;
  EXPECT_EQ(WaitForMessage(rx), 0);
  EXPECT_EQ(gBus.receives, 1);
  Can().receiveTimeoutTicks = 100;
  const uint32_t start = Dev().tickCount.load();
  EXPECT_EQ(WaitForMessage(rx), 0);
  EXPECT_EQ(Dev().tickCount.load() - start, 100u);
  // The counter still holds the 1 from the poll with time-out 0. The wait then polls at elapsed
  // ticks 0 to 100, both ends included, which makes 101.
  EXPECT_EQ(gBus.receives, 1 + 101);

  // Another identifier is not delivered.
  gBus.pending.push_back({0x7E9, {9}});
  Can().receiveTimeoutTicks = 0;
  EXPECT_EQ(WaitForMessage(rx), 0);
  EXPECT_EQ(gAppended, 1);
}

TEST_F(YarrinCan, ObjectControlOutsideTheObjects) {
  // Object 15 and controller 2 are each one past the end. Writes there must be ignored and reads
  // must give 0, even with the mask 0xFF.
  WriteObjectControl(0, 15, 0x80);
  WriteObjectControl(2, 3, 0x80);
  EXPECT_EQ(ReadObjectControl(0, 15, 0xFF), 0);
  EXPECT_EQ(ReadObjectControl(2, 3, 0xFF), 0);
  // The last valid pair, controller 1 and object 14. The read returns the value under the mask:
  // 0xA1 & 0x01 = 1.
  WriteObjectControl(1, 14, 0xA1);
  EXPECT_EQ(ReadObjectControl(1, 14, 0x01), 1);
}

TEST_F(YarrinCan, BufferedSlotsFromAPoolOfFive) {
  InitCanController(0, 2, 0);
  MessageDescriptor rx[6];
  for (int i = 0; i < 5; ++i) {
    // Options 0x0C is bit 2, arm at once, plus bit 3, which asks for one of the five buffers.
    // Dropping bit 3, as in the 0x04 further down, needs no buffer.
    ASSERT_TRUE(SetupReceiveMessage(rx[i], InMemory(0x300 + i), 0, 2, 0x0C));
    EXPECT_EQ(rx[i].controlValue, kObjectArmedBuffered);
  }
  // The sixth buffered set-up is refused and its descriptor stays as it was.
  rx[5].identifier = 0x1234;
  EXPECT_FALSE(SetupReceiveMessage(rx[5], InMemory(0x305), 0, 2, 0x0C));
  EXPECT_EQ(rx[5].identifier, 0x1234u);
  EXPECT_EQ(rx[5].data, nullptr);
  EXPECT_TRUE(SetupReceiveMessage(rx[5], InMemory(0x305), 0, 2, 0x04)) << "unbuffered is fine";
  EXPECT_EQ(ReceivedFrameCount(rx[5]), 0);
  EXPECT_EQ(NextReceivedFrame(rx[5]), nullptr);

  // The last set-up awaits 0x305; set 0x304's slot up again so that it is the awaited one.
  ResetCanTables();
  InitCanController(0, 1, 0);
  MessageDescriptor b;
  ASSERT_TRUE(SetupReceiveMessage(b, InMemory(0x304), 0, 2, 0x0C));
  Can().receiveTimeoutTicks = 0;
  // Twelve frames go into a buffer for ten. Frames 10 and 11 are still reported by the wait but
  // not stored, so the first ten survive rather than the latest ten.
  for (int i = 0; i < 12; ++i) {
    gBus.pending.push_back({0x304, {static_cast<uint8_t>(i)}});
    EXPECT_EQ(WaitForMessage(b), 1);
  }
  EXPECT_EQ(ReceivedFrameCount(b), 10) << "a fill stops at ten";
  for (int i = 0; i < 10; ++i) {
    const uint8_t* f = NextReceivedFrame(b);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f[kObjData], i);
  }
  EXPECT_EQ(NextReceivedFrame(b), nullptr) << "nothing past the count";
  ResetReceiveBuffer(b);
  EXPECT_EQ(ReceivedFrameCount(b), 0);
  EXPECT_EQ(NextReceivedFrame(b), nullptr);
}

TEST_F(YarrinCan, HostConfiguresControllerZeroOnce) {
  // The low nibble of the first byte is the length of the whole frame, here 10, and the last byte
  // is the sum of the bytes between: 0x74 + 0x01 = 0x75.
  const Bytes first = {0x8A, 0x74, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x75};
  EXPECT_EQ(Exchange(first), kAck);
  EXPECT_EQ(Can().block[0][4], 0x01);
  EXPECT_EQ(Can().block[0][5], 0x23);
  EXPECT_EQ(Dev().canSettings[0], 1);
  // Selector 3 would give 0xC1, 0x34, so the unchanged 0x01, 0x23 below shows that the controller
  // was not set up a second time.
  const Bytes second = {0x8A, 0x74, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x77};
  EXPECT_EQ(Exchange(second), kAck);
  EXPECT_EQ(Can().block[0][4], 0x01) << "left as the first set it";
  EXPECT_EQ(Can().block[0][5], 0x23);
  EXPECT_EQ(Dev().canSettings[0], 3) << "the record still takes the bytes";
  // A short 29/0 is served without action.
  EXPECT_TRUE(Exchange({0x87, 0x74, 0x00, 0x01, 0x00, 0x00, 0x75}).empty());
}

}  // namespace
}  // namespace yarrintest

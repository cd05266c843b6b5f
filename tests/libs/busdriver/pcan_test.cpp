// The PCAN-USB family (type 5) through the exports, against the PCAN-USB stand-in: its receive
// thread and buffer, the pause from a send to the end of the next read, replies and the trace.
#include <unistd.h>

#include <filesystem>
#include <numeric>

#include "AdapterTestSupport.h"
#include "DriverFixture.h"
#include "pcan_standin.h"
#include "sim/SimEcu.h"
#include "win/messages.h"

namespace sevriktest {
namespace {

// Length is passed apart from the data, so a case can announce 200 bytes and still supply eight.
// The copy is bounded by data and not by length, so data must fit in DATA; bytes not supplied stay
// zero from the initialiser.
pcan::Message Raw(uint32_t id, uint8_t type, uint8_t length, std::vector<uint8_t> data) {
  pcan::Message m{};
  m.ID = id;
  m.MSGTYPE = type;
  m.LEN = length;
  std::copy(data.begin(), data.end(), m.DATA);
  return m;
}

class PcanTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    standin_ = win::LoadLibrary("dlls\\PCAN_USB.dll");
    ASSERT_NE(standin_, nullptr);
    ctl_ = win::GetProcAddressAs<pcan::PcanStandinControl_t>(standin_, "PcanStandinControl")();
    Reset();
    // Set after Reset, so this test's bus is the one in force by the time Open runs.
    ctl_->bus = bus_;
    Traced().clear();
    Batches().clear();
  }
  void TearDown() override {
    DriverTest::TearDown();  // the driver's unload joins its receive thread
    Reset();
    win::FreeLibrary(standin_);
  }
  void Reset() { win::GetProcAddressAs<pcan::PcanStandinReset_t>(standin_, "PcanStandinReset")(); }
  // The record is a member because the driver writes its answer into it: Channel1 becomes 0 after
  // a good open and -1 after a failed one, which tests check beside the return value of 1 or 0.
  uint32_t Open(uint32_t rate = 500000) {
    init_ = Init(5, 0, -1, rate);
    return Api().DR_Init_Device(&init_);
  }
  std::vector<std::string> Calls() {
    win::CriticalSectionLock lock(ctl_->lock);
    return ctl_->calls;
  }
  // Takes the same lock as Calls, because the driver's thread may be reading while a test queues a
  // frame.
  void Inject(const pcan::Message& m) {
    win::CriticalSectionLock lock(ctl_->lock);
    ctl_->inject.push_back(m);
  }

  win::HMODULE standin_ = nullptr;
  pcan::Control* ctl_ = nullptr;
  AdapterInitRecord init_{};
};

TEST_F(PcanTest, OpenUsesTheTimingWordOfTheRate) {
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {125000, "CAN_Init(796, 1)"}, {250000, "CAN_Init(284, 1)"}, {500000, "CAN_Init(28, 1)"},
      {800000, "CAN_Init(22, 1)"},  {1000000, "CAN_Init(20, 1)"}, {83333, "CAN_Init(28, 1)"},
  };
  // The 83333 row expects the same word, 28, as 500000: a rate without a timing word of its own
  // still opens.
  for (const auto& [rate, call] : cases) {
    SCOPED_TRACE(rate);
    ASSERT_EQ(Open(rate), 1u);
    EXPECT_EQ(orv::ByValue(init_.Channel1), 0);
    const auto calls = Calls();
    ASSERT_GE(calls.size(), 2u);
    // The log keeps growing over the repeated opens, so only its last two entries belong to this
    // rate.
    EXPECT_EQ(calls[calls.size() - 2], call);
    EXPECT_EQ(calls.back(), "CAN_ResetClient()");
  }
  // A status other than 0 fails the open.
  ctl_->status = 0x10;
  EXPECT_EQ(Open(), 0u);
  EXPECT_EQ(orv::ByValue(init_.Channel1), -1);
}

TEST_F(PcanTest, MissingEntryPointFailsTheOpenWithoutACall) {
  ExpectOpenFailsInEachVariant(5, {"pcan_noinit", "pcan_nostatus", "pcan_noread", "pcan_nowrite",
                                   "pcan_noreset", "pcan_noversion", "pcan_noclose"});
}

TEST_F(PcanTest, ThreadBuffersWhileIdleAndPausesFromASendUntilTheNextRead) {
  sim::SimEcuConfig cfg;
  cfg.channel = bus_;
  cfg.isoTp = false;
  sim::SimEcu ecu(cfg);
  ASSERT_EQ(Open(), 1u);
  Api().CreateNewTraceViewer(OnTrace);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(1, 5, 0), 1);
  ecu.SendBurst(0x321, 40);
  // Nothing is pumped during these 50 ms, so the 40 frames have to wait in the thread's buffer;
  // PumpFor then lets them reach OnTrace.
  LetTimePass(50);
  PumpFor(60);
  ASSERT_EQ(Traced().size(), 40u);
  EXPECT_EQ(orv::ByValue(Traced()[0].Id), 0x321u);
  EXPECT_EQ(Traced()[0].Channel, 0);
  EXPECT_EQ(Traced()[0].AdapterType, 5);

  // After a send the thread reads nothing...
  auto msg = Message(5, 0, 0x7E5, 0x7E4, {96, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  // Sampled once the send has returned, so a single read by the thread in the next 50 ms would
  // change the count.
  const uint32_t reads = ctl_->reads;
  LetTimePass(50);
  EXPECT_EQ(ctl_->reads.load(), reads);
  // ...until the next read has ended.
  msg->TimeoutMs = 5;
  // No reply comes, so the read gives up after its 5 ms timeout and returns 0. A read that finds
  // nothing must end the pause as well.
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 0);
  const uint32_t afterRead = ctl_->reads;
  LetTimePass(50);
  // More than 20 reads in 50 ms means one at least every 2.5 ms on average, which leaves room for
  // a slow scheduler.
  EXPECT_GT(ctl_->reads.load(), afterRead + 20);
}

TEST_F(PcanTest, FrameAfterTwentyThousandLandsInEntryZero) {
  sim::SimEcuConfig cfg;
  cfg.channel = bus_;
  cfg.bitRate = 1000000;
  cfg.isoTp = false;
  sim::SimEcu ecu(cfg);
  ASSERT_EQ(Open(1000000), 1u);
  Api().CreateNewTraceViewer(OnTrace);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(1, 5, 0), 1);  // the buffer starts empty here
  ecu.SendBurst(0x123, 20001);
  // 3000 ms for 20001 frames is about 150 microseconds each, or 150 bit times at 1000000 bit/s. At
  // 500000 it would be 75, fewer than a standard frame with eight data bytes needs.
  LetTimePass(3000);  // no pumping: nothing is drained
  PumpFor(50);
  // Frames 0 to 19999 fill the buffer and frame 20000 wraps to entry zero, so the drain reports
  // that one frame instead of 20001.
  ASSERT_EQ(Traced().size(), 1u);
  // The burst counts in bytes 0 to 3: the last frame is number 20000 from 0.
  const uint32_t counter =
      Traced()[0].Data[0] | Traced()[0].Data[1] << 8 | Traced()[0].Data[2] << 16;
  // 20000 is 0x4E20, so the data starts 0x20, 0x4E, 0. Byte 3 can be left out of the sum because
  // it is zero for so small a count.
  EXPECT_EQ(counter, 20000u);
}

TEST_F(PcanTest, UnplugEndsTheThread) {
  ASSERT_EQ(Open(), 1u);
  LetTimePass(20);
  ctl_->unplugged = true;
  // Gives a read already under way time to finish and the thread time to end; sampling at once
  // could count that last read as a failure.
  LetTimePass(20);
  const uint32_t reads = ctl_->reads;
  LetTimePass(100);
  EXPECT_EQ(ctl_->reads.load(), reads);
  Api().CloseDevice(5);  // joins a thread that has already ended
  EXPECT_EQ(Calls().back(), "CAN_Close()");
}

TEST_F(PcanTest, RepliesSingleMultiFrameAndQuirks) {
  sim::SimEcuConfig cfg;
  cfg.channel = bus_;
  cfg.requestId = 0x7E5;
  cfg.replyId = 0x7E4;
  cfg.reply = std::vector<uint8_t>(20);
  std::iota(cfg.reply.begin(), cfg.reply.end(), 0x40);
  sim::SimEcu ecu(cfg);
  ASSERT_EQ(Open(), 1u);
  // Opened before the request goes out, so that it also catches the flow control frame counted
  // below.
  auto monitor = Monitor(bus_);
  auto msg = Message(5, 0, 0x7E5, 0x7E4, {0x02, 0x10, 0x03, 0, 0, 0, 0, 0});
  msg->FlowControlId = 0x7E5;
  ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 1);
  // The reply comes back as raw frames with their protocol bytes. Its 20 bytes are split 6 + 7 + 7
  // over three frames, and three frames of 8 give 24, with 0x10, 0x21 and 0x22 at offsets 0, 8 and
  // 16.
  EXPECT_EQ(orv::ByValue(msg->Length), 24);
  EXPECT_EQ(msg->Data[0], 0x10);
  EXPECT_EQ(msg->Data[8], 0x21);
  EXPECT_EQ(msg->Data[16], 0x22);
  int flowControls = 0;
  for (const auto& f : Drain(*monitor))
    if (f.id == 0x7E5 && f.data[0] == 0x30) ++flowControls;
  EXPECT_EQ(flowControls, 1);

  struct Case {
    const char* name;
    std::vector<pcan::Message> frames;
    int32_t flowControl;
    int32_t length;
  };
  // With a flow control id, 0x10 starts a multi-frame reply: 13 bytes are 6 + 7, so two frames and
  // a length of 16. The other first bytes shown become the length themselves, 0x85 giving 133
  // where a signed byte would give -123. With id 0 the frame's own length counts, up to 8.
  const std::vector<Case> cases = {
      {"13 bytes after one consecutive frame",
       {Raw(0x7E4, 0, 8, {0x10, 13, 1, 2, 3, 4, 5, 6}),
        Raw(0x7E4, 0, 8, {0x21, 7, 8, 9, 10, 11, 12, 13})},
       0x7E5,
       16},
      {"first byte 0x85 is unsigned", {Raw(0x7E4, 0, 8, {0x85, 1, 2, 3, 4, 5, 6, 7})}, 0x7E5, 0x85},
      {"0x30 gives 48", {Raw(0x7E4, 0, 8, {0x30, 0, 0, 0, 0, 0, 0, 0})}, 0x7E5, 0x30},
      {"no flow control: the frame's length", {Raw(0x7E4, 0, 3, {0x02, 0x50, 0x03})}, 0, 3},
      {"hostile length takes 8 bytes", {Raw(0x7E4, 0, 200, {1, 2, 3, 4, 5, 6, 7, 8})}, 0, 8},
      {"other message types are ignored",
       {Raw(0x7E4, 7, 8, {9, 9, 9, 9, 9, 9, 9, 9}), Raw(0x7E4, 0, 2, {0x01, 0x55})},
       0,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& m : c.frames) Inject(m);
    auto r = Message(5, 0, 0x7E5, 0x7E4);
    std::memset(r->Data, 0xEE, sizeof r->Data);
    r->FlowControlId = c.flowControl;
    ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(r.get(), 0), 1);
    EXPECT_EQ(orv::ByValue(r->Length), c.length);
    // The 0xEE fill exposes any write past the frames. For 0x85 the length says 133, yet Data[8]
    // must be untouched, so Length is no count of valid bytes there. In the last case the index is
    // 16 although only one of the two frames is kept.
    EXPECT_EQ(r->Data[8 * c.frames.size()], 0xEE);  // nothing beyond the frames kept
  }
}

TEST_F(PcanTest, FirstFrameTakesAWaitAnswerAfterTenMilliseconds) {
  ASSERT_EQ(Open(), 1u);
  for (uint8_t answer : {0x30, 0x31, 0x32}) {
    SCOPED_TRACE(static_cast<int>(answer));
    // Queued before the send, because the call itself waits for this answer after its first frame;
    // 20 data bytes are too many for a single frame.
    Inject(Raw(0x7E4, 0, 8, {answer, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<uint8_t> request(20, 0x11);
    auto msg = Message(5, 0, 0x7E5, 0x7E4, request);
    msg->LeadByte = 0x2E;
    msg->FlowControlId = 0x7E5;
    const uint32_t start = win::GetTickCount();
    // 0x30 and 0x31 let the transfer go on and 0x32 ends it with 0. Only one answer is queued, so
    // after 0x31 the send must continue without a second one.
    EXPECT_EQ(Api().SendComplexMessageToCANChannel(*msg), answer == 0x32 ? 0 : 1);
    if (answer == 0x31) {
      EXPECT_GE(win::GetTickCount() - start, 10u);
    }
  }
}

TEST_F(PcanTest, J1939CollectionFindsNoSourceWithoutTableEntry) {
  ASSERT_EQ(Open(), 1u);
  ExpectRefusedSourcesNotFound(Api(), 5, 0, bus_);
}

TEST_F(PcanTest, SendsAndReadsReachTheTraceInBatchesOf51) {
  ASSERT_EQ(Open(), 1u);
  Api().CreateNewTraceViewer(OnTrace);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(1, 5, 0), 1);
  auto msg = Message(5, 0, 0x100, 0x7E4, {1});
  for (int i = 0; i < 102; ++i) ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  // 102 sends are exactly two full batches. The test neither pumps nor waits after the loop, so
  // both must have been delivered by the time the last send returns.
  EXPECT_EQ(Batches(), (std::vector<size_t>{51, 51}));
  EXPECT_EQ(Received().size(), 102u);
  EXPECT_EQ(Received()[0].StandardId, 3);
}

TEST_F(PcanTest, StatisticsAndDeviceInformation) {
  sim::SimEcuConfig cfg;
  cfg.channel = bus_;
  cfg.bitRate = 250000;
  cfg.isoTp = false;
  sim::SimEcu ecu(cfg);
  ASSERT_EQ(Open(250000), 1u);
  ecu.SendBurst(0x200, 3);
  LetTimePass(20);
  BusStatisticsRecord st{};
  Api().RequestBusStatustics(5, 0, &st);
  EXPECT_EQ(st.BitRate, 500000u);  // whatever was opened
  // The load moves in steps of 300. Only the step and a minimum of one are checked, not a figure
  // for the three frames sent.
  EXPECT_EQ(st.BusLoad % 300, 0u);
  EXPECT_GE(st.BusLoad, 300u);
  EXPECT_EQ(st.Active, 1);

  DeviceInfoRecord info{};
  info.AdapterType = 5;
  ASSERT_EQ(Api().GetDeviceInfo(&info), 1);
  const std::string version = "PCAN-USB stand-in 2.1";
  EXPECT_EQ(info.Online, 1);
  EXPECT_EQ(info.Text[0], 0);
  // Byte 0 is zero, byte 1 holds the length including these two bytes, and the text starts at byte
  // 2: 21 characters give 23.
  EXPECT_EQ(info.Text[1], version.size() + 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.Text + 2), version.size()), version);

  // The length byte counts the two placeholders too: a longer text is cut to 253 characters.
  for (size_t size : {253u, 254u, 255u}) {
    SCOPED_TRACE(size);
    std::string text(size, 'v');
    // The closing z marks the cut. 253 + 2 = 255 just fits the length byte, so z survives at 253
    // and must be gone at 254 and 255.
    text.back() = 'z';
    ctl_->version = text;
    DeviceInfoRecord longer{};
    longer.AdapterType = 5;
    // The device is not reopened between sizes, so the new text appears only if each call asks for
    // the version again.
    ASSERT_EQ(Api().GetDeviceInfo(&longer), 1);
    const size_t kept = std::min<size_t>(size, 253);
    EXPECT_EQ(longer.Text[0], 0);
    EXPECT_EQ(longer.Text[1], kept + 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(longer.Text + 2), kept),
              text.substr(0, kept));
  }
}

}  // namespace
}  // namespace sevriktest

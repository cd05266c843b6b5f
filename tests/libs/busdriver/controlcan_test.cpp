// The ControlCAN family (type 7) through the exports, against the ControlCAN stand-in: the open
// sequence, the receive thread and its ring, the hold from a send to the next read, replies,
// the J1939 receiver, statistics, device information and the trace.
#include <unistd.h>

#include <numeric>

#include "AdapterTestSupport.h"
#include "DriverFixture.h"
#include "controlcan_standin.h"
#include "sim/SimEcu.h"
#include "win/messages.h"

namespace sevriktest {
namespace {

// The length is separate from the data so that a frame can claim more than it holds, such as 250
// with eight bytes given. The caller must not pass more bytes than o.Data has room for; bytes not
// given stay 0.
controlcan::CanObj Raw(uint32_t id, uint8_t length, std::vector<uint8_t> data,
                       uint8_t extended = 0) {
  controlcan::CanObj o{};
  o.ID = id;
  o.ExternFlag = extended;
  o.DataLen = length;
  std::copy(data.begin(), data.end(), o.Data);
  return o;
}

// The source address in the requests built here. Frames sent by the driver are recognised by it in
// the low byte of their id.
constexpr uint8_t kHost = 0xF9;

class ControlCanTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // The test's own reference to the library keeps it loaded, and ctl_ valid, even after the
    // driver has let go of it.
    standin_ = win::LoadLibrary("dlls\\ControlCAN.dll");
    ASSERT_NE(standin_, nullptr);
    ctl_ = win::GetProcAddressAs<controlcan::ControlCanStandinControl_t>(
        standin_, "ControlCanStandinControl")();
    Reset();
    ctl_->bus = bus_;
    // Both lists outlive a single test, so frames traced by an earlier one would otherwise be
    // counted here.
    Traced().clear();
    Batches().clear();
  }
  void TearDown() override {
    DriverTest::TearDown();  // the driver's unload joins its receive thread
    // Needs the library still loaded, as it looks up its function through standin_; hence it comes
    // before FreeLibrary.
    Reset();
    win::FreeLibrary(standin_);
  }
  void Reset() {
    win::GetProcAddressAs<controlcan::ControlCanStandinReset_t>(standin_,
                                                                "ControlCanStandinReset")();
  }
  // The record is a member because the driver writes the opened channel back into it, and tests
  // read init_ after the call. Returns 1 on success.
  uint32_t Open(uint32_t rate = 500000) {
    init_ = Init(7, 0, -1, rate);
    return Api().DR_Init_Device(&init_);
  }
  // Returns a copy, so the caller compares it after the lock is released while the receive thread
  // may go on adding calls.
  std::vector<std::string> Calls() {
    win::CriticalSectionLock lock(ctl_->lock);
    return ctl_->calls;
  }
  // All frames go in under one lock, in order, so the receive thread cannot fetch the first before
  // the last is there.
  void Inject(std::initializer_list<controlcan::CanObj> frames) {
    win::CriticalSectionLock lock(ctl_->lock);
    for (const auto& f : frames) ctl_->inject.push_back(f);
  }
  sim::SimEcuConfig Ecu() {
    sim::SimEcuConfig c;
    c.channel = bus_;
    return c;
  }
  // A request for a group, sent by kHost: destination 0x00 gives the id 0x18EA00F9. The group
  // travels low byte first, so 0xFEEC becomes EC FE 00. The same record then serves for reading
  // the answer, with the destination as the peer.
  std::unique_ptr<BusMessageRecord> J1939Request(uint8_t destination, uint32_t pgn) {
    return Message(7, 0, static_cast<int32_t>(0x18EA0000u | (destination << 8) | kHost),
                   destination, {uint8_t(pgn), uint8_t(pgn >> 8), uint8_t(pgn >> 16)});
  }

  win::HMODULE standin_ = nullptr;
  controlcan::Control* ctl_ = nullptr;
  AdapterInitRecord init_{};
};

TEST_F(ControlCanTest, OpenSequenceAndRateTable) {
  struct Case {
    uint32_t rate;
    std::string reference;
    std::string init;
  };
  // The rate shows in two places: the reference word set before VCI_InitCAN, and the last numbers
  // but one of that call. The remaining arguments are the same for each rate.
  const std::vector<Case> cases = {
      {250000, "0x001C0008", "VCI_InitCAN(20, 0, 0, 0x0, 0xFFFFFFFF, 1, 0x01, 0x1C, 0)"},
      {100000, "0x00060007", "VCI_InitCAN(20, 0, 0, 0x0, 0xFFFFFFFF, 1, 0x00, 0x1C, 0)"},
      {1000000, "0x00060003", "VCI_InitCAN(20, 0, 0, 0x0, 0xFFFFFFFF, 1, 0x00, 0x14, 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    {
      // The expected list must start with this open's first call, so whatever was logged before it
      // is dropped.
      win::CriticalSectionLock lock(ctl_->lock);
      ctl_->calls.clear();
    }
    ASSERT_EQ(Open(c.rate), 1u);
    EXPECT_EQ(orv::ByValue(init_.Channel1), 0);
    // The order matters as much as the values: the rate's reference comes before VCI_InitCAN, the
    // zero reference after it, and the buffer is cleared once the channel has started.
    const std::vector<std::string> want = {
        "VCI_OpenDevice(20, 0, 0)",
        "VCI_SetReference(20, 0, 0, 0, " + c.reference + ")",
        c.init,
        "VCI_SetReference(20, 0, 0, 0, 0x00000000)",
        "VCI_StartCAN(20, 0, 0)",
        "VCI_ClearBuffer(20, 0, 0)",
    };
    EXPECT_EQ(Calls(), want);
    Api().CloseDevice(7);
    EXPECT_EQ(Calls().back(), "VCI_CloseDevice(20, 0)");
    Reset();
    // Set again after Reset, as in SetUp, before the next rate is opened.
    ctl_->bus = bus_;
  }
}

TEST_F(ControlCanTest, MissingEntryPointFailsTheOpenWithoutACall) {
  // Each name stands for a library folder lacking one entry point, for example
  // controlcan_noreceive. Removing them one at a time shows that every one of the twelve is
  // required for the open.
  std::vector<std::string> folders;
  for (const char* e :
       {"opendevice", "readboardinfo", "initcan", "startcan", "receive", "setreference", "resetcan",
        "clearbuffer", "getreceivenum", "closedevice", "transmit", "readerrinfo"})
    folders.push_back(std::string("controlcan_no") + e);
  ExpectOpenFailsInEachVariant(7, folders);
}

TEST_F(ControlCanTest, ThreadBuffersWhileIdleAndIsHeldFromASendUntilTheNextRead) {
  sim::SimEcuConfig cfg = Ecu();
  // The module sends bursts but answers no request, so the read further down finds no reply and
  // ends by its time-out.
  cfg.isoTp = false;
  sim::SimEcu ecu(cfg);
  ASSERT_EQ(Open(), 1u);
  Api().CreateNewTraceViewer(OnTrace);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(2, 7, 1), 1);
  ecu.SendBurst(0x321, 40);
  LetTimePass(50);
  PumpFor(100);
  // No read was asked for until now, so the frames can only have come through the receive thread.
  ASSERT_EQ(Traced().size(), 40u);
  EXPECT_EQ(Traced()[0].Channel, 1);
  EXPECT_EQ(Traced()[0].AdapterType, 7);
  EXPECT_EQ(Traced()[0].Tag, 1);

  auto msg = Message(7, 0, 0x7E5, 0x7E4, {96, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  // Taken after the send has returned, when the hold is already in force; from here the count must
  // stand still.
  const uint32_t polls = ctl_->polls;
  LetTimePass(50);
  EXPECT_EQ(ctl_->polls.load(), polls);  // held
  // A short time-out is enough: it is the read as such that lets the thread go on, even when it
  // returns 0.
  msg->TimeoutMs = 5;
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 0);
  const uint32_t afterRead = ctl_->polls;
  LetTimePass(50);
  // More than 20 polls in 50 ms means one at least every 2.5 ms on average.
  EXPECT_GT(ctl_->polls.load(), afterRead + 20);  // released by the read
}

TEST_F(ControlCanTest, RingWrapsAndAFullRingDrainsWhole) {
  sim::SimEcuConfig cfg = Ecu();
  // A standard frame with 8 bytes has at least 111 bits, so at 1 Mbit/s 20,001 of them take about
  // 2.2 s of bus time, inside the wait of 3000 ms. At 500000 they would take twice that.
  cfg.bitRate = 1000000;
  cfg.isoTp = false;
  sim::SimEcu ecu(cfg);
  ASSERT_EQ(Open(1000000), 1u);
  Api().CreateNewTraceViewer(OnTrace);
  // The frame after twenty thousand lands in entry 0.
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(0, 7, 0), 1);
  ecu.SendBurst(0x123, 20001);
  LetTimePass(3000);
  PumpFor(60);
  // The write index is also the count: after 20,001 frames it has passed the end once and stands
  // at 1, so a single frame is delivered.
  ASSERT_EQ(Traced().size(), 1u);
  // The burst numbers its frames from 0, low byte first. The last of 20,001 carries 20000, or
  // 0x4E20, in the bytes 20 4E 00.
  const uint32_t counter =
      Traced()[0].Data[0] | Traced()[0].Data[1] << 8 | Traced()[0].Data[2] << 16;
  EXPECT_EQ(counter, 20000u);

  // A full ring (19,999 frames: the index is also the count) reaches the callback whole, in
  // halves of the slot's buffer.
  Traced().clear();
  Batches().clear();
  // The most an emptied ring can show: with one frame more the index would return to 0 and read as
  // no frames.
  ecu.SendBurst(0x124, 19999);
  LetTimePass(3000);
  PumpFor(60);
  EXPECT_EQ(Traced().size(), 19999u);
  // Half of 18,139 is 9,069, so the 19,999 frames need at least three batches.
  for (size_t b : Batches()) EXPECT_LE(b, 18139u / 2);
}

TEST_F(ControlCanTest, UnplugEndsTheThread) {
  ASSERT_EQ(Open(), 1u);
  LetTimePass(20);
  ctl_->unplugged = true;
  // Gives the thread time to meet the failure and end before the polls are counted. A thread that
  // only paused would poll again during the 200 ms that follow.
  LetTimePass(20);
  const uint32_t polls = ctl_->polls;
  LetTimePass(200);
  EXPECT_EQ(ctl_->polls.load(), polls);
  DeviceInfoRecord info{};
  info.AdapterType = 7;
  EXPECT_EQ(Api().GetDeviceInfo(&info), 1);  // the board does not answer: an empty text
  EXPECT_EQ(info.Online, 1);
  // The text begins with its length, high byte first; this is the low byte.
  EXPECT_EQ(info.Text[1], 0);
}

TEST_F(ControlCanTest, RepliesSingleMultiFrameAndQuirks) {
  sim::SimEcuConfig cfg = Ecu();
  cfg.requestId = 0x7E5;
  cfg.replyId = 0x7E4;
  // Twenty bytes come as three frames with 6, 7 and 7 of them. The driver hands over whole frames,
  // so Length is 24 and the sequence bytes 0x21 and 0x22 stand at 8 and 16.
  cfg.reply = Counting(20, 0x40);
  sim::SimEcu ecu(cfg);
  ASSERT_EQ(Open(), 1u);
  // Opened before the send, so that the flow control sent during the read is recorded.
  auto monitor = Monitor(bus_);
  auto msg = Message(7, 0, 0x7E5, 0x7E4, {0x02, 0x10, 0x03, 0, 0, 0, 0, 0});
  msg->FlowControlId = 0x7E5;
  ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(msg->Length), 24);
  EXPECT_EQ(msg->Data[8], 0x21);
  EXPECT_EQ(msg->Data[16], 0x22);
  int flowControls = 0;
  // The request has the same id but begins with 0x02, so only flow controls are counted. One must
  // do for the whole reply.
  for (const auto& f : Drain(*monitor))
    if (f.id == 0x7E5 && f.data[0] == 0x30) ++flowControls;
  EXPECT_EQ(flowControls, 1);

  struct Case {
    const char* name;
    std::vector<controlcan::CanObj> frames;
    int32_t flowControl;
    int32_t length;
    uint8_t first;
  };
  // With a flow-control id the first byte is taken as the length: 0x30 gives 48 and 0x85 gives
  // 133. Without one the frame is plain data and counts 8, although the last row begins with 7.
  const std::vector<Case> cases = {
      {"two single frames in one batch: the later",
       {Raw(0x7E4, 8, {1}), Raw(0x7E4, 8, {2})},
       0,
       8,
       2},
      {"0x30 gives 48", {Raw(0x7E4, 8, {0x30})}, 0x7E5, 48, 0x30},
      {"first byte 0x85 is unsigned", {Raw(0x7E4, 8, {0x85})}, 0x7E5, 0x85, 0x85},
      {"hostile length takes 8 bytes", {Raw(0x7E4, 250, {7, 1, 2, 3, 4, 5, 6, 7})}, 0, 8, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Frames and receiveExtra are set under one lock. If the thread could run in between, it
      // might take the first frame alone, and the first case needs both in one batch.
      win::CriticalSectionLock lock(ctl_->lock);
      for (const auto& f : c.frames) ctl_->inject.push_back(f);
      ctl_->receiveExtra = 5000;  // more than asked for
    }
    auto r = Message(7, 0, 0x7E5, 0x7E4);
    std::memset(r->Data, 0xEE, sizeof r->Data);
    r->FlowControlId = c.flowControl;
    ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(r.get(), 0), 1);
    EXPECT_EQ(orv::ByValue(r->Length), c.length);
    EXPECT_EQ(r->Data[0], c.first);
    // Only eight bytes may be written, also where Length says 48 or 133; the fill behind them must
    // remain.
    EXPECT_EQ(r->Data[8], 0xEE);
  }
}

TEST_F(ControlCanTest, FirstFrameTakesAWaitAnswerAfterTenMilliseconds) {
  ASSERT_EQ(Open(), 1u);
  // No simulated module is present, so this 0x31 is the only answer the first frame can get.
  // Twenty data bytes do not fit one frame, so the send depends on that answer.
  Inject({Raw(0x7E4, 8, {0x31})});
  auto msg = Message(7, 0, 0x7E5, 0x7E4, std::vector<uint8_t>(20, 0x11));
  msg->LeadByte = 0x2E;
  msg->FlowControlId = 0x7E5;
  const uint32_t start = win::GetTickCount();
  EXPECT_EQ(Api().SendComplexMessageToCANChannel(*msg), 1);
  // Only a lower limit is checked, as a busy machine can lengthen the wait but not shorten it.
  EXPECT_GE(win::GetTickCount() - start, 10u);
}

TEST_F(ControlCanTest, J1939ConnectionBroadcastAndAcknowledgement) {
  sim::SimEcuConfig cfg = Ecu();
  cfg.isoTp = false;
  cfg.j1939 = true;
  cfg.sourceAddress = 0x00;
  // Both groups are longer than the 8 bytes of one frame, so they need the transport protocol: 9
  // bytes make two packets, 20 bytes make three.
  cfg.groups[0xFEEC] = Counting(9, 0x30);
  cfg.groups[0xFEE5] = Counting(20, 0x80);
  cfg.bamPacketMs = 5;
  sim::SimEcu ecu(cfg);
  ASSERT_EQ(Open(), 1u);
  auto monitor = Monitor(bus_);

  // Request to send of 9 bytes: clear to send, two transfers, end of message.
  auto req = J1939Request(0x00, 0xFEEC);
  ASSERT_EQ(Api().J1939SendSimpleMessage(*req), 1);
  auto reply = J1939Request(0x00, 0xFEEC);
  ASSERT_EQ(Api().J1939ReadSpecific(reply.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(reply->Length), 9);
  EXPECT_EQ(std::vector<uint8_t>(reply->Data, reply->Data + 9), cfg.groups[0xFEEC]);
  EXPECT_EQ(ecu.ClearToSendReceived(), 1);
  EXPECT_EQ(ecu.EndOfMessageAcks(), (std::vector<uint32_t>{0xFEEC}));
  std::vector<vbus::Frame> ours;
  for (const auto& f : Drain(*monitor))
    if ((f.id & 0xFF) == kHost) ours.push_back(f);
  // The request, the clear to send and the end of message. The last goes to address 00 from F9 and
  // starts with 0x13.
  ASSERT_EQ(ours.size(), 3u);
  EXPECT_EQ(ours[2].id, 0x1CEC00F9u);
  EXPECT_EQ(ours[2].data[0], 0x13);

  // A broadcast announcement of 20 bytes: no clear to send, no acknowledgement.
  auto global = J1939Request(0xFF, 0xFEE5);
  ASSERT_EQ(Api().J1939SendSimpleMessage(*global), 1);
  auto bam = J1939Request(0x00, 0xFEE5);
  bam->TransmitId = 0xFEE5;  // the group awaited
  ASSERT_EQ(Api().J1939ReadMessage(bam.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(bam->Length), 20);
  EXPECT_EQ(std::vector<uint8_t>(bam->Data, bam->Data + 20), cfg.groups[0xFEE5]);
  // The counts run on from the first exchange, so 1 means that the broadcast added none.
  EXPECT_EQ(ecu.ClearToSendReceived(), 1);
  EXPECT_EQ(ecu.EndOfMessageAcks().size(), 1u);

  // An acknowledgement from the awaited address.
  Inject({Raw(0x18E8F900, 8, {1, 0xFF, 0xFF, 0xFF, 0xF9, 0xEE, 0xFE, 0}, 1)});
  auto ack = J1939Request(0x00, 0xFEEE);
  ack->TransmitId = 0xFEEE;
  // 232 is 0xE8, the group byte of an acknowledgement, which tells the caller this is not the
  // requested data. The 1 in the first byte means a negative answer.
  EXPECT_EQ(Api().J1939ReadMessage(ack.get(), 0), 232);
  EXPECT_EQ(ack->Data[0], 1);
}

TEST_F(ControlCanTest, J1939OversizeAnnouncementIsRefused) {
  ASSERT_EQ(Open(), 1u);
  // D0 07 is 0x07D0 = 2000, above the 1785 bytes that 255 packets of 7 can carry.
  Inject({Raw(0x1CECF905, 8, {0x10, 0xD0, 0x07, 255, 255, 0xEC, 0xFE, 0x00}, 1)});  // 2000 bytes
  auto monitor = Monitor(bus_);
  auto rec = J1939Request(0x05, 0xFEEC);
  rec->TransmitId = 0xFEEC;
  // Nothing else arrives after the refusal, so the read runs until this time is over.
  rec->TimeoutMs = 300;
  EXPECT_EQ(Api().J1939ReadMessage(rec.get(), 0), 0);
  EXPECT_EQ(orv::ByValue(rec->Length), 0);
  EXPECT_TRUE(Drain(*monitor).empty());  // no clear to send
}

TEST_F(ControlCanTest, J1939CollectionFindsNoSourceWithoutTableEntry) {
  ASSERT_EQ(Open(), 1u);
  ExpectRefusedSourcesNotFound(Api(), 7, 0, bus_);
}

TEST_F(ControlCanTest, StatisticsAndDeviceInformation) {
  ASSERT_EQ(Open(250000), 1u);
  Inject({Raw(0x100, 8, {1}), Raw(0x101, 8, {2}), Raw(0x102, 8, {3})});
  // Lets the receive thread fetch the three frames before the statistics are asked for.
  LetTimePass(20);
  BusStatisticsRecord st{};
  Api().RequestBusStatustics(7, 0, &st);
  EXPECT_EQ(st.BusLoad, 900u);
  EXPECT_EQ(st.BitRate, 250000u);

  ctl_->hardwareType = "ABCDEFGHIJKLMNO";
  ctl_->serial = "123456";
  DeviceInfoRecord info{};
  info.AdapterType = 7;
  ASSERT_EQ(Api().GetDeviceInfo(&info), 1);
  EXPECT_EQ(info.Online, 1);
  // The line has 33 characters and the stored length is 2 more. Of the 15 characters of the
  // hardware type only the first nine appear.
  EXPECT_EQ(orv::LoadBE16(info.Text), 35u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.Text + 2), 33),
            "HW Type: ABCDEFGHI\rSerial: 123456");
}

TEST_F(ControlCanTest, ClosedFamilyRefusesTrace) {
  // The viewer exists, so the 0 below comes from the adapter not being open.
  Api().CreateNewTraceViewer(OnTrace);
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(0, 7, 0), 0);
}

}  // namespace
}  // namespace sevriktest

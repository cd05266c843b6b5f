// The Vector family (type 6) against the XL driver stand-in: binding, the two-port open over every
// CAN channel, the bit-31 rule, reads, statistics from the load port and the failed-transmit rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "AdapterTestSupport.h"
#include "DriverFixture.h"
#include "process.h"
#include "vector_standin.h"
#include "win/hooks.h"
#include "win/library.h"

namespace sevriktest {
namespace {

namespace fs = std::filesystem;

// True when a logged call begins with the prefix. rfind with position 0 can match only at the
// start, so text after the prefix does not matter.
bool Logged(const std::vector<std::string>& calls, const std::string& prefix) {
  return std::any_of(calls.begin(), calls.end(),
                     [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

class VectorTest : public testing::Test {
 protected:
  void SetUp() override {
    lib_ = win::LoadLibrary("dlls\\vcndrvms.dll");
    ASSERT_NE(lib_, nullptr);
    reset_ = win::GetProcAddressAs<xl::VectorStandinReset_t>(lib_, "VectorStandinReset");
    control_ = win::GetProcAddressAs<xl::VectorStandinControl_t>(lib_, "VectorStandinControl")();
    // Reset before the bus names are set, so that the names survive it. Each entry of buses stands
    // for one CAN channel of the simulated device.
    reset_();
    bus_ = TestChannel();
    control_->buses = {bus_, bus_ + "-b"};
    Received().clear();
    driver_ = std::make_unique<Driver>();
    ASSERT_TRUE(driver_->Ok());
    Api().YarrinRcvCallBack(OnReceive);
  }
  void TearDown() override {
    // Closing needs the driver and the reset needs the library, so the steps run in this order and
    // FreeLibrary is last.
    if (driver_) Api().CloseDevice(6);
    driver_.reset();
    reset_();
    win::FreeLibrary(lib_);
  }
  const SevrikApi& Api() { return *driver_->operator->(); }
  // The first rate is fixed at 500000. Without further arguments no second channel is asked for.
  uint32_t Open(AdapterInitRecord* init, int32_t ch2 = -1, uint32_t rate2 = 0) {
    *init = Init(6, 0, ch2, 500000, rate2);
    return Api().DR_Init_Device(init);
  }

  win::HMODULE lib_ = nullptr;
  xl::VectorStandinReset_t reset_ = nullptr;
  xl::Control* control_ = nullptr;
  std::string bus_;
  std::unique_ptr<Driver> driver_;
};

TEST_F(VectorTest, BothChannelsTakeTheLastRateAndTheirOwnPorts) {
  AdapterInitRecord init{};
  // The channels ask for 500000 and 250000, and both are expected to end up with 250000, the rate
  // given last.
  ASSERT_EQ(Open(&init, 0, 250000), 1u);
  EXPECT_NE(orv::ByValue(init.Channel1), -1);
  EXPECT_NE(orv::ByValue(init.Channel2), -1);
  EXPECT_NE(orv::ByValue(init.Channel1), orv::ByValue(init.Channel2));
  EXPECT_EQ(control_->channelRates, (std::vector<uint32_t>{250000, 250000}));
  // The mask 3 has bits 0 and 1 set, one for each of the two buses.
  EXPECT_TRUE(Logged(control_->calls, "xlOpenPort(3, 1024, 3, 1)"));  // access mask: both channels
  EXPECT_TRUE(Logged(control_->calls, "xlCanSetChannelAcceptance(" + std::to_string(init.Channel1) +
                                          ", 3, 2024, 0, 1)"));
}

TEST_F(VectorTest, BitThirtyOneMarksTwentyNineBitIdentifiers) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  auto peer = Monitor(bus_);
  auto msg = Message(6, 0, 0x18DA10F1, 0x18DAF110, {0x02, 0x10, 0x03});
  ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  // The library is given 0x18DA10F1 with bit 31 added, 0x98DA10F1, logged in decimal. On the bus
  // and in the receive callback the identifier appears without that bit; the extended flag and
  // StandardId 0 carry the information instead.
  EXPECT_TRUE(Logged(control_->calls, "xlCanTransmit(" + std::to_string(init.Channel1) +
                                          ", 3, 1, " + std::to_string(0x18DA10F1u | 0x80000000u) +
                                          ", 8)"));
  auto sent = Drain(*peer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, 0x18DA10F1u);
  EXPECT_TRUE(sent[0].flags & vbus::kExtended);
  ASSERT_EQ(Received().size(), 1u);
  EXPECT_EQ(orv::ByValue(Received()[0].Id), 0x18DA10F1u);
  EXPECT_EQ(Received()[0].StandardId, 0);
  // A received frame has bit 31 cleared before it is compared.
  peer->Send(vbus::MakeFrame(0x18DAF110, {0x03, 0x50, 0x03, 0}, vbus::kExtended));
  ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(msg->Length), 3);
  EXPECT_EQ(orv::ByValue(Received().back().Id), 0x18DAF110u);
}

TEST_F(VectorTest, ReplyFirstBytes) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  auto peer = Monitor(bus_);
  // 0x05: a single frame of 5.
  auto msg = Message(6, 0, 0x7E0, 0x7E8);
  // Six data bytes are sent, but the length must be the 5 announced by the first byte.
  peer->Send(vbus::MakeFrame(0x7E8, {0x05, 0x62, 1, 2, 3, 4}));
  ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(msg->Length), 5);
  // 0x11 with FlowControlId 0: a first frame; flow control to identifier 0, then the time-out.
  msg = Message(6, 0, 0x7E0, 0x7E8);
  msg->FlowControlId = 0;
  msg->TimeoutMs = 300;
  // 0x11 0x20 announces 0x120, or 288 bytes, of which no more than this first frame arrives, so
  // the read has to wait out its 300 ms.
  peer->Send(vbus::MakeFrame(0x7E8, {0x11, 0x20, 0x62, 1, 2, 3, 4, 5}));
  Drain(*peer);
  const uint32_t start = win::GetTickCount();
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 0);
  // Unsigned subtraction keeps the elapsed time right even if the tick counter wraps between the
  // two readings.
  EXPECT_GE(win::GetTickCount() - start, 300u);
  auto fc = Drain(*peer);
  ASSERT_EQ(fc.size(), 1u);
  EXPECT_EQ(fc[0].id, 0u);
  EXPECT_EQ(fc[0].data[0], 0x30);
  // Endless first frames never pass the area.
  msg->TimeoutMs = 50;
  // Each of these frames announces 4095 bytes and none completes the message, so the read must
  // give up with 0 although there is always more to read.
  for (int i = 0; i < 1500; ++i) peer->Send(vbus::MakeFrame(0x7E8, {0x1F, 0xFF, 0x62}));
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 0);
}

TEST_F(VectorTest, FirstFrameAnsweredWithWaitFails) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  auto ecu = Monitor(bus_);
  vbus::Port* raw = ecu.get();
  // Plays the receiving unit: a frame on 0x7E0 whose high nibble is 1, a first frame of any
  // length, is answered at once with 0x31, the flow status for wait. The lambda holds the bare
  // pointer, so ecu has to outlive the send.
  ecu->SetListener([raw](const vbus::Frame& f) {
    if (f.id == 0x7E0 && (f.data[0] & 0xF0) == 0x10)
      raw->Send(vbus::MakeFrame(0x7E8, {0x31, 0, 0, 0, 0, 0, 0, 0}));
  });
  // 20 bytes do not fit one frame, which forces the first frame the listener waits for.
  auto msg = Message(6, 0, 0x7E0, 0x7E8, Counting(20));
  msg->LeadByte = 0x2E;
  msg->FlowControlId = 0x7E0;
  EXPECT_EQ(Api().SendComplexMessageToCANChannel(*msg), 0);
}

TEST_F(VectorTest, LoadPortStatisticsAndFailedTransmit) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  auto peer = Monitor(bus_);
  for (int i = 0; i < 4; ++i) peer->Send(vbus::MakeFrame(0x100, {1}));
  BusStatisticsRecord st{};
  Api().RequestBusStatustics(6, 0, &st);
  EXPECT_EQ(orv::ByValue(st.BusLoad), 20u);  // 4 frames in the load queue, times 5
  EXPECT_EQ(orv::ByValue(st.BitRate), 500000u);
  // The first request emptied the load queue, so a second one without traffic in between must give
  // 0.
  Api().RequestBusStatustics(6, 0, &st);
  EXPECT_EQ(orv::ByValue(st.BusLoad), 0u);  // silent since
  // A device reporting more events than offered is taken at the offer.
  control_->extraReported = 5000;
  // The frame has another identifier than the expected 0x7E8, so the read must end with 0. With
  // 5000 events too many reported, the driver may look only at as many as it offered room for.
  peer->Send(vbus::MakeFrame(0x100, {0x02, 0x50, 0x03}));
  auto msg = Message(6, 0, 0x7E0, 0x7E8);
  msg->TimeoutMs = 20;
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 0);
  control_->extraReported = 0;
  // A failed transmit: the adapter counts as closed.
  control_->failing = {"xlCanTransmit"};
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 0);
  // The simulated library works again from here on. That the next send and the trace start are
  // still refused shows that the driver itself now treats the adapter as closed.
  control_->failing.clear();
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 0);
  Api().CreateNewTraceViewer(OnTrace);
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(0, 6, 0), 0);
}

TEST_F(VectorTest, J1939TransferByRequestToSend) {
  const sim::SimEcuConfig cfg = J1939TransferUnit(bus_);
  sim::SimEcu ecu(cfg);
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  ExpectJ1939Transfer(Api(), 6, ecu, cfg);
}

TEST_F(VectorTest, J1939CollectionFindsNoSourceWithoutTableEntry) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  ExpectRefusedSourcesNotFound(Api(), 6, 0, bus_);
}

TEST_F(VectorTest, TracePollsTheChannelTable) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  Traced().clear();
  Batches().clear();
  Api().CreateNewTraceViewer(OnTrace);
  // Started before the burst is sent, so the frames are waiting for the trace when the pumping
  // begins.
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(0, 6, 0), 1);
  auto peer = Monitor(bus_);
  for (int i = 0; i < 1500; ++i) peer->Send(vbus::MakeFrame(0x200, {uint8_t(i)}));
  PumpFor(200);
  // 1500 frames do not fit one batch of 1023. Apart from that bound the test asks just for a
  // non-empty trace with the right first record, not for a complete one.
  for (size_t b : Batches()) EXPECT_LE(b, 1023u);
  ASSERT_FALSE(Traced().empty());
  EXPECT_EQ(orv::ByValue(Traced()[0].Id), 0x200u);
  EXPECT_EQ(Traced()[0].AdapterType, 6);
}

TEST(VectorLibrary, MissingLibraryShowsTheBoxOnEachAttempt) {
  const fs::path out = fs::current_path();
  DriverPath();
  const std::string dir = orvtest::MakeTempDir("novector");
  fs::create_directories(fs::path(dir) / "dlls");
  // Just the Kvaser library is linked into the new dlls folder, so the look-up of vcndrvms.dll has
  // to fail there.
  fs::create_symlink(out / "dlls" / "canlib32.so", fs::path(dir) / "dlls" / "canlib32.so");
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  {
    Driver driver;
    ASSERT_TRUE(driver.Ok());
    // Two rounds with the same driver: the failed load must be tried again and show its box again,
    // not be remembered silently.
    for (int attempt = 0; attempt < 2; ++attempt) {
      win::ScriptMessageBoxAnswer(win::IDOK, "XL Driver");
      AdapterInitRecord init = Init(6, 0, -1, 500000);
      EXPECT_EQ(driver->DR_Init_Device(&init), 0u);
      const auto boxes = win::TakeMessageBoxLog();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, "Dynamic XL Driver Library - not found (vcndrvms.dll)");
      EXPECT_EQ(boxes[0].caption, "XL API");
      EXPECT_EQ(boxes[0].type & win::MB_ICONMASK, win::MB_ICONWARNING);
    }
  }
  ASSERT_EQ(::chdir(out.c_str()), 0);
}

TEST(VectorLibrary, EachMissingNameGivesZeroWithoutABox) {
  const fs::path out = fs::current_path();
  DriverPath();
  // In these folders the open has to fail without a message, in contrast to the test above, where
  // the whole library is absent and a box appears.
  for (const char* folder :
       {"vector_noxlcantransmit", "vector_noxlmostasyncgeneratebusload", "vector_noxlopendriver"}) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(::chdir((out / "variants" / folder).c_str()), 0);
    {
      // The inner block ends the driver's life before the current folder changes back.
      Driver driver;
      ASSERT_TRUE(driver.Ok());
      AdapterInitRecord init = Init(6, 0, -1, 500000);
      EXPECT_EQ(driver->DR_Init_Device(&init), 0u);
      EXPECT_EQ(orv::ByValue(init.Channel1), -1);
      auto msg = Message(6, 0, 0x7E0, 0x7E8, {1});
      // After the failed open a send must be refused as well.
      EXPECT_EQ(driver->SendSimpleMessageToCANChannel(*msg), 0);
    }
    ASSERT_EQ(::chdir(out.c_str()), 0);
    EXPECT_TRUE(win::TakeMessageBoxLog().empty());
  }
}

}  // namespace
}  // namespace sevriktest

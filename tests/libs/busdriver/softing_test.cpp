// The Softing family (types 8 and 9) against the layer-2 library stand-ins: binding by plain and
// decorated names, board and chip set-up, sends, reads from the event FIFO and the trace timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AdapterTestSupport.h"
#include "DriverFixture.h"
#include "sim/SimEcu.h"
#include "softing_standin.h"
#include "win/library.h"

namespace sevriktest {
namespace {

// Compares whole log entries, arguments included, so one changed argument makes the count 0. The
// cast turns the signed result of std::count into the unsigned type the tests compare with.
size_t CountOf(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

// Builds an event whose length is the number of bytes given. Nothing checks that they fit the
// event's array, so callers pass at most 8.
softing::Event MakeEvent(uint32_t id, std::vector<uint8_t> data, uint8_t channel = 1) {
  softing::Event e{};
  e.id = id;
  e.channel = channel;
  e.length = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), e.data);
  return e;
}

// Runs each test once per adapter type. The parameter picks the library, and type 9 opens two
// channels where type 8 opens one.
class SoftingTest : public testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override {
    type_ = GetParam();
    lib_ = win::LoadLibrary(type_ == 8 ? "dlls\\canusb.dll" : "dlls\\cancard.dll");
    ASSERT_NE(lib_, nullptr);
    auto control =
        win::GetProcAddressAs<softing::SoftingStandinControl_t>(lib_, "SoftingStandinControl");
    reset_ = win::GetProcAddressAs<softing::SoftingStandinReset_t>(lib_, "SoftingStandinReset");
    // Both look-ups are checked before either function is called; control_ is only set after the
    // reset.
    ASSERT_TRUE(control && reset_);
    reset_();
    control_ = control();
    bus_ = TestChannel();
    // Names of parameterised tests contain a slash, which is replaced here before the name is used
    // for the two buses.
    for (char& c : bus_)
      if (c == '/') c = '_';
    control_->bus[0] = bus_ + "-1";
    control_->bus[1] = bus_ + "-2";
    // These collectors are shared by the tests of the process, so records of an earlier test must
    // be cleared before the driver can add new ones.
    Traced().clear();
    Batches().clear();
    Received().clear();
    driver_ = std::make_unique<Driver>();
    ASSERT_TRUE(driver_->Ok());
    Api().YarrinRcvCallBack(OnReceive);
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT ended SetUp early, so each member is tested before use.
    // The order matters: the driver goes before the library it works with.
    if (driver_) Api().CloseDevice(type_);
    driver_.reset();
    if (reset_) reset_();
    if (lib_) win::FreeLibrary(lib_);
  }
  const SevrikApi& Api() { return *driver_->operator->(); }
  std::vector<std::string>& Calls() { return control_->calls; }
  // Fills the caller's record as well as opening, so that the test can read the channel numbers
  // the driver writes back. Type 8 asks for no second channel (-1), type 9 asks for 0.
  uint32_t Open(AdapterInitRecord* init, uint32_t rate1 = 500000, uint32_t rate2 = 500000) {
    *init = Init(type_, 0, type_ == 9 ? 0 : -1, rate1, rate2);
    return Api().DR_Init_Device(init);
  }

  uint8_t type_ = 8;
  win::HMODULE lib_ = nullptr;
  softing::SoftingStandinReset_t reset_ = nullptr;
  softing::Control* control_ = nullptr;
  std::string bus_;
  std::unique_ptr<Driver> driver_;
};

TEST_P(SoftingTest, OpenSetsUpBoardAndChips) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init, 250000, 125000), 1u);
  EXPECT_EQ(orv::ByValue(init.Channel1), 0);
  // Type 9 asked for second channel 0 and gets 1 back, the number that sends use to reach the
  // second chip.
  EXPECT_EQ(orv::ByValue(init.Channel2), type_ == 9 ? 1 : -1);
  const std::string board =
      type_ == 8 ? "INIPC_initialize_board(65535, 10)"
                 : "INIPC_initialize_board(65535, " + std::to_string(0x1680005) + ")";
  ASSERT_FALSE(Calls().empty());
  // The order is part of the check: the board is initialised before any other call, and the chip
  // is started after the timing, acceptance and output settings.
  EXPECT_EQ(Calls()[0], board);
  EXPECT_EQ(CountOf(Calls(), "CANPC_initialize_chip(2, 1, 8, 7, 0)"), 1u);
  EXPECT_EQ(CountOf(Calls(), "CANPC_set_acceptance(0, 0, 0, 0)"), 1u);
  EXPECT_EQ(CountOf(Calls(), "CANPC_set_output_control(-1)"), 1u);
  EXPECT_EQ(CountOf(Calls(), "CANPC_initialize_chip2(4, 1, 8, 7, 0)"), type_ == 9 ? 1u : 0u);
  EXPECT_EQ(Calls().back(), "CANPC_start_chip()");
}

TEST_P(SoftingTest, ChipTimingByBitRate) {
  struct Case {
    uint32_t rate;
    const char* timing;
  };
  // In five rows the rate times the first value times (1 + third + fourth) is 8000000: 500000 * 1
  // * 16, 250000 * 2 * 16, 800000 * 1 * 10. 100000 is expected to get the same values as 500000.
  const Case cases[] = {{1000000, "1, 1, 4, 3, 0"}, {800000, "1, 1, 6, 3, 0"},
                        {500000, "1, 1, 8, 7, 0"},  {100000, "1, 1, 8, 7, 0"},
                        {250000, "2, 1, 8, 7, 0"},  {125000, "4, 1, 8, 7, 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // Cleared for each rate, since the same timing text may come from an earlier round: 500000 and
    // 100000 share theirs.
    Calls().clear();
    AdapterInitRecord init{};
    ASSERT_EQ(Open(&init, c.rate, c.rate), 1u);
    EXPECT_EQ(CountOf(Calls(), std::string("CANPC_initialize_chip(") + c.timing + ")"), 1u);
    if (type_ == 9)
      EXPECT_EQ(CountOf(Calls(), std::string("CANPC_initialize_chip2(") + c.timing + ")"), 1u);
    Api().CloseDevice(type_);
  }
}

TEST_P(SoftingTest, FailingSetUpStepsFailTheOpenAndCloseTheBoard) {
  for (const char* step :
       {"CANPC_reset_board", "CANPC_get_version", "CANPC_enable_timestamps", "CANPC_start_chip"}) {
    SCOPED_TRACE(step);
    // The reset clears the call log, so that one INIPC_close_board is counted per round, and also
    // the bus names, which is why bus[0] is set again.
    reset_();
    control_->bus[0] = bus_ + "-1";
    control_->failing = {step};
    AdapterInitRecord init{};
    EXPECT_EQ(Open(&init), 0u);
    EXPECT_EQ(orv::ByValue(init.Channel1), -1);
    EXPECT_EQ(CountOf(Calls(), "INIPC_close_board()"), 1u);
    // After the failed open a send must be refused too, which shows that the adapter was not left
    // half open.
    auto msg = Message(type_, 0, 0x7E0, 0x7E8, {2, 0x10, 3});
    EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 0);
  }
  // A failing timing call does not fail the open.
  reset_();
  control_->bus[0] = bus_ + "-1";
  // A contrast to the steps above: this call is allowed to fail and the open still reports 1.
  control_->failing = {"CANPC_initialize_chip"};
  AdapterInitRecord init{};
  EXPECT_EQ(Open(&init), 1u);
}

TEST_P(SoftingTest, SendsGoToTheChannelOfTheRecord) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  auto mon1 = Monitor(bus_ + "-1"), mon2 = Monitor(bus_ + "-2");
  auto msg = Message(type_, 0, 0x7E0, 0x7E8, {2, 0x10, 3});
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  auto got = Drain(*mon1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 0x7E0u);
  EXPECT_EQ(got[0].dlc, 8);
  // The three bytes given are padded with zeros to a full frame of 8.
  EXPECT_EQ(Bytes(got[0]), std::vector<uint8_t>({2, 0x10, 3, 0, 0, 0, 0, 0}));
  // The receive callback also reports what the driver itself sent, not just frames from the bus.
  ASSERT_EQ(Received().size(), 1u);
  EXPECT_EQ(orv::ByValue(Received()[0].Id), 0x7E0u);

  msg->Channel = 1;
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);  // type 8: nothing sent
  EXPECT_EQ(Drain(*mon2).size(), type_ == 9 ? 1u : 0u);
  // Channel 2 sends nothing and reports success.
  Calls().clear();
  msg->Channel = 2;
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  EXPECT_EQ(Drain(*mon1).size() + Drain(*mon2).size(), 0u);
  // Searches for the bare name, so a send through a function whose name merely begins with
  // CANPC_send_data is caught as well.
  for (const std::string& c : Calls()) EXPECT_EQ(c.find("CANPC_send_data"), std::string::npos) << c;
}

TEST_P(SoftingTest, ReadReplyReassemblesAndAnswersTheFirstFrame) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  control_->inject.push_back(MakeEvent(0x100, {1, 2, 3}));  // another identifier: skipped
  // 0x10 0x0A announces 10 bytes. The first frame carries 6 of them and the next one 4, so the
  // message is complete after two frames. The area keeps both frames whole, leading bytes and
  // padding included, hence the length of 16.
  control_->inject.push_back(MakeEvent(0x7E8, {0x10, 0x0A, 0x62, 1, 2, 3, 4, 5}));
  control_->inject.push_back(MakeEvent(0x7E8, {0x21, 6, 7, 8, 9, 0, 0, 0}));
  control_->injectKinds = {1, 1, 1};
  auto msg = Message(type_, 0, 0x7E0, 0x7E8);
  // Set apart from the request identifier 0x7E0, so that the 2017 in the log proves which field
  // the flow control uses.
  msg->FlowControlId = 0x7E1;
  Calls().clear();
  ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(msg->Length), 16);
  EXPECT_EQ(Area(*msg, 16),
            std::vector<uint8_t>({0x10, 0x0A, 0x62, 1, 2, 3, 4, 5, 0x21, 6, 7, 8, 9, 0, 0, 0}));
  EXPECT_EQ(CountOf(Calls(), "CANPC_send_data(2017, 0, 8)"), 1u);  // flow control on 0x7E1

  // A device reporting more than 8 bytes gives 8.
  control_->reportedLength = 200;
  control_->inject.push_back(MakeEvent(0x7E8, {0x03, 0x7F, 0x22, 0x31}));
  control_->injectKinds = {1};
  ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 1);
  // For a single frame the length is the count in its first byte, not whole frames as in the
  // reassembled reply above.
  EXPECT_EQ(orv::ByValue(msg->Length), 3);
  ASSERT_FALSE(Received().empty());
  EXPECT_EQ(Received().back().Length, 8);
}

TEST_P(SoftingTest, RepeatedFirstFramesStayInsideTheArea) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  // 0x1F 0xFF announces 4095 bytes. Were the 2000 frames appended one after another they would
  // come to 16000 bytes; the final length of 8 shows that they are not.
  for (int i = 0; i < 2000; ++i) {
    control_->inject.push_back(MakeEvent(0x7E8, {0x1F, 0xFF, 0x62, 1, 2, 3, 4, 5}));
    control_->injectKinds.push_back(1);
  }
  auto msg = Message(type_, 0, 0x7E0, 0x7E8);
  msg->FlowControlId = 0x7E1;
  msg->TimeoutMs = 50;
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 0);
  EXPECT_EQ(orv::ByValue(msg->Length), 8);  // each first frame starts the message again
}

TEST_P(SoftingTest, TraceFloodGivesAtMost1023RecordsPerReadingPhase) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  for (int i = 0; i < 3000; ++i) {
    control_->inject.push_back(MakeEvent(0x200 + (i % 16), {static_cast<uint8_t>(i)}));
    // Kinds alternate, even events standard and odd ones extended, which is what the StandardId
    // checks on records 0 and 1 rely on.
    control_->injectKinds.push_back(i % 2 ? softing::kEventExtended : softing::kEventStandard);
  }
  Api().CreateNewTraceViewer(OnTrace);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(0, type_, 0), 1);
  PumpFor(400);
  ASSERT_EQ(Traced().size(), 3000u);
  // With at most 1023 records in a batch, 3000 events need at least three batches, and the total
  // above shows that none was lost between them.
  for (size_t b : Batches()) EXPECT_LE(b, 1023u);
  EXPECT_EQ(Traced()[0].StandardId, 1);
  EXPECT_EQ(Traced()[1].StandardId, 0);
  EXPECT_EQ(Traced()[5].Data[0], 5);
  Api().StopCanTraceLogThreadEx(type_);
  PumpFor(60);
}

TEST_P(SoftingTest, DeviceInfoText) {
  DeviceInfoRecord info{};
  info.AdapterType = type_;
  // Asked before the open: the result is 0, yet the manufacturer line is written all the same.
  EXPECT_EQ(Api().GetDeviceInfo(&info), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.Text)), "Manufacturer  : Softing AG\r");
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  info.Channel = 0;
  EXPECT_EQ(Api().GetDeviceInfo(&info), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.Text)),
            "Manufacturer  : Softing AG\rSerial Number : 4711\rHW version    : A.B\r"
            "FW version    : 2.03\rSW version    : 1.05\r");
  BusStatisticsRecord st{};
  Api().RequestBusStatustics(type_, 0, &st);
  EXPECT_EQ(orv::ByValue(st.BitRate), 500000u);
}

TEST_P(SoftingTest, ReceiveFrameTakesTheWantedIdentifier) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  Api().CreateNewTraceViewer(OnTrace);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(0, type_, 0), 1);
  control_->inject.push_back(MakeEvent(0x100, {9, 9}));
  control_->inject.push_back(MakeEvent(0x3C1, {1, 2, 3, 4, 5, 6, 7, 8}));
  control_->injectKinds = {1, 1};
  uint8_t buf[8] = {};
  // No messages are pumped in this test, so the batches checked below come from this call itself
  // and not from the trace timer. The skipped 0x100 frame still reaches the trace.
  ASSERT_EQ(Api().QuenbyGetSimpleMessageFromCAN(0x3C1, buf, 0), 1);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8}));
  // Each data event went to the slot's callback on its own.
  ASSERT_EQ(Batches().size(), 2u);
  EXPECT_EQ(Batches()[0], 1u);
  EXPECT_EQ(orv::ByValue(Traced()[0].Id), 0x100u);
  ASSERT_FALSE(Received().empty());
  EXPECT_EQ(orv::ByValue(Received().back().Id), 0x3C1u);
  // Nothing with the identifier: 0 after the 2000 ms.
  EXPECT_EQ(Api().QuenbyGetSimpleMessageFromCAN(0x3C1, buf, 0), 0);
}

TEST_P(SoftingTest, J1939TransferByRequestToSend) {
  constexpr uint8_t kHost = 0xF9;
  const sim::SimEcuConfig cfg = J1939TransferUnit(bus_ + "-1");
  sim::SimEcu ecu(cfg);
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  // Attached before the transfer, so that it sees the host's frames from the first one on.
  auto monitor = Monitor(bus_ + "-1");
  ExpectJ1939Transfer(Api(), type_, ecu, cfg);
  std::vector<vbus::Frame> ours;
  for (const auto& f : Drain(*monitor))
    if ((f.id & 0xFF) == kHost) ours.push_back(f);
  ASSERT_EQ(ours.size(), 3u);
  // In J1939 the low byte of the identifier is the sender, here 0xF9, and the byte above it the
  // destination, here 0. 0xEC marks connection management, and control byte 0x13 is the
  // end-of-message acknowledgement that closes the transfer.
  EXPECT_EQ(ours[2].id, 0x1CEC00F9u);
  EXPECT_EQ(ours[2].data[0], 0x13);
}

TEST_P(SoftingTest, J1939CollectionFindsNoSourceWithoutTableEntry) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  ExpectRefusedSourcesNotFound(Api(), type_, 0, bus_ + "-1");
}

INSTANTIATE_TEST_SUITE_P(Types, SoftingTest, testing::Values(uint8_t{8}, uint8_t{9}));

TEST(SoftingVariants, EachMissingNameFailsTheOpen) {
  ExpectOpenFailsInEachVariant(8, {"softing_usb_noread", "softing_usb_noreinitialize",
                                   "softing_usb_nodefine", "softing_usb_noboard"});
  ExpectOpenFailsInEachVariant(9, {"softing_card_nosend2", "softing_card_noack2",
                                   "softing_card_nointerface", "softing_card_nochip2"});
}

}  // namespace
}  // namespace sevriktest

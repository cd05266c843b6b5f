// The CANdo family (type 0) against the CANdo stand-in: where the library is found, the open
// sequence, the cyclic receive buffer, replies, J1939, statistics and the trace timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AdapterTestSupport.h"
#include "DriverFixture.h"
#include "cando_standin.h"
#include "process.h"
#include "sim/SimEcu.h"
#include "win/library.h"

namespace sevriktest {
namespace {

namespace fs = std::filesystem;

// Matches the entire recorded text, arguments included, so a call with other arguments is not
// counted.
size_t CountOf(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

// The program folder's dlls/ (the test executable's folder) made to hold the stand-in or not, and
// a system folder of the test's own.
class CANdoTest : public testing::Test {
 protected:
  void SetUp() override {
    out_ = fs::current_path();
    // The driver looks in the program folder, which need not be the current one. Removing the link
    // here makes each test begin without a library there, even if an earlier run left one; the
    // error code keeps a missing link from being a failure.
    programDlls_ = fs::path(win::GetProgramFolder()) / "dlls";
    std::error_code ec;
    fs::remove(programDlls_, ec);
    system_ = orvtest::MakeTempDir("cando-system");
    ::setenv("ORV_SYSTEM_DIR", system_.c_str(), 1);
    // The fixture keeps its own handle for the whole test, so control_ and reset_ stay valid when
    // the driver is unloaded.
    lib_ = win::LoadLibrary("dlls\\CANdo.dll");
    ASSERT_NE(lib_, nullptr);
    control_ = win::GetProcAddressAs<cando::CANdoStandinControl_t>(lib_, "CANdoStandinControl")();
    reset_ = win::GetProcAddressAs<cando::CANdoStandinReset_t>(lib_, "CANdoStandinReset");
    reset_();
    bus_ = TestChannel();
    control_->bus = bus_;
    // These lists are function-local statics shared by all tests in the process, so records of an
    // earlier test would otherwise be counted.
    Traced().clear();
    Batches().clear();
    Received().clear();
  }
  // The order matters: the device is closed while the driver is still loaded, and reset_ is called
  // before FreeLibrary because its code lives in that library.
  void TearDown() override {
    if (driver_) Api().CloseDevice(0);
    driver_.reset();
    std::error_code ec;
    fs::remove(programDlls_, ec);
    ::unsetenv("ORV_SYSTEM_DIR");
    reset_();
    win::FreeLibrary(lib_);
  }
  // A link instead of a copy lets the driver reach the same library file as the fixture, so
  // control_ sees the calls the driver makes.
  void InProgramFolder() { fs::create_directory_symlink(out_ / "dlls", programDlls_); }
  // Kept out of SetUp so that a test can decide what the folders hold before or after the driver
  // is loaded.
  void Load() {
    driver_ = std::make_unique<Driver>();
    ASSERT_TRUE(driver_->Ok());
    Api().YarrinRcvCallBack(OnReceive);
  }
  const SevrikApi& Api() { return *driver_->operator->(); }
  uint32_t Open(uint32_t rate = 500000) {
    AdapterInitRecord init = Init(0, 0, -1, rate);
    return Api().DR_Init_Device(&init);
  }
  std::vector<std::string>& Calls() { return control_->calls; }

  fs::path out_, programDlls_;
  std::string system_;
  win::HMODULE lib_ = nullptr;
  cando::Control* control_ = nullptr;
  cando::CANdoStandinReset_t reset_ = nullptr;
  std::string bus_;
  std::unique_ptr<Driver> driver_;
};

TEST_F(CANdoTest, OpenSequenceAndRateTable) {
  InProgramFolder();
  Load();
  struct Case {
    uint32_t rate;
    const char* args;
  };
  // 83333 expects the same arguments as 500000, and rate 0 has a row of its own.
  const Case cases[] = {{500000, "0, 0, 7, 7, 2, 0"}, {83333, "0, 0, 7, 7, 2, 0"},
                        {0, "0, 7, 7, 7, 2, 0"},      {1000000, "0, 0, 2, 2, 2, 0"},
                        {250000, "0, 1, 7, 7, 2, 0"}, {125000, "0, 3, 7, 7, 2, 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // Drops the calls that closing the previous round's device recorded, since the whole list is
    // compared and one extra or reordered call fails the test.
    Calls().clear();
    ASSERT_EQ(Open(c.rate), 1u);
    const std::vector<std::string> expected = {
        "CANdoOpen()",         std::string("CANdoSetBaudRate(") + c.args + ")",
        "CANdoSetMode(0)",     "CANdoSetFilters(0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0)",
        "CANdoFlushBuffers()", "CANdoSetState(1)"};
    EXPECT_EQ(Calls(), expected);
    Api().CloseDevice(0);
  }
  EXPECT_EQ(Api().GetCANdoReadError(), 0);
  EXPECT_EQ(Api().GetCANdoWriteError(), 0);
}

TEST_F(CANdoTest, LibraryFromTheSystemFolderAndRetriesWhenMissing) {
  Load();
  EXPECT_EQ(Open(), 0u);  // neither folder holds it
  EXPECT_TRUE(Calls().empty());
  // Puts the library in the folder ORV_SYSTEM_DIR names. The driver instance is still the one
  // whose first open failed, so success shows that a missing library is not remembered as a
  // failure.
  fs::copy_file(out_ / "dlls" / "CANdo.so", fs::path(system_) / "CANdo.so");
  EXPECT_EQ(Open(), 1u);  // a later open tries again
}

// Unlike a missing library, one that was found but lacks an entry point settles the matter for
// this driver instance: the second open fails although a complete library is now in the program
// folder.
TEST_F(CANdoTest, IncompleteLibraryIsNeverLoadedAgain) {
  fs::copy_file(out_ / "variants" / "cando_notransmit" / "CANdo.so",
                fs::path(system_) / "CANdo.so");
  Load();
  EXPECT_EQ(Open(), 0u);
  InProgramFolder();  // a complete library now: still refused
  EXPECT_EQ(Open(), 0u);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(CANdoTest, OneFrameReplyWithoutFlowControl) {
  InProgramFolder();
  Load();
  ASSERT_EQ(Open(), 1u);
  auto peer = Monitor(bus_);
  // The leading 0x12 has the form of an ISO-TP first frame, which would normally call for flow
  // control. With FlowControlId 0 the eight bytes must come back unchanged and unanswered.
  peer->Send(vbus::MakeFrame(0x7E8, {0x12, 1, 2, 3, 4, 5, 6, 7}));
  auto msg = Message(0, 0, 0x7E0, 0x7E8);
  msg->FlowControlId = 0;
  // Empties the peer's queue so that anything found after the read was sent during it.
  Drain(*peer);
  ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(msg->Length), 8);
  EXPECT_EQ(Area(*msg, 8), std::vector<uint8_t>({0x12, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(Drain(*peer).empty());  // no flow control went out
  EXPECT_EQ(CountOf(Calls(), "CANdoTransmit(0, 2016, 0, 8)"), 0u);
}

TEST_F(CANdoTest, MultiFrameReplyIsAnsweredAndBounded) {
  InProgramFolder();
  Load();
  ASSERT_EQ(Open(), 1u);
  sim::SimEcuConfig cfg;
  cfg.channel = bus_;
  cfg.requestId = 0x7E0;
  cfg.replyId = 0x7E8;
  cfg.reply = Counting(20, 0x40);
  sim::SimEcu ecu(cfg);
  auto msg = Message(0, 0, 0x7E0, 0x7E8, {0x02, 0x10, 0x03});
  msg->FlowControlId = 0x7E0;
  ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 1);
  // Twenty bytes need a first frame with 6 and two consecutive frames with 7 each. Length counts
  // the raw frames, 3 * 8 = 24, so Data[0] is the first frame's 0x10 and Data[8] the next frame's
  // 0x21.
  EXPECT_EQ(orv::ByValue(msg->Length), 24);
  EXPECT_EQ(msg->Data[0], 0x10);
  EXPECT_EQ(msg->Data[8], 0x21);
}

TEST_F(CANdoTest, FullBufferIsWalkedOnceAndAWildWriteIndexGivesNothing) {
  InProgramFolder();
  Load();
  ASSERT_EQ(Open(), 1u);
  Api().CreateNewTraceViewer(OnTrace);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(0, 0, 0), 1);
  auto peer = Monitor(bus_);
  // One frame more than the 2048 entries overwrites frame 0. The identifiers stay within 0x100 to
  // 0x5FF, so none matches the awaited 0x7FF and the read walks the whole buffer until its
  // timeout.
  for (uint32_t i = 0; i < 2049; ++i)
    peer->Send(vbus::MakeFrame(0x100 + (i % 0x500), {uint8_t(i), uint8_t(i >> 8)}));
  auto msg = Message(0, 0, 0x7E0, 0x7FF);
  msg->TimeoutMs = 20;
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 0);
  PumpFor(30);
  // The reads' records: every entry of the full buffer once; the first frame was overwritten.
  ASSERT_EQ(Traced().size(), 2048u);
  EXPECT_EQ(Traced()[0].Data[0], 1);
  // The last frame has i = 2048 = 0x800, whose low byte is 0.
  EXPECT_EQ(Traced().back().Data[0], uint8_t(2048));

  // An index of 5000 lies outside the 2048 entries. The next frame does carry the awaited
  // identifier, so a result of 0 shows that the buffer was not read by that index.
  control_->writeIndexOverride = 5000;
  peer->Send(vbus::MakeFrame(0x7FF, {0x01, 0x50}));
  msg->TimeoutMs = 20;
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 0);
  Api().StopCanTraceLogThreadEx(0);
  PumpFor(30);
}

TEST_F(CANdoTest, TimeStampsAndStatistics) {
  InProgramFolder();
  Load();
  ASSERT_EQ(Open(0), 1u);  // the stand-in runs this row at 62500
  Api().CreateNewTraceViewer(OnTrace);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(0, 0, 0), 1);
  // The witness supplies the frame's bus time, from which the expected stamp is computed
  // independently of the driver.
  auto peer = Monitor(bus_, 62500), witness = Monitor(bus_, 62500);
  LetTimePass(37);
  peer->Send(vbus::MakeFrame(0x18FEF100, {1, 2, 3}, vbus::kExtended));
  auto seen = Drain(*witness);
  ASSERT_EQ(seen.size(), 1u);
  PumpFor(30);
  ASSERT_EQ(Traced().size(), 1u);
  // 25.6 us units, rounded to the nearest ms.
  const uint64_t stamp = static_cast<uint64_t>(seen[0].timeUs) * 10 / 256;
  EXPECT_EQ(orv::ByValue(Traced()[0].TimeMs), (stamp * 256 + 5000) / 10000);
  EXPECT_EQ(Traced()[0].StandardId, 0);
  Api().StopCanTraceLogThreadEx(0);
  PumpFor(30);
  BusStatisticsRecord st{};
  Api().RequestBusStatustics(0, 0, &st);
  EXPECT_EQ(orv::ByValue(st.BusLoad), 0u);  // bit rate 0: no division
  EXPECT_EQ(orv::ByValue(st.BitRate), 0u);
}

TEST_F(CANdoTest, J1939TransferByRequestToSend) {
  InProgramFolder();
  Load();
  // Nine bytes do not fit one 8-byte frame, which forces the transfer into two packets. The same
  // configuration later supplies the expected bytes.
  const sim::SimEcuConfig cfg = J1939TransferUnit(bus_);
  sim::SimEcu ecu(cfg);
  ASSERT_EQ(Open(), 1u);
  ExpectJ1939Transfer(Api(), 0, ecu, cfg);
}

TEST_F(CANdoTest, J1939CollectionFindsNoSourceWithoutTableEntry) {
  InProgramFolder();
  Load();
  ASSERT_EQ(Open(), 1u);
  // The helper creates and removes a node on bus_ for each source, so the test only has to provide
  // an open adapter.
  ExpectRefusedSourcesNotFound(Api(), 0, 0, bus_);
}

TEST_F(CANdoTest, TraceTimerDeliversAndStops) {
  InProgramFolder();
  Load();
  ASSERT_EQ(Open(), 1u);
  Api().CreateNewTraceViewer(OnTrace);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(3, 0, 0), 1);
  auto peer = Monitor(bus_);
  for (int i = 0; i < 30; ++i) peer->Send(vbus::MakeFrame(0x321, {uint8_t(i)}));
  PumpFor(50);
  ASSERT_EQ(Traced().size(), 30u);
  EXPECT_EQ(Traced()[0].StandardId, 1);
  EXPECT_EQ(Traced()[29].Data[0], 29);
  Api().StopCanTraceLogThreadEx(0);
  PumpFor(30);
  // Sent after the stop and followed by a full pumping period, so a timer still running would
  // raise the count above 30.
  peer->Send(vbus::MakeFrame(0x321, {1}));
  PumpFor(50);
  EXPECT_EQ(Traced().size(), 30u);
  // The slot is free again for a new start.
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(3, 0, 0), 1);
}

}  // namespace
}  // namespace sevriktest

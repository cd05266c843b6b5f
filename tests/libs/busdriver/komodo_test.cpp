// The Komodo family (type 3) against the Komodo stand-in: the lazy binding with its version check,
// both channels, write retries, the information text, statistics and J1939.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "AdapterTestSupport.h"
#include "DriverFixture.h"
#include "komodo_standin.h"
#include "win/library.h"

namespace sevriktest {
namespace {

namespace fs = std::filesystem;

// Because rfind looks only at position 0, a call counts only when it starts with the prefix. A
// bare function name therefore counts that call whatever its arguments, while "c_km_acquire(2,
// 448)" also pins them.
size_t CountPrefix(const std::vector<std::string>& calls, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(
      calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

class KomodoTest : public testing::Test {
 protected:
  void SetUp() override {
    lib_ = win::LoadLibrary("dlls\\komodo.dll");
    ASSERT_NE(lib_, nullptr);
    reset_ = win::GetProcAddressAs<komodo::KomodoStandinReset_t>(lib_, "KomodoStandinReset");
    control_ =
        win::GetProcAddressAs<komodo::KomodoStandinControl_t>(lib_, "KomodoStandinControl")();
    // The reset comes before the bus names are set. VersionCheckBeforeAnyCall follows the same
    // order and names bus[0] again after its own reset.
    reset_();
    bus_ = TestChannel();
    // The two channels sit on differently named buses, so a frame seen on the "-b" bus can only
    // have gone out through the second one.
    control_->bus[0] = bus_;
    control_->bus[1] = bus_ + "-b";
    Received().clear();
    driver_ = std::make_unique<Driver>();
    ASSERT_TRUE(driver_->Ok());
    Api().YarrinRcvCallBack(OnReceive);
  }
  void TearDown() override {
    // The device is closed and the driver dropped while the test still holds the library. reset_
    // points into that library, so it has to run before FreeLibrary.
    if (driver_) Api().CloseDevice(3);
    driver_.reset();
    reset_();
    win::FreeLibrary(lib_);
  }
  const SevrikApi& Api() { return *driver_->operator->(); }
  // DR_Init_Device is expected to return 1 even when the channel cannot be opened. Tests of a
  // failure must therefore look at Channel1 in the returned record, where 0xFFFF means failed.
  // With ch2 at -1 only the first channel is asked for.
  AdapterInitRecord Open(uint32_t rate1 = 500000, int32_t ch2 = -1, uint32_t rate2 = 250000) {
    AdapterInitRecord init = Init(3, 0, ch2, rate1, rate2);
    EXPECT_EQ(Api().DR_Init_Device(&init), 1u);
    return init;
  }

  win::HMODULE lib_ = nullptr;
  komodo::KomodoStandinReset_t reset_ = nullptr;
  komodo::Control* control_ = nullptr;
  std::string bus_;
  std::unique_ptr<Driver> driver_;
};

TEST_F(KomodoTest, VersionCheckBeforeAnyCall) {
  struct Case {
    uint32_t version;
    bool fits;
  };
  // The cases fit one rule on the two 16-bit halves: the upper half must be at most 0x010A and the
  // lower half at least 0x010A. 0x0001FFFF passes on both counts, 0x010A0109 fails by its lower
  // half and 0x010B010A by its upper half.
  const Case cases[] = {{0x010A010A, true},  {0x0109010A, true},  {0x0001FFFF, true},
                        {0x010A0109, false}, {0x010B010A, false}, {0x00000000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    driver_.reset();
    reset_();
    control_->bus[0] = bus_;
    control_->version = c.version;
    // Each case gets a new driver, made after the version is set, so no case can rest on a check
    // done for the one before it.
    driver_ = std::make_unique<Driver>();
    const AdapterInitRecord init = Open();
    EXPECT_EQ(orv::ByValue(init.Channel1), c.fits ? 1 : 0xFFFF);
    EXPECT_EQ(CountPrefix(control_->calls, "c_km_open"), c.fits ? 1u : 0u);
  }
}

TEST_F(KomodoTest, BothChannelsAndTheirStatistics) {
  const AdapterInitRecord init = Open(500000, 0, 250000);
  EXPECT_EQ(orv::ByValue(init.Channel1), 1);
  EXPECT_EQ(orv::ByValue(init.Channel2), 2);
  EXPECT_EQ(CountPrefix(control_->calls, "c_km_acquire(2, 448)"), 1u);
  // The monitor joins the second bus at 250000, the rate given to the second channel, and not at
  // the 500000 of the first.
  auto peer = Monitor(bus_ + "-b", 250000);
  auto msg = Message(3, 2, 0x7E0, 0x7E8, {0x02, 0x10, 0x03});
  ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  ASSERT_EQ(Drain(*peer).size(), 1u);
  BusStatisticsRecord st{};
  Api().RequestBusStatustics(3, 2, &st);
  EXPECT_EQ(orv::ByValue(st.Sent), 1u);
  EXPECT_EQ(orv::ByValue(st.BitRate), 250000u);
  // The statistics number channels differently from the open: handle 2 is reported as Channel 1.
  // The query for handle 1 below still shows no sent frame, so the counts are kept per handle.
  EXPECT_EQ(orv::ByValue(st.Channel), 1u);
  Api().RequestBusStatustics(3, 1, &st);
  EXPECT_EQ(orv::ByValue(st.Sent), 0u);
  EXPECT_EQ(orv::ByValue(st.BitRate), 500000u);
}

TEST_F(KomodoTest, RefusedRateOrNoSampleRateFailsTheChannel) {
  EXPECT_EQ(orv::ByValue(Open(83333).Channel1), 0xFFFF);
  // The second open uses a rate that works in other tests, so its failure comes from the sample
  // rate alone.
  control_->sampleRate = 999;
  EXPECT_EQ(orv::ByValue(Open(500000).Channel1), 0xFFFF);
}

TEST_F(KomodoTest, BusyWritesAreRetriedElevenTimes) {
  Open();
  control_->writeResult = komodo::kWriteBusy;
  control_->calls.clear();
  auto msg = Message(3, 1, 0x7E0, 0x7E8, {1});
  const uint32_t start = win::GetTickCount();
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 0);
  const uint32_t took = win::GetTickCount() - start;
  // One first attempt plus 11 retries makes the 12 writes counted below, with 11 * 50 = 550 ms of
  // pauses between them. The upper bound of 600 ms would be broken by a twelfth pause.
  EXPECT_GE(took, 550u);  // 11 pauses of 50 ms
  EXPECT_LT(took, 600u);
  EXPECT_EQ(CountPrefix(control_->calls, "c_km_can_write"), 12u);
}

TEST_F(KomodoTest, InformationTextAndReplies) {
  Open();
  DeviceInfoRecord info{};
  info.AdapterType = 3;
  info.Channel = 1;
  ASSERT_EQ(Api().GetDeviceInfo(&info), 1);
  // The text starts after two bytes that hold its length, high byte first. That length includes
  // the terminating zero, hence size() + 1 in the check below.
  const std::string text(reinterpret_cast<const char*>(info.Text + 2));
  EXPECT_EQ(text,
            "Manufacturer  : TotalPhase\rSW version    : 1.05\rFW version    : 2.03\rHW version    "
            ": 3.01\r");
  EXPECT_EQ(info.Text[0] * 256 + info.Text[1], static_cast<int>(text.size() + 1));

  auto peer = Monitor(bus_);
  auto msg = Message(3, 1, 0x7E0, 0x7E8);
  peer->Send(vbus::MakeFrame(0x7E8, {0x30, 0, 0}));
  ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(msg->Length), 8);
  // Repeated first frames stay inside the area.
  msg->TimeoutMs = 50;
  msg->FlowControlId = 0x7E0;
  // The bytes 0x1F 0xFF announce a message of 0xFFF = 4095 bytes. Storing all 1500 frames at 8
  // bytes each would take 12000 bytes, so the read has to stop collecting and fail.
  for (int i = 0; i < 1500; ++i) peer->Send(vbus::MakeFrame(0x7E8, {0x1F, 0xFF}));
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 0);
  // An ending status bit stops a read at once.
  control_->readStatus = 0x40000000;
  // A complete reply is waiting, so the failed read is due to the status bit and not to an empty
  // bus. The longer timeout of 500 ms makes an early return measurable.
  peer->Send(vbus::MakeFrame(0x7E8, {0x02, 0x50, 0x03}));
  msg->TimeoutMs = 500;
  const uint32_t start = win::GetTickCount();
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 0);
  EXPECT_LT(win::GetTickCount() - start, 500u);
}

TEST_F(KomodoTest, J1939TransferByRequestToSend) {
  const sim::SimEcuConfig cfg = J1939TransferUnit(bus_);
  sim::SimEcu ecu(cfg);
  Open();
  // The identifier holds the request group 0xEA, destination 0x00 and source 0xF9. The wanted
  // group 0xFEEC follows in the data, low byte first. Its 9 bytes do not fit one CAN frame, which
  // forces the transport with its closing acknowledgement.
  auto req = Message(3, 1, static_cast<int32_t>(0x18EA00F9u), 0, {0xEC, 0xFE, 0x00});
  ASSERT_EQ(Api().J1939SendSimpleMessage(*req), 1);
  auto reply = Message(3, 1, static_cast<int32_t>(0x18EA00F9u), 0, {0xEC, 0xFE, 0x00});
  ASSERT_EQ(Api().J1939ReadSpecific(reply.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(reply->Length), 9);
  EXPECT_EQ(std::vector<uint8_t>(reply->Data, reply->Data + 9), cfg.groups.at(0xFEEC));
  EXPECT_EQ(ecu.EndOfMessageAcks(), (std::vector<uint32_t>{0xFEEC}));
}

TEST_F(KomodoTest, J1939CollectionFindsNoSourceWithoutTableEntry) {
  Open();
  ExpectRefusedSourcesNotFound(Api(), 3, 1, bus_);
}

TEST_F(KomodoTest, TraceCollectsBothHandles) {
  Open(500000, 0, 500000);
  Traced().clear();
  Api().CreateNewTraceViewer(OnTrace);
  // The last argument 0 takes in both channels of the adapter: one frame is sent on each bus and
  // two records are expected.
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(0, 3, 0), 1);
  auto a = Monitor(bus_), b = Monitor(bus_ + "-b");
  a->Send(vbus::MakeFrame(0x100, {1}));
  b->Send(vbus::MakeFrame(0x200, {2}));
  PumpFor(60);
  ASSERT_EQ(Traced().size(), 2u);
  EXPECT_EQ(Traced()[0].AdapterType, 3);
  Api().StopCanTraceLogThreadEx(3);
  PumpFor(30);
}

TEST(KomodoLibrary, MissingEntryPointsFailTheirCalls) {
  const fs::path out = fs::current_path();
  // The result is dropped, so the call is made only for its effect, and it runs before the current
  // folder changes.
  DriverPath();
  {
    // No version entry: nothing is called, the channel fails.
    ASSERT_EQ(::chdir((out / "variants" / "komodo_noversion").c_str()), 0);
    // The driver lives in its own block, so it is gone before the next block changes to another
    // library folder.
    Driver driver;
    ASSERT_TRUE(driver.Ok());
    AdapterInitRecord init = Init(3, 0, -1, 500000);
    EXPECT_EQ(driver->DR_Init_Device(&init), 1u);
    EXPECT_EQ(orv::ByValue(init.Channel1), 0xFFFF);
  }
  {
    // No write entry: the open works, a send fails at once without retries.
    ASSERT_EQ(::chdir((out / "variants" / "komodo_nowrite").c_str()), 0);
    Driver driver;
    ASSERT_TRUE(driver.Ok());
    AdapterInitRecord init = Init(3, 0, -1, 500000);
    EXPECT_EQ(driver->DR_Init_Device(&init), 1u);
    EXPECT_EQ(orv::ByValue(init.Channel1), 1);
    auto msg = Message(3, 1, 0x7E0, 0x7E8, {1});
    const uint32_t start = win::GetTickCount();
    EXPECT_EQ(driver->SendSimpleMessageToCANChannel(*msg), 0);
    // The limit of 50 ms is the length of a single retry pause, so even one retry would fail the
    // check.
    EXPECT_LT(win::GetTickCount() - start, 50u);
    driver->CloseDevice(3);
  }
  // The current folder belongs to the whole process, and the fixture loads its library by a
  // relative path, so the starting folder has to be restored for later tests.
  ASSERT_EQ(::chdir(out.c_str()), 0);
}

}  // namespace
}  // namespace sevriktest

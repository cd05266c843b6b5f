// The Kvaser LIN family (type 10) against the LIN library stand-in: channel search through the
// CAN library, the master open, the two trace timers and the bus-off at unload.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AdapterTestSupport.h"
#include "DriverFixture.h"
#include "linlib_standin.h"
#include "win/library.h"

namespace sevriktest {
namespace {

// The trace callback is a plain function and cannot reach the fixture, so the records are kept in
// function statics. They outlive a test, which is why SetUp clears both lists.
std::vector<TraceFrameRecord>& LinRecords() {
  static std::vector<TraceFrameRecord> r;
  return r;
}
std::vector<uint16_t>& LinCounts() {
  static std::vector<uint16_t> c;
  return c;
}
// The frames are copied into the list during the call. The count of each call is stored separately
// so that a test can tell three calls with one frame from one call with three.
void OnLin(uint16_t count, const TraceFrameRecord* frames) {
  LinCounts().push_back(count);
  LinRecords().insert(LinRecords().end(), frames, frames + count);
}

// The default card and transceiver are the pair the driver's search accepts.
// OpenWithoutAFittingChannelFails passes other values to build channels that must be passed over.
vbus::HardwareChannel LinChannel(const std::string& bus, int32_t card = canHWTYPE_LEAF,
                                 int32_t transceiver = canTRANSCEIVER_TYPE_LIN) {
  vbus::HardwareChannel c = Leaf(bus, card, transceiver);
  c.kind = vbus::ChannelKind::Lin;
  c.defaultBitRate = 19200;
  c.deviceName = "Kvaser Leaf Light LIN";
  return c;
}

// The whole text has to match, arguments included, so "linBusOn(0)" does not count a call made
// with handle 1.
size_t CountOf(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

class KvaserLinTest : public testing::Test {
 protected:
  void SetUp() override {
    bus_ = TestChannel();
    lin_ = win::LoadLibrary("dlls\\linlib.dll");
    ASSERT_NE(lin_, nullptr);
    reset_ = win::GetProcAddressAs<linstandin::LinStandinReset_t>(lin_, "LinStandinReset");
    auto control =
        win::GetProcAddressAs<linstandin::LinStandinControl_t>(lin_, "LinStandinControl");
    ASSERT_TRUE(reset_ && control);
    reset_();
    control_ = control();
    // Channel 0 a CAN channel, channel 1 the LIN channel.
    vbus::SetHardware("canlib", {Leaf(bus_ + "-can"), LinChannel(bus_)});
    LinRecords().clear();
    LinCounts().clear();
    // The driver is created after the hardware list is in place. A test that changes the list
    // makes a new driver as well.
    driver_ = std::make_unique<Driver>();
    ASSERT_TRUE(driver_->Ok());
  }
  void TearDown() override {
    // The driver goes first because its unload still calls the LIN library and may use the channel
    // list. reset_ lies inside the library and so must run before FreeLibrary. The checks on
    // reset_ and lin_ cover a SetUp that stopped early.
    driver_.reset();
    vbus::ClearHardware("canlib");
    if (reset_) reset_();
    if (lin_) win::FreeLibrary(lin_);
  }
  const SevrikApi& Api() { return *driver_->operator->(); }
  std::vector<std::string>& Calls() { return control_->calls; }
  // Opens type 10 at a rate; the init's result, the record in *init.
  uint32_t Open(AdapterInitRecord* init, uint32_t rate = 19200) {
    *init = Init(orv::kAdapterKvaserLIN, 0, -1, rate);
    return Api().DR_Init_Device(init);
  }
  // The peer stays at 19200 even in the trace tests, where the trace handle is set to 500000, and
  // its frames are still expected to arrive.
  std::unique_ptr<vbus::Port> Peer() {
    vbus::PortOptions o;
    o.kind = vbus::ChannelKind::Lin;
    o.bitRate = 19200;
    o.name = "lin peer";
    return vbus::Attach(bus_, o);
  }
  // Starts slot 0 for the LIN channel (with a pause value set first when pause is not 0).
  int32_t StartTrace(int32_t pause = 0) {
    // Both callbacks are registered before the start, but the LIN records checked in these tests
    // arrive through OnLin. The pause has to be set before the start too, since it decides which
    // timer serves the slot.
    Api().CreateNewTraceViewer(OnTrace);
    Api().CreateNewLINSignalThread(OnLin);
    if (pause) Api().SetCanTraceInterval(-1, 0, pause);
    return Api().TraceViewerStartLoggingEx(0, orv::kAdapterKvaserLIN, 1);
  }

  std::string bus_;
  win::HMODULE lin_ = nullptr;
  linstandin::LinStandinReset_t reset_ = nullptr;
  linstandin::Control* control_ = nullptr;
  std::unique_ptr<Driver> driver_;
};

TEST_F(KvaserLinTest, OpenFindsTheLinChannelAndOpensItAsMaster) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init, 19200), 1u);
  EXPECT_EQ(orv::ByValue(init.Channel1), 1);
  // The 1 in linOpenChannel is the position of the LIN channel in the hardware list, behind the
  // CAN channel at 0. The library's own handle is 0, although the driver reports Channel1 as 1.
  // The rate is set before the bus goes on.
  const std::vector<std::string> expected = {"linInitializeLibrary()", "linOpenChannel(1, 2)",
                                             "linSetBitrate(0, 19200)", "linBusOn(0)"};
  EXPECT_EQ(Calls(), expected);
  uint8_t count = 0;
  ConnectedChannelEntry entries[20] = {};
  EXPECT_EQ(Api().GetConnectedChannels(&count, entries), 1);
  EXPECT_EQ(entries[0].AdapterType, orv::kAdapterKvaserLIN);
}

TEST_F(KvaserLinTest, OpenWithoutAFittingChannelFails) {
  struct Case {
    const char* name;
    int32_t card, transceiver;
  };
  // The first two cases each change one property of the fitting channel, so the search must check
  // both card and transceiver. The third uses a card number outside the accepted ones.
  const Case cases[] = {{"CAN transceiver", canHWTYPE_LEAF, canTRANSCEIVER_TYPE_HS},
                        {"other card", canHWTYPE_MEMORATOR_PRO, canTRANSCEIVER_TYPE_LIN},
                        {"unknown card", 99, canTRANSCEIVER_TYPE_LIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_();
    driver_.reset();
    vbus::SetHardware("canlib", {Leaf(bus_ + "-can"), LinChannel(bus_, c.card, c.transceiver)});
    driver_ = std::make_unique<Driver>();
    AdapterInitRecord init{};
    // This family reports a failed open through the result 0 and Channel1 -1, whereas the Komodo
    // tests expect the result 1 and 0xFFFF.
    EXPECT_EQ(Open(&init), 0u);
    EXPECT_EQ(orv::ByValue(init.Channel1), -1);
    EXPECT_EQ(CountOf(Calls(), "linOpenChannel(1, 2)"), 0u);
  }
}

TEST_F(KvaserLinTest, RefusedOpenFailsAndNothingIsCalledWithTheBadHandle) {
  control_->refuseOpen = true;
  AdapterInitRecord init{};
  EXPECT_EQ(Open(&init), 0u);
  EXPECT_EQ(orv::ByValue(init.Channel1), -1);
  // The log has to end with the refused open: a linSetBitrate or linBusOn after it would mean the
  // error value was used as a handle.
  const std::vector<std::string> expected = {"linInitializeLibrary()", "linOpenChannel(1, 2)"};
  EXPECT_EQ(Calls(), expected);
  EXPECT_EQ(StartTrace(), 0);  // the adapter never opened

  // Opened once, a refused trace open gives 0 and no call with the refused handle either.
  control_->refuseOpen = false;
  ASSERT_EQ(Open(&init), 1u);
  control_->refuseOpen = true;
  Calls().clear();
  EXPECT_EQ(StartTrace(), 0);
  EXPECT_EQ(Calls(), std::vector<std::string>{"linOpenChannel(1, 2)"});
}

TEST_F(KvaserLinTest, SecondOpenClosesTheFirstHandle) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  Calls().clear();
  ASSERT_EQ(Open(&init), 1u);
  ASSERT_GE(Calls().size(), 2u);
  // The old handle is closed before the new one is opened. That frees number 0, so the second open
  // gets handle 0 again and linBusOn(0) shows up once in the cleared log.
  EXPECT_EQ(Calls()[0], "linClose(0)");
  EXPECT_EQ(CountOf(Calls(), "linOpenChannel(1, 2)"), 1u);
  EXPECT_EQ(CountOf(Calls(), "linBusOn(0)"), 1u);  // handle 0 free again, opened anew
}

TEST_F(KvaserLinTest, PlainTraceReopensAt500kAndDeliversOneRecordPerFrame) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init, 19200), 1u);
  Calls().clear();
  ASSERT_EQ(StartTrace(), 1);
  // The trace does not share handle 0 of the open adapter. It opens the same channel a second
  // time, gets handle 1 and sets that one to 500000 instead of the 19200 asked for at the open.
  EXPECT_EQ(CountOf(Calls(), "linOpenChannel(1, 2)"), 1u);
  EXPECT_EQ(CountOf(Calls(), "linSetBitrate(1, 500000)"), 1u);
  EXPECT_EQ(CountOf(Calls(), "linBusOn(1)"), 1u);
  auto peer = Peer();
  // The lengths 3, 8 and 0 cover a partly filled, a full and an empty frame.
  const std::vector<std::vector<uint8_t>> frames = {{1, 2, 3}, {9, 8, 7, 6, 5, 4, 3, 2}, {}};
  for (size_t i = 0; i < frames.size(); ++i) {
    vbus::Frame f{};
    f.id = static_cast<uint32_t>(0x10 + i);
    f.dlc = static_cast<uint8_t>(frames[i].size());
    std::copy(frames[i].begin(), frames[i].end(), f.data);
    peer->Send(f);
    PumpFor(60);
  }
  PumpFor(60);
  ASSERT_EQ(LinRecords().size(), frames.size());
  for (uint16_t c : LinCounts()) EXPECT_EQ(c, 1);
  for (size_t i = 0; i < frames.size(); ++i) {
    const TraceFrameRecord& r = LinRecords()[i];
    EXPECT_EQ(orv::ByValue(r.Id), 0x10 + i);
    EXPECT_EQ(r.Length, frames[i].size());
    std::vector<uint8_t> want = frames[i];
    // Bytes past the frame's length must be zero, so {1, 2, 3} is expected as 1, 2, 3, 0, 0, 0, 0,
    // 0.
    want.resize(8, 0);
    EXPECT_EQ(std::vector<uint8_t>(r.Data, r.Data + 8), want);
    EXPECT_EQ(r.StandardId, 1);
    EXPECT_EQ(r.Channel, 1);
    EXPECT_EQ(r.AdapterType, orv::kAdapterKvaserLIN);
  }

  // A stop closes the slot's handle at the next tick and delivers nothing more.
  Api().StopCanTraceLogThreadEx(orv::kAdapterKvaserLIN);
  PumpFor(30);
  EXPECT_EQ(CountOf(Calls(), "linClose(1)"), 1u);
  peer->Send(vbus::MakeFrame(0x20, {1}));
  PumpFor(60);
  EXPECT_EQ(LinRecords().size(), frames.size());
}

TEST_F(KvaserLinTest, PauseValuePicksTheFilteredTimer) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  ASSERT_EQ(StartTrace(5), 1);
  auto peer = Peer();
  peer->Send(vbus::MakeFrame(0x21, {0xAA}));
  PumpFor(60);
  ASSERT_EQ(LinRecords().size(), 1u);
  // The filtered timer leaves the channel and type bytes out.
  EXPECT_EQ(orv::ByValue(LinRecords()[0].Id), 0x21u);
  EXPECT_EQ(LinRecords()[0].Channel, 0);
  EXPECT_EQ(LinRecords()[0].AdapterType, 0);
  EXPECT_EQ(LinRecords()[0].StandardId, 1);

  // A timer that reads 0 closes the handle; nothing is delivered from then on.
  control_->timerStopped = true;
  PumpFor(30);
  EXPECT_EQ(CountOf(Calls(), "linClose(1)"), 1u);
  // The timer runs again before the next frame is sent, so the silence that follows comes from the
  // closed handle and not from a timer still reading 0.
  control_->timerStopped = false;
  peer->Send(vbus::MakeFrame(0x22, {1}));
  PumpFor(60);
  EXPECT_EQ(LinRecords().size(), 1u);
}

TEST_F(KvaserLinTest, ReportedLengthAboveEightGivesEightBytes) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  ASSERT_EQ(StartTrace(), 1);
  // The library now reports 200 bytes for a frame that carries two. The record must cut the length
  // to 8, keep the bytes sent and leave zero behind them, as Data[2] shows.
  control_->reportedDlc = 200;
  auto peer = Peer();
  peer->Send(vbus::MakeFrame(0x05, {1, 2}));
  PumpFor(60);
  ASSERT_EQ(LinRecords().size(), 1u);
  EXPECT_EQ(LinRecords()[0].Length, 8);
  EXPECT_EQ(LinRecords()[0].Data[0], 1);
  EXPECT_EQ(LinRecords()[0].Data[2], 0);
}

TEST_F(KvaserLinTest, CloseLeavesTheBusOnAndUnloadTakesItOff) {
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  Api().CloseDevice(orv::kAdapterKvaserLIN);
  EXPECT_EQ(CountOf(Calls(), "linBusOff(0)"), 0u);
  EXPECT_EQ(CountOf(Calls(), "linClose(0)"), 0u);
  // The driver is unloaded here and not left to TearDown so that the log can still be read. The
  // control block stays valid because the test holds its own reference to the library.
  driver_.reset();
  EXPECT_EQ(CountOf(Calls(), "linBusOff(0)"), 1u);
}

TEST_F(KvaserLinTest, DeviceInfoDescribesTheLeafLin) {
  DeviceInfoRecord info{};
  info.AdapterType = orv::kAdapterKvaserLIN;
  EXPECT_EQ(Api().GetDeviceInfo(&info), 0);  // not open
  AdapterInitRecord init{};
  ASSERT_EQ(Open(&init), 1u);
  auto peer = Peer();
  // Online depends on a frame waiting at the channel. The first query uses this one up, so the
  // second finds nothing and reports 0.
  peer->Send(vbus::MakeFrame(0x07, {1}));
  info.Channel = init.Channel1;
  EXPECT_EQ(Api().GetDeviceInfo(&info), 1);
  EXPECT_EQ(info.Online, 1);
  // Unlike the Komodo text, this one starts at byte 0 with no length in front. The driver and
  // library versions vary, so only the fixed start and the next label are compared.
  const std::string text(reinterpret_cast<const char*>(info.Text));
  EXPECT_EQ(text.rfind("Manufacturer: KVASER AB\rDevice Name : Kvaser Leaf LIN\rUSB DRIVER  : ", 0),
            0u)
      << text;
  EXPECT_NE(text.find("\rCANLIB DLL  : "), std::string::npos);
  EXPECT_EQ(Api().GetDeviceInfo(&info), 1);
  EXPECT_EQ(info.Online, 0);  // nothing waiting now
}

TEST(KvaserLinVariants, EachMissingEntryPointFailsTheOpen) {
  // The list holds a fitting LIN channel, so a failed open is due to the library variant and not
  // to the search.
  vbus::SetHardware("canlib", {LinChannel(TestChannel())});
  std::vector<std::string> folders;
  for (const char* name :
       {"linopenchannel", "lininitializelibrary", "linsetbitrate", "linbuson", "linbusoff",
        "linreadmessagewait", "linwritemessage", "linwritewakeup", "linreadtimer", "linclose",
        "linsetuplin", "linwritesync", "linupdatemessage"})
    folders.push_back(std::string("linlib_no") + name);
  // The open must fail for a missing entry point even when a plain open never calls it, such as
  // linclose or linwritemessage. All of them are therefore required up front.
  ExpectOpenFailsInEachVariant(orv::kAdapterKvaserLIN, folders);
  vbus::ClearHardware("canlib");
}

}  // namespace
}  // namespace sevriktest

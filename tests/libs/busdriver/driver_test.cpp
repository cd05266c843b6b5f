// The driver loaded by handle: adapter open and the connected-channels table, single-frame
// messages with the simulated module, bit rates, statistics, device information, close and
// reopen, and the library or entry points missing.
#include <filesystem>
#include <functional>

#include "DriverFixture.h"
#include "failing_allocations.h"
#include "process.h"
#include "sim/SimModule.h"
#include "win/hooks.h"

namespace sevriktest {
namespace {

sim::SimModuleConfig ModuleOn(const std::string& bus, uint32_t rate = 500000) {
  sim::SimModuleConfig c;
  c.channel = bus;
  c.bitRate = rate;
  c.groups.clear();  // no measurement frames: only replies on the bus
  return c;
}

TEST_F(DriverTest, OpensTheLeafAndExchangesAModuleCommand) {
  sim::SimModule module(ModuleOn(bus_));
  AdapterInitRecord init = Init(1, 0, -1, 500000);
  ASSERT_EQ(Api().DR_Init_Device(&init), 1u);
  const int32_t handle = init.Channel1;
  EXPECT_GE(handle, 0);
  EXPECT_EQ(orv::ByValue(init.Channel2), -1);

  uint8_t count = 0;
  ConnectedChannelEntry entries[20];
  std::memset(entries, 0, sizeof entries);
  EXPECT_EQ(Api().GetConnectedChannels(&count, entries), 1);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(entries[0].AdapterType, 1);
  EXPECT_EQ(entries[0].Number, 0);
  EXPECT_EQ(orv::ByValue(entries[0].Channel1), handle);
  EXPECT_EQ(orv::ByValue(entries[0].Channel2), -1);
  EXPECT_EQ(orv::ByValue(entries[0].BitRate1), 500000u);

  auto msg = Message(1, 255, 0x7E5, 0x7E4, {96, 0, 0, 0, 0, 0, 0, 0});  // 255 is channel 0
  ASSERT_EQ(handle, 0);
  msg->Tag = 0x1234;
  msg->Length = 3;  // eight bytes are sent whatever Length says
  auto monitor = Monitor(bus_);
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  EXPECT_EQ(orv::ByValue(msg->Channel), 255);  // by value: the host's record is untouched
  const auto sent = Drain(*monitor);
  ASSERT_GE(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, 0x7E5u);
  EXPECT_EQ(sent[0].dlc, 8);

  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 500), 1);
  EXPECT_EQ(orv::ByValue(msg->Length), 8);
  EXPECT_EQ(msg->Data[0], 96);
  EXPECT_EQ(msg->Data[1], module.NodeId());

  ASSERT_EQ(Received().size(), 2u);
  const TraceFrameRecord tx = Received()[0], rx = Received()[1];
  EXPECT_EQ(orv::ByValue(tx.Id), 0x7E5u);
  EXPECT_EQ(tx.Data[0], 96);
  EXPECT_EQ(orv::ByValue(tx.Length), 0);
  EXPECT_EQ(tx.StandardId, 1);
  EXPECT_EQ(orv::ByValue(tx.Channel), 0);
  EXPECT_EQ(tx.AdapterType, 1);
  EXPECT_EQ(orv::ByValue(tx.Tag), 0x34);
  EXPECT_EQ(orv::ByValue(rx.Id), 0x7E4u);
  EXPECT_EQ(orv::ByValue(rx.Length), 8);
  EXPECT_EQ(rx.StandardId, 1);
  EXPECT_EQ(orv::ByValue(rx.Tag), 0x34);
  EXPECT_EQ(std::memcmp(rx.Data, msg->Data, 8), 0);
  EXPECT_EQ(orv::ByValue(rx.TimeMs), static_cast<uint32_t>(orv::ByValue(msg->TimeStamp)));
}

TEST_F(DriverTest, ReadEndsByItsTimeOutWithoutReply) {
  const int32_t h = OpenLeaf();
  auto msg = Message(1, h, 0x7E5, 0x7E4, {96});
  msg->TimeoutMs = 300;
  const uint32_t start = win::GetTickCount();
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 0);
  const uint32_t took = win::GetTickCount() - start;
  EXPECT_GE(took, 300u);
  EXPECT_LT(took, 400u);
}

TEST_F(DriverTest, ReopeningKeepsOneTableRowAndTheTableNeverOverflows) {
  for (int i = 0; i < 25; ++i) OpenLeaf(i % 2 ? 250000 : 500000);
  uint8_t count = 0;
  ConnectedChannelEntry entries[20];
  EXPECT_EQ(Api().GetConnectedChannels(&count, entries), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(orv::ByValue(entries[0].BitRate1), 500000u);  // the last open's rate

  // Type 14 opens nothing: a row only when the caller hands a handle; 20 rows at most.
  AdapterInitRecord none = Init(14, -1, -1, 0);
  EXPECT_EQ(Api().DR_Init_Device(&none), 1u);
  Api().GetConnectedChannels(&count, entries);
  EXPECT_EQ(count, 1);
  for (int i = 0; i < 30; ++i) {
    AdapterInitRecord r = Init(14, 100 + i, -1, 1000);
    EXPECT_EQ(Api().DR_Init_Device(&r), 1u);
  }
  Api().GetConnectedChannels(&count, entries);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(entries[19].Number, 19);
  EXPECT_EQ(orv::ByValue(entries[19].Channel1), 118);
}

TEST_F(DriverTest, RefusesTypesAboveFourteenAndTypesWithoutFamily) {
  AdapterInitRecord bad = Init(15, 0, -1, 500000);
  EXPECT_EQ(Api().DR_Init_Device(&bad), 0u);
  uint8_t count = 9;
  EXPECT_EQ(Api().GetConnectedChannels(&count, nullptr), 0);
  EXPECT_EQ(count, 0);
  Api().PythonClose();  // nothing to close for type 15

  AdapterInitRecord lin = Init(10, 0, -1, 19200);
  EXPECT_EQ(Api().DR_Init_Device(&lin), 0u);
  EXPECT_EQ(orv::ByValue(lin.Channel1), -1);
  const int32_t h = OpenLeaf();
  auto msg = Message(10, h, 0x100, 0x101, {1});
  auto monitor = Monitor(bus_);
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 0);
  EXPECT_TRUE(Drain(*monitor).empty());
  EXPECT_EQ(Api().GetCANChannel(), 0);
  char version[32] = {};
  EXPECT_STREQ(Api().GetDllVersion(version), "Orvath Tech. ver 2.01");
}

TEST_F(DriverTest, PassThruPathOfAnyLengthBeforeAnOpen) {
  // The open looks near the end of the path for the Kvaser pass-through library's name: short,
  // empty and overlong paths must leave it working.
  const std::string overlong(300, 'x');
  for (const char* path : {"", "kv", "C:\\kvaser\\kvj2534.dll", overlong.c_str()}) {
    SCOPED_TRACE(std::string(path).substr(0, 30));
    Api().ReceivePassThruDriverName(path);
    EXPECT_GE(OpenLeaf(), 0);
    Api().CloseDevice(1);
  }
}

TEST_F(DriverTest, EveryBitRateOfTheTable) {
  // A frame sent after the open is heard only by a port at the same rate.
  struct Case {
    uint32_t requested;
    uint32_t onBus;
  };
  const Case cases[] = {
      {1000000, 1000000}, {800000, 800000}, {500000, 500000}, {250000, 250000},
      {125000, 125000},   {100000, 100000}, {83333, 83333},   {62500, 62500},
      {50000, 50000},     {10000, 10000},   {20000, 125000}};  // not in the table: the library's
                                                               // default stays
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    const int32_t h = OpenLeaf(c.requested);
    auto monitor = Monitor(bus_, c.onBus);
    auto msg = Message(1, h, 0x123, 0, {1, 2, 3});
    EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
    const auto heard = Drain(*monitor);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, 0x123u);
    Api().CloseDevice(1);
  }
}

TEST_F(DriverTest, CloseAndReopen) {
  sim::SimModule module(ModuleOn(bus_));
  const int32_t h = OpenLeaf();
  Api().CloseDevice(1);
  auto msg = Message(1, h, 0x7E5, 0x7E4, {96});
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 0);
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 0);
  EXPECT_TRUE(Received().empty());

  const int32_t again = OpenLeaf();
  msg->Channel = again;
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 1);
  EXPECT_EQ(msg->Data[0], 96);

  // The record-based close of a two-channel adapter leaves nothing behind to close twice.
  vbus::SetHardware("canlib", {Leaf(bus_), Leaf(bus_, canHWTYPE_MEMORATOR_PRO),
                               Leaf(bus_, canHWTYPE_MEMORATOR_PRO)});
  Api().CloseDevice(1);
  AdapterInitRecord two = Init(2, 0, 0, 500000, 500000);
  ASSERT_EQ(Api().DR_Init_Device(&two), 1u);
  EXPECT_GE(orv::ByValue(two.Channel1), 0);
  EXPECT_GE(orv::ByValue(two.Channel2), 0);
  EXPECT_NE(orv::ByValue(two.Channel1), orv::ByValue(two.Channel2));
  Api().CloseDeviceEx(&two);
  auto m2 = Message(2, two.Channel1, 0x7E5, 0x7E4, {96});
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*m2), 0);
}

TEST_F(DriverTest, CardAndTransceiverFilters) {
  // Type 1 takes only Leaf cards; a LIN transceiver is never a CAN channel; two channels for
  // type 2 come from the other accepted cards.
  vbus::SetHardware("canlib", {Leaf(bus_, canHWTYPE_LEAF, canTRANSCEIVER_TYPE_LIN), Leaf(bus_, 99),
                               Leaf(bus_, canHWTYPE_MEMORATOR_LIGHT), Leaf(bus_, canHWTYPE_LEAF)});
  AdapterInitRecord leaf = Init(1, 0, 7, 500000);
  ASSERT_EQ(Api().DR_Init_Device(&leaf), 1u);
  EXPECT_GE(orv::ByValue(leaf.Channel1), 0);
  EXPECT_EQ(orv::ByValue(leaf.Channel2), 7);  // only one channel matched: the caller's value stays

  AdapterInitRecord two = Init(2, 0, 7, 250000, 250000);
  ASSERT_EQ(Api().DR_Init_Device(&two), 1u);
  EXPECT_GE(orv::ByValue(two.Channel1), 0);
  EXPECT_EQ(orv::ByValue(two.Channel2), 7);

  vbus::SetHardware("canlib", {Leaf(bus_, 99)});
  Api().CloseDevice(1);
  Api().CloseDevice(2);
  AdapterInitRecord none = Init(1, 0, -1, 500000);
  EXPECT_EQ(Api().DR_Init_Device(&none), 0u);
  EXPECT_EQ(orv::ByValue(none.Channel1), -1);
  EXPECT_EQ(orv::ByValue(none.Channel2), -1);
}

TEST_F(DriverTest, BusStatistics) {
  sim::SimModule module(ModuleOn(bus_));
  const int32_t h = OpenLeaf();
  auto msg = Message(1, h, 0x7E5, 0x7E4, {96});
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
    ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 1);
  }
  BusStatisticsRecord st;
  std::memset(&st, 0xAB, sizeof st);
  EXPECT_EQ(Api().RequestBusStatustics(1, 0, &st), 0);  // always 0, filled or not
  EXPECT_EQ(orv::ByValue(st.Sent), 3u);
  EXPECT_EQ(orv::ByValue(st.Received), 3u);
  EXPECT_EQ(orv::ByValue(st.BitRate), 500000u);
  EXPECT_EQ(orv::ByValue(st.Channel), 0u);
  EXPECT_EQ(orv::ByValue(st.Errors), 0u);
  EXPECT_GT(orv::ByValue(st.BusLoad), 0u);
  EXPECT_EQ(st.Active, 1);

  // Asked while a read runs (from the receive callback): only the channel field is filled.
  static const SevrikApi* api;
  static BusStatisticsRecord during;
  api = &Api();
  std::memset(&during, 0xAB, sizeof during);
  Api().YarrinRcvCallBack([](const TraceFrameRecord* r) {
    if (r->Id == 0x7E4) api->RequestBusStatustics(1, 0, &during);
  });
  ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(during.Channel), 0u);
  EXPECT_EQ(orv::ByValue(during.BitRate), 0u);
  EXPECT_EQ(orv::ByValue(during.Sent), 0u);
  EXPECT_EQ(orv::ByValue(during.Received), 0u);

  // Nothing open: the record stays cleared.
  Api().CloseDevice(1);
  std::memset(&st, 0xAB, sizeof st);
  EXPECT_EQ(Api().RequestBusStatustics(1, 0, &st), 0);
  EXPECT_EQ(orv::ByValue(st.Sent), 0u);
  EXPECT_EQ(st.Active, 0);
}

TEST_F(DriverTest, DeviceInformationText) {
  DeviceInfoRecord info;
  std::memset(&info, 0, sizeof info);
  info.AdapterType = 1;
  info.Channel = 0;
  EXPECT_EQ(Api().GetDeviceInfo(&info), 0);  // nothing open yet

  sim::SimModule module(ModuleOn(bus_));
  const int32_t h = OpenLeaf();
  info.Channel = h;
  EXPECT_EQ(Api().GetDeviceInfo(&info), 1);
  const std::string text(orv::DeviceInfoText(info));
  EXPECT_EQ(text, "Manufacturer: KVASER AB\rUSB DRIVER  : 5.2\rCANLIB DLL  : 5.9\r");
  EXPECT_EQ(orv::LoadBE16(info.Text), text.size());
  EXPECT_EQ(info.Online, 0);  // no traffic on the bus

  // Traffic: the adapter reports a working bus.
  sim::SimModuleConfig busy = ModuleOn(bus_);
  busy.groups = sim::DefaultGroups();
  sim::SimModule talking(busy);
  win::Sleep(300);
  auto msg = Message(1, h, 0x7E5, 0x7E4, {96});
  Api().SendSimpleMessageToCANChannel(*msg);
  std::memset(&info, 0, sizeof info);
  info.AdapterType = 1;
  info.Channel = h;
  EXPECT_EQ(Api().GetDeviceInfo(&info), 1);
  EXPECT_EQ(info.Online, 1);
}

TEST_F(DriverTest, ReceiveFrameNeverReadsAnUnopenedHandle) {
  // The interface unit is never a channel of the adapter: with a frame waiting on the adapter's
  // own handle (handle 0 of the library), the receive returns 0 at once and leaves it there.
  const int32_t h = OpenLeaf();
  ASSERT_EQ(h, 0);
  auto peer = Monitor(bus_);
  peer->Send(vbus::MakeFrame(0x100, {1, 2, 3, 4, 5, 6, 7, 8}));
  uint8_t data[8] = {};
  const uint32_t start = win::GetTickCount();
  EXPECT_EQ(Api().QuenbyGetSimpleMessageFromCAN(0x100, data, 5000), 0);
  EXPECT_LT(win::GetTickCount() - start, 100u);
  EXPECT_EQ(Api().QuenbySendSimpleMessageToCAN(0x100, data), 0);
  EXPECT_TRUE(Drain(*peer).empty());  // nothing was sent
  auto msg = Message(1, h, 0x7E0, 0x100);
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 1);
  EXPECT_EQ(msg->Data[7], 8);
}

TEST_F(DriverTest, RunningOutOfMemoryFailsTheExportWithoutAnException) {
  struct Case {
    const char* name;
    std::function<uint32_t(const SevrikApi&)> call;
  } cases[] = {
      {"open",
       [](const SevrikApi& api) {
         AdapterInitRecord init = Init(1, 0, -1, 500000);
         return api.DR_Init_Device(&init);
       }},
      {"device information",
       [](const SevrikApi& api) {
         DeviceInfoRecord info{};
         info.AdapterType = 1;
         return uint32_t{api.GetDeviceInfo(&info)};
       }},
      {"trace viewer",
       [](const SevrikApi& api) { return uint32_t(api.CreateNewTraceViewer(nullptr)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(OpenLeaf(), 0);
    uint32_t result = 0;
    bool thrown = false;
    {
      orvtest::FailingAllocations failing;
      try {
        result = c.call(Api());
      } catch (...) {
        thrown = true;
      }
    }
    EXPECT_FALSE(thrown);
    EXPECT_EQ(result, 0u);
    // With memory back, the driver works.
    Api().CloseDevice(1);
    EXPECT_GE(OpenLeaf(), 0);
    EXPECT_NE(c.call(Api()), 0u);
    Api().CloseDevice(1);
  }
}

TEST_F(DriverTest, AFailedBusOnLeavesNothingOpen) {
  auto broken = Leaf(bus_);
  broken.busOnFails = true;
  vbus::SetHardware("canlib", {broken});
  AdapterInitRecord init = Init(1, 0, -1, 500000);
  EXPECT_EQ(Api().DR_Init_Device(&init), 0u);
  EXPECT_EQ(orv::ByValue(init.Channel1), -1);
  // The handle was closed: no port of ours is left on the bus.
  EXPECT_EQ(vbus::PortCount(bus_), 0u);
  // Nothing of the failed open is used: the unit repaired, an open works.
  vbus::SetHardware("canlib", {Leaf(bus_)});
  EXPECT_GE(OpenLeaf(), 0);
  EXPECT_EQ(vbus::PortCount(bus_), 1u);
}

// The driver with the CAN library missing, or with an entry point missing: the open fails,
// nothing crashes, every Kvaser call returns 0.
class DriverWithoutLibrary : public testing::Test {
 protected:
  void Enter(const std::string& folder) {
    char cwd[4096];
    saved_ = ::getcwd(cwd, sizeof cwd);
    DriverPath();  // taken while still in the output folder
    ASSERT_EQ(::chdir(folder.c_str()), 0);
  }
  void TearDown() override {
    if (!saved_.empty()) {
      EXPECT_EQ(::chdir(saved_.c_str()), 0);
    }
  }
  std::string saved_;
};

TEST_F(DriverWithoutLibrary, MissingLibraryShowsTheMessageAndEveryCallFails) {
  Enter(orvtest::MakeTempDir("nocanlib"));
  win::ScriptMessageBoxAnswer(win::IDOK, "CANLIB32.DLL");
  Driver driver;
  ASSERT_TRUE(driver.Ok());  // the library loads all the same
  const auto boxes = win::TakeMessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "CANLIB32.DLL  NOT FOUND.");
  EXPECT_EQ(boxes[0].caption, "Kvaser Device Error !");
  EXPECT_EQ(boxes[0].type & win::MB_TYPEMASK, win::MB_OK);

  auto msg = Message(1, 0, 0x7E5, 0x7E4, {96});
  EXPECT_EQ(driver->SendSimpleMessageToCANChannel(*msg), 0);
  EXPECT_EQ(driver->ReadSimpleMessageFromCANChannel(msg.get(), 0), 0);
  EXPECT_EQ(driver->J1939SendSimpleMessage(*msg), 0);
  EXPECT_EQ(driver->SendComplexMessageToCANChannel(*msg), 0);
  DeviceInfoRecord info{};
  info.AdapterType = 1;
  EXPECT_EQ(driver->GetDeviceInfo(&info), 0);
  BusStatisticsRecord st{};
  EXPECT_EQ(driver->RequestBusStatustics(1, 0, &st), 0);
  driver->CreateNewTraceViewer(nullptr);
  EXPECT_EQ(driver->TraceViewerStartLoggingEx(0, 1, 0), 0);
  driver->CloseDevice(1);
  EXPECT_TRUE(win::TakeMessageBoxLog().empty());

  // An open binds again, and shows the message again.
  win::ScriptMessageBoxAnswer(win::IDOK, "CANLIB32.DLL");
  AdapterInitRecord init = Init(1, 0, -1, 500000);
  EXPECT_EQ(driver->DR_Init_Device(&init), 0u);
  EXPECT_EQ(orv::ByValue(init.Channel1), -1);
  EXPECT_EQ(win::TakeMessageBoxLog().size(), 1u);
}

TEST_F(DriverWithoutLibrary, MissingEntryPointFailsTheOpen) {
  vbus::SetHardware("canlib", {Leaf(TestChannel())});
  Enter((std::filesystem::current_path() / "variants" / "sevrik_nowrite").string());
  Driver driver;
  ASSERT_TRUE(driver.Ok());
  EXPECT_TRUE(win::TakeMessageBoxLog().empty());  // the library is there: no message
  AdapterInitRecord init = Init(1, 0, -1, 500000);
  EXPECT_EQ(driver->DR_Init_Device(&init), 0u);
  EXPECT_EQ(orv::ByValue(init.Channel1), -1);
  auto msg = Message(1, 0, 0x7E5, 0x7E4, {96});
  EXPECT_EQ(driver->SendSimpleMessageToCANChannel(*msg), 0);
  vbus::ClearHardware("canlib");
}

}  // namespace
}  // namespace sevriktest

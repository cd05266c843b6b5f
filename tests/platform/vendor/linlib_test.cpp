// The LIN library stand-in on the LIN side of the virtual bus, loaded through win::LoadLibrary.
#include <gtest/gtest.h>

#include "canlib_standin.h"
#include "failing_allocations.h"
#include "linlib_standin.h"
#include "vbus/hardware.h"
#include "win/clock.h"
#include "win/library.h"

namespace {

// Loads the LIN library anew for each test, binds its exports and sets up two channels: index 0 is
// CAN and index 1 is LIN. Tests open channel 1 through the library and use Peer() for the other
// nodes on the same bus.
class LinLibTest : public testing::Test {
 protected:
  void SetUp() override {
    module = win::LoadLibrary("dlls\\linlib.dll");
    ASSERT_NE(module, nullptr);
    init = win::GetProcAddressAs<linInitializeLibrary_t>(module, "linInitializeLibrary");
    open = win::GetProcAddressAs<linOpenChannel_t>(module, "linOpenChannel");
    close = win::GetProcAddressAs<linClose_t>(module, "linClose");
    setBitrate = win::GetProcAddressAs<linSetBitrate_t>(module, "linSetBitrate");
    busOn = win::GetProcAddressAs<linBusOn_t>(module, "linBusOn");
    busOff = win::GetProcAddressAs<linBusOff_t>(module, "linBusOff");
    read = win::GetProcAddressAs<linReadMessageWait_t>(module, "linReadMessageWait");
    write = win::GetProcAddressAs<linWriteMessage_t>(module, "linWriteMessage");
    update = win::GetProcAddressAs<linUpdateMessage_t>(module, "linUpdateMessage");
    timer = win::GetProcAddressAs<linReadTimer_t>(module, "linReadTimer");
    // These exports are only checked for presence; no test here calls them.
    for (const char* name : {"linWriteWakeup", "linSetupLIN", "linWriteSync"})
      EXPECT_NE(win::GetProcAddress(module, name), nullptr) << name;
    // A fatal failure in SetUp keeps the test body from running, so no test calls through a null
    // pointer.
    ASSERT_TRUE(init && open && close && setBitrate && busOn && busOff && read && write && update &&
                timer);

    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    bus = std::string("lin-") + info->name();
    vbus::HardwareChannel can, lin;
    can.busChannel = bus + "-can";
    can.cardType = canHWTYPE_LEAF;
    can.transceiverType = canTRANSCEIVER_TYPE_HS;
    lin.busChannel = bus;
    lin.kind = vbus::ChannelKind::Lin;
    lin.cardType = canHWTYPE_LEAF;
    lin.transceiverType = canTRANSCEIVER_TYPE_LIN;
    lin.defaultBitRate = 19200;
    // The LIN library finds its channels in the list registered for canlib, so list order gives
    // the channel numbers the tests open. The list is in place before init() runs.
    vbus::SetHardware("canlib", {can, lin});
    init();
  }
  void TearDown() override {
    vbus::ClearHardware("canlib");
    win::FreeLibrary(module);
  }
  // Attaches another LIN node to this test's bus. The default rate equals the channel's 19200, and
  // the caller owns the port.
  std::unique_ptr<vbus::Port> Peer(uint32_t rate = 19200) {
    vbus::PortOptions o;
    o.kind = vbus::ChannelKind::Lin;
    o.bitRate = rate;
    return vbus::Attach(bus, o);
  }

  // The module and the pointers below are usable only between SetUp and TearDown, which frees the
  // library.
  win::HMODULE module = nullptr;
  linInitializeLibrary_t init;
  linOpenChannel_t open;
  linClose_t close;
  linSetBitrate_t setBitrate;
  linBusOn_t busOn;
  linBusOff_t busOff;
  linReadMessageWait_t read;
  linWriteMessage_t write;
  linUpdateMessage_t update;
  linReadTimer_t timer;
  std::string bus;
};

TEST_F(LinLibTest, RunningOutOfMemoryGivesAnErrorCodeNotAnException) {
  // Starts at 0 so that a call which never assigns it cannot pass for linERR_NOMEM.
  LinHandle opened = 0;
  {
    // Allocations fail only within this block, so the checks after it can allocate again.
    orvtest::FailingAllocations failing;
    try {
      opened = open(1, LIN_MASTER);
    } catch (...) {
      opened = 1;  // an exception left the library
    }
  }
  EXPECT_EQ(opened, linERR_NOMEM);
  // The failed open must leave nothing behind that stops the next one from succeeding.
  const LinHandle h = open(1, LIN_MASTER);
  EXPECT_GE(h, 0);
  EXPECT_EQ(close(h), linOK);
}

TEST_F(LinLibTest, OpensOnlyLinChannels) {
  EXPECT_EQ(open(0, LIN_MASTER), linINVALID_HANDLE);  // a CAN channel
  EXPECT_EQ(open(5, LIN_MASTER), linINVALID_HANDLE);
  // 7 is neither LIN_MASTER nor LIN_SLAVE.
  EXPECT_EQ(open(1, 7), linINVALID_HANDLE);
  const LinHandle h = open(1, LIN_MASTER);
  ASSERT_GE(h, 0);
  EXPECT_NE(h & 0xFF, 255);
  const LinHandle h2 = open(1, LIN_MASTER);  // a trace opens the channel a second time
  EXPECT_GE(h2, 0);
  EXPECT_NE(h2, h);
  // A timer value of 0 stands for an invalid handle, so an open one must give something else.
  EXPECT_NE(timer(h), 0u);
  EXPECT_EQ(close(h), linOK);
  EXPECT_EQ(timer(h), 0u);  // closed
  EXPECT_EQ(close(h), linERR_INVHANDLE);
}

TEST_F(LinLibTest, ReadsFramesOfTheBusWithSlaveResponsesAndTimeStamps) {
  const LinHandle h = open(1, LIN_MASTER);
  ASSERT_GE(h, 0);
  // Rates outside LIN's range are refused and the handle keeps the channel's rate.
  EXPECT_EQ(setBitrate(h, 500000), linERR_PARAM);
  uint32_t id = 0, dlc = 0, flags = 0;
  uint8_t data[8] = {};
  LinMessageInfo info{};
  // Reading before busOn is an error of its own, distinct from an empty queue.
  EXPECT_EQ(read(h, &id, data, &dlc, &flags, &info, 0), linERR_NOTRUNNING);
  ASSERT_EQ(busOn(h), linOK);

  auto master = Peer(), slave = Peer();
  const uint8_t resp[] = {0xDE, 0xAD};
  // Only 0x10 has a response. Its header therefore arrives as a two-byte frame, while the header
  // for 0x11 goes unanswered and is read as LIN_NODATA with length 0.
  slave->SetLinResponse(0x10, resp, 2);
  master->Send(vbus::MakeFrame(0x10, {}, vbus::kLinHeader));
  master->Send(vbus::MakeFrame(0x11, {}, vbus::kLinHeader));
  // Taken after both sends and before the read, so the frame's time stamp may not be later than
  // this and may lag it by at most 5.
  const uint32_t before = timer(h);
  ASSERT_EQ(read(h, &id, data, &dlc, &flags, &info, 0), linOK);
  EXPECT_EQ(id, 0x10u);
  EXPECT_EQ(dlc, 2u);
  EXPECT_EQ(data[1], 0xAD);
  EXPECT_TRUE(flags & LIN_RX);
  EXPECT_LE(info.timestamp, before);
  EXPECT_GE(info.timestamp + 5, before);
  EXPECT_EQ(info.bitrate, 19200u);
  // 0x10 has only bit 4 set. The first parity bit is the XOR of bits 0, 1, 2 and 4, giving 1
  // (0x40); the second is the inverted XOR of bits 1, 3, 4 and 5, giving 0. Together that is 0x50.
  EXPECT_EQ(info.idPar, 0x50);  // identifier 0x10 with its parity bits
  ASSERT_EQ(read(h, &id, data, &dlc, &flags, &info, 0), linOK);
  EXPECT_TRUE(flags & LIN_NODATA);
  EXPECT_EQ(dlc, 0u);

  // An empty bus: the wait runs its time-out on the bus clock.
  const win::DWORD t0 = win::GetTickCount();
  EXPECT_EQ(read(h, &id, data, &dlc, &flags, &info, 100), linERR_NOMSG);
  // The unsigned difference stays right even if the tick count wraps.
  EXPECT_GE(win::GetTickCount() - t0, 100u);
}

TEST_F(LinLibTest, MasterWritesAndSlaveResponses) {
  const LinHandle master = open(1, LIN_MASTER), slave = open(1, LIN_SLAVE);
  busOn(master);
  busOn(slave);
  auto peer = Peer();
  const uint8_t d[] = {1, 2, 3};
  EXPECT_EQ(write(slave, 0x05, d, 3), linERR_MASTERONLY);
  // LIN identifiers have six bits, so 0x3F is the largest and 0x40 the first one refused.
  EXPECT_EQ(write(master, 0x40, d, 3), linERR_PARAM);
  ASSERT_EQ(write(master, 0x05, d, 3), linOK);
  vbus::Frame f;
  ASSERT_TRUE(peer->Receive(f));
  EXPECT_EQ(f.id, 0x05u);
  EXPECT_EQ(f.dlc, 3);
  // The slave sends nothing by itself: update stores the response, and the peer's header for 0x06
  // fetches it. Only two of the three bytes in d are given, so the length must be 2.
  ASSERT_EQ(update(slave, 0x06, d, 2), linOK);
  peer->Send(vbus::MakeFrame(0x06, {}, vbus::kLinHeader));
  ASSERT_TRUE(peer->Receive(f));
  EXPECT_EQ(f.dlc, 2);
  EXPECT_EQ(f.data[1], 2);
  // A peer at another rate hears nothing of this handle.
  auto fast = Peer(9600);
  write(master, 0x05, d, 3);
  EXPECT_EQ(fast->Pending(), 0u);
}

}  // namespace

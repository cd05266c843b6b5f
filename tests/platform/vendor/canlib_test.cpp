// The CAN library stand-in, loaded as the adapter family loads it: through win::LoadLibrary and
// bound entry point by entry point.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "canlib_standin.h"
#include "failing_allocations.h"
#include "sim/SimModule.h"
#include "vbus/hardware.h"
#include "win/clock.h"
#include "win/library.h"

namespace {

// The library's functions as pointers, made from one list that is expanded twice: here to declare
// a null member per name, and in Bind to look each one up. A name added to the list is therefore
// declared and bound together, but the expected counts in SetUp and in the variant test must be
// raised by hand.
struct CanLib {
  win::HMODULE module = nullptr;
#define ORV_CANLIB_ENTRY(name) name##_t name = nullptr;
// clang-format off
#define ORV_CANLIB_ENTRIES \
  ORV_CANLIB_ENTRY(canInitializeLibrary) \
  ORV_CANLIB_ENTRY(canOpenChannel) \
  ORV_CANLIB_ENTRY(canIoCtl) \
  ORV_CANLIB_ENTRY(canFlushTransmitQueue) \
  ORV_CANLIB_ENTRY(canFlushReceiveQueue) \
  ORV_CANLIB_ENTRY(canGetErrorText) \
  ORV_CANLIB_ENTRY(canClose) \
  ORV_CANLIB_ENTRY(canAccept) \
  ORV_CANLIB_ENTRY(canSetBusParams) \
  ORV_CANLIB_ENTRY(canBusOn) \
  ORV_CANLIB_ENTRY(canWrite) \
  ORV_CANLIB_ENTRY(canWriteWait) \
  ORV_CANLIB_ENTRY(canRead) \
  ORV_CANLIB_ENTRY(canBusOff) \
  ORV_CANLIB_ENTRY(canReadStatus) \
  ORV_CANLIB_ENTRY(canReadTimer) \
  ORV_CANLIB_ENTRY(canUnloadLibrary) \
  ORV_CANLIB_ENTRY(canGetChannelData) \
  ORV_CANLIB_ENTRY(canGetNumberOfChannels) \
  ORV_CANLIB_ENTRY(canGetBusStatistics) \
  ORV_CANLIB_ENTRY(canRequestBusStatistics) \
  ORV_CANLIB_ENTRY(canGetVersionEx) \
  ORV_CANLIB_ENTRY(canRequestChipStatus)
  // clang-format on
  ORV_CANLIB_ENTRIES
#undef ORV_CANLIB_ENTRY
  int bound = 0;

  // Looks up each name in the module. One that is not exported stays null and is not counted, so
  // bound tells how complete the library is. Call it once per object, since the count is added to
  // and never reset.
  void Bind(win::HMODULE m) {
    module = m;
#define ORV_CANLIB_ENTRY(name)                      \
  name = win::GetProcAddressAs<name##_t>(m, #name); \
  bound += name != nullptr;
    ORV_CANLIB_ENTRIES
#undef ORV_CANLIB_ENTRY
  }
};

// Loads and binds the library anew for each test. A test describes its hardware first, then
// initialises the library, then opens channels.
class CanLibTest : public testing::Test {
 protected:
  void SetUp() override {
    // The path is relative, so the test must run from the folder that holds dlls.
    win::HMODULE m = win::LoadLibrary("dlls\\canlib32.dll");
    ASSERT_NE(m, nullptr);
    lib.Bind(m);
    ASSERT_EQ(lib.bound, 23);
  }
  // Runs even when SetUp failed, hence the null checks. The library is unloaded while its hardware
  // is still configured, and the module is freed last because the pointers lead into its code.
  void TearDown() override {
    if (lib.canUnloadLibrary) lib.canUnloadLibrary();
    vbus::ClearHardware("canlib");
    if (lib.module) win::FreeLibrary(lib.module);
  }
  // One Leaf channel on a bus of this test's own.
  std::string UseOneChannel(uint32_t defaultRate = 125000) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The bus is named after the running test, so tests do not meet on the same bus.
    bus = std::string("canlib-") + info->name();
    vbus::HardwareChannel c;
    c.busChannel = bus;
    c.cardType = canHWTYPE_LEAF;
    c.transceiverType = canTRANSCEIVER_TYPE_HS;
    c.deviceName = "Kvaser Leaf Light HS";
    c.manufacturer = "KVASER AB";
    c.defaultBitRate = defaultRate;
    vbus::SetHardware("canlib", {c});
    // Must follow SetHardware: initialising is what makes the library enumerate the channels.
    lib.canInitializeLibrary();
    return bus;
  }
  // A rate of 0 skips canSetBusParams and keeps the channel's default rate. The checks are EXPECT
  // because ASSERT can't be used in a function that returns a value.
  canHandle OpenOnBus(int32_t rate = canBITRATE_500K, int32_t flags = canOPEN_REQUIRE_INIT_ACCESS) {
    canHandle h = lib.canOpenChannel(0, flags);
    EXPECT_GE(h, 0);
    if (rate) {
      EXPECT_EQ(lib.canSetBusParams(h, rate, 0, 0, 0, 0, 0), canOK);
    }
    EXPECT_EQ(lib.canBusOn(h), canOK);
    return h;
  }
  CanLib lib;
  std::string bus;
};

TEST_F(CanLibTest, RunningOutOfMemoryGivesAnErrorCodeNotAnException) {
  UseOneChannel();
  canStatus opened = canOK;
  {
    // Lives just for this block, so memory is back before the checks below, which may allocate
    // themselves.
    orvtest::FailingAllocations failing;
    try {
      lib.canInitializeLibrary();  // enumerates the hardware again
      opened = lib.canOpenChannel(0, canOPEN_REQUIRE_INIT_ACCESS);
    } catch (...) {
      // Any value other than canERR_NOMEM would do: the check after the block then fails.
      opened = 1;  // an exception left the library
    }
  }
  EXPECT_EQ(opened, canERR_NOMEM);
  // Nothing half made is left behind: the channel opens once memory is back.
  lib.canInitializeLibrary();
  const canHandle h = lib.canOpenChannel(0, canOPEN_REQUIRE_INIT_ACCESS);
  EXPECT_GE(h, 0);
  EXPECT_EQ(lib.canClose(h), canOK);
}

TEST_F(CanLibTest, ExportsOnlyItsEntryPoints) {
  // Every symbol the library file exports is an entry point or DllMain.
  const std::string file = std::filesystem::canonical("dlls/canlib32.so").string();
  // nm prints address, type and name on a line, so the name is what follows the last blank, less
  // the line end.
  FILE* nm = ::popen(("nm -D --defined-only " + file).c_str(), "r");
  ASSERT_NE(nm, nullptr);
  char line[512];
  std::vector<std::string> others;
  int entries = 0;
  while (std::fgets(line, sizeof line, nm)) {
    std::string name = line;
    name = name.substr(name.rfind(' ') + 1);
    name.erase(name.find_last_not_of("\r\n") + 1);
    // rfind with position 0 matches at the start alone, so this tests for the prefix "can".
    if (name == "DllMain" || name.rfind("can", 0) == 0)
      ++entries;
    else
      others.push_back(name);
  }
  ::pclose(nm);
  // One more entry point than the CanLib list binds, which has 23.
  EXPECT_EQ(entries, 25);  // 24 entry points and DllMain
  // Compared with an empty list rather than by size, so a failure prints the stray names.
  EXPECT_EQ(others, std::vector<std::string>{});
}

TEST_F(CanLibTest, EnumeratesTheConfiguredHardware) {
  struct Hw {
    int32_t card, trans;
    const char* name;
  };
  const Hw hw[] = {
      {canHWTYPE_LEAF, canTRANSCEIVER_TYPE_HS, "Kvaser Leaf Light HS"},
      {canHWTYPE_MEMORATOR_PRO, canTRANSCEIVER_TYPE_HS_ISO, "Kvaser Memorator (HS/HS)"},
      {canHWTYPE_LEAF, canTRANSCEIVER_TYPE_LIN, "Kvaser Leaf LIN"}};
  std::vector<vbus::HardwareChannel> chans;
  for (const Hw& h : hw) {
    vbus::HardwareChannel c;
    c.cardType = h.card;
    c.transceiverType = h.trans;
    c.deviceName = h.name;
    c.manufacturer = "KVASER AB";
    chans.push_back(c);
  }
  // The order of this list gives the channel numbers: channel i must report the data of hw[i].
  vbus::SetHardware("canlib", chans);
  int32_t n = -1;
  EXPECT_EQ(lib.canGetNumberOfChannels(&n), canERR_NOTINITIALIZED);  // before initialisation
  lib.canInitializeLibrary();
  ASSERT_EQ(lib.canGetNumberOfChannels(&n), canOK);
  ASSERT_EQ(n, 3);
  for (int i = 0; i < 3; ++i) {
    int32_t card = 0, trans = 0;
    char text[64];
    ASSERT_EQ(lib.canGetChannelData(i, canCHANNELDATA_CARD_TYPE, &card, sizeof card), canOK);
    ASSERT_EQ(lib.canGetChannelData(i, canCHANNELDATA_TRANS_TYPE, &trans, sizeof trans), canOK);
    EXPECT_EQ(card, hw[i].card);
    EXPECT_EQ(trans, hw[i].trans);
    ASSERT_EQ(lib.canGetChannelData(i, canCHANNELDATA_DEVDESCR_ASCII, text, sizeof text), canOK);
    EXPECT_STREQ(text, hw[i].name);
    ASSERT_EQ(lib.canGetChannelData(i, canCHANNELDATA_MFGNAME_ASCII, text, sizeof text), canOK);
    EXPECT_STREQ(text, "KVASER AB");
  }
  char small[4];
  // A buffer too short for the text is refused rather than filled with a cut text.
  EXPECT_EQ(lib.canGetChannelData(0, canCHANNELDATA_DEVDESCR_ASCII, small, sizeof small),
            canERR_PARAM);
  int32_t v;
  // Channels count from 0, so 3 is the first number past the end.
  EXPECT_EQ(lib.canGetChannelData(3, canCHANNELDATA_CARD_TYPE, &v, sizeof v), canERR_NOTFOUND);
  EXPECT_EQ(lib.canGetChannelData(0, 9999, &v, sizeof v), canERR_NOT_IMPLEMENTED);
  EXPECT_EQ(lib.canOpenChannel(7, canOPEN_REQUIRE_INIT_ACCESS), canERR_NOTFOUND);
}

TEST_F(CanLibTest, ModuleAnswersTheFirmwareInquiryAndAnEmptyReadReturnsAtOnce) {
  const std::string ch = UseOneChannel();
  sim::SimModuleConfig mc;
  mc.channel = ch;
  mc.nodeId = 3;
  mc.firmwareVersion = 42;
  sim::SimModule module(mc);
  const canHandle h = OpenOnBus(canBITRATE_500K);
  // The scale is in microseconds per tick, so 1000 makes timestamps count milliseconds.
  uint32_t scale = 1000;
  ASSERT_EQ(lib.canIoCtl(h, canIOCTL_SET_TIMER_SCALE, &scale, sizeof scale), canOK);
  // Drops whatever the module sent earlier, so that the first frame read below is the answer to
  // the request.
  ASSERT_EQ(lib.canFlushReceiveQueue(h), canOK);

  uint8_t req[8] = {96, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(lib.canWrite(h, 0x7E5, req, 8, canMSG_STD), canOK);
  int32_t id = 0;
  uint8_t data[8] = {};
  uint32_t dlc = 0, flags = 0, time = 0;
  // No waiting is needed: the module's answer is already queued when canWrite returns.
  ASSERT_EQ(lib.canRead(h, &id, data, &dlc, &flags, &time), canOK);
  EXPECT_EQ(id, 0x7E4);
  EXPECT_EQ(dlc, 8u);
  EXPECT_EQ(flags & (canMSG_STD | canMSG_EXT), uint32_t{canMSG_STD});
  EXPECT_EQ(data[0], 96);
  EXPECT_EQ(data[1], 3);   // node ID
  EXPECT_EQ(data[2], 42);  // firmware byte
  uint32_t now = 0;
  ASSERT_EQ(lib.canReadTimer(h, &now), canOK);
  EXPECT_LE(time, now);

  const win::DWORD t0 = win::GetTickCount();
  // Also shows that the module sent one answer and nothing more.
  EXPECT_EQ(lib.canRead(h, &id, data, &dlc, &flags, &time), canERR_NOMSG);
  EXPECT_LE(win::GetTickCount() - t0, 1u);  // "no message" comes at once
}

// The rate is checked from outside: a peer attached at the expected rate must receive the frame.
// Predefined codes come with zero timing values, while a plain frequency such as 800000 needs its
// own, so tseg1 = 0 is refused. So are 2000000, frequency 0 and the unknown code -10.
TEST_F(CanLibTest, BusParametersSetTheRateTheBusSees) {
  struct Case {
    int32_t freq;
    uint32_t tseg1, tseg2, sjw, samples;
    uint32_t rate;  // 0: refused
  };
  const Case cases[] = {
      {canBITRATE_1M, 0, 0, 0, 0, 1000000},
      {canBITRATE_500K, 0, 0, 0, 0, 500000},
      {canBITRATE_250K, 0, 0, 0, 0, 250000},
      {canBITRATE_125K, 0, 0, 0, 0, 125000},
      {canBITRATE_100K, 0, 0, 0, 0, 100000},
      {canBITRATE_83K, 0, 0, 0, 0, 83333},
      {canBITRATE_62K, 0, 0, 0, 0, 62500},
      {canBITRATE_50K, 0, 0, 0, 0, 50000},
      {canBITRATE_10K, 0, 0, 0, 0, 10000},
      {800000, 7, 2, 4, 1, 800000},
      {-10, 0, 0, 0, 0, 0},
      {800000, 0, 2, 4, 1, 0},
      {2000000, 7, 2, 4, 1, 0},
      {0, 7, 2, 4, 1, 0},
  };
  const std::string ch = UseOneChannel();
  for (const Case& c : cases) {
    const canHandle h = lib.canOpenChannel(0, canOPEN_REQUIRE_INIT_ACCESS);
    ASSERT_GE(h, 0);
    const canStatus st = lib.canSetBusParams(h, c.freq, c.tseg1, c.tseg2, c.sjw, c.samples, 0);
    EXPECT_EQ(st, c.rate ? canOK : canERR_PARAM) << c.freq;
    if (c.rate) {
      vbus::PortOptions o;
      o.bitRate = c.rate;
      auto peer = vbus::Attach(ch, o);
      lib.canBusOn(h);
      uint8_t d[1] = {1};
      lib.canWrite(h, 0x10, d, 1, canMSG_STD);
      EXPECT_EQ(peer->Pending(), 1u) << c.rate;
    }
    // The handle has to go before the next round, because the channel grants init access to one
    // handle at a time.
    lib.canClose(h);
  }
  // Without a call the channel keeps the library's default rate.
  const canHandle h = lib.canOpenChannel(0, canOPEN_REQUIRE_INIT_ACCESS);
  lib.canBusOn(h);
  vbus::PortOptions o;
  o.bitRate = 125000;
  auto peer = vbus::Attach(ch, o);
  uint8_t d[1] = {1};
  lib.canWrite(h, 0x10, d, 1, canMSG_STD);
  EXPECT_EQ(peer->Pending(), 1u);
}

TEST_F(CanLibTest, TraceHandleSeesBothDirectionsAndHasNoInitAccess) {
  const std::string ch = UseOneChannel();
  sim::SimModuleConfig mc;
  mc.channel = ch;
  mc.groups = {};  // no measurement frames
  sim::SimModule module(mc);
  const canHandle data = OpenOnBus(canBITRATE_500K);
  // Without init access a second handle may share the channel, but it can't change the bus
  // parameters. The next open fails because data already holds init access.
  const canHandle trace = lib.canOpenChannel(0, canOPEN_NO_INIT_ACCESS);
  ASSERT_GE(trace, 0);
  EXPECT_EQ(lib.canSetBusParams(trace, canBITRATE_250K, 0, 0, 0, 0, 0), canERR_NOACCESS);
  EXPECT_EQ(lib.canOpenChannel(0, canOPEN_REQUIRE_INIT_ACCESS), canERR_NOACCESS);
  lib.canBusOn(trace);
  uint8_t req[8] = {93};
  ASSERT_EQ(lib.canWrite(data, 0x7E5, req, 8, canMSG_STD), canOK);
  std::vector<int32_t> ids;
  int32_t id;
  uint8_t buf[8];
  uint32_t dlc, flags, time;
  while (lib.canRead(trace, &id, buf, &dlc, &flags, &time) == canOK) ids.push_back(id);
  // A single write gives the trace two frames, in bus order: the request sent by the other handle,
  // then the module's answer.
  EXPECT_EQ(ids, (std::vector<int32_t>{0x7E5, 0x7E4}));
}

TEST_F(CanLibTest, WriteFlagsAndReadFlags) {
  const std::string ch = UseOneChannel();
  const canHandle h = OpenOnBus(canBITRATE_500K);
  auto peer = vbus::Attach(ch, vbus::PortOptions{});
  uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // 0x800 is one above the highest 11-bit identifier, and 0x20000000 below is one above the
  // highest 29-bit one. The other refusals are a length over 8, a null buffer with a length, and
  // both frame kinds at once.
  EXPECT_EQ(lib.canWrite(h, 0x800, d, 8, canMSG_STD), canERR_PARAM);
  EXPECT_EQ(lib.canWrite(h, 0x20000000, d, 8, canMSG_EXT), canERR_PARAM);
  EXPECT_EQ(lib.canWrite(h, 0x10, d, 9, canMSG_STD), canERR_PARAM);
  EXPECT_EQ(lib.canWrite(h, 0x10, nullptr, 8, canMSG_STD), canERR_PARAM);
  EXPECT_EQ(lib.canWrite(h, 0x10, d, 8, canMSG_STD | canMSG_EXT), canERR_PARAM);
  // The refused writes must not have put anything on the bus.
  EXPECT_EQ(peer->Pending(), 0u);
  ASSERT_EQ(lib.canWrite(h, 0x18FF1234, d, 3, canMSG_EXT), canOK);
  vbus::Frame f;
  ASSERT_TRUE(peer->Receive(f));
  EXPECT_EQ(f.id, 0x18FF1234u);
  EXPECT_TRUE(f.flags & vbus::kExtended);
  EXPECT_EQ(f.dlc, 3);

  peer->Send(vbus::MakeFrame(0x1ABCDEF0, {9}, vbus::kExtended));
  // Sent after the data frame and read after it, so the queue keeps the order of arrival. The
  // error also has to appear in the channel status.
  vbus::InjectErrorFrame(ch);
  int32_t id;
  uint8_t buf[8];
  uint32_t dlc, flags, time;
  ASSERT_EQ(lib.canRead(h, &id, buf, &dlc, &flags, &time), canOK);
  EXPECT_EQ(flags & (canMSG_STD | canMSG_EXT), uint32_t{canMSG_EXT});
  EXPECT_EQ(id, 0x1ABCDEF0);
  ASSERT_EQ(lib.canRead(h, &id, buf, &dlc, &flags, &time), canOK);
  EXPECT_TRUE(flags & canMSG_ERROR_FRAME);
  uint32_t st = 0;
  ASSERT_EQ(lib.canReadStatus(h, &st), canOK);
  EXPECT_TRUE(st & canSTAT_RXERR);

  EXPECT_EQ(lib.canWrite(99, 0x10, d, 8, canMSG_STD), canERR_INVHANDLE);
  // Off the bus the handle is still valid, so the error differs from that of the unknown handle
  // 99.
  lib.canBusOff(h);
  EXPECT_EQ(lib.canWrite(h, 0x10, d, 8, canMSG_STD), canERR_NOTONBUS);
}

TEST_F(CanLibTest, AcceptanceFilterKinds) {
  const std::string ch = UseOneChannel();
  const canHandle h = OpenOnBus(canBITRATE_500K);
  auto peer = vbus::Attach(ch, vbus::PortOptions{});
  // A frame passes when its identifier equals the code in the bits set in the mask. With mask
  // 0x7FF all eleven bits count: 0x181 differs from 0x7E4 and is dropped.
  ASSERT_EQ(lib.canAccept(h, 0x7E4, canFILTER_SET_CODE_STD), canOK);
  ASSERT_EQ(lib.canAccept(h, 0x7FF, canFILTER_SET_MASK_STD), canOK);
  EXPECT_EQ(lib.canAccept(h, 0, 99), canERR_PARAM);
  peer->Send(vbus::MakeFrame(0x181, {1}));
  peer->Send(vbus::MakeFrame(0x7E4, {2}));
  int32_t id;
  uint8_t buf[8];
  uint32_t dlc, flags, time;
  ASSERT_EQ(lib.canRead(h, &id, buf, &dlc, &flags, &time), canOK);
  EXPECT_EQ(id, 0x7E4);
  // The filtered frame is gone, not held back for a later read.
  EXPECT_EQ(lib.canRead(h, &id, buf, &dlc, &flags, &time), canERR_NOMSG);
  // The open filter of the family (code 0, mask 0) lets everything through again.
  lib.canAccept(h, 0, canFILTER_SET_MASK_STD);
  lib.canAccept(h, 0, canFILTER_SET_CODE_STD);
  peer->Send(vbus::MakeFrame(0x181, {1}));
  EXPECT_EQ(lib.canRead(h, &id, buf, &dlc, &flags, &time), canOK);
}

TEST_F(CanLibTest, StatusTimerStatisticsAndVersions) {
  const std::string ch = UseOneChannel();
  const canHandle h = OpenOnBus(canBITRATE_500K);
  uint8_t d[8] = {};
  uint32_t st = 0;
  ASSERT_EQ(lib.canReadStatus(h, &st), canOK);
  EXPECT_EQ(st, uint32_t{canSTAT_ERROR_ACTIVE});
  // Alone on the bus a frame is not acknowledged: transmission pending, error passive (17).
  lib.canWrite(h, 0x7E5, d, 8, canMSG_STD);
  lib.canReadStatus(h, &st);
  EXPECT_EQ(st, 17u);
  // The wait ends with an error after 50 ms because there is still no other node to acknowledge.
  EXPECT_EQ(lib.canWriteWait(h, 0x7E5, d, 8, canMSG_STD, 50), canERR_TIMEOUT);

  auto peer = vbus::Attach(ch, vbus::PortOptions{});
  lib.canWrite(h, 0x7E5, d, 8, canMSG_STD);
  EXPECT_EQ(lib.canWriteWait(h, 0x7E5, d, 8, canMSG_STD, 50), canOK);
  peer->Send(vbus::MakeFrame(0x7E4, {1}));
  lib.canReadStatus(h, &st);
  // 32 for receive pending and 8 for error active.
  EXPECT_EQ(st, 40u);  // receive pending, error active

  uint32_t t1 = 0, t2 = 0;
  lib.canReadTimer(h, &t1);
  win::Sleep(250);
  lib.canReadTimer(h, &t2);
  EXPECT_GE(t2 - t1, 250u);
  // One tick of slack, as the sleep may cross one more millisecond boundary.
  EXPECT_LE(t2 - t1, 251u);
  // At 10 microseconds per tick, a sleep of 1 ms must advance the timer by at least 100.
  uint32_t scale = 10;
  lib.canIoCtl(h, canIOCTL_SET_TIMER_SCALE, &scale, sizeof scale);
  lib.canReadTimer(h, &t1);
  win::Sleep(1);
  lib.canReadTimer(h, &t2);
  EXPECT_GE(t2 - t1, 100u);
  scale = 0;
  EXPECT_EQ(lib.canIoCtl(h, canIOCTL_SET_TIMER_SCALE, &scale, sizeof scale), canERR_PARAM);

  scale = 1000;
  lib.canIoCtl(h, canIOCTL_SET_TIMER_SCALE, &scale, sizeof scale);
  // The load is measured between two requests, so this one starts the interval and the one after
  // the loop ends it.
  ASSERT_EQ(lib.canRequestBusStatistics(h), canOK);
  lib.canReadTimer(h, &t1);
  for (int i = 0; i < 100; ++i) {
    peer->Send(vbus::MakeFrame(0x181, {1, 2, 3, 4, 5, 6, 7, 8}));
    win::Sleep(10);
  }
  lib.canReadTimer(h, &t2);
  ASSERT_EQ(lib.canRequestBusStatistics(h), canOK);
  canBusStatistics s{};
  ASSERT_EQ(lib.canGetBusStatistics(h, &s, sizeof s), canOK);
  // 100 frames of 111 bits at 500 kbit/s over the time between the two requests.
  const double expected = 100.0 * 111 * 10000 / (500000.0 * (t2 - t1) / 1000);
  EXPECT_NEAR(s.busLoad, expected, 3);
  EXPECT_GT(s.busLoad, 200u);
  // 100 frames from the loop and the earlier 0x7E4 are the received ones. The four sent are the
  // two canWrite and two canWriteWait calls, including those that nobody acknowledged at first.
  EXPECT_EQ(s.stdData, 100u + 1 + 4);  // received, and the four sent by this handle
  EXPECT_EQ(lib.canGetBusStatistics(h, &s, 10), canERR_PARAM);
  // The structure is filled by a separately loaded library, so its size is part of the binary
  // interface.
  static_assert(sizeof(canBusStatistics) == 28);

  EXPECT_EQ(lib.canGetVersionEx(canVERSION_DRIVER), uint32_t{CANLIB_STANDIN_DRIVER_VERSION});
  EXPECT_EQ(lib.canGetVersionEx(canVERSION_CANLIB), uint32_t{CANLIB_STANDIN_LIBRARY_VERSION});
  char text[64];
  EXPECT_EQ(lib.canGetErrorText(canERR_NOMSG, text, sizeof text), canOK);
  EXPECT_STREQ(text, "No messages available");
  EXPECT_EQ(lib.canRequestChipStatus(h), canOK);
  EXPECT_EQ(lib.canFlushTransmitQueue(h), canOK);
  EXPECT_EQ(lib.canClose(h), canOK);
  EXPECT_EQ(lib.canClose(h), canERR_INVHANDLE);
}

// The lowest free number is handed out, so closing 0 makes the next open return 0 again. Exclusive
// access works both ways: it is refused while other handles are open, and once granted it keeps
// others out.
TEST_F(CanLibTest, SmallHandleNumbersAreReused) {
  UseOneChannel();
  const canHandle a = lib.canOpenChannel(0, canOPEN_NO_INIT_ACCESS);
  const canHandle b = lib.canOpenChannel(0, canOPEN_NO_INIT_ACCESS);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  lib.canClose(a);
  EXPECT_EQ(lib.canOpenChannel(0, canOPEN_NO_INIT_ACCESS), 0);
  EXPECT_EQ(lib.canOpenChannel(0, canOPEN_EXCLUSIVE), canERR_NOCHANNELS);
  // Unloading closes every handle.
  EXPECT_EQ(lib.canUnloadLibrary(), canOK);
  EXPECT_EQ(lib.canBusOn(0), canERR_INVHANDLE);
  // After unloading, the library must be initialised again before a channel can be opened.
  lib.canInitializeLibrary();
  EXPECT_EQ(lib.canOpenChannel(0, canOPEN_EXCLUSIVE), 0);
  EXPECT_EQ(lib.canOpenChannel(0, canOPEN_NO_INIT_ACCESS), canERR_NOCHANNELS);
}

TEST(CanLibVariant, AVariantLacksTheEntryPointsItOmits) {
  const auto here = std::filesystem::current_path();
  // The library path is relative, so changing the folder selects the variant. The old folder is
  // restored before the first check, so a failure does not leave later tests in the wrong place.
  std::filesystem::current_path(here / "variants" / "partial");
  win::HMODULE m = win::LoadLibrary("dlls\\canlib32.dll");
  std::filesystem::current_path(here);
  ASSERT_NE(m, nullptr);
  CanLib lib;
  lib.Bind(m);
  // The full 23 less the two entry points checked as null below.
  EXPECT_EQ(lib.bound, 21);
  EXPECT_EQ(lib.canGetBusStatistics, nullptr);
  EXPECT_EQ(lib.canWriteWait, nullptr);
  EXPECT_NE(lib.canRead, nullptr);
  win::FreeLibrary(m);
}

}  // namespace

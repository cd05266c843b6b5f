// The main cycle on a device with a hand-stepped tick: start-up, host window and deadlines,
// housekeeping, lights, line drivers, second-link requests, measurement start order, firmware
// update, and the session defaults.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "FirmwareFixture.h"
#include "adapters/Adapters.h"
#include "hostlink/HostLink.h"
#include "hostlink/RequestSets.h"

namespace yarrintest {
namespace {

using namespace yarrin;

// --- session defaults
// -----------------------------------------------------------------------------

std::vector<AdapterConfig> gOpened;
// Stands in for an adapter's open: it keeps the record it was handed and returns 1, the value
// InitDeviceDll is then expected to hand back.
int32_t RecordOpen(const AdapterConfig& c) {
  gOpened.push_back(c);
  return 1;
}
// Fills both frame slots of the recording family, since only its open and close matter to the
// defaults test.
int32_t NoFrame(MessageDescriptor&) { return 0; }
// Counts the closes that reach the family. The test zeroes it right before the part that reads it,
// so whatever the earlier openings did to it does not matter.
int gClosed = 0;
void RecordClose() { ++gClosed; }
const AdapterFamily kRecordingFamily{RecordOpen, NoFrame, NoFrame, RecordClose};

// Pushes session records through InitDeviceDll into the recording family and compares what arrives
// there, so the defaults are checked at the point where an adapter would meet them.
TEST_F(YarrinDevice, OpenGetsTheSessionRecordWithItsDefaults) {
  struct Case {
    FirmwareSessionRecord in;
    AdapterConfig expected;
  };
  // Adapter type 0 becomes 2. On type 4 the channels 5 and 3 fall back to 0 while 2 is kept. A
  // zero where other rows have 250000 becomes 500000, and a zero where they have 5 becomes 2. The
  // last row fills the two arrays with 0xFF and still expects its four plain values unchanged.
  const Case cases[] = {
      {{0, 1, {}, 250000, 5, {}}, {2, 1, 250000, 5}},
      {{4, 5, {}, 250000, 5, {}}, {4, 0, 250000, 5}},
      {{4, 3, {}, 250000, 5, {}}, {4, 0, 250000, 5}},
      {{4, 2, {}, 0, 5, {}}, {4, 2, 500000, 5}},
      {{3, 0, {}, 125000, 0, {}}, {3, 0, 125000, 2}},
      {{6, 2, {0xFF, 0xFF}, 1000000, 9, {0xFF, 0xFF, 0xFF}}, {6, 2, 1000000, 9}},
  };
  SetFamilyOverride(&kRecordingFamily);
  for (const Case& c : cases) {
    // Emptied for each row, so a size of one proves that one call opens the adapter exactly once.
    gOpened.clear();
    EXPECT_EQ(InitDeviceDll(&c.in), 1);
    ASSERT_EQ(gOpened.size(), 1u);
    EXPECT_EQ(gOpened[0], c.expected) << int(c.in.adapterType) << "/" << int(c.in.channel);
    // The library notes the type after the default is applied: the first row passes 0 and must
    // leave 2 here.
    EXPECT_EQ(Library().adapterInUse, c.expected.adapterType);
  }
  // Above 6: nothing opens, the session stays closed.
  gOpened.clear();
  FirmwareSessionRecord seven{};
  seven.adapterType = 7;
  // The last row of the table opened successfully, so the zero session result checked below has to
  // come from this refused call.
  EXPECT_EQ(InitDeviceDll(&seven), 0);
  EXPECT_TRUE(gOpened.empty());
  EXPECT_EQ(Library().sessionResult, 0);
  EXPECT_EQ(InitDeviceDll(nullptr), 0);
  // Closing goes to the family only with a session open.
  gClosed = 0;
  // After the refused type and the null record no session is open, so this call must stop before
  // the family's close.
  EndDeviceSession();
  EXPECT_EQ(gClosed, 0);
  FirmwareSessionRecord four{};
  four.adapterType = 4;
  InitDeviceDll(&four);
  EndDeviceSession();
  EXPECT_EQ(gClosed, 1);
}

// --- start-up and operating state
// -----------------------------------------------------------------

TEST_F(YarrinDevice, ColdStartEndsInRunModeWithItsDeadlineAndLinksReset) {
  // Run mode and receive count are set to values the start-up must change. Without them, the 1 and
  // the 0 expected below could be leftovers from a device that was never initialised.
  Dev().runMode = 0;
  Dev().link[0].receivedCount = 40;
  Open();
  const yarrin::Device& d = Dev();
  EXPECT_EQ(d.runMode, 1);
  EXPECT_EQ(d.firmwareRunning, 1);
  EXPECT_EQ(d.measurementDeadline, kStartupDeadline);
  EXPECT_EQ(d.linksOff, 1);
  EXPECT_EQ(d.rawPortSelector, 255);
  EXPECT_EQ(d.lineState, 5);
  EXPECT_EQ(d.link[0].receivedCount, 0);
  EXPECT_EQ(d.link[0].resetPending, 1);
  EXPECT_EQ(d.link[1].resetPending, 1);
  // Only bit 0x20 of the shadow is checked; the other bits are left open by this test.
  EXPECT_EQ(Regs().deviceControlShadow & 0x20, 0x20);
  EXPECT_EQ(ReadReg(Reg::Serial1InterruptEnable), 0);
  // One service byte is enough here to show that the request set defaults were loaded during
  // start-up; RequestSetDefaultsAndBound checks all nine sets.
  EXPECT_EQ(d.requestSets[0].service, 0x01);
}

// Follows the measurement deadline through its three values: the start-up one, the short one while
// the host window is open, and the long one after it closes.
TEST_F(YarrinDevice, HostWindowDeadlines) {
  Open();
  Tick(1234);
  // Taken once and reused: ticks advance here only through Tick, so the deadlines below can be
  // compared exactly.
  const uint32_t now = ReadTicks();
  // Without the configuration loaded the window stays shut.
  OpenHostWindow();
  EXPECT_EQ(Dev().hostWindowOpen, 0);
  EXPECT_EQ(Dev().measurementDeadline, kStartupDeadline);

  // Added with OR so that the flags set by the start-up survive.
  Dev().stateFlags |= kConfigurationLoaded;
  OpenHostWindow();
  EXPECT_EQ(Dev().hostWindowOpen, 1);
  // An open window allows 15000 ticks from the moment of opening, and that same moment becomes the
  // measurement's start.
  EXPECT_EQ(Dev().measurementDeadline, now + 15000);
  EXPECT_EQ(Dev().measurementStart, now);
  EXPECT_TRUE(Dev().stateFlags & kMeasurementActive);

  Tick(10);
  CloseHostWindow();
  EXPECT_EQ(Dev().hostWindowOpen, 0);
  // The new deadline counts from the closing, 10 ticks after the opening, so it is now + 9000010
  // and owes nothing to the 15000 set before.
  EXPECT_EQ(Dev().measurementDeadline, now + 10 + 9000000);
  EXPECT_FALSE(Dev().stateFlags & kMeasurementActive);

  // The configuration flag is still set from above, so run mode alone must be what keeps the
  // window shut this time.
  Dev().runMode = 0;
  OpenHostWindow();
  EXPECT_EQ(Dev().hostWindowOpen, 0);
}

// Detects a housekeeping run by its side effect on link 0, because the housekeeping itself leaves
// no count behind.
TEST_F(YarrinDevice, HousekeepingRunsOncePerFiveHundredMilliseconds) {
  Open();
  int runs = 0;
  // A complete host frame: 0x80 plus the total length 3, then command 24 shifted left by two, then
  // the checksum over the bytes between.
  Bytes ack = {0x83, 0x60, 0x60};
  auto pass = [&] {
    // Armed again for every pass. A pass without housekeeping leaves the 1 in place and is not
    // counted.
    Dev().link[0].resetPending = 1;  // cleared by the housekeeping when the link moved
    Bytes b = ack;
    yarrin::WriteHostBytes(3, b.data());
    if (Dev().link[0].resetPending == 0) ++runs;
  };
  pass();
  EXPECT_EQ(runs, 0);
  // The housekeeping timer steps once per ten ticks, so 600 ticks bring it to about 60, past the
  // 50 that stand for 500 ms.
  Tick(600);
  pass();
  EXPECT_EQ(runs, 1);
  // No ticks pass between this call and the previous one, so a second run would mean that the
  // timer had not been restarted.
  pass();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Dev().housekeepingTimer.load(), 0);
}

// --- lights
// ---------------------------------------------------------------------------------------

TEST_F(YarrinDevice, BlinkingLightTogglesEveryThirdUpdateOnTheTwoLatches) {
  Open();
  for (uint16_t& w : Dev().lights.light) w = 0;
  Dev().lights.light[0] = MakeLight(2, true);
  // Light 5 starts with its output on and light 0 with it off, so the two blink in opposite phase
  // and each toggle shows as a swap of two bits.
  Dev().lights.light[5] = MakeLight(2, true) | kLightOutput;
  Regs().latchLog.clear();
  std::vector<uint8_t> outputs;
  for (int i = 0; i < 7; ++i) {
    UpdateIndicators();
    const auto& l = Latches();
    // Each update must add exactly two writes, the high latch first; the indices 2 * i and 2 * i +
    // 1 below depend on it.
    ASSERT_EQ(l.size(), size_t(2 * (i + 1)));
    EXPECT_EQ(l[2 * i].port, kLightLatchHigh);
    EXPECT_EQ(l[2 * i + 1].port, kLightLatchLow);
    // Both latches carry four lights in their upper nibble. The high latch gives bits 4 to 7 as
    // they stand, the low latch is shifted down to bits 0 to 3, so bit n is light n.
    outputs.push_back(static_cast<uint8_t>((l[2 * i].value & 0xF0) | (l[2 * i + 1].value >> 4)));
  }
  EXPECT_EQ(Dev().lights.mode, 3);
  // 0x20 is light 5 alone and 0x01 light 0 alone. The swaps fall on the third and the sixth
  // update, which gives two, three and two equal values over the seven updates.
  EXPECT_EQ(outputs, (std::vector<uint8_t>{0x20, 0x20, 0x01, 0x01, 0x01, 0x20, 0x20}));
}

// All eight lights have their output on and none blinks, which selects mode 1 instead of the mode
// 3 of the blinking case.
TEST_F(YarrinDevice, PatternModeWithoutBlinkingLights) {
  Open();
  for (uint16_t& w : Dev().lights.light) w = kLightOutput;
  Regs().latchLog.clear();
  UpdateIndicators();
  EXPECT_EQ(Dev().lights.mode, 1);
  // Put together as in the blinking test these writes give 0xFE: seven lights show and light 0
  // stays dark although its output bit is set.
  EXPECT_EQ(Latches(), (std::vector<LatchWrite>{{kLightLatchHigh, 0xF0}, {kLightLatchLow, 0xE0}}));
}

TEST_F(YarrinDevice, ColdStartFlashesThreeTimesAndBlinksEveryLight) {
  Open();
  // Open has already run a cold start, so the log is emptied to count only the writes of the
  // explicit one below.
  Regs().latchLog.clear();
  ColdStart();
  int on = 0;
  for (const LatchWrite& w : Latches())
    if (w.port == kLightLatchHigh && w.value == 0xF0) ++on;
  // This counts latch writes and not flashes: the on pattern is written again and again while a
  // flash lasts, 1000 times for each of the three.
  EXPECT_EQ(on, 3000);
  for (uint16_t w : Dev().lights.light) EXPECT_EQ(w, MakeLight(2, true));
}

TEST_F(YarrinDevice, IdleCheckSwitchesLinesOffWhenNothingMoves) {
  Open();
  int powerOff = 0;
  // The hook takes a lambda without captures, which cannot reach the local count. A static pointer
  // can be used without capture, and it is set again on each run of the test.
  static int* counter;
  counter = &powerOff;
  Hooks().levelPowerOff = [] { ++*counter; };
  // After start-up the lines are already off and both links wait for their reset. Clearing
  // linksOff and lineState makes the check believe that the lines are on, so it has something to
  // switch off.
  Dev().linksOff = 0;
  Dev().lineState = 0;
  Regs().latchLog.clear();
  IdleCheck();
  EXPECT_EQ(Dev().linksOff, 1);
  EXPECT_EQ(powerOff, 1);
  EXPECT_EQ(Latches(), (std::vector<LatchWrite>{{kLineLatchA, 0xF0}, {kLineLatchB, 0xF0}}));
  // An active link keeps them on and blinks light 7.
  Dev().linksOff = 0;
  // A link whose reset is no longer pending counts as active; this alone decides between the two
  // outcomes of the check.
  Dev().link[0].resetPending = 0;
  IdleCheck();
  EXPECT_EQ(Dev().linksOff, 0);
  EXPECT_EQ(Dev().lightStatus & kStatusLinkActive, kStatusLinkActive);
  EXPECT_TRUE(Dev().lights.light[7] & kLightBlink);
  EXPECT_FALSE(Dev().lights.light[5] & kLightBlink);
  // A stale CAN activity flag is dropped.
  Tick(30001);
  Dev().activityFlag[0] = 1;
  Dev().activityStamp[0] = 0;
  IdleCheck();
  EXPECT_EQ(Dev().activityFlag[0], 0);
}

// --- line drivers
// ---------------------------------------------------------------------------------

TEST_F(YarrinDevice, LineDriverSettings) {
  Open();
  struct Case {
    uint8_t setting;
    uint8_t stateBefore;
    std::vector<LatchWrite> writes;
    uint8_t stateAfter;
  };
  // The state after a setting is the setting plus one: 0 gives 1, 4 gives 5, and settings above 4
  // share state 6. For settings 0 to 3 both latches go to 0xF0 before a single bit is cleared, so
  // a newly selected driver never overlaps the previous one. Setting 4 stops after the two 0xF0
  // writes.
  const Case cases[] = {
      {0, 0, {{10, 0xF0}, {12, 0xF0}, {12, 0xD0}}, 1},
      {1, 0, {{10, 0xF0}, {12, 0xF0}, {12, 0xE0}}, 2},
      {2, 0, {{12, 0xF0}, {10, 0xF0}, {10, 0xB0}}, 3},
      {3, 0, {{12, 0xF0}, {10, 0xF0}, {10, 0x70}}, 4},
      {4, 0, {{10, 0xF0}, {12, 0xF0}}, 5},
      {9, 0, {}, 6},
      {9, 6, {}, 6},
      {2, 3, {}, 3},  // a repeat writes nothing
      {4, 5, {}, 5},
      {5, 6, {}, 6},
  };
  for (const Case& c : cases) {
    // Set by hand, because a setting that matches the remembered state writes nothing: setting 2
    // meeting state 3 leaves the log empty.
    Dev().lineState = c.stateBefore;
    Regs().latchLog.clear();
    SelectLineDriver(c.setting);
    EXPECT_EQ(Latches(), c.writes) << int(c.setting);
    EXPECT_EQ(Dev().lineState, c.stateAfter) << int(c.setting);
  }
  Dev().lineState = 5;
  Regs().latchLog.clear();
  // State 5 already means off, and SelectLineDriver(4) would write nothing from here. The forced
  // variant must write both latches all the same.
  ForceLineDriversOff();
  EXPECT_EQ(Latches().size(), 2u);
}

// --- second serial link
// ---------------------------------------------------------------------------

TEST_F(YarrinDevice, CompanionRequestRunsToItsLimitWithItsFrameCaptured) {
  Open();
  const uint32_t start = ReadTicks();
  // Nobody answers on the second link in this fixture, so the request waits out its full limit and
  // returns 0.
  EXPECT_EQ(CompanionRequest49(0x5A), 0);
  const uint32_t waited = ReadTicks() - start;
  EXPECT_GE(waited, 2000u);
  EXPECT_LE(waited, 2002u);
  // Length 4, direction 0, code 49, one data byte; the checksum is not sent.
  const Bytes frame = {0x04, 0xC4, 0x5A};
  ASSERT_EQ(Dev().port1Frames.size(), 1u);
  EXPECT_EQ(Dev().port1Frames[0], frame);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), Dev().captureRing));
  // The index can rest at 3 here because the ring's first byte is the length 4. Had the two been
  // equal, the ring would have started again, as the next test shows.
  EXPECT_EQ(Dev().captureIndex, 3);
  // Nothing went to the host.
  EXPECT_EQ(Dev().replyCount, 0);

  // 53 only with the second link on.
  Dev().secondLinkEnabled = 0;
  const uint32_t before = ReadTicks();
  EXPECT_EQ(CompanionRequest53(), 0);
  EXPECT_EQ(Dev().port1Frames.size(), 1u);
  // A request that is refused because the second link is off must return at once and not sit
  // through its waiting time.
  EXPECT_LT(ReadTicks() - before, 2u);
}

TEST_F(YarrinDevice, CaptureRingRestartsWhenItsIndexMeetsItsFirstByte) {
  Open();
  CompanionRequest51();  // 03 C0: index 2
  EXPECT_EQ(Dev().captureIndex, 2);
  CompanionRequest51();  // 03 lands at 2; index 3 equals ring[0], so CC lands at 0
  EXPECT_EQ(Dev().captureIndex, 1);
  EXPECT_EQ(Dev().captureRing[0], 0xCC);
  EXPECT_EQ(Dev().captureRing[2], 0x03);
  EXPECT_EQ(Dev().port1Frames.size(), 2u);
  // The restart concerns only the capture ring; both frames still went out whole.
  for (const Bytes& f : Dev().port1Frames) EXPECT_EQ(f, (Bytes{0x03, 0xCC}));
}

// Runs requests 49 to 57 one by one and checks the bytes sent and the time spent waiting. The
// first frame byte is the data length plus three, the second is the request number times four:
// request 50 with three data bytes starts with 0x06, 0xC8.
TEST_F(YarrinDevice, SecondLinkRequestTable) {
  struct Case {
    const char* name;
    uint8_t secondLink;
    // A plain function pointer, so the lambdas capture nothing. For 51 and 55 the lambda itself
    // returns the 0, so the answer check says nothing about those two.
    uint8_t (*send)();
    Bytes frame;  // as sent, without its checksum; empty: nothing sent
    uint32_t wait;
  };
  const Case cases[] = {
      {"49", 0, [] { return CompanionRequest49(7); }, {0x04, 0xC4, 0x07}, 2000},
      {"50",
       0,
       [] {
         const uint8_t b[2] = {1, 2};
         return CompanionRequest50(2, b);
       },
       {0x06, 0xC8, 0x02, 0x01, 0x02},
       150},
      {"51",
       0,
       [] {
         CompanionRequest51();
         return uint8_t{0};
       },
       {0x03, 0xCC},
       0},
      {"52", 0, [] { return CompanionRequest52(9); }, {0x04, 0xD0, 0x09}, 150},
      {"53 off", 0, [] { return CompanionRequest53(); }, {}, 0},
      {"53 on", 1, [] { return CompanionRequest53(); }, {0x03, 0xD4}, 30000},
      {"54 waiting", 0, [] { return CompanionRequest54(true); }, {0x05, 0xD8, 0x31, 0x32}, 2000},
      {"54", 0, [] { return CompanionRequest54(false); }, {0x05, 0xD8, 0x31, 0x32}, 0},
      {"55",
       0,
       [] {
         CompanionRequest55();
         return uint8_t{0};
       },
       {0x05, 0xDC, 0x31, 0x32},
       0},
      {"56 off", 0, [] { return CompanionRequest56(); }, {}, 0},
      {"56 on", 1, [] { return CompanionRequest56(); }, {0x03, 0xE0}, 150},
      {"57 off", 0, [] { return CompanionRequest57(3); }, {}, 0},
      {"57 on", 1, [] { return CompanionRequest57(3); }, {0x04, 0xE4, 0x03}, 150},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from an idle link and an empty frame list, or the bytes of the row before
    // would be counted again.
    ResetLink(Dev().link[1]);
    Dev().port1Frames.clear();
    Dev().secondLinkEnabled = c.secondLink;
    // Requests 54 and 55 take their two data bytes from here, which is where the 0x31 and 0x32 in
    // their rows come from.
    Dev().configurationBytes[0] = 0x31;
    Dev().configurationBytes[1] = 0x32;
    const uint32_t start = ReadTicks();
    EXPECT_EQ(c.send(), 0) << "nobody answers";
    const uint32_t waited = ReadTicks() - start;
    EXPECT_GE(waited, c.wait);
    // Two ticks of slack cover the polling; the wait must not fall short of its limit.
    EXPECT_LE(waited, c.wait + 2);
    if (c.frame.empty()) {
      EXPECT_TRUE(Dev().port1Frames.empty());
    } else {
      ASSERT_EQ(Dev().port1Frames.size(), 1u);
      EXPECT_EQ(Dev().port1Frames[0], c.frame);
    }
    EXPECT_EQ(Dev().replyCount, 0) << "nothing to the host";
  }
  EXPECT_EQ(Dev().companionStarted, 0);
}

// The 15 ticks pass whether or not a port is selected, so a caller sees the same timing in both
// cases.
TEST_F(YarrinDevice, MarkedFramesGoOnlyToASelectedPort) {
  Open();
  const uint8_t bytes[3] = {0xA1, 0xA2, 0xA3};
  uint32_t start = ReadTicks();
  // Start-up leaves the port selector at 255, which names neither port, so no transmit may begin.
  SendMarkedFrame(0x40, 3, bytes);
  EXPECT_EQ(ReadTicks() - start, 15u);
  EXPECT_EQ(Dev().port[0].transmitReady, 0);
  EXPECT_EQ(Dev().port[1].transmitReady, 0);

  Dev().rawPortSelector = 1;
  start = ReadTicks();
  SendMarkedFrame(0x40, 3, bytes);
  EXPECT_EQ(ReadTicks() - start, 15u);
  const LinkContext& c = Dev().link[1];
  // The top bit of the length is masked off because only the low seven bits hold the count:
  // marker, three bytes, marker.
  EXPECT_EQ(c.transmitLength & 0x7F, 5);
  EXPECT_EQ(Bytes(c.transmitBuffer, c.transmitBuffer + 5), (Bytes{0x40, 0xA1, 0xA2, 0xA3, 0x40}));
  EXPECT_EQ(Dev().port[1].data, 0x40);
  EXPECT_EQ(Dev().port[1].transmitReady, 1);
  // The first byte already sits in the port's data register, so the pointer must stand on the
  // second.
  EXPECT_EQ(c.transmitPointer, c.transmitBuffer + 1);
}

// --- measurement start and restart
// ----------------------------------------------------------------

std::vector<std::string> gSteps;
// Builds a hook that appends its name to gSteps. The vector lives at namespace scope, so the
// lambda needs no capture.
#define STEP(name) [] { gSteps.push_back(name); }

TEST_F(YarrinDevice, MeasurementStartAndRestartRunTheirStepsInOrder) {
  Open();
  FirmwareHooks& h = Hooks();
  h.loadStoredConfiguration = STEP("load");
  h.initControllersFromSettings = STEP("controllers");
  h.setupSecondarySlots = STEP("slots");
  h.startContextLists = STEP("lists");
  h.prepareCcpMaster = STEP("ccp master");
  h.ccpInit = STEP("ccp slave");
  h.resolveTriggers = STEP("triggers");
  h.refreshStoredSettings = STEP("refresh");
  h.restartContextLists = STEP("restart lists");
  h.restartSecondaryList = STEP("restart slots");
  h.publishCcpMaster = STEP("publish");
  // The vector is shared by several tests, so each one empties it before its own steps.
  gSteps.clear();
  Tick(50);
  const uint32_t now = ReadTicks();
  // The stored configuration has to be loaded first because the later steps work from it; the
  // window check below shows that the start also opens the host window.
  StartMeasurement();
  EXPECT_EQ(gSteps, (std::vector<std::string>{"load", "controllers", "slots", "lists", "ccp master",
                                              "ccp slave", "triggers"}));
  EXPECT_EQ(Dev().streamingEnabled, 1);
  EXPECT_EQ(Dev().hostWindowOpen, 1);
  EXPECT_EQ(Dev().measurementDeadline, now + 15000);
  gSteps.clear();
  RestartMeasurement();
  EXPECT_EQ(gSteps, (std::vector<std::string>{"refresh", "load", "restart lists", "restart slots",
                                              "publish"}));
  // Outside run mode neither runs.
  gSteps.clear();
  // With run mode off, neither call may reach even its first hook.
  Dev().runMode = 0;
  StartMeasurement();
  RestartMeasurement();
  EXPECT_TRUE(gSteps.empty());
}

TEST_F(YarrinDevice, ColdStartStepsInOrder) {
  // The hooks go in before Open, since the cold start under test runs inside it.
  FirmwareHooks& h = Hooks();
  h.resetCanTables = STEP("can tables");
  h.resetFrameStore = STEP("frame store");
  h.resetSupervision = STEP("supervision");
  h.initSessionContexts = STEP("contexts");
  gSteps.clear();
  Open();
  EXPECT_EQ(gSteps,
            (std::vector<std::string>{"can tables", "frame store", "supervision", "contexts"}));
}

TEST_F(YarrinDevice, PassRunsTheBusStepAndTheDownloadPushOnlyWithTheSecondLink) {
  Open();
  Hooks().busStep = STEP("bus");
  Hooks().pushDownloadBlock = STEP("push");
  gSteps.clear();
  // With the second link off the bus step runs although no host window has been opened, and
  // nothing is pushed.
  FirmwarePass();
  EXPECT_EQ(gSteps, (std::vector<std::string>{"bus"}));
  EXPECT_EQ(Dev().handOver, 0);
  Dev().secondLinkEnabled = 1;
  Dev().engineState = 2;
  gSteps.clear();
  FirmwarePass();  // host window shut: no bus step
  EXPECT_TRUE(gSteps.empty());
  // Set directly and not through OpenHostWindow, which would refuse without a loaded
  // configuration. The active flag checked at the end is therefore the work of the pass.
  Dev().hostWindowOpen = 1;
  Tick(200);
  FirmwarePass();
  EXPECT_EQ(gSteps, (std::vector<std::string>{"bus", "push"}));
  EXPECT_EQ(Dev().handOver, 1);
  EXPECT_TRUE(Dev().stateFlags & kMeasurementActive);
}

TEST_F(YarrinDevice, PauseBusSwitchesTheLightsOff) {
  Open();
  Hooks().suspendControllers = STEP("suspend");
  Hooks().resumeControllers = STEP("resume");
  gSteps.clear();
  Regs().latchLog.clear();
  PauseBus();
  // Compared before ResumeBus runs, so the two zero writes belong to the pause alone.
  EXPECT_EQ(Latches(), (std::vector<LatchWrite>{{kLightLatchHigh, 0}, {kLightLatchLow, 0}}));
  ResumeBus();
  EXPECT_EQ(gSteps, (std::vector<std::string>{"suspend", "resume"}));
}

// --- firmware update
// ------------------------------------------------------------------------------

TEST_F(YarrinDevice, FirmwareUpdateErasesProgramsAndStartsAgain) {
  Open();
  Dev().runMode = 0;
  Dev().link[0].receivedCount = 9;
  ProgramFirmwareFromPage6();
  const std::vector<FlashWrite>& log = FlashLog();
  const std::vector<FlashWrite> chipErase = {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80},
                                             {0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x10}};
  // A sector erase begins with the same five writes but ends in 0x30, so the search passes over
  // the page erases and stops at the 0x10 of the chip erase.
  auto at = std::search(log.begin(), log.end(), chipErase.begin(), chipErase.end());
  ASSERT_NE(at, log.end()) << "no chip erase";
  at += chipErase.size();
  size_t programs = 0;
  for (; at + 4 <= log.end(); at += 4, ++programs) {
    ASSERT_EQ(at[0], (FlashWrite{0x5555, 0xAA}));
    ASSERT_EQ(at[1], (FlashWrite{0x2AAA, 0x55}));
    ASSERT_EQ(at[2], (FlashWrite{0x5555, 0xA0}));
    // The program counter doubles as the expected address, so a skipped, repeated or reordered
    // byte fails here.
    ASSERT_EQ(at[3].address, programs);
  }
  EXPECT_EQ(at, log.end());
  // One byte fewer than the 127 * 256 = 32512 copied, so the last address programmed is 32510.
  EXPECT_EQ(programs, 32511u);
  // Page 0 and page 6 erased before, the whole image copied (127 blocks of 256 zero bytes).
  size_t sectorErases = 0, copied = 0;
  for (auto it = log.begin(); it != log.end(); ++it) {
    // Counting the value 0x30 works only because the image is all zero; an image containing that
    // byte would be counted as well.
    if (it->value == 0x30) ++sectorErases;
    // Addresses from 0x8000 up belong to the page window. The code flash is programmed below that,
    // so its zero bytes are not counted.
    if (it->address >= 0x8000 && it->value == 0) ++copied;
  }
  EXPECT_EQ(sectorErases, 2u);
  EXPECT_EQ(copied, 127u * 256u);
  EXPECT_EQ(Dev().runMode, 1);
  EXPECT_EQ(Dev().firmwareRunning, 1);
  EXPECT_EQ(Dev().link[0].receivedCount, 0);
  EXPECT_EQ(ReadReg(Reg::WatchdogEnable), 1);
}

// The image programmed into the code flash is read from bank 7, byte by byte at its own address;
// reached as the host reaches it: a firmware image announced (36/6), then its end of data (33).
TEST_F(YarrinDevice, FirmwareUpdateProgramsTheBytesOfBankSeven) {
  auto store = std::make_unique<PageStore>();
  std::memset(store.get(), 0xFF, sizeof *store);
  // The i / 256 term shifts the pattern by one in each block: byte 0 is 0 and byte 256 is 1. A
  // copy that is off by a whole block would otherwise look right.
  for (size_t i = 0; i < kPageBytes; ++i)
    store->bytes[7][i] = static_cast<uint8_t>(i * 7 + i / 256);
  SetPageStore(store.get());
  Open();
  EXPECT_EQ(Exchange({0x84, 0x90, 0x06, 0x96}), kAck);
  // Emptied after the announcement, so the log holds only what the end of data sets off.
  FlashLog().clear();
  EXPECT_EQ(Exchange({0x83, 0x84, 0x84}), kAck);
  // Detached before the first ASSERT, which could leave the test early and destroy the store while
  // the device still points at it.
  SetPageStore(nullptr);
  const std::vector<FlashWrite>& log = FlashLog();
  std::vector<FlashWrite> programmed;
  // Picks out each write that directly follows the three writes of a program command, which drops
  // the erases and the unlock writes themselves.
  for (size_t i = 3; i < log.size(); ++i)
    if (log[i - 1] == FlashWrite{0x5555, 0xA0} && log[i - 2] == FlashWrite{0x2AAA, 0x55} &&
        log[i - 3] == FlashWrite{0x5555, 0xAA})
      programmed.push_back(log[i]);
  ASSERT_EQ(programmed.size(), 32511u);
  size_t wrong = 0;
  for (size_t at = 0; at < programmed.size(); ++at) {
    const FlashWrite expected{static_cast<uint16_t>(at), store->bytes[7][at]};
    // The counter is evaluated only on a mismatch. It reports the first three in detail and goes
    // on counting the rest for the total below.
    if (programmed[at] != expected && wrong++ < 3)
      ADD_FAILURE() << "at " << at << ": " << int(programmed[at].value) << " for "
                    << int(expected.value);
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(Dev().runMode, 1);
}

// --- page 4
// ---------------------------------------------------------------------------------------

TEST_F(YarrinDevice, PageFourRoutinesWorkOnPageFour) {
  Open();
  SetBankBits(3);
  // An offset of 0x10 lands at 0x8010, since the page appears from 0x8000 on. The bank bits stay
  // on page 4 afterwards, unlike with Page4WriteFromStart below.
  Page4Select(0x10);
  EXPECT_EQ(Pages().write.page, 4);
  EXPECT_EQ(Pages().write.address, 0x8010);
  EXPECT_EQ(BankBits(), 4);
  Page4WriteByte(0x12);
  EXPECT_EQ(Pages().write.address, 0x8011);
  // Filled with nines so that the zeros expected below must have been read from the page.
  uint8_t read[4] = {9, 9, 9, 9};
  Page4Read(4, read);
  // The read position starts at the selected 0x8010 and moves by four; the byte written in between
  // did not shift it.
  EXPECT_EQ(Pages().read.address, 0x8014);
  for (uint8_t b : read) EXPECT_EQ(b, 0);
  FlashLog().clear();
  Page4Erase();
  ASSERT_FALSE(FlashLog().empty());
  EXPECT_EQ(FlashLog()[5], (FlashWrite{0x8000, 0x30}));
  EXPECT_EQ(Pages().write.address, 0x8000);
  SetBankBits(2);
  const uint8_t image[3] = {1, 2, 3};
  Page4WriteFromStart(3, image);
  EXPECT_EQ(Pages().write.page, 4);
  EXPECT_EQ(Pages().write.address, 0x8003);
  EXPECT_EQ(BankBits(), 2) << "the bank bits are put back";
}

// --- request sets
// ---------------------------------------------------------------------------------

TEST_F(YarrinDevice, RequestSetDefaultsAndBound) {
  Open();
  const uint8_t defaults[9][3] = {{1, 6, 1}, {2, 3, 2}, {3, 0, 1}, {4, 0, 1}, {5, 0, 1},
                                  {6, 1, 1}, {7, 0, 1}, {8, 0, 1}, {9, 1, 1}};
  for (int i = 0; i < 9; ++i) {
    const RequestSet& s = Dev().requestSets[i];
    EXPECT_EQ(s.service, defaults[i][0]) << i + 1;
    EXPECT_EQ(s.perRequest, defaults[i][1]) << i + 1;
    EXPECT_EQ(s.width, defaults[i][2]) << i + 1;
  }
  // One item more than a set can hold. The last one must be dropped and not spill into the set
  // behind it, which the checks on set 2 confirm.
  for (int i = 1; i <= 26; ++i) AddRequestItem(1, static_cast<uint8_t>(i));
  const RequestSet& one = Dev().requestSets[0];
  EXPECT_EQ(one.count, 25);
  EXPECT_EQ(one.items[24][1], 25);
  const RequestSet& two = Dev().requestSets[1];
  EXPECT_EQ(two.count, 0);
  EXPECT_EQ(two.items[0][1], 0);
  // Item 0 is no parameter but the end mark: it completes the set.
  AddRequestItem(1, 0);
  EXPECT_EQ(one.complete, 1);
  ClearRequestSet(1);
  EXPECT_EQ(one.count, 0);
  EXPECT_EQ(one.complete, 0);
  EXPECT_EQ(one.items[0][1], 0);
  EXPECT_EQ(one.service, 0x01);
  // Sets are numbered from 1 to 9, so 0 and 10 lie just outside on either side and must change
  // nothing.
  AddRequestItem(0, 5);
  AddRequestItem(10, 5);
  for (const RequestSet& s : Dev().requestSets) EXPECT_EQ(s.count, 0);
}

// --- ticks
// ----------------------------------------------------------------------------------------

TEST_F(YarrinDevice, TickDividersAndTimers) {
  // Nine ticks leave the divider one short; the tenth moves the light and housekeeping timers
  // together.
  Tick(9);
  EXPECT_EQ(Dev().lightTimer.load(), 0);
  Tick(1);
  EXPECT_EQ(Dev().lightTimer.load(), 1);
  EXPECT_EQ(Dev().housekeepingTimer.load(), 1);
  Tick(990);
  EXPECT_EQ(Dev().lightTimer.load(), 100);
  EXPECT_EQ(Dev().hundredTickDivider.load(), 0);  // ten hundreds: wrapped once
  EXPECT_EQ(Dev().tickCount.load(), 1000u);
  EXPECT_TRUE(Dev().tickFlags.load() & kTickPending);
  ReadTicks();
  EXPECT_FALSE(Dev().tickFlags.load() & kTickPending);
  EXPECT_EQ(ReadReg(Reg::Timer0ReloadLow), 0xC9);
  const uint32_t start = ReadTicks();
  WaitTicks(37);
  EXPECT_EQ(ReadTicks() - start, 37u);
  EXPECT_TRUE(ElapsedExceeds(start, 36));
  // The comparison is strict: exactly 37 elapsed ticks do not exceed 37.
  EXPECT_FALSE(ElapsedExceeds(start, 37));
  ResetTicks();
  EXPECT_EQ(Dev().tickCount.load(), 0u);
  // The tick value kept from the last read is cleared together with the counter, so no later
  // comparison can use an old time.
  EXPECT_EQ(Dev().nowTicks, 0u);
}

}  // namespace
}  // namespace yarrintest

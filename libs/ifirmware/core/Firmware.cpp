/*
 * Brings the device from reset to its main cycle and carries out its changes of state. At start-up
 * two marker words decide on run mode, without which measurements cannot start and the host window
 * stays shut. Each pass then serves lights, links and bus, and about every half second the link
 * housekeeping with its idle check. These steps share the Dev() state and reach the CAN, list and
 * CCP work through hooks, where an unset hook is skipped. The firmware update erases and programs
 * the flash and ends in the start-up again.
 */
#include "core/Firmware.h"

#include "core/Hooks.h"
#include "frame/Device.h"
#include "hostlink/HostLink.h"
#include "hostlink/RequestSets.h"
#include "hw/PagedMemory.h"
#include "hw/Registers.h"

namespace yarrin {

namespace {
FirmwareHooks gHooks;

constexpr uint16_t kMarkerAddress = 0x7FFE;
constexpr uint8_t kHousekeepingPeriod = 50;  // in 10 ms steps
constexpr uint8_t kLightPeriod = 5;

void ClearTimerBlock() {
  Device& d = Dev();
  d.lightTimer.store(0);
  d.housekeepingTimer.store(0);
  d.tickDivider.store(0);
  d.tenTickDivider.store(0);
  d.hundredTickDivider.store(0);
}

void ClearActivity() {
  Device& d = Dev();
  d.lightStatus = 0;
  for (int i = 0; i < 2; ++i) {
    d.activityStamp[i] = 0;
    d.activityFlag[i] = 0;
  }
}

uint16_t ReadMarkerWord(uint8_t page) {
  SelectPage(page);
  SetPageAddress(kMarkerAddress);
  const uint16_t w = ReadPageWord();
  RestorePage();
  return w;
}

// The start-up's part of the session contexts: the request sets; the rest comes with the stored
// configuration.
void InitSessionContexts() {
  Device& d = Dev();
  d.requestChannel = 0;
  InitRequestSets();
  RunHook(gHooks.initSessionContexts);
  // Cleared after the hook, so the start-up ends with no measurement active whatever the hook did
  // to the flags.
  d.stateFlags &= ~kMeasurementActive;
  d.currentSession = &d.session[0];
}

// The first hook runs even outside run mode. The measurement cycle also needs an open host window
// and a loaded configuration, and the download push needs the second link and engine state 2.
void BusStep() {
  Device& d = Dev();
  RunHook(gHooks.busStep);
  if (d.runMode && d.hostWindowOpen && (d.stateFlags & kConfigurationLoaded))
    RunHook(gHooks.measurementCycle);
  if (d.runMode && d.secondLinkEnabled) {
    if (d.engineState == 2) RunHook(gHooks.pushDownloadBlock);
    d.handOver = 1;
  }
}

// Changes the blink bit alone, so calling it again with the same value does not disturb a light's
// period or phase.
void SetLightBlink(int light, bool on) {
  uint16_t& w = Dev().lights.light[light];
  w = on ? static_cast<uint16_t>(w | kLightBlink) : static_cast<uint16_t>(w & ~kLightBlink);
}

// The repeated writes are what gives the flash its length; there is no other wait.
void FlashAll() {
  for (int i = 0; i < 1000; ++i) OutputLights(255);
  for (int i = 0; i < 1000; ++i) OutputLights(0);
}

}  // namespace

FirmwareHooks& Hooks() { return gHooks; }

void ColdStart() {
  Device& d = Dev();
  d.firmwareRunning = 0;
  StartupRegisterSetup();
  d.linksOff = 1;
  d.rawPortSelector = 255;
  ClearTimerBlock();
  ClearActivity();
  d.lights = Indicators{};
  InitPagedMemory();
  d.runMode = 0;

  RunHook(gHooks.resetCanTables);
  ResetIndicators();
  ForceLineDriversOff();
  ResetLink(d.link[0]);
  ResetLink(d.link[1]);

  RunHook(gHooks.resetFrameStore);
  d.firmwareRunning = 1;

  RunHook(gHooks.resetSupervision);
  d.handOver = 0;
  d.measurementDeadline = kStartupDeadline;
  // Both markers must be 1. Any other value on either page leaves run mode off and the request
  // sets uninitialised.
  const uint16_t first = ReadMarkerWord(1);
  const uint16_t second = ReadMarkerWord(2);
  d.currentSession = &d.session[0];
  if (first == 1 && second == 1) {
    d.runMode = 1;
    InitSessionContexts();
  } else {
    d.runMode = 0;
  }
}

void FirmwarePass() {
  Device& d = Dev();
  d.nowTicks = ReadTicks();
  if (d.lightTimer.load() >= kLightPeriod) {
    UpdateIndicators();
    d.lightTimer.store(0);
  }
  // With the second link enabled, the bus step waits for an open host window; otherwise it runs on
  // every pass.
  if (d.secondLinkEnabled) {
    ServiceLink(d.link[0]);
    ServiceLink(d.link[1]);
    d.frameDispatching = 0;
    if (d.hostWindowOpen) {
      SetDeviceControlBit5();
      if (d.nowTicks > 100) d.stateFlags |= kMeasurementActive;
      BusStep();
    }
  } else {
    ServiceLink(d.link[0]);
    BusStep();
  }
  if (d.housekeepingTimer.load() >= kHousekeepingPeriod) {
    d.nowTicks = ReadTicks();
    HousekeepLink(d.link[0]);
    HousekeepLink(d.link[1]);
    if (!d.linksOff) IdleCheck();
    d.housekeepingTimer.store(0);
  }
}

// Ages out CAN activity, shows the state on lights 2, 5 and 7, and switches the line drivers off
// once nothing needs them.
void IdleCheck() {
  Device& d = Dev();
  const bool linkActive = !d.link[0].resetPending || !d.link[1].resetPending;
  const uint32_t now = ReadTicks();
  // The unsigned difference stays right when the tick counter wraps: stamp 0xFFFFFFF0 and now 0x10
  // give 0x20 ticks.
  for (int i = 0; i < 2; ++i)
    if (d.activityFlag[i] && now - d.activityStamp[i] > kActivityLifetime) d.activityFlag[i] = 0;
  const bool untested = d.lightStatus & kStatusUntested;
  SetLightBlink(5, untested);
  SetLightBlink(7, linkActive);
  if (linkActive)
    d.lightStatus |= kStatusLinkActive;
  else
    d.lightStatus &= ~kStatusLinkActive;
  const bool canActive = d.activityFlag[0] || d.activityFlag[1];
  SetLightBlink(2, canActive);
  if (canActive)
    d.lightStatus |= kStatusCanActive;
  else
    d.lightStatus &= ~kStatusCanActive;
  // One of the three bits is enough to keep the drivers on. Once linksOff is set, FirmwarePass
  // stops calling this check.
  if (d.lightStatus & (kStatusLinkActive | kStatusCanActive | kStatusUntested)) return;
  d.linksOff = 1;
  ForceLineDriversOff();
  RunHook(gHooks.levelPowerOff);
}

// Refused without run mode or a loaded configuration. The deadline is an absolute tick value,
// counted from now.
void OpenHostWindow() {
  Device& d = Dev();
  if (!d.runMode || !(d.stateFlags & kConfigurationLoaded)) return;
  const uint32_t now = ReadTicks();
  d.stateFlags |= kMeasurementActive;
  d.hostWindowOpen = 1;
  d.measurementDeadline = now + kOpenWindowDeadline;
  d.handOver = 0;
  d.measurementStart = now;
}

void CloseHostWindow() {
  Device& d = Dev();
  d.stateFlags &= ~kMeasurementActive;
  d.hostWindowOpen = 0;
  d.measurementDeadline = ReadTicks() + kClosedWindowDeadline;
}

// The order matters: the configuration is loaded first because its reset empties the pool from
// which ccpInit later takes recorder blocks. The window opens last, so no measurement cycle meets
// half-prepared lists. Unlike OpenHostWindow, it does not ask for a loaded configuration
// beforehand.
void StartMeasurement() {
  Device& d = Dev();
  if (!d.runMode) return;
  d.streamingEnabled = 1;
  RunHook(gHooks.loadStoredConfiguration);
  RunHook(gHooks.initControllersFromSettings);
  RunHook(gHooks.setupSecondarySlots);
  RunHook(gHooks.startContextLists);
  RunHook(gHooks.prepareCcpMaster);
  RunHook(gHooks.ccpInit);
  RunHook(gHooks.resolveTriggers);
  const uint32_t now = ReadTicks();
  d.hostWindowOpen = 1;
  d.measurementDeadline = now + kOpenWindowDeadline;
  d.measurementStart = now;
  d.handOver = 0;
}

// Reloads settings and restarts the lists, but leaves the host window, its deadline and the start
// time as they stand.
void RestartMeasurement() {
  if (!Dev().runMode) return;
  RunHook(gHooks.refreshStoredSettings);
  RunHook(gHooks.loadStoredConfiguration);
  RunHook(gHooks.restartContextLists);
  RunHook(gHooks.restartSecondaryList);
  RunHook(gHooks.publishCcpMaster);
}

void PauseBus() {
  RunHook(gHooks.suspendControllers);
  OutputLights(0);
}

void ResumeBus() { RunHook(gHooks.resumeControllers); }

// --- lights
// ---------------------------------------------------------------------------------------

void OutputLights(uint8_t lights) {
  WriteExternalLatch(kLightLatchHigh, lights & 0xF0);
  WriteExternalLatch(kLightLatchLow, static_cast<uint8_t>(lights << 4));
}

void ResetIndicators() {
  Indicators& l = Dev().lights;
  Dev().lightTimer.store(0);
  l.mode = 1;
  l.direction = 0;
  l.pattern = 254;
  for (uint16_t& w : l.light) w = MakeLight(2, true);
  for (int i = 0; i < 3; ++i) FlashAll();
}

// If no light blinks, the stored pattern is shown; otherwise each light word is stepped and its
// output bit collected.
void UpdateIndicators() {
  Indicators& l = Dev().lights;
  l.mode = 1;
  for (uint16_t w : l.light)
    if (w & kLightBlink) l.mode = 3;
  if (l.mode == 1) {
    if (l.pattern == 127) l.direction = 1;
    if (l.pattern == 254) l.direction = 0;
    OutputLights(l.pattern);
    return;
  }
  uint8_t out = 0;
  for (int i = 0; i < 8; ++i) {
    uint16_t w = l.light[i];
    if (w & kLightBlink) {
      uint16_t phase = static_cast<uint16_t>((LightPhase(w) + 1) & 0x7F);
      // The output toggles once the phase passes the period. Period 2 counts 1, 2, then 3 becomes
      // 0 with a toggle, so the light changes on every third update.
      if (phase > LightPeriod(w)) {
        phase = 0;
        w ^= kLightOutput;
      }
      // Keeps output, blink and period in bits 0-8 and puts the new phase above them.
      w = static_cast<uint16_t>((w & 0x01FF) | (phase << 9));
    } else {
      // A light that does not blink loses its phase and its output bit, so it goes dark.
      w = static_cast<uint16_t>(w & 0x01FE);
    }
    l.light[i] = w;
    if (w & kLightOutput) out |= static_cast<uint8_t>(1 << i);
  }
  OutputLights(out);
}

// --- page 4
// ---------------------------------------------------------------------------------------

void Page4WriteByte(uint8_t b) { WritePageByte(b); }

void Page4WriteFromStart(uint16_t n, const uint8_t* bytes) {
  SelectPage(4);
  SetPageAddress(0);
  WritePageBlock(n, bytes);
  RestorePage();
}

void Page4Read(uint16_t n, uint8_t* bytes) { ReadPageBlock(n, bytes); }

// Page 4 stays selected at address 0, ready for Page4WriteByte or Page4Read, which work on
// whatever page is selected. The caller has to restore the page.
void Page4Erase() {
  SelectPage(4);
  SetPageAddress(0);
  ErasePage();
  SetPageAddress(0);
}

void Page4Select(uint16_t address) {
  SelectPage(4);
  SetPageAddress(address);
}

// --- firmware update
// ------------------------------------------------------------------------------

namespace {

constexpr uint16_t kFlashCommandA = 0x5555;
constexpr uint16_t kFlashCommandB = 0x2AAA;
constexpr uint16_t kProgramBytes = 32511;
constexpr int kImageBlocks = 127;

// The flash accepts a command only after the two unlock writes, in this order.
void FlashCommand(uint8_t command) {
  LogFlashWrite(kFlashCommandA, 0xAA);
  LogFlashWrite(kFlashCommandB, 0x55);
  LogFlashWrite(kFlashCommandA, command);
}

// Data polling: done when bit 7 matches, out of time when bit 5 is set.
void PollUntil(uint8_t expected) {
  for (;;) {
    const uint8_t status = PollFlash(expected);
    if ((status & 0x80) == (expected & 0x80)) return;
    // On a timeout the 0xF0 command puts the flash back into read mode.
    if (status & 0x20) {
      PollFlash(expected);
      LogFlashWrite(kFlashCommandA, 0xF0);
      return;
    }
  }
}

}  // namespace

void ProgramFirmwareFromPage6() {
  Device& d = Dev();
  SelectPage(0);
  SetPageAddress(0);
  ErasePage();
  uint8_t block[256];
  // Copies 127 * 256 = 32512 bytes. Each block passes through RAM because reads and writes both go
  // to the selected page.
  for (int b = 0; b < kImageBlocks; ++b) {
    const uint16_t at = static_cast<uint16_t>(b * 256);
    SelectPage(6);
    SetPageAddress(at);
    ReadPageBlock(sizeof block, block);
    SelectPage(0);
    SetPageAddress(at);
    WritePageBlock(sizeof block, block);
  }
  // Page 6 is erased only after the whole copy, so the image is on page 0 before its source goes.
  SelectPage(6);
  SetPageAddress(0);
  ErasePage();
  TimerSetup();

  d.firmwareRunning = 0;
  ProtectedSetBits(Reg::MemoryControlRegister, 0x02);
  Regs().bankShadow = static_cast<uint8_t>((Regs().bankShadow & ~0x0F) | 0x08);
  WriteReg(Reg::BankPort, Regs().bankShadow);
  WriteReg(Reg::ProgrammingTimer, 28);

  // 0x80, a second unlock and 0x10 together form the chip erase. Erased flash reads 0xFF, hence
  // the poll for that value.
  FlashCommand(0x80);
  LogFlashWrite(kFlashCommandA, 0xAA);
  LogFlashWrite(kFlashCommandB, 0x55);
  LogFlashWrite(kFlashCommandA, 0x10);
  PollUntil(0xFF);

  // Each byte comes from bank 7 at its own address (page 7 through the read cursor, which steps
  // on with the address) and is programmed with the bank bits back at 0.
  SelectPage(7);
  SetPageAddress(0);
  for (uint16_t at = 0; at < kProgramBytes; ++at) {
    SetBankBits(7);
    const uint8_t b = ReadPageByte();
    SetBankBits(0);
    FlashCommand(0xA0);
    LogFlashWrite(at, b);
    // The next byte must not start before this one has finished; bit 7 reads inverted until then.
    PollUntil(b);
    DelayUnits(1);
  }
  ProtectedClearBits(Reg::MemoryControlRegister, 0xC0);
  ProtectedWrite(Reg::WatchdogEnable, 1);
  // The device would be restarted by its watchdog here; the library starts again instead of
  // waiting for ever.
  ColdStart();
}

}  // namespace yarrin

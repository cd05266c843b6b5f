/*
 * Starts both controllers from the configuration and watches two receive descriptors for bus
 * activity. PollSupervision polls a descriptor only when it is active and old enough, and a
 * received frame leads to ReportBusStart, which logs the start and sets a light blinking.
 * ResetSupervision deactivates both descriptors, so polling them resumes only after a new set-up.
 */
#include "can/Supervision.h"

#include "can/CanController.h"
#include "core/Firmware.h"
#include "frame/Device.h"
#include "store/Configuration.h"
#include "store/Records.h"

namespace yarrin {

namespace {
SupervisionState gSupervision;
CompanionHooks gCompanion;
constexpr uint16_t kBlinkPeriod = 4;  // 200 ms
}  // namespace

SupervisionState& Supervision() { return gSupervision; }
CompanionHooks& Companion() { return gCompanion; }

void InitControllersFromSettings() {
  RunTimeConfiguration& c = Configuration();
  // The controller number comes from the stored entry, not from its place in the list.
  for (const uint8_t* entry : {c.controller[0], c.controller[1]})
    InitCanController(entry[kCanSettingController], entry[kCanSettingSelector],
                      entry[kCanSettingMode]);
  LoadListTable();
}

void ReloadStoredSettings() {
  RescanEventLog();
  RebuildEventDirectory();
  RescanLogs();
}

void ResetStoredSettings() {
  EraseTimedEventLog();
  EraseEventLog();
  EraseLogs();
}

void RefreshStoredSettings() {
  // Erasing comes first so that the rescan works on the emptied logs.
  ResetStoredSettings();
  ReloadStoredSettings();
}

void PollSupervision() {
  Device& d = Dev();
  if (d.runMode == 1) {
    for (MessageDescriptor& m : gSupervision.descriptor) {
      // The age must exceed 500: with tick 1000 a message is skipped at 1500 and polled at 1501.
      if (!(m.status & kStatusActive) || d.nowTicks - m.tick <= kSupervisionAge) continue;
      PollReceive(m);
      if (Can().lastPollReceived == 1) {
        gSupervision.state = 0;
        // The adapter may have stamped a tick later than nowTicks; the unsigned age would then
        // wrap to a huge value and defeat the wait.
        m.tick = d.nowTicks;
        ReportBusStart(m);
      }
    }
  }
  if (gCompanion.step) gCompanion.step();
}

void ReportBusStart(MessageDescriptor& m) {
  Device& d = Dev();
  // The event is logged once per set-up and only while the companion state is 1; the light is set
  // on each call.
  if (!(m.status & kStatusStartReported) && gCompanion.state == 1) {
    m.status |= kStatusStartReported;
    AppendTimedEvent(kBusStartEvent, d.configurationBytes);
  }
  uint16_t& w = d.lights.light[0];
  // Bits 2 to 8 hold the blink period, so 4 is stored as 0x10.
  w = static_cast<uint16_t>((w & ~(0x7F << 2)) | kLightBlink | (kBlinkPeriod << 2));
}

bool BusStartReported(uint8_t a) {
  return gSupervision.descriptor[a & 1].status & kStatusStartReported;
}

void ResetSupervision() {
  Device& d = Dev();
  d.rawPortSelector = 1;
  d.configurationBytes[2] &= 0x07;
  for (MessageDescriptor& m : gSupervision.descriptor) m.status &= ~kStatusActive;
  d.engineState = 0;
  Records().lastEventSize = 0;
  Records().triggerRequest = 0;
  gSupervision.state = 0;
  gSupervision.stateTick = 0;
  d.hostWindowOpen = 0;
  if (gCompanion.reset) gCompanion.reset();
  ResetConfiguration();
  ReloadStoredSettings();
}

bool SetupSupervision(uint8_t a, uint32_t identifier) {
  MessageDescriptor& m = gSupervision.descriptor[a & 1];
  // The request 2 asks for the next free object, not for object 2.
  if (!SetupReceiveMessage(m, identifier, a & 1, 2, kSupervisionOptions)) return false;
  RearmMessageObject(m);
  return true;
}

}  // namespace yarrin

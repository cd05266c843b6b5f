// Steps of the main cycle and the measurement start that belong to units still to come (CAN
// tables and controllers, frame store, bus supervision, stored configuration and records, lists,
// slots, CCP master and slave, triggers, download ring). Each is empty until its unit fills it;
// the cycle calls them in its own order.
#pragma once

namespace yarrin {

struct FirmwareHooks {
  using Step = void (*)();
  Step resetCanTables = nullptr;
  Step resetFrameStore = nullptr;
  Step resetSupervision = nullptr;
  Step initSessionContexts = nullptr;  // what the stored-configuration unit adds to the start-up
  Step busStep = nullptr;
  Step measurementCycle = nullptr;  // while the measurement runs (host window open)
  Step pushDownloadBlock = nullptr;
  Step levelPowerOff = nullptr;
  Step suspendControllers = nullptr;
  Step resumeControllers = nullptr;
  // Measurement start and restart.
  Step loadStoredConfiguration = nullptr;
  Step initControllersFromSettings = nullptr;
  Step setupSecondarySlots = nullptr;
  Step startContextLists = nullptr;  // per enabled session context
  Step prepareCcpMaster = nullptr;
  Step ccpInit = nullptr;
  Step resolveTriggers = nullptr;
  Step refreshStoredSettings = nullptr;
  Step restartContextLists = nullptr;  // per session context
  Step restartSecondaryList = nullptr;
  Step publishCcpMaster = nullptr;
};

FirmwareHooks& Hooks();

inline void RunHook(FirmwareHooks::Step step) {
  if (step) step();
}

}  // namespace yarrin

/*
 * Connects the main cycle's hooks to the units that do the work. The core calls only function
 * pointers, so it needs no knowledge of the CAN, list, recorder or CCP units. Two small wrappers
 * join steps that have to run together under one hook.
 */
#include "core/UnitHooks.h"

#include "can/CanController.h"
#include "ccp/CcpMaster.h"
#include "ccp/CcpSlave.h"
#include "engine/SecondarySlots.h"
#include "engine/Signals.h"
#include "can/Supervision.h"
#include "core/Hooks.h"
#include "diag/Diag.h"
#include "diag/DownloadRing.h"
#include "diag/Lists.h"
#include "engine/Engine.h"
#include "recorder/FrameStore.h"
#include "store/Configuration.h"
#include "store/Records.h"

namespace yarrin {

namespace {
// Every load clears the CCP-master enable byte (no stored field fills it).
void LoadConfigurationAndClearMaster() {
  // Both measurement start and restart run this before their CCP master hook, so an enable byte
  // set before the load is gone by then.
  CcpMaster().settings.enable = 0;
  LoadStoredConfiguration();
}
// The configuration reset's frame store part: entry 0 keeps its block, the slots let go.
void ResetFrameStoreStep() {
  InitFrameStoreKeepingHost();
  ResetSecondaryList();
}
}  // namespace

// Has to run before ColdStart, which already uses several of these hooks: RunHook passes over an
// empty one silently. Calling it again stores the same hook pointers.
void InstallUnitHooks() {
  FirmwareHooks& h = Hooks();
  h.resetCanTables = ResetCanTables;
  h.resetFrameStore = ResetFrameStoreStep;
  h.setupSecondarySlots = SetupSecondarySlots;
  h.restartSecondaryList = RestartSecondaryList;
  h.pushDownloadBlock = PushDownloadBlockStep;
  h.ccpInit = CcpInit;
  h.resolveTriggers = ResolveTriggers;
  Companion().step = CompanionStep;
  Companion().reset = ResetCompanion;
  SetAppendFrameHook(AppendFrame);
  InstallListSteps();
  h.suspendControllers = SuspendControllers;
  h.resumeControllers = ResumeControllers;
  h.resetSupervision = ResetSupervision;
  h.initSessionContexts = InitSessionContextsRest;
  h.busStep = PollSupervision;
  h.measurementCycle = ServeListTable;
  h.levelPowerOff = LevelPowerOff;
  h.loadStoredConfiguration = LoadConfigurationAndClearMaster;
  h.prepareCcpMaster = PrepareCcpMaster;
  h.publishCcpMaster = PublishCcpMaster;
  h.initControllersFromSettings = InitControllersFromSettings;
  h.startContextLists = StartContextLists;
  h.refreshStoredSettings = RefreshStoredSettings;
  h.restartContextLists = RestartContextLists;
}

}  // namespace yarrin

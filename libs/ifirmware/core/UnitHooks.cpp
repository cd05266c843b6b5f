#include "core/UnitHooks.h"

#include "can/CanController.h"
#include "core/Hooks.h"

namespace yarrin {

void InstallUnitHooks() {
  FirmwareHooks& h = Hooks();
  h.resetCanTables = ResetCanTables;
  h.suspendControllers = SuspendControllers;
  h.resumeControllers = ResumeControllers;
}

}  // namespace yarrin

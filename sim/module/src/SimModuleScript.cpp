// Scripted faults of the simulated module.
#include "sim/SimModule.h"

namespace sim {

void SimModule::ScriptError(uint8_t command, uint8_t code) {
  win::CriticalSectionLock l(lock_);
  if (code == 0)
    scriptedErrors_.erase(command);
  else
    scriptedErrors_[command] = code;
}

}  // namespace sim

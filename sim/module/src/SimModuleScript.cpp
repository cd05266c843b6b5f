// Scripted faults of the simulated module.
#include "sim/SimModule.h"

namespace sim {

void SimModule::ScriptError(uint8_t command, uint8_t code, int channel) {
  win::CriticalSectionLock l(lock_);
  if (code == 0)
    scriptedFaults_.erase(command);
  else
    scriptedFaults_[command] = {code, channel, false};
}

// Silence uses the same map entry as a scripted error, so turning it on replaces that error and
// turning it off removes any script for the command.
void SimModule::ScriptSilence(uint8_t command, bool silent) {
  win::CriticalSectionLock l(lock_);
  if (silent)
    scriptedFaults_[command] = {0, -1, true};
  else
    scriptedFaults_.erase(command);
}

}  // namespace sim

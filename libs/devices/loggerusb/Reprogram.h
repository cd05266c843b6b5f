// The reprogramming run's thread, seen from the library's load and unload.
#pragma once

#include "win/types.h"

namespace gorvale {

// Stops a run still going and waits for its thread at most waitMs: true when no thread runs.
bool WaitForReprogramming(win::DWORD waitMs);
// The state at load: no callbacks, no run.
void ResetReprogramming();

}  // namespace gorvale

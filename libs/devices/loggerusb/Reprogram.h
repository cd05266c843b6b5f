// The reprogramming run's thread, seen from the library's load and unload.
#pragma once

namespace gorvale {

// Stops a run still going and waits for its thread.
void WaitForReprogramming();
// The state at load: no callbacks, no run.
void ResetReprogramming();

}  // namespace gorvale

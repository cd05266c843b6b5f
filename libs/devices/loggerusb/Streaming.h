// The streaming services' state, seen from the library's load.
#pragma once

namespace gorvale {

// The state at load: live data stopped, no block read, no timer.
void ResetStreaming();
// At unload: kills the shared timer and stops live data and a block read, so that no timer of
// the host thread calls into the library once it is unmapped.
void StopStreaming();

}  // namespace gorvale

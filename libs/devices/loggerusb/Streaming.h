// The streaming services' state, seen from the library's load.
#pragma once

namespace gorvale {

// The state at load: live data stopped, no block read, no timer.
void ResetStreaming();

}  // namespace gorvale

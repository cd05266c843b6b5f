// Internal: the driver of the win queue inside Qt's loop (Loop.cpp).
#pragma once

namespace vclqt {

// Makes the driver once the Qt application exists (EnsureApplication calls it).
void StartQueueDriver();
// Pumps the GUI thread's win queue now, as the driver does on a wake-up.
void PumpQueueNow();

}  // namespace vclqt

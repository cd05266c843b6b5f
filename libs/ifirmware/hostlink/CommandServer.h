// The host-link command server: host frames with the direction flag set, served in run mode, one
// handler per command code. Codes it does not serve fall to the secondary request engine.
#pragma once

#include <cstdint>

#include "hostlink/LinkContext.h"

namespace yarrin {

// 1 when the frame's code is in the served table (also for handlers that send no reply).
uint8_t ServeHostCommand(LinkContext& c);
// True for a code of the served table.
bool IsServedCode(uint8_t code);

}  // namespace yarrin

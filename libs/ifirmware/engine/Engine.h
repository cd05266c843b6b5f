// The secondary request engine and the companion link handler as the host link reaches them.
// Until their own units land: EngineCommand refuses every code, EngineContinuation acknowledges
// every code, and CompanionFrame handles nothing (codes they do not know get the same).
#pragma once

#include <cstdint>

#include "hostlink/LinkContext.h"

namespace yarrin {

uint8_t EngineCommand(LinkContext& c);
uint8_t EngineContinuation(LinkContext& c);
uint8_t CompanionFrame(LinkContext& c);

}  // namespace yarrin

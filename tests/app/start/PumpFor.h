// Runs the message loop for ms milliseconds of the virtual clock.
#pragma once

#include <cstdint>

#include "win/clock.h"
#include "win/messages.h"

inline void PumpFor(uint32_t ms) {
  const uint32_t until = win::GetTickCount() + ms;
  for (;;) {
    const uint32_t now = win::GetTickCount();
    if (static_cast<int32_t>(until - now) <= 0) break;
    win::WaitMessage(until - now);
    win::PumpMessages();
  }
}

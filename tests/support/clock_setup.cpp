// Clock set-up of a test process: the virtual clock, with the wall clock at a fixed date and time
// in a fixed time zone, so that no test depends on the machine's time, zone or speed. A test that
// needs another date sets it with win::SetVirtualWallClock.
#include "process.h"

#include "win/clock.h"

namespace orvtest {
namespace {
// Monday 2 March 2026, 09:00:00 local time at UTC+1 (08:00:00 UTC).
constexpr int64_t kStartUtcMs = 1772438400000;
constexpr int32_t kZoneOffsetMinutes = 60;
}  // namespace

void SetUpClock() {
  win::SetClockMode(win::ClockMode::Virtual);
  win::SetVirtualWallClock(kStartUtcMs, kZoneOffsetMinutes);
}

}  // namespace orvtest

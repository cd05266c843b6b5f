// The process clock: tick count, high-resolution counter, wall clock and Sleep.
//
// One clock per process, real by default. A test process switches it to virtual at start
// (SetClockMode before any other thread runs; the environment variable ORV_CLOCK=virtual does
// the same for a helper process). The virtual clock:
//   - starts at tick count kVirtualTickStart and moves only by itself, never by hand;
//   - every read moves it on by a small quantum (kTickReadQuantumUs for tick and wall-clock reads,
//     kCounterReadQuantumUs for the high-resolution counter), so a loop that spins on the clock
//     until a time-out, or counts until a stop watch shows 1 ms, ends;
//   - a Sleep or timed wait (sync.h, the message pump in messages.h) jumps the clock to the
//     earliest deadline once no other thread on the clock can run. A thread is on the clock once it
//     reads the clock or waits through win (threads from CreateThread are on it from creation);
//     it is runnable unless it is blocked in a win wait. A thread that blocks somewhere else (a
//     poll on a descriptor, a std::mutex) should say so with OutsideClockScope, or it holds the
//     clock back until kStallGraceMs of real time pass with no clock activity;
//   - a thread woken by another (an event set, a lock left, a deadline passed by a read) runs again
//     before any read moves the clock on (waiting at most 2 s of real time for it), so a
//     thread spinning on the clock does not spend the woken thread's time before it has run;
//   - the wall clock is a start date and time (SetVirtualWallClock; the test set-up fixes one)
//     that moves with the virtual clock, in a fixed time-zone offset.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace win {

enum class ClockMode { Real, Virtual };

// Chooses the clock of the process; call at process start. Switching to virtual restarts the
// virtual clock at kVirtualTickStart.
void SetClockMode(ClockMode mode);
ClockMode GetClockMode();

// Virtual tick count at the start, so that code subtracting an early time stamp sees a large
// positive value as on a machine that has been up a while (one hour).
inline constexpr DWORD kVirtualTickStart = 3600000;
// Quanta added to the virtual clock by each read, in microseconds.
inline constexpr int64_t kTickReadQuantumUs = 100;
inline constexpr int64_t kCounterReadQuantumUs = 1;
// Real time with no clock activity after which a timed waiter stops waiting for runnable threads.
inline constexpr int64_t kStallGraceMs = 50;
// Frequency of the high-resolution counter (both modes): 10 MHz, 100 ns per count.
inline constexpr int64_t kPerformanceFrequency = 10000000;

// Milliseconds since the clock started (wraps after 49.7 days as on Windows).
DWORD GetTickCount();
uint64_t GetTickCount64();
// Same clock as GetTickCount (the multimedia timer's read).
DWORD timeGetTime();

// High-resolution counter in counts of kPerformanceFrequency. Return nonzero; null pointer gives 0.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Waits ms milliseconds without pumping messages (timers never fire inside). Sleep(0) yields.
void Sleep(DWORD ms);

// Wall clock. Milliseconds since 1970-01-01 00:00 UTC; the local time is UTC plus the offset.
int64_t GetWallClockUtcMs();
// Local time minus UTC in minutes (+60 for Central European winter time). Virtual: the fixed
// offset given to SetVirtualWallClock; real: the system's offset at the current time.
int32_t GetTimeZoneOffsetMinutes();
// Offsets of the system's time zone (the TZ setting, in either clock mode) in force at a local
// wall-clock time given as milliseconds since 1970-01-01 00:00 local time: the standard offset
// (local minus UTC outside daylight time) and the daylight-time addition, both in minutes.
void GetZoneOffsetsAtLocal(int64_t localMs, int32_t* standardMinutes, int32_t* daylightMinutes);
// Local wall-clock time as milliseconds since 1970-01-01 00:00 local time. The VCL's Now is
// built from this (days = ms / 86400000 + 25569 for TDateTime).
int64_t GetLocalTimeMs();
void GetLocalTime(SYSTEMTIME* st);
void GetSystemTime(SYSTEMTIME* st);

// Sets the virtual wall clock: it reads utcMs now and moves on with the virtual clock, local time
// being utcMs + zoneOffsetMinutes. No effect on the tick count.
void SetVirtualWallClock(int64_t utcMs, int32_t zoneOffsetMinutes);
// Broken-down fields <-> milliseconds since 1970-01-01 (no time zone involved).
int64_t SystemTimeToMs(const SYSTEMTIME& st);
SYSTEMTIME MsToSystemTime(int64_t ms);

// Number of times, in virtual mode, that a thread waited in real time for a clock deadline (a real
// sleep or a real timed wait slice). Tests check it does not change where the clock should jump.
uint64_t GetRealSleepCount();

// Position of the process clock in microseconds (virtual: since the virtual start, real: on the
// system's monotonic clock). Reading it moves the virtual clock on like any other read.
int64_t GetClockMicroseconds();

// Marks the calling thread as blocked outside the clock (in a descriptor poll, a foreign lock)
// for the scope's life, so that it does not hold back the virtual clock.
class OutsideClockScope {
 public:
  OutsideClockScope();
  ~OutsideClockScope();
  OutsideClockScope(const OutsideClockScope&) = delete;
  OutsideClockScope& operator=(const OutsideClockScope&) = delete;

 private:
  bool active_;
};

}  // namespace win

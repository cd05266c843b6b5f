// The process clock and the scheduler that moves the virtual clock.
#include "win/clock.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sync_kernel.h"

namespace win {
namespace detail {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerUs = 1000;

namespace {

struct ClockState {
  std::atomic<bool> isVirtual{false};
  // Virtual clock position in ns since the virtual start.
  std::atomic<int64_t> vnow{0};
  // Earliest deadline of a blocked thread (a read crossing it wakes that thread).
  std::atomic<int64_t> nextDeadline{kNoDeadline};
  std::atomic<uint64_t> realSleeps{0};
  // Threads woken but not yet running again (see ReadClockNs).
  std::atomic<int> pendingWakes{0};
  // Virtual wall clock: UTC ms at virtual position wallBaseNs.
  std::atomic<int64_t> wallBaseUtcMs{0};
  std::atomic<int64_t> wallBaseNs{0};
  std::atomic<int32_t> zoneOffsetMin{0};

  // Under the kernel lock.
  std::condition_variable resumed;  // a woken thread runs again
  std::vector<ThreadRec*> clockThreads;
  int runnable = 0;
  uint64_t epoch = 0;  // moves on every block and wake
};

ClockState& State() {
  // Never destroyed: threads may still read the clock while the process exits.
  static ClockState* s = [] {
    auto* st = new ClockState;
    const char* env = std::getenv("ORV_CLOCK");
    if (env && std::strcmp(env, "virtual") == 0) st->isVirtual = true;
    return st;
  }();
  return *s;
}

int64_t RealNowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t RealWallUtcMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / kNsPerMs;
}

int32_t RealZoneOffsetMinutes() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return int32_t(local.tm_gmtoff / 60);
}

// Wakes every blocked thread whose deadline has come and recomputes the earliest deadline.
void WakeExpiredLocked(int64_t now) {
  ClockState& s = State();
  int64_t next = kNoDeadline;
  for (ThreadRec* t : s.clockThreads) {
    if (!t->blocked || t->deadline == kNoDeadline) continue;
    if (t->deadline <= now)
      Wake(*t);
    else
      next = std::min(next, t->deadline);
  }
  s.nextDeadline.store(next);
}

// Longest real time a reader waits for woken threads to run again. Generous: on a loaded machine
// (sanitizers, parallel tests) a woken thread may wait long for a core, and moving the clock on
// before it runs would let others' time-outs pass it by.
constexpr auto kResumeWait = std::chrono::milliseconds(2000);

void AdvanceToLocked(int64_t target) {
  ClockState& s = State();
  int64_t cur = s.vnow.load();
  while (cur < target && !s.vnow.compare_exchange_weak(cur, target)) {
  }
}

// With every thread on the clock blocked, the clock jumps to the earliest deadline.
void MaybeJumpLocked() {
  ClockState& s = State();
  if (!s.isVirtual || s.runnable > 0) return;
  int64_t earliest = kNoDeadline;
  for (ThreadRec* t : s.clockThreads)
    if (t->blocked && t->deadline != kNoDeadline) earliest = std::min(earliest, t->deadline);
  if (earliest == kNoDeadline) return;
  AdvanceToLocked(earliest);
  WakeExpiredLocked(s.vnow.load());
}

}  // namespace

std::mutex& KernelLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

bool IsVirtual() { return State().isVirtual.load(std::memory_order_relaxed); }

int64_t NowNs() { return IsVirtual() ? State().vnow.load() : RealNowNs(); }

int64_t ReadClockNs(int64_t quantumNs) {
  ClockState& s = State();
  if (!s.isVirtual.load(std::memory_order_relaxed)) return RealNowNs();
  ThreadRec& self = CurrentThread();
  if (!self.onClock.load(std::memory_order_relaxed)) {
    Lock lk(KernelLock());
    EnsureOnClockLocked(self);
  }
  // A thread woken by an event, a released lock or a deadline runs again before the clock moves
  // on; else a reader spinning on the clock could spend the woken thread's time for it.
  if (s.pendingWakes.load() > 0) {
    Lock lk(KernelLock());
    s.resumed.wait_for(lk, kResumeWait, [&] { return s.pendingWakes.load() == 0; });
  }
  int64_t now = s.vnow.fetch_add(quantumNs) + quantumNs;
  if (now >= s.nextDeadline.load()) {
    Lock lk(KernelLock());
    WakeExpiredLocked(s.vnow.load());
    s.resumed.wait_for(lk, kResumeWait, [&] { return s.pendingWakes.load() == 0; });
  }
  return now;
}

int64_t DeadlineAfterMs(DWORD ms) {
  if (ms == INFINITE) return kNoDeadline;
  return ReadClockNs(kTickReadQuantumUs * kNsPerUs) + int64_t(ms) * kNsPerMs;
}

void EnsureOnClockLocked(ThreadRec& t) {
  if (t.onClock || t.finished) return;
  ClockState& s = State();
  t.onClock = true;
  s.clockThreads.push_back(&t);
  if (!t.blocked && !t.outside) ++s.runnable;
  ++s.epoch;
}

void LeaveClockLocked(ThreadRec& t) {
  if (!t.onClock) return;
  ClockState& s = State();
  t.onClock = false;
  s.clockThreads.erase(std::remove(s.clockThreads.begin(), s.clockThreads.end(), &t),
                       s.clockThreads.end());
  if (!t.blocked && !t.outside) --s.runnable;
  ++s.epoch;
  MaybeJumpLocked();
}

void Wake(ThreadRec& t) {
  if (!t.blocked) return;
  ClockState& s = State();
  t.blocked = false;
  if (!t.wakePending) {
    t.wakePending = true;
    ++s.pendingWakes;
  }
  t.deadline = kNoDeadline;
  if (t.onClock && !t.outside) ++s.runnable;
  ++s.epoch;
  t.cv.notify_one();
}

void MarkStartPendingLocked(ThreadRec& t) {
  if (t.wakePending) return;
  t.wakePending = true;
  ++State().pendingWakes;
}

void MarkResumedLocked(ThreadRec& t) {
  if (!t.wakePending) return;
  ClockState& s = State();
  t.wakePending = false;
  if (--s.pendingWakes == 0) s.resumed.notify_all();
}

bool BlockUntil(Lock& lk, ThreadRec& self, const std::function<bool()>& ready, int64_t deadlineNs) {
  ClockState& s = State();
  EnsureOnClockLocked(self);
  for (;;) {
    if (ready()) return true;
    if (deadlineNs != kNoDeadline && NowNs() >= deadlineNs) return false;

    self.blocked = true;
    self.deadline = deadlineNs;
    if (self.onClock && !self.outside) --s.runnable;
    ++s.epoch;
    if (deadlineNs < s.nextDeadline.load()) s.nextDeadline.store(deadlineNs);
    MaybeJumpLocked();

    while (self.blocked) {
      if (deadlineNs == kNoDeadline) {
        self.cv.wait(lk);
      } else if (!s.isVirtual) {
        auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadlineNs));
        if (self.cv.wait_until(lk, until) == std::cv_status::timeout && self.blocked &&
            RealNowNs() >= deadlineNs)
          Wake(self);
      } else {
        // Others on the clock can run: wait for a wake, a read crossing the deadline or a jump.
        // When a whole grace period passes without any clock activity, those others are stuck
        // outside the clock, and the clock goes on to the deadline anyway.
        const int64_t markNow = s.vnow.load();
        const uint64_t markEpoch = s.epoch;
        if (self.cv.wait_for(lk, std::chrono::milliseconds(kStallGraceMs)) ==
                std::cv_status::timeout &&
            self.blocked) {
          s.realSleeps.fetch_add(1);
          // A thread that was woken but has not run yet is not stuck: it only waits for a core.
          if (s.vnow.load() == markNow && s.epoch == markEpoch && s.pendingWakes.load() == 0) {
            AdvanceToLocked(deadlineNs);
            WakeExpiredLocked(s.vnow.load());
          }
        }
      }
    }
    MarkResumedLocked(self);
  }
}

}  // namespace detail

using namespace detail;

namespace {

// Tick domain: virtual positions start at kVirtualTickStart ms, real ones at boot.
int64_t TickDomainNs(int64_t ns) {
  return IsVirtual() ? ns + int64_t(kVirtualTickStart) * kNsPerMs : ns;
}

}  // namespace

DWORD detail::TickOfNs(int64_t ns) { return DWORD(uint64_t(TickDomainNs(ns) / kNsPerMs)); }

void SetClockMode(ClockMode mode) {
  ClockState& s = State();
  Lock lk(KernelLock());
  const bool toVirtual = mode == ClockMode::Virtual;
  if (toVirtual && !s.isVirtual) {
    s.vnow.store(0);
    s.nextDeadline.store(kNoDeadline);
    s.wallBaseUtcMs.store(RealWallUtcMs());
    s.wallBaseNs.store(0);
    s.zoneOffsetMin.store(RealZoneOffsetMinutes());
  }
  s.isVirtual.store(toVirtual);
}

ClockMode GetClockMode() { return IsVirtual() ? ClockMode::Virtual : ClockMode::Real; }

uint64_t GetTickCount64() {
  return uint64_t(TickDomainNs(ReadClockNs(kTickReadQuantumUs * 1000)) / kNsPerMs);
}

DWORD GetTickCount() { return DWORD(GetTickCount64()); }

DWORD timeGetTime() { return GetTickCount(); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return 0;
  const int64_t ns = TickDomainNs(ReadClockNs(kCounterReadQuantumUs * 1000));
  count->QuadPart = ns / (1000000000 / kPerformanceFrequency);
  return 1;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return 0;
  frequency->QuadPart = kPerformanceFrequency;
  return 1;
}

void Sleep(DWORD ms) {
  if (ms == 0) {
    ReadClockNs(kTickReadQuantumUs * 1000);
    std::this_thread::yield();
    return;
  }
  const int64_t deadline = DeadlineAfterMs(ms);
  ThreadRec& self = CurrentThread();
  Lock lk(KernelLock());
  BlockUntil(
      lk, self, [] { return false; }, deadline);
}

int64_t GetWallClockUtcMs() {
  ClockState& s = State();
  if (!IsVirtual()) return RealWallUtcMs();
  int64_t ns = ReadClockNs(kTickReadQuantumUs * 1000);
  int64_t elapsed = ns - s.wallBaseNs.load();
  // Floor division keeps ms steady across the base for any sign.
  int64_t ms = elapsed >= 0 ? elapsed / kNsPerMs : -((-elapsed + kNsPerMs - 1) / kNsPerMs);
  return s.wallBaseUtcMs.load() + ms;
}

int32_t GetTimeZoneOffsetMinutes() {
  return IsVirtual() ? State().zoneOffsetMin.load() : RealZoneOffsetMinutes();
}

namespace {

// Offset in minutes and daylight flag of the zone at a local time (seconds since 1970 local).
int32_t ZoneOffsetAtLocal(int64_t localSec, bool* daylight) {
  const time_t asUtc = static_cast<time_t>(localSec);
  tm broken{};
  gmtime_r(&asUtc, &broken);
  broken.tm_isdst = -1;
  const time_t utc = mktime(&broken);
  tm local{};
  localtime_r(&utc, &local);
  if (daylight) *daylight = local.tm_isdst > 0;
  return int32_t(local.tm_gmtoff / 60);
}

}  // namespace

void GetZoneOffsetsAtLocal(int64_t localMs, int32_t* standardMinutes, int32_t* daylightMinutes) {
  const int64_t sec = localMs >= 0 ? localMs / 1000 : (localMs - 999) / 1000;
  bool daylight = false;
  const int32_t total = ZoneOffsetAtLocal(sec, &daylight);
  int32_t standard = total;
  if (daylight) {
    // The standard offset is the one of a date of that year outside daylight time.
    const SYSTEMTIME st = MsToSystemTime(sec * 1000);
    for (WORD month : {WORD(1), WORD(7)}) {
      SYSTEMTIME probe{};
      probe.wYear = st.wYear;
      probe.wMonth = month;
      probe.wDay = 1;
      probe.wHour = 12;
      bool probeDaylight = false;
      const int32_t offset = ZoneOffsetAtLocal(SystemTimeToMs(probe) / 1000, &probeDaylight);
      if (!probeDaylight) {
        standard = offset;
        break;
      }
    }
  }
  if (standardMinutes) *standardMinutes = standard;
  if (daylightMinutes) *daylightMinutes = total - standard;
}

int64_t GetLocalTimeMs() {
  int64_t utc = GetWallClockUtcMs();
  return utc + int64_t(GetTimeZoneOffsetMinutes()) * 60000;
}

void GetLocalTime(SYSTEMTIME* st) {
  if (st) *st = MsToSystemTime(GetLocalTimeMs());
}

void GetSystemTime(SYSTEMTIME* st) {
  if (st) *st = MsToSystemTime(GetWallClockUtcMs());
}

void SetVirtualWallClock(int64_t utcMs, int32_t zoneOffsetMinutes) {
  ClockState& s = State();
  Lock lk(KernelLock());
  s.wallBaseUtcMs.store(utcMs);
  s.wallBaseNs.store(s.vnow.load());
  s.zoneOffsetMin.store(zoneOffsetMinutes);
}

int64_t SystemTimeToMs(const SYSTEMTIME& st) {
  using namespace std::chrono;
  const sys_days day = year_month_day{year{st.wYear}, month{st.wMonth}, std::chrono::day{st.wDay}};
  return int64_t(day.time_since_epoch().count()) * 86400000 + int64_t(st.wHour) * 3600000 +
         int64_t(st.wMinute) * 60000 + int64_t(st.wSecond) * 1000 + st.wMilliseconds;
}

SYSTEMTIME MsToSystemTime(int64_t ms) {
  using namespace std::chrono;
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86400000 - 1) / 86400000);
  int64_t rest = ms - days * 86400000;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  SYSTEMTIME st{};
  st.wYear = WORD(int(ymd.year()));
  st.wMonth = WORD(unsigned(ymd.month()));
  st.wDay = WORD(unsigned(ymd.day()));
  st.wDayOfWeek = WORD(weekday{sys_days{std::chrono::days{days}}}.c_encoding());
  st.wHour = WORD(rest / 3600000);
  st.wMinute = WORD(rest / 60000 % 60);
  st.wSecond = WORD(rest / 1000 % 60);
  st.wMilliseconds = WORD(rest % 1000);
  return st;
}

uint64_t GetRealSleepCount() { return State().realSleeps.load(); }

int64_t GetClockMicroseconds() { return ReadClockNs(kCounterReadQuantumUs * 1000) / 1000; }

OutsideClockScope::OutsideClockScope() : active_(false) {
  ThreadRec& self = CurrentThread();
  Lock lk(KernelLock());
  if (self.blocked || self.outside) return;
  active_ = true;
  self.outside = true;
  ClockState& s = State();
  if (self.onClock) --s.runnable;
  ++s.epoch;
  MaybeJumpLocked();
}

OutsideClockScope::~OutsideClockScope() {
  if (!active_) return;
  ThreadRec& self = CurrentThread();
  Lock lk(KernelLock());
  self.outside = false;
  ClockState& s = State();
  if (self.onClock) ++s.runnable;
  ++s.epoch;
}

}  // namespace win

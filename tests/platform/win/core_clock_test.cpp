// The process clock in a test process: virtual, jumping to deadlines, moving on with every read.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "core_probe.h"
#include "win/clock.h"
#include "win/sync.h"
#include "win/threads.h"

namespace {

using coretest::ClockProbe;

TEST(ClockTest, TestProcessRunsOnTheVirtualClock) {
  EXPECT_EQ(win::GetClockMode(), win::ClockMode::Virtual);
  EXPECT_GE(win::GetTickCount(), win::kVirtualTickStart);
  win::LARGE_INTEGER f{};
  ASSERT_TRUE(win::QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, win::kPerformanceFrequency);
  EXPECT_FALSE(win::QueryPerformanceCounter(nullptr));
}

// Each of these waits on the clock in its own way; none touches the clock by hand, and each must
// come back with the clock moved by the expected time and no real sleep taken.
struct ClockWaitCase {
  const char* name;
  double expectedMs;
  std::function<void()> run;
};

int64_t CounterNow() {
  win::LARGE_INTEGER c{};
  win::QueryPerformanceCounter(&c);
  return c.QuadPart;
}

TEST(ClockTest, WaitsOnTheClockReturnAfterTheirTimeWithoutRealSleep) {
  const ClockWaitCase cases[] = {
      {"Sleep", 2000, [] { win::Sleep(2000); }},
      {"tick poll", 2000,
       [] {
         const win::DWORD start = win::GetTickCount();
         while (win::GetTickCount() - start < 2000) {
         }
       }},
      {"wait on an unset event", 2000,
       [] {
         coretest::Event e;
         EXPECT_EQ(win::WaitForSingleObject(e.h, 2000), win::WAIT_TIMEOUT);
       }},
      {"counter spin", 2000,
       [] {
         const int64_t start = CounterNow();
         while (CounterNow() - start < 2 * win::kPerformanceFrequency) {
         }
       }},
      {"stop-watch count to 1 ms", 1,
       [] {
         // A pacing calibration: count loop passes until the stop watch shows 1 ms.
         uint64_t passes = 0;
         const int64_t start = CounterNow();
         for (;;) {
           ++passes;
           if (CounterNow() - start >= win::kPerformanceFrequency / 1000) break;
         }
         EXPECT_GT(passes, 10u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClockProbe probe;
    c.run();
    EXPECT_GE(probe.ElapsedMs(), c.expectedMs - 1);  // tick reads are whole milliseconds
    EXPECT_LT(probe.ElapsedMs(), c.expectedMs + 5);
    EXPECT_EQ(probe.RealSleeps(), 0u);
  }
}

TEST(ClockTest, ReadsAreMonotonicAndSleepZeroDoesNotJump) {
  ClockProbe probe;
  win::DWORD last = win::GetTickCount();
  int64_t lastCount = CounterNow();
  for (int i = 0; i < 1000; ++i) {
    win::Sleep(0);
    const win::DWORD t = win::GetTickCount();
    const int64_t c = CounterNow();
    ASSERT_GE(t, last);
    ASSERT_GT(c, lastCount);
    last = t;
    lastCount = c;
  }
  EXPECT_LT(probe.ElapsedMs(), 1000);  // only the read quanta
  EXPECT_EQ(probe.RealSleeps(), 0u);
}

TEST(ClockTest, ReadsOfAnotherThreadWakeASleeperAtItsDeadline) {
  coretest::Event started;
  std::atomic<bool> woke{false};
  std::atomic<int64_t> sleptUs{0}, wokeUs{0};
  coretest::Worker sleeper([&] {
    sleptUs = win::GetClockMicroseconds();
    win::SetEvent(started.h);
    win::Sleep(50);
    wokeUs = win::GetClockMicroseconds();
    woke = true;
    return 0u;
  });
  win::WaitForSingleObject(started.h, win::INFINITE);
  // This thread stays runnable and never waits, so only its reads move the clock past the
  // sleeper's deadline. How far they go before the sleeper runs depends on real scheduling, so the
  // bound is only there to end the loop should the wake never come.
  const uint64_t start = win::GetTickCount64();
  while (!woke && win::GetTickCount64() - start < 600000) {
  }
  ASSERT_TRUE(woke);
  EXPECT_GE(wokeUs - sleptUs, 50000);
  EXPECT_EQ(sleeper.Join(), win::WAIT_OBJECT_0);
}

// A thread on the clock that blocks on a foreign lock until released, declaring it or not.
class ForeignBlockedThread {
 public:
  explicit ForeignBlockedThread(bool declared)
      : thread_([this, declared] {
          win::GetTickCount();  // on the clock
          std::optional<win::OutsideClockScope> scope;
          if (declared) scope.emplace();
          std::unique_lock<std::mutex> lk(m_);
          blocked_ = true;
          cv_.wait(lk, [&] { return release_; });
          return 0u;
        }) {
    while (!blocked_) win::Sleep(0);
  }
  ~ForeignBlockedThread() {
    {
      std::lock_guard<std::mutex> g(m_);
      release_ = true;
    }
    cv_.notify_all();
    thread_.Join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool release_ = false;
  std::atomic<bool> blocked_{false};
  coretest::Worker thread_;
};

TEST(ClockTest, AThreadBlockedOutsideTheClockDoesNotHoldItBack) {
  ForeignBlockedThread outside(true);
  ClockProbe probe;
  win::Sleep(1000);
  EXPECT_GE(probe.ElapsedMs(), 1000);
  EXPECT_EQ(probe.RealSleeps(), 0u);
}

TEST(ClockTest, AStalledRunnableThreadDelaysATimedWaitOnlyByTheGracePeriod) {
  // Blocked where the clock cannot see it: the sleeper waits real time for it, then goes on to
  // its deadline.
  ForeignBlockedThread stuck(false);
  ClockProbe probe;
  win::Sleep(500);
  EXPECT_GE(probe.ElapsedMs(), 500);
  EXPECT_GE(probe.RealSleeps(), 1u);
}

TEST(ClockTest, WallClockStartsAtTheSetDateAndMovesWithTheClock) {
  // 29 February 2024, 23:59:59.500 UTC, at UTC+1: local time is already 1 March.
  const int64_t utc = 1709251199500;
  win::SetVirtualWallClock(utc, 60);
  EXPECT_EQ(win::GetTimeZoneOffsetMinutes(), 60);
  win::SYSTEMTIME st{};
  win::GetSystemTime(&st);
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wMonth, 2);
  EXPECT_EQ(st.wDay, 29);
  EXPECT_EQ(st.wHour, 23);
  EXPECT_EQ(st.wSecond, 59);
  win::GetLocalTime(&st);
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wHour, 0);
  EXPECT_EQ(st.wDayOfWeek, 5);  // Friday

  win::Sleep(1500);
  const int64_t now = win::GetWallClockUtcMs();
  EXPECT_GE(now, utc + 1500);
  EXPECT_LT(now, utc + 1510);
  EXPECT_EQ(win::GetLocalTimeMs() - win::GetWallClockUtcMs(), 3600000);
}

TEST(ClockTest, SystemTimeConversionRoundTrips) {
  struct Case {
    int64_t ms;
    win::WORD year, month, day, dow, hour, minute, second, milli;
  };
  const Case cases[] = {
      {0, 1970, 1, 1, 4, 0, 0, 0, 0},
      {-1, 1969, 12, 31, 3, 23, 59, 59, 999},
      {951782400000, 2000, 2, 29, 2, 0, 0, 0, 0},
      {1772438400123, 2026, 3, 2, 1, 8, 0, 0, 123},
      {4102444799999, 2099, 12, 31, 4, 23, 59, 59, 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    const win::SYSTEMTIME st = win::MsToSystemTime(c.ms);
    EXPECT_EQ(st.wYear, c.year);
    EXPECT_EQ(st.wMonth, c.month);
    EXPECT_EQ(st.wDay, c.day);
    EXPECT_EQ(st.wDayOfWeek, c.dow);
    EXPECT_EQ(st.wHour, c.hour);
    EXPECT_EQ(st.wMinute, c.minute);
    EXPECT_EQ(st.wSecond, c.second);
    EXPECT_EQ(st.wMilliseconds, c.milli);
    EXPECT_EQ(win::SystemTimeToMs(st), c.ms);
  }
}

TEST(ClockTest, RealModeReadsTheSystemClocks) {
  win::SetClockMode(win::ClockMode::Real);
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t monoMs = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
  const uint64_t tick = win::GetTickCount64();
  coretest::Event set(true, true);
  const win::DWORD waited = win::WaitForSingleObject(set.h, win::INFINITE);
  coretest::Event unset;
  const win::DWORD polled = win::WaitForSingleObject(unset.h, 0);
  clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t wallMs = int64_t(ts.tv_sec) * 1000;
  const int64_t wall = win::GetWallClockUtcMs();
  win::SetClockMode(win::ClockMode::Virtual);

  EXPECT_GE(tick, monoMs);
  EXPECT_LT(tick, monoMs + 60000);
  EXPECT_EQ(waited, win::WAIT_OBJECT_0);
  EXPECT_EQ(polled, win::WAIT_TIMEOUT);
  EXPECT_GE(wall, wallMs);
  EXPECT_LT(wall, wallMs + 60000);
}

}  // namespace

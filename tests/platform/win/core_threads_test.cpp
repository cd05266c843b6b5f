// Threads, their handles and the cooperative suspend/resume of polling threads.
#include <gtest/gtest.h>

#include <atomic>

#include "core_probe.h"
#include "win/sync.h"
#include "win/threads.h"

namespace {

using coretest::ClockProbe;
using coretest::Event;
using coretest::Worker;

// fetch_add gives the value before the addition, so a start of 1 yields exit code 42 and leaves 2
// behind.
win::DWORD AddOne(void* p) {
  auto* v = static_cast<std::atomic<int>*>(p);
  return win::DWORD(v->fetch_add(1) + 41);
}

TEST(ThreadTest, HandleIsSignalledAtEndAndGivesTheExitCode) {
  std::atomic<int> value{1};
  win::DWORD id = 0;
  // The thread gets a pointer to a local of this test, so it has to end before the test returns;
  // the infinite wait below sees to that.
  win::HANDLE h = win::CreateThread(nullptr, 0, &AddOne, &value, 0, &id);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, win::GetCurrentThreadId());
  EXPECT_EQ(win::GetThreadId(h), id);
  EXPECT_EQ(win::WaitForSingleObject(h, win::INFINITE), win::WAIT_OBJECT_0);
  win::DWORD code = 0;
  ASSERT_TRUE(win::GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(value.load(), 2);
  win::CloseHandle(h);

  Event go;
  // WAIT_OBJECT_0 is 0, so the exit code is 7 once go is set. Until then the thread is blocked and
  // reads as still active.
  Worker waiting([&] { return win::WaitForSingleObject(go.h, win::INFINITE) + 7; });
  ASSERT_TRUE(win::GetExitCodeThread(waiting.handle(), &code));
  EXPECT_EQ(code, win::STILL_ACTIVE);
  win::SetEvent(go.h);
  waiting.Join();
  ASSERT_TRUE(win::GetExitCodeThread(waiting.handle(), &code));
  EXPECT_EQ(code, 7u);
}

TEST(ThreadTest, CreatedSuspendedRunsOnlyOnceResumed) {
  std::atomic<bool> ran{false};
  Worker t(
      [&] {
        ran = true;
        return 0u;
      },
      win::CREATE_SUSPENDED);
  win::Sleep(500);
  EXPECT_FALSE(ran.load());
  // Returns the suspend count before the call. The resume is also needed for cleanup, since the
  // Worker's destructor joins without a timeout.
  EXPECT_EQ(win::ResumeThread(t.handle()), 1u);
  EXPECT_EQ(t.Join(), win::WAIT_OBJECT_0);
  EXPECT_TRUE(ran.load());
}

TEST(ThreadTest, EndedThreadsLeaveTheClock) {
  {
    Worker quick([] { return win::GetTickCount() ? 0u : 1u; });
  }
  ClockProbe probe;
  win::Sleep(2000);
  // A thread still counted as running would hold the clock back, so the 2000 ms pass without a
  // real sleep only if the ended one has been dropped.
  EXPECT_EQ(probe.RealSleeps(), 0u);
}

// A receive-style polling thread: parks at the top of each pass and ends on its stop event.
struct Poller {
  // stop and passes come before thread, which starts using them as soon as it is built. On
  // destruction the thread is joined first, so stop must be set before a Poller goes out of scope.
  Event stop{true};
  std::atomic<int> passes{0};
  Worker thread{[this] {
    for (;;) {
      // ParkPoint gives false when the stop event ends the park, so a suspended thread can leave
      // without a resume.
      if (!win::ParkPoint(stop.h)) break;
      if (win::WaitForSingleObject(stop.h, 0) == win::WAIT_OBJECT_0) break;
      ++passes;
      win::Sleep(1);
    }
    return 0u;
  }};
};

TEST(SuspendTest, SuspendReturnsParkedAndNestedSuspendsNeedAsManyResumes) {
  Poller p;
  win::Sleep(20);
  // Returns the earlier count, 0, and only once the thread has parked. The pass count read next is
  // therefore stable.
  EXPECT_EQ(win::SuspendThread(p.thread.handle()), 0u);
  const int parkedAt = p.passes.load();
  win::Sleep(100);
  EXPECT_EQ(p.passes.load(), parkedAt);  // parked: no pass ran

  EXPECT_EQ(win::SuspendThread(p.thread.handle()), 1u);
  // The count goes from 2 to 1, so the thread stays parked until one more resume.
  EXPECT_EQ(win::ResumeThread(p.thread.handle()), 2u);
  win::Sleep(100);
  EXPECT_EQ(p.passes.load(), parkedAt);  // still suspended once

  EXPECT_EQ(win::ResumeThread(p.thread.handle()), 1u);
  win::Sleep(100);
  EXPECT_GT(p.passes.load(), parkedAt);
  EXPECT_EQ(win::ResumeThread(p.thread.handle()), 0u);  // not suspended

  win::SetEvent(p.stop.h);
  EXPECT_EQ(p.thread.Join(), win::WAIT_OBJECT_0);
}

TEST(SuspendTest, StoppingAParkedThreadEndsIt) {
  Poller p;
  win::SuspendThread(p.thread.handle());
  win::SuspendThread(p.thread.handle());
  // Two suspends are outstanding and no resume follows, so the stop event alone has to end the
  // thread.
  win::SetEvent(p.stop.h);
  EXPECT_EQ(p.thread.Join(5000), win::WAIT_OBJECT_0);
}

TEST(SuspendTest, SuspendingAThreadThatEndsWithoutParkingReturns) {
  Event go;
  Worker t([&] { return win::WaitForSingleObject(go.h, win::INFINITE); });
  Worker releaser([&] {
    win::Sleep(50);
    win::SetEvent(go.h);
    return 0u;
  });
  // t never reaches a park point, so this call blocks until the releaser sets go and t ends. The
  // zero-timeout join then succeeds at once.
  EXPECT_EQ(win::SuspendThread(t.handle()), 0u);  // returns once t has ended
  EXPECT_EQ(t.Join(0), win::WAIT_OBJECT_0);
}

TEST(SuspendTest, SelfSuspendParksAtTheNextParkPoint) {
  Event go;
  std::atomic<win::HANDLE> self{nullptr};
  std::atomic<int> stage{0};
  std::atomic<win::DWORD> previous{99};
  Worker t([&] {
    // The thread's handle exists only after the Worker is built, so the body waits here until self
    // has been stored.
    win::WaitForSingleObject(go.h, win::INFINITE);
    previous = win::SuspendThread(self.load());  // returns at once
    stage = 1;
    win::ParkPoint();
    stage = 2;
    return 0u;
  });
  self = t.handle();
  win::SetEvent(go.h);
  while (stage.load() == 0) win::Sleep(1);
  win::Sleep(100);
  // The self-suspend took effect at ParkPoint and not inside SuspendThread: stage 1 was reached,
  // stage 2 was not.
  EXPECT_EQ(stage.load(), 1);
  EXPECT_EQ(previous.load(), 0u);
  EXPECT_EQ(win::ResumeThread(t.handle()), 1u);
  t.Join();
  EXPECT_EQ(stage.load(), 2);

  // All bits set marks failure, since 0 is a valid previous count.
  EXPECT_EQ(win::SuspendThread(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(win::ResumeThread(go.h), 0xFFFFFFFFu);  // not a thread
}

}  // namespace

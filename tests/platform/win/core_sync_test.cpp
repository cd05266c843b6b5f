// Events, semaphores, mutexes, waits and critical sections, across threads and on the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "core_probe.h"
#include "win/sync.h"
#include "win/threads.h"

namespace {

using coretest::ClockProbe;
using coretest::Event;
using coretest::Worker;

TEST(EventTest, AutoResetStaysSetWithoutWaiterAndReleasesOneWait) {
  // The arguments are manual and initial: this event resets itself when a wait takes it, and
  // starts unset.
  Event e(false, false);
  ASSERT_TRUE(win::SetEvent(e.h));
  // An event holds a state, not a count, so two sets still release one wait and the second wait
  // below times out.
  ASSERT_TRUE(win::SetEvent(e.h));  // setting twice does not count
  EXPECT_EQ(win::WaitForSingleObject(e.h, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(e.h, 0), win::WAIT_TIMEOUT);
}

TEST(EventTest, ManualResetReleasesEveryWaitUntilReset) {
  Event e(true, true);
  // A manual-reset event is not consumed by a wait, so it stays set until ResetEvent.
  EXPECT_EQ(win::WaitForSingleObject(e.h, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(e.h, 0), win::WAIT_OBJECT_0);
  ASSERT_TRUE(win::ResetEvent(e.h));
  EXPECT_EQ(win::WaitForSingleObject(e.h, 0), win::WAIT_TIMEOUT);
}

TEST(EventTest, WaitIsReleasedBySetterOnAnotherThread) {
  Event e;
  ClockProbe probe;
  Worker setter([&] {
    win::Sleep(300);
    win::SetEvent(e.h);
    return 0u;
  });
  EXPECT_EQ(win::WaitForSingleObject(e.h, 2000), win::WAIT_OBJECT_0);
  // The bounds show that the set released the wait: not before the setter's 300 ms, and well short
  // of the 2000 ms timeout.
  EXPECT_GE(probe.ElapsedMs(), 300);
  EXPECT_LT(probe.ElapsedMs(), 2000);
}

TEST(EventTest, NewThreadThatSetsAtOnceIsNotOvertakenByAJump) {
  // The new thread has not run yet when the wait starts; the clock must not jump past it.
  for (int i = 0; i < 20; ++i) {
    Event e;
    // Declared after e, so it is joined before the event handle is closed.
    Worker setter([&] {
      win::SetEvent(e.h);
      return 0u;
    });
    ASSERT_EQ(win::WaitForSingleObject(e.h, 1000), win::WAIT_OBJECT_0) << "round " << i;
  }
}

TEST(EventTest, AutoResetSetReleasesExactlyOneOfTwoWaiters) {
  Event e;
  std::atomic<int> released{0};
  auto waiter = [&] {
    // The waiter that is not released times out after 1000 ms and leaves the count alone, so both
    // joins return.
    if (win::WaitForSingleObject(e.h, 1000) == win::WAIT_OBJECT_0) ++released;
    return 0u;
  };
  Worker a(waiter), b(waiter);
  win::Sleep(10);  // both are waiting now
  win::SetEvent(e.h);
  a.Join();
  b.Join();
  EXPECT_EQ(released.load(), 1);
}

TEST(EventTest, NamedEventIsSharedWithinTheProcess) {
  win::HANDLE a = win::CreateEvent(nullptr, 1, 0, "orv-core-named");
  // A successful create also sets the last error, which is how a caller tells a new object from an
  // existing one: both return a valid handle.
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  win::HANDLE b = win::CreateEvent(nullptr, 0, 0, "orv-core-named");
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  // Two handles, one event: a set through a is seen through b, and each handle needs its own
  // close.
  ASSERT_NE(a, b);
  win::SetEvent(a);
  EXPECT_EQ(win::WaitForSingleObject(b, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(b, 0), win::WAIT_OBJECT_0);  // manual reset, as made first
  win::CloseHandle(a);
  win::CloseHandle(b);
  // A semaphore may not take an event's name.
  win::HANDLE e = win::CreateEvent(nullptr, 0, 0, "orv-core-kind");
  // Events and semaphores share one set of names, so a name in use by the other kind gives a null
  // handle.
  EXPECT_EQ(win::CreateSemaphore(nullptr, 0, 1, "orv-core-kind"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  win::CloseHandle(e);
}

TEST(WaitTest, MultipleObjectsAnyGivesLowestSignalledIndexAllNeedsEvery) {
  // Manual reset keeps the events set across the waits below, so each check builds on the state
  // left by the one before.
  Event a(true), b(true), c(true);
  win::HANDLE hs[] = {a.h, b.h, c.h};
  EXPECT_EQ(win::WaitForMultipleObjects(3, hs, 0, 0), win::WAIT_TIMEOUT);
  win::SetEvent(c.h);
  win::SetEvent(b.h);
  // c was set before b, yet index 1 is reported: the position in the array decides, not the order
  // of signalling.
  EXPECT_EQ(win::WaitForMultipleObjects(3, hs, 0, 0), win::WAIT_OBJECT_0 + 1);
  // a is still unset, so waiting for all fails although two of the three are set.
  EXPECT_EQ(win::WaitForMultipleObjects(3, hs, 1, 0), win::WAIT_TIMEOUT);
  win::SetEvent(a.h);
  EXPECT_EQ(win::WaitForMultipleObjects(3, hs, 1, 0), win::WAIT_OBJECT_0);
}

TEST(WaitTest, WaitAllTakesAutoResetObjectsTogetherOrNotAtAll) {
  Event a, b;
  win::HANDLE hs[] = {a.h, b.h};
  win::SetEvent(a.h);
  ClockProbe probe;
  // Only a is set. A wait that took a at once and then waited for b would lose a's signal on
  // timeout; the check below finds it still there.
  EXPECT_EQ(win::WaitForMultipleObjects(2, hs, 1, 100), win::WAIT_TIMEOUT);
  EXPECT_GE(probe.ElapsedMs(), 100);
  EXPECT_EQ(win::WaitForSingleObject(a.h, 0), win::WAIT_OBJECT_0);  // still set: not taken
}

TEST(WaitTest, BadHandlesAndArgumentsFail) {
  Event e;
  win::HANDLE bogus = reinterpret_cast<win::HANDLE>(uintptr_t{0x12345678});
  EXPECT_EQ(win::WaitForSingleObject(bogus, 0), win::WAIT_FAILED);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_EQ(win::WaitForSingleObject(nullptr, 0), win::WAIT_FAILED);
  win::HANDLE hs[] = {e.h, bogus};
  // One bad handle fails the whole wait, even though the other one is valid.
  EXPECT_EQ(win::WaitForMultipleObjects(2, hs, 0, 0), win::WAIT_FAILED);
  EXPECT_EQ(win::WaitForMultipleObjects(0, hs, 0, 0), win::WAIT_FAILED);
  // A wait takes from 1 to 64 handles. The array holds only two, so the count has to be refused
  // before the entries are read.
  EXPECT_EQ(win::WaitForMultipleObjects(65, hs, 0, 0), win::WAIT_FAILED);
  EXPECT_FALSE(win::SetEvent(bogus));

  win::HANDLE h = win::CreateEvent(nullptr, 0, 0, nullptr);
  EXPECT_TRUE(win::CloseHandle(h));
  // The handle is dead after the first close, so a second close and a wait on it both fail.
  EXPECT_FALSE(win::CloseHandle(h));
  EXPECT_EQ(win::WaitForSingleObject(h, 0), win::WAIT_FAILED);
}

TEST(SemaphoreTest, CountsDownAndRefusesToPassItsMaximum) {
  // Starts at 2 with a maximum of 3, so two waits succeed and the third finds the count at 0.
  win::HANDLE s = win::CreateSemaphore(nullptr, 2, 3, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(win::WaitForSingleObject(s, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(s, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(s, 0), win::WAIT_TIMEOUT);
  win::LONG previous = -1;
  // Goes from 0 straight to the maximum of 3 and reports the count before the release. One more
  // would make 4 and is refused.
  EXPECT_TRUE(win::ReleaseSemaphore(s, 3, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(win::ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_TOO_MANY_POSTS);
  // An initial count of 2 above a maximum of 1 is refused at creation.
  EXPECT_EQ(win::CreateSemaphore(nullptr, 2, 1, nullptr), nullptr);
  win::CloseHandle(s);
}

TEST(MutexTest, RecursiveOwnedAndAbandonedWhenItsOwnerEnds) {
  // The second argument makes this thread the owner at once. The wait below adds a second level,
  // so two releases are needed and a third fails.
  win::HANDLE m = win::CreateMutex(nullptr, 1, nullptr);
  EXPECT_EQ(win::WaitForSingleObject(m, 0), win::WAIT_OBJECT_0);  // recursive
  std::atomic<win::DWORD> otherWait{0};
  // Both variables start at values the test does not expect, so a body that never ran could not
  // pass.
  std::atomic<bool> otherRelease{true};
  {
    Worker other([&] {
      otherWait = win::WaitForSingleObject(m, 0);
      otherRelease = win::ReleaseMutex(m) != 0;
      return 0u;
    });
  }
  EXPECT_EQ(otherWait.load(), win::WAIT_TIMEOUT);
  EXPECT_FALSE(otherRelease.load());
  EXPECT_TRUE(win::ReleaseMutex(m));
  EXPECT_TRUE(win::ReleaseMutex(m));
  EXPECT_FALSE(win::ReleaseMutex(m));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_OWNER);

  {
    // The mutex is free here, so the thread takes it and ends without a release. Join only reports
    // that the thread has ended; the effect on the mutex shows in the next wait.
    Worker owner([&] { return win::WaitForSingleObject(m, 0); });  // ends still owning it
    EXPECT_EQ(owner.Join(), win::WAIT_OBJECT_0);
  }
  // The abandoned result still grants ownership, which is why the release after it succeeds.
  EXPECT_EQ(win::WaitForSingleObject(m, 0), win::WAIT_ABANDONED_0);
  EXPECT_TRUE(win::ReleaseMutex(m));
  win::CloseHandle(m);
}

TEST(CriticalSectionTest, RecursiveAndExclusiveBetweenThreads) {
  win::CRITICAL_SECTION cs;
  win::InitializeCriticalSection(&cs);
  win::EnterCriticalSection(&cs);
  // The owner may enter again, which makes two levels and calls for the two leaves below.
  EXPECT_TRUE(win::TryEnterCriticalSection(&cs));
  std::atomic<int> otherTry{-1};
  {
    Worker other([&] {
      otherTry = win::TryEnterCriticalSection(&cs);
      return 0u;
    });
  }
  EXPECT_EQ(otherTry.load(), 0);
  win::LeaveCriticalSection(&cs);
  win::LeaveCriticalSection(&cs);

  // Unsynchronised read-modify-write under the section: no increment may be lost.
  long counter = 0;
  auto body = [&] {
    for (int i = 0; i < 2000; ++i) {
      win::CriticalSectionLock lock(cs);
      long v = counter;
      // Giving up the processor between the read and the write invites the other thread in.
      // Without the lock it could read the same v, and one of the two increments would be lost.
      if (i % 100 == 0) win::Sleep(0);
      counter = v + 1;
    }
    return 0u;
  };
  { Worker a(body), b(body); }
  // Two threads with 2000 rounds each.
  EXPECT_EQ(counter, 4000);
  win::DeleteCriticalSection(&cs);
}

TEST(CriticalSectionTest, LeavingASectionOneDoesNotHoldThrows) {
  win::CRITICAL_SECTION cs;
  win::InitializeCriticalSection(&cs);
  EXPECT_THROW(win::LeaveCriticalSection(&cs), std::logic_error);
  win::DeleteCriticalSection(&cs);
  // A deleted section must be initialised again before use; entering it throws instead of
  // blocking.
  EXPECT_THROW(win::EnterCriticalSection(&cs), std::logic_error);
}

TEST(CriticalSectionTest, AWaiterOnTheSectionDoesNotHoldTheClockBack) {
  win::CRITICAL_SECTION cs;
  win::InitializeCriticalSection(&cs);
  // Tells the main thread that the waiter is running and about to block on the section, so the
  // sleep below starts with it at the lock.
  Event entered(true);
  std::atomic<int64_t> gotItAtUs{0};
  ClockProbe probe;
  win::EnterCriticalSection(&cs);
  {
    Worker waiter([&] {
      win::SetEvent(entered.h);
      win::EnterCriticalSection(&cs);
      // Taken inside the section, so it marks the moment of entry, which can't come before the
      // holder's 1000 ms sleep is over.
      gotItAtUs = probe.ElapsedUs();
      win::LeaveCriticalSection(&cs);
      return 0u;
    });
    win::WaitForSingleObject(entered.h, win::INFINITE);
    win::Sleep(1000);  // holding the section: the waiter is blocked, so the clock jumps
    win::LeaveCriticalSection(&cs);
  }
  EXPECT_GE(gotItAtUs.load(), 1000000);
  // The upper bound shows that the sleep cost about its own length on the clock and the blocked
  // waiter added no long delay.
  EXPECT_LT(probe.ElapsedMs(), 1100);
  win::DeleteCriticalSection(&cs);
}

TEST(InterlockedTest, ReturnsNewOrOldValuesAsDocumented) {
  volatile win::LONG v = 5;
  EXPECT_EQ(win::InterlockedIncrement(&v), 6);
  EXPECT_EQ(win::InterlockedDecrement(&v), 5);
  // Returns the value before the addition, so 5 comes back and v holds 15, which the exchange
  // below returns in turn.
  EXPECT_EQ(win::InterlockedExchangeAdd(&v, 10), 5);
  EXPECT_EQ(win::InterlockedExchange(&v, 1), 15);
  // The arguments are the new value, then the one compared with. v is 1 and not 2, so nothing is
  // stored; both calls return the old 1, and only the second writes 7.
  EXPECT_EQ(win::InterlockedCompareExchange(&v, 7, 2), 1);  // no match: unchanged
  EXPECT_EQ(win::InterlockedCompareExchange(&v, 7, 1), 1);
  EXPECT_EQ(v, 7);
}

}  // namespace

// Internal: the state behind clock, waits, threads and message queues.
//
// One process-wide lock (KernelLock) guards every waitable object, every thread record, the
// message queues and the scheduler of the virtual clock. Keeping it to one lock makes the virtual
// clock's question "can any thread on the clock still run?" answerable at every block and wake.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "win/clock.h"
#include "win/messages.h"
#include "win/sync.h"
#include "win/types.h"

namespace win::detail {

using Lock = std::unique_lock<std::mutex>;
std::mutex& KernelLock();

inline constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

struct ThreadRec;

// An object a thread can wait on. Waiters register while they block; a change that may make the
// object ready wakes them all and each re-checks.
class Waitable : public KernelObject {
 public:
  // Signalled for thread t (a mutex is ready for its owner).
  virtual bool Ready(const ThreadRec& t) const = 0;
  // Takes the object after a successful wait (auto-reset, counts, ownership). True when the
  // object was abandoned (mutex).
  virtual bool Take(ThreadRec& t) {
    (void)t;
    return false;
  }
  // Under the kernel lock.
  void AddWaiter(ThreadRec* t) { waiters_.push_back(t); }
  void RemoveWaiter(ThreadRec* t);
  void WakeWaiters();

 private:
  std::vector<ThreadRec*> waiters_;
};

class MutexObj;

struct TimerRec {
  HWND hwnd;
  UINT_PTR id;
  int64_t periodNs;
  int64_t dueNs;
  TIMERPROC proc;
};

// One thread that has used win. A thread handle refers to it; it is signalled when the thread ends.
struct ThreadRec : Waitable {
  DWORD tid = 0;
  std::condition_variable cv;

  // Scheduler state (virtual clock).
  std::atomic<bool> onClock{false};  // counted among the threads on the clock (read unlocked)
  bool blocked = false;              // waiting in BlockUntil
  bool outside = false;              // in an OutsideClockScope
  int64_t deadline = kNoDeadline;
  bool wakePending = false;  // woken, not yet running again

  bool finished = false;
  DWORD exitCode = 259;  // STILL_ACTIVE
  int priority = 0;
  DWORD suspendCount = 0;
  bool parked = false;
  std::vector<std::weak_ptr<MutexObj>> ownedMutexes;

  // Message queue.
  std::deque<MSG> posted;
  std::vector<TimerRec> timers;
  uint64_t queueEpoch = 0;  // moves on every post and timer change
  bool waitingForQueue = false;
  int wakeFd = -1;

  bool Ready(const ThreadRec&) const override { return finished; }
};

// The calling thread's record (made on first use).
ThreadRec& CurrentThread();
std::shared_ptr<ThreadRec> CurrentThreadShared();
// A live thread by id (null when unknown or ended). Under the kernel lock.
std::shared_ptr<ThreadRec> FindThreadLocked(DWORD tid);
// Ends a thread's record: scheduler, owned mutexes, windows, timers and queue. Under the lock.
void ThreadEndedLocked(ThreadRec& t, DWORD exitCode);
// Hooks of the message unit, called under the lock when a thread ends.
void ReleaseThreadWindowsLocked(ThreadRec& t);
void AbandonMutexesLocked(ThreadRec& t);

// --- clock and scheduler (clock.cpp) -------------------------------------------------------------

bool IsVirtual();
// Current clock position in ns (virtual: since the virtual start; real: steady clock) without
// moving the virtual clock. Under the lock or not.
int64_t NowNs();
// Reads the clock as a caller's read does (moves the virtual clock on by quantumNs). Not under the
// kernel lock.
int64_t ReadClockNs(int64_t quantumNs);
// Deadline ms from now (one read), kNoDeadline for INFINITE. Not under the kernel lock.
int64_t DeadlineAfterMs(DWORD ms);
// Tick count of a clock position (as GetTickCount would show it).
DWORD TickOfNs(int64_t ns);
// Counts the thread among the clock's threads (runnable). Under the lock.
void EnsureOnClockLocked(ThreadRec& t);
// Removes an ending thread from the clock. Under the lock.
void LeaveClockLocked(ThreadRec& t);
// Blocks the calling thread (self) until ready() holds (true) or the clock reaches deadlineNs
// (false). ready() is called under the lock and may take what it waits for.
bool BlockUntil(Lock& lk, ThreadRec& self, const std::function<bool()>& ready, int64_t deadlineNs);
// Makes a blocked thread runnable again (it re-checks what it waits for). Under the lock.
void Wake(ThreadRec& t);
// A new thread counts as woken until its body starts, so the clock neither jumps nor stalls past
// it while it waits for a core. Under the lock.
void MarkStartPendingLocked(ThreadRec& t);
// The thread runs (again): ends a pending wake or start. Under the lock.
void MarkResumedLocked(ThreadRec& t);

// --- waits (sync.cpp) ----------------------------------------------------------------------------

// The waitable objects behind handles; false (ERROR_INVALID_HANDLE set) when one is unknown or
// cannot be waited on.
bool ResolveWaitables(DWORD count, const HANDLE* handles,
                      std::vector<std::shared_ptr<Waitable>>& out);
// Takes the objects when they are ready for self: any (first ready) or all together. Returns the
// index taken (0 for all) or -1; *abandoned tells a mutex was abandoned. Under the lock.
int TryTakeLocked(ThreadRec& self, const std::vector<std::shared_ptr<Waitable>>& objs, bool all,
                  bool* abandoned);

}  // namespace win::detail

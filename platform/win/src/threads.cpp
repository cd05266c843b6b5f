// Thread records, CreateThread and the cooperative suspend/resume.
#include "win/threads.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <thread>
#include <unordered_map>

#include "sync_kernel.h"

namespace win {
namespace detail {
namespace {

// Live threads by id. Its own lock, taken after the kernel lock when both are held.
struct ThreadMap {
  std::mutex m;
  // Weak pointers, so an entry does not keep a record alive; handles, the running thread and its
  // tls_holder do.
  std::unordered_map<DWORD, std::weak_ptr<ThreadRec>> byId;
  DWORD nextId = 1;
};

ThreadMap& Threads() {
  // Allocated once and not deleted, so thread-local destructors that run late in process exit can
  // still use the map.
  static ThreadMap* t = new ThreadMap;
  return *t;
}

std::shared_ptr<ThreadRec> NewRecord() {
  auto rec = std::make_shared<ThreadRec>();
  ThreadMap& tm = Threads();
  std::lock_guard<std::mutex> g(tm.m);
  // Ids start at 1, which leaves 0 for GetThreadId to return when a handle has no thread.
  rec->tid = tm.nextId++;
  tm.byId[rec->tid] = rec;
  return rec;
}

// Ends the record of a thread that was not made by CreateThread when the thread exits.
struct TlsHolder {
  std::shared_ptr<ThreadRec> rec;
  ~TlsHolder();
};

// Borrowed pointer for quick access; tls_holder owns the record. InstallCurrent sets both
// together.
thread_local ThreadRec* tls_current = nullptr;
// A plain bool with no destructor, so it can still be read after tls_holder is gone.
thread_local bool tls_dead = false;
thread_local TlsHolder tls_holder;

// On a thread made by CreateThread the record has already ended with the body's code, so the call
// below returns early and the 0 does not replace that code.
TlsHolder::~TlsHolder() {
  if (rec) {
    Lock lk(KernelLock());
    ThreadEndedLocked(*rec, 0);
  }
  tls_current = nullptr;
  tls_dead = true;
}

void InstallCurrent(const std::shared_ptr<ThreadRec>& rec) {
  tls_holder.rec = rec;
  tls_current = rec.get();
}

// Record for a thread calling win after its own record was ended (from a later thread-local
// destructor): ended, never on the clock.
ThreadRec& DeadRecord() {
  static ThreadRec* r = [] {
    auto* rec = new ThreadRec;
    rec->finished = true;
    return rec;
  }();
  return *r;
}

}  // namespace

// Registers a thread the first time it calls in. After the thread's holder is destroyed it gets
// the shared dead record, since a new one would have nothing left to end it.
ThreadRec& CurrentThread() {
  if (tls_current) return *tls_current;
  if (tls_dead) return DeadRecord();
  InstallCurrent(NewRecord());
  return *tls_current;
}

std::shared_ptr<ThreadRec> CurrentThreadShared() {
  // Called for its side effect: the first call on a thread fills tls_holder.
  CurrentThread();
  return tls_holder.rec;
}

std::shared_ptr<ThreadRec> FindThreadLocked(DWORD tid) {
  ThreadMap& tm = Threads();
  std::lock_guard<std::mutex> g(tm.m);
  auto it = tm.byId.find(tid);
  if (it == tm.byId.end()) return nullptr;
  auto rec = it->second.lock();
  // The caller holds the kernel lock, under which finished is set. An expired pointer and an ended
  // thread give the same null.
  return rec && !rec->finished ? rec : nullptr;
}

void ThreadEndedLocked(ThreadRec& t, DWORD exitCode) {
  // The first call decides the exit code; later ones change nothing.
  if (t.finished) return;
  t.finished = true;
  t.exitCode = exitCode;
  t.suspendCount = 0;
  MarkResumedLocked(t);
  LeaveClockLocked(t);
  AbandonMutexesLocked(t);
  ReleaseThreadWindowsLocked(t);
  t.posted.clear();
  t.timers.clear();
  if (t.wakeFd >= 0) {
    ::close(t.wakeFd);
    t.wakeFd = -1;
  }
  {
    // The kernel lock is already held here, so this is the order ThreadMap asks for; NewRecord
    // takes the map lock alone.
    ThreadMap& tm = Threads();
    std::lock_guard<std::mutex> g(tm.m);
    tm.byId.erase(t.tid);
  }
  // Comes last, so that woken waiters find finished and exitCode already set.
  t.WakeWaiters();
}

}  // namespace detail

using namespace detail;

namespace {

std::shared_ptr<ThreadRec> ThreadOf(HANDLE h) {
  auto rec = LookupHandleAs<ThreadRec>(h);
  if (!rec) SetLastError(ERROR_INVALID_HANDLE);
  return rec;
}

[[noreturn]] void DieOfException(DWORD tid, const char* what) {
  std::fprintf(stderr, "unhandled exception in thread %u: %s\n", unsigned(tid), what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

HANDLE CreateThread(std::function<DWORD()> body, DWORD creationFlags, DWORD* threadId) {
  if (!body) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<ThreadRec> rec = NewRecord();
  {
    Lock lk(KernelLock());
    // Set before the thread exists, so its first ParkPoint is sure to see the count unless
    // ResumeThread has lowered it.
    if (creationFlags & CREATE_SUSPENDED) rec->suspendCount = 1;
    // On the clock from creation, so that a waiter does not jump the clock past work the new
    // thread is about to do.
    EnsureOnClockLocked(*rec);
    MarkStartPendingLocked(*rec);
  }
  HANDLE h = RegisterHandle(rec);
  const bool startSuspended = (creationFlags & CREATE_SUSPENDED) != 0;
  try {
    // The lambda holds its own reference, so the record outlives a CloseHandle by the creator
    // while the body runs.
    std::thread([rec, startSuspended, body = std::move(body)] {
      // Must come before anything that calls CurrentThread, which would otherwise register a
      // second record with another id.
      InstallCurrent(rec);
      {
        Lock lk(KernelLock());
        MarkResumedLocked(*rec);
      }
      // Only a thread made suspended waits before its body; a later SuspendThread waits for the
      // body's own park point, where the thread sees its stop event.
      if (startSuspended) ParkPoint(nullptr);
      DWORD code = 0;
      try {
        code = body();
      } catch (const std::exception& e) {
        DieOfException(rec->tid, e.what());
      } catch (...) {
        DieOfException(rec->tid, "unknown exception");
      }
      Lock lk(KernelLock());
      // Runs before the thread-local destructors, so the body's return value is the one recorded.
      ThreadEndedLocked(*rec, code);
    }).detach();
  } catch (const std::system_error&) {
    {
      Lock lk(KernelLock());
      // No thread will run to end this record, so it is ended here, which also takes it off the
      // clock and out of the map.
      ThreadEndedLocked(*rec, 0);
    }
    CloseHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = rec->tid;
  return h;
}

HANDLE CreateThread(void* /*securityAttributes*/, size_t /*stackSize*/,
                    LPTHREAD_START_ROUTINE start, void* parameter, DWORD creationFlags,
                    DWORD* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateThread([start, parameter] { return start(parameter); }, creationFlags, threadId);
}

DWORD GetCurrentThreadId() { return CurrentThread().tid; }

DWORD GetThreadId(HANDLE thread) {
  auto rec = LookupHandleAs<ThreadRec>(thread);
  return rec ? rec->tid : 0;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  auto rec = ThreadOf(thread);
  if (!rec || !exitCode) return 0;
  Lock lk(KernelLock());
  *exitCode = rec->finished ? rec->exitCode : STILL_ACTIVE;
  return 1;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  auto rec = ThreadOf(thread);
  if (!rec) return 0;
  Lock lk(KernelLock());
  // Only stored for GetThreadPriority; nothing here passes it to the system scheduler.
  rec->priority = priority;
  return 1;
}

int GetThreadPriority(HANDLE thread) {
  auto rec = ThreadOf(thread);
  if (!rec) return 0x7FFFFFFF;  // THREAD_PRIORITY_ERROR_RETURN
  Lock lk(KernelLock());
  return rec->priority;
}

// The target is not interrupted: it stops when it calls ParkPoint itself, so the caller can block
// for as long as the target's body goes without doing so.
DWORD SuspendThread(HANDLE thread) {
  auto target = ThreadOf(thread);
  if (!target) return 0xFFFFFFFFu;
  ThreadRec& self = CurrentThread();
  Lock lk(KernelLock());
  const DWORD previous = target->suspendCount;
  if (target->finished) return previous;
  ++target->suspendCount;
  // A thread cannot wait for itself to park; it carries on and stops at its own next ParkPoint.
  if (target.get() == &self) return previous;
  // Registered before blocking, so that WakeWaiters in ParkPoint or ThreadEndedLocked reaches this
  // thread.
  target->AddWaiter(&self);
  BlockUntil(
      lk, self, [&] { return target->parked || target->finished || target->suspendCount == 0; },
      kNoDeadline);
  target->RemoveWaiter(&self);
  return previous;
}

DWORD ResumeThread(HANDLE thread) {
  auto target = ThreadOf(thread);
  if (!target) return 0xFFFFFFFFu;
  Lock lk(KernelLock());
  const DWORD previous = target->suspendCount;
  // The count never drops below 0. From 2, one call returns 2 and leaves 1 without a wake; the
  // next returns 1, leaves 0 and wakes a parked target. A target not yet parked needs no wake, as
  // ParkPoint returns at once on 0.
  if (previous > 0 && --target->suspendCount == 0 && target->parked) Wake(*target);
  return previous;
}

// Returns 1 when the thread may carry on and 0 when the stop event ended the wait.
BOOL ParkPoint(HANDLE stopEvent) {
  std::shared_ptr<Waitable> stop;
  if (stopEvent) stop = LookupHandleAs<Waitable>(stopEvent);
  ThreadRec& self = CurrentThread();
  Lock lk(KernelLock());
  // With no suspension pending the stop event is not looked at, so the result is 1 even if it is
  // set.
  if (self.suspendCount == 0) return 1;
  // Set before the wake, since the suspender's condition tests it.
  self.parked = true;
  self.WakeWaiters();  // the suspender waits for this
  if (stop) stop->AddWaiter(&self);
  bool stopped = false;
  BlockUntil(
      lk, self,
      [&] {
        // Tested before the count, so a ready stop event wins when the thread is resumed at the
        // same moment.
        if (stop && stop->Ready(self)) stopped = true;
        return stopped || self.suspendCount == 0;
      },
      kNoDeadline);
  if (stop) stop->RemoveWaiter(&self);
  self.parked = false;
  // A stop leaves suspendCount as it was, so 0 can be returned while the thread still counts as
  // suspended.
  return stopped ? 0 : 1;
}

}  // namespace win

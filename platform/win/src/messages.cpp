// Window handles, thread message queues and thread timers.
#include "win/messages.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "sync_kernel.h"

namespace win {
namespace detail {
namespace {

// The handler is held by shared pointer so that SendMessage and DispatchMessage can copy it under
// the lock and call it after letting go; it then outlives a DeallocateHWnd made while it runs.
struct WindowRec {
  std::shared_ptr<ThreadRec> owner;
  std::shared_ptr<WndMethod> handler;
  std::string className;
};

// Window handles of the process. Under the kernel lock.
struct WindowTable {
  std::unordered_map<uintptr_t, WindowRec> byValue;
  // Handle values go up in steps of 4 (0x10000, 0x10004, ...) and an erased one is not handed out
  // again, so a stale handle does not come to mean a newer window.
  uintptr_t next = 0x10000;
  // One counter for the whole process: timers without a window get ids that differ between threads
  // too.
  UINT_PTR nextThreadTimerId = 1;
};

// The table is never deleted, so it can still be used while static objects are being destroyed.
WindowTable& Windows() {
  static WindowTable* w = new WindowTable;
  return *w;
}

// The caller holds the kernel lock. The pointer stays good while other windows are added, but not
// past the erasure of this entry.
WindowRec* FindWindowLocked(HWND hwnd) {
  auto& map = Windows().byValue;
  auto it = map.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == map.end() ? nullptr : &it->second;
}

// A null hwnd accepts messages of any window, and mn = mx = 0 accepts any message number.
bool PassesFilter(const MSG& m, HWND hwnd, UINT mn, UINT mx) {
  if (hwnd && m.hwnd != hwnd) return false;
  // WM_QUIT is exempt from the range: with 0x100 to 0x109 a message 0x113 is held back, yet a quit
  // still gets through to end the loop.
  if ((mn || mx) && m.message != WM_QUIT && (m.message < mn || m.message > mx)) return false;
  return true;
}

// Every posted message enters a queue here, and both kinds of sleeper are told: a thread inside
// WaitQueueOrObjects through Wake, and an outside poll loop through the eventfd.
void PostToLocked(ThreadRec& t, const MSG& m) {
  t.posted.push_back(m);
  // The changed epoch is what makes the wait predicate in WaitQueueOrObjects true; a wake without
  // it would just go back to sleep.
  ++t.queueEpoch;
  if (t.waitingForQueue) Wake(t);
  if (t.wakeFd >= 0) {
    const uint64_t one = 1;
    // The write adds one to the eventfd counter. The result can be ignored: a non-blocking write
    // refused because the counter is full leaves the descriptor readable anyway.
    ssize_t n = ::write(t.wakeFd, &one, sizeof one);
    (void)n;
  }
}

// First posted message passing the filter; messages of destroyed windows are dropped on the way.
bool TakePostedLocked(ThreadRec& t, MSG* out, HWND hwnd, UINT mn, UINT mx, bool remove) {
  for (auto it = t.posted.begin(); it != t.posted.end();) {
    // Messages without a window are exempt from this purge. It also happens on a mere peek, so
    // `remove` governs just the message that is returned.
    if (it->hwnd && !FindWindowLocked(it->hwnd)) {
      it = t.posted.erase(it);
      continue;
    }
    if (PassesFilter(*it, hwnd, mn, mx)) {
      *out = *it;
      if (remove) t.posted.erase(it);
      return true;
    }
    ++it;
  }
  return false;
}

using TimerKey = std::pair<HWND, UINT_PTR>;

// The earliest due timer passing the filter (skipping those in skip). A taken timer is next due a
// period after now, however late it was: an overdue timer fires once.
bool TakeTimerLocked(ThreadRec& t, MSG* out, HWND hwnd, UINT mn, UINT mx, bool remove, int64_t now,
                     const std::vector<TimerKey>* skip) {
  // Timers have no message of their own in the queue; WM_TIMER is made up on demand, so a range
  // that leaves it out ends the search at once.
  if ((mn || mx) && (WM_TIMER < mn || WM_TIMER > mx)) return false;
  TimerRec* best = nullptr;
  for (TimerRec& tr : t.timers) {
    if (hwnd && tr.hwnd != hwnd) continue;
    if (tr.dueNs > now) continue;
    if (skip && std::find(skip->begin(), skip->end(), TimerKey{tr.hwnd, tr.id}) != skip->end())
      continue;
    // The strict comparison lets the timer that stands first in the list win when two are due at
    // the same moment.
    if (!best || tr.dueNs < best->dueNs) best = &tr;
  }
  if (!best) return false;
  *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), TickOfNs(now)};
  // With a 10 ms period, a timer due at 100 ms but taken at 135 ms is next due at 145 ms; the
  // missed beats at 110, 120 and 130 are not made up.
  if (remove) best->dueNs = now + best->periodNs;
  return true;
}

// Gives kNoDeadline when no timer matches, which then acts as the largest value in the callers'
// std::min.
int64_t NextDueLocked(const ThreadRec& t, HWND hwnd) {
  int64_t due = kNoDeadline;
  for (const TimerRec& tr : t.timers)
    if (!hwnd || tr.hwnd == hwnd) due = std::min(due, tr.dueNs);
  return due;
}

// Looks with remove = false, so what it finds is still there for the PeekMessage that follows the
// wait.
bool HasPendingLocked(ThreadRec& t, HWND hwnd, UINT mn, UINT mx) {
  MSG m;
  return TakePostedLocked(t, &m, hwnd, mn, mx, false) ||
         TakeTimerLocked(t, &m, hwnd, mn, mx, false, NowNs(), nullptr);
}

// Waits for one of objs (any), or for a message or due timer passing the filter. Returns
// WAIT_OBJECT_0 + index (WAIT_ABANDONED_0 + index), WAIT_OBJECT_0 + objs.size() for the queue,
// or WAIT_TIMEOUT.
DWORD WaitQueueOrObjects(ThreadRec& self, const std::vector<std::shared_ptr<Waitable>>& objs,
                         int64_t deadline, HWND hwnd, UINT mn, UINT mx) {
  Lock lk(KernelLock());
  for (;;) {
    bool abandoned = false;
    // Objects are tried before the queue, so a signalled object wins over a waiting message.
    const int index = TryTakeLocked(self, objs, false, &abandoned);
    if (index >= 0) return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + DWORD(index);
    if (HasPendingLocked(self, hwnd, mn, mx)) return WAIT_OBJECT_0 + DWORD(objs.size());
    // Tested after the objects and the queue, so a deadline that has already passed still gets one
    // full look.
    if (deadline != kNoDeadline && NowNs() >= deadline) return WAIT_TIMEOUT;

    // Waiting for the next timer is a timed wait like any other.
    const int64_t until = std::min(deadline, NextDueLocked(self, hwnd));
    // Noted under the same lock as the checks above, so a message posted after them shows up as a
    // different epoch instead of being slept through.
    const uint64_t epoch = self.queueEpoch;
    // The thread registers with each object before sleeping and is taken off again below on every
    // round, so no object keeps a pointer to a thread that has stopped waiting.
    for (auto& o : objs) o->AddWaiter(&self);
    self.waitingForQueue = true;
    // Waking up decides nothing by itself. Whether an object, a message or the time limit ended
    // the sleep, the loop goes round and takes the result from the checks at its top.
    BlockUntil(
        lk, self,
        [&] {
          if (self.queueEpoch != epoch) return true;
          for (auto& o : objs)
            if (o->Ready(self)) return true;
          return false;
        },
        until);
    self.waitingForQueue = false;
    for (auto& o : objs) o->RemoveWaiter(&self);
  }
}

// Resets the eventfd counter to zero. Callers do this before they look at the queue: a message
// posted afterwards makes the descriptor readable again, whereas draining after the look could
// swallow the signal of an unseen message.
void DrainWakeFd(ThreadRec& t) {
  Lock lk(KernelLock());
  if (t.wakeFd < 0) return;
  uint64_t value;
  // The descriptor is non-blocking, so reading a zero counter returns at once.
  ssize_t n = ::read(t.wakeFd, &value, sizeof value);
  (void)n;
}

}  // namespace

// Removes the windows owned by the thread; the caller holds the kernel lock. Messages later posted
// to these handles fail as invalid, and queued ones are dropped by TakePostedLocked.
void ReleaseThreadWindowsLocked(ThreadRec& t) {
  auto& map = Windows().byValue;
  for (auto it = map.begin(); it != map.end();) {
    if (it->second.owner.get() == &t)
      it = map.erase(it);
    else
      ++it;
  }
}

}  // namespace detail

using namespace detail;

// The window belongs to the calling thread: its messages go to that thread's queue, and
// SendMessage and SetTimer accept it from there alone.
HWND AllocateHWnd(WndMethod handler) {
  std::shared_ptr<ThreadRec> self = CurrentThreadShared();
  Lock lk(KernelLock());
  WindowTable& w = Windows();
  const uintptr_t value = w.next;
  w.next += 4;
  w.byValue.emplace(value, WindowRec{self, std::make_shared<WndMethod>(std::move(handler)), {}});
  return reinterpret_cast<HWND>(value);
}

// Unknown handles are ignored, so a second call does no harm. Messages still queued for the window
// are left for TakePostedLocked to drop.
void DeallocateHWnd(HWND hwnd) {
  Lock lk(KernelLock());
  WindowRec* w = FindWindowLocked(hwnd);
  if (!w) return;
  // All work through `w` comes before the erase at the end, which destroys the record it points
  // to.
  auto& timers = w->owner->timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [hwnd](const TimerRec& t) { return t.hwnd == hwnd; }),
               timers.end());
  ++w->owner->queueEpoch;
  Windows().byValue.erase(reinterpret_cast<uintptr_t>(hwnd));
}

BOOL SetWindowClassName(HWND hwnd, const std::string& className) {
  Lock lk(KernelLock());
  WindowRec* w = FindWindowLocked(hwnd);
  if (!w) return 0;
  w->className = className;
  return 1;
}

// Cuts long names and always ends the text with a zero: "Button" with maxCount 4 gives "But" and
// returns 3. An unknown window gives an empty text and 0.
int GetClassName(HWND hwnd, char* className, int maxCount) {
  if (!className || maxCount <= 0) return 0;
  std::string name;
  {
    Lock lk(KernelLock());
    WindowRec* w = FindWindowLocked(hwnd);
    if (!w) {
      className[0] = 0;
      return 0;
    }
    name = w->className;
  }
  const int n = std::min<int>(static_cast<int>(name.size()), maxCount - 1);
  std::memcpy(className, name.data(), static_cast<size_t>(n));
  className[n] = 0;
  return n;
}

BOOL IsWindow(HWND hwnd) {
  Lock lk(KernelLock());
  return FindWindowLocked(hwnd) ? 1 : 0;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  if (processId) *processId = 0;
  Lock lk(KernelLock());
  WindowRec* w = FindWindowLocked(hwnd);
  return w ? w->owner->tid : 0;
}

// Calls the handler directly on the calling thread, past the queue. A window of another thread
// raises an exception, since its handler must not run here.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ThreadRec& self = CurrentThread();
  std::shared_ptr<WndMethod> handler;
  {
    // The lock covers just the lookup. The handler runs without it, as it may well call functions
    // here that take the lock, or destroy its own window.
    Lock lk(KernelLock());
    WindowRec* w = FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->owner.get() != &self) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "SendMessage across threads refused: message 0x%04X to window %#lx of thread "
                    "%u from thread %u",
                    message, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)),
                    unsigned(w->owner->tid), unsigned(self.tid));
      // Loud even where a thunk swallows the exception.
      std::fprintf(stderr, "%s\n", text);
      throw std::logic_error(text);
    }
    handler = w->handler;
  }
  return (*handler)(hwnd, message, wParam, lParam);
}

// A null hwnd addresses the calling thread's own queue; otherwise the message goes to the window's
// owner, whichever thread posts it.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ThreadRec& self = CurrentThread();
  const DWORD time = GetTickCount();
  Lock lk(KernelLock());
  ThreadRec* target = &self;
  if (hwnd) {
    WindowRec* w = FindWindowLocked(hwnd);
    if (!w || w->owner->finished) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // The raw pointer is good for as long as the lock is held, because the window record shares
    // ownership of the thread.
    target = w->owner.get();
  }
  PostToLocked(*target, MSG{hwnd, message, wParam, lParam, time});
  return 1;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  CurrentThread();
  const DWORD time = GetTickCount();
  Lock lk(KernelLock());
  std::shared_ptr<ThreadRec> target = FindThreadLocked(threadId);
  if (!target) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return 0;
  }
  PostToLocked(*target, MSG{nullptr, message, wParam, lParam, time});
  return 1;
}

// The quit goes to the back of the calling thread's queue, so messages posted earlier are handled
// first. The exit code travels in wParam.
void PostQuitMessage(int exitCode) { PostMessage(nullptr, WM_QUIT, WPARAM(exitCode), 0); }

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT mn, UINT mx, UINT removeMsg) {
  if (!msg) return 0;
  ThreadRec& self = CurrentThread();
  ReadClockNs(kTickReadQuantumUs * 1000);  // a polling loop on PeekMessage moves the clock on
  const bool remove = (removeMsg & PM_REMOVE) != 0;
  Lock lk(KernelLock());
  // Posted messages come before timers: a due timer is reported only when no posted message passes
  // the filter.
  if (TakePostedLocked(self, msg, hwnd, mn, mx, remove)) return 1;
  return TakeTimerLocked(self, msg, hwnd, mn, mx, remove, NowNs(), nullptr) ? 1 : 0;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT mn, UINT mx) {
  if (!msg) return -1;
  ThreadRec& self = CurrentThread();
  DrainWakeFd(self);
  static const std::vector<std::shared_ptr<Waitable>> none;
  // The wait only says that something may be ready; PeekMessage takes it. If nothing passes the
  // filter after all, the loop waits again.
  while (!PeekMessage(msg, hwnd, mn, mx, PM_REMOVE))
    WaitQueueOrObjects(self, none, kNoDeadline, hwnd, mn, mx);
  return msg->message == WM_QUIT ? 0 : 1;
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  // TakeTimerLocked puts the timer's callback in lParam. Such a timer calls it directly, which
  // also serves timers without a window; one without a callback goes to the window's handler like
  // any message.
  if (msg->message == WM_TIMER && msg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  std::shared_ptr<WndMethod> handler;
  {
    Lock lk(KernelLock());
    WindowRec* w = FindWindowLocked(msg->hwnd);
    // The window may have been destroyed between taking the message and dispatching it.
    if (!w) return 0;
    handler = w->handler;
  }
  return (*handler)(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG*) { return 0; }

BOOL WaitMessage(DWORD ms) {
  static const std::vector<std::shared_ptr<Waitable>> none;
  const int64_t deadline = DeadlineAfterMs(ms);
  // With no objects in the list the queue has index 0, so WAIT_OBJECT_0 here means a message or
  // due timer, and the other outcome is a timeout.
  return WaitQueueOrObjects(CurrentThread(), none, deadline, nullptr, 0, 0) == WAIT_OBJECT_0;
}

namespace {
thread_local MessageFilter tls_messageFilter;
}  // namespace

// Applies to the calling thread only. The former filter is returned so that a caller can put it
// back later.
MessageFilter SetMessageFilter(MessageFilter filter) {
  MessageFilter previous = std::move(tls_messageFilter);
  tls_messageFilter = std::move(filter);
  return previous;
}

// Handles what is ready without blocking and returns the number of messages taken, including those
// the filter consumed but not a WM_QUIT.
int PumpMessages(bool* quit) {
  if (quit) *quit = false;
  ThreadRec& self = CurrentThread();
  DrainWakeFd(self);
  std::vector<TimerKey> fired;  // each timer fires at most once per call
  int count = 0;
  for (;;) {
    MSG m;
    {
      Lock lk(KernelLock());
      if (TakePostedLocked(self, &m, nullptr, 0, 0, true)) {
        if (m.message == WM_QUIT) {
          // The quit is put back at the front, so that an enclosing message loop, or the next
          // call, sees it as well.
          self.posted.push_front(m);
          if (quit) *quit = true;
          return count;
        }
      } else if (TakeTimerLocked(self, &m, nullptr, 0, 0, true, NowNs(), &fired)) {
        // Remembered so that a timer whose handler takes longer than its period cannot keep this
        // loop running for ever.
        fired.emplace_back(m.hwnd, m.wParam);
      } else {
        return count;
      }
    }
    ++count;
    if (tls_messageFilter) {
      // A copy, so that a filter may replace itself while it runs.
      MessageFilter filter = tls_messageFilter;
      // True from the filter means the message is dealt with and is not dispatched.
      if (filter(m)) continue;
    }
    DispatchMessage(&m);
  }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms,
                                DWORD /*wakeMask*/) {
  std::vector<std::shared_ptr<Waitable>> objs;
  if (waitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The result for the queue is WAIT_OBJECT_0 + objs.size(), one past the last object's index.
  if (!ResolveWaitables(count, handles, objs)) return WAIT_FAILED;
  const int64_t deadline = DeadlineAfterMs(ms);
  return WaitQueueOrObjects(CurrentThread(), objs, deadline, nullptr, 0, 0);
}

// Creates the descriptor on first use, for a caller that polls it beside others. It stays in the
// thread record and PostToLocked keeps writing to it, so the caller must not close it. Timers do
// not signal it; GetNextTimerDeadline gives the poll timeout for those.
int GetQueueWakeHandle() {
  ThreadRec& self = CurrentThread();
  Lock lk(KernelLock());
  if (self.wakeFd < 0 && !self.finished) {
    self.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Messages posted before the descriptor existed wrote nothing to it, so it starts out readable
    // when the queue is not empty.
    if (self.wakeFd >= 0 && !self.posted.empty()) {
      const uint64_t one = 1;
      ssize_t n = ::write(self.wakeFd, &one, sizeof one);
      (void)n;
    }
  }
  return self.wakeFd;
}

DWORD GetNextTimerDeadline() {
  ThreadRec& self = CurrentThread();
  Lock lk(KernelLock());
  const int64_t due = NextDueLocked(self, nullptr);
  if (due == kNoDeadline) return INFINITE;
  const int64_t now = NowNs();
  if (due <= now) return 0;
  // Rounds up to whole milliseconds: 1.2 ms left gives 2. Rounding down would wake the caller
  // before the timer is due.
  const int64_t ms = (due - now + 999999) / 1000000;
  // The cap keeps a very long wait from being read as INFINITE.
  return DWORD(std::min<int64_t>(ms, INFINITE - 1));
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR idEvent, UINT elapseMs, TIMERPROC timerProc) {
  ThreadRec& self = CurrentThread();
  const int64_t now = ReadClockNs(kTickReadQuantumUs * 1000);
  const UINT period = std::clamp(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  Lock lk(KernelLock());
  if (hwnd) {
    WindowRec* w = FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Timers are kept in the calling thread's list, so only the window's owner may set them.
    if (w->owner.get() != &self) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  // Id 0 on a window becomes 1, so that success can be told from the 0 returned on failure.
  UINT_PTR id = hwnd && idEvent == 0 ? 1 : idEvent;
  auto& timers = self.timers;
  auto it = std::find_if(timers.begin(), timers.end(),
                         [&](const TimerRec& t) { return t.hwnd == hwnd && t.id == id; });
  // An existing timer with the same window and id is re-armed with the new period and callback.
  // Without a window, an unknown id is replaced by a fresh one, so KillTimer needs the returned
  // value and not the one passed in.
  if (it == timers.end()) {
    if (!hwnd) id = Windows().nextThreadTimerId++;
    timers.push_back(TimerRec{hwnd, id, 0, 0, nullptr});
    it = timers.end() - 1;
  }
  it->periodNs = int64_t(period) * 1000000;
  it->dueNs = now + it->periodNs;
  it->proc = timerProc;
  // Makes the thread's waits work out their timer deadline afresh.
  ++self.queueEpoch;
  return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR idEvent) {
  ThreadRec& self = CurrentThread();
  Lock lk(KernelLock());
  ThreadRec* owner = &self;
  if (hwnd) {
    WindowRec* w = FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // A window's timer may be stopped from any thread, as it is looked up in the owner's list; one
    // without a window only from the thread that set it.
    owner = w->owner.get();
  }
  auto& timers = owner->timers;
  auto it = std::find_if(timers.begin(), timers.end(),
                         [&](const TimerRec& t) { return t.hwnd == hwnd && t.id == idEvent; });
  if (it == timers.end()) return 0;
  timers.erase(it);
  ++owner->queueEpoch;
  return 1;
}

}  // namespace win

// Handles, events, semaphores, mutexes, waits, critical sections and interlocked operations.
#include "win/sync.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "sync_kernel.h"
#include "win/threads.h"

namespace win {

KernelObject::~KernelObject() = default;

namespace detail {

// Erases every entry of the thread. A wait that lists one object twice registers twice, and the
// first removal clears both.
void Waitable::RemoveWaiter(ThreadRec* t) {
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), t), waiters_.end());
}

// Waking grants nothing: each thread checks again under the kernel lock and may go back to sleep.
// Waiters stay listed until they remove themselves.
void Waitable::WakeWaiters() {
  for (ThreadRec* t : waiters_) Wake(*t);
}

namespace {

class EventObj : public Waitable {
 public:
  EventObj(bool manual, bool initial) : manual_(manual), signalled_(initial) {}
  bool Ready(const ThreadRec&) const override { return signalled_; }
  bool Take(ThreadRec&) override {
    // An auto-reset event lets one wait through per signal, because taking it clears the signal. A
    // manual one stays signalled until Reset.
    if (!manual_) signalled_ = false;
    return false;
  }
  void Set() {
    signalled_ = true;
    WakeWaiters();
  }
  void Reset() { signalled_ = false; }

 private:
  bool manual_;
  bool signalled_;
};

class SemaphoreObj : public Waitable {
 public:
  SemaphoreObj(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}
  bool Ready(const ThreadRec&) const override { return count_ > 0; }
  bool Take(ThreadRec&) override {
    // Take must follow a true Ready under the same hold of the lock, which keeps the count from
    // going below zero.
    --count_;
    return false;
  }
  bool Release(LONG n, LONG* previous) {
    // Compares with the room left instead of adding first, which could overflow. With maximum 5
    // and count 3, releasing 3 fails because only 2 fit; the count and *previous are then left
    // untouched.
    if (n <= 0 || n > maximum_ - count_) return false;
    if (previous) *previous = count_;
    count_ += n;
    WakeWaiters();
    return true;
  }

 private:
  LONG count_;
  LONG maximum_;
};

// Lock behind a CRITICAL_SECTION: recursive, owned by a thread.
class CsImpl : public Waitable {
 public:
  bool Ready(const ThreadRec& t) const override { return !owner_ || owner_ == &t; }
  bool Take(ThreadRec& t) override {
    owner_ = &t;
    ++recursion_;
    return false;
  }
  bool Leave(const ThreadRec& t) {
    if (owner_ != &t) return false;
    // Only the outermost leave frees the lock: after two enters, the first leave just lowers the
    // count to 1.
    if (--recursion_ == 0) {
      owner_ = nullptr;
      WakeWaiters();
    }
    return true;
  }

 private:
  const ThreadRec* owner_ = nullptr;
  int recursion_ = 0;
};

// The handle table has its own mutex, apart from the kernel lock. Each entry shares ownership of
// its object, so an object lives at least as long as a handle to it is open.
struct Handles {
  std::mutex m;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> byValue;
  // Values only grow, in steps of 4 (0x1000, 0x1004), so a closed handle does not come to mean a
  // newer object.
  uintptr_t next = 0x1000;
};

Handles& HandleTable() {
  static Handles* h = new Handles;
  return *h;
}

// Named objects of the process (one name space for every kind). Under the kernel lock.
std::unordered_map<std::string, std::weak_ptr<Waitable>>& Names() {
  // Weak references: a name does not keep its object alive. Once the last owner is gone the entry
  // is expired, and CreateNamed overwrites it.
  static auto* n = new std::unordered_map<std::string, std::weak_ptr<Waitable>>;
  return *n;
}

// Finds the named object or makes one with make(); sets ERROR_ALREADY_EXISTS when found, and
// fails with ERROR_INVALID_HANDLE when the name belongs to another kind of object.
template <class T, class Make>
HANDLE CreateNamed(const char* name, Make make) {
  std::shared_ptr<T> obj;
  bool existed = false;
  {
    // Lookup and creation happen under one hold of the lock, so two threads asking for the same
    // new name cannot each make an object.
    Lock lk(KernelLock());
    if (name && *name) {
      auto& names = Names();
      auto it = names.find(name);
      if (it != names.end()) {
        if (auto found = it->second.lock()) {
          obj = std::dynamic_pointer_cast<T>(found);
          if (!obj) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
          }
          existed = true;
        }
      }
    }
    if (!obj) {
      obj = make();
      if (name && *name) Names()[name] = obj;
    }
  }
  // Each successful call returns a fresh handle, also when the object already existed, and each
  // needs its own CloseHandle.
  HANDLE h = RegisterHandle(obj);
  // Success also resets the error code, so a caller can rely on it to learn whether the object is
  // new; CreateMutex does.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

std::shared_ptr<EventObj> EventOf(HANDLE h) {
  auto e = LookupHandleAs<EventObj>(h);
  if (!e) SetLastError(ERROR_INVALID_HANDLE);
  return e;
}

// A null impl marks a section that was not initialised or has been deleted; using one is a
// programming error and throws instead of returning a code.
CsImpl* CsOf(CRITICAL_SECTION* cs) {
  if (!cs || !cs->impl)
    throw std::logic_error("critical section used before InitializeCriticalSection");
  return static_cast<CsImpl*>(cs->impl);
}

thread_local DWORD tls_lastError = 0;

}  // namespace

// Recursive mutex that is also recorded in its owner's ownedMutexes, so that a thread's end can
// abandon what it still holds. Create it with make_shared: weak_from_this gives an empty reference
// otherwise, and the abandoning pass would skip it.
class MutexObj : public Waitable, public std::enable_shared_from_this<MutexObj> {
 public:
  bool Ready(const ThreadRec& t) const override { return !owner_ || owner_ == &t; }
  bool Take(ThreadRec& t) override {
    // Only the first acquisition records the mutex; later ones by the owner just raise the count.
    if (!owner_) {
      owner_ = &t;
      t.ownedMutexes.push_back(weak_from_this());
    }
    ++recursion_;
    const bool abandoned = abandoned_;
    // The abandoned state is reported once, to the next taker, and then cleared.
    abandoned_ = false;
    return abandoned;
  }
  bool Release(ThreadRec& t) {
    if (owner_ != &t) return false;
    if (--recursion_ == 0) {
      owner_ = nullptr;
      DropFrom(t);
      WakeWaiters();
    }
    return true;
  }
  // Frees the mutex whatever its recursion count. It leaves the owner's list alone because
  // AbandonMutexesLocked has already emptied it.
  void Abandon() {
    owner_ = nullptr;
    recursion_ = 0;
    abandoned_ = true;
    WakeWaiters();
  }

 private:
  void DropFrom(ThreadRec& t) {
    auto& v = t.ownedMutexes;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [this](const std::weak_ptr<MutexObj>& w) {
                             auto p = w.lock();
                             // Expired entries are swept out along with this mutex.
                             return !p || p.get() == this;
                           }),
            v.end());
  }

  ThreadRec* owner_ = nullptr;
  int recursion_ = 0;
  bool abandoned_ = false;
};

void AbandonMutexesLocked(ThreadRec& t) {
  // The list is moved out before the loop, so abandoning works on a private copy; the clear gives
  // the moved-from vector a definite empty state.
  auto owned = std::move(t.ownedMutexes);
  t.ownedMutexes.clear();
  for (auto& w : owned)
    if (auto m = w.lock()) m->Abandon();
}

bool ResolveWaitables(DWORD count, const HANDLE* handles,
                      std::vector<std::shared_ptr<Waitable>>& out) {
  out.clear();
  if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  for (DWORD i = 0; i < count; ++i) {
    // The shared pointers collected here keep the objects alive during a wait, even if another
    // thread closes the handles meanwhile.
    auto w = LookupHandleAs<Waitable>(handles[i]);
    if (!w) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    out.push_back(std::move(w));
  }
  return true;
}

int TryTakeLocked(ThreadRec& self, const std::vector<std::shared_ptr<Waitable>>& objs, bool all,
                  bool* abandoned) {
  *abandoned = false;
  if (all) {
    if (objs.empty()) return -1;
    // Readiness of the whole set is checked before anything is taken, so a failed attempt leaves
    // no object half acquired.
    for (auto& o : objs)
      if (!o->Ready(self)) return -1;
    for (auto& o : objs) *abandoned |= o->Take(self);
    return 0;
  }
  // The lowest ready index wins, and the objects after it are not touched.
  for (size_t i = 0; i < objs.size(); ++i) {
    if (objs[i]->Ready(self)) {
      *abandoned = objs[i]->Take(self);
      return int(i);
    }
  }
  return -1;
}

}  // namespace detail

using namespace detail;

HANDLE RegisterHandle(std::shared_ptr<KernelObject> obj) {
  if (!obj) return nullptr;
  Handles& t = HandleTable();
  std::lock_guard<std::mutex> g(t.m);
  const uintptr_t value = t.next;
  t.next += 4;
  t.byValue.emplace(value, std::move(obj));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
  Handles& t = HandleTable();
  std::lock_guard<std::mutex> g(t.m);
  auto it = t.byValue.find(reinterpret_cast<uintptr_t>(h));
  return it == t.byValue.end() ? nullptr : it->second;
}

// Removes only this handle. The object survives while other handles, or a wait in progress, still
// share it.
BOOL CloseHandle(HANDLE h) {
  std::shared_ptr<KernelObject> released;  // destroyed after the table's lock is dropped
  {
    Handles& t = HandleTable();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.byValue.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.byValue.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    released = std::move(it->second);
    t.byValue.erase(it);
  }
  return 1;
}

DWORD GetLastError() { return tls_lastError; }
void SetLastError(DWORD code) { tls_lastError = code; }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  std::vector<std::shared_ptr<Waitable>> objs;
  if (count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (!ResolveWaitables(count, handles, objs)) return WAIT_FAILED;
  // Computed before locking, since DeadlineAfterMs must not run under the kernel lock.
  const int64_t deadline = DeadlineAfterMs(ms);
  ThreadRec& self = CurrentThread();
  Lock lk(KernelLock());
  int index = -1;
  bool abandoned = false;
  // Registers with each object under the same hold of the lock as the first check, so a signal
  // cannot slip in unseen between checking and sleeping.
  for (auto& o : objs) o->AddWaiter(&self);
  const bool ok = BlockUntil(
      lk, self,
      [&] {
        // The condition takes the objects itself, so a successful wait already owns them when
        // BlockUntil returns. On a timeout nothing has been taken.
        index = TryTakeLocked(self, objs, waitAll != 0, &abandoned);
        return index >= 0;
      },
      deadline);
  for (auto& o : objs) o->RemoveWaiter(&self);
  if (!ok) return WAIT_TIMEOUT;
  // The result carries the position: taking the third handle gives WAIT_OBJECT_0 + 2, or
  // WAIT_ABANDONED_0 + 2 if that was an abandoned mutex. A wait for the whole set reports index 0.
  return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + DWORD(index);
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return WaitForMultipleObjects(1, &h, 0, ms); }

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const char* name) {
  return CreateNamed<EventObj>(
      name, [&] { return std::make_shared<EventObj>(manualReset != 0, initialState != 0); });
}

BOOL SetEvent(HANDLE h) {
  auto e = EventOf(h);
  if (!e) return 0;
  Lock lk(KernelLock());
  e->Set();
  return 1;
}

BOOL ResetEvent(HANDLE h) {
  auto e = EventOf(h);
  if (!e) return 0;
  Lock lk(KernelLock());
  e->Reset();
  return 1;
}

HANDLE CreateSemaphore(void*, LONG initialCount, LONG maximumCount, const char* name) {
  // The range is checked before the name is looked up, so bad counts fail even if the named
  // semaphore exists.
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateNamed<SemaphoreObj>(
      name, [&] { return std::make_shared<SemaphoreObj>(initialCount, maximumCount); });
}

BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LONG* previousCount) {
  auto s = LookupHandleAs<SemaphoreObj>(h);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  Lock lk(KernelLock());
  if (!s->Release(releaseCount, previousCount)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return 0;
  }
  return 1;
}

HANDLE CreateMutex(void*, BOOL initialOwner, const char* name) {
  ThreadRec& self = CurrentThread();
  HANDLE h = CreateNamed<MutexObj>(name, [] { return std::make_shared<MutexObj>(); });
  // Initial ownership applies only to a new mutex; when the name existed, the caller gets a handle
  // and must wait for it. This reads the code CreateNamed has just set, so no call that changes it
  // may come between.
  if (h && initialOwner && GetLastError() != ERROR_ALREADY_EXISTS) {
    auto m = LookupHandleAs<MutexObj>(h);
    Lock lk(KernelLock());
    m->Take(self);
  }
  return h;
}

BOOL ReleaseMutex(HANDLE h) {
  auto m = LookupHandleAs<MutexObj>(h);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  ThreadRec& self = CurrentThread();
  Lock lk(KernelLock());
  // Fails for a thread that is not the owner, and leaves the mutex unchanged.
  if (!m->Release(self)) {
    SetLastError(ERROR_NOT_OWNER);
    return 0;
  }
  return 1;
}

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  if (cs) cs->impl = new CsImpl;
}

// No thread may still be blocked on the section, because EnterCriticalSection keeps a raw pointer
// to impl. Setting impl to null makes a second delete harmless and a later enter throw.
void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  if (!cs || !cs->impl) return;
  delete static_cast<CsImpl*>(cs->impl);
  cs->impl = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
  CsImpl* impl = CsOf(cs);
  ThreadRec& self = CurrentThread();
  Lock lk(KernelLock());
  if (!impl->Ready(self)) {
    impl->AddWaiter(&self);
    // Unlike the handle waits, this condition only tests. Taking follows below with the lock still
    // held, so no other thread can get in between. Without a deadline the result needs no check.
    BlockUntil(
        lk, self, [&] { return impl->Ready(self); }, kNoDeadline);
    impl->RemoveWaiter(&self);
  }
  impl->Take(self);
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
  CsImpl* impl = CsOf(cs);
  ThreadRec& self = CurrentThread();
  Lock lk(KernelLock());
  // The current owner also passes this test and enters once more, which needs a matching leave.
  if (!impl->Ready(self)) return 0;
  impl->Take(self);
  return 1;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  CsImpl* impl = CsOf(cs);
  ThreadRec& self = CurrentThread();
  Lock lk(KernelLock());
  if (!impl->Leave(self))
    throw std::logic_error("LeaveCriticalSection by a thread that does not hold the section");
}

// Increment and decrement return the new value, while the exchange functions return the old one:
// on a target of 5, this returns 6, but InterlockedExchangeAdd with 1 returns 5.
LONG InterlockedIncrement(volatile LONG* target) {
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedDecrement(volatile LONG* target) {
  return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  // On a mismatch the builtin writes the value it found into comparand; on a match comparand
  // already equals it. Either way the old value is returned: a target of 7 compared with 5 stays 7
  // and yields 7.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}

}  // namespace win

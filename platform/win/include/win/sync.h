// Handles, events, semaphores, mutexes, waits and critical sections.
//
// Every wait here is a wait on the process clock (clock.h): in virtual mode a timed wait jumps the
// clock to its deadline once no other thread on the clock can run, and a thread blocked here
// (also on a critical section) does not count as runnable.
#pragma once

#include <memory>

#include "win/types.h"

namespace win {

// --- handles -------------------------------------------------------------------------------------

// Base of every object behind a HANDLE. Other units of this library (files, mappings) derive from
// it and register their objects with RegisterHandle; CloseHandle closes any of them.
class KernelObject {
 public:
  virtual ~KernelObject();
};

// A new handle for obj (never null, never INVALID_HANDLE_VALUE, never reused in the process).
HANDLE RegisterHandle(std::shared_ptr<KernelObject> obj);
// The object behind a handle; null for a closed or unknown handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(LookupHandle(h));
}
// Closes the handle; the object lives on while other handles or waits hold it. FALSE (and
// ERROR_INVALID_HANDLE) for an unknown handle.
BOOL CloseHandle(HANDLE h);

// --- last error (per thread) ---------------------------------------------------------------------

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
inline constexpr DWORD ERROR_NOT_OWNER = 288;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
DWORD GetLastError();
void SetLastError(DWORD code);

// --- waits ---------------------------------------------------------------------------------------

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Waits until h is signalled or ms pass (INFINITE: no time-out; 0: test only). Waiting on an
// auto-reset event or semaphore takes it. WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (bad handle,
// or an object one cannot wait on).
DWORD WaitForSingleObject(HANDLE h, DWORD ms);
// waitAll FALSE: WAIT_OBJECT_0 + index of the first signalled handle (lowest index wins);
// waitAll TRUE: WAIT_OBJECT_0 once all are signalled at the same moment (taken together).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);

// --- events --------------------------------------------------------------------------------------

// Manual-reset events stay set until ResetEvent and release every waiter; auto-reset events release
// one waiter and reset, and stay set while nobody waits. A name makes the event shared within the
// process: a second CreateEvent with the same name returns a new handle to the same event and sets
// ERROR_ALREADY_EXISTS (the other arguments are then ignored).
HANDLE CreateEvent(void* securityAttributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);

// --- semaphores and mutexes ----------------------------------------------------------------------

HANDLE CreateSemaphore(void* securityAttributes, LONG initialCount, LONG maximumCount,
                       const char* name);
// FALSE with ERROR_TOO_MANY_POSTS when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LONG* previousCount);
// Recursive, owned by a thread; a wait takes it. A mutex whose owner ends unreleased is abandoned:
// the next wait gets WAIT_ABANDONED_0 (+ index) and owns it.
HANDLE CreateMutex(void* securityAttributes, BOOL initialOwner, const char* name);
// FALSE with ERROR_NOT_OWNER when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE h);

// --- critical sections ---------------------------------------------------------------------------

// Recursive lock owned by a thread. The record holds a pointer to the lock's state, made by
// Initialize and freed by Delete.
struct CRITICAL_SECTION {
  void* impl = nullptr;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
// Nonzero when taken (also when the caller already holds it).
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
// Leaving a section the caller does not hold is a programming error: it throws std::logic_error.
void LeaveCriticalSection(CRITICAL_SECTION* cs);

// RAII guard for a critical section.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
  ~CriticalSectionLock() { LeaveCriticalSection(&cs_); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION& cs_;
};

// --- interlocked operations (sequentially consistent) --------------------------------------------

LONG InterlockedIncrement(volatile LONG* target);                // returns the new value
LONG InterlockedDecrement(volatile LONG* target);                // returns the new value
LONG InterlockedExchange(volatile LONG* target, LONG value);     // returns the old value
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value);  // returns the old value
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);  // old

}  // namespace win

// Threads and the cooperative stand-in for SuspendThread/ResumeThread.
//
// A thread handle is signalled when the thread's function has returned. Suspension is
// cooperative: a thread can only be held at a park point it calls itself (ParkPoint, typically at
// the top of its polling loop). SuspendThread returns once the target is parked there (or has
// ended); suspends nest and the thread runs on when the count drops to zero. A parked thread
// still sees its stop event: ParkPoint(stop) returns FALSE when the stop event is set, so that a
// close which sets the stop event and waits for the thread never deadlocks on a suspended thread.
#pragma once

#include <functional>

#include "win/types.h"

namespace win {

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

inline constexpr DWORD CREATE_SUSPENDED = 0x4;
inline constexpr DWORD STILL_ACTIVE = 259;

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Starts a thread running start(parameter); the thread is on the process clock from creation.
// With CREATE_SUSPENDED it starts once ResumeThread brings its suspend count to zero. The thread
// id goes to *threadId when given. An exception leaving the thread function ends the process
// with its text on stderr (as an unhandled exception would).
HANDLE CreateThread(void* securityAttributes, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD creationFlags, DWORD* threadId);
// The same for a C++ callable; its result is the thread's exit code.
HANDLE CreateThread(std::function<DWORD()> body, DWORD creationFlags = 0,
                    DWORD* threadId = nullptr);

// Id of the calling thread: a small number, unique in the process, never 0.
DWORD GetCurrentThreadId();
// Id of the thread behind a thread handle (0 for another kind of handle).
DWORD GetThreadId(HANDLE thread);
// STILL_ACTIVE while it runs, then the function's result.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
// Priorities are recorded, not applied.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// Raises the suspend count and, from another thread, returns once the target is parked at a
// ParkPoint or has ended. A thread suspending itself parks at its next ParkPoint. Returns the
// previous count, or 0xFFFFFFFF for a bad handle.
DWORD SuspendThread(HANDLE thread);
// Lowers the suspend count; at zero the parked thread runs on. Returns the previous count
// (0: was not suspended), 0xFFFFFFFF for a bad handle.
DWORD ResumeThread(HANDLE thread);
// Called by a thread at a point where it may be held. Returns at once while its suspend count is
// zero; otherwise parks until resumed (TRUE) or until stopEvent (may be null) is set (FALSE; the
// event is only tested, not taken).
BOOL ParkPoint(HANDLE stopEvent = nullptr);

}  // namespace win

// Window handles, thread message queues, SendMessage/PostMessage and thread timers.
//
// Every thread has one message queue, made on first use. A window handle (AllocateHWnd) is a
// message target with a handler, owned by the thread that made it; messages posted to it go to
// that thread's queue. Window handles are small numbers that fit in 32 bits, so a record that
// stores one in a 32-bit field gives it back unchanged.
//
// Timers (SetTimer) belong to a thread and fire only while that thread pumps its queue
// (GetMessage, PeekMessage, PumpMessages, WaitMessage, MsgWaitForMultipleObjects; also inside a
// nested modal loop that pumps), never inside Sleep or another wait. As on Windows: a period below
// USER_TIMER_MINIMUM is raised to it, a timer overdue by any amount fires once and is then due a
// period later, and a due timer is delivered only when no posted message is waiting. In virtual
// clock mode a pump waiting for the next timer is a timed wait, so the clock jumps to the timer.
//
// A toolkit loop (the VCL application, Qt) drives the queue with PumpMessages, the queue's
// wake-up descriptor and the next-deadline query.
#pragma once

#include <functional>

#include <string>

#include "win/types.h"

namespace win {

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

inline constexpr UINT USER_TIMER_MINIMUM = 10;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// MsgWaitForMultipleObjects wake mask; every value wakes on any queued message or due timer.
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // tick count when posted (for WM_TIMER: when delivered)
};

// Handler of a window handle: gets every message sent or dispatched to it.
using WndMethod = std::function<LRESULT(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)>;
// Timer procedure (SetTimer): the window (null for a thread timer), WM_TIMER, the timer id and the
// tick count.
using TIMERPROC = void (*)(HWND hwnd, UINT message, UINT_PTR idEvent, DWORD time);

// --- window handles ------------------------------------------------------------------------------

// A new message target owned by the calling thread.
HWND AllocateHWnd(WndMethod handler);
// Destroys it: its timers are killed and messages still queued for it are dropped. May be called
// from inside its own handler.
void DeallocateHWnd(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// Window class names: a handle has the empty class name until one is set (the widgetset names
// the windows of its native controls, e.g. a browser's inner window). GetClassName copies at most
// maxCount - 1 characters and a zero; it returns the count copied, 0 for an unknown window.
BOOL SetWindowClassName(HWND hwnd, const std::string& className);
int GetClassName(HWND hwnd, char* className, int maxCount);
// Thread id of the window's owner (0 for an unknown window); *processId gets 0 when given.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);

// --- sending and posting -------------------------------------------------------------------------

// Calls the window's handler at once and returns its result. Only the window's own thread may
// send: a send from another thread is written to stderr and throws std::logic_error naming the
// message (Windows would block until the owner pumps; nothing here is meant to rely on that).
// Unknown window: 0 and ERROR_INVALID_WINDOW_HANDLE.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the message on the owner's thread queue, from any thread. hwnd null posts a thread
// message to the calling thread. FALSE with ERROR_INVALID_WINDOW_HANDLE for an unknown window.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a thread message (hwnd null) for a thread that exists. FALSE with
// ERROR_INVALID_THREAD_ID otherwise.
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT with the exit code as wParam to the calling thread: GetMessage then returns 0.
void PostQuitMessage(int exitCode);

// --- pumping -------------------------------------------------------------------------------------

// hwnd filter: null takes every message of the thread; min/max 0/0 takes every message number.
// Takes the next message, waiting for it (posted messages first, then a due timer). Returns 0 for
// WM_QUIT, else nonzero.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax);
// As GetMessage without waiting: FALSE when nothing is there. PM_NOREMOVE leaves it queued (a
// due timer stays due).
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT msgFilterMin, UINT msgFilterMax, UINT removeMsg);
// Hands the message to its window's handler (a thread message without timer procedure goes
// nowhere); WM_TIMER with a timer procedure in lParam calls the procedure. Returns the handler's
// result.
LRESULT DispatchMessage(const MSG* msg);
// Kept for the usual loop shape; does nothing.
BOOL TranslateMessage(const MSG* msg);

// Waits until a message or a due timer is in the queue (or ms pass). TRUE when there is one.
BOOL WaitMessage(DWORD ms = INFINITE);
// Dispatches everything pending now (posted messages, then due timers) and returns the count.
// A WM_QUIT stops it and is left in the queue for the caller's GetMessage; *quit (when given) is
// set then.
int PumpMessages(bool* quit = nullptr);
// The calling thread's message filter: PumpMessages hands every message to it before dispatching,
// and a filter that returns true keeps the message from its window (a toolkit's application-wide
// message event). Returns the filter it replaces; an empty function removes the filter.
using MessageFilter = std::function<bool(MSG& msg)>;
MessageFilter SetMessageFilter(MessageFilter filter);
// Waits for one of the handles (any; waitAll not supported and fails) or for a message or due
// timer of the calling thread: WAIT_OBJECT_0 + index, WAIT_OBJECT_0 + count for the queue,
// WAIT_TIMEOUT, WAIT_FAILED.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms,
                                DWORD wakeMask);

// A descriptor (eventfd) of the calling thread's queue that is readable while a posted message
// may be waiting; pumping clears it. Owned by the queue: do not close it. -1 when it cannot be
// made. Timers do not touch it: arm a timer from GetNextTimerDeadline instead.
int GetQueueWakeHandle();
// Milliseconds until the calling thread's next timer is due: 0 when one is due now, INFINITE when
// it has none.
DWORD GetNextTimerDeadline();

// --- timers --------------------------------------------------------------------------------------

// hwnd null: a thread timer of the calling thread. Returns a new nonzero id, or idEvent when that
// names an existing thread timer of this thread (which is then reset with the new period and
// procedure). hwnd given (a window of the calling thread): the timer (hwnd, idEvent), reset when
// it exists; returns idEvent (or 1 when idEvent is 0). On expiry WM_TIMER reaches the procedure
// when given, else the window's handler. 0 with ERROR_INVALID_WINDOW_HANDLE for an unknown window
// or ERROR_ACCESS_DENIED for a window of another thread.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR idEvent, UINT elapseMs, TIMERPROC timerProc);
// Stops a timer of the calling thread (for a window: of the window's thread). FALSE when unknown.
BOOL KillTimer(HWND hwnd, UINT_PTR idEvent);

}  // namespace win

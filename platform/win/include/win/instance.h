// Named shared memory and a named wake-up: what the single-instance check of the program needs.
//
// File mapping. CreateFileMapping with INVALID_HANDLE_VALUE as file makes a named, zero-filled
// shared record; the name is any text (the program passes its path without backslashes). The
// record lives in a file of the run-time folder (shell.h GetRuntimeFolder: user-only), named after
// the mapping with '%' and '/' percent-escaped (long names end in a hash of the whole name).
// Liveness: every open mapping handle holds a shared lock on that file, so the mapping "exists"
// exactly while some live process holds a handle to it. A process killed with SIGKILL loses its
// locks with it: the next CreateFileMapping of the name makes a new, zero-filled record and does
// not report ERROR_ALREADY_EXISTS. Creation is serialised among processes by a second lock file.
// Handles close with CloseHandle (sync.h).
//
// Named wake-up. The first instance listens on a named endpoint (a UNIX datagram socket in the
// run-time folder); a later process sends it a request code (for example kWakeupBringToFront after
// handing over a file name). The listener's loop polls GetNamedWakeupFd (readable when a request
// waits) and takes requests with TakeNamedWakeup, or lets SetNamedWakeupCallback call back from a
// listener thread (which should only post to the GUI thread).
#pragma once

#include <functional>
#include <string>

#include "win/process.h"
#include "win/types.h"

namespace win {

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// Only page-file backed mappings (file == INVALID_HANDLE_VALUE) with a name are supported. On
// success GetLastError() is ERROR_ALREADY_EXISTS when a live process already held the mapping
// (the existing record is kept), else ERROR_SUCCESS. Null on failure (ERROR_INVALID_PARAMETER for
// an unsupported call, ERROR_ACCESS_DENIED when the run-time folder is not usable).
HANDLE CreateFileMapping(HANDLE file, const void* security, DWORD protect, DWORD maximumSizeHigh,
                         DWORD maximumSizeLow, const char* name);
HANDLE CreateFileMappingA(HANDLE file, const void* security, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, const char* name);
// Opens a mapping that a live process holds; null with ERROR_FILE_NOT_FOUND otherwise.
HANDLE OpenFileMapping(DWORD desiredAccess, BOOL inheritHandle, const char* name);
HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL inheritHandle, const char* name);
// Maps `bytes` (0: the whole record) from `offset`; null on failure.
void* MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                    size_t bytes);
BOOL UnmapViewOfFile(const void* view);

// Exclusive lock of a mapping's record among processes (an extension: Windows programs use a
// named mutex for this), so a reader never takes a half-written record. Blocking.
BOOL LockFileMapping(HANDLE mapping);
BOOL UnlockFileMapping(HANDLE mapping);

// Request codes of the program's single-instance hand-over.
inline constexpr DWORD kWakeupBringToFront = 1;

// Starts listening under `name`; null with ERROR_ALREADY_EXISTS when a live listener has it (a
// stale endpoint of a dead process is replaced). Close with CloseHandle.
HANDLE CreateNamedWakeup(const char* name);
// Sends one request to the listener of `name`; 0 (ERROR_FILE_NOT_FOUND) when nobody listens.
BOOL SignalNamedWakeup(const char* name, DWORD code);
// Descriptor that polls readable while a request waits; -1 for a bad handle.
int GetNamedWakeupFd(HANDLE wakeup);
// Takes the oldest waiting request without blocking; false when none waits.
bool TakeNamedWakeup(HANDLE wakeup, DWORD* code);
// Calls `callback` from a listener thread for each request (an empty callback stops it). While a
// callback is set, TakeNamedWakeup sees no requests.
BOOL SetNamedWakeupCallback(HANDLE wakeup, std::function<void(DWORD code)> callback);

// File-system name of a named object in the run-time folder (for diagnostics and tests).
std::string NamedObjectPath(const std::string& name, const char* suffix);

}  // namespace win

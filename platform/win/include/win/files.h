// File services: times, attributes, free space and memory, drive kinds and share modes.
#pragma once

#include <functional>
#include <string>

#include "win/process.h"
#include "win/types.h"

namespace win {

// --- times ---------------------------------------------------------------------------------------

// Creation, last-access and last-write times of a file (UTC FILETIMEs); any pointer may be null.
// Creation comes from statx's birth time where the file system records one, else it is the
// last-write time. 0 with ERROR_FILE_NOT_FOUND / ERROR_ACCESS_DENIED when the file is unreadable.
BOOL GetFileTimes(const char* path, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
// The same for an open descriptor.
BOOL GetFileTime(int fd, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
// Sets last-access and last-write (null: unchanged); the creation time cannot be set here.
BOOL SetFileTimes(const char* path, const FILETIME* lastAccess, const FILETIME* lastWrite);

// UTC <-> local file time, in the process's time zone (GetTimeZoneOffsetMinutes of clock.h).
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);
// FILETIME <-> milliseconds since 1970-01-01 (no time zone involved).
int64_t FileTimeToUnixMs(const FILETIME& ft);
FILETIME UnixMsToFileTime(int64_t ms);
// DOS date and time of a local file time (years 1980..2107; 2-second resolution).
BOOL FileTimeToDosDateTime(const FILETIME* local, WORD* dosDate, WORD* dosTime);
BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, FILETIME* local);
// FileAge: the last-write time of a file as a 32-bit DOS date-time in local time (date in the
// high word), -1 when the file does not exist or is a folder.
int32_t FileAge(const char* path);

// --- attributes ----------------------------------------------------------------------------------

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Read-only means no write permission bit is set; names starting with '.' are hidden; a plain
// file without other attributes is FILE_ATTRIBUTE_NORMAL.
DWORD GetFileAttributes(const char* path);
// Only FILE_ATTRIBUTE_READONLY has an effect: set removes every write bit, clear gives the owner
// write permission.
BOOL SetFileAttributes(const char* path, DWORD attributes);

// --- free space, memory, drives ------------------------------------------------------------------

struct ULARGE_INTEGER {
  uint64_t QuadPart;
};

// Free space of the file system holding `path` (a file or folder; null: current directory).
// With an override set, every free figure reads as the override.
BOOL GetDiskFreeSpaceEx(const char* path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                        ULARGE_INTEGER* totalFree);
void SetDiskFreeSpaceOverride(uint64_t freeBytes);
void ClearDiskFreeSpaceOverride();

struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;  // percent in use
  uint64_t ullTotalPhys;
  uint64_t ullAvailPhys;
  uint64_t ullTotalPageFile;
  uint64_t ullAvailPageFile;
  uint64_t ullTotalVirtual;
  uint64_t ullAvailVirtual;
  uint64_t ullAvailExtendedVirtual;
};
// Free physical memory is MemAvailable of /proc/meminfo, or the override.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);
void SetFreePhysicalMemoryOverride(uint64_t freeBytes);
void ClearFreePhysicalMemoryOverride();

inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

// Kind of the drive (file system) holding `path`. Default policy: a missing path is
// DRIVE_NO_ROOT_DIR; network file systems are DRIVE_REMOTE, optical ones DRIVE_CDROM, media
// mounted under /media or /run/media DRIVE_REMOVABLE; everything else (tmpfs included) is
// DRIVE_FIXED. A policy replaces this for the process (tests); empty restores the default.
using DriveTypePolicy = std::function<UINT(const std::string& path)>;
UINT GetDriveType(const char* path);
void SetDriveTypePolicy(DriveTypePolicy policy);

// --- share modes ---------------------------------------------------------------------------------

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
// Common share modes: exclusive (0), deny writers (FILE_SHARE_READ), deny none (read | write).
inline constexpr DWORD kShareExclusive = 0;
inline constexpr DWORD kShareDenyWrite = FILE_SHARE_READ;
inline constexpr DWORD kShareDenyNone = FILE_SHARE_READ | FILE_SHARE_WRITE;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

// Opens a file as CreateFile does and returns a descriptor (-1 on failure, GetLastError set:
// ERROR_SHARING_VIOLATION, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_FILE_EXISTS,
// ERROR_ACCESS_DENIED). Share modes hold among every descriptor opened through this call, in any
// of our processes: an open succeeds only when its access is shared by every open already held
// and every open already held has access that this one shares (Windows rules). They are enforced
// with open-file-description locks (F_OFD_SETLK) on bytes far beyond any real file data, held
// until the descriptor is closed; a conflicting open never truncates or creates anything.
int OpenFileShared(const char* path, DWORD access, DWORD shareMode, DWORD disposition);
// Puts the share-mode locks on a descriptor opened elsewhere; 0 with ERROR_SHARING_VIOLATION on a
// conflict.
BOOL ApplyShareMode(int fd, DWORD access, DWORD shareMode);

// Retry loop for opens that may meet a sharing violation: calls `attempt` up to `tries` times,
// waiting `delayMs` (win::Sleep, so tests cost no real time) between calls, while it fails with
// ERROR_SHARING_VIOLATION. True when an attempt succeeded; other errors end the loop at once.
bool RetryWhileSharingViolation(const std::function<bool()>& attempt, int tries, DWORD delayMs);
// OpenFileShared in that loop.
int OpenFileSharedRetry(const char* path, DWORD access, DWORD shareMode, DWORD disposition,
                        int tries, DWORD delayMs);

}  // namespace win

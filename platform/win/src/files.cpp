/*
 * Windows file, disk, memory and drive-type calls answered from Linux system calls, with failures
 * mapped from errno to last-error codes where a call reports one. Time stamps pass through 100-ns
 * FILETIME ticks, the common form between Unix times, local times and packed DOS stamps.
 * OpenFileShared opens a file, then takes share-mode locks on its descriptor, and truncates only
 * after these are granted; the retry functions repeat that as long as the failure is a sharing
 * violation. The disk, memory and drive-type overrides are shared by all threads under
 * g_filesLock.
 */
#include "win/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include "win/clock.h"

namespace win {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000LL;

// Unix time to FILETIME: seconds and nanoseconds both become 100-ns ticks, then the 1601 offset is
// added. One second after 1970 gives 10000000 + 116444736000000000 = 116444736010000000, split
// into low and high halves.
FILETIME FromUnix(int64_t sec, int64_t nsec) {
  const uint64_t v = static_cast<uint64_t>(sec * 10000000LL + nsec / 100 + kEpochDelta);
  return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
int64_t Ticks(const FILETIME& ft) {
  return static_cast<int64_t>((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
}

FILETIME FromTicks(int64_t t) {
  const auto v = static_cast<uint64_t>(t);
  return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

// Errors without a case of their own, such as EACCES or EROFS, come out as access denied.
DWORD ErrnoToError(int e) {
  switch (e) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

// Shared by the path and the descriptor variant. Null outputs are skipped, and on failure none is
// written. A file system that keeps no birth time leaves STATX_BTIME out of the returned mask; the
// last write time then stands in for the creation time.
BOOL TimesFromStatx(int dirfd, const char* path, int flags, FILETIME* creation,
                    FILETIME* lastAccess, FILETIME* lastWrite) {
  struct statx stx;
  if (::statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_ATIME | STATX_MTIME,
              &stx) != 0) {
    SetLastError(ErrnoToError(errno));
    return 0;
  }
  const FILETIME mtime = FromUnix(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
  if (lastWrite) *lastWrite = mtime;
  if (lastAccess) *lastAccess = FromUnix(stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec);
  if (creation)
    *creation = (stx.stx_mask & STATX_BTIME) ? FromUnix(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec)
                                             : mtime;
  return 1;
}

// Guards both overrides and the drive-type policy. An empty optional means the real system value
// is reported.
std::mutex g_filesLock;
std::optional<uint64_t> g_diskFreeOverride;
std::optional<uint64_t> g_memoryFreeOverride;

void SetOverride(std::optional<uint64_t>& slot, std::optional<uint64_t> value) {
  std::lock_guard<std::mutex> guard(g_filesLock);
  slot = value;
}

// Allocated once and not destroyed, so it stays usable during process exit. Callers hold
// g_filesLock while they touch the returned reference.
DriveTypePolicy& Policy() {
  static auto* policy = new DriveTypePolicy;
  return *policy;
}

UINT DefaultDriveType(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return DRIVE_NO_ROOT_DIR;
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return DRIVE_UNKNOWN;
  // f_type differs in width and sign between platforms; the cast lets constants above 0x7FFFFFFF
  // compare equal.
  switch (static_cast<uint32_t>(fs.f_type)) {
    case 0x6969u:      // NFS
    case 0x517Bu:      // SMB
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
    case 0x5346414Fu:  // AFS
    case 0x73757245u:  // Coda
    case 0x564Cu:      // NCP
    case 0x01021997u:  // 9p
      return DRIVE_REMOTE;
    case 0x9660u:      // ISO 9660
    case 0x15013346u:  // UDF
      return DRIVE_CDROM;
    default:
      break;
  }
  char real[PATH_MAX];
  // Symbolic links are resolved first, so a link elsewhere that leads into /media/ still counts as
  // removable. If resolving fails, the path is reported as fixed.
  if (::realpath(path.c_str(), real)) {
    const std::string r = real;
    if (r.rfind("/media/", 0) == 0 || r.rfind("/run/media/", 0) == 0) return DRIVE_REMOVABLE;
  }
  return DRIVE_FIXED;
}

// Share-mode locks: four ranges (readers, writers, deny-read, deny-write) far beyond any real
// file data. A readable descriptor takes a read lock on a range's first byte; a write-only one
// (which cannot hold read locks) takes a write lock on a byte of its own in the range. Anyone
// holding any lock in a range is found with F_OFD_GETLK over the whole range.
constexpr off_t kRangeSize = off_t{1} << 32;
// The four ranges end at 0x7FFFFFF3FFFFFFFF, still below the largest off_t. RangeStart(kDenyRead),
// for example, is 0x7FFFFFF200000000. All processes that share files this way must use the same
// layout, or they miss each other's locks.
constexpr off_t kLockBase = 0x7FFFFFF000000000LL;
enum ShareRange { kReaders = 0, kWriters = 1, kDenyRead = 2, kDenyWrite = 3 };

off_t RangeStart(ShareRange r) { return kLockBase + r * kRangeSize; }

// Locks one byte without waiting. The lock belongs to the open file description, not the process,
// so it also works between two opens in one process and lasts until the last duplicate descriptor
// is closed. On failure errno is left for TakeRange to inspect. OFD commands need l_pid to be
// zero, which the initialiser provides.
bool SetLock(int fd, off_t start, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0)
    if (errno != EINTR) return false;
  return true;
}

bool TakeRange(int fd, ShareRange r, bool readable) {
  if (readable) return SetLock(fd, RangeStart(r), F_RDLCK);
  static std::atomic<uint64_t> counter{0};
  // The pid spreads processes over different starting slots, and the counter does the same for
  // opens within one process, so collisions are rare.
  const uint64_t seed = uint64_t{static_cast<uint32_t>(::getpid())} * 2654435761u;
  for (int i = 0; i < 64; ++i) {
    // Slots run from 1 to kRangeSize - 1; byte 0 stays free for the read locks, which a write lock
    // there would block. With pid 1 and counter 0 the slot is 1 + 2654435761 = 2654435762.
    const uint64_t slot = 1 + (seed + counter++) % static_cast<uint64_t>(kRangeSize - 1);
    if (SetLock(fd, RangeStart(r) + static_cast<off_t>(slot), F_WRLCK)) return true;
    // EAGAIN and EACCES mean that another holder has this byte, so the next slot is tried; other
    // errors would not go away with another slot.
    if (errno != EAGAIN && errno != EACCES) return false;
  }
  return false;
}

// True when another open file description holds a lock in any range of Ranges (bit r for range r).
// Adjacent ranges are asked about in one query.
bool HeldInAny(int fd, unsigned Ranges) {
  // Ranges 0b1100 is one query from range 2 over two range sizes; 0b1010 needs two queries, as the
  // set bits are not adjacent.
  for (int r = 0; r < 4;) {
    if (!(Ranges & (1u << r))) {
      ++r;
      continue;
    }
    int end = r + 1;
    while (end < 4 && (Ranges & (1u << end))) ++end;
    struct flock fl {};
    // Asking for a write lock finds read and write locks alike. Locks of this same open file
    // description do not conflict and are not reported.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = RangeStart(static_cast<ShareRange>(r));
    fl.l_len = (end - r) * kRangeSize;
    // A failed query counts as held, so the open is refused rather than let through unchecked.
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK) return true;
    r = end;
  }
  return false;
}

// Checks and takes the share locks of a descriptor that can (Readable) or cannot hold read locks.
BOOL ApplyShareModeOf(int fd, bool readable, DWORD access, DWORD shareMode) {
  // Each open states what it does and what it denies to others. Denial is the absence of a share
  // flag, so a shareMode of 0 denies both reading and writing.
  const bool reads = access & GENERIC_READ;
  const bool writes = access & GENERIC_WRITE;
  const bool denyRead = !(shareMode & FILE_SHARE_READ);
  const bool denyWrite = !(shareMode & FILE_SHARE_WRITE);
  // The check and the taking of the locks happen under an exclusive flock of the file (flock
  // and fcntl locks are independent), so two opens never both pass the check.
  {
    // The flock may wait for another holder. Outside the clock this thread does not count as
    // runnable, so the virtual clock can move on meanwhile.
    OutsideClockScope outside;
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
      }
    }
  }
  // The check crosses over: reading collides with someone's deny-read, and denying reads collides
  // with someone's reader. GENERIC_READ with FILE_SHARE_READ checks kDenyRead and kWriters, then
  // takes kReaders and kDenyWrite. A second such open passes, while a writer finds kDenyWrite held
  // and fails.
  const unsigned checked = (reads ? 1u << kDenyRead : 0) | (writes ? 1u << kDenyWrite : 0) |
                           (denyRead ? 1u << kReaders : 0) | (denyWrite ? 1u << kWriters : 0);
  const bool conflict = HeldInAny(fd, checked);
  // Locks are taken only after a clean check and before the flock is released. If a later one
  // fails, those already taken stay until the descriptor is closed, as OpenFileShared does.
  bool ok = !conflict;
  if (ok && reads) ok = TakeRange(fd, kReaders, readable);
  if (ok && writes) ok = TakeRange(fd, kWriters, readable);
  if (ok && denyRead) ok = TakeRange(fd, kDenyRead, readable);
  if (ok && denyWrite) ok = TakeRange(fd, kDenyWrite, readable);
  ::flock(fd, LOCK_UN);
  if (!ok) {
    // Only a real conflict gives the sharing violation that RetryWhileSharingViolation waits on; a
    // lock that could not be taken ends the retries.
    SetLastError(conflict ? ERROR_SHARING_VIOLATION : ERROR_ACCESS_DENIED);
    return 0;
  }
  return 1;
}

}  // namespace

int64_t FileTimeToUnixMs(const FILETIME& ft) { return (Ticks(ft) - kEpochDelta) / 10000; }

FILETIME UnixMsToFileTime(int64_t ms) { return FromTicks(ms * 10000 + kEpochDelta); }

BOOL GetFileTimes(const char* path, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return TimesFromStatx(AT_FDCWD, path, 0, creation, lastAccess, lastWrite);
}

// The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself.
BOOL GetFileTime(int fd, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  return TimesFromStatx(fd, "", AT_EMPTY_PATH, creation, lastAccess, lastWrite);
}

BOOL SetFileTimes(const char* path, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  timespec ts[2];
  const FILETIME* in[2] = {lastAccess, lastWrite};
  for (int i = 0; i < 2; ++i) {
    if (!in[i]) {
      ts[i].tv_sec = 0;
      // A null time leaves that stamp of the file as it is.
      ts[i].tv_nsec = UTIME_OMIT;
      continue;
    }
    const int64_t t = Ticks(*in[i]) - kEpochDelta;
    int64_t sec = t / 10000000, rem = t % 10000000;
    // utimensat needs nanoseconds from 0 to 999999999, so times before 1970 are rounded down to
    // the second. For t = -1 this gives sec -1 and rem 9999999, which is 999999900 ns.
    if (rem < 0) {
      rem += 10000000;
      --sec;
    }
    ts[i].tv_sec = sec;
    ts[i].tv_nsec = rem * 100;
  }
  if (!path || ::utimensat(AT_FDCWD, path, ts, 0) != 0) {
    SetLastError(path ? ErrnoToError(errno) : ERROR_INVALID_PARAMETER);
    return 0;
  }
  return 1;
}

// Shifts by the zone offset in force now, not the one at the date converted.
// LocalFileTimeToFileTime undoes it exactly as long as that offset stays the same.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (!utc || !local) return 0;
  *local = FromTicks(Ticks(*utc) + int64_t{GetTimeZoneOffsetMinutes()} * 60 * 10000000);
  return 1;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
  if (!utc || !local) return 0;
  *utc = FromTicks(Ticks(*local) - int64_t{GetTimeZoneOffsetMinutes()} * 60 * 10000000);
  return 1;
}

// Packs year - 1980, month and day into 7, 4 and 5 bits, and hour, minute and half seconds into 5,
// 6 and 5. 2024-03-15 10:30:45 becomes 0x586F and 0x53D6, which reads back as 10:30:44.
BOOL FileTimeToDosDateTime(const FILETIME* local, WORD* dosDate, WORD* dosTime) {
  if (!local || !dosDate || !dosTime) return 0;
  const time_t sec = static_cast<time_t>((Ticks(*local) - kEpochDelta) / 10000000);
  std::tm tm{};
  // The input is already local time, so it is split as if UTC; localtime_r would add the zone a
  // second time.
  if (!::gmtime_r(&sec, &tm)) return 0;
  const int year = tm.tm_year + 1900;
  // Seven bits of year reach from 1980 to 1980 + 127 = 2107.
  if (year < 1980 || year > 2107) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *dosDate = static_cast<WORD>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *dosTime = static_cast<WORD>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return 1;
}

BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, FILETIME* local) {
  if (!local) return 0;
  std::tm tm{};
  tm.tm_year = (dosDate >> 9) + 1980 - 1900;
  tm.tm_mon = ((dosDate >> 5) & 15) - 1;
  tm.tm_mday = dosDate & 31;
  tm.tm_hour = dosTime >> 11;
  tm.tm_min = (dosTime >> 5) & 63;
  tm.tm_sec = (dosTime & 31) * 2;
  // The bit fields can hold more than a date allows: month 0 or 13 to 15, day 0, or a seconds
  // field of 30 or 31, which would mean 60 or 62.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *local = FromUnix(::timegm(&tm), 0);
  return 1;
}

// Last write time as a packed local DOS stamp, date in the high word, or -1 for a missing file, a
// directory or a year outside the DOS range. Stamps up to 2043 are positive and compare in time
// order. No stamp equals -1, as that would need month 15.
int32_t FileAge(const char* path) {
  struct stat st;
  if (!path || ::stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  FILETIME write, local;
  WORD date = 0, time = 0;
  if (!GetFileTimes(path, nullptr, nullptr, &write) || !FileTimeToLocalFileTime(&write, &local) ||
      !FileTimeToDosDateTime(&local, &date, &time))
    return -1;
  return static_cast<int32_t>((uint32_t{date} << 16) | time);
}

DWORD GetFileAttributes(const char* path) {
  struct stat st;
  if (!path || ::stat(path, &st) != 0) {
    SetLastError(path ? ErrnoToError(errno) : ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attrs = 0;
  if (S_ISDIR(st.st_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
  // Read-only means that nobody has a write bit, whether or not the calling user may write.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attrs |= FILE_ATTRIBUTE_READONLY;
  const char* base = std::strrchr(path, '/');
  base = base ? base + 1 : path;
  // Dot files count as hidden, but the directory names "." and ".." do not.
  if (base[0] == '.' && std::strcmp(base, ".") != 0 && std::strcmp(base, "..") != 0)
    attrs |= FILE_ATTRIBUTE_HIDDEN;
  // NORMAL is reported only when no other attribute applies.
  return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}

// Only the read-only attribute has an effect; other bits are ignored.
BOOL SetFileAttributes(const char* path, DWORD attributes) {
  struct stat st;
  if (!path || ::stat(path, &st) != 0) {
    SetLastError(path ? ErrnoToError(errno) : ERROR_INVALID_PARAMETER);
    return 0;
  }
  mode_t mode = st.st_mode & 07777;
  // Setting read-only drops all three write bits, and clearing it gives back only the owner's:
  // 0664 becomes 0444, then 0644. A file that somebody can already write keeps its mode.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    mode |= S_IWUSR;
  // Without a change chmod is skipped, so a user who does not own the file still gets success.
  if (mode != (st.st_mode & 07777) && ::chmod(path, mode) != 0) {
    SetLastError(ErrnoToError(errno));
    return 0;
  }
  return 1;
}

BOOL GetDiskFreeSpaceEx(const char* path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                        ULARGE_INTEGER* totalFree) {
  struct statvfs vfs;
  if (::statvfs(path && *path ? path : ".", &vfs) != 0) {
    SetLastError(ErrnoToError(errno));
    return 0;
  }
  // Block counts are in units of f_frsize. f_bavail leaves out blocks reserved for the superuser,
  // while f_bfree includes them.
  uint64_t avail = uint64_t{vfs.f_bavail} * vfs.f_frsize;
  uint64_t free = uint64_t{vfs.f_bfree} * vfs.f_frsize;
  const uint64_t size = uint64_t{vfs.f_blocks} * vfs.f_frsize;
  {
    std::lock_guard<std::mutex> guard(g_filesLock);
    // The override replaces both free figures; the total stays real.
    if (g_diskFreeOverride) avail = free = *g_diskFreeOverride;
  }
  if (freeToCaller) freeToCaller->QuadPart = avail;
  if (total) total->QuadPart = size;
  if (totalFree) totalFree->QuadPart = free;
  return 1;
}

void SetDiskFreeSpaceOverride(uint64_t freeBytes) { SetOverride(g_diskFreeOverride, freeBytes); }
void ClearDiskFreeSpaceOverride() { SetOverride(g_diskFreeOverride, std::nullopt); }

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  if (!status) return 0;
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  uint64_t totalKb = 0, availKb = 0, swapTotalKb = 0, swapFreeKb = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long v = 0;
    // Lines are recognised by their label, so their order does not matter. A label that does not
    // occur leaves its value at 0.
    if (std::sscanf(line, "MemTotal: %llu", &v) == 1)
      totalKb = v;
    else if (std::sscanf(line, "MemAvailable: %llu", &v) == 1)
      availKb = v;
    else if (std::sscanf(line, "SwapTotal: %llu", &v) == 1)
      swapTotalKb = v;
    else if (std::sscanf(line, "SwapFree: %llu", &v) == 1)
      swapFreeKb = v;
  }
  std::fclose(f);
  MEMORYSTATUSEX s{};
  s.dwLength = sizeof s;
  s.ullTotalPhys = totalKb * 1024;
  s.ullAvailPhys = availKb * 1024;
  {
    std::lock_guard<std::mutex> guard(g_filesLock);
    // Applied before the page-file and load figures are worked out, so these follow the override.
    if (g_memoryFreeOverride) s.ullAvailPhys = *g_memoryFreeOverride;
  }
  s.ullTotalPageFile = s.ullTotalPhys + swapTotalKb * 1024;
  s.ullAvailPageFile = s.ullAvailPhys + swapFreeKb * 1024;
  s.ullTotalVirtual = uint64_t{1} << 47;
  s.ullAvailVirtual = s.ullTotalVirtual;
  // An override may exceed the physical total; the subtraction would then wrap, so the load is
  // reported as 0. With 4 of 16 GiB available it is 100 - 25 = 75.
  s.dwMemoryLoad = s.ullTotalPhys && s.ullAvailPhys <= s.ullTotalPhys
                       ? static_cast<DWORD>(100 - s.ullAvailPhys * 100 / s.ullTotalPhys)
                       : 0;
  *status = s;
  return 1;
}

void SetFreePhysicalMemoryOverride(uint64_t freeBytes) {
  SetOverride(g_memoryFreeOverride, freeBytes);
}
void ClearFreePhysicalMemoryOverride() { SetOverride(g_memoryFreeOverride, std::nullopt); }

UINT GetDriveType(const char* path) {
  const std::string p = path && *path ? path : ".";
  // The policy is copied under the lock and called after its release, so a policy may itself call
  // functions that take g_filesLock without deadlock.
  DriveTypePolicy policy;
  {
    std::lock_guard<std::mutex> guard(g_filesLock);
    policy = Policy();
  }
  return policy ? policy(p) : DefaultDriveType(p);
}

// An empty policy brings DefaultDriveType back.
void SetDriveTypePolicy(DriveTypePolicy policy) {
  std::lock_guard<std::mutex> guard(g_filesLock);
  Policy() = std::move(policy);
}

// For a descriptor opened elsewhere. Its open mode decides which kind of lock it can hold, while
// access states what the caller declares to others.
BOOL ApplyShareMode(int fd, DWORD access, DWORD shareMode) {
  const int mode = ::fcntl(fd, F_GETFL);
  if (mode < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return ApplyShareModeOf(fd, (mode & O_ACCMODE) != O_WRONLY, access, shareMode);
}

int OpenFileShared(const char* path, DWORD access, DWORD shareMode, DWORD disposition) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const bool reads = access & GENERIC_READ;
  const bool writes = access & GENERIC_WRITE;
  int flags = O_CLOEXEC | (writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY);
  // O_TRUNC is not passed to open, because it would empty the file before the share check, even
  // when another holder denies writing. The truncation waits until the locks are held.
  bool truncate = false;
  switch (disposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT;
      truncate = true;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      truncate = true;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
  }
  if (truncate && !writes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const int fd = ::open(path, flags, 0644);
  if (fd < 0) {
    DWORD err = ErrnoToError(errno);
    if (err == ERROR_FILE_NOT_FOUND) {
      // Windows tells a missing folder from a missing file.
      std::string parent = path;
      const auto slash = parent.rfind('/');
      // "a/b.txt" checks "a", "/b.txt" checks "/", and "b.txt" checks the current directory.
      parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : parent.substr(0, slash));
      struct stat st;
      if (::stat(parent.c_str(), &st) != 0) err = ERROR_PATH_NOT_FOUND;
    }
    SetLastError(err);
    return -1;
  }
  // The descriptor's access is known from the flags it was opened with.
  if (!ApplyShareModeOf(fd, (flags & O_ACCMODE) != O_WRONLY, access, shareMode)) {
    // Saved over the close, so the caller sees why the share mode was refused.
    const DWORD err = GetLastError();
    ::close(fd);
    SetLastError(err);
    return -1;
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  // Clears a sharing violation left by an earlier attempt.
  SetLastError(ERROR_SUCCESS);
  return fd;
}

// The attempt must set the last error when it fails, since only a sharing violation is tried
// again. There is no sleep after the final attempt: 3 tries with 50 ms make at most 2 sleeps. With
// tries of 0 or less the attempt is not called and the result is false.
bool RetryWhileSharingViolation(const std::function<bool()>& attempt, int tries, DWORD delayMs) {
  for (int i = 0; i < tries; ++i) {
    if (attempt()) return true;
    if (GetLastError() != ERROR_SHARING_VIOLATION) return false;
    if (i + 1 < tries) Sleep(delayMs);
  }
  return false;
}

int OpenFileSharedRetry(const char* path, DWORD access, DWORD shareMode, DWORD disposition,
                        int tries, DWORD delayMs) {
  int fd = -1;
  // The result can be ignored: fd holds the outcome of the last attempt, or -1 if there was none.
  RetryWhileSharingViolation(
      [&] {
        fd = OpenFileShared(path, access, shareMode, disposition);
        return fd >= 0;
      },
      tries, delayMs);
  return fd;
}

}  // namespace win

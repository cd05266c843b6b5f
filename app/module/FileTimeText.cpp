/*
 * Turns a file's timestamp into local-time text. GetFileTimeText reads the stamps through statx,
 * picks one and passes it through ToFileTime to FileTimeToText, which does the time-zone shift and
 * the layout and also takes a FILETIME obtained elsewhere.
 */
#include "module/FileTimeText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "module/CommonFunc.h"
#include "vcl/SysUtils.h"
#include "win/clock.h"

namespace {
// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeUnixOffset = 116444736000000000LL;

win::FILETIME ToFileTime(int64_t Seconds, int64_t Nanoseconds) {
  // Both counts become 100-ns units before the 1601 offset is added; 1 s and 500 ns after 1970
  // adds 10000005.
  const uint64_t ft =
      static_cast<uint64_t>(Seconds * 10000000 + Nanoseconds / 100 + kFileTimeUnixOffset);
  return {static_cast<win::DWORD>(ft), static_cast<win::DWORD>(ft >> 32)};
}
}  // namespace

vcl::String FileTimeToText(const win::FILETIME& FileTime, char DateSeparator) {
  const int64_t ft = static_cast<int64_t>(static_cast<uint64_t>(FileTime.dwHighDateTime) << 32 |
                                          FileTime.dwLowDateTime);
  // Milliseconds are enough because the text stops at whole seconds.
  const int64_t utcMs = (ft - kFileTimeUnixOffset) / 10000;
  const win::SYSTEMTIME st =
      win::MsToSystemTime(utcMs + int64_t{win::GetTimeZoneOffsetMinutes()} * 60000);
  const vcl::String sep(1, DateSeparator);
  return TwoDigitText(st.wDay) + sep + TwoDigitText(st.wMonth) + sep + TwoDigitText(st.wYear) +
         " " + TwoDigitText(st.wHour) + ":" + TwoDigitText(st.wMinute) + ":" +
         TwoDigitText(st.wSecond);
}

vcl::String GetFileTimeText(std::string_view FileName, uint8_t Which, char DateSeparator) {
  if (Which > 2) return {};
  const vcl::String name(FileName);
  struct statx sx {};
  if (::statx(AT_FDCWD, name.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    vcl::RaiseLastOSError(static_cast<uint32_t>(errno));
  struct statx_timestamp t = sx.stx_mtime;
  // File systems without a birth time leave this mask bit clear, so creation falls back to the
  // last-write time.
  if (Which == 0 && (sx.stx_mask & STATX_BTIME) != 0) t = sx.stx_btime;
  if (Which == 2) t = sx.stx_atime;
  return FileTimeToText(ToFileTime(t.tv_sec, t.tv_nsec), DateSeparator);
}

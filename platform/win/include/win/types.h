// Basic Windows-API types of the stand-in. Fixed widths as the 32-bit design has them: DWORD and
// J2534's unsigned long are 32 bits here, handles are pointer-sized opaque values.
#pragma once

#include <cstdint>

namespace win {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using BOOL = int32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;
using ULONG_PTR = uintptr_t;
using HANDLE = void*;
using HWND = HANDLE;
using HMODULE = HANDLE;
using FARPROC = void (*)();

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;

// 100-nanosecond intervals since 1601-01-01 (UTC unless a function says local).
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

// 64-bit signed value as the counter and file-size calls pass it.
struct LARGE_INTEGER {
  int64_t QuadPart;
};

// Broken-down date and time (GetLocalTime / GetSystemTime).
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1..12
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;        // 1..31
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

}  // namespace win

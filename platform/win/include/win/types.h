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
using HANDLE = void*;
using HWND = HANDLE;
using HMODULE = HANDLE;
using FARPROC = void (*)();

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;

}  // namespace win

// The pure cores of small main-window operations on device identity, signals and lists; the
// main window applies their results to its controls.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "module/CommonFunc.h"
#include "vcl/System.h"

// Start bit of a signal at ByteIndex of Width bits; Motorola byte order adds 7 to the low byte.
uint16_t SignalStartBit(int ByteIndex, int Width, bool Motorola);

// False when the module's firmware version ("0" counts as empty) and the firmware file's
// version share their first hexadecimal pair and the module's second pair is the lower.
bool IsFirmwareUpToDate(std::string_view ModuleVersion, std::string_view FileVersion);

// Width of a combo's drop-down list: the combo's width, or the widest item plus one scroll-bar
// width (two when the list has at least DropDownCount items).
int ComboDropDownWidth(int ComboWidth, const std::vector<int>& ItemWidths, int DropDownCount,
                       int ScrollBarWidth);

// Index of Remembered in Items after a list was refilled; Fallback when it is gone.
int ReselectItem(const TArrayOfString& Items, std::string_view Remembered, int Fallback);

// The pattern texts of patterns.ini: [PATTERNS] COUNT (default 0) and PATTERN_1 .. PATTERN_COUNT,
// an absent key giving an empty item. A count beyond kMaxPatternCount is taken as that many.
inline constexpr int kMaxPatternCount = 10000;
TArrayOfString ReadPatternTexts(const vcl::String& FileName);

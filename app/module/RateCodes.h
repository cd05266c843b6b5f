// The modules' one-byte rate codes, rate texts ("500 ms", "10 sec", "Not Use") and periods in
// microseconds, and the padding of nominal-value captions for grid cells.
//
// Rate code: low nibble 15 means high nibble x 100 us; any other low nibble n means high nibble
// x 10^(n - 1) ms (n = 0 counts as 1). Code 21 (0x15, 10 sec) also stands for "Not Use".
#pragma once

#include <cstdint>
#include <string_view>

#include "vcl/System.h"

inline constexpr uint8_t kRateCodeNotUse = 21;

// "Not Use" 0; else the last number of the text times the unit ("us", "ms", "sec", "min");
// 1000000 when the text holds no number.
uint32_t RateTextToMicroseconds(std::string_view Text);
// The code of a rate text; 0 when the period has no code.
uint8_t RateTextToCode(std::string_view Text);
// The period in the largest unit it reaches ("1 min", "1 ms"); 0 gives "Not Use".
vcl::String MicrosecondsToRateText(uint32_t Microseconds);
// The period of a code; periods beyond 32 bits read as 0xFFFFFFFF.
uint32_t RateCodeToMicroseconds(uint8_t Code);
// Left-pads a nominal caption with blanks so it stands centred in a grid cell.
vcl::String PadNominalText(std::string_view Text);

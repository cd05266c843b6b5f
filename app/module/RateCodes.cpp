/*
 * Converts message rates between text, microseconds and a one-byte code. Text becomes microseconds
 * first and is then packed into the code; decoding goes straight from the byte to microseconds.
 * The high nibble is the multiplier, and the low nibble is a power of ten in milliseconds or 0x0F
 * for steps of 100 us. Periods too long for 32 bits are held at the maximum.
 */
#include "module/RateCodes.h"

#include <algorithm>

#include "module/CommonFunc.h"
#include "module/ErrorManager.h"
#include "vcl/SysUtils.h"

using vcl::String;

namespace {

constexpr uint64_t kMaxPeriod = 0xFFFFFFFFu;

uint32_t Saturated(uint64_t Value) { return static_cast<uint32_t>(std::min(Value, kMaxPeriod)); }

// The search respects case, so units match only in lower case.
bool Contains(std::string_view Text, std::string_view Sub) {
  return Text.find(Sub) != std::string_view::npos;
}

// The code of a whole number of milliseconds as mantissa 1..9 and exponent 1..7; 0 when none fits.
uint8_t MillisecondsToCode(uint64_t Milliseconds) {
  uint64_t scale = 1;
  for (uint8_t j = 1; j <= 7; ++j, scale *= 10) {
    // 20 ms gives 0x22 (2 times 10), while 25 ms stops here with 0, since a code holds one
    // significant digit.
    if (Milliseconds % scale != 0) break;
    const uint64_t i = Milliseconds / scale;
    if (i >= 1 && i <= 9) return static_cast<uint8_t>(i << 4 | j);
  }
  return 0;
}

}  // namespace

uint32_t RateTextToMicroseconds(std::string_view Text) {
  if (Text == "Not Use") return 0;
  String s(Text);
  const int32_t number = ExtractUnsignedInt(s, false, false);
  // MaxInt from the extraction selects a period of one second, whatever the unit.
  if (number == MaxInt) return 1000000;
  const uint64_t n = static_cast<uint32_t>(number);
  if (Contains(Text, "sec")) return Saturated(n * 1000000);
  // The product is 64-bit: 71 min still fits the result, 72 min is cut to kMaxPeriod.
  if (Contains(Text, "min")) return Saturated(n * 60000000);
  if (Contains(Text, "ms")) return Saturated(n * 1000);
  return static_cast<uint32_t>(n);
}

uint8_t RateTextToCode(std::string_view Text) {
  if (FunctionTextToCode(Text) == 1) return kRateCodeNotUse;
  const uint32_t us = RateTextToMicroseconds(Text);
  if (Contains(Text, "us")) {
    // Hundreds of microseconds fit the high nibble up to 15 (below 100 us: 0x0F, a zero period);
    // more would wrap into another rate, so such a period is coded in milliseconds instead (or
    // not at all).
    const uint32_t hundreds = us / 100;
    // 500 us gives 0x5F; 2000 us is 20 hundreds and falls through to 0x21.
    if (hundreds <= 15) return static_cast<uint8_t>(hundreds << 4 | 0x0F);
  }
  return MillisecondsToCode(us / 1000);
}

String MicrosecondsToRateText(uint32_t Microseconds) {
  if (Microseconds == 0) return "Not Use";
  // Division drops the remainder, so 1500 us reads "1 ms".
  if (Microseconds >= 60000000) return vcl::IntToStr(Microseconds / 60000000) + " min";
  if (Microseconds >= 1000000) return vcl::IntToStr(Microseconds / 1000000) + " sec";
  if (Microseconds >= 1000) return vcl::IntToStr(Microseconds / 1000) + " ms";
  return vcl::IntToStr(Microseconds) + " us";
}

uint32_t RateCodeToMicroseconds(uint8_t Code) {
  const uint64_t high = Code >> 4;
  const unsigned low = Code & 0x0F;
  if (low == 0x0F) return static_cast<uint32_t>(high * 100);
  uint64_t period = high * 1000;
  // A low nibble of 0 counts as 1. 0x22 gives 2000 * 10 = 20000 us; 0x97 would be 9000000000 and
  // saturates.
  for (unsigned n = 1; n < std::max(low, 1u) && period <= kMaxPeriod; ++n) period *= 10;
  return Saturated(period);
}

String PadNominalText(std::string_view Text) {
  const String text = vcl::Trim(Text);
  const int64_t len = static_cast<int64_t>(text.size());
  // Each character counts as two blanks out of 16, so a 5-character text gets 6 blanks in front,
  // or 5 if it starts with '+'.
  int64_t blanks = (!text.empty() && text[0] == '+' ? 15 : 16) - 2 * len;
  if (blanks < 0) blanks = 0;
  // Added after the clamp at zero, so 8 characters get one blank with or without a sign.
  if (len == 8) blanks += 1;
  if (len == 6 || len == 7) blanks += 2;
  return String(static_cast<size_t>(blanks), ' ') + text;
}

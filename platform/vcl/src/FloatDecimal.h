// Decimal digits of a double as the platform's float-to-text code sees them: up to 18 significant
// digits of the exact value (nearest, ties to even), then rounded on the digit string with halves
// away from zero. Internal to the run-time.
#pragma once

#include <cstdint>
#include <string>

namespace vcl::detail {

struct FloatRec {
  // value = 0.Digits * 10^Exponent; Digits has no trailing zeros and is empty for zero.
  int Exponent = 0;
  bool Negative = false;
  bool Nan = false;
  bool Inf = false;
  std::string Digits;
};

// At most Precision significant digits (1..18) and at most Decimals digits after the point.
FloatRec FloatToDecimal(double Value, int Precision, int Decimals);

// Appends Value with its thousand separator every three digits (none when Sep is 0).
void AppendGrouped(std::string& Out, const std::string& IntDigits, char Sep);

}  // namespace vcl::detail

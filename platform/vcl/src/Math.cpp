// Math: rounding to digits, ceilings, floors and comparisons with tolerance.
#include "vcl/Math.h"

#include <algorithm>

namespace vcl {

int64_t Ceil(double X) { return Trunc(std::ceil(X)); }
int64_t Floor(double X) { return Trunc(std::floor(X)); }

// ADigit is a power of ten: 2 rounds to hundreds, -2 to two decimals. RoundTo(1234, 2) divides by
// 100, rounds 12.34 to 12 and returns 1200.
double RoundTo(double AValue, int ADigit) {
  double factor = IntPower(10.0, ADigit);
  return static_cast<double>(Round(AValue / factor)) * factor;
}

double SimpleRoundTo(double AValue, int ADigit) {
  double factor = IntPower(10.0, ADigit);
  // std::trunc cuts towards zero, so the half is added away from zero on either side: with ADigit
  // 0, 2.5 gives 3 and -2.5 gives -3.
  if (AValue < 0) return std::trunc(AValue / factor - 0.5) * factor;
  return std::trunc(AValue / factor + 0.5) * factor;
}

bool IsNan(double X) { return std::isnan(X); }
bool IsInfinite(double X) { return std::isinf(X); }

namespace {
constexpr double kDoubleResolution = 1E-15 * 1000;
}

bool IsZero(double A, double Epsilon) {
  // Zero asks for the default tolerance of 1E-12, not for an exact comparison.
  if (Epsilon == 0) Epsilon = kDoubleResolution;
  return std::fabs(A) <= Epsilon;
}

bool SameValue(double A, double B, double Epsilon) {
  // The default tolerance grows with the smaller magnitude but never drops below 1E-12; for values
  // near 1000000 it is about 1E-6.
  if (Epsilon == 0)
    Epsilon = std::max(std::min(std::fabs(A), std::fabs(B)) * kDoubleResolution, kDoubleResolution);
  if (A > B) return (A - B) <= Epsilon;
  return (B - A) <= Epsilon;
}

TValueRelationship CompareValue(double A, double B, double Epsilon) {
  if (SameValue(A, B, Epsilon)) return EqualsValue;
  return A < B ? LessThanValue : GreaterThanValue;
}

TValueRelationship CompareValue(int64_t A, int64_t B) {
  return A == B ? EqualsValue : (A < B ? LessThanValue : GreaterThanValue);
}

double Power(double Base, double Exponent) { return std::pow(Base, Exponent); }

double IntPower(double Base, int Exponent) {
  // Repeated squaring, as the platform computes it (1/x^n for negative exponents).
  uint64_t n = Exponent < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(Exponent))
                            : static_cast<uint64_t>(Exponent);
  // For exponent 5, binary 101, result takes b and then b^4. Exponent 0 skips the loop and gives
  // 1.
  double result = 1, b = Base;
  while (n) {
    if (n & 1) result *= b;
    b *= b;
    n >>= 1;
  }
  return Exponent < 0 ? 1.0 / result : result;
}

double Log10(double X) { return std::log10(X); }
double Log2(double X) { return std::log2(X); }
double LogN(double Base, double X) { return std::log(X) / std::log(Base); }

// Division truncates towards zero: -7 by 2 gives -3 and remainder -1. Divisor must not be zero.
void DivMod(int64_t Dividend, int64_t Divisor, int64_t& Result, int64_t& Remainder) {
  Result = Dividend / Divisor;
  Remainder = Dividend % Divisor;
}

// Empty data gives 0, which a caller cannot tell from a real maximum of 0.
double MaxValue(const std::vector<double>& Data) {
  return Data.empty() ? 0 : *std::max_element(Data.begin(), Data.end());
}
double MinValue(const std::vector<double>& Data) {
  return Data.empty() ? 0 : *std::min_element(Data.begin(), Data.end());
}
double Sum(const std::vector<double>& Data) {
  double s = 0;
  for (double v : Data) s += v;
  return s;
}
double Mean(const std::vector<double>& Data) {
  return Data.empty() ? 0 : Sum(Data) / static_cast<double>(Data.size());
}

}  // namespace vcl

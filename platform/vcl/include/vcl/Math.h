// Math: rounding to a digit, ceilings and floors, comparisons with tolerance and small
// statistics, as the platform's Math unit gives them.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "vcl/System.h"

namespace vcl {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double Infinity = std::numeric_limits<double>::infinity();
inline constexpr double NegInfinity = -std::numeric_limits<double>::infinity();
inline constexpr double MinDouble = 4.9406564584124654e-324;
inline constexpr double MaxDouble = 1.7976931348623157e308;

// Smallest integer >= X / largest integer <= X.
int64_t Ceil(double X);
int64_t Floor(double X);
// Rounds to a power of ten (AValue / 10^ADigit rounded by Round, halves to even, times
// 10^ADigit): RoundTo(1234567, 3) = 1235000, RoundTo(2.5, 0) = 2, RoundTo(3.5, 0) = 4.
double RoundTo(double AValue, int ADigit);
// The same with halves away from zero.
double SimpleRoundTo(double AValue, int ADigit = -2);

bool IsNan(double X);
bool IsInfinite(double X);
// |A| <= Epsilon; Epsilon 0 picks a default of 1E-12 scaled like the platform does.
bool IsZero(double A, double Epsilon = 0);
// |A - B| <= Epsilon; Epsilon 0 picks a default relative to the magnitudes.
bool SameValue(double A, double B, double Epsilon = 0);

enum TValueRelationship { LessThanValue = -1, EqualsValue = 0, GreaterThanValue = 1 };
TValueRelationship CompareValue(double A, double B, double Epsilon = 0);
TValueRelationship CompareValue(int64_t A, int64_t B);

template <class T>
T Max(T A, T B) {
  return A > B ? A : B;
}
template <class T>
T Min(T A, T B) {
  return A < B ? A : B;
}
template <class T>
bool InRange(T Value, T AMin, T AMax) {
  return Value >= AMin && Value <= AMax;
}
template <class T>
T EnsureRange(T Value, T AMin, T AMax) {
  return Value < AMin ? AMin : (Value > AMax ? AMax : Value);
}
// -1, 0 or 1.
template <class T>
int Sign(T Value) {
  return Value < T(0) ? -1 : (Value > T(0) ? 1 : 0);
}

double Power(double Base, double Exponent);
double IntPower(double Base, int Exponent);
double Log10(double X);
double Log2(double X);
double LogN(double Base, double X);
// Integer division and remainder in one call.
void DivMod(int64_t Dividend, int64_t Divisor, int64_t& Result, int64_t& Remainder);

double MaxValue(const std::vector<double>& Data);
double MinValue(const std::vector<double>& Data);
double Sum(const std::vector<double>& Data);
double Mean(const std::vector<double>& Data);

}  // namespace vcl

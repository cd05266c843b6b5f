/*
 * Turns integers into decimal or hex text and compares big-endian numbers byte by byte. The
 * decimal functions take the magnitude as an unsigned number, count its digits, allocate the
 * string once and fill it from the right, two digits at a time from a table. The digit count and
 * the backward writer must agree, since the writer has no bounds check of its own.
 */
#include "viewer/recording/CUnitFastFunctions.h"

#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The 100 pairs "00".."99" laid out one after another.
struct DigitPairs {
  // The pair for p starts at index 2 * p and has no terminator: "47" is found at 94.
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kPairs;

int DecimalDigits32(uint32_t v) {
  if (v < 10u) return 1;
  if (v < 100u) return 2;
  if (v < 1000u) return 3;
  if (v < 10000u) return 4;
  if (v < 100000u) return 5;
  if (v < 1000000u) return 6;
  if (v < 10000000u) return 7;
  if (v < 100000000u) return 8;
  if (v < 1000000000u) return 9;
  return 10;
}

// Strips four digits per division until 32-bit counting can finish. 123456789 goes to 12345 and
// then 1 with n at 9, and 9 - 1 + 1 gives 9 digits. Zero counts as one digit.
int DecimalDigits64(uint64_t v) {
  int n = 1;
  while (v >= 10000u) {
    v /= 10000u;
    n += 4;
  }
  return n - 1 + DecimalDigits32(static_cast<uint32_t>(v));
}

// Writes the digits of v backwards so that its last digit lands at end[-1].
template <typename U>
void WriteDigits(char* end, U v) {
  // 12345 writes "45", then "23", then the single "1". A last pair below 10 must go to the
  // single-digit branch, or the text would gain a leading zero.
  while (v >= 100u) {
    const unsigned pair = static_cast<unsigned>(v % 100u);
    v /= 100u;
    end -= 2;
    std::memcpy(end, kPairs.text + 2 * pair, 2);
  }
  if (v >= 10u) {
    end -= 2;
    std::memcpy(end, kPairs.text + 2 * static_cast<unsigned>(v), 2);
  } else {
    *--end = static_cast<char>('0' + static_cast<unsigned>(v));
  }
}

template <typename U>
std::string HexText(U value, int digits) {
  if (digits <= 0) return {};
  std::string s(static_cast<size_t>(digits), '0');
  // Only the lowest 4 x digits bits count; digits beyond the value's width are zeros.
  constexpr int kMaxDigits = static_cast<int>(sizeof(U) * 2);
  // Filling from the right drops high digits that do not fit: 0x1A3 gives "A3" for 2 digits and
  // "001A3" for 5.
  char* p = s.data() + digits;
  for (int i = 0; i < digits && i < kMaxDigits; ++i) {
    *--p = kHexDigits[value & 0xFu];
    value = static_cast<U>(value >> 4);
  }
  return s;
}

}  // namespace

std::string FastIntToHex(uint32_t Value, int Digits) { return HexText(Value, Digits); }

std::string FastInt64ToHex(uint64_t Value, int Digits) { return HexText(Value, Digits); }

std::string FastIntToStr(int32_t Value) {
  const bool negative = Value < 0;
  // Unsigned negation keeps the 32-bit minimum exact.
  const uint32_t magnitude =
      negative ? 0u - static_cast<uint32_t>(Value) : static_cast<uint32_t>(Value);
  const int digits = DecimalDigits32(magnitude);
  // The string starts out as all '-'. The digits overwrite everything but the first place of a
  // negative value, which leaves the sign there.
  std::string s(static_cast<size_t>(digits + (negative ? 1 : 0)), '-');
  WriteDigits(s.data() + s.size(), magnitude);
  return s;
}

std::string FastInt64ToStr(int64_t Value) {
  // Values that fit 32 bits take the narrower path, whose divisions are cheaper.
  if (Value >= INT32_MIN && Value <= INT32_MAX) return FastIntToStr(static_cast<int32_t>(Value));
  const bool negative = Value < 0;
  // As above, negating in unsigned arithmetic keeps the 64-bit minimum exact, where signed
  // negation would overflow.
  const uint64_t magnitude =
      negative ? 0u - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  const int digits = DecimalDigits64(magnitude);
  std::string s(static_cast<size_t>(digits + (negative ? 1 : 0)), '-');
  WriteDigits(s.data() + s.size(), magnitude);
  return s;
}

namespace {
// -1, 0 or 1 as A compares with B, both n big-endian bytes.
int CompareBE(const void* A, const void* B, size_t n) {
  // Bytes must be compared unsigned, or 0x80 and above would sort below zero. The first difference
  // decides: 00 00 01 00 is above 00 00 00 FF at the third byte.
  const auto* a = static_cast<const unsigned char*>(A);
  const auto* b = static_cast<const unsigned char*>(B);
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}
}  // namespace

bool IsBelowBE32(const void* A, const void* B) { return CompareBE(A, B, 4) < 0; }
bool IsAboveBE32(const void* A, const void* B) { return CompareBE(A, B, 4) > 0; }
bool IsAboveBE16(const void* A, const void* B) { return CompareBE(A, B, 2) > 0; }

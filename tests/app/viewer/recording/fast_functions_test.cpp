// Fast decimal and hex conversions against the standard conversions, and the big-endian compares.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "viewer/recording/CUnitFastFunctions.h"

namespace {

// Gives the reference text the fast conversions are measured against. to_chars writes no
// terminating zero, so the string is cut at r.ptr. The 32 bytes are ample, as the longest 64-bit
// decimal, INT64_MIN, takes 20 characters.
template <typename T>
std::string StdDecimal(T v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

TEST(FastFunctions, DecimalEdgeValues) {
  // Pairs such as 99 and 100 stand on both sides of a change in digit count. INT32_MIN has no
  // positive counterpart in 32 bits, so a conversion that simply negates first would overflow on
  // it.
  const int32_t cases[] = {0,         9,          10,        99,        100,
                           999,       1000,       -1,        -9,        -10,
                           -99,       -100,       12345,     99999999,  100000000,
                           999999999, 1000000000, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  for (int32_t v : cases) {
    EXPECT_EQ(FastIntToStr(v), StdDecimal(v)) << v;
    EXPECT_EQ(FastInt64ToStr(v), StdDecimal(v)) << v;
  }
  EXPECT_EQ(FastIntToStr(INT32_MIN), "-2147483648");
  const int64_t wide[] = {
      INT64_MIN,     INT64_MAX,    int64_t{INT32_MAX} + 1, int64_t{INT32_MIN} - 1,
      10000000000LL, 9999999999LL, -10000000000LL,         1000000000000000000LL};
  for (int64_t v : wide) EXPECT_EQ(FastInt64ToStr(v), StdDecimal(v)) << v;
}

TEST(FastFunctions, DecimalMatchesStandardOnEveryDigitCount) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Shifting by 0 to 63 bits makes short numbers come up too; unshifted 64-bit values would
    // almost all have 18 or more digits.
    const int bits = static_cast<int>(rng() % 64);
    const int64_t v64 = static_cast<int64_t>(rng() >> bits) * ((rng() & 1) ? 1 : -1);
    const int32_t v32 = static_cast<int32_t>(v64);
    ASSERT_EQ(FastInt64ToStr(v64), StdDecimal(v64));
    ASSERT_EQ(FastIntToStr(v32), StdDecimal(v32));
  }
}

TEST(FastFunctions, HexDigits) {
  struct Case {
    uint64_t value;
    int digits;
    const char* text;
  };
  // The digit count is an exact width, not a minimum: 0xABC in 2 digits loses its top digit, 5 in
  // 4 digits gains zeros, and a count of zero or less gives an empty text.
  const Case cases[] = {{0xABC, 2, "BC"},
                        {5, 4, "0005"},
                        {0xABC, 0, ""},
                        {0xABC, -3, ""},
                        {0xDEADBEEF, 8, "DEADBEEF"},
                        {0xF, 1, "F"},
                        {0x12345678, 10, "0012345678"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FastIntToHex(static_cast<uint32_t>(c.value), c.digits), c.text);
    EXPECT_EQ(FastInt64ToHex(c.value, c.digits), c.text);
  }
  EXPECT_EQ(FastInt64ToHex(0x0123456789ABCDEFull, 16), "0123456789ABCDEF");
  EXPECT_EQ(FastInt64ToHex(0xFEDCBA9876543210ull, 18), "00FEDCBA9876543210");
  EXPECT_EQ(FastInt64ToHex(0xFEDCBA9876543210ull, 3), "210");
}

TEST(FastFunctions, BigEndianCompares) {
  struct Case {
    uint8_t a[4], b[4];
    bool below, above;
  };
  // In the unequal rows, reading the bytes from the other end would reverse the answer, so a byte
  // order mistake cannot pass.
  const Case cases[] = {
      {{0, 0, 1, 0}, {0, 0, 0, 0xFF}, false, true},  // 256 is not below 255
      {{1, 2, 3, 4}, {1, 2, 3, 4}, false, false},    // equal
      {{0, 0, 0, 0xFF}, {0, 0, 1, 0}, true, false},
      {{0x80, 0, 0, 0}, {0x7F, 0xFF, 0xFF, 0xFF}, false, true},  // unsigned
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsBelowBE32(c.a, c.b), c.below);
    EXPECT_EQ(IsAboveBE32(c.a, c.b), c.above);
  }
  const uint8_t x[2] = {0x01, 0x00}, y[2] = {0x00, 0xFF};
  EXPECT_TRUE(IsAboveBE16(x, y));
  EXPECT_FALSE(IsAboveBE16(y, x));
  EXPECT_FALSE(IsAboveBE16(x, x));
}

}  // namespace

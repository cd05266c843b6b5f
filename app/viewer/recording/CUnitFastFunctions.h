// Fast integer-to-text conversions and byte-wise comparers of big-endian values. The exports and
// tables turn millions of values into text, so each result is sized once from its digit count
// and filled directly.
#pragma once

#include <cstdint>
#include <string>

// Exactly Digits upper-case hex digits of the lowest 4 x Digits bits; 0 digits give "".
std::string FastIntToHex(uint32_t Value, int Digits);
std::string FastInt64ToHex(uint64_t Value, int Digits);

// Decimal text, '-' for negative values, no leading zeros.
std::string FastIntToStr(int32_t Value);
std::string FastInt64ToStr(int64_t Value);

// A below (above) B, both read as big-endian unsigned numbers; equal values give false.
bool IsBelowBE32(const void* A, const void* B);
bool IsAboveBE32(const void* A, const void* B);
bool IsAboveBE16(const void* A, const void* B);

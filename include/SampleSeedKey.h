// The key rule of the sample seed-and-key library, shared by that library and the simulated ECU
// that checks its keys: key byte i = (seed byte (i mod seed length) XOR 0x5A) + 0x11 * (i + 1),
// at most 3 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kSampleKeyMaxLength = 3;

// Writes min(room, 3) key bytes; their count (0 for an empty seed).
inline std::size_t SampleKeyFromSeed(const uint8_t* seed, std::size_t seedLength, uint8_t* key,
                                     std::size_t room) {
  if (!seed || !key || seedLength == 0) return 0;
  const std::size_t n = room < kSampleKeyMaxLength ? room : kSampleKeyMaxLength;
  for (std::size_t i = 0; i < n; ++i)
    key[i] = static_cast<uint8_t>((seed[i % seedLength] ^ 0x5A) + 0x11 * (i + 1));
  return n;
}

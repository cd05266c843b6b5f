// The key rule of the sample seed-and-key library, for the simulated ECU that checks keys:
// key byte i = (seed byte (i mod seed length) XOR 0x5A) + 0x11 * (i + 1), at most 3 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

inline constexpr std::size_t kSampleKeyLength = 3;

inline std::vector<uint8_t> SampleKey(const uint8_t* seed, std::size_t seedLength,
                                      std::size_t keyLength = kSampleKeyLength) {
  std::vector<uint8_t> key;
  if (!seed || seedLength == 0) return key;
  for (std::size_t i = 0; i < keyLength && i < kSampleKeyLength; ++i)
    key.push_back(static_cast<uint8_t>((seed[i % seedLength] ^ 0x5A) + 0x11 * (i + 1)));
  return key;
}

}  // namespace sim

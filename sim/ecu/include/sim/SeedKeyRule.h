// The key the simulated ECU expects for a seed: the sample seed-and-key library's rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SampleSeedKey.h"

namespace sim {

inline std::vector<uint8_t> SampleKey(const uint8_t* seed, std::size_t seedLength) {
  std::vector<uint8_t> key(kSampleKeyMaxLength);
  key.resize(SampleKeyFromSeed(seed, seedLength, key.data(), key.size()));
  return key;
}

}  // namespace sim

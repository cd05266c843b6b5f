// The key that answers a module's seed in the security access of firmware programming: the
// module's reply to command 128 carries the seed in bytes 2 to 5 (least significant first), and
// command 129 returns the key in bytes 1 to 4. The modules' own firmware rule is not known here;
// this rule of our choice is the one place to replace it, shared by the program and the
// simulated module.
#pragma once

#include <cstdint>

inline uint32_t ModuleKeyFromSeed(uint32_t seed) {
  uint32_t k = seed ^ 0x5A3C96E1u;
  k = (k << 7) | (k >> 25);
  return k + 0x1D2B4F68u;
}

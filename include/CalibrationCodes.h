// The module's signed voltage codes: 18-bit ones' complement (a negative count n is written as
// 0x3FFFF XOR |n|, sign bit 0x20000). Every place that makes or reads a voltage code (window
// averages, nominal codes, measured values, read-back and the simulated module) goes through
// this one pair, so a value written is read back as the same value. A code sign-extended to
// 24 bits reads the same, since only the low 18 bits are taken.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace calcode {

inline constexpr uint32_t kVoltageSignBit = 0x20000;
inline constexpr uint32_t kVoltageMask = 0x3FFFF;
// Largest magnitude a voltage code can carry.
inline constexpr int32_t kVoltageMaxCount = 0x1FFFF;

// Signed count -> 18-bit code; magnitudes beyond the field are clamped to its largest value.
inline uint32_t EncodeVoltageCode(int64_t Count) {
  int64_t magnitude = Count < 0 ? -Count : Count;
  if (magnitude > kVoltageMaxCount) magnitude = kVoltageMaxCount;
  return Count < 0 ? (kVoltageMask ^ static_cast<uint32_t>(magnitude))
                   : static_cast<uint32_t>(magnitude);
}

// True when the code carries the sign bit (negative zero included).
inline bool IsNegativeVoltageCode(uint32_t Code) { return (Code & kVoltageSignBit) != 0; }

// Magnitude of a code in counts (without its sign).
inline int32_t VoltageCodeMagnitude(uint32_t Code) {
  uint32_t c = Code & kVoltageMask;
  return static_cast<int32_t>(IsNegativeVoltageCode(c) ? (c ^ kVoltageMask) : c);
}

// 18-bit code -> signed count.
inline int32_t DecodeVoltageCode(uint32_t Code) {
  int32_t m = VoltageCodeMagnitude(Code);
  return IsNegativeVoltageCode(Code) ? -m : m;
}

}  // namespace calcode

namespace calcode {

// Temperature codes: 24-bit ones' complement in 1/64 degree (sign bit 0x800000).
inline constexpr uint32_t kTemperatureSignBit = 0x800000;
inline constexpr uint32_t kTemperatureMask = 0xFFFFFF;
inline constexpr int32_t kTemperatureMaxCount = 0x7FFFFF;

inline uint32_t EncodeTemperatureCode(int64_t Count) {
  int64_t magnitude = Count < 0 ? -Count : Count;
  if (magnitude > kTemperatureMaxCount) magnitude = kTemperatureMaxCount;
  return Count < 0 ? (kTemperatureMask ^ static_cast<uint32_t>(magnitude))
                   : static_cast<uint32_t>(magnitude);
}

inline int32_t DecodeTemperatureCode(uint32_t Code) {
  const uint32_t c = Code & kTemperatureMask;
  return (c & kTemperatureSignBit) ? -static_cast<int32_t>(c ^ kTemperatureMask)
                                   : static_cast<int32_t>(c);
}

// Millivolts per voltage count of a hardware version ("4.3"); 1.0 for versions without a table.
inline double VoltageResolution(int Major, int Minor) {
  const int v = Major * 100 + Minor;
  if (v == 303) return 0.43023;
  if (v == 402 || v == 1) return 0.265249;
  if (v == 403 || v == 408) return 0.313036;
  return 1.0;
}

}  // namespace calcode

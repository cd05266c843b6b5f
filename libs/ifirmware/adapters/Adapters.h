// The PC CAN adapter families that play the device's CAN controller, each with four operations
// under one contract: open (nonzero = ready), transmit and receive one frame, close.
#pragma once

#include <cstdint>

namespace yarrin {

// The adapter settings after the session record's defaults were applied.
struct AdapterConfig {
  uint8_t adapterType = 0;
  uint8_t channel = 0;
  uint32_t bitRate = 0;
  uint8_t vectorHardwareType = 0;
  bool operator==(const AdapterConfig&) const = default;
};

// What the CAN controller hands an adapter: identifier, tick and the object's eight data bytes.
struct MessageDescriptor {
  uint32_t identifier = 0;
  uint32_t tick = 0;
  uint8_t* data = nullptr;
};

struct AdapterFamily {
  int32_t (*open)(const AdapterConfig& config);
  int32_t (*transmit)(MessageDescriptor& message);
  int32_t (*receive)(MessageDescriptor& message);
  void (*close)();
};

inline constexpr uint8_t kAdapterTypeMax = 6;

// The family of an adapter type 1..6; null for any other type.
const AdapterFamily* FamilyFor(uint8_t type);
// Replaces every family by one (tests); null puts the built-in ones back.
void SetFamilyOverride(const AdapterFamily* family);

}  // namespace yarrin

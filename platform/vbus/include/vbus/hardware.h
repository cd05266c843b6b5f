// The simulated adapter hardware that a vendor stand-in library presents: its channels, their card
// and transceiver types and names, and the bus channel each one sits on. Kept in the bus library so
// that a test sets it in its own process before the stand-in is loaded or initialised; the
// stand-in reads it whenever it enumerates channels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vbus/bus.h"

namespace vbus {

struct HardwareChannel {
  std::string busChannel = "can0";  // the vbus channel this hardware channel is attached to
  ChannelKind kind = ChannelKind::Can;
  int32_t cardType = 0;
  int32_t transceiverType = 0;
  std::string deviceName;
  std::string manufacturer;
  uint32_t serial = 0;
  uint32_t channelOnCard = 0;
  uint32_t defaultBitRate = 125000;  // rate of a channel whose bus parameters were never set
  size_t queueLimit = 4096;          // receive queue of each handle
  bool busOnFails = false;           // going on the bus reports a hardware error (a broken unit)
};

// Replaces the simulated hardware of a vendor library ("canlib", "linlib", ...).
void SetHardware(const std::string& vendor, std::vector<HardwareChannel> channels);
// Forgets it, so the library falls back to its built-in default.
void ClearHardware(const std::string& vendor);
// True when set; channels are copied to *out.
bool GetHardware(const std::string& vendor, std::vector<HardwareChannel>* out);

}  // namespace vbus

// Per-channel power-up settings of the simulated modules by product.
#include "sim/SimModule.h"

namespace sim {

void ChannelDefaults(uint32_t productCode, std::map<uint16_t, std::array<uint8_t, 5>>& channelIds,
                     std::map<uint16_t, std::array<uint8_t, 4>>& parameters) {
  if (productCode == productcodes::CodeOf("CW48")) {
    // The accelerometer (channels 72-74) on 0x189, transmitting every 100 ms.
    constexpr uint32_t kAccelUs = 100000;
    channelIds[72] = {0x89, 0x01, 0, 0, 0x80};
    parameters[static_cast<uint16_t>(72 << 8 | 2)] = {static_cast<uint8_t>(kAccelUs), static_cast<uint8_t>(kAccelUs >> 8),
                                                       static_cast<uint8_t>(kAccelUs >> 16), 0};
    return;
  }
  int groups = 0;
  if (productCode == productcodes::CodeOf("OS08")) groups = 2;
  if (productCode == productcodes::CodeOf("OS16")) groups = 4;
  if (productCode == productcodes::CodeOf("OS32")) groups = 8;
  if (groups == 0) return;
  static constexpr uint16_t kFirst[] = {8, 12, 40, 44, 48, 52, 56, 60};
  constexpr uint32_t kPeriodUs = 100000;
  for (int g = 0; g < groups; ++g) {
    const uint16_t ch = kFirst[g];
    const uint16_t id = static_cast<uint16_t>(0x281 + g);
    channelIds[ch] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0, 0, 0x80};
    for (uint16_t n = ch; n < ch + 4; ++n)
      parameters[static_cast<uint16_t>(n << 8)] = {3, 0, 0xC7, static_cast<uint8_t>((n % 4) * 2 * 16 + 2)};
    parameters[static_cast<uint16_t>(ch << 8 | 2)] = {static_cast<uint8_t>(kPeriodUs), static_cast<uint8_t>(kPeriodUs >> 8),
                                                      static_cast<uint8_t>(kPeriodUs >> 16), 0};
  }
  parameters[static_cast<uint16_t>(8 << 8 | 8)] = {2, 0, 0, 0};  // "K" in the J, K, T, ... list
}

}  // namespace sim

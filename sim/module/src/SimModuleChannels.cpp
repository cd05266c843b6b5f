// The per-product channel model of the simulated modules: the settings each product starts with
// and the channels and commands it has.
#include <cstring>

#include "sim/SimModule.h"

namespace sim {
namespace {

using Ids = std::map<uint16_t, std::array<uint8_t, 5>>;
using Params = std::map<uint16_t, std::array<uint8_t, 4>>;

// Puts the channel in the high byte and the type in the low one, so channel 16 with type 8 becomes
// 0x1008. The type has to stay below 256, or its upper bits would run into the channel number.
uint16_t ParamKey(int channel, int type) { return static_cast<uint16_t>(channel << 8 | type); }

// Only the low 16 bits of the identifier are kept, low byte first, and the last byte carries the
// in-use flag. Identifier 0x161 in use is stored as 61 01 00 00 80. An entry already held for the
// channel is replaced.
void PutId(Ids& ids, int channel, uint32_t canId, bool used) {
  ids[static_cast<uint16_t>(channel)] = {static_cast<uint8_t>(canId),
                                         static_cast<uint8_t>(canId >> 8), 0, 0,
                                         static_cast<uint8_t>(used ? 0x80 : 0)};
}

std::array<uint8_t, 4> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Copies the bit pattern with memcpy, because reading a float through an integer pointer is
// undefined behaviour. 1.0 is 0x3F800000 and comes out as 00 00 80 3F.
std::array<uint8_t, 4> Float(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return Le32(bits);
}

constexpr uint32_t kPeriod100ms = 100000;

// A 16-bit analog value of a group of four in Intel order (kind 1 ADC, 3 thermocouple).
std::array<uint8_t, 4> AnalogLayout(uint8_t kind, int channel) {
  // The high nibble of the last byte is the value's byte position in its group, two bytes per
  // channel, and the low nibble is fixed at 2. Channel 9 is second in its group and gives 1 * 2 *
  // 16 + 2 = 34, or 0x22.
  return {kind, 0, 0xC7, static_cast<uint8_t>((channel % 4) * 2 * 16 + 2)};
}

void PulseDefaults(Ids& ids, Params& p) {
  for (int ch = 16; ch < 20; ++ch) {
    PutId(ids, ch, 0x161u + static_cast<uint32_t>(ch - 16), true);
    p[ParamKey(ch, 0)] = {12, 130, 0x45, 2};   // frequency input
    p[ParamKey(ch, 1)] = {14, 0, 0x04, 0};     // pause level high
    // The rate is low byte first: 0x03E8 is 1000.
    p[ParamKey(ch, 8)] = {0xE8, 0x03, 0, 50};  // 1000 Hz, 50 %
  }
}

void DacDefaults(Ids& ids, Params& p) {
  for (int ch = 24; ch < 28; ++ch) {
    PutId(ids, ch, 0x171u + static_cast<uint32_t>(ch - 24), true);
    p[ParamKey(ch, 0)] = {8, 0, 0x45, 2};
    p[ParamKey(ch, 1)] = {4, 0, 0, 0};
  }
}

// Fills several kinds of channels. Where four analog channels share a message, the identifier and
// the period are set just for the first channel of the group, while each of the four gets its own
// layout.
void ColwenDefaults(Ids& ids, Params& p) {
  PutId(ids, 0, 0x181, true);
  p[ParamKey(0, 2)] = Le32(kPeriod100ms);
  for (int ch = 0; ch < 4; ++ch) {
    p[ParamKey(ch, 0)] = AnalogLayout(1, ch);
    p[ParamKey(ch, 8)] = {1, 0, 0, 0};  // first software range
  }
  PutId(ids, 8, 0x281, true);
  PutId(ids, 12, 0x282, true);
  for (int ch = 8; ch < 16; ++ch) p[ParamKey(ch, 0)] = AnalogLayout(3, ch);
  // Both groups get the same period. Inserting into a std::map leaves references to other elements
  // valid, so the chained assignment may create both entries.
  p[ParamKey(8, 2)] = p[ParamKey(12, 2)] = Le32(kPeriod100ms);
  p[ParamKey(8, 8)] = {2, 0, 0, 0};  // type K
  PutId(ids, 78, 0x300, true);
  p[ParamKey(78, 2)] = Le32(kPeriod100ms);
  // The identifier is stored although the channel is off; only the flag byte is 0.
  PutId(ids, 82, 0x400, false);
  for (int ch = 16; ch < 19; ++ch) {
    PutId(ids, ch, 0x310u + 0x10u * static_cast<uint32_t>(ch - 16), false);
    p[ParamKey(ch, 0)] = {4, 0, 0x45, 4};  // not in use
  }
  // Channel 19 gets the same layout as 16 to 18 but no identifier entry, so it stands outside the
  // loop.
  p[ParamKey(19, 0)] = {4, 0, 0x45, 4};
  PutId(ids, 72, 0x500, true);
  p[ParamKey(72, 0)] = {13, 0, 0xC7, 6};
  p[ParamKey(72, 2)] = Le32(kPeriod100ms);
  p[ParamKey(72, 8)] = {1, 0, 0, 0};  // +/- 2 G
}

void OutputDefaults(Ids& ids, Params& p) {
  for (int n = 0; n < 8; ++n) {
    const int ch = 32 + n;
    PutId(ids, ch, 0x100u + static_cast<uint32_t>(n), true);
    p[ParamKey(ch, 0)] = {8, 0, 3, 0};  // voltage, Intel, signed
    p[ParamKey(ch, 3)] = {0, 0, 16, 0};
    p[ParamKey(ch, 4)] = Float(1);
    p[ParamKey(ch, 5)] = Float(0);
    p[ParamKey(ch, 9)] = {0, 0, 0, 0};  // not connected
    p[ParamKey(ch, 11)] = Float(0);
    p[ParamKey(ch, 12)] = Float(10);
    p[ParamKey(ch, 14)] = Float(0);
    p[ParamKey(ch, 15)] = Float(10);
  }
}

// The group count must not exceed the eight entries of kFirst; ThermoGroups returns 8 at most. Two
// groups give channels 8 and 12 the identifiers 0x281 and 0x282, and four groups add channels 40
// and 44 with 0x283 and 0x284.
void ThermoDefaults(int groups, Ids& ids, Params& p) {
  // The jump from 12 to 40 leaves out the numbers that the pulse, DAC and output defaults use.
  static constexpr int kFirst[] = {8, 12, 40, 44, 48, 52, 56, 60};
  for (int g = 0; g < groups; ++g) {
    const int ch = kFirst[g];
    PutId(ids, ch, 0x281u + static_cast<uint32_t>(g), true);
    for (int n = ch; n < ch + 4; ++n) p[ParamKey(n, 0)] = AnalogLayout(3, n);
    p[ParamKey(ch, 2)] = Le32(kPeriod100ms);
  }
  p[ParamKey(8, 8)] = {2, 0, 0, 0};  // "K" in the J, K, T, ... list
}

// Zero doubles as "not one of these products", which both callers test before they use the count.
int ThermoGroups(uint32_t productCode) {
  if (productCode == productcodes::CodeOf("OS08")) return 2;
  if (productCode == productcodes::CodeOf("OS16")) return 4;
  if (productCode == productcodes::CodeOf("OS32")) return 8;
  return 0;
}

// A code that matches no known model yields kTypeNone, and the callers then take their default or
// permissive path.
uint8_t TypeOf(uint32_t productCode) {
  for (const productcodes::KnownModel& m : productcodes::kKnownModels)
    if (productcodes::CodeOf(m.model) == productCode) return m.type;
  return productcodes::kTypeNone;
}

}  // namespace

// Entries are added or overwritten and the maps are never cleared, so whatever the caller already
// had for other keys stays. A product with neither a listed type nor thermocouple groups adds
// nothing.
void ChannelDefaults(uint32_t productCode, std::map<uint16_t, std::array<uint8_t, 5>>& channelIds,
                     std::map<uint16_t, std::array<uint8_t, 4>>& parameters) {
  switch (TypeOf(productCode)) {
    case productcodes::kTypePulse:
      PulseDefaults(channelIds, parameters);
      break;
    case productcodes::kTypeVoltage:
      DacDefaults(channelIds, parameters);
      break;
    case productcodes::kType48Channel:
      ColwenDefaults(channelIds, parameters);
      break;
    case productcodes::kTypeVoltageOutput:
      OutputDefaults(channelIds, parameters);
      break;
    default:
      if (int groups = ThermoGroups(productCode)) ThermoDefaults(groups, channelIds, parameters);
      break;
  }
}

bool ProductHasChannel(uint32_t productCode, int channel) {
  // Settled before the type is looked at, because the switch below answers true for every channel
  // in its default case.
  const int thermo = ThermoGroups(productCode);
  if (thermo > 0) {
    // Channels 8 to 15, then 40 upwards, four per group.
    if (channel >= 8 && channel < 16) return true;
    // The first two groups are channels 8 to 15, so only the rest count here. Two groups leave an
    // empty range, four reach channel 47 and eight reach channel 63.
    return channel >= 40 && channel < 40 + (thermo - 2) * 4;
  }
  // Channel 8's layout carries the byte order the General page reads from every such module.
  if (channel == 8) return true;
  switch (TypeOf(productCode)) {
    case productcodes::kTypePulse:
      // This range is wider than the defaults: channels 20 to 23 exist but start without settings.
      return channel >= 16 && channel < 24;
    case productcodes::kTypeVoltage:
      return channel >= 24 && channel < 32;
    case productcodes::kType48Channel:
      return (channel >= 0 && channel < 20) || (channel >= 72 && channel < 76) ||
             (channel >= 78 && channel < 86);
    case productcodes::kTypeVoltageOutput:
      return channel >= 32 && channel < 40;
    default:
      return true;  // the group modules answer the ID check on every channel
  }
}

bool ProductHasCommand(uint32_t productCode, uint8_t command) {
  const uint8_t type = TypeOf(productCode);
  // A product without a known type is not restricted, nor is the test type.
  if (type == productcodes::kTypeTest || type == productcodes::kTypeNone) return true;
  const bool base = type == productcodes::kTypeBase;
  const bool analog8 = type == productcodes::kTypeAnalog8;
  // Clearing bit 0 lets one test cover both commands of a pair: 161 becomes 160, so the range
  // below spans commands 160 to 175.
  const uint8_t write =
      static_cast<uint8_t>(command & 0xFE);  // the configuration command of a pair
  if (write >= 160 && write <= 174) {
    if (base) return true;
    if (analog8) return write != 164 && write != 166;  // no thermocouple groups
    return false;
  }
  if (write == 192) return base || analog8 || type == productcodes::kTypePulse;
  if (write == 148 || write == 180 || write == 182) return base;  // the additional board
  if (write == 242 || write == 244) return base || analog8;
  if (write == 246) return base;
  // Commands that no rule above restricts are accepted for every type.
  return true;
}

}  // namespace sim

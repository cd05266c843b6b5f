// The module family's model codes and product codes, shared by the program and the simulated
// module. A model code is four ASCII characters; its product code is the 32-bit number whose
// bytes, most significant first, are those characters. The program shows product codes as eight
// upper-case hexadecimal digits, which is also how it compares them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace productcodes {

// Product types of the main window.
enum ProductType : uint8_t {
  kTypeNone = 0,
  kTypeWrongNodeId = 1,
  kTypeTest = 2,
  kTypeBase = 3,
  kTypePulse = 4,
  kTypeVoltage = 5,
  kTypeUnknown = 6,
  kType48Channel = 7,
  kTypeVoltageOutput = 8,
  kTypeThermo8 = 9,
  kTypeThermo16 = 10,
  kTypeThermo32 = 11,
  kTypeAnalog8 = 12,
  kTypeLogger = 13,
  kTypeGateway = 14,
};

constexpr uint32_t CodeOf(std::string_view model) {
  return static_cast<uint32_t>(static_cast<uint8_t>(model[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(model[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(model[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(model[3]));
}

struct KnownModel {
  uint8_t type;
  const char* model;  // four characters
  const char* hex;    // the product code as the program shows it
};

// The thermocouple models share the family prefix "OS"; the last two characters are the channel
// count. A firmware image with the prefix and "xx" fits every thermocouple model.
inline constexpr const char kThermoPrefix[] = "OS";
inline constexpr const char kThermoWildcard[] = "OSxx";

// In the order the product-type detection compares them.
inline constexpr std::array<KnownModel, 10> kKnownModels{{
    {kTypeAnalog8, "BM08", "424D3038"},
    {kTypeThermo32, "OS32", "4F533332"},
    {kTypeThermo16, "OS16", "4F533136"},
    {kTypeThermo8, "OS08", "4F533038"},
    {kTypeVoltageOutput, "SRVK", "5352564B"},
    {kTypeTest, "TEST", "54455354"},
    {kType48Channel, "CW48", "43573438"},
    {kTypeVoltage, "PVLT", "50564C54"},
    {kTypePulse, "PPLS", "50504C53"},
    {kTypeBase, "PNTL", "504E544C"},
}};

// Product code of a product type; 0 for a type without a known model.
constexpr uint32_t ProductCodeOf(uint8_t type) {
  for (const KnownModel& m : kKnownModels)
    if (m.type == type) return CodeOf(m.model);
  return 0;
}

// The model entry of a product type; null for a type without a known model.
constexpr const KnownModel* ModelOf(uint8_t type) {
  for (const KnownModel& m : kKnownModels)
    if (m.type == type) return &m;
  return nullptr;
}

inline constexpr uint32_t kTestCode = CodeOf("TEST");
inline constexpr uint32_t kBaseCode = CodeOf("PNTL");
static_assert(kTestCode == 0x54455354u);

}  // namespace productcodes

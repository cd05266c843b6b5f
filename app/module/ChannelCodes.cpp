/*
 * Translates between pin function codes and the flag bits or nibbles that carry them, and formats
 * CAN IDs. The two directions have to change together: kInputFunctions and the bit tests in
 * PinFlagsForFunction describe one mapping.
 */
#include "module/ChannelCodes.h"

#include <cstdio>

std::string CanIdText(uint32_t Id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", Id);
  return text;
}

namespace {

// Function codes by the digital-input flag bits 3, 4 and 5 (index bit 0 = flag bit 3).
constexpr uint8_t kInputFunctions[8] = {4, 5, 9, 10, 11, 12, 6, 0};

}  // namespace

uint8_t PinFunctionFromFlags(uint8_t Flags) {
  // Bit 6 is tested first, so 0x40 gives 2 although bit 7 is clear.
  if (Flags & 0x40) return 2;
  if (!(Flags & 0x80)) return 1;
  const uint8_t bits = (Flags >> 3) & 0x07;
  // All three bits set: the later rows of the table win, which is "High Frequency".
  return bits == 7 ? 6 : kInputFunctions[bits];
}

// Bits outside 3 to 5 pass through from Flags, except bit 7, which function 1 clears. Function 10
// sets 0x18, which is index 3 of kInputFunctions and reads back as 10.
uint8_t PinFlagsForFunction(uint8_t Flags, uint8_t Function) {
  uint8_t f = static_cast<uint8_t>(Flags & ~0x38);
  if (Function == 1) f &= 0x7F;
  if (Function == 5 || Function == 10 || Function == 12) f |= 0x08;
  if (Function == 6 || Function == 9 || Function == 10) f |= 0x10;
  if (Function == 6 || Function == 11 || Function == 12) f |= 0x20;
  return f;
}

uint8_t OutputFunctionCode(uint8_t Function, int ModeIndex) {
  switch (Function) {
    case 2:
      return static_cast<uint8_t>(2 + (ModeIndex == 1 ? 1 : 0));
    case 4:
    case 5:
      return 1;
    case 7:
      return 4;
    case 8:
      return 5;
    case 13:
      return 6;
    case 14:
      return 7;
    default:
      return 0;
  }
}

uint8_t OutputCodeFunction(uint8_t Code) {
  switch (Code) {
    case 2:
    case 3:
      return 2;
    case 4:
      return 7;
    case 5:
      return 8;
    case 6:
      return 13;
    case 7:
      return 14;
    default:
      return 0;
  }
}

// The byte codes of the channel groups that reads and writes share: the CAN ID text, the digital
// input function in the group flags and the digital-output pin codes.
#pragma once

#include <cstdint>
#include <string>

// "0x" + the ID in upper-case hexadecimal, at least two digits.
std::string CanIdText(uint32_t Id);
// Function code of a digital input from its group flags: 1 "Not Use" when bit 7 is clear, 2
// "Output" when bit 6 is set, else by bits 3, 4 and 5.
uint8_t PinFunctionFromFlags(uint8_t Flags);
// The flags with bits 3, 4 and 5 (and bit 7 for "Not Use") set for a function code; the inverse
// of PinFunctionFromFlags.
uint8_t PinFlagsForFunction(uint8_t Flags, uint8_t Function);
// The digital-output nibble of a pin function (ModeIndex: item of the output-mode combo).
uint8_t OutputFunctionCode(uint8_t Function, int ModeIndex);
// The function a digital-output nibble above 1 shows; 0 for the nibbles without one.
uint8_t OutputCodeFunction(uint8_t Code);

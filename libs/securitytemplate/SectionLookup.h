// The section table of a security library (a PE image kept as a plain byte format): the
// ".secsgm" section that carries the information record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace toldrum {

struct SectionPlace {
  uint32_t rawPointer = 0;  // file offset of the section's raw data
  uint32_t rawSize = 0;
};

// 0 with the first ".secsgm" section; 7 when the image does not start with "MZ", has no such
// section, or its headers reach past the end of the bytes.
uint8_t FindInfoSection(const uint8_t* image, size_t size, SectionPlace* place);

// The byte substitution of the stored record and its inverse.
uint8_t Scramble(uint8_t plain);
uint8_t Unscramble(uint8_t stored);

}  // namespace toldrum

/*
 * Finds the record's section by walking the section headers of a PE image held in memory, and
 * keeps the byte substitution applied to the stored record. The walk reads fields through two
 * little-endian helpers and compares offsets with the size before reading, in 64 bits so that
 * 32-bit fields cannot wrap the sums. The substitution is a pair of 256-entry tables built at
 * compile time, the second by inverting the first, so a change to the formula reaches both
 * directions.
 */
#include "SectionLookup.h"

#include <array>
#include <cstring>

namespace toldrum {

namespace {

constexpr uint8_t kNotFound = 7;
constexpr size_t kNtOffsetField = 60;
constexpr size_t kNtHeaders = 24;  // "PE\0\0" and the COFF header
constexpr size_t kSectionHeader = 40;

uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// An odd multiplier modulo 256 is a bijection; the rotation mixes the high bits down.
constexpr std::array<uint8_t, 256> MakeWriteTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    // For i = 0, m is 0x5B and the entry is 0xDA; for i = 1, 167 + 91 = 258 wraps to 2 and the
    // entry is 0x10.
    const uint8_t m = static_cast<uint8_t>(i * 167 + 0x5B);
    t[i] = static_cast<uint8_t>((m << 3) | (m >> 5));
  }
  return t;
}
constexpr std::array<uint8_t, 256> Invert(const std::array<uint8_t, 256>& t) {
  std::array<uint8_t, 256> r{};
  for (int i = 0; i < 256; ++i) r[t[i]] = static_cast<uint8_t>(i);
  return r;
}
constexpr std::array<uint8_t, 256> kWrite = MakeWriteTable();
constexpr std::array<uint8_t, 256> kRead = Invert(kWrite);

constexpr bool IsBijection() {
  for (int i = 0; i < 256; ++i)
    if (kRead[kWrite[i]] != i) return false;
  return true;
}
static_assert(IsBijection());

}  // namespace

uint8_t Scramble(uint8_t plain) { return kWrite[plain]; }
uint8_t Unscramble(uint8_t stored) { return kRead[stored]; }

uint8_t FindInfoSection(const uint8_t* image, size_t size, SectionPlace* place) {
  if (!image || size < 2 || image[0] != 'M' || image[1] != 'Z') return kNotFound;
  if (size < kNtOffsetField + 4) return kNotFound;
  const uint64_t nt = U32(image + kNtOffsetField);
  if (nt + kNtHeaders > size) return kNotFound;
  const uint16_t count = U16(image + nt + 6);
  const uint16_t optionalSize = U16(image + nt + 20);
  const uint64_t table = nt + kNtHeaders + optionalSize;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t header = table + uint64_t{i} * kSectionHeader;
    if (header + kSectionHeader > size) return kNotFound;
    const uint8_t* h = image + header;
    // The 8-byte name field compared as a zero-terminated string.
    if (std::memcmp(h, ".secsgm", 8) == 0) {
      place->rawSize = U32(h + 16);
      place->rawPointer = U32(h + 20);
      return 0;
    }
  }
  return kNotFound;
}

}  // namespace toldrum

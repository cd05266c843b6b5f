// Helpers shared by the records that cross library boundaries.
//
// The records are packed (#pragma pack(1)), so most multi-byte members sit at odd offsets. Reading
// or writing such a member by value is fine; binding a reference or taking its address is not
// (std::max, std::swap, EXPECT_EQ and friends take references). Pass a packed member through
// orv::ByValue() first, and use the Load/Store helpers for numbers inside byte areas.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

static_assert(std::endian::native == std::endian::little,
              "the records are laid out little-endian and copied as memory images");

// Compile-time check of one member's offset in a record.
#define ORV_FIELD_AT(Record, Field, Offset) \
  static_assert(offsetof(Record, Field) == (Offset), #Record "." #Field " is not at " #Offset)

namespace orv {

// Copies a (possibly misaligned) packed member into a plain value.
template <class T>
constexpr T ByValue(T value) noexcept {
  return value;
}

// Little-endian number at p (no alignment needed).
template <class T>
inline T LoadLE(const void* p) noexcept {
  static_assert(std::is_integral_v<T>);
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <class T>
inline void StoreLE(void* p, T value) noexcept {
  static_assert(std::is_integral_v<T>);
  std::memcpy(p, &value, sizeof value);
}

// 16-bit big-endian number at p (used by text areas that carry a length prefix).
inline uint16_t LoadBE16(const void* p) noexcept {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

inline void StoreBE16(void* p, uint16_t value) noexcept {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(value >> 8);
  b[1] = static_cast<uint8_t>(value);
}

// 32-bit big-endian number at p (identifiers inside pass-through messages).
inline uint32_t LoadBE32(const void* p) noexcept {
  const auto* b = static_cast<const uint8_t*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

inline void StoreBE32(void* p, uint32_t value) noexcept {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(value >> 24);
  b[1] = static_cast<uint8_t>(value >> 16);
  b[2] = static_cast<uint8_t>(value >> 8);
  b[3] = static_cast<uint8_t>(value);
}

// Length of text at p up to its first zero, at most room bytes.
inline std::size_t BoundedLength(const char* p, std::size_t room) noexcept {
  std::size_t n = 0;
  while (n < room && p[n] != '\0') ++n;
  return n;
}

// Fixed character fields: zero-terminated text of at most N - 1 bytes.
// Stores text, cut to N - 1 bytes, and clears the rest; false when the text had to be cut.
template <std::size_t N>
inline bool SetFixedText(char (&field)[N], std::string_view text) noexcept {
  static_assert(N > 0);
  const std::size_t n = text.size() < N ? text.size() : N - 1;
  std::memset(field, 0, N);
  if (n) std::memcpy(field, text.data(), n);
  return n == text.size();
}

// The text in a fixed field, up to its first zero (or the whole field when it holds none).
template <std::size_t N>
inline std::string_view FixedText(const char (&field)[N]) noexcept {
  return std::string_view(field, BoundedLength(field, N));
}

}  // namespace orv

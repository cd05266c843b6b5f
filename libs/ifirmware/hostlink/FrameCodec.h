// The frame format of both serial links as functions over bytes.
//   byte 0     bits 0..6 total length (this byte and the checksum included, 3..127), bit 7
//   direction byte 1     header: command code << 2 data       length - 3 bytes checksum   sum of
//   header and data modulo 256 (the length byte is not summed)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace yarrin {

inline constexpr uint8_t kDirectionFlag = 0x80;
inline constexpr uint8_t kLengthMask = 0x7F;
inline constexpr uint8_t kMinFrameLength = 3;
inline constexpr int kMaxReplyData = 124;

enum class FrameState {
  Incomplete,  // fewer bytes than the length byte announces
  Good,        // complete, checksum right
  BadSum,      // complete, checksum wrong
  Broken,      // more bytes than announced or than a frame can hold, or a length below 3
};

// The state of a frame whose first `count` bytes are in `bytes` (count >= 1).
FrameState CheckFrame(const uint8_t* bytes, size_t count);

uint8_t FrameSum(const uint8_t* bytes, size_t n);
inline uint8_t HeaderOf(uint8_t code) { return static_cast<uint8_t>((code & 0x3F) << 2); }
inline uint8_t CodeOf(uint8_t header) { return static_cast<uint8_t>(header >> 2); }

// A whole frame; empty when the data do not fit (more than 124 bytes).
std::vector<uint8_t> EncodeFrame(uint8_t code, bool direction, const std::vector<uint8_t>& data);

}  // namespace yarrin

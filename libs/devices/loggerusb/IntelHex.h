// The controller-image reader for HEX files: 16-bit addresses into a 64 KiB image, contiguous
// data records merged into blocks of at most 4096 bytes, record checksums not checked, every
// record type but data (0) and end (1) skipped. Lines are read with the byte count at column 1,
// the address at 3, the type at 7 and the data at 9, or, when the second character is a blank,
// at 2, 5, 10 and 13.
//
// Reading stops at the end record, at the end of the text, or before the first malformed line:
// one that does not begin with ':', has a field that is not hex, is shorter than its byte count
// says, would write past the end of the image, or would need a block beyond the 4096th. The
// blocks read before the stop stay, and nothing outside the image or the table is written.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gorvale {

struct HexBlock {
  uint32_t address = 0;
  uint32_t length = 0;
};

struct HexImage {
  static constexpr size_t kImageBytes = 0x10000;
  static constexpr uint32_t kMaxBlock = 4096;
  static constexpr size_t kMaxBlocks = 4096;
  static constexpr size_t kMaxLine = 255;

  std::vector<uint8_t> image = std::vector<uint8_t>(kImageBytes, 0);
  std::vector<HexBlock> blocks;
  // Why reading stopped: "end record", "end of file", or the malformed line's number and reason.
  std::string stop;

  const uint8_t* BlockData(const HexBlock& b) const { return image.data() + b.address; }
};

// Reads a whole file's text.
HexImage ReadIntelHex(std::string_view text);

}  // namespace gorvale

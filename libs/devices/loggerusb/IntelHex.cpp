/*
 * Turns HEX text into a 64 KiB memory image and a table of the blocks it fills. The reader goes
 * line by line, picks the column layout, checks the fields and hands each data record to AddData,
 * which stores it whole or refuses it. The first refusal or malformed line ends the reading, with
 * the reason in stop.
 */
#include "IntelHex.h"

namespace gorvale {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Number of `digits` hex digits at pos; -1 when the line is too short or a digit is not hex.
long Field(std::string_view line, size_t pos, int digits) {
  if (pos + digits > line.size()) return -1;
  long v = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexDigit(line[pos + i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

struct Layout {
  size_t count, address, type, data;
};

constexpr Layout kPacked{1, 3, 7, 9};
constexpr Layout kSpaced{2, 5, 10, 13};

// Stores one data record; false (nothing written) when it does not fit the image or the table.
bool AddData(HexImage& img, uint32_t address, const std::vector<uint8_t>& bytes, std::string* why) {
  if (bytes.empty()) return true;
  // A 16-byte record at 0xFFF0 ends exactly at 0x10000 and fits; at 0xFFF8 it is refused.
  if (address + bytes.size() > HexImage::kImageBytes) {
    *why = "record runs past the end of the image";
    return false;
  }
  // A record joins the last block only when it begins where that block ends: 16 bytes at 0x0100
  // and 16 at 0x0110 make one block of 32. A full block is followed by a new one even if the data
  // is contiguous.
  const bool extend = !img.blocks.empty() &&
                      img.blocks.back().address + img.blocks.back().length == address &&
                      img.blocks.back().length + bytes.size() <= HexImage::kMaxBlock;
  if (!extend && img.blocks.size() >= HexImage::kMaxBlocks) {
    *why = "more than 4096 blocks";
    return false;
  }
  for (size_t i = 0; i < bytes.size(); ++i) img.image[address + i] = bytes[i];
  if (extend)
    img.blocks.back().length += static_cast<uint32_t>(bytes.size());
  else
    img.blocks.push_back({address, static_cast<uint32_t>(bytes.size())});
  return true;
}

}  // namespace

HexImage ReadIntelHex(std::string_view text) {
  HexImage img;
  size_t pos = 0;
  size_t lineNo = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The cut leaves room for 123 data bytes in the packed layout and 121 in the spaced one; a
    // record with more fails as shorter than its byte count.
    if (line.size() > HexImage::kMaxLine) line = line.substr(0, HexImage::kMaxLine);
    const auto fail = [&](const std::string& why) {
      img.stop = "line " + std::to_string(lineNo) + ": " + why;
      return img;
    };
    // A blank line inside the text also ends the reading, but a final newline adds no line.
    if (line.empty() || line[0] != ':') return fail("does not begin with ':'");
    const Layout& at = line.size() > 1 && line[1] == ' ' ? kSpaced : kPacked;
    const long count = Field(line, at.count, 2);
    const long address = Field(line, at.address, 4);
    const long type = Field(line, at.type, 2);
    if (count < 0 || address < 0 || type < 0) return fail("bad field");
    if (type == 1) {
      img.stop = "end record";
      return img;
    }
    if (type != 0) continue;
    // Bytes are gathered before any is stored, so a short line leaves the image unchanged.
    std::vector<uint8_t> bytes;
    for (long i = 0; i < count; ++i) {
      const long b = Field(line, at.data + 2 * static_cast<size_t>(i), 2);
      if (b < 0) return fail("shorter than its byte count");
      bytes.push_back(static_cast<uint8_t>(b));
    }
    std::string why;
    if (!AddData(img, static_cast<uint32_t>(address), bytes, &why)) return fail(why);
  }
  img.stop = "end of file";
  return img;
}

}  // namespace gorvale

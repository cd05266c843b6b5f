// Writes security libraries and templates for the template tool's tests: a DOS header with
// "MZ" and the NT offset at byte 60, "PE\0\0", a COFF header, an optional header of a set size,
// the section headers and each section's raw data; any of it may be cut or crafted.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace toldrumtest {

using Bytes = std::vector<uint8_t>;

struct Section {
  std::string name;  // up to 8 bytes
  uint32_t rawSize = 512;
  Bytes data;  // raw data (rawSize bytes of a pattern when empty)
  bool rawPointerZero = false;
};

struct ImageLayout {
  uint32_t ntOffset = 0x80;
  uint16_t optionalHeaderSize = 224;
  std::vector<Section> sections;
  int32_t countOverride = -1;  // the COFF section count as written (-1: the real one)
};

inline void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The image and the file offsets of each section's raw data.
inline Bytes BuildImage(const ImageLayout& layout, std::vector<uint32_t>* rawOffsets = nullptr) {
  const size_t table = layout.ntOffset + 24 + layout.optionalHeaderSize;
  size_t raw = (table + 40 * layout.sections.size() + 0x1FF) & ~size_t{0x1FF};
  Bytes b(raw, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 60, layout.ntOffset);
  std::memcpy(&b[layout.ntOffset], "PE\0\0", 4);
  Put16(b, layout.ntOffset + 4, 0x14C);
  Put16(
      b, layout.ntOffset + 6,
      static_cast<uint16_t>(layout.countOverride >= 0 ? layout.countOverride
                                                      : static_cast<int>(layout.sections.size())));
  Put16(b, layout.ntOffset + 20, layout.optionalHeaderSize);
  if (layout.optionalHeaderSize >= 2) Put16(b, layout.ntOffset + 24, 0x10B);
  for (size_t i = 0; i < layout.sections.size(); ++i) {
    const auto& s = layout.sections[i];
    const size_t h = table + 40 * i;
    std::memcpy(&b[h], s.name.data(), std::min<size_t>(s.name.size(), 8));
    Put32(b, h + 8, s.rawSize);
    Put32(b, h + 16, s.rawSize);
    Put32(b, h + 20, s.rawPointerZero ? 0 : static_cast<uint32_t>(b.size()));
    if (rawOffsets) rawOffsets->push_back(static_cast<uint32_t>(b.size()));
    Bytes data = s.data;
    if (data.empty())
      for (uint32_t k = 0; k < s.rawSize; ++k) data.push_back(static_cast<uint8_t>(k * 7 + i));
    data.resize(s.rawSize, 0);
    b.insert(b.end(), data.begin(), data.end());
  }
  return b;
}

inline void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace toldrumtest

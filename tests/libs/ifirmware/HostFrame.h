// A frame of the interface firmware's host link as a host sends it: length byte with the
// direction bit, header, data and checksum.
#pragma once

#include <cstdint>
#include <vector>

namespace yarrintest {

inline std::vector<uint8_t> HostFrame(uint8_t code, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f = {static_cast<uint8_t>(0x80 | (data.size() + 3)),
                            static_cast<uint8_t>(code << 2)};
  uint8_t sum = f[1];
  for (uint8_t b : data) {
    f.push_back(b);
    sum = static_cast<uint8_t>(sum + b);
  }
  f.push_back(sum);
  return f;
}

}  // namespace yarrintest

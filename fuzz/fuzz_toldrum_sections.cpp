// The security library's section lookup on arbitrary bytes: it never reads past them, and a
// found section comes from headers that lie inside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "SectionLookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that any read past them is caught.
  std::vector<uint8_t> image(data, data + size);
  toldrum::SectionPlace place;
  const uint8_t r = toldrum::FindInfoSection(image.data(), image.size(), &place);
  if (r != 0 && r != 7) std::abort();
  if (r == 0) {
    // The NT headers and one section header lie inside the bytes.
    const uint32_t nt = image[60] | image[61] << 8 | image[62] << 16 | uint32_t{image[63]} << 24;
    if (image[0] != 'M' || image[1] != 'Z' || uint64_t{nt} + 24 + 40 > size) std::abort();
  }
  return 0;
}

// The security library's section lookup on arbitrary bytes: it never reads past them, and a
// found section comes from a header that lies inside them.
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
  if (r == 0 && (size < 64 + 24 + 40 || image[0] != 'M' || image[1] != 'Z')) std::abort();
  return 0;
}

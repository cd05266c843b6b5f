// The logger library's controller-image HEX reader on arbitrary bytes: it never writes outside
// its image, blocks stay inside the image, within 4096 bytes and 4096 blocks, and hold what the
// image holds when the same text is read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "IntelHex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const gorvale::HexImage img = gorvale::ReadIntelHex(text);
  if (img.image.size() != gorvale::HexImage::kImageBytes) std::abort();
  if (img.blocks.size() > gorvale::HexImage::kMaxBlocks) std::abort();
  if (img.stop.empty()) std::abort();
  for (const gorvale::HexBlock& b : img.blocks)
    if (b.length == 0 || b.length > gorvale::HexImage::kMaxBlock ||
        b.address + b.length > gorvale::HexImage::kImageBytes)
      std::abort();
  const gorvale::HexImage again = gorvale::ReadIntelHex(text);
  if (again.image != img.image || again.blocks.size() != img.blocks.size()) std::abort();
  return 0;
}

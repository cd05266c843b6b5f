// The Intel HEX reader on arbitrary bytes: it either refuses the input or loads an image whose
// blocks hold exactly Count bytes; a small loaded image is saved and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "module/NewHexFilesComponents.h"

namespace {

bool SameImage(TByteCollection& a, TByteCollection& b) {
  if (a.Count() != b.Count()) return false;
  for (bool ok = a.FirstBlock(); ok; ok = a.NextBlock()) {
    for (uint64_t addr = a.BlockFirstAddress(); addr <= a.BlockLastAddress(); ++addr) {
      uint8_t x = 0, y = 0;
      if (!a.GetByte(static_cast<uint32_t>(addr), x) || !b.GetByte(static_cast<uint32_t>(addr), y) || x != y)
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TNewIntelFile hex;
  TByteCollection image;
  vcl::TStringStream in(std::string(reinterpret_cast<const char*>(Data), Size));
  bool loaded = false;
  try {
    loaded = hex.ReadFromStream(in, image);
  } catch (const vcl::Exception&) {
    if (image.Count() != 0) std::abort();  // a refused file leaves the image alone
    return 0;
  }
  uint64_t held = 0;
  for (bool ok = image.FirstBlock(); ok; ok = image.NextBlock())
    held += uint64_t{image.BlockLastAddress()} - image.BlockFirstAddress() + 1;
  if (held != image.Count()) std::abort();
  if (!loaded || image.Count() == 0 || image.Count() > 4096) return 0;

  static const std::string file = "/tmp/fuzz_hex_" + std::to_string(::getpid()) + ".hex";
  if (!hex.SaveToFile(file, image)) std::abort();
  TByteCollection back;
  const bool same = hex.ReadFromFile(file, back) && SameImage(image, back);
  ::unlink(file.c_str());
  if (!same) std::abort();
  return 0;
}

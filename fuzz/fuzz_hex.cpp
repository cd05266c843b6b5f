// The Intel HEX reader on arbitrary bytes: it either refuses the input or loads an image whose
// blocks hold exactly Count bytes; a small loaded image is saved and must read back the same.
// The same bytes read from a file (whole records decoded from the read buffer) must give what
// the stream (character by character) gives: result, message and image.
#include <cstddef>
#include <cstdint>
#include <cstdio>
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
      if (!a.GetByte(static_cast<uint32_t>(addr), x) ||
          !b.GetByte(static_cast<uint32_t>(addr), y) || x != y)
        return false;
    }
  }
  return true;
}

struct Outcome {
  bool loaded = false;
  std::string error;
};

Outcome Read(TNewIntelFile& Hex, TByteCollection& Image, const std::string* Text,
             const std::string& File) {
  Outcome o;
  try {
    if (Text != nullptr) {
      vcl::TStringStream in(*Text);
      o.loaded = Hex.ReadFromStream(in, Image);
    } else {
      o.loaded = Hex.ReadFromFile(File, Image);
    }
  } catch (const vcl::Exception& e) {
    o.error = e.Message.empty() ? "?" : e.Message;
  }
  return o;
}

const std::string& ScratchFile(const char* Kind) {
  static std::string files[2];
  std::string& f = files[Kind[0] == 'i'];
  if (f.empty())
    f = std::string("/tmp/fuzz_hex_") + Kind + "_" + std::to_string(::getpid()) + ".hex";
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TNewIntelFile hex;
  TByteCollection image;
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  const Outcome stream = Read(hex, image, &text, "");
  {
    const std::string& input = ScratchFile("input");
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
      TByteCollection fromFile;
      const Outcome file = Read(hex, fromFile, nullptr, input);
      ::unlink(input.c_str());
      if (file.loaded != stream.loaded || file.error != stream.error ||
          !SameImage(image, fromFile) || !SameImage(fromFile, image))
        std::abort();
    }
  }
  if (!stream.error.empty()) {
    if (image.Count() != 0) std::abort();  // a refused file leaves the image alone
    return 0;
  }
  const bool loaded = stream.loaded;
  uint64_t held = 0;
  for (bool ok = image.FirstBlock(); ok; ok = image.NextBlock())
    held += uint64_t{image.BlockLastAddress()} - image.BlockFirstAddress() + 1;
  if (held != image.Count()) std::abort();
  if (!loaded || image.Count() == 0 || image.Count() > 4096) return 0;

  const std::string& file = ScratchFile("saved");
  if (!hex.SaveToFile(file, image)) std::abort();
  TByteCollection back;
  const bool same = hex.ReadFromFile(file, back) && SameImage(image, back);
  ::unlink(file.c_str());
  if (!same) std::abort();
  return 0;
}

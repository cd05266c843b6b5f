// The settings form's readers of outside data on arbitrary bytes: a device information record
// as the driver fills it (the text is never read past the record) and a rate text from
// candevices.ini (a bit rate that fits 32 bits, or a conversion error).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CFormSerialCommunication.h"
#include "vcl/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes in a record that ends exactly where the heap block ends.
  auto rec = std::make_unique<DeviceInfoRecord>();
  std::memset(rec.get(), 'x', sizeof *rec);
  std::memcpy(rec.get(), data, size < sizeof *rec ? size : sizeof *rec);
  const std::string text = halcomb::DeviceInfoTextOf(*rec);
  if (text.size() > sizeof rec->Text) std::abort();

  const std::string rate(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
  try {
    const int64_t bits = static_cast<int32_t>(halcomb::RateTextToBitRate(rate));
    if (bits != static_cast<int64_t>(vcl::StrToInt(rate)) * 1000) std::abort();
  } catch (const vcl::EConvertError&) {
  }
  return 0;
}

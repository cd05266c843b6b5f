// Text-to-number and text-to-date parsing, and number and date formatting with arbitrary
// patterns: no crash, and every number text the run-time writes reads back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vcl/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  double d = 0;
  if (vcl::TryStrToFloat(text, d) && std::isfinite(d)) {
    // What FloatToStr writes, StrToFloat reads, to the same 15 digits.
    std::string s = vcl::FloatToStr(d);
    double back = 0;
    if (!vcl::TryStrToFloat(s, back) || vcl::FloatToStr(back) != s) std::abort();
  }
  int32_t i = 0;
  if (vcl::TryStrToInt(text, i) && vcl::StrToInt(vcl::IntToStr(i)) != i) std::abort();
  int64_t i64 = 0;
  (void)vcl::TryStrToInt64(text, i64);
  vcl::TDateTime dt = 0;
  (void)vcl::TryStrToDateTime(text, dt);

  // The first 8 bytes (when present) are a value; the rest is a pattern.
  if (size >= 8) {
    double v;
    std::memcpy(&v, data, 8);
    std::string pattern = text.substr(8, 256);
    (void)vcl::FormatFloat(pattern, v);
    if (std::isfinite(v) && std::fabs(v) < 3e6) (void)vcl::FormatDateTime(pattern, v);
    (void)vcl::FloatToStrF(v, vcl::ffGeneral, 7, 0);
    (void)vcl::FloatToStrF(v, vcl::ffNumber, 18, static_cast<int>(data[0] % 20));
    try {
      (void)vcl::Format(pattern, {v, static_cast<int>(i), "s"});
    } catch (const vcl::EConvertError&) {
    }
  }
  return 0;
}

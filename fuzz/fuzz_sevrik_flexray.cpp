// The FlexRay read-stream walk on arbitrary bytes, as a hostile library would return them: every
// record stays inside the stream and its payload, the rest of the payload is 0xFF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FlexRayCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t consumed = 0;
  sevrik::WalkFlexRayStream(data, size, [&](const FlexRayTraceRecord& r) {
    consumed += 8 + r.Length;
    if (consumed > size || r.Length > 254) std::abort();
    for (size_t i = r.Length; i < sizeof r.Payload; ++i)
      if (r.Payload[i] != 0xFF) std::abort();
  });
  return 0;
}

// The bus driver's frame codecs on arbitrary frames: ISO 15765-2 reassembly into the 8192-byte
// message area and J1939 transport reassembly, as a hostile peer would feed them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "IsoTpCodec.h"
#include "J1939Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t area[8192];
  sevrik::isotp::Reassembly iso(area, sizeof area);
  sevrik::j1939::TransportReceive tp;
  static uint8_t message[sevrik::j1939::kMaxTransportSize];
  bool inTransport = false;
  for (size_t at = 0; at + 8 <= size; at += 8) {
    const uint8_t* frame = data + at;
    const auto step = iso.Feed(frame, 8);
    if (iso.FramesKept() * 8 > static_cast<int32_t>(sizeof area)) std::abort();
    if (step == sevrik::isotp::Reassembly::Step::Done && iso.Length() > 0xFF &&
        iso.Length() > iso.FramesKept() * 8)
      std::abort();
    if (frame[0] == 0x10 || frame[0] == 0x20) {
      inTransport = tp.Begin(frame, message, sizeof message);
      if (inTransport && tp.Size() > sevrik::j1939::kMaxTransportSize) std::abort();
    } else if (inTransport) {
      tp.Feed(frame);
    }
  }
  return 0;
}

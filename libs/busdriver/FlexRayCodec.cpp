/*
 * Converts between host data and the byte layouts of the FlexRay library: a configuration file
 * becomes an 80-byte block, and a message record becomes a request frame. Both functions write
 * only to the caller's buffer and keep no state.
 */
#include "FlexRayCodec.h"

namespace sevrik {

namespace {
constexpr uint8_t kDiagnosticService = 0x23;  // read memory by address
}  // namespace

void FlexRayBlockFromFile(const uint8_t* file, size_t size, uint8_t block[80]) {
  std::memset(block, 0, 80);
  for (size_t w = 0; w < 20; ++w) {
    // Bytes past the end stay 0: a 42-byte file fills half of word 10. File bytes 01 02 03 04 land
    // in the block as 04 03 02 01.
    uint8_t word[4] = {};
    for (size_t i = 0; i < 4; ++i)
      if (4 * w + i < size) word[i] = file[4 * w + i];
    orv::StoreBE32(block + 4 * w, orv::LoadLE<uint32_t>(word));
  }
}

size_t BuildFlexRayRequest(const BusMessageRecord& rec, uint8_t out[kFlexRayRequestMax]) {
  const auto target = static_cast<uint32_t>(rec.TransmitId);
  const auto source = static_cast<uint32_t>(rec.ReplyId);
  const uint8_t* d = rec.Data;
  size_t n = 0;
  out[n++] = static_cast<uint8_t>(target >> 8);
  out[n++] = static_cast<uint8_t>(target);
  out[n++] = static_cast<uint8_t>(source >> 8);
  out[n++] = static_cast<uint8_t>(source);
  out[n++] = 0x40;
  auto put = [&](std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) out[n++] = b;
  };
  switch (d[0]) {
    case 0x14:
      // The leading number counts the bytes after it: here 7, the service and six data bytes.
      put({7, kDiagnosticService, d[0], d[1], d[2], d[3], d[4], d[5]});
      break;
    case 0x24:
      put({8, kDiagnosticService, d[0], d[1], d[2], d[3], d[4], d[5], d[6]});
      break;
    case 0x34:
      put({9, kDiagnosticService, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]});
      break;
    case 0x44:
      put({10, kDiagnosticService, d[0], d[1], d[2], d[3], d[4], 0, d[5], d[6], d[7]});
      break;
    case 0x54:
      // Longest case: 13 bytes after the 5 of the header make 18, exactly kFlexRayRequestMax. 16,
      // 10 opens an ISO-TP first frame announcing 10 bytes; six follow, then 0x21 starts the
      // consecutive frame with the other four.
      put({16, 10, kDiagnosticService, 0x44, d[1], d[2], d[3], d[4], 0x21, 0, d[5], d[6], d[7]});
      break;
    default:
      put({d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]});
      break;
  }
  return n;
}

}  // namespace sevrik

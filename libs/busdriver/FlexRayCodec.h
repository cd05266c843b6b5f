// The FlexRay byte layouts of the logger's pass-through library as functions over bytes: the
// configuration block from its file, the request frame of a send, and the walk over a read
// stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "BusRecords.h"

namespace sevrik {

// The configuration block from a configuration file's bytes: 20 words stored least significant
// byte first, written into the block most significant byte first; words past the file's end 0.
void FlexRayBlockFromFile(const uint8_t* file, size_t size, uint8_t block[80]);

// The request frame a FlexRay send carries for a record (at most kFlexRayRequestMax bytes);
// its length.
inline constexpr size_t kFlexRayRequestMax = 18;
size_t BuildFlexRayRequest(const BusMessageRecord& rec, uint8_t out[kFlexRayRequestMax]);

// Walks a read stream: each whole entry (8 header bytes and at most 254 payload bytes, all inside
// the n bytes) becomes a trace record handed to take; a cut or oversized entry ends the walk. The
// number of records.
template <class Take>
int WalkFlexRayStream(const uint8_t* p, size_t n, Take take) {
  int records = 0;
  size_t at = 0;
  while (at + 8 <= n) {
    const uint8_t length = p[at + 2];
    if (length > 254 || at + 8 + length > n) break;
    FlexRayTraceRecord r;
    std::memset(&r, 0, sizeof r);
    r.Id = static_cast<uint32_t>(p[at] << 8 | p[at + 1]);
    std::memset(r.Payload, 0xFF, sizeof r.Payload);
    std::memcpy(r.Payload, p + at + 8, length);
    r.TimeMs = orv::LoadBE32(p + at + 4);
    r.Length = length;
    r.Info = p[at + 3];
    r.AdapterType = orv::kAdapterLoggerFlexRay;
    take(r);
    ++records;
    at += 8 + length;
  }
  return records;
}

}  // namespace sevrik

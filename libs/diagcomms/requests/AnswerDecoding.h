// What the request engine makes of the driver's answers: the ISO 15765-2 answer stored in the
// host's request record, the J1939 result stored likewise, and the seed buffer that security
// access hands to the key computation. Pure functions of their inputs, so bad answers can be
// fed to them directly.
#pragma once

#include <cstdint>
#include <optional>

#include "BusRecords.h"
#include "Halcomb.h"
#include "SerialCommands.h"

namespace halcomb {

inline constexpr std::size_t kRequestArea = 2048;  // request data area and payload copy
inline constexpr int kSlotBytes = 12;              // one received frame in AnswerFrames

// The message record filled from the request record (adapter, channel, identifiers, time-out
// from TimeoutOrStatus, caller tag); its header and the first zeroBytes data bytes zeroed.
void FillMessage(BusMessageRecord& m, const DiagnosticRequestRecord& rec, std::size_t zeroBytes);

enum class AnswerKind : uint8_t {
  FlowControl,  // a flow-control frame came back; stored, AnswerLength 0
  Pending,      // 7F sid 78: nothing stored, wait again
  Single,       // a single frame stored (positive or negative)
  MultiFrame,   // a whole multi-frame answer stored
  ShortFirst,   // a first frame announcing 5 bytes or fewer: nothing stored, wait again
  Incomplete,   // fewer frames than the first frame announced: nothing stored
};

// Decodes the answer the driver left in msg (Data, Length, TimeStamp) into rec; only Single,
// MultiFrame and FlowControl write anything. Never reads past the frames the driver delivered.
AnswerKind StoreAnswer(const BusMessageRecord& msg, DiagnosticRequestRecord& rec);

// The J1939 result of driver result r with the message now in msg, stored in rec. A refusal
// (255, or the negative acknowledgement 0xE8, with data byte 0 equal to 1) gives 255 and status
// 255; 0 stores nothing; with storeAll false only r = 1 is stored (memory reads).
uint8_t StoreJ1939Answer(uint8_t r, const BusMessageRecord& msg, DiagnosticRequestRecord& rec,
                         bool storeAll);

struct SeedBuffer {
  Bytes bytes;                    // what the key computation reads (at least seedSize bytes)
  uint8_t seedSize = 0;           // the size handed to it
  uint8_t keyLengthByte = 0;      // single key frame's length byte, before the key length is known
  bool keyLengthFromKey = false;  // other key modes: key length + 2
};

// Seed buffer of a positive seed answer now in rec, for level P0, key mode P1 and P2 prefix bytes
// from P3 on (payload is the 2048-byte payload copy). Empty when the answer holds no seed that
// fits: L < 2, a single-frame seed past the six answer bytes, prefix and seed above 30 bytes.
std::optional<SeedBuffer> BuildSeedBuffer(const DiagnosticRequestRecord& rec,
                                          const uint8_t* payload);

}  // namespace halcomb

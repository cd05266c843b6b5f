// Per-link state of the two serial links, fields in the device's order. Pointers make it larger
// than the device's 364 bytes on this build; nothing relies on its size.
#pragma once

#include <cstdint>

namespace yarrin {

inline constexpr int kLinkBufferSize = 150;
inline constexpr int kMaxFrameLength = 127;

struct LinkContext {
  uint8_t lastCount;
  uint32_t gapStart;
  uint8_t idlePeriods;
  uint8_t receiveError;  // 0 none, 1 a gap is being timed, 2 broken
  uint8_t active;
  uint8_t resetPending;
  uint8_t replyReceived;
  uint8_t* payload;
  uint32_t resetStamp;
  uint32_t gapCheck;
  uint8_t header;
  uint32_t transmitStart;
  uint8_t transmitBuffer[kLinkBufferSize];
  uint8_t transmitIndex;
  uint8_t transmitLength;  // bit 7 direction, bits 0..6 length so far
  uint8_t* transmitPointer;
  uint32_t lastFrameTime;
  uint8_t goodFrames;
  uint8_t lastFrameGood;
  uint8_t payloadLength;
  uint8_t receiveBuffer[kLinkBufferSize];
  uint8_t receivedCount;
  uint8_t expectedLength;
  uint8_t* receivePointer;
};

inline constexpr uint8_t kReceiveBroken = 2;

}  // namespace yarrin

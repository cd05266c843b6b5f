// The logger's pass-through command frames as the library and the logger's J2534 firmware both
// speak them: frame markers, command codes, size limits, and the choices the logger makes (filter
// identifiers, FlexRay channel numbers) that tests of both sides rely on.
//
// Request: L, 'H', code, sequence, payload, 8-bit sum of offsets 1..L-2. Short reply: length,
// sequence, command byte, status, values, sum. Long reply: 16-bit length T (big-endian), sequence
// (0xFF in a FlexRay continuation frame), 'H', status, T - 6 payload bytes, sum.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lunvar {

inline constexpr uint8_t kFrameMarker = 0x48;  // 'H'
inline constexpr uint8_t kContinuationSequence = 0xFF;
inline constexpr uint8_t kErrorAnswer = 0xFF;  // offset 2 of a refused configuration read

enum Command : uint8_t {
  kCmdOpen = 1,
  kCmdClose = 2,
  kCmdConnect = 3,
  kCmdDisconnect = 4,
  kCmdReadMsgs = 5,
  kCmdWriteMsg = 6,
  kCmdStartFilter = 9,
  kCmdStopFilter = 10,
  kCmdClearBuffer = 14,
  kCmdGetLoopback = 15,
  kCmdSetDataRate = 16,
  kCmdGetDataRate = 17,
  kCmdSetLoopback = 18,  // the code the logger takes for setting LOOPBACK
  kCmdKeepAlive = 32,
  kCmdFrWriteMsg = 34,
  kCmdFrReadMsgs = 35,
  kCmdFrStart = 36,
  kCmdFrStop = 37,
  kCmdFrDisconnect = 38,
  kCmdFrSetSlot = 39,
  kCmdFrClearBuffer = 40,
  kCmdFrDiagSlot = 41,
  kCmdFrDiagRxSlot = 42,
};

// Raw queries: length 4, code, sub-code, sum of code and sub-code.
inline constexpr uint8_t kSerialQuery[4] = {0x04, 0xBC, 0x02, 0xBE};
inline constexpr uint8_t kInfoQuery[4] = {0x04, 0xDC, 0x00, 0xDC};
// The serial text sits at offsets 9 to 14 of the serial reply.
inline constexpr size_t kSerialOffset = 9;
inline constexpr size_t kSerialLength = 6;

// Long-reply status bytes.
inline constexpr uint8_t kReplyData = 0;
inline constexpr uint8_t kReplyNoData = 16;
inline constexpr uint8_t kReplyMore = 17;

inline constexpr size_t kShortReplyMost = 64;
inline constexpr size_t kLongReplyCap = 12288;  // a longer announced T is read to this length
inline constexpr size_t kMessageRecordBytes = 17;
inline constexpr size_t kFlexRayConfigBytes = 80;
inline constexpr size_t kFlexRayWriteMost = 240;  // 15 + 240 fits the length byte

// Choices of the logger's firmware.
inline constexpr uint32_t kFirstFilterId = 1;         // filter IDs count up per channel from here
inline constexpr uint32_t kFlexRayFirstChannel = 16;  // FlexRay connects get 16, then 17, ...
inline constexpr uint32_t kFlexRayChannels = 2;

// 8-bit wrap-around sum.
inline uint8_t FrameChecksum(const uint8_t* p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + p[i]);
  return s;
}

}  // namespace lunvar

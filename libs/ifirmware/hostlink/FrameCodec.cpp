/*
 * Checks received bytes against their own length byte and checksum and builds outgoing frames in
 * the same format. Both directions use the same modulo-256 sum, and nothing is remembered between
 * calls.
 */
#include "hostlink/FrameCodec.h"

#include "hostlink/LinkContext.h"

namespace yarrin {

uint8_t FrameSum(const uint8_t* bytes, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

FrameState CheckFrame(const uint8_t* bytes, size_t count) {
  if (count < 2) return FrameState::Incomplete;
  const size_t length = bytes[0] & kLengthMask;
  if (length < kMinFrameLength || count > length || count > size_t(kMaxFrameLength))
    return FrameState::Broken;
  if (count < length) return FrameState::Incomplete;
  // The sum starts after the length byte and stops before the checksum: for 03 28 28 the length is
  // 3, one byte is summed, and 28 matches the last byte.
  return FrameSum(bytes + 1, length - 2) == bytes[length - 1] ? FrameState::Good
                                                              : FrameState::BadSum;
}

std::vector<uint8_t> EncodeFrame(uint8_t code, bool direction, const std::vector<uint8_t>& data) {
  if (data.size() > size_t(kMaxReplyData)) return {};
  std::vector<uint8_t> f;
  f.push_back(static_cast<uint8_t>((direction ? kDirectionFlag : 0) | (data.size() + 3)));
  f.push_back(HeaderOf(code));
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(FrameSum(f.data() + 1, f.size() - 1));
  return f;
}

}  // namespace yarrin

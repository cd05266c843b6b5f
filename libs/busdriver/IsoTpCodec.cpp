#include "IsoTpCodec.h"

#include <cstring>

namespace sevrik::isotp {

bool Segmenter::Begin(uint8_t lead, const uint8_t* data, int32_t length, bool extended) {
  if (length < 0 || length + 1 > kMaxMessageLength || (length > 0 && !data)) return false;
  data_ = data;
  length_ = length;
  lead_ = lead;
  extended_ = extended;
  index_ = extended ? 4 : 5;
  sequence_ = 0x20;
  return true;
}

void Segmenter::FirstFrame(uint8_t out[8]) const {
  std::memset(out, 0, 8);
  const int32_t announced = length_ + 1;
  out[0] = static_cast<uint8_t>(0x10 | ((announced >> 8) & 0x0F));
  out[1] = static_cast<uint8_t>(announced & 0xFF);
  out[2] = lead_;
  const int32_t first = extended_ ? 4 : 5;
  for (int32_t i = 0; i < first && i < length_; ++i) out[3 + i] = data_[i];
}

bool Segmenter::NextConsecutive(uint8_t out[8]) {
  if (index_ >= length_) return false;
  std::memset(out, 0, 8);
  sequence_ = sequence_ == 0x2F ? 0x20 : static_cast<uint8_t>(sequence_ + 1);
  out[0] = sequence_;
  const int32_t per = extended_ ? 6 : 7;
  for (int32_t i = 0; i < per && index_ < length_; ++i) out[1 + i] = data_[index_++];
  return true;
}

Reassembly::Step Reassembly::Feed(const uint8_t frame[8], uint8_t /*dlc*/) {
  const auto b = static_cast<int8_t>(frame[0]);
  if (b >= 0x10 && b <= 0x1F) {
    const int32_t announced = (frame[0] & 0x0F) * 256 + frame[1];
    if (announced < 8 || frames_ == 0) return Step::Ignored;  // a first frame carries 8 or more
    // A first frame always starts the message again, so a peer repeating it cannot push the
    // frames past the area.
    std::memcpy(area_, frame, 8);
    kept_ = 1;
    length_ = 8;
    expected_ = announced;
    received_ = 6;
    return Step::SendFlowControl;
  }
  if (b < 0x08 || frame[0] == 0x30) {
    if (frames_ == 0) return Step::Overflow;
    std::memcpy(area_, frame, 8);
    kept_ = 1;
    length_ = frame[0];
    expected_ = 0;
    return Step::Done;
  }
  if (expected_ == 0) {
    // Outside a message only a flow-control frame (a wait, 0x31 ...) is an answer; other
    // consecutive frames have no first frame and are dropped.
    if ((frame[0] & 0xF0) != 0x30 || frames_ == 0) return Step::Ignored;
    std::memcpy(area_, frame, 8);
    kept_ = 1;
    length_ = 8;
    return Step::Done;
  }
  if (static_cast<size_t>(kept_) >= frames_) return Step::Overflow;
  std::memcpy(area_ + 8 * kept_, frame, 8);
  ++kept_;
  length_ += 8;
  received_ += 7;
  if (received_ >= expected_) {
    expected_ = 0;
    return Step::Done;
  }
  return Step::More;
}

}  // namespace sevrik::isotp

// ISO 15765-2 segmentation and reassembly as functions over bytes, without I/O: the message layer
// (IsoTp.cpp) and the families move the frames these produce and consume.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sevrik::isotp {

// Largest message a first frame can announce (12-bit length).
inline constexpr int32_t kMaxMessageLength = 0xFFF;

// Cuts a request of one lead byte plus `length` data bytes into a first frame and consecutive
// frames. Normal addressing: 8 frame bytes (first frame: PCI, length, lead, data 0..4; then 7 data
// bytes per consecutive frame). Extended addressing: the 7 bytes behind the target-address byte
// (first frame: PCI, length, lead, data 0..3; then 6 data bytes per consecutive frame), the
// announced length counting the lead byte. Sequence bytes run 0x21 .. 0x2F, 0x20, 0x21 ...
class Segmenter {
 public:
  // False when the message cannot be announced (length below 0 or message above 4095 bytes).
  bool Begin(uint8_t lead, const uint8_t* data, int32_t length, bool extended);
  // The first frame's bytes (8 normal, 7 extended; the rest zero).
  void FirstFrame(uint8_t out[8]) const;
  // Next consecutive frame into out (unused bytes zero); false when the data is exhausted.
  bool NextConsecutive(uint8_t out[8]);
  int32_t FrameBytes() const { return extended_ ? 7 : 8; }

 private:
  const uint8_t* data_ = nullptr;
  int32_t length_ = 0;
  int32_t index_ = 0;
  uint8_t lead_ = 0;
  uint8_t sequence_ = 0x20;
  bool extended_ = false;
};

// The flow-control frame a receiver answers a first frame with: clear to send, no block limit,
// no separation time.
inline constexpr uint8_t kFlowControlClearToSend[8] = {0x30, 0, 0, 0, 0, 0, 0, 0};

// Collects the frames of a reply as the driver reports them to its host: every frame of the
// message kept whole (8 bytes with its protocol byte) one after another in the caller's area.
class Reassembly {
 public:
  enum class Step : uint8_t {
    Ignored,          // the frame does not belong to a message in progress
    SendFlowControl,  // a first frame: answer it with kFlowControlClearToSend
    More,             // a consecutive frame was taken; more are due
    Done,             // the reply is complete (Length() and the area hold it)
    Overflow,         // the area is full before the message completed: the read fails
  };

  // area: where the frames go, room bytes (a multiple of 8 is used).
  Reassembly(uint8_t* area, size_t room) : area_(area), frames_(room / 8) {}

  Step Feed(const uint8_t frame[8], uint8_t dlc);
  // Reply length as the host sees it: a single frame's first byte, else 8 per frame kept.
  int32_t Length() const { return length_; }
  int32_t FramesKept() const { return kept_; }
  bool InMessage() const { return expected_ > 0; }

 private:
  uint8_t* area_;
  size_t frames_;
  int32_t kept_ = 0;
  int32_t length_ = 0;
  int32_t expected_ = 0;  // announced message length (0: no first frame seen)
  int32_t received_ = 0;
};

}  // namespace sevrik::isotp

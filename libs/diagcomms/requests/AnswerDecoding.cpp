#include "AnswerDecoding.h"

#include <algorithm>
#include <cstring>

namespace halcomb {

namespace {

constexpr std::size_t kFramesAt = orv::kReceivedFrameOffset - 5;  // 20053: AnswerFrames
constexpr int kSeedRoom = 30;

uint8_t* Frames(DiagnosticRequestRecord& rec) { return rec.AnswerFrames; }

}  // namespace

void FillMessage(BusMessageRecord& m, const DiagnosticRequestRecord& rec, std::size_t zeroBytes) {
  std::memset(&m, 0, offsetof(BusMessageRecord, Data));
  std::memset(m.Data, 0, std::min(zeroBytes, sizeof m.Data));
  m.AdapterType = rec.AdapterType;
  m.Channel = rec.Channel;
  m.TransmitId = rec.TransmitId;
  m.ReplyId = rec.ReplyId;
  m.FlowControlId = rec.FlowControlId;
  m.TimeoutMs = rec.TimeoutOrStatus;
  m.Tag = rec.CallerTag;
}

AnswerKind StoreAnswer(const BusMessageRecord& msg, DiagnosticRequestRecord& rec) {
  static_assert(offsetof(DiagnosticRequestRecord, AnswerFrames) == kFramesAt);
  const uint8_t* d = msg.Data;
  if (d[0] == 0x30) {
    std::memset(Frames(rec), 0, 5);
    std::memcpy(rec.AnswerData, d + 2, 6);
    std::memcpy(Frames(rec) + 5, d, 8);
    rec.AnswerTimeStamp = msg.TimeStamp;
    rec.AnswerLength = 0;
    return AnswerKind::FlowControl;
  }
  if ((d[0] & 0xF0) == 0x10) {
    const int total = (d[0] & 0x0F) * 256 + d[1];
    if (total <= 5) return AnswerKind::ShortFirst;
    // Eight bytes per delivered frame; a driver that reports a frame's own length delivered one.
    const int32_t length = msg.Length;
    const int maxFrames = static_cast<int>(sizeof msg.Data / 8);
    const int frames = std::clamp(length / 8, 1, maxFrames);
    if (5 + 7 * (frames - 1) < total - 1) return AnswerKind::Incomplete;
    rec.AnswerLength = total;
    rec.AnswerTimeStamp = msg.TimeStamp;
    std::memcpy(rec.AnswerData, d + 3, 5);
    constexpr int kSlots = static_cast<int>(sizeof rec.AnswerFrames / kSlotBytes);
    for (int i = 0; i < frames && i < kSlots; ++i) {
      const uint8_t* f = d + 8 * i;
      uint8_t* slot = Frames(rec) + kSlotBytes * i;
      std::memset(slot, 0xFF, 4);
      std::memcpy(slot + 4, f, 8);
      if (i == 0) continue;
      std::memcpy(rec.AnswerData + 5 + 7 * (i - 1), f + 1, 7);
      if (5 + 7 * i >= total - 1) break;
    }
    rec.TimeoutOrStatus = 0;
    return AnswerKind::MultiFrame;
  }
  if (d[1] == 0x7F && d[3] == 0x78) return AnswerKind::Pending;
  const int32_t status = d[1] == 0x7F ? d[3] : 0;
  rec.TimeoutOrStatus = status;
  rec.AnswerLength = d[0];
  std::memset(Frames(rec), static_cast<uint8_t>(status), 5);
  rec.AnswerTimeStamp = msg.TimeStamp;
  std::memcpy(rec.AnswerData, d + 2, 6);
  std::memcpy(Frames(rec) + 5, d, 8);
  return AnswerKind::Single;
}

uint8_t StoreJ1939Answer(uint8_t r, const BusMessageRecord& msg, DiagnosticRequestRecord& rec,
                         bool storeAll) {
  rec.TimeoutOrStatus = 0;
  if (r == 0) return 0;
  // The driver reports a negative acknowledgement under its parameter group's format (0xE8).
  if ((r == 255 || r == 0xE8) && msg.Data[0] == 1) {
    rec.TimeoutOrStatus = 255;
    return 255;
  }
  if (r == 255) return 255;
  if (!storeAll && r != 1) return r;
  const int32_t length =
      std::clamp<int32_t>(orv::ByValue(msg.Length), 0, static_cast<int32_t>(sizeof msg.Data));
  rec.AnswerLength = length;
  rec.AnswerTimeStamp = msg.TimeStamp;
  std::memcpy(rec.AnswerData, msg.Data, static_cast<std::size_t>(length));
  if (length <= 8)
    std::memcpy(reinterpret_cast<uint8_t*>(&rec) + orv::kReceivedFrameOffset, msg.Data,
                static_cast<std::size_t>(length));
  return r;
}

std::optional<SeedBuffer> BuildSeedBuffer(const DiagnosticRequestRecord& rec,
                                          const uint8_t* payload) {
  const uint8_t level = payload[0], mode = payload[1], prefix = payload[2];
  const bool multiAnswer = rec.AnswerFrames[4] >= 0x10;  // byte 20057: a first frame's control
  const int32_t L = rec.AnswerLength;
  if (L < 2) return std::nullopt;
  const int seed = L - 2;  // AnswerData bytes 1 to L - 2
  if (!multiAnswer && seed > 5) return std::nullopt;
  const int lead = mode == 0 ? 0 : prefix;
  if (lead + seed > kSeedRoom) return std::nullopt;
  SeedBuffer out;
  const uint8_t* s = rec.AnswerData + 1;
  bool multi = multiAnswer;
  switch (mode) {
    case 0:
      out.bytes.assign(s, s + seed);
      out.keyLengthByte = level == 1 ? 5 : 4;
      break;
    case 1:
      out.bytes.assign(payload + 3, payload + 3 + prefix);
      if (multiAnswer)
        out.bytes.insert(out.bytes.end(), s, s + seed);
      else
        for (int i = seed; i > 0; --i) out.bytes.push_back(s[i - 1]);
      out.keyLengthByte = 5;
      break;
    case 2:
      out.bytes.assign(prefix, 0);
      out.bytes.insert(out.bytes.end(), s, s + seed);
      out.keyLengthByte = 4;
      break;
    default:
      out.bytes.assign(prefix, 0);
      out.bytes.insert(out.bytes.end(), s, s + seed);
      out.keyLengthFromKey = true;
      multi = true;
      break;
  }
  if (multi) {
    out.seedSize = static_cast<uint8_t>(out.bytes.size());
  } else {
    // A single-frame seed is always handed over as five bytes, zero-padded.
    out.seedSize = 5;
    if (out.bytes.size() < 5) out.bytes.resize(5, 0);
  }
  return out;
}

}  // namespace halcomb

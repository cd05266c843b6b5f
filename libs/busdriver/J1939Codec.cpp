/*
 * Sorts received J1939 frames, builds the answers to connection-management frames and puts
 * transport messages together without touching a bus. A transfer starts with Begin, which reads
 * the announced size, and then takes its data frames one by one through Feed. SourceTable keeps,
 * for each source address, the size it announced first.
 */
#include "J1939Codec.h"

#include <cstring>

namespace sevrik::j1939 {

uint8_t Classify(uint32_t id, int32_t transmitId, int32_t flowControlId) {
  const uint8_t pf = PduFormat(id);
  if (pf == kPfAcknowledge || pf == kPfTransportData || pf == kPfConnection) return pf;
  const uint32_t bits = IdPgnBits(id);
  return (bits == static_cast<uint32_t>(transmitId) || bits == static_cast<uint32_t>(flowControlId))
             ? 1
             : 0;
}

bool BuildConnectionReply(const uint8_t cm[8], uint32_t cmId, uint8_t control, uint32_t* id,
                          uint8_t out[8]) {
  if (cm[0] == 0xFF) return false;
  out[0] = control;
  std::memcpy(out + 1, cm + 1, 7);
  *id = 0x1CEC0000u + (static_cast<uint32_t>(SourceAddress(cmId)) << 8) + DestinationByte(cmId);
  return true;
}

bool TransportReceive::Begin(const uint8_t cm[8], uint8_t* area, size_t room) {
  const uint32_t size = cm[1] | (cm[2] << 8);
  size_ = 0;
  stored_ = 0;
  next_ = 1;
  if (size == 0 || size > kMaxTransportSize || size > room) return false;
  area_ = area;
  size_ = size;
  packets_ = cm[3];
  pgn_ = cm[5] | (cm[6] << 8);
  return true;
}

TransportReceive::Step TransportReceive::Feed(const uint8_t frame[8]) {
  // A transfer that went wrong once stays failed.
  if (size_ == 0 || stored_ >= size_ || frame[0] != next_) {
    size_ = 0;
    return Step::Failed;
  }
  // With 10 bytes announced, packet 2 lands at offset 7 and copies 3 bytes, so the padding behind
  // the message never reaches the area.
  const uint32_t at = (next_ - 1) * 7;
  const uint32_t n = size_ - at < 7 ? size_ - at : 7;
  std::memcpy(area_ + at, frame + 1, n);
  stored_ = at + n;
  ++next_;
  return stored_ >= size_ ? Step::Done : Step::More;
}

// Has to run before the first Record: a free entry is marked by 0xFF, and a zeroed one would count
// as used.
void SourceTable::Clear() {
  for (auto& e : entries_) e = Entry{0xFF, 0, 0};
}

bool SourceTable::Record(uint8_t address, uint16_t size) {
  if (address >= kEntries) return false;
  Entry& e = entries_[address];
  if (e.address != 0xFF) return false;
  e.address = address;
  e.size = size;
  return true;
}

bool SourceTable::AnyUsed() const {
  for (int i = 0; i < kEntries; ++i)
    if (Used(i)) return true;
  return false;
}

}  // namespace sevrik::j1939

// SAE J1939 frame classification, transport-protocol reassembly, connection-management replies and
// the source-address table, as functions over bytes without I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sevrik::j1939 {

inline constexpr uint8_t kPfAcknowledge = 0xE8;
inline constexpr uint8_t kPfTransportData = 0xEB;
inline constexpr uint8_t kPfConnection = 0xEC;
inline constexpr uint32_t kPgnDm1 = 0xFECA;
inline constexpr uint8_t kRequestToSend = 0x10;
inline constexpr uint8_t kClearToSend = 0x11;
inline constexpr uint8_t kEndOfMessage = 0x13;
inline constexpr uint8_t kBroadcast = 0x20;
// Largest transport message: 255 packets of 7 bytes.
inline constexpr uint32_t kMaxTransportSize = 1785;

inline uint8_t PduFormat(uint32_t id) { return static_cast<uint8_t>(id >> 16); }
inline uint8_t SourceAddress(uint32_t id) { return static_cast<uint8_t>(id); }
inline uint8_t DestinationByte(uint32_t id) { return static_cast<uint8_t>(id >> 8); }
inline uint32_t IdPgnBits(uint32_t id) { return (id >> 8) & 0xFFFF; }
// Three little-endian bytes: a PGN as a request or a connection-management frame carries it.
inline uint32_t Pgn24(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }

// Classification of a received frame: 0xE8, 0xEB, 0xEC for those PDU formats; otherwise 1 when
// identifier bits 8 to 23 equal transmitId or flowControlId, else 0.
uint8_t Classify(uint32_t id, int32_t transmitId, int32_t flowControlId);

// Reply to a connection-management frame cm (8 bytes, from peer to destination): the control
// byte followed by cm's bytes 1 to 7, sent from destination back to the peer. False (nothing to
// send) when cm's byte 0 is 0xFF.
bool BuildConnectionReply(const uint8_t cm[8], uint32_t cmId, uint8_t control, uint32_t* id,
                          uint8_t out[8]);
// Identifier under which the transport data of a connection from cmId arrives.
inline uint32_t TransportDataId(uint32_t cmId) {
  return 0x18EB0000u + (static_cast<uint32_t>(DestinationByte(cmId)) << 8) + SourceAddress(cmId);
}

// Reassembly of one transport message (RTS/CTS or BAM) announced by a connection-management frame.
// A message is complete only when its packets 1 to N arrived in that order; any other sequence
// number fails the transfer.
class TransportReceive {
 public:
  enum class Step : uint8_t { Failed, More, Done };
  // Refuses (false) a size of 0, above kMaxTransportSize or above the room of the area.
  bool Begin(const uint8_t cm[8], uint8_t* area, size_t room);
  // One transport-data frame: sequence number and 7 bytes. After a failure every frame fails.
  Step Feed(const uint8_t frame[8]);
  uint32_t Size() const { return size_; }
  uint8_t Packets() const { return packets_; }
  uint32_t Pgn() const { return pgn_; }

 private:
  uint8_t* area_ = nullptr;
  uint32_t size_ = 0;
  uint32_t stored_ = 0;
  uint32_t next_ = 1;  // the sequence number due next
  uint8_t packets_ = 0;
  uint32_t pgn_ = 0;
};

// Source addresses that announced a connection or a diagnostic message: 249 entries (0 to 248);
// address 0xFF marks a free entry. Addresses 249 to 255 have no entry and are ignored.
class SourceTable {
 public:
  static constexpr int kEntries = 249;
  struct Entry {
    uint8_t address;
    uint8_t spare;
    uint16_t size;
  };
  void Clear();
  // Enters the address with the announced size when its entry is free; false when ignored.
  bool Record(uint8_t address, uint16_t size);
  const Entry& At(int i) const { return entries_[i]; }
  bool Used(int i) const { return entries_[i].address != 0xFF; }
  bool AnyUsed() const;

 private:
  Entry entries_[kEntries];
};

}  // namespace sevrik::j1939

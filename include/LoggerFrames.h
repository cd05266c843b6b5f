// Command frames of the Lunvar logger's communication firmware, as Gorvale sends them and the
// simulated logger decodes them. Multi-byte fields are most significant byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::logger {

using Frame4 = std::array<uint8_t, 4>;

inline constexpr Frame4 kSerialQuery = {0x04, 0xBC, 0x02, 0xC2};
inline constexpr Frame4 kHardwareQuery = {0x04, 0x94, 0x98, 0x00};
inline constexpr Frame4 kCapabilityQuery = {0x15, 0xBC, 0x02, 0xD3};
inline constexpr Frame4 kAbort = {0x04, 0x8C, 0x00, 0x00};
inline constexpr Frame4 kSecondaryChecksumQuery = {0x04, 0x88, 0x00, 0x00};
inline constexpr Frame4 kMainChecksumQuery = {0x04, 0x90, 0x00, 0x00};
inline constexpr Frame4 kEnterSecondary = {0x04, 0x84, 0x00, 0x00};
inline constexpr Frame4 kFinishMain = {0x04, 0x7C, 0x33, 0xB3};
inline constexpr Frame4 kLiveStart = {0x04, 0xB0, 0x97, 0x47};
inline constexpr std::array<uint8_t, 7> kBlockReadStop = {0x07, 0xB0, 0x94, 0, 0, 0, 0};
inline constexpr std::array<uint8_t, 3> kRestart = {0x03, 0x62, 0x64};

inline constexpr uint8_t kSectorCommand = 0x70;
inline constexpr uint8_t kSecondaryBlockCommand = 0x78;
inline constexpr uint8_t kBlockReadCommand = 0xB0;
inline constexpr uint8_t kBlockReadRequestCode = 0x93;
inline constexpr uint8_t kAckCode = 0x28;

inline constexpr size_t kReplyAreaBytes = 512;
inline constexpr size_t kLivePacketBytes = 504;
inline constexpr size_t kMainBlockBytes = 256;
inline constexpr int kBootSectorBlocks = 32;
inline constexpr int kFlashSectorBlocks = 128;
inline constexpr uint8_t kFirstBootSector = 1, kFirstFlashSector = 4, kLastSector = 11;
// The largest data count of a calibration command (its length byte holds n + 4).
inline constexpr size_t kMaxCalibrationData = 251;

// Shortest replies that hold the bytes read from them.
inline constexpr size_t kHardwareReplyBytes = 5;
inline constexpr size_t kCapabilityReplyBytes = 8;
inline constexpr size_t kChecksumReplyBytes = 6;
inline constexpr size_t kSectorReplyBytes = 7;
inline constexpr size_t kAckReplyBytes = 4;

inline void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline uint32_t GetBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// 08 70 A3 A2 A1 A0 S K, K the low byte of the seven bytes before it.
inline std::array<uint8_t, 8> SectorQuery(uint8_t sector, uint32_t address = 0) {
  std::array<uint8_t, 8> f = {0x08, kSectorCommand, 0, 0, 0, 0, sector, 0};
  PutBE32(f.data() + 2, address);
  uint8_t k = 0;
  for (size_t i = 0; i < 7; ++i) k = static_cast<uint8_t>(k + f[i]);
  f[7] = k;
  return f;
}

// L 78 AH AL n D1..Dn with L = n + 5 (n at most 250).
inline std::vector<uint8_t> SecondaryBlock(uint16_t address, const uint8_t* data, uint8_t n) {
  std::vector<uint8_t> f = {static_cast<uint8_t>(n + 5), kSecondaryBlockCommand,
                            static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), n};
  f.insert(f.end(), data, data + n);
  return f;
}

// L A B D1..Dn K with L = n + 4 and K the low byte of A + B + D1 + ... + Dn.
inline std::vector<uint8_t> CalibrationCommand(uint8_t a, uint8_t b, const uint8_t* data,
                                               uint8_t n) {
  std::vector<uint8_t> f = {static_cast<uint8_t>(n + 4), a, b};
  f.insert(f.end(), data, data + n);
  uint8_t k = 0;
  for (size_t i = 1; i < f.size(); ++i) k = static_cast<uint8_t>(k + f[i]);
  f.push_back(k);
  return f;
}

// 10 B0 93 P Q C 00.
inline std::array<uint8_t, 16> BlockReadRequest(uint32_t p, uint32_t q, uint32_t c) {
  std::array<uint8_t, 16> f = {0x10, kBlockReadCommand, kBlockReadRequestCode};
  PutBE32(f.data() + 3, p);
  PutBE32(f.data() + 7, q);
  PutBE32(f.data() + 11, c);
  f[15] = 0;
  return f;
}

// The acknowledgement the logger sends for a block or command: 05 28 status 00 00.
inline std::vector<uint8_t> Ack(uint8_t status) { return {0x05, kAckCode, status, 0x00, 0x00}; }

}  // namespace orv::logger

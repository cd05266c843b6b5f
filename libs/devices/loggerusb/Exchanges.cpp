/*
 * Sends command frames to the logger and reads the replies over the module's own handle, which is
 * opened when needed. Frames go out through Write and replies come back through ReadReply. Queries
 * decode a single reply, while the acknowledgement and sector exchanges repeat write and reads
 * until an answer arrives or their attempts run out. g_transferStop makes reads return at once, so
 * both loops test it after a read. Hardware and sector answers are kept in g_query.
 */
#include "Exchanges.h"

#include <algorithm>
#include <cstring>

#include "Link.h"
#include "LoggerFrames.h"
#include "win/clock.h"

namespace gorvale {

namespace lf = orv::logger;

QueryState g_query;

namespace {

constexpr win::DWORD kWriteWaitMs = 2000;
constexpr int kAckAttempts = 10, kAckReads = 10;
constexpr win::DWORD kAckReadMs = 10000;
constexpr int kSectorAttempts = 20, kSectorReads = 200;
constexpr win::DWORD kSectorReadMs = 50000;
constexpr win::DWORD kChecksumReadMs = 50000;

// Writes on the module's own handle wait at most 2000 ms and count a time-out as written. Each
// write and each read of an exchange holds its own event in the transfer event slot.
bool Write(const uint8_t* frame, uint16_t length) {
  SlotEvent slot;
  return WriteBulk(OwnHandle(), frame, length, kWriteWaitMs, false, true);
}

// One read into a reply area of 512 bytes; the request never passes the area.
uint32_t ReadReply(win::DWORD timeoutMs, uint8_t* reply) {
  SlotEvent slot;
  const uint32_t request = std::min<uint32_t>(g_link.packetSize, lf::kReplyAreaBytes);
  return ReadBulk(OwnHandle(), timeoutMs, request, reply, lf::kReplyAreaBytes, true);
}

// Waits a second between request and read, then takes the checksum from bytes 2 to 5, high byte
// first. A result of 0 stands for a failed exchange as well as for a checksum of 0.
uint32_t ChecksumQuery(const lf::Frame4& frame) {
  if (!Write(frame.data(), 4)) return 0;
  win::Sleep(1000);
  uint8_t reply[lf::kReplyAreaBytes];
  if (ReadReply(kChecksumReadMs, reply) < lf::kChecksumReplyBytes) return 0;
  return lf::GetBE32(reply + 2);
}

}  // namespace

uint32_t OwnHandle() {
  if (g_link.device == usb::kNoHandle) OpenLoggerDevice();
  return g_link.device;
}

uint32_t QueryOnce(const uint8_t* frame, uint16_t length, uint32_t timeoutMs, bool writeMust,
                   uint8_t* reply) {
  if (!Write(frame, length) && writeMust) return 0;
  const uint32_t n = ReadReply(timeoutMs, reply);
  // A reply above 254 bytes is reported as none, though its bytes are already in reply.
  return n <= 254 ? n : 0;
}

uint8_t QueryHardware() {
  uint8_t reply[lf::kReplyAreaBytes];
  if (QueryOnce(lf::kHardwareQuery.data(), 4, 4000, false, reply) < lf::kHardwareReplyBytes)
    return 0xFF;
  g_query.hardwareVariant = reply[3];
  g_query.hardwarePending = reply[4];
  // Outside WinUSB the code is raised by 0x70: a reply byte of 1 gives 0x71 there and 1 under
  // WinUSB. A reply that is too short leaves g_query unchanged.
  return static_cast<uint8_t>(reply[2] + (g_link.winUsb ? 0 : 0x70));
}

uint8_t QueryCapability() {
  uint8_t reply[lf::kReplyAreaBytes];
  if (QueryOnce(lf::kCapabilityQuery.data(), 4, 1000, true, reply) < lf::kCapabilityReplyBytes)
    return 0xFF;
  return (reply[7] >> 2) & 1;
}

uint32_t QuerySecondaryChecksum() { return ChecksumQuery(lf::kSecondaryChecksumQuery); }
uint32_t QueryMainChecksum() { return ChecksumQuery(lf::kMainChecksumQuery); }

void SendAbort() {
  win::Sleep(100);
  g_transferStop = false;
  Write(lf::kAbort.data(), 4);
}

bool EnterSecondaryProgramming() { return SendAndAwaitAck(lf::kEnterSecondary.data(), 4) != 1; }

void FinishMainProgramming() { SendAndAwaitAck(lf::kFinishMain.data(), 4); }

// Gives 0 for an acknowledgement with a zero status, otherwise the status byte, and 1 when the ten
// attempts pass without a usable reply. A status of 1 therefore looks the same as no answer.
uint8_t SendAndAwaitAck(const uint8_t* frame, uint16_t length) {
  uint8_t reply[lf::kReplyAreaBytes];
  for (int attempt = 0; attempt < kAckAttempts; ++attempt) {
    Write(frame, length);
    bool again = false;
    for (int read = 0; read < kAckReads && !again; ++read) {
      const uint32_t n = ReadReply(kAckReadMs, reply);
      if (g_transferStop) {
        again = true;
        break;
      }
      // A reply too short to hold its status counts as none.
      if (n < lf::kAckReplyBytes) {
        win::Sleep(1);
        continue;
      }
      // A length that differs from byte 0 costs a short wait but does not reject the reply.
      if (n != reply[0]) win::Sleep(1);
      if (reply[1] == lf::kAckCode && reply[2] == 0 && reply[3] == 0) return 0;
      return reply[2];
    }
    win::Sleep(1);
  }
  return 1;
}

bool QuerySector(uint8_t sector) {
  // Cleared first, so a failed query does not leave the previous sector's values behind.
  g_query.sectorOffset = 0;
  g_query.sectorBlocks = 0;
  const auto frame = lf::SectorQuery(sector);
  uint8_t reply[lf::kReplyAreaBytes];
  for (int attempt = 0; attempt < kSectorAttempts; ++attempt) {
    if (!Write(frame.data(), 8)) continue;
    bool again = false;
    for (int read = 0; read < kSectorReads && !again; ++read) {
      const uint32_t n = ReadReply(kSectorReadMs, reply);
      if (g_transferStop) {
        win::Sleep(50);
        again = true;
        break;
      }
      if (n >= lf::kSectorReplyBytes) {
        g_query.sectorOffset = lf::GetBE32(reply + 2);
        g_query.sectorBlocks = reply[6];
        return true;
      }
      win::Sleep(50);
    }
    if (!again) win::Sleep(50);
  }
  // Leaves the stop flag set, so later reads return 0 until it is cleared, as SendAbort or a
  // successful open does.
  g_transferStop = true;
  return false;
}

uint8_t SendSecondaryBlock(uint16_t address, uint8_t n, const uint8_t* data) {
  const auto frame = lf::SecondaryBlock(address, data, n);
  return SendAndAwaitAck(frame.data(), static_cast<uint16_t>(frame.size()));
}

uint8_t SendRawBlock(const uint8_t* data, uint16_t length) { return SendAndAwaitAck(data, length); }

}  // namespace gorvale

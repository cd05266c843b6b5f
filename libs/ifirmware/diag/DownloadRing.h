// The download ring: host data frames go into three blocks of up to 1000 bytes, and each full
// block goes to the ECU as one RequestDownload with its TransferData requests, on the host's
// diagnostic connection (request channel 0). CRC accumulators run over the bytes written in and
// the bytes read out, so the host can check the transfer.
#pragma once

#include <cstdint>

namespace yarrin {

inline constexpr int kRingBlocks = 3;
inline constexpr uint16_t kRingBlockData = 1001;
inline constexpr uint16_t kRingMaxCapacity = 1000;
inline constexpr uint8_t kRingMaxFrame = 200;

// Block states (status bits 5-7).
inline constexpr uint8_t kBlockFull = 2;
inline constexpr uint8_t kBlockFree = 3;

// Ring flags.
inline constexpr uint8_t kKeepWriteCrc = 0x40;
inline constexpr uint8_t kKeepReadCrc = 0x80;

// Download error codes (shared with the engine).
inline constexpr uint8_t kDownloadFrameRefused = 1;
inline constexpr uint8_t kDownloadRingFull = 3;
inline constexpr uint8_t kDownloadNoBlockLength = 0x12;
inline constexpr uint8_t kDownloadBlockFailed = 0x72;

struct RingBlock {
  uint16_t readCount = 0;
  uint16_t fillCount = 0;
  uint8_t status = kBlockFree << 5;
  uint8_t data[kRingBlockData] = {};
  uint8_t State() const { return status >> 5; }
  void SetState(uint8_t s) { status = static_cast<uint8_t>((status & 0x1F) | (s << 5)); }
};

struct DownloadRing {
  uint16_t capacity = kRingMaxCapacity;
  uint8_t writeIndex = 0;
  uint8_t readIndex = 0;
  RingBlock* writeBlock = nullptr;
  RingBlock* readBlock = nullptr;
  RingBlock blocks[kRingBlocks];
  uint16_t writePosition = 0;  // into the write block's data
  uint16_t readPosition = 0;   // into the read block's data
  uint32_t writeCrc = 0xFFFFFFFF;
  uint32_t readCrc = 0xFFFFFFFF;
  uint32_t writeCrcCount = 0;
  uint32_t readCrcCount = 0;
  uint8_t flags = 0;
  // The last data frame that did not fit, and where writing resumes.
  uint8_t pending[kRingMaxFrame] = {};
  uint8_t pendingLength = 0;
  uint8_t resumeAt = 0;
  uint8_t pendingFlag = 0;
  // The download under way.
  uint32_t runningAddress = 0;
  uint8_t sequence = 0;
  uint8_t errorCode = 0;
  // Set while a block is sent: its bytes stay in the ring until the ECU accepted them.
  uint8_t holdRelease = 0;
};

DownloadRing& Ring();
void ResetDownloadRing();  // the library's load and tests

uint32_t CrcStep(uint32_t crc, uint8_t b);
void FinishCrc(uint32_t& crc);

void InitDownloadRing(uint16_t capacity);
// 1 accepted, 2 too long (nothing stored), 0 not (fully) accepted: the rest waits as pending.
uint8_t RingWrite(uint8_t n, const uint8_t* bytes);
void CloseWriteBlock();
uint8_t RingReadByte();
void RingReadBytes(uint16_t n, uint8_t* to);
uint16_t RingReadAvailable(uint16_t n, uint8_t* to);
void ReleaseReadBlock();
void FlushWriteBlock();
// Whether the write block holds no byte.
bool WriteBlockEmpty();

// From the main cycle's hand-over step: sends the read block when it is full; with none and the
// engine's end flag set, the engine goes idle. 0 when a block failed.
uint8_t PushDownloadBlock();
void PushDownloadBlockStep();
uint8_t DownloadBlock(uint16_t size);
int16_t DownloadBlockLength();
void FillTransferBytes(uint8_t n, uint16_t& remaining, uint8_t* to);
uint8_t TransferDataSingle(uint8_t n, uint16_t& remaining);
uint8_t TransferDataMulti(uint16_t n, uint16_t& remaining);

}  // namespace yarrin

#include "diag/DownloadRing.h"

#include <algorithm>
#include <cstring>

#include "can/CanController.h"
#include "diag/Diag.h"
#include "engine/Engine.h"
#include "frame/Device.h"
#include "hostlink/HostLink.h"
#include "store/Configuration.h"

namespace yarrin {

namespace {

DownloadRing gRing;

// The table of the left-shifting CRC over 0x04C11DB7 (T[1] = 0x04C11DB7).
struct CrcTable {
  uint32_t t[256];
  constexpr CrcTable() : t() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[i] = c;
    }
  }
};
constexpr CrcTable kCrc;

constexpr uint16_t kBlockLengthWait = 5000;
constexpr uint8_t kProtocolUds = 2;
constexpr uint8_t kServiceDownload = 0x34;
constexpr uint8_t kServiceTransferData = 0x36;
// UDS single frames carry the service, the block sequence counter and at most five bytes.
constexpr uint8_t kUdsSingleData = 5;
constexpr uint8_t kKwpSingleData = 6;
constexpr int kFramesPerLinkService = 9;

void ResetWriteBlock() {
  DownloadRing& r = gRing;
  r.writeBlock = &r.blocks[r.writeIndex];
  r.writeBlock->fillCount = 0;
  r.writePosition = 0;
}

void ResetReadBlock() {
  DownloadRing& r = gRing;
  r.readBlock = &r.blocks[r.readIndex];
  r.readBlock->readCount = 0;
  r.readPosition = 0;
}

SessionContext& HostContext() { return Dev().session[0]; }

void PutBigEndian(uint8_t* to, uint32_t v) {
  to[0] = static_cast<uint8_t>(v >> 24);
  to[1] = static_cast<uint8_t>(v >> 16);
  to[2] = static_cast<uint8_t>(v >> 8);
  to[3] = static_cast<uint8_t>(v);
}
uint32_t GetBigEndian(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// A TransferData request is done when it was answered and the answer was not negative.
uint8_t Accepted(uint8_t r) { return r == 1 && NegativeResponseCode() == 0 ? 1 : 0; }

// Where the read side of the block being sent stood after the last bytes the ECU accepted.
struct ReadMark {
  uint16_t readCount, readPosition;
  uint32_t crc, crcCount;
};
ReadMark MarkRead() {
  const DownloadRing& r = gRing;
  return {r.readBlock->readCount, r.readPosition, r.readCrc, r.readCrcCount};
}
void RewindRead(const ReadMark& m) {
  DownloadRing& r = gRing;
  r.readBlock->readCount = m.readCount;
  r.readPosition = m.readPosition;
  r.readCrc = m.crc;
  r.readCrcCount = m.crcCount;
}

void ServiceBothLinks() {
  Device& d = Dev();
  LinkContext* saved = d.replyContext;
  ServiceLink(d.link[0]);
  ServiceLink(d.link[1]);
  d.replyContext = saved;
}

}  // namespace

DownloadRing& Ring() { return gRing; }
void ResetDownloadRing() {
  gRing = DownloadRing{};
  InitDownloadRing(0);
}

uint32_t CrcStep(uint32_t crc, uint8_t b) { return (crc >> 8) ^ kCrc.t[((crc >> 24) ^ b) & 0xFF]; }
void FinishCrc(uint32_t& crc) { crc ^= 0xFFFFFFFFu; }

void InitDownloadRing(uint16_t capacity) {
  DownloadRing& r = gRing;
  r.pendingFlag = 0;
  r.pendingLength = 0;
  r.resumeAt = 0;
  for (int i = kRingBlocks - 1; i >= 0; --i) {
    r.writeIndex = r.readIndex = static_cast<uint8_t>(i);
    r.blocks[i].SetState(kBlockFree);
    ResetWriteBlock();
    ResetReadBlock();
  }
  r.writeCrcCount = r.readCrcCount = 0;
  r.writeCrc = r.readCrc = 0xFFFFFFFF;
  r.flags &= static_cast<uint8_t>(~(kKeepWriteCrc | kKeepReadCrc));
  r.capacity = capacity >= 1 && capacity <= kRingMaxCapacity ? capacity : kRingMaxCapacity;
}

uint8_t RingWrite(uint8_t n, const uint8_t* bytes) {
  DownloadRing& r = gRing;
  if (n > kRingMaxFrame) return 2;
  if (!r.pendingFlag) {
    std::memcpy(r.pending, bytes, n);
    r.pendingLength = n;
    r.resumeAt = 0;
  }
  r.pendingFlag = 0;
  for (uint8_t i = r.resumeAt; i < r.pendingLength; ++i) {
    RingBlock& w = *r.writeBlock;
    if (w.State() != kBlockFree) {
      if (r.errorCode == 0) r.errorCode = kDownloadRingFull;
      r.pendingFlag = 1;
      r.resumeAt = i;
      return 0;
    }
    const uint8_t b = r.pending[i];
    if (r.flags & kKeepWriteCrc) {
      r.writeCrc = CrcStep(r.writeCrc, b);
      ++r.writeCrcCount;
    }
    w.data[r.writePosition++] = b;
    if (++w.fillCount >= r.capacity) CloseWriteBlock();
  }
  r.resumeAt = 0;
  return 1;
}

void CloseWriteBlock() {
  DownloadRing& r = gRing;
  r.writeBlock->SetState(kBlockFull);
  if (r.readIndex == r.writeIndex) ResetReadBlock();
  r.writeIndex = static_cast<uint8_t>((r.writeIndex + 1) % kRingBlocks);
  if (r.blocks[r.writeIndex].State() == kBlockFree) ResetWriteBlock();
}

uint8_t RingReadByte() {
  DownloadRing& r = gRing;
  RingBlock& b = *r.readBlock;
  // Only a full block is read; a partial (flushed) block is released once its bytes are read.
  if (b.State() != kBlockFull || b.readCount >= b.fillCount) return 0;
  const uint8_t v = b.data[r.readPosition++];
  if (r.flags & kKeepReadCrc) {
    r.readCrc = CrcStep(r.readCrc, v);
    ++r.readCrcCount;
  }
  if (++b.readCount >= b.fillCount && !r.holdRelease) ReleaseReadBlock();
  return v;
}

void RingReadBytes(uint16_t n, uint8_t* to) {
  for (uint16_t i = 0; i < n; ++i) to[i] = RingReadByte();
}

// What is left unread of a full read block, at most n bytes; the read count alone marks what
// was taken, so the block is released once its last byte was read.
uint16_t RingReadAvailable(uint16_t n, uint8_t* to) {
  const RingBlock& b = *gRing.readBlock;
  if (b.State() != kBlockFull) return 0;
  const uint16_t take = std::min<uint16_t>(n, static_cast<uint16_t>(b.fillCount - b.readCount));
  RingReadBytes(take, to);
  return take;
}

void ReleaseReadBlock() {
  DownloadRing& r = gRing;
  r.readBlock->SetState(kBlockFree);
  if (r.readIndex == r.writeIndex) ResetWriteBlock();
  r.readIndex = static_cast<uint8_t>((r.readIndex + 1) % kRingBlocks);
  if (r.blocks[r.readIndex].State() == kBlockFull) ResetReadBlock();
}

bool WriteBlockEmpty() {
  const RingBlock& w = *gRing.writeBlock;
  return w.State() != kBlockFree || w.fillCount == 0;
}

// The partial block is closed in ring order, behind any full block still waiting.
void FlushWriteBlock() {
  if (WriteBlockEmpty()) return;
  CloseWriteBlock();
}

uint8_t PushDownloadBlock() {
  DownloadRing& r = gRing;
  RingBlock& b = *r.readBlock;
  uint8_t result = 1;
  if (b.State() == kBlockFull) {
    SessionContext& s = HostContext();
    s.busy = 1;
    if (!DownloadBlock(static_cast<uint16_t>(b.fillCount - b.readCount))) {
      result = 0;
      if (r.errorCode == 0) r.errorCode = kDownloadBlockFailed;
    }
    s.busy = 0;
  } else if (Engine().endFlag) {
    Engine().active = 0;
    Dev().engineState = 0;
  }
  return result;
}

void PushDownloadBlockStep() { PushDownloadBlock(); }

uint8_t DownloadBlock(uint16_t size) {
  Device& d = Dev();
  DownloadRing& r = gRing;
  SessionContext& s = HostContext();
  SessionContext* savedSession = d.currentSession;
  const uint8_t savedChannel = d.requestChannel;
  const uint8_t savedInUse = d.requestChannelInUse;
  d.currentSession = &s;
  SelectRequestChannel(0);
  d.requestChannelInUse = 1;
  // The host connection's answers come on entry 0's receive identifier, whatever was set up last.
  Can().awaitedIdentifier = s.record.receiveId;
  // The block's bytes stay in the ring while it is sent: a refused part is sent again from
  // the last byte the ECU accepted, at that byte's address.
  r.holdRelease = 1;
  ReadMark accepted = MarkRead();
  auto done = [&](uint8_t result) {
    r.holdRelease = 0;
    if (!result)
      RewindRead(accepted);
    else if (r.readBlock->readCount >= r.readBlock->fillCount)
      ReleaseReadBlock();
    d.currentSession = savedSession;
    SelectRequestChannel(savedChannel);
    d.requestChannelInUse = savedInUse;
    return result;
  };

  r.sequence = 0;
  PutBigEndian(s.downloadRecord + 4, size);
  if (s.downloadInProgress == 1) {
    PutBigEndian(s.downloadRecord, r.runningAddress);
  } else if (s.downloadInProgress == 0) {
    s.downloadInProgress = 1;
    r.runningAddress = GetBigEndian(s.downloadRecord);
  } else {
    return done(1);
  }
  if (RequestTransferSetup(kServiceDownload, s.downloadRecord) != 1) return done(0);

  uint16_t remaining = size;
  if (s.record.protocol == kProtocolUds) {
    const int16_t l = DownloadBlockLength();
    if (l < 1) {
      if (r.errorCode == 0) r.errorCode = kDownloadNoBlockLength;
      return done(0);
    }
    const uint16_t chunk = static_cast<uint16_t>(l);
    while (remaining > 0) {
      const uint16_t n = std::min(chunk, remaining);
      const uint8_t ok = n > kUdsSingleData
                             ? TransferDataMulti(n, remaining)
                             : TransferDataSingle(static_cast<uint8_t>(n), remaining);
      if (!Accepted(ok)) return done(0);
      r.runningAddress += n;
      accepted = MarkRead();
    }
    return done(1);
  }
  const uint8_t ok = size > kKwpSingleData
                         ? TransferDataMulti(size, remaining)
                         : TransferDataSingle(static_cast<uint8_t>(size), remaining);
  if (Accepted(ok)) r.runningAddress += size;
  return done(Accepted(ok));
}

int16_t DownloadBlockLength() {
  if (!PollForAnswer(kBlockLengthWait)) return 0;
  const uint8_t* a = AnswerFrame();
  if (a[1] != kServiceDownload + 0x40) return 0;
  return static_cast<int16_t>(((a[3] & 0x0F) << 8 | a[4]) - 2);
}

void FillTransferBytes(uint8_t n, uint16_t& remaining, uint8_t* to) {
  if (n < remaining) {
    RingReadBytes(n, to);
    remaining = static_cast<uint16_t>(remaining - n);
    return;
  }
  for (uint8_t i = 0; i < n; ++i) {
    if (remaining > 0) {
      to[i] = RingReadByte();
      --remaining;
    } else {
      to[i] = 0;
    }
  }
}

// With UDS the single frame carries the block sequence counter, so at most five data bytes.
uint8_t TransferDataSingle(uint8_t n, uint16_t& remaining) {
  uint8_t* f = RequestFrame();
  uint16_t left = n;
  remaining = static_cast<uint16_t>(remaining - n);
  if (Dev().session[0].record.protocol == kProtocolUds) {
    f[2] = ++gRing.sequence;
    FillTransferBytes(kUdsSingleData, left, f + 3);
    return SendIsoTpFrame(kSingleFrame, kServiceTransferData, static_cast<uint16_t>(n + 2));
  }
  FillTransferBytes(kKwpSingleData, left, f + 2);
  return SendIsoTpFrame(kSingleFrame, kServiceTransferData, static_cast<uint16_t>(n + 1));
}

uint8_t TransferDataMulti(uint16_t n, uint16_t& remaining) {
  uint8_t* f = RequestFrame();
  uint16_t left = n;  // bytes of this request still to send
  auto fill = [&](uint8_t count, uint8_t* to) {
    const uint16_t before = left;
    FillTransferBytes(count, left, to);
    remaining = static_cast<uint16_t>(remaining - (before - left));
  };
  uint8_t r = 0;
  if (Dev().session[0].record.protocol == kProtocolUds) {
    f[3] = ++gRing.sequence;
    fill(4, f + 4);
    r = SendIsoTpFrame(kFirstFrame, kServiceTransferData, static_cast<uint16_t>(n + 2));
  } else {
    fill(5, f + 3);
    r = SendIsoTpFrame(kFirstFrame, kServiceTransferData, static_cast<uint16_t>(n + 1));
  }
  int frames = 0;
  while (left > 0 && r == 1) {
    fill(7, f + 1);
    r = SendIsoTpFrame(kConsecutiveFrame, 0, 0);
    // Host frames keep flowing during a long block.
    if (++frames % kFramesPerLinkService == 0) ServiceBothLinks();
  }
  return r;
}

}  // namespace yarrin

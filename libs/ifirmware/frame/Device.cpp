#include "frame/Device.h"

#include <atomic>
#include <cstring>
#include <new>

#include "hw/Registers.h"
#include "win/clock.h"

namespace yarrin {

namespace {
Device gDevice;
}

Device& Dev() { return gDevice; }

void ResetDevice() {
  gDevice.~Device();
  new (&gDevice) Device();
}

// --- time
// -----------------------------------------------------------------------------------------

void TimerTick() {
  Device& d = gDevice;
  WriteTickRegister(Reg::Timer0ReloadHigh, 0xFA);
  WriteTickRegister(Reg::Timer0ReloadLow, 0xC9);
  d.tickFlags.fetch_or(kTickPending);
  d.tickCount.fetch_add(1);
  uint8_t div = static_cast<uint8_t>(d.tickDivider.load() + 1);
  if (div < 10) {
    d.tickDivider.store(div);
    return;
  }
  d.tickDivider.store(0);
  d.lightTimer.fetch_add(1);
  d.housekeepingTimer.fetch_add(1);
  uint8_t ten = static_cast<uint8_t>(d.tenTickDivider.load() + 1);
  if (ten < 10) {
    d.tenTickDivider.store(ten);
    return;
  }
  d.tenTickDivider.store(0);
  d.hundredTickDivider.store(static_cast<uint8_t>((d.hundredTickDivider.load() + 1) % 10));
}

uint32_t ReadTicks() {
  gDevice.tickFlags.fetch_and(static_cast<uint8_t>(~kTickPending));
  return gDevice.tickCount.load();
}

void IdleTurn() {
  if (gDevice.tickThread.load())
    win::Sleep(0);
  else
    TimerTick();
}

void WaitTicks(uint16_t n) {
  const uint32_t start = ReadTicks();
  while (ReadTicks() - start < n) IdleTurn();
}

void ResetTicks() {
  do {
    gDevice.tickFlags.fetch_and(static_cast<uint8_t>(~kTickPending));
    gDevice.tickCount.store(0);
    gDevice.nowTicks = 0;
  } while (gDevice.tickFlags.load() & kTickPending);
}

bool ElapsedExceeds(uint32_t stamp, uint32_t limit) {
  gDevice.nowTicks = ReadTicks();
  return gDevice.nowTicks - stamp > limit;
}

void CopyBytes(void* to, const void* from, uint16_t n) { std::memmove(to, from, n); }
void FillBytes(void* to, uint8_t value, uint16_t n) { std::memset(to, value, n); }

// --- serial ports
// ---------------------------------------------------------------------------------

namespace {

// Stores a received byte; a full buffer keeps nothing more and holds the count at its size, so
// the frame reads as broken until the link is resynchronised.
void StoreReceived(LinkContext& c, uint8_t b) {
  if (!c.receivePointer) c.receivePointer = c.receiveBuffer;
  const long at = c.receivePointer - c.receiveBuffer;
  if (at >= 0 && at < kLinkBufferSize && c.receivedCount < kLinkBufferSize) {
    *c.receivePointer++ = b;
    ++c.receivedCount;
  } else {
    c.receivedCount = kLinkBufferSize;
  }
}

// The common start of both port routines: the link is marked active and, when a byte was
// received, it is stored; true in that case.
bool TakeReceived(SerialPort& p, LinkContext& c) {
  c.active = 1;
  c.receiveError = 0;
  c.idlePeriods = 0;
  if (!p.receiveReady) return false;
  StoreReceived(c, p.data);
  c.transmitIndex = 0;
  p.receiveReady = 0;
  return true;
}

// Next byte of the transmit buffer, or false when the pointer left it.
bool NextTransmitByte(LinkContext& c, uint8_t* b) {
  if (!c.transmitPointer) c.transmitPointer = c.transmitBuffer;
  const long at = c.transmitPointer - c.transmitBuffer;
  if (at < 0 || at >= kLinkBufferSize) return false;
  *b = *c.transmitPointer++;
  return true;
}

void CaptureSecondLinkByte(uint8_t b) {
  Device& d = gDevice;
  d.captureRing[d.captureIndex++] = b;
  if (d.captureIndex == d.captureRing[0]) d.captureIndex = 0;
}

}  // namespace

void Serial0Interrupt() {
  Device& d = gDevice;
  LinkContext& c = d.link[0];
  SerialPort& p = d.port[0];
  if (TakeReceived(p, c)) return;
  // The whole frame leaves in one go: length byte, header, data, checksum.
  while (p.transmitReady) {
    const uint8_t old = c.transmitIndex++;
    uint8_t b;
    if (old <= (c.transmitLength & 0x7F) && NextTransmitByte(c, &b)) {
      p.data = b;
      if (d.replyCount < kReplyBufferSize) d.replyBuffer[d.replyCount++] = b;
      continue;
    }
    c.transmitIndex = 0;
    p.transmitReady = 0;
  }
}

void Serial1Interrupt() {
  Device& d = gDevice;
  LinkContext& c = d.link[1];
  SerialPort& p = d.port[1];
  if (TakeReceived(p, c)) return;
  // The last byte (the checksum) is not sent; every byte sent is captured and looped back into
  // the port's receive path without touching the send.
  while (p.transmitReady) {
    const uint8_t old = c.transmitIndex++;
    uint8_t b;
    if (old < (c.transmitLength & 0x7F) && NextTransmitByte(c, &b)) {
      if (old == 1) {
        if (d.port1Frames.size() >= kPort1FrameLogLimit) d.port1Frames.erase(d.port1Frames.begin());
        d.port1Frames.emplace_back();
      }
      if (!d.port1Frames.empty()) d.port1Frames.back().push_back(b);
      p.data = b;
      CaptureSecondLinkByte(b);
      StoreReceived(c, b);
      continue;
    }
    c.transmitIndex = 0;
    p.transmitReady = 0;
  }
}

namespace {
void ByteIn(int port, uint8_t b) {
  SerialPort& p = gDevice.port[port];
  p.data = b;
  p.receiveReady = 1;
  port == 0 ? Serial0Interrupt() : Serial1Interrupt();
}
}  // namespace

void HostByteIn(uint8_t b) { ByteIn(0, b); }
void Serial1ByteIn(uint8_t b) { ByteIn(1, b); }

}  // namespace yarrin

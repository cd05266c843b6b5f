/*
 * Turns the bytes gathered in a link's receive buffer into served commands and sends the replies.
 * ServiceLink waits for a complete frame with a right checksum, and RouteFrame picks its handler
 * by direction flag and run mode. Replies are built in the context that replyContext points to,
 * strictly in the order BeginReply, PutReplyByte, EndReply, after which StartTransmit starts the
 * port. The companion requests use the same builder on link 1, and some then poll for an answer.
 * Supervision runs beside this and resets a link that is broken or has been silent too long.
 */
#include "hostlink/HostLink.h"

#include <cstring>

#include "engine/Engine.h"
#include "hostlink/CommandServer.h"
#include "hostlink/FrameCodec.h"
#include "hw/Registers.h"

namespace yarrin {

namespace {

// Looks at a frame only while nothing is being sent on the link; true for a good frame.
bool CompletionCheck(LinkContext& c) {
  Device& d = Dev();
  if (c.receivedCount == 0 || c.transmitIndex != 0) return false;
  const FrameState state = CheckFrame(c.receiveBuffer, c.receivedCount);
  if (state == FrameState::Good || state == FrameState::BadSum) {
    const uint8_t length = c.receiveBuffer[0] & kLengthMask;
    c.lastCount = 0;
    c.receiveError = 0;
    c.idlePeriods = 0;
    c.lastFrameTime = d.nowTicks;
    const bool good = state == FrameState::Good;
    if (good) {
      ++c.goodFrames;
      c.lastFrameGood = 1;
    } else {
      c.lastFrameGood = 0;
    }
    // CheckFrame has refused lengths below 3, so this cannot wrap; the result is 0 to 124.
    c.payloadLength = static_cast<uint8_t>(length - 3);
    // Only the direction bit is kept, because RouteFrame still tests it after this function
    // returns.
    c.expectedLength &= kDirectionFlag;
    // The count restarts but the bytes stay in place, so the handler can read the payload until
    // new bytes overwrite it.
    c.receivedCount = 0;
    c.receivePointer = c.receiveBuffer;
    c.payload = c.receiveBuffer + 2;
    return good;
  }
  if (state == FrameState::Broken) {
    c.receiveError = kReceiveBroken;
    return false;
  }
  // Still incomplete: time the gap.
  const uint32_t now = d.nowTicks;
  // With gapCheck at 0 and no new bytes, a check at tick 150 sets receiveError to 1 and gapStart
  // to 150. If the next check comes at 300, the frame is broken; if it comes at 200, receiveError
  // returns to 0.
  if (now - c.gapCheck > 100) {
    if (c.receiveError == 0) {
      c.gapStart = now;
      c.receiveError = 1;
    }
    c.gapCheck = now;
    if (now - c.gapStart > 10) c.receiveError = kReceiveBroken;
  } else {
    c.receiveError = 0;
  }
  return false;
}

}  // namespace

uint8_t ServiceLink(LinkContext& c) {
  Device& d = Dev();
  d.nowTicks = ReadTicks();
  // Below two bytes there is no header to look at, so the call is used to continue engine work if
  // the last frame was good.
  if (c.receivedCount <= 1) return c.lastFrameGood == 1 ? EngineContinuation(c) : 0;
  // Header and length are captured when the count changes, before CompletionCheck resets it;
  // RouteFrame relies on the captured expectedLength.
  if (c.receivedCount != c.lastCount) {
    c.lastCount = c.receivedCount;
    c.receiveError = 0;
    c.idlePeriods = 0;
    c.active = 1;
    c.header = c.receiveBuffer[1];
    c.expectedLength = c.receiveBuffer[0];
  }
  if (!CompletionCheck(c)) return 0;
  // While the session is busy a completed frame is not routed; the engine continuation gets the
  // context instead.
  if (d.currentSession->busy) return EngineContinuation(c);
  d.frameDispatching = 1;
  const uint8_t served = RouteFrame(c);
  d.frameDispatching = 0;
  return served;
}

uint8_t RouteFrame(LinkContext& c) {
  if (!(c.expectedLength & kDirectionFlag)) return CompanionFrame(c);
  // Outside run mode the served table is bypassed, so even a code it holds goes to the engine.
  if (!Dev().runMode) return EngineCommand(c);
  if (ServeHostCommand(c)) return 1;
  return EngineCommand(c);
}

// --- reply builder
// --------------------------------------------------------------------------------

namespace {
// Set when a reply grew past what a frame can hold; the reply is then dropped whole.
bool gReplyOverflow = false;
}  // namespace

void BeginReply(uint8_t code, uint8_t direction) {
  Device& d = Dev();
  LinkContext& c = *d.replyContext;
  c.header = HeaderOf(code);
  // The length starts at 2 for the length byte and header. Code 10 to the host gives 0x82 here and
  // header 0x28, which also starts the checksum.
  c.transmitLength = static_cast<uint8_t>((direction << 7) | 2);
  c.transmitBuffer[1] = c.header;
  d.replyCursor = c.transmitBuffer + 2;
  d.replySum = c.header;
  gReplyOverflow = false;
}

void PutReplyByte(uint8_t b) {
  Device& d = Dev();
  LinkContext& c = *d.replyContext;
  // The limit of 126 counts the two leading bytes and leaves room for the checksum, giving at most
  // 127, the largest length seven bits can hold.
  if ((c.transmitLength & kLengthMask) >= 2 + kMaxReplyData) {
    gReplyOverflow = true;
    return;
  }
  *d.replyCursor++ = b;
  c.transmitLength = static_cast<uint8_t>((c.transmitLength & kDirectionFlag) |
                                          ((c.transmitLength + 1) & kLengthMask));
  d.replySum = static_cast<uint8_t>(d.replySum + b);
}

void EndReply() {
  Device& d = Dev();
  LinkContext& c = *d.replyContext;
  // Cleared even when the reply is dropped, which ends the continuation calls ServiceLink makes
  // while this flag is 1.
  c.lastFrameGood = 0;
  if (gReplyOverflow) {
    gReplyOverflow = false;
    return;
  }
  *d.replyCursor = d.replySum;
  // The length is at most 126 here, so counting the checksum cannot carry into the direction bit.
  c.transmitLength = static_cast<uint8_t>(c.transmitLength + 1);
  c.transmitBuffer[0] = c.transmitLength;
  StartTransmit(c);
}

uint8_t EndReplyAndService() {
  EndReply();
  return ServiceLink(*Dev().replyContext);
}

// An acknowledgement, code 10 with two zero bytes to the host, becomes 85 28 00 00 28.
void SendShortReply(uint8_t code, uint8_t byte1, uint8_t byte2, uint8_t direction) {
  BeginReply(code, direction);
  PutReplyByte(byte1);
  PutReplyByte(byte2);
  EndReply();
}

// A count above 124 sets the overflow flag, and then nothing is sent.
void SendDataReply(uint8_t count, const uint8_t* bytes) {
  BeginReply(kReplyDone, kToHost);
  for (int i = 0; i < count; ++i) PutReplyByte(bytes[i]);
  EndReply();
}

void StartTransmit(LinkContext& c) {
  Device& d = Dev();
  c.receiveError = 0;
  c.idlePeriods = 0;
  c.active = 1;
  c.transmitStart = d.nowTicks;
  c.transmitIndex = 0;
  c.transmitPointer = c.transmitBuffer;
  // Must be nonzero before the port starts: CompletionCheck leaves received bytes alone while it
  // is.
  c.transmitIndex = 1;
  if (&c == &d.link[0]) {
    d.port[0].transmitReady = 1;
    Serial0Interrupt();
  } else {
    d.port[1].transmitReady = 1;
    Serial1Interrupt();
  }
}

// --- supervision
// ----------------------------------------------------------------------------------

void ResetLink(LinkContext& c) {
  // This also nulls the buffer pointers, so they have to be set again below before the link is
  // used.
  std::memset(&c, 0, sizeof c);
  const uint32_t now = ReadTicks();
  c.resetPending = 1;
  // All stamps start at the current tick; left at zero they would look like a long silence to
  // SuperviseLink.
  c.resetStamp = c.gapCheck = c.lastFrameTime = c.transmitStart = now;
  c.receivePointer = c.receiveBuffer;
  c.transmitPointer = c.transmitBuffer;
}

void ResyncLink(LinkContext& c) {
  uint32_t seen = c.gapCheck;
  uint32_t quietFrom = ReadTicks();
  // Blocks until gapCheck has stood still for 20 ticks; each change starts the wait afresh.
  while (ReadTicks() - quietFrom < 20) {
    if (c.gapCheck != seen) {
      seen = c.gapCheck;
      quietFrom = ReadTicks();
    }
    IdleTurn();
  }
  ResetLink(c);
}

void SuperviseLink(LinkContext& c) {
  Device& d = Dev();
  d.nowTicks = ReadTicks();
  const uint32_t now = d.nowTicks;
  if (now - c.lastFrameTime > 800 && now - c.transmitStart > 800) {
    const uint8_t old = c.idlePeriods++;
    // The value before the increment is tested, so five silent periods only restart the timing and
    // the sixth resynchronises, unless the last good frame is still unanswered.
    if (old > 4 && c.lastFrameGood == 0) {
      ResyncLink(c);
    } else {
      c.lastFrameTime = now;
      c.transmitStart = now;
    }
  }
}

void HousekeepLink(LinkContext& c) {
  Device& d = Dev();
  if (c.receiveError == kReceiveBroken && c.lastFrameGood == 0) {
    ResyncLink(c);
  } else if (c.active == 1) {
    d.linksOff = 0;
    c.resetPending = 0;
  }
  // A freshly reset link is not supervised until activity clears resetPending, which includes one
  // that was resynchronised just above.
  if (c.resetPending) return;
  if (c.receivedCount == 0 && c.transmitIndex == 0) c.active = 0;
  SuperviseLink(c);
}

// --- line drivers
// ---------------------------------------------------------------------------------

void SelectLineDriver(uint8_t setting) {
  Device& d = Dev();
  // lineState holds the setting plus one, so a repeated setting returns without touching the
  // latches.
  if (setting <= 4 && d.lineState == setting + 1) return;
  switch (setting) {
    case 0:
    case 1:
      // Both latches first release every line, so no two selects are active together. Then one bit
      // is pulled low: 0xD0 clears bit 5, 0xE0 bit 4.
      WriteExternalLatch(kLineLatchA, 0xF0);
      WriteExternalLatch(kLineLatchB, 0xF0);
      WriteExternalLatch(kLineLatchB, setting == 0 ? 0xD0 : 0xE0);
      break;
    case 2:
    case 3:
      WriteExternalLatch(kLineLatchB, 0xF0);
      WriteExternalLatch(kLineLatchA, 0xF0);
      WriteExternalLatch(kLineLatchA, setting == 2 ? 0xB0 : 0x70);
      break;
    case 4:
      WriteExternalLatch(kLineLatchA, 0xF0);
      WriteExternalLatch(kLineLatchB, 0xF0);
      break;
    default:
      // The latches keep their state, and 6 matches no valid setting, so the next valid one is
      // written out.
      d.lineState = 6;
      return;
  }
  d.lineState = static_cast<uint8_t>(setting + 1);
}

void ForceLineDriversOff() {
  // 255 matches no setting, so SelectLineDriver cannot return early and skip the writes.
  Dev().lineState = 255;
  SelectLineDriver(4);
}

// --- second serial link
// ---------------------------------------------------------------------------

namespace {

// Builds and sends one request on context 1, then services it once.
void SendCompanion(uint8_t code, const uint8_t* data, uint8_t n) {
  Device& d = Dev();
  // The reply context is not restored here; code that next answers the host must select its own
  // context first.
  d.replyContext = &d.link[1];
  BeginReply(code, 0);
  for (int i = 0; i < n; ++i) PutReplyByte(data[i]);
  EndReplyAndService();
}

}  // namespace

uint8_t WaitCompanionReply(uint16_t limit) {
  Device& d = Dev();
  LinkContext& c = d.link[1];
  c.replyReceived = 0;
  const uint32_t start = ReadTicks();
  while (!c.replyReceived) {
    d.nowTicks = ReadTicks();
    if (d.nowTicks - start >= limit) break;
    // Reading and clearing both bits is one atomic step, so a bit set meanwhile is not lost.
    const uint8_t spare =
        d.tickFlags.fetch_and(static_cast<uint8_t>(~(kSpareTickBitA | kSpareTickBitB)));
    if (spare & (kSpareTickBitA | kSpareTickBitB)) d.companionRequestTime = d.nowTicks;
    ServiceLink(c);
    if (!c.replyReceived) IdleTurn();
  }
  return c.replyReceived;
}

uint8_t CompanionRequest49(uint8_t b) {
  SendCompanion(49, &b, 1);
  return WaitCompanionReply(2000);
}

uint8_t CompanionRequest50(uint8_t count, const uint8_t* bytes) {
  Device& d = Dev();
  LinkContext& c = d.link[1];
  // Starts from an empty receive buffer, so that the count taken after sending covers this
  // exchange alone.
  c.receivedCount = 0;
  c.receivePointer = c.receiveBuffer;
  c.receiveError = 0;
  uint8_t data[kMaxReplyData];
  // At most 123 bytes are copied, because the count byte in front takes one of the 124 data bytes.
  const uint8_t n = count < kMaxReplyData - 1 ? count : kMaxReplyData - 1;
  data[0] = count;
  std::memcpy(data + 1, bytes, n);
  SendCompanion(50, data, static_cast<uint8_t>(n + 1));
  // The request's own bytes come back through the port's loop; a byte after them is an answer.
  const uint8_t sent = c.receivedCount;
  const uint32_t start = ReadTicks();
  while (ReadTicks() - start < 150) {
    if (c.receivedCount > sent && sent < kLinkBufferSize) {
      // Only the low three bits come from the answer: 0xA8 with an answer of 0x0D becomes 0xAD.
      d.eventData[2] = static_cast<uint8_t>((d.eventData[2] & ~7) | (c.receiveBuffer[sent] & 7));
      return 1;
    }
    IdleTurn();
  }
  return 0;
}

void CompanionRequest51() { SendCompanion(51, nullptr, 0); }

uint8_t CompanionRequest52(uint8_t b) {
  SendCompanion(52, &b, 1);
  return WaitCompanionReply(150);
}

uint8_t CompanionRequest53() {
  Device& d = Dev();
  if (!d.secondLinkEnabled) return 0;
  SendCompanion(53, nullptr, 0);
  // Only an answer marks the companion as started; a timeout leaves the flag as it was.
  if (!WaitCompanionReply(30000)) return 0;
  d.companionStarted = 1;
  return 1;
}

uint8_t CompanionRequest54(bool wait) {
  Device& d = Dev();
  d.companionRequestTime = ReadTicks();
  SendCompanion(54, d.configurationBytes, 2);
  // Without the wait, 0 says only that no answer was awaited.
  return wait ? WaitCompanionReply(2000) : 0;
}

void CompanionRequest55() {
  Device& d = Dev();
  SendCompanion(55, d.configurationBytes, 2);
  d.link[1].replyReceived = 0;
}

uint8_t CompanionRequest56() {
  if (!Dev().secondLinkEnabled) return 0;
  SendCompanion(56, nullptr, 0);
  return WaitCompanionReply(150);
}

uint8_t CompanionRequest57(uint8_t b) {
  if (!Dev().secondLinkEnabled) return 0;
  SendCompanion(57, &b, 1);
  return WaitCompanionReply(150);
}

// --- marked raw frames
// ----------------------------------------------------------------------------

void AppendRawByte(uint8_t b) {
  Device& d = Dev();
  if (d.rawPortSelector > 1) return;
  LinkContext& c = d.link[d.rawPortSelector];
  // The length so far doubles as the write index.
  const uint8_t at = c.transmitLength & kLengthMask;
  if (at >= kLinkBufferSize) return;
  c.transmitBuffer[at] = b;
  c.transmitLength =
      static_cast<uint8_t>((c.transmitLength & kDirectionFlag) | ((at + 1) & kLengthMask));
}

void SendMarkedFrame(uint8_t marker, uint8_t count, const uint8_t* bytes) {
  Device& d = Dev();
  if (d.rawPortSelector <= 1) {
    const uint8_t sel = d.rawPortSelector;
    LinkContext& c = d.link[sel];
    c.transmitIndex = 1;
    // Raw frames carry no length, header or checksum: marker 7E around 01 02 is stored as 7E 01 02
    // 7E.
    c.transmitLength &= kDirectionFlag;
    AppendRawByte(marker);
    for (int i = 0; i < count; ++i) AppendRawByte(bytes[i]);
    AppendRawByte(marker);
    c.transmitPointer = c.transmitBuffer;
    // The first byte goes to the port directly, so the pointer moves on to the second, in step
    // with transmitIndex 1.
    d.port[sel].data = *c.transmitPointer++;
    d.port[sel].transmitReady = 1;
  }
  // The pause is taken even when no port is selected.
  WaitTicks(15);
}

}  // namespace yarrin

/*
 * Carries out request and reply exchanges with the logger over the bound transfer calls. A command
 * builds its frame with Begin and the append calls, Send seals and writes it, and Short, Polled or
 * LongReply fetches the answer into the one shared reply buffer, from which the command picks its
 * results. Each new read may overwrite that buffer, so results must be taken out before the next
 * exchange, and exchanges on one object must not overlap. Most commands set a default status first
 * and replace it only once an acceptable reply has come.
 */
#include "PassThruFrames.h"

#include <algorithm>
#include <cstring>

#include "PackedRecord.h"
#include "win/clock.h"

namespace wendlow {

using namespace lunvar;

namespace {

constexpr uint32_t kCommandWriteMs = 1000;
constexpr uint32_t kCommandReadMs = 1000;
constexpr uint32_t kPollReadMs = 100;
// The window covers the whole wait in Polled, made up of reads of up to kPollReadMs each. The last
// read may start just as the window ends, so the wait can run about 100 ms over.
constexpr uint32_t kPollWindowMs = 2000;
constexpr uint32_t kReadRequestWriteMs = 100;
constexpr uint32_t kMessageWriteMs = 50;
constexpr uint32_t kMessageReplyMs = 50;
// Ten bytes are enough for the time stamp, which ends at offset 8 of the reply.
constexpr size_t kMessageReplyMost = 10;
constexpr uint32_t kQuietReadMs = 5;
constexpr uint32_t kContinuationReadMs = 10;
constexpr uint32_t kContinuationFrameMs = 100;
// Counted from the start of the whole FlexRay read, not from its first reply.
constexpr uint32_t kContinuationWindowMs = 50;
constexpr uint8_t kResultRefused = 255;

// Unsigned subtraction stays right when the 32-bit count wraps: from 0xFFFFFFF0 to 0x00000010
// gives 32.
uint32_t Elapsed(uint32_t since) { return MillisecondClock() - since; }

// A FlexRay command's result byte: 0 done, 255 the channel is in use, anything else the default.
uint32_t FlexRayResult(uint8_t result) {
  if (result == 0) return kStatusNoError;
  if (result == kResultRefused) return 20;
  return kStatusFailed;
}

}  // namespace

uint32_t MillisecondClock() { return static_cast<uint32_t>(win::GetWallClockUtcMs()); }

// Reads 17 bytes from p, so the caller must have that many. Stamp and ID are little-endian here,
// unlike the big-endian numbers in the command frames and reply headers.
MessageRecord DecodeMessageRecord(const uint8_t* p) {
  MessageRecord r;
  r.stamp = orv::LoadLE<uint32_t>(p);
  std::memcpy(r.data, p + 4, 8);
  r.id = orv::LoadLE<uint32_t>(p + 12);
  r.length = p[16];
  return r;
}

// --- frames ----------------------------------------------------------------------------------

LoggerCommands::Frame& LoggerCommands::Frame::U8(uint8_t v) {
  // The last byte of the array is kept free for the checksum that Finish appends. Bytes beyond
  // that are dropped without a sign to the caller.
  if (length < bytes.size() - 1) bytes[length++] = v;
  return *this;
}
LoggerCommands::Frame& LoggerCommands::Frame::BE16(uint16_t v) {
  return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v));
}
LoggerCommands::Frame& LoggerCommands::Frame::BE32(uint32_t v) {
  return BE16(static_cast<uint16_t>(v >> 16)).BE16(static_cast<uint16_t>(v));
}
LoggerCommands::Frame& LoggerCommands::Frame::Bytes(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) U8(p[i]);
  return *this;
}

// Lays out the fixed head: byte 0 is left for the length, then marker, code and sequence;
// parameters start at offset 4. The sequence number is what ties a reply to its request, and it
// wraps from 255 to 0.
LoggerCommands::Frame LoggerCommands::Begin(uint8_t code) {
  Frame f;
  f.sequence = ++sequence;
  f.bytes[1] = kFrameMarker;
  f.bytes[2] = code;
  f.bytes[3] = f.sequence;
  return f;
}

// The checksum covers everything from the marker on but not the length byte, while the length
// counts the checksum too. A stop-filter frame has 4 + 8 = 12 bytes, gets its checksum at offset
// 12 and carries the length 13.
void LoggerCommands::Finish(Frame& f) {
  f.bytes[f.length] = FrameChecksum(f.bytes.data() + 1, f.length - 1);
  ++f.length;
  f.bytes[0] = static_cast<uint8_t>(f.length);
}

// Finish changes the frame, so a frame can be sent only once; a second Send would append another
// checksum.
bool LoggerCommands::Send(uint32_t handle, Frame& f, uint32_t waitMs) {
  Finish(f);
  return link.write(handle, waitMs, static_cast<uint16_t>(f.length), f.bytes.data()) != 0;
}

size_t LoggerCommands::Read(uint32_t handle, uint32_t timeoutMs, size_t most, size_t at,
                            bool flexRay) {
  // Keeps the read inside the reply buffer when it continues at an offset. The buffer's 32768
  // bytes also keep the count within the 16 bits of the transfer call.
  most = std::min(most, reply_.size() - at);
  if (most == 0) return 0;
  const auto call = flexRay ? link.readFR : link.read;
  const int32_t n = call(handle, timeoutMs, static_cast<uint16_t>(most), reply_.data() + at);
  // Nothing received and a negative result look the same to the callers: no bytes.
  if (n <= 0) return 0;
  return std::min(static_cast<size_t>(n), most);
}

// Makes a single read and does not retry, so a late reply to an earlier request is refused by its
// sequence number and the exchange fails. Callers pass in need the number of bytes they index
// without a further check.
size_t LoggerCommands::Short(uint32_t handle, Frame& f, uint32_t writeMs, uint32_t readMs,
                             size_t most, bool verifySum, size_t need) {
  if (!Send(handle, f, writeMs)) return 0;
  const size_t n = Read(handle, readMs, most);
  if (n < 2 || n < need || reply_[1] != f.sequence) return 0;
  // The sum runs from offset 1 up to the byte before the last: for an 8-byte reply that is offsets
  // 1 to 6, compared with offset 7.
  if (verifySum && (n < 3 || FrameChecksum(reply_.data() + 1, n - 2) != reply_[n - 1])) return 0;
  return n;
}

// Used for open and close: reads again until something arrives or the window is over. The first
// bytes that arrive decide, so a foreign reply ends the wait as a failure. The minimum of 4 bytes
// lets callers read the status at offset 3.
size_t LoggerCommands::Polled(uint32_t handle, Frame& f) {
  if (!Send(handle, f, kCommandWriteMs)) return 0;
  const uint32_t start = MillisecondClock();
  size_t n = 0;
  do {
    n = Read(handle, kPollReadMs, kShortReplyMost);
  } while (n == 0 && Elapsed(start) <= kPollWindowMs);
  if (n < 4 || reply_[1] != f.sequence) return 0;
  return n;
}

// --- device and channel commands -------------------------------------------------------------

uint32_t LoggerCommands::openDeviceCommand(uint32_t handle, int32_t closeFirst) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  // The close records a status of its own, so the default for the open is set after it. A failed
  // close does not stop the open.
  if (closeFirst != -1) closeDeviceCommand(static_cast<uint32_t>(closeFirst));
  lastStatus = kStatusDeviceInvalid;
  Frame f = Begin(kCmdOpen);
  if (Polled(handle, f)) lastStatus = reply_[3];
  return lastStatus;
}

uint32_t LoggerCommands::closeDeviceCommand(uint32_t handle) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  lastStatus = kStatusDeviceInvalid;
  Frame f = Begin(kCmdClose);
  // A refused close keeps the default status 8 instead of passing 255 on.
  if (Polled(handle, f) && reply_[3] != kResultRefused) lastStatus = reply_[3];
  return lastStatus;
}

uint32_t LoggerCommands::connectCommand(uint32_t handle, uint32_t protocol, uint32_t flags,
                                        uint32_t bitRate, int32_t* channel) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  lastStatus = kStatusDeviceInvalid;
  Frame f = Begin(kCmdConnect);
  f.BE32(protocol).BE32(flags).BE32(bitRate).BE32(static_cast<uint32_t>(*channel));
  const size_t n = Short(handle, f, kCommandWriteMs, kCommandReadMs, kShortReplyMost, false, 4);
  if (!n) return lastStatus;
  lastStatus = reply_[3];
  // Only the last byte of the field at offsets 4 to 7 is taken. A successful reply that is too
  // short or marked as an error answer leaves the number the caller asked for.
  if (lastStatus == 0 && n >= 8 && reply_[4] != kErrorAnswer) *channel = reply_[7];
  return lastStatus;
}

uint32_t LoggerCommands::flexRayConnectCommand(uint32_t handle, uint32_t protocol,
                                               const uint8_t* config, int32_t* channel) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  lastStatus = kStatusFailed;
  Frame f = Begin(kCmdConnect);
  f.BE32(protocol).Bytes(config, kFlexRayConfigBytes);
  const size_t n = Short(handle, f, kCommandWriteMs, kCommandReadMs, kShortReplyMost, false, 4);
  if (!n) return lastStatus;
  lastStatus = reply_[3];
  // On a refusal *channel stays as it was; -1 is stored only when the logger reports success
  // without naming a channel.
  if (lastStatus == 0)
    *channel = n >= 8 && reply_[4] != kErrorAnswer
                   ? static_cast<int32_t>(orv::LoadBE32(reply_.data() + 4))
                   : -1;
  return lastStatus;
}

uint32_t LoggerCommands::disconnectChannelCommand(uint32_t handle, int32_t channel) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  lastStatus = kStatusDeviceInvalid;
  Frame f = Begin(kCmdDisconnect);
  f.BE32(static_cast<uint32_t>(channel));
  if (Short(handle, f, kCommandWriteMs, kCommandReadMs, kShortReplyMost, false, 4))
    lastStatus = reply_[3];
  return lastStatus;
}

// --- long replies ----------------------------------------------------------------------------

size_t LoggerCommands::LongReply(uint32_t handle, uint8_t seq, uint32_t timeoutMs, bool flexRay) {
  const uint32_t start = MillisecondClock();
  const size_t chunk = flexRay ? kFlexRayChunk : kMessageChunk;
  // Clears the head so that bytes of an earlier reply cannot pass for the new one.
  std::memset(reply_.data(), 0, 5);
  const size_t first = Read(handle, timeoutMs, chunk, 0, flexRay);
  if (first == 0) return 0;
  if (first < 5 || reply_[3] != kFrameMarker || reply_[2] != seq) {
    if (flexRay) {
      Read(handle, kQuietReadMs, chunk, 0, true);
      return 0;
    }
    // A foreign reply is drained until the line is quiet, within the caller's time-out and the
    // reply buffer's size, so that a chattering logger cannot hold the call.
    size_t drained = first;
    while (drained < kReplyBytes && Elapsed(start) <= timeoutMs) {
      const size_t n = Read(handle, kQuietReadMs, chunk);
      if (n == 0) break;
      drained += n;
    }
    return 0;
  }
  // The cap limits the announced length, whatever the logger sends. A first read that already
  // holds the total skips the loop.
  const size_t total = std::min<size_t>(orv::LoadBE16(reply_.data()), kLongReplyCap);
  size_t have = first;
  while (have < total) {
    const size_t n = Read(handle, timeoutMs, std::min(chunk, total - have), have, flexRay);
    if (n == 0) {
      // The time-out counts from the start of the call and is checked only after an empty read, so
      // a reply that keeps arriving is not cut off.
      if (Elapsed(start) > timeoutMs) return 0;
      continue;
    }
    have += n;
  }
  // 0 means dropped, so an accepted reply that announces length 0 is returned as 1. Callers still
  // reject it by their own minimum lengths.
  return std::max<size_t>(total, 1);
}

uint32_t LoggerCommands::readMessagesCommand(uint32_t handle, int32_t channel, uint32_t timeoutMs,
                                             std::vector<MessageRecord>* records) {
  records->clear();
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  lastStatus = kStatusBufferEmpty;
  Frame f = Begin(kCmdReadMsgs);
  // The time-out goes to the logger as well as to the local wait in LongReply.
  f.BE32(static_cast<uint32_t>(channel)).U8(0x01).BE32(timeoutMs);
  if (!Send(handle, f, kReadRequestWriteMs)) return lastStatus;
  const size_t total = LongReply(handle, f.sequence, timeoutMs, false);
  // A reply needs 5 head bytes, at least one record and one trailing byte. Anything shorter counts
  // as an empty buffer, status 16.
  if (total < 6 + kMessageRecordBytes) return lastStatus;
  lastStatus = reply_[4];
  if (lastStatus != 0) return lastStatus;
  // Integer division drops an incomplete record at the end.
  const size_t count = (total - 6) / kMessageRecordBytes;
  records->reserve(count);
  for (size_t i = 0; i < count; ++i)
    records->push_back(DecodeMessageRecord(reply_.data() + 5 + i * kMessageRecordBytes));
  return lastStatus;
}

uint32_t LoggerCommands::writeMessagesCommand(uint32_t handle, int32_t channel, uint32_t timeoutMs,
                                              bool wide, uint8_t length, const uint8_t id[4],
                                              const uint8_t* data, uint32_t* stamp) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  // A message the logger did not acknowledge was not sent in time.
  lastStatus = kStatusTimeout;
  Frame f = Begin(kCmdWriteMsg);
  f.BE32(static_cast<uint32_t>(channel)).BE32(timeoutMs).U8(0x01).U8(wide ? 1 : 0).U8(length);
  f.Bytes(id, 4).Bytes(data, length).U8(0x00);
  // The waits here are fixed at 50 ms each; timeoutMs is only passed to the logger.
  const size_t n = Short(handle, f, kMessageWriteMs, kMessageReplyMs, kMessageReplyMost, false, 4);
  if (!n) return lastStatus;
  // A refusal passes its status byte on, as every other reply's status byte is.
  lastStatus = reply_[3];
  // The stamp lies at offsets 5 to 8 and so needs 9 bytes. An acknowledgement without it still
  // counts as sent and leaves *stamp alone.
  if (lastStatus == 0 && n >= 9) *stamp = orv::LoadBE32(reply_.data() + 5);
  return lastStatus;
}

uint32_t LoggerCommands::startFilterCommand(uint32_t handle, uint32_t channelId, uint32_t mask,
                                            uint32_t pattern, uint8_t type, uint32_t* filterId) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  lastStatus = kStatusFailed;  // no filter without the logger's filter ID
  Frame f = Begin(kCmdStartFilter);
  f.BE32(channelId).BE32(mask).BE32(pattern).U8(type);
  const size_t n = Short(handle, f, kCommandWriteMs, kCommandReadMs, kShortReplyMost, false, 4);
  if (!n) return lastStatus;
  if (reply_[3] != 0) return lastStatus = reply_[3];
  // Success without the four ID bytes at offsets 4 to 7 is reported as failed, because the filter
  // could not be stopped later without its ID.
  if (n < 8) return lastStatus;
  *filterId = orv::LoadBE32(reply_.data() + 4);
  return lastStatus = kStatusNoError;
}

uint32_t LoggerCommands::stopFilterCommand(uint32_t handle, int32_t channel, uint32_t filterId) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  lastStatus = kStatusFailed;
  Frame f = Begin(kCmdStopFilter);
  f.BE32(static_cast<uint32_t>(channel)).BE32(filterId);
  if (Short(handle, f, kCommandWriteMs, kCommandReadMs, kShortReplyMost, false, 4))
    lastStatus = reply_[3];
  return lastStatus;
}

uint32_t LoggerCommands::clearBufferCommand(uint32_t handle, int32_t channel, uint32_t which) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  lastStatus = kStatusDeviceInvalid;
  Frame f = Begin(kCmdClearBuffer);
  f.BE32(static_cast<uint32_t>(channel)).BE32(which);
  if (Short(handle, f, kCommandWriteMs, kCommandReadMs, kShortReplyMost, false, 4))
    lastStatus = reply_[3];
  return lastStatus;
}

uint32_t LoggerCommands::getLoopbackCommand(uint32_t handle, uint32_t channelId, uint8_t* value) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  lastStatus = kStatusFailed;
  Frame f = Begin(kCmdGetLoopback);
  f.BE32(channelId);
  // This reply has no status byte: offset 2 tells an error answer apart and offset 3 is already
  // the value. The checksum is verified, and with it the shortest reply is 5 bytes.
  if (Short(handle, f, kCommandWriteMs, kCommandReadMs, kShortReplyMost, true, 5) &&
      reply_[2] != kErrorAnswer) {
    *value = reply_[3];
    lastStatus = kStatusNoError;
  }
  return lastStatus;
}

uint32_t LoggerCommands::setDataRateCommand(uint32_t handle, uint32_t channelId, uint32_t rate) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  lastStatus = kStatusFailed;
  Frame f = Begin(kCmdSetDataRate);
  f.BE32(channelId).BE32(rate);
  // Any reply with the right sequence and checksum counts as done; its content is not looked at.
  if (Short(handle, f, kCommandWriteMs, kCommandReadMs, kShortReplyMost, true, 3))
    lastStatus = kStatusNoError;
  return lastStatus;
}

uint32_t LoggerCommands::getDataRateCommand(uint32_t handle, uint32_t channelId, uint32_t* rate) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  lastStatus = kStatusFailed;
  Frame f = Begin(kCmdGetDataRate);
  f.BE32(channelId);
  // Eight bytes are three of head, four of rate and the checksum.
  if (Short(handle, f, kCommandWriteMs, kCommandReadMs, kShortReplyMost, true, 8) &&
      reply_[2] != kErrorAnswer) {
    *rate = orv::LoadBE32(reply_.data() + 3);
    lastStatus = kStatusNoError;
  }
  return lastStatus;
}

uint32_t LoggerCommands::setLoopbackCommand(uint32_t handle, uint32_t channelId, uint8_t value) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  lastStatus = kStatusFailed;
  Frame f = Begin(kCmdSetLoopback);
  f.BE32(channelId).U8(value);
  if (Short(handle, f, kCommandWriteMs, kCommandReadMs, kShortReplyMost, true, 3))
    lastStatus = kStatusNoError;
  return lastStatus;
}

bool LoggerCommands::keepAliveCommand(uint32_t handle) {
  if (!link.Bound()) return false;
  Frame f = Begin(kCmdKeepAlive);
  if (!Send(handle, f, kCommandWriteMs)) return false;
  // The reply is fetched so that it does not wait in front of the next command's answer. Its
  // content does not matter: the result tells only whether the write went through, and lastStatus
  // is untouched.
  Read(handle, kCommandReadMs, kShortReplyMost);
  return true;
}

// --- FlexRay ---------------------------------------------------------------------------------

uint32_t LoggerCommands::FlexRaySimple(uint32_t handle, Frame& f) {
  lastStatus = kStatusFailed;
  if (Short(handle, f, kCommandWriteMs, kCommandReadMs, kShortReplyMost, false, 4))
    lastStatus = FlexRayResult(reply_[3]);
  return lastStatus;
}

uint32_t LoggerCommands::flexRayWriteCommand(uint32_t handle, uint32_t channelId,
                                             uint32_t frameWord, uint8_t frameByte, uint8_t length,
                                             const uint8_t* data) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  // Limited before the frame is built, so that the length byte and the number of data bytes agree.
  length = static_cast<uint8_t>(std::min<size_t>(length, kFlexRayWriteMost));
  Frame f = Begin(kCmdFrWriteMsg);
  f.BE32(channelId).BE32(frameWord).U8(frameByte).U8(length).Bytes(data, length);
  return FlexRaySimple(handle, f);
}

uint32_t LoggerCommands::ByteStatus(uint32_t handle, uint8_t code, uint32_t channelId) {
  Frame f = Begin(code);
  f.BE32(channelId);
  return FlexRaySimple(handle, f);
}

uint32_t LoggerCommands::flexRayStartCommand(uint32_t handle, uint32_t channelId) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  return ByteStatus(handle, kCmdFrStart, channelId);
}

uint32_t LoggerCommands::flexRayStopCommand(uint32_t handle, uint32_t channelId) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  return ByteStatus(handle, kCmdFrStop, channelId);
}

uint32_t LoggerCommands::flexRayClearBufferCommand(uint32_t handle, uint32_t channelId) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  return ByteStatus(handle, kCmdFrClearBuffer, channelId);
}

uint32_t LoggerCommands::flexRayDisconnectCommand(uint32_t handle) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  Frame f = Begin(kCmdFrDisconnect);
  return FlexRaySimple(handle, f);
}

uint32_t LoggerCommands::flexRaySetSlotCommand(uint32_t handle, uint32_t channelId, uint8_t slot,
                                               const uint8_t* slotData) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  Frame f = Begin(kCmdFrSetSlot);
  // Reads exactly 7 bytes from slotData.
  f.BE32(channelId).U8(slot).Bytes(slotData, 7);
  return FlexRaySimple(handle, f);
}

namespace {
// The diagnostic slot commands pass the logger's status byte on (255: the channel is in use).
uint32_t DiagResult(uint8_t result) { return result == kResultRefused ? 20 : result; }
}  // namespace

// Both diagnostic slot commands differ only in their code. Unlike FlexRaySimple, this passes an
// unknown result byte on, so 5 stays 5 where the other would give 7.
uint32_t LoggerCommands::DiagSlot(uint32_t handle, uint8_t code, uint32_t channelId, uint8_t a,
                                  uint16_t b, uint8_t c) {
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  lastStatus = kStatusFailed;
  Frame f = Begin(code);
  f.BE32(channelId).U8(a).BE16(b).U8(c);
  if (Short(handle, f, kCommandWriteMs, kCommandReadMs, kShortReplyMost, false, 4))
    lastStatus = DiagResult(reply_[3]);
  return lastStatus;
}

uint32_t LoggerCommands::flexRayDiagSlotCommand(uint32_t handle, uint32_t channelId, uint8_t a,
                                                uint16_t b, uint8_t c) {
  return DiagSlot(handle, kCmdFrDiagSlot, channelId, a, b, c);
}

uint32_t LoggerCommands::flexRayDiagRxSlotCommand(uint32_t handle, uint32_t channelId, uint8_t a,
                                                  uint16_t b, uint8_t c) {
  return DiagSlot(handle, kCmdFrDiagRxSlot, channelId, a, b, c);
}

// Fetches one continuation frame and appends its payload to out. Returns 0 when there is nothing
// usable, which ends the caller's loop. For a data frame it returns the full payload size, even if
// part of it did not fit.
uint32_t LoggerCommands::readMoreMessages(uint32_t handle, uint8_t* out, uint32_t capacity,
                                          uint32_t* delivered, bool* overflow) {
  const uint32_t start = MillisecondClock();
  std::memset(reply_.data(), 0, 5);
  size_t first = 0;
  while ((first = Read(handle, kContinuationReadMs, kFlexRayChunk, 0, true)) == 0)
    if (Elapsed(start) > kContinuationReadMs) return 0;
  // Continuation frames carry a fixed sequence value, not that of the request.
  if (first < 5 || reply_[3] != kFrameMarker || reply_[2] != kContinuationSequence) {
    Read(handle, kQuietReadMs, kFlexRayChunk, 0, true);
    return 0;
  }
  const size_t total = std::min<size_t>(orv::LoadBE16(reply_.data()), kLongReplyCap);
  size_t have = first;
  while (have < total) {
    const size_t n =
        Read(handle, kContinuationReadMs, std::min(kFlexRayChunk, total - have), have, true);
    if (n == 0) {
      if (Elapsed(start) > kContinuationFrameMs) return 0;
      continue;
    }
    have += n;
  }
  if (total <= 6) return 0;
  const uint8_t status = reply_[4];
  if (status == kReplyNoData) return 0;
  // An unexpected status delivers nothing but returns a total above 6, so the caller goes on
  // reading within its window.
  if (status != kReplyData && status != kReplyMore) return static_cast<uint32_t>(total);
  const uint32_t payload = static_cast<uint32_t>(total - 6);
  // Room cannot go below zero. With capacity 100, 90 delivered and a payload of 30, the room is
  // 10: 10 bytes are copied, overflow is set and 30 is returned.
  const uint32_t room = capacity - std::min(capacity, *delivered);
  const uint32_t take = std::min(payload, room);
  if (take < payload) *overflow = true;
  std::memcpy(out + *delivered, reply_.data() + 5, take);
  *delivered += take;
  return payload;
}

uint32_t LoggerCommands::flexRayReadCommand(uint32_t handle, int32_t channel, uint32_t timeoutMs,
                                            uint8_t* out, uint32_t capacity, uint32_t* delivered) {
  *delivered = 0;
  if (!link.Bound()) return lastStatus = kStatusDeviceInvalid;
  lastStatus = kStatusBufferEmpty;
  const uint32_t start = MillisecondClock();
  Frame f = Begin(kCmdFrReadMsgs);
  f.BE32(static_cast<uint32_t>(channel)).BE32(0x000000FF).BE32(timeoutMs);
  if (!Send(handle, f, kReadRequestWriteMs)) return lastStatus;
  const size_t total = LongReply(handle, f.sequence, timeoutMs, true);
  if (total <= 6) return lastStatus;
  const uint8_t status = reply_[4];
  // The first reply's status byte becomes the result; later frames change it only through an
  // overflow.
  lastStatus = status;
  if (status != kReplyData && status != kReplyMore) return lastStatus;
  bool overflow = false;
  const uint32_t payload = static_cast<uint32_t>(total - 6);
  const uint32_t take = std::min(payload, capacity);
  if (take < payload) overflow = true;
  // Must be copied before the continuation reads, which reuse the reply buffer.
  std::memcpy(out, reply_.data() + 5, take);
  *delivered = take;
  if (status == kReplyMore) {
    uint32_t last = 0;
    do {
      last = readMoreMessages(handle, out, capacity, delivered, &overflow);
    } while (Elapsed(start) <= kContinuationWindowMs && last > 6);
  }
  if (overflow) lastStatus = kStatusBufferOverflow;
  return lastStatus;
}

// --- raw queries -----------------------------------------------------------------------------

bool LoggerCommands::serialNumberQuery(uint32_t handle, uint8_t area[10]) {
  // A short or missing reply leaves zeros, not the bytes of an earlier reply.
  std::memset(reply_.data(), 0, kShortReplyMost);
  size_t n = 0;
  if (link.Bound()) {
    // The write's result is not used; whether a reply arrives decides. The query is a fixed frame
    // sent without Begin, so the sequence counter does not move and the reply is not matched
    // against it.
    link.write(handle, kCommandWriteMs, sizeof kSerialQuery, kSerialQuery);
    n = Read(handle, kCommandReadMs, kShortReplyMost);
  }
  std::memcpy(area, reply_.data() + kSerialOffset, 10);
  // Ends the text with a zero, replacing the reply byte copied there.
  area[kSerialLength] = 0;
  return n > 0;
}

// The reply is returned unchecked and can be read through Reply() until the next exchange
// overwrites it.
size_t LoggerCommands::loggerInfoQuery(uint32_t handle) {
  std::memset(reply_.data(), 0, kShortReplyMost);
  if (!link.Bound()) return 0;
  link.write(handle, kCommandWriteMs, sizeof kInfoQuery, kInfoQuery);
  return Read(handle, kCommandReadMs, kShortReplyMost);
}

}  // namespace wendlow

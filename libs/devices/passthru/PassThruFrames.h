// The command exchanges with the logger's J2534 firmware: frame building with the one sequence
// counter, the short exchanges with their waits and default statuses, the polled open and close,
// the message read (long replies in 200-byte chunks), the FlexRay read with its continuation
// frames, and the raw serial and information queries. Bytes move through Gorvale's three transfer
// calls, which the caller binds; without them every exchange ends at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Gorvale.h"
#include "LoggerPassThruWire.h"

namespace wendlow {

// Gorvale's transfer calls (null while Gorvale is absent).
struct LoggerTransfers {
  Gorvale_J2534_USBWrite write = nullptr;
  Gorvale_J2534_USBRead read = nullptr;
  Gorvale_J2534_USBReadFR readFR = nullptr;
  bool Bound() const { return write && read && readFR; }
};

// One received CAN frame of a message-read reply.
struct MessageRecord {
  uint32_t stamp = 0;
  uint8_t data[8] = {};
  uint32_t id = 0;
  uint8_t length = 0;
};
MessageRecord DecodeMessageRecord(const uint8_t* p);

// J2534 statuses the exchanges give.
inline constexpr uint32_t kStatusNoError = 0;
inline constexpr uint32_t kStatusFailed = 7;
inline constexpr uint32_t kStatusDeviceInvalid = 8;
inline constexpr uint32_t kStatusTimeout = 9;
inline constexpr uint32_t kStatusBufferEmpty = 16;
inline constexpr uint32_t kStatusBufferFull = 17;
inline constexpr uint32_t kStatusBufferOverflow = 18;

// Milliseconds of the wall clock in 32 bits; elapsed times are unsigned differences.
uint32_t MillisecondClock();

class LoggerCommands {
 public:
  static constexpr size_t kReplyBytes = 32768;
  static constexpr size_t kMessageChunk = 200;
  static constexpr size_t kFlexRayChunk = 4096;

  LoggerTransfers link;
  uint8_t sequence = 0;
  // The last status an exchange recorded (the library's last status).
  uint32_t lastStatus = 0;

  void Reset() {
    sequence = 0;
    lastStatus = 0;
    reply_.fill(0);
  }
  const uint8_t* Reply() const { return reply_.data(); }

  // closeFirst: the logger handle to close before opening (-1: none).
  uint32_t openDeviceCommand(uint32_t handle, int32_t closeFirst);
  uint32_t closeDeviceCommand(uint32_t handle);
  // *channel: the number asked for; the logger's number when its reply gives one.
  uint32_t connectCommand(uint32_t handle, uint32_t protocol, uint32_t flags, uint32_t bitRate,
                          int32_t* channel);
  // *channel := the logger's FlexRay channel (-1 when its reply names none).
  uint32_t flexRayConnectCommand(uint32_t handle, uint32_t protocol, const uint8_t* config,
                                 int32_t* channel);
  uint32_t disconnectChannelCommand(uint32_t handle, int32_t channel);
  // Records of one read; the count is records.size().
  uint32_t readMessagesCommand(uint32_t handle, int32_t channel, uint32_t timeoutMs,
                               std::vector<MessageRecord>* records);
  uint32_t writeMessagesCommand(uint32_t handle, int32_t channel, uint32_t timeoutMs, bool wide,
                                uint8_t length, const uint8_t id[4], const uint8_t* data,
                                uint32_t* stamp);
  uint32_t startFilterCommand(uint32_t handle, uint32_t channelId, uint32_t mask, uint32_t pattern,
                              uint8_t type, uint32_t* filterId);
  uint32_t stopFilterCommand(uint32_t handle, int32_t channel, uint32_t filterId);
  uint32_t clearBufferCommand(uint32_t handle, int32_t channel, uint32_t which);
  uint32_t getLoopbackCommand(uint32_t handle, uint32_t channelId, uint8_t* value);
  uint32_t setDataRateCommand(uint32_t handle, uint32_t channelId, uint32_t rate);
  uint32_t getDataRateCommand(uint32_t handle, uint32_t channelId, uint32_t* rate);
  uint32_t setLoopbackCommand(uint32_t handle, uint32_t channelId, uint8_t value);
  bool keepAliveCommand(uint32_t handle);

  uint32_t flexRayWriteCommand(uint32_t handle, uint32_t channelId, uint32_t frameWord,
                               uint8_t frameByte, uint8_t length, const uint8_t* data);
  // Delivers at most `capacity` payload bytes into out; *delivered their count. Bytes past the
  // capacity are dropped and the status is 18.
  uint32_t flexRayReadCommand(uint32_t handle, int32_t channel, uint32_t timeoutMs, uint8_t* out,
                              uint32_t capacity, uint32_t* delivered);
  uint32_t flexRayStartCommand(uint32_t handle, uint32_t channelId);
  uint32_t flexRayStopCommand(uint32_t handle, uint32_t channelId);
  uint32_t flexRayDisconnectCommand(uint32_t handle);
  uint32_t flexRaySetSlotCommand(uint32_t handle, uint32_t channelId, uint8_t slot,
                                 const uint8_t* slotData);
  uint32_t flexRayClearBufferCommand(uint32_t handle, uint32_t channelId);
  uint32_t flexRayDiagSlotCommand(uint32_t handle, uint32_t channelId, uint8_t a, uint16_t b,
                                  uint8_t c);
  uint32_t flexRayDiagRxSlotCommand(uint32_t handle, uint32_t channelId, uint8_t a, uint16_t b,
                                    uint8_t c);

  // The 6-character serial text and a zero go to area[0..6]; area[7..9] get reply offsets 16 to
  // 18. True when the logger replied.
  bool serialNumberQuery(uint32_t handle, uint8_t area[10]);
  // The reply's length (0: none); the reply stays in Reply().
  size_t loggerInfoQuery(uint32_t handle);

 private:
  struct Frame {
    std::array<uint8_t, 256> bytes{};
    size_t length = 4;
    uint8_t sequence = 0;
    Frame& U8(uint8_t v);
    Frame& BE16(uint16_t v);
    Frame& BE32(uint32_t v);
    Frame& Bytes(const uint8_t* p, size_t n);
  };
  Frame Begin(uint8_t code);
  void Finish(Frame& f);
  bool Send(uint32_t handle, Frame& f, uint32_t waitMs);
  // One read of at most `most` bytes into the reply buffer; the count.
  size_t Read(uint32_t handle, uint32_t timeoutMs, size_t most, size_t at = 0,
              bool flexRay = false);
  // A short exchange: the accepted reply's length, 0 when none (need: bytes the reply must have).
  size_t Short(uint32_t handle, Frame& f, uint32_t writeMs, uint32_t readMs, size_t most,
               bool verifySum, size_t need);
  size_t Polled(uint32_t handle, Frame& f);
  uint32_t ByteStatus(uint32_t handle, uint8_t code, uint32_t channelId);
  uint32_t FlexRaySimple(uint32_t handle, Frame& f);
  uint32_t DiagSlot(uint32_t handle, uint8_t code, uint32_t channelId, uint8_t a, uint16_t b,
                    uint8_t c);
  // Reads a long reply of the request `seq` into the buffer; its length T, 0 when dropped.
  size_t LongReply(uint32_t handle, uint8_t seq, uint32_t timeoutMs, bool flexRay);
  uint32_t readMoreMessages(uint32_t handle, uint8_t* out, uint32_t capacity, uint32_t* delivered,
                            bool* overflow);

  std::array<uint8_t, kReplyBytes> reply_{};
};

}  // namespace wendlow

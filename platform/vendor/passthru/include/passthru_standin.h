// The pass-through (SAE J2534 04.04 style) library stand-in: the message record, status values and
// entry-point types that a binder needs, and the test-side control of the stand-in.
//
// The stand-in behaves as the logger's own pass-through library does: the in-value of a connect's
// channel word is the channel number to open (0 to 19) and comes back as the channel identifier;
// channel numbers 255 or 20 and more give 81; flags 0, 0x100, 0x800 and 0x900 (others 6); bit rates
// 125000, 250000, 500000, 750000 and 1000000 (others 25); a channel that is not connected gives
// 26; a null or zero count gives 4; a read with time-out 0 reads nothing (unless the control says
// otherwise); time stamps are in milliseconds of bus time. Channel n sits on the virtual bus
// channel named by the control's buses[n], "passthru<n>" when none is named.
//
// A test loads the same file the binder loads (win::LoadLibrary gives the same handle for the same
// file) and reaches the control through the exported PassThruStandinControl.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "PassThruRecords.h"

namespace passthru {

inline constexpr uint32_t kProtocolCan = 5;
inline constexpr uint32_t kProtocolIso15765 = 6;
inline constexpr uint32_t kProtocolFlexRay = 0x10000;
inline constexpr uint32_t kFlag29Bit = 0x100;
inline constexpr uint32_t kFlagIdBoth = 0x800;
inline constexpr uint32_t kPassFilter = 1;
inline constexpr uint32_t kBlockFilter = 2;
inline constexpr uint32_t kMessageData = kPassThruMessageData;
inline constexpr int kChannels = 20;
inline constexpr int kFiltersPerChannel = 10;

// Status values.
inline constexpr int32_t kNoError = 0;
inline constexpr int32_t kNotSupported = 0x01;
inline constexpr int32_t kInvalidChannelId = 0x02;
inline constexpr int32_t kInvalidProtocolId = 0x03;
inline constexpr int32_t kNullParameter = 0x04;
inline constexpr int32_t kInvalidFlags = 0x06;
inline constexpr int32_t kFailed = 0x07;
inline constexpr int32_t kTimeout = 0x09;
inline constexpr int32_t kInvalidMessage = 0x0A;
inline constexpr int32_t kExceededLimit = 0x0C;
inline constexpr int32_t kDeviceInUse = 0x0E;
inline constexpr int32_t kBufferEmpty = 0x10;
inline constexpr int32_t kBufferFull = 0x11;
inline constexpr int32_t kBufferOverflow = 0x12;
inline constexpr int32_t kChannelInUse = 0x14;
inline constexpr int32_t kInvalidFilterId = 0x16;
inline constexpr int32_t kInvalidBaudRate = 0x19;
inline constexpr int32_t kNotConnected = 0x1A;
inline constexpr int32_t kInvalidChannelNumber = 81;

// One pass-through message (the J2534 record shared with the logger's library): for CAN the
// identifier in Data bytes 0 to 3 (most significant byte first), then the frame bytes; DataSize
// counts both.
using Message = PASSTHRU_MSG;

using PassThruOpen_t = int32_t (*)(const void* name, uint32_t* deviceId);
using PassThruClose_t = int32_t (*)(uint32_t deviceId);
using PassThruConnect_t = int32_t (*)(uint32_t deviceId, uint32_t protocol, uint32_t flags,
                                      uint32_t bitRate, uint32_t* channelId);
using PassThruDisconnect_t = int32_t (*)(uint32_t channelId);
using PassThruReadMsgs_t = int32_t (*)(uint32_t channelId, Message* messages, uint32_t* count,
                                       uint32_t timeoutMs);
using PassThruWriteMsgs_t = int32_t (*)(uint32_t channelId, Message* messages, uint32_t* count,
                                        uint32_t timeoutMs);
using PassThruStartPeriodicMsg_t = int32_t (*)(uint32_t channelId, const Message* message,
                                               uint32_t* messageId, uint32_t intervalMs);
using PassThruStopPeriodicMsg_t = int32_t (*)(uint32_t channelId, uint32_t messageId);
using PassThruStartMsgFilter_t = int32_t (*)(uint32_t channelId, uint32_t filterType,
                                             const Message* mask, const Message* pattern,
                                             const Message* flowControl, uint32_t* filterId);
using PassThruStopMsgFilter_t = int32_t (*)(uint32_t channelId, uint32_t filterId);
using PassThruIoctl_t = int32_t (*)(uint32_t channelId, uint32_t ioctlId, void* in, void* out);
using PassThruReadVersion_t = int32_t (*)(uint32_t deviceId, char* firmware, char* library,
                                          char* api);
using PassThruGetLastError_t = int32_t (*)(char* text);

// FlexRay calls. A FlexRay channel is connected under channel number 16 (cluster channel A) or 17
// (B) and returned under the same number. A read hands out stream entries: frame identifier
// (2 bytes, most significant first), payload length n, the cycle, a time stamp in ms (4 bytes,
// most significant first) and the n payload bytes; the in-value of the length is the room.
inline constexpr uint32_t kFlexRayChannelA = 16;
inline constexpr uint32_t kFlexRayChannelB = 17;
inline constexpr size_t kFlexRayBlock = 80;
using PassThruConnectFR_t = int32_t (*)(uint32_t deviceId, uint32_t protocol, uint32_t* channelId,
                                        const uint8_t* block);
using PassThruFRSetSlot_t = int32_t (*)(uint32_t channelId, uint32_t slot, const uint8_t* block);
using PassThruFRChannelCall_t = int32_t (*)(uint32_t channelId);
using PassThruFRDiagSlot_t = int32_t (*)(uint32_t channelId, uint32_t a, uint32_t b, uint32_t c);
using PassThruFRReadMsgs_t = int32_t (*)(uint32_t channelId, uint8_t* buffer, uint32_t* length,
                                         uint32_t timeoutMs);
using PassThruFRWriteMsg_t = int32_t (*)(uint32_t channelId, uint32_t timeoutMs,
                                         uint32_t frameLength, uint32_t lengthByte,
                                         const uint8_t* frame);

// Test-side control. Not thread-safe: the binder and the test use it from one thread.
struct Control {
  // Every call with its arguments, e.g. "PassThruConnect(1, 5, 0, 500000, 0)"; messages are
  // written as flags/size/hex bytes ("0/12/000007E5..."), a missing one as "null". Reads are
  // logged only when logReads is set (read loops make many).
  std::vector<std::string> calls;
  std::vector<uint32_t> callTimesMs;  // bus time of each call, in ms
  bool logReads = false;
  // The next calls of an entry point (by name) return these statuses and do nothing else.
  std::map<std::string, std::deque<int32_t>> refuse;
  // Raw messages the next reads of a channel hand out first, as they are (hostile sizes
  // included).
  std::deque<Message> inject[kChannels];
  // The next read that hands out messages reports this many more than it wrote.
  uint32_t readCountExtra = 0;
  // False: a read with time-out 0 takes what is waiting (as most libraries do).
  bool zeroTimeoutReadsNothing = true;
  // Bus channel of each channel number.
  std::vector<std::string> buses;
  // Last error text, as PassThruGetLastError hands it out.
  std::string lastError;
  // FlexRay: the cluster the channels attach to, raw streams the next reads hand out first (as
  // they are), and a length the next read that hands out bytes reports beyond what it wrote.
  std::string flexrayCluster = "passthru-fr";
  std::deque<std::vector<uint8_t>> flexrayInject;
  uint32_t flexrayLengthExtra = 0;

  void Reset() { *this = Control(); }
  // Calls whose text starts with prefix.
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
  }
};

using PassThruStandinControl_t = Control* (*)();
// Closes the device and every channel and resets the control (a test's fresh start).
using PassThruStandinReset_t = void (*)();

}  // namespace passthru

// The Quillet pass-through simulator stand-in (dlls/quillet.so): the ten SAE J2534 02.02 entry
// points (no device argument) over the shared PASSTHRU_MSG record, and the test-side control.
//
// One CAN channel (identifier 1) on the first channel of the simulated hardware of vendor
// "quillet" (vbus/hardware.h) at its default bit rate; without hardware on "can0" at 500 kbit/s.
// A pass filter (mask and pattern over the leading data bytes, which hold the identifier most
// significant first) decides what is read; without one nothing is read. Statuses are J2534's.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "PassThruRecords.h"

namespace quillet {

inline constexpr int32_t kNoError = 0;
inline constexpr int32_t kNotSupported = 0x01;
inline constexpr int32_t kInvalidChannelId = 0x02;
inline constexpr int32_t kInvalidProtocolId = 0x03;
inline constexpr int32_t kNullParameter = 0x04;
inline constexpr int32_t kFailed = 0x07;
inline constexpr int32_t kBufferEmpty = 0x10;
inline constexpr int32_t kChannelInUse = 0x14;
inline constexpr uint32_t kProtocolCan = 5;
inline constexpr uint32_t kPassFilter = 1;

using PassThruConnect_t = int32_t (*)(uint32_t protocol, uint32_t flags, uint32_t* channelId);
using PassThruDisconnect_t = int32_t (*)(uint32_t channelId);
using PassThruReadMsgs_t = int32_t (*)(uint32_t channelId, PASSTHRU_MSG* messages, uint32_t* count,
                                       uint32_t timeoutMs);
using PassThruWriteMsgs_t = int32_t (*)(uint32_t channelId, PASSTHRU_MSG* messages, uint32_t* count,
                                        uint32_t timeoutMs);
using PassThruIoctl_t = int32_t (*)(uint32_t channelId, uint32_t ioctlId, void* in, void* out);
using PassThruStartPeriodicMsg_t = int32_t (*)(uint32_t channelId, PASSTHRU_MSG* message,
                                               uint32_t* messageId, uint32_t intervalMs);
using PassThruStopPeriodicMsg_t = int32_t (*)(uint32_t channelId, uint32_t messageId);
using PassThruReadVersion_t = int32_t (*)(char* firmware, char* library, char* api);
using PassThruStartMsgFilter_t = int32_t (*)(uint32_t channelId, uint32_t filterType,
                                             PASSTHRU_MSG* mask, PASSTHRU_MSG* pattern,
                                             PASSTHRU_MSG* flowControl, uint32_t* filterId);
using PassThruStopMsgFilter_t = int32_t (*)(uint32_t channelId, uint32_t filterId);

struct Control {
  std::vector<std::string> calls;  // every call but reads, with its arguments
  // Messages the next reads hand out first, as they are (hostile sizes included).
  std::deque<PASSTHRU_MSG> inject;
  // Entry points that report kFailed.
  std::vector<std::string> failing;
};
using QuilletStandinControl_t = Control* (*)();

}  // namespace quillet

// The XL driver library stand-in ("dlls\vcndrvms.dll" -> dlls/vcndrvms.so): the records, codes and
// entry-point types the Vector family uses, and the test-side control. Every layout beyond the
// offsets the family reads is our own. Each CAN channel sits on a virtual bus channel the
// control names; a port opened over an access mask reaches every channel of the mask.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace xl {

inline constexpr int16_t kSuccess = 0;
inline constexpr int16_t kError = 255;
inline constexpr uint8_t kTagReceive = 1;
inline constexpr uint8_t kTagTransmit = 10;
inline constexpr uint16_t kFlagError = 1;
inline constexpr uint32_t kCapsCan = 0x10000;
inline constexpr int kMaxChannels = 64;
inline constexpr int kChannelRecord = 227;
inline constexpr int kConfigChannels = 48;  // offset of the first channel record
inline constexpr int kConfigSize = kConfigChannels + kMaxChannels * kChannelRecord;
inline constexpr int kChannelMaskAt = 42;
inline constexpr int kChannelCapsAt = 54;

#pragma pack(push, 1)
struct Event {
  uint8_t tag;
  uint8_t channel;
  uint8_t reserved[6];
  uint64_t timeStamp;  // ns
  uint32_t id;         // bit 31: 29-bit identifier
  uint16_t flags;
  uint16_t dlc;
  uint8_t reserved2[8];
  uint8_t data[8];
  uint8_t reserved3[8];
};
#pragma pack(pop)
static_assert(sizeof(Event) == 48);

using Status = int16_t;
using Port = int32_t;
using Mask = uint64_t;

using xlOpenDriver_t = Status (*)();
using xlCloseDriver_t = Status (*)();
using xlGetDriverConfig_t = Status (*)(uint8_t* config);
using xlSetApplConfig_t = Status (*)(const char* name, uint32_t appChannel, uint32_t hwType,
                                     uint32_t hwIndex, uint32_t hwChannel, uint32_t busType);
using xlGetChannelIndex_t = int32_t (*)(int32_t hwType, int32_t hwIndex, int32_t hwChannel);
using xlOpenPort_t = Status (*)(Port* port, const char* user, Mask access, Mask* permission,
                                uint32_t queueSize, uint32_t version, uint32_t busType);
using xlPortMask_t = Status (*)(Port port, Mask access);
using xlSetNotification_t = Status (*)(Port port, void** handle, int32_t level);
using xlCanSetChannelBitrate_t = Status (*)(Port port, Mask access, uint32_t bitRate);
using xlCanSetChannelMode_t = Status (*)(Port port, Mask access, int32_t tx, int32_t txrq);
using xlCanSetReceiveMode_t = Status (*)(Port port, uint8_t errorFrames, uint8_t chipState);
using xlCanResetAcceptance_t = Status (*)(Port port, Mask access, uint32_t range);
using xlCanSetChannelAcceptance_t = Status (*)(Port port, Mask access, uint32_t code, uint32_t mask,
                                               uint32_t range);
using xlActivateChannel_t = Status (*)(Port port, Mask access, uint32_t busType, uint32_t flags);
using xlSetTimerRate_t = Status (*)(Port port, uint32_t rate);
using xlPort_t = Status (*)(Port port);
using xlReceive_t = Status (*)(Port port, uint32_t* count, Event* events);
using xlCanTransmit_t = Status (*)(Port port, Mask access, uint32_t* count, void* events);
using xlGetReceiveQueueLevel_t = Status (*)(Port port, int32_t* level);

// Test side; read and changed while no other thread is inside the library.
struct Control {
  std::vector<std::string> buses = {"vector0"};  // one CAN channel per entry
  std::vector<std::string> calls;      // calls with arguments (receives and queue levels left out)
  std::set<std::string> failing;       // entry points that report kError
  uint32_t extraReported = 0;          // xlReceive reports this many more events than it filled
  std::vector<uint32_t> channelRates;  // the rate each channel runs at
};
using VectorStandinControl_t = Control* (*)();
using VectorStandinReset_t = void (*)();

}  // namespace xl

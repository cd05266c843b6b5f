// The older Vector CAN driver library stand-in (dlls/vcand32.so): its event record, status values,
// entry-point types and test-side control. Layouts and numbers are our own.
//
// Channels are the simulated hardware of vendor "vcand32" (vbus/hardware.h): the channel mask of
// (hardware type, index, channel) is bit i of the hardware list entry i whose card type is the
// hardware type and whose channel on card is the channel (index 0 only); any other triple gives 0.
// A port holds one receive queue of 128 events; receive events carry tag 1, and with transmit
// receipts on every frame the port sends comes back as a receive event flagged kFlagTxReceipt.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vcand {

inline constexpr int32_t kSuccess = 0;
inline constexpr int32_t kQueueIsEmpty = 10;
inline constexpr int32_t kQueueIsFull = 11;
inline constexpr int32_t kWrongParameter = 101;
inline constexpr int32_t kInvalidPort = 118;
inline constexpr int32_t kDriverNotOpen = 201;
inline constexpr int32_t kFailed = 255;  // what a scripted failure reports

inline constexpr uint8_t kTagReceive = 1;
inline constexpr uint8_t kTagChipState = 4;
inline constexpr uint8_t kTagTransmit = 10;
inline constexpr uint8_t kFlagTxReceipt = 0x40;
inline constexpr uint8_t kFlagExtended = 0x80;  // in the identifier's top bit on the real thing
inline constexpr int kQueueEvents = 128;

#pragma pack(push, 1)
struct Message {
  uint32_t id;
  uint8_t flags;
  uint8_t dlc;
  uint8_t data[8];
};
struct Event {
  uint8_t tag;
  uint8_t chanIndex;
  uint8_t transId;
  uint8_t portHandle;
  uint32_t timeStamp;  // microseconds since the port's clock reset
  Message msg;
};
struct Acceptance {
  uint32_t code;
  uint32_t mask;
};
#pragma pack(pop)
static_assert(sizeof(Event) == 22);

using ncdOpenDriver_t = int32_t (*)();
using ncdCloseDriver_t = int32_t (*)();
using ncdGetChannelMask_t = uint32_t (*)(int32_t hwType, int32_t hwIndex, int32_t hwChannel);
using ncdOpenPort_t = int32_t (*)(int32_t* port, const char* userName, uint32_t accessMask,
                                  uint32_t initMask, uint32_t* permissionMask, int32_t rxQueueSize);
using ncdClosePort_t = int32_t (*)(int32_t port);
using ncdSetChannelBitrate_t = int32_t (*)(int32_t port, uint32_t accessMask, uint32_t bitRate);
using ncdSetChannelMode_t = int32_t (*)(int32_t port, uint32_t accessMask, int32_t tx,
                                        int32_t txrq);
using ncdSetChannelAcceptance_t = int32_t (*)(int32_t port, uint32_t accessMask,
                                              Acceptance* filter);
using ncdActivateChannel_t = int32_t (*)(int32_t port, uint32_t accessMask);
using ncdDeactivateChannel_t = int32_t (*)(int32_t port, uint32_t accessMask);
using ncdResetClock_t = int32_t (*)(int32_t port);
using ncdRequestChipState_t = int32_t (*)(int32_t port, uint32_t accessMask);
using ncdTransmit_t = int32_t (*)(int32_t port, uint32_t accessMask, Event* event);
using ncdReceive1_t = int32_t (*)(int32_t port, Event** event);
using ncdGetErrorString_t = const char* (*)(int32_t status);

// Test side, read and changed while no other thread is inside the library.
struct Control {
  std::vector<std::string> calls;  // every call with its arguments, receives left out
  std::set<std::string> failing;   // entry points that report kFailed
};
using VcandStandinControl_t = Control* (*)();

}  // namespace vcand

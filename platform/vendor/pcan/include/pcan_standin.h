// The PCAN-USB library stand-in: records, results and entry-point types that a binder needs, and
// the test-side control. One channel on the virtual bus channel the control names ("pcan0" when
// none); the bit-timing word of CAN_Init picks the rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "win/sync.h"

namespace pcan {

inline constexpr uint8_t kMessageStandard = 0;
inline constexpr uint8_t kMessageExtended = 2;
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kReceiveEmpty = 0x20;
inline constexpr uint32_t kNoDriver = 0x1400;  // the adapter is gone
inline constexpr uint32_t kIllegalParameter = 0x4000;

#pragma pack(push, 1)
struct Message {
  uint32_t ID;
  uint8_t MSGTYPE;
  uint8_t LEN;
  uint8_t DATA[8];
};
struct Timestamp {
  uint32_t millis;
  uint16_t millis_overflow;
  uint16_t micros;
};
#pragma pack(pop)
static_assert(sizeof(Message) == 14);
static_assert(sizeof(Timestamp) == 8);

using CAN_Init_t = uint32_t (*)(uint16_t bitTiming, int32_t messageType);
using CAN_Status_t = uint32_t (*)();
using CAN_ReadEx_t = uint32_t (*)(Message* message, Timestamp* stamp);
using CAN_Write_t = uint32_t (*)(Message* message);
using CAN_ResetClient_t = uint32_t (*)();
using CAN_VersionInfo_t = uint32_t (*)(char* text);
using CAN_Close_t = uint32_t (*)();

// The rate a bit-timing word stands for; 0 for a word the stand-in does not know.
inline uint32_t RateOfTiming(uint16_t word) {
  switch (word) {
    case 0x0014:
      return 1000000;
    case 0x0016:
      return 800000;
    case 0x001C:
      return 500000;
    case 0x011C:
      return 250000;
    case 0x031C:
      return 125000;
    default:
      return 0;
  }
}

// Test-side control; its fields are read by the caller's and the binder's receive thread, so the
// shared ones are atomics or kept under the lock.
struct Control {
  Control() { win::InitializeCriticalSection(&lock); }
  ~Control() { win::DeleteCriticalSection(&lock); }
  win::CRITICAL_SECTION lock;
  std::string bus = "pcan0";
  std::vector<std::string> calls;  // CAN_Init, CAN_Write, CAN_ResetClient, CAN_Close (under lock)
  std::atomic<bool> unplugged{false};  // reads find nothing, CAN_VersionInfo reports 0x1400
  std::atomic<uint32_t> status{0};     // what CAN_Status reports
  std::atomic<uint32_t> reads{0};      // CAN_ReadEx calls
  std::deque<Message> inject;          // handed out by the next reads, as they are (under lock)
  std::string version = "PCAN-USB stand-in 2.1";  // CAN_VersionInfo's text (at most 255 go out)
};

using PcanStandinControl_t = Control* (*)();
// Closes the channel and clears the control (a test's fresh start).
using PcanStandinReset_t = void (*)();

}  // namespace pcan

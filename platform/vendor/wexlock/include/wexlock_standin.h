// The Wexlock serial CAN adapter library stand-in (dlls/Wexlock.so): its message record, entry
// points (exported by the names as they are spelled, leading underscore included) and test-side
// control. Every layout and number here is our own.
//
// The adapter is the first channel of the simulated hardware of vendor "wexlock"
// (vbus/hardware.h), at that channel's default bit rate; without hardware it sits on "can0" at
// 500 kbit/s. _SetAcceptanceMask passes only frames with the record's identifier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace wexlock {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kNoMessage = 1;
inline constexpr int32_t kNotOpen = 2;
inline constexpr int32_t kFailed = 3;

#pragma pack(push, 1)
struct Message {
  uint32_t id;
  uint8_t length;
  uint8_t data[8];
  uint8_t unused[3];
  uint32_t time;
  uint32_t flags;  // bit 0 extended, bit 1 remote, bit 2 error, bit 3 time requested
};
#pragma pack(pop)
static_assert(sizeof(Message) == 24);
static_assert(offsetof(Message, length) == 4 && offsetof(Message, data) == 5);
static_assert(offsetof(Message, time) == 16 && offsetof(Message, flags) == 20);

using NoArg_t = int32_t (*)();
using MessageArg_t = int32_t (*)(Message* message);
using GetError_t = const char* (*)(int32_t error);

struct Control {
  std::vector<std::string> calls;  // every call with its identifier argument, reads left out
  std::set<std::string> failing;   // entry points that report kFailed
};
using WexlockStandinControl_t = Control* (*)();

}  // namespace wexlock

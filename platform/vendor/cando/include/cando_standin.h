// The CANdo library stand-in ("CANdo.dll" -> CANdo.so): records, results, entry-point types and
// the test-side control. Every layout and code is our own. One device on the virtual bus channel
// the control names; CANdoReceive copies new frames into the caller's cyclic buffer of 2048
// entries, time stamps in units of 25.6 microseconds.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace cando {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kError = 1;
inline constexpr int32_t kBusOffResult = 0x1000;  // CANdoReceive: the controller is bus off
inline constexpr uint8_t kBusOff = 0x20;          // status bus-state byte
inline constexpr int kBufferEntries = 2048;

#pragma pack(push, 1)
struct Device {
  int32_t handle;
  int32_t reserved;
  uint8_t running;  // byte 8: not 0 while the device runs
  char description[63];
};
struct Entry {
  uint8_t flags;  // bit 0: extended identifier
  uint32_t id;
  uint8_t length;
  uint8_t data[8];
  uint8_t further[6];
  uint32_t timeStamp;  // 25.6 us units
};
struct Buffer {
  Entry entries[kBufferEntries];
  int32_t writeIndex;
  int32_t readIndex;
  uint8_t full;
};
struct Status {
  uint8_t busState;
  uint8_t reserved[3];
  int32_t busLoad;  // percent
};
#pragma pack(pop)
static_assert(sizeof(Entry) == 24);

using CANdoOpen_t = int32_t (*)(Device* device);
using CANdoDeviceCall_t = int32_t (*)(Device* device);
using CANdoSetBaudRate_t = int32_t (*)(Device* device, uint8_t a, uint8_t b, uint8_t c, uint8_t d,
                                       uint8_t e, uint8_t f);
using CANdoSetMode_t = int32_t (*)(Device* device, uint8_t mode);
using CANdoSetFilters_t = int32_t (*)(Device* device, uint32_t, uint32_t, uint32_t, uint32_t,
                                      uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                      uint32_t, uint32_t, uint32_t, uint32_t);
using CANdoSetState_t = int32_t (*)(Device* device, uint8_t state);
using CANdoReceive_t = int32_t (*)(Device* device, Buffer* buffer, Status* status);
using CANdoTransmit_t = int32_t (*)(Device* device, uint8_t extended, uint32_t id, uint8_t remote,
                                    uint8_t length, const uint8_t* data, uint8_t a, uint8_t b);
using CANdoGetVersion_t = int32_t (*)(uint32_t* api, uint32_t* dll);

// Test side; read and changed while no other thread is inside the library.
struct Control {
  std::string bus = "cando0";
  std::vector<std::string> calls;   // every call but CANdoReceive, with its arguments
  std::set<std::string> failing;    // entry points that report kError
  bool busOff = false;              // CANdoReceive reports kBusOffResult with bus state 0x20
  int32_t writeIndexOverride = -1;  // when not -1, CANdoReceive leaves this write index
  uint32_t apiVersion = 0x21, dllVersion = 0x34;
  int32_t busLoad = 0;
};
using CANdoStandinControl_t = Control* (*)();
using CANdoStandinReset_t = void (*)();

}  // namespace cando

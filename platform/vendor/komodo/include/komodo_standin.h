// The Komodo library stand-in ("dlls\komodo.dll" -> dlls/komodo.so): records, codes, entry-point
// types and the test-side control. Layouts beyond the fields the family reads are our own. Port 0
// (channel A) opens as handle 1, port 1 (channel B) as handle 2; each channel is a port on the
// virtual bus channel the control names.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace komodo {

inline constexpr int32_t kWriteBusy = -102;  // the write could not go out yet; try again
inline constexpr uint32_t kStatusError = 0x100;

#pragma pack(push, 1)
struct Packet {
  uint8_t remote;
  uint8_t extended;
  uint8_t dlc;
  uint8_t reserved;
  uint32_t id;
};
struct ReadInfo {
  uint64_t timestamp;  // sample ticks
  uint32_t status;
  uint32_t events;
};
struct Version {
  uint16_t software, firmware, hardware, reserved[5];
};
#pragma pack(pop)
static_assert(sizeof(Packet) == 8);

using km_c_version_t = uint32_t (*)();
using c_km_open_t = int32_t (*)(int32_t port);
using c_km_handle_t = int32_t (*)(int32_t handle);
using c_km_acquire_t = int32_t (*)(int32_t handle, uint32_t features);
using c_km_set_t = int32_t (*)(int32_t handle, uint32_t value);
using c_km_version_t = int32_t (*)(int32_t handle, Version* version);
using c_km_can_query_bus_state_t = int32_t (*)(int32_t handle, int32_t channel, uint8_t* state,
                                               uint8_t* rxErrors, uint8_t* txErrors);
using c_km_can_bitrate_t = int32_t (*)(int32_t handle, int32_t channel, uint32_t bitRate);
using c_km_can_read_t = int32_t (*)(int32_t handle, ReadInfo* info, Packet* packet, int32_t length,
                                    uint8_t* data);
using c_km_can_write_t = int32_t (*)(int32_t handle, int32_t channel, uint32_t flags,
                                     const Packet* packet, int32_t length, const uint8_t* data,
                                     uint32_t* arbitration);
using c_km_can_async_submit_t = int32_t (*)(int32_t handle, int32_t channel, uint32_t flags,
                                            const Packet* packet, int32_t length,
                                            const uint8_t* data);
using c_km_can_async_collect_t = int32_t (*)(int32_t handle, int32_t timeoutMs,
                                             uint32_t* arbitration);

// Test side; read and changed while no other thread is inside the library.
struct Control {
  std::string bus[2] = {"komodoA", "komodoB"};
  std::vector<std::string> calls;  // calls with arguments (reads left out)
  uint32_t version = 0x010A010A;   // km_c_version: required header version << 16 | library version
  uint32_t sampleRate = 50000000;
  std::vector<uint32_t> rates = {1000000, 500000, 250000, 125000};  // rates taken exactly
  int32_t writeResult = 0;  // when not 0, every write reports it
  uint32_t readStatus = 0;  // status word of every read that returns a frame
  Version versions{0x0105, 0x0203, 0x0301, {}};
};
using KomodoStandinControl_t = Control* (*)();
using KomodoStandinReset_t = void (*)();

}  // namespace komodo

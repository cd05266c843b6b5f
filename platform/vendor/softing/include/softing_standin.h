// The Softing CAN layer-2 library stand-in ("dlls\canusb.dll" and "dlls\cancard.dll" ->
// dlls/canusb.so and dlls/cancard.so, one source): records, entry-point types and the test-side
// control. Every layout and code is our own. The entry points are exported by their plain names;
// the loader maps a decorated name ("_CANPC_read_ac@4") to the plain one. Channel 1 and 2 sit on
// the virtual bus channels the control names; the chip timing (8 MHz clock, 1 + TSEG1 + TSEG2
// quanta per bit) picks the rate.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "win/sync.h"

namespace softing {

inline constexpr int32_t kBoardCANusb = 10;          // board type of the one-channel library
inline constexpr int32_t kBoardCANcard = 0x1680005;  // board type of the two-channel library
inline constexpr int32_t kAnyBoard = 0xFFFF;

// Event kinds of CANPC_read_ac (its result); 0 is "no event", negative an error.
inline constexpr int32_t kEventNone = 0;
inline constexpr int32_t kEventStandard = 1;   // data frame, 11-bit identifier
inline constexpr int32_t kEventExtended = 9;   // data frame, 29-bit identifier
inline constexpr int32_t kEventTransmit = 10;  // acknowledgement of a frame this board sent
inline constexpr int32_t kEventBusState = 5;   // the controller's bus state changed

// Bus states of CANPC_get_bus_state; a negative result is no valid state.
inline constexpr int32_t kBusActive = 0;
inline constexpr int32_t kBusPassive = 1;
inline constexpr int32_t kBusOff = 2;

#pragma pack(push, 1)
struct BoardDescriptor {
  int32_t boardId;
  int32_t boardType;
};
struct Event {
  uint32_t id;
  uint8_t channel;  // 1 or 2
  uint8_t length;
  uint8_t data[8];
  uint32_t timeUs;  // board time of the event
};
#pragma pack(pop)

using INIPC_initialize_board_t = int32_t (*)(BoardDescriptor* board);
using NoArg_t = int32_t (*)();
using CANPC_get_serial_number_t = int32_t (*)(uint32_t* serial);
using CANPC_get_version_t = int32_t (*)(int32_t* sw, int32_t* fw, int32_t* hw, int32_t* license,
                                        int32_t* chip);
using CANPC_initialize_chip_t = int32_t (*)(int32_t presc, int32_t sjw, int32_t tseg1,
                                            int32_t tseg2, int32_t sam);
using CANPC_set_acceptance_t = int32_t (*)(uint32_t codeStd, uint32_t maskStd, uint32_t codeExt,
                                           uint32_t maskExt);
using CANPC_set_mode_t = int32_t (*)(int32_t sleep, int32_t speed);
using CANPC_set_output_control_t = int32_t (*)(int32_t value);
using CANPC_read_ac_t = int32_t (*)(Event* event);
using CANPC_send_data_t = int32_t (*)(uint32_t id, int32_t extended, int32_t length,
                                      const uint8_t* data);
using CANPC_get_time_t = int32_t (*)(uint32_t* timeUs);
using CANPC_get_bus_state_t = int32_t (*)(int32_t channel);

// Test side. Read and changed by a test while no other thread is inside the library.
struct Control {
  Control() { win::InitializeCriticalSection(&lock); }
  ~Control() { win::DeleteCriticalSection(&lock); }
  win::CRITICAL_SECTION lock;
  std::string bus[2] = {"softing1", "softing2"};
  std::vector<std::string> calls;  // every call with its arguments, read_ac and FIFO level left out
  std::set<std::string> failing;   // entry points (plain names) that report -1
  std::map<std::string, int32_t> results;  // entry points that report this number instead
  uint32_t reportedLength = 0;      // when not 0, events report this length (8 bytes written)
  int32_t busState = kBusActive;    // what CANPC_get_bus_state reports
  std::deque<Event> inject;         // data events handed out first (kind from the identifier)
  std::deque<int32_t> injectKinds;  // their kinds
  uint32_t serial = 4711;
  int32_t sw = 0x0105, fw = 0x0203, hw = 0x0A0B;
};
using SoftingStandinControl_t = Control* (*)();
using SoftingStandinReset_t = void (*)();

}  // namespace softing

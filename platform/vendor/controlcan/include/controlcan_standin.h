// The ControlCAN library stand-in: records, entry-point types and the test-side control. Device
// type 20, index 0, CAN channel 0 on the virtual bus channel the control names ("controlcan0"
// when none); the reference word of the first VCI_SetReference picks the rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "win/sync.h"

namespace controlcan {

inline constexpr uint32_t kDeviceType = 20;

#pragma pack(push, 1)
struct CanObj {
  uint32_t ID;
  uint32_t TimeStamp;  // 0.1 ms units
  uint8_t TimeFlag;
  uint8_t SendType;
  uint8_t RemoteFlag;
  uint8_t ExternFlag;
  uint8_t DataLen;
  uint8_t Data[8];
  uint8_t Reserved[3];
};
struct InitConfig {
  uint32_t AccCode;
  uint32_t AccMask;
  uint32_t Reserved;
  uint8_t Filter;
  uint8_t Timing0;
  uint8_t Timing1;
  uint8_t Mode;
};
#pragma pack(pop)
static_assert(sizeof(CanObj) == 24);
static_assert(sizeof(InitConfig) == 16);
inline constexpr size_t kBoardRecord = 72;
inline constexpr size_t kBoardSerialAt = 11;
inline constexpr size_t kBoardTypeAt = 31;

using VCI_OpenDevice_t = uint32_t (*)(uint32_t type, uint32_t index, uint32_t reserved);
using VCI_CloseDevice_t = uint32_t (*)(uint32_t type, uint32_t index);
using VCI_ReadBoardInfo_t = uint32_t (*)(uint32_t type, uint32_t index, void* board);
using VCI_InitCAN_t = uint32_t (*)(uint32_t type, uint32_t index, uint32_t can,
                                   const InitConfig* init);
using VCI_CanCall_t = uint32_t (*)(uint32_t type, uint32_t index, uint32_t can);
using VCI_Receive_t = uint32_t (*)(uint32_t type, uint32_t index, uint32_t can, CanObj* frames,
                                   uint32_t count, int32_t waitMs);
using VCI_Transmit_t = uint32_t (*)(uint32_t type, uint32_t index, uint32_t can,
                                    const CanObj* frames, uint32_t count);
using VCI_SetReference_t = uint32_t (*)(uint32_t type, uint32_t index, uint32_t can, uint32_t kind,
                                        const void* data);
using VCI_ReadErrInfo_t = uint32_t (*)(uint32_t type, uint32_t index, uint32_t can, void* info);

// The rate a reference word stands for; 0 for one the stand-in does not know.
inline uint32_t RateOfReference(uint32_t word) {
  switch (word) {
    case 0x00060003:
      return 1000000;
    case 0x00060004:
      return 800000;
    case 0x00060007:
      return 500000;
    case 0x001C0008:
      return 250000;
    case 0x001C0011:
      return 125000;
    default:
      return 0;
  }
}

// Test-side control; fields shared with the binder's receive thread are atomics or under lock.
struct Control {
  Control() { win::InitializeCriticalSection(&lock); }
  ~Control() { win::DeleteCriticalSection(&lock); }
  win::CRITICAL_SECTION lock;
  std::string bus = "controlcan0";
  std::string hardwareType = "USBCAN-II";
  std::string serial = "31F0001";
  std::vector<std::string> calls;      // every call but the polling ones (under lock)
  std::atomic<bool> unplugged{false};  // VCI_ReadBoardInfo fails, nothing is received
  std::atomic<uint32_t> polls{0};      // VCI_GetReceiveNum calls
  std::deque<CanObj> inject;           // handed out first by the next VCI_Receive (under lock)
  std::atomic<uint32_t> receiveExtra{
      0};  // the next VCI_Receive that delivers reports this many more
};

using ControlCanStandinControl_t = Control* (*)();
using ControlCanStandinReset_t = void (*)();

}  // namespace controlcan

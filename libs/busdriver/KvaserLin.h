// The Kvaser LIN family: adapter type 10, a Leaf LIN channel through dlls\linlib.dll, found among
// the CANlib channels. It only listens: received LIN frames go to a trace slot.
#pragma once

#include <cstdint>

#include "DriverState.h"
#include "TraceSlots.h"
#include "linlib_standin.h"
#include "win/types.h"

namespace sevrik {

class KvaserLin final : public AdapterFamily {
 public:
  static constexpr uint8_t kNone = 255;         // no LIN handle / no channel
  static constexpr uint32_t kAcceptAll = 4095;  // an identifier list starting so passes every frame

  void BindAtLoad();
  void Detach();
  uint8_t& OpenFlag() { return open_; }
  bool Bound() const { return bound_; }

  // The channel search of the init: clears the open flag and the channel; unless a LIN channel
  // was opened once already, looks the CANlib channels through again.
  void SearchChannel();
  uint8_t OpenAdapter(AdapterInitRecord& rec) override;
  uint8_t FillAdapterInfo(DeviceInfoRecord& rec) override;
  int32_t StartTraceSlot(int32_t slot, uint8_t type, int32_t channel) override;
  void StopTraceLogging() override;
  void ReleaseTraceSlot(int32_t slot) override;

  // One tick of the plain (kind 0) or filtered (kind 1) timer.
  void Tick(int kind);

 private:
  struct Lib {
    win::HMODULE module = nullptr;
    linOpenChannel_t linOpenChannel = nullptr;
    linInitializeLibrary_t linInitializeLibrary = nullptr;
    linSetBitrate_t linSetBitrate = nullptr;
    linBusOn_t linBusOn = nullptr;
    linBusOff_t linBusOff = nullptr;
    linReadMessageWait_t linReadMessageWait = nullptr;
    linWriteMessage_t linWriteMessage = nullptr;
    linWriteWakeup_t linWriteWakeup = nullptr;
    linReadTimer_t linReadTimer = nullptr;
    linClose_t linClose = nullptr;
    linSetupLIN_t linSetupLIN = nullptr;
    linWriteSync_t linWriteSync = nullptr;
    linUpdateMessage_t linUpdateMessage = nullptr;
  };
  struct Frame {
    uint32_t id = 0;
    uint8_t data[8] = {};
    uint32_t length = 0;
    uint32_t time = 0;
  };

  // The first CANlib channel of card type 48 with the LIN transceiver; kNone when there is none.
  uint8_t FindChannel() const;
  // Opens the LIN channel as master at a rate and puts it on the bus; kNone when refused.
  uint8_t OpenMaster(uint8_t channel, uint32_t bitRate);
  void CloseHandle(uint8_t& handle);
  bool ReadOne(uint8_t handle, uint32_t waitMs, Frame& f);
  bool Accepts(TraceSlot& slot, uint32_t id);
  void Arm(int kind, uint32_t ms);

  Lib lib_;
  bool bound_ = false;
  uint8_t open_ = 0;
  uint8_t handle_ = kNone;
  uint8_t channel_ = kNone;
  uint8_t openedOnce_ = 0;
  int32_t slot_[2] = {-1, -1};
  uint8_t slotHandle_[2] = {kNone, kNone};
  uintptr_t timer_[2] = {0, 0};
  uint8_t phase_[2] = {0, 0};
};

KvaserLin& Lin();

}  // namespace sevrik

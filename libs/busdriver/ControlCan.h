// The ControlCAN family: adapter type 7, one channel of a USB-to-CAN interface through
// dlls\ControlCAN.dll, with a receive thread that keeps a ring of 20,000 frames for the trace;
// operations suspend the thread (the platform's cooperative suspend) while they own the library.
#pragma once

#include <atomic>
#include <cstdint>

#include "DriverState.h"
#include "controlcan_standin.h"
#include "win/types.h"

namespace sevrik {

struct ControlCanTiming {
  uint32_t reference;
  uint8_t timing0;
  uint8_t timing1;
};
// The reference word and timing bytes for a bit rate (the 500 kbit/s row for any other rate).
ControlCanTiming ControlCanTimingFor(uint32_t bitRate);

class ControlCan final : public AdapterFamily {
 public:
  static constexpr int kRingFrames = 20000;
  static constexpr uint32_t kReceiveBatch = 4096;

  void Reset();
  uint8_t& OpenFlag() { return open_; }
  bool Opened() const override { return open_ != 0; }

  uint8_t OpenAdapter(AdapterInitRecord& rec) override;
  uint32_t CloseAdapter();
  uint8_t FillAdapterInfo(DeviceInfoRecord& rec) override;
  uint8_t SendFrame(const BusMessageRecord& rec) override;
  uint8_t ReadReply(BusMessageRecord& rec, int32_t ms) override;
  uint8_t SendFirstFrame(BusMessageRecord& rec) override;
  uint8_t SendJ1939Frame(const BusMessageRecord& rec) override;
  uint8_t ReadJ1939Frame(BusMessageRecord& rec, int32_t ms) override;
  uint8_t ReadJ1939Connection(BusMessageRecord& rec, int32_t ms) override;
  uint8_t ClearReceiveQueue(BusMessageRecord& rec) override;
  uint8_t ReadBusStatistics(uint8_t type, uint8_t channel, BusStatisticsRecord& out) override;
  int32_t StartTraceSlot(int32_t slot, uint8_t type, int32_t channel) override;
  void StopTraceLogging() override;

  void TraceTick();
  void ReceiveLoop();

 private:
  struct Lib {
    win::HMODULE module = nullptr;
    controlcan::VCI_OpenDevice_t VCI_OpenDevice = nullptr;
    controlcan::VCI_ReadBoardInfo_t VCI_ReadBoardInfo = nullptr;
    controlcan::VCI_InitCAN_t VCI_InitCAN = nullptr;
    controlcan::VCI_CanCall_t VCI_StartCAN = nullptr;
    controlcan::VCI_Receive_t VCI_Receive = nullptr;
    controlcan::VCI_SetReference_t VCI_SetReference = nullptr;
    controlcan::VCI_CanCall_t VCI_ResetCAN = nullptr;
    controlcan::VCI_CanCall_t VCI_ClearBuffer = nullptr;
    controlcan::VCI_CanCall_t VCI_GetReceiveNum = nullptr;
    controlcan::VCI_CloseDevice_t VCI_CloseDevice = nullptr;
    controlcan::VCI_Transmit_t VCI_Transmit = nullptr;
    controlcan::VCI_ReadErrInfo_t VCI_ReadErrInfo = nullptr;
  };
  // One batch fetched from the library: at most the frames asked for, lengths at most 8.
  struct Batch {
    controlcan::CanObj frames[kReceiveBatch];
    uint32_t count = 0;
    uint32_t base = 0;
    // Time of frame i: the clock now plus its offset in the batch.
    uint32_t TimeOf(uint32_t clock, uint32_t i) const {
      return clock + (frames[i].TimeStamp - base) / 10;
    }
  };

  bool Bind();
  uint32_t ClockMs() const;
  bool Fetch(Batch& b);
  // An operation's fetch: a pass that finds nothing pauses 1 ms.
  bool FetchOrIdle(Batch& b);
  void PollPass();
  void Take();
  void Release();
  void WaitPass() const;
  void Drain();
  void Add(const TraceFrameRecord& r);
  TraceFrameRecord Received(const BusMessageRecord& rec, const controlcan::CanObj& f, uint32_t t,
                            uint8_t length) const;
  uint8_t Transmit(const BusMessageRecord& rec, uint32_t id);
  uint8_t FlowControl(const BusMessageRecord& rec);
  void StopThread();

  Lib lib_;
  uint8_t open_ = 0;
  int32_t traceSlot_ = 0;
  uintptr_t traceTimer_ = 0;
  uint8_t toggle_ = 0;
  win::HANDLE thread_ = nullptr;
  win::HANDLE stop1_ = nullptr;
  win::HANDLE stop2_ = nullptr;
  bool suspended_ = false;
  std::atomic<uint8_t> readerActive_{0};
  std::atomic<uint8_t> pollBusy_{0};
  std::atomic<uint8_t> ringDraining_{0};
  std::atomic<uint8_t> traceActive_{0};
  int64_t frequency_ = 0;
  uint32_t received_ = 0, sent_ = 0, bitRate_ = 0;
  std::atomic<uint32_t> lastBatch_{0};
  uint8_t replySeen_ = 0;
  uint16_t index_ = 0;
  controlcan::CanObj ring_[kRingFrames] = {};
};

ControlCan& ControlCanFamily();

}  // namespace sevrik

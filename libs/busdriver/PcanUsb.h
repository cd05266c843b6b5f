// The PCAN-USB family: adapter type 5, one channel through dlls\PCAN_USB.dll, with a receive
// thread that fills a 20,000-frame buffer for the trace while the caller's operations pause it.
#pragma once

#include <atomic>
#include <cstdint>

#include "DriverState.h"
#include "pcan_standin.h"
#include "win/types.h"

namespace sevrik {

// The bit-timing word for a bit rate (500 kbit/s for a rate not in the table).
uint16_t PcanTimingWord(uint32_t bitRate);

class PcanUsb final : public AdapterFamily {
 public:
  static constexpr int kBufferFrames = 20000;
  static constexpr int kReadsPerStep = 10;

  void Reset();
  uint8_t& OpenFlag() { return open_; }
  bool Opened() const override { return open_ != 0; }

  uint8_t OpenAdapter(AdapterInitRecord& rec) override;
  void CloseAdapter();
  uint8_t FillAdapterInfo(DeviceInfoRecord& rec) override;
  uint8_t SendFrame(const BusMessageRecord& rec) override;
  uint8_t ReadReply(BusMessageRecord& rec, int32_t ms) override;
  uint8_t SendFirstFrame(BusMessageRecord& rec) override;
  uint8_t SendFrameExtended(const BusMessageRecord& rec) override;
  uint8_t SendFirstFrameExtended(BusMessageRecord& rec) override;
  uint8_t ReadReplyExtended(BusMessageRecord& rec, int32_t ms) override;
  uint8_t SendJ1939Frame(const BusMessageRecord& rec) override;
  uint8_t ReadJ1939Frame(BusMessageRecord& rec, int32_t ms) override;
  uint8_t ReadJ1939Connection(BusMessageRecord& rec, int32_t ms) override;
  uint8_t ClearReceiveQueue(BusMessageRecord& rec) override;
  uint8_t ReadBusStatistics(uint8_t type, uint8_t channel, BusStatisticsRecord& out) override;
  int32_t StartTraceSlot(int32_t slot, uint8_t type, int32_t channel) override;
  void StopTraceLogging() override;

  void TraceTick();
  // The receive thread's body.
  void ReceiveLoop();

 private:
  struct Entry {
    uint32_t id;
    uint8_t type;
    uint8_t length;
    uint8_t data[8];
  };
  struct Lib {
    win::HMODULE module = nullptr;
    pcan::CAN_Init_t CAN_Init = nullptr;
    pcan::CAN_Status_t CAN_Status = nullptr;
    pcan::CAN_ReadEx_t CAN_ReadEx = nullptr;
    pcan::CAN_Write_t CAN_Write = nullptr;
    pcan::CAN_ResetClient_t CAN_ResetClient = nullptr;
    pcan::CAN_VersionInfo_t CAN_VersionInfo = nullptr;
    pcan::CAN_Close_t CAN_Close = nullptr;
    bool complete = false;
  };
  struct Frame {
    pcan::Message m;
    pcan::Timestamp t;
    bool Usable() const {
      return m.MSGTYPE == pcan::kMessageStandard || m.MSGTYPE == pcan::kMessageExtended;
    }
    uint8_t Length() const { return m.LEN > 8 ? 8 : m.LEN; }
  };

  bool Bind();
  uint32_t ClockMs() const;
  bool ReadOne(Frame& f);
  // An operation's read: nothing waiting pauses 1 ms.
  bool ReadOrIdle(Frame& f);
  void ReceiveStep();
  // Waits for the thread's step to end, then holds the library for the caller.
  void Pause();
  void Resume() { reader_.store(0, std::memory_order_release); }
  void Drain();
  void Append(const TraceFrameRecord& r);
  void DeliverSlot();
  uint8_t Write(const BusMessageRecord& rec, const uint8_t data[8], bool report, bool wait,
                uint8_t standardByte);
  uint8_t ReadReplyOn(BusMessageRecord& rec, bool extended);
  uint8_t SendFirstFrameWith(BusMessageRecord& rec, bool extended);
  void StopThread();

  Lib lib_;
  uint8_t open_ = 0;
  uint8_t trace_ = 0;
  int32_t traceSlot_ = -1;
  uintptr_t traceTimer_ = 0;
  uint8_t phase_ = 0;
  win::HANDLE thread_ = nullptr;
  win::HANDLE stopRequest_ = nullptr;
  win::HANDLE stopConfirm_ = nullptr;
  std::atomic<uint8_t> threadStep_{0};
  std::atomic<uint8_t> reader_{0};
  int64_t frequency_ = 1;
  int64_t base_ = 0;
  uint16_t index_ = 0;
  uint32_t received_ = 0, sent_ = 0, perStep_ = 0;
  uint8_t seen_ = 0;
  Entry buffer_[kBufferFrames] = {};
  uint32_t stamps_[kBufferFrames] = {};
};

PcanUsb& Pcan();

}  // namespace sevrik

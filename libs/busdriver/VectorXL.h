// The Vector family: adapter type 6 through the XL driver library dlls\vcndrvms.dll. The open
// takes every CAN channel the driver reports through a data port (sends and reads) and a load
// port (its queue level measures the bus load); a 10 ms timer alternately polls and flushes one
// trace slot.
#pragma once

#include <cstdint>

#include "DriverState.h"
#include "TraceSlots.h"
#include "vector_standin.h"
#include "win/types.h"

namespace sevrik {

class VectorXL final : public AdapterFamily {
 public:
  static constexpr int kEvents = 1024;
  static constexpr int kPollRecords = 1023;

  void Reset();
  uint8_t& OpenFlag() { return open_; }
  bool Opened() const override { return open_ != 0; }

  uint8_t OpenAdapter(AdapterInitRecord& rec) override;
  void CloseAdapter();
  uint8_t FillAdapterInfo(DeviceInfoRecord& rec) override;
  uint8_t SendFrame(const BusMessageRecord& rec) override;
  uint8_t SendJ1939Frame(const BusMessageRecord& rec) override;
  uint8_t ReadReply(BusMessageRecord& rec, int32_t ms) override;
  uint8_t SendFirstFrame(BusMessageRecord& rec) override;
  uint8_t ReceiveFrame(uint32_t id, uint8_t* data, int32_t ms) override;
  uint8_t ReadJ1939Frame(BusMessageRecord& rec, int32_t ms) override;
  uint8_t ReadJ1939Connection(BusMessageRecord& rec, int32_t ms) override;
  uint8_t ClearReceiveQueue(BusMessageRecord& rec) override;
  uint8_t ReadBusStatistics(uint8_t type, uint8_t channel, BusStatisticsRecord& out) override;
  int32_t StartTraceSlot(int32_t slot, uint8_t type, int32_t channel) override;
  int32_t ReceiveScriptMessage(TraceFrameRecord& out);

  void TraceTick();

  struct Lib;  // the entry points (defined with the family)

 private:
  int16_t OpenDriver();
  bool Bind(win::HMODULE m);
  // One xlReceive offering up to `offered` events; the number taken (never above the offer).
  uint32_t Receive(xl::Port port, xl::Event* events, uint32_t offered);
  // Counts a received event (an error frame, or a frame with flags 0, and 0x100 unless
  // exactZero); true for such a frame.
  bool Count(const xl::Event& e, bool exactZero);
  uint8_t Transmit(uint32_t id, const uint8_t data[8]);
  void ArmTimer();
  void KillTimer();
  void ToSlot(const TraceFrameRecord& r);
  // A received event to the slot callback: plain identifier, 8 bytes, the event's time in ms.
  void EventToSlot(const xl::Event& e);
  uint32_t PerfMs() const;

  win::HMODULE module_ = nullptr;
  uint8_t open_ = 0;
  xl::Mask access_ = 0, permission_ = 0;
  xl::Port dataPort_ = -1, loadPort_ = -1;
  int32_t channelTable_[2] = {0, 0};
  uint32_t bitRate_ = 0;
  uint32_t received_ = 0, sent_ = 0, errors_ = 0;
  uint32_t lastJ1939Ms_ = 0;
  int16_t lastStatus_ = 0;
  uint8_t sending_ = 0, traceBusy_ = 0;
  int32_t slot_ = -1;
  uintptr_t timer_ = 0;
  uint8_t toggle_ = 0;
  xl::Event events_[kEvents] = {};
};

VectorXL& Vector();

}  // namespace sevrik

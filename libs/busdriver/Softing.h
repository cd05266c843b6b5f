// The Softing family: adapter types 8 (CANusb, one channel, dlls\canusb.dll, plain names) and 9
// (CANcard, two channels, dlls\cancard.dll, decorated names and "2" entry points for channel 2).
// Reads take events from the board's receive FIFO; a thread-less timer serves one trace slot.
#pragma once

#include <cstdint>

#include "DriverState.h"
#include "TraceSlots.h"
#include "softing_standin.h"
#include "win/types.h"

namespace sevrik {

// Chip timing of a bit rate: prescaler, SJW, TSEG1, TSEG2, sampling.
struct SoftingTiming {
  int32_t prescaler, sjw, tseg1, tseg2, sampling;
};
SoftingTiming SoftingTimingFor(uint32_t bitRate);

class SoftingCan final : public AdapterFamily {
 public:
  static constexpr int kReadPhaseRecords = 1023;  // records one reading phase of the timer takes

  void Reset();
  uint8_t& OpenFlag() { return open_; }
  bool Opened() const override { return open_ != 0; }

  uint8_t OpenAdapter(AdapterInitRecord& rec) override;
  void CloseAdapter();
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
  void ReleaseTraceSlot(int32_t slot) override;
  uint8_t ReceiveFrame(uint32_t id, uint8_t* data, int32_t ms) override;

  void TraceTick();

  // The scripting-host channel on channel 1: frames of one identifier fill the shared queue.
  int32_t OpenScriptChannel(uint32_t id);
  int32_t ReceiveScriptMessage(TraceFrameRecord& out);

 private:
  using NoArg = softing::NoArg_t;
  struct Lib {
    win::HMODULE module = nullptr;
    softing::INIPC_initialize_board_t initializeBoard = nullptr;
    NoArg closeBoard = nullptr, resetBoard = nullptr, resetChip = nullptr;
    softing::CANPC_get_serial_number_t serialNumber = nullptr;
    softing::CANPC_get_version_t version = nullptr;
    softing::CANPC_initialize_chip_t initializeChip[2] = {};
    softing::CANPC_set_acceptance_t setAcceptance[2] = {};
    softing::CANPC_set_mode_t setMode[2] = {};
    softing::CANPC_set_output_control_t setOutputControl[2] = {};
    NoArg enableFifo = nullptr, enableTimestamps = nullptr, enableTransmitAck = nullptr;
    NoArg startChip = nullptr;
    softing::CANPC_read_ac_t readEvent = nullptr;
    softing::CANPC_send_data_t send[2] = {};
    softing::CANPC_get_time_t getTime = nullptr;
    NoArg fifoLevel = nullptr, resetFifo = nullptr;
    softing::CANPC_get_bus_state_t busState = nullptr;
  };
  struct Event {
    int32_t kind = 0;
    softing::Event e{};
    uint8_t Length() const { return e.length > 8 ? 8 : e.length; }
    bool Data() const { return kind == softing::kEventStandard || kind == softing::kEventExtended; }
  };

  bool Bind(int type);
  bool OpenBoard(int type);
  void Unload();
  bool ReadEvent(Event& ev);
  int32_t Level();
  uint32_t ClockMs() const;
  // Algorithm of the trace appends: only while the slot's pause value is 0, never past its buffer.
  void Append(const TraceFrameRecord& r);
  void AppendEvent(const Event& ev, uint32_t transmitId);
  void DeliverSlot();
  uint8_t Send(const BusMessageRecord& rec, bool extended);
  void KillTimer();

  Lib lib_;
  uint8_t open_ = 0;
  int board_ = 8;
  uint32_t serial_ = 0;
  int32_t sw_ = 0, fw_ = 0, hw_ = 0;
  uint32_t bitRate1_ = 0;
  uint8_t extended_ = 0;
  int32_t traced_[2] = {-1, -1};
  int32_t slot_ = -1;
  uint8_t busActive_ = 0;
  uint32_t received_ = 0, sent_ = 0, errors_ = 0;
  uint8_t busy_ = 0;
  uint8_t inTick_ = 0;
  uint8_t phase_ = 0;
  uintptr_t timer_ = 0;
  int64_t origin_ = 0;
  int64_t frequency_ = 1;
  uint8_t wide_ = 0;  // opened in 29-bit mode
};

SoftingCan& Softing();

}  // namespace sevrik

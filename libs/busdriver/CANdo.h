// The CANdo family: adapter type 0 through CANdo.dll (the program's dlls\ folder, else the system
// folder). No receive thread: every operation polls CANdoReceive, which fills a cyclic buffer of
// 2048 entries; up to ten 10 ms trace timers each own such a buffer.
#pragma once

#include <cstdint>

#include "DriverState.h"
#include "TraceSlots.h"
#include "cando_standin.h"
#include "win/types.h"

namespace sevrik {

// CANdoSetBaudRate's six arguments for a bit rate (the 500 kbit/s row for a rate not listed).
struct CANdoRate {
  uint8_t a, b, c, d, e, f;
};
CANdoRate CANdoRateFor(uint32_t bitRate);
// A buffer time stamp (25.6 us units) in ms, rounded.
uint32_t CANdoStampMs(uint32_t stamp);

class CANdoCan final : public AdapterFamily {
 public:
  static constexpr int kTraceEntries = 10;
  static constexpr int kTraceReadRecords = 1023;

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
  uint8_t ReadJ1939Frame(BusMessageRecord& rec, int32_t ms) override;
  uint8_t ReadJ1939Connection(BusMessageRecord& rec, int32_t ms) override;
  uint8_t ClearReceiveQueue(BusMessageRecord& rec) override;
  uint8_t ReadBusStatistics(uint8_t type, uint8_t channel, BusStatisticsRecord& out) override;
  int32_t StartTraceSlot(int32_t slot, uint8_t type, int32_t channel) override;
  void StopTraceLogging() override { traceStop_ = 1; }
  uint8_t ReceiveFrame(uint32_t id, uint8_t* data, int32_t ms) override;
  int32_t ReceiveScriptMessage(TraceFrameRecord& out);

  int32_t ReadErrorFlag() const { return readErrors_ >= 2 ? 1 : 0; }
  int32_t WriteErrorFlag() const { return writeErrors_ >= 2 ? 1 : 0; }

  void TraceTick(uintptr_t timer);

 private:
  struct Lib {
    win::HMODULE module = nullptr;
    cando::CANdoOpen_t open = nullptr;
    cando::CANdoDeviceCall_t close = nullptr, flush = nullptr, requestStatus = nullptr;
    cando::CANdoSetBaudRate_t setBaudRate = nullptr;
    cando::CANdoSetMode_t setMode = nullptr;
    cando::CANdoSetFilters_t setFilters = nullptr;
    cando::CANdoSetState_t setState = nullptr;
    cando::CANdoReceive_t receive = nullptr;
    cando::CANdoTransmit_t transmit = nullptr;
    cando::CANdoDeviceCall_t requestBusLoad = nullptr;
    cando::CANdoGetVersion_t getVersion = nullptr;
  };
  struct TraceEntry {
    uintptr_t timer = 0;
    cando::Buffer buffer{};
    uint8_t phase = 0;
    int32_t slot = -1;
  };

  bool Load();
  void Unload();
  // Receives into a buffer; the result of CANdoReceive (bus off clears the bus-active flag).
  int32_t Receive(cando::Buffer& b, cando::Status& st);
  // Walks the new entries of a buffer (all of them when it is full) while take answers true;
  // a write index outside the buffer means no new entries.
  template <class Take>
  void Walk(cando::Buffer& b, Take take);
  TraceFrameRecord EntryRecord(const cando::Entry& e, int32_t tag) const;
  void AppendTrace(const TraceFrameRecord& r);
  // Receives into the request buffer and moves the new entries into the trace; the time stamp of
  // the last one, or of the newest entry when none came.
  uint32_t MoveWaitingToTrace();
  uint8_t Send(const BusMessageRecord& rec, bool extended);
  void TraceRead(TraceEntry& t, TraceSlot& s);

  Lib lib_;
  bool giveUp_ = false;
  cando::Device device_{};
  bool deviceOpen_ = false;
  uint8_t open_ = 0;
  uint32_t bitRate_ = 0;
  uint32_t received_ = 0, sent_ = 0, errors_ = 0;
  int32_t readErrors_ = 0, writeErrors_ = 0;
  uint8_t busActive_ = 0;
  uintptr_t idleTimer_ = 0;
  cando::Buffer request_{};
  TraceEntry trace_[kTraceEntries];
  int32_t traceSlot_ = -1;
  uint8_t traceStop_ = 0;
  uint8_t transfer_ = 0;
  int32_t lastWrite_ = -1;  // write index at the last information call
  int32_t statsWrite_ = 0;  // write index at the last statistics call
  uint32_t statsFrames_ = 0;
};

CANdoCan& CANdo();

}  // namespace sevrik

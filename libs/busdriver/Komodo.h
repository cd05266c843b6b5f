// The Komodo family: adapter type 3, channels A (handle 1) and B (handle 2) through
// dlls\komodo.dll, bound lazily: the library is loaded and its version checked at the first call,
// each entry point looked up at its own first call. A 10 ms timer alternately polls both handles
// and flushes one trace slot.
#pragma once

#include <cstdint>

#include "DriverState.h"
#include "TraceSlots.h"
#include "komodo_standin.h"
#include "win/types.h"

namespace sevrik {

class KomodoCan final : public AdapterFamily {
 public:
  static constexpr int32_t kNoLibrary = -1, kBadVersion = -4, kNoEntry = -3;
  static constexpr uint16_t kFailedChannel = 0xFFFF;
  static constexpr int kWriteRetries = 11;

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
  void StopTraceLogging() override;
  uint8_t ReceiveFrame(uint32_t id, uint8_t* data, int32_t ms) override;
  int32_t ReceiveScriptMessage(TraceFrameRecord& out);

  void TraceTick();

 private:
  struct Counters {
    uint32_t received = 0, sent = 0, errors = 0;
    uint8_t online = 0;
  };
  struct Frame {
    int32_t bytes = -1;  // data bytes read; negative: nothing
    komodo::ReadInfo info{};
    komodo::Packet packet{};
    uint8_t data[8] = {};
    bool Got() const { return bytes >= 0; }
    bool Ends() const { return (info.status & 0xE0000000u) != 0; }
  };

  // The entry point of this name, or null with *code set to the wrapper's result.
  void* Entry(const char* name, int32_t* code);
  template <class Fn, class... Args>
  int32_t Invoke(const char* name, Args... args);
  // Counter block of a handle (1 or 2); null for any other handle.
  Counters* Block(int32_t handle);
  bool OpenChannel(int32_t& handle, int32_t port, uint32_t features, int32_t canChannel,
                   uint32_t rate);
  Frame Read(int32_t handle);
  uint32_t FrameMs(const Frame& f) const;
  void Append(const TraceFrameRecord& r);
  uint8_t Write(const BusMessageRecord& rec, bool extended);
  TraceFrameRecord FrameRecord(const Frame& f, const BusMessageRecord& rec, int32_t tag,
                               uint8_t length) const;
  void SendFlowControl(uint32_t id);

  win::HMODULE module_ = nullptr;
  bool versionOk_ = false;
  static constexpr int kEntries = 16;
  const char* names_[kEntries] = {};
  void* entries_[kEntries] = {};
  uint8_t open_ = 0;
  int32_t handleA_ = -1, handleB_ = -1;
  uint32_t sampleRate_ = 0;  // ticks per ms
  uint32_t rateA_ = 0, rateB_ = 0;
  Counters counters_[2];
  uint32_t lastReceiveMs_ = 0;
  uint32_t lastReceiveTick_ = 0;
  uint8_t busy_ = 0;
  int32_t slot_ = -1;
  int32_t firstHandle_ = -1;
  uintptr_t timer_ = 0;
  uint8_t toggle_ = 0;
  int32_t scriptHandle_ = 1;  // channel A
};

KomodoCan& Komodo();

}  // namespace sevrik

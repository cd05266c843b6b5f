// The FlexRay family: adapter type 12, the FlexRay channels A and B of the logger's own
// pass-through library, on the library binding and device of the pass-through family.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DriverState.h"
#include "FlexRayCodec.h"
#include "PassThru.h"

namespace sevrik {

class PassThruFlexRayFamily final : public AdapterFamily {
 public:
  static constexpr size_t kReadBuffer = 32768;
  static constexpr int kTraceHalf = 1024;

  void Reset();
  uint8_t& OpenFlag() { return open_; }
  uint8_t OpenAdapter(AdapterInitRecord& rec) override;
  void CloseAdapter();
  // The shared library went with the CAN adapter's close.
  void MarkClosed();
  bool AnyConnected() const { return channelA_ != -1 || channelB_ != -1; }
  uint8_t FillAdapterInfo(DeviceInfoRecord& rec) override;
  uint8_t SendFrame(const BusMessageRecord& rec) override;
  uint8_t ReadBusStatistics(uint8_t type, uint8_t channel, BusStatisticsRecord& out) override;
  int32_t StartTraceSlot(int32_t slot, uint8_t type, int32_t channel) override;
  void StopTraceLogging() override;
  void TraceTick();

 private:
  // Undoes what a failed open did; 0.
  uint8_t OpenFailed(bool loadedHere, bool openedHere);
  bool ConnectChannel(uint32_t word, int32_t& channel, const uint8_t block[80]);
  // One read of channel A: the bytes it returned (at most the buffer), or -1 when refused.
  int32_t ReadStream(uint32_t timeoutMs);
  void TraceRead();
  void Deliver();
  void StopTimer();

  PassThruDevice* dev_ = &PassThruShared();
  uint8_t open_ = 0;
  int32_t channelA_ = -1;
  int32_t channelB_ = -1;
  uint32_t frameCounter_ = 0;
  uint32_t bitRate_ = 0;
  int32_t traceSlot_ = -1;
  uintptr_t traceTimer_ = 0;
  uint8_t phase_ = 0;
  uint16_t count_ = 0;
  FlexRayTraceRecord records_[kTraceHalf];
};

PassThruFlexRayFamily& PassThruFlexRay();

}  // namespace sevrik

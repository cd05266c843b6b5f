// The FlexRay family: adapter type 12, the FlexRay channels A and B of the logger's own
// pass-through library, on the library binding and device of the pass-through family.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DriverState.h"
#include "PassThru.h"

namespace sevrik {

// The request frame a FlexRay send carries for a record (at most kFlexRayRequestMax bytes);
// its length.
inline constexpr size_t kFlexRayRequestMax = 18;
size_t BuildFlexRayRequest(const BusMessageRecord& rec, uint8_t out[kFlexRayRequestMax]);

// Walks a FlexRay read stream: each whole entry (8 header bytes and at most 254 payload bytes,
// all inside the n bytes) becomes a trace record; a cut or oversized entry ends the walk. The
// number of records handed to take.
template <class Take>
int WalkFlexRayStream(const uint8_t* p, size_t n, Take take);

// The configuration block from a configuration file's bytes: 20 words stored least significant
// byte first, written into the block most significant byte first; words past the file's end 0.
void FlexRayBlockFromFile(const uint8_t* file, size_t size, uint8_t block[80]);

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

template <class Take>
int WalkFlexRayStream(const uint8_t* p, size_t n, Take take) {
  int records = 0;
  size_t at = 0;
  while (at + 8 <= n) {
    const uint8_t length = p[at + 2];
    if (length > 254 || at + 8 + length > n) break;
    FlexRayTraceRecord r;
    std::memset(&r, 0, sizeof r);
    r.Id = static_cast<uint32_t>(p[at] << 8 | p[at + 1]);
    std::memset(r.Payload, 0xFF, sizeof r.Payload);
    std::memcpy(r.Payload, p + at + 8, length);
    r.TimeMs = orv::LoadBE32(p + at + 4);
    r.Length = length;
    r.Info = p[at + 3];
    r.AdapterType = orv::kAdapterLoggerFlexRay;
    take(r);
    ++records;
    at += 8 + length;
  }
  return records;
}

}  // namespace sevrik

// Module-wide state of the driver (one instance per process, reset when the library is mapped),
// the adapter-family interface the exports dispatch to, and the helpers every family shares.
#pragma once

#include <cstdint>

#include "BusRecords.h"
#include "J1939Codec.h"
#include "win/sync.h"

namespace sevrik {

inline constexpr int kConnectedChannels = 20;

// The operations every adapter family provides. A family overrides those its adapters serve;
// the rest report failure (0) without touching anything.
class AdapterFamily {
 public:
  virtual ~AdapterFamily() = default;
  virtual uint8_t OpenAdapter(AdapterInitRecord&) { return 0; }
  virtual uint8_t FillAdapterInfo(DeviceInfoRecord&) { return 0; }
  virtual uint8_t SendFrame(const BusMessageRecord&) { return 0; }
  virtual uint8_t ReadReply(BusMessageRecord&, int32_t /*ms*/) { return 0; }
  virtual uint8_t SendFirstFrame(BusMessageRecord&) { return 0; }
  virtual uint8_t SendFrameExtended(const BusMessageRecord&) { return 0; }
  virtual uint8_t SendFirstFrameExtended(BusMessageRecord&) { return 0; }
  virtual uint8_t ReadReplyExtended(BusMessageRecord&, int32_t /*ms*/) { return 0; }
  virtual uint8_t SendJ1939Frame(const BusMessageRecord&) { return 0; }
  virtual uint8_t ReadJ1939Frame(BusMessageRecord&, int32_t /*ms*/) { return 0; }
  virtual uint8_t ReadJ1939Connection(BusMessageRecord&, int32_t /*ms*/) { return 0; }
  virtual uint8_t ClearReceiveQueue(BusMessageRecord&) { return 0; }
  virtual uint8_t ReadBusStatistics(uint8_t /*type*/, uint8_t /*channel*/, BusStatisticsRecord&) {
    return 0;
  }
  virtual int32_t StartTraceSlot(int32_t /*slot*/, uint8_t /*type*/, int32_t /*channel*/) {
    return 0;
  }
  virtual void StopTraceLogging() {}
  // Closes and stops reading the trace handle of one slot, when the family holds one.
  virtual void ReleaseTraceSlot(int32_t /*slot*/) {}
  virtual uint8_t ReceiveFrame(uint32_t /*id*/, uint8_t* /*data*/, int32_t /*ms*/) { return 0; }
  // Whether an adapter of the family is open; a read on a closed family ends at once.
  virtual bool Opened() const { return false; }
};

// The family serving an adapter type; null for a type no family serves.
AdapterFamily* FamilyFor(int32_t adapterType);

struct DriverState {
  int32_t currentType = 0;
  ReceiveCallback receiveCallback = nullptr;
  uint8_t receiveRegistered = 0;
  WaitBeforeReadCallback waitBeforeRead = nullptr;
  void* busStatistics = nullptr;
  int32_t lastOpenResult = 0;
  ConnectedChannelEntry channels[kConnectedChannels];
  uint8_t channelCount = 0;
  char programFolder[201] = {};
  char passThruPath[256] = {};
  char flexrayActiveBus[240] = {};  // the FlexRay configuration file (239 characters at most)
  LinSignalCallback linSignalCallback = nullptr;
  FlexRayTraceCallback flexrayTraceCallback = nullptr;
  win::DWORD clockOrigin = 0;
  int64_t counterAtLoad = 0;
  win::CRITICAL_SECTION traceLock;
  win::CRITICAL_SECTION linLock;
  // Extended addressing: the byte in front of every frame sent, and the byte a reply must start
  // with.
  uint8_t targetAddress = 0;
  uint8_t sourceAddress = 0;
  // J1939: the PGN of the last request sent, and the sources of the last collection.
  uint32_t requestedPgn = 0;
  j1939::SourceTable sources;
};

DriverState& State();

// Attach and detach of the library (the loader's entry point).
void AttachDriver();
void DetachDriver();

// The driver's millisecond clock: tick count minus the origin taken at load (or at a Kvaser open).
uint32_t DriverMs();
void RetakeClockOrigin();

// Hands one frame record to the registered receive callback (nothing when none is registered).
void ReportFrame(const TraceFrameRecord& record);
// A record for a frame of this message: identifier, 8 data bytes, time, length, standard flag,
// the message's channel, adapter type and tag low bytes.
TraceFrameRecord MakeFrameRecord(const BusMessageRecord& rec, uint32_t id, const uint8_t* data,
                                 uint32_t timeMs, uint8_t length, uint8_t standard);

// Adds an opened adapter to the connected-channels table (see the export).
void RecordConnectedChannels(const AdapterInitRecord& init);

}  // namespace sevrik

// The J2534 pass-through family: adapter type 4 (any pass-through library named by path) and 11
// (the logger's own library), CAN on up to two channels. The library binding and device state are
// kept here for every pass-through type.
#pragma once

#include <cstdint>

#include "DriverState.h"
#include "passthru_standin.h"
#include "win/types.h"

namespace sevrik {

// Bits of the missing-entry mask, one per required entry point.
enum PassThruEntry : uint32_t {
  kPtConnect = 0x0001,
  kPtDisconnect = 0x0002,
  kPtReadMsgs = 0x0004,
  kPtWriteMsgs = 0x0008,
  kPtIoctl = 0x0010,
  kPtStartPeriodic = 0x0020,
  kPtStopPeriodic = 0x0040,
  kPtReadVersion = 0x0080,
  kPtStartFilter = 0x0100,
  kPtStopFilter = 0x0200,
  kPtOpen = 0x0400,
  kPtClose = 0x0800,
  kPtGetLastError = 0x1000,
};
// The entry points the CAN family calls: an open fails when one of them is missing.
inline constexpr uint32_t kPtCalledByCan = kPtConnect | kPtDisconnect | kPtReadMsgs | kPtWriteMsgs |
                                           kPtStartFilter | kPtStopFilter | kPtOpen | kPtClose |
                                           kPtGetLastError;

struct PassThruLib {
  win::HMODULE module = nullptr;
  uint32_t missing = 0;
  passthru::PassThruConnect_t PassThruConnect = nullptr;
  passthru::PassThruDisconnect_t PassThruDisconnect = nullptr;
  passthru::PassThruReadMsgs_t PassThruReadMsgs = nullptr;
  passthru::PassThruWriteMsgs_t PassThruWriteMsgs = nullptr;
  passthru::PassThruIoctl_t PassThruIoctl = nullptr;
  passthru::PassThruStartPeriodicMsg_t PassThruStartPeriodicMsg = nullptr;
  passthru::PassThruStopPeriodicMsg_t PassThruStopPeriodicMsg = nullptr;
  passthru::PassThruReadVersion_t PassThruReadVersion = nullptr;
  passthru::PassThruStartMsgFilter_t PassThruStartMsgFilter = nullptr;
  passthru::PassThruStopMsgFilter_t PassThruStopMsgFilter = nullptr;
  passthru::PassThruOpen_t PassThruOpen = nullptr;
  passthru::PassThruClose_t PassThruClose = nullptr;
  passthru::PassThruGetLastError_t PassThruGetLastError = nullptr;
  // Optional: the FlexRay calls of the logger's library.
  passthru::PassThruFRReadMsgs_t PassThruFRReadMsgs = nullptr;
  passthru::PassThruFRSetSlot_t PassThruFRSetSlot = nullptr;
  passthru::PassThruFRChannelCall_t PassThruFRStart = nullptr;
  passthru::PassThruFRChannelCall_t PassThruFRStop = nullptr;
  passthru::PassThruFRChannelCall_t PassThruFRDisconnect = nullptr;
  passthru::PassThruFRWriteMsg_t PassThruFRWriteMsg = nullptr;
  passthru::PassThruConnectFR_t PassThruConnectFR = nullptr;
  passthru::PassThruFRChannelCall_t PassThruFRClearBuffer = nullptr;
  passthru::PassThruFRDiagSlot_t PassThruFRDiagSlot = nullptr;
  passthru::PassThruFRDiagSlot_t PassThruFRDiagRXSlot = nullptr;
};

// What the pass-through types share: the library, the device and its counters, the busy words.
struct PassThruDevice {
  PassThruLib lib;
  bool logger = false;  // the logger's own library (type 11 or 12, or "Wendlow" in the path)
  bool deviceOpen = false;
  uint32_t device = 0;
  uint32_t received = 0, sent = 0;
  uint8_t busActive = 0;
  uint32_t openTime = 0;
  char errorText[256] = {};
  uint8_t transfer = 0;   // set while a send or read runs
  uint8_t traceRead = 0;  // set while a trace timer reads

  // Loads the library when none is loaded (an empty path loads nothing) and looks up every entry
  // point, recording the missing ones in the mask. False when nothing could be loaded.
  bool Bind(const char* path);
  void Unbind();
  // Keeps the library's text for the last failed call.
  void FetchError();
  bool Loaded() const { return lib.module != nullptr; }
};

PassThruDevice& PassThruShared();

class PassThruCan final : public AdapterFamily {
 public:
  static constexpr int kReceiveRecords = 1024;
  static constexpr int kStoredMatches = 64;  // frames kept for later ReceiveFrame calls

  void Reset();
  uint8_t& OpenFlag() { return open_; }
  bool Opened() const override { return open_ != 0; }

  uint8_t OpenAdapter(AdapterInitRecord& rec) override;
  // Disconnects the current channel, closes the device and unloads the library (when open).
  void CloseAdapter();
  // The shared library went with the other type's close: nothing of this adapter is open.
  void MarkClosed();
  bool ChannelConnected(int i) const { return i >= 0 && i <= 1 && channels_[i] != -1; }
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
  uint8_t ReceiveFrame(uint32_t id, uint8_t* data, int32_t ms) override;

  // One tick of the CAN trace timer.
  void TraceTick();

 private:
  struct Received {
    uint32_t id = 0;
    uint8_t data[8] = {};
    uint8_t length = 0;  // frame bytes the message carried (at most 8)
    uint32_t stamp = 0;  // the library's time stamp
    bool extended = false;
  };

  // The connected channel identifiers (first, second; -1 when not connected).
  int32_t ChannelId(int i) const { return channels_[i]; }
  bool AnyConnected() const { return channels_[0] != -1 || channels_[1] != -1; }
  void StartPassAll();
  void StopPassAll();
  void StartReplyFilter(uint32_t id);
  bool FilterRuns(const int32_t (&ids)[2]) const { return ids[0] != -1 || ids[1] != -1; }
  // Reads up to `want` messages from a channel; the number of usable ones (bounded by want and
  // the buffer), decoded into rx_. Success, time-out and overflow (and buffer full when asked)
  // count as data present.
  // Reads that send while they walk their batch (flow control, clear to send) use rxLoop_; the
  // reads a send may run (trace read, queue clear) use rx_.
  int Read(int32_t channel, int want, uint32_t timeoutMs, bool acceptBufferFull, Received* out);
  bool Write(int32_t channel, uint32_t id, const uint8_t data[8], uint32_t flags,
             uint32_t timeoutMs, uint32_t* stamp);
  // Counts a sent frame and reports it; the time is the library's stamp when it gave one, else
  // 10 ms after the last receive.
  void ReportSent(const BusMessageRecord& rec, uint32_t id, const uint8_t data[8],
                  bool libraryStamp, uint32_t stamp);
  TraceFrameRecord Record(const Received& m, uint32_t timeMs, uint8_t tag18, uint8_t type,
                          uint8_t tag20) const;
  void AppendToTrace(const TraceFrameRecord& r);
  void TraceRead();
  uint8_t ReadReplyOn(BusMessageRecord& rec, bool extended);
  uint8_t SendFirstFrameWith(BusMessageRecord& rec, bool extended);
  uint8_t WriteFrame(const BusMessageRecord& rec, const uint8_t frame[8]);
  void TakeCurrentChannel(const BusMessageRecord& rec);
  uint8_t OpenFailed(bool loadedHere, bool openedHere);

  PassThruDevice* dev_ = &PassThruShared();
  uint8_t open_ = 0;
  uint8_t subMode_ = 4;
  uint8_t openType_ = 0;
  int32_t channels_[2] = {-1, -1};
  int32_t current_ = -1;
  uint32_t connectFlags_ = 0;
  bool wide_ = false;
  int32_t passAll_[2] = {-1, -1};
  int32_t replyFilter_[2] = {-1, -1};
  uint32_t replyId_ = 0;
  uint32_t prevReceived_ = 0, prevSent_ = 0;
  uint32_t bitRate_ = 0;
  uint32_t lastReceiveMs_ = 0;
  int32_t traceSlot_ = -1;
  uint8_t traceType_ = 0;
  uintptr_t traceTimer_ = 0;
  uint8_t phase_ = 0;
  Received rx_[kReceiveRecords];
  Received rxLoop_[kReceiveRecords];
  Received stored_[kStoredMatches];
  int storedCount_ = 0;
};

PassThruCan& PassThru();

}  // namespace sevrik

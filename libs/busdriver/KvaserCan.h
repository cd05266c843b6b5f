// The Kvaser CAN family: adapter types 1 (channel set 1) and 2 and 13 (channel set 2) through the
// CANlib library, bound by name at run time from dlls\canlib32.dll.
#pragma once

#include <cstdint>
#include <string>

#include "DriverState.h"
#include "canlib_standin.h"
#include "win/types.h"

namespace sevrik {

// The CANlib entry points the family calls; empty ones are never called.
struct CanLib {
  win::HMODULE module = nullptr;
  canInitializeLibrary_t canInitializeLibrary = nullptr;
  canOpenChannel_t canOpenChannel = nullptr;
  canIoCtl_t canIoCtl = nullptr;
  canFlushTransmitQueue_t canFlushTransmitQueue = nullptr;
  canFlushReceiveQueue_t canFlushReceiveQueue = nullptr;
  canGetErrorText_t canGetErrorText = nullptr;
  canClose_t canClose = nullptr;
  canAccept_t canAccept = nullptr;
  canSetBusParams_t canSetBusParams = nullptr;
  canBusOn_t canBusOn = nullptr;
  canWrite_t canWrite = nullptr;
  canWriteWait_t canWriteWait = nullptr;
  canRead_t canRead = nullptr;
  canBusOff_t canBusOff = nullptr;
  canReadStatus_t canReadStatus = nullptr;
  canReadTimer_t canReadTimer = nullptr;
  canUnloadLibrary_t canUnloadLibrary = nullptr;
  canGetChannelData_t canGetChannelData = nullptr;
  canGetNumberOfChannels_t canGetNumberOfChannels = nullptr;
  canGetBusStatistics_t canGetBusStatistics = nullptr;
  canRequestBusStatistics_t canRequestBusStatistics = nullptr;
  canGetVersionEx_t canGetVersionEx = nullptr;
  canRequestChipStatus_t canRequestChipStatus = nullptr;
  // True when the library is loaded and every entry point above was found.
  bool complete = false;
};

// The predefined rate code for a bit rate, 0 for 800 kbit/s (explicit timing) and 1 for a rate
// the family leaves at the library's default.
int32_t KvaserRateCode(uint32_t bitRate);

// A CANlib version word as the information texts show it ("major.minor").
std::string KvaserVersionText(uint32_t version);

class KvaserCan final : public AdapterFamily {
 public:
  static constexpr int kHandles = 64;       // CANlib handles the per-handle tables cover
  static constexpr int kMapTypes = 14;      // channel-map rows: adapter types 0 to 13
  static constexpr int kTraceHandles = 10;  // trace slots 0 to 9 can hold a Kvaser trace handle

  void Reset();
  void BindAtLoad();
  void Detach();
  bool Loaded() const { return lib_.module != nullptr; }
  // The CANlib binding, shared with the LIN family (which finds its channel through it).
  const CanLib& Library() const { return lib_; }

  uint8_t OpenAdapter(AdapterInitRecord& rec) override;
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
  void ReleaseTraceSlot(int32_t slot) override;
  uint8_t ReceiveFrame(uint32_t id, uint8_t* data, int32_t ms) override;

  // Close of channel set 1 (type 1) or 2 (types 2 and 13).
  void CloseAdapter(int set);
  // The close of CloseDeviceEx for types 2 and 13: the record's handles, the map left as it is.
  void CloseByRecord(const AdapterInitRecord& rec);
  uint8_t& SetOpen(int set) { return set == 1 ? set1Open_ : set2Open_; }
  bool AnySetOpen() const { return set1Open_ || set2Open_; }
  bool Opened() const override { return AnySetOpen(); }
  // The opened-channel byte of a type's position (0xFF: none).
  uint8_t MappedChannel(int type, int position) const;

  int32_t SendToDiagTool(const BusMessageRecord& rec);
  int32_t ReadFromDiagTool(BusMessageRecord& rec);
  int32_t QuenbySend(uint32_t id, const uint8_t* data);

  // The scripting-host channel: CANlib channel 0 opened on its own handle, filtered to one
  // identifier; reads fill the shared scripting queue.
  int32_t OpenScriptChannel(uint32_t id);
  int32_t ReceiveScriptMessage(TraceFrameRecord& out);
  void CloseScriptChannel();

  // Timer bodies (one tick each); public for the timer procedures.
  void TraceTick();
  void RequestStatistics();
  // True for a handle this family opened for an adapter (a position of the channel map).
  bool OwnsHandle(int32_t handle) const;

 private:
  struct Position {
    uint8_t hwChannel = 0xFF;
    uint8_t handle = 0xFF;
  };
  struct HandleStats {
    uint32_t received = 0;
    uint32_t sent = 0;
    uint32_t bitRate = 0;
    int32_t handle = -1;
    uint8_t busActive = 0;
  };

  void Bind();
  void Reload();
  bool Usable() const { return lib_.complete; }
  // Statistics entry of a CANlib handle; null for a handle outside the table.
  HandleStats* Stats(int32_t handle);
  void OpenPosition(AdapterInitRecord& rec, int type, int position, int k);
  void StartStatisticsTimer();
  void StopTimers();
  struct RxFrame {
    int32_t id = 0;
    uint8_t data[8] = {};
    uint32_t dlc = 0, flags = 0, time = 0;
    canStatus status = canOK;
    bool Extended() const { return (flags & canMSG_EXT) != 0; }
  };
  // One CANlib read; true for a standard or extended data frame.
  bool ReadOne(int32_t handle, RxFrame& f);
  void NoMessageStatus(int32_t handle);
  // Reads the handle until `take` answers a data frame with 1 (done) or -1 (failed), or until ms
  // pass from start (which take may move on). True when done.
  template <class Take>
  bool Poll(int32_t handle, uint32_t& start, int32_t ms, Take take);
  // Puts a received J1939 frame into the record (data, length, identifier, time stamp).
  void TakeJ1939(BusMessageRecord& rec, int32_t handle, const RxFrame& f);
  uint8_t ReadReplyOn(BusMessageRecord& rec, bool extended);
  uint8_t SendFirstFrameWith(BusMessageRecord& rec, bool extended);
  uint8_t WriteAndReport(const BusMessageRecord& rec, const uint8_t frame[8], uint32_t dlc,
                         uint32_t flags, bool flush, uint8_t recordLength);
  int TypeRow(int type) const { return type >= 0 && type < kMapTypes ? type : -1; }
  // Closes a slot's trace handle and stops the slot (inactive, stopped, event set, no channel).
  void StopSlot(int slot);
  // Adds the frames the library lost on a slot's trace handle since the last look to the slot's
  // dropped count.
  void CountTraceOverruns(int slot);

  CanLib lib_;
  uint8_t set1Open_ = 0;
  uint8_t set2Open_ = 0;
  Position map_[kMapTypes][2];
  int32_t assigned_[2] = {-1, -1};
  HandleStats stats_[kHandles];
  uint32_t handleRate_[kHandles] = {};
  int32_t traceHandle_[kTraceHandles];
  uint8_t traceHw_[kTraceHandles] = {};         // hardware channel of each trace handle
  uint32_t traceOverruns_[kTraceHandles] = {};  // the library's lost-frame count last seen
  uint32_t timerOffset_[kTraceHandles] = {};
  uint8_t acceptExtended_ = 1;
  uint32_t acceptCode_ = 0;
  uint32_t firstId_ = 0;
  int32_t lastTransmitId_ = 0;
  uint8_t busy_ = 0;
  uintptr_t traceTimer_ = 0;
  uint8_t phase_ = 0;
  uintptr_t statsTimer_ = 0;
  int32_t interfaceUnit_ = -1;  // set to -1 by every open and never to a channel
  int32_t scriptHandle_ = -1;
  uint32_t scriptFlowId_ = 0;  // no export sets it: flow control goes out on identifier 0
};

KvaserCan& Kvaser();

}  // namespace sevrik

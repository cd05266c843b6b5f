/*
 * Runs CAN adapters through the XL Driver Library, which is loaded at run time and called through
 * a table of function pointers. OpenAdapter must come first: it loads the library, joins the masks
 * of the CAN channels and opens a data port for the frames and a load port that only measures
 * traffic. Sends, reads and the trace timer share the data port, and the batch reads also share
 * one event buffer, so a frame taken by one of them is gone for the others. The library marks
 * 29-bit identifiers with bit 31, which is removed on the way in and flipped on the way out.
 */
#include "VectorXL.h"

#include <cstring>

#include "J1939Codec.h"
#include "ReplyCollect.h"
#include "ScriptChannel.h"
#include "win/clock.h"
#include "win/hooks.h"
#include "win/library.h"
#include "win/messages.h"

namespace sevrik {

// Entry points filled by Bind and null before it. The table has to be cleared when the library is
// freed, as the pointers would then lead into unloaded code.
struct VectorXL::Lib {
  xl::xlOpenDriver_t xlOpenDriver = nullptr;
  xl::xlCloseDriver_t xlCloseDriver = nullptr;
  xl::xlGetDriverConfig_t xlGetDriverConfig = nullptr;
  xl::xlSetApplConfig_t xlSetApplConfig = nullptr;
  xl::xlGetChannelIndex_t xlGetChannelIndex = nullptr;
  xl::xlOpenPort_t xlOpenPort = nullptr;
  xl::xlPortMask_t xlGenerateSyncPulse = nullptr;
  xl::xlSetNotification_t xlSetNotification = nullptr;
  xl::xlCanSetChannelBitrate_t xlCanSetChannelBitrate = nullptr;
  xl::xlCanSetChannelMode_t xlCanSetChannelMode = nullptr;
  xl::xlCanSetReceiveMode_t xlCanSetReceiveMode = nullptr;
  xl::xlCanResetAcceptance_t xlCanResetAcceptance = nullptr;
  xl::xlCanSetChannelAcceptance_t xlCanSetChannelAcceptance = nullptr;
  xl::xlActivateChannel_t xlActivateChannel = nullptr;
  xl::xlSetTimerRate_t xlSetTimerRate = nullptr;
  xl::xlPort_t xlResetClock = nullptr;
  xl::xlReceive_t xlReceive = nullptr;
  xl::xlCanTransmit_t xlCanTransmit = nullptr;
  xl::xlPort_t xlFlushReceiveQueue = nullptr;
  xl::xlGetReceiveQueueLevel_t xlGetReceiveQueueLevel = nullptr;
  xl::xlPort_t xlClosePort = nullptr;
  xl::xlPortMask_t xlDeactivateChannel = nullptr;
};

namespace {

VectorXL g_vector;
VectorXL::Lib g_xl;

constexpr char kUser[] = "Dravin";
constexpr uint32_t kBusCan = 1;
constexpr uint32_t kActivateResetClock = 8;
// Status of OpenDriver when the library or one of its functions is absent. OpenAdapter treats
// every non-zero status as a failure.
constexpr int16_t kMissing = 201;

// A timer procedure gets no object pointer, so it reaches the adapter through the single global
// instance. It is called from the message loop of the thread that armed the timer.
void VectorTimerProc(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) { g_vector.TraceTick(); }

bool BindOne(win::HMODULE m, const char* name, void** slot) {
  *slot = reinterpret_cast<void*>(win::GetProcAddress(m, name));
  return *slot != nullptr;
}

// The limit itself still counts as inside: with 100 ms, a difference of 100 is not elapsed and 101
// is. A negative limit is treated as 0.
bool VectorElapsed(uint32_t start, int32_t ms) {
  return DriverMs() - start > static_cast<uint32_t>(ms < 0 ? 0 : ms);
}

// An identifier from the library: bit 31 (the 29-bit mark) cleared above 0xFFFF.
uint32_t Plain(uint32_t id) { return id > 0xFFFF ? id & 0x7FFFFFFFu : id; }
// Expects an identifier that went through Plain: 0x98DAF110 from the library becomes 0x18DAF110
// and gives 0, while 0x7E8 stays as it is and gives 1.
uint8_t StandardOf(uint32_t id) { return id <= 0xFFFF ? 1 : 0; }
bool NormalFrame(uint16_t flags) { return flags == 0 || flags == 0x100; }

}  // namespace

VectorXL& Vector() { return g_vector; }

// Drops the module and the port handles without freeing or closing them, so an open adapter has to
// go through CloseAdapter first.
void VectorXL::Reset() {
  KillTimer();
  module_ = nullptr;
  g_xl = Lib();
  open_ = 0;
  access_ = permission_ = 0;
  dataPort_ = loadPort_ = -1;
  channelTable_[0] = channelTable_[1] = 0;
  bitRate_ = 0;
  received_ = sent_ = errors_ = 0;
  lastJ1939Ms_ = 0;
  lastStatus_ = 0;
  sending_ = traceBusy_ = 0;
  slot_ = -1;
  toggle_ = 0;
}

// Every name is looked up even after a miss, because the lookup stands to the left of "&& all";
// with the operands swapped, the first miss would leave all later pointers null. Names looked up
// without BindOne are checked for presence only, yet one of them missing fails the whole bind.
bool VectorXL::Bind(win::HMODULE m) {
  bool all = true;
  all = BindOne(m, "xlOpenDriver", reinterpret_cast<void**>(&g_xl.xlOpenDriver)) && all;
  all = BindOne(m, "xlCloseDriver", reinterpret_cast<void**>(&g_xl.xlCloseDriver)) && all;
  all = win::GetProcAddress(m, "xlGetApplConfig") != nullptr && all;
  all = BindOne(m, "xlSetApplConfig", reinterpret_cast<void**>(&g_xl.xlSetApplConfig)) && all;
  all = BindOne(m, "xlGetDriverConfig", reinterpret_cast<void**>(&g_xl.xlGetDriverConfig)) && all;
  all = BindOne(m, "xlGetChannelIndex", reinterpret_cast<void**>(&g_xl.xlGetChannelIndex)) && all;
  all = win::GetProcAddress(m, "xlGetChannelMask") != nullptr && all;
  all = BindOne(m, "xlOpenPort", reinterpret_cast<void**>(&g_xl.xlOpenPort)) && all;
  all = BindOne(m, "xlSetTimerRate", reinterpret_cast<void**>(&g_xl.xlSetTimerRate)) && all;
  all = BindOne(m, "xlResetClock", reinterpret_cast<void**>(&g_xl.xlResetClock)) && all;
  all = BindOne(m, "xlSetNotification", reinterpret_cast<void**>(&g_xl.xlSetNotification)) && all;
  all =
      BindOne(m, "xlFlushReceiveQueue", reinterpret_cast<void**>(&g_xl.xlFlushReceiveQueue)) && all;
  all = BindOne(m, "xlGetReceiveQueueLevel",
                reinterpret_cast<void**>(&g_xl.xlGetReceiveQueueLevel)) &&
        all;
  all = BindOne(m, "xlActivateChannel", reinterpret_cast<void**>(&g_xl.xlActivateChannel)) && all;
  all = BindOne(m, "xlReceive", reinterpret_cast<void**>(&g_xl.xlReceive)) && all;
  all = win::GetProcAddress(m, "xlGetEventString") != nullptr && all;
  all = win::GetProcAddress(m, "xlGetErrorString") != nullptr && all;
  all =
      BindOne(m, "xlGenerateSyncPulse", reinterpret_cast<void**>(&g_xl.xlGenerateSyncPulse)) && all;
  all = win::GetProcAddress(m, "xlGetSyncTime") != nullptr && all;
  all = win::GetProcAddress(m, "xlPopupHwConfig") != nullptr && all;
  all =
      BindOne(m, "xlDeactivateChannel", reinterpret_cast<void**>(&g_xl.xlDeactivateChannel)) && all;
  all = BindOne(m, "xlClosePort", reinterpret_cast<void**>(&g_xl.xlClosePort)) && all;
  all = win::GetProcAddress(m, "xlCanSetChannelOutput") != nullptr && all;
  all =
      BindOne(m, "xlCanSetChannelMode", reinterpret_cast<void**>(&g_xl.xlCanSetChannelMode)) && all;
  all =
      BindOne(m, "xlCanSetReceiveMode", reinterpret_cast<void**>(&g_xl.xlCanSetReceiveMode)) && all;
  all = win::GetProcAddress(m, "xlCanSetChannelTransceiver") != nullptr && all;
  all = win::GetProcAddress(m, "xlCanSetChannelParams") != nullptr && all;
  all = win::GetProcAddress(m, "xlCanSetChannelParamsC200") != nullptr && all;
  all = BindOne(m, "xlCanSetChannelBitrate",
                reinterpret_cast<void**>(&g_xl.xlCanSetChannelBitrate)) &&
        all;
  all = BindOne(m, "xlCanSetChannelAcceptance",
                reinterpret_cast<void**>(&g_xl.xlCanSetChannelAcceptance)) &&
        all;
  all = win::GetProcAddress(m, "xlCanAddAcceptanceRange") != nullptr && all;
  all = win::GetProcAddress(m, "xlCanRemoveAcceptanceRange") != nullptr && all;
  all = BindOne(m, "xlCanResetAcceptance", reinterpret_cast<void**>(&g_xl.xlCanResetAcceptance)) &&
        all;
  all = win::GetProcAddress(m, "xlCanRequestChipState") != nullptr && all;
  all = win::GetProcAddress(m, "xlCanFlushTransmitQueue") != nullptr && all;
  all = BindOne(m, "xlCanTransmit", reinterpret_cast<void**>(&g_xl.xlCanTransmit)) && all;
  all = win::GetProcAddress(m, "xlLinSetChannelParams") != nullptr && all;
  all = win::GetProcAddress(m, "xlLinSetDLC") != nullptr && all;
  all = win::GetProcAddress(m, "xlLinSetSlave") != nullptr && all;
  all = win::GetProcAddress(m, "xlLinSendRequest") != nullptr && all;
  all = win::GetProcAddress(m, "xlLinWakeUp") != nullptr && all;
  all = win::GetProcAddress(m, "xlDAIOSetPWMOutput") != nullptr && all;
  all = win::GetProcAddress(m, "xlDAIOSetDigitalOutput") != nullptr && all;
  all = win::GetProcAddress(m, "xlDAIOSetAnalogOutput") != nullptr && all;
  all = win::GetProcAddress(m, "xlDAIORequestMeasurement") != nullptr && all;
  all = win::GetProcAddress(m, "xlDAIOSetDigitalParameters") != nullptr && all;
  all = win::GetProcAddress(m, "xlDAIOSetAnalogParameters") != nullptr && all;
  all = win::GetProcAddress(m, "xlDAIOSetAnalogTrigger") != nullptr && all;
  all = win::GetProcAddress(m, "xlDAIOSetMeasurementFrequency") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostReceive") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostCtrlTransmit") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostSwitchEventSources") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostSetAllBypass") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostGetAllBypass") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostSetTimingMode") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostGetTimingMode") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostSetFrequency") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostGetFrequency") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostWriteRegister") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostReadRegister") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostWriteRegisterBit") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostSyncGetAllocTable") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostCtrlSyncAudio") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostSyncVolume") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostSyncMute") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostSyncGetVolumeStatus") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostSyncGetMuteStatus") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostGetRxLight") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostSetTxLight") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostGetTxLight") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostSetLightPower") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostGetLockStatus") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostGenerateLightError") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostGenerateLockError") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostCtrlRxBuffer") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostTwinklePowerLed") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostAsyncTransmit") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostCtrlConfigureBusload") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostCtrlGenerateBusload") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostAsyncConfigureBusload") != nullptr && all;
  all = win::GetProcAddress(m, "xlMostAsyncGenerateBusload") != nullptr && all;
  return all;
}

// Returns 0 on success. A module that is already loaded is used again, but the table is bound and
// the driver opened on each call.
int16_t VectorXL::OpenDriver() {
  if (!module_) {
    module_ = win::LoadLibrary("dlls\\vcndrvms");
    if (!module_) {
      win::MessageBox(nullptr, "Dynamic XL Driver Library - not found (vcndrvms.dll)", "XL API",
                      win::MB_ICONWARNING | win::MB_OK);
      return kMissing;
    }
  }
  if (!Bind(module_)) return kMissing;  // the library stays loaded
  return g_xl.xlOpenDriver();
}

// The channel fields of the record work both ways: -1 on entry means the channel is not wanted,
// and on return each holds its port handle or -1. The result is 1 when at least one channel got a
// handle.
uint8_t VectorXL::OpenAdapter(AdapterInitRecord& rec) {
  access_ = 0;
  const int16_t driver = OpenDriver();
  int16_t config = -1;
  if (driver == 0) {
    // The buffer is static and therefore shared by all calls, so two calls must not overlap.
    static uint8_t cfg[xl::kConfigSize];
    std::memset(cfg, 0, sizeof cfg);
    config = g_xl.xlGetDriverConfig(cfg);
    uint32_t count = 0;
    std::memcpy(&count, cfg + 4, 4);
    // The cap keeps a larger reported count from running past the channel table.
    for (uint32_t i = 0; i < count && i < xl::kMaxChannels; ++i) {
      const uint8_t* ch = cfg + xl::kConfigChannels + i * xl::kChannelRecord;
      xl::Mask mask = 0;
      uint32_t caps = 0;
      std::memcpy(&mask, ch + xl::kChannelMaskAt, 8);
      std::memcpy(&caps, ch + xl::kChannelCapsAt, 4);
      // Channels with masks 1 and 4 give an access mask of 5, and later calls with this mask
      // address both at once.
      if (caps & xl::kCapsCan) access_ |= mask;
    }
  }
  if (driver != 0 || config != 0) return 0;
  g_xl.xlSetApplConfig(kUser, 0, 15, 0, 0, 0);
  g_xl.xlGetChannelIndex(15, 0, 1);
  for (int k = 0; k < 2; ++k) {
    // The record is packed: its fields are read and written by value.
    auto setHandle = [&rec, k](int32_t h) { (k == 0 ? rec.Channel1 : rec.Channel2) = h; };
    if ((k == 0 ? rec.Channel1 : rec.Channel2) == -1) continue;
    bitRate_ = k == 0 ? rec.BitRate1 : rec.BitRate2;
    // Goes in as the channels the port wants to set up and comes back as those granted, so the
    // load port asks only for what the data port received.
    permission_ = access_;
    dataPort_ = loadPort_ = -1;
    g_xl.xlOpenPort(&dataPort_, kUser, access_, &permission_, 1024, 3, kBusCan);
    g_xl.xlOpenPort(&loadPort_, kUser, access_, &permission_, 1024, 3, kBusCan);
    g_xl.xlGenerateSyncPulse(dataPort_, access_);
    // The handle is not kept, since reading works by polling the queue.
    void* notification = nullptr;
    g_xl.xlSetNotification(dataPort_, &notification, 1);
    if (dataPort_ == -1) {
      setHandle(-1);
      continue;
    }
    // Rate, modes and acceptance are set before the channels are activated below, so no frame
    // arrives under earlier settings.
    for (xl::Port p : {dataPort_, loadPort_}) g_xl.xlCanSetChannelBitrate(p, access_, bitRate_);
    // The zeros switch off transmit receipts and requests, so the adapter's own frames do not come
    // back through the receive queue.
    for (xl::Port p : {dataPort_, loadPort_}) g_xl.xlCanSetChannelMode(p, access_, 0, 0);
    // Zero means that error frames are not suppressed; Count needs them to raise errors_.
    for (xl::Port p : {dataPort_, loadPort_}) g_xl.xlCanSetReceiveMode(p, 0, 0);
    // The acceptance calls name the data port.
    g_xl.xlCanResetAcceptance(dataPort_, access_, 1);
    // A mask of 0 compares no bits, so the code 0x7E8 does not narrow what is let through.
    g_xl.xlCanSetChannelAcceptance(dataPort_, access_, 0x7E8, 0, 1);
    // Only the result for the data port decides whether the channel gets a handle; the load port
    // may fail without closing the channel.
    const int16_t active = g_xl.xlActivateChannel(dataPort_, access_, kBusCan, kActivateResetClock);
    g_xl.xlActivateChannel(loadPort_, access_, kBusCan, kActivateResetClock);
    g_xl.xlSetTimerRate(dataPort_, 10);
    g_xl.xlResetClock(dataPort_);
    const int32_t handle = active == 0 ? dataPort_ : -1;
    setHandle(handle);
    // TraceTick polls the handles in this table, not dataPort_.
    channelTable_[k] = handle;
  }
  return rec.Channel1 != -1 || rec.Channel2 != -1 ? 1 : 0;
}

void VectorXL::CloseAdapter() {
  KillTimer();
  // Also makes a second call harmless, since dataPort_ is -1 after the first.
  if (dataPort_ == -1 || !module_) return;
  if (loadPort_ != -1) g_xl.xlClosePort(loadPort_);
  g_xl.xlClosePort(dataPort_);
  g_xl.xlDeactivateChannel(dataPort_, access_);
  g_xl.xlCloseDriver();
  win::FreeLibrary(module_);
  module_ = nullptr;
  // With the pointer to xlReceive null, Receive returns 0 for any handle, so a late read does not
  // call into the freed library.
  g_xl = Lib();
  dataPort_ = -1;
}

// Online says whether events are waiting in the receive queue at this moment. Without a data port
// the field keeps the caller's value.
uint8_t VectorXL::FillAdapterInfo(DeviceInfoRecord& rec) {
  if (dataPort_ != -1 && g_xl.xlGetReceiveQueueLevel) {
    int32_t level = 0;
    g_xl.xlGetReceiveQueueLevel(dataPort_, &level);
    rec.Online = level != 0 ? 1 : 0;
  }
  return 1;
}

// Sorts an event and keeps the counters: true only for a received data frame, while an error frame
// raises errors_ and gives false. With exactZero the flags must be 0; otherwise 0x100 passes as
// well.
bool VectorXL::Count(const xl::Event& e, bool exactZero) {
  if (e.tag != xl::kTagReceive) return false;
  if (e.flags == xl::kFlagError) {
    ++errors_;
    return false;
  }
  if (exactZero ? e.flags != 0 : !NormalFrame(e.flags)) return false;
  ++received_;
  return true;
}

// The count goes in as the room offered and comes back as the number filled. An empty queue is
// reported by a non-zero status, so callers see it as 0 events, just like a failure.
uint32_t VectorXL::Receive(xl::Port port, xl::Event* events, uint32_t offered) {
  if (port == -1 || !g_xl.xlReceive) return 0;
  uint32_t count = offered;
  if (g_xl.xlReceive(port, &count, events) != 0) return 0;
  // The library reports the number filled: never more than offered.
  return count < offered ? count : offered;
}

// Skips the slot's buffer and calls the callback at once with one record, so the records TraceTick
// holds there stay untouched. With slot_ at -1 nothing happens.
void VectorXL::ToSlot(const TraceFrameRecord& r) {
  TraceSlot* s = Slot(slot_);
  if (s && s->callback) s->callback(1, &r);
}

void VectorXL::EventToSlot(const xl::Event& e) {
  if (slot_ < 0) return;
  TraceFrameRecord r{};
  r.Id = Plain(e.id);
  std::memcpy(r.Data, e.data, 8);
  r.Length = 8;
  // Nanoseconds to milliseconds: 2,500,000,000 becomes 2500.
  r.TimeMs = static_cast<uint32_t>(e.timeStamp / 1000000);
  ToSlot(r);
}

void VectorXL::KillTimer() {
  if (timer_) win::KillTimer(nullptr, timer_);
  timer_ = 0;
}

// A timer without a window is known by the number SetTimer returns, so it is kept for KillTimer.
// If timer_ still names a running timer, that one is replaced rather than doubled.
void VectorXL::ArmTimer() { timer_ = win::SetTimer(nullptr, timer_, 10, VectorTimerProc); }

// Sends eight bytes under an identifier that already carries the library's 29-bit mark. The timer
// is armed again in every case; when no slot is traced, the next tick stops it.
uint8_t VectorXL::Transmit(uint32_t id, const uint8_t data[8]) {
  sending_ = 1;
  KillTimer();
  xl::Event e{};
  e.tag = xl::kTagTransmit;
  e.id = id;
  e.dlc = 8;
  std::memcpy(e.data, data, 8);
  uint8_t ok = 0;
  if (dataPort_ != -1) {
    // Clears old frames so that a reply read afterwards belongs to this send. It has to come
    // before the transmit, or a quick reply would be lost.
    g_xl.xlFlushReceiveQueue(dataPort_);
    uint32_t one = 1;
    lastStatus_ = g_xl.xlCanTransmit(dataPort_, access_, &one, &e);
    ok = lastStatus_ == 0 ? 1 : 0;
    // A failed transmit: the adapter counts as closed from here on.
    if (!ok) open_ = 0;
  }
  sending_ = 0;
  ArmTimer();
  return ok;
}

uint8_t VectorXL::SendFrame(const BusMessageRecord& rec) {
  if (!open_) return 0;
  const auto id = static_cast<uint32_t>(rec.TransmitId);
  // Above 0xFFFF bit 31 is flipped, not set: 0x18DA10F1 goes out as 0x98DA10F1, but an identifier
  // that already has the bit loses it. The trace record keeps the caller's form.
  if (!Transmit(id > 0xFFFF ? id ^ 0x80000000u : id, rec.Data)) return 0;
  ++sent_;
  TraceFrameRecord r = MakeFrameRecord(rec, id, rec.Data, DriverMs(), 8, StandardOf(id));
  ToSlot(r);
  ReportFrame(r);
  return 1;
}

uint8_t VectorXL::SendJ1939Frame(const BusMessageRecord& rec) {
  if (!open_) return 0;
  const auto id = static_cast<uint32_t>(rec.TransmitId);
  // The bit is flipped whatever the size, because J1939 uses 29-bit identifiers only.
  if (!Transmit(id ^ 0x80000000u, rec.Data)) return 0;
  ++sent_;
  // The time is that of the last event ReadJ1939Frame took, not the current clock.
  ReportFrame(MakeFrameRecord(rec, id, rec.Data, lastJ1939Ms_, 8, 1));
  return 1;
}

// Gathers a reply of one or more frames, each taking the next 8 bytes of rec.Data with its
// protocol byte included. A first frame is answered with a flow control and restarts the time
// limit, which comes from rec.TimeoutMs. The result is 1 only when the reply is complete.
uint8_t VectorXL::ReadReply(BusMessageRecord& rec, int32_t) {
  if (State().waitBeforeRead) State().waitBeforeRead();
  uint32_t start = DriverMs();
  int32_t k = 0, expected = 0, collected = 0;
  bool done = false;
  constexpr int32_t kFrames = static_cast<int32_t>(sizeof rec.Data / 8);
  while (!done) {
    const uint32_t n = Receive(dataPort_, events_, kEvents);
    for (uint32_t i = 0; i < n && !done; ++i) {
      const xl::Event& e = events_[i];
      if (!Count(e, false)) continue;
      const uint32_t id = Plain(e.id);
      if (slot_ >= 0)
        ToSlot(MakeFrameRecord(rec, id, e.data, DriverMs(),
                               static_cast<uint8_t>(e.dlc > 8 ? 8 : e.dlc), StandardOf(id)));
      if (id != static_cast<uint32_t>(rec.ReplyId)) continue;
      // Signed, so first bytes from 0x80 up are negative and take the branch for p below 8.
      const auto p = static_cast<int8_t>(e.data[0]);
      // A first frame starts the message again at the area's start, so frames never pass it.
      if (p >= 0x10 && p < 0x20) k = 0;
      // Frames beyond the area are passed over without raising collected, so a message too long
      // for it ends by timeout.
      if (k >= kFrames) continue;
      std::memcpy(rec.Data + 8 * k, e.data, 8);
      TraceFrameRecord r{};
      r.Id = id;
      std::memcpy(r.Data, e.data, 8);
      r.TimeMs = DriverMs();
      r.Length = 8;
      r.StandardId = 1;
      r.Tag = static_cast<uint8_t>(rec.Tag);
      ReportFrame(r);
      rec.TimeStamp = static_cast<int32_t>(r.TimeMs);
      if (p >= 0x10 && p < 0x20) {
        // The length is 12 bits wide. Bytes 0x10 0x14 announce 20 bytes: 6 come with this frame
        // and 7 with each following one, so 6 + 7 + 7 reaches 20 at the second.
        expected = ((p & 0x0F) << 8) + e.data[1];
        collected = 6;
        BusMessageRecord fc;
        MakeFlowControl(rec, fc);
        // Transmit empties the receive queue, which costs nothing here because the sender holds
        // its further frames until it sees the flow control.
        SendFrame(fc);
        rec.Length = 8;
        start = DriverMs();
        ++k;
      } else if (p < 8 || e.data[0] == 0x30) {
        // For a reply of one frame its first byte is the length: 0x03 gives 3.
        rec.Length = static_cast<int8_t>(rec.Data[0]);
        done = true;
      } else {
        collected += 7;
        ++k;
        rec.Length += 8;
      }
      // While no first frame has been seen, expected is 0 and any matching frame ends the read.
      if (collected >= expected) done = true;
    }
    // Tested after the batch, so the queue is read at least once even with a limit of 0.
    if (!done && VectorElapsed(start, rec.TimeoutMs)) break;
    if (!done && n == 0) win::Sleep(0);
  }
  return done ? 1 : 0;
}

uint32_t VectorXL::PerfMs() const {
  win::LARGE_INTEGER c{}, f{};
  win::QueryPerformanceCounter(&c);
  win::QueryPerformanceFrequency(&f);
  // Multiplying first keeps the milliseconds: at 10 MHz, 25,000 ticks give 2, where dividing first
  // would give 0. Only the low 32 bits are returned, so use differences, not absolute values.
  return static_cast<uint32_t>(c.QuadPart * 1000 / (f.QuadPart > 0 ? f.QuadPart : 1));
}

// Frames with other identifiers are shown to the trace slot and passed over. Events behind the
// match in the same batch have left the library's queue and are lost to later reads. On a timeout
// data stays unchanged, which SendFirstFrame relies on.
uint8_t VectorXL::ReceiveFrame(uint32_t id, uint8_t* data, int32_t ms) {
  if (!data) return 0;
  if (State().waitBeforeRead) State().waitBeforeRead();
  const uint32_t start = PerfMs();
  for (;;) {
    const uint32_t n = Receive(dataPort_, events_, kEvents);
    for (uint32_t i = 0; i < n; ++i) {
      const xl::Event& e = events_[i];
      if (!Count(e, true)) continue;
      const uint32_t plain = Plain(e.id);
      EventToSlot(e);
      if (plain == id) {
        std::memcpy(data, e.data, 8);
        return 1;
      }
    }
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 gives 32.
    if (PerfMs() - start > static_cast<uint32_t>(ms < 0 ? 0 : ms)) return 0;
    if (n == 0) win::Sleep(0);
  }
}

uint8_t VectorXL::SendFirstFrame(BusMessageRecord& rec) {
  if (!open_) return 0;
  const auto id = static_cast<uint32_t>(rec.TransmitId);
  if (!Transmit(id > 0xFFFF ? id ^ 0x80000000u : id, rec.Data)) return 0;
  ++sent_;
  if (slot_ >= 0) {
    TraceFrameRecord r{};
    r.Id = id;
    std::memcpy(r.Data, rec.Data, 8);
    r.TimeMs = DriverMs();
    r.Length = 8;
    ReportFrame(r);
  }
  uint8_t answer[8] = {};
  // The result can be ignored: after a timeout the answer is still all zero and fails the test for
  // 0x30, the flow control that allows sending to go on.
  ReceiveFrame(static_cast<uint32_t>(rec.ReplyId), answer, 2000);
  return answer[0] == 0x30 ? 1 : 0;
}

// Waits for a 29-bit frame from the source in the low byte of ReplyId, then stores the whole
// identifier there. The low byte stays the same, so the record can be used for the next read.
uint8_t VectorXL::ReadJ1939Frame(BusMessageRecord& rec, int32_t ms) {
  const uint8_t source = static_cast<uint8_t>(rec.ReplyId);
  if (State().waitBeforeRead) State().waitBeforeRead();
  const uint32_t start = DriverMs();
  while (!VectorElapsed(start, ms)) {
    xl::Event e{};
    // Taking one event at a time leaves those behind the match in the library's queue for the next
    // call.
    if (Receive(dataPort_, &e, 1) == 0) {
      win::Sleep(0);
      continue;
    }
    lastJ1939Ms_ = static_cast<uint32_t>(e.timeStamp / 1000000);
    if (!Count(e, false)) continue;
    if (e.id > 0xFFFF && static_cast<uint8_t>(e.id) == source) {
      std::memcpy(rec.Data, e.data, 8);
      rec.ReplyId = static_cast<int32_t>(e.id & 0x7FFFFFFFu);
      rec.Length = e.dlc > 8 ? 8 : e.dlc;
      rec.TimeStamp = static_cast<int32_t>(e.timeStamp / 1000000);
      return 1;
    }
  }
  return 0;
}

// Listens for the whole time instead of stopping at the first hit, so the record ends up with the
// last matching frame. Each match is also entered in the source table with bytes 1 and 2, low byte
// first: 0x34 0x12 gives 0x1234.
uint8_t VectorXL::ReadJ1939Connection(BusMessageRecord& rec, int32_t ms) {
  if (State().waitBeforeRead) State().waitBeforeRead();
  BusMessageRecord unused{};
  ClearReceiveQueue(unused);
  const uint32_t start = DriverMs();
  uint8_t result = 0;
  while (!VectorElapsed(start, ms)) {
    const uint32_t n = Receive(dataPort_, events_, kEvents);
    if (n == 0) win::Sleep(0);
    for (uint32_t i = 0; i < n; ++i) {
      const xl::Event& e = events_[i];
      if (!Count(e, false)) continue;
      const uint32_t id = Plain(e.id);
      // The size test needs the raw identifier, where bit 31 puts every 29-bit one above 0xFFFF.
      if (e.id <= 0xFFFF ||
          (j1939::PduFormat(id) != j1939::kPfConnection && j1939::IdPgnBits(id) != j1939::kPgnDm1))
        continue;
      std::memcpy(rec.Data, e.data, 8);
      rec.ReplyId = static_cast<int32_t>(id);
      rec.Length = e.dlc > 8 ? 8 : e.dlc;
      rec.TimeStamp = static_cast<int32_t>(DriverMs());
      // Sources 249 to 255 have no entry in the table and are left out.
      State().sources.Record(j1939::SourceAddress(id),
                             static_cast<uint16_t>(rec.Data[2] * 256 + rec.Data[1]));
      result = 1;
    }
  }
  return result;
}

// Takes a single batch of at most kEvents events. Unlike the flush in Transmit, it still counts
// the frames and shows them to the trace slot.
uint8_t VectorXL::ClearReceiveQueue(BusMessageRecord&) {
  if (State().waitBeforeRead) State().waitBeforeRead();
  const uint32_t n = Receive(dataPort_, events_, kEvents);
  for (uint32_t i = 0; i < n; ++i) {
    const xl::Event& e = events_[i];
    if (Count(e, false)) {
      EventToSlot(e);
    }
  }
  return 1;
}

uint8_t VectorXL::ReadBusStatistics(uint8_t, uint8_t, BusStatisticsRecord& out) {
  out.Active = dataPort_ != -1 ? 1 : 0;
  int32_t level = 0;
  if (loadPort_ != -1 && g_xl.xlGetReceiveQueueLevel) {
    if (g_xl.xlGetReceiveQueueLevel(loadPort_, &level) != 0) level = 0;
    // Nothing else reads the load port, so its level is the number of events since the last call,
    // and the flush starts the next span. Twelve waiting events give a BusLoad of 60, and the
    // figure depends on how often the caller asks.
    g_xl.xlFlushReceiveQueue(loadPort_);
  }
  out.BitRate = bitRate_;
  out.Received = received_;
  out.Sent = sent_;
  out.Errors = errors_;
  out.BusLoad = static_cast<uint32_t>(level < 0 ? 0 : level) * 5;
  return 1;
}

int32_t VectorXL::StartTraceSlot(int32_t slot, uint8_t type, int32_t channel) {
  TraceSlot* s = Slot(slot);
  if (!s) return 0;
  if (s->active) return 1;
  if (!open_) return 0;
  if (s->event) win::ResetEvent(s->event);
  // One slot is traced at a time: a new one takes the place of the previous, which gets no more
  // records from here.
  slot_ = slot;
  s->channel = static_cast<uint8_t>(channel);
  s->type = type;
  s->stop = 0;
  ArmTimer();
  return 1;
}

// Ticks alternate between filling the buffer from both channels and handing it to the callback;
// after Reset the first tick fills. The timer is off during the work and armed at the end, so a
// slow callback does not overlap with the next tick, and the early returns leave it off.
void VectorXL::TraceTick() {
  toggle_ ^= 1;
  KillTimer();
  TraceSlot* s = Slot(slot_);
  if (!s) return;
  if (s->stop) {
    s->active = 0;
    slot_ = -1;
    return;
  }
  traceBusy_ = 1;
  if (toggle_) {
    s->stop = 0;
    s->count = 0;
    for (int k = 0; k < 2; ++k) {
      const int32_t h = channelTable_[k];
      // Both channels share the limit. When the first one reaches it, the frames of the second
      // stay queued for a later tick.
      if (h == -1 || s->count >= kPollRecords) continue;
      const uint32_t n = Receive(h, events_, kEvents);
      for (uint32_t i = 0; i < n && s->count < kPollRecords; ++i) {
        const xl::Event& e = events_[i];
        // Count is not used here, so error frames met by the trace do not raise errors_.
        if (e.tag != xl::kTagReceive || !NormalFrame(e.flags)) continue;
        ++received_;
        TraceFrameRecord r{};
        r.Id = Plain(e.id);
        const uint16_t len = e.dlc > 8 ? 8 : e.dlc;
        // Copies only the bytes the frame carries; the rest stay zero from the initialiser.
        std::memcpy(r.Data, e.data, len);
        r.TimeMs = static_cast<uint32_t>(e.timeStamp / 1000000);
        r.Length = static_cast<uint8_t>(e.dlc > 8 ? 8 : e.dlc);
        r.StandardId = StandardOf(r.Id);
        // The index of the table entry, 0 or 1, not the channel number given to StartTraceSlot.
        r.Channel = static_cast<uint8_t>(k);
        r.AdapterType = static_cast<uint8_t>(s->type);
        r.Tag = static_cast<uint8_t>(k);
        s->records[s->count++] = r;
      }
    }
  } else {
    if (!s->stop && s->count > 0 && s->callback) s->callback(s->count, s->records);
    s->count = 0;
  }
  traceBusy_ = 0;
  ArmTimer();
}

// The message comes from the script channel's queue, not from the library. Both a closed adapter
// and an empty queue give 0.
int32_t VectorXL::ReceiveScriptMessage(TraceFrameRecord& out) {
  if (!open_) return 0;
  return Script().Pop(out) ? 1 : 0;
}

}  // namespace sevrik

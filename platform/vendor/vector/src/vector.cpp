// The XL driver library stand-in: CAN channels on the virtual bus, ports over access masks, a
// call log and scripted hostile results. Entry points the Vector family never calls only log and
// report an error.
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "vbus/bus.h"
#include "vector_standin.h"
#include "win/library.h"

// Simulates a multi-channel CAN driver in which each entry of the control's bus list is one
// channel and its index is the channel's mask bit. Opening a port only reserves a slot and its
// access mask; activation attaches one bus port per permitted channel, and transmit and receive
// work on those. Bit rates belong to channels and live in the control, so they outlast ports and
// reach later activations. Nothing here takes a lock, so callers must not overlap calls that
// change state.
#define XL_API extern "C" WIN_DLL_EXPORT

using namespace xl;

namespace {

constexpr int kPorts = 16;

// The slot's index is the port handle. Entry i of ports serves the channel number in entry i of
// channels, so both must be filled in step.
struct PortState {
  bool used = false;
  Mask access = 0;
  std::vector<std::unique_ptr<vbus::Port>> ports;  // one per channel of the mask, once active
  std::vector<int> channels;
};

struct Library {
  Control control;
  bool driverOpen = false;
  PortState ports[kPorts];
};

Library* g_lib = nullptr;

Library& Lib() {
  if (!g_lib) g_lib = new Library();
  return *g_lib;
}

// Logs the call, then tells whether the test scripted it to fail. Entries read like
// "xlSetTimerRate(0, 100)".
bool Call(const char* name, std::initializer_list<int64_t> args) {
  std::string text = std::string(name) + "(";
  bool first = true;
  for (int64_t a : args) {
    text += (first ? "" : ", ") + std::to_string(a);
    first = false;
  }
  Lib().control.calls.push_back(text + ")");
  return Lib().control.failing.count(name) != 0;
}

// Accepts handles 0 to 15 whose slot is in use. It does not look at driverOpen, so ports stay
// usable after xlCloseDriver.
PortState* Find(Port p) {
  if (p < 0 || p >= kPorts || !Lib().ports[p].used) return nullptr;
  return &Lib().ports[p];
}

int Channels() { return static_cast<int>(Lib().control.buses.size()); }

// Stores the rate and applies it to every port attached on the channel, not just the caller's,
// because ports on one channel share its rate. ch must be below Channels(), which the loop in
// xlCanSetChannelBitrate ensures.
void SetRate(int ch, uint32_t rate) {
  auto& rates = Lib().control.channelRates;
  // The rate list grows to match the bus list, and channels not yet set get 500000. With two buses
  // and a first call for channel 1 at 250000, the list becomes 500000, 250000.
  if (rates.size() < Lib().control.buses.size()) rates.resize(Lib().control.buses.size(), 500000);
  rates[ch] = rate;
  for (PortState& p : Lib().ports)
    for (size_t i = 0; i < p.channels.size(); ++i)
      if (p.channels[i] == ch && i < p.ports.size() && p.ports[i]) p.ports[i]->SetBitRate(rate);
}

// A channel whose rate was never stored runs at 500000; reading does not grow the list.
uint32_t RateOf(int ch) {
  const auto& rates = Lib().control.channelRates;
  return ch < static_cast<int>(rates.size()) ? rates[ch] : 500000;
}

}  // namespace

// Detach with a non-null reserved means the process is ending, and the library is then left alone.
// Otherwise deleting it also destroys the bus ports that its slots own.
extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void* reserved) {
  if (reason == win::DLL_PROCESS_ATTACH) {
    Lib();
  } else if (reason == win::DLL_PROCESS_DETACH && !reserved && g_lib) {
    delete g_lib;
    g_lib = nullptr;
  }
  return 1;
}

// The pointer stays good across VectorStandinReset, which assigns to the same object, and ends
// when the library is unloaded.
XL_API Control* VectorStandinControl() { return &Lib().control; }

// Returns to the starting state: no open ports, driver closed, and a control with the single bus
// "vector0", an empty log and no scripted failures.
XL_API void VectorStandinReset() {
  for (PortState& p : Lib().ports) p = PortState();
  Lib().driverOpen = false;
  Lib().control = Control();
}

XL_API Status xlOpenDriver() {
  if (Call("xlOpenDriver", {})) return kError;
  Lib().driverOpen = true;
  return kSuccess;
}

XL_API Status xlCloseDriver() {
  Call("xlCloseDriver", {});
  Lib().driverOpen = false;
  return kSuccess;
}

// Writes kConfigSize bytes, 48 + 64 * 227 = 14576, so the caller's buffer must be at least that
// large. It needs an open driver.
XL_API Status xlGetDriverConfig(uint8_t* config) {
  if (Call("xlGetDriverConfig", {}) || !config || !Lib().driverOpen) return kError;
  std::memset(config, 0, kConfigSize);
  // The table has room for 64 records, so further buses are not listed.
  const uint32_t n = static_cast<uint32_t>(Channels() < kMaxChannels ? Channels() : kMaxChannels);
  std::memcpy(config + 4, &n, 4);
  for (uint32_t i = 0; i < n; ++i) {
    // Record 1 starts at 48 + 227 = 275, which puts its mask at 317 and its capabilities at 329.
    // Such offsets are not aligned, hence memcpy instead of typed writes.
    uint8_t* rec = config + kConfigChannels + i * kChannelRecord;
    const Mask mask = Mask{1} << i;
    const uint32_t caps = kCapsCan;
    std::memcpy(rec + kChannelMaskAt, &mask, 8);
    std::memcpy(rec + kChannelCapsAt, &caps, 4);
  }
  return kSuccess;
}

XL_API Status xlSetApplConfig(const char*, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                              uint32_t e) {
  return Call("xlSetApplConfig", {a, b, c, d, e}) ? kError : kSuccess;
}

XL_API int32_t xlGetChannelIndex(int32_t a, int32_t b, int32_t c) {
  Call("xlGetChannelIndex", {a, b, c});
  // The third argument alone decides: with one bus, 0 gives 0 and 1 gives -1. A scripted failure
  // has no effect here.
  return c < Channels() ? c : -1;
}

XL_API Status xlOpenPort(Port* port, const char*, Mask access, Mask* permission, uint32_t queue,
                         uint32_t version, uint32_t busType) {
  if (!port) return kError;
  *port = -1;
  // The handle has already been set to -1, so a caller that ignores the error is not left with an
  // old number.
  if (Call("xlOpenPort", {static_cast<int64_t>(access), queue, version, busType}) ||
      !Lib().driverOpen)
    return kError;
  for (int i = 0; i < kPorts; ++i)
    if (!Lib().ports[i].used) {
      PortState& p = Lib().ports[i];
      // The slot starts empty with no bus port attached; until xlActivateChannel runs, transmits
      // fail and receives find nothing.
      p = PortState();
      p.used = true;
      p.access = access;
      // Every requested bit is granted, including bits without a channel, which activation later
      // passes over.
      if (permission) *permission = access;
      *port = i;
      return kSuccess;
    }
  return kError;
}

XL_API Status xlGenerateSyncPulse(Port port, Mask access) {
  // Call stands on the left of the || so that the attempt is logged even for a bad handle. The
  // other settings calls that change nothing use the same form.
  return Call("xlGenerateSyncPulse", {port, static_cast<int64_t>(access)}) || !Find(port)
             ? kError
             : kSuccess;
}

XL_API Status xlSetNotification(Port port, void** handle, int32_t level) {
  if (Call("xlSetNotification", {port, level}) || !Find(port)) return kError;
  // The caller gets a null handle because no notification object exists; new events have to be
  // found by polling.
  if (handle) *handle = nullptr;
  return kSuccess;
}

XL_API Status xlCanSetChannelBitrate(Port port, Mask access, uint32_t rate) {
  if (Call("xlCanSetChannelBitrate", {port, static_cast<int64_t>(access), rate}) || !Find(port))
    return kError;
  // Uses the mask as given, without narrowing it to the port's own access.
  for (int ch = 0; ch < Channels(); ++ch)
    if (access & (Mask{1} << ch)) SetRate(ch, rate);
  return kSuccess;
}

XL_API Status xlCanSetChannelMode(Port port, Mask access, int32_t a, int32_t b) {
  return Call("xlCanSetChannelMode", {port, static_cast<int64_t>(access), a, b}) || !Find(port)
             ? kError
             : kSuccess;
}

XL_API Status xlCanSetReceiveMode(Port port, uint8_t a, uint8_t b) {
  return Call("xlCanSetReceiveMode", {port, a, b}) || !Find(port) ? kError : kSuccess;
}

XL_API Status xlCanResetAcceptance(Port port, Mask access, uint32_t range) {
  return Call("xlCanResetAcceptance", {port, static_cast<int64_t>(access), range}) || !Find(port)
             ? kError
             : kSuccess;
}

XL_API Status xlCanSetChannelAcceptance(Port port, Mask access, uint32_t code, uint32_t mask,
                                        uint32_t range) {
  return Call("xlCanSetChannelAcceptance",
              {port, static_cast<int64_t>(access), code, mask, range}) ||
                 !Find(port)
             ? kError
             : kSuccess;
}

// Attaches the channels present in both masks: a port opened with 3 and activated with 6 gets
// channel 1 only.
XL_API Status xlActivateChannel(Port port, Mask access, uint32_t busType, uint32_t flags) {
  PortState* p = Find(port);
  if (Call("xlActivateChannel", {port, static_cast<int64_t>(access), busType, flags}) || !p)
    return kError;
  // Activation replaces the earlier set. Activating mask 1 and then mask 2 leaves channel 1 alone
  // attached, and frames still waiting in the old bus ports go with them.
  p->ports.clear();
  p->channels.clear();
  for (int ch = 0; ch < Channels(); ++ch) {
    if (!(access & p->access & (Mask{1} << ch))) continue;
    vbus::PortOptions o;
    o.bitRate = RateOf(ch);
    o.name = "xl port " + std::to_string(port) + " channel " + std::to_string(ch);
    o.queueLimit = 100000;
    o.idMode = vbus::IdMode::Any;
    p->ports.push_back(vbus::Attach(Lib().control.buses[ch], o));
    p->channels.push_back(ch);
  }
  return kSuccess;
}

XL_API Status xlSetTimerRate(Port port, uint32_t rate) {
  return Call("xlSetTimerRate", {port, rate}) || !Find(port) ? kError : kSuccess;
}
XL_API Status xlResetClock(Port port) {
  return Call("xlResetClock", {port}) || !Find(port) ? kError : kSuccess;
}

// On entry *count is the room in events, on return the number reported. When nothing was read the
// result is kError with a count of 0, so an empty queue looks like a failure.
XL_API Status xlReceive(Port port, uint32_t* count, Event* events) {
  PortState* p = Find(port);
  if (!p || !count || !events) return kError;
  const uint32_t offered = *count;
  uint32_t n = 0;
  // Channels are drained in ascending order, so events are not merged by time across channels, and
  // a busy low channel can fill the array before a higher one is read.
  for (size_t i = 0; i < p->ports.size() && n < offered; ++i) {
    vbus::Frame f;
    while (n < offered && p->ports[i] && p->ports[i]->Receive(f)) {
      // Remote frames are dropped before n advances, so they use no place in the caller's array.
      if (f.flags & vbus::kRemote) continue;
      Event& e = events[n++];
      std::memset(&e, 0, sizeof e);
      e.tag = kTagReceive;
      e.channel = static_cast<uint8_t>(p->channels[i]);
      // Microseconds become nanoseconds: 1500 gives 1500000.
      e.timeStamp = static_cast<uint64_t>(f.timeUs) * 1000;
      // Bit 31 marks a 29-bit identifier, so extended 0x123 is reported as 0x80000123.
      // xlCanTransmit undoes this.
      e.id = (f.flags & vbus::kExtended) ? (f.id | 0x80000000u) : f.id;
      e.flags = (f.flags & vbus::kErrorFrame) ? kFlagError : 0;
      e.dlc = f.dlc;
      std::memcpy(e.data, f.data, f.dlc > 8 ? 8 : f.dlc);
    }
  }
  *count = n + (n ? Lib().control.extraReported : 0);
  // The extra count is added only when something was read: 3 events with extraReported at 2 report
  // 5, though just 3 were filled.
  return n ? kSuccess : kError;
}

XL_API Status xlCanTransmit(Port port, Mask access, uint32_t* count, void* events) {
  PortState* p = Find(port);
  if (!count || !events) return kError;
  const auto* e = static_cast<const Event*>(events);
  if (Call("xlCanTransmit", {port, static_cast<int64_t>(access), *count, e->id, e->dlc}) || !p)
    return kError;
  // Frames go out one by one, and the first refusal ends the call with kError while those before
  // it are already sent.
  for (uint32_t k = 0; k < *count; ++k) {
    vbus::Frame f{};
    f.id = e[k].id & 0x7FFFFFFFu;
    f.flags = (e[k].id & 0x80000000u) ? vbus::kExtended : 0;
    // Lengths above 8 are cut to 8, the size of the data field.
    f.dlc = static_cast<uint8_t>(e[k].dlc > 8 ? 8 : e[k].dlc);
    std::memcpy(f.data, e[k].data, 8);
    // The frame leaves on the first channel of the mask.
    if (p->ports.empty() || !p->ports[0] || !p->ports[0]->Send(f)) return kError;
  }
  return kSuccess;
}

XL_API Status xlFlushReceiveQueue(Port port) {
  PortState* p = Find(port);
  if (Call("xlFlushReceiveQueue", {port}) || !p) return kError;
  for (auto& vp : p->ports)
    if (vp) vp->Flush();
  return kSuccess;
}

// Adds up what waits in all of the port's channels; like xlReceive it is not logged.
XL_API Status xlGetReceiveQueueLevel(Port port, int32_t* level) {
  PortState* p = Find(port);
  if (!p || !level) return kError;
  size_t n = 0;
  for (auto& vp : p->ports)
    if (vp) n += vp->Pending();
  *level = static_cast<int32_t>(n);
  return kSuccess;
}

XL_API Status xlClosePort(Port port) {
  // Find runs before the reset below frees the slot. The attempt is logged even for a bad handle,
  // and a scripted failure is ignored.
  PortState* p = Find(port);
  Call("xlClosePort", {port});
  if (!p) return kError;
  *p = PortState();
  return kSuccess;
}

XL_API Status xlDeactivateChannel(Port port, Mask access) {
  Call("xlDeactivateChannel", {port, static_cast<int64_t>(access)});
  // Only ports is emptied. The channels list keeps its entries, which is why SetRate checks its
  // index against ports.size().
  if (PortState* p = Find(port)) p->ports.clear();
  return kSuccess;
}

// Looked up by the family but never called.
#define XL_UNUSED(name) \
  XL_API Status name() { return Call(#name, {}), kError; }
// Each use defines an exported function that logs its own name with empty brackets, such as
// "xlGetSyncTime()". The comma operator runs Call, drops its result and returns kError.
XL_UNUSED(xlGetApplConfig)
XL_UNUSED(xlGetChannelMask)
XL_UNUSED(xlGetEventString)
XL_UNUSED(xlGetErrorString)
XL_UNUSED(xlGetSyncTime)
XL_UNUSED(xlPopupHwConfig)
XL_UNUSED(xlCanSetChannelOutput)
XL_UNUSED(xlCanSetChannelTransceiver)
XL_UNUSED(xlCanSetChannelParams)
XL_UNUSED(xlCanSetChannelParamsC200)
XL_UNUSED(xlCanAddAcceptanceRange)
XL_UNUSED(xlCanRemoveAcceptanceRange)
XL_UNUSED(xlCanRequestChipState)
XL_UNUSED(xlCanFlushTransmitQueue)
XL_UNUSED(xlLinSetChannelParams)
XL_UNUSED(xlLinSetDLC)
XL_UNUSED(xlLinSetSlave)
XL_UNUSED(xlLinSendRequest)
XL_UNUSED(xlLinWakeUp)
XL_UNUSED(xlDAIOSetPWMOutput)
XL_UNUSED(xlDAIOSetDigitalOutput)
XL_UNUSED(xlDAIOSetAnalogOutput)
XL_UNUSED(xlDAIORequestMeasurement)
XL_UNUSED(xlDAIOSetDigitalParameters)
XL_UNUSED(xlDAIOSetAnalogParameters)
XL_UNUSED(xlDAIOSetAnalogTrigger)
XL_UNUSED(xlDAIOSetMeasurementFrequency)
XL_UNUSED(xlMostReceive)
XL_UNUSED(xlMostCtrlTransmit)
XL_UNUSED(xlMostSwitchEventSources)
XL_UNUSED(xlMostSetAllBypass)
XL_UNUSED(xlMostGetAllBypass)
XL_UNUSED(xlMostSetTimingMode)
XL_UNUSED(xlMostGetTimingMode)
XL_UNUSED(xlMostSetFrequency)
XL_UNUSED(xlMostGetFrequency)
XL_UNUSED(xlMostWriteRegister)
XL_UNUSED(xlMostReadRegister)
XL_UNUSED(xlMostWriteRegisterBit)
XL_UNUSED(xlMostSyncGetAllocTable)
XL_UNUSED(xlMostCtrlSyncAudio)
XL_UNUSED(xlMostSyncVolume)
XL_UNUSED(xlMostSyncMute)
XL_UNUSED(xlMostSyncGetVolumeStatus)
XL_UNUSED(xlMostSyncGetMuteStatus)
XL_UNUSED(xlMostGetRxLight)
XL_UNUSED(xlMostSetTxLight)
XL_UNUSED(xlMostGetTxLight)
XL_UNUSED(xlMostSetLightPower)
XL_UNUSED(xlMostGetLockStatus)
XL_UNUSED(xlMostGenerateLightError)
XL_UNUSED(xlMostGenerateLockError)
XL_UNUSED(xlMostCtrlRxBuffer)
XL_UNUSED(xlMostTwinklePowerLed)
XL_UNUSED(xlMostAsyncTransmit)
XL_UNUSED(xlMostCtrlConfigureBusload)
XL_UNUSED(xlMostCtrlGenerateBusload)
XL_UNUSED(xlMostAsyncConfigureBusload)
XL_UNUSED(xlMostAsyncGenerateBusload)

// The older Vector CAN driver library stand-in: ports on the virtual bus for the channels of the
// simulated hardware of vendor "vcand32", a 128-event queue per port and a call log.
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "vbus/bus.h"
#include "vbus/hardware.h"
#include "vcand32_standin.h"
#include "win/library.h"
#include "win/sync.h"

// Simulates a CAN driver on the virtual bus, with a call log and scripted failures for tests.
// Driver calls that touch shared state run under the one lock that Guard holds and, receives
// apart, are logged before any argument is checked. The working order is open driver, get a
// channel mask, open port, activate, then transmit and receive. No thread runs here: frames wait
// in the bus port until Collect moves them into the port's own queue, on a receive, a chip state
// request or just before a transmit receipt.
#define VCAND_API extern "C" WIN_DLL_EXPORT

using namespace vcand;

namespace {

constexpr int kPorts = 8;

// One slot of Library::ports, whose index is the handle the caller gets. A port serves one
// channel, so access has a single bit: channel 2 gives access 4.
struct Port {
  bool used = false;
  uint32_t access = 0;
  int channel = -1;  // hardware list index
  bool active = false;
  bool receipts = false;
  uint32_t rate = 0;
  int64_t clockOriginUs = 0;
  std::unique_ptr<vbus::Port> bus;
  std::deque<Event> queue;
  // ncdReceive1 hands out a pointer to this copy, so the content lasts until the next event is
  // taken from this port or the slot is reset.
  Event out{};  // the event handed out by the last receive
};

struct Library {
  Library() { win::InitializeCriticalSection(&lock); }
  win::CRITICAL_SECTION lock;
  Control control;
  bool driverOpen = false;
  // An entry's index is its bit number in channel masks, so reordering the list changes what a
  // mask means.
  std::vector<vbus::HardwareChannel> hardware;
  Port ports[kPorts];
};

Library* g_lib = nullptr;
Library& Lib() {
  if (!g_lib) g_lib = new Library();
  return *g_lib;
}

// Holds the lock for the scope of an entry point, early returns included. Pointers from FindPort
// are to be used only while it lives.
struct Guard {
  Guard() : lib(Lib()) { win::EnterCriticalSection(&lib.lock); }
  ~Guard() { win::LeaveCriticalSection(&lib.lock); }
  Library& lib;
};

// Returns true when the test wants this entry point to fail. The entry is logged first, so a
// scripted failure still shows up, for example as "ncdSetChannelMode(0, 2, 1, 0)".
bool Call(Library& lib, const char* name, std::initializer_list<int64_t> args) {
  std::string text = std::string(name) + "(";
  bool first = true;
  for (int64_t a : args) {
    text += (first ? "" : ", ") + std::to_string(a);
    first = false;
  }
  lib.control.calls.push_back(text + ")");
  return lib.control.failing.count(name) != 0;
}

void LoadHardware(Library& lib) {
  if (!vbus::GetHardware("vcand32", &lib.hardware)) lib.hardware.clear();
}

// Accepts handles 0 to 7 whose slot is in use. A closed driver gives null too, which callers
// report as kInvalidPort.
Port* FindPort(Library& lib, int32_t h) {
  if (!lib.driverOpen || h < 0 || h >= kPorts || !lib.ports[h].used) return nullptr;
  return &lib.ports[h];
}

// With 128 events waiting the new one is dropped and the older ones stay.
void Push(Port& p, const Event& e) {
  if (p.queue.size() < static_cast<size_t>(kQueueEvents)) p.queue.push_back(e);
}

// Microseconds since the last ncdResetClock: origin 5000000 and now 5250000 give 250000. The cast
// to 32 bits makes the value wrap after about 71.6 minutes.
uint32_t PortTime(const Port& p) { return static_cast<uint32_t>(vbus::NowUs() - p.clockOriginUs); }

// Stops at 128 queued events and leaves further frames in the bus port for a later call. Events
// are stamped with the time of collection.
void Collect(Port& p) {
  if (!p.bus) return;
  vbus::Frame f;
  while (p.queue.size() < static_cast<size_t>(kQueueEvents) && p.bus->Receive(f)) {
    // Error and remote frames are consumed here without taking a queue place.
    if (f.flags & (vbus::kErrorFrame | vbus::kRemote)) continue;
    Event e{};
    e.tag = kTagReceive;
    e.timeStamp = PortTime(p);
    e.msg.id = f.id;
    e.msg.flags = (f.flags & vbus::kExtended) ? kFlagExtended : 0;
    e.msg.dlc = f.dlc;
    std::memcpy(e.msg.data, f.data, 8);
    Push(p, e);
  }
}

// Assigning a fresh Port destroys the attached bus port, empties the queue and frees the slot for
// ncdOpenPort.
void ClosePortLocked(Port& p) { p = Port(); }

}  // namespace

// Creating the library on attach means the lazy creation in Lib(), which takes no lock, is over
// before entry points are used. A non-null reserved on detach means the process is ending, and
// then nothing is torn down.
extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void* reserved) {
  if (reason == win::DLL_PROCESS_ATTACH) {
    Lib();
  } else if (reason == win::DLL_PROCESS_DETACH && !reserved && g_lib) {
    for (Port& p : g_lib->ports) ClosePortLocked(p);
    win::DeleteCriticalSection(&g_lib->lock);
    delete g_lib;
    g_lib = nullptr;
  }
  return 1;
}

VCAND_API Control* VcandStandinControl() { return &Lib().control; }

VCAND_API int32_t ncdOpenDriver() {
  Guard g;
  if (Call(g.lib, "ncdOpenDriver", {})) return kFailed;
  LoadHardware(g.lib);
  g.lib.driverOpen = true;
  return kSuccess;
}

VCAND_API int32_t ncdCloseDriver() {
  Guard g;
  // The scripted result is ignored, so closing works even when the test lists this name.
  Call(g.lib, "ncdCloseDriver", {});
  for (Port& p : g.lib.ports) ClosePortLocked(p);
  g.lib.driverOpen = false;
  return kSuccess;
}

VCAND_API uint32_t ncdGetChannelMask(int32_t hwType, int32_t hwIndex, int32_t hwChannel) {
  Guard g;
  if (Call(g.lib, "ncdGetChannelMask", {hwType, hwIndex, hwChannel})) return 0;
  if (hwIndex != 0) return 0;
  // The limit of 32 keeps the shift inside the 32-bit mask. The first match wins, so the entry at
  // index 3 returns 8. Before the first ncdOpenDriver the list is empty and the answer is 0.
  for (size_t i = 0; i < g.lib.hardware.size() && i < 32; ++i) {
    const vbus::HardwareChannel& h = g.lib.hardware[i];
    if (h.cardType == hwType && static_cast<int32_t>(h.channelOnCard) == hwChannel) return 1u << i;
  }
  return 0;
}

VCAND_API int32_t ncdOpenPort(int32_t* port, const char* userName, uint32_t accessMask,
                              uint32_t initMask, uint32_t* permissionMask, int32_t rxQueueSize) {
  Guard g;
  Library& lib = g.lib;
  // Logged by hand because Call takes numbers only and this entry includes the user name.
  lib.control.calls.push_back("ncdOpenPort(" + std::string(userName ? userName : "null") + ", " +
                              std::to_string(accessMask) + ", " + std::to_string(initMask) + ", " +
                              std::to_string(rxQueueSize) + ")");
  if (lib.control.failing.count("ncdOpenPort")) return kFailed;
  if (!lib.driverOpen) return kDriverNotOpen;
  if (!port || !permissionMask || accessMask == 0) return kWrongParameter;
  int channel = -1;
  // The lowest mask bit that has hardware picks the channel: mask 6 with three channels opens
  // channel 1, and bit 2 is ignored.
  for (int i = 0; i < 32 && i < static_cast<int>(lib.hardware.size()); ++i)
    if (accessMask & (1u << i)) {
      channel = i;
      break;
    }
  if (channel < 0) return kWrongParameter;
  int slot = -1;
  for (int i = 0; i < kPorts && slot < 0; ++i)
    if (!lib.ports[i].used) slot = i;
  if (slot < 0) return kFailed;
  // Worked out before the new slot is marked used, so the port cannot count itself. Init
  // permission goes only to a port that asks for it while no other open port is on the channel.
  bool initTaken = false;
  for (const Port& p : lib.ports) initTaken = initTaken || (p.used && p.channel == channel);
  Port& p = lib.ports[slot];
  p = Port();
  p.used = true;
  p.channel = channel;
  p.access = 1u << channel;
  p.rate = lib.hardware[channel].defaultBitRate;
  vbus::PortOptions o;
  o.bitRate = p.rate;
  // The port stays off the bus until ncdActivateChannel.
  o.onBus = false;
  o.queueLimit = 4096;
  o.name = "vcand32 port " + std::to_string(slot);
  p.bus = vbus::Attach(lib.hardware[channel].busChannel, o);
  *port = slot;
  *permissionMask = (!initTaken && (initMask & p.access)) ? p.access : 0;
  return kSuccess;
}

VCAND_API int32_t ncdClosePort(int32_t port) {
  Guard g;
  if (Call(g.lib, "ncdClosePort", {port})) return kFailed;
  Port* p = FindPort(g.lib, port);
  if (!p) return kInvalidPort;
  ClosePortLocked(*p);
  return kSuccess;
}

VCAND_API int32_t ncdSetChannelBitrate(int32_t port, uint32_t accessMask, uint32_t bitRate) {
  Guard g;
  if (Call(g.lib, "ncdSetChannelBitrate", {port, accessMask, bitRate})) return kFailed;
  Port* p = FindPort(g.lib, port);
  if (!p) return kInvalidPort;
  // The mask must include the port's channel, and the rate must lie in 1 to 1000000.
  if (!(accessMask & p->access) || bitRate == 0 || bitRate > 1000000) return kWrongParameter;
  p->rate = bitRate;
  p->bus->SetBitRate(bitRate);
  return kSuccess;
}

VCAND_API int32_t ncdSetChannelMode(int32_t port, uint32_t accessMask, int32_t tx, int32_t txrq) {
  Guard g;
  if (Call(g.lib, "ncdSetChannelMode", {port, accessMask, tx, txrq})) return kFailed;
  Port* p = FindPort(g.lib, port);
  if (!p) return kInvalidPort;
  // Any non-zero tx turns receipts on; txrq and the mask are only logged.
  p->receipts = tx != 0;
  return kSuccess;
}

VCAND_API int32_t ncdSetChannelAcceptance(int32_t port, uint32_t accessMask, Acceptance* filter) {
  Guard g;
  // In a null filter's entry both values read 4294967295, since -1 is converted to uint32_t.
  if (Call(g.lib, "ncdSetChannelAcceptance",
           {port, accessMask, filter ? filter->code : -1, filter ? filter->mask : -1}))
    return kFailed;
  Port* p = FindPort(g.lib, port);
  if (!p) return kInvalidPort;
  if (!filter) return kWrongParameter;
  // Only the low 11 bits, the width of a standard identifier, are passed on: code 0x12345 becomes
  // 0x345.
  p->bus->SetAcceptance(false, filter->code & 0x7FF, filter->mask & 0x7FF);
  return kSuccess;
}

VCAND_API int32_t ncdActivateChannel(int32_t port, uint32_t accessMask) {
  Guard g;
  if (Call(g.lib, "ncdActivateChannel", {port, accessMask})) return kFailed;
  Port* p = FindPort(g.lib, port);
  if (!p) return kInvalidPort;
  p->active = true;
  p->bus->SetOnBus(true);
  return kSuccess;
}

VCAND_API int32_t ncdDeactivateChannel(int32_t port, uint32_t accessMask) {
  Guard g;
  if (Call(g.lib, "ncdDeactivateChannel", {port, accessMask})) return kFailed;
  Port* p = FindPort(g.lib, port);
  if (!p) return kInvalidPort;
  p->active = false;
  p->bus->SetOnBus(false);
  return kSuccess;
}

VCAND_API int32_t ncdResetClock(int32_t port) {
  Guard g;
  if (Call(g.lib, "ncdResetClock", {port})) return kFailed;
  Port* p = FindPort(g.lib, port);
  if (!p) return kInvalidPort;
  p->clockOriginUs = vbus::NowUs();
  return kSuccess;
}

VCAND_API int32_t ncdRequestChipState(int32_t port, uint32_t accessMask) {
  Guard g;
  if (Call(g.lib, "ncdRequestChipState", {port, accessMask})) return kFailed;
  Port* p = FindPort(g.lib, port);
  if (!p) return kInvalidPort;
  Event e{};
  e.tag = kTagChipState;
  e.timeStamp = PortTime(*p);
  // Frames already waiting are queued first, so the chip state event lands behind them.
  Collect(*p);
  Push(*p, e);
  return kSuccess;
}

VCAND_API int32_t ncdTransmit(int32_t port, uint32_t accessMask, Event* event) {
  Guard g;
  if (Call(g.lib, "ncdTransmit",
           {port, accessMask, event ? event->tag : -1, event ? event->msg.id : -1,
            event ? event->msg.dlc : -1}))
    return kFailed;
  Port* p = FindPort(g.lib, port);
  if (!p) return kInvalidPort;
  if (!event || event->tag != kTagTransmit || event->msg.dlc > 8) return kWrongParameter;
  // An inactive port refuses to send, so activation has to come first.
  if (!p->active) return kFailed;
  vbus::Frame f{};
  f.id = event->msg.id;
  f.dlc = event->msg.dlc;
  std::memcpy(f.data, event->msg.data, 8);
  if (!p->bus->Send(f)) return kFailed;
  if (p->receipts) {
    // Collecting first places frames that arrived earlier ahead of the receipt.
    Collect(*p);
    // The receipt keeps the caller's identifier, length, data and transId; tag, flags and time are
    // replaced.
    Event r = *event;
    r.tag = kTagReceive;
    r.msg.flags = kFlagTxReceipt;
    r.timeStamp = PortTime(*p);
    Push(*p, r);
  }
  return kSuccess;
}

// Neither logged nor open to scripted failure, so polling does not flood the call log.
VCAND_API int32_t ncdReceive1(int32_t port, Event** event) {
  Guard g;
  Port* p = FindPort(g.lib, port);
  if (!p) return kInvalidPort;
  if (!event) return kWrongParameter;
  Collect(*p);
  if (p->queue.empty()) return kQueueIsEmpty;
  p->out = p->queue.front();
  p->queue.pop_front();
  *event = &p->out;
  return kSuccess;
}

VCAND_API const char* ncdGetErrorString(int32_t status) {
  switch (status) {
    case kSuccess:
      return "VSUCCESS";
    case kQueueIsEmpty:
      return "VERR_QUEUE_IS_EMPTY";
    case kQueueIsFull:
      return "VERR_QUEUE_IS_FULL";
    case kWrongParameter:
      return "VERR_WRONG_PARAMETER";
    case kInvalidPort:
      return "VERR_PORT_IS_OFFLINE";
    case kDriverNotOpen:
      return "VERR_DRIVER_NOT_OPEN";
    case kFailed:
      return "VERROR";
    default:
      return "unknown error";
  }
}

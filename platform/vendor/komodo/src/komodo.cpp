// The Komodo library stand-in: two CAN channels as ports on the virtual bus, a call log and
// settable versions and hostile results.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "komodo_standin.h"
#include "vbus/bus.h"
#include "win/library.h"

// Simulates a two-channel CAN interface by mapping handles 1 and 2 onto ports of the virtual bus.
// One Library object holds both channels and the test's Control, and the entry points reach it
// through Lib(). A channel moves through stages: c_km_open marks it open, c_km_can_bitrate stores
// a rate, and c_km_enable attaches the port that reads and writes need. Nothing here takes a lock,
// so callers must not overlap.
#define KM_API extern "C" WIN_DLL_EXPORT

using namespace komodo;

namespace {

// open and port change separately: an open channel has no port until c_km_enable, and reads and
// writes check for both. Assigning a fresh Channel() closes it, drops the port and puts the rate
// back to 500000.
struct Channel {
  bool open = false;
  uint32_t rate = 500000;
  std::unique_ptr<vbus::Port> port;
};

struct Library {
  Control control;
  Channel channels[2];
};

Library* g_lib = nullptr;

Library& Lib() {
  if (!g_lib) g_lib = new Library();
  return *g_lib;
}

// Arguments are widened to int64_t so that a uint32_t above the int32_t range still prints as a
// positive number. Log("c_km_acquire", {1, 5}) stores "c_km_acquire(1, 5)".
void Log(const char* name, std::initializer_list<int64_t> args) {
  std::string text = std::string(name) + "(";
  bool first = true;
  for (int64_t a : args) {
    text += (first ? "" : ", ") + std::to_string(a);
    first = false;
  }
  Lib().control.calls.push_back(text + ")");
}

// Turns a handle into its channel: handle 1 is channels[0] and handle 2 is channels[1]. Any other
// number, or a channel that is not open, gives nullptr, which callers use as their validity check.
Channel* Of(int32_t handle) {
  if (handle < 1 || handle > 2 || !Lib().channels[handle - 1].open) return nullptr;
  return &Lib().channels[handle - 1];
}

}  // namespace

extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void* reserved) {
  // A non-null reserved on detach means the process is ending, so the object is freed only on a
  // real unload.
  if (reason == win::DLL_PROCESS_ATTACH) {
    Lib();
  } else if (reason == win::DLL_PROCESS_DETACH && !reserved && g_lib) {
    delete g_lib;
    g_lib = nullptr;
  }
  return 1;
}

KM_API Control* KomodoStandinControl() { return &Lib().control; }
KM_API void KomodoStandinReset() {
  // Both channels and the control are overwritten in place, so a pointer from KomodoStandinControl
  // stays valid after a reset.
  for (Channel& c : Lib().channels) c = Channel();
  Lib().control = Control();
}

KM_API uint32_t km_c_version() { return Lib().control.version; }

KM_API int32_t c_km_open(int32_t port) {
  Log("c_km_open", {port});
  if (port < 0 || port > 1) return -1;
  // Opening a port again starts it afresh: the earlier bus port and rate are dropped, and the same
  // handle number comes back.
  Lib().channels[port] = Channel();
  Lib().channels[port].open = true;
  return port + 1;
}

KM_API int32_t c_km_close(int32_t handle) {
  Log("c_km_close", {handle});
  // An unknown or already closed handle is ignored and still reports 0.
  if (Channel* c = Of(handle)) *c = Channel();
  return 0;
}

KM_API int32_t c_km_acquire(int32_t handle, uint32_t features) {
  Log("c_km_acquire", {handle, features});
  return Of(handle) ? static_cast<int32_t>(features) : -1;
}
KM_API int32_t c_km_timeout(int32_t handle, uint32_t v) {
  Log("c_km_timeout", {handle, v});
  return Of(handle) ? 0 : -1;
}
KM_API int32_t c_km_latency(int32_t handle, uint32_t v) {
  Log("c_km_latency", {handle, v});
  return Of(handle) ? 0 : -1;
}

KM_API int32_t c_km_version(int32_t handle, Version* v) {
  if (!Of(handle) || !v) return -1;
  *v = Lib().control.versions;
  return 0;
}

KM_API int32_t c_km_can_query_bus_state(int32_t handle, int32_t, uint8_t* state, uint8_t*,
                                        uint8_t*) {
  Channel* c = Of(handle);
  if (!c || !state) return -1;
  *state = c->port ? 10 : 0;
  return 0;
}

// Returns the rate really taken, so the caller has to compare it with the one asked for. With the
// default list, 250000 is kept and 83333 becomes 500000. The rate is only stored here; it reaches
// the bus at the next c_km_enable.
KM_API int32_t c_km_can_bitrate(int32_t handle, int32_t channel, uint32_t rate) {
  Log("c_km_can_bitrate", {handle, channel, rate});
  Channel* c = Of(handle);
  if (!c) return -1;
  const auto& rates = Lib().control.rates;
  // A rate the interface cannot take exactly gets the nearest one it can.
  c->rate = std::find(rates.begin(), rates.end(), rate) != rates.end() ? rate : 500000;
  return static_cast<int32_t>(c->rate);
}

KM_API int32_t c_km_get_samplerate(int32_t handle) {
  return Of(handle) ? static_cast<int32_t>(Lib().control.sampleRate) : -1;
}

KM_API int32_t c_km_enable(int32_t handle) {
  Log("c_km_enable", {handle});
  Channel* c = Of(handle);
  if (!c) return -1;
  vbus::PortOptions o;
  o.bitRate = c->rate;
  o.name = "komodo " + std::to_string(handle);
  o.queueLimit = 100000;
  o.idMode = vbus::IdMode::Any;
  // The bus name is looked up at this moment, so a test must change control.bus before enabling
  // the channel. Enabling again replaces the port.
  c->port = vbus::Attach(Lib().control.bus[handle - 1], o);
  return 0;
}

// Hands out the next waiting frame without blocking and returns the number of bytes copied. An
// empty frame gives 0, while an empty queue or a channel that is not enabled gives -1.
KM_API int32_t c_km_can_read(int32_t handle, ReadInfo* info, Packet* packet, int32_t length,
                             uint8_t* data) {
  Channel* c = Of(handle);
  if (!c || !c->port || !info || !packet || !data) return -1;
  vbus::Frame f;
  while (c->port->Receive(f)) {
    // Remote frames are consumed and dropped, so the caller never sees them.
    if (f.flags & vbus::kRemote) continue;
    std::memset(info, 0, sizeof *info);
    // Microseconds become sample ticks: at 50000000 samples per second the factor is 50, so 1000
    // us gives 50000. The division is in whole numbers, so the sample rate should be a multiple of
    // 1000000.
    info->timestamp = static_cast<uint64_t>(f.timeUs) * (Lib().control.sampleRate / 1000000);
    info->status = Lib().control.readStatus | ((f.flags & vbus::kErrorFrame) ? kStatusError : 0);
    std::memset(packet, 0, sizeof *packet);
    packet->extended = (f.flags & vbus::kExtended) ? 1 : 0;
    packet->dlc = f.dlc;
    packet->id = f.id;
    // A short buffer limits the copy but not packet->dlc: a frame of 8 with length 4 copies and
    // returns 4, while dlc stays 8.
    const int32_t n = std::min<int32_t>(f.dlc, length);
    std::memcpy(data, f.data, static_cast<size_t>(n > 0 ? n : 0));
    return n;
  }
  return -1;
}

KM_API int32_t c_km_can_write(int32_t handle, int32_t channel, uint32_t flags, const Packet* packet,
                              int32_t length, const uint8_t* data, uint32_t* arbitration) {
  Log("c_km_can_write", {handle, channel, flags, packet ? packet->id : 0, length});
  Channel* c = Of(handle);
  // The scripted result comes before the handle and argument checks, so it applies even to a
  // closed handle, and no frame is sent.
  if (Lib().control.writeResult) return Lib().control.writeResult;
  if (!c || !c->port || !packet || !data || length < 0 || length > 8) return -1;
  vbus::Frame f{};
  f.id = packet->id;
  f.flags = packet->extended ? vbus::kExtended : 0;
  // The frame length comes from the packet and the copy size from length. A dlc above 8 is cut to
  // 8, whereas a length above 8 was refused earlier.
  f.dlc = static_cast<uint8_t>(packet->dlc > 8 ? 8 : packet->dlc);
  std::memcpy(f.data, data, static_cast<size_t>(length));
  if (arbitration) *arbitration = 1;
  return c->port->Send(f) ? 0 : -1;
}

// The frame goes out at once through c_km_can_write, so the log shows that name and a scripted
// writeResult applies here too.
KM_API int32_t c_km_can_async_submit(int32_t handle, int32_t channel, uint32_t flags,
                                     const Packet* packet, int32_t length, const uint8_t* data) {
  uint32_t arb = 0;
  return c_km_can_write(handle, channel, flags, packet, length, data, &arb);
}

// Submits are not tracked, so an open handle gets success at once, whatever was submitted before.
KM_API int32_t c_km_can_async_collect(int32_t handle, int32_t, uint32_t* arbitration) {
  if (arbitration) *arbitration = 1;
  return Of(handle) ? 0 : -1;
}

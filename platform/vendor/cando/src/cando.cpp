// The CANdo library stand-in: one device as a port on the virtual bus, a call log and scripted
// hostile results.
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "cando_standin.h"
#include "vbus/bus.h"
#include "win/library.h"

#define CANDO_API extern "C" WIN_DLL_EXPORT

using namespace cando;

namespace {

// State of the one simulated device. The port exists only between a CANdoSetState that starts the
// device and the stop, close or reset that drops it.
struct Library {
  Control control;
  bool open = false;
  uint32_t rate = 0;
  std::unique_ptr<vbus::Port> port;
};

Library* g_lib = nullptr;

Library& Lib() {
  if (!g_lib) g_lib = new Library();
  return *g_lib;
}

// Logs the call as text, such as "CANdoSetMode(1)", and returns true when the test has listed this
// entry point as failing. Callers run it first in their conditions, so refused calls are logged
// too.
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

// The argument rows the stand-in knows; another row is refused.
uint32_t RateOf(uint8_t b, uint8_t c, uint8_t d) {
  if (c == 2 && d == 2 && b == 0) return 1000000;
  // With c and d at 7 the known rows follow 500000 / (b + 1): b = 3 gives 125000. A result of 0
  // means the row is unknown.
  if (c != 7 || d != 7) return 0;
  switch (b) {
    case 0:
      return 500000;
    case 1:
      return 250000;
    case 3:
      return 125000;
    case 7:
      return 62500;
    default:
      return 0;
  }
}

}  // namespace

extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void* reserved) {
  if (reason == win::DLL_PROCESS_ATTACH) {
    Lib();
  } else if (reason == win::DLL_PROCESS_DETACH && !reserved && g_lib) {
    delete g_lib;
    g_lib = nullptr;
  }
  return 1;
}

CANDO_API Control* CANdoStandinControl() { return &Lib().control; }

CANDO_API void CANdoStandinReset() {
  Library& l = Lib();
  l.port.reset();
  l.open = false;
  l.rate = 0;
  // Assigned in place, so a Control pointer that a test obtained earlier stays valid and sees the
  // defaults.
  l.control = Control();
}

CANDO_API int32_t CANdoOpen(Device* d) {
  if (Call("CANdoOpen", {}) || !d) return kError;
  // Clears the running byte as well: an opened device is still stopped.
  std::memset(d, 0, sizeof *d);
  d->handle = 1;
  std::strcpy(d->description, "CANdo stand-in");
  Lib().open = true;
  return kOk;
}

CANDO_API int32_t CANdoClose(Device* d) {
  // The result is ignored, so listing this entry point as failing does not make closing fail.
  Call("CANdoClose", {});
  Lib().port.reset();
  Lib().open = false;
  if (d) d->running = 0;
  return kOk;
}

CANDO_API int32_t CANdoFlushBuffers(Device*) {
  if (Call("CANdoFlushBuffers", {}) || !Lib().open) return kError;
  // A device that is open but not started has no port, and the flush succeeds with nothing to do.
  if (Lib().port) Lib().port->Flush();
  return kOk;
}

CANDO_API int32_t CANdoSetBaudRate(Device*, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
                                   uint8_t f) {
  if (Call("CANdoSetBaudRate", {a, b, c, d, e, f}) || !Lib().open) return kError;
  const uint32_t rate = RateOf(b, c, d);
  if (!rate) return kError;
  // Only remembered here; CANdoSetState hands it to the port, so a new rate takes effect at the
  // next start.
  Lib().rate = rate;
  return kOk;
}

CANDO_API int32_t CANdoSetMode(Device*, uint8_t mode) {
  return Call("CANdoSetMode", {mode}) || !Lib().open ? kError : kOk;
}

CANDO_API int32_t CANdoSetFilters(Device*, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                  uint32_t e, uint32_t f, uint32_t g, uint32_t h, uint32_t i,
                                  uint32_t j, uint32_t k, uint32_t l, uint32_t m, uint32_t n) {
  return Call("CANdoSetFilters", {a, b, c, d, e, f, g, h, i, j, k, l, m, n}) ? kError : kOk;
}

CANDO_API int32_t CANdoSetState(Device* d, uint8_t state) {
  Library& l = Lib();
  if (Call("CANdoSetState", {state}) || !l.open || !d) return kError;
  // Any nonzero state attaches a new port, using the bus name the control holds at this moment.
  if (state) {
    vbus::PortOptions o;
    // Starting without a set rate falls back to 500000.
    o.bitRate = l.rate ? l.rate : 500000;
    o.name = "cando device";
    o.queueLimit = 100000;
    o.idMode = vbus::IdMode::Any;
    l.port = vbus::Attach(l.control.bus, o);
  } else {
    l.port.reset();
  }
  d->running = state;
  return kOk;
}

// Does not go through Call: polling would flood the log, and the failing set has no effect here.
CANDO_API int32_t CANdoReceive(Device*, Buffer* buffer, Status* status) {
  Library& l = Lib();
  if (!buffer || !status || !l.open) return kError;
  std::memset(status, 0, sizeof *status);
  status->busLoad = l.control.busLoad;
  // Returns before the port is read, so waiting frames are not consumed while bus off is scripted.
  if (l.control.busOff) {
    status->busState = kBusOff;
    return kBusOffResult;
  }
  if (l.port) {
    vbus::Frame f;
    int32_t w = buffer->writeIndex;
    // The index comes from the caller's memory and is used to address entries, so a value out of
    // range restarts at 0.
    if (w < 0 || w >= kBufferEntries) w = 0;
    while (l.port->Receive(f)) {
      // Error and remote frames are taken from the port but never reach the caller's buffer.
      if (f.flags & (vbus::kErrorFrame | vbus::kRemote)) continue;
      Entry& e = buffer->entries[w];
      std::memset(&e, 0, sizeof e);
      e.flags = (f.flags & vbus::kExtended) ? 1 : 0;
      e.id = f.id;
      e.length = f.dlc;
      std::memcpy(e.data, f.data, f.dlc > 8 ? 8 : f.dlc);
      // Microseconds to 25.6 us units in whole numbers: 256 us gives 2560 / 256 = 10. The cast
      // keeps the low 32 bits, so the stamp wraps.
      e.timeStamp = static_cast<uint32_t>(f.timeUs * 10 / 256);
      w = (w + 1) % kBufferEntries;
      // Writing onto the entry the reader is at: the reader lost a whole buffer.
      if (w == buffer->readIndex) buffer->full = 1;
    }
    buffer->writeIndex = w;
  }
  // Applied last, and even without a port, so a test can hand the caller an index that doesn't
  // match the entries written.
  if (l.control.writeIndexOverride != -1) buffer->writeIndex = l.control.writeIndexOverride;
  return kOk;
}

CANDO_API int32_t CANdoTransmit(Device*, uint8_t extended, uint32_t id, uint8_t remote,
                                uint8_t length, const uint8_t* data, uint8_t, uint8_t) {
  Library& l = Lib();
  // The call is logged before the checks; a device that was not started has no port and cannot
  // send.
  if (Call("CANdoTransmit", {extended, id, remote, length}) || !l.port || length > 8 ||
      (length && !data))
    return kError;
  vbus::Frame f{};
  f.id = id;
  f.flags = extended ? vbus::kExtended : 0;
  f.dlc = length;
  if (length) std::memcpy(f.data, data, length);
  return l.port->Send(f) ? kOk : kError;
}

CANDO_API int32_t CANdoRequestStatus(Device*) {
  return Call("CANdoRequestStatus", {}) ? kError : kOk;
}
CANDO_API int32_t CANdoRequestBusLoadStatus(Device*) {
  return Call("CANdoRequestBusLoadStatus", {}) ? kError : kOk;
}
CANDO_API int32_t CANdoGetVersion(uint32_t* api, uint32_t* dll) {
  // Needs no open device, unlike most calls above.
  if (Call("CANdoGetVersion", {}) || !api || !dll) return kError;
  *api = Lib().control.apiVersion;
  *dll = Lib().control.dllVersion;
  return kOk;
}
// Logged, then refused whatever the arguments are.
CANDO_API int32_t CANdoOpenDevice(Device*) { return Call("CANdoOpenDevice", {}), kError; }
CANDO_API int32_t CANdoGetDevices(void*, uint32_t*) { return Call("CANdoGetDevices", {}), kError; }

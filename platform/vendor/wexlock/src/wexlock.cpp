// The Wexlock serial CAN adapter library stand-in: one port on the virtual bus, an acceptance
// identifier and a call log. The entry points carry their leading underscore as spelled.
#include <cstring>
#include <memory>
#include <string>

#include "vbus/bus.h"
#include "vbus/hardware.h"
#include "wexlock_standin.h"
#include "win/library.h"
#include "win/sync.h"

// Simulates a serial CAN adapter as a single port on the virtual bus, with a call log and scripted
// failures. _InitDevice attaches the port, and sending, reading and filtering report kNotOpen
// until it has. Acceptance filtering happens while reading, so a frame that does not match is
// consumed then and cannot be read after the filter is lifted.
#define WEXLOCK_API extern "C" WIN_DLL_EXPORT

using namespace wexlock;

namespace {

struct Library {
  Library() { win::InitializeCriticalSection(&lock); }
  win::CRITICAL_SECTION lock;
  Control control;
  // Null means the device is not open; no separate flag exists.
  std::unique_ptr<vbus::Port> port;
  // acceptance has a meaning only while this is true, so identifier 0 can be filtered for as well.
  bool filtered = false;
  uint32_t acceptance = 0;
};

Library* g_lib = nullptr;
Library& Lib() {
  if (!g_lib) g_lib = new Library();
  return *g_lib;
}

struct Guard {
  Guard() : lib(Lib()) { win::EnterCriticalSection(&lib.lock); }
  ~Guard() { win::LeaveCriticalSection(&lib.lock); }
  Library& lib;
};

// Logs a call; true when the test made it fail.
bool Call(Library& lib, const char* name, const Message* m = nullptr) {
  // A message is logged by its decimal identifier, so 0x123 gives "_RS_SendMessage(291)"; a null
  // message gives empty brackets.
  lib.control.calls.push_back(std::string(name) + (m ? "(" + std::to_string(m->id) + ")" : "()"));
  return lib.control.failing.count(name) != 0;
}

// Shared body of the calls without arguments. A scripted failure takes precedence over the check
// for an open device.
int32_t Plain(const char* name) {
  Guard g;
  if (Call(g.lib, name)) return kFailed;
  return g.lib.port ? kOk : kNotOpen;
}

}  // namespace

// The port is released while the lock and the library still exist. When the process is ending,
// shown by a non-null reserved, this is skipped.
extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void* reserved) {
  if (reason == win::DLL_PROCESS_ATTACH) {
    Lib();
  } else if (reason == win::DLL_PROCESS_DETACH && !reserved && g_lib) {
    g_lib->port.reset();
    win::DeleteCriticalSection(&g_lib->lock);
    delete g_lib;
    g_lib = nullptr;
  }
  return 1;
}

WEXLOCK_API Control* WexlockStandinControl() { return &Lib().control; }

WEXLOCK_API int32_t _InitDevice() {
  Guard g;
  if (Call(g.lib, "_InitDevice")) return kFailed;
  std::vector<vbus::HardwareChannel> hw;
  std::string bus = "can0";
  uint32_t rate = 500000;
  if (vbus::GetHardware("wexlock", &hw) && !hw.empty()) {
    bus = hw[0].busChannel;
    rate = hw[0].defaultBitRate;
  }
  vbus::PortOptions o;
  o.bitRate = rate;
  o.name = "wexlock";
  // On a repeated call the new port is attached before the assignment destroys the old one, so
  // both exist for a moment.
  g.lib.port = vbus::Attach(bus, o);
  // A filter does not survive reopening the device.
  g.lib.filtered = false;
  return g.lib.port ? kOk : kFailed;
}

WEXLOCK_API int32_t _CloseDevice() {
  Guard g;
  Call(g.lib, "_CloseDevice");
  g.lib.port.reset();
  return kOk;
}

WEXLOCK_API int32_t _RS_SendMessage(Message* m) {
  Guard g;
  if (Call(g.lib, "_RS_SendMessage", m)) return kFailed;
  if (!g.lib.port) return kNotOpen;
  if (!m || m->length > 8) return kFailed;
  vbus::Frame f{};
  f.id = m->id;
  f.dlc = m->length;
  // Of the caller's flags only bit 0 reaches the frame.
  f.flags = (m->flags & 1) ? vbus::kExtended : 0;
  std::memcpy(f.data, m->data, 8);
  return g.lib.port->Send(f) ? kOk : kFailed;
}

// Skips frames until one fits, and leaves the record untouched when none does. Reads are not
// logged and cannot be scripted to fail.
WEXLOCK_API int32_t _RS_ReadMessage(Message* m) {
  Guard g;
  if (!g.lib.port) return kNotOpen;
  if (!m) return kFailed;
  vbus::Frame f;
  while (g.lib.port->Receive(f)) {
    if (f.flags & (vbus::kErrorFrame | vbus::kRemote)) continue;
    if (g.lib.filtered && f.id != g.lib.acceptance) continue;
    m->id = f.id;
    m->length = f.dlc;
    std::memcpy(m->data, f.data, 8);
    // Flags work both ways: the caller's other bits stay and bit 0 is rewritten. With 0x08 passed
    // in, an extended frame returns 0x09.
    m->flags = (m->flags & ~1u) | ((f.flags & vbus::kExtended) ? 1u : 0u);
    // Time is written only if the caller set bit 3, in milliseconds: 1234567 microseconds give
    // 1234.
    if (m->flags & 0x08) m->time = static_cast<uint32_t>(f.timeUs / 1000);
    return kOk;
  }
  return kNoMessage;
}

// Each call replaces the identifier set before, so one identifier at most passes.
WEXLOCK_API int32_t _SetAcceptanceMask(Message* m) {
  Guard g;
  if (Call(g.lib, "_SetAcceptanceMask", m)) return kFailed;
  if (!g.lib.port) return kNotOpen;
  if (!m) return kFailed;
  g.lib.filtered = true;
  g.lib.acceptance = m->id;
  return kOk;
}

// Accepted without an open device and has no effect beyond the log, as with the next two calls.
WEXLOCK_API int32_t _SetSettings(Message* m) {
  Guard g;
  return Call(g.lib, "_SetSettings", m) ? kFailed : kOk;
}
WEXLOCK_API int32_t _FilterMessage(Message* m) {
  Guard g;
  return Call(g.lib, "_FilterMessage", m) ? kFailed : kOk;
}
WEXLOCK_API int32_t _SendMemMessage(Message* m) {
  Guard g;
  return Call(g.lib, "_SendMemMessage", m) ? kFailed : kOk;
}
WEXLOCK_API const char* _STR_GetError(int32_t error) {
  switch (error) {
    case kOk:
      return "no error";
    case kNoMessage:
      return "no message";
    case kNotOpen:
      return "device not open";
    // Covers kFailed and also codes unknown here, such as 99.
    default:
      return "failed";
  }
}
WEXLOCK_API int32_t _NoFilterMessage() {
  const int32_t r = Plain("_NoFilterMessage");
  if (r == kOk) Lib().filtered = false;
  return r;
}
// Changes no state; the result just tells whether the device is open.
WEXLOCK_API int32_t _ResetModul() { return Plain("_ResetModul"); }
WEXLOCK_API int32_t _ClrTimerStape() { return Plain("_ClrTimerStape"); }
WEXLOCK_API int32_t _NoReadCAN() { return Plain("_NoReadCAN"); }
WEXLOCK_API int32_t _ClrRxBuffer() {
  const int32_t r = Plain("_ClrRxBuffer");
  if (r == kOk) Lib().port->Flush();
  return r;
}
WEXLOCK_API int32_t _ClrTxBuffer() { return Plain("_ClrTxBuffer"); }

// The PCAN-USB library stand-in: one channel as a port on the virtual bus.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "pcan_standin.h"
#include "vbus/bus.h"
#include "win/library.h"

// Presents a single CAN adapter as C functions over one port on the virtual bus. CAN_Init attaches
// the port, reads and writes go through it, and CAN_Close drops it. These calls hold the control's
// lock from start to end, so one thread cannot close the port while another is reading from it.
// The control can also inject messages, force a status or act as if the adapter had been pulled
// out.
#define PCAN_API extern "C" WIN_DLL_EXPORT

using namespace pcan;

namespace {

struct Library {
  Control control;
  std::unique_ptr<vbus::Port> port;  // guarded by control.lock
};

Library* g_lib = nullptr;

Library& Lib() {
  // The lock lives inside the object and so cannot guard its creation; DllMain makes it on attach.
  if (!g_lib) g_lib = new Library();
  return *g_lib;
}

// Holds the lock for the life of the object, so each early return releases it too.
struct Guard {
  Guard() : lib(Lib()) { win::EnterCriticalSection(&lib.control.lock); }
  ~Guard() { win::LeaveCriticalSection(&lib.control.lock); }
  Library& lib;
};

// The caller must already hold the lock, which taking the Library from a Guard ensures.
void Log(Library& lib, const std::string& text) { lib.control.calls.push_back(text); }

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

PCAN_API Control* PcanStandinControl() { return &Lib().control; }

PCAN_API void PcanStandinReset() {
  // Fields are reset one by one because the lock being held is part of the same Control, which
  // therefore cannot be replaced.
  Guard g;
  g.lib.port.reset();
  Control& c = g.lib.control;
  c.bus = "pcan0";
  c.calls.clear();
  c.unplugged = false;
  c.status = 0;
  c.reads = 0;
  c.version = "PCAN-USB stand-in 2.1";
  c.inject.clear();
}

PCAN_API uint32_t CAN_Init(uint16_t bitTiming, int32_t messageType) {
  Guard g;
  Log(g.lib, "CAN_Init(" + std::to_string(bitTiming) + ", " + std::to_string(messageType) + ")");
  const uint32_t rate = RateOfTiming(bitTiming);
  // An unknown timing word leaves a port from an earlier CAN_Init in place.
  if (rate == 0) return kIllegalParameter;
  vbus::PortOptions o;
  o.bitRate = rate;
  o.name = "pcan channel";
  o.queueLimit = 100000;
  o.idMode = messageType == 1 ? vbus::IdMode::Any : vbus::IdMode::Standard;
  g.lib.port = vbus::Attach(g.lib.control.bus, o);
  return g.lib.port ? kOk : kIllegalParameter;
}

PCAN_API uint32_t CAN_Status() {
  Guard g;
  // A scripted status wins over the real state of the port.
  if (g.lib.control.status != kOk) return g.lib.control.status;
  return g.lib.port ? kOk : kIllegalParameter;
}

PCAN_API uint32_t CAN_ReadEx(Message* message, Timestamp* stamp) {
  Guard g;
  ++g.lib.control.reads;
  if (!message || !stamp) return kIllegalParameter;
  const uint64_t ms = static_cast<uint64_t>(vbus::NowUs() / 1000);
  // Checked before the unplugged flag and the port, so injected messages arrive even without a
  // CAN_Init.
  if (!g.lib.control.inject.empty()) {
    *message = g.lib.control.inject.front();
    g.lib.control.inject.pop_front();
    *stamp = Timestamp{static_cast<uint32_t>(ms), 0, 0};
    return kOk;
  }
  if (g.lib.control.unplugged || !g.lib.port) return kReceiveEmpty;
  vbus::Frame f;
  // Loops so that a skipped error or remote frame is not mistaken for an empty queue.
  while (g.lib.port->Receive(f)) {
    if (f.flags & (vbus::kErrorFrame | vbus::kRemote)) continue;
    std::memset(message, 0, sizeof *message);
    message->ID = f.id;
    message->MSGTYPE = (f.flags & vbus::kExtended) ? kMessageExtended : kMessageStandard;
    message->LEN = f.dlc;
    // Bytes past the length stay zero from the memset. The stamp splits the bus time: 1234567 us
    // becomes 1234 ms and 567 us.
    std::memcpy(message->DATA, f.data, f.dlc);
    *stamp = Timestamp{static_cast<uint32_t>(f.timeUs / 1000), 0,
                       static_cast<uint16_t>(f.timeUs % 1000)};
    return kOk;
  }
  return kReceiveEmpty;
}

PCAN_API uint32_t CAN_Write(Message* message) {
  Guard g;
  if (!message) return kIllegalParameter;
  char hex[40] = {};
  // All 8 bytes are logged whatever the length says. Each step writes two digits and a zero, which
  // the next step overwrites.
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02X", message->DATA[i]);
  Log(g.lib, "CAN_Write(" + std::to_string(message->ID) + ", " + std::to_string(message->MSGTYPE) +
                 ", " + std::to_string(message->LEN) + ", " + hex + ")");
  // The length limit protects the copy below; rejected writes are already in the log.
  if (!g.lib.port || g.lib.control.unplugged || message->LEN > 8) return kIllegalParameter;
  vbus::Frame f{};
  f.id = message->ID;
  f.flags = message->MSGTYPE == kMessageExtended ? vbus::kExtended : 0;
  f.dlc = message->LEN;
  std::memcpy(f.data, message->DATA, f.dlc);
  return g.lib.port->Send(f) ? kOk : kIllegalParameter;
}

PCAN_API uint32_t CAN_ResetClient() {
  Guard g;
  Log(g.lib, "CAN_ResetClient()");
  // Drops frames waiting to be read but keeps the port attached.
  if (g.lib.port) g.lib.port->Flush();
  return kOk;
}

PCAN_API uint32_t CAN_VersionInfo(char* text) {
  Guard g;
  if (!text) return kIllegalParameter;
  if (g.lib.control.unplugged) return kNoDriver;
  // The caller's buffer holds 256 bytes: the text and its zero.
  const std::string& v = g.lib.control.version;
  const size_t n = std::min<size_t>(v.size(), 255);
  std::memcpy(text, v.data(), n);
  text[n] = 0;
  return kOk;
}

PCAN_API uint32_t CAN_Close() {
  Guard g;
  Log(g.lib, "CAN_Close()");
  // Closing twice is harmless, as resetting an empty pointer does nothing.
  g.lib.port.reset();
  return kOk;
}

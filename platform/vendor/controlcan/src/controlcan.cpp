// The ControlCAN library stand-in: one device with one CAN channel as a port on the virtual bus.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "controlcan_standin.h"
#include "vbus/bus.h"
#include "win/library.h"

// Emulates one CAN adapter by mapping its records onto frames of a virtual bus port. Most entry
// points hold a Guard, log their arguments, check type, index and channel, then act on the single
// shared Library. Frames flow only after open, a known reference word, init and start, in that
// order, since each step tests what an earlier one left behind. Tests steer and inspect the same
// state through the Control pointer.
#define VCI_API extern "C" WIN_DLL_EXPORT

using namespace controlcan;

namespace {

// Control's lock covers the plain fields here as well. VCI_CloseDevice clears open, started and
// port but keeps rate, which goes back to 0 only in ControlCanStandinReset.
struct Library {
  Control control;
  bool open = false;
  uint32_t rate = 0;
  bool started = false;
  std::unique_ptr<vbus::Port> port;
};

Library* g_lib = nullptr;

// Creation happens before any lock can be held, because the lock lives inside the object; DllMain
// therefore makes it at process attach.
Library& Lib() {
  if (!g_lib) g_lib = new Library();
  return *g_lib;
}

// The lib member is initialised before the constructor body enters its lock, and an early return
// in an entry point still leaves the lock.
struct Guard {
  Guard() : lib(Lib()) { win::EnterCriticalSection(&lib.control.lock); }
  ~Guard() { win::LeaveCriticalSection(&lib.control.lock); }
  Library& lib;
};

std::string N(uint64_t v) { return std::to_string(v); }

bool Ours(uint32_t type, uint32_t index) { return type == kDeviceType && index == 0; }

// The caller must already hold the Guard, as calls is shared with the test side.
void Log(Library& lib, const std::string& text) { lib.control.calls.push_back(text); }

}  // namespace

extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void* reserved) {
  if (reason == win::DLL_PROCESS_ATTACH) {
    Lib();
  } else if (reason == win::DLL_PROCESS_DETACH && !reserved && g_lib) {
    // A null reserved means the library is being unloaded by itself; at process exit it is
    // non-null and the object is left to the system.
    delete g_lib;
    g_lib = nullptr;
  }
  return 1;
}

// The pointer stays valid across ControlCanStandinReset, which refills the object in place, and
// ends with the library's unload.
VCI_API Control* ControlCanStandinControl() { return &Lib().control; }

VCI_API void ControlCanStandinReset() {
  Guard g;
  g.lib.port.reset();
  g.lib.open = g.lib.started = false;
  g.lib.rate = 0;
  // Fields are restored one by one because the held lock is part of Control; a new field needs its
  // default repeated here.
  Control& c = g.lib.control;
  c.bus = "controlcan0";
  c.hardwareType = "USBCAN-II";
  c.serial = "31F0001";
  c.calls.clear();
  c.unplugged = false;
  c.polls = 0;
  c.inject.clear();
  c.receiveExtra = 0;
}

VCI_API uint32_t VCI_OpenDevice(uint32_t type, uint32_t index, uint32_t reserved) {
  Guard g;
  // Logged ahead of the checks, so refused calls show up in calls too.
  Log(g.lib, "VCI_OpenDevice(" + N(type) + ", " + N(index) + ", " + N(reserved) + ")");
  if (!Ours(type, index) || g.lib.control.unplugged) return 0;
  g.lib.open = true;
  return 1;
}

VCI_API uint32_t VCI_CloseDevice(uint32_t type, uint32_t index) {
  Guard g;
  Log(g.lib, "VCI_CloseDevice(" + N(type) + ", " + N(index) + ")");
  if (!Ours(type, index) || !g.lib.open) return 0;
  g.lib.open = g.lib.started = false;
  g.lib.port.reset();
  return 1;
}

VCI_API uint32_t VCI_ReadBoardInfo(uint32_t type, uint32_t index, void* board) {
  Guard g;
  if (!Ours(type, index) || !g.lib.open || g.lib.control.unplugged || !board) return 0;
  auto* b = static_cast<uint8_t*>(board);
  // Zeroing the whole 72-byte record first terminates shorter strings: "31F0001" fills bytes 11 to
  // 17 and zeros follow.
  std::memset(b, 0, kBoardRecord);
  const Control& c = g.lib.control;
  // The cap of 20 ends the serial at byte 30, just before the type at 31; the type's cap of 40
  // ends at byte 70.
  std::memcpy(b + kBoardSerialAt, c.serial.data(), c.serial.size() < 20 ? c.serial.size() : 20);
  std::memcpy(b + kBoardTypeAt, c.hardwareType.data(),
              c.hardwareType.size() < 40 ? c.hardwareType.size() : 40);
  return 1;
}

VCI_API uint32_t VCI_SetReference(uint32_t type, uint32_t index, uint32_t can, uint32_t kind,
                                  const void* data) {
  Guard g;
  uint32_t word = 0;
  // A null data leaves word at 0, which is logged as 0x00000000 before the call is refused.
  if (data) std::memcpy(&word, data, 4);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", word);
  Log(g.lib, "VCI_SetReference(" + N(type) + ", " + N(index) + ", " + N(can) + ", " + N(kind) +
                 ", " + hex + ")");
  if (!Ours(type, index) || can != 0 || !g.lib.open || !data) return 0;
  // Only a known word fixes the rate; an unknown one returns 0 and leaves the next call free to
  // try. After 0x00060007 sets 500000, a later 0x00060003 returns 1 but changes nothing.
  if (g.lib.rate == 0) {
    g.lib.rate = RateOfReference(word);
    return g.lib.rate ? 1 : 0;
  }
  return 1;
}

VCI_API uint32_t VCI_InitCAN(uint32_t type, uint32_t index, uint32_t can, const InitConfig* init) {
  Guard g;
  // Tested before logging because the log text reads init's fields.
  if (!init) return 0;
  // The longest possible text is 93 characters plus the terminator.
  char text[96];
  std::snprintf(text, sizeof text, "VCI_InitCAN(%u, %u, %u, 0x%X, 0x%X, %u, 0x%02X, 0x%02X, %u)",
                type, index, can, init->AccCode, init->AccMask, init->Filter, init->Timing0,
                init->Timing1, init->Mode);
  Log(g.lib, text);
  if (!Ours(type, index) || can != 0 || !g.lib.open || g.lib.rate == 0) return 0;
  vbus::PortOptions o;
  o.bitRate = g.lib.rate;
  o.name = "controlcan channel";
  o.queueLimit = 100000;
  g.lib.port = vbus::Attach(g.lib.control.bus, o);
  return g.lib.port ? 1 : 0;
}

VCI_API uint32_t VCI_StartCAN(uint32_t type, uint32_t index, uint32_t can) {
  Guard g;
  Log(g.lib, "VCI_StartCAN(" + N(type) + ", " + N(index) + ", " + N(can) + ")");
  if (!Ours(type, index) || can != 0 || !g.lib.port) return 0;
  // Flushed before started is set, so reception does not begin with frames queued since
  // VCI_InitCAN.
  g.lib.port->Flush();
  g.lib.started = true;
  return 1;
}

VCI_API uint32_t VCI_ResetCAN(uint32_t type, uint32_t index, uint32_t can) {
  Guard g;
  Log(g.lib, "VCI_ResetCAN(" + N(type) + ", " + N(index) + ", " + N(can) + ")");
  g.lib.started = false;
  return Ours(type, index) ? 1 : 0;
}

VCI_API uint32_t VCI_ClearBuffer(uint32_t type, uint32_t index, uint32_t can) {
  Guard g;
  Log(g.lib, "VCI_ClearBuffer(" + N(type) + ", " + N(index) + ", " + N(can) + ")");
  if (g.lib.port) g.lib.port->Flush();
  return Ours(type, index) ? 1 : 0;
}

VCI_API uint32_t VCI_GetReceiveNum(uint32_t type, uint32_t index, uint32_t can) {
  Guard g;
  // Counted before the checks, so refused polls count too.
  ++g.lib.control.polls;
  if (!Ours(type, index) || can != 0 || !g.lib.started || g.lib.control.unplugged) return 0;
  // May exceed what VCI_Receive delivers, as pending error and remote frames are counted here but
  // skipped there.
  return static_cast<uint32_t>(g.lib.port->Pending() + g.lib.control.inject.size());
}

VCI_API uint32_t VCI_Receive(uint32_t type, uint32_t index, uint32_t can, CanObj* frames,
                             uint32_t count, int32_t) {
  Guard g;
  if (!Ours(type, index) || can != 0 || !g.lib.started || !frames) return 0;
  Control& c = g.lib.control;
  uint32_t n = 0;
  while (n < count && !c.inject.empty()) {
    frames[n++] = c.inject.front();
    c.inject.pop_front();
  }
  vbus::Frame f;
  // Room is tested before the port is read, so no frame is taken off the queue without a slot for
  // it.
  while (n < count && !c.unplugged && g.lib.port->Receive(f)) {
    if (f.flags & (vbus::kErrorFrame | vbus::kRemote)) continue;
    CanObj& o = frames[n++];
    std::memset(&o, 0, sizeof o);
    o.ID = f.id;
    // Microseconds to 0.1 ms units, rounding down: 12345 becomes 123.
    o.TimeStamp = static_cast<uint32_t>(f.timeUs / 100);
    o.TimeFlag = 1;
    o.ExternFlag = (f.flags & vbus::kExtended) ? 1 : 0;
    o.DataLen = f.dlc;
    std::memcpy(o.Data, f.data, f.dlc);
  }
  // Raises only the returned count: 2 records with an extra of 3 report 5, and the last 3 slots
  // stay unwritten. With nothing delivered the extra stays armed.
  if (n > 0 && c.receiveExtra) {
    n += c.receiveExtra;
    c.receiveExtra = 0;
  }
  return n;
}

VCI_API uint32_t VCI_Transmit(uint32_t type, uint32_t index, uint32_t can, const CanObj* frames,
                              uint32_t count) {
  Guard g;
  if (!frames) return 0;
  char hex[17] = {};
  // Each pass writes two digits and a terminator that the next overwrites; the last lands at
  // hex[16]. Only the first record is logged, so frames must hold at least one.
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02X", frames[0].Data[i]);
  Log(g.lib, "VCI_Transmit(" + N(frames[0].ID) + ", " + N(frames[0].ExternFlag) + ", " +
                 N(frames[0].DataLen) + ", " + hex + ")");
  if (!Ours(type, index) || can != 0 || !g.lib.started || g.lib.control.unplugged) return 0;
  uint32_t sent = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const CanObj& o = frames[i];
    // Stops at the first bad length, which also bounds the copy below; the result counts the
    // records sent before it.
    if (o.DataLen > 8) break;
    vbus::Frame f{};
    f.id = o.ID;
    f.flags = o.ExternFlag ? vbus::kExtended : 0;
    f.dlc = o.DataLen;
    std::memcpy(f.data, o.Data, f.dlc);
    if (!g.lib.port->Send(f)) break;
    ++sent;
  }
  return sent;
}

VCI_API uint32_t VCI_ReadErrInfo(uint32_t type, uint32_t index, uint32_t, void*) {
  return Ours(type, index) ? 1 : 0;
}

// The LIN adapter library stand-in: LIN channels are the "canlib" hardware channels with the LIN
// transceiver type, sitting on LIN channels of the virtual bus.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <cstring>
#include <memory>
#include <vector>

#include "canlib_standin.h"
#include "linlib_standin.h"
#include "vbus/bus.h"
#include "vbus/hardware.h"
#include "win/clock.h"
#include "win/library.h"
#include "win/sync.h"

// Implements a LIN adapter interface as a table of handles, each owning a port on the virtual bus.
// Most entry points log the call first, then take the library lock through Guard and look the
// handle up with Find. linInitializeLibrary has to run first, since Find and linOpenChannel refuse
// everything before it. A channel opens off the bus, and linBusOn must follow before reads are
// accepted. Reads are the one path that waits outside the lock.
#define LINLIB_API extern "C" WIN_DLL_EXPORT

namespace {

constexpr int kMaxHandles = 32;
constexpr uint32_t kDefaultLinRate = 19200;

// The slot's index in Library::handles is the LinHandle given to the caller. Assigning Handle()
// frees the slot and drops the table's share of the port.
struct Handle {
  bool used = false;
  bool master = false;
  int channel = -1;
  std::shared_ptr<vbus::Port> port;  // shared: a read waits on it without the library lock
};

struct Library {
  // The lock is set up with the object, so Guard can be used as soon as Lib() returns. DllMain
  // deletes the lock before it frees the object.
  Library() { win::InitializeCriticalSection(&lock); }
  win::CRITICAL_SECTION lock;
  bool initialized = false;
  int64_t tickBaseMs = 0;  // linReadTimer = tickBaseMs + bus time in ms
  Handle handles[kMaxHandles];
  linstandin::Control control;
};

// Made when the library is mapped and freed when it is unmapped (DllMain below).
Library* g_lib = nullptr;

Library& Lib() {
  if (!g_lib) g_lib = new Library();
  return *g_lib;
}

// Holds the library lock for the length of a scope, so each early return in the entry points
// releases it.
struct Guard {
  Guard() : lib(Lib()) { win::EnterCriticalSection(&lib.lock); }
  ~Guard() { win::LeaveCriticalSection(&lib.lock); }
  Library& lib;
};

// Takes the lock only for the append. The entry points call it before their own checks, so refused
// calls are logged too.
void Log(const std::string& text) {
  Guard g;
  g.lib.control.calls.push_back(text);
}

// Joins values with commas: {1, 2} gives "1, 2". The wide type keeps a handle of -1 negative and a
// large uint32_t positive.
std::string Args(std::initializer_list<int64_t> values) {
  std::string out;
  for (int64_t v : values) out += (out.empty() ? "" : ", ") + std::to_string(v);
  return out;
}

// Call this with the lock held and use the pointer only while it is held, because linClose can
// reset the slot as soon as the lock is free.
Handle* Find(Library& lib, LinHandle h) {
  if (!lib.initialized || h < 0 || h >= kMaxHandles || !lib.handles[h].used) return nullptr;
  return &lib.handles[h];
}

// Runs f on an open handle under the library lock; linERR_INVHANDLE for any other handle.
template <class F>
LinStatus OnHandle(LinHandle h, F&& f) {
  // The lock stays held while f runs, so f should be short and must not wait for bus traffic.
  Guard g;
  Handle* hd = Find(g.lib, h);
  if (!hd) return linERR_INVHANDLE;
  return f(*hd);
}

// Message timestamps and linReadTimer both come through here, so they share one clock. With a base
// of 5000, a bus time of 2500 us gives 5002. The cast wraps the result at 32 bits.
uint32_t TimerMs(const Library& lib, int64_t us) {
  return static_cast<uint32_t>(lib.tickBaseMs + us / 1000);
}

// Adds the two LIN parity bits above the 6-bit identifier. For 0x10 only bit 4 is set, so p0 is 1
// and p1, being inverted, is 0, which gives 0x50.
uint8_t ProtectedId(uint8_t id) {
  auto bit = [id](int n) { return (id >> n) & 1; };
  const int p0 = bit(0) ^ bit(1) ^ bit(2) ^ bit(4);
  const int p1 = !(bit(1) ^ bit(3) ^ bit(4) ^ bit(5));
  return static_cast<uint8_t>((id & 0x3F) | (p0 << 6) | (p1 << 7));
}

// Enhanced checksum: protected identifier and data, summed with carry, inverted.
uint8_t Checksum(uint8_t pid, const uint8_t* data, uint8_t dlc) {
  // Subtracting 0xFF drops the ninth bit and adds the carry back in one step. With pid 0x50 and
  // one byte 0xC0 the sum is 0x110, which becomes 0x11 and inverts to 0xEE. The sum is at most
  // 0xFF before each addition, so one subtraction is enough.
  unsigned sum = pid;
  for (uint8_t i = 0; i < dlc; ++i) {
    sum += data[i];
    if (sum > 0xFF) sum -= 0xFF;
  }
  return static_cast<uint8_t>(~sum);
}

}  // namespace

extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void* reserved) {
  if (reason == win::DLL_PROCESS_ATTACH) {
    Lib();
  } else if (reason == win::DLL_PROCESS_DETACH && !reserved && g_lib) {
    // Runs only on a real unload; a non-null reserved means the process is ending, and then the
    // object is left alone.
    win::DeleteCriticalSection(&g_lib->lock);
    delete g_lib;
    g_lib = nullptr;
  }
  return 1;
}

LINLIB_API void linInitializeLibrary(void) {
  win::Shielded([&] {
    Log("linInitializeLibrary()");
    Guard g;
    if (!g.lib.initialized) {
      // Lines the timer up with the system tick count: at tick 90000 and bus time 1500 ms the base
      // is 88500, so at bus time 2000 ms the timer reads 90500. Later calls keep this base, so
      // timestamps already handed out stay comparable.
      g.lib.tickBaseMs = int64_t{win::GetTickCount()} - vbus::NowUs() / 1000;
      g.lib.initialized = true;
    }
  });
}

LINLIB_API LinHandle linOpenChannel(int32_t channel, int32_t flags) {
  return win::Shielded<LinHandle>(linERR_NOMEM, [&]() -> LinHandle {
    Log("linOpenChannel(" + Args({channel, flags}) + ")");
    if (Lib().control.refuseOpen) return linINVALID_HANDLE;
    Guard g;
    Library& lib = g.lib;
    if (!lib.initialized || (flags != LIN_MASTER && flags != LIN_SLAVE)) return linINVALID_HANDLE;
    std::vector<vbus::HardwareChannel> hw;
    // The hardware list is fetched anew on every open, and channel is a position in that list.
    vbus::GetHardware("canlib", &hw);
    if (channel < 0 || channel >= static_cast<int32_t>(hw.size())) return linINVALID_HANDLE;
    const vbus::HardwareChannel& c = hw[channel];
    // Both the transceiver type and the channel kind must say LIN, so a CAN channel in the same
    // list is refused.
    if (c.transceiverType != canTRANSCEIVER_TYPE_LIN || c.kind != vbus::ChannelKind::Lin)
      return linINVALID_HANDLE;
    int slot = -1;
    // Takes the lowest free slot, so the number of a closed handle is used again by a later open.
    for (int i = 0; i < kMaxHandles && slot < 0; ++i)
      if (!lib.handles[i].used) slot = i;
    if (slot < 0) return linINVALID_HANDLE;
    vbus::PortOptions opt;
    opt.kind = vbus::ChannelKind::Lin;
    // A configured default above the LIN limit is replaced: 9600 is kept, while 500000 becomes
    // 19200.
    opt.bitRate = c.defaultBitRate <= LIN_MAX_BITRATE ? c.defaultBitRate : kDefaultLinRate;
    opt.onBus = false;
    opt.queueLimit = c.queueLimit;
    opt.name = "linlib channel " + std::to_string(channel);
    auto port = vbus::Attach(c.busChannel, opt);
    // The slot is filled only after the attach has succeeded, so a failed open leaves it free.
    if (!port) return linINVALID_HANDLE;
    Handle& hd = lib.handles[slot];
    hd.used = true;
    hd.master = flags == LIN_MASTER;
    hd.channel = channel;
    hd.port = std::move(port);
    return slot;
  });
}

LINLIB_API LinStatus linClose(LinHandle h) {
  return win::Shielded<LinStatus>(linERR_NOMEM, [&]() -> LinStatus {
    Log("linClose(" + Args({h}) + ")");
    return OnHandle(h, [](Handle& hd) {
      // A read already waiting holds its own share of the port, so the port outlives this reset
      // until that read returns.
      hd = Handle();
      return linOK;
    });
  });
}

LINLIB_API LinStatus linSetBitrate(LinHandle h, uint32_t bps) {
  return win::Shielded<LinStatus>(linERR_NOMEM, [&]() -> LinStatus {
    Log("linSetBitrate(" + Args({h, bps}) + ")");
    return OnHandle(h, [bps](Handle& hd) {
      // Both limits are inclusive: 20000 passes and 20001 gives linERR_PARAM without touching the
      // port.
      if (bps < LIN_MIN_BITRATE || bps > LIN_MAX_BITRATE) return linERR_PARAM;
      hd.port->SetBitRate(bps);
      return linOK;
    });
  });
}

// Delegates to linSetBitrate, which logs as well, so one call leaves two log entries. The flags
// argument has no effect and is not logged.
LINLIB_API LinStatus linSetupLIN(LinHandle h, uint32_t /*flags*/, uint32_t bps) {
  return win::Shielded<LinStatus>(linERR_NOMEM, [&]() -> LinStatus {
    Log("linSetupLIN(" + Args({h, bps}) + ")");
    return linSetBitrate(h, bps);
  });
}

LINLIB_API LinStatus linBusOn(LinHandle h) {
  return win::Shielded<LinStatus>(linERR_NOMEM, [&]() -> LinStatus {
    Log("linBusOn(" + Args({h}) + ")");
    return OnHandle(h, [](Handle& hd) {
      hd.port->SetOnBus(true);
      return linOK;
    });
  });
}

LINLIB_API LinStatus linBusOff(LinHandle h) {
  return win::Shielded<LinStatus>(linERR_NOMEM, [&]() -> LinStatus {
    Log("linBusOff(" + Args({h}) + ")");
    return OnHandle(h, [](Handle& hd) {
      hd.port->SetOnBus(false);
      return linOK;
    });
  });
}

// Works in two stages: the handle is checked and its port copied under the lock, then the wait
// runs without it. Other threads can therefore write, or close this handle, while a read is
// waiting. Each output pointer may be null and is then skipped.
LINLIB_API LinStatus linReadMessageWait(LinHandle h, uint32_t* id, void* msg, uint32_t* dlc,
                                        uint32_t* flags, LinMessageInfo* info, uint32_t timeout) {
  return win::Shielded<LinStatus>(linERR_NOMEM, [&]() -> LinStatus {
    std::shared_ptr<vbus::Port> port;
    uint32_t reportedDlc = 0;
    {
      Guard g;
      // Counted before the handle check, so failing reads count too.
      ++g.lib.control.reads;
      reportedDlc = g.lib.control.reportedDlc;
      Handle* hd = Find(g.lib, h);
      if (!hd) return linERR_INVHANDLE;
      if (!hd->port->OnBus()) return linERR_NOTRUNNING;
      port = hd->port;
    }
    vbus::Frame f;
    if (!port->ReceiveWait(f, timeout)) return linERR_NOMSG;
    uint32_t fl = LIN_RX;
    if (f.flags & vbus::kLinNoResponse) fl |= LIN_NODATA;
    if (f.flags & vbus::kLinWakeup) fl |= LIN_WAKEUP_FRAME;
    if (f.flags & vbus::kOverrun) fl |= LIN_OVERRUN;
    // An unanswered header carries no data, so its length is taken as 0 whatever the frame's dlc
    // says.
    const uint8_t n = (f.flags & vbus::kLinNoResponse) ? 0 : f.dlc;
    if (id) *id = f.id & 0x3F;
    if (msg) std::memcpy(msg, f.data, n);
    // A scripted length changes only the number reported; the copy above used n. With reportedDlc
    // 200 and an 8-byte frame, 8 bytes are written and 200 is reported.
    if (dlc) *dlc = reportedDlc ? reportedDlc : n;
    if (flags) *flags = fl;
    if (info) {
      LinMessageInfo mi{};
      // The lock is not needed here: tickBaseMs is set once at initialization, which the
      // successful Find has already proved.
      mi.timestamp = TimerMs(Lib(), f.timeUs);
      mi.bitrate = port->BitRate();
      mi.frameLength = vbus::LinFrameBits(f);
      mi.idPar = ProtectedId(static_cast<uint8_t>(f.id));
      // idPar has to be filled in first because the checksum includes it. Without a response n is
      // 0 and the sum covers the identifier alone.
      mi.checkSum = Checksum(mi.idPar, f.data, n);
      std::memcpy(info, &mi, sizeof mi);
    }
    return linOK;
  });
}

LINLIB_API LinStatus linWriteMessage(LinHandle h, uint32_t id, const void* msg, uint32_t dlc) {
  return win::Shielded<LinStatus>(linERR_NOMEM, [&]() -> LinStatus {
    Log("linWriteMessage(" + Args({h, id, dlc}) + ")");
    Guard g;
    Handle* hd = Find(g.lib, h);
    if (!hd) return linERR_INVHANDLE;
    // The role is checked before the arguments, so a slave handle gets linERR_MASTERONLY even for
    // a bad id.
    if (!hd->master) return linERR_MASTERONLY;
    // A null msg is accepted only when dlc is 0; the largest identifier is 0x3F.
    if (id > 0x3F || dlc > 8 || (dlc && !msg)) return linERR_PARAM;
    vbus::Frame f;
    f.id = id;
    f.dlc = static_cast<uint8_t>(dlc);
    if (dlc) std::memcpy(f.data, msg, dlc);
    return hd->port->Send(f) ? linOK : linERR_NOTRUNNING;
  });
}

// Stores data as the port's response for an identifier instead of sending a frame, so master and
// slave handles may both use it.
LINLIB_API LinStatus linUpdateMessage(LinHandle h, uint32_t id, const void* msg, uint32_t dlc) {
  return win::Shielded<LinStatus>(linERR_NOMEM, [&]() -> LinStatus {
    Log("linUpdateMessage(" + Args({h, id, dlc}) + ")");
    Guard g;
    Handle* hd = Find(g.lib, h);
    if (!hd) return linERR_INVHANDLE;
    if (id > 0x3F || dlc > 8 || (dlc && !msg)) return linERR_PARAM;
    hd->port->SetLinResponse(static_cast<uint8_t>(id), static_cast<const uint8_t*>(msg),
                             static_cast<uint8_t>(dlc));
    return linOK;
  });
}

LINLIB_API LinStatus linWriteWakeup(LinHandle h, uint32_t count, uint32_t interval) {
  return win::Shielded<LinStatus>(linERR_NOMEM, [&]() -> LinStatus {
    Log("linWriteWakeup(" + Args({h, count, interval}) + ")");
    Guard g;
    Handle* hd = Find(g.lib, h);
    if (!hd) return linERR_INVHANDLE;
    for (uint32_t i = 0; i < count; ++i) {
      vbus::Frame f;
      f.flags = vbus::kLinWakeup;
      if (!hd->port->Send(f)) return linERR_NOTRUNNING;
      // Sleeps only between signals: a count of 3 with interval 10 sleeps twice. The library lock
      // stays held meanwhile, so other calls that need it wait.
      if (i + 1 < count) win::Sleep(interval);
    }
    return linOK;
  });
}

LINLIB_API uint32_t linReadTimer(LinHandle h) {
  return win::Shielded<uint32_t>(0, [&]() -> uint32_t {
    Guard g;
    // 0 stands for a handle that is not open as well as for the scripted stopped timer.
    if (!Find(g.lib, h) || g.lib.control.timerStopped) return 0;
    return TimerMs(g.lib, vbus::NowUs());
  });
}

LINLIB_API LinStatus linWriteSync(LinHandle h, uint32_t /*timeout*/) {
  return win::Shielded<LinStatus>(linERR_NOMEM, [&]() -> LinStatus {
    Log("linWriteSync(" + Args({h}) + ")");
    // Frames leave at once on the virtual bus, so there is nothing to wait for.
    return OnHandle(h, [](Handle&) { return linOK; });
  });
}

LINLIB_API linstandin::Control* LinStandinControl() { return &Lib().control; }

LINLIB_API void LinStandinReset() {
  Guard g;
  // initialized and the timer base survive a reset, so channels can be opened again without
  // another linInitializeLibrary.
  for (Handle& hd : g.lib.handles) hd = Handle();
  g.lib.control = linstandin::Control();
}

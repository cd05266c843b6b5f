// The CAN adapter library stand-in: its channels are the simulated hardware of vendor "canlib"
// (vbus/hardware.h), its handles ports on the virtual bus.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "canlib_standin.h"
#include "vbus/bus.h"
#include "vbus/hardware.h"
#include "win/clock.h"
#include "win/library.h"
#include "win/sync.h"

#define CANLIB_API extern "C" WIN_DLL_EXPORT

namespace {

// A canHandle is an index into the handle table, so valid values run from 0 to 63.
constexpr int kMaxHandles = 64;
constexpr uint32_t kMaxBitRate = 1000000;

// State shared by the handles open on one channel. initHandle is the index of the handle allowed
// to set bus parameters, or -1 when there is none.
struct HwChannel {
  vbus::HardwareChannel hw;
  uint32_t bitRate = 0;
  int initHandle = -1;
  bool exclusive = false;
};

// One slot of the handle table. While used is true, channel is a valid index into
// Library::channels and port is not null; the functions below rely on both without checking.
struct Handle {
  bool used = false;
  int channel = -1;
  bool initAccess = false;
  std::unique_ptr<vbus::Port> port;
  // Microseconds per tick of this handle's time stamps; the default gives milliseconds. It must
  // never be 0, because Ticks divides by it.
  uint32_t timerScaleUs = 1000;
  // Frames written through this handle; canGetBusStatistics adds the data counts to those of the
  // port.
  uint64_t sentStd = 0, sentExt = 0, sentStdRemote = 0, sentExtRemote = 0;
  // Error count at the last canReadStatus, kept so that only newer errors are reported.
  uint64_t errorsAtStatus = 0;
  // Both filter halves are remembered because canAccept changes one at a time while the port takes
  // them as a pair.
  uint32_t stdCode = 0, stdMask = 0, extCode = 0, extMask = 0;
  int64_t lastRequestUs = -1;  // time of the previous statistics request
  // Bus load measured by the last canRequestBusStatistics; meaningful only while haveSnapshot is
  // true.
  uint32_t loadSnapshot = 0;
  bool haveSnapshot = false;
};

struct Library {
  // The lock must be ready before the first Guard is made, so it is set up with the object itself.
  Library() { win::InitializeCriticalSection(&lock); }
  win::CRITICAL_SECTION lock;
  bool initialized = false;
  // Bus time at which tick counting starts; set by canInitializeLibrary when no handle is open.
  int64_t originUs = 0;
  std::vector<HwChannel> channels;
  Handle handles[kMaxHandles];
};

// Made when the library is mapped and freed when it is unmapped (DllMain below).
Library* g_lib = nullptr;

Library& Lib() {
  if (!g_lib) g_lib = new Library();  // a process that maps the file without the win loader
  return *g_lib;
}

// The hardware when a test set none: one high-speed Leaf channel on "can0".
std::vector<vbus::HardwareChannel> DefaultHardware() {
  vbus::HardwareChannel c;
  c.busChannel = "can0";
  c.cardType = canHWTYPE_LEAF;
  c.transceiverType = canTRANSCEIVER_TYPE_HS;
  c.deviceName = "Kvaser Leaf Light HS";
  c.manufacturer = "KVASER AB";
  c.serial = 10001;
  return {c};
}

// Replaces the channel list. Call it only while no handle is open: handles refer to channels by
// index, and a shorter list would leave them pointing past its end.
void LoadHardware(Library& lib) {
  std::vector<vbus::HardwareChannel> hw;
  if (!vbus::GetHardware("canlib", &hw)) hw = DefaultHardware();
  lib.channels.clear();
  for (auto& h : hw) {
    HwChannel c;
    c.hw = h;
    c.bitRate = h.defaultBitRate;
    lib.channels.push_back(c);
  }
}

// Turns a handle number into its slot, or nullptr when the library is not initialized or the
// number is out of range or unused. Call it under the lock and don't use the pointer after
// releasing it.
Handle* Find(Library& lib, canHandle h) {
  if (!lib.initialized || h < 0 || h >= kMaxHandles || !lib.handles[h].used) return nullptr;
  return &lib.handles[h];
}

// Frees one slot; the caller holds the lock or is the only user left. An unused slot is ignored,
// so callers may simply run over the whole table.
void CloseHandleLocked(Library& lib, int h) {
  Handle& hd = lib.handles[h];
  if (!hd.used) return;
  HwChannel& ch = lib.channels[hd.channel];
  // Init access is given up, not passed on: handles still open on the channel stay without it, and
  // a later open can claim it.
  if (ch.initHandle == h) ch.initHandle = -1;
  bool others = false;
  for (int i = 0; i < kMaxHandles; ++i)
    if (i != h && lib.handles[i].used && lib.handles[i].channel == hd.channel) others = true;
  if (!others) {
    // The last handle gone: the channel starts from its defaults at the next open.
    ch.exclusive = false;
    ch.bitRate = ch.hw.defaultBitRate;
  }
  // Assigning a fresh Handle destroys the port, which the slot owns, and resets the counters,
  // filters and timer scale.
  hd = Handle();
}

// Bus time to ticks since the origin: 2500000 us after it, a scale of 1000 gives 2500. The cast
// keeps the low 32 bits, so the count wraps.
uint32_t Ticks(const Library& lib, const Handle& hd, int64_t us) {
  return static_cast<uint32_t>((us - lib.originUs) / hd.timerScaleUs);
}

// Rate of a predefined negative code; 0 when unknown.
uint32_t PredefinedRate(int32_t code) {
  switch (code) {
    case canBITRATE_1M:
      return 1000000;
    case canBITRATE_500K:
      return 500000;
    case canBITRATE_250K:
      return 250000;
    case canBITRATE_125K:
      return 125000;
    case canBITRATE_100K:
      return 100000;
    case canBITRATE_62K:
      return 62500;
    case canBITRATE_50K:
      return 50000;
    case canBITRATE_83K:
      return 83333;
    case canBITRATE_10K:
      return 10000;
    default:
      return 0;
  }
}

canStatus CopyText(const std::string& text, void* buffer, size_t size) {
  // Text is refused, not cut, when it doesn't fit with its terminator: "KVASER AB" needs 10 bytes.
  if (!buffer || size < text.size() + 1) return canERR_PARAM;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return canOK;
}

canStatus CopyValue(uint32_t value, void* buffer, size_t size) {
  // A larger buffer is accepted, but only its first 4 bytes are written.
  if (!buffer || size < sizeof value) return canERR_PARAM;
  std::memcpy(buffer, &value, sizeof value);
  return canOK;
}

// Holds the library lock for its lifetime, so each early return in the functions below releases
// it. Lib() runs first and creates the state if needed.
struct Guard {
  Guard() : lib(Lib()) { win::EnterCriticalSection(&lib.lock); }
  ~Guard() { win::LeaveCriticalSection(&lib.lock); }
  Library& lib;
};

// Runs f on an open handle under the library lock; canERR_INVHANDLE for any other handle.
template <class F>
canStatus OnHandle(canHandle h, F&& f) {
  Guard g;
  Handle* hd = Find(g.lib, h);
  if (!hd) return canERR_INVHANDLE;
  // The guard lives until f has returned, so f may use the handle freely but must not keep the
  // reference.
  return f(*hd);
}

}  // namespace

extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void* reserved) {
  if (reason == win::DLL_PROCESS_ATTACH) {
    Lib();
  } else if (reason == win::DLL_PROCESS_DETACH && !reserved && g_lib) {
    // Ports are closed while the channel list still exists, since CloseHandleLocked reads it; the
    // lock goes only afterwards.
    for (int i = 0; i < kMaxHandles; ++i) CloseHandleLocked(*g_lib, i);
    win::DeleteCriticalSection(&g_lib->lock);
    delete g_lib;
    g_lib = nullptr;
  }
  return 1;
}

CANLIB_API void canInitializeLibrary(void) {
  win::Shielded([&] {
    Guard g;
    bool open = false;
    // With a handle open, a repeated call changes neither the channels nor the time origin, so
    // indices and time stamps stay consistent. Otherwise the hardware is read afresh, which lets a
    // new setup take effect.
    for (auto& h : g.lib.handles) open = open || h.used;
    if (!open) {
      LoadHardware(g.lib);
      g.lib.originUs = vbus::NowUs();
    }
    g.lib.initialized = true;
  });
}

CANLIB_API canStatus canUnloadLibrary(void) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    Guard g;
    if (!g.lib.initialized) return canERR_NOTINITIALIZED;
    // Handles left open are closed here, so their numbers are invalid even after the library is
    // initialized again.
    for (int i = 0; i < kMaxHandles; ++i) CloseHandleLocked(g.lib, i);
    g.lib.initialized = false;
    return canOK;
  });
}

CANLIB_API canStatus canGetNumberOfChannels(int32_t* channelCount) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    Guard g;
    if (!g.lib.initialized) return canERR_NOTINITIALIZED;
    if (!channelCount) return canERR_PARAM;
    *channelCount = static_cast<int32_t>(g.lib.channels.size());
    return canOK;
  });
}

CANLIB_API canStatus canGetChannelData(int32_t channel, int32_t item, void* buffer,
                                       size_t bufsize) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    Guard g;
    if (!g.lib.initialized) return canERR_NOTINITIALIZED;
    // Channels are addressed by number, not by handle: the data can be read before anything is
    // opened.
    if (channel < 0 || channel >= static_cast<int32_t>(g.lib.channels.size()))
      return canERR_NOTFOUND;
    const vbus::HardwareChannel& hw = g.lib.channels[channel].hw;
    switch (item) {
      case canCHANNELDATA_CARD_TYPE:
        return CopyValue(static_cast<uint32_t>(hw.cardType), buffer, bufsize);
      case canCHANNELDATA_TRANS_TYPE:
        return CopyValue(static_cast<uint32_t>(hw.transceiverType), buffer, bufsize);
      case canCHANNELDATA_CARD_SERIAL_NO:
        return CopyValue(hw.serial, buffer, bufsize);
      case canCHANNELDATA_CHAN_NO_ON_CARD:
        return CopyValue(hw.channelOnCard, buffer, bufsize);
      case canCHANNELDATA_MFGNAME_ASCII:
        return CopyText(hw.manufacturer, buffer, bufsize);
      case canCHANNELDATA_DEVDESCR_ASCII:
        return CopyText(hw.deviceName, buffer, bufsize);
      default:
        return canERR_NOT_IMPLEMENTED;
    }
  });
}

// Returns the slot index as the handle, so success is zero or more and errors are negative. Checks
// come first and state changes last, so a refused open leaves the channel and the table as they
// were.
CANLIB_API canHandle canOpenChannel(int32_t channel, int32_t flags) {
  return win::Shielded<canHandle>(canERR_NOMEM, [&]() -> canHandle {
    Guard g;
    Library& lib = g.lib;
    if (!lib.initialized) return canERR_NOTINITIALIZED;
    if (channel < 0 || channel >= static_cast<int32_t>(lib.channels.size())) return canERR_NOTFOUND;
    HwChannel& ch = lib.channels[channel];
    bool othersOpen = false;
    for (auto& h : lib.handles) othersOpen = othersOpen || (h.used && h.channel == channel);
    const bool override = (flags & canOPEN_OVERRIDE_EXCLUSIVE) != 0;
    // Two conflicts are refused: the channel is already held exclusively, or exclusive use is
    // requested while others have it open. The override flag skips both.
    if (!override && (ch.exclusive || ((flags & canOPEN_EXCLUSIVE) && othersOpen)))
      return canERR_NOCHANNELS;
    const bool wantsInit = !(flags & canOPEN_NO_INIT_ACCESS);
    // Only a caller that requires init access fails when another handle has it; one that merely
    // didn't decline it opens without it.
    if ((flags & canOPEN_REQUIRE_INIT_ACCESS) && ch.initHandle >= 0) return canERR_NOACCESS;
    // The lowest free slot is taken, so the number of a closed handle is soon used again.
    int slot = -1;
    for (int i = 0; i < kMaxHandles && slot < 0; ++i)
      if (!lib.handles[i].used) slot = i;
    if (slot < 0) return canERR_NOHANDLES;

    vbus::PortOptions opt;
    opt.kind = vbus::ChannelKind::Can;
    // The port joins at the channel's current rate, which an earlier handle may have changed, and
    // stays off the bus until canBusOn.
    opt.bitRate = ch.bitRate;
    opt.onBus = false;
    opt.queueLimit = ch.hw.queueLimit;
    opt.name = "canlib channel " + std::to_string(channel);
    auto port = vbus::Attach(ch.hw.busChannel, opt);
    if (!port) return canERR_HARDWARE;  // the hardware channel sits on a bus of another kind

    Handle& hd = lib.handles[slot];
    // Clears whatever the slot held before; the port must be moved in after this.
    hd = Handle();
    hd.used = true;
    hd.channel = channel;
    hd.port = std::move(port);
    if (wantsInit && ch.initHandle < 0) {
      hd.initAccess = true;
      ch.initHandle = slot;
    }
    // The mark belongs to the channel and is cleared only when its last handle closes.
    if (flags & canOPEN_EXCLUSIVE) ch.exclusive = true;
    return slot;
  });
}

CANLIB_API canStatus canClose(canHandle h) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    Guard g;
    // CloseHandleLocked ignores an unused slot silently, so the invalid handle must be reported
    // here.
    if (!Find(g.lib, h)) return canERR_INVHANDLE;
    CloseHandleLocked(g.lib, h);
    return canOK;
  });
}

CANLIB_API canStatus canSetBusParams(canHandle h, int32_t freq, uint32_t tseg1, uint32_t tseg2,
                                     uint32_t sjw, uint32_t noSamp, uint32_t /*syncmode*/) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    Guard g;
    Handle* hd = Find(g.lib, h);
    if (!hd) return canERR_INVHANDLE;
    // Only the handle with init access may change the rate, because the change affects the other
    // handles on the channel.
    if (!hd->initAccess) return canERR_NOACCESS;
    uint32_t rate = 0;
    // A negative freq is a predefined code and the timing values are ignored. A positive one is
    // the rate itself: 500000 with tseg1 5, tseg2 2, sjw 1 and noSamp 1 passes. The timing values
    // are only checked for range and don't alter the rate.
    if (freq < 0) {
      rate = PredefinedRate(freq);
    } else if (freq > 0 && static_cast<uint32_t>(freq) <= kMaxBitRate && tseg1 >= 1 &&
               tseg1 <= 16 && tseg2 >= 1 && tseg2 <= 8 && sjw >= 1 && sjw <= 4 &&
               (noSamp == 1 || noSamp == 3)) {
      rate = static_cast<uint32_t>(freq);
    }
    // Still 0 for an unknown code, a freq of 0, a rate above 1000000 or a timing value out of
    // range.
    if (rate == 0) return canERR_PARAM;
    HwChannel& ch = g.lib.channels[hd->channel];
    ch.bitRate = rate;
    // The channel has one rate, so the change goes to the port of each handle on it; ports opened
    // later take it from ch.bitRate.
    for (auto& other : g.lib.handles)
      if (other.used && other.channel == hd->channel) other.port->SetBitRate(rate);
    return canOK;
  });
}

CANLIB_API canStatus canAccept(canHandle h, int32_t envelope, uint32_t flag) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    Guard g;
    Handle* hd = Find(g.lib, h);
    if (!hd) return canERR_INVHANDLE;
    bool ext, isCode;
    switch (flag) {
      case canFILTER_SET_CODE_STD:
        ext = false, isCode = true;
        break;
      case canFILTER_SET_MASK_STD:
        ext = false, isCode = false;
        break;
      case canFILTER_SET_CODE_EXT:
        ext = true, isCode = true;
        break;
      case canFILTER_SET_MASK_EXT:
        ext = true, isCode = false;
        break;
      default:
        return canERR_PARAM;
    }
    // Code and mask come in separate calls, in either order; the handle keeps both halves.
    const uint32_t limit = ext ? 0x1FFFFFFFu : 0x7FFu;
    // These are references, so the assignment below updates the handle, while the half not named
    // by the flag keeps its value. Setting code 0x123 and then mask 0x7FF passes (0x123, 0) and
    // then (0x123, 0x7FF) to the port. Bits beyond 11 or 29 are cut off.
    uint32_t& code = ext ? hd->extCode : hd->stdCode;
    uint32_t& mask = ext ? hd->extMask : hd->stdMask;
    (isCode ? code : mask) = static_cast<uint32_t>(envelope) & limit;
    hd->port->SetAcceptance(ext, code, mask);
    return canOK;
  });
}

// Sets both halves in one step and stores them too, so that a later canAccept changes just one of
// them. The standard and extended filters are separate; the other one is not touched.
CANLIB_API canStatus canSetAcceptanceFilter(canHandle h, uint32_t code, uint32_t mask,
                                            int32_t isExtended) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    Guard g;
    Handle* hd = Find(g.lib, h);
    if (!hd) return canERR_INVHANDLE;
    const bool ext = isExtended != 0;
    const uint32_t limit = ext ? 0x1FFFFFFFu : 0x7FFu;
    (ext ? hd->extCode : hd->stdCode) = code & limit;
    (ext ? hd->extMask : hd->stdMask) = mask & limit;
    hd->port->SetAcceptance(ext, code & limit, mask & limit);
    return canOK;
  });
}

CANLIB_API canStatus canBusOn(canHandle h) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    Guard g;
    Handle* hd = Find(g.lib, h);
    if (!hd) return canERR_INVHANDLE;
    // The simulated hardware can be set to refuse going on the bus; the port then keeps its state.
    if (g.lib.channels[hd->channel].hw.busOnFails) return canERR_HARDWARE;
    hd->port->SetOnBus(true);
    return canOK;
  });
}

// The handle stays open with its filters and rate, and canBusOn can bring it back.
CANLIB_API canStatus canBusOff(canHandle h) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    return OnHandle(h, [](Handle& hd) {
      hd.port->SetOnBus(false);
      return canOK;
    });
  });
}

CANLIB_API canStatus canFlushReceiveQueue(canHandle h) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    return OnHandle(h, [](Handle& hd) {
      hd.port->Flush();
      return canOK;
    });
  });
}

CANLIB_API canStatus canFlushTransmitQueue(canHandle h) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    // Frames leave at once on the virtual bus: there is never a transmit queue to empty.
    return OnHandle(h, [](Handle&) { return canOK; });
  });
}

CANLIB_API canStatus canIoCtl(canHandle h, uint32_t func, void* buf, uint32_t buflen) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    Guard g;
    Handle* hd = Find(g.lib, h);
    if (!hd) return canERR_INVHANDLE;
    switch (func) {
      case canIOCTL_SET_TIMER_SCALE: {
        uint32_t us = 0;
        // The buffer size is checked before the value is read, and memcpy makes no demand on the
        // buffer's alignment.
        if (!buf || buflen < sizeof us) return canERR_PARAM;
        std::memcpy(&us, buf, sizeof us);
        // Refused because Ticks divides by the scale.
        if (us == 0) return canERR_PARAM;
        hd->timerScaleUs = us;
        return canOK;
      }
      case canIOCTL_GET_TIMER_SCALE:
        return CopyValue(hd->timerScaleUs, buf, buflen);
      // The number of frames waiting in the port's queue.
      case canIOCTL_GET_RX_BUFFER_LEVEL:
        return CopyValue(static_cast<uint32_t>(hd->port->Pending()), buf, buflen);
      case canIOCTL_FLUSH_RX_BUFFER:
        hd->port->Flush();
        return canOK;
      // Succeeds without work, for the same reason as canFlushTransmitQueue.
      case canIOCTL_FLUSH_TX_BUFFER:
        return canOK;
      default:
        return canERR_NOT_IMPLEMENTED;
    }
  });
}

namespace {

// Checks a frame to write; the vbus frame on success.
canStatus MakeWriteFrame(int32_t id, const void* msg, uint32_t dlc, uint32_t flag, vbus::Frame& f) {
  // Without either format flag the frame counts as standard; both together contradict each other
  // and are refused.
  const bool ext = (flag & canMSG_EXT) != 0;
  if ((flag & canMSG_EXT) && (flag & canMSG_STD)) return canERR_PARAM;
  if (dlc > 8 || id < 0) return canERR_PARAM;
  // The limit follows the format: 0x800 is refused as a standard identifier but valid with
  // canMSG_EXT.
  if (static_cast<uint32_t>(id) > (ext ? 0x1FFFFFFFu : 0x7FFu)) return canERR_PARAM;
  const bool remote = (flag & canMSG_RTR) != 0;
  // A remote frame carries a length but no data, so msg may be null for it, as it may for a length
  // of 0.
  if (!remote && dlc > 0 && !msg) return canERR_PARAM;
  f = vbus::Frame();
  f.id = static_cast<uint32_t>(id);
  f.dlc = static_cast<uint8_t>(dlc);
  f.flags = (ext ? vbus::kExtended : 0) | (remote ? vbus::kRemote : 0);
  if (!remote && dlc > 0) std::memcpy(f.data, msg, dlc);
  return canOK;
}

// Shared by canWrite and canWriteWait; the caller holds the lock. A frame is counted only after
// the port has taken it, so refused writes don't show in the statistics.
canStatus WriteLocked(Handle& hd, int32_t id, void* msg, uint32_t dlc, uint32_t flag) {
  vbus::Frame f;
  if (canStatus st = MakeWriteFrame(id, msg, dlc, flag, f); st != canOK) return st;
  if (!hd.port->Send(f)) return canERR_NOTONBUS;
  const bool ext = (f.flags & vbus::kExtended) != 0;
  const bool remote = (f.flags & vbus::kRemote) != 0;
  // The conditional picks the counter itself, so the increment acts on the handle's field.
  if (remote)
    ++(ext ? hd.sentExtRemote : hd.sentStdRemote);
  else
    ++(ext ? hd.sentExt : hd.sentStd);
  return canOK;
}

}  // namespace

CANLIB_API canStatus canWrite(canHandle h, int32_t id, void* msg, uint32_t dlc, uint32_t flag) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    return OnHandle(h, [&](Handle& hd) { return WriteLocked(hd, id, msg, dlc, flag); });
  });
}

CANLIB_API canStatus canWriteWait(canHandle h, int32_t id, void* msg, uint32_t dlc, uint32_t flag,
                                  uint32_t timeout) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    {
      // The inner block ends the guard before the sleep; holding the lock for the whole timeout
      // would stall other threads calling the library.
      Guard g;
      Handle* hd = Find(g.lib, h);
      if (!hd) return canERR_INVHANDLE;
      if (canStatus st = WriteLocked(*hd, id, msg, dlc, flag); st != canOK) return st;
      if (!hd->port->TxPending()) return canOK;
    }
    // Nobody acknowledged the frame: it stays pending for the whole wait.
    win::Sleep(timeout);
    return canERR_TIMEOUT;
  });
}

// Takes the oldest waiting frame out of the queue. Each output pointer may be null when the caller
// doesn't need the value, but the frame is consumed either way.
CANLIB_API canStatus canRead(canHandle h, int32_t* id, void* msg, uint32_t* dlc, uint32_t* flag,
                             uint32_t* time) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    Guard g;
    Handle* hd = Find(g.lib, h);
    if (!hd) return canERR_INVHANDLE;
    vbus::Frame f;
    // An empty queue is a normal outcome for polling callers and leaves the outputs untouched.
    if (!hd->port->Receive(f)) return canERR_NOMSG;
    uint32_t flags = 0;
    // An error frame is marked as neither standard nor extended.
    if (f.flags & vbus::kErrorFrame)
      flags |= canMSG_ERROR_FRAME;
    else
      flags |= (f.flags & vbus::kExtended) ? canMSG_EXT : canMSG_STD;
    if (f.flags & vbus::kRemote) flags |= canMSG_RTR;
    if (f.flags & vbus::kOverrun) flags |= canMSGERR_SW_OVERRUN;
    if (id) *id = static_cast<int32_t>(f.id);
    // For a remote frame the buffer is left unchanged, though dlc still reports the requested
    // length. The call gets no buffer size, so msg must have room for the frame's data.
    if (msg && !(f.flags & vbus::kRemote)) std::memcpy(msg, f.data, f.dlc);
    if (dlc) *dlc = f.dlc;
    if (flag) *flag = flags;
    // Uses this handle's scale, so two handles may report different times for the same frame.
    if (time) *time = Ticks(g.lib, *hd, f.timeUs);
    return canOK;
  });
}

CANLIB_API canStatus canReadStatus(canHandle h, uint32_t* flags) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    Guard g;
    Handle* hd = Find(g.lib, h);
    if (!hd) return canERR_INVHANDLE;
    if (!flags) return canERR_PARAM;
    uint32_t st = 0;
    // A handle that was never put on the bus and one driven off by errors report the same bit.
    if (!hd->port->OnBus()) {
      st |= canSTAT_BUS_OFF;
    } else {
      switch (hd->port->State()) {
        case vbus::ErrorState::BusOff:
          st |= canSTAT_BUS_OFF;
          break;
        case vbus::ErrorState::Passive:
          // Passive gives 0x01 | 0x10 = 17, or 49 with frames waiting; an active port with frames
          // waiting gives 0x08 | 0x20 = 40.
          st |= canSTAT_ERROR_PASSIVE | canSTAT_TX_PENDING;
          break;
        case vbus::ErrorState::Active:
          st |= canSTAT_ERROR_ACTIVE;
          break;
      }
    }
    if (hd->port->Pending() > 0) st |= canSTAT_RX_PENDING;
    const vbus::PortCounters c = hd->port->Counters();
    // No mark is kept for overruns, so this bit shows for as long as the port's counter is above
    // 0.
    if (c.overruns > 0) st |= canSTAT_SW_OVERRUN;
    // Error frames since the previous status read show as receive errors once.
    if (c.errorFrames > hd->errorsAtStatus) st |= canSTAT_RXERR;
    // Moved up on each read: if the count goes from 3 to 5, this read sets the bit and the next
    // one, still at 5, doesn't.
    hd->errorsAtStatus = c.errorFrames;
    *flags = st;
    return canOK;
  });
}

CANLIB_API canStatus canReadTimer(canHandle h, uint32_t* time) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    Guard g;
    Handle* hd = Find(g.lib, h);
    if (!hd) return canERR_INVHANDLE;
    if (!time) return canERR_PARAM;
    *time = Ticks(g.lib, *hd, vbus::NowUs());
    return canOK;
  });
}

// Measures the bus load now and keeps it for canGetBusStatistics.
CANLIB_API canStatus canRequestBusStatistics(canHandle h) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    Guard g;
    Handle* hd = Find(g.lib, h);
    if (!hd) return canERR_INVHANDLE;
    const int64_t now = vbus::NowUs();
    // Load over the time since the previous request (the last second for the first one).
    int64_t windowMs = hd->lastRequestUs < 0 ? 1000 : (now - hd->lastRequestUs) / 1000;
    // Two requests less than a millisecond apart would give a window of 0; 1 ms is the shortest
    // used. A gap of 250400 us gives 250.
    if (windowMs < 1) windowMs = 1;
    hd->loadSnapshot = hd->port->BusLoad(static_cast<uint32_t>(windowMs));
    hd->haveSnapshot = true;
    hd->lastRequestUs = now;
    return canOK;
  });
}

CANLIB_API canStatus canGetBusStatistics(canHandle h, canBusStatistics* stat, size_t bufsiz) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    Guard g;
    Handle* hd = Find(g.lib, h);
    if (!hd) return canERR_INVHANDLE;
    // A larger buffer is accepted; only the record's own size is written.
    if (!stat || bufsiz < sizeof(canBusStatistics)) return canERR_PARAM;
    const vbus::PortCounters c = hd->port->Counters();
    canBusStatistics s{};
    // Port counts and this handle's own writes are added in 64 bits, then cut to the 32 bits of
    // the record.
    s.stdData = static_cast<uint32_t>(c.standardFrames + hd->sentStd);
    s.extData = static_cast<uint32_t>(c.extendedFrames + hd->sentExt);
    s.stdRemote = static_cast<uint32_t>(hd->sentStdRemote);
    s.extRemote = static_cast<uint32_t>(hd->sentExtRemote);
    s.errFrame = static_cast<uint32_t>(c.errorFrames);
    // Once a request was made, reads return that same value until the next request; before that,
    // the load of the last second is measured on the spot.
    s.busLoad = hd->haveSnapshot ? hd->loadSnapshot : hd->port->BusLoad(1000);
    s.overruns = static_cast<uint32_t>(c.overruns);
    std::memcpy(stat, &s, sizeof s);
    return canOK;
  });
}

// Only checks the handle: canReadStatus works out the state at the time of its call, so there is
// nothing to fetch beforehand.
CANLIB_API canStatus canRequestChipStatus(canHandle h) {
  return win::Shielded<canStatus>(
      canERR_NOMEM, [&]() -> canStatus { return OnHandle(h, [](Handle&) { return canOK; }); });
}

CANLIB_API uint32_t canGetVersionEx(uint32_t itemCode) {
  // Takes no lock and needs no initialization, since the versions are constants; an unknown item
  // gives 0.
  return win::Shielded<uint32_t>(0, [&]() -> uint32_t {
    switch (itemCode) {
      case canVERSION_DRIVER:
        return CANLIB_STANDIN_DRIVER_VERSION;
      case canVERSION_CANLIB:
        return CANLIB_STANDIN_LIBRARY_VERSION;
      default:
        return 0;
    }
  });
}

// Works before canInitializeLibrary, so a caller can get text even for canERR_NOTINITIALIZED.
CANLIB_API canStatus canGetErrorText(canStatus err, char* buf, uint32_t bufsiz) {
  return win::Shielded<canStatus>(canERR_NOMEM, [&]() -> canStatus {
    const char* text;
    switch (err) {
      case canOK:
        text = "No error";
        break;
      case canERR_PARAM:
        text = "Error in parameter";
        break;
      case canERR_NOMSG:
        text = "No messages available";
        break;
      case canERR_NOTFOUND:
        text = "Specified device not found";
        break;
      case canERR_NOMEM:
        text = "Out of memory";
        break;
      case canERR_NOCHANNELS:
        text = "No channels available";
        break;
      case canERR_TIMEOUT:
        text = "Timeout occurred";
        break;
      case canERR_NOTINITIALIZED:
        text = "Library not initialized";
        break;
      case canERR_NOHANDLES:
        text = "No more handles";
        break;
      case canERR_INVHANDLE:
        text = "Handle is invalid";
        break;
      case canERR_TXBUFOFL:
        text = "Transmit buffer overflow";
        break;
      case canERR_HARDWARE:
        text = "A hardware error was detected";
        break;
      case canERR_NOACCESS:
        text = "No init access to the channel";
        break;
      case canERR_NOTONBUS:
        text = "The channel is not on the bus";
        break;
      case canERR_NOT_IMPLEMENTED:
        text = "Not implemented";
        break;
      default:
        text = "Unknown error";
        break;
    }
    // A size of 0 must be refused here, because bufsiz - 1 below would wrap to a huge length.
    if (!buf || bufsiz == 0) return canERR_PARAM;
    // Long text is cut to leave room for the terminator: with 4 bytes, "No error" becomes "No "
    // plus the zero.
    const size_t n = std::min<size_t>(std::strlen(text), bufsiz - 1);
    std::memcpy(buf, text, n);
    buf[n] = 0;
    return canOK;
  });
}

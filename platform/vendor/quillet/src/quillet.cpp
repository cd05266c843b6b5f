// The Quillet pass-through simulator stand-in: one CAN channel on the virtual bus, pass filters
// over the identifier bytes of a message, and a call log.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quillet_standin.h"
#include "vbus/bus.h"
#include "vbus/hardware.h"
#include "win/library.h"
#include "win/sync.h"

#define QUILLET_API extern "C" WIN_DLL_EXPORT

using namespace quillet;

namespace {

constexpr uint32_t kChannelId = 1;
// A message carries its identifier in the first four data bytes, so the CAN payload starts at
// offset 4.
constexpr uint32_t kIdBytes = 4;

struct Filter {
  std::vector<uint8_t> mask, pattern;
};

// The constructor sets up the critical section but no destructor removes it; DllMain does that
// before it deletes the object.
struct Library {
  Library() { win::InitializeCriticalSection(&lock); }
  win::CRITICAL_SECTION lock;
  Control control;
  std::unique_ptr<vbus::Port> port;
  std::vector<Filter> filters;
};

Library* g_lib = nullptr;
Library& Lib() {
  if (!g_lib) g_lib = new Library();
  return *g_lib;
}

// Holds the library lock for the whole scope of an entry point. The helpers below take no lock and
// rely on their caller's Guard.
struct Guard {
  Guard() : lib(Lib()) { win::EnterCriticalSection(&lib.lock); }
  ~Guard() { win::LeaveCriticalSection(&lib.lock); }
  Library& lib;
};

// Logs before it looks up the name, so a call that is told to fail still appears in the log. True
// means the name is in the failing list.
bool Call(Library& lib, const std::string& text, const char* name) {
  lib.control.calls.push_back(text);
  return std::find(lib.control.failing.begin(), lib.control.failing.end(), name) !=
         lib.control.failing.end();
}

// Gives the full DataSize but at most 16 bytes, so an oversized record cannot lead the loop past
// them. Six bytes 00 00 07 E0 01 02 become "6/000007E00102".
std::string Hex(const PASSTHRU_MSG* m) {
  if (!m) return "null";
  static const char* digits = "0123456789ABCDEF";
  std::string s = std::to_string(m->DataSize) + "/";
  const uint32_t n = std::min<uint32_t>(m->DataSize, 16);
  for (uint32_t i = 0; i < n; ++i) {
    s += digits[m->Data[i] >> 4];
    s += digits[m->Data[i] & 15];
  }
  return s;
}

// Copies at most 12 bytes, the four of the identifier plus eight of data, which is the longest
// message a filter can be compared with.
std::vector<uint8_t> Bytes(const PASSTHRU_MSG* m) {
  if (!m) return {};
  const uint32_t n = std::min<uint32_t>(m->DataSize, 12);
  return std::vector<uint8_t>(m->Data, m->Data + n);
}

// One matching filter is enough, and with no filters nothing passes. Only bits set in the mask
// count: mask FF FF FF F0 with pattern 00 00 07 E0 lets identifiers 0x7E0 to 0x7EF through.
bool Passes(const Library& lib, const uint8_t* bytes, size_t n) {
  for (const Filter& f : lib.filters) {
    const size_t k = std::min(f.mask.size(), f.pattern.size());
    // A filter longer than the message cannot match: six filter bytes against a frame with one
    // data byte (n = 5) are skipped.
    if (k > n) continue;
    bool match = true;
    for (size_t i = 0; i < k && match; ++i)
      match = (bytes[i] & f.mask[i]) == (f.pattern[i] & f.mask[i]);
    if (match) return true;
  }
  return false;
}

}  // namespace

extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void* reserved) {
  if (reason == win::DLL_PROCESS_ATTACH) {
    Lib();
  } else if (reason == win::DLL_PROCESS_DETACH && !reserved && g_lib) {
    // Reached only on a real unload, when reserved is null. The port goes first, then the lock,
    // then the object that holds both.
    g_lib->port.reset();
    win::DeleteCriticalSection(&g_lib->lock);
    delete g_lib;
    g_lib = nullptr;
  }
  return 1;
}

// The pointer leads into the library object itself, so it must not be used after the library is
// unloaded.
QUILLET_API Control* QuilletStandinControl() { return &Lib().control; }

QUILLET_API int32_t PassThruConnect(uint32_t protocol, uint32_t flags, uint32_t* channelId) {
  Guard g;
  Library& lib = g.lib;
  if (Call(lib, "PassThruConnect(" + std::to_string(protocol) + ", " + std::to_string(flags) + ")",
           "PassThruConnect"))
    return kFailed;
  if (!channelId) return kNullParameter;
  if (protocol != kProtocolCan) return kInvalidProtocolId;
  // There is a single channel, so a second connect is refused until PassThruDisconnect releases
  // the port.
  if (lib.port) return kChannelInUse;
  std::vector<vbus::HardwareChannel> hw;
  std::string bus = "can0";
  uint32_t rate = 500000;
  // The first channel of the simulated hardware replaces both the bus name and the rate; otherwise
  // can0 at 500000 stays.
  if (vbus::GetHardware("quillet", &hw) && !hw.empty()) {
    bus = hw[0].busChannel;
    rate = hw[0].defaultBitRate;
  }
  vbus::PortOptions o;
  o.bitRate = rate;
  o.name = "quillet";
  lib.port = vbus::Attach(bus, o);
  if (!lib.port) return kFailed;
  // A new connection starts without filters, so bus frames are held back until
  // PassThruStartMsgFilter is called, and filter ids begin at 1 again.
  lib.filters.clear();
  *channelId = kChannelId;
  return kNoError;
}

QUILLET_API int32_t PassThruDisconnect(uint32_t channelId) {
  Guard g;
  if (Call(g.lib, "PassThruDisconnect(" + std::to_string(channelId) + ")", "PassThruDisconnect"))
    return kFailed;
  if (channelId != kChannelId || !g.lib.port) return kInvalidChannelId;
  g.lib.port.reset();
  g.lib.filters.clear();
  return kNoError;
}

// Hands out at most one message per call, however many the caller has room for, and returns at
// once instead of waiting for the timeout.
QUILLET_API int32_t PassThruReadMsgs(uint32_t channelId, PASSTHRU_MSG* messages, uint32_t* count,
                                     uint32_t /*timeoutMs*/) {
  Guard g;
  Library& lib = g.lib;
  if (std::find(lib.control.failing.begin(), lib.control.failing.end(), "PassThruReadMsgs") !=
      lib.control.failing.end())
    return kFailed;
  if (!messages || !count || *count == 0) return kNullParameter;
  if (channelId != kChannelId || !lib.port) return kInvalidChannelId;
  // Injected messages come before bus frames and skip the filters and size checks, but the channel
  // must still be connected.
  if (!lib.control.inject.empty()) {
    messages[0] = lib.control.inject.front();
    lib.control.inject.pop_front();
    *count = 1;
    return kNoError;
  }
  vbus::Frame f;
  // Frames that are skipped here have already left the port's queue, so a filter added later does
  // not bring them back.
  while (lib.port->Receive(f)) {
    if (f.flags & (vbus::kErrorFrame | vbus::kRemote)) continue;
    uint8_t bytes[kIdBytes + 8];
    // Most significant byte first, with shifts of 24, 16, 8 and 0: identifier 0x18DAF110 becomes
    // 18 DA F1 10.
    for (uint32_t i = 0; i < kIdBytes; ++i) bytes[i] = static_cast<uint8_t>(f.id >> (24 - 8 * i));
    std::memcpy(bytes + kIdBytes, f.data, 8);
    if (!Passes(lib, bytes, kIdBytes + f.dlc)) continue;
    PASSTHRU_MSG& m = messages[0];
    m.ProtocolID = kProtocolCan;
    m.RxStatus = (f.flags & vbus::kExtended) ? 0x100 : 0;
    m.TxFlags = 0;
    m.Timestamp = static_cast<uint32_t>(f.timeUs);
    // The size counts the identifier too, so a frame with three data bytes reports 7.
    m.DataSize = kIdBytes + f.dlc;
    m.ExtraDataIndex = m.DataSize;
    std::memcpy(m.Data, bytes, kIdBytes + f.dlc);
    *count = 1;
    return kNoError;
  }
  *count = 0;
  return kBufferEmpty;
}

QUILLET_API int32_t PassThruWriteMsgs(uint32_t channelId, PASSTHRU_MSG* messages, uint32_t* count,
                                      uint32_t timeoutMs) {
  Guard g;
  Library& lib = g.lib;
  // Only the first message is logged. This runs before the null checks, so Hex and the count
  // expression have to cope with null pointers themselves.
  if (Call(lib,
           "PassThruWriteMsgs(" + std::to_string(channelId) + ", " + Hex(messages) + ", " +
               std::to_string(count ? *count : 0) + ", " + std::to_string(timeoutMs) + ")",
           "PassThruWriteMsgs"))
    return kFailed;
  if (!messages || !count) return kNullParameter;
  if (channelId != kChannelId || !lib.port) return kInvalidChannelId;
  // Messages go out in order and the first bad one ends the call: if the third is invalid, the
  // first two have already been sent.
  for (uint32_t i = 0; i < *count; ++i) {
    const PASSTHRU_MSG& m = messages[i];
    // Sizes 4 to 12 are accepted. The lower bound keeps the subtraction for dlc from wrapping, the
    // upper one keeps the copy within eight data bytes.
    if (m.ProtocolID != kProtocolCan || m.DataSize < kIdBytes || m.DataSize > kIdBytes + 8)
      return 0x0A;  // invalid message
    vbus::Frame f{};
    // Shifts the bytes in from the top, which needs the zeroed frame above: 00 00 07 E0 gives
    // 0x7E0.
    for (uint32_t b = 0; b < kIdBytes; ++b) f.id = (f.id << 8) | m.Data[b];
    f.dlc = static_cast<uint8_t>(m.DataSize - kIdBytes);
    std::memcpy(f.data, m.Data + kIdBytes, f.dlc);
    // 0x7FF is the largest 11-bit identifier, so 0x800 and above must be sent as extended.
    if (f.id > 0x7FF) f.flags = vbus::kExtended;
    if (!lib.port->Send(f)) return kFailed;
  }
  return kNoError;
}

QUILLET_API int32_t PassThruStartMsgFilter(uint32_t channelId, uint32_t filterType,
                                           PASSTHRU_MSG* mask, PASSTHRU_MSG* pattern,
                                           PASSTHRU_MSG* flowControl, uint32_t* filterId) {
  Guard g;
  Library& lib = g.lib;
  if (Call(lib,
           "PassThruStartMsgFilter(" + std::to_string(channelId) + ", " +
               std::to_string(filterType) + ", " + Hex(mask) + ", " + Hex(pattern) + ", " +
               Hex(flowControl) + ")",
           "PassThruStartMsgFilter"))
    return kFailed;
  if (!mask || !pattern || !filterId) return kNullParameter;
  if (channelId != kChannelId || !lib.port) return kInvalidChannelId;
  if (filterType != kPassFilter) return kNotSupported;
  // Bytes makes copies, so the caller may reuse its records afterwards. The id handed out is the
  // position in the list plus one.
  lib.filters.push_back({Bytes(mask), Bytes(pattern)});
  *filterId = static_cast<uint32_t>(lib.filters.size());
  return kNoError;
}

QUILLET_API int32_t PassThruStopMsgFilter(uint32_t channelId, uint32_t filterId) {
  Guard g;
  if (Call(g.lib,
           "PassThruStopMsgFilter(" + std::to_string(channelId) + ", " + std::to_string(filterId) +
               ")",
           "PassThruStopMsgFilter"))
    return kFailed;
  if (channelId != kChannelId || !g.lib.port) return kInvalidChannelId;
  // Valid ids run from 1 to the number of slots. Zero has to be refused here because the index
  // below is the id minus one.
  if (filterId == 0 || filterId > g.lib.filters.size()) return 0x16;
  g.lib.filters[filterId - 1] = Filter{};
  return kNoError;
}

QUILLET_API int32_t PassThruIoctl(uint32_t channelId, uint32_t ioctlId, void*, void*) {
  Guard g;
  // Called for the log alone; the answer is kNotSupported whether or not the test lists this name
  // as failing. The two periodic-message calls work the same way.
  Call(g.lib, "PassThruIoctl(" + std::to_string(channelId) + ", " + std::to_string(ioctlId) + ")",
       "PassThruIoctl");
  return kNotSupported;
}

QUILLET_API int32_t PassThruStartPeriodicMsg(uint32_t channelId, PASSTHRU_MSG*, uint32_t*,
                                             uint32_t) {
  Guard g;
  Call(g.lib, "PassThruStartPeriodicMsg(" + std::to_string(channelId) + ")",
       "PassThruStartPeriodicMsg");
  return kNotSupported;
}

QUILLET_API int32_t PassThruStopPeriodicMsg(uint32_t channelId, uint32_t) {
  Guard g;
  Call(g.lib, "PassThruStopPeriodicMsg(" + std::to_string(channelId) + ")",
       "PassThruStopPeriodicMsg");
  return kNotSupported;
}

QUILLET_API int32_t PassThruReadVersion(char* firmware, char* library, char* api) {
  Guard g;
  Call(g.lib, "PassThruReadVersion()", "PassThruReadVersion");
  // All three buffers are required before any is written. The strings need 5, 5 and 6 bytes with
  // their terminators.
  if (!firmware || !library || !api) return kNullParameter;
  std::strcpy(firmware, "1.00");
  std::strcpy(library, "1.00");
  std::strcpy(api, "02.02");
  return kNoError;
}

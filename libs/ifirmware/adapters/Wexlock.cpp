// The Wexlock serial CAN adapter (type 5): "dlls\Wexlock.dll" with its fifteen entry points as
// they are spelled. Its receive takes any frame the adapter's acceptance mask (0x7E8) lets through.
#include <cstring>

#include "adapters/Families.h"
#include "frame/Device.h"
#include "wexlock_standin.h"
#include "win/imports.h"

namespace yarrin {

namespace {

// Open stores a copy here only after the module has loaded and every entry point is bound, so a
// non-null module lets the other functions call these pointers without testing each one.
struct WexlockLibrary {
  win::HMODULE module = nullptr;
  wexlock::NoArg_t initDevice = nullptr, closeDevice = nullptr;
  wexlock::MessageArg_t sendMessage = nullptr, readMessage = nullptr;
  wexlock::MessageArg_t setSettings = nullptr, setAcceptanceMask = nullptr;
  wexlock::GetError_t getError = nullptr;
  wexlock::MessageArg_t filterMessage = nullptr;
  wexlock::NoArg_t noFilterMessage = nullptr;
  wexlock::MessageArg_t sendMemMessage = nullptr;
  wexlock::NoArg_t resetModul = nullptr, clrTimerStape = nullptr, noReadCan = nullptr;
  wexlock::NoArg_t clrRxBuffer = nullptr, clrTxBuffer = nullptr;
};

WexlockLibrary gWexlock;
wexlock::Message gReceive{};  // the record every read fills
constexpr uint32_t kAwaited = 0x7E8;
constexpr uint32_t kFlagTime = 0x08;

int32_t Open(const AdapterConfig&) {
  if (!gWexlock.module) {
    win::HMODULE m = win::LoadLibrary("dlls\\Wexlock.dll");
    if (!m) return 0;
    // Binding fills a local copy: if an entry point is missing, the module is freed, gWexlock
    // stays empty and the next Open loads the library again.
    WexlockLibrary w;
    w.module = m;
    win::ImportTable t(m);
    t.Bind(w.initDevice, "_InitDevice")
        .Bind(w.closeDevice, "_CloseDevice")
        .Bind(w.sendMessage, "_RS_SendMessage")
        .Bind(w.readMessage, "_RS_ReadMessage")
        .Bind(w.setSettings, "_SetSettings")
        .Bind(w.setAcceptanceMask, "_SetAcceptanceMask")
        .Bind(w.getError, "_STR_GetError")
        .Bind(w.filterMessage, "_FilterMessage")
        .Bind(w.noFilterMessage, "_NoFilterMessage")
        .Bind(w.sendMemMessage, "_SendMemMessage")
        .Bind(w.resetModul, "_ResetModul")
        .Bind(w.clrTimerStape, "_ClrTimerStape")
        .Bind(w.noReadCan, "_NoReadCAN")
        .Bind(w.clrRxBuffer, "_ClrRxBuffer")
        .Bind(w.clrTxBuffer, "_ClrTxBuffer");
    if (!t.Ok()) {
      win::FreeLibrary(m);
      return 0;
    }
    gWexlock = w;
  }
  // Runs on each Open, also when the library is already loaded. Zero means success; after a
  // failure the library stays loaded, so a later Open only repeats this start.
  if (gWexlock.initDevice() != 0) return 0;
  wexlock::Message mask{};
  mask.id = kAwaited;
  gWexlock.setAcceptanceMask(&mask);
  return 1;
}

// Sends exactly eight bytes from d.data and passes back the library's own result; without a
// library or a data pointer it returns 0.
int32_t Transmit(MessageDescriptor& d) {
  if (!gWexlock.module || !d.data) return 0;
  wexlock::Message m{};
  m.id = d.identifier;
  m.length = 8;
  std::memcpy(m.data, d.data, 8);
  return gWexlock.sendMessage(&m);
}

int32_t Receive(MessageDescriptor& d) {
  if (!gWexlock.module || !d.data) return 0;
  gReceive.id = kAwaited;
  // gReceive keeps its contents between reads, so its request fields are set again each time. Flag
  // bits 0 to 2 go off and bit 3 goes on: 0x07 becomes 0x08.
  gReceive.flags = (gReceive.flags & ~0x07u) | kFlagTime;
  gReceive.time = 1000000;
  // Without a frame, d keeps its previous tick and data bytes.
  if (gWexlock.readMessage(&gReceive) != 0) return 0;
  d.tick = ReadTicks();
  gReceive.time = d.tick;
  std::memcpy(d.data, gReceive.data, 8);
  return 1;
}

void Close() {
  if (gWexlock.module) gWexlock.closeDevice();
}

}  // namespace

void ReleaseWexlockLibrary() { ReleaseLoaded(gWexlock); }

const AdapterFamily kWexlockFamily{Open, Transmit, Receive, Close};

}  // namespace yarrin

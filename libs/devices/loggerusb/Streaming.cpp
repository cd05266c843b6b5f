// Live data and block reads on thread timers of the host thread: live packets every 10 ms, and
// block reads of a requested byte count handed over in whole 512-byte pieces.
#include <cstring>

#include "ExportDefs.h"
#include "Exchanges.h"
#include "Link.h"
#include "LoggerFrames.h"
#include "Streaming.h"
#include "win/clock.h"
#include "win/messages.h"
#include "win/sync.h"
#include "win/threads.h"

namespace gorvale {

namespace lf = orv::logger;

namespace {

constexpr uint32_t kPiece = 512;
constexpr uint32_t kLargeTransfer = 8192;
constexpr win::DWORD kDrainLimitMs = 1000;

// Used without a lock because the timers call back on the thread that set them. That thread must
// dispatch messages, or no tick arrives.
struct StreamState {
  LiveDataCallback live = nullptr;
  bool liveStopped = true;
  BlockReadCallback block = nullptr;
  uint32_t requested = 0, received = 0;
  win::HANDLE blockStop = nullptr;
  // Has room for one id only, so live data and a block read must not run at the same time.
  win::UINT_PTR timer = 0;  // shared by the live-data and block-read timers
};

StreamState g_stream;
// The callbacks receive this buffer itself and the next read overwrites it, so the host must take
// what it needs before it returns.
uint8_t g_area[kReceiveAreaBytes];

// Reads until a read transfers nothing, for at most kDrainLimitMs: a logger that keeps sending
// must not hold the host thread.
void Drain(win::DWORD timeoutMs, uint32_t length) {
  const win::DWORD start = win::GetTickCount();
  while (ReadBulk(OwnHandle(), timeoutMs, length, g_area, sizeof g_area, true) > 0)
    if (win::GetTickCount() - start >= kDrainLimitMs) break;
}

void StopBlockRead() {
  WriteBulk(OwnHandle(), lf::kBlockReadStop.data(), lf::kBlockReadStop.size(), 2000, false, true);
  // On WinUSB the caller drains the pipe itself, after this returns.
  if (!g_link.cyUsb) return;
  PipeWatchdog watchdog(200, PipeWatchdog::Pipes::In);
  g_link.packetSize = kPiece;
  Drain(100, kPiece);
}

void LiveTick(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) {
  // Each tick kills its timer and sets a new one at the end, so no further tick falls due while
  // the read or the host's callback is at work.
  win::KillTimer(nullptr, g_stream.timer);
  if (g_stream.liveStopped || g_transferStop) return;
  std::memset(g_area, 0, kPiece);
  // ReadBulk is bounded by the packet size, so it is set to one live packet for the read and put
  // back afterwards.
  g_link.packetSize = lf::kLivePacketBytes;
  uint32_t n = 0;
  if (g_link.winUsb) {
    n = ReadBulk(OwnHandle(), 100, g_link.packetSize, g_area, kPiece, true);
  } else {
    PipeWatchdog watchdog(500, PipeWatchdog::Pipes::In);
    n = ReadBulk(OwnHandle(), 500, g_link.packetSize, g_area, kPiece, true);
  }
  // A packet of another length is dropped and the next tick tries again. A stop made inside the
  // callback takes effect at the next tick, which returns without a new timer.
  if (n == lf::kLivePacketBytes && g_stream.live) g_stream.live(static_cast<int32_t>(n), g_area);
  g_link.packetSize = kPiece;
  g_stream.timer = win::SetTimer(nullptr, 0, 10, LiveTick);
}

uint8_t Deliver(int32_t length) { return g_stream.block ? g_stream.block(length, g_area) : 0; }

// Makes up to 10 or 25 reads in a tick. The host's answer to the last delivery decides: nonzero
// sets the next tick, 0 ends the block read.
void BlockTick(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) {
  win::KillTimer(nullptr, g_stream.timer);
  int reads = g_link.cyUsb ? 10 : 25;
  uint8_t result = 0;
  while (reads-- > 0) {
    const uint32_t missing = g_stream.requested - g_stream.received;
    // With 10000 bytes missing the size is 8192; once 1808 are left it is 512.
    g_link.packetSize = missing >= kLargeTransfer ? kLargeTransfer : kPiece;
    // The Cypress driver's read fills the whole area; a WinUSB read asks for the packet size.
    const uint32_t request = g_link.cyUsb ? kReceiveAreaBytes : g_link.packetSize;
    const uint32_t n =
        ReadBulk(OwnHandle(), g_link.cyUsb ? 200 : 500, request, g_area, sizeof g_area, true);
    if (n == 0 || n > g_link.packetSize) {
      result = Deliver(0);
      break;
    }
    g_stream.received += n;
    // A read of 1300 bytes is delivered as 1024, while received grows by the full 1300. Fewer than
    // 512 bytes give a delivery of length 0.
    const uint32_t whole = n / kPiece * kPiece;
    result = Deliver(static_cast<int32_t>(whole));
  }
  if (g_transferStop) result = Deliver(0);
  if (result != 0) {
    g_stream.timer = win::SetTimer(nullptr, 0, 10, BlockTick);
  } else {
    // The host hears the end first; then the device is told to stop and what it still sends is
    // read away, so that it cannot turn up in a later reply.
    Deliver(0);
    StopBlockRead();
    if (g_link.winUsb && g_link.device != usb::kNoHandle) Drain(100, kReceiveAreaBytes);
  }
  g_link.packetSize = kPiece;
}

}  // namespace

void StopStreaming() {
  if (g_stream.timer) win::KillTimer(nullptr, g_stream.timer);
  g_stream.timer = 0;
  g_stream.liveStopped = true;
  g_stream.live = nullptr;
  g_stream.block = nullptr;
  if (g_stream.blockStop) win::SetEvent(g_stream.blockStop);
  g_link.packetSize = kPiece;
}

// Forgets the timer id without killing the timer, so StopStreaming must come first if one is
// running.
void ResetStreaming() {
  if (g_stream.blockStop) win::CloseHandle(g_stream.blockStop);
  g_stream = StreamState{};
}

}  // namespace gorvale

using namespace gorvale;

GORVALE_EXPORT(uintptr_t, USB_Start_Live_Data, (LiveDataCallback callback)) {
  // Without a callback there is nobody to hand packets to: nothing is started.
  if (!callback) return 0;
  g_stream.live = callback;
  g_stream.liveStopped = false;
  WriteBulk(OwnHandle(), lf::kLiveStart.data(), lf::kLiveStart.size(), 2000, false, true);
  g_stream.timer = win::SetTimer(nullptr, 0, 20, LiveTick);
  // This id serves the first tick only, since each tick sets a new timer.
  return g_stream.timer;
}

// Answers 512 when live data was already stopped, otherwise the result of KillTimer.
GORVALE_EXPORT(int32_t, USB_Stop_Live_Data, ()) {
  if (g_stream.liveStopped) return 512;
  g_stream.liveStopped = true;
  const int32_t r = win::KillTimer(nullptr, g_stream.timer);
  g_link.packetSize = kPiece;
  return r;
}

GORVALE_EXPORT(int32_t, GetCallBack,
               (uint32_t p, uint32_t q, uint32_t c, BlockReadCallback callback)) {
  g_stream.block = callback;
  // A null callback starts nothing, but it ends a block read in progress: the next delivery then
  // yields 0.
  if (!callback) return 0;
  if (g_stream.blockStop) win::CloseHandle(g_stream.blockStop);
  g_stream.blockStop = win::CreateEvent(nullptr, false, false, nullptr);
  const auto frame = lf::BlockReadRequest(p, q, c);
  WriteBulk(OwnHandle(), frame.data(), frame.size(), 2000, false, true);
  g_stream.received = 0;
  g_stream.requested = c;
  g_link.packetSize = kReceiveAreaBytes;
  g_stream.timer = win::SetTimer(nullptr, 0, 50, BlockTick);
  return 1;
}

// Ends the ticks only; the stop command and the draining belong to the end of BlockTick.
GORVALE_EXPORT(int32_t, StopReadYVD, ()) {
  if (g_stream.blockStop) win::SetEvent(g_stream.blockStop);
  return win::KillTimer(nullptr, g_stream.timer);
}

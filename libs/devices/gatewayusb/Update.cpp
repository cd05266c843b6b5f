// Firmware update of the device in slot 0 in a worker thread: the gateway procedure (blocks of
// about 16 KiB with 16-bit sums) and the logger procedure (59-byte blocks acknowledged one by
// one), with progress in percent and a report appended to the caller's log file.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Ambrett.h"
#include "Slots.h"
#include "TextLog.h"
#include "win/clock.h"
#include "win/library.h"
#include "win/sync.h"
#include "win/threads.h"

namespace ambrett {

namespace ab = orv::ambrett;

namespace {

// Shared by the worker and the exports. eventsLock guards wake and stop, which exist only between
// StartReport and EndReport; progress is atomic because ReflashStatusCallBack can change it while
// the worker reports.
struct UpdateState {
  std::atomic<ReflashProgressCallback> progress{nullptr};
  win::HANDLE thread = nullptr;
  std::mutex eventsLock;
  win::HANDLE wake = nullptr, stop = nullptr;
  std::FILE* image = nullptr;
  orv::devicelog::TextLog log;
  std::string imageName;
};

UpdateState g_update;

std::string Pad50(std::string s) {
  if (s.size() < 50) s.append(50 - s.size(), ' ');
  return s;
}

void Report(uint8_t percent) {
  // Loading once keeps the pointer tested and the pointer called the same, even if the callback is
  // cleared in between.
  if (auto f = g_update.progress.load()) f(percent);
}

// True when a stop was asked for.
bool StopAsked() {
  std::lock_guard<std::mutex> g(g_update.eventsLock);
  // Missing events count as a stop. Otherwise wake is tested first, and a wake without a stop is
  // reset and ignored.
  if (!g_update.wake || !g_update.stop) return true;
  if (win::WaitForSingleObject(g_update.wake, 1) != win::WAIT_OBJECT_0) return false;
  if (win::WaitForSingleObject(g_update.stop, 0) == win::WAIT_OBJECT_0) return true;
  win::ResetEvent(g_update.wake);
  return false;
}

// Creates the stop events, writes the report's header and returns the image size with the file
// back at its start. A size that cannot be read becomes 0.
long StartReport(bool gateway) {
  {
    std::lock_guard<std::mutex> g(g_update.eventsLock);
    g_update.wake = win::CreateEvent(nullptr, true, true, nullptr);
    g_update.stop = win::CreateEvent(nullptr, true, true, nullptr);
    win::ResetEvent(g_update.wake);
    win::ResetEvent(g_update.stop);
  }
  long size = 0;
  if (std::fseek(g_update.image, 0, SEEK_END) == 0) size = std::ftell(g_update.image);
  std::fseek(g_update.image, 0, SEEK_SET);
  if (size < 0) size = 0;
  auto& log = g_update.log;
  log.Write("\r\n");
  log.Write(std::string(93, '*') + "\r\n");
  log.Write(Pad50(gateway ? "Orvath Gateway reprogramming started at "
                          : "Orvath Lunvar reprogramming started at ") +
            orv::devicelog::CalendarTime() + "\n");
  log.Write(Pad50(std::to_string(size) + " bytes") + g_update.imageName + "\r\n");
  return size;
}

void EndReport(bool withTotals, long sent, bool finished) {
  if (withTotals) {
    g_update.log.Write(Pad50(std::to_string(sent) + " bytes") + "Transfered data" + "\r\n");
    g_update.log.Write(finished ? "Firmware update is finished successfully.\r\n"
                                : "Firmware update is not finished successfuly.\r\n");
  }
  {
    // Closing and clearing happen under the lock, so StopFirmwareUpdate and WaitForUpdate find
    // either live handles or null.
    std::lock_guard<std::mutex> g(g_update.eventsLock);
    if (g_update.wake) win::CloseHandle(g_update.wake);
    if (g_update.stop) win::CloseHandle(g_update.stop);
    g_update.wake = g_update.stop = nullptr;
  }
  g_update.log.Close();
  if (g_update.image) std::fclose(g_update.image);
  g_update.image = nullptr;
}

void BlockFailed(uint32_t index, size_t length) {
  g_update.log.Write("Block " + std::to_string(index) + " bytes    " + std::to_string(length) +
                     "  CRC - Failed\r\n");
}

// The worker's own release and re-enumeration: it is the update that holds slot 0.
void ReleaseAndEnumerate() {
  // FindSlot refuses a path that is still open, so slot 0 must be freed before the device can be
  // found again.
  ReleaseSlot(0);
  EnumerateDevices();
}

void GatewayProcedure() {
  const long size = StartReport(true);
  const bool longForm = g_slots[0].kind == 1;
  const uint32_t blockSize = longForm ? ab::kGatewayBlockLong : ab::kGatewayBlockShort;
  const long units = (size + ab::kFrameBytes - 1) / ab::kFrameBytes;
  // Percent added per block: 30 units give 3, while above 100 units the step is 0 and the callback
  // gets 0 until the last block brings 100. The size test also keeps an empty image from dividing
  // by zero.
  const uint32_t step = (size == 0 || units > 100) ? 0 : static_cast<uint32_t>(100 / units);

  uint8_t sizeBytes[4];
  orv::StoreLE<uint32_t>(sizeBytes, static_cast<uint32_t>(size));
  BuildLong(0, longForm, 0x10, 0x13, sizeBytes, 4, Check::Sum8, 2000, 5);
  if (SendWithStatus(0) != kDone) {
    g_update.log.Write("Reprogramming  preparation - Failed\r\n");
    EndReport(false, 0, false);
    return;
  }
  uint32_t progress = 0, index = 0;
  long sent = 0;
  // Being static, the block relies on g_updateRunning admitting one update at a time. It is sized
  // by kGatewayBlockShort, so kGatewayBlockLong must not be larger.
  static uint8_t block[ab::kGatewayBlockShort];
  for (;; ++index) {
    const size_t n = std::fread(block, 1, blockSize, g_update.image);
    // If the file ends before sent reaches size, or the image is empty, progress stays below 100
    // and the report says the update did not finish.
    if (n == 0) break;
    if (StopAsked()) break;
    ClearTransferAreas();
    BuildLong(0, longForm, 0x13, 0x00, block, static_cast<uint32_t>(n), Check::Sum16, 2000, 5);
    if (SendWithStatus(0) != kDone) {
      BlockFailed(index, n);
      break;
    }
    progress += step;
    sent += static_cast<long>(n);
    if (sent == size) {
      progress = 100;
      Report(100);
      break;
    }
    // 100 only once every byte is sent.
    if (progress > 99) progress = 99;
    Report(static_cast<uint8_t>(progress));
  }
  EndReport(true, sent, progress == 100);
  // Progress reaches 100 only when the whole image was accepted. The kind is read again after
  // enumeration because it may have changed, and the closing frame must match it. No reply to that
  // frame is read.
  if (progress == 100) {
    ReleaseAndEnumerate();
    BuildLong(0, g_slots[0].kind == 1, 0x61, 0x01, nullptr, 0, Check::Sum8, 100, 0);
    UsbSendFrame(0);
  }
}

void LoggerProcedure() {
  const long size = StartReport(false);
  const long units = (size + 63) / 64;
  // Progress rises by 1 per p + 1 acknowledged blocks: 640000 bytes make 10000 units and p = 100,
  // so every 101st block adds one. It is held at 99 until the last byte is acknowledged.
  const long p = units / 100;
  BuildShort(0, 0x84, 0, 0, 5000, 7);
  if (SendWithShortStatus(0) != kDone) {
    g_update.log.Write("Reprogramming  start - Failed\r\n");
    EndReport(false, 0, false);
  } else {
    uint32_t progress = 0, index = 0;
    long sent = 0, acknowledged = 0;
    uint8_t block[ab::kLoggerBlock];
    for (;; ++index) {
      const size_t n = std::fread(block, 1, sizeof block, g_update.image);
      if (n == 0) break;
      if (StopAsked()) break;
      TransferBuffer& b = *g_slots[0].buffer;
      // The length byte counts the whole frame: a block of 59 bytes gives 64 here, with 59 itself
      // in byte 4.
      b.request[0] = static_cast<uint8_t>(n + 5);
      b.request[1] = 0x78;
      b.request[2] = 0;
      b.request[3] = 0;
      b.request[4] = static_cast<uint8_t>(n);
      std::memcpy(b.request + 5, block, n);
      b.requestLength = static_cast<uint32_t>(n + 5);
      b.replyLength = 5;
      b.timeoutMs = 5000;
      if (SendWithShortStatus(0) != kDone) {
        BlockFailed(index, n);
        break;
      }
      ++acknowledged;
      if (acknowledged % (p + 1) == 0 && progress < 99) ++progress;
      sent += static_cast<long>(n);
      if (sent == size) {
        progress = 100;
        Report(100);
        break;
      }
      Report(static_cast<uint8_t>(progress));
    }
    EndReport(true, sent, progress == 100);
    if (progress == 100) {
      BuildShort(0, 0x88, 0, 0, 5000, 7);
      // The answer to this command is not checked. The pause comes before the slot is released and
      // the device looked up again.
      SendWithShortStatus(0);
      win::Sleep(5000);
      ReleaseAndEnumerate();
      BuildShort(0, 0x7C, 0x00, 0x62, 500, 0);
      UsbSendFrame(0);
    }
  }
  // This runs after a failure too, so slot 0 is free afterwards and the next DeviceIsReady
  // enumerates again.
  win::Sleep(2000);
  ReleaseSlot(0);
}

// The worker's entry (parameter nonzero: the gateway procedure). Started through the
// plain-function form of CreateThread, so that no code of this library runs on the thread after
// its handle is signalled (the library may be unloaded then).
win::DWORD UpdateWorker(void* gateway) {
  if (gateway)
    GatewayProcedure();
  else
    LoggerProcedure();
  // Idle only once the closing steps have run.
  g_updateRunning = false;
  return 0;
}

uint8_t StartUpdate(const char* image, const char* log, bool gateway) {
  if (!g_update.progress.load()) return kNoCallback;
  if (!image || !log || !*image || !*log) return kMissingName;
  if (g_updateRunning) return kBusy;
  // No update is running at this point, so this only collects the finished worker's handle before
  // it is overwritten.
  WaitForUpdate();
  std::FILE* in = std::fopen(image, "rb");
  if (!in) return kCannotOpen;
  if (!g_update.log.Open(log)) {
    std::fclose(in);
    return kCannotOpen;
  }
  g_update.image = in;
  g_update.imageName = image;
  // Set before the thread starts: a worker that finished at once would otherwise clear the flag
  // first and leave it stuck at true.
  g_updateRunning = true;
  g_update.thread = win::CreateThread(nullptr, 0, UpdateWorker,
                                      reinterpret_cast<void*>(gateway ? 1 : 0), 0, nullptr);
  if (!g_update.thread) {
    g_updateRunning = false;
    // Without a worker, the log and the image have to be closed here.
    EndReport(false, 0, false);
    return kCannotOpen;
  }
  return kDone;
}

}  // namespace

void ResetUpdate() {
  g_update.progress = nullptr;
  g_update.thread = nullptr;
  g_update.wake = g_update.stop = nullptr;
  g_update.image = nullptr;
}

void WaitForUpdate() {
  if (!g_update.thread) return;
  // A call from within the progress callback runs on the worker itself, which would then wait for
  // its own end.
  if (win::GetThreadId(g_update.thread) == win::GetCurrentThreadId()) return;
  {
    std::lock_guard<std::mutex> g(g_update.eventsLock);
    if (g_updateRunning && g_update.wake && g_update.stop) {
      // Both are set under the lock, so StopAsked cannot see wake without stop and discard it.
      win::SetEvent(g_update.wake);
      win::SetEvent(g_update.stop);
    }
  }
  // The wait is outside the lock, since the worker takes that lock in StopAsked and EndReport and
  // could not finish otherwise.
  win::WaitForSingleObject(g_update.thread, win::INFINITE);
  win::CloseHandle(g_update.thread);
  g_update.thread = nullptr;
}

}  // namespace ambrett

using namespace ambrett;

extern "C" {

WIN_DLL_EXPORT void ReflashStatusCallBack(ReflashProgressCallback callback) {
  g_update.progress = callback;
}

WIN_DLL_EXPORT uint8_t UpdateFirmware(const char* image, const char* log) {
  return StartUpdate(image, log, true);
}

WIN_DLL_EXPORT uint8_t UpdateLoggerFirmware(const char* image, const char* log) {
  return StartUpdate(image, log, false);
}

WIN_DLL_EXPORT uint8_t StopFirmwareUpdate() {
  if (!g_update.progress.load()) return kNoCallback;
  // This only asks for the stop and does not wait for the worker, which checks between blocks.
  // kDone is also returned when no update runs.
  std::lock_guard<std::mutex> g(g_update.eventsLock);
  if (g_update.wake) win::SetEvent(g_update.wake);
  if (g_update.stop) win::SetEvent(g_update.stop);
  return kDone;
}

}  // extern "C"

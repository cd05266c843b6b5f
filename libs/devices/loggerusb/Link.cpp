/*
 * Finds and opens the logger through one of two driver families, WinUSB first and CyUSB otherwise,
 * and runs its bulk transfers. Opening fills g_link with the handle, family flags and speed, and
 * StartTransfer uses these to build the request that ReadBulk or WriteBulk then waits for.
 * ReadBulk raises g_transferStop when the device is gone, and reads return 0 until it is lowered,
 * for instance by a successful open. SlotEvent publishes the event of a running exchange, and
 * PipeWatchdog aborts pipes from its own thread when its event is not signalled in time.
 */
#include "Link.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Gorvale.h"
#include "Firmware.h"
#include "PackedRecord.h"
#include "usb/cypress.h"
#include "win/clock.h"
#include "win/sync.h"
#include "win/threads.h"

namespace gorvale {

namespace cy = usb::cypress;

LinkState g_link;
std::atomic<bool> g_transferStop{false};
std::atomic<win::HANDLE> g_transferEvent{nullptr};

namespace {

// One area serves every ReadBulk call, so reads must not run at the same time.
uint8_t g_receiveArea[kReceiveAreaBytes];

constexpr uint8_t kCyInEndpoint = 0x86;
constexpr uint8_t kCyOutEndpoint = 0x04;

bool DeviceGone(win::DWORD e) { return e == usb::kErrorFileNotFound || e == usb::kErrorBadCommand; }

std::string FirstPath(const char* guid) {
  const auto paths = usb::ListInterfacePaths(guid);
  return paths.empty() ? std::string() : paths[0];
}

// Maps the bulk and interrupt pipes of interface 0; false when a query fails.
bool MapWinUsbPipes(usb::UsbHandle h) {
  uint8_t speed = 0;
  usb::InterfaceInfo info;
  if (!usb::QueryDeviceSpeed(h, &speed) || !usb::QueryInterfaceSettings(h, 0, &info)) return false;
  // Stops at the first pipe that cannot be queried or is of another type, and still reports
  // success. Of two pipes of one kind the later is kept.
  for (uint8_t i = 0; i < info.endpointCount; ++i) {
    usb::PipeInfo p;
    if (!usb::QueryPipe(h, 0, i, &p)) break;
    if (p.type == usb::PipeType::Bulk && usb::IsInPipe(p.id))
      g_link.inPipe = p.id;
    else if (p.type == usb::PipeType::Bulk)
      g_link.outPipe = p.id;
    else if (p.type == usb::PipeType::Interrupt)
      g_link.interruptPipe = p.id;
    else
      break;
  }
  return true;
}

bool CyIoctl(usb::UsbHandle h, win::DWORD code, const void* in, uint32_t inLength, void* out,
             uint32_t outLength, uint32_t* returned = nullptr) {
  uint32_t n = 0;
  const win::DWORD r =
      usb::DeviceIoControl(h, code, in, inLength, out, outLength, &n, nullptr, kAbortWaitMs);
  if (returned) *returned = n;
  return r == usb::kOk;
}

void SetTransferSize(usb::UsbHandle h, uint8_t endpoint, uint32_t size) {
  // Endpoint, then the size in little-endian order: 4096 for 0x86 is 86 00 10 00 00.
  uint8_t b[5] = {endpoint, 0, 0, 0, 0};
  orv::StoreLE<uint32_t>(b + 1, size);
  CyIoctl(h, cy::kCySetTransferSize, b, 5, nullptr, 0);
  uint8_t back[5] = {endpoint, 0, 0, 0, 0};
  CyIoctl(h, cy::kCyGetTransferSize, back, 5, back, 5);
}

// CyUSB speed code (1 or 2); 0 when the query fails.
uint8_t CySpeed(usb::UsbHandle h) {
  uint8_t b[4] = {};
  if (!CyIoctl(h, cy::kCySpeed, nullptr, 0, b, 4)) return 0;
  return static_cast<uint8_t>(orv::LoadLE<uint32_t>(b));
}

}  // namespace

// Resets only the handle: family flags, pipes and speed keep their values. A second call does
// nothing more.
void CloseLoggerDevice() {
  if (g_link.device != usb::kNoHandle) usb::CloseDevice(g_link.device);
  g_link.device = usb::kNoHandle;
}

// Call it only with no device open, because a new handle replaces the old one without closing it.
// CyUSB is not tried when a WinUSB device opens. After a failed attempt cyUsb stays set.
bool OpenLoggerDevice() {
  g_link.winUsb = g_link.cyUsb = false;
  const std::string winPath = FirstPath(orv::kLoggerWinUsbGuid);
  if (!winPath.empty()) {
    const usb::UsbHandle h = usb::OpenDevice(winPath);
    if (h != usb::kNoHandle) {
      g_link.device = h;
      MapWinUsbPipes(h);
      g_link.speed = 1;
      g_link.winUsb = true;
      g_transferStop = false;
      return true;
    }
  }
  g_link.cyUsb = true;
  const std::string cyPath = FirstPath(orv::kLoggerCyUsbGuid);
  if (!cyPath.empty()) g_link.device = usb::OpenDevice(cyPath);
  if (g_link.device == usb::kNoHandle) return false;
  const usb::UsbHandle h = g_link.device;
  SetTransferSize(h, kCyInEndpoint, 4096);
  g_link.speed = CySpeed(h);
  if (g_link.speed == cy::kCySpeedHigh) g_link.packetSize = 512;
  if (g_link.speed != cy::kCySpeedFull && g_link.speed != cy::kCySpeedHigh) {
    CloseLoggerDevice();
    return false;
  }
  SetTransferSize(h, kCyOutEndpoint, g_link.speed == cy::kCySpeedHigh ? 512 : 64);
  // A single endpoint leads to loading the communication firmware, which closes the device because
  // the controller re-enumerates. This call then fails, and a later one opens the device anew.
  if (QueryPipes() == 1) LoadCommunicationFirmware();
  if (g_link.device == usb::kNoHandle) return false;
  g_link.cyUsb = true;
  g_transferStop = false;
  return true;
}

int32_t QueryPipes() {
  if (g_link.device == usb::kNoHandle && !OpenLoggerDevice()) {
    if (g_link.device == usb::kNoHandle) return 0;
  }
  const usb::UsbHandle h = g_link.device;
  if (g_link.winUsb) {
    uint8_t speed = 0;
    usb::InterfaceInfo info;
    if (usb::QueryDeviceSpeed(h, &speed) && usb::QueryInterfaceSettings(h, 0, &info))
      return info.endpointCount;
    CloseLoggerDevice();
    return 0;
  }
  uint8_t count = 0;
  if (!CyIoctl(h, cy::kCyEndpointCount, nullptr, 0, &count, 1)) {
    // Remembered so that the next query that succeeds reads the speed again before returning its
    // count.
    g_link.cyUsbQueryFailed = true;
    CloseLoggerDevice();
    return 0;
  }
  if (g_link.cyUsbQueryFailed) {
    g_link.cyUsbQueryFailed = false;
    const uint8_t s = CySpeed(h);
    if (s == cy::kCySpeedHigh) g_link.packetSize = 512;
    if (s != cy::kCySpeedFull && s != cy::kCySpeedHigh) {
      CloseLoggerDevice();
      return 0;
    }
  }
  // Callers take 0 as no usable device, so an endpoint count of 0 is reported as 255.
  return count == 0 ? 255 : count;
}

// When given, records needs room for kMaxLoggerRecords entries. A WinUSB logger is reported alone,
// without a search for CyUSB ones. Under CyUSB, record i belongs to path i and the result counts
// paths: with three paths of which the second does not open, it is 3 and records[1] is left
// untouched.
uint8_t FindLoggers(LoggerInfo* records) {
  if (g_link.enumerationHandle != usb::kNoHandle) usb::CloseDevice(g_link.enumerationHandle);
  g_link.enumerationHandle = usb::kNoHandle;
  g_link.winUsb = g_link.cyUsb = false;
  const auto tag = [](LoggerInfo& r, usb::UsbHandle h) {
    r.handle = h;
    const uint8_t t[4] = {0x35, 0x36, 0x37, 0x00};
    std::memcpy(r.tag, t, 4);
  };
  const std::string winPath = FirstPath(orv::kLoggerWinUsbGuid);
  if (!winPath.empty()) {
    const usb::UsbHandle h = usb::OpenDevice(winPath);
    if (h != usb::kNoHandle) {
      g_link.enumerationHandle = h;
      uint8_t count = 0;
      if (MapWinUsbPipes(h)) {
        if (records) tag(records[0], h);
        g_link.loggerHandle = h;
        count = 1;
      }
      g_link.winUsb = true;
      g_transferStop = false;
      return count;
    }
  }
  g_link.cyUsb = true;
  const auto paths = usb::ListInterfacePaths(orv::kLoggerCyUsbGuid);
  const size_t n = std::min(paths.size(), kMaxLoggerRecords);
  for (size_t i = 0; i < n; ++i) {
    const usb::UsbHandle h = usb::OpenDevice(paths[i]);
    if (h == usb::kNoHandle) continue;
    if (records) {
      tag(records[i], h);
    } else if (i != 0) {
      // Without records only the logger handle is handed out: the others would stay open.
      usb::CloseDevice(h);
      continue;
    }
    if (i == 0) g_link.loggerHandle = h;
    g_link.enumerationHandle = h;
  }
  g_transferStop = false;
  return static_cast<uint8_t>(n);
}

namespace {

// One overlapped bulk transfer of the current family. The CyUSB header counts a packet entry per
// 512 (high speed) or 64 bytes for reads and per 256 or 64 bytes for writes; the driver reads a
// write's data from the output buffer.
win::DWORD StartTransfer(usb::UsbHandle h, bool in, uint8_t* buffer, uint32_t length, uint32_t* n,
                         usb::Overlapped* ov) {
  if (g_link.winUsb) {
    return in ? usb::ReadPipe(h, g_link.inPipe, buffer, length, n, ov)
              : usb::WritePipe(h, g_link.outPipe, buffer, length, n, ov);
  }
  const bool high = g_link.speed == cy::kCySpeedHigh;
  const uint32_t unit = in ? (high ? 512 : 64) : (high ? 256 : 64);
  // Rounds up to whole entries: a 513-byte read at high speed needs 2, and so does a 300-byte
  // write.
  const auto header =
      cy::BulkHeader(in ? kCyInEndpoint : kCyOutEndpoint, (length + unit - 1) / unit);
  return usb::DeviceIoControl(h, cy::kCyBulkTransfer, header.data(),
                              static_cast<uint32_t>(header.size()), buffer, length, n, ov);
}

}  // namespace

uint32_t ReadBulk(usb::UsbHandle h, win::DWORD timeoutMs, uint32_t requestLength, uint8_t* out,
                  uint32_t most, bool ownHandle) {
  if (g_transferStop) return 0;
  if (h == usb::kNoHandle) return 0;
  if (!g_link.winUsb && !g_link.cyUsb) return 0;
  const uint32_t length = std::min<uint32_t>(std::min(requestLength, most), kReceiveAreaBytes);
  if (length == 0) return 0;
  usb::TransferEvent ev(g_link.cyUsb);
  usb::Overlapped ov{ev.handle, nullptr};
  uint32_t n = 0;
  win::DWORD r = StartTransfer(h, true, g_receiveArea, length, &n, &ov);
  if (r == usb::kErrorIoPending) {
    if (win::WaitForSingleObject(ev.handle, timeoutMs) == win::WAIT_OBJECT_0) {
      r = usb::GetOverlappedResult(&ov, &n, 0);
    } else {
      if (g_link.winUsb) {
        usb::AbortPipe(h, g_link.inPipe);
      } else {
        const uint8_t ep = kCyInEndpoint;
        usb::DeviceIoControl(h, cy::kCyAbortPipe, &ep, 1, nullptr, 0, nullptr, nullptr);
        win::Sleep(200);
      }
      // The abort should make the pending read finish; this collects its status and the bytes that
      // arrived before it. If the read is still incomplete after kAbortWaitMs, it counts as empty.
      r = usb::GetOverlappedResult(&ov, &n, kAbortWaitMs);
      if (r == usb::kErrorIoIncomplete) {
        if (g_link.winUsb && ownHandle) usb::CancelIo(h);
        n = 0;
      }
    }
  }
  if (DeviceGone(r)) {
    g_transferStop = true;
    return 0;
  }
  // An aborted read is let through, so bytes received before the time-out still reach the caller.
  if (r != usb::kOk && r != usb::kErrorOperationAborted) return 0;
  if (n == 0 || n > kReceiveAreaBytes) return 0;
  n = std::min(n, most);
  std::memcpy(out, g_receiveArea, n);
  return n;
}

// True means only that no failure is known: a time-out and start errors other than kErrorNoAccess
// count as written. A write that finishes with 0 bytes is a failure. Unlike ReadBulk, it does not
// look at g_transferStop.
bool WriteBulk(usb::UsbHandle h, const uint8_t* data, uint16_t length, win::DWORD waitMs,
               bool abortOnTimeOut, bool ownHandle) {
  if (h == usb::kNoHandle) return false;
  if (!g_link.winUsb && !g_link.cyUsb) return false;
  usb::TransferEvent ev(true);
  usb::Overlapped ov{ev.handle, nullptr};
  uint32_t n = 0;
  const win::DWORD r = StartTransfer(h, false, const_cast<uint8_t*>(data), length, &n, &ov);
  if (r == usb::kErrorNoAccess) return false;
  if (r == usb::kOk) return n > 0;
  if (r != usb::kErrorIoPending) return true;
  if (win::WaitForSingleObject(ev.handle, waitMs) == win::WAIT_OBJECT_0)
    return usb::GetOverlappedResult(&ov, &n, 0) == usb::kOk && n > 0;
  if (g_link.winUsb && abortOnTimeOut)
    usb::AbortPipe(h, g_link.outPipe);
  else if (g_link.winUsb && ownHandle)
    usb::CancelIo(h);
  return true;
}

// A selector of 0 means the OUT pipe, anything else the IN pipe. The pause applies under CyUSB
// only.
bool AbortTransferPipe(uint8_t selector, bool pause) {
  const usb::UsbHandle h = g_link.device;
  if (h == usb::kNoHandle) return false;
  if (g_link.winUsb) return usb::AbortPipe(h, selector ? g_link.inPipe : g_link.outPipe);
  const uint8_t ep = selector ? kCyInEndpoint : kCyOutEndpoint;
  const bool taken =
      usb::DeviceIoControl(h, cy::kCyAbortPipe, &ep, 1, nullptr, 0, nullptr, nullptr) == usb::kOk;
  if (pause) win::Sleep(200);
  return taken;
}

// There is a single slot, so two of these must not overlap: the second would replace the first's
// event, and its end would empty the slot.
SlotEvent::SlotEvent() : handle(win::CreateEvent(nullptr, true, false, nullptr)) {
  g_transferEvent = handle;
}

SlotEvent::~SlotEvent() {
  g_transferEvent = nullptr;
  win::CloseHandle(handle);
}

// A borrowed event must outlive the watchdog, since the destructor signals it. The thread is
// created last because Watch uses the members set before it.
PipeWatchdog::PipeWatchdog(win::DWORD ms, Pipes pipes, win::HANDLE event)
    : ms_(ms), pipes_(pipes), ownEvent_(event == nullptr) {
  event_ = ownEvent_ ? win::CreateEvent(nullptr, true, false, nullptr) : event;
  thread_ = win::CreateThread(nullptr, 5000, Watch, this, 0, nullptr);
}

PipeWatchdog::~PipeWatchdog() {
  // Wakes Watch early, then waits for the thread to end, because it still uses this object. If an
  // abort has begun, the wait lasts until it is done.
  win::SetEvent(event_);
  if (thread_) {
    win::WaitForSingleObject(thread_, win::INFINITE);
    win::CloseHandle(thread_);
  }
  if (ownEvent_) win::CloseHandle(event_);
}

win::DWORD PipeWatchdog::Watch(void* self) {
  auto* w = static_cast<PipeWatchdog*>(self);
  if (win::WaitForSingleObject(w->event_, w->ms_) != win::WAIT_TIMEOUT) return 0;
  // OutThenIn aborts OUT and then IN, both with the pause; otherwise only IN is aborted, without
  // one.
  if (w->pipes_ == Pipes::OutThenIn) AbortTransferPipe(0, true);
  AbortTransferPipe(1, w->pipes_ == Pipes::OutThenIn);
  return 0;
}

}  // namespace gorvale

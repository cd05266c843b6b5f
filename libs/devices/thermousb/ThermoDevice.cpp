/*
 * Finds, opens and closes the USB module and runs its overlapped transfers. QueryPipes opens the
 * device when no handle is set, and OpenDevice fills in the pipe ids that the transfers use. Each
 * transfer keeps to the handle it loaded from g_device at its start and waits a bounded time for
 * completion. When ReadReply or ReadRecords gets an error that says the device is gone, the handle
 * goes into g_lostHandle, and from then on both return 0 at once for it.
 */
#include "ThermoDevice.h"

#include <cstring>
#include <string>

#include "Lintorn.h"
#include "PackedRecord.h"
#include "win/sync.h"

namespace lintorn {

std::atomic<uint8_t> g_kind{0};
std::atomic<usb::UsbHandle> g_device{usb::kNoHandle};
std::atomic<usb::UsbHandle> g_lostHandle{usb::kNoHandle};

namespace {

std::atomic<uint8_t> g_recordPipe{0}, g_replyPipe{0}, g_commandPipe{0}, g_interruptPipe{0};

constexpr uint8_t kRecordPipeId = 0x85;
// Length of "USB\VID_16D0&PID_0D7C", 4 + 8 + 1 + 8 characters, so the comparison ignores the rest
// of the instance id.
constexpr size_t kInstanceIdCut = 21;
constexpr size_t kPathRoom = 250;

bool DeviceGone(win::DWORD error) {
  return error == usb::kErrorFileNotFound || error == usb::kErrorBadCommand;
}

// Takes the result of an aborted or finished transfer, waiting at most kAbortWaitMs; a transfer
// that never completes counts 0 bytes.
// Marks h lost when the error says its device is gone.
void NoteResult(usb::UsbHandle h, win::DWORD error) {
  if (DeviceGone(error)) g_lostHandle = h;
}

bool Lost(usb::UsbHandle h) { return h == usb::kNoHandle || g_lostHandle == h; }

// Returns n for every result but an incomplete one, so bytes that arrived before the abort still
// count.
uint32_t CollectAfterAbort(usb::UsbHandle h, usb::Overlapped& ov) {
  uint32_t n = 0;
  const win::DWORD r = usb::GetOverlappedResult(&ov, &n, kAbortWaitMs);
  if (r == usb::kErrorIoIncomplete) return 0;
  NoteResult(h, r);
  return n;
}

}  // namespace

void DetectDeviceKind() {
  for (const std::string& id : usb::ListDeviceInstanceIds()) {
    const std::string head = id.substr(0, kInstanceIdCut);
    if (head == "USB\\VID_16D0&PID_0D7C")
      g_kind = 2;
    else if (head == "USB\\VID_16D0&PID_0D97")
      g_kind = 1;
  }
}

namespace {

bool FindDevicePath(std::string* path) {
  const auto paths =
      usb::ListInterfacePaths(g_kind == 1 ? orv::kThermoGuidPid0D97 : orv::kThermoGuidPid0D7C);
  if (paths.empty()) {
    g_lostHandle = g_device.load();
    return false;
  }
  if (paths[0].size() >= kPathRoom) return false;
  *path = paths[0];
  return true;
}

}  // namespace

bool OpenDevice() {
  if (g_kind == 0) DetectDeviceKind();
  if (g_kind != 1 && g_kind != 2) return false;
  std::string path;
  if (!FindDevicePath(&path)) return false;
  const usb::UsbHandle h = usb::OpenDevice(path);
  if (h == usb::kNoHandle) return false;
  // A backend may hand out a closed handle's value again.
  usb::UsbHandle reused = h;
  // Clears the mark only when it names this very value, and does so before g_device is set;
  // otherwise Lost would refuse reads on the new device.
  g_lostHandle.compare_exchange_strong(reused, usb::kNoHandle);
  // From here on a false return leaves the handle in g_device; ReleaseDevice is what closes it.
  g_device = h;
  uint8_t speed = 0;
  usb::InterfaceInfo info;
  if (!usb::QueryDeviceSpeed(h, &speed) || !usb::QueryInterfaceSettings(h, 0, &info)) return false;
  // Sorts the endpoints by type and direction: bulk IN 0x85 carries records, another bulk IN such
  // as 0x81 replies, bulk OUT commands. When two endpoints fit one role, the later one wins.
  for (uint8_t i = 0; i < info.endpointCount; ++i) {
    usb::PipeInfo pipe;
    if (!usb::QueryPipe(h, 0, i, &pipe)) return false;
    if (pipe.type == usb::PipeType::Bulk && usb::IsInPipe(pipe.id)) {
      (pipe.id == kRecordPipeId ? g_recordPipe : g_replyPipe) = pipe.id;
    } else if (pipe.type == usb::PipeType::Bulk) {
      g_commandPipe = pipe.id;
    } else if (pipe.type == usb::PipeType::Interrupt) {
      g_interruptPipe = pipe.id;
    } else {
      return false;
    }
  }
  return true;
}

void ReleaseDevice() {
  g_kind = 0;
  // The exchange hands the handle to one caller, so two overlapping releases cannot close it
  // twice.
  const usb::UsbHandle h = g_device.exchange(usb::kNoHandle);
  if (h != usb::kNoHandle) usb::CloseDevice(h);
}

void ResetDeviceState() {
  g_kind = 0;
  g_device = usb::kNoHandle;
  g_lostHandle = usb::kNoHandle;
  g_recordPipe = g_replyPipe = g_commandPipe = g_interruptPipe = 0;
}

int32_t QueryPipes() {
  if (g_device == usb::kNoHandle) OpenDevice();
  const usb::UsbHandle h = g_device;
  if (h != usb::kNoHandle) {
    uint8_t speed = 0;
    usb::InterfaceInfo info;
    if (usb::QueryDeviceSpeed(h, &speed) && usb::QueryInterfaceSettings(h, 0, &info))
      return info.endpointCount;
  }
  // Releasing also clears the kind, so the next call detects and opens afresh.
  ReleaseDevice();
  return 0;
}

namespace {

// Takes a leftover reply off the pipe, so that the next ReadReply does not mistake it for the
// answer to the new command.
void DrainReplies(usb::UsbHandle h) {
  uint8_t discard[100];
  usb::TransferEvent ev(true);
  usb::Overlapped ov{ev.handle, nullptr};
  uint32_t n = 0;
  if (usb::ReadPipe(h, g_replyPipe, discard, sizeof discard, &n, &ov) != usb::kErrorIoPending)
    return;
  if (win::WaitForSingleObject(ev.handle, 1) != win::WAIT_OBJECT_0) usb::AbortPipe(h, g_replyPipe);
  // Collected on both paths, since ov and discard live in this stack frame and the transfer needs
  // time to end before the frame goes.
  CollectAfterAbort(h, ov);
}

}  // namespace

uint32_t WriteFrame(const uint8_t frame[12], bool drain, win::DWORD completionWaitMs) {
  const usb::UsbHandle h = g_device;
  if (h == usb::kNoHandle) return 0;
  if (drain) DrainReplies(h);
  usb::TransferEvent ev(true);
  usb::Overlapped ov{ev.handle, nullptr};
  uint32_t n = 0;
  const win::DWORD r = usb::WritePipe(h, g_commandPipe, frame, 12, &n, &ov);
  if (r == usb::kOk) return n;
  if (r == usb::kErrorNoAccess) return 0;
  // Other errors count as sent, so Ostrel16_CMMD goes on to wait for a reply; only 0 makes it give
  // up.
  if (r != usb::kErrorIoPending) return 8;
  if (win::WaitForSingleObject(ev.handle, completionWaitMs) == win::WAIT_OBJECT_0)
    return usb::GetOverlappedResult(&ov, &n, 0) == usb::kOk ? n : 0;
  usb::AbortPipe(h, g_commandPipe);
  CollectAfterAbort(h, ov);
  return 8;
}

uint32_t ReadReply(win::DWORD timeoutMs, uint32_t* canId, uint8_t reply[8]) {
  const usb::UsbHandle h = g_device;
  if (Lost(h)) return 0;
  uint8_t buf[64];
  usb::TransferEvent ev(false);
  usb::Overlapped ov{ev.handle, nullptr};
  uint32_t n = 0;
  const win::DWORD r = usb::ReadPipe(h, g_replyPipe, buf, sizeof buf, &n, &ov);
  if (r == usb::kErrorIoPending) {
    if (win::WaitForSingleObject(ev.handle, timeoutMs) == win::WAIT_OBJECT_0) {
      NoteResult(h, usb::GetOverlappedResult(&ov, &n, 0));
    } else if (g_device == usb::kNoHandle) {
      return 0;
    } else {
      usb::AbortPipe(h, g_replyPipe);
      n = CollectAfterAbort(h, ov);
    }
  } else if (r != usb::kOk) {
    NoteResult(h, r);
    n = 0;
  }
  // A reply shorter than a whole frame carries no identifier and data to pass on.
  if (n < 12) return 0;
  *canId = orv::LoadLE<uint32_t>(buf);
  // Bytes 0 to 3 hold the identifier, low byte first (21 07 00 00 is 0x721); bytes 4 to 11 are the
  // data.
  std::memcpy(reply, buf + 4, 8);
  return 12;
}

uint16_t ReadRecords(uint8_t* buffer, win::DWORD waitMs) {
  const usb::UsbHandle h = g_device;
  if (Lost(h)) return 0;
  usb::TransferEvent ev(false);
  usb::Overlapped ov{ev.handle, nullptr};
  uint32_t n = 0;
  const win::DWORD r = usb::ReadPipe(h, g_recordPipe, buffer, 1000, &n, &ov);
  if (r == usb::kErrorIoPending) {
    if (win::WaitForSingleObject(ev.handle, waitMs) == win::WAIT_OBJECT_0) {
      NoteResult(h, usb::GetOverlappedResult(&ov, &n, 0));
    } else if (g_device == usb::kNoHandle) {
      return 0;
    } else {
      usb::InterfaceInfo info;
      // A device that no longer answers is not sent the abort; the result collected next can then
      // mark its handle lost.
      if (usb::QueryInterfaceSettings(h, 0, &info)) usb::AbortPipe(h, g_recordPipe);
      n = CollectAfterAbort(h, ov);
    }
  } else if (r != usb::kOk) {
    NoteResult(h, r);
    n = 0;
  }
  return static_cast<uint16_t>(n);
}

}  // namespace lintorn

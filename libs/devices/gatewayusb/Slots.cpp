/*
 * Keeps ten device slots and carries the USB traffic for them. EnumerateDevices picks attached
 * devices by vendor and product id, opens each new one into a free slot, finds its bulk pipes and
 * asks for its id and mode. A command is built into the slot's request area, together with its
 * lengths and write time-out, and then exchanged through UsbSendFrame and UsbReceiveFrame or the
 * status helpers around them. Each slot has a single buffer, so a reply must be used before the
 * next exchange there. ResetSlots has to run first, because it attaches the buffers.
 */
#include "Slots.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "win/sync.h"

namespace ambrett {

namespace ab = orv::ambrett;

DeviceSlot g_slots[kSlotCount];
std::atomic<bool> g_updateRunning{false};

namespace {

TransferBuffer g_buffers[kSlotCount];

// Reads wait this long whatever the frame's timeoutMs says; that value bounds only the write.
constexpr win::DWORD kReadWaitMs = 5000;

// Gives the first free slot, or -1 both when the path is already open and when no slot is free, so
// repeated enumeration does not open a device twice.
int FindSlot(const std::string& path) {
  for (const DeviceSlot& s : g_slots)
    if (s.Open() && path == s.path) return -1;
  for (int i = 0; i < kSlotCount; ++i)
    if (g_slots[i].winUsb == usb::kNoHandle) return i;
  return -1;
}

void OpenSlot(uint8_t kind, const std::string& path) {
  const int i = FindSlot(path);
  if (i < 0 || path.size() >= sizeof g_slots[i].path) return;
  const usb::UsbHandle h = usb::OpenDevice(path);
  if (h == usb::kNoHandle) return;
  uint8_t speed = 0;
  usb::InterfaceInfo info;
  if (!usb::QueryDeviceSpeed(h, &speed) || !usb::QueryInterfaceSettings(h, 0, &info)) {
    usb::CloseDevice(h);
    return;
  }
  DeviceSlot& s = g_slots[i];
  s.kind = kind;
  // Both fields hold the same handle, which is why ReleaseSlot closes it only once.
  s.deviceFile = s.winUsb = h;
  std::snprintf(s.path, sizeof s.path, "%s", path.c_str());
  s.inPipe = s.outPipe = 0;
  for (uint8_t e = 0; e < info.endpointCount; ++e) {
    usb::PipeInfo p;
    if (!usb::QueryPipe(h, 0, e, &p)) break;
    if (p.type == usb::PipeType::Bulk && usb::IsInPipe(p.id)) {
      if (p.id != ab::kIgnoredInPipe) s.inPipe = p.id;
    } else if (p.type == usb::PipeType::Bulk) {
      s.outPipe = p.id;
    } else if (p.type != usb::PipeType::Interrupt) {
      break;
    }
  }
  if (!s.inPipe || !s.outPipe) return;
  // Identity: reply bytes 9-18 are the device id; a shorter reply leaves it.
  BuildByKind(i, 0xBC, 0x02, 500, 20);
  if (s.kind != 1) s.buffer->request[3] = 0xBC;  // 04 BC 02 BC
  // 19 bytes are enough, though 20 are requested, because the id ends at byte 18.
  if (UsbSendFrame(i) && UsbReceiveFrame(i) >= 19) std::memcpy(s.deviceId, s.buffer->reply + 9, 10);
  BuildByKind(i, 0x94, 0x00, 500, 5);
  if (UsbSendFrame(i) && UsbReceiveFrame(i) >= 3) {
    const uint8_t flags = s.buffer->reply[2];
    // The reported mode replaces the kind taken from the product id, and with it the frame form
    // BuildByKind picks. If several flags are set, logger wins over gateway and gateway over
    // module.
    if (flags & ab::kModeLogger)
      s.kind = 4;
    else if (flags & ab::kModeGateway)
      s.kind = 3;
    else if (flags & ab::kModeModule)
      s.kind = 1;
  }
}

}  // namespace

void ResetSlots() {
  for (int i = 0; i < kSlotCount; ++i) {
    g_slots[i] = DeviceSlot{};
    g_slots[i].buffer = &g_buffers[i];
  }
  g_updateRunning = false;
}

void EnumerateDevices() {
  for (const std::string& path : usb::ListInterfacePaths(usb::kUsbDeviceClassGuid)) {
    // 21 characters cover exactly the vendor and product id, as in USB\VID_16D0&PID_07C2, so
    // whatever follows them does not affect the match.
    const std::string id = usb::InstanceIdOfPath(path).substr(0, 21);
    uint8_t kind = 0;
    if (id == "USB\\VID_16D0&PID_07C2")
      kind = 3;
    else if (id == "USB\\VID_16D0&PID_0D7C")
      kind = 2;
    else if (id == "USB\\VID_16D0&PID_0D97")
      kind = 1;
    else
      continue;
    OpenSlot(kind, path);
  }
}

void ReleaseSlot(int slot) {
  DeviceSlot& s = g_slots[slot];
  if (s.winUsb != usb::kNoHandle) usb::CloseDevice(s.winUsb);
  s.winUsb = s.deviceFile = usb::kNoHandle;
  s.path[0] = 0;
}

void ReleaseAllSlots() {
  for (int i = 0; i < kSlotCount; ++i) {
    ReleaseSlot(i);
    // The buffer stays with its slot for good; only the device data is reset.
    TransferBuffer* b = g_slots[i].buffer;
    g_slots[i] = DeviceSlot{};
    g_slots[i].buffer = b;
  }
}

uint8_t RefreshDevices() {
  if (g_updateRunning) return 1;
  EnumerateDevices();
  return g_slots[0].Open() ? 1 : 0;
}

uint32_t UsbSendFrame(int slot) {
  DeviceSlot& s = g_slots[slot];
  if (!s.Open()) return 0;
  const usb::UsbHandle h = s.winUsb;
  usb::AbortPipe(h, s.inPipe);  // a reply still pending is discarded
  usb::TransferEvent ev(true);
  usb::Overlapped ov{ev.handle, nullptr};
  uint32_t n = 0;
  const uint32_t length = std::min(s.buffer->requestLength, kAreaBytes);
  const win::DWORD r = usb::WritePipe(h, s.outPipe, s.buffer->request, length, &n, &ov);
  if (r == usb::kOk) return n;
  if (r == usb::kErrorNoAccess) return 0;
  if (r == usb::kErrorIoPending) {
    if (win::WaitForSingleObject(ev.handle, s.buffer->timeoutMs) == win::WAIT_OBJECT_0)
      return usb::GetOverlappedResult(&ov, &n, 0) == usb::kOk ? n : 0;
    // The write has to be ended and its result collected before returning, because ov and its
    // event are locals that the transfer still refers to.
    usb::AbortPipe(h, s.outPipe);
    usb::CancelIo(h);
    usb::GetOverlappedResult(&ov, &n, 1000);
    return 0;
  }
  usb::AbortPipe(h, s.outPipe);
  return 0;
}

uint32_t UsbReceiveFrame(int slot) {
  DeviceSlot& s = g_slots[slot];
  if (!s.Open()) return 0;
  const usb::UsbHandle h = s.winUsb;
  usb::TransferEvent ev(false);
  usb::Overlapped ov{ev.handle, nullptr};
  uint32_t n = 0;
  const uint32_t length = std::min(s.buffer->replyLength, kAreaBytes);
  const win::DWORD r = usb::ReadPipe(h, s.inPipe, s.buffer->reply, length, &n, &ov);
  if (r == usb::kOk) return n;
  if (r != usb::kErrorIoPending) return 0;
  if (win::WaitForSingleObject(ev.handle, kReadWaitMs) == win::WAIT_OBJECT_0)
    return usb::GetOverlappedResult(&ov, &n, 0) == usb::kOk ? n : 0;
  // The slot may have been released during the wait. Its handle is closed then and must not be
  // passed to AbortPipe.
  if (!s.Open()) {
    usb::GetOverlappedResult(&ov, &n, 1000);
    return 0;
  }
  // Aborting ends the read, but bytes that had already arrived are still returned as a short
  // reply.
  usb::AbortPipe(h, s.inPipe);
  n = 0;
  usb::GetOverlappedResult(&ov, &n, 1000);
  if (n == 0) usb::CancelIo(h);
  return n;
}

uint8_t SendWithStatus(int slot, uint32_t* got) {
  if (got) *got = 0;
  if (UsbSendFrame(slot) == 0) return kTransferFailed;
  const uint32_t n = UsbReceiveFrame(slot);
  if (got) *got = n;
  if (n == 0) return kTransferFailed;
  if (g_slots[slot].kind != 1) return kDone;
  // A reply too short to hold its status is no answer.
  if (n < 5) return kTransferFailed;
  return g_slots[slot].buffer->reply[4];
}

uint8_t SendWithShortStatus(int slot) {
  if (UsbSendFrame(slot) == 0) return kTransferFailed;
  const uint32_t n = UsbReceiveFrame(slot);
  if (n < 4) return kTransferFailed;
  return g_slots[slot].buffer->reply[3] == 0 ? kDone : kTransferFailed;
}

void ClearTransferAreas() {
  std::memset(g_slots[0].buffer->request, 0, 16384);
  std::memset(g_slots[0].buffer->reply, 0, 16384);
}

void BuildLong(int slot, bool prefix, uint8_t command, uint8_t sub, const uint8_t* payload,
               uint32_t n, Check check, uint32_t timeoutMs, uint32_t replyLength) {
  TransferBuffer& b = *g_slots[slot].buffer;
  uint8_t* f = b.request;
  uint32_t at = 0;
  if (prefix) {
    std::memset(f, 0, 4);
    at = 4;
  }
  const uint32_t lengthAt = at;
  f[at++] = 0;
  f[at++] = 0;
  f[at++] = command;
  f[at++] = sub;
  // Precondition: payload and up to ten bytes of framing fit kAreaBytes, so n is at most 32758.
  if (n) std::memmove(f + at, payload, n);
  at += n;
  if (check == Check::Sum8) {
    f[at] = ab::Sum8(at, f);  // the length field still holds zero
    at += 1;
  } else if (check == Check::Sum16) {
    // The 16-bit sum covers command, sub and payload and leaves out prefix and length, while the
    // 8-bit sum starts at the first byte of the frame.
    const uint16_t sum = ab::Sum16(n + 2, f + lengthAt + 2);
    f[at] = static_cast<uint8_t>(sum);
    f[at + 1] = static_cast<uint8_t>(sum >> 8);
    at += 2;
  }
  // The length counts the whole frame, prefix and check included. A prefixed command with no
  // payload and Sum8 has 4 + 4 + 1 bytes, so 9 is stored at byte 4.
  f[lengthAt] = static_cast<uint8_t>(at);
  f[lengthAt + 1] = static_cast<uint8_t>(at >> 8);
  b.requestLength = at;
  b.timeoutMs = timeoutMs;
  b.replyLength = replyLength;
}

void BuildShort(int slot, uint8_t command, uint8_t a, uint8_t bb, uint32_t timeoutMs,
                uint32_t replyLength) {
  TransferBuffer& b = *g_slots[slot].buffer;
  b.request[0] = 4;
  b.request[1] = command;
  b.request[2] = a;
  b.request[3] = bb;
  b.requestLength = 4;
  b.timeoutMs = timeoutMs;
  b.replyLength = replyLength;
}

void BuildByKind(int slot, uint8_t command, uint8_t sub, uint32_t timeoutMs, uint32_t replyLength) {
  if (g_slots[slot].kind == 1)
    BuildLong(slot, true, command, sub, nullptr, 0, Check::Sum8, timeoutMs, replyLength);
  else
    BuildShort(slot, command, sub, 0, timeoutMs, replyLength);
}

}  // namespace ambrett

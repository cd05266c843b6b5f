// Exports of the logger USB library: the link and the firmware loaders.
#define GORVALE_DECLARE_EXPORTS
#include "Gorvale.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ExportDefs.h"
#include "Exchanges.h"
#include "Firmware.h"
#include "Link.h"
#include "Reprogram.h"
#include "Streaming.h"
#include "usb/cypress.h"
#include "win/library.h"
#include "win/sync.h"

using namespace gorvale;

namespace {

constexpr win::DWORD kUsbWriteWaitMs = 2000;
// How long the unload waits for a reprogramming run to notice the stop.
constexpr win::DWORD kUnloadRunWaitMs = 5000;
constexpr win::DWORD kWatchdogMs = 2000;
constexpr uint32_t kPingBufferBytes = 550;
constexpr uint8_t kCyInEndpoint = 0x86;

int32_t LoadWithCode(const char* path, uint8_t code) {
  if (!path) return -1;
  HexImage image;
  if (!ReadHexFile(LoaderFilePath(path), &image)) return -1;
  g_expectedHardwareCode = code;
  return DownloadImage(image) ? 1 : -1;
}

// Keeps this library mapped for the rest of the process although its last FreeLibrary runs: a
// thread of it is still running.
void KeepLibraryMapped() {
  Dl_info info;
  if (::dladdr(reinterpret_cast<const void*>(&KeepLibraryMapped), &info) && info.dli_fname)
    ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// The current directory, whole; empty when it cannot be read.
std::string CurrentFolder() {
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  return error ? std::string() : cwd.string();
}

}  // namespace

GORVALE_EXPORT(int32_t, SetInterface, ()) {
  if (g_link.device == usb::kNoHandle) OpenLoggerDevice();
  if (QueryPipes() == 2) return 0;
  CloseLoggerDevice();
  return -1;
}

GORVALE_EXPORT(int32_t, GetPipes, ()) { return QueryPipes(); }

GORVALE_EXPORT(uint32_t, GetUSBDeviceHandle, (uint8_t * type)) {
  if (type) *type = g_link.winUsb ? 2 : 1;
  return g_link.loggerHandle;
}

GORVALE_EXPORT(int32_t, CloseUSBDeviceHandle, (uint8_t type, uint32_t handle)) {
  if (type != 1 && type != 2) return 0;
  if (handle == g_link.enumerationHandle) g_link.enumerationHandle = usb::kNoHandle;
  if (handle == g_link.device) g_link.device = usb::kNoHandle;
  return usb::CloseDevice(handle) ? 1 : 0;
}

GORVALE_EXPORT(uint8_t, FindConnectedLoggers, (LoggerInfo * records)) {
  return FindLoggers(records);
}

GORVALE_EXPORT(int32_t, USBRead, (uint32_t timeoutMs, uint16_t length, uint8_t* buffer)) {
  if (!buffer) return -1;
  const usb::UsbHandle h = OwnHandle();
  if (h == usb::kNoHandle) return -1;
  if (g_link.winUsb) g_link.packetSize = length <= 512 ? 512 : 8192;
  return static_cast<int32_t>(ReadBulk(h, timeoutMs, g_link.packetSize, buffer, length, true));
}

GORVALE_EXPORT(int32_t, USBRead1, (uint32_t, uint32_t, uint16_t length, uint8_t*)) {
  return length == 0 ? -1 : length;
}

GORVALE_EXPORT(int32_t, USBWrite, (uint32_t, uint16_t length, const uint8_t* data)) {
  if (!data) return -1;
  const usb::UsbHandle h = OwnHandle();
  return WriteBulk(h, data, length, kUsbWriteWaitMs, false, true) ? 1 : -1;
}

// One synchronous IN transfer under CyUSB, bounded by the pipe watchdog: unless the transfer
// ends within 2000 ms, the watchdog aborts the OUT and then the IN pipe. The watchdog waits on
// this call's event in the transfer event slot and is released when the transfer ends.
GORVALE_EXPORT(int32_t, USBPing, (uint32_t timeoutMs, uint16_t length, uint8_t* buffer)) {
  if (!buffer) return -1;
  SlotEvent slot;
  PipeWatchdog watchdog(kWatchdogMs, PipeWatchdog::Pipes::OutThenIn, slot.handle);
  if (g_link.cyUsb) {
    const usb::UsbHandle h = g_link.device;
    if (h == usb::kNoHandle) return -1;
    const auto header =
        usb::cypress::SingleInHeader(kCyInEndpoint, std::min<uint32_t>(length, 512));
    uint8_t transfer[kPingBufferBytes] = {};
    uint32_t n = 0;
    usb::DeviceIoControl(h, usb::cypress::kCySingleTransfer, header.data(),
                         static_cast<uint32_t>(header.size()), transfer, sizeof transfer, &n,
                         nullptr, kWatchdogMs + kAbortWaitMs);
    const uint32_t at = usb::cypress::kHeaderBytes;
    if (n <= at || n > kPingBufferBytes) return 0;
    n = std::min<uint32_t>(n - at, length);
    std::memcpy(buffer, transfer + at, n);
    return static_cast<int32_t>(n);
  }
  const usb::UsbHandle h = OwnHandle();
  if (h == usb::kNoHandle) return -1;
  return static_cast<int32_t>(ReadBulk(h, timeoutMs, 512, buffer, length, true));
}

// Drops what the logger has sent: one read of 1 ms. Its watchdog is released before the read.
GORVALE_EXPORT(int32_t, USBCleaRxBuffer, ()) {
  static uint8_t discard[kReceiveAreaBytes];
  {
    const win::HANDLE release = win::CreateEvent(nullptr, true, false, nullptr);
    {
      PipeWatchdog watchdog(kWatchdogMs, PipeWatchdog::Pipes::OutThenIn, release);
      win::SetEvent(release);
    }
    win::CloseHandle(release);
  }
  const usb::UsbHandle h = OwnHandle();
  return ReadBulk(h, 1, g_link.packetSize, discard, sizeof discard, true) > 0 ? 1 : 0;
}

GORVALE_EXPORT(uint8_t, USBAbortPipe, (uint8_t selector)) {
  if (g_link.device == usb::kNoHandle) OpenLoggerDevice();
  if (g_link.winUsb) return selector;
  return AbortTransferPipe(selector, false) ? 1 : 0;
}

GORVALE_EXPORT(int32_t, J2534_USBRead,
               (uint32_t handle, uint32_t timeoutMs, uint16_t mostBytes, uint8_t* buffer)) {
  if (!buffer) return 0;
  return static_cast<int32_t>(
      ReadBulk(handle, timeoutMs, g_link.packetSize, buffer, mostBytes, handle == g_link.device));
}

GORVALE_EXPORT(int32_t, J2534_USBReadFR,
               (uint32_t handle, uint32_t timeoutMs, uint16_t mostBytes, uint8_t* buffer)) {
  if (!buffer) return 0;
  const uint32_t request = g_link.winUsb ? mostBytes : g_link.packetSize;
  return static_cast<int32_t>(
      ReadBulk(handle, timeoutMs, request, buffer, mostBytes, handle == g_link.device));
}

GORVALE_EXPORT(int32_t, J2534_USBWrite,
               (uint32_t handle, uint32_t timeoutMs, uint16_t length, const uint8_t* data)) {
  if (!data) return -1;
  const win::DWORD wait = g_link.winUsb ? (timeoutMs & 0xFFFF) : kUsbWriteWaitMs;
  return WriteBulk(handle, data, length, wait, true, handle == g_link.device) ? 1 : -1;
}

GORVALE_EXPORT(int32_t, GetUSBSpeed, (uint8_t * speed)) {
  if (speed) *speed = g_link.winUsb ? 1 : g_link.speed;
  return 1;
}

GORVALE_EXPORT(int32_t, Reset8051, (uint8_t hold)) { return HoldCpu(hold == 10); }

GORVALE_EXPORT(int32_t, LoadFile, (uint8_t, const char* path)) {
  if (SetInterface() != 0 || !path) return -1;
  HexImage image;
  if (!ReadHexFile(LoaderFilePath(path), &image)) return -1;
  if (!DownloadImage(image)) return -1;
  return 0;
}

GORVALE_EXPORT(int32_t, LoadFirmware, (const char* path)) { return LoadWithCode(path, 0); }

GORVALE_EXPORT(int32_t, UploadCalibrationHex, (const char* path)) {
  return LoadWithCode(path, 0x71);
}

GORVALE_EXPORT(void, LoadCommunicationFrimware, ()) { LoadCommunicationFirmware(); }

GORVALE_EXPORT(void, LoadJ2534Firmware, ()) { LoadJ2534FirmwareFile(); }

extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void*) {
  try {
    if (reason == win::DLL_PROCESS_ATTACH) {
      // A library loaded again may find its globals as the last unload left them.
      g_link = LinkState{};
      g_transferStop = false;
      g_expectedHardwareCode = 0;
      g_query = QueryState{};
      ResetReprogramming();
      ResetStreaming();
      g_link.loadFolder = CurrentFolder();
    } else if (reason == win::DLL_PROCESS_DETACH) {
      StopStreaming();
      if (!WaitForReprogramming(kUnloadRunWaitMs)) {
        // The run's thread goes on in this library and with the device: both stay.
        KeepLibraryMapped();
        return 1;
      }
      CloseLoggerDevice();
    }
  } catch (...) {
  }
  return 1;
}

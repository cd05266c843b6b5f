// USB device access: what the device libraries use of device discovery, WinUSB-style pipe
// transfers and the Cypress driver's device I/O control, behind one interface with two backends.
//
// Backends, chosen at process start (SelectBackend before the first call; otherwise the first
// call picks libusb, or the simulated backend when the environment variable ORV_USB=sim is set):
//   - simulated (usb/sim.h): scripted device objects that tests plug and unplug;
//   - libusb (real devices): see libusb_backend.cpp for the GUID table and access rights.
//
// Handles are 32-bit values, never 0 and never 0xFFFFFFFF (records store them as u32). Results
// are Windows error codes: 0 done, kErrorIoPending for a transfer that completes later, and the
// codes below for failures.
//
// Overlapped transfers: a read or write given an Overlapped either completes at once (result 0,
// *transferred set) or stays pending (kErrorIoPending); the backend sets the Overlapped's event
// (a win event the caller made) when the transfer completes, is aborted or cancelled, or its
// device goes away. GetOverlappedResult collects the count and copies the bytes of a read into
// the caller's buffer then, so a transfer that is never collected never writes caller memory.
//
// A read asking for less than the transfer the device sent keeps the rest for the next read on
// that pipe (as WinUSB does with partial reads).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "win/types.h"

namespace usb {

using win::DWORD;
using UsbHandle = uint32_t;
inline constexpr UsbHandle kNoHandle = 0;

// --- result codes ------------------------------------------------------------------------------
inline constexpr DWORD kOk = 0;
inline constexpr DWORD kErrorFileNotFound = 2;  // the device is gone (open handle of it)
inline constexpr DWORD kErrorInvalidHandle = 6;
inline constexpr DWORD kErrorBadCommand = 22;  // the device is gone (transfer on it)
inline constexpr DWORD kErrorGenFailure = 31;  // the device refused the request
inline constexpr DWORD kErrorInvalidParameter = 87;
inline constexpr DWORD kErrorSemTimeout = 121;
inline constexpr DWORD kErrorNoMoreItems = 259;  // no interface of that index
inline constexpr DWORD kErrorOperationAborted = 995;
inline constexpr DWORD kErrorIoIncomplete = 996;  // GetOverlappedResult before completion
inline constexpr DWORD kErrorIoPending = 997;
inline constexpr DWORD kErrorNoAccess = 998;  // the device refused the write outright

// --- descriptors ---------------------------------------------------------------------------------
enum class PipeType : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct PipeInfo {
  PipeType type = PipeType::Bulk;
  uint8_t id = 0;  // endpoint address; bit 7 set for IN
  uint16_t maximumPacketSize = 64;
};

inline bool IsInPipe(uint8_t id) { return (id & 0x80) != 0; }

// Device speed as WinUSB's device-information query reports it.
inline constexpr uint8_t kFullSpeed = 1;
inline constexpr uint8_t kHighSpeed = 3;

struct InterfaceInfo {
  uint8_t number = 0;
  uint8_t alternateSetting = 0;
  uint8_t endpointCount = 0;
};

// A vendor, class or standard request on endpoint 0 (setup packet fields).
struct ControlSetup {
  uint8_t requestType = 0x40;  // vendor, host to device
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
};

// --- overlapped transfers ------------------------------------------------------------------------
struct PendingTransfer;  // backend state of one transfer

struct Overlapped {
  win::HANDLE event = nullptr;  // set by the backend on completion; made by the caller
  std::shared_ptr<PendingTransfer> pending;
};

// A win event made for one transfer's Overlapped and closed with the scope.
class TransferEvent {
 public:
  explicit TransferEvent(bool manualReset);
  ~TransferEvent();
  TransferEvent(const TransferEvent&) = delete;
  TransferEvent& operator=(const TransferEvent&) = delete;
  win::HANDLE handle;
};

// --- discovery -----------------------------------------------------------------------------------
// Instance ids of the present devices, "USB\VID_16D0&PID_0D97\<serial>", in the order of the
// backend's listing (the simulated backend: the order of plugging).
std::vector<std::string> ListDeviceInstanceIds();
// Device paths of the present interfaces of an interface GUID ("{XXXXXXXX-...}", any case);
// member 0, 1, ... in the order of the listing.
std::vector<std::string> ListInterfacePaths(const std::string& interfaceGuid);

// The USB device interface class: every present device offers it (libusb: devices of vendor
// 0x16D0), so that a listing of it goes device by device.
inline constexpr const char* kUsbDeviceClassGuid = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
// The instance id of the present device a path names; empty when none.
std::string InstanceIdOfPath(const std::string& path);

// --- device handles ------------------------------------------------------------------------------
// Opens a device path; kNoHandle and *error kErrorFileNotFound when it names no present device.
UsbHandle OpenDevice(const std::string& path, DWORD* error = nullptr);
// A handle opened before its device re-enumerated stays dead: its transfers fail with
// kErrorFileNotFound while the device is back, kErrorBadCommand while it is away.
// Closes the handle: transfers still pending on it complete as aborted. False for an unknown one.
bool CloseDevice(UsbHandle handle);

// Device queries; false (and *error) when the handle is unknown or its device is gone.
bool QueryDeviceSpeed(UsbHandle handle, uint8_t* speed, DWORD* error = nullptr);
bool QueryInterfaceSettings(UsbHandle handle, uint8_t alternate, InterfaceInfo* info,
                            DWORD* error = nullptr);
bool QueryPipe(UsbHandle handle, uint8_t alternate, uint8_t index, PipeInfo* info,
               DWORD* error = nullptr);

// --- pipe transfers ------------------------------------------------------------------------------
// Bulk or interrupt transfer on a pipe. With an Overlapped: 0 (done, *transferred set) or
// kErrorIoPending, or an error. Without one the call waits for completion (timeoutMs, INFINITE
// allowed) and returns 0 or an error (kErrorSemTimeout when the time ran out).
DWORD ReadPipe(UsbHandle handle, uint8_t pipe, void* buffer, uint32_t length, uint32_t* transferred,
               Overlapped* overlapped, DWORD timeoutMs = win::INFINITE);
DWORD WritePipe(UsbHandle handle, uint8_t pipe, const void* data, uint32_t length,
                uint32_t* transferred, Overlapped* overlapped, DWORD timeoutMs = win::INFINITE);

// Collects a transfer: 0 and the count once it completed (the read's bytes are copied then),
// kErrorIoIncomplete while it runs, or the error it ended with (aborted: kErrorOperationAborted,
// with the bytes that had arrived, which are still copied). waitMs bounds a wait for completion
// (0: test only). A collected Overlapped is empty again.
DWORD GetOverlappedResult(Overlapped* overlapped, uint32_t* transferred, DWORD waitMs = 0);

// Completes every pending transfer on that pipe (or of the handle) as aborted.
bool AbortPipe(UsbHandle handle, uint8_t pipe);
bool CancelIo(UsbHandle handle);

// Control transfer on endpoint 0; direction from bit 7 of requestType. 0 or an error.
DWORD ControlTransfer(UsbHandle handle, const ControlSetup& setup, void* data, uint16_t length,
                      uint32_t* transferred, DWORD timeoutMs = 1000);

// Device I/O control on the device file (the Cypress drivers' control codes, cypress.h). With an
// Overlapped the call may stay pending like a pipe transfer; the output bytes are copied at
// collection. Without one a pending call waits at most timeoutMs.
DWORD DeviceIoControl(UsbHandle handle, DWORD code, const void* in, uint32_t inLength, void* out,
                      uint32_t outLength, uint32_t* returned, Overlapped* overlapped,
                      DWORD timeoutMs = win::INFINITE);

// --- backend -------------------------------------------------------------------------------------
class Backend {
 public:
  virtual ~Backend();
  virtual std::vector<std::string> ListDeviceInstanceIds() = 0;
  virtual std::vector<std::string> ListInterfacePaths(const std::string& guidUpper) = 0;
  virtual UsbHandle OpenDevice(const std::string& path, DWORD* error) = 0;
  virtual bool CloseDevice(UsbHandle handle) = 0;
  virtual bool QueryDeviceSpeed(UsbHandle handle, uint8_t* speed, DWORD* error) = 0;
  virtual bool QueryInterfaceSettings(UsbHandle handle, uint8_t alternate, InterfaceInfo* info,
                                      DWORD* error) = 0;
  virtual bool QueryPipe(UsbHandle handle, uint8_t alternate, uint8_t index, PipeInfo* info,
                         DWORD* error) = 0;
  // Starts a transfer; the backend completes `pending` through Complete (transfer.cpp).
  virtual DWORD StartTransfer(UsbHandle handle, uint8_t pipe, bool in, const void* data,
                              uint32_t length, const std::shared_ptr<PendingTransfer>& pending) = 0;
  virtual bool AbortPipe(UsbHandle handle, uint8_t pipe) = 0;  // pipe 0xFF: every pipe
  virtual DWORD ControlTransfer(UsbHandle handle, const ControlSetup& setup, void* data,
                                uint16_t length, uint32_t* transferred, DWORD timeoutMs) = 0;
  // outData: the output buffer as the caller passed it (a write's data travels there).
  virtual DWORD IoControl(UsbHandle handle, DWORD code, const std::vector<uint8_t>& in,
                          const void* outData, uint32_t outLength,
                          const std::shared_ptr<PendingTransfer>& pending) = 0;
};

enum class BackendKind { Simulated, Libusb };
// Chooses the backend of the process (call before any other use; again only in tests).
void SelectBackend(BackendKind kind);
BackendKind CurrentBackendKind();
Backend& CurrentBackend();

// Upper-cases a GUID text and adds braces when missing ("{240A3AE0-...}").
std::string NormalizeGuid(const std::string& guid);

}  // namespace usb

// The logger link: module-wide device state, open and enumeration, and the bulk transfers of the
// WinUSB and CyUSB families. The legacy EZ-USB family is not built: an operation before the
// first open opens the device and uses the family the open set.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "GorvaleRecords.h"
#include "usb/usb.h"

namespace gorvale {

struct LinkState {
  usb::UsbHandle device = usb::kNoHandle;
  bool winUsb = false, cyUsb = false;
  uint8_t inPipe = 0, outPipe = 0, interruptPipe = 0;
  uint32_t packetSize = 512;
  uint8_t speed = 1;  // 1 full, 2 high
  uint32_t loggerHandle = 0xFFFFFFFFu;
  usb::UsbHandle enumerationHandle = usb::kNoHandle;
  bool cyUsbQueryFailed = true;
  std::string loadFolder;
};

extern LinkState g_link;
extern std::atomic<bool> g_transferStop;

inline constexpr uint32_t kReceiveAreaBytes = 16384;
inline constexpr win::DWORD kAbortWaitMs = 1000;
inline constexpr size_t kMaxLoggerRecords = 10;

bool OpenLoggerDevice();
void CloseLoggerDevice();
int32_t QueryPipes();
uint8_t FindLoggers(LoggerInfo* records);

// One read on handle h of up to requestLength bytes (bounded by the packet size and the receive
// area), at most `most` of them copied to out: the count.
uint32_t ReadBulk(usb::UsbHandle h, win::DWORD timeoutMs, uint32_t requestLength, uint8_t* out,
                  uint32_t most, bool ownHandle);
// One write; true when the driver did not refuse it (also after a time-out). waitMs: how long
// a pending write is waited for; abortOnTimeOut: abort the OUT pipe then (else, on the module's
// own WinUSB handle, cancel its I/O).
bool WriteBulk(usb::UsbHandle h, const uint8_t* data, uint16_t length, win::DWORD waitMs,
               bool abortOnTimeOut, bool ownHandle);
// Aborts the OUT (selector 0) or IN pipe of the module's own handle: true when the driver took
// the request.
bool AbortTransferPipe(uint8_t selector, bool pause);

// The transfer event slot: the event of the command write or read in progress (none between
// them). A pipe watchdog started meanwhile waits on it.
extern std::atomic<win::HANDLE> g_transferEvent;

// A fresh manual-reset event in the transfer event slot for one write or read; the slot is
// emptied and the event closed with the scope.
class SlotEvent {
 public:
  SlotEvent();
  ~SlotEvent();
  SlotEvent(const SlotEvent&) = delete;
  SlotEvent& operator=(const SlotEvent&) = delete;
  win::HANDLE handle;
};

// A short-lived thread that aborts pipes unless released within its time: released when the
// event it waits on is signalled, and always by the end of the scope, which signals the event
// and joins the thread, so that no abort can reach a later transfer. Without an event of the
// caller it waits on one of its own. The thread starts through the plain-function form of
// CreateThread, so that no code of this library runs on it after its handle is signalled.
class PipeWatchdog {
 public:
  enum class Pipes { In, OutThenIn };
  PipeWatchdog(win::DWORD ms, Pipes pipes, win::HANDLE event = nullptr);
  ~PipeWatchdog();
  PipeWatchdog(const PipeWatchdog&) = delete;
  PipeWatchdog& operator=(const PipeWatchdog&) = delete;

 private:
  static win::DWORD Watch(void* self);
  win::DWORD ms_;
  Pipes pipes_;
  bool ownEvent_;
  win::HANDLE event_ = nullptr, thread_ = nullptr;
};

}  // namespace gorvale

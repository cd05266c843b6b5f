// The module's USB device: kind detection, open and release, pipe map and the transfers of
// commands, replies and records. State is process-wide; the flags and handles that the reader
// thread reads are atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "usb/usb.h"

namespace lintorn {

// Device kind: 0 not known, 1 product id 0x0D97, 2 product id 0x0D7C (vendor 0x16D0).
extern std::atomic<uint8_t> g_kind;
extern std::atomic<usb::UsbHandle> g_device;
// The handle whose device was found gone (none: the current one is not lost). A handle, not a
// flag, so that a reader thread still finishing a transfer on a handle closed meanwhile marks
// only that handle, never the one opened after it.
extern std::atomic<usb::UsbHandle> g_lostHandle;

// Kind of the last listed device whose instance id starts with one of the two ids; unchanged
// when none does.
void DetectDeviceKind();
bool OpenDevice();
// Endpoint count of interface 0, opening the device when needed; 0 and the device released when
// it is absent or does not answer.
int32_t QueryPipes();
// Kind 0, device closed.
void ReleaseDevice();
// The state at load: no kind, no device, no pipes, not lost.
void ResetDeviceState();

// Command frame (12 bytes) to the command pipe: bytes written, 0 refused, 8 counted as sent.
// drain: read the reply pipe once first (1 ms) and drop what arrives.
uint32_t WriteFrame(const uint8_t frame[12], bool drain, win::DWORD completionWaitMs);
// One reply of up to 64 bytes within timeoutMs: the byte count (capped at 12) when a whole
// 12-byte reply arrived, with its identifier and 8 data bytes; 0 otherwise.
uint32_t ReadReply(win::DWORD timeoutMs, uint32_t* canId, uint8_t reply[8]);
// One transfer of up to 1000 bytes from the record pipe within waitMs into buffer.
uint16_t ReadRecords(uint8_t* buffer, win::DWORD waitMs);

// Longest wait for a transfer to finish after it was aborted.
inline constexpr win::DWORD kAbortWaitMs = 1000;

}  // namespace lintorn

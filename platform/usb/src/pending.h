// State of one transfer between its start and its collection, shared by the front end and the
// backends of this library.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "usb/usb.h"

namespace usb {

struct PendingTransfer {
  std::mutex lock;
  bool done = false;
  DWORD error = kOk;
  bool in = true;
  uint32_t requested = 0;
  std::vector<uint8_t> data;   // bytes of a read (or of an I/O control's output) that arrived
  uint32_t count = 0;          // bytes moved
  void* userBuffer = nullptr;  // where a read's bytes go at collection
  win::HANDLE event = nullptr;
  UsbHandle handle = kNoHandle;
  uint8_t pipe = 0;
};

// Marks the transfer done (once; later calls do nothing) and sets its event. For a read, `bytes`
// (count of them) are kept for the collection.
void CompleteTransfer(PendingTransfer& t, DWORD error, const uint8_t* bytes, uint32_t count);
bool IsDone(PendingTransfer& t);

}  // namespace usb

/*
 * Collects 16-byte records from the reader thread in two alternating buffers until a poll takes
 * them, with one lock around the shared state. Create must come before Append and Take, because
 * both enter the critical section it initializes.
 */
#include "RecordBuffers.h"

#include <cstring>

namespace lintorn {

void RecordBuffers::Create() {
  win::InitializeCriticalSection(&cs_);
  Reset();
}

void RecordBuffers::Destroy() { win::DeleteCriticalSection(&cs_); }

void RecordBuffers::Reset() {
  win::CriticalSectionLock lock(cs_);
  std::memset(buffers_, 0, sizeof buffers_);
  bytes_[0] = bytes_[1] = 0;
  active_ = 0;
  recordCount_ = 0;
}

void RecordBuffers::Append(const uint8_t* transfer, uint16_t length) {
  // Integer division cuts the part record: 1000 bytes give 62 * 16 = 992.
  const uint16_t whole = static_cast<uint16_t>(length / kRecordBytes * kRecordBytes);
  if (whole == 0 || whole > kBufferBytes) return;
  win::CriticalSectionLock lock(cs_);
  uint16_t& n = bytes_[active_];
  if (n + whole <= kBufferBytes) {
    std::memcpy(buffers_[active_] + n, transfer, whole);
    n = static_cast<uint16_t>(n + whole);
  } else {
    // The byte count of the buffer now chosen is overwritten below, so whatever it held before
    // needs no clearing.
    active_ = 1 - active_;
    std::memcpy(buffers_[active_], transfer, whole);
    bytes_[active_] = whole;
  }
  recordCount_ = static_cast<uint16_t>(bytes_[active_] / kRecordBytes);
}

uint16_t RecordBuffers::Take(ModuleMessageRecord* out) {
  win::CriticalSectionLock lock(cs_);
  const uint16_t count = recordCount_;
  if (out && count) std::memcpy(out, buffers_[active_], size_t{count} * kRecordBytes);
  bytes_[active_] = 0;
  recordCount_ = 0;
  return count;
}

}  // namespace lintorn

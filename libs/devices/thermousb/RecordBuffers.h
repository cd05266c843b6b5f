// The two 10,000-byte record buffers between the reader thread and the host's polls.
#pragma once

#include <cstdint>

#include "ModuleRecords.h"
#include "win/sync.h"

namespace lintorn {

class RecordBuffers {
 public:
  static constexpr uint16_t kBufferBytes = 10000;
  static constexpr uint16_t kRecordBytes = 16;

  RecordBuffers() = default;
  RecordBuffers(const RecordBuffers&) = delete;
  RecordBuffers& operator=(const RecordBuffers&) = delete;

  // Made at load and deleted at unload (the library's entry point): empty buffers, first active.
  void Create();
  void Destroy();
  // Appends the whole records of one transfer of `length` bytes (a trailing part record is
  // dropped, so the stream stays aligned). When they do not fit, the other buffer becomes active
  // and starts with them; the unread records of the full one are dropped.
  void Append(const uint8_t* transfer, uint16_t length);
  // Copies every buffered record to out (room for 625) and empties the buffer; the count.
  uint16_t Take(ModuleMessageRecord* out);

 private:
  void Reset();

  win::CRITICAL_SECTION cs_;
  uint8_t buffers_[2][kBufferBytes];
  uint16_t bytes_[2] = {0, 0};
  int active_ = 0;
  uint16_t recordCount_ = 0;
};

}  // namespace lintorn

// Helpers the adapter-family tests share: a trace callback that keeps every record and batch,
// pumping the thread timers, letting bus time pass step by step, and byte helpers.
#pragma once

#include <cstdint>
#include <numeric>
#include <vector>

#include "BusRecords.h"
#include "win/clock.h"
#include "win/messages.h"

namespace sevriktest {

inline std::vector<TraceFrameRecord>& Traced() {
  static std::vector<TraceFrameRecord> r;
  return r;
}
inline std::vector<size_t>& Batches() {
  static std::vector<size_t> b;
  return b;
}
inline void OnTrace(uint16_t count, const TraceFrameRecord* frames) {
  Traced().insert(Traced().end(), frames, frames + count);
  Batches().push_back(count);
}

// Pumps the calling thread's messages for ms of clock time (timers fire only here).
inline void PumpFor(uint32_t ms) {
  const uint32_t until = win::GetTickCount() + ms;
  for (;;) {
    const uint32_t now = win::GetTickCount();
    if (static_cast<int32_t>(until - now) <= 0) break;
    win::WaitMessage(until - now);
    win::PumpMessages();
  }
}

// Lets bus time pass a millisecond at a time, so a receive thread polls at every step as it
// would in real time (one long sleep may let the clock jump past its waits).
inline void LetTimePass(uint32_t ms) {
  for (uint32_t i = 0; i < ms; ++i) win::Sleep(1);
}

inline std::vector<uint8_t> Counting(int n, uint8_t from = 1) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), from);
  return v;
}

inline std::vector<uint8_t> Area(const BusMessageRecord& m, size_t n) {
  return std::vector<uint8_t>(m.Data, m.Data + n);
}

}  // namespace sevriktest

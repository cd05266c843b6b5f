// A scripted stand-in for Gorvale's three transfer calls: writes are kept, reads hand out queued
// transfers (a read shorter than the transfer leaves the rest queued) and wait their time-out on
// the win clock when nothing is queued. For the command-frame tests and the reply fuzz target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "PassThruFrames.h"
#include "win/clock.h"

namespace scripted {

struct State {
  std::vector<std::vector<uint8_t>> writes;
  std::deque<std::vector<uint8_t>> transfers;
  std::vector<uint16_t> readSizes;  // the most bytes each read asked for
  int32_t writeResult = 1;
  bool sleepWhenEmpty = true;
  size_t reads = 0;
};

inline State& S() {
  static State s;
  return s;
}

inline int32_t Write(uint32_t, uint32_t, uint16_t length, const uint8_t* data) {
  S().writes.emplace_back(data, data + length);
  return S().writeResult;
}

inline int32_t Read(uint32_t, uint32_t timeoutMs, uint16_t most, uint8_t* buffer) {
  State& s = S();
  ++s.reads;
  s.readSizes.push_back(most);
  if (s.transfers.empty()) {
    if (s.sleepWhenEmpty) win::Sleep(timeoutMs);
    return 0;
  }
  auto& front = s.transfers.front();
  const size_t n = std::min<size_t>(most, front.size());
  std::memcpy(buffer, front.data(), n);
  if (n < front.size())
    front.erase(front.begin(), front.begin() + static_cast<long>(n));
  else
    s.transfers.pop_front();
  return static_cast<int32_t>(n);
}

inline wendlow::LoggerTransfers Link() { return {&Write, &Read, &Read}; }

inline void Reset() { S() = State(); }

inline void Queue(const std::vector<uint8_t>& bytes, size_t transfer = 0) {
  if (transfer == 0) transfer = bytes.size() ? bytes.size() : 1;
  for (size_t at = 0; at < bytes.size(); at += transfer)
    S().transfers.emplace_back(
        bytes.begin() + static_cast<long>(at),
        bytes.begin() + static_cast<long>(std::min(bytes.size(), at + transfer)));
}

}  // namespace scripted

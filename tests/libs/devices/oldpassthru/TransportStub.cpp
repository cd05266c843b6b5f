// A transport library for the older pass-through library's tests: the logger link's three names
// (SetInterface, USBWrite, USBRead) answering from a script, and the interface firmware's three
// (Init_Vector_Card_Diagnostic_Session, WriteData, ReadData) recording the record and frames.
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "Pimbrel.h"
#include "win/clock.h"
#include "win/library.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Written {
  Bytes frame;
  uint32_t tick;
};

struct Stub {
  std::mutex lock;
  int32_t setInterfaceResult = 0;
  int32_t writeResult = 1;
  std::deque<Bytes> frameAnswers;  // one per written frame
  std::deque<Bytes> pollAnswers;   // one per 03 40 40; 00 when none is scripted
  Bytes sticky;                    // when set: every poll answer (an endless "more data")
  std::deque<Bytes> pending;       // answers of completed writes, for the reads
  std::vector<Written> writes;
  uint32_t polls = 0;
  VectorCardSessionRecord record{};
  int records = 0;
  Bytes cardAnswer;
  Bytes cardReply;
};

Stub& S() {
  static Stub s;
  return s;
}

bool IsPoll(uint16_t length, const uint8_t* data) {
  return length == 3 && data[0] == 0x03 && data[1] == 0x40 && data[2] == 0x40;
}

}  // namespace

extern "C" WIN_DLL_EXPORT int32_t SetInterface() { return S().setInterfaceResult; }

extern "C" WIN_DLL_EXPORT int32_t USBWrite(uint32_t, uint16_t length, const uint8_t* data) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.writeResult == -1) return -1;
  s.writes.push_back({Bytes(data, data + length), win::GetTickCount()});
  // The answer is queued before the write completes, as Pimbrel reads with time-out 0.
  if (IsPoll(length, data)) {
    ++s.polls;
    if (!s.sticky.empty()) {
      s.pending.push_back(s.sticky);
    } else if (!s.pollAnswers.empty()) {
      s.pending.push_back(s.pollAnswers.front());
      s.pollAnswers.pop_front();
    } else {
      s.pending.push_back({0x00});
    }
  } else if (!s.frameAnswers.empty()) {
    s.pending.push_back(s.frameAnswers.front());
    s.frameAnswers.pop_front();
  }
  return s.writeResult;
}

extern "C" WIN_DLL_EXPORT int32_t USBRead(uint32_t, uint16_t length, uint8_t* buffer) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.pending.empty()) return 0;
  const Bytes a = s.pending.front();
  s.pending.pop_front();
  const size_t n = std::min<size_t>(a.size(), length);
  std::memcpy(buffer, a.data(), n);
  return static_cast<int32_t>(n);
}

extern "C" WIN_DLL_EXPORT int32_t Init_Vector_Card_Diagnostic_Session(VectorCardSessionRecord r) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  s.record = r;
  ++s.records;
  return 0;
}

extern "C" WIN_DLL_EXPORT void WriteData(int32_t count, uint8_t* bytes) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  s.writes.push_back({Bytes(bytes, bytes + count), win::GetTickCount()});
}

extern "C" WIN_DLL_EXPORT int32_t ReadData(uint16_t, uint8_t* length, uint8_t** reply) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  s.cardReply = s.cardAnswer;
  *length = static_cast<uint8_t>(s.cardReply.size());
  *reply = s.cardReply.data();
  return 1;
}

// --- test controls -------------------------------------------------------------------------------

extern "C" WIN_DLL_EXPORT void StubReset() {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  s.setInterfaceResult = 0;
  s.writeResult = 1;
  s.frameAnswers.clear();
  s.pollAnswers.clear();
  s.sticky.clear();
  s.pending.clear();
  s.writes.clear();
  s.polls = 0;
  s.record = {};
  s.records = 0;
  s.cardAnswer.clear();
}

extern "C" WIN_DLL_EXPORT void StubResults(int32_t setInterface, int32_t write) {
  std::lock_guard<std::mutex> g(S().lock);
  S().setInterfaceResult = setInterface;
  S().writeResult = write;
}

// kind 0: the answer to the next frame; 1: the next poll answer; 2: every poll answer;
// 3: the interface firmware's answer.
extern "C" WIN_DLL_EXPORT void StubScript(int32_t kind, const uint8_t* data, uint32_t length) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  Bytes b(data, data + length);
  if (kind == 0) s.frameAnswers.push_back(b);
  if (kind == 1) s.pollAnswers.push_back(b);
  if (kind == 2) s.sticky = b;
  if (kind == 3) s.cardAnswer = b;
}

extern "C" WIN_DLL_EXPORT uint32_t StubPolls() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().polls;
}

// Written frame i (polls included) into buffer; its length, -1 past the end; *tick its time.
extern "C" WIN_DLL_EXPORT int32_t StubWritten(uint32_t i, uint8_t* buffer, uint32_t size,
                                              uint32_t* tick) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (i >= s.writes.size()) return -1;
  const auto& w = s.writes[i];
  std::memcpy(buffer, w.frame.data(), std::min<size_t>(size, w.frame.size()));
  if (tick) *tick = w.tick;
  return static_cast<int32_t>(w.frame.size());
}

extern "C" WIN_DLL_EXPORT int32_t StubRecord(uint8_t* out) {
  std::lock_guard<std::mutex> g(S().lock);
  std::memcpy(out, &S().record, sizeof(VectorCardSessionRecord));
  return S().records;
}

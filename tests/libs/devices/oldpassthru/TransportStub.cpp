// An interface firmware library for the older pass-through library's tests: the three names
// Pimbrel binds (Init_Vector_Card_Diagnostic_Session, WriteData, ReadData), recording the start
// record and every frame with its time, and answering reads from a script.
#include <cstdint>
#include <cstring>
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
  std::vector<Written> writes;
  VectorCardSessionRecord record{};
  int records = 0;
  Bytes answer;
  Bytes reply;  // the buffer ReadData hands out, valid until the next read
};

Stub& S() {
  static Stub s;
  return s;
}

}  // namespace

extern "C" WIN_DLL_EXPORT int32_t Init_Vector_Card_Diagnostic_Session(VectorCardSessionRecord r) {
  std::lock_guard<std::mutex> g(S().lock);
  S().record = r;
  ++S().records;
  return 0;
}

extern "C" WIN_DLL_EXPORT void WriteData(int32_t count, uint8_t* bytes) {
  std::lock_guard<std::mutex> g(S().lock);
  S().writes.push_back({Bytes(bytes, bytes + count), win::GetTickCount()});
}

extern "C" WIN_DLL_EXPORT int32_t ReadData(uint16_t, uint8_t* length, uint8_t** reply) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  s.reply = s.answer;
  *length = static_cast<uint8_t>(s.reply.size());
  *reply = s.reply.data();
  return 1;
}

// --- test controls -------------------------------------------------------------------------------

extern "C" WIN_DLL_EXPORT void StubReset() {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  s.writes.clear();
  s.record = {};
  s.records = 0;
  s.answer.clear();
}

// The answer of every later read.
extern "C" WIN_DLL_EXPORT void StubAnswer(const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> g(S().lock);
  S().answer.assign(data, data + length);
}

// Written frame i into buffer; its length, -1 past the end; *tick the time it was written.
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

// The last start record and how many starts there were.
extern "C" WIN_DLL_EXPORT int32_t StubRecord(uint8_t* out) {
  std::lock_guard<std::mutex> g(S().lock);
  std::memcpy(out, &S().record, sizeof(VectorCardSessionRecord));
  return S().records;
}

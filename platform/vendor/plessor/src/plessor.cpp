/*
 * Stands in for a CAN library with one connection, kept in a single mutex-guarded state object
 * that the exported calls share. InitConnection must come first, as it attaches the bus port and
 * stores the two identifiers that WriteMsg sends with and ReadMsg filters on. Calls leave a text
 * line that a test takes out one at a time, and the control entry point scripts results or resets
 * the state.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "plessor_standin.h"
#include "vbus/bus.h"
#include "win/clock.h"
#include "win/library.h"

namespace {

struct State {
  std::mutex lock;
  std::unique_ptr<vbus::Port> port;
  uint32_t tx = 0;
  uint32_t rx = 0;
  int32_t initResult = 0;
  int32_t claimedLength = 0;
  std::deque<std::string> log;
};

State& S() {
  static State s;
  return s;
}

// Takes the lock itself, and std::mutex is not recursive, so callers must log before they lock the
// state.
void Log(std::string line) {
  std::lock_guard<std::mutex> g(S().lock);
  S().log.push_back(std::move(line));
}

std::string Hex(const uint8_t* data, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
    s += b;
  }
  return s;
}

}  // namespace

extern "C" WIN_DLL_EXPORT int32_t InitConnection(uint32_t tx, uint32_t rx) {
  Log("InitConnection(" + std::to_string(tx) + ", " + std::to_string(rx) + ")");
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  vbus::PortOptions options;
  options.bitRate = 500000;
  options.name = "Plessor";
  s.port = vbus::Attach("can0", options);
  s.tx = tx;
  s.rx = rx;
  // The scripted number is returned whatever Attach gave; without a port, WriteMsg and an
  // unscripted ReadMsg report -1.
  return s.initResult;
}

extern "C" WIN_DLL_EXPORT int32_t WriteMsg(uint16_t length, const uint8_t* data) {
  Log("WriteMsg(" + std::to_string(length) + ": " + Hex(data, data ? length : 0) + ")");
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.port || !data || length > 8) return -1;
  vbus::Frame f;
  f.id = s.tx;
  f.dlc = static_cast<uint8_t>(length);
  std::memcpy(f.data, data, length);
  return s.port->Send(f) ? 0 : -1;
}

extern "C" WIN_DLL_EXPORT int32_t ReadMsg(uint16_t* length, uint8_t* buffer) {
  Log("ReadMsg");
  auto& s = S();
  if (!length || !buffer) return -1;
  *length = 0;
  vbus::Port* port;
  uint32_t rx;
  int32_t claimed;
  {
    // Copies the settings out so the wait below runs without the lock and does not hold up other
    // calls.
    std::lock_guard<std::mutex> g(s.lock);
    port = s.port.get();
    rx = s.rx;
    claimed = s.claimedLength;
  }
  if (claimed > 0) {
    // A library that reports more than it may: fills the caller's 1024 bytes only.
    std::memset(buffer, 0xA5, 1024);
    *length = static_cast<uint16_t>(claimed);
    return 0;
  }
  if (!port) return -1;
  const uint32_t start = win::GetTickCount();
  for (;;) {
    // Unsigned subtraction stays right when the tick count wraps: start 0xFFFFFFF0 and now 0x10
    // give 32.
    const uint32_t spent = win::GetTickCount() - start;
    if (spent >= 100) return 0;
    vbus::Frame f;
    // Frames with other identifiers are dropped without renewing the budget: after 30 ticks only
    // 70 remain. Running out returns 0 with a length of 0.
    if (!port->ReceiveWait(f, 100 - spent)) return 0;
    if (f.id == rx && !(f.flags & (vbus::kErrorFrame | vbus::kRemote))) {
      std::memcpy(buffer, f.data, f.dlc);
      *length = f.dlc;
      return 0;
    }
  }
}

extern "C" WIN_DLL_EXPORT int32_t SetCommPortParams() {
  Log("SetCommPortParams()");
  return 0;
}

extern "C" WIN_DLL_EXPORT int32_t PlessorStandinControl(int32_t what, int32_t value) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  switch (what) {
    case kPlessorInitResult:
      s.initResult = value;
      return 1;
    case kPlessorClaimedLength:
      s.claimedLength = value;
      return 1;
    case kPlessorReset:
      s.port.reset();
      s.log.clear();
      s.initResult = 0;
      s.claimedLength = 0;
      return 1;
    default:
      return 0;
  }
}

extern "C" WIN_DLL_EXPORT int32_t PlessorStandinLog(char* buffer, uint32_t size) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.log.empty() || !buffer || size == 0) return 0;
  const std::string line = s.log.front();
  s.log.pop_front();
  // Keeps room for the terminator: with size 5, "ReadMsg" comes out as "Read" and the rest of that
  // line is lost.
  const size_t n = std::min<size_t>(line.size(), size - 1);
  std::memcpy(buffer, line.data(), n);
  buffer[n] = '\0';
  return 1;
}

// Unloading leaves the bus.
extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void* reserved) {
  // A null reserved means the library is being unloaded; at process exit it is not null and the
  // port is left alone.
  if (reason == win::DLL_PROCESS_DETACH && reserved == nullptr) {
    std::lock_guard<std::mutex> g(S().lock);
    S().port.reset();
  }
  return 1;
}

// Helpers of the clock, thread and message tests.
#pragma once

#include <cstdint>
#include <functional>

#include "win/clock.h"
#include "win/sync.h"
#include "win/threads.h"

namespace coretest {

// Virtual time and real sleeps from construction on.
struct ClockProbe {
  int64_t startUs = win::GetClockMicroseconds();
  uint64_t startSleeps = win::GetRealSleepCount();
  int64_t ElapsedUs() const { return win::GetClockMicroseconds() - startUs; }
  double ElapsedMs() const { return double(ElapsedUs()) / 1000.0; }
  uint64_t RealSleeps() const { return win::GetRealSleepCount() - startSleeps; }
};

// A thread that is waited for and closed at scope end.
class Worker {
 public:
  explicit Worker(std::function<win::DWORD()> body, win::DWORD flags = 0)
      : handle_(win::CreateThread(std::move(body), flags, &id_)) {}
  ~Worker() {
    if (handle_) {
      Join();
      win::CloseHandle(handle_);
    }
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  win::HANDLE handle() const { return handle_; }
  win::DWORD id() const { return id_; }
  // WAIT_OBJECT_0 once the thread has ended.
  win::DWORD Join(win::DWORD ms = win::INFINITE) { return win::WaitForSingleObject(handle_, ms); }

 private:
  win::DWORD id_ = 0;
  win::HANDLE handle_;
};

// An event handle closed at scope end.
struct Event {
  explicit Event(bool manual = false, bool initial = false)
      : h(win::CreateEvent(nullptr, manual, initial, nullptr)) {}
  ~Event() { win::CloseHandle(h); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  win::HANDLE h;
};

}  // namespace coretest

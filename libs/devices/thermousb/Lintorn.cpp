// Exports of the thermocouple-module USB library, its record buffers and its two threads.
#define LINTORN_DECLARE_EXPORTS
#include "Lintorn.h"

#include <atomic>
#include <cstring>

#include "PackedRecord.h"
#include "RecordBuffers.h"
#include "ThermoDevice.h"
#include "win/clock.h"
#include "win/library.h"
#include "win/sync.h"
#include "win/threads.h"

#define LINTORN_EXPORT(result, name, args) extern "C" WIN_DLL_EXPORT result name args
#define LINTORN_MARK(result, name, args) LINTORN_EXPORT(result, name, args);
LINTORN_EXPORTS(LINTORN_MARK)
#undef LINTORN_MARK

namespace lintorn {
namespace {

constexpr uint8_t kProgrammingData = 0x86;
constexpr uint8_t kCalibration = 0xF0;
constexpr win::DWORD kCommandWriteWaitMs = 20;
constexpr win::DWORD kDataWriteWaitMs = 100;
constexpr win::DWORD kRecordReadWaitMs = 5;

std::atomic<bool> g_stop{false};
std::atomic<bool> g_released{false};
RecordBuffers g_records;
std::atomic<ModuleRecordsCallback> g_callback{nullptr};
std::atomic<void*> g_callerSection{nullptr};
std::atomic<void (*)()> g_statusFunction{nullptr};

struct Worker {
  win::HANDLE thread = nullptr;
  win::HANDLE wake = nullptr;
  win::HANDLE stop = nullptr;
};
Worker g_reader, g_watcher;

win::HANDLE NewEvent() {
  win::HANDLE e = win::CreateEvent(nullptr, 1, 1, nullptr);
  win::ResetEvent(e);
  return e;
}

// One turn's wait on the wake event: false when the thread should end.
bool WaitTurn(const Worker& w, win::DWORD ms) {
  const win::DWORD r = win::WaitForSingleObject(w.wake, ms);
  if (r == win::WAIT_TIMEOUT) return true;
  if (r != win::WAIT_OBJECT_0) return false;
  if (win::WaitForSingleObject(w.stop, 0) == win::WAIT_OBJECT_0) return false;
  win::ResetEvent(w.wake);
  return true;
}

win::DWORD ReaderThread(void*) {
  uint8_t transfer[2000];
  while (!g_stop) {
    const uint16_t n = ReadRecords(transfer, kRecordReadWaitMs);
    g_records.Append(transfer, n);
    if (!WaitTurn(g_reader, 1)) break;
  }
  return 0;
}

win::DWORD WatcherThread(void*) {
  while (WaitTurn(g_watcher, 200)) {
  }
  return 0;
}

// Plain thread functions: nothing of this library runs after a thread's function returns, so
// the library may be unmapped once the thread handles are signalled.
void StartWorker(Worker& w, win::LPTHREAD_START_ROUTINE body) {
  w.wake = NewEvent();
  w.stop = NewEvent();
  w.thread = win::CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
}

// Signals the thread's events, waits for it to end, then closes everything. The wait has no
// bound: the device and the events go only once the thread no longer uses them, and every wait
// of a thread's turn is bounded, so it ends within its turn.
void StopWorker(Worker& w) {
  if (w.wake) win::SetEvent(w.stop), win::SetEvent(w.wake);
  if (w.thread) {
    // The exit code is polled rather than the handle waited on: a wait on a thread handle was
    // seen to be woken only at its deadline, not when the thread ended.
    win::DWORD code = win::STILL_ACTIVE;
    while (win::GetExitCodeThread(w.thread, &code) && code == win::STILL_ACTIVE) win::Sleep(1);
    win::CloseHandle(w.thread);
  }
  if (w.wake) win::CloseHandle(w.wake);
  if (w.stop) win::CloseHandle(w.stop);
  w = Worker{};
}

// Stops both threads before the device goes, so that no read is in flight on a freed handle.
void Release() {
  g_stop = true;
  StopWorker(g_reader);
  StopWorker(g_watcher);
  ReleaseDevice();
  g_released = true;
}

}  // namespace
}  // namespace lintorn

using namespace lintorn;

LINTORN_EXPORT(uint8_t, Ostrel16_CMMD, (ModuleCommandRecord * command)) {
  if (!command) return 0;
  uint8_t frame[12];
  orv::StoreLE<uint32_t>(frame, orv::ByValue(command->canId));
  std::memcpy(frame + 4, command->command, 8);
  const uint8_t code = command->command[0];
  if (code == kProgrammingData) {
    WriteFrame(frame, false, kDataWriteWaitMs);
  } else if (WriteFrame(frame, true, kCommandWriteWaitMs) == 0) {
    return 0;
  }
  const uint32_t timeoutMs = command->timeoutMs;
  if (timeoutMs == 0) return 1;
  if (code == kCalibration && command->command[1] == 0) return 1;
  uint32_t canId = 0;
  uint8_t reply[8];
  if (ReadReply(timeoutMs, &canId, reply) == 0) return 0;
  command->canId = canId;
  std::memcpy(command->reply, reply, 8);
  return 1;
}

LINTORN_EXPORT(int32_t, GetUSBStatus, (uint8_t * status)) {
  const int32_t pipes = QueryPipes();
  if (status) *status = static_cast<uint8_t>(pipes);
  return pipes;
}

LINTORN_EXPORT(int32_t, GetPipes, ()) { return QueryPipes(); }

LINTORN_EXPORT(void, GetLintornMessages, (uint16_t * count, ModuleMessageRecord* buffer)) {
  const uint16_t n = g_records.Take(buffer);
  if (count) *count = n;
}

LINTORN_EXPORT(void, DllRcvCallBack, (ModuleRecordsCallback callback)) {
  g_callback = callback;
  g_stop = false;
}

LINTORN_EXPORT(void, CloseOstrel16Driver, ()) { Release(); }

LINTORN_EXPORT(void, DLL_SetCS, (void* criticalSection)) { g_callerSection = criticalSection; }

LINTORN_EXPORT(void, Send_Lintorn_STATUS_func_to_DLL, (void (*function)())) {
  g_statusFunction = function;
}

extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void*) {
  try {
    if (reason == win::DLL_PROCESS_ATTACH) {
      // A library loaded again may find its globals as the last unload left them.
      ResetDeviceState();
      g_records.Create();
      g_stop = false;
      g_released = false;
      StartWorker(g_reader, ReaderThread);
      StartWorker(g_watcher, WatcherThread);
    } else if (reason == win::DLL_PROCESS_DETACH) {
      // The threads need nothing of the loader, so waiting for them here cannot deadlock.
      if (!g_released) Release();
      g_records.Destroy();
    }
  } catch (...) {
  }
  return 1;
}

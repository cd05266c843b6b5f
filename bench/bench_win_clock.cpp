// Cost of the process clock, the locks and the message queue on the virtual clock that tests run.
#include <benchmark/benchmark.h>

#include "win/clock.h"
#include "win/messages.h"
#include "win/sync.h"

namespace {

// The clock mode is chosen at process start, as the test main does.
const bool g_virtual = [] {
  // The variable exists for the sake of its initializer, which runs before main and so before a
  // benchmark reads the clock.
  win::SetClockMode(win::ClockMode::Virtual);
  return true;
}();

void BM_GetTickCount(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(win::GetTickCount());
}
BENCHMARK(BM_GetTickCount);

void BM_QueryPerformanceCounter(benchmark::State& state) {
  win::LARGE_INTEGER c{};
  for (auto _ : state) {
    win::QueryPerformanceCounter(&c);
    benchmark::DoNotOptimize(c.QuadPart);
  }
}
BENCHMARK(BM_QueryPerformanceCounter);

// A single thread enters and leaves, so the lock is free each time and no wait is measured.
void BM_CriticalSectionUncontended(benchmark::State& state) {
  win::CRITICAL_SECTION cs;
  win::InitializeCriticalSection(&cs);
  for (auto _ : state) {
    win::EnterCriticalSection(&cs);
    win::LeaveCriticalSection(&cs);
  }
  win::DeleteCriticalSection(&cs);
}
BENCHMARK(BM_CriticalSectionUncontended);

void BM_EventSetAndTake(benchmark::State& state) {
  // Auto-reset and initially unsignalled: the successful wait takes the signal away, so each pass
  // starts from the same state.
  win::HANDLE e = win::CreateEvent(nullptr, 0, 0, nullptr);
  for (auto _ : state) {
    win::SetEvent(e);
    // The zero timeout keeps the call from blocking, as the event was set just before.
    benchmark::DoNotOptimize(win::WaitForSingleObject(e, 0));
  }
  win::CloseHandle(e);
}
BENCHMARK(BM_EventSetAndTake);

void BM_PostAndPump(benchmark::State& state) {
  const int batch = int(state.range(0));
  int64_t handled = 0;
  // The handler refers to the local counter, so the window has to be released before this function
  // returns.
  win::HWND w = win::AllocateHWnd([&](win::HWND, win::UINT, win::WPARAM, win::LPARAM) {
    ++handled;
    return win::LRESULT(0);
  });
  for (auto _ : state) {
    // The whole batch is queued before one pump handles it, so the argument 64 shows the cost with
    // a filled queue and the argument 1 the cost of a lone message.
    for (int i = 0; i < batch; ++i) win::PostMessage(w, win::WM_APP + 1, i, 0);
    benchmark::DoNotOptimize(win::PumpMessages());
  }
  win::DeallocateHWnd(w);
  // Counting handled messages rather than passes makes the two batch sizes comparable per message.
  state.SetItemsProcessed(handled);
}
BENCHMARK(BM_PostAndPump)->Arg(1)->Arg(64);

}  // namespace

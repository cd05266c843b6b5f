#include "module/StopWatch.h"

#include "vcl/SysUtils.h"
#include "win/clock.h"

TStopWatch::TStopWatch(bool StartNow) {
  win::LARGE_INTEGER f{};
  HighResolution = win::QueryPerformanceFrequency(&f) != 0 && f.QuadPart > 0;
  Frequency = HighResolution ? f.QuadPart : 1000;
  if (StartNow) Start();
}

TStopWatch::~TStopWatch() = default;

int64_t TStopWatch::ReadCount() const {
  if (HighResolution) {
    win::LARGE_INTEGER c{};
    win::QueryPerformanceCounter(&c);
    return c.QuadPart;
  }
  // Without a counter: the millisecond part of the current time of day.
  win::SYSTEMTIME st{};
  win::GetLocalTime(&st);
  return st.wMilliseconds;
}

void TStopWatch::Start() {
  StartCount = ReadCount();
  Running = true;
}

void TStopWatch::Stop() {
  StopCount = ReadCount();
  Running = false;
}

int64_t TStopWatch::ElapsedMilliseconds() const {
  const int64_t delta = StopCount - StartCount;
  // Split so that the product cannot overflow for long runs; same result as delta * 1000 / f.
  return delta / Frequency * 1000 + delta % Frequency * 1000 / Frequency;
}

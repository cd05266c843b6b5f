// The busy-loop pacing between programming frames.
#include <cstdlib>

#include "mainwindow/MainForm.h"
#include "module/StopWatch.h"
#include "win/clock.h"

namespace {

// The pacing loop's counter lives in memory the optimiser must keep, so the loop is not folded.
// Every 1024th step reads the high-resolution counter: the loop then takes time on a virtual
// clock too (each read moves it on), and on a real one it costs the same in calibration and use.
void CountDown(int32_t steps) {
  volatile int32_t left = steps;
  win::LARGE_INTEGER sink{};
  while (left > 0) {
    left = left - 1;
    if ((left & 1023) == 0) win::QueryPerformanceCounter(&sink);
  }
}

}  // namespace

int64_t TfrmMain::TimeCountdown(int32_t Steps) {
  TStopWatch watch(true);
  CountDown(Steps);
  watch.Stop();
  return watch.ElapsedMilliseconds();
}

void TfrmMain::CalibratePacing() {
  int32_t count = 400000;
  while (TimeCountdown(count) == 0) count += 200000;
  PacingCount = count / 4;
}

void TfrmMain::ComputeFramePacing() {
  const std::string text = ecbBitRate->Text();
  int32_t rate = 0;
  size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && rate < 100000)
    rate = rate * 10 + (text[i++] - '0');
  if (i == 0 || rate == 0) rate = 500;
  FramePacing = rate == 1000 ? PacingCount / 2 : (500 / rate) * PacingCount;
  if (CurrentAdapterType == orv::kAdapterLoggerPassThru) FramePacing *= 4;
  if (CurrentAdapterType == orv::kAdapterJ2534) FramePacing *= 3;
}

// Elapsed-time meter on the process's high-resolution counter.
#pragma once

#include <cstdint>

#include "vcl/System.h"

class TStopWatch : public vcl::TObject {
 public:
  explicit TStopWatch(bool StartNow = false);
  ~TStopWatch() override;
  void Start();
  void Stop();
  // (StopCount - StartCount) x 1000 div Frequency.
  int64_t ElapsedMilliseconds() const;

  int64_t Frequency = 1000;  // counts per second
  bool Running = false;
  bool HighResolution = false;  // the performance counter exists
  int64_t StartCount = 0;
  int64_t StopCount = 0;

 private:
  int64_t ReadCount() const;
};

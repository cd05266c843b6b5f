// Internal: how often the queue driver brings the screen in line with the model (Loop.cpp).
// A sync repaints every painted control of every window in software; on a large window that
// takes far longer than the 10 to 20 ms device-polling timers, so syncing after every pump
// would leave the timers (and the frames they read) almost no time. The pacer lets a sync
// through at most once per interval, counted from the end of the previous one, and says how
// long the loop may wait before the held-back sync is due.
#pragma once

#include <cstdint>

namespace vclqt {

class TScreenPacer {
 public:
  explicit TScreenPacer(int64_t IntervalMs) : interval_(IntervalMs) {}

  // The model ran (a pump, a model loop's step, a user action): the screen may be behind it.
  void ModelRan() { modelRan_ = true; }
  // True when a sync may run now; else the sync is held back and Pending() is set. Without the
  // model running since the last sync there is nothing to bring in line: no sync, none held
  // back (an idle program does not repaint every interval).
  bool Due(int64_t NowMs) {
    if (!synced_) return true;
    if (!modelRan_) return false;
    if (NowMs - lastEnd_ >= interval_) return true;
    pending_ = true;
    return false;
  }
  // The sync that Due allowed ended at NowMs.
  void Done(int64_t NowMs) {
    synced_ = true;
    lastEnd_ = NowMs;
    pending_ = false;
    modelRan_ = false;
  }
  bool Pending() const { return pending_; }
  // Milliseconds until a held-back sync is due (0 when due now); -1 when none is held back.
  int64_t WaitMs(int64_t NowMs) const {
    if (!pending_) return -1;
    const int64_t left = lastEnd_ + interval_ - NowMs;
    return left > 0 ? left : 0;
  }

 private:
  int64_t interval_;
  int64_t lastEnd_ = 0;
  bool synced_ = false;
  bool pending_ = false;
  bool modelRan_ = false;
};

}  // namespace vclqt

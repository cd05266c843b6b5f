// Work on consecutive ranges of a recording's data blocks by several threads, merged in order.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "viewer/recording/CUnitDVUtils.h"

namespace yvd {

// Threads for a pass over the data blocks: Wanted, or one per core (at most 8) when 0 or less.
inline int PassThreadCount(int Wanted) {
  if (Wanted > 0) return Wanted;
  return static_cast<int>(std::min(TdvUtils::UsableCores(), 8u));
}

// Runs Work(Worker, Range, Result) for the ranges 0 .. Count-1 on up to Workers threads (Worker is
// the thread's number, for state of its own) and Merge(Range, Result) on the calling thread in
// range order, as soon as each range is done. Results holds the slots of the ranges under way
// (range r uses slot r % size): a range is started only when its slot has been merged. An exception
// of a worker stops the others and is raised again here; every thread is joined before this
// returns, also when Merge raises.
template <class TResult, class TWork, class TMerge>
void RunRangesInOrder(int64_t Count, int Workers, std::vector<TResult>& Results, TWork&& Work,
                      TMerge&& Merge) {
  const auto window = static_cast<int64_t>(Results.size());
  std::vector<char> done(Results.size(), 0);
  std::mutex lock;
  std::condition_variable ready, room;
  int64_t next = 0, merged = 0;
  bool stop = false;
  std::exception_ptr failure;
  const auto run = [&](int Worker) {
    for (;;) {
      int64_t r;
      {
        std::unique_lock<std::mutex> g(lock);
        room.wait(g, [&] { return stop || next >= Count || next < merged + window; });
        if (stop || next >= Count) return;
        r = next++;
      }
      const auto slot = static_cast<size_t>(r % window);
      try {
        Work(Worker, r, Results[slot]);
      } catch (...) {
        std::lock_guard<std::mutex> g(lock);
        if (!failure) failure = std::current_exception();
        stop = true;
      }
      {
        std::lock_guard<std::mutex> g(lock);
        done[slot] = 1;
      }
      ready.notify_one();  // only the calling thread waits for it
    }
  };
  struct TJoin {
    std::vector<std::thread> Threads;
    std::mutex& Lock;
    bool& Stop;
    std::condition_variable& Room;
    ~TJoin() {
      {
        std::lock_guard<std::mutex> g(Lock);
        Stop = true;
      }
      Room.notify_all();
      for (auto& t : Threads) t.join();
    }
  } join{{}, lock, stop, room};
  const int64_t threads = std::min<int64_t>(Workers, Count);
  for (int w = 0; w < threads; ++w) join.Threads.emplace_back(run, w);
  for (int64_t r = 0; r < Count; ++r) {
    const auto slot = static_cast<size_t>(r % window);
    {
      std::unique_lock<std::mutex> g(lock);
      ready.wait(g, [&] { return done[slot] || stop; });
      if (failure) std::rethrow_exception(failure);
      if (!done[slot]) return;
      done[slot] = 0;
    }
    Merge(r, Results[slot]);
    {
      std::lock_guard<std::mutex> g(lock);
      merged = r + 1;
    }
    room.notify_one();  // room for one more range
  }
}

}  // namespace yvd

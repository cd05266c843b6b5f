// Laps a test gives the scope frame's lap mode in place of a track overlay's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "viewer/scope/ScopeLaps.h"

namespace lapstest {

// Laps a test gives: times in ms, one metre per ms along every lap.
struct TestLaps : IScopeLaps {
  TTrackLaps List;
  // Set does not call this; a test that wants the frame to notice new laps calls it itself.
  std::function<void()> Changed;
  // Replaces all laps. The pair 1000, 5000 gives length 4000 and one sector crossing at 1010. An
  // end before its start would wrap, as the times are unsigned.
  void Set(std::vector<std::pair<uint32_t, uint32_t>> Times) {
    List.clear();
    for (auto [s, e] : Times) {
      TTrackLap l;
      l.StartTime = s;
      l.EndTime = e;
      l.LapLength = e - s;
      l.SectorCrossings = {s + 10};
      List.push_back(l);
    }
  }
  const TTrackLaps& Laps() const override { return List; }
  double ToMs(double Units) const override { return Units; }
  // Time counts from the lap's start and stops at its length: 4500 in a lap of 4000 gives 4000.
  double LapDistanceAt(int Lap, uint32_t Time) const override {
    return std::min<double>(Time, List[Lap].LapLength);
  }
  uint32_t LapTimeAtDistance(int, double Metres) const override {
    return static_cast<uint32_t>(Metres);
  }
  // The times are in seconds here, unlike the milliseconds above: 2500 metres is 2.5.
  void DistanceToTimeRange(double& TimeFrom, double& TimeTo, double DistanceFrom,
                           double DistanceTo) const override {
    TimeFrom = DistanceFrom / 1000;
    TimeTo = DistanceTo / 1000;
  }
  void TimeToDistanceRange(double& DistanceFrom, double& DistanceTo, double TimeFrom,
                           double TimeTo) const override {
    DistanceFrom = TimeFrom * 1000;
    DistanceTo = TimeTo * 1000;
  }
  // 0 without laps, and so is the duration in seconds derived from it.
  double MaxLapLength() const override {
    double m = 0;
    for (const TTrackLap& l : List) m = std::max(m, l.LapLength);
    return m;
  }
  double MaxLapDuration() const override { return MaxLapLength() / 1000; }
  void SetOnLapsChanged(std::function<void()> Handler) override { Changed = std::move(Handler); }
};

}  // namespace lapstest

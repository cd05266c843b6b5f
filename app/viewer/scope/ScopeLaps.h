// The laps of a recording as the scope frame compares them: each lap's start and end in the
// source's recording units, its sector crossings, the distance along a lap and back, and a
// notification when the laps change. The track overlay is the source the frame uses.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// All bits set: a lap in which a point or marker is not crossed.
inline constexpr uint32_t kNotCrossed = 0xFFFFFFFFu;

struct TTrackLap {
  uint32_t StartTime = 0;
  uint32_t EndTime = 0;
  int32_t StartPoint = 0;
  double LapLength = 0;
  std::vector<uint32_t> SectorCrossings;
};
using TTrackLaps = std::vector<TTrackLap>;

class IScopeLaps {
 public:
  virtual ~IScopeLaps() = default;
  virtual const TTrackLaps& Laps() const = 0;
  // Recording units to milliseconds.
  virtual double ToMs(double Units) const = 0;
  // Metres along the track from the lap's start after Time (recording units since the start).
  virtual double LapDistanceAt(int Lap, uint32_t Time) const = 0;
  // Recording units since the lap's start at which the lap has run Metres.
  virtual uint32_t LapTimeAtDistance(int Lap, double Metres) const = 0;
  // Seconds of every lap spanning a distance range, and metres spanning a time range.
  virtual void DistanceToTimeRange(double& TimeFrom, double& TimeTo, double DistanceFrom,
                                   double DistanceTo) const = 0;
  virtual void TimeToDistanceRange(double& DistanceFrom, double& DistanceTo, double TimeFrom,
                                   double TimeTo) const = 0;
  // The longest lap in metres and in seconds (0 without laps).
  virtual double MaxLapLength() const = 0;
  virtual double MaxLapDuration() const = 0;
  // Handler called whenever the laps change (replaces the one set before).
  virtual void SetOnLapsChanged(std::function<void()> Handler) = 0;
};

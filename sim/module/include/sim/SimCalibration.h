// Calibration mode of the simulated module: command 240 (0 exit, 1 start, 2 write to flash,
// 3 delete a channel's points, 6 count a channel's points) and 241 (inquire a point), point data
// frames on 0x2F3 kept per channel, a flash copy that a power cycle returns to, and calibration
// sample frames on 992-1035 made from an input value and noise that a test sets. Faults on
// request: a stale point count, a channel that does not answer, the RTD type stored with points.
//
// The owner (SimModule) calls the hooks under its lock; the setters take the same lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "vbus/bus.h"
#include "win/sync.h"

namespace sim {

using CalFrame = std::array<uint8_t, 8>;

// One calibration point as the point data frame carried it.
struct SimCalPoint {
  std::array<uint8_t, 3> measured{};  // M0-M2
  std::array<uint8_t, 3> nominal{};   // N0-N2
  bool operator==(const SimCalPoint&) const = default;
};

class SimCalibration {
 public:
  static constexpr uint32_t kPointDataId = 0x2F3;
  static constexpr int kMaxPoints = 9;
  static constexpr int kChannelCount = 94;
  // Error codes of the calibration replies ([command, 255, code]).
  static constexpr uint8_t kErrCommand = 11;  // incorrect calibration command
  static constexpr uint8_t kErrChannel = 13;  // incorrect channel number
  static constexpr uint8_t kErrPoint = 14;    // incorrect number of calibration points

  SimCalibration(win::CRITICAL_SECTION& lock, int hwMajor, int hwMinor);

  // Sample identifier of a channel (992-1035), 0 for channels without one.
  static uint32_t SampleId(int channel);
  // Kind of a channel: 0 voltage, 1 thermocouple, 2 RTD, 4 none.
  static int ChannelKind(int channel);

  // --- set by tests ---------------------------------------------------------------------------
  // Channels that send samples and take points (default ADC0-7 and TC0-7).
  void SetChannels(std::vector<int> channels);
  // Input at a channel: millivolts for voltage, degrees Celsius for temperatures.
  void SetInput(int channel, double value);
  // Noise: each sample's code moves by a uniform amount of at most this many counts.
  void SetNoise(int channel, int32_t counts);
  void SetSamplePeriodUs(int64_t periodUs);
  // The count reply for the channel says at most this many points (-1 removes the fault).
  void SetStaleCount(int channel, int atMost);
  // The channel answers neither 240 nor 241.
  void SetSilentChannel(int channel, bool silent);
  // RTD type code the channel's points were taken with (0 Pt100, 1 Pt1000).
  void SetRtdType(int channel, uint8_t type);
  // Points as if written and flashed earlier.
  void LoadPoints(int channel, std::vector<SimCalPoint> points);

  bool Active() const;
  std::vector<SimCalPoint> Points(int channel) const;
  std::vector<SimCalPoint> FlashPoints(int channel) const;
  int FlashWrites() const;

  // --- hooks of the owner (called under its lock) ---------------------------------------------
  // A request 240 or 241; configuring: the module is in the configuration state.
  std::vector<CalFrame> HandleCommand(const CalFrame& r, uint8_t node, bool configuring,
                                      int64_t nowUs, bool& reschedule);
  void OnPointData(const vbus::Frame& f);
  // Appends the sample frames due by now and lowers next to the next due time.
  void Tick(int64_t nowUs, std::vector<vbus::Frame>& out, int64_t& next);
  // Power off and on: the flashed table returns, calibration mode ends.
  void PowerCycle();

 private:
  struct Channel {
    double input = 0;
    int32_t noise = 0;
    int staleAtMost = -1;
    bool silent = false;
    uint8_t rtdType = 0;
    std::vector<SimCalPoint> points, flash;
  };
  bool Exists(int channel) const;
  vbus::Frame MakeSample(int channel, Channel& ch, int64_t atUs);
  uint32_t NextRandom();

  win::CRITICAL_SECTION& lock_;
  double resolution_;
  std::vector<int> order_;  // channels that exist, in ascending order
  std::map<int, Channel> channels_;
  bool active_ = false;
  int64_t periodUs_ = 10000;
  int64_t nextUs_ = -1;
  uint32_t random_ = 0x2545F491;
  int flashWrites_ = 0;
};

}  // namespace sim

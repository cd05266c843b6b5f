// Extraction of a logger recording's signals into point-cache files (.ydd): per signal one file
// of (time in seconds, value) records, with an optional time window, per-signal correction
// rules, windows around logged events, a reduced sample rate and one file per event of the
// vehicle structure.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "viewer/recording/CUnitYVDRoot.h"

struct TdvExportExtractSettings;
struct TyddExtractedFile;
struct TyvdSignalTabPointInfo;

// A filter on one signal's values (NaN: that test is off). RunningSum, AcceptedCount and the
// previous sample are working fields that start at 0.
struct TdvCorrectionRule {
  uint16_t ItemHandle = 0;
  double LowerLimit = std::numeric_limits<double>::quiet_NaN();
  double DeviationFactor = std::numeric_limits<double>::quiet_NaN();
  double MaxSlope = std::numeric_limits<double>::quiet_NaN();  // per second
  double SlopeDamping = std::numeric_limits<double>::quiet_NaN();
  bool Averaging = false;
  double RunningSum = 0;
  int32_t AcceptedCount = 0;
  double PreviousValue = 0, PreviousTime = 0;
};

// Applies Rule to the value of a sample at Time (seconds); Stats are the signal's statistics of
// the current tab (for the deviation test). False rejects the sample; Value may be changed.
bool ApplyCorrectionRule(TdvCorrectionRule& Rule, const TyvdSignalTabPointInfo* Stats, double Time,
                         double& Value);

// Sample-rate reduction of one signal: within each period only the last sample is kept, and a
// sample that crosses into a later period is written together with the kept one.
class TdvRateReducer {
 public:
  struct TSample {
    int64_t Time;  // ticks
    double Value;
    uint8_t Raw[8];
  };
  // Period < 1: every sample passes.
  TdvRateReducer(int64_t Period, bool TickScaling) : FPeriod(Period), FTickScaling(TickScaling) {}
  // The samples to write now (0, 1 or 2, in time order).
  int Offer(const TSample& Sample, TSample Out[2]);
  // At the end of the data: the sample still kept for its period, if any (then none is kept).
  bool TakePending(TSample& Out);

 private:
  int64_t NextBoundary() const;
  int64_t FPeriod;
  bool FTickScaling;
  bool FStarted = false, FPending = false;
  int64_t FLast = 0;
  TSample FPendingSample{};
};

// The windows (ticks from the tab start, merged) around the event occurrences of every tab;
// Before and After are seconds converted with the recording's tick rate.
TyvdFileTimeRanges BuildExtractionWindows(const TyvdRoot& Root,
                                          const std::vector<TdvrcTriggerArea>& Areas);

// Extracts the signals of Settings.Handles (0: the GPS position signal; SignalOf finds the
// others, null skips the handle) of Settings.Tab (-1: every tab, joined with the tab gap) and,
// when asked, one file per event. Appends the files to Files (signals in handle order, then
// events). False when a file cannot be written (the files of this call are then removed).
bool ExtractYvdRoot(TyvdRoot& Root, const TdvExportExtractSettings& Settings,
                    const std::function<TyvdSignal*(uint16_t Handle)>& SignalOf,
                    std::vector<TyddExtractedFile>& Files);

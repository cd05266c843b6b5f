// What loading CSV and MAT files back into a scope needs of the scope: its list of data files,
// its output pins (one per column or channel of a file), its load progress bar and the refresh
// after loading. The scope frame implements it; tests script it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One output pin a loaded column or channel becomes.
class TScopeDataPin {
 public:
  virtual ~TScopeDataPin() = default;
  virtual void AddSample(double Time, double Value) = 0;
  std::string ItemLabel, ItemUnits, FromFile;
  int32_t Handle = 0, TypeTag = 0;
  double Minimum = 0, Maximum = 0;
  int32_t UseCount = 0;
};

class IScopeDataTarget {
 public:
  virtual ~IScopeDataTarget() = default;
  virtual std::vector<std::string> DataFiles() const = 0;
  virtual bool ShowPoints() const = 0;
  virtual void SetShowPoints(bool Value) = 0;
  // Unchecks the scope's show-points action (a load too slow to draw points).
  virtual void UncheckShowPoints() = 0;
  // Before the files: the chart's undo-zoom handler is remembered and removed, the hourglass
  // shown. After them (also after a failure): the handler is put back, the scope updates its
  // empty items, item grid, controls and axes, turns separate mode on, refreshes the chart,
  // resets the horizontal zoom, scales its pin axes and restores the cursor.
  virtual void BeginLoad() = 0;
  virtual void EndLoad() = 0;

  virtual int32_t PinCount() const = 0;
  virtual TScopeDataPin* PinAt(int32_t Index) = 0;  // null past the list
  // A new output pin (owned by the scope frame, or by the chart when OwnedByChart).
  virtual TScopeDataPin* NewPin(bool OwnedByChart) = 0;
  virtual void AppendPin(TScopeDataPin* Pin) = 0;
  // A sample of channel Channel of the scope's PIN set (pins handed to a loaded-pin callback).
  virtual void AppendChannelSample(int32_t Channel, double Time, double Value) = 0;

  virtual void SetChartVisible(bool Visible) = 0;
  // Connects the scope's pins to the chart: the channel limit reached, or -1.
  virtual int32_t ConnectPins() = 0;

  // The scope's load progress bar (maximum 100).
  virtual bool ProgressBarVisible() const = 0;
  virtual int32_t ProgressBarPosition() const = 0;
  virtual void SetProgressBarPosition(int32_t Position) = 0;
  // Shows the bar at Position: 25 high, centred vertically, half the panel wide at a quarter of
  // its width; the chart is hidden.
  virtual void ShowProgressBar(int32_t Position) = 0;
  virtual void HideProgressBar() = 0;
  virtual bool AllowsLoadProgress() const = 0;
  // Tick count (ms) at which the current file's load started.
  uint32_t LoadStartTime = 0;
};

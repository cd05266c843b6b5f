// The Calibration page's noise-tolerance controls: two edits (green and orange) with four step
// buttons and Default, in millivolts for voltage channels and degrees Celsius for
// thermocouples. The values live in the calibration manager; the form copies Green, Orange,
// Decimals and Suffix into its edits whenever OnChanged fires.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "calibration/CalibrationManager.h"

class TCalToleranceControls {
 public:
  explicit TCalToleranceControls(TCalibrationManager& Manager) : manager_(Manager) {
    SetToleranceMode(0);
  }

  // 1: thermocouples (step 0.1, one decimal, " C"); any other value: voltage (step 5, no
  // decimals, " mV"). The edits show the manager's tolerances of the mode.
  void SetToleranceMode(uint8_t Mode);
  uint8_t Mode() const { return mode_; }
  double Step() const { return mode_ == 1 ? 0.1 : 5.0; }

  // Each button changes its edit within the limits and hands it to the manager.
  void GreenUp();
  void GreenDown();
  void OrangeUp();
  void OrangeDown();
  void Default();
  // The value typed into an edit goes to the manager by the current mode.
  void StoreGreen(double Value);
  void StoreOrange(double Value);

  double Green = 0, Orange = 0;
  int Decimals = 0;
  std::string Suffix;
  std::function<void()> OnChanged;

 private:
  void StoreGreen();
  void StoreOrange();
  void Changed() {
    if (OnChanged) OnChanged();
  }
  TCalibrationManager& manager_;
  uint8_t mode_ = 0;
};

// A correction rule of a YVD item: inside [FromTime, ToTime] (seconds) a value becomes a
// constant (Kind 1), a rational function (A * v + B) / (C * v + D) (Kind 2) or a table lookup
// with linear interpolation and extrapolation (Kind 3); other kinds leave it as it is. The
// converter's ApplyConversionRule evaluates it for the scope's drawn values.
#pragma once

#include <cstdint>
#include <vector>

struct TConversionRule {
  double FromTime = 0, ToTime = 0;
  uint8_t Kind = 0;
  double Constant = 0;
  double A = 0, B = 0, C = 0, D = 0;
  std::vector<double> Inputs, Outputs;
};

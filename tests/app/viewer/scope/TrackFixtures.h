// Test-side GPS courses for the track overlay, written as MDF ("Lunvar GPS") and YVD (GPS
// position frames, 1000 us tick) recordings.
//
// Positions lie on a grid of eighth steps around 48 deg N 11 deg E: a step is 64 quanta of
// 0.0001' of latitude northward or 96 quanta of longitude eastward (about 11.9 m either way).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "YvdFixtureWriter.h"

namespace trackfx {

using Fix = yvdtest::GpsFix;

// The position East8 / 8 steps east and North8 / 8 steps north of 48 deg N 11 deg E.
std::array<uint8_t, 8> At(int64_t East8, int64_t North8);

// The circuit: a rectangle of 25.125 steps east-west and 50 steps north-south, driven clockwise
// one step per 500 ms from the middle of the west side northward; 511 points from 1000 ms. A lap
// is 150.25 steps (75.125 s), so every later lap passes a point a quarter step further on.
std::vector<Fix> Circuit(int Points = 511);
// An L of 40 steps north then 40 east, one step per 500 ms from 1000 ms: passed once.
std::vector<Fix> OpenCourse();
// A pit lane of 20 steps eastward into the middle of the circuit's west side, then two laps.
std::vector<Fix> PitLaneStart();

// One data group of the GPS channel and a numeric "Speed", times in seconds (ms / 1000).
void WriteMdf(const std::string& FileName, const std::vector<Fix>& Fixes);
// One tab of GPS position frames at handle 0xE0FF (read with the fixed GPS handle), after a
// message of the recording's item at 0 ms that starts the tab.
void WriteYvd(const std::string& FileName, const std::vector<Fix>& Fixes);

}  // namespace trackfx

// GPS position messages for the scope's map tests, put into recordings of the YVD fixture
// writer (with a vehicle structure that has a GPS module, read with the fixed GPS handle).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "YvdFixtureWriter.h"

namespace gpstest {

// Degrees byte, minutes byte (bit 7: south or west), hundredths and ten-thousandths of minutes.
inline void EncodeCoordinate(double Degrees, uint8_t* Out) {
  const double a = std::fabs(Degrees);
  int deg = static_cast<int>(a);
  long tenThousandths = std::lround((a - deg) * 60 * 10000);
  if (tenThousandths >= 600000) ++deg, tenThousandths -= 600000;
  const int minutes = static_cast<int>(tenThousandths / 10000);
  const int rest = static_cast<int>(tenThousandths % 10000);
  Out[0] = static_cast<uint8_t>(deg);
  Out[1] = static_cast<uint8_t>(minutes | (Degrees < 0 ? 0x80 : 0));
  Out[2] = static_cast<uint8_t>(rest / 100);
  Out[3] = static_cast<uint8_t>(rest % 100);
}

inline std::array<uint8_t, 8> Position(double Latitude, double Longitude) {
  std::array<uint8_t, 8> d{};
  EncodeCoordinate(Latitude, d.data());
  EncodeCoordinate(Longitude, d.data() + 4);
  return d;
}

struct Fix {
  uint32_t Time;  // ticks (ms) from the tab start
  double Latitude, Longitude;
};

// The position messages (handle 0xE0FF) of Fixes.
inline std::vector<yvdtest::Slot> PositionSlots(const std::vector<Fix>& Fixes) {
  std::vector<yvdtest::Slot> slots;
  for (const Fix& f : Fixes)
    slots.push_back(yvdtest::SlotOf(0xE0FF, f.Time, Position(f.Latitude, f.Longitude)));
  return slots;
}

// The position messages of Fixes, 34 to a block.
inline yvdtest::Tab GpsTab(const std::vector<Fix>& Fixes) {
  const std::vector<yvdtest::Slot> slots = PositionSlots(Fixes);
  yvdtest::Tab t;
  for (size_t i = 0; i < slots.size(); i += 34)
    t.blocks.emplace_back(
        slots.begin() + static_cast<std::ptrdiff_t>(i),
        slots.begin() + static_cast<std::ptrdiff_t>(std::min(i + 34, slots.size())));
  return t;
}

// N positions on a loop around (Latitude, Longitude), Step ms apart, each distinct at six
// decimals.
inline std::vector<Fix> Loop(int N, uint32_t Step = 200, double Latitude = 48.5,
                             double Longitude = 11.25) {
  std::vector<Fix> f;
  for (int i = 0; i < N; ++i) {
    const double a = 2 * 3.14159265358979323846 * i / N;
    f.push_back({static_cast<uint32_t>(i) * Step, Latitude + 0.01 * std::sin(a),
                 Longitude + 0.015 * (1 - std::cos(a)) + 0.00001 * i});
  }
  return f;
}

}  // namespace gpstest

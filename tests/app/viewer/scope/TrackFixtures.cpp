#include "TrackFixtures.h"

#include "MdfFixtureWriter.h"

namespace trackfx {

std::array<uint8_t, 8> At(int64_t East8, int64_t North8) {
  return yvdtest::GpsPosition(48 * 600000 + 8 * North8, 11 * 600000 + 12 * East8);
}

namespace {

// The circuit position E eighths of a step along the lap from the middle of the west side.
std::array<uint8_t, 8> CircuitAt(int64_t E) {
  E %= 1202;
  if (E < 200) return At(0, 200 + E);
  if (E < 401) return At(E - 200, 400);
  if (E < 801) return At(201, 400 - (E - 401));
  if (E < 1002) return At(201 - (E - 801), 0);
  return At(0, E - 1002);
}

}  // namespace

std::vector<Fix> Circuit(int Points) {
  std::vector<Fix> f;
  for (uint32_t k = 0; k < static_cast<uint32_t>(Points); ++k)
    f.push_back({1000 + 500 * k, CircuitAt(8 * int64_t{k})});
  return f;
}

std::vector<Fix> OpenCourse() {
  std::vector<Fix> f;
  for (uint32_t k = 0; k <= 80; ++k)
    f.push_back({1000 + 500 * k, k <= 40 ? At(0, 8 * k) : At(8 * (k - 40), 320)});
  return f;
}

std::vector<Fix> PitLaneStart() {
  std::vector<Fix> f;
  uint32_t t = 1000;
  for (int64_t k = 20; k > 0; --k, t += 500) f.push_back({t, At(-8 * k, 200)});
  for (int64_t k = 0; k <= 300; ++k, t += 500) f.push_back({t, CircuitAt(8 * k)});
  return f;
}

void WriteMdf(const std::string& FileName, const std::vector<Fix>& Fixes) {
  std::vector<double> times;
  std::vector<std::array<uint8_t, 8>> positions;
  for (const Fix& x : Fixes) {
    times.push_back(x.time / 1000.0);
    positions.push_back(x.position);
  }
  mdffx::File file;
  mdffx::DataGroup dg;
  mdffx::Group g = mdffx::GpsGroup(times, positions);
  // A numeric channel beside the position, as a logger's recording has: 23.75 m/s throughout.
  g.RecordSize = 20;
  mdffx::Channel speed;
  speed.Name = "Speed";
  speed.StartBit = 128;
  speed.Bits = 32;
  speed.DataType = 2;
  g.Channels.push_back(speed);
  for (auto& r : g.Records) {
    r.resize(20, 0);
    mdffx::PutFloat(r, 16, 23.75f);
  }
  dg.Groups.push_back(g);
  file.DataGroups.push_back(dg);
  mdffx::Save(mdffx::Build(file), FileName);
}

void WriteYvd(const std::string& FileName, const std::vector<Fix>& Fixes) {
  yvdtest::Recording r;
  r.tabs = {yvdtest::GpsTab(Fixes)};
  // A message of the recording's item at 0 ms starts the tab, so GPS times read as written.
  yvdtest::Slot first;
  first.handle = r.items[0].messageHandle;
  r.tabs[0].blocks.insert(r.tabs[0].blocks.begin(), yvdtest::Block{first});
  yvdtest::WriteFile(FileName, r);
}

}  // namespace trackfx

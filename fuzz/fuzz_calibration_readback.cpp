// Module replies of arbitrary bytes into the calibration table's read-back and write: counts,
// point codes, RTD types and status bytes must never index past the points or the slots.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "calibration/CalibrationRun.h"
#include "win/clock.h"

namespace {

class FuzzLink : public TCalRunLink {
 public:
  FuzzLink(const uint8_t* Data, size_t Size) : data_(Data), size_(Size) {}
  bool Command(const TCalFrame& Request, int32_t, TCalFrame& Reply) override {
    if (at_ + 9 > size_) return false;
    const uint8_t* r = data_ + at_;
    at_ += 9;
    if (r[0] & 0x80) return false;  // no reply
    std::memcpy(Reply.data(), r + 1, 8);
    if (r[0] & 1) Reply[0] = Request[0];  // mostly the right command, to go deeper
    if (r[0] & 2) Reply[1] = 0;
    return true;
  }
  void PointData(const TCalFrame&) override {}
  void Status(const std::string&, const std::string&, uint8_t) override {}
  bool ChannelExists(int32_t Channel) override {
    return Channel < 20 || (Channel >= 86 && Channel < 90);
  }
  bool AskYesNo(const std::string&) override { return true; }
  int32_t SelectedRtdType(int32_t Slot) override { return Slot & 1; }
  bool CalibrationPageActive() override { return false; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

// The run's waits (point checks, retries) pass on the virtual clock.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  win::SetClockMode(win::ClockMode::Virtual);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCalibrationManager manager;
  manager.SetHWVersion(4, 3);
  FuzzLink link(data, size);
  TCalibrationRun run(manager, link, 1);
  run.ReadTable();
  run.WriteTable(false);
  manager.SortPointsForReport();
  return 0;
}

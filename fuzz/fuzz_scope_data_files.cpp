// The scope's data-file loaders on arbitrary file bytes: each input is loaded as a CSV file and
// as a MAT file into a scope stand-in that keeps the pins and counts their samples.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "viewer/export/RecordingConverter.h"
#include "viewer/recording/CUnitDVUtils.h"

namespace {

struct Pin : TScopeDataPin {
  size_t Samples = 0;
  void AddSample(double, double) override { ++Samples; }
};

class Scope : public IScopeDataTarget {
 public:
  std::vector<std::string> Files;
  std::vector<std::unique_ptr<Pin>> Made;
  std::vector<TScopeDataPin*> Pins;
  std::vector<std::string> DataFiles() const override { return Files; }
  bool ShowPoints() const override { return false; }
  void SetShowPoints(bool) override {}
  void UncheckShowPoints() override {}
  void BeginLoad() override {}
  void EndLoad() override {}
  int32_t PinCount() const override { return static_cast<int32_t>(Pins.size()); }
  TScopeDataPin* PinAt(int32_t I) override { return I >= 0 && I < PinCount() ? Pins[static_cast<size_t>(I)] : nullptr; }
  TScopeDataPin* NewPin(bool) override {
    Made.push_back(std::make_unique<Pin>());
    return Made.back().get();
  }
  void AppendPin(TScopeDataPin* P) override { Pins.push_back(P); }
  void AppendChannelSample(int32_t, double, double) override {}
  void SetChartVisible(bool) override {}
  int32_t ConnectPins() override { return -1; }
  bool ProgressBarVisible() const override { return false; }
  int32_t ProgressBarPosition() const override { return 0; }
  void SetProgressBarPosition(int32_t) override {}
  void ShowProgressBar(int32_t) override {}
  void HideProgressBar() override {}
  bool AllowsLoadProgress() const override { return false; }
};

std::string InputPath(const char* Ext) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/fuzz_scope_data_" + std::to_string(getpid()) + Ext;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GetDvUtils()->ErrorsEnabled = false;
  GetDvUtils()->WarningsEnabled = false;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const std::string csv = InputPath(".csv"), mat = InputPath(".mat");
  for (const std::string* path : {&csv, &mat}) {
    std::ofstream(*path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(Data),
                                                                    static_cast<std::streamsize>(Size));
  }
  TRecordingConverter conv(nullptr);
  Scope scope;
  scope.Files = {csv, mat};
  conv.LoadScopeDataFiles(scope, nullptr, nullptr, nullptr);
  // With a pin list the CSV columns look for their pins there.
  Pin listed;
  std::vector<TScopeDataPin*> list = {&listed};
  try {
    conv.LoadCsvIntoScope(csv, scope, [](void*, TScopeDataPin*) {}, nullptr, &list);
  } catch (const std::runtime_error&) {
    // A row time that is not a date-time in a file of date-time rows.
  }
  return 0;
}

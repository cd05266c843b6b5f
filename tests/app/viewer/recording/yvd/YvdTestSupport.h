// Shared set-up of the recording tests: a folder per test, an index folder, the viewer's message
// channels captured, and a reader.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VehicleStructureWriter.h"
#include "YvdFixtureWriter.h"
#include "process.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"

namespace yvdtest {

inline std::string ReadAll(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
inline void WriteAll(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

// A sorted recording of one tab with a few blocks of the default item.
inline Recording Simple(int Blocks = 2) {
  Recording r;
  r.tabs.push_back(TabOf(Blocks, 0x0101, 1000));
  return r;
}

class RecordingTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = orvtest::MakeTempDir("yvd");
    GetDvUtils()->OnError = [this](const std::string& t) { errors.push_back(t); };
    GetDvUtils()->OnWarning = [this](const std::string& t) { warnings.push_back(t); };
    GetDvUtils()->SetTempFolder(dir + "/temp");
    reader = std::make_unique<TYVDReader>();
    reader->SetIndexFolder(dir + "/Indexes");
  }
  void TearDown() override {
    reader.reset();
    GetDvUtils()->OnError = nullptr;
    GetDvUtils()->OnWarning = nullptr;
  }
  // Writes R as Name in the test folder and loads it.
  bool Load(const Recording& R, const std::string& Name = "rec.yvd") {
    path = dir + "/" + Name;
    WriteFile(path, R);
    return reader->LoadFile(path);
  }
  TyvdRoot* Root() const { return reader->GetFileCount() ? reader->GetFile(0) : nullptr; }
  // The first sample vehicle structure with a module of a GPS group (empty when none); the
  // reader is left without recordings.
  std::string GpsStructure() {
    std::string structure;
    for (const std::string& s : vstest::SampleStructures()) {
      reader->CloseAll();
      Recording probe = Simple(1);
      probe.structure = s;
      if (!Load(probe, "probe.yvd")) continue;
      for (const auto& m : Root()->FYVS->Structure().modules)
        if (m.daq_input_tag == 0x0A && m.gps_tag == 0x0A) structure = s;
      if (!structure.empty()) break;
    }
    reader->CloseAll();
    return structure;
  }

  std::string dir, path;
  std::vector<std::string> errors, warnings;
  std::unique_ptr<TYVDReader> reader;
};

}  // namespace yvdtest

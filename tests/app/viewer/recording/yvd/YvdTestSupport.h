// Shared set-up of the recording tests: a folder per test, an index folder, the viewer's message
// channels captured, and a reader.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "YvdFixtureWriter.h"
#include "process.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDReader.h"

namespace yvdtest {

inline std::string ReadAll(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
inline void WriteAll(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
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

  std::string dir, path;
  std::vector<std::string> errors, warnings;
  std::unique_ptr<TYVDReader> reader;
};

// A sorted recording of one tab with a few blocks of the default item.
inline Recording Simple(int Blocks = 2) {
  Recording r;
  r.tabs.push_back(TabOf(Blocks, 0x0101, 1000));
  return r;
}

}  // namespace yvdtest

// Shared fixture of the PIN tests: a temporary folder that is also the viewer's temp folder, a
// reader, the errors it reports and helpers to write and open fixture files.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "PinFixtureWriter.h"
#include "process.h"
#include "viewer/formats/OrvathPIN.h"

class PinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = orvtest::MakeTempDir("pin");
    TdvUtils* dv = GetDvUtils();
    SavedTemp = dv->GetTempFolderSetting();
    dv->SetTempFolder(Dir + "/tmp/");
    dv->OnError = [this](const std::string& t) { Errors.push_back(t); };
  }
  void TearDown() override {
    Reader.CloseAll();
    TdvUtils* dv = GetDvUtils();
    dv->OnError = nullptr;
    dv->SetTempFolder(SavedTemp);
  }
  std::string Write(const pinfx::File& F, const std::string& Name = "f.pin", size_t Cut = 0) {
    auto bytes = pinfx::Build(F);
    if (Cut > 0) bytes.resize(bytes.size() - Cut);
    const std::string path = Dir + "/" + Name;
    pinfx::Save(bytes, path);
    return path;
  }
  TPinRoot* Load(const pinfx::File& F, const std::string& Name = "f.pin", size_t Cut = 0) {
    return Reader.LoadFile(Write(F, Name, Cut));
  }
  // One channel of records at Times (values 1, 2, ...), with a physical value and RawSize bytes.
  static pinfx::File OneChannel(const std::vector<uint32_t>& Times, uint8_t RawSize = 2,
                                const std::string& Name = "Speed") {
    pinfx::File f;
    pinfx::Channel c;
    c.Name = Name;
    c.RawSize = RawSize;
    c.Records = pinfx::Records(Times, RawSize);
    f.Channels.push_back(c);
    return f;
  }
  struct Delivered {
    uint32_t Time;
    double Value;
  };
  // Range read of one channel through a set with the given time base.
  std::vector<Delivered> ReadRange(TPinChannel* C, uint32_t TimeBase, double Start, double End,
                                   int Points, bool FullPass = false) {
    std::vector<Delivered> out;
    std::unique_ptr<TPinSignalSet> set(Reader.NewSignalSet());
    set->Add(C);
    set->TimeBase = TimeBase;
    set->FullPass = FullPass;
    set->OnReadData = [&](TPinChannel*, int, uint32_t T, double V, const uint8_t*) {
      out.push_back({T, V});
    };
    set->ReadData(Points, Start, End);
    return out;
  }

  std::string Dir, SavedTemp;
  TPinReader Reader{nullptr};
  std::vector<std::string> Errors;
};

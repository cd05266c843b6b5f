// Shared fixture of the MDF tests: a temporary folder, a reader, the messages it reports and
// small helpers to write a fixture file and read values from it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "MdfFixtureWriter.h"
#include "process.h"
#include "viewer/formats/MDFReader.h"

class MdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = orvtest::MakeTempDir("mdf");
    TdvUtils* dv = GetDvUtils();
    dv->OnError = [this](const std::string& t) { Errors.push_back(t); };
    dv->OnWarning = [this](const std::string& t) { Warnings.push_back(t); };
    dv->OnInfo = [this](const std::string& t) { Infos.push_back(t); };
  }
  void TearDown() override {
    Reader.CloseAll();
    TdvUtils* dv = GetDvUtils();
    dv->OnError = nullptr;
    dv->OnWarning = nullptr;
    dv->OnInfo = nullptr;
  }

  std::string Write(const mdffx::File& F, const std::string& Name = "f.dat") {
    const std::string path = Dir + "/" + Name;
    mdffx::Save(mdffx::Build(F), path);
    return path;
  }
  // Loads the file; null when the reader refuses it.
  TmdfRoot* Load(const mdffx::File& F, const std::string& Name = "f.dat") {
    const std::string path = Write(F, Name);
    return Reader.LoadFile(path) ? Reader.FindFile(path) : nullptr;
  }
  // Value of channel C in record R (physical unless Raw); NaN when it cannot be read.
  static double Value(TmdfCN* C, uint32_t R, bool Raw = false) {
    if (C == nullptr || !C->SeekRecord(R) || !C->ReadValue(Raw)) return std::nan("");
    return static_cast<double>(C->CurrentValue);
  }
  static bool Has(const std::vector<std::string>& Texts, const std::string& Text) {
    for (auto& t : Texts)
      if (t == Text) return true;
    return false;
  }

  std::string Dir;
  TMDFReader Reader{nullptr};
  std::vector<std::string> Errors, Warnings, Infos;
};

// A file with one data group of one group: a time channel and Channel, one record per entry of
// Records (time i * 0.01 s in the first 8 bytes, Channel's bytes after them).
inline mdffx::File OneChannelFile(const mdffx::Channel& Channel,
                                  const std::vector<std::vector<uint8_t>>& Records,
                                  uint16_t Version = 330, uint16_t ByteOrder = 0) {
  size_t size = 8;
  for (auto& r : Records) size = std::max(size, 8 + r.size());
  mdffx::Group g;
  g.RecordSize = static_cast<uint16_t>(size);
  mdffx::Channel t;
  t.Name = "time";
  t.Type = 1;
  t.Bits = 64;
  t.DataType = 3;
  t.Rate = 0.01;
  g.Channels.push_back(t);
  mdffx::Channel c = Channel;
  c.StartBit = static_cast<uint16_t>(c.StartBit + 64);
  g.Channels.push_back(c);
  for (size_t i = 0; i < Records.size(); ++i) {
    std::vector<uint8_t> r(size, 0);
    mdffx::PutDouble(r, 0, i * 0.01, ByteOrder != 0);
    std::copy(Records[i].begin(), Records[i].end(), r.begin() + 8);
    g.Records.push_back(r);
  }
  mdffx::File f;
  f.Version = Version;
  f.ByteOrder = ByteOrder;
  mdffx::DataGroup dg;
  dg.Groups.push_back(g);
  f.DataGroups.push_back(dg);
  return f;
}

// Shared fixture of the container tests: a temporary folder, a reader, the messages it reports,
// container texts, value-cache files, and a binder that plays the scope's input handlers from
// in-memory series.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CCSWriter.h"
#include "viewer/formats/CSFormula.h"

namespace ccsfx {

inline const double NaN = std::nan("");

// A container: the prolog, CCS and CCS-BODY around Body.
std::string Doc(const std::string& Body);
void SaveText(const std::string& Path, const std::string& Text);
std::string LoadText(const std::string& Path);
// A value-cache file of (time in ms, value) records.
void WriteYcf(const std::string& Path, const std::vector<std::pair<uint32_t, double>>& Records);

// Samples of one input: the value at a time is that of the last sample at or before it.
struct Series {
  std::vector<double> Times;  // seconds
  std::vector<double> Values;
  double At(double Time) const;
};

// Plays the scope: fills inputs from series by reference (or computes a calculated signal of
// the same set), opens cache readers for the history methods, and gives sample times.
class Binder {
 public:
  explicit Binder(std::string Folder) : FFolder(std::move(Folder)) {}
  void Bind(TcsData* Signal);
  double Lookup(TcsItemRecord* Item, double Time, int16_t Group);

  std::map<std::string, Series> Items;
  std::vector<TcsData*> Signals;  // calculated signals reachable by name (kind 3)
  double Duration = 1.0;          // seconds of the one rate group
  int CacheFilesMade = 0;

 private:
  std::string FFolder;
};

class CcsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Write(const std::string& Text, const std::string& Name = "t.ccs");
  // Loads a container text; null when the reader refuses it.
  TcsRoot* Load(const std::string& Text, const std::string& Name = "t.ccs");

  std::string Dir;
  std::unique_ptr<TCCSReader> Reader = std::make_unique<TCCSReader>(nullptr);
  std::vector<std::string> Errors, Warnings, Infos;
};

}  // namespace ccsfx

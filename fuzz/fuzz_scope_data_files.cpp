// The scope's data-file loaders on arbitrary file bytes: each input is loaded as a CSV file and
// as a MAT file into a scope stand-in that keeps the pins and counts their samples.
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzSeeds.h"
#include "viewer/export/MatCodes.h"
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
  TScopeDataPin* PinAt(int32_t I) override {
    return I >= 0 && I < PinCount() ? Pins[static_cast<size_t>(I)] : nullptr;
  }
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
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/fuzz_scope_data_" +
         std::to_string(getpid()) + Ext;
}

// Level 5 MAT pieces, little-endian.
std::string U32(uint32_t V) { return std::string(reinterpret_cast<const char*>(&V), 4); }
std::string Element(uint32_t Type, const std::string& Data) {
  return U32(Type) + U32(static_cast<uint32_t>(Data.size())) + Data +
         std::string((8 - Data.size() % 8) % 8, '\0');
}
std::string Matrix(uint8_t Class, uint32_t Rows, uint32_t Columns, const std::string& Body) {
  using namespace matcodes;
  return Element(miMATRIX, Element(miUINT32, U32(Class) + U32(0)) +
                               Element(miINT32, U32(Rows) + U32(Columns)) + Element(miINT8, "") +
                               Body);
}
std::string DoubleScalar(double V) {
  const std::string bytes(reinterpret_cast<const char*>(&V), 8);
  return Matrix(matcodes::mxDOUBLE, 1, 1, Element(matcodes::miDOUBLE, bytes));
}
std::string Chars(const std::string& Text) {
  std::string utf16;
  for (char c : Text) utf16 += std::string{c, '\0'};
  return Matrix(matcodes::mxCHAR, 1, static_cast<uint32_t>(Text.size()),
                Element(matcodes::miUINT16, utf16));
}

// A structure-array MAT file of one channel of three samples at Rate (Hz).
std::string StructMatSeed(double Rate) {
  using namespace matcodes;
  std::string fields;
  for (const char* f : {"chnum", "chname", "samples", "samplerate", "basetime", "xtitle", "xunits",
                        "ytitle", "yunits", "data"})
    fields += std::string(f) + std::string(32 - std::strlen(f), '\0');
  std::string values;
  for (double v : {1.0, 2.0, 3.0}) values.append(reinterpret_cast<const char*>(&v), 8);
  const std::string body = U32((4u << 16) | miINT32) + U32(32) + Element(miINT8, fields) +
                           DoubleScalar(1) + Chars("Speed") + DoubleScalar(3) + DoubleScalar(Rate) +
                           DoubleScalar(0) + Chars("Time") + Chars("secs") + Chars("Data") +
                           Chars("km/h") + Matrix(mxDOUBLE, 1, 3, Element(miDOUBLE, values));
  std::string header(124, ' ');
  header += std::string("\0\x01IM", 4);
  return header + Matrix(mxSTRUCT, 1, 1, body);
}

// A file of other writers' elements: a two-column matrix of 64-bit integers, a UTF-8 text, and
// the structure seed's variable compressed (miCOMPRESSED elements are not padded).
std::string MixedMatSeed() {
  using namespace matcodes;
  std::string values;
  for (int64_t v : {0, 1, 10, 20}) values.append(reinterpret_cast<const char*>(&v), 8);
  const std::string inner = StructMatSeed(5).substr(128);
  std::string packed(compressBound(inner.size()), '\0');
  uLongf n = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &n,
           reinterpret_cast<const Bytef*>(inner.data()), inner.size());
  packed.resize(n);
  return StructMatSeed(5).substr(0, 128) + Matrix(14 /* mxINT64 */, 2, 2, Element(12, values)) +
         Matrix(mxCHAR, 1, 2, Element(16 /* miUTF8 */, "\xc3\xbc")) + U32(15) +
         U32(static_cast<uint32_t>(packed.size())) + packed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  GetDvUtils()->ErrorsEnabled = false;
  GetDvUtils()->WarningsEnabled = false;
  // CSV names with and without a handle and type tag after ";"; MAT channels with and without a
  // usable sample rate.
  AddSeedCorpus(argc, argv, "fuzz_scope_data_files.corpus",
                {"x\r\nTime,Speed;12;3,Speed;front,A;1;x\r\n,,,\r\n,,,\r\nsec,km/h,,\r\n"
                 "0,1,2,3\r\n0.5,4,,6\r\n",
                 StructMatSeed(10), StructMatSeed(0), MixedMatSeed()});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const std::string csv = InputPath(".csv"), mat = InputPath(".mat");
  for (const std::string* path : {&csv, &mat}) {
    std::ofstream(*path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  }
  TRecordingConverter conv(nullptr);
  Scope scope;
  scope.Files = {csv, mat};
  conv.LoadScopeDataFiles(scope, nullptr, nullptr, nullptr);
  // With a pin list the CSV columns look for their pins there.
  Pin listed;
  std::vector<TScopeDataPin*> list = {&listed};
  try {
    conv.LoadCsvIntoScope(
        csv, scope, [](void*, TScopeDataPin*) {}, nullptr, &list);
  } catch (const std::runtime_error&) {
    // A row time that is not a date-time in a file of date-time rows.
  }
  return 0;
}

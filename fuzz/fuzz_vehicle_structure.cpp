// Vehicle-structure parser on arbitrary bytes: no crash, hang or unbounded allocation. The
// structures of the test writer seed the corpus: they are written to the folder
// "fuzz_vehicle_structure.corpus" in the current folder, which is added to the command line.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzSeeds.h"
#include "VehicleStructureWriter.h"
#include "viewer/recording/CYVSFunctions.h"
#include "win/hooks.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Structures of newer versions show a warning box: answer it quietly.
  win::SetMessageBoxHook(
      [](win::HWND, const std::string&, const std::string&, win::UINT) { return win::IDOK; });
  std::vector<std::string> seeds = vstest::SampleStructures();
  for (uint32_t seed = 1; seed <= 40; ++seed) seeds.push_back(vstest::RandomStructure(seed).data);
  AddSeedCorpus(argc, argv, "fuzz_vehicle_structure.corpus", seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TYVSFunctions parser;
  Ttarget_vehicle_struct s;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (parser.ParseStructure(s, bytes)) {
    // A parsed tree is walked as its users walk it.
    std::string name, unit;
    for (const auto& m : s.modules)
      for (const auto& c : m.inst_monitor.channels)
        for (const auto& item : c.items) GetItemNameAndUnit(item.info, name, unit);
  }
  // The length field can be patched so that the check value gets past: fuzz the grammar too.
  if (size > 8) {
    std::string patched = bytes;
    const uint32_t len = static_cast<uint32_t>(patched.size());
    patched[0] = 0x0B;
    std::string head = patched.substr(0, 1);
    for (int i = 3; i >= 0; --i) head += static_cast<char>(len >> (8 * i));
    patched = head + patched.substr(5);
    if (patched.size() >= 8) {
      const uint32_t sum = SumByteCrcs(patched.data(), patched.size() - 4);
      for (int i = 0; i < 4; ++i)
        patched[patched.size() - 4 + static_cast<size_t>(i)] =
            static_cast<char>(sum >> (24 - 8 * i));
      parser.ParseStructure(s, patched);
    }
  }
  return 0;
}

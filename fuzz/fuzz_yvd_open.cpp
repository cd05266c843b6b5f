// Opening a logger recording from arbitrary bytes: every block length, count and offset comes
// from the input, and the open must end in success or a reported failure, never a crash, hang or
// unbounded allocation. Recordings of the test-side writer seed the corpus (folder
// "fuzz_yvd_open.corpus" in the current folder, added to the command line).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzSeeds.h"
#include "YvdFixtureWriter.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDReader.h"

namespace {

std::filesystem::path WorkDir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("fuzz_yvd_open." + std::to_string(::getpid()));
    std::filesystem::create_directories(d / "Indexes");
    return d;
  }();
  return dir;
}

std::vector<std::string> Seeds() {
  using namespace yvdtest;
  std::vector<std::string> out;
  Recording r;
  r.tabs = {TabOf(2, 0x0101, 1000), TabOf(1, 0x0101, 50)};
  out.push_back(Write(r));
  r.identification = 0x0B;
  r.broadcast = {{1, {{0x10, 2049, 0}, {0x20, 2050, 1}}, true}};
  r.events = {EventTable{1, 0, {{0, 1, {}, 5}}}, EventTable{2, 1, {{0, 2, {}, 6}}}, EventTable{3, 2, {}}};
  r.preTrigger = PreTrigger{1, false, {{8, 9, 10}}};
  out.push_back(Write(r));
  r.oldDaq = true;
  r.preTrigger.reset();
  r.events.clear();
  out.push_back(Write(r));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  AddSeedCorpus(argc, argv, "fuzz_yvd_open.corpus", Seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path dir = WorkDir();
  const std::string file = (dir / "input.yvd").string();
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  std::filesystem::remove(dir / "input.ydf");
  TYVDReader reader;
  reader.SetIndexFolder((dir / "Indexes").string());
  if (reader.LoadFile(file)) {
    TyvdRoot* root = reader.GetFile(0);
    for (auto& s : root->Signals) {
      TyvdMessagesReader* m = s->NewMessagesReader(0);
      TyvdSlot slot;
      double t;
      if (m->First())
        while (m->Next(slot, t)) {
        }
      s->FreeMessagesReader(m);
    }
  }
  reader.CloseAll();
  // Side files of this input must not be reused by the next one of equal size and age.
  std::filesystem::remove_all(dir / "Indexes");
  std::filesystem::create_directories(dir / "Indexes");
  return 0;
}

// Opening a logger recording from arbitrary bytes: every block length, count and offset comes
// from the input, and the open must end in success or a reported failure, never a crash, hang or
// unbounded allocation (nor make the working copy grow beyond what its rewrites may add).
// Unsorted inputs go through the first-open rewrites (moved block runs, sort by time in several
// runs, gap splitting), then every tab is read through a signal set. Recordings of the test-side
// writer, including hostile shapes at large counts and unsorted ones, seed the corpus (folder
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
    auto d =
        std::filesystem::temp_directory_path() / ("fuzz_yvd_open." + std::to_string(::getpid()));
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
  r.events = {EventTable{1, 0, {{0, 1, {}, 5}}}, EventTable{2, 1, {{0, 2, {}, 6}}},
              EventTable{3, 2, {}}};
  r.preTrigger = PreTrigger{1, false, {{8, 9, 10}}};
  out.push_back(Write(r));
  r.oldDaq = true;
  r.preTrigger.reset();
  r.events.clear();
  out.push_back(Write(r));
  // Hostile shapes at large counts: a pre-trigger buffer past the end of the file, a tab of
  // in-band DAQ definitions, thousands of small tables, and more signals x tabs than the file
  // size allows.
  Recording unroll;
  unroll.tabs = {TabOf(30, 0x0101, 1000)};
  unroll.preTrigger = PreTrigger{1, false, {{20, 22, 25}, {26, 27, 5000}}};
  out.push_back(Write(unroll));
  Recording definitions;
  definitions.tabs.emplace_back();
  for (int b = 0; b < 200; ++b) {
    Block block;
    for (int k = 0; k < 36; ++k) {
      Slot s;
      s.handle = 0x8888;
      const unsigned id = static_cast<unsigned>(b * 36 + k + 1);
      s.data = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0x01, 0x03, 0, 0, 0, 0};
      block.push_back(s);
    }
    definitions.tabs[0].blocks.push_back(block);
  }
  definitions.tabs.push_back(TabOf(2, 0x0101, 50));
  out.push_back(Write(definitions));
  Recording tables = Recording{};
  tables.tabs = {TabOf(2, 0x0101, 1000)};
  for (uint16_t n = 0; n < 5000; ++n) {
    tables.broadcast.push_back({n, {{0x100u + n, 2049, 0}}, true});
    EventTable t{3, n, {}};
    t.sizeOverride = 9;
    tables.events.push_back(t);
  }
  out.push_back(Write(tables));
  Recording wide;
  wide.items.clear();
  for (int i = 0; i < 255; ++i)
    wide.items.push_back(
        Item{static_cast<uint16_t>(i + 1), 0x0101, "I" + std::to_string(i), 0, 16, 0, true});
  for (int t = 0; t < 4000; ++t) wide.tabs.push_back(TabOf(1, 0x0101, 1000));
  out.push_back(Write(wide));
  // Unsorted recordings: every repair of the first open, and small shuffled ones.
  for (uint32_t seed = 1; seed <= 3; ++seed) out.push_back(Write(UnsortedRecording(seed)));
  Recording falling;
  falling.flags = 0x80;
  falling.tabs = {TabOf(3, 0x0101, 5000), TabOf(2, 0x0101, 10)};
  std::swap(falling.tabs[0].blocks[0], falling.tabs[0].blocks[2]);
  out.push_back(Write(falling));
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
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::filesystem::remove(dir / "input.ydf");
  GetDvUtils()->SetTempFolder((dir / "temp").string());
  TYVDReader reader;
  reader.SetIndexFolder((dir / "Indexes").string());
  // Both unroll rules, gap splitting and the separation of block runs get their share of the
  // inputs; the sort runs in pieces of a few blocks so that inputs exercise the merge of runs.
  reader.AllowEmptyBuffers = (size & 1) != 0;
  reader.UseGapToTabConvert = (size & 2) != 0;
  reader.AllowSeparateIncorrectBlocks = (size & 4) != 0;
  reader.UseFixedGPSHandle = (size & 8) != 0;
  reader.MaximumGapAllowed = 1000;
  // The statistics pass in ranges (two threads, as on a small machine) or in one sequential
  // pass; more threads only contend for the fuzzer's shared coverage tables.
  reader.PassThreads = (size & 16) != 0 ? 1 : 2;
  reader.FreePhysicalMemory = [] { return uint64_t{40} * 36 * 4; };
  reader.FreeDiskSpace = [](const std::string&) { return uint64_t{1} << 40; };
  reader.IsFixedDrive = [](const std::string&) { return true; };
  if (reader.LoadFile(file)) {
    TyvdRoot* root = reader.GetFile(0);
    auto set = reader.NewSignalSet();
    for (auto& s : root->Signals) set->Add(s.get());
    set->OnReadData = [](int, int, const std::vector<uint8_t>& raw, double) {
      if (raw.size() > 4096) __builtin_trap();
    };
    for (int t = 0; t < static_cast<int>(root->Tabs.size()) && t < 16; ++t) {
      set->SetTab(t);
      set->ReadData(2000, 0, -1);
    }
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
  // Whatever the open did to the working copy, it grew by no more than its rewrites may add: a
  // header in its current form, conflict tabs, and at worst a block for every slot when each
  // slot starts a tab of its own after a gap.
  std::error_code ec;
  const auto copied = std::filesystem::file_size(dir / "input.ydf", ec);
  if (!ec && copied > 40 * size + (1u << 20)) __builtin_trap();
  std::filesystem::remove_all(dir / "temp");
  // Side files of this input must not be reused by the next one of equal size and age.
  std::filesystem::remove_all(dir / "Indexes");
  std::filesystem::create_directories(dir / "Indexes");
  return 0;
}

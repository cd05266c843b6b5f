// Logger recordings, range reads and first opens of unsorted ones.
//
// BM_SequentialRead reads the 1 GB synthetic recording (100 items, one tab; ORV_YVD_BENCH_MB
// overrides the size) in 1 MiB pieces: the reference. BM_ReadData reads 1, 10 and 100 of its
// signals at 2000 points over the full range and over a 1 % window; bytes/s counts the bytes of
// the window read.
//
// BM_FirstOpenShuffled opens a shuffled, unsorted recording of the same size from scratch (working
// copy, run separation, index, statistics, sort, index and statistics again), with the machine's
// free memory and with a memory figure that forces runs of 360,000 slots; counters give the
// seconds of each pass in order, the peak resident memory and the peak temporary disk use.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "YvdFixtureWriter.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDReader.h"

namespace {

namespace fs = std::filesystem;

int64_t Size() {
  const char* mb = std::getenv("ORV_YVD_BENCH_MB");
  return (mb ? std::atoll(mb) : 1024) * 1024 * 1024;
}

struct Opened {
  fs::path dir, recording;
  int64_t size = 0;
  std::unique_ptr<TYVDReader> reader;
};

Opened& Sorted() {
  static Opened o = [] {
    Opened out;
    out.dir = fs::temp_directory_path() / "bench_yvd_signalset";
    fs::create_directories(out.dir);
    out.recording = out.dir / "hundred.yvd";
    const int64_t size = Size();
    if (!fs::exists(out.recording) ||
        static_cast<int64_t>(fs::file_size(out.recording)) < size - 4096) {
      yvdtest::LargeShape shape;
      shape.Items = 100;
      yvdtest::WriteLarge(out.recording.string(), size, 1, shape);
    }
    out.size = static_cast<int64_t>(fs::file_size(out.recording));
    out.reader = std::make_unique<TYVDReader>();
    out.reader->SetIndexFolder((out.dir / "Indexes").string());
    if (!out.reader->LoadFile(out.recording.string())) std::abort();
    out.reader->GetFile(0)->SetTab(0);
    return out;
  }();
  return o;
}

void BM_SequentialRead(benchmark::State& state) {
  const Opened& o = Sorted();
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    std::ifstream in(o.recording, std::ios::binary);
    int64_t total = 0;
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
      total += in.gcount();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * o.size);
}

// Arguments: signal count, window in percent of the tab.
void BM_ReadData(benchmark::State& state) {
  Opened& o = Sorted();
  TyvdRoot* root = o.reader->GetFile(0);
  auto set = o.reader->NewSignalSet();
  for (int i = 0; i < state.range(0); ++i) set->Add(root->Signals[static_cast<size_t>(i)].get());
  int64_t samples = 0;
  set->OnReadData = [&](int, int, const std::vector<uint8_t>&, double) { ++samples; };
  const double duration = root->TicksToMs(root->Tabs[0].Duration) / 1000;
  const double span = duration * static_cast<double>(state.range(1)) / 100;
  const double start = (duration - span) / 2;
  for (auto _ : state) set->ReadData(2000, start, state.range(1) == 100 ? -1 : start + span);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(static_cast<double>(o.size) * state.range(1) / 100));
  state.counters["samples"] =
      static_cast<double>(samples) / static_cast<double>(state.iterations());
}

int64_t FolderBytes(const fs::path& Dir) {
  int64_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Dir, ec))
    if (e.is_regular_file(ec)) total += static_cast<int64_t>(e.file_size(ec));
  return total;
}

// Argument: 0 the machine's free memory, 1 runs of 360,000 slots.
void BM_FirstOpenShuffled(benchmark::State& state) {
  static const fs::path dir = fs::temp_directory_path() / "bench_yvd_shuffled";
  static const fs::path recording = [] {
    fs::create_directories(dir);
    const fs::path p = dir / "shuffled.yvd";
    if (!fs::exists(p) || static_cast<int64_t>(fs::file_size(p)) < Size() - 4096) {
      yvdtest::LargeShape shape;
      shape.Items = 10;
      shape.Shuffled = true;
      yvdtest::WriteLarge(p.string(), Size(), 4, shape);
    }
    return p;
  }();
  const fs::path temp = dir / "temp";
  const int64_t size = static_cast<int64_t>(fs::file_size(recording));
  std::vector<std::pair<std::string, double>> phases;
  int64_t peakTemp = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(fs::path(recording).replace_extension(".ydf"));
    fs::remove_all(dir / "Indexes");
    fs::remove_all(temp);
    fs::create_directories(temp);
    GetDvUtils()->SetTempFolder(temp.string());
    TYVDReader reader;
    reader.SetIndexFolder((dir / "Indexes").string());
    if (state.range(0) == 1)
      reader.FreePhysicalMemory = [] { return uint64_t{40} * 360000 / 6 * 10; };
    phases.clear();
    auto mark = std::chrono::steady_clock::now();
    const auto lap = [&](const std::string& Name) {
      const auto now = std::chrono::steady_clock::now();
      phases.emplace_back(Name, std::chrono::duration<double>(now - mark).count());
      mark = now;
    };
    std::string current = "copy";
    reader.OnYvdIndexingStart = [&](TyvdRoot*, const std::string& Text) {
      lap(current);
      current = Text.substr(0, Text.find(' '));
    };
    reader.OnYvdIndexingEnd = [&] {
      lap(current);
      current = "other";
    };
    int64_t calls = 0;
    reader.OnYvdIndexing = [&] {
      if (++calls % 65536 == 0) peakTemp = std::max(peakTemp, FolderBytes(temp));
    };
    state.ResumeTiming();
    if (!reader.LoadFile(recording.string())) state.SkipWithError("open failed");
    state.PauseTiming();
    lap(current);
    reader.CloseAll();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * size);
  for (size_t i = 0; i < phases.size(); ++i)
    state.counters[std::to_string(i) + " " + phases[i].first + " s"] = phases[i].second;
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak RSS MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.counters["peak temp MB"] = static_cast<double>(peakTemp) / (1 << 20);
}

BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadData)
    ->ArgsProduct({{1, 10, 100}, {100, 1}})
    ->ArgNames({"signals", "percent"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_FirstOpenShuffled)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("manyruns")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

// Opening a 1 GB synthetic logger recording: a plain sequential read of the file for reference,
// the first open (working copy, index and tab statistics) and the reopen that reuses them.
// ORV_YVD_BENCH_MB overrides the size; ORV_YVD_THREADS sets the reader's PassThreads (1: the
// single sequential pass).
//
// BM_ShapedFirstOpen opens 100 MB recordings (ORV_YVD_SHAPED_MB overrides) of three shapes: plain,
// a first tab made wholly of in-band DAQ definitions, and 100,000 small broadcast and event
// tables in the header; the hostile shapes should stay within twice the plain one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "YvdFixtureWriter.h"
#include "viewer/recording/CUnitYVDReader.h"

namespace {

namespace fs = std::filesystem;

struct Files {
  fs::path dir, recording;
  int64_t size = 0;
};

const Files& Recording() {
  static const Files f = [] {
    Files out;
    out.dir = fs::temp_directory_path() / "bench_yvd_open";
    fs::create_directories(out.dir);
    const char* mb = std::getenv("ORV_YVD_BENCH_MB");
    const int64_t size = (mb ? std::atoll(mb) : 1024) * 1024 * 1024;
    out.recording = out.dir / "synthetic.yvd";
    if (!fs::exists(out.recording) ||
        static_cast<int64_t>(fs::file_size(out.recording)) < size - 4096)
      yvdtest::WriteLarge(out.recording.string(), size, 4);
    out.size = static_cast<int64_t>(fs::file_size(out.recording));
    return out;
  }();
  return f;
}

void Fresh(const Files& f) {
  fs::remove(fs::path(f.recording).replace_extension(".ydf"));
  fs::remove_all(f.dir / "Indexes");
}

void BM_SequentialRead(benchmark::State& state) {
  const Files& f = Recording();
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    std::ifstream in(f.recording, std::ios::binary);
    int64_t total = 0;
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
      total += in.gcount();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * f.size);
}

// First opens of f, each from scratch (no working copy, no side files). The counters split the
// time by the reader's events: the working copy (first to last copy event), the index pass and
// the statistics pass (each from its start to its end event), in milliseconds per open.
void FirstOpens(benchmark::State& state, const Files& f) {
  using Clock = std::chrono::steady_clock;
  double copy = 0, index = 0, statistics = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Fresh(f);
    TYVDReader reader;
    reader.SetIndexFolder((f.dir / "Indexes").string());
    if (const char* threads = std::getenv("ORV_YVD_THREADS"))
      reader.PassThreads = std::atoi(threads);
    Clock::time_point copyStart, passStart;
    int passes = 0;
    reader.OnYvdCopyInfo = [&](int8_t Percent, const std::string&) {
      if (Percent == 0) copyStart = Clock::now();
      if (Percent == -1)
        copy += std::chrono::duration<double, std::milli>(Clock::now() - copyStart).count();
    };
    reader.OnYvdIndexingStart = [&](TyvdRoot*, const std::string&) { passStart = Clock::now(); };
    reader.OnYvdIndexingEnd = [&] {
      (passes++ == 0 ? index : statistics) +=
          std::chrono::duration<double, std::milli>(Clock::now() - passStart).count();
    };
    state.ResumeTiming();
    if (!reader.LoadFile(f.recording.string())) state.SkipWithError("open failed");
    state.PauseTiming();
    reader.CloseAll();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * f.size);
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["copy_ms"] = copy / n;
  state.counters["index_ms"] = index / n;
  state.counters["stats_ms"] = statistics / n;
}

void BM_FirstOpen(benchmark::State& state) { FirstOpens(state, Recording()); }

void BM_Reopen(benchmark::State& state) {
  const Files& f = Recording();
  {
    Fresh(f);
    TYVDReader reader;
    reader.SetIndexFolder((f.dir / "Indexes").string());
    reader.LoadFile(f.recording.string());
  }
  for (auto _ : state) {
    TYVDReader reader;
    reader.SetIndexFolder((f.dir / "Indexes").string());
    if (!reader.LoadFile(f.recording.string())) state.SkipWithError("reopen failed");
    state.PauseTiming();
    reader.CloseAll();
    state.ResumeTiming();
  }
}

// 0 plain, 1 DAQ definitions, 2 small tables.
const Files& Shaped(int Shape) {
  static Files files[3];
  static bool made[3] = {};
  Files& out = files[Shape];
  if (!made[Shape]) {
    made[Shape] = true;
    out.dir = fs::temp_directory_path() / ("bench_yvd_shaped_" + std::to_string(Shape));
    fs::create_directories(out.dir);
    const char* mb = std::getenv("ORV_YVD_SHAPED_MB");
    const int64_t size = (mb ? std::atoll(mb) : 100) * 1024 * 1024;
    out.recording = out.dir / "shaped.yvd";
    yvdtest::LargeShape shape;
    shape.Definitions = Shape == 1;
    shape.SmallTables = Shape == 2 ? 100000 : 0;
    yvdtest::WriteLarge(out.recording.string(), size, 4, shape);
    out.size = static_cast<int64_t>(fs::file_size(out.recording));
  }
  return out;
}

void BM_ShapedFirstOpen(benchmark::State& state) {
  FirstOpens(state, Shaped(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_ShapedFirstOpen)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FirstOpen)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Reopen)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// DBC reading speed: the largest corpus database, and every corpus database one after the other.
#include <benchmark/benchmark.h>

#include "DbcCorpus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "viewer/formats/DBCProcess.h"

namespace {

namespace fs = std::filesystem;

void Load(benchmark::State& State, const std::vector<std::string>& Files) {
  if (Files.empty()) {
    State.SkipWithError("no corpus");
    return;
  }
  int64_t bytes = 0;
  for (const auto& f : Files) bytes += static_cast<int64_t>(fs::file_size(f));
  for (auto _ : State) {
    for (const auto& f : Files) {
      // A new object for each file, so nothing loaded earlier is carried over; building and
      // destroying it is timed too.
      TDBCProcess p;
      if (!p.LoadFile(f)) {
        State.SkipWithError(("cannot load " + f).c_str());
        return;
      }
      benchmark::DoNotOptimize(p.GetProject(0)->GetMessageCount());
    }
  }
  State.SetBytesProcessed(State.iterations() * bytes);
}

void BM_DbcLoadLargest(benchmark::State& State) {
  auto files = DbcCorpusFiles();
  // Taking the first file as the largest relies on the order DbcCorpusFiles returns. Without the
  // check, resize(1) would add an empty path to an empty list, and Load would no longer see that
  // there is no corpus.
  if (!files.empty()) files.resize(1);
  Load(State, files);
}
BENCHMARK(BM_DbcLoadLargest)->Unit(benchmark::kMillisecond);

void BM_DbcLoadAll(benchmark::State& State) { Load(State, DbcCorpusFiles()); }
BENCHMARK(BM_DbcLoadAll)->Unit(benchmark::kMillisecond);

}  // namespace

// DBC reading speed: the largest corpus database, and every corpus database one after the other.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "viewer/formats/DBCProcess.h"

namespace {

namespace fs = std::filesystem;

// The corpus files, largest first (ORV_CORPUS_DIR, else the one the build found).
std::vector<std::string> CorpusFiles() {
  std::vector<fs::path> roots;
  if (const char* c = std::getenv("ORV_CORPUS_DIR")) roots.emplace_back(c);
  roots.emplace_back(ORV_CORPUS_DIR_DEFAULT);
  std::vector<std::string> files;
  for (const auto& root : roots) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / "dbc", ec))
      if (e.path().extension() == ".dbc") files.push_back(e.path().string());
    if (!files.empty()) break;
  }
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return fs::file_size(a) > fs::file_size(b);
  });
  return files;
}

void Load(benchmark::State& State, const std::vector<std::string>& Files) {
  if (Files.empty()) {
    State.SkipWithError("no corpus");
    return;
  }
  int64_t bytes = 0;
  for (const auto& f : Files) bytes += static_cast<int64_t>(fs::file_size(f));
  for (auto _ : State) {
    for (const auto& f : Files) {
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
  auto files = CorpusFiles();
  if (!files.empty()) files.resize(1);
  Load(State, files);
}
BENCHMARK(BM_DbcLoadLargest)->Unit(benchmark::kMillisecond);

void BM_DbcLoadAll(benchmark::State& State) { Load(State, CorpusFiles()); }
BENCHMARK(BM_DbcLoadAll)->Unit(benchmark::kMillisecond);

}  // namespace

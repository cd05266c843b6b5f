// Extraction of 250 items of a synthetic logger recording (about 1 GB, one tab, the items'
// messages taking turns) into their point-cache files, with an end time at 90 % of the tab,
// against a plain sequential read of the same file (the reference: every byte read once in
// 1 MB pieces). The extraction walks the recording once per pass of up to 100 items.
// ORV_YVD_EXTRACT_BENCH_MB sets the recording's size (default 1024). Peak memory is reported.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "YvdBenchFile.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/export/YddSignalSet.h"
#include "viewer/export/YvdExtraction.h"
#include "viewer/recording/CUnitYVDRoot.h"

namespace {

constexpr int kItems = 250;

double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

struct Recording : yvdbench::Recording {
  TyvdRoot* root = nullptr;
  std::vector<uint16_t> handles;
  double endTime = 0;  // seconds
};

Recording& Items250() {
  static Recording r = [] {
    Recording out;
    yvdbench::Open(out, "bench_yvd_extract", "items250.yvd", "ORV_YVD_EXTRACT_BENCH_MB", 1024,
                   kItems);
    out.root = out.reader->GetFile(0);
    for (auto& s : out.root->Signals)
      if (!s->IsGps()) out.handles.push_back(s->GetItemHandle());
    if (out.handles.size() != kItems || out.root->Tabs.empty()) std::abort();
    out.endTime = out.root->TicksToMs(0.9 * out.root->Tabs[0].Duration) / 1000.0;
    return out;
  }();
  return r;
}

void BM_SequentialRead(benchmark::State& state) {
  Recording& r = Items250();
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    const int fd = ::open(r.file.c_str(), O_RDONLY);
    if (fd < 0) {
      state.SkipWithError("cannot open the recording");
      break;
    }
    uint64_t sum = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
      sum += static_cast<unsigned char>(buffer[static_cast<size_t>(n) - 1]);
    ::close(fd);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * r.size);
}

void BM_Extract250(benchmark::State& state) {
  Recording& r = Items250();
  TdvExportExtractSettings settings;
  settings.Tab = 0;
  settings.EndTime = r.endTime;
  settings.Handles = r.handles;
  const auto signalOf = [&r](uint16_t h) { return r.root->FindSignalByHandle(h); };
  size_t files = 0;
  for (auto _ : state) {
    std::vector<TyddExtractedFile> out;
    if (!ExtractYvdRoot(*r.root, settings, signalOf, out)) state.SkipWithError("extraction failed");
    files = out.size();
    state.PauseTiming();
    for (const auto& f : out) std::remove(f.FileName.c_str());
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["peak_rss_MB"] = PeakRssMb();
  state.SetBytesProcessed(state.iterations() * r.size);
}

}  // namespace

BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Extract250)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();

// YVD items to MDF 3.20 and MF4 (formats 3 and 5): the 100 items of a synthetic recording, each
// read message by message into its data group, against `dd` copying the recording file (the
// reference: the same bytes read and written plainly). ORV_YVD_MDF_BENCH_MB sets the recording's
// size (default 1400 MB, about 10^6 messages per item). Peak memory is reported for each run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "YvdBenchFile.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignalSet.h"

namespace {

namespace fs = std::filesystem;

double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

struct Recording : yvdbench::Recording {
  std::unique_ptr<TyvdSignalSet> set;
};

Recording& Hundred() {
  static Recording r = [] {
    Recording out;
    yvdbench::Open(out, "bench_yvd_mdf", "hundred.yvd", "ORV_YVD_MDF_BENCH_MB", 1400, 100);
    TyvdRoot* root = out.reader->GetFile(0);
    out.set = out.reader->NewSignalSet();
    for (auto& s : root->Signals) out.set->Add(s.get());
    out.set->SetTab(0);
    return out;
  }();
  return r;
}

void BM_DdCopy(benchmark::State& state) {
  Recording& r = Hundred();
  const std::string cmd =
      "dd if='" + r.file.string() + "' of='" + (r.dir / "copy").string() + "' bs=1M status=none";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("dd failed");
  fs::remove(r.dir / "copy");
  state.SetBytesProcessed(state.iterations() * r.size);
}

// Argument: 0 MDF 3.20, 1 MF4.
void BM_YvdToMdf(benchmark::State& state) {
  Recording& r = Hundred();
  TRecordingConverter conv(nullptr);
  const fs::path out = r.dir / (state.range(0) ? "out.mf4" : "out.mdf");
  for (auto _ : state) {
    const uint8_t ok = state.range(0) ? conv.ExportYvdToMf4(out.string(), r.set.get())
                                      : conv.ExportYvdToMdf(out.string(), r.set.get());
    if (ok != 1) state.SkipWithError("export failed");
  }
  state.counters["items"] = r.set->GetCount();
  state.counters["out_MB"] = fs::exists(out) ? fs::file_size(out) / 1048576.0 : 0;
  state.counters["peak_rss_MB"] = PeakRssMb();
  fs::remove(out);
  state.SetBytesProcessed(state.iterations() * r.size);
}

}  // namespace

BENCHMARK(BM_DdCopy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_YvdToMdf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();

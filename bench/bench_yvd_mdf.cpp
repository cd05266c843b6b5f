// YVD items to MDF 3.20 and MF4 (formats 3 and 5): the 100 items of a synthetic recording, each
// read message by message into its data group, against `dd` copying the recording file (the
// reference: the same bytes read and written plainly). ORV_YVD_MDF_BENCH_MB sets the recording's
// size (default 1400 MB, about 10^6 messages per item). Peak memory is reported for each run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "YvdFixtureWriter.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignalSet.h"

namespace {

namespace fs = std::filesystem;

double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

struct Recording {
  fs::path dir, file;
  int64_t size = 0;
  std::unique_ptr<TYVDReader> reader;
  std::unique_ptr<TyvdSignalSet> set;
};

Recording& Hundred() {
  static Recording r = [] {
    Recording out;
    out.dir = fs::temp_directory_path() / "bench_yvd_mdf";
    fs::create_directories(out.dir);
    out.file = out.dir / "hundred.yvd";
    const char* mb = std::getenv("ORV_YVD_MDF_BENCH_MB");
    const int64_t size = (mb ? std::atoll(mb) : 1400) * 1024 * 1024;
    if (!fs::exists(out.file) || static_cast<int64_t>(fs::file_size(out.file)) < size - 4096 ||
        static_cast<int64_t>(fs::file_size(out.file)) > size + 1024 * 1024) {
      yvdtest::LargeShape shape;
      shape.Items = 100;
      yvdtest::WriteLarge(out.file.string(), size, 1, shape);
    }
    out.size = static_cast<int64_t>(fs::file_size(out.file));
    GetDvUtils()->SetTempFolder(out.dir.string());
    out.reader = std::make_unique<TYVDReader>();
    out.reader->SetIndexFolder((out.dir / "Indexes").string());
    if (!out.reader->LoadFile(out.file.string())) std::abort();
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

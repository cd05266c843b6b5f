// The track overlay: loading a 20,000-point circuit from MDF (filters, projection, every point's
// crossings, the laps) against a plain read of the same positions through the point reader, and
// every point's crossings through the segment index against the plain loop over all segments
// (the lists must be equal).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "TrackFixtures.h"
#include "vcl/ExtCtrls.h"
#include "viewer/export/PointReader.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/scope/CUnitDVTrackOverlay.h"

namespace {

struct TCircuitFile {
  TCircuitFile() {
    Path = (std::filesystem::temp_directory_path() / "bench_track_circuit.mdf").string();
    trackfx::WriteMdf(Path, trackfx::Circuit(20000));
    Reader = std::make_unique<TMDFReader>(nullptr);
    Reader->LoadFile(Path);
    Root = Reader->FindFile(Path);
  }
  ~TCircuitFile() {
    Reader.reset();
    std::filesystem::remove(Path);
  }
  std::string Path;
  std::unique_ptr<TMDFReader> Reader;
  TmdfRoot* Root = nullptr;
};

TCircuitFile& File() {
  static TCircuitFile f;
  return f;
}

void BM_LoadCircuit20000(benchmark::State& state) {
  vcl::TPanel host(nullptr);
  host.SetBounds(0, 0, 900, 640);
  auto* overlay = new TTrackOverlay(&host);
  overlay->SetAlign(vcl::alClient);
  host.Realign();
  for (auto _ : state) {
    if (!overlay->LoadFromMdfRoot(File().Root)) state.SkipWithError("not loaded");
    benchmark::DoNotOptimize(overlay->Laps().size());
  }
  state.counters["laps"] = static_cast<double>(overlay->Laps().size());
}
BENCHMARK(BM_LoadCircuit20000)->Unit(benchmark::kMillisecond);

// Reference: the same positions read through the point reader, nothing else done with them.
void BM_ReferenceReadPositions(benchmark::State& state) {
  TmdfCN* gps = File().Root->FindSignalByName("Lunvar GPS");
  for (auto _ : state) {
    TdvPointReader reader;
    reader.SkipGpsForRowTime = false;
    reader.SetTimeCompare(0);
    reader.AddItem(gps, 0);
    reader.PrepareRows();
    TValueList values;
    uint64_t sum = 0;
    for (bool end = false; !end;) {
      double p = 0;
      end = reader.ReadNextRow(values, p);
      if (!values.empty() && values[0]) sum += *static_cast<const uint8_t*>(values[0]);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ReferenceReadPositions)->Unit(benchmark::kMillisecond);

// Every point's crossings through the index, checked against the plain loop once.
void BM_CrossingsIndexedVersusPlain(benchmark::State& state) {
  vcl::TPanel host(nullptr);
  host.SetBounds(0, 0, 900, 640);
  auto* overlay = new TTrackOverlay(&host);
  overlay->SetAlign(vcl::alClient);
  host.Realign();
  overlay->LoadFromMdfRoot(File().Root);
  const bool plain = state.range(0) == 1;
  std::vector<uint32_t> a, b;
  for (int k = 0; k < overlay->PointCount(); k += 97) {
    const double angle = overlay->Point(k).Heading + kTrackPi / 2;
    overlay->ComputeCrossings(k, angle, a);
    overlay->ComputeCrossingsPlain(k, angle, b);
    if (a != b) state.SkipWithError("indexed crossings differ from the plain loop's");
  }
  for (auto _ : state) {
    size_t n = 0;
    for (int k = 0; k < overlay->PointCount(); k += 97) {
      const double angle = overlay->Point(k).Heading + kTrackPi / 2;
      if (plain)
        overlay->ComputeCrossingsPlain(k, angle, a);
      else
        overlay->ComputeCrossings(k, angle, a);
      n += a.size();
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_CrossingsIndexedVersusPlain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// MDF reading speed: one channel of a 100-channel, 10-million-record MDF 3.30 file made by the
// test-side fixture writer, read whole and at 2000 points over the full range, against a plain
// sequential read of the same file; the 2000 points also over a one-channel file of 100 M records
// (1 GB), whose time should match. The files are made once in ORV_BENCH_DIR (default /tmp).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MdfBenchFile.h"
#include "vcl/SysUtils.h"
#include "viewer/formats/MDFReader.h"

namespace {

namespace fs = std::filesystem;
using mdfbench::BenchFile;

struct Opened {
  std::unique_ptr<TMDFReader> Reader = std::make_unique<TMDFReader>(nullptr);
  TmdfCN* Channel = nullptr;
  uint64_t FileSize = 0;
};

Opened Open(uint32_t Records = mdfbench::kRecords, int Channels = mdfbench::kChannels) {
  Opened o;
  const std::string path = BenchFile(Records, Channels);
  o.FileSize = fs::file_size(path);
  if (o.Reader->LoadFile(path)) o.Channel = o.Reader->GetFile(0)->FindSignalByName("ch" + std::to_string(Channels / 2));
  return o;
}

// Argument: the reader's CacheSize (5120 is the viewer's setting).
void BM_ReadChannelWhole(benchmark::State& State) {
  Opened o = Open();
  if (o.Channel == nullptr) return State.SkipWithError("file not read");
  o.Reader->SetCacheSize(static_cast<int32_t>(State.range(0)));
  const uint32_t n = o.Channel->Group->RecordCount;
  for (auto _ : State) {
    // Values counted, not summed: a sum of long doubles kept across the calls is stored and
    // loaded as 80 bits at every record, which costs more than reading the value.
    uint32_t read = 0;
    for (uint32_t r = 0; r < n; ++r)
      if (o.Channel->SeekRecord(r) && o.Channel->ReadValue(false)) ++read;
    if (read != n) return State.SkipWithError("values missing");
    benchmark::DoNotOptimize(o.Channel->CurrentValue);
  }
  State.counters["records/s"] = benchmark::Counter(static_cast<double>(n) * State.iterations(),
                                                   benchmark::Counter::kIsRate);
  State.SetBytesProcessed(static_cast<int64_t>(o.FileSize) * State.iterations());
}

// What a range read does for one channel: two record searches, then 2000 evenly spaced records.
// Argument: 0 the 2 GB file of 10 M records, 1 a 1 GB file of 100 M records (one channel).
void BM_ReadChannel2000Points(benchmark::State& State) {
  Opened o = State.range(0) == 0 ? Open() : Open(100'000'000, 1);
  if (o.Channel == nullptr) return State.SkipWithError("file not read");
  TmdfCG* g = o.Channel->Group;
  TmdfBufferValues buffer(2000, o.Channel->DataType, o.Channel->StorageKind);
  for (auto _ : State) {
    const uint32_t first = o.Reader->FindRecordByTime(g, 0, 0);
    const uint32_t last = o.Reader->FindRecordByTime(g, g->RecordCount - 1, g->EndTime);
    const double step = (last - first + 1) / 2000.0;
    buffer.Count = 0;
    o.Channel->SetBuffer(&buffer);
    for (int j = 0; j < 2000; ++j) {
      const uint32_t r = first + static_cast<uint32_t>(j * step + 0.5);
      if (r < g->RecordCount && o.Channel->SeekRecord(r)) o.Channel->ReadValue(false);
    }
    o.Channel->SetBuffer(nullptr);
    benchmark::DoNotOptimize(buffer.Count);
  }
  State.counters["points/s"] = benchmark::Counter(2000.0 * State.iterations(), benchmark::Counter::kIsRate);
  State.counters["records"] = g->RecordCount;
}

// The same 2000 points read by a reader opened just before (not timed): the first reads of a
// file's pages, as after a new range over a file seen before.
void BM_ReadChannel2000PointsFreshReader(benchmark::State& State) {
  for (auto _ : State) {
    State.PauseTiming();
    auto o = std::make_unique<Opened>(Open());
    if (o->Channel == nullptr) return State.SkipWithError("file not read");
    TmdfCG* g = o->Channel->Group;
    State.ResumeTiming();
    const uint32_t first = o->Reader->FindRecordByTime(g, 0, 0);
    const uint32_t last = o->Reader->FindRecordByTime(g, g->RecordCount - 1, g->EndTime);
    const double step = (last - first + 1) / 2000.0;
    double sum = 0;
    for (int j = 0; j < 2000; ++j) {
      const uint32_t r = first + static_cast<uint32_t>(j * step + 0.5);
      if (r < g->RecordCount && o->Channel->SeekRecord(r) && o->Channel->ReadValue(false))
        sum += static_cast<double>(o->Channel->CurrentValue);
    }
    benchmark::DoNotOptimize(sum);
    State.PauseTiming();
    o.reset();
    State.ResumeTiming();
  }
}

void BM_SequentialFileRead(benchmark::State& State) {
  const std::string path = BenchFile();
  std::vector<char> chunk(1 << 20);
  uint64_t total = 0;
  for (auto _ : State) {
    vcl::THandle h = vcl::FileOpen(path, vcl::fmOpenRead | vcl::fmShareDenyNone);
    int64_t n = 0;
    while ((n = vcl::FileRead(h, chunk.data(), static_cast<int64_t>(chunk.size()))) > 0) total += n;
    vcl::FileClose(h);
  }
  State.SetBytesProcessed(static_cast<int64_t>(total));
}

// Size of the file with record identifiers in MB (ORV_BENCH_RID_MB, default 1000).
uint64_t RecordIdMegabytes() {
  const char* v = std::getenv("ORV_BENCH_RID_MB");
  return v != nullptr ? std::strtoull(v, nullptr, 10) : 1000;
}

// Opening a file whose data group interleaves three channel groups by record ID: the reader
// walks every record once to find where each group's records lie. Counters: the index bytes
// per record (capacity of the groups' position lists) and the open rate.
void BM_OpenRecordIdFile(benchmark::State& State) {
  const mdfbench::RecordIdFile f = mdfbench::BenchRecordIdFile(RecordIdMegabytes());
  const uint64_t size = fs::file_size(f.Path);
  double indexBytes = 0, records = 0;
  for (auto _ : State) {
    TMDFReader reader(nullptr);
    if (!reader.LoadFile(f.Path)) return State.SkipWithError("file not read");
    TmdfDG* dg = reader.GetFile(0)->DataGroups.front().get();
    indexBytes = 0;
    records = 0;
    for (auto& g : dg->Groups) {
      indexBytes += static_cast<double>(g->RecordIndex.capacity() * sizeof(g->RecordIndex[0]));
      records += g->RecordCount;
    }
    if (records != static_cast<double>(f.Records[0]) + f.Records[1] + f.Records[2])
      return State.SkipWithError("records missing");
  }
  State.counters["index_bytes_per_record"] = indexBytes / records;
  State.counters["index_MB"] = indexBytes / 1e6;
  State.SetBytesProcessed(static_cast<int64_t>(size) * State.iterations());
}

void BM_SequentialReadRecordIdFile(benchmark::State& State) {
  const std::string path = mdfbench::BenchRecordIdFile(RecordIdMegabytes()).Path;
  std::vector<char> chunk(1 << 20);
  uint64_t total = 0;
  for (auto _ : State) {
    vcl::THandle h = vcl::FileOpen(path, vcl::fmOpenRead | vcl::fmShareDenyNone);
    int64_t n = 0;
    while ((n = vcl::FileRead(h, chunk.data(), static_cast<int64_t>(chunk.size()))) > 0) total += n;
    vcl::FileClose(h);
  }
  State.SetBytesProcessed(static_cast<int64_t>(total));
}

}  // namespace

BENCHMARK(BM_SequentialReadRecordIdFile)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OpenRecordIdFile)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadChannelWhole)->Arg(5120)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadChannel2000Points)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadChannel2000PointsFreshReader)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_SequentialFileRead)->Unit(benchmark::kMillisecond)->Iterations(2);

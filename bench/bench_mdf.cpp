// MDF reading speed: one channel of a 100-channel, 10-million-record MDF 3.30 file made by the
// test-side fixture writer, read whole against a plain sequential read of the same file, and
// read at 2000 points over the full range (repeated, and by a fresh reader) against plain reads
// of the same points; the 2000 points also over a one-channel file of 100 M records (1 GB),
// whose times should match; opening a file whose 1000 channels share one dependency block. The
// files are made once in ORV_BENCH_DIR (default /tmp).
#include <benchmark/benchmark.h>
#include <malloc.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define ORV_BENCH_ASAN 1
#endif
#endif

#include <chrono>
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
#include "viewer/formats/MDFSignalSet.h"

namespace {

namespace fs = std::filesystem;

// Bytes the heap holds now (the sanitizer's allocator keeps its own count).
size_t HeapInUse() {
#ifdef ORV_BENCH_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}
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
  if (o.Reader->LoadFile(path))
    o.Channel = o.Reader->GetFile(0)->FindSignalByName("ch" + std::to_string(Channels / 2));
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
  State.counters["records/s"] =
      benchmark::Counter(static_cast<double>(n) * State.iterations(), benchmark::Counter::kIsRate);
  State.SetBytesProcessed(static_cast<int64_t>(o.FileSize) * State.iterations());
}

// The 2000-point range read of a chart over the whole file (TmdfSignalSet::ReadData: two record
// searches, then the evenly spaced records of the channel and its time). Argument: 0 the 2 GB
// file of 10 M records, 1 a 1 GB file of 100 M records (one channel): the times should match.
Opened OpenForRange(int64_t Which) { return Which == 0 ? Open() : Open(100'000'000, 1); }

int64_t ReadRange(TMDFReader& Reader, TmdfCN* Channel) {
  TmdfSignalSet set(&Reader);
  set.Add(Channel);
  set.ReadData(2000, 0, Channel->Group->EndTime);
  return set.FindBuffer(Channel)->Count;
}

// Repeated on one reader (a redraw): the blocks are in memory.
void BM_ReadChannel2000Points(benchmark::State& State) {
  Opened o = OpenForRange(State.range(0));
  if (o.Channel == nullptr) return State.SkipWithError("file not read");
  for (auto _ : State)
    if (ReadRange(*o.Reader, o.Channel) < 2000) return State.SkipWithError("points missing");
  State.counters["points/s"] =
      benchmark::Counter(2000.0 * State.iterations(), benchmark::Counter::kIsRate);
  State.counters["records"] = o.Channel->Group->RecordCount;
}

// The same by a reader opened just before (not timed): the first draw after opening a file
// (in the page cache) in a program that has drawn before. The first read of the process (its
// threads started, its memory first handed out) comes before, untimed. Timed by hand around
// the read alone: pausing the benchmark's timers costs more here than a good part of the read.
void BM_ReadChannel2000PointsFreshReader(benchmark::State& State) {
  {
    Opened first = OpenForRange(State.range(0));
    if (first.Channel == nullptr) return State.SkipWithError("file not read");
    ReadRange(*first.Reader, first.Channel);
  }
  for (auto _ : State) {
    auto o = std::make_unique<Opened>(OpenForRange(State.range(0)));
    if (o->Channel == nullptr) return State.SkipWithError("file not read");
    const auto start = std::chrono::steady_clock::now();
    if (ReadRange(*o->Reader, o->Channel) < 2000) return State.SkipWithError("points missing");
    State.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    o.reset();
  }
}

// The reference of the range reads: the 512 bytes at each of the 2000 records read by plain
// reads, one after the other.
void BM_PlainRead2000Points(benchmark::State& State) {
  Opened o = OpenForRange(State.range(0));
  if (o.Channel == nullptr) return State.SkipWithError("file not read");
  TmdfCG* g = o.Channel->Group;
  vcl::THandle h =
      vcl::FileOpen(o.Reader->GetFile(0)->FileName, vcl::fmOpenRead | vcl::fmShareDenyNone);
  char part[512];
  for (auto _ : State) {
    const double step = g->RecordCount / 2000.0;
    for (int j = 0; j < 2000; ++j)
      benchmark::DoNotOptimize(
          vcl::FileReadAt(h, g->RecordPosition(static_cast<uint32_t>(j * step)), part, 512));
  }
  vcl::FileClose(h);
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

// 1000 channels of one group that all link one dependency block of 5400 entries (about 290 KB):
// its open against a plain read of the whole file. Counter: the heap the open file holds, in
// file sizes.
std::string SharedDependencyFile() {
  const std::string path = mdfbench::BenchFolder() + "/shared-dependency.mdf";
  if (fs::exists(path)) return path;
  mdffx::File f;
  f.DataGroups.push_back({});
  f.DataGroups[0].Groups.push_back(mdffx::SharedDependencyGroup(1000, 5400));
  mdffx::Save(mdffx::Build(f), path);
  return path;
}

void BM_OpenSharedDependencyFile(benchmark::State& State) {
  const std::string path = SharedDependencyFile();
  const double size = static_cast<double>(fs::file_size(path));
  double held = 0;
  for (auto _ : State) {
    const size_t before = HeapInUse();
    TMDFReader reader(nullptr);
    if (!reader.LoadFile(path)) return State.SkipWithError("file not read");
    held = static_cast<double>(HeapInUse() - before);
    if (reader.GetFile(0)->Channels.size() != 1001) return State.SkipWithError("channels missing");
  }
  State.counters["heap_per_file_size"] = held / size;
  State.SetBytesProcessed(static_cast<int64_t>(size) * State.iterations());
}

void BM_PlainReadSharedDependencyFile(benchmark::State& State) {
  const std::string path = SharedDependencyFile();
  const int64_t size = static_cast<int64_t>(fs::file_size(path));
  for (auto _ : State) {
    std::vector<char> bytes(static_cast<size_t>(size));
    vcl::THandle h = vcl::FileOpen(path, vcl::fmOpenRead | vcl::fmShareDenyNone);
    benchmark::DoNotOptimize(vcl::FileRead(h, bytes.data(), size));
    vcl::FileClose(h);
  }
  State.SetBytesProcessed(size * State.iterations());
}

}  // namespace

BENCHMARK(BM_PlainReadSharedDependencyFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSharedDependencyFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialReadRecordIdFile)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OpenRecordIdFile)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadChannelWhole)
    ->Arg(5120)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_ReadChannel2000Points)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadChannel2000PointsFreshReader)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20)
    ->UseManualTime();
BENCHMARK(BM_PlainRead2000Points)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SequentialFileRead)->Unit(benchmark::kMillisecond)->Iterations(2);

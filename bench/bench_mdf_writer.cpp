// MDF writing and the signal set: 3.20 and 4.11 exports of 100 doubles per record from memory
// against dd writing as many bytes, a merged export of three such files, range reads of 10 and
// 100 channels at 2000 points over the 10-million-record file, and a value cache of one channel.
// Files live in ORV_BENCH_DIR (default /tmp).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MdfBenchFile.h"
#include "viewer/formats/MDFSignalSet.h"
#include "viewer/formats/MDFWriter.h"

namespace {

namespace fs = std::filesystem;

// Export writes one file through the writer's callbacks; it is the timed work of BM_Export and,
// untimed, the source of the parts for BM_MergedExport. The merge loads those parts into one
// reader and rebuilds its signal set in each pass. The range and cache benchmarks instead read the
// file named by mdfbench::BenchFile. Each benchmark ends by giving Google Benchmark a byte count
// or a rate counter.
constexpr int kExportChannels = 100;

// Exports Records records of kExportChannels doubles; the file's size, or 0 on failure.
uint64_t Export(const std::string& Path, uint32_t Records, bool Version4) {
  // The callbacks are set between creating the file and writing the data, because the write call
  // is what pulls the records through them.
  TMDFWriter w(nullptr);
  w.CacheSize = 51200;
  w.SetExportVersion(mdfwv320);
  if (!(Version4 ? w.CreateFile4(Path) : w.CreateFile(Path))) return 0;
  for (int i = 0; i < kExportChannels; ++i)
    w.AddChannel("d" + std::to_string(i), "", "", "", "", 0, 0, 64, 8, 4, 0.001, false, 0, 0, 0);
  // Stop turns true at the first record number above Records. With Records = 3, numbers 1 to 3
  // pass and 4 stops the export.
  w.OnBeforeWriteData = [Records](TmdfDG*, uint32_t R, bool& Stop) { Stop = R > Records; };
  w.OnWriteData = [](TmdfCN* C, uint32_t R, std::vector<uint8_t>& Data) {
    const double v = R * 0.5;
    // The channel at offset 0 delivers the record's time as well as its own value, so it fills 16
    // bytes where the others fill 8. Record 1 gets time 0 and value 0.5, record 3 gets 0.002 and
    // 1.5.
    if (C->AdditionalByteOffset == 0) {
      const double t = (R - 1) * 0.001;
      Data.resize(16);
      std::memcpy(Data.data(), &t, 8);
      std::memcpy(Data.data() + 8, &v, 8);
      return;
    }
    Data.resize(8);
    std::memcpy(Data.data(), &v, 8);
  };
  // The rate is set once the data group is finished and matches the 0.001 step between the times
  // written above.
  w.OnFinishWritingDataGroup = [](TmdfDG* G) { G->Groups.front()->SamplingRate = 0.001; };
  if (!(Version4 ? w.WriteData4() : w.WriteData())) return 0;
  return fs::file_size(Path);
}

// Argument: records; the second argument 1 for 4.11.
void BM_Export(benchmark::State& State) {
  const std::string path = mdfbench::BenchFolder() + "/export.mf";
  uint64_t bytes = 0;
  for (auto _ : State)
    bytes += Export(path, static_cast<uint32_t>(State.range(0)), State.range(1) == 1);
  // A failed export adds 0, so the sum is still 0 here when no pass produced a file.
  if (bytes == 0) State.SkipWithError("export failed");
  // The sum already covers all passes, so it is not multiplied by the iteration count as in
  // BM_DdSameBytes.
  State.SetBytesProcessed(static_cast<int64_t>(bytes));
  fs::remove(path);
}

void BM_DdSameBytes(benchmark::State& State) {
  const std::string path = mdfbench::BenchFolder() + "/dd.bin";
  // A record is 8 bytes of time plus 100 doubles, 808 bytes, so 1,000,000 records make 808,000,000
  // bytes.
  const uint64_t bytes = static_cast<uint64_t>(State.range(0)) * (8 + 8 * kExportChannels);
  // The block size equals the writer's CacheSize. The count is rounded up by the + 1: 808,000,000
  // / 51200 gives 15781, so dd writes 15782 blocks.
  const std::string command = "dd if=/dev/zero of='" + path +
                              "' bs=51200 count=" + std::to_string(bytes / 51200 + 1) +
                              " status=none";
  for (auto _ : State)
    if (std::system(command.c_str()) != 0) State.SkipWithError("dd failed");
  State.SetBytesProcessed(static_cast<int64_t>(bytes * State.iterations()));
  fs::remove(path);
}

// Three 3.20 exports of Records records merged end to end (the reader's cache is 8 bytes then).
void BM_MergedExport(benchmark::State& State) {
  const uint32_t records = static_cast<uint32_t>(State.range(0));
  TMDFReader reader(nullptr);
  for (int n = 0; n < 3; ++n) {
    const std::string part = mdfbench::BenchFolder() + "/part" + std::to_string(n) + ".dat";
    if (Export(part, records, false) == 0 || !reader.LoadFile(part))
      return State.SkipWithError("parts not made");
  }
  const std::string out = mdfbench::BenchFolder() + "/merged.dat";
  uint64_t bytes = 0;
  for (auto _ : State) {
    // The set is built inside the loop, so collecting and chaining the signals counts towards the
    // merge time.
    TmdfSignalSet set(&reader);
    for (int f = 0; f < reader.GetFileCount(); ++f)
      for (TmdfCN* c : reader.GetFile(f)->Channels)
        if (c->ChannelType == 0) set.Add(c);
    // Every part holds the same names d0 to d99, so each name occurs in three files. Files and
    // record counts are gathered per name before the file order is applied and the duplicates are
    // chained, and WriteMerged then works from that prepared set.
    set.ResetMerge();
    set.CollectDuplicateNames();
    for (TmdfCN* d : set.DuplicateNames) {
      set.CollectFilesOfName(d->Name);
      set.SumRecordCountsOfName(d->Name);
    }
    set.ApplyFileOrder();
    set.ChainDuplicates();
    TMDFWriter w(nullptr);
    w.SetExportVersion(mdfwv320);
    w.CacheSize = 51200;
    if (!w.WriteMerged(out, set, std::nan(""), std::nan("")))
      return State.SkipWithError("merge failed");
    bytes += fs::file_size(out);
  }
  State.SetBytesProcessed(static_cast<int64_t>(bytes));
  // The reader lets go of the parts before they are deleted.
  reader.CloseAll();
  for (int n = 0; n < 3; ++n)
    fs::remove(mdfbench::BenchFolder() + "/part" + std::to_string(n) + ".dat");
  fs::remove(out);
}

// Argument: channels of the 10-million-record file read at 2000 points over the whole range.
void BM_ReadData2000Points(benchmark::State& State) {
  TMDFReader reader(nullptr);
  reader.SetCacheSize(5120);
  if (!reader.LoadFile(mdfbench::BenchFile())) return State.SkipWithError("file not read");
  TmdfRoot* root = reader.GetFile(0);
  TmdfSignalSet set(&reader);
  for (int i = 0; i < State.range(0); ++i)
    set.Add(root->FindSignalByName("ch" + std::to_string(i)));
  const double end = root->DataGroups[0]->Groups[0]->EndTime;
  for (auto _ : State) {
    set.ReadData(2000, 0, end);
    benchmark::DoNotOptimize(set.GetBuffer(1)->Count);
  }
  // Counts the points asked for: with 10 channels one pass adds 2000 * 10 = 20,000, and kIsRate
  // divides the total by the measured time.
  State.counters["points/s"] =
      benchmark::Counter(2000.0 * State.range(0) * State.iterations(), benchmark::Counter::kIsRate);
}

void BM_ValueCache(benchmark::State& State) {
  TMDFReader reader(nullptr);
  GetDvUtils()->SetTempFolder(mdfbench::BenchFolder() + "/cache");
  if (!reader.LoadFile(mdfbench::BenchFile())) return State.SkipWithError("file not read");
  TmdfCN* c = reader.GetFile(0)->FindSignalByName("ch7");
  for (auto _ : State) {
    // Emptying the list here and deleting the file at the end of the pass keeps one pass from
    // leaving its cache to the next.
    c->CacheFilesOf(0).clear();
    std::vector<std::string> names;
    reader.GetSignalCacheFiles(c, 0, names);
    if (names.empty()) return State.SkipWithError("no cache");
    fs::remove(names[0]);
  }
  State.counters["records/s"] = benchmark::Counter(
      static_cast<double>(c->Group->RecordCount) * State.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Export)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
// The work runs in a child process, whose CPU time is not charged to this one, so the byte rate
// means something only against wall time.
BENCHMARK(BM_DdSameBytes)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_MergedExport)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_ReadData2000Points)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueCache)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

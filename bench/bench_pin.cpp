// PIN reading and live writing speed: a generated channel of 10 million records (time, double,
// 2 raw bytes) read at 2000 points over the full range and over a 1 % window, against a plain
// sequential read of the same file; and AddSample on 94 live channels. The file is made once in
// ORV_BENCH_DIR (default /tmp).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PinFixtureWriter.h"
#include "viewer/formats/OrvathPIN.h"

namespace {

namespace fs = std::filesystem;
// PinBenchFile makes the big file or finds it ready, and both read benchmarks call it before their
// timed loops, so generating it never counts. The plain read sets the pace of raw file access, and
// the range read goes through a signal set that hands samples to a callback. The live benchmark
// does not use that file: it opens 94 live channels in a folder of its own and feeds them all with
// the same time.
constexpr uint32_t kRecords = 10000000;
// 4 bytes of time, 8 of value and 2 raw bytes; the writing loop below must produce exactly this
// many per record.
constexpr uint32_t kRecordSize = 14;

std::string BenchDir() {
  const char* d = std::getenv("ORV_BENCH_DIR");
  return d != nullptr ? d : "/tmp";
}

// One channel, 1 ms apart, value = index, raw = low bytes of the index.
std::string PinBenchFile() {
  const std::string path = BenchDir() + "/orv_bench_pin_1e7.pin";
  // The built header comes before the records, so a complete file is larger than 140,000,000
  // bytes. A shorter one, such as from a broken-off run, is written anew.
  if (fs::exists(path) && fs::file_size(path) > static_cast<uintmax_t>(kRecords) * kRecordSize)
    return path;
  pinfx::File f;
  pinfx::Channel c;
  c.Name = "big";
  c.RawSize = 2;
  // The header announces all the records although the fixture is given none; the loop below
  // appends them.
  c.CountField = kRecords;
  f.Channels = {c};
  std::vector<uint8_t> bytes = pinfx::Build(f);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  std::vector<uint8_t> block;
  block.reserve(1 << 20);
  // The index serves as time in milliseconds, low byte first. For i = 258 the time bytes are 2, 1,
  // 0, 0 and the raw bytes 2, 1.
  for (uint32_t i = 0; i < kRecords; ++i) {
    const double v = i;
    const uint8_t* pv = reinterpret_cast<const uint8_t*>(&v);
    for (int b = 0; b < 4; ++b) block.push_back(static_cast<uint8_t>(i >> (8 * b)));
    block.insert(block.end(), pv, pv + 8);
    block.push_back(static_cast<uint8_t>(i));
    block.push_back(static_cast<uint8_t>(i >> 8));
    // Checked after whole records only, so the block never outgrows its reserve: it is written at
    // 74,898 records, 1,048,572 bytes of the 1,048,576.
    if (block.size() >= (1u << 20) - kRecordSize) {
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  // Writes the records left over since the last full block.
  out.write(reinterpret_cast<const char*>(block.data()),
            static_cast<std::streamsize>(block.size()));
  return path;
}

void BM_PlainSequentialRead(benchmark::State& State) {
  const std::string path = PinBenchFile();
  std::vector<char> buf(1 << 20);
  for (auto _ : State) {
    FILE* f = std::fopen(path.c_str(), "rb");
    size_t total = 0, n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) total += n;
    std::fclose(f);
    benchmark::DoNotOptimize(total);
    State.SetBytesProcessed(State.bytes_processed() + static_cast<int64_t>(total));
  }
}
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond)->Iterations(3);

// Argument: the window in per mille of the channel's duration (1000 = full, 10 = 1 %).
void BM_RangeRead2000Points(benchmark::State& State) {
  const std::string path = PinBenchFile();
  TPinReader reader(nullptr);
  TPinRoot* root = reader.LoadFile(path);
  if (root == nullptr) return State.SkipWithError("file not read");
  // The caller owns the new set. Declared after the reader, it is destroyed before it.
  std::unique_ptr<TPinSignalSet> set(reader.NewSignalSet());
  set->Add(root->Channels[0]);
  set->TimeBase = 0;
  size_t delivered = 0;
  set->OnReadData = [&](TPinChannel*, int, uint32_t, double, const uint8_t*) { ++delivered; };
  // 10,000 s in all. For argument 10 the window is 100 s, centred from 4950 to 5050 s; for 1000 it
  // starts at 0.
  const double duration = kRecords / 1000.0;
  const double window = duration * static_cast<double>(State.range(0)) / 1000.0;
  const double start = (duration - window) / 2;
  for (auto _ : State) {
    // The bytes counted are those of the records the window spans, 100,000 * 14 = 1,400,000 for
    // argument 10, however many samples were delivered.
    set->ReadData(2000, start, start + window);
    State.SetBytesProcessed(State.bytes_processed() +
                            static_cast<int64_t>(window * 1000.0) * kRecordSize);
  }
  // The callback counts over all passes, so the division gives the samples delivered per pass.
  State.counters["delivered"] =
      static_cast<double>(delivered) / static_cast<double>(State.iterations());
}
BENCHMARK(BM_RangeRead2000Points)->Arg(1000)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_LiveAddSample94Channels(benchmark::State& State) {
  const std::string dir = BenchDir() + "/orv_bench_pin_live";
  fs::create_directories(dir);
  GetDvUtils()->SetTempFolder(dir + "/");
  TPinReader reader(nullptr);
  std::vector<std::unique_ptr<TPinChannelLive>> lives;
  for (int i = 0; i < 94; ++i) {
    lives.emplace_back(reader.NewLiveChannel());
    lives.back()->Name = "ch" + std::to_string(i);
    lives.back()->RawSize = 2;
    if (!lives.back()->BeginFile()) return State.SkipWithError("live file not made");
  }
  // The time lives outside the loop and rises by 1 per pass, so each channel gets strictly rising
  // times. The raw array has the two bytes that RawSize announces.
  uint32_t t = 0;
  const uint8_t raw[2] = {1, 2};
  for (auto _ : State) {
    for (auto& l : lives) l->AddSample(t, raw, t * 0.5);
    ++t;
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * 94);
}
BENCHMARK(BM_LiveAddSample94Channels);

}  // namespace

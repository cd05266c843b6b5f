// Exports: CSV of ten 16-bit linear channels x 10^6 records of an MDF file, against writing the
// same number of bytes plainly; the MAT formats 4, 6 and 7 of ten items x 10^6 points, against
// scipy.io.savemat of the same arrays (uncompressed) run beside them. Peak memory is reported
// for each run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "MdfFixtureWriter.h"
#include "viewer/export/PointReader.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/formats/MDFSignalSet.h"
#include "viewer/recording/CUnitDVUtils.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRecords = 1'000'000;
constexpr int kChannels = 10;

std::string Folder() {
  const char* dir = std::getenv("ORV_BENCH_DIR");
  const std::string f = std::string(dir != nullptr ? dir : "/tmp") + "/orv_bench_export";
  fs::create_directories(f);
  return f;
}

double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

std::string MdfFile() {
  const std::string path = Folder() + "/ten.mdf";
  constexpr uint16_t size = 8 + 2 * kChannels;
  mdffx::File f;
  f.Version = 330;
  mdffx::Group g = mdffx::TimedGroup(size, {}, 0.001);
  for (int i = 0; i < kChannels; ++i) {
    mdffx::Channel c;
    c.Name = "ch" + std::to_string(i);
    c.DataType = 0;
    c.Bits = 16;
    c.StartBit = static_cast<uint16_t>(64 + 16 * i);
    c.Conv = mdffx::ParamConversion(0, {-100.0, 0.01}, "V");
    g.Channels.push_back(c);
  }
  g.DeclaredRecords = kRecords;
  f.DataGroups.push_back({});
  f.DataGroups[0].Groups.push_back(g);
  const std::vector<uint8_t> head = mdffx::Build(f);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  std::vector<uint8_t> rec(size);
  for (uint32_t r = 0; r < kRecords; ++r) {
    const double t = r * 0.001;
    std::memcpy(rec.data(), &t, 8);
    for (int c = 0; c < kChannels; ++c) {
      const uint16_t v = static_cast<uint16_t>(r * (c + 1));
      std::memcpy(rec.data() + 8 + 2 * c, &v, 2);
    }
    out.write(reinterpret_cast<const char*>(rec.data()), size);
  }
  return path;
}

void BM_CsvExportFromMdf(benchmark::State& State) {
  static const std::string file = MdfFile();
  GetDvUtils()->SetTempFolder(Folder() + "/tmp");
  TMDFReader reader(nullptr);
  if (!reader.LoadFile(file)) {
    State.SkipWithError("MDF file not loaded");
    return;
  }
  TmdfSignalSet set(&reader);
  for (TmdfCN* c : reader.GetFile(0)->Channels)
    if (c->ChannelType == 0) set.Add(c);
  TRecordingConverter conv(nullptr);
  bool fresh;
  conv.ExecuteExportOptions(8, 240, 0, 2, fresh);
  int64_t bytes = 0;
  for (auto _ : State) {
    if (conv.ExportToFile(Folder() + "/out.csv", 8, &set, nullptr, nullptr, nullptr, -1, false,
                          true) != 1)
      State.SkipWithError("export failed");
    bytes += static_cast<int64_t>(fs::file_size(Folder() + "/out.csv"));
  }
  State.SetBytesProcessed(bytes);
  State.counters["peak_rss_MB"] = PeakRssMb();
}
// The rows are read on one thread and turned into text on others: the rate is of the wall
// time (the CPU column counts every thread).
BENCHMARK(BM_CsvExportFromMdf)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The number text of the CSV rows alone: the values of the channels above (linear conversions
// of 16-bit counts), in the viewer's format, 10^6 per iteration.
void BM_ViewerNumberText(benchmark::State& State) {
  std::vector<double> values(1'000'000);
  for (size_t r = 0; r < values.size(); ++r)
    values[r] = -100.0 + 0.01 * static_cast<double>(static_cast<uint16_t>(r * (r % 10 + 1)));
  std::string line;
  line.reserve(1 << 16);
  for (auto _ : State) {
    for (size_t r = 0; r < values.size(); ++r) {
      if ((r & 1023) == 0) line.clear();
      line += ',';
      AppendViewerNumber(line, values[r]);
    }
    benchmark::DoNotOptimize(line.data());
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * values.size()));
}
BENCHMARK(BM_ViewerNumberText)->Unit(benchmark::kMillisecond);

// The reference: the same number of bytes written plainly in 320 KB blocks.
void BM_PlainWriteOfCsvSize(benchmark::State& State) {
  const std::string csv = Folder() + "/out.csv";
  const auto size = fs::exists(csv) ? fs::file_size(csv) : uint64_t{200} << 20;
  std::vector<char> block(327680, '1');
  int64_t bytes = 0;
  for (auto _ : State) {
    FILE* f = std::fopen((Folder() + "/plain.bin").c_str(), "wb");
    for (uint64_t n = 0; n < size; n += block.size())
      std::fwrite(block.data(), 1, std::min<uint64_t>(block.size(), size - n), f);
    std::fclose(f);
    bytes += static_cast<int64_t>(size);
  }
  State.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PlainWriteOfCsvSize)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Ten items of 10^6 points as point-cache files, handed out as a recording tab.
class BenchYvd : public TYvdExportSource {
 public:
  BenchYvd() {
    for (int c = 0; c < kChannels; ++c) {
      const std::string path = Folder() + "/item" + std::to_string(c) + ".ydd";
      Files.push_back(path);
      if (fs::exists(path) && fs::file_size(path) == uint64_t{16} * kRecords) continue;
      std::ofstream out(path, std::ios::binary);
      std::vector<double> rec(2 * 65536);
      for (uint32_t r = 0; r < kRecords; r += 65536) {
        const uint32_t n = std::min<uint32_t>(65536, kRecords - r);
        for (uint32_t i = 0; i < n; ++i) {
          rec[2 * i] = (r + i) * 0.001;
          rec[2 * i + 1] = (r + i) * 0.5 + c;
        }
        out.write(reinterpret_cast<const char*>(rec.data()), n * 16);
      }
    }
  }
  std::vector<uint16_t> GetItemHandles() const override {
    std::vector<uint16_t> h;
    for (int c = 0; c < kChannels; ++c) h.push_back(static_cast<uint16_t>(c + 1));
    return h;
  }
  bool HasGpsPosition() const override { return false; }
  int32_t GetTabCount() const override { return 1; }
  bool HasDataForHandles(int32_t, int32_t, const std::vector<uint16_t>&) const override {
    return true;
  }
  double GetTabStartDateTime(int32_t) const override { return 43831.0; }
  // Microsecond ticks: format 6's 1 ms rate gives every point, as scipy's arrays hold.
  bool UsesTickScaling() const override { return true; }
  bool ExtractToCacheFiles(const TdvExportExtractSettings&,
                           std::vector<TyddExtractedFile>& Out) override {
    for (int c = 0; c < kChannels; ++c) {
      // A link per export: the intermediate set deletes its files. The files stand for the
      // arrays scipy is handed in memory, so making them is not timed.
      const std::string copy = Files[static_cast<size_t>(c)] + ".copy";
      std::error_code ec;
      fs::remove(copy, ec);
      fs::create_hard_link(Files[static_cast<size_t>(c)], copy);
      TyddExtractedFile f;
      f.FileName = copy;
      f.Name = "item" + std::to_string(c);
      f.Unit = "V";
      Out.push_back(f);
    }
    return true;
  }
  std::vector<std::string> Files;
};

void BM_MatExport(benchmark::State& State) {
  static BenchYvd yvd;
  GetDvUtils()->SetTempFolder(Folder() + "/tmp");
  const auto format = static_cast<uint8_t>(State.range(0));
  TRecordingConverter conv(nullptr);
  conv.OnReadHubSettings = [](TConverterHubSettings& S) { S.ChartMinimumItemSamples = 1; };
  bool fresh;
  // Every point of the items in each format: their own samples for 4 and 7, a 1 ms rate
  // (1000 us) for 6.
  conv.ExecuteExportOptions(format, 240, format == 6 ? 1000 : 0, format == 6 ? 0 : 2, fresh);
  conv.ValueType = 9;
  const std::string out = Folder() + "/out" + std::to_string(format) + ".mat";
  for (auto _ : State) {
    // A new file each time, as scipy's below: dropping an earlier file's pages is the file
    // system's work, which neither side is timed for.
    State.PauseTiming();
    std::error_code ec;
    fs::remove(out, ec);
    State.ResumeTiming();
    if (conv.ExportToFile(out, format, nullptr, &yvd, nullptr, nullptr, 0, false, true) != 1)
      State.SkipWithError("export failed");
  }
  State.counters["peak_rss_MB"] = PeakRssMb();
}
BENCHMARK(BM_MatExport)->Arg(4)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(2);

// scipy.io.savemat of the same arrays (ten n x 2 doubles for 4, a struct of ten channels for
// 6 and 7), timed inside Python around the save only, into a new file.
void BM_ScipySavemat(benchmark::State& State) {
  const int format = static_cast<int>(State.range(0));
  const std::string script = Folder() + "/savemat.py";
  std::ofstream(script) << R"(
import os, sys, time, numpy, scipy.io
n, fmt, out = 1000000, int(sys.argv[1]), sys.argv[2]
t = numpy.arange(n) * 0.001
items = {'item%d' % c: numpy.arange(n) * 0.5 + c for c in range(10)}
if fmt == 4:
    d = {k: numpy.column_stack((t, v)) for k, v in items.items()}
elif fmt == 6:
    d = {'out': [{'chnum': numpy.uint32(c + 1), 'chname': k, 'samples': numpy.uint32(n),
                  'samplerate': 1000.0, 'basetime': 0.0, 'xtitle': 'Time', 'xunits': 'secs',
                  'ytitle': 'Data', 'yunits': 'V   ', 'data': v.reshape(1, n)}
                 for c, (k, v) in enumerate(items.items())]}
else:
    d = {k: {'Channelname': k, 'Channeltype': 'DOUBLE', 'unit': 'V', 'timeunit': 'Seconds',
             'period': 'inconstant', 'device': 'Lunvar', 'time': t.reshape(n, 1),
             'signals': {'values': v.reshape(n, 1), 'dimensions': 1.0},
             'min': float(v.min()), 'max': float(v.max())} for k, v in items.items()}
if os.path.exists(out):
    os.remove(out)
s = time.perf_counter()
scipy.io.savemat(out, d, do_compression=False)
print(time.perf_counter() - s)
)";
  for (auto _ : State) {
    const std::string cmd =
        "/usr/bin/python3 " + script + " " + std::to_string(format) + " " + Folder() + "/scipy.mat";
    double seconds = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
      pclose(p);
    }
    if (seconds < 0) {
      State.SkipWithError("python3-scipy not available");
      break;
    }
    State.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_ScipySavemat)
    ->Arg(4)
    ->Arg(6)
    ->Arg(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

// Calculated signals: history methods over a value cache, a formula evaluation, and loading and
// saving a large container.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CCSWriter.h"
#include "viewer/formats/CSFormula.h"

namespace {

// The static's initialiser runs once, on the first call, so later calls return the same folder.
// The process id in its name keeps two runs at once from sharing files.
std::filesystem::path Folder() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("bench_ccs_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// A value cache of Count records 10 ms apart.
std::string Cache(int64_t Count) {
  const std::string path = (Folder() / ("c" + std::to_string(Count) + ".ycf")).string();
  // Count is part of the name, so benchmarks of the same size share one file, built by the first
  // of them.
  if (std::filesystem::exists(path)) return path;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(Count) * 12);
  for (int64_t i = 0; i < Count; ++i) {
    // A record is 12 packed bytes: a 32-bit time in ms, then a double. The fields are copied one
    // by one because a struct of them would normally be padded to 16. Record 250 has time 2500; i
    // * 10 fits 32 bits up to i = 429,496,729.
    const uint32_t t = static_cast<uint32_t>(i * 10);
    const double v = std::sin(static_cast<double>(i) * 0.001);
    char rec[12];
    std::memcpy(rec, &t, 4);
    std::memcpy(rec + 4, &v, 8);
    bytes.append(rec, 12);
  }
  // The temporary stream is closed at the end of this statement, before a reader can open the
  // path.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

void RunMethod(benchmark::State& State, uint8_t Method) {
  const int64_t n = State.range(0);
  const std::string path = Cache(n);
  TcsDataCustom s(nullptr, nullptr);
  auto input = TCCSReader::NewItemRecord("a.dat|x");
  if (Method == csmAverage)
    s.SetMethodAverage(std::move(input));
  else if (Method == csmDelta)
    s.SetMethodDelta(std::move(input), 5);
  else
    s.SetMethodIntegral(std::move(input));
  s.OpenItemReaders({path});
  s.OnBeforeCalculate = [&s](TcsData*) { s.ReadInputSample(0); };
  double sum = 0;
  for (auto _ : State) {
    for (int64_t i = 0; i < n; ++i) {
      // Seconds against the cache's ms: i = 250 gives 2.5 s, the 2500 ms of record 250, so each
      // step matches a record's time. From the second pass on, the time jumps back to 0 on the
      // same object.
      s.Time = static_cast<double>(i) * 0.01;
      sum += s.ValueFunction();
    }
  }
  benchmark::DoNotOptimize(sum);
  State.SetItemsProcessed(State.iterations() * n);
}

void BM_Average(benchmark::State& State) { RunMethod(State, csmAverage); }
void BM_Delta(benchmark::State& State) { RunMethod(State, csmDelta); }
void BM_Integral(benchmark::State& State) { RunMethod(State, csmIntegral); }
BENCHMARK(BM_Average)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delta)->Arg(1000000)->Unit(benchmark::kMillisecond);
// Two sizes, so that items per second show whether a sample costs more as the history grows.
BENCHMARK(BM_Integral)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// 20 nodes: 3 inputs, 8 numbers and named constants, 7 operators, 2 functions.
void BM_Formula(benchmark::State& State) {
  TcsDataFormula f(nullptr, nullptr);
  f.Expression = "sin({a.dat|x}) * 2 + {a.dat|y} / 3 - sqrt({b.dat|z} * g) + t / 1000 - 7 > 1 * e";
  // Compiled once, outside the timing, and before the hook below indexes the nodes of the three
  // inputs.
  f.Compile();
  double x = 0;
  f.OnBeforeCalculate = [&](TcsData*) {
    f.InputNodes[0]->Value = x;
    f.InputNodes[1]->Value = x * 2;
    f.InputNodes[2]->Value = x + 1;
  };
  double sum = 0;
  for (auto _ : State) {
    x += 0.001;
    f.Time = x;
    sum += f.Calculate();
  }
  benchmark::DoNotOptimize(sum);
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_Formula);

// A container of 1000 signals of the three kinds sharing ten conversions.
struct Container {
  // Set takes the address of Reader, so Reader must be declared first: members are built in this
  // order and destroyed in reverse.
  TCCSReader Reader{nullptr};
  TcsSignalSet Set{&Reader};
  Container() {
    TcsRoot* root = Reader.GetDefaultRoot();
    std::vector<TcsConversion*> conversions;
    for (int i = 0; i < 10; ++i) {
      auto* c = new TcsConversionInterpolation(&Reader);
      for (int k = 0; k < 8; ++k) c->AddPoint(k, k * 1.5 + i);
      root->AppendConversion(c);
      conversions.push_back(c);
    }
    for (int i = 0; i < 1000; ++i) {
      TcsData* s;
      if (i % 3 == 0) {
        auto* f = new TcsDataFormula(&Reader, root);
        // i = 3 gives {a.dat|x3} * 2 + sin({s2}), so from there on a formula also refers to the
        // signal made just before it.
        f->Expression =
            "{a.dat|x" + std::to_string(i) + "} * 2 + sin({s" + std::to_string(i - 1) + "})";
        f->Compile();
        s = f;
      } else if (i % 3 == 1) {
        auto* c = new TcsDataCustom(&Reader, root);
        c->SetMethodThreshold1(TCCSReader::NewItemRecord("a.dat|y"),
                               TCCSReader::NewItemRecord("t.yvd|1F|g"), 0.5, 10, -1);
        s = c;
      } else {
        auto* b = new TcsDataBitwise(&Reader, root);
        b->SetModeByName("Mask", "a.dat|bits", 0xFF);
        s = b;
      }
      s->Name = "s" + std::to_string(i);
      // Split because a hex escape takes all the hex digits that follow: in one literal the C
      // would become part of the number.
      s->Units =
          "\xB0"
          "C";
      s->Description = "signal " + std::to_string(i) + " < limit & more";
      s->SetRate(10);
      // Signal 23 gets conversion 3; each conversion is shared by 100 signals.
      s->Conversion = conversions[static_cast<size_t>(i % 10)];
      root->AppendSignal(s);
      Set.Add(s);
    }
  }
};

void BM_Save1000(benchmark::State& State) {
  Container c;
  TCCSWriter writer(nullptr);
  writer.SignalSet = &c.Set;
  const std::string path = (Folder() / "save.ccs").string();
  for (auto _ : State) benchmark::DoNotOptimize(writer.SaveToFile(path));
  c.Set.Clear();
}
BENCHMARK(BM_Save1000)->Unit(benchmark::kMillisecond);

void BM_Load1000(benchmark::State& State) {
  const std::string path = (Folder() / "load.ccs").string();
  {
    // The inner block destroys the container and writer before the timing starts, leaving just the
    // file for the loop.
    Container c;
    TCCSWriter writer(nullptr);
    writer.SignalSet = &c.Set;
    writer.SaveToFile(path);
    c.Set.Clear();
  }
  for (auto _ : State) {
    TCCSReader reader(nullptr);
    benchmark::DoNotOptimize(reader.LoadFile(path));
  }
}
BENCHMARK(BM_Load1000)->Unit(benchmark::kMillisecond);

}  // namespace

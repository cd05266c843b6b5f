// The scope frame's redraw: 100 items of 10^7 samples each into a 2000-pixel plot, over the full
// range and over a 1 % window, then the paint. The synthetic set answers each pixel column with
// its first, lowest, highest and last sample from a block min/max summary made before timing (it
// never visits every sample): every item is a scaled copy of one waveform, so one summary serves
// all of them. Reported: the time per redraw and the shares of the read (summary lookups), the
// sample path (callbacks, pins, series) and the paint.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/dvFrameScope.h"

namespace {

constexpr int64_t kSamples = 10'000'000;
constexpr double kStep = 0.001;  // s
constexpr int kItems = 100;

// Min/max of the waveform per block of 2^k samples, levels k = 4, 8, 12, 16.
struct TSummary {
  static constexpr int kLevels = 4;
  std::vector<float> Min[kLevels], Max[kLevels];
  static float Wave(int64_t I) {
    return static_cast<float>(std::sin(I * 1e-4) + 0.25 * std::sin(I * 7.3e-3) +
                              ((I * 2654435761u) % 1000) * 1e-4);
  }
  TSummary() {
    for (int l = 0; l < kLevels; ++l) {
      const int64_t block = int64_t{1} << (4 * (l + 1));
      const int64_t n = (kSamples + block - 1) / block;
      Min[l].resize(n);
      Max[l].resize(n);
      for (int64_t b = 0; b < n; ++b) {
        float mn = INFINITY, mx = -INFINITY;
        if (l == 0) {
          for (int64_t i = b * block; i < std::min(kSamples, (b + 1) * block); ++i) {
            mn = std::min(mn, Wave(i));
            mx = std::max(mx, Wave(i));
          }
        } else {
          for (int64_t c = b * 16; c < std::min<int64_t>(Min[l - 1].size(), (b + 1) * 16); ++c) {
            mn = std::min(mn, Min[l - 1][c]);
            mx = std::max(mx, Max[l - 1][c]);
          }
        }
        Min[l][b] = mn;
        Max[l][b] = mx;
      }
    }
  }
  // Min and max of samples [A, B): whole blocks from the coarsest level that fits, the ragged
  // ends from finer levels or single samples.
  void Range(int64_t A, int64_t B, float& Mn, float& Mx) const {
    Mn = INFINITY;
    Mx = -INFINITY;
    while (A < B) {
      int l = kLevels - 1;
      for (; l >= 0; --l) {
        const int64_t block = int64_t{1} << (4 * (l + 1));
        if (A % block == 0 && A + block <= B) break;
      }
      if (l < 0) {
        const float v = Wave(A);
        Mn = std::min(Mn, v);
        Mx = std::max(Mx, v);
        ++A;
        continue;
      }
      const int64_t block = int64_t{1} << (4 * (l + 1));
      Mn = std::min(Mn, Min[l][A / block]);
      Mx = std::max(Mx, Max[l][A / block]);
      A += block;
    }
  }
};

const TSummary& Summary() {
  static const TSummary s;
  return s;
}

class TSyntheticSet : public TScopeEmptySet<IScopeMdfSet> {
 public:
  TSyntheticSet() : custom_(kItems, nullptr) {}
  ~TSyntheticSet() override {
    for (void* c : custom_)
      if (c && OnBeforeDelete) OnBeforeDelete(c);
  }
  int Count() const override { return static_cast<int>(custom_.size()); }
  void Delete(int i) override {
    void* c = custom_[i];
    custom_.erase(custom_.begin() + i);
    if (c && OnBeforeDelete) OnBeforeDelete(c);
  }
  std::string Name(int i) const override { return "S" + std::to_string(100 + i); }
  std::string Unit(int) const override { return "V"; }
  const void* Signal(int i) const override { return &custom_[i]; }
  bool HasPhysical(int) const override { return true; }
  int ByteSize(int) const override { return 4; }
  void* CustomData(int i) const override { return custom_[i]; }
  void SetCustomData(int i, void* d) override { custom_[i] = d; }
  bool IsTimeChannel(int) const override { return false; }
  bool NoSamples(int) const override { return false; }
  double ChannelEndTime(int) const override { return (kSamples - 1) * kStep; }
  void SetTimeOffset(int, double) override {}
  double EndTime() const override { return (kSamples - 1) * kStep; }
  double TimeStep() const override { return kStep; }
  int64_t StepCount() const override { return kSamples; }
  void ReadData(int Points, double Start, double End) override {
    const auto t0 = std::chrono::steady_clock::now();
    const int64_t a = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(Start / kStep)));
    const int64_t b =
        std::min<int64_t>(kSamples, static_cast<int64_t>(std::floor(End / kStep)) + 1);
    const double per = static_cast<double>(b - a) / Points;
    // One pass over the pixel columns; the four samples of each column for every item.
    std::vector<int64_t> first, last;
    std::vector<float> mn, mx, vfirst, vlast;
    for (int p = 0; p < Points; ++p) {
      const int64_t s = a + static_cast<int64_t>(p * per),
                    e = std::max(s + 1, a + static_cast<int64_t>((p + 1) * per));
      if (s >= b) break;
      float lo, hi;
      Summary().Range(s, std::min(e, b), lo, hi);
      first.push_back(s);
      last.push_back(std::min(e, b) - 1);
      mn.push_back(lo);
      mx.push_back(hi);
      vfirst.push_back(TSummary::Wave(first.back()));
      vlast.push_back(TSummary::Wave(last.back()));
    }
    const auto t1 = std::chrono::steady_clock::now();
    ReadSeconds += std::chrono::duration<double>(t1 - t0).count();
    for (int i = 0; i < Count(); ++i) {
      const double k = 1 + i * 0.01, off = i;
      for (size_t p = 0; p < first.size(); ++p) {
        const double tf = first[p] * kStep, tl = last[p] * kStep;
        const double vf = vfirst[p] * k + off, vl = vlast[p] * k + off;
        OnSample(i, tf, vf, vf);
        if (last[p] > first[p]) {
          // The lowest and highest samples stand at a sample time inside the column.
          const double tm = (first[p] + (last[p] - first[p]) / 2) * kStep;
          OnSample(i, tm, mn[p] * k + off, mn[p] * k + off);
          OnSample(i, tm, mx[p] * k + off, mx[p] * k + off);
          OnSample(i, tl, vl, vl);
        }
      }
    }
    SampleSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  }
  double ReadSeconds = 0, SampleSeconds = 0;

 private:
  std::vector<void*> custom_;
};

void Redraw(benchmark::State& state, double WindowFraction) {
  Summary();
  TdvFrameScope frame(nullptr);
  frame.scope->SetAlign(vcl::alNone);
  frame.SetAxisMode(false);
  auto set = std::make_unique<TSyntheticSet>();
  TSyntheticSet* s = set.get();
  frame.SetMdfSignalSet(std::move(set));
  frame.SetYvdSignalSet(std::make_unique<TScopeEmptyYvdSet>());
  frame.SetCsSignalSet(std::make_unique<TScopeEmptyCsSet>());
  frame.SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
  frame.ShowTimeRange(true, 0, -1);
  // As on screen: the grid lists the items and its selected row makes one series the active one.
  frame.RefreshItemGrid();
  frame.gridDetailsSelectionChanged();
  frame.scope->SetBounds(0, 0, 2000 + frame.scope->MarginLeft + frame.scope->MarginRight, 800);
  const double end = (kSamples - 1) * kStep, start = WindowFraction < 1 ? end * 0.3 : 0;
  vcl::TBitmap bmp(frame.scope->Width(), frame.scope->Height());
  s->ReadSeconds = s->SampleSeconds = 0;
  double paint = 0, total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    frame.ShowTimeRange(false, start, start + end * WindowFraction);
    const auto t1 = std::chrono::steady_clock::now();
    frame.scope->Paint(bmp.Canvas());
    const auto t2 = std::chrono::steady_clock::now();
    paint += std::chrono::duration<double>(t2 - t1).count();
    total += std::chrono::duration<double>(t2 - t0).count();
    benchmark::DoNotOptimize(bmp.GetPixel(1000, 400));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_per_redraw"] = total / n * 1000;
  state.counters["read_share"] = s->ReadSeconds / total;
  state.counters["sample_share"] = s->SampleSeconds / total;
  state.counters["paint_share"] = paint / total;
  state.counters["resolution"] = frame.ScopeResolution();
}

// Reference beside it: the chart alone painting the same number of points (100 series of 8000).
void BM_ReferencePaintOnly(benchmark::State& state) {
  TVarlowBraskChart chart(nullptr);
  chart.SetBounds(0, 0, 2015, 800);
  chart.SetSingleAxisMode(true);
  std::vector<std::unique_ptr<TVarlowBaseOutputPin>> pins;
  for (int i = 0; i < kItems; ++i) {
    auto p = std::make_unique<TVarlowBaseOutputPin>(nullptr, nullptr);
    for (int k = 0; k < 8000; ++k)
      p->AddSample(k * 1.25, TSummary::Wave(k * 1250) * (1 + i * 0.01) + i);
    chart.AddPin(p.get());
    pins.push_back(std::move(p));
  }
  chart.SetTimeRange(0, 10000);
  vcl::TBitmap bmp(2015, 800);
  for (auto _ : state) {
    chart.Paint(bmp.Canvas());
    benchmark::DoNotOptimize(bmp.GetPixel(1000, 400));
  }
}
BENCHMARK(BM_ReferencePaintOnly)->Unit(benchmark::kMillisecond);

void BM_RedrawFullRange(benchmark::State& state) { Redraw(state, 1.0); }
void BM_RedrawOnePercentWindow(benchmark::State& state) { Redraw(state, 0.01); }
BENCHMARK(BM_RedrawFullRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawOnePercentWindow)->Unit(benchmark::kMillisecond);

}  // namespace

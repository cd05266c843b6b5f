// The scope chart: drawing 100 series of 2000 points into a full-HD bitmap, and 64 live channels
// at 1 kHz through the live channel pin, its output pin and the chart's line series (the series
// trim their live buffers to the visible window, so memory stays bounded however long it runs).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "viewer/scope/CFramePinSource.h"
#include "viewer/scope/VarlowBraskChart.h"

namespace {

// Each of the two chart benchmarks has a reference that does similar work without the chart, so
// the difference shows what the chart costs. The drawing pair prepares its data before the loop
// and times only the painting. The live pair advances a simulated clock by 1 ms per pass and feeds
// 64 channels, so its speed does not depend on real time passing.
void BM_Draw100SeriesOf2000Points(benchmark::State& state) {
  TVarlowBraskChart chart(nullptr);
  chart.SetBounds(0, 0, 1920, 1080);
  chart.SetSingleAxisMode(false);
  std::vector<std::unique_ptr<TVarlowBaseOutputPin>> pins;
  for (int s = 0; s < 100; ++s) {
    auto p = std::make_unique<TVarlowBaseOutputPin>(nullptr, nullptr);
    // The samples run from 0 to 19.99 and fill the time range of 0 to 20 set below; series s
    // swings between -(s + 1) and s + 1.
    for (int i = 0; i < 2000; ++i) p->AddSample(i * 0.01, std::sin(i * 0.01 + s) * (s + 1));
    // The chart gets a plain pointer, so the vector must keep the pin alive while the chart
    // paints.
    chart.AddPin(p.get());
    pins.push_back(std::move(p));
  }
  chart.SetTimeRange(0, 20);
  chart.JoinedLayoutNow();
  vcl::TBitmap bmp(1920, 1080);
  for (auto _ : state) {
    chart.Paint(bmp.Canvas());
    benchmark::DoNotOptimize(bmp.GetPixel(960, 540));
  }
  // The rate is thousands of frames per second, and inverting it gives milliseconds per frame: 50
  // frames in 2 s make 0.025, inverted 40.
  state.counters["ms_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Draw100SeriesOf2000Points)->Unit(benchmark::kMillisecond);

// Reference: the same 100 polylines drawn straight onto the canvas, pixels computed inline.
void BM_ReferenceCanvasPolylines(benchmark::State& state) {
  std::vector<std::vector<std::pair<int, int>>> lines(100);
  for (int s = 0; s < 100; ++s)
    for (int i = 0; i < 2000; ++i) {
      const double v = std::sin(i * 0.01 + s) * (s + 1);
      // Maps time 0 to 20 onto x from 40 to 1900 and the value onto y from 1042 up to 12, since y
      // grows downwards. Time 10 with value 0 lands at 970, 527.
      lines[s].emplace_back(40 + static_cast<int>(i * 0.01 / 20 * 1860),
                            12 + static_cast<int>((1 - (v + s + 1) / (2.0 * (s + 1))) * 1030));
    }
  vcl::TBitmap bmp(1920, 1080);
  for (auto _ : state) {
    vcl::TCanvas& c = bmp.Canvas();
    // The background is filled in every pass, so clearing is part of the reference's frame time.
    c.Brush().Color = vcl::clWhite;
    c.FillRect(vcl::Rect(0, 0, 1920, 1080));
    for (const auto& l : lines) {
      c.MoveTo(l[0].first, l[0].second);
      for (const auto& p : l) c.LineTo(p.first, p.second);
    }
    benchmark::DoNotOptimize(bmp.GetPixel(960, 540));
  }
  state.counters["ms_per_frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReferenceCanvasPolylines)->Unit(benchmark::kMillisecond);

void BM_64LiveChannelsAt1kHz(benchmark::State& state) {
  TVarlowBraskChart chart(nullptr);
  chart.SetBounds(0, 0, 1920, 1080);
  chart.ScrollTimeDistance = 10;
  std::vector<std::unique_ptr<TTester>> channels;
  for (int c = 0; c < 64; ++c) {
    auto t = std::make_unique<TTester>(nullptr);
    t->AData().SetDataType("Signed Word");
    t->AData().SetConversionKind("Algebric");
    t->AData().SetFormula("0.1*x");
    t->SampleIntervalMs = 1;
    t->ConfigureLiveChannel();
    t->LiveActive = true;
    chart.AddPin(t.get());
    channels.push_back(std::move(t));
  }
  chart.StartOnline();
  int64_t tick = 0;
  size_t maxPoints = 0;
  for (auto _ : state) {
    // One pass is one simulated millisecond for all channels, so 10,000 passes are needed to fill
    // the 10 s window.
    const double time = tick * 0.001;
    for (auto& t : channels) {
      const double v = std::sin(time + t->HexIdValue);
      // Only the low byte of the tick is kept, so the raw byte wraps at 256: tick 300 gives 44.
      t->AData().RawBytes[0] = static_cast<uint8_t>(tick);
      t->AddSample(time, v);
      t->SetValue(v);
      t->WriteRawSample();
    }
    ++tick;
  }
  // Takes the fullest series after the run, which shows whether trimming held the buffers down.
  for (int i = 0; i < chart.PinCount(); ++i)
    maxPoints = std::max(maxPoints, static_cast<size_t>(chart.LineSeries(i)->Count()));
  state.SetItemsProcessed(state.iterations() * 64);
  state.counters["points_kept_per_series"] = static_cast<double>(maxPoints);
  state.counters["seconds_simulated"] = tick * 0.001;
}
BENCHMARK(BM_64LiveChannelsAt1kHz)->MinTime(2.0);

// Reference: the same samples appended to plain per-channel arrays trimmed to the 10 s window.
void BM_ReferenceLiveArrays(benchmark::State& state) {
  std::vector<std::vector<std::pair<double, double>>> channels(64);
  int64_t tick = 0;
  for (auto _ : state) {
    const double time = tick * 0.001;
    for (size_t c = 0; c < channels.size(); ++c) {
      auto& a = channels[c];
      a.emplace_back(time, std::sin(time + static_cast<double>(c)));
      // Trims in batches: at 12,001 points the oldest 2000 go and 10,001 stay, which span 10 s at
      // 1 ms. Thus an erase comes once per 2000 appends, not at each one.
      if (a.size() > 12000) a.erase(a.begin(), a.begin() + 2000);
    }
    benchmark::DoNotOptimize(channels[0].back());
    ++tick;
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ReferenceLiveArrays)->MinTime(2.0);

}  // namespace

// Measurement frames into 94 live channel signals that record into live PIN channels, against
// the frame rate of a fully loaded 1 Mbit/s bus; beside it the reference: the same frames into
// the conversion-table manager with no signals (the selected channel's value only).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "calibration/signals/PentrelSignals.h"
#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVUtils.h"

namespace {

// A standard 8-byte data frame is at most 135 bits with stuffing, 111 without, plus 3 bits of
// interframe space: a full 1 Mbit/s bus carries about 8,800 frames per second at most.
constexpr double kFullBusFramesPerSecond = 1e6 / 114.0;

struct Setup {
  TConvTableManager conv;
  TPentrelSignalList list;
  std::vector<TraceFrameRecord> frames;
  explicit Setup(bool withSignals) {
    conv.SetHWVersion(4, 3);
    conv.HardwareRange = 1;
    for (int s = 0; s < TConvTableManager::kSlots; ++s) conv.SetChannelInfo(s, 0x300 + s / 4, 0, 0);
    conv.SetCurrentChannel(0);
    conv.IsLiveDisplayOn = [] { return true; };
    if (withSignals) {
      TChannelSignalContext ctx;
      ctx.Conv = &conv;
      ctx.FindMeasChannelRadio = [](int32_t slot, std::string& hint) {
        hint = "Ch" + std::to_string(slot);
        return true;
      };
      for (int s = 0; s < TConvTableManager::kSlots; ++s) {
        auto sig = CreateChannelSignal(ctx, s);
        sig->ConfigureLiveChannel();
        sig->LiveActive = sig->LiveChannel()->BeginFile();
        list.AddOrUpdate(sig);
      }
      BindLiveSignals(conv, &list);
    }
    for (int i = 0; i < 24; ++i) {
      TraceFrameRecord f{};
      f.Id = 0x300 + i;
      f.Length = 8;
      for (int b = 0; b < 8; ++b) f.Data[b] = static_cast<uint8_t>(i * 8 + b);
      frames.push_back(f);
    }
  }
};

void Run(benchmark::State& State, bool withSignals) {
  vcl::ForceDirectories("/tmp/orv_bench_calsignals/");
  GetDvUtils()->SetTempFolder("/tmp/orv_bench_calsignals/");
  Setup s(withSignals);
  uint32_t time = 0;
  for (auto _ : State) {
    for (TraceFrameRecord& f : s.frames) {
      f.TimeMs = ++time;
      s.conv.ProcessCANFrame(f);
    }
  }
  if (withSignals &&
      (!s.list.GetItem(0)->LiveActive || s.list.GetItem(0)->LiveChannel()->RecordCount == 0))
    State.SkipWithError("the live channels did not record");
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(s.frames.size()));
  State.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(State.items_processed()), benchmark::Counter::kIsRate);
  State.counters["full_bus_ratio"] =
      benchmark::Counter(static_cast<double>(State.items_processed()) / kFullBusFramesPerSecond,
                         benchmark::Counter::kIsRate);
}

void BM_FramesWithoutSignals(benchmark::State& State) { Run(State, false); }
void BM_FramesInto94LiveSignals(benchmark::State& State) { Run(State, true); }
BENCHMARK(BM_FramesWithoutSignals);
BENCHMARK(BM_FramesInto94LiveSignals);

}  // namespace

// The bus driver through its exports on the virtual bus: command round trips (send plus read of
// the simulated module's reply) and the cost of one by-value message-record call.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "Sevrik.h"
#include "canlib_standin.h"
#include "sim/SimModule.h"
#include "vbus/hardware.h"
#include "win/imports.h"
#include "win/library.h"

namespace {

// Loaded points the simulated hardware at the bus "bench", loads the driver and fills these
// pointers by export name. Driver keeps that one instance for both benchmarks, which check its ok
// flag before calling anything. The round trip needs a simulated module on the same bus and an
// opened adapter, while the by-value call needs neither.
struct Api {
  Sevrik_DR_Init_Device DR_Init_Device = nullptr;
  Sevrik_SendSimpleMessageToCANChannel SendSimpleMessageToCANChannel = nullptr;
  Sevrik_ReadSimpleMessageFromCANChannel ReadSimpleMessageFromCANChannel = nullptr;
  Sevrik_CloseDevice CloseDevice = nullptr;
};

// The driver loaded from the output folder (the benchmark runs from out/bench).
struct Loaded {
  Loaded() {
    const std::string out = win::GetProgramFolder() + "/..";
    // The driver is loaded by a relative name, so the folder change comes first. If it fails, ok
    // stays false and the benchmarks skip.
    if (::chdir(out.c_str()) != 0) return;
    vbus::HardwareChannel c;
    c.busChannel = "bench";
    c.cardType = canHWTYPE_LEAF;
    c.transceiverType = canTRANSCEIVER_TYPE_HS;
    // The hardware is described before the driver is loaded.
    vbus::SetHardware("canlib", {c});
    module = win::LoadLibrary("Sevrik.so");
    win::ImportTable t(module);
    t.Bind(api.DR_Init_Device, "DR_Init_Device")
        .Bind(api.SendSimpleMessageToCANChannel, "SendSimpleMessageToCANChannel")
        .Bind(api.ReadSimpleMessageFromCANChannel, "ReadSimpleMessageFromCANChannel")
        .Bind(api.CloseDevice, "CloseDevice");
    ok = t.Ok();
  }
  win::HMODULE module = nullptr;
  Api api;
  bool ok = false;
};

Loaded& Driver() {
  // Built on the first call and then shared, so the library is loaded once.
  static Loaded d;
  return d;
}

std::unique_ptr<BusMessageRecord> Command(uint8_t type, int32_t channel) {
  // The record is over 8 KB, so it lives on the heap; it is zeroed so that unset fields are
  // defined.
  auto m = std::make_unique<BusMessageRecord>();
  std::memset(m.get(), 0, sizeof *m);
  m->AdapterType = type;
  m->Channel = channel;
  m->TransmitId = 0x7E5;
  m->ReplyId = 0x7E4;
  m->TimeoutMs = 500;
  m->Length = 8;
  m->Data[0] = 96;
  return m;
}

void BM_CommandRoundTrip(benchmark::State& state) {
  Loaded& d = Driver();
  if (!d.ok) {
    state.SkipWithError("Sevrik.so not loaded");
    return;
  }
  sim::SimModuleConfig cfg;
  // Must equal the busChannel given in Loaded, or commands and replies would travel on different
  // buses.
  cfg.channel = "bench";
  cfg.groups.clear();
  sim::SimModule module(cfg);
  AdapterInitRecord init{1, 1, 0, 0, -1, 500000, 0};
  if (d.api.DR_Init_Device(&init) != 1) {
    state.SkipWithError("open failed");
    return;
  }
  // The channel is read after the open, because the driver gets init by address and may have
  // changed it.
  auto msg = Command(1, init.Channel1);
  for (auto _ : state) {
    if (!d.api.SendSimpleMessageToCANChannel(*msg) ||
        !d.api.ReadSimpleMessageFromCANChannel(msg.get(), 0)) {
      // Leaves the loop without returning, so the device is still closed below.
      state.SkipWithError("no reply");
      break;
    }
    benchmark::DoNotOptimize(msg->Data[1]);
  }
  state.SetItemsProcessed(state.iterations());
  d.api.CloseDevice(1);
}
BENCHMARK(BM_CommandRoundTrip)->Unit(benchmark::kMicrosecond);

// A type no family serves: the call copies the 8226-byte record and returns at once.
void BM_ByValueRecordCall(benchmark::State& state) {
  Loaded& d = Driver();
  if (!d.ok) {
    state.SkipWithError("Sevrik.so not loaded");
    return;
  }
  auto msg = Command(14, 0);
  for (auto _ : state) benchmark::DoNotOptimize(d.api.SendSimpleMessageToCANChannel(*msg));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof(BusMessageRecord)));
}
BENCHMARK(BM_ByValueRecordCall);

}  // namespace

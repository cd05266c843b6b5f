// The pass-through (type 11), PCAN-USB (type 5), ControlCAN (type 7) and Softing (type 8), CANdo
// (type 0), Vector (type 6) and Komodo (type 3) families through the driver's exports against their
// stand-ins and a simulated ECU: request and reply round trips, and how fast the receive threads
// move frames into their buffers.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Sevrik.h"
#include "cando_standin.h"
#include "komodo_standin.h"
#include "controlcan_standin.h"
#include "passthru_standin.h"
#include "pcan_standin.h"
#include "sim/SimEcu.h"
#include "softing_standin.h"
#include "vector_standin.h"
#include "win/clock.h"
#include "win/imports.h"
#include "win/library.h"

namespace {

struct Api {
  Sevrik_DR_Init_Device DR_Init_Device = nullptr;
  Sevrik_ReceivePassThruDriverName ReceivePassThruDriverName = nullptr;
  Sevrik_SendSimpleMessageToCANChannel SendSimpleMessageToCANChannel = nullptr;
  Sevrik_ReadSimpleMessageFromCANChannel ReadSimpleMessageFromCANChannel = nullptr;
  Sevrik_CloseDevice CloseDevice = nullptr;
};

struct Loaded {
  Loaded() {
    out = win::GetProgramFolder() + "/..";
    // The libraries are named relative to this folder. On failure the handles stay null and ok
    // stays false.
    if (::chdir(out.c_str()) != 0) return;
    module = win::LoadLibrary("Sevrik.so");
    win::ImportTable t(module);
    t.Bind(api.DR_Init_Device, "DR_Init_Device")
        .Bind(api.ReceivePassThruDriverName, "ReceivePassThruDriverName")
        .Bind(api.SendSimpleMessageToCANChannel, "SendSimpleMessageToCANChannel")
        .Bind(api.ReadSimpleMessageFromCANChannel, "ReadSimpleMessageFromCANChannel")
        .Bind(api.CloseDevice, "CloseDevice");
    ok = t.Ok();
    passthru = win::LoadLibrary("dlls/passthru.so");
    pcan = win::LoadLibrary("dlls\\PCAN_USB.dll");
    controlcan = win::LoadLibrary("dlls\\ControlCAN.dll");
    canusb = win::LoadLibrary("dlls\\canusb.dll");
    cando = win::LoadLibrary("dlls\\CANdo.dll");
    vector = win::LoadLibrary("dlls\\vcndrvms.dll");
    komodo = win::LoadLibrary("dlls\\komodo.dll");
    // The CANdo family looks in the program's dlls\ folder, then in the system folder.
    ::setenv("ORV_SYSTEM_DIR", (out + "/dlls").c_str(), 1);
    ok = ok && passthru && pcan && controlcan && canusb && cando && vector && komodo;
  }
  std::string out;
  win::HMODULE module = nullptr, passthru = nullptr, pcan = nullptr, controlcan = nullptr,
               canusb = nullptr, cando = nullptr, vector = nullptr, komodo = nullptr;
  Api api;
  bool ok = false;
};

Loaded& Driver() {
  static Loaded d;
  return d;
}

// Opens an adapter type on the bus "bench-<type>"; false when it did not open.
bool Open(uint8_t type, const std::string& bus) {
  Loaded& d = Driver();
  if (type == 11) {
    auto* c = win::GetProcAddressAs<passthru::PassThruStandinControl_t>(d.passthru,
                                                                        "PassThruStandinControl")();
    c->buses = {bus};
    d.api.ReceivePassThruDriverName((d.out + "/dlls/passthru.so").c_str());
  } else if (type == 5) {
    win::GetProcAddressAs<pcan::PcanStandinControl_t>(d.pcan, "PcanStandinControl")()->bus = bus;
  } else if (type == 6) {
    win::GetProcAddressAs<xl::VectorStandinControl_t>(d.vector, "VectorStandinControl")()->buses = {
        bus};
  } else if (type == 3) {
    win::GetProcAddressAs<komodo::KomodoStandinControl_t>(d.komodo, "KomodoStandinControl")()
        ->bus[0] = bus;
  } else if (type == 0) {
    win::GetProcAddressAs<cando::CANdoStandinControl_t>(d.cando, "CANdoStandinControl")()->bus =
        bus;
  } else if (type == 8) {
    win::GetProcAddressAs<softing::SoftingStandinControl_t>(d.canusb, "SoftingStandinControl")()
        ->bus[0] = bus;
  } else {
    // Takes every type not named above, not just 7, so a new family needs its own branch before
    // this one.
    win::GetProcAddressAs<controlcan::ControlCanStandinControl_t>(d.controlcan,
                                                                  "ControlCanStandinControl")()
        ->bus = bus;
  }
  // Starts zeroed, so the fields not set here reach the driver as 0.
  AdapterInitRecord init{};
  init.AdapterType = type;
  init.Channel1 = 0;
  init.Channel2 = -1;
  init.BitRate1 = 500000;
  return d.api.DR_Init_Device(&init) == 1;
}

void RoundTrip(benchmark::State& state, uint8_t type) {
  Loaded& d = Driver();
  if (!d.ok) {
    state.SkipWithError("driver or stand-ins not loaded");
    return;
  }
  // The same name goes to the ECU and to Open, for example "bench-5"; with different names no
  // reply would arrive.
  const std::string bus = "bench-" + std::to_string(type);
  sim::SimEcuConfig cfg;
  cfg.channel = bus;
  cfg.requestId = 0x7E5;
  cfg.replyId = 0x7E4;
  cfg.reply = {0x50, 0x03};
  // Created before the adapter opens and destroyed only after CloseDevice, so it can answer during
  // the whole measurement.
  sim::SimEcu ecu(cfg);
  if (!Open(type, bus)) {
    state.SkipWithError("open failed");
    return;
  }
  auto m = std::make_unique<BusMessageRecord>();
  for (auto _ : state) {
    // The reply is read into the same record, so it is cleared and filled again for each request.
    // This small cost is part of the measured time.
    std::memset(m.get(), 0, sizeof *m);
    m->AdapterType = type;
    m->Channel = type == 3 ? 1 : 0;  // Komodo: the channel's handle
    m->TransmitId = 0x7E5;
    m->ReplyId = 0x7E4;
    m->TimeoutMs = 500;
    m->Data[0] = 0x02;
    m->Data[1] = 0x10;
    m->Data[2] = 0x03;
    // A failed send skips the read, so no time is spent waiting for a reply to a request that
    // never left.
    if (!d.api.SendSimpleMessageToCANChannel(*m) ||
        !d.api.ReadSimpleMessageFromCANChannel(m.get(), 0)) {
      // Breaks out instead of returning, so that CloseDevice still runs and the type can be opened
      // again.
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  d.api.CloseDevice(type);
}

void BM_RoundTripLoggerPassThru(benchmark::State& state) { RoundTrip(state, 11); }
void BM_RoundTripPcan(benchmark::State& state) { RoundTrip(state, 5); }
void BM_RoundTripControlCan(benchmark::State& state) { RoundTrip(state, 7); }
// The reply is produced on other threads while this one waits, so wall time is measured; CPU time
// would leave the waiting out.
BENCHMARK(BM_RoundTripLoggerPassThru)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RoundTripPcan)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RoundTripControlCan)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_RoundTripSofting(benchmark::State& state) { RoundTrip(state, 8); }
BENCHMARK(BM_RoundTripSofting)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_RoundTripCANdo(benchmark::State& state) { RoundTrip(state, 0); }
BENCHMARK(BM_RoundTripCANdo)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_RoundTripVector(benchmark::State& state) { RoundTrip(state, 6); }
BENCHMARK(BM_RoundTripVector)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_RoundTripKomodo(benchmark::State& state) { RoundTrip(state, 3); }
BENCHMARK(BM_RoundTripKomodo)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Frames handed to the library at once, timed until the receive thread has taken them all.
template <class Control, class Frame>
void IntoBuffer(benchmark::State& state, uint8_t type, Control* c, Frame frame) {
  // The bus name differs from the one RoundTrip uses for the same type, so the two benchmarks do
  // not share traffic.
  if (!Open(type, "bench-buffer-" + std::to_string(type))) {
    state.SkipWithError("open failed");
    return;
  }
  const int n = 10000;
  for (auto _ : state) {
    {
      // The lock is held over the whole batch, so anyone taking the same lock sees either none or
      // all of the 10,000 frames.
      win::CriticalSectionLock lock(c->lock);
      for (int i = 0; i < n; ++i) c->inject.push_back(frame);
    }
    // Polls until the queue is empty, so the driver's receive thread must be running. What is
    // timed is the emptying of the queue; nothing is read back from the driver's buffer.
    for (;;) {
      {
        // The inner block frees the lock before the sleep, otherwise the receiving side could not
        // get at the queue while this thread yields.
        win::CriticalSectionLock lock(c->lock);
        if (c->inject.empty()) break;
      }
      win::Sleep(0);
    }
  }
  // Each pass counts as 10,000 items: a pass of 5 ms is reported as 2 million frames per second.
  state.SetItemsProcessed(state.iterations() * n);
  Driver().api.CloseDevice(type);
}

void BM_FramesIntoPcanBuffer(benchmark::State& state) {
  pcan::Message m{};
  m.ID = 0x123;
  m.LEN = 8;
  // The template works with any control object that has a lock and an inject queue of the given
  // frame type; here frames with 8 zero data bytes.
  IntoBuffer(
      state, 5,
      win::GetProcAddressAs<pcan::PcanStandinControl_t>(Driver().pcan, "PcanStandinControl")(), m);
}
void BM_FramesIntoControlCanRing(benchmark::State& state) {
  controlcan::CanObj o{};
  o.ID = 0x123;
  o.DataLen = 8;
  // Type 7 reaches the last branch of Open, which sets the bus on this same control object.
  IntoBuffer(state, 7,
             win::GetProcAddressAs<controlcan::ControlCanStandinControl_t>(
                 Driver().controlcan, "ControlCanStandinControl")(),
             o);
}
// Times are shown per batch of 10,000 frames, and by the wall clock because the receiving is done
// on another thread.
BENCHMARK(BM_FramesIntoPcanBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FramesIntoControlCanRing)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

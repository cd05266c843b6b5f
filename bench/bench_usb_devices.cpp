// Round trips per second through J2534_USBWrite and J2534_USBRead against a simulated logger
// that echoes, and records per second from the simulated thermocouple module through Lintorn's
// reader thread to GetLintornMessages. Real clock.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Gorvale.h"
#include "Lintorn.h"
#include "sim/LoggerFrontEnd.h"
#include "sim/ThermoModule.h"
#include "usb/sim.h"
#include "win/clock.h"
#include "win/library.h"

namespace {

std::string Out(const char* name) {
  char cwd[4096];
  return std::string(::getcwd(cwd, sizeof cwd)) + "/" + name;
}

void BM_LoggerRoundTrip(benchmark::State& state) {
  usb::SelectBackend(usb::BackendKind::Simulated);
  auto& bus = usb::sim::Bus::Instance();
  bus.Reset();
  auto logger = std::make_shared<sim::WinUsbLogger>();
  logger->SetResponder([](const std::vector<uint8_t>& in) { return in; });
  bus.Plug(logger);
  win::HMODULE g = win::LoadLibrary(Out("Gorvale.so").c_str());
  if (!g) {
    state.SkipWithError("Gorvale.so not found (run from the output folder)");
    return;
  }
  auto find = win::GetProcAddressAs<Gorvale_FindConnectedLoggers>(g, "FindConnectedLoggers");
  auto write = win::GetProcAddressAs<Gorvale_J2534_USBWrite>(g, "J2534_USBWrite");
  auto read = win::GetProcAddressAs<Gorvale_J2534_USBRead>(g, "J2534_USBRead");
  LoggerInfo rec[10] = {};
  find(rec);
  const uint32_t h = rec[0].handle;
  uint8_t frame[64] = {0x12, 0x34};
  uint8_t reply[512];
  for (auto _ : state) {
    write(h, 100, sizeof frame, frame);
    benchmark::DoNotOptimize(read(h, 100, sizeof reply, reply));
  }
  state.SetItemsProcessed(state.iterations());
  win::FreeLibrary(g);
  bus.Reset();
}
BENCHMARK(BM_LoggerRoundTrip);

void BM_ThermoRecords(benchmark::State& state) {
  usb::SelectBackend(usb::BackendKind::Simulated);
  auto& bus = usb::sim::Bus::Instance();
  bus.Reset();
  auto module = std::make_shared<sim::ThermoModule>();
  bus.Plug(module);
  win::HMODULE l = win::LoadLibrary(Out("Lintorn.so").c_str());
  if (!l) {
    state.SkipWithError("Lintorn.so not found (run from the output folder)");
    return;
  }
  auto status = win::GetProcAddressAs<Lintorn_GetUSBStatus>(l, "GetUSBStatus");
  auto poll = win::GetProcAddressAs<Lintorn_GetLintornMessages>(l, "GetLintornMessages");
  uint8_t b = 0;
  status(&b);
  std::vector<ModuleMessageRecord> batch;
  for (uint32_t i = 0; i < 62; ++i) batch.push_back(sim::MakeThermoRecord(0x181, i, 0));
  std::vector<ModuleMessageRecord> out(10000);
  int64_t records = 0;
  for (auto _ : state) {
    module->SendRecords(batch, 62);
    uint16_t n = 0;
    while (n == 0) {
      poll(&n, out.data());
      if (n == 0) win::Sleep(0);
    }
    records += n;
  }
  state.SetItemsProcessed(records);
  win::FreeLibrary(l);
  bus.Reset();
}
BENCHMARK(BM_ThermoRecords);

}  // namespace

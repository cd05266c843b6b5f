// Round trips per second through J2534_USBWrite and J2534_USBRead against a simulated logger
// that echoes, and records per second from the simulated thermocouple module through Lintorn's
// reader thread to GetLintornMessages. Real clock. Beside each, the reference: the same
// transfers straight through the USB layer (overlapped, with an event per transfer, as the
// libraries do), so the libraries' cost reads as the ratio between the two.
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
#include "win/sync.h"

namespace {

// Builds an absolute path from the current working directory, which is why the shared libraries
// are found when the benchmark is started in the folder that holds them.
std::string Out(const char* name) {
  char cwd[4096];
  return std::string(::getcwd(cwd, sizeof cwd)) + "/" + name;
}

// The echo logger is plugged into a freshly reset bus before the library is loaded and searched,
// so that the search has a device to report. The handle in the first record is then used for each
// write and read of the loop.
void BM_LoggerRoundTrip(benchmark::State& state) {
  usb::SelectBackend(usb::BackendKind::Simulated);
  auto& bus = usb::sim::Bus::Instance();
  bus.Reset();
  auto logger = std::make_shared<sim::WinUsbLogger>();
  // Returning the input as the reply gives each 64-byte write a matching 64-byte answer for the
  // read that follows.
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
  // Zero-filled so that the handle below reads as 0, not as stack garbage, if the search stores no
  // record.
  LoggerInfo rec[10] = {};
  find(rec);
  const uint32_t h = rec[0].handle;
  uint8_t frame[64] = {0x12, 0x34};
  uint8_t reply[512];
  for (auto _ : state) {
    write(h, 100, sizeof frame, frame);
    benchmark::DoNotOptimize(read(h, 100, sizeof reply, reply));
  }
  // One item is a write together with its read, the same unit the bare benchmark counts, so the
  // two rates can be divided directly.
  state.SetItemsProcessed(state.iterations());
  // The library is released while the simulated logger is still plugged in; resetting the bus
  // first would take the device away from under the loaded library.
  win::FreeLibrary(g);
  bus.Reset();
}
BENCHMARK(BM_LoggerRoundTrip);

// One overlapped transfer with its own event, collected after completion.
uint32_t Transfer(usb::UsbHandle h, uint8_t pipe, bool in, uint8_t* buffer, uint32_t length) {
  usb::TransferEvent ev(true);
  usb::Overlapped ov{ev.handle, nullptr};
  // Starts at 0 so that a transfer which stores no count is returned as 0 bytes.
  uint32_t n = 0;
  const usb::DWORD r = in ? usb::ReadPipe(h, pipe, buffer, length, &n, &ov)
                          : usb::WritePipe(h, pipe, buffer, length, &n, &ov);
  // A transfer that completes at once has no need of the wait. For a pending one the result is
  // fetched after the event has signalled, so the call can pass 0 for its wait flag; the wait
  // itself lasts at most 100 ms.
  if (r == usb::kErrorIoPending && win::WaitForSingleObject(ev.handle, 100) == win::WAIT_OBJECT_0)
    usb::GetOverlappedResult(&ov, &n, 0);
  return n;
}

// Repeats the logger round trip without the library: the device is opened by its interface path
// and the same 64-byte frame goes out and comes back through Transfer. Setup and buffer sizes
// match the other benchmark, so that the difference is the library's share.
void BM_LoggerRoundTripBare(benchmark::State& state) {
  usb::SelectBackend(usb::BackendKind::Simulated);
  auto& bus = usb::sim::Bus::Instance();
  bus.Reset();
  auto logger = std::make_shared<sim::WinUsbLogger>();
  logger->SetResponder([](const std::vector<uint8_t>& in) { return in; });
  bus.Plug(logger);
  const auto paths = usb::ListInterfacePaths("{6D8F0864-5440-4B58-B9B4-5F7FE434DEF3}");
  const usb::UsbHandle h = paths.empty() ? usb::kNoHandle : usb::OpenDevice(paths[0]);
  uint8_t frame[64] = {0x12, 0x34};
  uint8_t reply[512];
  for (auto _ : state) {
    Transfer(h, sim::WinUsbLogger::kOutPipe, false, frame, sizeof frame);
    benchmark::DoNotOptimize(Transfer(h, sim::WinUsbLogger::kInPipe, true, reply, 512));
  }
  state.SetItemsProcessed(state.iterations());
  usb::CloseDevice(h);
  bus.Reset();
}
BENCHMARK(BM_LoggerRoundTripBare);

// The reference for the thermocouple records: each pass queues one batch and collects it with a
// single Transfer.
void BM_ThermoRecordsBare(benchmark::State& state) {
  usb::SelectBackend(usb::BackendKind::Simulated);
  auto& bus = usb::sim::Bus::Instance();
  bus.Reset();
  auto module = std::make_shared<sim::ThermoModule>();
  bus.Plug(module);
  const auto paths = usb::ListInterfacePaths(orv::kThermoGuidPid0D97);
  const usb::UsbHandle h = paths.empty() ? usb::kNoHandle : usb::OpenDevice(paths[0]);
  std::vector<ModuleMessageRecord> batch;
  // 62 records of 16 bytes are 992 bytes, the most whole records that fit the 1000-byte transfer
  // buffer; a 63rd would need 1008.
  for (uint32_t i = 0; i < 62; ++i) batch.push_back(sim::MakeThermoRecord(0x181, i, 0));
  uint8_t transfer[1000];
  int64_t records = 0;
  for (auto _ : state) {
    module->SendRecords(batch, 62);
    // Turns bytes into whole records, 992 / 16 = 62 for a full batch. A transfer that brings 0
    // bytes adds nothing, so the rate counts records received, not records sent.
    records += Transfer(h, sim::kThermoRecordPipe, true, transfer, sizeof transfer) / 16;
  }
  state.SetItemsProcessed(records);
  usb::CloseDevice(h);
  bus.Reset();
}
BENCHMARK(BM_ThermoRecordsBare);

// Sends the same 62-record batches as the bare version, but takes them from the library by
// polling. The module is plugged in before the library is loaded.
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
  // The poll call is given no capacity, so this buffer has to be large enough for whatever one
  // call delivers; 10000 records is far above one batch of 62.
  std::vector<ModuleMessageRecord> out(10000);
  int64_t records = 0;
  for (auto _ : state) {
    module->SendRecords(batch, 62);
    uint16_t n = 0;
    // The records arrive on another thread, so a poll may come too early and report 0. Sleep(0)
    // gives up the time slice between such polls without adding a fixed delay to the measurement.
    while (n == 0) {
      poll(&n, out.data());
      if (n == 0) win::Sleep(0);
    }
    // Adds what this poll returned, not 62: a batch may be split, and its rest is then counted by
    // a later pass.
    records += n;
  }
  state.SetItemsProcessed(records);
  win::FreeLibrary(l);
  bus.Reset();
}
BENCHMARK(BM_ThermoRecords);

}  // namespace

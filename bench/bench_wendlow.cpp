// Round trips per second through PassThruWriteMsgs and PassThruReadMsgs of the logger's
// pass-through library against the simulated logger's J2534 firmware (loopback on, so every read
// returns the frame just written), beside the reference: the same two frames and replies through
// Gorvale's J2534_USBWrite and J2534_USBRead alone. Real clock.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Gorvale.h"
#include "Wendlow.h"
#include "sim/J2534Firmware.h"
#include "sim/LoggerFrontEnd.h"
#include "usb/sim.h"
#include "vbus/bus.h"
#include "win/library.h"

namespace {

// Resolves a library name against the current working directory, so the benchmarks have to be
// started in the output folder.
std::string Out(const char* name) {
  char cwd[4096];
  return std::string(::getcwd(cwd, sizeof cwd)) + "/" + name;
}

// Sets up the simulated logger for one benchmark and takes it down again. The bus is reset and the
// logger plugged in before the firmware is built on it; the destructor drops the firmware first
// and then clears the bus, which leaves nothing behind for the next benchmark.
struct Logger {
  std::shared_ptr<sim::WinUsbLogger> usb = std::make_shared<sim::WinUsbLogger>();
  std::unique_ptr<sim::J2534Firmware> fw;
  Logger() {
    usb::SelectBackend(usb::BackendKind::Simulated);
    usb::sim::Bus::Instance().Reset();
    usb::sim::Bus::Instance().Plug(usb);
    fw = std::make_unique<sim::J2534Firmware>(usb);
  }
  ~Logger() {
    fw.reset();
    usb::sim::Bus::Instance().Reset();
  }
};

// Opens the device, connects a channel, sets a filter and turns loopback on before the timed loop,
// because each step needs the device or channel number that an earlier one stored.
void BM_WendlowWriteReadRoundTrip(benchmark::State& state) {
  Logger logger;
  win::HMODULE w = win::LoadLibrary(Out("Wendlow.so").c_str());
  if (!w) {
    state.SkipWithError("Wendlow.so not found (run from the output folder)");
    return;
  }
  auto open = win::GetProcAddressAs<Wendlow_PassThruOpen>(w, "PassThruOpen");
  auto connect = win::GetProcAddressAs<Wendlow_PassThruConnect>(w, "PassThruConnect");
  auto filter = win::GetProcAddressAs<Wendlow_PassThruStartMsgFilter>(w, "PassThruStartMsgFilter");
  auto ioctl = win::GetProcAddressAs<Wendlow_PassThruIoctl>(w, "PassThruIoctl");
  auto writeMsgs = win::GetProcAddressAs<Wendlow_PassThruWriteMsgs>(w, "PassThruWriteMsgs");
  auto readMsgs = win::GetProcAddressAs<Wendlow_PassThruReadMsgs>(w, "PassThruReadMsgs");
  uint32_t device = 0, ch = 0, id = 0;
  open(nullptr, &device);
  connect(device, 5, 0, 500000, &ch);
  PASSTHRU_MSG mask{};
  mask.ProtocolID = 5;
  mask.DataSize = 4;
  // The same zeroed four-byte message serves as mask and pattern, so no bit of a frame's ID is
  // compared.
  filter(ch, 1, &mask, &mask, nullptr, &id);
  SCONFIG loop{3, 1};
  SCONFIG_LIST list{1, &loop};
  ioctl(ch, 2, &list, nullptr);
  auto node = vbus::Attach("logger0", {});  // acknowledges the frames on the bus
  PASSTHRU_MSG tx{};
  tx.ProtocolID = 5;
  // Four ID bytes followed by eight data bytes. The ID is stored high byte first, so 00 00 07 E0
  // is 0x7E0.
  tx.DataSize = 12;
  tx.Data[2] = 0x07;
  tx.Data[3] = 0xE0;
  PASSTHRU_MSG rx[4];
  int64_t echoed = 0;
  for (auto _ : state) {
    uint32_t n = 1;
    writeMsgs(ch, &tx, &n, 100);
    // The count goes in as the room in rx and comes back as the number of messages read, so it has
    // to be set again before each call.
    n = 4;
    if (readMsgs(ch, rx, &n, 100) == 0) echoed += n;
    node->Flush();
  }
  state.SetItemsProcessed(state.iterations());
  // Frames read back per pass: 1.0 means that, on average, each written frame was returned. A
  // lower figure shows that the time also covers failed or empty reads.
  state.counters["echoed"] = static_cast<double>(echoed) / static_cast<double>(state.iterations());
  win::FreeLibrary(w);
}
BENCHMARK(BM_WendlowWriteReadRoundTrip);

// The reference: the transfers alone, with replies of the same sizes queued by the logger.
void BM_GorvaleTransfersReference(benchmark::State& state) {
  Logger logger;
  // The firmware is removed because the replies here come ready-made from the responder set below.
  logger.fw.reset();
  // The sizes match what the loop reads: 10 bytes after the first write, and 6 + 17 = 23 after the
  // second.
  const std::vector<uint8_t> writeReply(10, 0), readReply(6 + 17, 0);
  bool second = false;
  logger.usb->SetResponder([&](const std::vector<uint8_t>&) {
    // The flag flips before it is tested, so the first write gets the 10-byte reply, the second
    // the 23-byte one, and so on in turn. The loop has to keep its two writes in this order.
    second = !second;
    return second ? writeReply : readReply;
  });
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
  // The first byte of each frame is the frame's own length, 29 and 14, equal to the array size;
  // the bytes not listed are zero.
  uint8_t writeFrame[29] = {29, 0x48, 6}, readFrame[14] = {14, 0x48, 5};
  uint8_t reply[512];
  for (auto _ : state) {
    write(h, 50, sizeof writeFrame, writeFrame);
    benchmark::DoNotOptimize(read(h, 50, 10, reply));
    write(h, 100, sizeof readFrame, readFrame);
    benchmark::DoNotOptimize(read(h, 100, 200, reply));
  }
  // One item covers both writes and both reads, since together they stand for one write and read
  // of messages in the benchmark above.
  state.SetItemsProcessed(state.iterations());
  win::FreeLibrary(g);
}
BENCHMARK(BM_GorvaleTransfersReference);

}  // namespace

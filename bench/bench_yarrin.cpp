// The interface firmware on its PC CAN adapter: request and answer round trips with the simulated
// module on type 4 (Kvaser) against the same exchange straight on the virtual bus, and a full
// page-7 configuration parse against reading the same bytes through the paged memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adapters/Adapters.h"
#include "can/CanController.h"
#include "canlib_standin.h"
#include "frame/Device.h"
#include "frame/Session.h"
#include "diag/Diag.h"
#include "hostlink/FrameCodec.h"
#include "hw/PagedMemory.h"
#include "recorder/FrameStore.h"
#include "sim/SimEcu.h"
#include "hw/Registers.h"
#include "sim/SimModule.h"
#include "store/Configuration.h"
#include "vbus/hardware.h"
#include "win/library.h"

namespace {

// The module, the plain port, the simulated ECU and the Kvaser channel meet because they use this
// one channel name.
constexpr const char* kBus = "bench-yarrin";

// Creates a simulated module on the bench bus with an empty group list. The caller owns it and has
// to keep it alive for as long as answers are expected.
std::unique_ptr<sim::SimModule> Module() {
  sim::SimModuleConfig c;
  c.channel = kBus;
  c.groups = {};
  return std::make_unique<sim::SimModule>(c);
}

// Measures the exchange without firmware or adapter: the same request ID 0x7E5 and first byte 96
// as in the Kvaser round trip, and the same answer ID 0x7E4.
void BM_RoundTripBusReference(benchmark::State& state) {
  auto module = Module();
  auto port = vbus::Attach(kBus, vbus::PortOptions{});
  vbus::Frame f;
  for (auto _ : state) {
    port->Send(vbus::MakeFrame(0x7E5, {96, 0, 0, 0, 0, 0, 0, 0}));
    // Polls without sleeping, and drops frames with other IDs until the answer arrives.
    while (!port->Receive(f) || f.id != 0x7E4) {
    }
    benchmark::DoNotOptimize(f);
  }
  state.counters["round trips/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Binds the Kvaser library on the bench bus and starts a fresh firmware; peers attach between
// the two steps. False (the benchmark skipped) when either fails.
bool BindKvaser(benchmark::State& state) {
  const std::string out = win::GetProgramFolder() + "/..";
  // The bind call returns a text that is empty on success. The changed working directory stays in
  // force for the rest of the process.
  if (::chdir(out.c_str()) != 0 || !yarrin::BindKvaserLibrary(out).empty()) {
    state.SkipWithError("no dlls/canlib32.so");
    return false;
  }
  vbus::HardwareChannel leaf;
  leaf.busChannel = kBus;
  leaf.cardType = canHWTYPE_LEAF;
  // Describes one simulated Leaf whose channel leads to the bench bus; this is done before a
  // session is opened, so that the adapter has hardware to find.
  vbus::SetHardware("canlib", {leaf});
  yarrin::ResetRegisters();
  yarrin::ResetDevice();
  yarrin::AttachLibrary();
  return true;
}

// Opens a firmware session on adapter type 4, for which a result of 1 means success. On failure
// the benchmark is already marked as skipped, and the caller just returns.
bool OpenKvaserSession(benchmark::State& state) {
  FirmwareSessionRecord r{};
  r.adapterType = 4;
  if (yarrin::InitDeviceDll(&r) == 1) return true;
  state.SkipWithError("open failed");
  return false;
}

// The module is attached after the library is bound and before the session opens, the order
// BindKvaser is split for. Controller and messages are set up once, so the loop times just a
// transmit and the wait for its answer.
void BM_RoundTripYarrinKvaser(benchmark::State& state) {
  if (!BindKvaser(state)) return;
  auto module = Module();
  if (!OpenKvaserSession(state)) return;
  yarrin::InitCanController(0, 2, 0);
  yarrin::MessageDescriptor rx, tx;
  // The IDs are passed byte-swapped: 0x7E4 becomes 0xE4070000, which a little-endian machine
  // stores as 00 00 07 E4, high byte first.
  yarrin::SetupReceiveMessage(rx, __builtin_bswap32(0x7E4u), 0, 1, 5);
  yarrin::SetupTransmitMessage(tx, __builtin_bswap32(0x7E5u), 0, 0);
  std::memset(tx.data, 0, 8);
  tx.data[0] = 96;
  yarrin::Can().receiveTimeoutTicks = 100;
  int64_t missed = 0;
  for (auto _ : state) {
    yarrin::TransmitMessage(tx);
    // A result other than 1 is counted instead of ending the loop. One miss is enough to mark the
    // whole run as an error afterwards, since its time would include a timeout.
    if (yarrin::WaitForMessage(rx) != 1) ++missed;
  }
  // Taken down in reverse order: the session, then the library it runs on, then the hardware
  // description.
  yarrin::EndDeviceSession();
  yarrin::UnbindKvaserLibrary();
  vbus::ClearHardware("canlib");
  if (missed) state.SkipWithError("answers missed");
  state.counters["round trips/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Host command 0 (a diagnostic session request and its status reply) with a simulated UDS ECU on
// the same adapter; the raw round trip above is its reference.
void BM_Code0RoundTripYarrinKvaser(benchmark::State& state) {
  if (!BindKvaser(state)) return;
  sim::SimEcuConfig ec;
  ec.channel = kBus;
  ec.diag = sim::DiagServerConfig{};
  sim::SimEcu ecu(ec);
  if (!OpenKvaserSession(state)) return;
  // Sends one host frame and returns a copy of the reply, or an empty vector when there is none,
  // so a lost reply also fails the comparison in the loop.
  auto host = [](std::vector<uint8_t> f) {
    yarrin::WriteHostBytes(static_cast<int32_t>(f.size()), f.data());
    uint8_t length = 0;
    uint8_t* reply = nullptr;
    return yarrin::ReadHostReply(0, &length, &reply) ? std::vector<uint8_t>(reply, reply + length)
                                                     : std::vector<uint8_t>{};
  };
  std::vector<uint8_t> block(33, 0);
  block[0] = 1;
  // The IDs are written high byte first: bytes 3 and 4 hold 0x7E8, bytes 7 and 8 hold 0x7E0.
  block[3] = 0x07, block[4] = 0xE8, block[7] = 0x07, block[8] = 0xE0, block[14] = 2;
  // Two frames prepare the session, a short one and then the 33-byte block. Their replies are not
  // examined here; a setup that did not take shows up as failed requests in the loop.
  host(yarrin::EncodeFrame(29, true, {0, 1, 0, 0, 0, 0, 0}));
  host(yarrin::EncodeFrame(29, true, block));
  // The last byte is the sum of those after the first: 0x28 + 0x00 + 0x01 = 0x29. The low bits of
  // the first byte give the frame's length, 5 here and 6 in the request 0x86.
  const std::vector<uint8_t> ok = {0x85, 0x28, 0x00, 0x01, 0x29};
  int64_t failed = 0;
  for (auto _ : state)
    if (host({0x86, 0x00, 0x03, 0x00, 0x00, 0x03}) != ok) ++failed;
  yarrin::EndDeviceSession();
  yarrin::UnbindKvaserLibrary();
  vbus::ClearHardware("canlib");
  if (failed) state.SkipWithError("requests failed");
  state.counters["round trips/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Appending received frames to a two-block recorder, against copying the same 12 bytes.
void BM_AppendFrame(benchmark::State& state) {
  // The store is reset and initialized before a recorder is requested from it, and the recorder is
  // set up before the descriptor is bound to its number.
  yarrin::ResetDevice();
  yarrin::ResetFrameStore();
  yarrin::InitFrameStore();
  const uint8_t n = yarrin::NewRecorder();
  yarrin::SetupRecorder(*yarrin::RecorderAt(n), 2, 0, 2);
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  yarrin::MessageDescriptor d;
  // The descriptor points at the local data array and at its own link area, so both have to stay
  // in place while frames are appended.
  d.data = data;
  d.link = d.linkArea;
  yarrin::BindRecorder(d, n);
  for (auto _ : state) {
    // Gives each appended frame a new tick, as successive received frames would have.
    ++d.tick;
    yarrin::AppendFrame(d);
  }
  benchmark::DoNotOptimize(yarrin::Store().blocks[0].items[0]);
  state.SetItemsProcessed(state.iterations());
}

void BM_AppendFrameReference(benchmark::State& state) {
  static yarrin::FrameItem items[60];
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned at = 0;
  for (auto _ : state) {
    yarrin::FrameItem& item = items[at];
    std::memcpy(item.data, data, 8);
    item.offset = static_cast<uint16_t>(at);
    // Wraps from 59 back to 0, so the writes stay within the 60 items however long the benchmark
    // runs.
    at = at + 1 == 60 ? 0 : at + 1;
    // Makes the compiler treat the stores as seen; otherwise it could drop copies that are
    // overwritten later.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// The largest configuration the format holds: two channels with every block and full lists.
std::vector<uint8_t> FullImage() {
  // Builds the image byte by byte in the order the parser reads it, 25185 bytes in all: 155 at the
  // front, 12058 for each of the two channels and 914 at the end. The position of each byte
  // carries its meaning, so one byte too many or too few shifts everything after it.
  std::vector<uint8_t> b;
  auto put = [&](std::initializer_list<int> bytes) {
    for (int v : bytes) b.push_back(static_cast<uint8_t>(v));
  };
  auto fill = [&](size_t n, uint8_t v) { b.insert(b.end(), n, v); };
  // One signal entry takes 1 + 12 + 68 + 5 = 86 bytes.
  auto signal = [&]() {
    put({0x0A});
    fill(12, 0x21);
    fill(68, 0);
    fill(5, 0x21);
  };
  put({0x0A, 0x0A});
  fill(118, 0);
  put({0x0A, 2, 0x0A, 1, 0, 0, 0, 0, 0, 5, 0x0A, 2, 0, 0, 0, 0, 1, 6});
  put({1, 0x0A, 0, 0, 0, 0, 0, 0, 1, 0x0A, 0, 0, 0, 0, 0, 0});
  put({2});
  for (int channel = 0; channel < 2; ++channel) {
    put({0x0A});
    fill(30, 0);
    put({0x0A, 0x0A, 0x0A});
    fill(30, 0);
    fill(32, 0x10);
    put({5});
    fill(20, 1);
    put({0x0A});
    fill(30, 0);
    fill(16, 1);
    put({3});
    for (int i = 0; i < 3; ++i) {
      put({0x0A});
      fill(30, 0);
      fill(4, 2);
    }
    put({0x0A});
    fill(30, 1);
    // The last byte, 24, is the number of entries that follow and has to agree with the loop
    // below; the lists of 9, 9 and 4 entries work the same way.
    put({0x0A, 0x0A, 0x0A, 24});
    for (int e = 0; e < 24; ++e) {
      // The 4 near the end matches the four signals that follow, which makes an entry 9 + 4 * 86 =
      // 353 bytes.
      put({0x0A, 0, 1, 0, 0, 0, 0, 4, 0});
      for (int s = 0; s < 4; ++s) signal();
    }
    put({0x0A, 9});
    for (int e = 0; e < 9; ++e) {
      put({0x0A, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0});
      signal();
    }
    put({0x0A, 9});
    for (int e = 0; e < 9; ++e) {
      put({0x0A, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 1, 0});
      signal();
    }
    put({0x0A, 4});
    for (int e = 0; e < 4; ++e) {
      put({0x0A});
      fill(8, 0);
      put({1});
      fill(15, 0);
      put({4, 0, 0, 0});
      for (int s = 0; s < 4; ++s) signal();
    }
    put({channel == 0 ? 5 : 6});
  }
  put({0x0A, 9});
  for (int i = 0; i < 9; ++i) {
    put({0x0A});
    fill(60, 0);
    fill(24, 3);
  }
  put({4});
  for (int i = 0; i < 4; ++i) {
    put({0x0A});
    fill(30, 0);
    fill(5, 4);
  }
  put({7, 7});
  return b;
}

// Holds a page store with the full image on the configuration page, the other bytes being 0xFF,
// and registers it after the registers, device and paged memory are reset. The image has to fit
// into one page, as the copy uses its whole size. The destructor unregisters the store before the
// member that owns it is destroyed, so the firmware keeps no dangling pointer.
struct Page7 {
  Page7() : store(std::make_unique<yarrin::PageStore>()), image(FullImage()) {
    std::memset(store->bytes, 0xFF, sizeof store->bytes);
    std::memcpy(store->bytes[yarrin::kConfigurationPage], image.data(), image.size());
    yarrin::ResetRegisters();
    yarrin::ResetDevice();
    yarrin::AttachLibrary();
    yarrin::InitPagedMemory();
    yarrin::SetPageStore(store.get());
  }
  ~Page7() { yarrin::SetPageStore(nullptr); }
  std::unique_ptr<yarrin::PageStore> store;
  std::vector<uint8_t> image;
};

void BM_ParsePage7(benchmark::State& state) {
  Page7 p;
  for (auto _ : state) {
    yarrin::LoadStoredConfiguration();
    const yarrin::RunTimeConfiguration& c = yarrin::Configuration();
    // Checks the second channel's lists because they are right only if the parser stayed in step
    // through the whole first channel. The few comparisons are part of the timed loop but small
    // beside the parse.
    if (c.channelCount != 2 || c.channel[1].list1.stored != 24 || c.channel[1].list4.stored != 4) {
      state.SkipWithError("the image did not load");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.image.size()));
}

// Moves over the same number of bytes from address 0 of the same page without interpreting them,
// then restores the page selected before, so each pass starts alike.
void BM_ReadPage7Reference(benchmark::State& state) {
  Page7 p;
  for (auto _ : state) {
    yarrin::SelectPage(yarrin::kConfigurationPage);
    yarrin::SetPageAddress(0);
    // The cast keeps the full count, because 25185 is below the 65535 a 16-bit number can hold.
    yarrin::SkipPageBytes(static_cast<uint16_t>(p.image.size()));
    yarrin::RestorePage();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.image.size()));
}

}  // namespace

// Real time is used for the round trips because part of each is spent waiting for an answer, which
// the calling thread's CPU time would not show.
BENCHMARK(BM_RoundTripBusReference)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RoundTripYarrinKvaser)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Code0RoundTripYarrinKvaser)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AppendFrameReference);
BENCHMARK(BM_AppendFrame);
BENCHMARK(BM_ReadPage7Reference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParsePage7)->Unit(benchmark::kMicrosecond);

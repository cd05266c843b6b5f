// The interface firmware's diagnostic engine on arbitrary ECU answers: the input is a series of
// 8-byte frames (a short last one is padded with zeros) that the adapter delivers one per poll on
// the awaited identifier, while the engine waits for a complete answer, sends its flow control and
// assembles what it recorded. The answer record must stay within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSeeds.h"
#include "adapters/Adapters.h"
#include "adapters/Families.h"
#include "diag/Diag.h"
#include "frame/Device.h"
#include "frame/Session.h"
#include "hostlink/FrameCodec.h"
#include "hw/Registers.h"

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;
size_t gAt = 0;

int32_t FuzzOpen(const yarrin::AdapterConfig&) { return 1; }
int32_t FuzzTransmit(yarrin::MessageDescriptor&) { return 1; }
int32_t FuzzReceive(yarrin::MessageDescriptor& d) {
  if (gAt >= gSize || !d.data) return 0;
  std::memset(d.data, 0, 8);
  const size_t n = gSize - gAt < 8 ? gSize - gAt : 8;
  std::memcpy(d.data, gData + gAt, n);
  gAt += n;
  d.identifier = yarrin::AwaitedIdentifier();
  d.tick = yarrin::ReadTicks();
  return 1;
}
void FuzzClose() {}
constexpr yarrin::AdapterFamily kFuzz{FuzzOpen, FuzzTransmit, FuzzReceive, FuzzClose};

void Host(uint8_t code, std::vector<uint8_t> data) {
  std::vector<uint8_t> f = yarrin::EncodeFrame(code, true, data);
  yarrin::WriteHostBytes(static_cast<int32_t>(f.size()), f.data());
}

std::string Frames(std::initializer_list<std::vector<uint8_t>> frames) {
  std::string s;
  for (const auto& f : frames) {
    std::vector<uint8_t> g = f;
    g.resize(8, 0);
    s.append(g.begin(), g.end());
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::string longSeed = Frames({{0x10, 0xFF, 0x62, 0xF1, 0xA0}});
  for (int i = 0; i < 40; ++i)
    longSeed += Frames({{static_cast<uint8_t>(0x20 | ((i + 1) & 15)), 1, 2, 3}});
  AddSeedCorpus(argc, argv, "fuzz_yarrin_answers_seeds",
                {Frames({{0x06, 0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}}),
                 Frames({{0x03, 0x7F, 0x22, 0x78}, {0x03, 0x62, 0xF1, 0x8C}}),
                 Frames({{0x10, 0x14, 0x63, 1, 2, 3, 4, 5},
                         {0x21, 6, 7, 8, 9, 10, 11, 12},
                         {0x22, 13, 14, 15, 16, 17, 18, 19}}),
                 longSeed});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  yarrin::ResetRegisters();
  yarrin::ResetDevice();
  yarrin::AttachLibrary();
  yarrin::SetFamilyOverride(&kFuzz);
  FirmwareSessionRecord session{};
  session.adapterType = 4;
  if (yarrin::InitDeviceDll(&session) != 1) std::abort();
  gData = data;
  gSize = 0;
  gAt = 0;
  std::vector<uint8_t> block(33, 0);
  block[0] = 1;
  block[3] = 0x07, block[4] = 0xE8, block[7] = 0x07, block[8] = 0xE0, block[14] = 2;
  Host(29, block);
  Host(29, {2, 0x00, 0x64, 0x01, 0xF4});  // P2 100, extended 500 ticks
  gSize = size;
  // A memory read takes whatever comes back as its answer; so does a wait without a request.
  Host(7, {0x00, 0x12, 0x10, 0x00, 0x00, 0x00, 0x13});
  Host(27, {});
  const yarrin::AnswerRecord& a = yarrin::Diag().answer;
  if (a.bytesStored > yarrin::kAnswerBytes || a.frameCount > 30) std::abort();
  Host(34, {10});
  yarrin::EndDeviceSession();
  yarrin::SetFamilyOverride(nullptr);
  return 0;
}

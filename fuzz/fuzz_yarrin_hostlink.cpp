// The interface firmware's host link on arbitrary write sequences, as a hostile host would feed
// it. The input is a series of writes: one count byte, then that many bytes; a count of 0xFF lets
// 600 ms of device time pass instead. After each write the reply, if any, must be one well-formed
// frame, and no buffer may be overrun.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSeeds.h"
#include "adapters/Adapters.h"
#include "frame/Device.h"
#include "frame/Session.h"
#include "hostlink/FrameCodec.h"
#include "hw/Registers.h"

namespace {

// An adapter that opens and carries nothing: the host link alone is under test.
int32_t QuietOpen(const yarrin::AdapterConfig&) { return 1; }
int32_t QuietTransmit(yarrin::MessageDescriptor&) { return 0; }
int32_t QuietReceive(yarrin::MessageDescriptor&) { return 0; }
void QuietClose() {}
constexpr yarrin::AdapterFamily kQuiet{QuietOpen, QuietTransmit, QuietReceive, QuietClose};

std::string Write(const std::vector<uint8_t>& frame) {
  std::string s(1, static_cast<char>(frame.size()));
  s.append(frame.begin(), frame.end());
  return s;
}

void CheckReply() {
  uint8_t length = 0;
  uint8_t* reply = nullptr;
  if (!yarrin::ReadHostReply(0, &length, &reply)) return;
  if (length < 3 || length > yarrin::kMaxFrameLength) std::abort();
  if ((reply[0] & yarrin::kLengthMask) != length || !(reply[0] & yarrin::kDirectionFlag))
    std::abort();
  if (yarrin::CheckFrame(reply, length) != yarrin::FrameState::Good) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  using yarrin::EncodeFrame;
  AddSeedCorpus(argc, argv, "fuzz_yarrin_hostlink_seeds",
                {Write(EncodeFrame(24, true, {})),
                 Write(EncodeFrame(21, true, {1, 0x0C})) + Write(EncodeFrame(21, true, {1, 0})),
                 Write(EncodeFrame(29, true, {2, 1, 0xF4, 0xEA, 0x60})),
                 Write(EncodeFrame(13, true, std::vector<uint8_t>(13, 7))),
                 Write({0x80, 0x28}) + Write(EncodeFrame(24, true, {})) + "\xFF" +
                     Write(EncodeFrame(24, true, {})),
                 Write(std::vector<uint8_t>(200, 0x84)) + "\xFF" + Write({})});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  yarrin::ResetRegisters();
  yarrin::ResetDevice();
  yarrin::AttachLibrary();
  yarrin::SetFamilyOverride(&kQuiet);
  FirmwareSessionRecord session{};
  session.adapterType = 4;
  if (yarrin::InitDeviceDll(&session) != 1) std::abort();
  size_t at = 0;
  std::vector<uint8_t> bytes;
  while (at < size) {
    const uint8_t count = data[at++];
    if (count == 0xFF) {
      for (int i = 0; i < 600; ++i) yarrin::TimerTick();
      continue;
    }
    const size_t n = count < size - at ? count : size - at;
    bytes.assign(data + at, data + at + n);
    at += n;
    yarrin::WriteHostBytes(static_cast<int32_t>(bytes.size()), bytes.data());
    CheckReply();
    const yarrin::Device& d = yarrin::Dev();
    for (const yarrin::LinkContext& c : d.link)
      if (c.receivedCount > yarrin::kLinkBufferSize) std::abort();
  }
  yarrin::EndDeviceSession();
  return 0;
}

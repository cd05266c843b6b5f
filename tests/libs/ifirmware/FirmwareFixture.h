// A firmware device without the library shell: the tick is stepped by hand (every wait turn of
// the firmware runs one tick itself), the register and latch logs are on, and a session is open
// on a bench adapter family that opens and carries nothing.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "core/Firmware.h"
#include "core/Hooks.h"
#include "frame/Device.h"
#include "frame/Session.h"
#include "hostlink/FrameCodec.h"
#include "hw/PagedMemory.h"
#include "hw/Registers.h"

namespace yarrintest {

using Bytes = std::vector<uint8_t>;

inline int32_t BenchOpen(const yarrin::AdapterConfig&) { return 1; }
inline int32_t BenchTransmit(yarrin::MessageDescriptor&) { return 0; }
inline int32_t BenchReceive(yarrin::MessageDescriptor&) { return 0; }
inline void BenchClose() {}
inline constexpr yarrin::AdapterFamily kBenchFamily{BenchOpen, BenchTransmit, BenchReceive,
                                                    BenchClose};

class YarrinDevice : public testing::Test {
 protected:
  void SetUp() override {
    yarrin::ResetRegisters();
    yarrin::ResetDevice();
    yarrin::AttachLibrary();
    yarrin::SetFamilyOverride(&kBenchFamily);
    yarrin::Hooks() = yarrin::FirmwareHooks{};
    yarrin::SetRegisterLog(true);
  }
  void TearDown() override {
    yarrin::EndDeviceSession();
    yarrin::SetFamilyOverride(nullptr);
    yarrin::Hooks() = yarrin::FirmwareHooks{};
    yarrin::ResetRegisters();
  }

  // Opens a session (type 4) and clears the logs of the start-up.
  void Open() {
    FirmwareSessionRecord r{};
    r.adapterType = 4;
    ASSERT_EQ(yarrin::InitDeviceDll(&r), 1);
    yarrin::SetRegisterLog(true);
  }

  static void Tick(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) yarrin::TimerTick();
  }

  // Writes the bytes as the host does and returns the reply frame, empty when there is none.
  static Bytes Exchange(Bytes bytes) {
    yarrin::WriteHostBytes(static_cast<int32_t>(bytes.size()), bytes.data());
    return Reply();
  }
  static Bytes Reply() {
    uint8_t length = 0;
    uint8_t* reply = nullptr;
    if (!yarrin::ReadHostReply(0, &length, &reply)) return {};
    return Bytes(reply, reply + length);
  }

  static const std::vector<yarrin::LatchWrite>& Latches() { return yarrin::Regs().latchLog; }
};

inline const Bytes kAck = {0x85, 0x28, 0x00, 0x00, 0x28};
inline const Bytes kRefuse = {0x85, 0x2C, 0x04, 0x00, 0x30};

}  // namespace yarrintest

// Helpers the adapter-family tests share: a trace callback that keeps every record and batch,
// pumping the thread timers, letting bus time pass step by step, and byte helpers.
#pragma once

#include <cstdint>
#include <numeric>
#include <vector>

#include <unistd.h>

#include <string>

#include "BusRecords.h"
#include "DriverFixture.h"
#include "sim/SimEcu.h"
#include "win/clock.h"
#include "win/messages.h"

namespace sevriktest {

inline std::vector<TraceFrameRecord>& Traced() {
  static std::vector<TraceFrameRecord> r;
  return r;
}
inline std::vector<size_t>& Batches() {
  static std::vector<size_t> b;
  return b;
}
inline void OnTrace(uint16_t count, const TraceFrameRecord* frames) {
  Traced().insert(Traced().end(), frames, frames + count);
  Batches().push_back(count);
}

// Pumps the calling thread's messages for ms of clock time (timers fire only here).
inline void PumpFor(uint32_t ms) {
  const uint32_t until = win::GetTickCount() + ms;
  for (;;) {
    const uint32_t now = win::GetTickCount();
    if (static_cast<int32_t>(until - now) <= 0) break;
    win::WaitMessage(until - now);
    win::PumpMessages();
  }
}

// Lets bus time pass a millisecond at a time, so a receive thread polls at every step as it
// would in real time (one long sleep may let the clock jump past its waits).
inline void LetTimePass(uint32_t ms) {
  for (uint32_t i = 0; i < ms; ++i) win::Sleep(1);
}

inline std::vector<uint8_t> Counting(int n, uint8_t from = 1) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), from);
  return v;
}

inline std::vector<uint8_t> Area(const BusMessageRecord& m, size_t n) {
  return std::vector<uint8_t>(m.Data, m.Data + n);
}

// A simulated J1939 unit at address 0 that sends group 0xFEEC (9 bytes) by request to send.
inline sim::SimEcuConfig J1939TransferUnit(const std::string& bus) {
  sim::SimEcuConfig cfg;
  cfg.channel = bus;
  cfg.isoTp = false;
  cfg.j1939 = true;
  cfg.sourceAddress = 0x00;
  cfg.groups[0xFEEC] = Counting(9, 0x30);
  return cfg;
}

// Requests group 0xFEEC of address 0 through the shared J1939 engine from host address 0xF9 and
// expects the 9 bytes and one end-of-message acknowledgement.
inline void ExpectJ1939Transfer(const SevrikApi& api, uint8_t type, const sim::SimEcu& ecu,
                                const sim::SimEcuConfig& cfg) {
  auto req = Message(type, 0, static_cast<int32_t>(0x18EA00F9u), 0, {0xEC, 0xFE, 0x00});
  ASSERT_EQ(api.J1939SendSimpleMessage(*req), 1);
  auto reply = Message(type, 0, static_cast<int32_t>(0x18EA00F9u), 0, {0xEC, 0xFE, 0x00});
  ASSERT_EQ(api.J1939ReadSpecific(reply.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(reply->Length), 9);
  EXPECT_EQ(std::vector<uint8_t>(reply->Data, reply->Data + 9), cfg.groups.at(0xFEEC));
  EXPECT_EQ(ecu.ClearToSendReceived(), 1);
  EXPECT_EQ(ecu.EndOfMessageAcks(), (std::vector<uint32_t>{0xFEEC}));
}

// A collection from all sources (J1939ReadSpecific with ReplyId 0xFF) on an open adapter of the
// type, while one node broadcasts its diagnostic message: found (1) from source 0x20, nothing (0,
// Length 0) from the sources 249 to 255, which have no entry in the source table.
inline void ExpectRefusedSourcesNotFound(const SevrikApi& api, uint8_t type, int32_t channel,
                                         const std::string& bus) {
  for (uint8_t source : {uint8_t{0x20}, uint8_t{249}, uint8_t{254}, uint8_t{255}}) {
    SCOPED_TRACE(int(source));
    sim::SimEcuConfig cfg;
    cfg.channel = bus;
    cfg.isoTp = false;
    cfg.j1939 = true;
    cfg.sourceAddress = source;
    cfg.dm1 = {1, 2, 3, 4, 5, 6, 7, 8};
    cfg.dm1PeriodMs = 100;
    sim::SimEcu ecu(cfg);
    auto rec = Message(type, channel, static_cast<int32_t>(0x18EAFFF9u), 0xFF, {0xCA, 0xFE, 0x00});
    const bool refused = source > 248;
    EXPECT_EQ(api.J1939ReadSpecific(rec.get(), 0), refused ? 0 : 1);
    if (refused) EXPECT_EQ(orv::ByValue(rec->Length), 0);
  }
}

// With the current folder set to each variant folder in turn (its dlls/ lacking one entry point), a
// fresh driver's open of the type fails and no later call reaches the library.
inline void ExpectOpenFailsInEachVariant(uint8_t type, const std::vector<std::string>& folders) {
  char cwd[4096];
  const std::string saved = ::getcwd(cwd, sizeof cwd);
  DriverPath();  // taken while still in the output folder
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(::chdir((saved + "/variants/" + folder).c_str()), 0);
    {
      Driver driver;
      ASSERT_TRUE(driver.Ok());
      AdapterInitRecord init = Init(type, 0, -1, 500000);
      EXPECT_EQ(driver->DR_Init_Device(&init), 0u);
      auto msg = Message(type, 0, 0x7E5, 0x7E4, {96});
      EXPECT_EQ(driver->SendSimpleMessageToCANChannel(*msg), 0);
      EXPECT_EQ(driver->ReadSimpleMessageFromCANChannel(msg.get(), 0), 0);
      DeviceInfoRecord info{};
      info.AdapterType = type;
      EXPECT_EQ(driver->GetDeviceInfo(&info), 0);
      driver->CloseDevice(type);
    }
    ASSERT_EQ(::chdir(saved.c_str()), 0);
  }
}

}  // namespace sevriktest

// Host side of the driver tests: loads Sevrik.so by handle with an import table (as the program
// and the diagnostic library do), a receive callback that keeps every record, simulated Kvaser
// hardware on a bus channel of the test's own, and a monitor port that sees the bus.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Sevrik.h"
#include "canlib_standin.h"
#include "vbus/bus.h"
#include "vbus/hardware.h"
#include "win/clock.h"
#include "win/imports.h"
#include "win/library.h"

namespace sevriktest {

struct SevrikApi {
#define SEVRIK_API_FIELD(result, name, args) Sevrik_##name name = nullptr;
  SEVRIK_EXPORTS(SEVRIK_API_FIELD)
#undef SEVRIK_API_FIELD
};

// Every record the receive callback got.
inline std::vector<TraceFrameRecord>& Received() {
  static std::vector<TraceFrameRecord> records;
  return records;
}
inline void OnReceive(const TraceFrameRecord* r) { Received().push_back(*r); }

inline std::string TestChannel() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string("sevrik-") + info->test_suite_name() + "." + info->name();
}

// Absolute path of the driver in the output folder (tests run there).
inline std::string DriverPath() {
  char cwd[4096];
  static const std::string path = std::string(::getcwd(cwd, sizeof cwd)) + "/Sevrik.so";
  return path;
}

// One loaded instance of the driver; unloaded (and its state gone) at the end of the test.
class Driver {
 public:
  Driver() {
    module_ = win::LoadLibrary(DriverPath().c_str());
    if (!module_) return;
    win::ImportTable table(module_);
#define SEVRIK_API_BIND(result, name, args) table.Bind(api_.name, #name);
    SEVRIK_EXPORTS(SEVRIK_API_BIND)
#undef SEVRIK_API_BIND
    ok_ = table.Ok();
  }
  ~Driver() {
    if (module_) win::FreeLibrary(module_);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  bool Ok() const { return ok_; }
  const SevrikApi* operator->() const { return &api_; }

 private:
  win::HMODULE module_ = nullptr;
  SevrikApi api_;
  bool ok_ = false;
};

inline vbus::HardwareChannel Leaf(const std::string& bus, int32_t card = canHWTYPE_LEAF,
                                  int32_t transceiver = canTRANSCEIVER_TYPE_HS) {
  vbus::HardwareChannel c;
  c.busChannel = bus;
  c.cardType = card;
  c.transceiverType = transceiver;
  c.deviceName = "Kvaser Leaf Light HS";
  c.manufacturer = "KVASER AB";
  return c;
}

inline AdapterInitRecord Init(uint8_t type, int32_t ch1, int32_t ch2, uint32_t rate1,
                              uint32_t rate2 = 0) {
  AdapterInitRecord r{};
  r.AdapterType = type;
  r.SubMode = 1;
  r.IdMode = 0;
  r.Channel1 = ch1;
  r.Channel2 = ch2;
  r.BitRate1 = rate1;
  r.BitRate2 = rate2;
  return r;
}

inline std::unique_ptr<BusMessageRecord> Message(uint8_t type, int32_t channel, int32_t tx,
                                                 int32_t reply, std::vector<uint8_t> data = {}) {
  auto m = std::make_unique<BusMessageRecord>();
  std::memset(m.get(), 0, sizeof *m);
  m->AdapterType = type;
  m->Channel = channel;
  m->TransmitId = tx;
  m->ReplyId = reply;
  m->TimeoutMs = 500;
  m->Length = static_cast<int32_t>(data.size());
  std::copy(data.begin(), data.end(), m->Data);
  return m;
}

// A port that hears everything on the channel at a bit rate.
inline std::unique_ptr<vbus::Port> Monitor(const std::string& bus, uint32_t rate = 500000) {
  vbus::PortOptions o;
  o.bitRate = rate;
  o.name = "test monitor";
  o.queueLimit = 100000;
  return vbus::Attach(bus, o);
}

inline std::vector<vbus::Frame> Drain(vbus::Port& p) {
  std::vector<vbus::Frame> out;
  vbus::Frame f;
  while (p.Receive(f)) out.push_back(f);
  return out;
}

inline std::vector<uint8_t> Bytes(const vbus::Frame& f) {
  return std::vector<uint8_t>(f.data, f.data + f.dlc);
}

// Fixture: simulated hardware on the test's own channel, a fresh driver with the callback set.
class DriverTest : public testing::Test {
 protected:
  void SetUp() override {
    bus_ = TestChannel();
    vbus::SetHardware("canlib", {Leaf(bus_)});
    Received().clear();
    driver_ = std::make_unique<Driver>();
    ASSERT_TRUE(driver_->Ok());
    (*driver_)->YarrinRcvCallBack(OnReceive);
  }
  void TearDown() override {
    // The CAN library stays mapped for the rest of the process: what the test opened is closed,
    // so that the next test starts with no handle open.
    if (driver_ && driver_->Ok()) {
      Api().CloseDevice(1);
      Api().CloseDevice(2);
    }
    driver_.reset();
    vbus::ClearHardware("canlib");
  }
  const SevrikApi& Api() { return *driver_->operator->(); }
  // Opens the Leaf (type 1, channel 1) at a rate; its handle.
  int32_t OpenLeaf(uint32_t rate = 500000) {
    AdapterInitRecord init = Init(1, 0, -1, rate);
    EXPECT_EQ(Api().DR_Init_Device(&init), 1u);
    return init.Channel1;
  }

  std::string bus_;
  std::unique_ptr<Driver> driver_;
};

}  // namespace sevriktest

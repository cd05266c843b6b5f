// Wendlow loaded by handle as a host loads it, Gorvale beside it, the simulated logger with its
// J2534 firmware plugged in, and a node on the logger's CAN channel 0.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Gorvale.h"
#include "LoggerPassThruWire.h"
#include "Wendlow.h"
#include "sim/J2534Firmware.h"
#include "sim/LoggerFrontEnd.h"
#include "usb/sim.h"
#include "vbus/bus.h"
#include "win/imports.h"
#include "win/library.h"

namespace wendlowtest {

using Bytes = std::vector<uint8_t>;

// Both the fields here and the bindings in Load expand WENDLOW_EXPORTS, so an entry added to that
// list gets its pointer and its lookup together. Each pointer stays null until Load binds it.
struct WendlowApi {
#define WENDLOW_API_FIELD(result, name, args) Wendlow_##name name = nullptr;
  WENDLOW_EXPORTS(WENDLOW_API_FIELD)
#undef WENDLOW_API_FIELD
};

inline std::string OutFolder() {
  // The working directory is read on the first call and kept, so a later change of directory does
  // not alter the result.
  char cwd[4096];
  static const std::string path = ::getcwd(cwd, sizeof cwd);
  return path;
}

// The data must fit the message's Data array. For CAN it starts with the four ID bytes, which
// DataSize counts too.
inline PASSTHRU_MSG CanMessage(uint32_t protocol, std::vector<uint8_t> data, uint32_t flags = 0) {
  PASSTHRU_MSG m{};
  m.ProtocolID = protocol;
  m.TxFlags = flags;
  m.DataSize = static_cast<uint32_t>(data.size());
  std::copy(data.begin(), data.end(), m.Data);
  return m;
}

class WendlowTest : public testing::Test {
 protected:
  void SetUp() override {
    usb::SelectBackend(usb::BackendKind::Simulated);
    usb::sim::Bus::Instance().Reset();
    // A subclass that returns false here leaves logger_ and fw_ null, which gives a test with no
    // device on the bus.
    if (PlugLogger()) {
      logger_ = std::make_shared<sim::WinUsbLogger>();
      usb::sim::Bus::Instance().Plug(logger_);
      fw_ = std::make_unique<sim::J2534Firmware>(logger_);
      fw_->transferSize = TransferSize();
    }
    // Loading comes last, so the simulated logger is already on the bus when the library starts.
    Load(OutFolder() + "/Wendlow.so");
  }
  void TearDown() override {
    // The library goes first, while the simulated device it may still be using exists.
    Unload();
    fw_.reset();
    usb::sim::Bus::Instance().Reset();
  }
  virtual bool PlugLogger() const { return true; }
  virtual size_t TransferSize() const { return 512; }

  virtual void Load(const std::string& path) {
    module_ = win::LoadLibrary(path.c_str());
    ASSERT_NE(module_, nullptr);
    win::ImportTable table(module_);
#define WENDLOW_API_BIND(result, name, args) table.Bind(api_.name, #name);
    WENDLOW_EXPORTS(WENDLOW_API_BIND)
#undef WENDLOW_API_BIND
    ASSERT_TRUE(table.Ok()) << table.Error();
  }
  void Unload() {
    if (module_) win::FreeLibrary(module_);
    module_ = nullptr;
  }

  uint32_t GorvaleHandle() {
    win::HMODULE g = win::LoadLibrary((OutFolder() + "/Gorvale.so").c_str());
    auto get = win::GetProcAddressAs<Gorvale_GetUSBDeviceHandle>(g, "GetUSBDeviceHandle");
    uint8_t type = 0;
    const uint32_t h = get ? get(&type) : 0;
    win::FreeLibrary(g);
    return h;
  }

  // Opens the logger and connects CAN channel `slot` at 500 kbit/s.
  uint32_t OpenAndConnect(uint32_t slot = 0, uint32_t protocol = 5) {
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    EXPECT_EQ(api_.PassThruOpen(nullptr, &device_), 0);
    uint32_t ch = slot;
    EXPECT_EQ(api_.PassThruConnect(device_, protocol, 0, 500000, &ch), 0);
    return ch;
  }
  uint32_t PassAll(uint32_t ch) {
    // A zero mask clears every ID bit: 0x7E8 & 0 is 0, which equals the zero pattern, so any ID
    // matches.
    PASSTHRU_MSG mask = CanMessage(5, {0, 0, 0, 0}), pattern = mask;
    uint32_t id = 0;
    EXPECT_EQ(api_.PassThruStartMsgFilter(ch, 1, &mask, &pattern, nullptr, &id), 0);
    return id;
  }
  size_t Traffic() const { return fw_ ? fw_->Requests().size() : 0; }
  // Needs a plugged logger and at least one recorded request.
  Bytes LastRequest() const { return fw_->Requests().back(); }
  std::string LastError() {
    char text[80] = {};
    api_.PassThruGetLastError(text);
    return text;
  }

  std::shared_ptr<sim::WinUsbLogger> logger_;
  std::unique_ptr<sim::J2534Firmware> fw_;
  win::HMODULE module_ = nullptr;
  WendlowApi api_;
  uint32_t device_ = 0;
};

}  // namespace wendlowtest

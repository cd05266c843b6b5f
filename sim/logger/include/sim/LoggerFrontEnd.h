// The logger's USB front end on the USB stand-in.
//
// CyUsbFrontEnd: a controller behind the Cypress driver. Without firmware it has one endpoint;
// it answers the driver's endpoint-count, speed and transfer-size codes, takes vendor request
// 0xA0 (RAM below 0x2000 and the CPU control register 0xE600) always, and 0xA3 (memory through
// the loader, index 0xBEEF) only while the loader runs: the loader runs once a 3456-byte write at
// address 0 is followed by a release of the CPU. Without firmware, a release after firmware was
// written (0xA3 writes, or RAM writes other than the loader) re-enumerates the device with two
// bulk endpoints (0x86 IN, 0x04 OUT). Memory writes land in a 64 KiB image that tests compare.
//
// WinUsbLogger: the logger with its own firmware: two bulk pipes (0x82 IN, 0x02 OUT) and an
// optional scripted reply for every write.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb/sim.h"

namespace sim {

struct VendorWrite {
  uint8_t request = 0;
  uint16_t value = 0, index = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t> header;  // the 38 header bytes as sent
};

class CyUsbFrontEnd;

// A program the controller runs once firmware is on it: it gets the host's bulk OUT writes and
// answers through the device's Send on the IN pipe given.
class FrontEndProgram {
 public:
  virtual ~FrontEndProgram() = default;
  virtual void OnFrame(usb::sim::Device& device, uint8_t inPipe,
                       const std::vector<uint8_t>& frame) = 0;
};

class CyUsbFrontEnd : public usb::sim::Device, public std::enable_shared_from_this<CyUsbFrontEnd> {
 public:
  // speed: the Cypress driver's code (1 full, 2 high).
  explicit CyUsbFrontEnd(std::string serial = "FX2-1", uint8_t cySpeed = 2, bool firmware = false);

  std::vector<VendorWrite> Writes() const;
  // Transfer sizes set, in order: (endpoint, size).
  std::vector<std::pair<uint8_t, uint32_t>> TransferSizes() const;
  std::vector<uint8_t> Memory() const;
  bool LoaderRunning() const;
  int Enumerations() const;

  usb::DWORD OnIoControl(usb::DWORD code, const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                         uint32_t* returned) override;

  static std::vector<usb::PipeInfo> FirmwareEndpoints();

  // The program run while the controller has firmware (null: writes are taken and ignored).
  void SetProgram(std::shared_ptr<FrontEndProgram> program);
  usb::sim::WriteOutcome OnWrite(uint8_t pipe, const std::vector<uint8_t>& bytes) override;

 private:
  mutable std::mutex lock_;
  uint8_t cySpeed_;
  std::vector<VendorWrite> writes_;
  std::vector<std::pair<uint8_t, uint32_t>> sizes_;
  std::array<uint32_t, 256> sizeOf_{};
  std::vector<uint8_t> memory_ = std::vector<uint8_t>(0x10000, 0);
  bool held_ = false, loaderLoaded_ = false, loaderRunning_ = false, firmwareWritten_ = false;
  int enumerations_ = 1;
  std::shared_ptr<FrontEndProgram> program_;
};

class WinUsbLogger : public usb::sim::Device {
 public:
  static constexpr uint8_t kInPipe = 0x82;
  static constexpr uint8_t kOutPipe = 0x02;
  explicit WinUsbLogger(std::string serial = "LUN-1");
  // Reply for each write (empty: none).
  void SetResponder(std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> f);
  void SetWriteOutcome(usb::sim::WriteOutcome outcome);
  std::vector<std::vector<uint8_t>> Written() const;

  usb::sim::WriteOutcome OnWrite(uint8_t pipe, const std::vector<uint8_t>& bytes) override;

 private:
  mutable std::mutex lock_;
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> responder_;
  usb::sim::WriteOutcome outcome_ = usb::sim::WriteOutcome::Complete;
  std::vector<std::vector<uint8_t>> written_;
};

}  // namespace sim

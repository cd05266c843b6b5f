/*
 * Simulates two USB loggers: a Cypress device that takes its firmware through control transfers,
 * and a WinUSB device that answers writes on its out pipe. On the Cypress side a loader is written
 * and released, further memory writes follow, and the next release brings the device back with its
 * firmware endpoints; from then on OnWrite hands frames to the installed program. Both classes
 * guard their state with lock_ and drop it before calling a program, a responder or the bus,
 * because std::mutex cannot be locked again by a callback.
 */
#include "sim/LoggerFrontEnd.h"

#include "Gorvale.h"
#include "PackedRecord.h"
#include "usb/cypress.h"

namespace sim {

namespace cy = usb::cypress;

std::vector<usb::PipeInfo> CyUsbFrontEnd::FirmwareEndpoints() {
  return {{usb::PipeType::Bulk, 0x86, 512}, {usb::PipeType::Bulk, 0x04, 512}};
}

// Only speed code 2 maps to high speed, everything else to full speed; the raw code is kept
// because the speed request returns it unchanged. With firmware set the device starts in the state
// that a download would otherwise lead to.
CyUsbFrontEnd::CyUsbFrontEnd(std::string serial, uint8_t cySpeed, bool firmware)
    : usb::sim::Device("USB\\VID_04B4&PID_8613\\" + serial, {orv::kLoggerCyUsbGuid},
                       cySpeed == 2 ? usb::kHighSpeed : usb::kFullSpeed,
                       firmware ? FirmwareEndpoints()
                                : std::vector<usb::PipeInfo>{{usb::PipeType::Bulk, 0x01, 64}}),
      cySpeed_(cySpeed) {}

std::vector<VendorWrite> CyUsbFrontEnd::Writes() const {
  std::lock_guard<std::mutex> g(lock_);
  return writes_;
}

std::vector<std::pair<uint8_t, uint32_t>> CyUsbFrontEnd::TransferSizes() const {
  std::lock_guard<std::mutex> g(lock_);
  return sizes_;
}

std::vector<uint8_t> CyUsbFrontEnd::Memory() const {
  std::lock_guard<std::mutex> g(lock_);
  return memory_;
}

bool CyUsbFrontEnd::LoaderRunning() const {
  std::lock_guard<std::mutex> g(lock_);
  return loaderRunning_;
}

int CyUsbFrontEnd::Enumerations() const {
  std::lock_guard<std::mutex> g(lock_);
  return enumerations_;
}

usb::DWORD CyUsbFrontEnd::OnIoControl(usb::DWORD code, const std::vector<uint8_t>& in,
                                      std::vector<uint8_t>& out, uint32_t* returned) {
  *returned = 0;
  bool reenumerate = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    switch (code) {
      case cy::kCyEndpointCount:
        if (out.empty()) return usb::kErrorInvalidParameter;
        out[0] = static_cast<uint8_t>(Endpoints().size());
        *returned = 1;
        return usb::kOk;
      case cy::kCySpeed:
        if (out.size() < 4) return usb::kErrorInvalidParameter;
        orv::StoreLE<uint32_t>(out.data(), cySpeed_);
        *returned = 4;
        return usb::kOk;
      case cy::kCySetTransferSize:
        if (in.size() < 5) return usb::kErrorInvalidParameter;
        // The list keeps each request in order while sizeOf_ keeps the latest value per first
        // byte. The size is little-endian from byte 1, so 86 00 10 00 00 sets 4096 for 0x86.
        sizes_.emplace_back(in[0], orv::LoadLE<uint32_t>(in.data() + 1));
        sizeOf_[in[0]] = orv::LoadLE<uint32_t>(in.data() + 1);
        return usb::kOk;
      case cy::kCyGetTransferSize:
        if (in.empty() || out.size() < 5) return usb::kErrorInvalidParameter;
        out[0] = in[0];
        orv::StoreLE<uint32_t>(out.data() + 1, sizeOf_[in[0]]);
        *returned = 5;
        return usb::kOk;
      case cy::kCyControlTransfer: {
        if (in.size() < cy::kHeaderBytes) return usb::kErrorInvalidParameter;
        VendorWrite w;
        w.header.assign(in.begin(), in.begin() + cy::kHeaderBytes);
        w.request = in[1];
        w.value = orv::LoadLE<uint16_t>(in.data() + 2);
        w.index = orv::LoadLE<uint16_t>(in.data() + 4);
        const uint16_t n = orv::LoadLE<uint16_t>(in.data() + 6);
        // The length field comes from the caller, so the buffer must hold that many bytes after
        // the header before they are copied.
        if (in.size() < cy::kHeaderBytes + n) return usb::kErrorInvalidParameter;
        w.data.assign(in.begin() + cy::kHeaderBytes, in.begin() + cy::kHeaderBytes + n);
        // Request 0xA3 is served by the loader, so it fails until a loader has been released, and
        // it must carry index 0xBEEF.
        if (w.request == 0xA3 && (!loaderRunning_ || w.index != 0xBEEF))
          return usb::kErrorGenFailure;
        if (w.request != 0xA0 && w.request != 0xA3) return usb::kErrorGenFailure;
        // An 0xA0 write must end at or below 0x2000: 16 bytes at 0x1FF0 pass, 17 fail. Address
        // 0xE600 is exempt because it holds the control byte handled below.
        if (w.request == 0xA0 && w.value + n > 0x2000 && w.value != 0xE600)
          return usb::kErrorGenFailure;
        writes_.push_back(w);
        if (w.request == 0xA0 && w.value == 0xE600 && n == 1) {
          if (w.data[0] == 1) {
            held_ = true;
            loaderRunning_ = false;
          } else {
            held_ = false;
            // Written firmware wins over a loaded loader. With a single endpoint the device must
            // enumerate again to gain the firmware pipes; if it already has them, only the
            // download state is cleared. A loader without firmware just starts running.
            if (firmwareWritten_ && Endpoints().size() == 1) {
              reenumerate = true;
              firmwareWritten_ = loaderLoaded_ = loaderRunning_ = false;
              ++enumerations_;
            } else if (firmwareWritten_) {
              firmwareWritten_ = loaderLoaded_ = loaderRunning_ = false;
            } else if (loaderLoaded_) {
              loaderRunning_ = true;
            }
          }
        } else {
          if (w.value + n <= memory_.size())
            std::copy(w.data.begin(), w.data.end(), memory_.begin() + w.value);
          // Exactly 3456 bytes at address 0 in one 0xA0 write count as the loader; any other write
          // reaching this branch counts as firmware. A loader sent in pieces would thus make the
          // next release take the firmware path.
          if (w.request == 0xA0 && w.value == 0 && n == 3456)
            loaderLoaded_ = true;
          else
            firmwareWritten_ = true;
        }
        // The request is echoed back, cut to the caller's buffer if that is shorter.
        std::copy(in.begin(), in.begin() + std::min(in.size(), out.size()), out.begin());
        *returned = static_cast<uint32_t>(std::min(in.size(), out.size()));
        break;
      }
      default:
        return 1;
    }
  }
  // Runs after the lock scope has closed. shared_from_this needs the device to be owned by a
  // shared_ptr.
  if (reenumerate) usb::sim::Bus::Instance().Reenumerate(shared_from_this(), FirmwareEndpoints());
  return usb::kOk;
}

void CyUsbFrontEnd::SetProgram(std::shared_ptr<FrontEndProgram> program) {
  std::lock_guard<std::mutex> g(lock_);
  program_ = std::move(program);
}

usb::sim::WriteOutcome CyUsbFrontEnd::OnWrite(uint8_t pipe, const std::vector<uint8_t>& bytes) {
  std::shared_ptr<FrontEndProgram> program;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The copied pointer keeps the program alive through OnFrame even if SetProgram replaces it
    // meanwhile.
    program = program_;
  }
  if (program && pipe == 0x04 && Endpoints().size() > 1) program->OnFrame(*this, 0x86, bytes);
  return usb::sim::WriteOutcome::Complete;
}

WinUsbLogger::WinUsbLogger(std::string serial)
    : usb::sim::Device("USB\\VID_16D0&PID_0E10\\" + serial, {orv::kLoggerWinUsbGuid},
                       usb::kHighSpeed,
                       {{usb::PipeType::Bulk, kInPipe, 512},
                        {usb::PipeType::Bulk, kOutPipe, 512},
                        {usb::PipeType::Interrupt, 0x83, 8}}) {}

void WinUsbLogger::SetResponder(
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> f) {
  std::lock_guard<std::mutex> g(lock_);
  responder_ = std::move(f);
}

void WinUsbLogger::SetWriteOutcome(usb::sim::WriteOutcome outcome) {
  std::lock_guard<std::mutex> g(lock_);
  outcome_ = outcome;
}

std::vector<std::vector<uint8_t>> WinUsbLogger::Written() const {
  std::lock_guard<std::mutex> g(lock_);
  return written_;
}

usb::sim::WriteOutcome WinUsbLogger::OnWrite(uint8_t pipe, const std::vector<uint8_t>& bytes) {
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> f;
  usb::sim::WriteOutcome outcome;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Every write is recorded, whatever its pipe or configured outcome; only completed writes on
    // the out pipe reach the responder.
    written_.push_back(bytes);
    f = responder_;
    outcome = outcome_;
  }
  if (pipe == kOutPipe && outcome == usb::sim::WriteOutcome::Complete && f) {
    auto reply = f(bytes);
    // An empty reply means nothing to send, which also suits a responder that has already sent its
    // own packets.
    if (!reply.empty()) Send(kInPipe, std::move(reply));
  }
  return outcome;
}

}  // namespace sim

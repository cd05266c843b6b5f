// The gateway library on arbitrary device replies: each frame it writes is answered with the
// next cut of the input (any length, any content) by a device of the kind the input's first byte
// picks, through enumeration, the queries, the log exports and a log download, and the input read
// as a firmware image file. Nothing is read or written outside the transfer buffers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AmbrettRecords.h"
#include "usb/sim.h"
#include "win/clock.h"
#include "win/library.h"

namespace {

class ReplyDevice : public usb::sim::Device {
 public:
  ReplyDevice(uint16_t pid, const uint8_t* p, size_t n)
      : usb::sim::Device(Id(pid), {}, usb::kHighSpeed,
                         {{usb::PipeType::Bulk, 0x85, 512},
                          {usb::PipeType::Bulk, 0x81, 512},
                          {usb::PipeType::Bulk, 0x01, 512}}),
        p_(p),
        left_(n) {}
  usb::sim::WriteOutcome OnWrite(uint8_t, const std::vector<uint8_t>&) override {
    std::vector<uint8_t> r;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (left_ >= 2) {
        // A 16-bit length, then that many bytes (large replies stand for download blocks).
        size_t n = static_cast<size_t>(p_[0] | p_[1] << 8) % 20000;
        n = std::min(n, left_ - 2);
        r.assign(p_ + 2, p_ + 2 + n);
        p_ += n + 2;
        left_ -= n + 2;
      }
    }
    if (!r.empty()) Send(0x81, std::move(r));
    return usb::sim::WriteOutcome::Complete;
  }

 private:
  static std::string Id(uint16_t pid) {
    char b[40];
    std::snprintf(b, sizeof b, "USB\\VID_16D0&PID_%04X\\FZ", pid);
    return b;
  }
  std::mutex lock_;
  const uint8_t* p_;
  size_t left_;
};

template <class F>
F Bind(win::HMODULE m, const char* name) {
  F f = reinterpret_cast<F>(win::GetProcAddress(m, name));
  if (!f) std::abort();
  return f;
}

win::HMODULE g_lib = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  win::SetClockMode(win::ClockMode::Virtual);
  usb::SelectBackend(usb::BackendKind::Simulated);
  const std::string self = win::GetModuleFileName(nullptr);
  g_lib = win::LoadLibrary((self.substr(0, self.find_last_of('/')) + "/../Ambrett.so").c_str());
  if (!g_lib) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const uint16_t kPids[] = {orv::ambrett::kModulePid, orv::ambrett::kGatewayPid,
                                   orv::ambrett::kGateway3Pid};
  auto& bus = usb::sim::Bus::Instance();
  bus.Reset();
  auto d = std::make_shared<ReplyDevice>(kPids[data[0] % 3], data + 1, size - 1);
  bus.Plug(d);
  auto ready = Bind<uint8_t (*)()>(g_lib, "DeviceIsReady");
  auto connected = Bind<uint8_t (*)(ConnectedDevice*)>(g_lib, "GetConnected");
  auto version = Bind<uint8_t (*)(char*)>(g_lib, "GetFirmwareVersion");
  auto info = Bind<uint8_t (*)(uint8_t*)>(g_lib, "GetConfigurationInfo");
  auto count = Bind<uint8_t (*)(uint16_t*, uint16_t*)>(g_lib, "OstrelXXGetLogCount");
  auto active = Bind<uint8_t (*)(uint32_t*, uint32_t*, uint32_t*, uint32_t*)>(
      g_lib, "OstrelXXGetActiveLogSection");
  auto descriptor = Bind<uint8_t (*)(uint32_t, uint8_t*)>(g_lib, "OstrelXXGetDescriptorInfo");
  auto download =
      Bind<uint8_t (*)(uint32_t, uint32_t, const char*)>(g_lib, "OstrelXXGetFirstLogFile");
  auto fileVersion =
      Bind<uint8_t (*)(const char*, FirmwareFileVersion*)>(g_lib, "GetFileNameFirmwareVersion");
  auto close = Bind<void (*)(int32_t)>(g_lib, "CloseDevice");

  ready();
  ConnectedDevice rec{};
  connected(&rec);
  char text[14];
  version(text);
  uint8_t buf[32];
  info(buf);
  uint16_t a = 0, b = 0;
  count(&a, &b);
  uint32_t v[4];
  active(&v[0], &v[1], &v[2], &v[3]);
  descriptor(7, buf);
  char path[] = "/tmp/fuzz-ambrett-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd >= 0) {
    (void)!::write(fd, data, size);
    ::close(fd);
    download(0, 40000, path);
    FirmwareFileVersion fv;
    fileVersion(path, &fv);
    if (fv.separator != '_' && fileVersion(path, &fv) == 1) std::abort();
    ::unlink(path);
  }
  close(0);
  ready();
  bus.Reset();
  return 0;
}

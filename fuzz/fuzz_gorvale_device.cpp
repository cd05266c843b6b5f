// The logger library on arbitrary device replies and firmware files: the queries read replies of
// any length and content (a reply taken for each frame from the input), and a reprogramming run
// reads the input as its firmware file against the simulated logger firmware. Every run ends
// with one status; nothing is read or written outside the buffers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Gorvale.h"
#include "sim/LoggerFrontEnd.h"
#include "sim/LunvarFirmware.h"
#include "usb/sim.h"
#include "win/clock.h"
#include "win/library.h"
#include "win/sync.h"

namespace {

struct Api {
#define FUZZ_GORVALE_FIELD(result, name, args) Gorvale_##name name = nullptr;
  GORVALE_EXPORTS(FUZZ_GORVALE_FIELD)
#undef FUZZ_GORVALE_FIELD
};

Api g_api;
win::HANDLE g_done = nullptr;
int g_statuses = 0;

void OnStatus(int32_t) {
  ++g_statuses;
  win::SetEvent(g_done);
}

// Replies cut from the input: a length byte, then that many bytes.
struct Replies {
  const uint8_t* p;
  size_t left;
  std::vector<uint8_t> Next() {
    if (left == 0) return {};
    size_t n = std::min<size_t>(*p, left - 1);
    std::vector<uint8_t> r(p + 1, p + 1 + n);
    p += n + 1;
    left -= n + 1;
    return r;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  win::SetClockMode(win::ClockMode::Virtual);
  usb::SelectBackend(usb::BackendKind::Simulated);
  const std::string self = win::GetModuleFileName(nullptr);
  const std::string lib = self.substr(0, self.find_last_of('/')) + "/../Gorvale.so";
  win::HMODULE m = win::LoadLibrary(lib.c_str());
  if (!m) std::abort();
#define FUZZ_GORVALE_BIND(result, name, args) \
  g_api.name = reinterpret_cast<Gorvale_##name>(win::GetProcAddress(m, #name));
  GORVALE_EXPORTS(FUZZ_GORVALE_BIND)
#undef FUZZ_GORVALE_BIND
  g_done = win::CreateEvent(nullptr, false, false, nullptr);
  g_api.SendEEPROMStatusCallBack(OnStatus);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& bus = usb::sim::Bus::Instance();
  bus.Reset();
  // Queries against a WinUSB logger that answers each frame with the next cut of the input.
  {
    auto lg = std::make_shared<sim::WinUsbLogger>("FUZZ");
    auto replies = std::make_shared<Replies>(Replies{data, size});
    lg->SetResponder([replies](const std::vector<uint8_t>&) { return replies->Next(); });
    bus.Plug(lg);
    uint8_t buf[512] = {1, 2, 3};
    g_api.GetLunvarSerialNumber(buf);
    g_api.GetLunvarHW();
    g_api.SendCalibrationCmmd(0x12, 0x34, static_cast<uint8_t>(size), buf);
    uint8_t version = 0;
    g_api.GetCalibrationVersion(&version);
    g_api.CloseUSBDeviceHandle(2, g_api.GetUSBDeviceHandle(nullptr));
    lg->SetResponder(nullptr);
    bus.Reset();
  }
  // The input as a logger firmware file.
  char path[] = "/tmp/fuzz-gorvale-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return 0;
  if (size) (void)!::write(fd, data, size);
  ::close(fd);
  const char* text = g_api.GetLunvarFirmwareVersion(path);
  if (!text || std::char_traits<char>::length(text) > 20) std::abort();

  auto fx = std::make_shared<sim::CyUsbFrontEnd>("FX2-F", 2, true);
  auto fw = std::make_shared<sim::LunvarFirmware>();
  for (uint8_t s = 1; s <= 11; ++s)
    fw->SetSector(s, {static_cast<uint32_t>((s - 1) * 256), 1, false});
  fw->SetHardware(0x12, 0, 0);  // 0x82: no compatibility question
  fx->SetProgram(fw);
  bus.Plug(fx);
  const int before = g_statuses;
  const std::string log = std::string(path) + ".log";
  if (g_api.LoadEEPROM(path, log.c_str(), 0, 0x80) == 1) {
    win::WaitForSingleObject(g_done, win::INFINITE);
    if (g_statuses != before + 1) std::abort();
  }
  fx->SetProgram(nullptr);
  bus.Reset();
  ::unlink(path);
  ::unlink(log.c_str());
  return 0;
}

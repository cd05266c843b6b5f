/*
 * Loads programs into the logger's controller through vendor control requests. A HEX file's name
 * is resolved under the load folder, the file is parsed into blocks, and DownloadImage writes them
 * to RAM by address range while switching the CPU between held and running. Some loaders also
 * close the device afterwards or note in g_expectedHardwareCode which code is expected next. The
 * requests go to the device held in g_link.
 */
#include "Firmware.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <vector>

#include "Link.h"
#include "usb/cypress.h"
#include "win/clock.h"

namespace gorvale {

uint8_t g_expectedHardwareCode = 0;

namespace {

namespace cy = usb::cypress;

constexpr size_t kMaxHexFileBytes = 64u << 20;

// A vendor request to the device through the Cypress driver: 1, or -1.
int32_t VendorWrite(uint8_t request, uint16_t value, uint16_t index, const uint8_t* data,
                    uint16_t n) {
  // Opens the device only while neither driver family is flagged. CloseLoggerDevice leaves the
  // flag set, so after a close this returns -1 until other code reopens the device.
  if (g_link.device == usb::kNoHandle && !g_link.winUsb && !g_link.cyUsb) OpenLoggerDevice();
  const usb::UsbHandle h = g_link.device;
  if (h == usb::kNoHandle) return -1;
  auto buf = cy::ControlHeader(request, value, index, data, n);
  uint32_t returned = 0;
  const win::DWORD r =
      usb::DeviceIoControl(h, cy::kCyControlTransfer, buf.data(), static_cast<uint32_t>(buf.size()),
                           buf.data(), static_cast<uint32_t>(buf.size()), &returned, nullptr, 1000);
  return r == usb::kOk ? 1 : -1;
}

int32_t WriteInternalRam(uint32_t address, const uint8_t* data, uint32_t n) {
  return VendorWrite(kRequestInternalRam, static_cast<uint16_t>(address), 0, data,
                     static_cast<uint16_t>(n));
}

void WriteExternalRam(uint32_t address, const uint8_t* data, uint32_t n) {
  VendorWrite(kRequestLoader, static_cast<uint16_t>(address), kLoaderIndex, data,
              static_cast<uint16_t>(n));
}

// Stand-in for the controller program that serves request 0xA3: a fixed pattern, recognised by
// the simulated front end by its length and address.
const std::vector<uint8_t>& LoaderBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kLoaderImageBytes);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
  }();
  return bytes;
}

// Hold, the loader's one run at 0, release; false (CPU still held) when the write fails.
bool DownloadLoader() {
  HoldCpu(true);
  if (WriteInternalRam(0, LoaderBytes().data(), kLoaderImageBytes) != 1) return false;
  HoldCpu(false);
  return true;
}

}  // namespace

const uint8_t* LoaderImage() { return LoaderBytes().data(); }

int32_t HoldCpu(bool hold) {
  const uint8_t v = hold ? 1 : 0;
  return VendorWrite(kRequestInternalRam, kCpuControlRegister, 0, &v, 1);
}

std::string LoaderFilePath(const std::string& name) {
  static const std::string kJ2534 = "C:\\Program Files\\Orvath Technology\\J2534\\";
  std::string rel = name;
  // The prefix is compared without regard to case. It has to be replaced before the slashes are
  // turned, since it is written with backslashes.
  if (rel.size() >= kJ2534.size() &&
      std::equal(kJ2534.begin(), kJ2534.end(), rel.begin(),
                 [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
    rel = "J2534\\" + rel.substr(kJ2534.size());
  for (char& c : rel)
    if (c == '\\') c = '/';
  if (!rel.empty() && rel[0] == '/') return rel;
  // Without a load folder a relative name names no file (never one under the root).
  if (g_link.loadFolder.empty()) return std::string();
  return g_link.loadFolder + "/" + rel;
}

bool ReadHexFile(const std::string& path, HexImage* image) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::string text;
  text.reserve(4096);
  char buf[65536];
  while (f && text.size() < kMaxHexFileBytes) {
    f.read(buf, sizeof buf);
    text.append(buf, static_cast<size_t>(f.gcount()));
  }
  *image = ReadIntelHex(text);
  // True even when parsing stopped at a malformed line: image->stop holds the reason, and the
  // blocks before that line are kept.
  return true;
}

bool DownloadImage(const HexImage& image, bool writeExternal) {
  bool external = false;
  for (const HexBlock& b : image.blocks) external |= b.address >= kExternalStart;
  if (external) {
    if (usb::CurrentBackendKind() != usb::BackendKind::Simulated) return false;
    // The loader has to be running to serve the external writes, so these come before the hold
    // below. The internal blocks may then overwrite the loader, which lies at 0 to 0xD7F.
    DownloadLoader();
    if (writeExternal)
      for (const HexBlock& b : image.blocks)
        if (b.address >= kExternalStart) WriteExternalRam(b.address, image.BlockData(b), b.length);
  }
  // Internal RAM is rewritten with the CPU held, so it does not execute half-written code; the
  // release then starts the new program.
  HoldCpu(true);
  for (const HexBlock& b : image.blocks)
    if (b.address < kExternalStart) WriteInternalRam(b.address, image.BlockData(b), b.length);
  HoldCpu(false);
  return true;
}

namespace {

// The communication and J2534 loaders: download, close the device (the controller
// re-enumerates) and give it 200 ms.
void LoadAndClose(const std::string& name) {
  HexImage image;
  if (ReadHexFile(LoaderFilePath(name), &image)) DownloadImage(image);
  // The close happens even if the file did not open, so callers must expect to have no device
  // afterwards. OwnHandle opens it again on demand.
  CloseLoggerDevice();
  win::Sleep(200);
}

}  // namespace

void LoadCommunicationFirmware() { LoadAndClose("HEX\\Communication.hex"); }

int32_t LoadUnlockFirmware(uint8_t generation) {
  const bool first = generation == 1;
  HexImage image;
  if (!ReadHexFile(LoaderFilePath(first ? "HEX\\unlock201.hex" : "HEX\\unlockxt.hex"), &image))
    return -1;
  // Generation 1 gives 0x71, 2 gives 0x70 and 0x82 stays 0x82. The code is set before the
  // download, so it remains if the download fails.
  g_expectedHardwareCode = first ? 0x71 : (generation >= 0x80 ? generation : 0x70);
  return DownloadImage(image) ? 1 : -1;
}

int32_t RestartFrontEnd() {
  if (g_link.winUsb) {
    uint8_t buffer[4] = {0x03, 0x62, 0x64, 0x00};
    const uint32_t h = g_link.device;
    WriteBulk(h, buffer, 3, 2000, false, true);
    // Cleared so that a missing reply yields 0 rather than the 0x64 just sent.
    buffer[2] = 0;
    ReadBulk(h, 1000, 4, buffer, sizeof buffer, true);
    return buffer[2];
  }
  HexImage image;
  if (!ReadHexFile(LoaderFilePath("HEX\\bootloader.hex"), &image)) return -1;
  DownloadImage(image);
  return 1;
}

void LoadJ2534FirmwareFile() {
  LoadAndClose("C:\\Program Files\\Orvath Technology\\J2534\\J2534.hex");
}

}  // namespace gorvale

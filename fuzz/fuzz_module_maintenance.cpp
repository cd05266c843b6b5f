// The module replies the reprogramming run and the node scan act on (software version 212,
// seeds 128, package size 136, serial numbers 93, firmware-query node bytes), and device
// interface names with registry texts for the USB device lookup. The first byte picks the road.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "FuzzSeeds.h"
#include "mainwindow/MainFormMaintenance.h"
#include "mainwindow/UsbListener.h"
#include "vcl/Registry.h"

namespace {

// Cuts the bytes into 8-byte frames, drops an incomplete tail and stops at 130 frames, however
// long the input is.
std::vector<TReplyFrame> Frames(const uint8_t* data, size_t size) {
  std::vector<TReplyFrame> frames;
  for (size_t at = 0; at + 8 <= size && frames.size() < 130; at += 8) {
    TReplyFrame r{};
    std::memcpy(r.data(), data + at, 8);
    frames.push_back(r);
  }
  return frames;
}

// A trap ends the process, which the fuzzer records as a crash. Unlike assert, it also works when
// NDEBUG is defined.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

// The registry path is put into the environment here, before the first input creates a TRegistry.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // A registry of its own, removed when the process ends.
  static const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("fuzz-maintenance-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  ::setenv("ORV_REGISTRY_FILE", (root / "registry.txt").c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  // Seeds with zero bytes carry their length, or they would be cut at the first zero. The third
  // has 17 bytes: the road and two whole frames. The last has no zero byte and needs no length.
  AddSeedCorpus(argc, argv, "fuzz-module-maintenance-seeds",
                {std::string("\0\x88\0\0\x04\0\0\0\0", 9),
                 std::string("\1\x01\x80\0\x17\x5a\xa5\x01\0\0", 10),
                 std::string("\2\x5d\x0a\0\0\0\x01\0\0\x5d\x0b\0\0\0\x01\0\0", 17),
                 std::string("\3\xd4\x01"
                             "B\0\x05"
                             "F\0\x20",
                             9),
                 std::string("\4\\\\?\\USB#VID_16D0&PID_0D97#7&2A#{x}|{36FC9E60}|Stick|Disk")});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes are the least that every road can use: the seeds road reads rest[0] and passes on n
  // - 1, which would wrap around if n were 0.
  if (size < 2) return 0;
  const uint8_t road = data[0] % 5;
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  switch (road) {
    case 0: {  // package size and firmware size
      for (const TReplyFrame& r : Frames(rest, n)) {
        const uint32_t pkg = maint::AcceptedPackageSize(r);
        // 0 is the answer for a refused frame; any other size must lie within the two limits.
        Check(pkg == 0 || (pkg >= maint::kSmallestPackage && pkg <= maint::kLargestPackage));
        const uint32_t last = r[0] | r[1] << 8 | uint32_t{r[6]} << 16;
        // The last address has 24 bits, from bytes 0, 1 and 6. For package size 0 the result must
        // be 0, or the check below would divide by zero. Otherwise only one value passes: the next
        // multiple of the package size above the address. With 128, address 1000 needs 1024, and
        // 1024 needs 1152.
        const uint32_t fw = maint::FirmwareSizeFor(last, pkg);
        if (fw != 0)
          Check(fw % pkg == 0 && fw > last && fw - last <= pkg && fw <= maint::kLargestImage + pkg);
      }
      break;
    }
    case 1: {  // seeds
      // The first byte of the rest goes to KeysForSeeds as a value, and its lowest bit again as a
      // flag, so the frames start one byte later.
      const auto frames = Frames(rest + 1, n - 1);
      const auto keys = maint::KeysForSeeds(frames, rest[0], rest[0] & 1);
      Check(keys.size() <= frames.size());
      break;
    }
    case 2: {  // serial numbers and the node items they are checked against
      const auto frames = Frames(rest, n);
      const auto serials = maint::SerialsOfReplies(frames);
      Check(serials.size() <= frames.size());
      std::vector<std::string> items;
      // One item for each serial number found, numbered from 1. The match result is not checked;
      // the call only has to survive the frames.
      for (size_t i = 0; i < serials.size(); ++i)
        items.push_back(std::to_string(i + 1) + "\t\t\t\t   (S.N.)");
      maint::NodeItemsMatch(items, frames);
      break;
    }
    case 3: {  // software version
      for (const TReplyFrame& r : Frames(rest, n)) {
        const maint::TSoftwareVersion v = maint::DecodeSoftwareVersion(r);
        Check(v.Boot >= 0 && v.Boot <= 0xFFFF && v.Flash >= 0 && v.Flash <= 0xFFFF);
      }
      break;
    }
    case 4: {  // a device name and the registry texts: name|guid|friendly|description
      const std::string text(reinterpret_cast<const char*>(rest), n);
      std::string parts[4];
      size_t at = 0;
      // Missing parts stay empty: "a|b" fills the first two and leaves two empty. Text after a
      // fourth bar is ignored.
      for (int i = 0; i < 4; ++i) {
        const size_t bar = text.find('|', at);
        parts[i] = text.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        if (bar == std::string::npos) break;
        at = bar + 1;
      }
      // An exception while writing the texts is swallowed, so the device lookup below runs in any
      // case.
      try {
        vcl::TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        // The key is fixed and fits the device name in the last seed. Other names are looked up
        // against the same entries.
        if (reg.OpenKey("SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_16D0&PID_0D97\\7&2A", true)) {
          reg.WriteString("ClassGUID", parts[1]);
          reg.CloseKey();
        }
        if (reg.OpenKey("SYSTEM\\CurrentControlSet\\Enum\\USBSTOR\\Disk\\7&2A&0", true)) {
          reg.WriteString("FriendlyName", parts[2]);
          reg.WriteString("DeviceDesc", parts[3]);
          reg.CloseKey();
        }
      } catch (const std::exception&) {
      }
      std::string guid, friendly, desc;
      TUsbClass::GetUsbDeviceInfo(parts[0], guid, friendly, desc);
      // The mask depends on the input's length alone. The multiplication spreads small lengths
      // over the 32 bits, and the cast drops anything above them.
      TUsbClass::DriveFromMask(static_cast<uint32_t>(n * 2654435761u));
      break;
    }
  }
  return 0;
}

// Holding and releasing the controller's CPU, RAM writes through control requests, and the
// loaders that download HEX files into the logger's front end.
#pragma once

#include <cstdint>
#include <string>

#include "IntelHex.h"

namespace gorvale {

inline constexpr uint16_t kCpuControlRegister = 0xE600;
inline constexpr uint8_t kRequestInternalRam = 0xA0;
inline constexpr uint8_t kRequestLoader = 0xA3;
inline constexpr uint16_t kLoaderIndex = 0xBEEF;
inline constexpr uint32_t kExternalStart = 0x2000;
inline constexpr uint32_t kLoaderImageBytes = 3456;

// Expected hardware code left by the loaders (read by the reprogramming run).
extern uint8_t g_expectedHardwareCode;

int32_t HoldCpu(bool hold);
// The built-in loader image: one 3456-byte record at address 0.
const uint8_t* LoaderImage();
// The file a loader's name opens: relative names under the load folder, '\' as '/'; the J2534
// firmware's Windows path maps to J2534/J2534.hex under the load folder.
std::string LoaderFilePath(const std::string& name);
// Reads a HEX file; false when it does not open.
bool ReadHexFile(const std::string& path, HexImage* image);
// The standard download of a parsed file: loader (when a block lies at 0x2000 or above), the
// external blocks, then hold, internal blocks, release. False when it needs the loader and the
// backend cannot run it (real devices: the built-in loader is a placeholder).
bool DownloadImage(const HexImage& image, bool writeExternal = true);
void LoadCommunicationFirmware();
// The reprogramming run's unlock image for a hardware generation (sets the expected hardware
// code): 1, or -1 when the file does not open.
int32_t LoadUnlockFirmware(uint8_t generation);
// Restarts the front end: under WinUSB the restart frame and its reply (the reply's byte 2),
// under CyUSB the bootloader image (1, or -1 when the file does not open).
int32_t RestartFrontEnd();
void LoadJ2534FirmwareFile();

}  // namespace gorvale

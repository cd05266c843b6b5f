// The logger and gateway USB library as it answers with no device attached: nothing is ever
// found, so the device queries report none and an update that passes its argument checks is
// refused for want of a device. The firmware-file reader needs no device and is whole.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "win/library.h"

namespace {

typedef void (*ReflashProgressCallback)(uint8_t percent);
typedef void (*DeviceListCallback)();

// Update results.
constexpr uint8_t kUpdateMissingName = 2;
constexpr uint8_t kUpdateCannotOpen = 3;
constexpr uint8_t kUpdateNoCallback = 5;
constexpr uint8_t kNoDevice = 7;

struct AmbrettState {
  std::mutex lock;
  ReflashProgressCallback progress = nullptr;
  DeviceListCallback deviceList = nullptr;
  void* callbackSection = nullptr;
};

AmbrettState& State() {
  static AmbrettState s;
  return s;
}

bool Empty(const char* s) { return !s || !*s; }

// The checks every update start makes before its worker would need the device.
uint8_t StartUpdate(const char* image, const char* log) {
  {
    std::lock_guard<std::mutex> g(State().lock);
    if (!State().progress) return kUpdateNoCallback;
  }
  if (Empty(image) || Empty(log)) return kUpdateMissingName;
  FILE* in = std::fopen(image, "rb");
  if (!in) return kUpdateCannotOpen;
  FILE* out = std::fopen(log, "a");
  std::fclose(in);
  if (!out) return kUpdateCannotOpen;
  std::fclose(out);
  return kNoDevice;
}

// Reads Count bytes at Offset; false when the read gives nothing.
bool ReadAt(FILE* f, long Offset, uint8_t* Out, size_t Count) {
  if (std::fseek(f, Offset, SEEK_SET) != 0) return false;
  return std::fread(Out, 1, Count, f) > 0;
}

}  // namespace

extern "C" {

WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void*) {
  if (reason == win::DLL_PROCESS_ATTACH) {
    std::lock_guard<std::mutex> g(State().lock);
    State().progress = nullptr;
    State().deviceList = nullptr;
    State().callbackSection = nullptr;
  }
  return 1;
}

// Endpoint count of the device in slot 0; no device is ever found here.
WIN_DLL_EXPORT uint8_t DeviceIsReady() { return 0; }

// Fills the 15-byte connected-device record for slot 0; 7 when there is none (record untouched).
WIN_DLL_EXPORT uint8_t GetConnected(uint8_t*) { return DeviceIsReady() == 0 ? kNoDevice : 0; }

WIN_DLL_EXPORT void CloseDevice(int32_t) {}

WIN_DLL_EXPORT uint8_t GetFirmwareVersion(char*) { return kNoDevice; }
WIN_DLL_EXPORT uint8_t GetConfigurationInfo(uint8_t*) { return kNoDevice; }

// The version bytes of a firmware image: five bytes from 0x3FF0 and "_", six bytes from 0x7FFF8
// when the file is that long, the last two bytes zero. 1 when found, 0 when the file cannot be
// opened or holds nothing at 0x3FF0.
WIN_DLL_EXPORT uint8_t GetFileNameFirmwareVersion(const char* fileName, uint8_t* record) {
  if (Empty(fileName) || !record) return 0;
  FILE* f = std::fopen(fileName, "rb");
  if (!f) return 0;
  std::memset(record, 0, 14);
  uint8_t head[6] = {};
  if (!ReadAt(f, 0x3FF0, head, sizeof head)) {
    std::fclose(f);
    return 0;
  }
  std::memcpy(record, head, 6);
  record[5] = '_';
  uint8_t tail[6] = {};
  if (ReadAt(f, 0x7FFF8, tail, sizeof tail)) std::memcpy(record + 6, tail, 6);
  std::fclose(f);
  return 1;
}

WIN_DLL_EXPORT void ReflashStatusCallBack(ReflashProgressCallback callback) {
  std::lock_guard<std::mutex> g(State().lock);
  State().progress = callback;
}

WIN_DLL_EXPORT void DllRcvCallBack(DeviceListCallback callback) {
  std::lock_guard<std::mutex> g(State().lock);
  State().deviceList = callback;
}

WIN_DLL_EXPORT void SetCallbackCriticalSection(void* section) {
  std::lock_guard<std::mutex> g(State().lock);
  State().callbackSection = section;
}

WIN_DLL_EXPORT uint8_t UpdateFirmware(const char* image, const char* log) {
  return StartUpdate(image, log);
}

WIN_DLL_EXPORT uint8_t UpdateLoggerFirmware(const char* image, const char* log) {
  return StartUpdate(image, log);
}

WIN_DLL_EXPORT uint8_t StopFirmwareUpdate() {
  std::lock_guard<std::mutex> g(State().lock);
  return State().progress ? 0 : kUpdateNoCallback;
}

}  // extern "C"

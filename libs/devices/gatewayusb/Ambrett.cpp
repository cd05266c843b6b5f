// The logger and gateway USB library: the device-level exports. Slot 0 is the device every
// export addresses unless it takes a slot number.
#include <cstdio>
#include <cstring>

#include "Ambrett.h"
#include "Slots.h"
#include "win/library.h"

using namespace ambrett;

namespace {

DeviceListCallback g_deviceList = nullptr;
void* g_callbackSection = nullptr;

// A short read still counts as success once one byte has arrived, so callers pass zeroed buffers
// and the bytes not read stay 0.
bool ReadAt(std::FILE* f, long offset, uint8_t* out, size_t count) {
  if (std::fseek(f, offset, SEEK_SET) != 0) return false;
  return std::fread(out, 1, count, f) > 0;
}

}  // namespace

extern "C" {

WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void*) {
  if (reason == win::DLL_PROCESS_ATTACH) {
    // ResetSlots gives each slot its static transfer buffer. The exports build their frames
    // through that pointer, so this has to run before them.
    ResetSlots();
    ResetUpdate();
    g_deviceList = nullptr;
    g_callbackSection = nullptr;
  } else if (reason == win::DLL_PROCESS_DETACH) {
    WaitForUpdate();
  }
  return 1;
}

// Ready means that slot 0 answers both queries with a nonzero endpoint count, which is also the
// return value. On 0 all slots are released, so the next call enumerates from scratch.
WIN_DLL_EXPORT uint8_t DeviceIsReady() {
  if (g_slots[0].winUsb == usb::kNoHandle) EnumerateDevices();
  uint8_t result = 0;
  if (g_slots[0].winUsb != usb::kNoHandle) {
    uint8_t speed = 0;
    usb::InterfaceInfo info;
    if (usb::QueryDeviceSpeed(g_slots[0].winUsb, &speed) &&
        usb::QueryInterfaceSettings(g_slots[0].winUsb, 0, &info))
      result = info.endpointCount;
  }
  if (result == 0) ReleaseAllSlots();
  return result;
}

WIN_DLL_EXPORT uint8_t GetConnected(ConnectedDevice* record) {
  if (DeviceIsReady() == 0) return kNoDevice;
  if (record) {
    record->kind = g_slots[0].kind;
    orv::StoreLE<uint32_t>(reinterpret_cast<uint8_t*>(record) + 1, g_slots[0].deviceFile);
    std::memcpy(record->deviceId, g_slots[0].deviceId, 10);
  }
  return kDone;
}

WIN_DLL_EXPORT void CloseDevice(int32_t) {
  // The update worker owns slot 0 while it runs, so the close is ignored then and the caller is
  // not told.
  if (g_updateRunning) return;
  ReleaseSlot(0);
}

WIN_DLL_EXPORT uint8_t GetFirmwareVersion(char* out) {
  if (g_slots[0].winUsb == usb::kNoHandle) return kNoDevice;
  BuildByKind(0, 0xDC, 0x00, 5000, 23);
  if (UsbSendFrame(0) == 0 || UsbReceiveFrame(0) < 22) return kTransferFailed;
  if (!out) return kDone;
  // The version text spans reply bytes 9 to 21, hence the minimum of 22. All 13 bytes are copied
  // before the terminator is set, so out needs 14 bytes, or 13 for kind 1, whose text is cut to 5
  // characters.
  std::memcpy(out, g_slots[0].buffer->reply + 9, 13);
  out[g_slots[0].kind == 1 ? 5 : 13] = 0;
  return kDone;
}

WIN_DLL_EXPORT uint8_t GetConfigurationInfo(uint8_t* out) {
  if (g_slots[0].winUsb == usb::kNoHandle) return kNoDevice;
  BuildLong(0, false, 0x14, 0x00, nullptr, 0, Check::Sum8, 5000, 29);
  // BuildLong stored 5 here, four header bytes and the sum. The sum was taken while the field was
  // 0, so changing it leaves the sum valid.
  g_slots[0].buffer->request[0] = 4;  // the device expects 4 in the length field
  if (UsbSendFrame(0) == 0 || UsbReceiveFrame(0) < 29) return kTransferFailed;
  if (out) std::memcpy(out, g_slots[0].buffer->reply + 3, 26);
  return kDone;
}

// Opened read-only: the version is read, never written.
WIN_DLL_EXPORT uint8_t GetFileNameFirmwareVersion(const char* fileName,
                                                  FirmwareFileVersion* record) {
  if (!fileName || !*fileName || !record) return 0;
  std::FILE* f = std::fopen(fileName, "rb");
  if (!f) return 0;
  uint8_t* r = reinterpret_cast<uint8_t*>(record);
  std::memset(r, 0, sizeof *record);
  uint8_t head[6] = {};
  if (!ReadAt(f, orv::ambrett::kImageVersionOffset, head, sizeof head)) {
    std::fclose(f);
    return 0;
  }
  std::memcpy(r, head, 6);
  // The separator replaces the sixth byte read. The tail is optional: an image that ends before
  // 0x7FFF8 still returns 1, with those six bytes left 0.
  r[5] = '_';
  uint8_t tail[6] = {};
  if (ReadAt(f, 0x7FFF8, tail, sizeof tail)) std::memcpy(r + 6, tail, 6);
  std::fclose(f);
  return 1;
}

WIN_DLL_EXPORT void DllRcvCallBack(DeviceListCallback callback) { g_deviceList = callback; }

WIN_DLL_EXPORT void SetCallbackCriticalSection(void* section) { g_callbackSection = section; }

}  // extern "C"

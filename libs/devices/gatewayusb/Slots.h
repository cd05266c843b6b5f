// The device slots of the logger and gateway library, their static transfer buffers, and the
// transfer primitives and frame forms every command uses.
#pragma once

#include <atomic>
#include <cstdint>

#include "AmbrettRecords.h"
#include "usb/usb.h"

namespace ambrett {

inline constexpr uint8_t kDone = 0, kBusy = 1, kMissingName = 2, kCannotOpen = 3, kNoCallback = 5,
                         kTransferFailed = 6, kNoDevice = 7, kSumDiffers = 9, kCannotCreate = 10;
inline constexpr int kSlotCount = 10;
inline constexpr uint32_t kAreaBytes = 32768;

struct TransferBuffer {
  uint32_t timeoutMs;
  uint32_t requestLength;
  uint32_t replyLength;
  uint8_t request[kAreaBytes];
  uint8_t reply[kAreaBytes];
};
static_assert(sizeof(TransferBuffer) == 65548);

struct DeviceSlot {
  uint8_t kind = 0;
  uint8_t inPipe = 0, outPipe = 0;
  usb::UsbHandle deviceFile = usb::kNoHandle;
  usb::UsbHandle winUsb = usb::kNoHandle;  // the slot is free while this is invalid
  uint8_t deviceId[10] = {};
  char path[400] = {};
  TransferBuffer* buffer = nullptr;
  bool Open() const { return winUsb != usb::kNoHandle && deviceFile != usb::kNoHandle; }
};

extern DeviceSlot g_slots[kSlotCount];
// Whether a firmware update runs (its worker owns slot 0 meanwhile).
extern std::atomic<bool> g_updateRunning;

void ResetSlots();
void EnumerateDevices();
// Frees a slot's handles and path; kind and device id stay.
void ReleaseSlot(int slot);
void ReleaseAllSlots();
// Enumerates again unless an update runs (then 1); 1 when slot 0 is open.
uint8_t RefreshDevices();

// Bytes written, 0 on failure / bytes read, 0 on failure.
uint32_t UsbSendFrame(int slot);
uint32_t UsbReceiveFrame(int slot);
// Send and read; 6 on failure; kind 1: reply byte 4, other kinds: 0. *got: the reply's length.
uint8_t SendWithStatus(int slot, uint32_t* got = nullptr);
// Send and read; 6 on failure; 0 when reply byte 3 is 0, else 6.
uint8_t SendWithShortStatus(int slot);
void ClearTransferAreas();

enum class Check { None, Sum8, Sum16 };
// Builds a long frame in the slot's request area: [prefix][length][command][sub][payload][check]
// and sets the request length, write time-out and reply length.
void BuildLong(int slot, bool prefix, uint8_t command, uint8_t sub, const uint8_t* payload,
               uint32_t n, Check check, uint32_t timeoutMs, uint32_t replyLength);
// The short frame [4][command][a][b].
void BuildShort(int slot, uint8_t command, uint8_t a, uint8_t b, uint32_t timeoutMs,
                uint32_t replyLength);
// The command in the form the slot's kind takes: kind 1 the prefixed long frame with sum8,
// others the short frame.
void BuildByKind(int slot, uint8_t command, uint8_t sub, uint32_t timeoutMs, uint32_t replyLength);

}  // namespace ambrett

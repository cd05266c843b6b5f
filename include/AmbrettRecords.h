// Records of the logger and gateway USB library (Ambrett) that cross to its importers, and the
// request frames and replies its devices speak.
#pragma once

#include <cstdint>

#include "PackedRecord.h"

#pragma pack(push, 1)

// The device in slot 0 as GetConnected fills it.
struct ConnectedDevice {
  uint8_t kind;          // 1 Ostrel16 module, 2 gateway 0x0D7C, 3 gateway 0x07C2, 4 logger
  uint32_t deviceFile;   // the slot's device handle, opaque to the host
  uint8_t deviceId[10];  // from the identity query
};

// The version bytes of a firmware image file.
struct FirmwareFileVersion {
  uint8_t head[5];    // file offset 0x3FF0
  uint8_t separator;  // '_'
  uint8_t tail[6];    // file offset 0x7FFF8
  uint8_t zero[2];
};

#pragma pack(pop)

static_assert(sizeof(ConnectedDevice) == 15);
ORV_FIELD_AT(ConnectedDevice, kind, 0);
ORV_FIELD_AT(ConnectedDevice, deviceFile, 1);
ORV_FIELD_AT(ConnectedDevice, deviceId, 5);
static_assert(sizeof(FirmwareFileVersion) == 14);
ORV_FIELD_AT(FirmwareFileVersion, head, 0);
ORV_FIELD_AT(FirmwareFileVersion, separator, 5);
ORV_FIELD_AT(FirmwareFileVersion, tail, 6);
ORV_FIELD_AT(FirmwareFileVersion, zero, 12);

namespace orv::ambrett {

inline constexpr uint16_t kVendor = 0x16D0;
inline constexpr uint16_t kModulePid = 0x0D97;    // kind 1
inline constexpr uint16_t kGatewayPid = 0x0D7C;   // kind 2
inline constexpr uint16_t kGateway3Pid = 0x07C2;  // kind 3
inline constexpr uint8_t kIgnoredInPipe = 0x85;

// Mode flags (reply byte 2 of the mode query).
inline constexpr uint8_t kModeLogger = 0x80, kModeGateway = 0x10, kModeModule = 0x20;

// Offsets in a device image the version reply is taken from.
inline constexpr uint32_t kImageVersionOffset = 0x3FF0;

inline constexpr uint32_t kFrameBytes = 16384;
inline constexpr uint32_t kGatewayBlockLong = 16374;  // kind 1: prefix, length, code, data, sum
inline constexpr uint32_t kGatewayBlockShort = 16378;
inline constexpr uint32_t kLoggerBlock = 59;
inline constexpr uint32_t kConfigBlock = 16378;

inline uint8_t Sum8(uint32_t n, const uint8_t* p) {
  uint8_t s = 0;
  for (uint32_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + p[i]);
  return s;
}

inline uint16_t Sum16(uint32_t n, const uint8_t* p) {
  uint16_t s = 0;
  for (uint32_t i = 0; i < n; ++i) s = static_cast<uint16_t>(s + p[i]);
  return s;
}

}  // namespace orv::ambrett

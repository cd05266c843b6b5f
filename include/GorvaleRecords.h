// Records of the logger USB library (Gorvale) that cross to its importers.
#pragma once

#include <cstdint>

#include "PackedRecord.h"

#pragma pack(push, 1)

// One connected logger as FindConnectedLoggers fills it; the caller zeroes the array.
struct LoggerInfo {
  uint32_t handle;    // the logger's handle for the transfer exports
  uint8_t tag[4];     // 0x35 0x36 0x37 0x00
  uint8_t spare[4];   // not written by the library
  uint8_t spare2[2];  // not written by the library
};

#pragma pack(pop)

static_assert(sizeof(LoggerInfo) == 14);
ORV_FIELD_AT(LoggerInfo, handle, 0);
ORV_FIELD_AT(LoggerInfo, tag, 4);
ORV_FIELD_AT(LoggerInfo, spare, 8);
ORV_FIELD_AT(LoggerInfo, spare2, 12);

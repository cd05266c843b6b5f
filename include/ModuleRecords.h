// Records of the thermocouple-module USB library (Lintorn) and its host: one module command with
// its reply, and the module's continuous record stream. Packed little-endian layouts.
#pragma once

#include <cstdint>

#include "PackedRecord.h"

#pragma pack(push, 1)

// One module command frame sent over USB; the caller owns it and the library fills the reply.
struct ModuleCommandRecord {
  uint32_t timeoutMs;  // how long to wait for the reply; 0 = send only
  uint32_t canId;      // in: request identifier; out: the identifier the reply carried
  uint32_t reserved;   // left as the host set it (0)
  uint8_t command[8];  // the command frame: command code first
  uint8_t reply[8];    // the reply frame's data bytes, when one arrived
};

// One record of the module's stream, stored exactly as the module sent it.
struct ModuleMessageRecord {
  uint32_t canId;      // CAN identifier of the module frame
  uint32_t timeStamp;  // the module's time stamp, in ms
  uint8_t data[8];     // the frame's data bytes
};

#pragma pack(pop)

static_assert(sizeof(ModuleCommandRecord) == 28);
ORV_FIELD_AT(ModuleCommandRecord, timeoutMs, 0);
ORV_FIELD_AT(ModuleCommandRecord, canId, 4);
ORV_FIELD_AT(ModuleCommandRecord, reserved, 8);
ORV_FIELD_AT(ModuleCommandRecord, command, 12);
ORV_FIELD_AT(ModuleCommandRecord, reply, 20);

static_assert(sizeof(ModuleMessageRecord) == 16);
ORV_FIELD_AT(ModuleMessageRecord, canId, 0);
ORV_FIELD_AT(ModuleMessageRecord, timeStamp, 4);
ORV_FIELD_AT(ModuleMessageRecord, data, 8);

extern "C" {
// Receive callback the host may register with the library: count records, contiguous, valid
// only during the call.
typedef void (*ModuleRecordsCallback)(uint8_t count, const ModuleMessageRecord* records);
}

// The pass-through message and configuration records as SAE J2534-1 04.04 lays them out, shared
// by the logger's pass-through library (Wendlow) and its hosts (Sevrik). J2534's `unsigned long`
// is 32 bits wide on the libraries' platform, so every field is uint32_t here.
#pragma once

#include <cstdint>

#include "PackedRecord.h"

inline constexpr uint32_t kPassThruMessageData = 4128;

#pragma pack(push, 1)

struct PASSTHRU_MSG {
  uint32_t ProtocolID;
  uint32_t RxStatus;
  uint32_t TxFlags;
  uint32_t Timestamp;
  uint32_t DataSize;
  uint32_t ExtraDataIndex;
  uint8_t Data[kPassThruMessageData];
};

struct SCONFIG {
  uint32_t Parameter;
  uint32_t Value;
};

// The configuration list is handed over by pointer: a count and the caller's array.
struct SCONFIG_LIST {
  uint32_t NumOfParams;
  SCONFIG* ConfigPtr;
};

#pragma pack(pop)

static_assert(sizeof(PASSTHRU_MSG) == 4152);
ORV_FIELD_AT(PASSTHRU_MSG, ProtocolID, 0);
ORV_FIELD_AT(PASSTHRU_MSG, RxStatus, 4);
ORV_FIELD_AT(PASSTHRU_MSG, TxFlags, 8);
ORV_FIELD_AT(PASSTHRU_MSG, Timestamp, 12);
ORV_FIELD_AT(PASSTHRU_MSG, DataSize, 16);
ORV_FIELD_AT(PASSTHRU_MSG, ExtraDataIndex, 20);
ORV_FIELD_AT(PASSTHRU_MSG, Data, 24);
static_assert(sizeof(SCONFIG) == 8);
ORV_FIELD_AT(SCONFIG, Value, 4);
// A 64-bit build carries a 64-bit pointer: 12 bytes, the pointer at offset 4 as packed.
static_assert(sizeof(SCONFIG_LIST) == 4 + sizeof(void*));
ORV_FIELD_AT(SCONFIG_LIST, ConfigPtr, 4);

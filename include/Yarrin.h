// The exported functions of the interface firmware library (Yarrin): names, argument lists and
// results, C calling convention.
//
// YARRIN_EXPORTS(X) lists every export once as X(result, name, (arguments)). From it this header
// gives, for each export, the pointer type Yarrin_<name> (for import tables) and the list of
// names. The extern "C" declarations are made only where YARRIN_DECLARE_EXPORTS is defined (the
// library's own sources): Sevrik exports ReadData, WriteData and GetDllVersion with other
// arguments, so an importer must not see these declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "PackedRecord.h"

#pragma pack(push, 1)
// Argument of Init_Device_Dll: the PC CAN adapter that plays the device's CAN controller.
// Caller-owned, read only.
struct FirmwareSessionRecord {
  uint8_t adapterType;  // 1..6; 0 means 2
  uint8_t channel;      // 0..2; larger means 0
  uint8_t unused1[2];
  uint32_t bitRate;            // bit/s, little-endian; 0 means 500000
  uint8_t vectorHardwareType;  // 0 means 2
  uint8_t unused2[3];
};
#pragma pack(pop)
static_assert(sizeof(FirmwareSessionRecord) == 12);
ORV_FIELD_AT(FirmwareSessionRecord, adapterType, 0);
ORV_FIELD_AT(FirmwareSessionRecord, channel, 1);
ORV_FIELD_AT(FirmwareSessionRecord, bitRate, 4);
ORV_FIELD_AT(FirmwareSessionRecord, vectorHardwareType, 8);

// Argument of Init_Vector_Card_Diagnostic_Session, passed by value. Its first twelve bytes are
// read as a FirmwareSessionRecord (adapter type, channel, bit rate, Vector hardware type, with
// the same defaults); the rest is not read.
#pragma pack(push, 1)
struct VectorCardSessionRecord {
  uint8_t adapterType;  // 0: the default adapter (Softing CANcard)
  uint8_t channel;      // 0
  uint8_t reserved1[2];
  uint32_t bitRate;            // 500000
  uint8_t vectorHardwareType;  // 2
  uint8_t flag;                // 1
  uint8_t reserved2[2];
  uint32_t responseId;    // 0x7E8
  uint32_t responseMask;  // 0x7FF
  uint8_t active;         // 1
  uint8_t reserved3[3];
};
#pragma pack(pop)
static_assert(sizeof(VectorCardSessionRecord) == 24);
ORV_FIELD_AT(VectorCardSessionRecord, adapterType, 0);
ORV_FIELD_AT(VectorCardSessionRecord, channel, 1);
ORV_FIELD_AT(VectorCardSessionRecord, bitRate, 4);
ORV_FIELD_AT(VectorCardSessionRecord, vectorHardwareType, 8);
ORV_FIELD_AT(VectorCardSessionRecord, flag, 9);
ORV_FIELD_AT(VectorCardSessionRecord, responseId, 12);
ORV_FIELD_AT(VectorCardSessionRecord, responseMask, 16);
ORV_FIELD_AT(VectorCardSessionRecord, active, 20);

#define YARRIN_EXPORTS(X)                                                           \
  X(int32_t, Init_Device_Dll, (const FirmwareSessionRecord* session))               \
  X(void, WriteData, (int32_t count, uint8_t * bytes))                              \
  X(int32_t, ReadData, (uint16_t timeoutTicks, uint8_t * length, uint8_t * *reply)) \
  X(void, EndSession, ())                                                           \
  X(char*, GetDllVersion, (char* buffer))                                           \
  X(int32_t, Init_Vector_Card_Diagnostic_Session, (VectorCardSessionRecord record))

extern "C" {
#define YARRIN_POINTER_TYPE(result, name, args) typedef result(*Yarrin_##name) args;
YARRIN_EXPORTS(YARRIN_POINTER_TYPE)
#undef YARRIN_POINTER_TYPE

#ifdef YARRIN_DECLARE_EXPORTS
#define YARRIN_DECLARATION(result, name, args) result name args;
YARRIN_EXPORTS(YARRIN_DECLARATION)
#undef YARRIN_DECLARATION
#endif
}

namespace orv {

// The export names, in the order of YARRIN_EXPORTS.
inline constexpr const char* kYarrinExportNames[] = {
#define YARRIN_NAME(result, name, args) #name,
    YARRIN_EXPORTS(YARRIN_NAME)
#undef YARRIN_NAME
};

inline constexpr std::size_t kYarrinExportCount = std::size(kYarrinExportNames);

}  // namespace orv

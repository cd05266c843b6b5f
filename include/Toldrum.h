// The exported functions of the security library template tool (Toldrum): a new security
// library copied from the template, and the information record that a security library carries
// in its ".secsgm" section. TOLDRUM_EXPORTS(X) lists them as X(result, name, (arguments)); this
// header gives the pointer types Toldrum_<name> and the names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "PackedRecord.h"

// The information record, handed in and out by the caller; Toldrum does not use its fields.
#pragma pack(push, 1)
struct SecurityInfoRecord {
  uint8_t bytes[222];
};
#pragma pack(pop)
static_assert(sizeof(SecurityInfoRecord) == 222);

#define TOLDRUM_EXPORTS(X)                                                                 \
  X(uint8_t, CreateSecurityDllFromTemplate, (const char* pNewLibrary))                     \
  X(uint8_t, ReadSecurityInfoStructure, (const char* pLibrary, SecurityInfoRecord* pInfo)) \
  X(uint8_t, UpdateSecurityInfoStructure, (const char* pLibrary, SecurityInfoRecord* pInfo))

#define TOLDRUM_POINTER_TYPE(result, name, args) using Toldrum_##name = result(*) args;
TOLDRUM_EXPORTS(TOLDRUM_POINTER_TYPE)
#undef TOLDRUM_POINTER_TYPE

#ifdef TOLDRUM_DECLARE_EXPORTS
#define TOLDRUM_DECLARATION(result, name, args) extern "C" result name args;
TOLDRUM_EXPORTS(TOLDRUM_DECLARATION)
#undef TOLDRUM_DECLARATION
#endif

#define TOLDRUM_NAME(result, name, args) #name,
inline constexpr const char* kToldrumExportNames[] = {TOLDRUM_EXPORTS(TOLDRUM_NAME)};
#undef TOLDRUM_NAME
inline constexpr size_t kToldrumExportCount = std::size(kToldrumExportNames);
static_assert(kToldrumExportCount == 3);

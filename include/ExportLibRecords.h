// Records the converter hands to the outside export libraries (nCodeFileLib, DIAdemFileLib),
// and their entry-point types. The records keep their packed layouts; the DIAdem records hold
// pointers, which are 8 bytes in this build (sizes asserted below).
#pragma once

#include <cstdint>

#include "PackedRecord.h"

#pragma pack(push, 1)
// With one-byte packing the fields follow each other without padding: 3 * 50 text bytes, 2 * 4, 2
// * 8 and 2 * 4 give 182 bytes.
struct nCodeChannels {
  char Name[50];
  char Title[50];
  char Unit[50];
  int32_t Number;
  int32_t Samples;
  // Starts at offset 158, which is not a multiple of 8, so read or assign it by value instead of
  // passing its address on as an ordinary double pointer.
  double SampleRate;  // Hz
  double BaseTime;    // seconds
  float Reserved1;
  float Reserved2;
};

struct DIAdemChannelStructArray {
  int32_t Id;  // filled by DIAdemCreate
  char Name[50];
  char Reserved[100];
  char Unit[50];
};

struct DIAdemChannelGroupStruct {
  int32_t Key;
  char Name[50];
  char Description[100];
  int32_t ChannelCount;
  // Only the address is stored here, so the group does not own its channels and their array has to
  // stay alive while the library uses the group. Elements lie 204 bytes apart.
  DIAdemChannelStructArray* Channels;
};

// Holds seven separate column pointers, not the time values themselves; TDIAdemWriteTime takes the
// element count as its own argument.
struct DIAdemTimeData {
  uint32_t* Year;
  uint32_t* Month;
  uint32_t* Day;
  uint32_t* Hour;
  uint32_t* Minute;
  uint32_t* Second;
  double* Millisecond;
};
#pragma pack(pop)

static_assert(sizeof(nCodeChannels) == 182);
ORV_FIELD_AT(nCodeChannels, Title, 50);
ORV_FIELD_AT(nCodeChannels, Unit, 100);
ORV_FIELD_AT(nCodeChannels, Number, 150);
ORV_FIELD_AT(nCodeChannels, Samples, 154);
ORV_FIELD_AT(nCodeChannels, SampleRate, 158);
ORV_FIELD_AT(nCodeChannels, BaseTime, 166);
ORV_FIELD_AT(nCodeChannels, Reserved1, 174);
ORV_FIELD_AT(nCodeChannels, Reserved2, 178);
static_assert(sizeof(DIAdemChannelStructArray) == 204);
ORV_FIELD_AT(DIAdemChannelStructArray, Name, 4);
ORV_FIELD_AT(DIAdemChannelStructArray, Reserved, 54);
ORV_FIELD_AT(DIAdemChannelStructArray, Unit, 154);
// With 4-byte pointers the group record would shrink from 166 to 162 bytes and the time record
// from 56 to 28, so such a build stops here.
static_assert(sizeof(void*) == 8, "the DIAdem records are laid out for 8-byte pointers");
static_assert(sizeof(DIAdemChannelGroupStruct) == 166);
ORV_FIELD_AT(DIAdemChannelGroupStruct, Name, 4);
ORV_FIELD_AT(DIAdemChannelGroupStruct, Description, 54);
ORV_FIELD_AT(DIAdemChannelGroupStruct, ChannelCount, 154);
ORV_FIELD_AT(DIAdemChannelGroupStruct, Channels, 158);
static_assert(sizeof(DIAdemTimeData) == 56);
// Six 8-byte pointers come before it: 6 * 8 = 48.
ORV_FIELD_AT(DIAdemTimeData, Millisecond, 48);

inline constexpr int kDIAdemDescriptionSize = 511;
// TnCodeError receives a bare pointer without a length, so the caller alone is responsible for
// providing enough room.
inline constexpr int kNCodeErrorSize = 1280;

extern "C" {
using TnCodeCreate = uint8_t (*)(const char* FileName, const nCodeChannels* Channels,
                                 int32_t Count);
using TnCodeWrite = uint8_t (*)(const nCodeChannels* Channel, const float* Values, int32_t Count);
using TnCodeClose = void (*)();
using TnCodeWriteMeta = void (*)();
using TnCodeError = void (*)(char* Buffer);
using TDIAdemCreate = int32_t (*)(const char* Description, DIAdemChannelGroupStruct* Groups,
                                  int32_t Count);
using TDIAdemWriteTime = int32_t (*)(int32_t Channel, const DIAdemTimeData* Times, int32_t Count);
using TDIAdemWrite = int32_t (*)(int32_t Channel, const double* Values, int32_t Count);
using TDIAdemClose = int32_t (*)();
using TDIAdemError = const char* (*)(int32_t Code);
}

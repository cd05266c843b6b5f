// Records that pass between the program and the diagnostic library (Halcomb) inside one process:
// the trace start records and one adapter's settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "PackedRecord.h"

#pragma pack(push, 1)

// Starts one trace slot: the element's index in its array is the slot number (0 to 19).
struct TStartTVRec {
  uint8_t Reserved;     // 0, not read
  uint8_t AdapterType;  // adapter type byte of the channel to trace
  uint8_t Channel;      // channel handle (low byte)
};

#pragma pack(pop)

static_assert(sizeof(TStartTVRec) == 3);
ORV_FIELD_AT(TStartTVRec, Reserved, 0);
ORV_FIELD_AT(TStartTVRec, AdapterType, 1);
ORV_FIELD_AT(TStartTVRec, Channel, 2);

// A run of trace start records. Shape: pointer and count in place of a managed dynamic array.
// The caller owns the elements; the library reads them during the call and keeps its own copy, so
// nothing is released across the boundary.
struct TStartTVRecArr {
  const TStartTVRec* Items;  // Count contiguous records (may be null when Count is 0)
  int32_t Count;
};

static_assert(sizeof(TStartTVRecArr) == 16, "64-bit build");
ORV_FIELD_AT(TStartTVRecArr, Items, 0);
ORV_FIELD_AT(TStartTVRecArr, Count, 8);

// One adapter's settings as the program's adapter list and the library's device lists hold them.
// Shape: the managed strings are fixed zero-terminated character arrays (cp1252 bytes; use
// orv::SetFixedText / orv::FixedText), so the text fields copy with the record and need no shared
// allocator. The device-information bytes are a pointer and a count on the C heap (malloc/free,
// one heap per process, so either side may release them); copy and release a record with the
// helpers below, never by plain assignment, or the bytes are shared. The field order is kept,
// with the unused gaps as reserved bytes; not packed, natural alignment.
struct TCANDeviceSettings {
  char DeviceName[128];      // adapter or slot name (device lists: name + " , CAN Channel n")
  char Active[16];           // "ON"/"OFF": adapter chosen or slot enabled
  char Channel1Name[64];     // first channel's caption (settings file: "ON"/"OFF" channel 0)
  char Channel2Name[64];     // second channel's caption, empty for one-channel adapters
  char Rate1[16];            // channel-1 bit rate in kbit/s as text
  char Rate2[16];            // channel-2 bit rate in kbit/s as text
  uint8_t Channel1On;        // 1: channel 1 wanted / initialised / online (per producer)
  uint8_t Channel2On;        // the same for channel 2
  uint8_t Reserved1[2];      // not used
  int32_t AdapterType;       // adapter type byte value (255: unknown slot or failure)
  int32_t ChannelMode;       // 0 both channels, 1 only channel 1, 2 only channel 2;
                             // active-device lists: the channel handle from the init
  int32_t ChannelCount;      // 1 or 2
  int32_t Handle1;           // channel-1 handle from the init
  int32_t Handle2;           // channel-2 handle from the init
  uint8_t Reserved2[36];     // not used
  uint8_t ChannelState1;     // 0 absent, 1 present, 2 present and in use
  uint8_t ChannelState2;     // the same for channel 2
  uint8_t Reserved3[10];     // not used
  uint8_t* DeviceInfo;       // bytes of the last device-information call (malloc'd, or null)
  uint32_t DeviceInfoCount;  // number of bytes at DeviceInfo
};

static_assert(sizeof(TCANDeviceSettings) == 392, "64-bit build");
ORV_FIELD_AT(TCANDeviceSettings, DeviceName, 0);
ORV_FIELD_AT(TCANDeviceSettings, Active, 128);
ORV_FIELD_AT(TCANDeviceSettings, Channel1Name, 144);
ORV_FIELD_AT(TCANDeviceSettings, Channel2Name, 208);
ORV_FIELD_AT(TCANDeviceSettings, Rate1, 272);
ORV_FIELD_AT(TCANDeviceSettings, Rate2, 288);
ORV_FIELD_AT(TCANDeviceSettings, Channel1On, 304);
ORV_FIELD_AT(TCANDeviceSettings, Channel2On, 305);
ORV_FIELD_AT(TCANDeviceSettings, Reserved1, 306);
ORV_FIELD_AT(TCANDeviceSettings, AdapterType, 308);
ORV_FIELD_AT(TCANDeviceSettings, ChannelMode, 312);
ORV_FIELD_AT(TCANDeviceSettings, ChannelCount, 316);
ORV_FIELD_AT(TCANDeviceSettings, Handle1, 320);
ORV_FIELD_AT(TCANDeviceSettings, Handle2, 324);
ORV_FIELD_AT(TCANDeviceSettings, Reserved2, 328);
ORV_FIELD_AT(TCANDeviceSettings, ChannelState1, 364);
ORV_FIELD_AT(TCANDeviceSettings, ChannelState2, 365);
ORV_FIELD_AT(TCANDeviceSettings, Reserved3, 366);
ORV_FIELD_AT(TCANDeviceSettings, DeviceInfo, 376);
ORV_FIELD_AT(TCANDeviceSettings, DeviceInfoCount, 384);

// A list of adapter settings handed from the library to the program. Shape: pointer and count in
// place of a managed dynamic array; the elements live on the C heap and are released with
// orv::ReleaseDeviceSettingsList by whichever side holds the list last.
struct PTCANDeviceSettings {
  TCANDeviceSettings* Items;
  int32_t Count;
};

static_assert(sizeof(PTCANDeviceSettings) == 16, "64-bit build");
ORV_FIELD_AT(PTCANDeviceSettings, Items, 0);
ORV_FIELD_AT(PTCANDeviceSettings, Count, 8);

namespace orv {

// Releases the record's device-information bytes; the rest of the record stays.
inline void ReleaseDeviceSettings(TCANDeviceSettings& s) noexcept {
  std::free(s.DeviceInfo);
  s.DeviceInfo = nullptr;
  s.DeviceInfoCount = 0;
}

// Replaces the device-information bytes by a copy of count bytes; false when out of memory
// (the record then holds none).
inline bool AssignDeviceInfo(TCANDeviceSettings& s, const uint8_t* bytes, uint32_t count) noexcept {
  uint8_t* copy = nullptr;
  if (count) {
    copy = static_cast<uint8_t*>(std::malloc(count));
    if (copy) std::memcpy(copy, bytes, count);
  }
  ReleaseDeviceSettings(s);
  if (count && !copy) return false;
  s.DeviceInfo = copy;
  s.DeviceInfoCount = count;
  return true;
}

// dst becomes a copy of src with its own device-information bytes; false when out of memory.
inline bool CopyDeviceSettings(TCANDeviceSettings& dst, const TCANDeviceSettings& src) noexcept {
  if (&dst == &src) return true;
  ReleaseDeviceSettings(dst);
  std::memcpy(&dst, &src, sizeof dst);
  dst.DeviceInfo = nullptr;
  dst.DeviceInfoCount = 0;
  return AssignDeviceInfo(dst, src.DeviceInfo, src.DeviceInfoCount);
}

// Appends a copy of s; false (list unchanged) when out of memory.
inline bool AppendDeviceSettings(PTCANDeviceSettings& list, const TCANDeviceSettings& s) noexcept {
  const std::size_t count = list.Count > 0 ? static_cast<std::size_t>(list.Count) : 0;
  auto* items = static_cast<TCANDeviceSettings*>(
      std::realloc(list.Items, (count + 1) * sizeof(TCANDeviceSettings)));
  if (!items) return false;
  list.Items = items;
  std::memset(&items[count], 0, sizeof(TCANDeviceSettings));
  if (!CopyDeviceSettings(items[count], s)) return false;
  list.Count = static_cast<int32_t>(count + 1);
  return true;
}

// Releases every element and the list; the list is empty afterwards.
inline void ReleaseDeviceSettingsList(PTCANDeviceSettings& list) noexcept {
  for (int32_t i = 0; i < list.Count; ++i) ReleaseDeviceSettings(list.Items[i]);
  std::free(list.Items);
  list.Items = nullptr;
  list.Count = 0;
}

}  // namespace orv

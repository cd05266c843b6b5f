// Byte-level layout of a logger recording: big-endian helpers, the 512-byte data blocks with their
// 14-byte slots and carried slot, the tab header, and the messages of the block checks. Pure
// functions over bytes; file access lives in the reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "vcl/System.h"

namespace yvd {

inline constexpr int64_t kBlockSize = 512;
inline constexpr int kSlotSize = 14;
inline constexpr int kSlotsPerBlock = 36;      // slot 35 is completed by the next block
inline constexpr int kFirstSlotOffset = 9;
inline constexpr uint8_t kTabStart = 0xC0;
inline constexpr uint8_t kDataBlockVersion = 4;
inline constexpr uint32_t kFlagsSorted = 0x81;
inline constexpr uint32_t kFlagsGapsProcessed = 0x60;

inline uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t BE24(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t BE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LE32(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutBE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void PutLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}



// Slots held by a block of which BytesRead bytes were read: the smallest whole number not below
// (BytesRead - 8) / 14, at most 36; 0 for a block of 8 bytes or fewer.
int SlotCountOfBlock(int64_t BytesRead);

// Offset of slot k (0..35) inside its block; slot 35 runs 13 bytes to the block end.
inline int SlotOffset(int k) { return kFirstSlotOffset + kSlotSize * k; }

// The time stamp of slot k as stored (big-endian) in a block.
inline uint32_t StoredSlotTime(const uint8_t* Block, int k) { return BE32(Block + SlotOffset(k) + 2); }

// Start of a tab from bytes 1..8 of a tab-start block: version, day, month, year - 2000, second,
// minute, hour. False when the fields make no valid date and time.
bool DecodeTabHeader(const uint8_t* Header8, vcl::TDateTime& Start);

// The texts the block checks report (exact wording of the recordings' reader).
namespace msg {
inline constexpr const char* InvalidIdentification = "Invalid YVD identification block.";
inline constexpr const char* StructureBlock = "Vehicle structure block cannot be read.";
inline constexpr const char* StructureUnexpected = "Unexpected error occurred while reading YVS structure.";
inline constexpr const char* StructureLength =
    "YVS: Length of structure is larger than availible bytes in block.";
inline constexpr const char* StructureIncorrect =
    "Vehicle structure is incorrect, incomplete or corrupted and cannot be loaded.";
inline constexpr const char* DaqUnexpected = "Unexpected error occurred while reading DAQ structure.";
inline constexpr const char* DaqBlock = "DAQ block cannot be read.";
inline constexpr const char* BroadcastEnd = "End marker of broadcast table not found.";
inline constexpr const char* BroadcastUnexpected =
    "Unexpected error occurred while reading Broadcast Table structure.";
inline constexpr const char* EventEnd = "End marker of event table not found.";
inline constexpr const char* EventUnexpected = "Unexpected error occurred while reading Event Table structure.";
inline constexpr const char* EventCount = "Wrong count of event table items";
inline constexpr const char* PreTriggerVersion0 = "Wrong PreTrigger version!";
inline constexpr const char* PreTriggerNewer =
    "Newer version of PreTrigger block found! Please update your software!";
inline constexpr const char* PreTriggerCount = "Wrong count of PreTrigger items";
inline constexpr const char* PreTriggerUnexpected =
    "Unexpected error occurred while reading PreTrigger Table structure.";
inline constexpr const char* PreTriggerRange = "PreTrigger item outside the data blocks is ignored.";
inline constexpr const char* FileInUse =
    "File is already in use. Please stop all non Orvath Software that uses this file!";
inline constexpr const char* DatalogHeader = "Datalog header block cannot be read.";
inline constexpr const char* MessageStructure =
    "YVD data block not found or YVD file is invalid! Try to use newer version of your software!";
inline constexpr const char* DataEmpty =
    "YVD data block is empty. Version of message structure cannot be determined!";
inline constexpr const char* ElderVersion = "Elder versions of YVD data block are no longer supported!";
inline constexpr const char* IndexCreate = "Index file cannot be created.";
inline constexpr const char* IndexInit = "Index file cannot be initialized.";
inline constexpr const char* IndexMissing = "Index file does not exist.";
inline constexpr const char* IndexOpen = "Index file cannot be opened.";
inline constexpr const char* InitFailed = "YVD file initialization failed.";
inline constexpr const char* GapFailed = "YVD file gap detection failed.";
inline constexpr const char* Unsorted =
    "The recording has not been sorted by time yet and cannot be opened by this version.";
inline constexpr const char* GapsUnprocessed =
    "Gap processing of recordings is not available in this version.";
inline constexpr const char* Unexpected = "Unexpected error occurred while reading YVD file.";
inline constexpr const char* StructureCannotRead = "YVD structure cannot be read.";
inline constexpr const char* LoadUnexpected =
    "Unexpected error occured while trying to read YVD structure. File is not loaded.";
inline constexpr const char* NoFile = "File does not exist.";
inline constexpr const char* CannotOpen = "File cannot be opened.";
inline constexpr const char* NotOpened = "Cannot locate file position. File is not opened.";
}  // namespace msg

}  // namespace yvd

// A slot as stored: handle bytes (read little-endian, as the signals compare them), time stamp
// (host order once the block's time stamps were converted), 8 data bytes.
struct TyvdSlot {
  uint8_t bytes[yvd::kSlotSize];
  uint16_t Handle() const { return yvd::LE16(bytes); }
  uint32_t Time() const {
    uint32_t t;
    std::memcpy(&t, bytes + 2, 4);
    return t;
  }
  void SetTime(uint32_t t) { std::memcpy(bytes + 2, &t, 4); }
  const uint8_t* Data() const { return bytes + 6; }
};
static_assert(sizeof(TyvdSlot) == 14);

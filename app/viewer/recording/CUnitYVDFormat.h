// Byte-level layout of a logger recording: big-endian helpers, the 512-byte data blocks with their
// 14-byte slots and carried slot, the tab header, and the messages of the block checks. Pure
// functions over bytes; file access lives in the reader.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "vcl/System.h"

namespace yvd {

inline constexpr int64_t kBlockSize = 512;
inline constexpr int kSlotSize = 14;
inline constexpr int kSlotsPerBlock = 36;  // slot 35 is completed by the next block
inline constexpr int kFirstSlotOffset = 9;
inline constexpr uint8_t kTabStart = 0xC0;
inline constexpr uint8_t kDataBlockVersion = 4;
inline constexpr uint32_t kFlagsSorted = 0x81;
inline constexpr uint32_t kFlagsLoggerSorted = 0x80;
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
// The reader's message channels (the viewer core's error and warning reports) and the lower-case
// form its name comparisons use.
void ReportError(const std::string& Text);
void ReportWarning(const std::string& Text);
std::string Lower(const std::string& Text);

// Slots held by a block of which BytesRead bytes were read: the smallest whole number not below
// (BytesRead - 8) / 14, at most 36; 0 for a block of 8 bytes or fewer.
int SlotCountOfBlock(int64_t BytesRead);

// Offset of slot k (0..35) inside its block; slot 35 runs 13 bytes to the block end.
inline int SlotOffset(int k) { return kFirstSlotOffset + kSlotSize * k; }

// The time stamp of slot k as stored (big-endian) in a block.
inline uint32_t StoredSlotTime(const uint8_t* Block, int k) {
  return BE32(Block + SlotOffset(k) + 2);
}

// Start of a tab from bytes 1..8 of a tab-start block: version, day, month, year - 2000, second,
// minute, hour. False when the fields make no valid date and time.
bool DecodeTabHeader(const uint8_t* Header8, vcl::TDateTime& Start);

// Converts the time stamps of the slots of a block of BytesRead bytes in place with Convert (a
// 32-bit big-endian stamp into host order); slot 35's stamp lies wholly inside the block, and in
// a short last block a stamp cut by the end of the file is left as it is.
template <class F>
void ConvertBlockTimes(uint8_t* Block, int64_t BytesRead, F&& Convert) {
  const int n = SlotCountOfBlock(BytesRead);
  for (int k = 0; k < n && SlotOffset(k) + 6 <= BytesRead; ++k) Convert(Block + SlotOffset(k) + 2);
}

// The texts the block checks report (exact wording of the recordings' reader).
namespace msg {
inline constexpr const char* InvalidIdentification = "Invalid YVD identification block.";
inline constexpr const char* StructureBlock = "Vehicle structure block cannot be read.";
inline constexpr const char* StructureUnexpected =
    "Unexpected error occurred while reading YVS structure.";
inline constexpr const char* StructureLength =
    "YVS: Length of structure is larger than availible bytes in block.";
inline constexpr const char* StructureIncorrect =
    "Vehicle structure is incorrect, incomplete or corrupted and cannot be loaded.";
inline constexpr const char* DaqUnexpected =
    "Unexpected error occurred while reading DAQ structure.";
inline constexpr const char* DaqBlock = "DAQ block cannot be read.";
inline constexpr const char* BroadcastEnd = "End marker of broadcast table not found.";
inline constexpr const char* BroadcastUnexpected =
    "Unexpected error occurred while reading Broadcast Table structure.";
inline constexpr const char* EventEnd = "End marker of event table not found.";
inline constexpr const char* EventUnexpected =
    "Unexpected error occurred while reading Event Table structure.";
inline constexpr const char* EventCount = "Wrong count of event table items";
inline constexpr const char* PreTriggerVersion0 = "Wrong PreTrigger version!";
inline constexpr const char* PreTriggerNewer =
    "Newer version of PreTrigger block found! Please update your software!";
inline constexpr const char* PreTriggerCount = "Wrong count of PreTrigger items";
inline constexpr const char* PreTriggerUnexpected =
    "Unexpected error occurred while reading PreTrigger Table structure.";
inline constexpr const char* PreTriggerRange =
    "PreTrigger item outside the data blocks is ignored.";
inline constexpr const char* FileInUse =
    "File is already in use. Please stop all non Orvath Software that uses this file!";
inline constexpr const char* DatalogHeader = "Datalog header block cannot be read.";
inline constexpr const char* MessageStructure =
    "YVD data block not found or YVD file is invalid! Try to use newer version of your software!";
inline constexpr const char* DataEmpty =
    "YVD data block is empty. Version of message structure cannot be determined!";
inline constexpr const char* ElderVersion =
    "Elder versions of YVD data block are no longer supported!";
inline constexpr const char* IndexCreate = "Index file cannot be created.";
inline constexpr const char* IndexInit = "Index file cannot be initialized.";
inline constexpr const char* IndexMissing = "Index file does not exist.";
inline constexpr const char* IndexOpen = "Index file cannot be opened.";
inline constexpr const char* InitFailed = "YVD file initialization failed.";
inline constexpr const char* GapFailed = "YVD file gap detection failed.";
inline constexpr const char* Unexpected = "Unexpected error occurred while reading YVD file.";
inline constexpr const char* UnrollIo =
    "PreTrigger buffer cannot be unrolled: a sector of the file cannot be ";
inline constexpr const char* StatisticsTooLarge =
    "The recording holds too many signals and tabs for its size; its tab statistics would need ";
inline constexpr const char* StringUnexpected =
    "Unexpected error while trying to read string value.";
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

// The one walk over the slots of consecutive data blocks: each block fed in file order gives, in
// order, the carried slot of the block before (completed by byte 8 of this block; dropped when
// this block starts a tab) and its own slots 0 to n-2 (n = SlotCountOfBlock); slot n-1 becomes
// the new carried slot. OnSlot(Slot, k) gets the slot's index in its block, -1 for the carried
// slot of the block before. Time stamps are taken as they are in the buffers (callers convert them
// with yvd::ConvertBlockTimes first).
class TyvdSlotWalk {
 public:
  template <class F>
  void Feed(const uint8_t* Block, int64_t BytesRead, F&& OnSlot) {
    FeedBytes(Block, BytesRead, [&](const uint8_t* Bytes, int k) {
      TyvdSlot s;
      std::memcpy(s.bytes, Bytes, yvd::kSlotSize);
      OnSlot(s, k);
    });
  }
  // The same walk, giving each slot as its 14 bytes in place: in the block (or, for a short
  // block, a padded copy of it) and, for the carried slot, in the walk's own copy.
  template <class F>
  void FeedBytes(const uint8_t* Block, int64_t BytesRead, F&& OnSlot) {
    if (BytesRead <= 8) return;
    const bool tabStart = Block[0] == yvd::kTabStart;
    if (FHaveCarry && !tabStart) {
      FCarry.bytes[13] = Block[8];
      OnSlot(static_cast<const uint8_t*>(FCarry.bytes), -1);
    }
    FHaveCarry = false;
    const int n = yvd::SlotCountOfBlock(BytesRead);
    // A short last block: the bytes after BytesRead count as zeros.
    uint8_t padded[yvd::kBlockSize];
    const uint8_t* whole = Block;
    if (BytesRead < yvd::kBlockSize) {
      std::memset(padded, 0, sizeof padded);
      std::memcpy(padded, Block, static_cast<size_t>(BytesRead));
      whole = padded;
    }
    for (int k = 0; k + 1 < n; ++k) OnSlot(whole + yvd::SlotOffset(k), k);
    if (n > 0) {
      std::memcpy(FCarry.bytes, whole + yvd::SlotOffset(n - 1), 13);
      FCarry.bytes[13] = 0;
      FHaveCarry = BytesRead >= yvd::kBlockSize;
    }
  }
  // The carried slot: its first 13 bytes (handle and time stamp complete) end the last block fed.
  const TyvdSlot& Carry() const { return FCarry; }
  bool HasCarry() const { return FHaveCarry; }
  void Reset() { FHaveCarry = false; }

 private:
  TyvdSlot FCarry{};
  bool FHaveCarry = false;
};

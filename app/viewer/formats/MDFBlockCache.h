// A bounded cache of a file's 512-byte blocks for reads that jump about (record searches, the
// few points of a chart's range): a range read that is repeated (a redraw) is served from
// memory without a system call, and the first one reads each missing run of blocks in one go.
// The file is read through its handle, never mapped, so a file cut short by another program
// gives a short read rather than a fault.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "vcl/SysUtils.h"

class TmdfBlockCache {
 public:
  static constexpr int64_t kBlockSize = 512;
  // Capacity: the most blocks held at once (at least 1); the oldest unused one goes first.
  explicit TmdfBlockCache(size_t Capacity = 8192);

  // Up to Count bytes at Position of the file behind Handle, through the cache: the bytes got
  // (fewer at the end of the file), 0 past it, -1 when nothing can be read.
  int64_t Read(vcl::THandle Handle, int64_t Position, void* Destination, int64_t Count);
  // Drops every block (a file opened anew); the memory goes with them.
  void Clear();

  size_t Capacity() const { return FCapacity; }
  size_t BlocksHeld() const { return FIndex.size(); }
  // Reads made from the file so far (one per run of missing blocks).
  uint64_t FileReads() const { return FFileReads; }

 private:
  struct Slot {
    int64_t Block = -1;
    uint32_t Fill = 0;  // bytes of the block the file had when it was read
    bool Used = false;  // touched since the clock hand last passed
  };
  // A slot for Block, taking the one under the clock hand whose block was not used lately.
  uint32_t Take(int64_t Block);

  size_t FCapacity;
  // The bytes of slot s: Bytes(s). Held in pieces of kPieceSlots blocks, taken as slots are
  // first used: small allocations the heap reuses (a new reader's first reads would otherwise
  // touch fresh pages, which costs more than the reads).
  static constexpr size_t kPieceSlots = 32;
  uint8_t* Bytes(uint32_t s) { return FPieces[s / kPieceSlots].get() + (s % kPieceSlots) * kBlockSize; }
  std::vector<Slot> FSlots;
  std::vector<std::unique_ptr<uint8_t[]>> FPieces;
  std::vector<uint8_t> FScratch;
  std::unordered_map<int64_t, uint32_t> FIndex;
  size_t FHand = 0;
  uint64_t FFileReads = 0;
};

// A bounded cache of the parts of a file's 512-byte blocks that reads jumping about have read
// (record searches, the few points of a chart's range): a range read that is repeated (a redraw)
// is served from memory without a system call. A miss reads just the bytes asked for, in one
// read, so a first read costs what it would without the cache; a reader that knows where it
// will jump next can have those blocks read ahead in one batch, the reads shared out among a
// few threads. The file is read through its handle, never mapped, so a file cut short by
// another program gives a short read, not a fault.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vcl/SysUtils.h"

class TmdfBlockCache {
 public:
  static constexpr int64_t kBlockSize = 512;
  // Capacity: the most blocks held at once (at least 1); one not used lately goes first.
  explicit TmdfBlockCache(size_t Capacity = 8192);
  ~TmdfBlockCache();
  TmdfBlockCache(const TmdfBlockCache&) = delete;
  TmdfBlockCache& operator=(const TmdfBlockCache&) = delete;

  // Up to Count bytes at Position of the file behind Handle, through the cache: the bytes got
  // (fewer at the end of the file), 0 past it, -1 when nothing can be read.
  int64_t Read(vcl::THandle Handle, int64_t Position, void* Destination, int64_t Count);
  // Reads ahead the whole blocks that hold the Span bytes from each of the Count positions
  // (negative ones skipped), those not held whole already, and keeps them as misses would.
  // Adjacent blocks are read in one go; the reads are shared out among a few threads, and the
  // call returns once the first share is read: a read of a later share's blocks waits for it.
  // Takes positions in order while their blocks fit in half the capacity (at least the first
  // one's): the number of positions covered. A read that fails keeps nothing, so the read that
  // needs those bytes later goes to the file itself and meets the error there.
  size_t Prefetch(vcl::THandle Handle, const int64_t* Positions, size_t Count, int64_t Span);
  // Tells the threads that read ahead that a batch of about Reads reads will follow shortly, so
  // that they are awake when it comes. A hint only.
  static void Expect(size_t Reads);
  // Asks the processor to bring the held bytes among the Count at Position into its cache, a
  // little before a read of them: blocks another thread read ahead are not in this one's cache.
  // A hint only; nothing is read or changed.
  void Warm(int64_t Position, int64_t Count) const;
  // Waits for the blocks still being read ahead and keeps them. Due before the handle that they
  // are read from is closed; the calls above and below see to it themselves.
  void Settle();
  // Drops every block (a file opened anew); the memory goes with them.
  void Clear();

  size_t Capacity() const { return FCapacity; }
  size_t BlocksHeld() const { return FSlots.size(); }
  // Reads made from the file so far (one per miss, one per run of blocks read ahead), and the
  // misses among them.
  uint64_t FileReads() const { return FFileReads; }
  uint64_t Misses() const { return FMisses; }

 private:
  // A block's bytes Lo..Hi-1 as read; End: the file ended at Hi.
  struct Slot {
    int64_t Block = -1;
    uint16_t Lo = 0, Hi = 0;
    bool End = false;
    bool Used = false;  // touched since the clock hand last passed
    uint8_t Share = 0;  // from 1: the share of the batch under way that reads the block
  };
  static bool HeldWhole(const Slot& S) { return S.Lo == 0 && (S.Hi == kBlockSize || S.End); }
  // Keeps the Count bytes read at Position (Ended: the file ended after them).
  void Keep(int64_t Position, const uint8_t* Data, int64_t Count, bool Ended);
  // A slot for Block, taking the one under the clock hand whose block was not used lately.
  uint32_t Take(int64_t Block);

  // Block number -> slot: open addressing with linear probing over slot numbers (kNone empty),
  // at most half full, grown as blocks come in.
  static constexpr uint32_t kNone = ~uint32_t{0};
  size_t Home(int64_t Block) const {
    return static_cast<size_t>((static_cast<uint64_t>(Block) * 0x9E3779B97F4A7C15ull) >> FShift);
  }
  void Grow();
  int64_t Find(int64_t Block) const;
  void Insert(int64_t Block, uint32_t Slot);
  void Erase(int64_t Block);

  // The bytes of slot s, held in pieces of kPieceSlots blocks taken as slots are first used.
  // Pieces given back go to a pool the process keeps (up to a bound) for the next cache: memory
  // the system has to hand out afresh costs a new reader more than its reads.
  static constexpr size_t kPieceSlots = 32;
  uint8_t* Bytes(uint32_t s) const {
    return FPieces[s / kPieceSlots] + (s % kPieceSlots) * kBlockSize;
  }
  static uint8_t* TakePiece();
  static void GivePieces(std::vector<uint8_t*>& Pieces);

  // The batch read ahead whose later shares threads may still be reading, and keeping one of
  // its shares (from 1) once it is read.
  struct TBatch;
  std::unique_ptr<TBatch> FBatch;
  void KeepShare(uint8_t Share);

  size_t FCapacity;
  std::vector<Slot> FSlots;
  std::vector<uint8_t*> FPieces;
  std::vector<uint32_t> FTable;
  unsigned FShift = 64;
  size_t FHand = 0;
  uint64_t FFileReads = 0;
  uint64_t FMisses = 0;
};

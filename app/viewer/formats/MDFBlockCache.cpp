#include "viewer/formats/MDFBlockCache.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Pieces given back by caches, for the next ones (at most 16 MiB of them). Never destroyed, so
// caches that end after the static objects may still give theirs back.
struct PiecePool {
  std::mutex Lock;
  std::vector<uint8_t*> Pieces;
};
PiecePool& Pool() {
  static auto* pool = new PiecePool;
  return *pool;
}
constexpr size_t kPoolPieces = 1024;

}  // namespace

uint8_t* TmdfBlockCache::TakePiece() {
  {
    PiecePool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.Lock);
    if (!pool.Pieces.empty()) {
      uint8_t* p = pool.Pieces.back();
      pool.Pieces.pop_back();
      return p;
    }
  }
  return new uint8_t[kPieceSlots * kBlockSize];
}

void TmdfBlockCache::GivePieces(std::vector<uint8_t*>& Pieces) {
  if (Pieces.empty()) return;
  PiecePool& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.Lock);
  for (uint8_t* p : Pieces) {
    if (pool.Pieces.size() < kPoolPieces)
      pool.Pieces.push_back(p);
    else
      delete[] p;
  }
  Pieces.clear();
}

TmdfBlockCache::TmdfBlockCache(size_t Capacity) : FCapacity(std::max<size_t>(Capacity, 1)) {}

TmdfBlockCache::~TmdfBlockCache() { GivePieces(FPieces); }

void TmdfBlockCache::Clear() {
  GivePieces(FPieces);
  std::vector<uint8_t*>().swap(FPieces);
  std::vector<Slot>().swap(FSlots);
  std::vector<uint32_t>().swap(FTable);
  FShift = 64;
  FHand = 0;
}

int64_t TmdfBlockCache::Find(int64_t Block) const {
  if (FTable.empty()) return -1;
  const size_t mask = FTable.size() - 1;
  for (size_t i = Home(Block);; i = (i + 1) & mask) {
    const uint32_t s = FTable[i];
    if (s == kNone) return -1;
    if (FSlots[s].Block == Block) return s;
  }
}

void TmdfBlockCache::Grow() {
  const size_t size = FTable.empty() ? 64 : 2 * FTable.size();
  unsigned bits = 0;
  while ((size_t{1} << bits) < size) ++bits;
  std::vector<uint32_t> old;
  old.swap(FTable);
  FTable.assign(size, kNone);
  FShift = 64 - bits;
  const size_t mask = size - 1;
  for (uint32_t s : old) {
    if (s == kNone) continue;
    size_t i = Home(FSlots[s].Block);
    while (FTable[i] != kNone) i = (i + 1) & mask;
    FTable[i] = s;
  }
}

void TmdfBlockCache::Insert(int64_t Block, uint32_t Slot) {
  if (2 * (FSlots.size() + 1) > FTable.size()) Grow();
  const size_t mask = FTable.size() - 1;
  size_t i = Home(Block);
  while (FTable[i] != kNone) i = (i + 1) & mask;
  FTable[i] = Slot;
}

void TmdfBlockCache::Erase(int64_t Block) {
  const size_t mask = FTable.size() - 1;
  size_t i = Home(Block);
  while (FTable[i] == kNone || FSlots[FTable[i]].Block != Block) {
    if (FTable[i] == kNone) return;
    i = (i + 1) & mask;
  }
  // Entries after the hole that could not sit at their home move up into it.
  for (size_t j = (i + 1) & mask; FTable[j] != kNone; j = (j + 1) & mask) {
    const size_t home = Home(FSlots[FTable[j]].Block);
    const bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (between) continue;
    FTable[i] = FTable[j];
    i = j;
  }
  FTable[i] = kNone;
}

uint32_t TmdfBlockCache::Take(int64_t Block) {
  uint32_t s;
  if (FSlots.size() < FCapacity) {
    s = static_cast<uint32_t>(FSlots.size());
    FSlots.emplace_back();
    if (s % kPieceSlots == 0) FPieces.push_back(TakePiece());
  } else {
    while (FSlots[FHand].Used) {
      FSlots[FHand].Used = false;
      FHand = (FHand + 1) % FSlots.size();
    }
    s = static_cast<uint32_t>(FHand);
    FHand = (FHand + 1) % FSlots.size();
    Erase(FSlots[s].Block);
  }
  FSlots[s] = Slot{};
  FSlots[s].Block = Block;
  Insert(Block, s);
  return s;
}

void TmdfBlockCache::Keep(int64_t Position, const uint8_t* Data, int64_t Count, bool Ended) {
  const int64_t stop = Position + Count;
  for (int64_t at = Position; at < stop;) {
    const int64_t block = at / kBlockSize;
    const auto lo = static_cast<uint16_t>(at - block * kBlockSize);
    const auto hi = static_cast<uint16_t>(std::min<int64_t>(kBlockSize, lo + (stop - at)));
    const bool end = Ended && hi < kBlockSize;  // the file ends inside this block
    const int64_t found = Find(block);
    const uint32_t s = found >= 0 ? static_cast<uint32_t>(found) : Take(block);
    Slot& slot = FSlots[s];
    if (found >= 0 && lo <= slot.Hi && hi >= slot.Lo) {
      // Next to or over what the block holds: one run of bytes.
      const uint16_t top = std::max(hi, slot.Hi);
      slot.End = (end && hi == top) || (slot.End && slot.Hi == top);
      slot.Lo = std::min(lo, slot.Lo);
      slot.Hi = top;
    } else {
      slot.Lo = lo;
      slot.Hi = hi;
      slot.End = end;
    }
    slot.Used = true;
    std::memcpy(Bytes(s) + lo, Data + (at - Position), static_cast<size_t>(hi - lo));
    at += hi - lo;
  }
}

int64_t TmdfBlockCache::Read(vcl::THandle Handle, int64_t Position, void* Destination, int64_t Count) {
  if (Handle == -1 || Position < 0 || Count < 0) return -1;
  auto* out = static_cast<uint8_t*>(Destination);
  int64_t done = 0;
  while (done < Count) {
    const int64_t at = Position + done;
    const int64_t block = at / kBlockSize;
    const int64_t skip = at - block * kBlockSize;
    const int64_t need = std::min(Count - done, kBlockSize - skip);
    const int64_t s = Find(block);
    if (s >= 0) {
      Slot& slot = FSlots[static_cast<size_t>(s)];
      if (slot.Lo <= skip && (skip + need <= slot.Hi || (slot.End && skip <= slot.Hi))) {
        slot.Used = true;
        const int64_t n = std::min<int64_t>(need, slot.Hi - skip);
        std::memcpy(out + done, Bytes(static_cast<uint32_t>(s)) + skip, static_cast<size_t>(n));
        done += n;
        if (n < need) break;  // the end of the file
        continue;
      }
    }
    // A miss: the rest straight from the file into place, then kept.
    const int64_t want = Count - done;
    const int64_t got = vcl::FileReadAt(Handle, at, out + done, want);
    ++FFileReads;
    if (got < 0) return done > 0 ? done : -1;
    Keep(at, out + done, got, got < want);
    done += got;
    break;
  }
  return done;
}

#include "viewer/formats/MDFBlockCache.h"

#include <algorithm>
#include <cstring>

TmdfBlockCache::TmdfBlockCache(size_t Capacity) : FCapacity(std::max<size_t>(Capacity, 1)) {}

void TmdfBlockCache::Clear() {
  std::vector<Slot>().swap(FSlots);
  std::vector<std::unique_ptr<uint8_t[]>>().swap(FPieces);
  std::vector<uint8_t>().swap(FScratch);
  std::unordered_map<int64_t, uint32_t>().swap(FIndex);
  FHand = 0;
}

uint32_t TmdfBlockCache::Take(int64_t Block) {
  uint32_t s;
  if (FSlots.size() < FCapacity) {
    s = static_cast<uint32_t>(FSlots.size());
    FSlots.emplace_back();
    if (s % kPieceSlots == 0) FPieces.emplace_back(new uint8_t[kPieceSlots * kBlockSize]);
  } else {
    while (FSlots[FHand].Used) {
      FSlots[FHand].Used = false;
      FHand = (FHand + 1) % FSlots.size();
    }
    s = static_cast<uint32_t>(FHand);
    FHand = (FHand + 1) % FSlots.size();
    FIndex.erase(FSlots[s].Block);
  }
  FSlots[s].Block = Block;
  FIndex.emplace(Block, s);
  return s;
}

int64_t TmdfBlockCache::Read(vcl::THandle Handle, int64_t Position, void* Destination, int64_t Count) {
  if (Handle == -1 || Position < 0 || Count < 0) return -1;
  auto* out = static_cast<uint8_t*>(Destination);
  int64_t done = 0;
  while (done < Count) {
    const int64_t at = Position + done;
    const int64_t block = at / kBlockSize;
    const int64_t skip = at - block * kBlockSize;
    const int64_t want = Count - done;
    auto hit = FIndex.find(block);
    if (hit != FIndex.end()) {
      Slot& slot = FSlots[hit->second];
      slot.Used = true;
      const int64_t n = std::min<int64_t>(want, static_cast<int64_t>(slot.Fill) - skip);
      if (n <= 0) break;  // past the end the file had
      std::memcpy(out + done, Bytes(hit->second) + skip, static_cast<size_t>(n));
      done += n;
      if (slot.Fill < kBlockSize) break;
      continue;
    }
    // The run of missing blocks from here that the rest of the request needs, read at once.
    const int64_t last = (at + want - 1) / kBlockSize;
    int64_t end = block + 1;
    while (end <= last && FIndex.find(end) == FIndex.end()) ++end;
    const int64_t bytes = (end - block) * kBlockSize;
    if (static_cast<int64_t>(FScratch.size()) < bytes) FScratch.resize(static_cast<size_t>(bytes));
    const int64_t got = vcl::FileReadAt(Handle, block * kBlockSize, FScratch.data(), bytes);
    ++FFileReads;
    if (got < 0) return done > 0 ? done : -1;
    for (int64_t b = block; b < end; ++b) {
      const int64_t from = (b - block) * kBlockSize;
      if (from >= got) break;  // nothing of it read (the end of the file): nothing kept
      const int64_t fill = std::clamp<int64_t>(got - from, 0, kBlockSize);
      const uint32_t s = Take(b);
      FSlots[s].Fill = static_cast<uint32_t>(fill);
      FSlots[s].Used = true;
      std::memcpy(Bytes(s), FScratch.data() + from, static_cast<size_t>(fill));
    }
    const int64_t n = std::clamp<int64_t>(got - skip, 0, want);
    std::memcpy(out + done, FScratch.data() + skip, static_cast<size_t>(n));
    done += n;
    if (got < bytes) break;
  }
  return done;
}

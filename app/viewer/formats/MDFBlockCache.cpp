#include "viewer/formats/MDFBlockCache.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "viewer/recording/CUnitDVUtils.h"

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

// One read of a batch: Count bytes of the file at Position into the pieces of Parts (Got: the
// bytes read, -1 when the read failed).
struct PartsRead {
  int64_t Position = 0;
  struct iovec* Parts = nullptr;
  int PartCount = 0;
  int64_t Count = 0;
  int64_t Got = -1;
};

// Reads on from Done bytes of R with plain reads until it is whole or the file ends.
void FinishPartsRead(int Fd, PartsRead& R, int64_t Done) {
  std::vector<struct iovec> rest;
  int64_t skip = Done;
  for (int i = 0; i < R.PartCount; ++i) {
    const auto len = static_cast<int64_t>(R.Parts[i].iov_len);
    if (skip >= len) {
      skip -= len;
      continue;
    }
    rest.push_back(
        {static_cast<uint8_t*>(R.Parts[i].iov_base) + skip, static_cast<size_t>(len - skip)});
    skip = 0;
  }
  size_t first = 0;
  while (Done < R.Count && first < rest.size()) {
    const ssize_t n =
        ::preadv(Fd, rest.data() + first, static_cast<int>(rest.size() - first), R.Position + Done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && Done == 0) Done = -1;
      break;
    }
    Done += n;
    for (auto left = static_cast<size_t>(n); left > 0 && first < rest.size();) {
      const size_t take = std::min(left, rest[first].iov_len);
      rest[first].iov_base = static_cast<uint8_t*>(rest[first].iov_base) + take;
      rest[first].iov_len -= take;
      left -= take;
      if (rest[first].iov_len == 0) ++first;
    }
  }
  R.Got = Done;
}

// The kernel's asynchronous reads take a whole batch of reads in one system call (a buffered
// file is read within that call), where each plain read costs a call of its own. A lane is one
// context with its blocks, made on first use and kept (taking one down waits for the kernel).
// Without a context, every read of the lane is a plain one.
class AioLane {
 public:
  AioLane() : FBlocks(kDepth), FPointers(kDepth), FEvents(kDepth) {
    if (syscall(SYS_io_setup, static_cast<long>(kDepth), &FContext) != 0) FContext = 0;
  }

  void Read(int Fd, PartsRead* Reads, size_t Count) {
    size_t done = 0;
    while (FContext != 0 && done < Count) {
      const size_t n = std::min(Count - done, kDepth);
      for (size_t i = 0; i < n; ++i) {
        PartsRead& r = Reads[done + i];
        FBlocks[i] = iocb{};
        FBlocks[i].aio_data = i;
        FBlocks[i].aio_fildes = static_cast<uint32_t>(Fd);
        FBlocks[i].aio_lio_opcode = IOCB_CMD_PREADV;
        FBlocks[i].aio_buf = reinterpret_cast<uintptr_t>(r.Parts);
        FBlocks[i].aio_nbytes = static_cast<uint64_t>(r.PartCount);
        FBlocks[i].aio_offset = r.Position;
        FPointers[i] = &FBlocks[i];
      }
      const long submitted = Submit(n);
      if (submitted <= 0) break;  // not to be had for this file: plain reads
      for (long got = 0; got < submitted;) {
        const long e = syscall(SYS_io_getevents, FContext, submitted - got, submitted - got,
                               FEvents.data(), nullptr);
        if (e < 0 && errno == EINTR) continue;
        if (e <= 0) std::abort();  // the submitted reads would write into memory freed later
        for (long k = 0; k < e; ++k) {
          PartsRead& r = Reads[done + FEvents[k].data];
          r.Got = FEvents[k].res;
        }
        got += e;
      }
      for (long i = 0; i < submitted; ++i) {
        PartsRead& r = Reads[done + i];
        if (r.Got >= 0 && r.Got < r.Count)
          FinishPartsRead(Fd, r, r.Got);  // at the end of the file
        else if (r.Got < 0)
          r.Got = -1;
      }
      done += static_cast<size_t>(submitted);
    }
    for (; done < Count; ++done) FinishPartsRead(Fd, Reads[done], 0);
  }

 private:
  static constexpr size_t kDepth = 512;
  long Submit(size_t N) {
    for (;;) {
      const long n = syscall(SYS_io_submit, FContext, static_cast<long>(N), FPointers.data());
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  aio_context_t FContext = 0;
  std::vector<iocb> FBlocks;
  std::vector<iocb*> FPointers;
  std::vector<io_event> FEvents;
};

// Another open file description of the file behind Fd, for reading only: threads that read
// through one description each do not contend for it in the kernel (its use count and its
// read-ahead state). -1 when Fd is not open for reading or the file cannot be opened again.
int ReopenForReading(int Fd) {
  const int mode = ::fcntl(Fd, F_GETFL);
  if (mode < 0 || (mode & O_ACCMODE) == O_WRONLY || (mode & O_PATH) != 0) return -1;
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", Fd);
  return ::open(path, O_RDONLY | O_CLOEXEC);
}

// A batch of reads shared out among lanes: the calling thread reads the first share (a smaller
// one) and returns, a few threads kept for the process read the others while the caller uses
// the first; the caller waits for a share when it first needs its blocks. The kernel reads a
// buffered file within the submitting call, one read after the other, so a large batch takes
// a fraction of the time on several lanes. Small batches stay on the calling thread (waking a
// thread costs more than a few reads). One batch is read at a time: the next waits for the
// threads to finish the one before.
//
// A sleeping thread can take longer to wake than its share of a batch takes to read (a virtual
// processor left idle is given back to its host). So a reader that knows a batch is coming asks
// for the threads beforehand (Expect), and each thread, woken or done with a share, watches for
// the next batch a short while before it sleeps again.
class BatchReader {
 public:
  static BatchReader& Get() {
    static auto* reader = new BatchReader;
    return *reader;
  }

  void Expect(size_t Count) {
    const size_t lanes = LanesFor(Count);
    if (lanes <= 1) return;
    {
      std::lock_guard<std::mutex> lock(FLock);
      StartWorkers(lanes - 1);
      FWatchUntil.store(Now() + kWatch, std::memory_order_relaxed);
      ++FCalls;
    }
    FWake.notify_all();
  }

  // Starts a batch of Count reads: ShareFrom gets the first read of each share and Count at
  // the end; share 0 is read when this returns, share k (from 1) once Wait(the result, k) has.
  uint64_t Start(int Fd, PartsRead* Reads, size_t Count, std::vector<size_t>& ShareFrom) {
    std::lock_guard<std::mutex> batch(FBatchLock);
    const size_t lanes = LanesFor(Count);
    ShareFrom.assign(1, 0);
    uint64_t generation = 0;
    if (lanes > 1) {
      // The caller's share is half the others': the caller goes on with it while they read.
      const size_t first = Count / (2 * lanes - 1),
                   share = (Count - first + lanes - 2) / (lanes - 1);
      for (size_t k = 1; k < lanes; ++k)
        ShareFrom.push_back(std::min(Count, first + (k - 1) * share));
      ShareFrom.push_back(Count);
      {
        std::unique_lock<std::mutex> lock(FLock);
        FDone.wait(lock, [this] { return FPending == 0; });
        for (size_t k = 1; k < lanes; ++k)
          FJobs[k - 1] = {Fd, Reads + ShareFrom[k], ShareFrom[k + 1] - ShareFrom[k]};
        FPending = lanes - 1;
        FJobCount = lanes - 1;
        StartWorkers(lanes - 1);
        generation = FGeneration.fetch_add(1, std::memory_order_release) + 1;
      }
      FWake.notify_all();
    } else {
      ShareFrom.push_back(Count);
    }
    FLanes[0]->Read(Fd, Reads, ShareFrom[1]);
    return generation;
  }

  // Until share Share (from 1) of batch Generation is read.
  void Wait(uint64_t Generation, size_t Share) {
    std::atomic<uint64_t>& done = FLaneDone[Share - 1];
    for (unsigned k = 0; k < 4096; ++k)
      if (done.load(std::memory_order_acquire) >= Generation) return;
    for (uint64_t seen; (seen = done.load(std::memory_order_acquire)) < Generation;)
      done.wait(seen);
  }

 private:
  // Reads below this many per lane are not shared out.
  static constexpr size_t kReadsPerLane = 128;
  static constexpr size_t kMostLanes = 6;
  // How long a thread watches for a batch before it sleeps, in nanoseconds.
  static constexpr int64_t kWatch = 2'000'000;
  struct Job {
    int Fd = -1;
    PartsRead* Reads = nullptr;
    size_t Count = 0;
  };

  BatchReader() {
    const size_t lanes = std::clamp<size_t>(TdvUtils::UsableCores(), 1, kMostLanes);
    for (size_t k = 0; k < lanes; ++k) FLanes.push_back(std::make_unique<AioLane>());
    FJobs.resize(lanes - 1);
  }
  size_t LanesFor(size_t Count) const {
    return std::min<size_t>(FLanes.size(), std::max<size_t>(Count / kReadsPerLane, 1));
  }
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // Workers are started as batches first need them and live as long as the process.
  void StartWorkers(size_t Wanted) {
    while (FWorkers < Wanted) {
      const size_t index = FWorkers++;
      std::thread([this, index] { Work(index); }).detach();
    }
  }
  // Until a batch after Seen has begun or the watch ends.
  void Watch(uint64_t Seen) const {
    for (unsigned k = 0;; ++k) {
      if (FGeneration.load(std::memory_order_acquire) != Seen) return;
      if ((k & 63) == 0 && Now() >= FWatchUntil.load(std::memory_order_relaxed)) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#else
      std::this_thread::yield();
#endif
    }
  }
  void Work(size_t Index) {
    uint64_t seen = 0;  // a thread started for a batch takes its share of it
    uint64_t calls = 0;
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
          const uint64_t now = FGeneration.load(std::memory_order_relaxed);
          if (now != seen && Index < FJobCount) break;
          seen = now;  // a batch without a share for this thread
          if (Now() < FWatchUntil.load(std::memory_order_relaxed)) {
            lock.unlock();
            Watch(seen);
            lock.lock();
            continue;
          }
          FWake.wait(lock, [&] {
            return FGeneration.load(std::memory_order_relaxed) != seen || FCalls != calls;
          });
          calls = FCalls;
        }
        seen = FGeneration.load(std::memory_order_relaxed);
        job = FJobs[Index];
      }
      const int own = ReopenForReading(job.Fd);
      FLanes[Index + 1]->Read(own >= 0 ? own : job.Fd, job.Reads, job.Count);
      if (own >= 0) ::close(own);
      FLaneDone[Index].store(seen, std::memory_order_release);
      FLaneDone[Index].notify_all();
      std::lock_guard<std::mutex> lock(FLock);
      // Batches tend to follow one another: watch for the next one.
      FWatchUntil.store(std::max(FWatchUntil.load(std::memory_order_relaxed), Now() + kWatch / 4),
                        std::memory_order_relaxed);
      if (--FPending == 0) FDone.notify_all();
    }
  }

  std::mutex FBatchLock;  // one caller starting a batch at a time; lane 0 is the caller's
  std::vector<std::unique_ptr<AioLane>> FLanes;
  std::mutex FLock;  // the jobs and the counts below
  std::condition_variable FWake, FDone;
  std::vector<Job> FJobs;  // worker k reads FJobs[k] on lane k + 1
  size_t FJobCount = 0;    // workers with a job in this batch
  size_t FPending = 0;     // workers still reading this batch
  size_t FWorkers = 0;
  uint64_t FCalls = 0;  // calls of Expect
  std::atomic<uint64_t> FGeneration{0};
  std::atomic<int64_t> FWatchUntil{0};
  std::atomic<uint64_t> FLaneDone[kMostLanes] = {};  // per worker: the last batch it has read
};

}  // namespace

// A batch read ahead: its runs of blocks, the slot of each block and the pieces read into, for
// as long as threads may still be reading into them; the shares not yet kept.
struct TmdfBlockCache::TBatch {
  struct Run {
    int64_t First;
    uint32_t Blocks;
    size_t Index;  // into Slots and Parts
  };
  std::vector<Run> Runs;
  std::vector<uint32_t> Slots;
  std::vector<struct iovec> Parts;
  std::vector<PartsRead> Reads;  // one per run
  uint8_t Scratch[kBlockSize];   // for blocks whose slot a later take gave away
  uint64_t Generation = 0;
  std::vector<size_t> ShareFrom;  // the first run of each share, then the run count
  // Per share: kept. Room made before the reads start: nothing may fail while they run.
  static constexpr size_t kMostShares = 16;
  bool Kept[kMostShares] = {};
  size_t Shares() const { return ShareFrom.size() - 1; }
};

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

TmdfBlockCache::~TmdfBlockCache() {
  Settle();
  GivePieces(FPieces);
}

void TmdfBlockCache::Clear() {
  Settle();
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

void TmdfBlockCache::Warm(int64_t Position, int64_t Count) const {
  if (Position < 0 || Count <= 0) return;
  constexpr int64_t kLine = 64;
  for (int64_t block = Position / kBlockSize; block <= (Position + Count - 1) / kBlockSize;
       ++block) {
    const int64_t s = Find(block);
    if (s < 0) continue;
    const Slot& slot = FSlots[static_cast<size_t>(s)];
    const int64_t lo = std::max<int64_t>(slot.Lo, Position - block * kBlockSize);
    const int64_t hi = std::min<int64_t>(slot.Hi, Position + Count - block * kBlockSize);
    const uint8_t* bytes = Bytes(static_cast<uint32_t>(s));
    for (int64_t at = lo & ~(kLine - 1); at < hi; at += kLine) __builtin_prefetch(bytes + at);
  }
}

int64_t TmdfBlockCache::Read(vcl::THandle Handle, int64_t Position, void* Destination,
                             int64_t Count) {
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
      if (slot.Share != 0) KeepShare(slot.Share);
      if (slot.Lo <= skip && (skip + need <= slot.Hi || (slot.End && skip <= slot.Hi))) {
        slot.Used = true;
        const int64_t n = std::min<int64_t>(need, slot.Hi - skip);
        std::memcpy(out + done, Bytes(static_cast<uint32_t>(s)) + skip, static_cast<size_t>(n));
        done += n;
        if (n < need) break;  // the end of the file
        continue;
      }
    }
    // A miss: the rest straight from the file into place, then kept (after the reads ahead
    // still under way: keeping may take a slot that one of them is filling).
    Settle();
    const int64_t want = Count - done;
    const int64_t got = vcl::FileReadAt(Handle, at, out + done, want);
    ++FFileReads;
    ++FMisses;
    if (got < 0) return done > 0 ? done : -1;
    Keep(at, out + done, got, got < want);
    done += got;
    break;
  }
  return done;
}

void TmdfBlockCache::Expect(size_t Reads) { BatchReader::Get().Expect(Reads); }

size_t TmdfBlockCache::Prefetch(vcl::THandle Handle, const int64_t* Positions, size_t Count,
                                int64_t Span) {
  if (Handle == -1 || Span <= 0 || Count == 0) return Count;
  Settle();
  // The blocks wanted, in the order the positions come, while they fit.
  const size_t room = std::max<size_t>(FCapacity / 2, 1);
  std::vector<int64_t> wanted;
  size_t counted = 0, covered = 0;
  int64_t before = -1, beforeLast = -1;  // the position before and its last block
  for (; covered < Count; ++covered) {
    const int64_t p = Positions[covered];
    if (p < 0) continue;
    int64_t first = p / kBlockSize;
    const int64_t last = (p + Span - 1) / kBlockSize;
    if (p >= before && first <= beforeLast) first = beforeLast + 1;  // shared with the one before
    const size_t n = first <= last ? static_cast<size_t>(last - first + 1) : 0;
    if (counted > 0 && counted + n > room) break;
    counted += n;
    before = p;
    beforeLast = last;
    for (int64_t b = first; b <= last; ++b) {
      const int64_t s = Find(b);
      if (s >= 0 && HeldWhole(FSlots[static_cast<size_t>(s)]))
        FSlots[static_cast<size_t>(s)].Used = true;  // kept through the takes below
      else
        wanted.push_back(b);
    }
  }
  if (wanted.empty()) return covered;
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

  // Runs of adjacent blocks, each read in one go into slots taken for them beforehand, so that
  // the threads only fill slots of their own and the table stays with this thread.
  auto batch = std::make_unique<TBatch>();
  constexpr uint32_t kRunBlocks = 64;
  std::vector<TBatch::Run>& runs = batch->Runs;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (!runs.empty() && runs.back().First + runs.back().Blocks == wanted[i] &&
        runs.back().Blocks < kRunBlocks)
      ++runs.back().Blocks;
    else
      runs.push_back(TBatch::Run{wanted[i], 1, i});
  }
  std::vector<uint32_t>& slots = batch->Slots;
  slots.resize(wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) {
    const int64_t found = Find(wanted[i]);
    const uint32_t s = found >= 0 ? static_cast<uint32_t>(found) : Take(wanted[i]);
    FSlots[s].Used = true;
    slots[i] = s;
  }
  // Each run is read straight into its slots. A slot that a later take of this batch gave to
  // another block (a capacity smaller than the batch) gets nothing: its bytes go to a scratch.
  std::vector<struct iovec>& parts = batch->Parts;
  parts.resize(wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i)
    parts[i] = {FSlots[slots[i]].Block == wanted[i] ? Bytes(slots[i]) : batch->Scratch,
                static_cast<size_t>(kBlockSize)};
  std::vector<PartsRead>& reads = batch->Reads;
  reads.resize(runs.size());
  for (size_t k = 0; k < runs.size(); ++k) {
    reads[k].Position = runs[k].First * kBlockSize;
    reads[k].Parts = parts.data() + runs[k].Index;
    reads[k].PartCount = static_cast<int>(runs[k].Blocks);
    reads[k].Count = int64_t{runs[k].Blocks} * kBlockSize;
  }
  batch->ShareFrom.reserve(TBatch::kMostShares + 1);
  batch->Generation = BatchReader::Get().Start(static_cast<int>(Handle), reads.data(), reads.size(),
                                               batch->ShareFrom);
  FFileReads += runs.size();
  const size_t shares = batch->Shares();
  // The first share is read: its blocks are kept now; the others' slots wait for their share.
  for (size_t k = 1; k < shares; ++k)
    for (size_t r = batch->ShareFrom[k]; r < batch->ShareFrom[k + 1]; ++r)
      for (uint32_t b = 0; b < runs[r].Blocks; ++b)
        if (parts[runs[r].Index + b].iov_base != batch->Scratch)
          FSlots[slots[runs[r].Index + b]].Share = static_cast<uint8_t>(k + 1);
  FBatch = std::move(batch);
  KeepShare(1);
  return covered;
}

void TmdfBlockCache::KeepShare(uint8_t Share) {
  if (!FBatch || Share == 0 || Share > FBatch->Shares() || FBatch->Kept[Share - 1]) return;
  TBatch& batch = *FBatch;
  const size_t k = Share - 1;
  if (k > 0) BatchReader::Get().Wait(batch.Generation, k);
  for (size_t r = batch.ShareFrom[k]; r < batch.ShareFrom[k + 1]; ++r) {
    const TBatch::Run& run = batch.Runs[r];
    const PartsRead& read = batch.Reads[r];
    for (uint32_t b = 0; b < run.Blocks; ++b) {
      const size_t i = run.Index + b;
      // A failed read leaves the slot as it was; the bytes it held are the file's as before.
      if (batch.Parts[i].iov_base == batch.Scratch) continue;
      Slot& slot = FSlots[batch.Slots[i]];
      slot.Share = 0;
      if (read.Got < 0) continue;
      const int64_t n = std::clamp<int64_t>(read.Got - int64_t{b} * kBlockSize, 0, kBlockSize);
      slot.Lo = 0;
      slot.Hi = static_cast<uint16_t>(n);
      slot.End =
          read.Got < read.Count && n < kBlockSize;  // the file ends in (or at the start of) it
    }
  }
  batch.Kept[k] = true;
  if (std::all_of(batch.Kept, batch.Kept + batch.Shares(), [](bool Kept) { return Kept; }))
    FBatch.reset();
}

void TmdfBlockCache::Settle() {
  while (FBatch) {
    size_t k = 0;
    while (FBatch->Kept[k]) ++k;
    KeepShare(static_cast<uint8_t>(k + 1));
  }
}

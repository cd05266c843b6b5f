// The reader's cache of file blocks: every read gives the file's bytes, whatever blocks it holds.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "process.h"
#include "viewer/formats/MDFBlockCache.h"

namespace {

constexpr int64_t kBlock = TmdfBlockCache::kBlockSize;

class MdfBlockCacheTest : public ::testing::Test {
 protected:
  // A file of five whole blocks and a part of a sixth.
  void SetUp() override { MakeFile(5 * kBlock + 100); }
  void TearDown() override {
    if (Handle != -1) vcl::FileClose(Handle);
  }
  void MakeFile(int64_t Size) {
    if (Handle != -1) vcl::FileClose(Handle);
    Path = orvtest::MakeTempDir("blocks") + "/data.bin";
    Bytes.resize(static_cast<size_t>(Size));
    for (size_t i = 0; i < Bytes.size(); ++i) Bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
    Handle = vcl::FileOpen(Path, vcl::fmOpenRead | vcl::fmShareDenyNone);
    ASSERT_NE(Handle, -1);
  }

  // What Read should give for (Position, Count).
  std::vector<uint8_t> Expected(int64_t Position, int64_t Count) const {
    const int64_t size = static_cast<int64_t>(Bytes.size());
    if (Position >= size) return {};
    return {Bytes.begin() + Position, Bytes.begin() + std::min(size, Position + Count)};
  }
  std::vector<uint8_t> Got(TmdfBlockCache& Cache, int64_t Position, int64_t Count) {
    std::vector<uint8_t> out(static_cast<size_t>(Count) + 8, 0xEE);
    const int64_t n = Cache.Read(Handle, Position, out.data(), Count);
    EXPECT_GE(n, 0);
    out.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
    return out;
  }

  std::string Path;
  std::vector<uint8_t> Bytes;
  vcl::THandle Handle = -1;
};

TEST_F(MdfBlockCacheTest, ReadsGiveTheFileBytesAcrossBlocksAndAtTheEnd) {
  const int64_t size = static_cast<int64_t>(Bytes.size());
  struct Case {
    int64_t Position, Count;
  } cases[] = {
      {0, 1},
      {0, kBlock},
      {kBlock - 1, 2},
      {kBlock - 3, kBlock},  // across one boundary
      {10, 3 * kBlock},
      {2 * kBlock, 0},
      {size - 100, 100},
      {size - 1, 1},  // the short last block
      {size - 50, 512},
      {5 * kBlock - 1, 10},
      {size, 4},
      {size + 700, 4},  // past the end
      {0, size + 300},
      {kBlock - 40, 30},
      {kBlock - 20, 30},
      {kBlock - 60, 10},  // parts of one block
  };
  // Twice each, in a cache of ample room and one of a single block: the second pass meets the
  // parts the first left (or the ones that replaced them).
  for (size_t capacity : {size_t{64}, size_t{1}}) {
    SCOPED_TRACE(capacity);
    TmdfBlockCache cache(capacity);
    for (int pass = 0; pass < 2; ++pass)
      for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Position) + "+" + std::to_string(c.Count));
        EXPECT_EQ(Got(cache, c.Position, c.Count), Expected(c.Position, c.Count));
        EXPECT_LE(cache.BlocksHeld(), capacity);
      }
  }
}

TEST_F(MdfBlockCacheTest, RandomReadsThroughSmallCachesAgreeWithTheFile) {
  // 300 blocks through caches far smaller: the clock replaces blocks and the block table
  // removes entries all along.
  MakeFile(300 * kBlock + 211);
  const int64_t size = static_cast<int64_t>(Bytes.size());
  for (size_t capacity : {size_t{3}, size_t{37}}) {
    SCOPED_TRACE(capacity);
    TmdfBlockCache cache(capacity);
    std::mt19937 rng(5);
    int wrong = 0;
    for (int i = 0; i < 5000; ++i) {
      // Most reads come back to a few hundred places, as the points of a redrawn chart do.
      const int64_t p =
          i % 3 ? std::uniform_int_distribution<int64_t>(0, 400)(rng) * 389 % (size + 20)
                : std::uniform_int_distribution<int64_t>(0, size + 20)(rng);
      const int64_t n = std::uniform_int_distribution<int64_t>(0, 2 * kBlock)(rng);
      if (Got(cache, p, n) != Expected(p, n)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(cache.BlocksHeld(), capacity);
    EXPECT_LT(cache.FileReads(), 5000u);
  }
}

TEST_F(MdfBlockCacheTest, RepeatedReadsCostNoFileRead) {
  TmdfBlockCache cache(8);
  // A miss is one read of just the bytes asked for, over two blocks.
  EXPECT_EQ(Got(cache, kBlock - 10, 20), Expected(kBlock - 10, 20));
  EXPECT_EQ(cache.FileReads(), 1u);
  EXPECT_EQ(cache.BlocksHeld(), 2u);
  // The same bytes again, or a part of them: no read.
  for (auto [p, n] : {std::pair{kBlock - 10, int64_t{20}}, {kBlock - 5, 3}, {kBlock, 10}})
    EXPECT_EQ(Got(cache, p, n), Expected(p, n));
  EXPECT_EQ(cache.FileReads(), 1u);
  // Bytes of a held block not read before are read; next to the held ones they join them.
  EXPECT_EQ(Got(cache, kBlock - 30, 25), Expected(kBlock - 30, 25));
  EXPECT_EQ(cache.FileReads(), 2u);
  EXPECT_EQ(Got(cache, kBlock - 30, 40), Expected(kBlock - 30, 40));
  EXPECT_EQ(cache.FileReads(), 2u);
  // The end of the file: read once, then known to end there.
  const int64_t end = static_cast<int64_t>(Bytes.size());
  EXPECT_EQ(Got(cache, end - 3, 10), Expected(end - 3, 10));
  EXPECT_EQ(Got(cache, end - 3, 10), Expected(end - 3, 10));
  EXPECT_EQ(Got(cache, end - 1, 5), Expected(end - 1, 5));
  EXPECT_EQ(cache.FileReads(), 3u);
  // Bytes before them join them and the block still ends the file.
  EXPECT_EQ(Got(cache, end - 20, 30), Expected(end - 20, 30));
  EXPECT_EQ(Got(cache, end - 20, 30), Expected(end - 20, 30));
  EXPECT_EQ(cache.FileReads(), 4u);
  // Blocks used lately stay when new ones come in.
  TmdfBlockCache clock(4);
  for (int64_t b : {0, 1, 2}) Got(clock, b * kBlock, 1);
  const uint64_t before = clock.FileReads();
  Got(clock, 0, 1);
  Got(clock, 3 * kBlock, 1);  // fills the fourth slot
  Got(clock, 4 * kBlock, 1);  // replaces one of the four
  EXPECT_EQ(clock.FileReads(), before + 2);
  EXPECT_EQ(clock.BlocksHeld(), 4u);
  cache.Clear();
  EXPECT_EQ(cache.BlocksHeld(), 0u);
  EXPECT_EQ(Got(cache, 0, 5), Expected(0, 5));
}

TEST_F(MdfBlockCacheTest, BlocksReadAheadServeTheReadsThatFollow) {
  // Jumps of 512 bytes each: within a block, across a boundary, sharing blocks, in the short
  // last block, at and past the end; a file ending in a part block and one ending on a boundary.
  for (int64_t size : {5 * kBlock + 100, 6 * kBlock}) {
    SCOPED_TRACE(size);
    MakeFile(size);
    const std::vector<int64_t> positions = {0,        kBlock - 7,      kBlock + 3, 3 * kBlock,
                                            -1,       size - 300,      size - 1,   size,
                                            size + 5, 4 * kBlock - 256};
    TmdfBlockCache cache(64);
    Got(cache, 2 * kBlock + 50, 10);  // a part of a block held before
    const uint64_t reads = cache.FileReads();
    EXPECT_EQ(cache.Prefetch(Handle, positions.data(), positions.size(), kBlock), positions.size());
    EXPECT_EQ(cache.FileReads(), reads + 1) << "adjacent blocks are read in one go";
    for (int64_t p : positions) {
      if (p < 0) continue;
      for (auto [at, n] : {std::pair{p, kBlock}, {p + 5, int64_t{20}}}) {
        SCOPED_TRACE(std::to_string(at) + "+" + std::to_string(n));
        const uint64_t misses = cache.Misses();
        EXPECT_EQ(Got(cache, at, n), Expected(at, n));
        // Reads from inside the file, and from its very end, are served from memory; further
        // past the end the file is asked, as without reading ahead.
        if (at <= size) EXPECT_EQ(cache.Misses(), misses);
      }
    }
    // Read ahead again: nothing is missing, nothing is read.
    const uint64_t before = cache.FileReads();
    cache.Prefetch(Handle, positions.data(), 4, kBlock);
    EXPECT_EQ(cache.FileReads(), before);
  }
}

TEST_F(MdfBlockCacheTest, LargeBatchesSharedOutAmongThreadsKeepEveryBlock) {
  // Batches of a few hundred to a few thousand separate runs (as a chart's range read makes)
  // are read on several threads where the machine has the cores: every run lands in its own
  // blocks, the last one meets the end of the file, and a second batch of another cache runs
  // on the same threads.
  MakeFile(9000 * kBlock + 77);
  const int64_t size = static_cast<int64_t>(Bytes.size());
  for (size_t runs : {size_t{300}, size_t{2999}}) {
    SCOPED_TRACE(runs);
    std::vector<int64_t> positions;
    for (size_t i = 0; i < runs; ++i)
      positions.push_back(static_cast<int64_t>(i) * 3 * kBlock + static_cast<int64_t>(i % 500));
    positions.push_back(size - 40);
    for (int round = 0; round < 2; ++round) {
      TmdfBlockCache cache(20000);
      EXPECT_EQ(cache.Prefetch(Handle, positions.data(), positions.size(), kBlock),
                positions.size());
      EXPECT_EQ(cache.FileReads(), positions.size()) << "one read per run of blocks";
      int wrong = 0;
      for (int64_t p : positions)
        if (Got(cache, p, kBlock) != Expected(p, kBlock)) ++wrong;
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(cache.Misses(), 0u);
    }
  }
  // A batch that fails on every thread keeps nothing: the reads go to the file and meet it.
  const vcl::THandle writeOnly = vcl::FileOpen(Path, vcl::fmOpenWrite | vcl::fmShareDenyNone);
  ASSERT_NE(writeOnly, -1);
  std::vector<int64_t> positions;
  for (int64_t i = 0; i < 1000; ++i) positions.push_back(i * 4 * kBlock);
  TmdfBlockCache cache(20000);
  cache.Prefetch(writeOnly, positions.data(), positions.size(), kBlock);
  EXPECT_EQ(cache.BlocksHeld(), positions.size()) << "slots taken for the runs";
  uint8_t b[kBlock];
  EXPECT_EQ(cache.Read(writeOnly, positions[777], b, kBlock), -1);
  vcl::FileClose(writeOnly);
  EXPECT_EQ(Got(cache, positions[777], kBlock), Expected(positions[777], kBlock));
}

TEST_F(MdfBlockCacheTest, ABatchStillBeingReadIsWaitedForBeforeItsBlocksAreUsedOrDropped) {
  // The caller goes on while threads read the later shares of a large batch: a read of their
  // blocks waits for them, in any order; so do a miss that takes slots, dropping the blocks,
  // destroying the cache and the next batch (under AddressSanitizer a cache gone before its
  // reads would show).
  MakeFile(12000 * kBlock + 5);
  std::vector<int64_t> positions;
  for (int64_t i = 0; i < 3000; ++i) positions.push_back(i * 4 * kBlock + i % 300);
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order);
    TmdfBlockCache cache(20000);
    ASSERT_EQ(cache.Prefetch(Handle, positions.data(), positions.size(), kBlock), positions.size());
    int wrong = 0;
    for (size_t k = 0; k < positions.size(); ++k) {
      const int64_t p =
          positions[order == 0 ? positions.size() - 1 - k : (k * 7) % positions.size()];
      if (Got(cache, p, kBlock) != Expected(p, kBlock)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(cache.Misses(), 0u);
  }
  {
    TmdfBlockCache cache(20000);
    cache.Prefetch(Handle, positions.data(), positions.size(), kBlock);
    // A miss first (a block between the ones read ahead), then the last block read ahead.
    EXPECT_EQ(Got(cache, 2 * kBlock, 10), Expected(2 * kBlock, 10));
    EXPECT_EQ(Got(cache, positions.back(), kBlock), Expected(positions.back(), kBlock));
  }
  {
    TmdfBlockCache cache(20000);
    cache.Prefetch(Handle, positions.data(), positions.size(), kBlock);
    cache.Clear();
    EXPECT_EQ(cache.BlocksHeld(), 0u);
    EXPECT_EQ(Got(cache, positions[2500], kBlock), Expected(positions[2500], kBlock));
    cache.Prefetch(Handle, positions.data(), positions.size(), kBlock);
    cache.Prefetch(Handle, positions.data() + 1000, 100, kBlock);  // the batch before is kept first
    EXPECT_EQ(Got(cache, positions[2999], kBlock), Expected(positions[2999], kBlock));
  }
  for (int round = 0; round < 3; ++round) {
    TmdfBlockCache cache(20000);
    cache.Prefetch(Handle, positions.data(), positions.size(), kBlock);
  }
  // Settled before its handle closes: what it read stays served without the file.
  const vcl::THandle other = vcl::FileOpen(Path, vcl::fmOpenRead | vcl::fmShareDenyNone);
  ASSERT_NE(other, -1);
  TmdfBlockCache cache(20000);
  cache.Prefetch(other, positions.data(), positions.size(), kBlock);
  cache.Settle();
  const uint64_t reads = cache.FileReads();
  vcl::FileClose(other);
  uint8_t b[kBlock];
  EXPECT_EQ(cache.Read(other, positions[2000], b, kBlock), kBlock);
  EXPECT_EQ(std::vector<uint8_t>(b, b + kBlock), Expected(positions[2000], kBlock));
  EXPECT_EQ(cache.FileReads(), reads);
}

TEST_F(MdfBlockCacheTest, ReadingAheadStopsAtHalfTheCapacity) {
  MakeFile(100 * kBlock + 10);
  std::vector<int64_t> positions;
  for (int64_t i = 0; i < 40; ++i) positions.push_back(i * 2 * kBlock + 100);  // two blocks each
  for (size_t capacity : {size_t{1}, size_t{2}, size_t{9}, size_t{40}}) {
    SCOPED_TRACE(capacity);
    TmdfBlockCache cache(capacity);
    for (size_t from = 0; from < positions.size();) {
      const size_t covered =
          cache.Prefetch(Handle, positions.data() + from, positions.size() - from, kBlock);
      ASSERT_GE(covered, 1u);
      EXPECT_LE(covered, std::max<size_t>(1, capacity / 4));
      const uint64_t misses = cache.Misses();
      for (size_t i = from; i < from + covered; ++i)
        EXPECT_EQ(Got(cache, positions[i], kBlock), Expected(positions[i], kBlock)) << i;
      // With room for both blocks of a jump it is served from memory.
      if (capacity >= 2) EXPECT_EQ(cache.Misses(), misses);
      EXPECT_LE(cache.BlocksHeld(), capacity);
      from += covered;
    }
  }
}

TEST_F(MdfBlockCacheTest, AFailedReadAheadLeavesTheReadsAsWithoutIt) {
  TmdfBlockCache cache(64);
  Got(cache, kBlock + 10, 20);
  // A handle open for writing only: every read of it fails.
  const vcl::THandle writeOnly = vcl::FileOpen(Path, vcl::fmOpenWrite | vcl::fmShareDenyNone);
  ASSERT_NE(writeOnly, -1);
  const int64_t positions[] = {0, kBlock + 10, 3 * kBlock};
  cache.Prefetch(writeOnly, positions, 3, kBlock);
  uint8_t b[kBlock];
  EXPECT_EQ(cache.Read(writeOnly, 0, b, kBlock), -1);
  EXPECT_EQ(cache.Read(writeOnly, 3 * kBlock, b, 10), -1);
  EXPECT_EQ(Got(cache, kBlock + 10, 20), Expected(kBlock + 10, 20)) << "what was held stays";
  vcl::FileClose(writeOnly);
  for (int64_t p : positions) EXPECT_EQ(Got(cache, p, kBlock), Expected(p, kBlock)) << p;
  EXPECT_EQ(cache.Prefetch(-1, positions, 3, kBlock), 3u);
}

TEST_F(MdfBlockCacheTest, AClosedHandleOrABadPositionIsNoRead) {
  TmdfBlockCache cache(4);
  uint8_t b[4];
  EXPECT_EQ(cache.Read(-1, 0, b, 4), -1);
  EXPECT_EQ(cache.Read(Handle, -1, b, 4), -1);
  EXPECT_EQ(cache.BlocksHeld(), 0u);
}

}  // namespace

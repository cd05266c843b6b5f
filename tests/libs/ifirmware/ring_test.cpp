// The download ring on its own (blocks, pending data, CRCs) and its road to an ECU: the
// RequestDownload of each block and its TransferData chunks, on the host's entry 0.
#include <gtest/gtest.h>

#include <numeric>

#include "EcuPeerFixture.h"
#include "diag/Diag.h"
#include "diag/DownloadRing.h"
#include "ccp/CcpSlave.h"
#include "core/UnitHooks.h"
#include "engine/Engine.h"

namespace {

Bytes Sequence(int n, uint8_t from = 0) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), from);
  return b;
}

// Reads the ring out the way a block download does: the read block while it is full.
Bytes DrainFullBlocks() {
  Bytes out;
  for (int guard = 0; guard < 8 && Ring().readBlock->State() == kBlockFull; ++guard) {
    const RingBlock& b = *Ring().readBlock;
    const uint16_t n = static_cast<uint16_t>(b.fillCount - b.readCount);
    for (uint16_t i = 0; i < n; ++i) out.push_back(RingReadByte());
  }
  return out;
}

class RingTest : public testing::Test {
 protected:
  void SetUp() override { ResetDownloadRing(); }
};

TEST_F(RingTest, CapacityIsOneToAThousand) {
  const struct {
    uint16_t asked, got;
  } cases[] = {{0, 1000}, {1001, 1000}, {16, 16}, {1, 1}, {1000, 1000}};
  for (const auto& c : cases) {
    InitDownloadRing(c.asked);
    EXPECT_EQ(Ring().capacity, c.got) << c.asked;
    EXPECT_EQ(Ring().writeIndex, 0);
    EXPECT_EQ(Ring().readIndex, 0);
    for (const RingBlock& b : Ring().blocks) EXPECT_EQ(b.State(), kBlockFree);
  }
}

TEST_F(RingTest, CrcOfAbcAndOfNothing) {
  uint32_t crc = 0xFFFFFFFF;
  for (char ch : std::string("abc")) crc = CrcStep(crc, static_cast<uint8_t>(ch));
  EXPECT_EQ(crc, 0xD7EC5D0Cu);
  FinishCrc(crc);
  EXPECT_EQ(crc, 0x2813A2F3u);
  uint32_t none = 0xFFFFFFFF;
  FinishCrc(none);
  EXPECT_EQ(none, 0u);
}

TEST_F(RingTest, FortyBytesFillTwoBlocksAndPartOfTheThird) {
  InitDownloadRing(16);
  const Bytes data = Sequence(40);
  ASSERT_EQ(RingWrite(40, data.data()), 1);
  EXPECT_EQ(Ring().blocks[0].State(), kBlockFull);
  EXPECT_EQ(Ring().blocks[1].State(), kBlockFull);
  EXPECT_EQ(Ring().blocks[2].State(), kBlockFree);
  EXPECT_EQ(Ring().blocks[2].fillCount, 8);
  // Block 0 sent: writing resumes in block 2 where it stopped, then wraps into block 0.
  Bytes first(16);
  RingReadBytes(16, first.data());
  EXPECT_EQ(first, Sequence(16));
  const Bytes more = Sequence(10, 40);
  ASSERT_EQ(RingWrite(10, more.data()), 1);
  EXPECT_EQ(Ring().blocks[2].State(), kBlockFull);
  EXPECT_EQ(Ring().blocks[0].fillCount, 2);
}

TEST_F(RingTest, AFrameThatFindsTheRingFullWaitsAndResumesWithoutRepeats) {
  InitDownloadRing(4);
  const Bytes a = Sequence(12);
  ASSERT_EQ(RingWrite(12, a.data()), 1);
  const Bytes b = Sequence(6, 12);
  EXPECT_EQ(RingWrite(6, b.data()), 0);
  EXPECT_EQ(Ring().errorCode, kDownloadRingFull);
  EXPECT_EQ(Ring().pendingFlag, 1);
  // The host link offers the same frame again; nothing is taken until a block is free.
  EXPECT_EQ(RingWrite(6, b.data()), 0);
  Bytes out(4);
  RingReadBytes(4, out.data());
  EXPECT_EQ(RingWrite(6, b.data()), 0);  // four of the six fit
  RingReadBytes(4, out.data());
  EXPECT_EQ(RingWrite(6, b.data()), 1);
  FlushWriteBlock();
  Bytes all = Sequence(8);
  const Bytes rest = DrainFullBlocks();
  all.insert(all.end(), rest.begin(), rest.end());
  EXPECT_EQ(all, Sequence(18));
}

// A flush closes the partial block behind a full block that is still waiting; the partial block
// is released once its own bytes are read, so nothing is sent twice.
TEST_F(RingTest, FlushKeepsRingOrderAndReleasesThePartialBlock) {
  InitDownloadRing(16);
  const Bytes data = Sequence(40);
  ASSERT_EQ(RingWrite(40, data.data()), 1);
  Bytes first(16);
  RingReadBytes(16, first.data());
  FlushWriteBlock();
  Bytes got = first;
  const Bytes rest = DrainFullBlocks();
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, data);
  for (const RingBlock& b : Ring().blocks) EXPECT_EQ(b.State(), kBlockFree);
  EXPECT_NE(Ring().readBlock->State(), kBlockFull);
  // The next data start a fresh block at the write index.
  const Bytes more = Sequence(3, 0x80);
  ASSERT_EQ(RingWrite(3, more.data()), 1);
  FlushWriteBlock();
  EXPECT_EQ(DrainFullBlocks(), more);
}

TEST_F(RingTest, FramesAboveTwoHundredAreRefusedWhole) {
  const Bytes big(201, 0xAA);
  EXPECT_EQ(RingWrite(201, big.data()), 2);
  EXPECT_EQ(Ring().blocks[0].fillCount, 0);
  EXPECT_EQ(RingWrite(200, big.data()), 1);
  EXPECT_EQ(Ring().blocks[0].fillCount, 200);
}

// The road to the ECU: a UDS server in its programming session, download address 0.
class DownloadTest : public DiagTest {
 protected:
  void Begin(uint16_t blockLength, uint16_t capacity) {
    config_.memoryBase = 0;
    config_.maxBlockLength = blockLength;
    config_.repeatTransfers = true;
    Start();
    ASSERT_EQ(Exchange(Host(0, {0x02, 0x00, 0x00})), (Bytes{0x85, 0x28, 0x00, 0x01, 0x29}));
    ResetDownloadRing();
    InitDownloadRing(capacity);
    Dev().session[0].downloadInProgress = 0;
    Sent();
  }
  // Writes n bytes and closes them as one block.
  void Block(int n, uint8_t from = 0) {
    const Bytes data = Sequence(n, from);
    for (int at = 0; at < n; at += kRingMaxFrame) {
      const int k = std::min<int>(kRingMaxFrame, n - at);
      ASSERT_EQ(RingWrite(static_cast<uint8_t>(k), data.data() + at), 1);
    }
    FlushWriteBlock();
  }
  std::vector<Bytes> Transfers() const {
    std::vector<Bytes> t;
    for (const Bytes& r : peer_->iso.Requests())
      if (!r.empty() && r[0] == 0x36) t.push_back(r);
    return t;
  }
};

TEST_F(DownloadTest, ChunksOfTheAnnouncedLengthAndNoEmptyLastChunk) {
  const struct {
    int size;
    std::vector<size_t> chunks;
  } cases[] = {{250, {100, 100, 50}}, {200, {100, 100}}, {100, {100}}, {101, {100, 1}}};
  for (const auto& c : cases) {
    Begin(102, 1000);
    Block(c.size);
    ASSERT_EQ(PushDownloadBlock(), 1) << c.size;
    const std::vector<Bytes> t = Transfers();
    ASSERT_EQ(t.size(), c.chunks.size()) << c.size;
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_EQ(t[i].size(), c.chunks[i] + 2) << c.size;
      EXPECT_EQ(t[i][1], i + 1) << c.size;  // block sequence counter
    }
    EXPECT_EQ(Bytes(peer_->server.Memory().begin(), peer_->server.Memory().begin() + c.size),
              Sequence(c.size));
    EXPECT_EQ(Ring().errorCode, 0);
    TearDown();
    SetUp();
  }
}

// Short chunks: up to five bytes go in a single frame with the counter, six and seven in a
// first frame and one consecutive frame.
TEST_F(DownloadTest, ShortChunksCarryTheBlockSequenceCounter) {
  const struct {
    int size;
    Bytes first;
  } cases[] = {
      {5, {0x07, 0x36, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04}},
      {6, {0x10, 0x08, 0x36, 0x01, 0x00, 0x01, 0x02, 0x03}},
      {7, {0x10, 0x09, 0x36, 0x01, 0x00, 0x01, 0x02, 0x03}},
      {1, {0x03, 0x36, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    Begin(0x81, 1000);
    Block(c.size);
    ASSERT_EQ(PushDownloadBlock(), 1) << c.size;
    std::vector<SentFrame> s = Sent();
    // The set-up's first and consecutive frames, then the transfer's frames.
    ASSERT_GE(s.size(), 3u) << c.size;
    EXPECT_EQ(s[2].data, c.first) << c.size;
    ASSERT_EQ(Transfers().size(), 1u);
    Bytes q = {0x36, 0x01};
    const Bytes d = Sequence(c.size);
    q.insert(q.end(), d.begin(), d.end());
    EXPECT_EQ(Transfers()[0], q) << c.size;
    TearDown();
    SetUp();
  }
}

TEST_F(DownloadTest, ABlockLengthBelowOneEndsTheBlockWithoutTransferData) {
  for (const Bytes& answer : {Bytes{0x74, 0x20, 0x00, 0x01}, Bytes{0x74, 0x20, 0x00, 0x00},
                              Bytes{0x74, 0x20, 0x00, 0x02}}) {
    Begin(102, 1000);
    peer_->server.SetScript(0x34, sim::ServiceScript{.reply = answer});
    Block(20);
    EXPECT_EQ(PushDownloadBlock(), 0);
    EXPECT_TRUE(Transfers().empty());
    EXPECT_EQ(Ring().errorCode, kDownloadNoBlockLength);
    TearDown();
    SetUp();
  }
}

TEST_F(DownloadTest, AFailedChunkStopsTheBlock) {
  Begin(102, 1000);
  peer_->server.SetScript(
      0x36, sim::ServiceScript{.forcedCode = sim::nrc::kConditionsNotCorrect, .uses = 1});
  Block(250);
  EXPECT_EQ(PushDownloadBlock(), 0);
  EXPECT_EQ(Transfers().size(), 1u);
  EXPECT_EQ(Ring().errorCode, kDownloadBlockFailed);
}

// A refused block stays in the ring: the next push sends it again at its own address, and the
// address moves on only over bytes the ECU accepted.
TEST_F(DownloadTest, ARefusedBlockIsSentAgainAtItsOwnAddress) {
  Begin(102, 1000);
  Ring().flags |= kKeepWriteCrc | kKeepReadCrc;
  peer_->server.SetScript(
      0x36, sim::ServiceScript{.forcedCode = sim::nrc::kConditionsNotCorrect, .uses = 1});
  Block(250);
  EXPECT_EQ(PushDownloadBlock(), 0);
  EXPECT_EQ(PushDownloadBlock(), 1);
  std::vector<Bytes> setups;
  for (const Bytes& r : peer_->iso.Requests())
    if (r[0] == 0x34) setups.push_back(r);
  ASSERT_EQ(setups.size(), 2u);
  EXPECT_EQ(setups[1], setups[0]);
  EXPECT_EQ(Bytes(peer_->server.Memory().begin(), peer_->server.Memory().begin() + 250),
            Sequence(250));
  EXPECT_EQ(Ring().runningAddress, 250u);
  EXPECT_EQ(Ring().readCrc, Ring().writeCrc);  // each byte counted once on the read side
  EXPECT_EQ(Ring().blocks[0].State(), kBlockFree);
}

// A download started by the host with an address lands there, with KWP2000 as with UDS: the
// KWP2000 request carries the record's whole address and size.
TEST_F(DownloadTest, HostStartedDownloadLandsAtTheHostsAddress) {
  const struct {
    uint8_t protocol;
    Bytes setup;
  } cases[] = {
      {2, {0x34, 0x00, 0x44, 0x00, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x10}},
      {1, {0x34, 0x00, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    InstallUnitHooks();
    config_.memoryBase = 0;
    config_.repeatTransfers = true;
    Start(c.protocol);
    if (c.protocol == 2) ASSERT_EQ(Exchange(Host(0, {0x02, 0x00, 0x00})).size(), 5u);
    ASSERT_EQ(Exchange(Host(32, {0, 1, 1, 0x00, 0x10})), yarrintest::kAck);
    ASSERT_EQ(Exchange(Host(36, {2, 0x00, 0x00, 0x01, 0x20})).size(), 7u);
    Bytes data = Sequence(16, 7);
    data.insert(data.begin(), 16);
    EXPECT_EQ(Exchange(Host(37, data)), yarrintest::kAck);
    std::vector<Bytes> setups;
    for (const Bytes& r : peer_->iso.Requests())
      if (r[0] == 0x34) setups.push_back(r);
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0], c.setup);
    EXPECT_EQ(Ring().errorCode, 0);
    EXPECT_EQ(Bytes(peer_->server.Memory().begin() + 0x120, peer_->server.Memory().begin() + 0x130),
              Sequence(16, 7));
    TearDown();
    SetUp();
  }
}

TEST_F(DownloadTest, RunningAddressGrowsByEachBlock) {
  Begin(102, 16);
  Block(16);
  ASSERT_EQ(PushDownloadBlock(), 1);
  Block(8, 16);
  ASSERT_EQ(PushDownloadBlock(), 1);
  std::vector<Bytes> setups;
  for (const Bytes& r : peer_->iso.Requests())
    if (r[0] == 0x34) setups.push_back(r);
  ASSERT_EQ(setups.size(), 2u);
  EXPECT_EQ(setups[0], (Bytes{0x34, 0x00, 0x44, 0, 0, 0, 0, 0, 0, 0, 0x10}));
  EXPECT_EQ(setups[1], (Bytes{0x34, 0x00, 0x44, 0, 0, 0, 0x10, 0, 0, 0, 0x08}));
  EXPECT_EQ(Bytes(peer_->server.Memory().begin(), peer_->server.Memory().begin() + 24),
            Sequence(24));
}

// Every measurement start empties the frame store and sets the CCP slave up: entry 0's recorder
// gets its block back first, and the host's answers are still awaited on its identifier.
TEST_F(DownloadTest, MeasurementStartKeepsTheHostConnection) {
  InstallUnitHooks();
  Begin(102, 16);
  for (int start = 0; start < 2; ++start) {
    ASSERT_EQ(Exchange(Host(36, {1})), yarrintest::kAck);
    ASSERT_EQ(Exchange(Host(33, {})), yarrintest::kAck);
    const Recorder* host = RecorderOf(Diag().host.receive);
    const Recorder* ccp = RecorderAt(CcpSlave().recorder);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(ccp, nullptr);
    ASSERT_EQ(host->blockCount, 1);
    ASSERT_EQ(ccp->blockCount, 5);
    EXPECT_TRUE(host->endBlock <= ccp->firstBlock || ccp->endBlock <= host->firstBlock);
    EXPECT_EQ(Diag().host.receive.link->readBlock, host->firstBlock);
  }
  EXPECT_EQ(Exchange(Host(0, {0x02, 0x00, 0x00})), (Bytes{0x85, 0x28, 0x00, 0x01, 0x29}));
  const Bytes stored = Exchange(Host(34, {1}));
  ASSERT_EQ(stored.size(), 15u);
  EXPECT_EQ(stored[7], 0x50);
  // A download block after the start reaches the ECU and gets its answers.
  ASSERT_EQ(Exchange(Host(32, {0, 1, 1, 0x00, 0x10})), yarrintest::kAck);
  ASSERT_EQ(Exchange(Host(36, {2})).size(), 7u);
  Bytes data = Sequence(16);
  data.insert(data.begin(), 16);
  EXPECT_EQ(Exchange(Host(37, data)), yarrintest::kAck);
  EXPECT_EQ(Transfers().size(), 1u);
  EXPECT_EQ(Ring().errorCode, 0);
  EXPECT_EQ(Bytes(peer_->server.Memory().begin(), peer_->server.Memory().begin() + 16),
            Sequence(16));
}

}  // namespace

// The frame store: appending into a recorder's ring, the attach point, the pool of blocks and
// the streaming of stored bursts over the second serial link.
#include <gtest/gtest.h>

#include <vector>

#include "FirmwareFixture.h"
#include "recorder/FrameStore.h"

namespace {

using namespace yarrin;
using yarrintest::Bytes;

class FrameStoreTest : public yarrintest::YarrinDevice {
 protected:
  void SetUp() override {
    YarrinDevice::SetUp();
    ResetFrameStore();
    InitFrameStore();
    d_.data = data_;
    d_.objectByte = 0x21;
    d_.link = d_.linkArea;
  }
  Recorder& Make(uint8_t blocks) {
    const uint8_t n = NewRecorder();
    EXPECT_TRUE(SetupRecorder(*RecorderAt(n), blocks, 1, 2));
    BindRecorder(d_, n);
    return *RecorderAt(n);
  }
  void Append(uint32_t tick, uint8_t sequence = 0xFF) {
    if (sequence != 0xFF) d_.link->sequence = sequence;
    d_.tick = tick;
    data_[0] = static_cast<uint8_t>(tick);
    AppendFrame(d_);
  }
  uint8_t data_[8] = {};
  MessageDescriptor d_;
};

TEST_F(FrameStoreTest, ThirtiethFrameWrapsAOneBlockRecorderOntoItself) {
  Tick(5);
  Recorder& r = Make(1);
  FrameBlock& b = *r.current;
  EXPECT_EQ(b.startTick, 5u);
  EXPECT_EQ(b.ownerTag, r.mode);
  EXPECT_EQ(r.mode, 1 | 1 << 1 | 2 << 3);
  for (uint32_t i = 0; i < 29; ++i) Append(100 + i);
  EXPECT_EQ(r.storeWraps, 0);
  EXPECT_EQ(b.writeIndex, 29);
  EXPECT_EQ(b.items[3].offset, 98);
  EXPECT_EQ(b.items[3].data[0], 103);
  EXPECT_EQ(b.items[3].object, 0x21);
  EXPECT_EQ(b.items[3].sequence, 3);
  Append(200);
  EXPECT_EQ(r.storeWraps, 1);
  EXPECT_EQ(r.current, &b);
  EXPECT_EQ(b.writeIndex, 0);
  EXPECT_EQ(b.baseTick, 5u);     // the closed block's base is its start tick
  EXPECT_EQ(b.startTick, 200u);  // the new block starts at the last frame
  EXPECT_EQ(b.framesWaiting, 30);
  EXPECT_EQ(r.freeItems, 0);
  for (int i = 0; i < 40; ++i) Append(300);
  EXPECT_EQ(r.freeItems, 0);
  EXPECT_EQ(b.framesWaiting, 30);
}

TEST_F(FrameStoreTest, OffsetsAreSixteenBitsFromTheBlockStart) {
  Recorder& r = Make(2);
  const uint32_t start = r.current->startTick;
  Append(start + 70000);
  EXPECT_EQ(r.current->items[0].offset, 70000 % 65536);
  EXPECT_EQ(70000 % 65536, 4464);
}

TEST_F(FrameStoreTest, AttachPointReadsFromTheWriteIndexAndWrapsInTheBlock) {
  Make(1);
  for (uint32_t i = 0; i < 28; ++i) Append(i);
  AttachRecorder(d_, 0x35);
  EXPECT_EQ(d_.link->sequence, 0x05);
  Append(50);
  Append(51);
  Append(52);  // into the next round of the one block
  EXPECT_EQ(FramesSinceAttach(), 3);
  EXPECT_EQ(ReadAttachedItem()->data[0], 50);
  EXPECT_EQ(ReadAttachedItem()->data[0], 51);
  EXPECT_EQ(ReadAttachedItem()->data[0], 52);
}

TEST_F(FrameStoreTest, BurstNumberAndFrameCounter) {
  const struct {
    uint8_t before, after;
  } cases[] = {{0x00, 0x10}, {0x7A, 0x0A}, {0xF3, 0x83}, {0x25, 0x35}};
  for (const auto& c : cases) {
    d_.link->sequence = c.before;
    NextBurstNumber(d_);
    EXPECT_EQ(d_.link->sequence, c.after) << int(c.before);
  }
  d_.link->sequence = 0xB7;
  ClearFrameCounter(d_);
  EXPECT_EQ(d_.link->sequence, 0xB0);
}

TEST_F(FrameStoreTest, PoolIsCheckedAndARecorderWithoutBlocksStoresNothing) {
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(SetupRecorder(*RecorderAt(NewRecorder()), 2, 0, 0));
  EXPECT_EQ(Store().poolCounter, 30);
  const uint8_t n = NewRecorder();
  EXPECT_FALSE(SetupRecorder(*RecorderAt(n), 1, 0, 0));
  EXPECT_EQ(Store().poolCounter, 30);
  BindRecorder(d_, n);
  Append(10);
  EXPECT_EQ(SelectRecorder(d_), 0);
  EXPECT_EQ(ReadAttachedItem(), nullptr);
  FrameStoreEntry e;
  e.receive = d_;
  e.receive.link = e.receive.linkArea;
  EXPECT_EQ(FramesWaiting(e), 0);
  // A second set-up of a recorder with blocks keeps its run.
  Recorder& first = *RecorderAt(1);
  EXPECT_TRUE(SetupRecorder(first, 2, 0, 3));
  EXPECT_EQ(first.firstBlock, 0);
  EXPECT_EQ(Store().poolCounter, 30);
  // Thirty-one more set-ups over every recorder, then frames into each: the pool holds, and
  // nothing is written past the store.
  for (int i = 0; i < 31; ++i)
    SetupRecorder(*RecorderAt(static_cast<uint8_t>(1 + i % 16)), 2, 0, 0);
  EXPECT_EQ(Store().poolCounter, 30);
  EXPECT_EQ(RecorderAt(n)->blockCount, 0);
  for (uint8_t k = 1; k <= 16; ++k) {
    BindRecorder(d_, k);
    for (int f = 0; f < 70; ++f) Append(static_cast<uint32_t>(20 + f));
  }
}

TEST_F(FrameStoreTest, EighthStreamedItemSendsOneFrameOfNinetySixBytes) {
  Recorder& r = Make(1);
  Store().companionState = 1;
  Store().streamingEnabled = 1;
  r.burstMarker = 0x80;
  FrameItem item;
  item.sequence = 0x12;
  item.data[7] = 0x99;
  Dev().port1Frames.clear();
  for (int i = 0; i < 7; ++i) SendStoredItem(r, *r.current, item, 0x1234);
  EXPECT_TRUE(Dev().port1Frames.empty());
  EXPECT_EQ(Store().streamFill, 84);
  SendStoredItem(r, *r.current, item, 0x1234);
  ASSERT_EQ(Dev().port1Frames.size(), 1u);
  const Bytes& f = Dev().port1Frames[0];
  ASSERT_GE(f.size(), 3u + 96u);
  EXPECT_EQ(f[0], 0x64);
  EXPECT_EQ(f[1], 0xC8);
  EXPECT_EQ(f[2], 0x60);
  EXPECT_EQ(f[3], r.mode);  // the block's mode byte
  EXPECT_EQ(f[4], 0x92);    // marker bit set for 0x80
  EXPECT_EQ(f[5], 0x34);    // time, low byte first
  EXPECT_EQ(f[6], 0x12);
  EXPECT_EQ(f[14], 0x99);
  EXPECT_EQ(Store().streamFill, 0);
  // Streaming off: items are stepped over.
  Store().streamingEnabled = 0;
  SendStoredItem(r, *r.current, item, 0);
  EXPECT_EQ(Store().streamFill, 0);
}

TEST_F(FrameStoreTest, StreamBeforeTheRingIsFullRewinds) {
  Recorder& r = Make(2);
  for (int i = 0; i < 35; ++i) Append(i);
  Store().blocks[r.firstBlock].oldestIndex = 4;
  d_.link->readBlock = r.firstBlock + 1;
  StreamStoredFrames(d_);
  EXPECT_EQ(r.started, 1);
  EXPECT_EQ(r.windowEnd, 16u);
  EXPECT_EQ(d_.link->readBlock, r.firstBlock);
  EXPECT_EQ(Store().blocks[r.firstBlock].streamReadIndex, 4);
}

// Thirty frames 10 ticks apart in the first of two blocks, bursts of six frames (a burst starts
// at sequence 0); the ring is taken as filled and the reader starts at the first item.
class StreamTest : public FrameStoreTest {
 protected:
  Recorder& Fill() {
    Tick(7);
    Recorder& r = Make(2);
    r.step = 30;
    r.limitOffset = 1000;
    Store().companionState = 1;
    Store().streamingEnabled = 1;
    t0_ = r.current->startTick;
    for (uint32_t i = 0; i < 30; ++i)
      Append(t0_ + 10 * i, i % 6 == 0 ? 0 : static_cast<uint8_t>(0x10 | (i % 6)));
    r.freeItems = 0;
    return r;
  }
  // data[0] of each item in the stream buffer, and the time field of the first.
  std::vector<uint8_t> Sent(uint16_t* time = nullptr) const {
    std::vector<uint8_t> v;
    for (int at = 0; at < Store().streamFill; at += 12) v.push_back(Store().streamBuffer[at + 4]);
    if (time) *time = static_cast<uint16_t>(Store().streamBuffer[2] | Store().streamBuffer[3] << 8);
    return v;
  }
  uint32_t t0_ = 0;
};

TEST_F(StreamTest, UntriggeredStreamsSendTheNextBurstAtOrAfterTheWindowEnd) {
  Recorder& r = Fill();
  uint16_t time = 0;
  StreamStoredFrames(d_);
  const uint8_t b = static_cast<uint8_t>(t0_);
  EXPECT_EQ(Sent(&time), (std::vector<uint8_t>{b, uint8_t(b + 10), uint8_t(b + 20), uint8_t(b + 30),
                                               uint8_t(b + 40), uint8_t(b + 50)}));
  EXPECT_EQ(time, static_cast<uint16_t>(t0_));
  EXPECT_EQ(r.burstMarker, 0x7F);
  EXPECT_EQ(r.windowEnd, t0_ + 60 + 30);
  // The burst at +60 lies before the window end: the next call skips it and sends the one at
  // +120, every item stamped with the burst's time.
  Store().streamFill = 0;
  StreamStoredFrames(d_);
  const std::vector<uint8_t> second = Sent(&time);
  ASSERT_EQ(second.size(), 6u);
  EXPECT_EQ(second[0], static_cast<uint8_t>(t0_ + 120));
  EXPECT_EQ(time, static_cast<uint16_t>(t0_ + 120));
  EXPECT_EQ(r.burstMarker, 0x80);
  EXPECT_EQ(Store().streamBuffer[1] & 0x80, 0x80);
}

TEST_F(StreamTest, TriggeredStreamSendsBurstsInsideTheWindowWithTheirOwnTimes) {
  Recorder& r = Fill();
  ArmTriggeredStream(d_);
  EXPECT_EQ(r.armed, 1);
  EXPECT_EQ(r.countdown, 50);
  r.lastBurstTime = t0_;
  r.windowEnd = t0_ + 100;
  StreamStoredFrames(d_);
  // The burst at +0 lies in [last burst, window end) and is sent; it moves the window end to
  // +60, where the walk stops; the burst after the walk (+60) goes too: twelve items, the first
  // eight of them in one frame on port 1.
  ASSERT_EQ(Dev().port1Frames.size(), 1u);
  EXPECT_EQ(Sent().size(), 4u);
  const Bytes& f = Dev().port1Frames[0];
  const uint8_t* item6 = f.data() + 3 + 6 * 12;
  EXPECT_EQ(item6[4], static_cast<uint8_t>(t0_ + 60));
  EXPECT_EQ(item6[2] | item6[3] << 8, static_cast<uint16_t>(t0_ + 60));
  EXPECT_EQ(r.lastBurstTime, t0_ + 60);
  EXPECT_EQ(r.windowEnd, t0_ + 120 + 30);
  EXPECT_EQ(r.countdown, 50 - 12);
}

}  // namespace

/*
 * Keeps received frames with their times in a pool of blocks and replays bursts of them over the
 * companion link. A recorder gets a run of blocks from SetupRecorder, BindRecorder ties a
 * descriptor to it, and AppendFrame then fills the run as a ring. Two kinds of reader work on it:
 * the attach functions use the selected block held in gStore, while StreamStoredFrames walks the
 * ring with a ReadPosition and hands items to SendStoredItem. Streaming only rewinds until the
 * ring has been filled once since its reset.
 */
#include "recorder/FrameStore.h"

#include <cstring>

#include "frame/Device.h"
#include "hostlink/HostLink.h"

namespace yarrin {

namespace {

FrameStore gStore;

constexpr uint8_t kMarkerA = 0x7F;
constexpr uint8_t kMarkerB = 0x80;
constexpr uint8_t kTriggerCountdown = 50;

void ResetBlock(FrameBlock& b, uint32_t now) {
  b.streamReadIndex = 0;
  b.oldestIndex = 0;
  b.writeIndex = 0;
  b.hostReadIndex = 0;
  b.framesWaiting = 0;
  b.startTick = now;
  b.baseTick = now;
}

// Frame counter and burst number both have to be 0: 0x00 and 0x80 start a burst, 0x10 does not.
bool StartsBurst(const FrameItem& item) { return (item.sequence & 0x7F) == 0; }

// The reader's position: the binding's read block and that block's read index.
struct ReadPosition {
  Recorder& r;
  RecorderBinding& binding;
  FrameBlock& Block() const { return gStore.blocks[binding.readBlock % kStoreBlocks]; }
  FrameItem& Item() const { return Block().items[Block().streamReadIndex % kBlockItems]; }
  uint8_t Index() const { return Block().streamReadIndex; }
  uint32_t Time() const { return StoredTime(Block(), Item()); }
  uint32_t StoredTime(const FrameBlock& b, const FrameItem& item) const {
    // The block being written has no base tick yet: its times rest on its start tick.
    const uint32_t base = &b == r.current ? b.startTick : b.baseTick;
    return base + item.offset;
  }
  // Steps one item on and, at the end of a block, into the next block of the run: with firstBlock
  // 3 and endBlock 5, block 4 leads back to block 3 and counts a wrap. While the recorder is
  // armed, a step also lowers the countdown, and the step that finds it at 0 disarms the recorder.
  void Advance() const {
    FrameBlock& b = Block();
    if (++b.streamReadIndex >= kBlockItems) {
      b.streamReadIndex = 0;
      uint8_t next = static_cast<uint8_t>(binding.readBlock + 1);
      if (next >= r.endBlock) {
        next = r.firstBlock;
        ++r.readerWraps;
      }
      binding.readBlock = next;
      gStore.blocks[next].streamReadIndex = 0;
    }
    if (r.armed) {
      if (r.countdown == 0)
        r.armed = 0;
      else
        --r.countdown;
    }
  }
  uint32_t Limit() const {
    const FrameBlock& w = gStore.blocks[binding.writeBlock % kStoreBlocks];
    return StoredTime(w, w.items[w.writeIndex % kBlockItems]) + r.limitOffset;
  }
};

void Send(const ReadPosition& p, bool ownTime) {
  // Without ownTime the whole burst carries lastBurstTime, so the caller has to set that before
  // sending.
  const uint32_t t = ownTime ? p.Time() : p.r.lastBurstTime;
  SendStoredItem(p.r, p.Block(), p.Item(), static_cast<uint16_t>(t));
}

// Sends the burst starting at the read position; the read position ends on the first item after
// it. A burst never runs longer than the ring.
void SendBurst(const ReadPosition& p, bool ownTime) {
  Recorder& r = p.r;
  r.burstMarker = r.burstMarker == kMarkerA ? kMarkerB : kMarkerA;
  Send(p, ownTime);
  for (int n = 0; n < r.blockCount * kBlockItems; ++n) {
    p.Advance();
    // Ends as the time of the first item after the burst, from which the callers work out the next
    // window.
    r.windowEnd = p.Time();
    if (StartsBurst(p.Item())) break;
    Send(p, ownTime);
  }
}

bool WrapDone(const ReadPosition& p, uint8_t startIndex) {
  return p.r.readerWraps == p.r.blockCount && p.Index() == startIndex;
}

// Sends at most one burst per call, the first one found that starts at or after windowEnd. The
// window then moves on from the item behind the burst: with that item at 1000, step 200 and
// overlap 50, windowEnd becomes 1150.
void StreamUntriggered(const ReadPosition& p) {
  Recorder& r = p.r;
  const uint32_t limit = p.Limit();
  const uint8_t startIndex = p.Index();
  r.readerWraps = 1;
  // The wrap condition ends every walk; the bound only guards a ring whose reader started
  // outside it.
  for (int n = 0; n <= 2 * r.blockCount * kBlockItems && p.Time() < limit; ++n) {
    const FrameItem& item = p.Item();
    const uint32_t t = p.Time();
    if (StartsBurst(item) && t >= r.windowEnd) {
      r.lastBurstTime = t;
      SendBurst(p, false);
      r.windowEnd = r.windowEnd + r.step - r.overlap;
      return;
    }
    if (StartsBurst(item) && t < r.lastBurstTime) {
      // The times have jumped back, so the window is moved to this burst. The read position stays
      // on it, and the next call finds t >= windowEnd and can send it.
      r.lastBurstTime = r.windowEnd = t;
      return;
    }
    p.Advance();
    if (WrapDone(p, startIndex)) {
      r.windowEnd = r.windowEnd + r.step - r.overlap;
      return;
    }
  }
}

void StreamTriggered(const ReadPosition& p) {
  Recorder& r = p.r;
  const uint32_t limit = p.Limit();
  const uint8_t startIndex = p.Index();
  r.readerWraps = 1;
  bool wrapped = false;
  bool stop = false;
  for (int n = 0;
       n <= 2 * r.blockCount * kBlockItems && p.Time() < limit && !stop && !wrapped && r.armed == 1;
       ++n) {
    const uint32_t t = p.Time();
    if (!StartsBurst(p.Item())) {
      p.Advance();
      if (WrapDone(p, startIndex)) {
        r.windowEnd = r.windowEnd + r.step - r.overlap;
        wrapped = true;
      }
    } else if (t >= r.windowEnd) {
      r.lastBurstTime = t;
      stop = true;
    } else if (t < r.lastBurstTime) {
      // Unlike in the untriggered walk, this burst can go out in the same call: stop ends the loop
      // with the position unchanged, and the code behind the loop sends it.
      r.lastBurstTime = r.windowEnd = t;
      stop = true;
    } else {
      SendBurst(p, true);
      r.windowEnd -= r.overlap;
    }
  }
  // Tested again because the loop also ends at the limit, after a wrap or when the countdown in
  // Advance has cleared armed, and in those cases nothing more is sent.
  if (p.Time() < limit && !wrapped && r.armed == 1) {
    SendBurst(p, true);
    r.windowEnd = r.windowEnd + r.step - r.overlap;
  }
}

}  // namespace

FrameStore& Store() { return gStore; }

void ResetFrameStore() { gStore = FrameStore{}; }

// recordersUsed stays, so numbers already given out still name their recorders. With blockCount 0,
// the next SetupRecorder takes new blocks from the start of the pool.
void InitFrameStore() {
  for (FrameBlock& b : gStore.blocks) {
    b = FrameBlock{};
    b.ownerTag = 0;
  }
  gStore.poolCounter = 0;
  for (Recorder& r : gStore.recorders) {
    r.blockCount = 0;
    r.current = nullptr;
  }
  gStore.selected = nullptr;
  gStore.selectedBlock = nullptr;
}

uint8_t NewRecorder() {
  if (gStore.recordersUsed >= kRecorders) return 0;
  gStore.recorders[gStore.recordersUsed] = Recorder{};
  return ++gStore.recordersUsed;
}

Recorder* RecorderAt(uint8_t number) {
  if (number == 0 || number > gStore.recordersUsed) return nullptr;
  return &gStore.recorders[number - 1];
}

Recorder* RecorderOf(const MessageDescriptor& d) {
  return d.link ? RecorderAt(d.link->recorder) : nullptr;
}

// The mode byte packs its arguments: bus 1 and owner 3 give 1 | 2 | 24 = 0x1B. A recorder that
// already has blocks keeps its run and ignores blockCount; only its indexes, counts and ticks
// start again.
bool SetupRecorder(Recorder& r, uint8_t blockCount, uint8_t bus, uint8_t owner) {
  r.mode = static_cast<uint8_t>(1 | (bus & 3) << 1 | (owner & 0x1F) << 3);
  if (r.blockCount == 0 || r.current == nullptr) {
    // The pool is checked: a run past the 30th block is refused.
    if (blockCount == 0 || gStore.poolCounter + blockCount > kStoreBlocks) {
      r.blockCount = 0;
      r.current = nullptr;
      return false;
    }
    r.firstBlock = gStore.poolCounter;
    r.blockCount = blockCount;
    r.endBlock = static_cast<uint8_t>(r.firstBlock + blockCount);
    gStore.poolCounter = r.endBlock;
    r.current = &gStore.blocks[r.firstBlock];
    ResetRecorder(r);
    for (uint8_t i = r.firstBlock; i < r.endBlock; ++i) gStore.blocks[i].modeByte = r.mode;
  } else {
    r.current = &gStore.blocks[r.firstBlock];
    ResetRecorder(r);
  }
  r.freeItems = static_cast<uint16_t>(r.blockCount * kBlockItems);
  r.burstMarker = 0;
  r.setupTick = ReadTicks();
  for (uint8_t i = r.firstBlock; i < r.endBlock; ++i) gStore.blocks[i].ownerTag = r.mode;
  return true;
}

// Stored items stay in memory. Putting freeItems back to the full count makes StreamStoredFrames
// rewind until the ring has been filled again.
void ResetRecorder(Recorder& r) {
  r.lastTick = 0;
  r.storeWraps = 0;
  r.readerWraps = 0;
  r.started = 0;
  const uint32_t now = ReadTicks();
  for (uint8_t i = r.firstBlock; i < r.endBlock && i < kStoreBlocks; ++i)
    ResetBlock(gStore.blocks[i], now);
  r.freeItems = static_cast<uint16_t>(r.blockCount * kBlockItems);
}

// The first block's number is copied here, so SetupRecorder has to run before this.
void BindRecorder(MessageDescriptor& d, uint8_t recorderNumber) {
  if (!d.link) d.link = d.linkArea;
  d.link->recorder = recorderNumber;
  if (Recorder* r = RecorderAt(recorderNumber)) {
    d.link->writeBlock = r->firstBlock;
    d.link->readBlock = r->firstBlock;
  }
}

// The number stays 0 when no recorder is left. A refused set-up does not show in the result: the
// number comes back all the same.
uint8_t EnsureRecorder(uint8_t& number, uint8_t blocks, uint8_t bus, uint8_t owner) {
  if (!number) number = NewRecorder();
  if (Recorder* r = RecorderAt(number)) SetupRecorder(*r, blocks, bus, owner);
  return number;
}

FrameStoreEntry& SelectBinding(FrameStoreEntry (&entries)[5], uint8_t k) {
  const uint8_t i = k > 4 ? 4 : k;
  FrameStoreEntry& e = entries[i];
  e.receive.link = &e.receive.linkArea[i];
  e.transmit.link = &e.transmit.linkArea[i];
  return e;
}

void AppendFrame(MessageDescriptor& d) {
  Recorder* r = RecorderOf(d);
  if (!r || !r->current || !d.data) return;
  FrameBlock& b = *r->current;
  // While this recorder is selected, the count goes to the block selected at that time, even after
  // writing has moved on to another block, so FramesSinceAttach goes on counting.
  FrameBlock* counted = gStore.selected == r && gStore.selectedBlock ? gStore.selectedBlock : &b;
  ++counted->appendedSinceAttach;
  FrameItem& item = b.items[b.writeIndex % kBlockItems];
  b.writing = &item;
  std::memcpy(item.data, d.data, 8);
  item.object = d.objectByte;
  item.sequence = d.link->sequence++;
  r->lastTick = d.tick;
  item.offset = static_cast<uint16_t>(r->lastTick - b.startTick);
  if (r->freeItems) --r->freeItems;
  if (b.framesWaiting < kBlockItems) ++b.framesWaiting;
  if (++b.writeIndex >= kBlockItems) {
    uint8_t next = static_cast<uint8_t>(r->current - gStore.blocks + 1);
    if (next >= r->endBlock) {
      next = r->firstBlock;
      ++r->storeWraps;
    }
    d.link->writeBlock = next;
    // The full block keeps its start tick in baseTick, which readers use once current has moved
    // on. The next block starts at the tick of the frame just stored: if that came at 1250, a
    // frame at 1300 gets offset 50.
    b.baseTick = b.startTick;
    r->current = &gStore.blocks[next];
    r->current->startTick = r->lastTick;
    b.writeIndex = 0;
  }
}

uint8_t SelectRecorder(const MessageDescriptor& d) {
  Recorder* r = RecorderOf(d);
  gStore.selected = r;
  gStore.selectedBlock = r ? r->current : nullptr;
  return gStore.selectedBlock ? gStore.selectedBlock->writeIndex : 0;
}

// Both copies take the write index, so ReadAttachedItem begins at the slot the next frame goes
// into. Masking the counter also sets the burst number and marker bits to 0.
void AttachRecorder(MessageDescriptor& d, uint8_t counter) {
  const uint8_t w = SelectRecorder(d);
  if (!d.link) return;
  d.link->sequence = counter & 0x0F;
  FrameBlock* b = gStore.selectedBlock;
  if (!b) return;
  b->attachCopy[0] = b->attachCopy[1] = w;
  b->readerBinding = d.link;
  b->appendedSinceAttach = 0;
}

void ClearFrameCounter(MessageDescriptor& d) {
  if (d.link) d.link->sequence &= 0xF0;
}

// Only bits 4 to 6 move, modulo 8: 0x25 becomes 0x35 and 0x75 becomes 0x05.
void NextBurstNumber(MessageDescriptor& d) {
  if (!d.link) return;
  uint8_t& s = d.link->sequence;
  s = static_cast<uint8_t>((s & 0x8F) | ((((s >> 4) & 7) + 1) & 7) << 4);
}

// Hands out the item whether or not a frame has arrived there; FramesSinceAttach tells how many
// have. The pointer leads into the block itself, so a later append can change what it shows.
const FrameItem* ReadAttachedItem() {
  FrameBlock* b = gStore.selectedBlock;
  if (!b) return nullptr;
  const FrameItem* item = &b->items[b->attachCopy[1] % kBlockItems];
  if (++b->attachCopy[1] >= kBlockItems) b->attachCopy[1] = 0;
  return item;
}

uint8_t FramesSinceAttach() {
  return gStore.selectedBlock ? gStore.selectedBlock->appendedSinceAttach : 0;
}

uint8_t FramesWaiting(const FrameStoreEntry& e) {
  const Recorder* r = RecorderOf(e.receive);
  return r && r->current ? r->current->framesWaiting : 0;
}

// A block that is some recorder's current one is still being written and counts from startTick; a
// finished one counts from baseTick.
uint32_t StoredItemTime(const FrameBlock& b, const FrameItem& item) {
  for (const Recorder& r : gStore.recorders)
    if (r.current == &b) return b.startTick + item.offset;
  return b.baseTick + item.offset;
}

void StreamStoredFrames(MessageDescriptor& d) {
  Recorder* r = RecorderOf(d);
  if (!r || !r->current) return;
  gStore.reader = r;
  gStore.readerBinding = d.link;
  ReadPosition p{*r, *d.link};
  // AppendFrame brings freeItems to 0 once every slot has been written: after 60 frames for a ring
  // of two blocks.
  if (r->freeItems != 0) {
    // The ring has not been filled since its reset: rewind to the first block's oldest item.
    r->started = 1;
    d.link->readBlock = r->firstBlock;
    gStore.blocks[r->firstBlock].streamReadIndex = gStore.blocks[r->firstBlock].oldestIndex;
    r->windowEnd = 16;
    return;
  }
  if (r->armed == 1)
    StreamTriggered(p);
  else
    StreamUntriggered(p);
}

// Arming again restarts the countdown. From 50, fifty reader steps bring it to 0 and the next one
// clears armed.
void ArmTriggeredStream(MessageDescriptor& d) {
  Recorder* r = RecorderOf(d);
  if (!r) return;
  gStore.reader = r;
  gStore.readerBinding = d.link;
  r->armed = 1;
  r->countdown = kTriggerCountdown;
}

void SendStoredItem(const Recorder& r, const FrameBlock& b, const FrameItem& item, uint16_t time) {
  // While the link or streaming is off, the item is dropped, not kept for later.
  if (gStore.companionState != 1 || gStore.streamingEnabled != 1) return;
  uint8_t* out = gStore.streamBuffer + gStore.streamFill;
  out[0] = b.modeByte;
  out[1] = static_cast<uint8_t>((item.sequence & 0x7F) | (r.burstMarker == kMarkerB ? 0x80 : 0));
  out[2] = static_cast<uint8_t>(time);
  out[3] = static_cast<uint8_t>(time >> 8);
  std::memcpy(out + 4, item.data, 8);
  gStore.streamFill = static_cast<uint8_t>(gStore.streamFill + sizeof(FrameItem));
  // Seven items make 84 bytes and wait; the eighth makes 96, is sent with them and empties the
  // buffer, so its 100 bytes are not exceeded.
  if (gStore.streamFill > kStreamSendAbove) {
    CompanionRequest50(gStore.streamFill, gStore.streamBuffer);
    gStore.streamFill = 0;
  }
}

void ResetStreamOutput() {
  gStore.streamFill = 0;
  gStore.triggerRequest = 0;
}

}  // namespace yarrin

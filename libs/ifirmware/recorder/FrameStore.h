// The frame store: 30 blocks of 30 received frames with their arrival time, handed out in runs
// to recorders, each used as a ring. Every received frame of a bound descriptor is appended to
// its recorder; the request engines attach a reader before each request, the host reads the
// frames of entry 0 back, and the streaming operations send complete bursts in 96-byte frames
// over the second serial link.
#pragma once

#include <cstdint>

#include "adapters/Adapters.h"

namespace yarrin {

inline constexpr int kStoreBlocks = 30;
inline constexpr int kBlockItems = 30;
inline constexpr int kRecorders = 16;
inline constexpr int kStreamBufferSize = 100;
inline constexpr int kStreamSendAbove = 90;
inline constexpr uint8_t kStreamCode = 50;

struct FrameItem {
  uint8_t object = 0;    // the receiving object byte; the block's mode byte when streamed
  uint8_t sequence = 0;  // bits 0-3 frame counter, 4-6 burst number, 7 burst marker
  uint16_t offset = 0;   // ticks from the block's start tick
  uint8_t data[8] = {};
};

struct FrameBlock {
  uint8_t ownerTag = 0;
  uint32_t startTick = 0;
  uint32_t baseTick = 0;
  uint8_t streamReadIndex = 0;
  uint8_t oldestIndex = 0;
  uint8_t writeIndex = 0;
  uint8_t hostReadIndex = 0;
  uint8_t framesWaiting = 0;
  uint8_t modeByte = 0;
  uint8_t appendedSinceAttach = 0;
  RecorderBinding* readerBinding = nullptr;
  uint8_t attachCopy[2] = {};
  FrameItem* writing = nullptr;
  FrameItem items[kBlockItems];
};

struct Recorder {
  uint8_t mode = 0;  // bit 0 in use, bits 1-2 bus, bits 3-7 owner code
  uint8_t burstMarker = 0;
  uint32_t lastTick = 0;
  uint16_t step = 0;
  uint16_t overlap = 0;
  uint16_t limitOffset = 0;
  uint32_t windowEnd = 0;
  uint32_t lastBurstTime = 0;
  uint32_t setupTick = 0;
  uint16_t storeWraps = 0;
  uint16_t readerWraps = 0;
  uint16_t freeItems = 0;
  uint8_t started = 0;
  uint8_t armed = 0;
  uint8_t countdown = 0;
  uint8_t blockCount = 0;
  uint8_t firstBlock = 0;
  uint8_t endBlock = 0;
  FrameBlock* current = nullptr;
};

// A CAN conversation of a firmware part: its state byte (the record flag of a request channel)
// and its receive and transmit descriptors.
struct FrameStoreEntry {
  uint8_t state = 0;
  MessageDescriptor receive;
  MessageDescriptor transmit;
  uint8_t setUp = 0;  // both descriptors have their objects
};

struct FrameStore {
  FrameBlock blocks[kStoreBlocks];
  uint8_t poolCounter = 0;
  Recorder recorders[kRecorders];  // named by a binding's recorder number (1-based; 0 none)
  uint8_t recordersUsed = 0;
  // Selected recorder and block.
  Recorder* selected = nullptr;
  FrameBlock* selectedBlock = nullptr;
  // Reader state of a stream.
  Recorder* reader = nullptr;
  RecorderBinding* readerBinding = nullptr;
  // Stream output buffer.
  uint8_t streamBuffer[kStreamBufferSize] = {};
  uint8_t streamFill = 0;
  // Stand-ins the streaming reads: the companion link's state (1 enabled) and whether streaming
  // of received signals is enabled.
  uint8_t companionState = 0;
  uint8_t streamingEnabled = 0;
  uint8_t triggerRequest = 0;
};

FrameStore& Store();
// Empties every block and recorder (the library's load and tests).
void ResetFrameStore();

void InitFrameStore();
// A recorder number for a new recorder (1-based); 0 when every one is taken.
uint8_t NewRecorder();
Recorder* RecorderAt(uint8_t number);
// The recorder the descriptor's link names, or null.
Recorder* RecorderOf(const MessageDescriptor& d);
// False when the set-up would take blocks past the 30th: the recorder then stays without
// blocks, and stores and sends nothing.
bool SetupRecorder(Recorder& r, uint8_t blockCount, uint8_t bus, uint8_t owner);
void ResetRecorder(Recorder& r);
void BindRecorder(MessageDescriptor& d, uint8_t recorderNumber);
// The recorder named by number (a new one the first time) set up with its blocks; the number.
uint8_t EnsureRecorder(uint8_t& number, uint8_t blocks, uint8_t bus, uint8_t owner);
// Entry k of five (above 4 counts as 4) with both its descriptors' links on their binding k.
FrameStoreEntry& SelectBinding(FrameStoreEntry (&entries)[5], uint8_t k);

void AppendFrame(MessageDescriptor& d);
// The write index of the current block; 0 without a recorder.
uint8_t SelectRecorder(const MessageDescriptor& d);
void AttachRecorder(MessageDescriptor& d, uint8_t counter);
void ClearFrameCounter(MessageDescriptor& d);
void NextBurstNumber(MessageDescriptor& d);
// The next item from the second attach copy (wrapping within the block); null without one.
const FrameItem* ReadAttachedItem();
uint8_t FramesSinceAttach();
// Frames waiting in the current block of the entry's recorder; 0 without one.
uint8_t FramesWaiting(const FrameStoreEntry& e);

uint32_t StoredItemTime(const FrameBlock& b, const FrameItem& item);
void StreamStoredFrames(MessageDescriptor& reader);
void ArmTriggeredStream(MessageDescriptor& reader);
// Appends one item (12 bytes) to the stream output; above 90 bytes the buffer goes to the
// second serial link as one frame of code 50.
void SendStoredItem(const Recorder& r, const FrameBlock& b, const FrameItem& item, uint16_t time);
void ResetStreamOutput();

}  // namespace yarrin

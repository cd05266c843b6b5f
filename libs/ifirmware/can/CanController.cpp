/*
 * Keeps both controllers' registers, message objects and receive buffers in one shared CanState
 * and moves frames between them and the session's adapter. InitCanController prepares a
 * controller's objects, then the two set-up functions hand out an object and point the
 * descriptor's data into it. TransmitMessage and PollReceive work through that descriptor, and
 * WaitForMessage repeats the poll until a frame arrives or the shared timeout runs out. Poll
 * results are left in CanState, so a caller has to read them before the next poll.
 */
#include "can/CanController.h"

#include <cstring>

#include "frame/Device.h"
#include "frame/Session.h"
#include "hw/Registers.h"

namespace yarrin {

namespace {

CanState gCan;
AppendFrameHook gAppendFrame = nullptr;

constexpr uint8_t kControlInit = 0x01;
constexpr uint8_t kControlConfigure = 0x08;
constexpr uint8_t kControlSuspend = 0x10;

Reg ControlRegister(uint8_t controller) {
  return controller == 0 ? Reg::CanControlRegister0 : Reg::CanControlRegister1;
}

// Works on s.currentController, which InitCanController sets first. Object n starts at 16 * (n +
// 1), so object 0 is at offset 16 and object 14 ends at 255, leaving the first 16 bytes for the
// controller's own registers.
void InitMessageObjects() {
  CanState& s = gCan;
  uint8_t* block = s.block[s.currentController];
  for (uint8_t n = 0; n < kMessageObjects; ++n) {
    uint8_t* o = block + kObjectSize * (n + 1);
    std::memset(o + kObjArbitration, 0, 4);
    // Mode bit 0 becomes the extended-identifier bit: mode 0 gives 0x89, mode 1 gives 0x8D.
    // ConfigureObject later keeps that bit and packs the identifier by it.
    o[kObjConfiguration] =
        static_cast<uint8_t>(0x80 | kCfgTransmit | ((s.currentMode & 1) << 2) | kCfgInitialised);
  }
  std::memset(block, 0, 4);
  std::memset(block + 6, 0, 10);
  BitTimingFor(s.currentSelector, block[4], block[5]);
}

// Steps shared by both set-ups: the object number, or false when the controller has none left.
bool AllocateObject(uint8_t controller, uint8_t request, uint8_t& object) {
  uint8_t& next = gCan.nextFreeObject[controller];
  // Objects 0 and 1 are given out only when asked for by number, so the automatic hand-out starts
  // at 2 even after InitCanController has put the counter to 0.
  if (next < 2) next = 2;
  if (next > kLastObject) return false;
  // A request of 2 or more is no object number but means the next free one: 0xFF on a fresh
  // controller gives object 2, then 3.
  if (request <= 1) {
    object = request;
  } else {
    object = next++;
  }
  return true;
}

// With the byte order setting on, 0x7E8 is stored as 0xE8070000; the descriptor and the packed
// arbitration bytes both use the stored form.
uint32_t StoredIdentifier(uint32_t identifier) {
  return Library().identifierByteOrder ? __builtin_bswap32(identifier) : identifier;
}

void CommonDescriptor(MessageDescriptor& d, uint32_t identifier, uint8_t controller,
                      uint8_t object) {
  d.identifier = identifier;
  // Low nibble object, bit 4 controller: object 5 on controller 1 gives 0x15. ObjectNumber and
  // ControllerOf take it apart again.
  d.objectByte = static_cast<uint8_t>(object | (controller << 4));
  d.tick = 0;
  // Clearing bit 2 also drops kStatusStartReported, so a newly set up supervision message can log
  // its bus start again.
  d.status = static_cast<uint8_t>((d.status | kStatusActive) & ~0x06);
  d.link = d.linkArea;
}

// Needs objectByte and identifier from CommonDescriptor. For a receive object without the option
// bit, 0x8D becomes 0x85: the transmit bit goes, the extended bit stays.
void ConfigureObject(MessageDescriptor& d, bool transmit, uint8_t bit1) {
  uint8_t* o = MessageObject(ControllerOf(d), ObjectNumber(d));
  uint8_t cfg = o[kObjConfiguration];
  cfg = static_cast<uint8_t>(transmit ? (cfg | kCfgTransmit) : (cfg & ~kCfgTransmit));
  cfg = static_cast<uint8_t>((cfg & ~kCfgOptionBit1) | bit1);
  cfg = static_cast<uint8_t>((cfg & 0x0F) | 0x80);  // eight data bytes
  o[kObjConfiguration] = cfg;
  PackIdentifier(o, d.identifier, cfg & kCfgExtended);
  // The data pointer leads into gCan's register block, so an adapter's receive writes straight
  // into the message object that BufferFrame copies afterwards.
  d.data = o + kObjData;
}

ReceiveSlot& SlotOf(const MessageDescriptor& d) {
  return gCan.slots[ControllerOf(d)][ObjectNumber(d)];
}

// A frame that arrived on a buffered slot is kept as a copy of its message object, up to ten.
void BufferFrame(const MessageDescriptor& d) {
  ReceiveSlot& slot = SlotOf(d);
  if (slot.mode != 1 || !slot.buffer) return;
  // Reading does not make room: after ten frames new ones are dropped until the write position is
  // put back to 0, as ResetReceiveBuffer does.
  if (slot.writePosition >= kReceiveBufferFrames) return;
  std::memcpy(slot.buffer->frames[slot.writePosition],
              MessageObject(ControllerOf(d), ObjectNumber(d)), kObjectSize);
  ++slot.writePosition;
  slot.buffer->count = slot.writePosition;
}

}  // namespace

CanState& Can() { return gCan; }
// Assigns in place, so data pointers held by descriptors still lead into the block. The append
// hook is kept.
void ResetCanState() { gCan = CanState{}; }
void SetAppendFrameHook(AppendFrameHook hook) { gAppendFrame = hook; }

// Both indexes are brought into range: controller by its low bit, object modulo 15, so object 15
// lands on object 0.
uint8_t* MessageObject(uint8_t controller, uint8_t object) {
  return gCan.block[controller & 1] + kObjectSize * ((object % kMessageObjects) + 1);
}

bool ObjectIsExtended(const MessageDescriptor& d) {
  return MessageObject(ControllerOf(d), ObjectNumber(d))[kObjConfiguration] & kCfgExtended;
}

// Left-aligns the identifier. The 11-bit 0x7E1 gives FC 20 and leaves bytes 4 and 5 alone; the
// 29-bit 0x18DAF110 gives C6 D7 88 80.
void PackIdentifier(uint8_t* o, uint32_t id, bool extended) {
  if (extended) {
    o[2] = static_cast<uint8_t>(id >> 21);
    o[3] = static_cast<uint8_t>(id >> 13);
    o[4] = static_cast<uint8_t>(id >> 5);
    o[5] = static_cast<uint8_t>((id & 0x1F) << 3);
  } else {
    o[2] = static_cast<uint8_t>(id >> 3);
    o[3] = static_cast<uint8_t>((id & 0x07) << 5);
  }
}

void BitTimingFor(uint8_t selector, uint8_t& t0, uint8_t& t1) {
  switch (selector) {
    case 1:
      t0 = 0x01;
      t1 = 0x23;
      return;
    case 3:
      t0 = 0xC1;
      t1 = 0x34;
      return;
    default:
      t0 = 0x01;
      t1 = 0x49;
      return;
  }
}

void InitCanController(uint8_t controller, uint8_t selector, uint8_t mode) {
  CanState& s = gCan;
  s.currentSelector = selector;
  s.currentMode = mode;
  if (controller > 1) return;
  // Repeating the same settings must not touch the controller, since going on would restart the
  // object hand-out under descriptors already set up.
  if (s.lastSelector[controller] == selector && s.lastMode[controller] == mode) return;
  s.lastSelector[controller] = selector;
  s.lastMode[controller] = mode;
  s.nextFreeObject[controller] = 0;
  s.currentController = controller;
  ProtectedClearBits(ControlRegister(controller), kControlConfigure);
  InitMessageObjects();
  // The init bit is cleared last, once the objects and timing bytes are written.
  ProtectedClearBits(ControlRegister(controller), kControlInit);
}

bool SetupTransmitMessage(MessageDescriptor& d, uint32_t identifier, uint8_t controller,
                          uint8_t objectRequest) {
  controller &= 1;
  uint8_t object = 0;
  if (!AllocateObject(controller, objectRequest, object)) return false;
  CommonDescriptor(d, StoredIdentifier(identifier), controller, object);
  gCan.objectControl[controller][object] = kObjectOff;
  ConfigureObject(d, true, 0);
  return true;
}

bool SetupReceiveMessage(MessageDescriptor& d, uint32_t identifier, uint8_t controller,
                         uint8_t objectRequest, uint8_t options) {
  controller &= 1;
  // Five buffers and no more: a sixth buffered set-up is refused before anything changes.
  if ((options & kOptBuffered) && gCan.poolUsed >= kReceiveBufferPool) return false;
  uint8_t object = 0;
  if (!AllocateObject(controller, objectRequest, object)) return false;
  ReceiveSlot& slot = gCan.slots[controller][object];
  d.options = options;
  CommonDescriptor(d, StoredIdentifier(identifier), controller, object);
  // One value serves both controllers, so the latest receive set-up decides it.
  gCan.awaitedIdentifier = d.identifier;
  if (options & kOptClearSequence)
    for (RecorderBinding& b : d.linkArea) b.sequence = 0;
  if (options & kOptBuffered) {
    // Buffers are taken in order, and poolUsed goes down only when the tables or the whole state
    // are reset; setting up the same object again takes another buffer.
    slot.buffer = &gCan.pool[gCan.poolUsed++];
    *slot.buffer = ReceiveBuffer{};
    slot.mode = 1;
    slot.writePosition = 0;
    d.controlValue = kObjectArmedBuffered;
  } else {
    slot.mode = 0;
    slot.buffer = nullptr;
    d.controlValue = kObjectArmed;
  }
  ConfigureObject(d, false, (options & kOptConfigBit1) ? kCfgOptionBit1 : 0);
  // Without kOptArm the register keeps its earlier value until RearmMessageObject writes
  // controlValue.
  if (options & kOptArm) gCan.objectControl[controller][object] = d.controlValue;
  return true;
}

void TransmitMessage(MessageDescriptor& d) {
  if (const AdapterFamily* f = FamilyFor(Library().adapterInUse)) f->transmit(d);
  d.tick = ReadTicks();
}

void PollReceive(MessageDescriptor& d) {
  CanState& s = gCan;
  Device& dev = Dev();
  // Saved before the adapter's receive can put a new tick into the descriptor.
  s.polledTick = d.tick;
  dev.activityStamp[0] = d.tick;
  // The flag is cleared here and set again only if the adapter delivers, so the append hook runs
  // only for a frame received in this poll.
  d.options &= static_cast<uint8_t>(~kOptClearSequence);
  const uint8_t c = ControllerOf(d);
  const uint8_t n = ObjectNumber(d);
  const AdapterFamily* f = FamilyFor(Library().adapterInUse);
  if (f && f->receive(d) == 1) {
    d.options |= kOptClearSequence;
    WriteObjectControl(c, n, kObjectArrived);
    dev.activityFlag[0] = 1;
    BufferFrame(d);
  }
  s.lastPollReceived = ReadObjectControl(c, n, 0x01);
  if (s.lastPollReceived == 1) {
    if ((d.options & kOptClearSequence) && gAppendFrame) gAppendFrame(d);
    // Neither armed value, 0x80 or 0xA0, has bit 0 set, so re-arming also removes the arrived mark
    // and the next poll does not report the same frame again.
    WriteObjectControl(c, n, d.controlValue);
    s.frameArrived = 1;
  }
}

// The caller sets receiveTimeoutTicks first. One poll comes before the time check, so even a
// timeout of 0 looks once. Unsigned subtraction survives a counter wrap: from 0xFFFFFFF0 to 0x10
// is 0x20 ticks.
uint8_t WaitForMessage(MessageDescriptor& d) {
  const uint32_t start = ReadTicks();
  Dev().nowTicks = start;
  d.tick = start;
  PollReceive(d);
  while (gCan.lastPollReceived != 1) {
    if (ReadTicks() - start >= gCan.receiveTimeoutTicks) break;
    IdleTurn();
    PollReceive(d);
  }
  return gCan.lastPollReceived;
}

void DisableMessageObject(const MessageDescriptor& d) {
  WriteObjectControl(ControllerOf(d), ObjectNumber(d), kObjectOff);
}

void RearmMessageObject(const MessageDescriptor& d) {
  WriteObjectControl(ControllerOf(d), ObjectNumber(d), d.controlValue);
}

uint32_t TicksSinceMessage(const MessageDescriptor& d) { return ReadTicks() - d.tick; }

void ResetReceiveBuffer(const MessageDescriptor& d) {
  ReceiveSlot& slot = SlotOf(d);
  if (slot.mode != 1 || !slot.buffer) return;
  slot.writePosition = 0;
  slot.buffer->readIndex = 0;
  slot.buffer->count = 0;
}

uint8_t ReceivedFrameCount(const MessageDescriptor& d) {
  const ReceiveSlot& slot = SlotOf(d);
  return slot.mode == 1 && slot.buffer ? slot.buffer->count : 0;
}

// Returns a pointer into the pool, not a copy for the caller; its bytes can be overwritten once
// the buffer is reset and fills again.
const uint8_t* NextReceivedFrame(const MessageDescriptor& d) {
  ReceiveSlot& slot = SlotOf(d);
  if (slot.mode != 1 || !slot.buffer) return nullptr;
  ReceiveBuffer& b = *slot.buffer;
  if (b.readIndex >= b.count || b.readIndex >= kReceiveBufferFrames) return nullptr;
  return b.frames[b.readIndex++];
}

uint8_t ReadObjectControl(uint8_t controller, uint8_t object, uint8_t mask) {
  // An object nibble can be 15, one past the control table; such a read gives 0 and such a write
  // is ignored.
  if (controller > 1 || object > kLastObject) return 0;
  return gCan.objectControl[controller][object] & mask;
}

void WriteObjectControl(uint8_t controller, uint8_t object, uint8_t value) {
  if (controller > 1 || object > kLastObject) return;
  gCan.objectControl[controller][object] = value;
}

void ResetCanTables() {
  CanState& s = gCan;
  for (ReceiveBuffer& b : s.pool) b = ReceiveBuffer{};
  s.poolUsed = 0;
  for (int c = 0; c < kControllers; ++c) {
    // 0xFF makes the next InitCanController with ordinary settings run in full instead of taking
    // its early return.
    s.lastSelector[c] = 0xFF;
    s.lastMode[c] = 0xFF;
    for (ReceiveSlot& slot : s.slots[c]) slot = ReceiveSlot{};
    s.nextFreeObject[c] = 2;
  }
}

void SuspendControllers() {
  ProtectedSetBits(Reg::CanControlRegister0, kControlSuspend);
  ProtectedSetBits(Reg::CanControlRegister1, kControlSuspend);
}

void ResumeControllers() {
  ProtectedClearBits(Reg::CanControlRegister0, kControlSuspend);
  ProtectedClearBits(Reg::CanControlRegister1, kControlSuspend);
}

}  // namespace yarrin

// The device's two on-chip CAN controllers as the firmware sees them: a 256-byte register block
// per controller with fifteen message objects, an object control register per object, identifier
// packing, initialisation by bit-rate selector, the hand-out of message objects, transmit,
// receive poll and wait, and the buffered receive slots. Frames travel through the PC CAN adapter
// of the session (adapters/Adapters.h).
#pragma once

#include <cstdint>

#include "adapters/Adapters.h"

namespace yarrin {

inline constexpr int kControllers = 2;
inline constexpr int kMessageObjects = 15;
inline constexpr int kObjectSize = 16;
inline constexpr int kRegisterBlockSize = 256;
inline constexpr int kReceiveBufferFrames = 10;
inline constexpr int kReceiveBufferPool = 5;
inline constexpr uint8_t kLastObject = 14;

// Object control register values.
inline constexpr uint8_t kObjectOff = 0x00;
inline constexpr uint8_t kObjectArrived = 0x01;
inline constexpr uint8_t kObjectArmed = 0x80;
inline constexpr uint8_t kObjectArmedBuffered = 0xA0;

// Offsets inside a message object.
inline constexpr int kObjArbitration = 2;
inline constexpr int kObjConfiguration = 6;
inline constexpr int kObjData = 7;
// Configuration byte bits.
inline constexpr uint8_t kCfgTransmit = 0x08;
inline constexpr uint8_t kCfgExtended = 0x04;
inline constexpr uint8_t kCfgOptionBit1 = 0x02;
inline constexpr uint8_t kCfgInitialised = 0x01;

// Receive set-up options.
inline constexpr uint8_t kOptClearSequence = 0x01;  // reused by a poll: a frame was delivered
inline constexpr uint8_t kOptConfigBit1 = 0x02;
inline constexpr uint8_t kOptArm = 0x04;
inline constexpr uint8_t kOptBuffered = 0x08;

// Descriptor status bits.
inline constexpr uint8_t kStatusActive = 0x01;
inline constexpr uint8_t kStatusStartReported = 0x04;

struct ReceiveBuffer {
  uint8_t readIndex = 0;
  uint8_t count = 0;
  uint8_t frames[kReceiveBufferFrames][kObjectSize] = {};
};

struct ReceiveSlot {
  uint8_t mode = 0;           // 1 buffered, 0 not
  uint8_t writePosition = 0;  // next frame of the buffer to fill
  ReceiveBuffer* buffer = nullptr;
};

struct CanState {
  uint8_t block[kControllers][kRegisterBlockSize] = {};
  uint8_t objectControl[kControllers][kMessageObjects] = {};
  uint8_t lastSelector[kControllers] = {0xFF, 0xFF};
  uint8_t lastMode[kControllers] = {0xFF, 0xFF};
  uint8_t nextFreeObject[kControllers] = {};
  uint8_t currentController = 0;
  uint8_t currentSelector = 0;
  uint8_t currentMode = 0;
  ReceiveSlot slots[kControllers][16] = {};
  ReceiveBuffer pool[kReceiveBufferPool] = {};
  uint8_t poolUsed = 0;
  // Shared results.
  uint8_t lastPollReceived = 0;
  uint32_t polledTick = 0;  // the polled descriptor's tick as it stood when the last poll began
  uint8_t frameArrived = 0;
  uint32_t awaitedIdentifier = 0;
  uint16_t receiveTimeoutTicks = 0;
};

CanState& Can();
// Power-on state (tests and the library's load).
void ResetCanState();

// The frame store's append of a received frame; empty until the frame store fills it.
using AppendFrameHook = void (*)(MessageDescriptor& descriptor);
void SetAppendFrameHook(AppendFrameHook hook);

uint8_t* MessageObject(uint8_t controller, uint8_t object);
inline uint8_t ObjectNumber(const MessageDescriptor& d) { return d.objectByte & 0x0F; }
inline uint8_t ControllerOf(const MessageDescriptor& d) { return (d.objectByte >> 4) & 1; }
// Whether the descriptor's object carries a 29-bit identifier (its configuration bit 2).
bool ObjectIsExtended(const MessageDescriptor& d);

// Arbitration bytes 2-5 of an object from an identifier (29-bit or 11-bit packing).
void PackIdentifier(uint8_t* object, uint32_t identifier, bool extended);
// Bit timing bytes of a selector: 1 -> 01 23, 3 -> C1 34, any other -> 01 49.
void BitTimingFor(uint8_t selector, uint8_t& timing0, uint8_t& timing1);

void InitCanController(uint8_t controller, uint8_t selector, uint8_t mode);
// Both return false (descriptor unchanged) when the set-up is refused.
bool SetupTransmitMessage(MessageDescriptor& d, uint32_t identifier, uint8_t controller,
                          uint8_t objectRequest);
bool SetupReceiveMessage(MessageDescriptor& d, uint32_t identifier, uint8_t controller,
                         uint8_t objectRequest, uint8_t options);
void TransmitMessage(MessageDescriptor& d);
void PollReceive(MessageDescriptor& d);
uint8_t WaitForMessage(MessageDescriptor& d);
void DisableMessageObject(const MessageDescriptor& d);
void RearmMessageObject(const MessageDescriptor& d);
uint32_t TicksSinceMessage(const MessageDescriptor& d);

void ResetReceiveBuffer(const MessageDescriptor& d);
uint8_t ReceivedFrameCount(const MessageDescriptor& d);
// The next buffered frame (a copy of its message object) or null when none is left.
const uint8_t* NextReceivedFrame(const MessageDescriptor& d);

uint8_t ReadObjectControl(uint8_t controller, uint8_t object, uint8_t mask);
void WriteObjectControl(uint8_t controller, uint8_t object, uint8_t value);

void ResetCanTables();
void SuspendControllers();
void ResumeControllers();

}  // namespace yarrin

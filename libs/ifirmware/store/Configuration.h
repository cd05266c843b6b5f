// The measurement configuration the host stores on page 7, its loader into the run-time
// configuration, the reset and erase of it, the session contexts' start-up and request channel,
// and the signal layout routines.
//
// Stored format (all counts single bytes; "word" reads are the paged memory's word read, which
// gives 1 and consumes nothing): start tag 0x0A; two root words; header (tag, 118 checked bytes);
// CAN settings (tag; e1 <= 2 controller entries of tag + 7 checked bytes; e2 <= 1 and e3 <= 1
// entries of tag + 6); channel count 1 or 2; per channel: tag, 30 skipped, the channel body (may
// be absent: tag 0x0E) with its channel part (diagnostic, address and trailer blocks, each may be
// absent) and measurement lists, then the channel's selector, which must name a controller entry;
// the tail (may be absent).
#pragma once

#include <cstdint>

namespace yarrin {

inline constexpr uint8_t kTagPresent = 0x0A;
inline constexpr uint8_t kTagAbsent = 0x0E;
inline constexpr uint8_t kConfigurationPage = 7;

inline constexpr int kList1Entries = 24;
inline constexpr int kList2Entries = 9;
inline constexpr int kList3Entries = 9;
inline constexpr int kList4Entries = 4;
inline constexpr int kSignalSlotSize = 20;

struct SignalSlot {
  uint8_t bytes[kSignalSlotSize] = {};
};
struct List1Entry {
  uint8_t head[8] = {};
  SignalSlot slots[4];
};
struct List2Entry {
  uint8_t head[12] = {};
  SignalSlot slot;
};
struct List3Entry {
  uint32_t value = 0;
  uint8_t signals = 0;
  SignalSlot slot;
};
struct List4Entry {
  uint8_t head[28] = {};
  SignalSlot slots[4];
};
template <class Entry, int N>
struct MeasurementList {
  uint16_t wordA = 0, wordB = 0;
  uint8_t stored = 0;   // entries kept
  uint8_t enabled = 0;  // of them, the enabled ones
  Entry entries[N];
};

// One channel of the run-time configuration (a session context's stored part).
struct ChannelConfiguration {
  uint8_t diagnosticBlock[32] = {};  // byte 30 holds the count of values
  uint32_t values[5] = {};
  uint8_t addressBlock[16] = {};
  uint8_t addressCount = 0;
  uint8_t addressEntries[3][2] = {};
  MeasurementList<List1Entry, kList1Entries> list1;
  MeasurementList<List2Entry, kList2Entries> list2;
  MeasurementList<List3Entry, kList3Entries> list3;
  MeasurementList<List4Entry, kList4Entries> list4;
  uint8_t list1Active = 0, list2Active = 0, list4Active = 0;
  uint8_t selector = 0;
  uint8_t matched = 0;       // the selector named a controller entry
  uint8_t matchedEntry = 0;  // the last one it named
  uint8_t requestArea[8] = {};
};

struct TailRecord {
  uint8_t count = 0;
  uint8_t entries[9][24] = {};
  uint8_t secondCount = 0;
  uint8_t secondEntries[4][5] = {};
  uint8_t kept[2] = {};
};

struct RunTimeConfiguration {
  uint16_t wordA = 0, wordB = 0;
  uint8_t channelCount = 0;
  // CAN settings: the controller entries (selector, identifier mode, three bytes, controller
  // number, channel selector) with their count, and the two further entries.
  uint8_t controllerCount = 0;
  uint8_t controllerValid[2] = {};
  uint8_t controller[2][7] = {};
  uint8_t secondCount = 0, thirdCount = 0;
  uint8_t second[6] = {}, third[6] = {};
  ChannelConfiguration channel[2];
  uint8_t currentContext = 0;
  TailRecord tail;
};

RunTimeConfiguration& Configuration();

void LoadStoredConfiguration();
// The parse of page 7 from address 0 after the start tag (the root); false at the first failure.
bool ParseStoredRoot();
void ResetConfiguration();
void EraseStoredConfiguration();
void ClearSessionContext(uint8_t context);
// What the stored-configuration unit adds to the start-up's session contexts.
void InitSessionContextsRest();
// Makes request channel n current; returns n.
uint8_t SelectRequestChannel(uint8_t n);

// Runs step once per session context (0, then 1), each made current, then channel 0 again;
// onlyEnabled skips a context whose channel was not loaded.
using ContextStep = void (*)(uint8_t context);
void ForBothContexts(ContextStep step, bool onlyEnabled);
// The measurement polling's steps per context; empty until that unit fills them.
struct ContextSteps {
  ContextStep start = nullptr;
  ContextStep restart = nullptr;
  ContextStep requests = nullptr;
  ContextStep clearLists = nullptr;  // the run-mode part of ClearSessionContext
};
ContextSteps& ContextHooks();
void StartContextLists();
void RestartContextLists();

// A signal's span from its start bit (byte 2) and length (byte 3): start byte into byte 0, the
// bytes it touches into byte 1, the spare bits into byte 4.
void ByteSpan(uint8_t* descriptor);
uint32_t MaskLowBits(uint8_t n, uint32_t value);

}  // namespace yarrin

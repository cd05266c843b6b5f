// Received signals and triggers: named values cut out of measurement answer frames into a table
// of received signals, and a few trigger rules over those values that switch the streaming of
// recorded frames or raise a one-shot request. The tables are filled before a measurement starts
// (nothing in the library loads them); this unit reads their configured fields and writes only
// their runtime fields.
#pragma once

#include <cstdint>

namespace yarrin {

inline constexpr int kMaxSignals = 60;
inline constexpr int kMaxConditions = 10;
inline constexpr int kMaxRules = 3;

// 16 bytes in the layout of an element record: 0-1 signal key, 2-3 request key, 4 start byte
// (bits 0-2) and frame number (bits 3-7), 7 right shift, 8 width in bits, 9 bits 1-4 second
// start part, 10 length in bytes, 12-15 value (most significant byte first).
struct ReceivedSignal {
  uint8_t bytes[16] = {};
  uint16_t Key() const { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }
  uint16_t RequestKey() const { return static_cast<uint16_t>(bytes[2] << 8 | bytes[3]); }
  uint8_t FrameNumber() const { return bytes[4] >> 3; }
  uint32_t Value() const;
  void SetValue(uint32_t v);
};

struct TriggerCondition {
  // Configured.
  uint8_t number = 0;
  uint16_t firstKey = 0;
  uint32_t constant = 0;   // with compareConstant
  uint16_t secondKey = 0;  // without it
  uint8_t compareConstant = 0;
  uint8_t op = 0;  // 1 equal, 2 first greater, 3 first less
  // Runtime.
  int8_t first = -1;  // signal index of each value
  int8_t second = -1;
  uint8_t disabled = 0;
  uint8_t result = 0;
};

struct TriggerRule {
  uint8_t firstCondition = 0;  // condition numbers, 0 none
  uint8_t secondCondition = 0;
  uint8_t action = 0;       // 0 streaming off, 1 on, 2 and 3 one-shot request
  uint8_t combination = 0;  // 0 first alone, 1 both, 2 either
  // Runtime.
  int8_t first = -1;  // condition indexes
  int8_t second = -1;
  uint8_t disabled = 0;
  uint8_t state = 0;
};

struct SignalTables {
  ReceivedSignal signals[kMaxSignals];
  uint8_t signalCount = 0;
  TriggerCondition conditions[kMaxConditions];
  uint8_t conditionCount = 0;
  TriggerRule rules[kMaxRules];
  uint8_t ruleCount = 0;
  int current = -1;  // the current signal
  uint8_t oneShotLatch = 0;
  uint8_t marker[4] = {};  // what a missing key reads
};

SignalTables& Signals();
void ResetSignals();

bool FindSignalByKey(uint16_t key);
bool FindSignalForFrame(uint8_t frame, uint16_t requestKey);
bool FindNextSignalForFrame(uint8_t frame, uint16_t requestKey);
// Cuts the current signal out of a frame window of n bytes (8, or 15 across two frames). A span
// outside the window or a length outside 1-4 changes nothing.
void ExtractSignal(const uint8_t* frame, uint8_t n);
uint8_t ExtractSignals(uint16_t requestKey);
uint8_t ExtractSignalsSpanning(uint16_t requestKey);

void ResolveTriggers();
void EvaluateTriggers();

// The device's data addresses of the signal values: the table from kSignalSpace (16 bytes per
// entry, the value at bytes 12-15), the marker word after it.
inline constexpr uint32_t kSignalSpace = 0x1000;
inline constexpr uint32_t kSignalMarkerAddress = kSignalSpace + kMaxSignals * 16;
// The address of the value of the first signal with the key; without one the marker (00 00 12 34).
uint32_t FindSignalValue(uint16_t key);
// The device byte at an address of that space; 0 anywhere else (the device's own data memory is
// not modelled, and no host memory is ever read through it).
uint8_t DeviceDataByte(uint32_t address);

}  // namespace yarrin

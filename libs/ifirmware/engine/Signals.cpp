/*
 * Cuts values out of recorded frames into a fixed table of signals and runs trigger rules over
 * those values. The extraction functions pair each frame's position with the signals that carry
 * the same request key and frame number, and ExtractSignal writes the result into the signal's own
 * bytes. ResolveTriggers has to run before EvaluateTriggers, and again after the tables change,
 * because evaluation works with the indexes it stored. The lookups share one current index, so a
 * search by key also moves the signal that ExtractSignal would write.
 */
#include "engine/Signals.h"

#include <algorithm>

#include "frame/Device.h"
#include "hw/Registers.h"
#include "recorder/FrameStore.h"
#include "store/Records.h"

namespace yarrin {

namespace {

SignalTables gSignals;
constexpr uint32_t kMarkerValue = 0x1234;

// Both values compare as unsigned, so one with the top bit set counts as large. An unknown
// operator is false, not an error.
bool Compare(uint8_t op, uint32_t a, uint32_t b) {
  switch (op) {
    case 1:
      return a == b;
    case 2:
      return a > b;
    case 3:
      return a < b;
    default:
      return false;
  }
}

int FindCondition(uint8_t number) {
  int found = -1;  // the last condition with the number wins
  for (int i = 0; i < gSignals.conditionCount && i < kMaxConditions; ++i)
    if (gSignals.conditions[i].number == number) found = i;
  return found;
}

int SignalCount() { return std::min<int>(gSignals.signalCount, kMaxSignals); }

// Each frame is read and its window built before the signal search, so the reading position
// advances even for frames no signal wants. The result is 1 once a signal matched, even if
// ExtractSignal then rejected its span.
template <class WindowOf>
uint8_t ExtractEach(uint16_t requestKey, WindowOf windowOf) {
  const uint8_t frames = FramesSinceAttach();
  uint8_t any = 0;
  for (uint8_t i = 0; i < frames; ++i) {
    const FrameItem* item = ReadAttachedItem();
    if (!item) break;
    uint8_t window[15];
    const uint8_t n = windowOf(*item, i, frames, window);
    if (!FindSignalForFrame(i, requestKey)) continue;
    do {
      ExtractSignal(window, n);
      any = 1;
    } while (FindNextSignalForFrame(i, requestKey));
  }
  return any;
}

}  // namespace

uint32_t ReceivedSignal::Value() const {
  return static_cast<uint32_t>(bytes[12]) << 24 | static_cast<uint32_t>(bytes[13]) << 16 |
         static_cast<uint32_t>(bytes[14]) << 8 | bytes[15];
}
void ReceivedSignal::SetValue(uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

SignalTables& Signals() { return gSignals; }
void ResetSignals() { gSignals = SignalTables{}; }

// The first match wins, and a miss leaves the current index where it was, so callers must check
// the result before using it.
bool FindSignalByKey(uint16_t key) {
  for (int i = 0; i < SignalCount(); ++i)
    if (gSignals.signals[i].Key() == key) {
      gSignals.current = i;
      return true;
    }
  return false;
}

bool FindSignalForFrame(uint8_t frame, uint16_t requestKey) {
  gSignals.current = -1;
  return FindNextSignalForFrame(frame, requestKey);
}

bool FindNextSignalForFrame(uint8_t frame, uint16_t requestKey) {
  for (int i = gSignals.current + 1; i < SignalCount(); ++i) {
    const ReceivedSignal& s = gSignals.signals[i];
    if (s.RequestKey() == requestKey && s.FrameNumber() == frame) {
      gSignals.current = i;
      return true;
    }
  }
  return false;
}

void ExtractSignal(const uint8_t* frame, uint8_t n) {
  if (gSignals.current < 0) return;
  ReceivedSignal& s = gSignals.signals[gSignals.current];
  // The two start parts can add up to 22, beyond even the 15-byte window, which is why the span is
  // checked before any copy.
  const uint8_t start = static_cast<uint8_t>((s.bytes[4] & 7) + ((s.bytes[9] >> 1) & 0x0F));
  const uint8_t length = s.bytes[10];
  if (length < 1 || length > 4 || start + length > n) return;
  // The bytes land right-aligned in the value: start 3 and length 2 put frame bytes 3 and 4 into
  // bytes 14 and 15. Value bytes in front of them are not written and enter the shift below as
  // they stand.
  for (uint8_t i = 0; i < length; ++i) s.bytes[16 - length + i] = frame[start + i];
  uint32_t v = s.Value();
  if (s.bytes[7] != 0) v = ArithShiftRight(v, s.bytes[7]);
  if (s.bytes[8] != 0) {
    // A width of 0 skips the mask. The cap at 32 keeps the shift count from going below zero; a
    // width of 12 gives a count of 20.
    const uint8_t width = std::min<uint8_t>(s.bytes[8], 32);
    v &= ArithShiftRight(0xFFFFFFFFu, static_cast<uint8_t>(32 - width));
  }
  s.SetValue(v);
}

uint8_t ExtractSignals(uint16_t requestKey) {
  return ExtractEach(requestKey, [](const FrameItem& item, uint8_t, uint8_t, uint8_t* w) {
    std::copy(item.data, item.data + 8, w);
    return uint8_t{8};
  });
}

uint8_t ExtractSignalsSpanning(uint16_t requestKey) {
  FrameBlock* b = Store().selectedBlock;
  return ExtractEach(requestKey, [b](const FrameItem& item, uint8_t i, uint8_t frames, uint8_t* w) {
    std::copy(item.data, item.data + 8, w);
    // Bytes 1-7 of the next frame (of the same frame for the last one).
    const FrameItem* next = &item;
    // Looks at the following item without reading it, so the loop still gets it as its own frame.
    // Byte 0 of that frame is left out: a value at start 7 with length 4 takes byte 7 of this
    // frame and bytes 1 to 3 of the next.
    if (b && i + 1 < frames) next = &b->items[b->attachCopy[1] % kBlockItems];
    std::copy(next->data + 1, next->data + 8, w + 8);
    return uint8_t{15};
  });
}

void ResolveTriggers() {
  SignalTables& t = gSignals;
  for (int i = 0; i < t.conditionCount && i < kMaxConditions; ++i) {
    TriggerCondition& c = t.conditions[i];
    // A condition whose signal is missing keeps result 0. Rules can still name it, and they see it
    // as false.
    c.disabled = 0;
    c.result = 0;
    c.first = c.second = -1;
    if (FindSignalByKey(c.firstKey))
      c.first = static_cast<int8_t>(t.current);
    else
      c.disabled = 1;
    if (!c.compareConstant) {
      if (FindSignalByKey(c.secondKey))
        c.second = static_cast<int8_t>(t.current);
      else
        c.disabled = 1;
    }
  }
  t.oneShotLatch = 0;
  // Streaming starts switched on in both copies of the flag; the rules below may turn it off.
  Dev().streamingEnabled = 1;
  Store().streamingEnabled = 1;
  for (int i = 0; i < t.ruleCount && i < kMaxRules; ++i) {
    TriggerRule& r = t.rules[i];
    r.state = 0;
    r.first = r.second = -1;
    if (r.firstCondition == 0 && r.secondCondition == 0) {
      r.disabled = 1;
      continue;
    }
    r.disabled = 0;
    if (r.firstCondition) {
      r.first = static_cast<int8_t>(FindCondition(r.firstCondition));
      if (r.first < 0) r.disabled = 1;
    }
    if (r.secondCondition) {
      r.second = static_cast<int8_t>(FindCondition(r.secondCondition));
      if (r.second < 0) r.disabled = 1;
    }
    // Also reached by a rule just disabled for an unknown condition number; only a rule with both
    // numbers 0 has left the loop by now.
    if (r.action == 1) {
      Dev().streamingEnabled = 0;  // streaming waits for the rule
      Store().streamingEnabled = 0;
    } else if (r.action == 2 || r.action == 3) {
      t.oneShotLatch = 0;
    }
  }
}

// Conditions are worked out first, then the rules in table order, so when several true rules set
// streaming the last one decides.
void EvaluateTriggers() {
  SignalTables& t = gSignals;
  for (int i = 0; i < t.conditionCount && i < kMaxConditions; ++i) {
    TriggerCondition& c = t.conditions[i];
    if (c.disabled || c.first < 0) continue;
    const uint32_t a = t.signals[c.first].Value();
    const uint32_t b =
        c.compareConstant ? c.constant : (c.second >= 0 ? t.signals[c.second].Value() : 0);
    c.result = Compare(c.op, a, b) ? 1 : 0;
  }
  auto result = [&](int8_t index) -> uint8_t {
    // An absent condition counts as false, so a "both" rule with only one condition never becomes
    // true.
    return index >= 0 ? t.conditions[index].result : 0;
  };
  for (int i = 0; i < t.ruleCount && i < kMaxRules; ++i) {
    TriggerRule& r = t.rules[i];
    if (r.disabled) continue;
    switch (r.combination) {
      case 0:
        r.state = result(r.first);
        break;
      case 1:
        r.state = result(r.first) == 1 && result(r.second) == 1 ? 1 : 0;
        break;
      case 2:
        r.state = result(r.first) == 1 || result(r.second) == 1 ? 1 : 0;
        break;
      default:
        break;
    }
    const bool oneShot = r.action == 2 || r.action == 3;
    if (r.state == 1) {
      if (r.action == 0 || r.action == 1) {
        // The action number doubles as the flag value, 0 off and 1 on. When the rule turns false
        // again nothing is undone.
        Dev().streamingEnabled = r.action;
        Store().streamingEnabled = r.action;
      } else if (oneShot && t.oneShotLatch == 0) {
        // The latch limits a rule that stays true to one request. It is shared by the one-shot
        // rules, and a false one clears it.
        Records().triggerRequest = 1;
        Store().triggerRequest = 1;
        t.oneShotLatch = 1;
      }
    } else if (oneShot) {
      t.oneShotLatch = 0;
    }
  }
}

uint32_t FindSignalValue(uint16_t key) {
  // Signal 2 gives 0x1000 + 32 + 12 = 0x102C, the first byte of its value.
  if (FindSignalByKey(key)) return kSignalSpace + gSignals.current * 16 + 12;
  const uint8_t m[4] = {0, 0, static_cast<uint8_t>(kMarkerValue >> 8),
                        static_cast<uint8_t>(kMarkerValue)};
  std::copy(m, m + 4, gSignals.marker);
  return kSignalMarkerAddress;
}

uint8_t DeviceDataByte(uint32_t address) {
  // The reverse of that address: 0x102C lies 44 bytes in, which is signal 2, byte 12. The upper
  // bound keeps the index at 59 or less.
  if (address >= kSignalSpace && address < kSignalMarkerAddress) {
    const uint32_t at = address - kSignalSpace;
    return gSignals.signals[at / 16].bytes[at % 16];
  }
  if (address >= kSignalMarkerAddress && address < kSignalMarkerAddress + 4)
    return gSignals.marker[address - kSignalMarkerAddress];
  return 0;
}

}  // namespace yarrin

// Received signals cut out of recorded answer frames, the trigger rules over them, and the
// secondary request slots that record those frames.
#include <gtest/gtest.h>

#include "FirmwareFixture.h"
#include "can/CanController.h"
#include "engine/SecondarySlots.h"
#include "engine/Signals.h"
#include "recorder/FrameStore.h"
#include "store/Configuration.h"
#include "store/Records.h"

namespace {

using namespace yarrin;
using yarrintest::Bytes;

// A recorder of one block with the given frames appended after its attach point.
class RecordedFrames {
 public:
  explicit RecordedFrames(const std::vector<Bytes>& frames) {
    ResetFrameStore();
    const uint8_t n = NewRecorder();
    SetupRecorder(*RecorderAt(n), 1, 0, 0);
    // The descriptor points into this object's own buffer, so a copied RecordedFrames would still
    // refer to the bytes of the original.
    d_.data = object_;
    BindRecorder(d_, n);
    AttachRecorder(d_, 0);
    for (const Bytes& f : frames) {
      // The buffer holds eight bytes, so a longer frame would overrun it, and a shorter one would
      // leave the tail of the previous frame in place.
      std::copy(f.begin(), f.end(), object_);
      AppendFrame(d_);
    }
    AttachRecorder(d_, 0);
    // The attach point before the frames: re-attach and append again.
    for (const Bytes& f : frames) {
      std::copy(f.begin(), f.end(), object_);
      AppendFrame(d_);
    }
    // Extraction is given a request key but no recorder, so the recorder has to be selected before
    // a test calls ExtractSignals or ExtractSignalsSpanning.
    SelectRecorder(d_);
  }
  void Select() { SelectRecorder(d_); }

 private:
  uint8_t object_[8] = {};
  MessageDescriptor d_;
};

// Signal with key, request key 0x0A0B, frame number, start parts, length, shift and width.
ReceivedSignal& AddSignal(uint16_t key, uint8_t frame, uint8_t start, uint8_t length,
                          uint8_t shift = 0, uint8_t width = 0, uint8_t secondStart = 0) {
  SignalTables& t = Signals();
  // The entry is taken from the global table in call order, so the first signal added after a
  // reset is signals[0]. The returned reference points into that table, which lets callers chain
  // SetValue.
  ReceivedSignal& s = t.signals[t.signalCount++];
  s = ReceivedSignal{};
  s.bytes[0] = static_cast<uint8_t>(key >> 8);
  s.bytes[1] = static_cast<uint8_t>(key);
  s.bytes[2] = 0x0A;
  s.bytes[3] = 0x0B;
  // Frame and start share one byte: frame 1 with start 3 gives 0x0B. The start is cut to 0-7 here,
  // so larger positions need the second start part.
  s.bytes[4] = static_cast<uint8_t>(frame << 3 | (start & 7));
  s.bytes[7] = shift;
  s.bytes[8] = width;
  s.bytes[9] = static_cast<uint8_t>(secondStart << 1);
  s.bytes[10] = length;
  return s;
}

// The signal, rule and record tables are global, so both resets are needed to keep entries and a
// raised request from leaking into the next test.
class SignalsTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetSignals();
    ResetRecordStores();
  }
};

// Each case starts from the value 0xAABBCCDD, which shows the bytes a cut leaves alone. Two bytes
// from start 3 of frame 1 replace the low half: 0xAABB2324. With shift 4 and width 8, 0x1234
// becomes 0x123 and then 0x23, and the old upper bytes are gone. The start parts add up: 1 + 2
// reads byte 3, which is 0x34.
TEST_F(SignalsTest, ExtractionTable) {
  const std::vector<Bytes> frames = {{0x10, 0x11, 0x12, 0x34, 0x14, 0x15, 0x16, 0x17},
                                     {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27}};
  const struct {
    const char* name;
    uint8_t frame, start, length, shift, width, secondStart;
    uint32_t expected;
  } cases[] = {
      {"two bytes of the second frame", 1, 3, 2, 0, 0, 0, 0xAABB2324},
      {"shift 4 width 8", 0, 2, 2, 4, 8, 0, 0x23},
      {"second start part", 0, 1, 1, 0, 0, 2, 0xAABBCC34},
      {"width above 32 as 32", 0, 0, 4, 0, 40, 0, 0x10111234},
      {"past the frame", 0, 7, 2, 0, 0, 0, 0xAABBCCDD},
      {"length 0", 0, 0, 0, 0, 0, 0, 0xAABBCCDD},
      {"length 5", 0, 0, 5, 0, 0, 0, 0xAABBCCDD},
  };
  for (const auto& c : cases) {
    ResetSignals();
    AddSignal(0x0101, c.frame, c.start, c.length, c.shift, c.width, c.secondStart)
        .SetValue(0xAABBCCDD);
    RecordedFrames r(frames);
    const uint8_t any = ExtractSignals(0x0A0B);
    EXPECT_EQ(Signals().signals[0].Value(), c.expected) << c.name;
    // The result says that the request has signals, not that a value changed: it is 1 even for the
    // cases that keep 0xAABBCCDD.
    EXPECT_EQ(any, 1) << c.name;
  }
  // Values that cross a frame border: the window of frame 0 goes on with bytes 1-7 of frame 1.
  ResetSignals();
  // Byte 7 of frame 0 is 0x17 and the window goes on with byte 1 of frame 1, 0x21, giving 0x1721.
  AddSignal(0x0102, 0, 7, 2, 0, 0, 0);
  // Start 7 + 4 is window position 11. Positions 8-14 repeat bytes 1-7 of this frame, so 11 and 12
  // are bytes 4 and 5: 0x2425.
  AddSignal(0x0103, 1, 7, 2, 0, 0, 4);  // the last frame's window repeats its own bytes
  RecordedFrames r(frames);
  EXPECT_EQ(ExtractSignalsSpanning(0x0A0B), 1);
  EXPECT_EQ(Signals().signals[0].Value() & 0xFFFF, 0x1721u);
  EXPECT_EQ(Signals().signals[1].Value() & 0xFFFF, 0x2425u);
  // Another request's frames cut nothing.
  EXPECT_EQ(ExtractSignals(0x0A0C), 0);
}

struct Condition {
  uint8_t number;
  uint16_t first;
  uint8_t op;
  uint32_t constant;
};
// Setting compareConstant makes the condition compare its signal with the constant given here. The
// number is what rules refer to, and it need not match the table index.
void AddCondition(Condition c) {
  TriggerCondition& t = Signals().conditions[Signals().conditionCount++];
  t = TriggerCondition{};
  t.number = c.number;
  t.firstKey = c.first;
  t.op = c.op;
  t.compareConstant = 1;
  t.constant = c.constant;
}
// A second condition of 0 means that the rule rests on the first one alone.
void AddRule(uint8_t first, uint8_t second, uint8_t action, uint8_t combination) {
  TriggerRule& r = Signals().rules[Signals().ruleCount++];
  r = TriggerRule{};
  r.firstCondition = first;
  r.secondCondition = second;
  r.action = action;
  r.combination = combination;
}

// With a true first and a false second condition, combination 1 gives 0, as an AND does.
// Combinations 0 and 2 both give 1, so this table does not tell them apart.
TEST_F(SignalsTest, CombinationsOfATrueAndAFalseCondition) {
  const struct { uint8_t combination, state; } cases[] = {{0, 1}, {1, 0}, {2, 1}};
  for (const auto& c : cases) {
    ResetSignals();
    AddSignal(0x0001, 0, 0, 1).SetValue(5);
    AddCondition({1, 0x0001, 1, 5});  // equal: true
    AddCondition({2, 0x0001, 2, 5});  // greater: false
    AddRule(1, 2, 0, c.combination);
    // Resolving comes after the tables are filled and before evaluation, because it settles which
    // conditions and rules are disabled. Entries added later need another run.
    ResolveTriggers();
    EvaluateTriggers();
    EXPECT_EQ(Signals().rules[0].state, c.state) << int(c.combination);
  }
  // Comparisons are unsigned, operators outside 1-3 never hold.
  ResetSignals();
  // Read as signed, this value would be -1, and the greater and less results against 1 would both
  // turn round.
  AddSignal(0x0001, 0, 0, 1).SetValue(0xFFFFFFFF);
  AddCondition({1, 0x0001, 2, 1});
  AddCondition({2, 0x0001, 3, 1});
  AddCondition({3, 0x0001, 4, 0xFFFFFFFF});
  ResolveTriggers();
  EvaluateTriggers();
  EXPECT_EQ(Signals().conditions[0].result, 1);
  EXPECT_EQ(Signals().conditions[1].result, 0);
  EXPECT_EQ(Signals().conditions[2].result, 0);
}

// Both rules hang on the same condition, so they rise and fall together. The test clears the
// request by hand: a second evaluation with the condition still true must leave it at 0, and the
// value has to go to 2 and back to 1 before it is raised again.
TEST_F(SignalsTest, OneShotRequestIsRaisedOnceUntilARuleFalls) {
  ReceivedSignal& s = AddSignal(0x0001, 0, 0, 1);
  s.SetValue(1);
  AddCondition({1, 0x0001, 1, 1});
  AddRule(1, 0, 2, 0);
  AddRule(1, 0, 3, 0);
  ResolveTriggers();
  EvaluateTriggers();
  EXPECT_EQ(Records().triggerRequest, 1);
  Records().triggerRequest = 0;
  EvaluateTriggers();
  EXPECT_EQ(Records().triggerRequest, 0);
  Signals().signals[0].SetValue(2);
  EvaluateTriggers();
  Signals().signals[0].SetValue(1);
  EvaluateTriggers();
  EXPECT_EQ(Records().triggerRequest, 1);
}

TEST_F(SignalsTest, StartStreamingRuleWaitsForItsConditionAndStays) {
  AddSignal(0x0001, 0, 0, 1).SetValue(0);
  AddCondition({1, 0x0001, 1, 7});
  AddRule(1, 0, 1, 0);
  ResolveTriggers();
  // Checked before the first evaluation: resolving a start rule must not switch streaming on by
  // itself.
  EXPECT_EQ(Store().streamingEnabled, 0);
  EvaluateTriggers();
  EXPECT_EQ(Store().streamingEnabled, 0);
  Signals().signals[0].SetValue(7);
  EvaluateTriggers();
  EXPECT_EQ(Store().streamingEnabled, 1);
  // The start condition is false again, yet streaming stays on, since a start rule that falls does
  // not undo its action.
  Signals().signals[0].SetValue(0);
  EvaluateTriggers();
  EXPECT_EQ(Store().streamingEnabled, 1);
  // A stop rule switches it off while true.
  AddCondition({2, 0x0001, 1, 0});
  AddRule(2, 0, 0, 0);
  ResolveTriggers();
  EvaluateTriggers();
  EXPECT_EQ(Store().streamingEnabled, 0);
}

TEST_F(SignalsTest, DuplicatesAndMissingNames) {
  AddSignal(0x0001, 0, 0, 1).SetValue(1);
  AddSignal(0x0001, 0, 0, 1).SetValue(2);
  ASSERT_TRUE(FindSignalByKey(0x0001));
  EXPECT_EQ(Signals().current, 0);
  // The lookup returns a device-data address, not the value. The value takes four bytes from
  // offset 12 of the entry, high byte first, so the 1 of the first duplicate is at offset 15.
  EXPECT_EQ(FindSignalValue(0x0001), kSignalSpace + 12);
  EXPECT_EQ(DeviceDataByte(kSignalSpace + 15), 1);
  // A missing key reads the marker 00 00 12 34.
  const uint32_t marker = FindSignalValue(0x0999);
  EXPECT_EQ(DeviceDataByte(marker + 2), 0x12);
  EXPECT_EQ(DeviceDataByte(marker + 3), 0x34);
  EXPECT_EQ(DeviceDataByte(0x0100), 0);

  // Duplicate condition numbers resolve the opposite way to duplicate signal keys: here the later
  // entry wins, while for signals the first does. Rule 0 reaches state 1 only if both hold, as the
  // second signal's value 2 matches neither constant.
  AddCondition({1, 0x0001, 1, 9});  // false
  AddCondition({1, 0x0001, 1, 1});  // true: the rule takes this one
  // The constant is 0 on purpose: if a missing signal were read as zero, this condition would
  // hold.
  AddCondition({2, 0x0777, 1, 0});  // no such signal
  AddRule(1, 0, 2, 0);
  AddRule(2, 0, 2, 0);
  AddRule(0, 0, 2, 0);
  ResolveTriggers();
  EXPECT_EQ(Signals().conditions[2].disabled, 1);
  // A rule over a disabled condition stays enabled and simply never becomes true, whereas a first
  // condition of 0 disables the rule itself.
  EXPECT_EQ(Signals().rules[1].disabled, 0);
  EXPECT_EQ(Signals().rules[2].disabled, 1);
  EvaluateTriggers();
  EXPECT_EQ(Signals().rules[0].state, 1);
  EXPECT_EQ(Signals().conditions[2].result, 0);
  EXPECT_EQ(Signals().rules[1].state, 0);
  // A rule naming a condition that does not exist never acts.
  Signals().rules[2] = TriggerRule{1, 9, 2, 1};
  // One missing number is enough to disable the rule, even though condition 1 exists and is true.
  ResolveTriggers();
  EXPECT_EQ(Signals().rules[2].disabled, 1);
}

// A code depends on the sizes before it as well as its own: four entries of size 4 get 3, 7, 0x0C
// and 0x11. The first three match the three-entry case, so appending an entry leaves earlier codes
// as they were.
TEST(SecondaryLayout, LayoutCodes) {
  const struct {
    std::vector<uint8_t> sizes;
    std::vector<uint8_t> codes;
  } cases[] = {{{4, 4, 4}, {3, 7, 0x0C}},
               {{1, 2}, {2, 3}},
               {{2, 4}, {3, 5}},
               {{4, 4, 4, 4}, {3, 7, 0x0C, 0x11}}};
  for (const auto& c : cases) {
    // The output must have its full length beforehand, because the routine gets a bare pointer and
    // cannot grow the vector.
    std::vector<uint8_t> codes(c.sizes.size());
    SecondaryLayoutCodes(c.sizes.data(), static_cast<uint8_t>(c.sizes.size()), codes.data());
    EXPECT_EQ(codes, c.codes);
  }
}

class SlotsTest : public yarrintest::YarrinDevice {
 protected:
  void SetUp() override {
    YarrinDevice::SetUp();
    Open();
    ResetSecondary();
    ResetRecordStores();
    // The flag is set by hand because these tests fill the configuration and the list table
    // directly instead of running the loader.
    Dev().stateFlags |= kConfigurationLoaded;
  }
  // n measurement-table entries of owner code 6 on identifiers 0x300 + i.
  static void Table(uint8_t n) {
    RecordStores& r = Records();
    r.listTableCount = n;
    for (uint8_t i = 0; i < n; ++i) {
      std::fill(r.listTable[i], r.listTable[i] + 20, 0);
      // The owner code sits above the low three bits, so code 6 with a low part of 1 is stored as
      // 0x31. Bytes 6 and 7 hold the identifier, high byte first.
      r.listTable[i][0] = static_cast<uint8_t>(6 << 3 | 1);
      r.listTable[i][1] = i;
      r.listTable[i][6] = 0x03;
      r.listTable[i][7] = i;
    }
  }
};

// Seven entries are cut to the slot limit, and the requested period of 3 is raised to the minimum
// for both periods, checked on the last slot.
TEST_F(SlotsTest, AtMostFiveSlots) {
  Table(7);
  Configuration().channel[0].list4Active = 1;
  Configuration().channel[0].list4.wordA = 3;
  SetupSecondarySlots();
  const SecondaryContext& s = Secondary();
  EXPECT_EQ(s.slotCount, kSecondarySlots);
  EXPECT_EQ(s.schedule[4].period, kMinSlotPeriod);
  EXPECT_EQ(s.schedule[4].secondPeriod, kMinSlotPeriod);
  EXPECT_EQ(s.slots[4].setUp, 1);
  EXPECT_EQ(s.responseState, 2);
}

// No answers are fed in, so missCounter shows whether a call served its slot.
TEST_F(SlotsTest, AfterTheWarmUpSlotTwoEveryCallSlotZeroAfterItsPeriod) {
  Table(3);
  Configuration().channel[0].list4Active = 1;
  Configuration().channel[0].list4.wordA = 50;
  SetupSecondarySlots();
  SecondaryContext& s = Secondary();
  ASSERT_EQ(s.slotCount, 3);
  // The warm-up counts calls in total, not per slot: slot 0 is served later without a warm-up of
  // its own.
  for (int i = 0; i < kSlotWarmUpCalls; ++i) ServeSecondarySlot(2);
  EXPECT_EQ(s.missCounter, 0);
  ServeSecondarySlot(2);
  ServeSecondarySlot(2);
  EXPECT_EQ(s.missCounter, 2);
  // One tick more than the configured 50 makes slot 0 due once. Its second call in the same tick
  // does nothing, while slot 2 still counts, and another 51 ticks make slot 0 due again.
  Tick(51);
  ServeSecondarySlot(0);
  EXPECT_EQ(s.missCounter, 3);
  ServeSecondarySlot(0);
  EXPECT_EQ(s.missCounter, 3);
  ServeSecondarySlot(2);
  EXPECT_EQ(s.missCounter, 4);
  Tick(51);
  ServeSecondarySlot(0);
  EXPECT_EQ(s.missCounter, 5);
}

}  // namespace

/*
 * Runs up to five receive slots for each of two session contexts; Secondary() picks the context
 * from the current session on every call. RegisterSecondaryList turns list 4 of the channel into
 * list and element records, and SetupSecondarySlots walks the list table and gives the accepted
 * entries a receive message, a recorder and a schedule. ServeSecondarySlot then waits for a
 * message, streams what was recorded and cuts signals out by the slot's request key. Set-up has to
 * come first, because WaitSlotResponse turns away a slot whose setUp is 0, and a restart drops the
 * slot count to 0.
 */
#include "engine/SecondarySlots.h"

#include <algorithm>
#include <cstring>

#include "can/CanController.h"
#include "diag/Lists.h"
#include "engine/Signals.h"
#include "frame/Device.h"
#include "hostlink/HostLink.h"
#include "store/Configuration.h"
#include "store/Records.h"

namespace yarrin {

namespace {

SecondaryContext gSecondary[2];
uint8_t gSlotWarmUp = 0;

constexpr uint8_t kFirstOwner = 6, kLastOwner = 15;
constexpr uint8_t kSlotOptions = kOptClearSequence | kOptArm;
constexpr uint8_t kSlotBlocks = 2;
constexpr uint8_t kSignalsByte = 24;
constexpr uint8_t kEnabledByte = 8;
constexpr uint8_t kDefinitionBytes = 8;

uint8_t SlotContextIndex() { return Dev().currentSession == &Dev().session[1] ? 1 : 0; }
ChannelConfiguration& SlotChannel() { return Configuration().channel[SlotContextIndex()]; }
uint8_t SlotController() {
  const ChannelConfiguration& ch = SlotChannel();
  // An unmatched channel falls back to controller 0; the mask keeps a matched setting to 0 or 1.
  return ch.matched ? Configuration().controller[ch.matchedEntry][kCanSettingController] & 1 : 0;
}

uint32_t SlotBig32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

void SetupSlotsOfContext(uint8_t) {
  SecondaryContext& s = Secondary();
  // Cleared ahead of the configuration test, so a context without a loaded configuration ends up
  // with no slots.
  s.slotCount = 0;
  if (!(Dev().stateFlags & kConfigurationLoaded)) return;
  s.responseState = 2;
  const auto& list4 = SlotChannel().list4;
  s.enabled = SlotChannel().list4Active;
  s.period = list4.wordA;
  s.secondPeriod = list4.wordB;
  const RecordStores& r = Records();
  for (uint8_t i = 0; i < r.listTableCount && i < kListLimit; ++i) {
    const uint8_t* entry = r.listTable[i];
    const uint8_t owner = entry[0] >> 3;
    if (owner < kFirstOwner || owner > kLastOwner) continue;
    // Five slots: further entries are left out (they would reach past the schedule records).
    if (s.slotCount >= kSecondarySlots) break;
    const uint8_t k = s.slotCount;
    FrameStoreEntry& slot = s.slots[k];
    const uint8_t controller = SlotController();
    slot.setUp =
        SetupReceiveMessage(slot.receive, SlotBig32(entry + 4), controller, 0xFF, kSlotOptions) ? 1
                                                                                                : 0;
    // The recorder's owner code follows the slot position, not the table entry: the first accepted
    // entry gets 6 even when its own code is 9.
    EnsureRecorder(s.recorder[k], kSlotBlocks, controller, static_cast<uint8_t>(k + kFirstOwner));
    slot.receive.link = &slot.receive.linkArea[k];
    BindRecorder(slot.receive, s.recorder[k]);
    s.requestKey[k] = static_cast<uint16_t>(entry[0] << 8 | entry[1]);
    // The raised values go back into the context, which keeps the second period from falling below
    // the first: list words 4 and 0 become 10 and 10.
    s.period = std::max(s.period, kMinSlotPeriod);
    s.secondPeriod = std::max(s.secondPeriod, s.period);
    s.schedule[k].period = s.period;
    s.schedule[k].secondPeriod = s.secondPeriod;
    ResetStreamOutput();
    s.active = 1;
    ++s.slotCount;
  }
}

void RestartOfContext(uint8_t) {
  SecondaryContext& s = Secondary();
  s.slotCount = 0;
  if (!(Dev().stateFlags & kConfigurationLoaded) || !SlotChannel().list4Active) return;
  RegisterSecondaryList();
  Dev().stateFlags |= kMeasurementActive;
}

void ResetRecorderOf(uint8_t k) {
  if (Recorder* r = RecorderAt(Secondary().recorder[k])) ResetRecorder(*r);
}

}  // namespace

SecondaryContext& Secondary() { return gSecondary[SlotContextIndex()]; }
uint8_t& SlotWarmUp() { return gSlotWarmUp; }
void ResetSecondary() {
  gSecondary[0] = SecondaryContext{};
  gSecondary[1] = SecondaryContext{};
  gSlotWarmUp = 0;
}

FrameStoreEntry& SelectSlot(uint8_t k) { return SelectBinding(Secondary().slots, k); }

void SetupSecondarySlots() { ForBothContexts(SetupSlotsOfContext, false); }

void ServeSecondarySlot(uint8_t k) {
  SecondaryContext& s = Secondary();
  const uint8_t i = k > 4 ? 4 : k;
  FrameStoreEntry& slot = SelectSlot(i);
  slot.state = 0;
  if (!s.enabled) return;
  // The first ten enabled calls, counted over both contexts and all slots together, only reset the
  // recorder and receive nothing.
  if (gSlotWarmUp < kSlotWarmUpCalls) {
    ++gSlotWarmUp;
    ResetRecorderOf(i);
    return;
  }
  const uint32_t now = ReadTicks();
  // Only slot 0 is paced by time. The unsigned difference stays right when the tick count wraps,
  // and with a period of 10 the slot runs once 11 ticks have passed.
  if (i == 0 && now - s.lastService[0] <= s.schedule[0].period) return;
  gSlotWarmUp = 100;
  AttachRecorder(slot.receive, 0);
  if (i == 0) s.lastService[0] = now;
  if (WaitSlotResponse(i)) {
    StreamStoredFrames(slot.receive);
    SelectRecorder(slot.receive);
    ExtractSignals(s.requestKey[i]);
    NextBurstNumber(slot.receive);
    s.missCounter = 0;
  } else {
    ++s.missCounter;
  }
}

uint8_t WaitSlotResponse(uint8_t k) {
  FrameStoreEntry& slot = Secondary().slots[k > 4 ? 4 : k];
  if (!slot.setUp) return 0;
  // Set on the object Can() returns and not restored here, so the short timeout outlasts this
  // wait.
  Can().receiveTimeoutTicks = 1;
  const uint8_t got = WaitForMessage(slot.receive);
  if (got == 1 && slot.state == 1) ResetRecorderOf(k);
  return got;
}

void RestartSecondaryList() { ForBothContexts(RestartOfContext, false); }

void ArmSecondaryStreams() {
  SecondaryContext& s = Secondary();
  if (!s.active) return;
  for (uint8_t k = 0; k < s.slotCount; ++k) {
    s.slots[k].state = 0;
    ArmTriggeredStream(s.slots[k].receive);
  }
}

void ResetSecondaryList() {
  for (SecondaryContext& s : gSecondary) {
    // The link is filled in at set-up, so a null one marks a slot that was never bound and is
    // skipped.
    for (FrameStoreEntry& slot : s.slots)
      if (slot.receive.link) AttachRecorder(slot.receive, 0);
    s.enabled = 0;
    s.slotCount = 0;
    s.missCounter = 0;
    s.active = 0;
    for (SlotSchedule& sc : s.schedule) sc.flag = 0;
    for (uint8_t r : s.recorder)
      if (Recorder* rec = RecorderAt(r)) ResetRecorder(*rec);
  }
}

// Signals are packed from byte 3 when their sizes add up to more than 5, otherwise from byte 2,
// and a start past byte 7 moves on by one frame. Sizes 2, 4, 1 add up to 7: the starts are 3, then
// 5, then 9, which becomes byte 2 of frame 1, giving codes 3, 5 and 10. A single step back by 7 is
// enough only while no size exceeds 7.
void SecondaryLayoutCodes(const uint8_t* sizes, uint8_t n, uint8_t* codes) {
  int sum = 0;
  for (uint8_t i = 0; i < n; ++i) sum += sizes[i];
  int start = sum > 5 ? 3 : 2;
  int frame = 0;
  for (uint8_t i = 0; i < n; ++i) {
    if (i > 0) {
      start += sizes[i - 1];
      if (start > 7) {
        start -= 7;
        ++frame;
      }
    }
    codes[i] = static_cast<uint8_t>((start & 7) | frame << 3);
  }
}

// A list record for each entry of list 4 and an element record for each of its signals.
uint8_t RegisterSecondaryList() {
  const auto& list = SlotChannel().list4;
  const uint8_t controller = SlotController();
  uint8_t registered = 0;
  const uint8_t count = std::min<uint8_t>(list.stored, kList4Entries);
  for (uint8_t n = 0; n < count; ++n) {
    const List4Entry& e = list.entries[n];
    uint8_t definition[kDefinitionBytes] = {};
    // The definition stays all zero when its first byte is 0, whatever the bytes after it hold.
    if (e.head[kEnabledByte] != 0) std::memcpy(definition, e.head + kEnabledByte, kDefinitionBytes);
    const uint8_t signals = std::min<uint8_t>(e.head[kSignalsByte], 4);
    uint8_t sizes[4] = {}, codes[4] = {};
    for (uint8_t s = 0; s < signals; ++s) sizes[s] = ValueSize(e.slots[s].bytes[2]);
    SecondaryLayoutCodes(sizes, signals, codes);
    uint8_t record[kListRecord] = {};
    // The owner code sits in bits 3 to 7, where set-up looks for it, and the controller in bits 1
    // and 2. Entry 2 on controller 1 gives 1 + 2 + 64 = 67, and 67 >> 3 is owner 8.
    record[0] = static_cast<uint8_t>(1 | (controller & 3) << 1 | (n + kFirstOwner) << 3);
    record[1] = 0;
    record[2] = n;
    std::memcpy(record + 4, e.head, 8);  // the identifier and the field after it
    record[12] = static_cast<uint8_t>(kDefinitionBytes << 1);
    std::memcpy(record + 13, definition, kDefinitionBytes);
    AppendListRecord(record);
    ++registered;
    for (uint8_t s = 0; s < signals; ++s) {
      const uint8_t* slot = e.slots[s].bytes;
      uint8_t el[kElementRecord];
      StartElementRecord(slot, record, codes[s], el);
      // ByteSpan works on the element's shift and width; its results replace the start bits, the
      // byte length and the shift, while the frame number in bits 3 to 7 of byte 4 is kept.
      uint8_t span[5] = {0, 0, el[7], el[8], 0};
      ByteSpan(span);
      el[4] = static_cast<uint8_t>((el[4] & ~7) | (span[0] & 7));
      el[10] = span[1];
      el[7] = span[4];
      // Clears bits 1 to 4, the second start part that ExtractSignal would add to the start in
      // byte 4.
      el[9] &= static_cast<uint8_t>(~0x1E);
      AppendElementRecord(el);
    }
  }
  Secondary().definitions = registered;
  return registered;
}

}  // namespace yarrin

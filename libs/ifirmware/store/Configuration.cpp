/*
 * Reads the stored configuration from its memory page into gConfig and steps the two session
 * contexts. The image is read in one pass from front to back: ParseStoredRoot takes the root, the
 * CAN settings, one or two channels and the tail. Tags say which sections are present, so a read
 * added or left out would shift what comes after it. A false result travels up to
 * LoadStoredConfiguration, which then resets the configuration. ForBothContexts points the current
 * context and session at a context while its step runs and returns both to context 0.
 */
#include "store/Configuration.h"

#include <cstring>

#include "can/CanController.h"
#include "core/Hooks.h"
#include "frame/Device.h"
#include "hw/PagedMemory.h"
#include "hw/Registers.h"

namespace yarrin {

namespace {

RunTimeConfiguration gConfig;
ContextSteps gSteps;

enum class Tag { Present, Absent, Bad };

// Callers pass false for a section that has to be there, and the absent tag then counts as Bad
// too.
Tag ReadTag(bool mayBeAbsent) {
  const uint8_t b = ReadPageByte();
  if (b == kTagPresent) return Tag::Present;
  if (mayBeAbsent && b == kTagAbsent) return Tag::Absent;
  return Tag::Bad;
}

bool Checked(uint16_t n, uint8_t* into) { return ReadPageBlockChecked(n, into) != 0; }

// Checks a block whose contents are not kept. n has to fit the scratch buffer; the callers ask for
// 118 and 30.
bool CheckedSkip(uint16_t n) {
  uint8_t scratch[128];
  return Checked(n, scratch);
}

// A signal descriptor into a 20-byte slot; its success is not used.
void ReadSignal(SignalSlot& slot) {
  // Cleared first, so a slot whose signal has no tag stays empty and holds nothing from an earlier
  // entry.
  slot = SignalSlot{};
  if (ReadPageByte() != kTagPresent) return;
  ReadPageBlockChecked(12, slot.bytes);
  SkipPageBytes(68);
  // These five bytes land in slot bytes 12 to 16, right behind the first twelve; the 68 between
  // them in the page are passed over.
  ReadPageBlockChecked(5, slot.bytes + 12);
}

// A list's own head: tag, two words, the count (kept when 1..limit, else the list is empty).
template <class List>
uint8_t ReadListHead(List& list, uint8_t limit, bool tagRead) {
  // Lists 3 and 4 pass tagRead because ReadLists has already taken their tag; reading it again
  // would use up a byte of the head.
  if (!tagRead && ReadPageByte() != kTagPresent) return 0;
  list.wordA = ReadPageWord();
  list.wordB = ReadPageWord();
  const uint8_t count = ReadPageByte();
  return (count >= 1 && count <= limit) ? count : 0;
}

// The entries of a list with four signal slots (lists 1 and 4): a checked head whose byte
// signalsAt gives the signals (1..4; an entry with a failed head or other count is skipped
// without its slots), then a descriptor per signal.
template <class List>
void ReadFourSlotEntries(List& list, uint8_t count, uint8_t signalsAt,
                         bool (*enabled)(const uint8_t*)) {
  for (uint8_t i = 0; i < count; ++i) {
    if (ReadPageByte() != kTagPresent) return;
    // The place is chosen by stored, not by i, so kept entries lie without gaps: if the second of
    // three is skipped, the third overwrites it in entries[1].
    auto& e = list.entries[list.stored];
    e = {};
    const bool ok = Checked(sizeof e.head, e.head);
    const uint8_t signals = e.head[signalsAt];
    if (!ok || signals == 0 || signals >= 5) continue;
    for (uint8_t s = 0; s < signals; ++s) ReadSignal(e.slots[s]);
    if (enabled(e.head)) ++list.enabled;
    ++list.stored;
  }
}

void ReadList1(ChannelConfiguration& ch) {
  const uint8_t count = ReadListHead(ch.list1, kList1Entries, false);
  ReadFourSlotEntries(ch.list1, count, 6, [](const uint8_t* head) { return head[1] == 1; });
}

void ReadList2(ChannelConfiguration& ch) {
  auto& list = ch.list2;
  const uint8_t count = ReadListHead(list, kList2Entries, false);
  for (uint8_t i = 0; i < count; ++i) {
    if (ReadPageByte() != kTagPresent) return;
    List2Entry e;
    const bool ok = Checked(12, e.head);
    const uint8_t signals = e.head[10];
    // Accepts exactly one signal. The entry is built in a local, so a skipped one leaves the list
    // untouched.
    if (!ok || signals == 0 || signals >= 2) continue;
    ReadSignal(e.slot);
    list.entries[list.stored++] = e;
    if (e.head[0] == 1) ++list.enabled;
  }
}

void ReadList3(ChannelConfiguration& ch) {
  auto& list = ch.list3;
  const uint8_t count = ReadListHead(list, kList3Entries, true);
  for (uint8_t i = 0; i < count; ++i) {
    if (ReadPageByte() != kTagPresent) return;
    uint8_t head[12];
    const bool ok = Checked(12, head);
    // A signal is optional here: 0 and 1 are accepted, and with 0 no descriptor is read.
    if (!ok || head[10] >= 2) continue;
    List3Entry e;
    // Lowest byte first: 0x10, 0x27, 0x00, 0x00 give 10000.
    e.value = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 |
              uint32_t(head[3]) << 24;
    e.signals = head[10];
    if (e.signals) ReadSignal(e.slot);
    list.entries[list.stored++] = e;
  }
  if (list.stored) Dev().stateFlags |= kMeasurementActive;
}

void ReadList4(ChannelConfiguration& ch) {
  const uint8_t count = ReadListHead(ch.list4, kList4Entries, true);
  ReadFourSlotEntries(ch.list4, count, 24, [](const uint8_t* head) { return head[8] != 0; });
  if (ch.list4.stored) {
    ch.list4Active = 1;
    Dev().stateFlags |= kMeasurementActive;
  }
}

// The measurement lists; only the section tags of list set 1, list 3 and list 4 can fail.
bool ReadLists(ChannelConfiguration& ch) {
  const uint8_t tag = ReadPageByte();
  if (tag != kTagPresent && tag != 0x00) return false;
  switch (ReadTag(true)) {
    case Tag::Bad:
      return false;
    case Tag::Absent:
      break;
    case Tag::Present:
      ReadList1(ch);
      if (ch.list1.stored) {
        ch.list1Active = 1;
        Dev().stateFlags |= kMeasurementActive;
      }
      ReadList2(ch);
      if (ch.list2.stored) {
        ch.list2Active = 1;
        Dev().stateFlags |= kMeasurementActive;
      }
      break;
  }
  switch (ReadTag(true)) {
    case Tag::Bad:
      return false;
    case Tag::Absent:
      break;
    case Tag::Present:
      ReadList3(ch);
      break;
  }
  switch (ReadTag(true)) {
    case Tag::Bad:
      return false;
    case Tag::Absent:
      break;
    case Tag::Present:
      ReadList4(ch);
      break;
  }
  // Reached only when the section tags of this channel were good. A channel whose part is absent
  // never gets here and does not set the flag.
  Dev().stateFlags |= kConfigurationLoaded;
  return true;
}

bool ReadChannelPart(ChannelConfiguration& ch) {
  if (ReadTag(false) != Tag::Present) return false;
  switch (ReadTag(true)) {
    case Tag::Bad:
      return false;
    case Tag::Absent:
      break;
    case Tag::Present: {
      SkipPageBytes(30);
      ReadPageBlock(32, ch.diagnosticBlock);
      const uint8_t k = ReadPageByte();
      if (k <= 5) {
        // Byte 30 of the block read above is replaced by the number of values, so the block itself
        // tells how many entries of values count. Above 5 it becomes 0 and no value is read.
        ch.diagnosticBlock[30] = k;
        for (uint8_t i = 0; i < k; ++i) ch.values[i] = ReadPageLong();
      } else {
        ch.diagnosticBlock[30] = 0;
      }
      break;
    }
  }
  switch (ReadTag(true)) {
    case Tag::Bad:
      return false;
    case Tag::Absent:
      break;
    case Tag::Present: {
      SkipPageBytes(30);
      if (!Checked(16, ch.addressBlock)) return false;
      const uint8_t m = ReadPageByte();
      // Allows three entries at most. Unlike in the lists, a missing entry tag here fails the
      // whole configuration. Only the low byte of both numbers is kept: a word of 0x0123 is stored
      // as 0x23.
      if (m >= 4) return false;
      for (uint8_t i = 0; i < m; ++i) {
        if (ReadPageByte() != kTagPresent) return false;
        SkipPageBytes(30);
        ch.addressEntries[i][0] = static_cast<uint8_t>(ReadPageWord());
        ch.addressEntries[i][1] = static_cast<uint8_t>(ReadPageLong());
      }
      ch.addressCount = m;
      break;
    }
  }
  switch (ReadTag(true)) {
    case Tag::Bad:
      return false;
    case Tag::Absent:
      break;
    case Tag::Present:
      if (!CheckedSkip(30)) return false;
      break;
  }
  return true;
}

bool ReadChannel(uint8_t i) {
  RunTimeConfiguration& c = gConfig;
  ChannelConfiguration& ch = c.channel[i];
  c.currentContext = i;
  if (ReadTag(false) != Tag::Present) return false;
  SkipPageBytes(30);
  switch (ReadTag(true)) {
    case Tag::Bad:
      return false;
    case Tag::Absent:
      break;
    case Tag::Present:
      if (!ReadChannelPart(ch) || !ReadLists(ch)) return false;
      break;
  }
  ch.selector = ReadPageByte();
  ch.matched = 0;
  // Relies on ReadCanSettings having filled the controller entries before. If two valid entries
  // have this selector, the later one wins; if none has it, the channel fails and the whole
  // configuration with it.
  for (uint8_t e = 0; e < c.controllerCount; ++e)
    if (c.controllerValid[e] && c.controller[e][kCanSettingChannelSelector] == ch.selector) {
      ch.matched = 1;
      ch.matchedEntry = e;
    }
  return ch.matched != 0;
}

bool ReadCanSettings() {
  RunTimeConfiguration& c = gConfig;
  if (ReadTag(false) != Tag::Present) return false;
  const uint8_t e1 = ReadPageByte();
  if (e1 >= 3) return false;
  c.controllerValid[0] = c.controllerValid[1] = 0;
  c.controllerCount = e1;
  for (uint8_t i = 0; i < e1; ++i) {
    // An entry without its tag stays marked invalid but keeps its index, so the entries after it
    // do not move up.
    if (ReadPageByte() != kTagPresent) continue;
    uint8_t entry[7];
    if (!Checked(7, entry)) return false;
    std::memcpy(c.controller[i], entry, 7);
    c.controllerValid[i] = 1;
  }
  for (auto [count, into] :
       {std::pair{&c.secondCount, c.second}, std::pair{&c.thirdCount, c.third}}) {
    const uint8_t n = ReadPageByte();
    if (n >= 2) return false;
    *count = n;
    // n is 0 or 1 here, so the target needs no index.
    for (uint8_t i = 0; i < n; ++i) {
      if (ReadPageByte() != kTagPresent) continue;
      if (!Checked(6, into)) return false;
    }
  }
  return true;
}

bool ReadTail() {
  TailRecord& t = gConfig.tail;
  switch (ReadTag(true)) {
    case Tag::Bad:
      return false;
    case Tag::Absent:
      return true;
    case Tag::Present:
      break;
  }
  const uint8_t count = ReadPageByte();
  t.count = (count >= 1 && count <= 9) ? count : 0;
  for (uint8_t i = 0; i < t.count; ++i) {
    // The first list is lenient: a missing tag skips one entry and the result of the check is not
    // used. In the second list either one fails the parse.
    if (ReadPageByte() != kTagPresent) continue;
    SkipPageBytes(30);
    SkipPageBytes(30);
    ReadPageBlockChecked(24, t.entries[i]);
  }
  const uint8_t u = ReadPageByte();
  t.secondCount = (u >= 1 && u <= 4) ? u : 0;
  for (uint8_t i = 0; i < t.secondCount; ++i) {
    if (ReadPageByte() != kTagPresent) return false;
    SkipPageBytes(30);
    if (!Checked(5, t.secondEntries[i])) return false;
  }
  t.kept[0] = ReadPageByte();
  t.kept[1] = ReadPageByte();
  return true;
}

// Sets three bytes of both controller entries; the remaining bytes and the valid flags stay as
// they are.
void SetControllerDefaults() {
  RunTimeConfiguration& c = gConfig;
  for (uint8_t i = 0; i < 2; ++i) {
    c.controller[i][kCanSettingSelector] = 2;
    c.controller[i][kCanSettingMode] = 0;
    c.controller[i][kCanSettingController] = i;
  }
}

}  // namespace

RunTimeConfiguration& Configuration() { return gConfig; }
ContextSteps& ContextHooks() { return gSteps; }

// Expects the configuration page selected and its first tag already read. The CAN settings have to
// come before the channels, which look up their controller in them.
bool ParseStoredRoot() {
  RunTimeConfiguration& c = gConfig;
  c.wordA = ReadPageWord();
  c.wordB = ReadPageWord();
  if (ReadTag(false) != Tag::Present || !CheckedSkip(118)) return false;
  if (!ReadCanSettings()) return false;
  const uint8_t channels = ReadPageByte();
  if (channels == 0 || channels >= 3) return false;
  c.channelCount = channels;
  for (uint8_t i = 0; i < channels; ++i)
    if (!ReadChannel(i)) return false;
  return ReadTail();
}

void LoadStoredConfiguration() {
  ResetConfiguration();
  Dev().stateFlags &= static_cast<uint8_t>(~(kConfigurationLoaded | kMeasurementActive));
  SelectPage(kConfigurationPage);
  SetPageAddress(0);
  // Without the first tag, the state from the reset above simply stays. After a failed parse, the
  // second reset drops the channels and tail read so far.
  if (ReadPageByte() == kTagPresent && !ParseStoredRoot()) ResetConfiguration();
  RestorePage();
  // ReadChannel moved the current context to the channel it was reading.
  gConfig.currentContext = 0;
  Dev().currentSession = &Dev().session[0];
}

void ResetConfiguration() {
  ResetCanTables();
  RunHook(Hooks().resetFrameStore);
  RunTimeConfiguration& c = gConfig;
  c.channel[0] = ChannelConfiguration{};
  c.channel[1] = ChannelConfiguration{};
  c.channelCount = 0;
  c.tail = TailRecord{};
  SetControllerDefaults();
  c.currentContext = 0;
  Dev().currentSession = &Dev().session[0];
}

// Changes only the stored page and the two flags: gConfig keeps what was loaded until the next
// load or reset.
void EraseStoredConfiguration() {
  Dev().stateFlags &= static_cast<uint8_t>(~(kConfigurationLoaded | kMeasurementActive));
  SelectPage(kConfigurationPage);
  SetPageAddress(0);
  ErasePage();
  RestorePage();
}

// Just the low bit of context counts, so 2 means context 0. The lists are cleared only while
// runMode is set and a hook has been installed.
void ClearSessionContext(uint8_t context) {
  ChannelConfiguration& ch = gConfig.channel[context & 1];
  std::memset(ch.requestArea, 0, sizeof ch.requestArea);
  if (Dev().runMode && gSteps.clearLists) gSteps.clearLists(context & 1);
}

void InitSessionContextsRest() {
  Device& d = Dev();
  std::memset(d.canSettings, 0, sizeof d.canSettings);
  d.session[0].record = DiagnosticSessionRecord{};
  ClearSessionContext(0);
  ClearSessionContext(1);
  gConfig.currentContext = 0;
}

uint8_t SelectRequestChannel(uint8_t n) {
  Dev().requestChannel = n;
  return n;
}

// A step can rely on the current context and session being those of its index. With one channel,
// onlyEnabled runs context 0 alone; without it both run. A null step is allowed and still leaves
// context 0 and request channel 0 selected.
void ForBothContexts(ContextStep step, bool onlyEnabled) {
  Device& d = Dev();
  for (uint8_t i = 0; i < 2; ++i) {
    if (onlyEnabled && i >= gConfig.channelCount) continue;
    gConfig.currentContext = i;
    d.currentSession = &d.session[i];
    if (step) step(i);
  }
  gConfig.currentContext = 0;
  d.currentSession = &d.session[0];
  SelectRequestChannel(0);
}

void StartContextLists() { ForBothContexts(gSteps.start, true); }
void RestartContextLists() { ForBothContexts(gSteps.restart, false); }

// Works out which bytes a bit field covers when it starts at its highest bit and runs on into the
// following bytes. Input is the start bit in descriptor[2] and the length in descriptor[3];
// results are the first byte, the byte count and the unused bits below the field. Start 12, length
// 12: s = 4, w = 15, rounded up to 16, so byte 1, 2 bytes and 4 + 16 - 12 - 7 = 1 bit. The
// divisions overwrite the arithmetic unit's result and remainder.
void ByteSpan(uint8_t* descriptor) {
  const uint8_t start = descriptor[2];
  const uint8_t length = descriptor[3];
  const int s = start & 7;
  int w = length + 7 - s;
  if (w < 0) w = 0;
  w = static_cast<int>(ArithDivide16(static_cast<uint16_t>(w + 7), 8)) * 8;
  descriptor[0] = static_cast<uint8_t>(ArithDivide16(start, 8));
  descriptor[1] = static_cast<uint8_t>(w / 8);
  descriptor[4] = static_cast<uint8_t>(s + w - length - 7);
}

uint32_t MaskLowBits(uint8_t n, uint32_t value) {
  // A shift by 32 or more is undefined in C++, and a full-width field needs no mask. Below that, n
  // = 5 turns 0xFF into 0x1F, and n = 0 gives 0.
  if (n >= 32) return value;
  return value & ((uint32_t(1) << n) - 1);
}

}  // namespace yarrin

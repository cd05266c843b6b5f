#include "diag/Lists.h"

#include <cstring>

#include "can/CanController.h"
#include "diag/Diag.h"
#include "engine/Signals.h"
#include "frame/Device.h"
#include "hostlink/HostLink.h"
#include "recorder/FrameStore.h"
#include "store/Configuration.h"
#include "store/Records.h"

namespace yarrin {

namespace {

ListsState gLists;
constexpr uint16_t kMinPeriod = 40;
constexpr uint8_t kWarmUpCalls = 10;
constexpr uint8_t kOwnerList1 = 2;
constexpr uint8_t kOwnerList2 = 3;
constexpr uint8_t kListRecordMarker = 0x40;
constexpr uint8_t kElementMarker = 0x50;

uint8_t Current() { return Dev().currentSession == &Dev().session[1] ? 1 : 0; }
ListContext& Ctx() { return gLists.context[Current()]; }
ChannelConfiguration& Channel() { return Configuration().channel[Current()]; }

// Channel n of the context on its identifiers, its receive link bound to the recorder.
void SetupChannel(uint8_t n, uint8_t recorder) {
  UseChannel(n);
  FrameStoreEntry& e = Connection();
  const DiagnosticSessionRecord& r = Dev().currentSession->record;
  const uint8_t controller =
      Channel().matched
          ? Configuration().controller[Channel().matchedEntry][kCanSettingController] & 1
          : 0;
  const bool ok =
      SetupTransmitMessage(e.transmit, __builtin_bswap32(r.transmitId), controller, 0) &&
      SetupReceiveMessage(e.receive, __builtin_bswap32(r.receiveId), controller, 1,
                          kOptClearSequence | kOptArm);
  e.setUp = ok ? 1 : 0;
  e.transmit.identifier = r.transmitId;
  e.receive.identifier = r.receiveId;
  e.receive.link = &e.receive.linkArea[n];
  BindRecorder(e.receive, recorder);
}

// Warm-up, period and the service of one entry, shared by both lists.
void Serve(uint8_t kind, uint8_t k, const uint8_t* entry) {
  ListState& l = Ctx().list[kind];
  UseChannel(static_cast<uint8_t>(2 + kind));
  Connection().state = 0;
  if (!l.active) return;
  uint8_t& warm = gLists.warmUp[kind];
  if (warm < kWarmUpCalls) {
    ++warm;
    ReattachChannel();
    return;
  }
  const uint32_t now = ReadTicks();
  if (k == 0 && now - l.lastService <= l.period) return;
  warm = 100;
  MessageDescriptor& rx = Connection().receive;
  const uint8_t n = entry[12] >> 1;
  if (k == 0) {
    l.lastService = now;
    AttachRecorder(rx, 0);
  } else {
    ClearFrameCounter(rx);
  }
  if (n == 0) return;
  if (k == 0) StreamStoredFrames(rx);
  if (kind == 0)
    SendSegmentedRequest(entry + 13);
  else
    SendRawRequest(static_cast<uint8_t>(n + 1), entry + 13);
  // The answer's signals, named by the entry's word: list 1's values may cross frame borders.
  const uint16_t requestKey = static_cast<uint16_t>(entry[0] << 8 | entry[1]);
  SelectRecorder(rx);
  if (kind == 0)
    ExtractSignalsSpanning(requestKey);
  else
    ExtractSignals(requestKey);
  ++gLists.signalCuts[kind];
  NextBurstNumber(rx);
}

// Frame layout codes of list 1's signals (kind 1 or 2), one per signal of sizes[0..count).
void LayoutCodes(const uint8_t* sizes, uint8_t count, uint8_t kind, uint8_t* codes) {
  int sum = 0;
  for (uint8_t i = 0; i < count; ++i) sum += sizes[i] + 1;
  int code = (sum < 7 ? kind + 2 : kind + 3) % 8;
  int frame = 0;
  for (uint8_t i = 0; i < count; ++i) {
    if (i > 0) {
      code += sizes[i - 1] + kind;
      if (code > 7) {
        code -= 7;
        ++frame;
      }
    }
    codes[i] = static_cast<uint8_t>((code & 7) | frame << 3);
  }
}

}  // namespace

ListsState& Lists() { return gLists; }
void ResetLists() { gLists = ListsState{}; }

void StartElementRecord(const uint8_t* slot, const uint8_t* listRecord, uint8_t code, uint8_t* el) {
  std::memset(el, 0, kElementRecord);
  el[0] = slot[0];
  el[1] = slot[1];
  el[2] = listRecord[0];
  el[3] = listRecord[1];
  el[4] = code;
  std::memcpy(el + 5, slot + 2, 5);
}

uint8_t ValueSize(uint8_t type) {
  if (type == 6 || type == 7) return 2;
  if (type >= 8 && type <= 11) return 4;
  return 1;
}

uint8_t WrapCounter(uint8_t& position, uint8_t count) {
  if (position >= count) {
    position = 0;
    return 1;
  }
  return 0;
}

void SetListPeriod(uint8_t context, uint8_t list) {
  ListState& l = gLists.context[context & 1].list[list & 1];
  const MeasurementList<List1Entry, kList1Entries>& l1 = Configuration().channel[context & 1].list1;
  const uint16_t period = list == 0 ? l1.wordA : Configuration().channel[context & 1].list2.wordA;
  const uint16_t second = list == 0 ? l1.wordB : Configuration().channel[context & 1].list2.wordB;
  l.period = period < kMinPeriod ? kMinPeriod : period;
  l.secondPeriod = second < l.period ? l.period : second;
  ResetStreamOutput();
}

void SetupListChannels(uint8_t context) {
  ListContext& c = gLists.context[context & 1];
  SetupChannel(1, EnsureRecorder(c.keepAliveRecorder, 1, 1, 0));
  for (uint8_t kind = 0; kind < 2; ++kind) {
    ListState& l = c.list[kind];
    if (!l.active) continue;
    SetupChannel(static_cast<uint8_t>(2 + kind),
                 EnsureRecorder(l.recorder, 2, 1, kind == 0 ? kOwnerList1 : kOwnerList2));
    SetListPeriod(context, kind);
  }
  UseChannel(0);
}

void InitListRecords(uint8_t context) {
  ListContext& c = gLists.context[context & 1];
  for (ListState& l : c.list) {
    const uint8_t recorder = l.recorder;
    l = ListState{};
    l.recorder = recorder;
  }
}

void StartContextListsStep(uint8_t context) {
  if (!(Dev().stateFlags & kConfigurationLoaded)) return;
  ListContext& c = gLists.context[context & 1];
  const ChannelConfiguration& ch = Configuration().channel[context & 1];
  c.lastSupervision = ReadTicks();
  c.supervisionState = 2;
  c.list[0].active = ch.list1Active;
  c.list[1].active = ch.list2Active;
  if (c.list[0].active || c.list[1].active) {
    SetupListChannels(context);
    c.startFlag = 1;
  }
}

void RestartContextListsStep(uint8_t context) {
  if (!(Dev().stateFlags & kConfigurationLoaded)) return;
  ListContext& c = gLists.context[context & 1];
  // The lists of the configuration just loaded (its reset cleared the run-time flags).
  const ChannelConfiguration& ch = Configuration().channel[context & 1];
  c.list[0].active = ch.list1Active;
  c.list[1].active = ch.list2Active;
  if (c.list[0].active) {
    const uint8_t uds = Dev().session[context & 1].record.protocol == 2;
    const uint8_t found = static_cast<uint8_t>(RegisterListOne(1, 1, 6, 1) +
                                               RegisterListOne(0x22, 2, uds ? 3 : 1, 2));
    c.list[0].active = found ? 1 : 0;
    Dev().stateFlags |= kMeasurementActive;
  }
  if (c.list[1].active) {
    RegisterListTwo();
    Dev().stateFlags |= kMeasurementActive;
  }
}

void ArmListStreams(uint8_t context) {
  ListContext& c = gLists.context[context & 1];
  if (c.startFlag != 1) return;
  for (uint8_t kind = 0; kind < 2; ++kind) {
    if (!c.list[kind].active) continue;
    UseChannel(static_cast<uint8_t>(2 + kind));
    Connection().state = 1;
    ArmTriggeredStream(Connection().receive);
  }
  UseChannel(0);
}

void ServeListOne(uint8_t k, const uint8_t* entry) { Serve(0, k, entry); }

void ServeListTable() {
  Device& d = Dev();
  SessionContext* saved = d.currentSession;
  d.currentSession = &d.session[0];
  const RecordStores& r = Records();
  for (uint8_t i = 0; i < r.listTableCount && i < kListLimit; ++i) {
    // The entry with room for the whole request after it (a table entry keeps 20 bytes).
    uint8_t entry[kListRecord] = {};
    std::memcpy(entry, r.listTable[i], sizeof r.listTable[i]);
    const uint8_t owner = entry[0] >> 3;
    const uint8_t k = entry[1] & 0x3F;
    if (owner == kOwnerList1)
      ServeListOne(k, entry);
    else if (owner == kOwnerList2)
      ServeListTwo(k, entry);
  }
  UseChannel(0);
  d.currentSession = saved;
}
void ServeListTwo(uint8_t k, const uint8_t* entry) { Serve(1, k, entry); }

uint8_t RegisterListOne(uint8_t key, uint8_t kind, uint8_t perRequest, uint8_t width) {
  ChannelConfiguration& ch = Channel();
  auto& list = ch.list1;
  const uint8_t count = list.stored;
  uint8_t position = 0;
  uint8_t groups = 0;
  const uint8_t controllerBits =
      ch.matched
          ? static_cast<uint8_t>(
                (Configuration().controller[ch.matchedEntry][kCanSettingController] & 3) << 1)
          : 0;
  while (position < count) {
    // The group: up to perRequest of the next entries of the key.
    uint8_t members[kList1Entries];
    uint8_t taken = 0;
    uint8_t request[8] = {};
    uint8_t length = 1;
    while (position < count && taken < perRequest) {
      const List1Entry& e = list.entries[position++];
      if (e.head[0] != key) continue;
      if (2 + (length - 1) + width > 8) {
        --position;
        break;
      }
      request[1 + length] = e.head[2];
      if (width == 2) request[2 + length] = e.head[3];
      length = static_cast<uint8_t>(length + width);
      members[taken++] = static_cast<uint8_t>(position - 1);
    }
    if (taken == 0) break;
    request[0] = length;
    request[1] = key;
    uint8_t record[kListRecord] = {};
    record[0] = static_cast<uint8_t>(1 | controllerBits | kOwnerList1 << 3);
    record[1] = groups & 0x3F;
    record[12] = static_cast<uint8_t>(length << 1);
    std::memcpy(record + 13, request, 8);
    AppendListRecord(record);
    SendMarkedFrame(kListRecordMarker, 10, record);
    WaitTicks(100);
    // Element records for the signals of this group's own entries.
    for (uint8_t m = 0; m < taken; ++m) {
      List1Entry& e = list.entries[members[m]];
      const uint8_t signals = e.head[6] < 5 ? e.head[6] : 4;
      uint8_t sizes[4];
      for (uint8_t s = 0; s < signals; ++s) sizes[s] = ValueSize(e.slots[s].bytes[2]);
      uint8_t codes[4];
      LayoutCodes(sizes, signals, kind, codes);
      for (uint8_t s = 0; s < signals; ++s) {
        const uint8_t* slot = e.slots[s].bytes;
        uint8_t el[16];
        StartElementRecord(slot, record, codes[s], el);
        el[7] = 0;
        el[8] = 0;
        el[10] = ValueSize(slot[2]);
        AppendElementRecord(el);
        SendMarkedFrame(kElementMarker, 16, el);
        WaitTicks(80);
      }
    }
    ++groups;
  }
  Ctx().list[0].definitions = groups;
  return groups;
}

uint8_t RegisterListTwo() {
  ChannelConfiguration& ch = Channel();
  auto& list = ch.list2;
  uint8_t groups = 0;
  for (uint8_t i = 0; i < list.stored; ++i) {
    const List2Entry& e = list.entries[i];
    uint8_t record[kListRecord] = {};
    record[0] = static_cast<uint8_t>(1 | kOwnerList2 << 3);
    record[1] = groups & 0x3F;
    const uint8_t request[8] = {7, 0x23, e.head[2], e.head[3], e.head[4], e.head[5], 0, e.head[6]};
    record[12] = static_cast<uint8_t>(7 << 1);
    std::memcpy(record + 13, request, 8);
    AppendListRecord(record);
    ++groups;
  }
  Ctx().list[1].definitions = groups;
  return groups;
}

void InstallListSteps() {
  ContextSteps& s = ContextHooks();
  s.start = StartContextListsStep;
  s.restart = RestartContextListsStep;
  s.clearLists = InitListRecords;
}

}  // namespace yarrin

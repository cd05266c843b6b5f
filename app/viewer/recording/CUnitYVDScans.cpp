// Whole-tab and whole-file passes over the data blocks of an opened recording: trouble codes,
// the raw messages of one kind, the CAN identifiers present, the import of CAN-database signals
// and the diagnostic block dump.
#include <algorithm>
#include <cstring>

#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVFileManipulator.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignalSet.h"

using namespace yvd;

// ---------------------------------------------------------------- blocks

int64_t TyvdRoot::ReadBlock(int64_t BlockIndex, uint8_t* Block, TyvdSlot* Carry) {
  // Nothing is merged into Carry when the read fails, so the caller's slot keeps its old last
  // byte. The buffer is cleared so that an earlier block's bytes cannot pass for this one's.
  const int64_t got = ReadDataBlock(BlockIndex, Block);
  if (got <= 0) {
    std::memset(Block, 0, kBlockSize);
    return 0;
  }
  // A 14-byte slot is 2 handle bytes, 4 time bytes and 8 data bytes, so index 13 is the last data
  // byte. A tab-start block carries no such leftover byte.
  if (Carry && Block[0] != kTabStart) Carry->bytes[13] = Block[8];
  return got;
}

// Feeds the slots of one tab to OnSlot in file order. It returns without calling it when the tab
// number is out of range, the tab has no first entry or the file cannot be opened.
template <class F>
void TyvdRoot::WalkTab(int Tab, F&& OnSlot) {
  if (Tab < 0 || Tab >= static_cast<int>(Tabs.size())) return;
  const TyvdTab& tab = Tabs[static_cast<size_t>(Tab)];
  if (tab.FirstEntry < 0) return;
  const vcl::THandle f = vcl::FileOpen(WorkingFileName, vcl::fmOpenRead | vcl::fmShareDenyNone);
  if (f == vcl::INVALID_HANDLE_VALUE) return;
  // 5 MiB is 5,242,880 bytes, exactly 10,240 blocks of 512, so no block straddles two pieces and
  // each piece can be cut at block steps from its start.
  constexpr int64_t kPiece = 5 << 20;
  std::vector<uint8_t> piece(static_cast<size_t>(kPiece));
  vcl::FileSeek(f, GetHeaderSize() + tab.FirstEntry * kBlockSize, 0);
  TyvdSlotWalk walk;
  // The tab's own first block also begins with the tab-start mark. The flag lets that one through,
  // and the next block with the mark ends the pass.
  bool first = true, go = true;
  int64_t block = tab.FirstEntry;
  while (go) {
    const int64_t got = vcl::FileRead(f, piece.data(), kPiece);
    if (got <= 0) break;
    for (int64_t off = 0; off < got && go; off += kBlockSize, ++block) {
      uint8_t* blk = piece.data() + off;
      if (!first && blk[0] == kTabStart) {
        go = false;
        break;
      }
      // A LastEntry of -1 sets no upper limit; the tab then ends at the next tab-start block or at
      // the end of the file.
      if (tab.LastEntry >= 0 && block > tab.LastEntry) {
        go = false;
        break;
      }
      first = false;
      const int64_t bytes = std::min<int64_t>(kBlockSize, got - off);
      // These bytes come straight from the file, not through ReadDataBlock, so the time stamps
      // must be converted here before the walk takes slots from them.
      ConvertBlockTimes(blk, bytes, [this](uint8_t* p) { Reader->ConvertTimeStamp(p); });
      // Feed does not stop early, so once OnSlot has returned false the go test swallows the
      // remaining slots of the block. Both stamps are widened to 64 bits first, so a slot earlier
      // than the tab's first stamp gives a negative time instead of a huge one.
      walk.Feed(blk, bytes, [&](const TyvdSlot& s, int) {
        if (go &&
            !OnSlot(s, static_cast<int64_t>(s.Time()) - static_cast<int64_t>(tab.FirstTimeStamp)))
          go = false;
      });
    }
    // A short piece means the end of the file was reached, which saves one more read.
    if (got < kPiece) break;
  }
  vcl::FileClose(f);
}

// ---------------------------------------------------------------- trouble codes

void TyvdRoot::ReadDtcs(bool Force) {
  if (FDtcsRead && !Force) return;
  // A forced pass starts from nothing: a payload or request left from the previous pass would
  // otherwise be joined to the first response found now.
  FDtcs.clear();
  FDtcPayload.clear();
  FDtcPendingKind = 0;
  FDtcLastSequence = 0;
  std::fill(std::begin(FDtcRequest), std::end(FDtcRequest), 0);
  FDtcPendingTime = 0;
  FDtcPendingTab = 0;
  uint8_t blk[kBlockSize];
  TyvdSlotWalk walk;
  // Counts the tab-start blocks seen so far. Messages ahead of the first one are passed on with
  // tab -1 and times measured from 0.
  int tab = -1;
  const int64_t count = DataBlockCount();
  for (int64_t b = 0; b < count; ++b) {
    const int64_t got = ReadDataBlock(b, blk);
    if (got <= 0) break;
    if (blk[0] == kTabStart) ++tab;
    const uint32_t first = tab >= 0 && tab < static_cast<int>(Tabs.size())
                               ? Tabs[static_cast<size_t>(tab)].FirstTimeStamp
                               : 0;
    walk.Feed(blk, got, [&](const TyvdSlot& s, int) {
      AssembleDtcMessage(tab, s.Handle(),
                         static_cast<double>(static_cast<int64_t>(s.Time()) - first), s.Data());
    });
  }
  // A response is completed only when the next one begins, so the last one in the file is still
  // pending here. A made-up message of kind 0 differs from any pending kind and forces its
  // completion; the zero payload it starts is never completed.
  if (FDtcPendingKind != 0) {
    const uint8_t none[8] = {};
    AssembleDtcMessage(FDtcPendingTab, 0x00FA, 0, none);
  }
  FDtcsRead = true;
}

// Takes the messages one by one in file order and keeps the state of one pending response between
// calls. Handles ending in E0 to EF are requests, those ending in FA are response frames, and
// others are ignored.
void TyvdRoot::AssembleDtcMessage(int Tab, uint16_t Handle, double Time, const uint8_t* Data) {
  const uint8_t low = Handle & 0xFF;
  if (low >= 0xE0 && low <= 0xEF) {
    // The handle holds the identifier with its bytes swapped: 0xDFE7 becomes 0xE7DF, and the mask
    // leaves 0x7DF.
    FDtcRequest[2] = static_cast<uint16_t>(((Handle >> 8) | (Handle << 8)) & 0x0FFF);
    return;
  }
  if (low != 0xFA) return;
  // The high byte holds the kind in its upper half and the frame number in its lower half: handle
  // 0x63FA is frame 3 of kind 0x60.
  const uint8_t kind = static_cast<uint8_t>((Handle >> 8) & 0xF0);
  const int seq = (Handle >> 8) & 0x0F;
  // A response completes only when the next one starts, by which time a newer request may have
  // arrived. With request A answered and then B, the first frame for B moves A to the oldest place
  // and B to the middle, so the completed response still gets A.
  FDtcRequest[0] = FDtcRequest[1];
  FDtcRequest[1] = FDtcRequest[2];
  // Frame numbers run from 0 to 15 and then go on at 1, because 0 marks the first frame of a
  // response. Frame 0 therefore never counts as a continuation.
  const bool inOrder = (seq == 1 && FDtcLastSequence == 15) || seq == FDtcLastSequence + 1;
  if (FDtcPendingKind == 0 || (FDtcPendingKind == kind && inOrder)) {
    FDtcPayload.resize(FDtcPayload.size() + 8, 0);
  } else {
    // The finished response must be decoded before its payload, kind, time and tab are overwritten
    // below.
    CompleteDtcResponse();
    FDtcPayload.assign(8, 0);
  }
  // A frame of length 3 whose service byte is 0x7F is a negative response and holds no trouble
  // codes. Its eight reserved bytes are taken off again, but its kind stays pending, so it can
  // still yield a time point without items.
  if (Data[0] == 0x03 && Data[1] == 0x7F)
    FDtcPayload.resize(FDtcPayload.size() - 8);
  else
    std::memcpy(FDtcPayload.data() + FDtcPayload.size() - 8, Data, 8);
  FDtcPendingKind = kind;
  FDtcLastSequence = seq;
  // The whole response is dated by its first frame; later frames leave time and tab alone.
  if (seq == 0) {
    FDtcPendingTime = TicksToMs(Time);
    FDtcPendingTab = Tab;
  }
}

// Turns the pending payload into one time point. The frame kind fixes the number stored as Kind,
// the bytes per item and the leading bytes to skip; a kind not listed adds no point and leaves the
// request history as it is.
void TyvdRoot::CompleteDtcResponse() {
  int kind, size, skip;
  switch (FDtcPendingKind) {
    case 0x00:
    case 0x10:
    case 0x20:
      kind = 24, size = 3, skip = 3;
      break;
    case 0x60:
    case 0x70:
    case 0x80:
      kind = 25, size = 4, skip = 4;
      break;
    case 0xA0:
      kind = 3, size = 2, skip = 3;
      break;
    case 0xB0:
      kind = 7, size = 2, skip = 3;
      break;
    case 0xC0:
      kind = 10, size = 2, skip = 3;
      break;
    default:
      return;
  }
  TyvdDtcTimePoint p;
  // A response found before the first tab has tab -1, which would become 65535 in this unsigned
  // field.
  p.TabIndex = static_cast<uint16_t>(std::max(FDtcPendingTab, 0));
  p.DtcHandle = static_cast<uint16_t>(0xFA00 + FDtcPendingKind);
  p.RequestId = FDtcRequest[0];
  // The used request makes way for the one belonging to the response that has just begun.
  FDtcRequest[0] = FDtcRequest[1];
  p.Kind = static_cast<uint16_t>(kind);
  const double start = FDtcPendingTab >= 0 && FDtcPendingTab < static_cast<int>(Tabs.size())
                           ? Tabs[static_cast<size_t>(FDtcPendingTab)].StartDateTime
                           : 0;
  // Dates count in days, and a day has 86,400,000 ms: a response 43,200,000 ms into the tab adds
  // 0.5.
  p.DateTime = start + FDtcPendingTime / 86400000.0;
  p.Time = FDtcPendingTime;
  p.KindText = TYVDReader::GetDtcKindText(static_cast<uint8_t>(kind));
  DecodeDtcItems(p, skip, size);
  FDtcs.push_back(std::move(p));
}

// Joins the item bytes of all frames, then cuts them into items, since an item may run across a
// frame boundary.
void TyvdRoot::DecodeDtcItems(TyvdDtcTimePoint& Point, int Skip, int ItemSize) {
  const size_t frames = FDtcPayload.size() / 8;
  if (frames == 0) return;
  std::vector<uint8_t> data;
  // The first frame of a longer response has one more header byte. With Skip 3 and two frames it
  // gives bytes 4 to 7, and the second gives its bytes 1 to 7: 11 bytes, or five items of two
  // bytes with one byte left over. A single frame gives bytes 3 to 7, or two items.
  const size_t from = static_cast<size_t>(Skip) + (frames > 1 ? 1 : 0);
  for (size_t i = from; i < 8; ++i) data.push_back(FDtcPayload[i]);
  for (size_t f = 1; f < frames; ++f)
    for (size_t i = 1; i < 8; ++i) data.push_back(FDtcPayload[f * 8 + i]);
  // A payload that does not fill a whole item is cut at the last whole one.
  for (size_t at = 0; at + static_cast<size_t>(ItemSize) <= data.size();
       at += static_cast<size_t>(ItemSize)) {
    // A code of zero is filler; it is skipped even when a status byte follows.
    if (data[at] == 0 && data[at + 1] == 0) continue;
    TyvdDtcItem item;
    item.Code = static_cast<uint16_t>(data[at] * 256 + data[at + 1]);
    if (ItemSize > 2) {
      item.HasStatus = 1;
      item.Status = data[at + 2];
    }
    Point.Items.push_back(item);
    // The pointer leads into Items, which may move at the next push_back, so a handler that wants
    // to keep the item must copy it. The point is not yet in FDtcs at this moment.
    if (Reader->OnYvdReadDTCItem) Reader->OnYvdReadDTCItem(&Point.Items.back());
  }
}

// ---------------------------------------------------------------- specific items

TyvdFileTimeRanges TyvdRoot::BuildTimeRanges(
    const std::vector<TdvrcTriggerArea>& TriggerAreas) const {
  // There is one entry per tab even without events, so callers can index the result by any valid
  // tab number.
  TyvdFileTimeRanges ranges(Tabs.size());
  if (!FEvents) return ranges;
  for (const auto& t : FEvents->Tables) {
    if (t->TabNumber >= Tabs.size()) continue;
    for (const auto& e : t->Events)
      for (const auto& a : TriggerAreas) {
        if (a.EventIndex != e.Number) continue;
        const int64_t time = e.TimeStamp;
        // The lead is cut at the tab start. An event at 1500 with 2 seconds before and 1 after
        // gives the window 0 to 2500, not one from -500.
        const int64_t before = std::min<int64_t>(static_cast<int64_t>(a.Before * 1000.0), time);
        ranges[t->TabNumber].emplace_back(time - before,
                                          time + static_cast<int64_t>(a.After * 1000.0));
      }
  }
  // Sorting by start lets one pass join overlapping or touching windows: 0 to 2500 and 2500 to
  // 4000 become 0 to 4000. The larger end is kept because a window may lie wholly inside the one
  // before it.
  for (auto& tab : ranges) {
    std::sort(tab.begin(), tab.end());
    TyvdTabTimeRanges merged;
    for (const auto& r : tab) {
      if (!merged.empty() && r.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, r.second);
      else
        merged.push_back(r);
    }
    tab = std::move(merged);
  }
  return ranges;
}

void TyvdRoot::ReadSpecificItems(int Tab, int Selector, uint32_t Options,
                                 const std::vector<TdvrcTriggerArea>& TriggerAreas) {
  if (Tab < 0 || Tab >= static_cast<int>(Tabs.size())) return;
  TyvdFileTimeRanges ranges;
  // Without trigger areas the whole tab is reported. With areas but no matching event in this tab
  // nothing is reported, not even event items.
  const bool windowed = !TriggerAreas.empty();
  if (windowed) {
    ranges = BuildTimeRanges(TriggerAreas);
    if (std::all_of(ranges.begin(), ranges.end(), [](const auto& r) { return r.empty(); })) return;
    if (ranges[static_cast<size_t>(Tab)].empty()) return;
  }
  const auto picks = [this, Selector](uint16_t h) {
    switch (Selector) {
      case 0:
        return true;
      case 1:
        return IsGpsMessage(h);
      case 2:
      case 3:
      case 4:
      case 5:
        // Selectors 2 to 5 stand for sub-frames 0 to 3, so selector 4 takes GPS frames whose bits
        // 8-9 hold 2.
        return IsGpsMessage(h) && ((h >> 8) & 3) == Selector - 2;
      case 6:
        return TYVDReader::IsSystemHandle(h);
      case 7:
        return IsEventMarker(h);
      case 8:
        return IsDiagnosticOrMapped(h);
      default:
        return false;
    }
  };
  // The item handler is required for the pass as a whole: without it the digital-monitor and event
  // items are not delivered either.
  if (Selector < 0 || Selector > 8 || !Reader->OnYvdReadSpecificItem) return;
  const TyvdTabTimeRanges* windows = windowed ? &ranges[static_cast<size_t>(Tab)] : nullptr;
  // Both ends of a window belong to it.
  const auto inWindow = [windows](int64_t t) {
    if (!windows) return true;
    for (const auto& w : *windows)
      if (t >= w.first && t <= w.second) return true;
    return false;
  };
  // Event items of the tab, in table order, delivered as the pass reaches their times.
  std::vector<const TyvdEventEntry*> queue;
  // Place of the next undelivered event in the queue; it only moves forward, so each queued event
  // is delivered once.
  size_t nextEvent = 0;
  const auto eventHandler = Reader->OnYvdReadEventItem;
  if ((Options & 2) && eventHandler && FEvents)
    if (const TyvdEventTable* table = FEvents->FindTableOfTab(static_cast<uint16_t>(Tab)))
      for (const auto& e : table->Events)
        if (inWindow(e.TimeStamp)) queue.push_back(&e);
  // A copy: the handler may unassign the reader's event, which ends the pass.
  const auto handler = Reader->OnYvdReadSpecificItem;
  const auto daHandler = Reader->OnYvdReadDAItem;
  WalkTab(Tab, [&](const TyvdSlot& s, int64_t t) {
    if (!inWindow(t)) return true;
    // An event goes out before the first message at or after its time, so at equal times the event
    // comes first. Events later than the last message are delivered after the pass.
    while (nextEvent < queue.size() && queue[nextEvent]->TimeStamp <= t)
      eventHandler(queue[nextEvent++]);
    const uint16_t h = s.Handle();
    if (picks(h)) {
      handler(h, &s, static_cast<uint32_t>(t));
      // A picked message is not offered to the digital monitors below. A false result, once the
      // handler has been unassigned, ends WalkTab.
      return static_cast<bool>(Reader->OnYvdReadSpecificItem);
    }
    // One message can hold several monitor items, so all signals are tried. The number reported is
    // the position in DigitalSignals, and the raw bytes live only until the handler returns.
    if ((Options & 1) && daHandler && h != 0)
      for (size_t k = 0; k < DigitalSignals.size(); ++k) {
        TyvdSignalDigitalMonitor* sig = DigitalSignals[k];
        std::vector<uint8_t> raw;
        if (sig->MatchesHandle(s) && sig->AcceptMessage(s) && sig->GetRawBytes(raw))
          daHandler(static_cast<uint8_t>(k), raw.data(), static_cast<uint32_t>(t));
      }
    return true;
  });
  while (nextEvent < queue.size()) eventHandler(queue[nextEvent++]);
}

// ---------------------------------------------------------------- CAN identifiers

void TyvdRoot::CollectCanIds(int Tab) {
  // The list is not cleared first, so identifiers from several calls gather in the order they were
  // first seen.
  const auto add = [this](uint32_t id) {
    if (std::find(CanIds.begin(), CanIds.end(), id) == CanIds.end()) CanIds.push_back(id);
  };
  const auto collect = [&](int t) {
    WalkTab(t, [&](const TyvdSlot& s, int64_t) {
      const uint16_t h = s.Handle();
      // A raw diagnostic handle is its identifier with the bytes swapped, so 0xDF07 gives 0x7DF.
      // Other handles are looked up in the mapping, where a result of 0 adds nothing.
      if (TYVDReader::IsDiagnosticHandle(h))
        add(static_cast<uint16_t>((h >> 8) | (h << 8)));
      else if (h != 0)
        if (const uint32_t id = GetCanIdOfHandle(h)) add(id);
      return true;
    });
  };
  if (Tab == -1)
    for (int t = 0; t < static_cast<int>(Tabs.size()); ++t) collect(t);
  else
    collect(Tab);
}

// ---------------------------------------------------------------- CAN-database import

std::unique_ptr<TyvdSignalSet> TyvdRoot::ImportMonitorSignals(
    const Tmonitor_remote_list_struct& Messages) {
  // Merges the messages into the virtual module's own monitor list. Items already known there
  // reuse their signal; new ones get a record, a free handle and a signal owned by Signals.
  if (!FYVS || !FDAQ) return nullptr;
  Tmodule_struct& module = FYVS->GetVirtualModule();
  Tmonitor_remote_list_struct& list = module.can_monitor;
  // The list's general fields are taken over only while it is empty; a list that already has
  // messages keeps its own.
  if (list.messages.empty()) {
    list.group_byte = Messages.group_byte;
    list.list_byte_1 = Messages.list_byte_1;
    list.list_byte_2 = Messages.list_byte_2;
    list.word_1 = Messages.word_1;
    list.word_2 = Messages.word_2;
    list.closing = Messages.closing;
  }
  // Signals point at their item records: a message moved by the reserve keeps its item storage,
  // and every item list made here holds room for the 255 items it allows.
  list.messages.reserve(255);
  std::unique_ptr<TyvdSignalSet> set;
  const std::string moduleName = vcl::Trim(FixedTextToString(module.name));
  for (const auto& m : Messages.messages) {
    // The same identifier on another bus counts as a different message.
    size_t at = 0;
    while (at < list.messages.size() &&
           !(list.messages[at].can_id == m.can_id && list.messages[at].id_byte == m.id_byte))
      ++at;
    if (at == list.messages.size()) {
      // With the list full at 255, a new message is left out with all its items, while messages
      // already present can still gain items.
      if (list.messages.size() >= 255) continue;
      Tcore_monitor_struct copy = m;
      // The items are dropped so that each passes through the loop below and gets a handle of this
      // recording. The reserve comes before the move, which carries the storage along.
      copy.items.clear();
      copy.items.reserve(255);
      list.messages.push_back(std::move(copy));
    }
    Tcore_monitor_struct& own = list.messages[at];
    for (const auto& item : m.items) {
      TyvdSignal* signal = nullptr;
      // Name, start bit, length and byte order must all agree; an item that differs in one of them
      // is added beside the existing one.
      for (const auto& existing : own.items)
        if (existing.info.name == item.info.name &&
            existing.info.start_bit == item.info.start_bit &&
            existing.info.bit_length == item.info.bit_length &&
            existing.info.byte_order == item.info.byte_order) {
          signal = FindDbcSignal(existing.handle, m.id_byte);
          break;
        }
      if (!signal) {
        // A full item list would move its records under the signals that point at them: the
        // lists made here have room for 255; one read from the file takes no further items.
        if (own.items.size() >= 255 || own.items.size() == own.items.capacity()) continue;
        Tcore_daq_item_struct copy = item;
        copy.handle = GetFreeHandle();
        own.items.push_back(copy);
        auto s = std::make_unique<TyvdSignalCanMonitor>(Reader, this, &list);
        s->BusType = yvdbtDBC;
        s->BusNumber = m.id_byte;
        s->Location1 = TyvdYVS::GetBusName(yvdbtDBC);
        s->Location2 = moduleName;
        s->Location3 = "DBC";
        // Messages of an imported identifier arrive under its mapped handle, or as the raw
        // diagnostic identifier (stored big-endian in the handle bytes).
        uint16_t h = 0;
        // Without a mapping, an 11-bit identifier is turned into its swapped form: 0x123 gives
        // 0x2301. A larger unmapped identifier leaves the handle at 0.
        if (!FindHandleOfCanId(m.can_id, m.id_byte, h) && m.can_id <= 0x7FF)
          h = static_cast<uint16_t>(((m.can_id & 0xFF) << 8) | (m.can_id >> 8));
        s->AlternativeHandle = h;
        // Setup gets positions in the list, so the record must already have been appended; it is
        // the last one.
        s->Setup(static_cast<int>(at), static_cast<int>(own.items.size() - 1));
        signal = s.get();
        Signals.push_back(std::move(s));
      }
      // The set is created with the first signal, so a null result means that no item was imported
      // or found.
      if (!set) set = Reader->NewSignalSet();
      set->Add(signal);
    }
  }
  // Done once after the loops, when Signals holds all new entries.
  if (set && Tabs.size()) BuildSignalTabInfo();
  return set;
}

// ---------------------------------------------------------------- block dump

std::string TyvdRoot::FormatGpsPosition(const uint8_t* Data) {
  // A coordinate that cannot be decoded is written as 0, so lines for messages that hold no
  // position keep the same layout.
  double lat = 0, lng = 0;
  if (!TYVDReader::DecodeLatitude(Data, lat)) lat = 0;
  if (!TYVDReader::DecodeLongitude(Data, lng)) lng = 0;
  return vcl::FormatFloat("0.000000", lat) + "," + vcl::FormatFloat("0.000000", lng);
}

namespace {

// A text listing that continues in a numbered file once it passes 100,000,000 bytes. Ok stays
// true while every file was created and every write and close succeeded.
class TDumpFile {
 public:
  TDumpFile(std::string Base, std::string Suffix)
      : FBase(std::move(Base)), FSuffix(std::move(Suffix)) {
    Open();
  }
  void Add(const std::string& Text) {
    // After the first failure further text is dropped, which keeps the result false.
    if (!FOk) return;
    FOk = FOut.WriteString(Text);
    FSize += static_cast<int64_t>(Text.size());
    // The size is tested after a whole text was written, so no text is split between two files and
    // a file may exceed the limit by part of one text.
    if (FSize > 100000000) {
      FOk = FOut.Close() && FOk;
      FSize = 0;
      ++FPart;
      Open();
    }
  }
  // Writes out what is buffered; false when any file of the listing failed.
  bool Finish() {
    if (FOk) FOk = FOut.Close();
    return FOk;
  }
  ~TDumpFile() { FOut.Close(); }

 private:
  // FileName, FileName-blocks.txt, and their continuations FileName1.txt, FileName-blocks1.txt.
  void Open() {
    FOut.SetBufferSize(1 << 20);
    const std::string part = FPart ? std::to_string(FPart) : "";
    // The new file is created even if closing the previous one failed, but the old FOk is joined
    // last so that such a failure is not forgotten.
    FOk = FOut.CreateNewFile(FSuffix.empty() && !FPart
                                 ? FBase
                                 : vcl::ChangeFileExt(FBase, FSuffix + part + ".txt")) &&
          FOk;
  }
  TdvCacheFileProcessor FOut;
  std::string FBase, FSuffix;
  bool FOk = true;
  int FPart = 0;
  int64_t FSize = 0;
};

// All three texts are eight characters wide, which keeps the columns after them aligned.
const char* Compare(uint32_t Now, uint32_t Before) {
  return Now == Before ? "(Same  )" : Now > Before ? "(HIGHER)" : "(lower )";
}

}  // namespace

bool TyvdRoot::WriteBlockDump(const std::string& FileName) {
  TDumpFile all(FileName, ""), blocks(FileName, "-blocks"), gps(FileName, "-gps");
  const auto hex = [](const uint8_t* p, size_t n) {
    return TYVDReader::FormatBytesHexLayout(p, n, 0);
  };
  const auto slotLine = [&](const TyvdSlot& s, bool open) {
    const uint8_t h[2] = {s.bytes[0], s.bytes[1]};
    std::string data = hex(s.Data(), 8);
    // The eighth data byte of an open slot lies in the next block. Seven bytes take 14 hex digits,
    // so positions 14 and 15 are blanked.
    if (open) data.replace(14, 2, "  ");
    return hex(h, 2) + " " + vcl::IntToHex(static_cast<int64_t>(s.Time()), 8) + " " + data + " " +
           FormatGpsPosition(s.Data()) + "\r\n";
  };
  uint8_t blk[kBlockSize];
  TyvdSlotWalk walk;
  int tab = -1;
  uint32_t prevFirst = 0, prevLow = 0, prevHigh = 0;
  const int64_t count = DataBlockCount();
  for (int64_t b = 0; b < count; ++b) {
    const int64_t got = ReadDataBlock(b, blk);
    if (got <= 0) break;
    const bool tabStart = blk[0] == kTabStart;
    if (tabStart) ++tab;
    // A tab-start block has its mark in byte 0 and the header in bytes 1 to 8. Other blocks have
    // the header in bytes 0 to 7, and byte 8 completes the previous block's last slot.
    const std::string header = tabStart ? hex(blk + 1, 8) : hex(blk, 8);
    std::string text = tabStart ? "Tab #" + std::to_string(tab) + "\r\n" : "";
    text += "Block #" + std::to_string(b) + "\r\n" + "Header bytes: " + header + "\r\n";
    // The 28 spaces are 4 handle digits, a space, 8 time digits, a space and 14 data digits, so
    // the byte appears right under the gap left in the open slot's line.
    if (!tabStart) text += std::string(28, ' ') + hex(blk + 8, 1) + "\r\n";
    all.Add(text);
    const int n = SlotCountOfBlock(got);
    bool any = false;
    uint32_t low = 0, high = 0;
    walk.Feed(blk, got, [&](const TyvdSlot& s, int) {
      const std::string line = slotLine(s, false);
      // The GPS listing compares the full handle, unlike IsGpsMessage, so frames with a sub-frame
      // number in bits 8-9 are left out of it.
      all.Add(line);
      if (GpsHandle != 0 && s.Handle() == GpsHandle) gps.Add(line);
    });
    // The stamps are read at their places in this block, because the walk can also deliver a slot
    // begun in the previous one. The first stamp sets both limits, so the starting zeros never
    // count as a minimum.
    for (int k = 0; k < n; ++k) {
      uint32_t t;
      std::memcpy(&t, blk + SlotOffset(k) + 2, 4);
      if (!any || t < low) low = t;
      if (!any || t > high) high = t;
      any = true;
    }
    if (walk.HasCarry()) {
      const std::string line = slotLine(walk.Carry(), true);
      all.Add(line);
      if (GpsHandle != 0 && walk.Carry().Handle() == GpsHandle) gps.Add(line);
    }
    uint32_t firstHost;
    std::memcpy(&firstHost, blk + SlotOffset(0) + 2, 4);
    // Each block is compared with the one before it, also across a tab start; the first block is
    // compared with 0.
    blocks.Add("Tab #" + std::to_string(tab) + " Block #" + std::to_string(b) + " Header bytes: " +
               header + " FirstTS: " + std::to_string(firstHost) + Compare(firstHost, prevFirst) +
               " LowestTS: " + std::to_string(low) + " HighestTS: " + std::to_string(high) +
               Compare(low, prevLow) + Compare(high, prevHigh) + "\r\n");
    prevFirst = firstHost;
    prevLow = low;
    prevHigh = high;
  }
  // Each of the three is finished, so none is left half written when another failed.
  const bool a = all.Finish(), b = blocks.Finish(), g = gps.Finish();
  return a && b && g;
}

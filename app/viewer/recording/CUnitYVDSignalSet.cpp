/*
 * Keeps a list of signals from open recordings and reads their messages from file, handing raw
 * bytes and times to OnReadData. Signals, root Ids, tab windows and custom data sit in parallel
 * vectors, so an index must mean the same entry in each. A read writes that index into the
 * signals' SetIndex, picks a range of blocks, walks their slots and lets DecodeMessage thin the
 * messages to the requested resolution. SetIndex, LastPointIndex and Samples live in the signals
 * themselves, so two sets must not read one recording at the same time.
 */
#include "viewer/recording/CUnitYVDSignalSet.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"

using namespace yvd;

namespace {

// Must stay a multiple of kBlockSize: ReadData steps through a chunk block by block, and a chunk
// ending inside a block would make the next one start in mid-block.
constexpr int64_t kReadChunk = 1 << 20;
// Two values of one point count as one when closer than this (by the viewer's time precision).
constexpr double kValueTolerance[3] = {0.0009, 0.0000009, 0.0000000009};

// The casts to unsigned char are needed because std::tolower is undefined for negative values,
// which a plain char can hold for non-ASCII letters.
bool LowerThanIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Walks the blocks of one tab read window: a tab start after the first block read ends the tab;
// the carried slot of every later block comes first. OnSlot gets slots with host-order times.
class TTabBlockWalk {
 public:
  // False when the block ends the tab (a new tab starts).
  template <class F>
  bool Feed(const uint8_t* Block, int64_t Bytes, F&& OnSlot) {
    // The first block may itself begin with the tab start, since a window can open at the tab's
    // first entry; only a later start belongs to the next tab.
    if (!FFirst && Block[0] == kTabStart) return false;
    if (FFirst) FWalk.Reset();
    FFirst = false;
    FWalk.Feed(Block, Bytes, [&](const TyvdSlot& s, int) { OnSlot(s); });
    return true;
  }

 private:
  TyvdSlotWalk FWalk;
  bool FFirst = true;
};

}  // namespace

// The reader's handler becomes the default receiver of the data; without a reader the set can hold
// signals, but its reads return at once.
TyvdSignalSet::TyvdSignalSet(TYVDReader* Reader) : FReader(Reader) {
  if (FReader) OnReadData = FReader->OnYvdReadData;
}

// Only the custom data is given back; the signals are not owned by the set and are left alone.
TyvdSignalSet::~TyvdSignalSet() {
  for (size_t i = 0; i < FCustomData.size(); ++i) Release(i);
}

// The slot is set to null before the handler runs, so the same pointer cannot be handed out for
// release twice. Without a handler the pointer is simply dropped.
void TyvdSignalSet::Release(size_t Index) {
  void* data = FCustomData[Index];
  FCustomData[Index] = nullptr;
  if (data && OnReleaseCustomData) OnReleaseCustomData(data);
}

// Compares pointers only and never looks into a signal, so it also works for entries whose
// recording has been closed.
int TyvdSignalSet::IndexOf(const TyvdSignal* Signal) const {
  const auto it = std::find(FSignals.begin(), FSignals.end(), Signal);
  return it == FSignals.end() ? -1 : static_cast<int>(it - FSignals.begin());
}

// Returns the new index, or -1 for null, for a signal already in the set, and for one with data
// type 0 unless its item type is 4 or 6. A signal without a root is stored with root Id 0, which
// EntryAlive treats as gone.
int TyvdSignalSet::Add(TyvdSignal* Signal) {
  if (!Signal) return -1;
  const uint8_t type = Signal->GetItemType();
  if (type != 4 && type != 6 && Signal->GetDataType() == 0) return -1;
  if (IndexOf(Signal) >= 0) return -1;
  const uint64_t rootId = Signal->Root ? Signal->Root->Id : 0;
  FSignals.push_back(Signal);
  FRootIds.push_back(rootId);
  FCustomData.push_back(nullptr);
  TyvdTabWindow w;
  w.Tab = Signal->GetTab();
  FWindows.push_back(w);
  if (std::find(FRoots.begin(), FRoots.end(), rootId) == FRoots.end()) FRoots.push_back(rootId);
  const double period = Signal->GetSamplingPeriod();
  // A stored period of 0 means none is known yet, so the next one is taken as it is; after that
  // the smaller one wins.
  FShortestPeriod =
      FShortestPeriod == 0 ? period : std::max(0.0, std::min(period, FShortestPeriod));
  // Has to follow the push_back calls, as the new entry's tab counts too. With a longest tab of 10
  // s and a shortest period of 0.25 s the point count becomes 40.
  const double longest = GetMaxDuration();
  FPointCount =
      FShortestPeriod != 0 ? static_cast<uint32_t>(std::floor(longest / FShortestPeriod)) : 0;
  return static_cast<int>(FSignals.size()) - 1;
}

// Later entries move down by one, so indexes held by callers, and SetIndex values from an earlier
// read, no longer fit afterwards.
bool TyvdSignalSet::Delete(int Index) {
  if (Index < 0 || Index >= GetCount()) return false;
  const size_t i = static_cast<size_t>(Index);
  // Must come before the erase calls, while the index still points at this entry's data.
  Release(i);
  FSignals.erase(FSignals.begin() + Index);
  FRootIds.erase(FRootIds.begin() + Index);
  FWindows.erase(FWindows.begin() + Index);
  FCustomData.erase(FCustomData.begin() + Index);
  UpdateTimeBase();
  return true;
}

// An unknown signal gives index -1, which Delete refuses with false.
bool TyvdSignalSet::Remove(TyvdSignal* Signal) { return Delete(IndexOf(Signal)); }

void TyvdSignalSet::Clear() {
  for (size_t i = 0; i < FCustomData.size(); ++i) Release(i);
  FSignals.clear();
  FRootIds.clear();
  FWindows.clear();
  FCustomData.clear();
  UpdateTimeBase();
}

bool TyvdSignalSet::SetCustomData(int Index, void* Data) {
  if (Index < 0 || Index >= GetCount()) return false;
  FCustomData[static_cast<size_t>(Index)] = Data;
  return true;
}

void* TyvdSignalSet::FindCustomData(const TyvdSignal* Signal) const {
  const int i = IndexOf(Signal);
  return i < 0 ? nullptr : FCustomData[static_cast<size_t>(i)];
}

// The pointer leads into FWindows: adding or removing entries can make it invalid, and sorting can
// put another signal's window behind it. Use it at once and do not store it.
TyvdTabWindow* TyvdSignalSet::FindTabWindow(const TyvdSignal* Signal) {
  const int i = IndexOf(Signal);
  return i < 0 ? nullptr : &FWindows[static_cast<size_t>(i)];
}

// The number is not checked here, because recordings differ in their tab counts; ReadData skips
// entries whose tab does not exist.
void TyvdSignalSet::SetTab(int Tab) {
  for (auto& w : FWindows) w.Tab = Tab;
}

// Exchange sort that swaps the entries of all four vectors together; leaving one out would pair a
// signal with another's window or data. Entries with equal names may change their order.
void TyvdSignalSet::SortByName() {
  const size_t n = FSignals.size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (LowerThanIgnoringCase(FSignals[j]->Name, FSignals[i]->Name)) {
        std::swap(FSignals[i], FSignals[j]);
        std::swap(FRootIds[i], FRootIds[j]);
        std::swap(FWindows[i], FWindows[j]);
        std::swap(FCustomData[i], FCustomData[j]);
      }
}

void TyvdSignalSet::GetItemHandles(std::vector<uint16_t>& Handles) const {
  Handles.clear();
  for (const TyvdSignal* s : FSignals) Handles.push_back(s->GetItemHandle());
}

// Ask this before following a stored signal pointer, which may dangle once its recording is
// closed.
bool TyvdSignalSet::EntryAlive(size_t Index) const {
  // Root Ids are never reused: an entry whose recording is gone is not looked at.
  return FReader && FRootIds[Index] != 0 && FReader->FindRootById(FRootIds[Index]) != nullptr;
}

std::vector<TyvdRoot*> TyvdSignalSet::GetRoots() const {
  std::vector<TyvdRoot*> out;
  for (const uint64_t id : FRoots)
    if (TyvdRoot* r = FReader ? FReader->FindRootById(id) : nullptr) out.push_back(r);
  return out;
}

// Result in seconds. A negative tab counts as the first one here, and entries with a closed
// recording or a missing tab are passed over; 0 when nothing remains.
double TyvdSignalSet::GetMaxDuration() const {
  double best = 0;
  for (size_t i = 0; i < FSignals.size(); ++i) {
    if (!EntryAlive(i)) continue;
    const TyvdRoot* root = FSignals[i]->Root;
    if (root->Tabs.empty()) continue;
    const int tab = std::max(FWindows[i].Tab, 0);
    if (tab >= static_cast<int>(root->Tabs.size())) continue;
    best = std::max(best, root->TicksToMs(root->Tabs[static_cast<size_t>(tab)].Duration) / 1000);
  }
  return best;
}

void TyvdSignalSet::UpdateTimeBase() {
  // Starts from the current period: removing entries never makes it longer.
  for (const TyvdSignal* s : FSignals) {
    const double period = s->GetSamplingPeriod();
    FShortestPeriod =
        FShortestPeriod == 0 ? period : std::max(0.0, std::min(period, FShortestPeriod));
  }
  FPointCount = FShortestPeriod != 0
                    ? static_cast<uint32_t>(std::floor(GetMaxDuration() / FShortestPeriod))
                    : 0;
}

// Covers the signals of the whole recording, not just those of this set, because DecodeMessage
// meets them through the handle table and takes any SetIndex of 0 or more as a member.
void TyvdSignalSet::ResetSetIndexes(TyvdRoot* Root) {
  for (auto& s : Root->Signals) {
    s->SetIndex = -1;
    s->LastPointIndex = -1;
    s->Samples.clear();
  }
}

void TyvdSignalSet::EmptySampleBuffers() {
  for (size_t i = 0; i < FSignals.size(); ++i)
    if (EntryAlive(i)) FSignals[i]->Samples.clear();
}

// Returns true when the handler asks to cancel. The handler is called even without progress, then
// with -1, so that it can cancel at any block; LastReported starts at -1 so that 0 percent is
// reported too.
bool TyvdSignalSet::Report(int Percent, int& LastReported) {
  if (!OnProgress) return false;
  bool cancel = false;
  if (Percent > LastReported) {
    LastReported = Percent;
    OnProgress(Percent, cancel);
  } else {
    OnProgress(-1, cancel);
  }
  return cancel;
}

// Sends whatever FBytes holds, so the caller must fill it first. Lap is -1 for reads that do not
// go by laps.
void TyvdSignalSet::Deliver(TyvdSignal* Signal, int Lap, double Time) {
  if (OnReadData) OnReadData(Signal->SetIndex, Lap, FBytes, Time);
}

// RelativeTicks counts from the tab start in ReadData and from the lap start in ReadLapData. The
// tick time picks the display point, and LastPointIndex tells whether a signal has already
// delivered for that point.
void TyvdSignalSet::DecodeMessage(TyvdRoot* Root, int Tab, double MsPerPoint, int64_t RelativeTicks,
                                  const TyvdSlot& Slot, int Lap) {
  const uint16_t h = Slot.Handle();
  if (h == 0 || !Root->FDAQ || h >= Root->FDAQ->HandleSignals.size()) return;
  // Milliseconds. With 10 ms per point, 12 ms falls on point 1, 25 ms on point 2 and 35 ms on
  // point 4.
  const double t = Root->TicksToMs(static_cast<double>(RelativeTicks));
  // Halves go to the even point (the default rounding mode).
  const int64_t point = static_cast<int64_t>(std::nearbyint(t / MsPerPoint));
  // A precision of 3 or more falls back to the coarsest tolerance, 0.0009.
  const double tolerance = kValueTolerance[FReader->TimePrecision < 3 ? FReader->TimePrecision : 0];
  for (TyvdSignal* sig : Root->FDAQ->HandleSignals[h]) {
    if (sig->SetIndex < 0 || sig->Root != Root) continue;
    // SetIndex is used as an index without a range check, so an OnReadData or OnProgress handler
    // must not add, remove or sort entries during a read.
    if (FWindows[static_cast<size_t>(sig->SetIndex)].Tab != Tab) continue;
    if (!sig->MatchesHandle(Slot) || !sig->AcceptMessage(Slot)) continue;
    const double time = t / 1000 + sig->TimeOffset;
    if (!FReader->ShowSpikes) {
      // The first readable message of a point wins. LastPointIndex moves only after a delivery, so
      // when the bytes cannot be fetched the next message of the same point gets its chance.
      if (point > sig->LastPointIndex && sig->GetRawBytes(FBytes)) {
        Deliver(sig, Lap, time);
        sig->LastPointIndex = point;
      }
      continue;
    }
    // Spikes: every message of a point is kept; when the next point starts, its smallest and
    // largest values are delivered (the smallest alone when they are alike).
    double raw = 0, value = 0;
    if (!sig->GetRawBytes(FBytes) || !sig->HasValue() || !sig->GetRawValue(FBytes, raw) ||
        !sig->IsNumeric())
      continue;
    if (!sig->GetValue(FBytes, value)) continue;
    // Grows in steps of 1024; clearing keeps the memory, so later points can reuse it.
    if (sig->Samples.size() == sig->Samples.capacity())
      sig->Samples.reserve(sig->Samples.size() + 1024);
    sig->Samples.push_back({value, time, FBytes});
    // With 10 ms per point, value 5 at 0 ms opens point 0 and is sent at once. Values 9 at 2 ms
    // and 1 at 4 ms are only collected; 4 at 12 ms opens point 1, and from 9, 1, 4 the values 9
    // and 1 go out.
    if (point <= sig->LastPointIndex) continue;
    size_t lo = 0, hi = 0;
    for (size_t k = 1; k < sig->Samples.size(); ++k) {
      if (sig->Samples[k].Value < sig->Samples[lo].Value) lo = k;
      if (sig->Samples[k].Value > sig->Samples[hi].Value) hi = k;
    }
    const auto send = [&](size_t k) {
      // Deliver reads FBytes, which still holds the newest message, so the stored bytes must be
      // put back first.
      FBytes = sig->Samples[k].Raw;
      Deliver(sig, Lap, sig->Samples[k].Time);
    };
    if (sig->Samples[hi].Value - sig->Samples[lo].Value > tolerance) {
      // Samples are stored in arrival order, so sending the lower index first keeps the order of
      // time.
      send(std::min(lo, hi));
      send(std::max(lo, hi));
    } else {
      send(lo);
    }
    sig->Samples.clear();
    sig->LastPointIndex = point;
  }
}

// Times are in seconds, and an EndTime of -1 reads to the end of the tab. Messages from somewhat
// outside the window are delivered too, since the block range is widened and DecodeMessage checks
// the tab but not the window.
void TyvdSignalSet::ReadData(int Resolution, double StartTime, double EndTime) {
  if (!OnReadData || !FReader) return;
  const std::vector<TyvdRoot*> roots = GetRoots();
  // 1. Nothing of an earlier read stays.
  for (TyvdRoot* r : roots) {
    for (auto& t : r->Tabs) t.ReadFirst = t.ReadLast = -1;
    ResetSetIndexes(r);
  }
  for (size_t i = 0; i < FSignals.size(); ++i)
    if (EntryAlive(i)) FSignals[i]->SetIndex = static_cast<int>(i);
  // 2. Each entry's window, moved outwards by its longest sample interval and 10 entries more;
  // the tab reads the union of its entries' windows.
  double startTicks = 0, endTicks = 0;  // in ticks / 1000 of the entry computed last
  for (size_t i = 0; i < FSignals.size(); ++i) {
    if (!EntryAlive(i)) continue;
    TyvdSignal* sig = FSignals[i];
    TyvdRoot* root = sig->Root;
    TyvdTabWindow& w = FWindows[i];
    if (root->Tabs.empty() || w.Tab < 0 || w.Tab >= static_cast<int>(root->Tabs.size())) continue;
    TyvdTab& tab = root->Tabs[static_cast<size_t>(w.Tab)];
    // Seconds passed to a function that expects milliseconds give a thousandth of the ticks, which
    // is the scale the index search works on.
    startTicks = root->MsToTicks(StartTime);
    endTicks = root->MsToTicks(EndTime);
    const double m = static_cast<size_t>(w.Tab) < sig->TabInfo.size()
                         ? sig->TabInfo[static_cast<size_t>(w.Tab)].LongestInterval
                         : 0;
    const int64_t first = FReader->FindMessageByTime(
        root, w.Tab, -1, -1, std::max(startTicks - m - sig->TimeOffset, 0.0));
    // With FirstEntry 100, a hit at 250 gives 240 and a hit at 104 gives 100; a negative search
    // result also ends up at the tab's first entry.
    w.FirstEntry = static_cast<int32_t>(std::max<int64_t>(tab.FirstEntry, first - 10));
    if (EndTime != -1) {
      const int64_t last =
          FReader->FindMessageByTime(root, w.Tab, -1, w.FirstEntry, endTicks + m - sig->TimeOffset);
      w.LastEntry = static_cast<int32_t>(last < 0 ? tab.LastEntry
                                                  : std::min<int64_t>(tab.LastEntry, last + 10));
    } else {
      w.LastEntry = static_cast<int32_t>(tab.LastEntry);
      // The -1 is replaced by the real end, because the width of a point is worked out from
      // endTicks further down.
      endTicks = tab.Duration / 1000.0;
    }
    // Windows 240 to 400 and 300 to 500 on one tab make it read 240 to 500. The -1 from step 1
    // means no window yet and must not enter the minimum.
    tab.ReadFirst =
        tab.ReadFirst < 0 ? w.FirstEntry : std::min<int64_t>(tab.ReadFirst, w.FirstEntry);
    tab.ReadLast = std::max<int64_t>(tab.ReadLast, w.LastEntry);
    sig->LastPointIndex = -1;
  }
  // 3, 4. One pass over the blocks of each tab's window serves all its entries.
  std::vector<uint8_t> buffer(static_cast<size_t>(kReadChunk));
  FCancelled = false;
  for (TyvdRoot* root : roots) {
    for (size_t ti = 0; ti < root->Tabs.size() && !FCancelled; ++ti) {
      const TyvdTab& tab = root->Tabs[ti];
      const int64_t first = tab.ReadFirst, last = tab.ReadLast;
      if (first < 0 || last < first) continue;
      const vcl::THandle f =
          vcl::FileOpen(root->WorkingFileName, vcl::fmOpenRead | vcl::fmShareDenyNone);
      if (f == vcl::INVALID_HANDLE_VALUE) continue;
      // The factor 1000 undoes the reduced tick scale: a window of 10 s at resolution 500 gives 20
      // ms per point.
      double msPerPoint = root->TicksToMs(endTicks - startTicks) * 1000 / std::max(Resolution, 1);
      // DecodeMessage divides by this value; the negated test also catches NaN.
      if (!(msPerPoint > 0)) msPerPoint = 1;
      vcl::FileSeek(f, root->GetHeaderSize() + first * kBlockSize, 0);
      TTabBlockWalk walk;
      int64_t j = first;
      int reported = -1;
      bool ended = false;
      const auto decode = [&](const TyvdSlot& s) {
        DecodeMessage(root, static_cast<int>(ti), msPerPoint,
                      static_cast<int64_t>(s.Time()) - static_cast<int64_t>(tab.FirstTimeStamp), s,
                      -1);
      };
      while (!ended && j <= last) {
        const int64_t got = vcl::FileRead(f, buffer.data(), kReadChunk);
        if (got <= 0) break;
        for (int64_t off = 0; off < got && j <= last; off += kBlockSize, ++j) {
          // A single block counts as 100, which avoids a division by zero.
          const int p = first == last ? 100
                                      : static_cast<int>(std::ceil(static_cast<double>(j - first) *
                                                                   100 / (last - first)));
          if (Report(p, reported)) {
            FCancelled = true;
            break;
          }
          uint8_t* blk = buffer.data() + off;
          const int64_t bytes = std::min<int64_t>(kBlockSize, got - off);
          // Must run before Feed, which hands out slots whose times are expected in host order.
          ConvertBlockTimes(blk, bytes, [this](uint8_t* p8) { FReader->ConvertTimeStamp(p8); });
          if (!walk.Feed(blk, bytes, decode)) {
            ended = true;
            break;
          }
        }
        // A short chunk means the end of the file. The breaks leave only the loop, so the file is
        // still closed below.
        if (FCancelled || got < kReadChunk) break;
      }
      vcl::FileClose(f);
    }
    if (FCancelled) break;
  }
  // 5.
  EmptySampleBuffers();
}

// Returns the number of recordings minus 1 when it is not exactly one: -1 for none, 2 for three.
// Otherwise 0, also when nothing was read or the user cancelled. Offset and length are in seconds,
// and a length of -1 means up to the lap end.
int TyvdSignalSet::ReadLapData(int Resolution, double LapOffset, double LapLength) {
  const std::vector<TyvdRoot*> roots = GetRoots();
  if (roots.size() != 1) return static_cast<int>(roots.size()) - 1;
  if (!OnReadData || !FReader || FSignals.empty()) return 0;
  TyvdRoot* root = roots[0];
  if (root->Tabs.empty() || !EntryAlive(0)) return 0;
  // The first entry decides the tab for the whole read; entries set to another tab receive
  // nothing, as DecodeMessage compares the tabs.
  const int tabIndex = FWindows[0].Tab;
  if (tabIndex < 0 || tabIndex >= static_cast<int>(root->Tabs.size())) return 0;
  TyvdTab& tab = root->Tabs[static_cast<size_t>(tabIndex)];
  if (LapOffset < 0) LapOffset = 0;
  ResetSetIndexes(root);
  for (size_t i = 0; i < FSignals.size(); ++i)
    if (EntryAlive(i)) FSignals[i]->SetIndex = static_cast<int>(i);
  // The index searches take seconds on the tick scale.
  const auto search = [&](int64_t From, double Ms) {
    return FReader->FindMessageByTime(root, tabIndex, -1, From, root->MsToTicks(Ms) / 1000);
  };
  // 2. Index entries of the laps not yet known.
  int64_t from = tab.FirstEntry;
  for (auto& lap : tab.Laps) {
    // Results are stored in the tab's own lap list, so a later call can skip these searches.
    if (lap.FirstIndex < 0 || lap.LastIndex < 0) {
      lap.FirstIndex =
          std::max<int64_t>(tab.FirstEntry, search(std::max(tab.FirstEntry, from), lap.StartTime));
      const int64_t end = search(lap.FirstIndex, lap.EndTime);
      lap.LastIndex = end < 0 ? tab.LastEntry : std::min<int64_t>(tab.LastEntry, end + 10);
    }
    from = lap.LastIndex;
  }
  // 3. Each lap; lap times are milliseconds from the tab start, so each message's time is
  // compared on that scale: the tab's first time stamp is subtracted, then the tick scale applied.
  const double tabDurationMs = root->TicksToMs(tab.Duration);
  const int laps = static_cast<int>(tab.Laps.size());
  uint8_t block[kBlockSize];
  int reported = -1;
  for (int v = 0; v < laps; ++v) {
    const TdvLapInfo& lap = tab.Laps[static_cast<size_t>(v)];
    if (lap.FirstIndex < 0 || lap.LastIndex < lap.FirstIndex) continue;
    const double windowStart = lap.StartTime + LapOffset * 1000;
    int64_t first = lap.FirstIndex;
    if (LapOffset > 0) first = std::max(lap.FirstIndex, search(-1, windowStart));
    // The length counts from the lap start, not from the offset. A lap from 60000 to 95000 ms with
    // offset 5 and length 20 gives 65000 to 80000, and at resolution 500 a point is 30 ms wide.
    const double windowEnd = LapLength != -1
                                 ? std::min({lap.StartTime + LapLength * 1000,
                                             static_cast<double>(lap.EndTime), tabDurationMs})
                                 : static_cast<double>(lap.EndTime);
    const int64_t end = search(first, windowEnd);
    const int64_t last = end < 0 ? lap.LastIndex : std::min(lap.LastIndex, end + 10);
    // Points are counted from the lap start, so they begin near 0 again; with the previous lap's
    // last point left in place, the new lap would stay silent until it passed that point.
    for (TyvdSignal* s : FSignals) s->LastPointIndex = -1;
    double msPerPoint = (windowEnd - windowStart) / std::max(Resolution, 1);
    if (!(msPerPoint > 0)) msPerPoint = 1;
    const int64_t lapStartTicks =
        static_cast<int64_t>(std::llround(root->MsToTicks(lap.StartTime)));
    TTabBlockWalk walk;
    const auto decode = [&](const TyvdSlot& s) {
      const int64_t rel = static_cast<int64_t>(s.Time()) - static_cast<int64_t>(tab.FirstTimeStamp);
      const double ms = root->TicksToMs(static_cast<double>(rel));
      // The block range reaches past the lap by whole blocks and up to 10 extra entries, so
      // messages of the neighbouring laps are dropped here.
      if (ms < lap.StartTime || ms > lap.EndTime) return;
      DecodeMessage(root, tabIndex, msPerPoint, rel - lapStartTicks, s, v);
    };
    for (int64_t j = first; j <= last; ++j) {
      const double within =
          first == last ? 100 : static_cast<double>(j - first) * 100 / (last - first);
      // In the second of four laps, halfway through its blocks, this is (100 + 50) / 4 = 37.5,
      // rounded to 38.
      const int p = first == last ? 100 : static_cast<int>(std::lround((v * 100 + within) / laps));
      if (Report(p, reported)) {
        EmptySampleBuffers();
        return 0;
      }
      // A failed read or the start of another tab ends this lap only; the loop goes on with the
      // next one.
      const int64_t got = root->ReadDataBlock(j, block);
      if (got <= 0 || !walk.Feed(block, got, decode)) break;
    }
  }
  EmptySampleBuffers();
  return 0;
}

// The caller owns the set, and the reader keeps no list of it here.
std::unique_ptr<TyvdSignalSet> TYVDReader::NewSignalSet() {
  return std::make_unique<TyvdSignalSet>(this);
}

// Entries follow the order of the recordings and of the signals in them. Add may refuse a selected
// signal without a data type, so the set can be smaller than the selection.
std::unique_ptr<TyvdSignalSet> TYVDReader::NewSelectedSignalSet() {
  auto set = NewSignalSet();
  for (const auto& root : FRoots)
    for (const auto& s : root->Signals)
      if (s->Selected) set->Add(s.get());
  return set;
}

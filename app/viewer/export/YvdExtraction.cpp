/*
 * Turns the messages of a recording into point files, one per signal and, when asked, one per
 * event. TExtraction::Run sets up the outputs and goes over the tabs in passes; ExtractTab walks
 * the blocks of a tab and offers each accepted sample to the signal's TdvRateReducer, and what
 * that lets through goes to Write, which applies the time limits and the correction rule. Tabs are
 * strung together on one time axis by offsets in ticks, which WriteEvents uses again for the event
 * channels. After a failure the created files are deleted and the caller's list is cut back. The
 * TyddSignalSet methods at the end run such extractions and add the files as roots.
 */
#include "viewer/export/YvdExtraction.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "vcl/Forms.h"
#include "viewer/export/RecordingConverter.h"
#include "win/clock.h"
#include "viewer/recording/CDLLStructure.h"
#include "viewer/recording/CUnitDVFileManipulator.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDBlocks.h"
#include "viewer/recording/CUnitYVDFormat.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CYVSFunctions.h"
#include "viewer/recording/CUnitYVDSignalSet.h"

// Returns false when the sample is to be dropped, otherwise true with Value possibly changed. The
// steps run in a fixed order: lower limit, deviation, slope, averaging; a NaN setting turns its
// step off. A dropped sample returns before the working fields are touched, so it affects neither
// the slope nor the average of later samples.
bool ApplyCorrectionRule(TdvCorrectionRule& Rule, const TyvdSignalTabPointInfo* Stats, double Time,
                         double& Value) {
  if (!std::isnan(Rule.LowerLimit) && Value < Rule.LowerLimit) return false;
  if (!std::isnan(Rule.DeviationFactor)) {
    if (Stats == nullptr || Stats->PointCount == 0) return false;
    const double c = Stats->PointCount;
    const double mean = Stats->Sum / c;
    // Mean of the squares minus square of the mean. Rounding can leave this slightly below zero
    // for constant data, hence the clamp before the square root, which would otherwise give NaN.
    const double variance = Stats->SumOfSquares / c - mean * mean;
    // The spread is taken to 0.01, rounded half up.
    const double sigma = std::floor(std::sqrt(std::max(variance, 0.0)) * 100 + 0.5) / 100;
    // For the points 2 and 4 the count is 2, the sum 6 and the sum of squares 20: mean 3, variance
    // 10 - 9 = 1, sigma 1. A factor of 2 then keeps values from 1 to 5, both ends included.
    const double reach = Rule.DeviationFactor * sigma;
    if (Value < mean - reach || Value > mean + reach) return false;
  }
  if (!std::isnan(Rule.MaxSlope)) {
    // The first accepted sample has no predecessor and passes unlimited.
    if (Rule.AcceptedCount > 0) {
      const double dt = Time - Rule.PreviousTime;
      const double step = Value - Rule.PreviousValue;
      // With MaxSlope 10, a previous value of 5 and a new value of 9 after 0.2 s, the limit is 2
      // and the value becomes 7; a damping of 0.25 cuts the step to 1.5 and gives 6.5. A time that
      // does not advance gives the limit 0, which holds the previous value.
      const double limit = Rule.MaxSlope * std::max(dt, 0.0);
      if (std::fabs(step) > limit) {
        double limited = step > 0 ? limit : -limit;
        if (!std::isnan(Rule.SlopeDamping)) limited *= 1 - Rule.SlopeDamping;
        Value = Rule.PreviousValue + limited;
      }
    }
    // The limited value is the base for the next step, not the one read. It is stored before
    // averaging, so the slope limit never sees averaged values.
    Rule.PreviousValue = Value;
    Rule.PreviousTime = Time;
  }
  if (Rule.Averaging) {
    // The running mean covers all samples accepted so far: 2, 4, 9 come out as 2, 3, 5.
    Rule.RunningSum = Rule.AcceptedCount == 0 ? Value : Rule.RunningSum + Value;
    Value = Rule.RunningSum / (Rule.AcceptedCount + 1);
  }
  ++Rule.AcceptedCount;
  return true;
}

// ================================================================ rate reduction

int64_t TdvRateReducer::NextBoundary() const {
  // The first multiple of the period after FLast, the time of the last sample that was let through
  // on arrival.
  const double p = static_cast<double>(FPeriod);
  if (FTickScaling) {
    // Here the period counts thousandths of a tick. With a period of 2500 and FLast 10, the
    // quotient is 4 and the boundary 5 * 2500 / 1000 = 12.5, cut to 12.
    const double b = std::floor((std::floor(static_cast<double>(FLast) * 1000 / p) + 1) * p / 1000);
    // Cutting can fall back onto FLast: with a period of 2500 and FLast 7 the result is 7.5, cut
    // to 7, and the boundary becomes 8. A boundary at FLast would let samples of the same time
    // through.
    return std::max(static_cast<int64_t>(b), FLast + 1);
  }
  int64_t q = FLast / FPeriod;
  // Integer division cuts towards zero, so negative times need one step down: -7 / 5 gives -1,
  // corrected to -2, and the boundary is -5.
  if (FLast % FPeriod != 0 && FLast < 0) --q;
  return (q + 1) * FPeriod;
}

// Returns how many samples of Out are to be written, in time order. The first sample goes out at
// once; later ones are held, each replacing the one before, until one reaches the boundary, and
// then the held one and the new one both go out. With a period of 10 and times 0, 3, 7, 12, 15,
// the output is 0, then 7 and 12, while 15 stays held. A period below 1 lets everything through.
int TdvRateReducer::Offer(const TSample& Sample, TSample Out[2]) {
  if (FPeriod < 1) {
    Out[0] = Sample;
    return 1;
  }
  if (!FStarted) {
    FStarted = true;
    FLast = Sample.Time;
    Out[0] = Sample;
    return 1;
  }
  // With nothing held, a sample is kept even if it lies beyond the boundary; the one after it then
  // releases both.
  if (!FPending || Sample.Time < NextBoundary()) {
    FPendingSample = Sample;
    FPending = true;
    return 0;
  }
  Out[0] = FPendingSample;
  Out[1] = Sample;
  FLast = Sample.Time;
  FPending = false;
  return 2;
}

// Hands out the held sample once. It is needed at the end of a pass, where no later sample comes
// to release it.
bool TdvRateReducer::TakePending(TSample& Out) {
  if (!FPending) return false;
  Out = FPendingSample;
  FPending = false;
  return true;
}

// ================================================================ windows

TyvdFileTimeRanges BuildExtractionWindows(const TyvdRoot& Root,
                                          const std::vector<TdvrcTriggerArea>& Areas) {
  // One list per tab, empty where no event matches, so the result can be indexed by tab number
  // even without events.
  TyvdFileTimeRanges ranges(Root.Tabs.size());
  if (!Root.FEvents) return ranges;
  // Seconds are held as singles (0.01 is 0.00999999977): the ticks are rounded, not cut.
  const auto ticks = [&Root](float Seconds) {
    return static_cast<int64_t>(
        std::llround(Root.MsToTicks(static_cast<double>(Seconds) * 1000.0)));
  };
  for (const auto& t : Root.FEvents->Tables) {
    if (t->TabNumber >= Root.Tabs.size()) continue;
    for (const TyvdEventEntry& e : t->Events)
      for (const TdvrcTriggerArea& a : Areas) {
        if (a.EventIndex != e.Number) continue;
        const int64_t time = e.TimeStamp;
        // The start is clamped to the start of the tab: an event at 300 ticks with 500 before and
        // 200 after gives 0 to 500.
        ranges[t->TabNumber].emplace_back(time - std::min(ticks(a.Before), time),
                                          time + ticks(a.After));
      }
  }
  for (auto& tab : ranges) {
    // Sorting by start lets one comparison with the last merged range suffice. 0-500, 400-900 and
    // 1000-1200 become 0-900 and 1000-1200; ranges that share an end point are joined too.
    // ExtractTab relies on the result being disjoint.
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

// ================================================================ extraction

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr size_t kSignalsPerPass = 100;

struct TSignalOut {
  TyvdSignal* Signal = nullptr;
  bool Gps = false, Numeric = true;
  std::unique_ptr<TdvCacheFileProcessor> Writer;
  std::string FileName;
  TdvRateReducer Reducer{-1, false};
  int PendingTab = 0;  // the tab of the sample the reducer keeps
  TdvCorrectionRule* Rule = nullptr;
};

// FileName is set even when the file cannot be created and null is returned; callers note the name
// for removal after success.
std::unique_ptr<TdvCacheFileProcessor> NewYddWriter(std::string& FileName) {
  FileName = GetDvUtils()->NewTempFileName(".ydd");
  auto w = std::make_unique<TdvCacheFileProcessor>();
  w->SetBufferSize(YddBufferSize);
  if (!w->CreateNewFile(FileName)) return nullptr;
  return w;
}

// The signals of a pass by slot handle, each list in the pass's order: a slot goes only to the
// signals that can take its handle. A list is made when its handle first turns up.
class TSignalsByHandle {
 public:
  explicit TSignalsByHandle(const std::vector<TSignalOut*>& Group)
      : FGroup(Group), FListOf(size_t{1} << 16, kUnmade) {}
  // The reference holds until the next call, since adding a list can move the others. ExtractTab
  // is done with one list before it asks for the next.
  const std::vector<TSignalOut*>& Of(uint16_t Handle) {
    int32_t& k = FListOf[Handle];
    if (k == kUnmade) {
      std::vector<TSignalOut*> list;
      for (TSignalOut* out : FGroup)
        if (out->Signal->MayMatchHandle(Handle)) list.push_back(out);
      k = static_cast<int32_t>(FLists.size());
      FLists.push_back(std::move(list));
    }
    return FLists[static_cast<size_t>(k)];
  }

 private:
  static constexpr int32_t kUnmade = -1;
  const std::vector<TSignalOut*>& FGroup;
  std::vector<int32_t> FListOf;
  std::vector<std::vector<TSignalOut*>> FLists;
};

// The state of a single extraction: the rules' working fields, the end flags and the list of
// created files are not reset by Run, so each extraction needs a new object.
class TExtraction {
 public:
  TExtraction(TyvdRoot& Root, const TdvExportExtractSettings& Settings)
      : FRoot(Root), FSettings(Settings), FRules(Settings.CorrectionRules) {}

  bool Run(const std::function<TyvdSignal*(uint16_t)>& SignalOf,
           std::vector<TyddExtractedFile>& Files);

 private:
  void Progress(int8_t Percent, const std::string& Title) {
    if (FRoot.Reader && FRoot.Reader->OnYvdProgressInfo)
      FRoot.Reader->OnYvdProgressInfo(Percent, Title);
  }
  // With windows in use, FWindows has to be built before this is called. A tab without a window is
  // skipped whole, without reading its blocks.
  bool TabSkipped(int Tab) const {
    if (FRoot.TabHasTooFewPoints(Tab, FSettings.MinCount)) return true;
    return FWindowed && FWindows[static_cast<size_t>(Tab)].empty();
  }
  // One pass over a tab's blocks for a group of signals, from Offset on (ticks); false on a
  // failed write.
  bool ExtractTab(std::vector<TSignalOut*>& Group, int Tab, int64_t Offset);
  bool Write(TSignalOut& Out, int Tab, const TdvRateReducer::TSample& Sample);
  bool WriteEvents(const std::vector<int>& Tabs, const std::vector<int64_t>& Offsets,
                   std::vector<TyddExtractedFile>& Files);

  TyvdRoot& FRoot;
  const TdvExportExtractSettings& FSettings;
  std::vector<TdvCorrectionRule> FRules;  // a copy: the working fields change
  TyvdFileTimeRanges FWindows;
  bool FWindowed = false;
  bool FEnded = false;     // a sample passed the end time: the pass ends after its block
  bool FAnyEnded = false;  // some pass ended so: no event channels
  uint32_t FLastService = win::GetTickCount();
  double FPass = 0, FPasses = 1;  // progress: this pass and the number of passes
  int64_t FLastBlock = 0;
  int64_t FLastWritten = 0;  // ticks, the latest sample time handled
  std::vector<std::string> FCreated;
};

// False means a failed write and nothing else. Samples dropped by the time limits, for a value
// that is not finite, or by the correction rule count as handled and return true.
bool TExtraction::Write(TSignalOut& Out, int Tab, const TdvRateReducer::TSample& Sample) {
  const double time =
      FRoot.TicksToMs(static_cast<double>(Sample.Time)) / 1000.0 + FSettings.TimeOffset;
  // Moved on before the limits are tested, so samples that are then dropped still push the next
  // tab's offset. Sample.Time already contains the offset of its own tab.
  FLastWritten = std::max(FLastWritten, Sample.Time);
  // The limits apply to the time as written, with the tab offset and TimeOffset included.
  if (std::isfinite(FSettings.StartTime) && time < FSettings.StartTime) return true;
  if (std::isfinite(FSettings.EndTime) && time > FSettings.EndTime) {
    FEnded = true;
    return true;
  }
  // Raw values skip the finite test, the correction rule and the extracted range; their record is
  // the time and 8 bytes.
  if (!Out.Numeric) return Out.Writer->WriteDouble(time) && Out.Writer->Write(Sample.Raw, 8);
  double value = Sample.Value;
  if (!std::isfinite(value)) return true;
  if (Out.Rule != nullptr) {
    const auto& info = Out.Signal->TabInfo;
    const TyvdSignalTabPointInfo* stats =
        static_cast<size_t>(Tab) < info.size() ? &info[static_cast<size_t>(Tab)] : nullptr;
    if (!ApplyCorrectionRule(*Out.Rule, stats, time, value)) return true;
  }
  if (!Out.Writer->WriteDouble(time) || !Out.Writer->WriteDouble(value)) return false;
  if (!Out.Gps && static_cast<size_t>(Tab) < Out.Signal->TabInfo.size()) {
    TyvdSignalTabPointInfo& s = Out.Signal->TabInfo[static_cast<size_t>(Tab)];
    // The range is taken from the value after correction, as it stands in the file. NaN marks a
    // range without a value so far.
    if (std::isnan(s.ExtractedMin) || value < s.ExtractedMin) s.ExtractedMin = value;
    if (std::isnan(s.ExtractedMax) || value > s.ExtractedMax) s.ExtractedMax = value;
  }
  return true;
}

bool TExtraction::ExtractTab(std::vector<TSignalOut*>& Group, int Tab, int64_t Offset) {
  const TyvdTab& tab = FRoot.Tabs[static_cast<size_t>(Tab)];
  const TyvdTabTimeRanges* windows = FWindowed ? &FWindows[static_cast<size_t>(Tab)] : nullptr;
  int current = -1;  // the window the last slot lay in
  int64_t offset = Offset;
  bool ok = true;
  TyvdSlotWalk walk;
  TSignalsByHandle signalsOf(Group);
  uint8_t block[yvd::kBlockSize];
  const auto onSlot = [&](const TyvdSlot& Slot, int) {
    // The test against the first time stamp keeps stamp, the time since the tab's start, from
    // going negative.
    if (!ok || Slot.Handle() == 0 || Slot.Time() < tab.FirstTimeStamp) return;
    const int64_t stamp = static_cast<int64_t>(Slot.Time()) - tab.FirstTimeStamp;
    if (windows != nullptr) {
      int w = -1;
      // Windows do not overlap, so the first match is the one.
      for (size_t k = 0; k < windows->size(); ++k)
        if (stamp >= (*windows)[k].first && stamp <= (*windows)[k].second) {
          w = static_cast<int>(k);
          break;
        }
      if (w < 0) {
        // Leaving a window moves what follows up to its end plus the gap.
        if (current >= 0)
          offset = (*windows)[static_cast<size_t>(current)].second + FSettings.TabGap;
        current = -1;
        return;
      }
      current = w;
    }
    for (TSignalOut* out : signalsOf.Of(Slot.Handle())) {
      TyvdSignal& signal = *out->Signal;
      // The list was chosen by handle alone; the signal still has to match and accept this
      // particular slot.
      if (!signal.MatchesHandle(Slot) || !signal.AcceptMessage(Slot)) continue;
      TdvRateReducer::TSample s{stamp + offset, kNaN, {}};
      if (out->Numeric) {
        double v;
        // A number that cannot be read stays NaN. It passes through the reducer like any other
        // sample and is dropped in Write.
        if (signal.ReadCurrentValue(v)) s.Value = v;
      } else {
        // Raw values go as 8 bytes, cut or padded with zeros.
        TyvdChannel::Bytes raw;
        if (!signal.GetRawBytes(raw)) continue;
        std::memcpy(s.Raw, raw.data(), std::min<size_t>(raw.size(), 8));
      }
      TdvRateReducer::TSample now[2];
      const int n = out->Reducer.Offer(s, now);
      if (n == 0) out->PendingTab = Tab;
      for (int k = 0; k < n && ok; ++k) ok = Write(*out, Tab, now[k]);
    }
  };
  for (int64_t b = tab.FirstEntry; ok && !FEnded && b >= 0 && b <= tab.LastEntry; ++b) {
    // The window stays responsive during a long pass.
    if (win::GetTickCount() - FLastService > 500) {
      FLastService = win::GetTickCount();
      if (vcl::Application != nullptr) vcl::Application->ProcessMessages();
    }
    {
      // A data area of one block is done with it.
      const double part =
          FLastBlock > 0 ? static_cast<double>(b) / static_cast<double>(FLastBlock) : 1.0;
      // Rounded up and kept within 0 to 100: halfway through the second of four passes is (0.5 +
      // 1) / 4, shown as 38.
      Progress(
          static_cast<int8_t>(std::clamp(std::ceil((part + FPass) / FPasses * 100), 0.0, 100.0)),
          "");
    }
    const int64_t got = FRoot.ReadDataBlock(b, block);
    // The next tab's start block ends this one.
    if (got <= 8 || (block[0] == yvd::kTabStart && b != tab.FirstEntry)) break;
    if (b == tab.FirstEntry) walk.Reset();
    walk.Feed(block, got, onSlot);
  }
  return ok;
}

// Tabs and Offsets run in parallel: Offsets[i] is where Tabs[i] begins on the common time axis, in
// ticks. Returning false midway is enough for cleaning up, since Run removes what is listed in
// FCreated.
bool TExtraction::WriteEvents(const std::vector<int>& Tabs, const std::vector<int64_t>& Offsets,
                              std::vector<TyddExtractedFile>& Files) {
  if (!FRoot.FYVS || !FRoot.FEvents) return true;
  const auto& events = FRoot.FYVS->Structure().logger_hdr.events;
  if (events.empty()) return true;
  FRoot.FEvents->BuildAllEventReaders(
      FSettings.ResamplingPeriod > 0 ? static_cast<int>(FSettings.ResamplingPeriod) : -1);
  std::vector<std::unique_ptr<TdvCacheFileProcessor>> writers;
  // Every event gets a file, even if it turns out to have no points: the writers are matched to a
  // table's EventReaders by position, so leaving one out would shift the rest.
  for (const auto& e : events) {
    TyddExtractedFile f;
    auto w = NewYddWriter(f.FileName);
    if (!w) return false;
    FCreated.push_back(f.FileName);
    f.EventName = FixedTextToString(e.name);
    Files.push_back(f);
    writers.push_back(std::move(w));
  }
  bool ok = true;
  for (size_t i = 0; i < Tabs.size() && ok; ++i) {
    const TyvdEventTable* table = FRoot.FEvents->FindTableOfTab(static_cast<uint16_t>(Tabs[i]));
    if (table == nullptr) continue;
    // Brings the reader's times, which start anew in each tab, onto the same axis as the signal
    // files.
    const double shift =
        FRoot.TicksToMs(static_cast<double>(Offsets[i])) / 1000.0 + FSettings.TimeOffset;
    for (size_t k = 0; k < table->EventReaders.size() && k < writers.size() && ok; ++k) {
      const TyvdEventReader& r = *table->EventReaders[k];
      for (size_t p = 0; p < r.X.size() && p < r.Y.size() && ok; ++p)
        ok = writers[k]->WriteDouble(r.X[p] + shift) && writers[k]->WriteDouble(r.Y[p]);
    }
  }
  // The calls stand left of && so that every writer is flushed and closed even after an earlier
  // failure.
  for (auto& w : writers) ok = w->Flush() && ok, ok = w->Close() && ok;
  return ok;
}

bool TExtraction::Run(const std::function<TyvdSignal*(uint16_t)>& SignalOf,
                      std::vector<TyddExtractedFile>& Files) {
  const int tabCount = static_cast<int>(FRoot.Tabs.size());
  // -1 selects all tabs. Other values out of range fail here, before any file is created.
  if (FSettings.Tab >= tabCount || FSettings.Tab < -1) return false;
  FWindowed = !FSettings.TriggerAreas.empty();
  if (FWindowed) {
    FWindows = BuildExtractionWindows(FRoot, FSettings.TriggerAreas);
    // Trigger areas that match no event give success without files, not an export of everything.
    if (std::all_of(FWindows.begin(), FWindows.end(), [](const auto& w) { return w.empty(); }))
      return true;
  }
  Progress(0, "Preparing data...");
  std::vector<TSignalOut> outs;
  for (uint16_t h : FSettings.Handles) {
    TyvdSignal* s = h == 0 ? FRoot.FindGpsPositionSignal() : SignalOf(h);
    if (s == nullptr) continue;
    // Cleared for all tabs, so that a range from an earlier extraction does not mix with this one.
    for (auto& info : s->TabInfo) info.ExtractedMin = info.ExtractedMax = kNaN;
    TSignalOut o;
    o.Signal = s;
    o.Gps = s->IsGpsPosition();
    // GPS positions go as their packed bytes, as the writers decode them.
    o.Numeric = !o.Gps && s->HasValue() && s->IsNumeric();
    o.Reducer = TdvRateReducer(FSettings.ResamplingPeriod, FRoot.UsesTickScaling());
    // The first rule for the item is used. The pointer goes into FRules, which must not grow or
    // shrink from here on.
    for (TdvCorrectionRule& r : FRules)
      if (r.ItemHandle == s->GetItemHandle()) {
        o.Rule = &r;
        break;
      }
    outs.push_back(std::move(o));
  }
  bool ok = true;
  // The size to return to on failure. The pass loop below has a variable of the same name that
  // counts signals; the cut at the end uses this one.
  const size_t first = Files.size();
  for (TSignalOut& o : outs) {
    o.Writer = NewYddWriter(o.FileName);
    if (!o.Writer) {
      ok = false;
      break;
    }
    FCreated.push_back(o.FileName);
    TyddExtractedFile f;
    f.Signal = o.Signal;
    f.FileName = o.FileName;
    f.MessageKey = o.Signal->GetHandle();
    Files.push_back(f);
  }
  // Up to 100 signals share one pass over the data; each pass counts its own tab offsets.
  std::vector<int> tabs;
  // Parallel to tabs and refilled in each pass; what the last pass leaves here goes to
  // WriteEvents.
  std::vector<int64_t> offsets;
  for (size_t first = 0; ok && first < outs.size(); first += kSignalsPerPass) {
    // Progress runs over the blocks of the pass: the requested tab's, or every tab's.
    FPass = static_cast<double>(first / kSignalsPerPass);
    // Rounded up: 250 signals make 3 passes.
    FPasses = static_cast<double>((outs.size() + kSignalsPerPass - 1) / kSignalsPerPass);
    FLastBlock = FSettings.Tab >= 0 ? FRoot.Tabs[static_cast<size_t>(FSettings.Tab)].LastEntry
                                    : (tabCount > 0 ? FRoot.Tabs.back().LastEntry : 0);
    std::vector<TSignalOut*> group;
    // The group points into outs, which therefore must not change size once the passes begin.
    for (size_t i = first; i < std::min(outs.size(), first + kSignalsPerPass); ++i)
      group.push_back(&outs[i]);
    tabs.clear();
    offsets.clear();
    FLastWritten = 0;
    FEnded = false;
    for (int tab = FSettings.Tab < 0 ? 0 : FSettings.Tab; ok && !FEnded && tab < tabCount; ++tab) {
      if (FSettings.Tab >= 0 && tab != FSettings.Tab) break;
      if (TabSkipped(tab)) continue;
      // The first tab that is read starts at 0, a later one after the latest sample time plus the
      // gap: with a last sample at 5000 and a gap of 100, the next tab begins at 5100.
      const int64_t offset = tabs.empty() ? 0 : FLastWritten + FSettings.TabGap;
      tabs.push_back(tab);
      offsets.push_back(offset);
      ok = ExtractTab(group, tab, offset);
    }
    // The last sample each signal kept for its period is written when it lies in the window.
    TdvRateReducer::TSample last;
    // Done after all tabs, not after each, because the reducer carries its held sample on into the
    // next tab. PendingTab selects the statistics for the correction rule.
    for (TSignalOut* out : group)
      if (ok && out->Reducer.TakePending(last)) ok = Write(*out, out->PendingTab, last);
    // Gathered after the held samples are written, since these can pass the end time as well.
    FAnyEnded = FAnyEnded || FEnded;
  }
  if (outs.empty()) {
    // Event channels alone still follow the tab selection.
    for (int tab = FSettings.Tab < 0 ? 0 : FSettings.Tab; tab < tabCount; ++tab) {
      if (FSettings.Tab >= 0 && tab != FSettings.Tab) break;
      if (TabSkipped(tab)) continue;
      tabs.push_back(tab);
      offsets.push_back(0);
    }
  }
  for (TSignalOut& o : outs) {
    // The writer is null where creating a file failed and the setup stopped.
    if (!o.Writer) continue;
    ok = o.Writer->Flush() && ok;
    ok = o.Writer->Close() && ok;
  }
  if (ok && !FAnyEnded && FSettings.IncludeVirtualTriggers) ok = WriteEvents(tabs, offsets, Files);
  Progress(-1, "");
  if (!ok) {
    // The signal writers are closed above and the event writers are gone once WriteEvents returns;
    // Windows may refuse to delete a file that is still open.
    for (const std::string& f : FCreated) std::remove(f.c_str());
    Files.resize(first);
  }
  return ok;
}

}  // namespace

bool ExtractYvdRoot(TyvdRoot& Root, const TdvExportExtractSettings& Settings,
                    const std::function<TyvdSignal*(uint16_t Handle)>& SignalOf,
                    std::vector<TyddExtractedFile>& Files) {
  // A new object per call, so correction rules start fresh for each recording.
  TExtraction x(Root, Settings);
  return x.Run(SignalOf, Files);
}

// Handles are looked up in the recording itself, not in a signal set. Roots are added once the
// whole extraction has succeeded, so a failure leaves the set as it was.
bool TyddSignalSet::AddYvdRoot(TyvdRoot& Root, const TdvExportExtractSettings& Settings) {
  std::vector<TyddExtractedFile> files;
  const auto signalOf = [&Root](uint16_t h) { return Root.FindSignalByHandle(h); };
  if (!ExtractYvdRoot(Root, Settings, signalOf, files)) return false;
  AddExtractedFiles(files);
  return true;
}

bool TyddSignalSet::AddYvdSignals(TyvdSignalSet& YvdSet, const TdvExportExtractSettings& Settings) {
  // Checked over the whole set before anything is extracted, so a single entry with -1 means that
  // no recording is touched.
  for (int i = 0; i < YvdSet.GetCount(); ++i)
    if (YvdSet.GetTabWindow(i)->Tab == -1) return true;
  for (TyvdRoot* root : YvdSet.GetRoots())
    for (int tab = 0; tab < static_cast<int>(root->Tabs.size()); ++tab) {
      TdvExportExtractSettings s = Settings;
      s.Tab = tab;
      // Tab and Handles of the given settings are replaced for each tab; the other settings apply
      // unchanged.
      s.Handles.clear();
      for (int i = 0; i < YvdSet.GetCount(); ++i) {
        const TyvdSignal* signal = YvdSet.GetSignal(i);
        if (signal->Root == root && YvdSet.GetTabWindow(i)->Tab == tab)
          s.Handles.push_back(signal->GetItemHandle());
      }
      // A tab that no entry reads is passed over, even when event channels are asked for. On
      // failure, the roots of tabs already done stay in the set.
      if (!s.Handles.empty() && !AddYvdRoot(*root, s)) return false;
    }
  ReopenSources();
  return true;
}

// The scope frame's drawing path: the time window of each recording tab, the per-set reads at
// the plot's pixel resolution, the sample callbacks, load progress and abort, the time scroll
// bar with its deferred redraw, horizontal zoom, recording tabs and DTC lines.
#include <algorithm>
#include <cmath>
#include <set>

#include "vcl/Forms.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/scope/ScopePinSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "win/clock.h"

using namespace vcl;

namespace {

// Milliseconds by the viewer's rounding (halves up). Double arithmetic decides unless the value
// lies next to a half, where the viewer's extended-precision rule is asked.
double RoundMs(double Seconds) {
  // 1.2344 s gives 1234.4, whose fraction is clear of a half, so adding 0.5 and taking the floor
  // yields 1234. 1.2345 s lands within 1e-6 of a half, where the error of the double product could
  // tip the result either way, so the product is taken again in long double.
  const double ms = Seconds * 1000.0;
  const double frac = ms - std::floor(ms);
  if (std::fabs(frac - 0.5) > 1e-6) return std::floor(ms + 0.5);
  return static_cast<double>(TfrmGlobal::RoundToInteger(Seconds * 1000.0L));
}

// NaN in either bound marks a record without a range yet, and V then becomes both bounds. Without
// that test the record would stay NaN, because comparisons with NaN are false. With 2 to 5 held, 7
// gives 2 to 7 and 3 changes nothing.
void Widen(TScaleRecord& R, double V) {
  if (std::isnan(R.MinVal) || std::isnan(R.MaxVal)) {
    R.MinVal = R.MaxVal = V;
    return;
  }
  if (V < R.MinVal) R.MinVal = V;
  if (V > R.MaxVal) R.MaxVal = V;
}

}  // namespace

// Callers divide by this value to get milliseconds or scroll units per pixel, so it must not drop
// below 1.
int TdvFrameScope::ScopeResolution() const {
  // Margins are pixels; a plot narrower than its margins still reads one point.
  return std::max(1, scope->Width() - scope->MarginLeft - scope->MarginRight);
}

// Redraws the current tab for a window in seconds. Reset rebuilds the items' custom data and
// scales; without it an item already drawn keeps its vertical range. An EndTime of -1 means "up to
// the end of the data": the first of the four draw methods whose set has items replaces it in the
// tab's window record, and the later ones use that value.
void TdvFrameScope::ShowTimeRange(bool Reset, double StartTime, double EndTime) {
  // While the XY plot shows, every redraw draws the plot over that X window.
  if (PlotMode) return ShowXYPlot(Reset, EndTime, StartTime);
  // A running timer means a scrolled window is waiting to be drawn. A plain redraw gives way to
  // it, while a reset cancels it and goes ahead.
  if (timerShowPoints->Enabled()) {
    if (!Reset) return;
    timerShowPoints->SetEnabled(false);
  }
  // FDrawing turns away nested calls: LoadProgress pumps messages during a read, and a handler run
  // from there can ask for another redraw.
  if (FClearing || !RecordingMode() || !FMdf || !FYvd || !FCs || !FPin || FDrawing) return;
  // The files read stay until the work deferred by the draw has run: a close coming from the
  // messages the progress pumps frees a file only once its items are gone.
  const std::shared_ptr<void> holds[] = {FMdf->HoldSources(), FYvd->HoldSources(),
                                         FCs->HoldSources(), FPin->HoldSources()};
  FDrawing = true;
  FAbortRead = false;
  // Runs on an exception from a read too, so the frame cannot stay locked in the drawing state or
  // with its scope hidden. It is declared after the holds and is therefore destroyed before they
  // are released.
  struct TGuard {
    TdvFrameScope* f;
    ~TGuard() {
      f->FDrawing = false;
      f->progressLoad->SetVisible(false);
      f->scope->SetVisible(true);
    }
  } guard{this};
  // The -1 marker passes through unchanged. A real window that is empty or reversed becomes 1 ms
  // long: 5 to 5 turns into 5 to 5.001, which keeps later divisions by the window's length
  // meaningful.
  if (EndTime > -1 && EndTime <= StartTime) EndTime = StartTime + 0.001;
  // Must come before FTabWindows is indexed below, because SetupRecordingTabs allocates the window
  // records and chooses the current tab.
  if (!FDrawnOnce) {
    FDrawnOnce = true;
    SetupRecordingTabs();
  }
  FMdf->SortByName();
  FYvd->SortByName();
  FCs->SortByName();
  FPin->SortByName();
  // True stands for "no new item met". PrepareItems sets it to false on finding an item with a
  // series that this tab has not drawn before, and AutoScaleGroups runs at the end in that case
  // alone.
  FGroupScalingPending = true;
  // Lets the first set that has items configure the scroll bar for this draw; SetScrollBar ignores
  // the calls of the sets after it.
  FScrollBarSet = false;
  // Keeps the start as requested, before the shift below. The scroll bar at position 0 then still
  // compares equal to the shown start and causes no further redraw.
  FShownStart = StartTime;
  FScopeResolution = ScopeResolution();
  // A window starting at zero opens 1 ms early, so a sample at exactly 0 lies inside it and not on
  // its edge. This makes FWindowStart slightly negative, which is why the draw methods limit the
  // scroll position to 0 or more.
  if (StartTime == 0) StartTime = -0.001;
  TTabWindow& w = FTabWindows[FCurrentTab];
  w.ScopeStartTime = StartTime;
  w.ScopeEndTime = EndTime;
  FWindowStart = w.ScopeStartTime;
  // Measures two things: LoadProgress waits two seconds from here before showing its bar, and the
  // length of the whole draw sets the delay of the next deferred redraw.
  FDrawStart = win::GetTickCount();
  scope->BeginSeriesUpdate();
  DrawMdf(Reset);
  DrawYvd(Reset);
  DrawCs(Reset);
  DrawPin(Reset);
  scope->EndSeriesUpdate();
  FHideNewYvd = false;
  // The axis takes its range from the tab's record and not from the EndTime argument, which may
  // still be -1 while the record holds the resolved end.
  const TTabWindow& ww = FTabWindows[FCurrentTab];
  scope->SetTimeRange(ww.ScopeStartTime, ww.ScopeEndTime);
  UpdateTimeAxisFormat(scope->BottomAxis().Maximum() - scope->BottomAxis().Minimum());
  timerHideScope->SetEnabled(false);
  scopeScrollBar->SetVisible(!IsEmpty() && !OnlineMode());
  scope->SetPaintingEnabled(true);
  // For a live recording in online mode these updates of items and axes are skipped on each
  // redraw.
  if (!(FTabRoot && FYvd->IsLive(FTabRoot) && OnlineMode())) {
    UpdateEmptyItems();
    UpdateActiveSeries();
    SetSeparate(Separate());
    scope->SetAnalysisMode(FShowPoints);
  }
  FFirstView = false;
  // Deferred redraws wait about as long as the last draw took, and at least 70 ms. A 300 ms draw
  // sets a 300 ms delay, a 20 ms draw sets 70 ms, so scrolling slow data does not queue redraws
  // faster than they finish.
  timerShowPoints->SetInterval(std::max<unsigned>(win::GetTickCount() - FDrawStart, 70));
  UpdateAxes();
  scope->SetShowDTCs(Action("actDTC")->Checked());
  actEventsExecute();  // the chart's event markers follow "Show events"
  FLastDrawReset = Reset;
  if (!FGroupScalingPending) AutoScaleGroups();
  // Cleared before the deferred work runs, and not left to the guard, so that a redraw requested
  // by that work is not refused by the FDrawing test.
  FDrawing = false;
  RunDeferred();
}

// The unit is the caller's: time steps when MDF items are drawn, milliseconds for the other sets.
// scopeScrollBarChange has to convert back with the same choice.
void TdvFrameScope::SetScrollBar(int Max, int Page, int Position) {
  if (FScrollBarSet) return;
  // The handler is detached while the bar is filled; otherwise setting the position would ask for
  // a redraw from inside a redraw.
  TNotifyEvent saved = scopeScrollBar->OnChange;
  scopeScrollBar->OnChange = nullptr;
  scopeScrollBar->SetParams(0, 0, std::max(0, Max));
  scopeScrollBar->PageSize = std::max(0, Page);
  // One small step moves the view by about a pixel. A page of 10000 on 1000 pixels gives 10; a
  // page of 100 gives 0.1, which rounds to 0 and is raised to 1 so that the arrows still move.
  const int step = std::max(static_cast<int>(TfrmGlobal::RoundToInteger(
                                static_cast<long double>(Page) / FScopeResolution)),
                            1);
  scopeScrollBar->SmallChange = step;
  scopeScrollBar->LargeChange = std::max(1, Page);
  scopeScrollBar->SetPosition(Position);
  // If the bar did not take the position as given, for example because it lies beyond the maximum,
  // it goes back to the start.
  if (scopeScrollBar->Position() != Position) scopeScrollBar->SetPosition(0);
  scopeScrollBar->OnChange = saved;
  FScrollBarSet = true;
}

// Readies the items of one set for the coming read: it must run before samples arrive, since it
// empties the series and time lists and sets the scaling flags the sample callbacks test.
void TdvFrameScope::PrepareItems(TScopeSetKind Kind, bool Reset) {
  IScopeSet* s = SetOf(Kind);
  const int tab = FCurrentTab;
  for (int i = 0; i < s->Count(); ++i) {
    if (Kind == skMdf && FMdf->IsTimeChannel(i)) continue;
    auto* d = static_cast<TScopeCustomData*>(s->CustomData(i));
    if (Reset || !d) {
      d = CreateCustomData(Kind, i);
      // A tab index past the end falls back to the last record: tab 3 with two records uses record
      // 1. Tabs must not be empty, because size() - 1 would then wrap to a huge number and the
      // limit would have no effect.
      TTabInfo& t = d->Tabs[std::min<size_t>(tab, d->Tabs.size() - 1)];
      // DoScale makes the sample callbacks collect a value range; DoScaleBegin makes the first
      // accepted sample start that range instead of widening an old one.
      t.DoScale = t.DoScaleBegin = 1;
      if ((Kind == skMdf || Kind == skYvd) && LapView()) CreateLapSeriesOf(*d);
    } else {
      // An item this tab has drawn before is not rescaled, so scrolling or zooming in time leaves
      // its vertical range alone.
      TTabInfo& t = d->Tabs[std::min<size_t>(tab, d->Tabs.size() - 1)];
      t.DoScale = t.DoScaleBegin = t.Initialized ? 0 : 1;
    }
    TTabInfo& t = d->Tabs[std::min<size_t>(tab, d->Tabs.size() - 1)];
    // Every drawn time is appended again below: the list holds this window's times only.
    t.SampleTimes.clear();
    if (Kind == skMdf) FMdf->SetTimeOffset(i, t.OffsetTime);
    if (Kind == skYvd) FYvd->SetTimeOffset(i, t.OffsetTime);
    if (Kind == skPin) FPin->SetTimeOffset(i, t.OffsetTime);
    if (Kind == skCs) {
      FCs->SetTab(i, tab);
      FCs->SetTimeOffset(i, t.OffsetTime);
    }
    for (TBraskFastLineSeries* lap : d->LapSeries) lap->Clear();
    if (d->Series) {
      d->Series->SetStairsActive(StepMode());
      if (!t.Initialized) FGroupScalingPending = false;
      // Remembers the axis range now on screen, including one changed since the last draw, for
      // FinishRanges to put back. On a first view the axis does not yet show this tab's range, so
      // nothing is taken from it.
      if (!FFirstView && d->Series->Axis()) {
        TScaleRecord& r = d->Scale(tab);
        r.SavedMin = d->Series->Axis()->Minimum();
        r.SavedMax = d->Series->Axis()->Maximum();
      }
      d->Series->Clear();
    }
  }
  // LoadProgress does nothing beyond its abort check while painting is enabled, so the progress
  // bar and the message pump depend on this line. ShowTimeRange enables painting again and stops
  // the timer after the reads.
  scope->SetPaintingEnabled(false);
  timerHideScope->SetEnabled(true);
}

// Turns the ranges collected during the read into the series' vertical limits, so it has to follow
// the read. Freshly scaled items get the fitted range; the others get back the range PrepareItems
// saved.
void TdvFrameScope::FinishRanges(TScopeSetKind Kind) {
  IScopeSet* s = SetOf(Kind);
  const int tab = FCurrentTab;
  for (int i = 0; i < s->Count(); ++i) {
    auto* d = static_cast<TScopeCustomData*>(s->CustomData(i));
    if (!d || (Kind == skMdf && (FMdf->IsTimeChannel(i) || d->TextKind != 0))) continue;
    TTabInfo& t = d->Tabs[std::min<size_t>(tab, d->Tabs.size() - 1)];
    TScaleRecord& r = d->DisplayMode == 2 ? t.Phys : t.Hex;
    if (t.DoScale) {
      // The Init values keep the range as the data gave it on the tab's first draw, taken before
      // FitTabRanges works on the record.
      if (!t.Initialized) {
        t.Hex.InitMin = t.Hex.MinVal;
        t.Hex.InitMax = t.Hex.MaxVal;
        t.Phys.InitMin = t.Phys.MinVal;
        t.Phys.InitMax = t.Phys.MaxVal;
      }
      FitTabRanges(t);
      if (d->Series) d->Series->SetMinimum(r.MinVal), d->Series->SetMaximum(r.MaxVal);
      if (!t.Initialized) {
        r.SavedMin = r.MinVal;
        r.SavedMax = r.MaxVal;
      }
    } else if (d->Series) {
      d->Series->SetMinimum(r.SavedMin);
      d->Series->SetMaximum(r.SavedMax);
    }
    // From now on PrepareItems leaves this item unscaled in this tab until a reset creates new
    // custom data.
    t.Initialized = 1;
  }
}

void TdvFrameScope::DrawMdf(bool Reset) {
  if (FMdf->Count() == 0) return;
  TTabWindow& w = FTabWindows[FCurrentTab];
  if (w.ScopeEndTime == -1) w.ScopeEndTime = LapView() ? LapViewEnd() : FMdf->EndTime();
  const double step = FMdf->TimeStep();
  // Here the bar counts time steps. With a step of 0.5 s, a window of 2 to 5 s gives a page of 6
  // and position 4. A step of zero would divide by zero, so the bar is then left for a later set
  // to configure.
  if (step > 0)
    SetScrollBar(
        static_cast<int>(FMdf->StepCount() - 1),
        static_cast<int>(TfrmGlobal::RoundToInteger((w.ScopeEndTime - w.ScopeStartTime) / step)),
        std::max(0, static_cast<int>(std::floor(FWindowStart / step))));
  FMdfTimeScroll = 1;
  PrepareItems(skMdf, Reset);
  if (!ReadLapData(skMdf)) FMdf->ReadData(FScopeResolution, w.ScopeStartTime, w.ScopeEndTime);
  FinishRanges(skMdf);
}

void TdvFrameScope::DrawYvd(bool Reset) {
  if (FYvd->Count() == 0) return;
  TTabWindow& w = FTabWindows[FCurrentTab];
  // The end is resolved before the scroll bar is set, because the page size is computed from it.
  if (w.ScopeEndTime == -1) w.ScopeEndTime = LapView() ? LapViewEnd() : FYvd->LongestDuration();
  SetScrollBar(
      static_cast<int>(std::floor(GetItemsEndTime() * 1000)),
      static_cast<int>(TfrmGlobal::RoundToInteger((w.ScopeEndTime - w.ScopeStartTime) * 1000)),
      std::max(0, static_cast<int>(std::floor(FWindowStart * 1000))));
  PrepareItems(skYvd, Reset);
  if (!ReadLapData(skYvd)) FYvd->ReadData(FScopeResolution, w.ScopeStartTime, w.ScopeEndTime);
  progressLoad->SetVisible(false);
  scope->SetVisible(true);
  FinishRanges(skYvd);
}

// Runs after DrawMdf and DrawYvd because a calculated item can take the times drawn by one of
// their items as its time base.
void TdvFrameScope::DrawCs(bool Reset) {
  if (FCs->Count() == 0) return;
  TTabWindow& w = FTabWindows[FCurrentTab];
  // Calculated items have no length of their own; when no earlier set has resolved the end, the
  // window covers 100 s, the same figure GetItemsEndTime uses.
  if (w.ScopeEndTime == -1) w.ScopeEndTime = 100;
  SetScrollBar(
      static_cast<int>(TfrmGlobal::RoundToInteger(w.ScopeEndTime * 1000)),
      static_cast<int>(TfrmGlobal::RoundToInteger((w.ScopeEndTime - w.ScopeStartTime) * 1000)),
      std::max(0, static_cast<int>(std::floor(FWindowStart * 1000))));
  PrepareItems(skCs, Reset);
  // The inputs must be bound before Calculate is called below, and again at each draw, since the
  // signals found may have changed since the last one.
  BindCalculatedInputs();
  FCs->CurrentTab = FCurrentTab;
  const int tab = FCurrentTab;
  // The time bases of this window; an item named as another's time base computes its own first.
  for (int i = 0; i < FCs->Count(); ++i)
    if (auto* d = static_cast<TScopeCustomData*>(FCs->CustomData(i)))
      d->Tabs[std::min<size_t>(tab, d->Tabs.size() - 1)].SampleTimes.clear();
  for (int i = 0; i < FCs->Count(); ++i) {
    auto* d = static_cast<TScopeCustomData*>(FCs->CustomData(i));
    if (!d) continue;
    TTabInfo& t = d->Tabs[std::min<size_t>(tab, d->Tabs.size() - 1)];
    // The list may be filled already: if item 0 names item 2 as its time base, CsTimeBase has
    // computed and stored item 2's times by the time the loop gets there.
    if (t.SampleTimes.empty()) t.SampleTimes = CsTimeBase(i, w.ScopeStartTime, w.ScopeEndTime);
    // Overrides what PrepareItems decided: calculated items are scaled anew from the values of
    // each window, even when the tab has drawn them before.
    t.DoScale = t.DoScaleBegin = 1;
    const std::vector<double> times = t.SampleTimes;
    for (size_t j = 0; j < times.size(); ++j) {
      if (FAbortRead) break;
      double value, phys;
      // A time at which the calculation or conversion fails, or gives NaN or infinity, is left out
      // without ending the item. It neither reaches the series nor affects the range.
      if (!FCs->Calculate(i, times[j], static_cast<int>(j), value)) continue;
      if (!FCs->Convert(i, value, phys)) continue;
      if (!std::isfinite(value) || !std::isfinite(phys)) continue;
      if (t.DoScaleBegin) {
        t.Hex.MinVal = t.Hex.MaxVal = value;
        t.Phys.MinVal = t.Phys.MaxVal = phys;
        t.DoScaleBegin = 0;
      }
      Widen(t.Hex, value);
      Widen(t.Phys, phys);
      d->OutputPin->SetCurrentTime(times[j]);
      d->OutputPin->SetValue(d->DisplayMode == 2 ? phys : value);
    }
  }
  FinishRanges(skCs);
}

void TdvFrameScope::DrawPin(bool Reset) {
  if (FPin->Count() == 0) return;
  bool inMemory = false;
  // One channel with samples in memory switches the whole set to the memory path; the file read
  // below is then not used for this draw.
  for (int i = 0; i < FPin->Count(); ++i) inMemory = inMemory || FPin->MemorySampleCount(i) > 0;
  FPinInMemory = inMemory;
  TTabWindow& w = FTabWindows[FCurrentTab];
  if (w.ScopeEndTime == -1) w.ScopeEndTime = std::max(-1.0, FPin->MaxDuration());
  SetScrollBar(
      static_cast<int>(std::floor(GetItemsEndTime() * 1000)),
      static_cast<int>(TfrmGlobal::RoundToInteger((w.ScopeEndTime - w.ScopeStartTime) * 1000)),
      std::max(0, static_cast<int>(std::floor(FWindowStart * 1000))));
  PrepareItems(skPin, Reset);
  // While the set follows its live channels, samples come through the live path.
  if (FPin->Streaming()) return;
  if (inMemory) {
    // Memory samples are passed on in full, without limiting them to the window or to the pixel
    // resolution. Their times in seconds are rounded to whole milliseconds first: 1.2346 s becomes
    // 1235.
    for (int i = 0; i < FPin->Count() && !FAbortRead; ++i)
      for (const auto& [time, value] : FPin->MemorySamples(i))
        PinSample(i, static_cast<double>(TfrmGlobal::RoundToInteger(time * 1000.0L)), value);
  } else {
    FPin->ReadData(FScopeResolution, w.ScopeStartTime, w.ScopeEndTime);
  }
  progressLoad->SetVisible(false);
  const int tab = FCurrentTab;
  for (int i = 0; i < FPin->Count(); ++i) {
    auto* d = static_cast<TScopeCustomData*>(FPin->CustomData(i));
    if (!d) continue;
    TTabInfo& t = d->Tabs[std::min<size_t>(tab, d->Tabs.size() - 1)];
    double mn, mx;
    // A channel read from its file is scaled to the range its header gives.
    if (!inMemory && FPin->ValueRange(i, mn, mx)) {
      TScaleRecord& r = d->DisplayMode == 2 ? t.Phys : t.Hex;
      r.MinVal = mn;
      r.MaxVal = mx;
      if (d->Series) d->Series->SetMinimum(mn), d->Series->SetMaximum(mx);
      // PinSample clears DoScale once it has taken the header's range. Setting it again sends
      // FinishRanges into its fitting branch; otherwise it would replace the header's range with
      // the saved one.
      t.DoScale = 1;
    }
  }
  FinishRanges(skPin);
}

void TdvFrameScope::PinSample(int Index, double TimeMs, double Value) {
  if (!std::isfinite(Value) || !std::isfinite(TimeMs)) return;
  auto* d = static_cast<TScopeCustomData*>(FPin->CustomData(Index));
  if (!d) return;
  TTabInfo& t = d->Tabs[std::min<size_t>(FCurrentTab, d->Tabs.size() - 1)];
  const double v = static_cast<double>(Value + t.Phys.Offset);
  if (t.DoScale) {
    // PIN values are physical; the range goes to the record of the item's display mode.
    TScaleRecord& r = d->DisplayMode == 2 ? t.Phys : t.Hex;
    // With physical display no raw value is ever collected, so the raw record holds a plain 0 to
    // 0.
    if (&r != &t.Hex) t.Hex.MinVal = t.Hex.MaxVal = 0;
    double mn, mx;
    // The header's range is final, so both flags are cleared and the following samples skip the
    // scaling work.
    if (!FPinInMemory && FPin->ValueRange(Index, mn, mx)) {
      r.MinVal = mn;
      r.MaxVal = mx;
      t.DoScale = t.DoScaleBegin = 0;
    } else if (t.DoScaleBegin) {
      r.MinVal = r.MaxVal = v;
      t.DoScaleBegin = 0;
    } else {
      Widen(r, v);
    }
  }
  t.SampleTimes.push_back(TimeMs / 1000);
  d->OutputPin->SetCurrentTime(TimeMs / 1000);
  d->OutputPin->SetValue(v);
}

// The handler keeps plain pointers to the frame and to Data. Following must be switched off before
// either is destroyed, as the checks inside the handler read through those same pointers.
void TdvFrameScope::FollowLiveChannel(TScopeCustomData* Data, bool Follow) {
  auto* channel = static_cast<const TPinChannel*>(Data->Signal);
  TPinChannelLive* live = channel ? channel->LiveSource : nullptr;
  if (!live) return;
  if (!Follow) {
    live->OnLiveSample = nullptr;
    return;
  }
  // While the set streams, every sample written to the live channel goes straight to the
  // item's series; the chart's live run places it in its scrolling window.
  live->OnLiveSample = [this, Data](uint32_t TimeMs, double Value) {
    if (!FPin || !FPin->Streaming() || !Data->OutputPin || !std::isfinite(Value)) return;
    // The tab is looked up for each sample, so the offset follows a change of the current tab.
    // Live samples add nothing to SampleTimes and do not widen the ranges.
    const TTabInfo& t = Data->Tabs[std::min<size_t>(FCurrentTab, Data->Tabs.size() - 1)];
    Data->OutputPin->SetCurrentTime(TimeMs / 1000.0);
    Data->OutputPin->SetValue(Value + t.Phys.Offset);
  };
}

void TdvFrameScope::BindCalculatedInputs() {
  if (!FCs) return;
  auto find = [](IScopeSet* Set, const std::string& Name) -> const void* {
    for (int i = 0; Set && i < Set->Count(); ++i)
      if (Set->Name(i) == Name) return Set->Signal(i);
    return nullptr;
  };
  // This set is how CsInputValue and CsInputCacheFiles recognise a recording signal by its
  // pointer. It is rebuilt with the bindings so that pointers of signals no longer bound do not
  // remain in it.
  FBoundYvd.clear();
  // Recording signals are found by item handle in the recording shown with its tabs.
  const bool yvdRoot = FYvd && FYvd->Count() > 0 && FTabRoot;
  for (int i = 0; i < FCs->Count(); ++i) {
    const std::vector<TScopeCsInput> in = FCs->Inputs(i);
    std::vector<const void*> bound(in.size(), nullptr);
    bool rateBound = true;
    for (size_t k = 0; k < in.size(); ++k) {
      if (in[k].Kind == 0) {
        bound[k] = find(FMdf.get(), in[k].Name);
      } else if (in[k].Kind == 1 && yvdRoot) {
        bound[k] = FYvd->FindByHandle(FTabRoot, in[k].Handle);
        // An item is not bound to its own name, which would make its value depend on itself.
        if (bound[k]) FBoundYvd.insert(bound[k]);
      } else if (in[k].Kind == 3 && in[k].Name != FCs->Name(i)) {
        bound[k] = find(FCs.get(), in[k].Name);
      }
      // If an input that supplies the rate is not found, none of the item's inputs are bound. With
      // A as rate source missing and B found, both A and B are passed as null.
      if (in[k].RateSource && !bound[k]) rateBound = false;
    }
    for (size_t k = 0; k < in.size(); ++k)
      FCs->BindInput(i, static_cast<int>(k), rateBound ? bound[k] : nullptr);
  }
}

std::vector<std::string> TdvFrameScope::CsInputCacheFiles(const void* Signal, int Kind) {
  for (int i = 0; FMdf && i < FMdf->Count(); ++i)
    if (FMdf->Signal(i) == Signal) return FMdf->CacheFiles(i, Kind);
  if (FBoundYvd.count(Signal)) return FYvd->SignalCacheFiles(Signal, Kind);
  for (int i = 0; FCs && i < FCs->Count(); ++i)
    if (FCs->Signal(i) == Signal) return FCs->CacheFiles(i, Kind);
  return {};
}

// Finds the bound signal by pointer identity, in the same order as CsInputCacheFiles. False means
// there is no value at T, or that the signal belongs to none of the sets.
bool TdvFrameScope::CsInputValue(const void* Signal, double T, bool Raw, double& Value) {
  for (int i = 0; FMdf && i < FMdf->Count(); ++i)
    if (FMdf->Signal(i) == Signal) return FMdf->ValueAt(i, T, Raw, Value);
  if (FBoundYvd.count(Signal)) return FYvd->SignalValueAt(Signal, FCurrentTab, T, Raw, Value);
  for (int i = 0; FCs && i < FCs->Count(); ++i) {
    if (FCs->Signal(i) != Signal) continue;
    double v;
    // A calculated input is computed on the spot for time T and not read from its drawn series, so
    // it does not depend on which item was drawn first.
    if (!FCs->Calculate(i, T, 0, v)) return false;
    if (Raw) {
      Value = v;
      return true;
    }
    return FCs->Convert(i, v, Value);
  }
  return false;
}

// Returns the times, in seconds, at which a calculated item is evaluated: those drawn for the item
// it names or, without a name, a regular grid from its period, thinned to one time per pixel. An
// empty result means the item draws nothing.
std::vector<double> TdvFrameScope::CsTimeBase(int Index, double Start, double End, int Depth) {
  std::vector<double> r;
  const std::string base = FCs->TimeBaseItem(Index);
  // Calculated items naming each other as time base in a cycle get none.
  if (!base.empty() && Depth > 32) return r;
  if (!base.empty()) {
    // The drawn times of the named item of this window.
    for (TScopeSetKind k : {skMdf, skYvd, skPin, skCs}) {
      IScopeSet* s = SetOf(k);
      for (int i = 0; s && i < s->Count(); ++i) {
        // The first match in the order MDF, YVD, PIN, calculated wins when several items share the
        // name. The item itself is passed over.
        if (s->Name(i) != base || (k == skCs && i == Index)) continue;
        auto* d = static_cast<TScopeCustomData*>(s->CustomData(i));
        if (!d) continue;
        TTabInfo& t = d->Tabs[std::min<size_t>(FCurrentTab, d->Tabs.size() - 1)];
        if (k == skCs && t.SampleTimes.empty())
          t.SampleTimes = CsTimeBase(i, Start, End, Depth + 1);
        return t.SampleTimes;
      }
    }
    return r;
  }
  const int32_t period = FCs->PeriodMs(Index);
  // A period below 1 ms (none, or a rate of 0) gives no time base.
  if (period < 1) return r;
  // Width of a pixel in milliseconds. A window of 0 to 10 s on 1000 pixels gives 10, so a 1 ms
  // period keeps 0, 10, 20 and so on, 1001 times in all, while a 100 ms period keeps all its 101
  // times. A window of zero length uses 1 to avoid dividing by zero.
  double pixel = (End - Start) * 1000.0 / FScopeResolution;
  if (pixel == 0) pixel = 1;
  // The times are multiples of the period counted from zero, so scrolling does not shift the grid.
  // Rounding outwards covers both edges: with a 100 ms period, 0.25 to 1.01 s runs from 200 to
  // 1100 ms.
  const int64_t first = static_cast<int64_t>(std::floor(Start * 1000.0 / period));
  const int64_t last = static_cast<int64_t>(std::ceil(End * 1000.0 / period));
  int64_t lastPixel = INT64_MIN;
  for (int64_t k = first; k <= last; ++k) {
    const double ms = static_cast<double>(k) * period;
    const int64_t px = static_cast<int64_t>(std::floor((ms - Start * 1000.0) / pixel));
    if (px == lastPixel) continue;
    lastPixel = px;
    r.push_back(ms / 1000.0);
  }
  return r;
}

void TdvFrameScope::MdfSample(int Index, double Time, double Raw, double Phys) {
  if (FMdf->IsTimeChannel(Index) || !std::isfinite(Raw)) return;
  auto* d = static_cast<TScopeCustomData*>(FMdf->CustomData(Index));
  if (!d) return;
  TTabInfo& t = d->Tabs[std::min<size_t>(FCurrentTab, d->Tabs.size() - 1)];
  // Offsets are extended precision; most items have none, and skip the slow arithmetic.
  const double raw = t.Hex.Offset == 0 ? Raw : static_cast<double>(Raw + t.Hex.Offset);
  const double phys = t.Phys.Offset == 0 ? Phys : static_cast<double>(Phys + t.Phys.Offset);
  const bool physOk = std::isfinite(phys);
  // A physical NaN or infinity never widens a range, and is not drawn as a physical value.
  if (d->DisplayMode == 2 && !physOk) return;
  const double tms = RoundMs(Time);
  if (t.DoScale) {
    if (t.DoScaleBegin) {
      t.Hex.MinVal = t.Hex.MaxVal = raw;
      // NaN leaves the physical range open when the first sample has no finite physical value;
      // Widen then starts it from the first one that does.
      t.Phys.MinVal = t.Phys.MaxVal = physOk ? phys : NAN;
      t.DoScaleBegin = 0;
    }
    Widen(t.Hex, raw);
    if (physOk) Widen(t.Phys, phys);
  }
  t.SampleTimes.push_back(tms / 1000);
  d->OutputPin->SetCurrentTime(tms / 1000);
  const double v = d->DisplayMode == 2 ? phys : raw;
  // A negative FReadLap means an ordinary read into the item's main series. Otherwise it is the
  // index of the lap being read, and the sample goes to that lap's own series.
  if (FReadLap < 0) {
    d->OutputPin->SetValue(v);
  } else if (FReadLap < static_cast<int>(d->LapSeries.size())) {
    // A lap's sample lies at its time since the lap's start (none before it).
    const double x = LapX(FReadLap, tms / 1000);
    if (std::isfinite(x)) d->LapSeries[FReadLap]->AddXY(x, v);
  }
}

// The order matters: decode, convert, apply the correction rules, then add the offsets. The rules
// therefore see the value before its offset, and each one works on the result of the rule before
// it.
void TdvFrameScope::YvdSample(int Index, int Lap, double Time, const std::vector<uint8_t>& Bytes) {
  auto* d = static_cast<TScopeCustomData*>(FYvd->CustomData(Index));
  if (!d) return;
  double raw;
  if (!FYvd->DecodeRaw(Index, Bytes, raw)) return;
  double phys = d->HasConversion ? FYvd->Convert(Index, raw) : raw;
  if (!std::isfinite(phys)) return;
  for (const TConversionRule& rule : d->CorrectionRules)
    TRecordingConverter::ApplyConversionRule(phys, rule, Time);
  const int tab = FCurrentTab;
  TTabInfo& t = d->Tabs[std::min<size_t>(tab, d->Tabs.size() - 1)];
  raw = static_cast<double>(raw + t.Hex.Offset);
  phys = static_cast<double>(phys + t.Phys.Offset);
  const void* root = FYvd->Source(Index);
  // A live recording collects its extremes in LiveMin and LiveMax and leaves the drawing range
  // untouched; NaN there means that no sample has come yet.
  if (FYvd->IsLive(root)) {
    for (TScaleRecord* r : {&t.Hex, &t.Phys}) {
      const double v = r == &t.Hex ? raw : phys;
      r->LiveMin = std::isnan(r->LiveMin) ? v : std::min(r->LiveMin, v);
      r->LiveMax = std::isnan(r->LiveMax) ? v : std::max(r->LiveMax, v);
    }
  } else if (t.DoScale) {
    double mn, mx;
    // An item whose tab is negative follows the tab on show, so that tab's range is asked for. A
    // given range fixes the physical bounds, and samples outside it do not widen them; the raw
    // range still grows with the data.
    const bool given =
        FYvd->RangeForTab(Index, FYvd->Tab(Index) < 0 ? tab : FYvd->Tab(Index), mn, mx);
    if (t.DoScaleBegin) {
      t.Hex.MinVal = t.Hex.MaxVal = raw;
      if (given) {
        t.Phys.MinVal = mn;
        t.Phys.MaxVal = mx;
      } else {
        t.Phys.MinVal = t.Phys.MaxVal = phys;
      }
      t.DoScaleBegin = 0;
    }
    Widen(t.Hex, raw);
    if (!given) Widen(t.Phys, phys);
  }
  t.SampleTimes.push_back(Time);
  d->OutputPin->SetCurrentTime(Time);
  const double v = d->DisplayMode == 2 ? phys : raw;
  // A lap passed by the caller takes precedence over FReadLap. When both are negative the sample
  // belongs to the main series.
  if (Lap < 0) Lap = FReadLap;
  if (Lap < 0) {
    d->OutputPin->SetValue(v);
  } else if (Lap < static_cast<int>(d->LapSeries.size()) && d->LapSeries[Lap]) {
    const double x = LapX(Lap, Time);
    if (std::isfinite(x)) d->LapSeries[Lap]->AddXY(x, v);
  }
}

// Lets a long read be stopped: a pending deferred redraw or FAbortRead sets Abort. A Percent of -1
// asks for this check alone, without touching the bar or the message queue.
void TdvFrameScope::LoadProgress(int Percent, bool& Abort) {
  Abort = timerShowPoints->Enabled() || FAbortRead;
  if (Percent == -1 || scope->PaintingEnabled) return;
  if (progressLoad->Visible()) {
    progressLoad->SetPosition(std::min(Percent, progressLoad->Max()));
  } else if (win::GetTickCount() - FDrawStart > 2000 && ShowLoadProgress) {
    // The bar is half the panel's width and centred. A panel of 800 by 425 puts it at 200, 200
    // with a size of 400 by 25.
    const int w = pnlScope->Width(), h = pnlScope->Height();
    progressLoad->SetBounds(w / 4, (h - 25) / 2, w / 2, 25);
    progressLoad->SetMax(100);
    progressLoad->SetPosition(std::min(Percent, 100));
    progressLoad->SetVisible(true);
  }
  if (Application) Application->ProcessMessages();
  // Tested a second time because the messages just handled may have started the timer or set
  // FAbortRead.
  Abort = Abort || timerShowPoints->Enabled() || FAbortRead;
}

// The latest end over all sets, with each item's time offset added, and never below 0. An item
// without custom data counts with no offset. A 20 s recording shown beside a calculated item still
// gives 100.
double TdvFrameScope::GetItemsEndTime() const {
  double end = 0;
  const int tab = FCurrentTab;
  if (FMdf)
    for (int i = 0; i < FMdf->Count(); ++i) {
      if (FMdf->IsTimeChannel(i)) continue;
      auto* d = static_cast<TScopeCustomData*>(FMdf->CustomData(i));
      const double off = d ? d->Tabs[std::min<size_t>(tab, d->Tabs.size() - 1)].OffsetTime : 0;
      end = std::max(end, off + FMdf->ChannelEndTime(i));
    }
  if (FPin)
    for (int i = 0; i < FPin->Count(); ++i) {
      auto* d = static_cast<TScopeCustomData*>(FPin->CustomData(i));
      const double off = d ? d->Tabs[std::min<size_t>(tab, d->Tabs.size() - 1)].OffsetTime : 0;
      end = std::max(end, off + FPin->ChannelEndTime(i));
    }
  if (FYvd)
    for (int i = 0; i < FYvd->Count(); ++i) {
      auto* d = static_cast<TScopeCustomData*>(FYvd->CustomData(i));
      const double off = d ? d->Tabs[std::min<size_t>(tab, d->Tabs.size() - 1)].OffsetTime : 0;
      end = std::max(end, FYvd->TabEndTime(i) + off);
    }
  if (FCs && FCs->Count() > 0) end = std::max(end, 100.0);
  return end;
}

void TdvFrameScope::SetupRecordingTabs() {
  if (FTabRoot && FYvd) {
    // The remembered recording may have been closed since, so its pointer is only compared with
    // the loaded sources here and dropped if none matches.
    bool loaded = false;
    for (int i = 0; i < FYvd->Count(); ++i) loaded = loaded || FYvd->Source(i) == FTabRoot;
    if (!loaded) FTabRoot = nullptr;
  }
  scope->ClearDtcLines();
  bool tabMode = FTabRoot != nullptr;
  // Tabs appear by themselves when all YVD items come from one recording and the first is not tied
  // to a tab, which -1 expresses.
  if (!tabMode && FYvd && FYvd->Count() > 0) {
    const void* root = FYvd->Source(0);
    bool one = true;
    for (int i = 1; i < FYvd->Count(); ++i) one = one && FYvd->Source(i) == root;
    tabMode = one && FYvd->Tab(0) == -1;
    if (tabMode) FTabRoot = root;
  }
  yvdTabs->SetVisible(tabMode);
  // The route navigator follows the recording now shown (the controls' update came before).
  Action("actRouteNavigator")->SetEnabled(GpsRouteAvailable());
  FCurrentTab = 0;
  // Keeps PrepareItems from saving axis ranges that still belong to what was shown before.
  FFirstView = true;
  int shown = 1;
  if (tabMode) {
    TNotifyEvent saved = yvdTabs->OnChange;
    // Detached so that filling the tabs and choosing one does not run the tab change handler while
    // the setup is half done.
    yvdTabs->OnChange = nullptr;
    yvdTabs->Tabs().Clear();
    const int n = std::min(FYvd->TabCount(FTabRoot), MaxVisualRecordingTabs);
    for (int t = 0; t < n; ++t)
      yvdTabs->Tabs().Add(FormatDateTime("dd/MM/yyyy hh:mm:ss", FYvd->TabStart(FTabRoot, t)));
    int target = 0;
    // A live recording gets one more tab, labelled with the current time, and opens on it: three
    // stored tabs make four, and index 3 is selected. Otherwise the first tab is shown.
    if (FYvd->IsLive(FTabRoot)) {
      yvdTabs->Tabs().Add(FormatDateTime("dd/MM/yyyy hh:mm:ss", Now()));
      target = yvdTabs->Tabs().Count() - 1;
    }
    for (int i = 0; i < FYvd->Count(); ++i) FYvd->SetTab(i, target);
    FCurrentTab = target;
    yvdTabs->SetTabIndex(target);
    yvdTabs->OnChange = saved;
    shown = std::max(1, yvdTabs->Tabs().Count());
    BuildDtcLines();
  }
  // Replaces all the window records, so any saved zoom is lost. There is always at least one,
  // which ShowTimeRange relies on when it indexes by the current tab.
  FTabWindows.assign(shown, TTabWindow{});
  RecordingTabsSetUp();
}

void TdvFrameScope::ExtendYvdTabInfos() {
  // One record per recording tab, those the bar hides included.
  const size_t tabs =
      yvdTabs->Visible()
          ? std::max({size_t{1}, FTabWindows.size(), static_cast<size_t>(yvdTabs->Tabs().Count())})
          : 1;
  // The lists only grow; existing records keep their scales and offsets, and none are removed when
  // there are fewer tabs.
  for (int i = 0; FYvd && i < FYvd->Count(); ++i)
    if (auto* d = static_cast<TScopeCustomData*>(FYvd->CustomData(i)))
      if (d->Tabs.size() < tabs) d->Tabs.resize(tabs, TTabInfo{});
}

void TdvFrameScope::BuildDtcLines() {
  scope->ClearDtcLines();
  if (!FTabRoot || !FYvd) return;
  const vcl::TDateTime start = FYvd->TabStart(FTabRoot, FCurrentTab);
  std::vector<std::pair<std::string, std::vector<TScopeDtcRecord>>> byTime;
  for (const TScopeDtcRecord& r : FYvd->Dtcs(FTabRoot, FCurrentTab)) {
    if (r.Time == 0 || r.Code.empty()) continue;
    // Records are grouped by their time as text, that is, to the second. Two codes stored within
    // the same second share one line with two rows, placed at the time of the first.
    const std::string text = FormatDateTime("dd/MM/yyyy hh:mm:ss", r.Time);
    auto it = std::find_if(byTime.begin(), byTime.end(), [&](auto& p) { return p.first == text; });
    if (it == byTime.end()) {
      byTime.push_back({text, {}});
      it = byTime.end() - 1;
    }
    it->second.push_back(r);
  }
  for (auto& [text, records] : byTime) {
    // Dates count in days, so the difference is multiplied by 86400 to get seconds from the tab's
    // start: 1/1440 of a day gives 60 s.
    TScopeDTCLine* l = scope->AddDtcLine((records[0].Time - start) * 86400.0, text);
    l->SetRowCount(static_cast<int>(records.size()));
    for (size_t i = 0; i < records.size(); ++i)
      l->AddRow(static_cast<int>(i) + 1, records[i].Code, records[i].Description1,
                records[i].Description2);
    l->FitColumns();
  }
  scope->SetShowDTCs(Action("actDTC")->Checked());
}

// Writes into the records of FCurrentTab, so it has to be called before that index moves to
// another tab.
void TdvFrameScope::SaveTabRanges() {
  for (TScopeCustomData* d : AllItems()) {
    if (!d->Series || !d->Series->Axis()) continue;
    TScaleRecord& r = d->Scale(FCurrentTab);
    r.SavedMin = d->Series->Axis()->Minimum();
    r.SavedMax = d->Series->Axis()->Maximum();
  }
  TTabWindow& w = FTabWindows[FCurrentTab];
  w.Time0 = scope->BottomAxis().Minimum();
  w.Time1 = scope->BottomAxis().Maximum();
}

// ---- scrolling and zoom ----

void TdvFrameScope::scopeScroll() {
  if (!RecordingMode()) return;
  const double t0 = scope->BottomAxis().Minimum();
  if (t0 == FShownStart) return;
  // Scroll events that come while the timer runs just overwrite the pending window, so the latest
  // one is drawn. The running timer also makes LoadProgress abort a read in progress.
  FPendingStart = t0;
  FPendingEnd = scope->BottomAxis().Maximum();
  timerShowPoints->SetEnabled(true);
}

void TdvFrameScope::timerShowPointsTimer() {
  // The timer must be off before the call, because ShowTimeRange returns at once from a plain
  // redraw while it is enabled.
  timerShowPoints->SetEnabled(false);
  ShowTimeRange(false, FPendingStart, FPendingEnd);
}

void TdvFrameScope::scopeScrollBarChange() {
  if (PlotMode) return XYScrollChanged();
  if (FDbPinMode) return RequestDbData();
  const int p = scopeScrollBar->Position(), page = scopeScrollBar->PageSize;
  bool mdfItems = false;
  for (int i = 0; FMdf && i < FMdf->Count(); ++i) mdfItems = mdfItems || !FMdf->IsTimeChannel(i);
  // Mirrors the unit chosen when the bar was set. With MDF items and a step of 0.5 s, position 4
  // and page 6 mean 2 to 5 s; without them the same numbers are milliseconds. An unchanged start
  // is not drawn again.
  if (mdfItems && !PlotMode) {
    const double s = FMdf->TimeStep();
    if (p * s != FShownStart) ShowTimeRange(false, p * s, (p + page) * s);
  } else if (p / 1000.0 != FShownStart) {
    ShowTimeRange(false, p / 1000.0, (p + page) / 1000.0);
  }
}

void TdvFrameScope::actZoomInHorizExecute() {
  // The chart zooms first, and the new window is then read back from its axis. SetDbWindow takes
  // milliseconds where ShowTimeRange takes seconds, hence the factor of 1000.
  scope->ZoomIn();
  if (FDbPinMode)
    return SetDbWindow(false, scope->BottomAxis().Minimum() * 1000,
                       scope->BottomAxis().Maximum() * 1000);
  if (RecordingMode())
    ShowTimeRange(false, scope->BottomAxis().Minimum(), scope->BottomAxis().Maximum());
}

void TdvFrameScope::actZoomOutHorizExecute() {
  scope->ZoomOut();
  if (FDbPinMode)
    return SetDbWindow(false, scope->BottomAxis().Minimum() * 1000,
                       scope->BottomAxis().Maximum() * 1000);
  if (RecordingMode())
    ShowTimeRange(false, scope->BottomAxis().Minimum(), scope->BottomAxis().Maximum());
}

void TdvFrameScope::actZoomResetHorizExecute() {
  if (PlotMode) return ShowXYPlot(true, 0, 0);
  if (FDbPinMode) return SetDbWindow(true, DateBase, DateEnd);
  // Shows the full time range without a reset, so the items keep their vertical scales.
  if (RecordingMode()) ShowTimeRange(false, 0, GetItemsEndTime());
}

// ---- sample notes ----

int TdvFrameScope::NoteTab(TScopeSetKind Kind, int Index) const {
  // Sets other than YVD keep their notes under tab 0. A YVD item with a negative tab uses the tab
  // on show.
  if (Kind != skYvd || !FYvd) return 0;
  const int t = FYvd->Tab(Index);
  return t < 0 ? FCurrentTab : t;
}

void TdvFrameScope::ReloadNotes() {
  for (TScopeSetKind k : {skMdf, skYvd, skCs, skPin}) {
    IScopeSet* s = SetOf(k);
    if (!s) continue;
    for (int i = 0; i < s->Count(); ++i) {
      auto* d = static_cast<TScopeCustomData*>(s->CustomData(i));
      if (!d || !d->Series) continue;
      // Cleared first, so that notes deleted at the source disappear and the others are not shown
      // twice.
      d->Series->ClearNotes();
      s->ReadNotes(i, NoteTab(k, i));
    }
  }
}

void TdvFrameScope::NoteAdded(TBraskFastLineSeries* Series, double Time, const std::string& Note) {
  if (!RecordingMode() || !Series) return;
  // Text labels are switched on if they were off, as the new note would otherwise stay hidden.
  if (!Action("actTextLabels")->Checked()) {
    Action("actTextLabels")->SetChecked(true);
    actTextLabelsExecute();
  }
  for (TScopeSetKind k : {skMdf, skYvd, skCs, skPin}) {
    IScopeSet* s = SetOf(k);
    if (!s) continue;
    for (int i = 0; i < s->Count(); ++i) {
      auto* d = static_cast<TScopeCustomData*>(s->CustomData(i));
      if (!d || d->Series != Series) continue;
      // The source reports the note back; the series shows it then.
      s->WriteNote(i, NoteTab(k, i), Time, Note);
      return;
    }
  }
}

void TdvFrameScope::PutNote(TScopeSetKind Kind, int Index, int Tab, double Time,
                            const std::string& Note) {
  IScopeSet* s = SetOf(Kind);
  // The index comes from the source's report and is checked against the set as it is now; a note
  // for an item no longer there is dropped.
  if (!s || Index < 0 || Index >= s->Count()) return;
  // A YVD signal's notes belong to one recording tab.
  if (Kind == skYvd && Tab != NoteTab(Kind, Index)) return;
  auto* d = static_cast<TScopeCustomData*>(s->CustomData(Index));
  if (d && d->Series) d->Series->SetNote(Note, Time);
}

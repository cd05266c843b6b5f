// The scope frame's lap mode: every lap of every MDF and YVD item drawn as a series of its own
// from 0 (the lap's start), over time or over the distance along the lap, with a selector left
// of the chart that switches laps on and off and colours them.
#include <algorithm>
#include <cmath>
#include <set>

#include "packs/AdvColorSelector.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/scope/CUnitDVTrackOverlay.h"
#include "viewer/scope/ScopeLaps.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Colors.h"

using namespace vcl;

namespace {

// Shows the laps of one loaded recording as separate chart series, one per lap for each item. Both
// actLapViewExecute and LapsChanged run the same chain: selector controls, then series, then the
// recording's lap list, then its flags, then a redraw. Series visibility reads the flags in the
// lap list, not the check boxes, so StoreLapChecks has to run before ApplyLapVisibility. Controls
// and series number laps from 1, while the lap list, FReadLap and the source's indexes count from
// 0.
std::string LapText(size_t N) { return "Lap " + std::to_string(N); }

}  // namespace

// ---- lap source and state ----

IScopeLaps* TdvFrameScope::LapSource() const {
  if (FLapSource) return FLapSource;
  return FTrackOverlay;
}

void TdvFrameScope::SetLapSource(IScopeLaps* Source) {
  FLapSource = Source;
  // A null Source falls back to the track overlay, so the callback goes to whichever source
  // LapSource returns now.
  if (IScopeLaps* s = LapSource()) s->SetOnLapsChanged([this] { LapsChanged(); });
}

int TdvFrameScope::ShownFileCount() const {
  // Items are counted by their source pointer: three signals of one file and one of another give
  // 2. Lap mode works only with a count of exactly 1.
  std::set<const void*> roots;
  for (int i = 0; FMdf && i < FMdf->Count(); ++i) roots.insert(FMdf->Source(i));
  for (int i = 0; FYvd && i < FYvd->Count(); ++i) roots.insert(FYvd->Source(i));
  return static_cast<int>(roots.size());
}

bool TdvFrameScope::LapView() const {
  return Action("actLapMode")->Checked() && Action("actTrackOverlay")->Checked() && LapSource() &&
         ShownFileCount() == 1;
}

// The list lives in the recording the track overlay holds. FOwnLaps serves when there is no
// overlay or no recording, and also when the overlay's tab is outside the YVD's tabs.
TdvLaps& TdvFrameScope::LapList() {
  if (FTrackOverlay) {
    if (TyvdRoot* r = FTrackOverlay->YvdRoot()) {
      const int tab = FTrackOverlay->Tab();
      if (tab >= 0 && tab < static_cast<int>(r->Tabs.size())) return r->Tabs[tab].Laps;
    } else if (TmdfRoot* m = FTrackOverlay->MdfRoot()) {
      return m->Laps;
    }
  }
  return FOwnLaps;
}

const TdvLaps& TdvFrameScope::RecordingLaps() const {
  return const_cast<TdvFrameScope*>(this)->LapList();
}

TCheckBox* TdvFrameScope::LapCheck(int N) const {
  // Null when the lap has no check box; BuildLapSelector relies on that to see what to create and
  // where to stop deleting.
  return dynamic_cast<TCheckBox*>(pnlLapSelector->FindComponent("cbLap" + std::to_string(N)));
}

packs::TAdvColorSelector* TdvFrameScope::LapColor(int N) const {
  return dynamic_cast<packs::TAdvColorSelector*>(
      pnlLapSelector->FindComponent("clrLap" + std::to_string(N)));
}

// ---- controls ----

void TdvFrameScope::BuildLapControls() {
  pnlLapSelector = new TPanel(pnlScope);
  pnlLapSelector->SetName("pnlLapSelector");
  pnlLapSelector->SetCaption("");
  pnlLapSelector->ShowCaption = false;
  pnlLapSelector->SetParent(pnlScope);
  pnlLapSelector->SetAlign(alLeft);
  pnlLapSelector->SetWidth(100);
  pnlLapSelector->SetVisible(false);
  TAction* lap = Action("actLapMode");
  lap->SetHint("Show each lap data per item");
  lap->OnExecute = [this](TObject*) { actLapViewExecute(); };
}

void TdvFrameScope::BuildLapSelector(bool First) {
  IScopeLaps* src = LapSource();
  const size_t laps = src ? src->Laps().size() : 0;
  TCanvas& canvas = gridDetails->Canvas();
  // The width is measured on the grid's canvas, so that canvas must first take the selector's
  // font.
  canvas.Font().Assign(&pnlLapSelector->Font());
  int widest = 0;
  for (size_t n = 1; n <= laps; ++n) widest = std::max(widest, canvas.TextWidth(LapText(n)));
  pnlLapSelector->SetWidth(widest + 58);
  for (size_t n = 1; n <= laps; ++n) {
    // Rows are 17 pixels apart: lap 1 sits at 8, lap 2 at 25.
    const int top = static_cast<int>(n) * 17 - 9;
    TCheckBox* cb = LapCheck(static_cast<int>(n));
    if (!cb) {
      // The panel owns the controls. LapCheck finds them there by name, and switching lap mode off
      // deletes them through the same list.
      cb = new TCheckBox(pnlLapSelector);
      cb->SetName("cbLap" + std::to_string(n));
      cb->SetParent(pnlLapSelector);
      cb->SetCaption(LapText(n));
      cb->SetTag(static_cast<intptr_t>(n));
      cb->SetBounds(28, top, widest + 42, 17);
      cb->SetAnchors({akLeft, akTop, akRight});
      cb->OnClick = [this](TObject*) {
        StoreLapChecks();
        ApplyLapVisibility();
      };
      auto* clr = new packs::TAdvColorSelector(pnlLapSelector);
      clr->SetName("clrLap" + std::to_string(n));
      clr->SetParent(pnlLapSelector);
      clr->SetTag(static_cast<intptr_t>(n));
      clr->SetBounds(8, top, 17, 17);
      clr->SetAnchors({akLeft, akTop, akRight});
      clr->SetColor(pnlLapSelector->Color());
      // Colours repeat once the table is used up; lap kTraceColorCount + 1 has the colour of lap 1
      // again.
      clr->SetSelectedColor(scope->TraceColors[(n - 1) % TVarlowBraskChart::kTraceColorCount]);
      clr->ShowRGBHint = true;
      clr->OnSelect = [this, n](TObject*) { LapColorSelected(static_cast<int>(n)); };
    }
    cb->SetWidth(widest + 42);
  }
  // Only lap 1 starts checked. On later calls the existing boxes keep the user's choice.
  if (First)
    for (size_t n = 1; n <= laps; ++n) LapCheck(static_cast<int>(n))->SetChecked(n == 1);
  // The controls of laps that no longer exist go.
  for (int n = static_cast<int>(laps) + 1; LapCheck(n) || LapColor(n); ++n) {
    // Lap numbers are created without gaps, so the first number with neither control ends the
    // loop. Deleting a null pointer does nothing, so one of the two may be absent.
    delete LapCheck(n);
    delete LapColor(n);
  }
}

// ---- lap series ----

void TdvFrameScope::FreeLapSeries(TScopeCustomData* Item) {
  // Null stands for every MDF and YVD item; the inner calls pass a real item, so the recursion is
  // one level deep.
  if (!Item) {
    for (TScopeCustomData* d : AllItems())
      if (d->Kind == skMdf || d->Kind == skYvd) FreeLapSeries(d);
    return;
  }
  for (TBraskFastLineSeries* s : Item->LapSeries) scope->RemovePin(s->InputPin());
  Item->LapSeries.clear();
}

void TdvFrameScope::CreateLapSeriesOf(TScopeCustomData& Item) {
  // Freeing first lets this run again after a lap change without adding a second set of series.
  FreeLapSeries(&Item);
  IScopeLaps* src = LapSource();
  if (!src || !Item.OutputPin || !Item.Series) return;
  const size_t laps = src->Laps().size();
  FContainer->SetChart(scope);
  for (size_t n = 1; n <= laps; ++n) {
    TVarlowBraskFastLineInputPin* in = scope->AddPin(Item.OutputPin);
    if (!in || !in->Series) continue;
    TBraskFastLineSeries* s = in->Series;
    s->LapNumber = static_cast<int>(n);
    // The chart copies the pin's kept samples into a new series: a lap series starts empty.
    s->Clear();
    packs::TAdvColorSelector* clr = LapColor(static_cast<int>(n));
    const TColor c = clr ? clr->SelectedColor()
                         : scope->TraceColors[(n - 1) % TVarlowBraskChart::kTraceColorCount];
    s->SetColour(c);
    s->BaseColour = c;
    s->DimmedColour = TfrmColors::FadeColor(c, scope->BackgroundColor, 80);
    s->SetStairsActive(StepMode());
    Item.LapSeries.push_back(s);
  }
  Item.Series->SetColour(Item.Series->BaseColour);
  FContainer->SetChart(RecordingMode() ? nullptr : scope);
}

void TdvFrameScope::CreateLapSeries() {
  if (!Action("actTrackOverlay")->Checked() || ShownFileCount() != 1) return;
  for (TScopeSetKind k : {skYvd, skMdf}) {
    IScopeSet* s = SetOf(k);
    for (int i = 0; s && i < s->Count(); ++i) {
      // The time channel gets no lap series.
      if (k == skMdf && FMdf->IsTimeChannel(i)) continue;
      if (auto* d = static_cast<TScopeCustomData*>(s->CustomData(i))) CreateLapSeriesOf(*d);
    }
  }
}

void TdvFrameScope::LapColorSelected(int N) {
  packs::TAdvColorSelector* clr = LapColor(N);
  // N - 1 indexes LapSeries below, hence the lower bound; items with fewer than N series are
  // passed over.
  if (!clr || N < 1) return;
  const TColor c = clr->SelectedColor();
  for (TScopeCustomData* d : AllItems()) {
    if ((d->Kind != skMdf && d->Kind != skYvd) || static_cast<int>(d->LapSeries.size()) < N)
      continue;
    TBraskFastLineSeries* s = d->LapSeries[N - 1];
    s->SetColour(c);
    s->BaseColour = c;
    s->DimmedColour = TfrmColors::FadeColor(c, scope->BackgroundColor, 80);
  }
}

// ---- the recording's lap list and visibility ----

void TdvFrameScope::UpdateRootLaps() {
  if (ShownFileCount() != 1) return;
  TdvLaps& list = LapList();
  IScopeLaps* src = LapSource();
  if (!Action("actLapMode")->Checked() || !src) {
    // The empty list is what ApplyLapVisibility takes as the sign to show the items' ordinary
    // series again.
    list.clear();
    return;
  }
  // A copy is needed because the list is rebuilt in place while its old blocks and flags are still
  // looked up.
  const TdvLaps old = list;
  list.clear();
  const TTrackLaps& laps = src->Laps();
  for (size_t i = 0; i < laps.size(); ++i) {
    TdvLapInfo l;
    l.LapNumber = static_cast<int32_t>(i);
    l.StartTime = laps[i].StartTime;
    l.EndTime = laps[i].EndTime;
    // Blocks known for the same times are kept.
    for (const TdvLapInfo& o : old) {
      if (o.StartTime == l.StartTime) l.FirstIndex = o.FirstIndex;
      if (o.EndTime == l.EndTime) l.LastIndex = o.LastIndex;
    }
    l.Values.assign(laps[i].SectorCrossings.begin(), laps[i].SectorCrossings.end());
    // Flags carry over by position, unlike the blocks, which go by equal times. A lap beyond the
    // old list stays hidden until StoreLapChecks copies its box.
    l.Flag = i < old.size() ? old[i].Flag : 0;
    list.push_back(std::move(l));
  }
}

void TdvFrameScope::StoreLapChecks() {
  TdvLaps& list = LapList();
  for (size_t i = 0; i < list.size(); ++i)
    if (TCheckBox* cb = LapCheck(static_cast<int>(i) + 1)) list[i].Flag = cb->Checked() ? 1 : 0;
}

void TdvFrameScope::ShowLapSeries(TScopeCustomData& Item) {
  // A lap is drawn when its item is visible and its flag is set; a series beyond the end of the
  // list is hidden.
  const TdvLaps& list = LapList();
  for (size_t n = 0; n < Item.LapSeries.size(); ++n)
    Item.LapSeries[n]->SetVisibleSeries(Item.Visible && n < list.size() && list[n].Flag != 0);
}

void TdvFrameScope::ApplyLapVisibility() {
  if (ShownFileCount() != 1) return;
  const bool plain = LapList().empty();
  for (TScopeCustomData* d : AllItems()) {
    if ((d->Kind != skMdf && d->Kind != skYvd) || !d->Series) continue;
    // The item's whole series and its lap series replace each other: with laps in the list only
    // the lap series can show.
    d->Series->SetVisibleSeries(plain && d->Visible);
    ShowLapSeries(*d);
  }
}

// ---- switching ----

void TdvFrameScope::RedrawLaps() {
  const bool cursors = Cursors();
  // The positions are read before the cursors go off, to put them back after the range has been
  // redrawn.
  const float c1 = static_cast<float>(scope->Cursor1()), c2 = static_cast<float>(scope->Cursor2());
  if (cursors) SetCursors(false);
  const bool dtc = scope->ShowDTCs(), events = scope->ShowEvents(), locator = scope->ShowLocator();
  scope->SetShowDTCs(false);
  scope->SetShowEvents(false);
  scope->SetShowLocator(false);
  ShowTimeRange(true, 0, -1);
  if (cursors) {
    SetCursors(true);
    scope->ShowCursorsAt(c1, c2);
  }
  scope->SetShowDTCs(dtc);
  scope->SetShowEvents(events);
  scope->SetShowLocator(locator);
  if (TAction* fit = Action("actFitSelected"); fit && fit->OnExecute) fit->Execute();
  // LapsChanged does not apply the flags itself and depends on this call for its new series.
  ApplyLapVisibility();
}

void TdvFrameScope::actLapViewExecute() {
  TAction* lap = Action("actLapMode");
  IScopeLaps* src = LapSource();
  if (lap->Checked()) {
    // Without laps the switch is refused silently.
    if (!src || src->Laps().empty() || !Action("actTrackOverlay")->Checked()) {
      lap->SetChecked(false);
      return;
    }
    if (Action("actShowXY")->Checked()) {
      Action("actShowXY")->SetChecked(false);
      StopXYPlot();
    }
    if (!Action("actSeparate")->Checked()) {
      Action("actSeparate")->SetChecked(true);
      actSeparateExecute();
    }
    // The selector comes before the series, because CreateLapSeriesOf takes each lap's colour from
    // its colour control.
    BuildLapSelector(true);
    pnlLapSelector->SetVisible(true);
    CreateLapSeries();
  } else {
    // Deleting a component removes it from its owner's list, so index 0 keeps naming the next one
    // to delete.
    pnlLapSelector->SetVisible(false);
    while (pnlLapSelector->ComponentCount() > 0) delete pnlLapSelector->Components(0);
    FreeLapSeries(nullptr);
  }
  ApplyTimeAxisSettings();
  UpdateControls();
  // The list must be rebuilt before the boxes are stored into it. When switching off it is emptied
  // here, which brings the ordinary series back.
  UpdateRootLaps();
  StoreLapChecks();
  ApplyLapVisibility();
  RedrawLaps();
}

void TdvFrameScope::LapsChanged() {
  if (!Action("actLapMode")->Checked()) return;
  BuildLapSelector(false);
  CreateLapSeries();
  UpdateRootLaps();
  StoreLapChecks();
  RedrawLaps();
}

// ---- drawing ----

double TdvFrameScope::LapViewEnd() const {
  IScopeLaps* src = LapSource();
  if (!src) return 0;
  return DistanceAxisMode ? src->MaxLapLength() : src->MaxLapDuration();
}

double TdvFrameScope::LapX(int Lap, double Time) const {
  IScopeLaps* src = LapSource();
  if (!src || Lap < 0 || Lap >= static_cast<int>(src->Laps().size())) return NAN;
  const TTrackLap& l = src->Laps()[static_cast<size_t>(Lap)];
  // Time is in seconds of the recording. With a lap from 60000 to 150000 ms, 75.5 gives 15500 ms
  // and so 15.5 on the time axis; 151 gives 91000, past the lap's 90000, and NAN.
  const double ms = Time * 1000 - src->ToMs(l.StartTime);
  // A read reaches one sample past its window: that one belongs to the next lap.
  if (ms < 0 || ms > src->ToMs(l.EndTime) - src->ToMs(l.StartTime)) return NAN;
  if (!DistanceAxisMode) return ms / 1000;
  // Milliseconds back to recording units by the source's time hook.
  const double perUnit = src->ToMs(1000) / 1000;
  const double units = perUnit > 0 ? ms / perUnit : ms;
  // The cap is the largest uint32_t, which keeps the cast defined for very long spans.
  return src->LapDistanceAt(Lap, static_cast<uint32_t>(std::min(units, 4294967295.0)));
}

void TdvFrameScope::LapAxisSwitched() {
  IScopeLaps* src = LapSource();
  if (!Action("actLapMode")->Checked() || !src) return;
  const TTabWindow& w = FTabWindows[FCurrentTab];
  const double from = std::max(0.0, w.ScopeStartTime), to = w.ScopeEndTime;
  double a = 0, b = 0;
  // DistanceAxisMode already holds the new mode here, while the tab's window is still in the old
  // unit. Hence time is converted to distance when the distance axis is on.
  if (DistanceAxisMode)
    src->TimeToDistanceRange(a, b, from, to);
  else
    src->DistanceToTimeRange(a, b, from, to);
  ShowTimeRange(false, a, b);
}

bool TdvFrameScope::ReadLapData(TScopeSetKind Kind) {
  if (!LapView()) return false;
  IScopeLaps* src = LapSource();
  const TTrackLaps& laps = src->Laps();
  const TTabWindow& w = FTabWindows[FCurrentTab];
  const double from = std::max(0.0, w.ScopeStartTime), to = w.ScopeEndTime;
  // Each lap is a read of its own over the same window, measured from that lap's start. An abort
  // takes effect between laps.
  for (size_t n = 0; n < laps.size() && !FAbortRead; ++n) {
    const int lap = static_cast<int>(n);
    const double start = src->ToMs(laps[n].StartTime) / 1000,
                 end = src->ToMs(laps[n].EndTime) / 1000;
    double a = from, b = to;
    if (DistanceAxisMode) {
      // The same distance is reached at a different time in each lap, so the window is converted
      // per lap.
      a = src->ToMs(src->LapTimeAtDistance(lap, from)) / 1000;
      b = src->ToMs(src->LapTimeAtDistance(lap, to)) / 1000;
    }
    // Back to recording time: for a lap from 60 to 150 s and a window of 10 to 100, this reads 70
    // to 150, cut at the lap's end.
    const double lo = start + a, hi = std::min(end, start + b);
    // Skips a lap that ends before the window begins; written as a negation, it also drops a NaN
    // start.
    if (!(hi >= lo)) continue;
    // Names the lap the current read belongs to; -1 after the loop means that no lap is being
    // read.
    FReadLap = lap;
    if (Kind == skMdf)
      FMdf->ReadData(FScopeResolution, lo, hi);
    else
      FYvd->ReadData(FScopeResolution, lo, hi);
  }
  FReadLap = -1;
  return true;
}

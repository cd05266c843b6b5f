// The XY scatter plot: one item's values replace the time axis and every other MDF, YVD and
// PIN item is drawn as points against them; and the title of the bottom axis from the viewer's
// time-axis settings.
#include <algorithm>
#include <cmath>
#include <limits>

#include "vcl/Dialogs.h"
#include "vcl/StrUtils.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

// Scroll bar steps per X unit: thousandths while the width fits 32 bits, otherwise the largest
// factor that still does. A width of 5 gives 1000, so 5000 steps; a width of 10,000,000 would need
// 10^10 steps, so the factor drops to about 214.7. A negative or non-finite width gives 0, which
// XYScrollChanged takes as nothing to scroll.
double TdvFrameScope::ScrollScaleFor(double Width) {
  if (!std::isfinite(Width) || Width < 0) return 0;
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  return Width * 1000 <= kMax ? 1000 : kMax / Width;
}

void TdvFrameScope::toolbtnShowPlotDropDown() {
  // Built afresh at each drop-down, so the entries name the rows as they are now.
  TMenuItem* root = popupPlotItems->Items();
  root->Clear();
  auto* reset = new TMenuItem(this);
  reset->SetName("plotReset");
  reset->SetCaption("Normal view");
  reset->Hint = "Switch to normal time based view";
  reset->ImageIndex = 78;
  reset->SetChecked(FPlotX == nullptr);
  reset->OnClick = [this](TObject*) {
    Action("actShowXY")->SetChecked(false);
    StopXYPlot();
    UpdateControls();
  };
  root->Add(reset);
  // Row 0 is the grid's header. Rows without an item get no entry, so an entry's place in the menu
  // can differ from its row.
  for (int row = 1; row < gridDetails->RowCount(); ++row) {
    TScopeCustomData* d = ItemOfRow(row);
    if (!d) continue;
    auto* m = new TMenuItem(this);
    // The name carries the row to the click handler: "plotitem12" is read back as row 12. Changing
    // this prefix means changing the 8 in the handler too.
    m->SetName("plotitem" + std::to_string(row));
    const std::string label = d->OutputPin ? d->OutputPin->ItemLabel() : "";
    m->SetCaption(label);
    m->Hint = "Replace time axis by " + label;
    m->SetChecked(FPlotX && d->Signal == FPlotX);
    m->OnClick = [this, m](TObject*) {
      // The row comes from the entry's name after its first 8 characters.
      int row = -1;
      // A name without a readable number gives row -1, which StartXYPlot refuses.
      if (!TryStrToInt(m->Name().substr(8), row)) row = -1;
      // A running plot is ended first, while FPlotX still names its X item. StopXYPlot needs that
      // to show the item again before StartXYPlot puts another in its place.
      if (FPlotX) StopXYPlot();
      Action("actShowXY")->SetChecked(true);
      StartXYPlot(row);
      UpdateControls();
    };
    root->Add(m);
  }
}

void TdvFrameScope::actPlotExecute() {
  // The checked state is the request. StartXYPlot clears it again when it refuses the row, so the
  // controls are updated after the call.
  if (Action("actShowXY")->Checked())
    StartXYPlot(gridDetails->Row());
  else
    StopXYPlot();
  UpdateControls();
}

// Reads whole channels by lending the set a temporary OnSample handler. Entry i of the result
// belongs to item i of the set, with times in seconds. The handlers refer to local variables, so
// the set's own handler has to be back in place before the method returns.
std::vector<TdvFrameScope::TXYSamples> TdvFrameScope::ReadAllSamples(TScopeSetKind Kind) {
  IScopeSet* s = SetOf(Kind);
  std::vector<TXYSamples> out(s ? s->Count() : 0);
  if (!s || s->Count() == 0) return out;
  // Enough points per channel that the range read keeps every sample: the set's time steps for
  // MDF, a million otherwise.
  constexpr int64_t kAll = 1000000;
  // For MDF the count is held between 1 and 10,000,000: no steps ask for 1 point, 25 million steps
  // for 10 million.
  const int points = static_cast<int>(
      Kind == skMdf ? std::clamp<int64_t>(FMdf->StepCount() + 1, 1, 10 * kAll) : kAll);
  // Non-finite values are dropped here, so the minimum and maximum taken later in ShowXYPlot stay
  // usable. The time is shifted by the item's offset for the current tab, or for its last tab when
  // it has fewer; an item without tabs is not shifted.
  auto add = [&](int i, double t, double v) {
    if (i < 0 || i >= static_cast<int>(out.size()) || !std::isfinite(v)) return;
    auto* d = static_cast<TScopeCustomData*>(s->CustomData(i));
    const double offset =
        d && !d->Tabs.empty()
            ? d->Tabs[std::min<size_t>(FCurrentTab, d->Tabs.size() - 1)].OffsetTime
            : 0;
    out[i].Points.push_back({t + offset, v});
  };
  if (Kind == skMdf) {
    auto saved = FMdf->OnSample;
    FMdf->OnSample = [&](int i, double t, double, double phys) { add(i, t, phys); };
    FMdf->ReadData(points, 0, std::max(FMdf->EndTime(), 0.0));
    FMdf->OnSample = saved;
  } else if (Kind == skYvd) {
    auto saved = FYvd->OnSample;
    FYvd->OnSample = [&](int i, int lap, double t, const std::vector<uint8_t>& b) {
      double raw;
      // Samples that carry a lap number are passed over. The rest are decoded from their bytes and
      // converted to the item's values.
      if (lap < 0 && FYvd->DecodeRaw(i, b, raw)) add(i, t, FYvd->Convert(i, raw));
    };
    FYvd->ReadData(points, 0, std::max(FYvd->LongestDuration(), 0.0));
    FYvd->OnSample = saved;
  } else if (Kind == skPin) {
    auto saved = FPin->OnSample;
    // PIN samples come in milliseconds: 1500 becomes 1.5 s, in line with the other two kinds.
    FPin->OnSample = [&](int i, double ms, double v) { add(i, ms / 1000, v); };
    FPin->ReadData(points, 0, std::max(FPin->MaxDuration(), 0.0));
    FPin->OnSample = saved;
  }
  // ShowXYPlot walks two channels side by side and needs both in time order. The sort is stable,
  // so of several samples with the same time the one that arrived last stays last and is the one
  // used.
  for (TXYSamples& x : out)
    std::stable_sort(x.Points.begin(), x.Points.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Checks that the row can serve as X axis, then switches the scope to plot mode. A refusal clears
// FPlotX and unchecks the action, so the button does not stay pressed without a plot.
void TdvFrameScope::StartXYPlot(int Row) {
  TScopeCustomData* x = Row > 0 ? ItemOfRow(Row) : nullptr;
  auto refuse = [this] {
    FPlotX = nullptr;
    Action("actShowXY")->SetChecked(false);
  };
  // Two item rows are the minimum: one for the X axis and one to draw against it.
  if (!x || gridDetails->RowCount() - 1 < 2) return refuse();
  if (x->Kind == skCs) {
    // The system's own text, kept verbatim.
    ProgramMessageDlg(
        "Please select YVD or MDF item. Calculated signal cannot be used as source for X axis!",
        mtError, {mbOK}, 0, -1, -1, "");
    return refuse();
  }
  const TTabInfo& tab = x->Tabs[std::min<size_t>(FCurrentTab, x->Tabs.size() - 1)];
  if (tab.NoData || x->TextKind != 0) {
    ProgramMessageDlg("This item do not contain data which can be used as X axis!", mtInformation,
                      {mbOK}, 0, -1, -1, "");
    return refuse();
  }
  // ShowXYPlot returns at once without FPlotX, so it is set before the call further down.
  FPlotX = x->Signal;
  FPlotXKind = x->Kind;
  PlotMode = true;
  UpdateControls();
  Action("actDecimal")->SetVisible(false);
  Action("actPhysical")->SetVisible(false);
  scope->PointsOnly = true;
  // The axis limits passed here are replaced: with Reset set, ShowXYPlot takes the X item's own
  // smallest and largest value.
  ShowXYPlot(true, scope->BottomAxis().Maximum(), scope->BottomAxis().Minimum());
  // Points stay shown (and cannot be switched off) while the plot is on.
  Action("actShowPoints")->SetChecked(true);
  SetShowPoints(true);
  Action("actShowPoints")->SetEnabled(false);
}

// Returns to the time axis. The X item is shown again if it was visible before the plot; one that
// was hidden stays hidden.
void TdvFrameScope::StopXYPlot() {
  if (!FPlotX) return;
  for (TScopeCustomData* d : AllItems())
    if (d->Signal == FPlotX && (d->VisibleBeforePlot || d->Visible)) {
      d->VisibleBeforePlot = 0;
      SetItemShown(*d, true);
    }
  FPlotX = nullptr;
  // This has to come before ApplyTimeAxisSettings, which leaves the axis title alone in plot mode;
  // the X item's name would otherwise stay under the time axis.
  PlotMode = false;
  Action("actDecimal")->SetVisible(true);
  Action("actPhysical")->SetVisible(true);
  ApplyTimeAxisSettings();
  scope->PointsOnly = false;
  // The series still hold points placed by X value, so they are emptied before the time range is
  // drawn.
  for (TScopeCustomData* d : AllItems())
    if (d->Series) d->Series->Clear();
  ShowTimeRange(false, 0, -1);
  UpdateActiveSeries();
  SetSeparate(Separate());
  Action("actShowPoints")->SetEnabled(true);
  UpdateAxes();
  AutoScaleGroups();
  UpdateControls();
}

// Draws the items against the X item between Start and End. Reset begins a plot: it takes the full
// X range, names the axis and hides the X item. Without Reset just the window moves.
void TdvFrameScope::ShowXYPlot(bool Reset, double End, double Start) {
  if (!FPlotX) return;
  // While a redraw is pending, a window change is dropped, but a new plot cancels the redraw and
  // goes ahead.
  if (timerShowPoints->Enabled()) {
    if (!Reset) return;
    timerShowPoints->SetEnabled(false);
  }
  TScopeCustomData* x = nullptr;
  for (TScopeCustomData* d : AllItems())
    if (d->Signal == FPlotX) x = d;
  if (!x) return;
  // Every sample of the plotted kinds, then the X item's.
  std::vector<TXYSamples> samples[4];
  for (TScopeSetKind k : {skMdf, skYvd, skPin}) samples[k] = ReadAllSamples(k);
  // The item's index in its set is also its index in the samples, because ReadAllSamples keeps the
  // set's order.
  const int xi = IndexOfItem(x->Kind, x);
  if (xi < 0) return;
  const std::vector<std::pair<double, double>>& xs = samples[x->Kind][xi].Points;
  if (Reset) {
    double lo = INFINITY, hi = -INFINITY;
    for (const auto& p : xs) lo = std::min(lo, p.second), hi = std::max(hi, p.second);
    // Without samples the range becomes 0 to 0. The widening below then makes it -0.005 to 0.005,
    // and a constant 5 becomes 4.995 to 5.005, so the axis never has zero width.
    if (!(lo <= hi)) lo = hi = 0;
    if (hi - lo < 0.01) {
      const double widen = (0.01 - (hi - lo)) / 2;
      lo -= widen;
      hi += widen;
    }
    FPlotXMin = lo;
    FPlotXMax = hi;
    Start = lo;
    End = hi;
  }
  const int resolution = std::max(1, ScopeResolution());
  // The X distance that one step of the scope's resolution covers; smaller moves are not worth a
  // new point.
  const double step = (End - Start) / resolution;
  const double span = std::fabs(End - Start);
  // Samples a little outside the window are kept so that the drawing reaches its edges: a window
  // of 20 to 30 takes X values between 19 and 31. A window narrower than 0.01 is widened to 0.01
  // in total.
  const double margin = span < 0.01 ? (0.01 - span) * 0.5 : span * 0.1;
  // The scroll bar in X units, scaled so that the whole range fits its 32 bits.
  FPlotScrollScale = ScrollScaleFor(FPlotXMax - FPlotXMin);
  FScrollBarSet = false;
  // Full range, page and position in scroll steps. An X range of 0 to 200 with the window at 50 to
  // 100 gives 200000, 50000 and 50000.
  SetScrollBar(
      static_cast<int>(std::floor((FPlotXMax - FPlotXMin) * FPlotScrollScale)),
      static_cast<int>(std::floor(std::min(End - Start, FPlotXMax - FPlotXMin) * FPlotScrollScale)),
      static_cast<int>(std::floor(std::clamp(Start - FPlotXMin, 0.0, FPlotXMax - FPlotXMin) *
                                  FPlotScrollScale)));
  FScrollBarSet = true;
  // Painting stays off until the series and ranges agree. The early returns all lie above this
  // line; one added below would leave the chart without painting.
  scope->SetPaintingEnabled(false);
  for (TScopeSetKind k : {skMdf, skYvd, skPin}) {
    IScopeSet* s = SetOf(k);
    for (int i = 0; s && i < s->Count(); ++i) {
      auto* d = static_cast<TScopeCustomData*>(s->CustomData(i));
      if (!d || d == x || !d->Series || !d->OutputPin) continue;
      d->Series->Clear();
      const auto& ys = samples[k][i].Points;
      double lo = INFINITY, hi = -INFINITY, prevX = NAN, prevV = NAN;
      size_t y = 0;
      bool have = false;
      double v = NAN;
      for (const auto& [t, xv] : xs) {
        // Skipping an X sample leaves y where it is; the next accepted sample catches up, since
        // both lists are in time order.
        if (!Reset && !(xv > Start - margin && xv < End + margin)) continue;
        // The item's value at the X sample's time: its last sample up to then.
        while (y < ys.size() && ys[y].first <= t) v = ys[y++].second, have = true;
        if (!have) continue;
        // The range counts each value reached here, also those the thinning below does not draw.
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        // A point is added when X has moved more than one step from the last drawn point and the
        // value has changed too. The first one is drawn in any case, as prevX is still NaN.
        if (std::isnan(prevX) || (std::fabs(xv - prevX) > step && v != prevV)) {
          // The X item's value goes in where the time normally does, which is what places the
          // point along the X axis.
          d->OutputPin->SetCurrentTime(xv);
          d->OutputPin->SetValue(v);
          prevX = xv;
          prevV = v;
        }
      }
      if (!(lo <= hi)) lo = hi = 0;
      TTabInfo& tab = d->Tabs[std::min<size_t>(FCurrentTab, d->Tabs.size() - 1)];
      TScaleRecord& r = d->Scale(FCurrentTab);
      r.MinVal = lo;
      r.MaxVal = hi;
      FitTabRanges(tab);
      d->Series->SetMinimum(r.MinVal);
      d->Series->SetMaximum(r.MaxVal);
      tab.XY[0] = r.MinVal;
      tab.XY[1] = r.MaxVal;
    }
  }
  if (Reset) {
    // Kept for StopXYPlot. This must happen on Reset alone: on a later scroll the item is already
    // hidden, and its earlier visibility would be overwritten.
    x->VisibleBeforePlot = x->Visible;
    SetItemShown(*x, false);
    const std::string name = x->OutputPin ? x->OutputPin->ItemLabel() : "";
    const std::string units = x->OutputPin ? x->OutputPin->ItemUnits() : "";
    scope->BottomAxis().Title.Caption = name + " [" + units + "]";
    scope->SetTimeRange(FPlotXMin, FPlotXMax);
  } else {
    scope->SetTimeRange(Start, End);
  }
  scope->SetPaintingEnabled(true);
  RefreshItemGrid();
  UpdateActiveSeries();
  SetSeparate(Separate());
  UpdateAxes();
  if (Reset) AutoScaleGroups();
}

void TdvFrameScope::XYScrollChanged() {
  if (!(FPlotScrollScale > 0)) return;
  // The reverse of the steps ShowXYPlot sets: with a minimum of 100, a scale of 1000, position
  // 2500 and page 5000 the window is 102.5 to 107.5.
  const double start = FPlotXMin + scopeScrollBar->Position() / FPlotScrollScale;
  const double end = start + scopeScrollBar->PageSize / FPlotScrollScale;
  ShowXYPlot(false, end, start);
}

// Reads the axis settings and sets the title to match. Without a settings store the present values
// stay.
void TdvFrameScope::ApplyTimeAxisSettings() {
  const bool distanceBefore = DistanceAxisMode;
  if (FSettings) {
    TimeAxisFormat = FSettings->ReadInteger("dvOscilloscope", "TimeAxisFormat", 1);
    DistanceAxisMode = FSettings->ReadBool("dvTrackOverlay", "DistanceAxis", true);
  }
  // A date axis needs one starting point, so the base is taken from the current tab when at most
  // one file is shown.
  if (RecordingMode() && TimeAxisFormat == 0 && CollectFileNames().size() <= 1 && FTabRoot && FYvd)
    DateBase = FYvd->TabStart(FTabRoot, FCurrentTab);
  // In plot mode the title belongs to the X item. StopXYPlot calls this method again once the mode
  // is off.
  if (PlotMode) return;
  std::string title = TimeAxisFormat == 0   ? "Date logged"
                      : TimeAxisFormat == 2 ? "Time"
                                            : "Time [seconds]";
  // In lap mode the distance title takes precedence over the time format.
  if (Action("actLapMode")->Checked() && DistanceAxisMode) title = "Distance [meters]";
  scope->BottomAxis().Title.Caption = title;
  if (DistanceAxisMode != distanceBefore) LapAxisSwitched();
}

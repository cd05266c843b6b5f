// Value-axis zoom and the paging of the separate layout: zoom in and out of the value axes (and
// of both axes), the fits, the custom time window, the time axis' number format, the page-size
// menu of the separate layout and its scroll bar.
#include <algorithm>
#include <cmath>
#include <set>

#include "vcl/Menus.h"
#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// The share of an axis' span that one zoom step removes or adds, half of it at each end.
constexpr double kVerticalZoom = 0.2;
// These texts are captions and, after "sep", also the entries' names, from which sep5Click reads
// the size back.
constexpr const char* kPageSizes[] = {"5", "10", "15", "20", "25", "30", "All"};

struct TZoomButton {
  const char* Name;
  const char* Action;
  int Width;
};
// The zoom bar's buttons after the vertical zooms.
constexpr TZoomButton kFitButtons[] = {{"toolbtnZoomResetVert", "actFitSelected", 132},
                                       {"toolbtnZoomResetBoth", "actBestFit", 60},
                                       {"toolbtnZoomCustomHoriz", "actCustomTimeZoom", 112}};

// A stacked axis of the separate layout: shown, with data, in the chart's group.
bool Stacked(TVarlowBraskChart& Chart, TBraskFastLineSeries& S) {
  // An empty GroupFilter accepts any group. ScrollSeparateHint and KeepActiveAxisInPage both count
  // with this test, so a position means the same axis in both.
  return S.LapNumber == 0 && S.Axis() && !S.EmptyItem() && S.Axis()->AxisPen.Style != psClear &&
         (Chart.GroupFilter.empty() || S.GroupText == Chart.GroupFilter);
}

}  // namespace

// Connects the zoom actions, fills the page-size menu and adds the fit buttons. The actions are
// looked up by name and used without a check, so they have to exist before this runs.
void TdvFrameScope::BuildZoomControls() {
  Action("actZoomInVert")->OnExecute = [this](TObject*) { ZoomVertical(kVerticalZoom); };
  Action("actZoomOutVert")->OnExecute = [this](TObject*) { ZoomVertical(-kVerticalZoom); };
  Action("actZoomInBoth")->OnExecute = [this](TObject*) {
    actZoomInHorizExecute();
    ZoomVertical(kVerticalZoom);
  };
  Action("actZoomOutBoth")->OnExecute = [this](TObject*) {
    actZoomOutHorizExecute();
    ZoomVertical(-kVerticalZoom);
  };
  popupSeparateItems = new TPopupMenu(this);
  popupSeparateItems->SetName("popupSeparateItems");
  for (const char* size : kPageSizes) {
    auto* m = new TMenuItem(this);
    const std::string name = std::string("sep") + size;
    m->SetName(name);
    m->SetCaption(size);
    // The name is captured by value, because the loop's variable is gone by the time the entry is
    // clicked.
    m->OnClick = [this, name](TObject*) { sep5Click(name); };
    popupSeparateItems->Items()->Add(m);
  }
  btnSeparateItems->OnClick = [this](TObject*) { popupSeparateItems->Popup(0, 0); };
  scrollSeparateMode->OnChange = [this](TObject*) { scrollSeparateModeChange(); };
  scrollSeparateMode->OnScroll = [this](TObject*, TScrollCode Code, int& Pos) {
    // With all axes on one page there is nothing to scroll, so the thumb is put back where it was.
    if (scope->SeparatePageSize >= scope->VisibleValueAxisCount()) {
      Pos = scrollSeparateMode->Position();
      return;
    }
    if (Code == scTrack) scrollSeparateMode->Hint = ScrollSeparateHint(Pos);
  };
  scrollSeparateMode->ShowHint = true;

  Action("actFitSelected")->SetHint("Fit selected item(s) data to visible zoom area");
  Action("actBestFit")->SetHint("Reset all axis zoom factors");
  Action("actCustomTimeZoom")->SetHint("Set custom time zoom range");
  Action("actFitSelected")->OnExecute = [this](TObject*) { actZoomResetVertExecute(); };
  Action("actBestFit")->OnExecute = [this](TObject*) { actZoomResetBothExecute(); };
  Action("actCustomTimeZoom")->OnExecute = [this](TObject*) { actZoomCustomHorizExecute(); };
  // The buttons are created with the frame as owner, which lets FindComponent below find the first
  // of them by its name.
  for (const TZoomButton& z : kFitButtons) {
    auto* b = new TButton(this);
    b->SetName(z.Name);
    b->SetParent(scopeZoomToolbar);
    b->SetAction(Action(z.Action));
    b->SetBounds(0, 2, z.Width, 22);
  }
  // The press comes before the click: the fit the button starts covers every item.
  dynamic_cast<TButton*>(FindComponent("toolbtnZoomResetVert"))->OnMouseDown =
      [this](TObject*, TMouseButton, TShiftState, int, int) { FFitAllItems = true; };
  ArrangeToolbar(*scopeZoomToolbar);
  timerSeparatorChange->SetOnTimer([this](TObject*) { timerSeparatorChangeTimer(); });
  BuildEventControls();
  BuildGroupingControls();
}

void TdvFrameScope::ZoomVertical(double Factor) {
  // A redraw is pending: its ranges come first.
  if (timerShowPoints->Enabled()) return;
  // A set holds each axis once, however many series share it; a second pass would zoom it twice.
  std::set<chart::TChartAxis*> axes;
  if (!RecordingMode()) {
    for (int i = 0; i < scope->PinCount(); ++i)
      if (TBraskFastLineSeries* s = scope->LineSeries(i); s && s->Axis()) axes.insert(s->Axis());
  } else {
    for (TScopeCustomData* d : AllItems())
      if (d->Series && d->Series->Axis()) axes.insert(d->Series->Axis());
  }
  // An axis shared by several items is zoomed once.
  for (chart::TChartAxis* a : axes) {
    // Zooms about the middle. With 0.2 an axis of 0 to 100 becomes 10 to 90. Zooming out by -0.2
    // then gives 2 to 98, not the old range, as the step is a share of the current span.
    const double lo = a->Minimum(), hi = a->Maximum(), d = (hi - lo) / 2 * Factor;
    a->SetMinMax(lo + d, hi - d);
  }
}

// Sets the page size from the entry's name: "sep10" gives 10, "sepAll" the number of stacked axes,
// and text that is no number gives 5. Paging starts again at the first axis.
void TdvFrameScope::sep5Click(const std::string& ItemName) {
  const std::string text = ItemName.size() > 3 ? ItemName.substr(3) : "";
  const int stacked = scope->VisibleValueAxisCount();
  const bool all = text == "All";
  // "All" on a chart without stacked axes still pages one band at a time.
  const int size = all ? std::max(1, stacked) : std::max(1, StrToIntDef(text, 5));
  scope->SeparatePageSize = size;
  btnSeparateItems->SetCaption(all ? "All" : IntToStr(size));
  scope->SeparateFirst = 0;
  // The change handler is taken off while the bar is set up, so that these assignments do not
  // start the redraw timer; the layout is drawn once at the end.
  const TNotifyEvent saved = scrollSeparateMode->OnChange;
  scrollSeparateMode->OnChange = nullptr;
  scrollSeparateMode->SetPosition(0);
  scrollSeparateMode->PageSize = size;
  scrollSeparateMode->SetMax(stacked);
  scrollSeparateMode->OnChange = saved;
  if (Separate()) scope->ShowSeparate();
}

void TdvFrameScope::scrollSeparateModeChange() {
  const int stacked = scope->VisibleValueAxisCount();
  if (scope->SeparatePageSize >= stacked) return;
  // The first axis never goes past the last full page: with 12 axes and a page of 5 the limit is
  // 7.
  const int first =
      std::clamp(scrollSeparateMode->Position(), 0, std::max(0, stacked - scope->SeparatePageSize));
  if (first == scope->SeparateFirst) return;
  scope->SeparateFirst = first;
  // Switching the timer off and on restarts its interval, so during a drag the costly layout waits
  // until the thumb rests.
  timerSeparatorChange->SetEnabled(false);
  timerSeparatorChange->SetEnabled(true);
}

void TdvFrameScope::timerSeparatorChangeTimer() {
  // The timer fires once per scroll. Separate mode may have been left in the meantime, so it is
  // tested again.
  timerSeparatorChange->SetEnabled(false);
  if (Separate()) scope->ShowSeparate();
}

// Names the first and last axis of the page that would start at Position. Position 5 with a page
// of 5 shows the titles of axes 5 and 9, counted from 0. A page that would run past the last
// stacked axis gives an empty hint.
std::string TdvFrameScope::ScrollSeparateHint(int Position) {
  std::vector<TBraskFastLineSeries*> stacked;
  for (int i = 0; i < scope->PinCount(); ++i)
    if (TBraskFastLineSeries* s = scope->LineSeries(i); s && Stacked(*scope, *s))
      stacked.push_back(s);
  const int last = Position + scope->SeparatePageSize - 1;
  if (Position < 0 || last >= static_cast<int>(stacked.size())) return "";
  return stacked[static_cast<size_t>(Position)]->Title + "\n...\n" +
         stacked[static_cast<size_t>(last)]->Title;
}

// Moves the page by the smallest amount that brings the active series' axis into view. With a page
// of 5 starting at 0, active axis 7 moves the start to 3, so that 3 to 7 are shown.
void TdvFrameScope::KeepActiveAxisInPage() {
  if (!Separate()) return;
  int index = -1, k = 0;
  for (int i = 0; i < scope->PinCount() && index < 0; ++i) {
    TBraskFastLineSeries* s = scope->LineSeries(i);
    if (!s || !Stacked(*scope, *s)) continue;
    // k counts stacked axes and not pins, because SeparateFirst is a position among the stacked
    // axes.
    if (s->ActiveSeries()) index = k;
    ++k;
  }
  // The active series has no stacked axis, so the page stays.
  if (index < 0) return;
  const int first = scope->SeparateFirst, size = std::max(1, scope->SeparatePageSize);
  if (index < first)
    scope->SeparateFirst = index;
  else if (index >= first + size)
    scope->SeparateFirst = index - size + 1;
  else
    return;
  // The handler is held off while the bar follows; the page start is already set and the layout is
  // drawn directly below.
  const TNotifyEvent saved = scrollSeparateMode->OnChange;
  scrollSeparateMode->OnChange = nullptr;
  scrollSeparateMode->SetPosition(scope->SeparateFirst);
  scrollSeparateMode->OnChange = saved;
  scope->ShowSeparate();
}

void TdvFrameScope::actZoomResetVertExecute() {
  // The flag holds for one fit: it is read here and set back to true, so a restriction to selected
  // rows does not carry over to the next fit.
  const bool all = FFitAllItems;
  FFitAllItems = true;
  const bool sets = FMdf && FYvd && FCs && FPin;
  if (RecordingMode()) {
    // Every row takes its range of the tab shown.
    for (TScopeCustomData* d : FGridItems) {
      if (!d->Series) continue;
      TTabInfo& t = d->Tabs[std::min<size_t>(static_cast<size_t>(FCurrentTab), d->Tabs.size() - 1)];
      if (PlotMode) {
        // Without both plot limits the series keeps the range it has.
        if (!std::isnan(t.XY[2]) && !std::isnan(t.XY[3]))
          d->Series->SetMinimum(t.XY[2]), d->Series->SetMaximum(t.XY[3]);
      } else {
        const TScaleRecord& r = d->Scale(FCurrentTab);
        d->Series->SetMinimum(r.MinVal);
        d->Series->SetMaximum(r.MaxVal);
      }
    }
  } else if (sets) {
    // Outside recording mode the fit looks at the points now drawn inside the visible time window,
    // and the result replaces the stored scale as well.
    const double t0 = scope->BottomAxis().Minimum(), t1 = scope->BottomAxis().Maximum();
    const std::vector<int> selected = SelectedRows();
    for (int row = 1; row < gridDetails->RowCount(); ++row) {
      if (!all && std::find(selected.begin(), selected.end(), row) == selected.end()) continue;
      TScopeCustomData* d = ItemOfRow(row);
      // The plot's X item has no points of its own to fit.
      if (!d || !d->Series || d->Signal == FPlotX) continue;
      double lo = NAN, hi = NAN;
      const auto& xs = d->Series->XValues();
      const auto& ys = d->Series->YValues();
      for (size_t k = 0; k < xs.size() && k < ys.size(); ++k) {
        if (xs[k] < t0 || xs[k] > t1 || std::isnan(ys[k])) continue;
        lo = std::isnan(lo) ? ys[k] : std::min(lo, ys[k]);
        hi = std::isnan(hi) ? ys[k] : std::max(hi, ys[k]);
      }
      // NaN still here means that no point lay in the window; the old range is kept.
      if (std::isnan(lo)) continue;
      // The padding comes before storing, so the scale record and the series get the same limits.
      PadRange(lo, hi);
      TScaleRecord& r = d->Scale(FCurrentTab);
      r.MinVal = lo;
      r.MaxVal = hi;
      d->Series->SetMinimum(lo);
      d->Series->SetMaximum(hi);
    }
  } else {
    scope->AutoFitValueAxes();
  }
  scope->Invalidate();
}

void TdvFrameScope::actZoomResetBothExecute() {
  // The time axis goes first, because the vertical fit may measure just the points inside the
  // visible window.
  Action("actZoomResetHoriz")->Execute();
  actZoomResetVertExecute();
}

void TdvFrameScope::actZoomCustomHorizExecute() {
  double from = scope->BottomAxis().Minimum(), to = scope->BottomAxis().Maximum();
  if (Forms && Forms->CustomTimeZoom(from, to)) scope->SetTimeRange(from, to);
  if (!RecordingMode()) return;
  // Cancel leaves the chart's own window, drawn again.
  if (PlotMode)
    ShowXYPlot(false, to, from);
  else
    ShowTimeRange(false, from, to);
}

// Picks label format and step from the visible time, limited by the configured precision. Ten
// seconds use row 1, or row 0 with precision 0; one second uses row 2, or row 1 when the precision
// is below 2. Above 150 seconds the labels are whole numbers, and exactly 150 still uses row 0.
void TdvFrameScope::UpdateTimeAxisFormat(double VisibleSeconds) {
  const int precision = TfrmGlobal::TimePrecision();
  int row;
  if (VisibleSeconds > 150) {
    scope->BottomAxis().ValueFormat = "#,##0";
    scope->BottomAxis().Increment = 1;
    return;
  }
  if (VisibleSeconds > 15)
    row = 0;
  else if (VisibleSeconds > 1.5)
    row = precision == 0 ? 0 : 1;
  else
    row = precision < 2 ? 1 : 2;
  scope->BottomAxis().ValueFormat = GroupedSecondsFormats[static_cast<size_t>(row)];
  scope->BottomAxis().Increment = ResolutionSeconds[static_cast<size_t>(row)];
}

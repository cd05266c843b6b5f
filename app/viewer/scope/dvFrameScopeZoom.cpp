// Value-axis zoom and the paging of the separate layout: zoom in and out of the value axes (and
// of both axes), the page-size menu of the separate layout and its scroll bar.
#include <algorithm>
#include <set>

#include "vcl/Menus.h"
#include "vcl/SysUtils.h"
#include "viewer/scope/dvFrameScope.h"

using namespace vcl;

namespace {

constexpr double kVerticalZoom = 0.2;
constexpr const char* kPageSizes[] = {"5", "10", "15", "20", "25", "30", "All"};

}  // namespace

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
    m->OnClick = [this, name](TObject*) { sep5Click(name); };
    popupSeparateItems->Items()->Add(m);
  }
  btnSeparateItems->OnClick = [this](TObject*) { popupSeparateItems->Popup(0, 0); };
  scrollSeparateMode->OnChange = [this](TObject*) { scrollSeparateModeChange(); };
  timerSeparatorChange->SetOnTimer([this](TObject*) { timerSeparatorChangeTimer(); });
  BuildEventControls();
}

void TdvFrameScope::ZoomVertical(double Factor) {
  // A redraw is pending: its ranges come first.
  if (timerShowPoints->Enabled()) return;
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
    const double lo = a->Minimum(), hi = a->Maximum(), d = (hi - lo) / 2 * Factor;
    a->SetMinMax(lo + d, hi - d);
  }
}

void TdvFrameScope::sep5Click(const std::string& ItemName) {
  const std::string text = ItemName.size() > 3 ? ItemName.substr(3) : "";
  const int stacked = scope->VisibleValueAxisCount();
  const bool all = text == "All";
  // "All" on a chart without stacked axes still pages one band at a time.
  const int size = all ? std::max(1, stacked) : std::max(1, StrToIntDef(text, 5));
  scope->SeparatePageSize = size;
  btnSeparateItems->SetCaption(all ? "All" : IntToStr(size));
  scope->SeparateFirst = 0;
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
  const int first =
      std::clamp(scrollSeparateMode->Position(), 0, std::max(0, stacked - scope->SeparatePageSize));
  if (first == scope->SeparateFirst) return;
  scope->SeparateFirst = first;
  timerSeparatorChange->SetEnabled(false);
  timerSeparatorChange->SetEnabled(true);
}

void TdvFrameScope::timerSeparatorChangeTimer() {
  timerSeparatorChange->SetEnabled(false);
  if (Separate()) scope->ShowSeparate();
}

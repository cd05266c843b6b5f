// The recording tab bar: switching between the periods of the recording shown (each keeps its
// own visible window), the "Tab 1" ... "Tab 9" actions, and which tabs the bar offers. The bar
// may hide tabs, so each bar tab keeps the collection index of its tab (two periods may start
// at the same second and share a caption).
#include <algorithm>

#include "vcl/Dialogs.h"
#include "vcl/Menus.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/scope/CFormDVTable.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

constexpr const char* kNoXYData =
    "This tab can not be viewed as XY plot, because item selected for X axis does not contain "
    "data which can be used!";

// The right side's panels, which a recording without a visible tab leaves empty.
constexpr const char* kRightPanels[] = {"actScopePanel", "actItemDataPanel",  "actStatistic",
                                        "actHistogram",  "actRouteNavigator", "actTrackOverlay"};

}  // namespace

void TdvFrameScope::BuildRecordingTabActions() {
  for (int n = 1; n <= 9; ++n) {
    auto* a = new TAction(this);
    a->SetName("actScopeTabs" + std::to_string(n));
    a->SetCaption("Tab " + std::to_string(n));
    a->SetShortCut(ShortCut(static_cast<Word>('0' + n), {ssCtrl}));
    a->SetActionList(ActionList);
    a->OnExecute = [this, n](TObject*) {
      if (yvdTabs->Visible() && static_cast<int>(FBarTabs.size()) >= n)
        SelectRecordingTab(FBarTabs[n - 1]);
    };
  }
}

int TdvFrameScope::GetSelectedRecordingTab() const {
  const int bar = yvdTabs->TabIndex();
  return bar >= 0 && bar < static_cast<int>(FBarTabs.size()) ? FBarTabs[bar] : -1;
}

void TdvFrameScope::RecordingTabsSetUp() {
  FTabCaptions.clear();
  FBarTabs.clear();
  if (yvdTabs->Visible()) {
    for (int t = 0; t < yvdTabs->Tabs().Count(); ++t) {
      FTabCaptions.push_back(yvdTabs->Tabs().Strings(t));
      FBarTabs.push_back(t);
    }
    FTabsSetUp = true;
    ApplyTabVisibility();
    FTabsSetUp = false;
  }
  LoadEventMarkers();
}

void TdvFrameScope::yvdTabsBarChanged() {
  const int tab = GetSelectedRecordingTab();
  if (tab < 0 || tab == FCurrentTab) return;
  bool allow = true;
  yvdTabsChange(tab, allow);
  if (allow) return;
  // Refused: the bar goes back to the tab shown.
  const auto it = std::find(FBarTabs.begin(), FBarTabs.end(), FCurrentTab);
  yvdTabs->SetTabIndex(it == FBarTabs.end() ? -1 : static_cast<int>(it - FBarTabs.begin()));
}

void TdvFrameScope::yvdTabsChange(int NewTab, bool& AllowChange) {
  AllowChange = false;
  if (NewTab < 0 || NewTab >= static_cast<int>(FTabWindows.size())) return;
  if (PlotMode && FPlotX) {
    bool data = true;
    if (FPlotXKind == skYvd && FYvd) {
      for (int i = 0; i < FYvd->Count(); ++i)
        if (FYvd->Signal(i) == FPlotX) data = FYvd->HasSamples(i, NewTab);
    } else if (FPlotXKind == skMdf && FMdf) {
      for (int i = 0; i < FMdf->Count(); ++i)
        if (FMdf->Signal(i) == FPlotX) data = !FMdf->NoSamples(i);
    }
    if (!data) {
      ProgramMessageDlg(kNoXYData, mtInformation, {mbOK}, 0, -1, -1, "");
      return;
    }
  }
  SaveTabRanges();
  AllowChange = true;
  FCurrentTab = NewTab;
  RestoreView = true;
  if (FYvd)
    for (int i = 0; i < FYvd->Count(); ++i) FYvd->SetTab(i, NewTab);
  ReloadNotes();
  BuildDtcLines();
  LoadEventMarkers();
  const TTabWindow w = FTabWindows[NewTab];
  if (PlotMode)
    ShowXYPlot(false, w.Time1, w.Time0);
  else
    ShowTimeRange(false, w.Time0, w.Time1);
  // The panels follow the tab; a failure there leaves the switch done.
  try {
    RefreshItemGrid();
    LayoutPanels();
    for (TfrmTable* t : FItemTables) t->SetTab(NewTab);
    GpsMap().TabChanged();
    if (Action("actHistogram")->Checked()) UpdateHistogram();
    // The statistic follows the tab; a panel that cannot show it switches off.
    if (Action("actStatistic")->Checked() && !ShowStatisticPanel(true)) {
      Action("actStatistic")->SetChecked(false);
      ShowPanelContent(pkStatistic, false);
      LayoutPanels();
    }
    if (Action("actTrackOverlay")->Checked() && !TrackOverlayContent(true)) {
      Action("actTrackOverlay")->SetChecked(false);
      ShowPanelContent(pkTrackOverlay, false);
      LayoutPanels();
    }
  } catch (const std::exception&) {
  }
}

void TdvFrameScope::SelectRecordingTab(int NewTab) {
  const auto it = std::find(FBarTabs.begin(), FBarTabs.end(), NewTab);
  if (it == FBarTabs.end()) return;
  const int bar = static_cast<int>(it - FBarTabs.begin());
  if (FTabsSetUp) {
    // While the tabs are set up the draw to come shows the tab.
    yvdTabs->SetTabIndex(bar);
    FCurrentTab = NewTab;
    if (FYvd)
      for (int i = 0; i < FYvd->Count(); ++i) FYvd->SetTab(i, NewTab);
    BuildDtcLines();
    return;
  }
  if (bar != yvdTabs->TabIndex()) {
    yvdTabs->UserSelect(bar);
  } else if (NewTab != FCurrentTab) {
    bool allow = true;
    yvdTabsChange(NewTab, allow);
  }
}

bool TdvFrameScope::TabVisible(int Tab) const {
  const bool hiding = frmGlobal ? frmGlobal->UseHidingChart : true;
  const uint32_t minimum =
      static_cast<uint32_t>(std::max(2, frmGlobal ? frmGlobal->ChartMinumumItemSamples : 20));
  TyvdRoot* root = FTabRoot && FYvd ? FYvd->Recording(FTabRoot) : nullptr;
  if (!hiding || !root) return true;
  // A tab the recording does not hold (the live one) is always offered.
  if (Tab >= static_cast<int>(root->Tabs.size())) return true;
  for (const auto& s : root->Signals)
    if (static_cast<size_t>(Tab) < s->TabInfo.size() &&
        s->TabInfo[static_cast<size_t>(Tab)].PointCount >= minimum)
      return true;
  return false;
}

void TdvFrameScope::ApplyTabVisibility() {
  if (LiveDataMode() || !yvdTabs->Visible()) return;
  const TNotifyEvent saved = yvdTabs->OnChange;
  yvdTabs->OnChange = nullptr;
  yvdTabs->Tabs().Clear();
  FBarTabs.clear();
  for (int t = 0; t < static_cast<int>(FTabCaptions.size()); ++t)
    if (TabVisible(t)) {
      yvdTabs->Tabs().Add(FTabCaptions[t]);
      FBarTabs.push_back(t);
    }
  yvdTabs->SetTabIndex(-1);
  yvdTabs->OnChange = saved;
  if (!FBarTabs.empty()) SelectRecordingTab(FBarTabs[0]);
  if (GetSelectedRecordingTab() >= 0) {
    if (!Action("actScopePanel")->Checked()) {
      Action("actScopePanel")->SetChecked(true);
      PanelSwitched(pkScope);
    }
    return;
  }
  for (const char* name : kRightPanels) {
    TAction* a = Action(name);
    if (!a->Checked()) continue;
    a->SetChecked(false);
    for (int k = 0; k < pkCount; ++k)
      if (FPanels[k].Action && SameText(FPanels[k].Action, name))
        ShowPanelContent(static_cast<TPanelKind>(k), false);
  }
  LayoutPanels();
  UpdateControls();
}

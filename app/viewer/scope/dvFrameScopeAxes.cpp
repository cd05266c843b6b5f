// The scope frame's value axes: padding, fitting, axis groups with their tab bar, the group
// commands, the axis-mode and separate layouts and the chart's left margin.
#include <algorithm>
#include <cmath>
#include <map>

#include "vcl/Math.h"
#include "vcl/StrUtils.h"
#include "viewer/scope/dvFrameScope.h"

using namespace vcl;

// Keeps the value ranges of the scope items and the chart axes that show them. Each item has, per
// tab, a Hex and a Phys record: the Init limits are the base that grouping and resetting start
// from, and the Min and Max limits are what the axis shows. The group commands join the Init
// limits of their items, widen them with PadRange, write them to records and series, and end in
// RefreshAfterGrouping. A GroupId below zero means ungrouped. The layout commands switch between
// joined, separate and per-axis display and have UpdateAxes set the left margin again.
void TdvFrameScope::PadRange(double& Min, double& Max) {
  if (std::isnan(Min) && std::isnan(Max)) {
    Min = Max = 0;
  } else if (std::isnan(Min)) {
    Min = Max;
  } else if (std::isnan(Max)) {
    Max = Min;
  }
  // A real range grows by a tenth of its width on both sides, so 0 to 10 becomes -1 to 11. A
  // single value gets a small band to avoid an axis of zero height: 5 with the other limit NaN
  // gives 4.99 to 5.01, and two NaN give -0.01 to 0.01.
  if (Min != Max) {
    const double d = 0.1 * (Max - Min);
    Min -= d;
    Max += d;
  } else {
    Min -= 0.01;
    Max += 0.01;
  }
}

void TdvFrameScope::FitTabRanges(TTabInfo& T) {
  if (T.DoScale) {
    PadRange(T.Hex.MinVal, T.Hex.MaxVal);
    PadRange(T.Phys.MinVal, T.Phys.MaxVal);
  } else if (!T.FixedScale) {
    // Each live limit is taken over on its own, but padding waits until both are known. It then
    // starts from the fresh live values, so repeated calls do not widen the range further.
    for (TScaleRecord* r : {&T.Hex, &T.Phys}) {
      if (!std::isnan(r->LiveMin)) r->MinVal = r->LiveMin;
      if (!std::isnan(r->LiveMax)) r->MaxVal = r->LiveMax;
      if (!std::isnan(r->LiveMin) && !std::isnan(r->LiveMax)) PadRange(r->MinVal, r->MaxVal);
    }
  }
  if (!(FTabRoot && FYvd && FYvd->IsLive(FTabRoot) && OnlineMode()) && !std::isnan(T.XY[2]))
    PadRange(T.XY[2], T.XY[3]);
  // The request is used up here; left set, the next call would pad the already padded limits
  // again.
  T.DoScale = 0;
}

// Takes the item's current limits as the truth and copies them to its series and to the other
// members of its group, so the caller must have written the record first.
void TdvFrameScope::ApplyItemAxisRange(TScopeCustomData& Item) {
  const TScaleRecord& r = Item.Scale(FCurrentTab);
  if (Item.Series) {
    Item.Series->SetMinimum(r.MinVal);
    Item.Series->SetMaximum(r.MaxVal);
  }
  if (Item.GroupId < 0) return;
  for (TScopeCustomData* d : AllItems()) {
    if (d == &Item || d->GroupId != Item.GroupId) continue;
    TScaleRecord& o = d->Scale(FCurrentTab);
    o.MinVal = r.MinVal;
    o.MaxVal = r.MaxVal;
    if (d->Series) {
      d->Series->SetMinimum(r.MinVal);
      d->Series->SetMaximum(r.MaxVal);
    }
  }
}

// Returns the unpadded Init limits, joined over the group. Mode picks the record for the item
// itself only; the other members use their own Scale. An item at 0 to 10 grouped with one at -5 to
// 8 gives -5 to 10.
void TdvFrameScope::GetItemAxisRange(TScopeCustomData& Item, int Mode, double& Min, double& Max) {
  auto tabOf = [&](TScopeCustomData& d) -> TTabInfo& {
    // The index is held to the last tab the item has: with FCurrentTab 3 and two tabs, tab 1 is
    // used.
    return d.Tabs[std::min<size_t>(FCurrentTab, d.Tabs.size() - 1)];
  };
  const TScaleRecord& own = Mode == 2 ? tabOf(Item).Phys : tabOf(Item).Hex;
  Min = own.InitMin;
  Max = own.InitMax;
  if (Item.GroupId < 0) return;
  for (TScopeCustomData* d : AllItems()) {
    if (d == &Item || d->GroupId != Item.GroupId) continue;
    const TScaleRecord& r = d->Scale(FCurrentTab);
    Min = std::min(Min, r.InitMin);
    Max = std::max(Max, r.InitMax);
  }
}

void TdvFrameScope::ItemAxisChanged(TScopeCustomData& Item) {
  if (!RecordingMode() || !Item.Series || !Item.Series->Axis()) return;
  TScaleRecord& r = Item.Scale(FCurrentTab);
  // The limits go from the axis back into the record, which ApplyItemAxisRange then reads to bring
  // the group along.
  r.MinVal = Item.Series->Axis()->Minimum();
  r.MaxVal = Item.Series->Axis()->Maximum();
  if (Item.GroupId >= 0) ApplyItemAxisRange(Item);
}

int TdvFrameScope::NextGroupId() const {
  // Starting at 0 covers the -1 of ungrouped items, so the first id given is 1.
  int m = 0;
  for (TScopeCustomData* d : AllItems()) m = std::max(m, d->GroupId);
  return std::max(1, m + 1);
}

std::string TdvFrameScope::GroupLetters(int GroupId) {
  // The id minus one in base 26 with the digits A to Z.
  int n = GroupId - 1;
  // Id 1 gives A and 26 gives Z. For 27, n is 26, which yields A and then B in front of it, so the
  // name after Z is BA.
  if (n < 0) return "";
  std::string r;
  do {
    r.insert(r.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  } while (n > 0);
  return r;
}

void TdvFrameScope::BuildAxisGroupTabs() {
  TNotifyEvent saved = pgAxisGroups->OnChange;
  // The handler is taken off while the tabs are rebuilt, so that no half-built state reaches
  // pgAxisGroupsChange; it is put back at the end.
  pgAxisGroups->OnChange = nullptr;
  const std::string remembered = GroupFilter();
  TStringList& tabs = pgAxisGroups->Tabs();
  while (tabs.Count() > 1) tabs.Delete(tabs.Count() - 1);
  std::vector<std::string> names;
  for (TScopeCustomData* d : AllItems()) {
    const std::string n = Trim(d->GroupName);
    if (n.empty()) continue;
    // Names that differ only in case share one tab, which carries the spelling met first.
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& x) { return SameText(x, n); }))
      names.push_back(n);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  // Tab 0 always stays and is the fallback when the remembered group no longer exists. The bar is
  // hidden when it is the only tab.
  int select = 0;
  for (const std::string& n : names) {
    tabs.Add(n);
    if (LowerCase(n) == remembered) select = tabs.Count() - 1;
  }
  pgAxisGroups->SetTabIndex(select);
  pgAxisGroups->SetVisible(tabs.Count() > 1);
  pgAxisGroups->OnChange = saved;
}

void TdvFrameScope::pgAxisGroupsChange() {
  RefreshItemGrid();
  gridDetails->ClearRowSelect();
  if (gridDetails->RowCount() > 1) {
    gridDetails->SetRow(1);
    gridDetails->SetRowSelect(1, true);
  }
  // The chart gets the new filter before SetSeparate reads its visible axis count and lays it out.
  scope->GroupFilter = GroupFilter();
  SetSeparate(Separate());
  UpdateActiveSeries();
}

void TdvFrameScope::CloseGroupTab(int Index) {
  // Tab 0 stands for no single group and cannot be closed.
  if (Index <= 0 || Index >= pgAxisGroups->Tabs().Count()) return;
  const std::string caption = pgAxisGroups->Tabs().Strings(Index);
  for (TScopeCustomData* d : AllItems()) {
    if (d->GroupName != caption) continue;
    for (TTabInfo& t : d->Tabs)
      if (t.Initialized)
        for (TScaleRecord* r : {&t.Hex, &t.Phys}) {
          // Both records of every initialized tab go back to their Init limits, not just those of
          // the tab on show.
          r->MinVal = r->InitMin;
          r->MaxVal = r->InitMax;
        }
    const TScaleRecord& r = d->Scale(FCurrentTab);
    if (d->Series) d->Series->SetMinimum(r.InitMin), d->Series->SetMaximum(r.InitMax);
    d->GroupId = -1;
    d->GroupName.clear();
    if (d->Series) d->Series->GroupText.clear();
  }
  if (pgAxisGroups->TabIndex() == Index) {
    pgAxisGroups->SetTabIndex(0);
    // The selected group is gone, so the change handler is called directly to bring grid, filter
    // and layout to tab 0.
    pgAxisGroupsChange();
  }
}

void TdvFrameScope::AutoScaleGroups() {
  if (!RecordingMode() || !pgAxisGroups->Visible() || pgAxisGroups->Tabs().Count() <= 1) return;
  // The first pass joins the Init limits per group id and the second hands them out. Members at 0
  // to 10 and 5 to 30 join to 0 to 30, which is padded once to -3 to 33. The Init limits stay as
  // they were, so running it again gives the same result.
  std::map<int, std::pair<double, double>> ranges;
  for (TScopeCustomData* d : AllItems()) {
    if (d->GroupId < 0) continue;
    const TScaleRecord& r = d->Scale(FCurrentTab);
    auto it = ranges.find(d->GroupId);
    if (it == ranges.end())
      ranges[d->GroupId] = {r.InitMin, r.InitMax};
    else
      it->second = {std::min(it->second.first, r.InitMin), std::max(it->second.second, r.InitMax)};
  }
  for (auto& [id, range] : ranges) PadRange(range.first, range.second);
  for (TScopeCustomData* d : AllItems()) {
    if (d->GroupId < 0) continue;
    TScaleRecord& r = d->Scale(FCurrentTab);
    r.MinVal = r.SavedMin = ranges[d->GroupId].first;
    r.MaxVal = r.SavedMax = ranges[d->GroupId].second;
    if (d->Series) d->Series->SetMinimum(r.MinVal), d->Series->SetMaximum(r.MaxVal);
  }
}

void TdvFrameScope::RefreshAfterGrouping() {
  // On tab 0 the tabs are built anew to take in new or vanished groups. On a group's own tab only
  // the grid is refilled, and its first item row is selected if there is one.
  if (pgAxisGroups->TabIndex() <= 0) {
    BuildAxisGroupTabs();
    RefreshItemGrid();
  } else {
    RefreshItemGrid();
    gridDetails->ClearRowSelect();
    if (gridDetails->RowCount() > 1) gridDetails->SetRowSelect(1, true);
  }
}

void TdvFrameScope::actResetScalingExecute() {
  for (int row : SelectedRows()) {
    TScopeCustomData* d = ItemOfRow(row);
    if (!d) continue;
    for (TTabInfo& t : d->Tabs)
      if (t.Initialized)
        for (TScaleRecord* r : {&t.Hex, &t.Phys}) {
          // The saved limits are reset too, so that they do not keep the old scaling.
          r->MinVal = r->SavedMin = r->InitMin;
          r->MaxVal = r->SavedMax = r->InitMax;
        }
    const TScaleRecord& r = d->Scale(FCurrentTab);
    if (d->Series) d->Series->SetMinimum(r.InitMin), d->Series->SetMaximum(r.InitMax);
    d->GroupId = -1;
    d->GroupName.clear();
  }
  RefreshAfterGrouping();
}

void TdvFrameScope::actGroupScalingExecute() {
  std::vector<TScopeCustomData*> items;
  for (int row : SelectedRows())
    if (TScopeCustomData* d = ItemOfRow(row)) items.push_back(d);
  // A group needs at least two items; with fewer, nothing is changed.
  if (items.size() < 2) return;
  const int id = NextGroupId();
  const size_t tabs = items[0]->Tabs.size();
  for (size_t tab = 0; tab < tabs; ++tab) {
    // NaN marks that no item has counted yet. If it is still there after the loop, no selected
    // item is initialized in this tab and the tab is skipped.
    double mn = NAN, mx = NAN;
    for (TScopeCustomData* d : items) {
      if (tab >= d->Tabs.size() || !d->Tabs[tab].Initialized) continue;
      // Each item joins in with the record of its display mode, Phys for 2 and Hex otherwise; the
      // same choice is made when the limits are written back.
      const TScaleRecord& r = d->DisplayMode == 2 ? d->Tabs[tab].Phys : d->Tabs[tab].Hex;
      mn = std::isnan(mn) ? r.InitMin : std::min(mn, r.InitMin);
      mx = std::isnan(mx) ? r.InitMax : std::max(mx, r.InitMax);
    }
    if (std::isnan(mn)) continue;
    PadRange(mn, mx);
    for (TScopeCustomData* d : items) {
      if (tab >= d->Tabs.size() || !d->Tabs[tab].Initialized) continue;
      TScaleRecord& r = d->DisplayMode == 2 ? d->Tabs[tab].Phys : d->Tabs[tab].Hex;
      r.MinVal = r.SavedMin = mn;
      r.MaxVal = r.SavedMax = mx;
      if (static_cast<int>(tab) == FCurrentTab && d->Series)
        d->Series->SetMinimum(mn), d->Series->SetMaximum(mx);
    }
  }
  for (TScopeCustomData* d : items) {
    d->GroupId = id;
    d->GroupName = GroupLetters(id);
    if (d->Series) d->Series->GroupText = LowerCase(d->GroupName);
  }
  RefreshAfterGrouping();
}

void TdvFrameScope::actGroupScalingToExecute() {
  std::vector<TScopeCustomData*> items;
  for (int row : SelectedRows())
    if (TScopeCustomData* d = ItemOfRow(row)) items.push_back(d);
  if (items.empty() || !Forms) return;
  double mn = items[0]->Scale(FCurrentTab).MinVal, mx = items[0]->Scale(FCurrentTab).MaxVal;
  bool same = true;
  double umn = items[0]->Scale(FCurrentTab).InitMin, umx = items[0]->Scale(FCurrentTab).InitMax;
  for (TScopeCustomData* d : items) {
    const TScaleRecord& r = d->Scale(FCurrentTab);
    // If the items already share one range, it is offered unchanged. Otherwise the proposal is
    // their joined Init range with padding.
    same = same && r.MinVal == mn && r.MaxVal == mx;
    umn = std::min(umn, r.InitMin);
    umx = std::max(umx, r.InitMax);
  }
  if (!same) {
    mn = umn;
    mx = umx;
    PadRange(mn, mx);
  }
  TColor color = items.back()->Series ? items.back()->Series->Colour() : clBlack;
  bool changeColor = false;
  // Nothing has been written up to here, so a refused dialog leaves items and groups as they were.
  if (!Forms->GroupAndScaleTo(mn, mx, color, changeColor)) return;
  const int id = NextGroupId();
  for (TScopeCustomData* d : items) {
    for (TTabInfo& t : d->Tabs) {
      if (!t.Initialized) continue;
      // FixedScale keeps FitTabRanges from putting live limits in place of the chosen ones. The
      // one range goes to every initialized tab, unlike in actGroupScalingExecute, which works one
      // out per tab.
      t.FixedScale = 1;
      TScaleRecord& r = d->DisplayMode == 2 ? t.Phys : t.Hex;
      r.MinVal = r.SavedMin = mn;
      r.MaxVal = r.SavedMax = mx;
    }
    if (d->Series) {
      d->Series->SetMinimum(mn);
      d->Series->SetMaximum(mx);
      if (changeColor) d->Series->SetColour(color);
    }
    d->GroupId = id;
    d->GroupName = GroupLetters(id);
  }
  RefreshAfterGrouping();
}

void TdvFrameScope::actGroupScalingByUnitsExecute() {
  std::vector<TScopeCustomData*> items = AllItems();
  // Earlier groups are dropped for all items first, so an item without units ends up in no group.
  for (TScopeCustomData* d : items) {
    d->GroupId = -1;
    d->GroupName.clear();
  }
  // Units in grid order; the first unit met names its group.
  std::vector<std::string> units;
  std::vector<std::pair<TScopeCustomData*, int>> members;
  for (TScopeCustomData* d : FGridItems) {
    const std::string u = Trim(d->OutputPin ? d->OutputPin->ItemUnits() : "");
    if (u.empty()) continue;
    int k = -1;
    for (size_t i = 0; i < units.size(); ++i)
      if (SameText(units[i], u)) k = static_cast<int>(i);
    if (k < 0) {
      units.push_back(u);
      k = static_cast<int>(units.size()) - 1;
    }
    members.push_back({d, k});
  }
  for (size_t g = 0; g < units.size(); ++g) {
    const size_t tabs = members.empty() ? 0 : members[0].first->Tabs.size();
    for (size_t tab = 0; tab < tabs; ++tab) {
      double mn = NAN, mx = NAN;
      for (auto& [d, k] : members) {
        if (k != static_cast<int>(g) || tab >= d->Tabs.size() || !d->Tabs[tab].Initialized)
          continue;
        const TScaleRecord& r = d->DisplayMode == 2 ? d->Tabs[tab].Phys : d->Tabs[tab].Hex;
        mn = std::isnan(mn) ? r.InitMin : std::min(mn, r.InitMin);
        mx = std::isnan(mx) ? r.InitMax : std::max(mx, r.InitMax);
      }
      if (std::isnan(mn)) continue;
      PadRange(mn, mx);
      for (auto& [d, k] : members) {
        if (k != static_cast<int>(g) || tab >= d->Tabs.size() || !d->Tabs[tab].Initialized)
          continue;
        TScaleRecord& r = d->DisplayMode == 2 ? d->Tabs[tab].Phys : d->Tabs[tab].Hex;
        r.MinVal = r.SavedMin = mn;
        r.MaxVal = r.SavedMax = mx;
        if (static_cast<int>(tab) == FCurrentTab && d->Series)
          d->Series->SetMinimum(mn), d->Series->SetMaximum(mx);
      }
    }
  }
  for (auto& [d, k] : members) {
    d->GroupId = k;
    d->GroupName = "[" + units[k] + "]";
    if (d->Series) d->Series->GroupText = LowerCase(d->GroupName);
  }
  RefreshAfterGrouping();
}

void TdvFrameScope::SetAxisMode(bool Value) {
  // The chart's flag has the opposite sense: axis mode on means single axis mode off.
  scope->SetSingleAxisMode(!Value);
  UpdateAxes();
}

void TdvFrameScope::SetSeparate(bool Value) {
  pnlSeparateTrackBar->SetVisible(Value);
  scrollSeparateMode->PageSize = scope->SeparatePageSize;
  scrollSeparateMode->SetMax(scope->VisibleValueAxisCount());
  if (Value)
    scope->ShowSeparate();
  else
    scope->ShowJoined();
  UpdateActiveSeries();
  UpdateAxes();
}

void TdvFrameScope::actSeparateExecute() {
  TAction* sep = Action("actSeparate");
  if (!sep->Checked() && Action("actLapMode")->Checked()) {
    // Separate display cannot be left while lap mode is on, so the check mark is put back before
    // any layout is touched.
    sep->SetChecked(true);
    return;
  }
  if (!sep->Checked()) Action("actAxisMode")->SetChecked(false);
  SetSeparate(sep->Checked());
  // Axis mode is locked during separate display and comes back unchecked afterwards, because the
  // check was cleared above.
  Action("actAxisMode")->SetEnabled(!sep->Checked());
  SetAxisMode(Action("actAxisMode")->Checked());
  if (!sep->Checked()) UpdateActiveSeries();
}

void TdvFrameScope::actAxisModeExecute() {
  SetAxisMode(Action("actAxisMode")->Checked());
  for (TScopeCustomData* d : AllItems())
    if (d->Series && d->Series->Axis()) d->Series->Axis()->Visible = d->Series->ActiveSeries();
  UpdateActiveSeries();
}

void TdvFrameScope::UpdateAxes() {
  // In axis mode without separate display the margin stays at 5. Otherwise it is the widest limit
  // label plus 20, so a label of 60 gives 80.
  int margin = 5;
  if (!AxisMode() || Separate()) {
    try {
      // Widths of label texts measured once per font (the chart's, which its canvas takes):
      // every redraw asks them again, and the canvas is only fetched to measure a new one.
      const TFont& f = scope->Font();
      if (f.Name() != FWidthFont.Name || f.Size() != FWidthFont.Size ||
          !(f.Style() == FWidthFont.Style)) {
        FWidthFont = {f.Name(), f.Size(), f.Style()};
        FTextWidths.clear();
      }
      for (TScopeCustomData* d : AllItems()) {
        const TScaleRecord& r = d->Scale(FCurrentTab);
        for (double v : {r.MinVal, r.MaxVal}) {
          // A limit that is NaN or infinite has no label to make room for.
          if (!std::isfinite(v)) continue;
          const std::string text = FormatFloat("#,##0.000", RoundTo(v, -3));
          auto w = FTextWidths.find(text);
          if (w == FTextWidths.end()) {
            if (FTextWidths.size() > 4096) FTextWidths.clear();
            w = FTextWidths.emplace(text, scope->Canvas().TextWidth(text)).first;
          }
          margin = std::max(margin, w->second);
        }
      }
      margin += 20;
    } catch (...) {
      // If measuring fails, a fixed margin is used and the error goes no further.
      margin = 50;
    }
  }
  // The property is set only on a real change, so a redraw with the same labels leaves the chart
  // alone.
  if (scope->MarginLeft != margin) scope->MarginLeft = margin;
}

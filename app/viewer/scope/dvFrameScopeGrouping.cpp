// Item order and event-list groups: the sort button of the grid tool bar (A-Z and Z-A) and
// "Group by EventList and rescale", which puts the event-list signals of each list into one axis
// group with one common range per recording tab.
#include <algorithm>
#include <cmath>

#include "vcl/StrUtils.h"
#include "viewer/scope/dvFrameScope.h"

using namespace vcl;

// Wires the sort button and the grouping action to their handlers, then reorders the grid or
// rewrites item scales. Sorting stores its direction in a field and refreshes the grid. Grouping
// first wipes the old groups, then works tab by tab in two passes: one collects each list's joint
// range, the other writes it back to the members. Group ids live on the items themselves, which is
// how a list keeps one id across tabs.
void TdvFrameScope::BuildGroupingControls() {
  for (auto [name, caption, descending] : {std::tuple{"actSortAZ", "Sort order A-Z", false},
                                           std::tuple{"actSortZA", "Sort order Z-A", true}}) {
    auto* a = new TAction(this);
    a->SetName(name);
    a->SetCaption(caption);
    a->SetHint(caption);
    a->SetActionList(ActionList);
    a->OnExecute = [this, d = descending](TObject*) { SortItems(d); };
  }
  auto* b = new TButton(this);
  b->SetName("toolbtnSort");
  b->SetParent(gridToolbar);
  b->SetAction(Action("actSortAZ"));
  b->SetBounds(0, 2, 96, 22);
  ArrangeToolbar(*gridToolbar);
  Action("actGroupScalingByEvents")
      ->SetHint("Group items by EventList and rescale each group synchronizing group's axises");
  Action("actGroupScalingByEvents")->OnExecute = [this](TObject*) {
    actGroupScalingByEventListExecute();
  };
}

void TdvFrameScope::SortItems(bool Descending) {
  FSortDescending = Descending;
  gridDetails->ClearRowSelect();
  RefreshItemGrid();
  // The button takes the action for the opposite order, so repeated clicks alternate: after an A-Z
  // sort it offers Z-A.
  dynamic_cast<TButton*>(FindComponent("toolbtnSort"))
      ->SetAction(Action(Descending ? "actSortAZ" : "actSortZA"));
  ArrangeToolbar(*gridToolbar);
}

void TdvFrameScope::actGroupScalingByEventListExecute() {
  if (!RecordingMode() || !FYvd) return;
  // Ids must be reset before the tab loop, which takes any GroupId of 0 or more as assigned in
  // this run.
  for (TScopeCustomData* d : AllItems()) {
    d->GroupId = -1;
    d->GroupName.clear();
    if (d->Series) d->Series->GroupText.clear();
  }
  // The event list of each grid item; empty for items that are no event-list signals.
  std::vector<std::pair<TScopeCustomData*, std::string>> rows;
  for (TScopeCustomData* d : FGridItems) {
    std::string list;
    if (d->Kind == skYvd)
      if (const int i = IndexOfItem(skYvd, d); i >= 0) list = FYvd->EventListName(i);
    rows.push_back({d, list});
  }
  size_t tabs = 0;
  for (auto& [d, list] : rows) tabs = std::max(tabs, d->Tabs.size());
  for (size_t tab = 0; tab < tabs; ++tab) {
    struct TGroup {
      std::string Name;
      int Id;
      double Min, Max;
    };
    std::vector<TGroup> groups;
    std::vector<std::pair<TScopeCustomData*, size_t>> members;
    for (auto& row : rows) {
      TScopeCustomData* d = row.first;
      const std::string& list = row.second;
      if (list.empty() || tab >= d->Tabs.size() || !d->Tabs[tab].Initialized) continue;
      // InitMin and InitMax are read but not written here, so grouping again starts from the same
      // ranges instead of widening the last result.
      const TScaleRecord& r = d->DisplayMode == 2 ? d->Tabs[tab].Phys : d->Tabs[tab].Hex;
      auto g = std::find_if(groups.begin(), groups.end(),
                            [&](const TGroup& G) { return SameText(G.Name, list); });
      if (g == groups.end()) {
        // The id this list got on an earlier tab, else the next free one.
        int id = -1;
        for (auto& [o, l] : rows)
          if (o->GroupId >= 0 && SameText(l, list)) id = o->GroupId;
        if (id < 0) id = NextGroupId();
        g = groups.insert(groups.end(), {list, id, r.InitMin, r.InitMax});
      } else {
        // Ranges 0 to 10 and -5 to 3 join to -5 to 10, before PadRange adjusts them.
        g->Min = std::min(g->Min, r.InitMin);
        g->Max = std::max(g->Max, r.InitMax);
      }
      d->GroupId = g->Id;
      d->GroupName = "[" + list + "]";
      if (d->Series) d->Series->GroupText = LowerCase(d->GroupName);
      // An index is stored because a later insert into groups may reallocate it and invalidate
      // iterators.
      members.push_back({d, static_cast<size_t>(g - groups.begin())});
    }
    for (TGroup& g : groups) PadRange(g.Min, g.Max);
    for (auto& [d, k] : members) {
      TScaleRecord& r = d->DisplayMode == 2 ? d->Tabs[tab].Phys : d->Tabs[tab].Hex;
      r.MinVal = r.SavedMin = groups[k].Min;
      r.MaxVal = r.SavedMax = groups[k].Max;
      // Other tabs only get their records updated; the series takes the range of the current tab
      // alone.
      if (static_cast<int>(tab) == FCurrentTab && d->Series)
        d->Series->SetMinimum(r.MinVal), d->Series->SetMaximum(r.MaxVal);
    }
  }
  if (pgAxisGroups->TabIndex() > 0) {
    // The ranges are already stored here, so a standard exception from the grid loses only the
    // refresh or selection.
    try {
      RefreshItemGrid();
      gridDetails->ClearRowSelect();
      if (gridDetails->RowCount() > 1) {
        gridDetails->SetRow(1);
        gridDetails->SetRowSelect(1, true);
      }
    } catch (const std::exception&) {
    }
  } else {
    BuildAxisGroupTabs();
  }
}

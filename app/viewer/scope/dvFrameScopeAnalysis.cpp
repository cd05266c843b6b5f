// The scope frame's analysis windows: the histogram and statistic panels and the windows in
// them, and the item data tables.
#include <algorithm>
#include <set>

#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/scope/CFormDVHistograms.h"
#include "viewer/scope/CFormDVStatistic.h"
#include "viewer/scope/CFormDVTable.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopePinSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"

using namespace vcl;

// Shows the histogram, the statistic and the data tables for the items of the scope frame. The
// histogram and statistic windows are created on first use and then kept, while each data table is
// a new window entered in FItemTables. FCurrentTab stands in where a recording item has no tab of
// its own. FItemTables and the tabs of pgItemData run in step, so a change to the list has to be
// followed by RefreshItemDataTabs.
void TdvFrameScope::ShowHistogramPanel(bool Show) {
  if (!Show) {
    pnlHistogram->SetVisible(false);
    return;
  }
  if (!FHistogram) {
    FHistogram = new TfrmHistograms(pnlHistogram);
    FHistogram->SetBorderStyle(bsNone);
    FHistogram->SetParent(pnlHistogram);
    FHistogram->SetAlign(alClient);
  }
  pnlHistogram->SetVisible(true);
  FHistogram->SetVisible(true);
  UpdateHistogram();
}

void TdvFrameScope::UpdateHistogram() {
  // A hidden panel is not filled, which is why ShowHistogramPanel makes the panel visible before
  // it calls this.
  if (!FHistogram || !pnlHistogram->Visible()) return;
  const int row = gridDetails->Row();
  if (const int i = MdfIndexOfRow(row); i >= 0) {
    if (auto* set = dynamic_cast<TScopeMdfSet*>(FMdf.get()))
      FHistogram->ShowMdfItem(set->Channel(i));
  } else if (const int y = YvdIndexOfRow(row); y >= 0) {
    if (auto* set = dynamic_cast<TScopeYvdSet*>(FYvd.get())) {
      // A negative tab means the item is not tied to one: with Tab(y) at -1 and FCurrentTab at 2,
      // tab 2 is shown.
      const int tab = set->Tab(y) >= 0 ? set->Tab(y) : FCurrentTab;
      FHistogram->ShowYvdItem(set->Item(y), tab);
    }
  } else if (const int p = PinIndexOfRow(row); p >= 0) {
    if (auto* set = dynamic_cast<TScopePinSet*>(FPin.get()))
      FHistogram->ShowPinItem(set->Channel(p));
  }
  // A calculated item gets no histogram.
}

// ---------------------------------------------------------------- statistic

bool TdvFrameScope::ShowStatisticPanel(bool Show) {
  // Hiding touches nothing here and returns true; false is left for the case that there is nothing
  // to list.
  if (!Show) return true;
  if (!FStatistic) {
    FStatistic = new TfrmStatistic(pnlStatistic);
    FStatistic->SetBorderStyle(bsNone);
    FStatistic->SetParent(pnlStatistic);
    FStatistic->SetAlign(alClient);
  }
  // Recording items: all of one recording that has tabs.
  std::set<const void*> roots;
  // The set drops repeats, so ten items of one recording give size 1, while items of two
  // recordings give size 2 and fall through to the pin check.
  if (FYvd)
    for (int i = 0; i < FYvd->Count(); ++i) roots.insert(FYvd->Source(i));
  if (roots.size() == 1 && FYvd->TabCount(*roots.begin()) > 0) {
    if (TyvdRoot* root = FYvd->Recording(*roots.begin())) root->BuildSignalTabInfo();
    FStatistic->Show();
    // A binding without the reader's signal set has no statistics to list.
    if (auto* yvd = dynamic_cast<TScopeYvdSet*>(FYvd.get()))
      FStatistic->ShowYvdStatistic(&yvd->Set(), FCurrentTab);
    else
      FStatistic->ForgetSets();
    return true;
  }
  if (FPin && FPin->HasLiveChannels()) {
    FStatistic->Show();
    if (auto* pin = dynamic_cast<TScopePinSet*>(FPin.get()))
      FStatistic->ShowPinStatistic(&pin->Set());
    else
      FStatistic->ForgetSets();
    return true;
  }
  return false;
}

void TdvFrameScope::ForgetStatisticSet() {
  if (FStatistic) FStatistic->ForgetSets();
}

// ---------------------------------------------------------------- item data tables

bool ShowItemDataTable(TdvFrameScope& Frame, TScopeCustomData& Item) {
  return Frame.ShowItemTable(Item) != nullptr;
}

bool TdvFrameScope::ItemDataPanelContent() {
  const int row = gridDetails->Row();
  if (row < 1 || row >= gridDetails->RowCount() || !gridDetails->RowSelect(row)) return false;
  TScopeCustomData* d = ItemOfRow(row);
  // Calculated items are refused here, although ShowItemTable itself has a case for them.
  if (!d || d->Kind == skCs) return false;
  // An open table of the item is brought forward.
  for (size_t k = 0; k < FItemTables.size(); ++k)
    if (FItemTables[k]->Item() == d->Signal) {
      // Table k belongs to tab k, so selecting the tab and refreshing brings up the right table.
      pgItemData->SetTabIndex(static_cast<int>(k));
      RefreshItemDataTabs();
      return true;
    }
  return ShowItemTable(*d) != nullptr;
}

TfrmTable* TdvFrameScope::ShowItemTable(TScopeCustomData& Item) {
  // The index counts within the set of the item's own kind and serves the lookups below; an item
  // that is not found gets no window.
  const int i = IndexOfItem(Item.Kind, &Item);
  if (i < 0) return nullptr;
  auto* t = new TfrmTable(pnlItemData, this);
  t->SetBorderStyle(bsNone);
  t->SetParent(pnlItemData);
  t->SetAlign(alClient);
  // The item comes after the layout, so that the table fills its rows once for it.
  switch (Item.Kind) {
    case skMdf:
      if (auto* set = dynamic_cast<TScopeMdfSet*>(FMdf.get())) t->SetMdfItem(set->Channel(i));
      break;
    case skYvd:
      if (auto* set = dynamic_cast<TScopeYvdSet*>(FYvd.get()))
        t->SetYvdItem(set->Item(i), set->Tab(i) >= 0 ? set->Tab(i) : FCurrentTab);
      break;
    case skPin:
      if (auto* set = dynamic_cast<TScopePinSet*>(FPin.get())) t->SetPinItem(set->Channel(i));
      break;
    case skCs:
      t->SetCalculatedItem(FCs->Signal(i), FCs->Source(i), FCs->Name(i));
      break;
  }
  // The frame's members may be gone when its panel frees the tables last.
  std::weak_ptr<bool> alive = FItemTablesAlive;
  t->OnFreed = [this, alive](TfrmTable* Table) {
    // The weak pointer is captured by value, so this test reads nothing of the frame before the
    // frame's members are known to exist.
    if (alive.expired()) return;
    FItemTables.erase(std::remove(FItemTables.begin(), FItemTables.end(), Table),
                      FItemTables.end());
    RefreshItemDataTabs();
  };
  FItemTables.push_back(t);
  pnlItemData->SetVisible(true);
  Action("actItemDataPanel")->SetChecked(true);
  t->Show();
  t->LoadTable();
  pgItemData->OnChange = [this](TObject*) { RefreshItemDataTabs(); };
  // The new tab must exist before it can be selected: this refresh adds its caption, and the one
  // after the selection shows the new table and hides the others.
  RefreshItemDataTabs();
  pgItemData->SetTabIndex(static_cast<int>(FItemTables.size()) - 1);
  RefreshItemDataTabs();
  return t;
}

void TdvFrameScope::RefreshItemDataTabs() {
  const int index = pgItemData->TabIndex();
  pgItemData->Tabs().Clear();
  for (TfrmTable* t : FItemTables) pgItemData->Tabs().Add(t->ItemName());
  const int n = static_cast<int>(FItemTables.size());
  // The index was read before the tabs were cleared. If tab 2 was selected and two tables remain,
  // the clamp gives 1; with no table left it is -1.
  pgItemData->SetTabIndex(n == 0 ? -1 : std::clamp(index, 0, n - 1));
  for (int k = 0; k < n; ++k) FItemTables[k]->SetVisible(k == pgItemData->TabIndex());
}

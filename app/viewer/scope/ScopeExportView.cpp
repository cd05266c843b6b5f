/*
 * Presents a scope frame to an export: which items it offers, its time window and cursors, and the
 * signal sets behind an item choice. Choosing everything passes on the frame's own sets, while
 * narrower choices fill new sets that the result keeps alive through its Hold. Both ways end in
 * SetsOver, which leaves out empty sets and wraps the YVD set in an export source. Items are
 * identified by their signal pointers, so a pointer from ExportItems can be given back to SetsOf
 * for a single item.
 */
#include "viewer/scope/ScopeExportView.h"

#include <memory>

#include "viewer/export/YvdExportSource.h"
#include "viewer/scope/ScopeCsSet.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopePinSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/VarlowBraskChart.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"

namespace {

// The export sets over four scope sets; Hold keeps what was made for them.
struct TSetsHold {
  std::unique_ptr<TScopeMdfSet> Mdf;
  std::unique_ptr<TScopeYvdSet> Yvd;
  std::unique_ptr<TScopeCsSet> Cs;
  std::unique_ptr<TScopePinSet> Pin;
  // Refers to a YVD set, either Yvd above or the frame's own. Declared last, it is destroyed
  // before the sets held here.
  std::unique_ptr<TYvdSignalSetExport> YvdSource;
};

// A null, empty or differently typed set is skipped. The result carries plain pointers: new sets
// live as long as Hold, but the frame's own sets must outlive the export. Hold is created when
// none is given, since the YVD source needs a place even over the frame's set.
TExportSets SetsOver(IScopeMdfSet* Mdf, IScopeYvdSet* Yvd, IScopeCsSet* Cs, IScopePinSet* Pin,
                     std::shared_ptr<TSetsHold> Hold) {
  TExportSets sets;
  if (!Hold) Hold = std::make_shared<TSetsHold>();
  if (auto* m = dynamic_cast<TScopeMdfSet*>(Mdf); m && m->Count() > 0) sets.Mdf = &m->Set();
  if (auto* y = dynamic_cast<TScopeYvdSet*>(Yvd); y && y->Count() > 0) {
    Hold->YvdSource = std::make_unique<TYvdSignalSetExport>(y->Set());
    sets.Yvd = Hold->YvdSource.get();
  }
  if (auto* c = dynamic_cast<TScopeCsSet*>(Cs); c && c->Count() > 0) sets.Cs = &c->Set();
  if (auto* p = dynamic_cast<TScopePinSet*>(Pin); p && p->Count() > 0) sets.Pin = &p->Set();
  sets.Hold = std::move(Hold);
  return sets;
}

}  // namespace

std::vector<TExportScope::TItem> TScopeExportView::ExportItems() const {
  std::vector<TItem> items;
  // Outside recording mode only pins are offered. In recording mode the order is MDF data
  // channels, then YVD, then calculated signals, and pins are left out.
  if (!frame_.RecordingMode()) {
    if (IScopePinSet* p = frame_.PinSet())
      for (int i = 0; i < p->Count(); ++i) items.push_back({p->Name(i), p->Signal(i)});
    return items;
  }
  if (IScopeMdfSet* m = frame_.MdfSet())
    for (int i = 0; i < m->Count(); ++i)
      if (m->IsDataChannel(i)) items.push_back({m->Name(i), m->Signal(i)});
  for (IScopeSet* s :
       {static_cast<IScopeSet*>(frame_.YvdSet()), static_cast<IScopeSet*>(frame_.CsSet())})
    if (s)
      for (int i = 0; i < s->Count(); ++i) items.push_back({s->Name(i), s->Signal(i)});
  return items;
}

TyvdRoot* TScopeExportView::Recording() const {
  IScopeYvdSet* y = frame_.YvdSet();
  // The first YVD signal decides the recording, even when the set holds signals of several.
  return y && y->Count() > 0 ? y->Recording(y->Source(0)) : nullptr;
}

bool TScopeExportView::CursorsShown() const { return frame_.Cursors(); }
double TScopeExportView::Cursor1() const { return frame_.scope->Cursor1(); }
double TScopeExportView::Cursor2() const { return frame_.scope->Cursor2(); }
double TScopeExportView::WindowStart() const { return frame_.scope->BottomAxis().Minimum(); }
double TScopeExportView::WindowEnd() const { return frame_.scope->BottomAxis().Maximum(); }
double TScopeExportView::DataEndTime() const { return frame_.GetDataEndTime(); }

TExportSets TScopeExportView::SetsOfYvdSignals(const std::vector<const void*>& Signals) {
  auto hold = std::make_shared<TSetsHold>();
  hold->Yvd = std::make_unique<TScopeYvdSet>(frmGlobal ? frmGlobal->YVDReader : nullptr);
  for (const void* s : Signals)
    hold->Yvd->Set().Add(const_cast<TyvdSignal*>(static_cast<const TyvdSignal*>(s)));
  // The pointer is read before the call, because an argument moving hold may be evaluated before
  // one that reads from it.
  auto* yvd = hold->Yvd.get();
  return SetsOver(nullptr, yvd, nullptr, nullptr, std::move(hold));
}

TExportSets TScopeExportView::SetsOf(TExportItemChoice Choice, const void* Signal) {
  if (Choice == eicAll)
    return SetsOver(frame_.MdfSet(), frame_.YvdSet(), frame_.CsSet(), frame_.PinSet(), nullptr);
  auto hold = std::make_shared<TSetsHold>();
  hold->Mdf = std::make_unique<TScopeMdfSet>(frmGlobal ? frmGlobal->MDFReader : nullptr);
  hold->Yvd = std::make_unique<TScopeYvdSet>(frmGlobal ? frmGlobal->YVDReader : nullptr);
  hold->Cs = std::make_unique<TScopeCsSet>(frmGlobal ? frmGlobal->CCSReader : nullptr);
  hold->Pin = std::make_unique<TScopePinSet>(frmGlobal ? frmGlobal->PinReader : nullptr);
  // A choice that matches nothing, such as a single item without a signal, leaves the new sets
  // empty, and SetsOver then passes none of them on.
  if (Choice == eicVisible) {
    frame_.CollectVisibleItems(*hold->Mdf, *hold->Yvd, *hold->Pin, *hold->Cs);
  } else if (Choice == eicSelected) {
    frame_.CollectSelectedItems(*hold->Mdf, *hold->Yvd, *hold->Pin, *hold->Cs);
  } else if (Choice == eicSingle && Signal) {
    // The single item joins the set of its own kind.
    const std::pair<IScopeSet*, IScopeSet*> kinds[] = {{frame_.MdfSet(), hold->Mdf.get()},
                                                       {frame_.YvdSet(), hold->Yvd.get()},
                                                       {frame_.CsSet(), hold->Cs.get()},
                                                       {frame_.PinSet(), hold->Pin.get()}};
    // Ends the search in the other kinds too. A signal at index 2 of the calculated set is missed
    // in MDF and YVD, taken with index 2, and the pin set is then not scanned.
    bool found = false;
    for (const auto& [own, fresh] : kinds)
      for (int i = 0; own && !found && i < own->Count(); ++i)
        if (own->Signal(i) == Signal) {
          fresh->TakeFrom(*own, i);
          found = true;
        }
  }
  // These are fetched first for the same reason: once hold is moved from, it no longer reaches the
  // sets.
  auto* mdf = hold->Mdf.get();
  auto* yvd = hold->Yvd.get();
  auto* cs = hold->Cs.get();
  auto* pin = hold->Pin.get();
  return SetsOver(mdf, yvd, cs, pin, std::move(hold));
}

/*
 * Adapts a recording's signal set to the scope's set interface. Item calls go to the signal at the
 * given index; calls that name a recording first look its pointer up among the reader's open files
 * and answer null, false, zero or an empty result when it isn't there. The constructor hooks the
 * events of the wrapped set, so that samples, progress and released custom data reach the handlers
 * assigned to this object. A negative tab counts as the first one in the sample, range, end time
 * and cursor value queries.
 */
#include "viewer/scope/ScopeYvdSet.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"

// A null Set is replaced by an empty one, so FSet is never null in the methods below.
TScopeYvdSet::TScopeYvdSet(TYVDReader* Reader, std::unique_ptr<TyvdSignalSet> Set)
    : FReader(Reader), FSet(Set ? std::move(Set) : std::make_unique<TyvdSignalSet>(Reader)) {
  // The hooks look at the handlers when an event fires, not now, so the handlers may be assigned
  // or changed after construction. They capture this, which holds because FSet belongs to this
  // object.
  FSet->OnReleaseCustomData = [this](void* Data) {
    if (OnBeforeDelete) OnBeforeDelete(Data);
  };
  FSet->OnProgress = [this](int Percent, bool& Cancel) {
    if (OnProgress) OnProgress(Percent, Cancel);
  };
  FSet->OnReadData = [this](int Index, int Lap, const std::vector<uint8_t>& Raw, double Time) {
    // Samples with an index outside the set are dropped. Note that the last two arguments change
    // places: the set gives the bytes before the time, OnSample takes the time first.
    if (OnSample && Index >= 0 && Index < FSet->GetCount()) OnSample(Index, Lap, Time, Raw);
  };
}

TScopeYvdSet::~TScopeYvdSet() {
  // Custom data goes back to the frame while this binding still forwards it.
  while (FSet->GetCount() > 0) FSet->Delete(FSet->GetCount() - 1);
}

// Compares addresses only and never reads through Root, so the pointer of a recording closed
// meanwhile may be passed in.
TyvdRoot* TScopeYvdSet::OpenRoot(const void* Root) const {
  if (!Root || !FReader) return nullptr;
  for (int i = 0; i < FReader->GetFileCount(); ++i)
    if (FReader->GetFile(i) == Root) return FReader->GetFile(i);
  return nullptr;
}

// Items that are not event lists give an empty name.
std::string TScopeYvdSet::EventListName(int Index) const {
  const auto* e = dynamic_cast<const TyvdSignalEventList*>(Item(Index));
  return e ? e->ListName() : std::string();
}

std::string TScopeYvdSet::FileName(int Index) const {
  const TyvdRoot* r = Item(Index)->Root;
  return r ? r->SourceFileName : "";
}

// Returns 0 for a numeric value, 1 for text and 2 for bytes. HasPhysical and HasConversion rest on
// the 0.
uint8_t TScopeYvdSet::TextKind(int Index) const {
  const TyvdSignal* s = Item(Index);
  if (s->HasValue()) return 0;
  // Items without a numeric value: strings are shown as text, everything else as bytes.
  return s->GetDataType() == 2 ? 1 : 2;
}

std::shared_ptr<void> TScopeYvdSet::HoldSources() {
  // Each root is paired with its own reader instead of FReader, because TakeFrom accepts signals
  // of a set that has another reader. A root appears once for each of its items.
  std::vector<std::pair<TYVDReader*, const TyvdRoot*>> roots;
  for (int i = 0; i < Count(); ++i)
    if (TyvdRoot* r = Item(i)->Root) roots.emplace_back(r->Reader, r);
  return HoldRootsOf(roots);
}

// Adds the signal itself, not a copy, and doesn't remove it from Other. Returns the new index, or
// -1 for a set of another class, an index out of range or a signal that is already here.
int TScopeYvdSet::TakeFrom(IScopeSet& Other, int Index) {
  auto* o = dynamic_cast<TScopeYvdSet*>(&Other);
  if (!o || Index < 0 || Index >= o->Count()) return -1;
  TyvdSignal* s = o->Item(Index);
  if (FSet->IndexOf(s) >= 0) return -1;
  const int added = FSet->Add(s);
  // The tab is kept by the set and not by the signal, so it has to be carried over separately.
  if (added >= 0) FSet->GetTabWindow(added)->Tab = o->Tab(Index);
  return added;
}

bool TScopeYvdSet::HasSamples(int Index, int Tab) const {
  const TyvdSignal* s = Item(Index);
  if (Tab < 0) Tab = 0;
  return static_cast<size_t>(Tab) < s->TabInfo.size() &&
         s->TabInfo[static_cast<size_t>(Tab)].PointCount > 0;
}

// Min and Max stay untouched when the tab has no samples.
bool TScopeYvdSet::RangeForTab(int Index, int Tab, double& Min, double& Max) const {
  if (!HasSamples(Index, Tab)) return false;
  const TyvdSignalTabPointInfo& p = Item(Index)->TabInfo[static_cast<size_t>(Tab < 0 ? 0 : Tab)];
  Min = p.MinValue;
  Max = p.MaxValue;
  return true;
}

double TScopeYvdSet::TabEndTime(int Index) const {
  const TyvdSignal* s = Item(Index);
  const TyvdRoot* r = OpenRoot(s->Root);
  const int tab = std::max(Tab(Index), 0);
  if (!r || static_cast<size_t>(tab) >= r->Tabs.size()) return 0;
  // Ticks become milliseconds and then seconds: 2500 ms gives 2.5.
  return r->TicksToMs(r->Tabs[static_cast<size_t>(tab)].Duration) / 1000;
}

int TScopeYvdSet::TabCount(const void* Root) const {
  const TyvdRoot* r = OpenRoot(Root);
  return r ? static_cast<int>(r->Tabs.size()) : 0;
}

vcl::TDateTime TScopeYvdSet::TabStart(const void* Root, int Tab) const {
  const TyvdRoot* r = OpenRoot(Root);
  if (!r || Tab < 0 || static_cast<size_t>(Tab) >= r->Tabs.size()) return 0;
  return r->Tabs[static_cast<size_t>(Tab)].StartDateTime;
}

// Gives one record for each code, so a time point with three codes yields three records with the
// same time and kind text. Tab must match exactly here; a negative one isn't taken as the first
// tab.
std::vector<TScopeDtcRecord> TScopeYvdSet::Dtcs(const void* Root, int Tab) const {
  std::vector<TScopeDtcRecord> out;
  TyvdRoot* r = OpenRoot(Root);
  if (!r) return out;
  // Has to come before the walk over the time points, which takes what has been read by then.
  r->ReadDtcs(false);
  for (const TyvdDtcTimePoint& p : r->DtcTimePoints()) {
    if (p.TabIndex != Tab) continue;
    for (const TyvdDtcItem& d : p.Items)
      out.push_back({p.DateTime, TYVDReader::FormatDtcCode(d.Code), p.KindText, ""});
  }
  return out;
}

const void* TScopeYvdSet::FindByHandle(const void* Root, uint16_t Handle) const {
  const TyvdRoot* r = OpenRoot(Root);
  return r ? r->FindSignalByHandle(Handle) : nullptr;
}

bool TScopeYvdSet::SignalValueAt(const void* Signal, int Tab, double T, bool Raw,
                                 double& Value) const {
  // Signal comes from FindByHandle of an open root.
  auto* s = const_cast<TyvdSignal*>(static_cast<const TyvdSignal*>(Signal));
  if (!s || !OpenRoot(s->Root) || !s->HasValue()) return false;
  // The read takes its time from the signal, so CursorTime must be set first. Both it and
  // ValueAtCursor change in the shared signal, although this method is const.
  s->CursorTime = T;
  s->ReadValueAtCursor(std::max(Tab, 0), !Raw);
  Value = s->ValueAtCursor;
  // Value has been overwritten even when the result is false, for instance with a NaN.
  return std::isfinite(Value);
}

std::vector<std::string> TScopeYvdSet::SignalCacheFiles(const void* Signal, int Kind) const {
  auto* s = const_cast<TyvdSignal*>(static_cast<const TyvdSignal*>(Signal));
  if (!s || !FReader || !OpenRoot(s->Root)) return {};
  return FReader->GetSignalCacheFiles(s, Kind);
}

void TScopeYvdSet::ReadNotes(int Index, int Tab) { Item(Index)->ReadNotes(Tab); }

void TScopeYvdSet::WriteNote(int Index, int Tab, double Time, const std::string& Note) {
  Item(Index)->WriteNote(Tab, Note, Time);
}

// Builds the new set by way of the reader's selection: clears it, selects the signals found and
// turns the selection into a set. What was selected before is not put back here. Keys without a
// matching signal are skipped, so the result may hold fewer items than Keys.
std::unique_ptr<IScopeYvdSet> TScopeYvdSet::NewSetOfKeys(const void* Root,
                                                         const std::vector<TScopeYvdKey>& Keys) {
  TyvdRoot* root = OpenRoot(Root);
  if (!root || !FReader) return nullptr;
  FReader->SelectAll(false);
  for (const TScopeYvdKey& k : Keys) {
    // A path decides first, together with the name; without one, handle -1 means a search by name
    // and any other handle a search by handle.
    TyvdSignal* s = !k.Path.empty()  ? root->FindSignalByFullName(k.Path, k.Name)
                    : k.Handle == -1 ? root->FindSignalByName(k.Name)
                                     : root->FindSignalByHandle(static_cast<uint16_t>(k.Handle));
    if (s) s->SetSelected(true);
  }
  auto set = std::make_unique<TScopeYvdSet>(FReader, FReader->NewSelectedSignalSet());
  // All items start with tab -1, no matter what the new set came with.
  for (int i = 0; i < set->Count(); ++i) set->SetTab(i, -1);
  return set;
}

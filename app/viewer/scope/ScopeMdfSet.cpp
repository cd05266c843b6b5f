/*
 * Adapts an MDF signal set to the scope's interface, addressing channels by their index in the
 * set. Reading runs through TimeBase first, which fills in missing sampling periods, then through
 * the set's read callback, which hands single samples to OnSample. ValueAt bypasses that path and
 * seeks one record directly. The callbacks capture this object, so they are valid only as long as
 * it lives.
 */
#include "viewer/scope/ScopeMdfSet.h"

#include <cmath>
#include <algorithm>
#include <exception>
#include <limits>

// Uses the given set, else a new one from Reader, else an empty one without a reader. The handlers
// are looked up when a callback runs, so they may be assigned or changed after construction.
TScopeMdfSet::TScopeMdfSet(TMDFReader* Reader, std::unique_ptr<TmdfSignalSet> Set)
    : FSet(Set      ? std::move(Set)
           : Reader ? Reader->NewSignalSet()
                    : std::make_unique<TmdfSignalSet>(nullptr)) {
  FSet->OnCustomBeforeDelete = [this](void* Data) {
    if (OnBeforeDelete) OnBeforeDelete(Data);
  };
  FSet->OnReadProgress = [this](int Progress, bool& Stop) {
    if (OnProgress) OnProgress(Progress, Stop);
  };
  // Samples come one by one through the read callback, not through the point buffers.
  FSet->OnReadData = [this](TmdfCN* Signal, TmdfCN* Timer, int) {
    // Time channels deliver no samples of their own; their value arrives as Timer with the other
    // channels, and without a timer the time is 0.
    if (!OnSample || Signal->ChannelType == 1) return;
    const int index = FSet->IndexOf(Signal);
    if (index < 0) return;
    const double t = Timer ? static_cast<double>(Timer->CurrentValue) : 0.0;
    OnSample(index, t, static_cast<double>(Signal->RawValue),
             static_cast<double>(Signal->PhysValue));
  };
}

TScopeMdfSet::~TScopeMdfSet() {
  while (FSet->GetCount() > 0) FSet->Delete(FSet->GetCount() - 1);
}

std::string TScopeMdfSet::FileName(int Index) const {
  TmdfRoot* r = Channel(Index)->Root;
  return r ? r->FileName : "";
}

// Gives 1 for strings, 2 for byte arrays and 0 for everything else, which HasPhysical takes as
// numeric.
uint8_t TScopeMdfSet::TextKind(int Index) const {
  const uint8_t t = Channel(Index)->DataType;
  return t == mdtString ? 1 : t == mdtByteArray ? 2 : 0;
}

// Returns the new index, or -1 when Other is of another kind, the index is out of range or the
// channel is here already.
int TScopeMdfSet::TakeFrom(IScopeSet& Other, int Index) {
  auto* o = dynamic_cast<TScopeMdfSet*>(&Other);
  if (!o || Index < 0 || Index >= o->Count()) return -1;
  TmdfCN* c = o->Channel(Index);
  if (FSet->Contains(c)) return -1;
  // A set made before any file was open takes the reader of the channels it is given.
  if (!FSet->Reader) FSet->Reader = o->FSet->Reader;
  return FSet->Add(c);
}

std::shared_ptr<void> TScopeMdfSet::HoldSources() {
  std::vector<std::pair<TMDFReader*, const TmdfRoot*>> roots;
  for (int i = 0; i < Count(); ++i)
    if (TmdfRoot* r = Channel(i)->Root) roots.emplace_back(r->Reader, r);
  return HoldRootsOf(roots);
}

bool TScopeMdfSet::NoSamples(int Index) const {
  const TmdfCG* g = Channel(Index)->Group;
  return !g || g->RecordCount == 0;
}

double TScopeMdfSet::ChannelEndTime(int Index) const {
  const TmdfCG* g = Channel(Index)->Group;
  return g ? g->EndTime : 0;
}

// Although const, this writes the periods into the shared channel groups. Groups that have one are
// skipped, so later calls cost little.
const TmdfSignalSet& TScopeMdfSet::TimeBase() const {
  bool changed = false;
  for (int i = 0; i < FSet->GetCount(); ++i) {
    TmdfCG* g = FSet->GetSignal(i)->Group;
    if (!g || g->SamplingRate > 0 || g->RecordCount < 2 || !g->TimeChannel) continue;
    double first, last;
    if (!g->ReadTimeOfRecord(0, first) || !g->ReadTimeOfRecord(g->RecordCount - 1, last)) continue;
    // The mean over the gaps, not the records: 101 records from 0 to 10 s give 10 / 100 = 0.1 s.
    const double period = (last - first) / (g->RecordCount - 1);
    // Written as a negation so that NaN is rejected too.
    if (!(period > 0) || !std::isfinite(period)) continue;
    g->SamplingRate = period;
    changed = true;
  }
  if (changed) FSet->UpdateTimeBase();
  return *FSet;
}

void TScopeMdfSet::ReadData(int Points, double Start, double End) {
  TimeBase();
  FSet->ReadMethod = mdfrmEvents;
  FSet->ReadData(Points, Start, End);
}

// Finds the record nearest to T and reads just that one. Returns false for time and text channels,
// for channels without records and when reading fails.
bool TScopeMdfSet::ValueAt(int Index, double T, bool Raw, double& Value) {
  TmdfCN* c = Channel(Index);
  if (!c || c->ChannelType == 1 || TextKind(Index) != 0 || NoSamples(Index)) return false;
  TimeBase();
  TmdfCG* g = c->Group;
  // Record times don't include the channel's offset: T 12 with an offset of 2 looks for 10.
  const double t = T - c->TimeOffset;
  // The record nearest T, among the one found and its neighbours (the search may land on either
  // side of T, and drawn times are rounded to the millisecond).
  const uint32_t found = std::min(c->Owner->FindRecordByTime(g, 0, t), g->RecordCount - 1);
  uint32_t r = found;
  double best = std::numeric_limits<double>::infinity();
  for (uint32_t k = found > 0 ? found - 1 : 0; k <= found + 1 && k < g->RecordCount; ++k) {
    double at;
    // The strict comparison keeps the earlier of two equally near records. If no time can be read,
    // r stays at the record found.
    if (g->ReadTimeOfRecord(k, at) && std::fabs(at - t) < best) {
      best = std::fabs(at - t);
      r = k;
    }
  }
  try {
    if (!c->SeekRecord(r) || !c->ReadValue(Raw)) return false;
  } catch (const std::exception&) {
    return false;
  }
  Value = static_cast<double>(c->CurrentValue);
  // Value has been written even when it isn't finite, so callers must go by the result.
  return std::isfinite(Value);
}

std::vector<std::string> TScopeMdfSet::CacheFiles(int Index, int Kind) const {
  std::vector<std::string> files;
  TmdfCN* c = Channel(Index);
  TMDFReader* reader = FSet->Reader ? FSet->Reader : c->Owner;
  if (reader) reader->GetSignalCacheFiles(c, Kind, files);
  return files;
}

void TScopeMdfSet::ReadNotes(int Index, int) { Channel(Index)->ReadNotes(); }

void TScopeMdfSet::WriteNote(int Index, int, double Time, const std::string& Note) {
  Channel(Index)->WriteNote(Note, Time);
}

std::unique_ptr<IScopeMdfSet> TScopeMdfSet::NewSetOfNames(const void* Root,
                                                          const std::vector<std::string>& Names) {
  // Only a root one of the items comes from is trusted as a root.
  TmdfRoot* root = nullptr;
  for (int i = 0; i < Count() && !root; ++i)
    if (Channel(i)->Root == Root) root = Channel(i)->Root;
  if (!root || !root->Reader) return nullptr;
  TMDFReader* reader = root->Reader;
  // Replaces the reader's current selection. Names the root doesn't have are skipped.
  reader->SelectAll(false);
  for (const std::string& n : Names)
    if (TmdfCN* c = root->FindSignalByName(n)) c->SetSelected(true);
  return std::make_unique<TScopeMdfSet>(reader, reader->NewSelectedSignalSet());
}

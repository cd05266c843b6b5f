/*
 * Adapts a pin signal set to the scope's interface and adds a time offset per channel. Offsets are
 * kept here in seconds, keyed by channel, and stay out of the set: ReadData shifts the requested
 * range back for channels read one by one, and the read callback shifts the delivered times
 * forward. Live sets that are online read through the set itself, others channel by channel with
 * progress.
 */
#include "viewer/scope/ScopePinSet.h"

#include <algorithm>
#include <cmath>

TScopePinSet::TScopePinSet(TPinReader* Reader, std::unique_ptr<TPinSignalSet> Set)
    : FSet(Set ? std::move(Set)
               : std::unique_ptr<TPinSignalSet>(Reader ? Reader->NewSignalSet()
                                                       : new TPinSignalSet(nullptr))) {
  FSet->OnCustomBeforeDelete = [this](void* Data) {
    if (OnBeforeDelete) OnBeforeDelete(Data);
  };
  FSet->OnReadData = [this](TPinChannel* Channel, int Index, uint32_t Time, double Value,
                            const uint8_t*) {
    if (!OnSample || Index < 0 || Index >= FSet->GetCount()) return;
    const auto o = FOffsets.find(Channel);
    // Sample times are in milliseconds: an offset of 1.5 s turns time 2000 into 3500.
    const double offset = o == FOffsets.end() ? 0.0 : o->second * 1000.0;
    OnSample(Index, static_cast<double>(Time) + offset, Value);
  };
}

TScopePinSet::~TScopePinSet() {
  // Custom data goes back to the frame while this binding still forwards it.
  while (FSet->GetCount() > 0) Delete(FSet->GetCount() - 1);
}

std::string TScopePinSet::FileName(int Index) const {
  const TPinChannel* c = Channel(Index);
  if (c->LiveSource) return c->LiveSource->GetFileName();
  return c->Root ? c->Root->GetFileName() : "";
}

// Types 1 and 2 are the ones TextKind reports as byte arrays and text, so they fall outside this
// range.
bool TScopePinSet::HasPhysical(int Index) const {
  const uint8_t t = Channel(Index)->DataType;
  return t >= 3 && t <= 7;
}

uint8_t TScopePinSet::TextKind(int Index) const {
  const uint8_t t = Channel(Index)->DataType;
  return t == 1 ? 2 : t == 2 ? 1 : 0;
}

void TScopePinSet::Delete(int Index) {
  if (Index < 0 || Index >= Count()) return;
  // The offset goes first, as the channel can't be looked up by this index once it is deleted.
  FOffsets.erase(Channel(Index));
  FSet->Delete(Index);
}

int TScopePinSet::TakeFrom(IScopeSet& Other, int Index) {
  auto* o = dynamic_cast<TScopePinSet*>(&Other);
  if (!o || Index < 0 || Index >= o->Count()) return -1;
  return FSet->Add(o->Channel(Index));
}

bool TScopePinSet::HasRecords(int Index) const {
  const TPinChannel* c = Channel(Index);
  return c->LiveSource != nullptr || c->RecordCount > 0;
}

// Samples in memory take precedence, and the last one gives the end.
double TScopePinSet::ChannelEndTime(int Index) const {
  const TPinChannel* c = Channel(Index);
  if (const int n = MemorySampleCount(Index); n > 0)
    return c->Samples[static_cast<size_t>(n - 1)].Time;
  uint32_t base = FSet->TimeBase;
  // All bits set means no time base yet, so the earliest start in the set is used.
  if (base == 0xFFFFFFFFu)
    for (int i = 0; i < Count(); ++i) base = std::min(base, Channel(i)->StartTime);
  // With base 5000 and end 12500 this gives 7.5 s. The comparison keeps the unsigned subtraction
  // from wrapping.
  return c->EndTime > base ? (c->EndTime - base) / 1000.0 : 0.0;
}

// Min and Max are written only when the result is true.
bool TScopePinSet::ValueRange(int Index, double& Min, double& Max) const {
  const TPinChannel* c = Channel(Index);
  if (!std::isfinite(c->Minimum) || !std::isfinite(c->Maximum) || c->Minimum > c->Maximum)
    return false;
  Min = c->Minimum;
  Max = c->Maximum;
  return true;
}

// Limits the stated count to the samples really held and takes a negative one as 0, so
// MemorySamples can index without further checks.
int TScopePinSet::MemorySampleCount(int Index) const {
  const TPinChannel* c = Channel(Index);
  return static_cast<int>(
      std::min(static_cast<size_t>(std::max(c->SampleCount, 0)), c->Samples.size()));
}

std::vector<std::pair<double, double>> TScopePinSet::MemorySamples(int Index) const {
  const TPinChannel* c = Channel(Index);
  std::vector<std::pair<double, double>> r;
  const size_t n = static_cast<size_t>(MemorySampleCount(Index));
  r.reserve(n);
  for (size_t i = 0; i < n; ++i) r.emplace_back(c->Samples[i].Time, c->Samples[i].Value);
  return r;
}

void TScopePinSet::SetTimeOffset(int Index, double Offset) {
  if (Index < 0 || Index >= Count()) return;
  // A missing entry means 0, so a zero offset is removed rather than stored.
  if (Offset == 0)
    FOffsets.erase(Channel(Index));
  else
    FOffsets[Channel(Index)] = Offset;
}

void TScopePinSet::ReadData(int Points, double Start, double End) {
  const int n = FSet->GetCount();
  if (n == 0) return;
  // Channels of files count from the earliest start among them; live sets keep the origin
  // the live display gave them.
  if (!FSet->HasLiveChannels()) {
    uint32_t base = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i)
      if (Channel(i)->RecordCount > 0) base = std::min(base, Channel(i)->StartTime);
    // No channel has records, so there is nothing to read.
    if (base == 0xFFFFFFFFu) return;
    FSet->TimeBase = base;
  }
  // A negative End asks for everything up to the longest duration.
  if (End < 0) End = MaxDuration();
  if (FSet->Online && FSet->HasLiveChannels()) {
    // The set's own read first extends its live channels to their newest records.
    FSet->ReadData(Points, Start, End);
    return;
  }
  // Channels are read one by one: progress after each, and an abort skips the rest.
  for (int i = 0; i < n && i < FSet->GetCount(); ++i) {
    TPinChannel* c = Channel(i);
    const auto o = FOffsets.find(c);
    const double off = o == FOffsets.end() ? 0.0 : o->second;
    // With an offset of 2 s, the range 10 to 20 is read as 8 to 18, and the callback adds the 2 s
    // again.
    c->ReadData(FSet.get(), i, Start - off, End - off, Points);
    bool abort = false;
    // Percent of channels done: three channels report 33, 66 and 100.
    if (OnProgress) OnProgress(static_cast<int>((i + 1) * 100LL / n), abort);
    if (abort) break;
  }
  FSet->FullPass = false;
}

void TScopePinSet::ReadNotes(int Index, int) { Channel(Index)->ReadNotes(); }

void TScopePinSet::WriteNote(int Index, int, double Time, const std::string& Note) {
  Channel(Index)->WriteNote(Note, Time);
}

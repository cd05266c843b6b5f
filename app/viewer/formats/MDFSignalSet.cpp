/*
 * Reads chosen channels of several files into one buffer per channel, thinned out to a wanted
 * number of points, and also prepares merges of equally named channels and writes value caches.
 * Add keeps each channel twice: in FEntries, which owns the buffers, and in a list per channel
 * group, along which the reading goes. ReadData and ReadLapData bind the buffers to the channels,
 * let PrepareGroups estimate the records of each group, let ReadWindow search and read them, and
 * unbind the buffers again. Since a channel has one bound buffer at a time, two sets with a common
 * channel must not read at once.
 */
#include "viewer/formats/MDFSignalSet.h"

#include <algorithm>
#include <cmath>

#include "vcl/SysUtils.h"
#include "viewer/formats/MDFConversion.h"

namespace {

TdvUtils& Dv() { return *GetDvUtils(); }

// A whole number as an integer, held within +-2^62 (so that record numbers added to it stay in
// range; a file's rates can make any quotient), NaN as 0.
int64_t Whole(double Value) {
  constexpr double kLimit = 4611686018427387904.0;
  // Only NaN differs from itself. It has to be caught here because clamp would let it through, and
  // converting it to an integer is undefined.
  if (!(Value == Value)) return 0;
  return static_cast<int64_t>(std::clamp(Value, -kLimit, kLimit));
}

// Nearest integer, halves to the even neighbour.
int64_t RoundEven(double Value) { return Whole(std::nearbyint(Value)); }

// Points of a range read whose blocks are read ahead at most in one batch.
constexpr int64_t kPointsReadAhead = 4096;
// How many points ahead of the one read the bytes read ahead are brought into the cache.
constexpr int64_t kPointsWarmedAhead = 8;

// Rounds towards minus infinity, so -0.5 gives -1, where a plain cast would give 0.
int64_t Floor(double Value) { return Whole(std::floor(Value)); }

}  // namespace

TmdfSignalSet::TmdfSignalSet(TMDFReader* Reader) : Reader(Reader) {
  // A set without a reader keeps the defaults of its fields.
  if (Reader == nullptr) return;
  ReadMethod = Reader->ReadMethod;
  // With events only, each value is handed over as it is read, so one slot per channel is enough.
  Capacity = ReadMethod == mdfrmEvents ? 1 : std::max<int32_t>(Reader->PointBuffer, 1);
  if (ReadMethod != mdfrmBuffers) OnReadData = Reader->OnReadData;
}

std::unique_ptr<TmdfSignalSet> TMDFReader::NewSignalSet() {
  return std::make_unique<TmdfSignalSet>(this);
}

std::unique_ptr<TmdfSignalSet> TMDFReader::NewSelectedSignalSet() {
  auto set = NewSignalSet();
  std::vector<TmdfCN*> signals;
  CollectSelectedSignals(signals);
  // Add also brings in the time channel of each group, so the set may hold more channels than were
  // selected.
  for (TmdfCN* c : signals) set->Add(c);
  return set;
}

TmdfSignalSet::~TmdfSignalSet() {
  // The channels outlive the set and point to its buffers, so they are unbound before the entries
  // free them.
  UnbindBuffers();
  for (auto& e : FEntries) DropCustomData(e.CustomData);
  FEntries.clear();
  FGroupLists.clear();
}

void TmdfSignalSet::DropCustomData(void* Data) const {
  // The set does not know how to free custom data; without a handler the pointer is simply
  // dropped.
  if (Data != nullptr && OnCustomBeforeDelete) OnCustomBeforeDelete(Data);
}

TmdfSignalSet::Entry TmdfSignalSet::MakeEntry(TmdfCN* Channel) const {
  Entry e;
  e.Channel = Channel;
  e.Buffer = std::make_unique<TmdfBufferValues>(Capacity, Channel->DataType, Channel->StorageKind);
  return e;
}

int TmdfSignalSet::IndexOf(const TmdfCN* Channel) const {
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].Channel == Channel) return static_cast<int>(i);
  return -1;
}

// Adds a channel together with the time channel of its group. The new entry goes directly behind
// the first entry of the same group that starts earlier in the record; if there is none, it goes
// to the end. A channel already in the set or a null pointer changes nothing.
int TmdfSignalSet::Add(TmdfCN* Channel) {
  if (Channel == nullptr || Contains(Channel)) return -1;
  TmdfCG* group = Channel->Group;
  TmdfCN* time = group != nullptr ? group->TimeChannel : nullptr;
  int result = -1;
  bool placed = false;
  for (size_t i = 0; i < FEntries.size(); ++i) {
    if (FEntries[i].Channel->Group != group) continue;
    // The group is present but its time channel is not, for example after it was deleted by
    // itself. It is added first, and the search goes on from its entry because the indexes have
    // shifted.
    if (Channel->ChannelType == 0 && time != nullptr && !Contains(time)) {
      Add(time);
      i = static_cast<size_t>(IndexOf(time));
    }
    if (FEntries[i].Channel->StartOffset < Channel->StartOffset) {
      FEntries.insert(FEntries.begin() + static_cast<std::ptrdiff_t>(i) + 1, MakeEntry(Channel));
      result = static_cast<int>(i);
      placed = true;
      break;
    }
  }
  if (!placed) {
    // For the first channel of a group the time channel goes in front of it.
    if (time != nullptr && time != Channel && !Contains(time)) FEntries.push_back(MakeEntry(time));
    FEntries.push_back(MakeEntry(Channel));
  }
  AddToGroupList(Channel);
  if (std::find(Roots.begin(), Roots.end(), Channel->Root) == Roots.end())
    Roots.push_back(Channel->Root);
  if (group != nullptr) {
    TakeTimeBaseOf(group);
    // Periods under 0.01 are raised to it here, which limits PointCount: a group of 20 seconds
    // with a period of 0.001 gives 2000 points and not 20000.
    ShortestPeriod = std::max(ShortestPeriod, 0.01);
    PointCount = ShortestPeriod > 0 ? Floor(LongestDuration / ShortestPeriod) : 0;
  }
  return result;
}

// Keeps one list per channel group. The group of a list is known from its first channel, so a list
// must not be left empty.
void TmdfSignalSet::AddToGroupList(TmdfCN* Channel) {
  TmdfCG* group = Channel->Group;
  for (auto& list : FGroupLists) {
    if (list.front()->Group != group) continue;
    if (std::find(list.begin(), list.end(), Channel) != list.end()) return;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i]->StartOffset < Channel->StartOffset) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(i) + 1, Channel);
        return;
      }
    }
    list.push_back(Channel);
    return;
  }
  std::vector<TmdfCN*> list;
  TmdfCN* time = group != nullptr ? group->TimeChannel : nullptr;
  // With the time channel at the front, ReadWindow has the time of a record before it reads the
  // record's other values.
  if (time != nullptr) list.push_back(time);
  if (Channel != time) list.push_back(Channel);
  FGroupLists.push_back(std::move(list));
}

void TmdfSignalSet::TakeFromGroupList(TmdfCN* Channel) {
  for (size_t l = 0; l < FGroupLists.size(); ++l) {
    auto& list = FGroupLists[l];
    auto it = std::find(list.begin(), list.end(), Channel);
    if (it == list.end()) continue;
    list.erase(it);
    // Erasing here keeps the rule that each list has a first channel. The reference to the list is
    // invalid afterwards, so the method must return without using it.
    if (list.empty()) FGroupLists.erase(FGroupLists.begin() + static_cast<std::ptrdiff_t>(l));
    return;
  }
}

void TmdfSignalSet::TakeTimeBaseOf(const TmdfCG* Group) {
  // SamplingRate is the time between two records, so the smallest one wins. Zero means that no
  // group was counted yet; taking the minimum with it would keep the period at zero.
  ShortestPeriod =
      ShortestPeriod == 0 ? Group->SamplingRate : std::min(ShortestPeriod, Group->SamplingRate);
  LongestDuration = std::max(LongestDuration, Group->EndTime);
}

void TmdfSignalSet::UpdateTimeBase() {
  for (auto& e : FEntries)
    if (e.Channel->Group != nullptr) TakeTimeBaseOf(e.Channel->Group);
  PointCount = ShortestPeriod > 0 ? Floor(LongestDuration / ShortestPeriod) : 0;
}

void TmdfSignalSet::Clear() {
  UnbindBuffers();
  for (auto& e : FEntries) DropCustomData(e.CustomData);
  FEntries.clear();
  FGroupLists.clear();
  UpdateTimeBase();
}

int TmdfSignalSet::GetDataSignalCount() const {
  int n = 0;
  for (auto& e : FEntries) n += e.Channel->ChannelType == 0 ? 1 : 0;
  return n;
}

TmdfCN* TmdfSignalSet::GetSignal(int Index) const {
  return Index >= 0 && Index < GetCount() ? FEntries[Index].Channel : nullptr;
}

TmdfBufferValues* TmdfSignalSet::GetBuffer(int Index) const {
  return Index >= 0 && Index < GetCount() ? FEntries[Index].Buffer.get() : nullptr;
}

void* TmdfSignalSet::GetCustomData(int Index) const {
  return Index >= 0 && Index < GetCount() ? FEntries[Index].CustomData : nullptr;
}

bool TmdfSignalSet::SetCustomData(int Index, void* Data) {
  if (Index < 0 || Index >= GetCount()) return false;
  // The old data is handed to the delete handler before it is replaced, so setting the same
  // pointer again would leave a dropped one in the entry.
  DropCustomData(FEntries[Index].CustomData);
  FEntries[Index].CustomData = Data;
  return true;
}

void* TmdfSignalSet::FindCustomData(const TmdfCN* Channel) const {
  // IndexOf gives -1 for a channel outside the set, which the getter turns into a null pointer.
  return GetCustomData(IndexOf(Channel));
}

TmdfBufferValues* TmdfSignalSet::FindBuffer(const TmdfCN* Channel) const {
  return GetBuffer(IndexOf(Channel));
}

TmdfCN* TmdfSignalSet::FindByName(const std::string& Name) const {
  for (auto& e : FEntries)
    if (e.Channel->Name == Name) return e.Channel;
  return nullptr;
}

bool TmdfSignalSet::Delete(int Index) {
  if (Index < 0 || Index >= GetCount()) return false;
  TmdfCN* channel = FEntries[Index].Channel;
  // Another set may have bound its own buffer to this channel meanwhile; only a buffer of this
  // entry is taken away. It has to happen before the erase, which frees the buffer.
  if (channel->GetBuffer() == FEntries[Index].Buffer.get()) channel->SetBuffer(nullptr);
  DropCustomData(FEntries[Index].CustomData);
  FEntries.erase(FEntries.begin() + Index);
  TakeFromGroupList(channel);
  TmdfCN* time = channel->Group != nullptr ? channel->Group->TimeChannel : nullptr;
  if (time != nullptr && time != channel) {
    for (auto& list : FGroupLists)
      if (list.size() == 1 && list.front() == time) {
        // A time channel left alone in its group serves nobody, so it goes too, and one call may
        // remove two entries. The nested call ends there because the channel is then its own time
        // channel. The break is needed, as the lists have changed under the loop.
        Remove(time);
        break;
      }
  }
  UpdateTimeBase();
  return true;
}

bool TmdfSignalSet::Remove(TmdfCN* Channel) {
  const int index = IndexOf(Channel);
  return index >= 0 && Delete(index);
}

// Whole entries are swapped, so buffer and custom data stay with their channel. The group lists
// keep their order, and reading is not affected.
void TmdfSignalSet::SortByName() {
  for (size_t i = 0; i + 1 < FEntries.size(); ++i)
    for (size_t j = i + 1; j < FEntries.size(); ++j)
      if (vcl::CompareText(FEntries[j].Channel->Name, FEntries[i].Channel->Name) < 0)
        std::swap(FEntries[i], FEntries[j]);
}

void TmdfSignalSet::SetPointBuffer(int32_t NewCapacity) {
  // A buffer holds at least one point, whatever is asked for.
  Capacity = std::max<int32_t>(NewCapacity, 1);
  for (auto& e : FEntries) e.Buffer->SetCapacity(Capacity);
}

void TmdfSignalSet::BindBuffers(bool Reset) {
  for (auto& e : FEntries) {
    // With Reset the values of the last read are dropped; without it a read that was interrupted
    // to search for records goes on filling behind them.
    if (Reset) e.Buffer->Count = 0;
    e.Channel->SetBuffer(e.Buffer.get());
  }
}

// Leaves channels alone whose buffer belongs to someone else.
void TmdfSignalSet::UnbindBuffers() {
  for (auto& e : FEntries)
    if (e.Channel->GetBuffer() == e.Buffer.get()) e.Channel->SetBuffer(nullptr);
}

// ---------------------------------------------------------------------------------- range read

bool TmdfSignalSet::PrepareGroups(int32_t Points, double StartTime, double EndTime, double Shift) {
  // Estimates per group which records a read needs. With Points at -1 the arguments change their
  // meaning: StartTime is the first record and EndTime the number of records, read one by one.
  // Otherwise both are times in seconds.
  double zoom = 1;
  if (Points != -1) {
    WindowPoints = Floor((EndTime - StartTime) / ShortestPeriod);
    // For 0 to 10 seconds, a shortest period of 0.01 and 250 points, WindowPoints is 1000 and zoom
    // 4. Asking for more points than the window has leaves zoom at 1.
    zoom = std::max(1.0, static_cast<double>(WindowPoints) / Points);
  }
  for (auto& list : FGroupLists) {
    TmdfCG* g = list.front()->Group;
    // Starting from 0 keeps LargestOffset at or above zero and SmallestOffset at or below it, so
    // offsets can widen the range read but not narrow it.
    g->LargestOffset = 0;
    g->SmallestOffset = 0;
    for (TmdfCN* c : list) {
      if (c->ChannelType != 0) continue;
      g->LargestOffset = std::max(g->LargestOffset, c->TimeOffset);
      g->SmallestOffset = std::min(g->SmallestOffset, c->TimeOffset);
    }
    if (Points == -1) {
      g->Step = 1;
      // The limit is the largest 32-bit number; converting a greater or negative double to
      // uint32_t would be undefined.
      g->PointsToRead = EndTime > 0 ? static_cast<uint32_t>(std::min(EndTime, 4294967295.0)) : 0;
      g->FirstRecord = StartTime > 0 ? static_cast<uint32_t>(std::min(StartTime, 4294967295.0)) : 0;
      continue;
    }
    // A group without sampling rate has no record positions to compute: nothing is read of it.
    if (!(g->SamplingRate > 0) || !std::isfinite(g->SamplingRate)) {
      g->Step = 0;
      g->PointsToRead = 0;
      g->FirstRecord = 0;
      continue;
    }
    const double rate = g->SamplingRate;
    // Continuing with zoom 4 and a shortest period of 0.01, a group with a record every 0.02
    // seconds gets Step 2, that is every second record. Its 500 records in 10 seconds make 250
    // points.
    g->Step = zoom * ShortestPeriod / rate;
    // A window from 10 to 20 with offsets of 0.5 and -0.2 spans 10.7 seconds, because shifted
    // channels need records from 9.5 to 20.2.
    const double span = (EndTime - g->SmallestOffset) - (StartTime - g->LargestOffset);
    const double points = std::floor(std::floor(span / rate) / static_cast<double>(g->Step));
    g->PointsToRead = points > 0 ? static_cast<uint32_t>(std::min(points, 4294967295.0)) : 0;
    // Shift is the start of a lap, 0 for a plain read. The result is just a hint: ReadWindow
    // searches for the true record from it.
    const double first = std::nearbyint((Shift + StartTime - g->LargestOffset) / rate);
    g->FirstRecord = first > 0 ? static_cast<uint32_t>(std::min(first, 4294967295.0)) : 0;
  }
  return true;
}

// Reads group after group, point after point and, within a point, channel after channel. False
// comes back only when the progress handler asked to stop; the buffers are unbound by then and
// keep what was read.
bool TmdfSignalSet::ReadWindow(int32_t Points, double StartTime, double EndTime, const Lap& L) {
  const int lists = static_cast<int>(FGroupLists.size());
  for (int gi = 0; gi < lists; ++gi) {
    const std::vector<TmdfCN*> list = FGroupLists[gi];
    TmdfCG* g = list.front()->Group;
    if (g->RecordCount == 0) continue;
    double step = 1;
    int64_t first = g->FirstRecord;
    int64_t n = g->PointsToRead;
    if (Points != -1) {
      // Records are searched through the reader of the channels' file; a set made without a
      // reader still reads its channels.
      TmdfRoot* root = list.front()->Root;
      TMDFReader* reader = root != nullptr && root->Reader != nullptr ? root->Reader : Reader;
      if (!(g->Step > 0) || reader == nullptr) continue;
      // A cache that cannot hold the points yet will read them ahead: the threads that read
      // are called now, while the record searches below run.
      if (ReadAhead && list.front()->Root->Blocks().BlocksHeld() < static_cast<size_t>(Points))
        TmdfBlockCache::Expect(static_cast<size_t>(Points));
      // The searches read time values as well. With the buffers unbound these cannot end up among
      // the points, and BindBuffers(false) afterwards keeps what earlier groups stored.
      UnbindBuffers();
      const int64_t last = static_cast<int64_t>(g->RecordCount) - 1;
      // Starts two records early, and below ends two records late, so that the points reach a
      // little over both edges of the window. Both ends are then held inside the group.
      first = static_cast<int64_t>(reader->FindRecordByTime(
                  g, g->FirstRecord, L.Start + StartTime - g->LargestOffset)) -
              2;
      first = std::max<int64_t>(first, 0);
      // The record where the last point is expected: 250 points with Step 2 from record 0 give
      // 498. It starts the search for the end near its goal.
      const int64_t hint =
          RoundEven((static_cast<double>(g->PointsToRead) - 1) * static_cast<double>(g->Step)) +
          g->FirstRecord;
      int64_t end = static_cast<int64_t>(
                        reader->FindRecordByTime(g, hint, L.Start + EndTime - g->SmallestOffset)) +
                    2;
      end = std::min(end, last);
      BindBuffers(false);
      // The step follows from the records found and not from the estimate. Records 98 to 502 are
      // 405, so 100 points lie 4.05 records apart.
      step = static_cast<double>(end - first + 1) / Points;
      // Points for the time offsets, at most twice the count asked for.
      const double extra =
          std::floor(Points * (std::fabs(g->LargestOffset) + std::fabs(g->SmallestOffset)) /
                     (EndTime - StartTime));
      n = Points + static_cast<int64_t>(std::min(extra, static_cast<double>(Points)));
      // With 100 points, a window of 10 seconds and offsets of 0.5 and 0, n becomes 105, so the
      // buffers must grow. They are not made smaller again after the read.
      if (n > Capacity) SetPointBuffer(static_cast<int32_t>(n));
    }
    TmdfCN* time = g->TimeChannel;
    // A range read jumps from point to point: the blocks of the next points are read ahead in
    // batches, so that the jumps find them in memory.
    std::vector<int64_t> offsets;
    // A virtual time channel has no bytes in the record, so there is nothing to fetch for it.
    if (Points != -1 && ReadAhead)
      for (TmdfCN* c : list)
        if (c->DataType != mdtVirtualTime)
          offsets.push_back(c->AdditionalByteOffset + c->ByteOffset);
    // Without offsets the next batch is put at n, a point the loop does not reach, which turns
    // reading ahead off.
    int64_t readAhead = offsets.empty() ? n : 0;  // points before this one are read ahead
    std::vector<int64_t> positions;
    int64_t positionsFrom = 0;  // the point of positions[0]
    bool warm = false;          // the last read-ahead batch read blocks from the file
    for (int64_t j = 0; j < n; ++j) {
      if (OnReadProgress) {
        const double done = (static_cast<double>(j + 1) / n + gi) / lists;
        // Laps share the scale: halfway through the second of two laps, with one group, gives (0.5
        // + 1) * 100 / 2 = 75. A plain read has a negative Index and counts as lap 0.
        const int p = static_cast<int>(RoundEven((done + std::max(L.Index, 0)) * 100 / L.Count));
        bool stop = false;
        // The handler is called for each point so that it can stop the read at any time; -1 tells
        // it that the percentage has not changed.
        OnReadProgress(p == FLastProgress ? -1 : p, stop);
        FLastProgress = p;
        if (stop) {
          UnbindBuffers();
          return false;
        }
      }
      // Rounds from j anew each time, so errors do not add up: at a step of 4.05 from record 98,
      // point 1 is record 102 and point 20 is record 179.
      const int64_t r = RoundEven(j * step) + first;
      // The added points for offsets can run over the last record; the rest of the group is then
      // done.
      if (r >= static_cast<int64_t>(g->RecordCount)) break;
      if (j == readAhead) {
        positions.clear();
        for (int64_t k = j; k < n && k < j + kPointsReadAhead; ++k) {
          const int64_t rk = RoundEven(k * step) + first;
          if (rk >= static_cast<int64_t>(g->RecordCount)) break;
          // Uses the same rounding as the read itself; otherwise other records would be fetched
          // than are read.
          positions.push_back(g->RecordPosition(static_cast<uint32_t>(rk)));
        }
        positionsFrom = j;
        TmdfRoot* root = list.front()->Root;
        const uint64_t readsBefore = root->Blocks().FileReads();
        // The next batch begins at the first point whose blocks were not covered. That is at least
        // one point further, so the loop cannot stay at the same place.
        readAhead = j + static_cast<int64_t>(
                            root->PrefetchJumps(positions.data(), positions.size(), offsets));
        // Blocks just read (on other threads) are brought near; blocks the cache already held
        // were read here before and need no hint.
        warm = root->Blocks().FileReads() != readsBefore;
        // Gives the first points of a batch their hint at once; from then on each point read adds
        // the one eight places ahead. The limit at readAhead also keeps the index inside
        // positions.
        for (int64_t k = j; warm && k < j + kPointsWarmedAhead && k < readAhead; ++k)
          root->WarmJumps(positions[static_cast<size_t>(k - j)], offsets);
      }
      if (const int64_t w = j + kPointsWarmedAhead; warm && !offsets.empty() && w < readAhead)
        list.front()->Root->WarmJumps(positions[static_cast<size_t>(w - positionsFrom)], offsets);
      bool inLap = true;
      for (TmdfCN* c : list) {
        try {
          // A value that cannot be read, by result or by exception, is left out, and the other
          // channels of the record are still read.
          if (!c->SeekRecord(static_cast<uint32_t>(r)) || !c->ReadValue(false)) continue;
        } catch (const std::exception&) {
          Dv().Error("Reading data exception.");
          continue;
        }
        // The first channel of the list, normally the time channel, has just been read, so its
        // value is the time of this record and decides for the channels that follow. Without a
        // time channel the time is computed from the record number.
        if (L.Index >= 0 && c == list.front()) {
          const double t =
              time != nullptr ? static_cast<double>(time->CurrentValue) : r * g->SamplingRate;
          inLap = t >= L.Start && t <= L.End;
        }
        if (OnReadData && inLap) OnReadData(c, time, L.Index);
        // The handler has had the value, so its slot is given back for the next one. SlotGranted
        // makes sure that a value was really stored before the count goes down.
        if (ReadMethod == mdfrmEvents && c->SlotGranted && c->GetBuffer() != nullptr)
          --c->GetBuffer()->Count;
      }
    }
  }
  return true;
}

// Fills the buffers with about Points values per channel between two times, or with Points at -1
// reads EndTime records from record StartTime on. An empty or impossible range gives empty buffers
// and not the old values.
void TmdfSignalSet::ReadData(int32_t Points, double StartTime, double EndTime) {
  // PrepareGroups divides by the period, so it must not be zero.
  if (ShortestPeriod == 0) ShortestPeriod = 0.001;
  BindBuffers(true);
  // The comparisons are written with a negation so that NaN also counts as an empty range.
  const bool empty = Points == 0 || Points < -1 || (Points != -1 && !(EndTime > StartTime)) ||
                     (Points == -1 && !(EndTime >= 1));
  if (!empty) {
    // Tells a read handler, which gets just the channel, at which place in the set it stands.
    for (size_t i = 0; i < FEntries.size(); ++i)
      FEntries[i].Channel->SetIndex = static_cast<int32_t>(i);
    FLastProgress = -1;
    PrepareGroups(Points, StartTime, EndTime, 0);
    ReadWindow(Points, StartTime, EndTime, Lap{});
  }
  UnbindBuffers();
}

// Reads the same window once for each lap of the first file, with StartTime and EndTime counted
// from the start of the lap. The buffers are emptied before each lap, so afterwards they hold the
// last one; values of earlier laps reach the caller through OnReadData.
void TmdfSignalSet::ReadLapData(int32_t Points, double StartTime, double EndTime) {
  if (Roots.empty()) return;
  const TdvLaps laps = Roots.front()->Laps;
  if (ShortestPeriod == 0) ShortestPeriod = 0.001;
  FLastProgress = -1;
  for (size_t k = 0; k < laps.size(); ++k) {
    BindBuffers(true);
    const bool empty = Points <= 0 || !(EndTime > StartTime);
    bool go = true;
    if (!empty) {
      for (size_t i = 0; i < FEntries.size(); ++i)
        FEntries[i].Channel->SetIndex = static_cast<int32_t>(i);
      Lap lap;
      lap.Index = static_cast<int>(k);
      lap.Count = static_cast<int>(laps.size());
      // Lap times are in milliseconds and the read works in seconds: 61500 becomes 61.5.
      lap.Start = laps[k].StartTime / 1000.0;
      lap.End = laps[k].EndTime / 1000.0;
      PrepareGroups(Points, StartTime, EndTime, lap.Start);
      go = ReadWindow(Points, StartTime, EndTime, lap);
    }
    UnbindBuffers();
    if (!go) return;
  }
}

// ---------------------------------------------------------------------------------- merging

std::vector<TmdfCN*> TmdfSignalSet::DataChannelsNamed(const std::string& Name) const {
  std::vector<TmdfCN*> found;
  for (auto& e : FEntries)
    if (e.Channel->ChannelType == 0 && e.Channel->Name == Name) found.push_back(e.Channel);
  return found;
}

// Puts each data channel back to standing alone: included, without a following part and with all
// records of its own group. The merge methods build on this state, so it belongs before them.
void TmdfSignalSet::ResetMerge() {
  for (auto& e : FEntries) {
    TmdfCN* c = e.Channel;
    if (c->ChannelType != 0) continue;
    c->Root->FileOrderNumber = 0;
    c->NextPart = nullptr;
    c->Included = true;
    c->RecordCountToWrite = static_cast<int32_t>(c->Group->RecordCount);
  }
  FileOrder.clear();
}

void TmdfSignalSet::CollectDuplicateNames() {
  // Afterwards the list has one channel for each name that occurs at least twice, namely the first
  // in set order; it stands for the name and not for all its channels.
  DuplicateNames.clear();
  for (auto& e : FEntries) {
    TmdfCN* c = e.Channel;
    if (c->ChannelType != 0 || DataChannelsNamed(c->Name).size() < 2) continue;
    bool listed = false;
    for (TmdfCN* d : DuplicateNames) listed = listed || d->Name == c->Name;
    if (!listed) DuplicateNames.push_back(c);
  }
}

bool TmdfSignalSet::SameFormatOfName(const std::string& Name) const {
  const auto found = DataChannelsNamed(Name);
  for (TmdfCN* c : found)
    if (!c->SameFormat(found.front())) return false;
  return true;
}

void TmdfSignalSet::AddFile(TmdfRoot* Root) {
  if (std::find(FileOrder.begin(), FileOrder.end(), Root) == FileOrder.end())
    FileOrder.push_back(Root);
}

void TmdfSignalSet::CollectFilesOfName(const std::string& Name) {
  for (TmdfCN* c : DataChannelsNamed(Name)) AddFile(c->Root);
}

void TmdfSignalSet::KeepIncludedOfName(const std::string& Name) {
  for (int i = GetCount() - 1; i >= 0; --i) {
    TmdfCN* c = FEntries[i].Channel;
    if (c->ChannelType != 0 || c->Name != Name) continue;
    if (c->Included)
      AddFile(c->Root);
    else
      Delete(i);
  }
  // Comes after the deletions so that only the parts that stayed are counted.
  SumRecordCountsOfName(Name);
}

int64_t TmdfSignalSet::CountRecordsOfName(const std::string& Name) const {
  int64_t sum = 0;
  for (TmdfCN* c : DataChannelsNamed(Name)) sum += c->Group->RecordCount;
  return sum;
}

void TmdfSignalSet::SetRecordCountOfName(const std::string& Name, int64_t Count) {
  // RecordCountToWrite has 32 bits, so a larger sum is cut to the greatest value it can hold.
  for (TmdfCN* c : DataChannelsNamed(Name))
    c->RecordCountToWrite = static_cast<int32_t>(std::min<int64_t>(Count, INT32_MAX));
}

void TmdfSignalSet::SumRecordCountsOfName(const std::string& Name) {
  // Each part gets the total: parts with 1000 and 500 records both end up with 1500.
  SetRecordCountOfName(Name, CountRecordsOfName(Name));
}

void TmdfSignalSet::SortFilesByTime() {
  // One file without a recording time leaves the whole order as it was, since its place among the
  // others is not known.
  for (TmdfRoot* r : FileOrder)
    if (!r->HD || r->HD->RecordingTime == 0) return;
  std::stable_sort(FileOrder.begin(), FileOrder.end(), [](TmdfRoot* a, TmdfRoot* b) {
    return a->HD->RecordingTime < b->HD->RecordingTime;
  });
}

void TmdfSignalSet::ApplyFileOrder() {
  // ChainDuplicates sorts by this number, so any change to FileOrder has to be applied before the
  // parts are chained.
  for (size_t i = 0; i < FileOrder.size(); ++i)
    FileOrder[i]->FileOrderNumber = static_cast<int32_t>(i);
}

// Links the parts of each duplicate name in file order. Three parts from files 0, 1 and 2 become a
// chain in which the first points to the second, the second to the third and the third to nothing.
// Just the first stays included, and the others are reached through it.
void TmdfSignalSet::ChainDuplicates() {
  for (TmdfCN* d : DuplicateNames) {
    auto parts = DataChannelsNamed(d->Name);
    // The stable sort keeps set order for two parts from the same file, whose numbers are equal.
    std::stable_sort(parts.begin(), parts.end(), [](TmdfCN* a, TmdfCN* b) {
      return a->Root->FileOrderNumber < b->Root->FileOrderNumber;
    });
    for (size_t i = 0; i < parts.size(); ++i) {
      parts[i]->NextPart = i + 1 < parts.size() ? parts[i + 1] : nullptr;
      parts[i]->Included = i == 0;
    }
  }
}

bool TmdfSignalSet::RemoveByName(const std::string& Name) {
  for (int i = GetCount() - 1; i >= 0; --i) {
    TmdfCN* c = FEntries[i].Channel;
    if (c->ChannelType == 0 && c->Name == Name && !Delete(i)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------- value caches

namespace {

// Running value of a cache kind over the samples so far.
struct CacheAccumulator {
  int Kind = 4;
  // The extremes start at the far ends of the range so that the first sample replaces both.
  // Previous starts at 0, so the first sample's area is counted from time 0.
  double Sum = 0, Maximum = -1.7e308, Minimum = 1.7e308, Integral = 0, Previous = 0;
  int64_t Count = 0;
  // Updates all running values and returns the one for Kind. A value of 2 at time 1 followed by 4
  // at time 3 gives a mean of 3, a maximum of 4 and an integral of 2 * 1 + 4 * 2 = 10. Samples
  // must come in order of time, as the integral uses the distance to the one before.
  double Next(double Time, double Value) {
    ++Count;
    Sum += Value;
    Maximum = std::max(Maximum, Value);
    Minimum = std::min(Minimum, Value);
    Integral += Value * (Time - Previous);
    Previous = Time;
    switch (Kind) {
      case 0:
        return Sum / static_cast<double>(Count);
      case 1:
        return Maximum;
      case 2:
        return Minimum;
      case 3:
        return Integral;
      default:
        return Value;
    }
  }
};

double BufferValue(const TmdfBufferValues& B, int32_t I) {
  // The storage kind says which of the buffer's value arrays is filled, so it decides which getter
  // may be used.
  switch (B.StorageKind) {
    case 1:
      return static_cast<double>(B.GetPhysValue(I));
    case 3:
      return B.GetDoubleValue(I);
    default:
      return static_cast<double>(B.GetRawValue(I));
  }
}

// Writes the cache records of Channel; false when a write fails.
bool WriteCacheRecords(TMDFReader& Reader, TmdfCN* Channel, int Kind, TdvCacheFileProcessor& File) {
  // These types have no number to write. The cache file stays without records, which counts as
  // success.
  if (Channel->DataType == mdtString || Channel->DataType == mdtByteArray) return true;
  TmdfSignalSet set(&Reader);
  // Whatever the reader's read method, the cache pass reads into buffers of at least one point.
  set.ReadMethod = mdfrmBuffers;
  set.OnReadData = nullptr;
  set.SetPointBuffer(std::max<int32_t>(Reader.PointBuffer, 1));
  set.Add(Channel);
  TmdfBufferValues* values = set.FindBuffer(Channel);
  TmdfCN* timeChannel = Channel->Group->TimeChannel;
  TmdfBufferValues* times = timeChannel != nullptr ? set.FindBuffer(timeChannel) : nullptr;
  CacheAccumulator acc;
  acc.Kind = Kind;
  const uint32_t records = Channel->Group->RecordCount;
  for (uint32_t first = 0; first < records;) {
    // Reads by record number, as many as the buffers hold. With 6000 records and a capacity of
    // 2560 the reads start at 0, 2560 and 5120, and the last one brings 880.
    set.ReadData(-1, first, set.Capacity);
    const int32_t n = values->Count;
    // Nothing read means that first would not move on; without this the loop would not end.
    if (n <= 0) break;
    for (int32_t i = 0; i < n; ++i) {
      const double t = times != nullptr
                           ? times->GetDoubleValue(i)
                           : (static_cast<double>(first) + i) * Channel->Group->SamplingRate;
      const double v = acc.Next(t, BufferValue(*values, i));
      // Each record is the time in whole milliseconds, four bytes, followed by the value: 1.2346
      // seconds is written as 1235.
      const int32_t ms = static_cast<int32_t>(RoundEven(t * 1000));
      if (!File.Write(&ms, 4) || !File.WriteDouble(v)) return false;
    }
    // Goes on by the number of values stored, which may be less than was asked for.
    first += static_cast<uint32_t>(n);
  }
  return true;
}

}  // namespace

void TMDFReader::GetSignalCacheFiles(TmdfCN* Channel, int Kind,
                                     std::vector<std::string>& FileNames) {
  // Cleared first, so each early return below leaves the caller with an empty list.
  FileNames.clear();
  if (Channel == nullptr || Kind < 0 || Kind > 4) return;
  if (!Channel->CacheFilesOf(Kind).empty()) {
    FileNames = Channel->CacheFilesOf(Kind);
    return;
  }
  const std::string name = Dv().NewTempFileName(".ycf");
  TdvCacheFileProcessor file;
  file.SetBufferSize(0x100000);
  if (!file.CreateNewFile(name)) {
    Dv().Error("File named " + name + " cannot be created.");
    return;
  }
  bool ok = false;
  try {
    // Flush is part of the test because buffered bytes may fail to reach the disk only then. An
    // exception counts like a failed write.
    ok = WriteCacheRecords(*this, Channel, Kind, file) && file.Flush();
  } catch (const std::exception&) {
    ok = false;
  }
  // The file is closed on failure too, and before it is deleted, since an open file may refuse
  // deletion.
  if (!file.Close()) ok = false;
  if (!ok) {
    vcl::DeleteFile(name);
    Dv().Error("File named " + name + " cannot be written.");
    return;
  }
  // Just a complete file is remembered, and later requests for this kind get it without reading
  // again. After a failure the next request starts over.
  Channel->CacheFilesOf(Kind) = {name};
  FileNames = Channel->CacheFilesOf(Kind);
}

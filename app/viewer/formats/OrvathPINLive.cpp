// Live PIN channels (temporary files and in-memory rings) and PIN signal sets.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "viewer/formats/OrvathPIN.h"

namespace {

// Stores one length byte, then at most 255 characters, since a longer length would not fit the
// byte. A name of 300 characters goes out as 256 bytes and loses its last 45.
void PinLivePutText(std::vector<uint8_t>& Out, const std::string& Text) {
  const size_t n = std::min<size_t>(Text.size(), 255);
  Out.push_back(static_cast<uint8_t>(n));
  Out.insert(Out.end(), Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(n));
}

// Emits the bit pattern lowest byte first, whatever the byte order of the host. 1.0 becomes six
// zero bytes, then F0 and 3F.
void PinLivePutDouble(std::vector<uint8_t>& Out, double V) {
  uint64_t bits;
  std::memcpy(&bits, &V, sizeof bits);
  for (int i = 0; i < 8; ++i) Out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// Lowest byte first as well: 0x01020304 goes out as 04 03 02 01.
void PinLivePutLong(std::vector<uint8_t>& Out, uint32_t V) {
  for (int i = 0; i < 4; ++i) Out.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

}  // namespace

// ================================================================ TPinLiveStreamCache

TPinLiveStreamCache::TPinLiveStreamCache(TPinChannelLive* Live) : Live(Live) {
  // At least one slot, even without a reader or with a configured size of 0, because Add indexes
  // the rings without checking for an empty one. RawBytes stays empty until SizeRawRing or the
  // first Add.
  const size_t n = std::max<uint32_t>(Live->Reader ? Live->Reader->InitialLiveSamplesBuffer : 1, 1);
  Times.assign(n, 0);
  Values.assign(n, 0.0);
}

// Needs the final RawSize, so BeginFile calls it rather than the constructor. It also zeroes raw
// bytes kept so far.
void TPinLiveStreamCache::SizeRawRing() { RawBytes.assign(Times.size() * Live->RawSize, 0); }

void TPinLiveStreamCache::Add(uint32_t Time, const uint8_t* Raw, double Value) {
  // Everything runs in one thread: a set flag means Add was re-entered, and waiting would hang.
  if (Busy) {
    // The outer Add may have the rings half changed, so the sample is counted and dropped rather
    // than stored.
    ++Refused;
    return;
  }
  Busy = 1;
  const size_t rawSize = Live->RawSize;
  // Catches a RawSize that was set or changed after the raw ring was last sized.
  if (RawBytes.size() != Times.size() * rawSize) RawBytes.resize(Times.size() * rawSize, 0);
  int32_t length = static_cast<int32_t>(Times.size());
  // Newest starts at -1, so the first sample lands in slot 0; after the last slot it wraps to 0.
  Newest = Newest + 1 >= length ? 0 : Newest + 1;
  // The next slot still holds the oldest sample, so the ring is full. The first sample never gets
  // here, as Oldest is still -1.
  if (Newest == Oldest) {
    const uint32_t window = Live->Reader ? Live->Reader->InitialLiveTimeWindow : 0;
    const uint32_t step = Live->Reader ? Live->Reader->InitialLiveSamplesBuffer : 0;
    // A full ring grows only while its oldest sample lies inside the time window. With a window of
    // 10000 ms and an oldest time of 5000, a sample at 12000 makes it grow, while one at 15000
    // overwrites the oldest.
    if (Time - Times[static_cast<size_t>(Oldest)] < window && step > 0) {
      // Grow, moving the wrapped part 0 .. Newest - 1 behind the old end so the order stays.
      const int32_t L = length;
      length += static_cast<int32_t>(step);
      Times.resize(static_cast<size_t>(length), 0);
      Values.resize(static_cast<size_t>(length), 0.0);
      RawBytes.resize(static_cast<size_t>(length) * rawSize, 0);
      for (int32_t i = 0; i < Newest; ++i) {
        Times[static_cast<size_t>(L + i)] = Times[static_cast<size_t>(i)];
        Values[static_cast<size_t>(L + i)] = Values[static_cast<size_t>(i)];
        if (rawSize > 0)
          std::memcpy(&RawBytes[static_cast<size_t>(L + i) * rawSize],
                      &RawBytes[static_cast<size_t>(i) * rawSize], rawSize);
      }
      Newest += L;
    }
    Oldest = Oldest + 1 >= length ? 0 : Oldest + 1;
  }
  Times[static_cast<size_t>(Newest)] = Time;
  Values[static_cast<size_t>(Newest)] = Value;
  if (Raw && rawSize > 0)
    std::memcpy(&RawBytes[static_cast<size_t>(Newest) * rawSize], Raw, rawSize);
  // True only for the first sample; from then on Oldest is a valid slot.
  if (Oldest == -1) Oldest = 0;
  Busy = 0;
}

bool TPinLiveStreamCache::LastValueChanged() const {
  if (Newest < 0) return false;
  if (Newest == Oldest || Oldest < 0) return true;  // a single sample
  // With more than one sample, Newest at 0 means the ring has wrapped, so the previous value sits
  // in the last slot.
  const int32_t before = Newest == 0 ? static_cast<int32_t>(Values.size()) - 1 : Newest - 1;
  return Values[static_cast<size_t>(Newest)] != Values[static_cast<size_t>(before)];
}

// ================================================================ TPinChannelLive

TPinChannelLive::TPinChannelLive(TPinReader* Reader) : TPinCore(nullptr), Reader(Reader) {
  // AddSample writes the physical double into each record, so the header must announce it or the
  // records would be read with the wrong layout.
  HasPhysicalValue = 1;
  Processor.SetBufferSize(static_cast<int32_t>(std::max<uint32_t>(Reader->CacheSize, 64)));
  Stream = std::make_unique<TPinLiveStreamCache>(this);
}

TPinChannelLive::~TPinChannelLive() {
  // The root that reads this file goes first: closing it drops its channels from the sets and
  // frees them, so no clone is left with a LiveSource pointing at this object. Only then is the
  // temporary file deleted.
  const std::string name = GetFileName();
  if (!name.empty() && Reader) {
    if (TPinRoot* root = Reader->FindFile(name)) Reader->CloseRoot(root);
  }
  if (Processor.GetMode() != cfpNone) Processor.CloseAndDelete();
}

// Writes the file header and this channel's header, then leaves the file open for AddSample. Name,
// units, raw size and conversion must be set before, because they are copied into the header here.
// An already open file is left as it is and counts as success.
bool TPinChannelLive::BeginFile() {
  if (IsFileOpen()) return true;
  Stream->SizeRawRing();
  if (!Reader->WriteFileHeader(&Processor, FileText, FileValue)) return false;
  const int64_t headerStart = Processor.GetPosition();
  // Two bytes reserved for the header length, filled in once all is appended. The length includes
  // them: with empty name and units and no conversion entries it is 79.
  std::vector<uint8_t> h = {0, 0};
  PinLivePutText(h, Name);
  PinLivePutText(h, Units);
  h.push_back(DataType);
  h.push_back(HasPhysicalValue);
  PinLivePutLong(h, 0);
  PinLivePutLong(h, 0);
  // Remembers where the record count lies, so PatchRecordCount can overwrite it later. For the
  // name "Speed" and the unit "km/h" that is 23 bytes after headerStart. The count starts at 0,
  // which marks the file as live.
  FCountOffset = headerStart + static_cast<int64_t>(h.size());
  PinLivePutLong(h, 0);
  for (double v :
       {Minimum, Maximum, Sum, SumOfSquares, MinInterval, MaxInterval, SumOfSquaredIntervals})
    PinLivePutDouble(h, v);
  h.push_back(RawSize);
  h.push_back(BitPosition);
  h.push_back(BitLength);
  const TPinConversion& c = *Conversion;
  h.push_back(c.ConvType);
  // The stored entry count always matches the table written after it.
  auto count = [](size_t n) { return static_cast<uint8_t>(std::min<size_t>(n, 255)); };
  switch (c.ConvType) {
    case pctRational:
      h.push_back(count(c.Params.size()));
      for (size_t i = 0; i < count(c.Params.size()); ++i) PinLivePutDouble(h, c.Params[i]);
      break;
    case pctTable:
    case pctTableInterp:
      h.push_back(count(c.Table.size()));
      for (size_t i = 0; i < count(c.Table.size()); ++i) {
        PinLivePutDouble(h, c.Table[i].Raw);
        PinLivePutDouble(h, c.Table[i].Phys);
      }
      break;
    case pctValueText:
      h.push_back(count(c.Texts.size()));
      for (size_t i = 0; i < count(c.Texts.size()); ++i) {
        PinLivePutDouble(h, c.Texts[i].Value);
        PinLivePutText(h, c.Texts[i].Text);
      }
      break;
    case pctRangeText:
      h.push_back(count(c.Ranges.size()));
      for (size_t i = 0; i < count(c.Ranges.size()); ++i) {
        PinLivePutDouble(h, c.Ranges[i].Low);
        PinLivePutDouble(h, c.Ranges[i].High);
        PinLivePutText(h, c.Ranges[i].Text);
      }
      break;
    default:
      h.push_back(c.EntryCount);
  }
  // The length counts the bytes actually written, so a long name stays readable.
  h[0] = static_cast<uint8_t>(h.size() & 0xFF);
  h[1] = static_cast<uint8_t>(h.size() >> 8);
  // Four bytes of time, eight of value, then the raw bytes: a RawSize of 2 gives records of 14
  // bytes.
  RecordSize = 12 + RawSize;
  // The flush puts the header on disk before AddLiveChannel opens the file by name. If either step
  // fails, the temporary file is removed again.
  if (!Processor.Write(h.data(), static_cast<int32_t>(h.size())) || !Processor.Flush()) {
    Processor.CloseAndDelete();
    return false;
  }
  // Records start right behind the header; WriteFailed counts whole records from this position.
  FDataStart = Processor.GetPosition();
  FStopped = false;
  return true;
}

bool TPinChannelLive::FlushFile() {
  if (!IsFileOpen()) return false;
  if (Processor.Flush()) return true;
  // No new sample is on offer here, so only records already counted can be lost.
  WriteFailed(0);
  return false;
}

bool TPinChannelLive::PatchRecordCount(uint32_t Count) {
  // Seeks take 32-bit offsets: a file past them keeps its header.
  const int64_t end = Processor.GetPosition();
  if (end > INT32_MAX) return false;
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(Count >> (8 * i));
  // Overwrites the count in place and returns to the old end, so the next record is appended
  // instead of landing in the header.
  const bool ok = Processor.Seek(static_cast<int32_t>(FCountOffset), true) &&
                  Processor.Write(bytes, 4) && Processor.Seek(static_cast<int32_t>(end), true);
  // The file size the processor keeps follows the flush at the end again.
  return Processor.Flush() && ok;
}

bool TPinChannelLive::StopFile() {
  // Flushes first, so the count written next covers only records that reached the disk; a failed
  // flush may have lowered RecordCount.
  if (!FlushFile()) return false;
  FStopped = PatchRecordCount(RecordCount);
  return FStopped;
}

void TPinChannelLive::WriteFailed(uint32_t Offered) {
  // The file took fewer bytes than it was given: what it holds of whole records stays, the
  // rest (held in the buffer, or cut) is lost, and the next record follows the last whole one.
  std::error_code ec;
  const auto size = std::filesystem::file_size(GetFileName(), ec);
  // Only whole records count. With FDataStart 100, records of 14 bytes and a size of 150, three
  // are kept and the 8 bytes after them are cut off below.
  const int64_t inFile = ec || static_cast<int64_t>(size) < FDataStart
                             ? 0
                             : (static_cast<int64_t>(size) - FDataStart) / RecordSize;
  const uint32_t kept = static_cast<uint32_t>(std::min<int64_t>(inFile, RecordCount));
  // Offered is the sample being written, not yet in RecordCount. With 10 records counted, 3 kept
  // and 1 offered, 8 are lost.
  LostCount += RecordCount - kept + Offered;
  RecordCount = kept;
  const int64_t end = FDataStart + static_cast<int64_t>(kept) * RecordSize;
  if (end <= INT32_MAX) Processor.Seek(static_cast<int32_t>(end), true);
  std::filesystem::resize_file(GetFileName(), static_cast<uintmax_t>(end), ec);
  // The flag is never reset, so a channel shows one message and later losses only raise LostCount.
  if (FLossReported) return;
  FLossReported = true;
  vcl::MessageDlg("Disk full: samples of \"" + Name + "\" cannot be written and are lost.",
                  vcl::mtError, {vcl::mbOK}, 0);
}

void TPinChannelLive::AddSample(uint32_t Time, const uint8_t* Raw, double Value) {
  if (!IsFileOpen()) return;
  // Keeps record times ascending, which a search by time relies on; equal times pass. The count is
  // tested first because LastTime starts at its highest value, which would reject the first
  // sample.
  if (RecordCount > 0 && Time < LastTime) return;
  // Time, value and raw bytes, built on the stack: records are at most 12 + 255 bytes.
  uint8_t rec[12 + 255];
  // Record layout: time at offset 0, value at 4, raw bytes from 12, or zeros when Raw is null.
  for (int i = 0; i < 4; ++i) rec[i] = static_cast<uint8_t>(Time >> (8 * i));
  uint64_t bits;
  std::memcpy(&bits, &Value, sizeof bits);
  for (int i = 0; i < 8; ++i) rec[4 + i] = static_cast<uint8_t>(bits >> (8 * i));
  if (Raw)
    std::memcpy(rec + 12, Raw, RawSize);
  else
    std::memset(rec + 12, 0, RawSize);
  // A stopped file is live again from its next record on.
  if (FStopped) FStopped = !PatchRecordCount(0);
  if (Processor.Write(rec, 12 + RawSize))
    ++RecordCount;
  else
    WriteFailed(1);
  // Must precede SyncLiveStart below, which hands this time to the clones as their start.
  LastTime = Time;
  // NaN means no limits are known yet, so the value becomes both minimum and maximum.
  if (std::isnan(Minimum)) {
    Minimum = Maximum = Value;
    Reader->SyncLiveStart(GetFileName());
  } else if (Value < Minimum) {
    Minimum = Value;
  } else if (Value > Maximum) {
    Maximum = Value;
  }
  Stream->Add(Time, Raw, Value);
  // Called last, so a handler finds the count, limits and ring already updated.
  if (OnLiveSample) OnLiveSample(Time, Value);
}

// ================================================================ TPinSignalSet

TPinSignalSet::TPinSignalSet(TPinReader* Reader) : Reader(Reader) {
  if (Reader) Reader->RegisterSet(this);
}

TPinSignalSet::~TPinSignalSet() {
  // Runs while the event is still assigned, so custom data of the remaining entries can be
  // released.
  Clear();
  if (Reader) Reader->UnregisterSet(this);
}

int TPinSignalSet::IndexOf(const TPinChannel* Signal) const {
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].Signal == Signal) return static_cast<int>(i);
  return -1;
}

// Returns the new index, or -1 for null or a signal already in the set. The set does not own the
// channel: removing an entry never frees it.
int TPinSignalSet::Add(TPinChannel* Signal) {
  if (Signal == nullptr || Contains(Signal)) return -1;
  FEntries.push_back({Signal, nullptr});
  if (Signal->Root && std::find(Roots.begin(), Roots.end(), Signal->Root) == Roots.end())
    Roots.push_back(Signal->Root);
  return static_cast<int>(FEntries.size()) - 1;
}

void TPinSignalSet::Clear() {
  // The event also gets null for entries whose data was never set, since Add starts them with
  // null.
  if (OnCustomBeforeDelete)
    for (auto& e : FEntries) OnCustomBeforeDelete(e.Data);
  FEntries.clear();
}

bool TPinSignalSet::Delete(int Index) {
  if (Index < 0 || Index >= GetCount()) return false;
  if (OnCustomBeforeDelete) OnCustomBeforeDelete(FEntries[static_cast<size_t>(Index)].Data);
  FEntries.erase(FEntries.begin() + Index);
  return true;
}

// An unknown signal gives index -1, which Delete refuses with false.
bool TPinSignalSet::Remove(TPinChannel* Signal) { return Delete(IndexOf(Signal)); }

void* TPinSignalSet::FindCustomData(const TPinChannel* Signal) const {
  const int i = IndexOf(Signal);
  return i < 0 ? nullptr : FEntries[static_cast<size_t>(i)].Data;
}

bool TPinSignalSet::SetCustomData(int Index, void* Data) {
  if (Index < 0 || Index >= GetCount()) return false;
  // The former pointer is replaced without firing OnCustomBeforeDelete.
  FEntries[static_cast<size_t>(Index)].Data = Data;
  return true;
}

// Ignores letter case and keeps the order of equal names. Indices obtained earlier may point to
// other entries afterwards.
void TPinSignalSet::SortByName() {
  std::stable_sort(FEntries.begin(), FEntries.end(), [](const Entry& a, const Entry& b) {
    return vcl::CompareText(a.Signal->Name, b.Signal->Name) < 0;
  });
}

void TPinSignalSet::ForgetRoot(TPinRoot* Root) {
  // Runs backwards because Delete shifts the later entries down.
  for (int i = GetCount() - 1; i >= 0; --i)
    if (FEntries[static_cast<size_t>(i)].Signal->Root == Root) Delete(i);
  Roots.erase(std::remove(Roots.begin(), Roots.end(), Root), Roots.end());
}

double TPinSignalSet::GetMaxDuration() const {
  if (FEntries.empty()) return 0;
  // The live span only counts when it ends after the time base; otherwise the difference
  // would wrap around.
  if (TimeBase != 0xFFFFFFFFu && LiveEndTime != 0xFFFFFFFFu && HasLiveChannels() &&
      LiveEndTime >= TimeBase)
    return (LiveEndTime - TimeBase) / 1000.0;
  uint32_t minStart = 0xFFFFFFFFu;
  for (auto& e : FEntries) minStart = std::min(minStart, e.Signal->StartTime);
  double best = 0;
  for (auto& e : FEntries) {
    const TPinChannel* c = e.Signal;
    // Loaded samples give their last time in seconds. Otherwise the end time counts from the
    // earliest start in the set: starts of 2000 and 5000 with an end of 9000 give 7 s. The
    // subtraction is done in double, so an end before that start turns negative and loses to 0.
    const double d = c->SampleCount > 0 ? c->Samples[static_cast<size_t>(c->SampleCount - 1)].Time
                                        : (static_cast<double>(c->EndTime) - minStart) / 1000.0;
    best = std::max(best, d);
  }
  return best;
}

void TPinSignalSet::RefreshLive(TPinChannel* Channel) {
  TPinChannelLive* live = Channel->LiveSource;
  // The entry has no start record yet, so there is no live range to update.
  if (Channel->FirstRecord < 0) return;
  Channel->LastRecord = std::max<int64_t>(0, static_cast<int64_t>(live->RecordCount) - 1);
  // A live channel without a sample has no end time yet.
  if (live->LastTime != 0xFFFFFFFFu) Channel->EndTime = live->LastTime;
  // The set reads the samples back from the file, so buffered records must be on disk before
  // ReadData goes on.
  live->FlushFile();
  LiveEndTime = std::max(LiveEndTime, Channel->EndTime);
  // Counts only the entry's own range: a first record of 40 and a last of 49 give 10.
  Channel->RecordCount =
      static_cast<uint32_t>(std::max<int64_t>(0, Channel->LastRecord - Channel->FirstRecord + 1));
}

void TPinSignalSet::ReadData(int32_t Points, double StartTime, double EndTime) {
  for (int i = 0; i < GetCount(); ++i) {
    TPinChannel* c = GetSignal(i);
    // Only an online set follows the growing files; after switching off, the ranges fixed by
    // SetOnlineMode stay.
    if (Online && c->LiveSource) RefreshLive(c);
    c->ReadData(this, i, StartTime, EndTime, Points);
  }
  // SetOnlineMode requests the full pass; it holds for every channel of one ReadData and ends
  // here.
  FullPass = false;
}

int TPinSignalSet::IndexOfLiveChannel(const TPinChannelLive* Live) const {
  if (Live == nullptr) return -1;
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].Signal->LiveSource == Live) return static_cast<int>(i);
  return -1;
}

bool TPinSignalSet::HasLiveChannels() const {
  return std::any_of(FEntries.begin(), FEntries.end(),
                     [](const Entry& e) { return e.Signal->LiveSource != nullptr; });
}

int TPinSignalSet::AddLiveChannel(TPinChannelLive* Live) {
  if (Live == nullptr || Reader == nullptr) return -1;
  const int found = IndexOfLiveChannel(Live);
  if (found >= 0) return found;
  // LoadFile reads the file from disk, so it must hold what was buffered.
  Live->FlushFile();
  TPinRoot* root = Reader->LoadFile(Live->GetFileName());
  if (root == nullptr || root->Channels.empty()) return -1;
  // The set gets a clone, leaving the root's own first channel without a live source or a changed
  // range.
  TPinChannel* clone = root->Channels.front()->Clone();
  clone->LiveSource = Live;
  // Added while live: the entry starts where a switch-on would have started it.
  if (Online) clone->FirstRecord = Live->RecordCount;
  return Add(clone);
}

// Switching on only marks where each live entry starts. Switching off stops the files, finds the
// common time base, fixes each entry's record range and requests a full pass.
void TPinSignalSet::SetOnlineMode(bool Value) {
  if (Value == Online) return;
  Online = Value;
  if (Value) {
    // Records count from 0, so with 50 already written the entry starts at record 50, the next
    // sample. Entries that already have a start keep it.
    for (auto& e : FEntries)
      if (e.Signal->LiveSource && e.Signal->FirstRecord < 0)
        e.Signal->FirstRecord = e.Signal->LiveSource->RecordCount;
    return;
  }
  // The live files stop with the display: their headers take the record counts.
  for (auto& e : FEntries)
    if (e.Signal->LiveSource) e.Signal->LiveSource->StopFile();
  // A base found earlier stays in force until ClearLiveData resets it, so repeated switching does
  // not move the time axis.
  if (TimeBase == 0xFFFFFFFFu) {
    for (auto& e : FEntries) {
      TPinChannel* c = e.Signal;
      TPinChannelLive* live = c->LiveSource;
      // Nothing was recorded since this entry's start, so it has no first time to offer.
      if (!live || c->FirstRecord == -1 ||
          c->FirstRecord >= static_cast<int64_t>(live->RecordCount))
        continue;
      live->FlushFile();
      c->LastRecord = std::max<int64_t>(c->LastRecord, static_cast<int64_t>(live->RecordCount) - 1);
      c->BeginRead();
      double t = 0;
      // The first record is read with no offset, because the base must come from the time as
      // stored; the old offset is put back afterwards.
      const uint32_t savedOffset = c->TimeOffset;
      c->TimeOffset = 0;
      const bool ok = c->ReadNextRecord(t);
      c->TimeOffset = savedOffset;
      if (ok) {
        c->StartTime = c->RecordTime();
        // The earliest start wins: 5200 and 5000 give a base of 5000.
        if (c->StartTime < TimeBase) TimeBase = c->StartTime;
      }
      // Undoes the probe, so no read position is left behind.
      c->CurrentRecord = -1;
    }
  }
  // No entry delivered a first record, so there is no range to fix and no full pass to request.
  if (TimeBase == 0xFFFFFFFFu) return;
  for (auto& e : FEntries) {
    TPinChannel* c = e.Signal;
    TPinChannelLive* live = c->LiveSource;
    if (!live || c->FirstRecord == -1) continue;
    // One offset for all live entries keeps their times in step with each other.
    c->TimeOffset = TimeBase;
    c->LastRecord = std::max<int64_t>(0, static_cast<int64_t>(live->RecordCount) - 1);
    if (live->LastTime != 0xFFFFFFFFu) c->EndTime = live->LastTime;
    live->FlushFile();
    // The file may hold fewer records than counted. With 45 whole records and a range of 40 to 49,
    // the last becomes 44 and the count 5.
    const int64_t whole = c->RecordsInFile();
    if (whole > 0 && c->FirstRecord < whole) {
      c->LastRecord = std::min(c->LastRecord, whole - 1);
      c->RecordCount =
          static_cast<uint32_t>(std::max<int64_t>(0, c->LastRecord - c->FirstRecord + 1));
      LiveEndTime = std::max(LiveEndTime, c->EndTime);
    } else {
      // Back to not started, so the next switch-on gives the entry a new start.
      c->FirstRecord = -1;
      c->RecordCount = 0;
    }
  }
  FullPass = true;
}

void TPinSignalSet::ClearLiveData() {
  // Forgets base and ranges, so the next recording starts afresh. Loaded samples stay until
  // ClearAllSamples.
  TimeBase = 0xFFFFFFFFu;
  LiveEndTime = 0;
  for (auto& e : FEntries) {
    TPinChannel* c = e.Signal;
    if (!c->LiveSource) continue;
    c->FirstRecord = c->LastRecord = -1;
    c->RecordCount = 0;
    c->StartTime = c->EndTime = 0;
    c->Minimum = c->Maximum = PinNaN();
  }
}

void TPinSignalSet::ClearAllSamples() {
  for (auto& e : FEntries) e.Signal->ClearSamples();
}

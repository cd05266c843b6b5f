// The side files of a recording's reader: the data-block index (.yif), the tab statistics (.yts)
// and their registry indexes.map in the index folder. All numbers are host (little-endian) order.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vcl/SysUtils.h"
#include "win/files.h"
#include "viewer/recording/CUnitDVFileManipulator.h"
#include "viewer/recording/CUnitYVDReader.h"

using namespace yvd;

namespace {

void Error(const std::string& s) { ReportError(s); }

// The field takes MaxLength + 1 bytes: a length byte, then the text, cut at MaxLength. Bytes after
// the text are not written, so the caller clears the field first.
void PutShortString(uint8_t* Out, size_t MaxLength, const std::string& S) {
  const size_t n = std::min(MaxLength, S.size());
  Out[0] = static_cast<uint8_t>(n);
  std::memcpy(Out + 1, S.data(), n);
}
// The stored length is limited to the field, so a damaged length byte cannot make the copy run
// into the next field.
std::string GetShortString(const uint8_t* In, size_t MaxLength) {
  const size_t n = std::min<size_t>(In[0], MaxLength);
  return std::string(reinterpret_cast<const char*>(In) + 1, n);
}

constexpr int kMapTries = 1000;  // every 1 ms, up to one second
// A .yif entry: 2 bytes tab number, 3 bytes block number within the tab, 4 bytes time stamp.
constexpr int64_t kEntrySize = 9;

}  // namespace

// Out needs kIndexMapEntrySize bytes. Each text field is one byte longer than its maximum, which
// gives the offsets: 268 + 51 = 319 for the index file's age. The clearing keeps stale bytes out
// of the unused tails.
void EncodeIndexMapEntry(const TYvdIndexCollection& e, uint8_t* Out) {
  std::memset(Out, 0, kIndexMapEntrySize);
  PutShortString(Out, 255, e.DataFileName);
  std::memcpy(Out + 256, &e.DataFileSize, 8);
  std::memcpy(Out + 264, &e.DataFileAge, 4);
  PutShortString(Out + 268, 50, e.IndexFileName);
  std::memcpy(Out + 319, &e.IndexFileAge, 4);
  PutShortString(Out + 323, 50, e.TabInfoFileName);
}

// Reads the offsets EncodeIndexMapEntry writes; a change to one layout must be made in both.
TYvdIndexCollection DecodeIndexMapEntry(const uint8_t* In) {
  TYvdIndexCollection e;
  e.DataFileName = GetShortString(In, 255);
  std::memcpy(&e.DataFileSize, In + 256, 8);
  std::memcpy(&e.DataFileAge, In + 264, 4);
  e.IndexFileName = GetShortString(In + 268, 50);
  std::memcpy(&e.IndexFileAge, In + 319, 4);
  e.TabInfoFileName = GetShortString(In + 323, 50);
  return e;
}

// ---------------------------------------------------------------- .yif

bool TYVDReader::AppendIndexEntry(TyvdRoot* Root, const uint8_t* Bytes, int Count) {
  auto& cache = Root->IndexWriteCache;
  // Flushes before the cache would outgrow its limit; the floor of 9 leaves room for one entry
  // even with a tiny CacheSize. When the flush fails, the new bytes are not taken in.
  if (cache.size() + static_cast<size_t>(Count) > std::max<size_t>(CacheSize, 9) &&
      !FlushIndexEntries(Root))
    return false;
  cache.insert(cache.end(), Bytes, Bytes + Count);
  return true;
}

bool TYVDReader::FlushIndexEntries(TyvdRoot* Root) {
  auto& cache = Root->IndexWriteCache;
  if (cache.empty()) return true;
  const bool ok =
      Root->IndexWriteHandle != vcl::INVALID_HANDLE_VALUE &&
      vcl::FileWrite(Root->IndexWriteHandle, cache.data(), static_cast<int64_t>(cache.size())) ==
          static_cast<int64_t>(cache.size());
  // Emptied after a failed write as well, so a false result means these entries are gone and the
  // flush cannot simply be repeated.
  cache.clear();
  return ok;
}

// Does not flush: entries still in the write cache are dropped, so FlushIndexEntries has to run
// first when they matter. The file name is cleared too, and RegisterIndex needs it.
void TYVDReader::CloseIndexFile(TyvdRoot* Root) {
  if (Root->IndexReadHandle != vcl::INVALID_HANDLE_VALUE) vcl::FileClose(Root->IndexReadHandle);
  if (Root->IndexWriteHandle != vcl::INVALID_HANDLE_VALUE) vcl::FileClose(Root->IndexWriteHandle);
  Root->IndexReadHandle = Root->IndexWriteHandle = vcl::INVALID_HANDLE_VALUE;
  Root->IndexWriteCache.clear();
  Root->IndexSize = Root->IndexEntryCount = 0;
  Root->IndexFileName.clear();
}

bool TYVDReader::ReadIndexEntry(TyvdRoot* Root, int64_t Entry, uint16_t& Tab, uint32_t& Block,
                                uint32_t& Time) {
  // The range check relies on IndexEntryCount, which OpenIndexFile sets. The output arguments are
  // assigned only when the whole entry was read.
  if (Entry < 0 || Entry >= Root->IndexEntryCount ||
      Root->IndexReadHandle == vcl::INVALID_HANDLE_VALUE)
    return false;
  uint8_t e[kEntrySize];
  if (vcl::FileSeek(Root->IndexReadHandle, Entry * kEntrySize, 0) < 0 ||
      vcl::FileRead(Root->IndexReadHandle, e, kEntrySize) != kEntrySize)
    return false;
  Tab = LE16(e);
  Block = e[2] | (static_cast<uint32_t>(e[3]) << 8) | (static_cast<uint32_t>(e[4]) << 16);
  Time = LE32(e + 5);
  return true;
}

// Rebuilds the tab list from the index, then fetches each tab's start from the recording itself.
// After a failure the read handle may still be open; CloseIndexFile releases it.
bool TYVDReader::OpenIndexFile(TyvdRoot* Root) {
  if (Root->IndexFileName.empty() || !vcl::FileExists(Root->IndexFileName)) {
    Error(msg::IndexMissing);
    return false;
  }
  try {
    Root->IndexReadHandle =
        vcl::FileOpen(Root->IndexFileName, vcl::fmOpenRead | vcl::fmShareDenyNone);
    if (Root->IndexReadHandle == vcl::INVALID_HANDLE_VALUE) {
      Error(msg::IndexOpen);
      return false;
    }
    Root->IndexSize = vcl::FileSeek(Root->IndexReadHandle, 0, 2);
    // The division drops an incomplete entry at the end of the file.
    Root->IndexEntryCount = Root->IndexSize / kEntrySize;
    Root->Tabs.clear();
    // Tab numbers run 0, 1, 2, ... through the index; a wrapped or damaged index ends the list.
    for (uint32_t k = 0; k <= 0xFFFF; ++k) {
      // The counter is wider than the 16-bit tab number so that the loop can end after 65535.
      // Demanding rising first entries keeps every tab's range non-empty.
      const int64_t first = FindFirstEntryOfTab(Root, static_cast<uint16_t>(k));
      if (first < 0 || (!Root->Tabs.empty() && first <= Root->Tabs.back().FirstEntry)) break;
      TyvdTab t;
      t.FirstEntry = first;
      Root->Tabs.push_back(t);
    }
    const int64_t header = Root->GetHeaderSize();
    for (size_t i = 0; i < Root->Tabs.size(); ++i) {
      TyvdTab& t = Root->Tabs[i];
      t.Laps.clear();
      t.Marker = -1;
      t.TempFileName.clear();
      // A tab ends just before the next one starts: with first entries 0 and 40 in an index of
      // 100, the last entries are 39 and 99.
      t.LastEntry =
          i + 1 < Root->Tabs.size() ? Root->Tabs[i + 1].FirstEntry - 1 : Root->IndexEntryCount - 1;
      // Bytes 1 to 8 of the tab's first block are the header fields and slot 0 follows at byte 9,
      // so one read gets both. Index entry n stands for data block n, hence the position.
      uint8_t head[8 + 14] = {};
      ReadAt(Root, head, sizeof head, header + t.FirstEntry * kBlockSize + 1);
      if (!DecodeTabHeader(head, t.StartDateTime)) t.StartDateTime = vcl::Now();
      // The stamp is converted in place before it is copied, since FirstTimeStamp is compared with
      // the index's host-order times.
      ConvertTimeStamp(head + 8 + 2);
      std::memcpy(&t.FirstTimeStamp, head + 8 + 2, 4);
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Binary search, which needs tab numbers that never fall along the index. Any hit is enough,
// because its block number is its distance from the tab's start: entry 57 holding block 17 gives
// 40. A distance reaching before entry 0 yields -1.
int64_t TYVDReader::FindFirstEntryOfTab(TyvdRoot* Root, uint16_t Tab) {
  int64_t low = 0, high = Root->IndexEntryCount - 1;
  while (low <= high) {
    const int64_t middle = (low + high) / 2;
    uint16_t tab;
    uint32_t block, time;
    if (!ReadIndexEntry(Root, middle, tab, block, time)) return -1;
    if (tab == Tab) {
      const int64_t first = middle - static_cast<int64_t>(block);
      return first >= 0 ? first : -1;
    }
    if (tab < Tab)
      low = middle + 1;
    else
      high = middle - 1;
  }
  return -1;
}

// Mind the argument order: Last comes before First, and -1 for either picks a default from the
// tab. Times must rise within the range.
int64_t TYVDReader::FindMessageByTime(TyvdRoot* Root, int Tab, int64_t Last, int64_t First,
                                      double TimeSeconds) {
  if (Tab < 0 || Tab >= static_cast<int>(Root->Tabs.size())) return -1;
  const TyvdTab& t = Root->Tabs[static_cast<size_t>(Tab)];
  if (First == -1) First = t.FirstEntry;
  if (Last == -1) Last = t.LastEntry >= 0 ? t.LastEntry - 1 : Root->IndexEntryCount - 1;
  if (Last < First) return -1;
  const int64_t target = static_cast<int64_t>(TimeSeconds * 1000);
  int64_t middle = First;
  while (First <= Last) {
    middle = (First + Last) / 2;
    uint16_t tab;
    uint32_t block, time;
    if (!ReadIndexEntry(Root, middle, tab, block, time)) return -1;
    // Subtracted in 64 bits, so a stamp before the tab's first one becomes negative instead of
    // wrapping to a huge value.
    const int64_t rel = static_cast<int64_t>(time) - t.FirstTimeStamp;
    if (rel == target) return middle;
    if (rel < target) {
      if (middle == Last) break;
      First = middle + 1;
    } else {
      if (middle == First) break;
      Last = middle - 1;
    }
  }
  // Without an exact match the last entry probed is returned, which may lie on either side of the
  // target. With relative times 0, 100, 200, 300, a target of 50 gives the entry at 0, but 150
  // gives the one at 200.
  return middle;
}

// ---------------------------------------------------------------- .yts and registration

void TYVDReader::LoadSignalTabInfo(TyvdRoot* Root) {
  // Uses the registered statistics file when there is one that can be read; otherwise the
  // statistics are built anew from the recording.
  Root->TabInfoFileName = FindTabInfoFile(Root);
  if (Root->TabInfoFileName.empty() || !ReadSignalTabInfoFile(*Root, Root->TabInfoFileName)) {
    Root->BuildSignalTabInfo();
    return;
  }
  Root->UpdateTabDurations();
}

void TYVDReader::RegisterIndex(TyvdRoot* Root) {
  // Comes first because it settles TabInfoFileName, which goes into the new entry, and because it
  // reloads the map itself.
  LoadSignalTabInfo(Root);
  LoadIndexMap();
  ValidateIndexMap();
  TYvdIndexCollection e;
  e.DataFileName = vcl::ExtractFileName(Root->WorkingFileName);
  e.DataFileSize = Root->WorkingFileSize;
  e.DataFileAge = vcl::FileAge(Root->WorkingFileName);
  // Cut to the 50 characters the map entry can hold, so the comparisons below see the name as it
  // will be read back.
  e.IndexFileName = vcl::ExtractFileName(Root->IndexFileName).substr(0, 50);
  // The index file must be completely written by now: ValidateIndexMap later drops the entry if
  // the file's age differs from this one.
  e.IndexFileAge = vcl::FileAge(Root->IndexFileName);
  e.TabInfoFileName = vcl::ExtractFileName(Root->TabInfoFileName).substr(0, 50);
  // One entry per recording: an entry of the same recording is replaced, and side files it names
  // that the new entry does not are deleted.
  const std::string folder = GetIndexFolder();
  // Runs backwards so that erasing an entry does not shift those still to be visited.
  for (size_t i = FIndexMap.size(); i-- > 0;) {
    const auto& old = FIndexMap[i];
    if (Lower(old.DataFileName) != Lower(e.DataFileName) || old.DataFileSize != e.DataFileSize ||
        old.DataFileAge != e.DataFileAge)
      continue;
    for (const std::string& f : {old.IndexFileName, old.TabInfoFileName})
      if (!f.empty() && Lower(f) != Lower(e.IndexFileName) && Lower(f) != Lower(e.TabInfoFileName))
        vcl::DeleteFile(folder + f);
    FIndexMap.erase(FIndexMap.begin() + static_cast<std::ptrdiff_t>(i));
  }
  FIndexMap.push_back(e);
  SaveIndexMap();
}

namespace {
// Name, size and age must all match, so a recording changed since registration finds nothing. The
// pointer is into Map and lasts only until the map changes.
const TYvdIndexCollection* FindEntry(const std::vector<TYvdIndexCollection>& Map,
                                     const TyvdRoot& Root) {
  const std::string name = Lower(vcl::ExtractFileName(Root.WorkingFileName));
  const int32_t age = vcl::FileAge(Root.WorkingFileName);
  for (const auto& e : Map)
    if (Lower(e.DataFileName) == name && e.DataFileSize == Root.WorkingFileSize &&
        e.DataFileAge == age)
      return &e;
  return nullptr;
}
}  // namespace

std::string TYVDReader::FindIndexFile(TyvdRoot* Root) {
  LoadIndexMap();
  ValidateIndexMap();
  // Writes the map back so that entries the validation dropped disappear from the file too.
  SaveIndexMap();
  const TYvdIndexCollection* e = FindEntry(FIndexMap, *Root);
  return e ? GetIndexFolder() + e->IndexFileName : "";
}

std::string TYVDReader::FindTabInfoFile(TyvdRoot* Root) {
  LoadIndexMap();
  ValidateIndexMap();
  SaveIndexMap();
  const TYvdIndexCollection* e = FindEntry(FIndexMap, *Root);
  // The name is checked because an entry may lack statistics, and the bare folder path would look
  // like a result. FindIndexFile needs no such check: validation removes entries without an index
  // name.
  return e && !e->TabInfoFileName.empty() ? GetIndexFolder() + e->TabInfoFileName : "";
}

void TYVDReader::ValidateIndexMap() {
  const std::string folder = GetIndexFolder();
  for (size_t i = FIndexMap.size(); i-- > 0;) {
    const auto& e = FIndexMap[i];
    const std::string index = e.IndexFileName.empty() ? "" : folder + e.IndexFileName;
    // An entry survives only while its index file exists with the recorded age; -1 marks a size or
    // age that could not be determined.
    const bool keep = !e.DataFileName.empty() && !e.IndexFileName.empty() && e.DataFileSize != -1 &&
                      e.DataFileAge != -1 && e.IndexFileAge != -1 && vcl::FileExists(index) &&
                      vcl::FileAge(index) == e.IndexFileAge;
    if (keep) continue;
    if (!index.empty() && vcl::FileExists(index)) vcl::DeleteFile(index);
    FIndexMap.erase(FIndexMap.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void TYVDReader::ForgetIndex(const std::string& FileName) {
  LoadIndexMap();
  const std::string name = Lower(vcl::ExtractFileName(FileName));
  const std::string folder = GetIndexFolder();
  for (size_t i = FIndexMap.size(); i-- > 0;) {
    // Matches by name alone, unlike FindEntry, so entries for every size and age of that file name
    // go, together with their side files.
    if (Lower(FIndexMap[i].DataFileName) != name) continue;
    for (const std::string& f : {FIndexMap[i].IndexFileName, FIndexMap[i].TabInfoFileName})
      if (!f.empty() && vcl::FileExists(folder + f)) vcl::DeleteFile(folder + f);
    FIndexMap.erase(FIndexMap.begin() + static_cast<std::ptrdiff_t>(i));
  }
  SaveIndexMap();
}

void TYVDReader::LoadIndexMap() {
  FIndexMap.clear();
  const std::string name = GetIndexFolder() + "indexes.map";
  if (!vcl::FileExists(name)) return;
  const int fd = win::OpenFileSharedRetry(name.c_str(), win::GENERIC_READ, win::kShareDenyWrite,
                                          win::OPEN_EXISTING, kMapTries, 1);
  if (fd < 0) return;
  const int64_t size = vcl::FileSeek(fd, 0, 2);
  vcl::FileSeek(fd, 0, 0);
  // Only whole entries count. If the file is missing, cannot be opened or is read short, the map
  // stays empty.
  const int64_t count = size / kIndexMapEntrySize;
  std::vector<uint8_t> buf(static_cast<size_t>(count * kIndexMapEntrySize));
  if (vcl::FileRead(fd, buf.data(), static_cast<int64_t>(buf.size())) ==
      static_cast<int64_t>(buf.size()))
    for (int64_t i = 0; i < count; ++i)
      FIndexMap.push_back(DecodeIndexMapEntry(buf.data() + i * kIndexMapEntrySize));
  vcl::FileClose(fd);
}

void TYVDReader::SaveIndexMap() {
  const std::string name = GetIndexFolder() + "indexes.map";
  vcl::ForceDirectories(GetIndexFolder());
  // CREATE_ALWAYS empties the file, so the whole map is written each time. If it cannot be opened
  // within the tries, the map in memory stays as it is and nothing is reported.
  const int fd = win::OpenFileSharedRetry(name.c_str(), win::GENERIC_WRITE, win::kShareDenyWrite,
                                          win::CREATE_ALWAYS, kMapTries, 1);
  if (fd < 0) return;
  std::vector<uint8_t> buf(FIndexMap.size() * kIndexMapEntrySize);
  for (size_t i = 0; i < FIndexMap.size(); ++i)
    EncodeIndexMapEntry(FIndexMap[i], buf.data() + i * kIndexMapEntrySize);
  vcl::FileWrite(fd, buf.data(), static_cast<int64_t>(buf.size()));
  vcl::FileClose(fd);
}

std::string TYVDReader::MakeIndexFileName(TyvdRoot* Root, const std::string& Extension) {
  const std::string folder = GetIndexFolder();
  vcl::ForceDirectories(folder);
  const std::string name =
      vcl::ChangeFileExt(vcl::ExtractFileName(Root->WorkingFileName), Extension);
  // The 50 is the map entry's limit for side file names; a four-character extension leaves 46.
  const int randomLength = static_cast<int>(50 - Extension.size());
  if (name.size() > 50) return GetDvUtils()->MakeUniqueFileName(folder, Extension, randomLength);
  std::string candidate = folder + name;
  for (int i = 0; vcl::FileExists(candidate); ++i) {
    // A taken name gets a counter before the extension: trip.yif, trip[0].yif, trip[1].yif. The
    // name is only tested, not reserved, until the caller creates the file.
    candidate = folder + vcl::ChangeFileExt(name, "[" + std::to_string(i) + "]" + Extension);
    if (candidate.size() > folder.size() + 50)
      return GetDvUtils()->MakeUniqueFileName(folder, Extension, randomLength);
  }
  return candidate;
}

// ---------------------------------------------------------------- value caches

std::vector<std::string> TYVDReader::GetSignalCacheFiles(TyvdSignal* Signal, int Kind) {
  if (Kind < 0 || Kind > 4) return {};
  auto& names = Signal->CacheFiles[static_cast<size_t>(Kind)];
  // The files are built on the first request for this signal and kind, then reused until
  // DeleteCacheFiles empties the list.
  if (!names.empty()) return names;
  TyvdRoot* root = Signal->Root;
  for (size_t tab = 0; tab < root->Tabs.size(); ++tab) {
    const std::string name = GetDvUtils()->NewTempFileName(".ycf");
    // Stored before the file is created, so that position i in the list stays tab i even when
    // creation fails.
    names.push_back(name);
    TdvCacheFileProcessor writer;
    writer.SetBufferSize(1048576);
    if (!writer.CreateNewFile(name)) continue;
    TyvdMessagesReader* m = Signal->NewMessagesReader(static_cast<int>(tab));
    // The extremes start near the limits of a double, so the first ordinary value replaces both.
    double count = 0, sum = 0, maximum = -1.7e308, minimum = 1.7e308, integral = 0, previous = 0;
    TyvdSlot slot;
    double time;
    if (m->First())
      while (m->Next(slot, time)) {
        double value;
        // The slot has to be accepted before its value can be read. A skipped message changes
        // neither the sums nor the previous time.
        if (!Signal->AcceptMessage(slot) || !Signal->ReadCurrentValue(value)) continue;
        const double seconds = root->TicksToMs(time);  // thousandths of ticks: seconds for any tick
        ++count;
        sum += value;
        maximum = std::max(maximum, value);
        minimum = std::min(minimum, value);
        // Each value counts for the time since the previous one, the first since 0: 2 at 1 s and 4
        // at 3 s give 2 * 1 + 4 * 2 = 10.
        integral += value * (seconds - previous);
        previous = seconds;
        // Kind indexes this array: running mean, maximum, minimum, integral, then the value
        // itself. Reordering it would change what each kind's files hold.
        const double out[5] = {sum / count, maximum, minimum, integral, value};
        const int32_t ms = static_cast<int32_t>(std::nearbyint(seconds * 1000));
        writer.Write(&ms, 4);
        writer.WriteDouble(out[Kind]);
      }
    Signal->FreeMessagesReader(m);
    writer.Flush();
    writer.Close();
  }
  return names;
}

// The lists are cleared along with the files; otherwise GetSignalCacheFiles would keep returning
// names of deleted files. Lists it handed out earlier are copies and become stale here.
void TYVDReader::DeleteCacheFiles() {
  for (const auto& root : FRoots)
    for (const auto& s : root->Signals)
      for (auto& list : s->CacheFiles) {
        for (const auto& f : list) vcl::DeleteFile(f);
        list.clear();
      }
}

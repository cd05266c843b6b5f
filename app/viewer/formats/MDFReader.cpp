/*
 * Opens measurement files, reads their block structure and serves later reads through a window
 * that lies over either a small cache or a larger read-ahead buffer. LoadFile lists a new root,
 * fetches a copy when the drive is not fixed, opens it and has ReadStructure build the blocks; a
 * failure on the way takes the root off again through CloseRoot. A file's position is CacheStart
 * plus CacheOffset, so Seek and ReadBytes just move these two until the window runs out and
 * RefillCache fills it again. CloseFile releases a root at once, or defers this while a view still
 * holds it.
 */
#include "viewer/formats/MDFReader.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "vcl/StrUtils.h"
#include "viewer/formats/FileCache.h"
#include "viewer/formats/RootList.h"
#include "win/files.h"

namespace {

TdvUtils& Dv() { return *GetDvUtils(); }

bool OnFixedDrive(const std::string& Path) {
  return win::GetDriveType(Path.c_str()) == win::DRIVE_FIXED;
}

}  // namespace

// ---------------------------------------------------------------------------------- root

TmdfRoot::TmdfRoot(TMDFReader* Reader) : Reader(Reader) {
  // Without a reader the size falls back to 5120, the same value a new reader starts with. FWindow
  // points into this buffer and has to be set again whenever the buffer is reassigned.
  Cache.assign(static_cast<size_t>(Reader != nullptr ? Reader->GetCacheSize() : 5120), 0);
  FWindow = Cache.data();
}

TmdfRoot::~TmdfRoot() {
  Clear();
  FBlocks.Settle();  // reads ahead still under way use the handle
  // ReleaseRoot sets Handle to -1 after closing it, so a root that went through there is not
  // closed a second time.
  if (Handle != -1) vcl::FileClose(Handle);
}

int TmdfRoot::FileVersion() const { return ID ? ID->VersionNumber : 0; }

bool TmdfRoot::BigEndian() const { return ID && ID->ByteOrder != 0; }

void TmdfRoot::Clear() {
  // Channels holds plain pointers to channels that the data groups own, so it is emptied before
  // the groups are destroyed.
  Channels.clear();
  DataGroups.clear();
  DroppedChannels.clear();
  FDependencies.clear();
  HD.reset();
  ID.reset();
  FVisited.clear();
}

// False from the second visit of a link on; this is how a walk along a link chain notices that it
// runs in a circle.
bool TmdfRoot::VisitLink(int64_t Link) { return FVisited.insert(Link).second; }

// Gives the memory used for reading the structure back without losing the position: CacheStart
// 5120 with CacheOffset 100 becomes CacheStart 5220 with CacheOffset 0 and an empty window. The
// next ReadBytes then refills from that place.
void TmdfRoot::ReleaseOpenBuffers() {
  const int64_t pos = GetPosition();
  // Swapping with an empty container frees the storage here, whereas clear() on the vector below
  // would keep its capacity.
  std::set<int64_t>().swap(FVisited);
  ForgetBlocks();
  ForgetFilePointer();
  std::vector<uint8_t>().swap(FAhead);
  FAheadStart = 0;
  // The window may have pointed into the read-ahead buffer just freed, so it goes back to the
  // cache.
  FWindow = Cache.data();
  CacheFill = 0;
  CacheOffset = 0;
  CacheStart = pos >= 0 ? pos : -1;
  if (pos < 0) CacheOffset = -1;
}

std::shared_ptr<TmdfCD> TmdfRoot::FindDependency(int64_t Link) const {
  const auto it = FDependencies.find(Link);
  return it != FDependencies.end() ? it->second : nullptr;
}

// Builds the blocks in the order in which each depends on the last: identification, header, the
// chain of data groups, then the links between channels. On false the blocks read so far stay in
// place until the next Clear or the end of the root.
bool TmdfRoot::ReadStructure() {
  Clear();
  ID = std::make_unique<TmdfID>(Reader, this);
  if (!ID->Read()) {
    Dv().Error("Identification block cannot be read.");
    return false;
  }
  HD = std::make_unique<TmdfHD>(Reader, this, 64);
  if (!HD->Read()) {
    Dv().Error("Header block cannot be read.");
    return false;
  }
  const int declared = HD->DataGroupCount;
  if (declared == 0) {
    Dv().Error("File must contain at least one data group.");
    return false;
  }
  int64_t link = HD->FirstDataGroup;
  int m = 0;
  // Two limits end the walk, a zero link and the declared count. With 3 groups declared and a
  // chain that stops after 2, the warning below is given and the file still loads with 2.
  while (link != 0 && m < declared) {
    if (!VisitLink(link)) {
      Dv().Error("Link chain of data groups runs in a cycle.");
      link = 0;
      break;
    }
    auto group = std::make_unique<TmdfDG>(Reader, this, link, m);
    group->Read();
    // A group that could not read its link ends the chain, as there is no next place to go to.
    link = group->NextRead ? group->NextLink : 0;
    DataGroups.push_back(std::move(group));
    ++m;
  }
  if (m < declared)
    Dv().Warning("File must contain " + std::to_string(declared) +
                 " data groups, but there is only " + std::to_string(m) + ".");
  else if (link != 0)
    Dv().Warning("There is link for data group which exceeds declared data groups count.");
  // From here on the header's count agrees with the size of DataGroups, whatever the file
  // declared.
  HD->DataGroupCount = static_cast<uint16_t>(m);
  // Needs every group and channel in memory, because a dependency may point to a channel of a
  // later group.
  if (!Reader->ResolveDependencies(this)) return false;
  Reader->BuildChannelList(this);
  ReleaseOpenBuffers();
  ShortName = vcl::ExtractFileName(OpenedFileName);
  // The notes lie next to FileName, which for a cached copy is the copy and not the path the user
  // opened.
  Notes = std::make_unique<vcl::TMemIniFile>(NotesFileName());
  NotesModified = false;
  return true;
}

// The extension is replaced, not extended: "run.dat" gives "run notes.ini".
std::string TmdfRoot::NotesFileName() const { return vcl::ChangeFileExt(FileName, " notes.ini"); }

TmdfCN* TmdfRoot::FindSignalByName(const std::string& Name) const {
  for (TmdfCN* c : Channels)
    if (c->Name == Name) return c;
  return nullptr;
}

bool TmdfRoot::IsCachedCopy() const {
  return !IsFixed && FileName != OpenedFileName && OnFixedDrive(FileName);
}

// Places the window at CacheStart and fills it from the read-ahead buffer, the block cache or the
// file. True does not promise any bytes: at or behind the end of the file, or after a failed read,
// the window is just empty. A caller that needs data must test CacheFill as well, as ReadBytes
// does.
bool TmdfRoot::RefillCache() {
  CacheFill = 0;
  CacheOffset = 0;
  FWindow = Cache.data();
  if (Handle == -1 || CacheStart < 0) return false;
  if (CacheStart >= FileSize || Cache.empty()) return true;
  const auto size = static_cast<int64_t>(Cache.size());
  // A refill that moves forward by less than a cache size from the last one reads ahead; right
  // after a jump's first part (a record search closing in) it reads one cache size first.
  const bool forward = FWindowEnd >= 0 && CacheStart >= FWindowEnd &&
                       CacheStart - FWindowEnd < size && !(FFirstPart && CacheStart == FWindowEnd);
  if (size < kReadAhead && forward && !FFirstPart &&
      !(CacheStart >= FAheadStart && CacheStart < FAheadStart + FAheadFill)) {
    // The read-ahead buffer never outgrows the file: a small file costs no full megabyte.
    const int64_t ahead = std::min<int64_t>(kReadAhead, std::max<int64_t>(FileSize, size));
    // The buffer is allocated at the first forward refill and kept while its wanted size stays the
    // same.
    if (static_cast<int64_t>(FAhead.size()) != ahead) {
      FAhead.assign(static_cast<size_t>(ahead), 0);
      FAhead.shrink_to_fit();
    }
    FAheadFill = 0;
    // It starts two cache sizes behind, so that readers taking turns over one span of records
    // (the channels of a group, a block of records each) still find the span's first bytes.
    const int64_t from = std::max<int64_t>(0, CacheStart - 2 * size);
    const int64_t n = ReadSpan(from, FAhead.data(), ahead);
    // The read did not get as far as CacheStart. FAheadFill is still 0, so later refills do not
    // take the buffer for filled.
    if (n <= CacheStart - from) return true;
    FAheadStart = from;
    FAheadFill = n;
  }
  if (FAheadFill > 0 && CacheStart >= FAheadStart && CacheStart < FAheadStart + FAheadFill) {
    // No bytes are copied: the window is moved into the read-ahead buffer. It is still limited to
    // one cache size, so a run of forward reads comes back here once per cache size and finds its
    // bytes in memory until the buffer is used up.
    FWindow = FAhead.data() + (CacheStart - FAheadStart);
    CacheFill = std::min(size, FAheadStart + FAheadFill - CacheStart);
    FWindowEnd = CacheStart + CacheFill;
    FFirstPart = false;
    return true;
  }
  // A jump reads a first part of the cache only (most jumps read one value or one record); the
  // refill that goes on from a first part reads a whole cache, without read-ahead.
  // First parts come through the block cache, so a jump to a place read before costs no read.
  const bool continuesFirstPart = FFirstPart && CacheStart == FWindowEnd;
  const bool jump = !continuesFirstPart && !forward;
  const int64_t want = jump ? std::min(size, kFirstPart) : size;
  const int64_t n = jump ? FBlocks.Read(Handle, CacheStart, Cache.data(), want)
                         : vcl::FileReadAt(Handle, CacheStart, Cache.data(), want);
  // A failed read is reported as a negative number; it counts as an empty window.
  CacheFill = n > 0 ? n : 0;
  // Stays false when the cache is no larger than a first part, because then nothing of it is left
  // to be read later.
  FFirstPart = want < size;
  // The end of this window is what the next refill measures against to tell a forward move from a
  // jump.
  FWindowEnd = CacheStart + CacheFill;
  return true;
}

// Moves the position, reading only when the target lies outside the window. For a window over
// bytes 1000 to 6119, a seek to 1500 just sets CacheOffset to 500. A target behind the end of the
// file succeeds and leaves an empty window, so the failure shows at the next read; a negative
// target is refused and the position stays.
bool TmdfRoot::Seek(bool Absolute, int64_t Position) {
  const int64_t current = GetPosition();
  if (current < 0) {
    Dv().Error("Cannot locate file position. File is not opened.");
    return false;
  }
  const int64_t target = Absolute ? Position : current + Position;
  if (target < 0) return false;
  if (target >= CacheStart && target < CacheStart + CacheFill) {
    CacheOffset = target - CacheStart;
    return true;
  }
  // RefillCache sets CacheOffset to 0, so the new position is exactly CacheStart.
  CacheStart = target;
  return RefillCache();
}

// Delivers exactly Count bytes or returns false. After a false in the middle of a longer read, the
// first part of Destination is already written and the position has moved on, so callers must not
// use either.
bool TmdfRoot::ReadBytes(void* Destination, int64_t Count) {
  if (GetPosition() < 0 || Count < 0) return false;
  auto* out = static_cast<uint8_t*>(Destination);
  // A value inside the window: a few bytes copied, no refill.
  if (Count <= 16 && Count <= CacheFill - CacheOffset) {
    for (int64_t i = 0; i < Count; ++i) out[i] = FWindow[CacheOffset + i];
    CacheOffset += Count;
    return true;
  }
  while (Count > 0) {
    if (CacheOffset >= CacheFill) {
      // Continues where the used-up window ended: a window at 5120 with 5120 bytes read is
      // followed by one at 10240. An empty window after the refill means the end of the file or a
      // read error.
      CacheStart += CacheOffset;
      if (!RefillCache() || CacheFill == 0) return false;
    }
    const int64_t n = std::min(Count, CacheFill - CacheOffset);
    std::memcpy(out, FWindow + CacheOffset, static_cast<size_t>(n));
    CacheOffset += n;
    out += n;
    Count -= n;
  }
  return true;
}

// Reads past the window straight from the file and leaves the position alone. The result is the
// number of bytes read, which may be less than Count near the end of the file, or -1 when nothing
// can be read.
int64_t TmdfRoot::ReadSpan(int64_t Position, void* Destination, int64_t Count) {
  if (Handle == -1 || Position < 0 || Count < 0) return -1;
  return vcl::FileReadAt(Handle, Position, Destination, Count);
}

// Plays through the refills that reading Offsets at each position would cause, collects those that
// would be jumps and has the block cache fetch them together. The result tells how many leading
// positions the caller may read before it should call again. The window rules here must match
// those of RefillCache, or blocks are fetched that the reads do not ask for.
size_t TmdfRoot::PrefetchJumps(const int64_t* Positions, size_t Count,
                               const std::vector<int64_t>& Offsets) {
  // Reporting all positions as done keeps the caller from asking again.
  if (Handle == -1 || Cache.empty() || Offsets.empty()) return Count;
  const auto size = static_cast<int64_t>(Cache.size());
  const int64_t part = std::min(size, kFirstPart);
  std::vector<int64_t> jumps;
  std::vector<size_t> records;  // the record of each jump
  int64_t from = -1, to = -1;   // the window the reads would have
  for (size_t i = 0; i < Count; ++i) {
    if (Positions[i] < 0) continue;
    for (int64_t o : Offsets) {
      const int64_t at = Positions[i] + o;
      if (at >= from && at < to) continue;
      // A short step forward is read by RefillCache as a full cache and not through the block
      // cache, so it is no jump and just moves the imagined window on.
      if (to >= 0 && at >= to && at - to < size) {
        from = at;
        to = at + size;
        continue;
      }
      jumps.push_back(at);
      records.push_back(i);
      from = at;
      to = at + part;
    }
  }
  const size_t covered = FBlocks.Prefetch(Handle, jumps.data(), jumps.size(), part);
  // When the blocks ran short, the position of the first uncovered jump is where the next call
  // should begin: jumps of positions 0, 0, 1 and 2 with 2 covered give 1. At least 1 is returned
  // so that the caller's loop moves on.
  return covered >= jumps.size() ? Count : std::max<size_t>(records[covered], 1);
}

void TmdfRoot::WarmJumps(int64_t Position, const std::vector<int64_t>& Offsets) const {
  if (Position < 0 || Cache.empty()) return;
  // The same length as in PrefetchJumps, so that the hints name the bytes fetched there.
  const int64_t part = std::min(static_cast<int64_t>(Cache.size()), kFirstPart);
  for (int64_t o : Offsets) FBlocks.Warm(Position + o, part);
}

void TmdfRoot::SetCacheSize(int32_t Size) {
  // The position is taken before the buffer changes, and an open file is refilled from there, so a
  // caller in the middle of reading goes on at the same byte.
  const int64_t pos = GetPosition();
  Cache.assign(static_cast<size_t>(std::max<int32_t>(Size, 1)), 0);
  FWindow = Cache.data();
  if (pos < 0) CacheFill = 0;
  if (pos >= 0) {
    CacheStart = pos;
    RefillCache();
  }
}

// ---------------------------------------------------------------------------------- reader

TMDFReader::TMDFReader(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {
  FormatSettings.DateSeparator = ':';
  FormatSettings.TimeSeparator = ':';
  FormatSettings.ShortDateFormat = "DD:MM:YYYY";
  FormatSettings.LongDateFormat = "DD:MM:YYYY";
  FormatSettings.ShortTimeFormat = "HH:MM:SS";
  FormatSettings.LongTimeFormat = "HH:MM:SS";
}

TMDFReader::~TMDFReader() {
  CloseAll();
  // Roots closed while a view held them are still waiting at this point. They are released here
  // whatever holds remain, so a hold must not outlast the reader.
  for (auto& r : FHeld.TakeClosing()) ReleaseRoot(r.get());
}

TmdfRoot* TMDFReader::GetFile(int Index) const {
  return Index >= 0 && Index < GetFileCount() ? FFiles[Index].get() : nullptr;
}

bool TMDFReader::LoadFile(const std::string& FileNameIn) {
  const std::string fileName = vcl::Trim(FileNameIn);
  const std::string lower = vcl::LowerCase(fileName);
  // Compares the path the user asked for, ignoring case, because FileName of a cached copy is a
  // different path.
  for (auto& r : FFiles) {
    if (vcl::LowerCase(r->OpenedFileName) == lower) {
      Dv().Info("Loading file canceled. File is already loaded.");
      return false;
    }
  }
  // The root joins the list before any check, so each failure can leave through CloseRoot.
  // OnBeforeRemoveMDF therefore also fires for files that failed to load.
  FFiles.push_back(std::make_unique<TmdfRoot>(this));
  TmdfRoot* root = FFiles.back().get();
  root->FileName = fileName;
  root->OpenedFileName = fileName;
  auto fail = [this, root] {
    CloseRoot(root);
    return false;
  };
  if (!vcl::FileExists(fileName)) {
    Dv().Error("File does not exist.");
    return fail();
  }
  if (OnFixedDrive(fileName))
    root->IsFixed = true;
  else if (!CacheFile(root))
    return fail();
  if (!OpenRootFile(root)) return fail();
  try {
    if (!root->ReadStructure()) {
      Dv().Error("MDF structure cannot be read. File is not loaded.");
      return fail();
    }
  } catch (const std::exception&) {
    Dv().Error("Unexpected error occured while trying to read MDF structure. File is not loaded.");
    return fail();
  }
  // Sorting changes the indexes of files already open; pointers to their roots stay valid.
  if (AutoSortByShortName) SortFiles();
  return true;
}

bool TMDFReader::CacheFile(TmdfRoot* Root) {
  return MakeCachedCopy(Root->OpenedFileName, OnMDFBeforeReadExternal, Root->FileName);
}

bool TMDFReader::OpenRootFile(TmdfRoot* Root) {
  if (!vcl::FileExists(Root->FileName)) {
    Dv().Error("File does not exist.");
    return false;
  }
  // Marks the file as not open until the handle exists, so that Seek and ReadBytes refuse to work
  // on it if a step below fails.
  Root->CacheStart = -1;
  Root->CacheOffset = -1;
  Root->CacheFill = 0;
  const win::DWORD attributes = win::GetFileAttributes(Root->FileName.c_str());
  if (attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_READONLY))
    win::SetFileAttributes(Root->FileName.c_str(), attributes & ~win::FILE_ATTRIBUTE_READONLY);
  Root->Handle = vcl::FileOpen(Root->FileName, vcl::fmOpenRead | vcl::fmShareDenyNone);
  if (Root->Handle == -1) {
    Dv().Error("File cannot be opened.");
    return false;
  }
  // Blocks kept from an earlier handle must not answer reads of this one.
  Root->ForgetBlocks();
  Root->FileSize = vcl::FileSeek(Root->Handle, 0, 2);
  if (Root->FileSize < 0) Root->FileSize = 0;
  Root->ForgetFilePointer();
  // RefillCache refuses a negative start, so this has to come before the call; it loads the
  // beginning of the file, where the structure read starts.
  Root->CacheStart = 0;
  return Root->RefillCache();
}

// Closes the file and empties the root but does not free it; that is left to whoever owns the
// pointer.
void TMDFReader::ReleaseRoot(TmdfRoot* Root) {
  if (Root->Notes) {
    // Has to run while FileName and OpenedFileName are still set, as IsCachedCopy compares them.
    // Notes of a cached copy are not written.
    if (!Root->IsCachedCopy() && Root->NotesModified) Root->Notes->UpdateFile();
    Root->Notes.reset();
  }
  Root->ForgetBlocks();  // before the handle closes: reads ahead may still use it
  if (Root->Handle != -1) vcl::FileClose(Root->Handle);
  Root->Handle = -1;
  Root->CacheStart = -1;
  Root->CacheOffset = -1;
  Root->CacheFill = 0;
  Root->FileName.clear();
  Root->OpenedFileName.clear();
}

void TMDFReader::SortFiles() { SortRootsByShortName(FFiles); }

TmdfRoot* TMDFReader::FindFile(const std::string& FileName) const {
  return FindRootByPath(FFiles, FileName);
}

bool TMDFReader::CloseFile(int Index) {
  if (Index < 0 || Index >= GetFileCount()) return false;
  TmdfRoot* root = FFiles[Index].get();
  if (OnBeforeRemoveMDF) OnBeforeRemoveMDF(root);
  // The handler may have closed files itself: the root is looked up again.
  const int at = IndexOfRoot(FFiles, root);
  // Already gone means the caller has what it wanted, so this counts as success.
  if (at < 0) return true;
  // Moving the pointer out first keeps the root alive after the erase, until it is either handed
  // to FHeld or released here and freed at the end of the method.
  std::unique_ptr<TmdfRoot> closed = std::move(FFiles[at]);
  FFiles.erase(FFiles.begin() + at);
  if (FHeld.IsHeld(root))
    FHeld.Defer(std::move(closed));
  else
    ReleaseRoot(root);
  return true;
}

void TMDFReader::UnholdRoot(const TmdfRoot* Root) {
  // Release yields a root only when it was closed while held and this was its last hold; otherwise
  // nothing happens.
  if (std::unique_ptr<TmdfRoot> closed = FHeld.Release(Root)) ReleaseRoot(closed.get());
}

// False when the root is not on the list, for example because it was closed before and is only
// waiting for its holds.
bool TMDFReader::CloseRoot(TmdfRoot* Root) {
  const int i = IndexOfRoot(FFiles, Root);
  return i >= 0 && CloseFile(i);
}

// Takes the first file each time instead of counting up, because a handler of OnBeforeRemoveMDF
// may close others and shift the list.
void TMDFReader::CloseAll() {
  while (!FFiles.empty()) CloseFile(0);
}

// Appends to Signals without emptying it. A channel counts only if its file, data group and
// channel group are selected too.
void TMDFReader::CollectSelectedSignals(std::vector<TmdfCN*>& Signals) const {
  for (auto& r : FFiles) {
    if (!r->Selected) continue;
    for (auto& dg : r->DataGroups) {
      if (!dg->Selected) continue;
      for (auto& cg : dg->Groups) {
        if (!cg->Selected) continue;
        for (auto& cn : cg->Channels)
          if (cn->ChannelType == 0 && cn->Selected) Signals.push_back(cn.get());
      }
    }
  }
}

void TMDFReader::SelectAll(bool Value) {
  for (auto& r : FFiles) r->SetSelected(Value);
}

void TMDFReader::SuppressMessages() {
  FSavedInfos = Dv().InfosEnabled;
  FSavedErrors = Dv().ErrorsEnabled;
  FSavedWarnings = Dv().WarningsEnabled;
  // There is room for one saved state, so each call needs its RestoreMessages before the next one.
  FMessagesSaved = true;
  Dv().SetMessagesEnabled(false);
}

void TMDFReader::RestoreMessages() {
  // Without a state saved before, the flags are left as they are.
  if (!FMessagesSaved) return;
  Dv().InfosEnabled = FSavedInfos;
  Dv().ErrorsEnabled = FSavedErrors;
  Dv().WarningsEnabled = FSavedWarnings;
  FMessagesSaved = false;
}

void TMDFReader::DeleteCacheFiles() {
  for (auto& r : FFiles)
    for (TmdfCN* c : r->Channels)
      if (c->ChannelType == 0 && c->CacheFiles)
        for (auto& list : *c->CacheFiles)
          for (auto& f : list) vcl::DeleteFile(f);
}

void TMDFReader::SetCacheSize(int32_t Value) {
  // A cache holds at least a byte: 0 and negative sizes are refused (a new root would allocate
  // them).
  if (Value < kMinCacheSize) return;
  FCacheSize = Value;
  for (auto& r : FFiles) r->SetCacheSize(Value);
}

bool TMDFReader::Seek(TmdfRoot* Root, bool Absolute, int64_t Position) {
  return Root->Seek(Absolute, Position);
}

bool TMDFReader::ReadBytes(TmdfRoot* Root, void* Destination, int64_t Count) {
  return Root->ReadBytes(Destination, Count);
}

// Moves the position of the file: afterwards it stands behind the bytes read.
bool TMDFReader::ReadAt(TmdfRoot* Root, void* Destination, int64_t Count, int64_t Position) {
  return Root->Seek(true, Position) && Root->ReadBytes(Destination, Count);
}

int64_t TMDFReader::GetPosition(TmdfRoot* Root) const { return Root->GetPosition(); }

TmdfCN* TMDFReader::FindChannelByLink(TmdfRoot* Root, int64_t Link) const {
  for (auto& dg : Root->DataGroups)
    for (auto& cg : dg->Groups)
      for (auto& cn : cg->Channels)
        if (cn->Link == Link) return cn.get();
  return nullptr;
}

bool TMDFReader::ResolveDependencies(TmdfRoot* Root) {
  // One look-up of every channel by its link, the first of a link as FindChannelByLink finds it;
  // a block shared by many channels is resolved once.
  std::unordered_map<int64_t, TmdfCN*> byLink;
  // emplace leaves an existing key alone, which is what keeps the first channel of a repeated
  // link.
  for (auto& dg : Root->DataGroups)
    for (auto& cg : dg->Groups)
      for (auto& cn : cg->Channels) byLink.emplace(cn->Link, cn.get());
  std::unordered_set<const TmdfCD*> resolved;
  for (auto& dg : Root->DataGroups)
    for (auto& cg : dg->Groups)
      for (auto& cn : cg->Channels) {
        TmdfCD* cd = cn->Dependency.get();
        if (cd == nullptr || !resolved.insert(cd).second) continue;
        for (size_t i = 0; i < cd->Entries.size(); ++i) {
          const auto& e = cd->Entries[i];
          const auto it = byLink.find(e.Channel);
          if (it == byLink.end()) {
            cd->Error("Dependency link not found.");
            return false;
          }
          TmdfCN* found = it->second;
          // An entry names channel, channel group and data group, and all three must agree with
          // the channel found. One wrong entry makes the whole structure read fail.
          if (found->Group->Link != e.ChannelGroup ||
              found->Group->DataGroup->Link != e.DataGroup) {
            cd->Error("Invalid dependency link.");
            return false;
          }
          // Resolved runs parallel to Entries: index i in both means the same dependency.
          cd->Resolved[i] = found;
        }
      }
  return true;
}

// The list borrows its channels, in file order, from the groups; it has to be built again after
// any change to DataGroups.
void TMDFReader::BuildChannelList(TmdfRoot* Root) {
  Root->Channels.clear();
  for (auto& dg : Root->DataGroups)
    for (auto& cg : dg->Groups)
      for (auto& cn : cg->Channels) Root->Channels.push_back(cn.get());
}

// Text from fixed-length fields ends at its first zero byte: "AB" followed by two zeros becomes
// "AB". Text without a zero stays whole.
void TMDFReader::TrimAtNull(std::string& Text) {
  const size_t z = Text.find('\0');
  if (z != std::string::npos) Text.resize(z);
}

void TMDFReader::ReverseBytes(void* Data, size_t Count) {
  auto* b = static_cast<uint8_t*>(Data);
  std::reverse(b, b + Count);
}

// Codes 1 to 4 take their byte order from the file, codes 10 to 17 carry their own. Code 1 in a
// file with ByteOrder 1 and code 10 in any file both give "Unsigned Integer (Big Endian)".
void TMDFReader::DataTypeToText(uint8_t Code, uint16_t ByteOrder, std::string& Text) {
  const char* order = ByteOrder != 0 ? " (Big Endian)" : " (Little Endian)";
  switch (Code) {
    case 0:
      Text = "Unknown";
      break;
    case 1:
      Text = std::string("Unsigned Integer") + order;
      break;
    case 2:
      Text = std::string("Signed Integer") + order;
      break;
    case 3:
      Text = std::string("IEEE 754 - Single") + order;
      break;
    case 4:
      Text = std::string("IEEE 754 - Double") + order;
      break;
    case 5:
      Text = "VAX F-Float (Middle Endian)";
      break;
    case 6:
      Text = "VAX G-Float (Middle Endian)";
      break;
    case 7:
      Text = "VAX D-Float (Middle Endian)";
      break;
    case 8:
      Text = "String value";
      break;
    case 9:
      Text = "Byte array value";
      break;
    case 10:
      Text = "Unsigned Integer (Big Endian)";
      break;
    case 11:
      Text = "Signed Integer (Big Endian)";
      break;
    case 12:
      Text = "IEEE 754 - Single (Big Endian)";
      break;
    case 13:
      Text = "IEEE 754 - Double (Big Endian)";
      break;
    case 14:
      Text = "Unsigned Integer (Little Endian)";
      break;
    case 15:
      Text = "Signed Integer (Little Endian)";
      break;
    case 16:
      Text = "IEEE 754 - Single (Little Endian)";
      break;
    case 17:
      Text = "IEEE 754 - Double (Little Endian)";
      break;
    default:
      Text = "Unknown";
      break;
  }
}

bool IsMdfSignal(const vcl::TObject* Object) {
  // The class name must match exactly, so an object of a derived class with its own name is not
  // accepted.
  return Object != nullptr && Object->ClassName() == "TmdfCN";
}

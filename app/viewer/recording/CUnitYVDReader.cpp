/*
 * Keeps the list of opened recordings and supplies the bytes of each one. Loading provides a .ydf
 * working file, beside the source on a fixed drive or otherwise in a cache folder, opens it and
 * lets the root parse it; closing takes the root off the list and then closes and cleans up its
 * files, later if the root is still held. Reading goes through the ReadCursor of the root, a
 * buffered window whose start, fill and offset Seek, Read and Refill keep in step with the
 * position of the file handle. Calls that move the cursor of one root must therefore not overlap.
 */
#include "viewer/recording/CUnitYVDReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"
#include "win/clock.h"
#include "win/files.h"
#include "win/library.h"

using namespace yvd;

namespace {
void Error(const std::string& s) { ReportError(s); }
}  // namespace

TYVDReader::TYVDReader(vcl::TComponent* Owner) : vcl::TComponent(Owner) {}

// CloseAll hands roots that are still held to FHeld instead of finishing them, so the second step
// is what closes and cleans up their files.
TYVDReader::~TYVDReader() {
  CloseAll();
  for (auto& r : FHeld.TakeClosing()) FinishClose(r.get());
}

// ---------------------------------------------------------------- roots

TyvdRoot* TYVDReader::GetFile(int Index) const {
  return Index >= 0 && Index < GetFileCount() ? FRoots[static_cast<size_t>(Index)].get() : nullptr;
}

TyvdRoot* TYVDReader::FindRootById(uint64_t Id) const {
  for (const auto& r : FRoots)
    if (r->Id == Id) return r.get();
  return nullptr;
}

// Compares addresses only and does not read through Root, so CloseFile can ask about a root that
// its handler may already have destroyed.
int TYVDReader::IndexOfRoot(const TyvdRoot* Root) const {
  for (size_t i = 0; i < FRoots.size(); ++i)
    if (FRoots[i].get() == Root) return static_cast<int>(i);
  return -1;
}

// A cached copy matches by source name and file age, so a source changed since then counts as not
// opened. Otherwise the working name decides: trip.yvd is looked up as trip.ydf.
TyvdRoot* TYVDReader::FindFile(const std::string& FileName) const {
  const std::string name = Lower(vcl::Trim(FileName));
  for (const auto& r : FRoots) {
    if (r->IsCachedCopy()) {
      if (Lower(r->SourceFileName) == name && vcl::FileAge(FileName) == r->SourceFileAge)
        return r.get();
    } else if (Lower(r->WorkingFileName) == vcl::ChangeFileExt(name, ".ydf")) {
      return r.get();
    }
  }
  return nullptr;
}

vcl::TFormatSettings TYVDReader::MakeFormatSettings() {
  vcl::TFormatSettings f;
  f.DecimalSeparator = '.';
  f.DateSeparator = ':';
  f.TimeSeparator = ':';
  f.ShortDateFormat = f.LongDateFormat = "DD:MM:YYYY";
  f.ShortTimeFormat = f.LongTimeFormat = "HH:MM:SS";
  return f;
}

std::string TYVDReader::DebugIniFileName() {
  return vcl::ChangeFileExt(win::GetModuleFileName(), ".ini");
}

void TYVDReader::SetDebugFlag() {
  DebugOutput = false;
  const std::string ini = DebugIniFileName();
  if (vcl::FileExists(ini)) {
    vcl::TMemIniFile f(ini);
    DebugOutput = f.ReadBool("dvGeneral", "OutputDebugInfo", false);
  }
  if (!DebugOutput && DebugKeyDown) DebugOutput = DebugKeyDown();
}

void TYVDReader::SetCacheSize(uint32_t Value) {
  CacheSize = Value;
  for (auto& r : FRoots) {
    // The position is taken before the buffer is dropped, and CacheStart -1 makes the Seek below
    // go to the file again. A size of 0 becomes 5120, because an empty buffer would end every Read
    // at once.
    const int64_t at = Position(r.get());
    r->ReadCursor.Cache.assign(Value ? Value : 5120, 0);
    r->ReadCursor.CacheStart = -1;
    r->ReadCursor.Fill = r->ReadCursor.Offset = 0;
    if (r->WorkingHandle != vcl::INVALID_HANDLE_VALUE) Seek(r.get(), true, at);
  }
}

void TYVDReader::SelectAll(bool Value) {
  for (auto& r : FRoots) r->SetSelected(Value);
}

bool TYVDReader::AnySelected() const {
  return std::any_of(FRoots.begin(), FRoots.end(), [](const auto& r) { return r->Selected; });
}

bool TYVDReader::IsGpsPositionSignal(const TyvdSignal* Signal) {
  return Signal && Signal->IsGpsPosition();
}

// False does not have to mean failure: LoadStatus 0 says the file is already open, 4 that no
// working file could be provided and 5 that it could not be opened. The root joins FRoots before
// it is opened, so each failure path has to take it off again.
bool TYVDReader::LoadFileEx(const std::string& AFileName, bool ForceCache) {
  SetDebugFlag();
  LoadStatus = 1;
  const std::string FileName = vcl::Trim(AFileName);
  if (FindFile(FileName)) {
    LoadStatus = 0;
    return false;
  }
  FRoots.push_back(std::make_unique<TyvdRoot>(this));
  TyvdRoot* root = FRoots.back().get();
  const uint64_t id = root->Id = FNextId++;
  root->SourceFileName = root->WorkingFileName = FileName;
  root->SourceFileAge = vcl::FileAge(FileName);
  const bool cache = ForceCache || MatchesAlwaysCacheFiles(FileName);
  const bool fixed = !cache && win::GetDriveType(FileName.c_str()) == win::DRIVE_FIXED;
  root->OpenedInPlace = fixed;
  const bool copied = (cache || !fixed) ? CacheFile(root) : MakeWorkingCopy(root);
  if (!copied) {
    LoadStatus = 4;
    FRoots.pop_back();
    return false;
  }
  // Changes nothing for a cached copy, which already ends in .ydf. In the other cases the name is
  // still that of the source, and this turns it into the .ydf beside it.
  root->WorkingFileName = vcl::ChangeFileExt(root->WorkingFileName, ".ydf");
  if (!OpenWorkingFile(root)) {
    LoadStatus = 5;
    CloseRoot(root);
    return false;
  }
  bool opened = false;
  try {
    opened = root->Open();
    if (!opened) Error(msg::StructureCannotRead);
  } catch (...) {
    Error(msg::LoadUnexpected);
  }
  // The open sequence may have replaced the root; only the one with our Id is ours to close.
  if (!opened) {
    if (TyvdRoot* mine = FindRootById(id)) CloseRoot(mine);
    return false;
  }
  if (AutoSortByShortName) SortRootsByShortName();
  return true;
}

// Runs the handler first and goes on even if it raises. The root leaves FRoots before its files
// are closed, so lookups no longer find it; ownership then passes to FHeld if someone holds it, or
// ends here after FinishClose.
bool TYVDReader::CloseFile(int Index) {
  TyvdRoot* root = GetFile(Index);
  if (!root) return false;
  if (OnBeforeRemoveYVD) {
    try {
      OnBeforeRemoveYVD(root);
    } catch (...) {
    }
  }
  // The handler may have closed files itself: the root is looked up again.
  const int at = IndexOfRoot(root);
  if (at < 0) return true;
  std::unique_ptr<TyvdRoot> closed = std::move(FRoots[static_cast<size_t>(at)]);
  FRoots.erase(FRoots.begin() + at);
  if (FHeld.IsHeld(root))
    FHeld.Defer(std::move(closed));
  else
    FinishClose(root);
  return true;
}

// Names and flags are read first, then both files are closed, since an open file can block its own
// deletion. The index goes together with a deleted working file; where the working file stays, the
// index is kept only if all the sorted flags are set. A root without a configuration counts as
// unsorted.
void TYVDReader::FinishClose(TyvdRoot* Root) {
  const std::string working = Root->WorkingFileName;
  const std::string index = Root->IndexFileName;
  const bool cached = Root->IsCachedCopy();
  const bool sorted =
      Root->FConfiguration && (Root->FConfiguration->Flags & kFlagsSorted) == kFlagsSorted;
  CloseIndexFile(Root);
  CloseWorkingFile(Root);
  if ((cached || AutoDeleteYDF) && !working.empty() && vcl::DeleteFile(working) && !index.empty())
    vcl::DeleteFile(index);
  if (!sorted && !index.empty() && vcl::FileExists(index)) vcl::DeleteFile(index);
}

void TYVDReader::UnholdRoot(const TyvdRoot* Root) {
  if (std::unique_ptr<TyvdRoot> closed = FHeld.Release(Root)) FinishClose(closed.get());
}

bool TYVDReader::CloseRoot(TyvdRoot* Root) {
  const int i = IndexOfRoot(Root);
  return i >= 0 && CloseFile(i);
}

void TYVDReader::CloseAll() {
  while (!FRoots.empty()) CloseFile(0);
}

// Swaps the owning pointers, so indexes change but pointers to roots stay valid. Equal names may
// change places: B1, B2, A with B1 and B2 equal becomes A, B2, B1.
void TYVDReader::SortRootsByShortName() {
  for (size_t i = 0; i < FRoots.size(); ++i)
    for (size_t j = i + 1; j < FRoots.size(); ++j)
      if (Lower(FRoots[j]->ShortName) < Lower(FRoots[i]->ShortName))
        std::swap(FRoots[i], FRoots[j]);
}

// ---------------------------------------------------------------- settings

std::string TYVDReader::GetIndexFolder() const {
  if (!FIndexFolder.empty()) return FIndexFolder;
  return vcl::IncludeTrailingPathDelimiter(
      vcl::IncludeTrailingPathDelimiter(win::GetProgramFolder()) + "Indexes");
}

void TYVDReader::SetIndexFolder(const std::string& Value) {
  if (Value == "Design mode detected") return;
  std::string v = vcl::Trim(vcl::ExcludeTrailingPathDelimiter(Value));
  if (v.empty()) v = "Indexes";
  // A path with neither a leading slash nor a drive is taken as relative to the program folder. If
  // the folder does not exist and cannot be made, the earlier setting stays.
  if (v[0] != '/' && v[0] != '\\' && vcl::ExtractFileDrive(v).empty())
    v = vcl::IncludeTrailingPathDelimiter(win::GetProgramFolder()) + v;
  if (vcl::DirectoryExists(v) || vcl::ForceDirectories(v))
    FIndexFolder = vcl::IncludeTrailingPathDelimiter(v);
}

void TYVDReader::SetAlwaysCacheFiles(const std::string& Value) {
  FAlwaysCacheFiles = Lower(vcl::Trim(Value));
  FAlwaysCacheList.clear();
  if (FAlwaysCacheFiles.empty()) return;
  std::string text = FAlwaysCacheFiles;
  if (text.back() != ';') text += ';';
  const std::string app = Lower(vcl::ExcludeTrailingPathDelimiter(win::GetProgramFolder()));
  size_t start = 0;
  for (size_t p = text.find(';'); p != std::string::npos;
       start = p + 1, p = text.find(';', start)) {
    std::string e = text.substr(start, p - start);
    // The 9 is the length of %apppath%. The search goes on behind the inserted folder, so a folder
    // name that itself contains the mark cannot keep the loop running.
    for (size_t at = e.find("%apppath%"); at != std::string::npos;
         at = e.find("%apppath%", at + app.size()))
      e.replace(at, 9, app);
    FAlwaysCacheList.push_back(e);
  }
}

bool TYVDReader::MatchesAlwaysCacheFiles(const std::string& FileName) const {
  const std::string n = Lower(FileName);
  return std::find(FAlwaysCacheList.begin(), FAlwaysCacheList.end(), n) != FAlwaysCacheList.end();
}

// ---------------------------------------------------------------- copies

bool TYVDReader::CacheFile(TyvdRoot* Root) {
  std::string folder = GetDvUtils()->GetTempFolder();
  if (folder.empty()) {
    std::string path;
    bool allow = false;
    if (OnYvdBeforeReadExternal) OnYvdBeforeReadExternal(Root->SourceFileName, path, allow);
    if (allow) return true;
    folder = vcl::Trim(path);
    if (folder.empty()) return false;
    folder = vcl::IncludeTrailingPathDelimiter(folder);
    if (!vcl::DirectoryExists(folder) && !vcl::ForceDirectories(folder)) return false;
  }
  const std::string base =
      folder + vcl::ChangeFileExt(vcl::ExtractFileName(Root->SourceFileName), ".ydf");
  std::string dest = base;
  // Takes the first free name: if trip.ydf exists, trip (cached 1).ydf is tried next, then number
  // 2.
  for (int n = 1; vcl::FileExists(dest); ++n)
    dest = vcl::ChangeFileExt(base, " (cached " + std::to_string(n) + ").ydf");
  const std::string quoted = "\"" + vcl::ExtractFileName(Root->SourceFileName) + "\".";
  try {
    if (!vcl::CopyFile(Root->SourceFileName, dest, true)) {
      if (vcl::FileExists(dest)) vcl::DeleteFile(dest);  // no cut copy stays behind
      Error("An error occured while trying to cache file " + quoted);
      return false;
    }
  } catch (...) {
    Error("Unexpected error occures while trying to cache file " + quoted);
    return false;
  }
  Root->WorkingFileName = dest;
  return true;
}

bool TYVDReader::MakeWorkingCopy(TyvdRoot* Root) {
  const std::string dest = vcl::ChangeFileExt(Root->SourceFileName, ".ydf");
  // A copy is only ever complete under its own name (it is made under a temporary name and
  // renamed), but one left by an older copier may be cut: a size that differs from the source
  // makes it again.
  if (vcl::FileExists(dest) && vcl::FileAge(dest) >= vcl::FileAge(Root->SourceFileName) &&
      vcl::FileSizeByName(dest) == vcl::FileSizeByName(Root->SourceFileName))
    return true;
  if (OnYvdCopyInfo) OnYvdCopyInfo(0, "Making working copy...");
  const std::string temp = dest + ".part";
  const vcl::THandle in =
      vcl::FileOpen(Root->SourceFileName, vcl::fmOpenRead | vcl::fmShareDenyNone);
  // If the source did not open, the invalid handle is passed on and no temporary file is created.
  vcl::THandle out = in == vcl::INVALID_HANDLE_VALUE ? in : vcl::FileCreate(temp);
  bool ok = in != vcl::INVALID_HANDLE_VALUE && out != vcl::INVALID_HANDLE_VALUE;
  int64_t total = 0, copied = 0;
  if (ok) {
    total = vcl::FileSeek(in, 0, 2);
    vcl::FileSeek(in, 0, 0);
    // The copy's blocks allocated up front write faster than block by block. Where that fails
    // the temporary file is made afresh, so no space stays taken and the copy runs as without.
    if (total > 0 && !vcl::FileReserve(out, total)) {
      vcl::FileClose(out);
      vcl::DeleteFile(temp);
      out = vcl::FileCreate(temp);
      ok = out != vcl::INVALID_HANDLE_VALUE;
    }
  }
  if (ok) {
    // A megabyte at a time, copied by the system (no pass through our memory), with the
    // progress after each.
    const int64_t step = std::clamp<int64_t>(total, 1, 1 << 20);
    for (int64_t got; ok && (got = vcl::FileCopyData(in, out, step)) != 0;) {
      ok = got > 0;
      if (!ok) break;
      copied += got;
      // The percentage is rounded up: 1 of 3 megabytes reports 34, and the last step reports 100.
      if (OnYvdCopyInfo)
        OnYvdCopyInfo(static_cast<int8_t>((copied * 100 + std::max<int64_t>(total, 1) - 1) /
                                          std::max<int64_t>(total, 1)),
                      "");
    }
    ok = ok && copied == total;
  }
  if (in != vcl::INVALID_HANDLE_VALUE) vcl::FileClose(in);
  if (out != vcl::INVALID_HANDLE_VALUE) vcl::FileClose(out);
  if (ok) {
    if (vcl::FileExists(dest)) vcl::DeleteFile(dest);
    ok = vcl::RenameFile(temp, dest);
  }
  if (!ok && vcl::FileExists(temp)) vcl::DeleteFile(temp);
  // Sent after success and failure alike, so a progress display started by the 0 above also gets
  // its end.
  if (OnYvdCopyInfo) OnYvdCopyInfo(-1, "");
  if (!ok) {
    Error("An error occured while trying to create working cache file \"" +
          vcl::ExtractFileName(dest) + "\".");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- working file

bool TYVDReader::OpenWorkingFile(TyvdRoot* Root) {
  if (!vcl::FileExists(Root->WorkingFileName)) {
    Error(msg::NoFile);
    return false;
  }
  // The copy may have taken over a read-only attribute from the source, which would block its
  // deletion in FinishClose.
  win::SetFileAttributes(Root->WorkingFileName.c_str(), win::FILE_ATTRIBUTE_NORMAL);
  Root->WorkingHandle =
      vcl::FileOpen(Root->WorkingFileName, vcl::fmOpenRead | vcl::fmShareDenyNone);
  if (Root->WorkingHandle == vcl::INVALID_HANDLE_VALUE) {
    Error(msg::CannotOpen);
    return false;
  }
  Root->WorkingFileSize = vcl::FileSeek(Root->WorkingHandle, 0, 2);
  Root->ReadCursor.Cache.resize(CacheSize ? CacheSize : 5120);  // a resize keeps no bytes in use
  Root->ReadCursor.CacheStart = -1;
  Seek(Root, true, 0);
  return true;
}

void TYVDReader::CloseWorkingFile(TyvdRoot* Root) {
  if (Root->Notes) {
    if (Root->NotesModified && !Root->IsCachedCopy()) Root->Notes->UpdateFile();
    Root->Notes.reset();
  }
  if (Root->WorkingHandle != vcl::INVALID_HANDLE_VALUE) vcl::FileClose(Root->WorkingHandle);
  Root->WorkingHandle = vcl::INVALID_HANDLE_VALUE;
  Root->WorkingFileSize = 0;
  Root->ReadCursor.CacheStart = -1;
  Root->ReadCursor.Fill = Root->ReadCursor.Offset = 0;
}

// Reads the stretch that follows the window, so the file handle must stand at CacheStart + Fill:
// from 0 with 5120 bytes filled, the window moves to 5120. At the end of the file or on a failed
// read Fill becomes 0, and a further call leaves CacheStart where it is.
void TYVDReader::Refill(TyvdRoot* Root) {
  auto& c = Root->ReadCursor;
  c.CacheStart += c.Fill;
  const int64_t got =
      vcl::FileRead(Root->WorkingHandle, c.Cache.data(), static_cast<int64_t>(c.Cache.size()));
  c.Fill = got > 0 ? got : 0;
  c.Offset = 0;
}

// A target inside the window only moves Offset: with CacheStart 5120 and 5120 bytes filled, 6000
// gives 880. The end of the window counts as inside, since the next Read refills from there.
// Otherwise Fill is cleared before Refill, which would add it to the new start. A target past the
// end of the file succeeds, and reads there return 0.
bool TYVDReader::Seek(TyvdRoot* Root, bool FromStart, int64_t Offset) {
  if (Root->WorkingHandle == vcl::INVALID_HANDLE_VALUE) {
    Error(msg::NotOpened);
    return false;
  }
  auto& c = Root->ReadCursor;
  const int64_t target = FromStart ? Offset : Position(Root) + Offset;
  if (target < 0) return false;
  if (c.CacheStart >= 0 && target >= c.CacheStart && target <= c.CacheStart + c.Fill) {
    c.Offset = target - c.CacheStart;
    return true;
  }
  if (vcl::FileSeek(Root->WorkingHandle, target, 0) < 0) return false;
  c.CacheStart = target;
  c.Fill = 0;
  Refill(Root);
  return true;
}

int64_t TYVDReader::Position(const TyvdRoot* Root) const {
  return Root->ReadCursor.CacheStart < 0 ? 0
                                         : Root->ReadCursor.CacheStart + Root->ReadCursor.Offset;
}

// Returns fewer bytes than asked at the end of the file, so callers must check the count. A
// request for 6000 bytes from the start with a 5120 byte buffer is served as 5120 and then 880.
int64_t TYVDReader::Read(TyvdRoot* Root, void* Buffer, int64_t Count) {
  if (Root->WorkingHandle == vcl::INVALID_HANDLE_VALUE || Count <= 0) return 0;
  auto& c = Root->ReadCursor;
  if (c.CacheStart < 0) Seek(Root, true, 0);
  uint8_t* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    if (c.Offset >= c.Fill) {
      Refill(Root);
      if (c.Fill == 0) break;
    }
    const int64_t n = std::min(Count - done, c.Fill - c.Offset);
    std::memcpy(out + done, c.Cache.data() + c.Offset, static_cast<size_t>(n));
    c.Offset += n;
    done += n;
  }
  return done;
}

int64_t TYVDReader::ReadAt(TyvdRoot* Root, void* Buffer, int64_t Count, int64_t Offset) {
  return Seek(Root, true, Offset) ? Read(Root, Buffer, Count) : 0;
}

int64_t TYVDReader::ReadReversed(TyvdRoot* Root, void* Buffer, int64_t Count) {
  const int64_t n = Read(Root, Buffer, Count);
  ReverseBytes(static_cast<uint8_t*>(Buffer), static_cast<size_t>(n));
  return n;
}

// ---------------------------------------------------------------- bytes and positions

void TYVDReader::ReverseBytes(uint8_t* p, size_t Count) { std::reverse(p, p + Count); }
void TYVDReader::SwapWord(uint8_t* p) { std::swap(p[0], p[1]); }

// The top bit of the minutes byte is the sign and the other 7 bits are the minutes: 48, 0x9E and
// 0.5 give -(48 + 30.5 / 60), about -48.508. The sign applies to the whole sum, so positions
// within one degree of zero can be negative too.
double TYVDReader::DegreesMinutesToDegrees(double Degrees, uint8_t MinutesByte, double Fraction) {
  const double v = Degrees + ((MinutesByte & 0x7F) + Fraction) / 60.0;
  return (MinutesByte & 0x80) ? -v : v;
}

// Bytes 2 and 3 are hundredths and ten-thousandths of a minute: 25 and 50 give 0.255. Four bytes
// are read here, and DecodeLongitude reads the next four in the same layout.
bool TYVDReader::DecodeLatitude(const uint8_t* d, double& Degrees) {
  Degrees = DegreesMinutesToDegrees(d[0], d[1], d[2] / 100.0 + d[3] / 10000.0);
  return std::isfinite(Degrees);
}

bool TYVDReader::DecodeLongitude(const uint8_t* d, double& Degrees) {
  return DecodeLatitude(d + 4, Degrees);
}

// ---------------------------------------------------------------- files of the same structure

std::vector<std::string> TYVDReader::ListFilesWithSameStructure(TyvdRoot* Root) {
  std::vector<std::string> result;
  if (!Root || !Root->FYVS) return result;
  // Copied: loading a candidate may reorder the list of roots.
  const std::string raw = Root->FYVS->GetRaw();
  const int64_t n = static_cast<int64_t>(raw.size());
  const std::string folder = vcl::ExtractFilePath(Root->SourceFileName);
  const auto sameAsOpened = [&](const TyvdRoot* r) {
    return r && r->FYVS && r->FYVS->GetRaw() == raw;
  };
  vcl::TSearchRec f;
  for (int rc = vcl::FindFirst(folder + "*.yvd", vcl::faAnyFile & ~vcl::faDirectory, f); rc == 0;
       rc = vcl::FindNext(f)) {
    if (f.Attr & vcl::faDirectory) continue;
    const std::string name = folder + f.Name;
    bool match = false;
    if (const TyvdRoot* opened = FindFile(name)) {
      match = sameAsOpened(opened);
    } else {
      const vcl::THandle h = vcl::FileOpen(name, vcl::fmOpenRead | vcl::fmShareDenyNone);
      if (h == vcl::INVALID_HANDLE_VALUE) continue;
      const int64_t size = vcl::FileSeek(h, 0, 2);
      std::string head;
      if (size >= n && n > 0) {
        head.resize(static_cast<size_t>(n));
        vcl::FileSeek(h, 0, 0);
        if (vcl::FileRead(h, head.data(), n) != n) head.clear();
      }
      vcl::FileClose(h);
      if (head.size() != raw.size() || head != raw) continue;
      // A file with less than 131072 bytes after the structure is loaded and its parsed structure
      // compared, and it stays in the list of roots afterwards. With a structure of 2000 bytes the
      // limit is 133072; from there on the matching head is enough.
      if (size < n + 131072) {
        if (LoadFile(name)) match = sameAsOpened(FindFile(name));
      } else {
        match = true;
      }
    }
    if (match) result.push_back(f.Name);
  }
  vcl::FindClose(f);
  return result;
}

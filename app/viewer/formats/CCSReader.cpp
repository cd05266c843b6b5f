/*
 * Keeps a list of open calculated-signal roots, loads files into it and turns signals into
 * value-cache files. LoadFile adds a root first, then caches it if its drive is not fixed, clears
 * the read-only attribute and parses it; a failed step closes the root again. Roots leave through
 * CloseFile, which runs the removal callback before releasing them. A default root, found by its
 * short name, holds signals until MoveDefaultSignalsTo hands them to another root. Cache files are
 * made on first request and their names are kept in the signal.
 */
#include "viewer/formats/CCSReader.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "viewer/formats/CSFormula.h"
#include "viewer/formats/FileCache.h"
#include "viewer/formats/RootList.h"
#include "viewer/recording/CUnitDVFileManipulator.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "win/files.h"
#include "win/library.h"

namespace {

TdvUtils& Dv() { return *GetDvUtils(); }

bool OnFixedDrive(const std::string& Path) {
  return win::GetDriveType(Path.c_str()) == win::DRIVE_FIXED;
}

std::string ProgramName() {
  return vcl::ChangeFileExt(vcl::ExtractFileName(win::GetModuleFileName()), "");
}

}  // namespace

// The default root is built by hand rather than by NewRoot, because it has no path whose drive
// could be tested; its file name stays empty until SetDefaultFileName gives it one.
TCCSReader::TCCSReader(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {
  FFormat = vcl::InvariantFormatSettings();
  auto root = std::make_unique<TcsRoot>(this);
  root->Version = "1.0";
  root->ApplicationName = ProgramName();
  root->ShortName = csDefaultRootName;
  root->OnFixedDrive = true;
  FRoots.push_back(std::move(root));
}

TCCSReader::~TCCSReader() { CloseAll(); }

TcsRoot* TCCSReader::GetFile(int Index) const {
  return Index >= 0 && Index < GetFileCount() ? FRoots[static_cast<size_t>(Index)].get() : nullptr;
}

bool TCCSReader::ContainsRoot(const TcsRoot* Root) const { return IndexOfRoot(FRoots, Root) >= 0; }

TcsRoot* TCCSReader::GetDefaultRoot() const {
  for (auto& r : FRoots)
    if (r->ShortName == csDefaultRootName) return r.get();
  return nullptr;
}

TcsRoot* TCCSReader::FindFile(const std::string& FileName) const {
  return FindRootByPath(FRoots, FileName);
}

TcsRoot* TCCSReader::FindByShortName(const std::string& ShortName) const {
  const std::string lower = vcl::LowerCase(ShortName);
  for (auto& r : FRoots)
    if (vcl::LowerCase(r->ShortName) == lower) return r.get();
  return nullptr;
}

// The returned pointer stays valid while the list grows or is reordered, because the vector holds
// owning pointers; an index does not.
TcsRoot* TCCSReader::NewRoot(const std::string& FileName) {
  FRoots.push_back(std::make_unique<TcsRoot>(this));
  TcsRoot* root = FRoots.back().get();
  root->FileName = FileName;
  root->OpenedFileName = FileName;
  root->OnFixedDrive = OnFixedDrive(FileName);
  return root;
}

// Compares the trimmed name, ignoring case, with both names of each root, since FileName may come
// to name a cached copy while OpenedFileName keeps the path that was asked for. Empty names are
// skipped, so a root without a file cannot match.
bool TCCSReader::LoadFile(const std::string& FileNameIn) {
  const std::string fileName = vcl::Trim(FileNameIn);
  const std::string lower = vcl::LowerCase(fileName);
  for (auto& r : FRoots) {
    if (!r->FileName.empty() && vcl::LowerCase(r->FileName) == lower) {
      Dv().Info("Loading file canceled. File is already loaded.");
      return false;
    }
    if (!r->OpenedFileName.empty() && vcl::LowerCase(r->OpenedFileName) == lower) {
      Dv().Info("Loading file canceled. File is already loaded.");
      return false;
    }
  }
  TcsRoot* root = NewRoot(fileName);
  // Also runs OnBeforeRemoveCS, as CloseRoot goes through CloseFile; root is destroyed afterwards
  // and must not be used.
  auto fail = [this, root] {
    CloseRoot(root);
    return false;
  };
  // A missing file has no drive to tell; it is reported as missing before any caching.
  if (!vcl::FileExists(fileName)) {
    Dv().Error("File does not exist.");
    return fail();
  }
  if (!root->OnFixedDrive && !CacheFile(root)) return fail();
  if (!ClearReadOnly(root)) return fail();
  try {
    if (!root->ReadFile()) {
      // The system's own wordings.
      Dv().Error("CCS structure cannot be readed. File is not loaded.");
      return fail();
    }
  } catch (const std::exception&) {
    Dv().Error("Unexpected error occured while trying to read CCS structure. File is not loaded.");
    return fail();
  }
  if (AutoSortByShortName) SortFiles();
  return true;
}

// Adds a root for a file without parsing it and gives it the signals of the default root. They are
// moved only after caching and clearing have succeeded, so a failure leaves them where they were.
bool TCCSReader::AttachSavedFile(const std::string& FileNameIn) {
  const std::string fileName = vcl::Trim(FileNameIn);
  TcsRoot* root = NewRoot(fileName);
  root->ShortName = vcl::ExtractFileName(fileName);
  if ((!root->OnFixedDrive && !CacheFile(root)) || !ClearReadOnly(root)) {
    CloseRoot(root);
    return false;
  }
  MoveDefaultSignalsTo(root);
  if (AutoSortByShortName) SortFiles();
  return true;
}

bool TCCSReader::CacheFile(TcsRoot* Root) {
  return MakeCachedCopy(Root->FileName, OnCSBeforeReadExternal, Root->FileName);
}

bool TCCSReader::ClearReadOnly(TcsRoot* Root) {
  if (!vcl::FileExists(Root->FileName)) {
    Dv().Error("File does not exist.");
    return false;
  }
  const win::DWORD attributes = win::GetFileAttributes(Root->FileName.c_str());
  if (attributes == win::INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & win::FILE_ATTRIBUTE_READONLY) == 0) return true;
  return win::SetFileAttributes(Root->FileName.c_str(), attributes & ~win::FILE_ATTRIBUTE_READONLY);
}

// The callback runs while the root is still whole and in the list, so listeners can let go of its
// signals; only then is it released and erased. A bad index returns false.
bool TCCSReader::CloseFile(int Index) {
  TcsRoot* root = GetFile(Index);
  if (root == nullptr) return false;
  if (OnBeforeRemoveCS) OnBeforeRemoveCS(root);
  ReleaseRoot(root);
  FRoots.erase(FRoots.begin() + Index);
  return true;
}

bool TCCSReader::CloseRoot(TcsRoot* Root) {
  const int i = IndexOfRoot(FRoots, Root);
  return i >= 0 && CloseFile(i);
}

void TCCSReader::CloseAll() {
  while (!FRoots.empty()) CloseFile(0);
}

// Changed notes are written back unless the root is a cached copy. An exception from that is
// dropped so that closing, also from the destructor, goes on.
void TCCSReader::ReleaseRoot(TcsRoot* Root) {
  if (Root->Notes) {
    try {
      if (!Root->IsCachedCopy() && Root->NotesModified) Root->Notes->UpdateFile();
    } catch (const std::exception&) {
    }
    Root->Notes.reset();
  }
  Root->FileName.clear();
  Root->OpenedFileName.clear();
}

void TCCSReader::SelectAll(bool Value) {
  for (auto& r : FRoots) r->SetSelected(Value);
}

void TCCSReader::SortFiles() { SortRootsByShortName(FRoots); }

void TCCSReader::CollectSelectedSignals(TcsSignalSet& Set) const {
  for (auto& r : FRoots) {
    if (!r->Selected) continue;
    for (TcsData* s : r->Signals)
      if (s->Selected) Set.Add(s);
  }
}

std::unique_ptr<TcsSignalSet> TCCSReader::NewSignalSet() {
  return std::make_unique<TcsSignalSet>(this);
}

std::unique_ptr<TcsSignalSet> TCCSReader::NewSelectedSignalSet() {
  auto set = NewSignalSet();
  CollectSelectedSignals(*set);
  return set;
}

// Keeps empty parts: "a||b" gives "a", "" and "b", and "a|" gives "a" and "". Empty text gives no
// parts, not one empty part.
void TCCSReader::SplitText(const std::string& Text, char Separator,
                           std::vector<std::string>& Parts) {
  Parts.clear();
  if (Text.empty()) return;
  size_t start = 0;
  for (;;) {
    const size_t p = Text.find(Separator, start);
    if (p == std::string::npos) {
      Parts.push_back(Text.substr(start));
      return;
    }
    Parts.push_back(Text.substr(start, p - start));
    start = p + 1;
  }
}

// The number of parts decides the kind: a bare signal name is kind 3, "x.dat|Speed" kind 0 and
// "x.yvd|1F2A|Speed" kind 1. Item is filled as far as parsing got even when the result is false.
// Empty text, or four parts and more, returns true with only Reference set.
bool TCCSReader::ParseItemReference(const std::string& Text, TcsItemRecord& Item) {
  Item.Reference = Text;
  std::vector<std::string> parts;
  SplitText(Text, '|', parts);
  switch (parts.size()) {
    case 1:
      Item.Kind = 3;
      Item.SignalName = parts[0];
      return true;
    case 2:
      Item.Kind = 0;
      Item.FileName = parts[0];
      Item.SignalName = parts[1];
      return vcl::LowerCase(vcl::ExtractFileExt(parts[0])) == ".dat";
    case 3: {
      Item.Kind = 1;
      Item.FileName = parts[0];
      Item.SignalName = parts[2];
      const std::string& hex = parts[1];
      // Sixteen hex digits are the most that fit the 64-bit v without losing bits.
      if (hex.empty() || hex.size() > 16) return false;
      uint64_t v = 0;
      for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        v = v << 4 |
            static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                      ? c - '0'
                                      : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10));
      }
      // Only the low 16 bits are kept: "12345" gives 0x2345.
      Item.Id = static_cast<uint16_t>(v & 0xFFFF);
      return vcl::LowerCase(vcl::ExtractFileExt(parts[0])) == ".yvd";
    }
    default:
      return true;
  }
}

std::unique_ptr<TcsItemRecord> TCCSReader::NewItemRecord(const std::string& Text) {
  auto r = std::make_unique<TcsItemRecord>();
  if (!ParseItemReference(Text, *r)) return nullptr;
  return r;
}

void TCCSReader::ResolveAllInputs(bool AllowLoadExternal) {
  for (auto& r : FRoots) r->ResolveInputs(AllowLoadExternal);
}

void TCCSReader::DeselectUnavailable() {
  for (auto& r : FRoots)
    for (TcsData* s : r->Signals)
      if (!s->Available) s->SetSelected(false);
}

void TCCSReader::MoveDefaultSignalsTo(TcsRoot* Root) {
  TcsRoot* def = GetDefaultRoot();
  if (def == nullptr || Root == nullptr || def == Root) return;
  for (TcsData* s : def->Signals)
    if (!Root->AddSignal(s)) delete s;
  // Conversions that only dropped signals used go with the default root's own conversions.
  for (TcsConversion* c : def->Conversions)
    if (std::find(Root->Conversions.begin(), Root->Conversions.end(), c) == Root->Conversions.end())
      delete c;
  // Has to come last, because the loops above still walk the default root's lists.
  def->ClearSignals(true);
}

// Evaluates the signal at the times of one group and writes 12-byte records: a 4-byte time key and
// an 8-byte double, both low byte first. Kinds 0 to 3 write a running figure, so values 2, 4 and 9
// give averages 2, 3 and 5 and minima 2, 2 and 2; kind 4 writes the value itself.
bool TCCSReader::MakeCacheFile(TcsData* Signal, int Kind, const std::vector<double>& Times,
                               const std::string& Name) {
  TdvCacheFileProcessor file;
  file.SetBufferSize(1024 * 1024);
  if (!file.CreateNewFile(Name)) return false;
  bool ok = true;
  double count = 0, sum = 0, maximum = -1.7E308, minimum = 1.7E308, integral = 0, previous = 0;
  const bool text = Signal->HasTextConversion();
  for (double t : Times) {
    Signal->Time = t;
    double v = Signal->ValueFunction();
    // A sample without a finite value or a time key is left out before it can touch the running
    // figures; one NaN would spoil every later sum.
    if (!std::isfinite(v)) continue;
    if (!text) {
      v = Signal->ApplyConversion(v);
      if (!std::isfinite(v)) continue;
    }
    uint32_t key = 0;
    if (!CacheTimeKey(t, false, key)) continue;
    count += 1;
    sum += v;
    double out = v;
    switch (Kind) {
      case 0:
        out = sum / count;
        break;
      case 1:
        maximum = std::max(maximum, v);
        out = maximum;
        break;
      case 2:
        minimum = std::min(minimum, v);
        out = minimum;
        break;
      case 3:
        integral = integral + v * (t - previous);
        previous = t;
        out = integral;
        break;
      default:
        break;
    }
    uint8_t rec[12];
    for (int i = 0; i < 4; ++i) rec[i] = static_cast<uint8_t>(key >> (8 * i));
    uint64_t bits;
    std::memcpy(&bits, &out, sizeof bits);
    for (int i = 0; i < 8; ++i) rec[4 + i] = static_cast<uint8_t>(bits >> (8 * i));
    if (!file.Write(rec, 12)) {
      ok = false;
      break;
    }
  }
  // Flush and Close are checked too, since buffered records may fail only there; Close runs even
  // after a failed write.
  if (ok && !file.Flush()) ok = false;
  if (!file.Close()) ok = false;
  return ok;
}

// Names already kept in the signal are returned without new work, and so is the list when no
// OnCollectTimeArray is set. An empty list counts as not made yet, so a request that failed is
// tried again next time.
void TCCSReader::GetSignalCacheFiles(TcsData* Signal, int Kind,
                                     std::vector<std::string>& FileNames) {
  FileNames.clear();
  if (Signal == nullptr || Kind < 0 || Kind >= CacheKindCount) return;
  auto& list = Signal->CacheFiles[static_cast<size_t>(Kind)];
  if (!list.empty() || !Signal->OnCollectTimeArray) {
    FileNames = list;
    return;
  }
  csTimeArray times;
  Signal->OnCollectTimeArray(Signal, times);
  for (size_t g = 0; g < times.size(); ++g) {
    const std::string name = Dv().NewTempFileName(".ycf");
    // The name is listed before writing so that the clean-up below also deletes a half-written
    // file.
    list.push_back(name);
    Signal->GroupIndex = static_cast<int16_t>(g);
    if (!MakeCacheFile(Signal, Kind, times[g], name)) {
      // A cache cut short would be taken as complete later: drop every file of this request.
      Dv().Error("An error occured while trying to write cache file \"" + name + "\".");
      for (auto& f : list) vcl::DeleteFile(f);
      list.clear();
      return;
    }
  }
  FileNames = list;
}

void TCCSReader::DeleteCacheFiles() {
  for (auto& r : FRoots)
    for (TcsData* s : r->Signals)
      for (auto& l : s->CacheFiles)
        for (auto& f : l) vcl::DeleteFile(f);
}

void TCCSReader::FreeItemReaders() {
  for (auto& r : FRoots)
    for (TcsData* s : r->Signals)
      if (auto* c = dynamic_cast<TcsDataCustom*>(s)) c->CloseItemReaders();
}

// Each setter keeps the value in its own field and copies it to the default root if one is open;
// roots made later do not get it.
#define CS_DEFAULT_SETTER(Setter, Field, RootField)          \
  void TCCSReader::Setter(const std::string& Value) {        \
    Field = Value;                                           \
    if (TcsRoot* r = GetDefaultRoot()) r->RootField = Value; \
  }
CS_DEFAULT_SETTER(SetDefaultAppVersion, FDefaultAppVersion, ApplicationVersion)
CS_DEFAULT_SETTER(SetDefaultProjectName, FDefaultProjectName, Project)
CS_DEFAULT_SETTER(SetDefaultDescription, FDefaultDescription, Description)
CS_DEFAULT_SETTER(SetDefaultAuthor, FDefaultAuthor, Author)
CS_DEFAULT_SETTER(SetDefaultOrganization, FDefaultOrganization, Organization)
CS_DEFAULT_SETTER(SetDefaultFileName, FDefaultFileName, FileName)
#undef CS_DEFAULT_SETTER

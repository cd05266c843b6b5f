/*
 * Finds or creates the data folder, derives the settings file name from it and holds the copy,
 * compare and placement helpers. InitDataFolders sets DataFolder before InitSettingsFileName,
 * which builds on it. For programs that IsCustomerEdition rejects, an existing folder without its
 * marker folder is migrated: the tree is copied into the marker folder, compared byte by byte,
 * then swapped into place by renames. The marker folder is thus first the copy's workplace and
 * afterwards, empty, the sign that the migration is done.
 */
#include "viewer/recording/CUnitDVDataFolders.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "win/library.h"
#include "win/shell.h"

namespace fs = std::filesystem;

std::string DataFolder;
std::string SettingsFileName;

namespace {

constexpr size_t kCopyBuffer = 5120;

std::string Slash(const std::string& folder) { return vcl::IncludeTrailingPathDelimiter(folder); }

bool IsCustomerEdition(const std::string& programFile) {
  const std::string name = vcl::ExtractFileName(programFile);
  return vcl::SameText(name, "Tervo.exe") || vcl::SameText(name, "Tervo");
}

// Moves the copy made in Marker into the place of Folder. The original is first renamed aside,
// so that at every step one complete tree carries the folder's data; any failure puts it back.
bool SwapInCopy(const std::string& folder, const std::string& marker) {
  const std::string aside = dvUtils->MakeUniqueFileName(folder + ".old-", "", 8);
  std::error_code ec;
  fs::rename(folder, aside, ec);
  if (ec) return false;
  fs::rename(marker, folder, ec);
  if (ec) {
    fs::rename(aside, folder, ec);
    return false;
  }
  // From here the new tree is in use, so an old one that cannot be removed only earns a warning
  // and the swap still counts as done.
  if (!DeleteFolderTree(aside))
    dvUtils->Warning("The previous data folder " + aside + " could not be removed.");
  return true;
}

// Gives an existing data folder made without the access of a new one that access, once: the tree
// is copied into the new marker folder and moved into place only when every file arrived intact.
void MigrateDataFolder(const std::string& folder, const std::string& marker) {
  // mkdir fails for an existing path, so a marker name that is already taken ends the attempt
  // before anything is copied.
  if (!CreateFolderForEveryone(marker)) return;
  CopyFolderTree(folder, marker);
  if (!SameFolderContents(folder, marker) || !SwapInCopy(folder, marker)) {
    // No marker stays behind, so the next start tries again; the old folder stays in use.
    DeleteFolderTree(marker);
    dvUtils->Warning("The data folder " + folder +
                     " could not be copied completely; it is kept as it is.");
    return;
  }
  // The swap renamed the marker folder away, so it is made again; without it the next start would
  // copy the whole tree once more.
  CreateFolderForEveryone(marker);
}

}  // namespace

std::string GetCommonDataFolderIn(const std::string& CommonAppData,
                                  const std::string& ProgramFile) {
  const std::string fallback = vcl::ExtractFilePath(ProgramFile);
  if (CommonAppData.empty()) return fallback;
  const std::string common = Slash(CommonAppData);
  if (IsCustomerEdition(ProgramFile)) {
    const std::string folder = common + "Melbrook";
    if (vcl::DirectoryExists(folder) || CreateFolderForEveryone(folder)) return Slash(folder);
    return fallback;
  }
  const std::string folder = common + "Orvath Technology";
  const std::string marker = common + "OrvathTechnology";
  if (vcl::DirectoryExists(folder)) {
    if (!vcl::DirectoryExists(marker)) MigrateDataFolder(folder, marker);
  } else if (CreateFolderForEveryone(folder)) {
    // A new folder already has the access a migration would give it.
    CreateFolderForEveryone(marker);
  }
  // The disk is asked again because a failed creation or migration also ends up here; only a
  // folder that really exists is returned.
  if (vcl::DirectoryExists(folder)) return Slash(folder);
  return fallback;
}

std::string GetCommonDataFolder() {
  return GetCommonDataFolderIn(
      win::GetShellFolder(win::CSIDL_COMMON_APPDATA | win::CSIDL_FLAG_CREATE),
      win::GetModuleFileName(nullptr));
}

void InitDataFolders() {
  DataFolder = GetCommonDataFolder();
  InitSettingsFileName();
}

void InitSettingsFileName() {
  // DataFolder must already end in a delimiter. A program file /opt/app/view.exe gives
  // Settings/view.ini below it.
  const std::string settings = DataFolder + "Settings" + vcl::PathDelim;
  if (!vcl::DirectoryExists(settings)) vcl::CreateDir(settings);
  SettingsFileName = settings + ExtractFileNameNoExt(win::GetModuleFileName(nullptr)) + ".ini";
}

std::string ExtractFileNameNoExt(const std::string& Path) {
  return vcl::ChangeFileExt(vcl::ExtractFileName(Path), "");
}

bool CreateFolderForEveryone(const std::string& Path) {
  // mkdir makes one level only, so the parent must exist; mode 0700 lets only the owner in.
  return ::mkdir(vcl::ExcludeTrailingPathDelimiter(Path).c_str(), 0700) == 0;
}

bool CopyFileBuffered(const std::string& Source, const std::string& Target) {
  vcl::ForceDirectories(vcl::ExtractFilePath(Target));
  const vcl::THandle in = vcl::FileOpen(Source, vcl::fmOpenRead | vcl::fmShareDenyNone);
  if (in == vcl::INVALID_HANDLE_VALUE) return false;
  const vcl::THandle out = vcl::FileCreate(Target);
  if (out == vcl::INVALID_HANDLE_VALUE) {
    vcl::FileClose(in);
    return false;
  }
  std::vector<char> buffer(kCopyBuffer);
  bool ok = true;
  for (;;) {
    // A 12,000-byte file takes reads of 5120, 5120, 1760 and 0 bytes. The 0 ends the copy
    // normally, a negative count ends it as failed; an empty file just gets its target created.
    const int64_t n = vcl::FileRead(in, buffer.data(), static_cast<int64_t>(buffer.size()));
    if (n <= 0) {
      ok = ok && n == 0;
      break;
    }
    if (vcl::FileWrite(out, buffer.data(), n) != n) ok = false;
  }
  vcl::FileClose(out);
  vcl::FileClose(in);
  return ok;
}

// Reports no failures: the results of the single copies are dropped, so a caller that needs
// certainty compares the trees with SameFolderContents afterwards.
void CopyFolderTree(const std::string& Source, const std::string& Target) {
  if (!vcl::DirectoryExists(Target)) vcl::ForceDirectories(Target);
  std::error_code ec;
  std::vector<fs::path> folders, files;
  for (const auto& entry : fs::directory_iterator(Source, ec)) {
    std::error_code e2;
    if (entry.is_symlink(e2) && entry.is_directory(e2)) {
      // A link to a folder is copied as the link itself, never followed (it may lead above the
      // tree or back into it).
      fs::copy_symlink(entry.path(), fs::path(Slash(Target) + entry.path().filename().string()),
                       e2);
    } else if (entry.is_directory(e2))
      folders.push_back(entry.path());
    else
      files.push_back(entry.path());
  }
  for (const auto& f : folders) CopyFolderTree(f.string(), Slash(Target) + f.filename().string());
  for (const auto& f : files) CopyFileBuffered(f.string(), Slash(Target) + f.filename().string());
}

namespace {
// Compares the sizes first, then both files block by block. A differing read count or a read error
// counts as different, two empty files as the same.
bool SameFileBytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (!fs::is_regular_file(b, ec) || fs::file_size(a, ec) != fs::file_size(b, ec) || ec)
    return false;
  const vcl::THandle ha = vcl::FileOpen(a.string(), vcl::fmOpenRead | vcl::fmShareDenyNone);
  const vcl::THandle hb = vcl::FileOpen(b.string(), vcl::fmOpenRead | vcl::fmShareDenyNone);
  bool same = ha != vcl::INVALID_HANDLE_VALUE && hb != vcl::INVALID_HANDLE_VALUE;
  std::vector<char> ba(kCopyBuffer), bb(kCopyBuffer);
  while (same) {
    const int64_t na = vcl::FileRead(ha, ba.data(), static_cast<int64_t>(ba.size()));
    const int64_t nb = vcl::FileRead(hb, bb.data(), static_cast<int64_t>(bb.size()));
    if (na != nb || na < 0)
      same = false;
    else if (na == 0)
      break;
    else
      same = std::equal(ba.begin(), ba.begin() + na, bb.begin());
  }
  if (ha != vcl::INVALID_HANDLE_VALUE) vcl::FileClose(ha);
  if (hb != vcl::INVALID_HANDLE_VALUE) vcl::FileClose(hb);
  return same;
}
}  // namespace

bool SameFolderContents(const std::string& Source, const std::string& Target) {
  std::error_code ec;
  fs::recursive_directory_iterator it(Source, ec), end;
  if (ec) return false;
  // A failed increment turns the iterator into the end iterator, so the loop just stops and the
  // final test of ec reports the error. Entries that exist only in Target are not noticed.
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    const fs::path rel = fs::relative(it->path(), Source, ec);
    const fs::path other = fs::path(Target) / rel;
    std::error_code e2;
    if (it->is_directory(e2)) {
      if (!fs::is_directory(other, e2)) return false;
    } else if (!SameFileBytes(it->path(), other)) {
      return false;
    }
  }
  return !ec;
}

bool DeleteFolderTree(const std::string& Folder) {
  std::error_code ec;
  // A folder that does not exist is no error for remove_all, so the result is then true.
  fs::remove_all(vcl::ExcludeTrailingPathDelimiter(Folder), ec);
  return !ec;
}

void CenterWindowOver(const TdvWindowRect& WorkArea, const TdvWindowRect& Owner,
                      const TdvWindowRect& Window, int& X, int& Y) {
  // The right limit is applied first and the left edge last, so a window wider than the work area
  // starts at its left edge. With a work area from 0 to 1920 and a window 680 wide, an owner from
  // 100 to 900 gives 160; one from 1500 to 2300 gives 1560, cut to 1240.
  X = std::max(WorkArea.Left, std::min(Owner.Left + (Owner.Width() - Window.Width()) / 2,
                                       WorkArea.Right - Window.Width()));
  Y = std::max(WorkArea.Top, std::min(Owner.Top + (Owner.Height() - Window.Height()) / 2,
                                      WorkArea.Bottom - Window.Height()));
}

// File names and the file system. '\' and '/' are both path delimiters when names are taken
// apart; names handed to the system have '\' turned into '/'.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "vcl/SysUtils.h"
#include "win/files.h"

namespace vcl {

namespace {

inline bool IsDelim(char c) { return c == '\\' || c == '/'; }

// 0-based index of the last path delimiter (or the ':' of a drive letter), npos when none.
size_t LastPathDelim(std::string_view s) {
  // i runs one ahead of the index so that the unsigned counter can stop at 0. A colon counts only
  // as the second character, as in "C:name".
  for (size_t i = s.size(); i > 0; --i) {
    char c = s[i - 1];
    if (IsDelim(c) || (c == ':' && i == 2)) return i - 1;
  }
  return std::string_view::npos;
}

String OsPath(std::string_view s) {
  String p(s);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// Follows symbolic links, so a link whose target is gone counts as absent. An empty name fails
// without a system call.
bool StatPath(std::string_view name, struct stat& st) {
  if (name.empty()) return false;
  return ::stat(OsPath(name).c_str(), &st) == 0;
}

// Shifts the UTC time to local time before splitting it, because TDateTime values here carry local
// clock time. The day division rounds down, which keeps the time part from going negative before
// 1970.
TDateTime LocalFileTimeToDateTime(const win::FILETIME& utc) {
  win::FILETIME local;
  win::FileTimeToLocalFileTime(&utc, &local);
  int64_t ms = win::FileTimeToUnixMs(local);
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  return static_cast<double>(days + UnixDateDelta) +
         static_cast<double>(ms - days * 86400000) / MSecsPerDay;
}

}  // namespace

// ============================================================ names

String ExtractFilePath(std::string_view FileName) {
  size_t p = LastPathDelim(FileName);
  return p == std::string_view::npos ? String() : String(FileName.substr(0, p + 1));
}

// Drops the delimiter where ExtractFilePath keeps it: "/a/b" gives "/a", but "/b" gives "/".
String ExtractFileDir(std::string_view FileName) {
  size_t p = LastPathDelim(FileName);
  if (p == std::string_view::npos) return {};
  // Keep the delimiter of a root ("/", "C:\") or of a doubled delimiter.
  if (p > 0 && IsDelim(FileName[p]) && !IsDelim(FileName[p - 1]) && FileName[p - 1] != ':')
    return String(FileName.substr(0, p));
  return String(FileName.substr(0, p + 1));
}

String ExtractFileName(std::string_view FileName) {
  size_t p = LastPathDelim(FileName);
  return String(p == std::string_view::npos ? FileName : FileName.substr(p + 1));
}

namespace {
// Finds the last dot of the last path component only, so "a.b/c" has no extension. A leading dot
// counts: for ".profile" the whole name is the extension.
size_t ExtDot(std::string_view s) {
  for (size_t i = s.size(); i > 0; --i) {
    char c = s[i - 1];
    if (c == '.') return i - 1;
    if (IsDelim(c) || (c == ':' && i == 2)) break;
  }
  return std::string_view::npos;
}
}  // namespace

String ExtractFileExt(std::string_view FileName) {
  size_t p = ExtDot(FileName);
  return p == std::string_view::npos ? String() : String(FileName.substr(p));
}

String ExtractFileDrive(std::string_view FileName) {
  if (FileName.size() >= 2 && FileName[1] == ':') return String(FileName.substr(0, 2));
  return {};
}

// Extension has to bring its own dot: "a.txt" with "bak" becomes "abak". An empty Extension
// removes the old one.
String ChangeFileExt(std::string_view FileName, std::string_view Extension) {
  size_t p = ExtDot(FileName);
  String base(p == std::string_view::npos ? FileName : FileName.substr(0, p));
  return base + String(Extension);
}

// An empty S becomes a lone delimiter.
String IncludeTrailingPathDelimiter(std::string_view S) {
  if (!S.empty() && IsDelim(S.back())) return String(S);
  return String(S) + PathDelim;
}

// Removes one delimiter at most, and "/" becomes an empty string.
String ExcludeTrailingPathDelimiter(std::string_view S) {
  if (!S.empty() && IsDelim(S.back())) return String(S.substr(0, S.size() - 1));
  return String(S);
}

// Index is 1-based, and positions outside the string return false.
bool IsPathDelimiter(std::string_view S, int Index) {
  return Index >= 1 && Index <= static_cast<int>(S.size()) &&
         IsDelim(S[static_cast<size_t>(Index - 1)]);
}

// Returns an empty string when the call fails, including when the path does not fit the buffer.
String GetCurrentDir() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? String(buf) : String();
}

// The current directory belongs to the whole process, so this changes how relative names resolve
// in every thread.
bool SetCurrentDir(std::string_view Dir) {
  return !Dir.empty() && ::chdir(OsPath(Dir).c_str()) == 0;
}

// Works on the text alone, apart from asking for the current directory: the file need not exist
// and symbolic links are not resolved. With the current directory "/home", "x/../y" becomes
// "/home/y".
String ExpandFileName(std::string_view FileName) {
  String p = OsPath(FileName);
  if (p.empty()) return GetCurrentDir();
  if (p[0] != '/') p = IncludeTrailingPathDelimiter(GetCurrentDir()) + p;
  std::vector<String> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t e = p.find('/', i);
    if (e == String::npos) e = p.size();
    String part = p.substr(i, e - i);
    if (part == "..") {
      // A ".." at the root has nothing to remove and is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = e + 1;
  }
  String out;
  for (const auto& part : parts) out += "/" + part;
  // A trailing delimiter in the input is kept, and a path that reduces to nothing is the root.
  if (out.empty() || (!p.empty() && p.back() == '/')) out += "/";
  return out;
}

// ============================================================ file system

bool FileExists(std::string_view FileName) {
  struct stat st;
  return StatPath(FileName, st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(std::string_view Directory) {
  struct stat st;
  return StatPath(Directory, st) && S_ISDIR(st.st_mode);
}

// Creates one level only and fails when the name already exists. The process umask reduces the
// 0777 mode.
bool CreateDir(std::string_view Dir) {
  return !Dir.empty() && ::mkdir(OsPath(Dir).c_str(), 0777) == 0;
}

bool RemoveDir(std::string_view Dir) { return !Dir.empty() && ::rmdir(OsPath(Dir).c_str()) == 0; }

// Creates missing parents first by calling itself on the parent, going up until a directory
// exists.
bool ForceDirectories(std::string_view Dir) {
  String d = ExcludeTrailingPathDelimiter(OsPath(Dir));
  if (d.empty()) return false;
  if (DirectoryExists(d)) return true;
  String parent = ExtractFileDir(d);
  // A relative name without a delimiter has an empty parent, and a root can be its own parent;
  // both end the recursion.
  if (!parent.empty() && parent != d && !ForceDirectories(parent)) return false;
  // The second test turns a failed creation into success when something else made the directory in
  // the meantime.
  return CreateDir(d) || DirectoryExists(d);
}

bool DeleteFile(std::string_view FileName) {
  // The directory test follows links, so a link to a directory is refused as well.
  if (FileName.empty() || DirectoryExists(FileName)) return false;
  return ::unlink(OsPath(FileName).c_str()) == 0;
}

bool RenameFile(std::string_view OldName, std::string_view NewName) {
  if (OldName.empty() || NewName.empty()) return false;
  String from = OsPath(OldName), to = OsPath(NewName);
  // Never replace an existing target (the system refuses that).
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only these two codes mean that the no-replace flag is unsupported here and the plain rename
  // below should be tried. Others, such as EEXIST for a present target, are final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st;
  // lstat does not follow links, so a dangling link under the new name also counts as an existing
  // target.
  if (::lstat(to.c_str(), &st) == 0) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool CopyFile(std::string_view ExistingFileName, std::string_view NewFileName, bool FailIfExists) {
  String from = OsPath(ExistingFileName), to = OsPath(NewFileName);
  if (from.empty() || to.empty()) return false;
  int in = win::OpenFileShared(from.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ,
                               win::OPEN_EXISTING);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(in);
    return false;
  }
  struct stat tst;
  // Comparing device and inode recognises the same file under another spelling, a hard link or a
  // symbolic link. It must run before the target is opened, as CREATE_ALWAYS truncates.
  if (::stat(to.c_str(), &tst) == 0 && tst.st_dev == st.st_dev && tst.st_ino == st.st_ino) {
    ::close(in);
    return false;  // copying a file onto itself would empty it
  }
  int out = win::OpenFileShared(to.c_str(), win::GENERIC_WRITE, 0,
                                FailIfExists ? win::CREATE_NEW : win::CREATE_ALWAYS);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    int64_t n = FileRead(in, buf, sizeof buf);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // A short write counts as a failure, since the rest of the block would be missing from the
    // copy.
    if (FileWrite(out, buf, n) != n) {
      ok = false;
      break;
    }
  }
  // The times are set after the last write, because each write would update the modification time
  // again.
  if (ok) {
    // The copy keeps the source's last write time, as the system's copy does.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  ::close(in);
  ::close(out);
  // A copy that stopped midway is removed so that it cannot pass for a complete file.
  if (!ok) ::unlink(to.c_str());
  return ok;
}

int32_t FileAge(std::string_view FileName) {
  if (FileName.empty()) return -1;
  return win::FileAge(OsPath(FileName).c_str());
}

// Gives the last write time in local time. FileDateTime is left unchanged on failure, and
// directories are refused.
bool FileAge(std::string_view FileName, TDateTime& FileDateTime) {
  if (FileName.empty() || DirectoryExists(FileName)) return false;
  win::FILETIME lastWrite;
  if (!win::GetFileTimes(OsPath(FileName).c_str(), nullptr, nullptr, &lastWrite)) return false;
  FileDateTime = LocalFileTimeToDateTime(lastWrite);
  return true;
}

// Returns -1 for a missing name or a directory, which keeps 0 for an empty file.
int64_t FileSizeByName(std::string_view FileName) {
  struct stat st;
  if (!StatPath(FileName, st) || S_ISDIR(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int FileGetAttr(std::string_view FileName) {
  if (FileName.empty()) return -1;
  win::DWORD a = win::GetFileAttributes(OsPath(FileName).c_str());
  return a == win::INVALID_FILE_ATTRIBUTES ? -1 : static_cast<int>(a);
}

// ============================================================ FindFirst

bool MatchesMask(std::string_view FileName, std::string_view Mask) {
  if (Mask == "*.*" || Mask == "*") return true;
  // Iterative glob with backtracking to the last '*'.
  size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
  auto up = [](char c) { return UpCase(c); };
  while (n < FileName.size()) {
    if (m < Mask.size() && (Mask[m] == '?' || up(Mask[m]) == up(FileName[n]))) {
      ++n;
      ++m;
    } else if (m < Mask.size() && Mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string_view::npos) {
      // On a mismatch the last '*' takes one more character and matching resumes behind it. For
      // "a*c" and "abcc", the star first takes "b", then "bc", after which the final c matches.
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < Mask.size() && Mask[m] == '*') ++m;
  // "name." matches a name without extension, as the system's masks do.
  if (m + 1 == Mask.size() && Mask[m] == '.' && FileName.find('.') == std::string_view::npos)
    return true;
  return m == Mask.size();
}

namespace {

constexpr int kErrorFileNotFound = 2;
constexpr int kErrorPathNotFound = 3;
constexpr int kErrorNoMoreFiles = 18;

// Fills F from the next pending entry that the attributes admit; error code when none is left.
int NextMatch(TSearchRec& F) {
  while (!F.Pending.empty()) {
    String name = F.Pending.front();
    F.Pending.erase(F.Pending.begin());
    String full = F.Folder + name;
    struct stat st;
    // An entry that vanished since the listing, or a link without a target, is skipped rather than
    // reported as an error.
    if (::stat(full.c_str(), &st) != 0) continue;
    int attr = 0;
    win::DWORD a = win::GetFileAttributes(full.c_str());
    if (a != win::INVALID_FILE_ATTRIBUTES) attr = static_cast<int>(a);
    if (S_ISDIR(st.st_mode)) attr |= faDirectory;
    // Names starting with a dot are treated as hidden, the Unix convention.
    if (!name.empty() && name[0] == '.') attr |= faHidden;
    if (attr & F.ExcludeAttr) continue;
    F.Name = name;
    F.Attr = attr & ~faNormal;
    F.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    win::FILETIME ft = win::UnixMsToFileTime(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 +
                                             st.st_mtim.tv_nsec / 1000000);
    F.TimeStamp = LocalFileTimeToDateTime(ft);
    // The packed form has two-second steps and is 0 for years outside 1980..2107; F.TimeStamp
    // keeps the milliseconds.
    F.Time = DateTimeToFileDate(F.TimeStamp);
    return 0;
  }
  return kErrorNoMoreFiles;
}

}  // namespace

// Reads the whole folder at once into F.Pending and closes it, so no directory handle stays open
// between calls to FindNext. Returns 0 on a match, otherwise an error code.
int FindFirst(std::string_view Path, int Attr, TSearchRec& F) {
  F = TSearchRec();
  String path = OsPath(Path);
  String folder = ExtractFilePath(path);
  String mask = ExtractFileName(path);
  F.Folder = folder;
  F.Wanted = Attr;
  // Attr admits extra kinds of entries rather than requiring them: with 0, hidden entries and
  // directories are left out. Attributes outside these four do not exclude an entry.
  F.ExcludeAttr = ~Attr & (faHidden | faSysFile | faVolumeID | faDirectory);
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return kErrorPathNotFound;
  while (dirent* e = ::readdir(dir)) {
    String name = e->d_name;
    if (name == "." || name == "..") continue;
    if (MatchesMask(name, mask)) F.Pending.push_back(std::move(name));
  }
  ::closedir(dir);
  // readdir gives no useful order, so names are sorted without regard to case; those that compare
  // equal keep the order in which they were read.
  std::stable_sort(F.Pending.begin(), F.Pending.end(),
                   [](const String& a, const String& b) { return CompareText(a, b) < 0; });
  int r = NextMatch(F);
  // An empty result is reported as file not found here, while FindNext reports that there are no
  // more files.
  return r == 0 ? 0 : kErrorFileNotFound;
}

int FindNext(TSearchRec& F) { return NextMatch(F); }

// Frees only the remaining names. A later FindNext finds the list empty and returns the
// no-more-files code.
void FindClose(TSearchRec& F) {
  F.Pending.clear();
  F.Pending.shrink_to_fit();
}

}  // namespace vcl

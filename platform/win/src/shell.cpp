/*
 * Answers Windows shell calls with Linux means: folder ids become directories, and documents are
 * opened through a replaceable hook or xdg-open. A folder lookup tries the overrides first, then
 * environment variables, then paths under HOME, and an empty string travels up as the failure
 * value. The overrides, the hook and the product name share one lock, which is held just long
 * enough to copy or replace a value, so neither folder creation nor the hook runs under it.
 */
#include "win/shell.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "win/library.h"

extern char** environ;

namespace win {

namespace {

// Guards Overrides(), Hook() and ProductFolderName(). It is not recursive, so code must leave it
// before calling a function that takes it again.
std::mutex g_shellLock;

std::map<int, std::string>& Overrides() {
  // Never freed, so the map stays usable while static objects are destroyed at exit. Callers hold
  // g_shellLock.
  static auto* overrides = new std::map<int, std::string>;
  return *overrides;
}

ShellExecuteHook& Hook() {
  static auto* hook = new ShellExecuteHook;
  return *hook;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset, so callers need to test only empty().
  return v && *v ? std::string(v) : std::string();
}

std::string Home() { return Env("HOME"); }

// The size test keeps the root: "/a//" becomes "/a", but "/" stays "/".
std::string StripTrailing(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Expects an id without CSIDL_FLAG_CREATE. An override wins even for ids the switch does not know;
// an empty result means an unknown id or no base directory to build on.
std::string FolderFor(int id) {
  {
    std::lock_guard<std::mutex> guard(g_shellLock);
    auto it = Overrides().find(id);
    if (it != Overrides().end()) return it->second;
  }
  switch (id) {
    case CSIDL_COMMON_APPDATA:
    case CSIDL_LOCAL_APPDATA:
      return GetXdgDataHome();
    case CSIDL_APPDATA:
      return GetXdgConfigHome();
    case CSIDL_PERSONAL: {
      const std::string docs = Env("XDG_DOCUMENTS_DIR");
      if (!docs.empty()) return StripTrailing(docs);
      return Home().empty() ? std::string() : Home() + "/Documents";
    }
    case CSIDL_SYSTEM:
    case CSIDL_WINDOWS: {
      const std::string sys = Env("ORV_SYSTEM_DIR");
      return sys.empty() ? std::string("/usr/lib") : StripTrailing(sys);
    }
    case CSIDL_PROGRAM_FILES: {
      // Takes the parent of the program's folder: "/opt/app" gives "/opt", while "/app" or a name
      // without a slash gives "/".
      const std::string prog = GetProgramFolder();
      const auto slash = prog.rfind('/');
      return slash == std::string::npos || slash == 0 ? std::string("/") : prog.substr(0, slash);
    }
    default:
      return {};
  }
}

intptr_t DefaultShellExecute(const ShellExecuteRequest& r) {
  if (!r.operation.empty() && r.operation != "open") return SE_ERR_NOASSOC;
  // Parameters are refused because the handler is started with a single argument, the target.
  if (r.file.empty() || !r.parameters.empty()) return SE_ERR_NOASSOC;
  std::string target = r.file;
  // Anything containing "://" is taken as a URL and skips both the path rewriting and the
  // existence check.
  if (target.find("://") == std::string::npos) {
    for (char& c : target)
      if (c == '\\') c = '/';
    // With directory "/srv", the file "a\b.txt" becomes "/srv/a/b.txt". Indexing the first
    // character is valid because an empty file was refused above.
    if (target[0] != '/' && !r.directory.empty()) target = r.directory + "/" + target;
    // A name starting with '-' must never read as an option of the handler.
    if (target[0] == '-') target = "./" + target;
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) return SE_ERR_FNF;
  }
  // The target is passed as one argument, never through a shell.
  char prog[] = "xdg-open";
  // posix_spawnp wants writable char pointers, so the argument needs a mutable buffer that lives
  // through the call.
  std::string arg = target;
  char* argv[] = {prog, arg.data(), nullptr};
  pid_t pid = 0;
  // Returns an error number directly instead of setting errno. Zero means the handler was started,
  // not that it managed to open the target.
  if (::posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ) != 0) return SE_ERR_NOASSOC;
  // Someone must wait for the child or it stays a zombie; a detached thread does so without
  // holding up the caller. The loop retries when a signal interrupts the wait.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  // Win32 callers treat results above 32 as success; the SE_ERR codes lie below that.
  return 42;
}

}  // namespace

std::string GetXdgDataHome() {
  const std::string v = Env("XDG_DATA_HOME");
  if (!v.empty()) return StripTrailing(v);
  return Home().empty() ? std::string() : Home() + "/.local/share";
}

std::string GetXdgConfigHome() {
  const std::string v = Env("XDG_CONFIG_HOME");
  if (!v.empty()) return StripTrailing(v);
  return Home().empty() ? std::string() : Home() + "/.config";
}

// Creates each missing parent in turn: "/a/b" tries "/a", then "/a/b". New folders get mode 0700,
// existing ones keep theirs.
bool CreateUserFolder(const std::string& path) {
  if (path.empty()) return false;
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    const size_t next = path.find('/', pos + 1);
    cur = path.substr(0, next);
    pos = next;
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  // EEXIST is also reported when a plain file has the name, so the end result is checked to be a
  // directory.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {
std::string& ProductFolderName() {
  static std::string name;
  return name;
}
}  // namespace

void SetProductFolderName(const std::string& name) {
  std::lock_guard<std::mutex> guard(g_shellLock);
  ProductFolderName() = name;
}

std::string GetProductFolderName() {
  {
    std::lock_guard<std::mutex> guard(g_shellLock);
    if (!ProductFolderName().empty()) return ProductFolderName();
  }
  char buf[4096];
  // readlink does not terminate the buffer, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  const std::string program =
      n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("program");
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  return program.substr(program.rfind('/') + 1);
}

std::string GetRuntimeFolder() {
  std::string dir = Env("ORV_RUNTIME_DIR");
  if (dir.empty()) {
    const std::string xdg = Env("XDG_RUNTIME_DIR");
    if (!xdg.empty()) dir = StripTrailing(xdg) + "/" + GetProductFolderName();
  }
  if (dir.empty()) {
    // The user id keeps users apart in the shared directory, for example "/tmp/app-1000".
    dir = "/tmp/" + GetProductFolderName() + "-" + std::to_string(::getuid());
    // A shared folder: refuse one that is a link or belongs to someone else.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
      return {};
    // Tightens an existing folder that group or others can reach: 0755 & 0077 is nonzero, so it is
    // set to 0700.
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return {};
    return dir;
  }
  return CreateUserFolder(dir) ? StripTrailing(dir) : std::string();
}

// An empty path removes the override, which brings the default lookup back.
void SetShellFolderOverride(int csidl, const std::string& path) {
  std::lock_guard<std::mutex> guard(g_shellLock);
  if (path.empty())
    Overrides().erase(csidl);
  else
    Overrides()[csidl] = StripTrailing(path);
}

std::string GetShellFolder(int csidl) {
  const std::string folder = FolderFor(csidl & ~CSIDL_FLAG_CREATE);
  if (folder.empty()) return {};
  if ((csidl & CSIDL_FLAG_CREATE) && !CreateUserFolder(folder)) return {};
  return folder;
}

HRESULT SHGetFolderPath(HWND, int csidl, HANDLE, DWORD, char* path) {
  if (!path) return E_INVALIDARG;
  path[0] = '\0';
  // Looking up first, without creating, separates an id with no folder (E_INVALIDARG) from a
  // folder that could not be created or is too long (E_FAIL).
  if (FolderFor(csidl & ~CSIDL_FLAG_CREATE).empty()) return E_INVALIDARG;
  const std::string folder = GetShellFolder(csidl);
  // The caller's buffer must hold MAX_PATH characters; the longest accepted path is MAX_PATH - 1
  // plus the terminator.
  if (folder.empty() || folder.size() >= MAX_PATH) return E_FAIL;
  std::memcpy(path, folder.c_str(), folder.size() + 1);
  return S_OK;
}

HRESULT SHGetFolderPathA(HWND owner, int csidl, HANDLE token, DWORD flags, char* path) {
  return SHGetFolderPath(owner, csidl, token, flags, path);
}

// Returns the former hook so that the caller can restore it. An empty hook selects
// DefaultShellExecute.
ShellExecuteHook SetShellExecuteHook(ShellExecuteHook hook) {
  std::lock_guard<std::mutex> guard(g_shellLock);
  ShellExecuteHook previous = std::move(Hook());
  Hook() = std::move(hook);
  return previous;
}

HINSTANCE ShellExecute(HWND owner, const char* operation, const char* file, const char* parameters,
                       const char* directory, int show) {
  // Null strings become empty ones, since std::string cannot be built from null; a hook therefore
  // cannot tell the two apart.
  ShellExecuteRequest r{owner,
                        operation ? operation : "",
                        file ? file : "",
                        parameters ? parameters : "",
                        directory ? directory : "",
                        show};
  ShellExecuteHook hook;
  {
    std::lock_guard<std::mutex> guard(g_shellLock);
    // Works on a copy so that the hook runs unlocked and may itself call functions that take
    // g_shellLock.
    hook = Hook();
  }
  const intptr_t result = hook ? hook(r) : DefaultShellExecute(r);
  return reinterpret_cast<HINSTANCE>(result);
}

HINSTANCE ShellExecuteA(HWND owner, const char* operation, const char* file, const char* parameters,
                        const char* directory, int show) {
  return ShellExecute(owner, operation, file, parameters, directory, show);
}

}  // namespace win

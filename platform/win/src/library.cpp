/*
 * Loads shared objects through Windows-style names and handles. A name is mapped to a ".so" file,
 * searched for without regard to case and reduced to its real path, under which each library is
 * kept once with a reference count. The library's own entry point is called on the first load, on
 * the last release, or at process exit if it is still loaded. The tables are guarded by one
 * recursive lock, which stays held while entry points run, so these may call back into the loader.
 */
#include "win/library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace win {

namespace {

// One loaded library; its address serves as the HMODULE. `detached` makes sure the entry point
// gets the detach call at most once, be it from FreeLibrary or at exit.
struct Module {
  void* dl = nullptr;
  std::string path;
  int refs = 0;
  DllEntryProc entry = nullptr;
  bool detached = false;
};

// Pseudo handle of the program itself (GetModuleHandle(nullptr)).
Module g_programModule;

struct LoaderState {
  // Recursive because an entry point may load, free or query libraries on the thread that already
  // holds it.
  std::recursive_mutex lock;
  std::map<std::string, Module*> byPath;
  std::vector<Module*> loadOrder;
  bool exitHandlerInstalled = false;
};

LoaderState& State() {
  // Never destroyed: entry points may run from exit handlers after static destruction began.
  static LoaderState* state = new LoaderState;
  return *state;
}

std::string ToSlashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

bool EqualsNoCase(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// The extension rule of the header: ".dll" -> ".so", none -> ".so", others kept.
std::string MapFileName(std::string file) {
  if (!file.empty() && file.back() == '.') {
    file.pop_back();
    return file + ".so";
  }
  const auto dot = file.rfind('.');
  // "Foo.DLL" becomes "Foo.so", "foo" becomes "foo.so" and "foo.bin" is kept. A dot in first place
  // does not start an extension, so ".foo" becomes ".foo.so".
  if (dot == std::string::npos || dot == 0) return file + ".so";
  if (EqualsNoCase(file.substr(dot), ".dll")) return file.substr(0, dot) + ".so";
  return file;
}

bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Finds `rel` (components separated by '/') under `base` matching every component without regard
// to case; empty when some component has no match.
std::string FindNoCase(const std::string& base, const std::string& rel) {
  std::string cur = base.empty() ? std::string("/") : base;
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t next = rel.find('/', pos);
    if (next == std::string::npos) next = rel.size();
    const std::string comp = rel.substr(pos, next - pos);
    pos = next + 1;
    if (comp.empty() || comp == ".") {
      if (next == rel.size()) break;
      continue;
    }
    const std::string joined = (cur == "/" ? cur : cur + "/");
    // An exact match wins without reading the folder; only when there is none are other spellings
    // considered.
    if (comp == ".." || Exists(joined + comp)) {
      cur = joined + comp;
    } else {
      DIR* dir = ::opendir(cur.c_str());
      if (!dir) return {};
      std::string best;
      while (dirent* e = ::readdir(dir)) {
        // Several entries may differ only in case; taking the smallest makes the choice
        // independent of readdir's order.
        if (::strcasecmp(e->d_name, comp.c_str()) == 0 && (best.empty() || best > e->d_name))
          best = e->d_name;
      }
      ::closedir(dir);
      if (best.empty()) return {};
      cur = joined + best;
    }
    if (next == rel.size()) break;
  }
  return cur;
}

std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return {};
  return buf;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return {};
  return buf;
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink adds no terminating null, so the length has to be passed on.
  return std::string(buf, static_cast<size_t>(n));
}

// Folder of the object (library or program) that holds `address`.
std::string LoaderFolder(const void* address) {
  if (!address) return {};
  Dl_info info;
  if (::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
  const std::string real = RealPath(info.dli_fname);
  return real.empty() ? std::string() : FolderOf(real);
}

bool IsRegularFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The caller must hold the lock. The handle is only compared, not dereferenced, so an unknown one
// is simply not found. The program's pseudo handle is not in the list either, which is why
// FreeLibrary and GetProcAddress refuse it.
Module* FindLoaded(HMODULE h) {
  if (!h) return nullptr;
  for (Module* m : State().loadOrder)
    if (m == h) return m;
  return nullptr;
}

void DetachAllAtExit() {
  auto& st = State();
  std::lock_guard<std::recursive_mutex> guard(st.lock);
  // Newest first, since a later library may still depend on an earlier one.
  for (auto it = st.loadOrder.rbegin(); it != st.loadOrder.rend(); ++it) {
    Module* m = *it;
    if (m->entry && !m->detached) {
      // Set before the call, so that a FreeLibrary made from inside the entry point does not
      // detach a second time.
      m->detached = true;
      // A non-null last argument tells the entry point that the process is ending; FreeLibrary
      // passes null.
      m->entry(m, DLL_PROCESS_DETACH, reinterpret_cast<void*>(1));
    }
  }
}

// The symbol's address when the library itself defines it.
void* OwnSymbol(Module* m, const std::string& name) {
  // dlsym also searches the libraries this one depends on. Comparing link maps rejects such hits;
  // otherwise a library without an entry point could run that of a dependency.
  void* sym = ::dlsym(m->dl, name.c_str());
  if (!sym) return nullptr;
  link_map* own = nullptr;
  if (::dlinfo(m->dl, RTLD_DI_LINKMAP, &own) != 0 || !own) return nullptr;
  Dl_info info;
  link_map* holder = nullptr;
  if (::dladdr1(sym, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0)
    return nullptr;
  return holder == own ? sym : nullptr;
}

}  // namespace

// Strips the stdcall decoration: "_Foo@8" and "Foo@8" both give "Foo". Names without digits after
// the last '@', such as "_Foo" or "Foo@x", are kept whole, underscore included, and so is "_@8",
// which would leave nothing.
std::string MapExportName(const std::string& procName) {
  const auto at = procName.rfind('@');
  if (at == std::string::npos || at + 1 == procName.size()) return procName;
  for (size_t i = at + 1; i < procName.size(); ++i)
    if (procName[i] < '0' || procName[i] > '9') return procName;
  const size_t start = (!procName.empty() && procName[0] == '_') ? 1 : 0;
  if (at <= start) return procName;
  return procName.substr(start, at - start);
}

std::string ResolveLibraryPath(const char* fileName, const void* addressInLoader) {
  if (!fileName || !*fileName) return {};
  std::string name = ToSlashes(fileName);
  if (name.back() == '/') return {};
  const auto slash = name.rfind('/');
  const std::string file = MapFileName(slash == std::string::npos ? name : name.substr(slash + 1));
  const std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash);

  // A bare file name is tried in the program's folder, then the loader's, then the current one. A
  // name with a folder has a single candidate: absolute from the root, relative from the current
  // folder.
  std::vector<std::pair<std::string, std::string>> candidates;  // base folder, relative path
  if (!name.empty() && name[0] == '/') {
    candidates.emplace_back("/", (dir.empty() ? std::string() : dir.substr(1) + "/") + file);
  } else if (slash != std::string::npos) {
    candidates.emplace_back(CurrentDirectory(), dir + "/" + file);
  } else {
    candidates.emplace_back(FolderOf(ProgramPath()), file);
    const std::string loader = LoaderFolder(addressInLoader);
    if (!loader.empty()) candidates.emplace_back(loader, file);
    candidates.emplace_back(CurrentDirectory(), file);
  }
  for (const auto& [base, rel] : candidates) {
    // FindNoCase would take an empty base for the root, so a folder that could not be determined
    // is skipped.
    if (base.empty()) continue;
    const std::string found = FindNoCase(base, rel);
    // The real path is the key in byPath, so links and different spellings lead to the same
    // Module.
    if (!found.empty() && IsRegularFile(found)) return RealPath(found);
  }
  return {};
}

HMODULE LoadLibraryFrom(const char* fileName, const void* addressInLoader) {
  const std::string path = ResolveLibraryPath(fileName, addressInLoader);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  auto& st = State();
  std::lock_guard<std::recursive_mutex> guard(st.lock);
  if (auto it = st.byPath.find(path); it != st.byPath.end()) {
    // A repeated load only counts; the entry point is not called again.
    ++it->second->refs;
    return it->second;
  }
  // RTLD_NOW makes unresolved functions fail here instead of at their first call, and RTLD_LOCAL
  // keeps the library's symbols out of the lookups of others.
  void* dl = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  auto* m = new Module;
  m->dl = dl;
  m->path = path;
  m->refs = 1;
  m->entry = reinterpret_cast<DllEntryProc>(OwnSymbol(m, kDllEntryPointName));
  // Entered before the entry point runs, so that it can already use its own handle.
  st.byPath[path] = m;
  st.loadOrder.push_back(m);
  if (!st.exitHandlerInstalled) {
    st.exitHandlerInstalled = true;
    std::atexit(DetachAllAtExit);
  }
  if (m->entry && !m->entry(m, DLL_PROCESS_ATTACH, nullptr)) {
    // A refused attach undoes the registration and gets no detach call.
    st.byPath.erase(path);
    st.loadOrder.erase(std::find(st.loadOrder.begin(), st.loadOrder.end(), m));
    ::dlclose(dl);
    delete m;
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  return m;
}

BOOL FreeLibrary(HMODULE module) {
  auto& st = State();
  std::lock_guard<std::recursive_mutex> guard(st.lock);
  Module* m = FindLoaded(module);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (--m->refs > 0) return 1;
  // Removed from both tables before the detach call, so a lookup made during it no longer finds
  // this library. The entry point's code lives in the library, so dlclose has to wait until it
  // returns.
  st.byPath.erase(m->path);
  st.loadOrder.erase(std::find(st.loadOrder.begin(), st.loadOrder.end(), m));
  if (m->entry && !m->detached) {
    m->detached = true;
    m->entry(m, DLL_PROCESS_DETACH, nullptr);
  }
  ::dlclose(m->dl);
  delete m;
  return 1;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  if (!procName || !*procName) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  auto& st = State();
  std::lock_guard<std::recursive_mutex> guard(st.lock);
  Module* m = FindLoaded(module);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* sym = OwnSymbol(m, MapExportName(procName));
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

HMODULE GetModuleHandle(const char* moduleName) {
  if (!moduleName) return &g_programModule;
  std::string name = ToSlashes(moduleName);
  const auto slash = name.rfind('/');
  // Only the file name is compared; a folder in the request is ignored, and the library loaded
  // first wins. The handle returned adds no reference.
  if (slash != std::string::npos) name = name.substr(slash + 1);
  name = MapFileName(name);
  auto& st = State();
  std::lock_guard<std::recursive_mutex> guard(st.lock);
  for (Module* m : st.loadOrder) {
    const auto s = m->path.rfind('/');
    if (EqualsNoCase(m->path.substr(s + 1), name.c_str())) return m;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

std::string GetModuleFileName(HMODULE module) {
  if (!module || module == &g_programModule) return ProgramPath();
  auto& st = State();
  std::lock_guard<std::recursive_mutex> guard(st.lock);
  Module* m = FindLoaded(module);
  return m ? m->path : std::string();
}

DWORD GetModuleFileName(HMODULE module, char* fileName, DWORD size) {
  const std::string path = GetModuleFileName(module);
  if (path.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // With size 4 and the path "/a/b" the buffer receives "/a/" and a null, and the result is 4. A
  // result equal to `size` therefore means the path was cut; a full copy returns the length
  // without the null.
  if (path.size() >= size) {
    std::memcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

std::string GetProgramFolder() { return FolderOf(ProgramPath()); }

}  // namespace win

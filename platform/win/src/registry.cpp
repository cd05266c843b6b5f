/*
 * Keeps a registry of two root keys as a tree in memory, backed by a text file that several
 * processes may share. Reading calls go through WithKey, which takes the store's mutex and parses
 * the file again only if it has changed. Modifying calls go through Change, which also takes a
 * lock among processes, reads the file afresh, edits the tree and saves it by rename. A handle
 * holds a path and not a node, because each reload replaces the whole tree; the path is resolved
 * again on each use.
 */
#include "win/registry.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "win/clock.h"
#include "win/shell.h"

namespace win {

namespace {

// Makes "Software" and "SOFTWARE" the same child, and sets the order in which sub-keys are saved
// and enumerated.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

bool SameName(const std::string& a, const std::string& b) {
  // strcasecmp stops at the first zero byte, so the sizes are compared too.
  return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

struct Value {
  std::string name;
  DWORD type;
  // Raw bytes. RegSetValueEx cuts texts at their zero, and CopyData adds one again on the way out.
  std::string data;
};

struct Key {
  // The spelling used when the key was created; lookups ignore case, but this is what gets saved
  // and enumerated.
  std::string name;
  std::map<std::string, std::unique_ptr<Key>, NoCaseLess> children;
  // Kept in the order of creation, which is also the index order of RegEnumValue.
  std::vector<Value> values;

  // The pointer is good only until a value is added or removed.
  Value* FindValue(const std::string& n) {
    for (auto& v : values)
      if (SameName(v.name, n)) return &v;
    return nullptr;
  }
};

constexpr int kRootCount = 2;
// The order must match the indexes returned by RootIndex.
const char* const kRootNames[kRootCount] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"};

struct Tree {
  Key roots[kRootCount];
};

int RootIndex(HKEY k) {
  if (k == HKEY_LOCAL_MACHINE) return 0;
  if (k == HKEY_CURRENT_USER) return 1;
  return -1;
}

// What an HKEY other than a root points to. The rights asked for at opening are kept here and
// tested by Prepare on each use.
struct OpenKey {
  int root;
  std::vector<std::string> path;
  REGSAM access;
};

// --- text format -----------------------------------------------------------------------------

const char kHex[] = "0123456789ABCDEF";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the two hex digits at s[i], s[i + 1] as one byte.
bool HexByte(const std::string& s, size_t i, char* out) {
  // Both digits must be there: a text ending in "%4" fails.
  if (i + 1 >= s.size()) return false;
  const int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
  if (hi < 0 || lo < 0) return false;
  *out = static_cast<char>(hi * 16 + lo);
  return true;
}

// Keeps a key line readable for ParseKeyLine: control characters, '%' and the brackets become %XX,
// so "a[1]" is written "a%5B1%5D". A backslash needs no escape, since SplitPath leaves none in a
// component.
std::string EscapeComponent(const std::string& s) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up are not negative: they would pass for control characters
  // and index kHex wrongly.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F || c == '%' || c == '[' || c == ']') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool UnescapeComponent(const std::string& s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    char byte = s[i];
    if (byte == '%') {
      if (!HexByte(s, i + 1, &byte)) return false;
      // Skips the two digits; the loop's own step passes the '%'.
      i += 2;
    }
    out->push_back(byte);
  }
  // An empty component is an error, so a line with two backslashes in a row is refused.
  return !out->empty();
}

// Escapes of quoted texts: the escaped character and the letter after the backslash.
constexpr std::pair<char, char> kEscapes[] = {
    {'\\', '\\'}, {'"', '"'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};

// Keeps any text on one line of the file: a newline becomes \n, and a byte 0x01 becomes \x01.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    const auto* e = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                 [c](const auto& p) { return p.first == static_cast<char>(c); });
    if (e != std::end(kEscapes)) {
      out += '\\';
      out += e->second;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Parses a quoted text at s[*pos]; *pos moves past the closing quote.
bool Unquote(const std::string& s, size_t* pos, std::string* out) {
  out->clear();
  size_t i = *pos;
  if (i >= s.size() || s[i] != '"') return false;
  for (++i; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i >= s.size()) return false;
    const char letter = s[i];
    const auto* e = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                 [letter](const auto& p) { return p.second == letter; });
    char byte = 0;
    if (e != std::end(kEscapes)) {
      // The table is searched first; 'x' is not among its letters, so it falls through to the hex
      // form.
      out->push_back(e->first);
    } else if (letter == 'x' && HexByte(s, i + 1, &byte)) {
      out->push_back(byte);
      i += 2;
    } else {
      return false;
    }
  }
  // The line ended before the closing quote.
  return false;
}

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// Writes one section. A text value looks like "Name"=1:"abc", and any other type has its bytes in
// hex, as in "Count"=4:01000000.
void WriteValues(std::ostringstream& out, const Key& key, const std::string& path) {
  out << '[' << path << "]\n";
  for (const auto& v : key.values) {
    out << Quote(v.name) << '=' << v.type << ':';
    if (IsTextType(v.type)) {
      out << Quote(v.data);
    } else {
      for (unsigned char c : v.data) out << kHex[c >> 4] << kHex[c & 15];
    }
    out << '\n';
  }
}

void WriteKey(std::ostringstream& out, const Key& key, const std::string& path) {
  // A key with sub-keys and no values is implied by its sub-keys' lines.
  if (!key.values.empty() || key.children.empty()) WriteValues(out, key, path);
  // The separators are added raw and only the names are escaped, so the reader can split at
  // backslashes before it unescapes.
  for (const auto& [name, child] : key.children)
    WriteKey(out, *child, path + "\\" + EscapeComponent(child->name));
}

std::string Serialize(const Tree& tree) {
  std::ostringstream out;
  // Starts with ';', which Parse skips.
  out << "; registry of the Windows-API stand-in\n";
  for (int r = 0; r < kRootCount; ++r) {
    for (const auto& [name, child] : tree.roots[r].children)
      WriteKey(out, *child, std::string(kRootNames[r]) + "\\" + EscapeComponent(child->name));
    // A root without values gets no section, as it exists in every tree.
    if (!tree.roots[r].values.empty()) WriteValues(out, tree.roots[r], kRootNames[r]);
  }
  return out.str();
}

// Returns null for a missing child unless `create` is set. The caller keeps hold of the tree; the
// pointer is only borrowed.
Key* Child(Key* parent, const std::string& name, bool create) {
  auto it = parent->children.find(name);
  if (it != parent->children.end()) return it->second.get();
  if (!create) return nullptr;
  auto key = std::make_unique<Key>();
  key->name = name;
  // Taken before the move; the key itself stays in place when its unique_ptr goes into the map.
  Key* raw = key.get();
  parent->children.emplace(name, std::move(key));
  return raw;
}

bool ParseKeyLine(const std::string& line, Tree* tree, Key** current) {
  // The caller has seen the opening '['. The size test keeps a lone "[" away from the substr
  // below.
  if (line.size() < 2 || line.back() != ']') return false;
  const std::string body = line.substr(1, line.size() - 2);
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t next = body.find('\\', start);
    parts.push_back(
        body.substr(start, next == std::string::npos ? std::string::npos : next - start));
    if (next == std::string::npos) break;
    start = next + 1;
  }
  int root = -1;
  for (int r = 0; r < kRootCount; ++r)
    if (parts[0] == kRootNames[r]) root = r;
  if (root < 0) return false;
  Key* key = &tree->roots[root];
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string name;
    if (!UnescapeComponent(parts[i], &name)) return false;
    // Creates the keys on the way too, which restores the parents that WriteKey left out.
    key = Child(key, name, true);
  }
  *current = key;
  return true;
}

bool ParseValueLine(const std::string& line, Key* key) {
  size_t pos = 0;
  Value v;
  if (!Unquote(line, &pos, &v.name)) return false;
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  const size_t colon = line.find(':', pos);
  // Ten digits are enough for the largest DWORD, 4294967295, and too few to overflow the 64-bit
  // sum; larger ten-digit numbers are caught below.
  if (colon == std::string::npos || colon == pos || colon - pos > 10) return false;
  uint64_t type = 0;
  for (size_t i = pos; i < colon; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    type = type * 10 + static_cast<uint64_t>(line[i] - '0');
  }
  if (type > 0xFFFFFFFFu) return false;
  v.type = static_cast<DWORD>(type);
  pos = colon + 1;
  if (IsTextType(v.type)) {
    // Nothing may follow the closing quote.
    if (!Unquote(line, &pos, &v.data) || pos != line.size()) return false;
  } else {
    const size_t n = line.size() - pos;
    // Each byte takes two digits, so an odd count means a damaged line.
    if (n % 2) return false;
    for (size_t i = pos; i < line.size(); i += 2) {
      char byte = 0;
      if (!HexByte(line, i, &byte)) return false;
      v.data.push_back(byte);
    }
  }
  // A name that occurs twice in a key, ignoring case, makes the whole file invalid; otherwise the
  // second value could never be found by name.
  if (key->FindValue(v.name)) return false;
  key->values.push_back(std::move(v));
  return true;
}

// Stops at the first bad line and may leave the tree half filled; Refresh then throws it away. An
// empty text is a valid, empty registry.
bool Parse(const std::string& text, Tree* tree) {
  Key* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Accepts files with CR LF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (!ParseKeyLine(line, tree, &current)) return false;
    } else if (!current || !ParseValueLine(line, current)) {
      return false;
    }
  }
  return true;
}

// --- the store -------------------------------------------------------------------------------

struct FileId {
  // Identifies one state of the file. The defaults stand for a missing file. The inode is part of
  // it because Save puts a new file in place of the old one, which size and time alone might not
  // show.
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const FileId& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtimeNs == o.mtimeNs;
  }
};

FileId IdOf(const struct stat& st) {
  FileId id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

struct Store {
  // Guards all the other members, including the handle set.
  std::mutex lock;
  std::string file;
  bool loaded = false;
  FileId id;
  // Set when the file was read but could not be parsed; Prepare then answers ERROR_BADDB.
  bool corrupt = false;
  Tree tree;
  std::set<OpenKey*> handles;
};

Store& TheStore() {
  // Never deleted, so registry calls still work during static destruction.
  static auto* store = new Store;
  return *store;
}

// Brings the cached tree up to date with the file. False when the file is unreadable.
bool Refresh(Store& s) {
  // The name is worked out on each call, so a changed environment switches to the other file at
  // the next access.
  const std::string file = GetRegistryFileName();
  if (file != s.file) {
    s.file = file;
    s.loaded = false;
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is an empty registry and no error; other failures to open are.
    if (errno != ENOENT) return false;
    // If the file was already known to be missing, the empty tree is kept.
    if (!s.loaded || s.id.exists) {
      s.tree = Tree{};
      s.id = FileId{};
      s.corrupt = false;
      s.loaded = true;
    }
    return true;
  }
  struct stat st;
  // Asked of the open descriptor, so that the identity belongs to the very file read below even if
  // another process renames a new one into place meanwhile.
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  const FileId id = IdOf(st);
  if (s.loaded && id == s.id) {
    ::close(fd);
    return true;
  }
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // After a failed read the former tree and identity stay as they were, since nothing has been
  // assigned yet.
  if (n < 0) return false;
  Tree fresh;
  s.corrupt = !Parse(text, &fresh);
  s.tree = s.corrupt ? Tree{} : std::move(fresh);
  // Recorded for a damaged file as well, so an ordinary read does not parse it again until it
  // changes.
  s.id = id;
  s.loaded = true;
  return true;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // An interrupted write is repeated; a short one goes on from where it stopped.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes a complete new file and renames it over the old one, so a reader sees either the former
// content or the new one, never a part. Change calls this while it holds both locks.
bool Save(Store& s) {
  const auto slash = s.file.rfind('/');
  if (slash != std::string::npos && slash > 0) CreateUserFolder(s.file.substr(0, slash));
  // The process id keeps the temporary names of different processes apart.
  const std::string tmp = s.file + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // Synced before the rename, so that a crash cannot leave the final name on a file whose data had
  // not reached the disk.
  const bool ok = WriteAll(fd, Serialize(s.tree)) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), s.file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  struct stat st;
  // Noting the identity of our own file spares the next Refresh a needless parse.
  if (::stat(s.file.c_str(), &st) == 0) s.id = IdOf(st);
  return true;
}

// Exclusive lock of the registry file among processes while a change is applied.
class FileLock {
 public:
  explicit FileLock(const std::string& file) {
    const auto slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0) CreateUserFolder(file.substr(0, slash));
    // A separate file is locked because Save replaces the registry file: a lock on the old inode
    // would not hold up a process that opens the new one.
    fd_ = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    OutsideClockScope outside;
    while (::flock(fd_, LOCK_EX) != 0) {
      // A signal only interrupts the wait, which is then resumed; other errors give up, and Ok()
      // reports it.
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    // Closing the descriptor also releases the flock.
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Splits a sub-key path; false when a component is empty (a trailing '\' is allowed).
bool SplitPath(const char* subKey, std::vector<std::string>* parts) {
  parts->clear();
  // No path gives no parts, which stands for the handle's own key.
  if (!subKey || !*subKey) return true;
  std::string s = subKey;
  if (s.back() == '\\') s.pop_back();
  size_t start = 0;
  while (true) {
    const size_t next = s.find('\\', start);
    std::string part =
        s.substr(start, next == std::string::npos ? std::string::npos : next - start);
    // "A\\B" with two backslashes fails here, and so does a lone "\", which is empty once its
    // trailing one is removed.
    if (part.empty()) return false;
    parts->push_back(std::move(part));
    if (next == std::string::npos) return true;
    start = next + 1;
  }
}

// Never creates anything. Null means that some key on the path is gone.
Key* Resolve(Tree& tree, int root, const std::vector<std::string>& path) {
  Key* key = &tree.roots[root];
  for (const auto& p : path) {
    key = Child(key, p, false);
    if (!key) return nullptr;
  }
  return key;
}

// The handle's root, path and access; predefined roots have every right.
LONG Lookup(Store& s, HKEY hkey, OpenKey* out) {
  const int root = RootIndex(hkey);
  if (root >= 0) {
    *out = OpenKey{root, {}, KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  }
  auto* ok = reinterpret_cast<OpenKey*>(hkey);
  // The address is looked up in the set before it is read, so a closed or made-up handle is
  // refused without touching its memory.
  if (!hkey || s.handles.count(ok) == 0) return ERROR_INVALID_HANDLE;
  *out = *ok;
  return ERROR_SUCCESS;
}

// Looks the handle up, checks its rights and brings the tree up to date (re-read from the file
// when `reread`); *key is then the handle's key.
LONG Prepare(Store& s, HKEY hkey, REGSAM need, bool reread, OpenKey* ok, Key** key) {
  if (LONG r = Lookup(s, hkey, ok)) return r;
  // All the needed bits must be present; a need of 0 lets any valid handle through.
  if ((ok->access & need) != need) return ERROR_ACCESS_DENIED;
  // Forces Refresh past its identity check.
  if (reread) s.loaded = false;
  if (!Refresh(s)) return ERROR_ACCESS_DENIED;
  if (s.corrupt) return ERROR_BADDB;
  *key = Resolve(s.tree, ok->root, ok->path);
  // The handle is valid but its key is gone, perhaps removed by another process.
  return *key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Runs `fn(key, openKey)` on the handle's key in the current tree.
template <class Fn>
LONG WithKey(HKEY hkey, REGSAM need, Fn fn) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  OpenKey ok;
  Key* key = nullptr;
  if (LONG r = Prepare(s, hkey, need, false, &ok, &key)) return r;
  // The key reference is good only inside `fn`, while the mutex is held; a later reload replaces
  // the node.
  return fn(*key, ok);
}

// Applies `fn(store, key, openKey, changed)` under the file lock on a copy freshly read from
// the file, and saves when it reports a change.
template <class Fn>
LONG Change(HKEY hkey, REGSAM need, Fn fn) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  // Taken after the mutex and held until the function returns, so reading, editing and saving form
  // one step for other processes that use this lock.
  FileLock fileLock(GetRegistryFileName());
  if (!fileLock.Ok()) return ERROR_ACCESS_DENIED;
  OpenKey ok;
  Key* key = nullptr;
  if (LONG r = Prepare(s, hkey, need, true, &ok, &key)) return r;
  bool changed = false;
  const LONG r = fn(s, *key, ok, changed);
  if (changed && !Save(s)) {
    // The tree in memory now holds a change that is not in the file; this makes the next access
    // read the file again and so drop it.
    s.loaded = false;
    return ERROR_ACCESS_DENIED;
  }
  return r;
}

// The caller holds the store's mutex. The record lives until RegCloseKey deletes it.
HKEY NewHandle(Store& s, int root, std::vector<std::string> path, REGSAM access) {
  auto* ok = new OpenKey{root, std::move(path), access};
  s.handles.insert(ok);
  return reinterpret_cast<HKEY>(ok);
}

// Copies a name into a caller's buffer (size in bytes in, length out).
LONG CopyName(const std::string& n, char* buf, DWORD* size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  // The terminating zero needs room too: a name of 3 characters takes a size of at least 4, while
  // the size handed back is 3. A null buffer is answered like a short one.
  if (!buf || *size <= n.size()) {
    *size = static_cast<DWORD>(n.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(buf, n.c_str(), n.size() + 1);
  *size = static_cast<DWORD>(n.size());
  return ERROR_SUCCESS;
}

// Copies value data (REG_SZ with its zero) into a caller's buffer.
LONG CopyData(const Value& v, DWORD* type, BYTE* data, DWORD* size) {
  if (type) *type = v.type;
  const bool zero = IsTextType(v.type);
  // Unlike in CopyName, the size handed back counts the zero: the text "abc" needs 4.
  const DWORD need = static_cast<DWORD>(v.data.size() + (zero ? 1 : 0));
  // Without a size only the type can be asked for.
  if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  if (!data) {
    *size = need;
    return ERROR_SUCCESS;
  }
  // A short buffer gets nothing, just the size it should have.
  if (*size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, v.data.data(), v.data.size());
  if (zero) data[v.data.size()] = 0;
  *size = need;
  return ERROR_SUCCESS;
}

}  // namespace

// An explicit path in the environment comes first, then the user's configuration folder, and /tmp
// if there is none.
std::string GetRegistryFileName() {
  const char* env = std::getenv("ORV_REGISTRY_FILE");
  if (env && *env) return env;
  const std::string config = GetXdgConfigHome();
  return (config.empty() ? std::string("/tmp") : config) + "/" + GetProductFolderName() +
         "/registry.txt";
}

LONG RegOpenKeyEx(HKEY hkey, const char* subKey, DWORD, REGSAM desired, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::string> parts;
  if (!SplitPath(subKey, &parts)) return ERROR_FILE_NOT_FOUND;
  // Needs no right on the parent handle. `desired` is stored with the new handle and tested when
  // that is used.
  return WithKey(hkey, 0, [&](Key& key, const OpenKey& ok) -> LONG {
    Key* k = &key;
    std::vector<std::string> path = ok.path;
    for (const auto& p : parts) {
      k = Child(k, p, false);
      if (!k) return ERROR_FILE_NOT_FOUND;
      // Takes the stored spelling and not the caller's.
      path.push_back(k->name);
    }
    *result = NewHandle(TheStore(), ok.root, std::move(path), desired);
    return ERROR_SUCCESS;
  });
}

LONG RegCreateKeyEx(HKEY hkey, const char* subKey, DWORD, char*, DWORD, REGSAM desired, const void*,
                    HKEY* result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::string> parts;
  if (!SplitPath(subKey, &parts)) return ERROR_BAD_PATHNAME;
  for (const auto& p : parts)
    if (p.size() > 255) return ERROR_INVALID_PARAMETER;
  // Opening an existing key needs no right on the parent.
  HKEY existing = nullptr;
  if (RegOpenKeyEx(hkey, subKey, 0, desired, &existing) == ERROR_SUCCESS) {
    *result = existing;
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  return Change(hkey, KEY_CREATE_SUB_KEY,
                [&](Store& s, Key& key, const OpenKey& ok, bool& changed) -> LONG {
                  Key* k = &key;
                  std::vector<std::string> path = ok.path;
                  bool created = false;
                  // Looks each part up again although the opening above failed: some parents may
                  // exist, and another process may have created the key in between. Only the
                  // missing parts are added.
                  for (const auto& p : parts) {
                    Key* next = Child(k, p, false);
                    if (!next) {
                      next = Child(k, p, true);
                      created = true;
                    }
                    k = next;
                    path.push_back(k->name);
                  }
                  // If the key turned out to exist, nothing is saved.
                  changed = created;
                  if (disposition)
                    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
                  *result = NewHandle(s, ok.root, std::move(path), desired);
                  return ERROR_SUCCESS;
                });
}

LONG RegCloseKey(HKEY hkey) {
  // The predefined roots have no record to free, so closing them does nothing.
  if (RootIndex(hkey) >= 0) return ERROR_SUCCESS;
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  auto* ok = reinterpret_cast<OpenKey*>(hkey);
  // The erase both checks the handle and retires it, so a second close is refused instead of
  // deleting twice.
  if (!hkey || s.handles.erase(ok) == 0) return ERROR_INVALID_HANDLE;
  delete ok;
  return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY hkey, const char* valueName, DWORD*, DWORD* type, BYTE* data,
                     DWORD* dataSize) {
  // A null name and an empty one mean the same value.
  const std::string name = valueName ? valueName : "";
  return WithKey(hkey, KEY_QUERY_VALUE, [&](Key& key, const OpenKey&) -> LONG {
    const Value* v = key.FindValue(name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    return CopyData(*v, type, data, dataSize);
  });
}

LONG RegSetValueEx(HKEY hkey, const char* valueName, DWORD, DWORD type, const BYTE* data,
                   DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  std::string bytes(reinterpret_cast<const char*>(data), data ? dataSize : 0);
  if (IsTextType(type)) {
    const auto zero = bytes.find('\0');
    // Texts end at their first zero: the bytes "ab", 0, "cd" are stored as "ab".
    if (zero != std::string::npos) bytes.resize(zero);
  }
  const std::string name = valueName ? valueName : "";
  return Change(hkey, KEY_SET_VALUE, [&](Store&, Key& key, const OpenKey&, bool& changed) -> LONG {
    Value* v = key.FindValue(name);
    // Writing what is already there leaves the file untouched.
    if (v && v->type == type && v->data == bytes) return ERROR_SUCCESS;
    if (v) {
      // An overwritten value keeps its place and the spelling of its name.
      v->type = type;
      v->data = bytes;
    } else {
      key.values.push_back({name, type, bytes});
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValue(HKEY hkey, const char* valueName) {
  const std::string name = valueName ? valueName : "";
  return Change(hkey, KEY_SET_VALUE, [&](Store&, Key& key, const OpenKey&, bool& changed) -> LONG {
    for (auto it = key.values.begin(); it != key.values.end(); ++it) {
      if (SameName(it->name, name)) {
        // The iterator is invalid after the erase, so the function returns without going on with
        // the loop.
        key.values.erase(it);
        changed = true;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LONG RegDeleteKey(HKEY hkey, const char* subKey) {
  std::vector<std::string> parts;
  // A sub-key must be named: the handle's own key cannot be deleted through it.
  if (!subKey || !*subKey || !SplitPath(subKey, &parts) || parts.empty())
    return ERROR_INVALID_PARAMETER;
  return Change(hkey, 0, [&](Store&, Key& key, const OpenKey&, bool& changed) -> LONG {
    Key* parent = &key;
    // Stops one short of the end: for "A\B\C" the parent is B, and C is then looked up in its
    // children.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      parent = Child(parent, parts[i], false);
      if (!parent) return ERROR_FILE_NOT_FOUND;
    }
    auto it = parent->children.find(parts.back());
    if (it == parent->children.end()) return ERROR_FILE_NOT_FOUND;
    // A key with sub-keys is refused; its values alone do not prevent deletion and go with it.
    // Handles still open on it get ERROR_KEY_DELETED from then on.
    if (!it->second->children.empty()) return ERROR_ACCESS_DENIED;
    parent->children.erase(it);
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyEx(HKEY hkey, DWORD index, char* name, DWORD* nameSize, DWORD*, char* keyClass,
                  DWORD* classSize, FILETIME* lastWrite) {
  return WithKey(hkey, KEY_ENUMERATE_SUB_KEYS, [&](Key& key, const OpenKey&) -> LONG {
    // Indexes follow the sorted names, so adding or deleting a sub-key between two calls shifts
    // those after it.
    if (index >= key.children.size()) return ERROR_NO_MORE_ITEMS;
    auto it = key.children.begin();
    std::advance(it, index);
    if (keyClass && classSize && *classSize) keyClass[0] = '\0';
    if (classSize) *classSize = 0;
    if (lastWrite) *lastWrite = FILETIME{0, 0};
    return CopyName(it->second->name, name, nameSize);
  });
}

LONG RegEnumValue(HKEY hkey, DWORD index, char* name, DWORD* nameSize, DWORD*, DWORD* type,
                  BYTE* data, DWORD* dataSize) {
  return WithKey(hkey, KEY_QUERY_VALUE, [&](Key& key, const OpenKey&) -> LONG {
    if (index >= key.values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = key.values[index];
    // If the name does not fit, the type and data are left untouched and the caller can repeat the
    // same index with a larger buffer.
    if (LONG r = CopyName(v.name, name, nameSize)) return r;
    return CopyData(v, type, data, dataSize);
  });
}

LONG RegQueryInfoKey(HKEY hkey, char* keyClass, DWORD* classSize, DWORD*, DWORD* subKeys,
                     DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen,
                     DWORD* maxValueLen, DWORD* securityDescriptor, FILETIME* lastWrite) {
  return WithKey(hkey, KEY_QUERY_VALUE, [&](Key& key, const OpenKey&) -> LONG {
    if (keyClass && classSize && *classSize) keyClass[0] = '\0';
    if (classSize) *classSize = 0;
    if (maxClassLen) *maxClassLen = 0;
    if (securityDescriptor) *securityDescriptor = 0;
    if (lastWrite) *lastWrite = FILETIME{0, 0};
    if (subKeys) *subKeys = static_cast<DWORD>(key.children.size());
    size_t maxKey = 0, maxName = 0, maxData = 0;
    for (const auto& [n, child] : key.children) maxKey = std::max(maxKey, child->name.size());
    for (const auto& v : key.values) {
      maxName = std::max(maxName, v.name.size());
      // Texts count with their zero, to match what CopyData asks for, while the name lengths leave
      // it out: a text "abc" gives 4, a name "abc" gives 3.
      maxData = std::max(maxData, v.data.size() + (IsTextType(v.type) ? 1 : 0));
    }
    if (maxSubKeyLen) *maxSubKeyLen = static_cast<DWORD>(maxKey);
    if (values) *values = static_cast<DWORD>(key.values.size());
    if (maxValueNameLen) *maxValueNameLen = static_cast<DWORD>(maxName);
    if (maxValueLen) *maxValueLen = static_cast<DWORD>(maxData);
    return ERROR_SUCCESS;
  });
}

}  // namespace win

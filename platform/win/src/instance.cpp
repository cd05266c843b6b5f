/*
 * Provides named objects that processes share: memory mappings and wake-ups, both backed by files
 * in the runtime folder. A mapping is an ordinary file on which each user holds a shared flock, so
 * a creator that can lock it exclusively knows the content is left over and resets it. A wake-up
 * is a bound datagram socket; senders reach it by name, and its owner either polls it or runs a
 * listener thread. Creating either object, and opening a mapping, happens under a separate lock
 * file.
 */
#include "win/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "win/clock.h"
#include "win/shell.h"
#include "win/sync.h"

namespace win {

namespace {

// The result becomes part of file names, so each process has to compute the same value for the
// same name; std::hash does not promise that.
uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string Hex64(uint64_t v) {
  // 16 hex digits and the terminating null.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// Blocking flock that lets the virtual clock run on while it waits.
bool LockBlocking(int fd, int op) {
  OutsideClockScope outside;
  while (::flock(fd, op) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Exclusive lock on "<object>.lock" for the check-and-create of a named object.
class CreationGuard {
 public:
  explicit CreationGuard(const std::string& objectPath) {
    // The lock file stays on disk after use. Removing it would let one process lock the old file
    // while another creates and locks a new one.
    fd_ = ::open((objectPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0 && !LockBlocking(fd_, LOCK_EX)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~CreationGuard() {
    // Closing the descriptor also releases the flock, which ends the guarded section.
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Owns the descriptor, which also carries the shared flock that marks the mapping as in use.
class Mapping : public KernelObject {
 public:
  Mapping(int fd, size_t size) : fd_(fd), size_(size) {}
  ~Mapping() override { ::close(fd_); }
  int Fd() const { return fd_; }
  size_t Size() const { return size_; }

 private:
  int fd_;
  size_t size_;
};

// Guards Views(), which remembers each view's length because munmap needs it and UnmapViewOfFile
// is given only the address.
std::mutex g_viewLock;
std::map<const void*, size_t>& Views() {
  static auto* views = new std::map<const void*, size_t>;
  return *views;
}

HANDLE OpenOrCreate(const char* name, size_t size, bool create) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string path = NamedObjectPath(name, ".map");
  if (path.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Held until return. Turning the exclusive flock below into a shared one is not atomic, and
  // without this guard another process could find the file unlocked in between and truncate it.
  CreationGuard guard(path);
  if (!guard.Ok()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Nobody else holding a shared lock means no live process has the mapping.
  const bool alone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  // A file left by processes that have ended counts as absent when opening, although it is still
  // on disk.
  if (alone && !create) {
    ::close(fd);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (alone) {
    // Cutting to 0 first discards the old bytes; growing again then yields a file filled with
    // zeros, as a new mapping must be.
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      ::close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  if (!LockBlocking(fd, LOCK_SH)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The size comes from the file, so joining an existing mapping ignores the size that was asked
  // for.
  HANDLE h = RegisterHandle(std::make_shared<Mapping>(fd, static_cast<size_t>(st.st_size)));
  // Set on success too: it is how the caller learns whether it created the mapping or joined one.
  SetLastError(alone ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return h;
}

// --- wake-up ---------------------------------------------------------------------------------

std::string SocketPath(const std::string& name) {
  const std::string dir = GetRuntimeFolder();
  if (dir.empty()) return {};
  // Hashing keeps the path short whatever the name's length, since sun_path holds only about a
  // hundred bytes.
  return dir + "/w-" + Hex64(Fnv1a(name)) + ".sock";
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // Equal length is refused as well, because the terminating null needs a place.
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Receiving end of a wake-up. Each datagram carries one 32-bit code, read either by Take() or by
// the listener thread, which is started by the first callback and stopped by an empty one.
class Wakeup : public KernelObject {
 public:
  Wakeup(int fd, std::string path, ino_t ino) : fd_(fd), path_(std::move(path)), ino_(ino) {}
  ~Wakeup() override {
    // Must come before the close: the thread polls fd_ and uses the other members until it is
    // joined.
    StopListener();
    // Remove the endpoint only when it is still ours.
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0 && st.st_ino == ino_) ::unlink(path_.c_str());
    ::close(fd_);
  }
  int Fd() const { return fd_; }

  bool Take(DWORD* code) {
    std::lock_guard<std::mutex> guard(lock_);
    // While the listener runs, messages belong to its callback, so polling reports nothing.
    if (listener_.joinable()) return false;
    return Receive(code);
  }

  bool SetCallback(std::function<void(DWORD)> cb) {
    if (!cb) {
      // Called without lock_, which StopListener takes itself.
      StopListener();
      return true;
    }
    std::lock_guard<std::mutex> guard(lock_);
    callback_ = std::move(cb);
    // A running listener reads callback_ anew for each message, so replacing it is enough.
    if (listener_.joinable()) return true;
    // Writing to this pipe is what gets the thread out of a poll that has no timeout.
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) return false;
    listener_ = std::thread([this] { Listen(); });
    return true;
  }

 private:
  bool Receive(DWORD* code) {
    uint32_t value = 0;
    const ssize_t n = ::recv(fd_, &value, sizeof value, MSG_DONTWAIT);
    // An empty queue and a datagram of another size both count as no message.
    if (n != static_cast<ssize_t>(sizeof value)) return false;
    if (code) *code = value;
    return true;
  }

  void Listen() {
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Stop wins over waiting messages; those stay queued in the socket for a later Take() or
      // listener.
      if (fds[1].revents) return;
      DWORD code = 0;
      std::function<void(DWORD)> cb;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (!Receive(&code)) continue;
        cb = callback_;
      }
      // Runs without lock_, so the callback may install another one. It must not clear itself,
      // because StopListener would then join the thread it is running on.
      if (cb) cb(code);
    }
  }

  void StopListener() {
    std::thread t;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!listener_.joinable()) return;
      const char stop = 1;
      if (::write(stopPipe_[1], &stop, 1) < 0) {
      }
      // Moved out so the join happens without lock_; the listener needs that lock to finish a
      // message and would otherwise block the join forever.
      t = std::move(listener_);
    }
    t.join();
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
    std::lock_guard<std::mutex> guard(lock_);
    callback_ = nullptr;
  }

  int fd_;
  std::string path_;
  ino_t ino_;
  std::mutex lock_;
  std::function<void(DWORD)> callback_;
  std::thread listener_;
  int stopPipe_[2] = {-1, -1};
};

// True when a live listener is bound at `addr`.
bool SomeoneListens(const sockaddr_un& addr) {
  const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  // Connecting a datagram socket works only while some process has the address open; a socket file
  // left behind refuses it.
  const bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(probe);
  return live;
}

// Locks or unlocks the first byte of a mapping's file (waiting for a lock held elsewhere).
BOOL SetRecordLock(HANDLE mapping, short type) {
  auto m = LookupHandleAs<Mapping>(mapping);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Zeroed because the F_OFD commands require l_pid to be 0.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  OutsideClockScope outside;
  // This kind of lock belongs to the open file, not the process, so two handles opened separately
  // exclude each other even within one process.
  while (::fcntl(m->Fd(), F_OFD_SETLKW, &fl) != 0)
    if (errno != EINTR) return 0;
  return 1;
}

}  // namespace

std::string NamedObjectPath(const std::string& name, const char* suffix) {
  const std::string dir = GetRuntimeFolder();
  if (dir.empty() || name.empty()) return {};
  std::string escaped;
  for (unsigned char c : name) {
    // '%' is escaped too, so different names stay different: "a/b" becomes "a%2Fb", while a
    // literal "a%2Fb" becomes "a%252Fb".
    if (c == '%' || c == '/' || c < 0x20 || c == 0x7F) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      escaped += buf;
    } else {
      escaped += static_cast<char>(c);
    }
  }
  // Keep file names well below NAME_MAX; the hash keeps long names apart.
  if (escaped.size() > 160) escaped = escaped.substr(0, 120) + "-" + Hex64(Fnv1a(name));
  return dir + "/" + escaped + (suffix ? suffix : "");
}

HANDLE CreateFileMapping(HANDLE file, const void*, DWORD protect, DWORD maximumSizeHigh,
                         DWORD maximumSizeLow, const char* name) {
  // Only mappings without a file of the caller's are supported, with a size that is not 0 and fits
  // in 32 bits.
  if (file != INVALID_HANDLE_VALUE || maximumSizeHigh != 0 || maximumSizeLow == 0 ||
      (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return OpenOrCreate(name, maximumSizeLow, true);
}

HANDLE CreateFileMappingA(HANDLE file, const void* security, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, const char* name) {
  return CreateFileMapping(file, security, protect, maximumSizeHigh, maximumSizeLow, name);
}

HANDLE OpenFileMapping(DWORD, BOOL, const char* name) { return OpenOrCreate(name, 0, false); }

HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL inheritHandle, const char* name) {
  return OpenFileMapping(desiredAccess, inheritHandle, name);
}

void* MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                    size_t bytes) {
  auto m = LookupHandleAs<Mapping>(mapping);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const uint64_t offset = (uint64_t{offsetHigh} << 32) | offsetLow;
  // Zero bytes means the rest of the mapping: with size 8192 and offset 4096 that is 4096. An
  // offset past the end gives 0 instead of wrapping around, and is refused below.
  const size_t size = bytes ? bytes : m->Size() - (offset < m->Size() ? offset : m->Size());
  const long page = ::sysconf(_SC_PAGESIZE);
  if (offset % static_cast<uint64_t>(page) != 0 || size == 0 || offset + size > m->Size()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const int prot = (desiredAccess & FILE_MAP_WRITE) ? PROT_READ | PROT_WRITE : PROT_READ;
  void* view = ::mmap(nullptr, size, prot, MAP_SHARED, m->Fd(), static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_viewLock);
  Views()[view] = size;
  return view;
}

BOOL UnmapViewOfFile(const void* view) {
  size_t size = 0;
  {
    std::lock_guard<std::mutex> guard(g_viewLock);
    auto it = Views().find(view);
    if (it == Views().end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    size = it->second;
    // Forgotten before munmap: afterwards the system may hand the same address to another thread's
    // new view, and erasing then would drop that entry.
    Views().erase(it);
  }
  ::munmap(const_cast<void*>(view), size);
  return 1;
}

BOOL LockFileMapping(HANDLE mapping) { return SetRecordLock(mapping, F_WRLCK); }

BOOL UnlockFileMapping(HANDLE mapping) { return SetRecordLock(mapping, F_UNLCK); }

HANDLE CreateNamedWakeup(const char* name) {
  sockaddr_un addr;
  const std::string path = name && *name ? SocketPath(name) : std::string();
  if (!FillAddress(path, &addr)) {
    SetLastError(path.empty() ? ERROR_INVALID_PARAMETER : ERROR_BAD_PATHNAME);
    return nullptr;
  }
  // Covers the bind, the probe and the unlink, so two processes cannot both judge an endpoint
  // stale and one remove the other's new socket.
  CreationGuard guard(path);
  if (!guard.Ok()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EADDRINUSE || SomeoneListens(addr)) {
      ::close(fd);
      SetLastError(ERROR_ALREADY_EXISTS);
      return nullptr;
    }
    // A stale endpoint of a process that died.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  ::chmod(path.c_str(), 0600);
  // The inode number lets the destructor recognize its own socket file later.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(std::make_shared<Wakeup>(fd, path, st.st_ino));
}

BOOL SignalNamedWakeup(const char* name, DWORD code) {
  sockaddr_un addr;
  if (!name || !*name || !FillAddress(SocketPath(name), &addr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  const uint32_t value = code;
  const ssize_t n = ::sendto(fd, &value, sizeof value, MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // Saved at once, since close may overwrite errno.
  const int err = errno;
  ::close(fd);
  // A full queue still has a request waiting, which is all a wake-up needs.
  if (n == static_cast<ssize_t>(sizeof value) || (n < 0 && err == EAGAIN)) return 1;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

int GetNamedWakeupFd(HANDLE wakeup) {
  auto w = LookupHandleAs<Wakeup>(wakeup);
  // The descriptor stays owned by the wake-up; a caller may wait on it but must not close it.
  return w ? w->Fd() : -1;
}

bool TakeNamedWakeup(HANDLE wakeup, DWORD* code) {
  auto w = LookupHandleAs<Wakeup>(wakeup);
  return w && w->Take(code);
}

BOOL SetNamedWakeupCallback(HANDLE wakeup, std::function<void(DWORD)> callback) {
  auto w = LookupHandleAs<Wakeup>(wakeup);
  if (!w) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return w->SetCallback(std::move(callback)) ? 1 : 0;
}

}  // namespace win

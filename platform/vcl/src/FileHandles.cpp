// Low-level file handles (FileOpen, FileCreate, ...). Opens go through the win layer's shared
// opens, so the share modes hold against every other opener in any of our processes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "vcl/SysUtils.h"
#include "win/files.h"

namespace vcl {

namespace {

win::DWORD AccessOf(uint32_t mode) {
  switch (mode & 3) {
    case fmOpenRead:
      return win::GENERIC_READ;
    case fmOpenWrite:
      return win::GENERIC_WRITE;
    default:
      return win::GENERIC_READ | win::GENERIC_WRITE;
  }
}

// Compatibility mode is exclusive, as the platform maps it.
win::DWORD ShareOf(uint32_t mode) {
  switch (mode & 0xF0) {
    case fmShareDenyWrite:
      return win::FILE_SHARE_READ;
    case fmShareDenyRead:
      return win::FILE_SHARE_WRITE;
    case fmShareDenyNone:
      return win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;
    default:
      return 0;
  }
}

}  // namespace

THandle FileOpen(std::string_view FileName, uint32_t Mode) {
  if ((Mode & 3) == 3) return INVALID_HANDLE_VALUE;
  String name(FileName);
  std::replace(name.begin(), name.end(), '\\', '/');
  int fd = win::OpenFileShared(name.c_str(), AccessOf(Mode), ShareOf(Mode), win::OPEN_EXISTING);
  return fd < 0 ? INVALID_HANDLE_VALUE : fd;
}

THandle FileCreateShared(std::string_view FileName, uint32_t Mode) {
  String name(FileName);
  std::replace(name.begin(), name.end(), '\\', '/');
  int fd = win::OpenFileShared(name.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, ShareOf(Mode),
                               win::CREATE_ALWAYS);
  return fd < 0 ? INVALID_HANDLE_VALUE : fd;
}

THandle FileCreate(std::string_view FileName) {
  return FileCreateShared(FileName, fmShareExclusive);
}

namespace {

// Reads until Count bytes, the end of the file or an error: at Offset without moving the
// handle's position, or at the position (Offset -1).
int64_t ReadFully(THandle Handle, int64_t Offset, void* Buffer, int64_t Count) {
  if (Handle < 0 || Count < 0) return -1;
  int64_t done = 0;
  auto* p = static_cast<char*>(Buffer);
  const int fd = static_cast<int>(Handle);
  while (done < Count) {
    const auto want = static_cast<size_t>(Count - done);
    ssize_t n =
        Offset < 0 ? ::read(fd, p + done, want) : ::pread(fd, p + done, want, Offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace

int64_t FileRead(THandle Handle, void* Buffer, int64_t Count) {
  return ReadFully(Handle, -1, Buffer, Count);
}

int64_t FileReadAt(THandle Handle, int64_t Offset, void* Buffer, int64_t Count) {
  if (Offset < 0) return -1;
  return ReadFully(Handle, Offset, Buffer, Count);
}

int64_t FileWrite(THandle Handle, const void* Buffer, int64_t Count) {
  if (Handle < 0 || Count < 0) return -1;
  int64_t done = 0;
  auto* p = static_cast<const char*>(Buffer);
  while (done < Count) {
    ssize_t n = ::write(static_cast<int>(Handle), p + done, static_cast<size_t>(Count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    done += n;
  }
  return done;
}

int64_t FileCopyData(THandle In, THandle Out, int64_t Count) {
  if (In < 0 || Out < 0 || Count < 0) return -1;
  int64_t done = 0;
  bool kernel = true;
  std::vector<char> buffer;
  while (done < Count) {
    const auto want = static_cast<size_t>(std::min<int64_t>(Count - done, int64_t{1} << 30));
    if (kernel) {
      const ssize_t n =
          ::copy_file_range(static_cast<int>(In), nullptr, static_cast<int>(Out), nullptr, want, 0);
      if (n > 0) {
        done += n;
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      // Not between these two files (other file systems, special files): the plain way.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
          errno != EBADF && errno != ETXTBSY && errno != EPERM)
        return done > 0 ? done : -1;
      kernel = false;
    }
    if (buffer.empty()) buffer.resize(size_t{1} << 20);
    const int64_t got =
        ReadFully(In, -1, buffer.data(),
                  std::min<int64_t>(Count - done, static_cast<int64_t>(buffer.size())));
    if (got < 0) return done > 0 ? done : -1;
    if (got == 0) break;
    if (FileWrite(Out, buffer.data(), got) != got) return -1;
    done += got;
  }
  return done;
}

bool FileReserve(THandle Handle, int64_t Size) {
  if (Handle < 0 || Size <= 0) return false;
  // The size stays as it is: the blocks are only allocated beforehand, in a few large extents.
  for (;;) {
    if (::fallocate(static_cast<int>(Handle), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(Size)) ==
        0)
      return true;
    if (errno != EINTR) return false;
  }
}

int64_t FileSeek(THandle Handle, int64_t Offset, int Origin) {
  if (Handle < 0) return -1;
  int whence = Origin == 0 ? SEEK_SET : Origin == 1 ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(static_cast<int>(Handle), static_cast<off_t>(Offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

void FileClose(THandle Handle) {
  if (Handle >= 0) ::close(static_cast<int>(Handle));
}

}  // namespace vcl

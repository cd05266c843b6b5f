/*
 * Collects written bytes in a memory block and passes them to a POSIX file descriptor. FWritten
 * marks the file offset up to which the buffer has been handed over and FFill the bytes still
 * waiting, so their sum is the stream position. Calls that move or use the descriptor's own
 * position flush first to keep the bytes in order. A failed write sets FFailed, which makes later
 * writes refuse and Finish remove the file. Create comes first, and Finish or Discard ends the
 * stream.
 */
#include "viewer/export/ExportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVFileManipulator.h"

namespace {

// write may take fewer bytes than asked, so the loop goes on with the rest, and a call interrupted
// by a signal is repeated. A result of 0 counts as failure, or the loop might not end.
bool WriteFully(int Fd, const uint8_t* Data, size_t Count) {
  while (Count > 0) {
    const ssize_t n = ::write(Fd, Data, Count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    Data += n;
    Count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TExportFile::~TExportFile() {
  if (FFd >= 0) Discard();
}

bool TExportFile::Create(const std::string& FileName) {
  // Reusing the object without Finish removes the earlier file.
  if (FFd >= 0) Discard();
  FName = FileName;
  FFailed = false;
  FWritten = 0;
  FFill = 0;
  FFd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (FFd < 0) {
    // Nothing of ours stands there: a later discard must not remove what does.
    FFailed = true;
    FName.clear();
    return false;
  }
  FBuffer.resize(BlockSize);
  return true;
}

bool TExportFile::FlushBuffer() {
  if (FFd < 0) return false;
  // An empty buffer still reports an earlier failure.
  if (FFill == 0) return !FFailed;
  if (!WriteFully(FFd, FBuffer.data(), FFill)) FFailed = true;
  FWritten += static_cast<int64_t>(FFill);
  FFill = 0;
  return !FFailed;
}

bool TExportFile::Write(const void* Data, size_t Count) {
  if (FFd < 0 || FFailed) return false;
  const auto* p = static_cast<const uint8_t*>(Data);
  if (Count >= FBuffer.size()) {
    // A block or more goes to the file as it stands, not through the buffer.
    if (!FlushBuffer()) return false;
    // The flush above must come first: with 100 bytes waiting and 400000 arriving, the 100 have to
    // reach the file before them.
    if (!WriteFully(FFd, p, Count)) FFailed = true;
    FWritten += static_cast<int64_t>(Count);
    return !FFailed;
  }
  while (Count > 0) {
    if (FFill == FBuffer.size() && !FlushBuffer()) return false;
    // With 327600 bytes waiting and 200 arriving, 80 fill the block, it is flushed, and 120 start
    // the next one.
    const size_t n = std::min(Count, FBuffer.size() - FFill);
    std::memcpy(FBuffer.data() + FFill, p, n);
    FFill += n;
    p += n;
    Count -= n;
  }
  return true;
}

bool TExportFile::WriteZeros(size_t Count) {
  static const uint8_t zeros[64] = {};
  while (Count > 0) {
    const size_t n = std::min(Count, sizeof zeros);
    if (!Write(zeros, n)) return false;
    Count -= n;
  }
  return true;
}

// At position 13 the remainder is 5, so 3 zeros bring it to 16.
bool TExportFile::PadTo8() {
  const int64_t r = Position() % 8;
  return r == 0 || WriteZeros(static_cast<size_t>(8 - r));
}

// Count must not be negative. 700000 bytes go as two blocks of 327680 and one of 44640; the full
// blocks bypass the buffer in Write.
bool TExportFile::CopyFrom(TdvCacheFileProcessor& Source, int64_t Count) {
  std::vector<uint8_t> block(static_cast<size_t>(std::min<int64_t>(Count, BlockSize)));
  while (Count > 0) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(Count, BlockSize));
    if (Source.Read(block.data(), n) != n) {
      FFailed = true;
      return false;
    }
    if (!Write(block.data(), static_cast<size_t>(n))) return false;
    Count -= n;
  }
  return true;
}

bool TExportFile::CopyFromFile(const std::string& FileName, int64_t Offset, int64_t Count) {
  if (FFd < 0 || FFailed || Offset < 0 || Count < 0) return false;
  if (Count == 0) return true;
  // The copy writes at the descriptor's position, so waiting bytes have to land before it.
  if (!FlushBuffer()) return false;
  const int in = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    FFailed = true;
    return false;
  }
  // In the kernel where it can, else plain reads and writes.
  const int64_t copied =
      ::lseek(in, Offset, SEEK_SET) == Offset ? vcl::FileCopyData(in, FFd, Count) : int64_t{-1};
  ::close(in);
  if (copied != Count) FFailed = true;
  // A result of -1 adds nothing to the position.
  FWritten += std::max<int64_t>(copied, 0);
  return !FFailed;
}

// Going backwards is refused without marking the stream as failed. lseek alone does not lengthen
// the file; a later write beyond the gap does.
bool TExportFile::SkipTo(int64_t Offset) {
  if (FFd < 0 || FFailed || Offset < Position() || !FlushBuffer()) return false;
  if (::lseek(FFd, Offset, SEEK_SET) != Offset) FFailed = true;
  FWritten = Offset;
  return !FFailed;
}

bool TExportFile::WriteAtShared(int64_t Offset, const void* Data, size_t Count) const {
  if (FFd < 0 || FFailed || Offset < 0) return false;
  const auto* p = static_cast<const uint8_t*>(Data);
  while (Count > 0) {
    // pwrite leaves the descriptor's position alone, and no member is changed here, which is what
    // lets threads share the call.
    const ssize_t n = ::pwrite(FFd, p, Count, Offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    Offset += n;
    Count -= static_cast<size_t>(n);
  }
  return true;
}

bool TExportFile::WriteAt(int64_t Offset, const void* Data, size_t Count) {
  if (!WriteAtShared(Offset, Data, Count)) FFailed = true;
  return !FFailed;
}

bool TExportFile::Patch(int64_t Offset, const void* Data, size_t Count) {
  if (FFd < 0 || FFailed) return false;
  if (Offset >= FWritten) {
    // Still in the buffer.
    const auto at = static_cast<size_t>(Offset - FWritten);
    if (at + Count > FFill) return false;
    std::memcpy(FBuffer.data() + at, Data, Count);
    return true;
  }
  // A value may begin in the file and end in the buffer. Without the flush, the old buffered bytes
  // would later overwrite its tail.
  if (!FlushBuffer()) return false;
  if (::pwrite(FFd, Data, Count, Offset) != static_cast<ssize_t>(Count)) FFailed = true;
  return !FFailed;
}

bool TExportFile::PatchU32(int64_t Offset, uint32_t V) { return Patch(Offset, &V, 4); }
bool TExportFile::PatchDouble(int64_t Offset, double V) { return Patch(Offset, &V, 8); }

bool TExportFile::Finish() {
  if (FFd < 0) return false;
  bool ok = FlushBuffer();
  // Closes even after a failed flush, and counts a close error, as some file systems report write
  // errors only then.
  if (::close(FFd) != 0) ok = false;
  FFd = -1;
  if (!ok) {
    FFailed = true;
    struct stat st {};
    if (::stat(FName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(FName.c_str());
  }
  return ok;
}

// Also works after Finish has closed the file, since FName is kept. Create clears the name when
// opening fails, so nothing is removed then.
void TExportFile::Discard() {
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
  FFailed = true;
  struct stat st {};
  if (!FName.empty() && ::stat(FName.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    ::unlink(FName.c_str());
}

// Classes: streams over memory, strings and files.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vcl/Classes.h"
#include "win/process.h"

namespace vcl {

// Moves bytes between callers and a file handle, a memory buffer or a string through one Read,
// Write and Seek interface. The base class builds positions, sizes, exact-count transfers and
// copying on those three calls. Read and Write may return a short count, which ReadBuffer and
// WriteBuffer turn into exceptions. The memory and string streams share the byte helpers and
// differ mainly in whether a position may lie past the end.
TStream::~TStream() = default;

// A short read counts as failure, yet the bytes that did arrive are already in Buffer and the
// position has moved past them.
void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

// A Count of 0 means the whole source, which is rewound first; other counts start at the source's
// current position. Data goes through a 64 KB buffer, so 150000 bytes move as 65536, 65536 and
// 18928. An exception midway leaves the earlier blocks written.
int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  int64_t total = Count;
  char buf[65536];
  while (Count > 0) {
    int64_t n = std::min<int64_t>(Count, sizeof buf);
    Source.ReadBuffer(buf, n);
    WriteBuffer(buf, n);
    Count -= n;
  }
  return total;
}

int64_t TStream::Position() { return Seek(0, soCurrent); }
void TStream::SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }

int64_t TStream::Size() {
  // The size is found by seeking to the end, so the old position has to be saved first and put
  // back afterwards.
  int64_t pos = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

void TStream::SetSize(int64_t) {}

// ---- handle and file streams

THandleStream::~THandleStream() = default;

int64_t THandleStream::Read(void* Buffer, int64_t Count) {
  int64_t n = FileRead(handle_, Buffer, Count);
  // An error is reported as 0 bytes, so a caller of Read can't tell it from the end of the file.
  return n < 0 ? 0 : n;
}

int64_t THandleStream::Write(const void* Buffer, int64_t Count) {
  int64_t n = FileWrite(handle_, Buffer, Count);
  return n < 0 ? 0 : n;
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return FileSeek(handle_, Offset, Origin);
}

void THandleStream::SetSize(int64_t NewSize) {
  int64_t pos = Position();
  if (NewSize < 0 || ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(NewSize)) != 0)
    throw EStreamError("Cannot set the stream size");
  // ftruncate leaves the file offset where it was, so a position beyond the new end is pulled
  // back.
  if (pos > NewSize) Seek(NewSize, soBeginning);
}

namespace {
THandle OpenForStream(const String& name, uint32_t mode) {
  if ((mode & 0xFF00) == fmCreate) {
    // fmCreate with a share mode in the low bits leaves that share mode to others.
    THandle h = FileCreateShared(name, mode & 0xF0);
    if (h == INVALID_HANDLE_VALUE)
      throw EFCreateError("Cannot create file \"" + name + "\". " +
                          SysErrorMessage(win::GetLastError()));
    return h;
  }
  THandle h = FileOpen(name, mode);
  if (h == INVALID_HANDLE_VALUE)
    throw EFOpenError("Cannot open file \"" + name + "\". " + SysErrorMessage(win::GetLastError()));
  return h;
}
}  // namespace

// The file is opened while the base is being initialised, so a failed open throws before the
// object exists and the destructor never sees an invalid handle.
TFileStream::TFileStream(const String& AFileName, uint32_t Mode)
    : THandleStream(OpenForStream(AFileName, Mode)), fileName_(AFileName) {}

// The handle is closed here and not in ~THandleStream, so a plain handle stream leaves its handle
// open.
TFileStream::~TFileStream() { FileClose(handle_); }

namespace {

// Read, write and seek over a growable byte container with a position, shared by the memory and
// string streams.
template <class Bytes>
int64_t ReadBytes(const Bytes& data, int64_t& pos, void* Buffer, int64_t Count) {
  // Signed on purpose: the result is negative when a memory stream stands past its end, and that
  // reads as no data. With 10 bytes, pos 8 and Count 5, two bytes are copied.
  int64_t avail = static_cast<int64_t>(data.size()) - pos;
  if (Count <= 0 || avail <= 0) return 0;
  int64_t n = std::min(Count, avail);
  std::memcpy(Buffer, data.data() + pos, static_cast<size_t>(n));
  pos += n;
  return n;
}

// Buffer must not point into data, because the resize can move the storage. With 4 bytes, pos 6
// and Count 2, the size becomes 8 and bytes 4 and 5 are zero.
template <class Bytes>
int64_t WriteBytes(Bytes& data, int64_t& pos, const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  // Writing past the end fills the gap with zeros.
  if (pos + Count > static_cast<int64_t>(data.size()))
    data.resize(static_cast<size_t>(pos + Count));
  std::memcpy(data.data() + pos, Buffer, static_cast<size_t>(Count));
  pos += Count;
  return Count;
}

// Gives the point that the caller adds Offset to, so offsets from the end are normally negative:
// size 10 with -3 lands on 7.
int64_t SeekBase(int64_t pos, int64_t size, TSeekOrigin Origin) {
  return Origin == soBeginning ? 0 : Origin == soCurrent ? pos : size;
}

}  // namespace

// ---- memory stream

TMemoryStream::~TMemoryStream() = default;

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  return ReadBytes(data_, pos_, Buffer, Count);
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  return WriteBytes(data_, pos_, Buffer, Count);
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t p = SeekBase(pos_, static_cast<int64_t>(data_.size()), Origin) + Offset;
  pos_ = p < 0 ? 0 : p;  // positions past the end are allowed
  return pos_;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  data_.resize(static_cast<size_t>(NewSize));
  if (pos_ > NewSize) pos_ = NewSize;
}

void TMemoryStream::Clear() {
  data_.clear();
  pos_ = 0;
}

// Replaces the old content with the whole source, whatever its position was, and leaves this
// stream at the start, ready for reading.
void TMemoryStream::LoadFromStream(TStream& Stream) {
  Stream.SetPosition(0);
  int64_t n = Stream.Size();
  SetSize(n);
  if (n > 0) Stream.ReadBuffer(data_.data(), n);
  pos_ = 0;
}

// Writes the full buffer regardless of pos_, which stays unchanged, at the target's current
// position.
void TMemoryStream::SaveToStream(TStream& Stream) {
  if (!data_.empty()) Stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

void TMemoryStream::LoadFromFile(const String& FileName) {
  TFileStream fs(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(fs);
}

void TMemoryStream::SaveToFile(const String& FileName) {
  TFileStream fs(FileName, fmCreate);
  SaveToStream(fs);
}

// ---- string stream

TStringStream::~TStringStream() = default;

int64_t TStringStream::Read(void* Buffer, int64_t Count) {
  return ReadBytes(data_, pos_, Buffer, Count);
}

int64_t TStringStream::Write(const void* Buffer, int64_t Count) {
  return WriteBytes(data_, pos_, Buffer, Count);
}

int64_t TStringStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t p = SeekBase(pos_, static_cast<int64_t>(data_.size()), Origin) + Offset;
  // Unlike the memory stream, the position is held within the data. ReadString relies on this,
  // since substr throws when its start lies beyond the end.
  pos_ = std::clamp<int64_t>(p, 0, static_cast<int64_t>(data_.size()));
  return pos_;
}

void TStringStream::SetSize(int64_t NewSize) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(NewSize, 0)));
  if (pos_ > static_cast<int64_t>(data_.size())) pos_ = static_cast<int64_t>(data_.size());
}

String TStringStream::ReadString(int64_t Count) {
  int64_t avail = static_cast<int64_t>(data_.size()) - pos_;
  // A Count beyond the end is cut to what is left, and a negative one yields an empty string
  // without moving the position.
  int64_t n = std::max<int64_t>(0, std::min(Count, avail));
  String s = data_.substr(static_cast<size_t>(pos_), static_cast<size_t>(n));
  pos_ += n;
  return s;
}

void TStringStream::WriteString(std::string_view S) {
  Write(S.data(), static_cast<int64_t>(S.size()));
}

}  // namespace vcl

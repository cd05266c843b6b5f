/*
 * Buffers file access in two ways. TdvCacheFileProcessor holds one file and one buffer, used
 * either for writing or for reading: FBufferStart is the file position of the buffer's first byte
 * and FBufferOffset the place reached inside it. TdvMultiCacheWriter shares one handle among
 * several TdvCacheObject streams, each with its own buffer and file offset, and seeks before
 * writing because the other streams move the file pointer. Held bytes reach the file when a new
 * write does not fit, on a flush and on closing, so a write that returned true may not be in the
 * file yet.
 */
#include "viewer/recording/CUnitDVFileManipulator.h"

#include <algorithm>
#include <cstring>

#include "viewer/recording/CUnitDVUtils.h"

namespace {

// Little-endian bytes of an integer or float, independent of the host.
template <typename T>
std::array<uint8_t, sizeof(T)> LittleEndian(T value) {
  std::array<uint8_t, sizeof(T)> out{};
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(T));
  for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
  return out;
}

bool WriteAll(vcl::THandle h, const void* data, int64_t count) {
  return count <= 0 || vcl::FileWrite(h, data, count) == count;
}

}  // namespace

// ================================================================ TdvCacheFileProcessor

TdvCacheFileProcessor::TdvCacheFileProcessor() : FBuffer(DefaultBufferSize) {}

TdvCacheFileProcessor::~TdvCacheFileProcessor() { Close(); }

void TdvCacheFileProcessor::SetBufferSize(int32_t Size) {
  // The buffer holds the bytes of an open file: it is only resized while no file is open.
  if (FMode != cfpNone) return;
  if (Size > 0 && Size != GetBufferSize()) FBuffer.assign(static_cast<size_t>(Size), 0);
}

bool TdvCacheFileProcessor::CreateNewFile(const std::string& FileName) {
  return CreateNewFileEx(FileName, false);
}

bool TdvCacheFileProcessor::CreateNewFileEx(const std::string& FileName, bool CreateFolder) {
  if (FMode != cfpNone) Close();
  if (CreateFolder) vcl::ForceDirectories(vcl::ExtractFilePath(FileName));
  // Others may read and write the file while it is being written.
  return StartWriting(vcl::FileCreateShared(FileName, vcl::fmShareDenyNone), FileName);
}

bool TdvCacheFileProcessor::OpenWrite(const std::string& FileName) {
  if (FMode != cfpNone) Close();
  return StartWriting(vcl::FileOpen(FileName, vcl::fmOpenWrite | vcl::fmShareDenyNone), FileName);
}

bool TdvCacheFileProcessor::StartWriting(vcl::THandle Handle, const std::string& FileName) {
  if (Handle == vcl::INVALID_HANDLE_VALUE) return false;
  FHandle = Handle;
  FFileName = FileName;
  // A fresh handle stands at the start of the file, so the positions begin at 0 without a seek.
  // While writing, FFileSize changes only in Flush.
  FFileSize = 0;
  FBufferStart = 0;
  FBufferOffset = 0;
  FBufferFill = 0;
  FMode = cfpWriting;
  return true;
}

bool TdvCacheFileProcessor::OpenRead(const std::string& FileName) {
  if (FMode != cfpNone) Close();
  FFileName = FileName;
  try {
    if (!vcl::FileExists(FileName)) {
      dvUtils->Error("File named " + FileName + " does not exist.");
      FFileName.clear();
      return false;
    }
    FBufferStart = 0;
    FBufferFill = 0;
    const vcl::THandle h = vcl::FileOpen(FileName, vcl::fmOpenRead | vcl::fmShareDenyNone);
    if (h == vcl::INVALID_HANDLE_VALUE) {
      dvUtils->Error("File named " + FileName + " cannot be opened.");
      ResetClosed();
      return false;
    }
    FHandle = h;
    // Seeking to the end gives the size; the pointer must be back at 0 before the first Refill.
    FFileSize = vcl::FileSeek(h, 0, 2);
    if (FFileSize < 0 || vcl::FileSeek(h, 0, 0) != 0) throw std::runtime_error("seek failed");
    Refill();
    FBufferOffset = 0;
    FMode = cfpReading;
    return true;
  } catch (...) {
    dvUtils->Error("An unexpected error is occured while trying to open " + FileName + " .");
    if (FHandle != vcl::INVALID_HANDLE_VALUE) vcl::FileClose(FHandle);
    ResetClosed();
    return false;
  }
}

// Reads at the file pointer into the whole buffer; callers move FBufferStart and reset
// FBufferOffset themselves. A failed read leaves FBufferFill at 0, just as the end of the file
// does, so readers cannot tell the two apart.
void TdvCacheFileProcessor::Refill() {
  const int64_t n = vcl::FileRead(FHandle, FBuffer.data(), GetBufferSize());
  FBufferFill = n > 0 ? static_cast<int32_t>(n) : 0;
}

bool TdvCacheFileProcessor::WriteHeld() {
  const bool ok = WriteAll(FHandle, FBuffer.data(), FBufferOffset);
  // The held bytes leave the buffer even when the file took fewer of them.
  FBufferStart += FBufferOffset;
  FBufferOffset = 0;
  return ok;
}

// With a 5120-byte buffer holding 5000 bytes, 200 more do not fit: the 5000 go to the file and the
// 200 are held. A block larger than the buffer goes straight to the file after the held bytes,
// which keeps the order. When the flush fails the new bytes are still taken, but the result is
// false.
bool TdvCacheFileProcessor::Write(const void* Data, int32_t Count) {
  if (FMode != cfpWriting || Count < 0) return false;
  bool ok = true;
  if (static_cast<int64_t>(FBufferOffset) + Count > GetBufferSize()) ok = WriteHeld();
  if (Count > GetBufferSize()) {
    ok = WriteAll(FHandle, Data, Count) && ok;
    FBufferStart += Count;
  } else if (Count > 0) {
    std::memcpy(FBuffer.data() + FBufferOffset, Data, static_cast<size_t>(Count));
    FBufferOffset += Count;
  }
  return ok;
}

bool TdvCacheFileProcessor::WriteString(const std::string& Text) {
  // Empty text counts as a failure here, whereas TdvCacheObject::WriteString accepts it on an open
  // stream.
  if (Text.empty()) return false;
  return Write(Text.data(), static_cast<int32_t>(Text.size()));
}

bool TdvCacheFileProcessor::WriteDoubleOut(double Value) {
  const auto b = LittleEndian(Value);
  return Write(b.data(), 8);
}

bool TdvCacheFileProcessor::WriteSingleOut(float Value) {
  const auto b = LittleEndian(Value);
  return Write(b.data(), 4);
}

bool TdvCacheFileProcessor::Flush() {
  if (FMode != cfpWriting) return false;
  const bool ok = WriteHeld();
  FFileSize = FBufferStart;
  return ok;
}

// While writing, held bytes belong at the old position, so they are flushed before the pointer
// moves. While reading, with FBufferStart 5120 and FBufferOffset 100, a relative seek by 20 goes
// to 5240, although the pointer may already stand at 10240. A failed flush makes the result false
// even when the seek itself worked.
bool TdvCacheFileProcessor::Seek(int32_t Offset, bool FromStart) {
  if (FMode == cfpNone) return false;
  const bool flushed = FMode == cfpWriting ? Flush() : true;
  // While reading, the file pointer stands after the buffered bytes: a relative seek counts
  // from the position handed out so far.
  const int64_t at = FMode == cfpReading && !FromStart
                         ? vcl::FileSeek(FHandle, FBufferStart + FBufferOffset + Offset, 0)
                         : vcl::FileSeek(FHandle, Offset, FromStart ? 0 : 1);
  if (at < 0) return false;
  // The emptied buffer makes the next read refill from the new position.
  FBufferStart = at;
  FBufferOffset = 0;
  FBufferFill = 0;
  return flushed;
}

// The read walk: hands out what the buffer holds and refills it whole until Count bytes are out
// or the file has no more.
int32_t TdvCacheFileProcessor::Walk(uint8_t* Data, int32_t Count) {
  if (FMode != cfpReading || Count <= 0) return 0;
  if (FBufferOffset >= FBufferFill) {
    FBufferStart += FBufferFill;
    Refill();
    FBufferOffset = 0;
  }
  int32_t done = 0;
  // With 120 bytes left and 300 asked for, the loop hands out 120 and refills; the lines after it
  // then take 180 from the new buffer and leave FBufferOffset at 180. A request the buffer can
  // cover skips the loop.
  while (Count - done > FBufferFill - FBufferOffset) {
    const int32_t n = FBufferFill - FBufferOffset;
    if (Data && n > 0)
      std::memcpy(Data + done, FBuffer.data() + FBufferOffset, static_cast<size_t>(n));
    done += n;
    FBufferStart += FBufferFill;
    Refill();
    FBufferOffset = 0;
    if (FBufferFill == 0) return done;
  }
  const int32_t rest = Count - done;
  if (Data && rest > 0)
    std::memcpy(Data + done, FBuffer.data() + FBufferOffset, static_cast<size_t>(rest));
  FBufferOffset += rest;
  return Count;
}

int32_t TdvCacheFileProcessor::Read(void* Data, int32_t Count) {
  return Walk(static_cast<uint8_t*>(Data), Count);
}

// A null target makes the walk only move on, with the same refills as reading.
int32_t TdvCacheFileProcessor::Skip(int32_t Count) { return Walk(nullptr, Count); }

// Leading line breaks are skipped, so blank lines vanish and an empty result means that nothing
// could be read. Of a CR LF pair, the CR ends the line and the next call skips the LF: a, CR LF,
// CR LF, b reads as a, then b.
std::string TdvCacheFileProcessor::ReadLine() {
  std::string line;
  char c = 0;
  do {
    if (Read(&c, 1) != 1) return line;
  } while (c == '\r' || c == '\n');
  line += c;
  while (Read(&c, 1) == 1 && c != '\r' && c != '\n') line += c;
  return line;
}

// Drops what is still unread in the buffer and loads the next block. Cursor is not moved here.
bool TdvCacheFileProcessor::ReadNextBuffer() {
  if (FMode != cfpReading) return false;
  FBufferStart += FBufferFill;
  Refill();
  FBufferOffset = 0;
  return FBufferFill > 0;
}

bool TdvCacheFileProcessor::Rewind() {
  if (FMode != cfpReading) return false;
  FBufferStart = 0;
  if (vcl::FileSeek(FHandle, 0, 0) != 0) return false;
  Refill();
  FBufferOffset = 0;
  return true;
}

// With 120 bytes filled, index 119 is the last valid one; an empty buffer counts as the end.
bool TdvCacheFileProcessor::IsCursorAtEnd() const {
  return FBufferFill < 1 || Cursor > FBuffer.data() + FBufferFill - 1;
}

// A ValueSize of 4 makes records of 12 bytes, so 1200 bytes hold 100; an incomplete last record is
// not counted. ValueSize 0 is taken as records of 16 bytes. A closed file, whose size is -1, has
// none.
int64_t TdvCacheFileProcessor::GetRecordCount() const {
  const int64_t record = ValueSize == 0 ? 16 : ValueSize + 8;
  return FFileSize > 0 ? FFileSize / record : 0;
}

void TdvCacheFileProcessor::ResetClosed() {
  FFileSize = -1;
  FBufferStart = -1;
  FBufferFill = 0;
  FBufferOffset = 0;
  FHandle = vcl::INVALID_HANDLE_VALUE;
  FFileName.clear();
  FMode = cfpNone;
}

bool TdvCacheFileProcessor::Close() {
  if (FHandle == vcl::INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  if (FMode == cfpWriting) ok = WriteHeld();
  // A close that raises must still reach ResetClosed, or the old handle would be closed a second
  // time later.
  try {
    vcl::FileClose(FHandle);
  } catch (...) {
    ok = false;
  }
  ResetClosed();
  return ok;
}

bool TdvCacheFileProcessor::CloseAndDelete() {
  // Copied first, because Close clears FFileName. The result tells of the close, not of the
  // deletion.
  const std::string name = FFileName;
  const bool ok = Close();
  if (!name.empty()) vcl::DeleteFile(name);
  return ok;
}

void FreeCacheFileProcessors(TdvCacheFileProcessorCollection& Collection) {
  for (auto*& p : Collection) vcl::FreeAndNil(p);
  Collection.clear();
}

// ================================================================ TdvCacheObject

TdvCacheObject::TdvCacheObject(TdvMultiCacheWriter* Writer_)
    : Writer(Writer_), BufferSize(Writer_ ? Writer_->BufferSize : 5120) {}

TdvCacheObject::~TdvCacheObject() {
  // The writer must still be alive here, as the flush goes through its handle.
  if (HeldCount > 0) Flush();
}

// Must run before the first Write, which copies into Buffer without growing it.
void TdvCacheObject::Init(int32_t Offset) {
  Buffer.assign(static_cast<size_t>(BufferSize > 0 ? BufferSize : 1), 0);
  HeldCount = 0;
  FileOffset = Offset;
}

bool TdvCacheObject::Write(const void* Data, int32_t Count) {
  if (HeldCount < 0 || Count < 0 || !Writer) return false;
  if (Count > BufferSize) {
    bool ok = Flush();
    // Straight to the file, right behind what this stream wrote so far.
    if (vcl::FileSeek(Writer->Handle, FileOffset, 0) != FileOffset) return false;
    const int64_t n = vcl::FileWrite(Writer->Handle, Data, Count);
    if (n > 0) FileOffset += static_cast<int32_t>(n);
    return ok && n == Count;
  }
  bool ok = true;
  if (HeldCount + Count > BufferSize) ok = Flush();
  std::memcpy(Buffer.data() + HeldCount, Data, static_cast<size_t>(Count));
  HeldCount += Count;
  return ok;
}

bool TdvCacheObject::WriteBytes(const std::vector<uint8_t>& Bytes) {
  return Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

bool TdvCacheObject::WriteDouble(double Value) {
  const auto b = LittleEndian(Value);
  return Write(b.data(), 8);
}

bool TdvCacheObject::WriteInteger(int32_t Value) {
  const auto b = LittleEndian(Value);
  return Write(b.data(), 4);
}

bool TdvCacheObject::WriteWord(uint16_t Value) {
  const auto b = LittleEndian(Value);
  return Write(b.data(), 2);
}

bool TdvCacheObject::WriteIntegers(const std::vector<int32_t>& Values) {
  bool ok = true;
  // The write stands before ok so that the later values are still written after a failure.
  for (int32_t v : Values) ok = WriteInteger(v) && ok;
  return ok;
}

bool TdvCacheObject::WriteWords(const std::vector<uint16_t>& Values) {
  bool ok = true;
  for (uint16_t v : Values) ok = WriteWord(v) && ok;
  return ok;
}

bool TdvCacheObject::WriteString(const std::string& Text) {
  return Write(Text.data(), static_cast<int32_t>(Text.size()));
}

bool TdvCacheObject::Flush() { return Writer && Writer->FlushObject(this); }

// The end is that of the file as written so far, without bytes that other streams still hold.
// Bytes this stream holds will go to the new offset.
void TdvCacheObject::MoveToEnd() {
  if (!Writer) return;
  const int64_t end = vcl::FileSeek(Writer->Handle, 0, 2);
  if (end >= 0) FileOffset = static_cast<int32_t>(end);
}

bool TdvCacheObject::Close() {
  const bool ok = HeldCount > 0 ? Flush() : true;
  Buffer.clear();
  Buffer.shrink_to_fit();
  // -1 makes later writes and flushes fail and keeps the destructor from flushing again.
  HeldCount = -1;
  return ok;
}

// ================================================================ TdvMultiCacheWriter

TdvMultiCacheWriter::~TdvMultiCacheWriter() {
  Objects.clear();  // each stream flushes what it holds
  // Users close first; a writer freed while open still gives its handle back.
  if (Handle != vcl::INVALID_HANDLE_VALUE) vcl::FileClose(Handle);
}

bool TdvMultiCacheWriter::CreateNewFile(const std::string& FileName) {
  if (Handle != vcl::INVALID_HANDLE_VALUE) Close();
  const vcl::THandle h = vcl::FileCreate(FileName);
  if (h == vcl::INVALID_HANDLE_VALUE) return false;
  Handle = h;
  // The first stream starts at offset 0 and is selected, so the writer's own Write methods work at
  // once.
  AddObject(0);
  CurrentIndex = static_cast<int32_t>(Objects.size()) - 1;
  return true;
}

// The writer owns the stream; the pointer stays valid while more are added, until Close or the
// writer's end. The new stream is not selected. Callers choose the offsets so that streams do not
// write over each other.
TdvCacheObject* TdvMultiCacheWriter::AddObject(int32_t Offset) {
  auto stream = std::make_unique<TdvCacheObject>(this);
  stream->Init(Offset);
  Objects.push_back(std::move(stream));
  return Objects.back().get();
}

void TdvMultiCacheWriter::SelectObject(TdvCacheObject* Stream) {
  for (size_t i = 0; i < Objects.size(); ++i)
    if (Objects[i].get() == Stream) CurrentIndex = static_cast<int32_t>(i);
}

TdvCacheObject* TdvMultiCacheWriter::GetCurrent() const {
  if (CurrentIndex < 0 || static_cast<size_t>(CurrentIndex) >= Objects.size()) return nullptr;
  return Objects[static_cast<size_t>(CurrentIndex)].get();
}

// This and the write methods below go to the selected stream and return false when there is none.
bool TdvMultiCacheWriter::Write(const void* Data, int32_t Count) {
  auto* s = GetCurrent();
  return s && s->Write(Data, Count);
}
bool TdvMultiCacheWriter::WriteBytes(const std::vector<uint8_t>& Bytes) {
  auto* s = GetCurrent();
  return s && s->WriteBytes(Bytes);
}
bool TdvMultiCacheWriter::WriteDouble(double Value) {
  auto* s = GetCurrent();
  return s && s->WriteDouble(Value);
}
bool TdvMultiCacheWriter::WriteInteger(int32_t Value) {
  auto* s = GetCurrent();
  return s && s->WriteInteger(Value);
}
bool TdvMultiCacheWriter::WriteIntegers(const std::vector<int32_t>& Values) {
  auto* s = GetCurrent();
  return s && s->WriteIntegers(Values);
}
bool TdvMultiCacheWriter::WriteString(const std::string& Text) {
  auto* s = GetCurrent();
  return s && !Text.empty() && s->WriteString(Text);
}
bool TdvMultiCacheWriter::WriteWord(uint16_t Value) {
  auto* s = GetCurrent();
  return s && s->WriteWord(Value);
}
bool TdvMultiCacheWriter::WriteWords(const std::vector<uint16_t>& Values) {
  auto* s = GetCurrent();
  return s && s->WriteWords(Values);
}

// A stream at FileOffset 1000 holding 200 bytes fills 1000 to 1199 and goes on at 1200. HeldCount
// returns to 0 on a failed seek or write too, so unwritten bytes are dropped and not tried again.
bool TdvMultiCacheWriter::FlushObject(TdvCacheObject* Stream) {
  if (!Stream || Stream->HeldCount < 0) return false;
  if (Stream->HeldCount == 0) return true;
  if (Handle == vcl::INVALID_HANDLE_VALUE ||
      vcl::FileSeek(Handle, Stream->FileOffset, 0) != Stream->FileOffset) {
    Stream->HeldCount = 0;
    return false;
  }
  const int64_t n = vcl::FileWrite(Handle, Stream->Buffer.data(), Stream->HeldCount);
  const bool ok = n == Stream->HeldCount;
  if (n > 0) Stream->FileOffset += static_cast<int32_t>(n);
  Stream->HeldCount = 0;
  return ok;
}

bool TdvMultiCacheWriter::FlushCurrent() { return FlushObject(GetCurrent()); }

// Streams are written in the order they were added, and a failure does not keep the later ones
// from being flushed.
bool TdvMultiCacheWriter::FlushAll() {
  bool ok = true;
  for (auto& s : Objects) ok = FlushObject(s.get()) && ok;
  return ok;
}

bool TdvMultiCacheWriter::Close() {
  bool ok = true;
  // The streams flush through the handle, so they are closed before it; pointers from AddObject
  // are invalid once the list is cleared.
  for (auto& s : Objects) ok = s->Close() && ok;
  Objects.clear();
  if (Handle != vcl::INVALID_HANDLE_VALUE) vcl::FileClose(Handle);
  Handle = vcl::INVALID_HANDLE_VALUE;
  CurrentIndex = -1;
  return ok;
}

#include "module/NewHexFilesComponents.h"

#include <algorithm>
#include <new>

using vcl::String;

// ============================================================ byte sources and sinks

TMemProcess::~TMemProcess() = default;

TFileProcess::TFileProcess(const String& FileName, int Mode) {
  if (Mode == 0) {
    if (!vcl::FileExists(FileName)) throw vcl::EFOpenError("File not found!");
    FHandle = vcl::FileOpen(FileName, vcl::fmOpenRead | vcl::fmShareDenyWrite);
    if (FHandle == vcl::INVALID_HANDLE_VALUE) throw vcl::EFOpenError("Cannot open file \"" + FileName + "\".");
    const int64_t size = vcl::FileSeek(FHandle, 0, 2);
    vcl::FileSeek(FHandle, 0, 0);
    FSize = static_cast<uint32_t>(std::clamp<int64_t>(size, 0, UINT32_MAX));
  } else {
    FWriting = true;
    FHandle = vcl::FileCreate(FileName);
    if (FHandle == vcl::INVALID_HANDLE_VALUE) throw vcl::EFCreateError("Cannot create file \"" + FileName + "\".");
  }
  FBuffer.resize(kBufferSize);
}

TFileProcess::~TFileProcess() {
  if (FHandle == vcl::INVALID_HANDLE_VALUE) return;
  // Bytes still buffered are written; a failure here can no longer be reported.
  if (FWriting && FCount > 0) vcl::FileWrite(FHandle, FBuffer.data(), FCount);
  vcl::FileClose(FHandle);
}

uint8_t TFileProcess::ReadByte() {
  if (FEnd) return 0xFF;
  if (FPosition >= FCount) {
    const int64_t got = vcl::FileRead(FHandle, FBuffer.data(), kBufferSize);
    FPosition = 0;
    FCount = got > 0 ? static_cast<uint32_t>(got) : 0;
    if (FCount == 0) {
      FEnd = true;
      return 0xFF;
    }
  }
  ++FBytesRead;
  return FBuffer[FPosition++];
}

void TFileProcess::WriteByte(uint8_t Value) {
  if (FBytesWritten >= kWriteLimit) throw vcl::EWriteError("Saved over " + vcl::IntToStr(kWriteLimit) + " bytes.");
  FBuffer[FCount++] = Value;
  ++FBytesWritten;
  if (FCount >= kBufferSize || FEnd) Flush();
}

void TFileProcess::Flush() {
  if (FCount == 0) return;
  const int64_t put = vcl::FileWrite(FHandle, FBuffer.data(), FCount);
  const bool complete = put == static_cast<int64_t>(FCount);
  FCount = 0;
  if (!complete) throw vcl::EWriteError("Stream write error");
}

TStreamProcess::TStreamProcess(vcl::TStream& Stream) : FStream(Stream) {
  FSize = static_cast<uint32_t>(std::clamp<int64_t>(Stream.Size(), 0, UINT32_MAX));
}

TStreamProcess::~TStreamProcess() = default;

uint8_t TStreamProcess::ReadByte() {
  uint8_t b = 0xFF;
  if (FEnd || FStream.Read(&b, 1) != 1) {
    FEnd = true;
    return 0xFF;
  }
  ++FBytesRead;
  return b;
}

void TStreamProcess::WriteByte(uint8_t Value) {
  FStream.WriteBuffer(&Value, 1);
  ++FBytesWritten;
}

void TStreamProcess::Flush() {}

// ============================================================ sparse image

TByteCollection::TByteCollection() : FCurrent(FBlocks.end()), FLastAppended(FBlocks.end()) {}

TByteCollection::TByteCollection(const TByteCollection& Other)
    : vcl::TObject(Other), FBlocks(Other.FBlocks), FCurrent(FBlocks.end()), FLastAppended(FBlocks.end()),
      FCount(Other.FCount),
      FMaxAddress(Other.FMaxAddress) {}

TByteCollection& TByteCollection::operator=(const TByteCollection& Other) {
  if (this != &Other) {
    TByteCollection copy(Other);
    Swap(copy);
  }
  return *this;
}

TByteCollection::~TByteCollection() = default;

void TByteCollection::Swap(TByteCollection& Other) {
  // Iterators into a std::map stay valid across swap, but end() does not; keep them meaningful.
  const bool thisAtEnd = FCurrent == FBlocks.end();
  const bool otherAtEnd = Other.FCurrent == Other.FBlocks.end();
  FBlocks.swap(Other.FBlocks);
  std::swap(FCurrent, Other.FCurrent);
  std::swap(FCount, Other.FCount);
  std::swap(FMaxAddress, Other.FMaxAddress);
  if (otherAtEnd) FCurrent = FBlocks.end();
  if (thisAtEnd) Other.FCurrent = Other.FBlocks.end();
  FLastAppended = FBlocks.end();
  Other.FLastAppended = Other.FBlocks.end();
}

void TByteCollection::Clear() {
  FBlocks.clear();
  FCurrent = FBlocks.end();
  FLastAppended = FBlocks.end();
  FCount = 0;
  FMaxAddress = 0;
}

namespace {
// Last address of a block, in 64 bits so that a block ending at 0xFFFFFFFF compares right.
uint64_t LastOf(uint32_t First, const std::vector<uint8_t>& Data) {
  return static_cast<uint64_t>(First) + Data.size() - 1;
}
bool Holds(uint32_t First, const std::vector<uint8_t>& Data, uint32_t Address) {
  return Address >= First && Address <= LastOf(First, Data);
}
}  // namespace

TByteCollection::Blocks::iterator TByteCollection::Holding(uint32_t Address) {
  if (FCurrent != FBlocks.end() && Holds(FCurrent->first, FCurrent->second, Address)) return FCurrent;
  auto it = FBlocks.upper_bound(Address);
  if (it == FBlocks.begin()) return FBlocks.end();
  --it;
  return Holds(it->first, it->second, Address) ? it : FBlocks.end();
}

bool TByteCollection::Add(uint32_t Address, uint8_t Value) {
  try {
    // Appending right behind the current block is the common case of a file read in order.
    Blocks::iterator before = FBlocks.end();
    if (FCurrent != FBlocks.end() && Address > 0 &&
        LastOf(FCurrent->first, FCurrent->second) == static_cast<uint64_t>(Address) - 1) {
      if (FCurrent == FLastAppended && FLastAppendedNext != Address) {
        before = FCurrent;
      } else {
        auto next = std::next(FCurrent);
        if (next == FBlocks.end() || next->first != Address) before = FCurrent;
      }
    }
    if (before == FBlocks.end()) {
      auto held = Holding(Address);
      if (held != FBlocks.end()) {
        held->second[Address - held->first] = Value;
        FCurrent = held;
        return true;
      }
      auto after = FBlocks.upper_bound(Address);
      if (after != FBlocks.begin() && Address > 0) {
        auto prev = std::prev(after);
        if (LastOf(prev->first, prev->second) == static_cast<uint64_t>(Address) - 1) before = prev;
      }
      if (before == FBlocks.end()) {
        // A new block; it takes its first full capacity step when it grows.
        FCurrent = FBlocks.emplace_hint(after, Address, std::vector<uint8_t>{Value});
        FLastAppended = FBlocks.end();
        ++FCount;
        FMaxAddress = std::max(FMaxAddress, Address);
        return true;
      }
    }
    std::vector<uint8_t>& data = before->second;
    // Grows by 10,000 bytes, or by its own size once larger, so a long run is not copied over
    // and over while it grows.
    if (data.size() == data.capacity()) data.reserve(data.capacity() + std::max<size_t>(kCapacityStep, data.capacity()));
    data.push_back(Value);
    FCurrent = before;
    if (FLastAppended != before) {
      // Remember where the following block starts, so appending byte after byte to the same
      // block needs no further search.
      auto next = std::next(before);
      FLastAppended = before;
      FLastAppendedNext = next == FBlocks.end() ? UINT64_MAX : next->first;
    }
    ++FCount;
    FMaxAddress = std::max(FMaxAddress, Address);
    return true;
  } catch (...) {
    return false;
  }
}

bool TByteCollection::GetByte(uint32_t Address, uint8_t& Value) const {
  // The search hint moves; the bytes do not.
  auto* self = const_cast<TByteCollection*>(this);
  auto held = self->Holding(Address);
  if (held == self->FBlocks.end()) return false;
  self->FCurrent = held;
  Value = held->second[Address - held->first];
  return true;
}

bool TByteCollection::FirstBlock() {
  FCurrent = FBlocks.begin();
  return FCurrent != FBlocks.end();
}

bool TByteCollection::NextBlock() {
  if (FCurrent == FBlocks.end()) return false;
  ++FCurrent;
  return FCurrent != FBlocks.end();
}

bool TByteCollection::LastBlock() {
  if (FBlocks.empty()) return false;
  FCurrent = std::prev(FBlocks.end());
  return true;
}

uint32_t TByteCollection::BlockFirstAddress() const { return FCurrent == FBlocks.end() ? 0 : FCurrent->first; }

uint32_t TByteCollection::BlockLastAddress() const {
  return FCurrent == FBlocks.end() ? 0 : static_cast<uint32_t>(LastOf(FCurrent->first, FCurrent->second));
}

bool TByteCollection::NextBlockAfter(uint32_t Address, uint32_t& First) const {
  auto it = FBlocks.upper_bound(Address);
  if (it == FBlocks.end()) return false;
  First = it->first;
  return true;
}

// ============================================================ reader and writer

EHexFileError::~EHexFileError() = default;

TNewCustomHexFile::TNewCustomHexFile(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {}
TNewCustomHexFile::~TNewCustomHexFile() = default;

bool TNewCustomHexFile::Progress(int Percent, int& Last, const char* Msg) {
  if (Percent == Last) return false;
  Last = Percent;
  bool cancel = false;
  if (OnProgressChange) OnProgressChange(this, Percent, Msg, cancel);
  return cancel;
}

TNewIntelFile::TNewIntelFile(vcl::TComponent* AOwner) : TNewCustomHexFile(AOwner) {}
TNewIntelFile::~TNewIntelFile() = default;

namespace {

int HexValue(int C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

String LineText(uint32_t Line) { return " in line " + vcl::IntToStr(Line) + "."; }

// Character reader over a byte source that counts lines.
class HexScanner {
 public:
  explicit HexScanner(TMemProcess& Source) : src_(Source) {}

  // Moves to the next character; false at the end of the source.
  bool Next() {
    const uint8_t b = src_.ReadByte();
    if (src_.EndFlag()) {
      eof_ = true;
      return false;
    }
    ch_ = b;
    if (b == '\n') ++line_;
    return true;
  }
  bool Eof() const { return eof_; }
  int Char() const { return ch_; }
  uint32_t Line() const { return line_; }

  // Reads two characters as one byte. Returns the number of characters there were before the
  // end of the source (0, 1 or 2); Bad is set when one of them is not hexadecimal.
  int Pair(uint8_t& Value, bool& Bad) {
    Bad = false;
    int hi = -1, lo = -1;
    if (!Next()) return 0;
    hi = HexValue(ch_);
    if (!Next()) {
      Bad = true;
      return 1;
    }
    lo = HexValue(ch_);
    Bad = hi < 0 || lo < 0;
    Value = static_cast<uint8_t>((hi & 0xF) << 4 | (lo & 0xF));
    return 2;
  }

 private:
  TMemProcess& src_;
  int ch_ = 0;
  bool eof_ = false;
  uint32_t line_ = 1;
};

[[noreturn]] void ConversionError(uint32_t Line) {
  throw vcl::EConvertError("Invalid hexadecimal number" + LineText(Line));
}

}  // namespace

bool TNewIntelFile::ReadHex(TByteCollection& Image) {
  TMemProcess& src = *FProcess;
  bool cancel = false;
  if (OnBeforeReadFile) OnBeforeReadFile(this, cancel);
  if (cancel || src.Size() == 0) return false;

  // The file goes into a copy; only a file read whole replaces the caller's image.
  TByteCollection image(Image);
  HexScanner in(src);
  int lastPercent = 100;
  uint32_t segment = 0, upper = 0, skipped = 0, records = 0;
  bool endRecord = false;

  in.Next();
  while (!in.Eof() && !endRecord) {
    const uint64_t percent = src.Size() ? std::min<uint64_t>(100, uint64_t{src.BytesRead()} * 100 / src.Size()) : 100;
    if (Progress(static_cast<int>(percent), lastPercent, "Reading from File")) return false;

    while (in.Char() != ':')
      if (!in.Next()) break;
    if (in.Eof()) break;
    const uint32_t line = in.Line();

    uint8_t length = 0, hi = 0, lo = 0, type = 0;
    bool bad = false;
    if (in.Pair(length, bad) < 2 || bad) throw EHexFileError("Error in reading record length field.");
    uint8_t sum = length;

    for (uint8_t* part : {&hi, &lo}) {
      if (in.Pair(*part, bad) < 2) throw EHexFileError("Error in address making.");
      if (bad) ConversionError(line);
      sum = static_cast<uint8_t>(sum + *part);
    }

    if (in.Pair(type, bad) < 2) throw EHexFileError("Error in record type.");
    if (bad) throw EHexFileError("Error in reading record type.");
    if (type != 0 && type != 1 && type != 2 && type != 4 && type != 5)
      throw EHexFileError("Error in determining record type.   " + vcl::IntToStr(type));
    sum = static_cast<uint8_t>(sum + type);

    uint32_t load = (static_cast<uint32_t>(hi) << 8 | lo) + segment * 16 + upper * 65536;
    unsigned count = length;
    if (type == 2) {
      segment = 0;
      count = 2;
    } else if (type == 4) {
      upper = 0;
      count = 2;
    }

    for (unsigned i = 0; i < count; ++i) {
      uint8_t value = 0;
      const int got = in.Pair(value, bad);
      if (got == 0) throw EHexFileError("Error in reading data field.");
      if (got < 2 || bad) ConversionError(line);
      sum = static_cast<uint8_t>(sum + value);
      if (type == 0) {
        bool skip = false;
        if (OnAfterReadByte) OnAfterReadByte(this, load, skip, value);
        if (skip) {
          ++skipped;
        } else if (!image.Add(load + AddressOffset - skipped, value)) {
          throw EHexFileError("Not enough memory for the image" + LineText(line));
        }
        // Every byte of the record has its own address, skipped or not.
        ++load;
      } else if (type == 2) {
        segment = segment * 256 + value;
      } else if (type == 4) {
        upper = upper * 256 + value;
      }
    }

    uint8_t checksum = 0;
    const int got = in.Pair(checksum, bad);
    if (got == 0) throw EHexFileError("Error in reading cheksum.");
    if (got < 2 || bad) ConversionError(line);
    if (checksum != static_cast<uint8_t>(256 - sum)) {
      // A record that does not add up is never loaded: the whole file is refused.
      bool ignored = false;
      if (OnCheckSumErrorEvent) OnCheckSumErrorEvent(this, ignored);
      throw EHexFileError("Wrong checksum" + LineText(line));
    }
    ++records;
    endRecord = type == 1;
    if (endRecord) break;

    // Only blanks may follow the checksum on its line.
    while (in.Next() && in.Char() != '\n') {
      if (in.Char() > ' ') throw EHexFileError("Record longer than its length field" + LineText(line));
    }
    if (!in.Eof()) in.Next();
  }

  // A text without a single record is not a HEX file, not an empty one.
  if (records == 0) throw EHexFileError("The file holds no Intel HEX record.");
  Image.Swap(image);
  uint32_t bytesRead = src.BytesRead();
  if (OnAfterReadFile) OnAfterReadFile(this, bytesRead);
  return true;
}

bool TNewIntelFile::ReadFrom(std::unique_ptr<TMemProcess> Source, TByteCollection& Image) {
  FProcess = std::move(Source);
  // The byte source lives only during the read, whatever its outcome.
  struct Release {
    std::unique_ptr<TMemProcess>& p;
    ~Release() { p.reset(); }
  } release{FProcess};
  return ReadHex(Image);
}

bool TNewIntelFile::ReadFromFile(const String& FileName, TByteCollection& Image) {
  return ReadFrom(std::make_unique<TFileProcess>(FileName, 0), Image);
}

bool TNewIntelFile::ReadFromStream(vcl::TStream& Stream, TByteCollection& Image) {
  return ReadFrom(std::make_unique<TStreamProcess>(Stream), Image);
}

namespace {

// One record as text: ':', length, address (high byte first), type, data, checksum, CR LF.
void PutRecord(TMemProcess& Sink, uint8_t Type, uint16_t Address, const uint8_t* Data, size_t Count) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char line[1 + 2 * (4 + 255 + 1) + 2];
  size_t n = 0;
  uint8_t sum = 0;
  auto put = [&](uint8_t b) {
    line[n++] = kHex[b >> 4];
    line[n++] = kHex[b & 0xF];
    sum = static_cast<uint8_t>(sum + b);
  };
  line[n++] = ':';
  put(static_cast<uint8_t>(Count));
  put(static_cast<uint8_t>(Address >> 8));
  put(static_cast<uint8_t>(Address));
  put(Type);
  for (size_t i = 0; i < Count; ++i) put(Data[i]);
  put(static_cast<uint8_t>(256 - sum));
  line[n++] = '\r';
  line[n++] = '\n';
  for (size_t i = 0; i < n; ++i) Sink.WriteByte(static_cast<uint8_t>(line[i]));
}

}  // namespace

bool TNewIntelFile::WriteHex(TMemProcess& Sink, TByteCollection& Image) {
  // A record length of 0 would never move on; it means the default.
  const size_t recordLength = RecordLength == 0 ? 16 : RecordLength;
  if (!Image.FirstBlock()) return false;
  uint64_t address = Image.BlockFirstAddress();
  uint64_t nextBoundary = 0;
  bool first = true;
  uint32_t dataWritten = 0;
  int lastPercent = -1;
  std::vector<uint8_t> data;
  data.reserve(255);

  for (;;) {
    data.clear();
    uint64_t start = address;
    bool done = false;
    while (data.size() < recordLength && address <= Image.MaxAddress() && (address >> 16) == (start >> 16)) {
      uint8_t value = 0;
      const bool missing = !Image.GetByte(static_cast<uint32_t>(address), value);
      bool skip = missing, cancel = false;
      if (OnBeforeSaveByte) OnBeforeSaveByte(this, static_cast<uint32_t>(address), skip, value, cancel);
      if (cancel) return false;
      if (!skip) {
        data.push_back(value);
        ++address;
        continue;
      }
      if (!data.empty()) break;
      uint32_t next = 0;
      if (!missing) {
        ++address;
      } else if (Image.NextBlockAfter(static_cast<uint32_t>(address), next)) {
        address = next;
      } else {
        done = true;
        break;
      }
      start = address;
    }
    if (done || data.empty()) break;

    if (first || start >= nextBoundary) {
      const uint16_t high = static_cast<uint16_t>(start >> 16);
      const uint8_t value[2] = {static_cast<uint8_t>(high >> 8), static_cast<uint8_t>(high)};
      PutRecord(Sink, 4, 0, value, 2);
      nextBoundary = ((start >> 16) + 1) << 16;
      first = false;
    }
    PutRecord(Sink, 0, static_cast<uint16_t>(start), data.data(), data.size());
    dataWritten += static_cast<uint32_t>(data.size());
    const int percent = static_cast<int>(std::min<uint64_t>(100, uint64_t{dataWritten} * 100 / Image.Count()));
    if (Progress(percent, lastPercent, "Saving to File")) return false;
  }
  PutRecord(Sink, 1, 0, nullptr, 0);
  Sink.Flush();
  return true;
}

bool TNewIntelFile::SaveToFile(const String& FileName, TByteCollection& Image) {
  bool cancel = false;
  if (OnBeforeSaveFile) OnBeforeSaveFile(this, cancel);
  if (cancel || Image.Count() == 0) return false;
  bool complete = false;
  uint32_t bytesSaved = 0;
  try {
    FProcess = std::make_unique<TFileProcess>(FileName, 1);
    complete = WriteHex(*FProcess, Image);
    bytesSaved = FProcess->BytesWritten();
    FProcess.reset();
  } catch (...) {
    FProcess.reset();
    // A file cut short would load as a shorter image: it is not left behind.
    vcl::DeleteFile(FileName);
    throw EHexFileError("Error in saving Intel file");
  }
  if (!complete) {
    vcl::DeleteFile(FileName);
    return false;
  }
  if (OnAfterSaveFile) OnAfterSaveFile(this, bytesSaved);
  return true;
}

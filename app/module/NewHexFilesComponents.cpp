#include "module/NewHexFilesComponents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using vcl::String;

// ============================================================ byte sources and sinks

TMemProcess::~TMemProcess() = default;

TFileProcess::TFileProcess(const String& FileName, int Mode) {
  if (Mode == 0) {
    if (!vcl::FileExists(FileName)) throw vcl::EFOpenError("File not found!");
    FHandle = vcl::FileOpen(FileName, vcl::fmOpenRead | vcl::fmShareDenyWrite);
    if (FHandle == vcl::INVALID_HANDLE_VALUE)
      throw vcl::EFOpenError("Cannot open file \"" + FileName + "\".");
    const int64_t size = vcl::FileSeek(FHandle, 0, 2);
    vcl::FileSeek(FHandle, 0, 0);
    FSize = static_cast<uint32_t>(std::clamp<int64_t>(size, 0, UINT32_MAX));
  } else {
    FWriting = true;
    FHandle = vcl::FileCreate(FileName);
    if (FHandle == vcl::INVALID_HANDLE_VALUE)
      throw vcl::EFCreateError("Cannot create file \"" + FileName + "\".");
  }
  FBuffer.resize(FWriting ? kBufferSize : kReadBufferSize);
}

TFileProcess::~TFileProcess() {
  if (FHandle == vcl::INVALID_HANDLE_VALUE) return;
  // Bytes still buffered are written; a failure here can no longer be reported.
  if (FWriting && FCount > 0) vcl::FileWrite(FHandle, FBuffer.data(), FCount);
  vcl::FileClose(FHandle);
}

uint8_t TFileProcess::ReadByte() {
  if (FEnd) return 0xFF;
  if (FNext == FLimit) {
    const int64_t got = vcl::FileRead(FHandle, FBuffer.data(), kReadBufferSize);
    FNext = FBuffer.data();
    FLimit = FNext + (got > 0 ? got : 0);
    if (FNext == FLimit) {
      FEnd = true;
      return 0xFF;
    }
  }
  ++FBytesRead;
  return *FNext++;
}

void TFileProcess::WriteByte(uint8_t Value) {
  if (FBytesWritten >= kWriteLimit)
    throw vcl::EWriteError("Saved over " + vcl::IntToStr(kWriteLimit) + " bytes.");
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

namespace {
size_t CapacityFor(uint32_t Size) { return Size <= 8 ? 8 : std::bit_ceil(size_t{Size}); }
}  // namespace

TByteCollection::Run::Run(uint32_t AFirst, uint8_t Value) : First(AFirst), Size(1) {
  Inline[0] = Value;
}

void TByteCollection::Run::Free::operator()(uint8_t* P) const noexcept { std::free(P); }

void TByteCollection::Run::Grow(size_t Capacity) {
  if (!Heap) {
    auto* p = static_cast<uint8_t*>(std::malloc(Capacity));
    if (p == nullptr) throw std::bad_alloc();
    std::memcpy(p, Inline, Size);
    Heap.reset(p);
    return;
  }
  auto* p = static_cast<uint8_t*>(std::realloc(Heap.get(), Capacity));
  if (p == nullptr) throw std::bad_alloc();
  (void)Heap.release();
  Heap.reset(p);
}

TByteCollection::Run::Run(const Run& Other) : First(Other.First), Size(Other.Size) {
  if (Other.Heap) {
    auto* p = static_cast<uint8_t*>(std::malloc(CapacityFor(Size)));
    if (p == nullptr) throw std::bad_alloc();
    std::memcpy(p, Other.Heap.get(), Size);
    Heap.reset(p);
  } else {
    std::memcpy(Inline, Other.Inline, kInline);
  }
}

TByteCollection::Run& TByteCollection::Run::operator=(const Run& Other) {
  if (this != &Other) *this = Run(Other);
  return *this;
}

void TByteCollection::Run::Push(uint8_t Value) {
  if (Size == UINT32_MAX) throw std::bad_alloc();
  if (Size == CapacityFor(Size)) Grow(CapacityFor(Size + 1));
  Data()[Size++] = Value;
}

void TByteCollection::Run::Append(const uint8_t* Values, size_t Count) {
  if (Count > UINT32_MAX - Size) throw std::bad_alloc();
  const uint32_t size = Size + static_cast<uint32_t>(Count);
  if (size > CapacityFor(Size)) Grow(CapacityFor(size));
  std::memcpy(Data() + Size, Values, Count);
  Size = size;
}

TByteCollection::TByteCollection() = default;
TByteCollection::TByteCollection(const TByteCollection& Other)
    : vcl::TObject(Other),
      FChunks(Other.FChunks),
      FBlockCount(Other.FBlockCount),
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
  FChunks.swap(Other.FChunks);
  std::swap(FCurrent, Other.FCurrent);
  std::swap(FBlockCount, Other.FBlockCount);
  std::swap(FCount, Other.FCount);
  std::swap(FMaxAddress, Other.FMaxAddress);
}

void TByteCollection::Clear() {
  FChunks.clear();
  FCurrent = Pos{};
  FBlockCount = 0;
  FCount = 0;
  FMaxAddress = 0;
}

TByteCollection::Pos TByteCollection::Following(Pos P) const {
  if (!P.Valid()) return P;
  if (P.I + 1 < FChunks[P.C].size()) return Pos{P.C, P.I + 1};
  if (P.C + 1 < FChunks.size()) return Pos{P.C + 1, 0};
  return Pos{};
}

TByteCollection::Pos TByteCollection::LastAtOrBelow(uint32_t Address) const {
  auto chunk = std::upper_bound(FChunks.begin(), FChunks.end(), Address,
                                [](uint32_t A, const Chunk& C) { return A < C.front().First; });
  if (chunk == FChunks.begin()) return Pos{};
  --chunk;
  auto run = std::upper_bound(chunk->begin(), chunk->end(), Address,
                              [](uint32_t A, const Run& R) { return A < R.First; });
  return Pos{static_cast<size_t>(chunk - FChunks.begin()),
             static_cast<size_t>(run - chunk->begin()) - 1};
}

TByteCollection::Pos TByteCollection::Holding(uint32_t Address) const {
  if (const Run* r = At(FCurrent); r && r->Holds(Address)) return FCurrent;
  const Pos p = LastAtOrBelow(Address);
  return p.Valid() && At(p)->Holds(Address) ? p : Pos{};
}

TByteCollection::Pos TByteCollection::InsertAfter(Pos P, uint32_t Address, uint8_t Value) {
  Pos at = P.Valid() ? Pos{P.C, P.I + 1} : Pos{0, 0};
  if (FChunks.empty()) FChunks.emplace_back();
  Chunk& chunk = FChunks[at.C];
  chunk.insert(chunk.begin() + static_cast<ptrdiff_t>(at.I), Run(Address, Value));
  if (chunk.size() > kChunkMax) {
    // Split in halves and give both back their spare room.
    const size_t half = chunk.size() / 2;
    Chunk upper(std::make_move_iterator(chunk.begin() + static_cast<ptrdiff_t>(half)),
                std::make_move_iterator(chunk.end()));
    chunk.erase(chunk.begin() + static_cast<ptrdiff_t>(half), chunk.end());
    chunk.shrink_to_fit();
    FChunks.insert(FChunks.begin() + static_cast<ptrdiff_t>(at.C) + 1, std::move(upper));
    if (at.I >= half) at = Pos{at.C + 1, at.I - half};
  }
  ++FBlockCount;
  return at;
}

bool TByteCollection::Add(uint32_t Address, uint8_t Value) {
  try {
    // A file read in order writes into the current block or right behind it, where no other
    // block starts.
    if (Run* r = At(FCurrent)) {
      if (r->Holds(Address)) {
        r->Data()[Address - r->First] = Value;
        return true;
      }
      if (Address > 0 && r->Last() == uint64_t{Address} - 1) {
        const Run* next = At(Following(FCurrent));
        if (next == nullptr || next->First != Address) {
          r->Push(Value);
          ++FCount;
          FMaxAddress = std::max(FMaxAddress, Address);
          return true;
        }
      }
    }
    Pos held = Holding(Address);
    if (held.Valid()) {
      At(held)->Data()[Address - At(held)->First] = Value;
      FCurrent = held;
      return true;
    }
    // Appending right behind the current block is the common case of a file read in order;
    // otherwise the block below the address is the one that may end right before it.
    Pos before = FCurrent;
    if (!At(before) || Address == 0 || At(before)->Last() != uint64_t{Address} - 1)
      before = LastAtOrBelow(Address);
    if (At(before) && Address > 0 && At(before)->Last() == uint64_t{Address} - 1) {
      At(before)->Push(Value);
      FCurrent = before;
    } else {
      FCurrent = InsertAfter(before, Address, Value);
    }
    ++FCount;
    FMaxAddress = std::max(FMaxAddress, Address);
    return true;
  } catch (...) {
    return false;
  }
}

bool TByteCollection::AddRun(uint32_t Address, const uint8_t* Values, size_t Count) {
  if (Count == 0) return true;
  // The common case: the bytes go right behind the current block and reach no other block.
  if (Run* r = At(FCurrent); r && Address > 0 && r->Last() == uint64_t{Address} - 1) {
    const Run* next = At(Following(FCurrent));
    if (next == nullptr || next->First > uint64_t{Address} + Count - 1) {
      try {
        r->Append(Values, Count);
      } catch (...) {
        return false;
      }
      FCount += static_cast<uint32_t>(Count);
      FMaxAddress = std::max(FMaxAddress, static_cast<uint32_t>(Address + Count - 1));
      return true;
    }
  }
  for (size_t i = 0; i < Count; ++i)
    if (!Add(static_cast<uint32_t>(Address + i), Values[i])) return false;
  return true;
}

bool TByteCollection::GetByte(uint32_t Address, uint8_t& Value) const {
  // The search hint moves; the bytes do not.
  const Pos held = Holding(Address);
  if (!held.Valid()) return false;
  FCurrent = held;
  Value = At(held)->Data()[Address - At(held)->First];
  return true;
}

bool TByteCollection::FirstBlock() {
  FCurrent = FChunks.empty() ? Pos{} : Pos{0, 0};
  return FCurrent.Valid();
}

bool TByteCollection::NextBlock() {
  FCurrent = Following(FCurrent);
  return FCurrent.Valid();
}

bool TByteCollection::LastBlock() {
  FCurrent = FChunks.empty() ? Pos{} : Pos{FChunks.size() - 1, FChunks.back().size() - 1};
  return FCurrent.Valid();
}

uint32_t TByteCollection::BlockFirstAddress() const {
  const Run* r = At(FCurrent);
  return r ? r->First : 0;
}

uint32_t TByteCollection::BlockLastAddress() const {
  const Run* r = At(FCurrent);
  return r ? static_cast<uint32_t>(r->Last()) : 0;
}

bool TByteCollection::NextBlockAfter(uint32_t Address, uint32_t& First) const {
  const Pos below = LastAtOrBelow(Address);
  const Pos next = below.Valid() ? Following(below) : (FChunks.empty() ? Pos{} : Pos{0, 0});
  if (!next.Valid()) return false;
  First = At(next)->First;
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

// Digit values by character, -1 for a character that is no hexadecimal digit (a table, as the
// digits of a firmware image follow no pattern a branch could guess).
constexpr std::array<int8_t, 256> kIntelHexDigitValues = [] {
  std::array<int8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
           : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
           : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                                  : int8_t{-1};
  return t;
}();

int HexValue(int C) { return kIntelHexDigitValues[static_cast<uint8_t>(C)]; }

String LineText(uint32_t Line) { return " in line " + vcl::IntToStr(Line) + "."; }

// Character reader over a byte source that counts lines.
class HexScanner {
 public:
  explicit HexScanner(TMemProcess& Source) : src_(Source) { next_ = src_.Buffered(limit_); }

  // Moves to the next character; false at the end of the source. The source's buffered bytes
  // are taken here directly; Sync brings its count of bytes read up to date.
  bool Next() {
    uint8_t b;
    if (next_ != limit_) {
      b = *next_++;
    } else {
      src_.Taken(next_);
      b = src_.ReadByte();
      next_ = src_.Buffered(limit_);
      if (src_.EndFlag()) {
        eof_ = true;
        return false;
      }
    }
    // CR LF, LF alone and CR alone each end one line.
    if (b == '\r' || (b == '\n' && ch_ != '\r')) ++line_;
    ch_ = b;
    return true;
  }
  bool Eof() const { return eof_; }
  int Char() const { return ch_; }
  uint32_t Line() const { return line_; }
  bool AtLineEnd() const { return ch_ == '\r' || ch_ == '\n'; }
  void Sync() { src_.Taken(next_); }

  // After the end of a line: moves past the rest of its line break when a ':' follows it right
  // away in the buffer, as Next would (a CR LF is one line end).
  void SkipBreakBeforeColon() {
    if (ch_ != '\r' && ch_ != '\n') return;
    if (const uint8_t* p = Peek(1); p != nullptr && p[0] == ':') {
      Skip(1);
    } else if (const uint8_t* q = Peek(2);
               ch_ == '\r' && q != nullptr && q[0] == '\n' && q[1] == ':') {
      Skip(2);
    }
  }

  // The next Count characters when the buffer holds them all, else null.
  const uint8_t* Peek(size_t Count) const {
    return static_cast<size_t>(limit_ - next_) >= Count ? next_ : nullptr;
  }
  // Moves past Count characters Peek showed; none of them may end a line.
  void Skip(size_t Count) {
    next_ += Count;
    ch_ = next_[-1];
  }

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
  const uint8_t* next_ = nullptr;
  const uint8_t* limit_ = nullptr;
  int ch_ = 0;
  bool eof_ = false;
  uint32_t line_ = 1;
};

// Byte values of two-character digit pairs, indexed by the pair's two bytes in memory order
// (first character low), -1 for a pair holding a character that is no hexadecimal digit.
const int16_t* PairValues() {
  static const std::vector<int16_t> table = [] {
    std::vector<int16_t> t(65536);
    for (unsigned key = 0; key < 65536; ++key) {
      const int hi = kIntelHexDigitValues[key & 0xFF], lo = kIntelHexDigitValues[key >> 8];
      t[key] = hi < 0 || lo < 0 ? int16_t{-1} : static_cast<int16_t>(hi << 4 | lo);
    }
    return t;
  }();
  return table.data();
}

#if defined(__SSE2__)
// The digit values of 16 characters, and a mask with a bit set for each that is a hexadecimal
// digit ('0'-'9', 'A'-'F', 'a'-'f'; bytes from 0x80 compare as negative and are none).
inline int SixteenDigits(__m128i C, __m128i& Values) {
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(C, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(C, _mm_set1_epi8('9' + 1)));
  const __m128i lower = _mm_or_si128(C, _mm_set1_epi8(0x20));
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
  Values =
      _mm_add_epi8(_mm_and_si128(C, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
  return _mm_movemask_epi8(_mm_or_si128(digit, letter));
}

// 16 character pairs into 16 bytes; false when a character is no hexadecimal digit.
inline bool DecodeSixteenPairs(const uint8_t* Text, uint8_t* Out) {
  __m128i a, b;
  const int okA = SixteenDigits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Text)), a);
  const int okB = SixteenDigits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Text + 16)), b);
  // A pair is one 16-bit lane: its first character (the high digit) in the low byte.
  const __m128i high = _mm_set1_epi16(0x00F0);
  const __m128i wa = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(a, 4), high), _mm_srli_epi16(a, 8));
  const __m128i wb = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(b, 4), high), _mm_srli_epi16(b, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), _mm_packus_epi16(wa, wb));
  return (okA & okB) == 0xFFFF;
}
#endif

// Decodes Count character pairs into Out; false when a character is no hexadecimal digit.
bool DecodePairs(const int16_t* Pairs, const uint8_t* Text, size_t Count, uint8_t* Out) {
  size_t i = 0;
  bool ok = true;
#if defined(__SSE2__)
  for (; i + 16 <= Count; i += 16) ok &= DecodeSixteenPairs(Text + 2 * i, Out + i);
#endif
  int16_t bad = ok ? 0 : -1;
  for (; i < Count; ++i) {
    const int16_t v = Pairs[Text[2 * i] | Text[2 * i + 1] << 8];
    bad = static_cast<int16_t>(bad | v);
    Out[i] = static_cast<uint8_t>(v);
  }
  return bad >= 0;
}

// The sum of Count bytes (modulo 256 is what a checksum needs).
unsigned ByteSum(const uint8_t* Bytes, size_t Count) {
  unsigned total = 0;
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= Count; i += 16) {
    const __m128i s = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + i)),
                                   _mm_setzero_si128());
    total += static_cast<unsigned>(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4));
  }
#endif
  for (; i < Count; ++i) total += Bytes[i];
  return total;
}

[[noreturn]] void ConversionError(uint32_t Line) {
  throw vcl::EConvertError("Invalid hexadecimal number" + LineText(Line));
}

// Reads the record after its ':' when its whole text is in the buffer and every character of it
// is a hexadecimal digit of a known record type; false, with nothing read, otherwise. Gives the
// same image, messages and state as reading it character by character without a byte handler.
bool TakeWholeRecord(HexScanner& In, TByteCollection& Image, uint32_t AddressOffset,
                     uint32_t& Segment, uint32_t& Upper, uint32_t Line, uint8_t& Type) {
  static const int16_t* const pairs = PairValues();
  uint8_t head[4];
  const uint8_t* text = In.Peek(8);
  if (text == nullptr || !DecodePairs(pairs, text, 4, head)) return false;
  const uint8_t type = head[3];
  if (type != 0 && type != 1 && type != 2 && type != 4 && type != 5) return false;
  const unsigned count = type == 2 || type == 4 ? 2 : head[0];
  uint8_t body[256];
  text = In.Peek(8 + 2 * (count + 1));
  if (text == nullptr || !DecodePairs(pairs, text + 8, count + 1, body)) return false;

  const uint8_t sum =
      static_cast<uint8_t>(head[0] + head[1] + head[2] + type + ByteSum(body, count));
  // A record that does not add up goes the careful way, which tells the checksum handler.
  if (body[count] != static_cast<uint8_t>(256 - sum)) return false;
  if (type == 0 && count > 0) {
    const uint64_t at = (uint64_t{head[1]} << 8 | head[2]) + uint64_t{Segment} * 16 +
                        uint64_t{Upper} * 65536 + AddressOffset;
    if (at + count - 1 > UINT32_MAX)
      throw EHexFileError("Address beyond FFFFFFFF" + LineText(Line));
    if (!Image.AddRun(static_cast<uint32_t>(at), body, count))
      throw EHexFileError("Not enough memory for the image" + LineText(Line));
  } else if (type == 2) {
    Segment = uint32_t{body[0]} << 8 | body[1];
  } else if (type == 4) {
    Upper = uint32_t{body[0]} << 8 | body[1];
  }
  In.Skip(8 + 2 * (count + 1));
  Type = type;
  return true;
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
  uint8_t recordBytes[255];

  // The percentage cannot change before this many bytes are read.
  uint64_t nextPercentAt = 0;

  in.Next();
  while (!in.Eof() && !endRecord) {
    in.Sync();
    if (src.BytesRead() >= nextPercentAt) {
      const uint64_t percent =
          std::min<uint64_t>(100, uint64_t{src.BytesRead()} * 100 / src.Size());
      if (Progress(static_cast<int>(percent), lastPercent, "Reading from File")) return false;
      nextPercentAt = percent >= 100 ? UINT64_MAX : ((percent + 1) * src.Size() + 99) / 100;
    }

    in.SkipBreakBeforeColon();
    while (in.Char() != ':')
      if (!in.Next()) break;
    if (in.Eof()) break;
    const uint32_t line = in.Line();

    // A record whose text is all in the buffer and all hexadecimal digits is decoded in one go;
    // anything else (a byte handler, a bad digit, the buffer's end) takes the careful path below,
    // which finds and names the fault.
    uint8_t type = 0;
    if (OnAfterReadByte || !TakeWholeRecord(in, image, AddressOffset, segment, upper, line, type)) {
      uint8_t length = 0, hi = 0, lo = 0;
      bool bad = false;
      if (in.Pair(length, bad) < 2 || bad)
        throw EHexFileError("Error in reading record length field.");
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

      // In 64 bits, so that an address beyond 4 GiB is seen instead of wrapping to 0.
      uint64_t load = (uint64_t{hi} << 8 | lo) + uint64_t{segment} * 16 + uint64_t{upper} * 65536;
      unsigned count = length;
      if (type == 2) {
        segment = 0;
        count = 2;
      } else if (type == 4) {
        upper = 0;
        count = 2;
      }

      // Without a byte handler a data record's bytes are consecutive; they are gathered and
      // added as one run once the record's data is read.
      const bool gather = type == 0 && !OnAfterReadByte;
      uint64_t runStart = 0;
      size_t runLength = 0;
      for (unsigned i = 0; i < count; ++i) {
        uint8_t value = 0;
        const int got = in.Pair(value, bad);
        if (got == 0) throw EHexFileError("Error in reading data field.");
        if (got < 2 || bad) ConversionError(line);
        sum = static_cast<uint8_t>(sum + value);
        if (type == 0) {
          bool skip = false;
          if (OnAfterReadByte) OnAfterReadByte(this, load, skip, value);
          const uint64_t at = load + AddressOffset - skipped;
          if (skip) {
            ++skipped;
          } else if (at > UINT32_MAX) {
            throw EHexFileError("Address beyond FFFFFFFF" + LineText(line));
          } else if (gather) {
            if (runLength == 0) runStart = at;
            recordBytes[runLength++] = value;
          } else if (!image.Add(static_cast<uint32_t>(at), value)) {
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
      if (runLength > 0 && !image.AddRun(static_cast<uint32_t>(runStart), recordBytes, runLength))
        throw EHexFileError("Not enough memory for the image" + LineText(line));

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
    }
    ++records;
    endRecord = type == 1;
    if (endRecord) break;

    // The next record may follow right after the checksum; otherwise only blanks may follow
    // it on its line (anything else means the length field was too short).
    while (in.Next() && in.Char() != ':' && !in.AtLineEnd()) {
      if (in.Char() > ' ')
        throw EHexFileError("Record longer than its length field" + LineText(line));
    }
  }

  // A text without a single record is not a HEX file, not an empty one.
  if (records == 0) throw EHexFileError("The file holds no Intel HEX record.");
  in.Sync();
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
void PutRecord(TMemProcess& Sink, uint8_t Type, uint16_t Address, const uint8_t* Data,
               size_t Count) {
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
    while (data.size() < recordLength && address <= Image.MaxAddress() &&
           (address >> 16) == (start >> 16)) {
      uint8_t value = 0;
      const bool missing = !Image.GetByte(static_cast<uint32_t>(address), value);
      bool skip = missing, cancel = false;
      if (OnBeforeSaveByte)
        OnBeforeSaveByte(this, static_cast<uint32_t>(address), skip, value, cancel);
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
    const int percent =
        static_cast<int>(std::min<uint64_t>(100, uint64_t{dataWritten} * 100 / Image.Count()));
    if (Progress(percent, lastPercent, "Saving to File")) return false;
  }
  PutRecord(Sink, 1, 0, nullptr, 0);
  Sink.Flush();
  return true;
}

namespace {

// A name beside Target for writing the new file before it replaces Target.
String TemporaryBeside(const String& Target) {
  static std::atomic<unsigned> counter{0};
  return Target + ".~" + vcl::IntToStr(static_cast<int64_t>(::getpid())) + "-" +
         vcl::IntToStr(counter++) + ".tmp";
}

}  // namespace

bool TNewIntelFile::SaveToFile(const String& FileName, TByteCollection& Image) {
  bool cancel = false;
  if (OnBeforeSaveFile) OnBeforeSaveFile(this, cancel);
  if (cancel || Image.Count() == 0) return false;
  // A read-only file is not replaced, as the platform refuses to write it.
  const int attr = vcl::FileGetAttr(FileName);
  if (attr != -1 && (attr & (vcl::faReadOnly | vcl::faDirectory)) != 0)
    throw EHexFileError("Error in saving Intel file");

  // The new file is written beside the target and replaces it only once complete, so a failed
  // or cancelled save leaves the old file as it was.
  String target = FileName;
  std::replace(target.begin(), target.end(), '\\', '/');
  const String temporary = TemporaryBeside(target);
  bool complete = false;
  uint32_t bytesSaved = 0;
  try {
    FProcess = std::make_unique<TFileProcess>(temporary, 1);
    complete = WriteHex(*FProcess, Image);
    bytesSaved = FProcess->BytesWritten();
    FProcess.reset();
  } catch (...) {
    FProcess.reset();
    ::unlink(temporary.c_str());
    throw EHexFileError("Error in saving Intel file");
  }
  if (!complete) {
    ::unlink(temporary.c_str());
    return false;
  }
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) ::chmod(temporary.c_str(), st.st_mode & 07777);
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw EHexFileError("Error in saving Intel file");
  }
  if (OnAfterSaveFile) OnAfterSaveFile(this, bytesSaved);
  return true;
}

/*
 * Reads the variables of a Level 5 MAT file into TMatArray trees of plain doubles, texts and named
 * fields. TMatWalker takes one top-level element at a time from the file, unpacks it through zlib
 * when it is compressed, and hands the matrix body to ParseMatrix. From there ParseAt and
 * ParseStruct call each other for nested structures, both pulling elements through NextElement,
 * which alone moves the cursor. The parts of an array must be read in file order: flags,
 * dimensions, name, then data. A false from any step passes up unchanged, and Next turns it into
 * the failed state.
 */
#include "viewer/export/MatReader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "vcl/SysUtils.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/recording/CUnitDVFileManipulator.h"

namespace matfile {

namespace {

// Data types of elements and classes of arrays.
constexpr uint32_t miINT8 = 1, miUINT8 = 2, miINT16 = 3, miUINT16 = 4, miINT32 = 5, miUINT32 = 6,
                   miSINGLE = 7, miDOUBLE = 9, miINT64 = 12, miUINT64 = 13, miMATRIX = 14,
                   miCOMPRESSED = 15, miUTF8 = 16, miUTF16 = 17;
constexpr uint8_t mxSTRUCT = 2, mxCHAR = 4, mxDOUBLE = 6, mxUINT64 = 15;
// Structures inside structures deeper than this are refused (a hostile file nests without end).
constexpr int kMostDepth = 16;
// The most that deflate can expand a stream, per compressed byte.
constexpr uint64_t kMostInflation = 1032;

// Copying with memcpy allows any alignment. The bytes are taken in the machine's own order, so
// file and machine must both be little-endian.
uint32_t Le32(const uint8_t* P) {
  uint32_t v;
  std::memcpy(&v, P, 4);
  return v;
}

// Pos never exceeds Size, so Left() cannot wrap around; NextElement keeps this true.
struct TCursor {
  const uint8_t* Data;
  size_t Size;
  size_t Pos = 0;
  size_t Left() const { return Size - Pos; }
};

// One data element at the cursor: its type and bytes; the cursor moves past its padding.
bool NextElement(TCursor& C, uint32_t& Type, const uint8_t*& Body, uint32_t& Size) {
  if (C.Left() < 8) return false;
  const uint32_t w = Le32(C.Data + C.Pos);
  // For example 0x00040005 is four bytes of type 5, held in the tag itself.
  if ((w >> 16) != 0) {  // a small element: size in the upper half, data in the next 4 bytes
    Type = w & 0xFFFF;
    Size = w >> 16;
    if (Size > 4) return false;
    Body = C.Data + C.Pos + 4;
    C.Pos += 8;
    return true;
  }
  Type = w;
  Size = Le32(C.Data + C.Pos + 4);
  // Left() is at least 8 here, so the subtraction cannot wrap; comparing this way also avoids
  // adding to an untrusted size.
  if (Size > C.Left() - 8) return false;
  Body = C.Data + C.Pos + 8;
  // Rounds up to a multiple of 8: 13 gives 20 / 8 * 8 = 16. The last element may lack its padding,
  // so the step is capped at the bytes left.
  const size_t padded = (static_cast<size_t>(Size) + 7) / 8 * 8;
  C.Pos += 8 + std::min(padded, C.Left() - 8);
  return true;
}

// Zero marks a type that holds no numbers. ParseAt refuses it, so only miDOUBLE reaches the
// default branch of ValueAt.
size_t WidthOf(uint32_t Type) {
  switch (Type) {
    case miINT8:
    case miUINT8:
      return 1;
    case miINT16:
    case miUINT16:
      return 2;
    case miINT32:
    case miUINT32:
    case miSINGLE:
      return 4;
    case miDOUBLE:
    case miINT64:
    case miUINT64:
      return 8;
    default:
      return 0;
  }
}

template <class T>
double As(const uint8_t* P) {
  T v;
  std::memcpy(&v, P, sizeof v);
  return static_cast<double>(v);
}

double ValueAt(uint32_t Type, const uint8_t* P) {
  switch (Type) {
    case miINT8:
      return As<int8_t>(P);
    case miUINT8:
      return As<uint8_t>(P);
    case miINT16:
      return As<int16_t>(P);
    case miUINT16:
      return As<uint16_t>(P);
    case miINT32:
      return As<int32_t>(P);
    case miUINT32:
      return As<uint32_t>(P);
    case miSINGLE:
      return As<float>(P);
    case miINT64:
      return As<int64_t>(P);
    case miUINT64:
      return As<uint64_t>(P);
    default:
      return As<double>(P);
  }
}

bool ParseAt(const uint8_t* Data, size_t Size, TMatArray& Out, int Depth);

// Continues after the array's name: the length of one field name, all names in one block, then one
// matrix for each field of each element.
bool ParseStruct(TCursor& C, TMatArray& Out, int Depth) {
  uint32_t type, size;
  const uint8_t* body;
  if (!NextElement(C, type, body, size) || type != miINT32 || size != 4) return false;
  const uint32_t length = Le32(body);
  if (!NextElement(C, type, body, size) || type != miINT8) return false;
  // The name block must divide evenly: length 32 and size 64 give two names. Length zero is
  // accepted only with an empty block, which also avoids dividing by zero.
  if (length == 0 ? size != 0 : size % length != 0) return false;
  const uint32_t names = length == 0 ? 0 : size / length;
  for (uint32_t i = 0; i < names; ++i) {
    std::string name(reinterpret_cast<const char*>(body) + static_cast<size_t>(i) * length, length);
    // Names are filled up with zero bytes, so each is cut at the first one. Without any, find
    // returns npos and min keeps the full length.
    name.resize(std::min(name.size(), name.find('\0')));
    Out.FieldNames.push_back(name);
  }
  const uint64_t count = Out.Count() * names;
  // Every field is an element of at least a tag: more than the bytes can hold is malformed.
  if (count > C.Left() / 8) return false;
  Out.Fields.resize(static_cast<size_t>(count));
  for (auto& f : Out.Fields) {
    if (!NextElement(C, type, body, size) || type != miMATRIX) return false;
    if (!ParseAt(body, size, f, Depth + 1)) return false;
  }
  return true;
}

bool ParseAt(const uint8_t* Data, size_t Size, TMatArray& Out, int Depth) {
  // Clears what an earlier variable left in Out. After a false return Out may be partly filled.
  Out = TMatArray{};
  if (Size == 0) return true;  // an empty array
  // ParseMatrix starts at 0 and each structure level adds one, so depth 16 is still parsed and 17
  // is refused.
  if (Depth > kMostDepth) return false;
  TCursor c{Data, Size};
  uint32_t type, size;
  const uint8_t* body;
  if (!NextElement(c, type, body, size) || type != miUINT32 || size != 8) return false;
  const uint32_t flags = Le32(body);
  // The low byte is the class and bit 0x800 marks complex data: 0x0806 is class 6, complex.
  Out.Class = static_cast<uint8_t>(flags & 0xFF);
  Out.Complex = (flags & 0x800) != 0;
  if (!NextElement(c, type, body, size) || type != miINT32 || size < 8 || size % 4 != 0)
    return false;
  for (uint32_t i = 0; i < size / 4; ++i) {
    const auto d = static_cast<int32_t>(Le32(body + 4 * i));
    if (d < 0) return false;
    Out.Dims.push_back(static_cast<uint32_t>(d));
  }
  if (!NextElement(c, type, body, size) || type != miINT8) return false;
  Out.Name.assign(reinterpret_cast<const char*>(body), size);
  if (Out.Class == mxSTRUCT) return ParseStruct(c, Out, Depth);
  if (Out.Class == mxCHAR) {
    // An array without values may leave out its data element altogether.
    if (Out.Count() == 0 && c.Left() == 0) return true;
    if (!NextElement(c, type, body, size)) return false;
    const std::string bytes(reinterpret_cast<const char*>(body), size);
    if (type == miUINT16 || type == miUTF16)
      Out.Text = Utf16ToCp1252(bytes);
    else if (type == miUTF8)
      Out.Text = vcl::Utf8ToAnsi(bytes);
    else if (type == miUINT8 || type == miINT8)
      Out.Text = bytes;
    else
      return false;
    return true;
  }
  if (Out.IsNumeric()) {
    if (Out.Count() == 0 && c.Left() == 0) return true;
    if (!NextElement(c, type, body, size)) return false;
    // The width follows the stored type, not the class, because a writer may pack a double array
    // into smaller integers.
    const size_t width = WidthOf(type);
    if (width == 0) return false;
    // The smaller count wins. With dimensions 2 by 3 and ten bytes of miINT16, Real gets five
    // values, so its size can be below Count().
    const uint64_t n = std::min<uint64_t>(size / width, Out.Count());
    Out.Real.resize(static_cast<size_t>(n));
    for (size_t k = 0; k < n; ++k) Out.Real[k] = ValueAt(type, body + k * width);
    return true;  // an imaginary part that may follow is not used
  }
  return true;  // cells, objects, sparse arrays: known by class only
}

// Inflates a miCOMPRESSED element's bytes into the element they hold (its tag included).
bool Inflate(const std::vector<uint8_t>& In, std::vector<uint8_t>& Out) {
  // Works in two stages: the first 8 bytes give the element's size, then the output is allocated
  // once and the rest is inflated into it.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(In.data());
  z.avail_in = static_cast<uInt>(In.size());
  uint8_t head[8];
  z.next_out = head;
  z.avail_out = sizeof head;
  int r = inflate(&z, Z_SYNC_FLUSH);
  bool ok = (r == Z_OK || r == Z_STREAM_END) && z.avail_out == 0;
  uint64_t total = 8;
  // A small element lies wholly in its tag, so the total stays 8.
  if (ok && (Le32(head) >> 16) == 0) {
    total += (uint64_t{Le32(head + 4)} + 7) / 8 * 8;
    // Checked before allocating: 1000 compressed bytes allow at most 1,032,064. The second limit
    // keeps the size within zlib's 32-bit counter.
    ok = total <= kMostInflation * In.size() + 64 && total < UINT32_MAX;
  }
  if (ok) {
    Out.assign(head, head + 8);
    Out.resize(static_cast<size_t>(total));
    z.next_out = Out.data() + 8;
    z.avail_out = static_cast<uInt>(total - 8);
    if (z.avail_out > 0) {
      r = inflate(&z, Z_FINISH);
      // Z_BUF_ERROR is accepted because the stream may end before the padding. If data is missing
      // too, the size check in NextElement refuses the element.
      ok = r == Z_STREAM_END || r == Z_OK || r == Z_BUF_ERROR;
      // The last element's padding may be missing: keep what came.
      Out.resize(static_cast<size_t>(total - z.avail_out));
    }
  }
  inflateEnd(&z);
  return ok;
}

}  // namespace

// Relies on the numeric class codes being contiguous, from mxDOUBLE up to mxUINT64.
bool TMatArray::IsNumeric() const { return Class >= mxDOUBLE && Class <= mxUINT64; }

uint64_t TMatArray::Count() const {
  if (Dims.empty()) return 0;
  uint64_t n = 1;
  for (uint32_t d : Dims) {
    // Stops at the maximum instead of wrapping: four dimensions of 65536 would multiply to 2^64,
    // which wraps to 0.
    if (d != 0 && n > UINT64_MAX / d) return UINT64_MAX;
    n *= d;
  }
  return n;
}

const TMatArray* TMatArray::Field(uint64_t Index, const std::string& Name) const {
  const auto it = std::find(FieldNames.begin(), FieldNames.end(), Name);
  if (it == FieldNames.end()) return nullptr;
  // Fields lie element by element: with three names, the second field of element 1 is at 1 * 3 + 1
  // = 4.
  const uint64_t at = Index * FieldNames.size() + static_cast<uint64_t>(it - FieldNames.begin());
  return at < Fields.size() ? &Fields[static_cast<size_t>(at)] : nullptr;
}

bool ParseMatrix(const uint8_t* Data, size_t Size, TMatArray& Out) {
  return ParseAt(Data, Size, Out, 0);
}

bool TMatWalker::Read(void* Data, int64_t Count) {
  auto* p = static_cast<uint8_t*>(Data);
  while (Count > 0) {
    // The file takes 32-bit counts, so large reads go in blocks of at most 1 GiB. A short block
    // counts as failure.
    const auto n = static_cast<int32_t>(std::min<int64_t>(Count, 1 << 30));
    if (FFile.Read(p, n) != n) return false;
    p += n;
    Count -= n;
  }
  return true;
}

bool TMatWalker::Next(TMatArray& Out) {
  for (;;) {
    const int64_t left = FFile.GetFileSize() - FFile.GetPosition();
    if (left <= 0) return false;
    // Taken before the tag is read, so the start and size cover the whole element as stored, still
    // compressed where it was.
    FStart = FFile.GetPosition();
    uint8_t tag[8];
    if (left < 8) {
      // Trailing bytes shorter than a tag: padding when zero, else a cut file.
      std::vector<uint8_t> rest(static_cast<size_t>(left));
      FFailed = !Read(rest.data(), left) ||
                std::any_of(rest.begin(), rest.end(), [](uint8_t b) { return b != 0; });
      return false;
    }
    // The assignment inside the negation sets the failed state and returns false in one step.
    if (!Read(tag, 8)) return !(FFailed = true);
    uint32_t type = Le32(tag), size = Le32(tag + 4);
    std::vector<uint8_t> body;
    if ((type >> 16) != 0) {  // a small element at the top: no variable
      continue;
    }
    // Checked against the bytes left in the file before the body is allocated.
    if (size > left - 8) return !(FFailed = true);
    body.resize(size);
    if (!Read(body.data(), size)) return !(FFailed = true);
    // Compressed elements are not padded; others to 8 bytes (the last may end the file early).
    const int64_t pad =
        type == miCOMPRESSED ? 0 : std::min<int64_t>((8 - size % 8) % 8, left - 8 - size);
    // A body of 13 bytes has 3 bytes of padding, one of 16 has none. Without this skip the next
    // tag would be read from the padding.
    if (pad > 0 && FFile.Skip(static_cast<int32_t>(pad)) != pad) return !(FFailed = true);
    FSize = 8 + static_cast<int64_t>(size) + pad;
    if (type == miCOMPRESSED) {
      std::vector<uint8_t> inner;
      if (!Inflate(body, inner)) return !(FFailed = true);
      TCursor c{inner.data(), inner.size()};
      const uint8_t* b;
      uint32_t s;
      if (!NextElement(c, type, b, s)) return !(FFailed = true);
      if (type != miMATRIX) continue;
      if (!ParseMatrix(b, s, Out)) return !(FFailed = true);
      return true;
    }
    if (type != miMATRIX) continue;
    if (!ParseMatrix(body.data(), body.size(), Out)) return !(FFailed = true);
    return true;
  }
}

}  // namespace matfile

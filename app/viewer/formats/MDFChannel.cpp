// Channel blocks: their fields, the choice of decode routine, and the decoding of one value.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "viewer/formats/MDFBlocks.h"
#include "viewer/formats/MDFConversion.h"
#include "viewer/formats/MDFReader.h"

// The codes are DataType values, one above the number in the file: 2, 11 and 15 come from file
// types 1, 10 and 14, which ChooseDataType decodes as signed.
bool IsMdfSignedType(uint8_t Code) { return Code == 2 || Code == 11 || Code == 15; }

// Must list the same types as the integer cases of ChooseDataType, because only these codes get
// their LeftShift and RightShift set there.
bool IsMdfIntegerType(uint8_t Code) {
  return Code == 1 || Code == 2 || Code == 10 || Code == 11 || Code == 14 || Code == 15;
}

// Covers the IEEE codes and the VAX codes 5 to 7. Range text conversions use it to pick the rule
// for the upper limit of a range.
bool IsMdfFloatType(uint8_t Code) {
  return (Code >= 3 && Code <= 7) || Code == 12 || Code == 13 || Code == 16 || Code == 17;
}

namespace {

// Reads exactly 8 bytes, so a shorter value must first be copied into an 8-byte array or be known
// to have enough bytes after it.
uint64_t Le64(const uint8_t* b) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t v;
  // Going through memcpy allows any alignment of b, as a value can start at any byte of a record.
  std::memcpy(&v, b, 8);  // one load
  return v;
#else
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
#endif
}

// The channel's bits of a little-endian word: shifted up to the top, then down to the bottom;
// a channel of 0 bits holds 0.
uint64_t TakeBits(uint64_t Word, uint8_t Left, uint8_t Right) {
  // A shift by 64 is undefined in C++, and a channel of 0 bits has a right shift of 64. Otherwise,
  // with bit shift 3 and 5 bits, the shifts are 56 and 59, and the word 0xF8 gives 31.
  if (Left >= 64 || Right >= 64) return 0;
  return (Word << Left) >> Right;
}

uint16_t Le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

// VAX floats keep 16-bit words little-endian, the most significant word first.
uint64_t VaxWords(const uint8_t* b, int Words) {
  // The bytes 80 40 00 00 give 0x40800000: each pair is swapped, but the pairs keep their order.
  uint64_t v = 0;
  for (int i = 0; i < Words; ++i) v = (v << 16) | Le16(b + 2 * i);
  return v;
}

// Splits the bits into sign, exponent and fraction by the widths given, so one routine serves the
// F, G and D layouts. Bits must hold nothing above TotalBits, since the sign is whatever is left
// after the shift.
Extended VaxValue(uint64_t Bits, int TotalBits, int ExponentBits, int Bias) {
  const int fractionBits = TotalBits - 1 - ExponentBits;
  const uint64_t sign = Bits >> (TotalBits - 1);
  const uint64_t exponent = (Bits >> fractionBits) & ((1ull << ExponentBits) - 1);
  const uint64_t fraction = Bits & ((1ull << fractionBits) - 1);
  // Exponent 0 has no hidden leading bit: with the sign clear it is zero whatever the fraction
  // holds, and with the sign set it is the VAX reserved operand, given as NaN.
  if (exponent == 0) return sign ? std::numeric_limits<Extended>::quiet_NaN() : 0;
  const Extended mantissa = 1 + std::ldexp(static_cast<Extended>(fraction), -fractionBits);
  // A VAX mantissa lies in 0.5 to 1, while this one lies in 1 to 2, hence the extra -1. For
  // 0x40800000 in F layout the exponent is 129 and the fraction 0, which gives 2^(129 - 128 - 1) =
  // 1.
  const Extended v = std::ldexp(mantissa, static_cast<int>(exponent) - Bias - 1);
  return sign ? -v : v;
}

// 80-bit extended precision, little-endian: 64-bit mantissa with explicit integer bit, then
// sign and 15-bit exponent.
Extended Extended80(const uint8_t* b) {
  const uint64_t mantissa = Le64(b);
  const uint16_t se = Le16(b + 8);
  const int exponent = se & 0x7FFF;
  const bool negative = (se & 0x8000) != 0;
  // The mantissa is taken as a whole number, so its scale is 63 below the exponent: 1.0 is 2^63
  // with exponent 16383, and 2^63 * 2^-63 = 1. Exponent 0 has the scale of exponent 1, as
  // denormals require.
  Extended v;
  // The shift drops the explicit integer bit, so only the fraction decides between infinity and
  // NaN.
  if (exponent == 0x7FFF)
    v = mantissa << 1 ? std::numeric_limits<Extended>::quiet_NaN()
                      : std::numeric_limits<Extended>::infinity();
  else
    v = std::ldexp(static_cast<Extended>(mantissa), (exponent == 0 ? 1 : exponent) - 16383 - 63);
  return negative ? -v : v;
}

}  // namespace

TmdfCN::TmdfCN(TMDFReader* Owner, TmdfRoot* Root, TmdfCG* Group, int64_t Link)
    : TmdfBlock(Owner, Root, Group, Link, "Channel block"), Group(Group) {
  ExpectedId = "CN";
}

TmdfCN::~TmdfCN() = default;

// Creates the five lists on the first call, so a channel that never asks for them carries only a
// null pointer. Kind must be 0 to 4; the index is not checked.
std::vector<std::string>& TmdfCN::CacheFilesOf(int Kind) {
  if (!CacheFiles) CacheFiles = std::make_unique<std::array<std::vector<std::string>, 5>>();
  return (*CacheFiles)[static_cast<size_t>(Kind)];
}

// Reads the fields in the order they lie in the block, then derives the layout of the value, then
// loads the linked blocks. The first failure ends it with false, leaving the fields read so far
// filled in.
bool TmdfCN::Read() {
  if (!ReadHeader()) return false;
  // Starting at 0 matters for the last two links: older versions do not have them, and 0 then
  // stands for no linked block.
  uint32_t conversion = 0, extension = 0, dependency = 0, comment = 0, longName = 0,
           displayName = 0;
  uint16_t type = 0, fileType = 0;
  if (!ReadNumber(NextLink, "Link to next channel cannot be read.")) return false;
  if (!ReadNumber(conversion, "Link to channel conversion block cannot be read.")) return false;
  if (!ReadNumber(extension, "Link to channel extension block cannot be read.")) return false;
  if (!ReadNumber(dependency, "Link to channel dependency block cannot be read.")) return false;
  if (!ReadNumber(comment, "Link to comment cannot be read.")) return false;
  if (!ReadNumber(type, "Channel type cannot be read.")) return false;
  if (!ReadText(32, ShortName, "Short name cannot be read.", true)) return false;
  if (!ReadText(128, Description, "Description cannot be read.", true)) return false;
  if (!ReadNumber(StartOffset, "Start offset in bits cannot be read.")) return false;
  if (!ReadNumber(BitCount, "Number of bits cannot be read.")) return false;
  if (!ReadNumber(fileType, "Data type cannot be read.")) return false;
  if (!ReadNumber(RangeValid, "Apply value range flag cannot be read.")) return false;
  if (!ReadNumber(Minimum, "Bottom level of range boundaries cannot be read.")) return false;
  if (!ReadNumber(Maximum, "Upper level of range boundaries cannot be read.")) return false;
  if (!ReadNumber(SamplingRate, "Sampling rate cannot be read.")) return false;
  // The block grew with the format, so these reads depend on the version; reading them from an
  // older block would run past its fields.
  if (Version >= 212 && !ReadNumber(longName, "Link to long name cannot be read.")) return false;
  if (Version >= 300) {
    if (!ReadNumber(displayName, "Link to display name cannot be read.")) return false;
    if (!ReadNumber(AdditionalByteOffset, "Additional byte offset cannot be read.")) return false;
  }
  CheckAllRead();
  ReleaseBytes();

  // Splits the bit offset into whole bytes and a rest. With offset 19 and 10 bits, ByteOffset is
  // 2, BitShift is 3 and ByteCount is (3 + 10 + 7) / 8 = 2, the bytes that the bits touch.
  ByteOffset = static_cast<uint16_t>(StartOffset / 8);
  BitShift = static_cast<uint8_t>(StartOffset % 8);
  ByteCount = static_cast<uint16_t>((BitShift + BitCount + 7) / 8);
  if (type > 1) {
    Error("Channel type is invalid.");
    return false;
  }
  ChannelType = static_cast<uint8_t>(type);
  // Type 2 cannot come from the file, as values above 1 were rejected just before; it is assigned
  // here by name, and only to a channel of type 0.
  if (ShortName == "Lunvar GPS" && ChannelType == 0) ChannelType = 2;
  // Has to run before the conversion block is read: it resets StorageKind to 1, and text, date and
  // time conversions then set their own kind on this channel.
  if (!ChooseDataType(fileType)) return false;

  if (conversion != 0) {
    Conversion = std::make_unique<TmdfCC>(Owner, Root, this, conversion);
    if (!Conversion->Read()) {
      Error("Conversion block cannot be read.");
      return false;
    }
    Unit = Conversion->Unit;
  }
  if (extension != 0) {
    Extension = std::make_unique<TmdfCE>(Owner, Root, this, extension);
    if (!Extension->Read()) {
      Error("Channel extension block cannot be read.");
      return false;
    }
  }
  // Channels that link to the same dependency block share one object through Root. It is
  // registered only after it was read successfully, so a later channel does not pick up a broken
  // one.
  if (dependency != 0 && !(Dependency = Root->FindDependency(dependency))) {
    Dependency = std::make_shared<TmdfCD>(Owner, Root, this, dependency);
    if (!Dependency->Read()) {
      Error("Channel dependency block cannot be read.");
      return false;
    }
    Root->KeepDependency(dependency, Dependency);
  }
  if (!ReadLinkedText(*this, comment, Comment, "Comment cannot be read.")) return false;
  if (Comment) CommentText = Comment->Text;
  if (!ReadLinkedText(*this, longName, LongNameBlock, "Long name cannot be read.")) return false;
  if (LongNameBlock) LongName = LongNameBlock->Text;
  if (!ReadLinkedText(*this, displayName, DisplayNameBlock, "Display name cannot be read."))
    return false;
  if (DisplayNameBlock) DisplayNameText = DisplayNameBlock->Text;
  // The short name is the fallback when there is no long name. The notes section is built from
  // Name as well, so changing this choice would also change where notes are looked up.
  Name = LongName.empty() ? ShortName : LongName;
  return true;
}

// Turns the file's data type and bit count into a decode routine, DataType, StorageKind, byte
// order and shifts. BitCount, BitShift and ChannelType must be set before the call. Types that
// contradict the bit count are either corrected with a warning or refused.
bool TmdfCN::ChooseDataType(uint16_t FileType) {
  const bool bigFile = Root->BigEndian();
  StorageKind = 1;
  FIntegerKind = 0;
  // A time channel without bits has nothing stored in the records; its values are computed from
  // the record number and the sampling rate.
  if (ChannelType == 1 && BitCount == 0) {
    DataType = mdtVirtualTime;
    FDecode = &TmdfCN::DecodeVirtualTime;
    StorageKind = 3;
    return true;
  }
  auto fail = [this](const char* Text) {
    Error(Text);
    return false;
  };
  // Holds the type actually used, which differs from FileType when the bit count shows the other
  // float width.
  uint16_t ft = FileType;
  switch (FileType) {
    case 0:
    case 1:
    case 9:
    case 10:
    case 13:
    case 14:
      // With a bit shift of up to 7, 32 bits span at most 39 bits or 5 bytes, so the value fits
      // the 64-bit word of TakeInteger and LeftShift cannot go below 0.
      if (BitCount > 32) return fail("Integer cannot exceed 32 bits.");
      FIntegerKind = (FileType == 1 || FileType == 10 || FileType == 14) ? 2 : 1;
      FDecode = FIntegerKind == 2 ? &TmdfCN::DecodeSigned : &TmdfCN::DecodeUnsigned;
      break;
    case 2:
    case 11:
    case 15:
      if (BitShift != 0) return fail("Invalid bit offset for IEEE 754 Single type.");
      if (BitCount == 64 || BitCount == 80) {
        Warning("Invalid bitcount for IEEE 754 Single type.");
        // The neighbouring number is the double type of the same byte order: 2 becomes 3, 11
        // becomes 12 and 15 becomes 16. DataType then matches the width that is decoded.
        ft = static_cast<uint16_t>(FileType + 1);
        FDecode = &TmdfCN::DecodeDouble;
      } else if (BitCount == 32) {
        FDecode = &TmdfCN::DecodeSingle;
      } else {
        return fail("Invalid bitcount for IEEE 754 Single type.");
      }
      break;
    case 3:
    case 12:
    case 16:
      if (BitShift != 0) return fail("Invalid bit offset for IEEE 754 Double/Extended type.");
      if (BitCount == 64 || BitCount == 80) {
        FDecode = &TmdfCN::DecodeDouble;
      } else if (BitCount == 32) {
        Warning(FileType == 3 ? "Invalid bitcount for IEEE 754 Double/Extended type."
                              : "Invalid bitcount for IEEE 754 Single/Extended type.");
        // The reverse correction: a 32-bit value declared as double takes the single type one
        // below, such as 12 to 11.
        ft = static_cast<uint16_t>(FileType - 1);
        FDecode = &TmdfCN::DecodeSingle;
      } else {
        return fail("Invalid bitcount for IEEE 754 Single/Extended type.");
      }
      break;
    case 4:
    case 5:
    case 6: {
      static const char* const names[] = {"F", "G", "D"};
      const std::string kind = names[FileType - 4];
      if (BitShift != 0)
        return fail(("Invalid bit offset for VAX " + kind + "-Float type.").c_str());
      if (BitCount != (FileType == 4 ? 32 : 64))
        return fail(("Invalid bitcount for VAX " + kind + "-Float type.").c_str());
      FDecode = &TmdfCN::DecodeVax;
      break;
    }
    case 7:
    case 8: {
      const char* kind = FileType == 7 ? "String" : "ByteArray";
      if (BitShift != 0)
        return fail(("Invalid bit offset for " + std::string(kind) + " type.").c_str());
      if (BitCount % 8 != 0)
        return fail(("Invalid bitcount for " + std::string(kind) + " type.").c_str());
      FDecode = &TmdfCN::DecodeText;
      StorageKind = 2;
      break;
    }
    default:
      return fail("Data type is invalid.");
  }
  // Codes are shifted up by one from the file's numbers, so tests on DataType and on FileType must
  // not be mixed.
  DataType = static_cast<uint8_t>(ft + 1);
  if (ChannelType == 1) StorageKind = 3;
  // Codes 1 to 4 follow the byte order of the file and 10 to 13 are big-endian in any file. The
  // rest are not reversed: 14 to 17 are little-endian, VAX values have their own word order, and
  // text has none.
  FReversed = DataType >= 10 && DataType <= 13 ? true
              : DataType >= 1 && DataType <= 4 ? bigFile
                                               : false;
  if (IsMdfIntegerType(DataType)) {
    // With 10 bits at bit shift 3 the shifts are 51 and 54: the first pushes out the 51 bits above
    // the channel, the second drops the 3 bits below it as well.
    LeftShift = static_cast<uint8_t>(64 - BitCount - BitShift);
    RightShift = static_cast<uint8_t>(64 - BitCount);
  }
  if ((DataType == 8 || DataType == 9) && Version < 215)
    return fail(
        "Read data type is not supported by current file version. Required version is "
        "2.15 or higher.");
  if (DataType >= 10 && Version < 310)
    return fail(
        "Read data type is not supported by current file version. Required version is "
        "3.10 or higher.");
  return true;
}

std::string TmdfCN::GetDataTypeText() const {
  std::string text;
  TMDFReader::DataTypeToText(DataType, Root->BigEndian() ? 1 : 0, text);
  return text;
}

std::string TmdfCN::GetConversionTypeText() const {
  return Conversion ? Conversion->GetConversionTypeText() : "(none)";
}

// The evaluator holds its own pointer, through which it stores physical values, so both must
// change together. Call this after Read, when the conversion exists. Only the pointer is kept, so
// the buffer must outlive its use or be replaced with null.
void TmdfCN::SetBuffer(TmdfBufferValues* Value) {
  Buffer = Value;
  if (Conversion && Conversion->Data) Conversion->Data->SetBuffer(Value);
}

// Puts the read position on this channel's value in record R; ReadValue and ReadRawBytes start
// from there. False means that there is no such record or that the seek failed.
bool TmdfCN::SeekRecord(uint32_t R) {
  if (DataType == mdtVirtualTime) {
    // There is nothing to seek, so the record number is passed on through the buffer, where
    // DecodeVirtualTime picks it up.
    if (Buffer != nullptr) Buffer->RecordIndex = R;
    return R < Group->RecordCount;
  }
  const int64_t pos = Group->RecordPosition(R);
  if (pos < 0) return false;
  const int64_t at = pos + AdditionalByteOffset + ByteOffset;
  // The window is tried first, so neighbouring values need no seek through the reader.
  return Root->SeekInWindow(at) || Owner->Seek(Root, true, at);
}

// Delivers the bytes least significant first whatever the channel's byte order, so the callers
// need only one decoding.
bool TmdfCN::GetBytes(uint8_t* Dest, size_t Count) {
  if (!Owner->ReadBytes(Root, Dest, static_cast<int64_t>(Count))) return false;
  if (FReversed) TMDFReader::ReverseBytes(Dest, Count);
  return true;
}

bool TmdfCN::DecodeVirtualTime() {
  // The record number lives in the buffer, so without one no time can be computed. With it, record
  // 250 at a rate of 0.01 gives 2.5.
  if (Buffer == nullptr) return false;
  CurrentValue = static_cast<Extended>(Buffer->RecordIndex) * SamplingRate;
  return true;
}

// The channel's bits at the read position, moved past them. Bytes the window holds are taken
// where they lie (eight at once when the window has them: the bits above the channel's are
// shifted out anyway); others are read through the cache.
[[gnu::always_inline]] inline bool TmdfCN::TakeInteger(uint64_t& Bits) {
  // The local array and the word both hold 8 bytes; a longer value would overrun them.
  if (ByteCount > 8) return false;
  if (!FReversed) {
    if (const uint8_t* p = Root->TakeInWindow(ByteCount, 8)) {
      Bits = TakeBits(Le64(p), LeftShift, RightShift);
      return true;
    }
  }
  // The zeros stand in for the bytes above the value, since Le64 reads all eight.
  uint8_t b[8] = {};
  if (const uint8_t* p = Root->TakeInWindow(ByteCount, ByteCount)) {
    for (uint16_t i = 0; i < ByteCount; ++i) b[i] = p[i];
    // Only the channel's own bytes may be turned round, which is why a reversed value is copied
    // first and does not use the eight-byte load.
    if (FReversed) TMDFReader::ReverseBytes(b, ByteCount);
  } else if (!GetBytes(b, ByteCount)) {
    return false;
  }
  Bits = TakeBits(Le64(b), LeftShift, RightShift);
  return true;
}

namespace {

// At most 32 bits (ChooseDataType), so the signed conversion gives the same value in one step.
int64_t MdfUnsignedBits(uint64_t V) { return static_cast<int64_t>(V); }

int64_t MdfSignedBits(uint64_t V, uint16_t BitCount) {
  // Copies the sign bit into all higher bits: with 10 bits, 0x3FF becomes -1 and 0x200 becomes
  // -512. The limits on BitCount keep both shifts within 0 to 63.
  if (BitCount > 0 && BitCount < 64 && ((V >> (BitCount - 1)) & 1)) V |= ~0ull << BitCount;
  return static_cast<int64_t>(V);
}

// Stores the integer V (|V| < 2^63) as an Extended in each of Targets. Where Extended is the x87
// 80-bit format, its bytes are built with integer stores (64-bit mantissa with the leading bit,
// then sign and biased exponent): the value a conversion gives, without slow 80-bit stores.
template <size_t N>
void StoreIntegerValue(int64_t V, Extended* const (&Targets)[N]) {
  if constexpr (std::numeric_limits<Extended>::digits == 64 &&
                std::numeric_limits<Extended>::radix == 2 && sizeof(Extended) >= 10) {
    // Negating as unsigned avoids signed overflow.
    const uint64_t magnitude = V < 0 ? 0 - static_cast<uint64_t>(V) : static_cast<uint64_t>(V);
    uint64_t mantissa = 0;
    uint16_t signExponent = 0;
    // Zero has no leading bit to look for, and __builtin_clzll is undefined for 0; mantissa and
    // exponent then stay 0, which is the encoding of zero.
    if (magnitude != 0) {
      const int lead = __builtin_clzll(magnitude);
      mantissa = magnitude << lead;
      // For -5 the magnitude has 61 leading zeros, so the mantissa is 0xA000000000000000 and the
      // exponent 16383 + 63 - 61 = 16385; with the sign bit this is 0xC001.
      signExponent = static_cast<uint16_t>((V < 0 ? 0x8000 : 0) | (16383 + 63 - lead));
    }
    for (Extended* t : Targets) {
      auto* bytes = reinterpret_cast<unsigned char*>(t);
      // Ten bytes carry the value; the padding after them in an Extended is left as it was.
      std::memcpy(bytes, &mantissa, 8);
      std::memcpy(bytes + 8, &signExponent, 2);
    }
  } else {
    const Extended value = static_cast<Extended>(V);
    for (Extended* t : Targets) *t = value;
  }
}

}  // namespace

// ReadValue decodes integers itself and does not come through here, so a change to the integer
// decoding must be made in both places.
bool TmdfCN::DecodeUnsigned() {
  uint64_t v = 0;
  if (!TakeInteger(v)) return false;
  StoreIntegerValue(MdfUnsignedBits(v), {&CurrentValue});
  return true;
}

bool TmdfCN::DecodeSigned() {
  uint64_t v = 0;
  if (!TakeInteger(v)) return false;
  StoreIntegerValue(MdfSignedBits(v, BitCount), {&CurrentValue});
  return true;
}

bool TmdfCN::DecodeSingle() {
  uint8_t b[4];
  if (!GetBytes(b, 4)) return false;
  float f;
  std::memcpy(&f, b, 4);
  CurrentValue = f;
  return true;
}

bool TmdfCN::DecodeDouble() {
  uint8_t b[10];
  // ChooseDataType lets only 64 and 80 bits reach this routine.
  const size_t n = BitCount == 80 ? 10 : 8;
  if (!GetBytes(b, n)) return false;
  if (n == 10) {
    CurrentValue = Extended80(b);
  } else {
    double d;
    std::memcpy(&d, b, 8);
    CurrentValue = d;
  }
  return true;
}

bool TmdfCN::DecodeVax() {
  uint8_t b[8];
  const size_t n = DataType == 5 ? 4 : 8;
  // Reads without GetBytes, because the mixed word order of VAX floats is resolved by VaxWords and
  // must not be reversed before that.
  if (!Owner->ReadBytes(Root, b, static_cast<int64_t>(n))) return false;
  // Codes 5, 6 and 7 are F, G and D. F and D share 8 exponent bits and bias 128, and D only has a
  // longer fraction; G has 11 exponent bits and bias 1024.
  switch (DataType) {
    case 5:
      CurrentValue = VaxValue(VaxWords(b, 2), 32, 8, 128);
      break;
    case 6:
      CurrentValue = VaxValue(VaxWords(b, 4), 64, 11, 1024);
      break;
    default:
      CurrentValue = VaxValue(VaxWords(b, 4), 64, 8, 128);
      break;
  }
  return true;
}

bool TmdfCN::DecodeText() {
  RawText.assign(ByteCount, '\0');
  if (ByteCount > 0 && !Owner->ReadBytes(Root, RawText.data(), ByteCount)) return false;
  // Text has no number, so 0 replaces whatever the last value left; a conversion that reads
  // CurrentValue then starts from a defined value.
  CurrentValue = 0;
  return true;
}

// Decodes the value at the position set by SeekRecord, stores it in the buffer if one is attached
// and has room, then applies the conversion unless NoConversion is set. A failed read returns
// false before the buffer is touched. An exception from the conversion leaves the raw value stored
// already.
bool TmdfCN::ReadValue(bool NoConversion) {
  // Cleared before anything can fail, so that the conversion cannot store through a slot granted
  // for an earlier value.
  SlotGranted = false;
  // Integers are decoded here, and the value is stored at once: both spare reading it back.
  if (FIntegerKind != 0) {
    uint64_t v = 0;
    if (!TakeInteger(v)) return false;
    const int64_t i = FIntegerKind == 2 ? MdfSignedBits(v, BitCount) : MdfUnsignedBits(v);
    if (!NoConversion && Conversion && Conversion->Data) {
      // The conversion loads the value back at once: a plain store hands it straight to that
      // load, where the byte-wise one would stall it. The value is the same (exact).
      const Extended x = static_cast<Extended>(i);
      CurrentValue = x;
      RawValue = x;
      PhysValue = x;
    } else {
      StoreIntegerValue(i, {&CurrentValue, &RawValue, &PhysValue});
    }
  } else {
    if (FDecode == nullptr || !(this->*FDecode)()) return false;
    RawValue = CurrentValue;
    PhysValue = CurrentValue;
  }
  const bool text = DataType == mdtString || DataType == mdtByteArray;
  if (text)
    PhysText = RawText;
  else
    PhysText.clear();
  // The raw value also goes in as the physical one, so the point is complete even if no conversion
  // follows or the conversion finds no match.
  if (Buffer != nullptr && Buffer->NextSlot()) {
    SlotGranted = true;
    if (text) {
      Buffer->StoreRawText(RawText);
      Buffer->StorePhysText(RawText);
    } else {
      Buffer->StoreRaw(RawValue);
      // Kind 2 marks physical values that are text, so the default is an empty string, which a
      // text conversion replaces when it finds an entry.
      if (StorageKind == 2)
        Buffer->StorePhysText(std::string());
      else
        Buffer->StorePhys(RawValue);
    }
  }
  if (!NoConversion && Conversion && Conversion->Data) {
    // Convert takes CurrentValue as its input and leaves the result there; RawValue keeps the
    // number before conversion.
    Conversion->Data->Convert();
    PhysValue = CurrentValue;
  }
  return true;
}

bool TmdfCN::ReadRawBytes(std::string& Out) {
  // A virtual time has no bytes in the record.
  if (DataType == mdtVirtualTime) return false;
  Out.assign(ByteCount, '\0');
  if (ByteCount > 0 && !Owner->ReadBytes(Root, Out.data(), ByteCount)) return false;
  const bool text = DataType == mdtString || DataType == mdtByteArray;
  if (!text && Root->BigEndian()) TMDFReader::ReverseBytes(Out.data(), Out.size());
  return true;
}

// The block decode: the layouts handled in one pass (anything else goes value by value).
template <class T>
uint32_t TmdfCN::ReadValuesInto(uint32_t First, uint32_t Count, T* Values) {
  // Decodes up to Count records from First on and returns how many were done; fewer means the
  // group ended or a read or conversion failed. Runs of evenly spaced records inside the window
  // are decoded in a tight loop, the rest through SeekRecord and ReadValue.
  if (Group == nullptr || First >= Group->RecordCount) return 0;
  // Subtracting is possible without wrapping because First was just found to be below RecordCount.
  Count = std::min(Count, Group->RecordCount - First);
  enum { kGeneral, kInteger, kSingle, kDouble } layout = kGeneral;
  // VAX floats, 80-bit floats and text match none of these and stay with the general way.
  if (FIntegerKind != 0)
    layout = kInteger;
  else if (FDecode == &TmdfCN::DecodeSingle)
    layout = kSingle;
  else if (FDecode == &TmdfCN::DecodeDouble && BitCount == 64)
    layout = kDouble;
  bool linear = false;
  Extended factor = 1, offset = 0;
  if (Conversion && Conversion->Data) {
    // The linear formula is applied in the loop below, so it must stay the same as
    // TmdfConversionDataLinear::Convert. An identical conversion needs no work, and any other has
    // to go through its Convert.
    if (auto* l = dynamic_cast<const TmdfConversionDataLinear*>(Conversion->Data.get());
        l != nullptr && l->P.size() >= 2) {
      linear = true;
      factor = l->P[1];
      offset = l->P[0];
    } else if (dynamic_cast<const TmdfConversionDataIdentical*>(Conversion->Data.get()) ==
               nullptr) {
      layout = kGeneral;
    }
  }
  const int64_t stride = Group->Stride;
  // A buffer has to be filled point by point, which only ReadValue does. The fast loop also needs
  // a positive step between records and a value of 1 to 8 bytes.
  if (Buffer != nullptr || Group->Indexed || stride <= 0 || ByteCount == 0 || ByteCount > 8 ||
      DataType == mdtVirtualTime)
    layout = kGeneral;
  const bool signedInt = FIntegerKind == 2;
  const unsigned reverseShift = 64 - 8u * ByteCount;  // 0..56 for 1..8 bytes
  const int64_t where = static_cast<int64_t>(AdditionalByteOffset) + ByteOffset;
  Extended raw = 0, phys = 0;
  uint32_t done = 0;
  bool lastFast = false;
  while (done < Count) {
    const uint32_t r = First + done;
    uint32_t run = 0;
    if (layout != kGeneral) {
      const int64_t at = Group->RecordPosition(r) + where;
      if (!Root->SeekInWindow(at) && !Owner->Seek(Root, true, at)) break;
      {
        // The records whose 8 bytes from the value on all lie in the window.
        const int64_t left = Root->CacheFill - Root->CacheOffset;
        const uint8_t* p = Root->TakeInWindow(0, 8);
        if (p != nullptr && left >= 8)
          run = static_cast<uint32_t>(std::min<int64_t>(Count - done, (left - 8) / stride + 1));
        for (uint32_t k = 0; k < run; ++k, p += stride) {
          uint64_t w = Le64(p);
          // Swapping all eight bytes puts the value at the top in the right order, and the shift
          // brings it down: the bytes 12 34 give 0x1234 after a shift by 48. Foreign bytes that
          // followed the value fall out at the bottom.
          if (FReversed) w = __builtin_bswap64(w) >> reverseShift;
          Extended x;
          if (layout == kInteger) {
            const uint64_t bits = TakeBits(w, LeftShift, RightShift);
            x = static_cast<Extended>(signedInt ? MdfSignedBits(bits, BitCount)
                                                : MdfUnsignedBits(bits));
          } else if (layout == kSingle) {
            // The upper half of the word belongs to whatever follows the value in the record and
            // is dropped.
            const auto u = static_cast<uint32_t>(w);
            float f;
            std::memcpy(&f, &u, 4);
            x = f;
          } else {
            double d;
            std::memcpy(&d, &w, 8);
            x = d;
          }
          raw = x;
          if (linear) x = factor * x + offset;
          phys = x;
          Values[done + k] = static_cast<T>(x);
        }
        if (run > 0) {
          // Past the last value taken, as reading it alone leaves the position.
          Root->SeekInWindow(at + static_cast<int64_t>(run - 1) * stride);
          Root->TakeInWindow(ByteCount, ByteCount);
          lastFast = true;
        }
      }
    }
    // Taking one record here guarantees progress when the window holds none completely; the next
    // turn tries the fast way again.
    if (run == 0) {
      // One record the general way: window edges, the file's end, other layouts.
      try {
        if (!SeekRecord(r) || !ReadValue(false)) break;
      } catch (const std::exception&) {
        // An exception ends the block like a failed read: the values before it stay valid and are
        // counted in the result.
        break;
      }
      Values[done] = static_cast<T>(CurrentValue);
      run = 1;
      lastFast = false;
    }
    done += run;
  }
  // Leaves the channel as ReadValue would after the last record. If that record was read the
  // general way, ReadValue has already set these fields.
  if (lastFast) {
    SlotGranted = false;
    PhysText.clear();
    RawValue = raw;
    CurrentValue = phys;
    PhysValue = phys;
  }
  return done;
}

uint32_t TmdfCN::ReadValues(uint32_t First, uint32_t Count, double* Values) {
  return ReadValuesInto(First, Count, Values);
}

uint32_t TmdfCN::ReadValues(uint32_t First, uint32_t Count, Extended* Values) {
  return ReadValuesInto(First, Count, Values);
}

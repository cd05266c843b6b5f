/*
 * Turns the bytes of logged frames into raw and physical values for one channel. Configure picks
 * the functions that fetch and decode the bytes and keeps them as member pointers, while
 * SetTwoStageRational and SetTable pick the conversion. A value then goes from the FData buffer
 * through GetRawBytes, which yields its bytes, to GetValue, which decodes and converts them.
 * Configure also sizes FData, and it reads the item type, byte offset and frame lengths, so these
 * must be set before it runs.
 */
#include "viewer/recording/CUnitYVDChannel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDReader.h"

using namespace yvdbits;

namespace {
constexpr double kNaN = NAN;

// Value size in bytes of the data types 0..12 (1 and 2 take the bit length instead).
constexpr int kDataTypeSize[13] = {0, 0, 0, 1, 1, 1, 2, 2, 4, 4, 4, 8, 2};

}  // namespace

TyvdChannel::TyvdChannel(TYVDReader* Reader)
    : FReader(Reader), FP1P3(kNaN), FP1P4(kNaN), FP2P3(kNaN), FP2P4(kNaN), FMinusP4P3(kNaN) {}

// ---------------------------------------------------------------- set-up

void TyvdChannel::SetItemType(uint8_t Code) { FItemType = Code > 8 ? 0 : Code; }

// Data type and monitor value type exclude each other, so setting one clears the other. An unknown
// code becomes 0, which has no value size and which DecodeInteger refuses.
void TyvdChannel::SetDataType(uint8_t Code) {
  FDataType = Code > 12 ? 0 : Code;
  FMonitorValueType = 0;
}

// Stored one higher than given, so that 0 can mean no monitor type: 0, 1 and 2 become 1, 2 and 3.
void TyvdChannel::SetMonitorValueType(uint8_t Value) {
  FMonitorValueType = Value <= 2 ? static_cast<uint8_t>(Value + 1) : 0;
  FDataType = 0;
}

// True when the mask changes nothing in a value of Size bytes, so Configure can skip masking. A
// size of 2 needs the bits 0xFFFF. The mask has 32 bits and so cannot cover more than 4 bytes.
bool TyvdChannel::MaskCoversSize(uint32_t Mask, int Size) {
  if (Size > 4) return false;
  const uint32_t all = static_cast<uint32_t>(LowBits(Size * 8));
  return (Mask & all) == all;
}

void TyvdChannel::SizeDataBuffer(size_t Size) {
  FData.assign(std::max<size_t>(Size, FrameDataLength), 0);
}

void TyvdChannel::Configure(uint8_t DataType, uint8_t StartBit, uint8_t BitLength, uint32_t Mask,
                            uint8_t LeftShift, uint8_t RightShift, uint8_t Multiplex,
                            bool ByteOrder) {
  // The frame count below divides by FrameDataLength - 1, so a length of 0 or 1 must not get
  // through.
  if (FrameDataLength < 2) FrameDataLength = 8;  // frames begin with a sequence byte
  FStartBit = StartBit;
  FBitLength = BitLength;
  FBitFieldMask = 255;
  // A mask of 0 stands for no mask; taken literally it would blank the low 32 bits of the value.
  FValueMask = Mask == 0 ? 0xFFFFFFFFu : Mask;
  FLeftShift = LeftShift;
  FRightShift = RightShift;
  FByteOrder = ByteOrder;
  FMultiplex = Multiplex;
  switch (FItemType) {
    case 1:
      FGetter = &TyvdChannel::ReadPidBytes;
      break;
    case 2:
    case 3:
    case 6:
      FGetter = &TyvdChannel::ReadCheckedItemBytes;
      break;
    case 4:
      FGetter = FTransport   ? &TyvdChannel::ReadTransportBits
                : FLongFrame ? &TyvdChannel::ReadLongFrameBits
                             : &TyvdChannel::ReadMonitorBits;
      break;
    case 5:
    case 7:
    case 8:
      FGetter = &TyvdChannel::ReadItemBytes;
      break;
    default:
      FGetter = nullptr;
  }
  if (FItemType == 4) {
    // The shift is the position of the field's lowest bit within its byte. With ByteOrder the
    // start bit is that lowest bit; without it the start bit is the highest one and the length is
    // counted back. Start 7 and length 12 give (7 - 12 + 65) % 8 = 4. The second modulo keeps long
    // fields from giving a negative shift.
    FBitShift = ByteOrder ? static_cast<uint8_t>(StartBit & 7)
                          : static_cast<uint8_t>((((StartBit - BitLength + 65) % 8) + 8) % 8);
    FBitMask = LowBits(BitLength);
    // Counts the bytes the field touches, not just those its bits would fill: 12 bits at shift 5
    // span (12 + 5 + 7) / 8 = 3 bytes.
    FByteCount = static_cast<uint8_t>((BitLength + FBitShift + 7) / 8);
    // Sign bit and extension apply to the top byte of the value. For 12 bits the sign bit is 1 <<
    // 3 = 0x08 and the extension is 0xF0; for 8 bits they are 0x80 and 0.
    FSignBit = BitLength == 0 ? 0 : static_cast<uint8_t>(1u << ((BitLength - 1) % 8));
    FSignExtension = static_cast<uint8_t>(~((FSignBit << 1) - 1));
    SetMonitorValueType(DataType);
    FValueSize = (BitLength + 7) / 8;
    FDecoder = &TyvdChannel::DecodeMonitorValue;
    FApplyMask = false;
    // Other frame lengths get a buffer of whole 8-byte blocks, so a length of 12 takes 16 bytes.
    if (FrameLength != 8) {
      SizeDataBuffer((FrameLength + 7u) / 8u * 8u);
      FFill = 0;
    }
    return;
  }
  SetDataType(DataType);
  FDecoder = FDataType >= 10 ? &TyvdChannel::DecodeFloat : &TyvdChannel::DecodeInteger;
  FValueSize = kDataTypeSize[FDataType];
  if ((FDataType == 8 || FDataType == 9) && CoreValueByteCount == 3) FValueSize = 3;
  // These types are shown as text by GetTextValue and have no number. The null decoder makes
  // GetValue fail, BitLength serves as a byte count, and the bytes keep their stored order.
  if (FDataType == 1 || FDataType == 2) {
    FNumeric = FHasValue = false;
    FDecoder = nullptr;
    FByteOrder = false;
    FApplyMask = false;
    FValueSize = BitLength;
  } else {
    FApplyMask = !(MaskCoversSize(FValueMask, FValueSize) && LeftShift == 0 && RightShift == 0);
  }
  const int fdl = FrameDataLength;
  // f is the number of value bytes that do not fit in the first frame. Each further frame adds
  // only fdl - 1 of them, as its first byte is the sequence byte. With fdl 8, offset 6 and size 4,
  // f is 2 and frames is (2 + 6) / 7 + 1 = 2.
  const int f = std::max(0, FValueSize + FByteOffset - fdl);
  const int frames = (f + fdl - 2) / (fdl - 1) + 1;
  SizeDataBuffer(static_cast<size_t>(frames) * static_cast<size_t>(fdl));
  if (frames == 1) {
    FExtract = &TyvdChannel::ExtractSingleFrame;
    FFill = static_cast<uint32_t>(fdl);
  } else {
    FExtract = &TyvdChannel::ExtractMultiFrame;
    FFill = 0;
  }
}

double TyvdChannel::RoundCoefficient(double X) {
  // Rounding to steps of 10^-7 turns a tiny remainder such as 4e-8 into an exact 0, which the zero
  // pattern of SetTwoStageRational depends on.
  const double count = X / 1e-7;
  if (std::isfinite(count) && std::fabs(count) < 9.0e18) return std::round(count) / 1e7;
  // Too large for a count of 10^-7 units: 7 significant digits instead.
  return RoundToSevenDigits(X);
}

double TyvdChannel::RoundToSevenDigits(double X) {
  char text[64];
  std::snprintf(text, sizeof text, "%.7g", X);
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  return end && *end == 0 && end != text ? v : kNaN;
}

void TyvdChannel::SetTwoStageRational(double P1, double P2, double P3, double P4, double Q1,
                                      double Q2, double Q3, double Q4) {
  double p[4] = {P1, P2, P3, P4};
  // The second stage takes the result of the first, so the two combine like a product of 2x2
  // matrices, Q times P. P = (2, 0, 0, 1) followed by Q = (1, -40, 0, 1) gives (2, -40, 0, 1),
  // that is 2x - 40. A NaN in any Q means there is no second stage.
  if (!std::isnan(Q1) && !std::isnan(Q2) && !std::isnan(Q3) && !std::isnan(Q4)) {
    p[0] = Q1 * P1 + Q2 * P3;
    p[1] = Q1 * P2 + Q2 * P4;
    p[2] = Q3 * P1 + Q4 * P3;
    p[3] = Q3 * P2 + Q4 * P4;
  }
  FRational = true;
  // This empties the table, so a rational used ahead of a table has to be set before the table is
  // filled and SetTable is called.
  TableInputs.clear();
  TableOutputs.clear();
  FConversion = &TyvdChannel::EvaluateRational;
  for (int i = 0; i < 4; ++i) FP[i] = RoundCoefficient(p[i]);
  // Bits 0 to 3 tell which of P1 to P4 are non-zero. It must be built from the rounded
  // coefficients; 2x - 40 gives 1 + 2 + 8 = 11.
  FZeroPattern = static_cast<uint8_t>((FP[0] != 0) | ((FP[1] != 0) << 1) | ((FP[2] != 0) << 2) |
                                      ((FP[3] != 0) << 3));
  FP1P3 = FP1P4 = FP2P3 = FP2P4 = FMinusP4P3 = kNaN;
  if (FP[2] != 0) {
    FP1P3 = FP[0] / FP[2];
    FP2P3 = FP[1] / FP[2];
    FMinusP4P3 = -FP[3] / FP[2];
  }
  if (FP[3] != 0) {
    FP1P4 = FP[0] / FP[3];
    FP2P4 = FP[1] / FP[3];
  }
}

void TyvdChannel::SetRational(double P1, double P2, double P3, double P4) {
  SetTwoStageRational(P1, P2, P3, P4, kNaN, kNaN, kNaN, kNaN);
}

void TyvdChannel::SetTable(bool Interpolate) {
  // Inputs and outputs pair up; a surplus on either side has no partner.
  const size_t n = std::min(TableInputs.size(), TableOutputs.size());
  TableInputs.resize(n);
  TableOutputs.resize(n);
  // TableLookup needs ascending inputs. Each output moves with its input so that the pairs stay
  // together.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (TableInputs[j] < TableInputs[i]) {
        std::swap(TableInputs[i], TableInputs[j]);
        std::swap(TableOutputs[i], TableOutputs[j]);
      }
  FRational = false;
  FInterpolate = Interpolate;
  FConversion = &TyvdChannel::TableLookup;
}

void TyvdChannel::ScaleTableInputs(double A, double B) {
  if (B == 0) return;  // no factor to divide by: the inputs stay as they are
  // Undoes a scaling of the form B * x + A: with A = -40 and B = 2 the input 60 becomes 50. A
  // negative B reverses the order of the inputs, so SetTable has to run afterwards.
  for (float& x : TableInputs) x = static_cast<float>((x - A) / B);
}

// ---------------------------------------------------------------- conversion

// y = (P1 x + P2) / (P3 x + P4), simplified by which coefficients are zero.
double TyvdChannel::EvaluateRational(double x) const {
  // Patterns 0 to 3 have neither P3 nor P4, so the denominator would be zero and the default gives
  // NaN. The other cases return NaN at the exact x where their denominator vanishes.
  switch (FZeroPattern) {
    case 4:
      return x == 0 ? kNaN : 0;
    case 5:
      return x == 0 ? kNaN : FP1P3;
    case 6:
      return x == 0 ? kNaN : FP2P3 / x;
    case 7:
      return x == 0 ? kNaN : FP2P3 / x + FP1P3;
    case 8:
      return 0;
    case 9:
      // Equal coefficients hand x back untouched, without the rounding of a multiplication.
      return FP[0] == FP[3] ? x : FP1P4 * x;
    case 10:
      return FP2P4;
    case 11:
      return FP1P4 * x + FP2P4;
    case 12:
      return x == FMinusP4P3 ? kNaN : 0;
    case 13:
      // The form below divides by x, so zero is answered first; 0 / P4 is 0.
      if (x == 0) return 0;
      return x == FMinusP4P3 ? kNaN : FP[0] / (FP[3] / x + FP[2]);
    case 14:
      return x == FMinusP4P3 ? kNaN : FP[1] / (x * FP[2] + FP[3]);
    case 15:
      return x == FMinusP4P3 ? kNaN : (FP[0] * x + FP[1]) / (FP[2] * x + FP[3]);
    default:
      return kNaN;
  }
}

double TyvdChannel::EvaluateRoundedRational(double x) const {
  // There is no check for a zero denominator here; TableLookup turns an infinite or NaN result
  // into NaN.
  return RoundToSevenDigits((FP[0] * x + FP[1]) / (FP[2] * x + FP[3]));
}

double TyvdChannel::TableLookup(double x) const {
  if (RationalBeforeTable) x = EvaluateRoundedRational(x);
  const size_t n = std::min(TableInputs.size(), TableOutputs.size());
  if (n == 0 || !std::isfinite(x)) return kNaN;
  const auto& in = TableInputs;
  const auto& out = TableOutputs;
  if (FInterpolate) {
    if (n == 1) return out[0];
    const auto line = [&](size_t a, size_t b) {
      return out[a] + (x - in[a]) * (static_cast<double>(out[b]) - out[a]) /
                          (static_cast<double>(in[b]) - in[a]);
    };
    // Outside the table the first or last segment is extended: with inputs 0 and 10 and outputs 0
    // and 100, x = 12 gives 120.
    if (x <= in[0]) return line(0, 1);
    if (x >= in[n - 1]) return line(n - 2, n - 1);
    // Finds the first input above x. One exists, since x is below the last input here, and it
    // differs from the input before it, so the line has no zero divisor.
    size_t k = 1;
    while (k < n && !(in[k] > x)) ++k;
    return line(k - 1, k);
  }
  if (x <= in[0]) return out[0];
  if (x >= in[n - 1]) return out[n - 1];
  // Without interpolation the nearest input wins, and on a tie the lower one: x = 5 between 0 and
  // 10 takes the output of 0.
  size_t best = 0;
  for (size_t i = 1; i < n; ++i)
    if (std::fabs(in[i] - x) < std::fabs(in[best] - x)) best = i;
  return out[best];
}

// ---------------------------------------------------------------- value bytes

bool TyvdChannel::ExtractSingleFrame(Bytes& Value) const {
  if (FValueSize <= 0 || FByteOffset < 0 ||
      static_cast<size_t>(FByteOffset) + FValueSize > FData.size())
    return false;
  Value.assign(FData.begin() + FByteOffset, FData.begin() + FByteOffset + FValueSize);
  return true;
}

bool TyvdChannel::ExtractMultiFrame(Bytes& Value) const {
  if (FValueSize <= 0 || RawPosition < 0) return false;
  Value.clear();
  // Starts at RawPosition and leaves out the first byte of each later frame. With frames of 8
  // bytes, position 6 and size 4 it collects bytes 6, 7, 9 and 10. Running out of buffer makes the
  // read fail.
  for (size_t p = static_cast<size_t>(RawPosition);
       p < FData.size() && Value.size() < static_cast<size_t>(FValueSize); ++p)
    if (p == 0 || p % FrameDataLength != 0) Value.push_back(FData[p]);
  return Value.size() == static_cast<size_t>(FValueSize);
}

bool TyvdChannel::ReadPidBytes(Bytes& Value) const {
  if (!(this->*FExtract)(Value)) return false;
  // The decoders expect the lowest byte first.
  if (FByteOrder) std::reverse(Value.begin(), Value.end());
  return true;
}

bool TyvdChannel::ReadItemBytes(Bytes& Value) const {
  // Reads one contiguous run even where Configure chose the multi-frame extraction.
  if (!ExtractSingleFrame(Value)) return false;
  if (FByteOrder) std::reverse(Value.begin(), Value.end());
  return true;
}

bool TyvdChannel::IsValueFrame() const {
  if (FData.size() < 2) return true;
  // Frames that begin with 03 7F or 02 7E count as carrying no value, so ReadCheckedItemBytes
  // fails on them instead of decoding their bytes.
  return !((FData[0] == 0x03 && FData[1] == 0x7F) || (FData[0] == 0x02 && FData[1] == 0x7E));
}

bool TyvdChannel::ReadCheckedItemBytes(Bytes& Value) const {
  return IsValueFrame() && ReadPidBytes(Value);
}

bool TyvdChannel::MonitorValueFrom(const TyvdChannel& Source, double& Physical) const {
  uint64_t w;
  // Source supplies the bits and this channel decodes and converts them, so both must describe the
  // same bit field. Cutting the word to Source's value size gives what a trip through
  // MonitorBitsOf and DecodeMonitorValue would.
  if (!Source.MonitorWord(Source.FData.data(), Source.FData.size(), w)) return false;
  const auto size = static_cast<size_t>(Source.FValueSize);
  double raw;
  if (!DecodeMonitorWord(w & LowBits(static_cast<int>(size) * 8), size, raw)) return false;
  Physical = Convert(raw);
  return !TdvUtils::IsNotFiniteDouble(Physical);
}

bool TyvdChannel::ValueOfLoadedFrame(const uint8_t* Frame, double& Physical) {
  LoadFrame(Frame);
  // Reused from call to call to spare an allocation per frame, with one buffer for each thread.
  thread_local Bytes bytes;
  return GetRawBytes(bytes) && GetValue(bytes, Physical);
}

bool TyvdChannel::DecodesByChannelAlone() const {
  // A function not listed here makes the result false, so a new decoder, getter, extraction or
  // conversion of this class has to be added. Null passes for all but the extraction.
  const bool decoder = !FDecoder || FDecoder == &TyvdChannel::DecodeInteger ||
                       FDecoder == &TyvdChannel::DecodeFloat ||
                       FDecoder == &TyvdChannel::DecodeMonitorValue;
  const bool getter =
      !FGetter || FGetter == &TyvdChannel::ReadPidBytes || FGetter == &TyvdChannel::ReadItemBytes ||
      FGetter == &TyvdChannel::ReadCheckedItemBytes || FGetter == &TyvdChannel::ReadMonitorBits ||
      FGetter == &TyvdChannel::ReadTransportBits || FGetter == &TyvdChannel::ReadLongFrameBits ||
      FGetter == &TyvdChannel::CopyDataBytes;
  const bool extract =
      FExtract == &TyvdChannel::ExtractSingleFrame || FExtract == &TyvdChannel::ExtractMultiFrame;
  const bool conversion = !FConversion || FConversion == &TyvdChannel::EvaluateRational ||
                          FConversion == &TyvdChannel::EvaluateRoundedRational ||
                          FConversion == &TyvdChannel::TableLookup;
  return decoder && getter && extract && conversion;
}

void TyvdChannel::LoadFrame(const uint8_t* Frame) {
  // Copies at most 8 bytes, so Frame must hold that many; the rest of a longer buffer keeps its
  // old content.
  std::memcpy(FData.data(), Frame, std::min<size_t>(8, FData.size()));
}

bool TyvdChannel::MonitorBitsOf(const uint8_t* Buffer, size_t Size, Bytes& Value) const {
  uint64_t w;
  if (!MonitorWord(Buffer, Size, w)) return false;
  Value.resize(static_cast<size_t>(FValueSize));
  for (int i = 0; i < FValueSize; ++i)
    Value[static_cast<size_t>(i)] = static_cast<uint8_t>(w >> (8 * i));
  return true;
}

bool TyvdChannel::ReadMonitorBits(Bytes& Value) const {
  return MonitorBitsOf(FData.data(), FData.size(), Value);
}

bool TyvdChannel::ReadTransportBits(Bytes& Value) const {
  return MonitorBitsOf(FPayload.data(), FPayload.size(), Value);
}

bool TyvdChannel::ReadLongFrameBits(Bytes& Value) const {
  if (FData.size() <= 8) return false;
  // Drops the first 8 bytes, so bit positions count from the ninth. Although the method is const
  // it rewrites FPayload, so threads must not call it on the same channel at once.
  FPayload.assign(FData.begin() + 8, FData.end());
  return MonitorBitsOf(FPayload.data(), FPayload.size(), Value);
}

bool TyvdChannel::CopyDataBytes(Bytes& Value) const {
  Value = FData;
  return true;
}

bool TyvdChannel::GetRawBytes(Bytes& Value) const { return FGetter && (this->*FGetter)(Value); }

// ---------------------------------------------------------------- decoders

bool TyvdChannel::MaskAndShift(const Bytes& Value, uint64_t& Word) const {
  // Shifting a 64-bit word by 64 or more is undefined in C++.
  if (FLeftShift >= 64 || FRightShift >= 64) return false;
  uint64_t w = WordOf(Value.data(), Value.size());
  // The mask reaches only the low 32 bits; higher ones pass unchanged. 0xABCD with mask 0x0FF0 and
  // a right shift of 4 gives 0x0BC0 and then 0xBC.
  w = (w & 0xFFFFFFFF00000000ull) | ((w & 0xFFFFFFFFull) & FValueMask);
  w <<= FLeftShift;
  w >>= FRightShift;
  Word = w;
  return true;
}

bool TyvdChannel::DecodeInteger(const Bytes& Value, double& Raw) const {
  if (FDataType < 3 || FDataType > 9 || Value.empty()) return false;
  // A bit field inside one byte: start bit 3 turns 0x28 into 5. The & 31 keeps the shift count
  // valid.
  if (FDataType == 3) {
    Raw = static_cast<double>((Value[0] >> (FStartBit & 31)) & FBitFieldMask);
    return true;
  }
  const size_t n = FDataType <= 5 ? 1 : FDataType <= 7 ? 2 : (FValueSize == 3 ? 3 : 4);
  uint64_t w;
  if (FApplyMask) {
    if (!MaskAndShift(Value, w)) return false;
  } else {
    if (Value.size() < n) return false;
    w = WordOf(Value.data(), n);
  }
  // A left shift may have pushed bits above the value's n bytes; they must go before the sign is
  // tested.
  w &= LowBits(static_cast<int>(n) * 8);
  const bool isSigned = FDataType == 5 || FDataType == 7 || (FDataType == 9 && n == 4);
  if (isSigned) {
    const int bits = static_cast<int>(n) * 8;
    // Fills the bits above the value with ones when its top bit is set, so the two bytes 0xFFFE
    // become -2.
    const int64_t v =
        (w >> (bits - 1)) & 1 ? static_cast<int64_t>(w | ~LowBits(bits)) : static_cast<int64_t>(w);
    Raw = static_cast<double>(v);
  } else {
    Raw = static_cast<double>(w);
  }
  return true;
}

bool TyvdChannel::DecodeFloat(const Bytes& Value, double& Raw) const {
  switch (FDataType) {
    case 10: {
      if (Value.size() < 4) return false;
      float f;
      std::memcpy(&f, Value.data(), 4);
      if (TdvUtils::IsNotFiniteSingle(f)) return false;
      Raw = f;
      return true;
    }
    case 11: {
      if (Value.size() < 8) return false;
      double d;
      std::memcpy(&d, Value.data(), 8);
      if (TdvUtils::IsNotFiniteDouble(d)) return false;
      Raw = d;
      return true;
    }
    case 12: {
      if (Value.size() < 2) return false;
      const uint16_t h = static_cast<uint16_t>(Value[0] | (Value[1] << 8));
      // Bits 7 to 14 all set, as in 0x7F80, are refused, just as the wider types refuse values
      // that are not finite.
      if (((h >> 7) & 0xFF) == 0xFF) return false;
      Raw = TYVDReader::ShortFloatToDouble(h);
      return true;
    }
    default:
      return false;
  }
}

bool TyvdChannel::DecodeMonitorValue(const Bytes& Value, double& Raw) const {
  if (Value.empty() || Value.size() > 8) return false;
  // The bytes as a little-endian word, the bytes above them zero (built in a register: a word
  // loaded over bytes just stored one by one would wait for them).
  return DecodeMonitorWord(WordOf(Value.data(), Value.size()), Value.size(), Raw);
}

bool TyvdChannel::GetRawValue(const Bytes& Value, double& Raw) const {
  return FDecoder && (this->*FDecoder)(Value, Raw);
}

bool TyvdChannel::GetValue(const Bytes& Value, double& Physical) const {
  double raw;
  if (!GetRawValue(Value, raw)) return false;
  Physical = Convert(raw);
  // Physical may already hold a non-finite number when this returns false, so callers must test
  // the result first.
  return !TdvUtils::IsNotFiniteDouble(Physical);
}

bool TyvdChannel::GetRawValueText(const Bytes& Value, std::string& Text) const {
  double raw;
  if (!GetRawValue(Value, raw)) return false;
  Text = FReader ? vcl::FloatToStr(raw, FReader->GetFormatSettings()) : vcl::FloatToStr(raw);
  return true;
}

bool TyvdChannel::GetTextValue(const Bytes& Value, std::string& Text) const {
  if (FHasValue || (FDataType != 1 && FDataType != 2)) return false;
  Text = TdvUtils::FormatByteArray(Value, FDataType == 2);
  return true;
}

// Rewrites the bytes in place to what remains after masking and shifting, low byte first. Item
// types 4 and 6 are left alone.
void TyvdChannel::NormalizeRawBytes(Bytes& Value) const {
  if (FItemType == 4 || FItemType == 6 || Value.empty()) return;
  if (FDataType == 3) {
    Value[0] = static_cast<uint8_t>((Value[0] >> (FStartBit & 31)) & FBitFieldMask);
  } else if (FDataType == 12 && Value.size() >= 2) {
    const uint16_t h = static_cast<uint16_t>(Value[0] | (Value[1] << 8));
    const float f = static_cast<float>(TYVDReader::ShortFloatToDouble(h));
    // The 2-byte float is widened to a 4-byte single, so the buffer can grow and callers must not
    // rely on its old size.
    Value.resize(std::max<size_t>(Value.size(), 4));
    std::memcpy(Value.data(), &f, 4);
  }
  if (FDataType == 1 || FDataType == 2 || FDataType >= 10 || !FApplyMask) return;
  uint64_t w;
  if (!MaskAndShift(Value, w)) return;
  const size_t n = std::min(Value.size(), static_cast<size_t>(std::max(FValueSize, 0)));
  for (size_t i = 0; i < n; ++i) Value[i] = static_cast<uint8_t>(w >> (8 * i));
}

// ---------------------------------------------------------------- multiplexing

void TyvdChannel::SetMultiplexorChannel(const TyvdChannel& M) {
  // Needs both channels configured first, as it combines this channel's FMultiplex with the
  // other's bit layout. Clearing comes first so that no bytes of an earlier multiplexor remain.
  std::memset(FMuxMask, 0, 8);
  std::memset(FMuxValue, 0, 8);
  const int count = M.FByteCount;
  // The multiplexor's bits must lie inside the 8 message bytes; else nothing matches.
  FMuxFits = count > 0 && count <= 8 && M.FByteOffset >= 0 && M.FByteOffset + count <= 8;
  if (!FMuxFits) return;
  uint64_t mask = M.FBitMask << M.FBitShift;
  // Only the low 7 bits of FMultiplex are compared. For a 4-bit multiplexor at shift 4 and the
  // number 3, the mask byte is 0xF0 and the value byte 0x30.
  uint64_t value = (static_cast<uint64_t>(FMultiplex & 0x7F) & M.FBitMask) << M.FBitShift;
  // Mask and value are built with the lowest byte first, so they are turned round to line up with
  // the message bytes.
  if (M.FByteOrder) {
    mask = ReverseLow(mask, count);
    value = ReverseLow(value, count);
  }
  for (int i = 0; i < count; ++i) {
    FMuxMask[M.FByteOffset + i] = static_cast<uint8_t>(mask >> (8 * i));
    FMuxValue[M.FByteOffset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Decoding of one recorded item: where its value lies in the collected message data, how the
// value bytes become a raw number and how the raw number becomes the physical value. Every
// step is chosen once when the item is configured and stored as a member-function slot, so that
// reading a message runs the chosen steps without looking at the item's description again.
//
// Layouts come from the recording file and are not trusted: a layout that does not fit the
// buffers or needs more than 64 bits yields no value (the getters return false); nothing is read
// or written outside a buffer.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "vcl/System.h"
#include "viewer/recording/CUnitDVUtils.h"

class TYVDReader;

// Bit helpers of the value decoding.
namespace yvdbits {
inline uint64_t LowBits(int Count) {
  if (Count <= 0) return 0;
  return Count >= 64 ? ~uint64_t{0} : (uint64_t{1} << Count) - 1;
}

inline uint64_t WordOf(const uint8_t* Bytes, size_t Count) {
  uint64_t w = 0;
  for (size_t i = 0; i < Count && i < 8; ++i) w |= uint64_t{Bytes[i]} << (8 * i);
  return w;
}

inline uint64_t ReverseLow(uint64_t Word, int Count) {
  // The low Count bytes in the opposite order (the bytes above them dropped).
  if (Count <= 0) return 0;
  if (Count > 8) Count = 8;
  return __builtin_bswap64(Word) >> (64 - 8 * Count);
}
}  // namespace yvdbits

class TyvdChannel : public vcl::TObject {
 public:
  using Bytes = std::vector<uint8_t>;

  explicit TyvdChannel(TYVDReader* Reader);
  ~TyvdChannel() override = default;

  // Virtual operations.
  virtual void SetMultiplexorChannel(const TyvdChannel& Multiplexor);
  virtual bool GetRawBytes(Bytes& Value) const;
  virtual bool GetValue(const Bytes& Value, double& Physical) const;

  bool GetRawValue(const Bytes& Value, double& Raw) const;
  bool GetRawValueText(const Bytes& Value, std::string& Text) const;
  // Only for items without a numeric value (raw data as hex pairs, strings as text).
  bool GetTextValue(const Bytes& Value, std::string& Text) const;
  // Raw bytes as a converter writes them: bit fields extracted, half floats widened to singles,
  // masked and shifted integers in place.
  void NormalizeRawBytes(Bytes& Value) const;
  // Physical value of a raw number (the conversion slot); not-a-number when none.
  double Convert(double Raw) const {
    return FConversion ? (this->*FConversion)(Raw) : std::numeric_limits<double>::quiet_NaN();
  }
  // Value bytes taken as CAN-monitor bits of the data buffer, and decoded as monitor values.
  bool ReadsMonitorBits() const { return FGetter == &TyvdChannel::ReadMonitorBits; }
  bool DecodesMonitorValues() const { return FDecoder == &TyvdChannel::DecodeMonitorValue; }
  // What GetValue gives for the value bytes Source's GetRawBytes takes (Source reads monitor
  // bits, this channel decodes monitor values), straight from Source's data buffer.
  bool MonitorValueFrom(const TyvdChannel& Source, double& Physical) const;
  // The value of an 8-byte frame taken whole into the data buffer (what reading it gives after
  // a single-frame accept). The frame goes into this channel's buffer: callers that read frames
  // from several threads give each its own copy of the channel.
  [[gnu::always_inline]] bool ValueOfFrame(const uint8_t* Frame, double& Physical) {
    if (ReadsMonitorBits() && DecodesMonitorValues()) {
      // Straight from the frame: the bits are what MonitorValueFrom takes from the buffer.
      uint64_t w;
      if (!MonitorWord(Frame, FData.size() < 8 ? FData.size() : 8, w)) return false;
      const auto size = static_cast<size_t>(FValueSize);
      double raw;
      if (!DecodeMonitorWord(w & yvdbits::LowBits(static_cast<int>(size) * 8), size, raw))
        return false;
      Physical = Convert(raw);
      return !TdvUtils::IsNotFiniteDouble(Physical);
    }
    return ValueOfLoadedFrame(Frame, Physical);
  }
  // The frame of a single-frame accept, into the data buffer.
  void LoadFrame(const uint8_t* Frame);
  // True when every decoding slot holds a step of this class (a kind may install one of its
  // own): only then does a copy of the channel alone decode as the item does.
  bool DecodesByChannelAlone() const;

  // Set-up.
  void SetMultiplexor(uint8_t Value) { FMultiplex = Value; }
  void Configure(uint8_t DataType, uint8_t StartBit, uint8_t BitLength, uint32_t Mask,
                 uint8_t LeftShift, uint8_t RightShift, uint8_t Multiplex, bool ByteOrder);
  void SetItemType(uint8_t Code);
  void SetDataType(uint8_t Code);
  void SetMonitorValueType(uint8_t Value);
  void SetRational(double P1, double P2, double P3, double P4);
  void SetTwoStageRational(double P1, double P2, double P3, double P4, double Q1, double Q2,
                           double Q3, double Q4);
  // Table points are set through TableInputs/TableOutputs first.
  void SetTable(bool Interpolate);
  // Maps the table inputs from physical back to raw units: input = (input - A) / B.
  void ScaleTableInputs(double A, double B);

  // Coefficient rounded to 7 decimal places, halves away from zero.
  static double RoundCoefficient(double X);
  static double RoundToSevenDigits(double X);
  static bool MaskCoversSize(uint32_t Mask, int Size);
  bool IsValueFrame() const;

  uint8_t GetItemType() const { return FItemType; }
  uint8_t GetDataType() const { return FDataType; }
  uint8_t GetMonitorValueType() const { return FMonitorValueType; }
  uint8_t GetStartBit() const { return FStartBit; }
  uint8_t GetBitLength() const { return FBitLength; }
  uint8_t GetMultiplexByte() const { return FMultiplex; }
  bool GetByteOrder() const { return FByteOrder; }
  int GetValueSize() const { return FValueSize; }
  int GetByteOffset() const { return FByteOffset; }
  uint8_t GetBitShift() const { return FBitShift; }
  uint8_t GetByteCount() const { return FByteCount; }
  uint64_t GetBitMask() const { return FBitMask; }
  bool IsNumeric() const { return FNumeric; }
  bool HasValue() const { return FHasValue; }
  bool IsRational() const { return FRational; }
  bool InterpolatesTable() const { return FInterpolate; }
  bool IsMultiFrame() const { return FExtract == &TyvdChannel::ExtractMultiFrame; }
  double P(int Index) const { return FP[Index & 3]; }
  uint8_t ZeroPattern() const { return FZeroPattern; }
  const Bytes& DataBuffer() const { return FData; }
  uint32_t FillPosition() const { return FFill; }
  const uint8_t* MultiplexorMask() const { return FMuxMask; }
  const uint8_t* MultiplexorValue() const { return FMuxValue; }

  std::vector<float> TableInputs, TableOutputs;
  bool RationalBeforeTable = false;
  // Set by the kind before Configure.
  int32_t ByteOffsetOverride = -1;
  uint16_t AlternativeHandle = 0;
  bool MultiFrame = false;
  uint8_t FrameLength = 8;         // CAN monitor: frame length in bytes
  uint8_t FrameDataLength = 8;     // 7 for modules that send 7-byte frames
  uint8_t CoreValueByteCount = 0;  // the core item's value byte count
  int32_t RawPosition = -1;

 protected:
  using Extractor = bool (TyvdChannel::*)(Bytes&) const;
  using Getter = bool (TyvdChannel::*)(Bytes&) const;
  using Decoder = bool (TyvdChannel::*)(const Bytes&, double&) const;
  using Conversion = double (TyvdChannel::*)(double) const;

  bool ExtractSingleFrame(Bytes& Value) const;
  bool ExtractMultiFrame(Bytes& Value) const;
  bool ReadPidBytes(Bytes& Value) const;
  bool ReadItemBytes(Bytes& Value) const;
  bool ReadCheckedItemBytes(Bytes& Value) const;
  bool ReadMonitorBits(Bytes& Value) const;
  bool ReadTransportBits(Bytes& Value) const;
  bool ReadLongFrameBits(Bytes& Value) const;
  bool CopyDataBytes(Bytes& Value) const;
  bool MonitorBitsOf(const uint8_t* Buffer, size_t Size, Bytes& Value) const;
  // The value's bits of the buffer as a word (what MonitorBitsOf gives as bytes).
  bool MonitorWord(const uint8_t* Buffer, size_t Size, uint64_t& Word) const {
    if (FByteCount == 0 || FByteCount > 8 || FValueSize <= 0 || FValueSize > 8 || FByteOffset < 0 ||
        static_cast<size_t>(FByteOffset) + FByteCount > Size)
      return false;
    uint64_t w;
    if (Size == 8) {
      // A whole frame: one load, the value's bytes cut from it.
      std::memcpy(&w, Buffer, 8);
      w = (w >> (8 * FByteOffset)) & yvdbits::LowBits(8 * FByteCount);
    } else {
      w = yvdbits::WordOf(Buffer + FByteOffset, FByteCount);
    }
    if (!FByteOrder) w = yvdbits::ReverseLow(w, FByteCount);
    Word = (w >> FBitShift) & FBitMask;
    return true;
  }
  // A monitor value of Size bytes (1..8) held in the low bytes of Word.
  bool DecodeMonitorWord(uint64_t w, size_t size, double& Raw) const {
    switch (FMonitorValueType) {
      case 1:
        Raw = static_cast<double>(static_cast<int64_t>(w));
        break;
      case 2: {
        const unsigned top = static_cast<unsigned>(size - 1) * 8;
        if ((w >> top) & FSignBit) {
          w |= uint64_t{FSignExtension} << top;
          if (size < 8) w |= ~uint64_t{0} << (8 * size);
        }
        Raw = static_cast<double>(static_cast<int64_t>(w));
        break;
      }
      case 3:
        if (FBitLength == 32) {
          const auto low = static_cast<uint32_t>(w);
          float f;
          std::memcpy(&f, &low, 4);
          Raw = f;
        } else if (FBitLength == 64) {
          std::memcpy(&Raw, &w, 8);
        } else {
          return false;
        }
        break;
      default:
        return false;
    }
    return std::isfinite(Raw);
  }
  // ValueOfFrame of anything but monitor bits: the frame into the buffer, then the getters.
  bool ValueOfLoadedFrame(const uint8_t* Frame, double& Physical);

  bool DecodeInteger(const Bytes& Value, double& Raw) const;
  bool DecodeFloat(const Bytes& Value, double& Raw) const;
  bool DecodeMonitorValue(const Bytes& Value, double& Raw) const;
  bool MaskAndShift(const Bytes& Value, uint64_t& Word) const;

  double EvaluateRational(double X) const;
  double EvaluateRoundedRational(double X) const;
  double TableLookup(double X) const;

  // The data buffer; at least the frame data length long.
  void SizeDataBuffer(size_t Size);

  TYVDReader* FReader;
  Extractor FExtract = &TyvdChannel::ExtractSingleFrame;
  Getter FGetter = nullptr;
  Decoder FDecoder = nullptr;
  Conversion FConversion = &TyvdChannel::EvaluateRational;
  bool FNumeric = true, FHasValue = true;
  uint8_t FStartBit = 0, FBitLength = 0, FBitFieldMask = 255;
  uint32_t FValueMask = 0xFFFFFFFFu;
  uint8_t FSignBit = 0, FSignExtension = 0, FLeftShift = 0, FRightShift = 0;
  bool FApplyMask = false;
  uint8_t FMultiplex = 0;
  uint8_t FMuxMask[8]{}, FMuxValue[8]{};
  bool FMuxFits = true;
  uint8_t FZeroPattern = 0;
  double FP1P3, FP1P4, FP2P3, FP2P4, FMinusP4P3;
  uint8_t FItemType = 0, FDataType = 0, FMonitorValueType = 0;
  bool FByteOrder = false;
  int32_t FByteOffset = 0;
  int32_t FValueSize = 0;
  bool FInterpolate = false;
  bool FRational = true;
  double FP[4] = {0, 0, 0, 0};
  uint8_t FBitShift = 0;
  uint64_t FBitMask = 0;
  uint8_t FByteCount = 0;
  Bytes FData = Bytes(8, 0);
  uint32_t FFill = 0;
  // Payload of a long or transported CAN-monitor message (a long frame's is copied out of the
  // data buffer on each read).
  mutable Bytes FPayload;
  // CAN-monitor transport flags, set by the kind before Configure.
  bool FTransport = false, FLongFrame = false;
};

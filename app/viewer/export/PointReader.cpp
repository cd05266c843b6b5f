#include "viewer/export/PointReader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "vcl/SysUtils.h"
#include "viewer/export/YddSignalSet.h"
#include "viewer/formats/MDFBlocks.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/formats/OrvathPIN.h"
#include "viewer/recording/CUnitDVFileManipulator.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDSignal.h"

namespace {

constexpr double kPointNaN = std::numeric_limits<double>::quiet_NaN();
inline bool HasTime(double T) { return !std::isnan(T); }

}  // namespace

TdvSampleOptions::TdvSampleOptions()
    : StartTime(kPointNaN), EndTime(kPointNaN), RowTime(kPointNaN) {}

namespace {

// Significant digits of a plain decimal text.
int SignificantDigits(const char* First, const char* Last) {
  int n = 0;
  bool leading = true;
  for (const char* p = First; p < Last; ++p) {
    if (*p < '0' || *p > '9') continue;
    if (leading && *p == '0') continue;
    leading = false;
    ++n;
  }
  return n;
}

// FloatToStr's own rounding for plain notation: the value's first 18 significant digits,
// rounded half up to 15, trailing zeros dropped. False when the text would need an exponent.
bool AppendRounded15(std::string& Out, double Value) {
  char buf[40];
  const auto r =
      std::to_chars(buf, buf + sizeof buf, std::fabs(Value), std::chars_format::scientific, 17);
  char d[20];
  int n = 0;
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') d[n++] = *p;
  if (n < 16 || p >= r.ptr) return false;
  int exp10 = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exp10);
  int e = exp10 + 1;  // digits before the point
  if (d[15] >= '5') {
    int i = 14;
    while (i >= 0 && d[i] == '9') d[i--] = '0';
    if (i >= 0) {
      ++d[i];
    } else {
      d[0] = '1';
      for (int k = 1; k < 15; ++k) d[k] = '0';
      ++e;
    }
  }
  n = 15;
  while (n > 1 && d[n - 1] == '0') --n;
  if (e <= -4 || e > 15) return false;
  char out[48];
  int k = 0;
  if (Value < 0) out[k++] = '-';
  if (e <= 0) {
    out[k++] = '0';
    out[k++] = '.';
    for (int z = 0; z < -e; ++z) out[k++] = '0';
    for (int z = 0; z < n; ++z) out[k++] = d[z];
  } else {
    for (int z = 0; z < e; ++z) out[k++] = z < n ? d[z] : '0';
    if (n > e) {
      out[k++] = '.';
      for (int z = e; z < n; ++z) out[k++] = d[z];
    }
  }
  Out.append(out, static_cast<size_t>(k));
  return true;
}

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A (positive) rounded to K decimals, half up, when that is certain from its double product:
// A * 10^K lies below 10^15, so the product is off by less than 0.07 and only a fraction near
// one half leaves the rounding open (false).
bool RoundedDecimal(double A, int K, uint64_t& M) {
  const double scaled = A * kPow10[K];
  // Positive and below 10^16: the signed integer conversion is the floor, in one instruction.
  const auto whole = static_cast<int64_t>(scaled);
  const double frac = scaled - static_cast<double>(whole);
  if (std::fabs(frac - 0.5) < 0.1) return false;
  M = static_cast<uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
  return true;
}

// M with D decimals (its point D digits from the right), zeros padded to Width decimals,
// written at P; returns the end.
char* PutDecimal(char* P, bool Negative, uint64_t M, int D, int Width) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[24];  // from the right
  int n = 0;
  while (M >= 100) {
    const auto r = static_cast<unsigned>(M % 100);
    M /= 100;
    digits[n++] = kPairs[2 * r + 1];
    digits[n++] = kPairs[2 * r];
  }
  if (M >= 10) {
    digits[n++] = kPairs[2 * M + 1];
    digits[n++] = kPairs[2 * M];
  } else {
    digits[n++] = static_cast<char>('0' + M);
  }
  if (Negative) *P++ = '-';
  if (n <= D) {
    *P++ = '0';
    *P++ = '.';
    for (int z = 0; z < D - n; ++z) *P++ = '0';
    while (n > 0) *P++ = digits[--n];
  } else {
    while (n > D) *P++ = digits[--n];
    if (D > 0 || Width > 0) *P++ = '.';
    while (n > 0) *P++ = digits[--n];
  }
  for (int z = D; z < Width; ++z) *P++ = '0';
  return P;
}

// The 8 decimal digits of V (below 10^8) as byte values 0-9, the first in the lowest byte:
// computed in one register, four lanes at a time, with no division.
inline uint64_t EightDigits(uint32_t V) {
  uint64_t y = (V / 10000) | (static_cast<uint64_t>(V % 10000) << 32);
  uint64_t z = ((y * 10486) >> 20) & 0x0000007F0000007Full;  // / 100 below 10^4
  y = z | ((y - 100 * z) << 16);
  z = ((y * 103) >> 10) & 0x000F000F000F000Full;  // / 10 below 100
  return z | ((y - 10 * z) << 8);
}

// FloatToStr's text of V at P (room for 48 characters); returns the end.
char* PutViewerNumber(char* P, double Value) {
  // Fast path for plain notation (1e-4 <= |v| < 1e15): FloatToStr's text is the value rounded
  // to 15 significant digits without trailing zeros; the digits come from one product unless
  // the rounding is close. When the shortest text that reads back as the value has at most 15
  // significant digits, rounding the value to 15 digits gives exactly that text, since the
  // value lies within half a unit of its last bit of it, far from any rounding boundary at the
  // 15th digit. Other values, zero and values that are not finite take the general routine.
  const double a = std::fabs(Value);
  if (a >= 1e-4 && a < 1e15) {
    int e = 1;  // digits before the point (0 or less below 1)
    if (a >= 1) {
      while (e < 15 && a >= kPow10[e]) ++e;
    } else {
      e = 0;
      while (a * kPow10[1 - e] < 1) --e;
    }
    int k = 15 - e;
    uint64_t m;
    if (RoundedDecimal(a, k, m)) {
      // m has 15 digits, or 16 when the rounding made a new one.
      if (m >= 1000000000000000ull) {
        m /= 10;
        --k;
      }
      if (k >= 0) {
        // The 15 digits, the first in the lowest byte, and the last one other than 0.
        const uint64_t hi = EightDigits(static_cast<uint32_t>(m / 100000000ull));  // 0 + 7
        const auto low8 = static_cast<uint32_t>(m % 100000000ull);
        const uint64_t lo = low8 != 0 ? EightDigits(low8) : 0;  // short values end in 8 zeros
        const int last = lo != 0 ? 14 - std::countl_zero(lo) / 8 : 6 - std::countl_zero(hi) / 8;
        using u128 = unsigned __int128;
        const u128 digits =
            ((hi >> 8) | (static_cast<u128>(lo) << 56)) |
            (static_cast<u128>(0x3030303030303030ull) << 64 | 0x3030303030303030ull);
        const int whole = 15 - k;  // digits before the point; 0 or less below 1
        if (Value < 0) *P++ = '-';
        if (whole > 0) {
          std::memcpy(P, &digits, 16);
          if (last < whole) return P + whole;
          P[whole] = '.';
          const u128 fraction = digits >> (8 * whole);
          std::memcpy(P + whole + 1, &fraction, 16);
          return P + last + 2;
        }
        std::memcpy(P, "0.000000", 8);
        std::memcpy(P + 2 - whole, &digits, 16);
        return P + 2 - whole + last + 1;
      }
    }
    const auto r = std::to_chars(P, P + 40, Value, std::chars_format::fixed);
    if (r.ec == std::errc() && SignificantDigits(P, r.ptr) <= 15) return r.ptr;
    std::string text;
    if (AppendRounded15(text, Value)) {
      std::memcpy(P, text.data(), text.size());
      return P + text.size();
    }
  }
  const std::string text = vcl::FloatToStr(Value, GetDvUtils()->FormatSettings);
  const size_t n = std::min<size_t>(text.size(), 40);
  std::memcpy(P, text.data(), n);
  return P + n;
}

// FormatFloat(Format)'s text of V with Decimals decimals at P (room for 48 characters).
char* PutFixedNumber(char* P, double Value, int Decimals, const char* Format) {
  // Fast path as above: a value whose shortest text has at most Decimals decimals is that text,
  // zero padded, while its last bit is finer than the last decimal (below 10^(15 - Decimals));
  // everything else takes FormatFloat.
  static constexpr double kLimits[] = {1e15, 1e14, 1e13, 1e12, 1e11, 1e10, 1e9, 1e8, 1e7, 1e6};
  if (Value > 0 && Decimals >= 0 && Decimals <= 9 && Value < kLimits[Decimals]) {
    uint64_t m;
    if (RoundedDecimal(Value, Decimals, m)) return PutDecimal(P, false, m, Decimals, Decimals);
    const auto r = std::to_chars(P, P + 40, Value, std::chars_format::fixed);
    if (r.ec == std::errc()) {
      const char* dot = std::find(P, r.ptr, '.');
      const int decimals = dot == r.ptr ? 0 : static_cast<int>(r.ptr - dot - 1);
      if (decimals <= Decimals) {
        char* q = r.ptr;
        if (Decimals > 0) {
          if (dot == r.ptr) *q++ = '.';
          for (int z = decimals; z < Decimals; ++z) *q++ = '0';
        }
        return q;
      }
    }
  }
  const std::string text = vcl::FormatFloat(Format, Value, GetDvUtils()->FormatSettings);
  const size_t n = std::min<size_t>(text.size(), 40);
  std::memcpy(P, text.data(), n);
  return P + n;
}

}  // namespace

void AppendViewerNumber(std::string& Out, double Value) {
  char buf[48];
  Out.append(buf, PutViewerNumber(buf, Value));
}

void AppendFixedNumber(std::string& Out, double Value, int Decimals, const char* Format) {
  char buf[48];
  Out.append(buf, PutFixedNumber(buf, Value, Decimals, Format));
}

// ================================================================ TPointItem

TPointItem::TPointItem(TdvPointReader* AReader, int /*Tab*/, vcl::TObject* Signal)
    : Reader(AReader) {
  P.T = C.T = N.T = kPointNaN;
  bool textSignal = false;
  if (Signal != nullptr && dynamic_cast<TyddRoot*>(Signal) != nullptr) {
    auto* root = static_cast<TyddRoot*>(Signal);
    // The root's signal tells whether its raw values are text.
    if (IsMdfSignal(root->Signal))
      textSignal = static_cast<TmdfCN*>(root->Signal)->DataType == 8;
    else if (IsYvdSignal(root->Signal))
      textSignal = static_cast<TyvdSignal*>(root->Signal)->GetDataType() == 2;
    else if (IsPinSignal(root->Signal))  // a file channel or a live one: both are PIN cores
      textSignal = static_cast<TPinCore*>(root->Signal)->DataType == 2;
    textSignal = textSignal || root->IsText;
    IsHold = root->Hold;
    if (root->SourceFile != nullptr) {
      Signal = root->SourceFile;
    } else {
      Signal = root->Signal;
    }
    if (Signal == root->SourceFile) {
      FCache = root->SourceFile;
      Kind = pikCache;
      IsGps = FCache->IsGpsPosition || root->IsGps;
      IsRaw = FCache->IsRawBytes;
      ValueSize = IsGps ? 8 : (FCache->ValueSize == 0 ? 8 : FCache->ValueSize);
      IsText = textSignal;
    } else {
      IsHold = false;
    }
  } else if (Signal != nullptr && dynamic_cast<TdvCacheFileProcessor*>(Signal) != nullptr) {
    FCache = static_cast<TdvCacheFileProcessor*>(Signal);
    Kind = pikCache;
    IsGps = FCache->IsGpsPosition;
    IsRaw = FCache->IsRawBytes;
    ValueSize = IsGps ? 8 : (FCache->ValueSize == 0 ? 8 : FCache->ValueSize);
  }
  Source = Signal;
  if (Kind == pikNone) {
    if (IsMdfSignal(Signal)) {
      FMdf = static_cast<TmdfCN*>(Signal);
      Kind = pikMdf;
      IsGps = FMdf->Name == "Lunvar GPS" || FMdf->ChannelType == 2;
      IsRaw = FMdf->DataType == 8 || FMdf->DataType == 9;
      IsText = FMdf->DataType == 8;
      if (IsRaw) ValueSize = FMdf->ByteCount > 0 ? FMdf->ByteCount : 1;
      if (IsGps) ValueSize = 8;
    } else if (auto* pin = dynamic_cast<TPinChannel*>(Signal)) {
      // Only a channel of a file reads records; a live channel stays without a source.
      FPin = pin;
      Kind = pikPin;
      IsRaw = FPin->DataType == 1 || FPin->DataType == 2;
      IsText = FPin->DataType == 2;
      if (IsRaw) ValueSize = FPin->RawSize > 0 ? FPin->RawSize : 1;
    }
    // YVD signals reach the exports as point-cache files; a signal of another kind stays
    // without a source.
  }
  if (IsRaw || IsGps || Reader->BytesOutput) FWork.assign(static_cast<size_t>(ValueSize), 0);
  Prime();
}

TPointItem::~TPointItem() = default;

bool TPointItem::HasCurrent() const { return HasTime(C.T); }

void TPointItem::Prime() {
  switch (Kind) {
    case pikMdf:
      PointCount = FMdf->Group != nullptr ? FMdf->Group->RecordCount : 0;
      FRecord = 0;
      FMdfAt = FMdfFill = 0;
      break;
    case pikPin:
      PointCount = FPin->RecordCount;
      FPin->BeginRead();
      break;
    case pikCache:
      FCache->Rewind();
      FBlockAt = FBlockFill = 0;
      PointCount = FCache->GetFileSize() > 0 ? FCache->GetFileSize() / (8 + ValueSize) : 0;
      break;
    default:
      Exhausted = true;
      return;
  }
  if (PointCount == 0) Exhausted = true;
  if (!Exhausted) {
    Advance();
    Advance();
  }
  PointsRead = 1;
}

bool TPointItem::ReadSource(TPoint& Into) {
  Into.T = kPointNaN;
  const bool bytes = IsRaw || IsGps;
  try {
    switch (Kind) {
      case pikMdf: {
        if (FRecord >= PointCount) return false;
        if (!bytes) {
          if (FMdfAt >= FMdfFill) {
            constexpr uint32_t kBlockRecords = 1024;
            const uint32_t want =
                std::min<uint32_t>(kBlockRecords, static_cast<uint32_t>(PointCount) - FRecord);
            FMdfTimes.resize(kBlockRecords);
            FMdfValues.resize(kBlockRecords);
            FMdfAt = 0;
            FMdfFill = 0;
            FMdfFill = Reader->GroupBlock(this, want);
            if (FMdfFill == 0) return false;
          }
          Into.T = FMdfTimes[FMdfAt];
          Into.V = FMdfValues[FMdfAt];
          ++FMdfAt;
          ++FRecord;
          return true;
        }
        double t = 0;
        if (!Reader->GroupTime(FMdf->Group, FRecord, t) || !FMdf->SeekRecord(FRecord)) return false;
        if (bytes) {
          std::string raw;
          if (IsRaw) {
            if (!FMdf->ReadRawBytes(raw)) return false;
          } else {
            if (!FMdf->ReadValue(true)) return false;
            const auto u = static_cast<uint64_t>(FMdf->CurrentValue);
            raw.assign(reinterpret_cast<const char*>(&u), 8);
          }
          Into.B.assign(static_cast<size_t>(ValueSize), 0);
          std::memcpy(Into.B.data(), raw.data(), std::min(raw.size(), Into.B.size()));
        } else {
          if (!FMdf->ReadValue(false)) return false;
          Into.V = static_cast<double>(FMdf->CurrentValue);
        }
        ++FRecord;
        Into.T = t;
        return true;
      }
      case pikPin: {
        double t = 0;
        if (bytes) {
          const uint8_t* raw = nullptr;
          if (!FPin->ReadNextRaw(t, raw) || raw == nullptr) return false;
          Into.B.assign(raw, raw + ValueSize);
        } else {
          double v = 0;
          if (!FPin->ReadNextValue(t, v)) return false;
          Into.V = v;
        }
        Into.T = t;
        return true;
      }
      case pikCache: {
        double t;
        if (bytes) {
          if (FCache->Read(&t, 8) != 8) return false;
          Into.B.resize(static_cast<size_t>(ValueSize));
          if (FCache->Read(Into.B.data(), ValueSize) != ValueSize) return false;
        } else {
          if (FBlockAt + 16 > FBlockFill) {
            constexpr int32_t kBlockRecords = 1024;
            FBlock.resize(16 * kBlockRecords);
            const int32_t n = FCache->Read(FBlock.data(), 16 * kBlockRecords);
            FBlockAt = 0;
            FBlockFill = n > 0 ? static_cast<size_t>(n) / 16 * 16 : 0;
            if (FBlockFill == 0) return false;
          }
          std::memcpy(&t, FBlock.data() + FBlockAt, 8);
          std::memcpy(&Into.V, FBlock.data() + FBlockAt + 8, 8);
          FBlockAt += 16;
        }
        Into.T = t;
        return true;
      }
      default:
        return false;
    }
  } catch (...) {
    // A source that cannot be read further ends the item.
    return false;
  }
}

bool TPointItem::Advance() {
  if (Exhausted) {
    if (HasTime(C.T)) {
      std::swap(P, C);
      C.T = N.T = kPointNaN;
    }
    return false;
  }
  // The window moves by one point; byte values move with it only for the items that have them.
  P.T = C.T;
  P.V = C.V;
  C.T = N.T;
  C.V = N.V;
  if (IsRaw || IsGps) {
    P.B.swap(C.B);
    C.B.swap(N.B);
  }
  if (!ReadSource(N)) {
    N.T = kPointNaN;
    Exhausted = true;
  } else {
    ++PointsRead;
  }
  return true;
}

void TPointItem::ComputeProgress() { Progress = ProgressAhead(0); }

double TPointItem::ProgressAhead(uint32_t Ahead) const {
  double p = 1;
  switch (Kind) {
    case pikMdf:
      p = PointCount > 0 ? static_cast<double>(FRecord + Ahead) / static_cast<double>(PointCount)
                         : 1;
      break;
    case pikPin:
      p = FPin->GetReadProgress();
      break;
    case pikCache:
      // The records read ahead in the block do not count yet.
      p = FCache->GetFileSize() > 0
              ? static_cast<double>(
                    FCache->GetPosition() -
                    static_cast<int64_t>(FBlockFill - FBlockAt - 16 * size_t{Ahead})) /
                    static_cast<double>(FCache->GetFileSize())
              : 1;
      break;
    default:
      break;
  }
  if (!(p >= 0)) p = 1;
  return p > 1 ? 1 : p;
}

const void* TPointItem::Take(const TPoint& From) {
  HasValue = true;
  if (IsRaw || IsGps) {
    std::memcpy(FWork.data(), From.B.data(), std::min(FWork.size(), From.B.size()));
    return FWork.data();
  }
  FValue = From.V;
  return &FValue;
}

const void* TPointItem::Line(const TPoint& A, const TPoint& B, double Time) {
  HasValue = true;
  FValue = LineValue(A.T, A.V, B.T, B.V, Time);
  return &FValue;
}

const void* TPointItem::NumericAt(double t) {
  HasValue = false;
  NotExhausted = false;
  const TdvSampleOptions& o = Reader->Options;
  const uint8_t method = o.ConversionMethod;
  while (HasTime(N.T) && t > C.T) Advance();
  if (!HasTime(C.T)) {
    Progress = 1;
    if (HasTime(P.T) && method == 1) return Take(P);
    return nullptr;
  }
  if (t > C.T && !HasTime(N.T)) {
    const void* r = nullptr;
    if (Reader->IsAlignEndActive() || PointCount == 1) {
      NotExhausted = true;
      if (method == 0)
        r = !HasTime(P.T) || P.T == C.T ? Take(C) : Line(P, C, t);
      else if (method == 1)
        r = Take(C);
    }
    Progress = 1;
    Advance();
    return r;
  }
  const void* r = nullptr;
  if (Reader->TimesEqual(t, C.T)) {
    Advance();
    r = Take(P);
  } else if (!HasTime(P.T)) {
    if (Reader->IsAlignStartActive()) {
      if (Reader->NextSampleFill == 1 || method == 1 || !HasTime(N.T) || C.T == N.T)
        r = Take(C);
      else
        r = Line(C, N, t);
    }
  } else if (o.ChangeSamplingRate) {
    if (method == 0)
      r = P.T == C.T ? Take(P) : Line(P, C, t);
    else if (method == 1)
      r = Take(P);
  }
  NotExhausted = HasTime(C.T);
  ComputeProgress();
  return r;
}

// The GPS, byte-array and hold slots: they walk the points like the numeric slot but never
// interpolate.
const void* TPointItem::HeldAt(double t) {
  HasValue = false;
  NotExhausted = false;
  const TdvSampleOptions& o = Reader->Options;
  const bool hold = IsHold && !IsRaw && !IsGps;
  const bool change = o.ChangeSamplingRate;
  while (HasTime(N.T) && t > C.T) Advance();
  if (!hold && !change) {
    // Values only at the item's own sample times.
    if (HasTime(C.T) && Reader->TimesEqual(t, C.T)) {
      Advance();
      NotExhausted = HasTime(C.T);
      ComputeProgress();
      return Take(P);
    }
    if (!HasTime(C.T) || (t > C.T && !HasTime(N.T))) {
      Progress = 1;
      if (HasTime(C.T)) Advance();
      return nullptr;
    }
    NotExhausted = HasTime(C.T);
    ComputeProgress();
    return nullptr;
  }
  if (!HasTime(C.T)) {
    Progress = 1;
    return HasTime(P.T) ? Take(P) : nullptr;
  }
  if (t > C.T && !HasTime(N.T)) {
    const void* r = Take(C);
    Progress = 1;
    Advance();
    return r;
  }
  const void* r = nullptr;
  if (Reader->TimesEqual(t, C.T)) {
    Advance();
    r = Take(P);
  } else if (HasTime(P.T)) {
    if (!hold || change) r = Take(P);
  } else if (Reader->IsAlignStartActive()) {
    r = Take(C);
  }
  if (r == nullptr && IsGps && HasTime(C.T) && Reader->NextSampleFill == 1) r = Take(C);
  NotExhausted = HasTime(C.T);
  ComputeProgress();
  return r;
}

const void* TPointItem::ValuePointerAt(double Time) {
  if (IsRaw || IsGps || (IsHold && Reader->Options.ConversionMethod != 2)) return HeldAt(Time);
  return NumericAt(Time);
}

uint32_t TPointItem::PointsInBlock() const {
  if (Exhausted || IsRaw || IsGps) return 0;
  if (Kind == pikMdf)
    return FRecord < PointCount
               ? static_cast<uint32_t>(std::min<int64_t>(FMdfFill - FMdfAt, PointCount - FRecord))
               : 0;
  if (Kind == pikCache)
    return FBlockFill > FBlockAt ? static_cast<uint32_t>((FBlockFill - FBlockAt) / 16) : 0;
  return 0;
}

const uint8_t* TPointItem::BlockTimes() const {
  if (PointsInBlock() == 0) return nullptr;
  return Kind == pikMdf ? reinterpret_cast<const uint8_t*>(FMdfTimes.data() + FMdfAt)
                        : FBlock.data() + FBlockAt;
}

const uint8_t* TPointItem::BlockValues() const {
  if (PointsInBlock() == 0) return nullptr;
  return Kind == pikMdf ? reinterpret_cast<const uint8_t*>(FMdfValues.data() + FMdfAt)
                        : FBlock.data() + FBlockAt + 8;
}

size_t TPointItem::BlockStride() const { return Kind == pikMdf ? 8 : 16; }

void TPointItem::AdvanceInBlock(uint32_t Count) {
  if (Count == 0) return;
  const uint8_t* times = BlockTimes();
  const uint8_t* values = BlockValues();
  const size_t stride = BlockStride();
  const TPoint c = {C.T, C.V, {}}, n = {N.T, N.V, {}};
  const auto at = [&](uint32_t H, double& T, double& V) {
    if (H == 0) {
      T = c.T, V = c.V;
    } else if (H == 1) {
      T = n.T, V = n.V;
    } else {
      std::memcpy(&T, times + (H - 2) * stride, 8);
      std::memcpy(&V, values + (H - 2) * stride, 8);
    }
  };
  at(Count - 1, P.T, P.V);
  at(Count, C.T, C.V);
  at(Count + 1, N.T, N.V);
  if (Kind == pikMdf) {
    FMdfAt += Count;
    FRecord += Count;
  } else {
    FBlockAt += 16 * static_cast<size_t>(Count);
  }
  PointsRead += Count;
}

const void* TPointItem::TakeCurrent() {
  if (!HasTime(C.T)) return nullptr;
  const void* r = Take(C);
  if (Reader->BytesOutput && !IsRaw && !IsGps) {
    std::memcpy(FWork.data(), &C.V, 8);
    r = FWork.data();
  }
  Advance();
  return r;
}

void TPointItem::AppendText(TCsvText& Out, const void* Value) const {
  if (IsGps) {
    if (Value != nullptr) {
      const auto* b = static_cast<const uint8_t*>(Value);
      uint64_t any = 0;
      std::memcpy(&any, b, 8);
      double lat = 0, lon = 0;
      if (any != 0 && TYVDReader::DecodeLatitude(b, lat) && TYVDReader::DecodeLongitude(b, lon)) {
        char* p = Out.Room(100);
        *p++ = ',';
        if (Reader->GpsColumnOrder == 0) {
          p = PutViewerNumber(p, lat);
          *p++ = ',';
          p = PutViewerNumber(p, lon);
        } else if (Reader->GpsColumnOrder == 1) {
          p = PutViewerNumber(p, lon);
          *p++ = ',';
          p = PutViewerNumber(p, lat);
        }
        Out.SetEnd(p);
        return;
      }
    }
    Out.Append(",,", 2);
    return;
  }
  if (Value == nullptr || !IsRaw) {
    char* p = Out.Room(50);
    *p++ = ',';
    if (Value != nullptr) p = PutViewerNumber(p, *static_cast<const double*>(Value));
    Out.SetEnd(p);
    return;
  }
  std::string text = TdvUtils::FormatBytes(Value, static_cast<size_t>(ValueSize), IsText);
  if (IsText) {
    // Text values: a comma would shift every later column, a quote or a line end the lines.
    for (char& c : text) {
      if (c == ',') c = '_';
      if (c == '"' || c == '\r' || c == '\n') c = ' ';
    }
    // Text is cut at its first zero byte (fixed-size fields are zero padded).
    const auto* b = static_cast<const uint8_t*>(Value);
    size_t len = 0;
    while (len < static_cast<size_t>(ValueSize) && b[len] != 0) ++len;
    text.resize(std::min(text.size(), len));
  }
  Out.Append(",", 1);
  Out.Append(text);
}

bool TPointItem::ValueTextAt(std::string& Field, double Time) {
  const void* v = ValuePointerAt(Time);
  TCsvText text;
  AppendText(text, v);
  Field.append(text.Data(), text.Size());
  return !NotExhausted;
}

// ================================================================ TdvPointReader

TdvPointReader::TdvPointReader() : StartDate(kPointNaN) { SetTimeCompare(1); }

TdvPointReader::~TdvPointReader() { Clear(); }

int TdvPointReader::AddItem(vcl::TObject* Signal, int Tab) {
  Items.push_back(std::make_unique<TPointItem>(this, Tab, Signal));
  return GetCount() - 1;
}

bool TdvPointReader::Delete(int Index) {
  if (Index < 0 || Index >= GetCount()) return false;
  Items.erase(Items.begin() + Index);
  return true;
}

void TdvPointReader::Clear() { Items.clear(); }

TPointItem* TdvPointReader::GetItem(int Index) const {
  return Index >= 0 && Index < GetCount() ? Items[static_cast<size_t>(Index)].get() : nullptr;
}

void TdvPointReader::SetTimeCompare(uint8_t Mode) {
  TimeCompareMode = Mode;
  if (Mode == 0) FExact = true;
  if (Mode == 1) FExact = false;
}

bool TdvPointReader::TimesEqualFormatted(double A, double B) const {
  const char* f = SecondsFormats[Options.TimeResolution < 3 ? Options.TimeResolution : 0];
  const vcl::TFormatSettings& fs = GetDvUtils()->FormatSettings;
  return vcl::FormatFloat(f, A, fs) == vcl::FormatFloat(f, B, fs);
}

double TdvPointReader::GetNextTime() const {
  double t = kPointNaN;
  for (auto& i : Items) {
    if (SkipGpsForRowTime && i->IsGps) continue;
    if (HasTime(i->C.T) && (!HasTime(t) || i->C.T < t)) t = i->C.T;
  }
  return t;
}

void TdvPointReader::PrepareRows() {
  const int tr = Options.TimeResolution < 3 ? Options.TimeResolution : 0;
  const double divisor = static_cast<double>(TicksPerSecond[static_cast<size_t>(tr)]);
  FRowIndex = 0;
  if (!ChannelSettings.empty()) {
    const double first = GetNextTime();
    for (size_t k = 0; k < ChannelSettings.size(); ++k) {
      TdvChannelSetting& c = ChannelSettings[k];
      if (c.ConversionMethod > 1) continue;
      if (c.PeriodCount != 0) c.Period = static_cast<double>(c.PeriodCount) / divisor;
      double start = 0;
      if (!IsAlignStartActive()) {
        const TPointItem* item = GetItem(static_cast<int>(k));
        start = first;
        if (item != nullptr && HasTime(item->C.T) && !(item->C.T < first)) start = item->C.T;
      }
      c.NextRowTime = start - c.Period;
      c.Start = start;
      c.Rows = 0;
    }
  } else if (Options.FixedRate) {
    Options.Period = static_cast<double>(Options.RatePeriodCount) / divisor;
    double start;
    if (IsAlignStartActive()) {
      start = HasTime(Options.StartTime) ? Options.StartTime : 0;
    } else {
      start = GetNextTime();
      if (HasTime(Options.StartTime) && Options.StartTime > start) start = Options.StartTime;
    }
    FRowStart = start;
    Options.RowTime = start - Options.Period;
  }
}

uint32_t TdvPointReader::GroupBlock(TPointItem* Item, uint32_t Count) {
  TmdfCG* group = Item->FMdf->Group;
  const uint32_t first = Item->FRecord;
  TGroupBlock* block = nullptr;
  for (auto& b : FGroupBlocks)
    if (b.Group == group) block = &b;
  if (block == nullptr) {
    block = &FGroupBlocks.emplace_back();
    block->Group = group;
  }
  const auto member = [&] {
    return static_cast<size_t>(std::find(block->Items.begin(), block->Items.end(), Item) -
                               block->Items.begin());
  };
  size_t at = member();
  if (block->First != first || block->Count != Count || at == block->Items.size() ||
      block->Taken[at]) {
    block->Count = 0;
    // (An item being made is not in Items yet.)
    block->Items.assign(1, Item);
    for (auto& i : Items) {
      TPointItem* it = i.get();
      if (it != Item && (it->Kind == pikMdf && !it->IsRaw && !it->IsGps && !it->Exhausted &&
                         it->FMdf->Group == group && it->FRecord == first &&
                         it->FMdfAt >= it->FMdfFill && it->PointCount == Item->PointCount))
        block->Items.push_back(it);
    }
    const size_t m = block->Items.size();
    block->TimeValues.resize(Count);
    block->Values.resize(m * Count);
    block->Counts.assign(m, 0);
    block->Taken.assign(m, 0);
    std::vector<uint8_t> open(m, 1);
    const int64_t window =
        Item->FMdf->Root != nullptr ? static_cast<int64_t>(Item->FMdf->Root->Cache.size()) : 0;
    const int64_t stride = std::max<int64_t>(group->Stride, 1);
    const auto span = static_cast<uint32_t>(
        std::clamp<int64_t>(window / stride, 16, std::max<uint32_t>(Count, 16)));
    uint32_t times = 0;
    while (times < Count) {
      const uint32_t ask = std::min(span, Count - times);
      const uint32_t got =
          group->ReadTimesOfRecords(first + times, ask, block->TimeValues.data() + times);
      for (size_t k = 0; k < m && got > 0; ++k) {
        if (!open[k]) continue;
        uint32_t v = 0;
        try {
          v = block->Items[k]->FMdf->ReadValues(first + times, got,
                                                block->Values.data() + k * Count + times);
        } catch (...) {
          // A channel that cannot be read ends its item where its block starts.
          block->Counts[k] = 0;
          v = 0;
        }
        if (block->Counts[k] == times) block->Counts[k] += v;
        if (v < got) open[k] = 0;
      }
      times += got;
      if (got < ask) break;
    }
    block->Times = times;
    block->First = first;
    block->Count = Count;
    at = member();
  }
  block->Taken[at] = 1;
  const uint32_t n = std::min(block->Times, block->Counts[at]);
  std::copy_n(block->TimeValues.data(), n, Item->FMdfTimes.data());
  std::copy_n(block->Values.data() + at * Count, n, Item->FMdfValues.data());
  return n;
}

bool TdvPointReader::GroupTime(TmdfCG* Group, uint32_t Record, double& Time) {
  // The items of one channel group read the same records: the time is read once per record.
  for (auto& g : FGroupTimes)
    if (g.Group == Group) {
      if (g.Record != Record) {
        if (!Group->ReadTimeOfRecord(Record, g.Time)) return false;
        g.Record = Record;
      }
      Time = g.Time;
      return true;
    }
  TGroupTime g{Group, Record, 0};
  if (!Group->ReadTimeOfRecord(Record, g.Time)) return false;
  FGroupTimes.push_back(g);
  Time = g.Time;
  return true;
}

double TdvPointReader::RowAt(double Start, int64_t Index, double Period) const {
  // In ticks of the precision, divided once: 0.1 s + 2 x 100 ms is exactly 0.3 s.
  const int tr = Options.TimeResolution < 3 ? Options.TimeResolution : 0;
  const double divisor = static_cast<double>(TicksPerSecond[static_cast<size_t>(tr)]);
  return (Start * divisor + static_cast<double>(Index) * std::round(Period * divisor)) / divisor;
}

bool TdvPointReader::ReadNextRow(TValueList& Values, double& Progress) {
  Values.assign(Items.size(), nullptr);
  bool end = true;
  if (!ChannelSettings.empty()) {
    const int tr = Options.TimeResolution < 3 ? Options.TimeResolution : 0;
    const double tolerance = ResolutionTolerances[static_cast<size_t>(tr)];
    const size_t n = std::min(ChannelSettings.size(), Items.size());
    std::vector<double>& proposal = FProposal;
    proposal.assign(n, kPointNaN);
    double row = kPointNaN;
    for (size_t k = 0; k < n; ++k) {
      const TdvChannelSetting& c = ChannelSettings[k];
      proposal[k] = c.ConversionMethod <= 1 ? RowAt(c.Start, c.Rows, c.Period) : Items[k]->C.T;
      if (HasTime(proposal[k]) && (!HasTime(row) || proposal[k] < row)) row = proposal[k];
    }
    Options.RowTime = row;
    if (!HasTime(row) || (HasTime(Options.EndTime) && row > Options.EndTime)) return true;
    const uint8_t saved = Options.ConversionMethod;
    Progress = 0;
    for (size_t k = 0; k < n; ++k) {
      if (!HasTime(proposal[k]) || proposal[k] > row + tolerance) continue;
      TdvChannelSetting& c = ChannelSettings[k];
      TPointItem* item = Items[k].get();
      if (c.ConversionMethod <= 1) {
        Options.ConversionMethod = c.ConversionMethod;
        Values[k] = item->ValuePointerAt(row);
        if (item->NotExhausted) end = false;
        c.NextRowTime = row;
        ++c.Rows;
      } else {
        Values[k] = item->TakeCurrent();
        if (!item->Exhausted || item->HasCurrent()) end = false;
      }
      item->ComputeProgress();
    }
    for (auto& i : Items) Progress += i->Progress;
    Options.ConversionMethod = saved;
    return end;
  }
  double row;
  if (Options.FixedRate) {
    ++FRowIndex;
    // Counted from the start rather than summed, so the rows do not drift.
    row = RowAt(FRowStart, FRowIndex - 1, Options.Period);
  } else {
    row = GetNextTime();
  }
  Options.RowTime = row;
  if (!HasTime(row) || (HasTime(Options.EndTime) && row > Options.EndTime)) {
    Options.RowTime = kPointNaN;
    return true;
  }
  // Summed in a register: the caller's variable would be stored and loaded at every item.
  double progress = 0;
  for (size_t k = 0; k < Items.size(); ++k) {
    TPointItem* item = Items[k].get();
    Values[k] = item->ValuePointerAt(row);
    if (item->NotExhausted) end = false;
    progress += item->Progress;
  }
  Progress = progress;
  return end;
}

size_t TdvPointReader::ReadBlockRows(size_t MaxRows, double* Times, double* Values, uint8_t* Has,
                                     double* Progress) {
  // Rows at the items' own times only: each row is the earliest current point, the items at
  // it give that point and advance, the others give nothing (no interpolation or hold).
  const uint8_t method = Options.ConversionMethod;
  if (!ChannelSettings.empty() || Options.FixedRate || Options.ChangeSamplingRate || !FExact)
    return 0;
  const size_t n = Items.size();
  FLanes.clear();
  FLaneOf.assign(n, -1);
  FRowSources.resize(n);
  const auto same = [](double A, double B) {
    return std::bit_cast<uint64_t>(A) == std::bit_cast<uint64_t>(B);
  };
  for (size_t k = 0; k < n; ++k) {
    TPointItem* it = Items[k].get();
    if (it->IsRaw || it->IsGps || (it->IsHold && method != 2)) return 0;
    if (!HasTime(it->C.T)) {
      // Past its points: the same answer at every row.
      it->Progress = 1;
      continue;
    }
    int32_t lane = -1;
    if (it->Kind == pikMdf)
      for (size_t l = 0; l < FLanes.size() && lane < 0; ++l) {
        const TPointItem* f = FLanes[l].First;
        if (f->Kind == pikMdf && f->FMdf->Group == it->FMdf->Group && f->FRecord == it->FRecord &&
            same(f->C.T, it->C.T) && same(f->N.T, it->N.T))
          lane = static_cast<int32_t>(l);
      }
    const uint32_t left = it->PointsInBlock();
    if (lane < 0) {
      lane = static_cast<int32_t>(FLanes.size());
      TRowLane& l = FLanes.emplace_back();
      l.First = it;
      l.Times = it->BlockTimes();
      l.Stride = it->BlockStride();
      l.Left = left;
      l.T = it->C.T;
      l.NT = it->N.T;
      l.Progress = it->ProgressAhead(0);
    } else {
      FLanes[static_cast<size_t>(lane)].Left =
          std::min(FLanes[static_cast<size_t>(lane)].Left, left);
    }
    FLaneOf[k] = lane;
    FRowSources[k] = {it->BlockValues(), it->BlockStride(), it->C.V, it->N.V};
  }
  const auto load = [](const uint8_t* P) {
    double v;
    std::memcpy(&v, P, 8);
    return v;
  };
  const bool hasEnd = HasTime(Options.EndTime);
  size_t r = 0;
  for (; r < MaxRows; ++r) {
    double t = kPointNaN;
    for (const TRowLane& l : FLanes)
      if (!(l.T >= t)) t = l.T;  // (t starts as NaN)
    if (!HasTime(t) || (hasEnd && t > Options.EndTime)) break;
    bool fits = true;
    for (TRowLane& l : FLanes) {
      l.Hit = l.T == t;
      if (l.Hit) {
        // The item advances onto its next point, which must exist, and reads a new next one
        // from its block.
        if (l.Hits >= l.Left || !HasTime(l.NT)) fits = false;
        l.Progress = l.First->ProgressAhead(l.Hits + 1);
      }
    }
    if (!fits) break;
    Times[r] = t;
    double* v = Values + r * n;
    uint8_t* has = Has + r * n;
    double progress = 0;
    for (size_t k = 0; k < n; ++k) {
      const int32_t l = FLaneOf[k];
      if (l < 0) {
        const TPointItem* it = Items[k].get();
        const bool held = method == 1 && HasTime(it->P.T);
        has[k] = held;
        v[k] = held ? it->P.V : 0;
        progress += 1;
        continue;
      }
      const TRowLane& lane = FLanes[static_cast<size_t>(l)];
      if (lane.Hit) {
        const TRowSource& s = FRowSources[k];
        const uint32_t h = lane.Hits;
        has[k] = 1;
        v[k] = h == 0 ? s.C : h == 1 ? s.N : load(s.Values + (h - 2) * s.Stride);
      } else {
        has[k] = 0;
        v[k] = 0;
      }
      progress += lane.Progress;
    }
    Progress[r] = progress;
    for (TRowLane& l : FLanes) {
      l.Took = l.Hit;
      if (!l.Hit) continue;
      ++l.Hits;
      l.T = l.NT;
      l.NT = l.Hits - 1 < l.Left ? load(l.Times + (l.Hits - 1) * l.Stride) : kPointNaN;
    }
  }
  if (r == 0) {
    for (size_t k = 0; k < n; ++k)
      if (FLaneOf[k] >= 0) Items[k]->ComputeProgress();
    return 0;
  }
  // The items as the last row left them.
  Options.RowTime = Times[r - 1];
  for (size_t k = 0; k < n; ++k) {
    TPointItem* it = Items[k].get();
    const int32_t l = FLaneOf[k];
    if (l >= 0) {
      it->AdvanceInBlock(FLanes[static_cast<size_t>(l)].Hits);
      it->ComputeProgress();
    }
    it->NotExhausted = l >= 0;
    it->HasValue = l >= 0 ? FLanes[static_cast<size_t>(l)].Took : method == 1 && HasTime(it->P.T);
    if (it->HasValue) it->FValue = Values[(r - 1) * n + k];
  }
  return r;
}

bool TdvPointReader::ReadNextCsvLine(std::string& Line, double& Progress) {
  FLine.Clear();
  const bool end = AppendNextCsvLine(FLine, Progress);
  Line.assign(FLine.Data(), FLine.Size());
  return end;
}

bool TdvPointReader::AppendNextCsvLine(TCsvText& Out, double& Progress) {
  const bool end = ReadNextRow(FValues, Progress);
  const double row = Options.RowTime;
  if (!HasTime(row)) return true;
  if (HasTime(StartDate)) {
    Out.Append(vcl::FormatDateTime(DateTimeFormat, StartDate + row / 86400.0,
                                   GetDvUtils()->FormatSettings));
  } else {
    const int tr = Options.TimeResolution < 3 ? Options.TimeResolution : 0;
    Out.SetEnd(PutFixedNumber(Out.Room(50), row, ResolutionDigits[static_cast<size_t>(tr)],
                              SecondsFormats[static_cast<size_t>(tr)]));
  }
  for (size_t k = 0; k < Items.size(); ++k) Items[k]->AppendText(Out, FValues[k]);
  return end;
}

namespace {

// Rows of numbers read and not yet turned into text: times, then per row each item's value
// and whether it has one; the text made of them, and their place in the output.
struct TCsvRowBlock {
  std::vector<double> Times, Values, Progress;
  std::vector<uint8_t> Has;
  size_t Rows = 0;
  uint64_t Seq = 0;
  TCsvText Text;
};

}  // namespace

bool TdvPointReader::WriteCsvLines(const std::function<bool(const char*, size_t)>& Sink,
                                   const std::function<void(double)>& OnRow) {
  constexpr size_t kChunk = 327680;  // text handed to Sink at once
  bool numbers = !HasTime(StartDate);
  for (auto& i : Items) numbers = numbers && !i->IsRaw && !i->IsGps;
  if (!numbers) {
    TCsvText text;
    text.Room(kChunk + 4096);
    bool ok = true;
    for (bool end = false; ok && !end;) {
      double p = 0;
      const size_t before = text.Size();
      end = AppendNextCsvLine(text, p);
      if (text.Size() == before) continue;
      text.Append("\r\n", 2);
      if (text.Size() >= kChunk) {
        ok = Sink(text.Data(), text.Size());
        text.Clear();
      }
      OnRow(p);
    }
    return ok && (text.Size() == 0 || Sink(text.Data(), text.Size()));
  }
  // Rows of numbers: this thread reads them into blocks, writers turn the blocks into text
  // side by side and hand the texts to Sink in the blocks' order.
  const size_t items = Items.size();
  const size_t perBlock = std::max<size_t>(256, 32768 / std::max<size_t>(items, 1));
  const unsigned cores = TdvUtils::UsableCores();
  const size_t writerCount = cores >= 6 ? 3 : cores >= 4 ? 2 : 1;
  std::vector<TCsvRowBlock> blocks(2 * writerCount + 2);
  std::mutex lock;
  std::condition_variable filled, freed;  // full blocks for the writers, free ones for the reader
  // Blocks go free -> full (rows read) -> ready (text made) -> free (text handed to Sink).
  std::deque<TCsvRowBlock*> full, free;
  std::vector<TCsvRowBlock*> ready;
  bool sinking = false;  // a writer hands the ready texts over, in order
  for (auto& b : blocks) {
    b.Times.resize(perBlock);
    b.Progress.resize(perBlock);
    b.Values.resize(perBlock * items);
    b.Has.resize(perBlock * items);
    free.push_back(&b);
  }
  bool done = false;
  uint64_t nextSeq = 0, nextSink = 0;
  std::atomic<bool> failed{false};
  const auto fail = [&] {
    failed = true;
    std::lock_guard<std::mutex> l(lock);
    freed.notify_all();
  };
  const int tr = Options.TimeResolution < 3 ? Options.TimeResolution : 0;
  const int digits = ResolutionDigits[static_cast<size_t>(tr)];
  const char* const format = SecondsFormats[static_cast<size_t>(tr)];
  const auto write = [&] {
    for (;;) {
      TCsvRowBlock* b;
      {
        std::unique_lock<std::mutex> l(lock);
        filled.wait(l, [&] { return !full.empty() || done; });
        if (full.empty()) break;
        b = full.front();
        full.pop_front();
      }
      // After a failure the blocks still go back, unwritten.
      TCsvText& text = b->Text;
      text.Clear();
      try {
        for (size_t r = 0; r < b->Rows && !failed; ++r) {
          char* p = text.Room(64 + 50 * items);
          p = PutFixedNumber(p, b->Times[r], digits, format);
          const double* v = b->Values.data() + r * items;
          const uint8_t* has = b->Has.data() + r * items;
          for (size_t k = 0; k < items; ++k) {
            *p++ = ',';
            if (has[k]) p = PutViewerNumber(p, v[k]);
          }
          *p++ = '\r';
          *p++ = '\n';
          text.SetEnd(p);
        }
      } catch (...) {
        // Nothing may leave the thread: the lines end here as after a failed write.
        fail();
      }
      // The writer that finds the next text in order ready hands it and those after it over;
      // the others go on to the next block rather than wait for their turn.
      std::unique_lock<std::mutex> l(lock);
      ready.push_back(b);
      if (sinking) continue;
      sinking = true;
      for (;;) {
        const auto next = std::find_if(ready.begin(), ready.end(),
                                       [&](const TCsvRowBlock* R) { return R->Seq == nextSink; });
        if (next == ready.end()) break;
        TCsvRowBlock* r = *next;
        ready.erase(next);
        l.unlock();
        try {
          if (!failed && r->Text.Size() > 0 && !Sink(r->Text.Data(), r->Text.Size())) failed = true;
        } catch (...) {
          failed = true;
        }
        l.lock();
        ++nextSink;
        free.push_back(r);
        freed.notify_one();
      }
      sinking = false;
    }
  };
  std::vector<std::thread> writers;
  // Hands a block over and takes a free one (null once a writer failed).
  const auto handOver = [&](TCsvRowBlock* B) -> TCsvRowBlock* {
    std::unique_lock<std::mutex> l(lock);
    if (B != nullptr) {
      B->Seq = nextSeq++;
      full.push_back(B);
      filled.notify_one();
    }
    freed.wait(l, [&] { return !free.empty() || failed; });
    if (failed || free.empty()) return nullptr;
    TCsvRowBlock* n = free.front();
    free.pop_front();
    n->Rows = 0;
    return n;
  };
  const auto finish = [&](TCsvRowBlock* Last) {
    {
      std::lock_guard<std::mutex> l(lock);
      if (Last != nullptr && Last->Rows > 0) {
        Last->Seq = nextSeq++;
        full.push_back(Last);
      }
      done = true;
    }
    filled.notify_all();
    for (std::thread& w : writers) w.join();
  };
  TCsvRowBlock* cur = nullptr;
  try {
    for (size_t w = 0; w < writerCount; ++w) writers.emplace_back(write);
    cur = handOver(nullptr);
    for (bool end = false; cur != nullptr && !end;) {
      // Rows from the items' blocks while they hold them, else one row the general way.
      const size_t at = cur->Rows;
      const size_t got =
          ReadBlockRows(perBlock - at, cur->Times.data() + at, cur->Values.data() + at * items,
                        cur->Has.data() + at * items, cur->Progress.data() + at);
      if (got > 0) {
        cur->Rows += got;
        for (size_t r = at; r < cur->Rows; ++r) OnRow(cur->Progress[r]);
      } else {
        double p = 0;
        end = ReadNextRow(FValues, p);
        const double row = Options.RowTime;
        if (!HasTime(row)) continue;
        const size_t r = cur->Rows++;
        cur->Times[r] = row;
        for (size_t k = 0; k < items; ++k) {
          const void* v = FValues[k];
          cur->Has[r * items + k] = v != nullptr;
          cur->Values[r * items + k] = v != nullptr ? *static_cast<const double*>(v) : 0;
        }
        OnRow(p);
      }
      if (cur->Rows == perBlock) cur = handOver(cur);
    }
  } catch (...) {
    failed = true;
    finish(nullptr);
    throw;
  }
  finish(cur);
  return !failed;
}

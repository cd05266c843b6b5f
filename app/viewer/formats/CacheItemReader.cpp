/*
 * Answers time queries on one open value-cache file. A time becomes a millisecond key, FindRecord
 * searches for it, and ReadRecord decodes the record from blocks that ReadBytes loads. Open has to
 * succeed first; Close drops the blocks and the running totals, since both belong to one file. The
 * query methods report a failed search or read as NaN.
 */
#include "viewer/formats/CacheItemReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "viewer/recording/CUnitDVUtils.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

double Finite(double X) { return std::isfinite(X) ? X : NaN; }

}  // namespace

bool CacheTimeKey(double Time, bool Down, uint32_t& Key) {
  const double ms = Time * 1000;
  // The bound keeps the conversion to a 64-bit integer in range. For example, 1.2346 s is 1234.6
  // ms, which gives key 1235 rounded and 1234 down.
  if (!std::isfinite(ms) || std::fabs(ms) > 9.0e18) return false;
  const int64_t k = Down ? static_cast<int64_t>(std::floor(ms)) : vcl::Round(ms);
  // Keeping the low 32 bits makes keys wrap: -1 ms becomes 4294967295.
  Key = static_cast<uint32_t>(static_cast<uint64_t>(k));
  return true;
}

bool TCacheItemReader::Open(const std::string& Name) {
  Close();
  FileName = Name;
  try {
    if (!vcl::FileExists(Name)) {
      GetDvUtils()->Error("File named " + Name + " does not exist.");
      return false;
    }
    Handle = vcl::FileOpen(Name, vcl::fmOpenRead | vcl::fmShareDenyWrite);
    if (Handle == vcl::INVALID_HANDLE_VALUE) {
      GetDvUtils()->Error("File named " + Name + " cannot be opened.");
      return false;
    }
    // The size is taken once, and the record count follows from it, so records appended later stay
    // out of reach until the next Open.
    FileSize = vcl::FileSeek(Handle, 0, 2);
    if (FileSize < 0) FileSize = 0;
    return true;
  } catch (const std::exception&) {
    // The system's own wording.
    GetDvUtils()->Error("An unexpected error is occured while trying to open " + Name + " .");
    return false;
  }
}

void TCacheItemReader::Close() {
  if (Handle != vcl::INVALID_HANDLE_VALUE) vcl::FileClose(Handle);
  Handle = vcl::INVALID_HANDLE_VALUE;
  FileSize = -1;
  FileName.clear();
  FSumValid = false;
  FCountRecord = -1;
  // Without this the next file would be served blocks of the last one. The buffers themselves stay
  // allocated for reuse.
  for (Block& b : FBlocks) b.Index = -1;
}

// Loops because a record can straddle two blocks: record 341 starts at byte 4092, so 4 bytes come
// from block 0 and 8 from block 1. A block that is not in memory replaces the least recently used
// one.
bool TCacheItemReader::ReadBytes(int64_t Offset, uint8_t* Data, int Count) {
  while (Count > 0) {
    const int64_t index = Offset / BlockSize;
    Block* block = nullptr;
    Block* oldest = &FBlocks[0];
    for (Block& b : FBlocks) {
      if (b.Index == index) block = &b;
      if (b.LastUse < oldest->LastUse) oldest = &b;
    }
    if (block == nullptr) {
      block = oldest;
      // Unmarked before the read, so that a failed seek or read cannot leave the block listed
      // under its former index.
      block->Index = -1;
      block->Data.resize(BlockSize);
      if (vcl::FileSeek(Handle, index * BlockSize, 0) != index * BlockSize) return false;
      const int64_t n = vcl::FileRead(Handle, block->Data.data(), BlockSize);
      if (n <= 0) return false;
      block->Fill = static_cast<int>(n);
      block->Index = index;
    }
    block->LastUse = ++FUse;
    const int at = static_cast<int>(Offset - index * BlockSize);
    // The last block of a file may be only partly filled; nothing left at this offset means the
    // file ends here.
    const int take = std::min(Count, block->Fill - at);
    if (take <= 0) return false;
    std::memcpy(Data, block->Data.data() + at, static_cast<size_t>(take));
    Data += take;
    Offset += take;
    Count -= take;
  }
  return true;
}

bool TCacheItemReader::ReadRecord(int64_t I, uint32_t& TimeMs, double& Value) {
  if (I < 0 || I >= GetRecordCount()) return false;
  uint8_t b[RecordSize];
  if (!ReadBytes(I * RecordSize, b, RecordSize)) return false;
  TimeMs = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | b[4 + i];
  std::memcpy(&Value, &bits, sizeof Value);
  return true;
}

bool TCacheItemReader::ReadTime(int64_t I, uint32_t& TimeMs) {
  double v;
  return ReadRecord(I, TimeMs, v);
}

// High of -1 stands for the last record. For an absent key the result may lie on either side of
// it: with times 10, 20 and 30, key 15 ends at index 0 (time 10) and key 25 at index 2 (time 30).
int64_t TCacheItemReader::FindRecord(uint32_t Key, int64_t Low, int64_t High) {
  if (Low < 0) Low = 0;
  if (High == -1) High = GetRecordCount() - 1;
  if (High < Low) return -1;
  // The binary search of the format, as a loop; a failed read ends it where it stands.
  for (;;) {
    const int64_t mid = (Low + High) / 2;
    uint32_t t;
    if (!ReadTime(mid, t)) return mid;
    if (t == Key) return mid;
    if (t < Key) {
      if (mid == High) return mid;
      Low = mid + 1;
    } else {
      if (mid == Low) return mid;
      High = mid - 1;
    }
  }
}

bool TCacheItemReader::Pair(int32_t Count, double Time, int64_t& K, double& Vk, double& Vb,
                            uint32_t& Tb) {
  uint32_t key;
  if (!CacheTimeKey(Time, false, key)) return false;
  K = FindRecord(key, 0, -1);
  // The first Count records have no partner that far back, so with Count 3 the earliest usable
  // record is 3.
  if (K < 0 || K < Count) return false;
  uint32_t tk;
  if (!ReadRecord(K, tk, Vk)) return false;
  return ReadRecord(K - Count, Tb, Vb);
}

double TCacheItemReader::ReadCachedValue(double Time) {
  int64_t k;
  double v, vb;
  uint32_t tb;
  return Pair(0, Time, k, v, vb, tb) ? v : NaN;
}

double TCacheItemReader::ReadCachedDelta(int32_t Count, double Time) {
  int64_t k;
  double v, vb;
  uint32_t tb;
  return Pair(Count, Time, k, v, vb, tb) ? Finite(v - vb) : NaN;
}

double TCacheItemReader::ReadCachedGradient(int32_t Count, double Time) {
  int64_t k;
  double v, vb;
  uint32_t tb;
  if (!Pair(Count, Time, k, v, vb, tb)) return NaN;
  // The span runs from the older record to the time asked for, not to the time of record k. A rise
  // of 3 since a record at 1500 ms, asked at 2.0 s, gives 6 per second.
  const double dt = Time - tb / 1000.0;
  return dt == 0 ? NaN : Finite((v - vb) / dt);
}

double TCacheItemReader::ReadCachedShift(int32_t Count, double Time) {
  int64_t k;
  double v, vb;
  uint32_t tb;
  return Pair(Count, Time, k, v, vb, tb) ? vb : NaN;
}

double TCacheItemReader::ReadCachedIntegral(double Time) {
  uint32_t key;
  if (!CacheTimeKey(Time, true, key)) return NaN;
  // The sum only grows forward, so an earlier key starts again at record 0.
  if (!FSumValid || key < FSumKey) {
    double v;
    FSumValid = false;
    if (!ReadRecord(0, FSumTime, v)) return NaN;
    FSumRecord = 0;
    FSum = 0;
    FSumValid = true;
  }
  FSumKey = key;
  // Each record adds its time step times its value until a record reaches the key.
  while (FSumTime < key) {
    uint32_t t;
    double v;
    if (!ReadRecord(FSumRecord + 1, t, v)) return NaN;
    // Each step is weighted with the value at its end, so the first record's value adds nothing:
    // values 5, 2 and 4 at 0, 100 and 300 ms give 0.1 * 2 + 0.2 * 4 = 1.0. Subtracting as doubles
    // avoids unsigned wrap-around.
    FSum += (static_cast<double>(t) - static_cast<double>(FSumTime)) * v / 1000;
    FSumTime = t;
    ++FSumRecord;
  }
  return FSum;
}

double TCacheItemReader::ReadCachedWeightedCount(double Low, double High, double Factor,
                                                 double Time) {
  uint32_t key;
  if (!CacheTimeKey(Time, false, key)) return NaN;
  const int64_t k = FindRecord(key, 0, -1);
  if (k < 0) return NaN;
  // A count holds for one range and one direction; an earlier record or other limits start it
  // again from record 0.
  if (FCountRecord < 0 || k < FCountRecord || Low != FCountLow || High != FCountHigh) {
    FCountRecord = -1;
    FCount = 0;
    FCountLow = Low;
    FCountHigh = High;
  }
  for (int64_t i = FCountRecord + 1; i <= k; ++i) {
    uint32_t t;
    double v;
    if (!ReadRecord(i, t, v)) return NaN;
    if (v >= Low && v <= High) FCount += 1;
    // Advanced per record, so after a failed read the next call resumes without counting a record
    // twice.
    FCountRecord = i;
  }
  return Finite(FCount * Factor);
}

// The Level 5 MAT writers of the converter: matrices (format 4), the channel structure
// (format 6) and the extended structure (format 7). Sizes are computed from the cache files
// before anything is written, and the caches are streamed into the file block by block.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "viewer/export/ExportFile.h"
#include "viewer/export/MatCodes.h"
#include "viewer/export/PointReader.h"
#include "viewer/export/Progress.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/recording/CUnitDVUtils.h"

namespace {

using namespace matcodes;
constexpr uint64_t kMax32 = 0xFFFFFFFFull;

uint64_t Pad8(uint64_t N) { return (N + 7) & ~uint64_t{7}; }

// Bytes of a name element.
uint64_t NameBytes(const std::string& Name) { return 8 + Pad8(Name.size()); }

bool MatTag(TExportFile& F, uint32_t Type, uint64_t Bytes) {
  return F.WriteU32(Type) && F.WriteU32(static_cast<uint32_t>(Bytes));
}
bool SmallU32(TExportFile& F, uint32_t Type, uint32_t Value) {
  return F.WriteU32((4u << 16) | Type) && F.WriteU32(Value);
}
bool Flags(TExportFile& F, uint8_t Class) {
  const uint8_t b[8] = {Class, 0, 0, 0, 0, 0, 0, 0};
  return MatTag(F, miUINT32, 8) && F.Write(b, 8);
}
bool Dims(TExportFile& F, uint64_t Rows, uint64_t Cols) {
  return MatTag(F, miINT32, 8) && F.WriteU32(static_cast<uint32_t>(Rows)) &&
         F.WriteU32(static_cast<uint32_t>(Cols));
}
bool MatName(TExportFile& F, const std::string& N) {
  return MatTag(F, miINT8, N.size()) && F.Write(N) && F.PadTo8();
}
// Matrix header: tag, flags, dimensions, name.
bool MatrixHead(TExportFile& F, uint64_t Size, uint8_t Class, uint64_t Rows, uint64_t Cols,
                const std::string& N = "") {
  return MatTag(F, miMATRIX, Size) && Flags(F, Class) && Dims(F, Rows, Cols) && MatName(F, N);
}

uint64_t CharBytes(const std::string& Utf16) { return 48 + Pad8(Utf16.size()); }
bool CharMatrix(TExportFile& F, const std::string& Utf16) {
  return MatrixHead(F, CharBytes(Utf16), mxCHAR, 1, Utf16.size() / 2) &&
         MatTag(F, miUINT16, Utf16.size()) && F.Write(Utf16) && F.PadTo8();
}
constexpr uint64_t kScalarBytes = 56;
bool DoubleScalar(TExportFile& F, double V, int64_t* ValueAt = nullptr) {
  if (!MatrixHead(F, kScalarBytes, mxDOUBLE, 1, 1) || !MatTag(F, miDOUBLE, 8)) return false;
  if (ValueAt) *ValueAt = F.Position();
  return F.WriteDouble(V);
}

bool Header(TExportFile& F, const TConverterHubSettings& Hub) {
  std::string text = "MATLAB 5.0 MAT-file, Platform: PCWIN, Created on: " +
                     vcl::FormatDateTime("ddd mmm dd hh:nn:ss yyyy", vcl::Now()) +
                     ", Application: " + Hub.EditionName + " " + Hub.FileVersion;
  text.resize(116, ' ');
  return F.Write(text) && F.WriteZeros(8) && F.WriteU16(0x0100) && F.Write("IM", 2);
}

// Points of a root in the current volume, in its temporary files or, when Source is set, taken
// straight from that point-cache file by the plan's jobs.
struct TRootData {
  TyddRoot* Root;
  size_t Index;
  int Components;
  uint64_t N;
  const std::string* Source = nullptr;
  // From a source: where the times go (their place is passed over until the values' place is
  // known, then both are written in one pass over the source).
  mutable int64_t TimesAt = -1;
};

// SourcePlan: the volume written straight from the sources (null: none is).
std::vector<TRootData> Points(TyddSignalSet& Set, int Width, const TMatSourcePlan* Plan);

}  // namespace

// A volume written straight from the items' point-cache files. The writer lays out the file,
// passing over the places of the items' columns; one job per item then fills them, several at
// once, each reading its own file.
struct TMatSourceJob {
  TyddRoot* Root = nullptr;
  size_t Index = 0;  // the root's
  const std::string* Source = nullptr;
  uint64_t N = 0;  // values to write
  int64_t TimesAt = -1, ValuesAt = -1;
  int64_t MinAt = -1, MaxAt = -1;  // the extremes' places, when the file has them
  // Rows at the plan's fixed rate of the Records records of the file (else its own samples).
  bool Resampled = false;
  uint64_t Records = 0;
  int Width = 8;
  // Results.
  bool Ok = false, Untimed = false, Differs = false;
  double Min = std::numeric_limits<double>::quiet_NaN(), Max = Min, Base = Min;
  int64_t Ended = -1;  // first row after which the item reported no further point
};

struct TMatSourcePlan {
  std::vector<uint64_t> Points;  // per root: the values written
  std::vector<TMatSourceJob> Jobs;
  bool Untimed = false;  // a source record without a time was met
  bool Differs = false;  // rows turned out otherwise than counted, or a file could not be read
  // The jobs' writes, one at a time: the file takes them one by one anyway, and jobs that wait
  // for it sleep rather than spin.
  mutable std::mutex Writes;
  bool WriteAt(const TExportFile& F, int64_t Offset, const void* Data, size_t Count) const {
    const std::lock_guard<std::mutex> hold(Writes);
    return F.WriteAtShared(Offset, Data, Count);
  }
  // Rows at a fixed rate (else the items' own samples): row i is at
  // (Start x Divisor + i x Ticks) / Divisor, Rows of them, RowsBeforeEnd before the end time;
  // values interpolated or held.
  bool Resampled = false, Held = false;
  double Start = 0, Divisor = 1, Ticks = 1;
  int64_t Rows = 0, RowsBeforeEnd = 0;
  // Per root: the first row at or after its first time, the first past its last, the first at
  // or after its last.
  struct TSpan {
    int64_t First, Past, Last;
  };
  std::vector<TSpan> Spans;
  // The values of root K counted before row I.
  uint64_t ValuesBefore(size_t K, int64_t I) const {
    const TSpan& s = Spans[K];
    int64_t n = std::max<int64_t>(0, std::min(I, s.Past) - s.First);
    // Held: the row past the last time has none when no row met it, the later rows have it.
    if (Held && I > s.Past) n += I - s.Past - (s.Last == s.Past ? 1 : 0);
    return static_cast<uint64_t>(n);
  }
  double RowTime(int64_t I) const {
    return (Start * Divisor + static_cast<double>(I) * Ticks) / Divisor;
  }
  // The first row at or after (Strict: after) Time, up to Limit.
  int64_t FirstRowFrom(double Time, bool Strict, int64_t Limit) const {
    const auto past = [&](int64_t I) { return Strict ? RowTime(I) > Time : RowTime(I) >= Time; };
    if (past(0)) return 0;
    int64_t lo = 0, hi = 1;  // past(lo) false
    while (!past(hi)) {
      lo = hi;
      if (hi >= Limit / 2) return Limit;
      hi *= 2;
    }
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      (past(mid) ? hi : lo) = mid;
    }
    return hi;
  }
};

namespace {

std::vector<TRootData> Points(TyddSignalSet& Set, int Width, const TMatSourcePlan* Plan) {
  std::vector<TRootData> r;
  for (size_t i = 0; i < Set.Roots.size(); ++i) {
    TyddRoot* root = Set.Roots[i].get();
    if (Plan != nullptr && i < Plan->Points.size()) {
      r.push_back({root, i, 1, Plan->Points[i], &root->SourceFile->GetFileName()});
      continue;
    }
    const int comps = root->IsGps ? 2 : 1;
    const auto bytes = static_cast<uint64_t>(YddBytesHeld(root->TempFile2));
    r.push_back({root, i, comps, bytes / static_cast<uint64_t>(comps * Width)});
  }
  return r;
}

// Blocks of one job thread, kept for all its jobs (fresh ones for each item would cost their
// page faults each time).
struct TSourceBlocks {
  static constexpr size_t Records = TExportFile::BlockSize / 8;  // one output block per column
  std::unique_ptr<double[]> Read{new double[2 * Records]}, Times{new double[Records]},
      Values{new double[Records]};
  std::unique_ptr<float[]> Singles{new float[Records]};
};

// A point-cache file of 16-byte records (time, double value) read in blocks with its own
// descriptor; Each hands each block to Visit (records, count) until Visit or the file ends.
// Unreadable is set when fewer than Records could be read.
template <typename F>
bool ForEachRecordBlock(const std::string& FileName, uint64_t Records, double* Block,
                        bool& Unreadable, F&& Visit) {
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Unreadable = true;
    return false;
  }
  constexpr size_t kRecords = TSourceBlocks::Records;
  double* const block = Block;
  bool ok = true;
  off_t at = 0;
  while (ok && Records > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(Records, kRecords)) * 16;
    size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(fd, reinterpret_cast<char*>(block) + got, want - got, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      at += n;
    }
    const size_t k = got / 16;
    if (k == 0) break;
    ok = Visit(block, k);
    Records -= k;
    if (got < want) break;
  }
  ::close(fd);
  Unreadable = ok && Records > 0;
  return ok && Records == 0;
}

// Times and values of the first N records of the job's file at its places, in one pass over
// the file, the values' extremes taken into Min and Max as the rows would. Untimed is set (and
// false returned) at a record without a time.
bool CopyRecordColumns(const TExportFile& F, const TMatSourcePlan& Plan, TSourceBlocks& Blocks,
                       TMatSourceJob& J) {
  double* const times = Blocks.Times.get();
  double* const values = Blocks.Values.get();
  double lo = J.Min, hi = J.Max;
  int64_t at = 0;
  bool unreadable = false;
  const bool ok = ForEachRecordBlock(
      *J.Source, J.N, Blocks.Read.get(), unreadable, [&](const double* R, size_t Count) {
        // Four running extremes at once where no NaN or zero is in the block (there the order of
        // equal or unordered values decides, so those blocks go value by value).
        double l[4] = {lo, lo, lo, lo}, h[4] = {hi, hi, hi, hi};
        bool plain = !std::isnan(lo) && !std::isnan(hi), untimed = false;
        size_t i = 0;
        const auto take = [&](size_t I, int Lane) {
          const double t = R[2 * I], v = R[2 * I + 1];
          times[I] = t;
          values[I] = v;
          untimed |= t != t;
          plain &= v == v && v != 0;
          l[Lane] = v < l[Lane] ? v : l[Lane];
          h[Lane] = v > h[Lane] ? v : h[Lane];
        };
        for (; i + 4 <= Count; i += 4) {
          take(i, 0);
          take(i + 1, 1);
          take(i + 2, 2);
          take(i + 3, 3);
        }
        for (; i < Count; ++i) take(i, 0);
        if (untimed) {
          J.Untimed = true;
          return false;
        }
        if (plain) {
          lo = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
          hi = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));
        } else {
          for (size_t i = 0; i < Count; ++i) {
            const double v = values[i];
            lo = std::isnan(lo) || v < lo ? v : lo;
            hi = std::isnan(hi) || v > hi ? v : hi;
          }
        }
        const bool written = Plan.WriteAt(F, J.TimesAt + at, times, Count * 8) &&
                             Plan.WriteAt(F, J.ValuesAt + at, values, Count * 8);
        at += static_cast<int64_t>(Count * 8);
        return written;
      });
  J.Min = lo;
  J.Max = hi;
  // A file that cannot be read as counted goes the general way, which reads it as it does.
  J.Differs = unreadable;
  return ok || unreadable;
}

// The records of a point-cache file in a window that slides over it, read with its own
// descriptor: records [First, End) are at hand, Ensure(K) brings record K in (keeping the two
// before it).
class TRecordWindow {
 public:
  // From record At on.
  TRecordWindow(const std::string& FileName, uint64_t Records, double* Block, uint64_t At = 0)
      : Count(Records),
        FFd(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC)),
        FBlock(Block),
        First(At),
        End(At) {
    Unreadable = FFd < 0;
    if (Unreadable) Count = 0;
  }
  // The first record whose time is past Time, when the times rise (by halves over the file).
  uint64_t FirstPast(double Time) {
    uint64_t lo = 0, hi = Count;
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      double t = 0;
      if (::pread(FFd, &t, 8, static_cast<off_t>(mid * 16)) != 8) {
        Unreadable = true;
        return 0;
      }
      if (t > Time)
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  }
  ~TRecordWindow() {
    if (FFd >= 0) ::close(FFd);
  }
  TRecordWindow(const TRecordWindow&) = delete;
  TRecordWindow& operator=(const TRecordWindow&) = delete;
  double Time(uint64_t K) const { return FBlock[2 * (K - First)]; }
  double Value(uint64_t K) const { return FBlock[2 * (K - First) + 1]; }
  // False past the end (which comes early when the file cannot be read on).
  bool Ensure(uint64_t K) {
    if (K < End) return true;
    if (K >= Count) return false;
    Slide(K);
    return K < End;
  }
  uint64_t Count;  // records in the file
  bool Unreadable = false;

 private:
  void Slide(uint64_t K) {
    const uint64_t keep = K >= 2 && K - 2 >= First ? K - 2 : First;
    const size_t kept = static_cast<size_t>(End - keep);
    std::memmove(FBlock, FBlock + 2 * (keep - First), kept * 16);
    First = keep;
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(Count - End, TSourceBlocks::Records - kept)) * 16;
    auto* into = reinterpret_cast<char*>(FBlock + 2 * kept);
    size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(FFd, into + got, want - got, static_cast<off_t>(End * 16 + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    End += got / 16;
    if (got < want) {
      Unreadable = true;
      Count = End;
    }
  }
  int FFd;
  double* FBlock;
  uint64_t First = 0, End = 0;
};

// Rows Begin .. End - 1 of one item, resampled on their own: the item's state at a row is the
// index of its current record alone, so a piece starts from the record a rising item is at
// (the first past the row before) and the pieces are checked to join up afterwards.
struct TRowPiece {
  TMatSourceJob* Job;
  int64_t Begin, End;
  uint64_t Before, N;  // values counted before Begin, and in the piece
  // Results.
  uint64_t Start = 0, Stop = 0;  // the current record at Begin and after the last row
  uint64_t Count = 0;
  int64_t Ended = -1;  // first row where the item reported no further point
  bool More = false;   // some row where it had one
  bool Ok = false, Differs = false;
  double Base = std::numeric_limits<double>::quiet_NaN();
};

// The point reader's numeric slot for one item, row by row, with the item's window of three
// records (previous, current, next) as indices: C, C - 1 and C + 1 (a record whose time is NaN
// counts as none). Moving on takes the next record while there is one; at the last, it passes
// it on to be the previous one only when its time is a number. Each row's value is taken by the
// reader's steps and its arithmetic; the values go to the piece's place in blocks. Differs is
// set when the piece turns out otherwise than counted (more values, the item's end reported,
// then taken back) or the file cannot be read (the general way then reads it as it does).
template <bool Single, bool Hold>
bool ResampleRows(const TExportFile& F, const TMatSourcePlan& Plan, TSourceBlocks& Blocks,
                  TRowPiece& P) {
  const TMatSourceJob& J = *P.Job;
  uint64_t c = 0;
  if (P.Begin > 0) {
    TRecordWindow probe(*J.Source, J.Records, nullptr);
    c = probe.FirstPast(Plan.RowTime(P.Begin - 1));
    if (probe.Unreadable) {
      P.Differs = true;
      return true;
    }
  }
  P.Start = c;
  TRecordWindow w(*J.Source, J.Records, Blocks.Read.get(), c > 0 ? c - 1 : 0);
  if (c > 0) w.Ensure(c - 1);  // the previous record is read even when the current is past the end
  using TValue = std::conditional_t<Single, float, double>;
  TValue* const out = Single ? reinterpret_cast<TValue*>(Blocks.Singles.get())
                             : reinterpret_cast<TValue*>(Blocks.Values.get());
  constexpr size_t kBlock = TSourceBlocks::Records;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto timeAt = [&](uint64_t K) { return w.Ensure(K) ? w.Time(K) : nan; };
  uint64_t count = 0;
  size_t fill = 0;
  int64_t at = J.ValuesAt + static_cast<int64_t>(P.Before) * J.Width;
  const auto flush = [&]() {
    if (fill == 0) return true;
    const bool ok = Plan.WriteAt(F, at, out, fill * sizeof(TValue));
    at += static_cast<int64_t>(fill * sizeof(TValue));
    fill = 0;
    return ok;
  };
  bool ok = true;
  int64_t ended = -1;
  bool anyMore = false;
  // Row times a batch at a time (the divisions side by side).
  constexpr int64_t kBatch = 256;
  double rows[kBatch];
  const double first = Plan.Start * Plan.Divisor;
  for (int64_t i0 = P.Begin; ok && i0 < P.End; i0 += kBatch) {
    const int64_t batch = std::min(kBatch, P.End - i0);
    for (int64_t k = 0; k < batch; ++k)
      rows[k] = (first + static_cast<double>(i0 + k) * Plan.Ticks) / Plan.Divisor;
    for (int64_t k = 0; k < batch; ++k) {
      const double t = rows[k];
      double tC = timeAt(c), tN = timeAt(c + 1);
      while (tN == tN && t > tC) {
        ++c;
        tC = tN;
        tN = timeAt(c + 1);
      }
      bool more, has = false;
      double v = 0;
      if (tC != tC) {
        more = false;
        has = Hold && c >= 1 && w.Time(c - 1) == w.Time(c - 1);
        if (has) v = w.Value(c - 1);
      } else if (t > tC && tN != tN) {
        more = false;
        ++c;
      } else {
        if (t == tC) {
          ++c;
          has = true;
          v = w.Value(c - 1);
        } else if (c >= 1 && w.Time(c - 1) == w.Time(c - 1)) {
          const double tP = w.Time(c - 1), vP = w.Value(c - 1);
          has = true;
          v = Hold || tP == tC ? vP : LineValue(tP, vP, tC, w.Value(c), t);
        }
        // The current record is then the one that was next (or stays).
        more = t == tC ? tN == tN : true;
      }
      if (!more) {
        if (ended < 0) ended = i0 + k;
      } else if (ended >= 0) {
        P.Differs = true;
        return true;
      } else {
        anyMore = true;
      }
      if (!has) continue;
      if (count == P.N) {
        P.Differs = true;
        return true;
      }
      if (count++ == 0) P.Base = t;
      out[fill++] = static_cast<TValue>(v);
      if (fill == kBlock && !(ok = flush())) break;
    }
  }
  P.Stop = c;
  P.Count = count;
  P.Ended = ended;
  P.More = anyMore;
  P.Differs |= count != P.N || w.Unreadable;
  return ok && flush();
}

bool ResamplePiece(const TExportFile& F, const TMatSourcePlan& Plan, TSourceBlocks& Blocks,
                   TRowPiece& P) {
  if (P.Job->Width == 4)
    return Plan.Held ? ResampleRows<true, true>(F, Plan, Blocks, P)
                     : ResampleRows<true, false>(F, Plan, Blocks, P);
  return Plan.Held ? ResampleRows<false, true>(F, Plan, Blocks, P)
                   : ResampleRows<false, false>(F, Plan, Blocks, P);
}

// The pieces of each item in turn, made one: they must join up (each starting at the record
// the one before stopped at) and, once the item reported its end, never report a further point.
void JoinPieces(const std::vector<TRowPiece>& Pieces, const TMatSourcePlan& Plan) {
  for (size_t i = 0; i < Pieces.size(); ++i) {
    const TRowPiece& p = Pieces[i];
    TMatSourceJob& j = *p.Job;
    if (p.Begin == 0) {
      j.Ok = true;
      j.Ended = Plan.Rows;
    } else {
      j.Differs |= p.Start != Pieces[i - 1].Stop;
    }
    j.Ok &= p.Ok;
    j.Differs |= p.Differs;
    if (j.Ended < p.Begin) {
      j.Differs |= p.More;
    } else if (p.Ended >= 0) {
      j.Ended = p.Ended;
    }
    if (std::isnan(j.Base) && p.Count > 0) j.Base = p.Base;
  }
}

// Runs the plan's jobs, several at once; the calling thread shows the progress. Resampled items
// go in pieces of rows, mostly computing, on up to four threads; copies are mostly the file's
// writes, which go one at a time, and take two (one reads while the other writes).
bool RunSourceJobs(TExportFile& F, TMatSourcePlan& Plan) {
  std::vector<TMatSourceJob>& jobs = Plan.Jobs;
  std::vector<TRowPiece> pieces;
  if (Plan.Resampled) {
    constexpr int64_t kPieceRows = 65536;
    for (TMatSourceJob& j : jobs)
      for (int64_t b = 0; b < Plan.Rows || b == 0; b += kPieceRows) {
        const int64_t e = std::min(b + kPieceRows, Plan.Rows);
        const uint64_t before = Plan.ValuesBefore(j.Index, b);
        pieces.push_back({&j, b, e, before, Plan.ValuesBefore(j.Index, e) - before});
      }
  }
  const size_t units = Plan.Resampled ? pieces.size() : jobs.size();
  const size_t most = Plan.Resampled ? 4 : 2;
  const size_t cores = TdvUtils::UsableCores();
  const size_t threads = std::min({units, cores, most});
  std::atomic<size_t> next{0}, done{0};
  const auto work = [&](bool Shows) {
    std::unique_ptr<TSourceBlocks> blocks;
    for (size_t i; (i = next++) < units;) {
      try {
        if (!blocks) blocks = std::make_unique<TSourceBlocks>();
        if (Plan.Resampled)
          pieces[i].Ok = ResamplePiece(F, Plan, *blocks, pieces[i]);
        else
          jobs[i].Ok = CopyRecordColumns(F, Plan, *blocks, jobs[i]);
      } catch (...) {
        // Out of memory: the unit stays failed.
      }
      ++done;
      if (Shows && CurrentProgressWindow != nullptr)
        CurrentProgressWindow->SetPosition(static_cast<int64_t>(100 * done / units));
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work, false);
  work(true);
  for (auto& t : pool) t.join();
  if (Plan.Resampled) JoinPieces(pieces, Plan);
  bool ok = true;
  for (auto& j : jobs) {
    Plan.Untimed |= j.Untimed;
    Plan.Differs |= j.Differs;
    ok &= j.Ok;
  }
  if (!ok) F.Fail();
  return ok && !Plan.Untimed && !Plan.Differs;
}

// Streams the first N values of component K (of Comps interleaved ones) of the value cache.
bool CopyComponent(TExportFile& F, TdvCacheFileProcessor& Values, uint64_t N, int Comps, int K,
                   int Width) {
  if (Comps == 1 && !Values.GetFileName().empty())
    return F.CopyFromFile(Values.GetFileName(), 0, static_cast<int64_t>(N) * Width);
  if (!Values.Rewind()) return false;
  if (Comps == 1) return F.CopyFrom(Values, static_cast<int64_t>(N) * Width);
  std::vector<uint8_t> block(TExportFile::BlockSize);
  std::vector<uint8_t> picked;
  const size_t point = static_cast<size_t>(Comps * Width);
  const size_t perBlock = block.size() / point;
  while (N > 0) {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(N, perBlock));
    const auto bytes = static_cast<int32_t>(k * point);
    if (Values.Read(block.data(), bytes) != bytes) return false;
    picked.resize(k * static_cast<size_t>(Width));
    for (size_t i = 0; i < k; ++i)
      std::memcpy(picked.data() + i * Width, block.data() + i * point + K * Width,
                  static_cast<size_t>(Width));
    if (!F.Write(picked.data(), picked.size())) return false;
    N -= k;
  }
  return true;
}

// Component K of a root's values. From a source the place is passed over and a job of Plan
// fills it (the times too when their place was passed over before).
bool CopyValues(TExportFile& F, const TRootData& D, int K, int Width, TMatSourcePlan* Plan) {
  if (D.Source != nullptr) {
    TMatSourceJob j;
    j.Root = D.Root;
    j.Index = D.Index;
    j.Source = D.Source;
    j.N = D.N;
    j.TimesAt = D.TimesAt;
    j.ValuesAt = F.Position();
    j.Width = Width;
    j.Min = D.Root->Min;
    j.Max = D.Root->Max;
    j.Base = std::numeric_limits<double>::quiet_NaN();
    j.Resampled = Plan->Resampled;
    j.Records = static_cast<uint64_t>(D.Root->SourceFile->GetFileSize() / 16);
    if (!j.Resampled && D.TimesAt < 0) return false;
    Plan->Jobs.push_back(j);
    return F.SkipTo(j.ValuesAt + static_cast<int64_t>(D.N) * Width);
  }
  return CopyComponent(F, *D.Root->TempFile2, D.N, D.Components, K, Width);
}

bool CopyTimes(TExportFile& F, const TRootData& D) {
  if (D.Source != nullptr) {
    D.TimesAt = F.Position();
    return F.SkipTo(D.TimesAt + static_cast<int64_t>(D.N * 8));
  }
  TdvCacheFileProcessor& Times = *D.Root->TempFile1;
  const uint64_t N = D.N;
  if (!Times.GetFileName().empty())
    return F.CopyFromFile(Times.GetFileName(), 0, static_cast<int64_t>(N) * 8);
  return Times.Rewind() && F.CopyFrom(Times, static_cast<int64_t>(N) * 8);
}

void TooLarge(const std::string& FileName) {
  vcl::MessageDlg("File \"" + FileName +
                      "\" cannot be written: its data pass the 4 GB limit of a MAT file. "
                      "Please split Matlab files into volumes of fewer points.",
                  vcl::mtError, vcl::TMsgDlgButtons{vcl::mbOK}, 0);
}

void CannotCreate(const std::string& FileName) {
  vcl::MessageDlg("File \"" + FileName + "\" cannot be created.", vcl::mtError,
                  vcl::TMsgDlgButtons{vcl::mbOK}, 0);
}

// Creates the file and writes the header; a file that cannot be created is named.
bool Start(TExportFile& F, const std::string& FileName, const TConverterHubSettings& Hub) {
  if (!F.Create(FileName)) {
    CannotCreate(FileName);
    return false;
  }
  return Header(F, Hub);
}

// Ends a writer: closes the file, and on any failure removes it and names it.
bool Close(TExportFile& F, bool Ok, bool Quiet = false) {
  if (!F.IsOpen()) return false;  // not created: named already
  if (!Ok && Quiet) {
    F.Discard();
    return false;
  }
  if (!Ok) {
    F.Discard();
  } else if (F.Finish()) {
    return true;
  }
  vcl::MessageDlg("File \"" + F.FileName() + "\" cannot be written.", vcl::mtError,
                  vcl::TMsgDlgButtons{vcl::mbOK}, 0);
  return false;
}

bool AnyData(const std::vector<TRootData>& D) {
  for (auto& d : D)
    if (d.N > 0) return true;
  return false;
}

std::string Utf16Fixed(const std::string& Text, size_t Chars) {
  std::string u = Cp1252ToUtf16(Text.substr(0, Chars));
  u.resize(Chars * 2, '\0');
  return u;
}

}  // namespace

// ---------------------------------------------------------------- straight from the sources

namespace {

// The time of a point-cache file's last record (NaN when it cannot be read).
double LastRecordTime(const std::string& FileName, int64_t Records) {
  double t = std::numeric_limits<double>::quiet_NaN();
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return t;
  if (::pread(fd, &t, 8, (Records - 1) * 16) != 8) t = std::numeric_limits<double>::quiet_NaN();
  ::close(fd);
  return t;
}

}  // namespace

// The rows at the fixed rate as the point reader makes them: from the earliest first point (or
// the start time), ending at the first row where no item has a further point, or before the
// end time. The counts come from each item's first and last time, as they are for items whose
// times rise (the jobs count the rows and the file is kept only when they agree): an item has a
// value at the rows from its first time to its last (interpolated or held), and when held, at
// every row after the one past its last time.
bool TRecordingConverter::PlanResampledRows(TyddSignalSet& Set, TMatSourcePlan& Plan) {
  const TdvSampleOptions& o = Settings;
  if (!o.ChangeSamplingRate || !o.FixedRate || o.ConversionMethod > 1 || o.AlignStart || o.AlignEnd)
    return false;
  // The reader primes the items (their first points) and takes the period as its rows do.
  auto reader = std::make_unique<TdvPointReader>();
  reader->Options = Settings;
  reader->SetTimeCompare(0);
  for (auto& r : Set.Roots) reader->AddItem(r.get(), 0);
  reader->PrepareRows();
  const int tr = o.TimeResolution < 3 ? o.TimeResolution : 0;
  Plan.Divisor = static_cast<double>(TicksPerSecond[static_cast<size_t>(tr)]);
  Plan.Ticks = std::round(reader->Options.Period * Plan.Divisor);
  Plan.Start = reader->GetNextTime();
  if (!std::isnan(o.StartTime) && o.StartTime > Plan.Start) Plan.Start = o.StartTime;
  if (!(Plan.Ticks >= 1) || !std::isfinite(Plan.Start)) return false;
  constexpr int64_t kNoEnd = int64_t{1} << 53;
  Plan.RowsBeforeEnd = std::isnan(o.EndTime) ? kNoEnd : Plan.FirstRowFrom(o.EndTime, true, kNoEnd);
  std::vector<TMatSourcePlan::TSpan>& spans = Plan.Spans;
  int64_t ended = 0;
  for (size_t k = 0; k < Set.Roots.size(); ++k) {
    const TdvCacheFileProcessor* f = Set.Roots[k]->SourceFile;
    const int64_t records = f->GetFileSize() / 16;
    const double first = reader->GetItem(static_cast<int>(k))->CurrentTime(),
                 last = LastRecordTime(f->GetFileName(), records);
    if (records < 2 || !std::isfinite(first) || !std::isfinite(last)) return false;
    const TMatSourcePlan::TSpan s{Plan.FirstRowFrom(first, false, kNoEnd),
                                  Plan.FirstRowFrom(last, true, kNoEnd),
                                  Plan.FirstRowFrom(last, false, kNoEnd)};
    if (s.Last >= kNoEnd) return false;
    ended = std::max(ended, s.Last);
    spans.push_back(s);
  }
  Plan.Rows = std::min(ended + 1, Plan.RowsBeforeEnd);
  Plan.Held = o.ConversionMethod == 1;
  for (size_t k = 0; k < spans.size(); ++k) Plan.Points.push_back(Plan.ValuesBefore(k, Plan.Rows));
  Plan.Resampled = true;
  return true;
}

bool TRecordingConverter::WriteVolumeFromSources(TyddSignalSet& Set, bool& Ok) {
  if (!MatFromSources || (OutputFormat != 4 && OutputFormat != 6 && OutputFormat != 7))
    return false;
  if (!ReaderChannels(Set).empty() || Set.Roots.empty()) return false;
  for (auto& r : Set.Roots) {
    const TdvCacheFileProcessor* f = r->SourceFile;
    if (f == nullptr || r->IsGps || r->NonNumeric || r->Hold || f->IsGpsPosition || f->IsRawBytes ||
        (f->ValueSize != 0 && f->ValueSize != 8) || f->GetMode() != cfpReading ||
        f->GetFileName().empty())
      return false;
  }
  TMatSourcePlan plan;
  if (OutputFormat == 6) {
    if (ValueType == 0) ValueType = 7;
    if (!PlanResampledRows(Set, plan)) return false;
  } else {
    // Resampling (hold) repeats an ended item's last value on later rows: not its records.
    if (Settings.ChangeSamplingRate || Settings.ConversionMethod == 1 ||
        !std::isnan(Settings.EndTime) || ValueWidth() != 8)
      return false;
    // Each item's rows are its records; a record without a time would end them early, which
    // the copy of the times finds (the export then goes the general way).
    for (auto& r : Set.Roots)
      plan.Points.push_back(static_cast<uint64_t>(r->SourceFile->GetFileSize() / 16));
  }
  // Without volumes: no item may reach the split; and a volume of no points goes the general
  // way, which reports it.
  const TConverterHubSettings& h = FHub;
  const bool splits = h.UseMatlabSplit && h.MatlabMaxPoints > 0;
  uint64_t any = 0;
  for (uint64_t n : plan.Points) {
    if (splits && n >= static_cast<uint64_t>(h.MatlabMaxPoints)) return false;
    any |= n;
  }
  if (any == 0) return false;
  const TdvrcFileName savedName = OutputName;
  const std::string name = BuildOutputName();
  ++OutputName.Volume;
  FSourcePlan = &plan;
  Ok = OutputFormat == 4   ? WriteMatMatrices(name, Set)
       : OutputFormat == 6 ? WriteMatStructure(name, Set)
                           : WriteMatExtended(name, Set);
  FSourcePlan = nullptr;
  for (auto& r : Set.Roots) r->Min = r->Max = std::numeric_limits<double>::quiet_NaN();
  // The writer opened the (empty) temporary files for reading.
  Set.RecreateTempFiles();
  if (plan.Untimed || plan.Differs) {
    // Nothing of it is kept: the general way writes the file anew.
    OutputName = savedName;
    return false;
  }
  ++VolumesFromSources;
  if (Ok) WrittenFiles.push_back(name);
  return true;
}

// ---------------------------------------------------------------- format 4

bool TRecordingConverter::WriteMatMatrices(const std::string& FileName, TyddSignalSet& Set) {
  if (!Set.ReopenTempFiles() && FSourcePlan == nullptr) return false;
  const int w = ValueWidth();
  const auto data = Points(Set, w, FSourcePlan);
  if (!AnyData(data)) return false;
  UsedNames.clear();
  std::vector<std::string> names;
  for (auto& d : data) {
    names.push_back(MakeMatVariableName(d.Root->Name));
    const uint64_t cols = d.Root->IsGps ? 3 : 2;
    if (48 + Pad8(names.back().size()) + Pad8(d.N * cols * w) > kMax32) {
      TooLarge(FileName);
      return false;
    }
  }
  TExportFile f;
  bool ok = Start(f, FileName, FHub);
  for (size_t i = 0; ok && i < data.size(); ++i) {
    const TRootData& d = data[i];
    const uint64_t cols = d.Root->IsGps ? 3 : 2;
    const uint64_t bytes = d.N * cols * w;
    ok = MatTag(f, miMATRIX, 40 + NameBytes(names[i]) + Pad8(bytes)) &&
         Flags(f, w == 4 ? mxSINGLE : mxDOUBLE) && Dims(f, d.N, cols) && MatName(f, names[i]) &&
         MatTag(f, w == 4 ? miSINGLE : miDOUBLE, bytes) && CopyTimes(f, d);
    for (int k = 0; ok && k < d.Components; ++k) ok = CopyValues(f, d, k, w, FSourcePlan);
    ok = ok && f.PadTo8();
  }
  TMatSourcePlan* const plan = FSourcePlan;
  ok = ok && (plan == nullptr || RunSourceJobs(f, *plan));
  return Close(f, ok, plan != nullptr && (plan->Untimed || plan->Differs));
}

// ---------------------------------------------------------------- format 6

bool TRecordingConverter::WriteMatStructure(const std::string& FileName, TyddSignalSet& Set) {
  if (ValueType == 0) ValueType = 7;
  if (!Set.ReopenTempFiles() && FSourcePlan == nullptr) return false;
  const int w = ValueWidth();
  const auto data = Points(Set, w, FSourcePlan);
  if (!AnyData(data)) return false;
  UsedNames.clear();
  const int64_t ticks = TicksPerSecond[TimeResolution < 3 ? TimeResolution : 0];
  struct TChannel {
    const TRootData* D;
    int Component;
    std::string Name, Unit;
    int64_t Period;
    double Base;
    int64_t BaseAt = -1;
    size_t Job = 0;
  };
  std::vector<TChannel> channels;
  for (size_t i = 0; i < data.size(); ++i) {
    const TRootData& d = data[i];
    if (d.N == 0) continue;
    // From a source the base is the first row's time, known once the job ran.
    double base = 0;
    if (d.Source == nullptr) {
      d.Root->TempFile1->Rewind();
      d.Root->TempFile1->Read(&base, 8);
    }
    // A root past the end of the channel settings keeps the export's own period.
    const int64_t period =
        i < ChannelSettings.size() ? ChannelSettings[i].PeriodCount : Settings.RatePeriodCount;
    if (d.Root->IsGps) {
      channels.push_back({&d, 0, "GPS Latitude", "Degrees", period, base});
      channels.push_back({&d, 1, "GPS Longitude", "Degrees", period, base});
    } else {
      channels.push_back({&d, 0, d.Root->Name, d.Root->Unit, period, base});
    }
  }
  const auto rateIsWord = [&](int64_t P) { return P > 0 && ticks % P == 0 && ticks / P <= 65535; };
  std::string structName =
      MakeMatVariableName(vcl::ChangeFileExt(vcl::ExtractFileName(FileName), ""));
  if (structName.size() > 16) structName.resize(16);
  uint64_t content = 16 + 16 + NameBytes(structName) + 8 + 8 + 320;
  for (auto& c : channels) {
    content += 56 + 8 + CharBytes(Cp1252ToUtf16(c.Name)) + 56 + (rateIsWord(c.Period) ? 56 : 64) +
               64 + 4 * 64 + 8 + 48 + Pad8(c.D->N * w);
  }
  if (content > kMax32) {
    TooLarge(FileName);
    return false;
  }
  TExportFile f;
  bool ok = Start(f, FileName, FHub) && MatTag(f, miMATRIX, 0) && Flags(f, mxSTRUCT) &&
            Dims(f, 1, channels.size()) && MatName(f, structName) && SmallU32(f, miINT32, 32) &&
            MatTag(f, miINT8, 320);
  for (const char* field : {"chnum", "chname", "samples", "samplerate", "basetime", "xtitle",
                            "xunits", "ytitle", "yunits", "data"}) {
    char b[32] = {};
    std::strncpy(b, field, sizeof b - 1);
    ok = ok && f.Write(b, 32);
  }
  uint32_t number = 0;
  for (auto& c : channels) {
    if (!ok) break;
    ++number;
    const std::string name = Cp1252ToUtf16(c.Name);
    ok = MatrixHead(f, 48, mxUINT32, 1, 1) && SmallU32(f, miUINT32, number) &&
         CharMatrix(f, name) && MatrixHead(f, 48, mxUINT32, 1, 1) &&
         SmallU32(f, miUINT32, static_cast<uint32_t>(c.D->N));
    if (rateIsWord(c.Period)) {
      ok = ok && MatrixHead(f, 48, mxDOUBLE, 1, 1) && f.WriteU32((2u << 16) | miUINT16) &&
           f.WriteU32(static_cast<uint32_t>(ticks / c.Period));
    } else {
      ok = ok && DoubleScalar(f, c.Period > 0 ? static_cast<double>(ticks) / c.Period : 0.0);
    }
    c.Job = FSourcePlan != nullptr ? FSourcePlan->Jobs.size() : 0;
    ok = ok && DoubleScalar(f, c.Base, &c.BaseAt) && CharMatrix(f, Utf16Fixed("Time", 4)) &&
         CharMatrix(f, Utf16Fixed("secs", 4)) && CharMatrix(f, Utf16Fixed("Data", 4)) &&
         CharMatrix(f, Utf16Fixed(c.Unit, 4));
    const uint64_t bytes = c.D->N * w;
    ok = ok && MatrixHead(f, 48 + Pad8(bytes), w == 4 ? mxSINGLE : mxDOUBLE, 1, c.D->N) &&
         MatTag(f, w == 4 ? miSINGLE : miDOUBLE, bytes) &&
         CopyValues(f, *c.D, c.Component, w, FSourcePlan) && f.PadTo8();
  }
  TMatSourcePlan* const plan = FSourcePlan;
  if (ok && plan != nullptr) {
    // Items counted without values have their rows checked as well.
    for (const TRootData& d : data)
      if (d.N == 0) {
        TMatSourceJob j;
        j.Index = d.Index;
        j.Source = d.Source;
        j.Resampled = true;
        j.Records = static_cast<uint64_t>(d.Root->SourceFile->GetFileSize() / 16);
        plan->Jobs.push_back(j);
      }
    ok = RunSourceJobs(f, *plan);
    // Every item's rows end where the point reader's would: at the first where none has a
    // further point, or before the end time.
    int64_t ended = 0;
    for (const TMatSourceJob& j : plan->Jobs) ended = std::max(ended, j.Ended);
    const int64_t rows = ended < plan->Rows ? std::min(ended + 1, plan->RowsBeforeEnd)
                         : plan->RowsBeforeEnd == plan->Rows ? plan->Rows
                                                             : -1;
    plan->Differs |= rows != plan->Rows;
    ok = ok && !plan->Differs;
    for (auto& c : channels)
      if (c.D->Source != nullptr) ok = ok && f.PatchDouble(c.BaseAt, plan->Jobs[c.Job].Base);
  }
  ok = ok && f.PatchU32(132, static_cast<uint32_t>(f.Position() - 136));
  return Close(f, ok, plan != nullptr && plan->Differs);
}

// ---------------------------------------------------------------- format 7

bool TRecordingConverter::WriteMatExtended(const std::string& FileName, TyddSignalSet& Set) {
  if (!Set.ReopenTempFiles() && FSourcePlan == nullptr) return false;
  const int w = ValueWidth();
  const auto data = Points(Set, w, FSourcePlan);
  if (!AnyData(data)) return false;
  UsedNames.clear();
  const int64_t ticks = TicksPerSecond[TimeResolution < 3 ? TimeResolution : 0];
  const std::string type = Cp1252ToUtf16(ValueType == 7   ? "SINGLE"
                                         : ValueType == 9 ? "DOUBLE"
                                                          : "");
  const std::string seconds = Cp1252ToUtf16("Seconds"), device = Cp1252ToUtf16("Lunvar"),
                    inconstant = Cp1252ToUtf16("inconstant");
  const char* const fields[] = {"Channelname", "Channeltype", "unit",    "timeunit", "period",
                                "device",      "time",        "signals", "min",      "max"};
  std::vector<std::string> names;
  std::vector<uint64_t> sizes;
  for (auto& d : data) {
    names.push_back(MakeMatVariableName(d.Root->Name));
    const uint64_t signals =
        16 + 16 + 8 + 16 + 32 + (8 + 48 + Pad8(d.N * d.Components * 8)) + (8 + kScalarBytes);
    const uint64_t size = 16 + 16 + NameBytes(names.back()) + 16 + 8 + 120 + 8 +
                          CharBytes(Cp1252ToUtf16(d.Root->Name)) + 8 + CharBytes(type) + 8 +
                          CharBytes(Cp1252ToUtf16(d.Root->Unit)) + 8 + CharBytes(seconds) + 8 +
                          (Settings.FixedRate ? kScalarBytes : CharBytes(inconstant)) + 8 +
                          CharBytes(device) + 8 + 48 + Pad8(d.N * 8) + 8 + signals +
                          2 * (8 + kScalarBytes);
    if (size > kMax32 || signals > kMax32) {
      TooLarge(FileName);
      return false;
    }
    sizes.push_back(size);
  }
  TExportFile f;
  bool ok = Start(f, FileName, FHub);
  for (size_t i = 0; ok && i < data.size(); ++i) {
    const TRootData& d = data[i];
    ok = MatrixHead(f, sizes[i], mxSTRUCT, 1, 1, names[i]) && MatTag(f, miINT32, 4) &&
         f.WriteU32(12) && f.WriteZeros(4) && MatTag(f, miINT8, 120);
    for (const char* field : fields) {
      char b[12] = {};
      std::strncpy(b, field, sizeof b - 1);
      ok = ok && f.Write(b, 12);
    }
    ok = ok && CharMatrix(f, Cp1252ToUtf16(d.Root->Name)) && CharMatrix(f, type) &&
         CharMatrix(f, Cp1252ToUtf16(d.Root->Unit)) && CharMatrix(f, seconds);
    if (Settings.FixedRate)
      ok = ok && DoubleScalar(f, static_cast<double>(Settings.RatePeriodCount) / ticks);
    else
      ok = ok && CharMatrix(f, inconstant);
    ok = ok && CharMatrix(f, device) && MatrixHead(f, 48 + Pad8(d.N * 8), mxDOUBLE, d.N, 1) &&
         MatTag(f, miDOUBLE, d.N * 8) && CopyTimes(f, d) && f.PadTo8();
    const uint64_t values = d.N * d.Components * 8;
    ok = ok &&
         MatrixHead(f, 16 + 16 + 8 + 16 + 32 + (8 + 48 + Pad8(values)) + (8 + kScalarBytes),
                    mxSTRUCT, 1, 1) &&
         MatTag(f, miINT32, 4) && f.WriteU32(11) && f.WriteZeros(4) && MatTag(f, miINT8, 22) &&
         f.Write("values\0\0\0\0\0dimensions\0", 22) && f.PadTo8() &&
         MatrixHead(f, 48 + Pad8(values), mxDOUBLE, d.N, d.Components) &&
         MatTag(f, miDOUBLE, values);
    for (int k = 0; ok && k < d.Components; ++k) ok = CopyValues(f, d, k, w, FSourcePlan);
    int64_t minAt = 0, maxAt = 0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ok = ok && f.PadTo8() && DoubleScalar(f, d.Components) && DoubleScalar(f, nan, &minAt) &&
         DoubleScalar(f, nan, &maxAt);
    // The extremes are known once the root's data are written (from a source, once its job ran).
    if (ok && d.Source != nullptr) {
      FSourcePlan->Jobs.back().MinAt = minAt;
      FSourcePlan->Jobs.back().MaxAt = maxAt;
    } else {
      ok = ok && f.PatchDouble(minAt, d.Root->Min) && f.PatchDouble(maxAt, d.Root->Max);
    }
  }
  TMatSourcePlan* const plan = FSourcePlan;
  ok = ok && (plan == nullptr || RunSourceJobs(f, *plan));
  if (plan != nullptr)
    for (const TMatSourceJob& j : plan->Jobs)
      ok = ok && f.PatchDouble(j.MinAt, j.Min) && f.PatchDouble(j.MaxAt, j.Max);
  return Close(f, ok, plan != nullptr && (plan->Untimed || plan->Differs));
}

// The statistics pass over the data blocks in ranges read by several threads.
//
// A signal whose messages are whole single frames (TyvdSignal::ReadsFramesAlone) gives the same
// figures whatever reads its messages, so its messages are decoded range by range, each thread
// with its own copy of the signal's channel. What a range gives, per signal and tab, is merged in
// file order into the signal's element exactly as the one sequential pass would have built it:
// counts, first and last times add up or carry over, minima and maxima keep the earliest of equal
// values, and the three sums (floating-point, so their order counts) are added again value by
// value in file order from the values and squared intervals the range kept. Signals of any other
// kind keep state from message to message; they are read by the sequential pass in a thread of
// their own at the same time.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>
#include <unordered_map>

#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitYVDRanges.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"

using namespace yvd;

namespace {

// Blocks per range: enough ranges for every thread to take several (a small recording is
// split too), at most 2 MiB of blocks (fewer hand-overs between the threads).
constexpr int64_t kMinRangeBlocks = 16;
int64_t RangeBlocks(int64_t Blocks, int Threads) {
  return std::clamp<int64_t>(Blocks / (8 * Threads), kMinRangeBlocks, 4096);
}
// Points a range may keep (16 bytes each).
constexpr int64_t kRangePoints = int64_t{1} << 18;
// Signals beyond which the per-range lists would cost more than they save.
constexpr size_t kMostRangeSignals = 8192;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One signal's points in one tab, inside one range.
struct TRangePart {
  int Tab = 0;  // tab counted from the tab under way where the range starts (0)
  uint32_t Count = 0;
  uint32_t First = 0, Last = 0;
  bool FirstHasValue = false;
  bool HasValue = false;
  // Minimum and maximum start beyond every value and interval (all finite), so that the first
  // one sets them and each later one is kept only when lower (higher): the earliest of equal
  // values stays, as in the sequential pass, without a branch that data could mispredict.
  double MinValue = kInfinity, MaxValue = -kInfinity;  // with a value
  double Shortest = kInfinity, Longest = -kInfinity;   // with two points or more
  size_t ValuesEnd = 0, IntervalsEnd = 0;  // ends of this part's values and squared intervals
  uint64_t LastFrame = 0;
};

// A list of doubles that keeps its room from range to range.
struct TDoubles {
  std::vector<double> Room;
  size_t Size = 0;
  void Push(double X) {
    if (Size == Room.size()) Room.resize(std::max<size_t>(1024, Room.size() * 2));
    Room[Size++] = X;
  }
};

// What one range gives for one signal.
struct TRangeSignal {
  std::vector<TRangePart> Parts;
  TDoubles Values;
  TDoubles SquaredIntervals;
  void Clear() {
    Parts.clear();
    Values.Size = 0;
    SquaredIntervals.Size = 0;
  }
};

// TakesFrame of the slot of these 14 bytes.
bool TakesSlot(const TyvdSignal& Signal, const uint8_t* Bytes) {
  TyvdSlot s;
  std::memcpy(s.bytes, Bytes, kSlotSize);
  return Signal.TakesFrame(s);
}

// Stores a finished part with the ends of its values.
void Close(TRangeSignal& Signal, TRangePart& Part) {
  Part.ValuesEnd = Signal.Values.Size;
  Part.IntervalsEnd = Signal.SquaredIntervals.Size;
  Signal.Parts.push_back(Part);
}

// A worker's own copy of a signal's channel, its matching and its part under way.
struct TWorkerSignal {
  TyvdChannel Channel;
  const TyvdSignal* Signal;
  uint16_t Handle;
  bool Exact;
  bool Started = false;
  TRangePart Part;
  TRangeSignal* Out = nullptr;
  double Interval = std::numeric_limits<double>::quiet_NaN();  // the last interval and its
  double SquaredSeconds = 0;                                   // squared seconds
};

struct TRangeResult {
  int64_t Blocks = 0;  // blocks of the range read (events to fire)
  int TabStarts = 0;   // tabs started inside the range
  std::vector<TRangeSignal> Signals;
};

}  // namespace

bool TyvdRoot::GatherInRanges(vcl::THandle f, int Threads) {
  if (Reader->TimeStampHook || !FDAQ) return false;
  const int64_t header = GetHeaderSize();
  const int64_t end = vcl::FileSeek(f, 0, 2);
  const int64_t blocks = end > header ? (end - header + kBlockSize - 1) / kBlockSize : 0;
  if (RangeBlocks(blocks, Threads) >= blocks) return false;

  // The signals read in ranges (their place in Fast), and by handle the registered ones among
  // them; every other registered signal goes to the sequential lane.
  std::vector<TyvdSignal*> fast;
  std::vector<std::vector<int>> fastOf(65536);  // made flat below
  std::vector<std::vector<TyvdSignal*>> slowOf(65536);
  bool anySlow = false;
  {
    std::unordered_map<const TyvdSignal*, int> indexOf;
    for (uint32_t h = 1; h <= 0xFFFF; ++h)
      for (TyvdSignal* sig : FDAQ->HandleSignals[h]) {
        if (!sig->ReadsFramesAlone()) {
          slowOf[h].push_back(sig);
          anySlow = true;
          continue;
        }
        auto it = indexOf.find(sig);
        if (it == indexOf.end()) {
          it = indexOf.emplace(sig, static_cast<int>(fast.size())).first;
          fast.push_back(sig);
        }
        fastOf[h].push_back(it->second);
      }
  }
  const size_t nFast = fast.size();
  // By handle h, the signals members[first[h]] .. members[first[h + 1] - 1].
  std::vector<uint32_t> first(65537, 0);
  std::vector<int> members;
  for (uint32_t h = 0; h <= 0xFFFF; ++h) {
    first[h] = static_cast<uint32_t>(members.size());
    members.insert(members.end(), fastOf[h].begin(), fastOf[h].end());
  }
  first[65536] = static_cast<uint32_t>(members.size());
  // A range keeps two doubles per point: its blocks are as many as keep the points a range can
  // hold (every slot taken by every signal of its handle) within kRangePoints. A structure with
  // more signals on one handle than that allows is read in one sequential pass.
  uint32_t perHandle = 1;
  for (uint32_t h = 0; h <= 0xFFFF; ++h) perHandle = std::max(perHandle, first[h + 1] - first[h]);
  const int64_t rangeBlocks =
      std::min(RangeBlocks(blocks, Threads),
               kRangePoints / (kSlotsPerBlock * static_cast<int64_t>(perHandle)));
  if (rangeBlocks < kMinRangeBlocks || nFast > kMostRangeSignals) return false;
  const int64_t ranges = (blocks + rangeBlocks - 1) / rangeBlocks;
  if (ranges < 2) return false;
  fastOf = {};
  const size_t tabs = Tabs.size();
  const bool tickScaled = UsesTickScaling();
  const double msPerTick = tickScaled ? FYVS->MillisecondsPerTick() : 1.0;

  // Workers read and decode the ranges; the calling thread merges them in file order and fires
  // the block events. Each worker has its own copies of the channels and its own buffer.
  const int workers = Threads;
  std::vector<TRangeResult> results(static_cast<size_t>(workers + 2));
  for (auto& r : results) r.Signals.resize(nFast);
  std::vector<std::vector<TWorkerSignal>> states(static_cast<size_t>(workers));
  std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(workers));
  for (auto& state : states) {
    state.reserve(nFast);
    for (TyvdSignal* s : fast) {
      TWorkerSignal w{*s,
                      s,
                      s->GetHandle(),
                      s->MatchesExactly(),
                      false,
                      TRangePart{},
                      nullptr,
                      std::numeric_limits<double>::quiet_NaN(),
                      0};
      state.push_back(std::move(w));
    }
  }
  const auto work = [&](int Worker, int64_t r, TRangeResult& out) {
    std::vector<TWorkerSignal>& state = states[static_cast<size_t>(Worker)];
    std::vector<uint8_t>& buf = buffers[static_cast<size_t>(Worker)];
    buf.resize(static_cast<size_t>((rangeBlocks + 1) * kBlockSize));
    for (auto& s : out.Signals) s.Clear();
    out.Blocks = 0;
    out.TabStarts = 0;
    const int64_t b0 = r * rangeBlocks, b1 = std::min(blocks, b0 + rangeBlocks);
    // The block before the range gives the carried slot of the range's first block.
    const int64_t from = b0 > 0 ? b0 - 1 : 0;
    const int64_t got =
        vcl::FileReadAt(f, header + from * kBlockSize, buf.data(), (b1 - from) * kBlockSize);
    TyvdSlotWalk walk;
    const int64_t off0 = b0 > 0 ? kBlockSize : 0;
    int64_t off = off0;
    const auto convert = [](uint8_t* p) { TYVDReader::SwapLongWord(p); };
    if (b0 > 0 && got >= kBlockSize) {
      ConvertBlockTimes(buf.data(), kBlockSize, convert);
      walk.Feed(buf.data(), kBlockSize, [](const TyvdSlot&, int) {});
    }
    int tab = 0;
    // The part under way of each signal, kept here and stored when its tab ends.
    for (size_t i = 0; i < nFast; ++i) {
      TWorkerSignal& w = state[i];
      w.Part = TRangePart{};
      w.Started = false;
      w.Out = &out.Signals[i];
    }
    TWorkerSignal* const signals = state.data();
    const uint32_t* const firstOf = first.data();
    const int* const memberOf = members.data();
    const bool scaled = tickScaled;
    const double scale = msPerTick;
    const auto onSlot = [ signals, firstOf, memberOf, scaled, scale, &
                          tab ](const uint8_t* slot, int) __attribute__((always_inline)) {
      const uint16_t h = LE16(slot);
      if (h == 0) return;
      for (uint32_t k = firstOf[h], kEnd = firstOf[h + 1]; k < kEnd; ++k) {
        TWorkerSignal& w = signals[memberOf[k]];
        if (w.Exact ? h != w.Handle : !TakesSlot(*w.Signal, slot)) continue;
        TRangePart& p = w.Part;
        if (p.Tab != tab || !w.Started) {
          if (w.Started) Close(*w.Out, p);
          w.Started = true;
          p = TRangePart{};
          p.Tab = tab;
        }
        uint32_t t;
        std::memcpy(&t, slot + 2, 4);
        if (p.Count == 0) {
          p.First = t;
        } else {
          const double d = static_cast<double>(t) - p.Last;
          const double interval = scaled ? d * scale : d;
          p.Shortest = std::min(p.Shortest, interval);
          p.Longest = std::max(p.Longest, interval);
          // A signal's intervals repeat: the division is made again only for a new one.
          if (interval != w.Interval) {
            w.Interval = interval;
            w.SquaredSeconds = (interval / 1000) * (interval / 1000);
          }
          w.Out->SquaredIntervals.Push(w.SquaredSeconds);
        }
        p.Last = t;
        double v;
        const bool has = w.Channel.ValueOfFrame(slot + 6, v);
        if (p.Count == 0) p.FirstHasValue = has;
        if (has) {
          p.MinValue = std::min(p.MinValue, v);
          p.MaxValue = std::max(p.MaxValue, v);
          p.HasValue = true;
          w.Out->Values.Push(v);
        }
        ++p.Count;
        uint64_t frame;
        std::memcpy(&frame, slot + 6, 8);
        p.LastFrame = frame;
      }
    };
    for (int64_t b = b0; b < b1; ++b, off += kBlockSize) {
      const int64_t bytes = std::min<int64_t>(kBlockSize, got - off);
      if (bytes <= 0) break;
      ++out.Blocks;
      uint8_t* blk = buf.data() + off;
      if (blk[0] == kTabStart || b == 0) {
        ++tab;
        ++out.TabStarts;
      }
      ConvertBlockTimes(blk, bytes, convert);
      walk.FeedBytes(blk, bytes, onSlot);
    }
    for (size_t i = 0; i < nFast; ++i)
      if (state[i].Started) Close(out.Signals[i], state[i].Part);
  };

  // The sequential lane for the signals that keep state, beside the ranges; joined on every way
  // out.
  std::exception_ptr slowFailure;
  struct TLane {
    std::thread Thread;
    ~TLane() {
      if (Thread.joinable()) Thread.join();
    }
  } lane;
  if (anySlow)
    lane.Thread = std::thread([&] {
      try {
        GatherSequential(f, &slowOf, false);
      } catch (...) {
        slowFailure = std::current_exception();
      }
    });

  int tabBase = -1;  // the tab under way before the range being merged
  std::vector<const uint8_t*> lastFrame(nFast, nullptr);
  std::vector<std::array<uint8_t, 8>> lastFrames(nFast);
  RunRangesInOrder(ranges, workers, results, work, [&](int64_t, const TRangeResult& in) {
    for (size_t i = 0; i < nFast; ++i) {
      const TRangeSignal& rs = in.Signals[i];
      size_t v0 = 0, q0 = 0;
      for (const TRangePart& part : rs.Parts) {
        const int tab = tabBase + part.Tab;
        const size_t v1 = part.ValuesEnd, q1 = part.IntervalsEnd;
        if (tab < 0 || static_cast<size_t>(tab) >= tabs) {
          v0 = v1;
          q0 = q1;
          continue;
        }
        TyvdSignalTabPointInfo& p = fast[i]->TabInfo[static_cast<size_t>(tab)];
        if (p.PointCount == 0) {
          p.FirstTime = part.First;
          if (part.Count > 1) {
            p.ShortestInterval = part.Shortest;
            p.LongestInterval = part.Longest;
          }
          if (part.HasValue) {
            // Without a value at the first point, minimum and maximum start from 0.
            p.MinValue = part.FirstHasValue || part.MinValue < 0 ? part.MinValue : 0.0;
            p.MaxValue = part.FirstHasValue || part.MaxValue > 0 ? part.MaxValue : 0.0;
          }
        } else {
          const double d = static_cast<double>(part.First) - p.LastTime;
          const double interval = tickScaled ? d * msPerTick : d;
          if (p.PointCount == 1 || interval < p.ShortestInterval) p.ShortestInterval = interval;
          if (p.PointCount == 1 || interval > p.LongestInterval) p.LongestInterval = interval;
          p.SumOfSquaredIntervals += (interval / 1000) * (interval / 1000);
          if (part.Count > 1) {
            if (part.Shortest < p.ShortestInterval) p.ShortestInterval = part.Shortest;
            if (part.Longest > p.LongestInterval) p.LongestInterval = part.Longest;
          }
          if (part.HasValue) {
            if (part.MinValue < p.MinValue) p.MinValue = part.MinValue;
            if (part.MaxValue > p.MaxValue) p.MaxValue = part.MaxValue;
          }
        }
        double sum = p.Sum, squares = p.SumOfSquares, intervals = p.SumOfSquaredIntervals;
        const double* values = rs.Values.Room.data();
        const double* squared = rs.SquaredIntervals.Room.data();
        size_t a = v0, b = q0;
        // The three sums in one loop while both lists last (independent chains), then the rest.
        for (; a < v1 && b < q1; ++a, ++b) {
          sum += values[a];
          squares += values[a] * values[a];
          intervals += squared[b];
        }
        for (; a < v1; ++a) {
          sum += values[a];
          squares += values[a] * values[a];
        }
        for (; b < q1; ++b) intervals += squared[b];
        p.Sum = sum;
        p.SumOfSquares = squares;
        p.SumOfSquaredIntervals = intervals;
        p.LastTime = part.Last;
        p.PointCount += part.Count;
        std::memcpy(lastFrames[i].data(), &part.LastFrame, 8);
        lastFrame[i] = lastFrames[i].data();
        v0 = v1;
        q0 = q1;
      }
    }
    tabBase += in.TabStarts;
    if (Reader->OnYvdIndexing)
      for (int64_t k = 0; k < in.Blocks; ++k) Reader->OnYvdIndexing();
  });
  if (lane.Thread.joinable()) lane.Thread.join();
  if (slowFailure) std::rethrow_exception(slowFailure);
  // The signals hold the last frame they took, as after the sequential pass.
  for (size_t i = 0; i < nFast; ++i)
    if (lastFrame[i]) fast[i]->LoadFrame(lastFrame[i]);
  return true;
}

// Crossings of lines laid across the track, the laps between the start and end markers' passes
// and the lap distance and time functions.
#include <algorithm>
#include <cmath>

#include "viewer/scope/CUnitDVTrackOverlay.h"
#include "viewer/workspace/Global.h"

namespace {

// Intersection parameters within this of 0 or 1 count as on the segment: a pass through a
// point shared by two segments is found by both and kept once (the skip rule).
constexpr double kEnds = 1e-9;

// Both times are widened to signed 64 bits before subtracting, so an earlier minus a later time
// gives a negative number instead of wrapping: 5 and 7 give -2.
int64_t Diff(uint32_t A, uint32_t B) { return static_cast<int64_t>(A) - static_cast<int64_t>(B); }

// RoundToInteger's rounding (halves up) in double precision: the crossing times of every point
// of a long track are rounded here, where the extended floor would cost more than the rest.
int64_t RoundHalfUp(double V) {
  // The cast truncates toward zero, which is one too high for a negative fraction, so the result
  // is then stepped down. For V = -1.7, f is -1.2, the cast gives -1 and the step makes it -2; for
  // V = -1.5, f is exactly -1 and stays.
  const double f = V + 0.5;
  auto i = static_cast<int64_t>(f);
  if (f < static_cast<double>(i)) --i;
  return i;
}

// The skip rule: not added when the list's last entry lies within 1 of it.
void AddSkip(std::vector<uint32_t>& L, uint32_t T) {
  // Only the last entry is compared, so both list rules depend on segments being visited in track
  // order.
  if (!L.empty() && std::llabs(Diff(L.back(), T)) <= 1) return;
  L.push_back(T);
}

// The replace rule: a last entry within 1 of it is replaced by it.
void AddReplace(std::vector<uint32_t>& L, uint32_t T) {
  if (!L.empty() && std::llabs(Diff(L.back(), T)) <= 1)
    L.back() = T;
  else
    L.push_back(T);
}

}  // namespace

void TTrackOverlay::CrossSegment(int I, int K, double X1, double Y1, double X2, double Y2,
                                 std::vector<uint32_t>& Out) const {
  const int n = FCount;
  // The segment that starts at K gives K's own time without any geometry. The last point starts no
  // segment, so the final segment, n - 2, stands in for it. Replacing rather than skipping makes
  // K's exact time win over an interpolated one next to it.
  if (I == K || (I + 1 == K && I == n - 2)) {
    AddReplace(Out, FPoints[K].Time);
    return;
  }
  // Segments close to K belong to the same pass and would add false crossings where the track
  // bends. For K = 100, segments 85 to 115 are passed over, except 100 itself, which was handled
  // above.
  if (std::abs(I - K) <= 15) return;
  const double px = MapX(I), py = MapY(I), qx = MapX(I + 1), qy = MapY(I + 1);
  const double rx = qx - px, ry = qy - py, sx = X2 - X1, sy = Y2 - Y1;
  // The cross product of the two directions is the common divisor of u and v. It is zero when they
  // are parallel or when one of them has no length, so it is tested before dividing.
  const double d = rx * sy - ry * sx;
  if (d == 0) return;  // parallel
  const double ex = X1 - px, ey = Y1 - py;
  const double u = (ex * sy - ey * sx) / d;  // along the segment
  const double v = (ex * ry - ey * rx) / d;  // along the line
  if (u < -kEnds || u > 1 + kEnds || v < -kEnds || v > 1 + kEnds) return;
  // The tolerance lets u fall slightly outside 0 to 1; clamping keeps the time between those of
  // the segment's two points.
  const double r = std::clamp(u, 0.0, 1.0);
  const uint32_t t0 = FPoints[I].Time, t1 = FPoints[I + 1].Time;
  // Time is interpolated linearly along the segment: from 1000 to 1100 with r = 0.256 the offset
  // 25.6 rounds to 26, giving 1026.
  const int64_t dt = RoundHalfUp(static_cast<double>(Diff(t1, t0)) * r);
  AddSkip(Out, static_cast<uint32_t>(static_cast<int64_t>(t0) + dt));
}

// Tests every segment against a line centred on point K that reaches FCrossingHalf to either side
// in direction Angle. A K off the track leaves L empty. It serves ComputeCrossings whenever there
// is no grid.
void TTrackOverlay::ComputeCrossingsPlain(int K, double Angle, std::vector<uint32_t>& L) const {
  L.clear();
  if (K < 0 || K >= FCount) return;
  const double h = FCrossingHalf, x = MapX(K), y = MapY(K);
  const double c = std::cos(Angle) * h, s = std::sin(Angle) * h;
  for (int i = 0; i + 1 < FCount; ++i) CrossSegment(i, K, x + c, y + s, x - c, y - s, L);
}

// Sorts the segments into a grid of square cells so that a crossing query looks only at those near
// its line. The segments of cell c are FGridSegments from FGridStart[c] up to FGridStart[c + 1].
// With fewer than two points the grid stays empty, which sends ComputeCrossings to the plain loop.
// It must run again whenever the points or FCrossingHalf change.
void TTrackOverlay::BuildSegmentIndex() {
  FGridStart.clear();
  FGridSegments.clear();
  if (FCount < 2) return;
  double x0 = MapX(0), x1 = x0, y0 = MapY(0), y1 = y0, len = 0;
  for (int i = 1; i < FCount; ++i) {
    x0 = std::min(x0, MapX(i));
    x1 = std::max(x1, MapX(i));
    y0 = std::min(y0, MapY(i));
    y1 = std::max(y1, MapY(i));
    len += std::hypot(MapX(i) - MapX(i - 1), MapY(i) - MapY(i - 1));
  }
  // Cells of about a segment's length or half a crossing line, at most about a million.
  double cell = std::max(len / (FCount - 1), FCrossingHalf);
  const double span = std::max(x1 - x0, y1 - y0);
  // With all points in one place and no crossing half the size would be zero, and the divisions
  // below need a positive one.
  if (!(cell > 0)) cell = span > 0 ? span : 1;
  // Limits each side to 1001 cells: a span of 5000 with a cell of 2 is coarsened to a cell of 5.
  cell = std::max(cell, span / 1000);
  FGridCell = cell;
  FGridX0 = x0;
  FGridY0 = y0;
  FGridW = static_cast<int>((x1 - x0) / cell) + 1;
  FGridH = static_cast<int>((y1 - y0) / cell) + 1;
  const size_t cells = static_cast<size_t>(FGridW) * static_cast<size_t>(FGridH);
  // Gives the first and last cell that a to b covers on one axis. Clamping keeps a coordinate on
  // the far edge, or one rounded past it, inside the grid.
  const auto cellRange = [this](double a, double b, double o, int n) {
    const int lo =
        std::clamp(static_cast<int>(std::floor((std::min(a, b) - o) / FGridCell)), 0, n - 1);
    const int hi =
        std::clamp(static_cast<int>(std::floor((std::max(a, b) - o) / FGridCell)), 0, n - 1);
    return std::make_pair(lo, hi);
  };
  // Two passes: count per cell, then fill (segments in order within each cell).
  std::vector<uint32_t> count(cells + 1, 0);
  // A segment is entered in every cell its bounding box touches, which may include cells it does
  // not pass through; CrossSegment does the exact test later.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i + 1 < FCount; ++i) {
      const auto [cx0, cx1] = cellRange(MapX(i), MapX(i + 1), FGridX0, FGridW);
      const auto [cy0, cy1] = cellRange(MapY(i), MapY(i + 1), FGridY0, FGridH);
      for (int cy = cy0; cy <= cy1; ++cy)
        for (int cx = cx0; cx <= cx1; ++cx) {
          const size_t c = static_cast<size_t>(cy) * FGridW + cx;
          if (pass == 0)
            ++count[c + 1];
          else
            FGridSegments[count[c]++] = static_cast<uint32_t>(i);
        }
    }
    if (pass == 0) {
      // Counts were stored one place up, so the running sum turns them into start offsets: cells
      // holding 2, 0 and 3 segments give 0, 2, 2, 5.
      for (size_t c = 1; c <= cells; ++c) count[c] += count[c - 1];
      // The offsets are copied before the second pass, which advances count[c] as it fills each
      // cell.
      FGridStart = count;
      FGridSegments.assign(count[cells], 0);
    }
  }
  FStamp.assign(static_cast<size_t>(FCount), 0);
  FQuery = 0;
}

// Gives the same list as the plain loop, but from the grid. Although const, it writes the shared
// scratch members FCandidates, FStamp and FQuery, so two calls must not run at the same time.
void TTrackOverlay::ComputeCrossings(int K, double Angle, std::vector<uint32_t>& L) const {
  if (FGridStart.empty()) {
    ComputeCrossingsPlain(K, Angle, L);
    return;
  }
  L.clear();
  if (K < 0 || K >= FCount) return;
  const double h = FCrossingHalf, x = MapX(K), y = MapY(K);
  const double c = std::cos(Angle) * h, s = std::sin(Angle) * h;
  // Candidates: the segments whose cells meet the line's box (widened a little), point K's own
  // segments, and the last one; visited in segment order as the plain loop visits them.
  const double m = FGridCell * 1e-6;
  const auto range = [this, m](double a, double b, double o, int n) {
    const int lo =
        std::clamp(static_cast<int>(std::floor((std::min(a, b) - m - o) / FGridCell)), 0, n - 1);
    const int hi =
        std::clamp(static_cast<int>(std::floor((std::max(a, b) + m - o) / FGridCell)), 0, n - 1);
    return std::make_pair(lo, hi);
  };
  const auto [cx0, cx1] = range(x + c, x - c, FGridX0, FGridW);
  const auto [cy0, cy1] = range(y + s, y - s, FGridY0, FGridH);
  // Each segment once (a stamp per query), then in segment order.
  std::vector<uint32_t>& candidates = FCandidates;
  candidates.clear();
  // When the query number wraps to 0, old stamps could match new numbers, so they are cleared and
  // numbering restarts at 1. The value 0 thus means not yet taken.
  if (++FQuery == 0) {
    std::fill(FStamp.begin(), FStamp.end(), 0);
    FQuery = 1;
  }
  const auto take = [&](uint32_t i) {
    if (FStamp[i] == FQuery) return;
    FStamp[i] = FQuery;
    candidates.push_back(i);
  };
  for (int cy = cy0; cy <= cy1; ++cy)
    for (int cx = cx0; cx <= cx1; ++cx) {
      const size_t cell = static_cast<size_t>(cy) * FGridW + cx;
      for (uint32_t k = FGridStart[cell]; k < FGridStart[cell + 1]; ++k) take(FGridSegments[k]);
    }
  // These two are added whatever the grid says, because CrossSegment may report K's own time from
  // them without a geometric test. A segment already taken is not added again.
  if (K + 1 < FCount) take(static_cast<uint32_t>(K));
  if (FCount >= 2) take(static_cast<uint32_t>(FCount - 2));
  std::sort(candidates.begin(), candidates.end());
  for (uint32_t i : candidates) CrossSegment(static_cast<int>(i), K, x + c, y + s, x - c, y - s, L);
}

// Fills the crossing list of each point, taking the line at right angles to its heading. The
// number N found at the first point is the expected number of passes; a longer list is aligned
// with the previous point's list, so that entry p means the same pass at both points. The points
// must therefore be handled in order.
void TTrackOverlay::ComputePointCrossings() {
  BuildSegmentIndex();
  if (FCount == 0) return;
  ComputeCrossings(0, FPoints[0].Heading + kTrackPi / 2, FPoints[0].Crossings);
  const size_t N = FPoints[0].Crossings.size();
  FFirstPointCrossings = static_cast<int>(N);
  if (N == 0) return;
  for (int i = 1; i < FCount; ++i) {
    std::vector<uint32_t>& l = FPoints[i].Crossings;
    ComputeCrossings(i, FPoints[i].Heading + kTrackPi / 2, l);
    if (l.size() <= N) continue;
    const std::vector<uint32_t>& prev = FPoints[i - 1].Crossings;
    if (prev.empty()) continue;
    // Entries no later than the previous point's first crossing belong before the first pass and
    // are dropped. With N = 2, prev 100, 900 and l 40, 101, 901, the 40 goes and 101, 901 remain.
    size_t a = 0;
    while (a < l.size() && l[a] <= prev[0]) ++a;
    // Nothing later is left, so the previous list moved on by one time unit stands in.
    if (a == l.size()) {
      l = prev;
      for (uint32_t& t : l) t += 1;
      continue;
    }
    const size_t before = l.size();
    const size_t m = std::min(N, prev.size());
    l.erase(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(a));
    if (l.size() < m) l.resize(m);
    // Passes missing after the cut are filled from the previous point. With prev 100, 900 and l
    // 40, 50, 101, only 101 survives and the second entry becomes 901.
    for (size_t p = before - a; p < m; ++p) l[p] = prev[p] + 1;
    l.resize(m);
  }
}

// Computes a marker's crossings once and keeps them in the marker; SetPointIndex clears the flag
// when the marker moves.
void TTrackOverlay::EnsureCrossings(TTrackMarker& M) const {
  if (M.CrossingsKnown || M.PointIndex() < 0 || M.PointIndex() >= FCount) return;
  ComputeCrossings(M.PointIndex(), FPoints[M.PointIndex()].Heading + kTrackPi / 2, M.Crossings);
  M.CrossingsKnown = true;
}

// Counts one crossing per lap from the marker's first one: with FirstCrossing 1 and FirstLap 0,
// lap 2 reads entry 3. CollectMeasureMarkers must have set both fields.
uint32_t TTrackOverlay::MarkerCrossingInLap(const TTrackMarker& M, int Lap) const {
  if (Lap < M.FirstLap) return kNotCrossed;
  const size_t at = static_cast<size_t>(M.FirstCrossing + Lap - M.FirstLap);
  return at < M.Crossings.size() ? M.Crossings[at] : kNotCrossed;
}

// Finds for each measure marker its first crossing inside a lap and orders the markers along the
// track. FLaps must already be filled; a marker that is crossed in no lap is left out.
void TTrackOverlay::CollectMeasureMarkers() {
  FMeasure.clear();
  int B = -1;
  for (TTrackMarker* m : FMarkers) {
    if (m->MarkerType() != 2) continue;
    EnsureCrossings(*m);
    m->FirstCrossing = m->FirstLap = -1;
    for (size_t c = 0; c < m->Crossings.size() && m->FirstLap < 0; ++c)
      for (size_t j = 0; j < FLaps.size(); ++j)
        if (FLaps[j].StartTime <= m->Crossings[c] && m->Crossings[c] <= FLaps[j].EndTime) {
          m->FirstCrossing = static_cast<int32_t>(c);
          m->FirstLap = static_cast<int32_t>(j);
          break;
        }
    if (m->FirstLap < 0) continue;
    FMeasure.push_back(m);
    // B ends as the latest of the first laps, so the sort compares the markers in a lap that none
    // of them starts after.
    B = std::max(B, m->FirstLap);
  }
  // Exchange sort by the crossing in lap B (not crossed: last).
  for (size_t i = 0; i < FMeasure.size(); ++i)
    for (size_t j = i + 1; j < FMeasure.size(); ++j)
      if (MarkerCrossingInLap(*FMeasure[j], B) < MarkerCrossingInLap(*FMeasure[i], B))
        std::swap(FMeasure[i], FMeasure[j]);
}

// Pairs the start passes S with the end passes E into laps, then works out lap lengths, marker
// order and sector crossings. It must follow ComputePointCrossings and be called after any change
// to a marker's point or type.
void TTrackOverlay::UpdateLaps() {
  if (FCount == 0) return;
  TTrackMarker *start = nullptr, *end = nullptr;
  for (TTrackMarker* m : FMarkers) {
    if (m->MarkerType() == 0 && !start) start = m;
    if (m->MarkerType() == 1 && !end) end = m;
  }
  std::vector<uint32_t> S, E;
  if (start) {
    EnsureCrossings(*start);
    S = start->Crossings;
  } else {
    S = FPoints[0].Crossings;
  }
  if (S.empty()) return;
  if (end) {
    EnsureCrossings(*end);
    E = end->Crossings;
  } else {
    // Without an end marker, a track that passes its first point only once ends at the line across
    // its last point; otherwise the start line also ends the laps.
    E = FFirstPointCrossings == 1 ? FPoints[FCount - 1].Crossings : S;
  }
  if (E.empty()) return;
  // With one line for both, S and E 0, 100, 200 and the last point at 250, E loses its 0 and gains
  // 250: laps 0 to 100, 100 to 200 and 200 to 250. If an end comes first, as with S 50, 150 and E
  // 30, 130, 230, the track's first time opens an extra lap.
  if (S[0] == E[0])
    E.erase(E.begin());
  else if (S[0] > E[0])
    S.insert(S.begin(), FPoints[0].Time);
  if (E.size() < S.size()) E.push_back(FPoints[FCount - 1].Time);
  if (S.size() != E.size()) return;
  FLaps.assign(S.size(), TTrackLap{});
  for (size_t i = 0; i < S.size(); ++i) {
    TTrackLap& l = FLaps[i];
    l.StartTime = S[i];
    l.EndTime = E[i];
    // The last point at or before the start.
    int lo = 0, hi = FCount - 1;
    while (lo < hi) {
      // Rounding the middle up makes lo = mid always advance; with lo and hi adjacent, rounding
      // down would loop forever.
      const int mid = (lo + hi + 1) / 2;
      if (FPoints[mid].Time <= l.StartTime)
        lo = mid;
      else
        hi = mid - 1;
    }
    l.StartPoint = lo;
    // LapDistanceAt reads StartTime and StartPoint from FLaps, so both are set first.
    l.LapLength = LapDistanceAt(static_cast<int>(i), l.EndTime - l.StartTime);
  }
  CollectMeasureMarkers();
  for (size_t j = 0; j < FLaps.size(); ++j) {
    // A marker that is not crossed still gets an entry, so position k in each lap's list belongs
    // to FMeasure[k].
    FLaps[j].SectorCrossings.clear();
    for (TTrackMarker* m : FMeasure)
      FLaps[j].SectorCrossings.push_back(MarkerCrossingInLap(*m, static_cast<int>(j)));
  }
  RebuildSectorList();
}

// Gives the distance covered A time units after the lap's start, by adding the points' Distance
// values, each the step from the point before. It does not stop at the lap's end; past the last
// point it returns the whole sum.
double TTrackOverlay::LapDistanceAt(int Lap, uint32_t A) const {
  if (Lap < 0 || Lap >= static_cast<int>(FLaps.size()) || FCount == 0) return 0;
  const double c = FLaps[Lap].StartTime, a = A;
  int i = FLaps[Lap].StartPoint;
  if (i >= FCount - 1) return 0;
  const auto t = [this](int k) { return static_cast<double>(FPoints[k].Time); };
  const auto d = [this](int k) { return FPoints[k].Distance; };
  double sum = 0;
  // The lap starts inside a segment, so only the rest of it counts. With points at 0, 100 and 200,
  // steps of 10 and 20 and a start at 40, A = 30 gives 3, while A = 80 gives 6 for the rest plus 4
  // from the next segment, 10.
  if (t(i) < c) {
    if (a < t(i + 1) - c) return d(i + 1) * a / (t(i + 1) - t(i));
    sum = (t(i + 1) - c) * d(i + 1) / (t(i + 1) - t(i));
    i += 2;
  } else {
    i += 1;
  }
  for (; i < FCount; ++i) {
    if (t(i) - c >= a) return sum + (a + c - t(i - 1)) * d(i) / (t(i) - t(i - 1));
    sum += d(i);
  }
  return sum;
}

// The inverse of LapDistanceAt, walking the same segments and taking off each step from X. In the
// example there, X = 10 leaves 4 after the first 6, so 60 + 4 * 100 / 20 gives 80. A distance past
// the track's end gives the time to the last point.
uint32_t TTrackOverlay::LapTimeAtDistance(int Lap, double X) const {
  if (Lap < 0 || Lap >= static_cast<int>(FLaps.size()) || FCount == 0) return 0;
  const double c = FLaps[Lap].StartTime;
  int i = FLaps[Lap].StartPoint;
  if (i >= FCount - 1) return 0;
  const auto t = [this](int k) { return static_cast<double>(FPoints[k].Time); };
  const auto d = [this](int k) { return FPoints[k].Distance; };
  const auto round = [](double v) {
    return static_cast<uint32_t>(TfrmGlobal::RoundToInteger(static_cast<long double>(v)));
  };
  double run = 0;
  if (t(i) < c) {
    const double p = (t(i + 1) - c) * d(i + 1) / (t(i + 1) - t(i));
    if (X < p) return round(X * (t(i + 1) - t(i)) / d(i + 1));
    X -= p;
    run = t(i + 1) - c;
    i += 2;
  } else {
    i += 1;
  }
  for (; i < FCount; ++i) {
    if (X > d(i)) {
      run += t(i) - t(i - 1);
      X -= d(i);
    } else {
      return round(run + X * (t(i) - t(i - 1)) / d(i));
    }
  }
  return round(run);
}

double TTrackOverlay::MaxLapLength() const {
  double m = 0;
  for (const TTrackLap& l : FLaps) m = std::max(m, l.LapLength);
  return m;
}

double TTrackOverlay::MaxLapDuration() const {
  double m = 0;
  for (const TTrackLap& l : FLaps) m = std::max(m, ToMs(l.EndTime - l.StartTime) / 1000);
  return m;
}

// Gives the time span in seconds that covers the distance range in every lap: the earliest start
// and the latest end, as laps differ in speed. Both are 0 without laps.
void TTrackOverlay::DistanceToTimeRange(double& TimeFrom, double& TimeTo, double DistanceFrom,
                                        double DistanceTo) const {
  const double from = std::max(DistanceFrom, 0.0), to = std::min(DistanceTo, MaxLapLength());
  TimeFrom = TimeTo = 0;
  for (size_t i = 0; i < FLaps.size(); ++i) {
    const double a = ToMs(LapTimeAtDistance(static_cast<int>(i), from)) / 1000;
    const double b = ToMs(LapTimeAtDistance(static_cast<int>(i), to)) / 1000;
    TimeFrom = i == 0 ? a : std::min(TimeFrom, a);
    TimeTo = i == 0 ? b : std::max(TimeTo, b);
  }
}

void TTrackOverlay::TimeToDistanceRange(double& DistanceFrom, double& DistanceTo, double TimeFrom,
                                        double TimeTo) const {
  const double from = std::max(TimeFrom, 0.0), to = std::min(TimeTo, MaxLapDuration());
  DistanceFrom = DistanceTo = 0;
  // Seconds back to recording units (the inverse of the time hook).
  const double unit = ToMs(1000) > 0 ? 1000 / ToMs(1000) : 1;
  for (size_t i = 0; i < FLaps.size(); ++i) {
    // The range is widened to whole seconds, so 12.4 to 20.1 is looked up as 12 to 21.
    const double a =
        LapDistanceAt(static_cast<int>(i), static_cast<uint32_t>(std::floor(from) * 1000 * unit));
    const double b =
        LapDistanceAt(static_cast<int>(i), static_cast<uint32_t>(std::ceil(to) * 1000 * unit));
    DistanceFrom = i == 0 ? a : std::min(DistanceFrom, a);
    DistanceTo = i == 0 ? b : std::max(DistanceTo, b);
  }
  // LapDistanceAt runs on past a short lap's end, so the result is held to the longest lap.
  DistanceTo = std::min(DistanceTo, MaxLapLength());
}

// The fast decimal and hex conversions against std::to_chars, 10 million values per run.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "viewer/recording/CUnitFastFunctions.h"

namespace {

constexpr size_t kValues = 10'000'000;

// The table is built on the first call and shared by the benchmarks after that. Each of them calls
// this before its timed loop, so generating the ten million values is not measured.
const std::vector<int32_t>& Values() {
  static const std::vector<int32_t> v = [] {
    // The fixed seed makes the values the same in each run, which keeps results comparable.
    std::mt19937 rng(1);
    std::vector<int32_t> out(kValues);
    // Every digit count equally often, both signs.
    for (auto& x : out) {
      const int digits = static_cast<int>(rng() % 10);
      int64_t mag = static_cast<int64_t>(rng() % 1000000000u);
      // Cuts a number below 1000000000 down to the chosen length: with digits 3 the loop divides
      // six times and 123456789 becomes 123. With digits 0 it divides nine times, which leaves 0.
      for (int i = 9; i > digits; --i) mag /= 10;
      x = static_cast<int32_t>((rng() & 1) ? -mag : mag);
    }
    return out;
  }();
  return v;
}

void BM_FastIntToStr(benchmark::State& state) {
  const auto& v = Values();
  for (auto _ : state) {
    size_t total = 0;
    // Summing the lengths makes the result depend on each conversion, so none of them can be
    // optimized away.
    for (int32_t x : v) total += FastIntToStr(x).size();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
}

void BM_ToCharsDecimal(benchmark::State& state) {
  const auto& v = Values();
  for (auto _ : state) {
    size_t total = 0;
    for (int32_t x : v) {
      char buf[16];
      const auto r = std::to_chars(buf, buf + sizeof buf, x);
      // A string is built from the digits to match FastIntToStr, whose result is an object with a
      // size.
      total += std::string(buf, r.ptr).size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
}

void BM_FastIntToHex(benchmark::State& state) {
  const auto& v = Values();
  for (auto _ : state) {
    size_t total = 0;
    // The cast passes the bit pattern, so -1 is converted as 0xFFFFFFFF.
    for (int32_t x : v) total += FastIntToHex(static_cast<uint32_t>(x), 8).size();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
}

// to_chars gives lower-case digits without padding; padded to 8 here, as the hex texts are.
void BM_ToCharsHex(benchmark::State& state) {
  const auto& v = Values();
  for (auto _ : state) {
    size_t total = 0;
    for (int32_t x : v) {
      // Exactly enough: a 32-bit value has at most eight hex digits, and to_chars writes no
      // terminator.
      char buf[8];
      const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(x), 16);
      // The padding is what the digits leave of eight: 0x1f gives two digits and so six zeros,
      // 0000001f. Zero itself still gives one digit and seven zeros.
      std::string s(8 - static_cast<size_t>(r.ptr - buf), '0');
      s.append(buf, r.ptr);
      total += s.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
}

}  // namespace

BENCHMARK(BM_FastIntToStr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToCharsDecimal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastIntToHex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToCharsHex)->Unit(benchmark::kMillisecond);

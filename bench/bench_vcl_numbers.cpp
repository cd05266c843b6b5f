// Number texts of the run-time against std::to_chars on the same values.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "vcl/SysUtils.h"

namespace {

// The generator starts from a fixed seed, so each benchmark that calls this converts the identical
// 1024 values.
std::vector<int32_t> Ints() {
  std::vector<int32_t> v;
  uint32_t x = 12345;
  for (int i = 0; i < 1024; ++i) {
    x = x * 1103515245u + 12345u;
    // The growing shift varies the length of the texts: a shift of 0 keeps the full 32-bit range,
    // a shift of 23 leaves -256 to 255. The cast comes first so that the shift keeps the sign.
    v.push_back(static_cast<int32_t>(x) >> (i % 24));
  }
  return v;
}

std::vector<double> Doubles() {
  std::vector<double> v;
  uint32_t x = 777;
  for (int i = 0; i < 1024; ++i) {
    x = x * 1103515245u + 12345u;
    // Gives values from 0 to 99999.999 in size with at most three decimals, negative at even
    // indexes and positive at odd ones.
    v.push_back(static_cast<double>(x % 100000000) / 1000.0 * ((i % 2) ? 1 : -1));
  }
  return v;
}

void BM_IntToStr(benchmark::State& state) {
  auto v = Ints();
  size_t i = 0;
  // The mask wraps the index without a division: 1024 & 1023 is 0. It depends on the table's size
  // being 1024, a power of two.
  for (auto _ : state) benchmark::DoNotOptimize(vcl::IntToStr(v[i++ & 1023]));
}

void BM_ToCharsInt(benchmark::State& state) {
  auto v = Ints();
  size_t i = 0;
  for (auto _ : state) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v[i++ & 1023]);
    // The string is built so that this side also pays for producing a text object, not just the
    // digits.
    benchmark::DoNotOptimize(std::string(buf, r.ptr));
  }
}

void BM_IntToHex(benchmark::State& state) {
  auto v = Ints();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(vcl::IntToHex(v[i++ & 1023], 8));
}

void BM_ToCharsHex(benchmark::State& state) {
  auto v = Ints();
  size_t i = 0;
  for (auto _ : state) {
    char buf[16];
    // Cast to unsigned because to_chars would write a negative int as a minus sign and its
    // magnitude: -1 has to become ffffffff here.
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(v[i++ & 1023]), 16);
    benchmark::DoNotOptimize(std::string(buf, r.ptr));
  }
}

void BM_FloatToStr(benchmark::State& state) {
  auto v = Doubles();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(vcl::FloatToStr(v[i++ & 1023]));
}

void BM_ToCharsDouble15(benchmark::State& state) {
  auto v = Doubles();
  size_t i = 0;
  for (auto _ : state) {
    char buf[32];
    // General format with 15 significant digits; the longest value of the table, such as
    // -99999.999, fits the 32-character buffer easily.
    auto r = std::to_chars(buf, buf + sizeof buf, v[i++ & 1023], std::chars_format::general, 15);
    benchmark::DoNotOptimize(std::string(buf, r.ptr));
  }
}

}  // namespace

BENCHMARK(BM_IntToStr);
BENCHMARK(BM_ToCharsInt);
BENCHMARK(BM_IntToHex);
BENCHMARK(BM_ToCharsHex);
BENCHMARK(BM_FloatToStr);
BENCHMARK(BM_ToCharsDouble15);

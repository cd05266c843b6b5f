// Reading and writing a firmware image as an Intel HEX file: 512 KiB (about 1.4 MB of text) and
// 1 MiB. The files are made once in ORV_BENCH_DIR (default /tmp)/orv_bench_hex, where
// bench/compare_python.py times python3-intelhex reading the same 512 KiB file. A plain read of
// the file is the reference of the same run.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "module/NewHexFilesComponents.h"
#include "vcl/SysUtils.h"

namespace {

struct Fixture {
  std::string file;
  TByteCollection image;
  int64_t fileSize = 0;

  explicit Fixture(uint32_t Size) {
    const char* dir = std::getenv("ORV_BENCH_DIR");
    const std::string folder = std::string(dir != nullptr ? dir : "/tmp") + "/orv_bench_hex";
    std::filesystem::create_directories(folder);
    file = folder + "/image-" + std::to_string(Size / 1024) + "k.hex";
    uint32_t x = 12345;
    for (uint32_t i = 0; i < Size; ++i) {
      x = x * 1103515245 + 12345;
      image.Add(0x08000000 + i, static_cast<uint8_t>(x >> 16));
    }
    TNewIntelFile hex;
    hex.SaveToFile(file, image);
    fileSize = static_cast<int64_t>(std::filesystem::file_size(file));
  }
};

Fixture& Shared(uint32_t Size) {
  static std::map<uint32_t, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[Size];
  if (!f) f = std::make_unique<Fixture>(Size);
  return *f;
}

// Argument: the image size in bytes.
void BM_ReadHexFile(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  Fixture& f = Shared(size);
  TNewIntelFile hex;
  for (auto _ : state) {
    TByteCollection image;
    if (!hex.ReadFromFile(f.file, image) || image.Count() != size)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(image.Count());
  }
  state.SetBytesProcessed(state.iterations() * f.fileSize);
  state.SetLabel(f.file);
}
BENCHMARK(BM_ReadHexFile)->Arg(512 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

void BM_WriteHexFile(benchmark::State& state) {
  Fixture& f = Shared(static_cast<uint32_t>(state.range(0)));
  TNewIntelFile hex;
  const std::string out = f.file + ".out";
  for (auto _ : state) {
    if (!hex.SaveToFile(out, f.image)) state.SkipWithError("write failed");
  }
  std::remove(out.c_str());
  state.SetBytesProcessed(state.iterations() * f.fileSize);
}
BENCHMARK(BM_WriteHexFile)->Arg(512 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

// The reference: the same file read whole in one call.
void BM_PlainReadHexFile(benchmark::State& state) {
  Fixture& f = Shared(static_cast<uint32_t>(state.range(0)));
  std::vector<char> buffer(static_cast<size_t>(f.fileSize) + 1);
  for (auto _ : state) {
    vcl::THandle h = vcl::FileOpen(f.file, vcl::fmOpenRead | vcl::fmShareDenyNone);
    benchmark::DoNotOptimize(vcl::FileRead(h, buffer.data(), static_cast<int64_t>(buffer.size())));
    vcl::FileClose(h);
  }
  state.SetBytesProcessed(state.iterations() * f.fileSize);
}
BENCHMARK(BM_PlainReadHexFile)->Arg(512 * 1024)->Unit(benchmark::kMillisecond);

// A file of about 3.4 MB of scattered 2-byte records (two bytes every 5 addresses): the image's
// heap use against the file size.
void BM_ReadScatteredHexFile(benchmark::State& state) {
  static const std::string file = [] {
    const char* dir = std::getenv("ORV_BENCH_DIR");
    const std::string folder = std::string(dir != nullptr ? dir : "/tmp") + "/orv_bench_hex";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/scattered.hex";
    TByteCollection image;
    for (uint32_t i = 0; i < 200000; ++i) {
      image.Add(i * 5, static_cast<uint8_t>(i));
      image.Add(i * 5 + 1, static_cast<uint8_t>(i >> 8));
    }
    TNewIntelFile hex;
    hex.SaveToFile(path, image);
    return path;
  }();
  const auto fileSize = static_cast<double>(std::filesystem::file_size(file));
  TNewIntelFile hex;
  double growth = 0;
  for (auto _ : state) {
    const struct mallinfo2 before = mallinfo2();
    TByteCollection image;
    if (!hex.ReadFromFile(file, image) || image.Count() != 400000)
      state.SkipWithError("read failed");
    const struct mallinfo2 after = mallinfo2();
    growth = static_cast<double>(after.uordblks + after.hblkhd) -
             static_cast<double>(before.uordblks + before.hblkhd);
  }
  state.counters["file_MB"] = fileSize / 1e6;
  state.counters["image_MB"] = growth / 1e6;
  state.counters["image_per_file_byte"] = growth / fileSize;
}
BENCHMARK(BM_ReadScatteredHexFile)->Unit(benchmark::kMillisecond);

}  // namespace

// Reading and writing a 1 MiB firmware image as an Intel HEX file (about 2.9 MB of text).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "module/NewHexFilesComponents.h"

namespace {

constexpr uint32_t kImageSize = 1024 * 1024;

struct Fixture {
  std::string dir;
  std::string file;
  TByteCollection image;
  int64_t fileSize = 0;

  Fixture() {
    dir = (std::filesystem::temp_directory_path() / ("bench-hex-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
    file = dir + "/image.hex";
    uint32_t x = 12345;
    for (uint32_t i = 0; i < kImageSize; ++i) {
      x = x * 1103515245 + 12345;
      image.Add(0x08000000 + i, static_cast<uint8_t>(x >> 16));
    }
    TNewIntelFile hex;
    hex.SaveToFile(file, image);
    fileSize = static_cast<int64_t>(std::filesystem::file_size(file));
    std::printf("HEX file: %s, %lld bytes\n", file.c_str(), static_cast<long long>(fileSize));
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_ReadHexFile(benchmark::State& state) {
  Fixture& f = Shared();
  TNewIntelFile hex;
  for (auto _ : state) {
    TByteCollection image;
    if (!hex.ReadFromFile(f.file, image) || image.Count() != kImageSize) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(image.Count());
  }
  state.SetBytesProcessed(state.iterations() * f.fileSize);
}
BENCHMARK(BM_ReadHexFile)->Unit(benchmark::kMillisecond);

void BM_WriteHexFile(benchmark::State& state) {
  Fixture& f = Shared();
  TNewIntelFile hex;
  const std::string out = f.dir + "/out.hex";
  for (auto _ : state) {
    if (!hex.SaveToFile(out, f.image)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * f.fileSize);
}
BENCHMARK(BM_WriteHexFile)->Unit(benchmark::kMillisecond);

}  // namespace

// The 100-channel, 10-million-record MDF 3.30 file of the MDF benchmarks, made once in
// ORV_BENCH_DIR (default /tmp) from the test-side fixture writer's structure.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MdfFixtureWriter.h"

namespace mdfbench {

namespace fs = std::filesystem;

inline std::string BenchFolder() {
  const char* dir = std::getenv("ORV_BENCH_DIR");
  const std::string folder = std::string(dir != nullptr ? dir : "/tmp") + "/orv_bench_mdf";
  fs::create_directories(folder);
  return folder;
}

constexpr uint32_t kRecords = 10'000'000;
constexpr int kChannels = 100;
constexpr uint16_t kRecordSize = 8 + 2 * kChannels;

inline std::string BenchFile() {
  const std::string path = BenchFolder() + "/records.mdf";
  // The structure comes from the fixture writer; the records are streamed after it.
  mdffx::File f;
  f.Version = 330;
  mdffx::Group g = mdffx::TimedGroup(kRecordSize, {}, 0.001);
  for (int i = 0; i < kChannels; ++i) {
    mdffx::Channel c;
    c.Name = "ch" + std::to_string(i);
    c.DataType = 0;
    c.Bits = 16;
    c.StartBit = static_cast<uint16_t>(64 + 16 * i);
    g.Channels.push_back(c);
  }
  g.DeclaredRecords = kRecords;
  f.DataGroups.push_back({});
  f.DataGroups[0].Groups.push_back(g);
  const std::vector<uint8_t> head = mdffx::Build(f);
  const uint64_t size = head.size() + static_cast<uint64_t>(kRecords) * kRecordSize;
  std::error_code ec;
  if (fs::exists(path, ec) && fs::file_size(path, ec) == size) return path;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  std::vector<uint8_t> block(static_cast<size_t>(kRecordSize) * 10000);
  for (uint32_t r = 0; r < kRecords; r += 10000) {
    for (uint32_t i = 0; i < 10000; ++i) {
      uint8_t* rec = block.data() + static_cast<size_t>(i) * kRecordSize;
      const double t = (r + i) * 0.001;
      std::memcpy(rec, &t, 8);
      for (int c = 0; c < kChannels; ++c) {
        const uint16_t v = static_cast<uint16_t>((r + i) * (c + 1));
        std::memcpy(rec + 8 + 2 * c, &v, 2);
      }
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  }
  return path;
}

}  // namespace mdfbench

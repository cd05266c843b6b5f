// The 100-channel, 10-million-record MDF 3.30 file of the MDF benchmarks, made once in
// ORV_BENCH_DIR (default /tmp) from the test-side fixture writer's structure.
#pragma once

#include <algorithm>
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

// Records of Channels 16-bit channels after the time; the default is the 2 GB file of the
// benchmarks, others are named by their shape.
inline std::string BenchFile(uint32_t Records = kRecords, int Channels = kChannels) {
  const bool standard = Records == kRecords && Channels == kChannels;
  const std::string path = BenchFolder() + (standard ? std::string("/records.mdf")
                                                     : "/records-" + std::to_string(Records) + "x" +
                                                           std::to_string(Channels) + ".mdf");
  const uint16_t recordSize = static_cast<uint16_t>(8 + 2 * Channels);
  // The structure comes from the fixture writer; the records are streamed after it.
  mdffx::File f;
  f.Version = 330;
  mdffx::Group g = mdffx::TimedGroup(recordSize, {}, 0.001);
  for (int i = 0; i < Channels; ++i) {
    mdffx::Channel c;
    c.Name = "ch" + std::to_string(i);
    c.DataType = 0;
    c.Bits = 16;
    c.StartBit = static_cast<uint16_t>(64 + 16 * i);
    g.Channels.push_back(c);
  }
  g.DeclaredRecords = Records;
  f.DataGroups.push_back({});
  f.DataGroups[0].Groups.push_back(g);
  const std::vector<uint8_t> head = mdffx::Build(f);
  const uint64_t size = head.size() + static_cast<uint64_t>(Records) * recordSize;
  std::error_code ec;
  if (fs::exists(path, ec) && fs::file_size(path, ec) == size) return path;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  std::vector<uint8_t> block(static_cast<size_t>(recordSize) * 10000);
  for (uint32_t r = 0; r < Records; r += 10000) {
    const uint32_t n = std::min<uint32_t>(10000, Records - r);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* rec = block.data() + static_cast<size_t>(i) * recordSize;
      const double t = (r + i) * 0.001;
      std::memcpy(rec, &t, 8);
      for (int c = 0; c < Channels; ++c) {
        const uint16_t v = static_cast<uint16_t>((r + i) * (c + 1));
        std::memcpy(rec + 8 + 2 * c, &v, 2);
      }
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(n) * recordSize);
  }
  return path;
}

}  // namespace mdfbench

namespace mdfbench {

// A data group of three channel groups whose records (16, 24 and 40 bytes, each led by its record
// ID) follow each other in a fixed irregular order; about Megabytes MB in all.
struct RecordIdFile {
  std::string Path;
  uint32_t Records[3] = {};
};

inline RecordIdFile BenchRecordIdFile(uint64_t Megabytes) {
  static constexpr uint16_t kSizes[3] = {16, 24, 40};
  // One period of the pattern: groups 0 0 1 0 2 1 (the first most frequent).
  static constexpr int kPattern[6] = {0, 0, 1, 0, 2, 1};
  uint64_t periodBytes = 0;
  for (int g : kPattern) periodBytes += 1 + kSizes[g];
  const uint64_t periods = Megabytes * 1000 * 1000 / periodBytes;
  RecordIdFile out;
  out.Path = BenchFolder() + "/records-ids-" + std::to_string(Megabytes) + ".mdf";
  for (int g : kPattern) out.Records[g] += static_cast<uint32_t>(periods);
  mdffx::File f;
  f.Version = 330;
  f.DataGroups.push_back({});
  f.DataGroups[0].RecordIds = 1;
  for (int g = 0; g < 3; ++g) {
    mdffx::Group grp = mdffx::TimedGroup(kSizes[g], {}, 0.001);
    grp.RecordId = static_cast<uint16_t>(g + 1);
    mdffx::Channel c;
    c.Name = "g" + std::to_string(g) + "v";
    c.DataType = 0;
    c.Bits = 16;
    c.StartBit = 64;
    grp.Channels.push_back(c);
    grp.DeclaredRecords = out.Records[g];
    f.DataGroups[0].Groups.push_back(grp);
  }
  const std::vector<uint8_t> head = mdffx::Build(f);
  const uint64_t size = head.size() + periods * periodBytes;
  std::error_code ec;
  if (fs::exists(out.Path, ec) && fs::file_size(out.Path, ec) == size) return out;
  std::ofstream file(out.Path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  std::vector<uint8_t> block;
  uint64_t counts[3] = {};
  for (uint64_t p = 0; p < periods; ++p) {
    for (int g : kPattern) {
      const size_t at = block.size();
      block.resize(at + 1 + kSizes[g], 0);
      block[at] = static_cast<uint8_t>(g + 1);
      const double t = static_cast<double>(counts[g]) * 0.001;
      std::memcpy(block.data() + at + 1, &t, 8);
      const uint16_t v = static_cast<uint16_t>(counts[g]++);
      std::memcpy(block.data() + at + 9, &v, 2);
    }
    if (block.size() >= (1u << 20)) {
      file.write(reinterpret_cast<const char*>(block.data()),
                 static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  file.write(reinterpret_cast<const char*>(block.data()),
             static_cast<std::streamsize>(block.size()));
  return out;
}

}  // namespace mdfbench

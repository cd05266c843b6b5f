// Seed corpus for a fuzz target: the inputs are written to a folder under the current folder,
// which is added to libFuzzer's command line (call from LLVMFuzzerInitialize).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

inline void AddSeedCorpus(int* argc, char*** argv, const std::filesystem::path& dir,
                          const std::vector<std::string>& seeds) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  int n = 0;
  for (const auto& s : seeds)
    std::ofstream(dir / ("seed-" + std::to_string(n++)), std::ios::binary) << s;
  static std::vector<char*> args;
  static std::string corpus;
  corpus = dir.string();
  args.assign(*argv, *argv + *argc);
  args.push_back(corpus.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
}

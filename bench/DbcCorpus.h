// The corpus databases for the benchmarks, largest first (ORV_CORPUS_DIR, else the one the build
// found).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Collects the .dbc files directly inside the "dbc" folder of the first root that has one; the
// list is empty when neither root does.
inline std::vector<std::string> DbcCorpusFiles() {
  namespace fs = std::filesystem;
  std::vector<fs::path> roots;
  if (const char* c = std::getenv("ORV_CORPUS_DIR")) roots.emplace_back(c);
  roots.emplace_back(ORV_CORPUS_DIR_DEFAULT);
  std::vector<std::string> files;
  for (const auto& root : roots) {
    std::error_code ec;
    // Passing ec makes a missing folder an empty range instead of an exception, so the next root
    // gets its turn.
    for (const auto& e : fs::directory_iterator(root / "dbc", ec))
      if (e.path().extension() == ".dbc") files.push_back(e.path().string());
    if (!files.empty()) break;
  }
  // Files of equal size come out in no fixed order.
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return fs::file_size(a) > fs::file_size(b);
  });
  return files;
}

#include "process.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace orvtest {
namespace {
std::string g_root;
std::atomic<int> g_counter{0};
}  // namespace

void SetUpProcess(int /*argc*/, char** /*argv*/) {
  std::error_code ec;
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
  g_root = (base / ("orvtest-" + std::to_string(::getpid()))).string();
  std::filesystem::remove_all(g_root, ec);
  std::filesystem::create_directories(g_root, ec);
  ::setenv("ORV_SOURCE_DIR", ORV_SOURCE_DIR_DEFAULT, 0);
  ::setenv("ORV_CORPUS_DIR", ORV_CORPUS_DIR_DEFAULT, 0);
  SetUpClock();
  SetUpSystem(g_root);
}

std::string MakeTempDir(const std::string& hint) {
  auto dir = std::filesystem::path(g_root) / (hint + "-" + std::to_string(++g_counter));
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::string SourceDir() {
  const char* s = std::getenv("ORV_SOURCE_DIR");
  return s && *s ? s : ORV_SOURCE_DIR_DEFAULT;
}

std::string CorpusDir() {
  const char* c = std::getenv("ORV_CORPUS_DIR");
  if (c && *c && std::filesystem::exists(c)) return c;
  return {};
}

}  // namespace orvtest

/*
 * Gives the process a root folder named after its pid and makes the tests' temporary folders
 * inside it. SetUpProcess has to run before MakeTempDir, which reads the root stored there. The
 * other functions read the environment or the allocator's counters.
 */
#include "process.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <malloc.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORV_TEST_ASAN 1
#endif
#ifdef ORV_TEST_ASAN
// The sanitizer run-time counts what it hands out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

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
  // Clears what an earlier process with the same pid may have left.
  std::filesystem::remove_all(g_root, ec);
  std::filesystem::create_directories(g_root, ec);
  ::setenv("ORV_SOURCE_DIR", ORV_SOURCE_DIR_DEFAULT, 0);
  ::setenv("ORV_CORPUS_DIR", ORV_CORPUS_DIR_DEFAULT, 0);
  SetUpClock();
  SetUpSystem(g_root);
}

std::string MakeTempDir(const std::string& hint) {
  // The atomic counter keeps names distinct across threads: two first calls with hint "t" give t-1
  // and t-2.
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

size_t AllocatedBytes() {
#ifdef ORV_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  // Large blocks that malloc maps separately are counted in hblkhd, not in uordblks.
  return ::mallinfo2().uordblks + ::mallinfo2().hblkhd;
#endif
}

}  // namespace orvtest

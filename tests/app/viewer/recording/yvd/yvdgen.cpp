// Writes a large synthetic logger recording: yvdgen OUT.yvd SIZE_MB [TABS].
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "YvdFixtureWriter.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: yvdgen OUT.yvd SIZE_MB [TABS]\n");
    return 2;
  }
  const long long mb = std::atoll(argv[2]);
  const int tabs = argc > 3 ? std::atoi(argv[3]) : 1;
  if (mb <= 0 || tabs <= 0) {
    std::fprintf(stderr, "SIZE_MB and TABS must be positive\n");
    return 2;
  }
  try {
    yvdtest::WriteLarge(argv[1], mb * 1024 * 1024, tabs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

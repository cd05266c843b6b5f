// Writes a large synthetic logger recording: yvdgen OUT.yvd SIZE_MB [TABS] [--shuffled]
// [--items=N].
// --shuffled writes the blocks out of time order, unsorted, so the first open sorts them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "YvdFixtureWriter.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: yvdgen OUT.yvd SIZE_MB [TABS] [--shuffled] [--items=N]\n");
    return 2;
  }
  const long long mb = std::atoll(argv[2]);
  int tabs = 1;
  yvdtest::LargeShape shape;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--shuffled") == 0)
      shape.Shuffled = true;
    else if (std::strncmp(argv[i], "--items=", 8) == 0)
      shape.Items = std::atoi(argv[i] + 8);
    else
      tabs = std::atoi(argv[i]);
  }
  if (mb <= 0 || tabs <= 0 || shape.Items <= 0) {
    std::fprintf(stderr, "SIZE_MB, TABS and the item count must be positive\n");
    return 2;
  }
  try {
    yvdtest::WriteLarge(argv[1], mb * 1024 * 1024, tabs, shape);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

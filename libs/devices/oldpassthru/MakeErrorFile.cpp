// Build tool: writes "Errors.txt" to the path given.
#include <cstdio>

#include "ErrorTexts.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string text = pimbrel::BuildErrorFile();
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return (std::fclose(f) == 0 && ok) ? 0 : 1;
}

// Registry file parser on arbitrary bytes: the input becomes the registry file, then every key
// and value under both roots is walked. A file that does not parse must be refused, never crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "win/registry.h"

namespace {

std::string RegistryFile() {
  static const std::string path = [] {
    std::string p = "/tmp/fuzz-registry-" + std::to_string(::getpid()) + ".txt";
    ::setenv("ORV_REGISTRY_FILE", p.c_str(), 1);
    return p;
  }();
  return path;
}

void Walk(win::HKEY key, int depth) {
  if (depth > 8) return;
  char name[256];
  for (win::DWORD i = 0; i < 64; ++i) {
    win::DWORD size = sizeof name;
    win::DWORD type = 0;
    win::BYTE data[512];
    win::DWORD dataSize = sizeof data;
    if (win::RegEnumValue(key, i, name, &size, nullptr, &type, data, &dataSize) != 0) break;
  }
  for (win::DWORD i = 0; i < 64; ++i) {
    win::DWORD size = sizeof name;
    if (win::RegEnumKeyEx(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
    win::HKEY sub = nullptr;
    if (win::RegOpenKeyEx(key, name, 0, win::KEY_READ, &sub) == 0) {
      Walk(sub, depth + 1);
      win::RegCloseKey(sub);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = RegistryFile();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  for (win::HKEY root : {win::HKEY_LOCAL_MACHINE, win::HKEY_CURRENT_USER}) {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(root, "SOFTWARE", 0, win::KEY_READ, &key) == 0) {
      Walk(key, 0);
      win::RegCloseKey(key);
    }
    Walk(root, 0);
  }
  return 0;
}

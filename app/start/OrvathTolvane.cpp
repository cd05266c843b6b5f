// Program body of OrvathTolvane. For now it reports its version and ends; the windows and the
// message loop join it as they are built.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  std::printf("OrvathTolvane %s - module configurator, calibrator and measurement data viewer\n",
              ORV_VERSION);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) return 0;
  }
  return 0;
}

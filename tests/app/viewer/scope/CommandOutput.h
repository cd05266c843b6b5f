// Output of shell commands, for tests that check written files with outside tools (Python
// modules, djpeg).
#pragma once

#include <cstdio>
#include <string>

namespace scopetest {

inline std::string RunCommand(const std::string& Command) {
  std::string out;
  if (FILE* p = popen(Command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The system's Python, where Debian's python3-numpy, -openpyxl and -lxml install (the first
// python3 on the PATH may be another).
inline const std::string kPython = "/usr/bin/python3";

inline bool HavePythonModule(const std::string& Module) {
  return RunCommand(kPython + " -c 'import " + Module + "; print(1)' 2>/dev/null") == "1\n";
}

}  // namespace scopetest

// A second process for the single-instance tests. Arguments: the program path, then the command
// line the start would have. "hold" first: the process stays the first instance, prints "first"
// and waits for its stdin to close. Otherwise it prints what the check decided.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "start/InstanceControl.h"
#include "win/clock.h"

int main(int argc, char** argv) {
  win::SetClockMode(win::ClockMode::Virtual);
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool hold = !args.empty() && args[0] == "hold";
  if (hold) args.erase(args.begin());
  const auto result = InstanceControl::CheckSingleInstance(nullptr, args);
  const char* text = result == InstanceControl::CheckResult::FirstInstance       ? "first"
                     : result == InstanceControl::CheckResult::OtherInstanceRuns ? "other"
                                                                                 : "failed";
  std::printf("%s\n", text);
  std::fflush(stdout);
  if (hold) {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
  }
  InstanceControl::Finalize();
  return 0;
}

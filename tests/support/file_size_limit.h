// Limits the size of the files the process writes while an object lives, as a full disk would:
// writes past the limit fail (their SIGXFSZ is ignored meanwhile). Set() tells whether the limit
// took effect.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace orvtest {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t Bytes) {
    if (getrlimit(RLIMIT_FSIZE, &FOld) != 0) return;
    FPrevious = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = FOld;
    small.rlim_cur = Bytes;
    FSet = setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    if (FSet) setrlimit(RLIMIT_FSIZE, &FOld);
    if (FPrevious != SIG_ERR) std::signal(SIGXFSZ, FPrevious);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Set() const { return FSet; }

 private:
  rlimit FOld{};
  void (*FPrevious)(int) = SIG_ERR;
  bool FSet = false;
};

}  // namespace orvtest

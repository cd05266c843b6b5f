/*
 * Answers from POSIX calls who and where the process is; a user or host name that cannot be found
 * comes back as an empty text.
 */
#include "win/process.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace win {

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

std::string GetUserName() {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  // The call can succeed without finding an entry, hence the test of `found`; USER is the
  // fallback.
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
    return found->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "";
}

std::string GetComputerName() {
  // Zero-filled and read one byte short, so the name is terminated even when it is cut.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

}  // namespace win

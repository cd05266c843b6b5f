/*
 * Plays nothing: each non-empty sound name is appended to a locked journal, which TakeSoundJournal
 * hands over.
 */
#include "win/sound.h"

#include <mutex>

namespace win {

namespace {

struct TJournal {
  std::mutex Lock;
  std::vector<std::string> Played;
};

TJournal& Journal() {
  static TJournal j;
  return j;
}

}  // namespace

BOOL PlaySound(const std::string& Sound, void*, DWORD) {
  if (Sound.empty()) return 0;
  TJournal& j = Journal();
  std::lock_guard<std::mutex> g(j.Lock);
  j.Played.push_back(Sound);
  return 1;
}

std::vector<std::string> TakeSoundJournal() {
  TJournal& j = Journal();
  std::lock_guard<std::mutex> g(j.Lock);
  std::vector<std::string> r;
  // Swapping with an empty vector clears the journal under the same lock, so an entry is returned
  // once.
  r.swap(j.Played);
  return r;
}

}  // namespace win

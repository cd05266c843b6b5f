// The roots of a format reader that views hold while they read them.
#pragma once

#include <map>
#include <memory>
#include <vector>

// Roots that a view holds while it reads them: a draw pumps messages, and a close run from one
// of them must not free what the draw still reads. A held root leaves the reader's list when it
// is closed; the rest of the close waits for its last hold.
template <class R>
class THeldRoots {
 public:
  void Hold(const R* Root) { ++FHolds[Root]; }
  bool IsHeld(const R* Root) const { return FHolds.count(Root) > 0; }
  // A closed root that is held waits here.
  void Defer(std::unique_ptr<R> Root) { FClosing.push_back(std::move(Root)); }
  // Drops one hold of Root: the root itself when that was its last and its close waits (the
  // caller finishes the close), else null.
  std::unique_ptr<R> Release(const R* Root) {
    auto it = FHolds.find(Root);
    if (it == FHolds.end() || --it->second > 0) return nullptr;
    FHolds.erase(it);
    for (size_t i = 0; i < FClosing.size(); ++i)
      if (FClosing[i].get() == Root) {
        std::unique_ptr<R> r = std::move(FClosing[i]);
        FClosing.erase(FClosing.begin() + static_cast<std::ptrdiff_t>(i));
        return r;
      }
    return nullptr;
  }
  // Every root whose close waits, handed over whatever holds are left (the reader goes).
  std::vector<std::unique_ptr<R>> TakeClosing() {
    FHolds.clear();
    return std::move(FClosing);
  }

 private:
  std::map<const R*, int> FHolds;
  std::vector<std::unique_ptr<R>> FClosing;
};

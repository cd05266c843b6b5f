// Queue of test scripts for modal forms and dialogs: each script names the class or component
// name it answers (or none for any); the first queued script that matches is taken.
#pragma once

#include <deque>
#include <utility>

#include "vcl/Components.h"

namespace vcl::detail {

template <class Script>
class ScriptQueue {
 public:
  void Push(Script s, const String& match) { q_.push_back({std::move(s), match}); }
  size_t Size() const { return q_.size(); }
  void Clear() { q_.clear(); }
  // Takes the first script matching the component's class or name.
  bool Take(const TComponent& c, Script& out) {
    for (auto it = q_.begin(); it != q_.end(); ++it)
      if (it->second.empty() || CompareText(it->second, c.ClassName()) == 0 ||
          CompareText(it->second, c.Name()) == 0) {
        out = std::move(it->first);
        q_.erase(it);
        return true;
      }
    return false;
  }

 private:
  std::deque<std::pair<Script, String>> q_;
};

}  // namespace vcl::detail

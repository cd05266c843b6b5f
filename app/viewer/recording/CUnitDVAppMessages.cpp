#include "viewer/recording/CUnitDVAppMessages.h"

#include <map>

namespace {

// Never destroyed: filters may be removed while other objects are freed at program end.
std::map<const vcl::TApplication*, TdvAppMessageEvent>& Filters() {
  static auto* filters = new std::map<const vcl::TApplication*, TdvAppMessageEvent>;
  return *filters;
}

}  // namespace

TdvAppMessageEvent& ApplicationOnMessage(vcl::TApplication* App) { return Filters()[App]; }

bool DispatchApplicationMessage(vcl::TApplication* App, win::MSG& Msg) {
  bool handled = false;
  auto it = Filters().find(App);
  if (it != Filters().end() && it->second) {
    // A copy, so that a filter may replace itself while it runs.
    TdvAppMessageEvent filter = it->second;
    filter(Msg, handled);
  }
  if (handled) return false;
  win::TranslateMessage(&Msg);
  win::DispatchMessage(&Msg);
  return true;
}

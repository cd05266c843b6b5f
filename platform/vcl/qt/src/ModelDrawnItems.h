// Internal: pictures of the entries of an owner-drawn view (grid cells, list entries) that the
// model paints, one bitmap per entry, for a Qt delegate to copy to the screen. The pictures of
// the entries shown are kept; Refresh paints them again after a model change and tells whether
// one changed, so the screen repaints only then.
#pragma once

#include <QImage>
#include <QSize>

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "Bindings.h"
#include "vcl/Forms.h"

namespace vclqt {

template <class Key>
class TModelDrawnItems {
 public:
  // Paint draws entry Key into a canvas of the entry's size (the rectangle from 0, 0).
  using TPaint = std::function<void(vcl::TCanvas&, const Key&, const vcl::TRect&)>;
  TModelDrawnItems(vcl::TControl* Control, TPaint Paint)
      : control_(Control), paint_(std::move(Paint)) {}

  // The kept picture of the entry at this size, painted when there is none.
  const QImage& Picture(const Key& K, QSize Size) {
    auto it = cache_.find(K);
    if (it == cache_.end() || it->second.size() != Size)
      it = cache_.insert_or_assign(K, Render(K, Size)).first;
    return it->second;
  }

  // Paints the entries shown (key and size) again and keeps only those; true when one changed.
  bool Refresh(const std::vector<std::pair<Key, QSize>>& Shown) {
    std::map<Key, QImage> fresh;
    bool changed = false;
    for (const auto& [k, size] : Shown) {
      QImage img = Render(k, size);
      auto old = cache_.find(k);
      if (old == cache_.end() || old->second != img) changed = true;
      fresh.emplace(k, std::move(img));
    }
    cache_ = std::move(fresh);
    return changed;
  }

  // Forgets every picture (the view is Qt's own again); true when there were any.
  bool Clear() {
    const bool had = !cache_.empty();
    cache_.clear();
    return had;
  }

 private:
  QImage Render(const Key& K, QSize Size) const {
    vcl::TBitmap bmp(Size.width(), Size.height());
    bmp.Canvas().ResetClip();
    try {
      paint_(bmp.Canvas(), K, vcl::Rect(0, 0, Size.width(), Size.height()));
    } catch (...) {
      // A drawing handler's fault goes to the application; the entry shows what was drawn.
      if (vcl::Application) vcl::Application->HandleException(control_);
    }
    return ToQImage(bmp);
  }

  vcl::TControl* control_;
  TPaint paint_;
  std::map<Key, QImage> cache_;
};

}  // namespace vclqt

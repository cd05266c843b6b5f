/*
 * Keeps one shared content, text or a picture, where setting either drops the other. A mutex
 * guards the state, and readers receive copies. OnChange runs after the lock is released, so a
 * handler can read the clipboard without deadlock. Clipboard() creates the instance on first use
 * and never deletes it.
 */
#include "vcl/Clipbrd.h"

namespace vcl {

TClipboard::TClipboard() = default;
TClipboard::~TClipboard() = default;

String TClipboard::AsText() const {
  std::lock_guard<std::mutex> g(mutex_);
  return hasText_ ? text_ : String();
}

void TClipboard::SetAsText(const String& V) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    text_ = V;
    hasText_ = true;
    picture_.reset();
  }
  if (OnChange) OnChange();
}

bool TClipboard::HasText() const {
  std::lock_guard<std::mutex> g(mutex_);
  return hasText_;
}

bool TClipboard::HasPicture() const {
  std::lock_guard<std::mutex> g(mutex_);
  return picture_ && picture_->Graphic();
}

void TClipboard::Assign(const TPersistent* Source) {
  auto pic = std::make_unique<TPicture>();
  // The copy is built before the lock is taken; if it throws, the old content stays.
  pic->Assign(Source);
  {
    std::lock_guard<std::mutex> g(mutex_);
    picture_ = std::move(pic);
    hasText_ = false;
    text_.clear();
  }
  if (OnChange) OnChange();
}

bool TClipboard::GetPicture(TPicture& Dest) const {
  std::lock_guard<std::mutex> g(mutex_);
  if (!picture_ || !picture_->Graphic()) return false;
  Dest.Assign(picture_.get());
  return true;
}

void TClipboard::Clear() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    text_.clear();
    hasText_ = false;
    picture_.reset();
  }
  if (OnChange) OnChange();
}

TClipboard* Clipboard() {
  static TClipboard* clipboard = new TClipboard;
  return clipboard;
}

}  // namespace vcl

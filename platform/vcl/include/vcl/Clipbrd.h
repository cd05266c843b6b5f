// TClipboard: the process's clipboard holding text and a picture (the widgetset mirrors it to
// the desktop's clipboard). Clipboard() gives the one instance.
#pragma once

#include <memory>
#include <mutex>

#include "vcl/Graphics.h"

namespace vcl {

class TClipboard : public TPersistent {
 public:
  TClipboard();
  ~TClipboard() override;
  String AsText() const;
  void SetAsText(const String& V);
  bool HasText() const;
  bool HasPicture() const;
  // Copies a picture (bitmap, JPEG, PNG) onto the clipboard / the clipboard's picture out.
  void Assign(const TPersistent* Source) override;
  // False when the clipboard holds no picture.
  bool GetPicture(TPicture& Dest) const;
  void Clear();
  void Open() {}
  void Close() {}
  // Called after every change (the widgetset hooks it).
  std::function<void()> OnChange;

 private:
  mutable std::mutex mutex_;
  String text_;
  bool hasText_ = false;
  std::unique_ptr<TPicture> picture_;
};

TClipboard* Clipboard();

}  // namespace vcl

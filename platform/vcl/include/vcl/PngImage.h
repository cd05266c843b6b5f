// TPngImage: a PNG picture through libpng (8-bit RGB, no alpha kept).
#pragma once

#include <memory>

#include "vcl/Graphics.h"

namespace vcl {

class TPngImage : public TGraphic {
 public:
  TPngImage();
  ~TPngImage() override;
  void Assign(const TPersistent* Source) override;
  int Width() const override { return bitmap_->Width(); }
  int Height() const override { return bitmap_->Height(); }
  int CompressionLevel = 7;
  // EInvalidGraphic with libpng's message for data it cannot read.
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) const override;
  void Draw(TCanvas& Canvas, const TRect& R) const override;
  const TBitmap& Bitmap() const { return *bitmap_; }

 private:
  std::unique_ptr<TBitmap> bitmap_;
};

}  // namespace vcl

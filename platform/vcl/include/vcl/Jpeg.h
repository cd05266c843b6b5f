// TJPEGImage: a JPEG picture through libjpeg. Assign from a bitmap, CompressionQuality for
// saving, LoadFromStream/SaveToStream; drawing decodes to the held bitmap.
#pragma once

#include <memory>
#include <vector>

#include "vcl/Graphics.h"

namespace vcl {

using TJPEGQualityRange = int;  // 1..100

class TJPEGImage : public TGraphic {
 public:
  TJPEGImage();
  ~TJPEGImage() override;
  void Assign(const TPersistent* Source) override;
  int Width() const override { return bitmap_->Width(); }
  int Height() const override { return bitmap_->Height(); }
  TJPEGQualityRange CompressionQuality = 90;
  bool Grayscale = false;
  // Compresses the held picture now (SaveToStream does it too).
  void Compress();
  // EInvalidGraphic "JPEG error #n: text" for data libjpeg cannot read.
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) const override;
  void Draw(TCanvas& Canvas, const TRect& R) const override;
  const TBitmap& Bitmap() const { return *bitmap_; }
  void DIBNeeded() {}

 private:
  std::vector<uint8_t> Encode() const;
  std::unique_ptr<TBitmap> bitmap_;
};

}  // namespace vcl

/*
 * Holds a PNG picture as a packed RGB bitmap and converts it with libpng's simplified in-memory
 * interface. Loading decodes into a local buffer and then fills the bitmap; saving encodes the
 * bitmap's bytes and writes them to the stream. The format has no alpha channel here, so
 * transparency is resolved while loading.
 */
#include "vcl/PngImage.h"

#include <png.h>

#include "vcl/Classes.h"

namespace vcl {

namespace {
const bool pngRegistered = [] {
  RegisterGraphicFormat(".png", [] { return new TPngImage; });
  return true;
}();
}  // namespace

TPngImage::TPngImage() : bitmap_(std::make_unique<TBitmap>()) { (void)pngRegistered; }
TPngImage::~TPngImage() = default;

void TPngImage::Assign(const TPersistent* Source) {
  if (auto p = dynamic_cast<const TPngImage*>(Source)) {
    bitmap_->Assign(p->bitmap_.get());
    return;
  }
  if (!AssignPixels(*bitmap_, Source)) TGraphic::Assign(Source);
}

void TPngImage::SaveToStream(TStream& Stream) const {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(bitmap_->Width());
  img.height = static_cast<png_uint_32>(bitmap_->Height());
  img.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  const auto& rgb = bitmap_->RGBData();
  // The null buffer makes this call compute the needed size only; the second call below writes the
  // data.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, rgb.data(), 0, nullptr))
    throw EInvalidGraphic(String("PNG error: ") + img.message);
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, rgb.data(), 0, nullptr))
    throw EInvalidGraphic(String("PNG error: ") + img.message);
  Stream.WriteBuffer(out.data(), static_cast<int64_t>(size));
}

void TPngImage::LoadFromStream(TStream& Stream) {
  std::vector<uint8_t> in = ReadRest(Stream, "PNG error: empty stream");
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, in.data(), in.size()))
    throw EInvalidGraphic(String("PNG error: ") + img.message);
  if (img.width > 32768 || img.height > 32768) {
    // png_image_begin_read_from_memory allocated the reader's state, which has to be released
    // before leaving early.
    png_image_free(&img);
    throw EInvalidGraphic("PNG error: picture too large");
  }
  // Set after the header was read, which fills in the file's own format, and before PNG_IMAGE_SIZE
  // computes the buffer size from it.
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(img));
  // Transparent pixels are blended onto white, as the RGB output cannot keep alpha.
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&img, &white, pixels.data(), 0, nullptr)) {
    png_image_free(&img);
    throw EInvalidGraphic(String("PNG error: ") + img.message);
  }
  // Reached after a successful decode only, so a failure leaves the old picture in place.
  bitmap_->SetSize(0, 0);
  bitmap_->SetSize(static_cast<int>(img.width), static_cast<int>(img.height));
  bitmap_->RGBData() = std::move(pixels);
}

void TPngImage::Draw(TCanvas& Canvas, const TRect& R) const { bitmap_->Draw(Canvas, R); }

}  // namespace vcl

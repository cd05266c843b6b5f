/*
 * Holds a JPEG picture as a bitmap of packed RGB bytes and converts it to and from JPEG data with
 * libjpeg. Loading reads the stream into memory, decodes it row by row into a local buffer and
 * hands that buffer to the bitmap at the end. Saving goes the other way through one encoding
 * routine, which the stream writer shares. Drawing and assignment work on the bitmap. Fatal
 * libjpeg errors jump back into the running conversion, which releases the codec and throws.
 */
#include "vcl/Jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>

#include <jpeglib.h>

#include "vcl/Classes.h"

namespace vcl {

namespace {

// libjpeg reports errors through longjmp to the caller's frame (no C++ exception crosses it).
struct ErrorMgr {
  // Must stay the first member: libjpeg hands back a pointer to this part, and OnError casts it to
  // the whole ErrorMgr.
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  // libjpeg requires that error_exit does not return. The message is formatted before the jump
  // into err, which lives in the frame that setjmp marked, so it can still be read there.
  longjmp(err->jump, 1);
}

void Silence(j_common_ptr, int) {}

const bool registered = [] {
  RegisterGraphicFormat(".jpg", [] { return new TJPEGImage; });
  RegisterGraphicFormat(".jpeg", [] { return new TJPEGImage; });
  return true;
}();

}  // namespace

TJPEGImage::TJPEGImage() : bitmap_(std::make_unique<TBitmap>()) { (void)registered; }
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Assign(const TPersistent* Source) {
  if (auto j = dynamic_cast<const TJPEGImage*>(Source)) {
    bitmap_->Assign(j->bitmap_.get());
    CompressionQuality = j->CompressionQuality;
    Grayscale = j->Grayscale;
    return;
  }
  if (!AssignPixels(*bitmap_, Source)) TGraphic::Assign(Source);
}

// Nothing is stored; the encoded bytes are dropped, so the visible effect is an exception when
// encoding fails.
void TJPEGImage::Compress() { (void)Encode(); }

std::vector<uint8_t> TJPEGImage::Encode() const {
  if (bitmap_->Width() == 0 || bitmap_->Height() == 0)
    throw EInvalidGraphic("JPEG error #42: empty image");
  jpeg_compress_struct cinfo{};
  ErrorMgr err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    throw EInvalidGraphic(String("JPEG error: ") + err.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = static_cast<JDIMENSION>(bitmap_->Width());
  cinfo.image_height = static_cast<JDIMENSION>(bitmap_->Height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Needs the input colour space set above, and resets the other parameters, so quality and
  // greyscale have to follow it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, std::clamp(CompressionQuality, 1, 100), TRUE);
  // Changes the colour space of the file alone; the rows are still passed in as RGB and libjpeg
  // converts them.
  if (Grayscale) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
  jpeg_start_compress(&cinfo, TRUE);
  const auto& rgb = bitmap_->RGBData();
  size_t stride = static_cast<size_t>(bitmap_->Width()) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[cinfo.next_scanline * stride]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // mem and memSize are final once jpeg_finish_compress has run. libjpeg allocated the buffer with
  // malloc, hence the copy and the free.
  std::vector<uint8_t> out(mem, mem + memSize);
  jpeg_destroy_compress(&cinfo);
  std::free(mem);
  return out;
}

void TJPEGImage::SaveToStream(TStream& Stream) const {
  auto data = Encode();
  Stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

void TJPEGImage::LoadFromStream(TStream& Stream) {
  std::vector<uint8_t> in = ReadRest(Stream, "JPEG error #42: empty stream");
  jpeg_decompress_struct cinfo{};
  ErrorMgr err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  err.pub.emit_message = Silence;
  std::vector<uint8_t> pixels;
  int w = 0, h = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    throw EInvalidGraphic(String("JPEG error: ") + err.message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, in.data(), static_cast<unsigned long>(in.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Has to stand between reading the header, which picks a default, and starting the decoder. Grey
  // files are thereby expanded to three channels.
  cinfo.out_color_space = JCS_RGB;
  // A header claiming a huge picture is refused before memory is taken for it.
  if (cinfo.image_width > 32768 || cinfo.image_height > 32768) {
    jpeg_destroy_decompress(&cinfo);
    throw EInvalidGraphic("JPEG error: picture too large");
  }
  jpeg_start_decompress(&cinfo);
  w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
  // The cast comes first because 32768 * 32768 * 3 is 3221225472, too much for an int.
  pixels.resize(static_cast<size_t>(w) * h * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &pixels[cinfo.output_scanline * static_cast<size_t>(w) * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // The bitmap is first touched here, after decoding has succeeded, so a failed load keeps the
  // former picture.
  bitmap_->SetSize(0, 0);
  bitmap_->SetSize(w, h);
  bitmap_->RGBData() = std::move(pixels);
}

void TJPEGImage::Draw(TCanvas& Canvas, const TRect& R) const { bitmap_->Draw(Canvas, R); }

}  // namespace vcl

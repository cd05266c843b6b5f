// Picture loaders (BMP, JPEG, PNG) on arbitrary bytes: bad data must end in EInvalidGraphic
// (or a stream read error), never a crash; what loads is saved and read back.
#include <cstddef>
#include <cstdint>

#include "vcl/Classes.h"
#include "vcl/Graphics.h"
#include "vcl/Jpeg.h"
#include "vcl/PngImage.h"

namespace {

template <class G>
void Try(const uint8_t* data, size_t size) {
  vcl::TMemoryStream in;
  in.WriteBuffer(data, static_cast<int64_t>(size));
  in.SetPosition(0);
  G g;
  try {
    g.LoadFromStream(in);
  } catch (const vcl::Exception&) {
    return;
  }
  if (g.Width() * static_cast<int64_t>(g.Height()) > 4096 * 4096) return;
  vcl::TMemoryStream out;
  g.SaveToStream(out);
  out.SetPosition(0);
  G back;
  back.LoadFromStream(out);
  if (back.Width() != g.Width() || back.Height() != g.Height()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0:
      Try<vcl::TBitmap>(data + 1, size - 1);
      break;
    case 1:
      Try<vcl::TJPEGImage>(data + 1, size - 1);
      break;
    default:
      Try<vcl::TPngImage>(data + 1, size - 1);
      break;
  }
  return 0;
}

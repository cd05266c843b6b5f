// Canvas and bitmap drawing, JPEG and PNG through their libraries (JPEG checked against an
// independent decoder), bad picture data, the clipboard.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "modal_guard.h"
#include "process.h"
#include "vcl/Clipbrd.h"
#include "vcl/Graphics.h"
#include "vcl/Jpeg.h"
#include "vcl/PngImage.h"

using namespace vcl;

namespace {

// The test picture: white, a red filled rectangle, a blue line, black text.
void DrawScene(TBitmap& b) {
  // The tests below check fixed coordinates in this scene, so changing a size or position here
  // means changing them too.
  b.SetSize(160, 100);
  TCanvas& c = b.Canvas();
  c.Brush().Color = clWhite;
  c.FillRect(Rect(0, 0, 160, 100));
  c.Brush().Color = clRed;
  c.FillRect(Rect(10, 10, 60, 50));
  c.Pen().Color = clBlue;
  c.Pen().Width = 3;
  c.MoveTo(0, 80);
  c.LineTo(159, 80);
  // A clear brush keeps the text from painting a box behind itself. It stays set, so later filled
  // shapes on this canvas need bsSolid again.
  c.Brush().Style = bsClear;
  c.Font().SetName("Tahoma");
  c.Font().SetSize(14);
  c.Font().SetColor(clBlack);
  c.TextOut(80, 15, "Abc");
}

// Pixels are stored row by row from the top, three bytes each and without padding.
struct Ppm {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  TColor At(int x, int y) const {
    // For a width of 160, the pixel at (35, 30) starts at byte (30 * 160 + 35) * 3 = 14505.
    // Coordinates are not checked, so they must lie inside the picture.
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    return RGB(p[0], p[1], p[2]);
  }
};

// Decodes a file with djpeg (libjpeg-turbo-progs) into a binary PPM.
bool DecodeWithDjpeg(const std::string& jpg, Ppm& out) {
  std::string ppm = jpg + ".ppm";
  std::string cmd = "djpeg -pnm -outfile '" + ppm + "' '" + jpg + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> out.w >> out.h >> maxval;
  // Exactly one whitespace byte separates the header from the pixels, and >> leaves it unread.
  // Without this call every colour would be shifted by one byte.
  in.get();
  // A maximum of 255 means one byte per channel, which the buffer size below depends on.
  if (magic != "P6" || maxval != 255) return false;
  out.rgb.resize(static_cast<size_t>(out.w) * out.h * 3);
  in.read(reinterpret_cast<char*>(out.rgb.data()), static_cast<std::streamsize>(out.rgb.size()));
  // A short read sets the fail bit, so a truncated file is reported as a failure.
  return static_cast<bool>(in);
}

// The tolerance applies to each channel separately, as lossy compression may move all three at
// once.
bool Near(TColor a, TColor b, int tol) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= tol &&
         std::abs(GetGValue(a) - GetGValue(b)) <= tol &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tol;
}

// Taking a pixel function instead of a picture lets the same count run on a TBitmap and on a
// decoded Ppm.
int DarkPixels(const std::function<TColor(int, int)>& at, TRect r) {
  int n = 0;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) {
      TColor c = at(x, y);
      // All three channels must be dark, so pure red or blue does not count as text.
      if (GetRValue(c) < 100 && GetGValue(c) < 100 && GetBValue(c) < 100) ++n;
    }
  return n;
}

TEST(Canvas, ShapesLandOnTheExpectedPixels) {
  TBitmap b;
  DrawScene(b);
  EXPECT_EQ(b.GetPixel(10, 10), clRed);
  EXPECT_EQ(b.GetPixel(59, 49), clRed);
  EXPECT_EQ(b.GetPixel(60, 50), clWhite);  // right and bottom edges are exclusive
  EXPECT_EQ(b.GetPixel(100, 79), clBlue);  // a 3-pixel pen around y = 80
  EXPECT_EQ(b.GetPixel(100, 81), clBlue);
  EXPECT_EQ(b.GetPixel(100, 83), clWhite);
  EXPECT_GT(DarkPixels([&](int x, int y) { return b.GetPixel(x, y); }, Rect(80, 15, 130, 40)), 20);
  // Reading outside the bitmap gives clNone and is not an error.
  EXPECT_EQ(b.GetPixel(-1, 0), clNone);

  TCanvas& c = b.Canvas();
  c.Brush().Style = bsSolid;
  c.Brush().Color = clLime;
  c.Pen().Color = clBlack;
  c.Pen().Width = 1;
  c.SetClipRect(Rect(0, 0, 20, 100));
  c.Rectangle(5, 60, 40, 70);  // clipped at x = 20
  EXPECT_EQ(b.GetPixel(5, 60), clBlack);
  EXPECT_EQ(b.GetPixel(10, 65), clLime);
  // This point is inside the rectangle but beyond the clip edge, so it keeps the background.
  EXPECT_EQ(b.GetPixel(25, 65), clWhite);
  // The shapes that follow start at x = 100 and would vanish entirely under the old clip.
  c.ResetClip();
  c.Ellipse(100, 0, 120, 20);
  EXPECT_EQ(b.GetPixel(110, 10), clLime);
  EXPECT_EQ(b.GetPixel(101, 1), clWhite);  // outside the ellipse, inside its box
  c.Polygon({{130, 0}, {150, 0}, {140, 20}});
  EXPECT_EQ(b.GetPixel(140, 5), clLime);
}

TEST(Canvas, ThinLinesKeepToTheClipThePatternAndTheMode) {
  TBitmap b(40, 10);
  TCanvas& c = b.Canvas();
  c.Brush().Color = clWhite;
  c.FillRect(Rect(0, 0, 40, 10));
  auto row = [&](int y) {
    std::string r;
    for (int x = 0; x < 40; ++x) r += b.GetPixel(x, y) == clBlack ? '#' : '.';
    return r;
  };
  c.Pen().Color = clBlack;
  c.Pen().Width = 1;
  c.SetClipRect(Rect(5, 0, 30, 10));
  c.MoveTo(0, 5);
  c.LineTo(40, 5);
  // Only columns 5 to 29 lie within the clip: 5 blank, 25 drawn, 10 blank.
  EXPECT_EQ(row(5), std::string(5, '.') + std::string(25, '#') + std::string(10, '.'));
  c.ResetClip();
  c.MoveTo(0, 2);
  c.LineTo(9, 2);  // the end point is left out
  EXPECT_EQ(row(2), std::string(9, '#') + std::string(31, '.'));
  c.Pen().Style = psDot;
  c.MoveTo(0, 7);
  c.LineTo(12, 7);
  // The dotted pen repeats two pixels on and one off, which makes four groups in the 12 pixels
  // drawn.
  EXPECT_EQ(row(7), "##.##.##.##." + std::string(28, '.'));
  c.Pen().Style = psSolid;
  // Xor with white inverts each pixel, so the black stretch left by the clipped line turns white
  // and the rest of the row turns black.
  c.Pen().Mode = pmXor;
  c.Pen().Color = clWhite;
  c.MoveTo(0, 5);
  c.LineTo(40, 5);
  EXPECT_EQ(row(5), std::string(5, '#') + std::string(25, '.') + std::string(10, '#'));
  // A column put at once keeps to the bitmap; no colour puts nothing.
  b.PutColumn(35, -5, 3, clBlack);
  // Column 40 is one past the right edge and must be ignored.
  b.PutColumn(40, 0, 9, clBlack);
  b.PutColumn(36, 0, 9, clNone);
  b.PutColumn(37, 8, 20, clRed);
  for (int y = 0; y < 10; ++y) {
    // Rows -5 to 3 are cut to 0 to 3, last row included. Row 5 was already black from the xor
    // line.
    EXPECT_EQ(b.GetPixel(35, y) == clBlack, y <= 3 || y == 5) << y;
    EXPECT_EQ(b.GetPixel(36, y) == clBlack, y == 5) << y;
    EXPECT_EQ(b.GetPixel(37, y) == clRed, y >= 8) << y;
  }
}

TEST(Canvas, TextMetricsComeFromTheFont) {
  TBitmap b(10, 10);
  TCanvas& c = b.Canvas();
  c.Font().SetSize(8);
  int w8 = c.TextWidth("Measure"), h8 = c.TextHeight("Measure");
  c.Font().SetSize(16);
  // Doubling the size must widen the text by more than half; exact doubling is not demanded
  // because glyph widths are rounded.
  EXPECT_GT(c.TextWidth("Measure"), w8 * 3 / 2);
  EXPECT_GT(c.TextHeight("M"), h8);
  EXPECT_GT(w8, 20);
  EXPECT_EQ(c.TextWidth(""), 0);
  // At 96 dots per inch, 16 points are 16 * 96 / 72 = 21.3 pixels. The negative sign marks a
  // character height, not a cell height.
  EXPECT_EQ(c.Font().Height(), -21);
  TRect r = Rect(0, 0, 40, 0);
  c.Font().SetSize(8);
  int lines1 = c.DrawText("one two three four", r, DT_CALCRECT);
  // DT_CALCRECT writes the measured size into the rectangle, so it is reset before the second
  // measurement.
  r = Rect(0, 0, 40, 0);
  int lines2 = c.DrawText("one two three four", r, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_GT(lines2, lines1);
}

TEST(Jpeg, DrawingSavedAtQuality80DecodesWithAnIndependentDecoder) {
  TBitmap b;
  DrawScene(b);
  TJPEGImage jpg;
  jpg.Assign(&b);
  jpg.CompressionQuality = 80;
  std::string file = orvtest::MakeTempDir("jpeg") + "/scene.jpg";
  jpg.SaveToFile(file);
  Ppm p;
  // This has to be an ASSERT: after a failed decode the pixel buffer may be empty, and the lookups
  // below would read past it.
  ASSERT_TRUE(DecodeWithDjpeg(file, p));
  EXPECT_EQ(p.w, 160);
  EXPECT_EQ(p.h, 100);
  EXPECT_TRUE(Near(p.At(35, 30), clRed, 24));
  // The thin line gets a wider tolerance than the flat fill, because JPEG blurs colour across
  // edges.
  EXPECT_TRUE(Near(p.At(120, 80), clBlue, 40));
  EXPECT_TRUE(Near(p.At(140, 60), clWhite, 16));
  EXPECT_GT(DarkPixels([&](int x, int y) { return p.At(x, y); }, Rect(80, 15, 130, 40)), 20);

  // And our own decoder reads it back the same way.
  TJPEGImage back;
  back.LoadFromFile(file);
  EXPECT_EQ(back.Width(), 160);
  EXPECT_TRUE(Near(back.Bitmap().GetPixel(35, 30), clRed, 24));
}

TEST(Png, RoundTripIsExactAndPictureLoadsByExtension) {
  TBitmap b;
  DrawScene(b);
  TPngImage png;
  png.Assign(&b);
  std::string file = orvtest::MakeTempDir("png") + "/scene.png";
  png.SaveToFile(file);
  TPicture pic;
  pic.LoadFromFile(file);
  ASSERT_NE(dynamic_cast<TPngImage*>(pic.Graphic()), nullptr);
  EXPECT_EQ(pic.Bitmap().GetPixel(35, 30), clRed);
  // PNG is lossless, so all pixel data must match, not just samples within a tolerance.
  EXPECT_EQ(pic.Bitmap().RGBData(), b.RGBData());
}

TEST(Pictures, BadDataRaisesAClearError) {
  std::string dir = orvtest::MakeTempDir("bad");
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string truncatedJpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF";
  std::string truncatedPng = "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR";
  std::string hugeBmp(54, '\0');
  hugeBmp[0] = 'B', hugeBmp[1] = 'M', hugeBmp[14] = 40, hugeBmp[18] = '\xff', hugeBmp[19] = '\x7f',
  hugeBmp[22] = 1, hugeBmp[26] = 1, hugeBmp[28] = 24, hugeBmp[10] = 54;
  // A height of INT32_MIN (top-down flag with no positive counterpart).
  std::string minHeightBmp = hugeBmp;
  // Bytes 22 to 25 hold the height, lowest byte first: 00 00 00 80 is 0x80000000, whose negation
  // does not fit in 32 bits.
  minHeightBmp[18] = 1, minHeightBmp[19] = 0, minHeightBmp[22] = 0, minHeightBmp[25] = '\x80';
  for (const Case& c : {Case{"a.jpg", truncatedJpeg}, Case{"b.jpg", "not a jpeg"},
                        Case{"c.png", truncatedPng}, Case{"d.png", ""}, Case{"e.bmp", hugeBmp},
                        Case{"f.bmp", "BM"}, Case{"g.bmp", minHeightBmp}}) {
    std::string path = dir + "/" + c.name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the picture loads it.
    std::ofstream(path, std::ios::binary) << c.bytes;
    // A new picture for each case makes sure the null check below is not affected by an earlier
    // load.
    TPicture pic;
    EXPECT_THROW(pic.LoadFromFile(path), EInvalidGraphic) << c.name;
    EXPECT_EQ(pic.Graphic(), nullptr) << c.name;
  }
  TPicture pic;
  EXPECT_THROW(pic.LoadFromFile(dir + "/x.gif"), EInvalidGraphic);
}

TEST(Bitmap, BmpStreamRoundTrip) {
  TBitmap b;
  DrawScene(b);
  // At three bytes a pixel a row takes 471 bytes, which BMP pads to 472, a multiple of four.
  b.SetSize(157, 33);  // odd width: padded rows
  TMemoryStream ms;
  b.SaveToStream(ms);
  // Saving leaves the position at the end, so loading without this would find no data.
  ms.SetPosition(0);
  TBitmap c;
  c.LoadFromStream(ms);
  EXPECT_EQ(c.Width(), 157);
  EXPECT_EQ(c.RGBData(), b.RGBData());
}

TEST(Clipboard, HoldsTextOrAPicture) {
  Clipboard()->SetAsText("copied");
  EXPECT_EQ(Clipboard()->AsText(), "copied");
  TBitmap b(4, 4);
  b.PutPixel(1, 1, clRed);
  Clipboard()->Assign(&b);
  // The clipboard holds one kind of content at a time: assigning the picture drops the text.
  EXPECT_FALSE(Clipboard()->HasText());
  TPicture pic;
  ASSERT_TRUE(Clipboard()->GetPicture(pic));
  EXPECT_EQ(pic.Bitmap().GetPixel(1, 1), clRed);
  Clipboard()->Clear();
  EXPECT_FALSE(Clipboard()->GetPicture(pic));
}

}  // namespace

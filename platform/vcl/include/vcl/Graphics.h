// Graphics: colours, fonts, pens, brushes, the canvas and the in-memory bitmap.
//
// Every canvas draws into a TBitmap's pixels through one rasterizer of this unit, so the screen
// (which only copies bitmaps) and headless tests see the same pixels. Text is rendered with
// FreeType from the DejaVu fonts that the build installs; every font name maps onto them (bold
// and italic faces by style), sizes are points at 96 pixels per inch. ORV_FONT_DIR overrides
// the font folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "vcl/Components.h"
#include "vcl/Sets.h"

namespace vcl {

// Colour as the platform stores it: 0x00BBGGRR; negative values are system colours.
using TColor = int32_t;
inline constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000,
                        clOlive = 0x008080, clNavy = 0x800000, clPurple = 0x800080,
                        clTeal = 0x808000, clGray = 0x808080, clSilver = 0xC0C0C0, clRed = 0x0000FF,
                        clLime = 0x00FF00, clYellow = 0x00FFFF, clBlue = 0xFF0000,
                        clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF,
                        clMoneyGreen = 0xC0DCC0, clSkyBlue = 0xF0CAA6, clCream = 0xF0FBFF,
                        clMedGray = 0xA4A0A0;
inline constexpr TColor clNone = 0x1FFFFFFF, clDefault = 0x20000000;
inline constexpr TColor clScrollBar = int32_t(0x80000000), clBackground = int32_t(0x80000001),
                        clActiveCaption = int32_t(0x80000002), clMenu = int32_t(0x80000004),
                        clWindow = int32_t(0x80000005), clWindowText = int32_t(0x80000008),
                        clHighlight = int32_t(0x8000000D), clHighlightText = int32_t(0x8000000E),
                        clBtnFace = int32_t(0x8000000F), clBtnShadow = int32_t(0x80000010),
                        clGrayText = int32_t(0x80000011), clBtnText = int32_t(0x80000012),
                        clInfoBk = int32_t(0x80000018);

inline constexpr TColor RGB(int r, int g, int b) {
  return TColor((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline constexpr int GetRValue(TColor c) { return c & 0xFF; }
inline constexpr int GetGValue(TColor c) { return (c >> 8) & 0xFF; }
inline constexpr int GetBValue(TColor c) { return (c >> 16) & 0xFF; }
// System colours resolved to the fixed values of this layer; other colours unchanged.
TColor ColorToRGB(TColor Color);

struct TPoint {
  int X = 0, Y = 0;
  bool operator==(const TPoint&) const = default;
};
struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};
inline TPoint Point(int x, int y) { return {x, y}; }
inline TRect Rect(int l, int t, int r, int b) { return {l, t, r, b}; }
inline TRect Bounds(int l, int t, int w, int h) { return {l, t, l + w, t + h}; }
bool PtInRect(const TRect& R, TPoint P);
// Intersection; false (and an empty rect) when they do not overlap.
bool IntersectRect(TRect& Dest, const TRect& A, const TRect& B);

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;
enum TFontPitch { fpDefault, fpVariable, fpFixed };

// Base of pens, brushes and fonts: OnChange after every change.
class TGraphicsObject : public TPersistent {
 public:
  TNotifyEvent OnChange;

 protected:
  void Changed() {
    if (OnChange) OnChange(this);
  }
};

class TFont : public TGraphicsObject {
 public:
  TFont() = default;
  TFont(const TFont& o) : TGraphicsObject() { CopyFrom(o); }
  TFont& operator=(const TFont& o) {
    CopyFrom(o);
    return *this;
  }
  void Assign(const TPersistent* Source) override;

  const String& Name() const { return name_; }
  void SetName(const String& v) { Set(name_, v); }
  int Size() const { return size_; }
  void SetSize(int v) { Set(size_, v); }
  // Pixel height (negative, as the platform reports it) for Size at 96 dpi.
  int Height() const;
  void SetHeight(int v);
  TColor Color() const { return color_; }
  void SetColor(TColor v) { Set(color_, v); }
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles v) { Set(style_, v); }
  int Charset = 1;
  TFontPitch Pitch = fpDefault;

 private:
  template <class T>
  void Set(T& field, const T& v) {
    if (field == v) return;
    field = v;
    Changed();
  }
  void CopyFrom(const TFont& o) {
    name_ = o.name_, size_ = o.size_, color_ = o.color_, style_ = o.style_;
    Charset = o.Charset, Pitch = o.Pitch;
    Changed();
  }
  String name_ = "Tahoma";
  int size_ = 8;
  TColor color_ = clWindowText;
  TFontStyles style_;
};

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum TPenMode { pmCopy, pmNot, pmXor, pmMerge, pmMask };
class TPen : public TGraphicsObject {
 public:
  void Assign(const TPersistent* Source) override;
  TColor Color = clBlack;
  int Width = 1;
  TPenStyle Style = psSolid;
  TPenMode Mode = pmCopy;
};

enum TBrushStyle {
  bsSolid,
  bsClear,
  bsHorizontal,
  bsVertical,
  bsFDiagonal,
  bsBDiagonal,
  bsCross,
  bsDiagCross
};
class TBrush : public TGraphicsObject {
 public:
  void Assign(const TPersistent* Source) override;
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

// DrawText flags.
inline constexpr unsigned DT_LEFT = 0x0, DT_TOP = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2,
                          DT_VCENTER = 0x4, DT_BOTTOM = 0x8, DT_WORDBREAK = 0x10,
                          DT_SINGLELINE = 0x20, DT_EXPANDTABS = 0x40, DT_NOCLIP = 0x100,
                          DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800, DT_END_ELLIPSIS = 0x8000;

enum TTextLayout { tlTop, tlCenter, tlBottom };
struct TTextFormatFlags;

class TBitmap;

// Drawing surface of a bitmap. Coordinates are pixels; right and bottom edges of rectangles are
// exclusive, as on the platform. ClipRect limits every drawing.
class TCanvas : public TPersistent {
 public:
  explicit TCanvas(TBitmap* Target = nullptr);
  ~TCanvas() override;

  TFont& Font() { return font_; }
  TPen& Pen() { return pen_; }
  TBrush& Brush() { return brush_; }
  TPoint PenPos() const { return penPos_; }
  void SetPenPos(TPoint P) { penPos_ = P; }

  TColor Pixels(int X, int Y) const;
  void SetPixel(int X, int Y, TColor Color);

  void MoveTo(int X, int Y);
  void LineTo(int X, int Y);
  void Polyline(const std::vector<TPoint>& Points);
  void Polygon(const std::vector<TPoint>& Points);
  void Rectangle(int X1, int Y1, int X2, int Y2);
  void Rectangle(const TRect& R) { Rectangle(R.Left, R.Top, R.Right, R.Bottom); }
  void RoundRect(int X1, int Y1, int X2, int Y2, int X3, int Y3);
  void FillRect(const TRect& R);
  void FrameRect(const TRect& R);
  void Ellipse(int X1, int Y1, int X2, int Y2);
  void TextOut(int X, int Y, const String& Text);
  void TextRect(const TRect& R, int X, int Y, const String& Text);
  // Lays out text in R by the DT_ flags; with DT_CALCRECT only R is adjusted. Returns the height.
  int DrawText(const String& Text, TRect& R, unsigned Flags);
  int TextWidth(const String& Text);
  int TextHeight(const String& Text);
  TPoint TextExtent(const String& Text) { return {TextWidth(Text), TextHeight(Text)}; }
  void Draw(int X, int Y, const TBitmap& Source);
  void StretchDraw(const TRect& R, const TBitmap& Source);
  void CopyRect(const TRect& Dest, const TCanvas& Source, const TRect& SourceRect);

  TRect ClipRect() const;
  void SetClipRect(const TRect& R);
  void ResetClip();

  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  bool TryLock() { return lock_.try_lock(); }

  TBitmap* Target() const { return target_; }
  void SetTarget(TBitmap* Target) { target_ = Target; }

 private:
  friend class TBitmap;
  void Plot(int x, int y, TColor c);
  void HLine(int x1, int x2, int y, TColor c);
  void FillSpanRect(int l, int t, int r, int b, TColor c);
  void StrokeLine(int x0, int y0, int x1, int y1);
  void FillPolygon(const std::vector<TPoint>& pts, TColor c);
  int DrawTextLine(int x, int y, const String& text, bool draw);

  TBitmap* target_;
  TFont font_;
  TPen pen_;
  TBrush brush_;
  TPoint penPos_;
  bool clipped_ = false;
  TRect clip_;
  int dashPhase_ = 0;
  std::recursive_mutex lock_;
};

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

class TStream;

// Base of pictures that can be loaded, saved and drawn.
class TGraphic : public TPersistent {
 public:
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual bool Empty() const { return Width() == 0 || Height() == 0; }
  virtual void LoadFromStream(TStream& Stream) = 0;
  virtual void SaveToStream(TStream& Stream) const = 0;
  void LoadFromFile(const String& FileName);
  void SaveToFile(const String& FileName) const;
  // Draws itself onto the canvas at R (stretched when the sizes differ).
  virtual void Draw(TCanvas& Canvas, const TRect& R) const = 0;
  bool Transparent = false;

 protected:
  // The rest of the stream from its position; EInvalidGraphic (Empty) when nothing is left.
  static std::vector<uint8_t> ReadRest(TStream& Stream, const char* Empty);
  // Copies pixels from another picture into Pixels; false for a source that is no picture.
  static bool AssignPixels(TBitmap& Pixels, const TPersistent* Source);
};

// In-memory picture of 24-bit colour pixels (the pixel format is a stored value). Stream form:
// the Windows BMP file (24-bit, bottom-up); loading also takes 32-bit and 8-bit palette BMPs.
class TBitmap : public TGraphic {
 public:
  TBitmap();
  TBitmap(int Width, int Height);
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  void Assign(const TPersistent* Source) override;

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void SetWidth(int W) { SetSize(W, height_); }
  void SetHeight(int H) { SetSize(width_, H); }
  // New pixels are white; kept pixels stay.
  void SetSize(int W, int H);
  TPixelFormat PixelFormat = pf24bit;
  TCanvas& Canvas() { return *canvas_; }

  // Pixel as TColor (0x00BBGGRR); clNone outside the bitmap.
  TColor GetPixel(int X, int Y) const;
  void PutPixel(int X, int Y, TColor C);
  // Rows Top to Bottom (both set) of column X, as PutPixel would set them one by one.
  void PutColumn(int X, int Top, int Bottom, TColor C);
  // Rows of R, G, B bytes, top row first.
  const std::vector<uint8_t>& RGBData() const { return rgb_; }
  std::vector<uint8_t>& RGBData() { return rgb_; }

  // EInvalidGraphic on a stream that is not a BMP this layer reads.
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) const override;
  void Draw(TCanvas& Canvas, const TRect& R) const override;

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> rgb_;
  std::unique_ptr<TCanvas> canvas_;
};

VCL_EXCEPTION(EInvalidGraphic, Exception)

// Holds one graphic (bitmap, JPEG, PNG) and loads files by extension.
class TPicture : public TPersistent {
 public:
  TPicture();
  ~TPicture() override;
  void Assign(const TPersistent* Source) override;
  TGraphic* Graphic() const { return graphic_.get(); }
  // Takes a copy of the graphic (null clears).
  void SetGraphic(const TGraphic* G);
  // The picture as a bitmap (made when the graphic is of another kind).
  TBitmap& Bitmap();
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }
  // ".bmp", ".jpg"/".jpeg", ".png"; EInvalidGraphic "Unknown picture file extension (.x)" else.
  void LoadFromFile(const String& FileName);
  void SaveToFile(const String& FileName) const;
  TNotifyEvent OnChange;

 private:
  std::unique_ptr<TGraphic> graphic_;
};

// Registers how a file extension (".jpg") makes an empty graphic; the JPEG and PNG units
// register theirs.
void RegisterGraphicFormat(const String& Extension, std::function<TGraphic*()> Make);
TGraphic* MakeGraphicForExtension(const String& Extension);

}  // namespace vcl

/*
 * Draws shapes, text and images in software into 24-bit RGB pixel buffers, and loads, saves and
 * converts those buffers. Canvas calls turn logical shapes into pixels through the clip and end in
 * the target bitmap's PutPixel, which drops anything outside the buffer. Line drawing carries its
 * current position and dash phase from one call to the next, so MoveTo comes before a fresh
 * figure. Text goes through one process-wide FreeType cache whose mutex is held while a face is in
 * use. A picture owns a single graphic, created from a registry keyed by lower-case file
 * extension.
 */
#include "vcl/Graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "vcl/Classes.h"

namespace vcl {

EInvalidGraphic::~EInvalidGraphic() = default;

// A non-negative value is already a colour and only loses its top byte. Negative values name
// system colours and are looked up here; one that is not listed becomes black.
TColor ColorToRGB(TColor Color) {
  if (Color >= 0) return Color & 0xFFFFFF;
  switch (Color) {
    case clWindow:
      return clWhite;
    case clWindowText:
    case clBtnText:
      return clBlack;
    case clBtnFace:
    case clMenu:
      return RGB(240, 240, 240);
    case clHighlight:
      return RGB(0, 120, 215);
    case clHighlightText:
      return clWhite;
    case clBtnShadow:
    case clGrayText:
      return RGB(160, 160, 160);
    case clInfoBk:
      return RGB(255, 255, 225);
    case clActiveCaption:
      return RGB(153, 180, 209);
    case clScrollBar:
      return RGB(200, 200, 200);
    default:
      return clBlack;
  }
}

// Left and top edges are inside, right and bottom are outside: for 0,0,10,10 the point 9,9 is in
// and 10,9 is out.
bool PtInRect(const TRect& R, TPoint P) {
  return P.X >= R.Left && P.X < R.Right && P.Y >= R.Top && P.Y < R.Bottom;
}

bool IntersectRect(TRect& Dest, const TRect& A, const TRect& B) {
  Dest = {std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
          std::min(A.Bottom, B.Bottom)};
  // Rectangles that merely touch count as not overlapping. Dest is zeroed then, so callers that
  // ignore the result still get an empty area.
  if (Dest.Left >= Dest.Right || Dest.Top >= Dest.Bottom) {
    Dest = {};
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- fonts

void TFont::Assign(const TPersistent* Source) {
  if (auto f = dynamic_cast<const TFont*>(Source)) {
    CopyFrom(*f);
    return;
  }
  TPersistent::Assign(Source);
}

// Points become pixels at 96 per inch with half a unit added for rounding, and the result is
// negative: size 10 gives (960 + 36) / 72 = 13, so -13.
int TFont::Height() const { return -static_cast<int>((size_ * 96 + 36) / 72); }
// The sign of the height is dropped. The rounding term undoes Height: -13 gives (936 + 48) / 96 =
// 10 again.
void TFont::SetHeight(int v) { SetSize(static_cast<int>((std::abs(v) * 72 + 48) / 96)); }

void TPen::Assign(const TPersistent* Source) {
  if (auto p = dynamic_cast<const TPen*>(Source)) {
    // The fields are copied first and Changed is called once afterwards, so whoever it reaches
    // sees the complete pen.
    Color = p->Color, Width = p->Width, Style = p->Style, Mode = p->Mode;
    Changed();
    return;
  }
  TPersistent::Assign(Source);
}

void TBrush::Assign(const TPersistent* Source) {
  if (auto b = dynamic_cast<const TBrush*>(Source)) {
    Color = b->Color, Style = b->Style;
    Changed();
    return;
  }
  TPersistent::Assign(Source);
}

namespace {

// FreeType faces, one per style, shared by every canvas of the process.
class FontCache {
 public:
  static FontCache& Get() {
    static FontCache cache;
    return cache;
  }
  // Face set to the pixel size; null when no font file is found.
  FT_Face Face(const TFont& font) {
    // Bold adds 1 and italic adds 2, so bold italic is 3; the order of the file names below must
    // match.
    int idx = (font.Style().Contains(fsBold) ? 1 : 0) + (font.Style().Contains(fsItalic) ? 2 : 0);
    if (!lib_) return nullptr;
    // A face is opened on first use and then kept. A failed search leaves the slot null, so the
    // next call searches again.
    if (!faces_[idx]) {
      static const char* files[4] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf",
                                     "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf"};
      std::vector<std::string> dirs;
      // The directory from the environment is tried first and therefore wins over the system ones.
      if (const char* d = std::getenv("ORV_FONT_DIR")) dirs.emplace_back(d);
      dirs.emplace_back("/usr/share/fonts/truetype/dejavu");
      dirs.emplace_back("/usr/share/fonts/TTF");
      dirs.emplace_back("/usr/share/fonts/dejavu");
      for (const auto& d : dirs) {
        FT_Face f = nullptr;
        if (FT_New_Face(lib_, (d + "/" + files[idx]).c_str(), 0, &f) == 0) {
          faces_[idx] = f;
          break;
        }
      }
      // A missing styled file falls back to the plain face, which then sits in both slots. Testing
      // idx keeps the plain lookup from calling itself without end.
      if (!faces_[idx] && idx != 0) faces_[idx] = Face0();
      if (!faces_[idx]) return nullptr;
    }
    // The size has to be set on each call, because fonts of different sizes share the same face.
    // The caller must therefore keep the mutex until it has finished with the face.
    FT_Set_Pixel_Sizes(faces_[idx], 0, static_cast<FT_UInt>(std::max(1, -font.Height())));
    return faces_[idx];
  }
  // Face does not lock this itself; callers take it before asking for a face.
  std::mutex mutex;

 private:
  FontCache() {
    // With a null library Face returns null, and text then has zero size and draws nothing.
    if (FT_Init_FreeType(&lib_) != 0) lib_ = nullptr;
  }
  FT_Face Face0() {
    TFont plain;
    return Face(plain);
  }
  FT_Library lib_ = nullptr;
  FT_Face faces_[4] = {};
};

// cp1252 byte to Unicode.
unsigned ToUnicode(unsigned char c) {
  static const unsigned high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                    0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  // Only bytes 0x80 to 0x9F differ from their Unicode values: 0x80 reads high[0], 0x20AC, while
  // 0xE9 passes through unchanged.
  return (c >= 0x80 && c < 0xA0) ? high[c - 0x80] : c;
}

}  // namespace

// ---------------------------------------------------------------- canvas

TCanvas::TCanvas(TBitmap* Target) : target_(Target) {}
TCanvas::~TCanvas() = default;

TRect TCanvas::ClipRect() const {
  // The bounds are taken from the bitmap at each call, so a resize needs no update of the stored
  // clip. Without a target the result is empty.
  TRect full = target_ ? Rect(0, 0, target_->Width(), target_->Height()) : TRect{};
  if (!clipped_) return full;
  TRect r;
  IntersectRect(r, full, clip_);
  return r;
}
void TCanvas::SetClipRect(const TRect& R) {
  // This replaces the former clip and does not narrow it; TextRect and DrawText intersect with the
  // old one themselves.
  clip_ = R;
  clipped_ = true;
}
void TCanvas::ResetClip() { clipped_ = false; }

void TCanvas::Plot(int x, int y, TColor c) {
  if (!target_) return;
  if (clipped_ && !PtInRect(clip_, {x, y})) return;
  // These modes combine with the pixel already there, so a point outside the bitmap is skipped.
  // Drawing twice with pmXor restores the picture: 0x0000FF ^ 0x00FFFF = 0x00FF00, and the same
  // again gives 0x0000FF. The colour must already be plain RGB here.
  if (pen_.Mode == pmNot || pen_.Mode == pmXor) {
    TColor old = target_->GetPixel(x, y);
    if (old == clNone) return;
    c = pen_.Mode == pmNot ? (~old & 0xFFFFFF) : ((old ^ c) & 0xFFFFFF);
  }
  target_->PutPixel(x, y, c);
}

TColor TCanvas::Pixels(int X, int Y) const { return target_ ? target_->GetPixel(X, Y) : clNone; }
void TCanvas::SetPixel(int X, int Y, TColor Color) { Plot(X, Y, ColorToRGB(Color)); }

void TCanvas::HLine(int x1, int x2, int y, TColor c) {
  if (x1 > x2) std::swap(x1, x2);
  // Both ends are drawn, unlike StrokeLine, which leaves out its end point.
  for (int x = x1; x <= x2; ++x) Plot(x, y, c);
}

void TCanvas::FillSpanRect(int l, int t, int r, int b, TColor c) {
  if (!target_) return;
  TRect area;
  // Right and bottom are exclusive. Clipping once here spares a test per pixel, and empty or
  // reversed rectangles end here too. The pen mode plays no part in fills.
  if (!IntersectRect(area, Rect(l, t, r, b), ClipRect())) return;
  for (int y = area.Top; y < area.Bottom; ++y)
    for (int x = area.Left; x < area.Right; ++x) target_->PutPixel(x, y, c);
}

// A line of the pen's width and style from (x0,y0) up to, not including, (x1,y1).
void TCanvas::StrokeLine(int x0, int y0, int x1, int y1) {
  if (pen_.Style == psClear) return;
  TColor c = ColorToRGB(pen_.Color);
  int w = std::max(1, pen_.Width);
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  // Integer Bresenham: dx is positive, dy negative, and err tells which axis is due. From 0,0 to
  // 3,1 it starts at 2 and visits 0,0, then 1,0, then 2,1, stopping at 3,1 without drawing it.
  int err = dx + dy;
  int x = x0, y = y0;
  static const char* patterns[] = {"1", "111111000", "110", "111111000110", "111111000110110"};
  // The style is used as an index, so the table follows the enum's order from psSolid to
  // psDashDotDot. Pens wider than one pixel and later styles are drawn solid.
  const char* pat = (pen_.Style <= psDashDotDot && w == 1) ? patterns[pen_.Style] : "1";
  size_t patLen = std::strlen(pat);
  // A thin solid line that overwrites (the common one) puts its pixels straight, the clip looked
  // up once; every other pen goes through its pattern and mode pixel by pixel.
  const bool direct = patLen == 1 && w == 1 && pen_.Mode != pmNot && pen_.Mode != pmXor && target_;
  const TRect clip = direct ? ClipRect() : TRect{};
  while (x != x1 || y != y1) {
    // The phase lives in the canvas and runs on across LineTo calls, so dashes continue round
    // corners. If a psDash segment ends after 4 pixels, the next one starts at phase 4 with two
    // lit pixels and then the gap.
    const size_t phase = static_cast<size_t>(dashPhase_++);
    if (direct) {
      if (x >= clip.Left && x < clip.Right && y >= clip.Top && y < clip.Bottom)
        target_->PutPixel(x, y, c);
    } else if (pat[phase % patLen] == '1') {
      // A wide pen stamps a w by w square at each step: w = 3 covers x-1 to x+1, w = 2 covers x-1
      // and x.
      if (w == 1)
        Plot(x, y, c);
      else
        FillSpanRect(x - w / 2, y - w / 2, x - w / 2 + w, y - w / 2 + w, c);
    }
    // Both tests use the value from before either step, so one pass may move in x and y together
    // and give a diagonal step.
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void TCanvas::MoveTo(int X, int Y) {
  penPos_ = {X, Y};
  // A new figure starts its dash pattern from the beginning.
  dashPhase_ = 0;
}

void TCanvas::LineTo(int X, int Y) {
  // The end pixel is left for the next segment, which starts there. Joined lines thus touch a
  // corner once, which matters for pmXor, where a second hit would erase it.
  StrokeLine(penPos_.X, penPos_.Y, X, Y);
  penPos_ = {X, Y};
}

void TCanvas::Polyline(const std::vector<TPoint>& Points) {
  if (Points.empty()) return;
  MoveTo(Points[0].X, Points[0].Y);
  for (size_t i = 1; i < Points.size(); ++i) LineTo(Points[i].X, Points[i].Y);
  // The platform draws the last point of a polyline as well? It does not; neither do we.
}

// Scanline fill with the even-odd rule (the platform's default ALTERNATE mode), sampling pixel
// centres.
void TCanvas::FillPolygon(const std::vector<TPoint>& pts, TColor c) {
  if (pts.size() < 3) return;
  int minY = pts[0].Y, maxY = pts[0].Y;
  for (const auto& p : pts) minY = std::min(minY, p.Y), maxY = std::max(maxY, p.Y);
  std::vector<double> xs;
  for (int y = minY; y < maxY; ++y) {
    // Vertices have whole coordinates, so a row centre never meets one. Each crossing is counted
    // once, horizontal edges never count and the division below cannot be by zero.
    double cy = y + 0.5;
    xs.clear();
    for (size_t i = 0; i < pts.size(); ++i) {
      const TPoint& a = pts[i];
      const TPoint& b = pts[(i + 1) % pts.size()];
      if ((a.Y <= cy && b.Y > cy) || (b.Y <= cy && a.Y > cy))
        xs.push_back(a.X + (cy - a.Y) * (b.X - a.X) / double(b.Y - a.Y));
    }
    std::sort(xs.begin(), xs.end());
    // A closed outline is crossed an even number of times, so sorted crossings pair up as enter
    // and leave; the space between two pairs stays unfilled.
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
      // A pixel belongs to the span if its centre is at or right of the crossing. Crossings 0 and
      // 4 give 0 and 4, filling pixels 0 to 3, so shapes sharing an edge neither overlap nor leave
      // a gap.
      int xa = static_cast<int>(std::ceil(xs[i] - 0.5));
      int xb = static_cast<int>(std::ceil(xs[i + 1] - 0.5));
      FillSpanRect(xa, y, xb, y + 1, c);
    }
  }
}

void TCanvas::Polygon(const std::vector<TPoint>& Points) {
  if (Points.empty()) return;
  if (brush_.Style != bsClear) FillPolygon(Points, ColorToRGB(brush_.Color));
  MoveTo(Points[0].X, Points[0].Y);
  for (size_t i = 1; i < Points.size(); ++i) LineTo(Points[i].X, Points[i].Y);
  // The closing segment also draws the last vertex, which the segment leading to it left out.
  LineTo(Points[0].X, Points[0].Y);
}

void TCanvas::FillRect(const TRect& R) {
  if (brush_.Style == bsClear) return;
  FillSpanRect(R.Left, R.Top, R.Right, R.Bottom, ColorToRGB(brush_.Color));
}

void TCanvas::FrameRect(const TRect& R) {
  // The one-pixel frame takes the brush colour, even when the brush style is clear.
  TColor c = ColorToRGB(brush_.Color);
  if (R.Right <= R.Left || R.Bottom <= R.Top) return;
  FillSpanRect(R.Left, R.Top, R.Right, R.Top + 1, c);
  FillSpanRect(R.Left, R.Bottom - 1, R.Right, R.Bottom, c);
  FillSpanRect(R.Left, R.Top, R.Left + 1, R.Bottom, c);
  FillSpanRect(R.Right - 1, R.Top, R.Right, R.Bottom, c);
}

// Filled with the brush, outlined with the pen; the outline lies inside the rectangle.
void TCanvas::Rectangle(int X1, int Y1, int X2, int Y2) {
  if (X1 > X2) std::swap(X1, X2);
  if (Y1 > Y2) std::swap(Y1, Y2);
  // The fill is inset by the outline width, and a clear pen has width 0 so the fill reaches the
  // edges. For 0,0,10,10 with a thin pen the fill covers 1 to 8 and the outline 0 and 9.
  int w = pen_.Style == psClear ? 0 : std::max(1, pen_.Width);
  if (brush_.Style != bsClear)
    FillSpanRect(X1 + w, Y1 + w, X2 - w, Y2 - w, ColorToRGB(brush_.Color));
  if (w == 0) return;
  // Solid and wide outlines are four bars kept inside the box. Only thin dashed pens need real
  // lines, drawn in one run so the pattern continues round the corners.
  if (pen_.Style == psSolid || pen_.Style == psInsideFrame || w > 1) {
    TColor c = ColorToRGB(pen_.Color);
    FillSpanRect(X1, Y1, X2, Y1 + w, c);
    FillSpanRect(X1, Y2 - w, X2, Y2, c);
    FillSpanRect(X1, Y1, X1 + w, Y2, c);
    FillSpanRect(X2 - w, Y1, X2, Y2, c);
  } else {
    MoveTo(X1, Y1);
    LineTo(X2 - 1, Y1);
    LineTo(X2 - 1, Y2 - 1);
    LineTo(X1, Y2 - 1);
    LineTo(X1, Y1);
  }
}

namespace {
// Points of an ellipse outline inscribed in the box, as a polygon.
std::vector<TPoint> EllipsePoints(double l, double t, double r, double b, double a0, double a1) {
  std::vector<TPoint> pts;
  double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
  // The step count grows with the radii to keep chords short: radii of 10 give 40 steps over a
  // circumference of about 63 pixels. The floor of 16 keeps tiny shapes round.
  int steps = std::max(16, static_cast<int>((rx + ry) * 2));
  // Both end angles are included, so a full turn ends on its first point and the outline closes by
  // itself.
  for (int i = 0; i <= steps; ++i) {
    double a = a0 + (a1 - a0) * i / steps;
    // The sine is subtracted because y grows downwards; rising angles run anticlockwise on screen,
    // starting at the right.
    pts.push_back({static_cast<int>(std::lround(cx + rx * std::cos(a))),
                   static_cast<int>(std::lround(cy - ry * std::sin(a)))});
  }
  return pts;
}
}  // namespace

void TCanvas::Ellipse(int X1, int Y1, int X2, int Y2) {
  if (X1 > X2) std::swap(X1, X2);
  if (Y1 > Y2) std::swap(Y1, Y2);
  auto pts = EllipsePoints(X1, Y1, X2 - 1, Y2 - 1, 0, 2 * M_PI);
  if (brush_.Style != bsClear) {
    // Fill by rows of the ellipse equation, so the fill has no gaps.
    double cx = (X1 + X2 - 1) / 2.0, cy = (Y1 + Y2 - 1) / 2.0;
    // These radii are half the full box size, half a pixel more than the outline's. For 0,0,10,10
    // the centre is 4.5 and the radius 5; row 0 has dy = -0.9 and half = 2.18, which fills pixels
    // 3 to 6.
    double rx = (X2 - X1) / 2.0, ry = (Y2 - Y1) / 2.0;
    TColor c = ColorToRGB(brush_.Color);
    for (int y = Y1; y < Y2; ++y) {
      double dy = (y - cy) / ry;
      if (dy * dy > 1) continue;
      double half = rx * std::sqrt(1 - dy * dy);
      FillSpanRect(static_cast<int>(std::ceil(cx - half)), y,
                   static_cast<int>(std::floor(cx + half)) + 1, y + 1, c);
    }
  }
  if (pen_.Style != psClear) {
    MoveTo(pts[0].X, pts[0].Y);
    for (size_t i = 1; i < pts.size(); ++i) LineTo(pts[i].X, pts[i].Y);
  }
}

void TCanvas::RoundRect(int X1, int Y1, int X2, int Y2, int X3, int Y3) {
  if (X1 > X2) std::swap(X1, X2);
  if (Y1 > Y2) std::swap(Y1, Y2);
  // X3 and Y3 are the full width and height of the corner ellipse, hence the halving. Capping them
  // at the box size keeps opposite corners from overlapping.
  double rx = std::min(X3, X2 - X1) / 2.0, ry = std::min(Y3, Y2 - Y1) / 2.0;
  double l = X1, t = Y1, r = X2 - 1, b = Y2 - 1;
  std::vector<TPoint> pts;
  auto arc = [&](double cx, double cy, double a0) {
    auto p = EllipsePoints(cx - rx, cy - ry, cx + rx, cy + ry, a0, a0 + M_PI / 2);
    pts.insert(pts.end(), p.begin(), p.end());
  };
  // The corners go top right, top left, bottom left, bottom right, each arc starting where the
  // previous one points. Polygon joins them with the straight sides, so this order must stay.
  arc(r - rx, t + ry, 0);
  arc(l + rx, t + ry, M_PI / 2);
  arc(l + rx, b - ry, M_PI);
  arc(r - rx, b - ry, 3 * M_PI / 2);
  Polygon(pts);
}

// ---------------------------------------------------------------- text

int TCanvas::DrawTextLine(int x, int y, const String& text, bool draw) {
  auto& cache = FontCache::Get();
  // The lock covers the whole line because each FT_Load_Char overwrites the face's single glyph
  // slot. The mutex is not recursive, so nothing called from here may measure or draw text.
  std::lock_guard<std::mutex> guard(cache.mutex);
  FT_Face face = cache.Face(font_);
  if (!face) return 0;
  // FreeType metrics are in 1/64 pixel, so the shift gives whole pixels: 832 >> 6 = 13. The
  // descender is negative, which is why the height below subtracts it.
  int ascender = static_cast<int>(face->size->metrics.ascender >> 6);
  TColor color = ColorToRGB(font_.Color());
  int pen = 0;
  int height =
      static_cast<int>((face->size->metrics.ascender - face->size->metrics.descender) >> 6);
  // The width is measured in a pass of its own, since the background must be down before the first
  // glyph is blended over it. Callers wanting transparent text set the brush to bsClear first.
  if (draw && brush_.Style != bsClear) {
    // Opaque text background, as the platform paints it.
    int w = 0;
    for (unsigned char ch : text)
      if (FT_Load_Char(face, ToUnicode(ch), FT_LOAD_DEFAULT) == 0)
        w += static_cast<int>(face->glyph->advance.x >> 6);
    FillSpanRect(x, y, x + w, y + height, ColorToRGB(brush_.Color));
  }
  for (unsigned char ch : text) {
    // Measuring skips the rendering but adds up the same advances. A character that fails to load
    // is left out and takes no width.
    if (FT_Load_Char(face, ToUnicode(ch), draw ? FT_LOAD_RENDER : FT_LOAD_DEFAULT) != 0) continue;
    FT_GlyphSlot g = face->glyph;
    if (draw && target_) {
      const FT_Bitmap& bm = g->bitmap;
      for (unsigned row = 0; row < bm.rows; ++row)
        for (unsigned col = 0; col < bm.width; ++col) {
          unsigned cov = bm.buffer[row * static_cast<unsigned>(bm.pitch) + col];
          if (cov == 0) continue;
          int px = x + pen + g->bitmap_left + static_cast<int>(col);
          // The baseline is at y + ascender, and bitmap_top counts upwards from it to the glyph's
          // first row.
          int py = y + ascender - g->bitmap_top + static_cast<int>(row);
          TColor old = target_->GetPixel(px, py);
          // Blending needs the old colour, so pixels outside the bitmap are passed over along with
          // clipped ones.
          if (old == clNone || (clipped_ && !PtInRect(clip_, {px, py}))) continue;
          // Mixes one colour channel by coverage and puts it back in its place: old 255, new 0 and
          // coverage 128 give 255 * 127 / 255 = 127.
          auto mix = [&](int sh) {
            int o = (old >> sh) & 0xFF, n = (color >> sh) & 0xFF;
            return ((o * (255 - static_cast<int>(cov)) + n * static_cast<int>(cov)) / 255) << sh;
          };
          target_->PutPixel(px, py, mix(0) | mix(8) | mix(16));
        }
      // The line is drawn per character over its full advance, so it runs unbroken under spaces
      // too.
      if (font_.Style().Contains(fsUnderline))
        FillSpanRect(x + pen, y + ascender + 1, x + pen + static_cast<int>(g->advance.x >> 6),
                     y + ascender + 2, color);
      if (font_.Style().Contains(fsStrikeOut))
        FillSpanRect(x + pen, y + ascender * 2 / 3, x + pen + static_cast<int>(g->advance.x >> 6),
                     y + ascender * 2 / 3 + 1, color);
    }
    pen += static_cast<int>(g->advance.x >> 6);
  }
  return pen;
}

int TCanvas::TextWidth(const String& Text) { return DrawTextLine(0, 0, Text, false); }

int TCanvas::TextHeight(const String&) {
  auto& cache = FontCache::Get();
  std::lock_guard<std::mutex> guard(cache.mutex);
  FT_Face face = cache.Face(font_);
  if (!face) return 0;
  // The height depends on the font alone, so an empty string is as tall as a full line.
  return static_cast<int>((face->size->metrics.ascender - face->size->metrics.descender) >> 6);
}

void TCanvas::TextOut(int X, int Y, const String& Text) {
  int w = DrawTextLine(X, Y, Text, true);
  // The pen moves to the end of the text, so a following LineTo starts there.
  penPos_ = {X + w, Y};
}

void TCanvas::TextRect(const TRect& R, int X, int Y, const String& Text) {
  bool had = clipped_;
  TRect old = clip_;
  TRect r = R;
  if (had) IntersectRect(r, R, old);
  SetClipRect(r);
  // The background must be filled before the brush is made clear, as FillRect does nothing with a
  // clear brush. The brush is cleared afterwards so that DrawTextLine does not paint its own
  // background.
  FillRect(R);
  TBrushStyle bs = brush_.Style;
  brush_.Style = bsClear;
  DrawTextLine(X, Y, Text, true);
  brush_.Style = bs;
  clipped_ = had;
  clip_ = old;
}

int TCanvas::DrawText(const String& Text, TRect& R, unsigned Flags) {
  // Lines: split at line breaks unless single-line; word-wrapped to the rectangle's width.
  std::vector<String> lines;
  String cur;
  auto flush = [&] {
    lines.push_back(cur);
    cur.clear();
  };
  for (size_t i = 0; i < Text.size(); ++i) {
    char c = Text[i];
    if (!(Flags & DT_SINGLELINE) && (c == '\r' || c == '\n')) {
      // A CR LF pair counts as one break; a lone CR or LF is a break as well.
      if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
      flush();
      continue;
    }
    if (c == '&' && !(Flags & DT_NOPREFIX)) {
      // A single & is a prefix mark and is dropped, a double one yields one character: "&Save"
      // becomes "Save" and "A&&B" becomes "A&B".
      if (i + 1 < Text.size() && Text[i + 1] == '&') cur += '&', ++i;
      continue;
    }
    cur += c;
  }
  // The last line is added even if empty, so there is at least one line and empty text still has
  // the height of one.
  flush();
  if (Flags & DT_WORDBREAK) {
    std::vector<String> wrapped;
    for (const auto& line : lines) {
      String acc;
      size_t p = 0;
      // The comparison includes the end so that an empty line passes once and is kept.
      while (p <= line.size()) {
        size_t sp = line.find(' ', p);
        String word = line.substr(p, sp == String::npos ? String::npos : sp - p);
        String trial = acc.empty() ? word : acc + " " + word;
        // Words are gathered until the next would overrun the width. A word too wide on its own is
        // not split, because an empty acc accepts it whatever its size.
        if (!acc.empty() && TextWidth(trial) > R.Width()) {
          wrapped.push_back(acc);
          acc = word;
        } else {
          acc = trial;
        }
        if (sp == String::npos) break;
        p = sp + 1;
      }
      wrapped.push_back(acc);
    }
    lines.swap(wrapped);
  }
  int lh = TextHeight("Wg");
  int total = lh * static_cast<int>(lines.size());
  int maxW = 0;
  for (const auto& l : lines) maxW = std::max(maxW, TextWidth(l));
  // Only measures: the top left corner stays, the other two edges are set to fit the text and
  // nothing is drawn. Wrapping has already used the incoming width.
  if (Flags & DT_CALCRECT) {
    R.Right = R.Left + maxW;
    R.Bottom = R.Top + total;
    return total;
  }
  int y = R.Top;
  // Vertical alignment applies to single-line text only. With height 30 and line height 16,
  // centring adds 7; DT_BOTTOM is tested later and wins over DT_VCENTER, as DT_RIGHT does over
  // DT_CENTER.
  if (Flags & DT_SINGLELINE) {
    if (Flags & DT_VCENTER) y = R.Top + (R.Height() - lh) / 2;
    if (Flags & DT_BOTTOM) y = R.Bottom - lh;
  }
  bool had = clipped_;
  TRect old = clip_;
  // DT_NOCLIP drops the limit to R, but a clip the caller has set stays in force.
  if (!(Flags & DT_NOCLIP)) {
    TRect r = R;
    if (had) IntersectRect(r, R, old);
    SetClipRect(r);
  }
  TBrushStyle bs = brush_.Style;
  brush_.Style = bsClear;
  for (const auto& l : lines) {
    int w = TextWidth(l);
    int x = R.Left;
    if (Flags & DT_CENTER) x = R.Left + (R.Width() - w) / 2;
    if (Flags & DT_RIGHT) x = R.Right - w;
    DrawTextLine(x, y, l, true);
    y += lh;
  }
  brush_.Style = bs;
  clipped_ = had;
  clip_ = old;
  return total;
}

void TCanvas::Draw(int X, int Y, const TBitmap& Source) {
  // Going through Plot makes the clip and the pen mode apply to images as well.
  for (int y = 0; y < Source.Height(); ++y)
    for (int x = 0; x < Source.Width(); ++x) Plot(X + x, Y + y, Source.GetPixel(x, y));
}

void TCanvas::StretchDraw(const TRect& R, const TBitmap& Source) {
  if (Source.Width() == 0 || Source.Height() == 0 || R.Width() <= 0 || R.Height() <= 0) return;
  // Nearest-pixel scaling: a source 2 wide drawn 4 wide reads columns 0, 0, 1, 1. As x stays below
  // the target width, the index stays below the source width.
  for (int y = 0; y < R.Height(); ++y)
    for (int x = 0; x < R.Width(); ++x)
      Plot(R.Left + x, R.Top + y,
           Source.GetPixel(x * Source.Width() / R.Width(), y * Source.Height() / R.Height()));
}

void TCanvas::CopyRect(const TRect& Dest, const TCanvas& Source, const TRect& SourceRect) {
  if (!Source.target_ || Dest.Width() <= 0 || Dest.Height() <= 0 || SourceRect.Width() <= 0 ||
      SourceRect.Height() <= 0)
    return;
  for (int y = 0; y < Dest.Height(); ++y)
    for (int x = 0; x < Dest.Width(); ++x) {
      TColor c = Source.target_->GetPixel(SourceRect.Left + x * SourceRect.Width() / Dest.Width(),
                                          SourceRect.Top + y * SourceRect.Height() / Dest.Height());
      // Where SourceRect reaches beyond the source bitmap there is no colour, and the destination
      // keeps its pixel.
      if (c != clNone) Plot(Dest.Left + x, Dest.Top + y, c);
    }
}

// ---------------------------------------------------------------- bitmap

TBitmap::TBitmap() : canvas_(std::make_unique<TCanvas>(this)) {}
TBitmap::TBitmap(int Width, int Height) : TBitmap() { SetSize(Width, Height); }
TBitmap::~TBitmap() = default;

void TBitmap::SetSize(int W, int H) {
  W = std::max(0, W), H = std::max(0, H);
  // An unchanged size keeps all pixels. Callers needing a blank white bitmap therefore call
  // SetSize(0, 0) first.
  if (W == width_ && H == height_) return;
  std::vector<uint8_t> next(static_cast<size_t>(W) * H * 3, 0xFF);
  // Rows are packed without padding, so a new width moves each row's start and the shared top left
  // part is copied row by row. New area stays white.
  for (int y = 0; y < std::min(H, height_); ++y)
    std::memcpy(&next[static_cast<size_t>(y) * W * 3], &rgb_[static_cast<size_t>(y) * width_ * 3],
                static_cast<size_t>(std::min(W, width_)) * 3);
  rgb_.swap(next);
  width_ = W, height_ = H;
}

TColor TBitmap::GetPixel(int X, int Y) const {
  if (X < 0 || Y < 0 || X >= width_ || Y >= height_) return clNone;
  const uint8_t* p = &rgb_[(static_cast<size_t>(Y) * width_ + X) * 3];
  return RGB(p[0], p[1], p[2]);
}

void TBitmap::PutPixel(int X, int Y, TColor C) {
  // Drawing code relies on this bounds test and need not check itself. clNone is tested before the
  // conversion, which would otherwise turn it into a colour.
  if (X < 0 || Y < 0 || X >= width_ || Y >= height_ || C == clNone) return;
  C = ColorToRGB(C);
  uint8_t* p = &rgb_[(static_cast<size_t>(Y) * width_ + X) * 3];
  p[0] = static_cast<uint8_t>(GetRValue(C));
  p[1] = static_cast<uint8_t>(GetGValue(C));
  p[2] = static_cast<uint8_t>(GetBValue(C));
}

void TBitmap::PutColumn(int X, int Top, int Bottom, TColor C) {
  if (X < 0 || X >= width_ || C == clNone) return;
  Top = std::max(Top, 0);
  // Bottom is inclusive here, unlike in rectangles: with height 10, Top -3 and Bottom 20 fill rows
  // 0 to 9. The canvas clip is not consulted.
  Bottom = std::min(Bottom, height_ - 1);
  if (Top > Bottom) return;
  C = ColorToRGB(C);
  const size_t stride = static_cast<size_t>(width_) * 3;
  uint8_t* p = &rgb_[static_cast<size_t>(Top) * stride + static_cast<size_t>(X) * 3];
  for (int y = Top; y <= Bottom; ++y, p += stride) {
    p[0] = static_cast<uint8_t>(GetRValue(C));
    p[1] = static_cast<uint8_t>(GetGValue(C));
    p[2] = static_cast<uint8_t>(GetBValue(C));
  }
}

void TBitmap::Assign(const TPersistent* Source) {
  if (auto b = dynamic_cast<const TBitmap*>(Source)) {
    width_ = b->width_, height_ = b->height_, rgb_ = b->rgb_, PixelFormat = b->PixelFormat;
    return;
  }
  // Any other graphic is converted by drawing it at its own size onto a fresh white bitmap.
  if (auto g = dynamic_cast<const TGraphic*>(Source)) {
    SetSize(0, 0);
    SetSize(g->Width(), g->Height());
    g->Draw(*canvas_, Rect(0, 0, width_, height_));
    return;
  }
  TGraphic::Assign(Source);
}

void TBitmap::Draw(TCanvas& Canvas, const TRect& R) const {
  if (R.Width() == width_ && R.Height() == height_)
    Canvas.Draw(R.Left, R.Top, *this);
  else
    Canvas.StretchDraw(R, *this);
}

namespace {
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  // Low byte first, the order of BMP files: 54 is stored as 0x36, 0x00. The caller makes sure the
  // vector is long enough.
  v[at] = x & 0xFF, v[at + 1] = (x >> 8) & 0xFF;
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  Put16(v, at, x & 0xFFFF), Put16(v, at + 2, x >> 16);
}
uint32_t Get16(const std::vector<uint8_t>& v, size_t at) { return v[at] | (v[at + 1] << 8); }
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
  return Get16(v, at) | (Get16(v, at + 2) << 16);
}
}  // namespace

void TBitmap::SaveToStream(TStream& Stream) const {
  // BMP rows are padded to a multiple of four bytes: width 5 has 15 bytes and takes 16.
  size_t rowBytes = (static_cast<size_t>(width_) * 3 + 3) & ~size_t{3};
  size_t dataSize = rowBytes * height_;
  // The 54 bytes are the 14-byte file header and the 40-byte info header. Starting from zeros
  // covers the padding and the fields not set below, compression among them.
  std::vector<uint8_t> out(54 + dataSize, 0);
  out[0] = 'B', out[1] = 'M';
  Put32(out, 2, static_cast<uint32_t>(out.size()));
  Put32(out, 10, 54);
  Put32(out, 14, 40);
  Put32(out, 18, static_cast<uint32_t>(width_));
  Put32(out, 22, static_cast<uint32_t>(height_));
  Put16(out, 26, 1);
  Put16(out, 28, 24);
  Put32(out, 34, static_cast<uint32_t>(dataSize));
  Put32(out, 38, 3780), Put32(out, 42, 3780);
  for (int y = 0; y < height_; ++y) {
    // A positive height means the bottom row comes first in the file, and pixels are stored blue,
    // green, red.
    uint8_t* row = &out[54 + rowBytes * static_cast<size_t>(height_ - 1 - y)];
    for (int x = 0; x < width_; ++x) {
      const uint8_t* p = &rgb_[(static_cast<size_t>(y) * width_ + x) * 3];
      row[x * 3] = p[2], row[x * 3 + 1] = p[1], row[x * 3 + 2] = p[0];
    }
  }
  Stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

void TBitmap::LoadFromStream(TStream& Stream) {
  std::vector<uint8_t> in = ReadRest(Stream, "Bitmap image is not valid");
  if (in.size() < 54) throw EInvalidGraphic("Bitmap image is not valid");
  if (in[0] != 'B' || in[1] != 'M') throw EInvalidGraphic("Bitmap image is not valid");
  uint32_t offset = Get32(in, 10), hdr = Get32(in, 14);
  int32_t w = static_cast<int32_t>(Get32(in, 18)), h = static_cast<int32_t>(Get32(in, 22));
  uint32_t bpp = Get16(in, 28), compression = Get32(in, 30);
  // This value has no positive counterpart, so it has to be refused before the negation below.
  if (h == INT32_MIN) throw EInvalidGraphic("Bitmap image is not valid");
  bool topDown = h < 0;
  if (h < 0) h = -h;
  // Only uncompressed 8, 24 and 32 bit images are read. The size limit also keeps the products
  // below within range.
  if (hdr < 40 || w <= 0 || h <= 0 || w > 32768 || h > 32768 || compression != 0 ||
      (bpp != 24 && bpp != 32 && bpp != 8))
    throw EInvalidGraphic("Bitmap image is not valid");
  size_t rowBytes = ((static_cast<size_t>(w) * bpp / 8) + 3) & ~size_t{3};
  // Checking offset first keeps the subtraction from wrapping below zero.
  if (offset > in.size() || rowBytes * static_cast<size_t>(h) > in.size() - offset)
    throw EInvalidGraphic("Bitmap image is not valid");
  size_t palAt = 14 + hdr;
  uint32_t colors = Get32(in, 46);
  // Zero means a full palette of 256 entries; larger counts are cut to what one byte can index.
  if (bpp == 8 && (colors == 0 || colors > 256)) colors = 256;
  if (bpp == 8 && (palAt + size_t{colors} * 4 > offset))
    throw EInvalidGraphic("Bitmap image is not valid");
  // All checks are done by now, so a refused file leaves the present image as it was. Going
  // through size zero drops the old pixels.
  SetSize(0, 0);
  SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = &in[offset + rowBytes * static_cast<size_t>(topDown ? y : h - 1 - y)];
    for (int x = 0; x < w; ++x) {
      uint8_t b, g, r;
      if (bpp == 8) {
        uint32_t idx = row[x];
        // An index past the palette uses entry 0, which keeps the read inside the table.
        if (idx >= colors) idx = 0;
        const uint8_t* pe = &in[palAt + idx * 4];
        b = pe[0], g = pe[1], r = pe[2];
      } else {
        // In 32 bit images the fourth byte is skipped.
        const uint8_t* p = row + static_cast<size_t>(x) * (bpp / 8);
        b = p[0], g = p[1], r = p[2];
      }
      uint8_t* d = &rgb_[(static_cast<size_t>(y) * w + x) * 3];
      d[0] = r, d[1] = g, d[2] = b;
    }
  }
}

std::vector<uint8_t> TGraphic::ReadRest(TStream& Stream, const char* Empty) {
  // Reads from the current position to the end, so the stream is used up afterwards. Empty is the
  // message thrown when nothing is left.
  int64_t avail = Stream.Size() - Stream.Position();
  if (avail <= 0) throw EInvalidGraphic(Empty);
  std::vector<uint8_t> in(static_cast<size_t>(avail));
  Stream.ReadBuffer(in.data(), avail);
  return in;
}

bool TGraphic::AssignPixels(TBitmap& Pixels, const TPersistent* Source) {
  auto g = dynamic_cast<const TGraphic*>(Source);
  // False tells the caller that the source is null or no graphic, and that Pixels is untouched.
  if (!g) return false;
  Pixels.Assign(g);
  return true;
}

void TGraphic::LoadFromFile(const String& FileName) {
  TFileStream fs(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(fs);
}

void TGraphic::SaveToFile(const String& FileName) const {
  TFileStream fs(FileName, fmCreate);
  SaveToStream(fs);
}

// ---------------------------------------------------------------- picture

namespace {
std::map<String, std::function<TGraphic*()>>& Formats() {
  // A static inside the function exists from the first call on, so formats can be registered
  // during static initialisation elsewhere.
  static std::map<String, std::function<TGraphic*()>> formats{{".bmp", [] { return new TBitmap; }}};
  return formats;
}
}  // namespace

void RegisterGraphicFormat(const String& Extension, std::function<TGraphic*()> Make) {
  // Keys are kept in lower case to match the lookup; registering an extension again replaces its
  // maker.
  Formats()[LowerCase(Extension)] = std::move(Make);
}

TGraphic* MakeGraphicForExtension(const String& Extension) {
  auto it = Formats().find(LowerCase(Extension));
  // The caller owns the new object; an unknown extension gives null.
  return it == Formats().end() ? nullptr : it->second();
}

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::SetGraphic(const TGraphic* G) {
  if (!G) {
    graphic_.reset();
  } else {
    // A bitmap is the fallback, so a graphic whose class is not registered is converted to pixels.
    std::unique_ptr<TGraphic> copy(MakeGraphicForExtension(".bmp"));
    if (auto known = dynamic_cast<const TBitmap*>(G); !known) {
      // Same class as the source where the format is registered under its class.
      for (auto& [ext, make] : Formats()) {
        std::unique_ptr<TGraphic> g(make());
        if (g->ClassName() == G->ClassName()) {
          copy = std::move(g);
          break;
        }
      }
    }
    // The copy is filled before the old graphic is released. G may thus be this picture's own
    // graphic, and an exception leaves the picture unchanged.
    copy->Assign(G);
    graphic_ = std::move(copy);
  }
  if (OnChange) OnChange(this);
}

void TPicture::Assign(const TPersistent* Source) {
  if (auto p = dynamic_cast<const TPicture*>(Source)) {
    SetGraphic(p->Graphic());
    return;
  }
  if (auto g = dynamic_cast<const TGraphic*>(Source)) {
    SetGraphic(g);
    return;
  }
  // A null source fails both casts above and arrives here, where it clears the picture.
  if (!Source) {
    SetGraphic(nullptr);
    return;
  }
  TPersistent::Assign(Source);
}

TBitmap& TPicture::Bitmap() {
  // Any other graphic is converted and replaced on the spot, and an empty picture gets an empty
  // bitmap. Pointers to the former graphic are invalid afterwards, and OnChange is not called.
  if (!dynamic_cast<TBitmap*>(graphic_.get())) {
    auto bmp = std::make_unique<TBitmap>();
    if (graphic_) bmp->Assign(graphic_.get());
    graphic_ = std::move(bmp);
  }
  return *static_cast<TBitmap*>(graphic_.get());
}

void TPicture::LoadFromFile(const String& FileName) {
  String ext = ExtractFileExt(FileName);
  std::unique_ptr<TGraphic> g(MakeGraphicForExtension(ext));
  if (!g) throw EInvalidGraphic("Unknown picture file extension (" + ext + ")");
  // Loading goes into a new object, so the picture keeps its old graphic if the file cannot be
  // read.
  g->LoadFromFile(FileName);
  graphic_ = std::move(g);
  if (OnChange) OnChange(this);
}

void TPicture::SaveToFile(const String& FileName) const {
  // The graphic writes its own format whatever the extension says; an empty picture creates no
  // file.
  if (graphic_) graphic_->SaveToFile(FileName);
}

}  // namespace vcl

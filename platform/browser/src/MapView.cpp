// The map drawing: Web Mercator projection, the fitted view, tiles or a plain map with a degree
// graticule, the scale bar, then route, events and cursors.
#include <algorithm>
#include <cmath>

#include "browser/WebBrowser.h"
#include "vcl/PngImage.h"
#include "vcl/SysUtils.h"

namespace browser {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kTileSize = 256;
constexpr int kMaxZoom = 18;
constexpr int kFitMargin = 20;

// The world is a square whose side doubles with each zoom level: 256 pixels at zoom 0, 2048 at
// zoom 3.
double WorldSize(int Zoom) { return kTileSize * std::ldexp(1.0, Zoom); }

// World pixel of a position at Zoom.
void WorldPixel(const TGeoPoint& P, int Zoom, double& X, double& Y) {
  const double size = WorldSize(Zoom);
  // The projection runs to infinity at the poles; this limit is the latitude at which the map
  // becomes a square, with Y = 0 at the northern edge.
  const double lat = std::clamp(P.Latitude, -85.05112878, 85.05112878) * kPi / 180;
  X = (P.Longitude + 180) / 360 * size;
  // Y grows southwards. Latitude 0, longitude 0 at zoom 1 gives X = Y = 256, the middle of the
  // 512-pixel world.
  Y = (1 - std::log(std::tan(lat) + 1 / std::cos(lat)) / kPi) / 2 * size;
}

// Inverse of the Y formula in WorldPixel; the two must change together. Y = 256 at zoom 1 gives n
// = 0 and so the equator.
double LatitudeOfWorldY(double Y, int Zoom) {
  const double n = kPi - 2 * kPi * Y / WorldSize(Zoom);
  return 180 / kPi * std::atan(std::sinh(n));
}

// The step of the graticule, in degrees, that leaves at least MinPixels between lines.
double GraticuleStep(double DegreesPerPixel, int MinPixels) {
  static const double kSteps[] = {0.0001, 0.0002, 0.0005, 0.001, 0.002, 0.005, 0.01,
                                  0.02,   0.05,   0.1,    0.2,   0.5,   1,     2,
                                  5,      10,     15,     30,    45,    90};
  // The steps ascend, so the first that passes is the finest. At zoom 3 a pixel is about 0.176
  // degrees: 10 degrees give 57 pixels, too few for 80, and 15 give 85, so 15 is taken.
  for (double s : kSteps)
    if (s / DegreesPerPixel >= MinPixels) return s;
  // Reached at zoom 0 with 80 pixels wanted, where even 90 degrees span only 64; the coarsest step
  // is used all the same.
  return 90;
}

std::string DegreesText(double V) {
  // Repeated adding of the step can leave a tiny remainder where zero is meant; it is printed as
  // plain 0, without a sign.
  std::string t = vcl::FormatFloat("0.####", std::fabs(V) < 1e-12 ? 0.0 : V);
  return t + "\xB0";  // degree sign (cp1252)
}

}  // namespace

void TWebBrowser::Project(const TGeoPoint& P, double& X, double& Y) const {
  WorldPixel(P, FZoom, X, Y);
  X -= FOriginX;
  Y -= FOriginY;
}

void TWebBrowser::FitView() {
  std::vector<TGeoPoint> all = FRoute;
  all.insert(all.end(), FEvents.begin(), FEvents.end());
  const int w = std::max(1, FView->ClientWidth()), h = std::max(1, FView->ClientHeight());
  if (all.empty()) {
    // With nothing to fit, the 512-pixel world of zoom 1 is centred: a view 300 wide gets the
    // origin X = 106.
    FZoom = 1;
    FOriginX = (WorldSize(FZoom) - w) / 2;
    FOriginY = (WorldSize(FZoom) - h) / 2;
    return;
  }
  const int roomW = std::max(1, w - 2 * kFitMargin), roomH = std::max(1, h - 2 * kFitMargin);
  // Tries the closest zoom first, so the first fit is the largest one. A single point has no
  // extent and fits at 18. Zoom 0 is accepted even when it does not fit, so a view is always set.
  for (int z = kMaxZoom; z >= 0; --z) {
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const TGeoPoint& p : all) {
      double x, y;
      WorldPixel(p, z, x, y);
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    if ((maxX - minX <= roomW && maxY - minY <= roomH) || z == 0) {
      FZoom = z;
      // Centres the extent and rounds to a whole pixel, so tiles join without fractions. An extent
      // from 1000 to 1200 in a view 300 wide gives the origin 950, with 50 pixels free on each
      // side.
      FOriginX = std::round((minX + maxX) / 2 - w / 2.0);
      FOriginY = std::round((minY + maxY) / 2 - h / 2.0);
      return;
    }
  }
}

void TWebBrowser::PaintMap(vcl::TCanvas& Canvas) {
  const int w = FView->ClientWidth(), h = FView->ClientHeight();
  Canvas.Brush().Style = vcl::bsSolid;
  Canvas.Brush().Color = kPlainMapColor;
  Canvas.FillRect(vcl::Rect(0, 0, w, h));
  FTilesDrawn = 0;
  if (!FDocument) return;
  PaintTiles(Canvas);
  // One drawn tile is enough to drop the graticule; squares without a tile then stay plain.
  if (FTilesDrawn == 0) PaintGraticule(Canvas);
  PaintScaleBar(Canvas);
  PaintPoints(Canvas);
}

void TWebBrowser::PaintTiles(vcl::TCanvas& Canvas) {
  const std::string folder = FFolder + "tiles/" + std::to_string(FZoom) + "/";
  if (!vcl::DirectoryExists(folder)) return;
  const int w = FView->ClientWidth(), h = FView->ClientHeight();
  const int tiles = 1 << FZoom;
  const int x0 = static_cast<int>(std::floor(FOriginX / kTileSize));
  const int y0 = static_cast<int>(std::floor(FOriginY / kTileSize));
  // The bounds 0 and tiles keep the loop inside the world, which is not repeated past its edges.
  // With the origin at 950 the first column is tile 3, drawn at 768 - 950 = -182 and cut by the
  // view's edge.
  for (int ty = std::max(0, y0); ty < tiles && ty * kTileSize - FOriginY < h; ++ty)
    for (int tx = std::max(0, x0); tx < tiles && tx * kTileSize - FOriginX < w; ++tx) {
      const std::string file = folder + std::to_string(tx) + "/" + std::to_string(ty) + ".png";
      if (!vcl::FileExists(file)) continue;
      vcl::TPngImage png;
      try {
        png.LoadFromFile(file);
      } catch (const std::exception&) {
        continue;  // a tile that does not decode leaves its square plain
      }
      Canvas.Draw(static_cast<int>(tx * kTileSize - FOriginX),
                  static_cast<int>(ty * kTileSize - FOriginY), png.Bitmap());
      // Counts decoded tiles only, so a folder of unreadable ones still gets the graticule.
      ++FTilesDrawn;
    }
}

void TWebBrowser::PaintGraticule(vcl::TCanvas& Canvas) {
  const int w = FView->ClientWidth(), h = FView->ClientHeight();
  const double size = WorldSize(FZoom);
  const double lonLeft = FOriginX / size * 360 - 180, lonRight = (FOriginX + w) / size * 360 - 180;
  const double latTop = LatitudeOfWorldY(FOriginY, FZoom);
  const double latBottom = LatitudeOfWorldY(FOriginY + h, FZoom);
  // The step is chosen from the longitude spacing and reused for latitudes, whose lines only move
  // further apart away from the equator.
  const double step = GraticuleStep(360 / size, 80);
  Canvas.Pen().Color = kGraticuleColor;
  Canvas.Pen().Width = 1;
  Canvas.Font().SetColor(0x707070);
  Canvas.Brush().Style = vcl::bsClear;
  // Starts at the first multiple of the step inside the view: a left edge at 13.2 with step 5
  // starts at 15.
  for (double lon = std::ceil(lonLeft / step) * step; lon <= lonRight; lon += step) {
    double x, y;
    Project({0, lon}, x, y);
    const int px = static_cast<int>(std::lround(x));
    Canvas.MoveTo(px, 0);
    Canvas.LineTo(px, h);
    Canvas.TextOut(px + 2, 2, DegreesText(lon));
  }
  for (double lat = std::ceil(std::max(latBottom, -85.0) / step) * step;
       lat <= std::min(latTop, 85.0); lat += step) {
    double x, y;
    Project({lat, lonLeft}, x, y);
    const int py = static_cast<int>(std::lround(y));
    Canvas.MoveTo(0, py);
    Canvas.LineTo(w, py);
    Canvas.TextOut(2, py + 2, DegreesText(lat));
  }
  // PaintPoints sets the brush colour but not its style, so the solid style has to be put back for
  // filled markers.
  Canvas.Brush().Style = vcl::bsSolid;
}

void TWebBrowser::PaintScaleBar(vcl::TCanvas& Canvas) {
  const int w = FView->ClientWidth(), h = FView->ClientHeight();
  const double centreLat = LatitudeOfWorldY(FOriginY + h / 2.0, FZoom);
  // The length of a parallel shrinks with the cosine of its latitude, so the bar holds for the
  // middle of the view. On the equator at zoom 0 a pixel is about 156543 metres.
  const double metresPerPixel = 40075016.686 * std::cos(centreLat * kPi / 180) / WorldSize(FZoom);
  // Written as a negation so that a NaN also ends here, before the logarithm.
  if (!(metresPerPixel > 0)) return;
  // The longest 1, 2 or 5 times a power of ten that fits in 120 pixels.
  double length = std::pow(10.0, std::floor(std::log10(metresPerPixel * 120)));
  // At 10 metres per pixel 120 pixels are 1200 metres and the power of ten is 1000. 5000 and 2000
  // metres are too long, so the bar is 1000 metres, 100 pixels, labelled "1 km".
  for (double f : {5.0, 2.0, 1.0})
    if (f * length / metresPerPixel <= 120) {
      length *= f;
      break;
    }
  const int px = std::max(1, static_cast<int>(std::lround(length / metresPerPixel)));
  // Bottom right, clear of the graticule's labels on the left.
  const int x = std::max(10, w - px - 70), y = h - 12;
  Canvas.Pen().Color = vcl::clBlack;
  Canvas.Pen().Width = 2;
  Canvas.MoveTo(x, y);
  Canvas.LineTo(x + px, y);
  Canvas.MoveTo(x, y - 5);
  Canvas.LineTo(x, y);
  Canvas.MoveTo(x + px, y - 5);
  Canvas.LineTo(x + px, y);
  Canvas.Pen().Width = 1;
  Canvas.Brush().Style = vcl::bsClear;
  Canvas.Font().SetColor(vcl::clBlack);
  const std::string text = length >= 1000 ? vcl::FormatFloat("0.#", length / 1000) + " km"
                                          : vcl::FormatFloat("0", length) + " m";
  Canvas.TextOut(x + px + 6, y - 8, text);
  Canvas.Brush().Style = vcl::bsSolid;
}

void TWebBrowser::PaintPoints(vcl::TCanvas& Canvas) {
  const auto pixel = [this](const TGeoPoint& P) {
    double x, y;
    Project(P, x, y);
    return vcl::TPoint{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
  };
  if (!FRoute.empty()) {
    std::vector<vcl::TPoint> line;
    line.reserve(FRoute.size());
    for (const TGeoPoint& p : FRoute) line.push_back(pixel(p));
    Canvas.Pen().Color = kRouteColor;
    Canvas.Pen().Width = 3;
    // A route of one point is doubled, so that the polyline has two ends.
    if (line.size() == 1) line.push_back(line[0]);
    Canvas.Polyline(line);
    Canvas.Pen().Width = 1;
  }
  const auto marker = [&](const TGeoPoint& P, vcl::TColor Color, int R) {
    const vcl::TPoint c = pixel(P);
    Canvas.Pen().Color = vcl::clBlack;
    Canvas.Brush().Color = Color;
    // The extra 1 makes the box 2R + 1 wide, centred on the point, as the right and bottom edges
    // are exclusive in the GDI manner.
    Canvas.Ellipse(c.X - R, c.Y - R, c.X + R + 1, c.Y + R + 1);
  };
  for (const TGeoPoint& e : FEvents) marker(e, kEventColor, 4);
  // Cursors come after the events so that they stay visible on top of them, and cursor 2 covers
  // cursor 1 where they meet.
  if (FCursorSet[0]) marker(FCursor[0], kCursor1Color, 6);
  if (FCursorSet[1]) marker(FCursor[1], kCursor2Color, 6);
  Canvas.Brush().Color = kPlainMapColor;
}

}  // namespace browser

// The browser stand-in: navigation and ready state, page titles, the map's call table, points
// files (good and bad), and the map as drawn: projection, tiles and the plain map.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>

#include "browser/WebBrowser.h"
#include "process.h"
#include "vcl/PngImage.h"
#include "vcl/SysUtils.h"
#include "win/messages.h"

using namespace browser;

namespace {

const char* kPage =
    "<html><head><title>GPS Map</title>\n"
    "<script type=\"text/javascript\" id=\"points\"></script>\n"
    "<script type=\"text/javascript\">\n"
    "function ClearMap() {} function DrawRoad(fit) {} function SetCursor1gps(a, b) {}\n"
    "function SetCursor2gps(a, b) {} function SetCursor1(i) {} function SetCursor2(i) {}\n"
    "function RemoveCursors() {}\n"
    "</script></head><body></body></html>\n";

void WriteText(const std::string& Name, const std::string& Text) {
  std::ofstream(Name, std::ios::binary | std::ios::trunc) << Text;
}

class BrowserTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = orvtest::MakeTempDir("browser") + "/";
    web = std::make_unique<TWebBrowser>(nullptr);
    web->SetBounds(0, 0, 400, 300);
  }
  // Navigates to a page of Text and pumps until nothing more comes.
  void Open(const std::string& Text, const std::string& Name = "page.html") {
    WriteText(dir + Name, Text);
    web->Navigate(dir + Name);
    while (win::PumpMessages() > 0) {
    }
  }
  bool Run(const std::string& Code) {
    return web->Document()->parentWindow()->execScript(Code, "JavaScript");
  }
  std::string dir;
  std::unique_ptr<TWebBrowser> web;
};

}  // namespace

// Loading goes 1, 3, 4, one step per message; a page loading a script off the network stays at
// 1; the title is the page's, "error" for a missing page or one without the map calls.
TEST_F(BrowserTest, ReadyStateStepsAndTitles) {
  WriteText(dir + "page.html", kPage);
  web->Navigate("file://" + dir + "page.html");
  EXPECT_EQ(web->ReadyState(), READYSTATE_LOADING);
  win::MSG m;
  ASSERT_TRUE(win::PeekMessage(&m, nullptr, 0, 0, win::PM_REMOVE));
  win::DispatchMessage(&m);
  EXPECT_EQ(web->ReadyState(), READYSTATE_INTERACTIVE);
  ASSERT_TRUE(win::PeekMessage(&m, nullptr, 0, 0, win::PM_REMOVE));
  win::DispatchMessage(&m);
  EXPECT_EQ(web->ReadyState(), READYSTATE_COMPLETE);
  EXPECT_FALSE(win::PeekMessage(&m, nullptr, 0, 0, win::PM_NOREMOVE));
  EXPECT_EQ(web->Document()->Title(), "GPS Map");

  std::string remote = kPage;
  remote.insert(remote.find("</head>"), "<script src=\"https://tiles.example/map.js\"></script>");
  Open(remote);
  EXPECT_EQ(web->ReadyState(), READYSTATE_LOADING);

  struct {
    const char* name;
    std::string text;
  } const cases[] = {
      {"missing", ""},
      {"no calls", "<html><head><title>Map</title><script id=\"points\"></script></head></html>"},
      {"no points element",
       std::string(kPage).replace(std::string(kPage).find("id=\"points\""), 11, "id=\"other\"")},
      {"page says error",
       std::string(kPage).replace(std::string(kPage).find("GPS Map"), 7, "error")},
  };
  for (const auto& c : cases) {
    if (c.text.empty())
      web->Navigate(dir + "nowhere.html");
    else
      Open(c.text, "case.html");
    while (win::PumpMessages() > 0) {
    }
    EXPECT_EQ(web->ReadyState(), READYSTATE_COMPLETE) << c.name;
    EXPECT_EQ(web->Document()->Title(), "error") << c.name;
  }
}

// The call table: the points file loads beside the page (escaped name), DrawRoad puts it on the
// map, the cursors go to positions or route points (clamped), RemoveCursors and ClearMap empty
// them; anything else is a script error that changes nothing.
TEST_F(BrowserTest, CallTableDrivesTheMap) {
  Open(kPage);
  WriteText(dir + "a\"b\\c.js",
            "var PointsArray = [new L.LatLng(48.100000,11.500000),new L.LatLng(48.200000,"
            "11.600000)];\r\nArray.prototype.push.apply(PointsArray, [new GLatLng(48.3,11.7)]);"
            "\r\nvar EventPointsArray = [new L.LatLng(48.15,11.55)];");
  ASSERT_TRUE(Run("ClearMap()"));
  ASSERT_TRUE(Run("document.getElementById(\"points\").src = \"a\\\"b\\\\c.js\";DrawRoad(1);"))
      << web->Document()->parentWindow()->LastError;
  ASSERT_EQ(web->Route().size(), 3u);
  EXPECT_DOUBLE_EQ(web->Route()[2].Latitude, 48.3);
  ASSERT_EQ(web->EventPoints().size(), 1u);
  TGeoPoint p;
  ASSERT_TRUE(Run("SetCursor1gps(48.120000,11.520000)"));
  ASSERT_TRUE(web->CursorAt(0, p));
  EXPECT_DOUBLE_EQ(p.Longitude, 11.52);
  ASSERT_TRUE(Run("SetCursor2(99)"));
  ASSERT_TRUE(web->CursorAt(1, p));
  EXPECT_DOUBLE_EQ(p.Latitude, 48.3);
  ASSERT_TRUE(Run("RemoveCursors()"));
  EXPECT_FALSE(web->CursorAt(0, p));
  EXPECT_FALSE(web->CursorAt(1, p));

  const char* errors[] = {
      "alert(1)",
      "DrawRoad()",
      "SetCursor1gps(48.1)",
      "SetCursor1gps(91,0)",
      "SetCursor1(x)",
      "document.getElementById(\"points\").src = \"a\"b.js\"",
      "document.getElementById(\"points\").src = \"missing.js\"",
      "DrawRoad(1); window.location = \"x\"",
  };
  for (const char* e : errors) {
    EXPECT_FALSE(Run(e)) << e;
    EXPECT_FALSE(web->Document()->parentWindow()->LastError.empty()) << e;
  }
  EXPECT_EQ(web->Route().size(), 3u);
  const std::vector<std::string>& history = web->Document()->parentWindow()->History;
  ASSERT_GE(history.size(), 3u);
  EXPECT_EQ(history[1], "document.getElementById(\"points\").src = \"a\\\"b\\\\c.js\"");
  EXPECT_EQ(history[2], "DrawRoad(1)");
  EXPECT_EQ(history.back(), "window.location = \"x\"");
  EXPECT_FALSE(web->Document()->parentWindow()->execScript("ClearMap()", "VBScript"));
  ASSERT_TRUE(Run("ClearMap()"));
  EXPECT_TRUE(web->Route().empty());
}

// Points files that do not parse give an error naming the offset and leave the loaded arrays.
TEST_F(BrowserTest, BadPointsFilesAreRefused) {
  TPointsFile r;
  std::string error;
  ASSERT_TRUE(ParsePointsFile("var PointsArray = [];\r\nvar EventPointsArray = [];", r, error));
  ASSERT_TRUE(ParsePointsFile("var PointsArray = [new L.LatLng(1,2)];\r\n", r, error));
  EXPECT_EQ(r.Points.size(), 1u);
  const char* bad[] = {
      "",
      "var PointsArray = [",
      "var PointsArray = [new L.LatLng(1,2),];",
      "var PointsArray = [new L.LatLng(1;2)];",
      "var PointsArray = [new L.LatLng(100,2)];",
      "var PointsArray = [new Point(1,2)];",
      ("var PointsArray = [new L.LatLng(1,2)];\r\nArray.prototype.push.apply(PointsArray, [new "
       "L.LatLng(1,2)];"),
      "var PointsArray = [];\r\nvar EventPointsArray = [new L.LatLng(nan,2)];",
      "var PointsArray = []; alert(1);",
      "var PointsArray = [new L.LatLng(1e999,2)];",
  };
  for (const char* b : bad) {
    TPointsFile keep;
    keep.Points.push_back({5, 6});
    error.clear();
    EXPECT_FALSE(ParsePointsFile(b, keep, error)) << b;
    EXPECT_NE(error.find("offset"), std::string::npos) << b;
    EXPECT_EQ(keep.Points.size(), 1u) << b;
  }

  Open(kPage);
  WriteText(dir + "good.js", "var PointsArray = [new L.LatLng(1,2)];");
  WriteText(dir + "bad.js", "var PointsArray = [new L.LatLng(1,2)");
  ASSERT_TRUE(Run("document.getElementById(\"points\").src = \"good.js\"; DrawRoad(1)"));
  EXPECT_FALSE(Run("document.getElementById(\"points\").src = \"bad.js\""));
  ASSERT_TRUE(Run("DrawRoad(0)"));
  EXPECT_EQ(web->Route().size(), 1u);
}

// In the drawn bitmap the route's ends lie where the projection maps them; fitted, the route
// fills the view; without tiles a graticule is drawn, with tiles they show in their squares.
TEST_F(BrowserTest, DrawnRouteLiesWhereTheProjectionMapsIt) {
  Open(kPage);
  WriteText(dir + "r.js",
            "var PointsArray = [new L.LatLng(48.000000,11.000000),new L.LatLng(48.010000,"
            "11.020000),new L.LatLng(48.030000,11.030000)];");
  ASSERT_TRUE(Run("document.getElementById(\"points\").src = \"r.js\"; DrawRoad(1)"));
  vcl::TBitmap bmp;
  web->View()->PaintTo(bmp);
  ASSERT_EQ(bmp.Width(), 400);
  for (const TGeoPoint& end : {web->Route().front(), web->Route().back()}) {
    double x, y;
    web->Project(end, x, y);
    EXPECT_GE(x, 0);
    EXPECT_LT(x, 400);
    bool found = false;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        found = found || bmp.GetPixel(static_cast<int>(std::lround(x)) + dx,
                                      static_cast<int>(std::lround(y)) + dy) == kRouteColor;
    EXPECT_TRUE(found) << x << "," << y;
  }
  // Fitted: one zoom level more would not fit the route in the view.
  double x0, y0, x1, y1;
  web->Project(web->Route().front(), x0, y0);
  web->Project(web->Route().back(), x1, y1);
  EXPECT_TRUE(std::fabs(x1 - x0) * 2 > 360 || std::fabs(y1 - y0) * 2 > 260)
      << web->Zoom() << " " << x1 - x0 << " " << y1 - y0;
  EXPECT_EQ(web->TilesDrawn(), 0);
  int graticule = 0;
  for (int x = 0; x < 400; ++x) graticule += bmp.GetPixel(x, 150) == kGraticuleColor;
  EXPECT_GT(graticule, 0);

  // DrawRoad(0) keeps the view.
  const int zoom = web->Zoom();
  WriteText(dir + "far.js", "var PointsArray = [new L.LatLng(10,10),new L.LatLng(-10,-10)];");
  ASSERT_TRUE(Run("document.getElementById(\"points\").src = \"far.js\"; DrawRoad(0)"));
  EXPECT_EQ(web->Zoom(), zoom);
  ASSERT_TRUE(Run("document.getElementById(\"points\").src = \"r.js\"; DrawRoad(1)"));

  // Two tiles, in two colours: the ones under the view's top-left and bottom-right corners
  // (the view is wider than a tile, so they differ); each shows in its square.
  double ox, oy;
  web->Project({48.03, 11.0}, ox, oy);
  const int z = web->Zoom();
  const double kPi = 3.14159265358979323846, world = 256 * std::ldexp(1.0, z);
  const double lat = 48.03 * kPi / 180;
  const double originX = (11.0 + 180) / 360 * world - ox;
  const double originY = (1 - std::log(std::tan(lat) + 1 / std::cos(lat)) / kPi) / 2 * world - oy;
  const int corner[2][2] = {{10, 10}, {390, 290}};
  const vcl::TColor colours[2] = {0x20A020, 0xA02020};
  int tile[2][2];
  for (int k = 0; k < 2; ++k) {
    tile[k][0] = static_cast<int>(std::floor((originX + corner[k][0]) / 256));
    tile[k][1] = static_cast<int>(std::floor((originY + corner[k][1]) / 256));
    vcl::TBitmap square(256, 256);
    square.Canvas().Brush().Color = colours[k];
    square.Canvas().FillRect(vcl::Rect(0, 0, 256, 256));
    vcl::TPngImage png;
    png.Assign(&square);
    const std::string folder =
        dir + "tiles/" + std::to_string(z) + "/" + std::to_string(tile[k][0]) + "/";
    vcl::ForceDirectories(folder);
    png.SaveToFile(folder + std::to_string(tile[k][1]) + ".png");
  }
  ASSERT_NE(tile[0][0], tile[1][0]);
  vcl::TBitmap tiled;
  web->View()->PaintTo(tiled);
  EXPECT_EQ(web->TilesDrawn(), 2);
  for (int k = 0; k < 2; ++k)
    EXPECT_EQ(tiled.GetPixel(corner[k][0], corner[k][1]), colours[k]) << k;
  // The second tile's left edge lies exactly where its square begins.
  const int edge = static_cast<int>(std::lround(tile[1][0] * 256 - originX));
  ASSERT_GT(edge, 10);
  EXPECT_EQ(tiled.GetPixel(edge, 290), colours[1]);
  EXPECT_NE(tiled.GetPixel(edge - 1, 290), colours[1]);
}

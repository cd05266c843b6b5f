// The web browser control: a stand-in for the platform's embedded browser, as far as the viewer's
// GPS map uses it. Layer `platform/browser/`, namespace `browser`; it links only `vcl`.
//
// There is no network and no script engine. The control navigates to local HTML files only and
// runs a fixed set of map calls instead of JavaScript; everything else is a script error. The
// map itself is drawn by the control's inner window (class "Internet Explorer_Server"), a painted
// control that the Qt widgetset shows and tests read through PaintTo.
//
// - Navigate(URL): a local file (an optional "file://" prefix is dropped). The ready state goes
//   0 (uninitialised) -> 1 (loading) at once, then one step per message the control posts to its
//   own window: 3 (interactive), 4 (complete). A page whose script elements load from the
//   network (src "http:", "https:" or "//") stays loading: nothing ever arrives. The document's
//   title is the page's <title>; a missing file, or a page that does not define the map calls
//   below and a script element with id "points", gives the title "error".
// - Document()->parentWindow()->execScript(Code, "JavaScript") runs one or more statements of
//   the call table: ClearMap(); document.getElementById("points").src = "<file>"; (a string
//   literal with \\ and \" escapes, resolved beside the page, read as a points file: the arrays
//   PointsArray and EventPointsArray of "new L.LatLng(lat,lon)" or "new GLatLng(lat,lon)" points,
//   PointsArray possibly grown by Array.prototype.push.apply chunks); DrawRoad(fit): draws the
//   route and event points, fitting the view to them when fit is non-zero, else keeping it;
//   SetCursor1gps(lat,lon), SetCursor2gps(lat,lon): a cursor at a position; SetCursor1(n),
//   SetCursor2(n): a cursor at route point n (clamped to the route); RemoveCursors(). A statement
//   outside the table, or a points file that does not parse, is a script error: execScript gives
//   false with the error text and the map keeps what it showed.
// - The view: Web Mercator (256-pixel tiles) at the largest whole zoom level that fits the route
//   and events with a margin. Where PNG tiles lie beside the page (tiles/<z>/<x>/<y>.png) they are
//   drawn in place; elsewhere the map is plain with a degree graticule; a scale bar, then the
//   route, events and cursors 1 and 2 are drawn on top.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/ExtCtrls.h"

namespace browser {

enum TReadyState : int {
  READYSTATE_UNINITIALIZED = 0,
  READYSTATE_LOADING = 1,
  READYSTATE_LOADED = 2,
  READYSTATE_INTERACTIVE = 3,
  READYSTATE_COMPLETE = 4
};

struct TGeoPoint {
  double Latitude = 0, Longitude = 0;
};

// Colours of the map's drawing (BGR as vcl::TColor).
inline constexpr vcl::TColor kRouteColor = 0x0000D0;
inline constexpr vcl::TColor kEventColor = 0xC000C0;
inline constexpr vcl::TColor kCursor1Color = 0x00A000;
inline constexpr vcl::TColor kCursor2Color = 0xD06000;
inline constexpr vcl::TColor kPlainMapColor = 0xE8F0F0;
inline constexpr vcl::TColor kGraticuleColor = 0xB0B8B8;

// What a points file holds; false with Error set when the text does not parse.
struct TPointsFile {
  std::vector<TGeoPoint> Points, Events;
};
bool ParsePointsFile(const std::string& Text, TPointsFile& Result, std::string& Error);

class TWebBrowser;

// The page's window object.
class THTMLWindow {
 public:
  explicit THTMLWindow(TWebBrowser& Browser) : FBrowser(Browser) {}
  // Runs the statements of Code; false (and LastError) for another language, a statement outside
  // the call table or a points file that cannot be read.
  bool execScript(const std::string& Code, const std::string& Language);
  std::string LastError;
  // The statements run on this page, oldest first (those refused included), as a script
  // console keeps them.
  std::vector<std::string> History;

 private:
  bool RunStatement(const std::string& Statement);
  TWebBrowser& FBrowser;
};

class THTMLDocument {
 public:
  explicit THTMLDocument(TWebBrowser& Browser) : FWindow(Browser) {}
  const std::string& Title() const { return FTitle; }
  THTMLWindow* parentWindow() { return &FWindow; }

 private:
  friend class TWebBrowser;
  std::string FTitle;
  THTMLWindow FWindow;
};

// The inner window the page is drawn in.
class TBrowserView : public vcl::TCustomControl {
 public:
  TBrowserView(vcl::TComponent* Owner, TWebBrowser& Browser);
  void Paint(vcl::TCanvas& Canvas) override;

 private:
  TWebBrowser& FBrowser;
};

class TWebBrowser : public vcl::TCustomPanel {
 public:
  explicit TWebBrowser(vcl::TComponent* Owner);
  ~TWebBrowser() override;

  void Navigate(const std::string& URL);
  int ReadyState() const { return FReadyState; }
  // The document of the last navigation; null before the first.
  THTMLDocument* Document() { return FDocument.get(); }
  TBrowserView* View() const { return FView; }
  const std::string& LocationURL() const { return FURL; }

  // ---- the map's state (what the script calls set) ----
  const std::vector<TGeoPoint>& Route() const { return FRoute; }
  const std::vector<TGeoPoint>& EventPoints() const { return FEvents; }
  // Cursor 1 or 2 (K = 0, 1); false when it is not placed.
  bool CursorAt(int K, TGeoPoint& Position) const;
  int Zoom() const { return FZoom; }
  // The view pixel of a position at the current zoom and view.
  void Project(const TGeoPoint& P, double& X, double& Y) const;
  // Tiles drawn at the last paint.
  int TilesDrawn() const { return FTilesDrawn; }

  win::LRESULT WndProc(win::UINT Msg, win::WPARAM WParam, win::LPARAM LParam) override;

 private:
  friend class THTMLWindow;
  friend class TBrowserView;
  void LoadPage(const std::string& FileName);
  bool LoadPoints(const std::string& Name, std::string& Error);
  void FitView();
  void ClearMap();
  void PaintMap(vcl::TCanvas& Canvas);
  void PaintTiles(vcl::TCanvas& Canvas);
  void PaintGraticule(vcl::TCanvas& Canvas);
  void PaintScaleBar(vcl::TCanvas& Canvas);
  void PaintPoints(vcl::TCanvas& Canvas);

  TBrowserView* FView = nullptr;
  std::unique_ptr<THTMLDocument> FDocument;
  std::string FURL, FFolder;
  int FReadyState = READYSTATE_UNINITIALIZED;
  bool FStalled = false;
  // Loaded arrays (from the points file) and what DrawRoad put on the map.
  TPointsFile FLoaded;
  std::vector<TGeoPoint> FRoute, FEvents;
  TGeoPoint FCursor[2];
  bool FCursorSet[2] = {false, false};
  // World pixel of the view's top-left corner at zoom FZoom.
  int FZoom = 1;
  double FOriginX = 0, FOriginY = 0;
  int FTilesDrawn = 0;
};

}  // namespace browser

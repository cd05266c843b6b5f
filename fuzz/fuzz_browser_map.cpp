// The browser's map calls on arbitrary text: a points file parsed on its own and loaded through
// the page, and the same bytes run as script. Parsing either accepts with every point on the
// globe or refuses with an error, and a refused load leaves the map's route as it was.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "browser/WebBrowser.h"

namespace {

const char* kPage =
    "<html><head><title>Map</title><script id=\"points\"></script><script>"
    "function ClearMap() {} function DrawRoad(f) {} function SetCursor1gps(a, b) {}"
    "function SetCursor2gps(a, b) {} function SetCursor1(i) {} function SetCursor2(i) {}"
    "function RemoveCursors() {}</script></head></html>";

struct TPage {
  std::string folder;
  std::unique_ptr<browser::TWebBrowser> web;
  TPage() {
    char tmpl[] = "/tmp/fuzz-browser-XXXXXX";
    folder = std::string(mkdtemp(tmpl)) + "/";
    std::ofstream(folder + "page.html") << kPage;
    std::ofstream(folder + "good.js") << "var PointsArray = [new L.LatLng(1,2)];";
    web = std::make_unique<browser::TWebBrowser>(nullptr);
    web->Navigate(folder + "page.html");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TPage page;
  const std::string text(reinterpret_cast<const char*>(data), size);
  browser::TPointsFile parsed;
  std::string error;
  if (browser::ParsePointsFile(text, parsed, error)) {
    for (const auto* list : {&parsed.Points, &parsed.Events})
      for (const browser::TGeoPoint& p : *list)
        if (!(std::fabs(p.Latitude) <= 90) || !(std::fabs(p.Longitude) <= 180)) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  browser::THTMLWindow& window = *page.web->Document()->parentWindow();
  window.History.clear();
  if (!window.execScript("document.getElementById(\"points\").src = \"good.js\"; DrawRoad(1)",
                         "JavaScript"))
    std::abort();
  std::ofstream(page.folder + "fuzz.js", std::ios::binary | std::ios::trunc) << text;
  const bool loaded =
      window.execScript("document.getElementById(\"points\").src = \"fuzz.js\"", "JavaScript");
  if (!window.execScript("DrawRoad(0)", "JavaScript")) std::abort();
  if (loaded != browser::ParsePointsFile(text, parsed, error)) std::abort();
  if (!loaded && page.web->Route().size() != 1) std::abort();
  // The bytes as script: runs or refuses, never more than the call table.
  window.execScript(text, "JavaScript");
  return 0;
}

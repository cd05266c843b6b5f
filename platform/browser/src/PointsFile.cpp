// The points file of the map page: the route array, its push.apply chunks and the event array.
#include <cctype>
#include <charconv>
#include <cmath>

#include "browser/WebBrowser.h"

namespace browser {

namespace {

// Reads tokens from a text it only refers to, so the text must outlive the scanner. A failed Take
// or Number moves past blanks at most, which lets callers try one alternative after another.
class TScanner {
 public:
  explicit TScanner(const std::string& Text) : FText(Text) {}
  void SkipSpace() {
    while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos]))) ++FPos;
  }
  bool AtEnd() {
    SkipSpace();
    return FPos >= FText.size();
  }
  // Takes Word (after blanks) when it comes next.
  bool Take(const std::string& Word) {
    SkipSpace();
    // Compares a prefix without looking for a word boundary, so "newGLatLng(" is taken like "new
    // GLatLng(".
    if (FText.compare(FPos, Word.size(), Word) != 0) return false;
    FPos += Word.size();
    return true;
  }
  bool Number(double& Value) {
    SkipSpace();
    const char* first = FText.data() + FPos;
    const char* last = FText.data() + FText.size();
    if (first < last && *first == '+') return false;
    const auto r = std::from_chars(first, last, Value);
    // from_chars ignores the locale, so the decimal sign is always a point, but it accepts "inf"
    // and "nan"; the finite test turns these away.
    if (r.ec != std::errc() || !std::isfinite(Value)) return false;
    FPos += static_cast<size_t>(r.ptr - first);
    return true;
  }
  size_t Pos() const { return FPos; }

 private:
  const std::string& FText;
  size_t FPos = 0;
};

// "new L.LatLng(lat,lon)" or "new GLatLng(lat,lon)".
bool Point(TScanner& S, TGeoPoint& P) {
  if (!S.Take("new")) return false;
  if (!S.Take("L.LatLng") && !S.Take("GLatLng")) return false;
  // Latitude comes first. The limits themselves are allowed: longitude 180 passes, 180.5 fails the
  // whole file.
  return S.Take("(") && S.Number(P.Latitude) && S.Take(",") && S.Number(P.Longitude) &&
         S.Take(")") && std::fabs(P.Latitude) <= 90 && std::fabs(P.Longitude) <= 180;
}

// Points up to and with the closing bracket (an empty list allowed).
bool PointList(TScanner& S, std::vector<TGeoPoint>& Out) {
  // The bracket may close at once only before the first point; after a comma another point is
  // required, so "[p,]" fails. Points are appended, which lets push.apply chunks extend the same
  // list.
  if (S.Take("]")) return true;
  do {
    TGeoPoint p;
    if (!Point(S, p)) return false;
    Out.push_back(p);
  } while (S.Take(","));
  return S.Take("]");
}

}  // namespace

bool ParsePointsFile(const std::string& Text, TPointsFile& Result, std::string& Error) {
  // Filled on the side and moved out at the end, so Result is unchanged on failure.
  TPointsFile r;
  TScanner s(Text);
  const auto fail = [&](const char* What) {
    Error = std::string("points file: ") + What + " expected at offset " + std::to_string(s.Pos());
    return false;
  };
  if (!s.Take("var") || !s.Take("PointsArray") || !s.Take("=") || !s.Take("["))
    return fail("\"var PointsArray = [\"");
  if (!PointList(s, r.Points)) return fail("a point or \"]\"");
  // The result is ignored because semicolons are optional in this format.
  s.Take(";");
  while (s.Take("Array.prototype.push.apply")) {
    if (!s.Take("(") || !s.Take("PointsArray") || !s.Take(",") || !s.Take("["))
      return fail("\"(PointsArray, [\"");
    if (!PointList(s, r.Points)) return fail("a point or \"]\"");
    if (!s.Take(")")) return fail("\")\"");
    s.Take(";");
  }
  // The event array may be missing; Events is then empty.
  if (s.Take("var")) {
    if (!s.Take("EventPointsArray") || !s.Take("=") || !s.Take("["))
      return fail("\"EventPointsArray = [\"");
    if (!PointList(s, r.Events)) return fail("an event point or \"]\"");
    s.Take(";");
  }
  if (!s.AtEnd()) return fail("the end of the file");
  Result = std::move(r);
  return true;
}

}  // namespace browser

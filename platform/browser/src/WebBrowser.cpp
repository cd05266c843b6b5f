// The browser control: navigation, the page's ready state and title, and the map calls.
#include "browser/WebBrowser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

#include "vcl/SysUtils.h"
#include "win/messages.h"

namespace browser {

namespace {

// Posted to the control's own window: the page loads one step further.
constexpr win::UINT kLoadStep = win::WM_USER + 0x4B1;

// The calls a page must define for the map to run it.
const char* const kPageCalls[] = {"ClearMap",   "DrawRoad",   "SetCursor1gps", "SetCursor2gps",
                                  "SetCursor1", "SetCursor2", "RemoveCursors"};

std::string Lower(std::string S) {
  for (char& c : S) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

std::string Trim(const std::string& S) {
  size_t b = 0, e = S.size();
  while (b < e && std::isspace(static_cast<unsigned char>(S[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(S[e - 1]))) --e;
  return S.substr(b, e - b);
}

bool ReadText(const std::string& FileName, std::string& Text) {
  std::ifstream f(FileName, std::ios::binary);
  if (!f) return false;
  Text.assign(std::istreambuf_iterator<char>(f), {});
  return !f.bad();
}

std::string TitleOf(const std::string& Page) {
  // Tags are searched in a lower-case copy of the same length, so its offsets also cut the title
  // from the original text with its case kept.
  const std::string low = Lower(Page);
  const size_t open = low.find("<title");
  if (open == std::string::npos) return "";
  const size_t start = low.find('>', open);
  const size_t end = start == std::string::npos ? start : low.find("</title>", start);
  if (end == std::string::npos) return "";
  return Trim(Page.substr(start + 1, end - start - 1));
}

// A script element that loads from the network: it never arrives here.
bool LoadsFromNetwork(const std::string& Page) {
  const std::string low = Lower(Page);
  for (size_t p = low.find("<script"); p != std::string::npos; p = low.find("<script", p + 1)) {
    const size_t close = low.find('>', p);
    // A tag without a closing bracket is taken up to the end of the page.
    const std::string tag = low.substr(p, close == std::string::npos ? close : close - p);
    const size_t src = tag.find("src=");
    if (src == std::string::npos) continue;
    std::string value = tag.substr(src + 4);
    if (!value.empty() && (value[0] == '"' || value[0] == '\'')) value.erase(0, 1);
    if (value.rfind("http:", 0) == 0 || value.rfind("https:", 0) == 0 || value.rfind("//", 0) == 0)
      return true;
  }
  return false;
}

// A plain, case-sensitive text search: a function assigned to a variable does not count. The "("
// after the name keeps "SetCursor1gps" from passing for "SetCursor1".
bool DefinesMapCalls(const std::string& Page) {
  if (Page.find("id=\"points\"") == std::string::npos &&
      Page.find("id='points'") == std::string::npos)
    return false;
  return std::all_of(std::begin(kPageCalls), std::end(kPageCalls), [&](const char* Name) {
    return Page.find(std::string("function ") + Name + "(") != std::string::npos;
  });
}

// Statements of Code split at semicolons outside string literals and brackets.
std::vector<std::string> Statements(const std::string& Code) {
  std::vector<std::string> out;
  std::string cur;
  char quote = 0;
  int depth = 0;
  for (size_t i = 0; i < Code.size(); ++i) {
    const char c = Code[i];
    cur += c;
    if (quote) {
      // Takes the character after a backslash along unread, so an escaped quote does not end the
      // string.
      if (c == '\\' && i + 1 < Code.size())
        cur += Code[++i];
      else if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ';' && depth == 0) {
      cur.pop_back();
      out.push_back(cur);
      cur.clear();
    }
  }
  // The rest after the last semicolon is kept even when empty: "ClearMap();" gives "ClearMap()"
  // and "". execScript skips the empty one.
  out.push_back(cur);
  return out;
}

bool ParseNumber(const std::string& Text, double& Value) {
  const std::string t = Trim(Text);
  if (t.empty() || t[0] == '+') return false;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), Value);
  // The whole text must be used up, so "12px" is no number.
  return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(Value);
}

// "Name(a,b,...)": the name and the argument texts; false for another shape.
bool ParseCall(const std::string& S, std::string& Name, std::vector<std::string>& Args) {
  const size_t open = S.find('(');
  if (open == std::string::npos || S.back() != ')') return false;
  Name = Trim(S.substr(0, open));
  const std::string inner = S.substr(open + 1, S.size() - open - 2);
  Args.clear();
  if (Trim(inner).empty()) return true;
  size_t start = 0;
  // Runs one step past the end so that the last argument is also pushed. "1,,2" yields an empty
  // middle text, which ParseNumber later refuses.
  for (size_t p = 0; p <= inner.size(); ++p)
    if (p == inner.size() || inner[p] == ',') {
      Args.push_back(inner.substr(start, p - start));
      start = p + 1;
    }
  return true;
}

// A JavaScript string literal in double quotes (the whole text); \\ \" \' \/ escapes.
bool ParseStringLiteral(const std::string& Text, std::string& Value) {
  const std::string t = Trim(Text);
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
  Value.clear();
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    char c = t[i];
    if (c == '"') return false;
    if (c == '\\') {
      // A backslash right before the closing quote would escape it and leave the literal open, so
      // it is refused.
      if (i + 2 >= t.size()) return false;
      c = t[++i];
      if (c != '\\' && c != '"' && c != '\'' && c != '/') return false;
    }
    Value += c;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- script window

bool THTMLWindow::execScript(const std::string& Code, const std::string& Language) {
  LastError.clear();
  if (Lower(Language) != "javascript") {
    LastError = "script language not supported: " + Language;
    return false;
  }
  for (const std::string& s : Statements(Code)) {
    const std::string statement = Trim(s);
    if (statement.empty()) continue;
    History.push_back(statement);
    // Stops at the first refused statement; the effects of those before it remain.
    if (!RunStatement(statement)) return false;
  }
  return true;
}

bool THTMLWindow::RunStatement(const std::string& S) {
  const std::string srcPrefix = "document.getElementById(\"points\").src";
  // The prefix must match to the character. The same access with 'points' in single quotes falls
  // through to the call parser and ends as a script error.
  if (S.rfind(srcPrefix, 0) == 0) {
    const std::string rest = Trim(S.substr(srcPrefix.size()));
    std::string name;
    if (rest.empty() || rest[0] != '=' || !ParseStringLiteral(rest.substr(1), name)) {
      LastError = "script error: bad string in " + S;
      return false;
    }
    // Only fills the loaded arrays; what the map shows changes with the next DrawRoad.
    return FBrowser.LoadPoints(name, LastError);
  }
  std::string call;
  std::vector<std::string> args;
  std::vector<double> n;
  if (ParseCall(S, call, args))
    for (const std::string& a : args) {
      double v;
      if (!ParseNumber(a, v)) {
        n.clear();
        // Clearing the name makes each test below fail, so an argument that is not a number ends
        // in the common script error.
        call.clear();
        break;
      }
      n.push_back(v);
    }
  const auto setCursor = [&](int K, const TGeoPoint& P) {
    FBrowser.FCursor[K] = P;
    FBrowser.FCursorSet[K] = true;
  };
  if ((call == "ClearMap" || call == "RemoveCursors") && n.empty()) {
    if (call == "ClearMap") FBrowser.ClearMap();
    FBrowser.FCursorSet[0] = FBrowser.FCursorSet[1] = false;
    return true;
  }
  if (call == "DrawRoad" && n.size() == 1) {
    // Copies, so the loaded arrays remain for another DrawRoad and a points file loaded later
    // leaves the shown route alone.
    FBrowser.FRoute = FBrowser.FLoaded.Points;
    FBrowser.FEvents = FBrowser.FLoaded.Events;
    if (n[0] != 0) FBrowser.FitView();
    return true;
  }
  // A position out of range does not match here and so becomes a script error, unlike a point
  // number, which is clamped.
  if ((call == "SetCursor1gps" || call == "SetCursor2gps") && n.size() == 2 &&
      std::fabs(n[0]) <= 90 && std::fabs(n[1]) <= 180) {
    setCursor(call == "SetCursor1gps" ? 0 : 1, {n[0], n[1]});
    return true;
  }
  if ((call == "SetCursor1" || call == "SetCursor2") && n.size() == 1) {
    const auto& r = FBrowser.FRoute;
    // Without a route the call succeeds but places no cursor.
    if (!r.empty()) {
      // Clamped as a double before the cast, since a negative value has no valid size_t. On a
      // route of 10 points 2.7 gives 2, -1 gives 0 and 99 gives 9.
      const double i = std::clamp(std::floor(n[0]), 0.0, static_cast<double>(r.size() - 1));
      setCursor(call == "SetCursor1" ? 0 : 1, r[static_cast<size_t>(i)]);
    }
    return true;
  }
  LastError = "script error: " + S;
  return false;
}

// ---------------------------------------------------------------- control

TBrowserView::TBrowserView(vcl::TComponent* Owner, TWebBrowser& Browser)
    : vcl::TCustomControl(Owner), FBrowser(Browser) {}

// The map's state lives in the browser control; the view supplies the canvas and, through its
// client size, the drawing area.
void TBrowserView::Paint(vcl::TCanvas& Canvas) { FBrowser.PaintMap(Canvas); }

TWebBrowser::TWebBrowser(vcl::TComponent* Owner) : vcl::TCustomPanel(Owner) {
  BevelOuter = vcl::bvNone;
  ShowCaption = false;
  SetBounds(0, 0, 300, 200);
  FView = new TBrowserView(this, *this);
  FView->SetParent(this);
  FView->SetAlign(vcl::alClient);
  win::SetWindowClassName(FView->Handle(), "Internet Explorer_Server");
}

TWebBrowser::~TWebBrowser() = default;

bool TWebBrowser::CursorAt(int K, TGeoPoint& Position) const {
  if (K < 0 || K > 1 || !FCursorSet[K]) return false;
  Position = FCursor[K];
  return true;
}

void TWebBrowser::Navigate(const std::string& URL) {
  FURL = URL;
  std::string file = URL;
  if (file.rfind("file://", 0) == 0) file.erase(0, 7);
  // The new document must exist before LoadPage, which writes the title into it. Zoom and origin
  // keep their old values until a DrawRoad fits the view.
  FDocument = std::make_unique<THTMLDocument>(*this);
  ClearMap();
  FCursorSet[0] = FCursorSet[1] = false;
  FFolder = vcl::ExtractFilePath(file);
  LoadPage(file);
  FReadyState = READYSTATE_LOADING;
  // Posted, not sent, so Navigate returns with the state still at loading while the title is
  // already set.
  win::PostMessage(Handle(), kLoadStep, 0, 0);
}

void TWebBrowser::LoadPage(const std::string& FileName) {
  std::string page;
  // Cleared before the error return, so a page titled "error" still goes on to the complete state.
  FStalled = false;
  if (!ReadText(FileName, page) || !DefinesMapCalls(page)) {
    FDocument->FTitle = "error";
    return;
  }
  FDocument->FTitle = TitleOf(page);
  FStalled = LoadsFromNetwork(page);
}

win::LRESULT TWebBrowser::WndProc(win::UINT Msg, win::WPARAM WParam, win::LPARAM LParam) {
  if (Msg != kLoadStep) return vcl::TCustomPanel::WndProc(Msg, WParam, LParam);
  // A stalled page posts no further step and stays at loading. A message left over from an earlier
  // Navigate finds the complete state and is dropped.
  if (FStalled || FReadyState >= READYSTATE_COMPLETE) return 0;
  // Goes from 1 to 3, posts again, then from 3 to 4 and stops; the loaded state 2 is skipped.
  FReadyState = FReadyState < READYSTATE_INTERACTIVE ? READYSTATE_INTERACTIVE : READYSTATE_COMPLETE;
  if (FReadyState < READYSTATE_COMPLETE) win::PostMessage(Handle(), kLoadStep, 0, 0);
  return 0;
}

bool TWebBrowser::LoadPoints(const std::string& Name, std::string& Error) {
  std::string text;
  // A name starting with "/" is used as it is; others are resolved in the page's folder, which
  // Navigate must have set.
  const std::string file = Name.find('/') == 0 ? Name : FFolder + Name;
  if (!ReadText(file, text)) {
    Error = "script error: cannot load " + Name;
    return false;
  }
  // Parsed on the side, so a file that fails keeps the arrays loaded before.
  TPointsFile parsed;
  if (!ParsePointsFile(text, parsed, Error)) return false;
  FLoaded = std::move(parsed);
  return true;
}

// Drops the loaded arrays too, so a DrawRoad after it shows nothing until a points file is loaded
// again. The cursors are left to the callers, which reset them separately.
void TWebBrowser::ClearMap() {
  FLoaded = {};
  FRoute.clear();
  FEvents.clear();
}

}  // namespace browser

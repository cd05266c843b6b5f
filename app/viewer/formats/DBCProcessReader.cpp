// The DBC reader: a tokenizer over the whole file text and one reader per statement. The
// position moves forward only; a statement cut off by the end of the text stops the parse.

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vcl/SysUtils.h"
#include "viewer/formats/DBCProcess.h"

namespace {

constexpr size_t npos = std::string::npos;

// Separators: control characters, the blank and (outside name mode) the upper half of the code
// page. Every other character belongs to a token, so the tokenizer always moves on. One table per
// mode: [0] outside name mode, [1] in it.
struct TDbcSeparatorTable {
  bool Sep[2][256] = {};
  constexpr TDbcSeparatorTable() {
    for (int c = 0; c < 256; ++c) {
      Sep[1][c] = c <= 32;
      Sep[0][c] = c <= 32 || c >= 129;
    }
  }
};
constexpr TDbcSeparatorTable kDbcSeparators;

inline bool IsSeparator(unsigned char c, bool NameMode) { return kDbcSeparators.Sep[NameMode][c]; }

#if defined(__SSE2__)
// One bit per separator among the 16 characters at T.
inline unsigned DbcSeparatorMask(const char* T, bool NameMode) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(T));
  // c <= 32, and outside name mode also c >= 129 (unsigned).
  __m128i sep = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(32)), v);
  if (!NameMode)
    sep = _mm_or_si128(sep,
                       _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(129))), v));
  return static_cast<unsigned>(_mm_movemask_epi8(sep));
}
#endif

// The first separator in T[From, N) (N when none): 16 characters at a time while they are there.
// Tokens run from a few to a few dozen characters, so a loop per character would end each
// token with a mispredicted branch.
inline size_t DbcFindSeparator(const char* T, size_t From, size_t N, bool NameMode) {
  size_t i = From;
#if defined(__SSE2__)
  for (; i + 16 <= N; i += 16) {
    const unsigned m = DbcSeparatorMask(T + i, NameMode);
    if (m) return i + static_cast<size_t>(std::countr_zero(m));
  }
#endif
  const bool* sep = kDbcSeparators.Sep[NameMode];
  for (; i < N; ++i)
    if (sep[static_cast<unsigned char>(T[i])]) return i;
  return N;
}

// The first C at or after From (npos from npos); the signal line's marks are a few characters
// apart, nearer than a library search pays off.
inline size_t DbcFindChar(std::string_view Text, char C, size_t From) {
  const char* t = Text.data();
  for (size_t i = From, n = Text.size(); i < n; ++i)
    if (t[i] == C) return i;
  return npos;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The marks of a signal line, | @ ( , ) [ ] and the double quote, found in the 64 characters
// from Base at once: one bit per character and mark. A search that starts in the window takes
// its answer from the bits; past the window it goes on as DbcFindChar, with the same result.
// (The marks lie a few characters apart, so one search loop per mark would end each time with
// a mispredicted branch.)
class TDbcLineMarks {
 public:
  enum {
    kBar,
    kAt,
    kLeftParen,
    kComma,
    kRightParen,
    kLeftBracket,
    kRightBracket,
    kQuote,
    kMarkCount
  };

  TDbcLineMarks(std::string_view Text, size_t Base) : FText(Text), FBase(Base) {
    FSize = Base < Text.size() ? std::min<size_t>(kWindow, Text.size() - Base) : 0;
    // Near the end of the text the window is a copy with zeros past the end: no mark is a zero.
    alignas(16) unsigned char copy[kWindow];
    const unsigned char* window = copy;
    if (FSize == kWindow) {
      window = reinterpret_cast<const unsigned char*>(Text.data()) + Base;
    } else {
      std::memset(copy, 0, kWindow);
      if (FSize) std::memcpy(copy, Text.data() + Base, FSize);
    }
#if defined(__SSE2__)
    __m128i v[kWindow / 16];
    for (size_t j = 0; j < kWindow / 16; ++j)
      v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * j));
    for (int k = 0; k < kMarkCount; ++k) {
      const __m128i c = _mm_set1_epi8(kMarks[k]);
      uint64_t m = 0;
      for (size_t j = 0; j < kWindow / 16; ++j)
        m |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[j], c)))}
             << (16 * j);
      FMask[k] = m;
    }
#else
    uint64_t masks[kMarkCount + 1] = {};  // [0]: characters that are no mark
    for (size_t j = 0; j < kWindow; ++j) masks[kMarkIndex[window[j]]] |= uint64_t{1} << j;
    for (int k = 0; k < kMarkCount; ++k) FMask[k] = masks[k + 1];
#endif
  }

  // DbcFindChar(Text, the mark's character, From).
  size_t Find(int Mark, size_t From) const {
    if (From == npos) return npos;
    if (From >= FBase && From < FBase + FSize) {
      const uint64_t m = FMask[Mark] & (~uint64_t{0} << (From - FBase));
      if (m) return FBase + static_cast<size_t>(std::countr_zero(m));
      From = FBase + FSize;
    }
    return DbcFindChar(FText, kMarks[Mark], From);
  }

 private:
  static constexpr size_t kWindow = 64;
  static constexpr char kMarks[kMarkCount] = {'|', '@', '(', ',', ')', '[', ']', '"'};
#if !defined(__SSE2__)
  // Mark number + 1 of each character, 0 for characters that are no mark.
  static constexpr auto kMarkIndex = [] {
    std::array<uint8_t, 256> of{};
    for (int k = 0; k < kMarkCount; ++k)
      of[static_cast<unsigned char>(kMarks[k])] = static_cast<uint8_t>(k + 1);
    return of;
  }();
#endif
  std::string_view FText;
  size_t FBase;
  size_t FSize;
  uint64_t FMask[kMarkCount];
};

bool EndsWith(std::string_view s, char c) { return !s.empty() && s.back() == c; }

// The text without the blanks and control characters at either end, as a view into it.
std::string_view TrimView(std::string_view S) {
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ') --e;
  return S.substr(b, e - b);
}

// Decimal integer with an optional sign, blanks around it allowed; false for anything else.
bool TryDecimal(std::string_view Text, int64_t& Value) {
  std::string_view t = TrimView(Text);
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  if (i >= t.size()) return false;
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(t[i] - '0');
  }
  if (v > static_cast<uint64_t>(INT64_MAX)) return false;
  Value = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

// A number the statement needs: anything else makes the load fail.
int32_t StrictInt(std::string_view Text) {
  int64_t v;
  if (!TryDecimal(Text, v) || v < INT32_MIN || v > INT32_MAX)
    throw vcl::EConvertError("'" + vcl::Trim(Text) + "' is not a valid integer value");
  return static_cast<int32_t>(v);
}

int32_t IntDef(std::string_view Text, int32_t Default) {
  int64_t v;
  return TryDecimal(Text, v) && v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v)
                                                                 : Default;
}

// The common number forms ([-]digits[.digits][e[-]digits], blanks around) read directly: for
// these the run-time conversion reads the same characters with the same library call, so the
// value is the same. Anything else (a plus sign, NAN, INF, a range error) is left to it. Up to 15
// digits without exponent are exact as an integer, and one division by an exact power of ten
// rounds correctly, as the library does.
bool DbcPlainFloat(std::string_view S, double& Value) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  size_t i = 0, n = S.size();
  while (i < n && S[i] == ' ') ++i;
  while (n > i && S[n - 1] == ' ') --n;
  const char* b = S.data() + i;
  const char* e = S.data() + n;
  const char* p = b;
  const bool neg = p < e && *p == '-';
  if (neg) ++p;
  uint64_t mantissa = 0;
  const char* d = p;
  while (p < e && static_cast<unsigned char>(*p - '0') <= 9)
    mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0');
  size_t digits = static_cast<size_t>(p - d), fraction = 0;
  if (p < e && *p == '.') {
    d = ++p;
    while (p < e && static_cast<unsigned char>(*p - '0') <= 9)
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0');
    fraction = static_cast<size_t>(p - d);
    digits += fraction;
  }
  if (digits == 0) return false;
  if (p == e && digits <= 15) {
    double v = static_cast<double>(mantissa);
    if (fraction) v /= kPow10[fraction];
    Value = neg ? -v : v;
    return true;
  }
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < e && *p == '-') ++p;
    d = p;
    while (p < e && static_cast<unsigned char>(*p - '0') <= 9) ++p;
    if (p == d) return false;
  }
  if (p != e) return false;
  double v = 0;
  auto res = std::from_chars(b, e, v);
  if (res.ec != std::errc() || res.ptr != e) return false;
  Value = v;
  return true;
}

// StrictInt, with the common form (blanks, then one to nine digits up to the end) read directly.
int32_t DbcSmallInt(std::string_view Text) {
  const size_t n = Text.size();
  size_t i = 0;
  while (i < n && Text[i] == ' ') ++i;
  if (n - i - 1 < 9) {
    int32_t v = 0;
    for (; i < n; ++i) {
      const unsigned d = static_cast<unsigned char>(Text[i]) - unsigned{'0'};
      if (d > 9) break;
      v = v * 10 + static_cast<int32_t>(d);
    }
    if (i == n) return v;
  }
  return StrictInt(Text);
}

double StrictFloat(std::string_view Text) {
  double v;
  return DbcPlainFloat(Text, v) ? v : vcl::StrToFloat(Text, vcl::InvariantFormatSettings());
}

double FloatDef(std::string_view Text) {
  double v;
  return DbcPlainFloat(Text, v) ? v : vcl::StrToFloatDef(Text, 0, vcl::InvariantFormatSettings());
}

// Splits at the first Primary, else at the first Secondary, else takes everything. Text is a
// view that moves on past the word, so a long line is split without copying its rest.
std::string_view SplitAt(std::string_view& Text, char Primary, char Secondary) {
  std::string_view t = TrimView(Text);
  // One pass: the first Primary, else the first Secondary (the items are short).
  size_t cut = npos, second = npos;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == Primary) {
      cut = i;
      break;
    }
    if (t[i] == Secondary && second == npos) second = i;
  }
  if (cut == npos) cut = second;
  std::string_view word = t.substr(0, cut);
  Text = cut == npos ? std::string_view() : TrimView(t.substr(cut + 1));
  return word;
}

// Text without any double quote and any ';' (as TDBCProject::StripQuotes), as a view into Text
// when it has none, else built in Scratch.
std::string_view DbcQuotesStripped(std::string_view Text, std::string& Scratch) {
  std::string_view core = Text;
  if (!core.empty() && core.front() == '"') core.remove_prefix(1);
  if (!core.empty() && core.back() == '"') core.remove_suffix(1);
  if (DbcFindQuoteOrSemicolon(core) == npos) return core;
  Scratch.clear();
  for (char c : Text)
    if (c != '"' && c != ';') Scratch += c;
  return Scratch;
}

// The lines after the one at From that start with the token "SG_", up to the first line that
// does not (blank lines passed over), at most Limit: the signals of the message being read, so
// that its list is made in one step.
size_t DbcCountSignalLines(std::string_view Text, size_t From, size_t Limit) {
  const char* t = Text.data();
  const size_t n = Text.size();
  size_t count = 0;
  for (size_t i = From; i < n && count < Limit;) {
    const void* nl = std::memchr(t + i, '\n', n - i);
    if (!nl) break;
    i = static_cast<size_t>(static_cast<const char*>(nl) - t) + 1;
    while (i < n && static_cast<unsigned char>(t[i]) <= ' ') ++i;
    if (n - i < 4 || t[i] != 'S' || t[i + 1] != 'G' || t[i + 2] != '_' ||
        static_cast<unsigned char>(t[i + 3]) > ' ')
      break;
    ++count;
  }
  return count;
}

// Value-description pairs on a VAL_ line: one per quoted text.
size_t DbcCountQuotedTexts(std::string_view Line) {
  return static_cast<size_t>(std::count(Line.begin(), Line.end(), '"')) / 2;
}

}  // namespace

// ---------------------------------------------------------------- tokens

size_t TDBCProcess::SkipSeparators(size_t From) const {
  if (From == npos) return npos;
  const bool* sep = kDbcSeparators.Sep[FNameMode];
  const char* t = FText.data();
  for (size_t i = From, n = FText.size(); i < n; ++i)
    if (!sep[static_cast<unsigned char>(t[i])]) return i;
  return npos;
}

size_t TDBCProcess::FindTokenEnd(size_t From) const {
  if (From == npos) return npos;
  const size_t end = DbcFindSeparator(FText.data(), From, FText.size(), FNameMode);
  return end == FText.size() ? npos : end;
}

std::string_view TDBCProcess::ReadTokenView() {
#if defined(__SSE2__)
  // Most tokens and the blanks before them lie within the next 16 characters: one look at them
  // finds both ends.
  if (FPos != npos && FPos + 16 <= FText.size()) {
    const unsigned sep = DbcSeparatorMask(FText.data() + FPos, FNameMode);
    const unsigned start =
        static_cast<unsigned>(std::countr_zero(~sep));  // 16 when all are separators
    if (start < 16) {
      const unsigned rest = sep >> start;
      if (rest) {
        const size_t from = FPos + start;
        const size_t end = from + static_cast<size_t>(std::countr_zero(rest));
        FNameMode = false;
        FTokenStart = from;
        FTokenEnd = end;
        FPos = end;
        return std::string_view(FText.data() + from, end - from);
      }
    }
  }
#endif
  size_t start = SkipSeparators(FPos);
  if (start == npos) {
    FNameMode = false;
    FPos = npos;
    return {};
  }
  size_t end = FindTokenEnd(start);
  FNameMode = false;
  FTokenStart = start;
  // A token that runs to the end of the text is taken whole; the position is then at the end.
  FTokenEnd = end == npos ? FText.size() : end;
  FPos = end;
  return std::string_view(FText.data() + start, FTokenEnd - start);
}

std::string TDBCProcess::ReadToken() { return std::string(ReadTokenView()); }

bool TDBCProcess::IsKeyword(std::string_view Token) const {
  if (Token.empty() || !FKeywordLast[static_cast<unsigned char>(Token.back())]) return false;
  for (std::string_view k : FKeywordViews)
    if (Token == k) return true;
  return false;
}

// The tokens from the next one to the end of the line it stands on (a line ends at CR, LF or
// CR LF, or at the end of the text), as the text stands between them with each run of blanks
// and control characters made one blank. StopAtKeyword gives a keyword token back and ends
// there; StopAtSemicolon also ends with the token that reaches the first ';'. The result is a
// view into the text, or into FLine where blanks had to be joined; it holds until the next call.
std::string_view TDBCProcess::ReadLineTokens(bool StopAtKeyword, bool StopAtSemicolon) {
  size_t start = SkipSeparators(FPos);
  if (start == npos) {
    FPos = npos;
    return {};
  }
  const char* const text = FText.data();
  const size_t n = FText.size();
  size_t semi = StopAtSemicolon ? FText.find(';', start) : npos;
  if (semi == npos) semi = n;

  // One pass over the tokens, each running to the next separator (the first in the name mode).
  // A token after a line end, or a keyword when asked, is given back: the position stays at the
  // end of the token before it.
  bool nameMode = FNameMode;
  const bool* const plain = kDbcSeparators.Sep[0];
  FNameMode = false;
  size_t pos = FPos, save = FPos;
  size_t first = npos, last = start;
  size_t tokStart = start, tokEnd = start;
  bool lineBreak = false;  // a line end lies between the last token and this one
  bool single = true;      // the separators before this token are one blank
  bool join = false;       // some run of separators in the result is not one blank
  for (size_t i = start;;) {
    size_t j = DbcFindSeparator(text, i, n, nameMode);
    tokStart = i;
    tokEnd = j;
    if (lineBreak || (StopAtKeyword && IsKeyword(std::string_view(text + i, j - i)))) {
      pos = save;
      break;
    }
    if (first == npos) first = i;
    join |= !single;
    last = j;
    pos = j == n ? npos : j;
    if (j == n || j > semi || IsLineEnd(text[j])) break;
    nameMode = false;
    save = pos;
    i = j;
    while (i < n && plain[static_cast<unsigned char>(text[i])]) {
      lineBreak |= IsLineEnd(text[i]);
      ++i;
    }
    if (i == n) {
      pos = npos;
      break;
    }
    single = i == j + 1 && text[j] == ' ';
  }
  FPos = pos;
  FTokenStart = tokStart;
  FTokenEnd = tokEnd;
  if (first == npos) return {};
  // Characters of the upper code page half just before the first token belong to the text.
  while (first > 0 && static_cast<unsigned char>(text[first - 1]) >= 129) --first;
  // Most lines have single blanks between their tokens: then the text is the result as it stands.
  if (!join) return std::string_view(text + first, last - first);
  FLine.clear();
  bool space = false;
  for (size_t k = first; k < last; ++k) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    if (c <= 32) {
      space = true;
      continue;
    }
    if (space) FLine += ' ';
    space = false;
    FLine += static_cast<char>(c);
  }
  return FLine;
}

std::string_view TDBCProcess::ReadRestOfLine() { return ReadLineTokens(true, false); }

std::string_view TDBCProcess::ReadStatementRest() { return ReadLineTokens(false, true); }

std::string TDBCProcess::ReadComment() {
  std::string text;
  for (int line = 0; line < 30; ++line) {
    std::string_view piece = ReadRestOfLine();
    if (piece.empty()) {
      // Nothing more on the following line: drop the line break added for it.
      if (text.size() >= 2) text.resize(text.size() - 2);
      break;
    }
    text += piece;
    std::string_view t = TrimView(text);
    if (t.empty() || EndsWith(t, ';') || FPos == npos) break;
    text += "\r\n";
  }
  return text;
}

std::string_view TDBCProcess::SplitWord(std::string_view& Text) {
  std::string_view t = TrimView(Text);
  if (!t.empty() && t[0] == '"') {
    size_t q = t.find('"', 1);
    std::string_view word = t.substr(1, q == npos ? npos : q - 1);
    Text = q == npos ? std::string_view() : TrimView(t.substr(q + 1));
    return word;
  }
  Text = t;
  return SplitAt(Text, ' ', ';');
}

std::string_view TDBCProcess::SplitListItem(std::string_view& Text) {
  return SplitAt(Text, ',', ';');
}

std::string_view TDBCProcess::SplitQuoted(std::string_view& Text) {
  std::string_view t = TrimView(Text);
  size_t q = t.size() > 1 ? t.find('"', 1) : npos;
  if (q == npos) {
    Text = std::string_view();
    return t;
  }
  Text = TrimView(t.substr(q + 1));
  return t.substr(0, q + 1);
}

int32_t TDBCProcess::ReadMessageID(std::string_view Text, bool* Extended) const {
  int64_t v;
  if (!TryDecimal(Text, v)) v = 0;
  uint32_t id = static_cast<uint32_t>(v);
  if (Extended) *Extended = (id & 0x80000000u) != 0;
  // Masked to 29 bits, unless nothing would be left of it.
  if (!FRawIdentifiers && (id & 0x1FFFFFFFu) != 0) id &= 0x1FFFFFFFu;
  return static_cast<int32_t>(id);
}

size_t TDBCProcess::FindFrom(std::string_view What, size_t From) const {
  return From == npos ? npos : FText.find(What, From);
}

// ---------------------------------------------------------------- the file

// A file made to be included into others (it starts with a statement, not with the VERSION,
// NS_, BS_ and BU_ header) is read as a database of its statements.
bool TDBCProcess::IsFragment() {
  static const char* const statements[] = {"BO_",        "CM_",      "BA_DEF_", "BA_DEF_DEF_",
                                           "BA_",        "VAL_",     "EV_",     "SIG_VALTYPE_",
                                           "VAL_TABLE_", "BO_TX_BU_"};
  FPos = 0;
  std::string_view first = ReadTokenView();
  FPos = 0;
  for (const char* s : statements)
    if (first == s) return true;
  return false;
}

bool TDBCProcess::ParseText() {
  FPos = 0;
  FBase = 0;
  FMessage = nullptr;
  FMessageIndex.Clear();
  if (!IsFragment()) {
    if (!ParseVersion()) {
      FLastError = "No VERSION in the file";
      return false;
    }
    ParseNewSymbols();
    if (!ParseBitTiming()) {
      FLastError = "No BS_ section in the file";
      return false;
    }
    if (!ParseNodes()) {
      FLastError = "No BU_ section in the file";
      return false;
    }
  }
  // The statements read; every other token is passed over.
  static const struct {
    const char* Keyword;
    bool (TDBCProcess::*Parse)();
  } statements[] = {{"BO_", &TDBCProcess::ParseMessage},
                    {"SIG_VALTYPE_", &TDBCProcess::ParseSignalValueType},
                    {"EV_", &TDBCProcess::ParseEnvVar},
                    {"CM_", &TDBCProcess::ParseComment},
                    {"BA_DEF_", &TDBCProcess::ParseAttributeDefinition},
                    {"BA_DEF_DEF_", &TDBCProcess::ParseAttributeDefault},
                    {"BA_", &TDBCProcess::ParseAttributeValue},
                    {"VAL_", &TDBCProcess::ParseValueDescriptions}};
  while (!FStop && FPos != npos && FPos < FText.size()) {
    std::string_view token = ReadTokenView();
    if (token.empty()) break;
    for (const auto& st : statements)
      if (token == st.Keyword) {
        if (!(this->*st.Parse)()) FStop = true;
        break;
      }
  }
  return true;
}

bool TDBCProcess::ParseVersion() {
  size_t k = FText.find("VERSION");
  size_t q1 = FindFrom("\"", k == npos ? npos : k + 7);
  size_t q2 = FindFrom("\"", q1 == npos ? npos : q1 + 1);
  if (q2 == npos) return false;
  FCurrent->Version = FText.substr(q1 + 1, q2 - q1 - 1);
  FPos = q2 + 1;
  return true;
}

void TDBCProcess::ParseNewSymbols() {
  size_t k = FindFrom("NS_", FPos);
  size_t colon = FindFrom(":", k == npos ? npos : k + 3);
  if (colon == npos) {
    FPos = 0;  // the bit timing is then searched from the beginning
    return;
  }
  FPos = colon + 1;
  while (FPos != npos) {
    size_t save = FPos;
    std::string_view token = ReadTokenView();
    if (token.empty()) break;
    size_t c = token.find(':');
    if (c != npos && c > 0) {
      FPos = save;
      break;
    }
    FCurrent->NewSymbols.emplace_back(token);
  }
}

bool TDBCProcess::ParseBitTiming() {
  size_t k = FindFrom("BS_", FPos);
  size_t colon = FindFrom(":", k == npos ? npos : k + 3);
  if (colon == npos) return false;
  FPos = colon + 1;
  while (FPos != npos) {
    size_t save = FPos;
    std::string_view token = ReadTokenView();
    size_t c = token.find(':');
    if (token.empty() || IsKeyword(token) || (c != npos && c > 0)) {
      FPos = save;
      break;
    }
    FCurrent->BitTiming.emplace_back(token);
  }
  return true;
}

bool TDBCProcess::ParseNodes() {
  size_t k = FindFrom("BU_", FPos);
  size_t colon = FindFrom(":", k == npos ? npos : k + 3);
  if (colon == npos) return false;
  FPos = colon + 1;
  std::string_view names = ReadRestOfLine();
  while (!names.empty()) {
    std::string_view name = SplitWord(names);
    if (!name.empty()) FCurrent->AddNode(std::string(name));
  }
  return true;
}

// ---------------------------------------------------------------- statements

bool TDBCProcess::ParseMessage() {
  std::string_view idText = ReadTokenView();
  FNameMode = true;
  std::string_view name = ReadTokenView();
  if (name.empty()) return false;
  if (EndsWith(name, ':'))
    name.remove_suffix(1);
  else if (ReadTokenView() != ":")
    return false;
  std::string_view dlcText = ReadTokenView();
  if (dlcText.empty()) return false;
  int32_t dlc = StrictInt(dlcText);
  std::string_view transmitter = ReadTokenView();
  if (transmitter.empty()) return false;

  TCANMessage* m = FCurrent->AddMessage(std::string(name));
  m->ID = ReadMessageID(idText, &m->Extended);
  m->DLC = static_cast<uint8_t>(dlc);
  m->Transmitter = transmitter;
  FMessageIndex.AddFirst(m->ID, m);
  // Signal names run about as long as message names.
  if (FPos != npos) m->Signals.Reserve(DbcCountSignalLines(FText, FPos, 1024), name.size());
  while (FPos != npos) {
    size_t save = FPos;
    if (ReadTokenView() != "SG_") {
      FPos = save;
      break;
    }
    FMessage = m;
    if (!ParseSignal()) return false;
    // What the signals took is done with: later searches from the beginning start here.
    FBase = FPos;
  }
  return true;
}

bool TDBCProcess::ParseSignal() {
  FNameMode = true;
  std::string_view name = ReadTokenView();
  if (name.empty()) return false;
  std::string_view indicator;
  if (EndsWith(name, ':')) {
    name.remove_suffix(1);
  } else {
    std::string_view t = ReadTokenView();
    if (t != ":") {
      indicator = t;
      if (!EndsWith(ReadTokenView(), ':') && ReadTokenView() != ":") return false;
    }
  }
  if (FPos == npos) return false;

  const TDbcLineMarks marks(FText, FPos);
  size_t bar = marks.Find(TDbcLineMarks::kBar, FPos);
  size_t at = marks.Find(TDbcLineMarks::kAt, bar == npos ? npos : bar + 1);
  if (at == npos || at + 2 >= FText.size()) return false;
  // FPos <= bar < at < size: the fields are views between the marks.
  const char* const text = FText.data();
  int32_t start = DbcSmallInt(std::string_view(text + FPos, bar - FPos));
  int32_t length = DbcSmallInt(std::string_view(text + bar + 1, at - bar - 1));
  char order = FText[at + 1];
  if (order < '0' || order > '9')
    throw vcl::EConvertError(std::string("'") + order + "' is not a valid byte order");
  char sign = FText[at + 2];

  size_t lp = marks.Find(TDbcLineMarks::kLeftParen, at + 2);
  size_t comma = marks.Find(TDbcLineMarks::kComma, lp == npos ? npos : lp + 1);
  size_t rp = marks.Find(TDbcLineMarks::kRightParen, comma == npos ? npos : comma + 1);
  size_t lb = marks.Find(TDbcLineMarks::kLeftBracket, rp == npos ? npos : rp + 1);
  size_t bar2 = marks.Find(TDbcLineMarks::kBar, lb == npos ? npos : lb + 1);
  size_t rb = marks.Find(TDbcLineMarks::kRightBracket, bar2 == npos ? npos : bar2 + 1);
  if (rb == npos) return false;
  // lp < comma < rp < lb < bar2 < rb < size.
  double factor = StrictFloat(std::string_view(text + lp + 1, comma - lp - 1));
  double offset = StrictFloat(std::string_view(text + comma + 1, rp - comma - 1));
  double minimum = FloatDef(std::string_view(text + lb + 1, bar2 - lb - 1));
  double maximum = FloatDef(std::string_view(text + bar2 + 1, rb - bar2 - 1));
  FPos = rb + 1;

  // The unit: the text between the quotes (blanks included).
  std::string_view unit;
  size_t save = FPos;
  std::string_view t = ReadTokenView();
  if (!t.empty() && t[0] == '"') {
    size_t q1 = FTokenStart;
    size_t q2 = marks.Find(TDbcLineMarks::kQuote, q1 + 1);
    if (q2 == npos) return false;
    unit = std::string_view(FText).substr(q1 + 1, q2 - q1 - 1);
    FPos = q2 + 1;
    if (std::any_of(unit.begin(), unit.end(), IsLineEnd)) {
      // An unclosed quote: the unit ends at the next tab when there is one.
      size_t tab = unit.find('\t');
      if (tab != npos) {
        unit = unit.substr(0, tab);
        FPos = q1 + 1 + tab + 1;
      }
    }
  } else if (IsKeyword(t)) {
    FPos = save;  // no unit and no receivers: the next statement stays
  }

  // A view into the text or FLine: it holds until the next line is read.
  std::string_view list = ReadRestOfLine();

  TCANSignal* s = FMessage->AddSignal(std::string(name));
  while (!list.empty()) {
    std::string_view item = SplitListItem(list);
    if (!item.empty()) s->Receivers.emplace_back(item);
  }
  if (indicator == "M") {
    s->MultiplexKind = smkSwitch;
  } else if (indicator.size() > 1 && indicator[0] == 'm') {
    s->MultiplexKind = smkMultiplexed;
    s->MultiplexValue = IntDef(indicator.substr(1), 0);
  }
  s->StartBit = start;
  s->BitLength = length;
  s->ByteOrder = order == '1' ? sboIntel : sboMotorola;
  s->ValueType = sign == '-' ? svtSigned : svtUnsigned;
  s->Factor = factor;
  s->Offset = offset;
  s->Minimum = minimum;
  s->Maximum = maximum;
  s->Unit = unit;
  return FPos != npos;
}

bool TDBCProcess::ParseSignalValueType() {
  std::string_view idText = ReadTokenView();
  std::string_view name = ReadTokenView();
  if (name.empty()) return false;
  std::string_view rest = ReadRestOfLine();
  int32_t id = ReadMessageID(idText);
  uint8_t type = rest.find('2') != npos ? svtDouble : svtSingle;
  for (TCANMessage* m : FCurrent->Messages)
    if (m->ID == id)
      for (TCANSignal* s : m->Signals)
        if (s->Name == name) s->ValueType = type;
  return true;
}

bool TDBCProcess::ParseEnvVar() {
  const std::string_view whole = ReadRestOfLine();
  std::string_view line = whole;
  std::string name;
  for (char c : SplitWord(line))
    if (c != ':') name += c;
  if (name.empty()) return true;
  if (line.rfind(":", 0) == 0) SplitWord(line);  // "name : type"
  TDBCEnvVar* v = FCurrent->AddEnvVar(name);

  std::string_view typeWord = SplitWord(line);
  // The data variable's length comes from its ENVVAR_DATA_ statement.
  std::string key = "ENVVAR_DATA_ " + name;
  size_t k = FindFrom(key, FBase);
  while (k != npos && k + key.size() < FText.size() && FText[k + key.size()] != ':' &&
         static_cast<unsigned char>(FText[k + key.size()]) > 32)
    k = FText.find(key, k + 1);
  if (k != npos) {
    v->Type = evtData;
    size_t colon = FText.find(": ", k + key.size());
    size_t semi = FindFrom(";", colon);
    if (semi != npos)
      v->DataLength = IntDef(std::string_view(FText).substr(colon + 2, semi - colon - 2), 0);
  } else if (whole.find("DUMMY_NODE_VECTOR8") != npos) {
    v->Type = evtString;
  } else {
    v->Type = IntDef(typeWord, 1) == 1 ? evtFloat : evtInteger;
  }

  std::string_view range = SplitWord(line);
  size_t lb = range.find('['), bar = range.find('|'), rb = range.find(']');
  if (lb != npos && bar != npos && rb != npos && lb < bar && bar < rb) {
    v->Minimum = FloatDef(range.substr(lb + 1, bar - lb - 1));
    v->Maximum = FloatDef(range.substr(bar + 1, rb - bar - 1));
  }
  v->Unit = TDBCProject::StripQuotes(SplitWord(line));
  v->InitialValue = FloatDef(SplitWord(line));
  SplitWord(line);  // the variable's identifier
  std::string_view access = SplitWord(line);
  int n = access.empty() ? 0 : IntDef(access.substr(access.size() - 1), 0);
  v->Readable = n == 1 || n == 3;
  v->Writable = n == 2 || n == 3;
  std::string_view nodes = SplitWord(line);
  while (!nodes.empty()) {
    std::string_view node = SplitListItem(nodes);
    if (!node.empty()) v->AccessNodes.emplace_back(node);
  }
  return true;
}

TCANMessage* TDBCProcess::FindReadMessage(int32_t ID) const { return FMessageIndex.Find(ID); }

bool TDBCProcess::ParseComment() {
  std::string_view kind = ReadTokenView();
  if (kind.empty()) return false;
  if (kind[0] == '"') {
    // The network comment is not kept.
    size_t semi = FText.find(';', FTokenStart + 1);
    FPos = semi == npos ? npos : semi + 1;
    return true;
  }
  if (kind == "BU_") {
    std::string_view name = ReadTokenView();
    std::string text = TDBCProject::StripQuotes(ReadComment());
    if (TDBCNode* n = FindNode(name)) n->Comment = std::move(text);
    return true;
  }
  if (kind == "BO_") {
    int32_t id = ReadMessageID(ReadTokenView());
    std::string text = TDBCProject::StripQuotes(ReadComment());
    if (TCANMessage* m = FindReadMessage(id)) m->Comment = std::move(text);
    return true;
  }
  if (kind == "SG_") {
    int32_t id = ReadMessageID(ReadTokenView());
    if (TCANMessage* m = FindReadMessage(id)) {
      FNameMode = true;
      std::string_view name = ReadTokenView();
      std::string text = TDBCProject::StripQuotes(ReadComment());
      if (TCANSignal* s = m->FindSignal(name)) s->Comment = std::move(text);
    }
    return true;
  }
  if (kind == "EV_") {
    std::string_view name = ReadTokenView();
    if (TDBCEnvVar* v = FindEnvVar(name)) v->Comment = TDBCProject::StripQuotes(ReadComment());
    return true;
  }
  return false;
}

bool TDBCProcess::ParseAttributeDefinition() {
  std::string_view token = ReadTokenView();
  if (token.empty()) return false;
  uint8_t kind = aokNetwork;
  if (token[0] != '"') {
    if (token == "BU_")
      kind = aokNode;
    else if (token == "BO_")
      kind = aokMessage;
    else if (token == "SG_")
      kind = aokSignal;
    else if (token == "EV_")
      kind = aokEnvVar;
    else
      return false;
    token = ReadTokenView();
    if (token.empty() || token[0] != '"') return false;
  }
  auto a = std::make_unique<TDBCAttribute>();
  a->Name = TDBCProject::StripQuotes(token);
  a->ObjectKind = kind;
  TDBCAttribute* def = a.get();
  FCurrent->AttributesOfKind(kind).Add(def->Name, std::move(a));
  def->ParseDefinition(ReadRestOfLine());
  return true;
}

bool TDBCProcess::ParseAttributeDefault() {
  std::string_view token = ReadTokenView();
  if (token.empty() || token[0] != '"') return true;
  std::string scratch;
  std::string_view name = DbcQuotesStripped(token, scratch);
  for (uint8_t kind : {aokNetwork, aokNode, aokMessage, aokSignal, aokEnvVar}) {
    if (TDBCAttribute* a = FCurrent->AttributesOfKind(kind).FindFirst(name, true)) {
      std::string value;
      a->Default = TrimView(DbcQuotesStripped(ReadTokenView(), value));
      break;
    }
  }
  return true;
}

bool TDBCProcess::ParseAttributeValue() {
  std::string_view token = ReadTokenView();
  if (token.empty() || token[0] != '"') return false;
  std::string nameScratch;
  const std::string_view name = DbcQuotesStripped(token, nameScratch);
  std::string_view rest = ReadStatementRest();
  std::string scratch;
  while (!rest.empty()) {
    bool quoted = TrimView(rest).rfind('"', 0) == 0;
    std::string_view word = SplitWord(rest);
    if (quoted) {
      FCurrent->NetworkAttrValues.Add(std::string(name), std::string(word));
    } else if (word == "BU_") {
      std::string_view node = SplitWord(rest);
      std::string_view value = SplitWord(rest);
      if (TDBCNode* n = FCurrent->Nodes.FindFirst(node))
        n->AttrValues.Add(std::string(name), std::string(value));
    } else if (word == "BO_") {
      int32_t id = ReadMessageID(SplitWord(rest));
      std::string_view value = SplitWord(rest);
      if (id != 0)
        if (TCANMessage* m = FindReadMessage(id))
          m->AttrValues.Add(std::string(name), std::string(value));
    } else if (word == "SG_") {
      int32_t id = ReadMessageID(SplitWord(rest));
      std::string_view signal = DbcQuotesStripped(SplitWord(rest), scratch);
      std::string_view value = SplitWord(rest);
      if (id != 0)
        if (TCANMessage* m = FindReadMessage(id))
          if (TCANSignal* s = m->FindSignal(signal))
            s->AttrValues.Add(std::string(name), std::string(value));
    } else if (word == "EV_") {
      std::string_view var = SplitWord(rest);
      std::string_view value = SplitWord(rest);
      if (TDBCEnvVar* v = FindEnvVar(var)) v->AttrValues.Add(std::string(name), std::string(value));
    } else if (!word.empty()) {
      FCurrent->NetworkAttrValues.Add(std::string(name), std::string(word));
    }
  }
  return true;
}

bool TDBCProcess::ParseValueDescriptions() {
  std::string_view line = ReadRestOfLine();
  std::string_view first = SplitWord(line);
  int32_t id = ReadMessageID(first);
  std::string scratch;
  auto readPairs = [&line, &scratch](auto add) {
    while (!line.empty()) {
      std::string_view value = SplitWord(line);
      std::string_view text = DbcQuotesStripped(SplitQuoted(line), scratch);
      if (!value.empty() && !text.empty()) add(value, text);
    }
  };
  if (id != 0) {
    std::string nameScratch;
    std::string_view name = DbcQuotesStripped(SplitWord(line), nameScratch);
    TCANMessage* m = FindReadMessage(id);
    TCANSignal* s = m ? m->FindSignal(name) : nullptr;
    if (s) {
      s->ValueDescriptions.Reserve(DbcCountQuotedTexts(line), 2);
      readPairs([s](std::string_view v, std::string_view t) {
        s->AddValueDescription(std::string(v), std::string(t));
      });
    }
  } else if (TDBCEnvVar* v = FindEnvVar(first)) {
    readPairs([v](std::string_view val, std::string_view t) {
      v->AddValueDescription(std::string(val), std::string(t));
    });
  }
  return true;
}

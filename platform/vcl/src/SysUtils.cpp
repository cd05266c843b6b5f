// SysUtils: exceptions, the process-wide format settings and the text helpers.
#include "vcl/SysUtils.h"
#include "win/process.h"

#include <cerrno>
#include <cstring>

namespace vcl {

// Supplies error texts and exceptions, process-wide format settings, and byte-wise text routines
// for cp1252 strings. Case changes go through MapString and ordered comparisons through
// CompareMapped, each taking the folding function as a parameter, so the plain and Ansi variants
// differ only in that function. Folding maps one byte to one byte, and StringReplace depends on
// the unchanged length. The UTF-8 conversions at the end share one table, read forwards in one
// direction and searched in the other.
Exception::~Exception() = default;
EOSError::~EOSError() = default;
// Defines the destructor that the named class declares; a class that declares one without a
// definition fails to link once it is used.
#define VCL_EXCEPTION_DTOR(Name) Name::~Name() = default;
VCL_EXCEPTION_DTOR(EAbort)
VCL_EXCEPTION_DTOR(EConvertError)
VCL_EXCEPTION_DTOR(EExternal)
VCL_EXCEPTION_DTOR(EMathError)
VCL_EXCEPTION_DTOR(EInvalidOp)
VCL_EXCEPTION_DTOR(EZeroDivide)
VCL_EXCEPTION_DTOR(EOverflow)
VCL_EXCEPTION_DTOR(EIntError)
VCL_EXCEPTION_DTOR(EDivByZero)
VCL_EXCEPTION_DTOR(ERangeError)
VCL_EXCEPTION_DTOR(EAccessViolation)
VCL_EXCEPTION_DTOR(EInOutError)
VCL_EXCEPTION_DTOR(EOutOfMemory)
VCL_EXCEPTION_DTOR(EInvalidPointer)
VCL_EXCEPTION_DTOR(EInvalidCast)
VCL_EXCEPTION_DTOR(EInvalidOperation)
VCL_EXCEPTION_DTOR(EArgumentException)
VCL_EXCEPTION_DTOR(EArgumentOutOfRangeException)
VCL_EXCEPTION_DTOR(ENotSupportedException)
VCL_EXCEPTION_DTOR(EStreamError)
VCL_EXCEPTION_DTOR(EFileStreamError)
VCL_EXCEPTION_DTOR(EFCreateError)
VCL_EXCEPTION_DTOR(EFOpenError)
VCL_EXCEPTION_DTOR(EFilerError)
VCL_EXCEPTION_DTOR(EReadError)
VCL_EXCEPTION_DTOR(EWriteError)
VCL_EXCEPTION_DTOR(EListError)
VCL_EXCEPTION_DTOR(EStringListError)

void Abort() { throw EAbort("Operation aborted"); }

// Codes outside the list give an empty string, so callers that append the text to their own
// message end up with just their own part.
String SysErrorMessage(uint32_t ErrorCode) {
  switch (ErrorCode) {
    case 0:
      return "The operation completed successfully";
    case 2:
      return "The system cannot find the file specified";
    case 3:
      return "The system cannot find the path specified";
    case 5:
      return "Access is denied";
    case 6:
      return "The handle is invalid";
    case 8:
      return "Not enough storage is available to process this command";
    case 32:
      return "The process cannot access the file because it is being used by another process";
    case 80:
      return "The file exists";
    case 87:
      return "The parameter is incorrect";
    case 112:
      return "There is not enough space on the disk";
    case 123:
      return "The filename, directory name, or volume label syntax is incorrect";
    case 145:
      return "The directory is not empty";
    case 183:
      return "Cannot create a file when that file already exists";
    case 259:
      return "No more data is available";
    case 1009:
      return "The configuration registry database is corrupt";
    case 1013:
      return "The configuration registry key could not be written";
    case 1018:
      return "Illegal operation attempted on a registry key that has been marked for deletion";
    default:
      return {};
  }
}

// Code 0 means that no error was recorded, so a general message is used. Code 5 gives "System
// Error.  Code: 5." with "Access is denied" on the next line.
void RaiseLastOSError(uint32_t ErrorCode) {
  if (ErrorCode != 0)
    throw EOSError(
        "System Error.  Code: " + IntToStr(ErrorCode) + ".\n" + SysErrorMessage(ErrorCode),
        ErrorCode);
  throw EOSError("A call to an OS function failed", 0);
}

// Call this straight after the failing call, before another one can overwrite the last error.
void RaiseLastOSError() { RaiseLastOSError(win::GetLastError()); }

// The object is built on the first call, so it can be used from other static initialisers. The
// reference is writable, and a change through it is seen by every later caller in the process.
TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

// A separate constant object, so it keeps its default values whatever is changed through
// FormatSettings.
const TFormatSettings& InvariantFormatSettings() {
  static const TFormatSettings settings;
  return settings;
}

// ============================================================ text

String Trim(std::string_view S) {
  // The kept part is the half-open range b to e. Everything up to the space character is trimmed,
  // including tabs, line breaks and zero bytes. The unsigned cast keeps accented letters, which
  // would be negative as signed chars, from being trimmed. For two spaces, "a" and a space, b is 2
  // and e is 3; for blank text both meet and the result is empty.
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ') --e;
  return String(S.substr(b, e - b));
}

String TrimLeft(std::string_view S) {
  size_t b = 0;
  while (b < S.size() && static_cast<unsigned char>(S[b]) <= ' ') ++b;
  return String(S.substr(b));
}

String TrimRight(std::string_view S) {
  size_t e = S.size();
  while (e > 0 && static_cast<unsigned char>(S[e - 1]) <= ' ') --e;
  return String(S.substr(0, e));
}

namespace {

inline unsigned char AsciiUpper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}
inline unsigned char AsciiLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// cp1252 letters: a-z, the accented range 0xE0..0xFE (without 0xF7) and the extra pairs
// 0x9A/0x8A (s caron), 0x9C/0x8C (oe), 0x9E/0x8E (z caron), 0xFF/0x9F (y diaeresis).
unsigned char AnsiUpper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  // Upper and lower case lie 32 apart here too, as in 0xE9 to 0xC9. 0xF7 is the division sign and
  // 0xD7 the multiplication sign, so they aren't a case pair. 0xDF, the sharp s, lies below the
  // range and stays as it is.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  switch (c) {
    case 0x9A:
      return 0x8A;
    case 0x9C:
      return 0x8C;
    case 0x9E:
      return 0x8E;
    case 0xFF:
      return 0x9F;
    default:
      return c;
  }
}

// Reverses AnsiUpper, so the two must be changed together.
unsigned char AnsiLower(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0x8A:
      return 0x9A;
    case 0x8C:
      return 0x9C;
    case 0x8E:
      return 0x9E;
    case 0x9F:
      return 0xFF;
    default:
      return c;
  }
}

// Returns the difference of the first unequal mapped bytes, so only the sign has a meaning. When
// one text is the start of the other, the shorter sorts first: "ab" against "ABC" under AsciiUpper
// matches for two bytes and gives -1.
template <class Map>
int CompareMapped(std::string_view a, std::string_view b, Map map) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = map(static_cast<unsigned char>(a[i]));
    int cb = map(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

template <class Map>
String MapString(std::string_view s, Map map) {
  String out(s);
  // The map needs an unsigned value, since a signed char would never fall into ranges such as 0xE0
  // to 0xFE.
  for (char& c : out) c = static_cast<char>(map(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

String UpperCase(std::string_view S) { return MapString(S, AsciiUpper); }
String LowerCase(std::string_view S) { return MapString(S, AsciiLower); }
String AnsiUpperCase(std::string_view S) { return MapString(S, AnsiUpper); }
String AnsiLowerCase(std::string_view S) { return MapString(S, AnsiLower); }

// Folding to upper case affects the order as well: '_' (0x5F) sorts after all ASCII letters,
// whereas folding to lower case would put it before them.
int CompareText(std::string_view S1, std::string_view S2) {
  return CompareMapped(S1, S2, AsciiUpper);
}
bool SameText(std::string_view S1, std::string_view S2) {
  // Folding keeps the length, so texts of different sizes can be ruled out without comparing
  // bytes.
  return S1.size() == S2.size() && CompareText(S1, S2) == 0;
}
// Bytes are compared as unsigned values, so 0xE9 sorts after 'z'.
int CompareStr(std::string_view S1, std::string_view S2) {
  return CompareMapped(S1, S2, [](unsigned char c) { return c; });
}
bool SameStr(std::string_view S1, std::string_view S2) { return S1 == S2; }
int AnsiCompareText(std::string_view S1, std::string_view S2) {
  return CompareMapped(S1, S2, AnsiUpper);
}
bool AnsiSameText(std::string_view S1, std::string_view S2) {
  return S1.size() == S2.size() && AnsiCompareText(S1, S2) == 0;
}
// Despite the Ansi prefix this is plain byte order, with no language-specific sorting.
int AnsiCompareStr(std::string_view S1, std::string_view S2) { return CompareStr(S1, S2); }
bool AnsiSameStr(std::string_view S1, std::string_view S2) { return S1 == S2; }

String StringReplace(std::string_view S, std::string_view OldPattern, std::string_view NewPattern,
                     TReplaceFlags Flags) {
  // An empty pattern would match at every position without moving pos forward, so the loop would
  // never end.
  if (OldPattern.empty()) return String(S);
  bool all = (Flags & rfReplaceAll) != 0;
  bool ignoreCase = (Flags & rfIgnoreCase) != 0;
  // The search runs on folded copies while the output is taken from S, which works because both
  // have the same offsets. Replacing "AB" by "x" in "aBcab" with both flags hits offsets 0 and 3
  // and gives "xcx", with the c in its own case.
  String hay = ignoreCase ? AnsiUpperCase(S) : String(S);
  String pat = ignoreCase ? AnsiUpperCase(OldPattern) : String(OldPattern);
  String out;
  size_t pos = 0;
  while (pos <= S.size()) {
    size_t hit = hay.find(pat, pos);
    if (hit == String::npos) break;
    out.append(S.substr(pos, hit - pos));
    out.append(NewPattern);
    // The search goes on behind the match in the source text, so a replacement that contains the
    // pattern isn't replaced again.
    pos = hit + pat.size();
    if (!all) break;
  }
  // Copies what follows the last match, or the whole text if there was none.
  if (pos < S.size()) out.append(S.substr(pos));
  return out;
}

// Quotes inside the text are doubled so that AnsiDequotedStr can tell them from the closing one:
// it's becomes 'it''s'.
String AnsiQuotedStr(std::string_view S, char Quote) {
  String out(1, Quote);
  for (char c : S) {
    out.push_back(c);
    if (c == Quote) out.push_back(c);
  }
  out.push_back(Quote);
  return out;
}

String QuotedStr(std::string_view S) { return AnsiQuotedStr(S, '\''); }

// Text that doesn't begin with the quote comes back unchanged. Otherwise reading stops at the
// first quote that isn't doubled and drops the rest, so 'a''b'c gives a'b. A missing closing quote
// is accepted.
String AnsiDequotedStr(std::string_view S, char Quote) {
  if (S.empty() || S[0] != Quote) return String(S);
  String out;
  size_t i = 1;
  for (; i < S.size(); ++i) {
    if (S[i] == Quote) {
      if (i + 1 < S.size() && S[i + 1] == Quote) {
        out.push_back(Quote);
        ++i;
      } else {
        break;
      }
    } else {
      out.push_back(S[i]);
    }
  }
  return out;
}

// Returns a 1-based position, 0 for none. Keeping i one above the index lets the unsigned counter
// stop at 0; for "/" in "a/b/c" the result is 4.
int LastDelimiter(std::string_view Delimiters, std::string_view S) {
  for (size_t i = S.size(); i > 0; --i)
    if (Delimiters.find(S[i - 1]) != std::string_view::npos) return static_cast<int>(i);
  return 0;
}

bool IsDelimiter(std::string_view Delimiters, std::string_view S, int Index) {
  // The range is checked before the cast to size_t, where a zero or negative Index would turn into
  // a huge offset.
  if (Index < 1 || Index > static_cast<int>(S.size())) return false;
  return Delimiters.find(S[static_cast<size_t>(Index - 1)]) != std::string_view::npos;
}

// Accepts ASCII letters, digits and underscores, with no digit in front; accented letters and dots
// are refused.
bool IsValidIdent(std::string_view Ident) {
  if (Ident.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(Ident[0])) return false;
  for (char c : Ident)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

String AdjustLineBreaks(std::string_view S) {
  String out;
  out.reserve(S.size());
  for (size_t i = 0; i < S.size(); ++i) {
    char c = S[i];
    if (c == '\r') {
      out += "\r\n";
      // Skips the line feed of an existing CR LF pair, which would otherwise become a second
      // break. Running the function on its own output therefore changes nothing.
      if (i + 1 < S.size() && S[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// ============================================================ cp1252 <-> UTF-8

namespace {

// Code points of cp1252 bytes 0x80..0x9F; the five undefined bytes map to themselves.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The lead byte shows the length and each following byte carries six bits: 0x20AC becomes E2 82
// AC. The code point isn't checked, so the caller has to pass a valid one.
void AppendUtf8(String& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Characters that cp1252 lacks become '?', so this step can lose data. Code points 0x80 to 0x9F
// pass only if they are one of the five that map to themselves: 0x81 is kept, but 0x85 becomes
// '?'.
char CodePointToCp1252(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == cp) return static_cast<char>(0x80 + i);
  return '?';
}

// Decodes one UTF-8 sequence at s[i]; false when it is not valid (overlong, surrogate, cut).
bool DecodeUtf8(std::string_view s, size_t& i, uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len;
  uint32_t minCp;
  // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 would exceed 0x10FFFF.
  // Continuation bytes, 0x80 to 0xBF, can't start a sequence either.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
    minCp = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    minCp = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    minCp = 0x10000;
  } else {
    return false;
  }
  // Checked before the loop reads ahead, so a sequence cut off by the end of the text is refused.
  if (i + static_cast<size_t>(len) > s.size()) return false;
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((cc & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: C3 A9 starts with 3 and ends as 0xE9.
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < minCp || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  // i moves only on success, so the caller can still handle the byte itself after a failure; cp
  // may then hold a partial value.
  i += static_cast<size_t>(len);
  return true;
}

}  // namespace

// Utf8ToAnsi turns the result back into the same bytes, including the five undefined ones, because
// the table maps them to themselves. The reserved size is only a lower bound: the euro sign, 0x80,
// grows to three bytes.
String AnsiToUtf8(std::string_view S) {
  String out;
  out.reserve(S.size());
  for (char ch : S) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      out.push_back(ch);
    else if (c < 0xA0)
      AppendUtf8(out, kCp1252High[c - 0x80]);
    else
      AppendUtf8(out, c);
  }
  return out;
}

// Accepts text that mixes UTF-8 and cp1252. E9 followed by a space isn't a valid sequence, so E9
// is kept and decoding resumes at the space. The bytes C3 A9 are read as UTF-8 and become the
// single byte E9, even if they were meant as two cp1252 characters.
String Utf8ToAnsi(std::string_view S) {
  String out;
  out.reserve(S.size());
  size_t i = 0;
  while (i < S.size()) {
    unsigned char c = static_cast<unsigned char>(S[i]);
    if (c < 0x80) {
      out.push_back(S[i++]);
      continue;
    }
    uint32_t cp;
    size_t j = i;
    if (DecodeUtf8(S, j, cp)) {
      out.push_back(CodePointToCp1252(cp));
      i = j;
    } else {
      out.push_back(S[i++]);  // not UTF-8: taken as a cp1252 byte
    }
  }
  return out;
}

}  // namespace vcl

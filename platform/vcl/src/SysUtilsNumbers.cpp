// Integer and floating-point conversions with the platform's exact texts. Nothing here reads the
// process locale: digits come from std::to_chars / std::from_chars and our own code.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "FloatDecimal.h"
#include "vcl/SysUtils.h"

namespace vcl {

namespace detail {

// Turns a finite nonzero Value into Digits and Exponent such that its magnitude is 0.DIGITS times
// ten to the Exponent: 123.45 at Precision 15 gives Digits "12345" and Exponent 3. Digits never
// ends in '0' and is empty for zero, and the formatting routines below rely on both. A Decimals of
// 9999 or more means no limit after the point.
FloatRec FloatToDecimal(double Value, int Precision, int Decimals) {
  FloatRec r;
  r.Negative = std::signbit(Value);
  // NaN and infinity must leave before to_chars, whose text for them holds no digits to collect.
  if (std::isnan(Value)) {
    r.Nan = true;
    return r;
  }
  if (std::isinf(Value)) {
    r.Inf = true;
    return r;
  }
  // Zero returns with empty Digits but with its sign bit recorded, so the caller decides whether
  // -0.0 shows a minus.
  if (Value == 0) return r;
  if (Precision < 1) Precision = 1;
  if (Precision > 18) Precision = 18;
  // 18 significant digits of the exact value: "d.ddddddddddddddddde+XX".
  char buf[64];
  auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(Value), std::chars_format::scientific, 17);
  // Collects the mantissa digits without the point and stops at 'e', where the exponent parse
  // takes over.
  std::string digits;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  int exp10 = 0;
  // from_chars does not accept a leading '+', so a positive exponent sign has to be stepped over,
  // while '-' is left for it to read.
  if (p < res.ptr) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, exp10);
  // The scientific form has one digit before its point and the record has none, so the exponent
  // grows by one: 1.2345e+02 becomes 0.12345 with Exponent 3.
  int exponent = exp10 + 1;
  // Digits to keep: the precision, and no more than Decimals after the point.
  int64_t keep = Precision;
  if (Decimals < 9999 && static_cast<int64_t>(Decimals) + exponent < keep)
    keep = static_cast<int64_t>(Decimals) + exponent;
  // The place to round at lies left of even a leading zero of the first digit: 0.001 with Decimals
  // 1 has exponent -2, keep is -1, and no rounding could give a nonzero result.
  if (keep < 0) {
    r.Exponent = 0;
    return r;  // rounds to zero; Negative kept for fixed formats
  }
  if (keep < static_cast<int64_t>(digits.size())) {
    // Only the first dropped digit decides, and the digits are those of the magnitude, so a tie
    // moves away from zero: 2.5 without decimals becomes 3 and -2.5 becomes -3. With keep at 0
    // this looks at the very first digit.
    bool up = digits[static_cast<size_t>(keep)] >= '5';
    digits.resize(static_cast<size_t>(keep));
    if (up) {
      // Carries leftwards through the nines: "129" rounded up becomes "130".
      int i = static_cast<int>(keep) - 1;
      while (i >= 0 && digits[static_cast<size_t>(i)] == '9')
        digits[static_cast<size_t>(i--)] = '0';
      if (i >= 0) {
        ++digits[static_cast<size_t>(i)];
      } else {
        // Every kept digit was 9, or none was kept, so a new leading 1 appears and the value gains
        // a place. 9.99 with one decimal goes from "99" to "100" with exponent 2, which is 10.
        // With keep at 0, 0.5 becomes "1" with exponent 1.
        digits.insert(digits.begin(), '1');
        ++exponent;
        // Carrying out of a full-precision run leaves one digit too many; the one dropped is a
        // zero made by the carry.
        if (static_cast<int64_t>(digits.size()) > Precision) digits.pop_back();
      }
    }
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // Rounding down with nothing kept lands here, as 0.04 with Decimals 1 does. The result has the
  // same shape as zero, with Negative still telling the original sign.
  if (digits.empty()) {
    r.Exponent = 0;
    return r;
  }
  r.Digits = std::move(digits);
  r.Exponent = exponent;
  return r;
}

// Counts from the right end, so a separator goes in wherever a multiple of three digits remains:
// "1234567" becomes 1, 234, 567. A Sep of 0 turns grouping off. IntDigits must hold digits only,
// since a sign would be counted as one.
void AppendGrouped(std::string& Out, const std::string& IntDigits, char Sep) {
  size_t n = IntDigits.size();
  for (size_t i = 0; i < n; ++i) {
    if (Sep != 0 && i > 0 && (n - i) % 3 == 0) Out.push_back(Sep);
    Out.push_back(IntDigits[i]);
  }
}

}  // namespace detail

using detail::FloatRec;

namespace {

// Returns null for a finite record, which callers use as the test to go on with normal formatting.
// NaN is written without a sign.
const char* SpecialText(const FloatRec& r) {
  if (r.Nan) return "NAN";
  if (r.Inf) return r.Negative ? "-INF" : "INF";
  return nullptr;
}

// Zero padding goes between the sign and the digits, and minDigits does not count the sign: 5 with
// minDigits 3 and plus set gives "+005", while 1234 is written in full.
void AppendExponent(String& out, int e, int minDigits, bool plus) {
  if (e < 0) {
    out.push_back('-');
    e = -e;
  } else if (plus) {
    out.push_back('+');
  }
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, e);
  int len = static_cast<int>(res.ptr - buf);
  for (int i = len; i < minDigits; ++i) out.push_back('0');
  out.append(buf, res.ptr);
}

// Integer digits (at least "0") and exactly Decimals fraction digits of a decimal record.
void SplitFixed(const FloatRec& r, int Decimals, String& intPart, String& fracPart) {
  intPart.clear();
  fracPart.clear();
  const String& d = r.Digits;
  // An empty record is zero whatever its Exponent says, so the position is forced to 0.
  int e = d.empty() ? 0 : r.Exponent;
  for (int i = 0; i < e; ++i)
    intPart.push_back(i < static_cast<int>(d.size()) ? d[static_cast<size_t>(i)] : '0');
  if (intPart.empty()) intPart = "0";
  for (int i = 0; i < Decimals; ++i) {
    // A negative index stands for the zeros between the point and the first digit. For 0.0123 the
    // digits are "123" and e is -1, so four decimals read indexes -1, 0, 1, 2 and give "0123".
    // Indexes past the end give zeros too.
    int idx = e + i;  // index into digits
    fracPart.push_back(idx >= 0 && idx < static_cast<int>(d.size()) ? d[static_cast<size_t>(idx)]
                                                                    : '0');
  }
}

// Picks plain or scientific notation from the exponent. Digits matters only in the scientific
// form, as the least number of exponent digits, held to 0 to 4. Zero is "0" here with no minus,
// even when the record is negative.
String FormatGeneral(const FloatRec& r, int Precision, int Digits, const TFormatSettings& FS) {
  if (r.Digits.empty()) return "0";
  String out;
  if (r.Negative) out.push_back('-');
  const String& d = r.Digits;
  int e = r.Exponent;
  // Plain notation needs all integer digits to fit in Precision and at most four zeros after the
  // point. 0.00001 has Exponent -4 and stays plain, while 0.000001 has -5 and becomes 1E-6.
  if (e > Precision || e < -4) {
    out.push_back(d[0]);
    if (d.size() > 1) {
      out.push_back(FS.DecimalSeparator);
      out.append(d, 1, String::npos);
    }
    out.push_back('E');
    // The mantissa shows one digit before the point, so the exponent written is one less than the
    // record's.
    AppendExponent(out, e - 1, std::min(std::max(Digits, 0), 4), false);
    return out;
  }
  // The value is below 1, so -e zeros stand between the point and the digits: Exponent -1 with
  // "123" gives 0.0123.
  if (e <= 0) {
    out.push_back('0');
    out.push_back(FS.DecimalSeparator);
    out.append(static_cast<size_t>(-e), '0');
    out += d;
    return out;
  }
  for (int i = 0; i < e; ++i)
    out.push_back(i < static_cast<int>(d.size()) ? d[static_cast<size_t>(i)] : '0');
  // The point is written only when digits remain beyond the integer part, so whole numbers come
  // out without a trailing separator.
  if (static_cast<int>(d.size()) > e) {
    out.push_back(FS.DecimalSeparator);
    out.append(d, static_cast<size_t>(e), String::npos);
  }
  return out;
}

// Writes exactly Precision significant digits, padding with zeros: 1234.5 at Precision 5 and
// Digits 3 gives 1.2345E+003. Precision must be at least 1, which FloatToStrF ensures by its
// clamp, because the first digit is read unconditionally.
String FormatExponent(const FloatRec& r, int Precision, int Digits, const TFormatSettings& FS) {
  String out;
  if (r.Negative && !r.Digits.empty()) out.push_back('-');
  String d = r.Digits;
  // Zero takes exponent 1 so that the e - 1 below prints as 0.
  int e = d.empty() ? 1 : r.Exponent;
  d.resize(static_cast<size_t>(Precision), '0');
  out.push_back(d[0]);
  if (Precision > 1) {
    out.push_back(FS.DecimalSeparator);
    out.append(d, 1, String::npos);
  }
  out.push_back('E');
  AppendExponent(out, e - 1, std::min(std::max(Digits, 0), 4), true);
  return out;
}

String FormatFixed(const FloatRec& r, int Digits, bool grouped, const TFormatSettings& FS) {
  String out, ip, fp;
  // A value that rounds to zero keeps its minus sign, as the platform writes it ("-0.00").
  if (r.Negative) out.push_back('-');
  SplitFixed(r, Digits, ip, fp);
  if (grouped)
    detail::AppendGrouped(out, ip, FS.ThousandSeparator);
  else
    out += ip;
  if (Digits > 0) {
    out.push_back(FS.DecimalSeparator);
    out += fp;
  }
  return out;
}

String FormatCurrency(const FloatRec& r, int Digits, const TFormatSettings& FS) {
  // The number is formatted from an unsigned copy because the sign is placed by the currency
  // pattern, not by FormatFixed. Grouping is always on here.
  FloatRec pos = r;
  pos.Negative = false;
  String num = FormatFixed(pos, Digits, true, FS);
  const String& c = FS.CurrencyString;
  // A negative amount that rounded to zero takes the positive layout, so unlike FormatFixed no
  // minus or brackets appear around zero.
  if (!r.Negative || r.Digits.empty()) {
    switch (FS.CurrencyFormat) {
      case 0:
        return c + num;
      case 1:
        return num + c;
      case 2:
        return c + " " + num;
      default:
        return num + " " + c;
    }
  }
  // Each code fixes the order of symbol, number, sign and blank. For -1.5 with symbol "$" and two
  // decimals, code 0 gives ($1.50), 1 gives -$1.50 and 8 gives -1.50 $.
  switch (FS.NegCurrFormat) {
    case 0:
      return "(" + c + num + ")";
    case 1:
      return "-" + c + num;
    case 2:
      return c + "-" + num;
    case 3:
      return c + num + "-";
    case 4:
      return "(" + num + c + ")";
    case 5:
      return "-" + num + c;
    case 6:
      return num + "-" + c;
    case 7:
      return num + c + "-";
    case 8:
      return "-" + num + " " + c;
    case 9:
      return "-" + c + " " + num;
    case 10:
      return num + " " + c + "-";
    case 11:
      return c + " " + num + "-";
    case 12:
      return c + " -" + num;
    case 13:
      return num + "- " + c;
    case 14:
      return "(" + c + " " + num + ")";
    default:
      return "(" + num + " " + c + ")";
  }
}

}  // namespace

// ============================================================ integers

String IntToStr64(int64_t Value) {
  // The longest results take 20 characters, the minus sign included, so to_chars cannot run out of
  // room and its error code needs no check.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, Value);
  return String(buf, res.ptr);
}

String UIntToStr64(uint64_t Value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, Value);
  return String(buf, res.ptr);
}

String IntToHexBits(uint64_t Value, int Digits, int Bits) {
  // Keeps the low Bits bits, so a sign-extended 32-bit negative prints 8 digits and not 16. The
  // test skips 64 because shifting a 64-bit value by 64 is undefined.
  if (Bits < 64) Value &= (uint64_t{1} << Bits) - 1;
  static const char hex[] = "0123456789ABCDEF";
  // The cap equals the buffer size, which keeps the padding loop below from running past its
  // start.
  if (Digits > 32) Digits = 32;
  // Digits from the right end of a buffer wide enough for the padding too.
  char buf[32];
  char* end = buf + sizeof buf;
  char* p = end;
  // The body runs at least once, so a value of 0 still yields one digit.
  do {
    *--p = hex[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  while (end - p < Digits) *--p = '0';
  return String(p, end);
}

namespace {

// The platform's Val for integers: blanks, sign, "$"/"0x"/"x" hex (wrapping over the unsigned
// range of Bits), decimal with overflow check. Nothing may follow the number.
bool ParseInteger(std::string_view s, int Bits, bool isSigned, int64_t& out) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    neg = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  }
  // At least one digit must follow, which rejects an empty text, a lone sign and a bare prefix
  // such as "$".
  if (i >= s.size()) return false;
  uint64_t limitU = Bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << Bits) - 1;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    if (hex) {
      // Checks before shifting that the top four bits of the width are still free. For 32 bits the
      // largest v that may take another digit is 0x0FFFFFFF, and leading zeros do no harm.
      if (v > (limitU >> 4)) return false;
      v = (v << 4) | d;
    } else {
      // Tests for overflow before it happens, since the product would wrap silently. This guards
      // only the 64-bit accumulator; the limit for narrower widths is applied after the loop.
      if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
      v = v * 10 + d;
    }
  }
  if (hex) {
    // Hex covers the whole unsigned range; the bits are taken as they are.
    uint64_t bits = neg ? (~v + 1) & limitU : v;
    if (!isSigned) {
      out = static_cast<int64_t>(bits);
      return true;
    }
    if (Bits >= 64) {
      out = static_cast<int64_t>(bits);
    } else {
      // Reads the top bit of the width as the sign by subtracting two to the Bits: "$FFFFFFFF" at
      // 32 bits is 4294967295 - 4294967296, which is -1. The 64-bit case is handled apart because
      // that power does not fit.
      uint64_t sign = uint64_t{1} << (Bits - 1);
      out = (bits & sign) ? static_cast<int64_t>(bits) - static_cast<int64_t>(uint64_t{1} << Bits)
                          : static_cast<int64_t>(bits);
    }
    return true;
  }
  if (!isSigned) {
    // "-0" is accepted as an unsigned value; any other negative number is refused.
    if (neg && v != 0) return false;
    if (v > limitU) return false;
    out = static_cast<int64_t>(v);
    return true;
  }
  uint64_t maxPos =
      Bits >= 64 ? uint64_t(std::numeric_limits<int64_t>::max()) : (uint64_t{1} << (Bits - 1)) - 1;
  if (neg) {
    // The negative side reaches one further than the positive: at 32 bits 2147483648 is allowed
    // after a minus and refused without one.
    if (v > maxPos + 1) return false;
    // The lowest value is built as -maxPos - 1 because its magnitude does not fit a positive
    // int64_t at 64 bits and could not be negated directly.
    out = v == maxPos + 1 ? -static_cast<int64_t>(maxPos) - 1 : -static_cast<int64_t>(v);
  } else {
    if (v > maxPos) return false;
    out = static_cast<int64_t>(v);
  }
  return true;
}

[[noreturn]] void RaiseNotInteger(std::string_view s) {
  throw EConvertError("'" + String(s) + "' is not a valid integer value");
}

}  // namespace

// Parses into a 64-bit temporary and narrows only after the 32-bit range check has passed. On
// failure Value keeps what it held.
bool TryStrToInt(std::string_view S, int32_t& Value) {
  int64_t v;
  if (!ParseInteger(S, 32, true, v)) return false;
  Value = static_cast<int32_t>(v);
  return true;
}

// Value can be handed straight to the parser, which writes it only on success.
bool TryStrToInt64(std::string_view S, int64_t& Value) { return ParseInteger(S, 64, true, Value); }

// Takes the unsigned range in decimal or hex, so "4294967295" and "$FFFFFFFF" give the same value.
bool TryStrToUInt(std::string_view S, uint32_t& Value) {
  int64_t v;
  if (!ParseInteger(S, 32, false, v)) return false;
  Value = static_cast<uint32_t>(v);
  return true;
}

int32_t StrToInt(std::string_view S) {
  // The variable is left unset on purpose: it is read only after a successful parse, since
  // RaiseNotInteger never returns. The other throwing conversions follow the same pattern.
  int32_t v;
  if (!TryStrToInt(S, v)) RaiseNotInteger(S);
  return v;
}

int64_t StrToInt64(std::string_view S) {
  int64_t v;
  if (!TryStrToInt64(S, v)) RaiseNotInteger(S);
  return v;
}

uint32_t StrToUInt(std::string_view S) {
  uint32_t v;
  if (!TryStrToUInt(S, v)) RaiseNotInteger(S);
  return v;
}

int32_t StrToIntDef(std::string_view S, int32_t Default) {
  int32_t v;
  return TryStrToInt(S, v) ? v : Default;
}

int64_t StrToInt64Def(std::string_view S, int64_t Default) {
  int64_t v;
  return TryStrToInt64(S, v) ? v : Default;
}

// The numeric forms "-1" and "0" read back correctly through TryStrToBool, which takes a nonzero
// number as true.
String BoolToStr(bool B, bool UseBoolStrs) {
  if (UseBoolStrs) return B ? "True" : "False";
  return B ? "-1" : "0";
}

bool TryStrToBool(std::string_view S, bool& Value) {
  if (SameText(S, "True")) {
    Value = true;
    return true;
  }
  if (SameText(S, "False")) {
    Value = false;
    return true;
  }
  double d;
  // The invariant settings are passed explicitly, so numeric booleans read the same whatever
  // decimal separator FormatSettings() holds.
  if (TryStrToFloat(S, d, InvariantFormatSettings())) {
    Value = d != 0;
    return true;
  }
  return false;
}

bool StrToBool(std::string_view S) {
  bool b;
  if (!TryStrToBool(S, b)) throw EConvertError("'" + String(S) + "' is not a valid boolean value");
  return b;
}

bool StrToBoolDef(std::string_view S, bool Default) {
  bool b;
  return TryStrToBool(S, b) ? b : Default;
}

// ============================================================ floating point

String FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits,
                   const TFormatSettings& FS) {
  // Brings both arguments into the range the digit code and the formatters expect: 1 to 18
  // significant digits and 0 to 18 for Digits, which counts decimals or exponent digits depending
  // on Format.
  if (Precision < 1) Precision = 1;
  if (Precision > 18) Precision = 18;
  if (Digits < 0) Digits = 0;
  if (Digits > 18) Digits = 18;
  switch (Format) {
    case ffGeneral: {
      FloatRec r = detail::FloatToDecimal(Value, Precision, 9999);
      if (const char* s = SpecialText(r)) return s;
      return FormatGeneral(r, Precision, Digits, FS);
    }
    case ffExponent: {
      FloatRec r = detail::FloatToDecimal(Value, Precision, 9999);
      if (const char* s = SpecialText(r)) return s;
      return FormatExponent(r, Precision, Digits, FS);
    }
    case ffFixed:
    case ffNumber:
    case ffCurrency: {
      // Here rounding obeys two limits at once, the significant digits and the decimals, whichever
      // cuts earlier.
      FloatRec r = detail::FloatToDecimal(Value, Precision, Digits);
      if (const char* s = SpecialText(r)) return s;
      if (!r.Digits.empty() && r.Exponent > Precision) {
        // More integer digits than the precision holds: scientific, as the platform does.
        FloatRec g = detail::FloatToDecimal(Value, Precision, 9999);
        // 123456 at Precision 4 has Exponent 6, so it comes out as 1.235E5 rather than with
        // invented zeros in the integer part.
        return FormatGeneral(g, Precision, 0, FS);
      }
      // A true negative zero loses its sign, while a nonzero value that only rounded to zero, such
      // as -0.001 with two decimals, keeps it and prints -0.00.
      if (r.Digits.empty() && Value == 0) r.Negative = false;
      if (Format == ffCurrency) return FormatCurrency(r, Digits, FS);
      return FormatFixed(r, Digits, Format == ffNumber, FS);
    }
  }
  return {};
}

String FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits) {
  return FloatToStrF(Value, Format, Precision, Digits, FormatSettings());
}

String FloatToStr(double Value, const TFormatSettings& FS) {
  // Fifteen significant digits hide the binary tail of common decimals, so 0.1 prints as 0.1.
  // Doubles that differ only beyond that precision therefore share one text.
  return FloatToStrF(Value, ffGeneral, 15, 0, FS);
}

String FloatToStr(double Value) { return FloatToStr(Value, FormatSettings()); }

// ---- FormatFloat

namespace {

// Splits at ';' outside quotes; at most three sections.
std::vector<std::string_view> SplitSections(std::string_view fmt) {
  std::vector<std::string_view> out;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      out.push_back(fmt.substr(start, i - start));
      start = i + 1;
      // After two separators the rest of the text is the third section as a whole, including any
      // further ';'.
      if (out.size() == 2) break;
    }
  }
  out.push_back(fmt.substr(start));
  return out;
}

// Summary of one section: Analyse fills it, RoundFor takes the rounding from it and RenderSection
// the layout. For "#,##0.00#" it holds intPlaces 4, intForced 1, decPlaces 3, decForced 2 and
// grouping on.
struct Pattern {
  int intPlaces = 0;  // '0'/'#' before the point
  int intForced = 0;  // placeholders from the first '0' before the point
  int decPlaces = 0;  // '0'/'#' after the point
  int decForced = 0;  // up to the last '0' after the point
  bool grouping = false;
  bool sci = false;
  bool sciPlus = false;  // "E+" writes '+' for positive exponents
  // Number of zeros after the exponent sign, used as the least number of exponent digits.
  int expDigits = 0;
  char expChar = 'E';
};

// Reads quotes, placeholders, point and comma by the same tests as RenderSection. Change both
// together, or the digit positions counted here no longer match those written there.
Pattern Analyse(std::string_view f) {
  Pattern p;
  bool afterPoint = false;
  char quote = 0;
  int firstZero = -1, placeIndex = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '0' || c == '#') {
      if (afterPoint) {
        ++p.decPlaces;
        // Holds the place of the latest '0', so a '#' ahead of it is forced as well: "0.#0" always
        // writes two decimals.
        if (c == '0') p.decForced = p.decPlaces;
      } else {
        if (c == '0' && firstZero < 0) firstZero = placeIndex;
        ++placeIndex;
        ++p.intPlaces;
      }
    } else if (c == '.' && !afterPoint) {
      afterPoint = true;
    } else if (c == ',' && !afterPoint) {
      p.grouping = true;
    } else if ((c == 'E' || c == 'e') && i + 1 < f.size() && (f[i + 1] == '+' || f[i + 1] == '-')) {
      p.sci = true;
      p.expChar = c;
      p.sciPlus = f[i + 1] == '+';
      for (size_t j = i + 2; j < f.size() && f[j] == '0'; ++j) ++p.expDigits;
      break;
    }
  }
  // Everything from the first '0' to the point is forced: "#0##" has four places with the first
  // '0' at index 1, so three digits are always written.
  p.intForced = firstZero < 0 ? 0 : p.intPlaces - firstZero;
  return p;
}

// Writes one section with the digits of r (already rounded for it).
String RenderSection(std::string_view f, const Pattern& p, const FloatRec& r, bool minus,
                     const TFormatSettings& FS) {
  String out;
  if (minus) out.push_back('-');
  // Integer and fraction digits.
  String intDigits, decDigits;
  int exponentValue = 0;
  if (p.sci) {
    if (!r.Digits.empty()) {
      // Moves the point behind the integer places. 1234.5 in "0.00E+00" is rounded to "123" with
      // Exponent 4, so the exponent written is 4 - 1 and the text is 1.23E+03.
      exponentValue = r.Exponent - std::max(p.intPlaces, 0);
      if (p.intPlaces == 0) exponentValue = r.Exponent;
    }
    const String& d = r.Digits;
    size_t ni = static_cast<size_t>(p.intPlaces);
    // The first intPlaces digits make the integer part (padded, so the exponent stays right).
    for (size_t i = 0; i < ni && !d.empty(); ++i) intDigits.push_back(i < d.size() ? d[i] : '0');
    if (d.size() > ni) decDigits = d.substr(ni);
  } else {
    String fp;
    SplitFixed(r, p.decPlaces, intDigits, fp);
    // SplitFixed always supplies a "0", which would defeat an optional '#'. It is dropped here and
    // comes back through the forced padding when the section has a '0': 0.5 gives .5 in "#.##" and
    // 0.5 in "0.##".
    if (intDigits == "0") intDigits.clear();
    decDigits = fp;
    while (!decDigits.empty() && decDigits.back() == '0') decDigits.pop_back();
  }
  if (static_cast<int>(intDigits.size()) < p.intForced)
    intDigits.insert(0, static_cast<size_t>(p.intForced - static_cast<int>(intDigits.size())), '0');
  // Must be taken after the zero padding, since emitInt counts its positions against the padded
  // length.
  int nInt = static_cast<int>(intDigits.size());
  // Fraction digits to write: at least the forced ones, more while digits remain.
  int nDec = std::max(p.decForced, std::min(p.decPlaces, static_cast<int>(decDigits.size())));
  // Restores the zeros that forced places require: 1.5 in "0.00" has one digit left after trimming
  // and gets back the second.
  decDigits.resize(static_cast<size_t>(nDec), '0');

  bool afterPoint = false, pointWritten = false;
  int placeIndex = 0, decIndex = 0;
  char quote = 0;
  auto emitInt = [&](int pos) {  // pos counts from the right, 0 = units
    // A position beyond the digits belongs to an optional place with nothing to show, so no digit
    // and no separator is written.
    if (pos >= nInt) return;
    out.push_back(intDigits[static_cast<size_t>(nInt - 1 - pos)]);
    // The separator follows the digit whose distance from the units is a multiple of three, so it
    // lands correctly wherever the comma stood in the section.
    if (p.grouping && FS.ThousandSeparator != 0 && pos > 0 && pos % 3 == 0)
      out.push_back(FS.ThousandSeparator);
  };
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        out.push_back(c);
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '0' || c == '#') {
      if (!afterPoint) {
        int pos = p.intPlaces - 1 - placeIndex;
        // The first placeholder also writes every digit that has no place of its own, so large
        // numbers are not cut. 12345 in "00-00" has four places: 1 and 2 come out at the first,
        // and the result is 123-45.
        if (placeIndex == 0)
          for (int q = nInt - 1; q > pos; --q) emitInt(q);
        emitInt(pos);
        ++placeIndex;
      } else {
        if (decIndex < nDec) {
          // The decimal separator waits for a fraction digit that is really written, so 2 in
          // "0.##" ends as 2 without a dangling point.
          if (!pointWritten) {
            out.push_back(FS.DecimalSeparator);
            pointWritten = true;
          }
          out.push_back(decDigits[static_cast<size_t>(decIndex)]);
        }
        ++decIndex;
      }
    } else if (c == '.' && !afterPoint) {
      afterPoint = true;
      // Without integer places the whole integer part is written at the point: 12.5 in ".00" gives
      // 12.50, and 0.5 gives .50.
      if (p.intPlaces == 0)
        for (int q = nInt - 1; q >= 0; --q) emitInt(q);
    } else if (c == ',' && !afterPoint) {
      // grouping flag only
    } else if ((c == 'E' || c == 'e') && i + 1 < f.size() && (f[i + 1] == '+' || f[i + 1] == '-')) {
      if (!afterPoint && p.intPlaces == 0)
        for (int q = nInt - 1; q >= 0; --q) emitInt(q);
      afterPoint = true;
      out.push_back(c);
      AppendExponent(out, exponentValue, p.expDigits, p.sciPlus);
      // Steps over the sign and then the zeros, which AppendExponent has already accounted for;
      // otherwise they would be copied as literal text.
      i += 1;
      while (i + 1 < f.size() && f[i + 1] == '0') ++i;
    } else {
      out.push_back(c);
    }
  }
  // A section with neither placeholder nor point gets the integer digits after its text, while a
  // zero adds nothing, so a purely literal zero section shows just its words.
  if (!afterPoint && p.intPlaces == 0)
    for (int q = nInt - 1; q >= 0; --q) emitInt(q);
  return out;
}

// Scientific sections fix the number of significant digits, one per placeholder and at least one.
// The others fix the decimals and use the full 18 digits for the rest.
FloatRec RoundFor(double v, const Pattern& p) {
  if (p.sci) return detail::FloatToDecimal(v, std::max(1, p.intPlaces + p.decPlaces), 9999);
  return detail::FloatToDecimal(v, 18, p.decPlaces);
}

}  // namespace

String FormatFloat(std::string_view Format, double Value, const TFormatSettings& FS) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
  if (Format.empty()) return FloatToStr(Value, FS);
  auto sections = SplitSections(Format);
  std::string_view sec0 = sections[0];
  // An empty section counts as absent, so "0.00;;" formats negatives and zeros with the first
  // section.
  std::string_view secNeg =
      sections.size() > 1 && !sections[1].empty() ? sections[1] : std::string_view();
  std::string_view secZero =
      sections.size() > 2 && !sections[2].empty() ? sections[2] : std::string_view();

  std::string_view chosen = sec0;
  bool negSection = false;
  if (std::signbit(Value) && Value != 0 && !secNeg.empty()) {
    chosen = secNeg;
    // The negative section supplies its own marking, so the minus is suppressed: -1.5 in
    // "0.00;(0.00)" gives (1.50).
    negSection = true;
  }
  Pattern p = Analyse(chosen);
  FloatRec r = RoundFor(Value, p);
  // More integer digits than the 18 the digit code carries: general format instead.
  if (!p.sci && r.Exponent > 18) return FloatToStr(Value, FS);
  if (r.Digits.empty()) {
    // Zero after rounding: the zero section when there is one, never a minus sign.
    std::string_view z = !secZero.empty() ? secZero : sec0;
    // The zero section may have other places than the one tried first, so its pattern is worked
    // out anew. A tiny negative such as -0.001 in "0.00;(0.00)" arrives here and prints 0.00.
    Pattern pz = Analyse(z);
    FloatRec rz = RoundFor(0.0, pz);
    return RenderSection(z, pz, rz, false, FS);
  }
  bool minus = r.Negative && !negSection;
  return RenderSection(chosen, p, r, minus, FS);
}

String FormatFloat(std::string_view Format, double Value) {
  return FormatFloat(Format, Value, FormatSettings());
}

// ---- StrToFloat

bool TryStrToFloat(std::string_view S, double& Value, const TFormatSettings& FS) {
  // Blanks are dropped at both ends, unlike in the integer parser, which refuses trailing ones.
  size_t i = 0, n = S.size();
  while (i < n && S[i] == ' ') ++i;
  while (n > i && S[n - 1] == ' ') --n;
  std::string_view t = S.substr(i, n - i);
  if (t.empty()) return false;
  if (SameText(t, "NAN")) {
    Value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (SameText(t, "INF") || SameText(t, "+INF")) {
    Value = std::numeric_limits<double>::infinity();
    return true;
  }
  if (SameText(t, "-INF")) {
    Value = -std::numeric_limits<double>::infinity();
    return true;
  }
  // Normalise into the form from_chars reads: [-]digits[.digits][e[-]digits].
  String norm;
  norm.reserve(t.size());
  size_t k = 0;
  // A plus sign is consumed but not copied, because from_chars would refuse it.
  if (t[k] == '+' || t[k] == '-') {
    if (t[k] == '-') norm.push_back('-');
    ++k;
  }
  size_t digits = 0;
  while (k < t.size() && t[k] >= '0' && t[k] <= '9') {
    norm.push_back(t[k++]);
    ++digits;
  }
  // Only the separator from FS is accepted, and it is rewritten as '.', the form from_chars
  // expects whatever the settings are.
  if (k < t.size() && t[k] == FS.DecimalSeparator) {
    norm.push_back('.');
    ++k;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') {
      norm.push_back(t[k++]);
      ++digits;
    }
  }
  // One digit on either side of the separator is enough, so ".5" and "5." pass while a lone
  // separator fails.
  if (digits == 0) return false;
  if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
    norm.push_back('e');
    ++k;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) {
      if (t[k] == '-') norm.push_back('-');
      ++k;
    }
    size_t ed = 0;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') {
      norm.push_back(t[k++]);
      ++ed;
    }
    // from_chars would stop before an 'e' without digits, so an incomplete exponent such as "1e"
    // is refused here.
    if (ed == 0) return false;
  }
  // Anything left over, including thousand separators and inner blanks, makes the whole text
  // invalid.
  if (k != t.size()) return false;
  double v = 0;
  auto res = std::from_chars(norm.data(), norm.data() + norm.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Tell overflow (an error) from underflow (zero) by the exponent's sign.
    size_t e = norm.find('e');
    // Reading the character after 'e' is in range because an exponent was copied only with at
    // least one digit.
    bool tiny = e != String::npos && norm[e + 1] == '-';
    if (!tiny) {
      // "1e400" overflows; so does a long mantissa without exponent only if huge.
      return false;
    }
    // Underflow keeps the sign, so "-1e-400" becomes -0.0.
    v = norm[0] == '-' ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != norm.data() + norm.size()) {
    return false;
  }
  // Value is assigned only on the success paths, so a caller's variable survives a failed parse.
  Value = v;
  return true;
}

bool TryStrToFloat(std::string_view S, double& Value) {
  return TryStrToFloat(S, Value, FormatSettings());
}

double StrToFloat(std::string_view S, const TFormatSettings& FS) {
  double v;
  if (!TryStrToFloat(S, v, FS))
    throw EConvertError("'" + String(S) + "' is not a valid floating point value");
  return v;
}

double StrToFloat(std::string_view S) { return StrToFloat(S, FormatSettings()); }

double StrToFloatDef(std::string_view S, double Default, const TFormatSettings& FS) {
  double v;
  return TryStrToFloat(S, v, FS) ? v : Default;
}

double StrToFloatDef(std::string_view S, double Default) {
  return StrToFloatDef(S, Default, FormatSettings());
}

// ============================================================ Format

namespace {

[[noreturn]] void BadFormat(std::string_view fmt) {
  throw EConvertError("Format '" + String(fmt) + "' invalid or incompatible with argument");
}

}  // namespace

// Walks Fmt once, copying plain text and replacing each specifier by one argument. Width and
// precision given as '*' take arguments of their own ahead of the value, so "%*.*f" uses three in
// a row. Surplus arguments are ignored; a missing or mismatched one throws.
String Format(std::string_view Fmt, const std::vector<TVarRec>& Args, const TFormatSettings& FS) {
  String out;
  size_t argIndex = 0;
  size_t i = 0;
  auto nextArg = [&]() -> const TVarRec& {
    // Every argument access passes this check, including those after an explicit index, so an
    // index past the end throws.
    if (argIndex >= Args.size()) BadFormat(Fmt);
    return Args[argIndex++];
  };
  auto readNumber = [&](int& v) -> bool {  // digits or '*'
    if (i < Fmt.size() && Fmt[i] == '*') {
      ++i;
      const TVarRec& a = nextArg();
      if (a.kind() != TVarRec::Kind::Int && a.kind() != TVarRec::Kind::UInt) BadFormat(Fmt);
      v = static_cast<int>(a.asInt());
      return true;
    }
    bool any = false;
    v = 0;
    while (i < Fmt.size() && Fmt[i] >= '0' && Fmt[i] <= '9') {
      // Stops accumulating once v reaches 100000, which keeps the int from overflowing, while the
      // remaining digits are still consumed.
      if (v < 100000) v = v * 10 + (Fmt[i] - '0');
      ++i;
      any = true;
    }
    return any;
  };
  while (i < Fmt.size()) {
    char c = Fmt[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (i < Fmt.size() && Fmt[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // [index ":"] ["-"] [width] ["." prec] type
    int num = 0;
    bool left = false;
    // Negative means not given. A negative number read through '*' has the same effect: no
    // padding, or the default precision.
    int width = -1, prec = -1;
    {
      // An argument index is digits followed by ':' (never '*').
      size_t j = i;
      int idx = 0;
      while (j < Fmt.size() && Fmt[j] >= '0' && Fmt[j] <= '9' && idx < 100000)
        idx = idx * 10 + (Fmt[j++] - '0');
      // Without the ':' the digits were a width, so i stays put and readNumber reads them again.
      // With it, later specifiers go on from the new place: "%1:s %s" uses arguments 1 and 2.
      if (j > i && j < Fmt.size() && Fmt[j] == ':') {
        argIndex = static_cast<size_t>(idx);
        i = j + 1;
      }
    }
    if (i < Fmt.size() && Fmt[i] == '-') {
      left = true;
      ++i;
    }
    if (readNumber(num)) width = num;
    if (i < Fmt.size() && Fmt[i] == '.') {
      ++i;
      // A point with no number means precision 0, so "%.f" writes no decimals.
      if (!readNumber(num)) num = 0;
      prec = num;
    }
    if (i >= Fmt.size()) BadFormat(Fmt);
    // Setting this bit lowers ASCII letters, so "%D" and "%d" are the same specifier.
    char type = static_cast<char>(Fmt[i] | 0x20);  // lower case
    ++i;
    const TVarRec& a = nextArg();
    bool isInt = a.kind() == TVarRec::Kind::Int || a.kind() == TVarRec::Kind::UInt;
    String s;
    switch (type) {
      case 'd':
      case 'u': {
        if (!isInt) BadFormat(Fmt);
        bool neg = false;
        uint64_t mag;
        if (type == 'd' && a.kind() == TVarRec::Kind::Int && a.asInt() < 0) {
          neg = true;
          // Negating in unsigned arithmetic is well defined even for the lowest int64_t, whose
          // magnitude has no positive signed counterpart.
          mag = static_cast<uint64_t>(0) - static_cast<uint64_t>(a.asInt());
        } else if (type == 'u' && a.kind() == TVarRec::Kind::Int && !a.is64()) {
          // A 32-bit argument is cut to 32 bits before printing, so -1 under "%u" gives 4294967295
          // and not a 20-digit number.
          mag = static_cast<uint32_t>(a.asInt());
        } else {
          mag = a.asUInt();
        }
        String digits = UIntToStr64(mag);
        // Precision is the least number of digits and the minus comes on top of it: -42 under
        // "%.5d" gives -00042.
        if (prec > static_cast<int>(digits.size()))
          digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
        s = neg ? "-" + digits : digits;
        break;
      }
      case 'x': {
        if (!isInt) BadFormat(Fmt);
        // The width comes from the argument's own type, and the precision serves as the least
        // number of digits.
        s = IntToHexBits(a.asUInt(), std::max(prec, 0), a.is64() ? 64 : 32);
        break;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm': {
        if (a.kind() != TVarRec::Kind::Float) BadFormat(Fmt);
        double v = a.asFloat();
        // For 'e' and 'g' the precision counts significant digits, 15 by default; for 'f', 'n' and
        // 'm' it counts decimals. With a comma and a point as separators, 1234.5 gives 1234.50
        // under "%.2f" and 1,234.50 under "%.2n".
        if (type == 'e')
          s = FloatToStrF(v, ffExponent, prec < 0 ? 15 : std::max(prec, 1), 3, FS);
        else if (type == 'g')
          s = FloatToStrF(v, ffGeneral, prec < 0 ? 15 : std::max(prec, 1), 3, FS);
        else if (type == 'f')
          s = FloatToStrF(v, ffFixed, 18, prec < 0 ? 2 : prec, FS);
        else if (type == 'n')
          s = FloatToStrF(v, ffNumber, 18, prec < 0 ? 2 : prec, FS);
        else
          s = FloatToStrF(v, ffCurrency, 18, prec < 0 ? FS.CurrencyDecimals : prec, FS);
        break;
      }
      case 's': {
        if (a.kind() != TVarRec::Kind::Str) BadFormat(Fmt);
        std::string_view v = a.asStr();
        // Precision cuts the text to that many chars, so a character stored in several bytes can
        // be split.
        if (prec >= 0 && static_cast<size_t>(prec) < v.size())
          v = v.substr(0, static_cast<size_t>(prec));
        s = String(v);
        break;
      }
      case 'p': {
        if (a.kind() != TVarRec::Kind::Ptr) BadFormat(Fmt);
        s = IntToHexBits(a.asUInt(), 16, 64);
        break;
      }
      default:
        BadFormat(Fmt);
    }
    // Width only ever pads, and a longer text is written whole. Zeros and signs are already in s,
    // so the blanks go outside them.
    if (width > static_cast<int>(s.size())) {
      String pad(static_cast<size_t>(width) - s.size(), ' ');
      s = left ? s + pad : pad + s;
    }
    out += s;
  }
  return out;
}

String Format(std::string_view Fmt, std::initializer_list<TVarRec> Args,
              const TFormatSettings& FS) {
  return Format(Fmt, std::vector<TVarRec>(Args), FS);
}

String Format(std::string_view Fmt, std::initializer_list<TVarRec> Args) {
  return Format(Fmt, std::vector<TVarRec>(Args), FormatSettings());
}

}  // namespace vcl

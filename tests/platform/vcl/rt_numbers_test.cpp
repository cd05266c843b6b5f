// Number conversions: golden texts under a ',' decimal locale, parsing and its errors.
#include <cmath>
#include <limits>

#include "rt_locale.h"
#include "vcl/Math.h"
#include "vcl/SysUtils.h"

using namespace vcl;

namespace {

// Tests on this fixture are skipped where no ',' locale is installed. The plain TEST cases in this
// program run anywhere.
class RtGolden : public vcltest::CommaLocaleTest {};

struct FloatCase {
  double value;
  const char* text;
};

// At most 15 significant digits, with trailing zeros dropped. Up to 15 integer digits are written
// out, so 999999999999999 stays plain while 1E15, with 16, turns to an exponent. On the small side
// 0.00001 is still plain and 1E-7 is not. Negative zero loses its sign.
TEST_F(RtGolden, FloatToStr) {
  const double inf = std::numeric_limits<double>::infinity();
  const FloatCase cases[] = {
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {1E15, "1E15"},
      {999999999999999.0, "999999999999999"},
      {1E16, "1E16"},
      {1E20, "1E20"},
      {1E-5, "0.00001"},
      {1.5E-5, "0.000015"},
      {1E-7, "1E-7"},
      {-1.25E-7, "-1.25E-7"},
      {-0.0, "0"},
      {0.0, "0"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {1.0 / 0.3, "3.33333333333333"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {inf, "INF"},
      {-inf, "-INF"},
      {1.7976931348623157e308, "1.79769313486232E308"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
}

TEST_F(RtGolden, FormatFloat) {
  // A copy, so setting the separator here leaves the defaults used by the other calls alone.
  TFormatSettings grouped = FormatSettings();
  grouped.ThousandSeparator = ',';
  // Exact ties round away from zero: 2.5 gives 3 and 0.125 gives 0.13. '0' forces a digit and '#'
  // drops it when it is not needed, hence ".5" from "#.##". Sections split by ';' serve positive,
  // negative and zero values, and the negative one gets no automatic minus: -1.5 gives "(1.50)".
  struct Case {
    const char* fmt;
    double value;
    const char* text;
  } cases[] = {
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0", 3.5, "4"},
      {"0.00", 0.125, "0.13"},
      {"0.00", 1.005, "1.00"},  // 1.005 is 1.00499999... in binary
      {"#,##0.###", 1234.5, "1234.5"},
      {"0.000", 12.0, "12.000"},
      {"0.###", 12.0, "12"},
      {"#.##", 0.5, ".5"},
      {"00000.000", 1.5, "00001.500"},
      {"0.000000", -0.0000001, "0.000000"},  // rounds to zero: no sign
      {"0.0", -0.04, "0.0"},                 // rounds to zero: no sign
      {"0.00;(0.00)", -1.5, "(1.50)"},
      {"0.00;(0.00);\"zero\"", 0.0, "zero"},
      {"\"v=\"0.0", 3.25, "v=3.3"},
      {"0.00E+00", 1234.5, "1.23E+03"},
      {"0.00E-00", 0.00012345, "1.23E-04"},
      {"0.0E+0", 0.0, "0.0E+0"},
      {"0", 1e17, "100000000000000000"},
      {"0", 1e20, "1E20"},  // beyond 18 integer digits: general format
      {"", 0.1, "0.1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloat(c.fmt, c.value), c.text) << c.fmt << " " << c.value;
  EXPECT_EQ(FormatFloat("#,##0.###", 1234567.5, grouped), "1,234,567.5");
  // Rounding comes before grouping: 999.6 first becomes 1000, and the new fourth digit then needs
  // a separator.
  EXPECT_EQ(FormatFloat("#,##0", 999.6, grouped), "1,000");
  EXPECT_EQ(FormatFloat("#,##0", -1234.0, grouped), "-1,234");
  // No separator character means no byte at all, never a NUL.
  String s = FormatFloat("#,##0", 1234567.0);
  EXPECT_EQ(s, "1234567");
  EXPECT_EQ(s.find('\0'), String::npos);
}

TEST_F(RtGolden, FloatToStrF) {
  // In ffExponent the third argument counts all significant digits and the fourth is the least
  // number of exponent digits: 15 and 3 give one digit, 14 decimals and "E+003".
  EXPECT_EQ(FloatToStrF(1234.5, ffExponent, 15, 3), "1.23450000000000E+003");
  EXPECT_EQ(FloatToStrF(-0.000123, ffExponent, 4, 2), "-1.230E-04");
  EXPECT_EQ(FloatToStrF(2.5, ffFixed, 15, 0), "3");
  EXPECT_EQ(FloatToStrF(1.005, ffFixed, 15, 2), "1.00");
  EXPECT_EQ(FloatToStrF(1.0 / 3, ffGeneral, 7, 0), "0.3333333");
  // Eight integer digits do not fit a precision of 7, so ffGeneral switches to an exponent and
  // rounds 1.2345678 to 1.234568.
  EXPECT_EQ(FloatToStrF(12345678.0, ffGeneral, 7, 0), "1.234568E7");
  // ffFixed keeps the minus of a value that rounds to zero, unlike FormatFloat, which drops it. A
  // true zero has no sign.
  EXPECT_EQ(FloatToStrF(-0.001, ffFixed, 15, 2), "-0.00");
  EXPECT_EQ(FloatToStrF(0.0, ffFixed, 15, 2), "0.00");
  TFormatSettings fs = FormatSettings();
  fs.ThousandSeparator = '.';
  fs.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStrF(1234567.891, ffNumber, 18, 2, fs), "1.234.567,89");
  EXPECT_EQ(FloatToStr(0.5, fs), "0,5");
}

// Round sends ties to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. This differs from the
// text conversions above, where 2.5 gives "3".
TEST_F(RtGolden, Rounding) {
  struct Case {
    double x;
    int64_t r;
  } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2},     {-3.5, -4},
               {0.5, 0}, {1.5, 2}, {2.4999999, 2}, {-0.6, -1}};
  for (const auto& c : cases) EXPECT_EQ(Round(c.x), c.r) << c.x;
  // Trunc cuts toward zero, and Frac is what is left over, with the sign of its argument: -2.75
  // leaves -0.75.
  EXPECT_EQ(Trunc(-2.7), -2);
  EXPECT_DOUBLE_EQ(Frac(-2.75), -0.75);
  EXPECT_EQ(Ceil(1.01), 2);
  EXPECT_EQ(Ceil(-1.5), -1);
  EXPECT_EQ(Floor(-1.5), -2);
  // NaN has no integer value; the result is pinned to the lowest int64_t.
  EXPECT_EQ(Round(std::numeric_limits<double>::quiet_NaN()), std::numeric_limits<int64_t>::min());
  // The second argument is a power of ten: 1234567 / 1000 is 1234.567, rounded to 1235 and scaled
  // back to 1235000.
  EXPECT_DOUBLE_EQ(RoundTo(1234567, 3), 1235000);
  EXPECT_DOUBLE_EQ(RoundTo(2.5, 0), 2);
  // 1.25 scaled by ten is the tie 12.5. RoundTo picks the even 12 and gives 1.2; SimpleRoundTo
  // goes up to 13 and gives 1.3.
  EXPECT_DOUBLE_EQ(RoundTo(1.25, -1), 1.2);
  EXPECT_DOUBLE_EQ(SimpleRoundTo(1.25, -1), 1.3);
}

TEST_F(RtGolden, Format) {
  EXPECT_EQ(Format("%x", {255}), "FF");
  EXPECT_EQ(Format("%e", {1234.5}), "1.23450000000000E+003");
  EXPECT_EQ(Format("%f", {1.0 / 3}), "0.33");
  EXPECT_EQ(Format("%.3f", {2.0005}), "2.001");  // 2.000500000000000078 rounds up
  EXPECT_EQ(Format("%.0f", {2.5}), "3");
  EXPECT_EQ(Format("%g", {0.1}), "0.1");
  EXPECT_EQ(Format("%d items, %s", {42, "ok"}), "42 items, ok");
  // For %d the precision is a least number of digits, filled with zeros and not counting the sign:
  // -7 with .3 gives "-007". The width is filled with blanks, on the right after '-'.
  EXPECT_EQ(Format("%5d|%-5d|%.3d", {7, 7, -7}), "    7|7    |-007");
  EXPECT_EQ(Format("%u", {-1}), "4294967295");
  // The width of the argument type decides the digits of a negative number: eight for int, sixteen
  // for int64_t below.
  EXPECT_EQ(Format("%x", {-1}), "FFFFFFFF");
  EXPECT_EQ(Format("%x", {int64_t{-1}}), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(Format("%.4x", {0xAB}), "00AB");
  // '*' takes the width from the argument list, so 4 is the width and 1 the value printed.
  EXPECT_EQ(Format("%*d", {4, 1}), "   1");
  EXPECT_EQ(Format("%1:s %0:s", {"a", "b"}), "b a");
  EXPECT_EQ(Format("%.2s", {"abcdef"}), "ab");
  EXPECT_EQ(Format("%s%%", {'c'}), "c%");
  EXPECT_EQ(Format("%n", {1234567.891}), "1234567.89");
  TFormatSettings fs = FormatSettings();
  fs.ThousandSeparator = ',';
  EXPECT_EQ(Format("%n", {1234567.891}, fs), "1,234,567.89");
  EXPECT_EQ(Format("%8.2f", {-3.14159}), "   -3.14");
}

// Arguments are not converted to fit the specifier: %d refuses 1.5 and %f refuses the integer 1.
// Too few arguments, an unknown letter and a lone '%' at the end raise the same exception.
TEST(RtFormatErrors, BadSpecifierOrArgumentRaises) {
  EXPECT_THROW(Format("%d", {1.5}), EConvertError);
  EXPECT_THROW(Format("%f", {1}), EConvertError);
  EXPECT_THROW(Format("%s", {3}), EConvertError);
  EXPECT_THROW(Format("%d %d", {3}), EConvertError);
  EXPECT_THROW(Format("%q", {3}), EConvertError);
  EXPECT_THROW(Format("abc %", {}), EConvertError);
}

TEST_F(RtGolden, IntegerTexts) {
  EXPECT_EQ(IntToStr(0), "0");
  // Written as a difference so that the expression stays an int; 2147483648 alone does not fit
  // one.
  EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(IntToStr(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The second argument is a least number of digits: 255 with 4 is padded to "00FF", but -1 with 2
  // is not cut.
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(IntToHex(int64_t{-1}, 2), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(uint8_t{0xAB}, 0), "AB");
  EXPECT_EQ(IntToHex(0, 0), "0");
}

// Hex text is taken as a 32-bit pattern, so $FFFFFFFF is -1 and $80000000 is the lowest int.
// Decimal text must fit the signed range. A sign may stand before a hex prefix: -$10 is -16.
TEST(RtStrToInt, AcceptedForms) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"12", 12},
               {"  -12", -12},
               {"+7", 7},
               {"$FFFFFFFF", -1},
               {"$1F", 31},
               {"0x1f", 31},
               {"0X1F", 31},
               {"x10", 16},
               {"2147483647", 2147483647},
               {"-2147483648", -2147483647 - 1},
               {"$80000000", -2147483647 - 1},
               {"-$10", -16}};
  for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
  // The same digits fit 64 bits without reaching the sign bit, so here the value is positive.
  EXPECT_EQ(StrToInt64("$FFFFFFFF"), 4294967295);
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToUInt("4294967295"), 4294967295u);
}

TEST(RtStrToInt, RejectedFormsRaiseOrGiveDefault) {
  // Leading blanks are accepted but trailing ones are not, so "12 " fails. "$100000000" needs 33
  // bits, and a prefix without digits is no number.
  for (const char* bad : {"", " ", "12 ", "1F", "2147483648", "-2147483649", "$100000000", "0x",
                          "$", "1.5", "--1", "12a", "\xff\x01"}) {
    EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
    EXPECT_EQ(StrToIntDef(bad, -77), -77) << bad;
    int32_t v = 5;
    EXPECT_FALSE(TryStrToInt(bad, v)) << bad;
    // A failed try leaves the output argument as it was.
    EXPECT_EQ(v, 5);
  }
  try {
    StrToInt("abc");
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'abc' is not a valid integer value");
  }
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
}

// StrToFloat allows blanks on both sides, unlike StrToInt. A value too small for a double becomes
// 0, but one too large, such as 1e400, is an error.
TEST_F(RtGolden, StrToFloat) {
  EXPECT_DOUBLE_EQ(StrToFloat("1.5"), 1.5);
  EXPECT_DOUBLE_EQ(StrToFloat("  -2.5E3 "), -2500);
  EXPECT_DOUBLE_EQ(StrToFloat(".5"), 0.5);
  EXPECT_DOUBLE_EQ(StrToFloat("5."), 5);
  EXPECT_DOUBLE_EQ(StrToFloat("1e-400"), 0);
  EXPECT_TRUE(std::isnan(StrToFloat("NAN")));
  EXPECT_EQ(StrToFloat("-INF"), -std::numeric_limits<double>::infinity());
  // Every FloatToStr text reads back to the same value at 15 digits.
  for (double v : {0.1, 1.0 / 3, 1E15, 1E-7, -123.456, 6.02214076e23})
    EXPECT_EQ(FloatToStr(StrToFloat(FloatToStr(v))), FloatToStr(v));
  for (const char* bad :
       {"", "1,5", "1.5.", "e5", "1e", "1e+", "abc", "1 2", "1e400", "0x10", "\x80"}) {
    EXPECT_THROW(StrToFloat(bad), EConvertError) << bad;
    EXPECT_EQ(StrToFloatDef(bad, 9.5), 9.5) << bad;
  }
  TFormatSettings comma = FormatSettings();
  comma.DecimalSeparator = ',';
  EXPECT_DOUBLE_EQ(StrToFloat("1,25", comma), 1.25);
  // The settings replace the decimal point; '.' is not accepted beside ','.
  EXPECT_THROW(StrToFloat("1.25", comma), EConvertError);
}

TEST(RtStrToBool, Forms) {
  EXPECT_TRUE(StrToBool("true"));
  EXPECT_TRUE(StrToBool("-1"));
  EXPECT_FALSE(StrToBool("0"));
  EXPECT_THROW(StrToBool("yes"), EConvertError);
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false, true), "False");
}

}  // namespace

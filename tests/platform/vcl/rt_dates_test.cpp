// Dates: encoding, FormatDateTime tokens, parsing with settings and the century window.
#include "rt_locale.h"
#include "vcl/DateUtils.h"
#include "vcl/SysUtils.h"
#include "win/clock.h"

using namespace vcl;

namespace {

// GoogleTest does not allow TEST and TEST_F in one suite, so the test that needs this fixture has
// a suite name of its own.
class RtDatesGolden : public vcltest::CommaLocaleTest {};

// A date is a count of days from 1899-12-30, which is day 0, and earlier dates are negative. The
// cases cover both ends of the range, year 1 and year 9999, and the leap day of 2000, a century
// year divisible by 400.
TEST(RtDates, EncodeDecodeRoundTrip) {
  struct Case {
    int y, m, d;
    double serial;
  } cases[] = {{1899, 12, 30, 0},   {1900, 1, 1, 2},    {2000, 2, 29, 36585},
               {1970, 1, 1, 25569}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
               {1899, 12, 29, -1}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    uint16_t y, m, d;
    DecodeDate(c.serial, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
  // Dates and times that do not exist are refused, not carried over: 2001 has no 29 February, and
  // hour 24 does not become the next day.
  EXPECT_THROW(EncodeDate(2001, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(2000, 13, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  uint16_t h, n, s, ms;
  DecodeTime(EncodeTime(13, 45, 30, 250), h, n, s, ms);
  // Packs the four parts into one number so that one comparison checks them all: 13, 45, 30 and
  // 250 give 134530250.
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 134530250);
  // A time that rounds up to midnight carries into the next day instead of showing 24:00.
  TDateTime late = EncodeDate(2020, 3, 1) - 1 + 0.99999999999;
  // The value lies less than a microsecond before midnight, so rounding to milliseconds reaches
  // the next day. The date has to be taken after that rounding, or it would still show 29
  // February.
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", late), "01/03/2020 00:00:00.000");
  // Negative dates keep the time as a positive fraction of their day.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", -1.25), "1899-12-29 06:00");
  // The two functions number the week differently: DayOfWeek starts with Sunday as 1, DayOfTheWeek
  // with Monday as 1, which makes Sunday 7.
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 6, 2)), 1);  // a Sunday
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2024, 6, 2)), 7);
}

// Month 3 and minute 7 differ, so each result shows which meaning an "m" got. Only the first "m"
// group after the hours is minutes: "hh:mm:mm" gives 07, then 03. An am/pm token switches the
// hours to the 12-hour clock even when it comes after them.
TEST_F(RtDatesGolden, FormatDateTimeTokens) {
  TDateTime dt = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
  struct Case {
    const char* fmt;
    const char* text;
  } cases[] = {
      {"hh:mm", "14:07"},      // m after h is minutes
      {"hh'h'mm", "14h07"},    // quoted text in between
      {"hh x mm", "14 x 03"},  // another letter in between: month
      {"hh:mm:mm", "14:07:03"},
      {"HH:MM:SS", "14:07:09"},  // tokens without regard to case
      {"dd/mm/yy", "05/03/24"},
      {"d/m/yyyy", "5/3/2024"},
      {"hh:nn:ss.zzz", "14:07:09.045"},
      {"h:n:s.z", "14:7:9.45"},
      {"ddd dddd", "Tue Tuesday"},
      {"mmm mmmm", "Mar March"},
      {"yyyy-mm-dd", "2024-03-05"},
      {"h:nn am/pm", "2:07 pm"},
      {"h:nn AM/PM", "2:07 PM"},
      {"h a/p", "2 p"},
      {"hh ampm", "02 PM"},
      {"\"at\" hh 'o''clock'", "at 14 oclock"},
      {"dd-mm-yy", "05-03-24"},
      {"c", "05/03/24 14:07"},
      {"ddddd t", "05/03/24 14:07"},
      {"", "05/03/24 14:07"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.fmt, dt), c.text) << c.fmt;
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2024, 3, 5)), "05/03/24");  // no time part at midnight
  // Hour 0 is shown as 12 on the 12-hour clock.
  EXPECT_EQ(FormatDateTime("hh:nn am/pm", EncodeTime(0, 5, 0, 0)), "12:05 am");
  // In a format, "/" and ":" stand for the separators of the settings and are not copied
  // literally, so "/" comes out as ":" and ":" as ".".
  TFormatSettings fs = FormatSettings();
  fs.DateSeparator = ':';
  fs.TimeSeparator = '.';
  EXPECT_EQ(FormatDateTime("DD/MM/YYYY hh:nn", dt, fs), "05:03:2024 14.07");
}

TEST(RtDates, ParseWithSettings) {
  TFormatSettings fs = FormatSettings();
  // Date and time now both use ":". The blank between them tells where the date ends.
  fs.DateSeparator = ':';
  fs.ShortDateFormat = "DD:MM:YYYY";
  EXPECT_DOUBLE_EQ(StrToDate("05:03:2024", fs), EncodeDate(2024, 3, 5));
  EXPECT_DOUBLE_EQ(StrToDateTime("05:03:2024 14:07:09", fs),
                   EncodeDateTime(2024, 3, 5, 14, 7, 9, 0));
  // The digits after the point are a decimal fraction of a second, so ".5" is 500 milliseconds,
  // not 5.
  EXPECT_DOUBLE_EQ(StrToDateTime("05/03/2024 14:07:09.5"),
                   EncodeDateTime(2024, 3, 5, 14, 7, 9, 500));
  EXPECT_DOUBLE_EQ(StrToTime("2:30 PM"), EncodeTime(14, 30, 0, 0));
  EXPECT_DOUBLE_EQ(StrToTime("12:00 am"), 0);
  TFormatSettings ymd = FormatSettings();
  ymd.ShortDateFormat = "yyyy/mm/dd";
  EXPECT_DOUBLE_EQ(StrToDate("2024/03/05", ymd), EncodeDate(2024, 3, 5));
  // Rejected are impossible days and hours, lone numbers, trailing characters, and an hour above
  // 12 with a PM marker.
  for (const char* bad :
       {"", "31/02/2024", "5", "05/03/2024 25:00", "05/03/2024x", "aa/bb/cc", "14", "13:00 PM"}) {
    // The preset 42 shows that a failed parse leaves the caller's value untouched.
    TDateTime v = 42;
    EXPECT_FALSE(TryStrToDateTime(bad, v)) << bad;
    EXPECT_EQ(v, 42);
  }
  // Day and month only: the current year.
  EXPECT_DOUBLE_EQ(StrToDate("1/2"), EncodeDate(YearOf(Now()), 2, 1));
}

TEST(RtDates, TwoDigitYearWindow) {
  // Expected years are worked out from the current year, so the test does not age. In 2024, a
  // window of 50 covers 1974 to 2073.
  int cy = YearOf(Now());
  TFormatSettings fs = FormatSettings();
  fs.TwoDigitYearCenturyWindow = 50;
  // The year goes into the century that keeps it within 50 years before now.
  int yy = (cy + 10) % 100;
  uint16_t y, m, d;
  // IntToStr drops a leading zero, so it is put back: the number of digits decides whether the
  // window applies. In 2024, "34" becomes 2034.
  DecodeDate(StrToDate("01/01/" + (yy < 10 ? "0" + IntToStr(yy) : IntToStr(yy)), fs), y, m, d);
  EXPECT_EQ(y, cy + 10);
  // Sixty years back falls outside the window, so the year moves on a century: in 2024, "64" is
  // not 1964 but 2064, which is 40 years ahead.
  int old = (cy - 60 + 1000) % 100;
  DecodeDate(StrToDate("01/01/" + (old < 10 ? "0" + IntToStr(old) : IntToStr(old)), fs), y, m, d);
  EXPECT_EQ(y, cy + 40);
  // A window of 0 turns the sliding off and takes the current century: 2024 / 100 * 100 + 5 is
  // 2005.
  fs.TwoDigitYearCenturyWindow = 0;
  DecodeDate(StrToDate("01/01/05", fs), y, m, d);
  EXPECT_EQ(y, cy / 100 * 100 + 5);
  DecodeDate(StrToDate("01/01/0005", fs), y, m, d);  // four digits: taken as written
  EXPECT_EQ(y, 5);
}

TEST(RtDates, NowFollowsTheWallClock) {
  int64_t before = win::GetLocalTimeMs();
  TDateTime now = Now();
  int64_t after = win::GetLocalTimeMs();
  // Turns days into milliseconds since 1970, still in local time, and rounds to the nearest. The
  // clock readings on both sides bracket the value, with 1 ms of slack for rounding.
  int64_t ms = static_cast<int64_t>((now - UnixDateDelta) * MSecsPerDay + 0.5);
  EXPECT_GE(ms, before - 1);
  EXPECT_LE(ms, after + 1);
  EXPECT_EQ(Date(), static_cast<double>(static_cast<int64_t>(now)));
}

TEST(RtDates, IncrementsAndSpans) {
  TDateTime t = EncodeDateTime(2024, 12, 31, 23, 59, 59, 999);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", IncMilliSecond(t)),
            "2025-01-01 00:00:00.000");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", IncSecond(t, 3600 * 24)), "2025-01-01 23:59:59");
  // A day the target month lacks becomes its last day: 31 January goes to 29 February, and 29
  // February to the 28th a year later.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", IncMonth(EncodeDate(2024, 1, 31))), "2024-02-29");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", IncYear(EncodeDate(2024, 2, 29))), "2025-02-28");
  // Many small steps do not drift.
  TDateTime s = EncodeDate(2024, 1, 1);
  // One second is not an exact binary fraction of a day. Errors adding up over 86400 steps would
  // show in the milliseconds.
  for (int i = 0; i < 86400; ++i) s = IncSecond(s);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", s), "2024-01-02 00:00:00.000");
  TDateTime a = EncodeDateTime(2024, 1, 1, 0, 0, 0, 0),
            b = EncodeDateTime(2024, 1, 1, 0, 1, 30, 500);
  // The spans ignore the order of their arguments and count only whole units: 90.5 seconds give 90
  // seconds and 1 minute.
  EXPECT_EQ(SecondsBetween(a, b), 90);
  EXPECT_EQ(SecondsBetween(b, a), 90);
  EXPECT_EQ(MilliSecondsBetween(a, b), 90500);
  EXPECT_EQ(MinutesBetween(a, b), 1);
  EXPECT_EQ(DateTimeToUnix(EncodeDate(1970, 1, 2)), 86400);
  EXPECT_DOUBLE_EQ(UnixToDateTime(86400), EncodeDate(1970, 1, 2));
  // The packed file date has a resolution of two seconds, so the even 10 seconds survive the round
  // trip exactly.
  EXPECT_EQ(FileDateToDateTime(DateTimeToFileDate(EncodeDateTime(2024, 5, 6, 7, 8, 10, 0))),
            EncodeDateTime(2024, 5, 6, 7, 8, 10, 0));
}

}  // namespace

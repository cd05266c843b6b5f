// Dates and times: encoding, decoding, FormatDateTime and the date parsers.
#include <cmath>

#include "vcl/DateUtils.h"
#include "vcl/SysUtils.h"
#include "win/clock.h"

namespace vcl {

namespace {

// Day count since 0001-01-01 (day 1) and milliseconds of the day, with a time that rounds up
// to a whole day carried into the date.
struct TimeStamp {
  // Day number on the same scale that DaysToDate reads, so the two can be chained without an
  // offset.
  int64_t date;  // days, DateDelta = 1899-12-30
  int64_t ms;
};

// Splits a TDateTime into whole days and milliseconds. The integer part counts days from
// 1899-12-30 and the fraction is the time of day by magnitude, even for negative values: -1.25 is
// 06:00 on 1899-12-29, because trunc gives -1 and the fraction's size gives 21600000 ms. The
// caller must pass a finite value of moderate size, since the cast to int64_t is undefined
// otherwise.
TimeStamp ToTimeStamp(TDateTime dt) {
  TimeStamp ts;
  double t = std::trunc(dt);
  ts.date = static_cast<int64_t>(t) + DateDelta;
  // Rounding to the nearest millisecond hides the binary error of the fraction; cutting it off
  // could show a time one millisecond early.
  ts.ms = static_cast<int64_t>(std::llround(std::fabs(dt - t) * MSecsPerDay));
  // Rounding can give exactly 86400000, which is no valid time of day. For 1.9999999999 the
  // milliseconds become 0 and the date moves on by one day.
  if (ts.ms >= static_cast<int64_t>(MSecsPerDay)) {
    ts.ms -= static_cast<int64_t>(MSecsPerDay);
    ts.date += dt < 0 ? -1 : 1;
  }
  return ts;
}

constexpr int kDaysInMonth[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                     {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Days since 0001-01-01 (1-based) to year, month, day; false outside years 1..9999.
bool DaysToDate(int64_t days, int& y, int& m, int& d) {
  // 3652059 is the day number of 9999-12-31. On false, y, m and d stay as they were, so the caller
  // has to set its own fallback.
  if (days <= 0 || days > 3652059) return false;
  // A zero-based count makes the divisions below land on cycle starts. Day 730120 gives t =
  // 730119: four 400-year cycles, three centuries, 24 four-year groups and three single years add
  // up to year 2000 with t = 0, which is January 1.
  int64_t t = days - 1;
  int64_t year = 1;
  const int64_t d400 = 146097, d100 = 36524, d4 = 1461;
  year += (t / d400) * 400;
  t %= d400;
  int64_t n100 = t / d100;
  // A 400-year cycle is one day longer than four centuries of 36524 days, so its last day (t =
  // 146096) divides to 4. Capping at 3 keeps that December 31 in the cycle's last year.
  if (n100 == 4) n100 = 3;
  year += n100 * 100;
  t -= n100 * d100;
  year += (t / d4) * 4;
  t %= d4;
  int64_t n1 = t / 365;
  // The same cap for the leap day of a four-year group: t = 1460 divides to 4 but still belongs to
  // the fourth year.
  if (n1 == 4) n1 = 3;
  year += n1;
  t -= n1 * 365;
  y = static_cast<int>(year);
  int leap = IsLeapYear(y) ? 1 : 0;
  int month = 0;
  // t is now the zero-based day within the year. It is below the year's length, so the loop stops
  // before the month index can pass December.
  while (t >= kDaysInMonth[leap][month]) {
    t -= kDaysInMonth[leap][month];
    ++month;
  }
  m = month + 1;
  d = static_cast<int>(t) + 1;
  return true;
}

int64_t CurrentYear() { return YearOf(Now()); }

}  // namespace

TDateTime Now() {
  int64_t ms = win::GetLocalTimeMs();
  // Whole milliseconds, split so that the day count is exact.
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  // The division above rounds toward minus infinity, so rem stays within 0..86399999 before 1970
  // too: ms = -1 gives day -1 and rem 86399999.
  int64_t rem = ms - days * 86400000;
  return static_cast<double>(days + UnixDateDelta) + static_cast<double>(rem) / MSecsPerDay;
}

// Date and Time each read the clock again, so a pair of calls around midnight can join one day's
// date to the next day's time. Take Now once and split it when both parts are needed.
TDateTime Date() { return std::floor(Now()); }

TDateTime Time() { return Frac(Now()); }

bool IsLeapYear(int Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

// A month outside 1..12 yields 0 rather than an error, which lets IncMonth pass on a bad month and
// leave the refusal to TryEncodeDate.
int DaysInAMonth(int Year, int Month) {
  if (Month < 1 || Month > 12) return 0;
  return kDaysInMonth[IsLeapYear(Year) ? 1 : 0][Month - 1];
}

// Accepts years 1..9999 and real calendar days only. Date is written only on success.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 ||
      Day > DaysInAMonth(Year, Month))
    return false;
  int64_t days = Day;
  for (int m = 1; m < Month; ++m) days += DaysInAMonth(Year, m);
  int64_t y = Year - 1;
  // Adds the days of all full years before Year, with one leap day per four years, less the
  // centuries, plus every fourth century. For 2000-01-01, y = 1999 gives 729635 + 499 - 19 + 4 =
  // 730119, and with Day = 1 the day number is 730120, or 36526 after DateDelta is taken off.
  days += y * 365 + y / 4 - y / 100 + y / 400;
  Date = static_cast<double>(days - DateDelta);
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime d;
  if (!TryEncodeDate(Year, Month, Day, d)) throw EConvertError("Invalid argument to date encode");
  return d;
}

// The result lies in [0, 1): 06:00 is 21600000 / 86400000 = 0.25. Hour 24 and second 60 are
// refused, and Time is left alone on failure.
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Time) {
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999)
    return false;
  Time =
      (static_cast<double>(Hour) * 3600000.0 + Min * 60000.0 + Sec * 1000.0 + MSec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  TDateTime t;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, t))
    throw EConvertError("Invalid argument to time encode");
  return t;
}

// Reports a value it cannot express as year, month and day 0 instead of throwing, so callers that
// index by month must check for 0.
void DecodeDate(TDateTime Date, uint16_t& Year, uint16_t& Month, uint16_t& Day) {
  int y = 0, m = 0, d = 0;
  // The finite and size tests must come first, as they keep the integer conversion in ToTimeStamp
  // within range. They let NaN and infinities end up as zeros.
  if (!std::isfinite(Date) || std::fabs(Date) > 1e7 || !DaysToDate(ToTimeStamp(Date).date, y, m, d))
    y = m = d = 0;
  Year = static_cast<uint16_t>(y);
  Month = static_cast<uint16_t>(m);
  Day = static_cast<uint16_t>(d);
}

// Uses the same rounding as DecodeDate, so the two agree on a value just short of midnight: one
// shows the next day and the other shows 00:00:00.000. Values that are not finite or are too large
// decode as midnight.
void DecodeTime(TDateTime Time, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec) {
  int64_t ms = std::isfinite(Time) && std::fabs(Time) <= 1e7 ? ToTimeStamp(Time).ms : 0;
  Hour = static_cast<uint16_t>(ms / 3600000);
  Min = static_cast<uint16_t>(ms / 60000 % 60);
  Sec = static_cast<uint16_t>(ms / 1000 % 60);
  MSec = static_cast<uint16_t>(ms % 1000);
}

// Returns 1 for Sunday through 7 for Saturday. Day number 1 is a Monday, so d % 7 is 0 on Sundays;
// 2000-01-01 has number 730120, remainder 6, result 7.
int DayOfWeek(TDateTime Date) {
  int64_t d = ToTimeStamp(Date).date;
  // The second remainder keeps the result in 1..7 for day numbers below zero, where % gives a
  // negative value.
  return static_cast<int>(((d % 7) + 7) % 7) + 1;
}

TDateTime IncMonth(TDateTime Date, int NumberOfMonths) {
  uint16_t y, m, d;
  DecodeDate(Date, y, m, d);
  // Counting months from zero lets one division handle year changes in both directions. 2023-01-31
  // plus one month gives 2023 * 12 + 0 + 1 = 24277, which splits into year 2023 and month 2.
  int64_t total = static_cast<int64_t>(y) * 12 + (m - 1) + NumberOfMonths;
  int ny = static_cast<int>(total / 12), nm = static_cast<int>(total % 12) + 1;
  // The day is cut to the length of the target month, so January 31 becomes February 28 or 29.
  // Going back a month therefore need not restore the original date.
  int nd = std::min<int>(d, DaysInAMonth(ny, nm));
  TDateTime r;
  if (!TryEncodeDate(ny, nm, nd, r)) throw EConvertError("Invalid argument to date encode");
  double f = Date - std::trunc(Date);
  // The time of day is put back by magnitude: on days before 1899-12-30 it has to be subtracted,
  // as a negative value's fraction counts away from zero.
  return r >= 0 ? r + std::fabs(f) : r - std::fabs(f);
}

// ============================================================ FormatDateTime

namespace {

// Pads with zeros up to digits but does not shorten a longer number.
void AppendNumber(String& out, int64_t v, int digits) {
  String s = IntToStr(v);
  for (int i = static_cast<int>(s.size()); i < digits; ++i) out.push_back('0');
  out += s;
}

// Requires i <= s.size(); a larger i would wrap the unsigned subtraction and defeat the length
// test.
bool StartsNoCase(std::string_view s, size_t i, std::string_view what) {
  return s.size() - i >= what.size() && SameText(s.substr(i, what.size()), what);
}

// Walks the format once and appends to out. Tokens that stand for a whole configured format call
// this method again with that format, and each such call works out its own 12-hour flag and its
// own last letter.
void FormatInto(String& out, std::string_view f, TDateTime dt, const TFormatSettings& FS,
                int depth) {
  // Stops configured formats that refer to themselves, such as a ShortDateFormat containing "c".
  // The outer format is depth 0, and two levels of nesting are expanded.
  if (depth > 2) return;
  uint16_t y, mo, d, h, mi, se, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, se, ms);
  // A format with an AM/PM token shows 12-hour clock times.
  bool twelve = false;
  {
    // Quoted text is stepped over, so an "am/pm" inside quotes does not switch the clock. The
    // whole format is scanned ahead because the hour token usually comes before the marker.
    char q = 0;
    for (size_t i = 0; i < f.size(); ++i) {
      char c = f[i];
      if (q) {
        if (c == q) q = 0;
      } else if (c == '"' || c == '\'') {
        q = c;
      } else if (StartsNoCase(f, i, "am/pm") || StartsNoCase(f, i, "a/p") ||
                 StartsNoCase(f, i, "ampm")) {
        twelve = true;
      }
    }
  }
  char last = 0;  // last token letter, for "m after h means minutes"
  size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    char u = UpCase(c);
    auto run = [&](char letter) {
      size_t n = 0;
      while (i + n < f.size() && UpCase(f[i + n]) == letter) ++n;
      return static_cast<int>(n);
    };
    // Every letter is remembered, so "m" means minutes only straight after an hour token.
    bool minutes = false;
    // Separators and quoted text leave last unchanged, so in "h:mm" the m still follows the hour
    // and prints minutes. In "yyyy-mm" it follows Y and prints the month.
    if (u >= 'A' && u <= 'Z') {
      minutes = u == 'M' && last == 'H';
      last = u;
    }
    if (c == '"' || c == '\'') {
      // Quoted text is copied as it stands, without its quotes; when the closing quote is absent,
      // the rest of the format is taken as text.
      size_t e = f.find(c, i + 1);
      if (e == std::string_view::npos) e = f.size();
      out.append(f.substr(i + 1, e - i - 1));
      i = e < f.size() ? e + 1 : e;
      continue;
    }
    switch (u) {
      case 'Y': {
        int n = run('Y');
        // One or two letters give a two-digit year, so 2005 prints as "05"; three or more give
        // four digits, padded for years below 1000.
        if (n <= 2)
          AppendNumber(out, y % 100, 2);
        else
          AppendNumber(out, y, 4);
        i += static_cast<size_t>(n);
        break;
      }
      case 'M': {
        int n = run('M');
        // Only one or two letters can mean minutes; "mmm" after an hour is still a month name.
        if (minutes && n <= 2) {
          AppendNumber(out, mi, n == 2 ? 2 : 1);
        } else if (n <= 2) {
          AppendNumber(out, mo, n == 2 ? 2 : 1);
        } else if (n == 3) {
          // The month is 0 when the date could not be decoded, and the test prevents an index of
          // -1.
          if (mo >= 1) out += FS.ShortMonthNames[mo - 1];
        } else {
          if (mo >= 1) out += FS.LongMonthNames[mo - 1];
        }
        i += static_cast<size_t>(n);
        break;
      }
      case 'D': {
        int n = run('D');
        // Day name arrays are indexed from 0 for Sunday, while DayOfWeek starts at 1.
        int dow = DayOfWeek(dt) - 1;
        if (n <= 2)
          AppendNumber(out, d, n);
        else if (n == 3)
          out += FS.ShortDayNames[dow];
        else if (n == 4)
          out += FS.LongDayNames[dow];
        else if (n == 5)
          FormatInto(out, FS.ShortDateFormat, dt, FS, depth + 1);
        else
          FormatInto(out, FS.LongDateFormat, dt, FS, depth + 1);
        i += static_cast<size_t>(n);
        break;
      }
      case 'H': {
        int n = run('H');
        int hh = h;
        if (twelve) {
          // On the 12-hour clock both hour 0 and hour 12 print as 12, and 13 prints as 1.
          hh = h % 12;
          if (hh == 0) hh = 12;
        }
        AppendNumber(out, hh, n >= 2 ? 2 : 1);
        i += static_cast<size_t>(n);
        break;
      }
      case 'N': {
        int n = run('N');
        AppendNumber(out, mi, n >= 2 ? 2 : 1);
        i += static_cast<size_t>(n);
        break;
      }
      case 'S': {
        int n = run('S');
        AppendNumber(out, se, n >= 2 ? 2 : 1);
        i += static_cast<size_t>(n);
        break;
      }
      case 'Z': {
        int n = run('Z');
        // One or two letters print the milliseconds unpadded; three pad them, so 7 becomes "007".
        AppendNumber(out, ms, n >= 3 ? 3 : 1);
        i += static_cast<size_t>(n);
        break;
      }
      case 'T': {
        int n = run('T');
        FormatInto(out, n >= 2 ? FS.LongTimeFormat : FS.ShortTimeFormat, dt, FS, depth + 1);
        i += static_cast<size_t>(n);
        break;
      }
      case 'C': {
        i += static_cast<size_t>(run('C'));
        FormatInto(out, FS.ShortDateFormat, dt, FS, depth + 1);
        // A value at exactly midnight shows the date alone. The test uses the decoded parts, so a
        // fraction that rounds to zero milliseconds also counts as midnight.
        if (h != 0 || mi != 0 || se != 0 || ms != 0) {
          out.push_back(' ');
          FormatInto(out, FS.LongTimeFormat, dt, FS, depth + 1);
        }
        break;
      }
      case 'A': {
        bool pm = h >= 12;
        if (StartsNoCase(f, i, "am/pm")) {
          String t = pm ? "pm" : "am";
          // Case follows the format's first letter.
          if (f[i] == 'A') t = UpperCase(t);
          out += t;
          i += 5;
        } else if (StartsNoCase(f, i, "a/p")) {
          char t = pm ? 'p' : 'a';
          out.push_back(f[i] == 'A' ? UpCase(t) : t);
          i += 3;
        } else if (StartsNoCase(f, i, "ampm")) {
          // This spelling takes its text from the settings, unlike the two slash forms, whose
          // letters are fixed. An "a" that starts none of the three is copied as text.
          out += pm ? FS.TimePMString : FS.TimeAMString;
          i += 4;
        } else {
          out.push_back(c);
          ++i;
        }
        break;
      }
      case '/':
        // A separator of 0 means none is configured, and the slash then prints nothing.
        if (FS.DateSeparator != 0) out.push_back(FS.DateSeparator);
        ++i;
        break;
      case ':':
        if (FS.TimeSeparator != 0) out.push_back(FS.TimeSeparator);
        ++i;
        break;
      default:
        out.push_back(c);
        ++i;
        break;
    }
  }
}

}  // namespace

String FormatDateTime(std::string_view Format, TDateTime DateTime, const TFormatSettings& FS) {
  String out;
  // An empty format behaves like "c".
  FormatInto(out, Format.empty() ? std::string_view("c") : Format, DateTime, FS, 0);
  return out;
}

String FormatDateTime(std::string_view Format, TDateTime DateTime) {
  return FormatDateTime(Format, DateTime, FormatSettings());
}

String DateToStr(TDateTime Date, const TFormatSettings& FS) {
  // "ddddd" expands to ShortDateFormat, the same format whose letter order ScanDate follows when
  // it reads dates back.
  return FormatDateTime("ddddd", Date, FS);
}
String DateToStr(TDateTime Date) { return DateToStr(Date, FormatSettings()); }
String TimeToStr(TDateTime Time, const TFormatSettings& FS) {
  return FormatDateTime("tt", Time, FS);
}
String TimeToStr(TDateTime Time) { return TimeToStr(Time, FormatSettings()); }
String DateTimeToStr(TDateTime DateTime, const TFormatSettings& FS) {
  return FormatDateTime("c", DateTime, FS);
}
String DateTimeToStr(TDateTime DateTime) { return DateTimeToStr(DateTime, FormatSettings()); }

// ============================================================ parsing

namespace {

// A cursor over the input, shared by the date and time parsers so that ScanTime goes on where
// ScanDate stopped. It holds a view, so the text must outlive it. Blanks means spaces only; a tab
// ends the match.
struct Scanner {
  std::string_view s;
  size_t i = 0;
  void SkipBlanks() {
    while (i < s.size() && s[i] == ' ') ++i;
  }
  // Reads an unsigned number. digits counts leading zeros as well, which lets ScanDate tell the
  // year "05" from "0005".
  bool Number(int& v, int& digits) {
    SkipBlanks();
    v = 0;
    digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // v stops growing once it reaches 100000, so a long run of digits cannot overflow int. The
      // remaining digits are still consumed and counted: "1234567" gives 123456 with digits 7.
      if (v < 100000) v = v * 10 + (s[i] - '0');
      ++i;
      ++digits;
    }
    return digits > 0;
  }
  // A separator of 0 matches nothing. Leading blanks are consumed even when the character does not
  // match.
  bool Char(char c) {
    SkipBlanks();
    if (c != 0 && i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool AtEnd() {
    SkipBlanks();
    return i >= s.size();
  }
};

enum class DateOrder { DMY, MDY, YMD };

// The first d, m or y in the format decides the order: "yyyy-mm-dd" gives YMD. A format with none
// of them falls back to DMY.
DateOrder OrderOf(std::string_view fmt) {
  for (char c : fmt) {
    char u = UpCase(c);
    if (u == 'D') return DateOrder::DMY;
    if (u == 'M') return DateOrder::MDY;
    if (u == 'Y') return DateOrder::YMD;
  }
  return DateOrder::DMY;
}

// Reads two or three numbers in the order of ShortDateFormat and leaves the cursor behind them.
// Ranges are not checked here; TryEncodeDate refuses impossible days.
bool ScanDate(Scanner& sc, TDateTime& out, const TFormatSettings& FS) {
  int n1, n2, n3 = 0, d1, d2, d3 = 0;
  if (!sc.Number(n1, d1)) return false;
  if (!sc.Char(FS.DateSeparator)) return false;
  if (!sc.Number(n2, d2)) return false;
  bool three = false;
  size_t save = sc.i;
  if (sc.Char(FS.DateSeparator)) {
    if (sc.Number(n3, d3))
      three = true;
    else
      sc.i = save;
  }
  int y, m, d, yDigits;
  DateOrder order = OrderOf(FS.ShortDateFormat);
  if (!three) {
    y = static_cast<int>(CurrentYear());
    // A year taken from the clock is complete, and marking it as four digits keeps the century
    // step below from changing it.
    yDigits = 4;
    if (order == DateOrder::MDY) {
      m = n1;
      d = n2;
    } else if (order == DateOrder::DMY) {
      d = n1;
      m = n2;
    } else {
      m = n1;
      d = n2;
    }
  } else if (order == DateOrder::DMY) {
    d = n1, m = n2, y = n3, yDigits = d3;
  } else if (order == DateOrder::MDY) {
    m = n1, d = n2, y = n3, yDigits = d3;
  } else {
    y = n1, m = n2, d = n3, yDigits = d1;
  }
  if (yDigits <= 2 && y <= 99) {
    int64_t cy = CurrentYear();
    // The window sets the earliest year a short year can mean. With current year 2020 and window
    // 50 that is 1970: "70" becomes 1970, while "69" first becomes 1969, falls below it and moves
    // to 2069. With window 0 the year joins the current century.
    int64_t century = cy - FS.TwoDigitYearCenturyWindow;
    y += static_cast<int>(century / 100 * 100);
    if (FS.TwoDigitYearCenturyWindow > 0 && y < century) y += 100;
  }
  return TryEncodeDate(y, m, d, out);
}

// Reads hours with optional minutes, seconds and fraction, then an optional AM or PM word. Each
// part is accepted only after the one before it, and a separator must be followed by a number.
bool ScanTime(Scanner& sc, TDateTime& out, const TFormatSettings& FS) {
  int h, m = 0, s = 0, ms = 0, dg;
  if (!sc.Number(h, dg)) return false;
  bool hasMinutes = false;
  if (sc.Char(FS.TimeSeparator)) {
    if (!sc.Number(m, dg)) return false;
    hasMinutes = true;
    if (sc.Char(FS.TimeSeparator)) {
      if (!sc.Number(s, dg)) return false;
      if (sc.Char(FS.DecimalSeparator)) {
        if (!sc.Number(ms, dg)) return false;
        // Fraction digits as milliseconds: ".5" is 500 ms, more than 3 digits are cut.
        while (dg < 3) {
          ms *= 10;
          ++dg;
        }
        while (dg > 3) {
          ms /= 10;
          --dg;
        }
      }
    }
  }
  sc.SkipBlanks();
  int ampm = 0;  // 1 am, 2 pm
  auto tryWord = [&](std::string_view w, int kind) {
    if (!w.empty() && StartsNoCase(sc.s, sc.i, w)) {
      sc.i += w.size();
      ampm = kind;
      return true;
    }
    return false;
  };
  // Evaluated for its side effects: the first word that matches moves the cursor and ends the
  // chain. The configured words come before the plain English ones.
  tryWord(FS.TimeAMString, 1) || tryWord(FS.TimePMString, 2) || tryWord("AM", 1) ||
      tryWord("PM", 2);
  // A lone number is a time only with a marker: "5 pm" is accepted and "5" is not.
  if (!hasMinutes && ampm == 0) return false;
  if (ampm != 0) {
    if (h < 1 || h > 12) return false;
    // 12 AM is hour 0 and 12 PM stays 12, while 1 to 11 PM gain twelve hours.
    if (ampm == 1 && h == 12) h = 0;
    if (ampm == 2 && h < 12) h += 12;
  }
  return TryEncodeTime(h, m, s, ms, out);
}

}  // namespace

// The whole text has to be used up apart from trailing blanks. Value changes only on success,
// which is why the result goes through a local.
bool TryStrToDate(std::string_view S, TDateTime& Value, const TFormatSettings& FS) {
  Scanner sc{S};
  TDateTime d;
  if (!ScanDate(sc, d, FS) || !sc.AtEnd()) return false;
  Value = d;
  return true;
}

bool TryStrToTime(std::string_view S, TDateTime& Value, const TFormatSettings& FS) {
  Scanner sc{S};
  TDateTime t;
  if (!ScanTime(sc, t, FS) || !sc.AtEnd()) return false;
  Value = t;
  return true;
}

// Accepts a date, a date followed by a time, or a time alone, which yields just the day fraction.
// Once a date has been read, a bad remainder fails at once and the text is not tried again as a
// time.
bool TryStrToDateTime(std::string_view S, TDateTime& Value, const TFormatSettings& FS) {
  Scanner sc{S};
  TDateTime d = 0, t = 0;
  if (ScanDate(sc, d, FS)) {
    if (sc.AtEnd()) {
      Value = d;
      return true;
    }
    if (!ScanTime(sc, t, FS) || !sc.AtEnd()) return false;
    // Before 1899-12-30 the time is subtracted, matching the way ToTimeStamp takes the fraction by
    // magnitude.
    Value = d >= 0 ? d + t : d - t;
    return true;
  }
  return TryStrToTime(S, Value, FS);
}

bool TryStrToDate(std::string_view S, TDateTime& Value) {
  return TryStrToDate(S, Value, FormatSettings());
}
bool TryStrToTime(std::string_view S, TDateTime& Value) {
  return TryStrToTime(S, Value, FormatSettings());
}
bool TryStrToDateTime(std::string_view S, TDateTime& Value) {
  return TryStrToDateTime(S, Value, FormatSettings());
}

TDateTime StrToDate(std::string_view S, const TFormatSettings& FS) {
  TDateTime v;
  if (!TryStrToDate(S, v, FS)) throw EConvertError("'" + String(S) + "' is not a valid date");
  return v;
}
TDateTime StrToTime(std::string_view S, const TFormatSettings& FS) {
  TDateTime v;
  if (!TryStrToTime(S, v, FS)) throw EConvertError("'" + String(S) + "' is not a valid time");
  return v;
}
TDateTime StrToDateTime(std::string_view S, const TFormatSettings& FS) {
  TDateTime v;
  if (!TryStrToDateTime(S, v, FS))
    throw EConvertError("'" + String(S) + "' is not a valid date and time");
  return v;
}
TDateTime StrToDate(std::string_view S) { return StrToDate(S, FormatSettings()); }
TDateTime StrToTime(std::string_view S) { return StrToTime(S, FormatSettings()); }
TDateTime StrToDateTime(std::string_view S) { return StrToDateTime(S, FormatSettings()); }

// Gives back Default for text that does not parse, without throwing.
TDateTime StrToDateTimeDef(std::string_view S, TDateTime Default, const TFormatSettings& FS) {
  TDateTime v;
  return TryStrToDateTime(S, v, FS) ? v : Default;
}
TDateTime StrToDateTimeDef(std::string_view S, TDateTime Default) {
  return StrToDateTimeDef(S, Default, FormatSettings());
}

// ============================================================ DOS file dates

TDateTime FileDateToDateTime(int32_t FileDate) {
  uint32_t v = static_cast<uint32_t>(FileDate);
  uint32_t date = v >> 16, time = v & 0xFFFF;
  TDateTime d, t;
  if (!TryEncodeDate(static_cast<int>((date >> 9) + 1980), static_cast<int>((date >> 5) & 15),
                     static_cast<int>(date & 31), d) ||
      !TryEncodeTime(static_cast<int>(time >> 11), static_cast<int>((time >> 5) & 63),
                     static_cast<int>((time & 31) * 2), 0, t))
    throw EConvertError("Invalid argument to date encode");
  return d + t;
}

int32_t DateTimeToFileDate(TDateTime DateTime) {
  uint16_t y, m, d, h, n, s, ms;
  DecodeDate(DateTime, y, m, d);
  // Seven bits of year reach from 1980 to 2107. A date that could not be decoded has year 0 and
  // also returns 0 here, a value FileDateToDateTime refuses.
  if (y < 1980 || y > 2107) return 0;
  DecodeTime(DateTime, h, n, s, ms);
  uint32_t date = (static_cast<uint32_t>(y - 1980) << 9) | (static_cast<uint32_t>(m) << 5) | d;
  // Halving the seconds drops odd ones, so a round trip can lose a second. 12:30:10 packs as 24576
  // + 960 + 5 = 25541.
  uint32_t time = (static_cast<uint32_t>(h) << 11) | (static_cast<uint32_t>(n) << 5) | (s / 2u);
  return static_cast<int32_t>((date << 16) | time);
}

}  // namespace vcl

// DateUtils: parts, spans and increments of TDateTime values.
#include "vcl/DateUtils.h"

#include <cmath>

#include "vcl/SysUtils.h"

namespace vcl {

namespace {

// Milliseconds since 1899-12-30 00:00 on a straight time line (negative dates count their
// fraction forward from the start of their day, as the date code stores them).
int64_t ToMs(TDateTime v) {
  // For -1.25 the day is -1 and the fraction 0.25, so the result is -86400000 + 21600000 =
  // -64800000, which is 06:00 on 1899-12-29. Arithmetic and comparison need this form, because raw
  // negative values run backwards within a day.
  double d = std::trunc(v);
  double f = std::fabs(v - d);
  int64_t days = static_cast<int64_t>(d);
  int64_t ms = std::llround(f * MSecsPerDay);
  return days * 86400000 + ms;
}

TDateTime FromMs(int64_t ms) {
  // Rounds down to the day for negative input, so the remainder is never negative. For -64800000
  // the day is -1 and the remainder 21600000, which gives -1 - 0.25 = -1.25, the reverse of ToMs.
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t rem = ms - days * 86400000;
  if (days >= 0) return static_cast<double>(days) + static_cast<double>(rem) / MSecsPerDay;
  // Negative days keep the time as a positive fraction.
  return static_cast<double>(days) - static_cast<double>(rem) / MSecsPerDay;
}

int64_t SpanMs(TDateTime a, TDateTime b) {
  int64_t d = ToMs(a) - ToMs(b);
  return d < 0 ? -d : d;
}

}  // namespace

bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second,
                       int MilliSecond, TDateTime& Value) {
  TDateTime d, t;
  if (!TryEncodeDate(Year, Month, Day, d) || !TryEncodeTime(Hour, Minute, Second, MilliSecond, t))
    return false;
  // Before day zero the time is subtracted, since its size alone counts: day -1 at 06:00 is -1.25,
  // not -0.75.
  Value = d >= 0 ? d + t : d - t;
  return true;
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second,
                         int MilliSecond) {
  TDateTime v;
  if (!TryEncodeDateTime(Year, Month, Day, Hour, Minute, Second, MilliSecond, v))
    throw EConvertError("Invalid argument to date encode");
  return v;
}

void DecodeDateTime(TDateTime Value, uint16_t& Year, uint16_t& Month, uint16_t& Day, uint16_t& Hour,
                    uint16_t& Minute, uint16_t& Second, uint16_t& MilliSecond) {
  DecodeDate(Value, Year, Month, Day);
  DecodeTime(Value, Hour, Minute, Second, MilliSecond);
}

TDateTime DateOf(TDateTime Value) { return std::trunc(Value); }
TDateTime TimeOf(TDateTime Value) { return std::fabs(Frac(Value)); }

namespace {
struct Parts {
  uint16_t y, m, d, h, n, s, ms;
};
Parts Split(TDateTime v) {
  Parts p;
  DecodeDateTime(v, p.y, p.m, p.d, p.h, p.n, p.s, p.ms);
  return p;
}
}  // namespace

int YearOf(TDateTime Value) { return Split(Value).y; }
int MonthOf(TDateTime Value) { return Split(Value).m; }
int DayOf(TDateTime Value) { return Split(Value).d; }
int HourOf(TDateTime Value) { return Split(Value).h; }
int MinuteOf(TDateTime Value) { return Split(Value).n; }
int SecondOf(TDateTime Value) { return Split(Value).s; }
int MilliSecondOf(TDateTime Value) { return Split(Value).ms; }

int DayOfTheWeek(TDateTime Value) {
  int d = DayOfWeek(Value);  // 1 Sunday
  // Renumbers the week to start on Monday: Sunday goes from 1 to 7 and Monday from 2 to 1.
  return d == 1 ? 7 : d - 1;
}

TDateTime StartOfTheDay(TDateTime Value) { return std::trunc(Value); }
TDateTime EndOfTheDay(TDateTime Value) {
  double d = std::trunc(Value);
  // The last millisecond of the day, 23:59:59.999, moved away from zero for negative dates as in
  // TryEncodeDateTime.
  double t = (MSecsPerDay - 1) / MSecsPerDay;
  return Value >= 0 ? d + t : d - t;
}

TDateTime IncMilliSecond(TDateTime Value, int64_t N) { return FromMs(ToMs(Value) + N); }
TDateTime IncSecond(TDateTime Value, int64_t N) { return FromMs(ToMs(Value) + N * 1000); }
TDateTime IncMinute(TDateTime Value, int64_t N) { return FromMs(ToMs(Value) + N * 60000); }
TDateTime IncHour(TDateTime Value, int64_t N) { return FromMs(ToMs(Value) + N * OneHourMs); }
TDateTime IncDay(TDateTime Value, int N) { return FromMs(ToMs(Value) + int64_t{N} * 86400000); }
TDateTime IncWeek(TDateTime Value, int N) { return IncDay(Value, N * 7); }
// Years vary in length, so they are counted as twelve months each instead of milliseconds.
TDateTime IncYear(TDateTime Value, int N) { return IncMonth(Value, N * 12); }

// The spans ignore argument order, and the whole-unit versions drop the remainder: 90 seconds
// apart is 1 minute.
int64_t MilliSecondsBetween(TDateTime ANow, TDateTime AThen) { return SpanMs(ANow, AThen); }
int64_t SecondsBetween(TDateTime ANow, TDateTime AThen) { return SpanMs(ANow, AThen) / 1000; }
int64_t MinutesBetween(TDateTime ANow, TDateTime AThen) { return SpanMs(ANow, AThen) / 60000; }
int64_t HoursBetween(TDateTime ANow, TDateTime AThen) { return SpanMs(ANow, AThen) / OneHourMs; }
int64_t DaysBetween(TDateTime ANow, TDateTime AThen) { return SpanMs(ANow, AThen) / 86400000; }
double MilliSecondSpan(TDateTime ANow, TDateTime AThen) {
  return static_cast<double>(SpanMs(ANow, AThen));
}
double SecondSpan(TDateTime ANow, TDateTime AThen) {
  return static_cast<double>(SpanMs(ANow, AThen)) / 1000.0;
}
double DaySpan(TDateTime ANow, TDateTime AThen) {
  return static_cast<double>(SpanMs(ANow, AThen)) / MSecsPerDay;
}

int CompareDateTime(TDateTime A, TDateTime B) {
  // Comparing the raw values would put -1.75 before -1.25, though they are 18:00 and 06:00 of the
  // same day. Differences that vanish in rounding to a millisecond count as equal.
  int64_t a = ToMs(A), b = ToMs(B);
  return a < b ? -1 : (a > b ? 1 : 0);
}
bool SameDateTime(TDateTime A, TDateTime B) { return ToMs(A) == ToMs(B); }
bool SameDate(TDateTime A, TDateTime B) { return std::trunc(A) == std::trunc(B); }

int64_t DateTimeToUnix(TDateTime Value) {
  int64_t ms = ToMs(Value) - int64_t{UnixDateDelta} * 86400000;
  // Rounds down before the epoch too: -1500 ms gives -(2499 / 1000) = -2, where plain division
  // would give -1.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}
TDateTime UnixToDateTime(int64_t USec) {
  return FromMs((USec + int64_t{UnixDateDelta} * 86400) * 1000);
}

}  // namespace vcl

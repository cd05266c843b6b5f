// DateUtils: parts of a TDateTime, spans between two and increments, as the platform's
// DateUtils unit gives them.
#pragma once

#include <cstdint>

#include "vcl/System.h"

namespace vcl {

inline constexpr int64_t OneHourMs = 3600000;

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second,
                         int MilliSecond);
bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second,
                       int MilliSecond, TDateTime& Value);
void DecodeDateTime(TDateTime Value, uint16_t& Year, uint16_t& Month, uint16_t& Day, uint16_t& Hour,
                    uint16_t& Minute, uint16_t& Second, uint16_t& MilliSecond);

// The date part / time part.
TDateTime DateOf(TDateTime Value);
TDateTime TimeOf(TDateTime Value);
int YearOf(TDateTime Value);
int MonthOf(TDateTime Value);
int DayOf(TDateTime Value);
int HourOf(TDateTime Value);
int MinuteOf(TDateTime Value);
int SecondOf(TDateTime Value);
int MilliSecondOf(TDateTime Value);
// 1 Monday .. 7 Sunday (ISO).
int DayOfTheWeek(TDateTime Value);
TDateTime StartOfTheDay(TDateTime Value);
TDateTime EndOfTheDay(TDateTime Value);  // 23:59:59.999

// Increments work on whole milliseconds so that repeated steps do not drift.
TDateTime IncMilliSecond(TDateTime Value, int64_t NumberOfMilliSeconds = 1);
TDateTime IncSecond(TDateTime Value, int64_t NumberOfSeconds = 1);
TDateTime IncMinute(TDateTime Value, int64_t NumberOfMinutes = 1);
TDateTime IncHour(TDateTime Value, int64_t NumberOfHours = 1);
TDateTime IncDay(TDateTime Value, int NumberOfDays = 1);
TDateTime IncWeek(TDateTime Value, int NumberOfWeeks = 1);
TDateTime IncYear(TDateTime Value, int NumberOfYears = 1);

// Whole units between two moments (never negative), as the platform counts them.
int64_t MilliSecondsBetween(TDateTime ANow, TDateTime AThen);
int64_t SecondsBetween(TDateTime ANow, TDateTime AThen);
int64_t MinutesBetween(TDateTime ANow, TDateTime AThen);
int64_t HoursBetween(TDateTime ANow, TDateTime AThen);
int64_t DaysBetween(TDateTime ANow, TDateTime AThen);
// Fractional spans (never negative).
double MilliSecondSpan(TDateTime ANow, TDateTime AThen);
double SecondSpan(TDateTime ANow, TDateTime AThen);
double DaySpan(TDateTime ANow, TDateTime AThen);

// -1, 0, 1 at millisecond resolution.
int CompareDateTime(TDateTime A, TDateTime B);
bool SameDateTime(TDateTime A, TDateTime B);
bool SameDate(TDateTime A, TDateTime B);

// Seconds since 1970-01-01 (no time zone applied).
int64_t DateTimeToUnix(TDateTime Value);
TDateTime UnixToDateTime(int64_t USec);

}  // namespace vcl

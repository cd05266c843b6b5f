// The hub's text, time, number and sorting functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vcl/DateUtils.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// Checks static functions of TfrmGlobal by comparing their results with literal texts and numbers,
// so no hub object is made. Most checks are plain input and output, but the time precision is
// shared state: SetTimePrecision changes what FormatDurationAtPrecision, FormatTimeOfDay and
// FillIntervalList give from then on. The fixture therefore puts precision 0 back after each test,
// and a test that needs another one sets it itself. Table-driven tests run one row of input
// through several functions, so that related functions are held to the same data.
class GlobalText : public testing::Test {
 protected:
  void TearDown() override { TfrmGlobal::SetTimePrecision(0); }
};

}  // namespace

TEST_F(GlobalText, DurationsFormatTheirNonZeroParts) {
  // 3723004005 microseconds are 3723 s, 4 ms and 5 microseconds, and 3723 s are 1 h 2 min 3 s. The
  // micro sign is the single byte B5, not its two-byte UTF-8 form.
  EXPECT_EQ(TfrmGlobal::FormatMicroseconds(3723004005LL), "1 hours 2 min 3 sec 4 ms 5 \xB5s");
  // The zero text ends in a space, while texts built from non-zero parts do not.
  EXPECT_EQ(TfrmGlobal::FormatMicroseconds(0), "0 \xB5s ");
  // The second argument replaces the whole zero text, unit included.
  EXPECT_EQ(TfrmGlobal::FormatMicroseconds(0, "none"), "none");
  EXPECT_EQ(TfrmGlobal::FormatMilliseconds(60000), "1 min");
  EXPECT_EQ(TfrmGlobal::FormatMilliseconds(0), "0 ms ");
  // Zero parts between two others are left out too: no "0 min 0 sec" appears.
  EXPECT_EQ(TfrmGlobal::FormatMilliseconds(3600001), "1 hours 1 ms");
  EXPECT_EQ(TfrmGlobal::FormatNanoseconds(3000000007LL), "3 sec 7 ns");
  EXPECT_EQ(TfrmGlobal::FormatNanoseconds(0), "0 ns ");
  // By precision; an unknown precision gives nothing, and precision 0 takes the low 32 bits.
  EXPECT_EQ(TfrmGlobal::FormatDuration(0, (1LL << 32) + 1500), "1 sec 500 ms");
  EXPECT_EQ(TfrmGlobal::FormatDuration(1, 1500), "1 ms 500 \xB5s");
  EXPECT_EQ(TfrmGlobal::FormatDuration(2, 1500), "1 \xB5s 500 ns");
  EXPECT_EQ(TfrmGlobal::FormatDuration(3, 1500), "");
  TfrmGlobal::SetTimePrecision(1);
  // The same number would be 2000 sec at precision 0; the precision set just before makes it
  // microseconds.
  EXPECT_EQ(TfrmGlobal::FormatDurationAtPrecision(2000000), "2 sec");
}

TEST_F(GlobalText, SplitsGiveEachUnit) {
  auto us = TfrmGlobal::SplitMicroseconds(3723004005LL);
  EXPECT_EQ(us.Hours, 1);
  EXPECT_EQ(us.Minutes, 2);
  EXPECT_EQ(us.Seconds, 3);
  EXPECT_EQ(us.Milliseconds, 4);
  EXPECT_EQ(us.Microseconds, 5);
  auto ns = TfrmGlobal::SplitNanoseconds(7384005006007LL);  // 2 h 3 min 4.005006007 s
  EXPECT_EQ(ns.Hours, 2);
  EXPECT_EQ(ns.Minutes, 3);
  EXPECT_EQ(ns.Seconds, 4);
  EXPECT_EQ(ns.Milliseconds, 5);
  EXPECT_EQ(ns.Microseconds, 6);
  EXPECT_EQ(ns.Nanoseconds, 7);
  auto ms = TfrmGlobal::SplitMilliseconds(7384005);
  EXPECT_EQ(ms.Hours, 2);
  EXPECT_EQ(ms.Minutes, 3);
  EXPECT_EQ(ms.Seconds, 4);
  EXPECT_EQ(ms.Milliseconds, 5);
}

TEST_F(GlobalText, ParsersReadUnitsAndIgnoreWhatIsNotANumber) {
  struct Case {
    const char* text;
    // The expected result of each parser in its own unit. Parts finer than the unit add nothing:
    // "2 MIN 7 \xB5s" gives 120000 in milliseconds but 120000007 in microseconds. Unit names match
    // in either case.
    int64_t ms, us, ns;
  } cases[] = {
      {"1 Hours 2 min", 3720000, 3720000000LL, 3720000000000LL},
      {"2 hours", 7200000, 7200000000LL, 7200000000000LL},
      {"3 sec", 3000, 3000000, 3000000000LL},
      {"250 ms", 250, 250000, 250000000},
      {"abc", 0, 0, 0},
      {"", 0, 0, 0},
      {"x sec 5 ms", 5, 5000, 5000000},  // a part that is not a number counts 0
      {"2 MIN 7 \xB5s", 120000, 120000007, 120000007000LL},
      {"  -3 sec", -3000, -3000000, -3000000000LL},
      {"99999999999999999999 sec", 0, 0, 0},  // out of range reads as 0
      {"12 parsecs", 0, 0, 0},                // "12 par" before "sec" is no number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TfrmGlobal::ParseMilliseconds(c.text), c.ms);
    EXPECT_EQ(TfrmGlobal::ParseMicroseconds(c.text), c.us);
    EXPECT_EQ(TfrmGlobal::ParseNanoseconds(c.text), c.ns);
    EXPECT_EQ(TfrmGlobal::ParseDuration(0, c.text), c.ms);
    EXPECT_EQ(TfrmGlobal::ParseDuration(1, c.text), c.us);
    EXPECT_EQ(TfrmGlobal::ParseDuration(2, c.text), c.ns);
    // An unknown precision reads as 0 even where the text is a valid duration.
    EXPECT_EQ(TfrmGlobal::ParseDuration(9, c.text), 0);
  }
  // Formatting and parsing meet again.
  for (int64_t us : {1LL, 999999LL, 3723004005LL, 86399999999LL})
    EXPECT_EQ(TfrmGlobal::ParseMicroseconds(TfrmGlobal::FormatMicroseconds(us)), us);
}

TEST_F(GlobalText, TimeOfDayAndIntervalsFollowThePrecision) {
  const TDateTime t = EncodeTime(12, 0, 1, 250);
  struct Case {
    uint8_t precision;
    const char* time;
    // The expected number of entries. At precision 0, entries 0 to 7 are milliseconds, 8 to 19
    // seconds, and the other 13 end in "500 min" and "1 hours", 33 in all. Each finer precision
    // adds 12.
    int intervals;
    const char* first;
  } cases[] = {
      {0, "12:00:01.250", 33, "10 ms"},
      {1, "12:00:01.250000", 45, "10 \xB5s"},
      {2, "12:00:01.250000000", 57, "10 ns"},
  };
  for (const auto& c : cases) {
    TfrmGlobal::SetTimePrecision(c.precision);
    EXPECT_EQ(TfrmGlobal::TimePrecision(), c.precision);
    // SetTimePrecision also switches this global format, which has to stay in step with the
    // precision.
    EXPECT_EQ(CurrentSecondsFormat, SecondsFormats[c.precision]);
    EXPECT_EQ(TfrmGlobal::FormatTimeOfDay(t), c.time);
    TStringList list;
    // A leftover entry shows that filling replaces the list: if it stayed, both the count and the
    // first entry would be wrong.
    list.Add("old");
    TfrmGlobal::FillIntervalList(list);
    // Stops here on a wrong count, since the lines below index from both ends.
    ASSERT_EQ(list.Count(), c.intervals);
    EXPECT_EQ(list[0], c.first);
    EXPECT_EQ(list[list.Count() - 1], "1 hours");
    EXPECT_EQ(list[list.Count() - 2], "500 min");
  }
  // The loop leaves precision 2 behind, and the indexes below hold for milliseconds.
  TfrmGlobal::SetTimePrecision(0);
  TStringList list;
  TfrmGlobal::FillIntervalList(list);
  EXPECT_EQ(list[7], "500 ms");
  EXPECT_EQ(list[8], "1 sec");
  EXPECT_EQ(list[19], "500 sec");
  // An unknown precision keeps the current one.
  TfrmGlobal::SetTimePrecision(7);
  EXPECT_EQ(TfrmGlobal::TimePrecision(), 0);
  // A fraction that rounds up to a whole second stays within three digits.
  EXPECT_EQ(TfrmGlobal::FormatTimeOfDay(EncodeTime(8, 30, 0, 999) + 0.0004 / 86400).size(), 12u);
}

TEST_F(GlobalText, StringsSplitCleanAndSearch) {
  using V = std::vector<std::string>;
  // Empty text has no parts, while a lone separator has two empty ones; callers can't treat the
  // two alike.
  EXPECT_EQ(TfrmGlobal::SplitString("", ','), V{});
  EXPECT_EQ(TfrmGlobal::SplitString(",", ','), (V{"", ""}));
  EXPECT_EQ(TfrmGlobal::SplitString("a,b", ','), (V{"a", "b"}));
  // A trailing separator counts as the start of one more, empty part.
  EXPECT_EQ(TfrmGlobal::SplitString("a,b,", ','), (V{"a", "b", ""}));
  EXPECT_EQ(TfrmGlobal::SplitString("abc", ';'), (V{"abc"}));
  const V parts{"1", "b", ""};
  // The empty last part keeps its separator, so splitting the result gives the same three parts.
  EXPECT_EQ(TfrmGlobal::JoinVariantArray(&parts, ';'), "1;b;");
  const V none;
  EXPECT_EQ(TfrmGlobal::JoinVariantArray(&none, ';'), "");
  EXPECT_EQ(TfrmGlobal::JoinVariantArray(nullptr, ';'), "");

  EXPECT_EQ(TfrmGlobal::RemoveInvalidFileNameChars("a<b>:c"), "abc");
  // The second argument names the characters to remove. The dot is among them here, but stays in
  // the next check, which passes no set.
  EXPECT_EQ(TfrmGlobal::RemoveInvalidFileNameChars("x.y", "."), "xy");
  EXPECT_EQ(TfrmGlobal::RemoveInvalidFileNameChars("my:scope*.yst"), "myscope.yst");
  EXPECT_EQ(TfrmGlobal::RemoveInvalidFileNameChars("\\/:*?\"<>|"), "");

  EXPECT_EQ(TfrmGlobal::ExtractFileNameWithoutExt("D:\\log\\run 1.dat"), "run 1");
  // Just the last extension goes, and the dot in the folder name plays no part. Both kinds of
  // slash end a folder.
  EXPECT_EQ(TfrmGlobal::ExtractFileNameWithoutExt("/a/b.c/d.tar.gz"), "d.tar");

  EXPECT_TRUE(TfrmGlobal::TextFoundFrom("SPEED", "engine speed", 1));
  // Start positions count from 1: the "s" of "speed" is character 8, so a search from 9 misses it.
  EXPECT_TRUE(TfrmGlobal::TextFoundFrom("speed", "engine speed", 8));
  EXPECT_FALSE(TfrmGlobal::TextFoundFrom("speed", "engine speed", 9));
  EXPECT_FALSE(TfrmGlobal::TextFoundFrom("x", "abc", 40));

  // One byte more than the size passed below; the sixth "Z" shows whether a call writes past its 5
  // bytes.
  char buf[6];
  std::memset(buf, 'Z', sizeof buf);
  TfrmGlobal::StringToFixedBuffer("abc", buf, 5);
  // The length is given because a plain literal would end at the first zero, hiding whether the
  // rest was filled.
  EXPECT_EQ(std::string(buf, 5), std::string("abc\0\0", 5));
  EXPECT_EQ(buf[5], 'Z');
  TfrmGlobal::StringToFixedBuffer("abcdefgh", buf, 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");  // no terminating zero
  EXPECT_EQ(buf[5], 'Z');
}

TEST_F(GlobalText, DistancesAndRounding) {
  EXPECT_EQ(TfrmGlobal::FormatMetricDistance(999.994), "999.99 m");
  EXPECT_EQ(TfrmGlobal::FormatMetricDistance(1500), "1.50 km");
  // Exactly 1000 m already counts as kilometres.
  EXPECT_EQ(TfrmGlobal::FormatMetricDistance(1000), "1.00 km");
  EXPECT_EQ(TfrmGlobal::FormatImperialDistance(100), "328.08 ft");
  // 1609.344 m is exactly one mile, the point where feet give way to miles.
  EXPECT_EQ(TfrmGlobal::FormatImperialDistance(1609.344), "1.00 mi");
  EXPECT_EQ(TfrmGlobal::FormatImperialDistance(5000), "3.11 mi");

  struct Case {
    // Halves go up, not away from zero, as in floor(value + 0.5): -2.5 gives floor(-2.0) = -2 and
    // -2.7 gives floor(-2.2) = -3.
    long double value;
    int64_t rounded;
  } cases[] = {{2.5L, 3}, {-2.5L, -2}, {-2.7L, -3},
               {2.4L, 2}, {-0.4L, 0},  {1e15L + 0.5L, 1000000000000001LL}};
  for (const auto& c : cases) EXPECT_EQ(TfrmGlobal::RoundToInteger(c.value), c.rounded);
}

TEST_F(GlobalText, QuicksortsOrderByBytes) {
  // Holds a duplicate, an empty string, both cases and a byte above 7F. Bytes compare unsigned, so
  // capitals come before small letters and B5 comes last.
  std::vector<std::string> s = {"b", "B", "a", "\xB5", "", "ab", "a", "Z"};
  auto expected = s;
  std::sort(expected.begin(), expected.end());
  // The upper bound is the last index, not one past it.
  TfrmGlobal::SortStrings(s, 0, static_cast<int>(s.size()) - 1);
  EXPECT_EQ(s, expected);
  // Only the range moves; a bad range does nothing.
  std::vector<std::string> part = {"z", "c", "b", "a"};
  TfrmGlobal::SortStrings(part, 1, 3);
  EXPECT_EQ(part, (std::vector<std::string>{"z", "a", "b", "c"}));
  TfrmGlobal::SortStrings(part, 0, 9);
  // Had the call sorted the valid part of the range, "a" would now be first.
  EXPECT_EQ(part[0], "z");

  std::vector<int> items;
  // 211 is prime and i stays below it, so the 200 values are distinct and well scattered: 0, 112,
  // 13 and so on.
  for (int i = 0; i < 200; ++i) items.push_back((i * 7919) % 211);
  auto sorted = items;
  std::sort(sorted.begin(), sorted.end());
  // The comparison returns a negative, zero or positive number; with values below 211 the
  // subtraction can't overflow.
  TfrmGlobal::SortList(items, 0, 199, [](int a, int b) { return a - b; });
  EXPECT_EQ(items, sorted);
}

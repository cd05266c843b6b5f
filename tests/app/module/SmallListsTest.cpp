/*
 * Checks small helpers of the application one by one: lists of named values and properties, a
 * stopwatch, file time texts and helpers of the main form. Most tests build their own objects and
 * compare results with values worked out by hand. The stopwatch and file time tests also use the
 * process-wide clock, whose time zone is changed and then put back. The file tests write into
 * temporary folders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

#include "module/CommonClass.h"
#include "module/FileTimeText.h"
#include "module/MainFormHelpers.h"
#include "module/OrvathODXAdditional.h"
#include "module/StopWatch.h"
#include "process.h"
#include "vcl/SysUtils.h"
#include "win/clock.h"

namespace fs = std::filesystem;

namespace {

TNameValue Named(const char* name, const char* value, int32_t number = 0) {
  TNameValue v;
  v.Name = name;
  v.Value = value;
  v.IntValue = number;
  return v;
}

// The first entry of a name wins: the second "Rate" is dropped, which puts "rate" at index 1. A
// failed search or an index outside the list gives an empty record, not an error.
TEST(NameValueList, NamesAreUniqueWithRegardToCase) {
  TNameValueList list;
  list.Add(Named("Rate", "1 ms", 1));
  list.Add(Named("Rate", "2 ms", 2));
  list.Add(Named("rate", "3 ms", 3));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Find("Rate").Value, "1 ms");
  EXPECT_EQ(list.Find("rate").IntValue, 3);
  EXPECT_EQ(list.Find("RATE").Name, "");
  EXPECT_EQ(list.GetItem(1).Value, "3 ms");
  EXPECT_EQ(list.GetItem(2).Name, "");
  EXPECT_EQ(list.GetItem(-1).IntValue, 0);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(PinRecord, ResetKeepsOnlyTheFifthByte) {
  TPinRecord r{1, 2, 3, 4, 5, 6, 7, 0xDEADBEEF};
  ResetPinRecord(r);
  EXPECT_EQ(r.Field1 | r.Field2 | r.Field3 | r.Field4 | r.Field6 | r.Field7, 0);
  EXPECT_EQ(r.Field5, 5);
  EXPECT_EQ(uint32_t{r.Value}, 0u);  // packed: read by value
}

TEST(PropData, OrderedPropertiesStayInFrontInTheirOrder) {
  TPropData node(3);
  EXPECT_EQ(node.CopyFlag, 1);
  EXPECT_EQ(TPropData(26).CopyFlag, 0);
  EXPECT_TRUE(node.AddTextProp("X", "x", 0, false, false));
  EXPECT_TRUE(node.AddTextProp("Y", "y", 0, false, false));
  // The last argument asks for an ordered place, which is index OrderedCount: A goes to 0, B to 1
  // and C to 2, pushing X and Y back. Blank asks too, but is appended at the end.
  EXPECT_TRUE(node.AddTextProp("A", "a", 0, false, true));
  EXPECT_EQ(node.OrderedCount, 1);
  EXPECT_TRUE(node.AddIntProp("B", 42, 0, false, true));
  EXPECT_TRUE(node.AddTextProp("C", "c", 0, false, true));
  EXPECT_TRUE(node.AddTextProp("Blank", "  ", 0, false, true));  // an empty value is never ordered
  std::vector<std::string> order;
  for (int i = 0; i < node.GetPropCount(); ++i) order.push_back(node.GetProp(i).Name);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "X", "Y", "Blank"}));
  EXPECT_EQ(node.FindProp("b").IntValue, 42);
  EXPECT_EQ(node.FindProp("b").Value, "42");
  EXPECT_EQ(node.GetProp(99).Name, "");
}

TEST(PropData, ReplaceAndAmpersands) {
  TPropData node(5);
  node.AddTextProp("Maker", "Smith&Sons", 1, false, false);
  EXPECT_EQ(node.FindProp("maker").Value, "Smith and Sons");
  // The ampersand becomes "and" with a space on both sides, so spaces already around it are
  // doubled.
  node.AddTextProp("Who", "A & B", 0, false, false);
  EXPECT_EQ(node.FindProp("Who").Value, "A  and  B");
  // False means that no entry was added: the existing one, found without regard to case, took the
  // new value and tag.
  EXPECT_FALSE(node.AddIntProp("MAKER", 7, 2, true, false));
  EXPECT_EQ(node.GetPropCount(), 2);
  EXPECT_EQ(node.FindProp("Maker").IntValue, 7);
  EXPECT_EQ(node.FindProp("Maker").Tag, 2);
  EXPECT_TRUE(node.AddIntProp("Maker", 8, 0, false, false));  // no replace: a second one
  EXPECT_EQ(node.GetPropCount(), 3);
  // AppendOnly outweighs the replace argument, so the same name is added once more.
  node.AppendOnly = 1;
  EXPECT_TRUE(node.AddIntProp("Maker", 9, 0, true, false));
  EXPECT_EQ(node.GetPropCount(), 4);
}

TEST(PropDataList, InsertBehindAndCurrentIndex) {
  TPropDataList list;
  auto* a = new TPropData(1);
  auto* b = new TPropData(2);
  auto* c = new TPropData(3);
  list.Insert(a, nullptr);
  list.Insert(b, nullptr);
  list.Insert(c, a);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetNode(0), a);
  EXPECT_EQ(list.GetNode(1), c);
  EXPECT_EQ(list.GetNode(2), b);
  // The order is now a, c, b. The current index is 2, the last node, although c went in at 1.
  EXPECT_EQ(list.CurrentIndex(), 2);
  TPropData stranger(9);
  auto* d = new TPropData(4);
  list.Insert(d, &stranger);  // After not in the list: appended
  EXPECT_EQ(list.GetNode(3), d);
  EXPECT_EQ(list.GetNode(4), nullptr);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(StopWatch, ElapsedFromCounts) {
  TStopWatch w;
  EXPECT_TRUE(w.HighResolution);
  EXPECT_EQ(w.Frequency, win::kPerformanceFrequency);
  w.Frequency = 1000;
  w.StartCount = 0;
  w.StopCount = 1999;
  EXPECT_EQ(w.ElapsedMilliseconds(), 1999);
  w.Frequency = 10000000;
  w.StartCount = 5;
  // The difference is 10^16 counts. Multiplied by 1000 before the division it would be 10^19,
  // beyond the 9.2 * 10^18 of a signed 64-bit number; the result is 10^9 seconds in milliseconds.
  w.StopCount = 5 + INT64_C(10000000) * 1000000000;  // no overflow of the product
  EXPECT_EQ(w.ElapsedMilliseconds(), INT64_C(1000000000000));
}

TEST(StopWatch, MeasuresTheProcessClock) {
  // On a real clock the sleep could overrun the upper limit of 300 ms below.
  if (win::GetClockMode() != win::ClockMode::Virtual) GTEST_SKIP() << "needs the virtual clock";
  TStopWatch w(true);
  EXPECT_TRUE(w.Running);
  win::Sleep(250);
  w.Stop();
  EXPECT_FALSE(w.Running);
  EXPECT_GE(w.ElapsedMilliseconds(), 250);
  EXPECT_LT(w.ElapsedMilliseconds(), 300);
}

TEST(FileTimes, TextsInLocalTime) {
  // 2024-02-29 13:05:09 UTC, as a file time and as a file's times, in zones east and west of UTC.
  const uint64_t ft = (UINT64_C(1709211909) * 10000000) + UINT64_C(116444736000000000);
  // A file time counts 100 ns steps from 1601, hence the factor and the offset from 1970 above; it
  // is split into its low and high halves.
  const win::FILETIME time{static_cast<win::DWORD>(ft), static_cast<win::DWORD>(ft >> 32)};
  const fs::path file = fs::path(orvtest::MakeTempDir("ft")) / "f.bin";
  std::ofstream(file) << "x";
  const timespec times[2] = {{1709211909, 0}, {1709211909, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const int32_t zone = win::GetTimeZoneOffsetMinutes();
  struct Case {
    int32_t offsetMinutes;
    const char* text;
  } cases[] = {
      {330, "29.02.2024 18:35:09"},
      {-300, "29.02.2024 08:05:09"},
      {660, "01.03.2024 00:05:09"},  // the next day, past the leap day
      {0, "29.02.2024 13:05:09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offsetMinutes);
    // The time is set to what it already is, so only the zone changes. With 660 minutes, 13:05
    // becomes 24:05, which is 00:05 on 1 March.
    win::SetVirtualWallClock(win::GetWallClockUtcMs(), c.offsetMinutes);
    EXPECT_EQ(FileTimeToText(time, '.'), c.text);
    EXPECT_EQ(GetFileTimeText(file.string(), 1, '.'), c.text);
    EXPECT_EQ(GetFileTimeText(file.string(), 2, '.'), c.text);
  }
  win::SetVirtualWallClock(win::GetWallClockUtcMs(), zone);
  EXPECT_EQ(GetFileTimeText(file.string(), 3, '.'), "");
  EXPECT_THROW(GetFileTimeText((file.parent_path() / "missing").string(), 1, '.'), vcl::EOSError);
}

TEST(MainFormHelpers, SmallOperations) {
  EXPECT_EQ(SignalStartBit(2, 16, false), 32);
  // Both start from 2 * 16 = 32; the true case adds 7 for the top bit of that first byte.
  EXPECT_EQ(SignalStartBit(2, 16, true), 39);
  EXPECT_EQ(SignalStartBit(31, 16, true), 503);

  EXPECT_FALSE(IsFirmwareUpToDate("0310", "0312"));
  EXPECT_TRUE(IsFirmwareUpToDate("0312", "0312"));
  EXPECT_TRUE(IsFirmwareUpToDate("0412", "0313"));  // another boot version: not comparable
  EXPECT_TRUE(IsFirmwareUpToDate("0", "0312"));

  EXPECT_EQ(ComboDropDownWidth(100, {40, 90}, 8, 17), 107);  // 90 + one bar
  // Two items already fill two rows, and that is enough to add the second bar: 90 + 17 + 17. A
  // combo wider than the result keeps its own width.
  EXPECT_EQ(ComboDropDownWidth(100, {40, 90}, 2, 17), 124);  // 90 + two bars
  EXPECT_EQ(ComboDropDownWidth(200, {40, 90}, 8, 17), 200);
  EXPECT_EQ(ReselectItem({"a", "b"}, "b", 0), 1);
  // "c" is not in the list, so the index passed in is returned.
  EXPECT_EQ(ReselectItem({"a", "b"}, "c", 1), 1);
}

TEST(MainFormHelpers, PatternTextsFromIni) {
  const fs::path dir = orvtest::MakeTempDir("pat");
  const fs::path ini = dir / "patterns.ini";
  std::ofstream(ini) << "[PATTERNS]\r\nCOUNT=3\r\nPATTERN_1=60 - 1, 10\r\nPATTERN_3=8 - 2\r\n";
  // The missing PATTERN_2 leaves an empty text, so later patterns keep their positions.
  EXPECT_EQ(ReadPatternTexts(ini.string()), (TArrayOfString{"60 - 1, 10", "", "8 - 2"}));
  std::ofstream(ini) << "[PATTERNS]\r\nCOUNT=-4\r\n";
  EXPECT_TRUE(ReadPatternTexts(ini.string()).empty());
  std::ofstream(ini) << "[PATTERNS]\r\nCOUNT=2147483647\r\n";
  // A huge count is cut to the maximum instead of sizing the array by the file; negative,
  // unreadable or absent counts give an empty array.
  EXPECT_EQ(ReadPatternTexts(ini.string()).size(), static_cast<size_t>(kMaxPatternCount));
  std::ofstream(ini) << "[PATTERNS]\r\nCOUNT=many\r\n";
  EXPECT_TRUE(ReadPatternTexts(ini.string()).empty());
  EXPECT_TRUE(ReadPatternTexts((dir / "missing.ini").string()).empty());
}

}  // namespace

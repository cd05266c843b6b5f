/*
 * Tests the helper functions for reading numbers out of text, splitting text, handling bits and
 * bytes, and working with integer arrays and folders. Many of the text helpers change the string
 * they are given, so the checks cover the text left behind as well as the result. Integer
 * extraction reports a missing or oversized number as MaxInt, while the variants with a default
 * return that default when nothing is found. Tables of cases are run through one loop, with the
 * case name or text printed on failure. The folder tests work on real files in temporary
 * directories.
 */
#include "module/CommonFunc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "process.h"
#include "vcl/SysUtils.h"

namespace fs = std::filesystem;
using vcl::String;

namespace {

using Extractor = int32_t (*)(String&, bool, bool);

// One row of the extractor table. The three extractors share a signature, so a function pointer
// selects the one under test.
struct ExtractCase {
  const char* name;
  Extractor fn;
  const char* text;
  // Consumed characters are overwritten with blanks and not deleted, so the text keeps its length.
  bool consume;
  // Chooses the end at which the search begins: "a12b34" gives 12 from the start and 34 from the
  // end.
  bool fromStart;
  int32_t expected;
  const char* textAfter;
};

TEST(CommonFuncExtract, IntegerExtractorsFollowTheirRules) {
  // Consuming also blanks what lies between the chosen end and the number: in "a12b34" the leading
  // a goes with the 12, leaving three blanks and b34. Hex text depends on the direction: without
  // consuming, "0x1F" read from the start stops at the x and gives 0, but from the end it gives
  // 31. Eight hex digits fill 32 bits, so "$FFFFFFFF" is -1, while nine digits give MaxInt.
  const ExtractCase cases[] = {
      {"signed with blanks", ExtractSignedInt, "  -42  ", false, true, -42, "  -42  "},
      {"signed letter only", ExtractSignedInt, "x", false, true, MaxInt, "x"},
      {"signed minus without digits", ExtractSignedInt, "-x", false, true, MaxInt, "-x"},
      {"unsigned drops the sign", ExtractUnsignedInt, "-42", false, true, 42, "-42"},
      {"unsigned consume from start", ExtractUnsignedInt, "a12b34", true, true, 12, "   b34"},
      {"unsigned consume from end", ExtractUnsignedInt, "a12b34", true, false, 34, "a12b  "},
      {"unsigned keeps the low 32 bits", ExtractUnsignedInt, "4294967295", false, true, -1,
       "4294967295"},
      {"unsigned beyond 64 bits", ExtractUnsignedInt, "99999999999999999999", false, true, MaxInt,
       "99999999999999999999"},
      {"unsigned minus signs only", ExtractUnsignedInt, "--", false, true, MaxInt, "--"},
      {"hex consume removes the prefix", ExtractHexInt, "0x1F", true, true, 31, "    "},
      {"hex without consume stops at x", ExtractHexInt, "0x1F", false, true, 0, "0x1F"},
      {"hex from the end", ExtractHexInt, "0x1F", false, false, 31, "0x1F"},
      {"hex dollar is 32-bit", ExtractHexInt, "$FFFFFFFF", true, true, -1, "         "},
      {"hex beyond 32 bits", ExtractHexInt, "123456789", false, true, MaxInt, "123456789"},
      {"hex none", ExtractHexInt, "zz", false, true, MaxInt, "zz"},
  };
  for (const ExtractCase& c : cases) {
    // A fresh string for each row, because the extractor writes into it.
    String text = c.text;
    EXPECT_EQ(c.fn(text, c.consume, c.fromStart), c.expected) << c.name;
    EXPECT_EQ(text, c.textAfter) << c.name;
  }
}

// Repeated calls blank the text from the left, so each one finds the next number: 10, then 20
// without its sign, then 30. MaxInt ends the series, and by then the separators are blanks as
// well.
TEST(CommonFuncExtract, ConsumingWalksThroughAText) {
  String text = "10, -20; 30";
  EXPECT_EQ(ExtractUnsignedInt(text, true, true), 10);
  EXPECT_EQ(ExtractUnsignedInt(text, true, true), 20);
  EXPECT_EQ(ExtractUnsignedInt(text, true, true), 30);
  EXPECT_EQ(ExtractUnsignedInt(text, true, true), MaxInt);
  EXPECT_EQ(vcl::Trim(text), "");
}

TEST(CommonFuncExtract, NumberTextAndDefaults) {
  String t1 = "x-5y", t2 = "a--b", t3 = "";
  EXPECT_EQ(ExtractNumberText(t1, false, true), "5");
  EXPECT_EQ(ExtractNumberText(t2, false, true), "-");
  EXPECT_EQ(ExtractNumberText(t3, false, true), "");
  EXPECT_EQ(ExtractUnsignedIntDef("no digits", 7), 7);
  EXPECT_EQ(ExtractUnsignedIntDef("500 kbit/s", 7), 500);
  // Read from the end, because the D of "ID" is itself a hex digit and would be met first from the
  // start.
  EXPECT_EQ(ExtractHexIntDef("ID 0x7E5", -1, false), 0x7E5);
  EXPECT_EQ(ExtractHexIntDef("zz", -1, true), -1);
}

TEST(CommonFuncExtract, FloatsFromEitherEnd) {
  struct Case {
    const char* text;
    bool fromStart;
    bool handleSign;
    double expected;
  } cases[] = {
      {"12.5", true, false, 12.5},    {"-3", true, true, -3},
      {"-3.5", true, false, -3.5},    {"-0.5", true, false, -0.5},
      {"-0.5", true, true, -0.5},     {"abc", true, true, NoFloat},
      {" 12.5 ", false, false, 12.5}, {"T = 7.25", false, false, 7.25},
      {"-2.5", false, true, -2.5},    {"value 42", false, false, 42},
      {"3", false, false, 3},         {"", false, true, NoFloat},
  };
  for (const Case& c : cases) {
    String text = c.text;
    // The doubles are compared exactly. That works because values such as 7.25 and -0.5 have exact
    // binary forms, and because NoFloat equals itself, which a NaN would not.
    EXPECT_EQ(ExtractFloat(text, c.fromStart, c.handleSign), c.expected) << '"' << c.text << '"';
  }
  EXPECT_TRUE(IsFloatText("1.5"));
  EXPECT_FALSE(IsFloatText("x"));
}

TEST(CommonFuncExtract, HexTexts) {
  EXPECT_TRUE(IsHexText("0x1F", false));
  // The flag decides whether a bare prefix without digits counts as hex text.
  EXPECT_TRUE(IsHexText("$", true));
  EXPECT_FALSE(IsHexText("$", false));
  EXPECT_FALSE(IsHexText("12G", true));
  // Pairs are numbered from 1. "0312" holds pair 1 as 03 and pair 2 as 12, and a pair past the end
  // gives MaxInt.
  EXPECT_EQ(HexBytePair("0312", 1), 3);
  EXPECT_EQ(HexBytePair("0312", 2), 0x12);
  EXPECT_EQ(HexBytePair("0312", 3), MaxInt);
  uint8_t b1, b2, b3, b4;
  HexTextToBytes("0A0B0C0D", b1, b2, b3, b4);
  // The bytes come out in reading order, 0A first. The outer parentheses keep the commas of the
  // template arguments from splitting the macro's arguments.
  EXPECT_EQ((std::array<int, 4>{b1, b2, b3, b4}), (std::array<int, 4>{10, 11, 12, 13}));
}

TEST(CommonFuncExtract, DigitsFromEitherEnd) {
  String text = "ab12cd", digits;
  // Searching from the end blanks the trailing cd together with the 12, so two letters and four
  // blanks remain.
  ExtractDigits(text, true, false, digits);
  EXPECT_EQ(digits, "12");
  EXPECT_EQ(text, "ab    ");
  String t2 = "abc123def", t3 = "abc", t4 = "x99999999999";
  EXPECT_EQ(ExtractNumber(t2, false, true), 123);
  EXPECT_EQ(ExtractNumber(t2, false, false), 123);
  EXPECT_EQ(ExtractNumber(t3, false, true), MaxInt);
  // 99999999999 does not fit 32 bits and gives the same MaxInt as a text without digits. A caller
  // cannot tell the two apart.
  EXPECT_EQ(ExtractNumber(t4, false, true), MaxInt);
  EXPECT_EQ(TwoDigitText(5), "05");
  EXPECT_EQ(TwoDigitText(12), "12");
}

TEST(CommonFuncText, SplitAndTokens) {
  String text = "Key = Value", rest;
  SplitText(text, "=", false, rest, false);
  EXPECT_EQ(text, "Key");
  EXPECT_EQ(rest, "Value");
  text = "a=b=c";
  // With the third argument true the split is made at the last separator and the text keeps the
  // part behind it: "a=b=c" leaves c, and a=b goes to rest.
  SplitText(text, "=", true, rest, false);
  EXPECT_EQ(text, "c");
  EXPECT_EQ(rest, "a=b");
  text = "a=b";
  // The last argument swaps the two halves, so the text keeps b where it would otherwise keep a.
  SplitText(text, "=", false, rest, true);
  EXPECT_EQ(text, "b");
  EXPECT_EQ(rest, "a");
  text = "plain";
  // Without a separator the text stays whole and rest is emptied, even when the halves are to be
  // swapped.
  SplitText(text, "=", false, rest, true);
  EXPECT_EQ(text, "plain");
  EXPECT_EQ(rest, "");

  String token;
  text = "a; b;c";
  NextToken(text, ";", true, token, false);
  EXPECT_EQ(token, "a");
  EXPECT_EQ(text, "b;c");
  // Taken from the end, and with the last argument true the token stays behind as the whole text.
  // The next call finds no separator, returns that c and empties the text.
  NextToken(text, ";", false, token, true);
  EXPECT_EQ(token, "c");
  EXPECT_EQ(text, "c");
  NextToken(text, ";", false, token, false);
  EXPECT_EQ(token, "c");
  EXPECT_EQ(text, "");
}

TEST(CommonFuncText, KeysQuotesAndSigns) {
  EXPECT_EQ(ValueAfterKey("Active: true, Name: x", "Active", "def"), "true");
  EXPECT_EQ(ValueAfterKey("Active: true, Name: x", "Name", "def"), "x");
  EXPECT_EQ(ValueAfterKey("Active: true", "Missing", "def"), "def");
  EXPECT_EQ(IntAfterKey("ID=12, N=-5", "N", 0), -5);
  EXPECT_EQ(IntAfterKey("ID=12", "Missing", 77), 77);
  // The default stands for a missing key only. A key that is present without a number gives
  // MaxInt.
  EXPECT_EQ(IntAfterKey("N=", "N", 77), MaxInt);
  EXPECT_EQ(QuotedText("it's"), "'it''s'");
  EXPECT_EQ(QuotedListItem("a"), "'a', ");
  EXPECT_EQ(FloatToSignedStr(1.5), "+1.5");
  EXPECT_EQ(FloatToSignedStr(0), "0");
  EXPECT_EQ(FloatToSignedStr(-2), "-2");
  // Halves go to the even neighbour: 2.5 becomes 2, 3.5 becomes 4 and 0.25 becomes 0.2. The number
  // of decimals is the first argument.
  EXPECT_EQ(RoundToDecimals(0, 2.5), 2);
  EXPECT_EQ(RoundToDecimals(0, 3.5), 4);
  EXPECT_EQ(RoundToDecimals(1, 0.25), 0.2);
  EXPECT_EQ(RoundToDecimals(2, -1.234), -1.23);
}

TEST(CommonFuncBits, BitNumbersWrapAt32) {
  uint32_t v = 0;
  // The bit number is taken modulo 32, so 33 means bit 1 and the value becomes 2.
  SetBit(v, 33);
  EXPECT_EQ(v, 2u);
  SetBit(v, 31);
  EXPECT_TRUE(IsBitSet(v, 31));
  EXPECT_TRUE(IsBitSet(v, 63));
  ClearBit(v, 1);
  EXPECT_EQ(v, 0x80000000u);
  uint8_t b = 0;
  SetByteBit(b, 7);
  SetByteBit(b, 9);  // beyond the byte: no effect
  EXPECT_EQ(b, 0x80);
  // 39 wraps to 7, the bit set above. Byte bits wrap at 32 and not at 8, which is why bit 9 missed
  // the byte.
  EXPECT_TRUE(IsByteBitSet(b, 39));
  ClearByteBit(b, 7);
  EXPECT_EQ(b, 0);
}

TEST(CommonFuncBytes, PackingIsLeastSignificantFirst) {
  uint8_t b0, b1, b2, b3;
  SplitDword(0x12345678, b0, b1, b2, b3);
  EXPECT_EQ((std::array<int, 4>{b0, b1, b2, b3}), (std::array<int, 4>{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(BytesToDword(b0, b1, b2, b3), 0x12345678u);
  SplitWord(0xBEEF, b0, b1);
  EXPECT_EQ(b0, 0xEF);
  EXPECT_EQ(b1, 0xBE);
  // 1.0f is stored as 0x3F800000, so its lowest two bytes are zero and 0x3F comes last.
  SplitSingle(1.0f, b0, b1, b2, b3);
  EXPECT_EQ((std::array<int, 4>{b0, b1, b2, b3}), (std::array<int, 4>{0, 0, 0x80, 0x3F}));
  EXPECT_EQ(BytesToSingle(b0, b1, b2, b3), 1.0f);
  EXPECT_EQ(BytesToWord(0x34, 0x12), 0x1234);
  // The bytes form 0xFFFE, which is -2 as a signed 16-bit number.
  EXPECT_EQ(BytesToSmallInt(0xFE, 0xFF), -2);
  EXPECT_EQ(BytesToSmallInt(0x00, 0x80), -32768);
}

TEST(CommonFuncArrays, SortMatchesTheStandardSort) {
  // The fixed seed gives the same arrays on each run.
  std::mt19937 rng(7);
  for (int n : {0, 1, 2, 3, 17, 1000}) {
    TArrayOfInteger a(static_cast<size_t>(n));
    for (auto& x : a) x = static_cast<int32_t>(rng() % 50) - 25;  // many duplicates
    TArrayOfInteger expected = a;
    std::sort(expected.begin(), expected.end());
    // Both bounds are inclusive, so the empty array is passed as the range 0 to -1.
    SortIntegers(0, n - 1, a);
    EXPECT_EQ(a, expected) << n;
  }
  TArrayOfInteger part = {9, 8, 7, 6, 5};
  SortIntegers(1, 3, part);
  EXPECT_EQ(part, (TArrayOfInteger{9, 6, 7, 8, 5}));
  SortIntegers(-5, 100, part);  // a range past the ends is clamped
  EXPECT_EQ(part, (TArrayOfInteger{5, 6, 7, 8, 9}));
}

// The three flags mean, in order: empty the array first, accept a value that is already there, and
// sort afterwards.
TEST(CommonFuncArrays, AddInteger) {
  TArrayOfInteger a = {3, 5};
  AddInteger(5, a, false, false, true);
  EXPECT_EQ(a, (TArrayOfInteger{3, 5}));
  AddInteger(1, a, false, false, true);
  EXPECT_EQ(a, (TArrayOfInteger{1, 3, 5}));
  AddInteger(3, a, false, true, false);
  EXPECT_EQ(a, (TArrayOfInteger{1, 3, 5, 3}));
  AddInteger(9, a, true, false, false);
  EXPECT_EQ(a, (TArrayOfInteger{9}));
  TArrayOfInteger copy;
  CopyIntegers(a, copy);
  EXPECT_EQ(copy, a);
}

// The stream is a temporary, so the file is written and closed before the next statement runs.
void Touch(const fs::path& p, const char* text = "x") { std::ofstream(p) << text; }

TEST(CommonFuncFolders, ListFilesByExtension) {
  const fs::path dir = orvtest::MakeTempDir("list");
  Touch(dir / "b.yct");
  Touch(dir / "A.YCT");
  Touch(dir / "c.txt");
  fs::create_directory(dir / "d.yct");
  TArrayOfString names;
  ListFilesByExtension(dir.string(), ".yct", names, false);
  // The extension matches in either case, directories count like files, and false drops the
  // extension from the names.
  EXPECT_EQ(names, (TArrayOfString{"A", "b", "d"}));
  names.clear();
  ListFilesByExtension(dir.string(), "*.yct", names, true);
  // With extensions wanted, the requested spelling is used, so A.YCT is listed as A.yct.
  EXPECT_EQ(names, (TArrayOfString{"A.yct", "b.yct", "d.yct"}));
  names.clear();
  ListFilesByExtension((dir / "missing").string(), "yct", names, true);
  EXPECT_TRUE(names.empty());
  vcl::TStringList list;
  list.Add("kept");
  ListFilesByExtension(dir.string(), "txt", list, true);
  // The string list version appends and keeps what the list already held.
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[1], "c.txt");
}

TEST(CommonFuncFolders, CopyKeepsExistingFiles) {
  const fs::path src = orvtest::MakeTempDir("src");
  const fs::path dst = fs::path(orvtest::MakeTempDir("dst")) / "new";
  Touch(src / "one.ini", "source");
  Touch(src / "two.ini", "source");
  fs::create_directory(src / "sub");
  fs::create_directories(dst);
  Touch(dst / "two.ini", "target");
  CopyFilesByExtension(src.string(), dst.string(), "*.*");
  auto read = [](const fs::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  EXPECT_EQ(read(dst / "one.ini"), "source");
  EXPECT_EQ(read(dst / "two.ini"), "target");
  EXPECT_FALSE(fs::exists(dst / "sub"));

  const fs::path none = fs::path(orvtest::MakeTempDir("none")) / "target";
  // A missing source folder must not leave an empty target folder behind.
  CopyFilesByExtension((src / "missing").string(), none.string(), "*.*");
  EXPECT_FALSE(fs::exists(none));
}

TEST(CommonFuncFolders, RemoveFolderTreeNeverFollowsLinks) {
  const fs::path base = orvtest::MakeTempDir("tree");
  EXPECT_FALSE(RemoveFolderTree((base / "missing").string()));

  const fs::path outside = base / "outside";
  fs::create_directories(outside);
  Touch(outside / "keep.txt");
  const fs::path tree = base / "tree";
  fs::create_directories(tree / "a" / "b");
  Touch(tree / "f1");
  Touch(tree / "a" / "b" / "f2");
  // If the removal went through this link it would delete keep.txt outside the tree. The link has
  // to go, but not what it points to.
  fs::create_directory_symlink(outside, tree / "a" / "link");
  EXPECT_TRUE(RemoveFolderTree(tree.string()));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST(CommonFuncFolders, ParentFolder) {
  const fs::path base = orvtest::MakeTempDir("parent");
  fs::create_directories(base / "x");
  // The result ends in a separator, and one at the end of the input makes no difference. The root
  // is its own parent.
  EXPECT_EQ(ParentFolder((base / "x").string()), base.string() + "/");
  EXPECT_EQ(ParentFolder((base / "x").string() + "/"), base.string() + "/");
  EXPECT_EQ(ParentFolder("/"), "/");
}

}  // namespace

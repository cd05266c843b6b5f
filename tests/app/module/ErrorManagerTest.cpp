/*
 * Checks the lookup tables of TErrorManager and the free functions that turn texts into codes,
 * codes into texts and bit rates into lists. Expected values are literals, so a changed table row
 * shows up as a changed string. Output strings are often filled beforehand with a marker, which
 * tells a lookup that clears its result from one that leaves it untouched. PackageIndex and the
 * name given to SetParamTypeOnce are state that outlives a call, so the order of calls matters in
 * the test that uses them.
 */
#include "module/ErrorManager.h"

#include <gtest/gtest.h>

#include <set>

using vcl::String;

namespace {

TEST(ErrorManagerTables, SizesAndNames) {
  TErrorManager em;
  EXPECT_EQ(em.Commands().size(), 71u);
  // A wrong size ends the test here, because indices up to 93 are read below.
  ASSERT_EQ(em.ChannelNames().size(), 94u);
  EXPECT_EQ(em.ParamTypeNames().size(), 13u);
  const auto& n = em.ChannelNames();
  EXPECT_EQ(n[0], "Ain0");
  EXPECT_EQ(n[15], "TC7");
  EXPECT_EQ(n[23], "Dig7");
  EXPECT_EQ(n[24], "DAC0");
  EXPECT_EQ(n[39], "Sarvik Out7");
  EXPECT_EQ(n[40], "TC8");
  EXPECT_EQ(n[63], "TC31");
  EXPECT_EQ(n[72], "Accelerometer");
  EXPECT_EQ(n[78], "Dig IN");
  EXPECT_EQ(n[82], "Dig Out");
  EXPECT_EQ(n[86], "RTD0");
  EXPECT_EQ(n[93], "IEPE3");
  // Gaps hold empty names instead of being left out, so a channel number can serve directly as the
  // index into the table.
  for (int empty : {64, 71, 73, 77, 79, 81, 83, 85}) EXPECT_EQ(n[empty], "") << empty;
  String signal;
  em.GetSignalName(755, signal);
  EXPECT_EQ(signal, "Set Calibration Point");
  // The string still holds the text for 755, so a number without a name has to overwrite it with
  // an empty one.
  em.GetSignalName(756, signal);
  EXPECT_EQ(signal, "");
}

// With error 255 the specific code picks the text: for command 17, specific 2 gives "incorrect
// mode", while 9 has no row and gives an empty text. Other errors go by command and error, and a
// text can belong to one command and not its neighbour, as error 9 does for 192 but not for 193.
TEST(ErrorManagerTables, ErrorTexts) {
  struct Case {
    uint8_t code, error, specific;
    const char* expected;
  } cases[] = {
      {17, 255, 2, "incorrect mode"},
      {17, 2, 0, "reserved for further use by CiA"},
      {17, 254, 0, "reserved for further use by CiA"},
      {17, 255, 9, ""},
      {17, 1, 0, "Node-ID out of range"},
      {19, 255, 4, "incorrect rate index"},
      {23, 2, 0, "storage media access error"},
      {23, 255, 2, "incorrect mode"},
      {192, 9, 0, "is not configured as an output"},
      {193, 9, 0, ""},
      {181, 1, 0, ""},
      {243, 1, 0, ""},
      {240, 12, 0, "another node is in calibration mode"},
      {160, 12, 0, ""},
      {183, 24, 0, "there is an additional board described"},
      {176, 10, 0, "incorrect output mode"},
      {131, 6, 0, "incorrect package\t"},
      {135, 8, 0, "different CRC package"},
      {136, 3, 0, "security mode"},
      {128, 4, 0, ""},
      {160, 255, 1, ""},  // channel rows never match a specific error
  };
  TErrorManager em;
  for (const Case& c : cases) {
    // The marker must be gone after the call even when no row matches.
    String text = "stale";
    em.GetErrorText(c.code, c.error, c.specific, text);
    EXPECT_EQ(text, c.expected) << int(c.code) << "/" << int(c.error) << "/" << int(c.specific);
  }
}

// For command 179 the parameter and channel numbers index the name tables. Command 240 with sub 3
// takes its channel from the parameter instead, so 8 gives "TC0". Channel 94 is one past the last
// of the 94 names and yields an empty name, which leaves two spaces in the text. Words between #
// signs come back as they stand.
TEST(ErrorManagerTables, CommandTexts) {
  struct Case {
    uint8_t code, sub, channel, param, combined;
    const char* expected;
  } cases[] = {
      {179, 0, 0, 2, 0, "Inquire Sample Rate Channel Ain0"},
      {179, 0, 0, 20, 0, "Inquire Parameter Channel Ain0"},
      {179, 0, 0, 5, 0, "Inquire  Channel Ain0"},
      {178, 0, 94, 8, 0, "Channel  Frequency Config"},
      {240, 3, 0, 8, 0, "Deletes all calibration points for Channel TC0"},
      {240, 7, 0, 0, 0, ""},
      {240, 2, 0, 0, 0, "Write to Flash"},
      {180, 0, 0, 0, 7, "IEPE 1 configuration"},
      {180, 0, 0, 0, 0, "RTD 0-3 configuration"},
      {181, 0, 12, 0, 0, "Inquire ID #COMBICHNAME#"},
      {181, 0, 4, 0, 0, "Inquire ID RTD 3"},
      {182, 0, 5, 8, 0, "Channel IEPE 0-3 Mode Config"},
      {183, 0, 9, 9, 0, "Inquire Min/Max Channel IEPE 3"},
      {183, 0, 1, 3, 0, "Inquire #COMBIPRMTYPE# Channel RTD 0"},
      {133, 0, 0, 0, 0, "Start package "},
      {94, 0, 0, 0, 0, "Inquire Node ID"},
      {1, 0, 0, 0, 0, ""},
  };
  TErrorManager em;
  for (const Case& c : cases) {
    String text = "stale";
    em.GetCommandText(c.code, c.sub, c.channel, c.param, c.combined, text);
    EXPECT_EQ(text, c.expected) << int(c.code) << "/" << int(c.sub);
  }
}

TEST(ErrorManagerTables, PackageIndexAndOneShotParameterName) {
  TErrorManager em;
  String text;
  em.PackageIndex = 3;
  em.GetCommandText(135, 0, 0, 0, 0, text);
  EXPECT_EQ(text, "End package 3");
  // Index 0 stands for no number: nothing is appended and the text ends in its space.
  em.PackageIndex = 0;
  em.GetCommandText(133, 0, 0, 0, 0, text);
  EXPECT_EQ(text, "Start package ");

  // Entry 15 lies beyond the 13 built-in names, so the list grows to 16.
  em.SetParamTypeOnce(15, "Offset");
  EXPECT_EQ(em.ParamTypeNames().size(), 16u);
  em.GetCommandText(1, 0, 0, 15, 0, text);  // no row: the replacement stays pending
  em.GetCommandText(179, 0, 1, 15, 0, text);
  EXPECT_EQ(text, "Inquire Offset Channel Ain1");
  // The call above used up the replacement, and entry 15 had no earlier name to return to.
  em.GetCommandText(179, 0, 1, 15, 0, text);
  EXPECT_EQ(text, "Inquire  Channel Ain1");

  em.SetParamTypeOnce(2, "First");
  em.SetParamTypeOnce(2, "Second");  // the second replaces the first; the real name survives
  em.GetCommandText(179, 0, 0, 2, 0, text);
  EXPECT_EQ(text, "Inquire Second Channel Ain0");
  em.GetCommandText(179, 0, 0, 2, 0, text);
  EXPECT_EQ(text, "Inquire Sample Rate Channel Ain0");
}

// Texts match exactly, case included, and an unknown one gives 0. "Analog" and "Voltage" share
// code 18, so the round trip below starts from the code, where the answer is unique.
TEST(ErrorManagerCodes, FunctionAndOutputCodes) {
  EXPECT_EQ(FunctionTextToCode("Not Use"), 1);
  EXPECT_EQ(FunctionTextToCode("Analog"), 18);
  EXPECT_EQ(FunctionTextToCode("Voltage"), 18);
  EXPECT_EQ(FunctionTextToCode("Current"), 20);
  EXPECT_EQ(FunctionTextToCode("not use"), 0);
  for (uint8_t code = 1; code <= 20; ++code) {
    String text;
    FunctionCodeToText(code, text);
    EXPECT_EQ(FunctionTextToCode(text), code) << text;
  }
  // 0x85 is code 5 with the top bit set; the lookup ignores that bit.
  String text = "kept";
  FunctionCodeToText(0x85, text);
  EXPECT_EQ(text, "Frequency");
  text = "kept";
  FunctionCodeToText(21, text);
  EXPECT_EQ(text, "kept");

  EXPECT_EQ(OutputTypeTextToCode("Single pulse"), 3);
  EXPECT_EQ(OutputTypeTextToCode("other"), 0);
  OutputTypeCodeToText(0x82, text);
  EXPECT_EQ(text, "3.3 V");
  OutputTypeCodeToText(6, text);
  EXPECT_EQ(text, "3.3 V");

  struct Unit {
    uint8_t code;
    const char* text;
  } units[] = {{5, "Hz"}, {15, "Hz"}, {13, "%"}, {17, "uS"}, {18, "mV"}, {0x94, "mA"}, {1, "kept"}};
  // 0x94 is 20 with the top bit set, hence "mA". Code 1 has no unit and leaves the marker in
  // place.
  for (const Unit& u : units) {
    text = "kept";
    FunctionUnitText(u.code, text);
    EXPECT_EQ(text, u.text) << int(u.code);
  }
}

// A factor of 1 and an offset of 0 are left out, and a negative offset brings its own minus sign
// in place of the plus.
TEST(ErrorManagerCodes, FormulaTexts) {
  String text;
  LinearFormulaText(2.5, -1, text);
  EXPECT_EQ(text, "2.5*x-1");
  LinearFormulaText(1, 0, text);
  EXPECT_EQ(text, "x");
  LinearFormulaText(1, 0.5, text);
  EXPECT_EQ(text, "x+0.5");
  OffsetText(0, text);
  EXPECT_EQ(text, "");
}

TEST(ErrorManagerCodes, RateLists) {
  const TArrayOfString slow = {"1 min", "20 sec", "1 sec", "500 ms", "200 ms", "100 ms"};
  EXPECT_EQ(SlowRateItems(false), slow);
  EXPECT_EQ(SlowRateItems(true).back(), "Not Use");

  // An index of -1 falls back to entry 2, "1 sec".
  TRateList at125 = RateListItems("125 kbit/s", false, false, -1);
  TArrayOfString ten = slow;
  for (const char* r : {"50 ms", "10 ms", "5 ms", "1 ms"}) ten.push_back(r);
  EXPECT_EQ(at125.Items, ten);
  EXPECT_EQ(at125.ItemIndex, 2);

  struct Case {
    const char* bitRate;
    bool upper;
    size_t count;
    const char* last;
  } cases[] = {
      {"1000 kbit/s", false, 13, "100 us"}, {"1000 kbit/s", true, 11, "500 us"},
      {"500 kbit/s", false, 12, "200 us"},  {"500 kbit/s", true, 11, "500 us"},
      {"250 kbit/s", false, 11, "500 us"},  {"", false, 12, "200 us"},  // no number: 500
      {"50 kbit/s", false, 10, "1 ms"},
  };
  for (const Case& c : cases) {
    // Index 12 exists only in a list of 13 entries, which 1000 kbit/s without the upper limit
    // gives; the shorter lists fall back to 2.
    TRateList list = RateListItems(c.bitRate, c.upper, false, 12);
    EXPECT_EQ(list.Items.size(), c.count) << c.bitRate << c.upper;
    EXPECT_EQ(list.Items.back(), c.last) << c.bitRate << c.upper;
    EXPECT_EQ(list.ItemIndex, c.count > 12 ? 12 : 2) << c.bitRate << c.upper;
  }
  TRateList fast = RateListItems("1000 kbit/s", false, true, 0);
  EXPECT_EQ(fast.Items, (TArrayOfString{"10 ms", "5 ms", "1 ms"}));
  EXPECT_EQ(fast.ItemIndex, 2);
}

// The optional result keeps index 0, which is 1000 kbit/s, apart from a refusal. Index 5 is not
// given out: 125 kbit/s is 4 and 50 kbit/s is 6. Refusing "5000 kbit/s" shows that beginning like
// a known rate is not enough.
TEST(ErrorManagerCodes, LssIndexRefusesUnknownRates) {
  struct Case {
    const char* text;
    int index;  // -1: refused
  } cases[] = {
      {"1000 kbit/s", 0}, {"800 kbit/s", 1}, {"500 kbit/s", 2}, {"250 kbit/s", 3},
      {"125 kbit/s", 4},  {"50 kbit/s", 6},  {"20 kbit/s", 7},  {"10 kbit/s", 8},
      {"100 kbit/s", -1}, {"", -1},          {"fast", -1},      {"5000 kbit/s", -1},
  };
  for (const Case& c : cases) {
    const auto index = BaudRateToLssIndex(c.text);
    if (c.index < 0)
      EXPECT_FALSE(index.has_value()) << c.text;
    else
      EXPECT_EQ(index, std::optional<uint8_t>(static_cast<uint8_t>(c.index))) << c.text;
  }
}

}  // namespace

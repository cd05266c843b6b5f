/*
 * Fixes, as worked cases, how a period moves between its text, its length in microseconds and a
 * one-byte code. The high nibble of the code is a multiplier; the low nibble n stands for 10^(n-1)
 * milliseconds, or for 100 microseconds when it is F, so 0x53 is 5 * 100 ms. The two directions
 * are tested apart because they are not exact inverses. The other tests cover the padding of
 * nominal texts and the spread of two colours over the toolbar and menu stylers.
 */
#include "module/RateCodes.h"

#include <gtest/gtest.h>

namespace {

TEST(RateCodes, TextsPeriodsAndCodes) {
  // Both results come from the text. A text without a number counts as 1 second. "Not Use" has
  // period 0 but code 21, which is 0x15 and so also the code of 10 sec: the code alone cannot tell
  // the two apart.
  struct Case {
    const char* text;
    uint32_t us;
    uint8_t code;
  } cases[] = {
      {"Not Use", 0, 21},        {"500 ms", 500000, 0x53},   {"100 us", 100, 0x1F},
      {"500 us", 500, 0x5F},     {"10 sec", 10000000, 0x15}, {"1 sec", 1000000, 0x14},
      {"200 ms", 200000, 0x23},  {"1 ms", 1000, 0x11},       {"5 ms", 5000, 0x51},
      {"1 min", 60000000, 0x65}, {"20 sec", 20000000, 0x25}, {"fast", 1000000, 0x14},
      {"1500 ms", 1500000, 0},  // no mantissa 1..9 fits
      {"2000 us", 2000, 0x21},  // 20 hundreds do not fit a nibble: coded as 2 ms
      {"50 us", 50, 0x0F},      // no whole hundred: a zero period
      {"1500 us", 1500, 0xFF},  // the largest period in hundreds of microseconds
      {"1600 us", 1600, 0x11},  // would wrap to 0x0F: coded in whole milliseconds instead
      {"2.5 ms", 5000, 0x51},   // the last number of the text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RateTextToMicroseconds(c.text), c.us) << c.text;
    EXPECT_EQ(RateTextToCode(c.text), c.code) << c.text;
  }
  // 100 min is 6000000000 microseconds, above the limit of 4294967295, so the result stops at the
  // limit instead of wrapping.
  EXPECT_EQ(RateTextToMicroseconds("100 min"), 0xFFFFFFFFu);  // beyond 32 bits
}

TEST(RateCodes, CodesToPeriodsAndBack) {
  struct Case {
    uint8_t code;
    uint32_t us;
    const char* text;
  } cases[] = {
      {0x53, 500000, "500 ms"},  {0x1F, 100, "100 us"},    {0x5F, 500, "500 us"},
      {0x11, 1000, "1 ms"},      {0x14, 1000000, "1 sec"}, {0x15, 10000000, "10 sec"},
      {0x10, 1000, "1 ms"},  // low nibble 0 counts as 1
      {0x65, 60000000, "1 min"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RateCodeToMicroseconds(c.code), c.us) << int(c.code);
    EXPECT_EQ(MicrosecondsToRateText(c.us), c.text) << int(c.code);
  }
  EXPECT_EQ(RateCodeToMicroseconds(0x9E), 0xFFFFFFFFu);  // 9 x 10^13 ms: saturated
  EXPECT_EQ(MicrosecondsToRateText(0), "Not Use");
  // The text takes the largest unit that fits and drops the rest: 90 seconds become 1 min. Turning
  // such a text back does not give the same period.
  EXPECT_EQ(MicrosecondsToRateText(90000000), "1 min");
  EXPECT_EQ(MicrosecondsToRateText(1500), "1 ms");
  EXPECT_EQ(MicrosecondsToRateText(999), "999 us");
}

TEST(RateCodes, PadNominalText) {
  // After trimming, the padding starts from 15 - 2 * length for a text with a plus sign and 16 - 2
  // * length otherwise: "+12 V" has 5 characters, so 15 - 10 = 5.
  EXPECT_EQ(PadNominalText("+12 V"), std::string(5, ' ') + "+12 V");
  EXPECT_EQ(PadNominalText("-12 V"), std::string(6, ' ') + "-12 V");
  EXPECT_EQ(PadNominalText("  +5 mV  "), std::string(5, ' ') + "+5 mV");
  EXPECT_EQ(PadNominalText("+100 mV"),
            std::string(1 + 2, ' ') + "+100 mV");  // 15 - 14, then 2 more
  EXPECT_EQ(PadNominalText("-1000 mV"),
            std::string(0 + 1, ' ') + "-1000 mV");  // 16 - 16, then 1 more
  // 15 - 18 is negative, so no space is added; the empty text below gets the full 16.
  EXPECT_EQ(PadNominalText("+10000 mV"), "+10000 mV");
  EXPECT_EQ(PadNominalText(""), std::string(16, ' '));
}

}  // namespace

#include "calibration/FormHelpers.h"

TEST(FormHelpers, StylerColorsGoWhereTheyBelong) {
  packs::TAdvToolBarOfficeStyler bar(nullptr);
  packs::TAdvMenuOfficeStyler menu(nullptr);
  // The two colours differ so that one used in place of the other fails the test.
  const vcl::TColor accent = vcl::RGB(200, 30, 30), light = vcl::RGB(250, 220, 220);
  SetStylerColors(accent, light, &bar, &menu);
  const packs::TButtonAppearance& b = bar.ButtonAppearance;
  // Every colour the accent and the light colour go to, in the order SetStylerColors names them.
  const vcl::TColor accented[] = {bar.AppColor,
                                  bar.AppHoverColor,
                                  bar.AppSelectedColor,
                                  bar.AppTextColor,
                                  bar.AppHoverTextColor,
                                  bar.AppSelectedTextColor,
                                  bar.SelectedColor,
                                  b.Normal.BorderColor,
                                  b.Checked.BorderColor,
                                  b.Down.BorderColor,
                                  b.Hot.BorderColor,
                                  b.Down.Color,
                                  b.Down.ColorTo,
                                  b.Hot.CaptionTextColor,
                                  bar.CompactGlowButtonColor,
                                  bar.GlowButtonCheckedColor,
                                  bar.GroupTabColor,
                                  bar.GroupTabHotColor,
                                  bar.GroupTabSelectedColor,
                                  menu.ButtonDownBorderColor,
                                  menu.ButtonBorderColor,
                                  menu.ButtonPressedColor,
                                  menu.IconBarCheckBorderColor,
                                  menu.RootItemHoverBorderColor,
                                  menu.RootItemSelectedBorderColor,
                                  menu.SelectedItemBorderColor};
  // Hot and checked buttons are filled with the light colour, whereas the fill of a pressed one,
  // b.Down, is among the accented colours.
  const vcl::TColor lit[] = {b.Hot.Color,
                             b.Hot.ColorTo,
                             b.Checked.Color,
                             b.Checked.ColorTo,
                             bar.ButtonHotColor,
                             menu.ButtonHoverColor,
                             menu.ButtonHoverColorTo,
                             menu.IconBarColor,
                             menu.IconBarColorTo,
                             menu.SelectedItemColor,
                             menu.SelectedItemColorTo,
                             menu.SelectedItemColorMirror,
                             menu.SelectedItemColorMirrorTo};
  // The arrays hold copies, so they have to be filled after SetStylerColors has run. The index in
  // the message is the only clue to which colour failed.
  for (size_t i = 0; i < std::size(accented); ++i) EXPECT_EQ(accented[i], accent) << i;
  for (size_t i = 0; i < std::size(lit); ++i) EXPECT_EQ(lit[i], light) << i;
  SetStylerColors(accent, light, nullptr, nullptr);  // no styler yet: nothing to do
}

// The viewer core object: message channels, temp folder, names, byte texts, filters, formats.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "win/library.h"

namespace fs = std::filesystem;

namespace {

// Checks the core object mostly on local instances, so handlers and folder settings end with their
// test. The formats are the exception: constructing an instance sets them for the whole process.
// The byte-text and not-finite helpers are static and need no instance, and the last test looks at
// the shared object behind dvUtils.
TEST(DvUtils, MessagesReachOnlyAnInstalledAndEnabledHandler) {
  TdvUtils u;
  u.Error("dropped without a handler");
  std::vector<std::string> got;
  u.OnError = [&](const std::string& t) { got.push_back("E:" + t); };
  u.OnWarning = [&](const std::string& t) { got.push_back("W:" + t); };
  u.OnInfo = [&](const std::string& t) { got.push_back("I:" + t); };
  u.Error("a");
  u.Warning("b");
  u.Info("c");
  // This switch silences all three channels while the handlers stay installed; WarningsEnabled
  // below stops warnings alone, so "d" still arrives.
  u.SetMessagesEnabled(false);
  u.Error("x");
  u.Warning("y");
  u.Info("z");
  u.SetMessagesEnabled(true);
  u.WarningsEnabled = false;
  u.Warning("w");
  u.Info("d");
  EXPECT_EQ(got, (std::vector<std::string>{"E:a", "W:b", "I:c", "I:d"}));
}

TEST(DvUtils, FormatsAreFixedProcessWide) {
  TdvUtils u;
  EXPECT_EQ(u.FormatSettings.DecimalSeparator, '.');
  EXPECT_EQ(u.FormatSettings.ThousandSeparator, 0);
  EXPECT_EQ(u.FormatSettings.ShortDateFormat, "dd/mm/yy");
  EXPECT_EQ(u.FormatSettings.LongTimeFormat, "hh:mm");
  EXPECT_TRUE(u.FormatSettings.CurrencyString.empty());
  EXPECT_TRUE(u.FormatSettings.LongMonthNames[0].empty());
  // Spoils the process-wide settings on purpose. Constructing the second object is enough to
  // restore them.
  vcl::FormatSettings().DecimalSeparator = ',';
  vcl::FormatSettings().ShortDateFormat = "yyyy-mm-dd";
  TdvUtils again;
  EXPECT_EQ(vcl::FormatSettings().DecimalSeparator, '.');
  EXPECT_EQ(vcl::FormatSettings().ShortDateFormat, "dd/mm/yy");
  EXPECT_EQ(vcl::FloatToStr(1.5, u.FormatSettings), "1.5");
}

TEST(DvUtils, TempFolderAbsoluteAndRelative) {
  TdvUtils u;
  const std::string root = orvtest::MakeTempDir("temp");
  // Absolute, blanks around and a trailing delimiter: stored trimmed with one delimiter, made
  // when its parent exists.
  u.SetTempFolder("  " + root + "/cache/  ");
  // The outer blanks are gone and the single delimiter is kept. For an absolute folder the setting
  // and the folder in use are the same text.
  EXPECT_EQ(u.GetTempFolderSetting(), root + "/cache/");
  EXPECT_EQ(u.GetTempFolder(), root + "/cache/");
  EXPECT_TRUE(fs::is_directory(root + "/cache"));
  // Parents are not made: the setting stays.
  u.SetTempFolder(root + "/no/such/parent");
  EXPECT_EQ(u.GetTempFolderSetting(), root + "/cache/");

  const std::string program = win::GetProgramFolder();
  const std::string name = "Cache";
  // Remembers whether the folder was there before, so that the test removes only one it caused to
  // be made.
  const bool existed = fs::exists(program + "/" + name);
  u.SetTempFolder(name);
  // The setting keeps the short name, while GetTempFolder resolves it against the program folder.
  EXPECT_EQ(u.GetTempFolderSetting(), "Cache");
  EXPECT_EQ(u.GetTempFolder(), program + "/Cache/");
  EXPECT_TRUE(fs::is_directory(program + "/Cache"));
  if (!existed) fs::remove(program + "/Cache");

  // Blanks alone trim to nothing, and the default name takes over.
  u.SetTempFolder("   ");
  EXPECT_EQ(u.GetTempFolderSetting(), "Temp");
}

TEST(DvUtils, UniqueNamesAvoidExistingFiles) {
  TdvUtils u;
  const std::string dir = orvtest::MakeTempDir("names") + "/";
  u.SetTempFolder(dir);
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    const std::string n = u.NewTempFileName(".ycf");
    // Folder, 20 random letters and the 4 characters of ".ycf".
    ASSERT_EQ(n.size(), dir.size() + 20 + 4);
    ASSERT_EQ(n.substr(0, dir.size()), dir);
    ASSERT_EQ(n.substr(n.size() - 4), ".ycf");
    for (char c : n.substr(dir.size(), 20)) ASSERT_TRUE(c >= 'a' && c <= 'z') << n;
    // Only a name is made, no file, so the 50 names differ through their letters and not through
    // files found on disk.
    ASSERT_FALSE(fs::exists(n));
    names.insert(n);
  }
  EXPECT_EQ(names.size(), 50u);
  // A length of 0 means the default of 20 letters: 1 + 20 + 1 = 22. With 3 it is 1 + 3 + 1 = 5.
  EXPECT_EQ(u.MakeUniqueFileName("p", "s", 0).size(), 22u);
  EXPECT_EQ(u.MakeUniqueFileName("p", "s", 3).size(), 5u);
}

TEST(DvUtils, NotFiniteTests) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(TdvUtils::IsNotFiniteDouble(inf));
  EXPECT_TRUE(TdvUtils::IsNotFiniteDouble(-inf));
  EXPECT_TRUE(TdvUtils::IsNotFiniteDouble(std::numeric_limits<double>::quiet_NaN()));
  // The largest finite value lies one exponent step below infinity, so a test that is off by one
  // there fails here.
  EXPECT_FALSE(TdvUtils::IsNotFiniteDouble(std::numeric_limits<double>::max()));
  EXPECT_FALSE(TdvUtils::IsNotFiniteDouble(-0.0));
  EXPECT_FALSE(TdvUtils::IsNotFiniteDouble(std::numeric_limits<double>::denorm_min()));
  constexpr float finf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(TdvUtils::IsNotFiniteSingle(finf));
  EXPECT_TRUE(TdvUtils::IsNotFiniteSingle(-finf));
  EXPECT_TRUE(TdvUtils::IsNotFiniteSingle(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(TdvUtils::IsNotFiniteSingle(std::numeric_limits<float>::max()));
}

TEST(DvUtils, ByteTexts) {
  const uint8_t bytes[] = {0x41, 0x00, 0x7F};
  // 0x00 and 0x7F are not printable and become blanks, so the text keeps one character per byte.
  EXPECT_EQ(TdvUtils::FormatBytes(bytes, 3, true), "A  ");
  EXPECT_EQ(TdvUtils::FormatBytes(bytes, 3, false), "41007F");
  EXPECT_EQ(TdvUtils::FormatByteArray({0x0A, 0x1B}, false), "0A1B");
  // 0x21 and 0x7E are the outermost visible characters. 0xFF may be negative as a char and must
  // still become a blank.
  EXPECT_EQ(TdvUtils::FormatByteString(std::string("\x21\x7E\x20\xFF", 4), true), "!~  ");
  EXPECT_EQ(TdvUtils::FormatBytes(bytes, 0, false), "");
}

TEST(DvUtils, AltKeyFilter) {
  TdvUtils u;
  int passedOn = 0;
  // Counts the messages handed on to the filter that was there before.
  u.PreviousMessageFilter = [&](win::MSG&, bool&) { ++passedOn; };
  for (win::UINT m : {256u, 257u, 260u, 261u}) {
    win::MSG alt{nullptr, m, 18, 0, 0};
    bool handled = false;
    u.ApplicationMessage(alt, handled);
    EXPECT_TRUE(handled) << m;
  }
  EXPECT_EQ(passedOn, 0);
  win::MSG otherKey{nullptr, 256, 65, 0, 0};
  // Carries the same 18 in another kind of message: the filter must check the message as well as
  // the key.
  win::MSG otherMessage{nullptr, 0x0200, 18, 0, 0};
  for (win::MSG* m : {&otherKey, &otherMessage}) {
    bool handled = false;
    u.ApplicationMessage(*m, handled);
    EXPECT_FALSE(handled);
  }
  EXPECT_EQ(passedOn, 2);
}

TEST(DvUtils, ResolutionTablesAndPowers) {
  EXPECT_EQ(CurrentSecondsFormat, SecondsFormats[0]);
  EXPECT_EQ(TicksPerSecond[2], 1000000000);
  EXPECT_NEAR(ResolutionTolerances[1], 0.9 * ResolutionSeconds[1], 1e-18);
  const auto& p = PowersOfTen();
  // Entry i holds 10 to the power i - 45, so 48 gives 1000 and 83 gives 1e38.
  EXPECT_EQ(p[45], 1.0L);
  EXPECT_EQ(p[48], 1000.0L);
  // Compares the ratio with 1, because an absolute tolerance would accept almost anything next to
  // 1e-45.
  EXPECT_NEAR(static_cast<double>(p[0] / 1e-45L), 1.0, 1e-15);
  EXPECT_NEAR(static_cast<double>(p[83] / 1e38L), 1.0, 1e-15);
  ASSERT_NE(dvUtils, nullptr);
  EXPECT_EQ(GetDvUtils(), dvUtils);
}

}  // namespace

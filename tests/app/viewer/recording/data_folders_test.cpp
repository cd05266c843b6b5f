// The data folder: first start, the one-time migration of an older folder (and its refusal when
// the copy is incomplete), the settings file name, the folder helpers and window placement.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "process.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "win/library.h"
#include "win/shell.h"

namespace fs = std::filesystem;

namespace {

// Plays program starts against a temp folder that stands for the common application data folder,
// then inspects the tree left on disk. A start makes the data folder if needed and an empty marker
// folder beside it; a data folder without the marker is an older one and gets migrated. The marker
// must therefore appear only after a complete copy, since its absence is what makes the next start
// try again. Most tests pass the folder and program path directly, while InitDataFolders is
// reached through a shell folder override and answers in globals.
std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Makes the parent folders first, because a stream cannot create them. An existing file is
// replaced, which a later test uses to spoil a copy.
void Put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The handler on the global dvUtils captures this, so the log must exist before the call under
// test and clear the handler when it goes.
struct WarningLog {
  std::vector<std::string> texts;
  WarningLog() {
    dvUtils->OnWarning = [this](const std::string& t) { texts.push_back(t); };
  }
  ~WarningLog() { dvUtils->OnWarning = nullptr; }
};

// Sorted because directory iteration has no fixed order. It lists one level only, hidden names
// included; the name with the blank comes first, as a blank sorts before letters.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DataFolder, FirstStartMakesFolderMarkerAndSettingsName) {
  const std::string common = orvtest::MakeTempDir("appdata");
  const std::string program = "/opt/orvath/OrvathTolvane";
  EXPECT_EQ(GetCommonDataFolderIn(common, program), common + "/Orvath Technology/");
  EXPECT_EQ(Names(common), (std::vector<std::string>{"Orvath Technology", "OrvathTechnology"}));
  EXPECT_TRUE(fs::is_empty(common + "/OrvathTechnology"));
  // The folders belong to the user alone.
  const auto perms = fs::status(common + "/Orvath Technology").permissions();
  // The mask keeps just the group and other bits, so a single one left set fails the check.
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  // InitDataFolders takes no arguments, so the temp folder is handed over by the override. The
  // result is read from DataFolder and SettingsFileName.
  win::SetShellFolderOverride(win::CSIDL_COMMON_APPDATA, common);
  InitDataFolders();
  win::SetShellFolderOverride(win::CSIDL_COMMON_APPDATA, "");
  EXPECT_EQ(DataFolder, common + "/Orvath Technology/");
  // The settings file is named after the running program, which here is the test binary, so the
  // expected name is derived and not written out.
  const std::string exe = ExtractFileNameNoExt(win::GetModuleFileName(nullptr));
  EXPECT_EQ(SettingsFileName, common + "/Orvath Technology/Settings/" + exe + ".ini");
  EXPECT_TRUE(fs::is_directory(common + "/Orvath Technology/Settings"));
}

TEST(DataFolder, CustomerEditionAndFallback) {
  const std::string common = orvtest::MakeTempDir("appdata");
  EXPECT_EQ(GetCommonDataFolderIn(common, "/opt/x/TERVO.EXE"), common + "/Melbrook/");
  // The program name picks the folder, whatever its case and with or without the extension.
  EXPECT_EQ(GetCommonDataFolderIn(common, "/opt/x/tervo"), common + "/Melbrook/");
  EXPECT_EQ(GetCommonDataFolderIn("", "/opt/x/OrvathTolvane"), "/opt/x/");
  // Only the last folder level is made. With the parent missing nothing can be created, and the
  // program's own folder is used instead.
  EXPECT_EQ(GetCommonDataFolderIn(common + "/missing/parent", "/opt/x/OrvathTolvane"), "/opt/x/");
}

TEST(DataFolder, OlderFolderIsMigratedOnceWithEveryFile) {
  const std::string common = orvtest::MakeTempDir("appdata");
  const fs::path folder = fs::path(common) / "Orvath Technology";
  Put(folder / "Settings" / "OrvathTolvane.ini", "[dvGeneral]\nTimePrecision=1\n");
  Put(folder / "YVD Index" / "indexes.map", std::string(7000, '\x5A'));
  // Hidden, empty and read-only files and an empty folder are the entries a tree copy most easily
  // loses.
  Put(folder / ".hidden", "h");
  Put(folder / "empty.txt", "");
  fs::permissions(folder / "empty.txt", fs::perms::owner_read);
  fs::create_directories(folder / "Empty folder");

  EXPECT_EQ(GetCommonDataFolderIn(common, "/opt/OrvathTolvane"), folder.string() + "/");
  // Exactly these two names: the migration leaves no working copy behind.
  EXPECT_EQ(Names(common), (std::vector<std::string>{"Orvath Technology", "OrvathTechnology"}));
  EXPECT_TRUE(fs::is_empty(fs::path(common) / "OrvathTechnology"));
  EXPECT_EQ(ReadAll(folder / "Settings" / "OrvathTolvane.ini"), "[dvGeneral]\nTimePrecision=1\n");
  EXPECT_EQ(ReadAll(folder / "YVD Index" / "indexes.map"), std::string(7000, '\x5A'));
  EXPECT_EQ(ReadAll(folder / ".hidden"), "h");
  EXPECT_TRUE(fs::exists(folder / "empty.txt"));
  EXPECT_TRUE(fs::is_directory(folder / "Empty folder"));

  // The second start changes nothing.
  Put(folder / "after.txt", "x");
  // The marker now exists, so the file added since the first start must survive untouched.
  EXPECT_EQ(GetCommonDataFolderIn(common, "/opt/OrvathTolvane"), folder.string() + "/");
  EXPECT_EQ(ReadAll(folder / "after.txt"), "x");
  EXPECT_EQ(Names(common), (std::vector<std::string>{"Orvath Technology", "OrvathTechnology"}));
}

TEST(DataFolder, IncompleteCopyKeepsTheOldFolderAndNoMarker) {
  WarningLog log;
  const std::string common = orvtest::MakeTempDir("appdata");
  const fs::path folder = fs::path(common) / "Orvath Technology";
  Put(folder / "Settings" / "OrvathTolvane.ini", "keep me");
  // A file that cannot be opened for copying (a link to nothing).
  fs::create_symlink(fs::path(common) / "nowhere", folder / "Settings" / "broken.ini");

  // The caller still gets the old folder, so the program can run on with its settings after the
  // failed migration.
  EXPECT_EQ(GetCommonDataFolderIn(common, "/opt/OrvathTolvane"), folder.string() + "/");
  EXPECT_EQ(ReadAll(folder / "Settings" / "OrvathTolvane.ini"), "keep me");
  EXPECT_TRUE(fs::is_symlink(folder / "Settings" / "broken.ini"));
  // Neither a marker nor a partial copy remains.
  EXPECT_EQ(Names(common), (std::vector<std::string>{"Orvath Technology"}));
  ASSERT_EQ(log.texts.size(), 1u);
  EXPECT_NE(log.texts[0].find("could not be copied completely"), std::string::npos);

  // Once the file can be copied, the next start migrates.
  fs::remove(folder / "Settings" / "broken.ini");
  GetCommonDataFolderIn(common, "/opt/OrvathTolvane");
  EXPECT_EQ(Names(common), (std::vector<std::string>{"Orvath Technology", "OrvathTechnology"}));
  EXPECT_EQ(ReadAll(folder / "Settings" / "OrvathTolvane.ini"), "keep me");
}

TEST(DataFolder, Helpers) {
  const std::string dir = orvtest::MakeTempDir("helpers");
  EXPECT_TRUE(CreateFolderForEveryone(dir + "/one"));
  // False means that no folder was made, also when it is already there.
  EXPECT_FALSE(CreateFolderForEveryone(dir + "/one"));  // exists
  EXPECT_FALSE(CreateFolderForEveryone(dir + "/no/parent"));
  EXPECT_EQ(ExtractFileNameNoExt("/a/b/OrvathTolvane.exe"), "OrvathTolvane");
  // Only the last extension is cut, and a backslash counts as a path delimiter too.
  EXPECT_EQ(ExtractFileNameNoExt("C:\\x\\name.tar.gz"), "name.tar");

  std::string big(12345, 0);
  // Steps of 7 run through all 256 byte values before repeating, so a shifted or misplaced piece
  // shows up.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  Put(dir + "/src.bin", big);
  EXPECT_TRUE(CopyFileBuffered(dir + "/src.bin", dir + "/deep/er/dst.bin"));
  EXPECT_EQ(ReadAll(dir + "/deep/er/dst.bin"), big);
  EXPECT_FALSE(CopyFileBuffered(dir + "/missing", dir + "/x"));
  // A failed copy leaves no empty target file.
  EXPECT_FALSE(fs::exists(dir + "/x"));
  EXPECT_TRUE(SameFolderContents(dir + "/deep", dir + "/deep"));
  // The contents of the source folder go straight into the target, so the file lands in copy/er
  // and not in copy/deep/er.
  CopyFolderTree(dir + "/deep", dir + "/copy");
  EXPECT_TRUE(SameFolderContents(dir + "/deep", dir + "/copy"));
  // One byte shorter, under the same name: the comparison must look past the names.
  Put(dir + "/copy/er/dst.bin", big.substr(1));
  EXPECT_FALSE(SameFolderContents(dir + "/deep", dir + "/copy"));
  EXPECT_TRUE(DeleteFolderTree(dir + "/copy/"));
  EXPECT_FALSE(fs::exists(dir + "/copy"));
}

TEST(DataFolder, CopyFolderTreeKeepsFolderLinksAsLinks) {
  const std::string dir = orvtest::MakeTempDir("links");
  Put(dir + "/tree/a/file.txt", "abc");
  // A link back to the tree's own root would be followed without end.
  fs::create_directory_symlink(dir + "/tree", dir + "/tree/a/loop");
  // The target does not exist yet; the next line makes it, so this is a working folder link when
  // the tree is copied.
  fs::create_directory_symlink(dir + "/outside", dir + "/tree/out");
  Put(dir + "/outside/secret.txt", "x");
  CopyFolderTree(dir + "/tree", dir + "/copy");
  EXPECT_EQ(ReadAll(dir + "/copy/a/file.txt"), "abc");
  EXPECT_TRUE(fs::is_symlink(dir + "/copy/a/loop"));
  // The link text is copied as it stands, so the link in the copy points to the original tree.
  EXPECT_EQ(fs::read_symlink(dir + "/copy/a/loop"), fs::path(dir + "/tree"));
  EXPECT_TRUE(fs::is_symlink(dir + "/copy/out"));
  EXPECT_FALSE(fs::is_directory(fs::symlink_status(dir + "/copy/out")));
}

TEST(CommonWindow, PlacedOverItsOwnerInsideTheWorkArea) {
  const TdvWindowRect work{0, 0, 1920, 1040};
  const TdvWindowRect window{0, 0, 400, 300};
  struct Case {
    TdvWindowRect owner;
    int x, y;
  };
  // The centre is owner start + (owner size - window size) / 2, then moved into the work area.
  // First case: 100 + (800 - 400) / 2 = 300. Third: 1700 + (600 - 400) / 2 = 1800, pulled back to
  // 1920 - 400 = 1520.
  const Case cases[] = {
      {{100, 100, 900, 700}, 300, 250},      // centred
      {{-600, 200, 200, 600}, 0, 250},       // owner half off the left edge
      {{1700, 900, 2300, 1300}, 1520, 740},  // off the bottom right
      {{0, 0, 200, 100}, 0, 0},              // window larger than its owner
  };
  for (const auto& c : cases) {
    // No case expects -1, so a result that was never set fails.
    int x = -1, y = -1;
    CenterWindowOver(work, c.owner, window, x, y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_GE(x, work.Left);
    EXPECT_LE(x + window.Width(), work.Right);
  }
  // A second monitor to the right.
  int x, y;
  // Centring gives x = 1800, which is left of this work area, so x becomes its left edge 1920 and
  // not 0.
  CenterWindowOver({1920, 0, 3840, 1080}, {1800, 100, 2200, 500}, window, x, y);
  EXPECT_EQ(x, 1920);
  EXPECT_EQ(y, 150);
}

}  // namespace

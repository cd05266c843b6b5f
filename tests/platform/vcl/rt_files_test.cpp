// File names and the file system.
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "process.h"
#include "vcl/DateUtils.h"
#include "vcl/SysUtils.h"
#include "win/clock.h"

using namespace vcl;

namespace {

void Touch(const String& name, const String& text = "x") {
  std::ofstream out(name, std::ios::binary);
  out << text;
}

TEST(RtFileNames, BothDelimitersAlike) {
  struct Case {
    const char* name;
    const char* path;
    const char* file;
    const char* ext;
    const char* dir;
  } cases[] = {
      {"/a/b/c.txt", "/a/b/", "c.txt", ".txt", "/a/b"},
      {"C:\\data\\rec.yvd", "C:\\data\\", "rec.yvd", ".yvd", "C:\\data"},
      {"ini\\sub/x.tar.gz", "ini\\sub/", "x.tar.gz", ".gz", "ini\\sub"},
      {"noext", "", "noext", "", ""},
      {"dir.d/file", "dir.d/", "file", "", "dir.d"},
      {"/root.txt", "/", "root.txt", ".txt", "/"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.name), c.path) << c.name;
    EXPECT_EQ(ExtractFileName(c.name), c.file) << c.name;
    EXPECT_EQ(ExtractFileExt(c.name), c.ext) << c.name;
    EXPECT_EQ(ExtractFileDir(c.name), c.dir) << c.name;
  }
  EXPECT_EQ(ChangeFileExt("a/b.c/rec.yvd", ".ydf"), "a/b.c/rec.ydf");
  EXPECT_EQ(ChangeFileExt("a.b/rec", ".ini"), "a.b/rec.ini");
  EXPECT_EQ(ChangeFileExt("rec.yvd", ""), "rec");
  EXPECT_EQ(ChangeFileExt("rec.yvd", " notes.ini"), "rec notes.ini");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("C:\\a\\"), "C:\\a\\");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("C:\\a\\"), "C:\\a");
  EXPECT_EQ(ExpandFileName("/a/./b/../c"), "/a/c");
}

TEST(RtFileSystem, CreateRenameCopyDelete) {
  String dir = orvtest::MakeTempDir("fsys");
  EXPECT_TRUE(ForceDirectories(dir + "/x/y\\z"));
  EXPECT_TRUE(DirectoryExists(dir + "/x/y/z"));
  EXPECT_FALSE(FileExists(dir + "/x"));
  EXPECT_FALSE(ForceDirectories(""));
  Touch(dir + "/a.txt", "alpha");
  Touch(dir + "/b.txt", "beta");
  EXPECT_TRUE(FileExists(dir + "\\a.txt"));
  EXPECT_FALSE(RenameFile(dir + "/a.txt", dir + "/b.txt"));  // target exists
  EXPECT_EQ(FileSizeByName(dir + "/b.txt"), 4);
  EXPECT_TRUE(RenameFile(dir + "/a.txt", dir + "/c.txt"));
  EXPECT_FALSE(FileExists(dir + "/a.txt"));
  EXPECT_FALSE(CopyFile(dir + "/c.txt", dir + "/b.txt", true));  // keep existing
  EXPECT_EQ(FileSizeByName(dir + "/b.txt"), 4);
  EXPECT_TRUE(CopyFile(dir + "/c.txt", dir + "/b.txt", false));
  EXPECT_EQ(FileSizeByName(dir + "/b.txt"), 5);
  EXPECT_FALSE(CopyFile(dir + "/b.txt", dir + "/b.txt", false));  // never onto itself
  EXPECT_EQ(FileSizeByName(dir + "/b.txt"), 5);
  EXPECT_FALSE(CopyFile(dir + "/none", dir + "/d.txt", false));
  EXPECT_FALSE(FileExists(dir + "/d.txt"));
  EXPECT_TRUE(DeleteFile(dir + "/b.txt"));
  EXPECT_FALSE(DeleteFile(dir + "/b.txt"));
  EXPECT_FALSE(DeleteFile(dir + "/x"));
}

TEST(RtFileSystem, FileAgeGivesLocalLastWriteTime) {
  String dir = orvtest::MakeTempDir("age");
  String name = dir + "/f.txt";
  Touch(name);
  // 2021-06-15 10:20:30 UTC as the file's time.
  struct utimbuf t {1623752430, 1623752430};
  ASSERT_EQ(::utime(name.c_str(), &t), 0);
  TDateTime dt;
  ASSERT_TRUE(FileAge(name, dt));
  // Local time is UTC plus the process's zone offset; the packed form agrees to two seconds.
  TDateTime local = EncodeDateTime(2021, 6, 15, 10, 20, 30, 0) + win::GetTimeZoneOffsetMinutes() / MinsPerDay;
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", dt), FormatDateTime("yyyy-mm-dd hh:nn:ss", local));
  EXPECT_EQ(FileDateToDateTime(FileAge(name)), dt);
  EXPECT_EQ(FileAge(dir + "/none"), -1);
  EXPECT_FALSE(FileAge(dir + "/none", dt));
}

TEST(RtFileSystem, FindFirstSortsAndFilters) {
  String dir = orvtest::MakeTempDir("find");
  for (const char* n : {"b.yvd", "A.YVD", "c.txt", ".hidden.yvd", "noext"}) Touch(dir + "/" + n);
  ForceDirectories(dir + "/Sub.yvd");
  auto list = [&](const String& mask, int attr) {
    String names;
    TSearchRec sr;
    if (FindFirst(dir + "/" + mask, attr, sr) == 0) {
      do {
        names += sr.Name + ((sr.Attr & faDirectory) ? "/" : "") + ";";
      } while (FindNext(sr) == 0);
    }
    FindClose(sr);
    return names;
  };
  EXPECT_EQ(list("*.yvd", faAnyFile & ~faHidden & ~faDirectory), "A.YVD;b.yvd;");
  EXPECT_EQ(list("*.yvd", faAnyFile), ".hidden.yvd;A.YVD;b.yvd;Sub.yvd/;");
  EXPECT_EQ(list("*.*", 0), "A.YVD;b.yvd;c.txt;noext;");
  EXPECT_EQ(list("?.txt", 0), "c.txt;");
  EXPECT_EQ(list("*.", 0), "noext;");
  EXPECT_EQ(list("*.mdf", faAnyFile), "");
  TSearchRec sr;
  EXPECT_NE(FindFirst(dir + "/missing/*.*", faAnyFile, sr), 0);
  ASSERT_EQ(FindFirst(dir + "/c.txt", 0, sr), 0);
  EXPECT_EQ(sr.Size, 1);
  FindClose(sr);
}

}  // namespace

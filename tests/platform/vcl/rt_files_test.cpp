// File names and the file system.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "process.h"
#include "vcl/DateUtils.h"
#include "vcl/SysUtils.h"
#include "win/clock.h"

using namespace vcl;

namespace {

// Creates or replaces the file, in binary mode so the bytes land as given. The stream closes on
// return, so the size can be checked at once. Without a text the file is one byte long.
void Touch(const String& name, const String& text = "x") {
  std::ofstream out(name, std::ios::binary);
  out << text;
}

// The path keeps its last delimiter and the directory drops it, except for the root, where "/"
// remains. The extension starts at the last dot of the file name, so the dot in "dir.d/file" does
// not count.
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
  // The new extension is appended as given and need not start with a dot.
  EXPECT_EQ(ChangeFileExt("rec.yvd", " notes.ini"), "rec notes.ini");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  // A backslash already counts as a trailing delimiter, so no slash is added after it.
  EXPECT_EQ(IncludeTrailingPathDelimiter("C:\\a\\"), "C:\\a\\");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("C:\\a\\"), "C:\\a");
  EXPECT_EQ(ExpandFileName("/a/./b/../c"), "/a/c");
}

TEST(RtFileSystem, CreateRenameCopyDelete) {
  String dir = orvtest::MakeTempDir("fsys");
  // Creates all missing levels in one call and takes the backslash as a delimiter too, so z
  // becomes a directory of its own inside y.
  EXPECT_TRUE(ForceDirectories(dir + "/x/y\\z"));
  EXPECT_TRUE(DirectoryExists(dir + "/x/y/z"));
  EXPECT_FALSE(FileExists(dir + "/x"));
  EXPECT_FALSE(ForceDirectories(""));
  Touch(dir + "/a.txt", "alpha");
  Touch(dir + "/b.txt", "beta");
  EXPECT_TRUE(FileExists(dir + "\\a.txt"));
  // POSIX rename would silently replace the target. This one must refuse, and the size of 4 shows
  // that "beta" survived.
  EXPECT_FALSE(RenameFile(dir + "/a.txt", dir + "/b.txt"));  // target exists
  EXPECT_EQ(FileSizeByName(dir + "/b.txt"), 4);
  EXPECT_TRUE(RenameFile(dir + "/a.txt", dir + "/c.txt"));
  EXPECT_FALSE(FileExists(dir + "/a.txt"));
  EXPECT_FALSE(CopyFile(dir + "/c.txt", dir + "/b.txt", true));  // keep existing
  EXPECT_EQ(FileSizeByName(dir + "/b.txt"), 4);
  EXPECT_TRUE(CopyFile(dir + "/c.txt", dir + "/b.txt", false));
  EXPECT_EQ(FileSizeByName(dir + "/b.txt"), 5);
  // Opening the target for writing would empty the source before it was read. The size staying at
  // 5 shows the content was kept.
  EXPECT_FALSE(CopyFile(dir + "/b.txt", dir + "/b.txt", false));  // never onto itself
  EXPECT_EQ(FileSizeByName(dir + "/b.txt"), 5);
  // The source is missing, and the failed copy must not leave an empty target behind.
  EXPECT_FALSE(CopyFile(dir + "/none", dir + "/d.txt", false));
  EXPECT_FALSE(FileExists(dir + "/d.txt"));
  EXPECT_TRUE(DeleteFile(dir + "/b.txt"));
  EXPECT_FALSE(DeleteFile(dir + "/b.txt"));
  // A directory is not deleted as a file.
  EXPECT_FALSE(DeleteFile(dir + "/x"));
}

TEST(RtFileSystem, FileCopyDataGoesOnFromBothPositions) {
  const String dir = orvtest::MakeTempDir("copydata");
  // The odd 77 bytes keep the size from being a multiple of any usual block size.
  std::string data(3 * 1024 * 1024 + 77, '\0');
  // i * 31 alone repeats every 256 bytes. Adding i / 4093 shifts the pattern as it goes on, so a
  // block copied to the wrong place does not match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 4093);
  Touch(dir + "/in.bin", data);
  // Reads with the standard library, so the check does not depend on the functions under test.
  const auto read = [](const String& name) {
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  THandle in = FileOpen(dir + "/in.bin", fmOpenRead);
  THandle out = FileCreate(dir + "/out.bin");
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  // From byte 100 of the source to byte 4 of the target, in pieces, then to the end.
  EXPECT_EQ(FileSeek(in, 100, 0), 100);
  // Writing the head moves the target to byte 4, where the copy has to go on.
  EXPECT_EQ(FileWrite(out, "head", 4), 4);
  EXPECT_EQ(FileCopyData(in, out, 1 << 20), 1 << 20);
  // Seeking by 0 from the current position (origin 1) only reports it. The copy must move both
  // handles on, or the next piece would repeat data.
  EXPECT_EQ(FileSeek(in, 0, 1), 100 + (1 << 20));
  // A count beyond the end copies what is left: 3145805 - 100 - 1048576 = 2097129 bytes. A further
  // call then gives 0, which means the end and not an error.
  EXPECT_EQ(FileCopyData(in, out, int64_t{1} << 40),
            static_cast<int64_t>(data.size()) - 100 - (1 << 20));
  EXPECT_EQ(FileCopyData(in, out, 10), 0);
  EXPECT_EQ(FileSeek(out, 0, 1), 4 + static_cast<int64_t>(data.size()) - 100);
  FileClose(in);
  FileClose(out);
  EXPECT_EQ(read(dir + "/out.bin"), "head" + data.substr(100));
  // A pipe cannot be copied from by the system: read and written instead.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The 1000 bytes fit into the pipe's buffer, so the write does not block although nobody reads
  // yet. The write end must then be closed, or a copy asking for 5000 bytes would wait for more.
  ASSERT_EQ(::write(fds[1], data.data(), 1000), 1000);
  ::close(fds[1]);
  out = FileCreate(dir + "/pipe.bin");
  EXPECT_EQ(FileCopyData(fds[0], out, 5000), 1000);
  ::close(fds[0]);
  FileClose(out);
  EXPECT_EQ(read(dir + "/pipe.bin"), data.substr(0, 1000));
  // An error gives -1, which keeps it apart from the 0 at the end of the data.
  EXPECT_EQ(FileCopyData(INVALID_HANDLE_VALUE, out, 10), -1);
}

TEST(RtFileSystem, FileReserveAllocatesWithoutChangingTheSize) {
  const String dir = orvtest::MakeTempDir("reserve");
  const String name = dir + "/r.bin";
  THandle out = FileCreate(name);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ASSERT_EQ(FileWrite(out, "abc", 3), 3);
  // Reserves 4 MiB of disk space for a file of 3 bytes.
  ASSERT_TRUE(FileReserve(out, 4 << 20));
  struct stat st {};
  ASSERT_EQ(::fstat(static_cast<int>(out), &st), 0);
  EXPECT_EQ(st.st_size, 3);
  // st_blocks counts units of 512 bytes, so 4 MiB needs at least 8192 of them. The size alone
  // could not show the reservation.
  EXPECT_GE(static_cast<int64_t>(st.st_blocks) * 512, int64_t{4} << 20);
  // Writing on goes from the position as before, and the size is what was written.
  EXPECT_EQ(FileSeek(out, 0, 1), 3);
  ASSERT_EQ(FileWrite(out, "de", 2), 2);
  FileClose(out);
  EXPECT_EQ(FileSizeByName(name), 5);
  EXPECT_FALSE(FileReserve(INVALID_HANDLE_VALUE, 10));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A pipe has no disk space to reserve, so the call reports failure.
  EXPECT_FALSE(FileReserve(fds[1], 10));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(RtFileSystem, FileAgeGivesLocalLastWriteTime) {
  String dir = orvtest::MakeTempDir("age");
  String name = dir + "/f.txt";
  Touch(name);
  // 2021-06-15 10:20:30 UTC as the file's time.
  struct utimbuf t {
    1623752430, 1623752430
  };
  ASSERT_EQ(::utime(name.c_str(), &t), 0);
  TDateTime dt;
  ASSERT_TRUE(FileAge(name, dt));
  // Local time is UTC plus the process's zone offset; the packed form agrees to two seconds.
  TDateTime local =
      EncodeDateTime(2021, 6, 15, 10, 20, 30, 0) + win::GetTimeZoneOffsetMinutes() / MinsPerDay;
  // Compared as text down to the second, because the two values are computed in different ways and
  // may differ in their last bits.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", dt),
            FormatDateTime("yyyy-mm-dd hh:nn:ss", local));
  // The 30 seconds are even, so the two-second steps of the packed form lose nothing.
  EXPECT_EQ(FileDateToDateTime(FileAge(name)), dt);
  EXPECT_EQ(FileAge(dir + "/none"), -1);
  EXPECT_FALSE(FileAge(dir + "/none", dt));
}

TEST(RtFileSystem, FindFirstSortsAndFilters) {
  String dir = orvtest::MakeTempDir("find");
  for (const char* n : {"b.yvd", "A.YVD", "c.txt", ".hidden.yvd", "noext"}) Touch(dir + "/" + n);
  // A directory whose name fits the mask too, so only the attributes can keep it out of a result.
  ForceDirectories(dir + "/Sub.yvd");
  // Joins the found names in the order they are delivered, with "/" after directories, so one
  // comparison checks filter and order. FindClose also runs when FindFirst found nothing.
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
  // Masks match without case, so A.YVD is found. Hidden files and directories appear only if their
  // attribute bits are asked for.
  EXPECT_EQ(list("*.yvd", faAnyFile & ~faHidden & ~faDirectory), "A.YVD;b.yvd;");
  // The order ignores case as well: by byte value "Sub.yvd" would come before "b.yvd".
  EXPECT_EQ(list("*.yvd", faAnyFile), ".hidden.yvd;A.YVD;b.yvd;Sub.yvd/;");
  // "*.*" matches names without a dot too, as on Windows, and "*." below matches only those
  // without an extension.
  EXPECT_EQ(list("*.*", 0), "A.YVD;b.yvd;c.txt;noext;");
  EXPECT_EQ(list("?.txt", 0), "c.txt;");
  EXPECT_EQ(list("*.", 0), "noext;");
  EXPECT_EQ(list("*.mdf", faAnyFile), "");
  TSearchRec sr;
  EXPECT_NE(FindFirst(dir + "/missing/*.*", faAnyFile, sr), 0);
  // A plain name without wildcards works as a mask, which makes this a way to query one file. The
  // size of 1 is Touch's default text.
  ASSERT_EQ(FindFirst(dir + "/c.txt", 0, sr), 0);
  EXPECT_EQ(sr.Size, 1);
  FindClose(sr);
}

}  // namespace

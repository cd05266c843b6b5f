// File times, attributes, free space and memory, drive kinds and share modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "process.h"
#include "system_child.h"
#include "win/clock.h"
#include "win/files.h"

namespace {

// Tests the file calls of the win layer against real files on the disk: times, attributes, drive
// kinds and above all the share modes between two opens. NewFile puts a small file into a folder
// from MakeTempDir and returns its path, and the tests then act on that path. Overrides for disk
// space, memory and drive policy are state that outlives a call, so the tests that set them clear
// them before they end. The share-mode tests go from a table of cases to the full rule, then to a
// second process by way of systest::Child, and last to the retry loop.
std::string NewFile(const char* name, const std::string& content = "data") {
  const std::string path = orvtest::MakeTempDir("files") + "/" + name;
  std::ofstream(path) << content;
  return path;
}

// 2026-03-02 08:00:00.500 UTC.
constexpr int64_t kWriteUtcMs = 1772438400500;

// Sets known times, reads them back by path and by descriptor, then follows the same instant
// through the DOS and local-time conversions. The half second in kWriteUtcMs shows whether a
// conversion keeps milliseconds or drops them.
TEST(FileTimes, TimesDosDateAndFileAge) {
  const std::string path = NewFile("times.txt");
  const win::FILETIME write = win::UnixMsToFileTime(kWriteUtcMs);
  // Access time is one hour later than write time, so a mix-up of the two arguments would show.
  const win::FILETIME access = win::UnixMsToFileTime(kWriteUtcMs + 3600000);
  ASSERT_TRUE(win::SetFileTimes(path.c_str(), &access, &write));
  win::FILETIME c{}, a{}, w{};
  ASSERT_TRUE(win::GetFileTimes(path.c_str(), &c, &a, &w));
  EXPECT_EQ(win::FileTimeToUnixMs(w), kWriteUtcMs);
  EXPECT_EQ(win::FileTimeToUnixMs(a), kWriteUtcMs + 3600000);
  // Creation is the birth time (now, after the write time set above) or, without one, the write
  // time.
  EXPECT_GE(win::FileTimeToUnixMs(c), kWriteUtcMs);
  // The times that are not wanted may be passed as null; here just the write time is asked for.
  win::FILETIME viaFd{};
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_TRUE(win::GetFileTime(fd, nullptr, nullptr, &viaFd));
  ::close(fd);
  EXPECT_EQ(win::FileTimeToUnixMs(viaFd), kWriteUtcMs);

  // The test clock's zone is UTC+1: 09:00:00 local, 2 March 2026; DOS seconds count in twos.
  const win::WORD date = ((2026 - 1980) << 9) | (3 << 5) | 2;
  // Hours start at bit 11, minutes at bit 5, and the low five bits hold seconds divided by two.
  // The date packs to 0x5C62 and this time to 0x4800.
  const win::WORD time = (9 << 11) | (0 << 5) | 0;
  // The date goes into the high half and the time into the low half, giving 0x5C624800. The half
  // second of the write time is lost in this form.
  EXPECT_EQ(win::FileAge(path.c_str()), static_cast<int32_t>((uint32_t{date} << 16) | time));
  win::FILETIME local{}, back{};
  // To local time and back must give the same instant, milliseconds included.
  ASSERT_TRUE(win::FileTimeToLocalFileTime(&w, &local));
  ASSERT_TRUE(win::LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(win::FileTimeToUnixMs(back), kWriteUtcMs);
  // The low five bits 17 mean 34 seconds. The conversion applies no zone, so 09:00:34 is read as
  // if it were UTC: the 500 ms go, one hour and 34 seconds are added.
  win::FILETIME fromDos{};
  ASSERT_TRUE(win::DosDateTimeToFileTime(date, time | 17, &fromDos));
  EXPECT_EQ(win::FileTimeToUnixMs(fromDos), kWriteUtcMs - 500 + 3600000 + 34000);

  EXPECT_EQ(win::FileAge((path + ".missing").c_str()), -1);
  // A folder gives -1 just as a missing file does, so the result cannot tell the two apart.
  EXPECT_EQ(win::FileAge(orvtest::MakeTempDir("folder").c_str()), -1);
  EXPECT_FALSE(win::GetFileTimes((path + ".missing").c_str(), &c, &a, &w));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  // Before 1980 there is no DOS date.
  const win::FILETIME old = win::UnixMsToFileTime(0);
  // The DOS year field counts up from 1980, so the 1970 date made above has no value that could
  // stand for it.
  win::WORD d = 0, t = 0;
  EXPECT_FALSE(win::FileTimeToDosDateTime(&old, &d, &t));
  EXPECT_FALSE(win::DosDateTimeToFileTime((46 << 9) | (13 << 5) | 1, 0, &fromDos)) << "month 13";
}

// The hidden attribute follows from the leading dot of the name, while read-only follows from the
// permission bits. Setting attributes can therefore change the second but not the first.
TEST(FileAttributes, ReadOnlyHiddenAndFolders) {
  const std::string path = NewFile(".hidden.ini");
  EXPECT_EQ(win::GetFileAttributes(path.c_str()), win::FILE_ATTRIBUTE_HIDDEN);
  // The hidden flag is not passed here, yet the next check still finds it, because the name has
  // not changed.
  ASSERT_TRUE(win::SetFileAttributes(path.c_str(), win::FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(win::GetFileAttributes(path.c_str()),
            win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Read-only takes away the write bit of owner, group and others alike.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_TRUE(win::SetFileAttributes(path.c_str(), win::FILE_ATTRIBUTE_NORMAL));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Setting NORMAL must give the owner the right to write again; the bits of group and others are
  // left unchecked.
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  const std::string plain = NewFile("plain.ini");
  // NORMAL stands alone: it is the answer when no other attribute applies.
  EXPECT_EQ(win::GetFileAttributes(plain.c_str()), win::FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(win::GetFileAttributes(orvtest::MakeTempDir("d").c_str()),
            win::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(win::GetFileAttributes("/no/such/file"), win::INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(win::SetFileAttributes("/no/such/file", 0));
}

// Real figures vary from machine to machine, so they are checked just for sense. Exact values are
// compared once an override is in force.
TEST(DiskAndMemory, RealFiguresAndOverrides) {
  const std::string dir = orvtest::MakeTempDir("disk");
  win::ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
  ASSERT_TRUE(win::GetDiskFreeSpaceEx(dir.c_str(), &freeToCaller, &total, &totalFree));
  EXPECT_GT(total.QuadPart, 0u);
  // Free space for the caller can be well below the total, but not above it.
  EXPECT_LE(freeToCaller.QuadPart, total.QuadPart);
  win::SetDiskFreeSpaceOverride(12345);
  // The override replaces both free figures, and the total may be passed as null.
  ASSERT_TRUE(win::GetDiskFreeSpaceEx(dir.c_str(), &freeToCaller, nullptr, &totalFree));
  EXPECT_EQ(freeToCaller.QuadPart, 12345u);
  EXPECT_EQ(totalFree.QuadPart, 12345u);
  // The override would otherwise still hold for later callers in this process.
  win::ClearDiskFreeSpaceOverride();
  EXPECT_FALSE(win::GetDiskFreeSpaceEx("/no/such/folder", &freeToCaller, nullptr, nullptr));

  win::MEMORYSTATUSEX mem{};
  // The Win32 contract asks the caller to fill in the structure size before the call.
  mem.dwLength = sizeof mem;
  ASSERT_TRUE(win::GlobalMemoryStatusEx(&mem));
  EXPECT_GT(mem.ullTotalPhys, 0u);
  EXPECT_LE(mem.ullAvailPhys, mem.ullTotalPhys);
  // 40 << 20 is 41943040 bytes, or 40 MiB; the reported available memory must match it exactly.
  win::SetFreePhysicalMemoryOverride(40ull << 20);
  ASSERT_TRUE(win::GlobalMemoryStatusEx(&mem));
  EXPECT_EQ(mem.ullAvailPhys, 40ull << 20);
  win::ClearFreePhysicalMemoryOverride();
}

TEST(DriveType, DefaultPolicyAndTestPolicy) {
  const std::string dir = orvtest::MakeTempDir("drive");
  EXPECT_EQ(win::GetDriveType(dir.c_str()), win::DRIVE_FIXED);
  EXPECT_EQ(win::GetDriveType("/no/such/folder"), win::DRIVE_NO_ROOT_DIR);
  // The policy gets the path as the caller wrote it and decides by prefix. It holds dir by
  // reference, so it must be taken out before this test returns.
  win::SetDriveTypePolicy([&](const std::string& p) {
    return p.rfind(dir, 0) == 0 ? win::DRIVE_REMOVABLE : win::DRIVE_FIXED;
  });
  // x.yvd was not created: with a policy set, its answer counts even for a path that does not
  // exist.
  EXPECT_EQ(win::GetDriveType((dir + "/x.yvd").c_str()), win::DRIVE_REMOVABLE);
  EXPECT_EQ(win::GetDriveType("/"), win::DRIVE_FIXED);
  win::SetDriveTypePolicy(nullptr);
  EXPECT_EQ(win::GetDriveType(dir.c_str()), win::DRIVE_FIXED);
}

constexpr win::DWORD R = win::GENERIC_READ, W = win::GENERIC_WRITE, RW = R | W;

// Opens the same file twice within one process with the access and share of each row. A row such
// as W with FILE_SHARE_WRITE, then R with deny-none, fails because the first open shares writing
// but not reading.
TEST(ShareModes, WindowsRulesBetweenTwoOpens) {
  struct Case {
    win::DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  } cases[] = {
      {R, win::kShareExclusive, R, win::kShareDenyNone, false},  // exclusive holds everyone off
      {R, win::kShareDenyWrite, R, win::kShareDenyWrite, true},  // readers among deny-writers
      {R, win::kShareDenyWrite, W, win::kShareDenyNone, false},  // no writer past deny-write
      {R, win::kShareDenyNone, W, win::kShareDenyNone, true},
      {W, win::kShareDenyNone, R, win::kShareDenyWrite, false},  // cannot deny a held writer
      {RW, win::kShareDenyNone, RW, win::kShareDenyNone, true},
      {R, win::kShareDenyNone, R, win::kShareExclusive, false},   // cannot be exclusive later
      {W, win::FILE_SHARE_WRITE, R, win::kShareDenyNone, false},  // first denies readers
      {W, win::kShareDenyNone, W, win::kShareDenyNone, true},     // two write-only writers
      {R, win::kShareDenyNone, W, win::FILE_SHARE_WRITE, false},  // cannot deny a held reader
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstAccess << "/" << c.firstShare << " then "
                                    << c.secondAccess << "/" << c.secondShare);
    // A new file for each row keeps a lock left by one row from changing the result of the next.
    const std::string path = NewFile("share.dat", "keep me");
    const int first =
        win::OpenFileShared(path.c_str(), c.firstAccess, c.firstShare, win::OPEN_EXISTING);
    ASSERT_GE(first, 0);
    const int second =
        win::OpenFileShared(path.c_str(), c.secondAccess, c.secondShare, win::OPEN_EXISTING);
    EXPECT_EQ(second >= 0, c.secondOpens);
    if (second < 0) {
      EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
    } else {
      ::close(second);
    }
    ::close(first);
    // Closing releases the share locks.
    const int again =
        win::OpenFileShared(path.c_str(), RW, win::kShareExclusive, win::OPEN_EXISTING);
    // An exclusive read-write open conflicts with any other open, so its success shows that both
    // earlier descriptors gave up their locks.
    EXPECT_GE(again, 0);
    ::close(again);
  }
}

// Every access and share pair, the second open made either way (by OpenFileShared, or by a
// plain open whose descriptor then takes its share mode), against the rule: each open's access
// must be shared by the other.
TEST(ShareModes, EveryPairFollowsTheSharingRule) {
  // Three accesses and four share modes on each side, with two ways for the second open, make 3 *
  // 4 * 3 * 4 * 2 = 288 combinations.
  const win::DWORD accesses[] = {R, W, RW};
  const win::DWORD shares[] = {0, win::FILE_SHARE_READ, win::FILE_SHARE_WRITE, win::kShareDenyNone};
  // Reading needs the read share bit and writing the write share bit; RW needs both. An access bit
  // that is not asked for puts no demand on the share.
  const auto shared = [](win::DWORD access, win::DWORD share) {
    return (!(access & R) || (share & win::FILE_SHARE_READ)) &&
           (!(access & W) || (share & win::FILE_SHARE_WRITE));
  };
  // One file serves all combinations, so both descriptors must be closed before the next round
  // starts.
  const std::string path = NewFile("pairs.dat", "keep me");
  for (win::DWORD a1 : accesses)
    for (win::DWORD s1 : shares)
      for (win::DWORD a2 : accesses)
        for (win::DWORD s2 : shares)
          for (bool plain : {false, true}) {
            SCOPED_TRACE(testing::Message() << a1 << "/" << s1 << " then " << a2 << "/" << s2
                                            << (plain ? " plain" : ""));
            const int first = win::OpenFileShared(path.c_str(), a1, s1, win::OPEN_EXISTING);
            ASSERT_GE(first, 0);
            int second = -1;
            if (plain) {
              second = ::open(path.c_str(), a2 == RW ? O_RDWR : a2 == W ? O_WRONLY : O_RDONLY);
              ASSERT_GE(second, 0);
              // A refused ApplyShareMode leaves the descriptor open, so it is closed here and
              // marked as a failed open. The checks below then treat both ways alike.
              if (!win::ApplyShareMode(second, a2, s2)) {
                ::close(second);
                second = -1;
              }
            } else {
              second = win::OpenFileShared(path.c_str(), a2, s2, win::OPEN_EXISTING);
            }
            // The rule has to hold in both directions. With R sharing read first and R sharing
            // nothing second, the second access is allowed but the first is not, so the open is
            // refused.
            EXPECT_EQ(second >= 0, shared(a2, s1) && shared(a1, s2));
            if (second < 0) EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
            if (second >= 0) ::close(second);
            ::close(first);
          }
}

// An open that truncates must settle the share mode before it touches the content, or a refused
// caller would already have destroyed the data.
TEST(ShareModes, RefusedOpenNeitherTruncatesNorCreates) {
  const std::string path = NewFile("keep.dat", "precious");
  const int holder = win::OpenFileShared(path.c_str(), R, win::kShareDenyWrite, win::OPEN_EXISTING);
  ASSERT_GE(holder, 0);
  EXPECT_LT(win::OpenFileShared(path.c_str(), W, win::kShareDenyNone, win::CREATE_ALWAYS), 0);
  // "precious" is 8 bytes long, so the refused CREATE_ALWAYS has left the content alone.
  EXPECT_EQ(std::filesystem::file_size(path), 8u);
  ::close(holder);
  EXPECT_LT(win::OpenFileShared(path.c_str(), W, win::kShareDenyNone, win::CREATE_NEW), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_EXISTS);
  // With the holder closed, the same access may now truncate, which proves that the earlier
  // refusal came from the share mode.
  const int t = win::OpenFileShared(path.c_str(), W, win::kShareDenyNone, win::TRUNCATE_EXISTING);
  ASSERT_GE(t, 0);
  ::close(t);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_LT(win::OpenFileShared((path + ".none").c_str(), R, 0, win::OPEN_EXISTING), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  // A missing file and a missing folder give different error codes.
  EXPECT_LT(win::OpenFileShared("/no/such/folder/x", R, 0, win::OPEN_EXISTING), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
  // The file exists and is free at this point, so the unknown disposition 99 is what fails.
  EXPECT_LT(win::OpenFileShared(path.c_str(), R, 0, 99), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

TEST(ShareModes, ConflictsBetweenTwoProcesses) {
  const std::string path = NewFile("between.dat");
  {
    systest::Child holder({"share-hold", path, "r", "r"});  // reads, denies writers
    // Waiting for this line makes sure that the child has its lock before this process tries to
    // open the file.
    ASSERT_EQ(holder.ReadLine(), "held");
    EXPECT_LT(win::OpenFileShared(path.c_str(), W, win::kShareDenyNone, win::OPEN_EXISTING), 0);
    EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
    const int reader =
        win::OpenFileShared(path.c_str(), R, win::kShareDenyWrite, win::OPEN_EXISTING);
    EXPECT_GE(reader, 0);
    // Now this process holds a reader that denies writers: a writing child is refused too.
    int code = -1;
    EXPECT_EQ(systest::RunHelper({"share-hold", path, "rw", "rw"}, &code),
              std::vector<std::string>{"violation"});
    ::close(reader);
    // End of input is what lets the holder finish; it has to come before Wait, which blocks until
    // the child has ended.
    holder.CloseStdin();
    EXPECT_EQ(holder.Wait(), 0);
  }
  const int writer =
      win::OpenFileShared(path.c_str(), RW, win::kShareExclusive, win::OPEN_EXISTING);
  EXPECT_GE(writer, 0);
  ::close(writer);
}

// Checks the number of attempts, the time between them and which errors are worth another try.
TEST(ShareModes, RetryLoopWaitsOnTheProcessClock) {
  const std::string path = NewFile("retry.dat");
  int holder = win::OpenFileShared(path.c_str(), RW, win::kShareExclusive, win::OPEN_EXISTING);
  ASSERT_GE(holder, 0);
  // The waits must move the process clock and not really sleep, so this count has to stay the
  // same.
  const uint64_t realSleeps = win::GetRealSleepCount();
  const win::DWORD start = win::GetTickCount();
  int attempts = 0;
  EXPECT_FALSE(win::RetryWhileSharingViolation(
      [&] {
        ++attempts;
        return win::OpenFileShared(path.c_str(), R, win::kShareDenyNone, win::OPEN_EXISTING) >= 0;
      },
      5, 200));
  EXPECT_EQ(attempts, 5);
  // Five attempts have four pauses between them, 4 * 200 = 800 ms.
  EXPECT_GE(win::GetTickCount() - start, 800u);
  EXPECT_EQ(win::GetRealSleepCount(), realSleeps);

  // The holder lets go during the third attempt: the loop then succeeds.
  attempts = 0;
  const bool opened = win::RetryWhileSharingViolation(
      [&] {
        if (++attempts == 3) {
          ::close(holder);
          holder = -1;
        }
        const int fd =
            win::OpenFileShared(path.c_str(), R, win::kShareDenyNone, win::OPEN_EXISTING);
        // Left open, this reader would make the exclusive open at the end of the test fail.
        if (fd >= 0) ::close(fd);
        return fd >= 0;
      },
      5, 100);
  EXPECT_TRUE(opened);
  EXPECT_EQ(attempts, 3);
  // Another error ends the loop at once.
  attempts = 0;
  EXPECT_FALSE(win::RetryWhileSharingViolation(
      [&] {
        ++attempts;
        return win::OpenFileShared("/no/such/file", R, 0, win::OPEN_EXISTING) >= 0;
      },
      5, 100));
  // The error here is a missing path, not a sharing violation, so the other four attempts are not
  // used.
  EXPECT_EQ(attempts, 1);
  const int fd = win::OpenFileSharedRetry(path.c_str(), R, 0, win::OPEN_EXISTING, 3, 10);
  EXPECT_GE(fd, 0);
  ::close(fd);
}

}  // namespace

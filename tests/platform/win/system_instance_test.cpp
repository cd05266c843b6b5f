// Named record and wake-up of the single-instance hand-over, across processes.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "system_child.h"
#include "win/instance.h"
#include "win/sync.h"

namespace {

// Tests how a second start of a program finds the first one and hands it a file name. The first
// process creates a named, zero-filled record and a named wake-up; a later one opens the record by
// name, writes into it and signals. The helper process plays either the second or the first
// instance, so the tests cover both sides, including a first instance that is killed. Create, Map
// and WaitReadable shorten the calls that the tests share.
constexpr size_t kRecordSize = 261;

// The process id keeps parallel test runs apart and the counter keeps names within one run apart.
// The slashes in the result also make the name unfit for direct use as a file name.
std::string UniqueName(const char* hint) {
  static int counter = 0;
  // A program path with its backslashes removed, as the program names its record.
  return std::string("C:Program FilesOrvath/") + hint + "/" + std::to_string(::getpid()) + "-" +
         std::to_string(++counter) + "/OrvathTolvane.exe";
}

// Succeeds for a new record and for an existing one; the caller tells them apart by GetLastError
// straight after the call.
win::HANDLE Create(const std::string& name) {
  return win::CreateFileMapping(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0,
                                kRecordSize, name.c_str());
}

uint8_t* Map(win::HANDLE h) {
  return static_cast<uint8_t*>(win::MapViewOfFile(h, win::FILE_MAP_ALL_ACCESS, 0, 0, kRecordSize));
}

// Polling does not consume the wake-up, so TakeNamedWakeup must still follow. The minute is a
// limit for a broken run, not an expected delay.
bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 60000) == 1;
}

TEST(SingleInstance, SecondProcessFindsTheRecordAndWakesTheFirst) {
  const std::string name = UniqueName("handover");
  win::HANDLE mapping = Create(name);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  uint8_t* rec = Map(mapping);
  ASSERT_NE(rec, nullptr);
  for (size_t i = 0; i < kRecordSize; ++i) ASSERT_EQ(rec[i], 0) << "a new record is zero-filled";
  // The first four bytes hold the window value, the handed-over name starts at byte 4, and byte
  // 260, the last one, holds its length.
  const uint32_t window = 0x00C0FFEE;
  std::memcpy(rec, &window, 4);
  win::HANDLE wake = win::CreateNamedWakeup(name.c_str());
  ASSERT_NE(wake, nullptr);
  win::DWORD code = 0;
  // Nothing has been signalled yet, and taking must return at once instead of waiting.
  EXPECT_FALSE(win::TakeNamedWakeup(wake, &code));

  int exit = -1;
  const auto lines = systest::RunHelper({"instance-second", name, "-o", "/data/run 7.yvd"}, &exit);
  EXPECT_EQ(exit, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"window=00c0ffee", "signalled"}));
  ASSERT_TRUE(WaitReadable(win::GetNamedWakeupFd(wake)));
  ASSERT_TRUE(win::TakeNamedWakeup(wake, &code));
  EXPECT_EQ(code, win::kWakeupBringToFront);
  // "/data/run 7.yvd" has 15 characters, space included. The text is read by this length, not up
  // to an end mark.
  EXPECT_EQ(rec[260], 15);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + 4), rec[260]), "/data/run 7.yvd");

  // A start without a hand-over option clears a waiting name and still wakes the first.
  systest::RunHelper({"instance-second", name, "-x", "ignored"}, &exit);
  EXPECT_EQ(exit, 0);
  EXPECT_EQ(rec[260], 0);
  ASSERT_TRUE(WaitReadable(win::GetNamedWakeupFd(wake)));
  EXPECT_TRUE(win::TakeNamedWakeup(wake, &code));

  EXPECT_TRUE(win::UnmapViewOfFile(rec));
  // The view is already gone, so a second unmap is refused.
  EXPECT_FALSE(win::UnmapViewOfFile(rec));
  win::CloseHandle(wake);
  win::CloseHandle(mapping);
  // With the last holder gone the name is free again.
  EXPECT_EQ(win::OpenFileMapping(win::FILE_MAP_ALL_ACCESS, 0, name.c_str()), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
}

TEST(SingleInstance, KilledFirstInstanceNeverBlocksTheNextStart) {
  const std::string name = UniqueName("killed");
  systest::Child first({"instance-hold", name});
  ASSERT_TRUE(first.Started());
  // The child prints this line once it is the first instance, so the calls below cannot run ahead
  // of it.
  ASSERT_EQ(first.ReadLine(), "first");

  // While it lives, this process is a second instance and sees its record.
  win::HANDLE seen = Create(name);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  uint8_t* rec = Map(seen);
  ASSERT_NE(rec, nullptr);
  // The helper puts 0x5A into the first byte; seeing it proves that both processes share one
  // record.
  EXPECT_EQ(rec[0], 0x5A);
  EXPECT_TRUE(win::SignalNamedWakeup(name.c_str(), win::kWakeupBringToFront));
  win::UnmapViewOfFile(rec);
  // This process must let go as well: a handle kept here would keep the old record in use after
  // the child's death.
  win::CloseHandle(seen);

  first.Kill();
  // SIGKILL gives the child no chance to clean up. Waiting for it makes sure that it has really
  // ended before the name is tried again.
  EXPECT_EQ(first.Wait(), 128 + SIGKILL);

  // The next start becomes the first: a fresh zero record, and the stale wake-up endpoint is
  // taken over.
  win::HANDLE next = Create(name);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  rec = Map(next);
  ASSERT_NE(rec, nullptr);
  // Zero and not 0x5A: the content of the dead process is not carried over.
  EXPECT_EQ(rec[0], 0);
  EXPECT_FALSE(win::SignalNamedWakeup(name.c_str(), 1)) << "nobody listens any more";
  win::HANDLE wake = win::CreateNamedWakeup(name.c_str());
  ASSERT_NE(wake, nullptr);
  // While one listener holds the name, a second one is refused, even in the same process.
  EXPECT_EQ(win::CreateNamedWakeup(name.c_str()), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  win::UnmapViewOfFile(rec);
  win::CloseHandle(wake);
  win::CloseHandle(next);
}

TEST(SingleInstance, EachNameHasItsOwnRecord) {
  const std::string a = UniqueName("copyA"), b = UniqueName("copyB");
  win::HANDLE ha = Create(a);
  win::HANDLE hb = Create(b);
  ASSERT_NE(ha, nullptr);
  ASSERT_NE(hb, nullptr);
  // Success here, with the first record still open, means that the second name did not lead to it.
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  // Names that differ only in '/' against an escape sequence stay apart.
  EXPECT_NE(win::NamedObjectPath("x/y", ".map"), win::NamedObjectPath("x%2Fy", ".map"));
  // 3000 characters are more than a Linux file name can hold, so the name has to be shortened. The
  // two differ in the last letter alone, which a simple cut would lose.
  const std::string longName(3000, 'n');
  EXPECT_NE(win::NamedObjectPath(longName, ".map"), win::NamedObjectPath(longName + "m", ".map"));
  win::HANDLE hl = Create(longName);
  ASSERT_NE(hl, nullptr);
  win::CloseHandle(hl);
  win::CloseHandle(ha);
  win::CloseHandle(hb);
}

TEST(SingleInstance, CallbackDeliversWakeups) {
  const std::string name = UniqueName("callback");
  win::HANDLE wake = win::CreateNamedWakeup(name.c_str());
  ASSERT_NE(wake, nullptr);
  // The callback runs on the listener thread; the pipe brings the code to this thread, which can
  // wait for it with a time limit.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ASSERT_TRUE(win::SetNamedWakeupCallback(wake, [&](win::DWORD code) {
    const uint8_t b = static_cast<uint8_t>(code);
    ASSERT_EQ(::write(pipeFds[1], &b, 1), 1);
  }));
  ASSERT_TRUE(win::SignalNamedWakeup(name.c_str(), 9));
  ASSERT_TRUE(WaitReadable(pipeFds[0]));
  uint8_t got = 0;
  ASSERT_EQ(::read(pipeFds[0], &got, 1), 1);
  EXPECT_EQ(got, 9);
  // This has to come before the pipe is closed, because the callback writes to it.
  win::CloseHandle(wake);  // stops the listener thread
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

TEST(SingleInstance, UnsupportedCallsFailClearly) {
  int dummy = 0;
  // A mapping backed by something other than INVALID_HANDLE_VALUE is refused.
  EXPECT_EQ(win::CreateFileMapping(&dummy, nullptr, win::PAGE_READWRITE, 0, 261, "x"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Create(""), nullptr);
  EXPECT_EQ(
      win::CreateFileMapping(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0, 0, "zero"),
      nullptr);
  const std::string name = UniqueName("view");
  win::HANDLE h = Create(name);
  ASSERT_NE(h, nullptr);
  // 4096 bytes are asked of a record of 261, so the view is refused instead of being cut to fit.
  EXPECT_EQ(win::MapViewOfFile(h, win::FILE_MAP_ALL_ACCESS, 0, 0, 4096), nullptr) << "past the end";
  EXPECT_EQ(win::MapViewOfFile(nullptr, win::FILE_MAP_ALL_ACCESS, 0, 0, 1), nullptr);
  win::CloseHandle(h);
}

}  // namespace

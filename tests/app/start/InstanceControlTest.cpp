// The single-instance guard: the record's name, the hand-over of a later start (in this process
// and from a second process), the wake-up of the first instance and the liveness of the record.
#include "start/InstanceControl.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "win/library.h"
#include "win/messages.h"

// posix_spawn takes the environment as an argument, and POSIX leaves this declaration to the
// program.
extern char** environ;

namespace {

using InstanceControl::CheckResult;
using InstanceControl::CheckSingleInstance;

// The process ID keeps parallel test runs apart and the counter keeps calls apart, so no test
// meets the record of another. In process 4711 a first call with "wake" gives
// /opt/orvath-wake-4711-1/OrvathTolvane. Nothing is created on disk; a test that needs the same
// record twice must keep the string.
std::string UniqueProgramPath(const std::string& hint) {
  static int counter = 0;
  return "/opt/orvath-" + hint + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(++counter) + "/OrvathTolvane";
}

// CountFront is a plain function without state of its own, so the count lives here and SetUp
// zeroes it for each test.
int gFrontCalls = 0;
void CountFront() { ++gFrontCalls; }

// Pumps the GUI thread until the first instance's wake-up timer has had its chance.
void PumpWakeups() {
  // One round could be used up by some other message, so the wait and the dispatch are repeated.
  for (int i = 0; i < 3; ++i) {
    win::WaitMessage(250);
    win::PumpMessages();
  }
}

// The helper process: runs to its end, or (hold) stays first until its stdin closes.
class Helper {
 public:
  // If a pipe or the spawn fails, pid_ stays or becomes -1 and the other methods have no process
  // to act on. The test then notices through the empty text from Line.
  explicit Helper(std::vector<std::string> args) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the helper. If the helper inherited the
    // write end of its own stdin, closing ours in Release would never give it end of file. The
    // copies made on 0 and 1 below do not carry the flag and stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string exe = win::GetProgramFolder() + "/instance_helper";
    args.insert(args.begin(), exe);
    // The pointers lead into the strings of args, so args must not change between here and the
    // spawn; the program name is inserted before for that reason.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // With the child's two ends closed here, the helper holds the only write end of its stdout,
    // and Line gets end of file when it exits.
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  // Release has to come before Wait: a holding helper ends only when its stdin closes, and waitpid
  // would block until then.
  ~Helper() {
    Release();
    Wait();
    if (fromChild_ >= 0) ::close(fromChild_);
  }
  // The first line the helper printed.
  std::string Line() {
    // Blocks until a newline or end of file, so it also synchronises: once "first" has arrived,
    // the helper has made its check and the test may make its own. Reading single bytes leaves
    // later output in the pipe.
    std::string line;
    char c;
    while (::read(fromChild_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void Release() {
    if (toChild_ >= 0) ::close(toChild_);
    toChild_ = -1;
  }
  // Only sends the signal; Wait must follow before a test may count on the process being gone.
  void Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  // Returns the raw wait status, 0 for a normal exit with code 0. Clearing pid_ after reaping
  // makes the destructor's second Wait return at once and keeps Kill from hitting a reused process
  // number.
  int Wait() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
};

// The record belongs to the whole process, and a second one is refused while the first is held.
// Finalize therefore runs after each test, so that the next can become the first instance again.
class InstanceControlTest : public testing::Test {
 protected:
  void SetUp() override {
    gFrontCalls = 0;
    InstanceControl::SetBringToFrontHandler(CountFront);
  }
  void TearDown() override {
    InstanceControl::Finalize();
    InstanceControl::SetBringToFrontHandler(nullptr);
  }
};

TEST(InstanceMappingName, EveryPathDelimiterGoesAndNothingElseChanges) {
  const struct {
    std::string path, name;
  } cases[] = {
      {"C:\\Program Files\\Orvath\\OrvathTolvane.exe", "C:Program FilesOrvathOrvathTolvane.exe"},
      {"/opt/orvath/OrvathTolvane", "optorvathOrvathTolvane"},
      {"/a b/C\\d.e/", "a bCd.e"},
  };
  for (const auto& c : cases) EXPECT_EQ(InstanceControl::MappingName(c.path), c.name) << c.path;
}

TEST(InstanceHandOverOption, SixLowerCaseOptionsOnly) {
  for (const char* o : {"-o", "-v", "-d", "-t", "-w", "-u"})
    EXPECT_TRUE(InstanceControl::IsHandOverOption(o)) << o;
  for (const char* o : {"-O", "-V", "o", "-x", "", "-oo", "--o", "/o"})
    EXPECT_FALSE(InstanceControl::IsHandOverOption(o)) << o;
}

TEST_F(InstanceControlTest, FirstInstanceStoresItsWindowInAZeroRecord) {
  const std::string path = UniqueProgramPath("first");
  ASSERT_EQ(CheckSingleInstance(reinterpret_cast<win::HWND>(0x1234), {path}),
            CheckResult::FirstInstance);
  const auto rec = InstanceControl::ReadRecord();
  EXPECT_EQ(rec.AppWindow, 0x1234u);
  EXPECT_EQ(rec.PathLength, 0);
  EXPECT_EQ(InstanceControl::TakeHandedOverPath(), "");
}

TEST_F(InstanceControlTest, LaterStartHandsOverTheNameOfASixOptionStartOnly) {
  // 255 is the largest length one byte holds. Cut to a byte, 256 would read as 0 and 300 as 44, so
  // longer names are dropped whole instead of shortened.
  const std::string long255(255, 'n'), long256(256, 'n'), long300(300, 'x');
  const struct {
    std::vector<std::string> tail;
    std::string handed;
  } cases[] = {
      {{"-o", "run1.yvd"}, "run1.yvd"},
      {{"-u", "/data/a b.mf4"}, "/data/a b.mf4"},
      {{"-O", "run1.yvd"}, ""},  // options are case-sensitive
      {{"-x", "run1.yvd"}, ""},
      {{"-o"}, ""},  // no name after the option
      {{}, ""},
      {{"-d", long255}, long255},
      {{"-d", long256}, ""},  // does not fit the one-byte length
      {{"-t", long300}, ""},
  };
  const std::string path = UniqueProgramPath("handover");
  ASSERT_EQ(CheckSingleInstance(nullptr, {path}), CheckResult::FirstInstance);
  // Every case starts with "earlier.yvd" waiting. Without it, the cases that expect an empty name
  // would pass even if a start left the old name in place.
  for (const auto& c : cases) {
    std::vector<std::string> args{path};
    args.insert(args.end(), c.tail.begin(), c.tail.end());
    // A name waiting from an earlier start is replaced (or dropped) by the next one.
    ASSERT_EQ(CheckSingleInstance(nullptr, {path, "-w", "earlier.yvd"}),
              CheckResult::OtherInstanceRuns);
    ASSERT_EQ(CheckSingleInstance(nullptr, args), CheckResult::OtherInstanceRuns);
    // Read before the name is taken, because taking it sets the length back to 0.
    const auto rec = InstanceControl::ReadRecord();
    EXPECT_EQ(rec.PathLength, c.handed.size()) << c.tail.size();
    EXPECT_EQ(InstanceControl::TakeHandedOverPath(), c.handed);
    EXPECT_EQ(InstanceControl::ReadRecord().PathLength, 0) << "taking the name clears it";
  }
}

TEST_F(InstanceControlTest, LaterStartWakesTheFirstWhenItsThreadPumps) {
  const std::string path = UniqueProgramPath("wake");
  // Both starts run in this process; the same path is enough for the second to find the first
  // one's record.
  ASSERT_EQ(CheckSingleInstance(nullptr, {path}), CheckResult::FirstInstance);
  ASSERT_EQ(CheckSingleInstance(nullptr, {path, "-o", "run1.yvd"}), CheckResult::OtherInstanceRuns);
  EXPECT_EQ(gFrontCalls, 0) << "nothing happens outside the GUI thread's loop";
  PumpWakeups();
  EXPECT_EQ(gFrontCalls, 1);
}

TEST_F(InstanceControlTest, SecondProcessFromTheSameFolderHandsOverAndEnds) {
  const std::string path = UniqueProgramPath("process");
  ASSERT_EQ(CheckSingleInstance(nullptr, {path}), CheckResult::FirstInstance);
  // The path goes in as an argument, so the helper and this test check the same name although
  // their executables differ.
  Helper second({path, "-o", "run1.yvd"});
  EXPECT_EQ(second.Line(), "other");
  EXPECT_EQ(second.Wait(), 0);
  // Eight is the length of "run1.yvd". The helper has already been waited for, so its hand-over is
  // complete when the record is read.
  EXPECT_EQ(InstanceControl::ReadRecord().PathLength, 8);
  PumpWakeups();
  EXPECT_EQ(gFrontCalls, 1);
  EXPECT_EQ(InstanceControl::TakeHandedOverPath(), "run1.yvd");
  EXPECT_EQ(InstanceControl::ReadRecord().PathLength, 0);
}

TEST_F(InstanceControlTest, CopiesInTwoFoldersBothRun) {
  // The helper stays first until this object is destroyed at the end of the test, so both copies
  // are alive during the check below.
  Helper other({"hold", UniqueProgramPath("folder-a")});
  EXPECT_EQ(other.Line(), "first");
  EXPECT_EQ(CheckSingleInstance(nullptr, {UniqueProgramPath("folder-b")}),
            CheckResult::FirstInstance);
}

TEST_F(InstanceControlTest, KilledFirstInstanceLeavesTheNextStartFirst) {
  const std::string path = UniqueProgramPath("killed");
  Helper first({"hold", path});
  ASSERT_EQ(first.Line(), "first");
  // Shows that the record is held while the helper lives, and leaves "x.yvd" in it, so that the
  // empty record at the end proves the name went with the old one.
  EXPECT_EQ(CheckSingleInstance(nullptr, {path, "-o", "x.yvd"}), CheckResult::OtherInstanceRuns);
  first.Kill();
  // SIGKILL gives the helper no chance to clean up, and kill returns before the process is gone;
  // reaping it here keeps the next check from racing with its end.
  first.Wait();
  EXPECT_EQ(CheckSingleInstance(nullptr, {path}), CheckResult::FirstInstance);
  EXPECT_EQ(InstanceControl::ReadRecord().PathLength, 0) << "a new record starts empty";
}

TEST_F(InstanceControlTest, FailureIsReportedWithAReason) {
  // An empty argument list has no program path to build the record's name from.
  EXPECT_EQ(CheckSingleInstance(nullptr, {}), CheckResult::Failed);
  EXPECT_FALSE(InstanceControl::LastError().empty());
  const std::string path = UniqueProgramPath("twice");
  // A success between the two failures shows that the reason of the earlier one is cleared.
  ASSERT_EQ(CheckSingleInstance(nullptr, {path}), CheckResult::FirstInstance);
  EXPECT_TRUE(InstanceControl::LastError().empty());
  // A second record in the same process is refused rather than replacing the first.
  EXPECT_EQ(CheckSingleInstance(nullptr, {UniqueProgramPath("other")}), CheckResult::Failed);
  EXPECT_NE(InstanceControl::LastError().find("already"), std::string::npos);
}

}  // namespace

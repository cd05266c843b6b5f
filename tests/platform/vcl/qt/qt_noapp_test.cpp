// What the screen does in a process without a Qt application or display: message boxes stay on
// the process's own hook, and the program's start tells how to run it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vclqt/Screen.h"
#include "win/hooks.h"

namespace {

TEST(NoApplicationTest, HooksStayHeadlessUntilQtExists) {
  EXPECT_FALSE(vclqt::ApplicationExists());
  EXPECT_FALSE(vclqt::InstallScreenHooks());
  // The box still goes to the hook the process had (here: the test's script).
  win::ScriptMessageBoxAnswer(win::IDNO, "Kvaser");
  EXPECT_EQ(win::MessageBox(nullptr, "Kvaser CANlib missing", "Sevrik", win::MB_YESNO), win::IDNO);
}

TEST(NoApplicationTest, StartWithoutDisplaySaysHowToRunIt) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  EXPECT_FALSE(vclqt::HasDisplay());
  EXPECT_FALSE(vclqt::EnsureApplication());
  char name[] = "OrvathTolvane";
  char* argv[] = {name, nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(vclqt::RunMainWindow(1, argv), 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("xvfb-run -a OrvathTolvane"), std::string::npos) << err;
  EXPECT_FALSE(vclqt::ApplicationExists());
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  EXPECT_TRUE(vclqt::HasDisplay());
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  EXPECT_FALSE(vclqt::HasDisplay());
  // A local display whose X server is not running counts as none (Qt would abort there).
  ::setenv("DISPLAY", ":987", 1);
  EXPECT_FALSE(vclqt::HasDisplay());
  ::setenv("DISPLAY", "benchpc:0", 1);
  EXPECT_TRUE(vclqt::HasDisplay());
}

}  // namespace

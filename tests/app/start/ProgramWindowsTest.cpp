// The program's windows: the viewer hub first, ownerless and keeping emptied scopes, then the
// main window as the main form; a later start's wake-up restores, raises and activates it.
#include "mainwindow/ProgramWindows.h"

#include <gtest/gtest.h>

#include "start/InstanceControl.h"
#include "start/ViewerHub.h"

namespace {

int IndexOfForm(const vcl::TCustomForm* form) {
  for (int i = 0; i < vcl::Screen->FormCount(); ++i)
    if (vcl::Screen->Forms(i) == form) return i;
  return -1;
}

TEST(ProgramWindows, HubPrecedesTheMainWindowAndActivationTakesTheHandOver) {
  ASSERT_EQ(ViewerHub(), nullptr);
  TfrmMain* main = CreateProgramWindows();
  ASSERT_NE(main, nullptr);
  IViewerHub* hub = ViewerHub();
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(hub->Form()->Owner(), nullptr);
  EXPECT_TRUE(hub->KeepEmptiedScope());
  EXPECT_EQ(hub->Form()->Name(), "frmGlobal");
  EXPECT_EQ(&CreateViewerHub(), hub) << "one hub per process";
  EXPECT_EQ(vcl::Application->MainForm(), main);
  EXPECT_EQ(main->Name(), "frmMain");
  ASSERT_GE(IndexOfForm(hub->Form()), 0);
  EXPECT_LT(IndexOfForm(hub->Form()), IndexOfForm(main)) << "the hub is made first";

  // A later start of a minimised first instance.
  const std::string path = "/opt/orvath-windows-" + std::to_string(::getpid()) + "/OrvathTolvane";
  ASSERT_EQ(InstanceControl::CheckSingleInstance(nullptr, {path}),
            InstanceControl::CheckResult::FirstInstance);
  main->WindowState = vcl::wsMinimized;
  ASSERT_EQ(InstanceControl::CheckSingleInstance(nullptr, {path, "-v", "run1.yvd"}),
            InstanceControl::CheckResult::OtherInstanceRuns);
  EXPECT_EQ(InstanceControl::ReadRecord().PathLength, 8) << "waits until the first activates";
  for (int i = 0; i < 3; ++i) {
    win::WaitMessage(250);
    win::PumpMessages();
  }
  EXPECT_EQ(main->WindowState, vcl::wsNormal);
  EXPECT_EQ(main->HandedOverFileName, "run1.yvd");
  EXPECT_EQ(InstanceControl::ReadRecord().PathLength, 0);
  InstanceControl::Finalize();
}

}  // namespace

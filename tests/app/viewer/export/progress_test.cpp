// The progress window on the virtual clock: when it shows, how it clamps, how it aborts, and
// the taskbar calls.
#include <gtest/gtest.h>

#include "vcl/Dialogs.h"
#include "viewer/export/Progress.h"
#include "win/clock.h"
#include "win/hooks.h"

namespace {

TEST(ProgressTest, ShortJobNeverShowsAndOwnerIsReenabled) {
  vcl::TForm owner(nullptr);
  auto* p = new TfrmProgress(&owner);
  p->Start("Job", 10);
  EXPECT_FALSE(owner.Enabled());
  for (int i = 0; i < 8; ++i) {
    win::Sleep(100);
    p->Step();
  }
  EXPECT_FALSE(p->Visible());
  p->Finish();
  EXPECT_TRUE(owner.Enabled());
  // A longer one shows after a second; a step past the maximum shows the maximum.
  auto* q = new TfrmProgress(nullptr);
  q->Start("Long", 5);
  win::Sleep(1200);
  for (int i = 0; i < 9; ++i) q->Step();
  EXPECT_TRUE(q->Visible());
  EXPECT_EQ(q->progressSimple->Position(), 5);
  q->Finish();
  delete q;
}

TEST(ProgressTest, AbortAsksAndCallsOnCancelOnce) {
  TfrmProgress p(nullptr);
  EXPECT_FALSE(p.HasCloseButton());
  EXPECT_FALSE(p.pnlAbort->Visible());
  int cancels = 0;
  p.SetOnCancel([&] { ++cancels; });
  EXPECT_TRUE(p.HasCloseButton());
  EXPECT_TRUE(p.pnlAbort->Visible());
  p.Start("Job", 100);
  win::ScriptMessageBoxAnswer(win::IDNO, "abort the process");
  p.RequestAbort();
  EXPECT_FALSE(p.IsAborted());
  win::ScriptMessageBoxAnswer(win::IDYES, "abort the process");
  p.RequestAbort();
  p.RequestAbort();
  EXPECT_EQ(cancels, 1);
  win::Sleep(1500);
  p.SetPosition(50);
  EXPECT_EQ(p.progressSimple->Position(), 0);  // frozen after the abort
  EXPECT_FALSE(p.Visible());
}

TEST(ProgressTest, TaskbarStatesAndMissingInterface) {
  EXPECT_TRUE(SetTaskbarProgressState(2));
  EXPECT_EQ(TaskbarProgressState(), 2);
  EXPECT_TRUE(SetTaskbarProgressState(7));
  EXPECT_EQ(TaskbarProgressState(), 0);
  SetTaskbarInterfaceAvailable(false);
  EXPECT_FALSE(TaskbarProgressAvailable());
  EXPECT_FALSE(SetTaskbarProgressState(2));
  EXPECT_FALSE(SetTaskbarProgressValue(1, 2));
  TfrmProgress p(nullptr);
  p.SetTaskBarMode(true);
  p.Start("Still works", 10);
  p.Step();
  p.Finish();
  EXPECT_TRUE(p.Finished);
  SetTaskbarInterfaceAvailable(true);
}

}  // namespace

// Common windows placed over the window that opened them, and the application message filter
// that keeps the Alt key from the program's windows.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "viewer/recording/CUnitDVAppMessages.h"
#include "viewer/recording/CUnitDVCommonDialog.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "win/messages.h"

using namespace vcl;

namespace {

bool Inside(const TdvWindowRect& R, const TRect& Area) {
  return R.Left >= Area.Left && R.Top >= Area.Top && R.Right <= Area.Right &&
         R.Bottom <= Area.Bottom;
}

// Two monitors side by side, each with a 40-pixel task bar at the bottom; the default layout
// comes back afterwards, and no script outlives its test.
class CommonDialog : public testing::Test {
 protected:
  void SetUp() override {
    saved_.clear();
    for (int i = 0; i < Screen->MonitorCount(); ++i) saved_.push_back(Screen->Monitors(i));
    TMonitor left{0, Rect(0, 0, 1920, 1080), Rect(0, 0, 1920, 1040), true};
    TMonitor right{1, Rect(1920, 0, 3200, 1024), Rect(1920, 0, 3200, 984), false};
    Screen->SetMonitors({left, right});
  }
  void TearDown() override {
    ClearDialogScripts();
    Screen->SetMonitors(saved_);
  }
  static std::unique_ptr<TForm> ShownForm(int Left, int Top, int Width, int Height) {
    std::unique_ptr<TForm> f(TCustomForm::Create<TForm>(nullptr));
    f->SetBounds(Left, Top, Width, Height);
    f->Show();
    return f;
  }
  std::vector<TMonitor> saved_;
};

}  // namespace

TEST_F(CommonDialog, NearestWorkAreaOfAnArea) {
  struct Case {
    TdvWindowRect area;
    int right;  // right edge of the expected work area
  } cases[] = {
      {{100, 100, 500, 400}, 1920},                            // wholly on the first monitor
      {{1800, 100, 2400, 400}, 3200},                          // mostly on the second
      {{1700, 100, 2100, 400}, 1920},                          // mostly on the first
      {{3500, -900, 3900, -600}, 3200},                        // on none: the closest
      {{-900, 2000, -500, 2300}, 1920}, {{0, 0, 0, 0}, 1920},  // no area: the primary monitor
  };
  for (const Case& c : cases) {
    TdvWindowRect work;
    ASSERT_TRUE(NearestWorkArea(c.area, work));
    EXPECT_EQ(work.Right, c.right) << c.area.Left << "," << c.area.Top;
  }
  Screen->SetMonitors({});
  TdvWindowRect work;
  EXPECT_FALSE(NearestWorkArea({0, 0, 10, 10}, work));
  const TdvWindowRect window{5, 6, 105, 206};
  const TdvWindowRect same = CenterWindowOver({0, 0, 50, 50}, window);
  EXPECT_EQ(same.Left, 5);
  EXPECT_EQ(same.Bottom, 206);
}

TEST_F(CommonDialog, WindowOfAnOwnerHalfOffScreenIsShownInsideItsMonitor) {
  // Owner hangs off the right and bottom edges of the second monitor.
  auto owner = ShownForm(2900, 800, 700, 500);
  int shows = 0;
  TOpenDialog open(nullptr);
  open.OnShow = [&](TObject*) { ++shows; };
  TdvWindowRect placed;
  bool topMost = false;
  ScriptDialog([&](TCommonDialog& d) {
    const TdvCommonDialog* running = RunningCommonDialog();
    EXPECT_EQ(&running->Window(), &d);
    placed = running->Bounds();
    topMost = running->TopMost();
    static_cast<TOpenDialog&>(d).FileName = "/data/run1.yvd";
    return true;
  });
  EXPECT_TRUE(ExecuteCommonDialog(open, owner.get()));
  EXPECT_EQ(open.FileName, "/data/run1.yvd");
  EXPECT_TRUE(Inside(placed, Rect(1920, 0, 3200, 984)));
  EXPECT_EQ(placed.Right, 3200);
  EXPECT_EQ(placed.Bottom, 984);
  EXPECT_EQ(placed.Width(), 680);
  EXPECT_TRUE(topMost);
  // The window's own show handler ran once and is back in place; nothing runs any more.
  EXPECT_EQ(shows, 1);
  ASSERT_TRUE(open.OnShow);
  open.OnShow(&open);
  EXPECT_EQ(shows, 2);
  EXPECT_EQ(RunningCommonDialog(), nullptr);
}

TEST_F(CommonDialog, OwnerIsTheActiveFormAndTheHookActsOnce) {
  auto owner = ShownForm(200, 100, 1000, 800);
  ASSERT_EQ(GetActiveOwnerWindow(), owner.get());
  TColorDialog colour(nullptr);
  ScriptDialog([&](TCommonDialog& d) {
    const TdvCommonDialog* running = RunningCommonDialog();
    EXPECT_EQ(running->OwnerWindow(), owner.get());
    EXPECT_FALSE(running->Hooked());
    const TdvWindowRect first = running->Bounds();
    EXPECT_EQ(first.Left, 200 + (1000 - 454) / 2);
    EXPECT_EQ(first.Top, 100 + (800 - 338) / 2);
    // A second show after the owner moved leaves the window where it is.
    owner->SetBounds(2000, 100, 1000, 800);
    d.OnShow(&d);
    EXPECT_EQ(running->Bounds().Left, first.Left);
    return false;
  });
  EXPECT_FALSE(ExecuteCommonDialog(colour));
  EXPECT_EQ(PendingDialogScripts(), 0u);
}

TEST_F(CommonDialog, WithoutOwnerTheWindowIsCentredOnThePrimaryWorkArea) {
  ASSERT_EQ(GetActiveOwnerWindow(), nullptr);
  TSaveDialog save(nullptr);
  TdvCommonDialog runner(nullptr, save);
  ScriptDialog([](TCommonDialog&) { return true; });
  EXPECT_TRUE(runner.Execute());
  EXPECT_EQ(runner.Bounds().Left, (1920 - 680) / 2);
  EXPECT_EQ(runner.Bounds().Top, (1040 - 480) / 2);
}

TEST_F(CommonDialog, StayOnTopFormsAreLoweredWhileTheWindowRunsEvenWhenItRaises) {
  auto owner = ShownForm(100, 100, 600, 400);
  auto onTop = ShownForm(50, 50, 300, 200);
  onTop->FormStyle = fsStayOnTop;
  TOpenDialog open(nullptr);
  bool ranBefore = false;
  open.OnShow = [&](TObject*) { ranBefore = true; };
  ScriptDialog([&](TCommonDialog&) -> bool {
    EXPECT_EQ(onTop->FormStyle, fsNormal);
    throw std::runtime_error("window failed");
  });
  EXPECT_THROW(ExecuteCommonDialog(open, owner.get()), std::runtime_error);
  EXPECT_EQ(onTop->FormStyle, fsStayOnTop);
  EXPECT_EQ(RunningCommonDialog(), nullptr);
  // The original show handler is back.
  ranBefore = false;
  open.OnShow(&open);
  EXPECT_TRUE(ranBefore);
}

// ---------------------------------------------------------------- application message filter

TEST(ApplicationMessageFilter, ViewerCoreKeepsAltFromTheProgramsWindows) {
  GetDvUtils();
  std::vector<win::WPARAM> received;
  win::HWND wnd = win::AllocateHWnd([&](win::HWND, win::UINT, win::WPARAM wp, win::LPARAM) {
    received.push_back(wp);
    return win::LRESULT{0};
  });
  for (win::UINT m : {256u, 257u, 260u, 261u}) {
    win::MSG alt{wnd, m, 18, 0, 0};
    EXPECT_FALSE(DispatchApplicationMessage(Application, alt)) << m;
  }
  win::MSG key{wnd, 256, 'A', 0, 0};
  EXPECT_TRUE(DispatchApplicationMessage(Application, key));
  EXPECT_EQ(received, std::vector<win::WPARAM>{'A'});
  win::DeallocateHWnd(wnd);
}

TEST(ApplicationMessageFilter, InstallChainsThePreviousFilterAndRemovalRestoresIt) {
  TApplication app(nullptr);
  int previousCalls = 0;
  ApplicationOnMessage(&app) = [&](win::MSG& m, bool& handled) {
    ++previousCalls;
    handled = m.wParam == 'Q';
  };
  win::MSG alt{nullptr, 260, 18, 0, 0}, q{nullptr, 256, 'Q', 0, 0}, a{nullptr, 256, 'A', 0, 0};
  {
    TdvUtils core;
    core.InstallMessageFilter(&app);
    EXPECT_FALSE(DispatchApplicationMessage(&app, alt));
    EXPECT_EQ(previousCalls, 0);
    EXPECT_FALSE(DispatchApplicationMessage(&app, q));
    EXPECT_TRUE(DispatchApplicationMessage(&app, a));
    EXPECT_EQ(previousCalls, 2);
  }
  // The core is gone: the earlier filter alone runs again, Alt passes.
  EXPECT_TRUE(DispatchApplicationMessage(&app, alt));
  EXPECT_EQ(previousCalls, 3);

  // A filter installed after the core's is not taken away when the core goes.
  bool later = false;
  {
    TdvUtils core;
    core.InstallMessageFilter(&app);
    ApplicationOnMessage(&app) = [&](win::MSG&, bool&) { later = true; };
  }
  EXPECT_TRUE(DispatchApplicationMessage(&app, alt));
  EXPECT_TRUE(later);
  ApplicationOnMessage(&app) = nullptr;
}

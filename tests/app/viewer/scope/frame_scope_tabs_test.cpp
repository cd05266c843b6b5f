// The scope frame's recording tab bar on logger recordings of several tabs: clicks on the bar
// and the "Tab N" shortcuts switch periods, each tab keeps its own window, the viewer settings
// hide tabs with too few samples, and an XY plot refuses a tab its X item has no data on.
#include <gtest/gtest.h>

#include <algorithm>

#include "HubRecordingTest.h"
#include "vcl/UserInput.h"

using namespace vcl;

namespace {

// Speed of message 0x0101 and Rpm of message 0x0202.
std::vector<yvdtest::Item> TwoMessages() {
  return {yvdtest::Item{1, 0x0101, "Speed", 0, 16, 0, true},
          yvdtest::Item{2, 0x0202, "Rpm", 0, 16, 0, true}};
}

// A tab starting at Hour:45:30 with Count messages of each handle, 10 ms apart in time order
// (value k at 1000 + 10 k ms), 35 to a block.
yvdtest::Tab TabOf(uint8_t Hour, const std::vector<std::pair<uint16_t, int>>& Counts) {
  std::vector<yvdtest::Slot> slots;
  for (const auto& [handle, count] : Counts)
    for (int k = 0; k < count; ++k) {
      yvdtest::Slot s;
      s.handle = handle;
      s.time = 1000 + static_cast<uint32_t>(k) * 10;
      s.data[0] = static_cast<uint8_t>(k);
      slots.push_back(s);
    }
  std::stable_sort(slots.begin(), slots.end(),
                   [](const auto& a, const auto& b) { return a.time < b.time; });
  yvdtest::Tab t;
  t.hour = Hour;
  for (size_t i = 0; i < slots.size(); i += 35)
    t.blocks.emplace_back(
        slots.begin() + static_cast<std::ptrdiff_t>(i),
        slots.begin() + static_cast<std::ptrdiff_t>(std::min(i + 35, slots.size())));
  return t;
}

class FrameTabs : public scopetest::HubRecordingTest {
 protected:
  TdvFrameScope& ShowTabs(const std::vector<yvdtest::Tab>& Tabs) {
    yvdtest::Recording r;
    r.items = TwoMessages();
    r.tabs = Tabs;
    // A name of its own: the hub's index folder outlives the test.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return Show(WriteRecording(name + ".yvd", r));
  }
  std::pair<double, double> Window() const {
    return {frame->scope->BottomAxis().Minimum(), frame->scope->BottomAxis().Maximum()};
  }
  // Ctrl+N, as the keyboard reaches the frame's actions.
  void CtrlDigit(int N) {
    TCustomAction* a =
        frame->ActionList->FindShortCut(ShortCut(static_cast<Word>('0' + N), {ssCtrl}));
    ASSERT_NE(a, nullptr) << N;
    a->Execute();
  }
};

}  // namespace

// Switching to a tab and back shows each tab's own window again; Ctrl+2 reaches the second.
TEST_F(FrameTabs, EachTabKeepsItsWindow) {
  ShowTabs({TabOf(13, {{0x0101, 100}, {0x0202, 100}}), TabOf(14, {{0x0101, 200}, {0x0202, 200}})});
  ASSERT_EQ(frame->yvdTabs->Tabs().Count(), 2);
  frame->ShowTimeRange(false, 0.2, 0.5);
  const auto first = Window();
  frame->yvdTabs->UserSelect(1);
  EXPECT_EQ(frame->CurrentTab(), 1);
  EXPECT_EQ(frame->GetSelectedRecordingTab(), 1);
  frame->ShowTimeRange(false, 1.0, 1.5);
  const auto second = Window();
  frame->yvdTabs->UserSelect(0);
  EXPECT_EQ(frame->CurrentTab(), 0);
  EXPECT_DOUBLE_EQ(Window().first, first.first);
  EXPECT_DOUBLE_EQ(Window().second, first.second);
  CtrlDigit(2);
  EXPECT_EQ(frame->CurrentTab(), 1);
  EXPECT_EQ(frame->yvdTabs->TabIndex(), 1);
  EXPECT_DOUBLE_EQ(Window().first, second.first);
  EXPECT_DOUBLE_EQ(Window().second, second.second);
  CtrlDigit(3);  // no third tab: nothing
  EXPECT_EQ(frame->CurrentTab(), 1);
}

// A tab of 5 samples per signal is hidden at the default minimum of 20 and offered with the
// hiding switched off; the bar's tabs keep their collection indexes.
TEST_F(FrameTabs, FewSamplesHideATab) {
  ShowTabs({TabOf(13, {{0x0101, 5}, {0x0202, 5}}), TabOf(14, {{0x0101, 40}, {0x0202, 40}}),
            TabOf(15, {{0x0101, 30}})});
  ASSERT_EQ(frame->yvdTabs->Tabs().Count(), 2);
  EXPECT_EQ(frame->BarTabs(), (std::vector<int>{1, 2}));
  EXPECT_EQ(frame->CurrentTab(), 1) << "the first tab offered is shown";
  EXPECT_EQ(frame->GetSelectedRecordingTab(), 1);
  frame->yvdTabs->UserSelect(1);
  EXPECT_EQ(frame->CurrentTab(), 2);

  hub->UseHidingChart = false;
  frame->UpdateRecordingTabs();
  EXPECT_EQ(frame->yvdTabs->Tabs().Count(), 3);
  EXPECT_EQ(frame->BarTabs(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(frame->CurrentTab(), 0);
}

// Two periods starting in the same second share a caption: both stay reachable.
TEST_F(FrameTabs, EqualCaptionsAreBothReachable) {
  ShowTabs({TabOf(13, {{0x0101, 40}, {0x0202, 40}}), TabOf(13, {{0x0101, 80}, {0x0202, 80}})});
  ASSERT_EQ(frame->yvdTabs->Tabs().Count(), 2);
  ASSERT_EQ(frame->yvdTabs->Tabs().Strings(0), frame->yvdTabs->Tabs().Strings(1));
  frame->yvdTabs->UserSelect(1);
  EXPECT_EQ(frame->CurrentTab(), 1);
  EXPECT_EQ(frame->GetSelectedRecordingTab(), 1);
  EXPECT_EQ(frame->YvdSet()->Tab(0), 1);
  CtrlDigit(1);
  EXPECT_EQ(frame->CurrentTab(), 0);
}

// Without a tab holding enough samples every right-side panel goes off.
TEST_F(FrameTabs, NoVisibleTabSwitchesTheRightPanelsOff) {
  ShowTabs({TabOf(13, {{0x0101, 5}, {0x0202, 5}}), TabOf(14, {{0x0101, 8}})});
  EXPECT_EQ(frame->yvdTabs->Tabs().Count(), 0);
  EXPECT_EQ(frame->GetSelectedRecordingTab(), -1);
  for (const char* a : {"actScopePanel", "actItemDataPanel", "actStatistic", "actHistogram",
                        "actRouteNavigator", "actTrackOverlay"})
    EXPECT_FALSE(frame->Action(a)->Checked()) << a;
  EXPECT_FALSE(frame->pnlScope->Visible());
}

// An XY plot over Rpm, which has no samples on tab 2: choosing tab 2 is refused with the
// message and the bar stays on tab 1.
TEST_F(FrameTabs, XYPlotRefusesATabWithoutXData) {
  ShowTabs({TabOf(13, {{0x0101, 40}, {0x0202, 40}}), TabOf(14, {{0x0101, 40}})});
  ASSERT_EQ(frame->yvdTabs->Tabs().Count(), 2);
  user::Click(*dynamic_cast<TControl*>(frame->FindComponent("toolbtnShowPlotDrop")));
  TMenuItem* m = frame->popupPlotItems->Items()->Find("Rpm");
  ASSERT_NE(m, nullptr);
  m->Click();
  ASSERT_TRUE(frame->PlotMode);
  win::ScriptMessageBoxAnswer(win::IDOK,
                              "This tab can not be viewed as XY plot, because item "
                              "selected for X axis does not contain data which can be "
                              "used!");
  frame->yvdTabs->UserSelect(1);
  EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);
  EXPECT_EQ(frame->CurrentTab(), 0);
  EXPECT_EQ(frame->yvdTabs->TabIndex(), 0);
  EXPECT_TRUE(frame->PlotMode);
}

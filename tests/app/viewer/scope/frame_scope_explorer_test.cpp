// The scope frame's recording explorer on a folder of logger recordings: the left bar's
// "Explorer" button fills the list of recordings of the same structure, a double click on a row
// shows that recording with the scope's items, their visibility and the focused row.
#include <gtest/gtest.h>

#include <algorithm>

#include "GpsRecordings.h"
#include "HubRecordingTest.h"
#include "TestLaps.h"
#include "browser/WebBrowser.h"
#include "vcl/UserInput.h"
#include "viewer/scope/CFormDVStatistic.h"
#include "viewer/scope/ScopeMarkers.h"

using namespace vcl;

namespace {

namespace fs = std::filesystem;

constexpr const char* kNoOthers = "There are no other files in that folder with same structure!";
constexpr const char* kCannotLoad = "This file cannot be loaded!";

// Speed (handle 1) and Rpm (handle 2) of one message; the other structure names Torque only.
std::vector<yvdtest::Item> SameItems() {
  return {yvdtest::Item{1, 0x0101, "Speed", 0, 16, 0, true},
          yvdtest::Item{2, 0x0101, "Rpm", 16, 16, 2, true}};
}
std::vector<yvdtest::Item> RpmOnly() { return {yvdtest::Item{2, 0x0101, "Rpm", 16, 16, 2, true}}; }
std::vector<yvdtest::Item> OtherItems() {
  return {yvdtest::Item{7, 0x0101, "Torque", 0, 16, 0, true}};
}

class FrameExplorer : public scopetest::HubRecordingTest {
 protected:
  std::string Write(const std::string& Name, const std::vector<yvdtest::Item>& Items,
                    uint32_t Time0 = 1000, int Tabs = 1) {
    yvdtest::Recording r;
    r.items = Items;
    for (int t = 0; t < Tabs; ++t) {
      r.tabs.push_back(yvdtest::TabOf(3, 0x0101, Time0));
      r.tabs.back().hour = static_cast<uint8_t>(13 + t);
    }
    return WriteRecording(Name, r);
  }
  // A click on the left bar's "Explorer" button.
  void ClickExplorer() {
    TButton* b = frame->ButtonOf(*frame->panelControlLeft, "actExplorer");
    ASSERT_NE(b, nullptr);
    b->Click();
  }
  // A double click on the explorer row of Name.
  void DoubleClick(const std::string& Name) {
    const auto& names = frame->ExplorerNames();
    const auto it = std::find(names.begin(), names.end(), Name);
    ASSERT_NE(it, names.end()) << Name;
    const int row = static_cast<int>(it - names.begin()) + 1;
    frame->gridExplorer->UserClickCell(1, row);
    frame->gridExplorer->UserDblClickCell(1, row);
  }
  // The names of the frame's grid rows and whether each is shown.
  std::vector<std::pair<std::string, bool>> Items() const {
    std::vector<std::pair<std::string, bool>> r;
    for (int row = 1; row < frame->gridDetails->RowCount(); ++row)
      if (TScopeCustomData* d = frame->ItemOfRow(row))
        r.emplace_back(frame->gridDetails->Cells(frame->colName, row), d->Visible != 0);
    return r;
  }
  // True when the explorer row draws its name in bold.
  bool DrawnBold(int Row) {
    TBitmap bmp(300, 20);
    frame->gridExplorer->PaintCell(bmp.Canvas(), 1, Row, Rect(0, 0, 276, 18));
    return bmp.Canvas().Font().Style().Contains(fsBold);
  }
  const void* Root() const { return frame->YvdSet()->Source(0); }
  // A click on the button of Action on Bar.
  void Click(TWinControl& Bar, const char* Action) {
    TButton* b = frame->ButtonOf(Bar, Action);
    ASSERT_NE(b, nullptr) << Action;
    ASSERT_TRUE(b->Enabled()) << Action;
    user::Click(*b);
  }
  // One period of Speed and Rpm with GPS positions along Route and the event Horn at HornMs.
  static yvdtest::Recording GpsTrip(const std::vector<gpstest::Fix>& Route, uint32_t HornMs) {
    yvdtest::Recording r = yvdtest::EventsRecording();
    r.gps = true;
    r.items.push_back(yvdtest::Item{2, 0x0101, "Rpm", 16, 16, 2, true});
    r.tabs.resize(1);
    r.tabs[0] = yvdtest::WithSlots(r.tabs[0], gpstest::PositionSlots(Route));
    r.events.resize(1);
    r.events[0].events.resize(1);
    r.events[0].events[0].number = 3;
    r.events[0].events[0].time = HornMs;
    return r;
  }
};

}  // namespace

// Three recordings of one structure and one of another: the explorer lists the three in ordinal
// order with the scope's own focused and bold.
TEST_F(FrameExplorer, ListsRecordingsOfTheSameStructure) {
  Write("b_trip.yvd", SameItems());
  const std::string own = Write("C_trip.yvd", SameItems());
  Write("a_trip.yvd", SameItems());
  Write("other.yvd", OtherItems());
  Show(own);
  ClickExplorer();
  EXPECT_TRUE(frame->Action("actExplorer")->Checked());
  EXPECT_TRUE(frame->pnlExplorer->Visible());
  EXPECT_EQ(frame->ExplorerNames(), (std::vector<std::string>{"C_trip", "a_trip", "b_trip"}));
  ASSERT_EQ(frame->gridExplorer->RowCount(), 4);
  // The icon and the name, each once a row.
  EXPECT_EQ(frame->gridExplorer->ColCount(), 2);
  EXPECT_EQ(frame->gridExplorer->Cells(1, 1), "C_trip");
  EXPECT_EQ(frame->gridExplorer->Row(), 1);
  EXPECT_TRUE(DrawnBold(1));
  EXPECT_FALSE(DrawnBold(2));
  EXPECT_TRUE(win::TakeMessageBoxLog().empty());
}

// Alone in its folder (the listing holds only the scope's own recording), the explorer says so
// and stays closed; with items of two recordings it does not open at all.
TEST_F(FrameExplorer, RefusesWithoutSiblingsOrWithTwoRecordings) {
  const std::string own = Write("trip.yvd", SameItems());
  Write("other.yvd", OtherItems());
  Show(own);
  win::ScriptMessageBoxAnswer(win::IDOK, kNoOthers);
  ClickExplorer();
  EXPECT_FALSE(frame->Action("actExplorer")->Checked());
  EXPECT_FALSE(frame->pnlExplorer->Visible());
  EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);

  // Items of two recordings, or MDF items beside the recording's: the click is refused
  // without a message.
  TYVDReader& reader = *hub->YVDReader;
  ASSERT_TRUE(reader.LoadFile(dir + "/rec/other.yvd"));
  Write("trip2.yvd", SameItems());
  auto two = std::make_unique<TScopeYvdSet>(&reader);
  for (auto& s : Opened("trip.yvd")->Signals) two->Set().Add(s.get());
  for (auto& s : Opened("other.yvd")->Signals) two->Set().Add(s.get());
  frame->SetYvdSignalSet(std::move(two));
  ASSERT_EQ(frame->YvdSet()->Count(), 3);
  win::TakeMessageBoxLog();
  ClickExplorer();
  EXPECT_FALSE(frame->Action("actExplorer")->Checked());
  EXPECT_TRUE(win::TakeMessageBoxLog().empty());

  auto one = std::make_unique<TScopeYvdSet>(&reader);
  for (auto& s : Opened("trip.yvd")->Signals) one->Set().Add(s.get());
  frame->SetYvdSignalSet(std::move(one));
  auto mdf = std::make_unique<scripted::Mdf>();
  mdf->Add({"Torque"});
  frame->SetMdfSignalSet(std::move(mdf));
  ClickExplorer();
  EXPECT_FALSE(frame->Action("actExplorer")->Checked());
  EXPECT_TRUE(win::TakeMessageBoxLog().empty());
}

// A double click on the scope's own recording changes nothing; on a sibling it shows the
// sibling's signals of the same handles, the hidden one stays hidden, the focused row stays, and
// the new name draws bold.
TEST_F(FrameExplorer, SwitchKeepsItemsVisibilityAndRow) {
  const std::string own = Write("a_trip.yvd", SameItems());
  Write("b_trip.yvd", SameItems(), 5000, 2);
  Show(own);
  const auto before = Items();
  ASSERT_EQ(before.size(), 2u);
  frame->SetItemShown(*frame->ItemOfRow(1), false);
  frame->gridDetails->SetRow(2);
  frame->ButtonOf(*frame->scopeToolbar, "actCursors")->Click();
  ASSERT_TRUE(frame->Cursors());
  ClickExplorer();
  ASSERT_TRUE(frame->Action("actExplorer")->Checked());
  const void* ownRoot = Root();

  DoubleClick("a_trip");
  EXPECT_EQ(Root(), ownRoot);
  EXPECT_TRUE(win::TakeMessageBoxLog().empty());

  DoubleClick("b_trip");
  EXPECT_TRUE(win::TakeMessageBoxLog().empty());
  EXPECT_EQ(Root(), Opened("b_trip.yvd"));
  EXPECT_EQ(frame->TabRoot(), Root());
  EXPECT_EQ(frame->yvdTabs->Tabs().Count(), 2) << "the new recording's tabs";
  const auto after = Items();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], (std::pair<std::string, bool>{before[0].first, false}));
  EXPECT_EQ(after[1], (std::pair<std::string, bool>{before[1].first, true}));
  EXPECT_EQ(frame->gridDetails->Row(), 2);
  EXPECT_TRUE(frame->Action("actCursors")->Checked());
  EXPECT_TRUE(frame->Cursors());
  EXPECT_TRUE(DrawnBold(2));
  EXPECT_FALSE(DrawnBold(1));
  EXPECT_EQ(frame->ExplorerNames()[frame->gridExplorer->Row() - 1], "b_trip");
}

// A sibling rewritten with fewer signals before the click: the missing signal is simply
// absent, and every other item keeps its own visibility (matched by handle, not by position).
TEST_F(FrameExplorer, MissingSignalLeavesOthersVisibility) {
  const std::string own = Write("a_trip.yvd", SameItems());
  const std::string sibling = Write("b_trip.yvd", SameItems());
  Show(own);
  int speedRow = 0;
  for (int row = 1; row <= 2; ++row)
    if (frame->gridDetails->Cells(frame->colName, row) == "Speed") speedRow = row;
  ASSERT_GT(speedRow, 0);
  frame->SetItemShown(*frame->ItemOfRow(speedRow), false);
  ClickExplorer();
  ASSERT_TRUE(frame->Action("actExplorer")->Checked());
  TYVDReader& reader = *hub->YVDReader;
  if (TyvdRoot* listed = Opened("b_trip.yvd")) ASSERT_TRUE(reader.CloseRoot(listed));
  Write("b_trip.yvd", RpmOnly());
  DoubleClick("b_trip");
  EXPECT_EQ(Root(), Opened("b_trip.yvd"));
  EXPECT_EQ(Items(), (std::vector<std::pair<std::string, bool>>{{"Rpm", true}}));
  (void)sibling;
}

// A listed file removed before the click: the error, and the scope shows what it showed.
TEST_F(FrameExplorer, RemovedFileCannotBeLoaded) {
  const std::string own = Write("a_trip.yvd", SameItems());
  const std::string sibling = Write("b_trip.yvd", SameItems());
  Show(own);
  ClickExplorer();
  ASSERT_TRUE(frame->Action("actExplorer")->Checked());
  const void* ownRoot = Root();
  const auto before = Items();
  if (TyvdRoot* listed = Opened("b_trip.yvd")) ASSERT_TRUE(hub->YVDReader->CloseRoot(listed));
  fs::remove(sibling);
  win::ScriptMessageBoxAnswer(win::IDOK, kCannotLoad);
  DoubleClick("b_trip");
  EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);
  EXPECT_EQ(Root(), ownRoot);
  EXPECT_EQ(Items(), before);
}

// The explorer's road with the scope's views open: "Show events", "Cursors", the GPS panel and
// an XY plot. A double click on a sibling ends the plot, shows the sibling's samples and its
// event marker with "Show events" and "Cursors" back on, and its route on the map.
TEST_F(FrameExplorer, SwitchEndsThePlotAndShowsTheSiblingsMarkersAndRoute) {
  const fs::path built = fs::read_symlink("/proc/self/exe").parent_path() / "Templates";
  fs::create_directories(dir + "/program/Templates");
  for (const char* page : {"GPSMap.html", "GPSMapCloudMade.html"})
    fs::copy_file(built / page, dir + "/program/Templates/" + page);
  hub->YVDReader->UseFixedGPSHandle = true;
  const std::vector<gpstest::Fix> routeA = gpstest::Loop(20),
                                  routeB = gpstest::Loop(15, 200, 47.25, 8.5);
  const std::string own = WriteRecording("a_trip.yvd", GpsTrip(routeA, 1000));
  WriteRecording("b_trip.yvd", GpsTrip(routeB, 2500));
  Show(own);
  Click(*frame->scopeToolbar, "actShowEvents");
  Click(*frame->scopeToolbar, "actCursors");
  Click(*frame->panelControlRight, "actRouteNavigator");
  for (const auto& m : TakeMessageDlgLog()) ADD_FAILURE() << m.Text;
  ASSERT_TRUE(frame->pnlGPS->Visible());
  EXPECT_EQ(frame->GPSBrowser->Route().size(), routeA.size());
  ASSERT_EQ(frame->scope->EventLines.size(), 1u);
  EXPECT_NEAR(frame->scope->EventLines[0]->Value, 1.0, 1e-9);
  frame->gridDetails->UserClickCell(frame->colName, RowOf("Speed"), {});
  Click(*frame->scopeToolbar, "actShowXY");
  ASSERT_TRUE(frame->PlotMode);

  ClickExplorer();
  ASSERT_TRUE(frame->Action("actExplorer")->Checked());
  DoubleClick("b_trip");
  EXPECT_TRUE(win::TakeMessageBoxLog().empty());
  EXPECT_EQ(Root(), Opened("b_trip.yvd"));
  EXPECT_FALSE(frame->PlotMode);
  EXPECT_FALSE(frame->Action("actShowXY")->Checked());
  for (const char* name : {"Speed", "Rpm"}) {
    ASSERT_GT(RowOf(name), 0) << name;
    EXPECT_GT(frame->ItemOfRow(RowOf(name))->Series->Count(), 0) << name;
  }
  ASSERT_EQ(frame->scope->EventLines.size(), 1u);
  EXPECT_EQ(frame->scope->EventLines[0]->EventCaption(), "Horn");
  EXPECT_NEAR(frame->scope->EventLines[0]->Value, 2.5, 1e-9);
  EXPECT_TRUE(frame->Action("actShowEvents")->Checked());
  EXPECT_TRUE(frame->scope->ShowEvents());
  EXPECT_TRUE(frame->Cursors());
  EXPECT_TRUE(frame->pnlGPS->Visible());
  const browser::TWebBrowser& map = *frame->GPSBrowser;
  ASSERT_EQ(map.Route().size(), routeB.size());
  EXPECT_NEAR(map.Route().front().Latitude, routeB.front().Latitude, 1e-5);
  EXPECT_NEAR(map.Route().front().Longitude, routeB.front().Longitude, 1e-5);
}

// Lap mode on laps of the recording ends with the switch: the sibling shows on the time axis.
TEST_F(FrameExplorer, SwitchEndsLapMode) {
  hub->YVDReader->UseFixedGPSHandle = true;
  const std::string own = WriteRecording("a_trip.yvd", GpsTrip(gpstest::Loop(30, 300), 1000));
  WriteRecording("b_trip.yvd", GpsTrip(gpstest::Loop(25, 300, 47.25, 8.5), 2500));
  Show(own);
  Click(*frame->panelControlRight, "actTrackOverlay");
  ASSERT_TRUE(frame->Action("actTrackOverlay")->Checked());
  lapstest::TestLaps laps;
  laps.Set({{0, 1500}, {1500, 3000}});
  frame->SetLapSource(&laps);
  frame->UpdateControls();
  Click(*frame->scopeToolbar, "actLapMode");
  ASSERT_TRUE(frame->Action("actLapMode")->Checked());
  ASSERT_TRUE(frame->pnlLapSelector->Visible());

  ClickExplorer();
  ASSERT_TRUE(frame->Action("actExplorer")->Checked());
  DoubleClick("b_trip");
  EXPECT_EQ(Root(), Opened("b_trip.yvd"));
  EXPECT_FALSE(frame->Action("actLapMode")->Checked());
  EXPECT_FALSE(frame->pnlLapSelector->Visible());
  TScopeCustomData* speed = frame->ItemOfRow(RowOf("Speed"));
  ASSERT_NE(speed, nullptr);
  ASSERT_GT(speed->Series->Count(), 0);
  EXPECT_GT(speed->Series->XValues()[speed->Series->Count() - 1], 3.9) << "seconds of the period";
  frame->SetLapSource(nullptr);
}

// An open statistic panel follows the switch: it lists the items of the recording now shown.
TEST_F(FrameExplorer, SwitchRefreshesTheStatistic) {
  const std::string own = Write("a_trip.yvd", SameItems());
  Write("b_trip.yvd", SameItems(), 5000);
  Show(own);
  frame->UpdateControls();
  Click(*frame->panelControlRight, "actStatistic");
  ASSERT_NE(frame->Statistic(), nullptr);
  ASSERT_TRUE(frame->pnlStatistic->Visible());
  ASSERT_TRUE(frame->Statistic()->ShowsYvd());
  ClickExplorer();
  DoubleClick("b_trip");
  ASSERT_EQ(Root(), Opened("b_trip.yvd"));
  EXPECT_TRUE(frame->Action("actStatistic")->Checked());
  EXPECT_TRUE(frame->pnlStatistic->Visible());
  EXPECT_TRUE(frame->Statistic()->ShowsYvd());
  EXPECT_EQ(frame->Statistic()->gridStatistic->RowCount(),
            static_cast<int>(frame->AllItems().size()) + 1);
}

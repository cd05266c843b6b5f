// The main window's link to its live logs: the page change takes the log off line, node scans
// and node changes reach the log's scope manager, "Clear osciloscope data" stamps an online
// log's caption; once the live measurement is gone the link does nothing.
#include "MaintenanceRoad.h"
#include "mainwindow/measurement/LiveScope.h"
#include "mainwindow/measurement/MaintenanceScopeLink.h"

namespace {

class ScopeLinkRoad : public MaintenanceRoad {
 protected:
  void StartLive() {
    Start({BaseModule(0x0A)}, 500);
    RunCountdown();
    form->tmrCheckDevicesTimer(nullptr);
    live = AttachLiveMeasurement(*form);
    LinkScopeToMainWindow(*form, live);
  }
  void TearDown() override {
    live.reset();
    MaintenanceRoad::TearDown();
  }
  std::shared_ptr<TLiveMeasurement> live;
};

TEST_F(ScopeLinkRoad, PageChangeTakesTheLogOfflineAndNodesReachTheScopeManager) {
  StartLive();
  TfrmMain& f = *form;
  ASSERT_TRUE(live->Current());
  f.apcMain->SetActivePage(f.etsMeasurement);
  f.PageCode = kPageMeasurement;
  f.ScopeLink.ToggleOnline();
  ASSERT_TRUE(live->IsLiveDisplayOn());
  ASSERT_TRUE(f.SelectPage(f.etsAnalog));
  EXPECT_FALSE(live->IsLiveDisplayOn()) << "leaving the Measurement page ends the live display";
  f.ScopeLink.SetNodeCount(3);
  f.ScopeLink.SetCurrentNode(2);
  EXPECT_EQ(live->GetScopeManager()->NodeCount(), 3);
  EXPECT_EQ(live->GetScopeManager()->CurrentNode(), 2);
}

// After a node change the log's signals carry the new node's channel names.
TEST_F(ScopeLinkRoad, NodeChangeRenamesTheLogsSignals) {
  StartLive();
  TfrmMain& f = *form;
  f.MeasurementChannel = 0;
  ASSERT_TRUE(live->actScopeAddExecute());
  TScopeManager& m = *live->GetScopeManager();
  f.ScopeLink.SetNodeCount(2);
  m.SetChannelName(1, 0, "Oil in");
  f.ScopeLink.SetCurrentNode(1);
  f.ScopeLink.RefreshSignals();
  ASSERT_NE(m.FindSignal(0), nullptr);
  EXPECT_EQ(m.FindSignal(0)->Name, "Oil in");
  // Back on the first node, which has no name of its own: another node's name does not stay.
  f.ScopeLink.SetCurrentNode(0);
  f.ScopeLink.RefreshSignals();
  EXPECT_EQ(m.FindSignal(0)->Name, "");
}

TEST_F(ScopeLinkRoad, ClearStampsTheCaptionOfAnOnlineLog) {
  StartLive();
  TfrmMain& f = *form;
  TFrameScope& log = *live->Current();
  log.LogCaption = "old";
  const char* kAsk = "This operation will clear all logged data!";
  win::ScriptMessageBoxAnswer(win::IDOK, kAsk);
  f.actClearScopeDataExecute(nullptr);
  EXPECT_EQ(log.LogCaption, "old") << "an offline log keeps its caption";
  f.ScopeLink.ToggleOnline();
  win::ScriptMessageBoxAnswer(win::IDOK, kAsk);
  f.actClearScopeDataExecute(nullptr);
  EXPECT_NE(log.LogCaption, "old");
  EXPECT_EQ(log.LogCaption.size(), std::string("dd/mm/yy hh:nn:ss").size()) << log.LogCaption;
  live.reset();
  form->LiveMeasurement.reset();
  EXPECT_FALSE(f.ScopeOnline());
  f.actClearScopeDataExecute(nullptr);  // nothing left to clear
  f.ScopeLink.SetNodeCount(2);
}

}  // namespace

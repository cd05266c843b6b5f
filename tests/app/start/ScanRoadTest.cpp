// The bit-rate scan and the node scan of the main window against simulated modules: the rate
// found, the warnings when nothing answers, the calibration-mode answer, and the numbering of
// the modules by their serial numbers with the node list and menu.
#include <algorithm>

#include "MaintenanceRoad.h"
#include "vcl/UserInput.h"

namespace {

class ScanRoad : public MaintenanceRoad {};

TEST_F(ScanRoad, ModuleAt250IsFoundByTryingTheRatesInListOrder) {
  sim::SimModuleConfig config = BaseModule(0x0A);
  config.bitRate = 250000;
  Start({config}, 500);
  TfrmMain& f = *form;
  RunCountdown();  // the module does not answer: the countdown's end scans
  EXPECT_EQ(f.BusBitRateIndex, 2);
  EXPECT_EQ(f.ecbBitRate->Text(), "250 kbit/s");
  EXPECT_GT(FindLine("Baud rate is set on 250 kbit/s", kStatusDone), 0);
  EXPECT_GT(FindLine("Baud rate scanning ...", kStatusInfo), 0);
  EXPECT_FALSE(f.ScanBaudRateOption);
  // The firmware query went out at 500 (the start), then at 1000, 500 and 250 kbit/s.
  std::vector<sim::ModuleFrame> sent = Requests();
  std::vector<uint32_t> rates;
  for (size_t i = 0; i < sent.size(); ++i)
    if (sent[i][0] == 96 && (rates.empty() || rates.back() != RequestRates[i]))
      rates.push_back(RequestRates[i]);
  EXPECT_EQ(rates, (std::vector<uint32_t>{500000, 1000000, 500000, 250000}));
  f.tmrCheckDevicesTimer(nullptr);
  EXPECT_EQ(Panel(6), "250 kbit/s");
}

TEST_F(ScanRoad, NoModuleAtAnyRateGivesTheWarningsAndTheOldItemBack) {
  sim::SimModuleConfig config = BaseModule(0x0A);
  config.bitRate = 800000;  // a rate the list does not have
  Start({config}, 500);
  const std::string before = form->ecbBitRate->Text();
  RunCountdown();
  EXPECT_EQ(form->ecbBitRate->Text(), before);
  EXPECT_NE(before, "125 kbit/s") << "not the last rate tried";
  const int turnedOn = FindLine("Check the Pentrel is turned on.", kStatusWarning);
  EXPECT_GT(turnedOn, 0);
  EXPECT_EQ(FindLine("Check the cables.", kStatusWarning), turnedOn + 1);
  EXPECT_EQ(FindLine("Baud rate is set on 500 kbit/s", kStatusDone), 0);
}

TEST_F(ScanRoad, CalibrationModeAnswerEndsTheModeWithoutScanning) {
  sim::SimModuleConfig config = BaseModule(0x0A);
  config.firmwareVersion = 64;
  Start({config}, 500);
  RunCountdown();
  Requests();
  form->CalibrationMode = true;
  form->ManualScanRunning = false;
  form->btnManualSpeedScanClick(nullptr);
  EXPECT_FALSE(form->CalibrationMode);
  EXPECT_EQ(FindLine("Baud rate scanning ...", kStatusInfo), 0);
  for (uint32_t rate : RequestRates) EXPECT_EQ(rate, 500000u) << "no other rate tried";
  // The button does nothing while a scan runs.
  form->CalibrationMode = true;
  form->btnManualSpeedScanClick(nullptr);
  EXPECT_TRUE(form->CalibrationMode);
}

TEST_F(ScanRoad, ModulesAreNumberedByTheirSerialsInReplyOrder) {
  Start({BaseModule(0x0A), BaseModule(0x0B), BaseModule(0x0C)}, 500);
  TfrmMain& f = *form;
  RunCountdown();
  Requests();
  f.tmrCheckDevicesTimer(nullptr);  // the firmware query scans the nodes
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(module(i).NodeId(), i + 1);
    EXPECT_EQ(module(i).StoredNodeId(), i + 1);
  }
  ASSERT_EQ(f.ecbNodeID->Items().Count(), 3);
  EXPECT_EQ(f.ecbNodeID->Items()[0], "1\t\t\t\t   (S.N. 0x0000000A)");
  EXPECT_EQ(f.ecbNodeID->Items()[2], "3\t\t\t\t   (S.N. 0x0000000C)");
  ASSERT_EQ(f.apmNodes->Items()->Count(), 3);
  EXPECT_EQ(f.apmNodes->Items()->Items(0)->Caption(), "1   (S.N. 0x0000000A) Pentrel");
  EXPECT_TRUE(f.apmNodes->Items()->Items(0)->Checked());
  EXPECT_TRUE(f.MultiNode);
  EXPECT_EQ(f.GetNodeDword(2, 1), 0x0Bu) << "the serial in the packed node record";
  EXPECT_EQ(f.NodeRecord(3)[0], 3);
  EXPECT_EQ(f.FindNodeBySerial("0xB"), 1);
  EXPECT_EQ(f.FindNodeBySerial("S.N. 0x0000000C"), 2);
  EXPECT_EQ(f.FindNodeBySerial("0xABCD"), -1);
  const std::vector<sim::ModuleFrame> sent = Requests();
  const std::vector<sim::ModuleFrame> want67 = {
      {67, 0x0A, 0, 0, 0, 0, 0, 0}, {67, 0x0B, 0, 0, 0, 0, 0, 0}, {67, 0x0C, 0, 0, 0, 0, 0, 0}};
  std::vector<sim::ModuleFrame> got67, got17;
  for (const auto& r : sent) {
    if (r[0] == 67) got67.push_back(r);
    if (r[0] == 17) got17.push_back(r);
  }
  EXPECT_EQ(got67, want67);
  ASSERT_EQ(got17.size(), 3u);
  EXPECT_EQ(got17[2][1], 3);
  // The same serials again: the list stands, nothing is renumbered.
  f.RebuildNodeList(false);
  const std::vector<uint8_t> again = Codes(Requests());
  EXPECT_EQ(std::count(again.begin(), again.end(), 67), 0);
  EXPECT_EQ(std::count(again.begin(), again.end(), 17), 0);
  EXPECT_EQ(f.ecbNodeID->Items().Count(), 3);
  // Five further inquiries with the same replies do not scan; the sixth checks and keeps.
  for (int i = 0; i < 6; ++i) f.InquireFirmwareVersion(false, false);
  EXPECT_EQ(Codes(Requests()), std::vector<uint8_t>(6, 96)) << "the node bytes match the list";
}

// A serial number committed on the Manufacturer page renumbers the modules at the next node
// scan; the list then selects the module under its new serial, not the first one.
TEST_F(ScanRoad, CommittedSerialIsSelectedAgainAfterTheRescan) {
  Start({BaseModule(0x0A), BaseModule(0x0B), BaseModule(0x0C)}, 500);
  TfrmMain& f = *form;
  RunCountdown();
  f.tmrCheckDevicesTimer(nullptr);
  ASSERT_EQ(f.ecbNodeID->Items().Count(), 3);
  f.ecbNodeID->UserSelect(1);
  f.NodeChangePending = false;
  f.FactoryLevel = kProductCodeEditLevel;
  f.apcMain->SetActivePage(f.etsManufacturer);
  f.PageCode = kPageManufacturer;
  f.eeSerialNumber->SetText("0000000B");
  f.eeSerialNumber->SelectAll();
  vcl::user::Type(*f.eeSerialNumber, "0000000D");
  ClickCommit();
  ASSERT_EQ(module(1).Serial(), 0x0Du);
  auto renamed = [&f] {
    for (int i = 0; i < f.ecbNodeID->Items().Count(); ++i)
      if (f.ecbNodeID->Items()[i].find("(S.N. 0x0000000D)") != std::string::npos) return i;
    return -1;
  };
  for (int tick = 0; tick < 12 && renamed() < 0; ++tick) {
    f.tmrCheckDevicesTimer(nullptr);
    PumpFor(100);
  }
  ASSERT_EQ(f.ecbNodeID->Items().Count(), 3);
  const int at = renamed();
  ASSERT_GT(at, 0) << "the node list was rebuilt with the new serial";
  EXPECT_EQ(f.ecbNodeID->ItemIndex(), at) << f.ecbNodeID->Text();
  EXPECT_EQ(f.GetNodeId(), at + 1);
  EXPECT_TRUE(f.apmNodes->Items()->Items(at)->Checked());
  EXPECT_FALSE(f.SerialChanged);
}

// The live log's side of node changes, as the live measurement fills it.
struct ScopeSpy {
  std::vector<std::string> calls;
  void Bind(TfrmMain& f) {
    f.ScopeLink.SetNodeCount = [this](uint8_t n) { calls.push_back("count " + std::to_string(n)); };
    f.ScopeLink.SetCurrentNode = [this](uint8_t n) {
      calls.push_back("node " + std::to_string(n));
    };
    f.ScopeLink.SetGridDrawing = [this](bool on) { calls.push_back(on ? "draw on" : "draw off"); };
    f.ScopeLink.RefreshSignals = [this] { calls.push_back("refresh"); };
    f.ScopeLink.LoadNodeFiles = [this] { calls.push_back("files"); };
  }
  bool Has(const std::string& c) const {
    return std::find(calls.begin(), calls.end(), c) != calls.end();
  }
};

TEST_F(ScanRoad, NodeScanAndNodeChangeReachTheManagersTheLogAndTheMenu) {
  Start({BaseModule(0x0A), BaseModule(0x0B), BaseModule(0x0C)}, 500);
  TfrmMain& f = *form;
  ScopeSpy scope;
  scope.Bind(f);
  RunCountdown();
  f.tmrCheckDevicesTimer(nullptr);
  ASSERT_EQ(f.ecbNodeID->Items().Count(), 3);
  EXPECT_EQ(f.ConvTableManager->NodeCount(), 3);
  EXPECT_TRUE(scope.Has("count 3"));
  EXPECT_TRUE(scope.Has("files")) << "the nodes' settings files are read after a scan";
  EXPECT_EQ(f.CurrentNodeIndex, 0);
  auto* load = f.Find<vcl::TCheckBox>("echbLoadNodeID");
  ASSERT_NE(load, nullptr);
  if (f.Loading()) f.EndLoading();  // user actions fire on a loaded form only
  // The user picks the third node with "Load at change Node" ticked.
  load->SetChecked(true);
  f.NodeChangePending = false;
  f.CalibrationMode = true;
  scope.calls.clear();
  f.ecbNodeID->UserSelect(2);
  EXPECT_EQ(f.CurrentNodeIndex, 2);
  EXPECT_EQ(f.ConvTableManager->CurrentNode(), 2);
  EXPECT_TRUE(f.NodeChangePending);
  EXPECT_FALSE(f.CalibrationMode) << "a node change ends calibration mode";
  EXPECT_EQ(scope.calls, (std::vector<std::string>{"draw off", "node 2", "refresh"}));
  vcl::TMenuItem* menu = f.apmNodes->Items();
  EXPECT_FALSE(menu->Items(0)->Checked());
  EXPECT_TRUE(menu->Items(2)->Checked()) << menu->Items(2)->Caption();
  // Unticked and away from the Calibration page the change reads nothing; during a USB change
  // the log's signals stay as they are.
  load->SetChecked(false);
  f.NodeChangePending = false;
  f.UsbBusy = true;
  scope.calls.clear();
  f.ecbNodeID->UserSelect(1);
  f.UsbBusy = false;
  EXPECT_FALSE(f.NodeChangePending);
  EXPECT_FALSE(scope.Has("refresh"));
  EXPECT_TRUE(menu->Items(1)->Checked());
  // On the Calibration page a new node is always read.
  f.PageCode = kPageCalibration;
  f.ecbNodeID->UserSelect(0);
  EXPECT_TRUE(f.NodeChangePending);
}

// A node picked in the node menu goes through the node change; a measurement running on the
// Measurement page is stopped around the signal refresh and started again, nowhere else.
TEST_F(ScanRoad, NodeMenuRunsTheNodeChangeAndRestartsTheMeasurementOnItsPage) {
  Start({BaseModule(0x0A), BaseModule(0x0B), BaseModule(0x0C)}, 500);
  TfrmMain& f = *form;
  ScopeSpy scope;
  scope.Bind(f);
  f.MeasurementModeHook = [&](bool on) {
    scope.calls.push_back(on ? "measure on" : "measure off");
    f.MeasurementRunning = on;
  };
  RunCountdown();
  f.tmrCheckDevicesTimer(nullptr);
  vcl::TMenuItem* menu = f.apmNodes->Items();
  ASSERT_EQ(menu->Count(), 3);
  if (f.Loading()) f.EndLoading();
  f.Find<vcl::TCheckBox>("echbLoadNodeID")->SetChecked(true);
  const std::vector<std::string> plain{"draw off", "node 1", "refresh"};
  const std::vector<std::string> restarted{"draw off", "node 1", "measure off", "refresh",
                                           "measure on"};
  const struct {
    uint8_t page;
    bool measuring;
    const std::vector<std::string>& calls;
  } cases[] = {{kPageGeneral, false, plain},
               {kPageGeneral, true, plain},
               {kPageMeasurement, false, plain},
               {kPageMeasurement, true, restarted}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.page) << " " << c.measuring);
    f.ecbNodeID->UserSelect(0);
    f.NodeChangePending = false;
    f.PageCode = c.page;
    f.MeasurementRunning = c.measuring;
    scope.calls.clear();
    menu->Items(1)->Click();
    EXPECT_EQ(f.CurrentNodeIndex, 1);
    EXPECT_TRUE(f.NodeChangePending);
    EXPECT_TRUE(menu->Items(1)->Checked());
    EXPECT_FALSE(menu->Items(0)->Checked());
    EXPECT_EQ(scope.calls, c.calls);
    EXPECT_EQ(f.MeasurementRunning, c.measuring);
  }
}

// The first node's board (95) becomes the board choice of the pages and names the menu item.
TEST_F(ScanRoad, TheFirstNodesBoardIsTheBoardChoice) {
  const struct {
    uint8_t code, kind, mode;
    const char* caption;
  } cases[] = {{3, 2, 1, "1   (S.N. 0x0000000A) Pentrel+IEPE"},
               {1, 1, 0, "1   (S.N. 0x0000000A) Pentrel+RTD"},
               {0, 0, 0, "1   (S.N. 0x0000000A) Pentrel"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    modules.clear();
    form.reset();
    sim::SimModuleConfig first = BaseModule(0x0A);
    first.boardCode = c.code;
    Start({first, BaseModule(0x0B)}, 500);
    TfrmMain& f = *form;
    RunCountdown();
    f.tmrCheckDevicesTimer(nullptr);
    ASSERT_EQ(f.NodeList.size(), 2u);
    EXPECT_EQ(f.AdditionalSensorKind, c.kind);
    EXPECT_EQ(f.IepeTransmitMode, c.mode);
    EXPECT_EQ(f.apmNodes->Items()->Items(0)->Caption(), c.caption);
  }
}

TEST_F(ScanRoad, SingleModuleIsNotMultiNodeAndCheckFindsNothingToCheck) {
  Start({BaseModule(0x0A)}, 500);
  TfrmMain& f = *form;
  RunCountdown();
  f.tmrCheckDevicesTimer(nullptr);
  EXPECT_FALSE(f.MultiNode);
  EXPECT_EQ(f.NodeList.size(), 1u);
  Requests();
  EXPECT_FALSE(f.CheckDuplicateIds());
  f.Find<vcl::TCheckBox>("ecbAutoSiignIDs")->SetChecked(true);
  EXPECT_FALSE(f.AutoAssignIds());
  EXPECT_TRUE(Requests().empty());
}

}  // namespace

// The configuration export and import with the live scope attached, on the real driver and a
// simulated base module: the live log's signal names and the table menu follow the import.
#include <algorithm>
#include <filesystem>

#include "MaintenanceRoad.h"
#include "mainwindow/measurement/LiveScope.h"
#include "viewer/formats/DBCProcess.h"

namespace fs = std::filesystem;

namespace {

class ConfigLiveRoad : public MaintenanceRoad {
 protected:
  void StartModule() {
    Start({BaseModule(0x00012345)}, 500);
    RunCountdown();
    form->tmrCheckDevicesTimer(nullptr);
    ASSERT_EQ(form->NodeList.size(), 1u);
    ::mkdir((folder + "etc").c_str(), 0755);
    fs::copy_file(fs::path(orvtest::SourceDir()) / "etc/empty.dbc", folder + "etc/empty.dbc",
                  fs::copy_options::overwrite_existing);
    form->Find<vcl::TCheckBox>("echbLoadExport")->SetChecked(false);
    out = orvtest::MakeTempDir("cfglive") + "/";
  }
  static std::vector<std::string> SignalNames(const TCANMessage& m) {
    std::vector<std::string> v;
    for (const TCANSignal* s : m.Signals) v.push_back(s->Name);
    return v;
  }
  std::string out;
};

// With the live scope attached: the user's name of a live signal goes into the file and back
// into the log's signal and its grid row; an imported table is listed in the table menu again
// and shown for the current channel.
TEST_F(ConfigLiveRoad, LiveSignalNameAndTableReturnThroughTheLiveLog) {
  StartModule();
  TfrmMain& f = *form;
  std::shared_ptr<TLiveMeasurement> live = AttachLiveMeasurement(f);
  f.apcMain->SetActivePage(f.etsMeasurement);
  f.PageCode = kPageMeasurement;
  live->SetMeasurementMode(true);
  f.MeasurementChannel = 1;
  ASSERT_TRUE(live->actScopeAddExecute());
  TScopeManager& scope = *live->GetScopeManager();
  // The user's name as the log's rename gives it.
  auto rename = [&](const std::string& name) {
    scope.FindSignal(1)->Name = name;
    scope.SetChannelName(scope.CurrentNode(), 1, name);
    live->SyncScopeSignalGrid(false);
  };
  auto gridName = [&] {
    packs::TAdvColumnGrid& g = *live->Current()->Scope->gridDetails;
    for (int r = 1; r < g.RowCount(); ++r)
      if (g.Cells(3, r) == "1") return g.Cells(7, r);
    return std::string("(no row)");
  };
  rename("Oil");
  mainmgr::TConvTableManager& conv = *f.ConvTableManager;
  for (const char* name : {"Other", "Conv Table 1"}) {
    TConvTableData t;
    t.Name = name;
    t.YUnits = "kPa";
    t.Points = {{0, 0}, {1, 10}};
    t.Count = 2;
    ASSERT_TRUE(conv.SetTable(t, -1));
  }
  conv.SetChannelTable("Conv Table 1", 2, conv.CurrentNode());

  const std::string file = out + "live.dbc";
  ASSERT_TRUE(f.ExportConfiguration(file, "_SN_00012345"));
  TDBCProcess p;
  ASSERT_TRUE(p.LoadFile(file));
  ASSERT_EQ(p.GetProject(0)->GetMessage(0)->Name, "ADC_0_3");
  const std::vector<std::string> signalNames = SignalNames(*p.GetProject(0)->GetMessage(0));
  ASSERT_GE(signalNames.size(), 2u);
  EXPECT_EQ(signalNames[1], "Oil");

  // Undone: another name, the table gone; the menu shows what is left.
  rename("Fuel");
  conv.SetChannelTable("", 2, conv.CurrentNode());
  TConvTableData t;
  const int32_t index = conv.FindTable("Conv Table 1", true, t);
  ASSERT_GE(index, 0);
  conv.DeleteTable(index);
  live->rbConvTblClick(2);
  auto captions = [&] {
    std::vector<std::string> items, checked;
    vcl::TMenuItem& root = *live->ConvTableMenu->Items();
    for (int i = 0; i < root.Count(); ++i) {
      items.push_back(root.Items(i)->Caption());
      if (root.Items(i)->Checked()) checked.push_back(root.Items(i)->Caption());
    }
    return std::make_pair(items, checked);
  };
  const std::vector<std::string> before = captions().first;
  ASSERT_EQ(std::count(before.begin(), before.end(), "Conv Table 1"), 0);
  ASSERT_EQ(std::count(before.begin(), before.end(), "Other"), 1);

  ASSERT_TRUE(f.ImportConfiguration(file));
  EXPECT_EQ(scope.FindSignal(1)->Name, "Oil");
  EXPECT_EQ(gridName(), "Oil");
  const auto [items, checked] = captions();
  EXPECT_EQ(std::count(items.begin(), items.end(), "Conv Table 1"), 1) << "listed again";
  EXPECT_EQ(checked, std::vector<std::string>{"Conv Table 1"});
  EXPECT_EQ(live->ConversionInfo.Text, "Conv Table 1");
  live.reset();
  f.LiveMeasurement.reset();
}

}  // namespace

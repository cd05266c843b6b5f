// The Measurement page on the real driver and a simulated base module: entering measurement
// mode reads the channel settings, "Add all" fills a log, the live display records every
// channel into its live PIN file, and stopping the measurement saves the log as CSV that Python
// reads. The window's own tab steps and a USB arrival reach the live logs. Every wait runs on
// the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "DriverFixture.h"
#include "TrackFixtures.h"
#include "PinFixtureWriter.h"
#include "YvdFixtureWriter.h"
#include "modal_guard.h"
#include "GpsRecordings.h"
#include "VehicleStructureWriter.h"
#include "browser/WebBrowser.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/scope/ScopeMarkers.h"
#include "PumpFor.h"
#include "mainwindow/measurement/LiveScope.h"
#include "module/FileTimeText.h"
#include "mainwindow/MainForm.h"
#include "UsbDeviceEvents.h"
#include "packs/AdvToolBar.h"
#include "process.h"
#include "sim/ProductCodes.h"
#include "sim/SimModule.h"
#include "module/ProgramImports.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "vcl/StrUtils.h"
#include "vcl/SysUtils.h"
#include "vcl/IniFiles.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/formats/OrvathPIN.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/scope/CFormDVStatistic.h"
#include "viewer/scope/CFormDVTable.h"
#include "viewer/scope/CUnitDVTrackOverlay.h"
#include "viewer/scope/ScopeMarkers.h"
#include "viewer/scope/VarlowBraskChart.h"
#include "viewer/scope/ScopePinSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/AddSignal.h"
#include "viewer/workspace/CFormDVCalculated.h"
#include "viewer/workspace/DataExportOptions.h"
#include "viewer/workspace/ItemGrouping.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/workspace/Global.h"
#include "win/hooks.h"

namespace {

// The live logs write their PIN files into the viewer's temporary folder, by default "Temp" beside
// the test program, which other test programs running at the same time share and empty when they
// start a viewer. This program's logs get a folder of their own.
class OwnTempFolder : public ::testing::Environment {
 public:
  void SetUp() override { GetDvUtils()->SetTempFolder(orvtest::MakeTempDir("livetemp")); }
};
const auto* const kOwnTempFolder = ::testing::AddGlobalTestEnvironment(new OwnTempFolder);

// The next "Export options" form exports every item of the log over its whole time range.
void ExportWholeLog() {
  vcl::ScriptModalForm(
      [](vcl::TCustomForm& Form) {
        auto& f = dynamic_cast<TfrmDataExportOptions&>(Form);
        vcl::user::Click(*f.rbEntireLog);
        vcl::user::Click(*f.rbAllItems);
        vcl::user::Click(*f.btnOK);
      },
      "frmDataExportOptions");
}

// The next save window answers with Base (a path without extension) as a CSV file, and the
// export's closing message with OK.
void SaveAsCsv(const std::string& Base) {
  vcl::ScriptDialog([Base](vcl::TCommonDialog& d) {
    auto& s = dynamic_cast<vcl::TSaveDialog&>(d);
    s.FilterIndex = 1;
    s.FileName = Base;
    return true;
  });
  win::ScriptMessageBoxAnswer(win::IDOK, "Export process finished successfully.");
}

// The export's last message names File as written.
void ExpectExported(const std::string& File) {
  const auto log = vcl::TakeMessageDlgLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Text,
            "Export process finished successfully. File '" + File + "' has been created.");
}

// Answers the next file dialog with File.
void AnswerFileDialog(const std::string& File) {
  vcl::ScriptDialog([File](vcl::TCommonDialog& d) {
    dynamic_cast<vcl::TOpenDialog&>(d).FileName = File;
    return true;
  });
}

class MeasurementRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = sevriktest::TestChannel();
    vbus::SetHardware("canlib", {sevriktest::Leaf(bus)});
    sim::SimModuleConfig config;
    config.channel = bus;
    config.serial = 0x00012345;
    config.productCode = productcodes::kBaseCode;
    config.revision = {3, 3, 0, 0};
    module = std::make_unique<sim::SimModule>(config);
    spy = vbus::Attach(bus, {});
    root = orvtest::MakeTempDir("measroad") + "/";
    const std::string folder = root + "prog/";
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "ini").c_str(), 0755);
    const std::string out = win::GetProgramFolder() + "/..";
    for (const char* lib : {"Sevrik.so", "Halcomb.so"})
      ASSERT_EQ(::symlink((out + "/" + lib).c_str(), (folder + lib).c_str()), 0);
    // Sevrik finds the CAN library in the dlls folder beside itself.
    ASSERT_EQ(::symlink((out + "/dlls").c_str(), (folder + "dlls").c_str()), 0);
    for (const char* lib : {"Ambrett.so", "Lintorn.so"})
      ASSERT_EQ(::symlink((std::string(START_FIXTURES) + "/complete/" + lib).c_str(),
                          (folder + lib).c_str()),
                0);
    std::string error;
    ASSERT_TRUE(BindProgramImports(folder, imports, error)) << error;
    std::ofstream(folder + "ini/devices.ini")
        << "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=500\n";
    // The viewer hub, as the program makes it before the window: its readers hold the files
    // the logs open. Its temporary folder stays this program's own.
    const std::string hubFolder = root + "hub/";
    ::mkdir(hubFolder.c_str(), 0755);
    std::ofstream(hubFolder + "OrvathTolvane.ini")
        << "[dvCommonSettings]\nTempFolder=" << GetDvUtils()->GetTempFolder() << "\n";
    hub.reset(new TfrmGlobal(nullptr, {"", "1.2.3.4", hubFolder + "OrvathTolvane"}));
    OpenWindow();
  }
  // The window as the program starts it, connected, with its live logs.
  void OpenWindow() {
    const std::string folder = root + "prog/";
    form = std::make_unique<TfrmMain>(nullptr);
    form->AfterConstruction();  // as the program's CreateForm: the window's events fire
    form->Libraries = &imports;
    form->ProgramFolderOverride = folder;
    form->FormCreate(form.get());
    form->tmrSafetyDelay->SetOnTimer(nullptr);
    form->tmrCheckDevices->SetOnTimer(nullptr);
    for (int tick = 0; tick < 10 && form->ConnectPending; ++tick) {
      form->tmrSafetyDelayTimer(nullptr);
      PumpFor(100);
    }
    live = AttachLiveMeasurement(*form);
  }
  void TearDown() override {
    live.reset();
    form.reset();
    hub.reset();
    if (imports.Sevrik.CloseDevice) imports.Sevrik.CloseDevice(1);
    spy.reset();
    module.reset();
    vbus::ClearHardware("canlib");
  }
  // Command bytes of the requests sent since the last call.
  std::vector<int> Commands() {
    std::vector<int> list;
    vbus::Frame f;
    while (spy->Receive(f))
      if (f.id == 0x7E5) list.push_back(f.data[0] == 4 ? 400 + f.data[1] : f.data[0]);
    return list;
  }
  std::vector<int32_t> Slots() {
    std::vector<int32_t> s;
    TScopeManager& m = *live->GetScopeManager();
    for (int32_t i = 0; i < m.Signals().GetCount(); ++i) s.push_back(m.Signals().GetItem(i)->Slot);
    std::sort(s.begin(), s.end());
    return s;
  }
  void EnterMeasurement() {
    form->apcMain->SetActivePage(form->etsMeasurement);
    form->PageCode = kPageMeasurement;
    Commands();
    live->SetMeasurementMode(true);
  }

  // A log that recorded its live channels for a second and was taken off line.
  void TakeLogOffLine() {
    EnterMeasurement();
    live->actAllAddExecute();
    ASSERT_TRUE(live->IsLiveDisplayOn());
    PumpFor(1000);
    live->ScopeOnlineExecute();
    ASSERT_FALSE(live->IsLiveDisplayOn());
  }
  // The window shown on the Measurement page with every button of the log's toolbar, as a user
  // sees it; the name of a hidden control that hides the Open button, empty when it shows.
  std::string ShowLogToolbar() {
    form->Show();
    form->apcMain->SetActivePage(form->etsMeasurement);
    live->FitScopeToolbar(true);
    for (const vcl::TControl* c = live->Current()->OpenButton; c; c = c->Parent())
      if (!c->Visible()) return c->Name();
    return "";
  }

  // R written as File and opened by the Open button of the log shown with its whole toolbar.
  TdvFrameScope& OpenInShownLog(const yvdtest::Recording& R, const std::string& File) {
    yvdtest::WriteFile(File, R);
    EXPECT_EQ(ShowLogToolbar(), "");
    form->SetBounds(0, 0, 1280, 1024);
    TFrameScope& tab = *live->Current();
    AnswerFileDialog(File);
    vcl::user::Click(*tab.OpenButton);
    return *tab.Scope;
  }

  // vehicle_330.mdf opened in the shown log by its Open road, with the grid row of Item clicked;
  // the log's frame, or null when the file or the item is missing.
  TdvFrameScope* OpenCorpusLogOn(const std::string& Item) {
    if (!ShowLogToolbar().empty()) return nullptr;
    form->SetBounds(0, 0, 1280, 1024);
    if (!live->OpenScopeFile(orvtest::CorpusDir() + "/mdf/vehicle_330.mdf")) return nullptr;
    TdvFrameScope& scope = *live->Current()->Scope;
    for (int r = 1; r < scope.gridDetails->RowCount(); ++r)
      if (scope.gridDetails->Cells(scope.colName, r) == Item) {
        scope.gridDetails->UserClickCell(scope.colName, r);
        return &scope;
      }
    return nullptr;
  }

  std::string bus, root;
  ProgramImports imports;
  std::unique_ptr<sim::SimModule> module;
  std::unique_ptr<vbus::Port> spy;
  std::unique_ptr<TfrmGlobal> hub;
  std::unique_ptr<TfrmMain> form;
  std::shared_ptr<TLiveMeasurement> live;
};

TEST_F(MeasurementRoad, EnteringThePageReadsTheChannelSettingsInConfigurationModeAndLeavingEndsIt) {
  ASSERT_FALSE(form->ConnectPending);
  Commands();
  ASSERT_TRUE(form->SelectPage(form->etsMeasurement));
  std::vector<int> got;
  for (int c : Commands())
    if (c != 96) got.push_back(c);
  // Identity (the serial at least; the full read after the connection filled the rest),
  // configuration mode (4, 1), the ADC groups, the ranges (hardware 243, then 245 for each of
  // the eight ADCs), the pin, thermocouple and digital groups, operation (4, 0).
  const auto config = std::find(got.begin(), got.end(), 401);
  ASSERT_NE(config, got.end());
  EXPECT_NE(std::find(got.begin(), config, 93), config) << "the serial read first";
  std::vector<int> want{401, 161, 163, 243};
  want.insert(want.end(), 8, 245);
  want.insert(want.end(), {171, 173, 175, 165, 167, 169, 400});
  // (A node scan falling due on these inquiries may restart the measurement after them.)
  ASSERT_GE(got.end() - config, static_cast<std::ptrdiff_t>(want.size()));
  EXPECT_EQ(std::vector<int>(config, config + static_cast<std::ptrdiff_t>(want.size())), want);
  EXPECT_TRUE(form->MeasurementRunning);
  EXPECT_EQ(form->ConvTableManager->GetChannelCANID(0), 0x181);
  live->actAllAddExecute();
  ASSERT_TRUE(live->IsLiveDisplayOn());
  EXPECT_TRUE(live->Current()->OnlineBox->Checked());
  // Leaving: off line and out of measurement mode.
  ASSERT_TRUE(form->SelectPage(form->etsDevice));
  EXPECT_FALSE(form->MeasurementRunning);
  EXPECT_FALSE(live->IsLiveDisplayOn());
  EXPECT_FALSE(live->Current()->OnlineBox->Checked());
  EXPECT_FALSE(form->ChannelsModified) << "the measurement's reads are no edit";
  // Without the live side the page change still ends the mode.
  ASSERT_TRUE(form->SelectPage(form->etsMeasurement));
  live.reset();
  form->LiveMeasurement.reset();
  EXPECT_FALSE(form->MeasurementModeHook);
  ASSERT_TRUE(form->SelectPage(form->etsDevice));
  EXPECT_FALSE(form->MeasurementRunning);
}

TEST_F(MeasurementRoad, AddAllOnlineRecordsTheReadingsAndStoppingSavesCsv) {
  EnterMeasurement();
  module->SetChannelReading(0x181, 0, 1234);
  live->actAllAddExecute();
  std::vector<int32_t> want;
  for (int32_t s = 0; s <= 18; ++s) want.push_back(s);
  for (int32_t s = 78; s <= 81; ++s) want.push_back(s);
  EXPECT_EQ(Slots(), want);
  ASSERT_TRUE(live->IsLiveDisplayOn()) << "the newest log goes online once it has channels";
  for (int row = 1; row <= 8; ++row)
    EXPECT_EQ(live->Current()->Scope->gridDetails->Cells(4, row), "ADC" + std::to_string(row - 1));
  form->ConvTableManager->SetCurrentChannel(0);
  PumpFor(10000);
  form->ShowMeasurementValues();
  const double shown = form->Find<packs::TAdvEdit>("aeValMeasure")->FloatValue();
  const double reading = 1234 * form->ConvTableManager->GetChannelFactor(0);
  EXPECT_NEAR(shown, reading, 0.05) << "shown with one decimal";

  TPentrelSignal* adc0 = live->GetScopeManager()->FindSignal(0);
  ASSERT_NE(adc0, nullptr);
  EXPECT_EQ(adc0->ItemLabel(), "ADC0");
  const std::string pinFile = adc0->LiveChannel()->GetFileName();

  // A USB change stops the measurement: the log is offered for saving.
  win::ScriptMessageBoxAnswer(win::IDYES, "Do you want to save logged data?");
  win::ScriptMessageBoxAnswer(win::IDOK, "Export process finished successfully.");
  ExportWholeLog();
  std::string proposed;
  const std::string csvDir = root + "logs";
  ::mkdir(csvDir.c_str(), 0755);
  vcl::ScriptDialog([&](vcl::TCommonDialog& d) {
    auto& s = dynamic_cast<vcl::TSaveDialog&>(d);
    proposed = s.FileName;
    EXPECT_EQ(s.FilterIndex, 1);
    s.FileName = csvDir + "/" + s.FileName;
    return true;
  });
  usbtest::RegisterMakersDevices();
  usbtest::Fire(usbtest::kLunvarName, false);  // the logger pulled out
  EXPECT_FALSE(live->IsLiveDisplayOn());
  const std::string date = vcl::FormatDateTime("dd-mm-yy", vcl::Now());
  EXPECT_TRUE(proposed.size() > date.size() && proposed.ends_with("_Scope_" + date)) << proposed;
  const auto log = vcl::TakeMessageDlgLog();
  ASSERT_FALSE(log.empty());
  const std::string csv = csvDir + "/" + proposed + ".csv";
  EXPECT_EQ(log.back().Text,
            "Export process finished successfully. File '" + csv + "' has been created.");

  // The live PIN file of ADC0 holds the ten seconds: 100 readings, one every 100 ms, read back
  // through the reader's channel of the log's PIN set.
  auto* pins = dynamic_cast<TScopePinSet*>(live->Current()->Scope->PinSet());
  ASSERT_NE(pins, nullptr);
  TPinChannel* channel = nullptr;
  for (int i = 0; i < pins->Count(); ++i)
    if (pins->Channel(i)->LiveSource == adc0->LiveChannel()) channel = pins->Channel(i);
  ASSERT_NE(channel, nullptr);
  int records = 0;
  std::vector<double> values;
  channel->BeginRead();
  for (double t = 0; channel->ReadNextRecord(t);) {
    ++records;
    values.push_back(channel->RecordValue());
  }
  EXPECT_NEAR(records, 100, 1) << pinFile;
  ASSERT_FALSE(values.empty());
  EXPECT_NEAR(values.back(), reading, 1e-9);

  const std::string py = root + "check.py";
  std::ofstream(py) << R"(
import sys, csv
rows = list(csv.reader(open(sys.argv[1], newline='')))
col = rows[1].index('ADC0')
vals = [float(r[col]) for r in rows[5:] if len(r) > col and r[col] != '']
print(len(vals) >= 99, all(abs(v - float(sys.argv[2])) < 1e-6 for v in vals))
)";
  std::string out;
  const std::string arg = std::to_string(reading);
  if (FILE* p =
          popen(("/usr/bin/python3 " + py + " '" + csv + "' " + arg + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  EXPECT_EQ(out, "True True\n");

  // The saved log opens into the tab again through the converter's loader; its progress goes to
  // the window's bar.
  ASSERT_TRUE(live->OpenScopeFile(csv));
  EXPECT_GT(live->Current()->Scope->scope->PinCount(), 0);
  EXPECT_TRUE(live->LoadedFileShown);
  EXPECT_EQ(live->Current()->LogCaption, GetFileTimeText(csv, 1, '/'));
  ASSERT_TRUE(live->Converter->OnLoadRange);
  live->Converter->OnLoadRange(500);
  EXPECT_EQ(form->pbProgress->Max(), 500);
  EXPECT_FALSE(live->Current()->OnlineBox->Visible());
}

TEST_F(MeasurementRoad, OnlineLogDrawsTheLiveReadingsInItsScrollingWindow) {
  EnterMeasurement();
  module->SetChannelReading(0x181, 0, 1234);
  live->actAllAddExecute();
  ASSERT_TRUE(live->IsLiveDisplayOn());
  PumpFor(5000);
  TdvFrameScope& view = *live->Current()->Scope;
  TScopeCustomData* adc0 = nullptr;
  for (TScopeCustomData* d : view.AllItems())
    if (d->OutputPin && d->OutputPin->ItemLabel() == "ADC0") adc0 = d;
  ASSERT_NE(adc0, nullptr);
  ASSERT_NE(adc0->Series, nullptr);
  // A reading every 100 ms for about five seconds, on the live run's own time from zero.
  EXPECT_NEAR(adc0->Series->Count(), 50, 2);
  ASSERT_GT(adc0->Series->Count(), 0);
  const double last = adc0->Series->XValues().back();
  const double reading = 1234 * form->ConvTableManager->GetChannelFactor(0);
  EXPECT_NEAR(adc0->Series->YValues().back(), reading, 1e-6);
  const chart::TChartAxis& time = view.scope->BottomAxis();
  EXPECT_LE(time.Minimum(), last);
  EXPECT_GE(time.Maximum(), last);
  const chart::TChartAxis& value = *adc0->Series->Axis();
  EXPECT_LT(value.Minimum(), reading);
  EXPECT_GT(value.Maximum(), reading);
}

// Online, the log's time window keeps its 10 s width and moves with the newest reading (the
// newest at 95 % of it); going offline keeps the readings and shows them all from the start.
TEST_F(MeasurementRoad, OnlineLogsTimeWindowFollowsTheNewestReading) {
  EnterMeasurement();
  module->SetChannelReading(0x181, 0, 1234);
  live->actAllAddExecute();
  ASSERT_TRUE(live->IsLiveDisplayOn());
  TdvFrameScope& view = *live->Current()->Scope;
  const chart::TChartAxis& time = view.scope->BottomAxis();
  auto newest = [&] {
    double t = -1;
    for (TScopeCustomData* d : view.AllItems())
      if (d->Series && d->Series->Count() > 0) t = std::max(t, d->Series->XValues().back());
    return t;
  };
  // Before the window is full, after it filled, and well past it (older points dropped).
  uint32_t seconds = 0;
  for (const uint32_t step : {5u, 10u, 25u}) {
    PumpFor(step * 1000);
    seconds += step;
    const double t = newest();
    ASSERT_GT(t, seconds - 1.0) << seconds;
    if (t < 9.5) {
      EXPECT_DOUBLE_EQ(time.Minimum(), 0) << seconds;
      EXPECT_DOUBLE_EQ(time.Maximum(), 10) << seconds;
    } else {
      EXPECT_NEAR(time.Minimum(), t - 10, 1e-9) << seconds;
      EXPECT_NEAR(time.Maximum(), t + 0.5, 1e-9) << seconds;
    }
  }
  const double last = newest();
  live->ScopeOnlineExecute();
  ASSERT_FALSE(live->IsLiveDisplayOn());
  TdvFrameScope& after = *live->Current()->Scope;
  TScopeCustomData* adc0 = nullptr;
  for (TScopeCustomData* d : after.AllItems())
    if (d->OutputPin && d->OutputPin->ItemLabel() == "ADC0") adc0 = d;
  ASSERT_NE(adc0, nullptr);
  ASSERT_NE(adc0->Series, nullptr);
  // All 40 s are drawn, thinned to the chart's pixel columns (a few points each).
  ASSERT_GT(adc0->Series->Count(), after.scope->Width() / 2);
  EXPECT_LT(adc0->Series->XValues().front(), 0.2);
  EXPECT_GT(adc0->Series->XValues().back(), last - 0.2);
  EXPECT_LE(after.scope->BottomAxis().Minimum(), 0.2);
  EXPECT_GE(after.scope->BottomAxis().Maximum(), last - 0.2);
}

// The online log fills the Measurement page's room down to its chart, and a resize of the window
// reaches the chart: it grows and shrinks by what the window does.
TEST_F(MeasurementRoad, LogsChartFollowsTheWindowsSize) {
  EnterMeasurement();
  live->actAllAddExecute();
  ASSERT_TRUE(live->IsLiveDisplayOn());
  PumpFor(500);
  auto* page = form->etsMeasurement;
  auto* panel = form->Find<vcl::TControl>("pMeasureScope");
  ASSERT_NE(panel, nullptr);
  const auto& plot = *live->Current()->Scope->scope;
  EXPECT_GT(panel->Height(), page->ClientHeight() / 3);
  EXPECT_GT(plot.Height(), panel->Height() / 2);
  const struct { int dw, dh; } cases[] = {{200, 240}, {-120, -160}};
  for (const auto& c : cases) {
    const int height = plot.Height(), width = plot.Width();
    form->SetBounds(form->Left(), form->Top(), form->Width() + c.dw, form->Height() + c.dh);
    PumpFor(200);
    EXPECT_EQ(plot.Height(), height + c.dh) << c.dh;
    EXPECT_EQ(plot.Width(), width + c.dw) << c.dw;
  }
  // The log's side panel goes back to its first width only when the maximised window grew past
  // its width at creation, while measuring (the resize sees the state before it).
  vcl::TControl& side = *live->Current()->Scope->pnlLeftPanels;
  const int first = side.Width();
  const struct {
    bool measuring;
    vcl::TWindowState state;
    int width;
    bool restored;
  } steps[] = {{true, vcl::wsMaximized, 1100, false},  // maximising: the state before is normal
               {false, vcl::wsMaximized, 1120, false},
               {true, vcl::wsMaximized, 1140, true},
               {true, vcl::wsNormal, 1160, true},  // restoring: the state before is maximised
               {true, vcl::wsNormal, 1180, false}};
  for (const auto& s : steps) {
    side.SetWidth(first - 100);
    form->MeasurementRunning = s.measuring;
    form->WindowState = s.state;
    form->SetBounds(form->Left(), form->Top(), s.width, form->Height());
    EXPECT_EQ(side.Width(), s.restored ? first : first - 100) << s.width;
  }
}

TEST_F(MeasurementRoad, StoppingAnEmptyScopeAsksNothing) {
  EnterMeasurement();
  live->StopMeasurement(false);  // an unscripted question would fail the test
  EXPECT_TRUE(vcl::TakeMessageDlgLog().empty());
}

TEST_F(MeasurementRoad, TenLogsAtMostAndOnlyTheNewestGoesOnline) {
  for (int i = 1; i < TLiveMeasurement::kMaxLogs; ++i) {
    EXPECT_TRUE(live->AddEnabled) << i;
    EXPECT_TRUE(form->actSCNewLog->Enabled()) << i;
    if (i == 1)
      form->actTabAdd->Execute();  // the window's "Add" starts a log here
    else if (i == 2)
      form->actSCNewLog->Execute();
    else if (i == 3)
      live->apcScope->UserSelect(live->apcScope->PageCount() - 1);  // the "new tab" tab
    else
      live->actTabAddExecute();
    EXPECT_EQ(live->Holders().GetCount(), i + 1) << i;
  }
  ASSERT_EQ(live->Holders().GetCount(), 10);
  EXPECT_FALSE(live->AddEnabled);
  EXPECT_FALSE(form->actTabAdd->Enabled());
  EXPECT_FALSE(form->actSCNewLog->Enabled());
  ASSERT_NE(live->NewTabSheet, nullptr);
  EXPECT_EQ(live->NewTabSheet->ImageIndex, 18);
  EXPECT_FALSE(live->NewTabSheet->Enabled());
  EXPECT_EQ(live->NewTabSheet->Caption(), "");
  int warnings = 0;
  for (int row = 1; row <= form->StatusLineCount(); ++row)
    warnings += form->asgStatusMessages->Cells(3, row) == "Number of logs is reached.";
  EXPECT_EQ(warnings, 1);
  live->actTabAddExecute();
  EXPECT_EQ(live->Holders().GetCount(), 10) << "no 11th log";
  for (int i = 0; i < 10; ++i) {
    const TFrameScope& h = *live->Holders().GetItem(i);
    EXPECT_EQ(h.OnlineVisible, i == 9) << i;
    EXPECT_EQ(h.CloseButton, i != 9) << i;
    EXPECT_EQ(h.Scope->Action("actOnline")->Visible(), i == 9) << i;
  }
  live->CloseScopeTab(3);
  EXPECT_EQ(live->Holders().GetCount(), 9);
  EXPECT_TRUE(live->AddEnabled);
  EXPECT_TRUE(form->actTabAdd->Enabled());
  EXPECT_EQ(live->NewTabSheet->ImageIndex, 17);
  EXPECT_TRUE(live->NewTabSheet->Enabled());
}

TEST_F(MeasurementRoad, AddingKeepsTheDataRemovingTheLastClearsAndClosingWritesTheFiles) {
  EnterMeasurement();
  form->MeasurementChannel = 0;
  ASSERT_TRUE(live->actScopeAddExecute());
  ASSERT_TRUE(live->IsLiveDisplayOn());
  PumpFor(1000);
  TPentrelSignal* adc0 = live->GetScopeManager()->FindSignal(0);
  ASSERT_NE(adc0, nullptr);
  TPinChannelLive* channel0 = adc0->LiveChannel();
  const uint32_t before = channel0->RecordCount;
  EXPECT_GE(before, 9u);
  live->Current()->Scope->ShowTimeRange(true, 0, -1);  // a draw makes the items
  ASSERT_EQ(live->Current()->Scope->AllItems().size(), 1u);
  const TScopeCustomData* shown0 = live->Current()->Scope->AllItems()[0];
  // One more channel: the rebuild is incremental, ADC0's channel and records stay.
  form->MeasurementChannel = 1;
  ASSERT_TRUE(live->actScopeAddExecute());
  EXPECT_EQ(live->GetScopeManager()->FindSignal(0)->LiveChannel(), channel0);
  EXPECT_GE(channel0->RecordCount, before);
  auto* pins = dynamic_cast<TScopePinSet*>(live->Current()->Scope->PinSet());
  ASSERT_NE(pins, nullptr);
  EXPECT_EQ(pins->Count(), 2);
  const auto items = live->Current()->Scope->AllItems();
  EXPECT_NE(std::find(items.begin(), items.end(), shown0), items.end())
      << "ADC0's item is kept, not made anew";
  EXPECT_EQ(live->Current()->Scope->gridDetails->Cells(3, 2), "1");
  // Removing both: the view is empty.
  live->actScopeDelExecute();
  form->MeasurementChannel = 0;
  live->actScopeDelExecute();
  EXPECT_EQ(live->GetScopeManager()->Signals().GetCount(), 0);
  EXPECT_TRUE(live->Current()->Scope->IsPinListEmpty());
}

TEST_F(MeasurementRoad, ScopeSetOfTheFilesReturnsWithItsActiveFlags) {
  const std::string folder = form->ConvTableManager->Folders.ChannelPropFolder;
  vcl::ForceDirectories(folder);
  std::ofstream(folder + "scope.ini")
      << "[CHIDX_0]\nNAME=ADC0\nACTIVE=0\n[CHIDX_2]\nNAME=ADC2\nACTIVE=1\n";
  EnterMeasurement();
  std::vector<int32_t> want{0, 2};
  EXPECT_EQ(Slots(), want);
  EXPECT_FALSE(live->GetScopeManager()->FindSignal(0)->Active);
  EXPECT_TRUE(live->GetScopeManager()->FindSignal(2)->Active);
  // Closing the log writes the set back, with the module's own file.
  live->GetScopeManager()->FindSignal(2)->Active = false;
  live->actTabAddExecute();
  live->CloseScopeTab(0);
  vcl::TMemIniFile ini(folder + "scope.ini");
  EXPECT_FALSE(ini.ReadBool("CHIDX_2", "ACTIVE", true));
  EXPECT_TRUE(vcl::FileExists(folder + "SN_0x00012345.ini"));
}

TEST_F(MeasurementRoad, DecodeErrorRemovesEverySignalOnceAndHoldsTheFeed) {
  EnterMeasurement();
  live->actAllAddExecute();
  ASSERT_GT(live->GetScopeManager()->Signals().GetCount(), 0);
  mainmgr::TConvTableManager& conv = *form->ConvTableManager;
  int failures = 0;
  conv.OnSignalFrame = [&failures](int32_t, const TraceFrameRecord&) {
    ++failures;
    throw std::runtime_error("bad frame");
  };
  TraceFrameRecord frame{};
  frame.Id = 0x181;
  frame.Length = 8;
  frame.Data[0] = 7;
  live->ProcessMeasurementFrame(frame);
  PumpFor(500);  // the module's own frames meanwhile are held too
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(live->Halted);
  EXPECT_EQ(live->GetScopeManager()->Signals().GetCount(), 0);
  conv.SetCurrentChannel(0);
  conv.RawValue = -1;
  live->ProcessMeasurementFrame(frame);
  EXPECT_EQ(conv.RawValue, -1) << "frames stay held";
  live->SetMeasurementMode(true);
  EXPECT_FALSE(live->Halted);
}

TEST_F(MeasurementRoad, AccelerometerAxesGoTogetherAndRenamingOntoATakenNameAppendsAnUnderscore) {
  EnterMeasurement();
  form->MeasurementChannel = 73;
  ASSERT_TRUE(live->actScopeAddExecute());
  EXPECT_EQ(Slots(), (std::vector<int32_t>{72, 73, 74}));
  std::vector<std::string> labels;
  for (int32_t s : {72, 73, 74})
    labels.push_back(live->GetScopeManager()->FindSignal(s)->ItemLabel());
  EXPECT_EQ(labels, (std::vector<std::string>{"AxisX", "AxisY", "AxisZ"}));
  form->MeasurementChannel = 72;
  live->actScopeDelExecute();
  EXPECT_TRUE(Slots().empty());

  // ADC0 and ADC1 share the frame 0x181: a second "Oil" becomes "Oil_".
  for (int32_t slot : {0, 1}) {
    form->MeasurementChannel = slot;
    ASSERT_TRUE(live->actScopeAddExecute());
  }
  std::string offered;
  live->AskName = [&offered](std::string& name) {
    offered = name;
    name = "Oil";
    return true;
  };
  form->MeasurementChannel = 0;
  live->actSCRenameExecute();
  EXPECT_EQ(live->GetScopeManager()->FindSignal(0)->Name, "Oil");
  form->MeasurementChannel = 1;
  live->actSCRenameExecute();
  EXPECT_EQ(live->GetScopeManager()->FindSignal(1)->Name, "Oil_");
  std::vector<std::string> lines;
  for (int row = 1; row <= form->StatusLineCount(); ++row)
    lines.push_back(form->asgStatusMessages->Cells(3, row));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Signal name 'Oil' exists."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "New name is 'Oil_'"), lines.end());
  std::string stored;
  live->GetScopeManager()->GetChannelName(-1, 1, stored);
  EXPECT_EQ(stored, "Oil_");
  live->AskName = [](std::string&) { return false; };
  live->actSCRenameExecute();
  EXPECT_EQ(live->GetScopeManager()->FindSignal(1)->Name, "Oil_") << "Cancel keeps the name";
}

// Renames in two logs: each is written at once, the newer log's name of a channel is the one
// kept, and after the window closes and starts again the active log's channels return with
// both logs' names.
TEST_F(MeasurementRoad, RenamesInTwoLogsSurviveCloseAndRestart) {
  EnterMeasurement();
  const std::string folder = form->ConvTableManager->Folders.ChannelPropFolder;
  const std::string device = folder + "SN_0x00012345.ini";
  std::string next;
  live->AskName = [&next](std::string& name) {
    name = next;
    return true;
  };
  auto rename = [&](int32_t slot, const char* name) {
    form->MeasurementChannel = slot;
    next = name;
    live->actSCRenameExecute();
  };
  form->MeasurementChannel = 0;
  ASSERT_TRUE(live->actScopeAddExecute());
  rename(0, "Oil");
  form->actSCNewLog->Execute();  // the second log continues with ADC0
  ASSERT_EQ(live->Holders().GetCount(), 2);
  form->MeasurementChannel = 1;
  ASSERT_TRUE(live->actScopeAddExecute());
  rename(1, "Fuel");
  EXPECT_EQ(vcl::TMemIniFile(device).ReadString("CHANNEL_NAMES", "CHANNEL_1", ""), "Fuel")
      << "a rename in the new log is written at once";
  rename(0, "Oil main");

  live.reset();
  form.reset();  // the window closes: every log writes its files
  vcl::TMemIniFile names(device);
  EXPECT_EQ(names.ReadString("CHANNEL_NAMES", "CHANNEL_0", ""), "Oil main");
  EXPECT_EQ(names.ReadString("CHANNEL_NAMES", "CHANNEL_1", ""), "Fuel");
  vcl::TMemIniFile scope(folder + "scope.ini");
  EXPECT_TRUE(scope.SectionExists("CHIDX_0"));
  EXPECT_TRUE(scope.SectionExists("CHIDX_1")) << "the active log's channel set is kept";

  if (imports.Sevrik.CloseDevice) imports.Sevrik.CloseDevice(1);
  OpenWindow();
  EnterMeasurement();
  EXPECT_EQ(Slots(), (std::vector<int32_t>{0, 1}));
  ASSERT_NE(live->GetScopeManager()->FindSignal(1), nullptr);
  EXPECT_EQ(live->GetScopeManager()->FindSignal(0)->Name, "Oil main");
  EXPECT_EQ(live->GetScopeManager()->FindSignal(1)->Name, "Fuel");
}

TEST_F(MeasurementRoad, TableMenuAndFormulaOfTheSelectedChannel) {
  EnterMeasurement();
  mainmgr::TConvTableManager& conv = *form->ConvTableManager;
  std::string name;
  conv.AddTable(name);
  ASSERT_FALSE(name.empty());
  live->BuildConvTableMenu(true);
  live->rbConvTblClick(2);
  vcl::TMenuItem& root = *live->ConvTableMenu->Items();
  ASSERT_EQ(root.Count(), 4);  // the table, "-", "Edit", "Not Use"
  vcl::TMenuItem& item = *root.Items(0);
  EXPECT_EQ(item.Caption(), name);
  EXPECT_FALSE(item.Checked());
  item.Click();
  std::string assigned;
  conv.GetChannelTable(-1, 2, assigned);
  EXPECT_EQ(assigned, name);
  EXPECT_TRUE(item.Checked());
  EXPECT_EQ(live->ConversionInfo.Label, "Conversion Table");
  EXPECT_EQ(live->ConversionInfo.Text, name);
  // Clicking the checked table unassigns it: nothing stays checked.
  item.Click();
  conv.GetChannelTable(-1, 2, assigned);
  EXPECT_EQ(assigned, "");
  for (int i = 0; i < root.Count(); ++i) EXPECT_FALSE(root.Items(i)->Checked()) << i;
  EXPECT_FALSE(live->ConversionInfo.Visible);

  // A = (1, 2) in "bar", in use on ADC3; using it takes the channel's table away.
  live->rbConvTblClick(3);
  root.Items(0)->Click();
  TFormulaData f;
  f.A = {1, 2};
  f.Count = 2;
  f.Defined = true;
  f.UnitsY = "bar";
  conv.SetFormula(f, 3, -1);
  live->SetFormulaUsed(true);
  EXPECT_EQ(live->ConversionInfo.Label, "Formula");
  EXPECT_EQ(live->ConversionInfo.Text, "Y = 2*X+1 , bar");
  conv.GetChannelTable(-1, 3, assigned);
  EXPECT_EQ(assigned, "");
  live->actSCNotUseExecute();
  EXPECT_FALSE(live->ConversionInfo.Visible);
}

TEST_F(MeasurementRoad, AddAllTakesTheChannelsOfTheProduct) {
  struct Case {
    uint8_t type, board;
    std::vector<int32_t> slots;
  };
  auto range = [](int32_t a, int32_t b, std::vector<int32_t> v = {}) {
    for (int32_t s = a; s <= b; ++s) v.push_back(s);
    return v;
  };
  const Case cases[] = {
      {10, 0, range(40, 47, range(8, 15))},                // 16-channel thermocouple module
      {12, 0, range(78, 81, range(16, 18, range(0, 7)))},  // 8-channel analog: no thermocouples
      {3, 1, range(86, 89, range(78, 81, range(8, 18)))},  // base module with the RTD board
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    form->ProductType = c.type;
    form->AdditionalBoard = c.board;
    live->actAllDelExecute();
    live->actAllAddExecute();
    EXPECT_EQ(Slots(), c.slots);
  }
}

TEST_F(MeasurementRoad, RecordedFileInALogUntilOnlineOrTheNextAdd) {
  const std::string file = orvtest::CorpusDir() + "/mdf/vehicle_300.mdf";
  ASSERT_TRUE(live->OpenScopeFile(file));
  TFrameScope& tab = *live->Current();
  ASSERT_NE(tab.Scope->MdfSet(), nullptr);
  EXPECT_GT(tab.Scope->MdfSet()->Count(), 0);
  EXPECT_EQ(tab.LogCaption, GetFileTimeText(file, 1, '/'));
  EXPECT_EQ(tab.LogCaption.size(), 19u) << "dd/mm/yyyy hh:nn:ss";
  EXPECT_EQ(tab.Sheet->Caption(), tab.LogCaption);
  EXPECT_FALSE(tab.OnlineVisible);
  EXPECT_FALSE(live->OpenScopeFile(orvtest::CorpusDir() + "/README.md"));
  for (const char* bad : {"bad.yvd", "bad.mat"}) {
    std::ofstream(root + bad) << std::string(300, '\x5a');
    EXPECT_FALSE(live->OpenScopeFile(root + bad)) << bad;
  }
  // A logger recording: its two items in the tab.
  const std::string yvd = root + "log.yvd";
  yvdtest::WriteLarge(yvd, 64 * 1024, 1);
  ASSERT_TRUE(live->OpenScopeFile(yvd));
  ASSERT_NE(tab.Scope->YvdSet(), nullptr);
  EXPECT_EQ(tab.Scope->YvdSet()->Count(), 2);
  EXPECT_EQ(tab.Scope->MdfSet()->Count(), 0);
  EXPECT_EQ(tab.LogCaption, GetFileTimeText(yvd, 1, '/'));
  EXPECT_TRUE(live->OpenScopeFile(file));
  EXPECT_EQ(tab.Scope->YvdSet()->Count(), 0);
  // Online asks first; No keeps the file.
  win::ScriptMessageBoxAnswer(win::IDNO,
                              "This action will clear loaded data.\r\nDo you want continue?");
  live->ScopeOnlineExecute();
  EXPECT_TRUE(live->LoadedFileShown);
  EXPECT_GT(tab.Scope->MdfSet()->Count(), 0);
  // The next add clears the file.
  EnterMeasurement();
  form->MeasurementChannel = 0;
  ASSERT_TRUE(live->actScopeAddExecute());
  EXPECT_EQ(tab.Scope->MdfSet()->Count(), 0);
  EXPECT_EQ(Slots(), std::vector<int32_t>{0});
  EXPECT_FALSE(live->LoadedFileShown);
  EXPECT_TRUE(live->Current()->OnlineVisible);
}

namespace {

// Runs Work on every pump of a message loop while it lives (as input the toolkit delivers then).
class TDuringPumps {
 public:
  explicit TDuringPumps(std::function<void()> Work)
      : FSaved(vcl::SetProcessEventsHook(std::move(Work))) {}
  ~TDuringPumps() { vcl::SetProcessEventsHook(FSaved); }

 private:
  vcl::TMessageLoopHook FSaved;
};

// The distinct files of a set's items.
std::vector<std::string> FilesOf(const IScopeSet* Set) {
  std::vector<std::string> files;
  for (int i = 0; Set && i < Set->Count(); ++i)
    if (std::find(files.begin(), files.end(), Set->FileName(i)) == files.end())
      files.push_back(Set->FileName(i));
  return files;
}

}  // namespace

TEST_F(MeasurementRoad, OpenButtonDrawsAnMdfFileAndSaveOffersMdf) {
  TakeLogOffLine();
  TFrameScope& tab = *live->Current();
  ASSERT_EQ(ShowLogToolbar(), "");
  vcl::TakeMessageDlgLog();
  const std::string file = orvtest::CorpusDir() + "/mdf/vehicle_330.mdf";
  AnswerFileDialog(file);
  vcl::user::Click(*tab.OpenButton);
  for (const auto& m : vcl::TakeMessageDlgLog()) EXPECT_NE(m.Text, "Unsupported file format!");
  ASSERT_NE(tab.Scope->MdfSet(), nullptr);
  EXPECT_EQ(FilesOf(tab.Scope->MdfSet()), std::vector<std::string>{file});
  // Eight channels drawn, each with its samples on the plot.
  const auto items = tab.Scope->AllItems();
  ASSERT_EQ(items.size(), 8u);
  for (TScopeCustomData* d : items) EXPECT_GT(d->Series->Count(), 0);
  EXPECT_EQ(tab.LogCaption, GetFileTimeText(file, 1, '/'));
  // Save lists what the converter writes, MDF after CSV.
  std::string filter;
  vcl::ScriptDialog([&filter](vcl::TCommonDialog& d) {
    filter = dynamic_cast<vcl::TSaveDialog&>(d).Filter;
    return false;
  });
  vcl::user::Click(*tab.SaveButton);
  EXPECT_EQ(filter,
            "Comma delimited (*.csv)|*.csv|Vector MDF 3.2 files (*.dat)|*.dat|Matlab 5.0 files "
            "(*.mat)|*.mat|Matlab 5.0 Strucure files (*.mat)|*.mat|"
            "Matlab 5.0 Structure Extended files (*.mat)|*.mat");
}

// The module's readings through the live PIN channels, saved by the log's Save as MDF (its
// ".dat" entry): the MDF reader and the independent reader of the layout read them back.
TEST_F(MeasurementRoad, SaveWritesTheLiveChannelsAsMdf) {
  module->SetChannelReading(0x181, 0, 1234);
  TakeLogOffLine();
  TFrameScope& tab = *live->Current();
  ASSERT_EQ(ShowLogToolbar(), "");
  const double reading = 1234 * form->ConvTableManager->GetChannelFactor(0);
  const std::string dir = root + "mdf-logs";
  ::mkdir(dir.c_str(), 0755);
  vcl::ScriptDialog([&](vcl::TCommonDialog& d) {
    auto& s = dynamic_cast<vcl::TSaveDialog&>(d);
    s.FilterIndex = 2;
    s.FileName = dir + "/live";
    return true;
  });
  vcl::TakeMessageDlgLog();
  win::ScriptMessageBoxAnswer(win::IDOK, "Export process finished successfully.");
  ExportWholeLog();
  vcl::user::Click(*tab.SaveButton);
  const std::string file = dir + "/live.dat";
  const auto log = vcl::TakeMessageDlgLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Text,
            "Export process finished successfully. File '" + file + "' has been created.");
  TMDFReader reader(nullptr);
  ASSERT_TRUE(reader.LoadFile(file));
  TmdfCN* adc0 = reader.GetFile(0)->FindSignalByName("ADC0");
  ASSERT_NE(adc0, nullptr);
  ASSERT_GT(adc0->Group->RecordCount, 5u);
  const uint32_t last = adc0->Group->RecordCount - 1;
  ASSERT_TRUE(adc0->SeekRecord(last) && adc0->ReadValue(false));
  EXPECT_NEAR(static_cast<double>(adc0->CurrentValue), reading, 1e-6);
  const std::string py = root + "check_mdf.py";
  std::ofstream(py) << R"(
import json, subprocess, sys
d = json.loads(subprocess.check_output(['/usr/bin/python3', sys.argv[1], sys.argv[2]]))
c = [c for g in d['groups'] for c in g['channels'] if c['name'] == 'ADC0'][0]
print('%d %.6f' % (len(c['values']), c['values'][-1]))
)";
  char want[64];
  std::snprintf(want, sizeof want, "%u %.6f\n", adc0->Group->RecordCount, reading);
  std::string out;
  if (FILE* p = popen(("/usr/bin/python3 " + py + " " + orvtest::SourceDir() +
                       "/tests/tools/mdfread.py '" + file + "' 2>&1")
                          .c_str(),
                      "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  EXPECT_EQ(out, want);
}

// The log tab's trimmed view by click: Open of a recording, then the tagged scope-toolbar
// buttons and the grid's item menu.
TEST_F(MeasurementRoad, LogTabScopeButtonsAndGridMenuWorkByClick) {
  TakeLogOffLine();
  TFrameScope& tab = *live->Current();
  ASSERT_EQ(ShowLogToolbar(), "");
  TdvFrameScope& scope = *tab.Scope;
  EXPECT_FALSE(scope.generalToolbar->Visible());
  EXPECT_FALSE(scope.panelControlLeft->Visible());
  EXPECT_FALSE(scope.scopeZoomToolbar->Visible());
  const std::string file = orvtest::CorpusDir() + "/mdf/vehicle_330.mdf";
  AnswerFileDialog(file);
  vcl::user::Click(*tab.OpenButton);
  vcl::TakeMessageDlgLog();
  ASSERT_EQ(scope.AllItems().size(), 8u);
  live->FitScopeToolbar(true);
  auto button = [&](const char* Name) -> vcl::TControl& {
    auto* c = dynamic_cast<vcl::TControl*>(scope.FindComponent(Name));
    EXPECT_NE(c, nullptr) << Name;
    EXPECT_EQ(c->Parent(), scope.scopeToolbar) << Name;
    EXPECT_TRUE(c->Visible()) << Name;
    return *c;
  };
  vcl::user::Click(button("toolbtnCursors"));
  EXPECT_TRUE(scope.Cursors());
  vcl::user::Click(button("toolbtnStepMode"));
  EXPECT_TRUE(scope.StepMode());
  vcl::user::Click(button("toolbtnSeparate"));
  EXPECT_TRUE(scope.Separate());
  const double span = scope.scope->BottomAxis().Maximum() - scope.scope->BottomAxis().Minimum();
  vcl::user::Click(button("toolbtnZoomInHoriz"));
  const double zoomed = scope.scope->BottomAxis().Maximum() - scope.scope->BottomAxis().Minimum();
  EXPECT_LT(zoomed, span);
  vcl::user::Click(button("toolbtnZoomOutHoriz"));
  EXPECT_GT(scope.scope->BottomAxis().Maximum() - scope.scope->BottomAxis().Minimum(), zoomed);
  // The item menu on a right press over an item row; its "Select all" selects every row.
  scope.gridDetails->ClearRowSelect();
  scope.gridDetails->SetRowSelect(1, true);
  scope.gridDetails->SetRow(1);
  const vcl::TRect row1 = scope.gridDetails->CellRect(scope.colCursor1, 1);
  scope.gridDetails->OnMouseDown(scope.gridDetails, vcl::mbRight, {}, row1.Left + 2, row1.Top + 2);
  ASSERT_EQ(scope.gridDetails->PopupMenu(), scope.popupScopeGrid);
  scope.popupScopeGrid->Popup(0, 0);
  vcl::TMenuItem* all = scope.popupScopeGrid->Items()->Find("Select all");
  ASSERT_NE(all, nullptr);
  all->Click();
  EXPECT_EQ(static_cast<int>(scope.SelectedRows().size()), scope.gridDetails->RowCount() - 1);
  EXPECT_GT(scope.gridDetails->RowCount(), 2);
}

// A second Open while the tab draws its file (from a message its progress pumps) waits for the
// draw to end; then the second file shows. The sanitizers watch that nothing freed is read.
TEST_F(MeasurementRoad, OpenDuringADrawWaitsForTheDrawToEnd) {
  struct Case {
    std::string first, second;
  } cases[] = {
      {orvtest::CorpusDir() + "/mdf/vehicle_330.mdf",
       orvtest::CorpusDir() + "/mdf/vehicle_320.mdf"},
      {orvtest::CorpusDir() + "/mdf/vehicle_320.mdf",
       orvtest::CorpusDir() + "/mdf/vehicle_300.mdf"},
  };
  TakeLogOffLine();
  TFrameScope& tab = *live->Current();
  ASSERT_EQ(ShowLogToolbar(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    bool pumped = false;
    {
      TDuringPumps during([&] {
        if (pumped || !tab.Scope->Drawing()) return;
        pumped = true;
        AnswerFileDialog(c.second);
        vcl::user::Click(*tab.OpenButton);
      });
      AnswerFileDialog(c.first);
      vcl::user::Click(*tab.OpenButton);
    }
    EXPECT_TRUE(pumped) << "the second Open came during the first file's draw";
    EXPECT_FALSE(tab.Scope->Drawing());
    EXPECT_FALSE(tab.Scope->HasDeferredWork());
    for (const auto& m : vcl::TakeMessageDlgLog()) EXPECT_NE(m.Text, "Unsupported file format!");
    EXPECT_EQ(FilesOf(tab.Scope->MdfSet()), std::vector<std::string>{c.second});
    EXPECT_FALSE(tab.Scope->AllItems().empty());
    EXPECT_EQ(tab.LogCaption, GetFileTimeText(c.second, 1, '/'));
  }
}

// A log tab's Open on a recording of two periods with events: a click on the second period's
// tab shows its own window and its event markers.
TEST_F(MeasurementRoad, OpenedRecordingsSecondPeriodShowsItsWindowAndEvents) {
  TakeLogOffLine();
  TFrameScope& tab = *live->Current();
  ASSERT_EQ(ShowLogToolbar(), "");
  const std::string file = root + "periods.yvd";
  yvdtest::WriteFile(file, yvdtest::EventsRecording());
  AnswerFileDialog(file);
  vcl::user::Click(*tab.OpenButton);
  for (const auto& m : vcl::TakeMessageDlgLog()) EXPECT_NE(m.Text, "Unsupported file format!");
  TdvFrameScope& scope = *tab.Scope;
  ASSERT_TRUE(scope.yvdTabs->Visible());
  ASSERT_EQ(scope.yvdTabs->Tabs().Count(), 2);
  auto captions = [&] {
    std::vector<std::string> c;
    for (const auto& e : scope.scope->EventLines) c.push_back(e->EventCaption());
    return c;
  };
  EXPECT_EQ(captions(), (std::vector<std::string>{"Brake\rGear", "Horn"}));
  scope.ShowTimeRange(false, 1, 2);
  scope.yvdTabs->UserSelect(1);
  EXPECT_EQ(scope.CurrentTab(), 1);
  EXPECT_EQ(captions(), std::vector<std::string>{"Horn"});
  EXPECT_NEAR(scope.scope->EventLines[0]->Value, 0.5, 1e-9);
  // The period's own window: the whole of its data, not the first period's 1 .. 2 s.
  EXPECT_NEAR(scope.scope->BottomAxis().Minimum(), 0, 1e-3);
  EXPECT_GT(scope.scope->BottomAxis().Maximum(), 3.9);
  for (TScopeCustomData* d : scope.AllItems()) EXPECT_GT(d->Series->Count(), 0);
  // The log's "Statistic " button shows the period's items in the statistic table.
  vcl::TButton* statistic = scope.ButtonOf(*scope.panelControlRight, "actStatistic");
  ASSERT_NE(statistic, nullptr);
  ASSERT_TRUE(statistic->Enabled());
  vcl::user::Click(*statistic);
  ASSERT_NE(scope.Statistic(), nullptr);
  EXPECT_TRUE(scope.pnlStatistic->Visible());
  const packs::TAdvColumnGrid& g = *scope.Statistic()->gridStatistic;
  EXPECT_EQ(g.RowCount(), static_cast<int>(scope.AllItems().size()) + 1);
  EXPECT_EQ(scope.Statistic()->Tab(), 1);
}

TEST_F(MeasurementRoad, ChannelLabelActsAsItsRadioButton) {
  EnterMeasurement();
  auto* label = form->Find<vcl::TLabel>("lConvTblIn0");
  ASSERT_NE(label, nullptr);
  form->MeasurementChannel = 5;
  live->lConvTblClick(label, false);
  EXPECT_EQ(form->MeasurementChannel, 0);
  EXPECT_EQ(form->ConvTableManager->CurrentChannel(), 0);
  EXPECT_EQ(form->Find<packs::TAdvToolBarButton>("atbbScope")->Caption(), "Scope Add");
  // The double click puts the channel into the log, and a second takes it out.
  live->lConvTblClick(label, true);
  EXPECT_EQ(Slots(), std::vector<int32_t>{0});
  EXPECT_EQ(form->Find<packs::TAdvToolBarButton>("atbbScope")->Caption(), "Scope Del");
  live->lConvTblClick(form->Find<vcl::TLabel>("lConvTblIn0"), true);
  EXPECT_TRUE(Slots().empty());
  form->PageCode = kPageGeneral;
  live->lConvTblClick(form->Find<vcl::TLabel>("lConvTblIn3"), false);
  EXPECT_EQ(form->MeasurementChannel, 0) << "only on the Measurement page";
}

TEST_F(MeasurementRoad, GridRowsSelectTheirChannelsAndColumnOneTogglesActive) {
  EnterMeasurement();
  for (int32_t slot : {0, 1, 2}) {
    form->MeasurementChannel = slot;
    ASSERT_TRUE(live->actScopeAddExecute());
  }
  live->Current()->Scope->ShowTimeRange(true, 0, -1);
  live->dvFrameScopegridDetailsClickCell(2, 4);
  EXPECT_EQ(form->MeasurementChannel, 1);
  live->dvFrameScopegridDetailsKeyDown(40, false);
  EXPECT_EQ(form->MeasurementChannel, 2);
  live->dvFrameScopegridDetailsKeyDown(40, false);
  EXPECT_EQ(form->MeasurementChannel, 2) << "the last row at most";
  live->dvFrameScopegridDetailsKeyDown(38, true);
  EXPECT_EQ(form->MeasurementChannel, 2) << "shift holds the selection";
  live->dvFrameScopegridDetailsKeyDown(38, false);
  EXPECT_EQ(form->MeasurementChannel, 0);
  TPentrelSignal* s = live->GetScopeManager()->FindSignal(0);
  ASSERT_TRUE(s->Active);
  live->dvFrameScopegridDetailsClickCell(1, 1);
  EXPECT_FALSE(s->Active);
  live->dvFrameScopegridDetailsClickCell(1, 1);
  EXPECT_TRUE(s->Active);
}

TEST_F(MeasurementRoad, GroupPopupGroupActionsPanelScrollAndToolbarFit) {
  EnterMeasurement();
  form->MeasurementChannel = 0;
  ASSERT_NE(live->GroupMenu, nullptr);
  vcl::TMenuItem& items = *live->GroupMenu->Items();
  auto enabled = [&items](const char* name) {
    for (int i = 0; i < items.Count(); ++i)
      if (items.Items(i)->Name() == name) return items.Items(i)->Enabled;
    ADD_FAILURE() << name;
    return false;
  };
  // Enabled exactly on the group box that holds the measurement channel's button.
  struct Case {
    const char* group;
    bool holds;
  } cases[] = {{"egbMeasureInputs", true}, {"egbMeasureTC", false}};
  for (const Case& c : cases) {
    auto* box = form->Find<vcl::TWinControl>(c.group);
    ASSERT_NE(box, nullptr) << c.group;
    EXPECT_EQ(box->PopupMenu(), live->GroupMenu.get());
    box->OnMouseDown(box, vcl::mbRight, {}, 1, 1);
    for (const char* item : {"miAddScope", "miAddGroup", "miDelScope", "miDelGroup"})
      EXPECT_EQ(enabled(item), c.holds) << c.group << " " << item;
  }
  // Add Group takes the group's visible buttons, Del Group takes them out again.
  ASSERT_TRUE(live->actAddGroupExecute());
  EXPECT_EQ(Slots(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  live->actDelGroupExecute();
  EXPECT_TRUE(Slots().empty());

  auto* scroll = form->Find<vcl::TScrollBar>("ssbMeasMainMore");
  scroll->SetParams(1, 0, 1);
  EXPECT_FALSE(form->Find<vcl::TControl>("pMeasChannelsMain")->Visible());
  EXPECT_TRUE(form->Find<vcl::TControl>("pMeasChannelsMore")->Visible());
  scroll->SetPosition(0);
  EXPECT_TRUE(form->Find<vcl::TControl>("pMeasChannelsMain")->Visible());

  // A narrow scope panel keeps the toolbar's first tagged controls only; All shows them all.
  TFrameScope& tab = *live->Current();
  tab.Scope->pnlScope->SetAlign(vcl::alNone);
  tab.Scope->pnlScope->SetWidth(200);
  live->FitScopeToolbar(false);
  EXPECT_TRUE(tab.OnlineBox->Visible());
  EXPECT_TRUE(dynamic_cast<vcl::TControl*>(tab.Scope->FindComponent("toolbtnShowPlot"))->Visible());
  EXPECT_TRUE(tab.SaveButton->Visible());
  EXPECT_FALSE(tab.OpenButton->Visible());
  live->FitScopeToolbar(true);
  EXPECT_TRUE(tab.OpenButton->Visible());
}

TEST(ScopeSave, OnlyAWrittenFileIsSuccess) {
  struct Case {
    uint8_t result;
    const char* text;
    vcl::TMsgDlgType kind;
  } cases[] = {
      {1, "Export process finished successfully. File 'a.csv' has been created.",
       vcl::mtInformation},
      {2, "Oscilloscope does not contain any data!", vcl::mtWarning},  // nothing to export, no file
      {0, "Export process failed! File 'a.csv' cannot be created.", vcl::mtError},
  };
  for (const Case& c : cases) {
    vcl::TMsgDlgType kind = vcl::mtCustom;
    EXPECT_EQ(TLiveMeasurement::ExportResultText(c.result, "a.csv", kind), c.text);
    EXPECT_EQ(kind, c.kind) << int(c.result);
  }
}

TEST(ScopeSaveFilters, FormatCodes) {
  struct Case {
    const char* filter;
    uint8_t code;
    bool single;
  } cases[] = {
      {"Comma delimited (*.csv)|*.csv", 8, false},
      {"Matlab 5.0 Strucure files (*.mat)|*.mat", 6, true},
      {"Matlab 5.0 Strucure files Double precision (*.mat)|*.mat", 6, false},
      {"Matlab 5.0 Structure Extended files (*.mat)|*.mat", 7, false},
      {"nCode S3 time series files (*.s3t)|*.s3t", 9, true},
      {"Text (*.txt)|*.txt", 0, false},
  };
  for (const Case& c : cases) {
    bool single = true;
    EXPECT_EQ(TLiveMeasurement::FormatOfFilter(c.filter, single), c.code) << c.filter;
    EXPECT_EQ(single, c.single) << c.filter;
  }
}

}  // namespace

TEST_F(MeasurementRoad, AttachingBindsTheWindowsNameDefaultAndScopeHooks) {
  EnterMeasurement();
  ASSERT_TRUE(form->LiveSignalUserName && form->SetLiveSignalUserName && form->ScopeDefaultsHook);
  ASSERT_TRUE(form->ScopeLink.IsOnline) << "the window's scope link is the live log's";
  form->MeasurementChannel = 2;
  ASSERT_TRUE(live->actScopeAddExecute());
  // What the import sets is what the log's signal shows, what is stored, and what the export reads.
  form->SetLiveSignalUserName(2, "Oil");
  EXPECT_EQ(live->GetScopeManager()->FindSignal(2)->Name, "Oil");
  std::string stored;
  live->GetScopeManager()->GetChannelName(-1, 2, stored);
  EXPECT_EQ(stored, "Oil");
  EXPECT_EQ(form->LiveSignalUserName(2), "Oil");
  // A channel not in the log keeps its stored name for the export.
  form->SetLiveSignalUserName(5, "Coolant");
  EXPECT_EQ(live->GetScopeManager()->FindSignal(5), nullptr);
  EXPECT_EQ(form->LiveSignalUserName(5), "Coolant");
  // Default clears the names through the window and rebuilds the log; the signal stays.
  for (int32_t slot = 0; slot < 24; ++slot) form->SetLiveSignalUserName(slot, "");
  form->ScopeDefaultsHook();
  ASSERT_NE(live->GetScopeManager()->FindSignal(2), nullptr);
  EXPECT_EQ(form->LiveSignalUserName(2), "");
  // Once the log is gone, the window's hooks are empty.
  live.reset();
  form->LiveMeasurement.reset();
  EXPECT_FALSE(form->LiveSignalUserName || form->SetLiveSignalUserName || form->ScopeDefaultsHook);
}

// The window's add, close-by-tick and hidden-channel steps run on the live logs while attached;
// detached, the window has a plain list of one tab again.
TEST_F(MeasurementRoad, WindowTabStepsRunOnTheLiveLogs) {
  EnterMeasurement();
  live->actAllAddExecute();
  ASSERT_EQ(form->FrameScopeList->GetCount(), 1);
  const std::vector<int32_t> all = Slots();
  form->TabAdding = false;
  form->actTabAddExecute(nullptr);
  ASSERT_EQ(live->Holders().GetCount(), 2);
  EXPECT_EQ(form->FrameScopeList->GetCount(), 2);
  EXPECT_EQ(live->Current(), live->Holders().GetItem(1));
  EXPECT_EQ(Slots(), all) << "the new log keeps the channels";
  form->tmrSafetyDelayTimer(nullptr);
  form->tmrSafetyDelayTimer(nullptr);
  EXPECT_FALSE(form->TabAdding);
  // A group the product hides: its channels leave the active log, the rest stay.
  auto* inputs = form->Find<vcl::TWinControl>("egbMeasureInputs");
  ASSERT_NE(inputs, nullptr);
  std::vector<int32_t> hidden;
  for (int i = 0; i < inputs->ControlCount(); ++i)
    if (auto* r = dynamic_cast<vcl::TRadioButton*>(inputs->Controls(i)))
      hidden.push_back(static_cast<int32_t>(r->Tag()) - 1);
  ASSERT_FALSE(hidden.empty());
  inputs->SetVisible(false);
  form->RemoveHiddenChannelSignals(true);
  std::vector<int32_t> rest;
  for (int32_t s : all)
    if (std::find(hidden.begin(), hidden.end(), s) == hidden.end()) rest.push_back(s);
  EXPECT_EQ(Slots(), rest);
  EXPECT_EQ(form->FrameScopeList->ActiveSlots().size(), rest.size());
  // The window's close waits for its tick, then the live log goes.
  form->ScopeTabClose(0);
  EXPECT_EQ(live->Holders().GetCount(), 2);
  form->tmrSafetyDelayTimer(nullptr);
  EXPECT_EQ(live->Holders().GetCount(), 1);
  EXPECT_EQ(form->FrameScopeList->GetCount(), 1);
  EXPECT_TRUE(form->actTabAdd->Enabled());
  live.reset();
  form->LiveMeasurement.reset();
  ASSERT_NE(dynamic_cast<mainmgr::TPlainScopeTabs*>(form->FrameScopeList.get()), nullptr);
  EXPECT_EQ(form->FrameScopeList->GetCount(), 1);
}

// A USB removal only stops the measurement; an arrival on the Measurement page switches
// measurement mode on again, the channel settings read anew in configuration mode.
TEST_F(MeasurementRoad, UsbArrivalRestartsTheMeasurement) {
  EnterMeasurement();
  form->MeasurementChannel = 0;
  ASSERT_TRUE(live->actScopeAddExecute());
  usbtest::RegisterMakersDevices();
  const std::vector<int> restart{401, 161, 163};
  const struct {
    bool inserted;
    bool restarts;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& c : cases) {
    Commands();
    win::ScriptMessageBoxAnswer(win::IDNO, "Do you want to save logged data?");
    usbtest::Fire(usbtest::kLunvarName, c.inserted);  // the logger plugged in or out
    const std::vector<int> sent = Commands();
    const bool restarted =
        std::search(sent.begin(), sent.end(), restart.begin(), restart.end()) != sent.end();
    EXPECT_EQ(restarted, c.restarts) << c.inserted;
    EXPECT_TRUE(form->MeasurementRunning) << c.inserted;
    EXPECT_FALSE(form->UsbBusy);
  }
  EXPECT_NE(live->GetScopeManager()->FindSignal(0), nullptr) << "the log keeps its channel";
}

// A recording's draw in a log, its progress pumping messages: a second Open and the hub's close
// of the drawn recording come in. The close waits for the draw to unwind, the Open for the draw
// to end; then the second file shows and the first is closed. The sanitizers watch that nothing
// freed is read.
TEST_F(MeasurementRoad, OpenAndCloseDuringARecordingsDrawWaitForTheDraw) {
  const std::string first = root + "first.yvd", second = root + "second.yvd";
  yvdtest::WriteLarge(first, 512 * 1024, 1);
  yvdtest::WriteLarge(second, 64 * 1024, 1);
  const std::string mdf = orvtest::CorpusDir() + "/mdf/vehicle_330.mdf";
  TakeLogOffLine();
  TFrameScope& tab = *live->Current();
  ASSERT_EQ(ShowLogToolbar(), "");
  for (const std::string& next : {second, mdf}) {
    SCOPED_TRACE(next);
    bool pumped = false;
    {
      TDuringPumps during([&] {
        if (pumped || !tab.Scope->Drawing()) return;
        pumped = true;
        hub->YVDReader->CloseRoot(hub->YVDReader->FindFile(first));
        AnswerFileDialog(next);
        vcl::user::Click(*tab.OpenButton);
      });
      AnswerFileDialog(first);
      vcl::user::Click(*tab.OpenButton);
    }
    EXPECT_TRUE(pumped) << "the close and the Open came during the recording's draw";
    EXPECT_FALSE(tab.Scope->Drawing());
    EXPECT_FALSE(tab.Scope->HasDeferredWork());
    for (const auto& m : vcl::TakeMessageDlgLog()) EXPECT_NE(m.Text, "Unsupported file format!");
    EXPECT_EQ(hub->YVDReader->FindFile(first), nullptr);
    EXPECT_EQ(next == mdf ? FilesOf(tab.Scope->MdfSet()) : FilesOf(tab.Scope->YvdSet()),
              std::vector<std::string>{next});
    EXPECT_FALSE(tab.Scope->AllItems().empty());
    for (TScopeCustomData* d : tab.Scope->AllItems()) EXPECT_GT(d->Series->Count(), 0);
    EXPECT_EQ(tab.LogCaption, GetFileTimeText(next, 1, '/'));
  }
}

namespace {

// The first sample vehicle structure with a GPS module (empty when none), probed with a reader
// that reads GPS frames under the fixed handle as the hub's reader is set to.
std::string GpsStructureIn(const std::string& Folder) {
  TYVDReader probe;
  probe.UseFixedGPSHandle = true;
  probe.SetIndexFolder(Folder + "probe-index");
  for (const std::string& s : vstest::SampleStructures()) {
    yvdtest::Recording r;
    r.structure = s;
    r.tabs.push_back(yvdtest::TabOf(1, 0x0101, 1000));
    yvdtest::WriteFile(Folder + "probe.yvd", r);
    probe.CloseAll();
    if (!probe.LoadFile(Folder + "probe.yvd")) continue;
    for (const auto& m : probe.GetFile(0)->FYVS->Structure().modules)
      if (m.daq_input_tag == 0x0A && m.gps_tag == 0x0A) return s;
  }
  return "";
}

// True when the pixel at (X, Y) or one beside it has Color.
bool ColorNear(const vcl::TBitmap& Bmp, double X, double Y, vcl::TColor Color) {
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      if (Bmp.GetPixel(static_cast<int>(std::lround(X)) + dx,
                       static_cast<int>(std::lround(Y)) + dy) == Color)
        return true;
  return false;
}

// The map pages the build puts beside the tests, copied into the hub's Templates folder.
void CopyMapPages(const std::string& HubFolder) {
  const std::filesystem::path built =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Templates";
  std::filesystem::create_directories(HubFolder + "Templates");
  for (const char* page : {"GPSMap.html", "GPSMapCloudMade.html"})
    std::filesystem::copy_file(built / page, HubFolder + "Templates/" + page);
}

}  // namespace

// A recording with GPS positions opened by a log's Open button: the log keeps the right
// panel-control bar, whose "Route navigator " button shows the route on the map; the log's
// cursors button places both map cursors; a right click inside the map pops the route menu,
// whose export writes the route as KML.
TEST_F(MeasurementRoad, RouteOfARecordingOpenedInALog) {
  const std::string structure = GpsStructureIn(root);
  ASSERT_FALSE(structure.empty());
  CopyMapPages(root + "hub/");
  hub->YVDReader->UseFixedGPSHandle = true;
  yvdtest::Recording r;
  r.structure = structure;
  r.tabs.push_back(gpstest::GpsTab(gpstest::Loop(300)));
  const std::string file = root + "TRIP01.yvd";
  TdvFrameScope& scope = OpenInShownLog(r, file);
  ASSERT_EQ(FilesOf(scope.YvdSet()), std::vector<std::string>{file});
  vcl::TButton* route = scope.ButtonOf(*scope.panelControlRight, "actRouteNavigator");
  ASSERT_NE(route, nullptr);
  for (const vcl::TControl* c = route; c; c = c->Parent()) ASSERT_TRUE(c->Visible()) << c->Name();
  vcl::TakeMessageDlgLog();
  vcl::user::Click(*route);
  for (const auto& m : vcl::TakeMessageDlgLog()) ADD_FAILURE() << m.Text;
  ASSERT_TRUE(scope.pnlGPS->Visible());
  EXPECT_EQ(scope.pnlGPS->Caption(), "GPS Map [300 recorded points]");
  browser::TWebBrowser& map = *scope.GPSBrowser;
  ASSERT_EQ(map.Route().size(), 300u);
  ASSERT_GT(map.Width(), 100);
  vcl::TBitmap bmp;
  map.View()->PaintTo(bmp);
  for (const browser::TGeoPoint& end : {map.Route().front(), map.Route().back()}) {
    double x, y;
    map.Project(end, x, y);
    EXPECT_TRUE(ColorNear(bmp, x, y, browser::kRouteColor)) << x << "," << y;
  }
  // The route was fitted to the map as the panel shows it: twice its extent would not fit (in the
  // view less a margin of 20 pixels each side).
  double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
  for (const browser::TGeoPoint& p : map.Route()) {
    double x, y;
    map.Project(p, x, y);
    left = std::min(left, x), right = std::max(right, x);
    top = std::min(top, y), bottom = std::max(bottom, y);
  }
  EXPECT_TRUE((right - left) * 2 > map.View()->Width() - 40 ||
              (bottom - top) * 2 > map.View()->Height() - 40)
      << map.Zoom() << ": " << right - left << " x " << bottom - top << " in "
      << map.View()->Width() << " x " << map.View()->Height();

  auto* cursors = dynamic_cast<vcl::TControl*>(scope.FindComponent("toolbtnCursors"));
  ASSERT_NE(cursors, nullptr);
  vcl::user::Click(*cursors);
  ASSERT_TRUE(scope.Cursors());
  browser::TGeoPoint c1, c2;
  EXPECT_TRUE(map.CursorAt(0, c1));
  EXPECT_TRUE(map.CursorAt(1, c2));

  int popups = 0;
  scope.popupRoute->OnPopup = [&](vcl::TObject*) { ++popups; };
  const vcl::TPoint origin = map.ClientToScreen({0, 0});
  win::MOUSEHOOKSTRUCT click{{origin.X + 20, origin.Y + 20}, map.View()->Handle(), 1, 0};
  win::CallMouseHooks(win::WM_RBUTTONUP, click);
  ASSERT_EQ(popups, 1);
  const std::string kml = root + "route.kml";
  vcl::ScriptDialog([&](vcl::TCommonDialog& d) {
    dynamic_cast<vcl::TSaveDialog&>(d).FileName = kml;
    return true;
  });
  vcl::TMenuItem* exportRoute = scope.popupRoute->Items()->Find("Export GPS Route data");
  ASSERT_NE(exportRoute, nullptr);
  exportRoute->Click();
  std::ifstream in(kml);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("<kml"), std::string::npos);
  EXPECT_NE(text.find("<coordinates>"), std::string::npos) << text;
}

// A recording of two periods with events, trouble codes and GPS positions opened by a log's
// Open button, its DTC lines and route switched on by the log's own buttons: a click on the
// second period's tab shows that period's window, event marker, DTC line and route.
TEST_F(MeasurementRoad, SecondPeriodShowsItsMarkersDtcLinesAndRoute) {
  CopyMapPages(root + "hub/");
  hub->YVDReader->UseFixedGPSHandle = true;
  yvdtest::Recording r = yvdtest::EventsRecording();
  r.gps = true;
  const std::vector<gpstest::Fix> routes[2] = {gpstest::Loop(20),
                                               gpstest::Loop(15, 200, 47.25, 8.5)};
  for (size_t t = 0; t < 2; ++t) {
    std::vector<yvdtest::Slot> extra = gpstest::PositionSlots(routes[t]);
    // The second period's trouble-code request (to 0x7DF) and its answer 1220 ms in.
    if (t == 1) {
      extra.push_back(yvdtest::SlotOf(0xDFE7, 1200));
      extra.push_back(
          yvdtest::SlotOf(0xA0FA, 1220, {0x06, 0x43, 0x02, 0x01, 0x23, 0x04, 0x56, 0x00}));
    }
    r.tabs[t] = yvdtest::WithSlots(r.tabs[t], extra);
  }
  TdvFrameScope& scope = OpenInShownLog(r, root + "TRIP02.yvd");
  for (const auto& m : vcl::TakeMessageDlgLog()) ADD_FAILURE() << m.Text;
  ASSERT_TRUE(scope.yvdTabs->Visible());
  ASSERT_EQ(scope.yvdTabs->Tabs().Count(), 2);
  const auto shown = [](const vcl::TControl* c) {
    for (; c; c = c->Parent())
      if (!c->Visible()) return false;
    return true;
  };
  vcl::TButton* dtc = scope.ButtonOf(*scope.scopeToolbar, "actDTC");
  vcl::TButton* events = scope.ButtonOf(*scope.scopeToolbar, "actShowEvents");
  vcl::TButton* route = scope.ButtonOf(*scope.panelControlRight, "actRouteNavigator");
  for (vcl::TButton* b : {dtc, events, route}) {
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(shown(b)) << b->Name();
    ASSERT_TRUE(b->Enabled()) << b->Name();
  }
  vcl::user::Click(*dtc);
  vcl::user::Click(*events);
  EXPECT_TRUE(scope.scope->ShowDTCs());
  EXPECT_TRUE(scope.scope->ShowEvents());
  EXPECT_TRUE(scope.scope->DTCLines.empty()) << "the first period asked for no trouble codes";
  vcl::user::Click(*route);
  for (const auto& m : vcl::TakeMessageDlgLog()) ADD_FAILURE() << m.Text;
  ASSERT_TRUE(scope.pnlGPS->Visible());
  browser::TWebBrowser& map = *scope.GPSBrowser;
  EXPECT_EQ(map.Route().size(), routes[0].size());
  ASSERT_NE(map.Document(), nullptr);
  std::vector<std::string>& calls = map.Document()->parentWindow()->History;
  calls.clear();

  scope.yvdTabs->UserSelect(1);
  ASSERT_EQ(scope.CurrentTab(), 1);
  EXPECT_NEAR(scope.scope->BottomAxis().Minimum(), 0, 1e-3);
  EXPECT_GT(scope.scope->BottomAxis().Maximum(), 3.9);
  ASSERT_EQ(scope.scope->EventLines.size(), 1u);
  EXPECT_EQ(scope.scope->EventLines[0]->EventCaption(), "Horn");
  EXPECT_NEAR(scope.scope->EventLines[0]->Value, 0.5, 1e-9);
  EXPECT_TRUE(scope.scope->ShowEvents());
  ASSERT_EQ(scope.scope->DTCLines.size(), 1u);
  EXPECT_NEAR(scope.scope->DTCLines[0]->Value, 1.22, 1e-6);
  EXPECT_EQ(scope.scope->DTCLines[0]->Preview->sgDTCs->RowCount(), 2 + 1);
  EXPECT_TRUE(scope.scope->ShowDTCs());
  EXPECT_TRUE(scope.pnlGPS->Visible());
  // The map is cleared and loads the second period's points file.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "ClearMap()");
  EXPECT_EQ(calls[1], "document.getElementById(\"points\").src = \"_trip02[1].js\"");
  ASSERT_EQ(map.Route().size(), routes[1].size());
  EXPECT_NEAR(map.Route().front().Latitude, routes[1].front().Latitude, 1e-5);
  EXPECT_NEAR(map.Route().front().Longitude, routes[1].front().Longitude, 1e-5);
}

// The log's panel-control bar shows the histogram of the grid's selected item below the chart.
TEST_F(MeasurementRoad, LogsHistogramButtonShowsTheSelectedItem) {
  TdvFrameScope* shown = OpenCorpusLogOn("Speed");
  ASSERT_NE(shown, nullptr);
  TdvFrameScope& scope = *shown;
  vcl::TButton* button = scope.ButtonOf(*scope.panelControlRight, "actHistogram");
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->Visible() && button->Enabled());
  vcl::user::Click(*button);
  EXPECT_TRUE(scope.Action("actHistogram")->Checked());
  EXPECT_TRUE(scope.pnlHistogram->Visible());
  EXPECT_TRUE(scope.pnlScope->Visible()) << "the chart stays beside it";
  ASSERT_NE(scope.Histogram(), nullptr);
  EXPECT_GT(scope.pnlHistogram->Height(), 50);
  vcl::user::Click(*button);
  EXPECT_FALSE(scope.pnlHistogram->Visible());
}

// The log's "Item data " button on the selected Speed opens its table in the item-data panel; a
// table row click places the chart's sample locator on that record.
TEST_F(MeasurementRoad, LogsItemDataTableLocatesItsRecordInTheChart) {
  TdvFrameScope* shown = OpenCorpusLogOn("Speed");
  ASSERT_NE(shown, nullptr);
  TdvFrameScope& scope = *shown;
  vcl::TButton* button = scope.ButtonOf(*scope.panelControlRight, "actItemDataPanel");
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->Visible() && button->Enabled());
  vcl::user::Click(*button);
  ASSERT_EQ(scope.ItemTables().size(), 1u);
  EXPECT_TRUE(scope.pnlItemData->Visible());
  TfrmTable& table = *scope.ItemTables()[0];
  EXPECT_EQ(table.Caption(), "Data table [Speed]");
  table.gridData->UserSelectCell(1, 4);
  ASSERT_NE(scope.scope->Locator, nullptr);
  double time = 0;
  ASSERT_TRUE(vcl::TryStrToFloat(table.gridData->Cells(1, 4), time));
  chart::TChartAxis& axis = scope.scope->BottomAxis();
  EXPECT_NEAR(axis.CalcPosValue(scope.scope->Locator->Time), axis.CalcPosValue(time), 1);
  EXPECT_EQ(vcl::FloatToStr(scope.scope->Locator->LocatedValue), table.gridData->Cells(3, 4));
}

TEST_F(MeasurementRoad, TrackOverlayOfARecordedCircuit) {
  const std::string file = root + "circuit.mdf";
  trackfx::WriteMdf(file, trackfx::Circuit());
  ASSERT_EQ(ShowLogToolbar(), "");
  form->SetBounds(0, 0, 1280, 1024);
  ASSERT_TRUE(live->OpenScopeFile(file));
  TdvFrameScope& scope = *live->Current()->Scope;
  // The log's panel-control bar switches the overlay on beside the chart.
  vcl::TButton* button = scope.ButtonOf(*scope.panelControlRight, "actTrackOverlay");
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->Visible() && button->Enabled());
  vcl::user::Click(*button);
  ASSERT_NE(scope.TrackOverlay(), nullptr);
  TTrackOverlay& overlay = *scope.TrackOverlay();
  // The panel as the frame lays it out beside the chart.
  ASSERT_GT(overlay.Width(), 200);
  ASSERT_GT(overlay.Height(), 60);
  EXPECT_EQ(overlay.Laps().size(), 4u);
  int changes = 0;
  overlay.OnTrackMarkerChange = [&](vcl::TObject*) { ++changes; };
  TTrackMarker* a = overlay.AddMarker("A", 128, 2, 37, 0);
  EXPECT_EQ(changes, 0);
  // Hovered at the middle of its bar, A becomes the start from its menu.
  overlay.MouseMove({},
                    overlay.BottomAxis().CalcPosValue(a->XValues()[0] / 2 + a->XValues()[1] / 2),
                    overlay.LeftAxis().CalcPosValue(a->YValues()[0] / 2 + a->YValues()[1] / 2));
  ASSERT_TRUE(a->Hovered());
  overlay.MenuItem("popupItem1")->Click();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(overlay.Laps().front().StartTime, 19500u);
}

namespace {

// The names in the view's grid, in row order.
std::vector<std::string> GridNames(TdvFrameScope& View) {
  std::vector<std::string> names;
  for (int r = 1; r < View.gridDetails->RowCount(); ++r)
    if (!View.gridDetails->Cells(View.colName, r).empty())
      names.push_back(View.gridDetails->Cells(View.colName, r));
  std::sort(names.begin(), names.end());
  return names;
}

std::string RunPython(const std::string& Script, const std::string& Args) {
  std::string out;
  if (FILE* p = popen(("/usr/bin/python3 " + Script + " " + Args + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace

// A log that never had a live channel opens an MDF file by its Open button into the hub's
// reader, lists and draws its eight channels, zooms in, and saves them as CSV whose values are
// the file's own.
TEST_F(MeasurementRoad, FreshLogOpensAnMdfDrawsZoomsAndSavesItsValues) {
  TFrameScope& tab = *live->Current();
  ASSERT_EQ(ShowLogToolbar(), "");
  vcl::TakeMessageDlgLog();
  const std::string file = orvtest::CorpusDir() + "/mdf/vehicle_330.mdf";
  AnswerFileDialog(file);
  {
    // The window's node list rebuilt while the file draws (its device check runs from the
    // messages the draw pumps, then the node combo's change) leaves the log to the file.
    bool refreshed = false;
    TDuringPumps during([&] {
      if (refreshed || !tab.Scope->Drawing()) return;
      refreshed = true;
      form->ecbNodeIDChange(form->ecbNodeID);
    });
    vcl::user::Click(*tab.OpenButton);
    EXPECT_TRUE(refreshed);
  }
  for (const auto& m : vcl::TakeMessageDlgLog()) ADD_FAILURE() << m.Text;
  ASSERT_NE(frmGlobal->MDFReader->FindFile(file), nullptr) << "the hub's reader holds the file";
  EXPECT_EQ(GridNames(*tab.Scope),
            (std::vector<std::string>{"Battery", "CounterBE", "EngineLoad", "Odometer", "Ratio",
                                      "Speed", "Temp", "Torque"}));
  const auto items = tab.Scope->AllItems();
  ASSERT_EQ(items.size(), 8u);
  for (TScopeCustomData* d : items) EXPECT_GT(d->Series->Count(), 0) << "drawn";
  // The window's node list rebuilt (as its device check does, which then runs the node combo's
  // change) renames the log's channels: a log showing a file keeps it.
  form->ecbNodeIDChange(form->ecbNodeID);
  EXPECT_EQ(tab.Scope->AllItems().size(), 8u);
  EXPECT_TRUE(live->LoadedFileShown);

  // "Zoom in" takes a tenth of the window off each side.
  const double start = tab.Scope->scope->BottomAxis().Minimum();
  const double end = tab.Scope->scope->BottomAxis().Maximum();
  ASSERT_GT(end, start);
  tab.Scope->Action("actZoomInHoriz")->Execute();
  const double width = end - start;
  EXPECT_NEAR(tab.Scope->scope->BottomAxis().Minimum(), start + width / 10, width / 1000);
  EXPECT_NEAR(tab.Scope->scope->BottomAxis().Maximum(), end - width / 10, width / 1000);

  // Save as CSV: on the log's 100 ms time base, every channel has rows at its own sample times
  // and its values there are the file's.
  const std::string csv = root + "saved.csv";
  vcl::ScriptDialog([&](vcl::TCommonDialog& d) {
    auto& s = dynamic_cast<vcl::TSaveDialog&>(d);
    s.FilterIndex = 1;
    s.FileName = root + "saved";
    return true;
  });
  win::ScriptMessageBoxAnswer(win::IDOK, "Export process finished successfully.");
  ExportWholeLog();
  vcl::user::Click(*tab.SaveButton);
  const auto log = vcl::TakeMessageDlgLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Text,
            "Export process finished successfully. File '" + csv + "' has been created.");
  const std::string py = root + "check.py";
  std::ofstream(py) << R"(
import sys, csv, json
want = json.load(open(sys.argv[2]))['vehicle_330.mdf']
rows = list(csv.reader(open(sys.argv[1], newline='')))
names = rows[1]
result = []
for name in sorted(want):
    ch = want[name]
    col = names.index(name)
    samples = {round(t, 6): v for t, v in zip(ch['t'], ch['v'])}
    matched, bad = 0, 0
    for r in rows[5:]:
        t = round(float(r[0]), 6)
        if t in samples and r[col] != '':
            matched += 1
            v = samples[t]
            bad += abs(float(r[col]) - v) > 1e-6 * max(1.0, abs(v))
    result.append('%s %s' % (name, 'ok' if matched >= 10 and bad == 0 else (matched, bad)))
print(' '.join(result))
)";
  EXPECT_EQ(
      RunPython(py, "'" + csv + "' '" + orvtest::CorpusDir() + "/mdf/expected.json'"),
      "Battery ok CounterBE ok EngineLoad ok Odometer ok Ratio ok Speed ok Temp ok Torque ok\n");
}

// Save of a log showing a file: the export options form opens on the visible items between the
// cursors, and the file holds just those items inside that range.
TEST_F(MeasurementRoad, LogSaveExportsTheVisibleItemsBetweenTheCursors) {
  TFrameScope& tab = *live->Current();
  ASSERT_EQ(ShowLogToolbar(), "");
  vcl::TakeMessageDlgLog();
  const std::string file = orvtest::CorpusDir() + "/mdf/vehicle_330.mdf";
  AnswerFileDialog(file);
  vcl::user::Click(*tab.OpenButton);
  for (const auto& m : vcl::TakeMessageDlgLog()) ADD_FAILURE() << m.Text;
  ASSERT_EQ(tab.Scope->AllItems().size(), 8u);
  // Speed is hidden; the cursors are shown with the second left of the first.
  const void* speed = nullptr;
  for (int i = 0; i < tab.Scope->MdfSet()->Count(); ++i)
    if (tab.Scope->MdfSet()->Name(i) == "Speed") speed = tab.Scope->MdfSet()->Signal(i);
  ASSERT_NE(speed, nullptr);
  tab.Scope->SetItemVisible(speed, false);
  tab.Scope->Action("actCursors")->Execute();
  tab.Scope->scope->ShowCursorsAt(3.5, 1.25);
  ASSERT_TRUE(tab.Scope->Cursors());

  std::string start, end;
  bool visible = false, cursors = false;
  vcl::ScriptModalForm(
      [&](vcl::TCustomForm& Form) {
        auto& f = dynamic_cast<TfrmDataExportOptions&>(Form);
        visible = f.rbVisibleItems->Checked();
        cursors = f.rbCursorsTimeRange->Checked();
        start = f.edtStartTime->Text();
        end = f.edtEndTime->Text();
        vcl::user::Click(*f.btnOK);
      },
      "frmDataExportOptions");
  const std::string csv = root + "between.csv";
  vcl::ScriptDialog([&](vcl::TCommonDialog& d) {
    auto& s = dynamic_cast<vcl::TSaveDialog&>(d);
    s.FilterIndex = 1;
    s.FileName = root + "between";
    return true;
  });
  win::ScriptMessageBoxAnswer(win::IDOK, "Export process finished successfully.");
  vcl::user::Click(*tab.SaveButton);
  EXPECT_EQ(vcl::PendingModalScripts(), 0u) << "the form was shown";
  EXPECT_TRUE(visible);
  EXPECT_TRUE(cursors);
  EXPECT_EQ(start, "1.25");
  EXPECT_EQ(end, "3.5");
  const auto log = vcl::TakeMessageDlgLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Text,
            "Export process finished successfully. File '" + csv + "' has been created.");
  const std::string py = root + "between.py";
  std::ofstream(py) << R"(
import sys, csv, json
want = json.load(open(sys.argv[2]))['vehicle_330.mdf']
rows = list(csv.reader(open(sys.argv[1], newline='')))
names = rows[1]
times = [float(r[0]) for r in rows[5:] if r and r[0] != '']
inside = all(1.25 - 1e-6 <= t <= 3.5 + 1e-6 for t in times)
result = ['Speed' in names, inside, len(times) > 10]
for name in ['Torque', 'EngineLoad']:
    ch = want[name]
    col = names.index(name)
    samples = {round(t, 6): v for t, v in zip(ch['t'], ch['v'])}
    matched = bad = 0
    for r in rows[5:]:
        t = round(float(r[0]), 6)
        if t in samples and r[col] != '':
            matched += 1
            bad += abs(float(r[col]) - samples[t]) > 1e-6 * max(1.0, abs(samples[t]))
    result.append(matched >= 5 and bad == 0)
print(' '.join(str(x) for x in result))
)";
  EXPECT_EQ(RunPython(py, "'" + csv + "' '" + orvtest::CorpusDir() + "/mdf/expected.json'"),
            "False True True True True\n");
}

// The view's own "Export" in its item menu saves the log through the save window and the export
// options: the selected item alone, with the file's values.
TEST_F(MeasurementRoad, ItemMenuExportSavesTheSelectedItemThroughTheExportOptions) {
  TdvFrameScope* scope = OpenCorpusLogOn("Torque");
  ASSERT_NE(scope, nullptr);
  int row = -1;
  for (int r = 1; r < scope->gridDetails->RowCount(); ++r)
    if (scope->gridDetails->Cells(scope->colName, r) == "Torque") row = r;
  ASSERT_GE(row, 1);
  scope->gridDetails->ClearRowSelect();
  scope->gridDetails->SetRowSelect(row, true);
  scope->gridDetails->SetRow(row);
  const vcl::TRect cell = scope->gridDetails->CellRect(scope->colCursor1, row);
  scope->gridDetails->OnMouseDown(scope->gridDetails, vcl::mbRight, {}, cell.Left + 2,
                                  cell.Top + 2);
  ASSERT_EQ(scope->gridDetails->PopupMenu(), scope->popupScopeGrid);
  scope->popupScopeGrid->Popup(0, 0);
  vcl::TMenuItem* item = scope->popupScopeGrid->Items()->Find("Export");
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->Visible);
  ASSERT_TRUE(item->Enabled);

  const std::string csv = root + "exported.csv";
  SaveAsCsv(root + "exported");
  vcl::ScriptModalForm(
      [](vcl::TCustomForm& Form) {
        auto& f = dynamic_cast<TfrmDataExportOptions&>(Form);
        vcl::user::Click(*f.rbEntireLog);
        vcl::user::Click(*f.rbSelectedItems);
        vcl::user::Click(*f.btnOK);
      },
      "frmDataExportOptions");
  vcl::TakeMessageDlgLog();
  item->Click();
  EXPECT_EQ(vcl::PendingModalScripts(), 0u) << "the export options were shown";
  ExpectExported(csv);
  const std::string py = root + "exported.py";
  std::ofstream(py) << R"(
import sys, csv, json
want = json.load(open(sys.argv[2]))['vehicle_330.mdf']['Torque']
rows = list(csv.reader(open(sys.argv[1], newline='')))
names = [n for n in rows[1][1:] if n != '']
samples = {round(t, 6): v for t, v in zip(want['t'], want['v'])}
matched = bad = 0
for r in rows[5:]:
    t = round(float(r[0]), 6)
    if t in samples and r[1] != '':
        matched += 1
        bad += abs(float(r[1]) - samples[t]) > 1e-6 * max(1.0, abs(samples[t]))
print(names, matched >= 10, bad)
)";
  EXPECT_EQ(RunPython(py, "'" + csv + "' '" + orvtest::CorpusDir() + "/mdf/expected.json'"),
            "['Torque'] True 0\n");
}

// A recording opened in a log gets a calculated signal "2 x Speed" through the editor, its "..."
// picking Speed in the item manager; Save as CSV writes both, the formula's value twice Speed's
// at every row.
TEST_F(MeasurementRoad, LogSaveWritesACalculatedSignalTwiceItsSource) {
  TFrameScope& tab = *live->Current();
  ASSERT_EQ(ShowLogToolbar(), "");
  yvdtest::Recording r;
  r.tabs.push_back(yvdtest::TabOf(3, 0x0101, 0, 10));
  const std::string yvd = root + "drive.yvd";
  yvdtest::WriteFile(yvd, r);
  vcl::TakeMessageDlgLog();
  AnswerFileDialog(yvd);
  vcl::user::Click(*tab.OpenButton);
  for (const auto& m : vcl::TakeMessageDlgLog()) ADD_FAILURE() << m.Text;
  TdvFrameScope& scope = *tab.Scope;
  ASSERT_EQ(GridNames(scope), std::vector<std::string>{"Speed"});
  // The log's trim hides the grid bar whose button shows the calculated-signal bar; its action
  // shows it.
  ASSERT_FALSE(scope.gridToolbar->Visible());
  ASSERT_TRUE(scope.Action("actCalculated")->Enabled());
  scope.Action("actCalculated")->Execute();
  ASSERT_TRUE(scope.calcToolbar->Visible());
  vcl::ScriptModalForm(
      [](vcl::TCustomForm& F) {
        auto& e = dynamic_cast<TfrmCalculated&>(F);
        vcl::ScriptModalForm(
            [](vcl::TCustomForm& M) {
              auto& m = dynamic_cast<TfrmAddSignal&>(M);
              for (int i = 0; i < m.lstFiles->Items().Count(); ++i)
                if (dynamic_cast<TyvdRoot*>(m.lstFiles->Items().Objects(i)))
                  vcl::user::Select(*m.lstFiles, i);
              vcl::user::Select(*m.lstFileItems, m.lstFileItems->Items().IndexOf("Speed"));
              vcl::user::Click(*m.btnSelect);
            },
            "frmAddSignal");
        e.edtName->SetText("Double");
        e.InsertIntoFormula("...", false);
        e.InsertIntoFormula("*", false);
        e.InsertIntoFormula("2", false);
        vcl::user::Click(*e.btnOK);
      },
      "frmCalculated");
  vcl::user::Click(*scope.ButtonOf(*scope.calcToolbar, "actAddCalculated"));
  EXPECT_EQ(vcl::PendingModalScripts(), 0u) << "the editor and the item manager were shown";
  ASSERT_NE(scope.CsSet(), nullptr);
  ASSERT_EQ(scope.CsSet()->Count(), 1);
  EXPECT_EQ(GridNames(scope), (std::vector<std::string>{"Double", "Speed"}));

  const std::string csv = root + "double.csv";
  SaveAsCsv(root + "double");
  ExportWholeLog();
  vcl::user::Click(*tab.SaveButton);
  ExpectExported(csv);
  const std::string py = root + "double.py";
  std::ofstream(py) << R"(
import sys, csv
rows = list(csv.reader(open(sys.argv[1], newline='')))
names = rows[1]
s, d = names.index('Speed'), names.index('Double')
both = bad = 0
for r in rows[5:]:
    if r[s] != '' and r[d] != '':
        both += 1
        bad += abs(float(r[d]) - 2 * float(r[s])) > 1e-6 * max(1.0, abs(float(r[d])))
print(both >= 10, bad)
)";
  EXPECT_EQ(RunPython(py, "'" + csv + "'"), "True 0\n");
}

// The log's Save on a recording with conversion rules: a preset made in "Item grouping" from
// the export options resamples Speed at 50 ms, keeps Rpm's own samples and leaves Temp out; the
// CSV holds exactly that.
TEST_F(MeasurementRoad, RulesOfTheItemGroupingReachTheSavedFile) {
  TFrameScope& tab = *live->Current();
  ASSERT_EQ(ShowLogToolbar(), "");
  yvdtest::Recording r;
  r.items = yvdtest::NamedItems({"Speed", "Rpm", "Temp"});
  // Speed k at 10 k ms, Rpm 100 + k at 5 + 30 k ms, Temp 200 + k at 15 + 100 k ms.
  std::vector<yvdtest::Slot> slots;
  for (const auto& m :
       {yvdtest::Messages(0x0101, 60, 0, 10, 0), yvdtest::Messages(0x0102, 20, 5, 30, 100),
        yvdtest::Messages(0x0103, 6, 15, 100, 200)})
    slots.insert(slots.end(), m.begin(), m.end());
  std::stable_sort(slots.begin(), slots.end(),
                   [](const auto& A, const auto& B) { return A.time < B.time; });
  yvdtest::Tab t;
  for (size_t k = 0; k < slots.size(); k += 35)
    t.blocks.emplace_back(slots.begin() + k, slots.begin() + std::min(slots.size(), k + 35));
  r.tabs.push_back(t);
  const std::string yvd = root + "rules.yvd";
  yvdtest::WriteFile(yvd, r);
  const std::string folder = DataFolder + "ConversionRules/";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  vcl::TakeMessageDlgLog();
  AnswerFileDialog(yvd);
  vcl::user::Click(*tab.OpenButton);
  for (const auto& m : vcl::TakeMessageDlgLog()) ADD_FAILURE() << m.Text;
  ASSERT_EQ(GridNames(*tab.Scope), (std::vector<std::string>{"Rpm", "Speed", "Temp"}));

  const std::string csv = root + "rules.csv";
  SaveAsCsv(root + "rules");
  vcl::ScriptModalForm(
      [&](vcl::TCustomForm& Form) {
        auto& f = dynamic_cast<TfrmDataExportOptions&>(Form);
        vcl::user::Click(*f.rbEntireLog);
        vcl::user::Click(*f.rbConversionRules);
        vcl::ScriptModalForm(
            [&](vcl::TCustomForm& G) {
              auto& g = dynamic_cast<TfrmItemGrouping&>(G);
              auto choose = [&g](int Col, int Row, const std::string& Text) {
                g.gridGroups->UserSelectCell(Col, Row);
                vcl::TComboBox& list = Col == 1 ? *g.cbRuleMethod : *g.cbRuleRate;
                ASSERT_TRUE(list.Visible()) << Text;
                vcl::user::Select(list, list.Items().IndexOf(Text));
              };
              auto assign = [&g](int Row, const std::string& Caption) {
                g.gridItems->SetSelection({0, Row, 4, Row});
                vcl::user::RightClick(*g.gridItems);
                vcl::TMenuItem* m = g.pmItems->Items()->Find(Caption);
                ASSERT_NE(m, nullptr) << Caption;
                m->Click();
              };
              vcl::user::Click(*g.btnCreate);
              choose(1, 1, "resample data");
              choose(2, 1, "50 ms");
              vcl::user::Click(*g.btnCreate);
              assign(1, "ItemGroup1");
              assign(2, "ItemGroup2");
              vcl::ScriptDialog([&](vcl::TCommonDialog& D) {
                dynamic_cast<vcl::TOpenDialog&>(D).FileName = folder + "mine.vcr";
                return true;
              });
              vcl::user::Click(*g.btnOK);
            },
            "frmItemGrouping");
        vcl::user::Click(*f.btnNewPreset);
        vcl::user::Click(*f.btnOK);
      },
      "frmDataExportOptions");
  vcl::user::Click(*tab.SaveButton);
  EXPECT_EQ(vcl::PendingModalScripts(), 0u) << "the export options and the grouping were shown";
  ExpectExported(csv);
  EXPECT_TRUE(std::filesystem::exists(folder + "mine.vcr"));
  const std::string py = root + "rules.py";
  std::ofstream(py) << R"(
import sys, csv
rows = list(csv.reader(open(sys.argv[1], newline='')))
names = [n for n in rows[1] if n != '']
col = {n: i for i, n in enumerate(rows[1])}
speed, rpm = [], []
for r in rows[5:]:
    t = float(r[0])
    if r[col['Speed']] != '':
        speed.append((round(t * 1000), float(r[col['Speed']])))
    if r[col['Rpm']] != '':
        rpm.append((round(t * 1000), float(r[col['Rpm']])))
print(names)
print(len(speed) >= 11, all(ms % 50 == 0 and v == ms / 10 for ms, v in speed))
print(rpm == [(5 + 30 * k, 100 + k) for k in range(20)])
)";
  EXPECT_EQ(RunPython(py, "'" + csv + "'"), "['Time', 'Speed', 'Rpm']\nTrue True\nTrue\n");
  std::filesystem::remove_all(folder);
}

// A logger recording in a log, saved by its Save as "Matlab 5.0 files": the items go through the
// recording's extraction, and scipy reads each one as a matrix of its times and values.
TEST_F(MeasurementRoad, LogSaveWritesARecordingsItemsAsMat) {
  yvdtest::Recording r;
  yvdtest::Item speed, rpm;
  rpm.itemHandle = 2;
  rpm.name = "Rpm";
  rpm.byteOffset = 2;
  r.items = {speed, rpm};
  r.tabs.resize(1);
  for (uint16_t k = 0; k < 70; ++k) {
    if (k % 35 == 0) r.tabs[0].blocks.emplace_back();
    yvdtest::Slot s;
    s.handle = 0x0101;
    s.time = 10u * k;
    const uint16_t v = static_cast<uint16_t>(500 + k);
    s.data = {static_cast<uint8_t>(k), 0, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    r.tabs[0].blocks.back().push_back(s);
  }
  const std::string file = root + "RUN01.yvd";
  yvdtest::WriteFile(file, r);
  ASSERT_EQ(ShowLogToolbar(), "");
  TFrameScope& tab = *live->Current();
  vcl::TakeMessageDlgLog();
  AnswerFileDialog(file);
  vcl::user::Click(*tab.OpenButton);
  for (const auto& m : vcl::TakeMessageDlgLog()) ADD_FAILURE() << m.Text;
  ASSERT_EQ(FilesOf(tab.Scope->YvdSet()), std::vector<std::string>{file});

  ExportWholeLog();
  const std::string mat = root + "run01.mat";
  std::string filter;
  vcl::ScriptDialog([&](vcl::TCommonDialog& d) {
    auto& s = dynamic_cast<vcl::TSaveDialog&>(d);
    filter = s.Filter;
    // The entries are description|mask pairs, counted from 1.
    const std::vector<std::string> parts = vcl::SplitString(s.Filter, "|");
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
      if (parts[i] == "Matlab 5.0 files (*.mat)") s.FilterIndex = static_cast<int>(i / 2 + 1);
    s.FileName = root + "run01";
    return true;
  });
  win::ScriptMessageBoxAnswer(win::IDOK, "Export process finished successfully.");
  vcl::user::Click(*tab.SaveButton);
  EXPECT_NE(filter.find("Matlab 5.0 files (*.mat)"), std::string::npos) << filter;
  const auto log = vcl::TakeMessageDlgLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Text,
            "Export process finished successfully. File '" + mat + "' has been created.");
  const std::string py = root + "check_mat.py";
  std::ofstream(py) << R"(
import sys, scipy.io
m = scipy.io.loadmat(sys.argv[1])
for name in sorted(k for k in m if not k.startswith('__')):
    v = m[name]
    print(name, v.shape, '%g %g %g %g' % (v[0][0], v[0][1], v[-1][0], v[-1][1]))
)";
  EXPECT_EQ(RunPython(py, "'" + mat + "'"),
            "Rpm (70, 2) 0 500 0.69 569\nSpeed (70, 2) 0 0 0.69 69\n");
}

// Logs share the hub's open files: a file two logs show stays open until the last of them
// closes; a logger recording shows its items; the readers of other formats are not the log's.
TEST_F(MeasurementRoad, LogsShareTheHubsFilesUntilTheLastOneShowingThemCloses) {
  const std::string yvd = root + "log.yvd";
  yvdtest::WriteLarge(yvd, 64 * 1024, 1);
  ASSERT_TRUE(live->OpenScopeFile(yvd));
  EXPECT_EQ(live->Current()->Scope->YvdSet()->Count(), 2);
  // The second log opens it by its Open button: the hub's reader has it already.
  live->AddScopeTab();
  ASSERT_EQ(ShowLogToolbar(), "");
  vcl::TakeMessageDlgLog();
  AnswerFileDialog(yvd);
  vcl::user::Click(*live->Current()->OpenButton);
  for (const auto& m : vcl::TakeMessageDlgLog()) ADD_FAILURE() << m.Text;
  EXPECT_TRUE(live->LoadedFileShown);
  EXPECT_EQ(live->Current()->Scope->YvdSet()->Count(), 2);
  EXPECT_EQ(live->Current()->Scope->AllItems().size(), 2u) << "drawn";
  EXPECT_EQ(frmGlobal->YVDReader->GetFileCount(), 1);
  live->AddScopeTab();  // the newest log has no close button
  ASSERT_EQ(live->Holders().GetCount(), 3);
  form->ScopeTabClose(0);
  form->tmrSafetyDelayTimer(nullptr);
  ASSERT_EQ(live->Holders().GetCount(), 2);
  EXPECT_EQ(frmGlobal->YVDReader->GetFileCount(), 1) << "the other log still shows it";
  EXPECT_EQ(live->Holders().GetItem(0)->Scope->YvdSet()->Count(), 2);
  form->ScopeTabClose(0);
  form->tmrSafetyDelayTimer(nullptr);
  ASSERT_EQ(live->Holders().GetCount(), 1);
  EXPECT_EQ(frmGlobal->YVDReader->GetFileCount(), 0);
  EXPECT_EQ(frmGlobal->MDFReader->GetFileCount(), 0);

  // A new file in a log closes the one it showed.
  const std::string mdf = orvtest::CorpusDir() + "/mdf/vehicle_320.mdf";
  ASSERT_TRUE(live->OpenScopeFile(mdf));
  ASSERT_TRUE(live->OpenScopeFile(yvd));
  EXPECT_EQ(frmGlobal->MDFReader->GetFileCount(), 0);
  EXPECT_EQ(frmGlobal->YVDReader->GetFileCount(), 1);
}

// Open refuses what no log opens (a PIN file), with the warning; a damaged file of a supported
// kind is not called unsupported (its reader reports it), shows nothing and leaves nothing open.
TEST_F(MeasurementRoad, OpenRefusesOtherKindsAndDamagedFilesSayWhy) {
  TFrameScope& tab = *live->Current();
  ASSERT_EQ(ShowLogToolbar(), "");
  pinfx::File pin;
  pinfx::Channel c;
  c.Name = "Pressure";
  c.DataType = 6;
  c.RawSize = 2;
  c.Records = pinfx::Records({}, 2);
  for (uint32_t k = 0; k < 10; ++k) c.Records.push_back({1000 + 10 * k, double(k), {0, 0}});
  c.StartTime = c.Records.front().Time;
  c.EndTime = c.Records.back().Time;
  pin.Channels.push_back(c);
  const std::string pinFile = root + "log.pin";
  pinfx::Save(pinfx::Build(pin), pinFile);
  win::ScriptMessageBoxAnswer(win::IDOK, "Unsupported file format!");
  AnswerFileDialog(pinFile);
  vcl::user::Click(*tab.OpenButton);
  auto log = vcl::TakeMessageDlgLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Text, "Unsupported file format!");
  EXPECT_FALSE(live->LoadedFileShown);

  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"bad.mdf", std::string(300, '\x5a')},
               {"short.dat", "MDF     "},
               {"bad.yvd", std::string(300, '\x5a')},
               {"empty.yvd", ""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::ofstream(root + k.name, std::ios::binary) << k.bytes;
    std::vector<std::string> boxes;
    const win::MessageBoxHook previous = win::SetMessageBoxHook(
        [&boxes](win::HWND, const std::string& text, const std::string&, win::UINT type) {
          boxes.push_back(text);
          return win::MessageBoxDefaultButton(type);
        });
    AnswerFileDialog(root + k.name);
    vcl::user::Click(*tab.OpenButton);
    win::SetMessageBoxHook(previous);
    for (const auto& m : vcl::TakeMessageDlgLog()) boxes.push_back(m.Text);
    for (const std::string& b : boxes) EXPECT_NE(b, "Unsupported file format!");
    EXPECT_FALSE(live->LoadedFileShown);
    EXPECT_EQ(frmGlobal->MDFReader->GetFileCount(), 0);
    EXPECT_EQ(frmGlobal->YVDReader->GetFileCount(), 0);
  }
}

// A new log showing a file keeps it when the measurement restarts (as a node change restarts
// it): the log does not take the module's stored channel set over the file.
TEST_F(MeasurementRoad, FileInANewLogSurvivesAMeasurementRestart) {
  EnterMeasurement();
  live->actAllAddExecute();
  ASSERT_FALSE(Slots().empty());
  live->AddScopeTab();
  live->AddScopeTab();
  // The first log closes and writes its channel set into the module's files.
  form->ScopeTabClose(0);
  form->tmrSafetyDelayTimer(nullptr);
  ASSERT_EQ(live->Holders().GetCount(), 2);
  live->apcScopeChange(0);
  ASSERT_TRUE(live->OpenScopeFile(orvtest::CorpusDir() + "/mdf/vehicle_330.mdf"));
  ASSERT_EQ(live->Current()->Scope->AllItems().size(), 8u);
  live->SetMeasurementMode(false);
  live->SetMeasurementMode(true);
  EXPECT_TRUE(live->LoadedFileShown);
  EXPECT_EQ(live->Current()->Scope->AllItems().size(), 8u);
  EXPECT_TRUE(Slots().empty());
}

// The calibration run bound to the main window: its frames go through the window's command
// wrappers with their waits and identifiers, and traced frames reach the real managers.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "calibration/ReportPropForm.h"
#include "mainwindow/MainForm.h"
#include "packs/AdvControls.h"
#include "process.h"
#include "vcl/IniFiles.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"
#include "win/clock.h"
#include "win/hooks.h"

namespace {

struct CalSent {
  std::array<uint8_t, 8> data;
  int32_t id, timeoutMs;
};
std::vector<CalSent> gCalSent;
std::deque<std::array<uint8_t, 8>> gCalReplies;

uint8_t CalSend(BusMessageRecord m) {
  CalSent s{};
  std::memcpy(s.data.data(), m.Data, 8);
  s.id = m.TransmitId;
  s.timeoutMs = m.TimeoutMs;
  gCalSent.push_back(s);
  return 1;
}
uint8_t CalRead(BusMessageRecord* m, int32_t timeout) {
  if (gCalReplies.empty()) {
    win::Sleep(static_cast<win::DWORD>(timeout));
    return 0;
  }
  std::memcpy(m->Data, gCalReplies.front().data(), 8);
  gCalReplies.pop_front();
  m->Length = 8;
  return 1;
}
void CalText(StatusTextCallback) {}
uint8_t CalReceive(ReceiveCallback) { return 1; }
void CalRecords(ModuleRecordsCallback) {}
void CalReflash(ReflashStatusCallback) {}

struct CalibrationBinding : testing::Test {
  void SetUp() override {
    gCalSent.clear();
    gCalReplies.clear();
    imports.Sevrik.SendSimpleMessageToCANChannel = CalSend;
    imports.Sevrik.ReadSimpleMessageFromCANChannel = CalRead;
    imports.Halcomb.SendNewInterfaceMessage = CalText;
    imports.Halcomb.SendCallBackToQuenby = CalReceive;
    imports.Lintorn.DllRcvCallBack = CalRecords;
    imports.Ambrett.ReflashStatusCallBack = CalReflash;
    form = std::make_unique<TfrmMain>(nullptr);
    form->CreateInterfaceManager(imports, "/nonexistent");
    form->ecbNodeID->SetText("5");
    form->StatusLogEnabled = true;
    form->CalibrationManager = std::make_unique<mainmgr::TCalibrationManager>();
    form->ConvTableManager = std::make_unique<mainmgr::TConvTableManager>(TFolders{});
    form->BindCalibrationManagers();
  }
  ProgramImports imports;
  std::unique_ptr<TfrmMain> form;
};

TEST_F(CalibrationBinding, RunFramesGoThroughTheWindowsWrappers) {
  ASSERT_TRUE(form->CalibrationLink && form->CalibrationSession);
  auto* grid = form->Find<vcl::TStringGrid>("asgCalTable");
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->Cells(0, 0), " Channel");
  EXPECT_EQ(grid->Cells(1, 0), " Nominal 1");
  EXPECT_EQ(grid->RowHeights(16 + 1), 0);
  EXPECT_EQ(grid->RowHeights(85 + 1), 0);
  TCalRunLink& link = *form->CalibrationLink;
  TCalFrame reply{};
  gCalReplies.push_back({240, 0, 6, 3, 0x20, 0, 0, 0});
  ASSERT_TRUE(link.Command({240, 6, 5, 2}, 500, reply));
  EXPECT_EQ(reply[3], 3);
  EXPECT_EQ(reply[4], 0x20);
  ASSERT_EQ(gCalSent.size(), 1u);
  EXPECT_EQ(gCalSent[0].id, 0x7E5);
  EXPECT_EQ(gCalSent[0].timeoutMs, 500);
  // The start goes with 50 ms, the flash with the default wait; a missing reply is no reply.
  EXPECT_FALSE(link.Command({240, 1, 5}, 50, reply));
  EXPECT_EQ(gCalSent.back().timeoutMs, 50);
  gCalReplies.push_back({240, 0, 2, 0, 0, 0, 0, 0});
  EXPECT_TRUE(link.Command({240, 2, 5}, 2000, reply));
  EXPECT_EQ(gCalSent.back().timeoutMs, 2000);
  // Point data on 0x2F3, then the command identifiers again.
  link.PointData({3, 1, 2, 3, 4, 5, 6, 0});
  EXPECT_EQ(gCalSent.back().id, 0x2F3);
  EXPECT_EQ(gCalSent.back().data, (std::array<uint8_t, 8>{3, 1, 2, 3, 4, 5, 6, 0}));
  EXPECT_EQ(form->Exchange.TransmitId, 0x7E5);
  link.Status("Load Calibration", "Calibration table was loaded.", 5);
  EXPECT_EQ(form->asgStatusMessages->Cells(3, form->StatusLineCount()),
            "Calibration table was loaded.");
}

TEST_F(CalibrationBinding, TracedFramesReachTheManagers) {
  form->CalibrationMode = true;
  TraceFrameRecord f{};
  f.Id = 992 + 2;  // ADC2's calibration samples
  f.Length = 8;
  f.Data[1] = 0x10;
  f.Data[4] = 0x40;
  for (int i = 0; i < kCalSamplesPerWindow; ++i) form->FeedTraceFrame(f);
  TOneCalibartionData d;
  form->CalibrationManager->GetChannelData(2, d);
  EXPECT_TRUE(d.SampleReady);
  EXPECT_EQ(d.AverageCode, 0x40);
  // Out of calibration mode the measurement frames go to the conversion tables.
  form->CalibrationMode = false;
  form->MeasurementRunning = true;
  mainmgr::TConvTableManager& conv = *form->ConvTableManager;
  conv.SetChannelInfo(8, 0x281, 0, 0);  // TC0
  conv.SetCurrentChannel(8);
  TraceFrameRecord m{};
  m.Id = 0x281;
  m.Length = 8;
  m.Data[0] = 0x40;
  m.Data[1] = 0x06;
  form->FeedTraceFrame(m);
  EXPECT_DOUBLE_EQ(conv.Measured, 100);
}

TEST_F(CalibrationBinding, StoredNominalsTakeEffectAtStart) {
  const std::string ini = orvtest::MakeTempDir("calnominals") + "/ini/";
  vcl::ForceDirectories(ini);
  {
    vcl::TMemIniFile f(ini + "nominal.ini");
    f.WriteInteger("ADC0", "VAL", -35);
    f.WriteInteger("ADC0", "USE", 1);
    f.UpdateFile();
  }
  form->Folders.IniFolder = ini;
  form->BindCalibrationManagers();
  EXPECT_EQ(form->CalibrationManager->GetNominalValue(skADC, 0, false), -35);
  EXPECT_EQ(form->CalibrationManager->GetColumnNominal(0, 0), -35);
}

// A control of the form's design that the page handlers bind by name.
template <typename T>
T* Designed(TfrmMain& Form, const std::string& Name) {
  if (Form.Loading()) Form.EndLoading();  // user actions fire on a loaded form only
  auto* c = Form.Find<T>(Name);
  EXPECT_TRUE(c) << Name;
  return c;
}

// A control the design lacks, added for the test.
template <typename T>
T* Added(TfrmMain& Form, const std::string& Name, vcl::TWinControl* Parent) {
  if (Form.Loading()) Form.EndLoading();
  auto* c = new T(&Form);
  c->SetName(Name);
  c->SetParent(Parent);
  return c;
}

TEST_F(CalibrationBinding, GridClickChecksTheChannelAndSelectsTheNominal) {
  auto* combo = Designed<vcl::TComboBox>(*form, "acbCalPoint");
  ASSERT_TRUE(combo);
  form->BindCalibrationPage();
  auto* grid = form->Find<packs::TAdvStringGrid>("asgCalTable");
  ASSERT_TRUE(grid);
  auto* tc0 = form->FindCalChannelRadio(9);
  ASSERT_TRUE(tc0);
  // Row 9: thermocouple 0's radio button, the thermocouple list in the combo, the cell's nominal.
  grid->UserClickCell(2, 9);
  EXPECT_TRUE(tc0->Checked());
  EXPECT_EQ(form->CalibrationSession->Slot(), 8);
  ASSERT_EQ(combo->Items().Count(), form->CalibrationManager->GetNominalCount(8));
  ASSERT_GE(combo->ItemIndex(), 0);
  EXPECT_EQ(vcl::Trim(combo->Text()), vcl::Trim(grid->Cells(2, 9)));
  EXPECT_EQ(form->CalibrationManager->SelectedColumn(), 1);
  // Thermocouple channels show the tolerances in degrees; choosing a nominal fills the cell.
  EXPECT_EQ(form->CalTolerance->Mode(), 1);
  combo->UserSelect(0);
  EXPECT_EQ(vcl::Trim(grid->Cells(2, 9)),
            vcl::Trim(form->CalibrationManager->GetNominalText(8, 0, false)));
  // ADC2's row: the voltage list and millivolts.
  grid->UserClickCell(1, 3);
  EXPECT_TRUE(form->FindCalChannelRadio(3)->Checked());
  EXPECT_FALSE(tc0->Checked());
  EXPECT_EQ(combo->Items().Count(), form->CalibrationManager->GetNominalCount(2));
  EXPECT_EQ(form->CalTolerance->Mode(), 0);
  // A click never leaves the grid scrolled away from its first data column.
  grid->SetLeftCol(3);
  grid->OnMouseUp(grid, vcl::mbLeft, {}, 0, 0);
  EXPECT_EQ(grid->LeftCol(), 2);
  grid->OnMouseUp(grid, vcl::mbLeft, {}, 0, 0);
  grid->OnMouseUp(grid, vcl::mbLeft, {}, 0, 0);
  EXPECT_EQ(grid->LeftCol(), 1);
}

TEST_F(CalibrationBinding, ToleranceButtonsReachTheManager) {
  auto* green = Designed<packs::TAdvEdit>(*form, "aeToleranceGreen");
  auto* orange = Designed<packs::TAdvEdit>(*form, "aeToleranceOrange");
  ASSERT_TRUE(green && orange);
  for (const char* b : {"agbToleranceDefault", "agbToleranceGreenUp", "agbToleranceGreenDown",
                        "agbToleranceOrangeUp", "agbToleranceOrangeDown"})
    ASSERT_TRUE(Designed<vcl::TButton>(*form, b));
  form->BindCalibrationPage();
  EXPECT_EQ(green->Suffix, " mV");
  EXPECT_DOUBLE_EQ(green->FloatValue(), 10);
  form->Find<vcl::TButton>("agbToleranceGreenUp")->Click();
  EXPECT_DOUBLE_EQ(green->FloatValue(), 15);
  EXPECT_DOUBLE_EQ(form->CalibrationManager->ToleranceADCLow(), 15);
  form->Find<vcl::TButton>("agbToleranceOrangeUp")->Click();
  EXPECT_DOUBLE_EQ(orange->FloatValue(), 25);
  // A typed value is stored on leaving the edit.
  orange->SetFloatValue(40);
  orange->OnExit(orange);
  EXPECT_DOUBLE_EQ(form->CalibrationManager->ToleranceADCMed(), 40);
  form->SetToleranceMode(1);
  EXPECT_EQ(green->Suffix, " C");
  EXPECT_EQ(green->Precision(), 1);
  form->Find<vcl::TButton>("agbToleranceDefault")->Click();
  EXPECT_DOUBLE_EQ(green->FloatValue(), 0.5);
  EXPECT_DOUBLE_EQ(orange->FloatValue(), 2.5);
  EXPECT_DOUBLE_EQ(form->CalibrationManager->ToleranceADCMed(), 20);
}

TEST_F(CalibrationBinding, SettingsButtonOpensTheReportSettings) {
  vcl::ClearModalScripts();
  const std::string ini = orvtest::MakeTempDir("calsettings") + "/ini/";
  vcl::ForceDirectories(ini);
  form->Folders.IniFolder = ini;
  auto* settings = Designed<vcl::TButton>(*form, "agbReportProp");
  ASSERT_TRUE(settings);
  form->BindCalibrationPage();
  // Cancel writes nothing.
  vcl::ScriptModalForm(
      [](vcl::TCustomForm& f) { dynamic_cast<TfrmReportProp&>(f).FormClose(vcl::mrCancel); },
      "frmReportProp");
  settings->Click();
  EXPECT_EQ(vcl::PendingModalScripts(), 0u);
  EXPECT_FALSE(vcl::FileExists(ini + "nominal.ini"));
  // OK writes both files; the new first voltage nominal reaches the grid's captions.
  vcl::ScriptModalForm(
      [](vcl::TCustomForm& f) {
        auto& r = dynamic_cast<TfrmReportProp&>(f);
        r.aeUser->SetText("Bench 4");
        r.FormClose(vcl::mrOk);
      },
      "frmReportProp");
  settings->Click();
  EXPECT_TRUE(vcl::FileExists(ini + "nominal.ini"));
  vcl::TMemIniFile reports(ini + "reports.ini");
  EXPECT_EQ(reports.ReadString("GENERAL", "USER", ""), "Bench 4");
  // The old default user name is shown as the current one.
  reports.WriteString("GENERAL", "USER", "Corvane Colwen48");
  reports.UpdateFile();
  std::string shown;
  vcl::ScriptModalForm(
      [&shown](vcl::TCustomForm& f) {
        auto& r = dynamic_cast<TfrmReportProp&>(f);
        shown = r.aeUser->Text();
        r.FormClose(vcl::mrCancel);
      },
      "frmReportProp");
  settings->Click();
  EXPECT_EQ(shown, "Orvath Pentrel Cal");
}

TEST_F(CalibrationBinding, ClearCalibrationButtonAsksBeforeClearing) {
  auto* clear = Designed<vcl::TButton>(*form, "agbClearCal");
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->Caption(), " Clear calibration");
  form->BindCalibrationPage();
  win::ScriptMessageBoxAnswer(win::IDNO, "Do you want to clear all calibration points from ");
  clear->Click();
  EXPECT_TRUE(gCalSent.empty());
  win::ScriptMessageBoxAnswer(win::IDYES, "Do you want to clear all calibration points from ");
  clear->Click();
  ASSERT_FALSE(gCalSent.empty());
  EXPECT_EQ((std::array<uint8_t, 3>{gCalSent.back().data[0], gCalSent.back().data[1],
                                    gCalSent.back().data[2]}),
            (std::array<uint8_t, 3>{240, 2, 5}));
  // Nothing answered here: no success is claimed.
  EXPECT_EQ(form->asgStatusMessages->Cells(3, form->StatusLineCount()),
            "Calibration table was not written to flash.");
}

TEST_F(CalibrationBinding, PageEntryInquiresWhatTheCalibrationNeeds) {
  auto sent = [] {
    std::vector<std::array<uint8_t, 4>> v;
    for (const CalSent& s : gCalSent) v.push_back({s.data[0], s.data[1], s.data[2], s.data[3]});
    return v;
  };
  using F = std::vector<std::array<uint8_t, 4>>;
  // 48-channel module: parameter 8 of channel 8 (thermocouple type) and of ADC 0-3 (ranges).
  form->ProductType = 7;
  form->InquireCalibrationSettings();
  EXPECT_EQ(sent(),
            (F{{179, 5, 8, 8}, {179, 5, 0, 8}, {179, 5, 1, 8}, {179, 5, 2, 8}, {179, 5, 3, 8}}));
  // Thermocouple modules: channel 8's thermocouple type.
  for (uint8_t type : {9, 10, 11}) {
    gCalSent.clear();
    form->ProductType = type;
    form->InquireCalibrationSettings();
    EXPECT_EQ(sent(), (F{{179, 5, 8, 8}})) << int(type);
  }
  // Other products ask nothing.
  gCalSent.clear();
  form->ProductType = 4;
  form->InquireCalibrationSettings();
  EXPECT_TRUE(gCalSent.empty());
  // The base module with the RTD board: thermocouple type, then each board channel's sensor
  // type, shown in its combo and checked by the read-back; a refused inquiry keeps the combo.
  std::vector<vcl::TComboBox*> types;
  for (int n = 0; n < 4; ++n) {
    auto* c = Designed<vcl::TComboBox>(*form, "ecbRTD_Type_" + std::to_string(n));
    ASSERT_TRUE(c);
    ASSERT_EQ(c->Items().Count(), 2);  // Pt 100, Pt 1000
    c->SetItemIndex(n == 1 ? 1 : 0);
    types.push_back(c);
  }
  gCalSent.clear();
  form->eeProductCode->SetText("504E544C");  // the replies' handling detects the product again
  form->ProductType = 3;
  form->AdditionalBoard = 1;
  gCalReplies.push_back({247, 0, 1, 0, 0, 0, 0, 0});
  gCalReplies.push_back({183, 0, 1, 8, 2, 0, 0, 0});
  gCalReplies.push_back({183, 255, 2, 8, 1, 0, 0, 0});  // refused: the combo keeps Pt 1000
  gCalReplies.push_back({183, 0, 3, 8, 9, 0, 0, 0});    // beyond the list: the first item
  gCalReplies.push_back({183, 0, 4, 8, 2, 0, 0, 0});
  form->InquireCalibrationSettings();
  EXPECT_EQ(sent(),
            (F{{247, 5, 0, 0}, {183, 5, 1, 8}, {183, 5, 2, 8}, {183, 5, 3, 8}, {183, 5, 4, 8}}));
  EXPECT_EQ(types[0]->ItemIndex(), 1);
  EXPECT_EQ(types[1]->ItemIndex(), 1);
  EXPECT_EQ(types[2]->ItemIndex(), 0);
  EXPECT_EQ(types[3]->ItemIndex(), 1);
  EXPECT_EQ(form->CalibrationLink->SelectedRtdType(86), 1);
  EXPECT_EQ(form->CalibrationLink->SelectedRtdType(88), 0);
  EXPECT_EQ(form->CalibrationLink->SelectedRtdType(8), -1);
  // The test module with the board asks the same; without the board the ADC ranges instead.
  gCalSent.clear();
  form->eeProductCode->SetText("54455354");
  form->ProductType = 2;
  gCalReplies.push_back({247, 0, 1, 0, 0, 0, 0, 0});
  gCalReplies.push_back({183, 0, 1, 8, 1, 0, 0, 0});
  form->InquireCalibrationSettings();
  EXPECT_EQ(sent(),
            (F{{247, 5, 0, 0}, {183, 5, 1, 8}, {183, 5, 2, 8}, {183, 5, 3, 8}, {183, 5, 4, 8}}));
  EXPECT_EQ(types[0]->ItemIndex(), 0);
  gCalSent.clear();
  form->AdditionalBoard = 0;
  form->InquireCalibrationSettings();
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1][0], 243);
}

TEST_F(CalibrationBinding, PointRunOnTheTimerEndsByItselfAndFreesThePage) {
  auto* start = Designed<vcl::TButton>(*form, "epbStartCal");
  ASSERT_TRUE(start);
  form->BindCalibrationManagers();  // bound twice: the timer still shows one window a tick
  auto* grid = form->Find<packs::TAdvStringGrid>("asgCalTable");
  grid->UserClickCell(1, 1);  // ADC0, column 1 (-12 V)
  TCalibrationSession& session = *form->CalibrationSession;
  session.CalibrationMode = true;
  form->CalibrationMode = true;
  // Away from the nominal (0 V at the -12 V point) Start turns red; the units show millivolts.
  auto* units = Designed<vcl::TLabel>(*form, "lCalUnits");
  ASSERT_TRUE(units);
  auto* sample0 =
      Added<vcl::TEdit>(*form, "eCalSample0", form->Find<vcl::TWinControl>("egbAnalogInputs"));
  sample0->SetTag(0);
  TraceFrameRecord zero{};
  zero.Id = 992;
  zero.Length = 8;
  zero.Data[3] = 0x80;  // raw sample 0x800000
  for (int i = 0; i < kCalSamplesPerWindow; ++i) form->FeedTraceFrame(zero);
  form->tmrSafetyDelay->OnTimer()(form->tmrSafetyDelay);
  EXPECT_EQ(start->Color(), vcl::clRed);
  EXPECT_EQ(units->Caption(), form->CalibrationManager->GetUnitsText(0, true));
  EXPECT_EQ(sample0->Text(), std::to_string(0x800000));
  // The page's value edits show the window; away from the nominal the value and its bar are red.
  auto* samples = Designed<vcl::TEdit>(*form, "aeCalSamples");
  auto* measured = Designed<vcl::TEdit>(*form, "aeCalMeasured");
  auto* noiseBar = Designed<packs::TAdvProgressBar>(*form, "pbCalNoise");
  ASSERT_TRUE(samples && measured && noiseBar);
  EXPECT_EQ(samples->Text(), std::to_string(0x800000));
  EXPECT_EQ(measured->Text(), "0.0");
  EXPECT_EQ(measured->Font().Color(), vcl::clRed);
  EXPECT_EQ(measured->Hint, "Voltage without calibration");
  EXPECT_EQ(form->Find<vcl::TLabel>("lCalMeasured")->Caption(), "Raw Voltage");
  EXPECT_EQ(noiseBar->Level0Color, vcl::clRed);
  session.GoToNextChannelChecked = true;
  session.NearNominal = true;
  start->Click();
  EXPECT_TRUE(form->CalibrationRunning);
  EXPECT_EQ(start->Caption(), "Stop");
  EXPECT_FALSE(grid->Enabled());
  auto* clear = Designed<vcl::TControl>(*form, "agbClearCal");  // through its action
  ASSERT_TRUE(clear);
  EXPECT_FALSE(clear->Enabled());
  EXPECT_EQ(form->tmrSafetyDelay->Interval(), 1000u);
  EXPECT_TRUE(form->tmrSafetyDelay->Enabled());
  // Ten quiet windows of ADC0 at -12 V, one per timer tick; the tenth stores the point.
  const int32_t code = 0x3FFFF ^ 12000;  // -12000 mV as the module codes it
  TraceFrameRecord f{};
  f.Id = 992;
  f.Length = 8;
  f.Data[4] = code & 0xFF;
  f.Data[5] = (code >> 8) & 0xFF;
  f.Data[6] = (code >> 16) & 0xFF;
  int ticks = 0;
  for (; ticks < 2 * TCalibrationSession::kPointWindows && form->CalibrationRunning; ++ticks) {
    for (int i = 0; i < kCalSamplesPerWindow; ++i) form->FeedTraceFrame(f);
    form->tmrSafetyDelay->OnTimer()(form->tmrSafetyDelay);
    if (form->CalibrationRunning) EXPECT_EQ(form->CalibrationSession->SampleWindowCount, ticks + 1);
  }
  EXPECT_EQ(ticks, TCalibrationSession::kPointWindows);
  EXPECT_FALSE(form->CalibrationRunning);
  EXPECT_EQ(start->Caption(), "Start");
  EXPECT_TRUE(grid->Enabled());
  EXPECT_TRUE(clear->Enabled());
  // The quiet windows at the nominal: the value in black, the bar green at grade 1.
  EXPECT_EQ(measured->Text(), "-12000.0");
  EXPECT_EQ(measured->Font().Color(), vcl::clBlack);
  EXPECT_EQ(noiseBar->Position(), 1);
  EXPECT_EQ(noiseBar->Level0Color, vcl::clGreen);
  EXPECT_EQ(form->CalibrationManager->GetValidPointCount(0), 1);
  EXPECT_TRUE(session.TableChanged);
  // "Go to next channel" moved on to ADC1: its radio button is the checked one.
  EXPECT_EQ(session.Slot(), 1);
  EXPECT_TRUE(form->FindCalChannelRadio(2)->Checked());
  EXPECT_FALSE(form->FindCalChannelRadio(1)->Checked());
}

TEST_F(CalibrationBinding, EnteringThePageStartsCalibrationMode) {
  form->ProductType = 4;  // nothing to inquire first
  gCalReplies.push_back({240, 0, 1, 0, 0, 0, 0, 0});
  ASSERT_TRUE(form->EnterCalibrationPage());
  ASSERT_FALSE(gCalSent.empty());
  const CalSent& last = gCalSent.back();
  EXPECT_EQ((std::array<uint8_t, 3>{last.data[0], last.data[1], last.data[2]}),
            (std::array<uint8_t, 3>{240, 1, 5}));
  EXPECT_EQ(last.timeoutMs, 50);
  EXPECT_TRUE(form->CalibrationMode);
  EXPECT_TRUE(form->CalibrationSession->CalibrationMode);
  EXPECT_EQ(form->tmrSafetyDelay->Interval(), 1000u);
  // Leaving: exit calibration goes out without a wait; the mode is off.
  gCalSent.clear();
  ASSERT_TRUE(form->SetCalibrationMode(false));
  EXPECT_FALSE(form->CalibrationMode);
  bool exitSent = false;
  for (const CalSent& c : gCalSent)
    exitSent |= c.data[0] == 240 && c.data[1] == 0 && c.data[2] == 5;
  EXPECT_TRUE(exitSent);
}

}  // namespace

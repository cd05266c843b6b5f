// The calibration report against hand-written reports, its numbering and due date, the save
// prompt, and the report settings form with its two INI files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "calibration/CalibrationReport.h"
#include "calibration/ReportPropForm.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"
#include "win/hooks.h"
#include "win/shell.h"

namespace {

// Binary mode keeps the report's \r\n pairs as they are on disk, on Windows too. A file that
// cannot be opened yields an empty string rather than an error, so a missing golden file shows up
// as a text mismatch.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The last line gets its \r\n too, so a golden file has to end with a line break to match. An
// empty list gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

std::string Golden(const std::string& name) {
  return ReadAll(orvtest::SourceDir() + "/tests/app/calibration/data/" + name);
}

TOneCalPoint Point(int column, double value, double noise, uint8_t grade, bool stored = false) {
  TOneCalPoint p;
  p.Column = column;
  p.Value = value;
  p.Noise = noise;
  p.Grade = grade;
  p.StoredInModule = stored;
  return p;
}

// The 6 in ReportNext is what turns the 31 August 2023 of Context into a due date of 29 February
// 2024 in the prompt test.
TReportSettings LabSettings() {
  TReportSettings s;
  s.User = "Test Lab";
  s.ReportNext = 6;
  s.ReportNumber = 7;
  s.Description = "Bench 2";
  s.Adc = {"Calib-X", "CX-10", "1234"};
  s.Tc = {"Thermo-Y", "TY-2", "88"};
  return s;
}

// The first lambda holds its own copy of slots, since the context outlives this call and the
// parameter does not. Time is fixed at 31-08-2023 14:05:09, which keeps the report text and file
// name independent of the clock.
TReportContext Context(uint8_t type, uint8_t board, std::vector<int> slots) {
  TReportContext c;
  c.SerialNumber = "12345678";
  c.Revision = "4.3";
  c.Firmware = "2.31";
  c.ProductType = type;
  c.AdditionalBoard = board;
  c.Time = vcl::EncodeDate(2023, 8, 31) + vcl::EncodeTime(14, 5, 9, 0);
  c.ChannelExists = [slots](int32_t s) {
    return std::find(slots.begin(), slots.end(), s) != slots.end();
  };
  c.VoltageRangeText = [](int32_t s) {
    return std::string(s == 0 ? "10 V Range (hw)" : "5 v Range");
  };
  c.ThermocoupleTypeText = "K (-200..1200degC)";
  return c;
}

TEST(CalibrationReport, VoltageAndThermocoupleReportAsWrittenByHand) {
  TCalibrationManager m;
  // ADC0: four points in two blocks; 12004.2 mV at 12 V.
  m.SetPoint(0, 2, Point(1, -12001.5, 1.2, 1));
  m.SetPoint(0, 3, Point(2, -9000.25, 0.8, 0));
  m.SetPoint(0, 5, Point(3, 9002.1, 2.5, 2));
  m.SetPoint(0, 6, Point(4, 12004.2, 3, 3));
  m.SetChannelState(0, 1);
  // ADC1: a point read back from the module, not measured again.
  m.SetPoint(1, 6, Point(1, 11998.7, 0.7, 1, true));
  m.SetChannelState(1, 3);
  m.SetPoint(8, 1, Point(1, -49.8, 0.25, 1));
  m.SetPoint(8, 2, Point(2, 0.1, 0.5, 2));
  m.SetChannelState(8, 2);
  const auto lines = BuildCalibrationReport(m, LabSettings(), Context(2, 0, {0, 1, 8}));
  EXPECT_EQ(Joined(lines), Golden("report_voltage_tc.txt"));
}

TEST(CalibrationReport, RtdBoardReportAsWrittenByHand) {
  TCalibrationManager m;
  // A lone point in column 3 with columns 1 and 2 empty, so the report has to cope with a gap at
  // the front.
  m.SetPoint(8, 4, Point(3, 100.2, 0.4, 1));
  m.SetChannelState(8, 4);
  m.SetPoint(86, 2, Point(1, -50.1, 0.3, 1));
  m.SetPoint(86, 3, Point(2, -0.05, 0.2, 0));
  m.SetChannelState(86, 1);
  TReportSettings s;  // defaults but the RTD calibrator
  s.Rtd = {"Ohm-Z", "OZ", "5"};
  TReportContext c = Context(3, 1, {8, 86});
  c.SerialNumber.clear();
  c.Time = vcl::EncodeDate(2024, 1, 5) + vcl::EncodeTime(9, 0, 0, 0);
  EXPECT_EQ(Joined(BuildCalibrationReport(m, s, c)), Golden("report_rtd.txt"));
}

// Gives the test a temp folder and replaces the shell, so opening a finished report is recorded as
// text instead of starting a viewer. The ini and log folders are just named here, not created.
struct ReportFiles : testing::Test {
  void SetUp() override {
    root = orvtest::MakeTempDir("calreport");
    ini = root + "/ini/";
    log = root + "/log/";
    win::SetShellExecuteHook([this](const win::ShellExecuteRequest& r) -> intptr_t {
      opened.push_back(r.operation + " " + r.file);
      // ShellExecute reports success with a value above 32, so 42 counts as opened.
      return 42;
    });
  }
  void TearDown() override {
    // The hook captures this, so it must go before the fixture does; leftover dialog scripts could
    // answer a later test's dialog.
    win::SetShellExecuteHook(nullptr);
    vcl::ClearDialogScripts();
  }
  std::string root, ini, log;
  std::vector<std::string> opened;
};

TEST_F(ReportFiles, PromptNumberDueDateAndCancel) {
  TCalibrationManager m;
  TReportSettings s = LabSettings();
  s.Save(ini);
  TReportSettings::SaveReportNumber(ini, 7);
  TReportContext c = Context(2, 0, {0});
  // Cancel: no file, number unchanged.
  vcl::ScriptDialog([](vcl::TCommonDialog&) { return false; });
  EXPECT_FALSE(WriteCalibrationReport(m, c, ini, log));
  TReportSettings after;
  after.Load(ini);
  EXPECT_EQ(after.ReportNumber, 7);
  EXPECT_TRUE(opened.empty());

  std::string proposed, folder;
  // Acts as the user: notes what was proposed, then joins folder and name itself, which works
  // because InitialDir ends with a slash. Returning true is the OK button.
  vcl::ScriptDialog([&](vcl::TCommonDialog& d) {
    auto& save = static_cast<vcl::TSaveDialog&>(d);
    proposed = save.FileName;
    folder = save.InitialDir;
    EXPECT_EQ(save.Filter, "Text File (*.txt)|*.txt");
    save.FileName = save.InitialDir + save.FileName;
    return true;
  });
  ASSERT_TRUE(WriteCalibrationReport(m, c, ini, log));
  EXPECT_EQ(proposed, "Calibration_Report_SN_12345678_31-08-23.txt");
  EXPECT_EQ(folder, log + "Calibration/");
  const std::string text = ReadAll(folder + proposed);
  EXPECT_NE(text.find("\t\t\tReport number: 7\r\n"), std::string::npos);
  // Six months after 31 August there is no 31st to land on, so the date drops to the last day of
  // February, the 29th in the leap year 2024.
  EXPECT_NE(text.find("Calibration due date: 29-02-2024\r\n"), std::string::npos);
  after.Load(ini);
  // The printed report carries 7 and the stored number moves to 8 afterwards; the cancelled prompt
  // above used up none.
  EXPECT_EQ(after.ReportNumber, 8);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "open " + folder + proposed);
  EXPECT_EQ(CalibrationReportFileName("", c.Time), "Calibration_Report_31-08-23.txt");
}

TEST_F(ReportFiles, MissingFilesGiveDefaultsAndOkWritesThemBack) {
  TReportSettings s;
  s.Load(ini);
  EXPECT_EQ(s.User, "Orvath Tolvane");
  EXPECT_EQ(s.ReportNext, 12);
  EXPECT_EQ(s.ReportNumber, 1);
  {
    vcl::ForceDirectories(ini);
    vcl::TMemIniFile f(ini + "reports.ini");
    f.WriteString("GENERAL", "USER", "Orvath Pentrel Cal");
    // TMemIniFile keeps changes in memory until UpdateFile, so the Load below would miss them
    // without it.
    f.UpdateFile();
  }
  s.Load(ini);
  EXPECT_EQ(s.User, "Orvath Tolvane");
  vcl::DeleteFile(ini + "reports.ini");

  TCalibrationManager m;
  TfrmReportProp form(nullptr, ini);
  form.SetProductType(3);
  form.SetAdditionalSensors(0);
  form.LoadSettings(m);
  // Index i of these arrays is grid row i + 1, row 0 being the header: ADC index 2 is the row 3
  // checked below, which shows "1". Both sets hold four ones, as many as can become columns.
  const std::array<int32_t, 9> adcUses{0, 0, 1, 1, 0, 1, 1, 0, 0},
      tcUses{0, 1, 1, 0, 1, 1, 0, 0, 0};
  EXPECT_EQ(form.Uses()[0], adcUses);
  EXPECT_EQ(form.Uses()[2], adcUses);
  EXPECT_EQ(form.Uses()[1], tcUses);
  EXPECT_EQ(form.Values()[1][0], -100);
  EXPECT_EQ(form.aeUser->Text(), "Orvath Tolvane");
  EXPECT_EQ(form.Grid(0)->Cells(0, 3), "1");
  // Edit ADC index 0 to -35 through the grid and change the user.
  form.asgNominalClickCell(form.Grid(0), 1, 1);
  // The result tells whether a key is accepted: 'x' is refused, a minus is taken as the first
  // character but not after the 3, and the accepted keys add up to -35.
  EXPECT_FALSE(form.asgNominalKeyPress(form.Grid(0), 'x'));
  EXPECT_TRUE(form.asgNominalKeyPress(form.Grid(0), '-'));
  EXPECT_TRUE(form.asgNominalKeyPress(form.Grid(0), '3'));
  EXPECT_FALSE(form.asgNominalKeyPress(form.Grid(0), '-'));
  EXPECT_TRUE(form.asgNominalKeyPress(form.Grid(0), '5'));
  form.aeUser->SetText("Lab 4");
  form.aeName[0]->SetText("Calib-X");
  form.FormClose(vcl::mrOk);
  EXPECT_EQ(form.Values()[0][0], -35);

  TfrmReportProp again(nullptr, ini);
  again.SetProductType(3);
  TCalibrationManager m2;
  again.LoadSettings(m2);
  EXPECT_EQ(again.Values(), form.Values());
  EXPECT_EQ(again.Uses(), form.Uses());
  EXPECT_EQ(again.aeUser->Text(), "Lab 4");
  EXPECT_EQ(again.aeName[0]->Text(), "Calib-X");
  EXPECT_EQ(again.aeReportNext->Text(), "12");
  again.ApplyNominalValues();
  EXPECT_EQ(m2.GetNominalValue(skADC, 0, false), -35);
  // Default restores the original values of the visible kinds.
  again.agbDefaultClick();
  EXPECT_EQ(again.Values()[0][0], -40);
}

TEST_F(ReportFiles, MoreThanFourUsesAreTold) {
  TCalibrationManager m;
  TfrmReportProp form(nullptr, ini);
  form.SetProductType(3);
  form.LoadSettings(m);
  // Rows 7 and 8 are indices 6 and 7; with the default four at 1, 2, 4 and 5 that makes six.
  for (int row : {7, 8}) form.CheckBoxClick(form.Grid(1), row, true);  // six TC uses
  win::ScriptMessageBoxAnswer(vcl::mrOk, "Thermo couples");
  form.FormClose(vcl::mrOk);
  const auto log = vcl::TakeMessageDlgLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(
      log[0].Text,
      "Selected nominal values for Thermo couples are more than calibrated. Will de used first 4.");
  // Only the first four selected values became columns: -50, 0, 100, 200.
  EXPECT_EQ(m.GetColumnNominal(8, 0), -50);
  EXPECT_EQ(m.GetColumnNominal(8, 3), 200);
  // Cancel writes nothing.
  TfrmReportProp other(nullptr, ini + "none/");
  other.LoadSettings(m);
  other.FormClose(vcl::mrCancel);
  EXPECT_FALSE(vcl::FileExists(ini + "none/nominal.ini"));
}

}  // namespace

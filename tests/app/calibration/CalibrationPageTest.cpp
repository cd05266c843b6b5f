// The Calibration page's grid handlers and noise-tolerance controls over the real manager.
#include <gtest/gtest.h>

#include "calibration/CalibrationSession.h"
#include "calibration/CalibrationSessionPage.h"
#include "module/RateCodes.h"
#include "vcl/SysUtils.h"

namespace {

struct QuietLink : TCalRunLink {
  bool Command(const TCalFrame&, int32_t, TCalFrame&) override { return false; }
  void PointData(const TCalFrame&) override {}
  void Status(const std::string&, const std::string&, uint8_t) override {}
  bool ChannelExists(int32_t) override { return true; }
  bool AskYesNo(const std::string&) override { return false; }
};

struct CalPage : testing::Test {
  void SetUp() override {
    session.InitCalibrationTable(&grid);
    session.FillCalibrationGrid();
  }
  TCalibrationManager manager;
  QuietLink link;
  TCalibrationSession session{manager, link, 1};
  vcl::TStringGrid grid{nullptr};
};

TEST_F(CalPage, ClickSelectsTheRowsChannelAndTheCellsNominal) {
  // Row 9 is TC0; column 2 shows the column's choice, found in the thermocouple list.
  std::vector<std::string> tcItems;
  for (int i = 0; i < manager.GetNominalCount(8); ++i)
    tcItems.push_back(manager.GetNominalText(8, i, false));
  const std::string shown = vcl::Trim(grid.Cells(2, 9));
  const int32_t index = session.ClickCell(9, 2, tcItems);
  EXPECT_EQ(session.Slot(), 8);
  ASSERT_GE(index, 0);
  EXPECT_EQ(vcl::Trim(tcItems[index]), shown);
  TOneCalibartionData d;
  manager.GetChannelData(8, d);
  EXPECT_EQ(d.ChosenNominal, index);
  EXPECT_EQ(manager.SelectedColumn(), 1);
  EXPECT_EQ(session.Column(), 2);
  EXPECT_FALSE(session.ClearSourceEnabled);  // TC0 holds no point

  // An empty cell takes the nominal chosen for its column; column 0 counts as column 1.
  grid.SetCells(1, 1, " ");
  const auto adcItems = [&] {
    std::vector<std::string> v;
    for (int i = 0; i < manager.GetNominalCount(0); ++i)
      v.push_back(manager.GetNominalText(0, i, false));
    return v;
  }();
  const int32_t first = session.ClickCell(1, 0, adcItems);
  ASSERT_GE(first, 0);
  EXPECT_EQ(vcl::Trim(adcItems[first]), vcl::Trim(manager.GetNominalText(0, 0, true)));
  EXPECT_EQ(session.SelectedCol, 1);
  // A text the combo does not list selects nothing; the header row does nothing.
  grid.SetCells(3, 1, "+77 V");
  EXPECT_EQ(session.ClickCell(1, 3, adcItems), -1);
  EXPECT_EQ(session.ClickCell(0, 2, adcItems), -1);
  EXPECT_EQ(session.SelectedRow, 1);

  // A stored point offers "Clear channel ".
  TOneCalPoint p;
  p.Column = 1;
  manager.SetPoint(0, 2, p);
  session.ClickCell(1, 1, adcItems);
  EXPECT_TRUE(session.ClearSourceEnabled);
}

TEST_F(CalPage, ChosenNominalGoesIntoTheSelectedCell) {
  const auto items = session.NominalCaptions();
  session.ClickCell(3, 2, items);  // ADC2, column 2
  session.ChooseNominal(8);        // +40 V
  EXPECT_EQ(grid.Cells(2, 3), PadNominalText(manager.GetNominalText(2, 8, false)));
  EXPECT_EQ(vcl::Trim(grid.Cells(2, 3)), "+40 V");
  TOneCalibartionData d;
  manager.GetChannelData(2, d);
  EXPECT_EQ(d.ChosenNominal, 8);
  // An index outside the list changes nothing.
  session.ChooseNominal(42);
  EXPECT_EQ(vcl::Trim(grid.Cells(2, 3)), "+40 V");
}

TEST_F(CalPage, CellColoursFollowGradeAndModule) {
  struct Case {
    uint8_t grade;
    bool inModule;
    vcl::TColor font;
  };
  const Case cases[] = {{0, false, vcl::clGreen},
                        {1, false, vcl::clGreen},
                        {2, false, vcl::RGB(255, 128, 0)},
                        {3, false, vcl::clRed},
                        {3, true, vcl::clGreen}};
  for (const Case& c : cases) {
    TOneCalPoint p;
    p.Column = 2;
    p.Grade = c.grade;
    p.StoredInModule = c.inModule;
    manager.SetPoint(4, 0, p);
    const TCalCellLook look = session.CellLook(2, 5, false);
    EXPECT_EQ(look.Font, c.font) << int(c.grade) << " " << c.inModule;
    EXPECT_TRUE(look.Bold);
  }
  // No point: silver; headers black; the text is padded.
  EXPECT_EQ(session.CellLook(3, 5, false).Font, vcl::clSilver);
  EXPECT_EQ(session.CellLook(0, 5, false).Font, vcl::clBlack);
  EXPECT_EQ(session.CellLook(2, 0, false).Font, vcl::clBlack);
  grid.SetCells(3, 5, "-9 V");
  EXPECT_EQ(session.CellLook(3, 5, false).Text, PadNominalText("-9 V"));
  // The selected cell is framed, except while the module exchange runs.
  session.ClickCell(5, 2, session.NominalCaptions());
  EXPECT_TRUE(session.CellLook(2, 5, false).Framed);
  EXPECT_FALSE(session.CellLook(2, 5, true).Framed);
  EXPECT_FALSE(session.CellLook(3, 5, false).Framed);
}

TEST(CalTolerance, StepButtonsKeepGreenAtMostOrange) {
  TCalibrationManager m;
  TCalToleranceControls t(m);
  int shown = 0;
  t.OnChanged = [&] { ++shown; };
  // Voltage mode: 10 / 20 mV, step 5, no decimals.
  EXPECT_EQ(t.Suffix, " mV");
  EXPECT_EQ(t.Decimals, 0);
  EXPECT_DOUBLE_EQ(t.Green, 10);
  EXPECT_DOUBLE_EQ(t.Orange, 20);
  struct Step {
    void (TCalToleranceControls::*press)();
    double green, orange;
  };
  const Step steps[] = {
      {&TCalToleranceControls::GreenUp, 15, 20},    {&TCalToleranceControls::GreenUp, 20, 20},
      {&TCalToleranceControls::GreenUp, 20, 20},     // would exceed orange
      {&TCalToleranceControls::OrangeDown, 20, 20},  // green would exceed it
      {&TCalToleranceControls::OrangeUp, 20, 25},   {&TCalToleranceControls::OrangeDown, 20, 20},
      {&TCalToleranceControls::GreenDown, 15, 20},  {&TCalToleranceControls::GreenDown, 10, 20},
      {&TCalToleranceControls::GreenDown, 5, 20},   {&TCalToleranceControls::GreenDown, 0, 20},
      {&TCalToleranceControls::GreenDown, 0, 20},  // not below 0
  };
  for (const Step& s : steps) {
    (t.*s.press)();
    EXPECT_DOUBLE_EQ(t.Green, s.green);
    EXPECT_DOUBLE_EQ(t.Orange, s.orange);
    // The manager receives the edit's value even when the step was refused.
    EXPECT_DOUBLE_EQ(m.ToleranceADCLow(), s.green);
    EXPECT_DOUBLE_EQ(m.ToleranceADCMed(), s.orange);
  }
  EXPECT_EQ(shown, 11);
  EXPECT_DOUBLE_EQ(m.ToleranceTCLow(), 0.5);  // the other mode's values untouched
}

TEST(CalTolerance, ThermocoupleStepsAndDefault) {
  TCalibrationManager m;
  TCalToleranceControls t(m);
  t.SetToleranceMode(1);
  EXPECT_EQ(t.Suffix, " C");
  EXPECT_EQ(t.Decimals, 1);
  EXPECT_DOUBLE_EQ(t.Green, 0.5);
  EXPECT_DOUBLE_EQ(t.Orange, 2.5);
  // Twenty steps of 0.1 reach 2.5 exactly and stop there.
  for (int i = 0; i < 25; ++i) t.GreenUp();
  EXPECT_DOUBLE_EQ(t.Green, 2.5);
  EXPECT_DOUBLE_EQ(m.ToleranceTCLow(), 2.5);
  t.OrangeDown();
  EXPECT_DOUBLE_EQ(t.Orange, 2.5);
  t.StoreOrange(7.5);
  EXPECT_DOUBLE_EQ(m.ToleranceTCMed(), 7.5);
  m.SetToleranceADCLow(30);
  t.Default();
  EXPECT_EQ(t.Mode(), 1);
  EXPECT_DOUBLE_EQ(t.Green, 0.5);
  EXPECT_DOUBLE_EQ(t.Orange, 2.5);
  EXPECT_DOUBLE_EQ(m.ToleranceADCLow(), 10);
  EXPECT_DOUBLE_EQ(m.ToleranceADCMed(), 20);
  // Any mode but 1 is the voltage mode.
  t.SetToleranceMode(7);
  EXPECT_EQ(t.Mode(), 0);
  EXPECT_DOUBLE_EQ(t.Step(), 5);
}

}  // namespace

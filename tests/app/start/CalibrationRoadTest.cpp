// The Calibration page against a simulated base module: " Clear calibration" and the table's
// Commit say what the module did not take, and claim success only when it took everything.
#include <algorithm>

#include "CalibrationCodes.h"
#include "MaintenanceRoad.h"
#include "calibration/CalibrationReport.h"
#include "packs/AdvControls.h"
#include "vcl/Dialogs.h"

namespace {

class CalibrationRoad : public MaintenanceRoad {
 protected:
  void SetUp() override {
    Start({BaseModule(0x0A)}, 500);
    RunCountdown();
    form->tmrCheckDevicesTimer(nullptr);
    if (form->Loading()) form->EndLoading();  // user actions fire on a loaded form only
    ASSERT_TRUE(form->SelectPage(form->etsCalibration));
    ASSERT_TRUE(form->CalibrationMode);
    // The report's save prompt: counted, and cancelled.
    previousHandler = vcl::SetUnscriptedDialogHandler([this](vcl::TCommonDialog&) {
      ++reportPrompts;
      return false;
    });
  }
  void TearDown() override {
    vcl::SetUnscriptedDialogHandler(previousHandler);
    MaintenanceRoad::TearDown();
  }
  vcl::TDialogScript previousHandler;
  // A point of the slot as a finished point run stores it.
  void Store(int slot, int nominal, int column, int64_t measuredCount) {
    TCalibrationManager& m = *form->CalibrationManager;
    m.SetNominalIndex(slot, m.FindNominalIndex(slot, nominal));
    m.SetPointColumn(column);
    const uint32_t code = slot < 8 ? calcode::EncodeVoltageCode(measuredCount)
                                   : calcode::EncodeTemperatureCode(measuredCount);
    uint8_t n0, n1, n2;
    m.SetCalibrationPoint(slot, uint8_t(code), uint8_t(code >> 8), uint8_t(code >> 16), n0, n1, n2);
  }
  int reportPrompts = 0;
};

TEST_F(CalibrationRoad, ClearNamesWhatWasNotClearedAndClaimsNothingElse) {
  struct Case {
    const char* what;
    bool powerCycled;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"a silent channel", false, {"The calibration points of channels 'ADC2' were not cleared."}},
      // Out of calibration mode the module refuses the flash write.
      {"a module out of calibration mode", true, {"Calibration table was not written to flash."}},
  };
  auto* clear = form->Find<packs::TAdvGlowButton>("agbClearCal");
  ASSERT_TRUE(clear);
  module().Calibration().SetSilentChannel(2, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.powerCycled) {
      module().Calibration().SetSilentChannel(2, false);
      module().Calibration().PowerCycle();
    }
    form->ClearStatusGrid();
    win::ScriptMessageBoxAnswer(win::IDYES, "Do you want to clear all calibration points from ");
    clear->Click();
    for (const std::string& e : c.errors) EXPECT_GT(FindLine(e, kStatusError), 0) << e;
    EXPECT_EQ(FindLine("Calibration table was cleared.", kStatusInfo), 0);
  }
  // A module that takes it all: the one line that says so.
  ASSERT_TRUE(form->SelectPage(form->etsAnalog));
  ASSERT_TRUE(form->SelectPage(form->etsCalibration));
  form->ClearStatusGrid();
  win::ScriptMessageBoxAnswer(win::IDYES, "Do you want to clear all calibration points from ");
  clear->Click();
  EXPECT_GT(FindLine("Calibration table was cleared.", kStatusInfo), 0);
  for (int row = 1; row <= form->StatusLineCount(); ++row)
    EXPECT_NE(form->asgStatusMessages->GetImageIdx(0, row), StatusKindIcon(kStatusError))
        << form->asgStatusMessages->Cells(3, row);
}

// TC3's second point is not taken (the module keeps counting one): no success line and no
// report prompt, and TC3 stays out of tolerance through the read-back that follows.
TEST_F(CalibrationRoad, FailedPointWriteIsNoSuccessAndStaysOutOfTolerance) {
  for (int column = 1; column <= 4; ++column)
    Store(0, std::array{-12, -9, 9, 12}[column - 1], column, 1000 * column);
  Store(11, -50, 1, -3200);
  Store(11, 100, 2, 6400);
  module().Calibration().SetStaleCount(11, 1);
  form->ClearStatusGrid();
  form->epbCommitClick(nullptr);
  EXPECT_GT(FindLine("Cannot set point 2 for channel TC3.", kStatusError), 0);
  EXPECT_EQ(FindLine("Calibration table was saved.", kStatusDone), 0);
  EXPECT_EQ(reportPrompts, 0) << "no report after a failed point";
  TOneCalibartionData d;
  form->CalibrationManager->GetChannelData(11, d);
  EXPECT_EQ(d.State, 2);
  // The report made afterwards grades TC3 as it was measured.
  TReportContext context;
  context.ProductType = form->ProductType;
  context.ChannelExists = [this](int32_t Slot) { return form->IsChannelSupported(Slot); };
  const std::vector<std::string> report =
      BuildCalibrationReport(*form->CalibrationManager, TReportSettings{}, context);
  // The verdict table comes last.
  const auto tc3 = std::find_if(report.rbegin(), report.rend(),
                                [](const std::string& l) { return l.rfind("TC3 ", 0) == 0; });
  ASSERT_NE(tc3, report.rend());
  EXPECT_NE(tc3->find("Fail (tolerance)"), std::string::npos) << *tc3;
}

}  // namespace

namespace {

// Closing the window on the Calibration page in calibration mode ends calibration on the module:
// the save question when points changed, then 240/0 and the switch to operation.
TEST_F(CalibrationRoad, ClosingInCalibrationModeAsksAndEndsItOnTheModule) {
  ASSERT_TRUE(module().Calibration().Active());
  form->CalibrationSession->TableChanged = true;
  Requests();
  win::ScriptMessageBoxAnswer(win::IDNO, "Do you want to save calibration points to");
  EXPECT_TRUE(form->CloseQuery());
  EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u) << "the save question was asked";
  const std::vector<sim::ModuleFrame> sent = Requests();
  const auto end =
      std::find_if(sent.begin(), sent.end(), [](auto& r) { return r[0] == 240 && r[1] == 0; });
  ASSERT_NE(end, sent.end());
  EXPECT_NE(std::find_if(end, sent.end(), [](auto& r) { return r[0] == 4 && r[1] == 0; }),
            sent.end())
      << "the module back to operation";
  EXPECT_FALSE(module().Calibration().Active());
  EXPECT_FALSE(form->CalibrationMode);
}

}  // namespace

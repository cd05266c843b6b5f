// The statistic and the histogram of a log's live PIN channels on the Measurement page: the
// simulated module's readings run through the real driver into the log's live channels, and the
// log's right panel-control bar shows their statistic (off while the log is on line) and the
// selected channel's histogram. The figures are checked against the records read back from the
// channel's PIN file. Every wait runs on the virtual clock.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "MaintenanceRoad.h"
#include "mainwindow/measurement/LiveScope.h"
#include "packs/AdvGrid.h"
#include "vcl/Dialogs.h"
#include "viewer/formats/OrvathPIN.h"
#include "viewer/scope/CFormDVHistograms.h"
#include "viewer/scope/CFormDVStatistic.h"
#include "viewer/scope/ScopePinSet.h"
#include "viewer/scope/dvFrameScope.h"

namespace {

class LivePinAnalysisRoad : public MaintenanceRoad {
 protected:
  // A log on the Measurement page that recorded every channel, ADC0 reading Low for half a
  // second and High for another, shown as a user sees it.
  void RecordTwoLevels(uint16_t Low, uint16_t High) {
    Start({BaseModule(0x00012345)}, 500);
    RunCountdown();
    live = AttachLiveMeasurement(*form);
    form->SetBounds(0, 0, 1280, 1024);
    form->Show();
    form->apcMain->SetActivePage(form->etsMeasurement);
    form->PageCode = kPageMeasurement;
    live->SetMeasurementMode(true);
    live->FitScopeToolbar(true);
    module().SetChannelReading(0x181, 0, Low);
    live->actAllAddExecute();
    ASSERT_TRUE(live->IsLiveDisplayOn());
    PumpFor(500);
    module().SetChannelReading(0x181, 0, High);
    PumpFor(500);
  }
  void TearDown() override {
    live.reset();
    MaintenanceRoad::TearDown();
  }
  TdvFrameScope& Scope() { return *live->Current()->Scope; }
  vcl::TButton& PanelButton(const char* Action) {
    vcl::TButton* b = Scope().ButtonOf(*Scope().panelControlRight, Action);
    EXPECT_NE(b, nullptr) << Action;
    EXPECT_TRUE(b->Visible() && b->Enabled()) << Action;
    return *b;
  }
  // The values recorded in ADC0's live PIN file, read back through the log's PIN set.
  std::vector<double> RecordedAdc0(TPinChannel*& Channel) {
    std::vector<double> values;
    TPentrelSignal* adc0 = live->GetScopeManager()->FindSignal(0);
    auto* pins = dynamic_cast<TScopePinSet*>(Scope().PinSet());
    if (adc0 == nullptr || pins == nullptr) return values;
    Channel = nullptr;
    for (int i = 0; i < pins->Count(); ++i)
      if (pins->Channel(i)->LiveSource == adc0->LiveChannel()) Channel = pins->Channel(i);
    if (Channel == nullptr) return values;
    Channel->BeginRead();
    for (double t = 0; Channel->ReadNextRecord(t);) values.push_back(Channel->RecordValue());
    return values;
  }
  std::shared_ptr<TLiveMeasurement> live;
};

int ColumnOf(const packs::TAdvColumnGrid& G, const std::string& Header) {
  for (int c = 0; c < G.ColCount(); ++c)
    if (G.Cells(c, 0) == Header) return c;
  return -1;
}

double Cell(const packs::TAdvColumnGrid& G, const std::string& Header, int Row) {
  const int c = ColumnOf(G, Header);
  return c < 0 ? std::nan("") : std::stod(G.Cells(c, Row));
}

// On line the statistic button is off; off line it shows the live channels' statistic, ADC0's
// row agreeing with the records of its PIN file.
TEST_F(LivePinAnalysisRoad, StatisticOfTheLiveChannelsOffLine) {
  RecordTwoLevels(1000, 3000);
  ASSERT_FALSE(HasFatalFailure());
  vcl::TButton* button = Scope().ButtonOf(*Scope().panelControlRight, "actStatistic");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->Visible());
  EXPECT_FALSE(button->Enabled()) << "no statistic of a log on line";

  live->ScopeOnlineExecute();
  ASSERT_FALSE(live->IsLiveDisplayOn());
  TPinChannel* channel = nullptr;
  const std::vector<double> values = RecordedAdc0(channel);
  ASSERT_GE(values.size(), 8u);
  const double factor = form->ConvTableManager->GetChannelFactor(0);
  ASSERT_NEAR(*std::min_element(values.begin(), values.end()), 1000 * factor, 1e-9);
  ASSERT_NEAR(*std::max_element(values.begin(), values.end()), 3000 * factor, 1e-9);
  double sum = 0, squares = 0;
  for (double v : values) {
    sum += v;
    squares += v * v;
  }
  const double n = static_cast<double>(values.size()), mean = sum / n;
  const double deviation = std::sqrt(std::max(0.0, squares / n - mean * mean));

  vcl::TakeMessageDlgLog();
  vcl::user::Click(PanelButton("actStatistic"));
  EXPECT_TRUE(vcl::TakeMessageDlgLog().empty());
  EXPECT_TRUE(Scope().Action("actStatistic")->Checked());
  EXPECT_TRUE(Scope().pnlStatistic->Visible());
  ASSERT_NE(Scope().Statistic(), nullptr);
  const packs::TAdvColumnGrid& g = *Scope().Statistic()->gridStatistic;
  ASSERT_EQ(g.ColCount(), 14);
  int row = -1;
  for (int r = 1; r < g.RowCount(); ++r)
    if (g.Cells(ColumnOf(g, "Name"), r) == "ADC0") row = r;
  ASSERT_GT(row, 0);
  EXPECT_EQ(g.Cells(ColumnOf(g, "Samples"), row), std::to_string(values.size()));
  // Values as shown, to six decimals.
  EXPECT_NEAR(Cell(g, "Lowest value", row), 1000 * factor, 5e-7);
  EXPECT_NEAR(Cell(g, "Highest value", row), 3000 * factor, 5e-7);
  EXPECT_NEAR(Cell(g, "Average value", row), mean, 5e-7);
  // The channel keeps its sum of squares to two decimals.
  const double rms = std::sqrt(squares / n);
  EXPECT_NEAR(Cell(g, "RMS", row), rms, 5e-7 + 0.005 / (2 * n * rms));
  EXPECT_NEAR(Cell(g, "Std. Deviation", row), deviation, 5e-7 + 0.005 / (2 * n * deviation));
  // One reading every 100 ms.
  EXPECT_NEAR(Cell(g, "Average rate", row), 0.1, 1e-3);
  EXPECT_NEAR(Cell(g, "Duration [sec]", row),
              Cell(g, "End [sec]", row) - Cell(g, "Start [sec]", row), 1e-3);
}

// The histogram button shows the selected live channel: every recorded sample counted, the two
// levels in the outer bins, the mean of the records.
TEST_F(LivePinAnalysisRoad, HistogramOfTheSelectedLiveChannel) {
  RecordTwoLevels(1000, 3000);
  ASSERT_FALSE(HasFatalFailure());
  live->ScopeOnlineExecute();
  TPinChannel* channel = nullptr;
  const std::vector<double> values = RecordedAdc0(channel);
  ASSERT_GE(values.size(), 8u);
  const double low = *std::min_element(values.begin(), values.end());
  const auto lows = std::count(values.begin(), values.end(), low);
  ASSERT_GT(lows, 0);
  ASSERT_LT(lows, static_cast<std::ptrdiff_t>(values.size()));
  double sum = 0;
  for (double v : values) sum += v;

  TdvFrameScope& scope = Scope();
  int adc0 = -1;
  for (int r = 1; r < scope.gridDetails->RowCount(); ++r)
    if (scope.gridDetails->Cells(scope.colName, r) == "ADC0") adc0 = r;
  ASSERT_GT(adc0, 0);
  scope.gridDetails->UserClickCell(scope.colName, adc0);
  vcl::user::Click(PanelButton("actHistogram"));
  EXPECT_TRUE(scope.Action("actHistogram")->Checked());
  EXPECT_TRUE(scope.pnlHistogram->Visible());
  TfrmHistograms* h = scope.Histogram();
  ASSERT_NE(h, nullptr);
  PumpFor(100);
  EXPECT_EQ(h->SampleCount(), static_cast<int64_t>(values.size()));
  EXPECT_NEAR(h->Mean(), sum / static_cast<double>(values.size()), 1e-9);
  const std::vector<uint32_t>& counts = h->Counts();
  ASSERT_GE(counts.size(), 2u);
  EXPECT_EQ(counts.front(), static_cast<uint32_t>(lows));
  EXPECT_EQ(counts.back(),
            static_cast<uint32_t>(static_cast<std::ptrdiff_t>(values.size()) - lows));
  EXPECT_NE(h->ChartTitle().find("Item: ADC0"), std::string::npos) << h->ChartTitle();
}

}  // namespace

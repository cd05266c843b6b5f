// The scope frame's lap mode on the fixture circuit (an MDF file with GPS and a speed channel):
// switched by its tool bar button once the track overlay panel shows, with the overlay's laps or
// with laps a test source gives; the lap selector, the lap series, the recording's lap list and
// the bottom axis title.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "TestLaps.h"
#include "ScriptedSets.h"
#include "TrackFixtures.h"
#include "ViewerFrame.h"
#include "packs/AdvColorSelector.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/IniFiles.h"
#include "vcl/UserInput.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/scope/BraskFastLineSeries.h"
#include "viewer/scope/CUnitDVTrackOverlay.h"
#include "viewer/scope/ScopeLaps.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/hooks.h"

namespace fs = std::filesystem;
using namespace vcl;

namespace {

class FrameLaps : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScopeColumns();
    Dir = orvtest::MakeTempDir("laps");
    const std::string program = Dir + "/program";
    fs::create_directories(program);
    std::ofstream(program + "/OrvathTolvane.ini")
        << "[dvCommonSettings]\nTempFolder=" << Dir << "/temp\n";
    hub.reset(new TfrmGlobal(nullptr, {"", "1.2.3.4", program + "/OrvathTolvane"}));
    fs::remove_all(DataFolder + "RacingTracks");
    form = std::make_unique<TForm>(nullptr);
    form->AfterConstruction();
    form->SetBounds(0, 0, 1200, 800);
    form->Show();
    settings = std::make_unique<TMemIniFile>(Dir + "/viewer.ini");
    settings->WriteBool("dvTrackOverlay", "DistanceAxis", false);
    TakeMessageDlgLog();
  }
  void TearDown() override {
    frame.reset();
    form.reset();
    hub->MDFReader->CloseAll();
    hub.reset();
    ResetScopeColumns();
    win::ClearMessageBoxScript();
  }
  // A frame showing the circuit's channels (and a calculated item), its track overlay panel
  // switched on by its button.
  TdvFrameScope& Open(bool Calculated = false) {
    const std::string file = Dir + "/circuit.mdf";
    trackfx::WriteMdf(file, trackfx::Circuit());
    TMDFReader& mdf = *hub->MDFReader;
    EXPECT_TRUE(mdf.LoadFile(file));
    root = mdf.FindFile(file);
    mdf.SelectAll(true);
    std::vector<TmdfCN*> signals;
    mdf.CollectSelectedSignals(signals);
    frame = std::make_unique<TdvFrameScope>(nullptr, settings.get());
    frame->SetParent(form.get());
    frame->SetAlign(alClient);
    frame->SetMdfSignalSet(std::make_unique<TScopeMdfSet>(&mdf));
    frame->SetYvdSignalSet(std::make_unique<scripted::Yvd>());
    auto cs = std::make_unique<scripted::Cs>();
    if (Calculated) {
      scripted::Item c;
      c.Name = "Twice";
      c.PeriodMs = 500;
      c.End = 256;
      cs->Add(c);
    }
    frame->SetCsSignalSet(std::move(cs));
    frame->SetPinSignalSet(std::make_unique<scripted::Pin>());
    ShowMdfSignals(*frame, mdf, signals);
    user::Click(Control("btnControlTrackOverlay"));
    EXPECT_TRUE(frame->Action("actTrackOverlay")->Checked());
    EXPECT_NE(frame->TrackOverlay(), nullptr);
    return *frame;
  }
  TControl& Control(const std::string& Name) {
    auto* c = dynamic_cast<TControl*>(frame->FindComponent(Name));
    if (!c) throw std::runtime_error("no control " + Name);
    return *c;
  }
  void ClickLapMode() { user::Click(Control("toolbtnLapView")); }
  // The speed channel's record.
  TScopeCustomData& Speed() {
    for (TScopeCustomData* d : frame->AllItems())
      if (d->OutputPin && d->OutputPin->ItemLabel() == "Speed") return *d;
    throw std::runtime_error("no Speed item");
  }
  int SpeedRow() {
    for (int row = 1; row < frame->gridDetails->RowCount(); ++row)
      if (frame->ItemOfRow(row) == &Speed()) return row;
    return -1;
  }
  std::vector<bool> Checks(int Laps) {
    std::vector<bool> r;
    for (int n = 1; n <= Laps; ++n) {
      TCheckBox* cb = frame->LapCheck(n);
      r.push_back(cb && cb->Checked());
    }
    return r;
  }
  static std::vector<bool> Shown(const TScopeCustomData& D) {
    std::vector<bool> r;
    for (TBraskFastLineSeries* s : D.LapSeries) r.push_back(s->Active());
    return r;
  }

  std::string Dir;
  std::unique_ptr<TfrmGlobal> hub;
  std::unique_ptr<TForm> form;
  std::unique_ptr<TMemIniFile> settings;
  std::unique_ptr<TdvFrameScope> frame;
  TmdfRoot* root = nullptr;
};

}  // namespace

// On the overlay's four laps: the switch ends the XY plot, turns "Separate" on, checks only
// "Lap 1", draws each lap from 0 and keeps the recording's lap list; a lap's check box shows its
// series; switching off brings the plain series back and empties the list.
TEST_F(FrameLaps, LapModeOnTheOverlaysLapsAndBackOff) {
  TdvFrameScope& f = Open(true);
  const TTrackLaps& laps = f.TrackOverlay()->Laps();
  ASSERT_EQ(laps.size(), 4u);
  // The XY plot over the selected Speed row first.
  f.gridDetails->SetRow(SpeedRow());
  user::Click(Control("toolbtnShowPlot"));
  ASSERT_TRUE(f.PlotMode);
  ASSERT_FALSE(f.Separate());

  ClickLapMode();
  ASSERT_TRUE(f.Action("actLapMode")->Checked());
  EXPECT_FALSE(f.PlotMode);
  EXPECT_FALSE(f.Action("actShowXY")->Checked());
  EXPECT_FALSE(f.Action("actShowXY")->Enabled());
  EXPECT_TRUE(f.Separate());
  EXPECT_TRUE(f.pnlLapSelector->Visible());
  EXPECT_EQ(Checks(4), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(f.LapCheck(5), nullptr);
  EXPECT_EQ(f.LapCheck(2)->Caption(), "Lap 2");
  EXPECT_EQ(f.LapCheck(2)->Top(), 2 * 17 - 9);
  EXPECT_EQ(f.LapColor(3)->SelectedColor(), f.TraceColor(3));
  EXPECT_EQ(f.scope->BottomAxis().Title.Caption, "Time [seconds]");

  TScopeCustomData& speed = Speed();
  ASSERT_EQ(speed.LapSeries.size(), 4u);
  EXPECT_FALSE(speed.Series->Active());
  EXPECT_EQ(Shown(speed), (std::vector<bool>{true, false, false, false}));
  // Every lap from 0 to its own length; the last lap is the short one.
  for (size_t n = 0; n < 4; ++n) {
    TBraskFastLineSeries& s = *speed.LapSeries[n];
    EXPECT_EQ(s.LapNumber, static_cast<int>(n) + 1);
    EXPECT_EQ(s.Colour(), f.TraceColor(static_cast<int>(n) + 1));
    ASSERT_GT(s.Count(), 10) << n;
    const auto& x = s.XValues();
    EXPECT_GE(x.front(), 0) << n;
    EXPECT_LT(x.front(), 0.5) << n;
    EXPECT_LE(x.back(), (laps[n].EndTime - laps[n].StartTime) / 1000.0 + 1e-9) << n;
    EXPECT_GT(x.back(), (laps[n].EndTime - laps[n].StartTime) / 1000.0 - 0.5) << n;
    EXPECT_DOUBLE_EQ(s.YValues()[0], 23.75);
  }
  // The window spans the longest lap.
  EXPECT_NEAR(f.scope->BottomAxis().Maximum(), 75.125, 1e-6);
  ASSERT_EQ(root->Laps.size(), 4u);
  EXPECT_EQ(root->Laps[1].StartTime, 76125u);
  EXPECT_EQ(root->Laps[3].EndTime, 256000u);
  EXPECT_EQ(root->Laps[0].Flag, 1);
  EXPECT_EQ(root->Laps[2].Flag, 0);

  // Lap 3 on by its check box.
  f.LapCheck(3)->Toggle();
  EXPECT_EQ(Shown(speed), (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(root->Laps[2].Flag, 1);

  ClickLapMode();
  EXPECT_FALSE(f.Action("actLapMode")->Checked());
  EXPECT_FALSE(f.pnlLapSelector->Visible());
  EXPECT_EQ(f.pnlLapSelector->ComponentCount(), 0);
  EXPECT_EQ(f.LapCheck(1), nullptr);
  EXPECT_TRUE(Speed().LapSeries.empty());
  EXPECT_TRUE(Speed().Series->Active());
  EXPECT_TRUE(root->Laps.empty());
  EXPECT_TRUE(f.Action("actShowXY")->Enabled());
  EXPECT_GT(f.scope->BottomAxis().Maximum(), 200);
}

// Laps a source gives: a sample 2 s after lap 2's start lies at 2 in lap series 2; a colour picked
// for a lap colours its series; three laps becoming two drop the third lap's controls and series
// and keep the others' colours.
TEST_F(FrameLaps, LapSamplesColoursAndAChangingLapCount) {
  TdvFrameScope& f = Open();
  lapstest::TestLaps source;
  source.Set({{1000, 40000}, {76000, 100000}, {151000, 200000}});
  f.SetLapSource(&source);
  ClickLapMode();
  ASSERT_TRUE(f.Action("actLapMode")->Checked());
  TScopeCustomData& speed = Speed();
  ASSERT_EQ(speed.LapSeries.size(), 3u);
  // The recording's samples lie every 500 ms from 1 s: 78 s is 2 s into lap 2.
  const auto& x = speed.LapSeries[1]->XValues();
  EXPECT_NE(std::find_if(x.begin(), x.end(), [](double v) { return std::abs(v - 2) < 1e-9; }),
            x.end());
  EXPECT_NEAR(x.back(), 24, 1e-9);
  EXPECT_EQ(root->Laps[0].Values, (std::vector<int32_t>{1010}));

  packs::TAdvColorSelector& clr2 = *f.LapColor(2);
  const int pick = clr2.ItemIndex() == 1 ? 2 : 1;
  clr2.UserSelect(pick);
  const TColor picked = clr2.ColorOf(pick);
  ASSERT_EQ(clr2.SelectedColor(), picked);
  EXPECT_EQ(speed.LapSeries[1]->Colour(), picked);
  EXPECT_EQ(speed.LapSeries[1]->BaseColour, picked);

  source.Set({{1000, 40000}, {76000, 100000}});
  ASSERT_TRUE(source.Changed);
  source.Changed();
  EXPECT_NE(f.LapCheck(2), nullptr);
  EXPECT_EQ(f.LapCheck(3), nullptr);
  EXPECT_EQ(f.LapColor(3), nullptr);
  EXPECT_EQ(f.LapColor(2)->SelectedColor(), picked);
  ASSERT_EQ(Speed().LapSeries.size(), 2u);
  EXPECT_EQ(Speed().LapSeries[1]->Colour(), picked);
  EXPECT_EQ(root->Laps.size(), 2u);
  EXPECT_EQ(Checks(2), (std::vector<bool>{true, false}));
}

// Lap mode without laps is refused silently; without the track overlay panel it cannot start.
TEST_F(FrameLaps, NoLapsRefuseTheSwitch) {
  TdvFrameScope& f = Open();
  lapstest::TestLaps none;
  f.SetLapSource(&none);
  ClickLapMode();
  EXPECT_FALSE(f.Action("actLapMode")->Checked());
  EXPECT_FALSE(f.pnlLapSelector->Visible());
  EXPECT_TRUE(Speed().LapSeries.empty());
  EXPECT_TRUE(TakeMessageDlgLog().empty());
  // The overlay panel hidden: the button's action is disabled, and hiding ends lap mode.
  f.SetLapSource(nullptr);
  ClickLapMode();
  ASSERT_TRUE(f.Action("actLapMode")->Checked());
  user::Click(Control("btnControlTrackOverlay"));
  EXPECT_FALSE(f.Action("actLapMode")->Enabled());
  EXPECT_FALSE(f.Action("actLapMode")->Checked());
  EXPECT_TRUE(Speed().LapSeries.empty());
  EXPECT_TRUE(Speed().Series->Active());
}

// The bottom axis title by the viewer settings, and lap series over the distance axis.
TEST_F(FrameLaps, TimeAxisTitlesAndTheDistanceAxis) {
  TdvFrameScope& f = Open();
  const struct {
    int Format;
    const char* Title;
  } cases[] = {{0, "Date logged"}, {1, "Time [seconds]"}, {2, "Time"}, {5, "Time [seconds]"}};
  for (const auto& c : cases) {
    settings->WriteInteger("dvOscilloscope", "TimeAxisFormat", c.Format);
    f.ApplyTimeAxisSettings();
    EXPECT_EQ(f.scope->BottomAxis().Title.Caption, c.Title) << c.Format;
    EXPECT_EQ(f.TimeAxisFormat, c.Format);
  }
  settings->WriteInteger("dvOscilloscope", "TimeAxisFormat", 1);
  settings->WriteBool("dvTrackOverlay", "DistanceAxis", true);
  ClickLapMode();
  ASSERT_TRUE(f.Action("actLapMode")->Checked());
  EXPECT_TRUE(f.DistanceAxisMode);
  EXPECT_EQ(f.scope->BottomAxis().Title.Caption, "Distance [meters]");
  TTrackOverlay& overlay = *f.TrackOverlay();
  // Lap 1 over its length in metres (the circuit's perimeter is about 1784 m).
  const TBraskFastLineSeries& lap1 = *Speed().LapSeries[0];
  ASSERT_GT(lap1.Count(), 10);
  EXPECT_GE(lap1.XValues().front(), 0);
  EXPECT_NEAR(lap1.XValues().back(), overlay.Laps()[0].LapLength, 15);
  EXPECT_NEAR(f.scope->BottomAxis().Maximum(), overlay.MaxLapLength(), 1e-6);
}

// The overlay's markers cut other laps: in lap mode the selector and the series follow them.
TEST_F(FrameLaps, MarkerChangesRebuildTheLaps) {
  TdvFrameScope& f = Open();
  TTrackOverlay& overlay = *f.TrackOverlay();
  ClickLapMode();
  ASSERT_EQ(Speed().LapSeries.size(), 4u);
  // An end marker at point 37 with the start at point 0: laps from each pass to the next end.
  overlay.AddMarker("E", 128, 1, 37, 0);
  const size_t n = overlay.Laps().size();
  ASSERT_GT(n, 0u);
  EXPECT_EQ(Speed().LapSeries.size(), n);
  EXPECT_NE(f.LapCheck(static_cast<int>(n)), nullptr);
  EXPECT_EQ(f.LapCheck(static_cast<int>(n) + 1), nullptr);
  ASSERT_EQ(root->Laps.size(), n);
  EXPECT_EQ(root->Laps[0].EndTime, overlay.Laps()[0].EndTime);
  EXPECT_EQ(Checks(1), (std::vector<bool>{true}));
}

// The settings switching the distance axis in lap mode convert the window shown: time to metres
// and back, through the lap source's ranges.
TEST_F(FrameLaps, SwitchingTheDistanceAxisConvertsTheWindow) {
  TdvFrameScope& f = Open();
  lapstest::TestLaps source;
  source.Set({{1000, 40000}, {76000, 100000}});
  f.SetLapSource(&source);
  ClickLapMode();
  ASSERT_TRUE(f.Action("actLapMode")->Checked());
  EXPECT_NEAR(f.scope->BottomAxis().Maximum(), 39, 1e-6);
  settings->WriteBool("dvTrackOverlay", "DistanceAxis", true);
  f.ApplyTimeAxisSettings();
  EXPECT_EQ(f.scope->BottomAxis().Title.Caption, "Distance [meters]");
  // One metre per ms: 39 s are 39000 m.
  EXPECT_NEAR(f.scope->BottomAxis().Maximum(), 39000, 1e-6);
  const auto& x = Speed().LapSeries[0]->XValues();
  ASSERT_FALSE(x.empty());
  EXPECT_GT(x.back(), 38000);
  settings->WriteBool("dvTrackOverlay", "DistanceAxis", false);
  f.ApplyTimeAxisSettings();
  EXPECT_EQ(f.scope->BottomAxis().Title.Caption, "Time [seconds]");
  EXPECT_NEAR(f.scope->BottomAxis().Maximum(), 39, 1e-6);
}

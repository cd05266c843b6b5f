// The track overlay on GPS recordings made by the track fixture maker: loading and its filters,
// settings and scale, crossings and laps on the circuit (MDF and YVD alike), markers and their
// file, the sector table and its reports, and the scope frame's action.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <cstdio>

#include "TrackFixtures.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/IniFiles.h"
#include "vcl/UserInput.h"
#include "viewer/scope/CUnitDVTrackOverlay.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/hooks.h"

namespace fs = std::filesystem;
using namespace vcl;

namespace {

// The tests compare these texts whole with the message log, so the spelling has to match what the
// overlay shows, "No enough" included.
const char* kNoGps = "Track analyzer can not display GPS data on a track. (No GPS data)";
const char* kFewGps = "Track analyzer can not display GPS data on a track. (No enough GPS data)";

// Gives each test its own folder, hub and host panel. A test usually calls Load, which writes a
// fixture recording, opens it through the hub's reader and hands its root to the overlay. Mouse
// moves, menu clicks and marker calls then act on that overlay, and the helpers read its laps,
// texts and messages back.
class TrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = orvtest::MakeTempDir("track");
    const std::string program = Dir + "/program";
    fs::create_directories(program);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the hub below is given the program path beside it.
    std::ofstream(program + "/OrvathTolvane.ini")
        << "[dvCommonSettings]\nTempFolder=" << Dir << "/temp\n";
    hub.reset(new TfrmGlobal(nullptr, {"", "1.2.3.4", program + "/OrvathTolvane"}));
    // Markers files of earlier tests' recordings of the same names.
    fs::remove_all(DataFolder + "RacingTracks");
    hub->YVDReader->UseFixedGPSHandle = true;
    host = std::make_unique<TPanel>(nullptr);
    host->SetBounds(0, 0, 800, 630);
    // Empties the message log, so that the first Messages() of a test holds nothing from the setup
    // or from an earlier test.
    TakeMessageDlgLog();
  }
  // Order matters: the overlay holds on to the root of its recording, so the host that owns it
  // goes first, then the readers close their files, then the hub that holds the readers goes. The
  // last call drops scripted answers a test left unused, which would otherwise answer a box of the
  // next test.
  void TearDown() override {
    overlay = nullptr;
    host.reset();
    hub->MDFReader->CloseAll();
    hub->YVDReader->CloseAll();
    hub.reset();
    win::ClearMessageBoxScript();
  }
  // Puts a new overlay on the host and points the fixture at it. A second call in one test leaves
  // the first overlay with the host until TearDown. Realign gives the alClient overlay its size at
  // once, which the hover helpers need to turn coordinates into pixels.
  TTrackOverlay& Make(TCustomIniFile* Settings = nullptr) {
    overlay = new TTrackOverlay(host.get(), Settings);
    overlay->SetAlign(alClient);
    host->Realign();
    return *overlay;
  }
  // Null when the reader refuses the file. The root belongs to the reader, so the caller must not
  // delete it.
  TmdfRoot* Mdf(const std::string& Name, const std::vector<trackfx::Fix>& Fixes) {
    const std::string file = Dir + "/" + Name + ".mdf";
    trackfx::WriteMdf(file, Fixes);
    return hub->MDFReader->LoadFile(file) ? hub->MDFReader->FindFile(file) : nullptr;
  }
  TyvdRoot* Yvd(const std::string& Name, const std::vector<trackfx::Fix>& Fixes) {
    const std::string file = Dir + "/" + Name + ".yvd";
    trackfx::WriteYvd(file, Fixes);
    return hub->YVDReader->LoadFile(file) ? hub->YVDReader->FindFile(file) : nullptr;
  }
  // Loads a course as MDF (Yvd false) or YVD tab 0.
  bool Load(bool AsYvd, const std::string& Name, const std::vector<trackfx::Fix>& Fixes) {
    // Made on first use, so a test that needs settings or an event handler calls Make itself
    // before loading. The result is false both when the reader fails and when the overlay refuses
    // the track; Messages() tells which refusal it was.
    if (!overlay) Make();
    if (AsYvd) {
      TyvdRoot* r = Yvd(Name, Fixes);
      return r && overlay->LoadFromYvdTab(r, 0);
    }
    TmdfRoot* r = Mdf(Name, Fixes);
    return r && overlay->LoadFromMdfRoot(r);
  }
  // Takes the log rather than copying it: a call returns the texts shown since the previous call,
  // so a test can check one step at a time.
  std::vector<std::string> Messages() {
    std::vector<std::string> m;
    for (auto& r : TakeMessageDlgLog()) m.push_back(r.Text);
    return m;
  }
  // Start and end of the laps in milliseconds of recording time, not relative to the lap.
  std::vector<std::pair<uint32_t, uint32_t>> LapTimes() const {
    std::vector<std::pair<uint32_t, uint32_t>> l;
    for (const TTrackLap& x : overlay->Laps()) l.emplace_back(x.StartTime, x.EndTime);
    return l;
  }
  // Three measure markers (type 2) on the circuit, where points are 500 ms apart: from the start
  // at 1000 ms, A at point 37 comes after 18.5 s, B at 75 after 37.5 s and C at 113 after 56.5 s.
  // The expected sector times follow from these.
  void AddABC() {
    overlay->AddMarker("A", clRed, 2, 37, 0);
    overlay->AddMarker("B", clGreen, 2, 75, 0);
    overlay->AddMarker("C", clBlue, 2, 113, 0);
  }
  // The lap texts of sector item Text in Mode.
  std::vector<std::string> Sector(const std::string& Text, int Mode = 0) {
    // Mode 0 gives times and 1 gives lengths. Both boxes are set before OnChange is called by
    // hand, because that call fills the lap texts from the two selections. An unknown Text gives
    // index -1 and fails the test here.
    const int i = overlay->cbSectors->Items().IndexOf(Text);
    EXPECT_GE(i, 0) << Text;
    overlay->cbMode->SetItemIndex(Mode);
    overlay->cbSectors->SetItemIndex(i);
    overlay->cbSectors->OnChange(overlay->cbSectors);
    return overlay->LapTexts();
  }
  // Moves the mouse onto GPS point I (the nearest-point tool marks it).
  void HoverPoint(int I) {
    // Goes through the axes, longitude to x and latitude to y, so the overlay needs a size and a
    // loaded track first.
    const TTrackGPSPoint& p = overlay->Point(I);
    overlay->MouseMove({}, overlay->BottomAxis().CalcPosValue(p.Longitude),
                       overlay->LeftAxis().CalcPosValue(p.Latitude));
  }
  // Hovers marker M (the middle of its bar).
  void HoverMarker(TTrackMarker* M) {
    // A marker is a bar between two points across the track. The mean of its two end pixels lies
    // on the bar whatever its slant.
    const int x = (overlay->BottomAxis().CalcPosValue(M->XValues()[0]) +
                   overlay->BottomAxis().CalcPosValue(M->XValues()[1])) /
                  2;
    const int y = (overlay->LeftAxis().CalcPosValue(M->YValues()[0]) +
                   overlay->LeftAxis().CalcPosValue(M->YValues()[1])) /
                  2;
    overlay->MouseMove({}, x, y);
    // ASSERT leaves this helper but not the test that called it; a miss marks the test as failed
    // and the following lines still run.
    ASSERT_TRUE(M->Hovered());
  }
  static std::string Read(const std::string& File) {
    // Binary mode keeps the "\r\n" line ends that the CSV test splits on.
    std::ifstream in(File, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Dir;
  std::unique_ptr<TfrmGlobal> hub;
  std::unique_ptr<TPanel> host;
  TTrackOverlay* overlay = nullptr;  // owned by host
};

// A straight run north of N positions Step eighths apart, Ms apart from 1000 ms.
std::vector<trackfx::Fix> StraightRun(int N, int Step = 8, uint32_t Ms = 500) {
  // East is three eighths of north, so the run leans a little east. With the defaults, k = 2 gives
  // At(6, 16) at 2000 ms. The 500 ms spacing is wide enough to pass the overlay's time filter.
  std::vector<trackfx::Fix> f;
  for (int k = 0; k < N; ++k)
    f.push_back({1000 + Ms * static_cast<uint32_t>(k), trackfx::At(k * Step * 3 / 8, k * Step)});
  return f;
}

}  // namespace

// ---------------------------------------------------------------- loading

TEST_F(TrackTest, TooFewPositionsAreRefusedWithTheirMessages) {
  // The limit is 20 positions for both formats, but the text differs: an MDF file with 19 records
  // says "No GPS data found!", a YVD tab with 19 positions says kFewGps. One overlay serves all
  // cases, so the refusal after the loaded 20 points also shows that the old track is cleared.
  struct Case {
    bool yvd;
    int points;
    bool loaded;
    std::vector<std::string> messages;
  } cases[] = {
      {true, 19, false, {kFewGps}}, {true, 20, true, {}},
      {true, 0, false, {kNoGps}},   {false, 19, false, {"No GPS data found!"}},
      {false, 20, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.yvd ? "yvd " : "mdf ") + std::to_string(c.points));
    std::vector<trackfx::Fix> run = StraightRun(c.points);
    if (c.yvd && c.points == 0) run = {{1000, {}}};  // a frame without a fix only
    // An answer has to be waiting before a box opens, so one is queued for each expected message,
    // none for the cases that load.
    for (size_t i = 0; i < c.messages.size(); ++i) win::ScriptMessageBoxAnswer(win::IDOK);
    // A file name of its own per case, since the reader keeps the earlier recordings open and
    // finds them by file name.
    const std::string name = "run" + std::to_string(c.points) + (c.yvd ? "y" : "m");
    EXPECT_EQ(Load(c.yvd, name, run), c.loaded);
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(overlay->PointCount(), c.loaded ? c.points : 0);
    EXPECT_EQ(overlay->TrackSeries()->Count(), c.loaded ? c.points : 0);
  }
  // An MDF file without the GPS channel: false, no message.
  Make();
  // Three timed records without a position channel. This and the null roots below are turned down
  // silently, unlike a recording that has too few positions.
  const std::string other = Dir + "/nogps.mdf";
  mdffx::File f;
  mdffx::DataGroup dg;
  dg.Groups.push_back(mdffx::TimedGroup(8, {0, 1, 2}));
  f.DataGroups.push_back(dg);
  mdffx::Save(mdffx::Build(f), other);
  ASSERT_TRUE(hub->MDFReader->LoadFile(other));
  EXPECT_FALSE(overlay->LoadFromMdfRoot(hub->MDFReader->FindFile(other)));
  EXPECT_FALSE(overlay->LoadFromMdfRoot(nullptr));
  EXPECT_FALSE(overlay->LoadFromYvdTab(nullptr, 0));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(TrackTest, MdfRecordsThatGiveTooFewPositionsAreRefusedLikeYvd) {
  // 25 records of which only 10 positions are accepted (the rest 100 ms apart).
  std::vector<trackfx::Fix> run = StraightRun(10);
  // The total of 25 records is above the limit of 20, so the refusal has to come from counting the
  // positions that pass the filter. That is why the text is kFewGps here and not the one for a
  // file with 19 records.
  for (int k = 0; k < 15; ++k) run.push_back({run.back().time + 100, trackfx::At(500 + k, 500)});
  win::ScriptMessageBoxAnswer(win::IDOK);
  EXPECT_FALSE(Load(false, "sparse", run));
  EXPECT_EQ(Messages(), std::vector<std::string>{kFewGps});
  EXPECT_EQ(overlay->PointCount(), 0);
  EXPECT_EQ(overlay->Laps().size(), 0u);
}

TEST_F(TrackTest, PositionsAreFilteredAsTheyArrive) {
  Make();
  // Feeds one raw eight-byte position straight into the filter, with the time first so that the
  // sequence below reads in time order.
  const auto add = [&](uint32_t t, std::array<uint8_t, 8> p) { overlay->AddGpsPoint(p.data(), t); };
  add(1000, trackfx::At(0, 0));
  add(1250, trackfx::At(0, 8));  // 250 ms after the last: dropped
  EXPECT_EQ(overlay->PointCount(), 1);
  // 500 ms after the accepted point, but 250 ms after the dropped one. It is taken, so a dropped
  // position does not restart the time check.
  add(1500, trackfx::At(0, 8));
  ASSERT_EQ(overlay->PointCount(), 2);
  const double step = overlay->Point(1).Distance;
  EXPECT_NEAR(step, 11.86, 0.05);
  // 0.5 m further (a twentieth of a step north is 0.59 m; one quantum 0.185 m): replaces point 1,
  // measured from point 0.
  std::array<uint8_t, 8> near = yvdtest::GpsPosition(48 * 600000 + 64 + 3, 11 * 600000);
  add(1900, near);
  ASSERT_EQ(overlay->PointCount(), 2);
  EXPECT_EQ(overlay->Point(1).Time, 1900u);
  // Point 1 lay 64 quanta north of point 0 and its replacement lies 67 north, so its distance is
  // 67/64 of the first step, about 12.4 m. Measuring from the replaced point instead would give
  // about 0.56 m.
  EXPECT_NEAR(overlay->Point(1).Distance, step * 67 / 64, 0.01);
  // The same position to six decimals 400 ms later: dropped.
  add(2300, yvdtest::GpsPosition(48 * 600000 + 64 + 3, 11 * 600000));
  EXPECT_EQ(overlay->PointCount(), 2);
  // A zero coordinate, and coordinates beyond 90 / 180 degrees (all bits set: about -257):
  // dropped, the bounds untouched.
  add(3000, yvdtest::GpsPosition(0, 11 * 600000 + 96));
  std::array<uint8_t, 8> ff;
  ff.fill(0xFF);
  add(4000, ff);
  add(5000, yvdtest::GpsPosition(48 * 600000, 200 * 600000));
  EXPECT_EQ(overlay->PointCount(), 2);
  // A normal position after the bad ones is still accepted, so they leave nothing behind that
  // blocks the next point.
  add(6000, trackfx::At(8, 24));
  EXPECT_EQ(overlay->PointCount(), 3);
}

TEST_F(TrackTest, BadCoordinatesDoNotWidenTheTrack) {
  std::vector<trackfx::Fix> run = StraightRun(30);
  std::array<uint8_t, 8> ff;
  ff.fill(0xFF);
  // The bad record sits 300 ms after point 9. The later records move on by 400 ms, so the next
  // good one comes 600 ms after it instead of 200 ms and cannot be lost to the time filter. The
  // count of 30 then depends on the coordinates alone.
  run.insert(run.begin() + 10, {run[9].time + 300, ff});
  for (size_t i = 11; i < run.size(); ++i) run[i].time += 400;
  ASSERT_TRUE(Load(false, "ff", run));
  EXPECT_EQ(overlay->PointCount(), 30);
  // The scale is that of the 30 positions, a few hundred metres: a step in the metre range.
  EXPECT_EQ(overlay->ScaleTextMetric().find("km"), std::string::npos) << overlay->ScaleTextMetric();
}

// ---------------------------------------------------------------- settings and scale

TEST_F(TrackTest, SettingsMenusColoursAndScaleSteps) {
  TMemIniFile ini(Dir + "/viewer.ini");
  // The settings choose colour by speed, miles, and scale 60. The zoom factor is the scale less
  // 10, over 100, so 60 gives 0.5.
  ini.WriteInteger("dvTrackOverlay", "ColorMap", 1);
  ini.WriteInteger("dvTrackOverlay", "MeasureUnits", 2);
  ini.WriteInteger("dvTrackOverlay", "TrackScale", 60);
  Make(&ini);
  ASSERT_TRUE(Load(false, "circuit", trackfx::Circuit()));
  EXPECT_EQ(overlay->TrackColorMode(), tcmSpeed);
  EXPECT_NE(overlay->LegendLow().find(" mph"), std::string::npos) << overlay->LegendLow();
  EXPECT_DOUBLE_EQ(overlay->ZoomFactor(), 0.5);
  // The corners' cut segments are slower than the sides: bluer.
  EXPECT_NE(overlay->TrackSeries()->PointColor(5), overlay->TrackSeries()->PointColor(51));
  // Scale ratio 20: zoom 0.1, TrackScale kept, only that item checked.
  TMenuItem* twenty = overlay->MenuItem("popupItemM3Sub0");
  ASSERT_NE(twenty, nullptr);
  EXPECT_EQ(twenty->Caption(), "20 %");
  EXPECT_TRUE(overlay->MenuItem("popupItemM3Sub2")->Checked());
  // The menu changes the zoom to (20 - 10) / 100 = 0.1 but leaves TrackScale at the 60 from the
  // settings.
  twenty->Click();
  EXPECT_DOUBLE_EQ(overlay->ZoomFactor(), 0.1);
  EXPECT_DOUBLE_EQ(overlay->TrackScale(), 60);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(overlay->MenuItem("popupItemM3Sub" + std::to_string(i))->Checked(), i == 0);
  // At or below 10 % the zoom stays positive.
  overlay->SetTrackScale(10);
  // The formula would give 0 for a scale of 10, which is no usable zoom, so the factor is held at
  // 0.1.
  EXPECT_DOUBLE_EQ(overlay->ZoomFactor(), 0.1);
  overlay->SetTrackScale(100);
  EXPECT_DOUBLE_EQ(overlay->ZoomFactor(), 0.9);
  // Colour map "Normal" and back to metric units.
  overlay->MenuItem("popupItemM2Sub0")->Click();
  EXPECT_EQ(overlay->TrackColorMode(), tcmNormal);
  EXPECT_TRUE(overlay->LegendLow().empty());

  // Blue, cyan, yellow and red at the thirds of the range; ratios below 0 or above 1 take the
  // colour of the nearer end.
  struct Ratio {
    double r;
    TColor c;
  } ratios[] = {{0, RGB(0, 0, 255)}, {1.0 / 3, RGB(0, 255, 255)}, {2.0 / 3, RGB(255, 255, 0)},
                {1, RGB(255, 0, 0)}, {-0.5, RGB(0, 0, 255)},      {1.5, RGB(255, 0, 0)}};
  for (const Ratio& x : ratios) EXPECT_EQ(TTrackOverlay::ColorFromRatio(x.r), x.c) << x.r;
  std::string text;
  // Takes the length that 100 pixels cover and returns a round step below it, in km or miles. A
  // length of 1.5 km gives 1 km; exactly 1.0 km gives 500 m, so the step stays under the length.
  // Dividing 0.5 by 1.0 / 100 km per pixel gives the 50-pixel bar.
  EXPECT_DOUBLE_EQ(TTrackOverlay::ScaleStep(1.5, false, text), 1);
  EXPECT_EQ(text, "1 km");
  const double step = TTrackOverlay::ScaleStep(1.0, false, text);
  EXPECT_EQ(text, "500 m");
  EXPECT_DOUBLE_EQ(step / (1.0 / 100), 50) << "a 50-pixel bar";
  // Ten centimetres for 100 pixels is below the smallest step: the result is -1 with an empty
  // text, which a caller must check before drawing a bar.
  EXPECT_EQ(TTrackOverlay::ScaleStep(0.0001, false, text), -1);
  EXPECT_EQ(text, "");
  TTrackOverlay::ScaleStep(1.5 * 0.621371192237334, true, text);
  EXPECT_EQ(text, "2000 ft");
}

TEST_F(TrackTest, CrossingLineDoesNotDependOnThePanelSize) {
  // The panel has no size while the track loads, so the crossings are computed without any usable
  // pixel scale. Four crossings of point 0 must still be found, and the half length must stay the
  // same once the panel gets its size.
  host->SetBounds(0, 0, 0, 0);
  ASSERT_TRUE(Load(false, "circuit", trackfx::Circuit()));
  const double unsized = overlay->CrossingHalfLength();
  EXPECT_EQ(overlay->Point(0).Crossings.size(), 4u);
  host->SetBounds(0, 0, 800, 630);
  host->Realign();
  EXPECT_NEAR(overlay->CrossingHalfLength(), unsized, unsized * 1e-12);
  EXPECT_GT(overlay->MetricBarPixels(), 0);
}

// ---------------------------------------------------------------- the circuit

class CircuitTest : public TrackTest, public ::testing::WithParamInterface<bool> {};

// Runs once on an MDF and once on a YVD file made from the same fixes, with the same expected
// values, so a difference between the two loaders shows up as a failure of one of them.
TEST_P(CircuitTest, LapsSectorsAndDistances) {
  ASSERT_TRUE(Load(GetParam(), "circuit", trackfx::Circuit()));
  ASSERT_EQ(overlay->PointCount(), 511);
  // The circuit takes 75125 ms a round, or 150.25 steps of 500 ms, so later crossings fall between
  // two points and their times are interpolated. Point 0 counts as its own first crossing. The
  // last lap is cut off by the end of the recording at 1000 + 510 * 500 = 256000 ms.
  EXPECT_EQ(overlay->Point(0).Crossings, (std::vector<uint32_t>{1000, 76125, 151250, 226375}));
  EXPECT_EQ(LapTimes(), (std::vector<std::pair<uint32_t, uint32_t>>{
                            {1000, 76125}, {76125, 151250}, {151250, 226375}, {226375, 256000}}));
  EXPECT_EQ(Sector("Entire lap"),
            (std::vector<std::string>{"75.125 sec", "75.125 sec", "75.125 sec", "29.625 sec"}));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(overlay->Laps()[i].LapLength, 1784.3, 17.8);
  // The unfinished fourth lap counts in the average: 6.02 km over 4 laps is about 1.51 km, while
  // the three full laps alone would give about 1.78 km.
  EXPECT_EQ(overlay->AvgLapText(), "Avg lap run: 1.51 km");
  EXPECT_EQ(overlay->TotalRunText(), "Total run: 6.02 km");
  overlay->SetTrackUnits(tuUS);
  EXPECT_EQ(overlay->TotalRunText(), "Total run: 3.74 mi");
  overlay->SetTrackUnits(tuMetric);
  EXPECT_DOUBLE_EQ(overlay->MaxLapDuration(), 75.125);
  // The distance axis' ranges, clipped to the longest lap.
  double t0 = -1, t1 = -1, d0 = -1, d1 = -1;
  overlay->DistanceToTimeRange(t0, t1, -5, 1e9);
  EXPECT_DOUBLE_EQ(t0, 0);
  EXPECT_GE(t1, 75.125);  // the longest time over the laps: a shorter lap runs on
  EXPECT_LT(t1, 76);
  // 100 s is longer than the longest lap of 75.125 s, so the range ends at the full lap length;
  // the negative start becomes 0.
  overlay->TimeToDistanceRange(d0, d1, -1, 100);
  EXPECT_DOUBLE_EQ(d0, 0);
  EXPECT_DOUBLE_EQ(d1, overlay->MaxLapLength());

  AddABC();
  std::vector<std::string> items;
  for (int i = 0; i < overlay->cbSectors->Items().Count(); ++i)
    items.push_back(overlay->cbSectors->Items()[i]);
  // Start, A, B, C and End make ten pairs, with Start to End shown as "Entire lap". For each
  // marker in track order come the sector from the start, those to later markers, and the one to
  // the end.
  EXPECT_EQ(items, (std::vector<std::string>{"Entire lap", "Start -> A", "A -> B", "A -> C",
                                             "A -> End", "Start -> B", "B -> C", "B -> End",
                                             "Start -> C", "C -> End"}));
  EXPECT_EQ(Sector("Start -> A"), std::vector<std::string>(4, "18.500 sec"));
  // All four laps tie at 18.5 s; the first of equal laps is the best.
  EXPECT_EQ(overlay->BestLap(), 0);
  // The fourth lap passes A but ends 29.625 s in, before B at 37.5 s. Its sector runs to the end
  // of the recording: 29.625 - 18.5 = 11.125 s. Where the sector's first marker is not reached
  // either, as for B -> C below, the text is "--".
  EXPECT_EQ(Sector("A -> B"),
            (std::vector<std::string>{"19.000 sec", "19.000 sec", "19.000 sec", "11.125 sec"}));
  EXPECT_EQ(Sector("B -> C")[3], "--");
  EXPECT_EQ(Sector("C -> End"),
            (std::vector<std::string>{"18.625 sec", "18.625 sec", "18.625 sec", "--"}));
  // Lengths in imperial units: "Length" recomputes on a unit change, "Timings" does not.
  Sector("Entire lap", 0);
  overlay->MenuItem("popupItemM4Sub1")->Click();
  EXPECT_EQ(overlay->LapTexts()[0], "75.125 sec");
  const auto lengths = Sector("Entire lap", 1);
  EXPECT_EQ(lengths[0], "1.11 mi");
  // The partial lap is shorter than half a mile and is shown in feet, the full laps in miles.
  EXPECT_EQ(lengths[3], "2296.44 ft");
  overlay->MenuItem("popupItemM4Sub0")->Click();
  EXPECT_NE(overlay->LapTexts()[0].find(" km"), std::string::npos);

  // Start at B (point 75), end at A (point 37).
  overlay->FindMarker("B")->SetMarkerType(0);
  overlay->FindMarker("A")->SetMarkerType(1);
  // Setting a marker's type directly does not rebuild the laps, so the test asks for it.
  overlay->UpdateLaps();
  // The stretch from A to B belongs to no lap now. The first entry runs from the start of the
  // recording to A at 19500 ms; the others start at B and end at the next A, for example 38500 to
  // 19500 + 75125 = 94625 ms, which is 56.125 s.
  EXPECT_EQ(LapTimes(), (std::vector<std::pair<uint32_t, uint32_t>>{
                            {1000, 19500}, {38500, 94625}, {113625, 169750}, {188750, 244875}}));
  EXPECT_DOUBLE_EQ(overlay->MaxLapDuration(), 56.125);
  for (int lap = 0; lap < 4; ++lap) {
    SCOPED_TRACE(lap);
    const TTrackLap& l = overlay->Laps()[lap];
    // A step of 1237 ms is no multiple of the 500 ms point spacing, so the samples land at varying
    // places between points. Time to distance and back may lose 1 ms to rounding.
    for (uint32_t t = 0; t <= l.EndTime - l.StartTime; t += 1237) {
      const uint32_t back = overlay->LapTimeAtDistance(lap, overlay->LapDistanceAt(lap, t));
      EXPECT_LE(std::llabs(int64_t{back} - t), 1) << t;
    }
  }
  // Past the end of the track: the distance to the last point.
  const TTrackLap& last = overlay->Laps()[3];
  double toEnd = 0;
  // A point's Distance is the step from the point before it, so the sum starts one after the lap's
  // start point. The lap starts at 188750 ms, between the points at 188500 and 189000, so its
  // first step counts only in part: the true distance lies below the sum by less than that step.
  for (int i = last.StartPoint + 1; i < overlay->PointCount(); ++i)
    toEnd += overlay->Point(i).Distance;
  const double partial = overlay->LapDistanceAt(3, 300000);
  EXPECT_GT(partial, toEnd - overlay->Point(last.StartPoint + 1).Distance);
  EXPECT_LE(partial, toEnd + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(MdfAndYvd, CircuitTest, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "Yvd" : "Mdf"; });

TEST_F(TrackTest, SectorFromAMarkerMissedInTheFirstLap) {
  // The first lap drives the north side 3 steps further north (beyond the 20 m marker line), so
  // M on the north side is first crossed in lap 2; the laps start at point 10, after the first
  // point. In lap 1 "M -> N" measures from the recording's first point, before the lap's start.
  std::vector<trackfx::Fix> course = trackfx::Circuit();
  // The north side normally lies at 400, so 424 is three steps of 8, about 36 m, further out.
  for (int k = 25; k <= 50; ++k) course[k].position = trackfx::At(8 * k - 200, 424);
  ASSERT_TRUE(Load(false, "detour", course));
  overlay->AddMarker("S", 128, 0, 10, 0);
  // Point 187 is one round of 150.25 steps after 36.75, the middle of the north side, but on the
  // second lap's normal course.
  overlay->AddMarker("M", clRed, 2, 187, 0);
  overlay->AddMarker("N", clBlue, 2, 75, 0);
  // Makes sure the case is the intended one: with laps starting at the first point there would be
  // nothing before the first lap to measure from.
  ASSERT_GT(overlay->Laps().front().StartTime, overlay->Point(0).Time);
  const std::vector<std::string> lengths = Sector("M -> N", 1);
  ASSERT_EQ(lengths.size(), overlay->Laps().size());
  EXPECT_EQ(lengths[0], "--");
  // The last lap is left out, since the recording ends at point 510 and N would come round again
  // only near point 526.
  for (size_t i = 1; i + 1 < lengths.size(); ++i) EXPECT_NE(lengths[i], "--") << i;
}

TEST_F(TrackTest, CrossingsOfOpenCoursePitLaneAndNearPasses) {
  ASSERT_TRUE(Load(false, "open", trackfx::OpenCourse()));
  // A course that does not return has the starting point as its sole crossing, and the whole
  // recording becomes one lap.
  EXPECT_EQ(overlay->FirstPointCrossings(), 1);
  EXPECT_EQ(LapTimes(), (std::vector<std::pair<uint32_t, uint32_t>>{{1000, 41000}}));

  ASSERT_TRUE(Load(false, "pit", trackfx::PitLaneStart()));
  EXPECT_EQ(overlay->FirstPointCrossings(), 1);
  for (int i = 0; i < overlay->PointCount(); ++i)
    ASSERT_EQ(overlay->Point(i).Crossings, std::vector<uint32_t>{overlay->Point(i).Time}) << i;

  // On the circuit: a pass within 15 points of a point is no crossing, and the segment index
  // finds what the plain loop finds.
  ASSERT_TRUE(Load(false, "circuit", trackfx::Circuit()));
  std::vector<uint32_t> plain, indexed;
  for (int k = 0; k < overlay->PointCount(); k += 7) {
    // The crossing line stands square to the direction of travel. Every seventh point is enough to
    // cover the sides and corners without comparing all 511.
    const double a = overlay->Point(k).Heading + kTrackPi / 2;
    overlay->ComputeCrossingsPlain(k, a, plain);
    overlay->ComputeCrossings(k, a, indexed);
    ASSERT_EQ(indexed, plain) << k;
    for (uint32_t t : plain)
      if (t != overlay->Point(k).Time)
        EXPECT_GT(std::llabs(int64_t{t} - overlay->Point(k).Time), 15 * 500);
  }
}

// ---------------------------------------------------------------- markers

TEST_F(TrackTest, HoveredPointGoesWhenThePointerLeaves) {
  Make();
  ASSERT_TRUE(Load(false, "circuit", trackfx::Circuit()));
  const TTrackGPSPoint& p = overlay->Point(37);
  user::MoveMouse(*overlay, overlay->BottomAxis().CalcPosValue(p.Longitude),
                  overlay->LeftAxis().CalcPosValue(p.Latitude));
  ASSERT_TRUE(overlay->NearestTool()->Active);
  // The overlay fills the host, but a move sent to the host itself counts as leaving the overlay.
  user::MoveMouse(*host, 0, 0);
  EXPECT_FALSE(overlay->NearestTool()->Active);
  EXPECT_TRUE(overlay->HoverText().empty());
}

TEST_F(TrackTest, MarkersTheirMenuFormAndFile) {
  int changes = 0;
  Make().OnTrackMarkerChange = [&](TObject* Sender) {
    EXPECT_EQ(Sender, nullptr);
    ++changes;
  };
  ASSERT_TRUE(Load(false, "circuit", trackfx::Circuit()));
  const std::string file = overlay->MarkersFileName();
  EXPECT_EQ(fs::path(file).filename(), "circuit[mdf].ytp");
  // The new track has no markers file, so loading creates the "Start Marker" and writes it. That
  // fires the one change.
  EXPECT_EQ(changes, 1);
  {
    // The default of -9 is none of the expected values, so a missing key fails instead of passing
    // as 0. The colour 128 is RGB(128, 0, 0), as red is the low byte.
    TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadInteger("Start Marker", "MarkerPoint", -9), 0);
    EXPECT_EQ(ini.ReadInteger("Start Marker", "MarkerType", -9), 0);
    EXPECT_EQ(ini.ReadInteger("Start Marker", "MarkerColor", -9), 128);
    EXPECT_EQ(ini.ReadInteger("Start Marker", "MarkerStyle", -9), 0);
  }
  // A click on a hovered point offers "Marker 1" in RGB(128, 0, 0).
  HoverPoint(37);
  ASSERT_TRUE(overlay->NearestTool()->Active);
  EXPECT_EQ(overlay->NearestTool()->Point, 37);
  EXPECT_FALSE(overlay->HoverText().empty());
  // The script has to be in place before Click, which opens the form modally and does not return
  // until it closes.
  ScriptModalForm([](TCustomForm& F) {
    auto& f = dynamic_cast<TfrmTrackMarkerProperties&>(F);
    EXPECT_EQ(f.edtName->Text(), "Marker 1");
    EXPECT_EQ(f.edtMarkerColor->SelectedColor(), RGB(128, 0, 0));
    EXPECT_TRUE(f.rbMeasure->Checked());
    f.edtName->SetText("A");
    f.cbMarkerStyle->SetItemIndex(1);  // "Dash / Dot"
    f.actOK->Execute();
  });
  overlay->Click();
  TTrackMarker* a = overlay->FindMarker("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->PointIndex(), 37);
  // The form's list index is not the stored style: entry 1, "Dash / Dot", is saved as style 3.
  EXPECT_EQ(a->Style(), 3);
  EXPECT_EQ(changes, 1) << "a measure marker changes no lap";
  // Shown again: "Dash / Dot" selected; Cancel still rewrites the file.
  overlay->AddMarker("B", clGreen, 2, 75, 0);
  // The popup items below act on the hovered marker, so the hover has to come first.
  HoverMarker(a);
  // With the old file gone, finding one after Cancel proves that it was written again.
  fs::remove(file);
  ScriptModalForm([](TCustomForm& F) {
    auto& f = dynamic_cast<TfrmTrackMarkerProperties&>(F);
    EXPECT_EQ(f.cbMarkerStyle->Items()[f.cbMarkerStyle->ItemIndex()], "Dash / Dot");
    f.actCancel->Execute();
  });
  overlay->MenuItem("popupItem4")->Click();
  EXPECT_TRUE(fs::exists(file));
  // A becomes the start: "Start Marker" turns into a measure marker, laps from A.
  overlay->MenuItem("popupItem1")->Click();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(a->MarkerType(), 0);
  EXPECT_EQ(overlay->FindMarker("Start Marker")->MarkerType(), 2);
  EXPECT_EQ(overlay->Laps().front().StartTime, 19500u);
  EXPECT_EQ(overlay->Laps()[1].StartTime, 94625u);
  // Deleting the measure marker B fires nothing; deleting the start A fires, after asking.
  HoverMarker(overlay->FindMarker("B"));
  win::ScriptMessageBoxAnswer(win::IDYES);
  overlay->MenuItem("popupItem3")->Click();
  EXPECT_EQ(overlay->FindMarker("B"), nullptr);
  EXPECT_EQ(changes, 2);
  // A reload brings the markers back.
  ASSERT_TRUE(overlay->LoadFromMdfRoot(overlay->MdfRoot()));
  // "Start Marker" and A remain: the removal of B had reached the file too.
  EXPECT_EQ(overlay->MarkerCount(), 2);
  EXPECT_EQ(overlay->FindMarker("A")->MarkerType(), 0);
  // The reload may fire the event itself, so the count is taken afterwards. A is then looked up by
  // name again, not through the pointer from before the reload.
  const int afterReload = changes;
  HoverMarker(overlay->FindMarker("A"));
  win::ScriptMessageBoxAnswer(win::IDYES);
  overlay->MenuItem("popupItem3")->Click();
  EXPECT_EQ(changes, afterReload + 1);
  auto log = TakeMessageDlgLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Text, "Are you sure you want to remove \"A\" ?");
}

TEST_F(TrackTest, BadMarkerFilesKeepToTheTrack) {
  Make();
  ASSERT_TRUE(Load(false, "circuit", trackfx::Circuit()));
  const std::string file = overlay->MarkersFileName();
  // Valid points are 0 to 510, so -5 and 511 are just outside. Of the six sections four are
  // dropped: two out of range, one without a point, one whose point is no number. "Typed" stays,
  // with its unknown type read as measure (2) and its unknown style as 0.
  std::ofstream(file, std::ios::trunc)
      << "[Before]\nMarkerPoint=-5\n[Beyond]\nMarkerPoint=511\n[Typed]\nMarkerPoint=37\n"
         "MarkerType=7\nMarkerStyle=9\n[NoPoint]\nMarkerType=0\n[Text]\nMarkerPoint=abc\n"
         "[Last]\nMarkerPoint=510\nMarkerType=1\n";
  ASSERT_TRUE(overlay->LoadFromMdfRoot(overlay->MdfRoot()));
  // No "Start Marker" is added when the file exists but names no start, so the count is exactly
  // the two valid sections.
  ASSERT_EQ(overlay->MarkerCount(), 2);
  EXPECT_EQ(overlay->Marker(0)->MarkerName(), "Typed");
  EXPECT_EQ(overlay->Marker(0)->MarkerType(), 2);
  EXPECT_EQ(overlay->Marker(0)->Style(), 0);
  EXPECT_EQ(overlay->Marker(1)->PointIndex(), 510);
  // Without a start marker the laps run from point 0.
  EXPECT_FALSE(overlay->Laps().empty());
}

// ---------------------------------------------------------------- sector box and reports

TEST_F(TrackTest, SectorBoxKeepsItsChoiceAndFitsTheHeight) {
  ASSERT_TRUE(Load(false, "circuit", trackfx::Circuit()));
  AddABC();
  Sector("B -> C");
  overlay->FindMarker("B")->SetMarkerName("B2");
  overlay->RebuildSectorList();
  // The choice is kept by its text. "B -> C" no longer exists after the renaming, so the box falls
  // back to entry 0, "Entire lap"; renaming A below leaves "B2 -> C" intact.
  EXPECT_EQ(overlay->cbSectors->ItemIndex(), 0);
  Sector("B2 -> C");
  overlay->FindMarker("A")->SetMarkerName("A2");
  overlay->RebuildSectorList();
  EXPECT_EQ(overlay->cbSectors->Items()[overlay->cbSectors->ItemIndex()], "B2 -> C");
  EXPECT_EQ(overlay->LapListRows(), 4);
  // At 80 pixels not all four laps fit. The row count shrinks with the height but must not go
  // negative.
  host->SetBounds(0, 0, 800, 80);
  host->Realign();
  EXPECT_LT(overlay->LapListRows(), 4);
  EXPECT_GE(overlay->LapListRows(), 0);
}

TEST_F(TrackTest, ReportsWriteEveryLapEscapedAndCheckTheirWrites) {
  ASSERT_TRUE(Load(false, "circuit", trackfx::Circuit()));
  AddABC();
  const std::string csv = Dir + "/out/circuit_TrackSectors";
  fs::create_directories(Dir + "/out");
  // Plays the user's part in the save dialog. The name given back has no extension, and the report
  // adds ".csv", as the message and the file read below show.
  ScriptDialog([&](TCommonDialog& D) {
    auto& d = dynamic_cast<TSaveDialog&>(D);
    EXPECT_EQ(d.FileName, "circuit_TrackSectors.csv");
    EXPECT_EQ(d.Filter, "Comma delimited (*.csv)|*.csv");
    d.FileName = csv;
    return true;
  });
  win::ScriptMessageBoxAnswer(win::IDOK);
  overlay->btnCsv->Click();
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"File \"circuit_TrackSectors.csv\" created successfully!"});
  const std::string text = Read(csv + ".csv");
  std::vector<std::string> lines;
  // Counts lines that end in "\r\n"; a last line without that ending would not be collected and
  // the count would fail.
  for (size_t from = 0, at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
    lines.push_back(text.substr(from, at - from));
  // One header and two rows for each of the four laps: 1 + 4 * 2 = 9. The second row of a lap
  // starts with an empty field in place of the lap's name.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0],
            ",Entire lap,Start -> A,A -> B,A -> C,A -> End,Start -> B,B -> C,B -> End,Start -> "
            "C,C -> End");
  EXPECT_EQ(lines[1],
            "Lap 1,75.125 sec,18.500 sec,19.000 sec,38.000 sec,56.625 sec,37.500 sec,19.000 "
            "sec,37.625 sec,56.500 sec,18.625 sec");
  EXPECT_EQ(lines[2].substr(0, 1), ",");

  // Names that are markup or hold commas and quotes.
  overlay->FindMarker("A")->SetMarkerName("R&D <2>");
  overlay->FindMarker("B")->SetMarkerName("A, \"B\"");
  overlay->RebuildSectorList();
  ScriptDialog([&](TCommonDialog& D) {
    dynamic_cast<TSaveDialog&>(D).FileName = csv + "2.csv";
    return true;
  });
  win::ScriptMessageBoxAnswer(win::IDOK);
  overlay->btnCsv->Click();
  Messages();
  const std::string quoted = Read(csv + "2.csv");
  // A field with a comma or quote is put in quotes and its inner quotes are doubled, so Start ->
  // A, "B" ends in three quotes: two for the inner one and one that closes the field.
  EXPECT_NE(quoted.find(",\"Start -> A, \"\"B\"\"\","), std::string::npos) << quoted.substr(0, 200);
  // Every row has as many fields as the header (quoted commas do not count).
  const auto fields = [](const std::string& Line) {
    int n = 1;
    bool in = false;
    for (char c : Line) {
      // A doubled quote flips the flag twice and so leaves it unchanged, which lets this simple
      // toggle skip commas inside quoted names.
      if (c == '"') in = !in;
      if (c == ',' && !in) ++n;
    }
    return n;
  };
  std::istringstream rows(quoted);
  std::string row, head;
  std::getline(rows, head);
  while (std::getline(rows, row)) EXPECT_EQ(fields(row), fields(head)) << row;

  const std::string html = Dir + "/out/page.html";
  ScriptDialog([&](TCommonDialog& D) {
    dynamic_cast<TSaveDialog&>(D).FileName = html;
    return true;
  });
  win::ScriptMessageBoxAnswer(win::IDOK);
  overlay->btnHtml->Click();
  Messages();
  const std::string page = Read(html);
  EXPECT_NE(page.find("R&amp;D &lt;2&gt;"), std::string::npos);
  EXPECT_EQ(page.find("R&D"), std::string::npos);
  EXPECT_NE(page.find("A, &quot;B&quot;"), std::string::npos);
  // The lap's name cell spans its two rows, so there is one such cell per lap.
  size_t spans = 0;
  for (size_t at = 0; (at = page.find("rowspan=2", at)) != std::string::npos; ++at) ++spans;
  EXPECT_EQ(spans, 4u);
  // An independent parser reads the page.
  const std::string py =
      "import lxml.html,sys; t=lxml.html.parse(sys.argv[1]); "
      "print(len(t.xpath('//td[@rowspan=\"2\"]')))";
  if (FILE* p = popen(("python3 -c '" + py + "' " + html + " 2>/dev/null").c_str(), "r")) {
    char buf[64] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, p);
    if (pclose(p) == 0) EXPECT_EQ(std::string(buf, n), "4\n");
  }

  // A folder that cannot be written (missing here, read-only where the user is not root): the
  // error, and no file left.
  const std::string locked = Dir + "/locked";
  fs::create_directories(locked);
  chmod(locked.c_str(), 0500);
  // Root may write despite the 0500 mode, so the test then aims at a folder that does not exist.
  const bool root = geteuid() == 0;
  const std::string target = (root ? Dir + "/missing" : locked) + "/x.csv";
  ScriptDialog([&](TCommonDialog& D) {
    dynamic_cast<TSaveDialog&>(D).FileName = target;
    return true;
  });
  win::ScriptMessageBoxAnswer(win::IDOK);
  overlay->btnCsv->Click();
  EXPECT_EQ(Messages(), std::vector<std::string>{"File \"x.csv\" cannot be created."});
  EXPECT_FALSE(fs::exists(target));
  chmod(locked.c_str(), 0700);
}

TEST_F(TrackTest, ReportWithoutLapsWritesItsHeader) {
  // A track that was refused: no points, no laps.
  win::ScriptMessageBoxAnswer(win::IDOK);
  // Five positions are below the limit, so the overlay is left without points or laps. The report
  // must still succeed, with "--" for the average of no laps and a header holding just "Entire
  // lap".
  EXPECT_FALSE(Load(false, "short", StraightRun(5)));
  Messages();
  const std::string html = Dir + "/empty.html";
  ScriptDialog([&](TCommonDialog& D) {
    dynamic_cast<TSaveDialog&>(D).FileName = html;
    return true;
  });
  win::ScriptMessageBoxAnswer(win::IDOK);
  overlay->btnHtml->Click();
  EXPECT_EQ(Messages(), std::vector<std::string>{"File \"empty.html\" created successfully!"});
  const std::string page = Read(html);
  EXPECT_NE(page.find("Average lap length: --<br>"), std::string::npos);
  EXPECT_NE(page.find("<table><tr><td></td><td>Entire lap</td></tr></table>"), std::string::npos)
      << page;
}

TEST_F(TrackTest, YvdMarkersFileAndTheSettingsForm) {
  struct Settings : ITrackOverlaySettings {
    int shown = 0;
    void ShowTrackOverlaySettings() override { ++shown; }
  } settings;
  Make().SettingsForm = &settings;
  ASSERT_TRUE(Load(true, "circuit", trackfx::Circuit()));
  // The tab number takes the place of "mdf" in the name, so an MDF and a YVD recording both called
  // "circuit" keep separate markers.
  EXPECT_EQ(fs::path(overlay->MarkersFileName()).filename(), "circuit[0].ytp");
  EXPECT_TRUE(fs::exists(overlay->MarkersFileName()));
  overlay->MenuItem("popupItemM5")->Click();
  EXPECT_EQ(settings.shown, 1);
}

// ---------------------------------------------------------------- the frame's action

TEST_F(TrackTest, FrameActionLoadsTheSingleMdfFile) {
  // The scope's column settings outlive a frame, so they are reset before and after to keep tests
  // independent.
  ResetScopeColumns();
  auto frame = std::make_unique<TdvFrameScope>(nullptr);
  frame->scope->SetAlign(alNone);
  frame->scope->SetBounds(0, 0, 900, 400);
  frame->pnlTrackOverlay->SetBounds(0, 0, 600, 500);
  frame->SetYvdSignalSet(std::make_unique<TScopeEmptyYvdSet>());
  frame->SetCsSignalSet(std::make_unique<TScopeEmptyCsSet>());
  frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
  TmdfRoot* root = Mdf("circuit", trackfx::Circuit());
  ASSERT_NE(root, nullptr);
  auto set = std::make_unique<TScopeMdfSet>(hub->MDFReader);
  // Just the position channel is put in the frame; the action has to find the recording from it
  // and load the whole track, which the four laps confirm.
  set->Set().Add(root->FindSignalByName("Lunvar GPS"));
  frame->AddMdfSignals(std::move(set));
  frame->Action("actTrackOverlay")->Execute();
  ASSERT_NE(frame->TrackOverlay(), nullptr);
  EXPECT_TRUE(frame->Action("actTrackOverlay")->Checked());
  EXPECT_EQ(frame->TrackOverlay()->Laps().size(), 4u);
  // The frame uses signals owned by the hub's reader, so it goes before TearDown closes the files.
  frame.reset();
  ResetScopeColumns();
}

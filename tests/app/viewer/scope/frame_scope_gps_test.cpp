// The scope frame's GPS map on logger recordings with GPS positions, driven through the route
// navigator's action, the cursors' action, the hub's mouse hook and the route menu: the points
// files, the page's calls, the captions and messages, a page that fails, and the KML export.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "GpsRecordings.h"
#include "MdfFixtureWriter.h"
#include "ScriptedSets.h"
#include "YvdTestSupport.h"
#include "browser/WebBrowser.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/clock.h"
#include "win/hooks.h"

using namespace vcl;

namespace {

namespace fs = std::filesystem;

class FrameGps : public yvdtest::RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    ResetScopeColumns();
    program = dir + "/program/";
    fs::create_directories(program + "Templates");
    // The pages the build puts beside the test programs.
    const fs::path built = fs::read_symlink("/proc/self/exe").parent_path() / "Templates";
    for (const char* page : {"GPSMap.html", "GPSMapCloudMade.html"})
      fs::copy_file(built / page, program + "Templates/" + page);
    std::ofstream(program + "OrvathTolvane.ini")
        << "[dvCommonSettings]\nTempFolder=" << dir << "/hubtemp\n";
    hub.reset(new TfrmGlobal(nullptr, {"", "1.2.3.4", program + "OrvathTolvane"}));
    // Tabs of a few positions stay on the bar.
    hub->UseHidingChart = false;
    structure = GpsStructure();
    ASSERT_FALSE(structure.empty());
    reader->UseFixedGPSHandle = true;
    form = std::make_unique<TForm>(nullptr);
    form->AfterConstruction();
    form->SetBounds(0, 0, 1000, 700);
  }
  void TearDown() override {
    frames.clear();
    form.reset();
    hub.reset();
    ResetScopeColumns();
    win::ClearMessageBoxScript();
    RecordingTest::TearDown();
  }
  // A recording of these tabs, written as Name and loaded.
  TyvdRoot* Record(const std::vector<yvdtest::Tab>& Tabs, const std::string& Name = "TRIP01.yvd") {
    yvdtest::Recording r;
    r.structure = structure;
    r.tabs = Tabs;
    for (size_t t = 1; t < r.tabs.size(); ++t) r.tabs[t].hour = static_cast<uint8_t>(14 + t);
    path = dir + "/" + Name;
    yvdtest::WriteFile(path, r);
    EXPECT_TRUE(reader->LoadFile(path)) << Name << " " << (errors.empty() ? "" : errors.back());
    return reader->FindFile(path);
  }
  // A frame on the form showing every signal of Root in its tabs.
  TdvFrameScope& Show(TyvdRoot* Root) {
    auto f = std::make_unique<TdvFrameScope>(nullptr);
    f->SetParent(form.get());
    f->SetAlign(alClient);
    f->SetMdfSignalSet(std::make_unique<scripted::Mdf>());
    f->SetYvdSignalSet(std::make_unique<TScopeYvdSet>(reader.get()));
    f->SetCsSignalSet(std::make_unique<scripted::Cs>());
    f->SetPinSignalSet(std::make_unique<scripted::Pin>());
    auto set = std::make_unique<TScopeYvdSet>(reader.get());
    for (auto& s : Root->Signals) set->Set().Add(s.get());
    f->AddYvdSignals(std::move(set));
    f->ShowTimeRange(true, 0, -1);
    frames.push_back(std::move(f));
    return *frames.back();
  }
  static std::vector<std::string>& History(TdvFrameScope& F) {
    static std::vector<std::string> none;
    return F.GPSBrowser->Document() ? F.GPSBrowser->Document()->parentWindow()->History : none;
  }
  static void Toggle(TdvFrameScope& F) { F.Action("actRouteNavigator")->Execute(); }
  std::string Templates() const { return program + "Templates/"; }
  static std::string Read(const std::string& Name) { return yvdtest::ReadAll(Name); }

  std::string program, structure;
  std::unique_ptr<TfrmGlobal> hub;
  std::unique_ptr<TForm> form;
  std::vector<std::unique_ptr<TdvFrameScope>> frames;
};

size_t Count(const std::string& Text, const std::string& Part) {
  size_t n = 0;
  for (size_t p = Text.find(Part); p != std::string::npos; p = Text.find(Part, p + 1)) ++n;
  return n;
}

}  // namespace

// The points file of a recording tab: its name (lower case, "_" added while taken), 100 points
// in one array and the 101st in a push.apply chunk, the six-decimal positions, and positions
// skipped when under 100 ms after the last one or equal to it at six decimals. A second scope
// on the same recording and tab writes no file of its own.
TEST_F(FrameGps, PointsFilesOfRecordingTabs) {
  std::ofstream(Templates() + "_trip01[1].js") << "taken";
  std::vector<gpstest::Fix> skipped = {{0, 48.5, 11.25},
                                       {50, 48.6, 11.3},          // 50 ms after: skipped
                                       {200, 48.5000001, 11.25},  // equal at six decimals
                                       {400, 48.51, 11.25}};
  TyvdRoot* root = Record({gpstest::GpsTab(gpstest::Loop(100)), gpstest::GpsTab(gpstest::Loop(101)),
                           gpstest::GpsTab(skipped)});
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Tabs.size(), 3u);
  TdvFrameScope& f = Show(root);
  ASSERT_EQ(f.yvdTabs->Tabs().Count(), 3);
  EXPECT_TRUE(f.Action("actRouteNavigator")->Enabled());
  Toggle(f);
  ASSERT_TRUE(f.Action("actRouteNavigator")->Checked());
  EXPECT_TRUE(f.pnlGPS->Visible());
  EXPECT_EQ(f.pnlGPS->Caption(), "GPS Map [100 recorded points]");
  EXPECT_EQ(f.TabWindows()[0].GPSPointCounter, 100);
  EXPECT_EQ(f.TabWindows()[0].GPSVisible, 1);
  const std::string tab0 = Read(Templates() + "_trip01[0].js");
  EXPECT_EQ(tab0.rfind("var PointsArray = [new L.LatLng(48.500000,11.250000),", 0), 0u) << tab0;
  EXPECT_EQ(Count(tab0, "new L.LatLng"), 100u);
  EXPECT_EQ(tab0.find("push.apply"), std::string::npos);
  EXPECT_NE(tab0.find(")];\r\nvar EventPointsArray = [];"), std::string::npos) << tab0;
  EXPECT_EQ(f.GPSBrowser->Route().size(), 100u);

  f.yvdTabs->UserSelect(1);
  ASSERT_EQ(f.CurrentTab(), 1);
  f.GpsMap().TabChanged();
  EXPECT_EQ(f.pnlGPS->Caption(), "GPS Map [101 recorded points]");
  EXPECT_EQ(Read(Templates() + "_trip01[1].js"), "taken");
  const std::string tab1 = Read(Templates() + "_trip01[1]_.js");
  EXPECT_EQ(Count(tab1, "];\r\nArray.prototype.push.apply(PointsArray, ["), 1u) << tab1;
  EXPECT_EQ(tab1.substr(tab1.find("var EventPointsArray") - 5, 5), "]);\r\n");
  EXPECT_EQ(f.GPSBrowser->Route().size(), 101u);
  EXPECT_EQ(root->Tabs[1].GpsPointsFileName, Templates() + "_trip01[1]_.js");

  f.yvdTabs->UserSelect(2);
  f.GpsMap().TabChanged();
  EXPECT_EQ(Read(Templates() + "_trip01[2].js"),
            "var PointsArray = [new L.LatLng(48.500000,11.250000),new "
            "L.LatLng(48.510000,11.250000)];\r\nvar EventPointsArray = [];");

  // A second scope on the same recording and tab takes the file written first.
  const auto files = [&] {
    return std::distance(fs::directory_iterator(Templates()), fs::directory_iterator());
  };
  const auto before = files();
  TdvFrameScope& g = Show(root);
  Toggle(g);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(g.pnlGPS->Caption(), "GPS Map [100 recorded points]");
  ASSERT_FALSE(History(g).empty());
  EXPECT_EQ(History(g)[0], "document.getElementById(\"points\").src = \"_trip01[0].js\"");
}

// The page's calls: a cleared map, the points file as the script source, DrawRoad(1) while the
// view is restored and DrawRoad(0) after; the cursors at the first positions after them, one
// past the last position at the route's count; the cursors switched off remove them.
TEST_F(FrameGps, CallsOfTheMapPage) {
  TyvdRoot* root = Record({gpstest::GpsTab(gpstest::Loop(300))});  // 200 ms apart: 0 .. 59.8 s
  TdvFrameScope& f = Show(root);
  f.Action("actCursors")->Execute();
  ASSERT_TRUE(f.Cursors());
  f.scope->MoveCursor(0, 1.05);
  f.scope->MoveCursor(1, 70);
  Toggle(f);
  EXPECT_EQ(f.pnlGPS->Caption(), "GPS Map [300 recorded points]");
  const std::vector<gpstest::Fix> loop = gpstest::Loop(300);
  // A position as the recording gives it back (ten-thousandths of minutes).
  const auto gps = [](const gpstest::Fix& F) {
    const std::array<uint8_t, 8> d = gpstest::Position(F.Latitude, F.Longitude);
    double lat, lon;
    TYVDReader::DecodeLatitude(d.data(), lat);
    TYVDReader::DecodeLongitude(d.data(), lon);
    return FormatFloat("0.000000", lat, InvariantFormatSettings()) + "," +
           FormatFloat("0.000000", lon, InvariantFormatSettings());
  };
  EXPECT_EQ(History(f),
            (std::vector<std::string>{"document.getElementById(\"points\").src = \"_trip01[0].js\"",
                                      "DrawRoad(1)", "SetCursor1gps(" + gps(loop[6]) + ")",
                                      "SetCursor2(300)"}));
  browser::TGeoPoint c;
  ASSERT_TRUE(f.GPSBrowser->CursorAt(0, c));
  EXPECT_NEAR(c.Latitude, loop[6].Latitude, 1e-6);

  // The panel's button refuses to switch off the only panel shown.
  EXPECT_TRUE(f.controlGPSMouseDown());
  f.Action("actScopePanel")->SetChecked(false);
  EXPECT_FALSE(f.controlGPSMouseDown());
  f.Action("actScopePanel")->SetChecked(true);

  // Off and on again: the map is cleared first and the view kept.
  History(f).clear();
  Toggle(f);
  EXPECT_FALSE(f.pnlGPS->Visible());
  Toggle(f);
  ASSERT_GE(History(f).size(), 3u);
  EXPECT_EQ(History(f)[0], "ClearMap()");
  EXPECT_EQ(History(f)[2], "DrawRoad(0)");

  // A released cursor moves the map's; the cursors switched off remove them.
  History(f).clear();
  f.scope->MoveCursor(1, 2.0);
  ASSERT_TRUE(f.scope->OnCursorChanged);
  f.scope->OnCursorChanged(f.scope);
  EXPECT_EQ(History(f), (std::vector<std::string>{"SetCursor1gps(" + gps(loop[6]) + ")",
                                                  "SetCursor2gps(" + gps(loop[11]) + ")"}));
  History(f).clear();
  f.Action("actCursors")->Execute();
  EXPECT_EQ(History(f), (std::vector<std::string>{"RemoveCursors()"}));
  EXPECT_FALSE(f.GPSBrowser->CursorAt(0, c));
  // Switched on again, both cursors are placed.
  History(f).clear();
  f.Action("actCursors")->Execute();
  EXPECT_EQ(History(f).size(), 2u);
  EXPECT_TRUE(f.GPSBrowser->CursorAt(0, c));
  EXPECT_TRUE(f.GPSBrowser->CursorAt(1, c));
}

// A tab without GPS positions: "no data" and the information once, the panel off; a page that
// says "error" or never gets ready (15 s on the process clock): the warning, the panel off and
// the frame enabled again; the next try initialises again. GPS and track overlay exclude
// each other.
TEST_F(FrameGps, FailuresSwitchThePanelOff) {
  TyvdRoot* root = Record({gpstest::GpsTab(gpstest::Loop(20)), yvdtest::TabOf(1, 0x0101, 10)});
  TdvFrameScope& f = Show(root);
  const std::string page = Templates() + "GPSMapCloudMade.html";
  const std::string good = Read(page);
  const char* kWarning = "An error occured while trying to initialize map!";
  struct {
    const char* name;
    std::string text;
  } const broken[] = {
      {"title error", std::string(good).replace(good.find("<title>GPS Map"), 14, "<title>error")},
      {"never ready", std::string(good).replace(good.find("</head>"), 7,
                                                "<script src=\"https://maps.example/lib.js\">"
                                                "</script></head>")},
  };
  for (const auto& b : broken) {
    std::ofstream(page, std::ios::trunc) << b.text;
    win::ScriptMessageBoxAnswer(win::IDOK, kWarning);
    const win::DWORD start = win::GetTickCount();
    Toggle(f);
    EXPECT_FALSE(f.Action("actRouteNavigator")->Checked()) << b.name;
    EXPECT_FALSE(f.pnlGPS->Visible()) << b.name;
    EXPECT_TRUE(f.Enabled()) << b.name;
    EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u) << b.name;
    if (std::string(b.name) == "never ready") EXPECT_GE(win::GetTickCount() - start, 15000u);
  }
  EXPECT_EQ(win::TakeMessageBoxLog().size(), 2u);

  // The page mended, the next try initialises again; the track overlay goes off.
  std::ofstream(page, std::ios::trunc) << good;
  f.Action("actTrackOverlay")->SetChecked(true);
  f.pnlTrackOverlay->SetVisible(true);
  Toggle(f);
  EXPECT_TRUE(f.pnlGPS->Visible());
  EXPECT_EQ(f.pnlGPS->Caption(), "GPS Map [20 recorded points]");
  EXPECT_FALSE(f.Action("actTrackOverlay")->Checked());
  EXPECT_FALSE(f.pnlTrackOverlay->Visible());
  f.ShowGpsMap(false);
  EXPECT_FALSE(f.pnlGPS->Visible());

  // A tab without positions: "no data", the information once, the panel off.
  f.yvdTabs->UserSelect(1);
  ASSERT_EQ(f.CurrentTab(), 1);
  win::ScriptMessageBoxAnswer(win::IDOK, "This recording does not contain GPS data.");
  Toggle(f);
  EXPECT_FALSE(f.Action("actRouteNavigator")->Checked());
  EXPECT_FALSE(f.pnlGPS->Visible());
  EXPECT_EQ(f.pnlGPS->Caption(), "GPS Map [no data]");
  Toggle(f);  // the caption says so already: no second message
  EXPECT_EQ(win::TakeMessageBoxLog().size(), 1u);
  EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);
}

// A recording named a"b.yvd: its points file's name reaches the page escaped, so the page loads
// it as a file name and runs nothing of it. (A backslash cannot reach it: the path helpers take
// it for a folder delimiter, as the reader does.)
TEST_F(FrameGps, PointsFileNameIsEscapedForThePage) {
  TyvdRoot* root = Record({gpstest::GpsTab(gpstest::Loop(30))}, "a\"b.yvd");
  ASSERT_NE(root, nullptr);
  TdvFrameScope& f = Show(root);
  Toggle(f);
  ASSERT_TRUE(f.pnlGPS->Visible());
  EXPECT_TRUE(fs::exists(Templates() + "_a\"b[0].js"));
  ASSERT_FALSE(History(f).empty());
  EXPECT_EQ(History(f)[0], "document.getElementById(\"points\").src = \"_a\\\"b[0].js\"");
  EXPECT_EQ(f.GPSBrowser->Route().size(), 30u);
}

// A right click in the map reaches the frame through the hub's mouse hook (WM_APP+4): the route
// menu pops up at the cursor only while the cursor is inside the map; a click in another window
// does not. Its "Export GPS Route data" writes the KML under the scope's name.
TEST_F(FrameGps, RightClickOnTheMapOpensTheRouteMenu) {
  TyvdRoot* root = Record({gpstest::GpsTab(gpstest::Loop(40))});
  TdvFrameScope& f = Show(root);
  Toggle(f);
  ASSERT_TRUE(f.pnlGPS->Visible());
  int popups = 0;
  f.popupRoute->OnPopup = [&](TObject*) { ++popups; };
  win::HWND inner = f.GPSBrowser->View()->Handle();
  const TPoint origin = f.GPSBrowser->ClientToScreen({0, 0});
  const auto click = [&](win::HWND Window, int X, int Y) {
    win::MOUSEHOOKSTRUCT info{{X, Y}, Window, 1, 0};
    return win::CallMouseHooks(win::WM_RBUTTONUP, info);
  };
  EXPECT_EQ(click(inner, origin.X + 10, origin.Y + 10), 2);
  EXPECT_EQ(popups, 1);
  EXPECT_EQ(f.popupRoute->PopupPoint().X, origin.X + 10);
  EXPECT_EQ(click(f.scope->Handle(), origin.X + 10, origin.Y + 10), 0);
  EXPECT_EQ(popups, 1);
  // The click's window but the cursor moved outside the map meanwhile.
  win::SetCursorPos(origin.X - 5, origin.Y + 10);
  win::SendMessage(f.Handle(), win::WM_APP + 4, reinterpret_cast<win::WPARAM>(inner), 0);
  EXPECT_EQ(popups, 1);

  f.SetScopeName("route of trip");
  const std::string kml = dir + "/route of trip.kml";
  std::string proposed;
  ScriptDialog([&](TCommonDialog& D) {
    auto& save = static_cast<TSaveDialog&>(D);
    proposed = save.FileName;
    save.FileName = kml;
    return true;
  });
  f.popupRoute->Items()->Items(0)->Click();
  EXPECT_EQ(proposed, "route of trip");
  const std::string text = Read(kml);
  EXPECT_NE(text.find("<kml"), std::string::npos);
  EXPECT_NE(text.find("<name>TRIP01.yvd [recording 001]</name>"), std::string::npos) << text;
}

// An MDF file with the logger's GPS channel: one array of its positions (records at latitude or
// longitude 0 left out, no chunks past 100 points), the caption with the channel's record count,
// and the cursors sent as the records at their times.
TEST_F(FrameGps, RouteOfAnMdfFile) {
  std::vector<double> times;
  for (int k = 0; k < 150; ++k) times.push_back(k * 0.1);
  mdffx::Group g = mdffx::TimedGroup(17, times, 0.1);
  mdffx::Channel gps;
  gps.Name = "Lunvar GPS";
  gps.StartBit = 64;
  gps.Bits = 64;
  gps.DataType = 8;
  g.Channels.push_back(gps);
  mdffx::Channel speed;
  speed.Name = "Speed";
  speed.StartBit = 128;
  g.Channels.push_back(speed);
  const std::vector<gpstest::Fix> loop = gpstest::Loop(150);
  for (int k = 0; k < 150; ++k) {
    const auto p = k == 3   ? gpstest::Position(0, 11.25)
                   : k == 4 ? gpstest::Position(48.5, 0)
                            : gpstest::Position(loop[k].Latitude, loop[k].Longitude);
    mdffx::PutBytes(g.Records[k], 8, std::string(p.begin(), p.end()));
  }
  mdffx::File file;
  mdffx::DataGroup dg;
  dg.Groups.push_back(g);
  file.DataGroups.push_back(dg);
  const std::string name = dir + "/Drive.MDF";
  mdffx::Save(mdffx::Build(file), name);
  TMDFReader& mdf = *hub->MDFReader;
  ASSERT_TRUE(mdf.LoadFile(name));
  mdf.SelectAll(true);
  std::vector<TmdfCN*> signals;
  mdf.CollectSelectedSignals(signals);
  auto f = std::make_unique<TdvFrameScope>(nullptr);
  f->SetParent(form.get());
  f->SetMdfSignalSet(std::make_unique<TScopeMdfSet>(&mdf));
  f->SetYvdSignalSet(std::make_unique<TScopeYvdSet>(reader.get()));
  f->SetCsSignalSet(std::make_unique<scripted::Cs>());
  f->SetPinSignalSet(std::make_unique<scripted::Pin>());
  auto set = std::make_unique<TScopeMdfSet>(&mdf);
  for (TmdfCN* c : signals)
    if (c->ChannelType != 1) set->Set().Add(c);
  f->AddMdfSignals(std::move(set));
  f->ShowTimeRange(true, 0, -1);
  EXPECT_TRUE(f->Action("actRouteNavigator")->Enabled());
  f->Action("actCursors")->Execute();
  f->scope->MoveCursor(0, 1.05);
  f->scope->MoveCursor(1, 0.5);
  Toggle(*f);
  ASSERT_TRUE(f->pnlGPS->Visible());
  EXPECT_EQ(f->pnlGPS->Caption(), "GPS Map [150 recorded points]");
  const std::string text = Read(Templates() + "_drive.js");
  EXPECT_EQ(Count(text, "new L.LatLng("), 148u);
  EXPECT_EQ(text.find("push.apply"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 4), "];\r\n");
  EXPECT_EQ(text.find(",0.000000)"), std::string::npos);
  EXPECT_EQ(f->GPSBrowser->Route().size(), 148u);
  EXPECT_EQ(History(*f),
            (std::vector<std::string>{"ClearMap()",
                                      "document.getElementById(\"points\").src = \"_drive.js\"",
                                      "DrawRoad(1)", "SetCursor1(10)", "SetCursor2(5)"}));
  f.reset();
}

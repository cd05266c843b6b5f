// The scope frame's event markers: a logger recording's events of the tab shown and an MDF
// file's event list become marker lines, one per distinct time, switched by "Show events".
#include <gtest/gtest.h>

#include <cstring>

#include "HubRecordingTest.h"
#include "MdfFixtureWriter.h"
#include "ViewerFrame.h"
#include "vcl/Dialogs.h"
#include "vcl/UserInput.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/scope/ScopeMarkers.h"
#include "viewer/scope/ScopeMdfSet.h"

using namespace vcl;

namespace {

struct Marker {
  std::string Caption;
  double Time;
  bool operator==(const Marker& O) const { return Caption == O.Caption && Time == O.Time; }
};
void PrintTo(const Marker& M, std::ostream* Os) {
  *Os << "{" << M.Caption << " @" << M.Time << "}";
}

class FrameEvents : public scopetest::HubRecordingTest {
 protected:
  void TearDown() override {
    frame.reset();
    hub->MDFReader->CloseAll();
    HubRecordingTest::TearDown();
  }
  // The two-tab recording with events (yvdtest::EventsRecording).
  TdvFrameScope& ShowRecording() {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return Show(WriteRecording(name + ".yvd", yvdtest::EventsRecording()));
  }
  std::vector<Marker> Markers() const {
    std::vector<Marker> m;
    for (const auto& e : frame->scope->EventLines) m.push_back({e->EventCaption(), e->Value});
    return m;
  }
  std::string PreviewText(size_t N) const {
    return frame->scope->EventLines.at(N)->Preview->reInfo->Text();
  }
  void ClickEvents() { user::Click(*frame->ButtonOf(*frame->scopeToolbar, "actShowEvents")); }
  // A click on a General bar button whose file dialog takes File.
  void ClickWithFile(const char* Action, const std::string& File) {
    ScriptDialog([File](TCommonDialog& d) {
      static_cast<TOpenDialog&>(d).FileName = File;
      return true;
    });
    TButton* b = frame->ButtonOf(*frame->generalToolbar, Action);
    ASSERT_NE(b, nullptr) << Action;
    ASSERT_TRUE(b->Enabled()) << Action;
    user::Click(*b);
    EXPECT_EQ(PendingDialogScripts(), 0u) << Action;
  }
  // A template saved by "Save template" while "Show events" is on, switched off afterwards.
  std::string SaveTemplateWithEvents() {
    const std::string tmpl = dir + "/events.dvt";
    ClickEvents();
    EXPECT_TRUE(frame->scope->ShowEvents());
    ClickWithFile("actSaveTemplate", tmpl);
    ClickEvents();
    EXPECT_FALSE(frame->scope->ShowEvents());
    return tmpl;
  }
  // A frame showing the Speed channel of an MDF file whose event list holds Brake and Gear at
  // 1500 ms and Stop at 4000 ms, beside the PIN set Pin.
  TmdfRoot* ShowMdfWithEvents(std::unique_ptr<IScopePinSet> Pin) {
    mdffx::File file;
    mdffx::DataGroup dg;
    std::vector<double> times;
    for (int k = 0; k <= 50; ++k) times.push_back(k * 0.1);
    mdffx::Group g = mdffx::TimedGroup(10, times);
    mdffx::Channel speed;
    speed.Name = "Speed";
    speed.StartBit = 64;
    speed.Bits = 16;
    g.Channels.push_back(speed);
    dg.Groups.push_back(g);
    file.DataGroups.push_back(dg);
    mdffx::Event brake, gear, stop;
    brake.TimeMs = gear.TimeMs = 1500;
    brake.Text = "Brake ";
    brake.TriggerType = 1;  // "Start"
    gear.Text = "Gear";
    gear.TriggerType = 0;  // "Stop"
    stop.TimeMs = 4000;
    stop.Text = "Stop";
    stop.TriggerType = 7;
    file.Program = mdffx::EventProgram({brake, gear, stop});
    const std::string path = dir + "/rec/events.mdf";
    mdffx::Save(mdffx::Build(file), path);

    TMDFReader& mdf = *hub->MDFReader;
    EXPECT_TRUE(mdf.LoadFile(path));
    mdf.SelectAll(true);
    std::vector<TmdfCN*> signals;
    mdf.CollectSelectedSignals(signals);
    frame = std::make_unique<TdvFrameScope>(nullptr);
    frame->SetParent(form.get());
    frame->SetAlign(alClient);
    frame->SetMdfSignalSet(std::make_unique<TScopeMdfSet>(&mdf));
    frame->SetYvdSignalSet(std::make_unique<scripted::Yvd>());
    frame->SetCsSignalSet(std::make_unique<scripted::Cs>());
    frame->SetPinSignalSet(std::move(Pin));
    ShowMdfSignals(*frame, mdf, signals);
    return mdf.FindFile(path);
  }
};

// A PIN set whose live channels come and go with Live (a logger going on line beside the file).
class GoingLivePin : public scripted::Pin {
 public:
  bool Live = false;
  bool HasLiveChannels() const override { return Live; }
};

}  // namespace

// One marker per distinct time with the names of its events, each event's trigger in the
// preview; an event the structure lacks gives none; "Show events" shows and hides them; the
// second tab brings its own markers.
TEST_F(FrameEvents, RecordingEventsBecomeMarkersOfTheTabShown) {
  ShowRecording();
  ASSERT_TRUE(frame->yvdTabs->Visible());
  EXPECT_EQ(Markers(), (std::vector<Marker>{{"Brake\rGear", 1.5}, {"Horn", 3.0}}));
  const std::string first = PreviewText(0);
  EXPECT_NE(first.find("Brake"), std::string::npos) << first;
  EXPECT_NE(first.find("Gear"), std::string::npos) << first;
  EXPECT_NE(first.find("Start"), std::string::npos) << first;  // Brake's trigger type
  EXPECT_EQ(first.find("Horn"), std::string::npos) << first;

  ASSERT_TRUE(frame->Action("actShowEvents")->Enabled());
  const bool before = frame->scope->ShowEvents();
  ClickEvents();
  EXPECT_NE(frame->scope->ShowEvents(), before);
  EXPECT_EQ(frame->Action("actShowEvents")->Checked(), frame->scope->ShowEvents());
  if (!frame->scope->ShowEvents()) ClickEvents();
  ASSERT_TRUE(frame->scope->ShowEvents());

  frame->yvdTabs->UserSelect(1);
  ASSERT_EQ(frame->CurrentTab(), 1);
  EXPECT_EQ(Markers(), (std::vector<Marker>{{"Horn", 0.5}}));
  EXPECT_TRUE(frame->scope->ShowEvents());
  EXPECT_TRUE(frame->Action("actShowEvents")->Checked());
}

// Reloading the markers (a tab switch) while the cursors are shown keeps them where they were.
TEST_F(FrameEvents, CursorsKeepTheirPlacesOverAReload) {
  ShowRecording();
  user::Click(*frame->ButtonOf(*frame->scopeToolbar, "actCursors"));
  ASSERT_TRUE(frame->Cursors());
  frame->scope->MoveCursor(0, 0.25);
  frame->scope->MoveCursor(1, 0.75);
  frame->yvdTabs->UserSelect(1);
  ASSERT_EQ(frame->CurrentTab(), 1);
  EXPECT_TRUE(frame->Cursors());
  EXPECT_TRUE(frame->Action("actCursors")->Checked());
  EXPECT_DOUBLE_EQ(frame->scope->Cursor1(), 0.25);
  EXPECT_DOUBLE_EQ(frame->scope->Cursor2(), 0.75);
}

// The event list of the one MDF file shown: markers at time / 1000 s, the texts of one time
// joined by CR, each entry's trigger described from its codes.
TEST_F(FrameEvents, MdfEventListBecomesMarkers) {
  ShowMdfWithEvents(std::make_unique<scripted::Pin>());
  EXPECT_EQ(Markers(), (std::vector<Marker>{{"Brake\rGear", 1.5}, {"Stop", 4.0}}));
  const std::string first = PreviewText(0);
  EXPECT_NE(first.find("Start"), std::string::npos) << first;
  EXPECT_NE(first.find("Stop"), std::string::npos) << first;
  ClickEvents();
  ClickEvents();
  EXPECT_EQ(frame->scope->ShowEvents(), frame->Action("actShowEvents")->Checked());
}

// A template saved with "Show events" on: loading it shows the markers again (every draw
// brings the chart's events switch to the action's state).
TEST_F(FrameEvents, TemplateLoadShowsTheEventsItWasSavedWith) {
  ShowRecording();
  const std::string tmpl = SaveTemplateWithEvents();
  ClickWithFile("actLoadTemplate", tmpl);
  EXPECT_TRUE(frame->Action("actShowEvents")->Checked());
  EXPECT_TRUE(frame->scope->ShowEvents());
  EXPECT_EQ(Markers(), (std::vector<Marker>{{"Brake\rGear", 1.5}, {"Horn", 3.0}}));
}

// In live-data mode "Show events" coming on reloads the markers first: an event the file gained
// after the markers were built appears when a template switches the events on, and the reload
// switching "Show events" back on does not start another.
TEST_F(FrameEvents, LiveDataModeReloadsTheMarkersWhenEventsComeOn) {
  auto owned = std::make_unique<GoingLivePin>();
  GoingLivePin* pin = owned.get();
  TmdfRoot* file = ShowMdfWithEvents(std::move(owned));
  ASSERT_NE(file, nullptr);
  ASSERT_FALSE(frame->LiveDataMode());
  const std::string tmpl = SaveTemplateWithEvents();

  pin->Live = true;
  ASSERT_TRUE(frame->LiveDataMode());
  ASSERT_TRUE(file->HD && file->HD->Program);
  TmdfPREvent late = file->HD->Program->Events.back();
  const uint32_t at = 4500;
  std::memcpy(late.data(), &at, 4);
  late[12] = 4;
  std::memcpy(late.data() + 13, "Late", 4);
  file->HD->Program->Events.push_back(late);
  frame->UpdateControls();
  ClickWithFile("actLoadTemplate", tmpl);
  EXPECT_TRUE(frame->Action("actShowEvents")->Checked());
  EXPECT_TRUE(frame->scope->ShowEvents());
  EXPECT_EQ(Markers(), (std::vector<Marker>{{"Brake\rGear", 1.5}, {"Stop", 4.0}, {"Late", 4.5}}));

  // Off live the markers stay as built.
  pin->Live = false;
  file->HD->Program->Events.pop_back();
  frame->UpdateControls();
  ClickEvents();
  ASSERT_FALSE(frame->scope->ShowEvents());
  ClickWithFile("actLoadTemplate", tmpl);
  EXPECT_TRUE(frame->scope->ShowEvents());
  EXPECT_EQ(Markers().size(), 3u);
}

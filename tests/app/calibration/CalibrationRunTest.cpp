// The run's point write and read-back against the simulated module on the virtual bus.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CalibrationCodes.h"
#include "calibration/CalibrationRun.h"
#include "calibration/CalibrationSession.h"
#include "process.h"
#include "sim/ProductCodes.h"
#include "win/shell.h"
#include "sim/SimModule.h"
#include "vbus/bus.h"
#include "win/clock.h"

namespace {

struct StatusLine {
  std::string text;
  uint8_t kind;
};

// The command transport over a virtual-bus port; waits run on the win clock.
struct BusLink : TCalRunLink {
  // Accepts standard frames with exactly the identifier 0x7E4, the module's replies, so samples
  // and other traffic never reach this port's queue.
  explicit BusLink(const std::string& ch) {
    port = vbus::Attach(ch, vbus::PortOptions{});
    port->SetAcceptance(false, 0x7E4, 0x7FF);
  }
  static vbus::Frame Make(uint32_t id, const TCalFrame& b) {
    vbus::Frame f;
    f.id = id;
    f.dlc = 8;
    std::copy(b.begin(), b.end(), f.data);
    return f;
  }
  // Flush drops replies left from an earlier request, so what is received belongs to this one. If
  // nothing is waiting right after the send, the full timeout passes on the win clock and the
  // queue is looked at once more; a second miss returns false and leaves Reply as it was. The
  // commands counter includes silent attempts, which the retry test relies on.
  bool Command(const TCalFrame& Request, int32_t TimeoutMs, TCalFrame& Reply) override {
    ++commands;
    port->Flush();
    port->Send(Make(0x7E5, Request));
    vbus::Frame r;
    if (!port->Receive(r)) {
      win::Sleep(TimeoutMs);
      if (!port->Receive(r)) return false;
    }
    std::copy(r.data, r.data + 8, Reply.begin());
    return true;
  }
  void CommandNoReply(const TCalFrame& Request) override { port->Send(Make(0x7E5, Request)); }
  void PointData(const TCalFrame& Frame) override {
    pointFrames.push_back(Frame);
    port->Send(Make(0x2F3, Frame));
  }
  void Status(const std::string&, const std::string& Text, uint8_t Kind) override {
    lines.push_back({Text, Kind});
  }
  // Slots 0 to 7 are voltage and 8 to 15 thermocouple channels; 86 to 89 exist once rtdBoard is
  // set.
  bool ChannelExists(int32_t Channel) override {
    return (Channel >= 0 && Channel < 16) || (rtdBoard && Channel >= 86 && Channel <= 89);
  }
  int32_t SelectedRtdType(int32_t) override { return rtdBoard ? 0 : -1; }
  void ShowWarning(const std::string& Text) override { warnings.push_back(Text); }
  bool rtdBoard = false;
  std::vector<std::string> warnings;
  // Answers yes unless a test says otherwise, and records the text so a test can also prove that
  // nothing was asked.
  bool AskYesNo(const std::string& Text) override {
    questions.push_back(Text);
    return answer;
  }
  std::vector<std::string> questions;
  bool answer = true;
  std::unique_ptr<vbus::Port> port;
  std::vector<TCalFrame> pointFrames;
  std::vector<StatusLine> lines;
  int commands = 0;
};

// Joins a manager, a bus link and a run to a simulated module at node 5. Members are built in
// declared order, so ch must precede module and link, which take it, and manager and link must
// precede run. The channel name contains the test's name, which keeps the buses of different tests
// apart.
struct RunFixture : testing::Test {
  RunFixture()
      : ch(std::string("calrun-") + testing::UnitTest::GetInstance()->current_test_info()->name()),
        module(Config(ch)),
        link(ch),
        run(manager, link, 5) {
    manager.SetHWVersion(4, 3);
    TCalFrame reply{};
    link.Command({4, 1}, 50, reply);  // no reply: configuration state
    // Bytes 240, 1 switch node 5 into calibration; a 0 in reply byte 1 means success.
    EXPECT_TRUE(link.Command({240, 1, 5}, 50, reply));
    EXPECT_EQ(reply[1], 0);
  }
  static sim::SimModuleConfig Config(const std::string& ch) {
    sim::SimModuleConfig c;
    c.channel = ch;
    c.revision = {4, 3, 0, 0};
    c.productCode = productcodes::kBaseCode;
    c.nodeId = 5;
    c.groups.clear();
    return c;
  }
  // Stores a point of the slot at a nominal value from a measured count.
  void Store(int slot, int nominal, int column, int64_t measuredCount) {
    // SetCalibrationPoint is given neither nominal nor column, so both must be selected first.
    // Voltage counts are 0.313036 mV each and temperature counts 1/64 degree: 38340 gives about
    // 12001.8 mV, 6400 gives 100 degrees. The code is then passed low byte first.
    manager.SetNominalIndex(slot, manager.FindNominalIndex(slot, nominal));
    manager.SetPointColumn(column);
    const uint32_t m = slot < 8 ? calcode::EncodeVoltageCode(measuredCount)
                                : calcode::EncodeTemperatureCode(measuredCount);
    uint8_t n0, n1, n2;
    manager.SetCalibrationPoint(slot, uint8_t(m), uint8_t(m >> 8), uint8_t(m >> 16), n0, n1, n2);
  }
  std::string ch;
  sim::SimModule module;
  TCalibrationManager manager;
  BusLink link;
  TCalibrationRun run;
};

// Writes three points from one manager and reads them into a second, empty one, so whatever
// appears there came from the module.
TEST_F(RunFixture, NegativeVoltagePointsWrittenAndReadBackAsTheSameValues) {
  Store(0, -12, 1, -38330);
  Store(0, -9, 2, -28751);
  Store(0, 12, 4, 38340);
  const int64_t start = vbus::NowUs();
  ASSERT_TRUE(run.WriteChannelPoints(0));
  // Each point: one frame on 0x2F3 and one count check 200 ms later.
  ASSERT_EQ(link.pointFrames.size(), 3u);
  // (frame times on the bus add a few microseconds)
  EXPECT_NEAR(vbus::NowUs() - start, 600000, 2000);
  EXPECT_EQ(link.pointFrames[0][0], 0);
  EXPECT_EQ(link.pointFrames[0][7], 0);
  EXPECT_EQ(module.Calibration().Points(0).size(), 3u);

  TCalibrationManager back;
  back.SetHWVersion(4, 3);
  int unknown = 0;
  back.OnUnknownPoint = [&](int32_t, int32_t, double) { ++unknown; };
  TCalibrationRun readRun(back, link, 5);
  ASSERT_TRUE(readRun.ReadChannelPoints(0));
  EXPECT_EQ(unknown, 0);
  TOneCalibartionData d;
  back.GetChannelData(0, d);
  EXPECT_EQ(d.State, 3);
  struct Want {
    int nominal;
    int position;
    double mV;
  };
  // The module numbers its points without gaps, so 12 V stored in column 4 returns as position 3.
  // The expected values are the raw counts scaled, -38330 giving about -11998.7 mV; the nominal
  // just decides which entry of Points is filled.
  for (const Want& w : {Want{-12, 1, -38330 * 0.313036}, Want{-9, 2, -28751 * 0.313036},
                        Want{12, 3, 38340 * 0.313036}}) {
    const TOneCalPoint& p = d.Points[back.FindNominalIndex(0, w.nominal)];
    EXPECT_EQ(p.Column, w.position) << w.nominal;
    EXPECT_TRUE(p.StoredInModule);
    EXPECT_NEAR(p.Value, w.mV, 1e-6) << w.nominal;
  }
}

TEST_F(RunFixture, StaleCountRetriedThenReported) {
  Store(11, -50, 1, -3200);
  Store(11, 100, 2, 6400);
  // The module goes on reporting one point for TC3. That satisfies the check after point 1 but not
  // the one after point 2, which expects two.
  module.Calibration().SetStaleCount(11, 1);
  const int64_t start = vbus::NowUs();
  EXPECT_FALSE(run.WriteChannelPoints(11));
  // Point 1 once; point 2, a 200 ms pause and point 2 again.
  ASSERT_EQ(link.pointFrames.size(), 3u);
  EXPECT_EQ(link.pointFrames[1], link.pointFrames[2]);
  EXPECT_NEAR(vbus::NowUs() - start, 800000, 2000);
  ASSERT_EQ(link.lines.size(), 1u);
  EXPECT_EQ(link.lines[0].text, "Cannot set point 2 for channel TC3.");
  EXPECT_EQ(link.lines[0].kind, 6);
  TOneCalibartionData d;
  manager.GetChannelData(11, d);
  EXPECT_EQ(d.State, 2);
}

TEST_F(RunFixture, SilentChannelAskedTwiceThenFails) {
  module.Calibration().SetSilentChannel(2, true);
  link.commands = 0;
  EXPECT_FALSE(run.ReadChannelPoints(2));
  EXPECT_EQ(link.commands, 2);
  EXPECT_TRUE(run.ReadChannelPoints(3));  // an empty channel answers with count 0
}

// Channels with a single point are the incomplete ones: ADC0 and TC3 have one each, ADC1 has two,
// and empty channels are not named.
TEST_F(RunFixture, IncompleteChannelsAskedFirst) {
  Store(0, -12, 1, -38330);
  Store(11, 100, 1, 6400);
  Store(1, -12, 1, -38330);
  Store(1, 12, 2, 38330);
  const std::string question =
      "The calibration of channels  'ADC0', 'TC3' are not completed.\r\nDo you want continue?";
  link.answer = false;
  link.commands = 0;
  EXPECT_FALSE(run.WriteTable(false));
  EXPECT_EQ(link.questions, std::vector<std::string>{question});
  EXPECT_EQ(link.commands, 0);
  EXPECT_TRUE(link.pointFrames.empty());

  link.answer = true;
  EXPECT_TRUE(run.WriteTable(false));
  EXPECT_EQ(link.questions.size(), 2u);
  for (int slot : {0, 11, 1}) {
    TOneCalibartionData d;
    manager.GetChannelData(slot, d);
    // Saying yes writes the lone points as well, but those channels get state 4, where the
    // complete ADC1 gets 0.
    EXPECT_EQ(d.State, slot == 1 ? 0 : 4) << slot;
  }
  EXPECT_EQ(module.Calibration().FlashPoints(1).size(), 2u);
  EXPECT_EQ(module.Calibration().FlashPoints(11).size(), 1u);
  ASSERT_FALSE(link.lines.empty());
  EXPECT_EQ(link.lines.back().text, "Calibration table was saved.");
  EXPECT_EQ(link.lines.back().kind, 5);
  // Closing writes without asking.
  EXPECT_TRUE(run.WriteTable(true));
  EXPECT_EQ(link.questions.size(), 2u);
}

TEST_F(RunFixture, OldPointsDeletedAndFailedPointLeadsToReadBack) {
  module.Calibration().LoadPoints(5, {{{1, 0, 0}, {2, 0, 0}}});  // left from an old calibration
  // The four counts, 1000 to 4000, are nowhere near their nominals: the first is 313 mV for -12 V.
  // The read-back below therefore has to place each point by its stored nominal, not by its
  // measured value.
  for (int column = 1; column <= 4; ++column)
    Store(0, std::array{-12, -9, 9, 12}[column - 1], column, 1000 * column);
  Store(11, -50, 1, -3200);
  Store(11, 100, 2, 6400);
  module.Calibration().SetStaleCount(11, 1);
  // TC3's second point fails, so no saved message appears and the table is loaded from the module
  // instead. ADC0's points still reach the flash, and slot 5's old one is gone although the
  // manager had nothing for that slot.
  EXPECT_FALSE(run.WriteTable(true)) << "a failed point is no saved table";
  EXPECT_TRUE(module.Calibration().FlashPoints(5).empty());
  EXPECT_EQ(module.Calibration().FlashPoints(0).size(), 4u);
  std::vector<std::string> texts;
  for (const StatusLine& l : link.lines) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Cannot set point 2 for channel TC3.",
                                             "Calibration table was loaded."}));
  // The manager now shows what the module reports: ADC0's four points, loaded, and the one
  // point TC3's stale count admits; TC3 stays out of tolerance.
  TOneCalibartionData d;
  manager.GetChannelData(11, d);
  EXPECT_EQ(d.State, 2);
  manager.GetChannelData(0, d);
  EXPECT_EQ(d.State, 3);
  EXPECT_EQ(manager.GetValidPointCount(0), 4);
  EXPECT_NEAR(d.Points[manager.FindNominalIndex(0, -12)].Value, 1000 * 0.313036, 1e-6);
  EXPECT_EQ(manager.GetValidPointCount(11), 1);
}

// A silent channel does not stop the table read; the names are collected and reported in one
// message split over two status lines.
TEST_F(RunFixture, ChannelsThatDoNotAnswerAreNamed) {
  module.Calibration().SetSilentChannel(2, true);
  module.Calibration().SetSilentChannel(9, true);
  run.ReadTable();
  ASSERT_EQ(link.lines.size(), 2u);
  EXPECT_EQ(link.lines[0].text, "The calibration points of channels: ");
  EXPECT_EQ(link.lines[1].text, "'ADC2', 'TC1' not corectly loaded.");
  EXPECT_EQ(link.lines[1].kind, 4);
}

TEST_F(RunFixture, RtdPointsOfAnotherTypeAreNotLoaded) {
  link.rtdBoard = true;
  module.Calibration().SetChannels(
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 86, 87, 88, 89});
  // The bytes are low byte first: 0x0C80 is 3200, and 3200 / 64 gives 50 degrees. Both triples
  // hold the same code, so measured equals nominal.
  module.Calibration().LoadPoints(86, {{{0x80, 0x0C, 0}, {0x80, 0x0C, 0}}});  // 50 degrees
  module.Calibration().LoadPoints(87, {{{0x80, 0x0C, 0}, {0x80, 0x0C, 0}}});
  module.Calibration().SetRtdType(87, 1);  // taken as Pt1000; Pt100 is selected
  run.ReadTable();
  std::vector<std::string> texts;
  for (const StatusLine& l : link.lines) texts.push_back(l.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Calibration of RTD1 channel is for Pt1000, ",
                                             "not for current Pt100 type.",
                                             "Calibration table was loaded."}));
  // The status lines get the sentence in two pieces, the warning as one text with the consequence
  // added. The mismatch costs slot 87 its point; slot 86 still loads, and the last status line
  // still says the table was loaded.
  EXPECT_EQ(link.warnings,
            std::vector<std::string>{"Calibration of RTD1 channel is for Pt1000, not for current "
                                     "Pt100 type.\r\nThese calibration data will not be loaded."});
  EXPECT_EQ(manager.GetValidPointCount(86), 1);
  EXPECT_EQ(manager.GetValidPointCount(87), 0);
}

TEST_F(RunFixture, ModuleSamplesMeasuredStoredWrittenAndReadBack) {
  // ADC0 at -12.003 V with a little noise: the manager reads the module's samples, keeps the
  // quietest window, and the point the module gets back reads as the same value.
  module.Calibration().SetInput(0, -12003.0);
  module.Calibration().SetNoise(0, 3);
  auto rx = vbus::Attach(ch, vbus::PortOptions{});
  rx->SetAcceptance(false, 0, 0);
  manager.SetWatchedSlot(0);
  manager.ResetData(false, -1, false);
  int windows = 0;
  for (int step = 0; step < 10; ++step) {
    win::Sleep(200);
    vbus::Frame f;
    while (rx->Receive(f)) {
      const int32_t slot = manager.FindSlotByCANID(static_cast<uint16_t>(f.id));
      if (slot < 0) continue;
      manager.AddSample(slot, f.data[1], f.data[2], f.data[3], f.data[4], f.data[5], f.data[6]);
      TOneCalibartionData d;
      manager.GetChannelData(slot, d);
      if (d.SampleReady) {
        windows += slot == 0;
        // The flag is taken back by hand after each window, so that the next one can be told from
        // it.
        manager.ClearSampleReady(slot);
      }
    }
  }
  EXPECT_GE(windows, 9);
  TOneCalibartionData d;
  manager.GetChannelData(0, d);
  // Four counts, about 1.25 mV, are allowed for one window; the stored quietest average below has
  // to be within two, about 0.63 mV.
  EXPECT_NEAR(d.MeasuredValue, -12003.0, 4 * 0.313036);
  EXPECT_TRUE(manager.IsMeasuredNearNominal(0, manager.FindNominalIndex(0, -12)));
  EXPECT_LE(manager.BestSpread(), 6);
  manager.SetNominalIndex(0, manager.FindNominalIndex(0, -12));
  manager.SetPointColumn(1);
  const uint32_t best = static_cast<uint32_t>(manager.BestAverage());
  uint8_t n0, n1, n2;
  manager.SetCalibrationPoint(0, uint8_t(best), uint8_t(best >> 8), uint8_t(best >> 16), n0, n1,
                              n2);
  manager.GetChannelData(0, d);
  const double stored = d.Points[manager.FindNominalIndex(0, -12)].Value;
  EXPECT_NEAR(stored, -12003.0, 2 * 0.313036);  // a window average of noisy samples
  ASSERT_TRUE(run.WriteChannelPoints(0));
  TCalibrationManager back;
  back.SetHWVersion(4, 3);
  TCalibrationRun readRun(back, link, 5);
  ASSERT_TRUE(readRun.ReadChannelPoints(0));
  back.GetChannelData(0, d);
  // Exact equality can be asked for because the raw three-byte code makes the trip, and both
  // managers scale the same code.
  EXPECT_DOUBLE_EQ(d.Points[back.FindNominalIndex(0, -12)].Value, stored);
  EXPECT_EQ(d.Points[back.FindNominalIndex(0, -12)].Column, 1);
}

// The page's run on the module's own samples: ADC0-7 at the default columns (-12, -9, 9, 12 V),
// "Go to next channel" on, the calibrator following the column as an engineer would.
struct SessionFixture : RunFixture {
  // The base fixture has already switched the module into calibration, so CalibrationMode is set
  // directly instead of entering the page. Module and session must agree on the channels, slots 0
  // to 7 on both sides. OnDisplay notes whether a run was active at the moment each window was
  // shown.
  SessionFixture() : session(manager, link, 5) {
    rx = vbus::Attach(ch, vbus::PortOptions{});
    rx->SetAcceptance(false, 0, 0);
    module.Calibration().SetChannels({0, 1, 2, 3, 4, 5, 6, 7});
    session.SlotExists = [](int32_t s) { return s < 8; };
    session.CalibrationMode = true;
    session.GoToNextChannelChecked = true;
    session.InitCalibrationTable(&grid);
    SetInputs(-12000);
    session.OnDisplay = [this](const TCalSampleDisplay& d) {
      displays.push_back({d, session.CalibrationRunning});
    };
  }
  void SetInputs(double mV) {
    for (int c = 0; c < 8; ++c) {
      module.Calibration().SetInput(c, mV);
      module.Calibration().SetNoise(c, 4);
    }
  }
  // One 100 ms tick of the deferred-action timer, the trace delivering what came meanwhile.
  void Tick() {
    // Time must pass first so the module sends; the frames are then drained before
    // ShowCalibrationSample, so a window completed in this tick can be shown in it.
    win::Sleep(100);
    vbus::Frame f;
    while (rx->Receive(f)) session.TakeFrame(f.id, f.data);
    session.ShowCalibrationSample();
  }
  struct Shown {
    TCalSampleDisplay d;
    bool running;
  };
  TCalibrationSession session;
  std::unique_ptr<vbus::Port> rx;
  vcl::TStringGrid grid{nullptr};
  std::vector<Shown> displays;
};

// Covers ten runs: eight channels in column 1, then channels 0 and 1 in column 2. Once the first
// is started by hand the session starts, stops and moves on by itself, while the test ticks and
// moves the input voltage. The points are then written to the module and read back after leaving
// and re-entering the mode.
TEST_F(SessionFixture, PointsRunOnNearWindowsAndMoveOnThroughTheColumns) {
  session.SelectChannel(0);
  session.SelectColumn(1);
  while (displays.empty()) Tick();
  ASSERT_TRUE(displays.back().d.Near);
  ASSERT_TRUE(session.StartStop());  // near: no question
  EXPECT_TRUE(link.questions.empty());
  const std::array<double, 4> volts{-12, -9, 9, 12};
  struct Run {
    int slot, column, nearBefore, windows;
    uint32_t quietestAverage;
  };
  std::vector<Run> runs;
  int nearBefore = 0, windows = 0, quietest = INT32_MAX;
  uint32_t quietestAverage = 0;
  int lastColumn = 1;
  for (int tick = 0; tick < 2000 && runs.size() < 10; ++tick) {
    // Taken before the tick, because a tick that finishes a run can already move slot and column
    // on to the next channel.
    const bool wasRunning = session.CalibrationRunning;
    const int slot = session.Slot(), column = session.Column();
    const size_t before = displays.size();
    Tick();
    if (displays.size() == before) continue;
    const Shown& s = displays.back();
    if (wasRunning) {
      ++windows;
      if (s.d.Noise < quietest) {
        quietest = s.d.Noise;
        quietestAverage = static_cast<uint32_t>(s.d.Average);
      }
      if (!session.CalibrationRunning) {
        runs.push_back({slot, column, nearBefore, windows, quietestAverage});
        nearBefore = windows = 0;
        quietest = INT32_MAX;
      }
    } else {
      nearBefore += s.d.Near;
    }
    // Plays the engineer: column 2 means volts[1], so the input goes from -12 V to -9 V on all
    // eight channels.
    if (session.Column() != lastColumn) {
      lastColumn = session.Column();
      SetInputs(volts[lastColumn - 1] * 1000);
    }
  }
  ASSERT_EQ(runs.size(), 10u);
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].slot, static_cast<int>(i % 8)) << i;
    EXPECT_EQ(runs[i].column, i < 8 ? 1 : 2) << i;
    EXPECT_EQ(runs[i].windows, 10) << i;
    // Between runs the session sees three near windows before it starts the next one. Run 0 was
    // started by hand, and run 8 follows the column change, where the input still has to move to
    // -9 V.
    if (i > 0 && i != 8) EXPECT_EQ(runs[i].nearBefore, 3) << i;
    TOneCalibartionData d;
    manager.GetChannelData(runs[i].slot, d);
    const TOneCalPoint& p =
        d.Points[manager.FindNominalIndex(runs[i].slot, volts[runs[i].column - 1])];
    EXPECT_EQ(p.Column, runs[i].column);
    // Low byte first, as in Store. The stored point must be the average of the quietest of the ten
    // windows, not simply of the last.
    const uint32_t code = p.MeasuredCode[0] | p.MeasuredCode[1] << 8 | p.MeasuredCode[2] << 16;
    EXPECT_EQ(code, runs[i].quietestAverage) << i;
  }
  EXPECT_TRUE(session.TableChanged);
  EXPECT_EQ(grid.Cells(0, 0), " Channel");
  EXPECT_EQ(grid.Cells(4, 0), " Nominal 4");
  // Grid row r shows slot r - 1, so rows 17 and 86 belong to slots 16 and 85, which do not exist
  // here; height 0 hides them.
  EXPECT_EQ(grid.RowHeights(17), 0);
  EXPECT_EQ(grid.RowHeights(86), 0);
  EXPECT_EQ(vcl::Trim(grid.Cells(1, 1)), "-12 V");

  // Written: old points asked for and deleted where held, each point on 0x2F3, then the flash.
  module.Calibration().LoadPoints(6, {{{1, 0, 0}, {2, 0, 0}}});
  link.lines.clear();
  link.pointFrames.clear();
  std::vector<TCalFrame> sent;
  auto tap = vbus::Attach(ch, vbus::PortOptions{});
  tap->SetAcceptance(false, 0x7E5, 0x7FF);
  ASSERT_TRUE(session.WriteCalibrationTable(false));
  vbus::Frame f;
  while (tap->Receive(f))
    sent.push_back(
        {f.data[0], f.data[1], f.data[2], f.data[3], f.data[4], f.data[5], f.data[6], f.data[7]});
  // Byte 2 is the node and byte 3 the slot. Slot 6 was just given an old point, so a delete, {240,
  // 3, 5, 6}, is sent for it; slot 7 holds none in the module and gets no delete. The flash
  // command {240, 2, 5} has to come last, or points sent after it would be missing from the flash.
  EXPECT_NE(std::find(sent.begin(), sent.end(), TCalFrame{240, 6, 5, 6}), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), TCalFrame{240, 3, 5, 6}), sent.end());
  EXPECT_EQ(std::find(sent.begin(), sent.end(), TCalFrame{240, 3, 5, 7}), sent.end());
  EXPECT_EQ(sent.back(), (TCalFrame{240, 2, 5}));
  EXPECT_EQ(link.pointFrames.size(), 10u);
  EXPECT_EQ(link.lines.back().text, "Calibration table was saved.");
  EXPECT_EQ(link.lines.back().kind, 5);
  EXPECT_FALSE(session.TableChanged);

  // Leaving and re-entering calibration mode reads every point back into its column.
  ASSERT_TRUE(session.SetCalibrationMode(false));
  EXPECT_FALSE(module.Calibration().Active());
  ASSERT_TRUE(session.SetCalibrationMode(true));
  for (const Run& r : runs) {
    TOneCalibartionData d;
    manager.GetChannelData(r.slot, d);
    const TOneCalPoint& p = d.Points[manager.FindNominalIndex(r.slot, volts[r.column - 1])];
    EXPECT_EQ(p.Column, r.column);
    EXPECT_TRUE(p.StoredInModule);
    EXPECT_EQ(d.State, 3);
    EXPECT_NEAR(p.Value, volts[r.column - 1] * 1000, 10);
  }
}

TEST_F(SessionFixture, EnteringThePageStartsTheModulesSamples) {
  link.CommandNoReply({240, 0, 5});
  // CommandNoReply does not wait, so the module is given this time to leave the mode before the
  // check.
  win::Sleep(10);
  ASSERT_FALSE(module.Calibration().Active());
  session.CalibrationMode = false;
  ASSERT_TRUE(session.EnterCalibrationPage());
  EXPECT_TRUE(session.CalibrationMode);
  EXPECT_TRUE(module.Calibration().Active());
  session.SelectChannel(3);
  while (displays.empty()) Tick();
  EXPECT_EQ(displays.back().d.Slot, 3);
  EXPECT_NEAR(std::stod(displays.back().d.Measured), -12000, 5);  // one decimal, millivolts
}

TEST_F(SessionFixture, ClearingAsksThenEmptiesTheModule) {
  // One point in the module and one in the manager, both on slot 4, so the test can tell that
  // declining keeps the module's point and confirming empties both sides.
  module.Calibration().LoadPoints(4, {{{1, 0, 0}, {2, 0, 0}}});
  Store(4, -12, 1, -38330);
  link.answer = false;
  EXPECT_FALSE(session.ClearCalibration());
  EXPECT_EQ(module.Calibration().Points(4).size(), 1u);
  link.answer = true;
  link.lines.clear();
  ASSERT_TRUE(session.ClearCalibration());
  EXPECT_EQ(link.questions.back(), "Do you want to clear all calibration points from  device?");
  EXPECT_TRUE(module.Calibration().FlashPoints(4).empty());
  EXPECT_EQ(manager.GetValidPointCount(4), 0);
  ASSERT_FALSE(link.lines.empty());
  EXPECT_EQ(link.lines.back().text, "Calibration table was cleared.");
  EXPECT_EQ(link.lines.back().kind, 7);
  EXPECT_FALSE(session.StartStopEnabled);
}

TEST_F(SessionFixture, NoisyRunRepeatsWithoutAsking) {
  module.Calibration().SetNoise(0, 200);  // about 60 mV: red
  session.SelectChannel(0);
  session.SelectColumn(1);
  // No window has been shown yet; setting NearNominal by hand keeps StartStop from asking its
  // question.
  session.NearNominal = true;
  ASSERT_TRUE(session.StartStop());
  int windows = 0;
  while (windows < 10) {
    const size_t before = displays.size();
    Tick();
    windows += displays.size() > before;
  }
  EXPECT_TRUE(session.CalibrationRunning);
  // Ten noisy windows, enough for a normal run, have left the counter at 0 and no point stored.
  EXPECT_EQ(session.SampleWindowCount, 0);
  EXPECT_EQ(manager.GetValidPointCount(0), 0);
  EXPECT_TRUE(link.questions.empty());
  module.Calibration().SetNoise(0, 2);
  for (int i = 0; i < 60 && session.CalibrationRunning; ++i) Tick();
  EXPECT_FALSE(session.CalibrationRunning);
  EXPECT_EQ(manager.GetValidPointCount(0), 1);
}

TEST_F(SessionFixture, FarFromNominalAsksAndUnknownNominalsGoToTheMismatchFile) {
  session.SelectChannel(0);
  session.SelectColumn(1);
  link.answer = false;
  EXPECT_FALSE(session.StartStop());
  ASSERT_EQ(link.questions.size(), 1u);
  EXPECT_EQ(link.questions[0],
            "The calibration Nominal value and Raw Voltage are too different. \r\n"
            "Do you want to start calibration for this point?");
  EXPECT_FALSE(session.CalibrationRunning);

  // A point read back at 3 V nominal matches no nominal of the list.
  const uint32_t n = calcode::EncodeVoltageCode(static_cast<int64_t>(3000 / 0.313036));
  module.Calibration().LoadPoints(
      2, {{{0x10, 0, 0}, {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16)}}});
  std::vector<std::string> opened;
  win::SetShellExecuteHook([&](const win::ShellExecuteRequest& r) -> intptr_t {
    opened.push_back(r.file);
    return 42;
  });
  session.Run().LogFolder = orvtest::MakeTempDir("mismatch") + "/log/";
  session.Run().SerialText = "00012345";
  link.lines.clear();
  session.ReadCalibrationTable();
  // The hook refers to the local opened, so it is removed before that goes out of scope.
  win::SetShellExecuteHook(nullptr);
  ASSERT_EQ(link.lines.size(), 1u);
  EXPECT_EQ(link.lines[0].text, "Calibration points and nominals mishmash.");
  EXPECT_EQ(link.lines[0].kind, 4);
  const std::string file = session.Run().MismatchFile;
  EXPECT_EQ(file, session.Run().LogFolder + "NotFoundCalPoints_" +
                      vcl::FormatDateTime("dd-mm-yy", vcl::Now()) + ".txt");
  ASSERT_EQ(opened, std::vector<std::string>{file});
  const auto& lines = session.Run().MismatchLines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "\t\t\tCalibration points and nominals mishmash");
  EXPECT_EQ(lines[3], "S.N.        : 0x00012345");
  EXPECT_EQ(lines[6].rfind("Value (3", 0), 0u);
  EXPECT_NE(
      lines[6].find(" V) for channel ADC2 calibration point 1 not found in Nominal Value list."),
      std::string::npos);
  EXPECT_EQ(manager.GetValidPointCount(2), 0);
}

}  // namespace

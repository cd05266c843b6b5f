// The statistic window: reached through the scope frame's "Statistic " button on a recording of
// three items (many samples, one, none), its numbers checked against numpy; the filter buttons;
// a PIN set's columns; the three exports read back with Python's csv module, openpyxl and lxml;
// an unwritable file; the item properties of a row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "CommandOutput.h"
#include "PinFixtureWriter.h"
#include "ScriptedSets.h"
#include "YvdTestSupport.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "viewer/formats/OrvathPIN.h"
#include "viewer/recording/CUnitYVDSignalSet.h"
#include "viewer/scope/CFormDVStatistic.h"
#include "viewer/scope/ScopePinSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/hooks.h"

using namespace vcl;

namespace {

using scopetest::RunCommand;

// Irregular times and values of the logged item: steps of 10, 15 and 25 ticks, values that are
// no simple ramp.
struct SpeedRecord {
  std::vector<uint32_t> Times;
  std::vector<uint16_t> Values;
};
SpeedRecord SpeedSamples() {
  SpeedRecord s;
  uint32_t t = 1000;
  const uint32_t steps[] = {10, 15, 25};
  for (int k = 0; k < 60; ++k) {
    s.Times.push_back(t);
    s.Values.push_back(static_cast<uint16_t>((k * k * 37 + 11) % 1000));
    t += steps[k % 3];
  }
  return s;
}

// A block per 35 messages of Handle at the given times and values.
void StatMessages(yvdtest::Tab& T, uint16_t Handle, const std::vector<uint32_t>& Times,
                  const std::vector<uint16_t>& Values) {
  for (size_t k = 0; k < Times.size(); k += 35) {
    yvdtest::Block b;
    for (size_t i = k; i < std::min(Times.size(), k + 35); ++i) {
      yvdtest::Slot s;
      s.handle = Handle;
      s.time = Times[i];
      s.data[0] = static_cast<uint8_t>(Values[i]);
      s.data[1] = static_cast<uint8_t>(Values[i] >> 8);
      b.push_back(s);
    }
    T.blocks.push_back(b);
  }
}

// Column index of Header in the grid's header row (-1: none).
int StatColumnOf(const packs::TAdvColumnGrid& G, const std::string& Header) {
  for (int c = 0; c < G.ColCount(); ++c)
    if (G.Cells(c, 0) == Header) return c;
  return -1;
}

class StatisticTest : public yvdtest::RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    ResetScopeColumns();
    frame = std::make_unique<TdvFrameScope>(nullptr);
    frame->SetBounds(0, 0, 1200, 700);
    frame->SetMdfSignalSet(std::make_unique<scripted::Mdf>());
    frame->SetYvdSignalSet(std::make_unique<TScopeYvdSet>(reader.get()));
    frame->SetCsSignalSet(std::make_unique<TScopeEmptyCsSet>());
    frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
  }
  void TearDown() override {
    frame.reset();
    ResetScopeColumns();
    RecordingTest::TearDown();
  }
  // A recording of Speed (many samples), Rpm (one) and Gear (none), all in the frame.
  void LoadThreeItems(const std::string& Name = "rec.yvd") {
    yvdtest::Recording r;
    r.items = {yvdtest::Item{}, yvdtest::Item{}, yvdtest::Item{}};
    r.items[1].itemHandle = 2, r.items[1].messageHandle = 0x0202, r.items[1].name = "Rpm";
    r.items[2].itemHandle = 3, r.items[2].messageHandle = 0x0303, r.items[2].name = "Gear";
    yvdtest::Tab tab;
    const SpeedRecord s = SpeedSamples();
    StatMessages(tab, 0x0101, s.Times, s.Values);
    StatMessages(tab, 0x0202, {1200}, {42});
    r.tabs.push_back(tab);
    ASSERT_TRUE(Load(r, Name)) << (errors.empty() ? "" : errors.front());
    auto set = std::make_unique<TScopeYvdSet>(reader.get());
    for (auto& sig : reader->GetFile(reader->GetFileCount() - 1)->Signals)
      set->Set().Add(sig.get());
    frame->AddYvdSignals(std::move(set));
    frame->ShowTimeRange(true, 0, -1);
    frame->RefreshItemGrid();
    frame->UpdateControls();
  }
  void ClickStatistic() {
    user::Click(*frame->ButtonOf(*frame->panelControlRight, "actStatistic"));
  }
  TButton* WindowButton(const std::string& Name) {
    return dynamic_cast<TButton*>(frame->Statistic()->FindComponent(Name));
  }
  // The grid's rows as "name: cell of Column".
  std::vector<std::string> Column(const std::string& Header) {
    std::vector<std::string> out;
    const packs::TAdvColumnGrid& g = *frame->Statistic()->gridStatistic;
    const int name = StatColumnOf(g, "Name"), col = StatColumnOf(g, Header);
    for (int r = 1; r < g.RowCount(); ++r) out.push_back(g.Cells(name, r) + ": " + g.Cells(col, r));
    return out;
  }
  std::unique_ptr<TdvFrameScope> frame;
};

}  // namespace

// The button shows the recording's statistics; every number agrees with numpy to its last
// digit (the deviation rounded half up to 2 decimals), one sample leaves the rates "N/A".
TEST_F(StatisticTest, StatisticButtonShowsTheRecordingAgainstNumpy) {
  LoadThreeItems();
  ClickStatistic();
  ASSERT_NE(frame->Statistic(), nullptr);
  EXPECT_TRUE(frame->Action("actStatistic")->Checked());
  EXPECT_TRUE(frame->pnlStatistic->Visible());
  EXPECT_EQ(frame->Statistic()->Caption(), "Data statistic");
  const packs::TAdvColumnGrid& g = *frame->Statistic()->gridStatistic;
  ASSERT_EQ(g.ColCount(), 17);
  EXPECT_EQ(g.Cells(0, 0), "Bus");
  EXPECT_EQ(g.Cells(16, 0), "Average rate");
  EXPECT_EQ(g.ColWidths(3), 130);
  // The frame lists its items by name: Gear, Rpm, Speed.
  ASSERT_EQ(g.RowCount(), 4);
  // Gear: no sample, every statistic "N/A".
  EXPECT_EQ(g.Cells(3, 1), "Gear");
  EXPECT_EQ(g.Cells(5, 1), "0");
  for (int c = 6; c < 17; ++c) EXPECT_EQ(g.Cells(c, 1), "N/A") << c;
  // Rpm: one sample, 0.2 s after the tab's first message.
  EXPECT_EQ(g.Cells(3, 2), "Rpm");
  EXPECT_EQ(g.Cells(5, 2), "1");
  EXPECT_EQ(g.Cells(6, 2), "0.200");
  EXPECT_EQ(g.Cells(7, 2), "0.200");
  EXPECT_EQ(g.Cells(8, 2), "0.000");
  EXPECT_EQ(g.Cells(9, 2), "42.000000");
  EXPECT_EQ(g.Cells(13, 2), "0.00");
  for (int c : {14, 15, 16}) EXPECT_EQ(g.Cells(c, 2), "N/A") << c;
  EXPECT_EQ(g.Cells(3, 3), "Speed");
  EXPECT_EQ(g.Cells(5, 3), "60");

  if (!scopetest::HavePythonModule("numpy")) GTEST_SKIP() << "python3-numpy is not installed";
  const SpeedRecord s = SpeedSamples();
  std::ostringstream py;
  py << "import numpy as np, math\nt=np.array([";
  for (uint32_t x : s.Times) py << x << ",";
  py << "])\nt=(t-t[0])/1000.0\nv=np.array([";
  for (uint16_t x : s.Values) py << x << ",";
  py << "],dtype=float)\nd=np.diff(t)\n"
        "print(*[t[0],t[-1],t[-1]-t[0],v.min(),v.max(),v.mean(),math.sqrt(np.mean(v*v)),"
        "math.floor(np.std(v)*100+0.5)/100,d.min(),d.max(),d.mean()])\n";
  const std::string script = orvtest::MakeTempDir("statpy") + "/stat.py";
  std::ofstream(script) << py.str();
  std::istringstream answer(RunCommand(scopetest::kPython + " '" + script + "'"));
  // Columns 6 .. 16 and their decimals.
  const int decimals[] = {3, 3, 3, 6, 6, 6, 6, 2, 3, 3, 3};
  for (int k = 0; k < 11; ++k) {
    double expected = NAN;
    ASSERT_TRUE(answer >> expected) << k;
    const std::string cell = g.Cells(6 + k, 3);
    const size_t dot = cell.find('.');
    ASSERT_NE(dot, std::string::npos) << cell;
    EXPECT_EQ(static_cast<int>(cell.size() - dot - 1), decimals[k]) << cell;
    EXPECT_NEAR(std::stod(cell), expected, std::pow(10.0, -decimals[k]) * 1.0001)
        << g.Cells(6 + k, 0);
  }
}

// The two filter buttons: logged items only, empty items only, neither (the header alone).
TEST_F(StatisticTest, FilterButtonsChooseLoggedAndEmptyItems) {
  LoadThreeItems();
  ClickStatistic();
  ASSERT_NE(frame->Statistic(), nullptr);
  TButton* logged = WindowButton("btnItemsLogged");
  TButton* empty = WindowButton("btnItemsNotLogged");
  ASSERT_NE(logged, nullptr);
  ASSERT_NE(empty, nullptr);
  user::Click(*empty);
  EXPECT_EQ(Column("Samples"), (std::vector<std::string>{"Rpm: 1", "Speed: 60"}));
  user::Click(*logged);
  EXPECT_EQ(frame->Statistic()->gridStatistic->RowCount(), 1);
  EXPECT_EQ(frame->Statistic()->gridStatistic->Cells(0, 0), "Bus");
  user::Click(*empty);
  EXPECT_EQ(Column("Samples"), (std::vector<std::string>{"Gear: 0"}));
  user::Click(*logged);
  EXPECT_EQ(Column("Samples").size(), 3u);
}

// Without a recording or live channels the button is off. A set that goes leaves the window
// holding nothing of it.
TEST_F(StatisticTest, ButtonIsOffWithoutDataAndAGoneSetIsForgotten) {
  frame->UpdateControls();
  EXPECT_FALSE(frame->ButtonOf(*frame->panelControlRight, "actStatistic")->Enabled());
  LoadThreeItems();
  ClickStatistic();
  ASSERT_TRUE(frame->Statistic()->ShowsYvd());
  frame->SetYvdSignalSet(std::make_unique<TScopeYvdSet>(reader.get()));
  Application->ProcessMessages();
  EXPECT_FALSE(frame->Statistic()->ShowsYvd());
  user::Click(*WindowButton("btnItemsLogged"));  // rebuilds from no set
  EXPECT_EQ(frame->Statistic()->gridStatistic->RowCount(), 1);
}

// The three exports of the recording's grid: the proposed names and filters, the chosen filter
// deciding the format, the files read back; an unwritable file gives the warning.
TEST_F(StatisticTest, ExportsReadBackAndAnUnwritableFileWarns) {
  LoadThreeItems();
  ClickStatistic();
  const std::string out = orvtest::MakeTempDir("statexp");
  struct Case {
    const char* Button;
    int Filter;
    const char* Proposed;
    const char* File;
    const char* Module;
    const char* Script;
  };
  const Case cases[] = {
      {"btnExportCSV", 1, "rec_statistic.csv", "s.csv", "csv",
       "import csv,sys; r=list(csv.reader(open(sys.argv[1],newline=''))); "
       "print(r[0][3], r[3][3], r[3][5], r[2][14], len(r))"},
      {"btnExportXLS", 2, "rec_statistic.xlsx", "s.xlsx", "openpyxl",
       "import openpyxl,sys; ws=openpyxl.load_workbook(sys.argv[1]).active; "
       "r=[[c.value for c in row] for row in ws.iter_rows()]; "
       "print(r[0][3], r[3][3], r[3][5], r[2][14], len(r))"},
      {"btnExportHTML", 3, "rec_statistic.html", "s.html", "lxml",
       "import sys; from lxml import html; "
       "r=[[c.text_content() for c in tr] for tr in html.parse(sys.argv[1]).iter('tr')]; "
       "print(r[0][3], r[3][3], r[3][5], r[2][14], len(r))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Button);
    const std::string file = out + "/" + c.File;
    ScriptDialog([&](TCommonDialog& D) {
      auto& s = dynamic_cast<TSaveDialog&>(D);
      EXPECT_EQ(s.FileName, c.Proposed);
      EXPECT_EQ(s.FilterIndex, c.Filter);
      s.FileName = file;
      return true;
    });
    win::ScriptMessageBoxAnswer(mrOk, "Statistic report successfully exported!");
    user::Click(*WindowButton(c.Button));
    if (!scopetest::HavePythonModule(c.Module)) continue;
    EXPECT_EQ(RunCommand(scopetest::kPython + " -c \"" + c.Script + "\" '" + file + "'"),
              "Name Speed 60 N/A 4\n");
  }
  // The box's filter wins over the name: an HTML table under a .csv name.
  const std::string chosen = out + "/chosen.csv";
  ScriptDialog([&](TCommonDialog& D) {
    auto& s = dynamic_cast<TSaveDialog&>(D);
    s.FileName = chosen;
    s.FilterIndex = 3;
    return true;
  });
  win::ScriptMessageBoxAnswer(mrOk, "Statistic report successfully exported!");
  user::Click(*WindowButton("btnExportCSV"));
  std::ifstream in(chosen);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first.substr(0, 15), "<!DOCTYPE html>");

  ScriptDialog([&](TCommonDialog& D) {
    dynamic_cast<TSaveDialog&>(D).FileName = out + "/missing/dir/s.xlsx";
    return true;
  });
  win::ScriptMessageBoxAnswer(
      mrOk, "File cannot be created! Please ensure file is not in use by other applications!");
  user::Click(*WindowButton("btnExportXLS"));
  EXPECT_FALSE(std::ifstream(out + "/missing/dir/s.xlsx").good());
}

// Item properties (Enter, the popup, a double click) open the details of the row's signal.
TEST_F(StatisticTest, ItemPropertiesOpenTheRowsSignal) {
  LoadThreeItems();
  ClickStatistic();
  std::vector<std::string> shown;
  TfrmStatistic::RegisterSignalDetails(
      [&](TComponent*, TyvdSignal* Signal) { shown.push_back(Signal->Name); });
  packs::TAdvColumnGrid& g = *frame->Statistic()->gridStatistic;
  g.UserDblClickCell(3, 2);
  g.UserClickCell(3, 1);
  frame->Statistic()->Action("actItemProperties")->Execute();
  TfrmStatistic::RegisterSignalDetails(nullptr);
  EXPECT_EQ(shown, (std::vector<std::string>{"Rpm", "Gear"}));
}

// A PIN set: 14 columns from "Name", the channel's own statistics, "Export to Excel" proposing
// Statistic.xlsx with the Excel filter.
TEST_F(StatisticTest, PinSetShowsFourteenColumnsAndProposesStatisticXlsx) {
  pinfx::File pin;
  pinfx::Channel c;
  c.Name = "Oil";
  c.Unit = "bar";
  c.StartTime = 1500;
  c.EndTime = 4500;
  // Minimum, maximum, sum, sum of squares, shortest and longest step.
  const double stats[7] = {1, 7, 16, 66, 0.5, 1.5, 0};
  std::copy(std::begin(stats), std::end(stats), c.Stats);
  c.Records = {{1500, 1, {}}, {2000, 3, {}}, {3000, 5, {}}, {4500, 7, {}}};
  pinfx::Channel none;
  none.Name = "Idle";
  pin.Channels = {c, none};
  const std::string dir = orvtest::MakeTempDir("statpin");
  pinfx::Save(pinfx::Build(pin), dir + "/p.pin");
  TPinReader pins(nullptr);
  TPinRoot* root = pins.LoadFile(dir + "/p.pin");
  ASSERT_NE(root, nullptr);
  TScopePinSet set(&pins);
  for (TPinChannel* ch : root->Channels) set.Set().Add(ch);
  set.Set().TimeBase = 1000;
  TfrmStatistic w(nullptr);
  w.ShowPinStatistic(&set.Set());
  const packs::TAdvColumnGrid& g = *w.gridStatistic;
  ASSERT_EQ(g.ColCount(), 14);
  EXPECT_EQ(g.Cells(0, 0), "Name");
  ASSERT_EQ(g.RowCount(), 3);
  const std::vector<std::string> oil = {"Oil",      "bar",      "4",        "0.500",    "3.500",
                                        "3.000",    "1.000000", "7.000000", "4.000000", "4.062019",
                                        "0.707107", "0.500",    "1.500",    "1.000"};
  for (int k = 0; k < 14; ++k) EXPECT_EQ(g.Cells(k, 1), oil[static_cast<size_t>(k)]) << k;
  EXPECT_EQ(g.Cells(2, 2), "0");
  EXPECT_EQ(g.Cells(3, 2), "N/A");

  ScriptDialog([&](TCommonDialog& D) {
    auto& s = dynamic_cast<TSaveDialog&>(D);
    EXPECT_EQ(s.FileName, "Statistic.xlsx");
    EXPECT_EQ(s.FilterIndex, 2);
    return false;
  });
  w.Action("actExportXLS")->Execute();
  pins.CloseAll();
}

// A tab switch: the statistic follows the recording tab selected.
TEST_F(StatisticTest, StatisticFollowsTheRecordingTab) {
  yvdtest::Recording r;
  const SpeedRecord s = SpeedSamples();
  yvdtest::Tab first, second;
  StatMessages(first, 0x0101, s.Times, s.Values);
  // Enough samples that the bar offers the tab: 20 ms steps and one 40 ms gap.
  std::vector<uint32_t> t2;
  std::vector<uint16_t> v2;
  for (uint16_t i = 0; i < 24; ++i)
    t2.push_back(500u + 20u * i), v2.push_back(static_cast<uint16_t>(i + 1));
  t2.push_back(1000), v2.push_back(25);
  StatMessages(second, 0x0101, t2, v2);
  second.day = 16;
  r.tabs = {first, second};
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  auto set = std::make_unique<TScopeYvdSet>(reader.get());
  for (auto& sig : Root()->Signals) set->Set().Add(sig.get());
  frame->AddYvdSignals(std::move(set));
  frame->ShowTimeRange(true, 0, -1);
  frame->RefreshItemGrid();
  frame->UpdateControls();
  ClickStatistic();
  ASSERT_NE(frame->Statistic(), nullptr);
  EXPECT_EQ(Column("Samples"), (std::vector<std::string>{"Speed: 60"}));
  ASSERT_EQ(frame->yvdTabs->Tabs().Count(), 2);
  frame->yvdTabs->UserSelect(1);
  EXPECT_EQ(frame->Statistic()->Tab(), 1);
  EXPECT_EQ(Column("Samples"), (std::vector<std::string>{"Speed: 25"}));
  EXPECT_EQ(Column("Max rate"), (std::vector<std::string>{"Speed: 0.040"}));
  EXPECT_TRUE(frame->Action("actStatistic")->Checked());
}

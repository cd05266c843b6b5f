// The main window's status grid, message trace and progress bar.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>

#include "mainwindow/MainForm.h"
#include "vcl/Dialogs.h"

namespace {

// Sends lines through AddStatusMessage and reads back where they landed: a grid row, a fixed-width
// trace line in lbDummy or a warning dialog. The fixture makes a fresh form with the log enabled
// for each test and replaces the dialog routine, so warnings are gathered in a vector and do not
// wait for a user. Grid row 0 holds the headers, so messages start at row 1. The last test covers
// the progress bar and its step.
bool IsClockText(const std::string& s, bool withMs) {
  return std::regex_match(s,
                          std::regex(withMs ? R"(\d\d:\d\d:\d\d\.\d\d\d)" : R"(\d\d:\d\d:\d\d)"));
}

class StatusGridTest : public testing::Test {
 protected:
  void SetUp() override {
    form = new TfrmMain(nullptr);
    form->StatusLogEnabled = true;
    previous =
        vcl::SetMessageDlgRoutine([this](const vcl::String& msg, vcl::TMsgDlgType type,
                                         vcl::TMsgDlgButtons, int, int, int, const vcl::String&) {
          warnings.push_back(msg);
          EXPECT_EQ(type, vcl::mtWarning);
          return static_cast<int>(vcl::mrOk);
        });
  }
  void TearDown() override {
    // The replacement routine captures this fixture, so the previous one has to be back in place
    // before the fixture is gone; a later dialog would otherwise call into a dead object.
    vcl::SetMessageDlgRoutine(previous);
    delete form;
  }
  packs::TAdvStringGrid& Grid() { return *form->asgStatusMessages; }

  TfrmMain* form = nullptr;
  std::vector<std::string> warnings;
  vcl::TMessageDlgRoutine previous;
};

TEST_F(StatusGridTest, EachKindGetsItsIconTypeTextAndTime) {
  // Kinds 1 and 9 share icon 8 and differ only in the type text. Kind 130 gives the same result as
  // kind 2, which is 130 without its top bit (130 - 128), and kind 12 gets neither icon nor text.
  const struct {
    uint8_t kind;
    int icon;
    const char* type;
  } cases[] = {{0, -1, ""},       {1, 8, ""},      {2, 9, ""},      {3, 10, ""},
               {4, 4, "Warning"}, {5, 5, "Done"},  {6, 6, "Error"}, {7, 7, "Info"},
               {8, -1, "Edit"},   {9, 8, "Error"}, {130, 9, ""},    {12, -1, ""}};
  int row = 0;
  for (const auto& c : cases) {
    form->AddStatusMessage("5D 00 ", "0x07E5", "text", c.kind, false);
    ++row;
    EXPECT_EQ(Grid().GetImageIdx(0, row), c.icon) << int(c.kind);
    EXPECT_EQ(Grid().Cells(4, row), c.type) << int(c.kind);
    EXPECT_EQ(Grid().Cells(1, row), "0x07E5");
    EXPECT_EQ(Grid().Cells(2, row), "5D 00 ");
    EXPECT_EQ(Grid().Cells(3, row), "text");
    EXPECT_TRUE(IsClockText(Grid().Cells(5, row), false)) << Grid().Cells(5, row);
  }
  EXPECT_EQ(form->StatusLineCount(), row);
  EXPECT_EQ(Grid().RowCount(), row + 1);
  EXPECT_EQ(Grid().Cells(1, 0), "Ident");
  EXPECT_EQ(Grid().Cells(5, 0), "Time");
}

TEST_F(StatusGridTest, NothingWhileTheLogIsDisabled) {
  // The trace needs a reprogramming session, so with this flag set the empty lbDummy below can
  // only come from the disabled log.
  form->ReprogrammingSession = true;
  form->SetStatusLogEnabled(false);
  form->AddStatusMessage("", "", "lost", kStatusError, true, true);
  EXPECT_EQ(form->StatusLineCount(), 0);
  EXPECT_EQ(Grid().Cells(3, 1), "");
  EXPECT_EQ(form->lbDummy->Items().Count(), 0);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(StatusGridTest, WarningWindowOnlyWithTheMessagePanelCollapsed) {
  // The limit lies between 34 and 35: at 34 the panel counts as collapsed and the dialog appears.
  // At 20 it is collapsed too, but the caller did not ask for a window.
  const struct {
    int height;
    bool show, shown;
  } cases[] = {{34, true, true}, {35, true, false}, {120, true, false}, {20, false, false}};
  for (const auto& c : cases) {
    warnings.clear();
    form->pStatusMessages->SetHeight(c.height);
    form->AddStatusMessage("", "", "check the cable", kStatusWarning, false, c.show);
    EXPECT_EQ(warnings.size(), c.shown ? 1u : 0u) << c.height;
    if (c.shown && !warnings.empty()) EXPECT_EQ(warnings[0], "check the cable");
  }
  EXPECT_EQ(form->StatusLineCount(), 4) << "the row is added in every case";
}

TEST_F(StatusGridTest, FirstTraceLineAfterClearingBringsHeaderAndDashes) {
  form->ReprogrammingSession = true;
  form->AddStatusMessage("01 02 ", "0x07E5", "Program data", kStatusDone, true);
  vcl::TStrings& lines = form->lbDummy->Items();
  ASSERT_EQ(lines.Count(), 3);
  const std::string header = lines[0];
  // The columns are 8 + 10 + 26 + 60 + 12 = 116 wide, which puts Data at offset 18, Comment at 44
  // and Time at 104.
  EXPECT_EQ(header.size(), 116u);
  EXPECT_EQ(header.substr(0, 8), "Type    ");
  EXPECT_EQ(header.substr(8, 10), "Ident     ");
  EXPECT_EQ(header.substr(18, 26), "Data" + std::string(22, ' '));
  EXPECT_EQ(header.substr(44, 60), "Comment" + std::string(53, ' '));
  EXPECT_EQ(header.substr(104), "Time" + std::string(8, ' '));
  EXPECT_EQ(lines[1], std::string(116, '-'));
  const std::string line = lines[2];
  ASSERT_EQ(line.size(), 116u);
  EXPECT_EQ(line.substr(0, 18), "Done    0x07E5    ");
  EXPECT_EQ(line.substr(18, 6), "01 02 ");
  EXPECT_EQ(line.substr(44, 12), "Program data");
  EXPECT_TRUE(IsClockText(line.substr(104), true)) << line.substr(104);
  // Later lines come without a new header; a long text stays whole.
  form->AddStatusMessage("", "", std::string(70, 'c'), kStatusPlain, true);
  ASSERT_EQ(lines.Count(), 4);
  // The text of 70 exceeds its column of 60 and is not cut, so this line is 126 long instead of
  // 116.
  EXPECT_EQ(lines[3].size(), 8u + 10 + 26 + 70 + 12);
  // Only the trace, not the grid, under TraceOnly.
  form->TraceOnly = true;
  const int rows = form->StatusLineCount();
  form->AddStatusMessage("", "", "trace only", kStatusInfo, true);
  EXPECT_EQ(lines.Count(), 5);
  EXPECT_EQ(form->StatusLineCount(), rows);
  // No trace outside a reprogramming session.
  form->TraceOnly = false;
  form->ReprogrammingSession = false;
  form->AddStatusMessage("", "", "grid only", kStatusInfo, true);
  EXPECT_EQ(lines.Count(), 5);
}

// A grid that refuses to grow beyond a few rows, as one that has run out of memory.
class RefusingGrid : public packs::TAdvStringGrid {
 public:
  using packs::TAdvStringGrid::TAdvStringGrid;
  // Growing the grid goes through this virtual call, so throwing here makes the failure surface in
  // the middle of AddStatusMessage.
  void SetRowCount(int V) override {
    if (V > 4) throw std::bad_alloc();
    packs::TAdvStringGrid::SetRowCount(V);
  }
};

TEST_F(StatusGridTest, GridFailureLeavesOneErrorLine) {
  // The old grid goes first, so that the form never has two grids of the same name. The new one is
  // built by hand and needs its name and six columns before ClearStatusGrid prepares it.
  delete form->asgStatusMessages;
  auto* grid = new RefusingGrid(form);
  grid->SetName("asgStatusMessages");
  grid->SetColCount(6);
  form->asgStatusMessages = grid;
  form->ClearStatusGrid();
  for (int i = 0; i < 3; ++i) form->AddStatusMessage("", "", "line", kStatusInfo, false);
  // The header and three lines use up the limit of 4; the next line asks for a fifth row and
  // throws.
  ASSERT_EQ(grid->RowCount(), 4);
  EXPECT_NO_THROW(form->AddStatusMessage("", "", "one too many", kStatusInfo, false));
  // Only the header and the error line remain: the earlier lines are dropped along with the one
  // that did not fit.
  EXPECT_EQ(grid->RowCount(), 2);
  EXPECT_EQ(grid->Cells(3, 1), "Log file is too large!");
  EXPECT_EQ(grid->Cells(4, 1), "Error");
  EXPECT_EQ(grid->GetImageIdx(0, 1), 6);
  form->AddStatusMessage("", "", "after", kStatusInfo, false);
  EXPECT_EQ(grid->Cells(3, 2), "after") << "the grid goes on after the reset";
}

TEST_F(StatusGridTest, ReprogrammingScrollsEveryThousandthLineAndPlainLinesAlways) {
  form->Show();
  form->ReprogrammingRunning = true;
  // The countdown starts full, so 999 lines bring it to 1 and the next one scrolls and reloads it.
  form->ScrollCountdown = 1000;
  for (int i = 0; i < 999; ++i) form->AddStatusMessage("", "", "data", kStatusFrame, false);
  EXPECT_LT(Grid().Row(), 999) << "no scroll before the 1000th line";
  form->AddStatusMessage("", "", "data", kStatusFrame, false);
  EXPECT_EQ(Grid().Row(), 1000);
  EXPECT_EQ(form->ScrollCountdown, 1000);
  form->AddStatusMessage("", "", "data", kStatusFrame, false);
  EXPECT_EQ(Grid().Row(), 1000);
  for (uint8_t kind : {kStatusPlain, kStatusEdit}) {
    form->AddStatusMessage("", "", "step", kind, false);
    EXPECT_EQ(Grid().Row(), Grid().RowCount() - 1) << int(kind);
  }
  // Hidden: the countdown runs, nothing scrolls.
  form->Hide();
  const int row = Grid().Row();
  const int before = form->ScrollCountdown;
  form->AddStatusMessage("", "", "step", kStatusPlain, false);
  EXPECT_EQ(Grid().Row(), row);
  EXPECT_EQ(form->ScrollCountdown, before - 1);
  // Outside reprogramming every line scrolls.
  form->Show();
  form->ReprogrammingRunning = false;
  // The same kind of line left the row alone during reprogramming, so this scroll comes from the
  // cleared flag and not from the countdown.
  form->AddStatusMessage("", "", "x", kStatusFrame, false);
  EXPECT_EQ(Grid().Row(), Grid().RowCount() - 1);
}

TEST_F(StatusGridTest, ProgressMovesByItsStep) {
  vcl::TProgressBar& bar = *form->pbProgress;
  // A maximum of 7 gives step 1, so the bar follows each value. Starting leaves it hidden, the
  // first step shows it and reaching the maximum hides it again.
  form->StartProgress(7);
  EXPECT_FALSE(bar.Visible());
  for (int p = 0; p < 7; ++p) {
    form->StepProgress(p);
    EXPECT_EQ(bar.Position(), p);
    EXPECT_TRUE(bar.Visible()) << p;
  }
  form->StepProgress(7);
  EXPECT_FALSE(bar.Visible());

  form->StartProgress(20000);
  EXPECT_EQ(bar.Position(), 0);
  // With a maximum of 20000 the step is 100, so the values 1 to 99 leave the bar at 0 and 100
  // moves it.
  for (int call = 1; call < 100; ++call) form->StepProgress(call);
  EXPECT_EQ(bar.Position(), 0);
  form->StepProgress(100);
  EXPECT_EQ(bar.Position(), 100);

  // The pairs sit on both sides of a limit, such as 100 with step 1 and 101 with step 10. A
  // maximum of 0 still gets step 1.
  const struct {
    int max, step;
  } steps[] = {{0, 1},      {100, 1},     {101, 10},    {5000, 10},    {5001, 50},
               {10000, 50}, {10001, 100}, {50001, 500}, {100000, 500}, {100001, 1000}};
  for (const auto& s : steps) {
    form->StartProgress(s.max);
    EXPECT_EQ(form->ProgressStep, s.step) << s.max;
  }
}

}  // namespace

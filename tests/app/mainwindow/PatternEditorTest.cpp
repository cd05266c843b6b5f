// Output patterns: the pattern manager's conversions, the pattern editor's list, and the
// toolbar actions Edit Pattern, Help and Default of the main window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "MainWindowFixture.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/PatternEditor.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/IniFiles.h"
#include "win/hooks.h"
#include "win/shell.h"

namespace fs = std::filesystem;

namespace {

// Byte 0 is the length and bytes 1 to 8 are the mask, where a cleared bit means Low. Position p is
// bit (p - 1) % 8 of byte 1 + (p - 1) / 8: position 42 clears bit 1 of byte 6, which leaves 0xFD.
TEST(PatternManager, TextsBytesAndToggles) {
  struct Case {
    const char* text;
    TPatternArr bytes;
    const char* back;
  };
  // Formatting gives the positions in ascending order, whatever order they were typed in. A length
  // of 90 is cut to 64, and positions 65 and 0 are dropped while 2 stays. Text without a number
  // gives length 0 and an all-High mask.
  const Case cases[] = {
      {"60 - 1, 10, 42, 50",
       {60, 0xFE, 0xFD, 0xFF, 0xFF, 0xFF, 0xFD, 0xFD, 0xFF},
       "60 - 1, 10, 42, 50"},
      {"64", {64, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "64"},
      {"36 - 10, 1", {36, 0xFE, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "36 - 1, 10"},
      {"90 - 65, 0, 2", {64, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "64 - 2"},
      {"none", {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TPatternManager m;
    TPatternArr b;
    m.ParsePattern(c.text, b);
    EXPECT_EQ(b, c.bytes);
    std::string text;
    TPatternManager::FormatPattern(b, text);
    EXPECT_EQ(text, c.back);
    // Parsing fills the caller's array and also the manager's own pattern, which must be equal.
    TPatternArr again;
    m.GetPattern(again);
    EXPECT_EQ(again, c.bytes);
  }
  TPatternManager m;
  TPatternArr b;
  m.ParsePattern("60 - 1, 10, 42, 50", b);
  EXPECT_EQ(m.LowPositionsText, "1, 10, 42, 50");
  // The mask text leaves out the length byte and ends with a space.
  EXPECT_EQ(m.MaskText, "FE FD FF FF FF FD FD FF ");
  // The argument counts from 0, while the texts count from 1.
  m.TogglePosition(60);  // position 61 of 60: nothing
  m.TogglePosition(0);   // position 1 back to High
  m.GetPattern(b);
  std::string text;
  TPatternManager::FormatPattern(b, text);
  EXPECT_EQ(text, "60 - 10, 42, 50");
}

// Each test edits a real patterns.ini. Saved reads it through a new ini object, so the checks see
// what reached the disk and not what the editor holds.
struct Editor : testing::Test {
  std::string dir = orvtest::MakeTempDir("pattern") + "/";
  // Must stay below dir: members are initialized in declaration order and this one uses it.
  std::string file = dir + "patterns.ini";
  void Write(const std::vector<std::string>& patterns) {
    vcl::TMemIniFile ini(file);
    ini.WriteInteger("PATTERNS", "COUNT", static_cast<int>(patterns.size()));
    for (size_t i = 0; i < patterns.size(); ++i)
      ini.WriteString("PATTERNS", "PATTERN_" + std::to_string(i + 1), patterns[i]);
    // The ini object keeps its values in memory until this call writes them to the file.
    ini.UpdateFile();
  }
  std::vector<std::string> Saved() {
    vcl::TMemIniFile ini(file);
    std::vector<std::string> out;
    // Keys count from 1. A "?" in the result means COUNT promises an entry that the file does not
    // have.
    for (int i = 1; i <= ini.ReadInteger("PATTERNS", "COUNT", 0); ++i)
      out.push_back(ini.ReadString("PATTERNS", "PATTERN_" + std::to_string(i), "?"));
    return out;
  }
  std::vector<std::string> Messages(const TfrmEditPattern& e) {
    std::vector<std::string> out;
    for (int i = 0; i < e.lbDummy->Items().Count(); ++i) out.push_back(e.lbDummy->Items()[i]);
    return out;
  }
};

TEST_F(Editor, LengthGridAndToggleEditTheSelectedEntry) {
  Write({"60 - 1, 10", "36 - 1"});
  TfrmEditPattern e(nullptr, file);
  EXPECT_FALSE(e.actDel->Enabled());
  e.SelectEntry(0);
  EXPECT_TRUE(e.actDel->Enabled());
  EXPECT_EQ(e.aePattrenLen->Text(), "60");
  EXPECT_EQ(e.aePatternGapsPos->Text(), "1, 10");
  EXPECT_EQ(e.aePatternMask->Text(), "FE FD FF FF FF FF FF FF ");
  // A cell is given as column, then row, eight positions to a row: position = (row - 1) * 8 +
  // column. So (2, 2) is position 10 and (5, 8) is 61, which is past the length of 60 and
  // therefore white.
  EXPECT_EQ(e.CellColor(1, 1), TfrmMain::GetAccentLightColor());  // position 1 Low
  EXPECT_EQ(e.CellColor(2, 1), TfrmMain::GetAccentColor());
  EXPECT_EQ(e.CellColor(5, 8), vcl::clWhite);  // position 61
  EXPECT_EQ(e.CellHint(2, 2), "Position: 10\r\nLow");
  // A new length rewrites the selected list entry at once and keeps its Low positions; 70 is
  // limited to 64.
  e.LengthChanged("58");
  EXPECT_EQ(e.lbPatternName->Items()[0], "58 - 1, 10");
  e.LengthChanged("70");
  EXPECT_EQ(e.lbPatternName->Items()[0], "64 - 1, 10");
  e.GridDblClick(3, 1);  // position 3 Low
  EXPECT_EQ(e.lbPatternName->Items()[0], "64 - 1, 3, 10");
  EXPECT_EQ(e.aePatternGapsPos->Text(), "1, 3, 10");
}

// The three editors open the same file one after another, so each starts from the list the one
// before it saved.
TEST_F(Editor, OkCleansTheListAndCancelAsksWhenChanged) {
  Write({"60 - 2", "60 - 2", "0 - 3", "60 - 2"});
  {
    TfrmEditPattern e(nullptr, file);
    EXPECT_EQ(e.CloseWith(vcl::mrOk), vcl::mrOk);
    EXPECT_EQ(Saved(), (std::vector<std::string>{"60 - 2", "64 - 3"}));
    // Two duplicates were removed, yet the message appears once. The length 0 was replaced by 64
    // with its position 3 kept.
    EXPECT_EQ(Messages(e), (std::vector<std::string>{"Duplicated Patterns was removed.",
                                                     "Patterns lenght cannot be 0!",
                                                     "It was set by default 64."}));
  }
  {
    TfrmEditPattern e(nullptr, file);
    // Entry 1 goes first so that index 0 still names the remaining entry.
    e.SelectEntry(1);
    e.actDelExecute(&e);
    e.SelectEntry(0);
    e.actDelExecute(&e);
    // The answer has to be ready before CloseWith, which asks the question. Yes turns the cancel
    // into an Ok: the emptied list is filled with the standard patterns, saved, and mrOk is
    // returned.
    win::ScriptMessageBoxAnswer(win::IDYES, "Do you want to save the changes?");
    EXPECT_EQ(e.CloseWith(vcl::mrCancel), vcl::mrOk);
    EXPECT_EQ(Saved(), (std::vector<std::string>{"64", "60 - 2", "36 - 1"}));
    EXPECT_EQ(Messages(e), (std::vector<std::string>{"Patterns list is empty!",
                                                     "Some standard Patterns was added."}));
  }
  {
    TfrmEditPattern e(nullptr, file);
    e.SelectEntry(2);
    e.actNewExecute(&e);
    EXPECT_EQ(e.lbPatternName->Items().Count(), 4);
    win::ScriptMessageBoxAnswer(win::IDNO, "Do you want to save the changes?");
    // No discards the new entry: the result stays mrCancel and the file keeps its three patterns.
    EXPECT_EQ(e.CloseWith(vcl::mrCancel), vcl::mrCancel);
    EXPECT_EQ(Saved().size(), 3u);
  }
}

struct Toolbar : testing::Test, TTestMainWindow {
  Toolbar() : TTestMainWindow("toolbar") {}
};

TEST_F(Toolbar, EditPatternReportsTheEditorsMessagesUnderPattern) {
  // The script must be set before the action runs, because the action shows the editor as a modal
  // form. The entry added here repeats an existing one, which is what produces the message on Ok.
  vcl::ScriptModalForm([](vcl::TCustomForm& f) {
    auto& e = dynamic_cast<TfrmEditPattern&>(f);
    e.SelectEntry(0);
    e.actNewExecute(&e);
    f.SetModalResult(vcl::mrOk);
  });
  form->actEditPatternExecute(form.get());
  const auto rows = Rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), "Pattern|Duplicated Patterns was removed.|Edit");
  vcl::TMemIniFile ini(form->Folders.CommonFolder + "patterns.ini");
  // Counted after the duplicate was dropped.
  EXPECT_EQ(ini.ReadInteger("PATTERNS", "COUNT", 0), 4);
}

TEST_F(Toolbar, HelpOpensTheManualOrSaysItIsMissing) {
  std::vector<std::string> opened;
  auto old = win::SetShellExecuteHook([&](const win::ShellExecuteRequest& r) {
    opened.push_back(r.operation + " " + r.file);
    // ShellExecute reports success with a value above 32.
    return intptr_t{42};
  });
  win::ScriptMessageBoxAnswer(win::IDOK, "do not exists in specified path.");
  form->actHelpExecute(form.get());
  EXPECT_TRUE(opened.empty());
  const auto log = vcl::TakeMessageDlgLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Text, "File '" + form->Folders.EtcFolder +
                                 "Pentrel Manual_V2.pdf' do not exists in specified path.");
  // The temporary stream closes at the end of this statement, so the manual exists on disk before
  // Help is tried again.
  std::ofstream(form->Folders.EtcFolder + "Pentrel Manual_V2.pdf") << "%PDF";
  form->actHelpExecute(form.get());
  EXPECT_EQ(opened, (std::vector<std::string>{"open " + form->Folders.EtcFolder +
                                              "Pentrel Manual_V2.pdf"}));
  win::SetShellExecuteHook(old);
}

// Everything Default has to clear is first set to something else: a table on channel 2, a formula
// on channel 3 and a name for signal 1. Otherwise the checks would pass without the action doing
// anything.
TEST_F(Toolbar, DefaultOnMeasurementUnassignsTablesFormulasAndNames) {
  auto& m = *form->ConvTableManager;
  TConvTableData t;
  t.Name = "T1";
  t.Points = {{0, 0}, {1, 1}};
  ASSERT_TRUE(m.SetTable(t, -1));
  m.SetChannelTable("T1", 2, m.CurrentNode());
  TFormulaData f;
  f.Use = f.Defined = true;
  f.A = {0, 1};
  f.Count = 2;
  m.SetFormula(f, 3, m.CurrentNode());
  std::map<int32_t, std::string> names{{1, "Oil"}};
  form->SetLiveSignalUserName = [&](int32_t s, const std::string& n) { names[s] = n; };
  int scopeRefreshes = 0;
  form->ScopeDefaultsHook = [&] { ++scopeRefreshes; };
  // The active page decides what Default does, so it is chosen before the action runs.
  form->apcMain->SetActivePage(form->etsMeasurement);
  form->actDefaultExecute(form.get());
  EXPECT_EQ(scopeRefreshes, 1);
  std::string table;
  // The getters take the node before the channel, the setters after it.
  m.GetChannelTable(m.CurrentNode(), 2, table);
  EXPECT_EQ(table, "");
  TFormulaData back;
  m.GetFormula(m.CurrentNode(), 3, back, false);
  // The formula is only switched off; its coefficients stay.
  EXPECT_FALSE(back.Use);
  EXPECT_EQ(back.A, f.A);
  EXPECT_EQ(names[1], "");
}

TEST_F(Toolbar, DefaultOnAnotherPageLoadsThePageDefaults) {
  // The range and the disabled commit are moved away from their defaults so that the action has
  // something to restore.
  form->ecbHwRange->SetItemIndex(1);
  form->actCommit->SetEnabled(false);
  // An output channel of the internal output definition made a 12-bit unsigned signal.
  TCANSignal* out = form->SvSignal(5);
  ASSERT_NE(out, nullptr);
  out->SetBitLength(12);
  out->SetValueType(svtUnsigned);
  out->SetFactor(0.5);
  form->apcMain->SetActivePage(form->etsAnalog);
  form->actDefaultExecute(form.get());
  EXPECT_EQ(form->ecbHwRange->ItemIndex(), 0);
  EXPECT_TRUE(form->actCommit->Enabled());
  // The defaults of the analog page also reset the output signal: 12-bit unsigned with factor 0.5
  // becomes 16-bit signed with factor 1. Its message ID is 256 plus the index given to SvSignal,
  // here 261.
  EXPECT_EQ(out->BitLength, 16);
  EXPECT_EQ(out->ValueType, svtSigned);
  EXPECT_EQ(out->Factor, 1);
  EXPECT_EQ(out->MessageID, 256 + 5);
}

}  // namespace

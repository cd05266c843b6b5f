// The configuration export and import against simulated modules on the real driver: the
// multi-node export (the question, each module read in configuration mode, per-module files,
// the combined file and its refusal on a shared CAN ID) and a single module whose imported
// configuration goes back into the module with Commit.
#include <filesystem>

#include "MaintenanceRoad.h"
#include "mainwindow/SelectToExport.h"
#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "viewer/formats/DBCProcess.h"

namespace fs = std::filesystem;

namespace {

// A base module's eight groups on consecutive IDs from First (the first four transmitting).
sim::SimModuleConfig BaseFrom(uint32_t serial, uint32_t first, uint8_t rate = 0x13) {
  // Starts from the stock base module and replaces its group settings, so a test picks a module's
  // CAN IDs through the first ID alone.
  sim::SimModuleConfig c = BaseModule(serial);
  c.groups.clear();
  const uint8_t codes[] = {160, 162, 164, 166, 168, 170, 172, 174};
  for (int i = 0; i < 8; ++i) {
    sim::GroupSetting g;
    g.command = codes[i];
    const uint32_t id = first + i;
    // The ID goes in low byte first: with first = 0x181 and i = 1, id is 0x182 and bytes 1 and 2
    // hold 0x82 and 0x01. Bit 0x80 of byte 6 is what sets the first four groups apart from the
    // rest.
    g.frame = {codes[i], uint8_t(id), uint8_t(id >> 8), 0, 0, rate, uint8_t(i < 4 ? 0x82 : 0x02),
               0};
    c.groups.push_back(g);
  }
  // The outputs group takes the ID right after the eight above, so a module occupies nine in a
  // row: 0x181 to 0x189 for first = 0x181. Two modules need starts at least nine apart to stay
  // free of clashes.
  sim::GroupSetting outputs;
  outputs.command = 192;
  outputs.frame = {192, uint8_t(first + 8), uint8_t((first + 8) >> 8), 0, 0, 0, 0, 0};
  c.groups.push_back(outputs);
  return c;
}

// Fixture that runs exports against one or two simulated modules with the dialogs answered by
// scripts. A test calls StartModules first, because it sets the output folder and date that the
// prompts and expected names use, then queues its answers, and only then starts the export that
// consumes them.
class ConfigExportRoad : public MaintenanceRoad {
 protected:
  void StartModules(std::vector<sim::SimModuleConfig> configs) {
    Start(std::move(configs), 500);
    RunCountdown();
    form->tmrCheckDevicesTimer(nullptr);
    // The exports below work through the node list, so a module not found here would make later
    // message counts and names meaningless.
    ASSERT_EQ(form->NodeList.size(), modules.size());
    ::mkdir((folder + "etc").c_str(), 0755);
    // Overwriting lets the copy succeed even when the folder already holds a file of that name.
    fs::copy_file(fs::path(orvtest::SourceDir()) / "etc/empty.dbc", folder + "etc/empty.dbc",
                  fs::copy_options::overwrite_existing);
    // Off by default, so that a test wanting the single-module read has to switch it on itself.
    form->Find<vcl::TCheckBox>("echbLoadExport")->SetChecked(false);
    // The trailing slash matters: file names are appended to this string directly.
    out = orvtest::MakeTempDir("cfgroad") + "/";
    date = vcl::FormatDateTime("dd-mm-yy", vcl::Now());
  }
  // The selection form taken with OK as it stands.
  static void AcceptSelection() {
    vcl::ScriptModalForm([](vcl::TCustomForm& f) { f.SetModalResult(vcl::mrOk); },
                         "frmSelectToExport");
  }
  // The next save prompt: its proposed name recorded, saved under out (or cancelled).
  void SaveAs(bool ok = true) {
    // One call answers one prompt, so a test queues as many as it expects, in order. The name is
    // recorded before the folder is put in front of it, and also when the prompt is cancelled, so
    // proposed lists what was offered and not what was written.
    vcl::ScriptDialog([this, ok](vcl::TCommonDialog& d) {
      auto& save = static_cast<vcl::TSaveDialog&>(d);
      proposed.push_back(save.FileName);
      save.FileName = out + save.FileName;
      return ok;
    });
  }
  // The status rows with their ident and kind icon, from the row after From.
  std::vector<std::string> RowsFrom(int From) {
    std::vector<std::string> rows;
    packs::TAdvStringGrid& g = *form->asgStatusMessages;
    // Keeps rows marked "Export DBC" and rows with an empty ident, which continue the row above;
    // other idents are skipped. Each result reads "ident|text|icon index".
    for (int r = From + 1; r <= form->StatusLineCount(); ++r)
      if (!g.Cells(3, r).empty() && (g.Cells(1, r) == "Export DBC" || g.Cells(1, r).empty()))
        rows.push_back(g.Cells(1, r) + "|" + g.Cells(3, r) + "|" +
                       std::to_string(g.GetImageIdx(0, r)));
    return rows;
  }
  static std::vector<std::string> SignalNames(const TCANMessage& m) {
    std::vector<std::string> v;
    for (const TCANSignal* s : m.Signals) v.push_back(s->Name);
    return v;
  }
  std::string out, date;
  std::vector<std::string> proposed;
};

TEST_F(ConfigExportRoad, TwoModulesInOneFileReadEachModuleAndNameSignalsApart) {
  // The ranges 0x181 to 0x189 and 0x281 to 0x289 do not overlap, so the duplicate check has
  // nothing to refuse.
  StartModules({BaseFrom(0x0A, 0x181), BaseFrom(0x0B, 0x281)});
  TfrmMain& f = *form;
  win::ScriptMessageBoxAnswer(win::IDNO,
                              "Do you want to export all configurations in different files?");
  AcceptSelection();
  SaveAs();
  const int before = f.StatusLineCount();
  // Drains the frames sent during start-up, so that sent holds the export's own traffic only.
  Requests();
  f.actExportExecute(nullptr);
  const std::vector<sim::ModuleFrame> sent = Requests();

  ASSERT_EQ(proposed, std::vector<std::string>{"Tolvane_" + date + "_All.dbc"})
      << "no per-module prompt";
  const std::string file = out + proposed[0];
  TDBCProcess p;
  ASSERT_TRUE(p.LoadFile(file));
  const TDBCProject& all = *p.GetProject(0);
  EXPECT_EQ(all.Version, "MULTI_PENTREL_3_23_SN_0000000A_SN_0000000B");
  // Ten messages per module, in module order, which is why the second module's first message is at
  // index 10.
  ASSERT_EQ(all.GetMessageCount(), 20);
  const TCANMessage& a = *all.GetMessage(0);
  const TCANMessage& b = *all.GetMessage(10);
  EXPECT_EQ(a.ID, 0x181);
  EXPECT_EQ(b.ID, 0x281) << "the second module's own setting, read from it";
  EXPECT_EQ(a.Transmitter, "Pentrel_SN_0000000A");
  EXPECT_EQ(b.Transmitter, "Pentrel_SN_0000000B");
  EXPECT_NE(a.Name, b.Name) << "message names differ between the modules";
  EXPECT_EQ(SignalNames(a), (std::vector<std::string>{"ADC1_0", "ADC1_1", "ADC1_2", "ADC1_3"}));
  EXPECT_EQ(SignalNames(b), (std::vector<std::string>{"ADC2_0", "ADC2_1", "ADC2_2", "ADC2_3"}));
  EXPECT_EQ(a.GetSignal(0)->Comment.find("SG Dummy"), std::string::npos) << "the item taken out";
  std::vector<std::string> rows = RowsFrom(before);
  // The export may report other rows on its way; only the closing pair is compared.
  if (rows.size() > 2) rows.erase(rows.begin(), rows.end() - 2);
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "Export DBC|The Configuration was saved|" +
                          std::to_string(StatusKindIcon(kStatusDone)),
                      "|in file: '" + file + "'|" + std::to_string(StatusKindIcon(kStatusPlain))}));

  // Each module was selected on its own by serial number and left in configuration mode only
  // for its read.
  size_t selections = 0;
  for (const sim::ModuleFrame& r : sent)
    if (r[0] == 67) ++selections;
  // A lower bound, because returning to the first module afterwards may take a further selection.
  EXPECT_GE(selections, 2u);
  for (auto& m : modules) EXPECT_EQ(m->State(), sim::ModuleState::Operation);
  EXPECT_EQ(f.ecbNodeID->ItemIndex(), 0) << "the node selection returns";
  // The second module was read last with 0x281, so 0x181 here shows that the first module's values
  // were put back.
  EXPECT_EQ(f.Find<vcl::TComboBox>("ecbADC_ID03")->Text(), "0x181")
      << "and its settings on the pages";
}

TEST_F(ConfigExportRoad, CancelledSelectionLeavesTheFirstModuleShown) {
  StartModules({BaseFrom(0x0A, 0x181), BaseFrom(0x0B, 0x281)});
  TfrmMain& f = *form;
  win::ScriptMessageBoxAnswer(win::IDNO, "different files");
  int groupRows = 0;
  vcl::ScriptModalForm(
      [&](vcl::TCustomForm& form) {
        auto& s = static_cast<TfrmSelectToExport&>(form);
        packs::TAdvStringGrid& g = *s.Grid(s.TabOf("Pentrel"));
        // Adds one for each matching row below row 0. Rows listed per module would give 2 here.
        for (int r = 1; r < g.RowCount(); ++r) groupRows += g.Cells(2, r) == "ADC_0_3";
        s.SetModalResult(vcl::mrCancel);
      },
      "frmSelectToExport");
  f.actExportExecute(nullptr);
  EXPECT_EQ(groupRows, 1) << "two modules of one type share its rows";
  EXPECT_EQ(f.eeSerialNumber->Text(), "0000000A");
  EXPECT_EQ(f.ecbNodeID->ItemIndex(), 0);
  // The cancel path has to reset this flag as well as a finished export does.
  EXPECT_FALSE(f.ExportRunning);
}

TEST_F(ConfigExportRoad, SharedIdRefusesTheCombinedFile) {
  // Equal starts make all nine IDs of the two modules clash.
  StartModules({BaseFrom(0x0A, 0x181), BaseFrom(0x0B, 0x181)});
  TfrmMain& f = *form;
  win::ScriptMessageBoxAnswer(win::IDNO, "different files");
  AcceptSelection();
  // Queued although no prompt is expected: if one did appear, its name would land in proposed and
  // fail the check below.
  SaveAs();
  f.actExportExecute(nullptr);
  EXPECT_TRUE(proposed.empty()) << "no combined file proposed";
  EXPECT_GT(FindLine("Not exported. Duplicate ID found.", kStatusError), 0);
  EXPECT_TRUE(fs::is_empty(out));
  // The unused save script would otherwise stay queued for whichever test runs next.
  vcl::ClearDialogScripts();
}

// With "Auto assign ID" the shared ID is repaired in the modules, and the combined file takes
// the new IDs read back from them.
TEST_F(ConfigExportRoad, AutoAssignRepairsTheSharedIdAndTheFileTakesTheNewOne) {
  StartModules({BaseFrom(0x0A, 0x181), BaseFrom(0x0B, 0x181)});
  TfrmMain& f = *form;
  f.Find<vcl::TCheckBox>("ecbAutoSiignIDs")->SetChecked(true);
  win::ScriptMessageBoxAnswer(win::IDNO, "different files");
  AcceptSelection();
  SaveAs();
  f.actExportExecute(nullptr);
  ASSERT_EQ(proposed.size(), 1u);
  EXPECT_EQ(FindLine("Not exported. Duplicate ID found.", kStatusError), 0);
  TDBCProcess p;
  ASSERT_TRUE(p.LoadFile(out + proposed[0]));
  const TDBCProject& all = *p.GetProject(0);
  ASSERT_EQ(all.GetMessageCount(), 20);
  const int32_t first = all.GetMessage(0)->ID, second = all.GetMessage(10)->ID;
  EXPECT_NE(first, second);
  // The first module is the one that moves; the second stays at its configured start.
  EXPECT_EQ(second, 0x181) << "the last holder keeps the ID";
  // Rebuilds the ID from bytes 1 and 2, low byte first, so 0x81 and 0x01 give 0x181. Comparing
  // with the module's own frame shows that the new ID was written to the module and not just to
  // the file.
  EXPECT_EQ(uint32_t(first), module(0).Group(160).frame[1] | uint32_t(module(0).Group(160).frame[2])
                                                                 << 8)
      << "the file has the module's new ID";
}

TEST_F(ConfigExportRoad, SeparateFilesOfferEachModuleAndACancelDropsIt) {
  StartModules({BaseFrom(0x0A, 0x181), BaseFrom(0x0B, 0x281)});
  TfrmMain& f = *form;
  win::ScriptMessageBoxAnswer(win::IDYES, "different files");
  AcceptSelection();
  SaveAs(true);
  // The answers are used in prompt order: first module saved, second cancelled, combined file
  // saved.
  SaveAs(false);
  SaveAs(true);
  f.actExportExecute(nullptr);
  ASSERT_EQ(proposed, (std::vector<std::string>{"Pentrel_" + date + "_SN_0000000A.dbc",
                                                "Pentrel_" + date + "_SN_0000000B.dbc",
                                                "Tolvane_" + date + "_All.dbc"}));
  TDBCProcess p;
  ASSERT_TRUE(p.LoadFile(out + proposed[0]));
  EXPECT_EQ(p.GetProject(0)->Version, "Pentrel_3_23_SN_0000000A");
  EXPECT_EQ(p.GetProject(0)->GetMessageCount(), 10);
  EXPECT_FALSE(fs::exists(out + proposed[1]));
  // Empties the list so that index 0 is the combined file after the next load.
  p.ClearProjects();
  ASSERT_TRUE(p.LoadFile(out + proposed[2]));
  EXPECT_EQ(p.GetProject(0)->Version, "MULTI_PENTREL_3_23_SN_0000000A")
      << "the cancelled module left out";
  // Ten and not twenty: the cancelled module is missing from the messages as well as from the
  // version text.
  EXPECT_EQ(p.GetProject(0)->GetMessageCount(), 10);
  EXPECT_GT(FindLine("in file: '" + out + proposed[0] + "'", kStatusPlain), 0);
}

// One module with "Load at export": the file takes the module's settings, not the pages'.
TEST_F(ConfigExportRoad, LoadAtExportReadsTheModuleIntoTheFile) {
  StartModules({BaseFrom(0x00012345, 0x1A1)});
  TfrmMain& f = *form;
  // The page is made to disagree with the module on purpose. An export that took the page's value
  // would give 0x181, while one that reads the module gives 0x1A1.
  f.Find<vcl::TComboBox>("ecbADC_ID03")->SetText("0x181");
  f.Find<vcl::TCheckBox>("echbLoadExport")->SetChecked(true);
  AcceptSelection();
  SaveAs();
  const int before = f.StatusLineCount();
  f.actExportExecute(nullptr);
  ASSERT_EQ(proposed, std::vector<std::string>{"Pentrel_" + date + "_SN_00012345.dbc"});
  TDBCProcess p;
  ASSERT_TRUE(p.LoadFile(out + proposed[0]));
  const TDBCProject& pr = *p.GetProject(0);
  EXPECT_EQ(pr.Version, "Pentrel_3_23_SN_00012345");
  EXPECT_EQ(pr.Nodes.Get(0)->Name, "Pentrel_SN_00012345");
  std::vector<std::string> names;
  for (const TCANMessage* m : pr.Messages) names.push_back(m->Name);
  // The order counts too, since the checks below address messages by index.
  EXPECT_EQ(names, (std::vector<std::string>{"ADC_0_3", "ADC_4_7", "TC_0_3", "TC_4_7",
                                             "DigitalInputsStatus", "DigitalOutputsControl", "CH1",
                                             "CH2", "CH3", "CH4"}));
  EXPECT_EQ(pr.GetMessage(0)->ID, 0x1A1) << "read from the module";
  EXPECT_EQ(pr.GetMessage(1)->ID, 0x1A2);
  std::vector<std::string> rows = RowsFrom(before);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), "Export DBC|The Configuration was saved|" +
                             std::to_string(StatusKindIcon(kStatusDone)));
  EXPECT_EQ(module().State(), sim::ModuleState::Operation);
}

// Export, undo and commit, import, Commit: the module runs at the exported rate again.
TEST_F(ConfigExportRoad, ImportedRateGoesBackIntoTheModuleWithCommit) {
  StartModules({BaseFrom(0x00012345, 0x181)});
  TfrmMain& f = *form;
  f.apcMain->SetActivePage(f.etsAnalog);
  f.PageCode = kPageAnalog;
  // Loads the module's settings into the page first, so the edits start from its real state.
  f.epbInquireClick(nullptr);
  auto* rate = f.Find<vcl::TComboBox>("ecbADC_Rate03");
  auto commitRate = [&](const std::string& text) {
    // The index is set in code and the change handler then called by hand, in place of a user's
    // pick. A text missing from the list gives index -1, which the assertion catches before
    // anything is committed.
    rate->SetItemIndex(rate->Items().IndexOf(text));
    ASSERT_GE(rate->ItemIndex(), 0) << text;
    f.ecbADCRateChange(rate);
    f.ChannelsModified = true;
    Ops().CommitClick();
  };
  // Decodes the rate byte of the module's first group into microseconds, so "500 ms" is expected
  // as 500000. It looks at the module and not at the page.
  auto moduleRateUs = [&] { return sim::RatePeriodUs(module().Group(160).frame[5]); };
  commitRate("500 ms");
  ASSERT_EQ(moduleRateUs(), 500000);

  const std::string file = out + "road.dbc";
  ASSERT_TRUE(f.ExportConfiguration(file, "_SN_00012345"));
  // Moves the module away from the exported rate; without this step the final 500000 would prove
  // nothing about the import.
  commitRate("100 ms");
  ASSERT_EQ(moduleRateUs(), 100000);
  ASSERT_TRUE(f.ImportConfiguration(file));
  EXPECT_EQ(rate->Text(), "500 ms");
  EXPECT_EQ(moduleRateUs(), 100000) << "the import alone writes nothing";
  // The import has changed the page only, so the channels are marked as modified before Commit, as
  // commitRate does.
  f.ChannelsModified = true;
  Ops().CommitClick();
  EXPECT_EQ(moduleRateUs(), 500000);
  EXPECT_EQ(module().State(), sim::ModuleState::Operation);
}

}  // namespace

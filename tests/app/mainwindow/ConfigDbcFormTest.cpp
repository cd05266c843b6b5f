// The main window's Export and Import actions on its own pages: a base module's settings go
// into the file under the proposed name, and an import puts edited settings back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "MainWindowFixture.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/SelectToExport.h"
#include "packs/AdvEdit.h"
#include "vcl/IniFiles.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "win/hooks.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a new main window with its own directory, set up as product type 3 with no
// additional board. Tests that need another module or board change these fields before exporting.
struct ConfigDbcWindow : testing::Test, TTestMainWindow {
  ConfigDbcWindow() : TTestMainWindow("cfgwin") {
    // copy_file without options throws if the target exists, so the program directory must already
    // have an etc folder and no empty.dbc in it.
    fs::copy_file(fs::path(orvtest::SourceDir()) / "etc/empty.dbc", program + "etc/empty.dbc");
    form->ProductType = 3;
    form->AdditionalBoard = 0;
    form->eeSerialNumber->SetText("00012345");
    // Unticked, so the export takes the values on the pages without first trying to load them from
    // a module. The last test ticks it again to cover that path.
    form->Find<vcl::TCheckBox>("echbLoadExport")->SetChecked(false);
    // Slots 1 and 4 report a user name and the others report an empty one. An export can therefore
    // carry at most these two names.
    form->LiveSignalUserName = [](int32_t slot) {
      return slot == 1 || slot == 4 ? std::string("Oil") : std::string();
    };
    form->SetLiveSignalUserName = [this](int32_t slot, const std::string& n) { names[slot] = n; };
  }
  vcl::TComboBox* Combo(const char* name) { return form->Find<vcl::TComboBox>(name); }
  // Collects what an import hands to SetLiveSignalUserName, keyed by slot. A slot the import never
  // names has no entry, so comparing the whole map also catches unwanted writes.
  std::map<int32_t, std::string> names;
};

// Both dialogs are scripted before actExportExecute runs, because the selection form and the save
// dialog open inside that call and need their answers ready.
TEST_F(ConfigDbcWindow, ExportProposesTheNameWritesThePagesAndImportPutsThemBack) {
  Combo("ecbADC_ID03")->SetText("181");
  Combo("ecbADC_Rate03")->SetText("500 ms");
  Combo("ecbSR_ADC_2")->SetItemIndex(0);
  // The selection: ADC_1 unticked, the serial number included.
  vcl::ScriptModalForm(
      [](vcl::TCustomForm& f) {
        auto& s = static_cast<TfrmSelectToExport&>(f);
        const int tab = s.TabOf("Pentrel");
        EXPECT_EQ(s.pcDevices->ActivePage(), s.pcDevices->Pages(tab));
        EXPECT_EQ(s.Grid(tab)->Cells(3, 3), "ADC_1");
        // Row 3 is ADC_1, since row 1 is the group and its channels follow from row 2. The channel
        // starts ticked, so one click leaves it out of the file.
        s.ClickTick(tab, 3);
        s.cbIncludeSerial->SetChecked(true);
        s.SetModalResult(vcl::mrOk);
      },
      "frmSelectToExport");
  std::string proposed;
  vcl::ScriptDialog([&](vcl::TCommonDialog& d) {
    auto& save = static_cast<vcl::TSaveDialog&>(d);
    // The proposed name is kept for the check below before the directory is put in front of it,
    // which makes the file land in the test's own folder.
    proposed = save.FileName;
    EXPECT_EQ(save.Filter, "DBC File (*.dbc)|*.dbc");
    save.FileName = root + proposed;
    return true;
  });
  form->actExportExecute(form.get());
  const std::string date = vcl::FormatDateTime("dd-mm-yy", vcl::Now());
  EXPECT_EQ(proposed, "Pentrel_" + date + "_SN_00012345.dbc");
  // After a DBC export the save dialog's default extension must read txt, not dbc.
  EXPECT_EQ(form->sdMain->DefaultExt, "txt");
  const std::string file = root + proposed;
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(Rows().back(), "Export DBC|The Configuration was saved|Done");

  TDBCProcess p;
  ASSERT_TRUE(p.LoadFile(file));
  const TDBCProject* pr = p.GetProject(0);
  EXPECT_EQ(pr->Version, "Pentrel_3_23_SN_00012345");
  EXPECT_EQ(pr->Nodes.Get(0)->Name, "Pentrel_SN_00012345");
  std::vector<std::string> messages;
  for (const TCANMessage* m : pr->Messages) messages.push_back(m->Name);
  // Ten messages in file order, each with the serial suffix because the box was ticked in the
  // selection form.
  std::vector<std::string> want;
  for (const char* m : {"ADC_0_3", "ADC_4_7", "TC_0_3", "TC_4_7", "DigitalInputsStatus",
                        "DigitalOutputsControl", "CH1", "CH2", "CH3", "CH4"})
    want.push_back(std::string(m) + "_SN_00012345");
  EXPECT_EQ(messages, want);
  // The ID was typed as 181 without a prefix and is read as hexadecimal, so the message gets
  // 0x181, which is 385 in decimal. The import later writes it back with the prefix.
  EXPECT_EQ(pr->GetMessage(0)->ID, 0x181);
  EXPECT_EQ(pr->GetMessage(0)->Comment.substr(0, 12), "Rate: 500 ms");
  // Four channels less the unticked ADC_1 leave ADC_0, ADC_2 and ADC_3. Signal 1 is therefore
  // ADC_2, and its range combo at item index 0 is written as Sw Range: 1.
  ASSERT_EQ(pr->GetMessage(0)->GetSignalCount(), 3);
  EXPECT_EQ(pr->GetMessage(0)->GetSignal(1)->Comment.substr(0, 11), "Sw Range: 1");
  vcl::TMemIniFile selection(program + "ini/SelectToExport_Pentrel.ini");
  // Each default passed to ReadBool is the opposite of the expected value, so a key missing from
  // the file fails the check instead of passing by accident.
  EXPECT_FALSE(selection.ReadBool("ADC_0_3", "ADC_1", true));
  EXPECT_TRUE(selection.ReadBool("ADC_0_3", "ADC_0_3", false));
  EXPECT_TRUE(vcl::TMemIniFile(program + "ini/SelectToExport.ini")
                  .ReadBool("MAIN", "INCLUDE-SER-NUM", false));

  // Edit the page, then import: the exported values return.
  Combo("ecbADC_Rate03")->SetText("100 ms");
  // The edits differ from the exported values, so an import that left the combos alone could not
  // pass the checks after it.
  Combo("ecbADC_ID03")->SetText("0x199");
  Combo("ecbSR_ADC_2")->SetItemIndex(2);
  ASSERT_TRUE(form->ImportConfiguration(file));
  EXPECT_EQ(Combo("ecbADC_Rate03")->Text(), "500 ms");
  EXPECT_EQ(Combo("ecbADC_ID03")->Text(), "0x181");
  EXPECT_EQ(Combo("ecbSR_ADC_2")->ItemIndex(), 0);
  const auto rows = Rows();
  ASSERT_GE(rows.size(), 2u);
  // A successful import adds two rows to the log, the version first and the file path second. The
  // version 3.23 matches the 3_23 in the project's version string.
  EXPECT_EQ(rows[rows.size() - 2], "Import DBC|Configuration version 3.23|Done");
  EXPECT_EQ(rows.back(), "|was loaded from '" + file + "'|");
  EXPECT_EQ(form->DbcFileDir, root);
  // Slot 1 also had a name at export, but its channel ADC_1 was unticked and so did not reach the
  // file. Just slot 4 comes back.
  EXPECT_EQ(names, (std::map<int32_t, std::string>{{4, "Oil"}}));

  // A file that is no database changes nothing.
  std::ofstream(root + "x.dbc") << "no database";
  // The combo is moved away from the last imported value first, so a failed import that still
  // touched the page would show.
  Combo("ecbADC_Rate03")->SetText("100 ms");
  EXPECT_FALSE(form->ImportConfiguration(root + "x.dbc"));
  EXPECT_EQ(Combo("ecbADC_Rate03")->Text(), "100 ms");
}

// ExportConfiguration is called directly, without the selection form, so the choice comes from the
// ini files alone. Groups and channels that the files do not mention count as ticked.
TEST_F(ConfigDbcWindow, UntickedGroupsAndSerialSuffixFollowTheSelectionFiles) {
  {
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before the export reads them.
    std::ofstream(program + "ini/SelectToExport_Pentrel.ini")
        << "[TC_0_3]\nTC_0_3=0\n[ADC_0_3]\nADC_2=0\n";
    std::ofstream(program + "ini/SelectToExport.ini") << "[MAIN]\nINCLUDE-SER-NUM=1\n";
  }
  const std::string file = root + "sel.dbc";
  ASSERT_TRUE(form->ExportConfiguration(file, "_SN_00012345"));
  TDBCProcess p;
  ASSERT_TRUE(p.LoadFile(file));
  const TDBCProject* pr = p.GetProject(0);
  // The full set has ten messages. Without TC_0_3 nine remain and TC_4_7 moves up to index 2,
  // while ADC_0_3 stays with three signals because ADC_2 is off.
  ASSERT_EQ(pr->GetMessageCount(), 9);
  EXPECT_EQ(pr->GetMessage(0)->Name, "ADC_0_3_SN_00012345");
  EXPECT_EQ(pr->GetMessage(0)->GetSignalCount(), 3);
  EXPECT_EQ(pr->GetMessage(2)->Name, "TC_4_7_SN_00012345");
}

// A pulse module: the pins' patterns are read from their combos before the export, and the
// import puts a pattern back into its combo; a base module with IEPE board rebuilds its IEPE
// conversions first.
TEST_F(ConfigDbcWindow, PulsePinPatternsGoOutAndComeBackThroughTheirCombos) {
  form->ProductType = 4;
  form->eeProductCode->SetText("50504C53");
  // The item is looked up by its caption, so the test does not depend on the order of the list.
  Combo("ecbPulseFunction1")->SetItemIndex(Combo("ecbPulseFunction1")->Items().IndexOf("Pattern"));
  // The text means length 60 with positions 1, 10, 42 and 50 counted from 1. Each position clears
  // one mask bit, lowest bit first: 1 gives FE in byte 0, 10 is bit 9 and gives FD in byte 1, 42
  // is bit 41 and gives FD in byte 5, and 50 is bit 49 and gives FD in byte 6. The other bytes
  // stay FF.
  Combo("ecbPulse_Pattern1")->SetText("60 - 1, 10, 42, 50");
  vcl::ScriptModalForm([](vcl::TCustomForm& f) { f.SetModalResult(vcl::mrOk); },
                       "frmSelectToExport");
  vcl::ScriptDialog([&](vcl::TCommonDialog& d) {
    auto& save = static_cast<vcl::TSaveDialog&>(d);
    EXPECT_EQ(save.FileName.substr(0, 12), "PentrelPulse");
    save.FileName = root + "pulse.dbc";
    return true;
  });
  form->actExportExecute(form.get());
  TDBCProcess p;
  ASSERT_TRUE(p.LoadFile(root + "pulse.dbc"));
  const TDBCProject& pr = *p.GetProject(0);
  std::vector<std::string> names;
  for (const TCANMessage* m : pr.Messages) names.push_back(m->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"DIG_1", "DIG_2", "DIG_3", "DIG_4"}));
  EXPECT_NE(
      pr.GetMessage(0)->Comment.find("Pattern Lenght: 60, Pattern Mask: FE FD FF FF FF FD FD FF "),
      std::string::npos)
      << pr.GetMessage(0)->Comment;
  EXPECT_EQ(pr.GetMessage(0)->ID, 0x161);

  // The combo, the stored pattern entries and the CAN ID are all changed, so each has to be
  // restored from the file. Entry 0 of the pattern holds its length, 60.
  Combo("ecbPulse_Pattern1")->SetText("64");
  form->PatternEntries[0].fill(0);
  Combo("ecbPulseCAN_ID_IN1")->SetText("0x170");
  ASSERT_TRUE(form->ImportConfiguration(root + "pulse.dbc"));
  EXPECT_EQ(Combo("ecbPulse_Pattern1")->Text(), "60 - 1, 10, 42, 50");
  EXPECT_EQ(form->PatternEntries[0][0], 60);
  EXPECT_EQ(Combo("ecbPulseCAN_ID_IN1")->Text(), "0x161");

  form->ProductType = 3;
  form->AdditionalBoard = 2;
  // The IEPE sensitivities typed on the page become the exported conversions.
  form->Find<packs::TAdvEdit>("aeIEPE_Sens2")->SetText("50");
  // Called directly, without an export, to show that this step alone carries the typed sensitivity
  // into the formula.
  form->RefreshExportInputs();
  TFormulaData iepe;
  form->ConvTableManager->GetFormula(-1, 92, iepe, false);
  ASSERT_EQ(iepe.A.size(), 2u);
  // The coefficient is the reciprocal of the sensitivity: 1 / 50 = 0.02.
  EXPECT_DOUBLE_EQ(iepe.A[1], 0.02);
}

// The base module's boards replace its ADC groups by their own.
TEST_F(ConfigDbcWindow, BoardGroupsComeFromTheBoardPages) {
  // Board 1 puts an RTD group in the place of the ADC groups and board 2 an IEPE group. With
  // transmit mode 1 the IEPE group splits into one message per channel. Both numbers reappear in
  // the IEPE comment as Add Board and CAN Transmit.
  const struct {
    uint8_t board, transmit;
    std::vector<std::string> first;  // the leading messages
    const char* comment;             // of the first one
  } cases[] = {
      {1, 0, {"RTD_0_3", "TC_0_3"}, "Rate: 100 ms, Use: 1, TC Units: 0, Add Board: 1"},
      {2,
       0,
       {"IEPE_0_3", "TC_0_3"},
       "Rate: 1 ms, Use: 1, Hw Range: 1, Add Board: 2, CAN Transmit: 0"},
      {2,
       1,
       {"IEPE_0", "IEPE_1", "IEPE_2", "IEPE_3", "TC_0_3"},
       "Rate: 1 ms, Use: 1, Hw Range: 1, Add Board: 2, CAN Transmit: 1"},
  };
  for (const auto& c : cases) {
    // Board and transmit mode are joined into one number for the failure output, so board 2 with
    // mode 1 shows as 21.
    SCOPED_TRACE(int(c.board) * 10 + c.transmit);
    form->AdditionalBoard = c.board;
    form->IepeTransmitMode = c.transmit;
    const std::string file = root + "board.dbc";
    ASSERT_TRUE(form->ExportConfiguration(file, ""));
    TDBCProcess p;
    ASSERT_TRUE(p.LoadFile(file));
    const TDBCProject& pr = *p.GetProject(0);
    std::vector<std::string> names;
    // Reads as many names as the case lists, but stops at the end of the file, so a short export
    // fails the comparison instead of reading past the last message.
    for (int i = 0; i < pr.GetMessageCount() && names.size() < c.first.size(); ++i)
      names.push_back(pr.GetMessage(i)->Name);
    EXPECT_EQ(names, c.first);
    EXPECT_EQ(pr.GetMessage(0)->Comment, c.comment);
  }
}

// Tables in the file while measuring: the measurement stops for the table files and restarts
// without reading the module again (it would overwrite the imported pages).
TEST_F(ConfigDbcWindow, ImportedTablesRestartARunningMeasurement) {
  auto& m = *form->ConvTableManager;
  TConvTableData t;
  t.Name = "Conv Table 1";
  t.YUnits = "kPa";
  t.Points = {{0, 0}, {1, 10}};
  t.Count = 2;
  ASSERT_TRUE(m.SetTable(t, -1));
  m.SetChannelTable("Conv Table 1", 2, m.CurrentNode());
  const std::string file = root + "tables.dbc";
  ASSERT_TRUE(form->ExportConfiguration(file, "_SN_00012345"));
  // The assignment is removed after the export, so the table can be found on channel 2 at the end
  // only if the import put it back.
  m.SetChannelTable("", 2, m.CurrentNode());
  std::vector<std::string> calls;
  // Records the direction of each switch with the form's flags at that moment. The restart flag
  // must be clear when measuring stops and set when it starts again, and the import must still be
  // running both times.
  form->MeasurementModeHook = [&](bool on) {
    calls.push_back(std::string(on ? "on" : "off") +
                    (form->MeasurementRestartPending ? " restart" : "") +
                    (form->ImportRunning ? " importing" : ""));
  };
  form->MeasurementRunning = true;
  ASSERT_TRUE(form->ImportConfiguration(file));
  EXPECT_EQ(calls, (std::vector<std::string>{"off importing", "on restart importing"}));
  EXPECT_FALSE(form->ImportRunning);
  std::string table;
  m.GetChannelTable(m.CurrentNode(), 2, table);
  EXPECT_EQ(table, "Conv Table 1");
  // Not measuring: nothing stops or starts.
  calls.clear();
  // The same file with the same tables is imported again, so the missing calls come from the
  // cleared flag and not from the file's content.
  form->MeasurementRunning = false;
  ASSERT_TRUE(form->ImportConfiguration(file));
  EXPECT_TRUE(calls.empty());
}

// The tables of the node chosen in the node combo are the ones exported and imported.
TEST_F(ConfigDbcWindow, TablesFollowTheNodeChosenInTheCombo) {
  auto& m = *form->ConvTableManager;
  m.SetNodeCount(2);
  form->ecbNodeID->Items().Clear();
  for (const char* n : {"1", "2"}) form->ecbNodeID->Items().Add(n);
  form->ecbNodeID->SetItemIndex(1);
  // The change handler is called by hand after the index is set. Indexes count from 0, so the
  // second entry, shown as 2, selects node 1.
  form->ecbNodeIDChange(form->ecbNodeID);
  ASSERT_EQ(m.CurrentNode(), 1);
  TConvTableData t;
  t.Name = "Conv Table 1";
  t.YUnits = "kPa";
  t.Points = {{0, 0}, {1, 10}};
  t.Count = 2;
  ASSERT_TRUE(m.SetTable(t, -1));
  m.SetChannelTable("Conv Table 1", 2, 1);
  const std::string file = root + "node.dbc";
  ASSERT_TRUE(form->ExportConfiguration(file, "_SN_00012345"));
  TDBCProcess p;
  ASSERT_TRUE(p.LoadFile(file));
  // No channel is deselected here, so signal 2 of the first message is channel 2, the one given
  // the table.
  EXPECT_NE(p.GetProject(0)->GetMessage(0)->GetSignal(2)->Comment.find("CT Name: Conv Table 1"),
            std::string::npos);
  m.SetChannelTable("", 2, 1);
  ASSERT_TRUE(form->ImportConfiguration(file));
  std::string table;
  m.GetChannelTable(1, 2, table);
  EXPECT_EQ(table, "Conv Table 1");
  // A marker that is no table name, so the check proves that GetChannelTable wrote an empty name
  // and did not leave the variable untouched.
  table = "?";
  m.GetChannelTable(0, 2, table);
  EXPECT_EQ(table, "") << "the other node keeps its own";
}

// The file's board goes onto the pages without the board question or its commit to the module.
TEST_F(ConfigDbcWindow, ImportedBoardIsTakenWithoutQuestionOrCommit) {
  form->AdditionalBoard = 2;
  const std::string file = root + "iepe.dbc";
  ASSERT_TRUE(form->ExportConfiguration(file, "_SN_00012345"));
  // The page is set back to no board after the export, so board 2 can only come from the file. The
  // change is armed so that the question would have its chance to appear.
  form->AdditionalBoard = 0;
  form->AdditionalSensorKind = 0;
  form->BoardChangeArmed = true;
  // Empties the dialog log, so the check after the import sees only messages raised by the import
  // itself.
  vcl::TakeMessageDlgLog();
  ASSERT_TRUE(form->ImportConfiguration(file));
  EXPECT_EQ(form->AdditionalSensorKind, 2);
  EXPECT_TRUE(vcl::TakeMessageDlgLog().empty());
  // The pages show the imported board.
  EXPECT_TRUE(form->Find<vcl::TControl>("egbIEPEChannels")->Visible());
  EXPECT_FALSE(form->Find<vcl::TControl>("egbADCChannels")->Visible());
  EXPECT_EQ(form->Find<vcl::TComboBox>("ecbAdditionalSensors")->ItemIndex(), 2);
}

// The selection form on its own: ticks of groups and channels, collapsing on show, the files.
TEST(SelectToExport, GroupAndChannelTicksFollowEachOtherAndOkWritesShownTabs) {
  const std::string dir = orvtest::MakeTempDir("sel") + "/";
  std::ofstream(dir + "SelectToExport_Pentrel.ini") << "[TC_0_3]\nTC_0_3=0\n";
  TModuleExportSettings s;
  s.Analog = {{"ADC (0-3)", 'A', 0, 0x181, "100 ms", true},
              {"TC (0-3)", 'T', 0, 0x183, "100 ms", true}};
  // Leaves just the two analog groups, which fixes the grid at ten rows and makes the row numbers
  // below valid.
  s.DigitalGroups = false;
  TfrmSelectToExport f(nullptr, dir);
  EXPECT_FALSE(f.AnyTabVisible());
  // An unknown device is refused, while Pentrel+ is accepted and goes on the Pentrel tab.
  EXPECT_FALSE(f.AddDevice("Logger", CollectExportGroups(s)));
  ASSERT_TRUE(f.AddDevice("Pentrel+", CollectExportGroups(s)));
  const int t = f.TabOf("Pentrel");
  // Rows: 1 ADC_0_3, 2-5 its channels, 6 TC_0_3, 7-10 its channels.
  EXPECT_EQ(f.Grid(t)->Cells(2, 6), "TC_0_3");
  // Loading the file does not couple group and channels: TC_0_3 is unticked, yet its channel TC_0,
  // which the file does not mention, stays ticked. The coupling comes with clicks.
  EXPECT_FALSE(f.IsTicked(t, 6));
  EXPECT_TRUE(f.IsTicked(t, 7));
  f.FormShow(&f);
  EXPECT_FALSE(f.IsRowShown(t, 2)) << "all ticked: collapsed";
  EXPECT_FALSE(f.IsRowShown(t, 7)) << "group unticked: collapsed";
  f.ClickNode(t, 1);
  EXPECT_TRUE(f.IsRowShown(t, 2));
  // A group click sets its channels; the last channel unticked unticks the group.
  f.ClickTick(t, 1);
  for (int r = 2; r <= 5; ++r) EXPECT_FALSE(f.IsTicked(t, r));
  // All four channels are off at this point. Ticking ADC_1 brings the group back, and unticking it
  // again removes the last ticked channel and so the group.
  f.ClickTick(t, 3);
  EXPECT_TRUE(f.IsTicked(t, 1));
  f.ClickTick(t, 3);
  EXPECT_FALSE(f.IsTicked(t, 1));
  // Row 8 is TC_1, which was ticked, so the click turns it off. The group is then worked out again
  // from its channels, and as the other three are still ticked it becomes ticked, although the
  // file had it off.
  f.ClickTick(t, 8);
  f.FormCloseOk();
  // No device was added for this tab, so closing with OK writes no file for it.
  EXPECT_FALSE(fs::exists(dir + "SelectToExport_Colwen48.ini"));
  TExportSelectionFile file(dir + "SelectToExport_Pentrel.ini");
  EXPECT_FALSE(file.IsSelected("ADC_0_3", ""));
  EXPECT_FALSE(file.IsSelected("ADC_0_3", "ADC_1"));
  EXPECT_TRUE(file.IsSelected("TC_0_3", "TC_0_3"));
  EXPECT_FALSE(file.IsSelected("TC_0_3", "TC_1"));
  EXPECT_TRUE(file.IsSelected("TC_0_3", "TC_0"));
}

TEST_F(ConfigDbcWindow, LoadAtExportWithASilentModuleWarnsAndExportsThePages) {
  form->Find<vcl::TCheckBox>("echbLoadExport")->SetChecked(true);
  form->ProductName = "Pentrel";
  // The text is the second line of the warning checked below. The answer must be in place before
  // the export starts, since the box opens during that call.
  win::ScriptMessageBoxAnswer(win::IDOK, "Default settings will be exported.");
  vcl::ScriptModalForm([](vcl::TCustomForm& f) { f.SetModalResult(vcl::mrOk); },
                       "frmSelectToExport");
  vcl::ScriptDialog([&](vcl::TCommonDialog& d) {
    auto& save = static_cast<vcl::TSaveDialog&>(d);
    save.FileName = root + "silent.dbc";
    return true;
  });
  form->actExportExecute(form.get());
  const auto log = vcl::TakeMessageDlgLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Text,
            "Can not load settings from Pentrel device.\r\nDefault settings will be exported.");
  // Answering OK lets the export go on to the selection form and the save dialog, so the file is
  // written even though nothing could be loaded.
  EXPECT_TRUE(fs::exists(root + "silent.dbc"));
}

}  // namespace

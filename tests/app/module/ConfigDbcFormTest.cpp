// The main window's Export and Import actions on its own pages: a base module's settings go
// into the file under the proposed name, and an import puts edited settings back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "module/MainForm.h"
#include "process.h"
#include "vcl/SysUtils.h"

namespace fs = std::filesystem;

namespace {

// Builds a throwaway program folder with the two subfolders and the empty database template, then
// runs a main window on it. The real program folder is not touched.
struct ConfigDbcWindow : testing::Test {
  ConfigDbcWindow() {
    root = orvtest::MakeTempDir("cfgwin") + "/";
    program = root + "prog/";
    fs::create_directories(program + "ini");
    fs::create_directories(program + "etc");
    fs::copy_file(fs::path(orvtest::SourceDir()) / "etc/empty.dbc", program + "etc/empty.dbc");
    form = std::make_unique<TfrmMain>(nullptr);
    // Set before FormCreate, so that the window already works on the temporary folder while it is
    // being created.
    form->ProgramFolderOverride = program;
    form->FormCreate(form.get());
    form->ProductType = 3;
    form->AdditionalBoard = 0;
    form->eeSerialNumber->SetText("00012345");
    // These two hooks stand in for the store of signal names. The export reads "Oil" for slot 1
    // through the first, and the import hands names back through the second, which records them in
    // `names`.
    form->LiveSignalUserName = [](int32_t slot) { return slot == 1 ? std::string("Oil") : std::string(); };
    form->SetLiveSignalUserName = [this](int32_t slot, const std::string& n) { names[slot] = n; };
  }
  vcl::TComboBox* Combo(const char* name) { return form->Find<vcl::TComboBox>(name); }
  // The status rows as "ident|text|type".
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    auto& g = *form->asgStatusMessages;
    // Starts below the heading row and leaves out rows without text, so back() is the latest
    // message.
    for (int r = 1; r < g.RowCount(); ++r)
      if (!g.Cells(3, r).empty()) rows.push_back(g.Cells(1, r) + "|" + g.Cells(3, r) + "|" + g.Cells(4, r));
    return rows;
  }
  std::string root, program;
  std::unique_ptr<TfrmMain> form;
  std::map<int32_t, std::string> names;
};

TEST_F(ConfigDbcWindow, ExportProposesTheNameWritesThePagesAndImportPutsThemBack) {
  // Typed without a prefix but read as hex: the exported message has ID 0x181, and the import
  // shows it as "0x181".
  Combo("ecbADC_ID03")->SetText("181");
  Combo("ecbADC_Rate03")->SetText("500 ms");
  Combo("ecbSR_ADC_2")->SetItemIndex(0);
  std::string proposed;
  // Answers the save dialog in place of a user. Returning true accepts it.
  vcl::ScriptDialog([&](vcl::TCommonDialog& d) {
    auto& save = static_cast<vcl::TSaveDialog&>(d);
    proposed = save.FileName;
    EXPECT_EQ(save.Filter, "DBC File (*.dbc)|*.dbc");
    // The proposal is a bare file name, so the temporary folder is put in front to keep the export
    // out of the working directory.
    save.FileName = root + proposed;
    return true;
  });
  form->actExportExecute(form.get());
  const std::string date = vcl::FormatDateTime("dd-mm-yy", vcl::Now());
  EXPECT_EQ(proposed, "Pentrel_" + date + "_SN_00012345.dbc");
  EXPECT_EQ(form->sdMain->DefaultExt, "txt");
  const std::string file = root + proposed;
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(Rows().back(), "Export DBC|The Configuration was saved|Done");

  // The file is loaded into a separate database object, so the checks see what was written and not
  // the window's state.
  TDBCProcess p;
  ASSERT_TRUE(p.LoadFile(file));
  const TDBCProject* pr = p.GetProject(0);
  EXPECT_EQ(pr->Version, "Pentrel_3_23_SN_00012345");
  EXPECT_EQ(pr->Nodes.Get(0)->Name, "Pentrel_SN_00012345");
  std::vector<std::string> messages;
  for (const TCANMessage* m : pr->Messages) messages.push_back(m->Name);
  EXPECT_EQ(messages, (std::vector<std::string>{"ADC_0_3", "ADC_4_7", "TC_0_3", "TC_4_7", "DigitalInputsStatus",
                                                "DigitalOutputsControl", "CH1", "CH2", "CH3", "CH4"}));
  EXPECT_EQ(pr->GetMessage(0)->ID, 0x181);
  EXPECT_EQ(pr->GetMessage(0)->Comment.substr(0, 12), "Rate: 500 ms");
  EXPECT_EQ(pr->GetMessage(0)->GetSignal(1)->Name, "Oil");
  // The combo's item 0 is written as range 1, and the import below turns it back into item 0.
  EXPECT_EQ(pr->GetMessage(0)->GetSignal(2)->Comment.substr(0, 11), "Sw Range: 1");

  // Edit the page, then import: the exported values return.
  Combo("ecbADC_Rate03")->SetText("100 ms");
  Combo("ecbADC_ID03")->SetText("0x199");
  Combo("ecbSR_ADC_2")->SetItemIndex(2);
  ASSERT_TRUE(form->ImportConfiguration(file));
  EXPECT_EQ(Combo("ecbADC_Rate03")->Text(), "500 ms");
  EXPECT_EQ(Combo("ecbADC_ID03")->Text(), "0x181");
  EXPECT_EQ(Combo("ecbSR_ADC_2")->ItemIndex(), 0);
  // Slots without a name are not handed back, so the map holds slot 1 alone.
  EXPECT_EQ(names, (std::map<int32_t, std::string>{{1, "Oil"}}));
  const auto rows = Rows();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[rows.size() - 2], "Import DBC|Configuration version 3.23|Done");
  EXPECT_EQ(rows.back(), "|was loaded from '" + file + "'|");
  EXPECT_EQ(form->DbcFileDir, root);

  // A file that is no database changes nothing.
  std::ofstream(root + "x.dbc") << "no database";
  // The value differs from the one in the good file, so a partial import would show up here.
  Combo("ecbADC_Rate03")->SetText("100 ms");
  EXPECT_FALSE(form->ImportConfiguration(root + "x.dbc"));
  EXPECT_EQ(Combo("ecbADC_Rate03")->Text(), "100 ms");
}

TEST_F(ConfigDbcWindow, UntickedGroupsAndSerialSuffixFollowTheSelectionFiles) {
  {
    // A zero under a group's own name drops the whole message, and a zero for a signal drops that
    // signal. The second file switches on the serial number in the message names.
    std::ofstream(program + "ini/SelectToExport_Pentrel.ini") << "[TC_0_3]\nTC_0_3=0\n[ADC_0_3]\nADC_2=0\n";
    std::ofstream(program + "ini/SelectToExport.ini") << "[MAIN]\nINCLUDE-SER-NUM=1\n";
  }
  const std::string file = root + "sel.dbc";
  ASSERT_TRUE(form->ExportConfiguration(file, "_SN_00012345"));
  TDBCProcess p;
  ASSERT_TRUE(p.LoadFile(file));
  const TDBCProject* pr = p.GetProject(0);
  // Ten messages less TC_0_3 make nine. TC_4_7 moves up to index 2, and ADC_0_3 is left with three
  // signals.
  ASSERT_EQ(pr->GetMessageCount(), 9);
  EXPECT_EQ(pr->GetMessage(0)->Name, "ADC_0_3_SN_00012345");
  EXPECT_EQ(pr->GetMessage(0)->GetSignalCount(), 3);
  EXPECT_EQ(pr->GetMessage(2)->Name, "TC_4_7_SN_00012345");
}

}  // namespace

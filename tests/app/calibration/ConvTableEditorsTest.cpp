// The table and formula editors on their working copies.
#include <gtest/gtest.h>

#include "calibration/ConvTableEditors.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "vcl/UserInput.h"
#include "win/hooks.h"

namespace {

// Gives each test a fresh manager with one table, (0, 0) to (1000, 100), assigned to slot 2 of
// node 0. The editors work on copies made by CopyConvTableManager, so main changes only when a
// test commits the copy or changes main itself.
struct Editors : testing::Test {
  void SetUp() override {
    const std::string root = orvtest::MakeTempDir("editors") + "/";
    main.Folders.ConvTablesFolder = root + "ConvTables/";
    vcl::ForceDirectories(main.Folders.ConvTablesFolder);
    std::string name;
    main.AddTable(name);  // Conv Table 1
    TConvTablePoint p{0, 0};
    main.AddPoint(p, 0);
    // AddPoint sets the X of the point it is given to minus infinity, so both fields are assigned
    // again before the next call.
    p = {1000, 100};
    main.AddPoint(p, 0);
    main.SetChannelTable("Conv Table 1", 2, 0);
  }
  void TearDown() override { vcl::ClearModalScripts(); }
  // Answers the next point window.
  static void PointWindow(const char* x, const char* y, vcl::TModalResult result = vcl::mrOk) {
    // The script runs when the window opens, after this method has returned: the captures are by
    // value, and the texts behind x and y must live until then, as string literals do. Call it
    // before the action that opens the window.
    vcl::ScriptModalForm(
        [=](vcl::TCustomForm& f) {
          auto& w = static_cast<TfrmPointAdd&>(f);
          w.aeTblXVal->SetText(x);
          w.aeTblYVal->SetText(y);
          f.SetModalResult(result);
        },
        "frmPointAdd");
  }
  TConvTableManager main;
};

TEST_F(Editors, PointsInVoltsNamesAndDeletion) {
  main.SetVoltageDivisor(1000);
  TfrmEditConvTable e(nullptr);
  CopyConvTableManager(main, e.Manager());
  e.FillTableList("Conv Table 1");
  e.FormShow();
  EXPECT_EQ(e.aeTblXUnits->Text(), "V");
  EXPECT_EQ(e.GridValuePairs->Cells(0, 0), "X Axis , V");
  // One heading row plus two points; the divisor turns the stored 1000 into the 1 shown in row 2.
  ASSERT_EQ(e.GridValuePairs->RowCount(), 3);
  EXPECT_EQ(e.GridValuePairs->Cells(0, 2), "1");
  EXPECT_TRUE(e.ValAddEnabled);
  EXPECT_FALSE(e.ValEditEnabled);
  PointWindow("1.5", "150");
  e.actValAddExecute();
  TConvTableData t;
  e.Manager().GetTable(0, t);
  ASSERT_EQ(t.Points.size(), 3u);
  // The window takes volts: 1.5 times the divisor 1000 is stored as 1500, which sorts after 1000
  // and so becomes index 2, grid row 3.
  EXPECT_DOUBLE_EQ(t.Points[2].X, 1500);
  EXPECT_EQ(e.GridValuePairs->Row(), 3);
  EXPECT_EQ(e.LinePoints.back(), (std::pair<double, double>{1.5, 150}));
  // Editing the selected point replaces it.
  e.GridSelectCell(1);
  // Row 1 holds Points[0], as row 0 is the heading. The 0.25 typed next is stored as 250 in place
  // of the old X of 0.
  EXPECT_TRUE(e.ValEditEnabled);
  PointWindow("0.25", "10");
  e.actValEditExecute();
  e.Manager().GetTable(0, t);
  EXPECT_DOUBLE_EQ(t.Points[0].X, 250);
  EXPECT_FALSE(e.ValEditEnabled);

  // Names: refused ones leave the last accepted name and say why.
  for (const char* bad : {"..\\..\\x", "a]b"}) {
    // A table's name is also its .yct file name and its section header, so path parts and brackets
    // are refused.
    e.aeTblNameChange(bad);
    EXPECT_EQ(e.aeTblName->Text(), "Conv Table 1") << bad;
    EXPECT_FALSE(e.NameMessage.empty()) << bad;
  }
  e.actNewExecute();  // Conv Table 2, selected
  e.aeTblNameChange("Conv Table 1");
  EXPECT_EQ(e.aeTblName->Text(), "Conv Table 2") << "a taken name";
  e.aeTblNameChange("Oil");
  EXPECT_EQ(e.lbTableName->Items().IndexOf("Oil"), 1);

  // Deleting the assigned table leaves the channel without one after Ok.
  e.lbTableNameClick(e.lbTableName->Items().IndexOf("Conv Table 1"));
  e.actDelExecute();
  EXPECT_FALSE(e.DelEnabled);
  EXPECT_EQ(e.CloseWith(vcl::mrOk), vcl::mrOk);
  std::string error;
  // The deletion reaches main only here. The commit also brings the folder in line, which is why
  // the files can be checked without a separate save.
  ASSERT_TRUE(CommitEditedTables(e.Manager(), main, error)) << error;
  std::string assigned;
  main.GetChannelTable(0, 2, assigned);
  EXPECT_EQ(assigned, "");
  EXPECT_TRUE(vcl::FileExists(main.Folders.ConvTablesFolder + "Oil.yct"));
  EXPECT_FALSE(vcl::FileExists(main.Folders.ConvTablesFolder + "Conv Table 1.yct"));
}

// A table renamed in its name edit keeps its channels: after Ok, and after the files are written
// and read again by a fresh manager, ADC2 still converts through it.
TEST_F(Editors, RenamedTableKeepsItsChannelsThroughOkSaveAndLoad) {
  // A second slot shows that the rename reaches more than one assignment.
  main.SetChannelTable("Conv Table 1", 5, 0);
  TfrmEditConvTable e(nullptr);
  CopyConvTableManager(main, e.Manager());
  e.FillTableList("Conv Table 1");
  e.FormShow();
  if (e.Loading()) e.EndLoading();  // user input fires on a loaded form only
  vcl::user::Focus(*e.aeTblName);
  e.aeTblName->SelectAll();
  vcl::user::Type(*e.aeTblName, "Oil front");
  EXPECT_EQ(e.aeTblName->Text(), "Oil front");
  EXPECT_EQ(e.lbTableName->Items().IndexOf("Oil front"), 0);
  EXPECT_EQ(e.CloseWith(vcl::mrOk), vcl::mrOk);
  std::string error;
  ASSERT_TRUE(CommitEditedTables(e.Manager(), main, error)) << error;
  EXPECT_FALSE(vcl::FileExists(main.Folders.ConvTablesFolder + "Conv Table 1.yct"));
  for (int32_t slot : {2, 5}) {
    std::string assigned;
    main.GetChannelTable(0, slot, assigned);
    EXPECT_EQ(assigned, "Oil front") << slot;
  }
  EXPECT_DOUBLE_EQ(main.ConvertValue(2, 500), 50);

  const std::string device = main.Folders.ConvTablesFolder + "SN_0x00000001.ini";
  main.SaveDeviceFile(0, device, nullptr);
  TConvTableManager restarted;
  restarted.Folders = main.Folders;
  restarted.SetNodeCount(1);
  restarted.LoadFromFiles(false);
  // Tables are loaded first: a device file stores assignments by table name, and a name with no
  // loaded table is dropped.
  restarted.LoadDeviceFile(0, device, nullptr);
  EXPECT_DOUBLE_EQ(restarted.ConvertValue(2, 500), 50);
}

TEST_F(Editors, CancelAfterChangesAsks) {
  TfrmEditConvTable e(nullptr);
  CopyConvTableManager(main, e.Manager());
  e.FillTableList("Conv Table 1");
  e.FormShow();
  EXPECT_EQ(e.CloseWith(vcl::mrCancel), vcl::mrCancel) << "nothing changed, nothing asked";
  e.actNewExecute();
  win::ScriptMessageBoxAnswer(vcl::mrNo, "conversion tables are changed");
  EXPECT_EQ(e.CloseWith(vcl::mrCancel), vcl::mrCancel);
  const auto log = vcl::TakeMessageDlgLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Text,
            "The some conversion tables are changed.\n\rDo you want to save the changes?");
  EXPECT_EQ(main.GetTableCount(), 1) << "No discards the new table";
  win::ScriptMessageBoxAnswer(vcl::mrYes, "conversion tables are changed");
  // Yes turns the requested mrCancel into mrOk, so a caller must act on the result of CloseWith
  // and not on the button pressed.
  EXPECT_EQ(e.CloseWith(vcl::mrCancel), vcl::mrOk);
  vcl::TakeMessageDlgLog();
}

TEST_F(Editors, FormulaPreview) {
  TfrmEditFormula f(nullptr, 3);
  CopyConvTableManager(main, f.Manager());
  f.FormShow();
  EXPECT_EQ(f.aeA1->Text(), "1");
  EXPECT_EQ(f.aeA0->Text(), "0");
  EXPECT_EQ(f.aeFormula->Text(), "Y = X , " + f.aeYUnits->Text());
  f.aeYUnitsChange("");
  EXPECT_EQ(f.aeFormula->Text(), "Y = X");
  f.aeA0Change("2");
  f.aeA1Change("0.5");
  // The preview spans X from -32767.5 to 32767.5 with 0 between: 16383.75 + 2 = 16385.75 at the
  // right end, -16383.75 + 2 = -16381.75 at the left.
  const TChartPoints expected{{-32767.5, -16381.75}, {0, 2}, {32767.5, 16385.75}};
  EXPECT_EQ(f.LinePoints, expected);
  EXPECT_EQ(f.aeFormula->Text(), "Y = 0.5*X+2");
  f.aeYUnitsChange("bar");
  EXPECT_EQ(f.aeFormula->Text(), "Y = 0.5*X+2 , bar");
  f.OkClick();
  TFormulaData d;
  f.Manager().GetFormula(-1, 3, d, false);
  EXPECT_TRUE(d.Defined);
  // Coefficients are held from the lowest power up, A0 = 2 and then A1 = 0.5, while the text shows
  // the highest power first.
  EXPECT_EQ(d.A, (std::vector<double>{2, 0.5}));
  EXPECT_EQ(d.UnitsY, "bar");
}

}  // namespace

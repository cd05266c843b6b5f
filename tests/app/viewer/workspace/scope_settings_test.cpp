// The "Oscilloscope settings" form over the viewer settings file: defaults, what OK writes and
// updates, the column checks, the column moves and the colour swatches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/IniFiles.h"
#include "vcl/UserInput.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"
#include "viewer/workspace/ScopeSettings.h"
#include "win/hooks.h"

using namespace vcl;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends unchanged for exact comparison. A file that cannot be opened reads
// as an empty string.
std::string ReadText(const std::string& File) {
  std::ifstream in(File, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a new hub, but the settings file name, the column table, the modal scripts and
// the message log are global. SetUp and TearDown therefore reset them, so that one test's
// leftovers do not reach the next.
class ScopeSettings : public testing::Test {
 protected:
  void SetUp() override {
    ClearModalScripts();
    ResetScopeColumns();
    TakeMessageDlgLog();
    dir = orvtest::MakeTempDir("settings");
    MakeHub("");
  }
  // The hook goes first because a test's lambda may refer to that test's locals, which are gone by
  // now. Frames go before the hub, which was given plain pointers to them.
  void TearDown() override {
    TfrmScopeSettings::UpdateRecordingTabsHook = nullptr;
    frames.clear();
    hub.reset();
    ResetScopeColumns();
    ClearModalScripts();
    if (!SettingsFileName.empty()) fs::remove(SettingsFileName);
  }
  // Replaces the hub with one for the given product name and leaves no settings file behind. The
  // frames are dropped first, so a test has to create its frames after this call.
  void MakeHub(const std::string& Product) {
    frames.clear();
    hub.reset();
    const std::string programDir = orvtest::MakeTempDir("program");
    // The program's ini has to exist before the hub is constructed, since the hub gets its path,
    // without the extension, as an argument.
    std::ofstream(programDir + "/OrvathTolvane.ini")
        << "[dvCommonSettings]\nTempFolder=" << orvtest::MakeTempDir("temp") << "\n";
    hub.reset(new TfrmGlobal(nullptr, {Product, "1.2.3.4", programDir + "/OrvathTolvane"}));
    // Forms opened from here on start from the defaults until WriteSettings or an OK creates the
    // file.
    fs::remove(SettingsFileName);
  }
  // Replaces the whole file, so keys missing from Text are missing from the settings too. Call it
  // after MakeHub, which deletes the file. An output stream does not create directories, hence the
  // explicit step.
  void WriteSettings(const std::string& Text) {
    fs::create_directories(fs::path(SettingsFileName).parent_path());
    std::ofstream(SettingsFileName, std::ios::binary) << Text;
  }
  // Runs the form; Script acts as the user while it is shown.
  TModalResult Run(std::function<void(TfrmScopeSettings&)> Script) {
    std::unique_ptr<TfrmScopeSettings> f(TCustomForm::Create<TfrmScopeSettings>(nullptr));
    // The script is queued before ShowModal, which returns only once the form has a modal result.
    ScriptModalForm(
        [&](TCustomForm& F) {
          Script(dynamic_cast<TfrmScopeSettings&>(F));
          // A script that ends without closing the form would leave it open, so it is closed with
          // mrAbort. Callers expecting mrOk or mrCancel then fail instead of hanging.
          if (F.ModalResult() == mrNone) F.SetModalResult(mrAbort);
        },
        "frmScopeSettings");
    return f->ShowModal();
  }
  static void ShowPage(TfrmScopeSettings& F, TTabSheet* Page) {
    user::Select(*F.pgSettings, Page->TabIndex());
  }
  // Taking the log also empties it, so a second call returns only messages shown since the first.
  static std::vector<std::string> Messages() {
    std::vector<std::string> r;
    for (auto& m : TakeMessageDlgLog()) r.push_back(m.Text);
    return r;
  }
  std::string dir;
  std::unique_ptr<TfrmGlobal> hub;
  // Frames keep plain pointers to these ini files. Members are destroyed in reverse order of
  // declaration, so this vector has to stay above frames.
  std::vector<std::unique_ptr<TIniFile>> inis;
  std::vector<std::unique_ptr<TdvFrameScope>> frames;
};

}  // namespace

TEST_F(ScopeSettings, DefaultsWithoutSettingsFileAndMissingKeys) {
  Run([](TfrmScopeSettings& F) {
    EXPECT_EQ(F.Caption(), "Oscilloscope settings");
    EXPECT_EQ(F.pnlCaption->Caption(), "Advanced oscilloscope settings");
    EXPECT_EQ(F.pgSettings->ActivePage(), F.tsChart);
    EXPECT_EQ(F.cbValues->ItemIndex(), 2);
    EXPECT_EQ(F.cbTableValues->ItemIndex(), -1);  // 2 names no entry of two
    EXPECT_EQ(F.cbPointSymbol->ItemIndex(), 1);
    EXPECT_EQ(F.edtSymbolSize->Value(), 3);
    EXPECT_EQ(F.cbTimeAxisValues->ItemIndex(), 1);
    EXPECT_EQ(F.edtTrackMarkerSize->Value(), 20);
    EXPECT_EQ(F.edtTrackScale->Value(), 100);
    EXPECT_TRUE(F.cbShowLabels->Checked());
    EXPECT_FALSE(F.cbStepMode->Checked());
    EXPECT_FALSE(F.cbCloseEmptyScopes->Checked());
    EXPECT_EQ(F.edtGap->Text(), "60000");
    EXPECT_FALSE(F.edtGap->Enabled());
    EXPECT_TRUE(F.edtHideChartSamples->Enabled());
    user::Click(*F.btnCancel);
  });
  WriteSettings("[dvOscilloscope]\nLine1Color=255\nValues=0\n");
  Run([](TfrmScopeSettings& F) {
    EXPECT_EQ(F.edtLineColors[0]->SelectedColor(), 255);
    EXPECT_EQ(F.edtLineColors[6]->SelectedColor(), 0x0000C0);  // RGB(192, 0, 0)
    EXPECT_EQ(F.cbValues->ItemIndex(), 0);
    user::Click(*F.btnCancel);
  });
  // The new hub starts without a settings file again, so the changed check box can only come from
  // the product name.
  MakeHub("ZelvorViewer");
  Run([](TfrmScopeSettings& F) {
    EXPECT_TRUE(F.cbCloseEmptyScopes->Checked());
    user::Click(*F.btnCancel);
  });
}

// OK writes the keys in order, updates hub and reader, and reloads the frames first to last.
TEST_F(ScopeSettings, OkWritesUpdatesAndReloadsFrames) {
  // Collects the frames in the order the form reloads them, which is compared with their
  // registration order below.
  std::vector<TdvFrameScope*> reloaded;
  TfrmScopeSettings::UpdateRecordingTabsHook = [&](TdvFrameScope& F) { reloaded.push_back(&F); };
  for (int i = 0; i < 2; ++i) {
    inis.push_back(std::make_unique<TIniFile>(SettingsFileName));
    frames.push_back(std::make_unique<TdvFrameScope>(nullptr, inis.back().get()));
    hub->RegisterScope(frames.back().get());
  }
  EXPECT_EQ(Run([](TfrmScopeSettings& F) {
              user::Select(*F.cbTimeAxisValues, 2);
              user::Click(*F.cbStepMode);
              ShowPage(F, F.tsAdvanced);
              user::Click(*F.cbGap);
              EXPECT_TRUE(F.edtGap->Enabled());
              // Text that is no number falls back to the default gap: 60000 reaches both the
              // reader and the file.
              F.edtGap->SetText("abc");
              user::Click(*F.cbShowSpikes);
              user::Click(*F.cbHideChart);
              EXPECT_FALSE(F.edtHideChartSamples->Enabled());
              user::Click(*F.btnOk);
            }),
            mrOk);
  EXPECT_EQ(reloaded, (std::vector<TdvFrameScope*>{frames[0].get(), frames[1].get()}));
  for (auto& f : frames) EXPECT_EQ(f->scope->BottomAxis().Title.Caption, "Time");
  EXPECT_EQ(hub->YVDReader->MaximumGapAllowed, 60000);
  EXPECT_TRUE(hub->YVDReader->UseGapToTabConvert);
  EXPECT_TRUE(hub->YVDReader->ShowSpikes);
  // The option is on by default, so the single click on its check box turned it off.
  EXPECT_FALSE(hub->UseHidingChart);
  // The sections and their keys in order, read by Python's configparser.
  const std::string script = dir + "/read.py";
  // An independent parser checks that the file is well-formed ini. By default configparser
  // lower-cases keys; setting optionxform to str keeps their case for the comparison.
  std::ofstream(script) << "import configparser, sys\n"
                           "c = configparser.ConfigParser()\n"
                           "c.optionxform = str\n"
                           "c.read(sys.argv[1])\n"
                           "for s in c.sections():\n"
                           "    print(s + ':' + ','.join(c[s].keys()))\n"
                           "print(c['dvOscilloscope']['TimeAxisFormat'], "
                           "c['dvOscilloscope']['StepMode'], c['dvGeneral']['MaximumGapSize'])\n";
  const std::string out = dir + "/out.txt";
  ASSERT_EQ(std::system(("python3 " + script + " '" + SettingsFileName + "' > " + out).c_str()), 0);
  // Builds 13 times 4 keys, each with a trailing comma, so the next key name can follow directly.
  // The line colours below carry a leading comma instead, because they follow AxisColor.
  std::string columns;
  for (int i = 1; i <= 13; ++i)
    for (const char* k : {"Caption", "Width", "Visible", "Index"})
      columns += "ScopeColumn" + std::to_string(i) + k + ",";
  std::string lines;
  for (int i = 1; i <= 18; ++i) lines += ",Line" + std::to_string(i) + "Color";
  EXPECT_EQ(ReadText(out),
            "dvOscilloscope:" + columns +
                "TableValues,Values,PointSymbol,SymbolSize,TimeAxisFormat,SeparateMode,StepMode,"
                "AxisMode,ShowPoints,ShowLabels,GroupByUnits,ShowDTCs,ShowGrid,CloseEmptyScope,"
                "BackgroundColor,AxisColor" +
                lines +
                "\n"
                "dvGeneral:MaximumGapSize,UseMaximumGapSize,ChartMinumumItemSamples,"
                "UseHidingChart,ShowSpikes\n"
                "dvTrackOverlay:ColorMap,MeasureUnits,TrackMarkerSize,TrackScale,DistanceAxis\n"
                "2 1 60000\n");
}

// No visible column, or a width with a fraction: the form stays open and writes nothing.
TEST_F(ScopeSettings, RefusedColumnsWriteNothing) {
  // Known content in the file makes the later comparison meaningful: any write by a refused OK
  // would change it.
  WriteSettings("[dvOscilloscope]\nValues=1\n");
  const std::string before = ReadText(SettingsFileName);
  Run([](TfrmScopeSettings& F) {
    ShowPage(F, F.tsColumns);
    F.actUncheckAll->Execute();
    // Leaving the columns page first proves that the refused OK itself brings the user back to it.
    ShowPage(F, F.tsChart);
    win::ScriptMessageBoxAnswer(win::IDOK, "visible column");
    user::Click(*F.btnOk);
    EXPECT_EQ(F.ModalResult(), mrNone);
    EXPECT_EQ(F.pgSettings->ActivePage(), F.tsColumns);
    // With columns visible again, the second OK gets past the first check and reaches the width
    // check.
    F.actCheckAll->Execute();
    F.gridScopeColumns->SetCells(2, 1, "12.5");
    F.FinishColumnEditing();
    EXPECT_EQ(F.gridScopeColumns->Cells(2, 1), "12.5");  // a number is kept
    win::ScriptMessageBoxAnswer(win::IDOK, "12.5");
    user::Click(*F.btnOk);
    EXPECT_EQ(F.ModalResult(), mrNone);
    user::Click(*F.btnCancel);
  });
  const auto shown = Messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "You have to leave at least one visible column!");
  EXPECT_NE(shown[1].find("12.5"), std::string::npos);
  EXPECT_EQ(ReadText(SettingsFileName), before);
  EXPECT_EQ(ScopeColumns[0].Width, DefaultScopeColumns()[0].Width);
}

// Moves change the column table at once (kept after Cancel); none past either end.
TEST_F(ScopeSettings, ColumnMovesAndSwatches) {
  const TScopeColumns start = ScopeColumns;
  // Finds a column by its Index, the position shown, and not by its place in the table. An empty
  // string means that no column has that position.
  auto atPosition = [](int Index) {
    for (const TScopeColumn& c : ScopeColumns)
      if (c.Index == Index) return c.Description;
    return std::string();
  };
  const std::string first = atPosition(0), second = atPosition(1);
  const int rows = static_cast<int>(ScopeColumns.size());
  EXPECT_EQ(Run([&](TfrmScopeSettings& F) {
              ShowPage(F, F.tsColumns);
              // Grid row 0 is the header, so the columns take rows 1 to rows. Moving the first one
              // up or the last one down has to leave every Index as it was.
              F.gridScopeColumns->SetRow(1);
              F.actMoveUp->Execute();
              F.gridScopeColumns->SetRow(rows);
              F.actMoveDown->Execute();
              for (size_t i = 0; i < start.size(); ++i)
                EXPECT_EQ(ScopeColumns[i].Index, start[i].Index);
              F.gridScopeColumns->SetRow(1);
              // The first column swaps with the second: the selection follows it to row 2, and row
              // 1 now shows the former second name.
              F.actMoveDown->Execute();
              EXPECT_EQ(F.gridScopeColumns->Row(), 2);
              EXPECT_EQ(F.gridScopeColumns->Cells(3, 1), second);
              // A dark background colours the axis and the 18 line swatches at once.
              ShowPage(F, F.tsColors);
              int dark = -1;
              for (int i = 0; i < F.edtBackgroundColor->Items().Count(); ++i)
                if (F.edtBackgroundColor->ColorOf(i) == clBlack) dark = i;
              // A failed ASSERT leaves only this lambda. Run then closes the form with mrAbort, so
              // the mrCancel check fails as well.
              ASSERT_GE(dark, 0);
              user::Select(*F.edtBackgroundColor, dark);
              // Color is the box's own background, while SelectedColor is the entry chosen in it.
              // Only the former follows the chart background.
              EXPECT_EQ(F.edtAxisColor->Color(), clBlack);
              for (auto* c : F.edtLineColors) EXPECT_EQ(c->Color(), clBlack);
              user::Click(*F.btnReset);
              EXPECT_EQ(F.edtLineColors[6]->SelectedColor(), 0x0000C0);
              EXPECT_EQ(F.edtAxisColor->Color(), F.edtBackgroundColor->SelectedColor());
              user::Click(*F.btnCancel);
            }),
            mrCancel);
  // The swap outlives Cancel because the moves edit the global table directly, which is why
  // TearDown resets it.
  EXPECT_EQ(atPosition(0), second);
  EXPECT_EQ(atPosition(1), first);
}

// A track overlay's "Settings" (the form the hub gives every overlay) opens the settings owned
// by the overlay on its "Track overlay" page.
TEST_F(ScopeSettings, TrackOverlaySettingsOpenTheTrackPage) {
  TPanel host(nullptr);
  host.SetBounds(0, 0, 600, 400);
  // The panel is the overlay's owner and frees it, so the test does not delete it.
  auto* overlay = new TTrackOverlay(&host);
  ASSERT_NE(overlay->SettingsForm, nullptr);
  bool shown = false;
  ScriptModalForm(
      [&](TCustomForm& F) {
        auto& s = dynamic_cast<TfrmScopeSettings&>(F);
        shown = true;
        EXPECT_EQ(s.Owner(), overlay);
        EXPECT_EQ(s.pgSettings->ActivePage(), s.tsTrackOverlay);
        user::Select(*s.cbUnits, 1);
        user::Click(*s.btnOk);
      },
      "frmScopeSettings");
  // The click returns only after the scripted form has closed, so the flag and the file can be
  // checked straight away.
  overlay->MenuItem("popupItemM5")->Click();
  EXPECT_TRUE(shown);
  TMemIniFile ini(SettingsFileName);
  // The fallback of -1 tells a missing key apart from a stored unit index.
  EXPECT_EQ(ini.ReadInteger("dvTrackOverlay", "MeasureUnits", -1), 1);
}

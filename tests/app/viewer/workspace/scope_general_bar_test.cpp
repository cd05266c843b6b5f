// The scope frame's "General" bar (close, open, save, settings) and the item grid's file links,
// clicked in an untrimmed frame over the hub's readers and forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "HubTestSetup.h"
#include "ScriptedSets.h"
#include "modal_guard.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "viewer/scope/ScopeForms.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"
#include "viewer/workspace/ScopeSettings.h"
#include "viewer/workspace/SignalDetails.h"

using namespace vcl;
namespace fs = std::filesystem;

namespace generalbar {

class GeneralBar : public testing::Test {
 protected:
  void SetUp() override {
    const std::string corpus = orvtest::CorpusDir();
    if (corpus.empty() || !fs::exists(corpus + "/mdf/vehicle_330.mdf"))
      GTEST_SKIP() << "no MDF corpus";
    ClearModalScripts();
    ResetScopeColumns();
    dir = orvtest::MakeTempDir("generalbar");
    hub = MakeTestHub(programDir, temp);
    for (const char* name : {"run1.mdf", "run2.mdf"}) {
      fs::copy_file(corpus + "/mdf/vehicle_330.mdf", dir + "/" + name);
      fs::permissions(dir + "/" + name, fs::perms::owner_write, fs::perm_options::add);
    }
    frame = std::make_unique<TdvFrameScope>(nullptr);
    frame->SetBounds(0, 0, 1200, 700);
    frame->ShowLoadProgress = false;
    frame->Forms = new TScopeForms(frame.get());
    frame->SetMdfSignalSet(std::make_unique<TScopeMdfSet>(hub->MDFReader));
    frame->SetYvdSignalSet(std::make_unique<TScopeYvdSet>(hub->YVDReader));
    frame->SetCsSignalSet(std::make_unique<scripted::Cs>());
    frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
  }
  void TearDown() override {
    frame.reset();
    hub.reset();
    ResetScopeColumns();
    ClearModalScripts();
    ClearDialogScripts();
    TakeMessageDlgLog();
  }
  TButton& Button(const char* Name) {
    auto* b = dynamic_cast<TButton*>(frame->FindComponent(Name));
    if (!b) throw std::runtime_error(std::string("no button ") + Name);
    EXPECT_EQ(b->Parent(), frame->generalToolbar) << Name;
    return *b;
  }
  // "Open" with the file chosen in the hub's recording window.
  void Open(const std::string& File) {
    ScriptDialog([File](TCommonDialog& d) {
      static_cast<TOpenDialog&>(d).FileName = File;
      return true;
    });
    user::Click(Button("toolbtnOpen"));
    EXPECT_EQ(PendingDialogScripts(), 0u);
  }
  // The row of Name from file Number when the grid marks the files.
  int RowOf(int Number, const std::string& Name) {
    const std::string tail = ">" + std::to_string(Number) + "</a>)&nbsp;" + Name;
    for (int r = 1; r < frame->gridDetails->RowCount(); ++r) {
      const std::string cell = frame->gridDetails->Cells(frame->colName, r);
      if (cell.size() >= tail.size() &&
          cell.compare(cell.size() - tail.size(), tail.size(), tail) == 0)
        return r;
    }
    return -1;
  }
  // A point of the name cell of Row, Before's width after the start of its text.
  TPoint InName(int Row, const std::string& Before) {
    const TRect r = frame->gridDetails->CellRect(frame->colName, Row);
    frame->gridDetails->Canvas().Font().Assign(&frame->gridDetails->Font());
    return {r.Left + 2 + frame->gridDetails->Canvas().TextWidth(Before) + 1, r.Top + 4};
  }
  // The details form's caption when it shows, closed at once.
  void ExpectDetails(std::vector<std::string>& Shown) {
    ScriptModalForm(
        [&Shown](TCustomForm& F) {
          Shown.push_back(F.Caption());
          user::Click(*dynamic_cast<TfrmSignalDetails&>(F).btnClose);
        },
        "frmSignalDetails");
  }
  std::string dir, programDir, temp;
  std::unique_ptr<TfrmGlobal> hub;
  std::unique_ptr<TdvFrameScope> frame;
};

}  // namespace generalbar

using generalbar::GeneralBar;

TEST_F(GeneralBar, OpenAddsTheFilesItemsAndRefusesWhatNoReaderLoads) {
  Open(dir + "/run1.mdf");
  EXPECT_EQ(frame->CollectFileNames(), std::vector<std::string>{dir + "/run1.mdf"});
  EXPECT_EQ(frame->gridDetails->RowCount(), 9);  // the eight data channels
  EXPECT_NE(frame->gridDetails->Cells(frame->colName, 1), "");
  // A second file joins the first.
  Open(dir + "/run2.mdf");
  EXPECT_EQ(frame->CollectFileNames(),
            (std::vector<std::string>{dir + "/run1.mdf", dir + "/run2.mdf"}));
  EXPECT_EQ(frame->gridDetails->RowCount(), 17);
  // A broken file and a file no reader takes: a message, nothing changes.
  std::ofstream(dir + "/broken.dat") << "not an MDF file";
  std::ofstream(dir + "/notes.txt") << "text";
  for (const std::string& bad : {dir + "/broken.dat", dir + "/notes.txt", dir + "/missing.yvd"}) {
    SCOPED_TRACE(bad);
    win::ScriptMessageBoxAnswer(win::IDOK, "cannot be loaded");
    Open(bad);
    const auto log = TakeMessageDlgLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Text, "This file cannot be loaded!");
    EXPECT_EQ(frame->gridDetails->RowCount(), 17);
  }
  // A cancelled window opens nothing.
  ScriptDialog([](TCommonDialog&) { return false; });
  user::Click(Button("toolbtnOpen"));
  EXPECT_EQ(frame->gridDetails->RowCount(), 17);
}

TEST_F(GeneralBar, CloseSaveAndSettings) {
  int closes = 0, exports = 0;
  frame->OnCloseOwner = [&] { ++closes; };
  frame->SetOnExport([&](TObject*) { ++exports; });
  // Save hands the shown data to the owner's export; an empty frame has nothing to save.
  user::Click(Button("toolbtnSave"));
  EXPECT_EQ(exports, 0);
  Open(dir + "/run1.mdf");
  user::Click(Button("toolbtnSave"));
  EXPECT_EQ(exports, 1);
  // Settings: the hub's oscilloscope settings form, modal.
  std::string shown;
  ScriptModalForm(
      [&](TCustomForm& F) {
        shown = F.Caption();
        user::Click(*dynamic_cast<TfrmScopeSettings&>(F).btnCancel);
      },
      "frmScopeSettings");
  user::Click(Button("toolbtnSettings"));
  EXPECT_EQ(shown, "Oscilloscope settings");
  EXPECT_EQ(PendingModalScripts(), 0u);
  // Close closes the frame's owner.
  user::Click(Button("toolbtnClose"));
  EXPECT_EQ(closes, 1);
}

TEST_F(GeneralBar, AClickOnAnItemsFileNumberShowsThatFilesDetails) {
  const std::string first = dir + "/run1.mdf", second = dir + "/run2.mdf";
  Open(first);
  Open(second);
  // The hub's indicator reaches the frame's grid at once.
  EXPECT_EQ(RowOf(2, "Torque"), -1);
  hub->SetScopeGridFileIndicator(true);
  const int row = RowOf(2, "Torque");
  ASSERT_GT(row, 0);
  EXPECT_EQ(frame->gridDetails->Cells(frame->colName, row),
            "(<a href=\"" + second + "\" title=\"" + second + "\">2</a>)&nbsp;Torque");
  std::vector<std::string> shown;
  ExpectDetails(shown);
  const TPoint link = InName(row, "(");
  user::Click(*frame->gridDetails, link.X, link.Y);
  ExpectDetails(shown);
  const TPoint firstLink = InName(RowOf(1, "Speed"), "(");
  user::Click(*frame->gridDetails, firstLink.X, firstLink.Y);
  EXPECT_EQ(shown, (std::vector<std::string>{"Recording details [" + second + "]",
                                             "Recording details [" + first + "]"}));
  // A click on the name beside the link opens nothing (an unscripted form would fail the test).
  const TPoint name = InName(row, "(2) To");
  user::Click(*frame->gridDetails, name.X, name.Y);
  EXPECT_EQ(shown.size(), 2u);
  // A file the readers do not hold has no details.
  frame->gridDetails->SetCells(frame->colName, row,
                               "(<a href=\"" + dir + "/gone.dat\">2</a>)&nbsp;Torque");
  user::Click(*frame->gridDetails, link.X, link.Y);
  EXPECT_EQ(shown.size(), 2u);
  // The indicator off: plain names again.
  hub->SetScopeGridFileIndicator(false);
  EXPECT_EQ(frame->gridDetails->Cells(frame->colName, row).find("<a"), std::string::npos);
}

// The hub's saving of calculated-signal containers: a new container from the unsaved signals,
// overwrite, append and cancel on an existing file, and writing a changed container back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "HubTestSetup.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "viewer/formats/CSFormula.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/files.h"
#include "win/hooks.h"

using namespace vcl;
namespace fs = std::filesystem;

namespace {

class HubCalculated : public testing::Test {
 protected:
  void SetUp() override {
    ResetScopeColumns();
    hub_ = MakeTestHub(programDir_, temp_);
    file_ = DataFolder + "CalculatedSignals/trip.ccs";
    fs::remove(file_);
    fs::remove(SettingsFileName);
    win::ClearMessageBoxScript();
  }
  void TearDown() override {
    hub_.reset();
    fs::remove(SettingsFileName);
    fs::remove(file_);
    win::ClearMessageBoxScript();
    ResetScopeColumns();
  }
  // A formula signal in the default root, as the calculated-signal editor leaves it.
  TcsData* AddUnsaved(const std::string& Name) {
    TcsRoot* def = hub_->CCSReader->GetDefaultRoot();
    auto* f = new TcsDataFormula(hub_->CCSReader, def);
    f->Name = Name;
    f->Expression = "2*3";
    f->Compile();
    f->Modified = true;
    EXPECT_TRUE(def->AddSignal(f));
    return f;
  }
  // The file window of the next save answers with the container's path.
  void ChooseFile(std::string* SeenName = nullptr) {
    ScriptDialog([this, SeenName](TCommonDialog& d) {
      auto& o = static_cast<TOpenDialog&>(d);
      if (SeenName) *SeenName = o.FileName;
      o.FileName = file_;
      return true;
    });
  }
  // The container on disk, read by a reader of its own: its project and signal names.
  std::string OnDisk() {
    TCCSReader other(nullptr);
    if (!other.LoadFile(file_)) return "<unreadable>";
    TcsRoot* r = other.FindFile(file_);
    std::string s = r->Project + ":";
    for (TcsData* d : r->Signals) s += " " + d->Name;
    return s;
  }
  size_t DefaultCount() const { return hub_->CCSReader->GetDefaultRoot()->Signals.size(); }

  std::string programDir_, temp_, file_;
  std::unique_ptr<TfrmGlobal> hub_;
};

std::string Slurp(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(HubCalculated, NothingUnsavedOnlyTellsSo) {
  win::ScriptMessageBoxAnswer(win::IDOK, "There are no unsaved Calculated Signals!");
  hub_->SaveUnsavedCalculatedSignals(nullptr);
  EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);
  EXPECT_EQ(PendingDialogScripts(), 0u);  // no file window was asked for
  ClearDialogScripts();
}

TEST_F(HubCalculated, UnsavedSignalsGoIntoANewContainerThatStaysOpen) {
  AddUnsaved("a");
  AddUnsaved("b");
  TfrmGlobal& h = *hub_;
  h.ScopeYvdVehicleName = [](TWinControl*, std::string& Name) {
    Name = "Golf:GTI";
    return true;
  };
  TFrame scope(nullptr);
  std::string seen;
  ChooseFile(&seen);
  h.SaveUnsavedCalculatedSignals(&scope);
  EXPECT_EQ(seen, "GolfGTI.ccs");                  // the recording's vehicle name, cleaned
  EXPECT_EQ(win::TakeMessageBoxLog().size(), 0u);  // a new file needs no question
  EXPECT_EQ(OnDisk(), "trip: a b");
  EXPECT_EQ(DefaultCount(), 0u);
  TcsRoot* saved = h.CCSReader->FindFile(file_);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->Signals.size(), 2u);
  EXPECT_EQ(saved->Project, "trip");
  EXPECT_EQ(saved->ApplicationName, "OrvathTolvane");
  EXPECT_EQ(saved->ApplicationVersion, "1.2.3.4");
  EXPECT_EQ(saved->Description, "Container for calculated signals");
  EXPECT_EQ(saved->Author, h.WinAccount);
  EXPECT_EQ(saved->Organization, "\\");
  EXPECT_EQ(h.ReadMRU("CalculatedFile")[0], file_);
}

TEST_F(HubCalculated, AnExistingFileIsOverwrittenAppendedOrLeft) {
  TfrmGlobal& h = *hub_;
  AddUnsaved("a");
  AddUnsaved("b");
  ChooseFile();
  h.SaveUnsavedCalculatedSignals(nullptr);
  ASSERT_EQ(OnDisk(), "trip: a b");
  // Closed again, so that appending must open it and close it afterwards.
  ASSERT_TRUE(h.CCSReader->CloseRoot(h.CCSReader->FindFile(file_)));
  const int filesBefore = h.CCSReader->GetFileCount();

  // Cancel: the file and the unsaved signal stay as they are.
  AddUnsaved("c");
  const std::string before = Slurp(file_);
  ChooseFile();
  win::ScriptMessageBoxAnswer(win::IDCANCEL);
  h.SaveUnsavedCalculatedSignals(nullptr);
  auto log = win::TakeMessageBoxLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text,
            "File named \"trip.ccs\" already exist. Do you want to overwrite it?\r\n"
            "Clicking button \"Yes\" will overwrite existing file. All the data in the file will "
            "be lost!\r\n"
            "Clicking button \"No\" will append unsaved items to the file.\r\n"
            "Clicking button \"Cancel\" will terminate operation.");
  EXPECT_EQ(Slurp(file_), before);
  EXPECT_EQ(DefaultCount(), 1u);

  // No: appended; the container opened for it is closed again, its signals with it.
  ChooseFile();
  win::ScriptMessageBoxAnswer(win::IDNO);
  h.SaveUnsavedCalculatedSignals(nullptr);
  EXPECT_EQ(OnDisk(), "trip: a b c");
  EXPECT_EQ(DefaultCount(), 0u);
  EXPECT_EQ(h.CCSReader->GetFileCount(), filesBefore);
  EXPECT_EQ(h.CCSReader->FindFile(file_), nullptr);

  // No while the container is open: appended into the open root, which stays.
  ASSERT_TRUE(h.CCSReader->LoadFile(file_));
  AddUnsaved("d");
  ChooseFile();
  win::ScriptMessageBoxAnswer(win::IDNO);
  h.SaveUnsavedCalculatedSignals(nullptr);
  EXPECT_EQ(OnDisk(), "trip: a b c d");
  ASSERT_NE(h.CCSReader->FindFile(file_), nullptr);
  EXPECT_EQ(h.CCSReader->FindFile(file_)->Signals.size(), 4u);

  // Yes: the open root is closed, the file holds only the unsaved signals, and stays open.
  AddUnsaved("e");
  ChooseFile();
  win::ScriptMessageBoxAnswer(win::IDYES);
  h.SaveUnsavedCalculatedSignals(nullptr);
  EXPECT_EQ(OnDisk(), "trip: e");
  ASSERT_NE(h.CCSReader->FindFile(file_), nullptr);
  EXPECT_EQ(h.CCSReader->FindFile(file_)->Signals.size(), 1u);
  EXPECT_EQ(DefaultCount(), 0u);
  EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);
}

TEST_F(HubCalculated, AChangedContainerIsWrittenBackOnlyWhenTheUserAgrees) {
  TfrmGlobal& h = *hub_;
  AddUnsaved("a");
  ChooseFile();
  h.SaveUnsavedCalculatedSignals(nullptr);
  TcsRoot* root = h.CCSReader->FindFile(file_);
  ASSERT_NE(root, nullptr);
  root->MarkSaved(true);
  const std::string written = Slurp(file_);
  const std::string question =
      "Calculated signal configuration has been changed. Do you want to apply these changes to "
      "its file?";

  // Unchanged, the default root, a root of no reader, or none: no question.
  h.ApplyCalculatedSignalChanges(root);
  h.ApplyCalculatedSignalChanges(nullptr);
  AddUnsaved("u");
  h.ApplyCalculatedSignalChanges(h.CCSReader->GetDefaultRoot());
  TCCSReader other(nullptr);
  ASSERT_TRUE(other.LoadFile(file_));
  other.FindFile(file_)->Signals[0]->Modified = true;
  h.ApplyCalculatedSignalChanges(other.FindFile(file_));
  EXPECT_TRUE(win::TakeMessageBoxLog().empty());

  // Changed, answered No: the file stays.
  static_cast<TcsDataFormula*>(root->Signals[0])->Expression = "7";
  root->Signals[0]->Modified = true;
  win::ScriptMessageBoxAnswer(win::IDNO, question);
  h.ApplyCalculatedSignalChanges(root);
  EXPECT_EQ(Slurp(file_), written);
  EXPECT_TRUE(root->Signals[0]->Modified);

  // Yes: written with the editor's name in the description, signals saved.
  win::ScriptMessageBoxAnswer(win::IDYES, question);
  h.ApplyCalculatedSignalChanges(root);
  EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);
  EXPECT_NE(Slurp(file_), written);
  EXPECT_EQ(root->Description, "Container for calculated signals\r\nModified by " + h.WinAccount);
  EXPECT_FALSE(root->Signals[0]->Modified);
  TCCSReader check(nullptr);
  ASSERT_TRUE(check.LoadFile(file_));
  TcsRoot* r = check.FindFile(file_);
  ASSERT_EQ(r->Signals.size(), 1u);
  EXPECT_EQ(static_cast<TcsDataFormula*>(r->Signals[0])->Expression, "7");
  EXPECT_EQ(r->Description, root->Description);
}

// A container of a removable drive is read from a copy in the temporary folder; its changes are
// written to the user's file.
TEST_F(HubCalculated, ChangesOfACachedContainerGoToTheUsersFile) {
  TfrmGlobal& h = *hub_;
  AddUnsaved("a");
  const std::string removable = orvtest::MakeTempDir("removable") + "/";
  file_ = removable + "trip.ccs";
  ChooseFile();
  h.SaveUnsavedCalculatedSignals(nullptr);
  ASSERT_TRUE(h.CCSReader->CloseRoot(h.CCSReader->FindFile(file_)));
  win::SetDriveTypePolicy([](const std::string& Path) {
    return Path.find("/removable") != std::string::npos ? win::DRIVE_REMOVABLE : win::DRIVE_FIXED;
  });
  ASSERT_TRUE(h.CCSReader->LoadFile(file_));
  TcsRoot* root = h.CCSReader->FindFile(file_);
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(root->IsCachedCopy());
  const std::string copy = root->FileName;
  ASSERT_NE(copy, file_);
  const std::string before = Slurp(copy);
  root->Signals[0]->Modified = true;
  win::ScriptMessageBoxAnswer(win::IDYES);
  h.ApplyCalculatedSignalChanges(root);
  win::SetDriveTypePolicy(nullptr);
  EXPECT_NE(Slurp(file_).find("Modified by " + h.WinAccount), std::string::npos);
  EXPECT_EQ(Slurp(copy), before);
}
